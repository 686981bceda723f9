#include "bbox.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "bbox.hpp"
#include "primitive_desc.hpp"
#include "vec3.hpp"
#include "vexo_error.h"
#include "vexo_eval.h"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_primitive_fields.hpp"
#include "vexo_system.h"

namespace vexo {
namespace {

constexpr double k_inf = HUGE_VAL;
constexpr double k_big = VEXO_BBOX_INFINITE;

// Quadric extents beyond this count as unbounded when the half-space box is
// chosen (the infinite box is 1e10).
constexpr double k_finite_limit = 9e9;

// Boxes built from solved vertices are widened by this relative amount, so
// that a point on a corner, evaluated with its own rounding, is not rejected
// by a box one ulp short.
constexpr double k_vertex_pad = 1e-12;

vexo_bbox_t point_box(vec3 p) { return {p.x, p.x, p.y, p.y, p.z, p.z}; }

void include(vexo_bbox_t& b, vec3 p) {
  b.min_x = min2(b.min_x, p.x);
  b.max_x = max2(b.max_x, p.x);
  b.min_y = min2(b.min_y, p.y);
  b.max_y = max2(b.max_y, p.y);
  b.min_z = min2(b.min_z, p.z);
  b.max_z = max2(b.max_z, p.z);
}

vexo_bbox_t widened(vexo_bbox_t b, double wx, double wy, double wz) {
  return {b.min_x - wx, b.max_x + wx, b.min_y - wy, b.max_y + wy, b.min_z - wz, b.max_z + wz};
}

vexo_bbox_t padded(vexo_bbox_t b) {
  double m = max2(1.0, max2(max2(max2(std::fabs(b.min_x), std::fabs(b.max_x)), max2(std::fabs(b.min_y), std::fabs(b.max_y))),
                            max2(std::fabs(b.min_z), std::fabs(b.max_z))));
  double w = k_vertex_pad * m;
  return widened(b, w, w, w);
}

vexo_bbox_t around(vec3 c, double r) { return widened(point_box(c), r, r, r); }

// Box of a disk with centre c, unit normal n and radius r: along axis i it
// reaches r * sqrt(1 - n_i^2).
vexo_bbox_t disk_box(vec3 c, vec3 n, double r) {
  auto reach = [r](double ni) { return r * std::sqrt(max2(0.0, 1.0 - ni * ni)); };
  return widened(point_box(c), reach(n.x), reach(n.y), reach(n.z));
}

vexo_bbox_t frustum_box(vec3 base, vec3 hv, double r0, double r1) {
  r0 = max2(r0, 0.0);
  r1 = max2(r1, 0.0);
  double h = norm(hv);
  if (!(h >= k_degenerate_len)) return around(base, max2(r0, r1));
  vec3 n = (1.0 / h) * hv;
  vexo_bbox_t a = disk_box(base, n, r0), b = disk_box(base + hv, n, r1);
  return vexo_bbox_union(&a, &b);
}

// Dual basis of three unit vectors: the point origin + s1 u1 + s2 u2 + s3 u3
// has slab coordinates (s1, s2, s3) along (e1, e2, e3). False when they are
// (nearly) coplanar, i.e. the slab region is unbounded.
bool dual_basis(vec3 e1, vec3 e2, vec3 e3, vec3 u[3]) {
  double det = dot(e1, cross(e2, e3));
  if (!(std::fabs(det) >= 1e-12)) return false;
  u[0] = (1.0 / det) * cross(e2, e3);
  u[1] = (1.0 / det) * cross(e3, e1);
  u[2] = (1.0 / det) * cross(e1, e2);
  return true;
}

vexo_bbox_t axis_cylinder(int axis, double c1, double c2, double r) {
  r = std::fabs(r);
  vexo_bbox_t b{-k_inf, k_inf, -k_inf, k_inf, -k_inf, k_inf};
  double* lo[3] = {&b.min_x, &b.min_y, &b.min_z};
  double* hi[3] = {&b.max_x, &b.max_y, &b.max_z};
  int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
  *lo[a1] = c1 - r;
  *hi[a1] = c1 + r;
  *lo[a2] = c2 - r;
  *hi[a2] = c2 + r;
  return b;
}

vexo_bbox_t torus_box(const vexo_torus_data_t& t, int axis) {
  double reach = std::fabs(t.major_radius) + std::fabs(t.minor_radius);
  vexo_bbox_t b = around({t.center_x, t.center_y, t.center_z}, reach);
  double c = axis == 0 ? t.center_x : (axis == 1 ? t.center_y : t.center_z);
  double lo = -k_big, hi = k_big;
  if (t.axial_semiwidth_B > 0.0) {
    lo = c - t.axial_semiwidth_B;
    hi = c + t.axial_semiwidth_B;
  }
  if (axis == 0) b.min_x = lo, b.max_x = hi;
  if (axis == 1) b.min_y = lo, b.max_y = hi;
  if (axis == 2) b.min_z = lo, b.max_z = hi;
  return b;
}

bool is_finite_box(const vexo_bbox_t& b) {
  const double v[6] = {b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z};
  for (double x : v)
    if (!(std::fabs(x) <= k_finite_limit)) return false;
  return true;
}

}  // namespace

vexo_bbox_t bbox_plane(const vexo_primitive_data_t*) { return vexo_bbox_infinite(); }

vexo_bbox_t bbox_sphere(const vexo_primitive_data_t* d) {
  const vexo_sphere_data_t& s = d->sphere;
  return around({s.center_x, s.center_y, s.center_z}, std::fabs(s.radius));
}

vexo_bbox_t bbox_sph(const vexo_primitive_data_t* d) { return bbox_sphere(d); }

vexo_bbox_t bbox_cylinder_x(const vexo_primitive_data_t* d) {
  return axis_cylinder(0, d->cyl_x.center_y, d->cyl_x.center_z, d->cyl_x.radius);
}
vexo_bbox_t bbox_cylinder_y(const vexo_primitive_data_t* d) {
  return axis_cylinder(1, d->cyl_y.center_x, d->cyl_y.center_z, d->cyl_y.radius);
}
vexo_bbox_t bbox_cylinder_z(const vexo_primitive_data_t* d) {
  return axis_cylinder(2, d->cyl_z.center_x, d->cyl_z.center_y, d->cyl_z.radius);
}

vexo_bbox_t bbox_cone_x(const vexo_primitive_data_t*) { return {-k_inf, k_inf, -k_inf, k_inf, -k_inf, k_inf}; }
vexo_bbox_t bbox_cone_y(const vexo_primitive_data_t* d) { return bbox_cone_x(d); }
vexo_bbox_t bbox_cone_z(const vexo_primitive_data_t* d) { return bbox_cone_x(d); }

vexo_bbox_t bbox_box(const vexo_primitive_data_t* d) {
  const vexo_box_data_t& b = d->box;
  return {b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z};
}

// The region Q <= 0 is bounded exactly when the quadratic block is positive
// definite (an ellipsoid); a cone, cylinder or hyperboloid in any orientation
// is not. For an ellipsoid, the extent along axis i comes from minimising Q
// over the two other coordinates (a 2x2 solve), which leaves the quadratic
// alpha x^2 + beta x + gamma in x_i; its roots bound the region.
vexo_bbox_t bbox_quadric(const vexo_primitive_data_t* d) {
  const double* k = d->quadric.coeffs;
  const double m[3][3] = {{k[0], 0.5 * k[3], 0.5 * k[5]}, {0.5 * k[3], k[1], 0.5 * k[4]}, {0.5 * k[5], 0.5 * k[4], k[2]}};
  const double b[3] = {k[6], k[7], k[8]};
  double minor2 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  double det3 = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  vexo_bbox_t inf = vexo_bbox_infinite();
  if (!(m[0][0] > 0.0 && minor2 > 0.0 && det3 > 0.0)) return inf;

  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3, l = (i + 2) % 3;
    double det2 = m[j][j] * m[l][l] - m[j][l] * m[j][l];
    if (!(std::fabs(det2) > 1e-12) || !(m[i][i] > 1e-12)) return inf;
    // Inverse of the (j, l) block.
    double ijj = m[l][l] / det2, ill = m[j][j] / det2, ijl = -m[j][l] / det2;
    auto form = [&](double u0, double u1, double v0, double v1) {
      return u0 * (ijj * v0 + ijl * v1) + u1 * (ijl * v0 + ill * v1);
    };
    double mi0 = m[i][j], mi1 = m[i][l];
    double alpha = m[i][i] - form(mi0, mi1, mi0, mi1);
    double beta = b[i] - form(mi0, mi1, b[j], b[l]);
    double gamma = k[9] - 0.25 * form(b[j], b[l], b[j], b[l]);
    if (!(alpha > 1e-12)) return inf;
    double disc = beta * beta - 4.0 * alpha * gamma;
    if (!(disc >= 0.0)) return inf;
    double s = std::sqrt(disc);
    lo[i] = (-beta - s) / (2.0 * alpha);
    hi[i] = (-beta + s) / (2.0 * alpha);
  }
  return {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
}

vexo_bbox_t bbox_torus_x(const vexo_primitive_data_t* d) { return torus_box(d->torus, 0); }
vexo_bbox_t bbox_torus_y(const vexo_primitive_data_t* d) { return torus_box(d->torus, 1); }
vexo_bbox_t bbox_torus_z(const vexo_primitive_data_t* d) { return torus_box(d->torus, 2); }

vexo_bbox_t bbox_rcc(const vexo_primitive_data_t* d) {
  const vexo_rcc_data_t& r = d->rcc;
  return frustum_box({r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z}, std::fabs(r.radius),
                     std::fabs(r.radius));
}

// The exact box of a frustum is that of its two end disks.
vexo_bbox_t bbox_trc(const vexo_primitive_data_t* d) {
  const vexo_trc_data_t& r = d->trc;
  return frustum_box({r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z}, r.base_radius,
                     r.top_radius);
}

// The box of the region that evaluation describes: the slabs along the unit
// edge directions. For orthogonal edges its vertices are the 8 corners.
vexo_bbox_t bbox_box_general(const vexo_primitive_data_t* d) {
  const vexo_box_general_data_t& b = d->box_general;
  vec3 c{b.corner_x, b.corner_y, b.corner_z};
  vec3 v[3] = {{b.v1_x, b.v1_y, b.v1_z}, {b.v2_x, b.v2_y, b.v2_z}, {b.v3_x, b.v3_y, b.v3_z}};
  double l[3] = {norm(v[0]), norm(v[1]), norm(v[2])};
  vexo_bbox_t out = point_box(c);
  vec3 u[3];
  if (!(min2(l[0], min2(l[1], l[2])) >= k_degenerate_len)) {
    // Evaluates outside everywhere; any box holds it.
    for (int i = 1; i < 8; ++i) include(out, c + ((i & 1) ? v[0] : vec3{}) + ((i & 2) ? v[1] : vec3{}) + ((i & 4) ? v[2] : vec3{}));
    return out;
  }
  if (!dual_basis((1.0 / l[0]) * v[0], (1.0 / l[1]) * v[1], (1.0 / l[2]) * v[2], u)) return vexo_bbox_infinite();
  for (int i = 1; i < 8; ++i)
    include(out, c + ((i & 1) ? l[0] : 0.0) * u[0] + ((i & 2) ? l[1] : 0.0) * u[1] + ((i & 4) ? l[2] : 0.0) * u[2]);
  return padded(out);
}

vexo_bbox_t bbox_wed(const vexo_primitive_data_t* d) {
  const vexo_wed_data_t& w = d->wed;
  vec3 c{w.vertex_x, w.vertex_y, w.vertex_z};
  vec3 v[3] = {{w.v1_x, w.v1_y, w.v1_z}, {w.v2_x, w.v2_y, w.v2_z}, {w.v3_x, w.v3_y, w.v3_z}};
  double l[3] = {norm(v[0]), norm(v[1]), norm(v[2])};
  vec3 u[3] = {v[0], v[1], v[2]};
  bool solved = min2(l[0], min2(l[1], l[2])) >= k_degenerate_len;
  if (solved) {
    if (!dual_basis((1.0 / l[0]) * v[0], (1.0 / l[1]) * v[1], (1.0 / l[2]) * v[2], u)) return vexo_bbox_infinite();
    for (int i = 0; i < 3; ++i) u[i] = l[i] * u[i];
  }
  // Base triangle vertex, vertex + leg 1, vertex + leg 2, each also + height.
  vexo_bbox_t out = point_box(c);
  const vec3 base[3] = {c, c + u[0], c + u[1]};
  for (const vec3& p : base) {
    include(out, p);
    include(out, p + u[2]);
  }
  return solved ? padded(out) : out;
}

vexo_bbox_t bbox_ell(const vexo_primitive_data_t* d) {
  const vexo_ell_data_t& e = d->ell;
  vec3 mid{0.5 * (e.v1_x + e.v2_x), 0.5 * (e.v1_y + e.v2_y), 0.5 * (e.v1_z + e.v2_z)};
  return around(mid, 0.5 * std::fabs(e.major_axis_len));
}

// Orthonormal vectors (e1, e2) across the unit axis.
static void across(vec3 axis, vec3* e1, vec3* e2) {
  vec3 pick = std::fabs(axis.x) < 0.6 ? vec3{1, 0, 0} : vec3{0, 1, 0};
  vec3 v = cross(axis, pick);
  *e1 = (1.0 / norm(v)) * v;
  *e2 = cross(axis, *e1);
}

// The cross-section {q across H : (q.w1)^2 + (q.w2)^2 <= 1, w_i = a_i/|a_i|^2}
// is the image of the unit disk under G^-1, G the 2x2 matrix of the w_i in
// an across-axis basis; along world axis k it reaches |G^-T c_k|, c_k the
// basis vectors' k components. Exact, and sound even for semi-axes that are
// not orthogonal.
vexo_bbox_t bbox_rec(const vexo_primitive_data_t* d) {
  const vexo_rec_data_t& r = d->rec;
  vec3 base{r.base_x, r.base_y, r.base_z}, hv{r.height_x, r.height_y, r.height_z};
  vec3 a1{r.axis1_x, r.axis1_y, r.axis1_z}, a2{r.axis2_x, r.axis2_y, r.axis2_z};
  vexo_bbox_t b = point_box(base);
  include(b, base + hv);
  double h = norm(hv), l1 = norm2(a1), l2 = norm2(a2);
  if (!(h * h >= k_degenerate_len) || !(min2(l1, l2) >= k_degenerate_len * k_degenerate_len)) {
    double reach = std::sqrt(max2(l1, l2));
    return widened(b, reach, reach, reach);  // evaluates outside everywhere
  }
  vec3 e1, e2;
  across((1.0 / h) * hv, &e1, &e2);
  vec3 w1 = (1.0 / l1) * a1, w2 = (1.0 / l2) * a2;
  double g00 = dot(w1, e1), g01 = dot(w1, e2), g10 = dot(w2, e1), g11 = dot(w2, e2);
  double det = g00 * g11 - g01 * g10;
  // Both semi-axes along one direction across the axis: an unbounded slab.
  if (!(std::fabs(det) * std::sqrt(l1 * l2) >= 1e-12)) return vexo_bbox_infinite();
  auto reach = [&](int k) {
    double c0 = component(e1, k), c1 = component(e2, k);
    // G^-T c = (1/det) [g11 -g10; -g01 g00] c
    double u0 = (g11 * c0 - g10 * c1) / det, u1 = (-g01 * c0 + g00 * c1) / det;
    return std::sqrt(u0 * u0 + u1 * u1);
  };
  return padded(widened(b, reach(0), reach(1), reach(2)));
}

// The hexagon's corners lie farther from the axis than its side faces (for
// a regular hexagon 2/sqrt3 times the apothem), so the box is built from the
// corners themselves: the pairwise intersections of the side lines, in the
// plane across the axis, that satisfy the third pair of sides.
vexo_bbox_t bbox_rhp(const vexo_primitive_data_t* d) {
  const vexo_rhp_data_t& r = d->rhp;
  vec3 base{r.base_x, r.base_y, r.base_z}, hv{r.height_x, r.height_y, r.height_z};
  vec3 rs[3] = {{r.r1_x, r.r1_y, r.r1_z}, {r.r2_x, r.r2_y, r.r2_z}, {r.r3_x, r.r3_y, r.r3_z}};
  double l[3] = {norm(rs[0]), norm(rs[1]), norm(rs[2])};
  double h = norm(hv);
  double lmax = max2(l[0], max2(l[1], l[2]));
  if (!(h * h >= k_degenerate_len) || !(min2(l[0], min2(l[1], l[2])) >= k_degenerate_len)) {
    vexo_bbox_t b = point_box(base);
    include(b, base + hv);
    return widened(b, lmax, lmax, lmax);  // evaluates outside everywhere
  }
  vec3 e1, e2;
  across((1.0 / h) * hv, &e1, &e2);
  double n[3][2];
  for (int i = 0; i < 3; ++i) {
    vec3 unit = (1.0 / l[i]) * rs[i];
    n[i][0] = dot(unit, e1);
    n[i][1] = dot(unit, e2);
  }
  vexo_bbox_t out = vexo_bbox_empty();
  bool bounded = false;
  const double tol = 1e-9 * (1.0 + lmax);
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      double det = n[i][0] * n[j][1] - n[i][1] * n[j][0];
      if (!(std::fabs(det) >= 1e-12)) continue;
      bounded = true;
      for (int si = -1; si <= 1; si += 2)
        for (int sj = -1; sj <= 1; sj += 2) {
          double bi = si * l[i], bj = sj * l[j];
          double w0 = (bi * n[j][1] - bj * n[i][1]) / det, w1 = (n[i][0] * bj - n[j][0] * bi) / det;
          int k = 3 - i - j;
          if (std::fabs(n[k][0] * w0 + n[k][1] * w1) > l[k] + tol) continue;
          vec3 q = w0 * e1 + w1 * e2;
          include(out, base + q);
          include(out, base + hv + q);
        }
    }
  // Side normals all parallel: the cross-section is an unbounded strip.
  if (!bounded) return vexo_bbox_infinite();
  return padded(out);
}

