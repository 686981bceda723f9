// MCNP surface cards into primitives, half-space leaves and surface entries.
#include "surface_conv.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "arena.h"
#include "compat.h"
#include "mcnp_lexer.h"
#include "mcnp_lexer.hpp"
#include "primitive_validate.hpp"
#include "vec3.hpp"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_macrobody.h"
#include "vexo_numbering.hpp"
#include "vexo_transform.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Kinds in each axis group are declared x, y, z in a row (kx..kz, k_x..k_z, tx..tz), because
// build_primitive gets the axis index 0, 1 or 2 by subtracting the group's first kind.
enum class Kind {
  px, py, pz, p,
  so, sx, sy, sz, s,
  cx, cy, cz, c_x, c_y, c_z,
  kx, ky, kz, k_x, k_y, k_z,
  tx, ty, tz,
  gq, sq,
  x, y, z,
  rpp, rcc, sph, trc, ell, rec, box, wed, rhp, arb
};

// Coefficient counts checked before conversion; -1: the kind checks its own
// count (P takes 4 or 9, X/Y/Z 1 to 3 pairs, RHP 9 or 15, REC 10 or 12).
struct Mnemonic {
  const char* name;
  Kind kind;
  // When min and max are both -1, convert skips the count check. Otherwise convert refuses fewer
  // than min numbers, and it logs and truncates anything beyond max.
  int min, max;
};

// Searched in order, first match wins; "hex" is an alias that yields the same Kind::rhp as "rhp".
constexpr Mnemonic k_mnemonics[] = {
    {"px", Kind::px, 1, 1},    {"py", Kind::py, 1, 1},    {"pz", Kind::pz, 1, 1},    {"p", Kind::p, -1, -1},
    {"so", Kind::so, 1, 1},    {"sx", Kind::sx, 2, 2},    {"sy", Kind::sy, 2, 2},    {"sz", Kind::sz, 2, 2},
    {"s", Kind::s, 4, 4},      {"cx", Kind::cx, 1, 1},    {"cy", Kind::cy, 1, 1},    {"cz", Kind::cz, 1, 1},
    {"c/x", Kind::c_x, 3, 3},  {"c/y", Kind::c_y, 3, 3},  {"c/z", Kind::c_z, 3, 3},  {"kx", Kind::kx, 2, 3},
    {"ky", Kind::ky, 2, 3},    {"kz", Kind::kz, 2, 3},    {"k/x", Kind::k_x, 4, 5},  {"k/y", Kind::k_y, 4, 5},
    {"k/z", Kind::k_z, 4, 5},  {"tx", Kind::tx, 6, 6},    {"ty", Kind::ty, 6, 6},    {"tz", Kind::tz, 6, 6},
    {"gq", Kind::gq, 10, 10},  {"sq", Kind::sq, 7, 10},   {"x", Kind::x, -1, -1},    {"y", Kind::y, -1, -1},
    {"z", Kind::z, -1, -1},    {"rpp", Kind::rpp, 6, 6},  {"rcc", Kind::rcc, 7, 7},  {"sph", Kind::sph, 4, 4},
    {"trc", Kind::trc, 8, 8},  {"ell", Kind::ell, 7, 7},  {"rec", Kind::rec, -1, -1}, {"box", Kind::box, 12, 12},
    {"wed", Kind::wed, 12, 12}, {"rhp", Kind::rhp, -1, -1}, {"hex", Kind::rhp, -1, -1},
    // 24 corner coordinates, then up to six face codes.
    {"arb", Kind::arb, 24, 30},
};

const Mnemonic* find_mnemonic(const char* mnemonic) {
  for (const Mnemonic& s : k_mnemonics)
    if (vexo_strncasecmp(mnemonic, s.name, std::strlen(s.name) + 1) == 0) return &s;
  return nullptr;
}

// Everything the conversion of one card needs for its messages.
struct Card {
  // The system the surface is added to; convert creates its primitive, nodes and surface entry
  // here.
  vexo_system_t* sys;
  const mcnp_surface_t* surf;
  int id;
  // Filled by vexo_convert_surface with at most seven upper-cased characters, so it is always
  // terminated.
  char name[8];  // the mnemonic in capitals, for messages
};

