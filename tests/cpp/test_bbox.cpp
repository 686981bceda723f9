#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>

#include "bbox.h"
#include "bbox.hpp"
#include "primitive_cases.hpp"
#include "primitive_desc.h"
#include "primitive_eval.h"
#include "vexo_system.h"

using namespace prim_test;

namespace {

bool is_torus(vexo_primitive_type_t t) {
  return t == VEXO_PRIMITIVE_TORUS_X || t == VEXO_PRIMITIVE_TORUS_Y || t == VEXO_PRIMITIVE_TORUS_Z;
}

// Box of the 8 mapped corners of b.
vexo_bbox_t mapped_box(const vexo_bbox_t& b, const matrix& m) {
  vexo_bbox_t out = vexo_bbox_empty();
  for (int i = 0; i < 8; ++i) {
    pt p = m.apply({(i & 1) ? b.max_x : b.min_x, (i & 2) ? b.max_y : b.min_y, (i & 4) ? b.max_z : b.min_z});
    vexo_bbox_t q{p.x, p.x, p.y, p.y, p.z, p.z};
    out = vexo_bbox_union(&out, &q);
  }
  return out;
}

// Every sampled point with f <= 0 lies in the primitive box and in the
// negative half-space box; every point with f >= 0 in the positive one.
void expect_boxes_hold_sample(vexo_primitive_type_t type, const vexo_primitive_data_t& d, const vexo_bbox_t& sample,
                              int n, std::mt19937_64& rng) {
  vexo_bbox_t box = vexo_primitive_bbox(type, &d);
  vexo_bbox_t neg = vexo_halfspace_bbox(type, &d, -1), pos = vexo_halfspace_bbox(type, &d, +1);
  int inside = 0;
  for (int i = 0; i < n; ++i) {
    pt p = uniform_in(rng, sample);
    double f = vexo_primitive_eval(type, &d, p.x, p.y, p.z);
    if (f <= 0) {
      ++inside;
      ASSERT_TRUE(vexo_bbox_contains_point(&box, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
      ASSERT_TRUE(vexo_bbox_contains_point(&neg, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
    }
    if (f >= 0) ASSERT_TRUE(vexo_bbox_contains_point(&pos, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
  }
  // The sample must actually reach the body, or the test proves nothing.
  EXPECT_GT(inside, 30);
}

struct system_deleter {
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
using system_ptr = std::unique_ptr<vexo_system_t, system_deleter>;

vexo_node_id_t leaf(vexo_system_t* sys, vexo_primitive_type_t type, vexo_primitive_data_t data, int8_t sense) {
  int8_t inverted = 0;
  vexo_primitive_id_t id = vexo_get_or_create_primitive(sys, type, &data, &inverted);
  return vexo_add_primitive_node(sys, id, sense, inverted, 0);
}

// Operation nodes built by hand: only the records matter to vexo_get_bbox.
vexo_node_id_t op(vexo_system_t* sys, vexo_operation_t o, vexo_node_id_t l, vexo_node_id_t r) {
  vexo_node_id_t id = vexo_alloc_node(sys);
  vexo_node_t* n = vexo_get_node(sys, id);
  n->type_and_flags = o;
  n->data.op.left = l;
  n->data.op.right = r;
  return id;
}

void expect_box(const vexo_bbox_t& b, double x0, double x1, double y0, double y1, double z0, double z1,
                double tol = 1e-12) {
  EXPECT_NEAR(b.min_x, x0, tol);
  EXPECT_NEAR(b.max_x, x1, tol);
  EXPECT_NEAR(b.min_y, y0, tol);
  EXPECT_NEAR(b.max_y, y1, tol);
  EXPECT_NEAR(b.min_z, z0, tol);
  EXPECT_NEAR(b.max_z, z1, tol);
}

}  // namespace

// For every kind, 10^5 seeded random points around the hand record, and
// around randomly rotated copies where the kind allows it.
TEST(PrimitiveBbox, HoldsEveryInsidePointOfADenseSample) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-3, 3);
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    expect_boxes_hold_sample(c.type, c.data, c.sample, 100000, rng);
    for (int n = 0; n < 5; ++n) {
      matrix m = random_rotation(rng, {u(rng), u(rng), u(rng)});
      vexo_primitive_type_t t;
      vexo_primitive_data_t d;
      if (!vexo_primitive_transform(c.type, &c.data, m.m, &t, &d)) continue;  // tori, one-nappe cones
      SCOPED_TRACE(testing::Message() << "rotated copy " << n << " as " << vexo_primitive_type_name(t));
      expect_boxes_hold_sample(t, d, mapped_box(c.sample, m), 20000, rng);
    }
  }
}

// Bounded bodies get finite boxes inside their (generous) sample boxes.
TEST(PrimitiveBbox, BoundedKindsHaveTightFiniteBoxes) {
  for (const auto& c : all_kinds()) {
    switch (c.type) {
      case VEXO_PRIMITIVE_PLANE:
      case VEXO_PRIMITIVE_CYLINDER_X:
      case VEXO_PRIMITIVE_CYLINDER_Y:
      case VEXO_PRIMITIVE_CYLINDER_Z:
      case VEXO_PRIMITIVE_CONE_X:
      case VEXO_PRIMITIVE_CONE_Y:
      case VEXO_PRIMITIVE_CONE_Z: continue;
      default: break;
    }
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    vexo_bbox_t b = vexo_primitive_bbox(c.type, &c.data);
    EXPECT_TRUE(vexo_bbox_contains(&c.sample, &b));
  }
}

TEST(PrimitiveBbox, HandComputedBoxes) {
  // Regular hexagon of apothem 1 with r1 along x: corners (+-1, +-1/sqrt3)
  // and (0, +-2/sqrt3), so y reaches 2/sqrt3, beyond the apothem.
  vexo_primitive_data_t h = regular_rhp(1, 3);
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_RHP, &h), -1, 1, -2 / std::sqrt(3.0), 2 / std::sqrt(3.0), 0, 3, 1e-9);
  // rcc along (3, 0, 4) from (1, 1, 1), radius 2: end disks reach
  // 2*sqrt(1 - 0.36) = 1.6 in x, 2 in y, 2*sqrt(1 - 0.64) = 1.2 in z.
  vexo_primitive_data_t r = rcc(1, 1, 1, 3, 0, 4, 2);
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_RCC, &r), -0.6, 5.6, -1, 3, -0.2, 6.2);
  // The rotated ellipsoid u^2/4 + v^2 + z^2 <= 1 (u, v along the diagonals):
  // max x = max (u + v)/sqrt2 = sqrt(4 + 1)/sqrt2 = sqrt(2.5).
  const double q[10] = {0.625, 0.625, 1, -0.75, 0, 0, 0, 0, 0, -1};
  vexo_primitive_data_t e = vexo_make_quadric(q);
  double s = std::sqrt(2.5);
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_QUADRIC, &e), -s, s, -s, s, -1, 1);
  // Torus about x at the origin: major 5 + minor 1 across, B = 2 along.
  vexo_primitive_data_t t = vexo_make_torus_x(0, 0, 0, 5, 1, 2);
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_TORUS_X, &t), -2, 2, -6, 6, -6, 6);
  // rec on z, semi-axes 2 along x and 1 along y, height 5; and the same
  // turned 90 degrees about z with the semi-axes given in the other order.
  vexo_primitive_data_t e2 = zeroed();
  e2.rec = {0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 1, 0};
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_REC, &e2), -2, 2, -1, 1, 0, 5, 1e-9);
  e2.rec = {1, 1, 1, 0, 0, -5, 0, 1, 0, 2, 0, 0};
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_REC, &e2), -1, 3, 0, 2, -4, 1, 1e-9);
  // The unit tetrahedron ARB.
  vexo_primitive_data_t a = tetra_arb();
  expect_box(vexo_primitive_bbox(VEXO_PRIMITIVE_ARB, &a), 0, 1, 0, 1, 0, 1, 1e-9);
  // Cylinders are unbounded along their axis.
  vexo_primitive_data_t cy = vexo_make_cylinder_y(1, 2, 3);
  vexo_bbox_t cb = vexo_primitive_bbox(VEXO_PRIMITIVE_CYLINDER_Y, &cy);
  EXPECT_TRUE(std::isinf(cb.min_y) && std::isinf(cb.max_y));
  EXPECT_DOUBLE_EQ(cb.min_x, -2);
  EXPECT_DOUBLE_EQ(cb.max_z, 5);
}

