// MCNP surface cards into primitives: every mnemonic, the point-defined
// forms, transformations, boundary marks, shorthand, refusals, and the
// surface lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mcnp_conv_fixture.hpp"
#include "vexo_primitive_fields.hpp"

namespace {

using mcnp_test::convert_surfaces;

struct Point {
  double x, y, z;
};

// The compared fields of a stored record in record order, with the cones'
// sheet and the tori's axis appended; a plane's (a, b, c, d).
std::vector<double> record_of(const vexo_primitive_entry_t& p) {
  if (p.type == VEXO_PRIMITIVE_PLANE) return {p.data.plane.a, p.data.plane.b, p.data.plane.c, p.data.plane.d};
  vexo::double_fields f = vexo::compared_doubles(p.type, p.data);
  std::vector<double> out(f.first, f.first + f.count);
  int32_t extra = 0;
  if (vexo::compared_int(p.type, p.data, &extra)) out.push_back(extra);
  return out;
}

const vexo_surface_entry_t* surface(const vexo_system_t* sys, int32_t number) {
  for (size_t i = 0; i < sys->surfaces.count; ++i)
    if (sys->surfaces.data[i].mc_surface_id == number) return &sys->surfaces.data[i];
  return nullptr;
}

// Points on the negative side are inside the negative leaf and outside the
// positive one, and the other way round.
void expect_sides(const vexo_system_t* sys, const vexo_surface_entry_t& s, const std::vector<Point>& negative,
                  const std::vector<Point>& positive) {
  for (const Point& p : negative) {
    SCOPED_TRACE(testing::Message() << "negative side " << p.x << ' ' << p.y << ' ' << p.z);
    EXPECT_TRUE(vexo_contains_point(sys, s.neg_node, p.x, p.y, p.z));
    EXPECT_FALSE(vexo_contains_point(sys, s.pos_node, p.x, p.y, p.z));
  }
  for (const Point& p : positive) {
    SCOPED_TRACE(testing::Message() << "positive side " << p.x << ' ' << p.y << ' ' << p.z);
    EXPECT_FALSE(vexo_contains_point(sys, s.neg_node, p.x, p.y, p.z));
    EXPECT_TRUE(vexo_contains_point(sys, s.pos_node, p.x, p.y, p.z));
  }
}

void expect_record(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-9 * std::fmax(1.0, std::fabs(want[i]))) << "field " << i;
}

struct Case {
  const char* card;  // "<number> <mnemonic> <coefficients>"
  vexo_primitive_type_t type;
  std::vector<double> record;  // canonical stored record (record_of)
  std::vector<Point> negative, positive;
};

