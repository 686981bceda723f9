// The geometry system: lifecycle, node and primitive storage, cells and
// mixtures. The query caches live in vexo_system_caches.cpp.
#include "vexo_system.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbox.h"
#include "primitive_desc.h"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_log.h"
#include "vexo_materials.hpp"
#include "vexo_primitive_dedup.h"
#include "vexo_system_internal.hpp"
#include "vexo_tolerance.h"
#include "vexo_vec_impl.hpp"

// Defaults that vexo_system_create copies whole into each new system's config. The initializers
// are positional, so their order must follow the field order of vexo_config_t; the inline names
// only label them.
extern "C" const vexo_config_t VEXO_CONFIG_DEFAULT = {
    /* abs_tol */ 1e-14,
    /* rel_tol */ 1e-12,
    /* zero_threshold */ 1e-14,
    /* dedup */ true,
    /* log_level */ 2,
    /* export_materials */ true,
    /* export_transforms */ true,
    /* universe_depth */ -1,
    /* fill_depth */ 0,
    /* void_max_depth */ 8,
    /* void_min_size */ 0.1,
    /* void_probes_per_axis */ 3,
    /* merge_cell_weight */ 1.0,
    /* merge_surface_weight */ 0.1,
    /* merge_max_surfaces */ 24,
    /* merge_min_cells */ 1,
    /* merge_use_greedy */ false,
    /* void_consolidate */ 100,
    /* flatten_max_depth */ 0,
};

