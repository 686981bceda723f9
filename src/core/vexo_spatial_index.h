/*
 * vexo_spatial_index.h - the spatial index of a system: every cell of every
 * universe reachable from universe 0 through fills, placed in global
 * coordinates as a cell instance with a global box, and a bounding-volume
 * hierarchy over those boxes. It answers which instances touch a box, a z
 * slab or a point, and locates the chain of cells that holds a point, from
 * universe 0 down to the deepest cell, through lattice elements too.
 *
 * The index is one of the system's query caches (VEXO_QUERY_CACHE_SPATIAL):
 * vexo_prepare_query_acceleration builds it and every edit frees it. Lattice
 * cells are not expanded into instances: each is one terminal instance that
 * covers its container, and point location looks up the element inside it.
 *
 * Queries only read the system and the index; any number of threads may
 * query a prepared system that nobody edits. Each thread keeps a small cache
 * of its last located chain, keyed by the system's id and geometry
 * generation, so an edit makes every thread's cache stale.
 */
#ifndef VEXO_SPATIAL_INDEX_H
#define VEXO_SPATIAL_INDEX_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_vec.h"
#include "vexo_cell.h"
#include "vexo_universe.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One cell placed in global coordinates. */
typedef struct vexo_cell_instance {
  uint32_t cell_index;
  vexo_bbox_t global_bbox;   /* cell box, transformed, clipped by the parent's */
  int32_t universe_id;       /* the universe the cell belongs to */
  int32_t depth;             /* 0 for universe 0 */
  bool is_terminal;          /* not filled (fill_universe <= 0), or a lattice */
  uint32_t transform_index;  /* into the index's transforms */
  uint32_t parent_cell_index;     /* filled cell one level up; all ones at depth 0 */
  uint32_t parent_instance_index; /* that cell's instance; all ones at depth 0 */
  /* Copied from the cell for point location, which tests most candidates
   * without reading the cell record: */
  vexo_node_id_t root_node_id; /* the cell's region */
  bool is_lattice;             /* lat_type != 0 with a fill array */
} vexo_cell_instance_t;

/* One BVH node: an interior node (count 0) has children left_or_first and
 * right_child; a leaf holds count instances from indices[left_or_first]. */
typedef struct vexo_spatial_node {
  vexo_bbox_t bbox;
  uint32_t left_or_first;
  uint32_t right_child;
  uint16_t count;
  uint8_t axis;
  uint8_t pad;
} vexo_spatial_node_t;

VEXO_VEC_DECLARE(vexo_cell_instance_vec_t, vexo_cell_instance_t);
VEXO_VEC_DECLARE(vexo_matrix_vec_t, vexo_matrix_t);
VEXO_VEC_DECLARE(vexo_spatial_node_vec_t, vexo_spatial_node_t);

/* Owned by the system (its spatial_index field). */
typedef struct vexo_spatial_index {
  vexo_cell_instance_vec_t instances;
  vexo_matrix_vec_t transforms; /* one per instance, local -> global; inverses valid */
  vexo_spatial_node_vec_t nodes; /* node 0 is the root */
  uint32_t* indices;             /* instance indices in leaf order, one per instance */
  vexo_bbox_t bounds;            /* union of all instance boxes */
  bool built;                    /* the whole build succeeded */
  /* Placement of each filled cell's universe (its fill transformation), for
   * the descent below lattice elements: fill_slots[cell index] is an index
   * into fill_matrices, -1 for no transformation, -2 for an unknown one, -3
   * for one that gives no invertible map. */
  int32_t* fill_slots;
  size_t fill_slot_count;
  vexo_matrix_vec_t fill_matrices;
  /* Point grid: a regular grid over bounds (grid_dims cells from
   * grid_origin, grid_scale cells per unit length) listing for each cell
   * the instances whose boxes touch it, ordered by depth and then instance
   * index: cell (i, j, k), c = (k * grid_dims[1] + j) * grid_dims[0] + i,
   * lists grid_items[grid_start[c] .. grid_start[c + 1]). Point queries
   * inside the grid read their candidates there; others use the BVH.
   * NULL when there are no instances, or when the boxes would make the
   * lists too long. */
  uint32_t* grid_start;
  uint32_t* grid_items;
  uint32_t grid_dims[3];
  double grid_origin[3];
  double grid_scale[3];
} vexo_spatial_index_t;

/* One instance reported by a box or point query. */
typedef struct vexo_spatial_hit {
  uint32_t instance_index;
  uint32_t cell_index;
  int32_t cell_id;
  int32_t material_id;
  int32_t universe_id;
  int32_t depth;
  bool is_terminal;
  vexo_matrix_t transform; /* the instance's placement, local -> global */
} vexo_spatial_hit_t;

/* Called once per instance whose box overlaps a traversal's query box. */
typedef void (*vexo_spatial_callback)(const vexo_cell_instance_t* instance, uint32_t instance_index,
                                      void* userdata);

