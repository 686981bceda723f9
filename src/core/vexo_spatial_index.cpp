// The spatial index: cell instances through universes, a BVH over their
// global boxes, box and point queries, and point location with a per-thread
// cache of the last chain of cells.
//
// Building walks the fills twice from universe 0, first counting the
// instances and then collecting them into storage sized once. Lattice cells
// are not expanded: each is a terminal instance covering its container, and
// point location looks up the element at the point and descends below it
// the way the recursive walk of universes does (first match per level), so
// that the deepest cell agrees with it.
//
// Point location allocates nothing per point: the candidate buffer belongs
// to the thread and only grows, the BVH stack and the descent state live in
// the caller's frame.
#include "vexo_spatial_index.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bbox.h"
#include "vexo_cell_regions.hpp"
#include "vexo_error.h"
#include "vexo_eval.hpp"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// A walk call at this depth does nothing: deeper nesting is cut without
// error, which also ends cyclic fills.
constexpr int k_max_instance_depth = 32;
// The descent below a lattice element records cells down to this depth and
// no further, as the recursive walk of universes does.
constexpr int k_max_descent_depth = 99;
// BVH leaves hold at most this many instances, except at the depth limit.
constexpr size_t k_leaf_items = 4;
constexpr int k_bvh_leaf_depth = 31;
// Repeated fills multiply: a universe filled twice into each of 32 nested
// levels would place 2^32 instances. Far beyond any real model (a full core
// of explicit pins places a few million) and far below what 32-bit instance
// indices and the memory of one machine allow.
constexpr size_t k_max_instances = size_t(1) << 24;
constexpr size_t k_cache_entries = 8;
// Point grid: cells per axis are about twice the axis extent over the
// median instance extent, so that a grid cell touches the instances of one
// or a few cells; at most 16 grid cells per instance (and 2^20 in all), and
// at most 32 list entries per instance (and at least 2^22 allowed in all)
// before the grid is coarsened.
constexpr double k_grid_cells_per_median = 2.0;
constexpr uint32_t k_grid_max_per_axis = 1024;
constexpr size_t k_grid_max_cells = size_t(1) << 20;
constexpr size_t k_grid_cells_per_instance = 16;
constexpr size_t k_grid_entries_per_instance = 32;
constexpr size_t k_grid_min_entry_budget = size_t(1) << 22;
// Smallest candidate buffer, so that small systems do not regrow it.
constexpr size_t k_min_candidates = 256;
constexpr uint32_t k_none = 0xFFFFFFFFu;
// Fill slots of cells whose transformation is unknown, or not a usable map.
constexpr int32_t k_slot_none = -1;
constexpr int32_t k_slot_unknown = -2;
constexpr int32_t k_slot_rejected = -3;

constexpr const char* k_not_prepared = "spatial index is not prepared; call vexo_prepare_query_acceleration()";
constexpr const char* k_universes_missing = "universe index is not prepared; call vexo_prepare_query_acceleration()";

enum : int32_t { k_state_empty = 0, k_state_building = 1, k_state_built = 2 };

std::atomic_ref<int32_t> build_state(const vexo_system_t* sys) {
  return std::atomic_ref<int32_t>(const_cast<vexo_system_t*>(sys)->spatial_build_state);
}

// The index, once its build state says it is complete. The acquire load
// pairs with the builder's release store, which follows installing it.
const vexo_spatial_index_t* built_index(const vexo_system_t* sys) {
  if (build_state(sys).load(std::memory_order_acquire) != k_state_built) return nullptr;
  const vexo_spatial_index_t* idx = sys->spatial_index;
  return idx && idx->built ? idx : nullptr;
}

double seconds_now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + 1e-6 * (double)tv.tv_usec;
}

const vexo_universe_t* find_universe(const vexo_system_t& sys, int32_t universe_id) {
  if (sys.universe_index.entries && sys.universe_index.count > 0) {
    int32_t u = int_map_get(sys.universe_index, universe_id);
    return (u >= 0 && (size_t)u < sys.universes.count) ? &sys.universes.data[u] : nullptr;
  }
  for (size_t i = 0; i < sys.universes.count; ++i)
    if (sys.universes.data[i].universe_id == universe_id) return &sys.universes.data[i];
  return nullptr;
}

// A cell is located as a lattice only when it has a fill array; a lattice
// type without one is a plain cell.
inline bool is_lattice(const vexo_cell_entry_t& c) { return c.lat_type != 0 && c.lat_fill != nullptr; }

// --- boxes -----------------------------------------------------------------

constexpr double k_box_limit = VEXO_BBOX_INFINITE;

inline bool box_valid(const vexo_bbox_t& b) {
  return b.min_x <= b.max_x && b.min_y <= b.max_y && b.min_z <= b.max_z;
}

// Bounds are held within the "infinite" box: cylinders and cones carry
// +-inf on their free axes, and an infinite bound times a zero entry of a
// rotation is NaN, which would poison the BVH's centroids and comparisons.
// A NaN bound widens to the limit.
inline double clamp_min(double v) { return v >= -k_box_limit ? std::min(v, k_box_limit) : -k_box_limit; }
inline double clamp_max(double v) { return v <= k_box_limit ? std::max(v, -k_box_limit) : k_box_limit; }

vexo_bbox_t clamp_box(const vexo_bbox_t& b) {
  return {clamp_min(b.min_x), clamp_max(b.max_x), clamp_min(b.min_y),
          clamp_max(b.max_y), clamp_min(b.min_z), clamp_max(b.max_z)};
}

bool strictly_within_limit(const vexo_bbox_t& b) {
  const double v[6] = {b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z};
  for (double c : v)
    if (!(c > -k_box_limit && c < k_box_limit)) return false;
  return true;
}

// The box of a cell's region: the root's stored box when valid along x;
// else the box recomputed from the tree when it is valid and finite;
// else the complement-sized fallback.
vexo_bbox_t compute_cell_bbox(const vexo_system_t& sys, const vexo_cell_entry_t& cell) {
  if (cell.root_node_id >= sys.nodes.count) return vexo_bbox_empty();
  vexo_bbox_t b = sys.nodes.data[cell.root_node_id].bbox;
  if (b.min_x <= b.max_x) return b;
  b = vexo_get_bbox(&sys, cell.root_node_id);
  if (box_valid(b) && strictly_within_limit(b)) return b;
  const double r = VEXO_BBOX_COMPLEMENT;
  return {-r, r, -r, r, -r, r};
}

// The exact axis-aligned box of `b` mapped by p -> R p + t: per output axis,
// the translation plus the smaller and larger of each input axis's two
// products.
vexo_bbox_t bbox_transform(const vexo_bbox_t& b, const double m[12]) {
  const double lo[3] = {b.min_x, b.min_y, b.min_z};
  const double hi[3] = {b.max_x, b.max_y, b.max_z};
  double out_lo[3], out_hi[3];
  for (int r = 0; r < 3; ++r) {
    out_lo[r] = out_hi[r] = m[4 * r + 3];
    for (int c = 0; c < 3; ++c) {
      const double a = m[4 * r + c] * lo[c], d = m[4 * r + c] * hi[c];
      out_lo[r] += std::min(a, d);
      out_hi[r] += std::max(a, d);
    }
  }
  return clamp_box({out_lo[0], out_hi[0], out_lo[1], out_hi[1], out_lo[2], out_hi[2]});
}