// Expected records and sides are worked out by hand from each card's
// equation (the comment after a case gives it where it is not obvious).
// Planes are stored normalised with their first non-zero component
// positive; the leaves then carry the inversion.
const double r2 = std::sqrt(0.5), s60 = std::sqrt(0.75);
const std::vector<Case> k_cases = {
    {"1 px 5", VEXO_PRIMITIVE_PLANE, {1, 0, 0, -5}, {{4, 0, 0}}, {{6, 0, 0}}},
    {"1 PY -2", VEXO_PRIMITIVE_PLANE, {0, 1, 0, 2}, {{0, -3, 0}}, {{0, 0, 0}}},
    {"1 pz 1.5", VEXO_PRIMITIVE_PLANE, {0, 0, 1, -1.5}, {{0, 0, 1}}, {{0, 0, 2}}},
    // -2z - 4 = 0: stored as z + 2 = 0, the card's negative side is z > -2.
    {"1 p 0 0 -2 4", VEXO_PRIMITIVE_PLANE, {0, 0, 1, 2}, {{0, 0, 0}}, {{0, 0, -3}}},
    {"1 p 1 1 0 2", VEXO_PRIMITIVE_PLANE, {r2, r2, 0, -2 * r2}, {{0, 0, 0}}, {{2, 2, 0}}},
    {"1 so 2", VEXO_PRIMITIVE_SPHERE, {0, 0, 0, 2}, {{1, 1, 1}}, {{2, 1, 0}}},
    {"1 sx 3 1", VEXO_PRIMITIVE_SPHERE, {3, 0, 0, 1}, {{3.5, 0, 0}}, {{4.5, 0, 0}, {0, 0, 0}}},
    {"1 sy -1 2", VEXO_PRIMITIVE_SPHERE, {0, -1, 0, 2}, {{0, 0.5, 0}}, {{0, 1.5, 0}}},
    {"1 sz 4 0.5", VEXO_PRIMITIVE_SPHERE, {0, 0, 4, 0.5}, {{0, 0, 4.2}}, {{0, 0, 3}}},
    {"1 s 1 2 3 4", VEXO_PRIMITIVE_SPHERE, {1, 2, 3, 4}, {{1, 2, 6.5}}, {{1, 2, 7.5}}},
    {"1 cx 2", VEXO_PRIMITIVE_CYLINDER_X, {0, 0, 2}, {{100, 1, 1}}, {{0, 2, 1}}},
    {"1 cy 1", VEXO_PRIMITIVE_CYLINDER_Y, {0, 0, 1}, {{0, 50, 0.5}}, {{1, 0, 1}}},
    {"1 cz 3", VEXO_PRIMITIVE_CYLINDER_Z, {0, 0, 3}, {{2, 2, -7}}, {{3, 1, 0}}},
    {"1 c/x 1 2 0.5", VEXO_PRIMITIVE_CYLINDER_X, {1, 2, 0.5}, {{9, 1.2, 2.2}}, {{0, 1, 2.6}}},
    {"1 c/y 1 2 3", VEXO_PRIMITIVE_CYLINDER_Y, {1, 2, 3}, {{1, -40, 4}}, {{5, 0, 2}}},
    {"1 C/Z -1 -1 1", VEXO_PRIMITIVE_CYLINDER_Z, {-1, -1, 1}, {{-1, -0.5, 10}}, {{0.5, -1, 0}}},
    // y^2 + z^2 - 0.25 (x - 2)^2: both nappes.
    {"1 kx 2 0.25", VEXO_PRIMITIVE_CONE_X, {2, 0, 0, 0.25, 0}, {{6, 1, 0}, {-2, 1, 0}}, {{2, 1, 0}}},
    // Upper nappe only: the lower one is outside.
    {"1 ky -1 1 1", VEXO_PRIMITIVE_CONE_Y, {0, -1, 0, 1, 1}, {{0.5, 1, 0}}, {{0.5, -3, 0}, {3, 0, 0}}},
    {"1 kz 4 0.25 -1", VEXO_PRIMITIVE_CONE_Z, {0, 0, 4, 0.25, -1}, {{0, 0.5, 0}}, {{0, 0.5, 8}}},
    {"1 k/x 1 2 3 4", VEXO_PRIMITIVE_CONE_X, {1, 2, 3, 4, 0}, {{3, 2, 4}}, {{1.5, 4, 3}}},
    {"1 k/y 0 0 0 1 -1", VEXO_PRIMITIVE_CONE_Y, {0, 0, 0, 1, -1}, {{0.5, -2, 0}}, {{0.5, 2, 0}}},
    {"1 k/z 1 1 1 0.5 1", VEXO_PRIMITIVE_CONE_Z, {1, 1, 1, 0.5, 1}, {{1, 1.5, 3}}, {{1, 1.5, -1}}},
    // (rho - 5)^2 / C^2 + z^2 / B^2 = 1 with B = 1 (along the axis), C = 2.
    {"1 tz 0 0 0 5 1 2", VEXO_PRIMITIVE_TORUS_Z, {0, 0, 0, 5, 2, 1, 2}, {{6, 0, 0.5}}, {{5, 0, 1.5}, {0, 0, 0}}},
    {"1 tx 1 0 0 3 1 1", VEXO_PRIMITIVE_TORUS_X, {1, 0, 0, 3, 1, 1, 0}, {{1, 3, 0.5}}, {{1, 0, 0}}},
    // B = 2 along y, C = 1 across: (4, 1.5, 0) is inside only this way round.
    {"1 ty 0 0 0 4 2 1", VEXO_PRIMITIVE_TORUS_Y, {0, 0, 0, 4, 1, 2, 1}, {{4, 1.5, 0}}, {{5.5, 0, 0}}},
    // A = 0, B = C: the sphere of radius B.
    {"1 tz 1 2 3 0 2 2", VEXO_PRIMITIVE_SPHERE, {1, 2, 3, 2}, {{1, 2, 4}}, {{1, 2, 6}}},
    {"1 gq 1 1 1 0 0 0 0 0 0 -4", VEXO_PRIMITIVE_QUADRIC, {1, 1, 1, 0, 0, 0, 0, 0, 0, -4}, {{0, 0, 0}}, {{3, 0, 0}}},
    // (x-1)^2 + 4y^2 + z^2 - 4 = x^2 + 4y^2 + z^2 - 2x - 3.
    {"1 sq 1 4 1 0 0 0 -4 1 0 0", VEXO_PRIMITIVE_QUADRIC, {1, 4, 1, 0, 0, 0, -2, 0, 0, -3}, {{1, 0.9, 0}},
     {{1, 1.1, 0}, {3.5, 0, 0}}},
    // (x-1)^2 + y^2 + 4(x-1) - 1 = x^2 + y^2 + 2x - 4 (the D term).
    {"1 sq 1 1 0 2 0 0 -1 1 0 0", VEXO_PRIMITIVE_QUADRIC, {1, 1, 0, 0, 0, 0, 2, 0, 0, -4}, {{-1, 2, 7}}, {{1.5, 0, 0}}},
    // Seven entries: centre at the origin.
    {"1 sq 1 1 1 0 0 0 -1", VEXO_PRIMITIVE_QUADRIC, {1, 1, 1, 0, 0, 0, 0, 0, 0, -1}, {{0.5, 0, 0}}, {{1.5, 0, 0}}},
    {"1 rpp 0 1 0 2 0 3", VEXO_PRIMITIVE_RPP, {0, 1, 0, 2, 0, 3}, {{0.5, 1, 1.5}}, {{1.5, 1, 1.5}}},
    {"1 sph 1 2 3 4", VEXO_PRIMITIVE_SPH, {1, 2, 3, 4}, {{1, 2, 6.5}}, {{1, 2, 7.5}}},
    {"1 rcc 0 0 0 0 0 5 1", VEXO_PRIMITIVE_RCC, {0, 0, 0, 0, 0, 5, 1}, {{0.5, 0, 2}}, {{0.5, 0, 6}, {1.5, 0, 2}}},
    // Radius 2 - z/4: 1.5 at z = 2.
    {"1 trc 0 0 0 0 0 4 2 1", VEXO_PRIMITIVE_TRC, {0, 0, 0, 0, 0, 4, 2, 1}, {{1.4, 0, 2}}, {{1.6, 0, 2}, {0, 0, 5}}},
    // Foci (+-1, 0, 0) and Rm = 2.5, the semi-major axis: distances summing
    // to 5, so (2, 0, 0) gives 3 + 1 = 4 (inside), (2.6, 0, 0) 3.6 + 1.6 = 5.2.
    {"1 ell -1 0 0 1 0 0 2.5", VEXO_PRIMITIVE_ELL, {-1, 0, 0, 1, 0, 0, 5}, {{2, 0, 0}}, {{2.6, 0, 0}}},
    // Centre form: major semi-axis vector (5, 0, 0), minor radius 3, so the
    // foci lie at +-sqrt(25 - 9) = +-4. On the y axis the distance to each
    // focus is sqrt(16 + y^2): 2 sqrt(16 + 2.9^2) = 9.88 < 10 inside,
    // 2 sqrt(16 + 3.1^2) = 10.12 outside; along x, 4.9 is inside and 5.1 not.
    {"1 ell 0 0 0 5 0 0 -3", VEXO_PRIMITIVE_ELL, {-4, 0, 0, 4, 0, 0, 10}, {{4.9, 0, 0}, {0, 2.9, 0}},
     {{5.1, 0, 0}, {0, 3.1, 0}}},
    // Semi-axes 2 along x and 1 along y, height 4.
    {"1 rec 0 0 0 0 0 4 2 0 0 0 1 0", VEXO_PRIMITIVE_REC, {0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 1, 0}, {{1.5, 0.5, 2}},
     {{1.5, 0.8, 2}}},
    // Ten entries: the second semi-axis (length 1) normal to h and a1.
    {"1 rec 0 0 0 0 0 4 2 0 0 1", VEXO_PRIMITIVE_REC, {0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 1, 0}, {{1.5, 0.5, 2}},
     {{1.5, 0.8, 2}}},
    {"1 box 0 0 0 1 0 0 0 2 0 0 0 3", VEXO_PRIMITIVE_BOX, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, {{0.5, 1, 1.5}},
     {{0.5, 2.5, 1.5}}},
    // Triangle (0,0) (2,0) (0,2), height 1.
    {"1 wed 0 0 0 2 0 0 0 2 0 0 0 1", VEXO_PRIMITIVE_WED, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1}, {{0.5, 0.5, 0.5}},
     {{1.5, 1.5, 0.5}, {0.5, 0.5, 1.5}}},
    // Nine entries: facet normals r1 and r1 turned by 60 and 120 degrees; a
    // regular hexagon of apothem 1 whose corners lie at 2/sqrt(3) on +-y.
    {"1 rhp 0 0 0 0 0 2 1 0 0", VEXO_PRIMITIVE_RHP, {0, 0, 0, 0, 0, 2, 1, 0, 0, 0.5, s60, 0, -0.5, s60, 0},
     {{0.9, 0, 1}, {0, 1.1, 1}}, {{1.05, 0, 1}, {0, 1.2, 1}, {0, 0, 2.5}}},
    {"1 hex 0 0 0 0 0 2 1 0 0 0.5 0.8660254037844386 0 -0.5 0.8660254037844386 0", VEXO_PRIMITIVE_RHP,
     {0, 0, 0, 0, 0, 2, 1, 0, 0, 0.5, s60, 0, -0.5, s60, 0}, {{0.9, 0, 1}}, {{1.05, 0, 1}}},
};

