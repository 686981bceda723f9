#include "vexo_hashmap.hpp"

#include <cstdlib>
#include <cstring>

namespace vexo {
namespace {

// Fibonacci hashing: the key as uint32 times 2^64 / phi, low bits.

vexo_int_map_entry_t* alloc_entries(size_t capacity) {
  if (capacity == 0 || capacity > SIZE_MAX / sizeof(vexo_int_map_entry_t)) return nullptr;
  auto* entries = static_cast<vexo_int_map_entry_t*>(std::malloc(capacity * sizeof(vexo_int_map_entry_t)));
  if (entries)
    for (size_t i = 0; i < capacity; ++i) entries[i] = {k_map_empty_key, -1};
  return entries;
}

// Places a key known to be absent into a map with room.
void place(vexo_int_map_entry_t* entries, size_t capacity, int32_t key, int32_t value) {
  size_t i = int_map_slot(key, capacity);
  while (entries[i].key != k_map_empty_key) i = (i + 1) & (capacity - 1);
  entries[i] = {key, value};
}

bool grow(vexo_int_map_t& map) {
  if (map.capacity > SIZE_MAX / 2) return false;
  size_t capacity = map.capacity * 2;
  vexo_int_map_entry_t* entries = alloc_entries(capacity);
  if (!entries) return false;
  for (size_t i = 0; i < map.capacity; ++i)
    if (map.entries[i].key != k_map_empty_key) place(entries, capacity, map.entries[i].key, map.entries[i].value);
  std::free(map.entries);
  map.entries = entries;
  map.capacity = capacity;
  return true;
}

}  // namespace

bool int_map_init(vexo_int_map_t& map, size_t capacity) {
  map.entries = alloc_entries(capacity);
  map.capacity = map.entries ? capacity : 0;
  map.count = 0;
  return map.entries != nullptr;
}

void int_map_free(vexo_int_map_t& map) {
  std::free(map.entries);
  map = vexo_int_map_t{};
}

void int_map_clear(vexo_int_map_t& map) {
  for (size_t i = 0; i < map.capacity; ++i) map.entries[i] = {k_map_empty_key, -1};
  map.count = 0;
}

bool int_map_put(vexo_int_map_t& map, int32_t key, int32_t value) {
  if (!map.entries || key == k_map_empty_key) return false;
  size_t i = int_map_slot(key, map.capacity);
  while (map.entries[i].key != k_map_empty_key) {
    if (map.entries[i].key == key) {
      map.entries[i].value = value;
      return true;
    }
    i = (i + 1) & (map.capacity - 1);
  }
  // Load limit 0.7: grow before the insert that would pass it. When growth
  // fails the key still goes in while a free slot remains besides the one
  // that keeps probes finite, so no key is ever dropped for want of growth.
  if (map.count * 10 >= map.capacity * 7 && !grow(map) && map.count + 2 > map.capacity) return false;
  place(map.entries, map.capacity, key, value);
  ++map.count;
  return true;
}

bool int_map_erase(vexo_int_map_t& map, int32_t key) {
  if (!map.entries || key == k_map_empty_key) return false;
  const size_t mask = map.capacity - 1;
  size_t i = int_map_slot(key, map.capacity);
  while (map.entries[i].key != key) {
    if (map.entries[i].key == k_map_empty_key) return false;
    i = (i + 1) & mask;
  }
  // Backward shift: pull later members of the probe run into the hole so
  // that no lookup stops early at it.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask; map.entries[j].key != k_map_empty_key; j = (j + 1) & mask) {
    size_t home = int_map_slot(map.entries[j].key, map.capacity);
    // Move j into the hole unless its home lies cyclically in (hole, j].
    bool home_between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!home_between) {
      map.entries[hole] = map.entries[j];
      hole = j;
    }
  }
  map.entries[hole] = {k_map_empty_key, -1};
  --map.count;
  return true;
}

bool int_map_copy(vexo_int_map_t& dst, const vexo_int_map_t& src) {
  dst = vexo_int_map_t{};
  if (!src.entries) return true;
  dst.entries = alloc_entries(src.capacity);
  if (!dst.entries) return false;
  std::memcpy(dst.entries, src.entries, src.capacity * sizeof(vexo_int_map_entry_t));
  dst.capacity = src.capacity;
  dst.count = src.count;
  return true;
}

}  // namespace vexo
