// The construction and inspection facade: surface constructors, regions,
// nodes, cells and their queries, text, validation and point queries.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vexo.h"
#include "vexo_test_support.hpp"

using vexo_test::log_capture;
using vexo_test::make_system;
using vexo_test::system_ptr;

namespace {

// A quiet NaN, fed to constructors and setters that must refuse non-finite input.
const double k_nan = std::numeric_limits<double>::quiet_NaN();

// Gives false for a null text instead of dereferencing it. rfind from position 0 can match only at
// the start.
bool starts_with(const char* text, const std::string& prefix) { return text && std::string(text).rfind(prefix, 0) == 0; }

// Arguments are the union, intersection and complement strings in that order, giving forms such as
// "(-1 2) : -3". The text is freed with std::free, and a null result becomes "<null>" so failures
// compare as strings.
std::string expr(const vexo_system_t* sys, size_t cell) {
  char* text = vexo_cell_expr(sys, cell, " : ", " ", "#");
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// ---------------------------------------------------------------------------
// Surfaces

TEST(PublicApiSurfaces, NumberingFollowsTheCounter) {
  auto sys = make_system();
  // A fresh system numbers from 1; an explicit number moves the counter
  // past it.
  int a = vexo_plane_surface(sys.get(), 0, 1, 0, 0, -5);
  // Constructors return the surface's index, not its number, so numbers are read back through
  // vexo_surface_id_at.
  ASSERT_GE(a, 0);
  EXPECT_EQ(vexo_surface_id_at(sys.get(), a), 1);
  // Number 10 is above the counter, so the counter moves to 11, one past the largest number used.
  int b = vexo_plane_surface(sys.get(), 10, 0, 1, 0, -5);
  EXPECT_EQ(vexo_surface_id_at(sys.get(), b), 10);
  EXPECT_EQ(sys->next_auto_surface_id, 11);
  // A negative number is handled like 0 and takes the automatic number 11.
  int c = vexo_plane_surface(sys.get(), -3, 0, 0, 1, -5);
  EXPECT_EQ(vexo_surface_id_at(sys.get(), c), 11);

  // A duplicate takes the next automatic number, with a warning.
  {
    log_capture log(VEXO_LOG_LEVEL_WARN);
    // Asks for 10, which b already holds, and receives 12, the counter's value after c took 11.
    int d = vexo_sphere_surface(sys.get(), 10, 0, 0, 0, 1);
    EXPECT_EQ(vexo_surface_id_at(sys.get(), d), 12);
    EXPECT_EQ(log.count("Surface ID 10 already exists, auto-assigning new ID 12"), 1u);
  }
  // Automatic numbers skip numbers in use even when the counter lags
  // behind them (as after a reader that numbers surfaces itself).
  sys->next_auto_surface_id = 10;
  // With the counter reset to 10, numbers 10, 11 and 12 are all taken, so the first free number is
  // 13.
  int e = vexo_sphere_surface(sys.get(), 0, 0, 0, 0, 2);
  EXPECT_EQ(vexo_surface_id_at(sys.get(), e), 13);
  // Maps a number back to its index; a number never assigned gives -1.
  EXPECT_EQ(vexo_surface_find(sys.get(), 13), e);
  EXPECT_EQ(vexo_surface_find(sys.get(), 10), b);
  EXPECT_EQ(vexo_surface_find(sys.get(), 99), -1);
}

TEST(PublicApiSurfaces, ReservedNumbersAndExhaustedCounter) {
  auto sys = make_system();
  // Both extremes are refused outright as surface numbers, and the error detail names the
  // function.
  for (int32_t reserved : {INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(vexo_sphere_surface(sys.get(), reserved, 0, 0, 0, 1), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_sphere_surface: surface number"));
  }
  // The largest usable number leaves the counter at INT32_MAX: no automatic
  // number is left, and nothing overflows.
  ASSERT_GE(vexo_sphere_surface(sys.get(), INT32_MAX - 1, 0, 0, 0, 1), 0);
  // After INT32_MAX - 1 the counter rests on the reserved INT32_MAX, so the next automatic request
  // fails with VEXO_ERR_OVERFLOW instead of wrapping.
  EXPECT_EQ(sys->next_auto_surface_id, INT32_MAX);
  EXPECT_EQ(vexo_sphere_surface(sys.get(), 0, 0, 0, 0, 2), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
  // Only the INT32_MAX - 1 sphere was stored; the refused calls left nothing behind.
  EXPECT_EQ(vexo_surface_count(sys.get()), 1u);
  // A null system is a null-argument error, not an invalid-argument one.
  EXPECT_EQ(vexo_sphere_surface(nullptr, 1, 0, 0, 0, 1), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

TEST(PublicApiSurfaces, DegenerateSurfacesAreRefused) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  // Each row calls one constructor with a degenerate shape. Among them: a box_general whose v1 and
  // v2 are both (1,0,0), an ellipsoid with foci 4 apart and an axis length of 3, and a torus with
  // minor radius 0.
  struct Case {
    const char* fn;
    std::function<int()> make;
  } const cases[] = {
      {"vexo_sphere_surface", [s] { return vexo_sphere_surface(s, 7, 0, 0, 0, -1); }},
      {"vexo_sphere_surface", [s] { return vexo_sphere_surface(s, 7, k_nan, 0, 0, 1); }},
      {"vexo_plane_surface", [s] { return vexo_plane_surface(s, 7, 0, 0, 0, 1); }},
      {"vexo_plane_surface", [s] { return vexo_plane_surface(s, 7, 1, 0, 0, INFINITY); }},
      {"vexo_cylinder_z_surface", [s] { return vexo_cylinder_z_surface(s, 7, 0, 0, 0); }},
      {"vexo_box_surface", [s] { return vexo_box_surface(s, 7, 0, 0, 0, 1, 0, 1); }},
      {"vexo_box_surface", [s] { return vexo_box_surface(s, 7, 0, k_nan, 0, 1, 0, 1); }},
      {"vexo_cone_z_surface", [s] { return vexo_cone_z_surface(s, 7, 0, 0, 0, 0); }},
      {"vexo_torus_z_surface", [s] { return vexo_torus_z_surface(s, 7, 0, 0, 0, 2, 0); }},
      {"vexo_quadric_surface", [s] { return vexo_quadric_surface(s, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
      {"vexo_rcc_surface", [s] { return vexo_rcc_surface(s, 7, 0, 0, 0, 0, 0, 0, 1); }},
      {"vexo_box_general_surface", [s] { return vexo_box_general_surface(s, 7, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1); }},
      {"vexo_ell_surface", [s] { return vexo_ell_surface(s, 7, -2, 0, 0, 2, 0, 0, 3); }},
      {"vexo_trc_surface", [s] { return vexo_trc_surface(s, 7, 0, 0, 0, 0, 0, 1, -1, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // Counts are taken before each call to show that a refusal leaves no partial node or primitive
    // behind.
    size_t nodes = s->nodes.count, prims = s->primitives.count;
    EXPECT_EQ(c.make(), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    // The message names the function and the surface.
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), std::string(c.fn) + ": surface 7: ")) << vexo_get_error_detail();
    EXPECT_EQ(s->nodes.count, nodes);
    EXPECT_EQ(s->primitives.count, prims);
  }
  // No surface was made and the counter still reads 1, so a refused constructor uses up no number.
  EXPECT_EQ(vexo_surface_count(s), 0u);
  EXPECT_EQ(s->next_auto_surface_id, 1);
  // An automatic number is named too.
  EXPECT_EQ(vexo_sphere_surface(s, 0, 0, 0, 0, 0), -1);
  // Number 0 with radius 0: the detail names 1, the automatic number that would have been given.
  EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_sphere_surface: surface 1: "));
}

// Every constructor: the negative leaf holds a point inside the body (or on
// the negative side) and the positive leaf a point outside. The points are
// chosen by hand from each record.
TEST(PublicApiSurfaces, EveryKindSeparatesInsideFromOutside) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  // Corners of the unit tetrahedron: the origin and the three unit axis points.
  const double arb_corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Tetrahedron faces, first three corners ordered for outward normals.
  const int32_t arb_faces[] = {1, 3, 2, 0, 1, 2, 4, 0, 1, 4, 3, 0, 2, 3, 4, 0};
  // in must fall on the negative side and out on the positive side. For the radius-2 sphere about
  // (1,1,1), z = 2.5 is 1.5 from the centre and z = 3.5 is 2.5. For cone_z with tan_angle_sq 0.25
  // the radius at z = 1 is 0.5, so y = 0.4 is inside and y = 0.6 is outside.
  struct Case {
    const char* name;
    vexo_primitive_type_t type;
    std::function<int()> make;
    double in[3], out[3];
  } const cases[] = {
      {"plane", VEXO_PRIMITIVE_PLANE, [s] { return vexo_plane_surface(s, 0, 0, 0, 1, -5); }, {0, 0, 4}, {0, 0, 6}},
      {"sphere", VEXO_PRIMITIVE_SPHERE, [s] { return vexo_sphere_surface(s, 0, 1, 1, 1, 2); }, {1, 1, 2.5}, {1, 1, 3.5}},
      {"cyl_x", VEXO_PRIMITIVE_CYLINDER_X, [s] { return vexo_cylinder_x_surface(s, 0, 1, 0, 1); }, {50, 1, 0.5}, {0, 0, 1.5}},
      {"cyl_y", VEXO_PRIMITIVE_CYLINDER_Y, [s] { return vexo_cylinder_y_surface(s, 0, 0, 0, 1); }, {0.5, 9, 0}, {1.5, 0, 0}},
      {"cyl_z", VEXO_PRIMITIVE_CYLINDER_Z, [s] { return vexo_cylinder_z_surface(s, 0, 2, 0, 1); }, {2, 0.5, 7}, {0, 0, 0}},
      {"rpp", VEXO_PRIMITIVE_RPP, [s] { return vexo_box_surface(s, 0, 1, -1, -1, 1, -1, 1); }, {0.5, 0, 0}, {1.5, 0, 0}},
      {"cone_x", VEXO_PRIMITIVE_CONE_X, [s] { return vexo_cone_x_surface(s, 0, 0, 0, 0, 1); }, {2, 1, 0}, {1, 2, 0}},
      {"cone_y", VEXO_PRIMITIVE_CONE_Y, [s] { return vexo_cone_y_surface(s, 0, 0, 0, 0, 1); }, {1, -2, 0}, {2, 1, 0}},
      {"cone_z", VEXO_PRIMITIVE_CONE_Z, [s] { return vexo_cone_z_surface(s, 0, 0, 0, 0, 0.25); }, {0, 0.4, 1}, {0, 0.6, 1}},
      {"torus_x", VEXO_PRIMITIVE_TORUS_X, [s] { return vexo_torus_x_surface(s, 0, 0, 0, 0, 3, 1); }, {0, 3.5, 0}, {0, 0, 0}},
      {"torus_y", VEXO_PRIMITIVE_TORUS_Y, [s] { return vexo_torus_y_surface(s, 0, 0, 0, 0, 3, 1); }, {0, 0.5, 3}, {0, 1.5, 3}},
      {"torus_z", VEXO_PRIMITIVE_TORUS_Z, [s] { return vexo_torus_z_surface(s, 0, 0, 0, 0, 3, 1); }, {-3.5, 0, 0}, {5, 0, 0}},
      // x^2 + y^2 - z - 1 <= 0: a paraboloid around +z.
      {"quadric", VEXO_PRIMITIVE_QUADRIC, [s] { return vexo_quadric_surface(s, 0, 1, 1, 0, 0, 0, 0, 0, 0, -1, -1); },
       {0.5, 0, 0}, {2, 0, 0}},
      {"rcc", VEXO_PRIMITIVE_RCC, [s] { return vexo_rcc_surface(s, 0, 0, 0, 0, 0, 0, 4, 1); }, {0, 0.5, 3.5}, {0, 0, 4.5}},
      {"box", VEXO_PRIMITIVE_BOX,
       [s] { return vexo_box_general_surface(s, 0, 0, 0, 0, 1, 1, 0, -1, 1, 0, 0, 0, 1); }, {0, 1, 0.5}, {1, 0, 0.5}},
      {"sph", VEXO_PRIMITIVE_SPH, [s] { return vexo_sph_surface(s, 0, 0, 0, 0, 3); }, {0, 2.9, 0}, {0, 3.1, 0}},
      {"trc", VEXO_PRIMITIVE_TRC, [s] { return vexo_trc_surface(s, 0, 0, 0, 0, 0, 0, 2, 1, 0.5); }, {0.5, 0, 1.9},
       {0.6, 0, 1.9}},
      {"ell", VEXO_PRIMITIVE_ELL, [s] { return vexo_ell_surface(s, 0, -1, 0, 0, 1, 0, 0, 4); }, {1.9, 0, 0}, {2.1, 0, 0}},
      {"rec", VEXO_PRIMITIVE_REC, [s] { return vexo_rec_surface(s, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1, 0); },
       {1.9, 0, 0.5}, {0, 1.1, 0.5}},
      {"wed", VEXO_PRIMITIVE_WED, [s] { return vexo_wed_surface(s, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1); },
       {0.5, 0.5, 0.5}, {1.5, 1.5, 0.5}},
      {"rhp", VEXO_PRIMITIVE_RHP,
       [s] {
         // Hexagon of flat-to-flat 2 around z: side normals at 0, 60, 120 degrees.
         return vexo_rhp_surface(s, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0.5, std::sqrt(0.75), 0, -0.5, std::sqrt(0.75), 0);
       },
       {0.9, 0, 0.5}, {1.1, 0, 0.5}},
      {"arb", VEXO_PRIMITIVE_ARB, [&] { return vexo_arb_surface(s, 0, arb_corners, 4, arb_faces, 4); },
       {0.2, 0.2, 0.2}, {0.5, 0.5, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructors run here in table order, so the automatic numbers 1, 2, 3 and so on follow the
    // rows.
    int index = c.make();
    ASSERT_GE(index, 0) << vexo_get_error_detail();
    vexo_primitive_type_t type;
    vexo_node_id_t pos, neg;
    // Only the kind and the two leaves are read; the number and boundary outputs may be null.
    ASSERT_EQ(vexo_surface_get(s, index, nullptr, &type, &pos, &neg, nullptr), 0);
    EXPECT_EQ(type, c.type);
    // vexo_halfspace must return the very leaf ids the surface record holds.
    EXPECT_EQ(vexo_halfspace(s, index, -1), neg);
    EXPECT_EQ(vexo_halfspace(s, index, +1), pos);
    // Each leaf is tested with both points, so a swapped or inverted sense fails at least one of
    // the four checks.
    EXPECT_TRUE(vexo_point_inside(s, neg, c.in[0], c.in[1], c.in[2]));
    EXPECT_FALSE(vexo_point_inside(s, neg, c.out[0], c.out[1], c.out[2]));
    EXPECT_TRUE(vexo_point_inside(s, pos, c.out[0], c.out[1], c.out[2]));
    EXPECT_FALSE(vexo_point_inside(s, pos, c.in[0], c.in[1], c.in[2]));
  }
  EXPECT_EQ(vexo_surface_count(s), sizeof cases / sizeof cases[0]);
  // Every surface number is distinct and the automatic ones count from 1.
  std::vector<int32_t> ids(vexo_surface_count(s));
  // Numbers come back in index order, and the return is the count written.
  EXPECT_EQ(vexo_get_surface_ids(s, ids.data()), (int)ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], (int32_t)i + 1);
}

TEST(PublicApiSurfaces, EqualDataSharesOnePrimitiveAndOppositePlanesInvert) {
  auto sys = make_system();
  int a = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 2);
  int b = vexo_sphere_surface(sys.get(), 2, 0, 0, 0, 2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  // Equal centre and radius share one stored primitive, while each surface keeps its own leaves
  // tagged with its own number.
  EXPECT_EQ(sys->primitives.count, 1u);
  EXPECT_EQ(sys->surfaces.data[a].primitive_id, sys->surfaces.data[b].primitive_id);
  EXPECT_NE(sys->surfaces.data[a].neg_node, sys->surfaces.data[b].neg_node);
  EXPECT_EQ(vexo_node_surface_id(sys.get(), sys->surfaces.data[b].neg_node), 2);

  // x = 1 written with opposite normals: one primitive; the second
  // surface's sides are still the ones its user wrote.
  int p = vexo_plane_surface(sys.get(), 3, 1, 0, 0, -1);
  int q = vexo_plane_surface(sys.get(), 4, -1, 0, 0, 1);
  EXPECT_EQ(sys->surfaces.data[p].primitive_id, sys->surfaces.data[q].primitive_id);
  // q's record is stored as the flipped normal of p's plane, so q's positive leaf carries the
  // inverted flag. That keeps q's sides as written: at x = 0, -x + 1 = 1 > 0, positive; at x = 2
  // it is -1.
  EXPECT_EQ(sys->nodes.data[sys->surfaces.data[q].pos_node].data.primitive.inverted, 1);
  EXPECT_TRUE(vexo_point_inside(sys.get(), vexo_halfspace(sys.get(), p, +1), 2, 0, 0));
  EXPECT_TRUE(vexo_point_inside(sys.get(), vexo_halfspace(sys.get(), q, +1), 0, 0, 0));
  EXPECT_FALSE(vexo_point_inside(sys.get(), vexo_halfspace(sys.get(), q, +1), 2, 0, 0));
  // An index with no surface gives VEXO_INVALID_ID and sets VEXO_ERR_INVALID_ID.
  EXPECT_EQ(vexo_halfspace(sys.get(), 99, 1), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
}

TEST(PublicApiSurfaces, ConstructorsInvalidateQueryCaches) {
  auto sys = make_system();
  ASSERT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_CELL_SURFACES), 0);
  uint64_t generation = vexo_system_geometry_generation(sys.get());
  // Adding a surface after the cell-surface cache is built must mark the cache stale and raise the
  // geometry generation, so a caller comparing generations sees the change.
  ASSERT_GE(vexo_sphere_surface(sys.get(), 4, 0, 0, 0, 1), 0);
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_CELL_SURFACES));
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), generation);
}

// ---------------------------------------------------------------------------
// Regions and nodes

TEST(PublicApiRegions, NaryFormsFoldLeftToRight) {
  auto sys = make_system();
  vexo_node_id_t n[3];
  // Three unit spheres at x = 0, 1 and 2, each taken on its negative side.
  for (int i = 0; i < 3; ++i) n[i] = vexo_halfspace(sys.get(), vexo_sphere_surface(sys.get(), 0, i, 0, 0, 1), -1);
  for (auto fold : {vexo_union_n, vexo_intersection_n}) {
    vexo_node_id_t r = fold(sys.get(), n, 3);
    ASSERT_NE(r, VEXO_INVALID_ID);
    // op(op(n0, n1), n2)
    EXPECT_EQ(vexo_node_right(sys.get(), r), n[2]);
    vexo_node_id_t inner = vexo_node_left(sys.get(), r);
    EXPECT_EQ(vexo_node_left(sys.get(), inner), n[0]);
    EXPECT_EQ(vexo_node_right(sys.get(), inner), n[1]);
    EXPECT_EQ(vexo_node_operation(sys.get(), r), vexo_node_operation(sys.get(), inner));
  }
  // The fold builds ordinary binary union nodes and has no operation code of its own.
  EXPECT_EQ(vexo_node_operation(sys.get(), vexo_union_n(sys.get(), n, 3)), VEXO_OP_UNION);
  // One operand is returned as it is; nothing is built.
  size_t nodes = sys->nodes.count;
  // A single operand comes back unchanged.
  EXPECT_EQ(vexo_union_n(sys.get(), n, 1), n[0]);
  EXPECT_EQ(sys->nodes.count, nodes);
  // Zero operands or a null array give VEXO_INVALID_ID.
  EXPECT_EQ(vexo_union_n(sys.get(), n, 0), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_union_n(sys.get(), nullptr, 2), VEXO_INVALID_ID);
  // The fold stops at the first failure.
  const vexo_node_id_t bad[] = {n[0], n[1], VEXO_INVALID_ID, n[2]};
  // Only op(n0, n1) is built before the invalid third operand stops the fold, so the node count
  // rises by exactly one and n[2] is never reached.
  EXPECT_EQ(vexo_intersection_n(sys.get(), bad, 4), VEXO_INVALID_ID);
  EXPECT_EQ(sys->nodes.count, nodes + 1);
}

TEST(PublicApiNodes, AccessorsByKindAndBadInput) {
  auto sys = make_system();
  // One z cylinder numbered 8 supplies both leaves; a difference and its complement are built
  // above them.
  int s = vexo_cylinder_z_surface(sys.get(), 8, 1, 2, 3);
  vexo_node_id_t leaf = vexo_halfspace(sys.get(), s, -1);
  vexo_node_id_t other = vexo_halfspace(sys.get(), s, +1);
  vexo_node_id_t diff = vexo_difference(sys.get(), leaf, other);
  vexo_node_id_t comp = vexo_complement(sys.get(), diff);

  EXPECT_EQ(vexo_node_operation(sys.get(), leaf), VEXO_OP_PRIMITIVE);
  EXPECT_EQ(vexo_node_primitive_type(sys.get(), leaf), VEXO_PRIMITIVE_CYLINDER_Z);
  EXPECT_EQ(vexo_node_primitive_id(sys.get(), leaf), sys->surfaces.data[s].primitive_id);
  EXPECT_EQ(vexo_node_sense(sys.get(), leaf), -1);
  EXPECT_EQ(vexo_node_sense(sys.get(), other), 1);
  EXPECT_EQ(vexo_node_surface_id(sys.get(), leaf), 8);
  vexo_primitive_data_t data;
  // Copies out the stored record and returns 0 for a leaf; an operation node returns -1.
  ASSERT_EQ(vexo_node_primitive_data(sys.get(), leaf, &data), 0);
  EXPECT_EQ(data.cyl_z.center_x, 1);
  EXPECT_EQ(data.cyl_z.center_y, 2);
  EXPECT_EQ(data.cyl_z.radius, 3);
  EXPECT_EQ(vexo_node_left(sys.get(), leaf), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_node_right(sys.get(), leaf), VEXO_INVALID_ID);

  EXPECT_EQ(vexo_node_operation(sys.get(), diff), VEXO_OP_DIFFERENCE);
  EXPECT_EQ(vexo_node_left(sys.get(), diff), leaf);
  EXPECT_EQ(vexo_node_right(sys.get(), diff), other);
  // Operation nodes answer invalid for primitive kind and id, and 0 for sense and surface number.
  EXPECT_EQ(vexo_node_primitive_type(sys.get(), diff), VEXO_PRIMITIVE_INVALID);
  EXPECT_EQ(vexo_node_primitive_id(sys.get(), diff), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_node_sense(sys.get(), diff), 0);
  EXPECT_EQ(vexo_node_surface_id(sys.get(), diff), 0);
  EXPECT_EQ(vexo_node_primitive_data(sys.get(), diff, &data), -1);

  EXPECT_EQ(vexo_node_operation(sys.get(), comp), VEXO_OP_COMPLEMENT);
  EXPECT_EQ(vexo_node_left(sys.get(), comp), diff);
  // A complement keeps its one operand on the left, and its right is invalid.
  EXPECT_EQ(vexo_node_right(sys.get(), comp), VEXO_INVALID_ID);

  // An unknown node gives operation 0 with VEXO_ERR_INVALID_ID. A null system gives
  // VEXO_ERR_NULL_ARG even for index 0.
  EXPECT_EQ(vexo_node_operation(sys.get(), 999), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_EQ(vexo_node_left(nullptr, 0), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// Cells

// Two concentric spheres: cell 1 inside r = 1, cell 2 the shell to r = 2,
// cell 3 outside; materials 10 and 20.
struct shells {
  // Each shells object owns its own system, so every test that uses it starts fresh.
  system_ptr sys = make_system();
  // These hold indices returned by the adders, not material or cell numbers, and stay -1 until the
  // constructor fills them.
  int mat10 = -1, mat20 = -1;
  int inner = -1, shell = -1, outside = -1;

  shells() {
    vexo_system_t* s = sys.get();
    mat10 = vexo_add_material(s, 10);
    mat20 = vexo_add_material(s, 20);
    int s1 = vexo_sphere_surface(s, 1, 0, 0, 0, 1);
    int s2 = vexo_sphere_surface(s, 2, 0, 0, 0, 2);
    // Density -10.4 reads back as 10.4 with the mass flag set, so a negative density marks a mass
    // density.
    inner = vexo_add_cell(s, 1, vexo_halfspace(s, s1, -1), mat10, -10.4, 0);
    shell = vexo_add_cell(s, 2, vexo_intersection(s, vexo_halfspace(s, s1, 1), vexo_halfspace(s, s2, -1)), mat20, 1.0, 0);
    // Material index -1 leaves the outside cell void, which point queries report as material 0.
    outside = vexo_add_cell(s, 3, vexo_halfspace(s, s2, 1), -1, 0.0, 0);
  }
};

TEST(PublicApiCells, SettersChangeAnswersAndInvalidate) {
  shells f;
  vexo_system_t* s = f.sys.get();
  int32_t cell, material;
  ASSERT_EQ(vexo_find_cell_at(s, 0, 0, 0, &cell, &material), 0);
  EXPECT_EQ(material, 10);

  // Every setter, whether it changes a material, a universe or a fill, must raise the generation
  // and mark the universe cache stale.
  struct Case {
    const char* name;
    std::function<int()> set;
  } const setters[] = {
      {"material", [&] { return vexo_cell_set_material(s, f.inner, f.mat20); }},
      {"void", [&] { return vexo_cell_set_material(s, f.inner, -1); }},
      {"universe", [&] { return vexo_cell_set_universe(s, f.outside, 0); }},
      {"fill", [&] { return vexo_set_fill(s, f.outside, 0, 0); }},
      {"mixture", [&] {
         const int32_t ids[] = {10, 20};
         const double fr[] = {0.5, 0.5};
         // The mixture is half material 10 and half material 20, numbered 30. Its return value is
         // passed straight in as the mixture ID.
         return vexo_cell_set_mixture(s, f.shell, vexo_create_mixture(s, ids, fr, 2, 30));
       }},
  };
  for (const auto& c : setters) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, because the previous setter left it stale.
    ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
    uint64_t generation = vexo_system_geometry_generation(s);
    ASSERT_EQ(c.set(), 0) << vexo_get_error_detail();
    EXPECT_GT(vexo_system_geometry_generation(s), generation);
    EXPECT_FALSE(vexo_system_query_cache_ready(s, VEXO_QUERY_CACHE_UNIVERSES));
  }
  // The last material edit left the inner cell void, the shell names the mixture.
  EXPECT_EQ(vexo_material_at(s, 0, 0, 0), 0);
  EXPECT_EQ(vexo_material_at(s, 1.5, 0, 0), 30);
  // Holding a mixture sets the shell's material index to -1, yet the point query reports 30, the
  // mixture's number.
  EXPECT_EQ(s->cells.data[f.shell].material_index, -1);

  // Material indices run from 0 to count - 1, so with two materials index 2 is out of range.
  EXPECT_EQ(vexo_cell_set_material(s, f.inner, 2), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_cell_set_material: material index 2 out of range (have 2 materials)");
  EXPECT_EQ(vexo_cell_set_mixture(s, f.inner, 77), -1);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_cell_set_mixture: mixture ID 77 not found");
  // INT32_MIN is refused as a universe number.
  EXPECT_EQ(vexo_cell_set_universe(s, f.inner, INT32_MIN), -1);
  // Index 3 is past the three cells, which counts as an id error rather than an argument error.
  EXPECT_EQ(vexo_cell_set_material(s, 3, 0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);

  // Density: magnitude and mass flag; non-finite values refused.
  ASSERT_EQ(vexo_cell_set_density(s, f.shell, -7.9), 0);
  // -7.9 is stored as the magnitude 7.9 with the mass flag set.
  vexo_cell_info_t info;
  ASSERT_EQ(vexo_cell_get_info(s, f.shell, &info), 0);
  EXPECT_EQ(info.density, 7.9);
  EXPECT_TRUE(info.is_mass_density);
  EXPECT_EQ(vexo_cell_set_density(s, f.shell, k_nan), -1);

  ASSERT_EQ(vexo_cell_set_comment(s, f.shell, "c shell"), 0);
  ASSERT_EQ(vexo_cell_set_inline_comment(s, f.shell, "$ water"), 0);
  ASSERT_EQ(vexo_cell_get_info(s, f.shell, &info), 0);
  EXPECT_STREQ(info.comments, "c shell");
  EXPECT_STREQ(info.inline_comment, "$ water");
  // A null comment clears the stored comment back to null.
  ASSERT_EQ(vexo_cell_set_comment(s, f.shell, nullptr), 0);
  ASSERT_EQ(vexo_cell_get_info(s, f.shell, &info), 0);
  EXPECT_EQ(info.comments, nullptr);
}

TEST(PublicApiCells, RemoveShiftsCellsAndKeepsLookups) {
  shells f;
  vexo_system_t* s = f.sys.get();
  std::vector<size_t> removed;
  s->cell_hook_userdata = &removed;
  // The hook receives the userdata pointer first and the removed cell's index second.
  s->on_cell_removed = [](void* user, size_t index) {
    auto* list = static_cast<std::vector<size_t>*>(user);
    list->push_back(index);
  };
  ASSERT_EQ(vexo_cell_set_comment(s, f.inner, "gone"), 0);
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_ADJACENCY), 0);
  ASSERT_EQ(vexo_cell_remove(s, f.inner), 0);
  // The hook fired once, with the index the cell held before it was removed.
  EXPECT_EQ(removed, std::vector<size_t>{(size_t)f.inner});
  EXPECT_EQ(vexo_cell_count(s), 2u);
  EXPECT_EQ(vexo_cell_find(s, 1), -1);
  // Later cells shift down by one: cell 2 moves from index 1 to 0 and cell 3 from 2 to 1, and
  // number lookups follow.
  EXPECT_EQ(vexo_cell_find(s, 2), 0);
  EXPECT_EQ(vexo_cell_find(s, 3), 1);
  EXPECT_EQ(vexo_find_cell(s, 1.5, 0, 0), 0);
  EXPECT_EQ(vexo_find_cell(s, 0, 0, 0), -1);  // no cell there any more
  // Only two cells remain, so index 2 is out of range.
  EXPECT_EQ(vexo_cell_remove(s, 2), -1);
  // Removing index 1 and then index 0 empties the system.
  ASSERT_EQ(vexo_cell_remove(s, 1), 0);
  ASSERT_EQ(vexo_cell_remove(s, 0), 0);
  EXPECT_EQ(vexo_cell_count(s), 0u);
  EXPECT_EQ(vexo_cell_find(s, 2), -1);
}

TEST(PublicApiCellQueries, ListsCountAllMatchesAndWriteWhatFits) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int mat = vexo_add_material(s, 3);
  int other = vexo_add_material(s, 4);
  std::vector<int> with3;
  // Eight unit spheres 10 apart along x. Even cells get material 3 and odd cells material 4, and
  // cells 0 to 2 go in universe 5.
  for (int i = 0; i < 8; ++i) {
    int surf = vexo_sphere_surface(s, 0, 10.0 * i, 0, 0, 1);
    int c = vexo_add_cell(s, 0, vexo_halfspace(s, surf, -1), i % 2 ? other : mat, 1.0, i < 3 ? 5 : 0);
    // with3 gathers the even cells plus cell 7, which is moved to material 3 just below.
    if (i % 2 == 0 || i == 7) with3.push_back(c);
  }
  ASSERT_EQ(vexo_cell_set_material(s, with3.back(), mat), 0);
  // Five cells carry material 3: one index written, five counted.
  int32_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(vexo_get_cells_by_material(s, 3, out, 1), 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(vexo_get_cells_by_material(s, 3, out, 8), 5);
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), std::vector<int32_t>({0, 2, 4, 6, 7}));
  // A null array with capacity 0 only counts. A null array with a nonzero capacity is refused with
  // -1.
  EXPECT_EQ(vexo_get_cells_by_material(s, 3, nullptr, 0), 5);
  EXPECT_EQ(vexo_get_cells_by_material(s, 3, nullptr, 2), -1);

  EXPECT_EQ(vexo_cells_in_universe(s, 5, out, 8), 3);
  // Universe 0 holds cells 3 to 7, five in all, listed from index 3.
  EXPECT_EQ(vexo_get_cells_by_universe(s, 0, out, 8), 5);
  EXPECT_EQ(out[0], 3);

  // Cell 3 gets a plain fill of universe 5. Cell 4 gets a lattice whose fill list names universes
  // 5 and 6, so both kinds of fill count toward universe 5.
  ASSERT_EQ(vexo_set_fill(s, 3, 5, 0), 0);
  const int32_t dims_fill[] = {5, 6};
  s->cells.data[4].lat_type = 1;
  s->cells.data[4].lat_fill = static_cast<int32_t*>(std::malloc(sizeof dims_fill));
  std::memcpy(s->cells.data[4].lat_fill, dims_fill, sizeof dims_fill);
  s->cells.data[4].lat_fill_count = 2;
  EXPECT_EQ(vexo_get_cells_filling_universe(s, 5, out, 8), 2);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(vexo_get_cells_filling_universe(s, 6, out, 8), 1);

  // Boxes overlap with closed bounds: cell 2's sphere spans x in [19, 21].
  vexo_bbox_t box = {21, 25, -1, 1, -1, 1};
  // The box starts at x = 21, exactly where cell 2's sphere ends; cell 3's sphere only starts at
  // 29.
  EXPECT_EQ(vexo_get_cells_in_bbox(s, &box, out, 8), 1);
  EXPECT_EQ(out[0], 2);
  // A null box or a null system is refused with -1.
  EXPECT_EQ(vexo_get_cells_in_bbox(s, nullptr, out, 8), -1);
  EXPECT_EQ(vexo_get_cells_by_material(nullptr, 3, out, 8), -1);
}

TEST(PublicApiCellQueries, RecordsByIndexAndNumber) {
  shells f;
  vexo_system_t* s = f.sys.get();
  int32_t id, material, universe, fill;
  double density;
  vexo_node_id_t root;
  // The material comes back as its number (10), not its index, and the density as a magnitude.
  ASSERT_EQ(vexo_cell_get(s, f.inner, &id, &material, &density, &universe, &fill, &root), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(material, 10);
  EXPECT_EQ(density, 10.4);
  EXPECT_EQ(universe, 0);
  EXPECT_EQ(fill, 0);
  EXPECT_EQ(root, s->cells.data[f.inner].root_node_id);
  // Every output pointer is optional.
  EXPECT_EQ(vexo_cell_get(s, f.inner, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(vexo_cell_get(s, 3, &id, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  // Turns an index into a cell number; an index past the last cell gives -1.
  EXPECT_EQ(vexo_get_cell_id(s, f.outside), 3);
  EXPECT_EQ(vexo_get_cell_id(s, 3), -1);

  vexo_cell_info_t info;
  // Looks the cell up by its number, not its index.
  ASSERT_EQ(vexo_cell_find_info(s, 1, &info), 0);
  EXPECT_TRUE(info.is_mass_density);
  // The box of a sphere leaf of radius 1 (half-space box, sense -1).
  EXPECT_EQ(info.bbox.min_x, -1);
  EXPECT_EQ(info.bbox.max_z, 1);
  EXPECT_EQ(vexo_cell_find_info(s, 9, &info), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
  // A cell without a root gets the unbounded box, ±1e30 on every side.
  int rootless = vexo_add_cell(s, 4, VEXO_INVALID_ID, -1, 0, 0);
  ASSERT_EQ(vexo_cell_get_info(s, rootless, &info), 0);
  EXPECT_EQ(info.bbox.min_x, -1e30);
  EXPECT_EQ(info.bbox.max_y, 1e30);
}

TEST(PublicApiQueries, SurfacesAndUniverses) {
  shells f;
  vexo_system_t* s = f.sys.get();
  int32_t id;
  vexo_primitive_type_t type;
  vexo_boundary_type_t boundary;
  vexo_node_id_t pos, neg;
  // Index 1 is the second sphere, numbered 2, and a new surface's boundary is transmissive.
  ASSERT_EQ(vexo_surface_get(s, 1, &id, &type, &pos, &neg, &boundary), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(type, VEXO_PRIMITIVE_SPHERE);
  EXPECT_EQ(boundary, VEXO_BOUNDARY_TRANSMISSIVE);
  EXPECT_EQ(vexo_node_sense(s, pos), 1);
  EXPECT_EQ(vexo_node_sense(s, neg), -1);
  // Only two surfaces exist, so index 2 fails for both the record and the number lookup.
  EXPECT_EQ(vexo_surface_get(s, 2, &id, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_surface_id_at(s, 2), -1);
  // A null array returns the count without writing anything.
  EXPECT_EQ(vexo_get_surface_ids(s, nullptr), 2);
  // The lookup answers alike with the cell-surface cache built.
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_CELL_SURFACES), 0);
  EXPECT_EQ(vexo_surface_find(s, 2), 1);
  EXPECT_EQ(vexo_surface_find(s, 3), -1);

  // Moving the outside cell to universe 7 leaves universe 0 with two cells and creates a second
  // universe holding one.
  ASSERT_EQ(vexo_cell_set_universe(s, f.outside, 7), 0);
  EXPECT_EQ(vexo_universe_count(s), 2u);
  int u = vexo_universe_find(s, 7);
  ASSERT_GE(u, 0);
  int32_t number;
  size_t cells;
  vexo_bbox_t box;
  ASSERT_EQ(vexo_universe_get(s, u, &number, &cells, &box), 0);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(cells, 1u);
  EXPECT_EQ(vexo_universe_find(s, 8), -1);
  // Universe indices run from 0 to count - 1, so index 2 is refused; a null system reports zero
  // universes.
  EXPECT_EQ(vexo_universe_get(s, 2, &number, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_universe_count(nullptr), 0u);
}

TEST(PublicApiQueries, PointQueries) {
  shells f;
  vexo_system_t* s = f.sys.get();
  // Each row gives a point, the cell index and number expected there, and the material number,
  // with 0 meaning void.
  struct Case {
    double x, y, z;
    int index, cell, material;
  } const cases[] = {
      {0, 0, 0, 0, 1, 10}, {0, 1.5, 0, 1, 2, 20}, {0, 0, -3, 2, 3, 0}, {1, 0, 0, 0, 1, 10},  // r = 1 is inside 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ' ' << c.y << ' ' << c.z);
    EXPECT_EQ(vexo_find_cell(s, c.x, c.y, c.z), c.index);
    // Outputs are seeded with values the query must overwrite.
    int32_t cell = 0, material = -5;
    ASSERT_EQ(vexo_find_cell_at(s, c.x, c.y, c.z, &cell, &material), 0);
    EXPECT_EQ(cell, c.cell);
    EXPECT_EQ(material, c.material);
    EXPECT_EQ(vexo_material_at(s, c.x, c.y, c.z), c.material);
  }
  // A null system gives material -1, which is distinct from void's 0.
  EXPECT_EQ(vexo_material_at(nullptr, 0, 0, 0), -1);
  // Overlapping cells: all of them are listed, in cell order.
  int extra = vexo_add_cell(s, 9, s->cells.data[f.inner].root_node_id, f.mat20, 1, 0);
  // The extra cell reuses the inner cell's root, so it overlaps the inner cell completely.
  vexo_cell_hit_t hits[4];
  ASSERT_EQ(vexo_find_all_cells(s, 0, 0, 0, hits, 4), 2);
  EXPECT_EQ(hits[0].cell_id, 1);
  EXPECT_EQ(hits[1].cell_id, 9);
  EXPECT_EQ(hits[1].cell_index, extra);
  EXPECT_EQ(hits[1].material_id, 20);
  // With room for one hit, only the first is written and the return is 1. This differs from the
  // list queries, which count every match.
  EXPECT_EQ(vexo_find_all_cells(s, 0, 0, 0, hits, 1), 1);
  EXPECT_EQ(vexo_find_all_cells(s, 0, 0, 0, nullptr, 1), -1);
  // Nested systems are walked through the universe index, which refuses a
  // fill of a universe without cells.
  ASSERT_EQ(vexo_set_fill(s, f.outside, 4, 0), 0);
  // Universe 4 has no cells, so even a point in the inner cell now fails with
  // VEXO_ERR_INVALID_STATE.
  EXPECT_EQ(vexo_find_all_cells(s, 0, 0, 0, hits, 4), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  // Building the universe cache directly reports the same fill as an id error naming cell 3 and
  // universe 4.
  EXPECT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_build_universe_index: cell 3 is filled with universe 4"));
  // No cell at all: not found, material 0.
  auto empty = make_system();
  int32_t cell = 5, material = 5;
  EXPECT_EQ(vexo_find_cell_at(empty.get(), 0, 0, 0, &cell, &material), -1);
  EXPECT_EQ(cell, -1);
  EXPECT_EQ(material, 0);
  EXPECT_EQ(vexo_material_at(empty.get(), 0, 0, 0), 0);
  // An unknown node id is simply not inside.
  EXPECT_FALSE(vexo_point_inside(s, 12345, 0, 0, 0));
}

// ---------------------------------------------------------------------------
// Text

TEST(PublicApiText, CellExpressions) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  // Sized 6 so each surface can be indexed by its number 1 to 5; slot 0 is unused.
  vexo_node_id_t neg[6], pos[6];
  for (int i = 1; i <= 5; ++i) {
    // Plane i is x - i = 0, numbered i.
    int surf = vexo_plane_surface(s, i, 1, 0, 0, -i);
    neg[i] = vexo_halfspace(s, surf, -1);
    pos[i] = vexo_halfspace(s, surf, +1);
  }
  // The complement of a leaf is written as the leaf's other side, so #(-5) prints as 5. Nested
  // intersections flatten without brackets, while a union inside an intersection is bracketed.
  struct Case {
    const char* name;
    vexo_node_id_t root;
    const char* text;
  } const cases[] = {
      // (-1 n 2) u -3
      {"union of intersection", vexo_union(s, vexo_intersection(s, neg[1], pos[2]), neg[3]), "(-1 2) : -3"},
      {"complement of union", vexo_complement(s, vexo_union(s, pos[1], pos[2])), "#(1 : 2)"},
      {"complement of a leaf", vexo_complement(s, neg[5]), "5"},
      {"intersection at the top", vexo_intersection(s, neg[1], vexo_intersection(s, pos[2], neg[3])), "-1 2 -3"},
      {"union inside intersection", vexo_intersection(s, neg[4], vexo_union(s, pos[1], pos[2])), "-4 (1 : 2)"},
      // A - B for a leaf B is A and B's other side, never "#n".
      {"difference with a leaf", vexo_difference(s, neg[1], neg[2]), "-1 2"},
      {"difference with a positive leaf", vexo_difference(s, neg[3], pos[2]), "-3 -2"},
      {"difference with an operation", vexo_difference(s, neg[1], vexo_union(s, pos[2], pos[3])), "-1 #(2 : 3)"},
      {"difference of a union", vexo_difference(s, vexo_union(s, neg[1], neg[2]), neg[3]), "(-1 : -2) 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int cell = vexo_add_cell(s, 0, c.root, -1, 0, 0);
    EXPECT_EQ(expr(s, cell), c.text);
  }
  // Other operators.
  int cell = vexo_add_cell(s, 0, vexo_union(s, vexo_intersection(s, neg[1], pos[2]), neg[3]), -1, 0, 0);
  // The same tree written with other operator strings; the brackets stay whatever the symbols are.
  char* text = vexo_cell_expr(s, cell, " | ", " & ", "~");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "(-1 & 2) | -3");
  std::free(text);
}

TEST(PublicApiText, CellExpressionFailures) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int surf = vexo_sphere_surface(s, 1, 0, 0, 0, 1);
  int good = vexo_add_cell(s, 0, vexo_halfspace(s, surf, -1), -1, 0, 0);
  // A null operator string is refused.
  EXPECT_EQ(vexo_cell_expr(s, good, nullptr, " ", "#"), nullptr);
  EXPECT_EQ(vexo_cell_expr(nullptr, 0, " : ", " ", "#"), nullptr);
  // Index 9 is not a cell.
  EXPECT_EQ(vexo_cell_expr(s, 9, " : ", " ", "#"), nullptr);
  int rootless = vexo_add_cell(s, 0, VEXO_INVALID_ID, -1, 0, 0);
  EXPECT_EQ(expr(s, rootless), "<null>");
  // A leaf without a surface number cannot be written.
  vexo_node_id_t bare = vexo_clone_primitive(s, vexo_halfspace(s, surf, -1), -1);
  // The cloned leaf's surface number is set to 0, so no surface names it.
  s->nodes.data[bare].data.primitive.mc_surface_id = 0;
  int unnamed = vexo_add_cell(s, 0, bare, -1, 0, 0);
  EXPECT_EQ(expr(s, unnamed), "<null>");
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  // A cyclic tree fails instead of looping.
  vexo_node_id_t u = vexo_union(s, vexo_halfspace(s, surf, -1), vexo_halfspace(s, surf, 1));
  // The union's right operand now points back at the union itself, so the walk meets the same node
  // again and returns null.
  s->nodes.data[u].data.op.right = u;
  int cyclic = vexo_add_cell(s, 0, u, -1, 0, 0);
  EXPECT_EQ(expr(s, cyclic), "<null>");
  // A deep chain is written without exhausting the stack.
  vexo_node_id_t chain = vexo_halfspace(s, surf, -1);
  // Builds a left-deep chain of 200000 intersections.
  for (int i = 0; i < 200000; ++i) chain = vexo_intersection(s, chain, vexo_halfspace(s, surf, -1));
  int deep = vexo_add_cell(s, 0, chain, -1, 0, 0);
  std::string long_text = expr(s, deep);
  // 200001 leaves print as "-1", two characters each, joined by 200000 single-space separators.
  EXPECT_EQ(long_text.size(), 200001u * 2 + 200000u);
}

TEST(PublicApiText, TreeSummaryAndStats) {
  shells f;
  vexo_system_t* s = f.sys.get();
  {
    log_capture log(VEXO_LOG_LEVEL_INFO);
    // The shell's tree prints as one intersection over two sphere leaves, drawn with box-drawing
    // branches.
    ASSERT_EQ(vexo_tree_print(s, s->cells.data[f.shell].root_node_id), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CSG Tree:", "└── INTERSECTION", "    ├── SPHERE",
                                                      "    └── SPHERE"}));
  }
  {
    log_capture log(VEXO_LOG_LEVEL_INFO);
    // Node 0 is a sphere leaf, as the listing shows, and the complement node prints as UNKNOWN
    // here.
    vexo_node_id_t c = vexo_complement(s, vexo_union(s, s->cells.data[f.shell].root_node_id, 0));
    ASSERT_EQ(vexo_tree_print(s, c), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CSG Tree:", "└── UNKNOWN", "    └── UNION",
                                                      "        ├── INTERSECTION", "        │   ├── SPHERE",
                                                      "        │   └── SPHERE", "        └── SPHERE"}));
  }
  // An unknown root returns -1.
  EXPECT_EQ(vexo_tree_print(s, 9999), -1);
  {
    log_capture log(VEXO_LOG_LEVEL_INFO);
    vexo_print_summary(s);
    for (const char* line : {"Vexo System Summary:", "  Cells:      3", "  Surfaces:   2", "  Primitives: 2",
                             "  Universes:  1", "  Transforms: 0"})
      EXPECT_EQ(log.count(line), 1u) << line;
  }
  {
    // The trace switch is the calling thread's: box rejections are logged
    // while it is on.
    log_capture log(VEXO_LOG_LEVEL_DEBUG);
    vexo_set_debug_trace(1);
    // (5, 0, 0) lies outside the inner sphere's box. With tracing on, that rejection is logged;
    // the same check at x = 6 with tracing off logs nothing, which leaves one line.
    EXPECT_FALSE(vexo_point_inside(s, s->cells.data[f.inner].root_node_id, 5, 0, 0));
    vexo_set_debug_trace(0);
    EXPECT_FALSE(vexo_point_inside(s, s->cells.data[f.inner].root_node_id, 6, 0, 0));
    EXPECT_EQ(log.count("bbox reject"), 1u);
  }
  vexo_stats_t stats;
  ASSERT_EQ(vexo_stats(s, &stats), 0);
  // The two spheres differ in radius, so they keep two separate primitives.
  EXPECT_EQ(stats.unique_primitives, 2u);
  EXPECT_EQ(vexo_stats(s, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Validation

TEST(PublicApiValidate, CountsBrokenReferences) {
  shells f;
  vexo_system_t* s = f.sys.get();
  // A consistent system has zero problems, while a null system counts as one.
  EXPECT_EQ(vexo_validate(s), 0);
  EXPECT_EQ(vexo_validate(nullptr), 1);
  log_capture log(VEXO_LOG_LEVEL_WARN);
  // A rootless cell is one broken reference.
  vexo_add_cell(s, 0, VEXO_INVALID_ID, -1, 0, 0);
  EXPECT_EQ(vexo_validate(s), 1);
  vexo_node_id_t u = vexo_union(s, 0, 1);
  // Pointing both operands at nodes 500 and 501, which do not exist, adds two problems, for three
  // in all.
  s->nodes.data[u].data.op.left = 500;
  s->nodes.data[u].data.op.right = 501;
  EXPECT_EQ(vexo_validate(s), 3);
  // A complement's right operand is not used.
  vexo_node_id_t c = vexo_complement(s, 0);
  // The count stays at 3.
  s->nodes.data[c].data.op.right = 777;
  EXPECT_EQ(vexo_validate(s), 3);
  // Primitive id 99 names no stored primitive, which makes the fourth problem.
  s->nodes.data[0].data.primitive.primitive_id = 99;
  EXPECT_EQ(vexo_validate(s), 4);
  // Each problem is logged with the "vexo_validate: " prefix.
  EXPECT_GE(log.count("vexo_validate: "), 4u);
}

TEST(PublicApiStructure, PendingOperationsSayNotImplemented) {
  auto sys = make_system();
  vexo_bbox_t box = vexo_bbox_infinite();
  // Each void operation fails with a null or -1 result or a zero count. Even with a null system,
  // the last error is VEXO_ERR_NOT_IMPLEMENTED.
  EXPECT_EQ(vexo_void_generate_in_bbox(sys.get(), &box), nullptr);
  EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_void_generate_in_bbox: "));
  EXPECT_EQ(vexo_void_generate_in_region(sys.get(), 0), nullptr);
  EXPECT_EQ(vexo_void_merge(sys.get(), nullptr), -1);
  EXPECT_EQ(vexo_void_count(nullptr), 0u);
  EXPECT_EQ(vexo_void_get(nullptr, 0, &box, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_IMPLEMENTED);
  // Freeing null is accepted.
  vexo_void_free(nullptr);
  // A fresh system has no spatial index instances.
  EXPECT_EQ(vexo_spatial_index_instance_count(sys.get()), 0u);
}

}  // namespace