class McnpSurfaces : public mcnp_test::quiet_test {};

void check_case(const Case& c) {
  SCOPED_TRACE(c.card);
  auto conv = convert_surfaces(c.card);
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  const vexo_surface_entry_t* s = surface(conv.sys.get(), 1);
  ASSERT_NE(s, nullptr);
  const vexo_primitive_entry_t& prim = conv.sys->primitives.data[s->primitive_id];
  EXPECT_EQ(prim.type, c.type);
  expect_record(record_of(prim), c.record);
  expect_sides(conv.sys.get(), *s, c.negative, c.positive);
}

TEST_F(McnpSurfaces, EveryMnemonicGivesItsPrimitiveAndSides) {
  for (const Case& c : k_cases) check_case(c);
}

TEST_F(McnpSurfaces, PointDefinedSurfacesPassThroughTheirPoints) {
  // Radius r(t) through the (position, radius) pairs, hand-derived; the
  // positive side is away from the axis (or beyond the plane).
  const std::vector<Case> cases = {
      {"1 y 3 2", VEXO_PRIMITIVE_PLANE, {0, 1, 0, -3}, {{0, 2, 0}}, {{0, 4, 0}}},
      {"1 x 0 1 10 1", VEXO_PRIMITIVE_CYLINDER_X, {0, 0, 1}, {{5, 0.5, 0}, {-50, 0, 0.9}}, {{5, 1.5, 0}}},
      // r = 1 + x/10: apex at x = -10, t^2 = 0.01, only the nappe through
      // the points; (-30, 0.5, 0) would lie in the other one.
      {"1 x 0 1 10 2", VEXO_PRIMITIVE_CONE_X, {-10, 0, 0, 0.01, 1}, {{10, 1.9, 0}}, {{10, 2.1, 0}, {-30, 0.5, 0}}},
      // r = 2 - z/2: apex z = 4 above both points, lower nappe.
      {"1 z 0 2 4 0", VEXO_PRIMITIVE_CONE_Z, {0, 0, 4, 0.25, -1}, {{0.5, 0, 2}}, {{0.5, 0, 6}, {1.5, 0, 2}}},
      // r = (y - 2)/2 from an apex given as a point: the nappe of the other.
      {"1 y 2 0 4 1", VEXO_PRIMITIVE_CONE_Y, {0, 2, 0, 0.25, 1}, {{0.2, 3, 0}}, {{0.2, 1, 0}}},
      // r^2 through (0, 1), (1, 4), (2, 1): 1 + 6z - 3z^2, i.e.
      // x^2 + y^2 + 3z^2 - 6z - 1 = 0.
      {"1 z 0 1 1 2 2 1", VEXO_PRIMITIVE_QUADRIC, {1, 1, 3, 0, 0, 0, 0, 0, -6, -1}, {{1.5, 0, 1}}, {{0, 0, 2.5}}},
  };
  for (const Case& c : cases) check_case(c);
}