namespace vexo {
namespace {

// Atomic, so systems created on different threads still get distinct ids. Because fetch_add
// returns the old value, the first system gets 1 and 0 is never given out. The spatial index's
// per-thread point caches are keyed by this id together with the geometry generation.
std::atomic<uint64_t> g_next_system_id{1};

// Starting capacities handed to int_map_init for the cell-number and universe maps.
constexpr size_t k_cell_map_capacity = 256;
constexpr size_t k_universe_map_capacity = 64;

}  // namespace

// Frees the cell's owned arrays and resets each pointer and count, so calling it twice does no
// harm. The neighbour pointer is only detached, never freed, because it borrows a slice of a pool
// the cell does not own.
void cell_free_contents(vexo_cell_entry_t& cell) {
  std::free(cell.lat_fill);
  std::free(cell.comments);
  std::free(cell.inline_comment);
  std::free(cell.surface_indices);
  cell.lat_fill = nullptr;
  cell.lat_fill_count = 0;
  cell.comments = cell.inline_comment = nullptr;
  cell.surface_indices = nullptr;
  cell.surface_index_count = 0;
  cell.neighbors = nullptr;  // a slice of the neighbour pool
  cell.neighbor_count = 0;
}

namespace {

// Releases what every cell, material and mixture owns and sets the counts to 0, but keeps the
// arrays' storage. Reset reuses that storage, while destroy frees it afterwards with vec_free.
void free_contents(vexo_system_t* sys) {
  for (size_t i = 0; i < sys->cells.count; ++i) cell_free_contents(sys->cells.data[i]);
  sys->cells.count = 0;
  for (size_t i = 0; i < sys->materials.count; ++i) material_free_contents(sys->materials.data[i]);
  sys->materials.count = 0;
  for (size_t i = 0; i < sys->mixtures.count; ++i) mixture_free_contents(sys->mixtures.data[i]);
  sys->mixtures.count = 0;
}

// The number a cell gets: `wanted` when usable, otherwise the next automatic
// number not in use. INT_MIN (the maps' empty key) and INT_MAX (which would
// overflow the counter) are never given out.
bool choose_cell_number(vexo_system_t* sys, int32_t wanted, int32_t* out) {
  // Both extremes are refused whichever path follows: INT32_MIN is the maps' empty key, and a
  // counter set to INT32_MAX + 1 would overflow.
  if (wanted == INT32_MIN || wanted == INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_add_cell: cell number %d is reserved", (int)wanted);
    return false;
  }
  // A positive number not yet in use is taken as given. The counter is pushed past it so automatic
  // numbers never collide with it later: wanted 50 with the counter at 3 leaves the counter at 51.
  if (wanted > 0 && vexo_find_cell_by_id(sys, wanted) < 0) {
    if (sys->next_auto_cell_id <= wanted) sys->next_auto_cell_id = wanted + 1;
    *out = wanted;
    return true;
  }
  // A number of zero or below, or one already in use, falls through to the next free automatic
  // number. The lambda tells take_auto_number which numbers are taken; failure means no number is
  // left.
  int32_t number;
  if (!take_auto_number(&sys->next_auto_cell_id, [sys](int32_t n) { return vexo_find_cell_by_id(sys, n) >= 0; },
                        &number)) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_add_cell: automatic cell numbers exhausted");
    return false;
  }
  // The warning fires only when a positive number was asked for and found taken. Zero or negative
  // requests are auto-numbered silently.
  if (wanted > 0) VEXO_LOG_WARN("Cell ID %d already exists, auto-assigning new ID %d", (int)wanted, (int)number);
  *out = number;
  return true;
}

// Shared tail of the two cell constructors: resolves the material, appends
// the record, maps its number and runs the hook.
int append_cell(vexo_system_t* sys, const char* fn, int32_t number, vexo_node_id_t root, int32_t material_index,
                double density, int32_t universe_id) {
  // VEXO_INVALID_ID is accepted as a cell with no region; any other root must name an existing
  // node.
  if (root != VEXO_INVALID_ID && root >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: root node %u out of range (have %zu nodes)", fn,
                          (unsigned)root, sys->nodes.count);
    return -1;
  }
  // A negative material index marks a void cell. It is normalised to -1 with material id 0, while
  // a valid index is resolved to its material's own id.
  int32_t material_id = 0;
  if (material_index < 0) {
    material_index = -1;
  } else if ((size_t)material_index >= sys->materials.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: material index %d out of range (have %zu materials)", fn,
                          (int)material_index, sys->materials.count);
    return -1;
  } else {
    material_id = sys->materials.data[material_index].material_id;
  }
  // Keeps every cell index representable as the int this function returns.
  if (sys->cells.count >= (size_t)INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: too many cells", fn);
    return -1;
  }

  vexo_cell_entry_t cell{};
  cell.mc_cell_id = number;
  cell.root_node_id = root;
  cell.original_root_node_id = VEXO_INVALID_ID;
  cell.material_id = material_id;
  cell.material_index = material_index;
  // The sign of the density selects its kind and only the magnitude is stored: -2.7 gives density
  // 2.7 with is_mass_density true, while 0 or 2.7 gives false.
  cell.is_mass_density = density < 0;
  cell.density = density < 0 ? -density : density;
  cell.universe_id = universe_id;
  if (!vec_push(sys->cells, cell)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate cell %d", fn, (int)number);
    return -1;
  }
  int index = (int)(sys->cells.count - 1);
  // Any new cell can change where points land, so every query cache is dropped as soon as the
  // record exists.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  // A failed insert leaves the map without the key; lookups then fall back
  // to a scan only when the map is absent, so report it.
  if (sys->cell_index.entries && !int_map_put(sys->cell_index, number, index))
    VEXO_LOG_WARN("%s: cell map could not grow; cell %d found by scan only", fn, (int)number);
  // The hook runs last, once the record is appended and mapped, so it can look the cell up by
  // index or by number.
  if (sys->on_cell_added) sys->on_cell_added(sys->cell_hook_userdata, (size_t)index);
  return index;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

