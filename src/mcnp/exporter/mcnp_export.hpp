// The MCNP deck writer over an export context (vexo_export_context.h). The
// public entry points (mcnp_export, mcnp_export_system and their stream
// forms) are declared in vexo_mcnp.h.
#pragma once

#include "vexo_export_context.h"
#include "vexo_system.h"

namespace vexo {

// Writes `sys` as an MCNP deck to ctx->out: title, cell block, surface
// block, materials, mixtures and TR cards. ctx->module_data may hold the
// mcnp_model_t whose parameter records give importances, VOL, TMP, TRCL and
// the other MCNP-only cell values.
//
// Returns 0 when the whole geometry was written, -1 otherwise, with the error
// recorded: VEXO_ERR_NULL_ARG, VEXO_ERR_INTERRUPTED, VEXO_ERR_FILE_WRITE
// (the stream failed), VEXO_ERR_EXPORT_FAILED (a cell or surface could not
// be written; everything else has been written all the same),
// VEXO_ERR_OUT_OF_MEMORY. Changes the system as the export context
// describes (synthetic surface records; macrobody replacement under
// VEXO_EMIT_SURFACES).
int export_mcnp(vexo_system_t* sys, export_context_t* ctx);

}  // namespace vexo
