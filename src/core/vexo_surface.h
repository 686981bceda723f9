/*
 * vexo_surface.h - the signed surface record of a system.
 */
#ifndef VEXO_SURFACE_H
#define VEXO_SURFACE_H

#include <stdint.h>
#include <stdbool.h>

#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One user surface over a deduplicated primitive. pos_node and neg_node are
 * its leaves of sense +1 and -1; the expanded nodes hold the macrobody
 * expansion (region and complement), VEXO_INVALID_ID until expanded. */
typedef struct vexo_surface_entry {
  int32_t mc_surface_id;
  vexo_primitive_id_t primitive_id;
  vexo_node_id_t pos_node;
  vexo_node_id_t neg_node;
  int32_t transform_id;   /* 0 = none */
  bool transform_applied; /* the primitive already has it baked in */
  vexo_boundary_type_t boundary_type;
  int32_t periodic_surface_id;
  vexo_node_id_t expanded_pos_node;
  vexo_node_id_t expanded_neg_node;
} vexo_surface_entry_t;

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SURFACE_H */
