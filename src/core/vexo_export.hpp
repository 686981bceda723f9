// Internal side of the export context (vexo_export_context.h): creation and
// the helpers the writers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vexo_export_context.h"

namespace vexo {

// A zeroed context with its arena, 80 columns and indent 5; nullptr with
// VEXO_ERR_OUT_OF_MEMORY when memory runs out.
export_context_t* export_context_create(vexo_export_format_t format, vexo_surface_emit_policy_t surface_policy,
                                        FILE* out, bool deduplicate, int32_t next_synthetic_surface_id,
                                        int universe_depth, int fill_depth);
// Frees the map arrays, the decompositions, the arena and the context;
// nullptr is accepted.
void export_context_destroy(export_context_t* ctx);

// Appends a decomposition (the components are copied). False when memory
// runs out.
bool export_context_add_decomposition(export_context_t* ctx, int32_t original_surface_id,
                                      const decomposed_surface_t* surfaces, size_t count);
// The decomposition of `original_surface_id`, or nullptr.
const macrobody_decomposition_t* find_decomposition(const export_context_t* ctx, int32_t original_surface_id);

// True for the closed bodies: RPP and RCC through ARB.
bool is_macrobody(vexo_primitive_type_t type);

// The root a writer exports for `cell`: the kept pre-TRCL root when
// `prefer_original` and one is kept, else the current root.
vexo_node_id_t export_root(const vexo_system_t& sys, const vexo_cell_entry_t& cell, bool prefer_original);

// Appends a surface record over `primitive` whose positive leaf is `node`
// (no negative leaf, no transformation, transmissive) and invalidates the
// query caches. The record's index, or -1 with VEXO_ERR_OUT_OF_MEMORY.
int append_surface_record(vexo_system_t* sys, int32_t number, vexo_primitive_id_t primitive, vexo_node_id_t node);

}  // namespace vexo