vexo_bbox_t bbox_arb(const vexo_primitive_data_t* d) {
  const vexo_arb_data_t& a = d->arb;
  int nc = arb_corner_count(a);
  if (nc == 0) return vexo_bbox_infinite();
  vexo_bbox_t corners = vexo_bbox_empty();
  for (int i = 0; i < nc; ++i) include(corners, {a.corners[i][0], a.corners[i][1], a.corners[i][2]});
  // Evaluation uses the face planes only, so the region is what they bound;
  // faces that do not close the body leave it unbounded.
  halfspace_t hs[6];
  size_t n = 0;
  for (int f = 0, nf = arb_face_count(a); f < nf; ++f) {
    vec3 c1, nrm;
    if (!arb_face_plane(a, f, &c1, &nrm)) continue;
    hs[n++] = {nrm.x, nrm.y, nrm.z, dot(nrm, c1)};
  }
  if (n == 0) return corners;  // no usable face: outside everywhere
  vexo_bbox_t box;
  switch (plane_set_bbox(hs, n, &box)) {
    case plane_set_result::bounded: return padded(box);
    case plane_set_result::unbounded: return vexo_bbox_infinite();
    case plane_set_result::empty: break;
  }
  return corners;
}

plane_set_result plane_set_bbox(const halfspace_t* hs, size_t n, vexo_bbox_t* out) {
  constexpr double k_feasible = 1e-9;
  std::vector<halfspace_t> h;
  h.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double len = std::sqrt(hs[i].a * hs[i].a + hs[i].b * hs[i].b + hs[i].c * hs[i].c);
    if (!(len >= 1e-14)) {
      // 0 <= d: the whole space or nothing.
      if (hs[i].d < -k_feasible) return plane_set_result::empty;
      continue;
    }
    h.push_back({hs[i].a / len, hs[i].b / len, hs[i].c / len, hs[i].d / len});
  }
  if (h.size() < 3) return plane_set_result::unbounded;

  // Bounded exactly when no direction r != 0 has n_f . r <= 0 for every f.
  // If the normals span space, such a cone is pointed and has an extreme ray
  // on two independent constraint planes, i.e. along +-(n_i x n_j); if they
  // do not span, n_i x n_j of any independent pair is such a direction. Near
  // misses count as unbounded: an infinite box is always safe.
  bool independent = false;
  for (size_t i = 0; i < h.size(); ++i)
    for (size_t j = i + 1; j < h.size(); ++j) {
      vec3 r = cross({h[i].a, h[i].b, h[i].c}, {h[j].a, h[j].b, h[j].c});
      double len = norm(r);
      if (!(len >= 1e-9)) continue;
      independent = true;
      r = (1.0 / len) * r;
      for (double s : {1.0, -1.0}) {
        bool recedes = true;
        for (const halfspace_t& f : h)
          if (s * (f.a * r.x + f.b * r.y + f.c * r.z) > 1e-9) {
            recedes = false;
            break;
          }
        if (recedes) return plane_set_result::unbounded;
      }
    }
  if (!independent) return plane_set_result::unbounded;

  vexo_bbox_t box = vexo_bbox_empty();
  bool any = false;
  for (size_t i = 0; i < h.size(); ++i)
    for (size_t j = i + 1; j < h.size(); ++j)
      for (size_t k = j + 1; k < h.size(); ++k) {
        vec3 ni{h[i].a, h[i].b, h[i].c}, nj{h[j].a, h[j].b, h[j].c}, nk{h[k].a, h[k].b, h[k].c};
        double det = dot(ni, cross(nj, nk));
        if (!(std::fabs(det) >= 1e-14)) continue;
        // Cramer's rule in vector form.
        vec3 p = (1.0 / det) * (h[i].d * cross(nj, nk) + h[j].d * cross(nk, ni) + h[k].d * cross(ni, nj));
        double scale = 1.0 + max2(std::fabs(p.x), max2(std::fabs(p.y), std::fabs(p.z)));
        bool ok = true;
        for (const halfspace_t& f : h)
          if (f.a * p.x + f.b * p.y + f.c * p.z - f.d > k_feasible * scale) {
            ok = false;
            break;
          }
        if (!ok) continue;
        include(box, p);
        any = true;
      }
  if (!any) return plane_set_result::empty;
  *out = box;
  return plane_set_result::bounded;
}

