// Arbitrary bytes as an MCNP deck: the reader must accept or refuse them
// with an error, never crash, hang or leak. Accepted decks also go through
// the entry shorthand expansion that the conversion applies to surface,
// transformation and data entries, and through the conversion stages that
// precede the cells (transformations, surfaces, materials); the geometry
// of every cell is then parsed, and a refused one must name its cell.
#include <cstddef>
#include <cstdint>

#include <cstdio>
#include <cstring>

#include "arena.h"
#include "geom_parser.h"
#include "mcnp_conversion.hpp"
#include "mcnp_lexer.h"
#include "mcnp_parser.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (vexo_log_set_level(VEXO_LOG_LEVEL_NONE), true);
  (void)quiet;
  // A length of 0 means "up to the NUL" to mcnp_parse_string.
  const char* text = size ? reinterpret_cast<const char*>(data) : "";
  mcnp_context_t* ctx = nullptr;
  vexo_clear_error_detail();
  if (!mcnp_parse_string(text, size, &ctx)) {
    if (ctx || vexo_get_last_error() == VEXO_OK) __builtin_trap();
    return 0;
  }
  arena_t* scratch = &ctx->scratch;
  for (size_t i = 0; i < ctx->surface_count; ++i) {
    if (ctx->surfaces[i]->coefficients_str) mcnp_expand_shorthand(scratch, ctx->surfaces[i]->coefficients_str);
    arena_reset(scratch);
  }
  for (size_t i = 0; i < ctx->transform_count; ++i) {
    if (ctx->transforms[i]->definition) mcnp_expand_shorthand(scratch, ctx->transforms[i]->definition);
    arena_reset(scratch);
  }
  for (size_t i = 0; i < ctx->data_card_count; ++i) {
    if (ctx->data_cards[i]->definition) mcnp_expand_shorthand(scratch, ctx->data_cards[i]->definition);
    arena_reset(scratch);
  }
  for (size_t i = 0; i < ctx->cell_count; ++i) {
    const mcnp_cell_t* c = ctx->cells[i];
    if (mcnp_context_find_cell(ctx, c->cell_id) == nullptr) __builtin_trap();
  }

  if (vexo_system_t* sys = vexo_system_create()) {
    vexo_clear_error_detail();
    vexo::mcnp_reserve_for_deck(ctx, sys);
    bool ok = vexo::mcnp_convert_transforms(ctx, sys) && vexo::mcnp_convert_surfaces(ctx, sys);
    if (!ok && vexo_get_last_error() == VEXO_OK) __builtin_trap();
    if (ok) {
      vexo::mcnp_convert_materials(ctx, sys);
      for (size_t i = 0; i < ctx->cell_count; ++i) {
        const mcnp_cell_t* c = ctx->cells[i];
        vexo_clear_error_detail();
        if (parse_mcnp_geometry_with_like(sys, c->geometry_definition, c->cell_id, nullptr, nullptr) !=
            VEXO_INVALID_ID)
          continue;
        char name[24];
        std::snprintf(name, sizeof name, "cell %d", c->cell_id);
        int code = vexo_get_last_error();
        if ((code != VEXO_ERR_PARSE_ERROR && code != VEXO_ERR_OUT_OF_MEMORY) ||
            !std::strstr(vexo_get_error_detail(), name))
          __builtin_trap();
      }
    }
    vexo_system_destroy(sys);
  }
  mcnp_context_destroy(ctx);
  return 0;
}
