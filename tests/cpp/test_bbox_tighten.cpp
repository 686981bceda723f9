// Box tightening by bisection, numerical tightening and the model's
// bounding sphere, checked against brute-force sampling of the regions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "vexo.h"
#include "vexo_test_support.hpp"

using vexo_test::make_system;
using vexo_test::system_ptr;

namespace {

vexo_node_id_t inside(vexo_system_t* sys, int surface) { return vexo_halfspace(sys, surface, -1); }
vexo_node_id_t outside(vexo_system_t* sys, int surface) { return vexo_halfspace(sys, surface, +1); }

// Every sampled point of the region inside `start` lies in `box`.
void expect_holds_region(const vexo_system_t* sys, vexo_node_id_t root, const vexo_bbox_t& start,
                         const vexo_bbox_t& box, size_t samples = 40000) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> ux(start.min_x, start.max_x), uy(start.min_y, start.max_y),
      uz(start.min_z, start.max_z);
  size_t in = 0, escaped = 0;
  for (size_t i = 0; i < samples; ++i) {
    double x = ux(rng), y = uy(rng), z = uz(rng);
    if (!vexo_point_inside(sys, root, x, y, z)) continue;
    ++in;
    escaped += !vexo_bbox_contains_point(&box, x, y, z);
  }
  EXPECT_GT(in, 0u);
  EXPECT_EQ(escaped, 0u);
}

void expect_near_box(const vexo_bbox_t& got, const vexo_bbox_t& want, double tol) {
  // Bisection stops within tol outside the true bound, never inside it.
  const double g[6] = {got.min_x, got.max_x, got.min_y, got.max_y, got.min_z, got.max_z};
  const double w[6] = {want.min_x, want.max_x, want.min_y, want.max_y, want.min_z, want.max_z};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    double outward = (i % 2 == 0) ? w[i] - g[i] : g[i] - w[i];
    EXPECT_GE(outward, -1e-12);
    EXPECT_LE(outward, tol);
  }
}

