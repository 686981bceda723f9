#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "primitive_cases.hpp"
#include "primitive_desc.h"
#include "primitive_eval.h"

using namespace prim_test;

namespace {

// The hand plane x + 2y + 2z - 6 has |n| = 3; transforms renormalise it, so
// its values come back divided by 3. Every other kind keeps its values.
double value_scale(const kind_case& c) { return c.type == VEXO_PRIMITIVE_PLANE ? 3.0 : 1.0; }

bool is_one_nappe_cone(const kind_case& c) {
  return (c.type == VEXO_PRIMITIVE_CONE_X || c.type == VEXO_PRIMITIVE_CONE_Y || c.type == VEXO_PRIMITIVE_CONE_Z) &&
         c.data.cone_x.sheet_selection != 0;
}

bool is_torus(vexo_primitive_type_t t) {
  return t == VEXO_PRIMITIVE_TORUS_X || t == VEXO_PRIMITIVE_TORUS_Y || t == VEXO_PRIMITIVE_TORUS_Z;
}

// f'(M p) == f(p) at the hand points and at random points of the sample box.
void expect_round_trip(const kind_case& c, const matrix& m, std::mt19937_64& rng) {
  vexo_primitive_type_t out_type;
  vexo_primitive_data_t out;
  ASSERT_TRUE(vexo_primitive_transform(c.type, &c.data, m.m, &out_type, &out));
  for (const pt& p : probe_points(c, rng, 200)) {
    pt q = m.apply(p);
    double f = eval(c, p);
    double g = value_scale(c) * vexo_primitive_eval(out_type, &out, q.x, q.y, q.z);
    ASSERT_NEAR(g, f, 1e-9 * (1.0 + std::fabs(f))) << "at " << p.x << ' ' << p.y << ' ' << p.z << " -> "
                                                    << vexo_primitive_type_name(out_type);
  }
}

}  // namespace

TEST(PrimitiveTransform, EveryKindRoundTripsUnderAxisRotations) {
  std::mt19937_64 rng(11);
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    for (const matrix& m : axis_rotations({1.5, -2.0, 0.25})) expect_round_trip(c, m, rng);
  }
}

TEST(PrimitiveTransform, RandomRotationsRoundTripExceptToriAndOneNappeCones) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(-5, 5);
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    for (int n = 0; n < 20; ++n) {
      matrix m = random_rotation(rng, {u(rng), u(rng), u(rng)});
      if (!is_torus(c.type) && !is_one_nappe_cone(c)) {
        expect_round_trip(c, m, rng);
        continue;
      }
      // No torus or one-nappe cone can follow an oblique axis: the transform
      // fails and hands the input back.
      vexo_primitive_type_t out_type = VEXO_PRIMITIVE_INVALID;
      vexo_primitive_data_t out = zeroed();
      EXPECT_FALSE(vexo_primitive_transform(c.type, &c.data, m.m, &out_type, &out));
      EXPECT_EQ(out_type, c.type);
      EXPECT_EQ(std::memcmp(&out, &c.data, sizeof out), 0);
    }
  }
}

TEST(PrimitiveTransform, CylinderStaysOnAnAxisOrBecomesAQuadric) {
  const double c45 = std::sqrt(0.5);
  const double rx90[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  const double rx45[3][3] = {{1, 0, 0}, {0, c45, -c45}, {0, c45, c45}};
  vexo_primitive_data_t cyl = vexo_make_cylinder_z(1, 2, 3);
  vexo_primitive_type_t t;
  vexo_primitive_data_t out;
  // z -> -y... the axis (0,0,1) maps to (0,-1,0); the axis point (1,2,0) maps to (1,0,2).
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CYLINDER_Z, &cyl, make_matrix(rx90, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_CYLINDER_Y);
  EXPECT_DOUBLE_EQ(out.cyl_y.center_x, 1);
  EXPECT_DOUBLE_EQ(out.cyl_y.center_z, 2);
  EXPECT_DOUBLE_EQ(out.cyl_y.radius, 3);
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CYLINDER_Z, &cyl, make_matrix(rx45, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_QUADRIC);
  // Identity keeps the kind and translates.
  const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CYLINDER_Z, &cyl, make_matrix(id, {5, 6, 7}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_CYLINDER_Z);
  EXPECT_DOUBLE_EQ(out.cyl_z.center_x, 6);
  EXPECT_DOUBLE_EQ(out.cyl_z.center_y, 8);
  // A torus about z rotated 45 degrees about x has no torus kind.
  vexo_primitive_data_t tor = vexo_make_torus_z(0, 0, 0, 3, 1, 1);
  EXPECT_FALSE(vexo_primitive_transform(VEXO_PRIMITIVE_TORUS_Z, &tor, make_matrix(rx45, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_TORUS_Z);
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_TORUS_Z, &tor, make_matrix(rx90, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_TORUS_Y);
  EXPECT_EQ(out.torus.axis, VEXO_AXIS_Y);
}

// Translating the plane 2z - 10 = 0 (z = 5) by 1 along z gives z = 6; the
// renormalised record must scale d with the normal: (0, 0, 1, -6).
TEST(PrimitiveTransform, PlaneScalesDWithTheNormal) {
  const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vexo_primitive_data_t p = vexo_make_plane(0, 0, 2, -10);
  vexo_primitive_type_t t;
  vexo_primitive_data_t out;
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_PLANE, &p, make_matrix(id, {0, 0, 1}).m, &t, &out));
  EXPECT_DOUBLE_EQ(out.plane.c, 1);
  EXPECT_DOUBLE_EQ(out.plane.d, -6);
}

// Rotating 180 degrees about x reverses z: a cone_z on the positive nappe
// becomes a cone_z on the negative one, at the mapped apex.
TEST(PrimitiveTransform, AxisReversalFlipsTheNappe) {
  const double rx180[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  vexo_primitive_data_t c = cone(1, 2, 3, 1, 1);
  vexo_primitive_type_t t;
  vexo_primitive_data_t out;
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CONE_Z, &c, make_matrix(rx180, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_CONE_Z);
  EXPECT_EQ(out.cone_z.sheet_selection, -1);
  EXPECT_DOUBLE_EQ(out.cone_z.apex_y, -2);
  EXPECT_DOUBLE_EQ(out.cone_z.apex_z, -3);
  // (1, 2, 5) is on the kept nappe, 2 above the apex; it maps to (1, -2, -5).
  EXPECT_LT(vexo_primitive_eval(VEXO_PRIMITIVE_CONE_Z, &out, 1, -2, -5), 0.0);
  EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_CONE_Z, &out, 1, -2, -1), 1.0);
}

