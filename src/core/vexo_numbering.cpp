// Renumbering and shifting the user numbers of cells, surfaces and
// materials, and the number lookups they keep current.
#include "vexo_numbering.hpp"

#include <climits>
#include <new>
#include <unordered_map>
#include <vector>

#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_log.h"
#include "vexo_public_api.h"

namespace vexo {

namespace {

constexpr size_t k_min_map_capacity = 16;

// Smallest power-of-two capacity that holds n keys under the 0.7 load limit.
size_t map_capacity_for(size_t n) {
  size_t capacity = k_min_map_capacity;
  while (capacity * 7 < n * 10 + 10 && capacity < (SIZE_MAX >> 2)) capacity *= 2;
  return capacity;
}

}  // namespace

void surface_lookup_reset(vexo_system_t* sys) {
  int_map_free(sys->surface_lookup);
  sys->surface_lookup_synced = 0;
}

void surface_lookup_sync(vexo_system_t* sys) {
  size_t from = sys->surface_lookup_synced;
  if (!sys->surface_lookup.entries || from > sys->surfaces.count) {
    surface_lookup_reset(sys);
    if (!int_map_init(sys->surface_lookup, map_capacity_for(sys->surfaces.count))) return;
    from = 0;
  }
  for (size_t i = from; i < sys->surfaces.count; ++i) {
    int32_t number = sys->surfaces.data[i].mc_surface_id;
    if (number > 0 && !int_map_put(sys->surface_lookup, number, (int32_t)i)) {
      // Out of memory: an incomplete lookup would hide numbers in use.
      surface_lookup_reset(sys);
      return;
    }
  }
  sys->surface_lookup_synced = sys->surfaces.count;
}

int32_t surface_index_of(const vexo_system_t* sys, int32_t number) {
  if (number > 0 && vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_CELL_SURFACES) &&
      sys->mc_id_to_surface.entries)
    return int_map_get(sys->mc_id_to_surface, number);
  if (number > 0 && sys->surface_lookup.entries && sys->surface_lookup_synced == sys->surfaces.count) {
    int32_t s = int_map_get(sys->surface_lookup, number);
    if (s < 0) return -1;
    if ((size_t)s < sys->surfaces.count && sys->surfaces.data[s].mc_surface_id == number) return s;
    // A record was renumbered behind the lookup's back: fall through.
  }
  for (size_t i = sys->surfaces.count; i-- > 0;)
    if (sys->surfaces.data[i].mc_surface_id == number) return (int32_t)i;
  return -1;
}

void cell_map_rebuild(vexo_system_t* sys) {
  vexo_int_map_t& map = sys->cell_index;
  if (!map.entries && !int_map_init(map, 256)) return;  // absent: lookups scan
  int_map_clear(map);
  for (size_t i = 0; i < sys->cells.count; ++i)
    if (!int_map_put(map, sys->cells.data[i].mc_cell_id, (int32_t)i)) {
      // A map missing keys would answer "absent" for cells that exist;
      // without a map, lookups scan instead.
      int_map_free(map);
      return;
    }
}

namespace {

bool check_system(const vexo_system_t* sys, const char* fn) {
  if (sys) return true;
  vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
  return false;
}

// A positive number shifted by `offset`; false, with VEXO_ERR_OVERFLOW
// recorded, when the result leaves 1 .. INT32_MAX - 1.
bool shift_positive(const char* fn, const char* what, int32_t number, int32_t offset, int32_t* out) {
  int64_t v = (int64_t)number + offset;
  if (v < 1 || !number_fits(v)) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: %s %d shifted by %d leaves the range 1..%d", fn, what,
                          (int)number, (int)offset, INT32_MAX - 1);
    return false;
  }
  *out = (int32_t)v;
  return true;
}

// An automatic counter moved by `offset`: at least 1 (automatic numbering
// starts there and skips numbers in use), at most INT32_MAX.
bool shift_counter(const char* fn, int counter, int32_t offset, int* out) {
  int64_t v = (int64_t)counter + offset;
  if (v > INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: automatic counter %d shifted by %d overflows", fn, counter,
                          (int)offset);
    return false;
  }
  *out = v < 1 ? 1 : (int)v;
  return true;
}