bool fail(const Card& c, int code, const char* fmt, ...) VEXO_PRINTF(3, 4);
// The message is formatted once into a buffer of VEXO_ERROR_MESSAGE_SIZE (longer text is cut). It
// is recorded as the error with `code` and logged as a warning. Returning false lets callers write
// `return fail(...)`.
bool fail(const Card&, int code, const char* fmt, ...) {
  char msg[VEXO_ERROR_MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  vexo_set_error_detail(code, "%s", msg);
  VEXO_LOG_WARN("%s", msg);
  return false;
}

// The coefficient words as numbers. Words that are not plain numbers go
// through the entry shorthand first, so "1 2r" reads as 1 1 1 and
// "0 3i 4" as 0 1 2 3 4; anything still not a number is refused rather
// than read as 0.
bool read_numbers(const Card& c, std::vector<double>& out) {
  const char* text = c.surf->coefficients_str;
  // Clears `out` first, so a second pass over the expanded text starts empty. Stops at the first
  // word that is not a number and reports where it starts and how long it is.
  auto parse_all = [&](const char* t, const char** bad, size_t* bad_len) {
    out.clear();
    const char* cursor = t;
    const char* w = nullptr;
    // The lexer returns 0 when the text has no more words, which ends the loop.
    for (size_t n; (n = mcnp_lexer_get_next_token(&cursor, &w)) > 0;) {
      double v = 0.0;
      if (!mcnp_parse_number(w, n, &v)) {
        *bad = w;
        *bad_len = n;
        return false;
      }
      out.push_back(v);
    }
    return true;
  };
  const char* bad = nullptr;
  size_t bad_len = 0;
  // Plain numbers, the usual case, need no arena.
  if (parse_all(text, &bad, &bad_len)) return true;

  // The arena holds the expanded text and is freed below on every path after it is created.
  arena_t arena;
  if (!arena_init_with_size(&arena, std::strlen(text) * 2 + 256))
    return fail(c, VEXO_ERR_OUT_OF_MEMORY, "Surface %d (%s): out of memory reading coefficients", c.id, c.name);
  bool ok = false;
  if (const char* expanded = mcnp_expand_shorthand(&arena, text)) {
    ok = parse_all(expanded, &bad, &bad_len);
    // The offending word is quoted with at most 32 characters so the message stays within the
    // error buffer.
    if (!ok)
      fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (%s): coefficient '%.*s' is not a number", c.id, c.name,
           (int)(bad_len > 32 ? 32 : bad_len), bad);
  } else {
    // The expander's reason is copied before fail records a new error; vexo_get_last_error keeps
    // the expander's code.
    std::string why = vexo_get_error_detail();
    fail(c, vexo_get_last_error(), "Surface %d (%s): %s", c.id, c.name, why.c_str());
  }
  arena_free(&arena);
  return ok;
}

// Torus with A = 0 and B = C: the tube is swept about its own centre.
bool torus_is_sphere(double A, double B, double C) {
  // The tolerance is absolute (1e-12) below a scale of 1 and relative above it. For example, A =
  // 1e-13 and B = C = 2 give tol = 2e-12, so the card becomes a sphere of radius 2.
  double scale = std::fmax(std::fabs(B), std::fabs(C));
  double tol = scale < 1.0 ? 1e-12 : 1e-12 * scale;
  return std::fabs(A) <= tol && std::fabs(B - C) <= tol;
}

