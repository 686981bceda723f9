/*
 * vexo_public_api.h - the construction and inspection facade: surfaces,
 * cells, queries by index and number, numbering, structure, text and
 * validation. Included by vexo.h.
 *
 * Indices and numbers: arguments named cell_index, index or surface_index
 * are positions in the system's arrays; arguments ending in _id are the
 * numbers users write. Functions ending in find or _by_id take numbers.
 *
 * Failures record an error (vexo_error.h) and return -1, 0, NULL or the
 * invalid id as stated; a NULL system records VEXO_ERR_NULL_ARG and an index
 * out of range VEXO_ERR_INVALID_ID. Every constructor, setter and structural
 * operation needs exclusive access to the system; queries may run
 * concurrently on a system nobody edits.
 */
#ifndef VEXO_PUBLIC_API_H
#define VEXO_PUBLIC_API_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_cell.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Lifecycle ----------------------------------------------------------- */

/* A deep copy (new system id, generation 1, no caches): nodes, primitives,
 * surfaces, cells, materials, mixtures, transformations, cell-complement
 * references, the surface-number lookup, configuration, source, statistics
 * and every automatic-numbering counter. Hooks are not copied. The caller
 * owns the result (vexo_destroy); NULL on failure. */
VEXO_API vexo_system_t* vexo_clone(const vexo_system_t* sys);

/* --- Surfaces ------------------------------------------------------------ */

/* Each constructor adds one surface (a deduplicated primitive and its two
 * leaves of sense +1 and -1) and returns its index, or -1.
 *
 * Numbering: surface_id <= 0 takes the next automatic number; a number
 * already used by a surface logs a warning and takes the next automatic
 * number; INT32_MIN and INT32_MAX are refused (VEXO_ERR_INVALID_ARG), and
 * exhausted automatic numbers give VEXO_ERR_OVERFLOW. Automatic numbers skip
 * numbers in use.
 *
 * Degenerate data (non-finite values, zero or negative radii, zero normals,
 * flat boxes, non-orthogonal edges, ...) is refused with VEXO_ERR_INVALID_ARG
 * and a message naming the surface number and the problem. */
VEXO_API int vexo_plane_surface(vexo_system_t* sys, int32_t surface_id, double a, double b, double c, double d);
VEXO_API int vexo_sphere_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double r);
VEXO_API int vexo_cylinder_x_surface(vexo_system_t* sys, int32_t surface_id, double cy, double cz, double r);
VEXO_API int vexo_cylinder_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cz, double r);
VEXO_API int vexo_cylinder_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double r);
/* Axis-aligned box (RPP); each pair is ordered so that min <= max. */
VEXO_API int vexo_box_surface(vexo_system_t* sys, int32_t surface_id, double xmin, double xmax, double ymin,
                              double ymax, double zmin, double zmax);
/* Cones with apex (cx, cy, cz) and t_squared = tan^2 of the half-angle, both
 * nappes. */
VEXO_API int vexo_cone_x_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                 double t_squared);
VEXO_API int vexo_cone_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                 double t_squared);
VEXO_API int vexo_cone_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                 double t_squared);
/* Tori with a circular tube of radius minor_radius. */
VEXO_API int vexo_torus_x_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                  double major_radius, double minor_radius);
VEXO_API int vexo_torus_y_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                  double major_radius, double minor_radius);
VEXO_API int vexo_torus_z_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz,
                                  double major_radius, double minor_radius);
/* A x^2 + B y^2 + C z^2 + D xy + E yz + F zx + G x + H y + I z + J = 0. */
VEXO_API int vexo_quadric_surface(vexo_system_t* sys, int32_t surface_id, double A, double B, double C, double D,
                                  double E, double F, double G, double H, double I, double J);
/* Macrobodies: the fields of their records (vexo_types.h) in record order. */
VEXO_API int vexo_rcc_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                              double height_x, double height_y, double height_z, double radius);
VEXO_API int vexo_box_general_surface(vexo_system_t* sys, int32_t surface_id, double corner_x, double corner_y,
                                      double corner_z, double v1_x, double v1_y, double v1_z, double v2_x,
                                      double v2_y, double v2_z, double v3_x, double v3_y, double v3_z);
VEXO_API int vexo_sph_surface(vexo_system_t* sys, int32_t surface_id, double cx, double cy, double cz, double r);
VEXO_API int vexo_trc_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                              double height_x, double height_y, double height_z, double base_radius,
                              double top_radius);
