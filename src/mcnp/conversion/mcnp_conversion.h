/*
 * mcnp_conversion.h - the conversion of an MCNP deck into a model.
 *
 * One fixed pipeline: read the deck, then transformations, surfaces,
 * materials, and cells with what depends on them (cell complements, LIKE n
 * BUT cells, TRCL, lattice pitches, vacuum boundaries). Any failure of a
 * transformation, surface or cell abandons the load; material problems are
 * only logged.
 */
#ifndef MCNP_CONVERSION_H
#define MCNP_CONVERSION_H

#include "vexo_export.h"
#include "vexo_mcnp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads and converts the deck at `filename` into a new model that owns its
 * system (release with mcnp_model_destroy). NULL on failure with the error
 * recorded and nothing left allocated: the reader's errors
 * (mcnp_parse_file), "Failed to convert transform TR%d (line %d): ..." and
 * "Failed to convert surface %d (line %d): ..." with the code of the
 * underlying error, VEXO_ERR_PARSE_ERROR for a cell naming the cell and its
 * line (geometry that does not parse, an absent surface, universe,
 * transformation or LIKE template, a `#n` or LIKE chain that refers back to
 * itself, a FILL array of the wrong length, a cell parameter data card that
 * cannot be applied), VEXO_ERR_INVALID_ID "Duplicate cell IDs",
 * VEXO_ERR_INTERRUPTED "MCNP conversion interrupted",
 * VEXO_ERR_OUT_OF_MEMORY. */
VEXO_API mcnp_model_t* mcnp_convert_to_model(const char* filename);

#ifdef __cplusplus
}
#endif

#endif /* MCNP_CONVERSION_H */