TEST_F(McnpSurfaces, ThreePointPlanesPutTheOriginOnTheNegativeSide) {
  const double h = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"1 p 0 0 1 1 0 1 0 1 1", VEXO_PRIMITIVE_PLANE, {0, 0, 1, -1}, {{0, 0, 0}}, {{0, 0, 2}}},
      // The same points in the other order: the same plane and sides.
      {"1 p 0 1 1 1 0 1 0 0 1", VEXO_PRIMITIVE_PLANE, {0, 0, 1, -1}, {{0, 0, 0}}, {{0, 0, 2}}},
      {"1 p 1 0 -4 0 1 -4 0 0 -4", VEXO_PRIMITIVE_PLANE, {0, 0, 1, 4}, {{0, 0, 0}}, {{0, 0, -5}}},
      // Through the origin: (0, +inf, 0) is positive when z plays no part.
      {"1 p 0 0 0 1 0 0 0 0 1", VEXO_PRIMITIVE_PLANE, {0, 1, 0, 0}, {{0, -1, 0}}, {{0, 1, 0}}},
      // Through the origin with a z part: (0, 0, +inf) is positive.
      {"1 p 0 0 0 1 0 1 0 1 0", VEXO_PRIMITIVE_PLANE, {h, 0, -h, 0}, {{0, 0, -1}}, {{0, 0, 1}}},
  };
  for (const Case& c : cases) check_case(c);
}

