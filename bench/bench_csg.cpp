// Point containment and flat point location on a 17 x 17 pin-cell
// assembly: fuel, clad and moderator cells per pin, all in universe 0.
//
// Rates are points per second (items_per_second), reported as the median of
// five repetitions. Incoherent points are uniform over the assembly;
// coherent points walk it in scanline order.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "vexo.h"

namespace {

constexpr int k_pins = 17;
constexpr double k_pitch = 1.26;     // cm, a typical PWR lattice pitch
constexpr double k_fuel_r = 0.4096;  // cm
constexpr double k_clad_r = 0.475;   // cm
constexpr double k_half_height = 100.0;

vexo_node_id_t leaf(vexo_system_t* s, vexo_primitive_type_t type, vexo_primitive_data_t d, int sense) {
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(s, type, &d, &inverted);
  return vexo_add_primitive_node(s, p, (int8_t)sense, inverted, 0);
}

vexo_node_id_t plane(vexo_system_t* s, double a, double b, double c, double d, int sense) {
  vexo_primitive_data_t p{};
  p.plane = {a, b, c, d};
  return leaf(s, VEXO_PRIMITIVE_PLANE, p, sense);
}

vexo_node_id_t cylinder(vexo_system_t* s, double cx, double cy, double r, int sense) {
  vexo_primitive_data_t p{};
  p.cyl_z = {cx, cy, r};
  return leaf(s, VEXO_PRIMITIVE_CYLINDER_Z, p, sense);
}

struct assembly {
  bench_support::system_ptr sys{vexo_system_create()};
  std::vector<vexo_node_id_t> roots;  // one per cell, in cell order
  double extent = k_pins * k_pitch;

  assembly() {
    vexo_system_t* s = sys.get();
    vexo_node_id_t bottom = plane(s, 0, 0, 1, k_half_height, +1);
    vexo_node_id_t top = plane(s, 0, 0, 1, -k_half_height, -1);
    for (int i = 0; i < k_pins; ++i) {
      for (int j = 0; j < k_pins; ++j) {
        const double x0 = i * k_pitch, y0 = j * k_pitch;
        const double cx = x0 + 0.5 * k_pitch, cy = y0 + 0.5 * k_pitch;
        vexo_node_id_t fuel[] = {cylinder(s, cx, cy, k_fuel_r, -1), bottom, top};
        vexo_node_id_t clad[] = {cylinder(s, cx, cy, k_clad_r, -1), cylinder(s, cx, cy, k_fuel_r, +1), bottom, top};
        vexo_node_id_t water[] = {plane(s, 1, 0, 0, -x0, +1),
                                  plane(s, 1, 0, 0, -(x0 + k_pitch), -1),
                                  plane(s, 0, 1, 0, -y0, +1),
                                  plane(s, 0, 1, 0, -(y0 + k_pitch), -1),
                                  cylinder(s, cx, cy, k_clad_r, +1),
                                  bottom,
                                  top};
        roots.push_back(vexo_create_intersection_many(s, fuel, 3));
        roots.push_back(vexo_create_intersection_many(s, clad, 4));
        roots.push_back(vexo_create_intersection_many(s, water, 7));
      }
    }
    for (vexo_node_id_t r : roots) vexo_add_cell(s, 0, r, -1, 1.0, 0);
  }

  vexo_bbox_t box() const { return {0.0, extent, 0.0, extent, -k_half_height, k_half_height}; }
  std::vector<double> incoherent_points(size_t n) const { return bench_support::random_points(box(), n); }
  std::vector<double> coherent_points(size_t side) const { return bench_support::scanline_points(box(), side, 0.0); }
};

const assembly& model() {
  static const assembly a;
  return a;
}

// One containment test per point against the cell that holds it: the full
// cost of a tree whose box does not reject the point.
void BM_ContainsHoldingCell(benchmark::State& state) {
  const assembly& m = model();
  const auto pts = m.incoherent_points(1 << 14);
  std::vector<vexo_node_id_t> holder(pts.size() / 3);
  for (size_t i = 0; i < holder.size(); ++i) {
    int c = vexo_identify_cell_at_point(m.sys.get(), pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]);
    holder[i] = c < 0 ? VEXO_INVALID_ID : m.roots[(size_t)c];
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vexo_contains_point(m.sys.get(), holder[i], pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]));
    if (++i == holder.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Containment against every cell in turn, as a flat search does: most tests
// end at the root's box.
void BM_ContainsEveryCell(benchmark::State& state) {
  const assembly& m = model();
  const auto pts = m.incoherent_points(1 << 10);
  const size_t n = pts.size() / 3;
  size_t i = 0;
  for (auto _ : state) {
    const double x = pts[3 * i], y = pts[3 * i + 1], z = pts[3 * i + 2];
    int inside = 0;
    for (vexo_node_id_t r : m.roots) inside += vexo_contains_point(m.sys.get(), r, x, y, z);
    benchmark::DoNotOptimize(inside);
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)m.roots.size());
}

void locate(benchmark::State& state, const std::vector<double>& pts) {
  const assembly& m = model();
  const size_t n = pts.size() / 3;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexo_identify_cell_at_point(m.sys.get(), pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LocateIncoherent(benchmark::State& state) { locate(state, model().incoherent_points(1 << 14)); }

void BM_LocateCoherent(benchmark::State& state) { locate(state, model().coherent_points(128)); }

}  // namespace

BENCHMARK(BM_ContainsHoldingCell)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ContainsEveryCell)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LocateIncoherent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LocateCoherent)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