// Two axial positions closer than this (relative to their size) do not
// define a slope.
bool same_position(double a, double b) {
  // Relative tolerance with a floor of 1. For example, 1000 and 1000 + 5e-10 give a bound of 1e-9,
  // so they count as the same position.
  return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// Starts invalid with zeroed data, so a kind that sets nothing is caught by the validator.
struct Primitive {
  vexo_primitive_type_t type = VEXO_PRIMITIVE_INVALID;
  vexo_primitive_data_t data{};
};

void set_plane(Primitive& p, double a, double b, double cc, double d) {
  p.type = VEXO_PRIMITIVE_PLANE;
  // The record holds the plane as ax + by + cz + d = 0, which is why PX 5 becomes (1, 0, 0, -5).
  p.data.plane = {a, b, cc, d};
}

void set_sphere(Primitive& p, double x, double y, double z, double r) {
  p.type = VEXO_PRIMITIVE_SPHERE;
  p.data.sphere = {x, y, z, r};
}

// Cylinder parallel to `axis` through the off-axis point (u, v) (the two
// other coordinates in x, y, z order).
void set_cylinder(Primitive& p, int axis, double u, double v, double r) {
  static constexpr vexo_primitive_type_t types[3] = {VEXO_PRIMITIVE_CYLINDER_X, VEXO_PRIMITIVE_CYLINDER_Y,
                                                     VEXO_PRIMITIVE_CYLINDER_Z};
  p.type = types[axis];
  // Written through cyl_x whatever the axis; the type chosen above decides how the record is read.
  p.data.cyl_x = {u, v, r};  // the three cylinder records share one layout
}

void set_cone(Primitive& p, int axis, double x, double y, double z, double t2, int sheet) {
  static constexpr vexo_primitive_type_t types[3] = {VEXO_PRIMITIVE_CONE_X, VEXO_PRIMITIVE_CONE_Y,
                                                     VEXO_PRIMITIVE_CONE_Z};
  p.type = types[axis];
  // The record holds the apex, t² and the sheet: 0 for both sheets, and +1 or -1 as the card gives
  // it.
  p.data.cone_x = {x, y, z, t2, sheet};
}

// A point on `axis` at coordinate t.
vec3 on_axis(int axis, double t) {
  // For example, axis 1 and t = 3 give (0, 3, 0).
  return {axis == 0 ? t : 0.0, axis == 1 ? t : 0.0, axis == 2 ? t : 0.0};
}

// X, Y, Z cards: the surface of revolution about the axis through 1 to 3
// (position, radius) points.
bool build_axisymmetric_surface(const Card& c, int axis, const std::vector<double>& v, Primitive& p) {
  size_t n = v.size();
  if (n < 2)
    return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (%s): expected 1 to 3 (position, radius) pairs, got %zu numbers",
                c.id, c.name, n);
  // Entries past six are dropped with a warning, and an odd last entry is ignored.
  if (n > 6) {
    VEXO_LOG_WARN("Surface %d (%s): expected at most %d coefficients, got %zu", c.id, c.name, 6, n);
    n = 6;
  }
  if (n % 2) VEXO_LOG_WARN("Surface %d (%s): odd number of coefficients, the last one is ignored", c.id, c.name);
  size_t pairs = n / 2;
  double x1 = v[0], r1 = v[1];
  // One pair is a plane normal to the axis at x1, and its radius is unused. For example, X 4 2
  // gives (1, 0, 0, -4).
  if (pairs == 1) {
    vec3 nrm = on_axis(axis, 1.0);
    set_plane(p, nrm.x, nrm.y, nrm.z, -x1);
    return true;
  }
  double x2 = v[2], r2 = v[3];
  if (pairs == 2) {
    if (same_position(x1, x2))
      return fail(c, VEXO_ERR_INVALID_ARG,
                  "Surface %d (%s): degenerate definition: both points lie at axial position %g", c.id, c.name, x1);
    // Equal radii give a cylinder on the axis itself.
    if (std::fabs(r1 - r2) < 1e-10) {
      set_cylinder(p, axis, 0.0, 0.0, r1);
      return true;
    }
    // The apex is where the radius line reaches zero. For example, X 0 1 2 3 gives s = 1 and apex
    // = -1; both points lie above the apex, so sheet = +1 and t² = 1.
    double s = (r2 - r1) / (x2 - x1);
    double apex = x1 - r1 / s;
    // The sheet that holds the points; a point at the apex lies on both.
    auto side = [&](double xi) { return same_position(xi, apex) ? 0 : (xi > apex ? 1 : -1); };
    int s1 = side(x1), s2 = side(x2);
    // Both points on or above the apex give +1, both on or below give -1, and points on opposite
    // sides give 0 (both sheets).
    int sheet = (s1 >= 0 && s2 >= 0) ? 1 : ((s1 <= 0 && s2 <= 0) ? -1 : 0);
    vec3 a = on_axis(axis, apex);
    set_cone(p, axis, a.x, a.y, a.z, s * s, sheet);
    return true;
  }
  double x3 = v[4], r3 = v[5];
  if (same_position(x1, x2) || same_position(x1, x3) || same_position(x2, x3))
    return fail(c, VEXO_ERR_INVALID_ARG,
                "Surface %d (%s): degenerate definition: two of the points share an axial position (%g, %g, %g)",
                c.id, c.name, x1, x2, x3);
  // r^2 as the quadratic through the three points (Lagrange form), written
  // with the common denominator L.
  double L = (x1 - x3) * (x1 - x2) * (x2 - x3);
  double q1 = r1 * r1, q2 = r2 * r2, q3 = r3 * r3;
  double alpha = -((x2 - x3) * q1 + (x3 - x1) * q2 + (x1 - x2) * q3) / L;
  double beta = -(q1 * (x3 * x3 - x2 * x2) + q2 * (x1 * x1 - x3 * x3) + q3 * (x2 * x2 - x1 * x1)) / L;
  double gamma = -(q1 * x2 * x3 * (x2 - x3) + q2 * x1 * x3 * (x3 - x1) + q3 * x1 * x2 * (x1 - x2)) / L;
  p.type = VEXO_PRIMITIVE_QUADRIC;
  double* k = p.data.quadric.coeffs;
  for (int i = 0; i < 10; ++i) k[i] = 0.0;
  k[0] = k[1] = k[2] = 1.0;
  // Only the axis's squared term, its linear term (6 + axis) and the constant (9) differ from the
  // plain sum of squares; the cross terms stay zero.
  k[axis] = alpha;
  k[6 + axis] = beta;
  k[9] = gamma;
  return true;
}

// P with three points. The side follows the rule decks are written for:
// the origin lies on the negative side; for a plane through the origin,
// (0, 0, +inf) is positive, then (0, +inf, 0), then (+inf, 0, 0).
bool build_three_point_plane(const Card& c, const std::vector<double>& v, Primitive& p) {
  // The caller passes exactly nine numbers, the three points in order.
  vec3 p1{v[0], v[1], v[2]}, p2{v[3], v[4], v[5]}, p3{v[6], v[7], v[8]};
  vec3 n = cross(p2 - p1, p3 - p1);
  double len = norm(n);
  // Written as !(len >= ...) so that a NaN length is also refused.
  if (!(len >= 1e-20)) return fail(c, VEXO_ERR_INVALID_ARG, "Surface %d (P): three points are collinear", c.id);
  n = (1.0 / len) * n;
  double d = -dot(n, p1);
  double scale = std::fmax(1.0, std::fmax(norm(p1), std::fmax(norm(p2), norm(p3))));
  double eps = 1e-12 * scale;
  bool flip;
  // The epsilon grows with the farthest point. For example, points (1,0,0), (0,1,0), (0,0,1) give
  // n ∝ (1,1,1) and d = -1/√3; d is negative, so there is no flip and the origin lies on the
  // negative side.
  if (std::fabs(d) > eps)
    flip = d > 0.0;
  else if (std::fabs(n.z) > 1e-12)
    flip = n.z < 0.0;
  else if (std::fabs(n.y) > 1e-12)
    flip = n.y < 0.0;
  else
    flip = n.x < 0.0;
  if (flip) {
    n = -n;
    d = -d;
  }
  set_plane(p, n.x, n.y, n.z, d);
  return true;
}

