// The facade's cell, surface and universe families: setters, removal and
// the queries by index and by number.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bbox.h"
#include "compat.h"
#include "vexo_error.h"
#include "vexo_eval.h"
#include "vexo_hashmap.hpp"
#include "vexo_log.h"
#include "vexo_numbering.hpp"
#include "vexo_public_api.h"
#include "vexo_system_internal.hpp"
#include "vexo_universe.h"

namespace {

using namespace vexo;

// Resolves a cell index to its record. On failure it records a NULL_ARG or INVALID_ID error tagged
// with the caller's name `fn` and returns nullptr, so each per-index entry point below reports
// errors under its own public name. The pointer points into sys->cells.data, so it is only valid
// until that array changes, for example through the memmove in vexo_cell_remove.
vexo_cell_entry_t* cell_at(const vexo_system_t* sys, size_t index, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  // Indices are positions in the array, not cell numbers: with 3 cells, index 3 fails even if a
  // cell numbered 3 exists.
  if (index >= sys->cells.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: cell index %zu out of range (have %zu cells)", fn, index,
                          sys->cells.count);
    return nullptr;
  }
  return &sys->cells.data[index];
}

// Replaces one string field of a cell, chosen by the pointer-to-member `field`, with a fresh copy
// of `text`. A NULL text clears the field to nullptr.
int set_string(vexo_system_t* sys, size_t index, const char* text, char* vexo_cell_entry_t::*field, const char* fn) {
  vexo_cell_entry_t* cell = cell_at(sys, index, fn);
  if (!cell) return -1;
  char* copy = nullptr;
  // The copy is made before the old string is freed, so a failed allocation returns -1 and leaves
  // the cell's previous text in place.
  if (text && !(copy = vexo_strdup(text))) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to copy %zu bytes", fn, std::strlen(text) + 1);
    return -1;
  }
  // The cell owns the old string and it is released here; std::free on a null field does nothing,
  // so a cell without text is handled.
  std::free(cell->*field);
  cell->*field = copy;
  return 0;
}

// Writes the indices of the cells for which `match` holds, at most
// max_count of them, and returns how many there are.
template <class Match>
int collect_cells(const vexo_system_t* sys, int32_t* out, size_t max_count, const char* fn, Match match) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  // A null output buffer is accepted when max_count is 0. Callers can ask for the count first,
  // allocate that many entries, then call again.
  if (!out && max_count > 0) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: output is NULL", fn);
    return -1;
  }
  // total keeps counting past max_count, so the return can exceed what was written. With 5 matches
  // and max_count 2, out[0] and out[1] get the first two indices and 5 is returned.
  size_t total = 0;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    if (!match(sys->cells.data[i])) continue;
    if (total < max_count) out[total] = (int32_t)i;
    ++total;
  }
  return (int)total;  // cell counts stay below INT32_MAX (vexo_add_cell)
}

void fill_info(const vexo_system_t* sys, const vexo_cell_entry_t& cell, vexo_cell_info_t* info) {
  // Zeroing first means any info field not assigned below reads as zero.
  std::memset(info, 0, sizeof *info);
  info->cell_id = cell.mc_cell_id;
  info->material_id = cell.material_id;
  info->density = cell.density;
  info->is_mass_density = cell.is_mass_density;
  info->universe_id = cell.universe_id;
  info->fill_universe = cell.fill_universe;
  info->fill_transform = cell.fill_transform;
  info->root = cell.root_node_id;
  // An out-of-range root id means the cell has no region node, so instead of reading past the node
  // array a box spanning ±1e30 on every axis is reported.
  if (cell.root_node_id < sys->nodes.count)
    info->bbox = sys->nodes.data[cell.root_node_id].bbox;
  else
    info->bbox = {-1e30, 1e30, -1e30, 1e30, -1e30, 1e30};
  info->temperature = cell.temperature;
  info->has_temperature = cell.has_temperature;
  info->lat_type = cell.lat_type;
  std::memcpy(info->lat_fill_dims, cell.lat_fill_dims, sizeof info->lat_fill_dims);
  // lat_fill and the two comment strings are assigned as pointers, so the info borrows storage
  // owned by the cell. A later set_string on the cell frees the old comment that info still points
  // at.
  info->lat_fill = cell.lat_fill;
  info->lat_fill_count = cell.lat_fill_count;
  std::memcpy(info->lat_pitch, cell.lat_pitch, sizeof info->lat_pitch);
  std::memcpy(info->lat_lower_left, cell.lat_lower_left, sizeof info->lat_lower_left);
  std::memcpy(info->lat_universe_offset, cell.lat_universe_offset, sizeof info->lat_universe_offset);
  info->comments = cell.comments;
  info->inline_comment = cell.inline_comment;
}

