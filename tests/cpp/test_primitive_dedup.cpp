#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "primitive_cases.hpp"
#include "primitive_desc.h"
#include "primitive_eval.h"
#include "vexo_primitive_dedup.h"
#include "vexo_primitive_fields.hpp"
#include "vexo_system.h"
#include "vexo_tolerance.h"

using namespace prim_test;

namespace {

struct system_deleter {
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
using system_ptr = std::unique_ptr<vexo_system_t, system_deleter>;

struct added {
  vexo_primitive_id_t id;
  int8_t inverted;
};

added add(vexo_system_t* s, vexo_primitive_type_t t, vexo_primitive_data_t d) {
  int8_t inverted = 0;
  vexo_primitive_id_t id = vexo_get_or_create_primitive(s, t, &d, &inverted);
  return {id, inverted};
}

// Pointers to every double of the record that takes part in comparison.
std::vector<double*> compared_fields(vexo_primitive_type_t t, vexo_primitive_data_t& d) {
  std::vector<double*> out;
  if (t == VEXO_PRIMITIVE_PLANE) {
    out = {&d.plane.a, &d.plane.b, &d.plane.c, &d.plane.d};
  } else if (t == VEXO_PRIMITIVE_ARB) {
    for (int i = 0; i < vexo::arb_corner_count(d.arb); ++i)
      for (int k = 0; k < 3; ++k) out.push_back(&d.arb.corners[i][k]);
  } else {
    vexo::double_fields f = vexo::compared_doubles(t, d);
    for (size_t i = 0; i < f.count; ++i) out.push_back(const_cast<double*>(f.first) + i);
  }
  return out;
}

}  // namespace

// x + 2y + 2z = 6 written four ways: as given, negated, scaled by 2 and by
// -1/2. One primitive; the negated forms carry the opposite sense, and the
// leaf of each evaluates as its own user half-space.
TEST(PrimitiveDedup, PlaneNegatedOrScaledIsOnePrimitive) {
  system_ptr sys(vexo_system_create());
  vexo_system_t* s = sys.get();
  struct Case { double a, b, c, d; int8_t inverted; } const cases[] = {
      {1, 2, 2, -6, 0}, {-1, -2, -2, 6, 1}, {2, 4, 4, -12, 0}, {-0.5, -1, -1, 3, 1}};
  added first = add(s, VEXO_PRIMITIVE_PLANE, vexo_make_plane(1, 2, 2, -6));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ' ' << c.b << ' ' << c.c << ' ' << c.d);
    vexo_primitive_data_t user = vexo_make_plane(c.a, c.b, c.c, c.d);
    added r = add(s, VEXO_PRIMITIVE_PLANE, user);
    EXPECT_EQ(r.id, first.id);
    EXPECT_EQ(r.inverted, c.inverted);
    const vexo_primitive_entry_t* stored = vexo_get_primitive(s, r.id);
    // Leaf with user sense -1: effective sense -(-1) when inverted.
    int effective = r.inverted ? 1 : -1;
    for (pt p : {pt{0, 0, 0}, pt{3, 3, 3}, pt{6, 0, 0}}) {
      double user_side = vexo_primitive_eval(VEXO_PRIMITIVE_PLANE, &user, p.x, p.y, p.z);
      double leaf = vexo_primitive_eval_with_sense(VEXO_PRIMITIVE_PLANE, &stored->data, effective, p.x, p.y, p.z);
      EXPECT_EQ(user_side <= 0, leaf <= 0);
    }
  }
  EXPECT_EQ(s->primitives.count, 1u);
}

// Per kind and per compared field: a change beyond the tolerances makes a new
// primitive, a change of a tenth of abs_tol finds the stored one.
TEST(PrimitiveDedup, PerturbingEachFieldOfEachKind) {
  const double abs_tol = VEXO_CONFIG_DEFAULT.abs_tol;
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    vexo_primitive_data_t probe = c.data;
    size_t nfields = compared_fields(c.type, probe).size();
    ASSERT_GT(nfields, 0u);
    for (size_t i = 0; i < nfields; ++i) {
      SCOPED_TRACE(testing::Message() << "field " << i);
      system_ptr sys(vexo_system_create());
      vexo_system_t* s = sys.get();
      added base = add(s, c.type, c.data);
      ASSERT_NE(base.id, VEXO_INVALID_ID);

      vexo_primitive_data_t near = c.data;
      double* f = compared_fields(c.type, near)[i];
      *f += 0.1 * abs_tol;
      EXPECT_EQ(add(s, c.type, near).id, base.id);

      vexo_primitive_data_t far = c.data;
      f = compared_fields(c.type, far)[i];
      *f += 1e-6 * std::max(1.0, std::fabs(*f));
      added moved = add(s, c.type, far);
      EXPECT_NE(moved.id, base.id);
      EXPECT_EQ(s->primitives.count, 2u);
    }
  }
}

TEST(PrimitiveDedup, IntegerFieldsMustMatchExactly) {
  system_ptr sys(vexo_system_create());
  vexo_system_t* s = sys.get();
  vexo_primitive_id_t both = add(s, VEXO_PRIMITIVE_CONE_Z, cone(0, 0, 0, 1, 0)).id;
  EXPECT_NE(add(s, VEXO_PRIMITIVE_CONE_Z, cone(0, 0, 0, 1, 1)).id, both);
  vexo_primitive_data_t tz = vexo_make_torus_z(0, 0, 0, 3, 1, 1), ty = tz;
  ty.torus.axis = VEXO_AXIS_Y;
  EXPECT_FALSE(vexo_primitives_equal(VEXO_PRIMITIVE_TORUS_Z, &tz, VEXO_PRIMITIVE_TORUS_Z, &ty, nullptr, nullptr));
  vexo_primitive_data_t a = tetra_arb(), b = tetra_arb();
  b.arb.faces[0][3] = 4;
  EXPECT_FALSE(vexo_primitives_equal(VEXO_PRIMITIVE_ARB, &a, VEXO_PRIMITIVE_ARB, &b, nullptr, nullptr));
  EXPECT_TRUE(vexo_primitives_equal(VEXO_PRIMITIVE_ARB, &a, VEXO_PRIMITIVE_ARB, &a, nullptr, nullptr));
}

// Values from the hand cases are equal to themselves under every kind's
// hash: the hash depends only on the compared fields, so garbage in the rest
// of the union (beyond the ARB's counts) changes nothing.
TEST(PrimitiveDedup, HashIgnoresFieldsOutsideTheKind) {
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    vexo_primitive_data_t d = c.data;
    uint64_t h = vexo_compute_primitive_hash(c.type, &d, nullptr);
    if (c.type == VEXO_PRIMITIVE_ARB) {
      d.arb.corners[7][0] = 42;  // beyond num_corners
      d.arb.faces[5][0] = 3;     // beyond num_faces
    } else {
      d.arb.num_faces = 99;  // the ARB tail of the union
    }
    EXPECT_EQ(vexo_compute_primitive_hash(c.type, &d, nullptr), h);
  }
}
