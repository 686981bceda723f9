#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "primitive_cases.hpp"
#include "primitive_desc.h"
#include "primitive_eval.h"

using namespace prim_test;

namespace {

// Slack for points on the surface and for bracketing: rounding of a few
// operations on values of order 10-100.
double slack(double f) { return 1e-9 * (1.0 + std::fabs(f)); }

std::string kind_name(const kind_case& c) { return vexo_primitive_type_name(c.type); }

}  // namespace

TEST(PrimitiveEval, EveryKindClassifiesHandPoints) {
  const auto kinds = all_kinds();
  ASSERT_EQ(kinds.size(), 22u);
  for (const auto& c : kinds) {
    SCOPED_TRACE(kind_name(c));
    for (const pt& p : c.inside) {
      SCOPED_TRACE(testing::Message() << "inside " << p.x << ' ' << p.y << ' ' << p.z);
      EXPECT_LT(eval(c, p), 0.0);
    }
    for (const pt& p : c.outside) {
      SCOPED_TRACE(testing::Message() << "outside " << p.x << ' ' << p.y << ' ' << p.z);
      EXPECT_GT(eval(c, p), 0.0);
    }
    for (const pt& p : c.surface) {
      SCOPED_TRACE(testing::Message() << "surface " << p.x << ' ' << p.y << ' ' << p.z);
      EXPECT_NEAR(eval(c, p), 0.0, 1e-12 * 100);
    }
  }
}

TEST(PrimitiveEval, DescriptorTableCoversEveryKind) {
  for (int t = 1; t <= 22; ++t) {
    const vexo_primitive_desc_t* d = vexo_primitive_get_desc((vexo_primitive_type_t)t);
    ASSERT_NE(d, nullptr) << t;
    EXPECT_STREQ(d->name, vexo_primitive_type_name((vexo_primitive_type_t)t));
    EXPECT_NE(d->eval, nullptr);
    EXPECT_NE(d->interval_eval, nullptr);
  }
  EXPECT_EQ(vexo_primitive_get_desc(VEXO_PRIMITIVE_INVALID), nullptr);
  EXPECT_EQ(vexo_primitive_get_desc((vexo_primitive_type_t)23), nullptr);
  EXPECT_STREQ(vexo_primitive_type_name(VEXO_PRIMITIVE_INVALID), "invalid");
  EXPECT_STREQ(vexo_primitive_type_name((vexo_primitive_type_t)23), "unknown");
  EXPECT_STREQ(vexo_primitive_type_name((vexo_primitive_type_t)-1), "unknown");
  EXPECT_STREQ(vexo_primitive_type_name(VEXO_PRIMITIVE_RPP), "rpp");
  EXPECT_STREQ(vexo_primitive_type_name(VEXO_PRIMITIVE_BOX), "box");
  EXPECT_STREQ(vexo_primitive_type_name(VEXO_PRIMITIVE_ARB), "arb");
}

TEST(PrimitiveEval, SphereValuesAndSense) {
  // |p|^2 - 4 by hand.
  vexo_primitive_data_t s = vexo_make_sphere(0, 0, 0, 2);
  struct Case { double x, y, z, f; } const cases[] = {{0, 0, 0, -4}, {2, 0, 0, 0}, {3, 0, 0, 5}, {1, 1, 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ' ' << c.y << ' ' << c.z);
    EXPECT_DOUBLE_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_SPHERE, &s, c.x, c.y, c.z), c.f);
    EXPECT_DOUBLE_EQ(vexo_primitive_eval_with_sense(VEXO_PRIMITIVE_SPHERE, &s, -1, c.x, c.y, c.z), c.f);
    EXPECT_DOUBLE_EQ(vexo_primitive_eval_with_sense(VEXO_PRIMITIVE_SPHERE, &s, +1, c.x, c.y, c.z), -c.f);
  }
}

TEST(PrimitiveEval, BadInputIsOutside) {
  vexo_primitive_data_t s = vexo_make_sphere(0, 0, 0, 2);
  EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_SPHERE, nullptr, 0, 0, 0), 1.0);
  EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_INVALID, &s, 0, 0, 0), 1.0);
  EXPECT_EQ(vexo_primitive_eval((vexo_primitive_type_t)99, &s, 0, 0, 0), 1.0);
  vexo_bbox_t box{-1, 1, -1, 1, -1, 1};
  vexo_interval_t i = vexo_primitive_interval_eval((vexo_primitive_type_t)99, &s, &box);
  EXPECT_EQ(i.min, -1e30);
  EXPECT_EQ(i.max, 1e30);
}