/* Builds sys->spatial_index (and the universe and cell-surface indices when
 * missing). One thread builds; others calling at the same time wait and
 * share its result. Returns 0, or -1 with the error recorded:
 * VEXO_ERR_NULL_ARG; VEXO_ERR_INVALID_ID / VEXO_ERR_INVALID_ARG for a fill
 * through an unknown transformation or a placement that cannot be inverted;
 * VEXO_ERR_OVERFLOW when the fills place more cell instances than the index
 * holds; VEXO_ERR_OUT_OF_MEMORY; VEXO_ERR_INTERRUPTED. Nesting deeper than 32
 * levels is cut there without error. */
VEXO_API int vexo_spatial_index_build(vexo_system_t* sys);
/* Accepts NULL. */
VEXO_API void vexo_spatial_index_free(vexo_spatial_index_t* idx);
/* Number of instances; 0 without a built index or for NULL. */
VEXO_API size_t vexo_spatial_get_instance_count(const vexo_system_t* sys);
/* True when the system has no built index (also for NULL). */
VEXO_API bool vexo_spatial_index_needs_rebuild(const vexo_system_t* sys);

/* Calls `callback` for every instance whose box overlaps *query_bbox
 * (closed bounds) and returns their number; -1 for a NULL argument or an
 * unbuilt index. Allocates nothing. */
VEXO_API int vexo_spatial_traverse(const vexo_spatial_index_t* idx, const vexo_bbox_t* query_bbox,
                                   vexo_spatial_callback callback, void* userdata);

/* The queries below fail with VEXO_ERR_INVALID_STATE "spatial index is not
 * prepared; call vexo_prepare_query_acceleration()" when the index is not
 * built, and with VEXO_ERR_NULL_ARG for NULL pointers. */

/* Terminal instances whose boxes overlap *query_bbox, up to max_hits of
 * them in traversal order; returns the number written, or -1. */
VEXO_API int vexo_spatial_query_region(const vexo_system_t* sys, const vexo_bbox_t* query_bbox,
                                       vexo_spatial_hit_t* out_hits, size_t max_hits);
/* vexo_spatial_query_region over [x_min, x_max] x [y_min, y_max] x
 * [z - e, z + e], e = |z| 1e-10 + 1e-10. */
VEXO_API int vexo_spatial_query_slice_z(const vexo_system_t* sys, double z, double x_min, double x_max,
                                        double y_min, double y_max, vexo_spatial_hit_t* out_hits, size_t max_hits);
/* Every instance, terminal or not, whose box holds the point widened by
 * |c| 1e-10 + 1e-10 per coordinate c, sorted by depth and then instance
 * index; the first max_hits of them are written. Returns the number
 * written, or -1. */
VEXO_API int vexo_spatial_query_point(const vexo_system_t* sys, double x, double y, double z,
                                      vexo_spatial_hit_t* out_hits, size_t max_hits);

/* The chain of cells holding (x, y, z): a cell of universe 0 first, then
 * the cell of each filled universe or lattice element below it, so the
 * deepest cell comes last; cells of universe 0 that overlap at the point are
 * all reported. Below a lattice cell the chain goes on in the universe of
 * the element at the point (that universe is the lattice hit's
 * fill_universe), as the recursive walk of universes finds it. At most
 * max_hits hits are written, with local coordinates in the frame of each
 * cell's universe. Returns their number (0 when no
 * cell holds the point), or -1: VEXO_ERR_NULL_ARG, VEXO_ERR_INVALID_ARG
 * (max_hits 0), VEXO_ERR_INVALID_STATE (no index), or VEXO_ERR_INVALID_ID /
 * VEXO_ERR_INVALID_ARG for an unknown universe or a broken transformation met
 * below a lattice element.
 *
 * A point that stays in the chain answered last on the calling thread is
 * answered from that thread's cache without searching the index. Chains
 * that stop at a filled cell, are cut by max_hits or the depth limit, or
 * hold overlapping cells of one level are not reused. A cell that overlaps
 * a reused chain is not looked for: geometry with overlapping cells is
 * answered in full only where the cache does not apply. */
VEXO_API int vexo_spatial_find_cells_at_point(const vexo_system_t* sys, double x, double y, double z,
                                              vexo_cell_hit_t* out_hits, size_t max_hits);
/* vexo_spatial_find_cells_at_point for n_points points given as (x, y, z)
 * triples: point i writes its hits from out_hits[i * max_hits_per_point] on
 * and its count into out_counts[i] (0 where the single call would fail).
 * The deepest cell of point i is its last hit. Allocates nothing per point.
 * Returns 0, or -1: VEXO_ERR_NULL_ARG (NULL arrays with n_points > 0),
 * VEXO_ERR_INVALID_ARG (max_hits_per_point 0, or a hit array too large to
 * address), VEXO_ERR_INVALID_STATE, VEXO_ERR_INTERRUPTED (the counts of the
 * points not reached are 0). */
VEXO_API int vexo_spatial_find_cells_batch(const vexo_system_t* sys, const double* points, size_t n_points,
                                           vexo_cell_hit_t* out_hits, size_t max_hits_per_point,
                                           int32_t* out_counts);

/* Clears the calling thread's point cache and frees its candidate buffer. */
VEXO_API void vexo_spatial_reset_cache(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SPATIAL_INDEX_H */
