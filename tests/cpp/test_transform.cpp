// Normalization of MCNP TR values, numbered and inline transformations, and
// their application to points and vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "primitive_eval.h"
#include "vexo_error.h"
#include "vexo_system.h"
#include "vexo_transform.h"

namespace {

struct SystemDeleter {
  void operator()(vexo_system_t* sys) const { vexo_system_destroy(sys); }
};
using SystemPtr = std::unique_ptr<vexo_system_t, SystemDeleter>;

SystemPtr make_system() { return SystemPtr(vexo_system_create()); }

struct P3 {
  double x, y, z;
};

// A record holding normalized values, as the system stores them.
vexo_transform_t record_from(const double* values, int count) {
  vexo_transform_t tr{};
  for (int i = 0; i < 12; ++i) tr.data[i] = tr.cosines[i] = values[i];
  tr.value_count = count;
  return tr;
}

// Largest entry of |R R^T - I| over the stored rows.
double orthonormality_error(const double* v) {
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double d = v[3 + 3 * i] * v[3 + 3 * j] + v[4 + 3 * i] * v[4 + 3 * j] + v[5 + 3 * i] * v[5 + 3 * j];
      worst = std::fmax(worst, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

std::string last_message() { return vexo_get_error_detail(); }

// Every accepted form of a TR card, with points whose images were worked out
// by hand from p' = d + x r0 + y r1 + z r2 (rows r_i are the auxiliary axes
// in main coordinates; M = -1 gives the main origin in auxiliary coordinates,
// so the point d then maps to the origin).
TEST(TransformNormalize, AcceptedFormsMoveKnownPoints) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* label;
    std::vector<double> values;
    bool degrees;
    int out_count;
    std::vector<std::pair<P3, P3>> points;  // (input, image)
  };
  const Case cases[] = {
      {"translation", {1, 2, 3}, false, 3, {{{0, 0, 0}, {1, 2, 3}}, {{1, 1, 1}, {2, 3, 4}}}},
      {"translation M=+1", {1, 2, 3, 1}, false, 3, {{{0, 0, 0}, {1, 2, 3}}}},
      {"translation M=-1 is -d", {1, 2, 3, -1}, false, 3, {{{1, 1, 1}, {0, -1, -2}}, {{1, 2, 3}, {0, 0, 0}}}},
      // x' = y, y' = -x: a quarter turn about z, shifted by 10 along x.
      {"9 cosines",
       {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1},
       false,
       12,
       {{{1, 0, 0}, {10, 1, 0}}, {{0, 1, 0}, {9, 0, 0}}, {{0, 0, 5}, {10, 0, 5}}}},
      {"9 angles in degrees",
       {10, 0, 0, 90, 0, 90, 180, 90, 90, 90, 90, 0},
       true,
       12,
       {{{1, 0, 0}, {10, 1, 0}}, {{0, 1, 0}, {9, 0, 0}}}},
      {"9 cosines M=+1", {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 1}, false, 12, {{{1, 0, 0}, {10, 1, 0}}}},
      // M = -1: d_out = -(R^T d) = -(1 r0 + 2 r1 + 3 r2) = -(-2, 1, 3).
      {"9 cosines M=-1",
       {1, 2, 3, 0, 1, 0, -1, 0, 0, 0, 0, 1, -1},
       false,
       12,
       {{{1, 2, 3}, {0, 0, 0}}, {{0, 0, 0}, {2, -1, -3}}}},
      // Cosines of 45 degrees printed to four digits.
      {"9 rounded cosines",
       {0, 0, 0, 0.7071, 0.7071, 0, -0.7071, 0.7071, 0, 0, 0, 1},
       false,
       12,
       {{{1, 0, 0}, {h, h, 0}}, {{0, 1, 0}, {-h, h, 0}}}},
      {"9 cosines, reflection", {0, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1}, false, 12, {{{1, 2, 3}, {-1, 2, 3}}}},
      // r2 = r0 x r1 = (0,1,0) x (0,0,1) = (1,0,0).
      {"6 angles", {0, 0, 0, 90, 0, 90, 90, 90, 0}, true, 12, {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 0}}}},
      {"6 cosines M=-1",
       {1, 2, 3, 0, 1, 0, -1, 0, 0, -1},
       false,
       12,
       {{{1, 2, 3}, {0, 0, 0}}, {{0, 0, 1}, {2, -1, -2}}}},
      // r0 = (0.6, 0, 0.8); r1 = (0.8, 0, z) with z = -(0.8*0.6)/0.8 = -0.6;
      // r2 = r0 x r1 = (0, 1, 0).
      {"5 cosines",
       {1, 1, 1, 0.6, 0, 0.8, 0.8, 0},
       false,
       12,
       {{{1, 0, 0}, {1.6, 1, 1.8}}, {{0, 1, 0}, {1.8, 1, 0.4}}, {{0, 0, 1}, {1, 2, 1}}}},
      // r0 = z; smallest component first met on y (|x| < |y| fails on a
      // tie), so r1 = y x z = x and r2 = z x x = y.
      {"3 cosines", {0, 0, 0, 0, 0, 1}, false, 12, {{{1, 2, 3}, {2, 3, 1}}}},
      {"3 cosines M=-1", {1, 2, 3, 0, 0, 1, -1}, false, 12, {{{1, 2, 3}, {0, 0, 0}}, {{0, 0, 0}, {-2, -3, -1}}}},
      // A last value of exactly 1 in a position where M may stand is M, so
      // nine values ending in 1 are 5 rotation entries plus M.
      {"9 values ending in 1 hold M", {0, 0, 0, 0.6, 0, 0.8, 0.8, 0, 1}, false, 12, {{{0, 0, 1}, {0, 1, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    double out[12];
    int count = -1;
    ASSERT_EQ(vexo_normalize_mcnp_transform_values(c.values.data(), (int)c.values.size(), c.degrees, out, &count), 0)
        << last_message();
    ASSERT_EQ(count, c.out_count);
    if (count == 12) {
      EXPECT_LT(orthonormality_error(out), 1e-12);
    } else {
      for (int i = 3; i < 12; ++i) EXPECT_EQ(out[i], 0.0);
    }
    vexo_transform_t tr = record_from(out, count);
    for (const auto& [in, image] : c.points) {
      P3 p = in;
      vexo_transform_point(&tr, &p.x, &p.y, &p.z);
      EXPECT_NEAR(p.x, image.x, 1e-12);
      EXPECT_NEAR(p.y, image.y, 1e-12);
      EXPECT_NEAR(p.z, image.z, 1e-12);
    }
  }
}

TEST(TransformNormalize, SixAnglesGiveExactRows) {
  // (0 0 0 90 0 90 90 90 0) in degrees: rows (0,1,0), (0,0,1), completed (1,0,0).
  const double values[] = {0, 0, 0, 90, 0, 90, 90, 90, 0};
  double out[12];
  int count = 0;
  ASSERT_EQ(vexo_normalize_mcnp_transform_values(values, 9, true, out, &count), 0);
  const double expected[12] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], expected[i], 1e-15) << i;
}

TEST(TransformNormalize, Rejections) {
  struct Case {
    std::vector<double> values;
    bool degrees;
    const char* message;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{1, 2}, false, "transform: value_count must be between 3 and 13, got 2"},
      {std::vector<double>(14, 0.0), false, "transform: value_count must be between 3 and 13, got 14"},
      {{0, 0, 0, 1, nan, 0}, false, "transform: value 4 is not finite"},
      {{0, 0, 0, 0.5}, false, "transform: expected 0, 3, 5, 6, or 9 rotation entries, got 1"},
      {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, false, "transform: expected 0, 3, 5, 6, or 9 rotation entries, got 8"},
      // 5 entries: the first row lies in the xy-plane, so no r1z makes r1 perpendicular.
      {{0, 0, 0, 1, 0, 0, 0, 1}, false, "transform: could not complete partial rotation matrix"},
      // 6 entries: two rows 45 degrees apart.
      {{0, 0, 0, 1, 0, 0, 1, 1, 0}, false, "transform: could not complete partial rotation matrix"},
      {{0, 0, 0, 0, 0, 0}, false, "transform: could not complete partial rotation matrix"},
      {{0, 0, 0, 0, 0, 0, 0, 1, 0}, false, "transform: could not complete partial rotation matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    double out[12];
    int count = 0;
    vexo_clear_error_detail();
    EXPECT_EQ(vexo_normalize_mcnp_transform_values(c.values.data(), (int)c.values.size(), c.degrees, out, &count), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_EQ(last_message(), c.message);
  }
}

// Cosines printed to four digits are repaired; rows wrong by more than 1e-3
// are a typing mistake and are refused, with the number of the card.
TEST(TransformSystem, RoundedCosinesAcceptedSkewedRejectedWithNumber) {
  auto sys = make_system();
  const double four_digits[] = {0, 0, 0, 0.7071, 0.7071, 0, -0.7071, 0.7071, 0, 0, 0, 1};
  ASSERT_EQ(vexo_add_transform(sys.get(), 3, four_digits, 12, false), 0) << last_message();
  const vexo_transform_t* tr = vexo_get_transform(sys.get(), 3);
  ASSERT_NE(tr, nullptr);
  EXPECT_LT(orthonormality_error(tr->cosines), 1e-14);
  EXPECT_NEAR(tr->cosines[3], std::sqrt(0.5), 1e-15);

  // Six given entries 0.9e-3 off perpendicular: accepted, made exact.
  const double six[] = {0, 0, 0, 1, 0.0009, 0, 0, 1, 0};
  ASSERT_EQ(vexo_add_transform(sys.get(), 4, six, 9, false), 0) << last_message();
  EXPECT_LT(orthonormality_error(vexo_get_transform(sys.get(), 4)->cosines), 1e-14);

  struct Bad {
    int32_t id;
    std::vector<double> values;
    const char* prefix;
  };
  const Bad bad[] = {
      // Rows 0.7 long: cosines to two digits.
      {7, {0, 0, 0, 0.7, 0.7, 0, -0.7, 0.7, 0, 0, 0, 1},
       "vexo_add_transform: TR7: transform rotation must be finite, orthonormal, and invertible (norms 0.98"},
      {8, {0, 0, 0, 1, 0, 0, 0.1, 1, 0, 0, 0, 1},
       "vexo_add_transform: TR8: transform rotation must be finite, orthonormal, and invertible"},
      {9, {0, 0, 0, 1, 0, 0, 0, 1}, "vexo_add_transform: TR9: transform: could not complete partial rotation matrix"},
      {10, {0, 0, 0, 1, 0, 0, 0.01, 1, 0}, "vexo_add_transform: TR10: transform: could not complete partial"},
      {0, {1, 2, 3}, "vexo_add_transform: transform number 0 must be positive"},
      {-5, {1, 2, 3}, "vexo_add_transform: transform number -5 must be positive"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.prefix);
    EXPECT_EQ(vexo_add_transform(sys.get(), b.id, b.values.data(), (int)b.values.size(), false), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_EQ(last_message().rfind(b.prefix, 0), 0u) << last_message();
    EXPECT_EQ(vexo_get_transform(sys.get(), b.id), nullptr);
  }
  EXPECT_EQ(sys->transforms.count, 2u);

  EXPECT_EQ(vexo_add_transform(nullptr, 1, four_digits, 12, false), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(last_message(), "vexo_add_transform: NULL argument");
}

TEST(TransformSystem, NumberedRecordsAndLookup) {
  auto sys = make_system();
  EXPECT_EQ(vexo_get_transform(sys.get(), 0), nullptr);
  EXPECT_EQ(vexo_get_transform(nullptr, 1), nullptr);

  const double shift[] = {1, 2, 3};
  const double turn[] = {0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  uint64_t gen = vexo_system_geometry_generation(sys.get());
  ASSERT_EQ(vexo_add_transform(sys.get(), 5, shift, 3, false), 0);
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), gen);
  ASSERT_EQ(vexo_add_transform(sys.get(), 2, turn, 12, false), 0);
  EXPECT_EQ(sys->transforms.count, 2u);

  const vexo_transform_t* tr5 = vexo_get_transform(sys.get(), 5);
  ASSERT_NE(tr5, nullptr);
  EXPECT_EQ(tr5->transform_id, 5);
  EXPECT_EQ(tr5->value_count, 3);
  EXPECT_EQ(tr5->from_inline, 0);
  EXPECT_FALSE(tr5->degrees);
  EXPECT_TRUE(vexo_transform_is_translation_only(tr5));
  EXPECT_FALSE(vexo_transform_is_translation_only(vexo_get_transform(sys.get(), 2)));
  EXPECT_TRUE(vexo_transform_is_translation_only(nullptr));
  EXPECT_EQ(vexo_get_transform(sys.get(), 3), nullptr);

  // Redefining TR5 overwrites in place: still two records, new values.
  gen = vexo_system_geometry_generation(sys.get());
  ASSERT_EQ(vexo_add_transform(sys.get(), 5, turn, 12, false), 0);
  EXPECT_EQ(sys->transforms.count, 2u);
  tr5 = vexo_get_transform(sys.get(), 5);
  EXPECT_EQ(tr5->value_count, 12);
  EXPECT_EQ(tr5->cosines[4], 1.0);
  EXPECT_EQ(tr5->data[4], 1.0);
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), gen);

  vexo_finalize_transform_ids(sys.get());
  EXPECT_EQ(sys->next_inline_transform_id, 6);
}

TEST(TransformSystem, InlineNumberingAndDedup) {
  auto sys = make_system();
  vexo_finalize_transform_ids(sys.get());
  EXPECT_EQ(sys->next_inline_transform_id, 1);  // an empty table gives 1

  const double a[] = {1, 0, 0};
  const double b[] = {0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  ASSERT_EQ(vexo_add_transform(sys.get(), 3, a, 3, false), 0);
  vexo_finalize_transform_ids(sys.get());
  int32_t first = vexo_add_inline_transform(sys.get(), a, 3, false);
  EXPECT_EQ(first, 4);  // a numbered TR with equal values is not an inline match
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), a, 3, false), first);
  // Equal within 1e-10 after normalization: the same transformation.
  const double a_close[] = {1 + 1e-12, 0, 0};
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), a_close, 3, false), first);
  int32_t second = vexo_add_inline_transform(sys.get(), b, 12, false);
  EXPECT_EQ(second, 5);
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), b, 12, false), second);
  EXPECT_EQ(sys->transforms.count, 3u);
  EXPECT_EQ(vexo_get_transform(sys.get(), first)->from_inline, 1);

  // A TR card added after finalizing takes the counter's next number; the
  // next inline transformation skips it instead of duplicating it.
  const double c[] = {0, 0, 7};
  ASSERT_EQ(vexo_add_transform(sys.get(), 6, c, 3, false), 0);
  const double d[] = {0, 0, 9};
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), d, 3, false), 7);
  EXPECT_EQ(vexo_get_transform(sys.get(), 6)->cosines[2], 7.0);
  EXPECT_EQ(vexo_get_transform(sys.get(), 7)->cosines[2], 9.0);

  const double bad[] = {0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), bad, 8, false), -1);
  EXPECT_EQ(last_message(), "transform: could not complete partial rotation matrix");
  const double skewed[] = {0, 0, 0, 1, 0, 0, 0.1, 1, 0, 0, 0, 1};
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), skewed, 12, false), -1);
  EXPECT_EQ(last_message().rfind("vexo_add_inline_transform: transform rotation must be", 0), 0u);
  EXPECT_EQ(vexo_add_inline_transform(nullptr, a, 3, false), -1);
  EXPECT_EQ(last_message(), "vexo_add_inline_transform: NULL argument");
  EXPECT_EQ(sys->transforms.count, 5u);
}