// calloc zeroes every field, so only non-zero starting values are set here. Each automatic counter
// starts at 1. Without a primitive hash table the system is released and NULL is returned, whereas
// missing maps are tolerated.
vexo_system_t* vexo_system_create(void) {
  auto* sys = static_cast<vexo_system_t*>(std::calloc(1, sizeof(vexo_system_t)));
  if (!sys) return nullptr;
  sys->next_auto_material_id = sys->next_inline_transform_id = 1;
  sys->next_auto_surface_id = sys->next_auto_cell_id = 1;
  sys->source = VEXO_SOURCE_EMPTY;
  sys->system_id = g_next_system_id.fetch_add(1);
  // Starts at 1 for a new system; it forms part of the key the spatial index's per-thread caches
  // are checked against.
  sys->geometry_generation = 1;
  sys->primitive_index = primitive_hash_table_create();
  if (!sys->primitive_index) {
    std::free(sys);
    return nullptr;
  }
  // An absent map (failed allocation) is tolerated: lookups then scan.
  int_map_init(sys->cell_index, k_cell_map_capacity);
  int_map_init(sys->universe_index, k_universe_map_capacity);
  sys->config = VEXO_CONFIG_DEFAULT;
  sys->bvh_dirty = true;
  return sys;
}

// Frees everything the system owns but not the system struct itself. Caches go first, then each
// universe's cell list before the universe array that holds those lists, and each record's
// contents before the arrays that hold the records.
void vexo_system_destroy_internals(vexo_system_t* sys) {
  if (!sys) return;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  system_free_caches(sys);
  for (size_t i = 0; i < sys->universes.capacity && i < sys->universes.count; ++i)
    vec_free(sys->universes.data[i].cell_indices);
  vec_free(sys->universes);
  free_contents(sys);
  vec_free(sys->cells);
  vec_free(sys->nodes);
  vec_free(sys->primitives);
  vec_free(sys->surfaces);
  vec_free(sys->materials);
  vec_free(sys->mixtures);
  vec_free(sys->transforms);
  vec_free(sys->cell_refs);
  int_map_free(sys->surface_lookup);
  int_map_free(sys->cell_index);
  int_map_free(sys->universe_index);
  primitive_hash_table_destroy(sys->primitive_index);
  sys->primitive_index = nullptr;
}

// Accepts NULL.
void vexo_system_destroy(vexo_system_t* sys) {
  if (!sys) return;
  vexo_system_destroy_internals(sys);
  std::free(sys);
}

// Returns the system to an empty state while keeping the storage of the node, primitive, surface,
// transform, cell, material and mixture arrays (counts set to 0). The primitive table is rebuilt
// from scratch, the maps are cleared only when present, and cell_refs is freed. The config and
// system_id are left as they are.
void vexo_system_reset(vexo_system_t* sys) {
  if (!sys) return;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  system_free_caches(sys);
  free_contents(sys);
  sys->nodes.count = sys->primitives.count = sys->surfaces.count = 0;
  sys->transforms.count = 0;
  sys->next_auto_material_id = sys->next_auto_cell_id = 1;
  sys->next_inline_transform_id = sys->next_auto_surface_id = 1;
  int_map_free(sys->surface_lookup);
  sys->surface_lookup_synced = 0;
  primitive_hash_table_destroy(sys->primitive_index);
  sys->primitive_index = primitive_hash_table_create();
  if (sys->cell_index.entries) int_map_clear(sys->cell_index);
  if (sys->universe_index.entries) int_map_clear(sys->universe_index);
  sys->stats = vexo_stats_t{};
  vec_free(sys->cell_refs);
}