TEST_F(McnpSurfaces, ArbFacesAreWoundOutwards) {
  // Unit cube with its bottom face listed inwards (1234 runs counter-
  // clockwise seen from above, so its normal points into the cube).
  auto conv = convert_surfaces(
      "1 arb 0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1\n"
      "      1234 1265 2376 3487 4158 5678");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  const vexo_surface_entry_t* s = surface(conv.sys.get(), 1);
  ASSERT_NE(s, nullptr);
  const vexo_arb_data_t& a = conv.sys->primitives.data[s->primitive_id].data.arb;
  EXPECT_EQ(a.num_corners, 8);
  ASSERT_EQ(a.num_faces, 6);
  const int32_t want[6][4] = {{1, 4, 3, 2}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}, {5, 6, 7, 8}};
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.faces[f][k], want[f][k]) << "face " << f << " corner " << k;
  expect_sides(conv.sys.get(), *s, {{0.5, 0.5, 0.5}}, {{1.5, 0.5, 0.5}, {0.5, 0.5, -0.5}, {0.5, 0.5, 1.5}});

  // A tetrahedron: three-corner faces end in 0, unused face codes are 0.
  auto tet = convert_surfaces(
      "2 arb 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 1230 1240 1340 2340 0 0");
  ASSERT_TRUE(tet.ok) << vexo_get_error_detail();
  const vexo_surface_entry_t* t = surface(tet.sys.get(), 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tet.sys->primitives.data[t->primitive_id].data.arb.num_faces, 4);
  expect_sides(tet.sys.get(), *t, {{0.2, 0.2, 0.2}}, {{0.5, 0.5, 0.5}, {-0.1, 0.2, 0.2}});
}

TEST_F(McnpSurfaces, NineAndFifteenEntryHexagonalPrismsAreOneSurface) {
  auto conv = convert_surfaces(
      "1 rhp 0 0 0 0 0 2 1 0 0\n"
      "2 hex 0 0 0 0 0 2 1 0 0 0.5 0.8660254037844386 0 -0.5 0.8660254037844386 0");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  ASSERT_EQ(conv.sys->surfaces.count, 2u);
  EXPECT_EQ(conv.sys->surfaces.data[0].primitive_id, conv.sys->surfaces.data[1].primitive_id);
  size_t prisms = 0;
  for (size_t i = 0; i < conv.sys->primitives.count; ++i)
    prisms += conv.sys->primitives.data[i].type == VEXO_PRIMITIVE_RHP;
  EXPECT_EQ(prisms, 1u);
}

TEST_F(McnpSurfaces, TransformationsMoveTheSurface) {
  // TR1 moves by (1, 2, 3): px 0 becomes x = 1.
  auto moved = convert_surfaces("1 1 px 0", "tr1 1 2 3");
  ASSERT_TRUE(moved.ok) << vexo_get_error_detail();
  const vexo_surface_entry_t* s = surface(moved.sys.get(), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transform_id, 1);
  EXPECT_TRUE(s->transform_applied);
  expect_record(record_of(moved.sys->primitives.data[s->primitive_id]), {1, 0, 0, -1});
  expect_sides(moved.sys.get(), *s, {{0.5, 0, 0}}, {{1.5, 0, 0}});

  // *TR2 gives its rotation as angles in degrees (a turn of 30 degrees about
  // z) and TR3 the same rotation as cosines. Both map the plane x' = 0 to
  // the plane through d = (1, 2, 3) normal to the first row r0 = (cos 30,
  // sin 30, 0) (p' = d + x r0 + y r1 + z r2): 0.866x + 0.5y - 1.866 = 0.
  auto rotated = convert_surfaces("2 2 px 0\n3 3 px 0",
                                  "*tr2 1 2 3 30 60 90 120 30 90 90 90 0\n"
                                  "tr3 1 2 3 0.8660254037844386 0.5 0 -0.5 0.8660254037844386 0 0 0 1");
  ASSERT_TRUE(rotated.ok) << vexo_get_error_detail();
  const vexo_surface_entry_t* s2 = surface(rotated.sys.get(), 2);
  const vexo_surface_entry_t* s3 = surface(rotated.sys.get(), 3);
  ASSERT_TRUE(s2 && s3);
  EXPECT_EQ(s2->primitive_id, s3->primitive_id);
  const double c30 = std::sqrt(0.75);
  expect_record(record_of(rotated.sys->primitives.data[s2->primitive_id]), {c30, 0.5, 0, -(c30 + 1.0)});
  expect_sides(rotated.sys.get(), *s2, {{1 - c30, 2 - 0.5, 3}}, {{1 + c30, 2 + 0.5, 3}});

  // A TR turning the axis of a torus off the coordinate axes.
  auto tilted = convert_surfaces("4 1 tz 0 0 0 5 1 1", "*tr1 0 0 0 0 90 90 90 45 45 90 135 45");
  EXPECT_FALSE(tilted.ok);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED);
  EXPECT_NE(std::string(vexo_get_error_detail())
                .find("Surface 4 uses transform TR1, but primitive type 13 cannot be transformed exactly"),
            std::string::npos)
      << vexo_get_error_detail();

  auto unknown = convert_surfaces("5 7 px 0");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("Surface 5 references unknown transform TR7"), std::string::npos);
}