int tighten_bbox_vertex_enum(const vexo_system* sys, vexo_node_id_t root, vexo_bbox_t* out) {
  constexpr size_t k_max_planes = 64;
  if (!sys || !out) return -1;
  try {
    std::vector<halfspace_t> hs;
    std::vector<vexo_node_id_t> stack{root};
    size_t visits = 0;
    while (!stack.empty()) {
      vexo_node_id_t id = stack.back();
      stack.pop_back();
      // More visits than nodes means a cycle in a corrupted tree.
      if (id >= sys->nodes.count || ++visits > sys->nodes.count) return -1;
      const vexo_node_t& node = sys->nodes.data[id];
      vexo_operation_t op = VEXO_NODE_OP(&node);
      if (op == VEXO_OP_INTERSECTION) {
        stack.push_back(node.data.op.right);
        stack.push_back(node.data.op.left);
        continue;
      }
      if (op != VEXO_OP_PRIMITIVE) return -1;
      vexo_primitive_id_t pid = node.data.primitive.primitive_id;
      if (pid >= sys->primitives.count) return -1;
      const vexo_primitive_entry_t& prim = sys->primitives.data[pid];
      if (prim.type != VEXO_PRIMITIVE_PLANE || hs.size() == k_max_planes) return -1;
      int sense = node.data.primitive.sense;
      double e = (node.data.primitive.inverted ? -sense : sense) > 0 ? 1.0 : -1.0;
      const vexo_plane_data_t& p = prim.data.plane;
      hs.push_back({-e * p.a, -e * p.b, -e * p.c, e * p.d});
    }
    if (hs.size() < 3) return -1;
    vexo_bbox_t box;
    if (plane_set_bbox(hs.data(), hs.size(), &box) != plane_set_result::bounded) return -1;
    *out = widened(box, 1.0, 1.0, 1.0);
    return 0;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "tighten_bbox_vertex_enum: out of memory");
    return -1;
  }
}