// Records with a zero axis, semi-axis or minor radius, or an ARB without a
// usable face, are outside everywhere; so is their interval.
TEST(PrimitiveEval, DegenerateRecordsAreOutside) {
  std::vector<std::pair<vexo_primitive_type_t, vexo_primitive_data_t>> recs;
  recs.push_back({VEXO_PRIMITIVE_RCC, rcc(0, 0, 0, 0, 0, 0, 1)});
  {
    vexo_primitive_data_t d = zeroed();
    d.trc = {0, 0, 0, 0, 0, 0, 2, 1};
    recs.push_back({VEXO_PRIMITIVE_TRC, d});
    d = zeroed();
    d.box_general = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    recs.push_back({VEXO_PRIMITIVE_BOX, d});
    d = zeroed();
    d.wed = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    recs.push_back({VEXO_PRIMITIVE_WED, d});
    d = zeroed();
    d.rec = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
    recs.push_back({VEXO_PRIMITIVE_REC, d});
    d = regular_rhp(1, 2);
    d.rhp.r3_x = d.rhp.r3_y = 0;
    recs.push_back({VEXO_PRIMITIVE_RHP, d});
    recs.push_back({VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, 0, 2, 0, 1)});
    // No usable face: all faces unused (0), or numbers beyond num_corners.
    d = tetra_arb();
    d.arb.num_faces = 0;
    recs.push_back({VEXO_PRIMITIVE_ARB, d});
    d = tetra_arb();
    d.arb.num_corners = 2;
    recs.push_back({VEXO_PRIMITIVE_ARB, d});
  }
  vexo_bbox_t box{-1, 1, -1, 1, -1, 1};
  for (const auto& [type, data] : recs) {
    SCOPED_TRACE(vexo_primitive_type_name(type));
    for (pt p : {pt{0, 0, 0}, pt{0.1, 0.1, 0.1}, pt{0, 0, 0.5}, pt{2, 0, 0}}) {
      EXPECT_EQ(vexo_primitive_eval(type, &data, p.x, p.y, p.z), 1.0);
    }
    vexo_interval_t i = vexo_primitive_interval_eval(type, &data, &box);
    EXPECT_GT(i.min, 0.0);
  }
}

// Counts beyond the arrays are clamped: an ARB record claiming 100 corners
// and 100 faces is read only within its 8 corners and 6 faces (ASan checks
// the reads), and evaluates as the faces it really has.
TEST(PrimitiveEval, ArbCountsBeyondArraysAreClamped) {
  vexo_primitive_data_t d = tetra_arb();
  d.arb.num_corners = 100;
  d.arb.num_faces = 100;
  EXPECT_LT(vexo_primitive_eval(VEXO_PRIMITIVE_ARB, &d, 0.2, 0.2, 0.2), 0.0);
  EXPECT_GT(vexo_primitive_eval(VEXO_PRIMITIVE_ARB, &d, 0.4, 0.4, 0.4), 0.0);
  d.arb.num_corners = -5;
  EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_ARB, &d, 0.2, 0.2, 0.2), 1.0);
}

TEST(PrimitiveEval, OneNappeConesExcludeTheOtherSide) {
  // cone_z with apex at the origin, 45 degrees.
  vexo_primitive_data_t up = cone(0, 0, 0, 1, 1), down = cone(0, 0, 0, 1, -1), both = cone(0, 0, 0, 1, 0);
  struct Case { double z; double up, down, both; } const cases[] = {
      {-2, 1.0, -4.0, -4.0},  // below the apex on the axis: f = 0 - 1*4
      {2, -4.0, 1.0, -4.0},
      {0, 0.0, 0.0, 0.0},  // the apex itself belongs to both nappes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_CONE_Z, &up, 0, 0, c.z), c.up);
    EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_CONE_Z, &down, 0, 0, c.z), c.down);
    EXPECT_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_CONE_Z, &both, 0, 0, c.z), c.both);
  }
  // The interval of a one-nappe cone never claims the excluded side inside.
  vexo_bbox_t below{-0.1, 0.1, -0.1, 0.1, -3, -2};
  vexo_interval_t i = vexo_primitive_interval_eval(VEXO_PRIMITIVE_CONE_Z, &up, &below);
  EXPECT_EQ(i.min, 1.0);
  EXPECT_EQ(i.max, 1.0);
  vexo_bbox_t across{-0.1, 0.1, -0.1, 0.1, -3, 3};
  i = vexo_primitive_interval_eval(VEXO_PRIMITIVE_CONE_Z, &up, &across);
  EXPECT_LT(i.min, 0.0);
  EXPECT_GE(i.max, 1.0);
}

