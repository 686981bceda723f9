#include "primitive_transform.hpp"

#include <cmath>
#include <cstring>

#include "primitive_desc.hpp"
#include "primitive_eval.h"
#include "vec3.hpp"
#include "vexo_primitive_fields.hpp"

namespace vexo {
namespace {

// An entry of R within this of the identity's leaves the kind in place.
constexpr double k_identity_tol = 1e-10;
// Components of a mapped axis below this count as zero.
constexpr double k_axis_tol = 1e-10;

struct rigid {
  double r[3][3];
  vec3 t;
};

rigid from_matrix(const double* m) {
  rigid a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.r[i][j] = m[4 * i + j];
  a.t = {m[3], m[7], m[11]};
  return a;
}

vec3 map_vec(const rigid& a, vec3 v) {
  return {a.r[0][0] * v.x + a.r[0][1] * v.y + a.r[0][2] * v.z, a.r[1][0] * v.x + a.r[1][1] * v.y + a.r[1][2] * v.z,
          a.r[2][0] * v.x + a.r[2][1] * v.y + a.r[2][2] * v.z};
}

vec3 map_point(const rigid& a, vec3 p) { return map_vec(a, p) + a.t; }

// In-place mapping of a record's x, y, z fields.
void move_point(const rigid& a, double& x, double& y, double& z) {
  vec3 p = map_point(a, {x, y, z});
  x = p.x, y = p.y, z = p.z;
}
void move_vec(const rigid& a, double& x, double& y, double& z) {
  vec3 v = map_vec(a, {x, y, z});
  x = v.x, y = v.y, z = v.z;
}

bool is_identity(const rigid& a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(a.r[i][j] - (i == j ? 1.0 : 0.0)) > k_identity_tol) return false;
  return true;
}

double determinant(const rigid& a) {
  const auto& r = a.r;
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

vec3 unit_axis(int axis) { return axis == 0 ? vec3{1, 0, 0} : (axis == 1 ? vec3{0, 1, 0} : vec3{0, 0, 1}); }

// The image of a coordinate axis, normalised. Returns the coordinate axis it
// lies along (its sign in *sign), or -1 when it is oblique.
int classify_axis(const rigid& a, int axis, vec3* image, int* sign) {
  vec3 v = map_vec(a, unit_axis(axis));
  double len = norm(v);
  if (len > 1e-15) v = (1.0 / len) * v;
  *image = v;
  for (int k = 0; k < 3; ++k) {
    int j = (k + 1) % 3, l = (k + 2) % 3;
    if (std::fabs(component(v, j)) < k_axis_tol && std::fabs(component(v, l)) < k_axis_tol &&
        std::fabs(component(v, k)) >= k_axis_tol) {
      *sign = component(v, k) > 0 ? 1 : -1;
      return k;
    }
  }
  return -1;
}

vexo_primitive_data_t zeroed() {
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  return d;
}

// |p - P|^2 - s (u.(p - P))^2 - r2 as a quadric, u a unit vector:
// the quadratic block is I - s u u^T.
void axial_quadric(vec3 P, vec3 u, double s, double r2, vexo_primitive_type_t* t, vexo_primitive_data_t* out) {
  const double uu[3] = {u.x, u.y, u.z};
  double m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = (i == j ? 1.0 : 0.0) - s * uu[i] * uu[j];
  const double p[3] = {P.x, P.y, P.z};
  double mp[3];
  for (int i = 0; i < 3; ++i) mp[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
  *out = zeroed();
  double* k = out->quadric.coeffs;
  k[0] = m[0][0], k[1] = m[1][1], k[2] = m[2][2];
  k[3] = 2 * m[0][1], k[4] = 2 * m[1][2], k[5] = 2 * m[0][2];
  k[6] = -2 * mp[0], k[7] = -2 * mp[1], k[8] = -2 * mp[2];
  k[9] = p[0] * mp[0] + p[1] * mp[1] + p[2] * mp[2] - r2;
  *t = VEXO_PRIMITIVE_QUADRIC;
}

// |p - P|^2 - (u.(p - P))^2 - r^2.
void xform_cylinder_common(vec3 P, vec3 u, double r, vexo_primitive_type_t* t, vexo_primitive_data_t* out) {
  axial_quadric(P, u, 1.0, r * r, t, out);
}

// |p - A|^2 - (1 + tan^2)(u.(p - A))^2; the nappe selection cannot be kept.
void xform_cone_common(vec3 A, vec3 u, double tan2, vexo_primitive_type_t* t, vexo_primitive_data_t* out) {
  axial_quadric(A, u, 1.0 + tan2, 0.0, t, out);
}

const vexo_primitive_type_t k_cylinders[3] = {VEXO_PRIMITIVE_CYLINDER_X, VEXO_PRIMITIVE_CYLINDER_Y,
                                              VEXO_PRIMITIVE_CYLINDER_Z};
const vexo_primitive_type_t k_cones[3] = {VEXO_PRIMITIVE_CONE_X, VEXO_PRIMITIVE_CONE_Y, VEXO_PRIMITIVE_CONE_Z};
const vexo_primitive_type_t k_tori[3] = {VEXO_PRIMITIVE_TORUS_X, VEXO_PRIMITIVE_TORUS_Y, VEXO_PRIMITIVE_TORUS_Z};

// The axis cylinder's record: the two coordinates across `axis` and the radius.
void set_cylinder(int axis, vec3 P, double r, vexo_primitive_type_t* t, vexo_primitive_data_t* out) {
  *out = zeroed();
  if (axis == 0) out->cyl_x = {P.y, P.z, r};
  if (axis == 1) out->cyl_y = {P.x, P.z, r};
  if (axis == 2) out->cyl_z = {P.x, P.y, r};
  *t = k_cylinders[axis];
}

bool cylinder(int axis, vec3 P, double r, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vec3 P2 = map_point(a, P);
  if (is_identity(a)) {
    set_cylinder(axis, P2, r, t, out);
    return true;
  }
  vec3 u;
  int sign;
  int k = classify_axis(a, axis, &u, &sign);
  if (k >= 0)
    set_cylinder(k, P2, r, t, out);
  else
    xform_cylinder_common(P2, u, r, t, out);
  return true;
}

// A one-nappe cone keeps its nappe only when its axis stays on a coordinate
// axis; a reversed axis selects the opposite sheet. Under an oblique
// rotation the quadric would describe both nappes, so the transform fails
// instead, as for tori.
bool cone(int axis, const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
          vexo_primitive_data_t* out) {
  const vexo_cone_data_t c = in->cone_x;  // a copy: out may alias in
  rigid a = from_matrix(m);
  vec3 apex = map_point(a, {c.apex_x, c.apex_y, c.apex_z});
  int sheet = c.sheet_selection;
  int k = axis, sign = 1;
  vec3 u = unit_axis(axis);
  if (!is_identity(a)) k = classify_axis(a, axis, &u, &sign);
  if (k < 0) {
    if (sheet != 0) return false;
    xform_cone_common(apex, u, c.tan_angle_sq, t, out);
    return true;
  }
  *out = zeroed();
  out->cone_x = {apex.x, apex.y, apex.z, c.tan_angle_sq, sheet * sign};
  *t = k_cones[k];
  return true;
}

bool torus(int axis, const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
           vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vec3 u;
  int sign;
  int k = classify_axis(a, axis, &u, &sign);
  if (k < 0) return false;
  *out = *in;
  move_point(a, out->torus.center_x, out->torus.center_y, out->torus.center_z);
  out->torus.axis = (vexo_axis_t)k;
  *t = k_tori[k];
  return true;
}

}  // namespace

bool xform_plane(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                 vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  const vexo_plane_data_t& p = in->plane;
  vec3 n = map_vec(a, {p.a, p.b, p.c});
  double d = p.d;
  double len = norm(n);
  // Normalising the normal scales the whole equation, d included.
  if (len > 1e-15) {
    n = (1.0 / len) * n;
    d /= len;
  }
  *out = zeroed();
  out->plane = {n.x, n.y, n.z, d - dot(n, a.t)};
  *t = VEXO_PRIMITIVE_PLANE;
  return true;
}

// Same-kind records: the copy keeps every field, then the listed triples
// are mapped as points (P) or directions (V).
#define P(f) move_point(a, r.f##_x, r.f##_y, r.f##_z)
#define V(f) move_vec(a, r.f##_x, r.f##_y, r.f##_z)

bool xform_sphere(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                  vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_sphere_data_t r = in->sphere;
  P(center);
  *out = *in;
  out->sphere = r;
  *t = VEXO_PRIMITIVE_SPHERE;
  return true;
}

bool xform_sph(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  bool ok = xform_sphere(in, m, t, out);
  *t = VEXO_PRIMITIVE_SPH;
  return ok;
}

bool xform_ell(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_ell_data_t r = in->ell;
  P(v1);
  P(v2);
  *out = *in;
  out->ell = r;
  *t = VEXO_PRIMITIVE_ELL;
  return true;
}

bool xform_rcc(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_rcc_data_t r = in->rcc;
  P(base);
  V(height);
  *out = *in;
  out->rcc = r;
  *t = VEXO_PRIMITIVE_RCC;
  return true;
}

bool xform_trc(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_trc_data_t r = in->trc;
  P(base);
  V(height);
  *out = *in;
  out->trc = r;
  *t = VEXO_PRIMITIVE_TRC;
  return true;
}

bool xform_rec(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_rec_data_t r = in->rec;
  P(base);
  V(height);
  V(axis1);
  V(axis2);
  *out = *in;
  out->rec = r;
  *t = VEXO_PRIMITIVE_REC;
  return true;
}

bool xform_box_general(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                       vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_box_general_data_t r = in->box_general;
  P(corner);
  V(v1);
  V(v2);
  V(v3);
  *out = *in;
  out->box_general = r;
  *t = VEXO_PRIMITIVE_BOX;
  return true;
}

bool xform_wed(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_wed_data_t r = in->wed;
  P(vertex);
  V(v1);
  V(v2);
  V(v3);
  *out = *in;
  out->wed = r;
  *t = VEXO_PRIMITIVE_WED;
  return true;
}

bool xform_rhp(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_rhp_data_t r = in->rhp;
  P(base);
  V(height);
  V(r1);
  V(r2);
  V(r3);
  *out = *in;
  out->rhp = r;
  *t = VEXO_PRIMITIVE_RHP;
  return true;
}

#undef P
#undef V

bool xform_cylinder_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out) {
  return cylinder(0, {0.0, in->cyl_x.center_y, in->cyl_x.center_z}, in->cyl_x.radius, m, t, out);
}
bool xform_cylinder_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out) {
  return cylinder(1, {in->cyl_y.center_x, 0.0, in->cyl_y.center_z}, in->cyl_y.radius, m, t, out);
}
bool xform_cylinder_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out) {
  return cylinder(2, {in->cyl_z.center_x, in->cyl_z.center_y, 0.0}, in->cyl_z.radius, m, t, out);
}