TEST(BboxTighten, BisectionHoldsTheRegionAndReachesSharpBounds) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const double tol = 1e-4;
  const vexo_bbox_t big = {-5, 5, -5, 5, -5, 5};
  int a = vexo_sphere_surface(s, 0, 0.3, -0.2, 0.1, 1);
  int b = vexo_sphere_surface(s, 0, 3, 0, 0, 0.5);
  int px = vexo_plane_surface(s, 0, 1, 0, 0, 0);
  int cz = vexo_cylinder_z_surface(s, 0, 0, 0, 1);
  int zlo = vexo_plane_surface(s, 0, 0, 0, 1, 2), zhi = vexo_plane_surface(s, 0, 0, 0, 1, -2);
  int tilted = vexo_plane_surface(s, 0, 1, 1, 0, -0.5);
  struct Case {
    const char* name;
    vexo_node_id_t root;
    vexo_bbox_t exact;  // by hand from the shapes; NAN when the interval method cannot reach it
  } const cases[] = {
      {"sphere", inside(s, a), {-0.7, 1.3, -1.2, 0.8, -0.9, 1.1}},
      {"union of spheres", vexo_union(s, inside(s, a), inside(s, b)), {-0.7, 3.5, -1.2, 0.8, -0.9, 1.1}},
      // Sphere a without x < 0: x from 0.
      {"difference", vexo_difference(s, inside(s, a), inside(s, px)), {0, 1.3, -1.2, 0.8, -0.9, 1.1}},
      // Cylinder cut by z = +-2 and by x + y <= 0.5 (max x = (0.5 + sqrt(1.75)) / 2 on the circle).
      {"capped cylinder with a tilted cut",
       vexo_intersection_n(s, std::vector<vexo_node_id_t>{inside(s, cz), outside(s, zlo), inside(s, zhi),
                                                          inside(s, tilted)}.data(), 4),
       {NAN, NAN, NAN, NAN, -2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexo_bbox_t out;
    ASSERT_EQ(vexo_tighten_tree_bbox(s, c.root, &big, tol, &out), 0) << vexo_get_error_detail();
    EXPECT_TRUE(vexo_bbox_contains(&big, &out));
    expect_holds_region(s, c.root, big, out);
    if (!std::isnan(c.exact.min_x)) expect_near_box(out, c.exact, tol);
    if (std::isnan(c.exact.min_x)) {
      EXPECT_NEAR(out.min_z, -2, tol);
      EXPECT_NEAR(out.max_z, 2, tol);
      EXPECT_LE(out.max_x, 1 + tol);
      EXPECT_GE(out.max_x, (0.5 + std::sqrt(1.75)) / 2);
    }
  }
}

TEST(BboxTighten, BadStartsAndTolerancesEndCleanly) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t ball = inside(s, vexo_sphere_surface(s, 0, 0, 0, 0, 1));
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  vexo_bbox_t out;
  const vexo_bbox_t bad_starts[] = {{-inf, 1, -1, 1, -1, 1}, {-1, 1, nan, 1, -1, 1}, vexo_bbox_empty()};
  for (const auto& start : bad_starts) {
    EXPECT_EQ(vexo_tighten_tree_bbox(s, ball, &start, 1e-3, &out), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  }
  const vexo_bbox_t start = {-4, 4, -4, 4, -4, 4};
  for (double tol : {0.0, -1.0, nan, inf}) {
    EXPECT_EQ(vexo_tighten_tree_bbox(s, ball, &start, tol, &out), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  }
  EXPECT_EQ(vexo_tighten_tree_bbox(s, 999, &start, 1e-3, &out), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_EQ(vexo_tighten_tree_bbox(nullptr, ball, &start, 1e-3, &out), -1);
  // A tolerance below what doubles resolve ends at the last representable
  // midpoint instead of looping.
  ASSERT_EQ(vexo_tighten_tree_bbox(s, ball, &start, 1e-300, &out), 0);
  expect_near_box(out, {-1, 1, -1, 1, -1, 1}, 1e-12);
}

// Its plane vertices span [0, 1]^3 (+ shift), widened by 1 to [-1, 2]^3. One
// bisection pass per axis proves each lower bound (the axis's own plane),
// but while the other axes are still loose the tilted face clears only the
// last axis: the single-pass box is [0, 2]^2 x [0, 1] (+ shift).
vexo_bbox_t single_pass_tetrahedron_box(double shift) {
  return {shift, shift + 2, shift, shift + 2, shift, shift + 1};
}

// The tetrahedron x, y, z >= 0, x + y + z <= 1, moved by `shift` along
// every axis.
vexo_node_id_t tetrahedron(vexo_system_t* s, double shift) {
  int px = vexo_plane_surface(s, 0, 1, 0, 0, -shift), py = vexo_plane_surface(s, 0, 0, 1, 0, -shift);
  int pz = vexo_plane_surface(s, 0, 0, 0, 1, -shift), pd = vexo_plane_surface(s, 0, 1, 1, 1, -1 - 3 * shift);
  const vexo_node_id_t faces[] = {outside(s, px), outside(s, py), outside(s, pz), inside(s, pd)};
  return vexo_intersection_n(s, faces, 4);
}

TEST(BboxTighten, AllCellsKeepTheirAnswers) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const double tol = 1e-3;
  int small = vexo_sphere_surface(s, 0, 10, 0, 0, 1), large = vexo_sphere_surface(s, 0, 10, 0, 0, 2);
  int tet = vexo_add_cell(s, 1, tetrahedron(s, 0), -1, 0, 0);
  int ball = vexo_add_cell(s, 2, vexo_difference(s, inside(s, large), inside(s, small)), -1, 0, 0);
  // Inside r = 1 and outside r = 2: empty, with a valid box.
  int none = vexo_add_cell(s, 3, vexo_intersection(s, inside(s, small), vexo_complement(s, inside(s, large))), -1, 0, 0);
  int rootless = vexo_add_cell(s, 4, VEXO_INVALID_ID, -1, 0, 0);
  (void)rootless;
  // The tetrahedron's box starts unbounded (a tilted plane).
  EXPECT_GT(s->nodes.data[s->cells.data[tet].root_node_id].bbox.max_x, 1e9);
  const vexo_bbox_t none_box = s->nodes.data[s->cells.data[none].root_node_id].bbox;

  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 13);
  std::vector<std::array<double, 3>> points(20000);
  for (auto& p : points) p = {u(rng), u(rng) / 4, u(rng) / 4};
  std::vector<int> before;
  for (const auto& p : points) before.push_back(vexo_find_cell(s, p[0], p[1], p[2]));

  uint64_t generation = vexo_system_geometry_generation(s);
  EXPECT_EQ(vexo_tighten_all_bboxes(s, tol), 2);
  EXPECT_GT(vexo_system_geometry_generation(s), generation);
  expect_near_box(s->nodes.data[s->cells.data[tet].root_node_id].bbox, single_pass_tetrahedron_box(0), tol);
  expect_near_box(s->nodes.data[s->cells.data[ball].root_node_id].bbox, {8, 12, -2, 2, -2, 2}, tol);
  const vexo_bbox_t after = s->nodes.data[s->cells.data[none].root_node_id].bbox;
  EXPECT_EQ(std::memcmp(&after, &none_box, sizeof after), 0);
  std::vector<int> now;
  for (const auto& p : points) now.push_back(vexo_find_cell(s, p[0], p[1], p[2]));
  EXPECT_EQ(now, before);

  EXPECT_EQ(vexo_tighten_all_bboxes(s, 0), -1);
  EXPECT_EQ(vexo_tighten_all_bboxes(nullptr, 1), -1);
}

TEST(BboxTighten, NumericalWithoutTrustingTheNodeBox) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const double tol = 1e-3;
  // Planes only: vertex enumeration gives the start.
  vexo_node_id_t tet = tetrahedron(s, 2.0);
  vexo_bbox_t out;
  ASSERT_EQ(vexo_tighten_bbox_numerical(s, tet, tol, &out), 0);
  expect_near_box(out, single_pass_tetrahedron_box(2), tol);
  expect_holds_region(s, tet, {1, 5, 1, 5, 1, 5}, out);
  // A sphere minus a far one, under a complement's box: the octree finds it.
  int a = vexo_sphere_surface(s, 0, 300.5, 0.5, -0.5, 0.3), far = vexo_sphere_surface(s, 0, 1e5, 0, 0, 1);
  vexo_node_id_t region = vexo_intersection(s, inside(s, a), vexo_complement(s, inside(s, far)));
  s->nodes.data[region].bbox = {-1e6, 1e6, -1e6, 1e6, -1e6, 1e6};
  ASSERT_EQ(vexo_tighten_bbox_numerical(s, region, tol, &out), 0);
  expect_near_box(out, {300.2, 300.8, 0.2, 0.8, -0.8, -0.2}, tol);
  expect_holds_region(s, region, {299, 302, -1, 2, -2, 1}, out);
  // A region beyond the octree's reach (+-1e6) is not found.
  vexo_node_id_t beyond = inside(s, vexo_sphere_surface(s, 0, 5e6, 0, 0, 1));
  EXPECT_EQ(vexo_tighten_bbox_numerical(s, beyond, tol, &out), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_EMPTY);

  // The cell shells: bisection from the root box, and the numerical box
  // stored (never wider than before).
  int cell = vexo_add_cell(s, 0, region, -1, 0, 0);
  ASSERT_EQ(vexo_tighten_cell_bbox(s, cell, tol, &out), 0);
  expect_near_box(out, {300.2, 300.8, 0.2, 0.8, -0.8, -0.2}, tol);
  EXPECT_EQ(s->nodes.data[region].bbox.max_x, 1e6);  // not stored
  ASSERT_EQ(vexo_tighten_cell_bbox_numerical(s, cell), 0);
  expect_near_box(s->nodes.data[region].bbox, {300.2, 300.8, 0.2, 0.8, -0.8, -0.2}, 1.0);
  EXPECT_EQ(vexo_tighten_cell_bbox(s, cell, 0, &out), -1);
  EXPECT_EQ(vexo_tighten_cell_bbox(s, 7, tol, &out), -1);
  int rootless = vexo_add_cell(s, 0, VEXO_INVALID_ID, -1, 0, 0);
  EXPECT_EQ(vexo_tighten_cell_bbox_numerical(s, rootless), -1);
}