TEST_F(McnpSurfaces, BoundaryMarksAndPeriodicPartnersAreKept) {
  auto conv = convert_surfaces("*1 px 0\n+2 py 0\n3 -4 pz 0\n4 pz 5\n5 so 1");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  struct Want {
    int32_t number;
    vexo_boundary_type_t boundary;
    int32_t partner;
  } const wants[] = {{1, VEXO_BOUNDARY_REFLECTIVE, 0},
                     {2, VEXO_BOUNDARY_WHITE, 0},
                     {3, VEXO_BOUNDARY_PERIODIC, 4},
                     {4, VEXO_BOUNDARY_TRANSMISSIVE, 0},
                     {5, VEXO_BOUNDARY_TRANSMISSIVE, 0}};
  for (const Want& w : wants) {
    const vexo_surface_entry_t* s = surface(conv.sys.get(), w.number);
    ASSERT_NE(s, nullptr) << w.number;
    EXPECT_EQ(s->boundary_type, w.boundary) << w.number;
    EXPECT_EQ(s->periodic_surface_id, w.partner) << w.number;
    EXPECT_EQ(s->transform_id, 0);
    EXPECT_FALSE(s->transform_applied);
  }
}

TEST_F(McnpSurfaces, EntryShorthandIsExpanded) {
  const std::vector<Case> cases = {
      // 0 2r = 0 0 0: the unit cube.
      {"1 box 0 2r 1 0 2r 1 0 2r 1", VEXO_PRIMITIVE_BOX, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {{0.5, 0.5, 0.5}},
       {{1.5, 0.5, 0.5}}},
      // 1 1i 3 = 1 2 3; 2m = twice the entry before: radius 6.
      {"1 s 1 1i 3 2m", VEXO_PRIMITIVE_SPHERE, {1, 2, 3, 6}, {{1, 2, 8.5}}, {{1, 2, 9.5}}},
  };
  for (const Case& c : cases) check_case(c);
}

struct Refusal {
  const char* card;
  int code;
  const char* message;  // a part of the recorded message
};

TEST_F(McnpSurfaces, MalformedAndDegenerateCardsAreRefusedByNumber) {
  const Refusal refusals[] = {
      {"6 rpp 0 1 0 1", VEXO_ERR_PARSE_ERROR, "Surface 6 (RPP): expected 6 coefficients, got 4"},
      {"8 qq 1 2 3", VEXO_ERR_UNSUPPORTED, "Unsupported surface type 'qq' for surface 8"},
      {"9 so", VEXO_ERR_PARSE_ERROR, "Surface 9 (SO): no coefficients"},
      {"10 so 2 abc", VEXO_ERR_PARSE_ERROR, "Surface 10 (SO): coefficient 'abc' is not a number"},
      {"11 so 1r", VEXO_ERR_PARSE_ERROR, "Surface 11 (SO): mcnp_expand_shorthand: '1r' repeats nothing"},
      {"12 so 0", VEXO_ERR_INVALID_ARG, "Surface 12 (SO): degenerate surface: radius 0 is not positive"},
      {"13 cz -1", VEXO_ERR_INVALID_ARG, "Surface 13 (CZ): degenerate surface: radius -1 is not positive"},
      {"14 p 1 2 3", VEXO_ERR_PARSE_ERROR, "Surface 14 (P): expected 4 or 9 coefficients, got 3"},
      {"15 p 0 0 0 1", VEXO_ERR_INVALID_ARG, "Surface 15 (P): degenerate surface: normal is zero"},
      {"16 p 0 0 0 1 1 1 2 2 2", VEXO_ERR_INVALID_ARG, "Surface 16 (P): three points are collinear"},
      {"17 kz 0 -0.5", VEXO_ERR_INVALID_ARG, "Negative t\xC2\xB2 in KZ surface 17"},
      {"18 k/x 0 0 0 -1", VEXO_ERR_INVALID_ARG, "Negative t\xC2\xB2 in K/X surface 18"},
      {"19 kz 0 1 2", VEXO_ERR_INVALID_ARG, "Surface 19 (KZ): degenerate surface: sheet_selection 2"},
      {"20 x 1 1 1 2", VEXO_ERR_INVALID_ARG,
       "Surface 20 (X): degenerate definition: both points lie at axial position 1"},
      {"21 y 0 1 1 2 0 3", VEXO_ERR_INVALID_ARG, "Surface 21 (Y): degenerate definition: two of the points share"},
      {"22 z 5", VEXO_ERR_PARSE_ERROR, "Surface 22 (Z): expected 1 to 3 (position, radius) pairs"},
      {"23 rhp 0 0 0 0 0 1 1 0 0 0 1", VEXO_ERR_PARSE_ERROR, "Surface 23 (RHP): expected 9 or 15 coefficients, got 11"},
      {"24 rec 0 0 0 0 0 4 2 0 0 1 0", VEXO_ERR_PARSE_ERROR, "Surface 24 (REC): expected 10 or 12 coefficients"},
      {"25 rcc 0 0 0 0 0 0 1", VEXO_ERR_INVALID_ARG, "Surface 25 (RCC): degenerate surface: height vector is zero"},
      {"26 box 0 0 0 1 0 0 1 1 0 0 0 1", VEXO_ERR_INVALID_ARG,
       "Surface 26 (BOX): degenerate surface: v1 and v2 are not orthogonal"},
      {"27 ell 0 0 0 0 0 1 -2", VEXO_ERR_INVALID_ARG,
       "Surface 27 (ELL): minor radius 2 exceeds the major radius 1 (the length of V2)"},
      {"28 ell 0 0 0 0 0 4 1.5", VEXO_ERR_INVALID_ARG, "Surface 28 (ELL): degenerate surface: major_axis_len 3"},
      {"29 arb 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 1230 1240 1340", VEXO_ERR_INVALID_ARG,
       "Surface 29 (ARB): degenerate surface: num_faces 3"},
      {"30 arb 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 12345 1240 1340 2340", VEXO_ERR_PARSE_ERROR,
       "Surface 30 (ARB): face code 12345"},
      {"31 rhp 0 0 0 0 0 1 1 0 0 1 0 0 0 1 0", VEXO_ERR_INVALID_ARG,
       "Surface 31 (RHP): degenerate surface: r1 and r2 are parallel"},
      {"32 tz 0 0 0 5 0 1", VEXO_ERR_INVALID_ARG, "Surface 32 (TZ): degenerate surface: axial_semiwidth_B 0"},
      {"33 sq 0 0 0 0 0 0 1", VEXO_ERR_INVALID_ARG,
       "Surface 33 (SQ): degenerate surface: coefficients A to J are all zero"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.card);
    auto conv = convert_surfaces(r.card);
    EXPECT_FALSE(conv.ok);
    EXPECT_EQ(vexo_get_last_error(), r.code);
    const std::string msg = vexo_get_error_detail();
    EXPECT_NE(msg.find(r.message), std::string::npos) << msg;
    // The pipeline names the card and its line (the surface block starts on
    // line 4 of the fixture deck).
    EXPECT_EQ(msg.find("Failed to convert surface "), 0u) << msg;
    EXPECT_NE(msg.find("(line 4)"), std::string::npos) << msg;
    EXPECT_EQ(conv.sys->stats.failed_surfaces, 1u);
    EXPECT_EQ(conv.sys->surfaces.count, 0u);
  }
}