VEXO_API int vexo_ell_surface(vexo_system_t* sys, int32_t surface_id, double v1_x, double v1_y, double v1_z,
                              double v2_x, double v2_y, double v2_z, double major_axis_len);
VEXO_API int vexo_rec_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                              double height_x, double height_y, double height_z, double axis1_x, double axis1_y,
                              double axis1_z, double axis2_x, double axis2_y, double axis2_z);
VEXO_API int vexo_wed_surface(vexo_system_t* sys, int32_t surface_id, double vertex_x, double vertex_y,
                              double vertex_z, double v1_x, double v1_y, double v1_z, double v2_x, double v2_y,
                              double v2_z, double v3_x, double v3_y, double v3_z);
VEXO_API int vexo_rhp_surface(vexo_system_t* sys, int32_t surface_id, double base_x, double base_y, double base_z,
                              double height_x, double height_y, double height_z, double r1_x, double r1_y,
                              double r1_z, double r2_x, double r2_y, double r2_z, double r3_x, double r3_y,
                              double r3_z);
/* Arbitrary polyhedron: `corners` holds num_corners (4-8) triples, `faces`
 * num_faces (4-6) rows of four 1-based corner numbers (0 = unused), each
 * face's first three corners ordered so that the normal points outwards. */
VEXO_API int vexo_arb_surface(vexo_system_t* sys, int32_t surface_id, const double* corners, int32_t num_corners,
                              const int32_t* faces, int32_t num_faces);

/* --- Regions ------------------------------------------------------------- */

/* The surface's leaf of sense -1 when sense < 0, else of sense +1;
 * VEXO_INVALID_ID for a bad index. */
VEXO_API vexo_node_id_t vexo_halfspace(const vexo_system_t* sys, size_t surface_index, int sense);
/* New operation nodes (vexo_ops.h); VEXO_INVALID_ID on failure. */
VEXO_API vexo_node_id_t vexo_union(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b);
VEXO_API vexo_node_id_t vexo_intersection(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b);
VEXO_API vexo_node_id_t vexo_difference(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b);
VEXO_API vexo_node_id_t vexo_complement(vexo_system_t* sys, vexo_node_id_t a);
/* Left folds op(op(op(n0, n1), n2), ...); one node returns itself. Stops at
 * the first failure (the nodes already built stay). VEXO_INVALID_ID for a
 * NULL array or count 0. */
VEXO_API vexo_node_id_t vexo_union_n(vexo_system_t* sys, const vexo_node_id_t* nodes, size_t count);
VEXO_API vexo_node_id_t vexo_intersection_n(vexo_system_t* sys, const vexo_node_id_t* nodes, size_t count);

/* --- Cells --------------------------------------------------------------- */

/* Setters: 0, or -1. Every setter that changes which cell or material a
 * point query answers (fill, material, mixture, universe) invalidates the
 * query caches and advances the geometry generation. */
VEXO_API int vexo_set_fill(vexo_system_t* sys, size_t cell_index, int32_t fill_universe, int32_t transform);
/* Replace the owned string by a copy of `text` (NULL clears it). */
VEXO_API int vexo_cell_set_comment(vexo_system_t* sys, size_t cell_index, const char* text);
VEXO_API int vexo_cell_set_inline_comment(vexo_system_t* sys, size_t cell_index, const char* text);
/* A negative material_index makes the cell void; one past the end records
 * VEXO_ERR_INVALID_ARG. */
VEXO_API int vexo_cell_set_material(vexo_system_t* sys, size_t cell_index, int32_t material_index);
/* Stores |density|; a negative value marks a mass density (g/cm3). A
 * non-finite value is refused. */
VEXO_API int vexo_cell_set_density(vexo_system_t* sys, size_t cell_index, double density);
/* INT32_MIN is refused (it is the universe map's empty key). */
VEXO_API int vexo_cell_set_universe(vexo_system_t* sys, size_t cell_index, int32_t universe_id);
/* The mixture must exist: VEXO_ERR_INVALID_ARG "vexo_cell_set_mixture:
 * mixture ID %d not found" otherwise. */
VEXO_API int vexo_cell_set_mixture(vexo_system_t* sys, size_t cell_index, int32_t mixture_id);
/* Calls the system's on_cell_removed hook, frees the cell, shifts the later
 * cells down by one (their indices change) and rebuilds the cell map. */
VEXO_API int vexo_cell_remove(vexo_system_t* sys, size_t cell_index);

