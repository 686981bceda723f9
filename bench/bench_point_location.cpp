// Point location through fills and lattices: points per second per thread
// (items_per_second, median of five repetitions).
//
// Models (tests/cpp/universe_models.hpp): the 17 x 17 lattice of pin
// universes filling one box of universe 0 (depth 2); the 17 x 17 assembly
// (universe 0 box filled with the assembly universe, whose container and
// water gap surround the lattice: depth 3); and the 3-level core (a 3 x 3
// lattice of those assemblies: depth 4). Random points are uniform over the model; coherent
// points walk it in scanline order, neighbour after neighbour. The spatial
// index is not used by these walks.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../tests/cpp/universe_models.hpp"
#include "bench_support.hpp"
#include "vexo.h"

namespace {

using namespace universe_models;

struct model {
  bench_support::system_ptr sys{vexo_system_create()};
  double half;  // the model spans [-half, half]^2 x [-100, 100]

  model(void (*build)(vexo_system_t*), double h) : half(h) {
    build(sys.get());
    vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_UNIVERSES);
  }

  vexo_bbox_t box() const { return {-half, half, -half, half, -k_height, k_height}; }
  std::vector<double> random_points(size_t n) const { return bench_support::random_points(box(), n); }
  std::vector<double> coherent_points(size_t side) const { return bench_support::scanline_points(box(), side, 1.0); }
};

const model& assembly() {
  static const model m(bare_assembly_model, k_gap);
  return m;
}

const model& lattice() {
  static const model m(lattice_assembly_model, k_half);
  return m;
}

const model& core() {
  static const model m(core_model, 3 * k_gap);
  return m;
}

void locate(benchmark::State& state, const model& m, const std::vector<double>& pts) {
  const size_t n = pts.size() / 3;
  size_t i = (size_t)state.thread_index() * 997 % n;
  int32_t cell, material, depth;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vexo_find_cell_lazy(m.sys.get(), pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], &cell, &material, &depth));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void find_all(benchmark::State& state, const model& m, const std::vector<double>& pts) {
  const size_t n = pts.size() / 3;
  size_t i = 0;
  vexo_cell_hit_t hits[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vexo_find_all_cells_at_point(m.sys.get(), pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], hits, 16));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LatticeRandom(benchmark::State& state) { locate(state, lattice(), lattice().random_points(1 << 16)); }
void BM_LatticeCoherent(benchmark::State& state) { locate(state, lattice(), lattice().coherent_points(256)); }
void BM_AssemblyRandom(benchmark::State& state) { locate(state, assembly(), assembly().random_points(1 << 16)); }
void BM_AssemblyCoherent(benchmark::State& state) { locate(state, assembly(), assembly().coherent_points(256)); }
void BM_AssemblyAllCellsRandom(benchmark::State& state) {
  find_all(state, assembly(), assembly().random_points(1 << 16));
}
void BM_CoreRandom(benchmark::State& state) { locate(state, core(), core().random_points(1 << 16)); }
void BM_CoreCoherent(benchmark::State& state) { locate(state, core(), core().coherent_points(256)); }
void BM_CoreAllCellsRandom(benchmark::State& state) { find_all(state, core(), core().random_points(1 << 16)); }

}  // namespace

// Build the models before any thread starts timing.
static const bool k_models_ready = (lattice(), assembly(), core(), true);

BENCHMARK(BM_LatticeRandom)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LatticeCoherent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssemblyRandom)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssemblyRandom)->Threads(2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssemblyCoherent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssemblyAllCellsRandom)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoreRandom)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoreCoherent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoreAllCellsRandom)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