// Only an ellipsoid gives a finite quadric box: a cone, a cylinder, a
// hyperboloid or a paraboloid written as a quadric is unbounded, in any
// orientation.
TEST(PrimitiveBbox, QuadricBoxIsFiniteOnlyForEllipsoids) {
  const double c45 = std::sqrt(0.5);
  const double rx45[3][3] = {{1, 0, 0}, {0, c45, -c45}, {0, c45, c45}};
  vexo_primitive_data_t cz = cone(0, 0, 0, 1, 0);
  vexo_primitive_type_t t;
  vexo_primitive_data_t rotated;
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CONE_Z, &cz, make_matrix(rx45, {0, 0, 0}).m, &t, &rotated));
  ASSERT_EQ(t, VEXO_PRIMITIVE_QUADRIC);
  struct Case {
    const char* what;
    vexo_primitive_data_t data;
  } const cases[] = {
      {"rotated cone", rotated},
      {"cone x^2 + y^2 - z^2", [] { double q[10] = {1, 1, -1, 0, 0, 0, 0, 0, 0, 0}; return vexo_make_quadric(q); }()},
      {"cylinder x^2 + y^2 - 1", [] { double q[10] = {1, 1, 0, 0, 0, 0, 0, 0, 0, -1}; return vexo_make_quadric(q); }()},
      {"paraboloid x^2 + y^2 - z", [] { double q[10] = {1, 1, 0, 0, 0, 0, 0, 0, -1, 0}; return vexo_make_quadric(q); }()},
      {"hyperboloid x^2 + y^2 - z^2 - 1", [] { double q[10] = {1, 1, -1, 0, 0, 0, 0, 0, 0, -1}; return vexo_make_quadric(q); }()},
      {"outside of a sphere", [] { double q[10] = {-1, -1, -1, 0, 0, 0, 0, 0, 0, 1}; return vexo_make_quadric(q); }()},
  };
  std::mt19937_64 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vexo_bbox_t b = vexo_primitive_bbox(VEXO_PRIMITIVE_QUADRIC, &c.data);
    EXPECT_GE(b.max_x - b.min_x, 1e10);
    vexo_bbox_t h = vexo_halfspace_bbox(VEXO_PRIMITIVE_QUADRIC, &c.data, -1);
    expect_box(h, -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
    expect_boxes_hold_sample(VEXO_PRIMITIVE_QUADRIC, c.data, cube(5), 20000, rng);
  }
  // A sphere written as a quadric, centred at (1, 0, 0), radius 2.
  const double q[10] = {1, 1, 1, 0, 0, 0, -2, 0, 0, -3};
  vexo_primitive_data_t s = vexo_make_quadric(q);
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_QUADRIC, &s, -1), -1, 3, -2, 2, -2, 2);
}

