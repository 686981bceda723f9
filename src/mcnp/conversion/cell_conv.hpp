// The cell stage of the MCNP conversion pipeline.
#pragma once

#include "mcnp_parser.h"
#include "vexo_mcnp.h"

namespace vexo {

// Every cell card of the deck into the model's system, in this order: the
// cards (geometry, parameters), cell parameters given as data cards, LIKE n
// BUT cells, the parameters applied (materials, universes, fills,
// lattices, transformations, the model's records), then each cell's final
// region (its `#n` resolved to the final regions they name, then its TRCL),
// lattice pitches and corners, a check of the universes, and the vacuum
// boundary of the outer cell. False with the error recorded, naming the
// cell and its line.
bool mcnp_convert_all_cells(const mcnp_context_t* ctx, mcnp_model_t* model);

// A deck numbers the elements of a lattice by the order of the lattice
// cell's surfaces: the element beyond the first surface is [1,0,0], beyond
// the third [0,1,0], beyond the fifth (hexagonal, LAT=2: the seventh)
// [0,0,1]. The system counts i along +x and j along +y (hexagonal: along
// the basis of its orientation) and k along +z. This map takes the deck's
// indices D to the system's, d = m D, and back, inv. An axis whose surface
// is missing or no plane keeps its own index. A plane that faces no
// neighbour along the system's axes (or a map that would not be
// invertible) leaves the identity, and `complete` false.
struct mcnp_lattice_index_map {
  int m[3][3];
  int inv[3][3];
  bool complete;
  void to_system(const int64_t deck[3], int64_t out[3]) const;
  // The box of indices (lo, hi per axis) that covers the deck's ranges
  // (i_min, i_max, j_min, ...) mapped to the system's, and the reverse.
  void system_range(const int32_t deck_dims[6], int64_t lo[3], int64_t hi[3]) const;
  void deck_range(const int32_t system_dims[6], int64_t lo[3], int64_t hi[3]) const;
};
// For the region `root` (the intersection of the cell's surfaces as
// written) of a lattice of type `lat_type` and, when hexagonal, the given
// orientation.
mcnp_lattice_index_map mcnp_lattice_index_map_of(const vexo_system_t* sys, vexo_node_id_t root, int32_t lat_type,
                                                 int32_t hex_orientation);
// The orientation of a hexagonal lattice whose element (0,0) has this box:
// flats across y (narrower along y) turn it to VEXO_HEX_ORIENT_X.
int32_t mcnp_hex_orientation(const vexo_bbox_t& element_box);

// Where MCNP puts the universes of a lattice's elements relative to their
// centres, from the box of the region written for element (0,0,0): element
// (i,j,k) holds its universe at the frame's origin moved by (i,j,k)
// pitches. Hexagonal elements are centred on the origin in x and y, and a
// single hexagonal layer on z = 0, so there the offset is 0; so it is along
// an axis where the box is unbounded.
void mcnp_lattice_universe_offset(const vexo_cell_entry_t& cell, const vexo_bbox_t& element_box, double offset[3]);

// The cells (indices, -1 where none) at six points far out on the axes, in
// the order +x, -x, +y, -y, +z, -z: where the outer ("graveyard") cell of a
// model lies.
void mcnp_cells_at_infinity(vexo_system_t* sys, int found[6]);

}  // namespace vexo
