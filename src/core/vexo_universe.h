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

/* --- Matrices ------------------------------------------------------------
 * Plain values; any change of m must clear has_inverse and re-invert before
 * an inverse transform. */

/* R = identity, t = 0, inv = identity, has_inverse true. */
VEXO_API void vexo_matrix_identity(vexo_matrix_t* mat);
/* result = a o b (apply b, then a): R = Ra Rb, t = Ra tb + ta. result may be
 * a or b. Clears result->has_inverse. */
VEXO_API void vexo_matrix_multiply(vexo_matrix_t* result, const vexo_matrix_t* a, const vexo_matrix_t* b);
/* Computes inv unless has_inverse is already set; false (has_inverse stays
 * false) when |det R| < 1e-10 or the matrix holds non-finite values. */
VEXO_API bool vexo_matrix_invert(vexo_matrix_t* mat);
/* Builds the map of a transformation's values in MCNP TR order: three
 * displacement values, then xx' yx' zx' xy' yy' zy' xz' yz' zz' (column by
 * column of R). count must be 1, 2, 3 (translation, missing components 0
 * for 1 and 2: t stays 0) or 12; with `degrees` the nine entries are angles.
 * False, matrix untouched, for a NULL argument or another count; otherwise
 * the result of inverting. */
VEXO_API bool vexo_matrix_from_mcnp(vexo_matrix_t* mat, const double* data, int count, bool degrees);
/* p <- R p + t. */
VEXO_API void vexo_matrix_transform_point(const vexo_matrix_t* mat, double* x, double* y, double* z);
/* p <- inv p; without a valid inverse logs a warning and leaves p. */
VEXO_API void vexo_matrix_transform_point_inverse(const vexo_matrix_t* mat, double* x, double* y, double* z);

/* --- Lattices ------------------------------------------------------------
 * A point (px, py, pz) in the lattice cell's frame is looked up in the
 * lattice's elements. Both return the universe number stored for the
 * element (which may be 0 or negative: a hole), and write the origin of
 * that element's universe, in the same frame, to *ox, *oy, *oz: the
 * element's centre plus the cell's lat_universe_offset; -1 when the point lies in no
 * element or the lattice is malformed (no fill array, a pitch that is not
 * finite and > 0 on a used axis, a fill array shorter than the position).
 * Outputs are left alone then. Indices are range-checked as doubles before
 * conversion, positions are 64-bit.
 *
 * Rectangular: element offset (i, j, k) = floor((p - lower_left) / pitch) per
 * axis; an axis with a single element (j_min = j_max, k_min = k_max) is
 * unbounded and offset 0. Centre = lower_left + (offset + 0.5) pitch.
 *
 * Hexagonal, pitch p = lat_pitch[0] (centre-to-centre distance), indices
 * (i, j) absolute, element (0, 0) centred on the frame's origin in x and y:
 *   VEXO_HEX_ORIENT_DEFAULT: centre (i p + j p/2, j p sqrt(3)/2)
 *   VEXO_HEX_ORIENT_X:       centre (i p sqrt(3)/2, j p + i p/2)
 * each element being the points nearer its centre than any other's. Layers
 * along z as for the rectangular lattice, except that a single layer has
 * centre z 0. */
VEXO_API int32_t lattice_rect_lookup(const vexo_cell_entry_t* cell, double px, double py, double pz, double* ox,
                                     double* oy, double* oz);
VEXO_API int32_t lattice_hex_lookup(const vexo_cell_entry_t* cell, double px, double py, double pz, double* ox,
                                    double* oy, double* oz);

/* Makes cell `cell_index` a lattice: lat_type 1 (rectangular) or 2
 * (hexagonal); dims = i_min, i_max, j_min, j_max, k_min, k_max; `fill` holds
 * n_i n_j n_k universe numbers, element (i, j, k) at
 * ((i - i_min) n_j + (j - j_min)) n_k + (k - k_min) (k fastest); a number
 * <= 0 leaves the element empty. pitch must be finite and > 0 on every used
 * axis (x always, y for a rectangular lattice with n_j > 1, z when n_k > 1),
 * lower_left finite. The arrays are copied. Orientation, universe offset and
 * outer universe are kept. Returns 0, or -1 with VEXO_ERR_NULL_ARG, VEXO_ERR_INVALID_ID (no
 * such cell), VEXO_ERR_INVALID_ARG (a bad value, named in the message) or
 * VEXO_ERR_OUT_OF_MEMORY; the cell is unchanged on failure. Invalidates the
 * query caches. */
VEXO_API int vexo_cell_set_lattice(struct vexo_system* sys, size_t cell_index, int32_t lat_type,
                                   const int32_t dims[6], const double pitch[3], const double lower_left[3],
                                   const int32_t* fill, size_t fill_count);