// Consecutive numbers start .. start + count - 1 with the counter at
// start + count: all must fit.
bool check_consecutive(const char* fn, int32_t start, size_t count) {
  if (start < 1) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: start number %d must be >= 1", fn, (int)start);
    return false;
  }
  if ((int64_t)start + (int64_t)count > INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: %zu numbers from %d overflow", fn, count, (int)start);
    return false;
  }
  return true;
}

// For each leaf, the surface record it names: the record with its number
// and its primitive when there is one, else the first record with its
// number; -1 for leaves without a number or whose number names no record.
std::vector<int32_t> leaf_surfaces(const vexo_system_t* sys) {
  std::unordered_map<int32_t, std::vector<int32_t>> by_number;
  for (size_t s = 0; s < sys->surfaces.count; ++s)
    if (sys->surfaces.data[s].mc_surface_id > 0) by_number[sys->surfaces.data[s].mc_surface_id].push_back((int32_t)s);
  std::vector<int32_t> result(sys->nodes.count, -1);
  for (size_t n = 0; n < sys->nodes.count; ++n) {
    const vexo_node_t& node = sys->nodes.data[n];
    if (VEXO_NODE_OP(&node) != VEXO_OP_PRIMITIVE || node.data.primitive.mc_surface_id <= 0) continue;
    auto it = by_number.find(node.data.primitive.mc_surface_id);
    if (it == by_number.end()) continue;
    result[n] = it->second.front();
    for (int32_t s : it->second)
      if (sys->surfaces.data[s].primitive_id == node.data.primitive.primitive_id) {
        result[n] = s;
        break;
      }
  }
  return result;
}

