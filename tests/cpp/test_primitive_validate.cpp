/*
 * Checks vexo::primitive_is_valid against every hand-built primitive record, each of which must
 * pass, and against a table of records that are broken in one way each, whose rejection text must
 * match word for word. A local helper folds the validator's boolean and its reason buffer into one
 * string, so each case compares a single value. Further tests cover an ARB whose faces do not
 * close a region, a reason cut short by a small buffer, a null buffer, and the buffer being
 * emptied when a record passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "primitive_cases.hpp"
#include "primitive_desc.h"
#include "primitive_validate.hpp"

using namespace prim_test;

namespace {

// Returns "valid" on success and the reason text otherwise. The buffer starts as "untouched", so a
// failure that wrote no reason shows as that word rather than as stray bytes.
std::string reason(vexo_primitive_type_t t, const vexo_primitive_data_t& d) {
  char why[128] = "untouched";
  bool ok = vexo::primitive_is_valid(t, d, why, sizeof why);
  return ok ? std::string("valid") : std::string(why);
}

}  // namespace

TEST(PrimitiveValidate, HandRecordsAreValid) {
  // Every record from all_kinds() must be accepted, and the trace names the kind that fails.
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    EXPECT_EQ(reason(c.type, c.data), "valid");
  }
}

// Each reason prints the offending value as given. For example, a sphere of radius -1 gives
// "radius -1 is not positive", and a box with min_y = max_y = 2 gives "min_y 2 equals max_y".
TEST(PrimitiveValidate, DegenerateRecordsNameTheFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Takes a copy of a valid base such as tetra_arb() or regular_rhp(1, 2), applies one edit to it
  // and returns it, so each broken case can be written inline.
  auto with = [](vexo_primitive_data_t d, auto edit) {
    edit(d);
    return d;
  };
  // In the ELL row the foci sit at x = -3 and x = 3, a focal distance of 6 that an axis length of
  // 5 cannot exceed. The 0.707107 rows pair vectors 45 degrees apart, such as (1,0,0) and (1,1,0),
  // whose cosine is 1/sqrt 2. Face numbers in reasons count from 1, so faces[1] is reported as
  // face 2. The torus_x row feeds a record built as torus_z, whose axis is 2.
  struct Case {
    vexo_primitive_type_t type;
    vexo_primitive_data_t data;
    const char* why;
  } const cases[] = {
      {VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, -1), "radius -1 is not positive"},
      {VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 0), "radius 0 is not positive"},
      {VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(nan, 0, 0, 1), "center_x is not finite"},
      {VEXO_PRIMITIVE_CYLINDER_Y, vexo_make_cylinder_y(0, inf, 1), "center_z is not finite"},
      {VEXO_PRIMITIVE_PLANE, vexo_make_plane(0, 0, 0, 1), "normal is zero"},
      {VEXO_PRIMITIVE_PLANE, vexo_make_plane(1, 0, 0, inf), "d is not finite"},
      {VEXO_PRIMITIVE_CONE_Z, cone(0, 0, 0, 0, 0), "tan_angle_sq 0 is not positive"},
      {VEXO_PRIMITIVE_CONE_Z, cone(0, 0, 0, 1, 2), "sheet_selection 2 is not -1, 0 or 1"},
      {VEXO_PRIMITIVE_RPP, vexo_make_box(0, 1, 2, 2, 0, 1), "min_y 2 equals max_y"},
      {VEXO_PRIMITIVE_QUADRIC, vexo_make_quadric(nullptr), "coefficients A to J are all zero"},
      {VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, 0, 3, 0, 1), "minor_radius 0 is not positive"},
      {VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, 0, 3, 1, -1), "axial_semiwidth_B -1 is not positive"},
      {VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, 0, -3, 1, 1), "major_radius -3 is negative"},
      {VEXO_PRIMITIVE_TORUS_X, vexo_make_torus_z(0, 0, 0, 3, 1, 1), "axis 2 does not match torus_x"},
      {VEXO_PRIMITIVE_RCC, rcc(0, 0, 0, 0, 0, 0, 1), "height vector is zero"},
      {VEXO_PRIMITIVE_RCC, rcc(0, 0, 0, 0, 0, 1, -2), "radius -2 is not positive"},
      {VEXO_PRIMITIVE_RHP, with(regular_rhp(1, 2), [](auto& d) { d.rhp.r2_x = 1, d.rhp.r2_y = 0; }),
       "r1 and r2 are parallel"},
      {VEXO_PRIMITIVE_RHP, with(regular_rhp(1, 2), [](auto& d) { d.rhp.r3_z = 1; }),
       "r3 and height vector are not orthogonal (cosine 0.707107)"},
      {VEXO_PRIMITIVE_ELL, with(zeroed(), [](auto& d) { d.ell = {-3, 0, 0, 3, 0, 0, 5}; }),
       "major_axis_len 5 does not exceed the focal distance 6"},
      {VEXO_PRIMITIVE_BOX, with(zeroed(), [](auto& d) { d.box_general = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1}; }),
       "v1 and v2 are not orthogonal (cosine 0.707107)"},
      {VEXO_PRIMITIVE_WED, with(zeroed(), [](auto& d) { d.wed = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}; }),
       "v2 is zero"},
      {VEXO_PRIMITIVE_TRC, with(zeroed(), [](auto& d) { d.trc = {0, 0, 0, 0, 0, 1, 0, 0}; }),
       "base_radius and top_radius are both zero"},
      {VEXO_PRIMITIVE_REC, with(zeroed(), [](auto& d) { d.rec = {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0}; }),
       "axis1 and axis2 are not orthogonal (cosine 0.707107)"},
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [](auto& d) { d.arb.num_corners = 9; }), "num_corners 9 is not within 4..8"},
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [](auto& d) { d.arb.num_faces = 7; }), "num_faces 7 is not within 4..6"},
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [](auto& d) { d.arb.faces[1][2] = 5; }),
       "face 2 corner number 5 is not within 1..4"},
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [](auto& d) { d.arb.faces[3][1] = 4; }), "face 4 repeats a corner"},
      // Face 1 wound the wrong way: its normal points into the body.
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [](auto& d) { d.arb.faces[0][1] = 2, d.arb.faces[0][2] = 3; }),
       "face 1 points into the body (corner 4 lies outside it)"},
      {VEXO_PRIMITIVE_ARB, with(tetra_arb(), [nan](auto& d) { d.arb.corners[2][1] = nan; }), "corner 3 is not finite"},
      {(vexo_primitive_type_t)0, vexo_make_sphere(0, 0, 0, 1), "primitive type 0 is unknown"},
  };
  for (const auto& c : cases) {
    // The expected text doubles as the trace, so a failing row can be found in the output.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(reason(c.type, c.data), c.why);
  }
}

// Four faces that do not close the body: the octant and a face that does
// not cut it off (the slanted face replaced by a copy of the z = 0 face).
TEST(PrimitiveValidate, ArbMustEncloseARegion) {
  vexo_primitive_data_t d = tetra_arb();
  // Face 4 becomes corners 1, 3, 2, the same as the z = 0 face, so nothing closes the octant
  // above. The expected reason shows that the per-face checks let this record through, and only
  // the enclosure check rejects it.
  d.arb.faces[3][0] = 1, d.arb.faces[3][1] = 3, d.arb.faces[3][2] = 2;
  EXPECT_EQ(reason(VEXO_PRIMITIVE_ARB, d), "faces do not enclose a bounded region");
}

TEST(PrimitiveValidate, ReasonIsTruncatedAndOptional) {
  vexo_primitive_data_t s = vexo_make_sphere(0, 0, 0, -1);
  char small[8];
  // An 8-byte buffer holds seven characters and a terminator, so "radius -1 is not positive" is
  // cut to "radius ".
  EXPECT_FALSE(vexo::primitive_is_valid(VEXO_PRIMITIVE_SPHERE, s, small, sizeof small));
  EXPECT_STREQ(small, "radius ");
  // With no buffer the call still reports the failure; there is just nowhere to write the reason.
  EXPECT_FALSE(vexo::primitive_is_valid(VEXO_PRIMITIVE_SPHERE, s, nullptr, 0));
  // A valid record clears the buffer.
  char why[32] = "stale";
  // Success writes an empty string over the stale text.
  EXPECT_TRUE(vexo::primitive_is_valid(VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 1), why, sizeof why));
  EXPECT_STREQ(why, "");
}