namespace {

vexo_bbox_t complement_box() {
  const double r = VEXO_BBOX_COMPLEMENT;
  return {-r, r, -r, r, -r, r};
}

vexo_bbox_t leaf_box(const vexo_system& sys, const vexo_node_t& node) {
  vexo_primitive_id_t pid = node.data.primitive.primitive_id;
  if (pid >= sys.primitives.count) return vexo_bbox_empty();  // evaluates outside
  const vexo_primitive_entry_t& prim = sys.primitives.data[pid];
  int sense = node.data.primitive.sense;
  int effective = node.data.primitive.inverted ? -sense : sense;
  return vexo_halfspace_bbox(prim.type, &prim.data, effective);
}

// Post-order walk with an explicit stack: trees from long intersection
// chains are deep enough to overflow the call stack.
vexo_bbox_t tree_box(const vexo_system& sys, vexo_node_id_t root) {
  struct frame {
    vexo_node_id_t id;
    int stage;
  };
  std::vector<frame> stack{{root, 0}};
  std::vector<vexo_bbox_t> values;
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.id >= sys.nodes.count) {
      values.push_back(vexo_bbox_empty());
      stack.pop_back();
      continue;
    }
    // A path longer than the node count means a cycle.
    if (stack.size() > sys.nodes.count) {
      VEXO_LOG_WARN("vexo_get_bbox: cycle through node %u", (unsigned)f.id);
      return vexo_bbox_infinite();
    }
    const vexo_node_t& node = sys.nodes.data[f.id];
    vexo_operation_t op = VEXO_NODE_OP(&node);
    if (op == VEXO_OP_PRIMITIVE || op == VEXO_OP_COMPLEMENT) {
      values.push_back(op == VEXO_OP_PRIMITIVE ? leaf_box(sys, node) : complement_box());
      stack.pop_back();
      continue;
    }
    if (op != VEXO_OP_UNION && op != VEXO_OP_INTERSECTION && op != VEXO_OP_DIFFERENCE) {
      values.push_back(vexo_bbox_empty());
      stack.pop_back();
      continue;
    }
    // A difference is bounded by its left operand alone.
    int needed = op == VEXO_OP_DIFFERENCE ? 1 : 2;
    if (f.stage < needed) {
      vexo_node_id_t child = f.stage == 0 ? node.data.op.left : node.data.op.right;
      ++f.stage;
      stack.push_back({child, 0});  // f is invalid from here on
      continue;
    }
    if (needed == 2) {
      vexo_bbox_t right = values.back();
      values.pop_back();
      vexo_bbox_t left = values.back();
      values.back() = op == VEXO_OP_UNION ? vexo_bbox_union(&left, &right) : vexo_bbox_intersection(&left, &right);
    }
    stack.pop_back();
  }
  return values.empty() ? vexo_bbox_empty() : values.back();
}

}  // namespace
}  // namespace vexo