// sys->universes is built on demand as a query cache, so every universe query calls this before
// reading it. A false result covers both a null system and a failed cache build.
bool prepare_universes(vexo_system_t* sys, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return false;
  }
  return vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES) == 0;
}

}  // namespace

extern "C" {

// --- setters ----------------------------------------------------------------

int vexo_set_fill(vexo_system_t* sys, size_t cell_index, int32_t fill_universe, int32_t transform) {
  // Only the index is checked here, so the error carries this function's name; vexo_set_cell_fill
  // performs the update.
  if (!cell_at(sys, cell_index, "vexo_set_fill")) return -1;
  return vexo_set_cell_fill(sys, cell_index, fill_universe, transform);  // invalidates
}

int vexo_cell_set_comment(vexo_system_t* sys, size_t cell_index, const char* text) {
  return set_string(sys, cell_index, text, &vexo_cell_entry_t::comments, "vexo_cell_set_comment");
}

int vexo_cell_set_inline_comment(vexo_system_t* sys, size_t cell_index, const char* text) {
  return set_string(sys, cell_index, text, &vexo_cell_entry_t::inline_comment, "vexo_cell_set_inline_comment");
}

int vexo_cell_set_material(vexo_system_t* sys, size_t cell_index, int32_t material_index) {
  vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_cell_set_material");
  if (!cell) return -1;
  // A negative material index means no material, and a non-negative one must name an existing
  // entry: with 3 materials, index 3 is rejected and index -1 clears the material.
  if (material_index >= 0 && (size_t)material_index >= sys->materials.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                          "vexo_cell_set_material: material index %d out of range (have %zu materials)",
                          (int)material_index, sys->materials.count);
    return -1;
  }
  if (material_index < 0) {
    // A cell without material is stored as material_id 0 and material_index -1.
    cell->material_id = 0;
    cell->material_index = -1;
  } else {
    // material_id takes the material's own number from the table, and material_index records its
    // position in that table.
    cell->material_id = sys->materials.data[material_index].material_id;
    cell->material_index = material_index;
  }
  // The material a point query reports has changed: cached answers are stale.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int vexo_cell_set_density(vexo_system_t* sys, size_t cell_index, double density) {
  vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_cell_set_density");
  if (!cell) return -1;
  // NaN and both infinities are rejected before the sign is read.
  if (!std::isfinite(density)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_cell_set_density: density %g is not finite", density);
    return -1;
  }
  // The sign carries the unit. An input of -7.9 is stored as density 7.9 with is_mass_density
  // true, and 0.1 is stored as 0.1 with is_mass_density false.
  cell->is_mass_density = density < 0;
  cell->density = std::fabs(density);
  return 0;
}

