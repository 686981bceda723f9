/*
 * vexo_universe.h - universes, placement matrices and flattening settings.
 */
#ifndef VEXO_UNIVERSE_H
#define VEXO_UNIVERSE_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_vec.h"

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

#ifdef __cplusplus
}
#endif

#endif /* VEXO_UNIVERSE_H */