bool xform_cone_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                  vexo_primitive_data_t* out) {
  return cone(0, in, m, t, out);
}
bool xform_cone_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                  vexo_primitive_data_t* out) {
  return cone(1, in, m, t, out);
}
bool xform_cone_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                  vexo_primitive_data_t* out) {
  return cone(2, in, m, t, out);
}

bool xform_torus_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out) {
  return torus(0, in, m, t, out);
}
bool xform_torus_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out) {
  return torus(1, in, m, t, out);
}
bool xform_torus_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out) {
  return torus(2, in, m, t, out);
}

// The RPP stays an RPP under a pure translation; otherwise it becomes a
// general box on its min corner.
bool xform_box(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  const vexo_box_data_t& b = in->box;
  vexo_primitive_data_t r = zeroed();
  if (is_identity(a)) {
    r.box = {b.min_x + a.t.x, b.max_x + a.t.x, b.min_y + a.t.y, b.max_y + a.t.y, b.min_z + a.t.z, b.max_z + a.t.z};
    *out = r;
    *t = VEXO_PRIMITIVE_RPP;
    return true;
  }
  vec3 c = map_point(a, {b.min_x, b.min_y, b.min_z});
  vec3 v1 = (b.max_x - b.min_x) * map_vec(a, {1, 0, 0});
  vec3 v2 = (b.max_y - b.min_y) * map_vec(a, {0, 1, 0});
  vec3 v3 = (b.max_z - b.min_z) * map_vec(a, {0, 0, 1});
  r.box_general = {c.x, c.y, c.z, v1.x, v1.y, v1.z, v2.x, v2.y, v2.z, v3.x, v3.y, v3.z};
  *out = r;
  *t = VEXO_PRIMITIVE_BOX;
  return true;
}