TEST_F(McnpSurfaces, ExtraCoefficientsAreIgnoredWithAWarning) {
  vexo_test::log_capture log(VEXO_LOG_LEVEL_WARN);
  auto conv = convert_surfaces("7 pz 1 2");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  EXPECT_EQ(log.count("Surface 7 (PZ): expected at most 1 coefficients, got 2"), 1u);
  expect_record(record_of(conv.sys->primitives.data[conv.sys->surfaces.data[0].primitive_id]), {0, 0, 1, -1});
}

TEST_F(McnpSurfaces, DuplicatesShareOnePrimitiveAndRepeatedNumbersKeepTheFirstCard) {
  vexo_test::log_capture log(VEXO_LOG_LEVEL_WARN);
  // 2 is 1 written the other way round; 9 appears twice.
  auto conv = convert_surfaces("1 pz 3\n2 p 0 0 -2 -6\n9 px 1\n9 px 2");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  EXPECT_EQ(log.count("Duplicate surface id=9, skipping"), 1u);
  ASSERT_EQ(conv.sys->surfaces.count, 3u);
  EXPECT_EQ(conv.sys->primitives.count, 2u);
  const vexo_surface_entry_t* s1 = surface(conv.sys.get(), 1);
  const vexo_surface_entry_t* s2 = surface(conv.sys.get(), 2);
  EXPECT_EQ(s1->primitive_id, s2->primitive_id);
  // -2z + 6 = 0 is z = 3 with the sides swapped.
  expect_sides(conv.sys.get(), *s1, {{0, 0, 2}}, {{0, 0, 4}});
  expect_sides(conv.sys.get(), *s2, {{0, 0, 4}}, {{0, 0, 2}});
  expect_sides(conv.sys.get(), *surface(conv.sys.get(), 9), {{0.5, 0, 0}}, {{1.5, 0, 0}});
  EXPECT_EQ(conv.sys->stats.surfaces_converted, 3u);
}

