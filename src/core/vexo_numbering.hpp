// User numbers inside a system: the surface-number lookup, the cell map and
// the range rules shared by the constructors, merging and renumbering.
#pragma once

#include <cstdint>

#include "vexo_system.h"

namespace vexo {

// A value that may be stored as a user number: inside the int32 range and
// neither INT32_MIN (the maps' empty key) nor INT32_MAX (which would
// overflow an automatic counter raised past it).
inline bool number_fits(int64_t v) { return v > INT32_MIN && v < INT32_MAX; }

// Brings sys->surface_lookup up to date with the surface records: builds it
// when absent, adds the records appended since the last call. When memory
// runs out the lookup is dropped and lookups scan.
void surface_lookup_sync(vexo_system_t* sys);
// Drops the lookup (after numbers changed in place); the next sync rebuilds.
void surface_lookup_reset(vexo_system_t* sys);
// Index of a surface numbered `number`, or -1. Read-only: uses the
// cell-surface cache when it is ready, then the lookup when it covers every
// record, and otherwise scans (the last record with the number wins).
int32_t surface_index_of(const vexo_system_t* sys, int32_t number);

// Rebuilds the cell map from the cell records; the last cell with a number
// wins it, as vexo_add_cell_with_id re-points the map.
void cell_map_rebuild(vexo_system_t* sys);

}  // namespace vexo
