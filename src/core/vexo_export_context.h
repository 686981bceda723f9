/*
 * vexo_export_context.h - the state that the MCNP, OpenMC and Serpent
 * writers share for one export: output stream, options, the canonical
 * surface map, synthetic surface numbers, the universe-depth filter and
 * counters; and the system rewrites the writers rely on.
 *
 * (The visibility macro lives in vexo_export.h; this header is the public
 * side of the export module, src/core/vexo_export.cpp.)
 *
 * Writing changes the system: surface records are appended for leaves that
 * carry no surface number, and replacing macrobodies by plain surfaces swaps
 * cell roots. Callers must hold exclusive access while a writer runs.
 */
#ifndef VEXO_EXPORT_CONTEXT_H
#define VEXO_EXPORT_CONTEXT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vexo_export.h"
#include "arena.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vexo_export_format {
  VEXO_EXPORT_FORMAT_MCNP = 0,
  VEXO_EXPORT_FORMAT_OPENMC = 1,
  VEXO_EXPORT_FORMAT_SERPENT = 2
} vexo_export_format_t;

/* How macrobodies reach the output. */
typedef enum vexo_surface_emit_policy {
  VEXO_EMIT_MACROBODY = 0, /* as macrobody cards */
  VEXO_EMIT_SURFACES = 1   /* replaced by their component surfaces */
} vexo_surface_emit_policy_t;

typedef enum vexo_trcl_export_mode {
  VEXO_TRCL_EXPORT_PRESERVE = 0, /* the untransformed cell with its TRCL */
  VEXO_TRCL_EXPORT_BAKE = 1      /* the transformed cell, no TRCL */
} vexo_trcl_export_mode_t;

typedef enum vexo_transform_export_mode {
  VEXO_TR_EXPORT_ORIGINAL = 0, /* inline ones inline, cards as cards */
  VEXO_TR_EXPORT_INLINE = 1,   /* fills and TRCL inline */
  VEXO_TR_EXPORT_CARDS = 2     /* every transformation as a TR card */
} vexo_transform_export_mode_t;

/* One signed component surface of a caller-supplied macrobody decomposition. */
typedef struct decomposed_surface {
  int32_t surface_id;
  int8_t sense;
} decomposed_surface_t;

/* The inside of surface original_surface_id as the intersection of its
 * components. The writers only read these; a caller fills them. */
typedef struct macrobody_decomposition {
  int32_t original_surface_id;
  decomposed_surface_t* surfaces; /* owned by the context (heap) */
  size_t surface_count;
} macrobody_decomposition_t;

typedef struct export_context {
  FILE* out;
  vexo_export_format_t format;
  vexo_surface_emit_policy_t surface_policy;
  bool deduplicate;
  vexo_trcl_export_mode_t trcl_export_mode;
  vexo_transform_export_mode_t transform_export_mode;
  int mcnp_max_col;     /* 80 after creation */
  int mcnp_cont_indent; /* 5 after creation */
  int universe_depth;   /* negative: no limit */
  int fill_depth;

  /* Canonical surface map, indexed by primitive id: the smallest surface
   * number over the primitive (-1 when none) and the inverted flag of that
   * surface's positive leaf. Built only when deduplicating. */
  int32_t* prim_to_surface;
  size_t prim_to_surface_size;
  int8_t* prim_to_surface_inverted;

  macrobody_decomposition_t* decompositions; /* heap, owned */
  size_t decomposition_count, decomposition_capacity;

  int32_t next_synthetic_surface_id;

  size_t surfaces_written;
  size_t cells_written;
  size_t transforms_written;
  size_t dedup_hits;
  size_t macrobodies_decomposed;
  size_t synthetic_surfaces_created;

  arena_t arena;     /* scratch text of the writers */
  void* mat_map;     /* OpenMC writer's material map */
  void* module_data; /* MCNP writer: the mcnp_model_t, or NULL */
} export_context_t;

/* Largest surface number in the system + 1 (1 when there is none, or for
 * NULL). */
VEXO_API int32_t vexo_next_synthetic_surface_id(const vexo_system_t* sys);

/* Universe-depth filter. A negative max_depth accepts every cell, and a
 * cell of universe 0 is always accepted. Universe 0 has depth 0; another
 * universe u has 1 + the depth of the universe holding the first cell (in
 * cell order) that fills u, by its FILL or as an element of its lattice
 * array; a universe nobody fills, or one on a fill cycle, has no depth and
 * its cells are refused. The cell is accepted when its universe's depth is
 * at most max_depth.
 *
 * depth_cache (may be NULL) is a caller-owned map, universe number ->
 * depth (-1: none), zero-initialised before the first call for a system
 * and released with vexo_export_depth_cache_free; the first call fills it
 * for every universe at once (linear in cells and lattice entries).
 * Returns false for a NULL system or cell. */
VEXO_API bool vexo_should_export_cell(const vexo_system_t* sys, const vexo_cell_entry_t* cell, int max_depth,
                                      vexo_int_map_t* depth_cache);
VEXO_API void vexo_export_depth_cache_free(vexo_int_map_t* depth_cache);

/* Fills ctx's canonical surface map from the system's surface records when
 * ctx->deduplicate (otherwise does nothing) and counts in ctx->dedup_hits
 * the records whose number is not their primitive's canonical number.
 * 0, or -1 (VEXO_ERR_NULL_ARG, VEXO_ERR_OUT_OF_MEMORY). */
VEXO_API int vexo_build_canonical_surface_map(export_context_t* ctx, vexo_system_t* sys);

/* Gives every primitive leaf without a surface number (<= 0) in the region
 * each cell exports (its pre-TRCL root when one is kept and ctx's TRCL mode
 * is PRESERVE, else its root) a number: the one already given to its
 * primitive in this pass, else ctx->next_synthetic_surface_id (then
 * advanced), for which a surface record is appended (the leaf as positive
 * node, no negative node, no transformation, transmissive). Returns the
 * number of new surfaces, or -1 (VEXO_ERR_NULL_ARG, VEXO_ERR_OUT_OF_MEMORY,
 * VEXO_ERR_OVERFLOW when surface numbers run out). */
VEXO_API int vexo_assign_missing_surface_ids(vexo_system_t* sys, export_context_t* ctx);

/* Replaces, in every cell's root (and in its kept pre-TRCL root), each leaf
 * over a macrobody or a one-sheet cone by the expanded form of its
 * primitive: the negative form for an effective sense < 0, else the
 * positive form. Forms come from the surface records; a referenced body
 * whose records lack one is expanded now and the form stored in its
 * records. Bodies with no expansion into plain surfaces (ELL, REC) stay as
 * they are. Changed subtrees are copied, unchanged ones shared. Returns the
 * number of cells changed (also in ctx->macrobodies_decomposed when ctx is
 * given), or -1 (VEXO_ERR_NULL_ARG, VEXO_ERR_OUT_OF_MEMORY,
 * VEXO_ERR_INTERRUPTED); on failure no root has been changed. */
VEXO_API int vexo_expand_macrobodies_tree_level(vexo_system_t* sys, export_context_t* ctx);
/* The same without a context, polling the interruption flag before each
 * cell. */
VEXO_API int vexo_expand_macrobodies_in_cells(vexo_system_t* sys);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_EXPORT_CONTEXT_H */