// Counts array capacities rather than counts, so it reports allocated memory and not only used
// memory. It adds the per-material, per-cell and per-universe arrays on top of that.
size_t vexo_system_memory_usage(const vexo_system_t* sys) {
  if (!sys) return 0;
  size_t bytes = sizeof(vexo_system_t);
  bytes += sys->nodes.capacity * sizeof(vexo_node_t);
  bytes += sys->primitives.capacity * sizeof(vexo_primitive_entry_t);
  bytes += sys->surfaces.capacity * sizeof(vexo_surface_entry_t);
  bytes += sys->materials.capacity * sizeof(vexo_material_t);
  bytes += sys->mixtures.capacity * sizeof(vexo_mixture_t);
  bytes += sys->cells.capacity * sizeof(vexo_cell_entry_t);
  bytes += sys->cell_refs.capacity * sizeof(vexo_cell_ref_t);
  bytes += sys->transforms.capacity * sizeof(vexo_transform_t);
  bytes += sys->universes.capacity * sizeof(vexo_universe_t);
  bytes += (sys->surface_lookup.capacity + sys->mc_id_to_surface.capacity) * sizeof(vexo_int_map_entry_t);
  bytes += sys->prim_to_surface_size * sizeof(int32_t);
  for (size_t i = 0; i < sys->materials.count; ++i) {
    const vexo_material_t& m = sys->materials.data[i];
    bytes += m.nuclides.capacity * sizeof(vexo_nuclide_t) + m.elements.capacity * sizeof(vexo_element_comp_t) +
             m.thermal_laws.capacity * sizeof(vexo_thermal_law_t);
  }
  for (size_t i = 0; i < sys->cells.count; ++i)
    bytes += sys->cells.data[i].surface_index_count * sizeof(size_t) +
             sys->cells.data[i].neighbor_count * sizeof(vexo_cell_neighbor_t);
  for (size_t i = 0; i < sys->universes.count; ++i)
    bytes += sys->universes.data[i].cell_indices.capacity * sizeof(size_t);
  return bytes;
}

void vexo_system_print_stats(const vexo_system_t* sys) {
  // Returns early unless debug logging is on, which also avoids walking every array in
  // vexo_system_memory_usage.
  if (!sys || !vexo_log_enabled(VEXO_LOG_LEVEL_DEBUG)) return;
  const vexo_stats_t& s = sys->stats;
  VEXO_LOG_DEBUG("=== CSG System Statistics ===\n");
  VEXO_LOG_DEBUG("Nodes: %zu\n", sys->nodes.count);
  VEXO_LOG_DEBUG("Primitives: %zu unique, %zu total references\n", s.unique_primitives,
                 s.unique_primitives + s.dedup_hits);
  // The reuse share is hits over all references: 3 hits with 9 unique primitives prints 25.0%.
  if (s.dedup_hits > 0)
    VEXO_LOG_DEBUG("Deduplication: %zu hits (%.1f%% reuse), saved %.1f MB\n", s.dedup_hits,
                   100.0 * (double)s.dedup_hits / (double)(s.dedup_hits + s.unique_primitives),
                   (double)s.dedup_saved_bytes / 1048576.0);
  VEXO_LOG_DEBUG("Memory: %.2f MB\n", (double)vexo_system_memory_usage(sys) / 1048576.0);
  // The guard also keeps total above zero in the division below.
  if (s.surfaces_converted > 0) {
    size_t total = s.surfaces_converted + s.failed_surfaces;
    VEXO_LOG_DEBUG("Surface conversion: %zu/%zu succeeded (%.1f%%)\n", s.surfaces_converted, total,
                   100.0 * (double)s.surfaces_converted / (double)total);
  }
  if (s.cells_converted > 0) VEXO_LOG_DEBUG("Cells converted: %zu\n", s.cells_converted);
  VEXO_LOG_DEBUG("Surfaces: %zu, Materials: %zu, Cells: %zu\n", sys->surfaces.count, sys->materials.count,
                 sys->cells.count);
}

vexo_node_id_t vexo_alloc_node(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_alloc_node: system is NULL");
    return VEXO_INVALID_ID;
  }
  // The all-ones id means "no node", so it is never handed out.
  if (sys->nodes.count >= (size_t)VEXO_INVALID_ID || !vec_push(sys->nodes, vexo_node_t{})) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_alloc_node: failed to allocate node %u",
                          (unsigned)sys->nodes.count);
    return VEXO_INVALID_ID;
  }
  return (vexo_node_id_t)(sys->nodes.count - 1);
}