// A mirror turns every face normal inwards unless the winding is reversed.
TEST(PrimitiveTransform, ReflectionReversesArbWinding) {
  const double mirror[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  kind_case c{VEXO_PRIMITIVE_ARB, tetra_arb(), {{0.2, 0.2, 0.2}}, {{0.4, 0.4, 0.4}}, {}, {-1, 2, -1, 2, -1, 2}};
  matrix m = make_matrix(mirror, {3, 0, 0});
  std::mt19937_64 rng(3);
  expect_round_trip(c, m, rng);
  // Every other kind is described without a handedness and survives a mirror.
  for (const auto& k : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(k.type));
    expect_round_trip(k, m, rng);
  }
}

TEST(PrimitiveTransform, RppBecomesABoxUnlessTranslated) {
  const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double rz90[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  vexo_primitive_data_t r = vexo_make_box(0, 1, 0, 2, 0, 3);
  vexo_primitive_type_t t;
  vexo_primitive_data_t out;
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_RPP, &r, make_matrix(id, {1, 1, 1}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_RPP);
  EXPECT_DOUBLE_EQ(out.box.min_x, 1);
  EXPECT_DOUBLE_EQ(out.box.max_z, 4);
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_RPP, &r, make_matrix(rz90, {0, 0, 0}).m, &t, &out));
  EXPECT_EQ(t, VEXO_PRIMITIVE_BOX);
  // x edge of length 1 now runs along +y, the y edge of length 2 along -x.
  EXPECT_DOUBLE_EQ(out.box_general.v1_y, 1);
  EXPECT_DOUBLE_EQ(out.box_general.v2_x, -2);
}

TEST(PrimitiveTransform, BadArguments) {
  const double id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  vexo_primitive_data_t s = vexo_make_sphere(0, 0, 0, 1);
  vexo_primitive_type_t t = VEXO_PRIMITIVE_INVALID;
  vexo_primitive_data_t out = zeroed();
  EXPECT_FALSE(vexo_primitive_transform(VEXO_PRIMITIVE_SPHERE, nullptr, id, &t, &out));
  EXPECT_FALSE(vexo_primitive_transform(VEXO_PRIMITIVE_SPHERE, &s, nullptr, &t, &out));
  EXPECT_FALSE(vexo_primitive_transform(VEXO_PRIMITIVE_SPHERE, &s, id, nullptr, &out));
  EXPECT_FALSE(vexo_primitive_transform(VEXO_PRIMITIVE_SPHERE, &s, id, &t, nullptr));
  EXPECT_EQ(t, VEXO_PRIMITIVE_INVALID);  // nothing written
  // A kind without a transform hands the input back.
  EXPECT_FALSE(vexo_primitive_transform((vexo_primitive_type_t)40, &s, id, &t, &out));
  EXPECT_EQ(t, (vexo_primitive_type_t)40);
  EXPECT_EQ(std::memcmp(&out, &s, sizeof s), 0);
  // Input and output may be the same record.
  vexo_primitive_data_t c = cone(0, 0, 0, 2, 0);
  const double shift[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
  ASSERT_TRUE(vexo_primitive_transform(VEXO_PRIMITIVE_CONE_Z, &c, shift, &t, &c));
  EXPECT_DOUBLE_EQ(c.cone_z.apex_z, 3);
  EXPECT_DOUBLE_EQ(c.cone_z.tan_angle_sq, 2);
}