// Rotates v about the unit vector k by the angle whose cosine and sine are
// given (Rodrigues).
vec3 rotate(vec3 v, vec3 k, double cs, double sn) {
  // The result is v·cos + (k × v)·sin + k(k·v)(1 − cos); k must be a unit vector.
  return cs * v + sn * cross(k, v) + ((1.0 - cs) * dot(k, v)) * k;
}

// Corner numbers of the ARB faces are wound so that (c2 - c1) x (c3 - c1)
// points out of the body. Decks list them either way round, so each face
// whose normal points towards the centroid of the corners in use is turned.
void orient_arb_faces(vexo_arb_data_t& a) {
  // Only corners named by some face count towards the centroid, so unused corners, such as zero
  // rows, do not pull it off the body.
  bool used[8] = {};
  for (int f = 0; f < a.num_faces; ++f)
    for (int k = 0; k < 4; ++k)
      if (a.faces[f][k] >= 1 && a.faces[f][k] <= 8) used[a.faces[f][k] - 1] = true;
  vec3 centroid{0, 0, 0};
  int count = 0;
  for (int i = 0; i < 8; ++i)
    if (used[i]) centroid = centroid + vec3{a.corners[i][0], a.corners[i][1], a.corners[i][2]}, ++count;
  // With no usable face there is nothing to orient.
  if (count == 0) return;
  centroid = (1.0 / count) * centroid;
  auto corner = [&](int number) {
    const double* p = a.corners[number - 1];
    return vec3{p[0], p[1], p[2]};
  };
  for (int f = 0; f < a.num_faces; ++f) {
    int32_t* fc = a.faces[f];
    // Faces whose first three corner numbers are outside 1..8 are left as written.
    if (fc[0] < 1 || fc[0] > 8 || fc[1] < 1 || fc[1] > 8 || fc[2] < 1 || fc[2] > 8) continue;
    vec3 A = corner(fc[0]);
    vec3 n = cross(corner(fc[1]) - A, corner(fc[2]) - A);
    // A normal at right angles to the centroid direction, or pointing away from it, is kept.
    if (dot(n, centroid - A) <= 0.0) continue;
    // A fourth corner of 0 marks a three-corner face. Both swaps keep the first corner and reverse
    // the winding.
    if (fc[3] != 0) {
      int32_t t = fc[1];  // a b c d -> a d c b: the same quadrilateral, reversed
      fc[1] = fc[3];
      fc[3] = t;
    } else {
      int32_t t = fc[1];
      fc[1] = fc[2];
      fc[2] = t;
    }
  }
}

bool build_arb(const Card& c, const std::vector<double>& v, Primitive& p) {
  p.type = VEXO_PRIMITIVE_ARB;
  vexo_arb_data_t& a = p.data.arb;
  // Corner i takes v[3i], v[3i+1] and v[3i+2]; the count check guarantees 24 numbers.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) a.corners[i][k] = v[(size_t)(3 * i + k)];
  a.num_corners = 8;
  a.num_faces = 0;
  // Face codes are read from entries 24 to 29, and a 0 ends the list early.
  for (size_t i = 24; i < v.size() && i < 30; ++i) {
    double code = v[i];
    if (code == 0.0) break;
    // The code must be a positive integer of at most 9999. For example, 1234 gives corners 1, 2,
    // 3, 4, and 1230 gives a three-corner face 1, 2, 3.
    if (!(code > 0.0 && code <= 9999.0 && code == std::floor(code)))
      return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (ARB): face code %g is not a number of four digits", c.id,
                  code);
    int k = (int)code;
    a.faces[a.num_faces][0] = k / 1000;
    a.faces[a.num_faces][1] = k / 100 % 10;
    a.faces[a.num_faces][2] = k / 10 % 10;
    a.faces[a.num_faces][3] = k % 10;
    ++a.num_faces;
  }
  orient_arb_faces(a);
  return true;
}