TEST(TransformSystem, FinalizeStopsBeforeOverflow) {
  auto sys = make_system();
  const double a[] = {1, 0, 0};
  ASSERT_EQ(vexo_add_transform(sys.get(), INT32_MAX, a, 3, false), 0);
  vexo_finalize_transform_ids(sys.get());
  EXPECT_EQ(sys->next_inline_transform_id, INT32_MAX);
  // The counter has nowhere left to go; the failure is reported, not wrapped.
  EXPECT_EQ(vexo_add_inline_transform(sys.get(), a, 3, false), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
}

TEST(TransformApply, VectorsRotateWithoutShift) {
  // Quarter turn about z shifted by (10, 0, 0): x' = y, y' = -x.
  const double values[12] = {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  vexo_transform_t tr = record_from(values, 12);
  double vx = 1, vy = 2, vz = 3;
  vexo_transform_vector(&tr, &vx, &vy, &vz);
  EXPECT_DOUBLE_EQ(vx, -2);
  EXPECT_DOUBLE_EQ(vy, 1);
  EXPECT_DOUBLE_EQ(vz, 3);

  const double shift[12] = {5, 6, 7};
  vexo_transform_t t = record_from(shift, 3);
  vx = 1, vy = 2, vz = 3;
  vexo_transform_vector(&t, &vx, &vy, &vz);
  EXPECT_EQ(vx, 1);
  EXPECT_EQ(vy, 2);
  EXPECT_EQ(vz, 3);

  double x = 1, y = 2, z = 3;
  vexo_transform_point(nullptr, &x, &y, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(z, 3);
}

// A primitive moved by a transformation holds the moved points on the same
// side: f_out(T p) has the sign of f_in(p), and the inverse brings the
// primitive back.
TEST(TransformApply, PrimitivesMoveWithPoints) {
  // Quarter turn about z (x' = y, y' = -x) shifted by (10, 0, 0).
  const double values[] = {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  double norm[12];
  int count = 0;
  ASSERT_EQ(vexo_normalize_mcnp_transform_values(values, 12, false, norm, &count), 0);
  const vexo_transform_t tr = record_from(norm, count);

  struct Case {
    const char* label;
    vexo_primitive_type_t type;
    vexo_primitive_data_t data;
  };
  std::vector<Case> cases(4);
  cases[0] = {"sphere", VEXO_PRIMITIVE_SPHERE, {}};
  cases[0].data.sphere = {1, 2, 3, 2};
  cases[1] = {"plane x = 1", VEXO_PRIMITIVE_PLANE, {}};
  cases[1].data.plane = {1, 0, 0, -1};
  cases[2] = {"cylinder z", VEXO_PRIMITIVE_CYLINDER_Z, {}};
  cases[2].data.cyl_z = {1, 2, 0.5};
  cases[3] = {"rcc", VEXO_PRIMITIVE_RCC, {}};
  cases[3].data.rcc = {0, 0, 0, 0, 0, 5, 1};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vexo_primitive_type_t moved_type, back_type;
    vexo_primitive_data_t moved, back;
    ASSERT_TRUE(vexo_apply_transform_to_primitive(&tr, c.type, &c.data, &moved_type, &moved));
    ASSERT_TRUE(vexo_apply_inverse_transform_to_primitive(&tr, moved_type, &moved, &back_type, &back));
    for (double x = -3; x <= 3; x += 0.75)
      for (double y = -3; y <= 3; y += 0.75)
        for (double z = -1; z <= 6; z += 0.75) {
          double f = vexo_primitive_eval(c.type, &c.data, x, y, z);
          if (std::fabs(f) < 1e-6) continue;  // on the surface: sign undecided
          P3 q = {x, y, z};
          vexo_transform_point(&tr, &q.x, &q.y, &q.z);
          double g = vexo_primitive_eval(moved_type, &moved, q.x, q.y, q.z);
          EXPECT_EQ(f < 0, g < 0) << x << ' ' << y << ' ' << z;
          EXPECT_EQ(f < 0, vexo_primitive_eval(back_type, &back, x, y, z) < 0) << x << ' ' << y << ' ' << z;
        }
  }

  // The sphere's centre goes where the point goes: d + 1 r0 + 2 r1 + 3 r2
  // = (10,0,0) + (0,1,0) + (-2,0,0) + (0,0,3).
  vexo_primitive_type_t type;
  vexo_primitive_data_t out;
  ASSERT_TRUE(vexo_apply_transform_to_primitive(&tr, cases[0].type, &cases[0].data, &type, &out));
  ASSERT_EQ(type, VEXO_PRIMITIVE_SPHERE);
  EXPECT_NEAR(out.sphere.center_x, 8, 1e-12);
  EXPECT_NEAR(out.sphere.center_y, 1, 1e-12);
  EXPECT_NEAR(out.sphere.center_z, 3, 1e-12);
  EXPECT_NEAR(out.sphere.radius, 2, 1e-12);
  // ... and the inverse moves the centre (1,2,3) to R (p - d) with
  // p - d = (-9, 2, 3): (r0.v, r1.v, r2.v) = (2, 9, 3); check: T(2,9,3) =
  // (10,0,0) + (0,2,0) + (-9,0,0) + (0,0,3) = (1,2,3).
  ASSERT_TRUE(vexo_apply_inverse_transform_to_primitive(&tr, cases[0].type, &cases[0].data, &type, &out));
  EXPECT_NEAR(out.sphere.center_x, 2, 1e-12);
  EXPECT_NEAR(out.sphere.center_y, 9, 1e-12);
  EXPECT_NEAR(out.sphere.center_z, 3, 1e-12);

  // A translation moves the centre by d; its inverse by -d.
  const double shift_values[12] = {1, -2, 0.5};
  const vexo_transform_t shift = record_from(shift_values, 3);
  ASSERT_TRUE(vexo_apply_transform_to_primitive(&shift, cases[0].type, &cases[0].data, &type, &out));
  EXPECT_DOUBLE_EQ(out.sphere.center_x, 2);
  EXPECT_DOUBLE_EQ(out.sphere.center_y, 0);
  EXPECT_DOUBLE_EQ(out.sphere.center_z, 3.5);
  ASSERT_TRUE(vexo_apply_inverse_transform_to_primitive(&shift, cases[0].type, &cases[0].data, &type, &out));
  EXPECT_DOUBLE_EQ(out.sphere.center_x, 0);
  EXPECT_DOUBLE_EQ(out.sphere.center_y, 4);
  EXPECT_DOUBLE_EQ(out.sphere.center_z, 2.5);

  // No transformation: the input comes back as it was.
  ASSERT_TRUE(vexo_apply_transform_to_primitive(nullptr, cases[3].type, &cases[3].data, &type, &out));
  EXPECT_EQ(type, VEXO_PRIMITIVE_RCC);
  EXPECT_EQ(std::memcmp(&out.rcc, &cases[3].data.rcc, sizeof out.rcc), 0);
  ASSERT_TRUE(vexo_apply_inverse_transform_to_primitive(nullptr, cases[1].type, &cases[1].data, &type, &out));
  EXPECT_EQ(type, VEXO_PRIMITIVE_PLANE);

  EXPECT_FALSE(vexo_apply_transform_to_primitive(&tr, cases[0].type, nullptr, &type, &out));
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

}  // namespace