int renumber_cells(vexo_system_t* sys, int32_t start_id) {
  const char* fn = "vexo_renumber_cells";
  if (!check_consecutive(fn, start_id, sys->cells.count)) return -1;
  // Complement references name cells by number; they follow the cell the
  // map resolves the old number to.
  std::vector<int32_t> referenced(sys->cell_refs.count), referencing(sys->cell_refs.count);
  for (size_t r = 0; r < sys->cell_refs.count; ++r) {
    const vexo_cell_ref_t& ref = sys->cell_refs.data[r];
    int a = vexo_find_cell_by_id(sys, ref.referenced_cell_id), b = vexo_find_cell_by_id(sys, ref.referencing_cell_id);
    referenced[r] = a >= 0 ? start_id + a : ref.referenced_cell_id;
    referencing[r] = b >= 0 ? start_id + b : ref.referencing_cell_id;
  }
  for (size_t r = 0; r < sys->cell_refs.count; ++r) {
    sys->cell_refs.data[r].referenced_cell_id = referenced[r];
    sys->cell_refs.data[r].referencing_cell_id = referencing[r];
  }
  for (size_t i = 0; i < sys->cells.count; ++i) sys->cells.data[i].mc_cell_id = (int32_t)(start_id + (int64_t)i);
  sys->next_auto_cell_id = (int)(start_id + (int64_t)sys->cells.count);
  cell_map_rebuild(sys);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int offset_cells(vexo_system_t* sys, int32_t offset) {
  const char* fn = "vexo_offset_cell_ids";
  // Check everything first so that a refusal changes nothing.
  auto shifted = [&](int32_t n, int32_t* out) {
    int64_t v = (int64_t)n + offset;
    if (!number_fits(v) || (n > 0 && v < 1)) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: cell number %d shifted by %d leaves the valid range", fn, (int)n,
                            (int)offset);
      return false;
    }
    *out = (int32_t)v;
    return true;
  };
  int32_t unused;
  for (size_t i = 0; i < sys->cells.count; ++i)
    if (!shifted(sys->cells.data[i].mc_cell_id, &unused)) return -1;
  for (size_t r = 0; r < sys->cell_refs.count; ++r)
    if (!shifted(sys->cell_refs.data[r].referenced_cell_id, &unused) ||
        !shifted(sys->cell_refs.data[r].referencing_cell_id, &unused))
      return -1;
  int counter;
  if (!shift_counter(fn, sys->next_auto_cell_id, offset, &counter)) return -1;

  for (size_t i = 0; i < sys->cells.count; ++i) shifted(sys->cells.data[i].mc_cell_id, &sys->cells.data[i].mc_cell_id);
  for (size_t r = 0; r < sys->cell_refs.count; ++r) {
    vexo_cell_ref_t& ref = sys->cell_refs.data[r];
    shifted(ref.referenced_cell_id, &ref.referenced_cell_id);
    shifted(ref.referencing_cell_id, &ref.referencing_cell_id);
  }
  sys->next_auto_cell_id = counter;
  cell_map_rebuild(sys);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int renumber_surfaces(vexo_system_t* sys, int32_t start_id) {
  const char* fn = "vexo_renumber_surfaces";
  if (!check_consecutive(fn, start_id, sys->surfaces.count)) return -1;
  std::vector<int32_t> leaf_surface = leaf_surfaces(sys);
  // Periodic partners name the first record with their number.
  std::unordered_map<int32_t, int32_t> first_with;
  for (size_t s = 0; s < sys->surfaces.count; ++s) first_with.emplace(sys->surfaces.data[s].mc_surface_id, (int32_t)s);
  auto new_number = [&](int32_t s) { return (int32_t)(start_id + (int64_t)s); };

  for (size_t n = 0; n < sys->nodes.count; ++n)
    if (leaf_surface[n] >= 0) sys->nodes.data[n].data.primitive.mc_surface_id = new_number(leaf_surface[n]);
  for (size_t s = 0; s < sys->surfaces.count; ++s) {
    vexo_surface_entry_t& surf = sys->surfaces.data[s];
    if (surf.periodic_surface_id > 0) {
      auto it = first_with.find(surf.periodic_surface_id);
      if (it != first_with.end()) surf.periodic_surface_id = new_number(it->second);
    }
  }
  for (size_t s = 0; s < sys->surfaces.count; ++s) {
    vexo_surface_entry_t& surf = sys->surfaces.data[s];
    surf.mc_surface_id = new_number((int32_t)s);
    // The record's own leaves carry its number even when it had none.
    for (vexo_node_id_t id : {surf.pos_node, surf.neg_node})
      if (id < sys->nodes.count && VEXO_NODE_OP(&sys->nodes.data[id]) == VEXO_OP_PRIMITIVE)
        sys->nodes.data[id].data.primitive.mc_surface_id = surf.mc_surface_id;
  }
  sys->next_auto_surface_id = (int)(start_id + (int64_t)sys->surfaces.count);
  surface_lookup_reset(sys);
  surface_lookup_sync(sys);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int offset_surfaces(vexo_system_t* sys, int32_t offset) {
  const char* fn = "vexo_offset_surface_ids";
  int32_t unused;
  for (size_t s = 0; s < sys->surfaces.count; ++s) {
    const vexo_surface_entry_t& surf = sys->surfaces.data[s];
    if (surf.mc_surface_id > 0 && !shift_positive(fn, "surface number", surf.mc_surface_id, offset, &unused))
      return -1;
    if (surf.periodic_surface_id > 0 &&
        !shift_positive(fn, "periodic partner", surf.periodic_surface_id, offset, &unused))
      return -1;
  }
  for (size_t n = 0; n < sys->nodes.count; ++n) {
    const vexo_node_t& node = sys->nodes.data[n];
    if (VEXO_NODE_OP(&node) == VEXO_OP_PRIMITIVE && node.data.primitive.mc_surface_id > 0 &&
        !shift_positive(fn, "leaf surface number", node.data.primitive.mc_surface_id, offset, &unused))
      return -1;
  }
  int counter;
  if (!shift_counter(fn, sys->next_auto_surface_id, offset, &counter)) return -1;

  for (size_t s = 0; s < sys->surfaces.count; ++s) {
    vexo_surface_entry_t& surf = sys->surfaces.data[s];
    if (surf.mc_surface_id > 0) surf.mc_surface_id += offset;
    if (surf.periodic_surface_id > 0) surf.periodic_surface_id += offset;
  }
  for (size_t n = 0; n < sys->nodes.count; ++n) {
    vexo_node_t& node = sys->nodes.data[n];
    if (VEXO_NODE_OP(&node) == VEXO_OP_PRIMITIVE && node.data.primitive.mc_surface_id > 0)
      node.data.primitive.mc_surface_id += offset;
  }
  sys->next_auto_surface_id = counter;
  surface_lookup_reset(sys);
  surface_lookup_sync(sys);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int offset_materials(vexo_system_t* sys, int32_t offset) {
  const char* fn = "vexo_offset_material_ids";
  // Every place that holds a material number, positive numbers only (0 is
  // void). Cells naming a mixture hold the mixture's number, so mixtures
  // and their components move with the materials.
  std::vector<int32_t*> numbers;
  std::vector<vexo_material_id_t*> node_numbers;
  for (size_t i = 0; i < sys->materials.count; ++i) numbers.push_back(&sys->materials.data[i].material_id);
  for (size_t i = 0; i < sys->cells.count; ++i) numbers.push_back(&sys->cells.data[i].material_id);
  for (size_t i = 0; i < sys->mixtures.count; ++i) {
    vexo_mixture_t& mix = sys->mixtures.data[i];
    numbers.push_back(&mix.mixture_id);
    numbers.push_back(&mix.mc_material_id);
    for (size_t k = 0; k < mix.components.count; ++k) numbers.push_back(&mix.components.data[k].material_id);
  }
  for (size_t n = 0; n < sys->nodes.count; ++n)
    if (sys->nodes.data[n].material_id != 0) node_numbers.push_back(&sys->nodes.data[n].material_id);

  int32_t unused;
  for (int32_t* p : numbers)
    if (*p > 0 && !shift_positive(fn, "material number", *p, offset, &unused)) return -1;
  for (vexo_material_id_t* p : node_numbers)
    if (*p >= (vexo_material_id_t)INT32_MAX || !shift_positive(fn, "leaf material number", (int32_t)*p, offset, &unused))
      return -1;
  int counter;
  if (!shift_counter(fn, sys->next_auto_material_id, offset, &counter)) return -1;

  for (int32_t* p : numbers)
    if (*p > 0) *p += offset;
  for (vexo_material_id_t* p : node_numbers) *p = (vexo_material_id_t)((int32_t)*p + offset);
  sys->next_auto_material_id = counter;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

// Runs a renumbering under the facade's shell: NULL check and memory
// failures turned into VEXO_ERR_OUT_OF_MEMORY (nothing is changed before the
// working tables exist).
template <class Op>
int shell(vexo_system_t* sys, const char* fn, Op op) {
  if (!check_system(sys, fn)) return -1;
  try {
    return op();
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return -1;
  }
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_renumber_cells(vexo_system_t* sys, int32_t start_id) {
  return shell(sys, "vexo_renumber_cells", [&] { return renumber_cells(sys, start_id); });
}

int vexo_renumber_surfaces(vexo_system_t* sys, int32_t start_id) {
  return shell(sys, "vexo_renumber_surfaces", [&] { return renumber_surfaces(sys, start_id); });
}

int vexo_offset_cell_ids(vexo_system_t* sys, int32_t offset) {
  return shell(sys, "vexo_offset_cell_ids", [&] { return offset_cells(sys, offset); });
}

int vexo_offset_surface_ids(vexo_system_t* sys, int32_t offset) {
  return shell(sys, "vexo_offset_surface_ids", [&] { return offset_surfaces(sys, offset); });
}

int vexo_offset_material_ids(vexo_system_t* sys, int32_t offset) {
  return shell(sys, "vexo_offset_material_ids", [&] { return offset_materials(sys, offset); });
}

}  // extern "C"
