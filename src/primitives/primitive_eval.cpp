#include "primitive_eval.h"

#include <cmath>

#include "primitive_desc.hpp"
#include "primitive_eval.hpp"
#include "vexo_log.h"

namespace vexo {
namespace {

// Box bounds are clamped to this magnitude before centres and half-widths
// are formed, so that infinite boxes (cylinders and cones carry +-inf) give
// no inf - inf; its square still fits a double with room for a sum of three.
constexpr double k_box_clamp = 1e100;

constexpr double k_unknown_bound = 1e30;

struct range {
  double lo, hi;
};

inline vexo_interval_t out(range r) { return {r.lo, r.hi}; }
inline vexo_interval_t constant(double v) { return {v, v}; }

// Range of (x - c)^2 over [x0, x1].
inline range sq_offset(double x0, double x1, double c) {
  double a = (x0 - c) * (x0 - c), b = (x1 - c) * (x1 - c);
  return {(c >= x0 && c <= x1) ? 0.0 : min2(a, b), max2(a, b)};
}

// Range of v^2 for v in r.
inline range sq(range r) {
  double a = r.lo * r.lo, b = r.hi * r.hi;
  return {(r.lo <= 0.0 && r.hi >= 0.0) ? 0.0 : min2(a, b), max2(a, b)};
}

// Range of |v| for v in r.
inline range abs_range(range r) {
  double a = std::fabs(r.lo), b = std::fabs(r.hi);
  return {(r.lo <= 0.0 && r.hi >= 0.0) ? 0.0 : min2(a, b), max2(a, b)};
}

// Range of a*x over [x0, x1]; a zero coefficient contributes nothing even
// over an infinite interval.
inline range scaled(double a, double x0, double x1) {
  if (a == 0.0) return {0.0, 0.0};
  return a > 0.0 ? range{a * x0, a * x1} : range{a * x1, a * x0};
}

inline range add(range a, range b) { return {a.lo + b.lo, a.hi + b.hi}; }

// Range of g(t) = |t - m| - m (a slab or axial term, convex in t) over r.
inline range vee(range r, double m) {
  auto g = [m](double t) { return std::fabs(t - m) - m; };
  double tm = m < r.lo ? r.lo : (m > r.hi ? r.hi : m);
  return {g(tm), max2(g(r.lo), g(r.hi))};
}

// max(f1, f2) over a box lies in [max lo, max hi].
inline range max_of(range a, range b) { return {max2(a.lo, b.lo), max2(a.hi, b.hi)}; }

// Centre and half-widths of a box with clamped bounds.
struct box_geom {
  vec3 c, h;
};

inline double clamp_bound(double v) { return v < -k_box_clamp ? -k_box_clamp : (v > k_box_clamp ? k_box_clamp : v); }

box_geom geometry(const vexo_bbox_t& b) {
  vec3 lo{clamp_bound(b.min_x), clamp_bound(b.min_y), clamp_bound(b.min_z)};
  vec3 hi{clamp_bound(b.max_x), clamp_bound(b.max_y), clamp_bound(b.max_z)};
  return {0.5 * (lo + hi), 0.5 * (hi - lo)};
}

// Exact range of the affine function g.p + k over the box.
inline range affine(vec3 g, double k, const box_geom& b) {
  double m = dot(g, b.c) + k;
  double r = std::fabs(g.x) * b.h.x + std::fabs(g.y) * b.h.y + std::fabs(g.z) * b.h.z;
  return {m - r, m + r};
}

// Range of (p - origin).g over the box.
inline range projection(vec3 g, vec3 origin, const box_geom& b) { return affine(g, -dot(g, origin), b); }

inline vec3 corner(const box_geom& b, int i) {
  return {b.c.x + ((i & 1) ? b.h.x : -b.h.x), b.c.y + ((i & 2) ? b.h.y : -b.h.y),
          b.c.z + ((i & 4) ? b.h.z : -b.h.z)};
}

// --- Analytic kinds: exact ranges -------------------------------------------

range cone_range(const vexo_cone_data_t& c, range axial_sq, range radial_sq, double u0, double u1) {
  double t = c.tan_angle_sq;
  range f = radial_sq;
  if (t > 0.0) f = {radial_sq.lo - t * axial_sq.hi, radial_sq.hi - t * axial_sq.lo};
  if (t < 0.0) f = {radial_sq.lo - t * axial_sq.lo, radial_sq.hi - t * axial_sq.hi};
  // A one-nappe cone is 1 on the excluded side; the two-nappe range must not
  // claim that side inside.
  int s = c.sheet_selection;
  if (s > 0) {
    if (u1 < 0.0) return {1.0, 1.0};
    if (u0 < 0.0) f = {min2(f.lo, 1.0), max2(f.hi, 1.0)};
  } else if (s < 0) {
    if (u0 > 0.0) return {1.0, 1.0};
    if (u1 > 0.0) f = {min2(f.lo, 1.0), max2(f.hi, 1.0)};
  }
  return f;
}

// rho2 is the range of the squared distance from the axis, s2 of the squared
// axial offset.
range torus_range(const vexo_torus_data_t& t, range rho2, range s2) {
  if (t.minor_radius == 0.0) return {1.0, 1.0};
  double r0 = std::sqrt(rho2.lo), r1 = std::sqrt(rho2.hi), major = t.major_radius;
  double d0 = (r0 - major) * (r0 - major), d1 = (r1 - major) * (r1 - major);
  range w{(major >= r0 && major <= r1) ? 0.0 : min2(d0, d1), max2(d0, d1)};
  double m2 = t.minor_radius * t.minor_radius;
  range f{w.lo / m2 - 1.0, w.hi / m2 - 1.0};
  double b = t.axial_semiwidth_B;
  if (b > 0.0) f = add(f, {s2.lo / (b * b), s2.hi / (b * b)});
  return f;
}

// --- Finite bodies: enclosures in the body's own units ----------------------

// Distance from p to the segment [base, base + hv].
inline double segment_distance(vec3 p, vec3 base, vec3 hv, double h2) {
  vec3 w = p - base;
  return norm(w - clamp01(dot(w, hv) / h2) * hv);
}

range frustum_range(const vexo_bbox_t& box, vec3 base, vec3 hv, double r0, double r1) {
  double h2 = norm2(hv);
  if (!(h2 >= k_degenerate_len)) return {1.0, 1.0};
  box_geom g = geometry(box);
  range t = projection((1.0 / h2) * hv, base, g);
  range axial = vee(t, 0.5);
  double hl = std::sqrt(h2);
  axial = {axial.lo * hl, axial.hi * hl};

  // The distance to the axis segment is convex, so its maximum over the box
  // is at a corner. Its minimum is bounded below by the distance to the
  // infinite axis line (per-component ranges of the perpendicular part) and
  // by its 1-Lipschitz bound from the centre.
  double rho_hi = 0.0;
  for (int i = 0; i < 8; ++i) rho_hi = max2(rho_hi, segment_distance(corner(g, i), base, hv, h2));
  vec3 rows[3] = {vec3{1, 0, 0} - (hv.x / h2) * hv, vec3{0, 1, 0} - (hv.y / h2) * hv,
                  vec3{0, 0, 1} - (hv.z / h2) * hv};
  double perp2 = 0.0;
  for (const vec3& row : rows) perp2 += sq(projection(row, base, g)).lo;
  double rho_lo = max2(std::sqrt(perp2), segment_distance(g.c, base, hv, h2) - norm(g.h));

  double ra = r0 + clamp01(t.lo) * (r1 - r0), rb = r0 + clamp01(t.hi) * (r1 - r0);
  range radial{rho_lo - max2(ra, rb), rho_hi - min2(ra, rb)};
  return max_of(radial, axial);
}

// Slab 0 <= (p - origin).v <= |v| as a range over the box; false when v is
// degenerate.
inline bool slab_range(vec3 origin, vec3 v, const box_geom& g, range* r) {
  double l = norm(v);
  if (!(l >= k_degenerate_len)) return false;
  range s = projection((1.0 / l) * v, origin, g);
  *r = vee(s, 0.5 * l);
  return true;
}

}  // namespace

vexo_interval_t interval_plane(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_plane_data_t& p = d->plane;
  range f = add(add(scaled(p.a, b->min_x, b->max_x), scaled(p.b, b->min_y, b->max_y)), scaled(p.c, b->min_z, b->max_z));
  return {f.lo + p.d, f.hi + p.d};
}

vexo_interval_t interval_sphere(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_sphere_data_t& s = d->sphere;
  range f = add(add(sq_offset(b->min_x, b->max_x, s.center_x), sq_offset(b->min_y, b->max_y, s.center_y)),
                sq_offset(b->min_z, b->max_z, s.center_z));
  double r2 = s.radius * s.radius;
  return {f.lo - r2, f.hi - r2};
}

vexo_interval_t interval_sph(const vexo_primitive_data_t* d, const vexo_bbox_t* b) { return interval_sphere(d, b); }

static vexo_interval_t circle_interval(range u, range v, double r) {
  range f = add(u, v);
  return {f.lo - r * r, f.hi - r * r};
}

vexo_interval_t interval_cylinder_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cylinder_x_data_t& c = d->cyl_x;
  return circle_interval(sq_offset(b->min_y, b->max_y, c.center_y), sq_offset(b->min_z, b->max_z, c.center_z),
                         c.radius);
}
vexo_interval_t interval_cylinder_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cylinder_y_data_t& c = d->cyl_y;
  return circle_interval(sq_offset(b->min_x, b->max_x, c.center_x), sq_offset(b->min_z, b->max_z, c.center_z),
                         c.radius);
}
vexo_interval_t interval_cylinder_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cylinder_z_data_t& c = d->cyl_z;
  return circle_interval(sq_offset(b->min_x, b->max_x, c.center_x), sq_offset(b->min_y, b->max_y, c.center_y),
                         c.radius);
}