TEST(PrimitiveBbox, HalfSpaceBoxes) {
  vexo_primitive_data_t p = vexo_make_plane(0, 0, 1, -5);  // z = 5
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_PLANE, &p, +1), -1e10, 1e10, -1e10, 1e10, 5, 1e10, 0);
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_PLANE, &p, -1), -1e10, 1e10, -1e10, 1e10, -1e10, 5, 0);
  vexo_primitive_data_t n = vexo_make_plane(-2, 0, 0, 4);  // -2x + 4 = 0: x = 2; f >= 0 for x <= 2
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_PLANE, &n, +1), -1e10, 2, -1e10, 1e10, -1e10, 1e10, 0);
  vexo_primitive_data_t o = vexo_make_plane(1, 1, 0, 0);  // oblique: no bound
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_PLANE, &o, -1), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
  vexo_primitive_data_t s = vexo_make_sphere(0, 0, 0, 1);
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_SPHERE, &s, +1), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_SPHERE, &s, -1), -1, 1, -1, 1, -1, 1, 0);
  vexo_primitive_data_t c = cone(0, 0, 0, 1, 0);
  expect_box(vexo_halfspace_bbox(VEXO_PRIMITIVE_CONE_Z, &c, -1), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
  vexo_bbox_t e = vexo_halfspace_bbox(VEXO_PRIMITIVE_SPHERE, nullptr, -1);
  EXPECT_FALSE(vexo_bbox_is_valid(&e));
  e = vexo_primitive_bbox(VEXO_PRIMITIVE_SPHERE, nullptr);
  EXPECT_FALSE(vexo_bbox_is_valid(&e));
  expect_box(vexo_primitive_bbox((vexo_primitive_type_t)77, &s), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
}

// Faces that do not close the body leave it unbounded: the positive octant
// (the tetrahedron without its slanted face) must not get the corner box.
TEST(PrimitiveBbox, ArbWithOpenFacesIsUnbounded) {
  vexo_primitive_data_t a = tetra_arb();
  a.arb.num_faces = 3;
  ASSERT_LT(vexo_primitive_eval(VEXO_PRIMITIVE_ARB, &a, 50, 50, 50), 0.0);
  vexo_bbox_t b = vexo_primitive_bbox(VEXO_PRIMITIVE_ARB, &a);
  EXPECT_TRUE(vexo_bbox_contains_point(&b, 50, 50, 50));
}

TEST(BboxUtil, Operations) {
  vexo_bbox_t a{0, 2, 0, 2, 0, 2}, b{1, 3, 1, 3, 1, 3}, far{5, 6, 5, 6, 5, 6};
  expect_box(vexo_bbox_union(&a, &b), 0, 3, 0, 3, 0, 3, 0);
  expect_box(vexo_bbox_intersection(&a, &b), 1, 2, 1, 2, 1, 2, 0);
  vexo_bbox_t none = vexo_bbox_intersection(&a, &far);
  EXPECT_FALSE(vexo_bbox_is_valid(&none));
  EXPECT_EQ(none.min_x, DBL_MAX);
  EXPECT_EQ(none.max_x, -DBL_MAX);
  vexo_bbox_t empty = vexo_bbox_empty();
  expect_box(vexo_bbox_union(&empty, &a), 0, 2, 0, 2, 0, 2, 0);
  vexo_bbox_t ie = vexo_bbox_intersection(&empty, &a);
  EXPECT_FALSE(vexo_bbox_is_valid(&ie));
  EXPECT_FALSE(vexo_bbox_is_valid(&(ie = vexo_bbox_union(nullptr, &a))));
  EXPECT_FALSE(vexo_bbox_intersects(&a, nullptr));
  EXPECT_TRUE(vexo_bbox_intersects(&a, &b));
  EXPECT_FALSE(vexo_bbox_intersects(&a, &far));
  EXPECT_TRUE(vexo_bbox_contains_point(&a, 2, 0, 1));  // closed bounds
  EXPECT_FALSE(vexo_bbox_contains_point(&a, 2.001, 0, 1));
  EXPECT_FALSE(vexo_bbox_contains_point(nullptr, 0, 0, 0));
  vexo_bbox_t inner{0.5, 1, 0.5, 1, 0.5, 2};
  EXPECT_TRUE(vexo_bbox_contains(&a, &inner));
  EXPECT_FALSE(vexo_bbox_contains(&inner, &a));
  EXPECT_FALSE(vexo_bbox_contains(nullptr, &a));
  vexo_bbox_t r{1, 3, -1, 3, 0, 6};
  double x, y, z;
  vexo_bbox_center(&r, &x, &y, &z);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(z, 3);
  vexo_bbox_dimensions(&r, &x, &y, &z);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(z, 6);
  vexo_bbox_center(&r, nullptr, nullptr, nullptr);  // outputs may be NULL
  EXPECT_EQ(vexo_bbox_volume(&r), 48);
  EXPECT_EQ(vexo_bbox_surface_area(&r), 2 * (8 + 24 + 12));
  EXPECT_EQ(vexo_bbox_volume(&empty), 0);
  EXPECT_EQ(vexo_bbox_surface_area(nullptr), 0);
  expect_box(vexo_bbox_infinite(), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
}

TEST(TreeBbox, CombinesChildren) {
  system_ptr sys(vexo_system_create());
  ASSERT_TRUE(sys);
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 1), -1);
  vexo_node_id_t b = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(1, 0, 0, 1), -1);
  vexo_node_id_t far = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(10, 0, 0, 1), -1);
  vexo_node_id_t out = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 1), +1);
  expect_box(vexo_get_bbox(s, a), -1, 1, -1, 1, -1, 1, 0);
  expect_box(vexo_get_bbox(s, out), -1e10, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
  expect_box(vexo_get_bbox(s, op(s, VEXO_OP_UNION, a, b)), -1, 2, -1, 1, -1, 1, 0);
  expect_box(vexo_get_bbox(s, op(s, VEXO_OP_INTERSECTION, a, b)), 0, 1, -1, 1, -1, 1, 0);
  vexo_bbox_t disjoint = vexo_get_bbox(s, op(s, VEXO_OP_INTERSECTION, a, far));
  EXPECT_FALSE(vexo_bbox_is_valid(&disjoint));
  expect_box(vexo_get_bbox(s, op(s, VEXO_OP_DIFFERENCE, a, b)), -1, 1, -1, 1, -1, 1, 0);
  // A complement has its own fixed box, never its operand's.
  expect_box(vexo_get_bbox(s, op(s, VEXO_OP_COMPLEMENT, a, VEXO_INVALID_ID)), -1e6, 1e6, -1e6, 1e6, -1e6, 1e6, 0);
  vexo_bbox_t bad = vexo_get_bbox(s, VEXO_INVALID_ID);
  EXPECT_FALSE(vexo_bbox_is_valid(&bad));
  bad = vexo_get_bbox(nullptr, a);
  EXPECT_FALSE(vexo_bbox_is_valid(&bad));
}