int vexo_cell_set_universe(vexo_system_t* sys, size_t cell_index, int32_t universe_id) {
  vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_cell_set_universe");
  if (!cell) return -1;
  // INT32_MIN is the only refused universe number; 0 and negative numbers are accepted.
  if (universe_id == INT32_MIN) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_cell_set_universe: universe number %d is reserved",
                          (int)universe_id);
    return -1;
  }
  cell->universe_id = universe_id;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int vexo_cell_set_mixture(vexo_system_t* sys, size_t cell_index, int32_t mixture_id) {
  vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_cell_set_mixture");
  if (!cell) return -1;
  // The mixture must already exist. Its number goes into material_id, while material_index -1
  // records that the cell refers to no entry of the material table.
  if (vexo_find_mixture_by_id(sys, mixture_id) < 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_cell_set_mixture: mixture ID %d not found", (int)mixture_id);
    return -1;
  }
  cell->material_id = mixture_id;
  cell->material_index = -1;
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int vexo_cell_remove(vexo_system_t* sys, size_t cell_index) {
  if (!cell_at(sys, cell_index, "vexo_cell_remove")) return -1;
  // The removal hook runs first, while the cell still sits at cell_index with its contents intact.
  if (sys->on_cell_removed) sys->on_cell_removed(sys->cell_hook_userdata, cell_index);
  // Caches hold cell indices and slices of the neighbour pool: free them
  // before the records move.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  // The cell's owned contents are released before its slot is overwritten, because the memmove
  // copies the next record over it without freeing anything.
  cell_free_contents(sys->cells.data[cell_index]);
  // memmove is needed because source and destination overlap. Removing index 1 of 4 shifts entries
  // 2 and 3 down by one and leaves count 3, so every later cell's index drops by one.
  std::memmove(&sys->cells.data[cell_index], &sys->cells.data[cell_index + 1],
               (sys->cells.count - cell_index - 1) * sizeof(vexo_cell_entry_t));
  --sys->cells.count;
  // The number-to-index map is rebuilt because the shifted cells now sit at different indices.
  cell_map_rebuild(sys);
  return 0;
}

// --- cell queries -------------------------------------------------------------

size_t vexo_cell_count(const vexo_system_t* sys) { return sys ? sys->cells.count : 0; }

int vexo_cell_get(const vexo_system_t* sys, size_t index, int32_t* cell_id, int32_t* material_id, double* density,
                  int32_t* universe_id, int32_t* fill_universe, vexo_node_id_t* root) {
  const vexo_cell_entry_t* cell = cell_at(sys, index, "vexo_cell_get");
  if (!cell) return -1;
  // Each output pointer is optional and null ones are skipped. The density reported is the stored
  // magnitude without the mass-density flag.
  if (cell_id) *cell_id = cell->mc_cell_id;
  if (material_id) *material_id = cell->material_id;
  if (density) *density = cell->density;
  if (universe_id) *universe_id = cell->universe_id;
  if (fill_universe) *fill_universe = cell->fill_universe;
  if (root) *root = cell->root_node_id;
  return 0;
}

int vexo_cell_find(const vexo_system_t* sys, int32_t cell_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_cell_find: system is NULL");
    return -1;
  }
  // Returns the array index of the cell with this number. Unlike vexo_cell_find_info, no NOT_FOUND
  // error is recorded here when the number is absent.
  return vexo_find_cell_by_id(sys, cell_id);
}

int vexo_cell_get_info(const vexo_system_t* sys, size_t index, vexo_cell_info_t* info) {
  const vexo_cell_entry_t* cell = cell_at(sys, index, "vexo_cell_get_info");
  if (!cell) return -1;
  // The index is checked before info, so a bad index is reported even when info is also null.
  if (!info) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_cell_get_info: output is NULL");
    return -1;
  }
  fill_info(sys, *cell, info);
  return 0;
}

int vexo_cell_find_info(const vexo_system_t* sys, int32_t cell_id, vexo_cell_info_t* info) {
  if (!sys || !info) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_cell_find_info: NULL argument");
    return -1;
  }
  // The cell number is mapped to an array index first; fill_info then reads the record at that
  // position.
  int index = vexo_find_cell_by_id(sys, cell_id);
  if (index < 0) {
    vexo_set_error_detail(VEXO_ERR_NOT_FOUND, "vexo_cell_find_info: cell %d not found", (int)cell_id);
    return -1;
  }
  fill_info(sys, sys->cells.data[index], info);
  return 0;
}