inline vexo_bbox_t box_intersection(const vexo_bbox_t& a, const vexo_bbox_t& b) {
  return {std::max(a.min_x, b.min_x), std::min(a.max_x, b.max_x), std::max(a.min_y, b.min_y),
          std::min(a.max_y, b.max_y), std::max(a.min_z, b.min_z), std::min(a.max_z, b.max_z)};
}

inline void grow_box(vexo_bbox_t& into, const vexo_bbox_t& b) {
  into.min_x = std::min(into.min_x, b.min_x);
  into.max_x = std::max(into.max_x, b.max_x);
  into.min_y = std::min(into.min_y, b.min_y);
  into.max_y = std::max(into.max_y, b.max_y);
  into.min_z = std::min(into.min_z, b.min_z);
  into.max_z = std::max(into.max_z, b.max_z);
}

// Closed-bounds overlap of a box with [lo, hi]. The six comparisons are
// combined without short-circuiting: in a BVH descent their outcomes are
// unpredictable, and one branch mispredicts less often than six.
inline bool box_overlaps(const vexo_bbox_t& b, const double lo[3], const double hi[3]) {
  return (int)(b.min_x <= hi[0]) & (int)(b.max_x >= lo[0]) & (int)(b.min_y <= hi[1]) & (int)(b.max_y >= lo[1]) &
         (int)(b.min_z <= hi[2]) & (int)(b.max_z >= lo[2]);
}

// A point query tests the point widened by this much per coordinate, so
// that points on a box face are found whatever the rounding of the box.
inline double point_slack(double c) { return std::fabs(c) * 1e-10 + 1e-10; }

inline void apply_inverse(const double v[12], const double p[3], double out[3]) {
  out[0] = v[0] * p[0] + v[1] * p[1] + v[2] * p[2] + v[3];
  out[1] = v[4] * p[0] + v[5] * p[1] + v[6] * p[2] + v[7];
  out[2] = v[8] * p[0] + v[9] * p[1] + v[10] * p[2] + v[11];
}

// --- building ----------------------------------------------------------------

// The placement of every filled cell's universe, computed once: the walk
// needs it per instance and the descent below lattices per point.
bool compute_fill_slots(const vexo_system_t& sys, vexo_spatial_index_t& idx) {
  const size_t n = sys.cells.count;
  if (n == 0) return true;
  idx.fill_slots = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
  if (!idx.fill_slots) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to allocate %zu fill slots", n);
    return false;
  }
  idx.fill_slot_count = n;
  for (size_t c = 0; c < n; ++c) {
    const vexo_cell_entry_t& cell = sys.cells.data[c];
    idx.fill_slots[c] = k_slot_none;
    if (cell.fill_universe <= 0 || cell.fill_transform <= 0 || is_lattice(cell)) continue;
    const vexo_transform_t* tr = vexo_get_transform(&sys, cell.fill_transform);
    vexo_matrix_t f;
    if (!tr) {
      idx.fill_slots[c] = k_slot_unknown;
    } else if (!vexo_matrix_from_mcnp(&f, tr->cosines, tr->value_count, false)) {
      idx.fill_slots[c] = k_slot_rejected;
    } else {
      if (idx.fill_matrices.count >= (size_t)INT32_MAX || !vec_push(idx.fill_matrices, f)) {
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to store fill placements");
        return false;
      }
      idx.fill_slots[c] = (int32_t)(idx.fill_matrices.count - 1);
    }
  }
  return true;
}

// Records why a filled cell cannot be placed; `fn` names the caller.
void report_bad_fill(const char* fn, const vexo_cell_entry_t& cell, int32_t slot) {
  if (slot == k_slot_unknown)
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: cell %d fills universe %d through unknown transformation %d", fn,
                          (int)cell.mc_cell_id, (int)cell.fill_universe, (int)cell.fill_transform);
  else
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: transformation %d of cell %d is not an invertible placement",
                          fn, (int)cell.fill_transform, (int)cell.mc_cell_id);
}

// F of a filled cell: identity without a transformation. False for an
// unknown or unusable transformation.
bool fill_placement(const vexo_spatial_index_t& idx, size_t cell_index, vexo_matrix_t* f, int32_t* bad_slot) {
  const int32_t slot = cell_index < idx.fill_slot_count ? idx.fill_slots[cell_index] : k_slot_none;
  if (slot == k_slot_none) {
    vexo_matrix_identity(f);
    return true;
  }
  if (slot < 0) {
    *bad_slot = slot;
    return false;
  }
  *f = idx.fill_matrices.data[slot];
  return true;
}

struct walk_ctx {
  const vexo_system_t* sys;
  vexo_spatial_index_t* idx;
  bool collecting;  // false: count only
  size_t total = 0, terminal = 0, container = 0;
  size_t depth_cuts = 0;
  int max_depth = 0;
  bool error = false;
};

// One universe of the instance walk. `a` is the accumulated placement
// (null at the top), `parent_box` the clipped global box of the filled cell
// above (null at the top).
void walk_universe(walk_ctx& ctx, int32_t universe_id, const vexo_matrix_t* a, int depth,
                   const vexo_bbox_t* parent_box, uint32_t parent_cell, uint32_t parent_instance) {
  if (ctx.error) return;
  if (interrupted_now()) {
    ctx.error = true;
    return;
  }
  if (depth >= k_max_instance_depth) {
    ++ctx.depth_cuts;
    return;
  }
  const vexo_system_t& sys = *ctx.sys;
  const vexo_universe_t* u = find_universe(sys, universe_id);
  if (!u) return;
  for (size_t k = 0; k < u->cell_indices.count && !ctx.error; ++k) {
    const size_t ci = u->cell_indices.data[k];
    if (ci >= sys.cells.count) continue;
    const vexo_cell_entry_t& cell = sys.cells.data[ci];
    const bool lattice = is_lattice(cell);
    // A lattice cell's region describes one element, not the lattice, and
    // location never tests it: the lattice covers whatever its container
    // leaves it.
    vexo_bbox_t box = lattice ? vexo_bbox_infinite() : compute_cell_bbox(sys, cell);
    if (box_valid(box)) box = a ? bbox_transform(clamp_box(box), a->m) : clamp_box(box);
    if (parent_box) {
      box = box_intersection(box, *parent_box);
      if (!box_valid(box)) continue;  // nothing of this cell lies in its container
    }
    const bool terminal = lattice || cell.fill_universe <= 0;
    const auto me = (uint32_t)ctx.total;
    if (++ctx.total > k_max_instances) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_spatial_index_build: the fills place more than %zu cell instances",
                            k_max_instances);
      ctx.error = true;
      return;
    }
    if (ctx.collecting) {
      vexo_spatial_index_t& idx = *ctx.idx;
      vexo_matrix_t placement;
      if (a)
        placement = *a;
      else
        vexo_matrix_identity(&placement);
      const vexo_cell_instance_t inst = {(uint32_t)ci,     box,         universe_id,       depth,
                                         terminal,         (uint32_t)idx.transforms.count, parent_cell,
                                         parent_instance,  cell.root_node_id,               lattice};
      if (!vec_push(idx.transforms, placement) || !vec_push(idx.instances, inst)) {
        ctx.error = true;
        return;
      }
      grow_box(idx.bounds, box);
    } else {
      ++(terminal ? ctx.terminal : ctx.container);
      ctx.max_depth = std::max(ctx.max_depth, depth);
    }
    if (terminal) continue;
    vexo_matrix_t f, next;
    int32_t bad = 0;
    if (!fill_placement(*ctx.idx, ci, &f, &bad)) {
      report_bad_fill("vexo_spatial_index_build", cell, bad);
      ctx.error = true;
      return;
    }
    const bool moved = ci < ctx.idx->fill_slot_count && ctx.idx->fill_slots[ci] >= 0;
    if (a && !moved) {
      next = *a;  // A times the identity: the same map and inverse
    } else if (a) {
      vexo_matrix_multiply(&next, a, &f);
      if (!vexo_matrix_invert(&next)) {
        vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                              "vexo_spatial_index_build: the placement of universe %d in cell %d is singular",
                              (int)cell.fill_universe, (int)cell.mc_cell_id);
        ctx.error = true;
        return;
      }
    } else {
      next = f;
    }
    walk_universe(ctx, cell.fill_universe, &next, depth + 1, &box, (uint32_t)ci, me);
  }
}

