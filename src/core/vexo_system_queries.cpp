// Whole-system point queries: overlap screening and the cell at a point.
#include <algorithm>
#include <climits>

#include "bbox.h"
#include "vexo_error.h"
#include "vexo_eval.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_system.h"
#include "vexo_universe.hpp"

namespace vexo {
namespace {

bool screened_cell(const vexo_system_t& sys, const vexo_cell_entry_t& c) {
  return c.universe_id == 0 && c.root_node_id != VEXO_INVALID_ID && c.root_node_id < sys.nodes.count;
}

// Both regions hold the point strictly inside. Points on a boundary count as
// inside either side of it, and the corners of the shared box of two cells
// that merely touch along a face lie on that face: counting them would
// report every pair of face-neighbours as an overlap.
bool both_strictly_hold(const vexo_system_t& sys, vexo_node_id_t a, vexo_node_id_t b, double x, double y, double z) {
  return eval_point(sys, a, x, y, z) < 0.0 && eval_point(sys, b, x, y, z) < 0.0;
}

// The eight corners, x fastest, then the centre.
bool boxes_share_a_point(const vexo_system_t& sys, vexo_node_id_t a, vexo_node_id_t b, const vexo_bbox_t& box) {
  const double xs[2] = {box.min_x, box.max_x};
  const double ys[2] = {box.min_y, box.max_y};
  const double zs[2] = {box.min_z, box.max_z};
  for (int k = 0; k < 8; ++k)
    if (both_strictly_hold(sys, a, b, xs[k & 1], ys[(k >> 1) & 1], zs[(k >> 2) & 1])) return true;
  return both_strictly_hold(sys, a, b, 0.5 * (box.min_x + box.max_x), 0.5 * (box.min_y + box.max_y),
                            0.5 * (box.min_z + box.max_z));
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_find_overlaps(vexo_system_t* sys, int32_t* out_pairs, size_t max_pairs) {
  if (!sys || !out_pairs) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_find_overlaps: NULL argument");
    return 0;
  }
  const size_t limit = std::min(max_pairs, (size_t)INT_MAX);
  size_t found = 0;
  if (limit == 0) return 0;
  const vexo_cell_entry_t* cells = sys->cells.data;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    if (interrupted_now()) return -1;
    if (!screened_cell(*sys, cells[i])) continue;
    const vexo_node_id_t a = cells[i].root_node_id;
    const vexo_bbox_t& box_a = sys->nodes.data[a].bbox;
    for (size_t j = i + 1; j < sys->cells.count; ++j) {
      if (!screened_cell(*sys, cells[j])) continue;
      const vexo_node_id_t b = cells[j].root_node_id;
      const vexo_bbox_t& box_b = sys->nodes.data[b].bbox;
      if (!vexo_bbox_intersects(&box_a, &box_b)) continue;
      const vexo_bbox_t shared = vexo_bbox_intersection(&box_a, &box_b);
      if (!boxes_share_a_point(*sys, a, b, shared)) continue;
      out_pairs[2 * found] = (int32_t)i;
      out_pairs[2 * found + 1] = (int32_t)j;
      if (++found == limit) return (int)found;
    }
  }
  return (int)found;
}

int vexo_identify_cell_at_point(vexo_system_t* sys, double x, double y, double z) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_identify_cell_at_point: system is NULL");
    return -1;
  }
  // Nested systems need the universe index; build it on demand.
  if (vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES) != 0) return -1;
  vexo_cell_hit_t hit;
  if (find_deepest_cell_hit(*sys, x, y, z, &hit, "vexo_identify_cell_at_point") != 0) return -1;
  return hit.cell_index;
}

int32_t vexo_material_at_point(vexo_system_t* sys, double x, double y, double z) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_material_at_point: system is NULL");
    return 0;
  }
  // Nested systems need the universe index; build it on demand.
  if (vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES) != 0) return 0;
  vexo_cell_hit_t hit;
  if (find_deepest_cell_hit(*sys, x, y, z, &hit, "vexo_material_at_point") != 0) return 0;
  return hit.material_id;
}

}  // extern "C"