extern "C" {

vexo_bbox_t vexo_primitive_bbox(vexo_primitive_type_t type, const vexo_primitive_data_t* data) {
  if (!data) return vexo_bbox_empty();
  const vexo_primitive_desc_t* desc = vexo_primitive_get_desc(type);
  if (!desc || !desc->bbox) return vexo_bbox_infinite();
  return desc->bbox(data);
}

vexo_bbox_t vexo_halfspace_bbox(vexo_primitive_type_t type, const vexo_primitive_data_t* data, int sense) {
  if (!data) return vexo_bbox_empty();
  const double big = VEXO_BBOX_INFINITE;
  bool negative = sense <= 0;
  switch (type) {
    case VEXO_PRIMITIVE_PLANE: {
      // A plane across one axis bounds that axis on one side.
      const vexo_plane_data_t& p = data->plane;
      const double n[3] = {p.a, p.b, p.c};
      vexo_bbox_t b = vexo_bbox_infinite();
      double* lo[3] = {&b.min_x, &b.min_y, &b.min_z};
      double* hi[3] = {&b.max_x, &b.max_y, &b.max_z};
      for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3, k = (i + 2) % 3;
        if (!(std::fabs(n[i]) > 1e-9) || std::fabs(n[j]) >= 1e-9 || std::fabs(n[k]) >= 1e-9) continue;
        double at = -p.d / n[i];
        bool above = (n[i] > 0.0) != negative;  // the side where n . p + d >= 0 when sense > 0
        if (above) {
          *lo[i] = at;
          *hi[i] = big;
        } else {
          *lo[i] = -big;
          *hi[i] = at;
        }
      }
      return b;
    }
    case VEXO_PRIMITIVE_SPHERE:
    case VEXO_PRIMITIVE_CYLINDER_X:
    case VEXO_PRIMITIVE_CYLINDER_Y:
    case VEXO_PRIMITIVE_CYLINDER_Z:
    case VEXO_PRIMITIVE_RPP:
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z:
    case VEXO_PRIMITIVE_RCC:
    case VEXO_PRIMITIVE_BOX:
    case VEXO_PRIMITIVE_SPH:
    case VEXO_PRIMITIVE_TRC:
    case VEXO_PRIMITIVE_ELL:
    case VEXO_PRIMITIVE_REC:
    case VEXO_PRIMITIVE_WED:
    case VEXO_PRIMITIVE_RHP:
    case VEXO_PRIMITIVE_ARB:
      return negative ? vexo_primitive_bbox(type, data) : vexo_bbox_infinite();
    case VEXO_PRIMITIVE_QUADRIC: {
      if (!negative) return vexo_bbox_infinite();
      vexo_bbox_t b = vexo::bbox_quadric(data);
      return vexo::is_finite_box(b) ? b : vexo_bbox_infinite();
    }
    default:
      return vexo_bbox_infinite();
  }
}