/* --- Cell queries -------------------------------------------------------- */

VEXO_API size_t vexo_cell_count(const vexo_system_t* sys);
/* Any output may be NULL. 0, or -1. */
VEXO_API int vexo_cell_get(const vexo_system_t* sys, size_t index, int32_t* cell_id, int32_t* material_id,
                           double* density, int32_t* universe_id, int32_t* fill_universe, vexo_node_id_t* root);
/* Index of the cell numbered cell_id, or -1 (no error recorded). */
VEXO_API int vexo_cell_find(const vexo_system_t* sys, int32_t cell_id);
/* Fills *info (borrowed pointers valid until the next edit); bbox is the
 * root's box, or +-1e30 when the cell has no valid root. 0, or -1. */
VEXO_API int vexo_cell_get_info(const vexo_system_t* sys, size_t index, vexo_cell_info_t* info);
VEXO_API int vexo_cell_find_info(const vexo_system_t* sys, int32_t cell_id, vexo_cell_info_t* info);
/* The cell's number, or -1. */
VEXO_API int32_t vexo_get_cell_id(const vexo_system_t* sys, size_t cell_index);
/* Each writes at most max_count cell indices, in cell order, to out (which
 * may be NULL when max_count is 0) and returns the total number of matches,
 * or -1. */
VEXO_API int vexo_cells_in_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out, size_t max_count);
VEXO_API int vexo_get_cells_by_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out,
                                        size_t max_count);
/* Cells whose material number is material_id. */
VEXO_API int vexo_get_cells_by_material(const vexo_system_t* sys, int32_t material_id, int32_t* out,
                                        size_t max_count);
/* Cells filled with universe_id: fill_universe equal to it, or a lattice
 * whose fill array names it. */
VEXO_API int vexo_get_cells_filling_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out,
                                             size_t max_count);
/* Cells whose root box overlaps *bbox (closed bounds). */
VEXO_API int vexo_get_cells_in_bbox(const vexo_system_t* sys, const vexo_bbox_t* bbox, int32_t* out,
                                    size_t max_count);

/* --- Surface queries ----------------------------------------------------- */

VEXO_API size_t vexo_surface_count(const vexo_system_t* sys);
/* Any output may be NULL. 0, or -1. */
VEXO_API int vexo_surface_get(const vexo_system_t* sys, size_t index, int32_t* surface_id,
                              vexo_primitive_type_t* type, vexo_node_id_t* pos_node, vexo_node_id_t* neg_node,
                              vexo_boundary_type_t* boundary_type);
/* Index of the surface numbered surface_id, or -1 (no error recorded). */
VEXO_API int vexo_surface_find(const vexo_system_t* sys, int32_t surface_id);
/* The surface's number, or -1. */
VEXO_API int32_t vexo_surface_id_at(const vexo_system_t* sys, size_t index);
/* Writes every surface number in index order to out (room for
 * vexo_surface_count entries; NULL only counts) and returns the count, or
 * -1 for a NULL system. */
VEXO_API int vexo_get_surface_ids(const vexo_system_t* sys, int32_t* out);

/* --- Universe queries ---------------------------------------------------- */

/* These build the universe index when it is missing. */
VEXO_API size_t vexo_universe_count(vexo_system_t* sys);
/* Any output may be NULL. 0, or -1. */
VEXO_API int vexo_universe_get(vexo_system_t* sys, size_t index, int32_t* universe_id, size_t* cell_count,
                               vexo_bbox_t* bbox);
/* Index of the universe numbered universe_id, or -1. */
VEXO_API int vexo_universe_find(vexo_system_t* sys, int32_t universe_id);

/* --- Point queries ------------------------------------------------------- */

/* The deepest cell holding the point (vexo_universe.h): its index, or -1
 * (VEXO_ERR_NOT_FOUND when no cell holds it). */
VEXO_API int vexo_find_cell(const vexo_system_t* sys, double x, double y, double z);
/* Its number and material number (outputs may be NULL; -1 and 0 when
 * nothing is found). 0, or -1. */
VEXO_API int vexo_find_cell_at(const vexo_system_t* sys, double x, double y, double z, int32_t* cell_id,
                               int32_t* material);
/* Every cell holding the point, overlaps included, at most max_hits of
 * them; returns the number written, or -1. A system without fills or
 * lattices lists the cells of universe 0 in cell order; one with them is
 * walked by vexo_find_all_cells_at_point (vexo_universe.h), which needs the
 * universe index (VEXO_ERR_INVALID_STATE without it). */
