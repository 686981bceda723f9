// Point location through the spatial index: single queries and the batch
// call, on random and on coherent points, per thread.
//
// Models:
//   flat17   a 17 x 17 pin assembly with every cell in universe 0: fuel,
//            clad and moderator cells per pin (867 cells);
//   lattice  the same assembly as a lattice of pin universes inside a gap
//            universe, placed in universe 0 by a turned and moved fill
//            (chains of four cells: container, assembly, lattice, pin);
//   core     a 3 x 3 lattice of those assemblies (chains of five cells).
//
// Rates are points per second per thread (items_per_second), the median of
// five repetitions. Random points are uniform over the model; coherent
// points walk it in scanline order, about 60 points per pin pitch, so that
// most of them stay in the chain of the point before.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../tests/cpp/universe_models.hpp"
#include "bench_support.hpp"
#include "vexo.h"

namespace {

using namespace universe_models;

// Every pin's three cells in universe 0, pins over [0, 17 p]^2, |z| <= 100.
void flat_assembly(vexo_system_t* s) {
  add_materials(s);
  const vexo_node_id_t bottom = plane(s, 0, 0, 1, k_height, +1), top = plane(s, 0, 0, 1, -k_height, -1);
  int32_t id = 1;
  for (int i = 0; i < k_pins; ++i) {
    for (int j = 0; j < k_pins; ++j) {
      const double x0 = i * k_pitch, y0 = j * k_pitch, cx = x0 + 0.5 * k_pitch, cy = y0 + 0.5 * k_pitch;
      const vexo_node_id_t fuel[] = {cyl_z(s, cx, cy, k_fuel_r, -1), bottom, top};
      const vexo_node_id_t clad[] = {cyl_z(s, cx, cy, k_clad_r, -1), cyl_z(s, cx, cy, k_fuel_r, +1), bottom, top};
      const vexo_node_id_t water[] = {plane(s, 1, 0, 0, -x0, +1), plane(s, 1, 0, 0, -(x0 + k_pitch), -1),
                                      plane(s, 0, 1, 0, -y0, +1), plane(s, 0, 1, 0, -(y0 + k_pitch), -1),
                                      cyl_z(s, cx, cy, k_clad_r, +1), bottom, top};
      cell(s, id++, vexo_create_intersection_many(s, fuel, 3), 1, 0);
      cell(s, id++, vexo_create_intersection_many(s, clad, 4), 2, 0);
      cell(s, id++, vexo_create_intersection_many(s, water, 7), 3, 0);
    }
  }
}

struct bench_model {
  bench_support::system_ptr sys{vexo_system_create()};
  vexo_bbox_t box{};
  std::vector<double> random, coherent;

  bench_model(void (*build)(vexo_system_t*), vexo_bbox_t b) : box(b) {
    build(sys.get());
    if (vexo_prepare_query_acceleration(sys.get()) != 0) std::abort();
    random = bench_support::random_points(b, 1 << 16);
    // About 60 points per 1.26 cm pitch across 21.4 cm.
    coherent = bench_support::scanline_points(b, 1024, 0.25 * (b.min_z + b.max_z) + 1.0);
  }
};

const bench_model& flat17() {
  static const bench_model m(flat_assembly, {0, k_pins * k_pitch, 0, k_pins * k_pitch, -k_height, k_height});
  return m;
}

// The assembly's image under transformation 1 covers [19, 41] x [-6, 16].
const bench_model& lattice17() {
  static const bench_model m(assembly_model, {19, 41, -6, 16, -k_height, k_height});
  return m;
}

const bench_model& core3x3() {
  static const bench_model m(core_model, {-3 * k_gap, 3 * k_gap, -3 * k_gap, 3 * k_gap, -k_height, k_height});
  return m;
}

const bench_model& pick(int64_t which) {
  switch (which) {
    case 0: return flat17();
    case 1: return lattice17();
    default: return core3x3();
  }
}

constexpr size_t k_max_hits = 8;

// Arguments: model (0 flat17, 1 lattice, 2 core), points (0 random, 1 coherent).
void BM_FindCellsSingle(benchmark::State& state) {
  const bench_model& m = pick(state.range(0));
  const std::vector<double>& pts = state.range(1) ? m.coherent : m.random;
  const size_t n = pts.size() / 3;
  vexo_cell_hit_t hits[k_max_hits];
  size_t i = 0, found = 0;
  vexo_spatial_reset_cache();
  for (auto _ : state) {
    const int c = vexo_spatial_find_cells_at_point(m.sys.get(), pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], hits,
                                                   k_max_hits);
    found += c > 0;
    benchmark::DoNotOptimize(hits[0]);
    if (++i == n) i = 0;
  }
  state.counters["located"] = benchmark::Counter((double)found / (double)state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_FindCellsBatch(benchmark::State& state) {
  const bench_model& m = pick(state.range(0));
  const std::vector<double>& pts = state.range(1) ? m.coherent : m.random;
  const size_t chunk = 4096, chunks = pts.size() / 3 / chunk;
  std::vector<vexo_cell_hit_t> hits(chunk * k_max_hits);
  std::vector<int32_t> counts(chunk);
  size_t c = 0;
  vexo_spatial_reset_cache();
  for (auto _ : state) {
    if (vexo_spatial_find_cells_batch(m.sys.get(), &pts[3 * chunk * c], chunk, hits.data(), k_max_hits,
                                      counts.data()) != 0)
      state.SkipWithError(vexo_get_error_detail());
    benchmark::DoNotOptimize(counts.data());
    if (++c == chunks) c = 0;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)chunk);
}

// The recursive walk of universes on the same points, for comparison.
void BM_RecursiveWalk(benchmark::State& state) {
  const bench_model& m = pick(state.range(0));
  const std::vector<double>& pts = state.range(1) ? m.coherent : m.random;
  const size_t n = pts.size() / 3;
  vexo_cell_hit_t hits[k_max_hits];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexo_find_all_cells_at_point_recursive(m.sys.get(), pts[3 * i], pts[3 * i + 1],
                                                                    pts[3 * i + 2], hits, k_max_hits));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void model_and_points(benchmark::internal::Benchmark* b) {
  b->ArgNames({"model", "coherent"});
  for (int model = 0; model < 3; ++model)
    for (int coherent = 0; coherent < 2; ++coherent) b->Args({model, coherent});
  b->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_FindCellsSingle)->Apply(model_and_points);
BENCHMARK(BM_FindCellsBatch)->Apply(model_and_points);
BENCHMARK(BM_FindCellsBatch)->Apply(model_and_points)->Threads(2);
BENCHMARK(BM_RecursiveWalk)->Apply(model_and_points);

BENCHMARK_MAIN();