struct bvh_item {
  uint32_t index;
  double centroid[3];
};

// Nodes the halving rule creates for n items.
size_t count_bvh_nodes(size_t n, int depth) {
  if (n <= k_leaf_items || depth >= k_bvh_leaf_depth) return 1;
  return 1 + count_bvh_nodes(n / 2, depth + 1) + count_bvh_nodes(n - n / 2, depth + 1);
}

// Builds the subtree over items [start, end) and returns its node index.
// Recursion is bounded by the leaf depth.
bool build_bvh_recursive(vexo_spatial_index_t& idx, std::vector<bvh_item>& items, size_t start, size_t end, int depth,
                         uint32_t* out_node) {
  if (!vec_push(idx.nodes, vexo_spatial_node_t{})) return false;
  const auto ni = (uint32_t)(idx.nodes.count - 1);
  vexo_bbox_t box = vexo_bbox_empty();
  double cmin[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, cmax[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t k = start; k < end; ++k) {
    grow_box(box, idx.instances.data[items[k].index].global_bbox);
    for (int a = 0; a < 3; ++a) {
      cmin[a] = std::min(cmin[a], items[k].centroid[a]);
      cmax[a] = std::max(cmax[a], items[k].centroid[a]);
    }
  }
  *out_node = ni;
  if (end - start <= k_leaf_items || depth >= k_bvh_leaf_depth) {
    idx.nodes.data[ni] = {box, (uint32_t)start, 0, (uint16_t)(end - start), 0, 0};
    return true;
  }
  const double ex = cmax[0] - cmin[0], ey = cmax[1] - cmin[1], ez = cmax[2] - cmin[2];
  const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
  const size_t mid = (start + end) / 2;
  // Ties on the axis are ordered by the other axes: models repeat centroids
  // (the cells of one pin, a whole row of pins), and splitting such a group
  // at random would put parts of every member on both sides, making both
  // children's boxes cover all of them.
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  std::nth_element(items.begin() + (ptrdiff_t)start, items.begin() + (ptrdiff_t)mid, items.begin() + (ptrdiff_t)end,
                   [axis, a1, a2](const bvh_item& p, const bvh_item& q) {
                     if (p.centroid[axis] != q.centroid[axis]) return p.centroid[axis] < q.centroid[axis];
                     if (p.centroid[a1] != q.centroid[a1]) return p.centroid[a1] < q.centroid[a1];
                     if (p.centroid[a2] != q.centroid[a2]) return p.centroid[a2] < q.centroid[a2];
                     return p.index < q.index;
                   });
  uint32_t left = 0, right = 0;
  if (!build_bvh_recursive(idx, items, start, mid, depth + 1, &left)) return false;
  if (!build_bvh_recursive(idx, items, mid, end, depth + 1, &right)) return false;
  idx.nodes.data[ni] = {box, left, right, 0, (uint8_t)axis, 0};
  return true;
}

bool build_bvh(vexo_spatial_index_t& idx, std::vector<bvh_item>& items) {
  const size_t n = idx.instances.count;
  if (n == 0) return true;  // no nodes: every traversal finds nothing
  items.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const vexo_bbox_t& b = idx.instances.data[i].global_bbox;
    // An empty box (a cell without a region) centres on the origin.
    items[i] = {(uint32_t)i, {0.5 * (b.min_x + b.max_x), 0.5 * (b.min_y + b.max_y), 0.5 * (b.min_z + b.max_z)}};
  }
  if (!vec_reserve(idx.nodes, count_bvh_nodes(n, 0))) return false;
  idx.indices = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
  if (!idx.indices) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to allocate %zu indices", n);
    return false;
  }
  uint32_t root = 0;
  if (!build_bvh_recursive(idx, items, 0, n, 0, &root)) return false;
  for (size_t i = 0; i < n; ++i) idx.indices[i] = items[i].index;
  return true;
}

// Builds the point grid over the index's bounds (clamped, so finite). An
// instance is listed in every grid cell its box touches once grown by a
// margin that holds the rounding of locating a point in the grid and the
// slack every point query adds to its point; the lists are filled in
// (depth, instance) order, the order the chain walk needs.
bool build_point_grid(vexo_spatial_index_t& idx) {
  const size_t n = idx.instances.count;
  if (n == 0 || !box_valid(idx.bounds)) return true;
  const vexo_cell_instance_t* inst = idx.instances.data;
  const double lo[3] = {idx.bounds.min_x, idx.bounds.min_y, idx.bounds.min_z};
  const double hi[3] = {idx.bounds.max_x, idx.bounds.max_y, idx.bounds.max_z};
  auto box_lo = [](const vexo_bbox_t& b, int a) { return a == 0 ? b.min_x : a == 1 ? b.min_y : b.min_z; };
  auto box_hi = [](const vexo_bbox_t& b, int a) { return a == 0 ? b.max_x : a == 1 ? b.max_y : b.max_z; };

  double res[3], margin[3];
  std::vector<double> extents(n);
  for (int a = 0; a < 3; ++a) {
    for (size_t i = 0; i < n; ++i) {
      const double e = box_hi(inst[i].global_bbox, a) - box_lo(inst[i].global_bbox, a);
      extents[i] = e > 0 ? e : 0;  // empty boxes count as points
    }
    std::nth_element(extents.begin(), extents.begin() + (ptrdiff_t)(n / 2), extents.end());
    const double median = extents[n / 2], span = hi[a] - lo[a];
    res[a] = (span > 0 && median > 0) ? std::ceil(k_grid_cells_per_median * span / median) : 1.0;
    res[a] = std::clamp(res[a], 1.0, (double)k_grid_max_per_axis);
    margin[a] = (std::max(std::fabs(lo[a]), std::fabs(hi[a])) + span) * 1e-9 + 1e-9;
  }
  const double max_cells = (double)std::min(k_grid_max_cells, std::max<size_t>(64, k_grid_cells_per_instance * n));
  const double cells = res[0] * res[1] * res[2];
  if (cells > max_cells) {
    const double shrink = std::cbrt(max_cells / cells);
    for (double& r : res) r = std::max(1.0, std::floor(r * shrink));
  }
  const double max_entries = (double)std::max(k_grid_min_entry_budget, k_grid_entries_per_instance * n);

  // Cell range of each instance along each axis, for the current grid.
  std::vector<uint32_t> range(6 * n);
  double scale[3];
  for (;;) {
    for (int a = 0; a < 3; ++a) {
      const double span = hi[a] - lo[a];
      scale[a] = span > 0 ? res[a] / span : 0.0;
    }
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      const vexo_bbox_t& b = inst[i].global_bbox;
      double count = box_valid(b) ? 1.0 : 0.0;
      for (int a = 0; a < 3 && count > 0; ++a) {
        const double top = res[a] - 1;
        const double c0 = std::clamp(std::floor((box_lo(b, a) - margin[a] - lo[a]) * scale[a]), 0.0, top);
        const double c1 = std::clamp(std::floor((box_hi(b, a) + margin[a] - lo[a]) * scale[a]), 0.0, top);
        range[6 * i + 2 * a] = (uint32_t)c0;
        range[6 * i + 2 * a + 1] = (uint32_t)c1;
        count *= c1 - c0 + 1;
      }
      if (count == 0) range[6 * i] = 1, range[6 * i + 1] = 0;  // listed nowhere
      total += count;
    }
    if (total <= max_entries) break;
    if (res[0] == 1 && res[1] == 1 && res[2] == 1) return true;  // boxes overlap too much: BVH only
    for (double& r : res) r = std::max(1.0, std::floor(r / 2));
  }

  uint32_t dims[3];
  for (int a = 0; a < 3; ++a) dims[a] = (uint32_t)res[a];
  const size_t n_cells = (size_t)dims[0] * dims[1] * dims[2];
  idx.grid_start = static_cast<uint32_t*>(std::calloc(n_cells + 1, sizeof(uint32_t)));
  if (!idx.grid_start) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to allocate %zu grid cells",
                          n_cells);
    return false;
  }
  auto for_each_cell = [&](size_t i, auto f) {
    const uint32_t* r = &range[6 * i];
    for (uint32_t k = r[4]; k <= r[5] && r[0] <= r[1]; ++k)
      for (uint32_t j = r[2]; j <= r[3]; ++j)
        for (uint32_t c = r[0]; c <= r[1]; ++c) f(((size_t)k * dims[1] + j) * dims[0] + c);
  };
  for (size_t i = 0; i < n; ++i) for_each_cell(i, [&](size_t c) { ++idx.grid_start[c + 1]; });
  for (size_t c = 0; c < n_cells; ++c) idx.grid_start[c + 1] += idx.grid_start[c];
  const size_t total = idx.grid_start[n_cells];
  idx.grid_items = static_cast<uint32_t*>(std::malloc(std::max<size_t>(total, 1) * sizeof(uint32_t)));
  if (!idx.grid_items) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to allocate %zu grid entries",
                          total);
    return false;
  }
  std::vector<uint32_t> order(n), next(idx.grid_start, idx.grid_start + n_cells);
  for (size_t i = 0; i < n; ++i) order[i] = (uint32_t)i;
  std::stable_sort(order.begin(), order.end(), [inst](uint32_t p, uint32_t q) { return inst[p].depth < inst[q].depth; });
  for (uint32_t i : order) for_each_cell(i, [&](size_t c) { idx.grid_items[next[c]++] = i; });
  for (int a = 0; a < 3; ++a) {
    idx.grid_dims[a] = dims[a];
    idx.grid_origin[a] = lo[a];
    idx.grid_scale[a] = scale[a];
  }
  return true;
}