int32_t vexo_get_cell_id(const vexo_system_t* sys, size_t cell_index) {
  const vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_get_cell_id");
  return cell ? cell->mc_cell_id : -1;
}

int vexo_cells_in_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out, size_t max_count) {
  // Same test as vexo_get_cells_by_universe: both list cells whose universe_id equals the
  // argument.
  return collect_cells(sys, out, max_count, "vexo_cells_in_universe",
                       [=](const vexo_cell_entry_t& c) { return c.universe_id == universe_id; });
}

int vexo_get_cells_by_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out, size_t max_count) {
  return collect_cells(sys, out, max_count, "vexo_get_cells_by_universe",
                       [=](const vexo_cell_entry_t& c) { return c.universe_id == universe_id; });
}

int vexo_get_cells_by_material(const vexo_system_t* sys, int32_t material_id, int32_t* out, size_t max_count) {
  // Matches on material_id, which holds a mixture number for cells set by vexo_cell_set_mixture
  // and 0 for cells without material.
  return collect_cells(sys, out, max_count, "vexo_get_cells_by_material",
                       [=](const vexo_cell_entry_t& c) { return c.material_id == material_id; });
}

int vexo_get_cells_filling_universe(const vexo_system_t* sys, int32_t universe_id, int32_t* out, size_t max_count) {
  return collect_cells(sys, out, max_count, "vexo_get_cells_filling_universe", [=](const vexo_cell_entry_t& c) {
    // A cell counts if it fills the universe directly or if any entry of its lattice fill array
    // names it. Lattice entries are scanned only when lat_type is nonzero and lat_fill is set.
    if (c.fill_universe == universe_id) return true;
    if (c.lat_type == 0 || !c.lat_fill) return false;
    for (size_t k = 0; k < c.lat_fill_count; ++k)
      if (c.lat_fill[k] == universe_id) return true;
    return false;
  });
}

int vexo_get_cells_in_bbox(const vexo_system_t* sys, const vexo_bbox_t* bbox, int32_t* out, size_t max_count) {
  // For a null system the box check is skipped, so collect_cells reports the null system instead.
  if (sys && !bbox) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_get_cells_in_bbox: box is NULL");
    return -1;
  }
  return collect_cells(sys, out, max_count, "vexo_get_cells_in_bbox", [=](const vexo_cell_entry_t& c) {
    // Only the stored box of the cell's root node is tested, so a cell is listed when that box
    // overlaps the query even if its actual region does not. Cells without a root node are never
    // listed.
    return c.root_node_id < sys->nodes.count && vexo_bbox_intersects(&sys->nodes.data[c.root_node_id].bbox, bbox);
  });
}

// --- surface queries ----------------------------------------------------------

size_t vexo_surface_count(const vexo_system_t* sys) { return sys ? sys->surfaces.count : 0; }

int vexo_surface_get(const vexo_system_t* sys, size_t index, int32_t* surface_id, vexo_primitive_type_t* type,
                     vexo_node_id_t* pos_node, vexo_node_id_t* neg_node, vexo_boundary_type_t* boundary_type) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_surface_get: system is NULL");
    return -1;
  }
  if (index >= sys->surfaces.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_surface_get: surface index %zu out of range (have %zu surfaces)",
                          index, sys->surfaces.count);
    return -1;
  }
  const vexo_surface_entry_t& s = sys->surfaces.data[index];
  if (surface_id) *surface_id = s.mc_surface_id;
  // A surface whose primitive index is out of range reports VEXO_PRIMITIVE_INVALID as its type
  // instead of failing the call.
  if (type)
    *type = s.primitive_id < sys->primitives.count ? sys->primitives.data[s.primitive_id].type
                                                   : VEXO_PRIMITIVE_INVALID;
  if (pos_node) *pos_node = s.pos_node;
  if (neg_node) *neg_node = s.neg_node;
  if (boundary_type) *boundary_type = s.boundary_type;
  return 0;
}