TEST(PrimitiveEval, TorusWithoutAxialLimitIsAShell) {
  // B <= 0: (rho - 3)^2 / 1 - 1 regardless of the axial offset.
  vexo_primitive_data_t t = vexo_make_torus_z(0, 0, 0, 3, 1, 0);
  EXPECT_DOUBLE_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_TORUS_Z, &t, 3, 0, 100), -1.0);
  EXPECT_DOUBLE_EQ(vexo_primitive_eval(VEXO_PRIMITIVE_TORUS_Z, &t, 0, 4.5, -7), 1.25);
}

TEST(PrimitiveInterval, RppStraddlingItsCentre) {
  // Slab widths 2, 4, 6: the deepest point is 1 inside the thinnest slab.
  vexo_primitive_data_t r = vexo_make_box(-1, 1, -2, 2, -3, 3);
  vexo_bbox_t box{-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
  vexo_interval_t i = vexo_primitive_interval_eval(VEXO_PRIMITIVE_RPP, &r, &box);
  EXPECT_DOUBLE_EQ(i.min, -1.0);
  EXPECT_DOUBLE_EQ(i.max, -0.5);  // the box corner (0.5, ...) is 0.5 inside x
}

TEST(PrimitiveInterval, ExactRangesOfAnalyticKinds) {
  struct Case {
    vexo_primitive_type_t type;
    vexo_primitive_data_t data;
    vexo_bbox_t box;
    double lo, hi;  // by hand
  } const cases[] = {
      // x + 2y + 2z - 6 over [0,1]^3: 0 - 6 .. 5 - 6
      {VEXO_PRIMITIVE_PLANE, vexo_make_plane(1, 2, 2, -6), {0, 1, 0, 1, 0, 1}, -6, -1},
      // sphere r=2 at 0 over [1,3]x[0,1]x[0,1]: |p|^2 in [1, 11]
      {VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(0, 0, 0, 2), {1, 3, 0, 1, 0, 1}, -3, 7},
      // cylinder_z r=1 at 0 over x in [-1,2], y in [2,3]: x^2 + y^2 in [4, 13]
      {VEXO_PRIMITIVE_CYLINDER_Z, vexo_make_cylinder_z(0, 0, 1), {-1, 2, 2, 3, 5, 6}, 3, 12},
      // quadric x*y - 1 over [1,2]x[-1,3]: xy in [-2, 6]
      {VEXO_PRIMITIVE_QUADRIC, [] { double q[10] = {0, 0, 0, 1, 0, 0, 0, 0, 0, -1}; return vexo_make_quadric(q); }(),
       {1, 2, -1, 3, 0, 0}, -3, 5},
      // torus_z R=3 a=1 B=1 over x in [2,4], y = 0, z in [0, 0.5]:
      // (rho-3)^2 in [0,1], z^2 in [0, 0.25] -> [-1, 0.25]
      {VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, 0, 3, 1, 1), {2, 4, 0, 0, 0, 0.5}, -1, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vexo_primitive_type_name(c.type));
    vexo_interval_t i = vexo_primitive_interval_eval(c.type, &c.data, &c.box);
    EXPECT_DOUBLE_EQ(i.min, c.lo);
    EXPECT_DOUBLE_EQ(i.max, c.hi);
  }
}

// A box inside the rcc's circumscribed sphere but outside the cylinder is
// outside the body: the interval must not report it inside (negative max).
TEST(PrimitiveInterval, FiniteBodiesDoNotUseTheCircumscribedSphere) {
  vexo_primitive_data_t r = rcc(0, 0, 0, 0, 0, 4, 1);  // circumscribed radius sqrt(1 + 4)
  vexo_bbox_t box{1.5, 1.7, -0.1, 0.1, 1.9, 2.1};
  vexo_interval_t i = vexo_primitive_interval_eval(VEXO_PRIMITIVE_RCC, &r, &box);
  EXPECT_GT(i.min, 0.0);  // wholly outside: rho >= 1.5 > 1
  // And a box wholly inside is reported inside.
  vexo_bbox_t in{-0.2, 0.2, -0.2, 0.2, 1, 3};
  i = vexo_primitive_interval_eval(VEXO_PRIMITIVE_RCC, &r, &in);
  EXPECT_LT(i.max, 0.0);
}