// The plane x = 1 written as -x + 1 = 0 is stored as x - 1 = 0 with the leaf
// inverted: the leaf's box must follow the user's side.
TEST(TreeBbox, InvertedLeavesUseTheEffectiveSense) {
  system_ptr sys(vexo_system_create());
  vexo_system_t* s = sys.get();
  vexo_node_id_t l = leaf(s, VEXO_PRIMITIVE_PLANE, vexo_make_plane(-1, 0, 0, 1), -1);  // -x + 1 <= 0: x >= 1
  ASSERT_EQ(vexo_get_node(s, l)->data.primitive.inverted, 1);
  expect_box(vexo_get_bbox(s, l), 1, 1e10, -1e10, 1e10, -1e10, 1e10, 0);
}

// A left-deep chain of 200000 intersections must not exhaust the stack.
TEST(TreeBbox, DeepChain) {
  system_ptr sys(vexo_system_create());
  vexo_system_t* s = sys.get();
  vexo_node_id_t root = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 5), -1);
  vexo_node_id_t small = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 1), -1);
  for (int i = 0; i < 200000; ++i) root = op(s, VEXO_OP_INTERSECTION, root, small);
  expect_box(vexo_get_bbox(s, root), -1, 1, -1, 1, -1, 1, 0);
}

namespace {

vexo_node_id_t plane_leaf(vexo_system_t* s, double a, double b, double c, double d, int8_t sense) {
  return leaf(s, VEXO_PRIMITIVE_PLANE, vexo_make_plane(a, b, c, d), sense);
}

}  // namespace

