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
 * recorded: the reader's errors (mcnp_parse_file), "Failed to convert
 * transform TR%d (line %d): ..." and "Failed to convert surface %d (line
 * %d): ..." with the code of the underlying error, VEXO_ERR_INTERRUPTED
 * "MCNP conversion interrupted", VEXO_ERR_OUT_OF_MEMORY. Cell conversion
 * is not built in yet: a deck whose transformations, surfaces and
 * materials convert then fails with VEXO_ERR_NOT_IMPLEMENTED. */
VEXO_API mcnp_model_t* mcnp_convert_to_model(const char* filename);

#ifdef __cplusplus
}
#endif

#endif /* MCNP_CONVERSION_H */
