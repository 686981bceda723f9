/*
 * vexo_eval.h - evaluating CSG regions: the value and containment of a
 * point, the material at a point, batches of points, enclosures of the
 * value over a box and the box relation, and per-thread counters.
 *
 * A region value <= 0 means inside. Evaluation only reads the system, so
 * any number of threads may evaluate at once on a system nobody edits. It
 * never fails: a NULL system, an invalid node id or a malformed tree
 * evaluates as outside (1, or the interval [1, 1e30]). Trees of any depth
 * are evaluated without recursion.
 */
#ifndef VEXO_EVAL_H
#define VEXO_EVAL_H

#include <stddef.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"
#include "primitive_eval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-thread counters. Point evaluation counts primitive evaluations and
 * boolean operations; the other three are carried for other modules. */
typedef struct vexo_perf_counters {
  size_t primitive_evaluations;
  size_t boolean_operations;
  size_t bbox_tests;
  size_t cache_hits;
  size_t cache_misses;
} vexo_perf_counters_t;

/* One point of a batch: x, y, z in; inside and material out. */
typedef struct vexo_sample_point {
  double x, y, z;
  bool inside;
  vexo_material_id_t material;
} vexo_sample_point_t;

/* The region value at a point: <= 0 inside. Points outside a node's box
 * evaluate to 1 before any arithmetic; unions, intersections and
 * differences evaluate the right operand only when the left one does not
 * decide. 1 for a NULL system or an invalid id. */
VEXO_API double vexo_evaluate_point(const vexo_system_t* sys, vexo_node_id_t node_id, double x, double y, double z);
/* vexo_evaluate_point(...) <= 0. */
VEXO_API bool vexo_contains_point(const vexo_system_t* sys, vexo_node_id_t node_id, double x, double y, double z);
/* The material number carried by the leaves that put the point inside the
 * region, or 0 (also when the point is outside). */
VEXO_API vexo_material_id_t vexo_get_material_at(const vexo_system_t* sys, vexo_node_id_t node_id, double x,
                                                 double y, double z);
/* Fills inside and material of points[0..count); material is 0 outside.
 * A NULL points array with count 0 is allowed. */
VEXO_API void vexo_evaluate_points_batch(const vexo_system_t* sys, vexo_node_id_t node_id,
                                         vexo_sample_point_t* points, size_t count);
/* An enclosure [min, max] of the region value over the box. [1, 1e30] for a
 * NULL system or box, an invalid id, or a box that misses the node's box. */
VEXO_API vexo_interval_t vexo_evaluate_interval(const vexo_system_t* sys, vexo_node_id_t node_id,
                                                const vexo_bbox_t* box);
/* NEGATIVE when the box lies wholly inside the region (interval max < 0),
 * POSITIVE when wholly outside (min > 0), else INTERSECT. */
VEXO_API vexo_box_relation_t vexo_tree_box_relation(const vexo_system_t* sys, vexo_node_id_t node_id,
                                                    const vexo_bbox_t* box);

/* The calling thread's counters. */
VEXO_API void vexo_perf_reset(void);
VEXO_API vexo_perf_counters_t vexo_perf_get(void);
/* Logs the calling thread's counters at INFO level. */
VEXO_API void vexo_perf_print(void);

/* Turns the calling thread's point trace on (non-zero) or off: point
 * evaluation then logs every box rejection at DEBUG level, and point
 * location traces its descent. Other threads are not affected. */
VEXO_API void vexo_set_debug_point_trace(int enable);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_EVAL_H */
