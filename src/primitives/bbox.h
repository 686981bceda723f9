/*
 * bbox.h - bounding boxes of primitives, half-spaces and CSG trees, and the
 * box utilities.
 *
 * Conventions: the infinite box is +-1e10 per axis (vexo_bbox_infinite), the
 * empty box has min = +DBL_MAX and max = -DBL_MAX (vexo_bbox_empty);
 * cylinders and cones use +-inf on their unbounded axes; complement nodes
 * carry +-1e6.
 */
#ifndef VEXO_BBOX_H
#define VEXO_BBOX_H

#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vexo_system;

/* A box holding every point of the primitive with f <= 0. Empty box for
 * NULL data, the infinite box for a kind without a descriptor. */
VEXO_API vexo_bbox_t vexo_primitive_bbox(vexo_primitive_type_t type, const vexo_primitive_data_t* data);

/* Box of the half-space on the `sense` side (sense <= 0: f <= 0; sense > 0:
 * f >= 0); the caller passes the effective sense. Empty box for NULL data. */
VEXO_API vexo_bbox_t vexo_halfspace_bbox(vexo_primitive_type_t type, const vexo_primitive_data_t* data, int sense);

/* The box of the region of node_id recomputed from its tree: leaves give
 * their half-space box, unions and intersections combine their children,
 * a difference takes its left operand's box and a complement its own fixed
 * +-1e6 box. Empty box for a NULL system or an invalid id. Reads the
 * system only. */
VEXO_API vexo_bbox_t vexo_get_bbox(const struct vexo_system* sys, vexo_node_id_t node_id);

VEXO_API vexo_bbox_t vexo_bbox_empty(void);
VEXO_API vexo_bbox_t vexo_bbox_infinite(void);
/* Empty box when either is NULL. */
VEXO_API vexo_bbox_t vexo_bbox_union(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* False for a NULL box. */
VEXO_API bool vexo_bbox_intersects(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* Empty box when a NULL or disjoint box is involved. */
VEXO_API vexo_bbox_t vexo_bbox_intersection(const vexo_bbox_t* a, const vexo_bbox_t* b);
/* Closed bounds; false for a NULL box. */
VEXO_API bool vexo_bbox_contains_point(const vexo_bbox_t* box, double x, double y, double z);
/* True when inner lies within outer (closed bounds); false for NULL. */
VEXO_API bool vexo_bbox_contains(const vexo_bbox_t* outer, const vexo_bbox_t* inner);
/* Centre and extents; outputs may be NULL. Nothing is written for a NULL box. */
VEXO_API void vexo_bbox_center(const vexo_bbox_t* box, double* x, double* y, double* z);
VEXO_API void vexo_bbox_dimensions(const vexo_bbox_t* box, double* w, double* h, double* d);
/* min <= max on every axis; false for NULL. */
VEXO_API bool vexo_bbox_is_valid(const vexo_bbox_t* box);
/* 0 for an invalid or NULL box. */
VEXO_API double vexo_bbox_volume(const vexo_bbox_t* box);
VEXO_API double vexo_bbox_surface_area(const vexo_bbox_t* box);

/* Tightening. The box relation of a region (vexo_eval.h) proves slabs of a
 * box empty; only proved-empty slabs are cut off, so every result still
 * holds the whole region. Each bound is bisected until its interval is no
 * wider than tol (or no double lies between its ends, or 256 steps).
 * Failures record an error; tol must be positive and finite. */

/* Tightens *start around the region of root into *out. 0, or -1: NULL
 * arguments, an invalid node, tol <= 0, or a start box that is not finite
 * and valid. */
VEXO_API int vexo_tighten_tree_bbox(const struct vexo_system* sys, vexo_node_id_t root, const vexo_bbox_t* start,
                                    double tol, vexo_bbox_t* out);
/* For each cell with a root: starts from the root's box (or, when some
 * extent exceeds 900000, from the box of its plane vertices; skipped when
 * that fails), skips a box proved empty, tightens and stores the result,
 * clipped to the old box, as the root's box. Returns the number of boxes
 * replaced, or -1 (NULL system, tol <= 0, interrupted). Invalidates the
 * query caches when a box changed; needs exclusive access. */
VEXO_API int vexo_tighten_all_bboxes(struct vexo_system* sys, double tol);
/* Tightens the region of root without trusting its node box: from the box
 * of its plane vertices when it is an intersection of planes, else from the
 * union of octree boxes over [-1e6, 1e6]^3 (depth 10) not proved empty.
 * 0, or -1 (also VEXO_ERR_EMPTY when nothing of the region is found). */
VEXO_API int vexo_tighten_bbox_numerical(const struct vexo_system* sys, vexo_node_id_t root, double tol,
                                         vexo_bbox_t* out);
/* A sphere around every cell: the union of the tightened boxes of the cells
 * whose box is bounded (every extent <= 900000), plus the numerically
 * tightened boxes of the others that come out bounded; centre = the box
 * centre, radius = half its diagonal x 1.01. 0, or -1: NULL argument,
 * tol <= 0, no cells or no usable box (VEXO_ERR_EMPTY), interrupted. */
VEXO_API int vexo_compute_bounding_sphere(const struct vexo_system* sys, double tol, double* cx, double* cy,
                                          double* cz, double* radius);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_BBOX_H */
