/*
 * vexo_universe.h - universes, placement matrices, flattening settings and
 * locating the cell that holds a point.
 */
#ifndef VEXO_UNIVERSE_H
#define VEXO_UNIVERSE_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_vec.h"
#include "vexo_cell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_universe {
  int32_t universe_id;
  vexo_size_vec_t cell_indices; /* in cell order */
  vexo_bbox_t bbox;             /* union of its cells' root boxes */
} vexo_universe_t;

/* Affine map [R | t], 3x4 row-major, from a filled universe's local frame to
 * its parent's: p_parent = R p_local + t. inv is valid when has_inverse. */
typedef struct vexo_matrix {
  double m[12];
  double inv[12];
  bool has_inverse;
} vexo_matrix_t;

typedef struct vexo_flatten_config {
  int32_t starting_universe_id;
  int32_t max_depth; /* <= 0: no limit */
  int32_t starting_cell_id;
  bool copy_materials;
  bool copy_transforms;
} vexo_flatten_config_t;

VEXO_API extern const vexo_flatten_config_t VEXO_FLATTEN_DEFAULT;

/* Source primitive id -> destination primitive id while cloning between
 * systems; all ones = not yet mapped. */
typedef struct primitive_remap {
  uint32_t* map;
  int8_t* inverted;
  size_t capacity;
} primitive_remap_t;

struct vexo_system;

/* Point location. Read-only on the system; any number of threads may locate
 * points at once on a system nobody edits.
 *
 * Only systems without nesting are located so far: in a system where some
 * cell is filled (fill_universe > 0) or is a lattice with a fill array,
 * both functions fail with VEXO_ERR_NOT_IMPLEMENTED. In a system without
 * nesting the cells of universe 0 are tested in cell order and the first
 * whose region holds the point is the answer, at depth 0. */

/* The cell holding (x, y, z) into *out_hit, local coordinates = the point.
 * Returns 0, or -1: VEXO_ERR_NULL_ARG (NULL system or hit),
 * VEXO_ERR_NOT_FOUND (no cell holds the point), VEXO_ERR_NOT_IMPLEMENTED.
 * Needs no query cache. */
VEXO_API int vexo_find_deepest_cell_hit_at_point(const struct vexo_system* sys, double x, double y, double z,
                                                 vexo_cell_hit_t* out_hit);

/* The cell number, material number and depth of the cell holding (x, y, z);
 * each out pointer may be NULL. Returns 0, or -1 with the outputs set to
 * cell -1, material 0, depth -1: VEXO_ERR_NULL_ARG, VEXO_ERR_NOT_FOUND,
 * VEXO_ERR_NOT_IMPLEMENTED, or VEXO_ERR_INVALID_STATE when the universe
 * index is not prepared (vexo_prepare_query_acceleration). */
VEXO_API int vexo_find_cell_lazy(const struct vexo_system* sys, double x, double y, double z, int32_t* out_cell_id,
                                 int32_t* out_material, int32_t* out_depth);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_UNIVERSE_H */