vexo_node_t* vexo_get_node(vexo_system_t* sys, vexo_node_id_t id) {
  // NULL for a NULL system or an id past the end; the pointer stays valid only until the next node
  // is allocated.
  return (sys && id < sys->nodes.count) ? &sys->nodes.data[id] : nullptr;
}

vexo_primitive_id_t vexo_get_or_create_primitive(vexo_system_t* sys, vexo_primitive_type_t type,
                                                 vexo_primitive_data_t* data, int8_t* inverted) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_get_or_create_primitive: system is NULL");
    return VEXO_INVALID_ID;
  }
  if (!data || !inverted) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_get_or_create_primitive: NULL argument");
    return VEXO_INVALID_ID;
  }
  // The accepted types are the closed range from VEXO_PRIMITIVE_PLANE to VEXO_PRIMITIVE_ARB.
  if (type < VEXO_PRIMITIVE_PLANE || type > VEXO_PRIMITIVE_ARB) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_get_or_create_primitive: invalid primitive type %d", (int)type);
    return VEXO_INVALID_ID;
  }
  int8_t flipped = 0;
  // Canonicalising can flip the primitive's orientation; the caller's inverted flag is toggled to
  // match. The hash is taken only after this, so equal primitives written with opposite normals
  // hash alike.
  vexo_canonicalize_primitive(type, data, &flipped);
  if (flipped) *inverted = (int8_t)!*inverted;
  uint64_t hash = vexo_compute_primitive_hash(type, data, &sys->config);

  int8_t opposite = 0;
  uint32_t found = primitive_hash_table_find(sys->primitive_index, sys, type, data, hash, &opposite);
  if (found != VEXO_INVALID_ID) {
    sys->stats.dedup_hits++;
    sys->stats.dedup_saved_bytes += sizeof(vexo_primitive_entry_t);
    // A match with the opposite orientation toggles the flag again. When both canonicalisation and
    // the match flip it, the flag ends up unchanged.
    if (opposite) {
      *inverted = (int8_t)!*inverted;
      VEXO_LOG_INFO("Dedup hit: primitive %u (%s) reused with OPPOSITE normal (inverted=%d)", (unsigned)found,
                    vexo_primitive_type_name(type), (int)*inverted);
    }
    // A linear scan over surfaces, done only when debug logging is on.
    if (vexo_log_enabled(VEXO_LOG_LEVEL_DEBUG)) {
      int first_surface = -1;
      for (size_t i = 0; i < sys->surfaces.count && first_surface < 0; ++i)
        if (sys->surfaces.data[i].primitive_id == found) first_surface = sys->surfaces.data[i].mc_surface_id;
      VEXO_LOG_DEBUG("Dedup hit: primitive %u (%s) reused, original surface %d (ref_count=%u)", (unsigned)found,
                     vexo_primitive_type_name(type), first_surface, (unsigned)sys->primitives.data[found].ref_count);
    }
    return found;
  }

  vexo_primitive_entry_t entry{};
  entry.type = type;
  entry.data = *data;
  // Same cap as for nodes, so a primitive id never equals VEXO_INVALID_ID.
  if (sys->primitives.count >= (size_t)VEXO_INVALID_ID || !vec_push(sys->primitives, entry)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_get_or_create_primitive: failed to allocate primitive %u (type %d)",
                          (unsigned)sys->primitives.count, (int)type);
    return VEXO_INVALID_ID;
  }
  auto id = (vexo_primitive_id_t)(sys->primitives.count - 1);
  // Registers the new primitive so later equal primitives are found and reused rather than stored
  // again.
  primitive_hash_table_insert(sys->primitive_index, id, hash);
  sys->stats.unique_primitives++;
  VEXO_LOG_INFO("New primitive %u (%s) created", (unsigned)id, vexo_primitive_type_name(type));
  return id;
}

