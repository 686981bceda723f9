// Internal side of point location, for the whole-system queries.
#pragma once

#include "vexo_system.h"
#include "vexo_universe.h"

namespace vexo {

// vexo_find_deepest_cell_hit_at_point for a checked system and hit; errors
// are reported under `fn`.
int find_deepest_cell_hit(const vexo_system_t& sys, double x, double y, double z, vexo_cell_hit_t* out_hit,
                          const char* fn);

}  // namespace vexo
