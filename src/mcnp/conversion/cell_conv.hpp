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

}  // namespace vexo
