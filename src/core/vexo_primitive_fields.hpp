// The double fields of each primitive kind that take part in comparison and
// hashing, as one contiguous run of doubles in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo_types.h"

namespace vexo {

struct double_fields {
  const double* first;
  size_t count;
};

// The kind's compared doubles; count 0 for planes and ARBs (compared by
// their own rules) and for kinds outside 1-22.
inline double_fields compared_doubles(vexo_primitive_type_t type, const vexo_primitive_data_t& d) {
  switch (type) {
    case VEXO_PRIMITIVE_SPHERE: return {&d.sphere.center_x, 4};
    case VEXO_PRIMITIVE_SPH: return {&d.sph.center_x, 4};
    case VEXO_PRIMITIVE_CYLINDER_X: return {&d.cyl_x.center_y, 3};
    case VEXO_PRIMITIVE_CYLINDER_Y: return {&d.cyl_y.center_x, 3};
    case VEXO_PRIMITIVE_CYLINDER_Z: return {&d.cyl_z.center_x, 3};
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z: return {&d.cone_x.apex_x, 4};
    case VEXO_PRIMITIVE_RPP: return {&d.box.min_x, 6};
    case VEXO_PRIMITIVE_QUADRIC: return {d.quadric.coeffs, 10};
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z: return {&d.torus.center_x, 6};
    case VEXO_PRIMITIVE_RCC: return {&d.rcc.base_x, 7};
    case VEXO_PRIMITIVE_ELL: return {&d.ell.v1_x, 7};
    case VEXO_PRIMITIVE_BOX: return {&d.box_general.corner_x, 12};
    case VEXO_PRIMITIVE_REC: return {&d.rec.base_x, 12};
    case VEXO_PRIMITIVE_WED: return {&d.wed.vertex_x, 12};
    case VEXO_PRIMITIVE_TRC: return {&d.trc.base_x, 8};
    case VEXO_PRIMITIVE_RHP: return {&d.rhp.base_x, 15};
    default: return {nullptr, 0};
  }
}

// The integer field compared exactly before the doubles: the cones' nappe
// and the tori's axis. False for kinds without one.
inline bool compared_int(vexo_primitive_type_t type, const vexo_primitive_data_t& d, int32_t* out) {
  switch (type) {
    case VEXO_PRIMITIVE_CONE_X:
    case VEXO_PRIMITIVE_CONE_Y:
    case VEXO_PRIMITIVE_CONE_Z: *out = d.cone_x.sheet_selection; return true;
    case VEXO_PRIMITIVE_TORUS_X:
    case VEXO_PRIMITIVE_TORUS_Y:
    case VEXO_PRIMITIVE_TORUS_Z: *out = (int32_t)d.torus.axis; return true;
    default: return false;
  }
}

// Number of ARB corners and faces that carry meaning, clamped to the arrays.
inline int arb_corner_count(const vexo_arb_data_t& a) {
  return a.num_corners < 0 ? 0 : (a.num_corners > 8 ? 8 : a.num_corners);
}
inline int arb_face_count(const vexo_arb_data_t& a) {
  return a.num_faces < 0 ? 0 : (a.num_faces > 6 ? 6 : a.num_faces);
}

}  // namespace vexo
