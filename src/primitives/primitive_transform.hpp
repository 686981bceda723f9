// Rigid transforms of primitive records by a 3x4 row-major matrix [R | t]:
// points map to R p + t, directions to R v, R orthonormal. Each kernel
// writes a record whose value at R p + t equals the input's value at p (a
// plane is renormalised, so its value scales by 1/|n|). A kernel returns
// false, writing nothing, when the image cannot be represented: a torus or
// a one-nappe cone whose axis leaves the coordinate axes.
#pragma once

#include "vexo_types.h"

namespace vexo {

bool xform_plane(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_sphere(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_sph(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_cylinder_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out);
bool xform_cylinder_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out);
bool xform_cylinder_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                      vexo_primitive_data_t* out);
bool xform_cone_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_cone_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_cone_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_box(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_quadric(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out);
bool xform_torus_x(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out);
bool xform_torus_y(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out);
bool xform_torus_z(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                   vexo_primitive_data_t* out);
bool xform_rcc(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_box_general(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t,
                       vexo_primitive_data_t* out);
bool xform_trc(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_ell(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_rec(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_wed(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_rhp(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);
bool xform_arb(const vexo_primitive_data_t* in, const double* m, vexo_primitive_type_t* t, vexo_primitive_data_t* out);

}  // namespace vexo
