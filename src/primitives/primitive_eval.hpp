// Point and interval evaluation kernels of the 22 primitive kinds.
//
// The point kernels are defined here, inline, so that a caller that knows the
// kind (through the constexpr descriptor table or directly) gets them inlined;
// the generic dispatch is one indirect call. Each returns f(p): negative
// inside a body or on the negative side of a surface, positive outside.
// Degenerate records (zero axis, zero semi-axis, zero minor radius, an ARB
// without a usable face) give 1, i.e. outside everywhere.
#pragma once

#include "primitive_eval.h"
#include "vec3.hpp"
#include "vexo_primitive_fields.hpp"
#include "vexo_types.h"

namespace vexo {

// Axis vectors shorter than this (squared: 1e-20) make a body degenerate.
constexpr double k_degenerate_len = 1e-20;

inline vec3 point3(double x, double y, double z) { return {x, y, z}; }

inline double eval_plane(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_plane_data_t& p = d->plane;
  return p.a * x + p.b * y + p.c * z + p.d;
}

inline double eval_sphere(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_sphere_data_t& s = d->sphere;
  double dx = x - s.center_x, dy = y - s.center_y, dz = z - s.center_z;
  return dx * dx + dy * dy + dz * dz - s.radius * s.radius;
}

inline double eval_sph(const vexo_primitive_data_t* d, double x, double y, double z) {
  return eval_sphere(d, x, y, z);
}

inline double circle_value(double du, double dv, double r) { return du * du + dv * dv - r * r; }

inline double eval_cylinder_x(const vexo_primitive_data_t* d, double, double y, double z) {
  return circle_value(y - d->cyl_x.center_y, z - d->cyl_x.center_z, d->cyl_x.radius);
}
inline double eval_cylinder_y(const vexo_primitive_data_t* d, double x, double, double z) {
  return circle_value(x - d->cyl_y.center_x, z - d->cyl_y.center_z, d->cyl_y.radius);
}
inline double eval_cylinder_z(const vexo_primitive_data_t* d, double x, double y, double) {
  return circle_value(x - d->cyl_z.center_x, y - d->cyl_z.center_y, d->cyl_z.radius);
}

// u is the axial offset from the apex, (dv, dw) the offset across the axis.
// The excluded nappe (sheet * u < 0) is outside; sheet 0 never excludes.
inline double cone_value(const vexo_cone_data_t& c, double u, double dv, double dw) {
  double f = dv * dv + dw * dw - c.tan_angle_sq * u * u;
  return (double)c.sheet_selection * u < 0.0 ? 1.0 : f;
}

inline double eval_cone_x(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_cone_data_t& c = d->cone_x;
  return cone_value(c, x - c.apex_x, y - c.apex_y, z - c.apex_z);
}
inline double eval_cone_y(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_cone_data_t& c = d->cone_y;
  return cone_value(c, y - c.apex_y, x - c.apex_x, z - c.apex_z);
}
inline double eval_cone_z(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_cone_data_t& c = d->cone_z;
  return cone_value(c, z - c.apex_z, x - c.apex_x, y - c.apex_y);
}

// The RPP.
inline double eval_box(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_box_data_t& b = d->box;
  double f = max2(b.min_x - x, x - b.max_x);
  f = max2(f, max2(b.min_y - y, y - b.max_y));
  return max2(f, max2(b.min_z - z, z - b.max_z));
}

inline double eval_quadric(const vexo_primitive_data_t* d, double x, double y, double z) {
  const double* k = d->quadric.coeffs;
  return x * (k[0] * x + k[3] * y + k[5] * z + k[6]) + y * (k[1] * y + k[4] * z + k[7]) + z * (k[2] * z + k[8]) +
         k[9];
}

// rho2 is the squared distance from the axis line, s the axial offset.
inline double torus_value(const vexo_torus_data_t& t, double rho2, double s) {
  if (t.minor_radius == 0.0) return 1.0;
  double w = std::sqrt(rho2) - t.major_radius;
  double f = w * w / (t.minor_radius * t.minor_radius) - 1.0;
  double b = t.axial_semiwidth_B;
  return b > 0.0 ? f + s * s / (b * b) : f;
}

inline double eval_torus_x(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_torus_data_t& t = d->torus;
  double dy = y - t.center_y, dz = z - t.center_z;
  return torus_value(t, dy * dy + dz * dz, x - t.center_x);
}
inline double eval_torus_y(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_torus_data_t& t = d->torus;
  double dx = x - t.center_x, dz = z - t.center_z;
  return torus_value(t, dx * dx + dz * dz, y - t.center_y);
}
inline double eval_torus_z(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_torus_data_t& t = d->torus;
  double dx = x - t.center_x, dy = y - t.center_y;
  return torus_value(t, dx * dx + dy * dy, z - t.center_z);
}

// Axial term of the finite cylinders in length units, with t the axial
// fraction: -t*h below the base, (t-1)*h above the top, -min(t, 1-t)*h
// between. All three pieces are h*(|t - 1/2| - 1/2).
inline double axial_term(double t, double h) { return (std::fabs(t - 0.5) - 0.5) * h; }

// Value of a finite right cone or cylinder: base, height H, radius r0 at the
// base and r1 at the top. The radial distance is measured from the clamped
// axis point.
inline double frustum_value(vec3 p, vec3 base, vec3 hv, double r0, double r1) {
  double h2 = norm2(hv);
  if (!(h2 >= k_degenerate_len)) return 1.0;
  vec3 w = p - base;
  double t = dot(w, hv) / h2;
  double tc = clamp01(t);
  double rho = norm(w - tc * hv);
  return max2(rho - (r0 + tc * (r1 - r0)), axial_term(t, std::sqrt(h2)));
}

inline double eval_rcc(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_rcc_data_t& r = d->rcc;
  return frustum_value(point3(x, y, z), {r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z},
                       r.radius, r.radius);
}

inline double eval_trc(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_trc_data_t& r = d->trc;
  return frustum_value(point3(x, y, z), {r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z},
                       r.base_radius, r.top_radius);
}

// Distance outside the slab 0 <= s <= len, negative inside.
inline double slab_value(double s, double len) { return max2(-s, s - len); }

inline double eval_box_general(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_box_general_data_t& b = d->box_general;
  vec3 v1{b.v1_x, b.v1_y, b.v1_z}, v2{b.v2_x, b.v2_y, b.v2_z}, v3{b.v3_x, b.v3_y, b.v3_z};
  double l1 = norm(v1), l2 = norm(v2), l3 = norm(v3);
  if (!(min2(l1, min2(l2, l3)) >= k_degenerate_len)) return 1.0;
  vec3 w = point3(x, y, z) - vec3{b.corner_x, b.corner_y, b.corner_z};
  double f = slab_value(dot(w, v1) / l1, l1);
  f = max2(f, slab_value(dot(w, v2) / l2, l2));
  return max2(f, slab_value(dot(w, v3) / l3, l3));
}

inline double eval_wed(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_wed_data_t& b = d->wed;
  vec3 v1{b.v1_x, b.v1_y, b.v1_z}, v2{b.v2_x, b.v2_y, b.v2_z}, v3{b.v3_x, b.v3_y, b.v3_z};
  double l1 = norm(v1), l2 = norm(v2), l3 = norm(v3);
  if (!(min2(l1, min2(l2, l3)) >= k_degenerate_len)) return 1.0;
  vec3 w = point3(x, y, z) - vec3{b.vertex_x, b.vertex_y, b.vertex_z};
  double s1 = dot(w, v1) / l1, s2 = dot(w, v2) / l2;
  double f = max2(slab_value(s1, l1), slab_value(s2, l2));
  f = max2(f, slab_value(dot(w, v3) / l3, l3));
  // The hypotenuse face, scaled to about length units.
  double hyp = (s1 / l1 + s2 / l2 - 1.0) * min2(l1, l2) * 0.70710678118654752440;
  return max2(f, hyp);
}

inline double eval_rec(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_rec_data_t& r = d->rec;
  vec3 hv{r.height_x, r.height_y, r.height_z};
  vec3 a1{r.axis1_x, r.axis1_y, r.axis1_z}, a2{r.axis2_x, r.axis2_y, r.axis2_z};
  double h2 = norm2(hv), a1s = norm2(a1), a2s = norm2(a2);
  if (!(h2 >= k_degenerate_len) || !(min2(a1s, a2s) >= k_degenerate_len * k_degenerate_len)) return 1.0;
  vec3 w = point3(x, y, z) - vec3{r.base_x, r.base_y, r.base_z};
  double t = dot(w, hv) / h2;
  vec3 q = w - clamp01(t) * hv;
  double u1 = dot(q, a1) / a1s, u2 = dot(q, a2) / a2s;
  return max2(u1 * u1 + u2 * u2 - 1.0, axial_term(t, std::sqrt(h2)));
}

inline double eval_ell(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_ell_data_t& e = d->ell;
  vec3 p = point3(x, y, z);
  return norm(p - vec3{e.v1_x, e.v1_y, e.v1_z}) + norm(p - vec3{e.v2_x, e.v2_y, e.v2_z}) - e.major_axis_len;
}

inline double eval_rhp(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_rhp_data_t& r = d->rhp;
  vec3 hv{r.height_x, r.height_y, r.height_z};
  vec3 rs[3] = {{r.r1_x, r.r1_y, r.r1_z}, {r.r2_x, r.r2_y, r.r2_z}, {r.r3_x, r.r3_y, r.r3_z}};
  double h2 = norm2(hv);
  if (!(h2 >= k_degenerate_len)) return 1.0;
  double h = std::sqrt(h2);
  vec3 w = point3(x, y, z) - vec3{r.base_x, r.base_y, r.base_z};
  double t = dot(w, hv) / h;
  vec3 q = w - (t / h) * hv;
  double f = max2(-t, t - h);
  for (const vec3& ri : rs) {
    double l = norm(ri);
    if (!(l >= k_degenerate_len)) return 1.0;
    f = max2(f, std::fabs(dot(q, ri)) / l - l);
  }
  return f;
}

// Number of a usable ARB face's corners, or false: the first three corner
// numbers must lie in 1..num_corners (clamped to the array) and give a
// non-degenerate normal. Out: the first corner and the unit outward normal.
inline bool arb_face_plane(const vexo_arb_data_t& a, int face, vec3* c1, vec3* n) {
  int nc = arb_corner_count(a);
  const int32_t* f = a.faces[face];
  if (f[0] < 1 || f[0] > nc || f[1] < 1 || f[1] > nc || f[2] < 1 || f[2] > nc) return false;
  const double* p1 = a.corners[f[0] - 1];
  const double* p2 = a.corners[f[1] - 1];
  const double* p3 = a.corners[f[2] - 1];
  vec3 q1{p1[0], p1[1], p1[2]};
  vec3 raw = cross(vec3{p2[0], p2[1], p2[2]} - q1, vec3{p3[0], p3[1], p3[2]} - q1);
  double len = norm(raw);
  if (!(len >= k_degenerate_len)) return false;
  *c1 = q1;
  *n = (1.0 / len) * raw;
  return true;
}

// Outside everywhere when no face is usable: an empty face list must not
// turn into the whole space.
inline double eval_arb(const vexo_primitive_data_t* d, double x, double y, double z) {
  const vexo_arb_data_t& a = d->arb;
  vec3 p = point3(x, y, z);
  double f = -1e30;
  bool any = false;
  for (int i = 0, nf = arb_face_count(a); i < nf; ++i) {
    vec3 c1, n;
    if (!arb_face_plane(a, i, &c1, &n)) continue;
    f = max2(f, dot(p - c1, n));
    any = true;
  }
  return any ? f : 1.0;
}

// f(p) for a primitive of any kind, as vexo_primitive_eval gives it. The
// surfaces that make up almost every transport model are dispatched here by
// a switch so that their kernels inline into the caller's loop (a call would
// also make the caller spill the point, which every SSE register holds only
// across no call); the bodies and unknown kinds take the descriptor table.
inline double primitive_value(vexo_primitive_type_t type, const vexo_primitive_data_t* d, double x, double y,
                              double z) {
  // Planes are most of a model's surfaces: one predictable branch before
  // the switch's jump table.
  if (type == VEXO_PRIMITIVE_PLANE) return eval_plane(d, x, y, z);
  switch (type) {
    case VEXO_PRIMITIVE_SPHERE: return eval_sphere(d, x, y, z);
    case VEXO_PRIMITIVE_SPH: return eval_sph(d, x, y, z);
    case VEXO_PRIMITIVE_CYLINDER_X: return eval_cylinder_x(d, x, y, z);
    case VEXO_PRIMITIVE_CYLINDER_Y: return eval_cylinder_y(d, x, y, z);
    case VEXO_PRIMITIVE_CYLINDER_Z: return eval_cylinder_z(d, x, y, z);
    case VEXO_PRIMITIVE_CONE_X: return eval_cone_x(d, x, y, z);
    case VEXO_PRIMITIVE_CONE_Y: return eval_cone_y(d, x, y, z);
    case VEXO_PRIMITIVE_CONE_Z: return eval_cone_z(d, x, y, z);
    case VEXO_PRIMITIVE_RPP: return eval_box(d, x, y, z);
    case VEXO_PRIMITIVE_QUADRIC: return eval_quadric(d, x, y, z);
    default: return vexo_primitive_eval(type, d, x, y, z);
  }
}

// Interval kernels: an enclosure of f over an axis-aligned box.
vexo_interval_t interval_plane(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_sphere(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_sph(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cylinder_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cylinder_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cylinder_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cone_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cone_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_cone_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_box(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_quadric(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_torus_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_torus_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_torus_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_rcc(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_box_general(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_trc(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_ell(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_rec(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_wed(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_rhp(const vexo_primitive_data_t* d, const vexo_bbox_t* b);
vexo_interval_t interval_arb(const vexo_primitive_data_t* d, const vexo_bbox_t* b);

}  // namespace vexo