vexo_interval_t interval_cone_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cone_data_t& c = d->cone_x;
  return out(cone_range(c, sq_offset(b->min_x, b->max_x, c.apex_x),
                        add(sq_offset(b->min_y, b->max_y, c.apex_y), sq_offset(b->min_z, b->max_z, c.apex_z)),
                        b->min_x - c.apex_x, b->max_x - c.apex_x));
}
vexo_interval_t interval_cone_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cone_data_t& c = d->cone_y;
  return out(cone_range(c, sq_offset(b->min_y, b->max_y, c.apex_y),
                        add(sq_offset(b->min_x, b->max_x, c.apex_x), sq_offset(b->min_z, b->max_z, c.apex_z)),
                        b->min_y - c.apex_y, b->max_y - c.apex_y));
}
vexo_interval_t interval_cone_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_cone_data_t& c = d->cone_z;
  return out(cone_range(c, sq_offset(b->min_z, b->max_z, c.apex_z),
                        add(sq_offset(b->min_x, b->max_x, c.apex_x), sq_offset(b->min_y, b->max_y, c.apex_y)),
                        b->min_z - c.apex_z, b->max_z - c.apex_z));
}

// g(x) = max(lo - x, x - hi) is convex: its maximum over [x0, x1] is at an
// end, its minimum (lo - hi)/2 at the slab's midpoint when that is inside.
static range rpp_axis(double lo, double hi, double x0, double x1) {
  auto g = [lo, hi](double x) { return max2(lo - x, x - hi); };
  double mid = 0.5 * (lo + hi);
  double gmin = (mid >= x0 && mid <= x1) ? 0.5 * (lo - hi) : min2(g(x0), g(x1));
  return {gmin, max2(g(x0), g(x1))};
}