int vexo_surface_find(const vexo_system_t* sys, int32_t surface_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_surface_find: system is NULL");
    return -1;
  }
  return surface_index_of(sys, surface_id);
}

int32_t vexo_surface_id_at(const vexo_system_t* sys, size_t index) {
  int32_t number = -1;
  // Returns -1 for a null system or a bad index, with the error recorded by vexo_surface_get.
  return vexo_surface_get(sys, index, &number, nullptr, nullptr, nullptr, nullptr) == 0 ? number : -1;
}

int vexo_get_surface_ids(const vexo_system_t* sys, int32_t* out) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_get_surface_ids: system is NULL");
    return -1;
  }
  if (out)
    for (size_t i = 0; i < sys->surfaces.count; ++i) out[i] = sys->surfaces.data[i].mc_surface_id;
  return (int)sys->surfaces.count;
}

// --- universe queries ---------------------------------------------------------

size_t vexo_universe_count(vexo_system_t* sys) {
  // Not const because the first query may build the universe cache; a null system or a failed
  // build yields 0.
  return prepare_universes(sys, "vexo_universe_count") ? sys->universes.count : 0;
}

int vexo_universe_get(vexo_system_t* sys, size_t index, int32_t* universe_id, size_t* cell_count, vexo_bbox_t* bbox) {
  if (!prepare_universes(sys, "vexo_universe_get")) return -1;
  if (index >= sys->universes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_universe_get: universe index %zu out of range (have %zu)", index,
                          sys->universes.count);
    return -1;
  }
  const vexo_universe_t& u = sys->universes.data[index];
  if (universe_id) *universe_id = u.universe_id;
  if (cell_count) *cell_count = u.cell_indices.count;
  if (bbox) *bbox = u.bbox;
  return 0;
}

int vexo_universe_find(vexo_system_t* sys, int32_t universe_id) {
  if (!prepare_universes(sys, "vexo_universe_find")) return -1;
  int32_t u = int_map_get(sys->universe_index, universe_id);
  // The map only gives a candidate position, which is checked against the array before it is
  // returned. If the map has no entry or a stale one, the linear scan below still finds the
  // universe.
  if (u >= 0 && (size_t)u < sys->universes.count && sys->universes.data[u].universe_id == universe_id) return u;
  for (size_t i = 0; i < sys->universes.count; ++i)
    if (sys->universes.data[i].universe_id == universe_id) return (int)i;
  return -1;
}

// --- point queries ------------------------------------------------------------

int vexo_find_cell(const vexo_system_t* sys, double x, double y, double z) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_find_cell: system is NULL");
    return -1;
  }
  vexo_cell_hit_t hit;
  // Returns the cell_index of the hit reported by vexo_find_deepest_cell_hit_at_point, or -1 when
  // that lookup fails.
  return vexo_find_deepest_cell_hit_at_point(sys, x, y, z, &hit) == 0 ? hit.cell_index : -1;
}

int vexo_find_cell_at(const vexo_system_t* sys, double x, double y, double z, int32_t* cell_id, int32_t* material) {
  // Outputs are reset first, so callers see -1 and 0 on every failure path, including a null
  // system.
  if (cell_id) *cell_id = -1;
  if (material) *material = 0;
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_find_cell_at: system is NULL");
    return -1;
  }
  vexo_cell_hit_t hit;
  if (vexo_find_deepest_cell_hit_at_point(sys, x, y, z, &hit) != 0) return -1;
  if (cell_id) *cell_id = hit.cell_id;
  if (material) *material = hit.material_id;
  return 0;
}

