// Internal helpers shared by the modules that edit a system.
#pragma once

#include <cstdint>

#include "vexo_system.h"

namespace vexo {

// Takes the next automatic number from `counter`, skipping numbers for which
// `in_use` holds, and advances the counter past it. False when the numbers
// up to INT32_MAX - 1 are exhausted: INT32_MAX is never given out, so the
// counter cannot overflow.
template <class InUse>
bool take_auto_number(int* counter, InUse in_use, int32_t* out) {
  int64_t n = *counter < 1 ? 1 : *counter;
  while (n < INT32_MAX && in_use((int32_t)n)) ++n;
  if (n >= INT32_MAX) return false;
  *out = (int32_t)n;
  *counter = (int)(n + 1);
  return true;
}

// Frees a cell's owned arrays and strings (lattice fill, comments, the
// surface-index cache) and forgets its neighbour slice.
void cell_free_contents(vexo_cell_entry_t& cell);

// Frees the storage of every query cache (vexo_system_caches.cpp).
void system_free_caches(vexo_system_t* sys);

}  // namespace vexo