vexo_bbox_t vexo_get_bbox(const struct vexo_system* sys, vexo_node_id_t node_id) {
  if (!sys || node_id >= sys->nodes.count) return vexo_bbox_empty();
  try {
    return vexo::tree_box(*sys, node_id);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_get_bbox: out of memory walking node %u", (unsigned)node_id);
    return vexo_bbox_infinite();
  }
}

vexo_bbox_t vexo_bbox_empty(void) { return {DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX}; }

vexo_bbox_t vexo_bbox_infinite(void) {
  const double r = VEXO_BBOX_INFINITE;
  return {-r, r, -r, r, -r, r};
}

vexo_bbox_t vexo_bbox_union(const vexo_bbox_t* a, const vexo_bbox_t* b) {
  if (!a || !b) return vexo_bbox_empty();
  return {std::fmin(a->min_x, b->min_x), std::fmax(a->max_x, b->max_x), std::fmin(a->min_y, b->min_y),
          std::fmax(a->max_y, b->max_y), std::fmin(a->min_z, b->min_z), std::fmax(a->max_z, b->max_z)};
}

bool vexo_bbox_intersects(const vexo_bbox_t* a, const vexo_bbox_t* b) {
  if (!a || !b) return false;
  return a->min_x <= b->max_x && b->min_x <= a->max_x && a->min_y <= b->max_y && b->min_y <= a->max_y &&
         a->min_z <= b->max_z && b->min_z <= a->max_z;
}

vexo_bbox_t vexo_bbox_intersection(const vexo_bbox_t* a, const vexo_bbox_t* b) {
  if (!vexo_bbox_intersects(a, b)) return vexo_bbox_empty();
  vexo_bbox_t r{std::fmax(a->min_x, b->min_x), std::fmin(a->max_x, b->max_x), std::fmax(a->min_y, b->min_y),
                std::fmin(a->max_y, b->max_y), std::fmax(a->min_z, b->min_z), std::fmin(a->max_z, b->max_z)};
  // An operand that is itself empty (min > max) overlaps nothing.
  return vexo_bbox_is_valid(&r) ? r : vexo_bbox_empty();
}

bool vexo_bbox_contains_point(const vexo_bbox_t* box, double x, double y, double z) {
  return box && x >= box->min_x && x <= box->max_x && y >= box->min_y && y <= box->max_y && z >= box->min_z &&
         z <= box->max_z;
}

bool vexo_bbox_contains(const vexo_bbox_t* outer, const vexo_bbox_t* inner) {
  return outer && inner && inner->min_x >= outer->min_x && inner->max_x <= outer->max_x &&
         inner->min_y >= outer->min_y && inner->max_y <= outer->max_y && inner->min_z >= outer->min_z &&
         inner->max_z <= outer->max_z;
}

void vexo_bbox_center(const vexo_bbox_t* box, double* x, double* y, double* z) {
  if (!box) return;
  if (x) *x = 0.5 * (box->min_x + box->max_x);
  if (y) *y = 0.5 * (box->min_y + box->max_y);
  if (z) *z = 0.5 * (box->min_z + box->max_z);
}

void vexo_bbox_dimensions(const vexo_bbox_t* box, double* w, double* h, double* d) {
  if (!box) return;
  if (w) *w = box->max_x - box->min_x;
  if (h) *h = box->max_y - box->min_y;
  if (d) *d = box->max_z - box->min_z;
}

bool vexo_bbox_is_valid(const vexo_bbox_t* box) {
  return box && box->min_x <= box->max_x && box->min_y <= box->max_y && box->min_z <= box->max_z;
}

