// Cell regions flattened for point location (see vexo_cell_regions.hpp).
//
// Why the steps answer as the evaluator does. Take a region made of
// intersections, unions and leaves, and a point for which no surface's value
// is NaN. The evaluator enters nodes in preorder; a node whose box misses
// the point, or a leaf whose value is > 0, has a value > 0 (outside), any
// other leaf a value <= 0 (inside). An intersection whose left operand is
// outside is outside without its right operand, else it is as its right
// operand; a union whose left operand is inside is inside without its right
// operand, else it is as its right operand (min and max of values whose
// signs are known keep the sign of the operand chosen). So the next node the
// evaluator enters, or the final answer, depends only on whether the node
// just met holds the point: exactly the two successors stored with each
// step. Nodes are entered, and counted, in the same order. A NaN value is
// kept or dropped by min and max according to which operand it is, so it
// makes the steps give up and the evaluator answer.
#include "vexo_cell_regions.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_transform.h"

namespace vexo {
namespace {

// Larger regions (and cyclic trees, which never end) are left to the
// evaluator; successors must stay below the answers.
constexpr size_t k_max_steps = 1024;
constexpr int k_max_depth = 64;

bool box_within(const vexo_bbox_t& inner, const vexo_bbox_t& outer) {
  return inner.min_x >= outer.min_x && inner.max_x <= outer.max_x && inner.min_y >= outer.min_y &&
         inner.max_y <= outer.max_y && inner.min_z >= outer.min_z && inner.max_z <= outer.max_z;
}

// Flattens one region at the end of `steps`.
class region_builder {
 public:
  region_builder(const vexo_system_t& sys, std::vector<region_step>& steps) : sys_(sys), steps_(steps) {}

  // False, leaving `steps` as it was, when the region cannot be flattened.
  bool add(vexo_node_id_t root) {
    const size_t start = steps_.size();
    sizes_.clear();
    if (!collect(root, 0)) {
      steps_.resize(start);
      return false;
    }
    link(start);
    compact(start);
    return true;
  }

 private:
  // Appends the subtree's nodes in preorder, with the size of each subtree.
  bool collect(vexo_node_id_t id, int depth) {
    if (depth > k_max_depth || id >= sys_.nodes.count || sizes_.size() >= k_max_steps) return false;
    const vexo_node_t& n = sys_.nodes.data[id];
    const unsigned op = n.type_and_flags & 0xFFu;
    const size_t at = sizes_.size();
    sizes_.push_back(1);
    if (op == VEXO_OP_PRIMITIVE) {
      const auto kind = leaf_positive_side(n) ? region_step::negated_leaf : region_step::leaf;
      steps_.push_back({id, n.data.primitive.primitive_id, 0, 0, kind, true, 0});
      return n.data.primitive.primitive_id < sys_.primitives.count;
    }
    steps_.push_back({id, 0, 0, 0, region_step::operation, true, 0});
    if (op != VEXO_OP_INTERSECTION && op != VEXO_OP_UNION) return false;
    if (!collect(n.data.op.left, depth + 1) || !collect(n.data.op.right, depth + 1)) return false;
    sizes_[at] = (uint16_t)(sizes_.size() - at);
    return true;
  }

  // Successors and box tests, parents before children.
  void link(size_t start) {
    region_step* s = steps_.data() + start;
    s[0].on_inside = k_region_inside;
    s[0].on_outside = k_region_outside;
    for (size_t p = 0; p < sizes_.size(); ++p) {
      if (s[p].kind != region_step::operation) continue;
      const vexo_node_t& n = sys_.nodes.data[s[p].node];
      const auto left = (uint16_t)(p + 1), right = (uint16_t)(p + 1 + sizes_[p + 1]);
      // Where the point goes after each operand: an intersection needs both,
      // a union either; after the right operand, wherever the operation goes.
      if ((n.type_and_flags & 0xFFu) == VEXO_OP_INTERSECTION) {
        s[left].on_inside = right;
        s[left].on_outside = s[p].on_outside;
      } else {
        s[left].on_inside = s[p].on_inside;
        s[left].on_outside = right;
      }
      s[right].on_inside = s[p].on_inside;
      s[right].on_outside = s[p].on_outside;
      // A child is only entered once this node's box held the point.
      s[left].test_box = !box_within(n.bbox, sys_.nodes.data[s[left].node].bbox);
      s[right].test_box = !box_within(n.bbox, sys_.nodes.data[s[right].node].bbox);
    }
  }

  // An operation whose box test is dropped always goes on to its left
  // operand, the next step: such steps are removed, and the first step kept
  // below a run of them counts the run (entered_ops). A run is only entered
  // at its top, since left operands are reached from their operation and
  // never by a successor, so the evaluator enters the whole run exactly when
  // it arrives at that step. Successors naming a removed step name that step.
  void compact(size_t start) {
    region_step* s = steps_.data() + start;
    const size_t n = sizes_.size();
    auto removed = [&](size_t p) { return s[p].kind == region_step::operation && !s[p].test_box; };
    pos_.assign(n, 0);
    uint16_t kept = 0;
    for (size_t p = 0; p < n; ++p)
      if (!removed(p)) pos_[p] = kept++;
    for (size_t p = n; p-- > 0;)
      if (removed(p)) pos_[p] = pos_[p + 1];  // an operation is followed by its left operand
    auto target = [&](uint16_t q) { return q >= k_region_outside ? q : pos_[q]; };
    uint16_t run = 0;
    for (size_t p = 0; p < n; ++p) {
      if (removed(p)) {
        ++run;
        continue;
      }
      region_step step = s[p];
      step.on_inside = target(step.on_inside);
      step.on_outside = target(step.on_outside);
      step.entered_ops = run;
      run = 0;
      s[pos_[p]] = step;
    }
    steps_.resize(start + kept);
  }

