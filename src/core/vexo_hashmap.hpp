// Open-addressing int32 -> int32 maps (vexo_int_map_t): the cell and
// universe maps of a system and its surface-number caches.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "vexo_system.h"

namespace vexo {

constexpr int32_t k_map_empty_key = INT32_MIN;

// Allocates `capacity` (a power of two) empty slots. False, leaving the map
// absent (entries null), when memory runs out.
bool int_map_init(vexo_int_map_t& map, size_t capacity);
void int_map_free(vexo_int_map_t& map);
// Empties every slot, keeping the allocation.
void int_map_clear(vexo_int_map_t& map);
// Inserts or re-points `key`. Grows first when the load would pass 0.7. False
// when the key is INT_MIN (the empty key) or the map is absent or cannot
// grow; the map then keeps its old contents.
bool int_map_put(vexo_int_map_t& map, int32_t key, int32_t value);
// Home slot of a key (Fibonacci hashing).
inline size_t int_map_slot(int32_t key, size_t capacity) {
  uint64_t h = (uint64_t)(uint32_t)key * 0x9E3779B97F4A7C15ull;
  return (size_t)(h & (capacity - 1));
}

// The value of `key`, or -1 when absent. Inline: point location looks up a
// universe at every level it descends.
inline int32_t int_map_get(const vexo_int_map_t& map, int32_t key) {
  if (!map.entries || key == k_map_empty_key) return -1;
  size_t i = int_map_slot(key, map.capacity);
  while (map.entries[i].key != k_map_empty_key) {
    if (map.entries[i].key == key) return map.entries[i].value;
    i = (i + 1) & (map.capacity - 1);
  }
  return -1;
}
// Removes `key` by backward-shift deletion; false when absent.
bool int_map_erase(vexo_int_map_t& map, int32_t key);
// Deep copy into an uninitialised `dst`.
bool int_map_copy(vexo_int_map_t& dst, const vexo_int_map_t& src);

}  // namespace vexo
