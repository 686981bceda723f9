// The stages of the MCNP conversion pipeline, in the order it runs them.
// Each works on a parsed deck and the system being filled; the failing ones
// record the error (naming the card and its line) and return false.
#pragma once

#include <cstdarg>

#include "mcnp_parser.h"
#include "vexo_error.h"
#include "vexo_mcnp.h"
#include "vexo_system.h"

namespace vexo {

// Records an error whose message wraps the one recorded before it (the
// reason), keeping the reason's code unless `code` is given (non-zero).
void wrap_error(int code, const char* fmt, ...) VEXO_PRINTF(2, 3);
void wrap_error_v(int code, const char* fmt, va_list ap);

// Pre-sizes the system's arrays for the deck. Never fails the load: a
// failed growth only records the error.
void mcnp_reserve_for_deck(const mcnp_context_t* ctx, vexo_system_t* sys);
// Every TR and *TR card (star: rotation entries in degrees), then the
// automatic numbering moves past the largest number.
bool mcnp_convert_transforms(const mcnp_context_t* ctx, vexo_system_t* sys);
// Every surface card in deck order (a repeated number keeps the first card),
// then the surface lookup. Polls the interruption flag before each card.
bool mcnp_convert_surfaces(const mcnp_context_t* ctx, vexo_system_t* sys);
// Every M card; problems are warnings, never failures.
void mcnp_convert_materials(const mcnp_context_t* ctx, vexo_system_t* sys);
// Cells and the stages that need all of them.
bool mcnp_convert_cells(const mcnp_context_t* ctx, mcnp_model_t* model);

}  // namespace vexo
