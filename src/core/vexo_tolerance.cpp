/*
 * Compares numbers and primitive records within a tolerance, and puts planes and boxes into a
 * canonical form so that equal surfaces line up field by field. Canonicalizing scales a plane's
 * normal to unit length, flips the plane so its first significant normal component is not
 * negative, and orders each pair of box bounds. vexo_primitives_equal sends planes and arbs to
 * their own comparers and compares other kinds through the field lists of
 * vexo_primitive_fields.hpp, using vexo_numbers_equal for every value.
 */
#include "vexo_tolerance.h"

#include <cmath>

#include "vexo_primitive_fields.hpp"

namespace {

// Normal components below this count as zero when choosing a plane's
// orientation; the same bound decides whether a normal can be scaled.
constexpr double k_plane_eps = 1e-10;

// Example: 0x+0y-2z+4=0 has n=2 and becomes (0,0,-1,2); a and b are below k_plane_eps, so c=-1
// leads, giving (0,0,1,-2) with *inverted set.
void canonicalize_plane(vexo_plane_data_t& p, int8_t* inverted) {
  double n = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
  // A near-zero normal is left unscaled rather than divided by almost nothing, but its orientation
  // is still chosen below.
  if (n > k_plane_eps) {
    p.a /= n;
    p.b /= n;
    p.c /= n;
    p.d /= n;
  }
  // The first significant normal component decides the orientation.
  double lead = std::fabs(p.a) >= k_plane_eps ? p.a : (std::fabs(p.b) >= k_plane_eps ? p.b : p.c);
  if (lead < -k_plane_eps) {
    p.a = -p.a;
    p.b = -p.b;
    p.c = -p.c;
    p.d = -p.d;
    *inverted = 1;
  }
}

void order(double& lo, double& hi) {
  if (lo > hi) {
    double t = lo;
    lo = hi;
    hi = t;
  }
}

bool planes_equal(const vexo_plane_data_t& p1, const vexo_plane_data_t& p2, const vexo_config_t* tol,
                  int8_t* match_inverted) {
  // With unit normals from canonicalization, x is the cosine between them. At x near -1 the planes
  // match only if d is negated, because n.p+d=0 and -n.p-d=0 are one plane.
  double x = p1.a * p2.a + p1.b * p2.b + p1.c * p2.c;
  if (!vexo_numbers_equal(std::fabs(x), 1.0, tol)) return false;
  if (x > 0) return vexo_numbers_equal(p1.d, p2.d, tol);
  if (!vexo_numbers_equal(p1.d, -p2.d, tol)) return false;
  if (match_inverted) *match_inverted = 1;
  return true;
}

bool arbs_equal(const vexo_arb_data_t& a1, const vexo_arb_data_t& a2, const vexo_config_t* tol) {
  if (a1.num_corners != a2.num_corners || a1.num_faces != a2.num_faces) return false;
  // Corners are compared in stored order, so the same solid listed in another corner order does
  // not match. Face indices must match exactly.
  for (int i = 0; i < vexo::arb_corner_count(a1); ++i)
    for (int k = 0; k < 3; ++k)
      if (!vexo_numbers_equal(a1.corners[i][k], a2.corners[i][k], tol)) return false;
  for (int f = 0; f < vexo::arb_face_count(a1); ++f)
    for (int k = 0; k < 4; ++k)
      if (a1.faces[f][k] != a2.faces[f][k]) return false;
  return true;
}

}  // namespace

extern "C" {

bool vexo_numbers_equal(double a, double b, const vexo_config_t* tol) {
  if (!tol) tol = &VEXO_CONFIG_DEFAULT;
  if (a == b) return true;
  // Two values below zero_threshold are equal even with opposite signs.
  if (std::fabs(a) < tol->zero_threshold && std::fabs(b) < tol->zero_threshold) return true;
  double diff = std::fabs(a - b);
  if (diff <= tol->abs_tol) return true;
  // Example: with rel_tol 1e-3, 1000 and 1000.5 differ by 0.5, which is within 1000.5*1e-3=1.0005.
  return diff <= std::fmax(std::fabs(a), std::fabs(b)) * tol->rel_tol;
}

void vexo_canonicalize_primitive(vexo_primitive_type_t type, vexo_primitive_data_t* data, int8_t* inverted) {
  int8_t ignored = 0;
  // The caller may pass no flag; writes then go to a local.
  if (!inverted) inverted = &ignored;
  *inverted = 0;
  if (!data) return;
  if (type == VEXO_PRIMITIVE_PLANE) {
    canonicalize_plane(data->plane, inverted);
  } else if (type == VEXO_PRIMITIVE_RPP) {
    order(data->box.min_x, data->box.max_x);
    order(data->box.min_y, data->box.max_y);
    order(data->box.min_z, data->box.max_z);
  }
}

bool vexo_primitives_equal(vexo_primitive_type_t type1, const vexo_primitive_data_t* data1,
                           vexo_primitive_type_t type2, const vexo_primitive_data_t* data2,
                           const vexo_config_t* tol, int8_t* match_inverted) {
  if (match_inverted) *match_inverted = 0;
  if (!data1 || !data2 || type1 != type2) return false;
  if (type1 < VEXO_PRIMITIVE_PLANE || type1 > VEXO_PRIMITIVE_ARB) return false;
  if (type1 == VEXO_PRIMITIVE_PLANE) return planes_equal(data1->plane, data2->plane, tol, match_inverted);
  if (type1 == VEXO_PRIMITIVE_ARB) return arbs_equal(data1->arb, data2->arb, tol);

  int32_t i1 = 0, i2 = 0;
  // The integer field is compared only for kinds that report one.
  if (vexo::compared_int(type1, *data1, &i1)) {
    vexo::compared_int(type2, *data2, &i2);
    if (i1 != i2) return false;
  }
  vexo::double_fields f1 = vexo::compared_doubles(type1, *data1);
  vexo::double_fields f2 = vexo::compared_doubles(type2, *data2);
  // type1 equals type2 here, so both field lists have the same count.
  for (size_t i = 0; i < f1.count; ++i)
    if (!vexo_numbers_equal(f1.first[i], f2.first[i], tol)) return false;
  return true;
}

}  // extern "C"