  const vexo_system_t& sys_;
  std::vector<region_step>& steps_;
  std::vector<uint16_t> sizes_;
  std::vector<uint16_t> pos_;
};

}  // namespace

int cell_regions_build(vexo_system_t* sys, const char* fn) {
  cell_regions_free(sys);
  try {
    auto* table = new vexo_cell_regions;
    sys->cell_regions = table;
    table->regions.assign(sys->cells.count, {VEXO_INVALID_ID, k_no_region});
    region_builder builder(*sys, table->steps);
    for (size_t c = 0; c < sys->cells.count; ++c) {
      // A region that is one leaf is answered inline by contains_point.
      const vexo_node_id_t root = sys->cells.data[c].root_node_id;
      if (root < sys->nodes.count && (sys->nodes.data[root].type_and_flags & 0xFFu) == VEXO_OP_PRIMITIVE) continue;
      const size_t at = table->steps.size();
      if (builder.add(root)) table->regions[c] = {root, (uint32_t)at};
      if (table->steps.size() > UINT32_MAX - k_max_steps) break;  // positions are 32-bit
    }
    table->steps.shrink_to_fit();
    table->fill_position.assign(sys->cells.count, -1);
    table->lattice_first.assign(sys->cells.count, k_no_region);
    for (size_t c = 0; c < sys->cells.count; ++c) {
      const vexo_cell_entry_t& cell = sys->cells.data[c];
      if (cell.fill_universe > 0) table->fill_position[c] = int_map_get(sys->universe_index, cell.fill_universe);
      if (cell.lat_type == 0 || !cell.lat_fill || table->lattice_elements.size() > UINT32_MAX - cell.lat_fill_count)
        continue;
      table->lattice_first[c] = (uint32_t)table->lattice_elements.size();
      for (size_t q = 0; q < cell.lat_fill_count; ++q)
        table->lattice_elements.push_back(cell.lat_fill[q] > 0 ? int_map_get(sys->universe_index, cell.lat_fill[q]) : -1);
    }
    table->placement.assign(sys->cells.count, k_no_region);
    // A thread that traces point location would log every conversion here;
    // without the matrices the walk converts them itself (and logs then).
    for (size_t c = 0; c < sys->cells.count && !trace_on(); ++c) {
      const vexo_cell_entry_t& cell = sys->cells.data[c];
      if (cell.fill_universe <= 0 || cell.fill_transform <= 0) continue;
      const vexo_transform_t* tr = vexo_get_transform(sys, cell.fill_transform);
      vexo_matrix_t f;
      if (!tr || !vexo_matrix_from_mcnp(&f, tr->cosines, tr->value_count, false)) continue;
      table->placement[c] = (uint32_t)table->placements.size();
      table->placements.push_back({cell.fill_transform, f});
    }
  } catch (const std::bad_alloc&) {
    cell_regions_free(sys);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory flattening cell regions", fn);
    return -1;
  }
  return 0;
}

void cell_regions_free(vexo_system_t* sys) {
  delete sys->cell_regions;
  sys->cell_regions = nullptr;
}

region_answer run_region_steps(const vexo_system_t& sys, const region_step* steps, double x, double y, double z,
                               perf_tally& tally) {
  if (trace_on()) return region_answer::unknown;
  const vexo_node_t* const nodes = sys.nodes.data;
  const vexo_primitive_entry_t* const prims = sys.primitives.data;
  const size_t prim_count = sys.primitives.count;
  size_t prim_evals = 0;
  size_t bool_ops = 0;
  unsigned k = 0;
  do {
    const region_step& s = steps[k];
    bool_ops += s.entered_ops;
    if (s.test_box && !box_holds_point(nodes[s.node].bbox, x, y, z)) {
      k = s.on_outside;
    } else if (s.kind == region_step::operation) {
      ++bool_ops;
      ++k;  // its left operand
    } else {
      if (s.primitive >= prim_count) [[unlikely]] return region_answer::unknown;
      ++prim_evals;
      const vexo_primitive_entry_t& p = prims[s.primitive];
      const double f = primitive_value(p.type, &p.data, x, y, z);
      const double v = s.kind == region_step::negated_leaf ? -f : f;
      if (v <= 0.0) {
        k = s.on_inside;
      } else if (v > 0.0) {
        k = s.on_outside;
      } else {
        return region_answer::unknown;  // NaN
      }
    }
  } while (k < k_region_outside);
  tally.primitive_evaluations += prim_evals;
  tally.boolean_operations += bool_ops;
  return k == k_region_inside ? region_answer::inside : region_answer::outside;
}

}  // namespace vexo
