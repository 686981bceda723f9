/*
 * Builds the vexo_primitive_data_t value of each primitive kind from plain parameters, for C
 * callers. Each maker starts from a zeroed union, so every byte it does not write stays zero, and
 * then fills the one member of its kind. Cones store the squared tangent, boxes order their
 * bounds, and tori keep their axis in the data.
 */
#include "primitive_create.h"

#include <cstring>

namespace {

// memset clears every byte of the union, including padding and any member larger than the one
// filled later.
vexo_primitive_data_t zeroed() {
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  return d;
}

// Stores tan_angle squared, so a tangent of 0.5 is kept as 0.25 and the sign of the tangent is not
// kept.
vexo_primitive_data_t cone(double ax, double ay, double az, double tan_angle) {
  vexo_primitive_data_t d = zeroed();
  d.cone_x = {ax, ay, az, tan_angle * tan_angle, 0};
  return d;
}

// The axis is written into the data, so the three torus makers share this helper and differ only
// in that field.
vexo_primitive_data_t torus(vexo_axis_t axis, double cx, double cy, double cz, double major, double minor,
                            double b) {
  vexo_primitive_data_t d = zeroed();
  d.torus = {axis, cx, cy, cz, major, minor, b};
  return d;
}

}  // namespace

extern "C" {

vexo_primitive_data_t vexo_make_plane(double a, double b, double c, double d) {
  vexo_primitive_data_t p = zeroed();
  p.plane = {a, b, c, d};
  return p;
}

vexo_primitive_data_t vexo_make_sphere(double cx, double cy, double cz, double radius) {
  vexo_primitive_data_t p = zeroed();
  p.sphere = {cx, cy, cz, radius};
  return p;
}

vexo_primitive_data_t vexo_make_box(double x_min, double x_max, double y_min, double y_max, double z_min,
                                    double z_max) {
  vexo_primitive_data_t p = zeroed();
  // Each axis pair is ordered so that min <= max. For example, x_min = 3 and x_max = 1 stores x
  // from 1 to 3, and equal bounds give the same value on both sides.
  p.box = {x_min < x_max ? x_min : x_max, x_min < x_max ? x_max : x_min,
           y_min < y_max ? y_min : y_max, y_min < y_max ? y_max : y_min,
           z_min < z_max ? z_min : z_max, z_min < z_max ? z_max : z_min};
  return p;
}

vexo_primitive_data_t vexo_make_cylinder_x(double center_y, double center_z, double radius) {
  vexo_primitive_data_t p = zeroed();
  p.cyl_x = {center_y, center_z, radius};
  return p;
}

vexo_primitive_data_t vexo_make_cylinder_y(double center_x, double center_z, double radius) {
  vexo_primitive_data_t p = zeroed();
  p.cyl_y = {center_x, center_z, radius};
  return p;
}

vexo_primitive_data_t vexo_make_cylinder_z(double center_x, double center_y, double radius) {
  vexo_primitive_data_t p = zeroed();
  p.cyl_z = {center_x, center_y, radius};
  return p;
}

vexo_primitive_data_t vexo_make_cone_x(double ax, double ay, double az, double t) { return cone(ax, ay, az, t); }
vexo_primitive_data_t vexo_make_cone_y(double ax, double ay, double az, double t) { return cone(ax, ay, az, t); }
vexo_primitive_data_t vexo_make_cone_z(double ax, double ay, double az, double t) { return cone(ax, ay, az, t); }

vexo_primitive_data_t vexo_make_quadric(const double* coeffs) {
  vexo_primitive_data_t p = zeroed();
  // With NULL coeffs every coefficient stays 0. Otherwise the whole coefficient array is copied,
  // so the caller must supply that many doubles.
  if (coeffs) std::memcpy(p.quadric.coeffs, coeffs, sizeof p.quadric.coeffs);
  return p;
}

vexo_primitive_data_t vexo_make_torus_x(double cx, double cy, double cz, double major, double minor, double b) {
  return torus(VEXO_AXIS_X, cx, cy, cz, major, minor, b);
}
vexo_primitive_data_t vexo_make_torus_y(double cx, double cy, double cz, double major, double minor, double b) {
  return torus(VEXO_AXIS_Y, cx, cy, cz, major, minor, b);
}
vexo_primitive_data_t vexo_make_torus_z(double cx, double cy, double cz, double major, double minor, double b) {
  return torus(VEXO_AXIS_Z, cx, cy, cz, major, minor, b);
}

}  // extern "C"