TEST(VertexEnum, BoundedPlaneSets) {
  system_ptr sys(vexo_system_create());
  vexo_system_t* s = sys.get();
  // The unit tetrahedron: x >= 0, y >= 0, z >= 0, x + y + z <= 1.
  vexo_node_id_t t = plane_leaf(s, 1, 0, 0, 0, +1);
  t = op(s, VEXO_OP_INTERSECTION, t, plane_leaf(s, 0, 1, 0, 0, +1));
  t = op(s, VEXO_OP_INTERSECTION, t, plane_leaf(s, 0, 0, 1, 0, +1));
  vexo_node_id_t open = t;
  t = op(s, VEXO_OP_INTERSECTION, t, plane_leaf(s, 1, 1, 1, -1, -1));
  vexo_bbox_t b;
  ASSERT_EQ(vexo::tighten_bbox_vertex_enum(s, t, &b), 0);
  expect_box(b, -1, 2, -1, 2, -1, 2, 1e-12);
  // The octant without its lid has vertices (the origin) but no bound, and
  // so has x + y + z >= 1 on top of it.
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, open, &b), -1);
  vexo_node_id_t away = op(s, VEXO_OP_INTERSECTION, open, plane_leaf(s, 1, 1, 1, -1, +1));
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, away, &b), -1);
  // Fewer than 3 planes, or a non-plane leaf, give -1.
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, op(s, VEXO_OP_INTERSECTION, plane_leaf(s, 1, 0, 0, 0, 1),
                                                 plane_leaf(s, 1, 0, 0, -1, -1)), &b), -1);
  vexo_node_id_t sph = leaf(s, VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 1), -1);
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, op(s, VEXO_OP_INTERSECTION, t, sph), &b), -1);
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, op(s, VEXO_OP_UNION, t, t), &b), -1);
  // More than 64 planes give -1.
  vexo_node_id_t many = t;
  for (int i = 0; i < 62; ++i) many = op(s, VEXO_OP_INTERSECTION, many, plane_leaf(s, 1, 1, 1, -2 - i, -1));
  EXPECT_EQ(vexo::tighten_bbox_vertex_enum(s, many, &b), -1);
}

