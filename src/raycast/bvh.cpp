/*
 * Builds a bounding-volume hierarchy over a system's surfaces. vexo_bvh_build gives each surface a
 * box and a centroid, then builder recursively partitions ranges of that item array in place and
 * writes nodes into bvh->nodes. At each node it picks the axis and position with the lowest binned
 * surface-area cost from evaluate_axis. Once the build is done, the reordered items become
 * surface_indices, so a leaf's left_or_first and surface_count name a slice of that array. The
 * root, node 0, must exist before build(0, ...) runs, because build fills in existing nodes and
 * only appends their children.
 */
#include "bvh.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <new>
#include <vector>

#include "bbox.h"
#include "vexo_error.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

constexpr int k_bins = 16;
constexpr size_t k_max_leaf_items = 4;   // above this a node is a split candidate
constexpr size_t k_sah_leaf_items = 8;   // at most this many may stay a leaf when splitting costs more
constexpr int k_max_depth = 31;

struct surface_info {
  uint32_t index;
  vexo_bbox_t bbox;
  double centroid[3];
};

double lo(const vexo_bbox_t& b, int axis) { return (&b.min_x)[2 * axis]; }
double hi(const vexo_bbox_t& b, int axis) { return (&b.min_x)[2 * axis + 1]; }

struct split {
  int axis = 0;
  double position = 0.0;
  double cost = DBL_MAX;
};

// Binned surface-area heuristic over one axis: cost of the best of the 15
// bin boundaries, 1 + (N_l A_l + N_r A_r) / A_node.
split evaluate_axis(const surface_info* items, size_t n, const vexo_bbox_t& centroids, double node_area, int axis) {
  split best;
  best.axis = axis;
  double min = lo(centroids, axis), extent = hi(centroids, axis) - min;
  // Returns cost DBL_MAX, meaning no split on this axis, when there are too few items, the centres
  // do not spread along the axis, or the node box has no area.
  if (n < 5 || extent < 1e-10 || node_area < 1e-10) return best;
  struct bin {
    size_t count = 0;
    vexo_bbox_t box = vexo_bbox_empty();
  } bins[k_bins];
  for (size_t i = 0; i < n; ++i) {
    // Bin by centroid position: with min 0 and extent 8, a centroid at 3 gives (int)(16 * 3 / 8) =
    // 6; the centroid at the maximum gives 16, which the clamp moves to bin 15.
    int b = (int)(k_bins * (items[i].centroid[axis] - min) / extent);
    b = std::clamp(b, 0, k_bins - 1);
    bins[b].count++;
    bins[b].box = vexo_bbox_union(&bins[b].box, &items[i].bbox);
  }
  // Right-to-left sweep of accumulated areas and counts.
  double right_area[k_bins];
  size_t right_count[k_bins];
  vexo_bbox_t acc = vexo_bbox_empty();
  size_t count = 0;
  // Only indices 1..15 are filled, because the left sweep reads right_area[b + 1] for b in 0..14.
  for (int b = k_bins - 1; b > 0; --b) {
    acc = vexo_bbox_union(&acc, &bins[b].box);
    count += bins[b].count;
    // An empty side contributes area 0, so its term in the cost vanishes.
    right_area[b] = count ? vexo_bbox_surface_area(&acc) : 0.0;
    right_count[b] = count;
  }
  acc = vexo_bbox_empty();
  count = 0;
  for (int b = 0; b < k_bins - 1; ++b) {
    acc = vexo_bbox_union(&acc, &bins[b].box);
    count += bins[b].count;
    double left_area = count ? vexo_bbox_surface_area(&acc) : 0.0;
    // Example: node area 10, left 2 items with area 4, right 3 items with area 6, gives 1 + (2*4 +
    // 3*6) / 10 = 3.6.
    double cost = 1.0 + ((double)count * left_area + (double)right_count[b + 1] * right_area[b + 1]) / node_area;
    if (cost < best.cost) {
      best.cost = cost;
      // Boundary after bin b, e.g. b = 5 with min 0 and extent 8 gives 0 + 8 * 6 / 16 = 3.
      best.position = min + extent * (b + 1) / k_bins;
    }
  }
  return best;
}