/* VEXO_HEX_ORIENT_DEFAULT or VEXO_HEX_ORIENT_X; 0 or -1 as above.
 * Invalidates the query caches. */
VEXO_API int vexo_cell_set_lattice_orientation(struct vexo_system* sys, size_t cell_index, int32_t orientation);
/* Where the universe held by each element of the lattice has its origin,
 * relative to the element's centre (finite; the default 0 centres it). A
 * deck whose element (0,0,0) is not centred on the lattice frame's origin
 * needs it: there, element (i, j, k) holds its universe at the frame's
 * origin moved by i, j, k pitches. 0 or -1 as above (VEXO_ERR_INVALID_ARG
 * for a value that is not finite). Invalidates the query caches. */
VEXO_API int vexo_cell_set_lattice_universe_offset(struct vexo_system* sys, size_t cell_index,
                                                   const double offset[3]);
/* The universe that fills the points of a lattice cell's universe that lie
 * in no element (or in an empty one), placed in the lattice's own frame;
 * outer_universe <= 0 removes it (the default: such points lie in no cell of
 * the lattice). 0 or -1 as above. Invalidates the query caches. */
VEXO_API int vexo_cell_set_lattice_outer(struct vexo_system* sys, size_t cell_index, int32_t outer_universe);

/* --- Point location ------------------------------------------------------
 * Read-only on the system and allocation-free; any number of threads may
 * locate points at once on a system nobody edits.
 *
 * The search starts in universe 0 and visits a universe's cells in cell
 * order. A lattice cell (lat_type != 0 with a fill array) is not tested
 * against its own region: the element holding the point (lattice_*_lookup)
 * is entered with the point relative to the element's centre; a point in no
 * element, or in an empty one (universe <= 0), enters the outer universe
 * when the lattice has one (in the lattice's own frame), and otherwise
 * passes on to the next cell. Any other cell whose region holds the point
 * is the answer unless it is filled (fill_universe > 0): its universe is
 * entered through the cell's fill transformation, composed with those
 * above it. The first match in this depth-first order wins.
 *
 * The walks need the universe index (vexo_prepare_query_acceleration or
 * vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES)), whose
 * build refuses cyclic fills, fills of universes without cells and malformed
 * lattices. Without it they fail with VEXO_ERR_INVALID_STATE "universe index
 * is not prepared; call vexo_prepare_query_acceleration()". */

/* The deepest cell holding (x, y, z) into *out_hit, with its depth (0 =
 * universe 0) and the point in the coordinates of the universe that holds
 * it. Returns 0, or -1: VEXO_ERR_NULL_ARG, VEXO_ERR_NOT_FOUND (no cell holds
 * the point), VEXO_ERR_INVALID_STATE (index missing in a system with fills
 * or lattices; a system without them is searched flat without the index),
 * or the error of a broken fill transformation. */
VEXO_API int vexo_find_deepest_cell_hit_at_point(const struct vexo_system* sys, double x, double y, double z,
                                                 vexo_cell_hit_t* out_hit);

/* The cell number, material number and depth of the deepest cell holding
 * (x, y, z); each out pointer may be NULL. Returns 0, or -1 with the outputs
 * set to cell -1, material 0, depth -1 and the error recorded as above
 * (the index is always required). */
VEXO_API int vexo_find_cell_lazy(const struct vexo_system* sys, double x, double y, double z, int32_t* out_cell_id,
                                 int32_t* out_material, int32_t* out_depth);

/* Every cell holding (x, y, z), overlaps included, in depth-first order: a
 * container (a filled cell, or a lattice cell with the element's universe as
 * fill_universe) before what it holds, so the deepest hit is last. At most
 * max_hits are written; later ones are dropped without error. Descent stops
 * at depth 99. Returns the number written, or -1: VEXO_ERR_NULL_ARG,
 * VEXO_ERR_INVALID_ARG (max_hits 0), VEXO_ERR_INVALID_STATE (no index), or
 * the error of a broken fill transformation. */
VEXO_API int vexo_find_all_cells_at_point(const struct vexo_system* sys, double x, double y, double z,
                                          vexo_cell_hit_t* out_hits, size_t max_hits);
/* The same, always by the recursive walk. */
VEXO_API int vexo_find_all_cells_at_point_recursive(const struct vexo_system* sys, double x, double y, double z,
                                                    vexo_cell_hit_t* out_hits, size_t max_hits);

/* --- Cloning and copying ---------------------------------------------------
 * A remap table maps the primitives of one source system to those of a
 * destination while trees are cloned between them, so that each source
 * primitive is copied once per pass. Create it over the source's primitive
 * count, clone any number of trees, copy the surfaces, destroy it. */

