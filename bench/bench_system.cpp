// Kernels of the runtime and the system: arena allocation and the cell
// number map.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vexo.h"

static void BM_ArenaAlloc(benchmark::State& state) {
  const size_t size = (size_t)state.range(0);
  arena_t arena;
  arena_init(&arena);
  size_t n = 0;
  for (auto _ : state) {
    void* p = arena_alloc(&arena, size);
    benchmark::DoNotOptimize(p);
    // Reset every MiB so the loop measures the bump, not block allocation.
    if (++n * size >= (1u << 20) - 64) {
      arena_reset(&arena);
      n = 0;
    }
  }
  arena_free(&arena);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArenaAlloc)->Arg(16)->Arg(64)->Arg(256);

static void BM_CellLookup(benchmark::State& state) {
  const int cells = (int)state.range(0);
  vexo_system_t* sys = vexo_system_create();
  std::mt19937 rng(1);
  std::vector<int32_t> numbers;
  for (int i = 0; i < cells; ++i) {
    int32_t number = 1 + (int32_t)(rng() % 90000000);
    if (vexo_add_cell_with_id(sys, number, VEXO_INVALID_ID, -1, 1.0, 0) >= 0) numbers.push_back(number);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexo_find_cell_by_id(sys, numbers[i]));
    if (++i == numbers.size()) i = 0;
  }
  vexo_system_destroy(sys);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellLookup)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
