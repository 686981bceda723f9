/*
 * bbox.h - bounding boxes of primitives, half-spaces and CSG trees, and the
 * box utilities.
 *
 * Conventions: the infinite box is +-1e10 per axis, the empty box has
 * min = +DBL_MAX and max = -DBL_MAX, complement nodes carry +-1e6.
 */
#ifndef VEXO_BBOX_H
#define VEXO_BBOX_H

#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Box of the half-space on the `sense` side (sense < 0: f <= 0). */
VEXO_API vexo_bbox_t vexo_halfspace_bbox(vexo_primitive_type_t type, const vexo_primitive_data_t* data, int sense);
VEXO_API vexo_bbox_t vexo_bbox_empty(void);
VEXO_API vexo_bbox_t vexo_bbox_infinite(void);
/* Empty box when either is NULL. */
VEXO_API vexo_bbox_t vexo_bbox_union(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* False for a NULL box. */
VEXO_API bool vexo_bbox_intersects(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* Empty box when a NULL or disjoint box is involved. */
VEXO_API vexo_bbox_t vexo_bbox_intersection(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* Closed bounds. */
VEXO_API bool vexo_bbox_contains_point(const vexo_bbox_t* box, double x, double y, double z);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_BBOX_H */