VEXO_API int vexo_find_all_cells(const vexo_system_t* sys, double x, double y, double z, vexo_cell_hit_t* hits,
                                 size_t max_hits);
/* The material number of the deepest cell at the point; 0 when no cell
 * holds it, -1 for a NULL system. */
VEXO_API int32_t vexo_material_at(const vexo_system_t* sys, double x, double y, double z);
/* Whether the region of node holds the point (value <= 0); false for a bad
 * node. */
VEXO_API bool vexo_point_inside(const vexo_system_t* sys, vexo_node_id_t node, double x, double y, double z);

/* --- Caches and bounds --------------------------------------------------- */

/* Prepares the spatial index (query-cache bit 4, with its prerequisites).
 * 0, or -1. */
VEXO_API int vexo_build_spatial_index(vexo_system_t* sys);
/* Cell instances in the spatial index; 0 without an index. */
VEXO_API size_t vexo_spatial_index_instance_count(const vexo_system_t* sys);
/* Bisection from the root's box (vexo_tighten_tree_bbox) into *out, which
 * is not stored. 0, or -1 for a bad index, tol <= 0 or a root box that is
 * not finite and valid. */
VEXO_API int vexo_tighten_cell_bbox(const vexo_system_t* sys, size_t cell_index, double tol, vexo_bbox_t* out);
/* Numerical tightening (vexo_tighten_bbox_numerical, tol 1.0) stored, clipped
 * to the old box, as the root's box; invalidates the query caches. 0, or
 * -1. */
VEXO_API int vexo_tighten_cell_bbox_numerical(vexo_system_t* sys, size_t cell_index);

/* --- Structure ----------------------------------------------------------- */

/* Appends the source's primitives, nodes, surfaces and cells to the target.
 * Cell and surface numbers, leaves' surface numbers and material numbers
 * are shifted by id_offset; a shifted number already used in the target
 * (or <= 0) takes the next automatic number with a warning. The materials
 * and mixtures the merged cells use are copied (numbers shifted alike) so
 * no material index dangles; transformations the merged cells and surfaces
 * use that the target lacks are copied; cell-complement references are
 * copied. The target's automatic counters move past the new numbers and its
 * query caches are invalidated; on_cell_added runs for each new cell.
 * Returns the number of source cells, or -1 with the target unchanged:
 * VEXO_ERR_NULL_ARG, VEXO_ERR_INVALID_ARG (target == source),
 * VEXO_ERR_OVERFLOW (a shifted number leaves the int32 range),
 * VEXO_ERR_OUT_OF_MEMORY. */
VEXO_API int vexo_merge(vexo_system_t* target, const vexo_system_t* source, int32_t id_offset);
/* vexo_flatten_in_place (vexo_universe.h) with VEXO_FLATTEN_DEFAULT,
 * starting from universe_id: the new cell count, or -1. */
VEXO_API int vexo_flatten(vexo_system_t* sys, int32_t universe_id);
/* A new system (owned by the caller) holding the cells of one universe, or
 * every cell whose root box overlaps bbox (closed bounds), in cell order,
 * with numbers, universes, fills, lattices, materials, densities,
 * temperatures and comments, and the surfaces, materials, mixtures,
 * transformations and cell-complement references they use. NULL with
 * VEXO_ERR_NULL_ARG or VEXO_ERR_OUT_OF_MEMORY. (vexo_expand_macrobodies_in_system
 * is in vexo_macrobody.h.) */
VEXO_API vexo_system_t* vexo_extract_universe(const vexo_system_t* sys, int32_t universe_id);
VEXO_API vexo_system_t* vexo_extract_region(const vexo_system_t* sys, const vexo_bbox_t* bbox);

/* --- Numbering ----------------------------------------------------------- */

/* Each returns 0, or -1 with the system unchanged. Every reference to the
 * renumbered kind follows: the cell map and cell-complement references for
 * cells; leaves' surface numbers, periodic partners and the surface-number
 * lookup for surfaces; cells, materials, mixtures (numbers and components)
 * and leaves' material numbers for materials. The automatic counter moves
 * with the numbers and the query caches are invalidated. A start below 1,
 * or a result outside the int32 range or on INT32_MIN / INT32_MAX, is
 * refused (VEXO_ERR_INVALID_ARG / VEXO_ERR_OVERFLOW). Surface and material
 * numbers <= 0 mean "none" and are left alone by the offsets; an offset
 * that would push a number to <= 0 is refused. */
