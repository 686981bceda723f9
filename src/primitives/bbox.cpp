#include "bbox.h"

#include <cfloat>
#include <cmath>

extern "C" {

vexo_bbox_t vexo_halfspace_bbox(vexo_primitive_type_t, const vexo_primitive_data_t*, int) {
  // Conservative until the per-kind boxes land: every region fits the infinite box.
  return vexo_bbox_infinite();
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
  return {std::fmax(a->min_x, b->min_x), std::fmin(a->max_x, b->max_x), std::fmax(a->min_y, b->min_y),
          std::fmin(a->max_y, b->max_y), std::fmax(a->min_z, b->min_z), std::fmin(a->max_z, b->max_z)};
}

bool vexo_bbox_contains_point(const vexo_bbox_t* box, double x, double y, double z) {
  return box && x >= box->min_x && x <= box->max_x && y >= box->min_y && y <= box->max_y && z >= box->min_z &&
         z <= box->max_z;
}

}  // extern "C"