void free_index(vexo_spatial_index_t* idx) {
  if (!idx) return;
  std::free(idx->grid_start);
  std::free(idx->grid_items);
  vec_free(idx->instances);
  vec_free(idx->transforms);
  vec_free(idx->nodes);
  vec_free(idx->fill_matrices);
  std::free(idx->indices);
  std::free(idx->fill_slots);
  std::free(idx);
}

constexpr double k_mib = 1048576.0;

// Everything after the build state moved to "building": the phases, then the
// installation. Returns the new index or null with the error recorded.
vexo_spatial_index_t* build_index(vexo_system_t* sys) {
  const double t_start = seconds_now();
  VEXO_LOG_INFO("Spatial index phase: start");
  VEXO_LOG_INFO("Spatial index phase: ensure universe index");
  if (!vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_UNIVERSES)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_universes_missing);
    return nullptr;
  }
  VEXO_LOG_INFO("Spatial index phase: ensure cell surface index");
  if (!vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_CELL_SURFACES)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "vexo_spatial_index_build: the cell-surface index is not prepared");
    return nullptr;
  }
  VEXO_LOG_INFO("Spatial index phase: reset existing index");
  free_index(sys->spatial_index);
  sys->spatial_index = nullptr;

  auto* idx = static_cast<vexo_spatial_index_t*>(std::calloc(1, sizeof(vexo_spatial_index_t)));
  if (!idx) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: failed to allocate the index");
    return nullptr;
  }
  idx->bounds = vexo_bbox_empty();
  try {
    VEXO_LOG_INFO("Spatial index phase: count instances");
    const double t_count = seconds_now();
    if (!compute_fill_slots(*sys, *idx)) {
      free_index(idx);
      return nullptr;
    }
    walk_ctx counting{sys, idx, false};
    walk_universe(counting, 0, nullptr, 0, nullptr, k_none, k_none);
    if (counting.error) {
      free_index(idx);
      return nullptr;
    }
    if (counting.depth_cuts > 0)
      VEXO_LOG_WARN("Spatial index: %zu fills nested deeper than %d levels were not descended", counting.depth_cuts,
                    k_max_instance_depth);

    VEXO_LOG_INFO("Spatial index phase: allocate index storage");
    const size_t n = counting.total;
    if (!vec_reserve(idx->instances, n) || !vec_reserve(idx->transforms, n)) {
      free_index(idx);
      return nullptr;
    }

    VEXO_LOG_INFO("Spatial index phase: collect instances");
    const double t_collect = seconds_now();
    walk_ctx collecting{sys, idx, true};
    walk_universe(collecting, 0, nullptr, 0, nullptr, k_none, k_none);
    if (collecting.error) {
      free_index(idx);
      return nullptr;
    }
    const double t_collected = seconds_now();

    const size_t nodes = n == 0 ? 0 : count_bvh_nodes(n, 0);
    const double hot = (double)(n * sizeof(vexo_cell_instance_t)) / k_mib;
    const double transforms = (double)(n * sizeof(vexo_matrix_t)) / k_mib;
    const double refs = (double)(n * sizeof(bvh_item)) / k_mib;
    const double node_mib = (double)(nodes * sizeof(vexo_spatial_node_t)) / k_mib;
    const double indices = (double)(n * sizeof(uint32_t)) / k_mib;
    VEXO_LOG_INFO("Spatial index build: %zu instances (%zu terminal, %zu container), max depth %d", n,
                  counting.terminal, counting.container, counting.max_depth);
    VEXO_LOG_INFO("Spatial index memory estimate: hot_instances=%.1f MiB, transforms=%.1f MiB, bvh_refs=%.1f MiB, "
                  "nodes=%.1f MiB, indices=%.1f MiB, peak~=%.1f MiB",
                  hot, transforms, refs, node_mib, indices, hot + transforms + refs + node_mib + indices);
    VEXO_LOG_DEBUG("Spatial index timing: count=%.3fs collect=%.3fs", t_collect - t_count, t_collected - t_collect);

    VEXO_LOG_INFO("Spatial index phase: build bvh");
    const double t_bvh = seconds_now();
    std::vector<bvh_item> items;
    if (!build_bvh(*idx, items)) {
      free_index(idx);
      return nullptr;
    }
    if (!build_point_grid(*idx)) {
      free_index(idx);
      return nullptr;
    }
    const double t_end = seconds_now();
    VEXO_LOG_INFO("Spatial index ready: %zu nodes, total build %.3fs (bvh %.3fs)", idx->nodes.count, t_end - t_start,
                  t_end - t_bvh);
  } catch (const std::bad_alloc&) {
    free_index(idx);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_spatial_index_build: out of memory");
    return nullptr;
  }
  idx->built = true;
  return idx;
}