VEXO_API int vexo_renumber_cells(vexo_system_t* sys, int32_t start_id);
VEXO_API int vexo_renumber_surfaces(vexo_system_t* sys, int32_t start_id);
VEXO_API int vexo_offset_cell_ids(vexo_system_t* sys, int32_t offset);
VEXO_API int vexo_offset_surface_ids(vexo_system_t* sys, int32_t offset);
VEXO_API int vexo_offset_material_ids(vexo_system_t* sys, int32_t offset);

/* --- Nodes --------------------------------------------------------------- */

/* vexo_operation_t of the node; 0 for bad input. */
VEXO_API int vexo_node_operation(const vexo_system_t* sys, vexo_node_id_t node);
/* Operands; VEXO_INVALID_ID for leaves (and for the right of a complement). */
VEXO_API vexo_node_id_t vexo_node_left(const vexo_system_t* sys, vexo_node_id_t node);
VEXO_API vexo_node_id_t vexo_node_right(const vexo_system_t* sys, vexo_node_id_t node);
/* Leaf fields: kind (0 for operations), primitive id (VEXO_INVALID_ID for
 * operations), stored sense and surface number (0 for operations). */
VEXO_API vexo_primitive_type_t vexo_node_primitive_type(const vexo_system_t* sys, vexo_node_id_t node);
VEXO_API vexo_primitive_id_t vexo_node_primitive_id(const vexo_system_t* sys, vexo_node_id_t node);
/* Copies the whole data union of the leaf's primitive. 0, or -1. */
VEXO_API int vexo_node_primitive_data(const vexo_system_t* sys, vexo_node_id_t node, vexo_primitive_data_t* out);
VEXO_API int vexo_node_sense(const vexo_system_t* sys, vexo_node_id_t node);
VEXO_API int32_t vexo_node_surface_id(const vexo_system_t* sys, vexo_node_id_t node);

/* --- Text ---------------------------------------------------------------- */

/* The cell's region as text with the given operators: leaves are signed
 * surface numbers, unions and intersections are parenthesised only inside
 * each other, a difference A - B is written A inter_op -B for a leaf B and
 * A inter_op compl_op(B) otherwise, a complemented leaf flips its sign. The
 * caller frees the string with free(). NULL for a NULL argument, a bad
 * index, a cell without root, a malformed tree or a leaf without a surface
 * number. */
VEXO_API char* vexo_cell_expr(const vexo_system_t* sys, size_t cell_index, const char* union_op, const char* inter_op,
                              const char* compl_op);
/* Logs the tree under node at INFO level, one line per node. 0, or -1. */
VEXO_API int vexo_tree_print(const vexo_system_t* sys, vexo_node_id_t node);
/* Logs counts of cells, surfaces, primitives, nodes, universes and
 * transformations at INFO level (building the universe index first). */
VEXO_API void vexo_print_summary(vexo_system_t* sys);
/* Copies the system's statistics. 0, or -1. */
VEXO_API int vexo_stats(const vexo_system_t* sys, vexo_stats_t* stats);
/* Turns the calling thread's point trace on or off
 * (vexo_set_debug_point_trace). */
VEXO_API void vexo_set_debug_trace(int enable);

/* --- Validation ---------------------------------------------------------- */

/* Number of problems, 0 when sound (1 for a NULL system): operations whose
 * operands are not valid node ids, leaves whose primitive is out of range,
 * unknown operation codes, and cells whose root is not a valid node id. Each
 * problem is logged at WARN level. */
VEXO_API int vexo_validate(const vexo_system_t* sys);

/* --- Void cells ---------------------------------------------------------- */

/* Not available yet: each records VEXO_ERR_NOT_IMPLEMENTED and returns
 * NULL, -1 or 0. */
struct void_result;
VEXO_API struct void_result* vexo_void_generate_in_bbox(vexo_system_t* sys, const vexo_bbox_t* bounds);
VEXO_API struct void_result* vexo_void_generate_in_region(vexo_system_t* sys, vexo_node_id_t node);
VEXO_API int vexo_void_merge(vexo_system_t* sys, struct void_result* result);
VEXO_API size_t vexo_void_count(const struct void_result* result);
VEXO_API int vexo_void_get(const struct void_result* result, size_t index, vexo_bbox_t* bbox, vexo_node_id_t* node);
VEXO_API void vexo_void_free(struct void_result* result);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PUBLIC_API_H */