// `v` is taken by reference because SQ pads it. The fixed-count kinds rely on convert having
// checked the minimum.
bool build_primitive(const Card& c, Kind kind, std::vector<double>& v, Primitive& p) {
  switch (kind) {
    case Kind::px: set_plane(p, 1, 0, 0, -v[0]); return true;
    case Kind::py: set_plane(p, 0, 1, 0, -v[0]); return true;
    case Kind::pz: set_plane(p, 0, 0, 1, -v[0]); return true;
    case Kind::p:
      if (v.size() == 4) {
        set_plane(p, v[0], v[1], v[2], -v[3]);
        return true;
      }
      if (v.size() == 9) return build_three_point_plane(c, v, p);
      return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (P): expected 4 or 9 coefficients, got %zu", c.id, v.size());
    case Kind::so: set_sphere(p, 0, 0, 0, v[0]); return true;
    case Kind::sx: set_sphere(p, v[0], 0, 0, v[1]); return true;
    case Kind::sy: set_sphere(p, 0, v[0], 0, v[1]); return true;
    case Kind::sz: set_sphere(p, 0, 0, v[0], v[1]); return true;
    case Kind::s: set_sphere(p, v[0], v[1], v[2], v[3]); return true;
    case Kind::cx: set_cylinder(p, 0, 0, 0, v[0]); return true;
    case Kind::cy: set_cylinder(p, 1, 0, 0, v[0]); return true;
    case Kind::cz: set_cylinder(p, 2, 0, 0, v[0]); return true;
    case Kind::c_x: set_cylinder(p, 0, v[0], v[1], v[2]); return true;
    case Kind::c_y: set_cylinder(p, 1, v[0], v[1], v[2]); return true;
    case Kind::c_z: set_cylinder(p, 2, v[0], v[1], v[2]); return true;
    case Kind::kx:
    case Kind::ky:
    case Kind::kz:
    case Kind::k_x:
    case Kind::k_y:
    case Kind::k_z: {
      bool on_axis_form = kind == Kind::kx || kind == Kind::ky || kind == Kind::kz;
      // For example, K/Y gives axis = k_y − k_x = 1, and t² is entry 3, after the apex; for KY it
      // is entry 1, after the axial position.
      int axis = on_axis_form ? (int)kind - (int)Kind::kx : (int)kind - (int)Kind::k_x;
      size_t t2_at = on_axis_form ? 1 : 3;
      double t2 = v[t2_at];
      if (t2 < 0.0)
        return fail(c, VEXO_ERR_INVALID_ARG, "Negative t\xC2\xB2 in %s surface %d", c.name, c.id);
      // The optional sheet entry is +1 or -1 as written; truncation keeps
      // other values recognisable to the validator (which refuses them).
      double sheet_value = v.size() > t2_at + 1 ? v[t2_at + 1] : 0.0;
      if (!(std::fabs(sheet_value) < 1e9))
        return fail(c, VEXO_ERR_INVALID_ARG, "Surface %d (%s): sheet entry %g is not +1 or -1", c.id, c.name,
                    sheet_value);
      int sheet = (int)sheet_value;
      vec3 apex = on_axis_form ? on_axis(axis, v[0]) : vec3{v[0], v[1], v[2]};
      set_cone(p, axis, apex.x, apex.y, apex.z, t2, sheet);
      return true;
    }
    case Kind::tx:
    case Kind::ty:
    case Kind::tz: {
      int axis = (int)kind - (int)Kind::tx;
      double A = v[3], B = v[4], C = v[5];
      // With a zero major radius and equal positive B and C, the card is stored as a sphere of
      // radius B at the centre.
      if (B > 0.0 && C > 0.0 && torus_is_sphere(A, B, C)) {
        set_sphere(p, v[0], v[1], v[2], B);
        return true;
      }
      static constexpr vexo_primitive_type_t types[3] = {VEXO_PRIMITIVE_TORUS_X, VEXO_PRIMITIVE_TORUS_Y,
                                                         VEXO_PRIMITIVE_TORUS_Z};
      p.type = types[axis];
      // Fields follow the record's order, which takes C before B.
      p.data.torus = {(vexo_axis_t)axis, v[0], v[1], v[2], A, C, B};
      return true;
    }
    case Kind::gq:
      p.type = VEXO_PRIMITIVE_QUADRIC;
      // GQ coefficients are copied in card order.
      for (int i = 0; i < 10; ++i) p.data.quadric.coeffs[i] = v[(size_t)i];
      return true;
    case Kind::sq: {
      // SQ may give 7 to 10 numbers. The expansion multiplies out A(x−x̄)² + … + 2D(x−x̄) + … + G.
      // For example, SQ 1 1 1 0 0 0 −4 1 0 0 gives x linear term −2 and constant −3, a sphere of
      // radius 2 at (1, 0, 0).
      v.resize(10, 0.0);  // the centre defaults to the origin
      double A = v[0], B = v[1], C = v[2], D = v[3], E = v[4], F = v[5], G = v[6];
      double x = v[7], y = v[8], z = v[9];
      p.type = VEXO_PRIMITIVE_QUADRIC;
      double* k = p.data.quadric.coeffs;
      k[0] = A, k[1] = B, k[2] = C, k[3] = k[4] = k[5] = 0.0;
      k[6] = 2 * D - 2 * A * x;
      k[7] = 2 * E - 2 * B * y;
      k[8] = 2 * F - 2 * C * z;
      k[9] = A * x * x + B * y * y + C * z * z - 2 * D * x - 2 * E * y - 2 * F * z + G;
      return true;
    }
    case Kind::x: return build_axisymmetric_surface(c, 0, v, p);
    case Kind::y: return build_axisymmetric_surface(c, 1, v, p);
    case Kind::z: return build_axisymmetric_surface(c, 2, v, p);
    case Kind::rpp:
      p.type = VEXO_PRIMITIVE_RPP;
      p.data.box = {v[0], v[1], v[2], v[3], v[4], v[5]};
      return true;
    case Kind::rcc:
      p.type = VEXO_PRIMITIVE_RCC;
      p.data.rcc = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
      return true;
    case Kind::sph:
      p.type = VEXO_PRIMITIVE_SPH;
      p.data.sph = {v[0], v[1], v[2], v[3]};
      return true;
    case Kind::trc:
      p.type = VEXO_PRIMITIVE_TRC;
      p.data.trc = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      return true;
    case Kind::ell: {
      // The record holds the two foci and the sum of the distances to them
      // (2a, a the semi-major axis). Rm > 0: V1, V2 are the foci and Rm is
      // a. Rm < 0: V1 is the centre, V2 the major semi-axis vector (|V2| =
      // a) and |Rm| the minor radius b; the foci lie at the centre +-c along
      // V2, c = sqrt(a^2 - b^2).
      const double rm = v[6];
      p.type = VEXO_PRIMITIVE_ELL;
      if (rm > 0.0) {
        // For example, foci V1, V2 with Rm = 3 store a distance sum of 6.
        p.data.ell = {v[0], v[1], v[2], v[3], v[4], v[5], 2.0 * rm};
        return true;
      }
      if (rm == 0.0) return fail(c, VEXO_ERR_INVALID_ARG, "Surface %d (ELL): Rm is 0", c.id);
      const vec3 centre{v[0], v[1], v[2]}, axis{v[3], v[4], v[5]};
      // For example, V2 = (5, 0, 0) and Rm = −3 give a = 5, b = 3 and focal = 4, so the foci are
      // at ±4 along x and the sum is 10.
      const double a = norm(axis), b = -rm;
      if (!(a > 0.0)) return fail(c, VEXO_ERR_INVALID_ARG, "Surface %d (ELL): the major-axis vector is zero", c.id);
      if (b > a)
        return fail(c, VEXO_ERR_INVALID_ARG,
                    "Surface %d (ELL): minor radius %g exceeds the major radius %g (the length of V2)", c.id, b, a);
      const vec3 dir = (1.0 / a) * axis;
      // Clamped at 0 so that rounding when b is close to a cannot give the square root of a
      // negative number.
      const double focal = std::sqrt(std::max(0.0, a * a - b * b));
      const vec3 f1 = centre - focal * dir, f2 = centre + focal * dir;
      p.data.ell = {f1.x, f1.y, f1.z, f2.x, f2.y, f2.z, 2.0 * a};
      return true;
    }
    case Kind::rec: {
      // REC has no fixed count in the table; its count is checked here.
      if (v.size() != 10 && v.size() != 12)
        return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (REC): expected 10 or 12 coefficients, got %zu", c.id,
                    v.size());
      p.type = VEXO_PRIMITIVE_REC;
      vec3 h{v[3], v[4], v[5]}, a1{v[6], v[7], v[8]}, a2{0, 0, 0};
      if (v.size() == 12) {
        a2 = {v[9], v[10], v[11]};
      } else {
        // Ten entries give the second semi-axis as a length, normal to the
        // height and the first axis.
        vec3 dir = cross(h, a1);
        double len = norm(dir);
        if (len > 0.0) a2 = (v[9] / len) * dir;
      }
      p.data.rec = {v[0], v[1], v[2], h.x, h.y, h.z, a1.x, a1.y, a1.z, a2.x, a2.y, a2.z};
      return true;
    }
    case Kind::box:
      p.type = VEXO_PRIMITIVE_BOX;
      p.data.box_general = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
      return true;
    case Kind::wed:
      p.type = VEXO_PRIMITIVE_WED;
      p.data.wed = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
      return true;
    case Kind::rhp: {
      if (v.size() != 9 && v.size() != 15)
        return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (%s): expected 9 or 15 coefficients, got %zu", c.id, c.name,
                    v.size());
      vec3 h{v[3], v[4], v[5]}, r1{v[6], v[7], v[8]}, r2{0, 0, 0}, r3{0, 0, 0};
      if (v.size() == 15) {
        r2 = {v[9], v[10], v[11]};
        r3 = {v[12], v[13], v[14]};
      } else if (norm(h) > 0.0) {
        // A regular hexagon: the other facet normals are r1 turned by 60 and
        // 120 degrees about the height.
        vec3 k = (1.0 / norm(h)) * h;
        const double c60 = 0.5, s60 = 0.86602540378443864676;
        // cos 60° and sin 60° give r1 turned by 60°; negating the cosine gives the turn by 120°.
        r2 = rotate(r1, k, c60, s60);
        r3 = rotate(r1, k, -c60, s60);
      }
      p.type = VEXO_PRIMITIVE_RHP;
      p.data.rhp = {v[0], v[1], v[2], h.x, h.y, h.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z, r3.x, r3.y, r3.z};
      return true;
    }
    case Kind::arb: return build_arb(c, v, p);
  }
  // Reached only for a kind that the switch does not return for.
  return fail(c, VEXO_ERR_UNSUPPORTED, "Unsupported surface type '%s' for surface %d", c.name, c.id);
}