vexo_interval_t interval_box(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_box_data_t& r = d->box;
  range f = max_of(max_of(rpp_axis(r.min_x, r.max_x, b->min_x, b->max_x), rpp_axis(r.min_y, r.max_y, b->min_y, b->max_y)),
                   rpp_axis(r.min_z, r.max_z, b->min_z, b->max_z));
  return out(f);
}

vexo_interval_t interval_quadric(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const double* k = d->quadric.coeffs;
  range x{b->min_x, b->max_x}, y{b->min_y, b->max_y}, z{b->min_z, b->max_z};
  auto square = [](double a, range v) {
    if (a == 0.0) return range{0.0, 0.0};
    range s = sq(v);
    return a > 0.0 ? range{a * s.lo, a * s.hi} : range{a * s.hi, a * s.lo};
  };
  auto product = [](double a, range u, range v) {
    if (a == 0.0) return range{0.0, 0.0};
    double p[4] = {a * u.lo * v.lo, a * u.lo * v.hi, a * u.hi * v.lo, a * u.hi * v.hi};
    range r{p[0], p[0]};
    for (double q : p) r = {min2(r.lo, q), max2(r.hi, q)};
    return r;
  };
  range f = add(add(square(k[0], x), square(k[1], y)), square(k[2], z));
  f = add(f, add(add(product(k[3], x, y), product(k[4], y, z)), product(k[5], z, x)));
  f = add(f, add(add(scaled(k[6], x.lo, x.hi), scaled(k[7], y.lo, y.hi)), scaled(k[8], z.lo, z.hi)));
  return {f.lo + k[9], f.hi + k[9]};
}

