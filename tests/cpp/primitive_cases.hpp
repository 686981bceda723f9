// One hand-built record of every primitive kind, with points whose side was
// worked out from the geometry (not from the code), shared by the primitive
// tests.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitive_create.h"
#include "primitive_eval.h"
#include "vexo_types.h"

namespace prim_test {

struct pt {
  double x, y, z;
};

struct kind_case {
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
  std::vector<pt> inside, outside, surface;
  vexo_bbox_t sample;  // a box comfortably larger than the body, for sampling
};

inline vexo_primitive_data_t zeroed() {
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  return d;
}

inline vexo_bbox_t cube(double r) { return {-r, r, -r, r, -r, r}; }

inline vexo_primitive_data_t cone(double ax, double ay, double az, double tan2, int sheet) {
  vexo_primitive_data_t d = zeroed();
  d.cone_x = {ax, ay, az, tan2, sheet};
  return d;
}

inline vexo_primitive_data_t rcc(double bx, double by, double bz, double hx, double hy, double hz, double r) {
  vexo_primitive_data_t d = zeroed();
  d.rcc = {bx, by, bz, hx, hy, hz, r};
  return d;
}

// Regular hexagonal prism on the z axis: apothem a, height h; r1 along x.
inline vexo_primitive_data_t regular_rhp(double a, double h) {
  vexo_primitive_data_t d = zeroed();
  const double c = 0.5 * a, s = 0.5 * std::sqrt(3.0) * a;
  d.rhp = {0, 0, 0, 0, 0, h, a, 0, 0, c, s, 0, -c, s, 0};
  return d;
}

// Unit right tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1); each face's
// first three corners give an outward normal (checked by hand).
inline vexo_primitive_data_t tetra_arb() {
  vexo_primitive_data_t d = zeroed();
  const double c[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::memcpy(d.arb.corners, c, sizeof c);
  const int32_t f[4][4] = {{1, 3, 2, 0}, {1, 2, 4, 0}, {1, 4, 3, 0}, {2, 3, 4, 0}};
  std::memcpy(d.arb.faces, f, sizeof f);
  d.arb.num_corners = 4;
  d.arb.num_faces = 4;
  return d;
}

// The reference table. Side of every point worked out by hand:
inline std::vector<kind_case> all_kinds() {
  std::vector<kind_case> k;
  const double r3 = std::sqrt(3.0);
  // plane x + 2y + 2z - 6 = 0: intercepts 6, 3, 3.
  k.push_back({VEXO_PRIMITIVE_PLANE, vexo_make_plane(1, 2, 2, -6), {{0, 0, 0}, {5, 0, 0}}, {{2, 2, 2}, {7, 0, 0}},
               {{6, 0, 0}, {0, 3, 0}, {0, 0, 3}}, cube(10)});
  // sphere at (1, 2, 3), radius 2.
  k.push_back({VEXO_PRIMITIVE_SPHERE, vexo_make_sphere(1, 2, 3, 2), {{1, 2, 3}, {2, 2, 3}}, {{3.5, 2, 3}, {1, 2, 0.9}},
               {{3, 2, 3}, {1, 2, 1}, {1, 4, 3}}, {-3, 5, -2, 6, -1, 7}});
  // cylinder along x through (y, z) = (1, -1), radius 3; (0, 2.8, 1.4) is 3*(0.6, 0.8) off the axis.
  k.push_back({VEXO_PRIMITIVE_CYLINDER_X, vexo_make_cylinder_x(1, -1, 3), {{100, 1, -1}, {-50, 3, 0}},
               {{0, 4.5, -1}, {0, 1, 2.5}}, {{7, 1, 2}, {0, 2.8, 1.4}}, {-10, 10, -4, 6, -6, 4}});
  k.push_back({VEXO_PRIMITIVE_CYLINDER_Y, vexo_make_cylinder_y(2, 0, 1), {{2, -1e3, 0.5}}, {{3.1, 0, 0}},
               {{3, 7, 0}, {2, 0, -1}}, {0, 4, -10, 10, -2, 2}});
  k.push_back({VEXO_PRIMITIVE_CYLINDER_Z, vexo_make_cylinder_z(0, 0, 5), {{0, 0, 0}}, {{4, 4, 0}}, {{3, 4, 100}},
               {-7, 7, -7, 7, -10, 10}});
  // cone along x, apex (1, 0, 0), 45 degrees, both nappes.
  k.push_back({VEXO_PRIMITIVE_CONE_X, cone(1, 0, 0, 1, 0), {{3, 1, 1}, {-3, 0, 1}}, {{1, 1, 0}, {2, 2, 0}},
               {{4, 3, 0}, {-2, 0, 3}}, cube(10)});
  // cone along y at the origin, tan = 1/2, positive nappe only.
  k.push_back({VEXO_PRIMITIVE_CONE_Y, cone(0, 0, 0, 0.25, 1), {{0, 4, 1}}, {{0, -4, 0}, {0, 2, 2}, {0.1, -9, 0}},
               {{1, 2, 0}, {0, 4, 2}}, cube(10)});
  // cone along z, apex (0, 0, 1), tan = 2, negative nappe only.
  k.push_back({VEXO_PRIMITIVE_CONE_Z, cone(0, 0, 1, 4, -1), {{0, 0, 0}, {1, 1, -1}}, {{0, 0, 2}, {3, 0, 0}},
               {{2, 0, 0}}, cube(10)});
  k.push_back({VEXO_PRIMITIVE_RPP, vexo_make_box(-1, 2, 0, 1, 3, 5), {{0, 0.5, 4}}, {{3, 0.5, 4}, {0, 0.5, 5.5}},
               {{2, 0.5, 4}, {-1, 0, 3}}, {-2, 3, -1, 2, 2, 6}});
  // Ellipsoid u^2/4 + v^2 + z^2 <= 1 with u = (x+y)/sqrt2, v = (x-y)/sqrt2, expanded:
  // 0.625 x^2 + 0.625 y^2 + z^2 - 0.75 xy - 1.
  {
    const double q[10] = {0.625, 0.625, 1, -0.75, 0, 0, 0, 0, 0, -1};
    k.push_back({VEXO_PRIMITIVE_QUADRIC, vexo_make_quadric(q), {{0, 0, 0}, {1, 1, 0}}, {{1, -1, 0}, {0, 0, 1.5}},
                 {{std::sqrt(2.0), std::sqrt(2.0), 0}, {0, 0, 1}}, cube(3)});
  }
  // torus about x: major 5, minor (across) 1, axial semi-axis 2.
  k.push_back({VEXO_PRIMITIVE_TORUS_X, vexo_make_torus_x(0, 0, 0, 5, 1, 2), {{0, 5, 0}, {1, 0, 5.5}},
               {{0, 0, 0}, {0, 6.5, 0}, {2.5, 5, 0}}, {{0, 6, 0}, {0, 0, -4}, {2, 5, 0}}, {-3, 3, -7, 7, -7, 7}});
  k.push_back({VEXO_PRIMITIVE_TORUS_Y, vexo_make_torus_y(1, 1, 1, 3, 0.5, 0.5), {{4, 1, 1}}, {{1, 1, 1}, {4, 2, 1}},
               {{4.5, 1, 1}, {4, 1.5, 1}}, {-3, 5, 0, 2, -3, 5}});
  k.push_back({VEXO_PRIMITIVE_TORUS_Z, vexo_make_torus_z(0, 0, -2, 2, 1, 0.5), {{0, -2, -2}}, {{0, 0, -2}, {2, 0, -1.4}},
               {{3, 0, -2}, {0, 2, -1.5}}, {-4, 4, -4, 4, -3, -1}});
  // rcc: base (1,1,1), H = (3,0,4) (|H| = 5), radius 2; (0.8, 0, -0.6) is a unit vector across the axis.
  k.push_back({VEXO_PRIMITIVE_RCC, rcc(1, 1, 1, 3, 0, 4, 2), {{2.5, 1, 3}, {2.5, 2.5, 3}},
               {{4.5, 1, 1.5}, {0.7, 1, 0.6}, {4.3, 1, 5.4}}, {{4.1, 1, 1.8}, {4, 1, 5}, {1, 1, 1}}, {-2, 7, -2, 4, -2, 7}});
  // box: corner at the origin, edges (1,1,0), (-2,2,0), (0,0,3).
  {
    vexo_primitive_data_t d = zeroed();
    d.box_general = {0, 0, 0, 1, 1, 0, -2, 2, 0, 0, 0, 3};
    k.push_back({VEXO_PRIMITIVE_BOX, d, {{-0.5, 1.5, 1.5}}, {{-0.1, -0.1, 1}, {0, 0, 3.5}},
                 {{-1, 3, 3}, {0.5, 0.5, 1.5}}, {-3, 2, -1, 4, -1, 4}});
  }
  // sph: radius 10 at the origin; (6, 8, 0) is at distance 10.
  {
    vexo_primitive_data_t d = zeroed();
    d.sph = {0, 0, 0, 10};
    k.push_back({VEXO_PRIMITIVE_SPH, d, {{5, 5, 5}}, {{6, 8, 1}}, {{6, 8, 0}}, cube(12)});
  }
  // trc on z: radius 2 at z=0 shrinking to 1 at z=2, so 1.5 at z=1.
  {
    vexo_primitive_data_t d = zeroed();
    d.trc = {0, 0, 0, 0, 0, 2, 2, 1};
    k.push_back({VEXO_PRIMITIVE_TRC, d, {{1.4, 0, 1}, {1.9, 0, 0.05}}, {{1.6, 0, 1}, {0, 0, 2.1}},
                 {{1.5, 0, 1}, {0, 0, 2}}, {-3, 3, -3, 3, -1, 3}});
  }
  // ell: foci (+-3, 0, 0), sum 10: semi-axes 5 and 4.
  {
    vexo_primitive_data_t d = zeroed();
    d.ell = {-3, 0, 0, 3, 0, 0, 10};
    k.push_back({VEXO_PRIMITIVE_ELL, d, {{0, 0, 0}, {4.9, 0, 0}}, {{0, 4.1, 0}, {5.1, 0, 0}},
                 {{5, 0, 0}, {0, 4, 0}, {0, 0, -4}}, cube(6)});
  }
  // rec on z: height 5, semi-axes 2 (x) and 1 (y).
  {
    vexo_primitive_data_t d = zeroed();
    d.rec = {0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 1, 0};
    k.push_back({VEXO_PRIMITIVE_REC, d, {{1.9, 0, 1}, {1, 0.8, 4}}, {{1.5, 0.8, 1}, {0, 0, -0.01}},
                 {{2, 0, 2}, {0, 1, 3}, {0, 0, 5}}, {-3, 3, -2, 2, -1, 6}});
  }
  // wed: legs 4 (x) and 3 (y), height 2; hypotenuse x/4 + y/3 = 1.
  {
    vexo_primitive_data_t d = zeroed();
    d.wed = {0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 2};
    k.push_back({VEXO_PRIMITIVE_WED, d, {{1, 1, 1}}, {{3, 2, 1}, {1, 1, 2.5}, {-0.1, 1, 1}},
                 {{2, 1.5, 1}, {0, 0, 0}, {4, 0, 2}}, {-1, 5, -1, 4, -1, 3}});
  }
  // rhp: regular hexagon of apothem 1 on z, height 3; corners at distance
  // 2/sqrt3, e.g. (1, 1/sqrt3). (0.99, 0.55) lies beyond the inscribed circle.
  k.push_back({VEXO_PRIMITIVE_RHP, regular_rhp(1, 3), {{0.9, 0.5, 1}, {0.99, 0.55, 1}},
               {{0, 1.2, 1}, {1.01, 0, 1}, {1, 0.6, 1}}, {{1, 0, 1}, {0, 0, 3}, {1, 1 / r3, 1}},
               {-2, 2, -2, 2, -1, 4}});
  k.push_back({VEXO_PRIMITIVE_ARB, tetra_arb(), {{0.2, 0.2, 0.2}}, {{0.4, 0.4, 0.4}, {-0.1, 0.1, 0.1}},
               {{0.25, 0.25, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {-0.5, 1.5, -0.5, 1.5, -0.5, 1.5}});
  return k;
}

inline pt uniform_in(std::mt19937_64& rng, const vexo_bbox_t& b) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  return {b.min_x + u(rng) * (b.max_x - b.min_x), b.min_y + u(rng) * (b.max_y - b.min_y),
          b.min_z + u(rng) * (b.max_z - b.min_z)};
}

// Row-major [R | t] from a rotation matrix and a translation.
struct matrix {
  double m[12];
  pt apply(pt p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
};

inline matrix make_matrix(const double r[3][3], pt t) {
  return {{r[0][0], r[0][1], r[0][2], t.x, r[1][0], r[1][1], r[1][2], t.y, r[2][0], r[2][1], r[2][2], t.z}};
}

// Rotation by a random unit quaternion (uniform over rotations).
inline matrix random_rotation(std::mt19937_64& rng, pt t) {
  std::normal_distribution<double> g(0.0, 1.0);
  double q[4], n = 0;
  for (double& v : q) n += (v = g(rng)) * v;
  n = std::sqrt(n);
  double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  return make_matrix(r, t);
}

// The 24 rotations that map coordinate axes onto coordinate axes: signed
// permutation matrices of determinant +1.
inline std::vector<matrix> axis_rotations(pt t) {
  std::vector<matrix> out;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int parity[6] = {1, -1, -1, 1, 1, -1};
  for (int p = 0; p < 6; ++p)
    for (int s = 0; s < 8; ++s) {
      int sign[3] = {(s & 1) ? -1 : 1, (s & 2) ? -1 : 1, (s & 4) ? -1 : 1};
      if (parity[p] * sign[0] * sign[1] * sign[2] != 1) continue;
      double r[3][3] = {};
      for (int i = 0; i < 3; ++i) r[i][perms[p][i]] = sign[i];
      out.push_back(make_matrix(r, t));
    }
  return out;
}

// Random points of the sample box plus the hand-picked ones.
inline std::vector<pt> probe_points(const kind_case& c, std::mt19937_64& rng, int n) {
  std::vector<pt> pts = c.inside;
  pts.insert(pts.end(), c.outside.begin(), c.outside.end());
  pts.insert(pts.end(), c.surface.begin(), c.surface.end());
  for (int i = 0; i < n; ++i) pts.push_back(uniform_in(rng, c.sample));
  return pts;
}

inline double eval(const kind_case& c, pt p) { return vexo_primitive_eval(c.type, &c.data, p.x, p.y, p.z); }

}  // namespace prim_test