int spatial_index_build(vexo_system_t* sys) {
  auto state = build_state(sys);
  if (built_index(sys)) return 0;
  // The universe and cell-surface indices are built here, before this
  // system's build state is taken: they need the system's cache lock, and a
  // thread holding that lock (preparing all caches) may itself be waiting
  // for this build state. Under the lock they are already ready, and this
  // is a lock-free test.
  const int needed = VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_CELL_SURFACES;
  if (!vexo_system_query_cache_ready(sys, needed) && vexo_system_prepare_query_caches(sys, needed) != 0) return -1;

  int32_t expected = k_state_empty;
  if (!state.compare_exchange_strong(expected, k_state_building, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    while (state.load(std::memory_order_acquire) == k_state_building) std::this_thread::yield();
    if (built_index(sys)) return 0;
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE,
                          "vexo_spatial_index_build: the build another thread ran at the same time failed");
    return -1;
  }
  vexo_spatial_index_t* idx = build_index(sys);
  if (!idx) {
    state.store(k_state_empty, std::memory_order_release);
    return -1;
  }
  sys->spatial_index = idx;
  state.store(k_state_built, std::memory_order_release);
  std::atomic_ref<uint32_t>(sys->query_cache_state).fetch_or(VEXO_QUERY_CACHE_SPATIAL, std::memory_order_acq_rel);
  return 0;
}

// --- traversal -------------------------------------------------------------

// Calls visit(instance index) for every instance whose box overlaps
// [lo, hi]. Iterative; a node's children are tested before either is
// entered, so that a point query, which mostly overlaps one child, walks
// straight down without touching the stack, and both children's boxes are
// loaded at once. At most one pending node per level is stacked.
template <class Visit>
void traverse(const vexo_spatial_index_t& idx, const double lo[3], const double hi[3], Visit visit) {
  if (idx.nodes.count == 0) return;
  const vexo_spatial_node_t* nodes = idx.nodes.data;
  const vexo_cell_instance_t* inst = idx.instances.data;
  if (!box_overlaps(nodes[0].bbox, lo, hi)) return;
  uint32_t stack[k_bvh_leaf_depth + 2];
  int sp = 0;
  uint32_t ni = 0;
  for (;;) {
    const vexo_spatial_node_t& n = nodes[ni];
    if (n.count > 0) {
      for (uint32_t k = n.left_or_first, e = n.left_or_first + n.count; k < e; ++k) {
        const uint32_t i = idx.indices[k];
        if (box_overlaps(inst[i].global_bbox, lo, hi)) visit(i);
      }
    } else {
      const uint32_t l = n.left_or_first, r = n.right_child;
      const bool in_l = box_overlaps(nodes[l].bbox, lo, hi), in_r = box_overlaps(nodes[r].bbox, lo, hi);
      if (in_l) {
        if (in_r && sp < (int)(sizeof stack / sizeof stack[0])) stack[sp++] = r;
        ni = l;
        continue;
      }
      if (in_r) {
        ni = r;
        continue;
      }
    }
    if (sp == 0) return;
    ni = stack[--sp];
  }
}

void fill_spatial_hit(const vexo_system_t& sys, const vexo_spatial_index_t& idx, uint32_t i, vexo_spatial_hit_t* h) {
  const vexo_cell_instance_t& inst = idx.instances.data[i];
  const vexo_cell_entry_t& cell = sys.cells.data[inst.cell_index];
  h->instance_index = i;
  h->cell_index = inst.cell_index;
  h->cell_id = cell.mc_cell_id;
  h->material_id = cell.material_id;
  h->universe_id = inst.universe_id;
  h->depth = inst.depth;
  h->is_terminal = inst.is_terminal;
  h->transform = idx.transforms.data[inst.transform_index];
}

// Terminal instances overlapping the box, up to max_hits, in traversal order.
int query_box(const vexo_system_t& sys, const vexo_spatial_index_t& idx, const double lo[3], const double hi[3],
              vexo_spatial_hit_t* out, size_t max_hits) {
  size_t n = 0;
  traverse(idx, lo, hi, [&](uint32_t i) {
    if (n < max_hits && idx.instances.data[i].is_terminal) fill_spatial_hit(sys, idx, i, &out[n++]);
  });
  return (int)std::min(n, (size_t)INT32_MAX);
}

// --- point location ----------------------------------------------------------

// What a lattice cell does with a point of its frame: the universe to
// descend into and the point of that universe's frame is the lattice frame's
// point minus `centre`.
struct lattice_step {
  int32_t universe;
  double centre[3];
  size_t position;  // the element's position in lat_fill; k_outer for the outer universe
};

constexpr size_t k_outer = SIZE_MAX;

// The record of the universe a lattice step leads into, when the index's
// tables know its position; else null (look it up).
const vexo_universe_t* step_universe(const vexo_system_t& sys, size_t lattice_cell, const lattice_step& s) {
  return s.position == k_outer ? nullptr : element_universe_of(sys, lattice_cell, s.position, s.universe);
}

// The element of a lattice that holds the point and is filled; for a point
// in no element, or in an empty one, the lattice's outer universe when it
// has one (placed in the lattice's own frame). False when neither applies.
bool lattice_step_at(const vexo_cell_entry_t& cell, const double p[3], lattice_step* out) {
  lattice_element e;
  if (lattice_locate(cell, p[0], p[1], p[2], &e) && e.universe > 0) {
    *out = {e.universe, {e.ox, e.oy, e.oz}, e.position};
    return true;
  }
  if (cell.lat_has_outer && cell.lat_outer_universe > 0) {
    *out = {cell.lat_outer_universe, {0.0, 0.0, 0.0}, k_outer};
    return true;
  }
  return false;
}

// One cell of the cached chain. Its local point is reached from the
// reference point of its frame (the query point, or the point in the
// element a lattice above it selected) by `inv` when has_transform. A
// lattice entry's fill_universe is the universe of the element it
// selected.
struct cached_cell {
  uint32_t cell_index;
  vexo_node_id_t root_node_id;
  int32_t cell_id, material_id, universe_id, fill_universe, depth;
  bool valid;
  bool has_transform;
  bool lattice;
  bool from_index;  // an instance of the index, not found by the descent below a lattice
  // The local point is the previous entry's: the same inverse applies to
  // the same reference point (no lattice in between). A fill without a
  // transformation keeps its container's matrix, so chains repeat it.
  bool same_frame;
  double inv[12];
};

struct point_state {
  const vexo_system_t* sys = nullptr;
  uint64_t system_id = 0;
  uint64_t generation = 0;
  uint32_t count = 0;
  // The cached chain may answer a query: it is a single chain (one cell per
  // level, depth k at position k) that ends at a terminal cell, all of it
  // held here. A chain that stops at a filled cell whose contents were not
  // found, is cut by max_hits or by the depth limit, or reports several
  // overlapping cells of one level is not reusable: a full query at another
  // point of it could find more.
  bool complete = false;
  cached_cell entries[k_cache_entries];
  uint64_t* candidates = nullptr;  // (depth << 32 | instance) keys
  size_t capacity = 0;

  point_state() = default;
  point_state(const point_state&) = delete;
  point_state& operator=(const point_state&) = delete;
  // Leaves the record empty: a system destroyed after this thread's
  // storage (a static one, at exit) still resets the cache through it.
  ~point_state() {
    std::free(candidates);
    candidates = nullptr;
    capacity = 0;
  }
};

thread_local point_state t_point;

