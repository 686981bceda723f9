// Extraction: a new system holding a chosen set of cells of another, with
// everything they refer to.
//
// Every node id that reaches the new system is either one of its own (the
// cloned roots, the new surface leaves) or reset to the invalid id (the
// root before a rewrite, macrobody expansions, cell-complement
// placeholders): ids of the source mean nothing there.
#include <cstdlib>
#include <cstring>
#include <new>

#include "bbox.h"
#include "vexo_error.h"
#include "vexo_system.h"
#include "vexo_universe.h"
#include "vexo_universe.hpp"

namespace vexo {
namespace {

// Owns the system being built, so every early return in extract destroys the partial copy;
// release() clears the pointer and hands the system to the caller, which leaves nothing for the
// destructor to destroy.
struct system_guard {
  vexo_system_t* sys;
  ~system_guard() { vexo_system_destroy(sys); }
  vexo_system_t* release() {
    vexo_system_t* s = sys;
    sys = nullptr;
    return s;
  }
};

// A NULL source yields a NULL copy and still succeeds. False comes only from a failed malloc. The
// length counts the terminating nul, so "ab" allocates and copies 3 bytes.
bool copy_string(char** dst, const char* src) {
  *dst = nullptr;
  if (!src) return true;
  const size_t n = std::strlen(src) + 1;
  *dst = static_cast<char*>(std::malloc(n));
  if (!*dst) return false;
  std::memcpy(*dst, src, n);
  return true;
}

// Clones cell `index` of `src` into `dst` with its number and universe.
bool copy_cell(vexo_system_t* dst, const vexo_system_t* src, size_t index, primitive_remap_t* remap, const char* fn) {
  const vexo_cell_entry_t& c = src->cells.data[index];
  // A cell without a region is added with the invalid id rather than cloned; cloning fills `remap`
  // with the source primitives the new tree uses.
  vexo_node_id_t root = VEXO_INVALID_ID;
  if (c.root_node_id != VEXO_INVALID_ID) {
    root = vexo_clone_tree_to_system(dst, src, c.root_node_id, remap);
    if (root == VEXO_INVALID_ID) return false;
  }
  // Mass density travels as a negated density through the add call. The material index is -1 at
  // this point because materials are copied only after all cells.
  const int at = vexo_add_cell_with_id(dst, c.mc_cell_id, root, -1, c.is_mass_density ? -c.density : c.density,
                                       c.universe_id);
  if (at < 0) return false;
  vexo_cell_entry_t& out = dst->cells.data[at];
  out.material_id = c.material_id;  // index fixed once the materials are copied
  out.temperature = c.temperature;
  out.has_temperature = c.has_temperature;
  out.fill_universe = c.fill_universe;
  out.fill_transform = c.fill_transform;
  out.lat_type = c.lat_type;
  std::memcpy(out.lat_fill_dims, c.lat_fill_dims, sizeof out.lat_fill_dims);
  std::memcpy(out.lat_pitch, c.lat_pitch, sizeof out.lat_pitch);
  std::memcpy(out.lat_lower_left, c.lat_lower_left, sizeof out.lat_lower_left);
  std::memcpy(out.lat_universe_offset, c.lat_universe_offset, sizeof out.lat_universe_offset);
  out.lat_hex_orientation = c.lat_hex_orientation;
  out.lat_has_outer = c.lat_has_outer;
  out.lat_outer_universe = c.lat_outer_universe;
  bool ok = copy_string(&out.comments, c.comments) && copy_string(&out.inline_comment, c.inline_comment);
  // The lattice array is copied only when the source has one with a positive count. Its count is
  // set only after the copy succeeds.
  if (ok && c.lat_fill && c.lat_fill_count > 0) {
    out.lat_fill = static_cast<int32_t*>(std::malloc(c.lat_fill_count * sizeof(int32_t)));
    ok = out.lat_fill != nullptr;
    if (ok) {
      std::memcpy(out.lat_fill, c.lat_fill, c.lat_fill_count * sizeof(int32_t));
      out.lat_fill_count = c.lat_fill_count;
    }
  }
  // Only failed string or lattice-array copies record an error detail here. Clone and add failures
  // just return false.
  if (!ok) vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to copy cell %d", fn, (int)c.mc_cell_id);
  return ok;
}

template <class Chosen>
vexo_system_t* extract(const vexo_system_t* sys, Chosen chosen, const char* fn) {
  system_guard dst{vexo_system_create()};
  if (!dst.sys) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to create the new system", fn);
    return nullptr;
  }
  primitive_remap_t* remap = vexo_create_remap_table(sys->primitives.count);
  // No error detail is set here, and the guard still destroys the new system.
  if (!remap) return nullptr;
  bool ok = true;
  // `&& ok` stops the loop at the first cell that fails to copy.
  for (size_t i = 0; i < sys->cells.count && ok; ++i)
    if (chosen(sys->cells.data[i])) ok = copy_cell(dst.sys, sys, i, remap, fn);
  ok = ok && vexo_copy_surfaces_with_remap(dst.sys, sys, remap) == 0 &&
       vexo_copy_referenced_materials(dst.sys, sys) == 0 && vexo_copy_referenced_mixtures(dst.sys, sys) == 0 &&
       vexo_copy_referenced_transforms(dst.sys, sys) == 0 && vexo_copy_referenced_cell_refs(dst.sys, sys) == 0;
  vexo_destroy_remap_table(remap);
  if (!ok) return nullptr;
  dst.sys->source = sys->source;
  dst.sys->config = sys->config;
  return dst.release();
}

}  // namespace

vexo_system_t* extract_universe(const vexo_system_t* sys, int32_t universe_id, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  try {
    // Selects the cells whose universe number equals universe_id. Allocation failures thrown
    // anywhere in extraction end up in the catch below.
    return extract(sys, [&](const vexo_cell_entry_t& c) { return c.universe_id == universe_id; }, fn);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return nullptr;
  }
}

vexo_system_t* extract_region(const vexo_system_t* sys, const vexo_bbox_t& box, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return nullptr;
  }
  try {
    return extract(
        sys,
        [&](const vexo_cell_entry_t& c) {
          // A root id outside the node array, including a cell without a region, excludes the
          // cell. Otherwise the cell is chosen when its root's bounding box intersects `box`.
          if (c.root_node_id >= sys->nodes.count) return false;
          return vexo_bbox_intersects(&sys->nodes.data[c.root_node_id].bbox, &box);
        },
        fn);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return nullptr;
  }
}

}  // namespace vexo