/* NULL (VEXO_ERR_OUT_OF_MEMORY) when memory runs out; owned by the caller. */
VEXO_API primitive_remap_t* vexo_create_remap_table(size_t src_prim_count);
/* Accepts NULL. */
VEXO_API void vexo_destroy_remap_table(primitive_remap_t* remap);
/* Clones the tree under src_root into dst through `remap` (may be NULL:
 * every primitive copied afresh). Leaves keep their surface numbers and
 * material ids; shared subtrees stay shared. The new root, or
 * VEXO_INVALID_ID with the error logged and recorded (nodes already made
 * stay in dst). */
VEXO_API vexo_node_id_t vexo_clone_tree_to_system(struct vexo_system* dst, const struct vexo_system* src,
                                                  vexo_node_id_t src_root, primitive_remap_t* remap);
/* Clones a tree within one system, every primitive moved by `mat` (rigid)
 * and deduplicated afresh; the new leaves have no surface number. The remap
 * arrays are accepted for the callers' convenience and not consulted. */
VEXO_API vexo_node_id_t vexo_clone_tree_transformed(struct vexo_system* sys, vexo_node_id_t root_id,
                                                    const vexo_matrix_t* mat, uint32_t* prim_remap,
                                                    int8_t* prim_inverted, size_t remap_size);
/* Copies for extraction, after the chosen cells were cloned into dst. Each
 * returns 0, or -1 with the error recorded.
 * - surfaces: each source surface over a mapped primitive, with the mapped
 *   primitive and new leaves in dst; expanded macrobody nodes are reset;
 * - materials: the first source material of each number dst's cells use
 *   and dst lacks; every dst cell's material_index is then pointed at dst's
 *   materials (-1 for void and mixtures);
 * - mixtures: each source mixture whose number a dst cell uses, once;
 * - transformations: the fill transformations of dst's filled cells and the
 *   transformations of dst's surfaces that dst lacks;
 * - cell-complement references between dst's cells, their placeholder node
 *   reset to VEXO_INVALID_ID (it named a source node). */
VEXO_API int vexo_copy_surfaces_with_remap(struct vexo_system* dst, const struct vexo_system* src,
                                           const primitive_remap_t* remap);
VEXO_API int vexo_copy_referenced_materials(struct vexo_system* dst, const struct vexo_system* src);
VEXO_API int vexo_copy_referenced_mixtures(struct vexo_system* dst, const struct vexo_system* src);
VEXO_API int vexo_copy_referenced_transforms(struct vexo_system* dst, const struct vexo_system* src);
VEXO_API int vexo_copy_referenced_cell_refs(struct vexo_system* dst, const struct vexo_system* src);

/* --- Flattening -------------------------------------------------------------
 * Replaces the system's contents by an equivalent geometry in which every
 * terminal cell reached from config->starting_universe_id (NULL config:
 * VEXO_FLATTEN_DEFAULT) lies in universe 0 in global coordinates: its
 * region placed by the transformations above it and intersected with the
 * regions of all its containers. Lattices are expanded: one cell per
 * element and per cell of the element's universe, bounded by the element's
 * box or hexagonal prism; an outer universe's cells are bounded by the
 * complement of the elements. The new cells keep their source number when
 * it is free (else the first free one from starting_cell_id), material
 * number and index (-1 for void and mixtures), density and temperature.
 * Surfaces are rebuilt, one per primitive in use; boundary types, periodic
 * partners and transformation records do not survive. With copy_materials
 * every material and mixture is copied.
 *
 * Returns the new cell count, or -1 with the error recorded and the system
 * untouched: the universe-index errors (cyclic fills, absent universes,
 * malformed lattices), VEXO_ERR_INVALID_ID / INVALID_ARG for broken fill
 * transformations, VEXO_ERR_OUT_OF_MEMORY, VEXO_ERR_INTERRUPTED "Flatten
 * operation interrupted". The system gets a new identity and generation. */
VEXO_API int vexo_flatten_in_place(struct vexo_system* sys, const vexo_flatten_config_t* config);
/* The same, and *out_source_cells receives, per new cell, the index of the
 * source cell it derives from (in the system as it was before). The array
 * is owned by the caller and released with vexo_flatten_sources_free; NULL
 * after a failure. */
VEXO_API int vexo_flatten_in_place_with_sources(struct vexo_system* sys, const vexo_flatten_config_t* config,
                                                int32_t** out_source_cells);
/* Accepts NULL. */
VEXO_API void vexo_flatten_sources_free(int32_t* sources);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_UNIVERSE_H */