// Points the thread's cache at this system and generation, emptying it when
// it belonged to another system or to an earlier geometry.
void sync_cache(point_state& ps, const vexo_system_t* sys) {
  const uint64_t generation = vexo_system_geometry_generation(sys);
  if (ps.sys == sys && ps.system_id == sys->system_id && ps.generation == generation) return;
  ps.sys = sys;
  ps.system_id = sys->system_id;
  ps.generation = generation;
  ps.count = 0;
  ps.complete = false;
}

bool ensure_candidates(point_state& ps, size_t instances, const char* fn) {
  const size_t need = std::max(instances, k_min_candidates);
  if (ps.capacity >= need) return true;
  void* p = std::realloc(ps.candidates, need * sizeof(uint64_t));
  if (!p) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate %zu candidates", fn, need);
    return false;
  }
  ps.candidates = static_cast<uint64_t*>(p);
  ps.capacity = need;
  return true;
}

// Instances whose boxes hold the widened point, as sort keys ordering them
// by depth and then instance index. `out` holds one slot per instance.
size_t point_candidates(const vexo_spatial_index_t& idx, const double p[3], uint64_t* out) {
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const double e = point_slack(p[a]);
    lo[a] = p[a] - e;
    hi[a] = p[a] + e;
  }
  size_t n = 0;
  const vexo_cell_instance_t* inst = idx.instances.data;
  // Inside the grid the candidates come from the point's grid cell, in
  // order already; beyond it (or for NaN) from the BVH.
  if (idx.grid_start) {
    size_t cell = 0;
    bool inside = true;
    for (int a = 2; a >= 0; --a) {
      const double t = (p[a] - idx.grid_origin[a]) * idx.grid_scale[a];
      inside = inside && t >= 0.0 && t < (double)idx.grid_dims[a];
      cell = inside ? cell * idx.grid_dims[a] + (size_t)t : 0;
    }
    if (inside) {
      for (uint32_t k = idx.grid_start[cell], e = idx.grid_start[cell + 1]; k < e; ++k) {
        const uint32_t i = idx.grid_items[k];
        if (box_overlaps(inst[i].global_bbox, lo, hi)) out[n++] = ((uint64_t)(uint32_t)inst[i].depth << 32) | i;
      }
      return n;
    }
  }
  traverse(idx, lo, hi, [&](uint32_t i) { out[n++] = ((uint64_t)(uint32_t)inst[i].depth << 32) | i; });
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      const uint64_t key = out[i];
      size_t j = i;
      for (; j > 0 && out[j - 1] > key; --j) out[j] = out[j - 1];
      out[j] = key;
    }
  } else {
    std::sort(out, out + n);
  }
  return n;
}

inline bool cell_holds(const vexo_system_t& sys, size_t cell_index, const double p[3], perf_tally& tally) {
  return cell_contains(sys, cell_index, p[0], p[1], p[2], tally);
}

// Writes hits and cache entries as a chain is found.
struct chain_writer {
  const vexo_system_t& sys;
  point_state& ps;
  vexo_cell_hit_t* out;
  size_t max_hits;
  perf_tally& tally;
  size_t n = 0;
  size_t accepted = 0;
  bool single = true;      // one cell per level so far
  bool overflow = false;   // more cells than the cache holds
  bool last_terminal = false;

  // Records an accepted cell; false once max_hits hits are written.
  bool accept(size_t ci, int32_t fill_universe, int depth, const double local[3], const double* inv, bool lattice,
              bool from_index) {
    const vexo_cell_entry_t& cell = sys.cells.data[ci];
    out[n++] = {cell.mc_cell_id, (int32_t)ci, cell.material_id, cell.universe_id, fill_universe, depth,
                local[0],        local[1],    local[2]};
    if (depth != (int)accepted) single = false;
    ++accepted;
    last_terminal = !lattice && fill_universe <= 0;
    if (ps.count < k_cache_entries) {
      cached_cell& e = ps.entries[ps.count++];
      e.cell_index = (uint32_t)ci;
      e.root_node_id = cell.root_node_id;
      e.cell_id = cell.mc_cell_id;
      e.material_id = cell.material_id;
      e.universe_id = cell.universe_id;
      e.fill_universe = fill_universe;
      e.depth = depth;
      e.valid = true;
      e.has_transform = inv != nullptr;
      if (inv) std::memcpy(e.inv, inv, sizeof e.inv);
      e.lattice = lattice;
      e.from_index = from_index;
      const cached_cell* prev = ps.count > 1 ? &ps.entries[ps.count - 2] : nullptr;
      e.same_frame = inv && prev && prev->has_transform && !prev->lattice &&
                     std::memcmp(prev->inv, e.inv, sizeof e.inv) == 0;
    } else {
      overflow = true;
    }
    return n < max_hits;
  }
};

enum descent_end { k_end_open = 0, k_end_terminal = 1, k_end_error = -1 };

// Below a lattice element the chain is found as the recursive walk finds
// it: per level the first cell of the universe's list that holds the point
// (a lattice: has a filled element there), descending through fills with
// the placement accumulated since the element, and through further
// lattices. `g` is the point in the frame of `universe`, at `depth`.
descent_end descend(const vexo_system_t& sys, const vexo_spatial_index_t& idx, chain_writer& w, int32_t universe,
                    const vexo_universe_t* known, const double g_in[3], int depth, const char* fn) {
  double g[3] = {g_in[0], g_in[1], g_in[2]};
  vexo_matrix_t a;
  bool has_a = false;
  for (;;) {
    // `known`: the universe's record when the level above had it.
    const vexo_universe_t* u = known ? known : find_universe(sys, universe);
    if (!u) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: universe %d is not defined", fn, (int)universe);
      return k_end_error;
    }
    double l[3];
    if (has_a)
      apply_inverse(a.inv, g, l);
    else
      std::memcpy(l, g, sizeof l);
    bool found = false;
    for (size_t k = 0; k < u->cell_indices.count && !found; ++k) {
      const size_t ci = u->cell_indices.data[k];
      if (ci >= sys.cells.count) continue;
      const vexo_cell_entry_t& cell = sys.cells.data[ci];
      const double* inv = has_a ? a.inv : nullptr;
      if (is_lattice(cell)) {
        lattice_step s;
        if (!lattice_step_at(cell, l, &s)) continue;
        if (!w.accept(ci, s.universe, depth, l, inv, true, false) || depth >= k_max_descent_depth)
          return k_end_open;
        for (int c = 0; c < 3; ++c) g[c] = l[c] - s.centre[c];
        has_a = false;
        universe = s.universe;
        known = step_universe(sys, ci, s);
        ++depth;
        found = true;
        continue;
      }
      if (!cell_holds(sys, ci, l, w.tally)) continue;
      const bool more = w.accept(ci, cell.fill_universe, depth, l, inv, false, false);
      if (cell.fill_universe <= 0) return k_end_terminal;
      // Without a fill transformation the universe shares this frame, and
      // the matrix (if any) carries over unchanged.
      const int32_t slot = ci < idx.fill_slot_count ? idx.fill_slots[ci] : k_slot_none;
      if (slot < k_slot_none) {
        report_bad_fill(fn, cell, slot);
        return k_end_error;
      }
      if (slot >= 0) {
        const vexo_matrix_t& f = idx.fill_matrices.data[slot];
        if (has_a) {
          vexo_matrix_t next;
          vexo_matrix_multiply(&next, &a, &f);
          if (!vexo_matrix_invert(&next)) {
            vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: the placement of universe %d in cell %d is singular", fn,
                                  (int)cell.fill_universe, (int)cell.mc_cell_id);
            return k_end_error;
          }
          a = next;
        } else {
          a = f;
        }
        has_a = true;
      }
      if (!more || depth >= k_max_descent_depth) return k_end_open;
      universe = cell.fill_universe;
      known = fill_universe_of(sys, ci);
      ++depth;
      found = true;
    }
    if (!found) return k_end_open;
  }
}