class builder {
 public:
  builder(vexo_bvh_t* bvh, std::vector<surface_info>& items) : bvh_(bvh), items_(items) {}

  // Builds the subtree over items [first, first + n) into node `node`.
  bool build(uint32_t node, size_t first, size_t n, int depth) {
    // Centroids are merged as point boxes, which gives the centre spread that evaluate_axis bins
    // over.
    vexo_bbox_t box = vexo_bbox_empty(), centroids = vexo_bbox_empty();
    for (size_t i = first; i < first + n; ++i) {
      box = vexo_bbox_union(&box, &items_[i].bbox);
      const double* c = items_[i].centroid;
      vexo_bbox_t point = {c[0], c[0], c[1], c[1], c[2], c[2]};
      centroids = vexo_bbox_union(&centroids, &point);
    }
    bvh_->nodes.data[node].bbox = box;
    // Past the depth limit a node stays a leaf unless its count would not fit
    // the leaf's 16-bit field (thousands of surfaces sharing a centre).
    if (n <= k_max_leaf_items || (depth >= k_max_depth && n <= UINT16_MAX)) return make_leaf(node, first, n);

    double area = vexo_bbox_surface_area(&box);
    split best;
    for (int axis = 0; axis < 3; ++axis) {
      split s = evaluate_axis(items_.data() + first, n, centroids, area, axis);
      if (s.cost < best.cost) best = s;
    }
    // A small node stays a leaf when the best split costs at least as much as testing its n items
    // directly, e.g. 6 items against a best cost of 6.5; this includes the case where no axis
    // could split.
    if (n <= k_sah_leaf_items && best.cost >= (double)n) return make_leaf(node, first, n);

    auto begin = items_.begin() + (ptrdiff_t)first, end = begin + (ptrdiff_t)n;
    auto mid = begin + (ptrdiff_t)(n / 2);
    if (best.cost < DBL_MAX) {
      // Items with centroid below the split position move to the front; their count becomes the
      // left child's size.
      mid = std::partition(begin, end, [&](const surface_info& s) { return s.centroid[best.axis] < best.position; });
      // A split that puts everything on one side still has to make progress.
      if (mid == begin) ++mid;
      if (mid == end) --mid;
    }
    // With no usable split (all centres equal) halve by count, which keeps
    // the tree logarithmic where peeling one item per level would not.
    size_t left_n = (size_t)(mid - begin);

    // self is looked up only after both add_node calls, so it refers to the node array after any
    // growth.
    uint32_t left = add_node(), right = add_node();
    if (left == UINT32_MAX || right == UINT32_MAX) return false;
    vexo_bvh_node_t& self = bvh_->nodes.data[node];
    self.left_or_first = left;
    self.right_child = right;
    self.surface_count = 0;
    self.axis = (uint8_t)best.axis;
    return build(left, first, left_n, depth + 1) && build(right, first + left_n, n - left_n, depth + 1);
  }

  // Returns the index of a new zeroed node, or UINT32_MAX when the count cap is hit or the push
  // fails.
  uint32_t add_node() {
    if (bvh_->nodes.count >= UINT32_MAX || !vec_push(bvh_->nodes, vexo_bvh_node_t{})) return UINT32_MAX;
    return (uint32_t)(bvh_->nodes.count - 1);
  }

 private:
  bool make_leaf(uint32_t node, size_t first, size_t n) {
    vexo_bvh_node_t& leaf = bvh_->nodes.data[node];
    // first is a position in the item array, which after the build matches the same position in
    // surface_indices.
    leaf.left_or_first = (uint32_t)first;
    leaf.surface_count = (uint16_t)n;
    leaf.axis = 0;
    return true;
  }