int vexo_find_all_cells(const vexo_system_t* sys, double x, double y, double z, vexo_cell_hit_t* hits,
                        size_t max_hits) {
  const char* fn = "vexo_find_all_cells";
  // At least one hit slot is required.
  if (!sys || !hits || max_hits == 0) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL system or no room for hits", fn);
    return -1;
  }
  // Fills and lattices need the universe walk; a flat answer would report
  // containers instead of what fills them.
  for (size_t i = 0; i < sys->cells.count; ++i) {
    const vexo_cell_entry_t& c = sys->cells.data[i];
    // A single cell with a positive fill universe or a populated lattice sends the whole query to
    // the universe walk. Only models without any fill use the flat scan below.
    if (c.fill_universe > 0 || (c.lat_type != 0 && c.lat_fill))
      return vexo_find_all_cells_at_point(sys, x, y, z, hits, max_hits);
  }
  size_t n = 0;
  for (size_t i = 0; i < sys->cells.count && n < max_hits; ++i) {
    const vexo_cell_entry_t& c = sys->cells.data[i];
    // The flat scan keeps universe-0 cells that contain the point, in array order, and stops at
    // max_hits. Each hit records the query point itself as its coordinates.
    if (c.universe_id != 0 || !vexo_contains_point(sys, c.root_node_id, x, y, z)) continue;
    hits[n++] = {c.mc_cell_id, (int32_t)i, c.material_id, c.universe_id, c.fill_universe, 0, x, y, z};
  }
  return (int)n;
}

int32_t vexo_material_at(const vexo_system_t* sys, double x, double y, double z) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_material_at: system is NULL");
    return -1;
  }
  // vexo_find_cell_at leaves material at 0 on failure, so a point in no cell reads as 0, the same
  // as a cell without material. Only a null system gives -1.
  int32_t material = 0;
  vexo_find_cell_at(sys, x, y, z, nullptr, &material);
  return material;
}

bool vexo_point_inside(const vexo_system_t* sys, vexo_node_id_t node, double x, double y, double z) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_point_inside: system is NULL");
    return false;
  }
  // An out-of-range node counts as not containing the point, and no error is recorded.
  return node < sys->nodes.count && vexo_contains_point(sys, node, x, y, z);
}

// --- bounds -------------------------------------------------------------------

int vexo_tighten_cell_bbox(const vexo_system_t* sys, size_t cell_index, double tol, vexo_bbox_t* out) {
  const vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_tighten_cell_bbox");
  if (!cell) return -1;
  if (cell->root_node_id >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "vexo_tighten_cell_bbox: cell %d has no region",
                          (int)cell->mc_cell_id);
    return -1;
  }
  // The root's stored box is passed as the starting bound. The result goes only to out, and the
  // stored box is left unchanged, unlike the numerical variant below.
  return vexo_tighten_tree_bbox(sys, cell->root_node_id, &sys->nodes.data[cell->root_node_id].bbox, tol, out);
}

int vexo_tighten_cell_bbox_numerical(vexo_system_t* sys, size_t cell_index) {
  // A coarse tolerance: the box guides rejection tests, not geometry.
  const double tol = 1.0;
  const vexo_cell_entry_t* cell = cell_at(sys, cell_index, "vexo_tighten_cell_bbox_numerical");
  if (!cell) return -1;
  vexo_node_id_t root = cell->root_node_id;
  if (root >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "vexo_tighten_cell_bbox_numerical: cell %d has no region",
                          (int)cell->mc_cell_id);
    return -1;
  }
  vexo_bbox_t tight;
  // On failure the stored box is left as it was.
  if (vexo_tighten_bbox_numerical(sys, root, tol, &tight) != 0) return -1;
  // Both boxes hold the region: keep their overlap so no bound widens.
  vexo_bbox_t stored = vexo_bbox_intersection(&tight, &sys->nodes.data[root].bbox);
  // An invalid intersection means the two boxes share no volume. The stored box is then kept and
  // an EMPTY error is reported.
  if (!vexo_bbox_is_valid(&stored)) {
    vexo_set_error_detail(VEXO_ERR_EMPTY, "vexo_tighten_cell_bbox_numerical: cell %d: tightened box is empty",
                          (int)cell->mc_cell_id);
    return -1;
  }
  sys->nodes.data[root].bbox = stored;
  // The root's stored box has changed, so all cached query answers are dropped.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

}  // extern "C"