// Outcomes of replaying the cache besides a number of hits.
constexpr int k_replay_miss = -1;   // a full query must answer
constexpr int k_replay_error = -2;  // failed, error recorded

// Entry k of the cached chain failed at a new point whose chain holds
// entries 0 .. k-1 (g is the reference point of entry k's frame, l the
// point in it). Where the rest of the chain is found the same way whatever
// came before, it is found again from there instead of by a full query:
// below a lattice element at a level without a placement matrix (the first
// match in that universe), and at a lattice instance of the index that is
// the only cell of its universe (the element at the point). Else a miss.
int resume_chain(const vexo_system_t& sys, const vexo_spatial_index_t& idx, point_state& ps, perf_tally& tally,
                 uint32_t k,
                 const double g[3], const double l[3], vexo_cell_hit_t* out, size_t max_hits, const char* fn) {
  if (k == 0 || k >= max_hits) return k_replay_miss;
  const cached_cell e = ps.entries[k];
  const bool descent = !e.from_index && !e.has_transform;
  bool sole_lattice = false;
  if (e.from_index && e.lattice) {
    const vexo_universe_t* u = find_universe(sys, e.universe_id);
    sole_lattice = u && u->cell_indices.count == 1;
  }
  if (!descent && !sole_lattice) return k_replay_miss;
  ps.count = k;
  ps.complete = false;
  chain_writer w{sys, ps, out, max_hits, tally};
  w.n = w.accepted = k;
  descent_end end = k_end_open;
  if (descent) {
    end = descend(sys, idx, w, e.universe_id, nullptr, g, e.depth, fn);
  } else {
    lattice_step s;
    if (lattice_step_at(sys.cells.data[e.cell_index], l, &s) &&
        w.accept(e.cell_index, s.universe, e.depth, l, e.has_transform ? e.inv : nullptr, true, true) &&
        e.depth < k_max_descent_depth) {
      const double next[3] = {l[0] - s.centre[0], l[1] - s.centre[1], l[2] - s.centre[2]};
      end = descend(sys, idx, w, s.universe, step_universe(sys, e.cell_index, s), next, e.depth + 1, fn);
    }
  }
  if (end == k_end_error) {
    ps.count = 0;
    return k_replay_error;
  }
  ps.complete = end == k_end_terminal && w.single && !w.overflow && w.last_terminal;
  return (int)w.n;
}

// Replays the cached chain at a new point: every entry must still hold it.
// A lattice entry holds it when the element there has the cached universe,
// whichever element that is: the entries below are tested again in that
// element's frame, as a full query would test them. Returns the number of
// hits written; where an entry fails, what resume_chain makes of it.
int replay_cache(const vexo_system_t& sys, const vexo_spatial_index_t& idx, point_state& ps, perf_tally& tally,
                 const double p[3], vexo_cell_hit_t* out, size_t max_hits, const char* fn) {
  double g[3] = {p[0], p[1], p[2]};
  double l[3];
  size_t n = 0;
  for (uint32_t k = 0; k < ps.count; ++k) {
    const cached_cell& e = ps.entries[k];
    if (!e.valid || e.cell_index >= sys.cells.count) return k_replay_miss;
    if (e.same_frame) {
      // l is the previous entry's
    } else if (e.has_transform) {
      apply_inverse(e.inv, g, l);
    } else {
      std::memcpy(l, g, sizeof l);
    }
    bool holds;
    lattice_step s{};
    if (e.lattice)
      holds = lattice_step_at(sys.cells.data[e.cell_index], l, &s) && s.universe == e.fill_universe;
    else
      holds = cell_holds(sys, e.cell_index, l, tally);
    if (!holds) return resume_chain(sys, idx, ps, tally, k, g, l, out, max_hits, fn);
    if (n < max_hits)
      out[n++] = {e.cell_id, (int32_t)e.cell_index, e.material_id, e.universe_id, e.fill_universe, e.depth,
                  l[0],      l[1],                  l[2]};
    if (e.lattice)
      for (int a = 0; a < 3; ++a) g[a] = l[a] - s.centre[a];
  }
  return (int)n;
}

// The full query: candidates from the BVH, the chain walk over them, and
// the descent below a lattice the chain ends at.
int full_query(const vexo_system_t& sys, const vexo_spatial_index_t& idx, point_state& ps, perf_tally& tally,
               const double p[3],
               vexo_cell_hit_t* out, size_t max_hits, const char* fn) {
  ps.count = 0;
  ps.complete = false;
  const size_t nc = point_candidates(idx, p, ps.candidates);
  if (nc == 0) return 0;

  chain_writer w{sys, ps, out, max_hits, tally};
  int32_t expected = 0;
  int last_depth = -1;
  uint32_t last_instance = k_none;
  // The chain may go on beyond what was found: it was cut by max_hits or
  // by the depth limit, or a lattice's contents were not found.
  bool open = false;
  bool stopped = false;
  // The last accepted cell, when it is a lattice: where the descent starts.
  bool last_lattice = false;
  lattice_step last_step{};
  uint32_t last_lattice_cell = 0;
  double last_local[3] = {0, 0, 0};

  for (size_t c = 0; c < nc; ++c) {
    const auto i = (uint32_t)ps.candidates[c];
    const vexo_cell_instance_t& inst = idx.instances.data[i];
    const int d = inst.depth;
    if (d != 0 && (d <= last_depth || (w.accepted > 0 && d > last_depth + 1))) continue;
    if (inst.universe_id != expected) continue;
    if (!(d == 0 || w.accepted == 0 || inst.parent_instance_index == last_instance)) continue;
    const double* inv = d == 0 ? nullptr : idx.transforms.data[inst.transform_index].inv;
    double l[3];
    if (inv)
      apply_inverse(inv, p, l);
    else
      std::memcpy(l, p, sizeof l);
    const bool lattice = inst.is_lattice;
    lattice_step s{};
    if (lattice ? !lattice_step_at(sys.cells.data[inst.cell_index], l, &s)
                : !cell_holds(sys, inst.cell_index, l, tally))
      continue;
    const vexo_cell_entry_t& cell = sys.cells.data[inst.cell_index];
    const int32_t fill = lattice ? s.universe : cell.fill_universe;
    const bool more = w.accept(inst.cell_index, fill, d, l, inv, lattice, true);
    last_depth = d;
    last_instance = i;
    if (!lattice && cell.fill_universe > 0) expected = cell.fill_universe;
    last_lattice = lattice;
    if (lattice) {
      last_step = s;
      last_lattice_cell = inst.cell_index;
      std::memcpy(last_local, l, sizeof l);
    }
    if (!more) {
      // Only another cell of universe 0 could still follow a terminal cell
      // (candidates are sorted by depth).
      open = !(w.last_terminal && (c + 1 == nc || (ps.candidates[c + 1] >> 32) != 0));
      stopped = true;
      break;
    }
  }

  if (!stopped && last_lattice) {
    if (last_depth >= k_max_descent_depth) {
      open = true;
    } else {
      if (!vexo_system_query_cache_ready(&sys, VEXO_QUERY_CACHE_UNIVERSES)) {
        vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_universes_missing);
        ps.count = 0;
        return -1;
      }
      double g[3];
      for (int a = 0; a < 3; ++a) g[a] = last_local[a] - last_step.centre[a];
      const descent_end end = descend(sys, idx, w, last_step.universe, step_universe(sys, last_lattice_cell, last_step),
                                      g, last_depth + 1, fn);
      if (end == k_end_error) {
        ps.count = 0;
        return -1;
      }
      open = end != k_end_terminal;
    }
  }
  ps.complete = !open && w.single && !w.overflow && w.last_terminal;
  return (int)w.n;
}