double vexo_bbox_volume(const vexo_bbox_t* box) {
  if (!vexo_bbox_is_valid(box)) return 0.0;
  return (box->max_x - box->min_x) * (box->max_y - box->min_y) * (box->max_z - box->min_z);
}

double vexo_bbox_surface_area(const vexo_bbox_t* box) {
  if (!vexo_bbox_is_valid(box)) return 0.0;
  double w = box->max_x - box->min_x, h = box->max_y - box->min_y, d = box->max_z - box->min_z;
  return 2.0 * (w * h + h * d + d * w);
}

}  // extern "C"

// --- tightening -------------------------------------------------------------

namespace vexo {
namespace {

// Bisection halves the interval each step; a start box of +-1e10 reaches a
// tolerance of 1e-9 in about 65 steps. The cap only guards against a
// tolerance below what the doubles can resolve, where the midpoint test
// stops first anyway.
constexpr int k_max_bisections = 256;

// Boxes whose extent passes this on some axis are treated as unbounded (the
// infinite box is 1e10, a complement's 1e6).
constexpr double k_max_finite_extent = 900000.0;

// The octree of numerical tightening: its root cube and depth.
constexpr double k_octree_half_size = VEXO_BBOX_COMPLEMENT;
constexpr int k_octree_depth = 10;

double& lower(vexo_bbox_t& b, int axis) { return axis == 0 ? b.min_x : axis == 1 ? b.min_y : b.min_z; }
double& upper(vexo_bbox_t& b, int axis) { return axis == 0 ? b.max_x : axis == 1 ? b.max_y : b.max_z; }

bool finite_box(const vexo_bbox_t& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.max_x) && std::isfinite(b.min_y) && std::isfinite(b.max_y) &&
         std::isfinite(b.min_z) && std::isfinite(b.max_z) && vexo_bbox_is_valid(&b);
}

bool strictly_valid(const vexo_bbox_t& b) { return b.min_x < b.max_x && b.min_y < b.max_y && b.min_z < b.max_z; }

bool bounded_extent(const vexo_bbox_t& b) {
  return b.max_x - b.min_x <= k_max_finite_extent && b.max_y - b.min_y <= k_max_finite_extent &&
         b.max_z - b.min_z <= k_max_finite_extent;
}

bool nothing_in(const vexo_system_t* sys, vexo_node_id_t root, const vexo_bbox_t& box) {
  return vexo_tree_box_relation(sys, root, &box) == VEXO_RELATION_POSITIVE;
}

// Bisection of each bound in turn: a slab the box relation proves empty is
// cut off. Only POSITIVE (proved empty) moves a bound, so the result still
// holds every point of the region.
bool tighten(const vexo_system_t* sys, vexo_node_id_t root, const vexo_bbox_t& start, double tol, vexo_bbox_t* out) {
  if (!finite_box(start)) return false;
  vexo_bbox_t box = start;
  for (int axis = 0; axis < 3; ++axis) {
    double lo = lower(box, axis), hi = upper(box, axis);
    for (int i = 0; i < k_max_bisections && hi - lo > tol; ++i) {
      double mid = 0.5 * (lo + hi);
      if (!(mid > lo && mid < hi)) break;  // no double left between the ends
      vexo_bbox_t slab = box;
      upper(slab, axis) = mid;
      if (nothing_in(sys, root, slab)) {
        lower(box, axis) = lo = mid;
      } else {
        hi = mid;
      }
    }
    lo = lower(box, axis);
    hi = upper(box, axis);
    for (int i = 0; i < k_max_bisections && hi - lo > tol; ++i) {
      double mid = 0.5 * (lo + hi);
      if (!(mid > lo && mid < hi)) break;
      vexo_bbox_t slab = box;
      lower(slab, axis) = mid;
      if (nothing_in(sys, root, slab)) {
        upper(box, axis) = hi = mid;
      } else {
        lo = mid;
      }
    }
  }
  *out = box;
  return true;
}

// The union of the octree boxes that may hold the region: proved-empty
// boxes are dropped, proved-full boxes and the leaves kept.
bool octree_collect_bbox(const vexo_system_t* sys, vexo_node_id_t root, vexo_bbox_t* out) {
  struct cell {
    vexo_bbox_t box;
    int depth;
  };
  const double h = k_octree_half_size;
  std::vector<cell> stack{{{-h, h, -h, h, -h, h}, k_octree_depth}};
  vexo_bbox_t acc = vexo_bbox_empty();
  bool any = false;
  while (!stack.empty()) {
    cell c = stack.back();
    stack.pop_back();
    vexo_box_relation_t rel = vexo_tree_box_relation(sys, root, &c.box);
    if (rel == VEXO_RELATION_POSITIVE) continue;
    if (rel == VEXO_RELATION_NEGATIVE || c.depth == 0) {
      acc = vexo_bbox_union(&acc, &c.box);
      any = true;
      continue;
    }
    double w = c.box.max_x - c.box.min_x, d = c.box.max_y - c.box.min_y, e = c.box.max_z - c.box.min_z;
    int axis = (w >= d && w >= e) ? 0 : (d >= e ? 1 : 2);
    double mid = 0.5 * (lower(c.box, axis) + upper(c.box, axis));
    cell a = {c.box, c.depth - 1}, b = {c.box, c.depth - 1};
    upper(a.box, axis) = mid;
    lower(b.box, axis) = mid;
    stack.push_back(b);
    stack.push_back(a);
  }
  if (!any) return false;
  *out = acc;
  return true;
}

bool numerical(const vexo_system_t* sys, vexo_node_id_t root, double tol, vexo_bbox_t* out) {
  vexo_bbox_t start;
  if (tighten_bbox_vertex_enum(sys, root, &start) != 0 && !octree_collect_bbox(sys, root, &start)) return false;
  return tighten(sys, root, start, tol, out);
}

bool check_tightening(const vexo_system_t* sys, vexo_node_id_t root, double tol, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return false;
  }
  if (!(tol > 0) || !std::isfinite(tol)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: tolerance %g must be positive and finite", fn, tol);
    return false;
  }
  if (root >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u out of range (have %zu nodes)", fn, (unsigned)root,
                          sys->nodes.count);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace vexo

extern "C" {

int vexo_tighten_tree_bbox(const struct vexo_system* sys, vexo_node_id_t root, const vexo_bbox_t* start, double tol,
                           vexo_bbox_t* out) {
  const char* fn = "vexo_tighten_tree_bbox";
  if (!vexo::check_tightening(sys, root, tol, fn)) return -1;
  if (!start || !out) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL box", fn);
    return -1;
  }
  if (!vexo::tighten(sys, root, *start, tol, out)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: start box [%g,%g]x[%g,%g]x[%g,%g] is not finite and valid", fn,
                          start->min_x, start->max_x, start->min_y, start->max_y, start->min_z, start->max_z);
    return -1;
  }
  return 0;
}