bool check_valid(const Card& c, const Primitive& p) {
  char why[160];
  // The validator writes its reason into `why`, which is quoted in the message.
  if (primitive_is_valid(p.type, p.data, why, sizeof why)) return true;
  return fail(c, VEXO_ERR_INVALID_ARG, "Surface %d (%s): degenerate surface: %s", c.id, c.name, why);
}

// Any boundary type not listed is treated as transmissive.
vexo_boundary_type_t boundary_of(mcnp_boundary_type_t b) {
  switch (b) {
    case SURFACE_REFLECTIVE: return VEXO_BOUNDARY_REFLECTIVE;
    case SURFACE_WHITE: return VEXO_BOUNDARY_WHITE;
    case SURFACE_PERIODIC: return VEXO_BOUNDARY_PERIODIC;
    case SURFACE_VACUUM: return VEXO_BOUNDARY_VACUUM;
    default: return VEXO_BOUNDARY_TRANSMISSIVE;
  }
}

bool is_cone(vexo_primitive_type_t t) {
  return t == VEXO_PRIMITIVE_CONE_X || t == VEXO_PRIMITIVE_CONE_Y || t == VEXO_PRIMITIVE_CONE_Z;
}

// Writers without macrobodies or one-sheet cones substitute this form of
// ordinary surfaces. A body without one (ELL, REC) keeps the invalid ids;
// that costs the surface nothing here, so it is only a warning.
void expand_now(const Card& c, vexo_primitive_id_t prim, vexo_surface_entry_t& entry) {
  // Both ids are cleared first, so every early return leaves the entry without an expanded form.
  entry.expanded_pos_node = VEXO_INVALID_ID;
  entry.expanded_neg_node = VEXO_INVALID_ID;
  // A copy: the expansion adds primitives, which may move the array.
  const vexo_primitive_entry_t stored = c.sys->primitives.data[prim];
  vexo_node_id_t neg = VEXO_INVALID_ID, pos = VEXO_INVALID_ID;
  // Only macrobodies, and cones restricted to one sheet, have an expanded form; other primitives
  // return with the invalid ids.
  if (vexo_is_macrobody(stored.type)) {
    if (vexo_expand_macrobody_immediate(c.sys, stored.type, &stored.data, &neg, &pos) != 0) {
      VEXO_LOG_WARN("Macrobody expansion failed for surface %d", c.id);
      return;
    }
    VEXO_LOG_DEBUG("Surface %d: macrobody with expanded form (exp_neg=%u, exp_pos=%u)", c.id, (unsigned)neg,
                   (unsigned)pos);
  } else if (is_cone(stored.type) && stored.data.cone_x.sheet_selection != 0) {
    if (vexo_expand_1sheet_cone_immediate(c.sys, stored.type, &stored.data, &neg, &pos) != 0) {
      VEXO_LOG_WARN("1-sheet cone expansion failed for surface %d", c.id);
      return;
    }
    VEXO_LOG_DEBUG("Surface %d: 1-sheet cone with expanded form (exp_neg=%u, exp_pos=%u)", c.id, (unsigned)neg,
                   (unsigned)pos);
  } else {
    return;
  }
  entry.expanded_neg_node = neg;
  entry.expanded_pos_node = pos;
}