TEST(BboxTighten, BoundingSphere) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  double cx, cy, cz, r;
  EXPECT_EQ(vexo_compute_bounding_sphere(s, 1e-6, &cx, &cy, &cz, &r), -1);  // no cells
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_EMPTY);
  // A cube of edge 2: radius sqrt(12) / 2 * 1.01 = 1.74937...
  int cube = vexo_box_surface(s, 0, -1, 1, -1, 1, -1, 1);
  vexo_add_cell(s, 0, inside(s, cube), -1, 0, 0);
  // The world outside it stays unbounded and is left out.
  vexo_add_cell(s, 0, outside(s, cube), -1, 0, 0);
  ASSERT_EQ(vexo_compute_bounding_sphere(s, 1e-6, &cx, &cy, &cz, &r), 0);
  EXPECT_NEAR(r, std::sqrt(12.0) / 2 * 1.01, 1e-5);
  EXPECT_NEAR(cx, 0, 1e-6);
  EXPECT_NEAR(cy, 0, 1e-6);
  EXPECT_NEAR(cz, 0, 1e-6);
  // The tetrahedron at 2..3 has an unbounded node box and joins through
  // numerical tightening (single-pass box [2, 4]^2 x [2, 3]): model box
  // [-1, 4]^2 x [-1, 3], centre (1.5, 1.5, 1), radius sqrt(66) / 2 * 1.01.
  vexo_add_cell(s, 0, tetrahedron(s, 2.0), -1, 0, 0);
  ASSERT_EQ(vexo_compute_bounding_sphere(s, 1e-6, &cx, &cy, &cz, &r), 0);
  EXPECT_NEAR(cx, 1.5, 1e-5);
  EXPECT_NEAR(cy, 1.5, 1e-5);
  EXPECT_NEAR(cz, 1, 1e-5);
  EXPECT_NEAR(r, std::sqrt(66.0) / 2 * 1.01, 1e-5);
  EXPECT_EQ(vexo_compute_bounding_sphere(s, 0, &cx, &cy, &cz, &r), -1);
  EXPECT_EQ(vexo_compute_bounding_sphere(s, 1e-3, nullptr, &cy, &cz, &r), -1);
}

}  // namespace
