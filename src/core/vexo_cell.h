/*
 * vexo_cell.h - cell records: the cell entry, its neighbours, the cell
 * description returned by inspection and the located-cell record.
 */
#ifndef VEXO_CELL_H
#define VEXO_CELL_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One neighbour across a shared surface (adjacency cache). */
typedef struct vexo_cell_neighbor {
  int32_t surface_id;        /* number of the shared surface */
  uint32_t surface_index;
  int32_t neighbor_cell_id;
  uint32_t neighbor_index;
  int8_t our_sense;          /* this cell's sense on the surface */
} vexo_cell_neighbor_t;

/* Hexagonal lattice orientation, for pitch p (centre-to-centre distance):
 * the default centres element (i, j) at (i p + j p/2, j p sqrt(3)/2), rows
 * of elements along x; VEXO_HEX_ORIENT_X, the same lattice turned by 30
 * degrees, at (i p sqrt(3)/2, j p + i p/2), columns along y. */
enum { VEXO_HEX_ORIENT_DEFAULT = 0, VEXO_HEX_ORIENT_X = 1 };

/* One cell. Fields marked cache belong to the query caches and are freed by
 * invalidation; lat_fill, comments and inline_comment are owned. */
typedef struct vexo_cell_entry {
  int32_t mc_cell_id;
  vexo_node_id_t root_node_id;          /* region root, or VEXO_INVALID_ID */
  vexo_node_id_t original_root_node_id; /* root before a rewrite, or invalid */
  int32_t material_id;                  /* material number, 0 = void */
  int32_t material_index;               /* index into materials, -1 = void */
  double density;                       /* magnitude */
  unsigned is_mass_density : 1;         /* given density was negative (g/cm3) */
  unsigned has_temperature : 1;
  double temperature;
  int32_t universe_id;    /* 0 = the real world */
  int32_t fill_universe;  /* 0 = not filled */
  int32_t fill_transform; /* 0 = none */

  /* Lattice: lat_type 0 = none, 2 = hexagonal, other non-zero = rectangular.
   * lat_fill_dims = i_min, i_max, j_min, j_max, k_min, k_max; element
   * (i, j, k) stands at ((i - i_min) * n_j + (j - j_min)) * n_k + (k - k_min). */
  int32_t lat_type;
  int32_t lat_fill_dims[6];
  int32_t* lat_fill;
  size_t lat_fill_count;
  double lat_pitch[3];
  double lat_lower_left[3];
  int32_t lat_hex_orientation;  /* VEXO_HEX_ORIENT_* */
  /* Where each element's universe has its origin, relative to the element's
   * centre: 0 (the default) centres the universe in the element; MCNP
   * places it at the lattice frame's origin moved by whole pitches. */
  double lat_universe_offset[3];
  bool lat_has_outer;           /* lat_outer_universe fills points outside every element */
  int32_t lat_outer_universe;

  size_t* surface_indices; /* cache */
  size_t surface_index_count;
  vexo_cell_neighbor_t* neighbors; /* cache: slice of the system's pool */
  size_t neighbor_count;

  char* comments;
  char* inline_comment;
} vexo_cell_entry_t;

/* Cell description filled by vexo_cell_get_info; pointers are borrowed from
 * the system and valid until its next edit. */
typedef struct vexo_cell_info {
  int32_t cell_id;
  int32_t material_id;
  double density;
  bool is_mass_density;
  int32_t universe_id;
  int32_t fill_universe;
  int32_t fill_transform;
  vexo_node_id_t root;
  vexo_bbox_t bbox;
  double temperature;
  bool has_temperature;
  int32_t lat_type;
  int32_t lat_fill_dims[6];
  const int32_t* lat_fill;
  size_t lat_fill_count;
  double lat_pitch[3];
  double lat_lower_left[3];
  double lat_universe_offset[3];
  const char* comments;
  const char* inline_comment;
} vexo_cell_info_t;

/* One recorded cell complement `#n`: its placeholder node is replaced by the
 * complement of cell n's region once every cell is known. */
typedef struct vexo_cell_ref {
  vexo_node_id_t placeholder_node;
  int32_t referenced_cell_id;
  int32_t referencing_cell_id;
} vexo_cell_ref_t;

/* One located cell; depth 0 is universe 0, local_* is the point in the
 * coordinates of the universe that holds the cell. */
typedef struct vexo_cell_hit {
  int32_t cell_id;
  int32_t cell_index;
  int32_t material_id;
  int32_t universe_id;
  int32_t fill_universe;
  int32_t depth;
  double local_x, local_y, local_z;
} vexo_cell_hit_t;

#ifdef __cplusplus
}
#endif

#endif /* VEXO_CELL_H */