// Steps run in a fixed order: check the text, find the mnemonic, read and count the numbers, build
// and validate, transform and validate again, share or create the primitive, add two nodes, then
// push the entry. A failure before the primitive step adds nothing to the system.
bool convert(const Card& c) {
  vexo_system_t* sys = c.sys;
  const mcnp_surface_t* surf = c.surf;
  if (!surf->mnemonic || !surf->coefficients_str)
    return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (%s): no coefficients", c.id,
                surf->mnemonic ? c.name : "no type");
  const Mnemonic* known = find_mnemonic(surf->mnemonic);
  if (!known)
    return fail(c, VEXO_ERR_UNSUPPORTED, "Unsupported surface type '%.32s' for surface %d", surf->mnemonic, c.id);

  std::vector<double> v;
  if (!read_numbers(c, v)) return false;
  // The cast lets the unsigned size be compared with the signed bound.
  if (known->min >= 0 && (int64_t)v.size() < known->min)
    return fail(c, VEXO_ERR_PARSE_ERROR, "Surface %d (%s): expected %d coefficients, got %zu", c.id, c.name, known->min,
                v.size());
  if (known->max >= 0 && (int64_t)v.size() > known->max) {
    VEXO_LOG_WARN("Surface %d (%s): expected at most %d coefficients, got %zu", c.id, c.name, known->max, v.size());
    v.resize((size_t)known->max);
  }

  Primitive p;
  if (!build_primitive(c, known->kind, v, p) || !check_valid(c, p)) return false;

  bool transformed = false;
  // Only positive ids name a transform. Zero or negative means none, and the entry stores 0.
  if (surf->transform_id > 0) {
    const vexo_transform_t* tr = vexo_get_transform(sys, surf->transform_id);
    if (!tr)
      return fail(c, VEXO_ERR_INVALID_ID, "Surface %d references unknown transform TR%d", c.id, surf->transform_id);
    Primitive moved;
    // The transform may change the primitive's type, which is logged below.
    if (!vexo_apply_transform_to_primitive(tr, p.type, &p.data, &moved.type, &moved.data))
      return fail(c, VEXO_ERR_UNSUPPORTED,
                  "Surface %d uses transform TR%d, but primitive type %d cannot be transformed exactly", c.id,
                  surf->transform_id, (int)p.type);
    if (moved.type != p.type)
      VEXO_LOG_INFO("Surface %d: transformed from type %d to type %d", c.id, (int)p.type, (int)moved.type);
    p = moved;
    // Validated again because the moved primitive can be degenerate where the original was not.
    if (!check_valid(c, p)) return false;
    transformed = true;
  }

  // An unchanged count means an existing identical primitive was reused. `inverted` comes from
  // that lookup and is passed to both nodes.
  size_t before = sys->primitives.count;
  int8_t inverted = 0;
  vexo_primitive_id_t prim = vexo_get_or_create_primitive(sys, p.type, &p.data, &inverted);
  if (prim == VEXO_INVALID_ID) return false;
  if (sys->primitives.count == before)
    VEXO_LOG_INFO("Surface %d: deduplicated to primitive %u (ref_count=%u)", c.id, (unsigned)prim,
                  (unsigned)sys->primitives.data[prim].ref_count);

  // Two nodes per surface, sense +1 and −1, both tagged with the surface number.
  vexo_node_id_t pos = vexo_add_primitive_node(sys, prim, +1, inverted, c.id);
  if (pos == VEXO_INVALID_ID) return false;
  vexo_node_id_t neg = vexo_add_primitive_node(sys, prim, -1, inverted, c.id);
  if (neg == VEXO_INVALID_ID) return false;

  vexo_surface_entry_t entry{};
  entry.mc_surface_id = c.id;
  entry.primitive_id = prim;
  entry.pos_node = pos;
  entry.neg_node = neg;
  entry.transform_id = surf->transform_id > 0 ? surf->transform_id : 0;
  entry.transform_applied = transformed;
  entry.boundary_type = boundary_of(surf->boundary_type);
  entry.periodic_surface_id = surf->periodic_surface_id;
  expand_now(c, prim, entry);
  if (!vec_push(sys->surfaces, entry)) return false;

  sys->stats.surfaces_converted++;
  // The query caches are invalidated after each surface is added.
  vexo_system_invalidate_query_caches(sys, -1);
  VEXO_LOG_DEBUG("Surface %d: prim=%u (type=%d), pos=%u, neg=%u, boundary=%d%s", c.id, (unsigned)prim, (int)p.type,
                 (unsigned)pos, (unsigned)neg, (int)entry.boundary_type, transformed ? " (transformed)" : "");
  return true;
}

}  // namespace
}  // namespace vexo