vexo_interval_t interval_torus_x(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_torus_data_t& t = d->torus;
  return out(torus_range(t, add(sq_offset(b->min_y, b->max_y, t.center_y), sq_offset(b->min_z, b->max_z, t.center_z)),
                         sq_offset(b->min_x, b->max_x, t.center_x)));
}
vexo_interval_t interval_torus_y(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_torus_data_t& t = d->torus;
  return out(torus_range(t, add(sq_offset(b->min_x, b->max_x, t.center_x), sq_offset(b->min_z, b->max_z, t.center_z)),
                         sq_offset(b->min_y, b->max_y, t.center_y)));
}
vexo_interval_t interval_torus_z(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_torus_data_t& t = d->torus;
  return out(torus_range(t, add(sq_offset(b->min_x, b->max_x, t.center_x), sq_offset(b->min_y, b->max_y, t.center_y)),
                         sq_offset(b->min_z, b->max_z, t.center_z)));
}

vexo_interval_t interval_rcc(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_rcc_data_t& r = d->rcc;
  return out(frustum_range(*b, {r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z}, r.radius,
                           r.radius));
}

vexo_interval_t interval_trc(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_trc_data_t& r = d->trc;
  return out(frustum_range(*b, {r.base_x, r.base_y, r.base_z}, {r.height_x, r.height_y, r.height_z}, r.base_radius,
                           r.top_radius));
}

vexo_interval_t interval_box_general(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_box_general_data_t& r = d->box_general;
  box_geom g = geometry(*b);
  vec3 origin{r.corner_x, r.corner_y, r.corner_z};
  range s1, s2, s3;
  if (!slab_range(origin, {r.v1_x, r.v1_y, r.v1_z}, g, &s1) || !slab_range(origin, {r.v2_x, r.v2_y, r.v2_z}, g, &s2) ||
      !slab_range(origin, {r.v3_x, r.v3_y, r.v3_z}, g, &s3))
    return constant(1.0);
  return out(max_of(max_of(s1, s2), s3));
}

vexo_interval_t interval_wed(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_wed_data_t& r = d->wed;
  box_geom g = geometry(*b);
  vec3 origin{r.vertex_x, r.vertex_y, r.vertex_z};
  vec3 v1{r.v1_x, r.v1_y, r.v1_z}, v2{r.v2_x, r.v2_y, r.v2_z};
  range s1, s2, s3;
  if (!slab_range(origin, v1, g, &s1) || !slab_range(origin, v2, g, &s2) ||
      !slab_range(origin, {r.v3_x, r.v3_y, r.v3_z}, g, &s3))
    return constant(1.0);
  // The hypotenuse term is affine in p: (p - vertex).(v1/|v1|^2 + v2/|v2|^2) - 1, scaled.
  double scale = min2(norm(v1), norm(v2)) * 0.70710678118654752440;
  vec3 grad = scale * ((1.0 / norm2(v1)) * v1 + (1.0 / norm2(v2)) * v2);
  range hyp = affine(grad, -dot(grad, origin) - scale, g);
  return out(max_of(max_of(s1, s2), max_of(s3, hyp)));
}

vexo_interval_t interval_rec(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_rec_data_t& r = d->rec;
  vec3 base{r.base_x, r.base_y, r.base_z}, hv{r.height_x, r.height_y, r.height_z};
  vec3 axes[2] = {{r.axis1_x, r.axis1_y, r.axis1_z}, {r.axis2_x, r.axis2_y, r.axis2_z}};
  double h2 = norm2(hv);
  if (!(h2 >= k_degenerate_len) || !(min2(norm2(axes[0]), norm2(axes[1])) >= k_degenerate_len * k_degenerate_len))
    return constant(1.0);
  box_geom g = geometry(*b);
  range t = projection((1.0 / h2) * hv, base, g);
  range tc{clamp01(t.lo), clamp01(t.hi)};
  // q.a = (p - base).a - tc (H.a): both parts as intervals.
  range e{-1.0, -1.0};
  for (const vec3& a : axes) {
    double a2 = norm2(a);
    range pa = projection(a, base, g);
    range shift = scaled(dot(hv, a), tc.lo, tc.hi);
    range u{(pa.lo - shift.hi) / a2, (pa.hi - shift.lo) / a2};
    e = add(e, sq(u));
  }
  range axial = vee(t, 0.5);
  double hl = std::sqrt(h2);
  return out(max_of(e, {axial.lo * hl, axial.hi * hl}));
}