int vexo_tighten_bbox_numerical(const struct vexo_system* sys, vexo_node_id_t root, double tol, vexo_bbox_t* out) {
  const char* fn = "vexo_tighten_bbox_numerical";
  if (!vexo::check_tightening(sys, root, tol, fn)) return -1;
  if (!out) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL box", fn);
    return -1;
  }
  try {
    if (vexo::numerical(sys, root, tol, out)) return 0;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return -1;
  }
  vexo_set_error_detail(VEXO_ERR_EMPTY, "%s: no part of node %u's region was found", fn, (unsigned)root);
  return -1;
}

int vexo_tighten_all_bboxes(struct vexo_system* sys, double tol) {
  const char* fn = "vexo_tighten_all_bboxes";
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  if (!(tol > 0) || !std::isfinite(tol)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: tolerance %g must be positive and finite", fn, tol);
    return -1;
  }
  int replaced = 0;
  for (size_t c = 0; c < sys->cells.count; ++c) {
    if (vexo::interrupted_now()) return -1;
    vexo_node_id_t root = sys->cells.data[c].root_node_id;
    if (root >= sys->nodes.count) continue;
    const vexo_bbox_t box = sys->nodes.data[root].bbox;
    if (!vexo_bbox_is_valid(&box)) continue;
    vexo_bbox_t start = box, tight;
    if (!vexo::bounded_extent(box)) {
      if (vexo::tighten_bbox_vertex_enum(sys, root, &start) != 0) continue;
    } else if (vexo::nothing_in(sys, root, box)) {
      continue;
    }
    if (!vexo::tighten(sys, root, start, tol, &tight) || !vexo::strictly_valid(tight)) continue;
    // Both boxes hold the region; their overlap never widens a bound.
    vexo_bbox_t stored = vexo_bbox_intersection(&tight, &box);
    if (!vexo::strictly_valid(stored)) continue;
    sys->nodes.data[root].bbox = stored;
    ++replaced;
  }
  // Node boxes feed the spatial index and the universe boxes.
  if (replaced > 0) vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return replaced;
}

int vexo_compute_bounding_sphere(const struct vexo_system* sys, double tol, double* cx, double* cy, double* cz,
                                 double* radius) {
  const char* fn = "vexo_compute_bounding_sphere";
  if (!sys || !cx || !cy || !cz || !radius) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return -1;
  }
  if (!(tol > 0) || !std::isfinite(tol)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: tolerance %g must be positive and finite", fn, tol);
    return -1;
  }
  if (sys->cells.count == 0) {
    vexo_set_error_detail(VEXO_ERR_EMPTY, "%s: the system has no cells", fn);
    return -1;
  }
  vexo_bbox_t model = vexo_bbox_empty();
  bool any = false;
  try {
    // Bounded cells first, then the ones whose box is unbounded, each
    // tightened numerically; a result that stays unbounded (the outside
    // world) is left out.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t c = 0; c < sys->cells.count; ++c) {
        if (vexo::interrupted_now()) return -1;
        vexo_node_id_t root = sys->cells.data[c].root_node_id;
        if (root >= sys->nodes.count) continue;
        const vexo_bbox_t& box = sys->nodes.data[root].bbox;
        if (!vexo_bbox_is_valid(&box) || vexo::bounded_extent(box) != (pass == 0)) continue;
        vexo_bbox_t tight;
        if (pass == 0) {
          if (vexo::nothing_in(sys, root, box) || !vexo::tighten(sys, root, box, tol, &tight) ||
              !vexo::strictly_valid(tight))
            continue;
        } else if (!vexo::numerical(sys, root, tol, &tight) || !vexo::finite_box(tight) ||
                   !vexo::bounded_extent(tight)) {
          continue;
        }
        model = vexo_bbox_union(&model, &tight);
        any = true;
      }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return -1;
  }
  if (!any) {
    vexo_set_error_detail(VEXO_ERR_EMPTY, "%s: no cell has a usable bounding box", fn);
    return -1;
  }
  vexo_bbox_center(&model, cx, cy, cz);
  double w, h, d;
  vexo_bbox_dimensions(&model, &w, &h, &d);
  // 1% margin so that the sphere clears the box corners after rounding.
  *radius = 0.5 * std::sqrt(w * w + h * h + d * d) * 1.01;
  return 0;
}

}  // extern "C"