// One point: the cache when it still holds the point, else a full query.
// The caller has synchronised the cache and sized the candidate buffer.
inline int locate(const vexo_system_t& sys, const vexo_spatial_index_t& idx, point_state& ps, perf_tally& tally,
                  const double p[3],
                  vexo_cell_hit_t* out, size_t max_hits, const char* fn) {
  if (ps.complete) {
    const int n = replay_cache(sys, idx, ps, tally, p, out, max_hits, fn);
    if (n != k_replay_miss) return n < 0 ? -1 : n;
  }
  return full_query(sys, idx, ps, tally, p, out, max_hits, fn);
}

const vexo_spatial_index_t* require_index(const vexo_system_t* sys) {
  const vexo_spatial_index_t* idx = built_index(sys);
  if (!idx) vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_not_prepared);
  return idx;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_spatial_index_build(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_spatial_index_build: system is NULL");
    return -1;
  }
  return spatial_index_build(sys);
}

void vexo_spatial_index_free(vexo_spatial_index_t* idx) { free_index(idx); }

size_t vexo_spatial_get_instance_count(const vexo_system_t* sys) {
  if (!sys) return 0;
  const vexo_spatial_index_t* idx = built_index(sys);
  return idx ? idx->instances.count : 0;
}

bool vexo_spatial_index_needs_rebuild(const vexo_system_t* sys) { return !sys || !built_index(sys); }

int vexo_spatial_traverse(const vexo_spatial_index_t* idx, const vexo_bbox_t* query_bbox,
                          vexo_spatial_callback callback, void* userdata) {
  if (!idx || !query_bbox || !callback) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_spatial_traverse: NULL argument");
    return -1;
  }
  if (!idx->built) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_not_prepared);
    return -1;
  }
  const double lo[3] = {query_bbox->min_x, query_bbox->min_y, query_bbox->min_z};
  const double hi[3] = {query_bbox->max_x, query_bbox->max_y, query_bbox->max_z};
  size_t n = 0;
  traverse(*idx, lo, hi, [&](uint32_t i) {
    callback(&idx->instances.data[i], i, userdata);
    ++n;
  });
  return (int)std::min(n, (size_t)INT32_MAX);
}

int vexo_spatial_query_region(const vexo_system_t* sys, const vexo_bbox_t* query_bbox, vexo_spatial_hit_t* out_hits,
                              size_t max_hits) {
  if (!sys || !query_bbox || !out_hits) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_spatial_query_region: NULL argument");
    return -1;
  }
  const vexo_spatial_index_t* idx = require_index(sys);
  if (!idx) return -1;
  const double lo[3] = {query_bbox->min_x, query_bbox->min_y, query_bbox->min_z};
  const double hi[3] = {query_bbox->max_x, query_bbox->max_y, query_bbox->max_z};
  return query_box(*sys, *idx, lo, hi, out_hits, max_hits);
}

int vexo_spatial_query_slice_z(const vexo_system_t* sys, double z, double x_min, double x_max, double y_min,
                               double y_max, vexo_spatial_hit_t* out_hits, size_t max_hits) {
  if (!sys || !out_hits) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_spatial_query_slice_z: NULL argument");
    return -1;
  }
  const vexo_spatial_index_t* idx = require_index(sys);
  if (!idx) return -1;
  const double e = point_slack(z);
  const double lo[3] = {x_min, y_min, z - e};
  const double hi[3] = {x_max, y_max, z + e};
  return query_box(*sys, *idx, lo, hi, out_hits, max_hits);
}

int vexo_spatial_query_point(const vexo_system_t* sys, double x, double y, double z, vexo_spatial_hit_t* out_hits,
                             size_t max_hits) {
  const char* fn = "vexo_spatial_query_point";
  if (!sys || !out_hits) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return -1;
  }
  const vexo_spatial_index_t* idx = require_index(sys);
  if (!idx) return -1;
  point_state& ps = t_point;
  if (!ensure_candidates(ps, idx->instances.count, fn)) return -1;
  const double p[3] = {x, y, z};
  const size_t nc = point_candidates(*idx, p, ps.candidates);
  const size_t n = std::min({nc, max_hits, (size_t)INT32_MAX});
  for (size_t k = 0; k < n; ++k) fill_spatial_hit(*sys, *idx, (uint32_t)ps.candidates[k], &out_hits[k]);
  return (int)n;
}

int vexo_spatial_find_cells_at_point(const vexo_system_t* sys, double x, double y, double z,
                                     vexo_cell_hit_t* out_hits, size_t max_hits) {
  const char* fn = "vexo_spatial_find_cells_at_point";
  if (!hit_arguments_valid(sys, out_hits, max_hits, fn)) return -1;
  max_hits = std::min(max_hits, (size_t)INT32_MAX);
  point_state& ps = t_point;
  sync_cache(ps, sys);
  // A complete cached chain implies an index built for this generation.
  const vexo_spatial_index_t* idx = require_index(sys);
  if (!idx || !ensure_candidates(ps, idx->instances.count, fn)) return -1;
  const double p[3] = {x, y, z};
  perf_tally tally;
  return locate(*sys, *idx, ps, tally, p, out_hits, max_hits, fn);
}

int vexo_spatial_find_cells_batch(const vexo_system_t* sys, const double* points, size_t n_points,
                                  vexo_cell_hit_t* out_hits, size_t max_hits_per_point, int32_t* out_counts) {
  const char* fn = "vexo_spatial_find_cells_batch";
  if (!sys || (n_points > 0 && (!points || !out_hits || !out_counts))) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return -1;
  }
  if (max_hits_per_point == 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: max_hits_per_point is 0", fn);
    return -1;
  }
  if (n_points > SIZE_MAX / 3 || n_points > SIZE_MAX / max_hits_per_point / sizeof(vexo_cell_hit_t)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: %zu points of %zu hits each cannot be addressed", fn, n_points,
                          max_hits_per_point);
    return -1;
  }
  const vexo_spatial_index_t* idx = require_index(sys);
  if (!idx) return -1;
  if (n_points == 0) return 0;
  point_state& ps = t_point;
  if (!ensure_candidates(ps, idx->instances.count, fn)) return -1;
  sync_cache(ps, sys);
  const size_t max_hits = std::min(max_hits_per_point, (size_t)INT32_MAX);
  perf_tally tally;
  // Interruption is polled every this many points (about a millisecond).
  constexpr size_t k_poll_every = 4096;
  for (size_t i = 0; i < n_points; ++i) {
    if (i % k_poll_every == 0 && interrupted_now()) {
      std::fill(out_counts + i, out_counts + n_points, 0);
      return -1;
    }
    const int r = locate(*sys, *idx, ps, tally, points + 3 * i, out_hits + i * max_hits_per_point, max_hits, fn);
    out_counts[i] = r < 0 ? 0 : r;
  }
  return 0;
}

void vexo_spatial_reset_cache(void) {
  point_state& ps = t_point;
  ps.sys = nullptr;
  ps.system_id = 0;
  ps.generation = 0;
  ps.count = 0;
  ps.complete = false;
  std::free(ps.candidates);
  ps.candidates = nullptr;
  ps.capacity = 0;
}

}  // extern "C"