TEST_F(McnpSurfaces, LookupIsAMapOverSurfaceNumbers) {
  // Numbers up to 99,999,999 are legal; the lookup must not grow with them.
  auto conv = convert_surfaces("99999999 so 1\n5 px 0");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  vexo_system_t* sys = conv.sys.get();
  EXPECT_EQ(sys->surface_lookup.count, 2u);
  EXPECT_LE(sys->surface_lookup.capacity, 64u);
  EXPECT_LT(vexo_system_memory_usage(sys), (size_t)1 << 20);

  const vexo_surface_entry_t* big = surface(sys, 99999999);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(vexo_surface_node(sys, 99999999, true), big->neg_node);
  EXPECT_EQ(vexo_surface_node(sys, 99999999, false), big->pos_node);
  EXPECT_EQ(vexo_find_surface_primitive(sys, -99999999), big->primitive_id);
  EXPECT_EQ(vexo_surface_node(sys, 6, false), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_surface_node(sys, -5, false), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_surface_node(nullptr, 5, false), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_find_surface_primitive(sys, 6), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_surface_sense(5), 1);
  EXPECT_EQ(vexo_surface_sense(-5), 0);
  EXPECT_EQ(vexo_surface_sense(0), 0);

  // The two leaves of a surface carry its number and opposite senses.
  const vexo_node_t* neg = vexo_get_node(sys, big->neg_node);
  const vexo_node_t* pos = vexo_get_node(sys, big->pos_node);
  EXPECT_EQ(neg->data.primitive.mc_surface_id, 99999999);
  EXPECT_EQ(pos->data.primitive.mc_surface_id, 99999999);
  EXPECT_EQ(neg->data.primitive.sense, -1);
  EXPECT_EQ(pos->data.primitive.sense, 1);

  // A surface added after the lookup was built is found all the same.
  auto more = mcnp_test::read_deck(mcnp_test::deck("7 pz 2"));
  ASSERT_TRUE(more);
  ASSERT_EQ(vexo_convert_surface(sys, more->surfaces[0]), 0) << vexo_get_error_detail();
  const vexo_surface_entry_t* late = surface(sys, 7);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(vexo_surface_node(sys, 7, true), late->neg_node);
  EXPECT_EQ(vexo_find_surface_primitive(sys, 7), late->primitive_id);
}

TEST_F(McnpSurfaces, NullArgumentsAreRefused) {
  auto sys = vexo_test::make_system();
  EXPECT_EQ(vexo_convert_surface(nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_convert_surface(sys.get(), nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(sys->stats.failed_surfaces, 0u);
  EXPECT_EQ(vexo_build_surface_lookup(nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

TEST_F(McnpSurfaces, MacrobodiesAndOneSheetConesCarryTheirExpandedForm) {
  vexo_test::log_capture log(VEXO_LOG_LEVEL_WARN);
  auto conv = convert_surfaces(
      "1 rpp 0 1 0 2 0 3\n2 kz 4 0.25 -1\n3 kz 4 0.25\n4 ell -1 0 0 1 0 0 5\n5 rcc 0 0 0 1 1 0 1");
  ASSERT_TRUE(conv.ok) << vexo_get_error_detail();
  vexo_system_t* sys = conv.sys.get();
  struct Want {
    int32_t number;
    bool expanded;
    std::vector<Point> inside, outside;  // of the negative form (worked out by hand)
  } const wants[] = {
      {1, true, {{0.5, 1, 1.5}}, {{1.5, 1, 1.5}, {0.5, -1, 1.5}}},
      // The lower nappe below the apex z = 4 only.
      {2, true, {{0, 0.5, 0}}, {{0, 0.5, 8}, {3, 0, 0}}},
      {3, false, {}, {}},
      {4, false, {}, {}},
      // An oblique RCC: axis along (1, 1, 0) from the origin, radius 1.
      {5, true, {{0.5, 0.5, 0}, {0.5, 0.5, 0.9}}, {{0.5, 0.5, 1.1}, {-0.1, -0.1, 0}, {1.1, 1.1, 0}}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.number);
    const vexo_surface_entry_t* s = surface(sys, w.number);
    ASSERT_NE(s, nullptr);
    if (!w.expanded) {
      EXPECT_EQ(s->expanded_neg_node, VEXO_INVALID_ID);
      EXPECT_EQ(s->expanded_pos_node, VEXO_INVALID_ID);
      continue;
    }
    ASSERT_NE(s->expanded_neg_node, VEXO_INVALID_ID);
    ASSERT_NE(s->expanded_pos_node, VEXO_INVALID_ID);
    for (const Point& p : w.inside) {
      EXPECT_TRUE(vexo_contains_point(sys, s->expanded_neg_node, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
      EXPECT_FALSE(vexo_contains_point(sys, s->expanded_pos_node, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
      EXPECT_TRUE(vexo_contains_point(sys, s->neg_node, p.x, p.y, p.z));
    }
    for (const Point& p : w.outside) {
      EXPECT_FALSE(vexo_contains_point(sys, s->expanded_neg_node, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
      EXPECT_TRUE(vexo_contains_point(sys, s->expanded_pos_node, p.x, p.y, p.z)) << p.x << ' ' << p.y << ' ' << p.z;
      EXPECT_FALSE(vexo_contains_point(sys, s->neg_node, p.x, p.y, p.z));
    }
  }
  // The ELL has no form in ordinary surfaces; the two-sheet cone needs none.
  EXPECT_EQ(log.count("Macrobody expansion failed for surface 4"), 1u);
  EXPECT_EQ(log.count("expansion failed"), 1u);
}

}  // namespace
