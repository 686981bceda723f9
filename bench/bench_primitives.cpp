// Nanoseconds per point evaluation of each primitive kind, through the
// public entry (vexo_primitive_eval: argument checks plus one indirect call
// through the descriptor table). Points are a fixed pseudo-random set of
// 4096 around each body, cycled so that branches see a realistic mix of
// inside and outside.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "primitive_create.h"
#include "primitive_desc.h"
#include "primitive_eval.h"

namespace {

// Clears every byte of the union, so a kind that fills only one member below leaves all other
// bytes zero, and a kind with no case returns this all-zero record.
vexo_primitive_data_t zeroed() {
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  return d;
}

// Builds one fixed body per primitive kind: through the vexo_make_* helpers where the code uses
// one, and by assigning the union member directly otherwise.
vexo_primitive_data_t record(vexo_primitive_type_t t) {
  vexo_primitive_data_t d = zeroed();
  switch (t) {
    case VEXO_PRIMITIVE_PLANE: return vexo_make_plane(0.6, 0.8, 0, -1);
    case VEXO_PRIMITIVE_SPHERE: return vexo_make_sphere(0.1, 0.2, 0.3, 1);
    case VEXO_PRIMITIVE_CYLINDER_X: return vexo_make_cylinder_x(0.1, 0.2, 1);
    case VEXO_PRIMITIVE_CYLINDER_Y: return vexo_make_cylinder_y(0.1, 0.2, 1);
    case VEXO_PRIMITIVE_CYLINDER_Z: return vexo_make_cylinder_z(0.1, 0.2, 1);
    case VEXO_PRIMITIVE_CONE_X: d.cone_x = {0, 0, 0, 0.5, 1}; return d;
    case VEXO_PRIMITIVE_CONE_Y: d.cone_y = {0, 0, 0, 0.5, 0}; return d;
    case VEXO_PRIMITIVE_CONE_Z: d.cone_z = {0, 0, 0, 0.5, -1}; return d;
    case VEXO_PRIMITIVE_RPP: return vexo_make_box(-1, 1, -0.5, 0.5, -1, 1.5);
    case VEXO_PRIMITIVE_QUADRIC: {
      const double q[10] = {1, 2, 0.5, 0.1, 0.2, 0.3, 0.1, -0.2, 0.3, -1};
      return vexo_make_quadric(q);
    }
    case VEXO_PRIMITIVE_TORUS_X: return vexo_make_torus_x(0, 0, 0, 1, 0.3, 0.4);
    case VEXO_PRIMITIVE_TORUS_Y: return vexo_make_torus_y(0, 0, 0, 1, 0.3, 0.4);
    case VEXO_PRIMITIVE_TORUS_Z: return vexo_make_torus_z(0, 0, 0, 1, 0.3, 0.4);
    case VEXO_PRIMITIVE_RCC: d.rcc = {0, 0, -1, 0.3, 0.2, 2, 0.8}; return d;
    case VEXO_PRIMITIVE_BOX: d.box_general = {-1, -1, -1, 1, 1, 0, -1, 1, 0, 0, 0, 2}; return d;
    case VEXO_PRIMITIVE_SPH: d.sph = {0, 0, 0, 1}; return d;
    case VEXO_PRIMITIVE_TRC: d.trc = {0, 0, -1, 0, 0, 2, 1, 0.5}; return d;
    case VEXO_PRIMITIVE_ELL: d.ell = {-0.5, 0, 0, 0.5, 0, 0, 2}; return d;
    case VEXO_PRIMITIVE_REC: d.rec = {0, 0, -1, 0, 0, 2, 1, 0, 0, 0, 0.5, 0}; return d;
    case VEXO_PRIMITIVE_WED: d.wed = {-1, -1, -1, 2, 0, 0, 0, 2, 0, 0, 0, 2}; return d;
    case VEXO_PRIMITIVE_RHP: d.rhp = {0, 0, -1, 0, 0, 2, 1, 0, 0, 0.5, 0.8660254037844386, 0, -0.5, 0.8660254037844386, 0}; return d;
    case VEXO_PRIMITIVE_ARB: {
      // The eight corners of the cube [-1, 1]^3; the face rows name corners by 1-based position,
      // from 1 to 8.
      const double c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
      const int32_t f[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
      std::memcpy(d.arb.corners, c, sizeof c);
      std::memcpy(d.arb.faces, f, sizeof f);
      // These counts say how many of the copied corner and face rows the record holds.
      d.arb.num_corners = 8;
      d.arb.num_faces = 6;
      return d;
    }
    default: return d;
  }
}

// range(0) is cast straight to the kind, so each registered argument benchmarks one kind. The seed
// is fixed, so every kind and repetition evaluates the same 4096 points, uniform over [-2, 2]^3, a
// cube larger than the bodies above.
void BM_PointEval(benchmark::State& state) {
  auto type = (vexo_primitive_type_t)state.range(0);
  const vexo_primitive_data_t data = record(type);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-2, 2);
  std::vector<double> pts(3 * 4096);
  for (double& v : pts) v = u(rng);
  size_t i = 0;
  for (auto _ : state) {
    // The points sit flat as x, y, z triples, so i advances by 3. Because pts.size() is 3 * 4096,
    // i lands exactly on it after 4096 evaluations and wraps to 0.
    const double* p = &pts[i];
    benchmark::DoNotOptimize(vexo_primitive_eval(type, &data, p[0], p[1], p[2]));
    i += 3;
    if (i == pts.size()) i = 0;
  }
  // Labels each result with the kind's name, since the numeric argument alone does not identify
  // it.
  state.SetLabel(vexo_primitive_type_name(type));
}

}  // namespace

// Median of 5 repetitions per kind.
BENCHMARK(BM_PointEval)->DenseRange(1, 22)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
