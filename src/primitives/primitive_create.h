/*
 * primitive_create.h - constructors of primitive records and kind names.
 *
 * Each constructor returns a whole record by value with the rest of the
 * union zeroed. Macrobody kinds have no constructor: fill their records
 * directly.
 */
#ifndef VEXO_PRIMITIVE_CREATE_H
#define VEXO_PRIMITIVE_CREATE_H

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

VEXO_API vexo_primitive_data_t vexo_make_plane(double a, double b, double c, double d);
VEXO_API vexo_primitive_data_t vexo_make_sphere(double cx, double cy, double cz, double radius);
/* Orders each pair so that min <= max. */
VEXO_API vexo_primitive_data_t vexo_make_box(double x_min, double x_max, double y_min, double y_max, double z_min,
                                             double z_max);
VEXO_API vexo_primitive_data_t vexo_make_cylinder_x(double center_y, double center_z, double radius);
VEXO_API vexo_primitive_data_t vexo_make_cylinder_y(double center_x, double center_z, double radius);
VEXO_API vexo_primitive_data_t vexo_make_cylinder_z(double center_x, double center_y, double radius);
/* Store tan_angle_sq = tan_angle^2 and both nappes. */
VEXO_API vexo_primitive_data_t vexo_make_cone_x(double apex_x, double apex_y, double apex_z, double tan_angle);
VEXO_API vexo_primitive_data_t vexo_make_cone_y(double apex_x, double apex_y, double apex_z, double tan_angle);
VEXO_API vexo_primitive_data_t vexo_make_cone_z(double apex_x, double apex_y, double apex_z, double tan_angle);
/* Copies 10 coefficients A..K; NULL gives all zeros. */
VEXO_API vexo_primitive_data_t vexo_make_quadric(const double* coeffs);
VEXO_API vexo_primitive_data_t vexo_make_torus_x(double center_x, double center_y, double center_z,
                                                 double major_radius, double minor_radius, double axial_semiwidth_B);
VEXO_API vexo_primitive_data_t vexo_make_torus_y(double center_x, double center_y, double center_z,
                                                 double major_radius, double minor_radius, double axial_semiwidth_B);
VEXO_API vexo_primitive_data_t vexo_make_torus_z(double center_x, double center_y, double center_z,
                                                 double major_radius, double minor_radius, double axial_semiwidth_B);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PRIMITIVE_CREATE_H */