vexo_primitive_entry_t* vexo_get_primitive(vexo_system_t* sys, vexo_primitive_id_t id) {
  return (sys && id < sys->primitives.count) ? &sys->primitives.data[id] : nullptr;
}

vexo_node_id_t vexo_add_primitive_node(vexo_system_t* sys, vexo_primitive_id_t primitive_id, int8_t sense,
                                       int8_t inverted, int32_t mc_surface_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_primitive_node: system is NULL");
    return VEXO_INVALID_ID;
  }
  // The primitive must already exist. The prim reference below is taken after vexo_alloc_node,
  // which grows only the node array.
  if (primitive_id >= sys->primitives.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_add_primitive_node: primitive %u out of range (have %zu)",
                          (unsigned)primitive_id, sys->primitives.count);
    return VEXO_INVALID_ID;
  }
  vexo_node_id_t id = vexo_alloc_node(sys);
  if (id == VEXO_INVALID_ID) return id;
  vexo_primitive_entry_t& prim = sys->primitives.data[primitive_id];
  vexo_node_t& node = sys->nodes.data[id];
  node.type_and_flags = VEXO_OP_PRIMITIVE;
  node.data.primitive.primitive_id = primitive_id;
  node.data.primitive.prim_type = prim.type;
  // Sense is normalised to ±1 and inverted to 0 or 1. The box uses the effective sense, flipped
  // when inverted: sense +1 with inverted 1 bounds the -1 half-space.
  node.data.primitive.sense = sense < 0 ? -1 : 1;
  node.data.primitive.inverted = inverted ? 1 : 0;
  node.data.primitive.mc_surface_id = mc_surface_id;
  int effective = inverted ? -node.data.primitive.sense : node.data.primitive.sense;
  node.bbox = vexo_halfspace_bbox(prim.type, &prim.data, effective);
  // Each leaf that uses the primitive adds one reference.
  prim.ref_count++;
  return id;
}

vexo_node_id_t vexo_clone_primitive(vexo_system_t* sys, vexo_node_id_t node_id, int8_t sense) {
  vexo_node_t* src = vexo_get_node(sys, node_id);
  // A NULL system and a non-primitive or missing node are reported with different errors.
  if (!src || VEXO_NODE_OP(src) != VEXO_OP_PRIMITIVE) {
    if (sys)
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_clone_primitive: node %u is not a primitive leaf",
                            (unsigned)node_id);
    else
      vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_clone_primitive: system is NULL");
    return VEXO_INVALID_ID;
  }
  // Copied by value because adding the new node can reallocate the node array and leave src
  // dangling; the material is read before the add for the same reason.
  const auto leaf = src->data.primitive;  // src moves when the node array grows
  vexo_material_id_t material = src->material_id;
  vexo_node_id_t id = vexo_add_primitive_node(sys, leaf.primitive_id, sense, leaf.inverted, leaf.mc_surface_id);
  if (id != VEXO_INVALID_ID) sys->nodes.data[id].material_id = material;
  return id;
}

int vexo_add_cell(vexo_system_t* sys, int32_t cell_id, vexo_node_id_t root_node, int32_t material_index,
                  double density, int32_t universe_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_cell: system is NULL");
    return -1;
  }
  int32_t number;
  // Goes through choose_cell_number, so a taken or non-positive number is replaced by an automatic
  // one. The source is set only if nothing set it before.
  if (!choose_cell_number(sys, cell_id, &number)) return -1;
  if (sys->source == VEXO_SOURCE_EMPTY) sys->source = VEXO_SOURCE_PROGRAMMATIC;
  return append_cell(sys, "vexo_add_cell", number, root_node, material_index, density, universe_id);
}