  vexo_bvh_t* bvh_;
  std::vector<surface_info>& items_;
};

void stats_walk(const vexo_bvh_t* bvh, uint32_t node, int depth, size_t* leaves, int* max_depth) {
  // Depth is bounded by the build (31 levels), so recursion is safe.
  const vexo_bvh_node_t& n = bvh->nodes.data[node];
  *max_depth = std::max(*max_depth, depth);
  // A nonzero surface_count marks a leaf; interior nodes are built with 0.
  if (n.surface_count > 0) {
    ++*leaves;
    return;
  }
  stats_walk(bvh, n.left_or_first, depth + 1, leaves, max_depth);
  stats_walk(bvh, n.right_child, depth + 1, leaves, max_depth);
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

vexo_bvh_t* vexo_bvh_build(vexo_system_t* sys) {
  // An empty system returns NULL without recording an error.
  if (!sys || sys->surfaces.count == 0) return nullptr;
  if (sys->surfaces.count > UINT32_MAX) {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_bvh_build: too many surfaces (%zu)", sys->surfaces.count);
    return nullptr;
  }
  // calloc zeroes nodes and surface_indices, so vexo_bvh_free can release a partly built tree.
  auto* bvh = static_cast<vexo_bvh_t*>(std::calloc(1, sizeof(vexo_bvh_t)));
  if (!bvh) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_bvh_build: out of memory");
    return nullptr;
  }
  try {
    std::vector<surface_info> items(sys->surfaces.count);
    for (size_t s = 0; s < items.size(); ++s) {
      surface_info& it = items[s];
      it.index = (uint32_t)s;
      vexo_primitive_id_t p = sys->surfaces.data[s].primitive_id;
      // A surface whose primitive id is out of range gets an infinite box.
      it.bbox = p < sys->primitives.count
                    ? vexo_primitive_bbox(sys->primitives.data[p].type, &sys->primitives.data[p].data)
                    : vexo_bbox_infinite();
      for (int axis = 0; axis < 3; ++axis) it.centroid[axis] = 0.5 * (lo(it.bbox, axis) + hi(it.bbox, axis));
    }
    bool ok = vec_reserve(bvh->nodes, 2 * items.size());
    builder b(bvh, items);
    // Node 0 is added first as the root that build fills in.
    ok = ok && b.add_node() == 0 && b.build(0, 0, items.size(), 0);
    bvh->surface_indices = static_cast<uint32_t*>(std::malloc(items.size() * sizeof(uint32_t)));
    // Any failed reserve, node push or index allocation becomes bad_alloc, so every failure shares
    // the cleanup below.
    if (!ok || !bvh->surface_indices) throw std::bad_alloc();
    // Partitioning reordered items, so their original indices are copied out in leaf order.
    for (size_t i = 0; i < items.size(); ++i) bvh->surface_indices[i] = items[i].index;
    bvh->surface_count = items.size();
    return bvh;
  } catch (const std::bad_alloc&) {
    vexo_bvh_free(bvh);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_bvh_build: out of memory for %zu surfaces",
                          sys->surfaces.count);
    return nullptr;
  }
}

void vexo_bvh_free(vexo_bvh_t* bvh) {
  if (!bvh) return;
  vec_free(bvh->nodes);
  std::free(bvh->surface_indices);
  std::free(bvh);
}

void vexo_bvh_stats(const vexo_bvh_t* bvh, size_t* out_node_count, size_t* out_leaf_count, int* out_max_depth) {
  size_t leaves = 0;
  int depth = 0;
  // An empty or NULL tree skips the walk and reports zeros.
  if (bvh && bvh->nodes.count > 0) stats_walk(bvh, 0, 0, &leaves, &depth);
  if (out_node_count) *out_node_count = bvh ? bvh->nodes.count : 0;
  if (out_leaf_count) *out_leaf_count = leaves;
  if (out_max_depth) *out_max_depth = depth;
}

}  // extern "C"
