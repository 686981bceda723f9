/*
 * arena.h - bump allocator for short-lived, equally long-lived memory
 * (parser tokens, expression trees, export text).
 *
 * The arena owns its blocks; memory handed out is zero-filled and goes when
 * the arena is reset or freed. Not thread-safe: one thread at a time.
 */
#ifndef VEXO_ARENA_H
#define VEXO_ARENA_H

#include <stddef.h>
#include <stdbool.h>

#include "vexo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct arena_block {
  unsigned char* buffer;
  size_t total_size;
  size_t current_offset;
  struct arena_block* next;
} arena_block_t;

typedef struct arena {
  arena_block_t* head;
  arena_block_t* current;
  size_t default_block_size;
} arena_t;

#define ARENA_DEFAULT_BLOCK_SIZE ((size_t)1048576)

VEXO_API bool arena_init(arena_t* arena);
/* False for a NULL arena, a zero block size or a failed first block. */
VEXO_API bool arena_init_with_size(arena_t* arena, size_t block_size);
/* Zeroed memory aligned to `align` (a power of two), or NULL for a NULL
 * arena, size 0, no block, or exhausted memory. */
VEXO_API void* arena_alloc_align(arena_t* arena, size_t size, size_t align);
/* A copy of str in the arena, or NULL for NULL str. */
VEXO_API char* arena_strdup(arena_t* arena, const char* str);
/* Empties every block for reuse; earlier allocations become invalid. */
VEXO_API void arena_reset(arena_t* arena);
/* Frees every block; the arena is dead until initialised again. */
VEXO_API void arena_free(arena_t* arena);
VEXO_API size_t arena_total_allocated(const arena_t* arena);
VEXO_API size_t arena_used(const arena_t* arena);

static inline void* arena_alloc(arena_t* arena, size_t size) { return arena_alloc_align(arena, size, 8); }

#ifdef __cplusplus
}
#endif

#endif /* VEXO_ARENA_H */