int vexo_add_cell_with_id(vexo_system_t* sys, int32_t cell_id, vexo_node_id_t root_node, int32_t material_index,
                          double density, int32_t universe_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_cell_with_id: system is NULL");
    return -1;
  }
  // Unlike vexo_add_cell, the number is used exactly as given, even if another cell already has
  // it; vexo_validate_cell_ids reports such duplicates.
  if (cell_id == INT32_MIN || cell_id == INT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_add_cell_with_id: cell number %d is reserved", (int)cell_id);
    return -1;
  }
  int index = append_cell(sys, "vexo_add_cell_with_id", cell_id, root_node, material_index, density, universe_id);
  // Raises the counter past an explicit number so later automatic numbers skip it.
  if (index >= 0 && cell_id >= sys->next_auto_cell_id) sys->next_auto_cell_id = cell_id + 1;
  return index;
}

int vexo_find_cell_by_id(const vexo_system_t* sys, int32_t cell_id) {
  if (!sys) return -1;
  // When the map is present its answer is final. Without it, the scan runs from the end, so the
  // most recently added cell with that number wins.
  if (sys->cell_index.entries) return int_map_get(sys->cell_index, cell_id);
  for (size_t i = sys->cells.count; i-- > 0;)
    if (sys->cells.data[i].mc_cell_id == cell_id) return (int)i;
  return -1;
}

int32_t vexo_max_cell_id(const vexo_system_t* sys) {
  // Starting at 0, the result is 0 when there are no cells or when every number is zero or
  // negative.
  int32_t max_id = 0;
  if (sys)
    for (size_t i = 0; i < sys->cells.count; ++i) max_id = std::max(max_id, sys->cells.data[i].mc_cell_id);
  return max_id;
}

int vexo_set_cell_fill(vexo_system_t* sys, size_t cell_index, int32_t fill_universe, int32_t fill_transform) {
  if (!sys || cell_index >= sys->cells.count) {
    vexo_set_error_detail(sys ? VEXO_ERR_INVALID_ID : VEXO_ERR_NULL_ARG,
                          "vexo_set_cell_fill: cell index %zu out of range", cell_index);
    return -1;
  }
  // The universe and transformation are stored without any check here. The spatial index build is
  // where unknown transformations and non-invertible placements are reported.
  sys->cells.data[cell_index].fill_universe = fill_universe;
  sys->cells.data[cell_index].fill_transform = fill_transform;
  // A fill changes where points land: every placement cache is stale now.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int vexo_add_mixture(vexo_system_t* sys, const vexo_mixture_t* mixture) {
  if (!sys || !mixture) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_add_mixture: NULL argument");
    return -1;
  }
  // The slot is reserved before the deep copy, so a copy is never made that could not be stored.
  if (!vec_reserve(sys->mixtures, sys->mixtures.count + 1)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_add_mixture: failed to allocate mixture slot");
    return -1;
  }
  vexo_mixture_t copy;
  if (!mixture_copy(copy, *mixture)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_add_mixture: failed to allocate mixture components");
    return -1;
  }
  sys->mixtures.data[sys->mixtures.count++] = copy;
  return (int)(sys->mixtures.count - 1);
}

int vexo_validate_cell_ids(const vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_validate_cell_ids: system is NULL");
    return -1;
  }
  // With fewer than two cells there can be no duplicate.
  if (sys->cells.count < 2) return 0;
  std::vector<int32_t> ids;
  try {
    ids.resize(sys->cells.count);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_validate_cell_ids: failed to allocate memory for %zu IDs",
                          sys->cells.count);
    return -1;
  }
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = sys->cells.data[i].mc_cell_id;
  std::sort(ids.begin(), ids.end());
  bool duplicates = false;
  for (size_t i = 1; i < ids.size(); ++i) {
    // Log each duplicated number once, however often it repeats.
    if (ids[i] == ids[i - 1] && (i < 2 || ids[i - 2] != ids[i])) {
      VEXO_LOG_ERROR("Duplicate cell ID: %d", (int)ids[i]);
      duplicates = true;
    }
  }
  if (duplicates) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_validate_cell_ids: duplicate cell IDs found");
    return -1;
  }
  return 0;
}

}  // extern "C"
