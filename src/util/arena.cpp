#include "arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexo_log.h"

namespace {

arena_block_t* new_block(size_t size) {
  auto* block = static_cast<arena_block_t*>(std::calloc(1, sizeof(arena_block_t)));
  if (!block) return nullptr;
  block->buffer = static_cast<unsigned char*>(std::malloc(size));
  if (!block->buffer) {
    std::free(block);
    return nullptr;
  }
  block->total_size = size;
  return block;
}

// Offset of the first address at or after buffer + offset that is a
// multiple of `align`, or SIZE_MAX on overflow.
size_t align_up(const unsigned char* buffer, size_t offset, size_t align) {
  uintptr_t at = (uintptr_t)buffer + offset;
  if (at > UINTPTR_MAX - (align - 1)) return SIZE_MAX;
  return offset + (((at + align - 1) & ~(uintptr_t)(align - 1)) - at);
}

// Takes `size` bytes at the aligned offset of `block`, or returns null when they don't fit.
void* take(arena_block_t* block, size_t size, size_t align) {
  size_t start = align_up(block->buffer, block->current_offset, align);
  if (start > block->total_size || size > block->total_size - start) return nullptr;
  block->current_offset = start + size;
  void* p = block->buffer + start;
  std::memset(p, 0, size);
  return p;
}

}  // namespace

extern "C" {

bool arena_init(arena_t* arena) { return arena_init_with_size(arena, ARENA_DEFAULT_BLOCK_SIZE); }

bool arena_init_with_size(arena_t* arena, size_t block_size) {
  if (!arena || block_size == 0) return false;
  arena->head = arena->current = new_block(block_size);
  arena->default_block_size = block_size;
  return arena->head != nullptr;
}

void* arena_alloc_align(arena_t* arena, size_t size, size_t align) {
  if (!arena || size == 0 || !arena->current) return nullptr;
  if (align == 0 || (align & (align - 1)) != 0) align = 8;
  if (void* p = take(arena->current, size, align)) return p;

  // Blocks kept by an earlier reset follow the current one: reuse the next
  // one when the request fits, so memory stays bounded over reset cycles.
  arena_block_t* next = arena->current->next;
  if (next && next->current_offset == 0) {
    if (void* p = take(next, size, align)) {
      arena->current = next;
      return p;
    }
  }

  size_t block_size = arena->default_block_size;
  if (size > block_size) {
    if (size > SIZE_MAX / 2) {
      VEXO_LOG_ERROR("Arena failed to allocate new block of %zu bytes", size);
      return nullptr;
    }
    block_size = 2 * size;
  }
  // malloc aligns to 16 bytes; a stricter alignment may need slack.
  if (block_size - size < align) {
    if (block_size > SIZE_MAX - align) return nullptr;
    block_size += align;
  }
  arena_block_t* block = new_block(block_size);
  if (!block) {
    VEXO_LOG_ERROR("Arena failed to allocate new block of %zu bytes", block_size);
    return nullptr;
  }
  // Link directly after the current block; blocks behind it stay chained so
  // arena_free still releases them.
  block->next = arena->current->next;
  arena->current->next = block;
  arena->current = block;
  return take(block, size, align);
}

char* arena_strdup(arena_t* arena, const char* str) {
  if (!str) return nullptr;
  size_t n = std::strlen(str) + 1;
  auto* copy = static_cast<char*>(arena_alloc_align(arena, n, 8));
  if (copy) std::memcpy(copy, str, n);
  return copy;
}

void arena_reset(arena_t* arena) {
  if (!arena) return;
  for (arena_block_t* b = arena->head; b; b = b->next) b->current_offset = 0;
  arena->current = arena->head;
}

void arena_free(arena_t* arena) {
  if (!arena) return;
  arena_block_t* b = arena->head;
  while (b) {
    arena_block_t* next = b->next;
    std::free(b->buffer);
    std::free(b);
    b = next;
  }
  arena->head = arena->current = nullptr;
}

size_t arena_total_allocated(const arena_t* arena) {
  size_t total = 0;
  if (arena)
    for (const arena_block_t* b = arena->head; b; b = b->next) total += b->total_size;
  return total;
}

size_t arena_used(const arena_t* arena) {
  size_t used = 0;
  if (arena)
    for (const arena_block_t* b = arena->head; b; b = b->next) used += b->current_offset;
  return used;
}

}  // extern "C"
