// Universes: locating the cell that holds a point.
//
// Only systems without nesting are located so far. A system with fills or
// lattices is refused outright rather than searched flat: a flat search
// would answer with the container cell instead of what fills it.
#include "vexo_universe.h"

#include "vexo_error.h"
#include "vexo_eval.hpp"
#include "vexo_hashmap.hpp"
#include "vexo_universe.hpp"

namespace vexo {
namespace {

constexpr const char* k_index_missing = "universe index is not prepared; call vexo_prepare_query_acceleration()";

// A cell nests other geometry when it is filled, or is a lattice that has a
// fill array (a lattice without one is located as a plain cell).
bool system_has_nesting(const vexo_system_t& sys) {
  for (size_t i = 0; i < sys.cells.count; ++i) {
    const vexo_cell_entry_t& c = sys.cells.data[i];
    if (c.fill_universe > 0 || (c.lat_type != 0 && c.lat_fill)) return true;
  }
  return false;
}

bool refuse_nesting(const vexo_system_t& sys, const char* fn) {
  if (!system_has_nesting(sys)) return false;
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "%s: fills and lattices are not supported yet", fn);
  return true;
}

// The universe's record in the index; the map is absent when its allocation
// failed, and the records are scanned then.
const vexo_universe_t* universe_record(const vexo_system_t& sys, int32_t universe_id) {
  if (sys.universe_index.count > 0) {
    int32_t u = int_map_get(sys.universe_index, universe_id);
    return (u >= 0 && (size_t)u < sys.universes.count) ? &sys.universes.data[u] : nullptr;
  }
  for (size_t i = 0; i < sys.universes.count; ++i)
    if (sys.universes.data[i].universe_id == universe_id) return &sys.universes.data[i];
  return nullptr;
}

bool cell_holds(const vexo_system_t& sys, size_t index, double x, double y, double z) {
  return contains_point(sys, sys.cells.data[index].root_node_id, x, y, z);
}

// First cell of universe 0, in cell order, whose region holds the point;
// -1 when none does. With the universe index built, only universe 0's list
// is walked; it holds the same cells in the same order.
long find_flat_cell(const vexo_system_t& sys, double x, double y, double z) {
  if (vexo_system_query_cache_ready(&sys, VEXO_QUERY_CACHE_UNIVERSES)) {
    const vexo_universe_t* u = universe_record(sys, 0);
    if (!u) return -1;
    const vexo_size_vec_t& list = u->cell_indices;
    for (size_t k = 0; k < list.count; ++k)
      if (list.data[k] < sys.cells.count && cell_holds(sys, list.data[k], x, y, z)) return (long)list.data[k];
    return -1;
  }
  for (size_t i = 0; i < sys.cells.count; ++i)
    if (sys.cells.data[i].universe_id == 0 && cell_holds(sys, i, x, y, z)) return (long)i;
  return -1;
}

void report_not_found(const char* fn, double x, double y, double z) {
  vexo_set_error_detail(VEXO_ERR_NOT_FOUND, "%s: no cell holds the point (%g, %g, %g)", fn, x, y, z);
}

}  // namespace

int find_deepest_cell_hit(const vexo_system_t& sys, double x, double y, double z, vexo_cell_hit_t* out_hit,
                          const char* fn) {
  if (refuse_nesting(sys, fn)) return -1;
  long index = find_flat_cell(sys, x, y, z);
  if (index < 0) {
    report_not_found(fn, x, y, z);
    return -1;
  }
  const vexo_cell_entry_t& c = sys.cells.data[index];
  out_hit->cell_id = c.mc_cell_id;
  out_hit->cell_index = (int32_t)index;
  out_hit->material_id = c.material_id;
  out_hit->universe_id = c.universe_id;
  out_hit->fill_universe = c.fill_universe;
  out_hit->depth = 0;
  out_hit->local_x = x;
  out_hit->local_y = y;
  out_hit->local_z = z;
  return 0;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_find_deepest_cell_hit_at_point(const vexo_system_t* sys, double x, double y, double z,
                                        vexo_cell_hit_t* out_hit) {
  if (!sys || !out_hit) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_find_deepest_cell_hit_at_point: NULL argument");
    return -1;
  }
  return find_deepest_cell_hit(*sys, x, y, z, out_hit, "vexo_find_deepest_cell_hit_at_point");
}

int vexo_find_cell_lazy(const vexo_system_t* sys, double x, double y, double z, int32_t* out_cell_id,
                        int32_t* out_material, int32_t* out_depth) {
  const char* fn = "vexo_find_cell_lazy";
  if (out_cell_id) *out_cell_id = -1;
  if (out_material) *out_material = 0;
  if (out_depth) *out_depth = -1;
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  if (!vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_UNIVERSES)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_index_missing);
    return -1;
  }
  if (refuse_nesting(*sys, fn)) return -1;
  long index = find_flat_cell(*sys, x, y, z);
  if (index < 0) {
    report_not_found(fn, x, y, z);
    return -1;
  }
  const vexo_cell_entry_t& c = sys->cells.data[index];
  if (out_cell_id) *out_cell_id = c.mc_cell_id;
  if (out_material) *out_material = c.material_id;
  if (out_depth) *out_depth = 0;
  return 0;
}

}  // extern "C"