// Distance from a fixed point to the points of the box: exact range.
static range point_box_distance(const vexo_bbox_t& b, vec3 v) {
  range s = add(add(sq_offset(b.min_x, b.max_x, v.x), sq_offset(b.min_y, b.max_y, v.y)),
                sq_offset(b.min_z, b.max_z, v.z));
  return {std::sqrt(s.lo), std::sqrt(s.hi)};
}

vexo_interval_t interval_ell(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_ell_data_t& e = d->ell;
  range d1 = point_box_distance(*b, {e.v1_x, e.v1_y, e.v1_z});
  range d2 = point_box_distance(*b, {e.v2_x, e.v2_y, e.v2_z});
  return {d1.lo + d2.lo - e.major_axis_len, d1.hi + d2.hi - e.major_axis_len};
}

vexo_interval_t interval_rhp(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_rhp_data_t& r = d->rhp;
  vec3 base{r.base_x, r.base_y, r.base_z}, hv{r.height_x, r.height_y, r.height_z};
  vec3 rs[3] = {{r.r1_x, r.r1_y, r.r1_z}, {r.r2_x, r.r2_y, r.r2_z}, {r.r3_x, r.r3_y, r.r3_z}};
  double h2 = norm2(hv);
  if (!(h2 >= k_degenerate_len)) return constant(1.0);
  double h = std::sqrt(h2);
  vec3 axis = (1.0 / h) * hv;
  box_geom g = geometry(*b);
  range f = vee(projection(axis, base, g), 0.5 * h);
  for (const vec3& ri : rs) {
    double l = norm(ri);
    if (!(l >= k_degenerate_len)) return constant(1.0);
    // q.r^ with q = w - axis (w.axis) is affine in p.
    vec3 unit = (1.0 / l) * ri;
    vec3 n = unit - dot(axis, unit) * axis;
    range w = abs_range(projection(n, base, g));
    f = max_of(f, {w.lo - l, w.hi - l});
  }
  return out(f);
}

vexo_interval_t interval_arb(const vexo_primitive_data_t* d, const vexo_bbox_t* b) {
  const vexo_arb_data_t& a = d->arb;
  box_geom g = geometry(*b);
  range f{-1e30, -1e30};
  bool any = false;
  for (int i = 0, nf = arb_face_count(a); i < nf; ++i) {
    vec3 c1, n;
    if (!arb_face_plane(a, i, &c1, &n)) continue;
    f = max_of(f, projection(n, c1, g));
    any = true;
  }
  return any ? out(f) : constant(1.0);
}

}  // namespace vexo

extern "C" {

double vexo_primitive_eval(vexo_primitive_type_t type, const vexo_primitive_data_t* data, double x, double y,
                           double z) {
  if (!data) return 1.0;
  const vexo_primitive_desc_t* desc = vexo_primitive_get_desc(type);
  if (!desc) {
    VEXO_LOG_WARN("Unknown primitive type %d in evaluation", (int)type);
    return 1.0;
  }
  return desc->eval(data, x, y, z);
}

double vexo_primitive_eval_with_sense(vexo_primitive_type_t type, const vexo_primitive_data_t* data, int sense,
                                      double x, double y, double z) {
  double f = vexo_primitive_eval(type, data, x, y, z);
  return sense < 0 ? f : -f;
}

vexo_interval_t vexo_primitive_interval_eval(vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                             const vexo_bbox_t* box) {
  const vexo_primitive_desc_t* desc = vexo_primitive_get_desc(type);
  if (!desc || !box) return {-vexo::k_unknown_bound, vexo::k_unknown_bound};
  if (!data) return {1.0, 1.0};  // as point evaluation: outside
  vexo_interval_t r = desc->interval_eval(data, box);
  // A NaN bound (NaN in the box or the record) must not read as a decision.
  if (r.min != r.min) r.min = -vexo::k_unknown_bound;
  if (r.max != r.max) r.max = vexo::k_unknown_bound;
  return r;
}

}  // extern "C"