// For every kind, random boxes from tiny to larger than the body: the
// interval holds the values at the corners, the centre and random points.
TEST(PrimitiveInterval, BracketsPointValuesOverRandomBoxes) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const auto& c : all_kinds()) {
    SCOPED_TRACE(kind_name(c));
    const vexo_bbox_t& s = c.sample;
    double size = std::max({s.max_x - s.min_x, s.max_y - s.min_y, s.max_z - s.min_z});
    int failures = 0;
    for (int n = 0; n < 3000 && failures < 5; ++n) {
      pt centre = uniform_in(rng, s);
      double h[3];
      for (double& hk : h) hk = size * std::pow(10.0, -4.0 + 4.5 * u(rng));
      vexo_bbox_t box{centre.x - h[0], centre.x + h[0], centre.y - h[1], centre.y + h[1], centre.z - h[2],
                      centre.z + h[2]};
      vexo_interval_t iv = vexo_primitive_interval_eval(c.type, &c.data, &box);
      std::vector<pt> probes{centre};
      for (int k = 0; k < 8; ++k)
        probes.push_back({(k & 1) ? box.max_x : box.min_x, (k & 2) ? box.max_y : box.min_y,
                          (k & 4) ? box.max_z : box.min_z});
      for (int k = 0; k < 8; ++k) probes.push_back(uniform_in(rng, box));
      for (const pt& p : probes) {
        double f = eval(c, p);
        if (iv.min <= f + slack(f) && f - slack(f) <= iv.max) continue;
        ADD_FAILURE() << "f(" << p.x << ", " << p.y << ", " << p.z << ") = " << f << " outside [" << iv.min << ", "
                      << iv.max << "] over box [" << box.min_x << "," << box.max_x << "]x[" << box.min_y << ","
                      << box.max_y << "]x[" << box.min_z << "," << box.max_z << "]";
        ++failures;
        break;
      }
    }
  }
}

// Tori are where a careless interval formula goes wrong: compare against a
// dense grid of point values inside each box.
TEST(PrimitiveInterval, TorusAgainstBruteForce) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), w(0.01, 3.0);
  const vexo_primitive_type_t types[3] = {VEXO_PRIMITIVE_TORUS_X, VEXO_PRIMITIVE_TORUS_Y, VEXO_PRIMITIVE_TORUS_Z};
  const vexo_primitive_data_t tori[3] = {vexo_make_torus_x(0.5, -1, 2, 4, 1.5, 0.8),
                                         vexo_make_torus_y(0, 0, 0, 3, 1, 2),
                                         vexo_make_torus_z(1, 1, 1, 2, 0.5, 0.5)};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(vexo_primitive_type_name(types[k]));
    for (int n = 0; n < 300; ++n) {
      double cx = 6 * u(rng), cy = 6 * u(rng), cz = 6 * u(rng), hx = w(rng), hy = w(rng), hz = w(rng);
      vexo_bbox_t box{cx - hx, cx + hx, cy - hy, cy + hy, cz - hz, cz + hz};
      vexo_interval_t iv = vexo_primitive_interval_eval(types[k], &tori[k], &box);
      double lo = 1e300, hi = -1e300;
      const int g = 12;
      for (int i = 0; i <= g; ++i)
        for (int j = 0; j <= g; ++j)
          for (int l = 0; l <= g; ++l) {
            double f = vexo_primitive_eval(types[k], &tori[k], box.min_x + 2 * hx * i / g, box.min_y + 2 * hy * j / g,
                                           box.min_z + 2 * hz * l / g);
            lo = std::min(lo, f);
            hi = std::max(hi, f);
          }
      ASSERT_LE(iv.min, lo + slack(lo));
      ASSERT_GE(iv.max, hi - slack(hi));
    }
  }
  // A small box in the tube is inside; a box in the hole is outside.
  vexo_primitive_data_t t = vexo_make_torus_z(0, 0, 0, 3, 1, 1);
  vexo_bbox_t tube{2.8, 3.2, -0.2, 0.2, -0.2, 0.2}, hole{-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
  EXPECT_LT(vexo_primitive_interval_eval(VEXO_PRIMITIVE_TORUS_Z, &t, &tube).max, 0.0);
  EXPECT_GT(vexo_primitive_interval_eval(VEXO_PRIMITIVE_TORUS_Z, &t, &hole).min, 0.0);
}