extern "C" {

// This is the C entry point. It returns 0 on success and −1 otherwise, and counts each failure in
// stats.failed_surfaces. An allocation failure inside the conversion is turned into
// VEXO_ERR_OUT_OF_MEMORY.
int vexo_convert_surface(vexo_system_t* sys, const mcnp_surface_t* surf) {
  if (!sys || !surf) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "NULL argument");
    return -1;
  }
  vexo::Card card{sys, surf, surf->surface_id, {}};
  const char* m = surf->mnemonic ? surf->mnemonic : "";
  size_t i = 0;
  // Copies at most seven characters, upper-casing ASCII letters. For example, "c/x" becomes "C/X";
  // a missing mnemonic leaves the name empty.
  for (; i + 1 < sizeof card.name && m[i]; ++i)
    card.name[i] = (m[i] >= 'a' && m[i] <= 'z') ? (char)(m[i] - 'a' + 'A') : m[i];
  card.name[i] = '\0';
  bool ok = false;
  try {
    ok = vexo::convert(card);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_convert_surface: out of memory converting surface %d",
                          surf->surface_id);
  }
  if (!ok) {
    sys->stats.failed_surfaces++;
    return -1;
  }
  return 0;
}

int vexo_build_surface_lookup(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_build_surface_lookup: system is NULL");
    return -1;
  }
  // The system's one lookup, shared with the other surface constructors.
  vexo::surface_lookup_reset(sys);
  vexo::surface_lookup_sync(sys);
  if (!sys->surface_lookup.entries) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to allocate surface lookup");
    return -1;
  }
  // The largest surface number is used only in the log line.
  int32_t max_id = 0;
  for (size_t i = 0; i < sys->surfaces.count; ++i)
    if (sys->surfaces.data[i].mc_surface_id > max_id) max_id = sys->surfaces.data[i].mc_surface_id;
  VEXO_LOG_INFO("Built surface lookup: %zu entries, max_id=%d", sys->surface_lookup.count, (int)max_id);
  return 0;
}

vexo_node_id_t vexo_surface_node(const vexo_system_t* sys, int32_t mc_surface_id, bool negative) {
  VEXO_LOG_INFO("Looking up surface node for MCNP ID %d (negative=%d)", (int)mc_surface_id, negative ? 1 : 0);
  if (!sys) return VEXO_INVALID_ID;
  // A negative index means no surface has that number.
  int32_t index = vexo::surface_index_of(sys, mc_surface_id);
  if (index < 0) return VEXO_INVALID_ID;
  const vexo_surface_entry_t& s = sys->surfaces.data[index];
  return negative ? s.neg_node : s.pos_node;
}

vexo_primitive_id_t vexo_find_surface_primitive(const vexo_system_t* sys, int32_t mc_surface_id) {
  // INT32_MIN is refused because its negation does not fit in int32_t. Other negative numbers are
  // looked up by their absolute value.
  if (!sys || mc_surface_id == INT32_MIN) return VEXO_INVALID_ID;
  int32_t index = vexo::surface_index_of(sys, mc_surface_id < 0 ? -mc_surface_id : mc_surface_id);
  return index < 0 ? VEXO_INVALID_ID : sys->surfaces.data[index].primitive_id;
}

// Positive numbers give 1; zero and negative numbers give 0.
int vexo_surface_sense(int32_t mc_surface_id) { return mc_surface_id > 0 ? 1 : 0; }

}  // extern "C"