// Random polytopes (random half-spaces around the origin) against brute
// force: a bounded verdict must hold every sampled inside point, and its box
// must be tight to the sample's extent.
TEST(VertexEnum, AgainstBruteForce) {
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> dist(0.5, 2.0);
  int bounded = 0, unbounded = 0;
  for (int trial = 0; trial < 60; ++trial) {
    int n = 4 + trial % 8;
    std::vector<vexo::halfspace_t> hs;
    for (int i = 0; i < n; ++i) hs.push_back({g(rng), g(rng), g(rng), 0});
    for (auto& h : hs) h.d = dist(rng) * std::sqrt(h.a * h.a + h.b * h.b + h.c * h.c);
    vexo_bbox_t box;
    vexo::plane_set_result r = vexo::plane_set_bbox(hs.data(), hs.size(), &box);
    ASSERT_NE(r, vexo::plane_set_result::empty);  // the origin is inside
    // Sample along random rays from the origin out to 1e4.
    vexo_bbox_t seen = vexo_bbox_empty();
    bool escapes = false;
    for (int k = 0; k < 20000; ++k) {
      double dx = g(rng), dy = g(rng), dz = g(rng), len = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Largest step along the ray that stays inside every half-space.
      double tmax = 1e4;
      for (const auto& h : hs) {
        double rate = (h.a * dx + h.b * dy + h.c * dz) / len;
        if (rate > 0) tmax = std::min(tmax, h.d / rate);
      }
      if (tmax >= 1e4) escapes = true;
      vexo_bbox_t p{tmax * dx / len, tmax * dx / len, tmax * dy / len, tmax * dy / len, tmax * dz / len,
                    tmax * dz / len};
      seen = vexo_bbox_union(&seen, &p);
    }
    if (r == vexo::plane_set_result::bounded) {
      ++bounded;
      EXPECT_FALSE(escapes);
      vexo_bbox_t padded{box.min_x - 1e-9, box.max_x + 1e-9, box.min_y - 1e-9, box.max_y + 1e-9, box.min_z - 1e-9,
                         box.max_z + 1e-9};
      EXPECT_TRUE(vexo_bbox_contains(&padded, &seen));
      // Rays sample the boundary densely enough to come within 30% of each extent.
      EXPECT_GT(seen.max_x - seen.min_x, 0.7 * (box.max_x - box.min_x));
    } else {
      ++unbounded;
    }
  }
  EXPECT_GT(bounded, 10);
  EXPECT_GT(unbounded, 3);
}
