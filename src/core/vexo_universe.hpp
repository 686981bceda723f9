// Internal side of universes and lattices, for the whole-system queries,
// flattening, extraction and the spatial index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo_system.h"
#include "vexo_universe.h"

namespace vexo {

// vexo_find_deepest_cell_hit_at_point for a checked system and hit; errors
// are reported under `fn`.
int find_deepest_cell_hit(const vexo_system_t& sys, double x, double y, double z, vexo_cell_hit_t* out_hit,
                          const char* fn);

// Checks the fills of an indexed system: every universe named by a fill, a
// lattice element or an outer universe has cells, every lattice's values are
// usable, and no universe contains itself. 0, or -1 with the error recorded
// under vexo_build_universe_index.
int check_universe_graph(const vexo_system_t& sys);

// The checks of the calls that fill an array of hits: a system, an array
// and room for at least one hit. False with the error recorded under `fn`.
bool hit_arguments_valid(const vexo_system_t* sys, const vexo_cell_hit_t* out_hits, size_t max_hits, const char* fn);

// One lattice element: the universe number stored for it (<= 0: an empty
// element), where that universe has its origin in the lattice's frame (the
// element's centre plus the lattice's universe offset), its absolute indices
// and its position in lat_fill.
struct lattice_element {
  int32_t universe;
  double ox, oy, oz;
  int32_t i, j, k;
  size_t position;
};

// The element of a lattice cell (lat_fill present; hexagonal for lat_type 2,
// else rectangular) that holds a point of the lattice's frame; false when no
// element does or the lattice is malformed. Allocation-free, O(1).
bool lattice_locate(const vexo_cell_entry_t& cell, double px, double py, double pz, lattice_element* out);

// Centre of element (i, j, k) (absolute indices within the dims) in the
// lattice's frame, as the lookup reports it.
void lattice_element_centre(const vexo_cell_entry_t& cell, int32_t i, int32_t j, int32_t k, double c[3]);

// Origin of the universe that element (i, j, k) holds, in the lattice's
// frame: the element's centre plus the lattice's universe offset.
void lattice_universe_origin(const vexo_cell_entry_t& cell, int32_t i, int32_t j, int32_t k, double o[3]);

// Describes into `why` the first reason why these lattice values are
// unusable (type, empty range, fill length, pitch, finiteness), or returns
// false.
bool lattice_problem(int32_t lat_type, const int32_t dims[6], const double pitch[3], const double lower_left[3],
                     size_t fill_count, char* why, size_t size);

// clone_tree_impl: the tree under `root` of `src` cloned into `dst` (which
// may be `src`), every primitive moved by `mat` when given (new leaves then
// have no surface number), else copied through `remap` (may be null). The
// walk is iterative; `depth` is accepted and ignored. VEXO_INVALID_ID with
// the error logged and recorded on failure.
vexo_node_id_t clone_tree_impl(vexo_system_t* dst, const vexo_system_t* src, vexo_node_id_t root,
                               const vexo_matrix_t* mat, primitive_remap_t* remap, int depth);

// Points every cell's material_index at the material of its number in the
// same system (-1 for void, mixtures and absent materials).
void refresh_material_indices(vexo_system_t* sys);

// Extraction into a new system (owned by the caller): the cells of one
// universe, or every cell whose root box overlaps `box` (closed bounds),
// with their trees, surfaces, materials, mixtures, fill transformations,
// lattices and cell-complement references. NULL with the error recorded
// under `fn`.
vexo_system_t* extract_universe(const vexo_system_t* sys, int32_t universe_id, const char* fn);
vexo_system_t* extract_region(const vexo_system_t* sys, const vexo_bbox_t& box, const char* fn);

}  // namespace vexo