// Q'(p') = Q(R^T (p' - t)): with Q = p^T M p + b.p + K, the new block is
// R M R^T, the linear part R b - 2 M' t and the constant t^T M' t - (R b).t + K.
bool xform_quadric(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  const double* k = in->quadric.coeffs;
  const double q[3][3] = {{k[0], 0.5 * k[3], 0.5 * k[5]}, {0.5 * k[3], k[1], 0.5 * k[4]}, {0.5 * k[5], 0.5 * k[4], k[2]}};
  double rq[3][3], mq[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rq[i][j] = a.r[i][0] * q[0][j] + a.r[i][1] * q[1][j] + a.r[i][2] * q[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) mq[i][j] = rq[i][0] * a.r[j][0] + rq[i][1] * a.r[j][1] + rq[i][2] * a.r[j][2];
  vec3 rb = map_vec(a, {k[6], k[7], k[8]});
  const double tt[3] = {a.t.x, a.t.y, a.t.z};
  double mt[3];
  for (int i = 0; i < 3; ++i) mt[i] = mq[i][0] * tt[0] + mq[i][1] * tt[1] + mq[i][2] * tt[2];
  vexo_primitive_data_t r = zeroed();
  double* c = r.quadric.coeffs;
  c[0] = mq[0][0], c[1] = mq[1][1], c[2] = mq[2][2];
  c[3] = mq[0][1] + mq[1][0], c[4] = mq[1][2] + mq[2][1], c[5] = mq[0][2] + mq[2][0];
  c[6] = rb.x - 2 * mt[0], c[7] = rb.y - 2 * mt[1], c[8] = rb.z - 2 * mt[2];
  c[9] = tt[0] * mt[0] + tt[1] * mt[1] + tt[2] * mt[2] - dot(rb, a.t) + k[9];
  *out = r;
  *t = VEXO_PRIMITIVE_QUADRIC;
  return true;
}

// Corners map as points. A reflection turns every face normal (c2 - c1) x
// (c3 - c1) inwards, so the winding is reversed by swapping the second and
// third corner numbers.
bool xform_arb(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
               vexo_primitive_data_t* out) {
  rigid a = from_matrix(m);
  vexo_primitive_data_t r = *in;
  for (int i = 0, nc = arb_corner_count(r.arb); i < nc; ++i) move_point(a, r.arb.corners[i][0], r.arb.corners[i][1], r.arb.corners[i][2]);
  if (determinant(a) < 0.0) {
    for (int f = 0, nf = arb_face_count(r.arb); f < nf; ++f) {
      int32_t tmp = r.arb.faces[f][1];
      r.arb.faces[f][1] = r.arb.faces[f][2];
      r.arb.faces[f][2] = tmp;
    }
  }
  *out = r;
  *t = VEXO_PRIMITIVE_ARB;
  return true;
}

}  // namespace vexo

extern "C" {

bool vexo_primitive_transform(vexo_primitive_type_t in_type, const vexo_primitive_data_t* in_data, const double* mat,
                              vexo_primitive_type_t* out_type, vexo_primitive_data_t* out_data) {
  if (!in_data || !mat || !out_type || !out_data) return false;
  const vexo_primitive_desc_t* desc = vexo_primitive_get_desc(in_type);
  vexo_primitive_type_t type = in_type;
  vexo_primitive_data_t data = *in_data;
  bool ok = desc && desc->transform && desc->transform(in_data, mat, &type, &data);
  if (!ok) {
    // The caller gets the input back unchanged, with the failure.
    type = in_type;
    data = *in_data;
  }
  *out_type = type;
  *out_data = data;
  return ok;
}

}  // extern "C"
