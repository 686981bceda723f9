/*
 * Checks a primitive record against the rules of its type and, on failure, writes a formatted
 * reason into a caller buffer. primitive_is_valid rejects out-of-range types, hands ARB records to
 * valid_arb and planes to their own check, then runs every double that compared_doubles returns
 * through a finiteness test before a per-type switch checks signs, degeneracy and orthogonality.
 * Every check reports through reason::fail, which always returns false, so an && chain stops at
 * the first failing test and leaves that test's message. valid_arb builds one halfspace per face
 * and asks plane_set_bbox whether they enclose a bounded region.
 */
#include "primitive_validate.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "bbox.hpp"
#include "primitive_desc.h"
#include "primitive_eval.hpp"
#include "vec3.hpp"
#include "vexo_error.h"
#include "vexo_primitive_fields.hpp"

namespace vexo {
namespace {

// |cos| of the angle between vectors that must be orthogonal. Decks give
// direction cosines to 5-7 digits, whose rounding stays far below this;
// anything larger is a different shape from the one evaluation describes.
constexpr double k_orthogonal_tol = 1e-3;

// Carries the caller's message buffer; a null buf or zero size drops the text, but the failure is
// still returned.
struct reason {
  char* buf;
  size_t size;

  // vsnprintf truncates to size - 1 characters and always terminates the string. Returning false
  // lets each check end with return r.fail(...).
  bool fail(const char* fmt, ...) const VEXO_PRINTF(2, 3) {
    if (buf && size > 0) {
      va_list ap;
      va_start(ap, fmt);
      std::vsnprintf(buf, size, fmt, ap);
      va_end(ap);
    }
    return false;
  }
};

// Names of the compared doubles, in record order (vexo_primitive_fields.hpp).
const char* const k_sphere[] = {"center_x", "center_y", "center_z", "radius"};
const char* const k_cyl_x[] = {"center_y", "center_z", "radius"};
const char* const k_cyl_y[] = {"center_x", "center_z", "radius"};
const char* const k_cyl_z[] = {"center_x", "center_y", "radius"};
const char* const k_cone[] = {"apex_x", "apex_y", "apex_z", "tan_angle_sq"};
const char* const k_rpp[] = {"min_x", "max_x", "min_y", "max_y", "min_z", "max_z"};
const char* const k_quadric[] = {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K"};
// The torus axis is not among the compared doubles, so it has no name here; the switch checks it
// against the type instead.
const char* const k_torus[] = {"center_x", "center_y", "center_z", "major_radius", "minor_radius", "axial_semiwidth_B"};
const char* const k_rcc[] = {"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "radius"};
const char* const k_ell[] = {"v1_x", "v1_y", "v1_z", "v2_x", "v2_y", "v2_z", "major_axis_len"};
const char* const k_box[] = {"corner_x", "corner_y", "corner_z", "v1_x", "v1_y", "v1_z",
                             "v2_x", "v2_y", "v2_z", "v3_x", "v3_y", "v3_z"};
const char* const k_rec[] = {"base_x", "base_y", "base_z", "height_x", "height_y", "height_z",
                             "axis1_x", "axis1_y", "axis1_z", "axis2_x", "axis2_y", "axis2_z"};
const char* const k_wed[] = {"vertex_x", "vertex_y", "vertex_z", "v1_x", "v1_y", "v1_z",
                             "v2_x", "v2_y", "v2_z", "v3_x", "v3_y", "v3_z"};
const char* const k_trc[] = {"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "base_radius", "top_radius"};
const char* const k_rhp[] = {"base_x", "base_y", "base_z", "height_x", "height_y", "height_z", "r1_x", "r1_y",
                             "r1_z", "r2_x", "r2_y", "r2_z", "r3_x", "r3_y", "r3_z"};

// Each list must have at least as many entries, in the same order, as compared_doubles gives for
// the type, because names[i] is read for each index. SPH shares the sphere names and the three
// cones share one list. Plane and ARB return before this lookup.
const char* const* field_names(vexo_primitive_type_t type) {
  switch (type) {
    case VEXO_PRIMITIVE_SPHERE:
    case VEXO_PRIMITIVE_SPH: return k_sphere;
    case VEXO_PRIMITIVE_CYLINDER_X: return k_cyl_x;
    case VEXO_PRIMITIVE_CYLINDER_Y: return k_cyl_y;
    case VEXO_PRIMITIVE_CYLINDER_Z: return k_cyl_z;
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z: return k_cone;
    case VEXO_PRIMITIVE_RPP: return k_rpp;
    case VEXO_PRIMITIVE_QUADRIC: return k_quadric;
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z: return k_torus;
    case VEXO_PRIMITIVE_RCC: return k_rcc;
    case VEXO_PRIMITIVE_ELL: return k_ell;
    case VEXO_PRIMITIVE_BOX: return k_box;
    case VEXO_PRIMITIVE_REC: return k_rec;
    case VEXO_PRIMITIVE_WED: return k_wed;
    case VEXO_PRIMITIVE_TRC: return k_trc;
    case VEXO_PRIMITIVE_RHP: return k_rhp;
    default: return nullptr;
  }
}

// v > 0.0 is false for zero as well as negatives, so a zero radius fails.
bool positive(const reason& r, const char* name, double v) {
  return v > 0.0 ? true : r.fail("%s %g is not positive", name, v);
}

// The test is exact, so only an all-zero vector fails; a tiny nonzero one passes.
bool nonzero(const reason& r, const char* name, vec3 v) {
  return norm(v) > 0.0 ? true : r.fail("%s is zero", name);
}

// Callers test both vectors with nonzero first in the same && chain, so the norms here are
// positive. Example: (1,0,0) and (0.001,1,0) give a cosine near 0.0009995 and pass; (0.002,1,0)
// gives about 0.002 and fails.
bool orthogonal(const reason& r, const char* n1, vec3 a, const char* n2, vec3 b) {
  double c = dot(a, b) / (norm(a) * norm(b));
  return std::fabs(c) <= k_orthogonal_tol ? true : r.fail("%s and %s are not orthogonal (cosine %g)", n1, n2, c);
}

// Checks the counts, then every corner, then each face's numbering and plane, then the corner side
// of every face, and finally boundedness.
bool valid_arb(const vexo_arb_data_t& a, const reason& r) {
  if (a.num_corners < 4 || a.num_corners > 8) return r.fail("num_corners %d is not within 4..8", (int)a.num_corners);
  if (a.num_faces < 4 || a.num_faces > 6) return r.fail("num_faces %d is not within 4..6", (int)a.num_faces);
  for (int i = 0; i < a.num_corners; ++i)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(a.corners[i][k])) return r.fail("corner %d is not finite", i + 1);
  // The largest absolute coordinate, never below 1, so the outside tolerance grows with the model.
  // Corners up to 500 give 1e-9 * 500 = 5e-7.
  double scale = 1.0;
  for (int i = 0; i < a.num_corners; ++i)
    for (int k = 0; k < 3; ++k) scale = max2(scale, std::fabs(a.corners[i][k]));
  // Corners that no face references are skipped in the outside test below.
  bool used[8] = {};
  halfspace_t hs[6];
  for (int f = 0; f < a.num_faces; ++f) {
    const int32_t* c = a.faces[f];
    for (int k = 0; k < 4; ++k) {
      // A zero fourth corner number marks a three-corner face and is allowed.
      bool optional = k == 3 && c[k] == 0;
      if (!optional && (c[k] < 1 || c[k] > a.num_corners))
        return r.fail("face %d corner number %d is not within 1..%d", f + 1, (int)c[k], (int)a.num_corners);
    }
    if (c[0] == c[1] || c[0] == c[2] || c[1] == c[2]) return r.fail("face %d repeats a corner", f + 1);
    vec3 p1, n;
    // arb_face_plane yields a point on the face and its normal. The halfspace stores n.p1 as d, so
    // a corner's n.p - d is positive outside that face.
    if (!arb_face_plane(a, f, &p1, &n)) return r.fail("face %d is degenerate", f + 1);
    hs[f] = {n.x, n.y, n.z, dot(n, p1)};
    for (int k = 0; k < 4; ++k)
      if (c[k] > 0) used[c[k] - 1] = true;
  }
  // A convex body's corners lie on the inner side of every face; a corner
  // outside one means that face is wound inwards (or the body is not convex).
  for (int f = 0; f < a.num_faces; ++f)
    for (int i = 0; i < a.num_corners; ++i) {
      if (!used[i]) continue;
      double s = hs[f].a * a.corners[i][0] + hs[f].b * a.corners[i][1] + hs[f].c * a.corners[i][2] - hs[f].d;
      // A positive excess beyond the tolerance means the corner sits on the outer side of this
      // face.
      if (s > 1e-9 * scale) return r.fail("face %d points into the body (corner %d lies outside it)", f + 1, i + 1);
    }
  vexo_bbox_t box;
  // Anything other than a bounded result, such as faces leaving an open direction, is rejected.
  if (plane_set_bbox(hs, (size_t)a.num_faces, &box) != plane_set_result::bounded)
    return r.fail("faces do not enclose a bounded region");
  return true;
}

}  // namespace

// On success why holds an empty string, since it is cleared before any check runs.
bool primitive_is_valid(vexo_primitive_type_t type, const vexo_primitive_data_t& d, char* why, size_t why_size) {
  const reason r{why, why_size};
  if (why && why_size > 0) why[0] = '\0';
  // The range test counts on the type enum running from PLANE to ARB with every other kind in
  // between.
  if (type < VEXO_PRIMITIVE_PLANE || type > VEXO_PRIMITIVE_ARB) return r.fail("primitive type %d is unknown", (int)type);
  if (type == VEXO_PRIMITIVE_ARB) return valid_arb(d.arb, r);
  if (type == VEXO_PRIMITIVE_PLANE) {
    const vexo_plane_data_t& p = d.plane;
    const double v[4] = {p.a, p.b, p.c, p.d};
    const char* const names[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i)
      if (!std::isfinite(v[i])) return r.fail("%s is not finite", names[i]);
    // A zero or near-zero normal leaves the plane equation without a direction.
    if (!(norm(vec3{p.a, p.b, p.c}) > 1e-10)) return r.fail("normal is zero");
    return true;
  }
  // Every field that the later checks read has passed the finiteness test before the switch.
  double_fields f = compared_doubles(type, d);
  const char* const* names = field_names(type);
  for (size_t i = 0; i < f.count; ++i)
    if (!std::isfinite(f.first[i])) return r.fail("%s is not finite", names[i]);

  switch (type) {
    case VEXO_PRIMITIVE_SPHERE: return positive(r, "radius", d.sphere.radius);
    case VEXO_PRIMITIVE_SPH: return positive(r, "radius", d.sph.radius);
    case VEXO_PRIMITIVE_CYLINDER_X: return positive(r, "radius", d.cyl_x.radius);
    case VEXO_PRIMITIVE_CYLINDER_Y: return positive(r, "radius", d.cyl_y.radius);
    case VEXO_PRIMITIVE_CYLINDER_Z: return positive(r, "radius", d.cyl_z.radius);
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z: {
      const vexo_cone_data_t& c = d.cone_x;
      int s = c.sheet_selection;
      // Only -1, 0 and 1 are accepted; all three cone axes read the same cone_x layout.
      if (s < -1 || s > 1) return r.fail("sheet_selection %d is not -1, 0 or 1", s);
      return positive(r, "tan_angle_sq", c.tan_angle_sq);
    }
    case VEXO_PRIMITIVE_RPP: {
      const vexo_box_data_t& b = d.box;
      if (b.min_x == b.max_x) return r.fail("min_x %g equals max_x", b.min_x);
      if (b.min_y == b.max_y) return r.fail("min_y %g equals max_y", b.min_y);
      if (b.min_z == b.max_z) return r.fail("min_z %g equals max_z", b.min_z);
      return true;
    }
    case VEXO_PRIMITIVE_QUADRIC: {
      // K is left out because a quadric with only a constant term has no surface.
      for (int i = 0; i < 9; ++i)
        if (d.quadric.coeffs[i] != 0.0) return true;
      return r.fail("coefficients A to J are all zero");
    }
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z: {
      const vexo_torus_data_t& t = d.torus;
      // TORUS_X, TORUS_Y and TORUS_Z must be consecutive; TORUS_Z gives 2, which the stored axis
      // must equal.
      int axis = (int)type - (int)VEXO_PRIMITIVE_TORUS_X;
      if ((int)t.axis != axis) return r.fail("axis %d does not match %s", (int)t.axis, vexo_primitive_type_name(type));
      // A zero major radius is accepted; only a negative one fails.
      if (t.major_radius < 0.0) return r.fail("major_radius %g is negative", t.major_radius);
      return positive(r, "minor_radius", t.minor_radius) && positive(r, "axial_semiwidth_B", t.axial_semiwidth_B);
    }
    case VEXO_PRIMITIVE_RCC: {
      const vexo_rcc_data_t& c = d.rcc;
      return nonzero(r, "height vector", {c.height_x, c.height_y, c.height_z}) && positive(r, "radius", c.radius);
    }
    case VEXO_PRIMITIVE_TRC: {
      const vexo_trc_data_t& c = d.trc;
      if (!nonzero(r, "height vector", {c.height_x, c.height_y, c.height_z})) return false;
      if (c.base_radius < 0.0) return r.fail("base_radius %g is negative", c.base_radius);
      if (c.top_radius < 0.0) return r.fail("top_radius %g is negative", c.top_radius);
      // One radius may be zero, giving a pointed end, but not both.
      if (c.base_radius == 0.0 && c.top_radius == 0.0) return r.fail("base_radius and top_radius are both zero");
      return true;
    }
    case VEXO_PRIMITIVE_ELL: {
      const vexo_ell_data_t& e = d.ell;
      // The sum of the distances to the two foci must exceed the distance between them. With v1
      // (0,0,0), v2 (3,0,0) and major_axis_len 5, focal is 3 and the record passes; major_axis_len
      // 3 fails.
      double focal = norm(vec3{e.v2_x - e.v1_x, e.v2_y - e.v1_y, e.v2_z - e.v1_z});
      if (!(e.major_axis_len > focal))
        return r.fail("major_axis_len %g does not exceed the focal distance %g", e.major_axis_len, focal);
      return true;
    }
    case VEXO_PRIMITIVE_BOX:
    case VEXO_PRIMITIVE_WED: {
      // Same layout: a point and three edge vectors.
      const vexo_box_general_data_t& b = d.box_general;
      // WED records are read through the box_general view, relying on the layout note above.
      vec3 v1{b.v1_x, b.v1_y, b.v1_z}, v2{b.v2_x, b.v2_y, b.v2_z}, v3{b.v3_x, b.v3_y, b.v3_z};
      return nonzero(r, "v1", v1) && nonzero(r, "v2", v2) && nonzero(r, "v3", v3) && orthogonal(r, "v1", v1, "v2", v2) &&
             orthogonal(r, "v1", v1, "v3", v3) && orthogonal(r, "v2", v2, "v3", v3);
    }
    case VEXO_PRIMITIVE_REC: {
      const vexo_rec_data_t& c = d.rec;
      vec3 h{c.height_x, c.height_y, c.height_z}, a1{c.axis1_x, c.axis1_y, c.axis1_z}, a2{c.axis2_x, c.axis2_y, c.axis2_z};
      return nonzero(r, "height vector", h) && nonzero(r, "axis1", a1) && nonzero(r, "axis2", a2) &&
             orthogonal(r, "axis1", a1, "axis2", a2) && orthogonal(r, "axis1", a1, "height vector", h) &&
             orthogonal(r, "axis2", a2, "height vector", h);
    }
    case VEXO_PRIMITIVE_RHP: {
      const vexo_rhp_data_t& c = d.rhp;
      vec3 h{c.height_x, c.height_y, c.height_z};
      vec3 rs[3] = {{c.r1_x, c.r1_y, c.r1_z}, {c.r2_x, c.r2_y, c.r2_z}, {c.r3_x, c.r3_y, c.r3_z}};
      const char* const rn[3] = {"r1", "r2", "r3"};
      // Each of r1, r2 and r3 must be nonzero and orthogonal to the height before the pairwise
      // test runs.
      if (!nonzero(r, "height vector", h)) return false;
      for (int i = 0; i < 3; ++i)
        if (!nonzero(r, rn[i], rs[i]) || !orthogonal(r, rn[i], rs[i], "height vector", h)) return false;
      // |ri x rj| <= 1e-9 |ri||rj| means the sine of their angle is at most 1e-9, treated as
      // parallel.
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
          if (norm(cross(rs[i], rs[j])) <= 1e-9 * norm(rs[i]) * norm(rs[j]))
            return r.fail("%s and %s are parallel", rn[i], rn[j]);
      return true;
    }
    // Types without a case here are valid once their doubles are finite.
    default: return true;
  }
}

}  // namespace vexo
