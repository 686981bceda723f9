/*
 * bvh.h - the bounding-volume hierarchy over a system's surfaces (its
 * surface_bvh field), built with a binned surface-area heuristic.
 */
#ifndef VEXO_BVH_H
#define VEXO_BVH_H

#include <stddef.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_system.h"
#include "vexo_vec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_bvh_node {
  vexo_bbox_t bbox;         /* around every surface below */
  uint32_t left_or_first;   /* interior: left child; leaf: first position in surface_indices */
  uint32_t right_child;     /* interior: right child */
  uint16_t surface_count;   /* 0 for an interior node */
  uint8_t axis;             /* split axis of an interior node */
  uint8_t pad;
} vexo_bvh_node_t;

VEXO_VEC_DECLARE(vexo_bvh_node_vec_t, vexo_bvh_node_t);

/* Node 0 is the root. */
typedef struct vexo_bvh {
  vexo_bvh_node_vec_t nodes;
  uint32_t* surface_indices; /* the system's surface indices in leaf order */
  size_t surface_count;
} vexo_bvh_t;

/* A new BVH over the system's surfaces, owned by the caller (the system when
 * stored in surface_bvh); NULL for a NULL system or one without surfaces,
 * and NULL with VEXO_ERR_OUT_OF_MEMORY when memory runs out. */
VEXO_API vexo_bvh_t* vexo_bvh_build(vexo_system_t* sys);
/* Accepts NULL. */
VEXO_API void vexo_bvh_free(vexo_bvh_t* bvh);
/* Node count, leaf count and deepest level (root 0); NULL outputs are
 * skipped; a NULL tree gives zeros. */
VEXO_API void vexo_bvh_stats(const vexo_bvh_t* bvh, size_t* out_node_count, size_t* out_leaf_count,
                             int* out_max_depth);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_BVH_H */
