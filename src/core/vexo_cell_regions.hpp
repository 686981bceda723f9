// Cell regions flattened for point location.
//
// Most cells are intersections and unions of signed surfaces. For such a
// region the evaluator's walk is fixed by the tree: nodes are met in
// preorder, and what comes after a node depends only on whether it holds
// the point. The table stores that walk per cell as a sequence of steps,
// each naming its node and the step that follows when the node holds the
// point and when it does not, so that a containment test reads the steps in
// order instead of keeping a stack of pending operations. A node's box test
// is dropped where the box of its parent, which the point is known to lie
// in, is within its own: boxes of intersections shrink toward the root, so
// this removes most of them.
//
// The table is one of the query caches: it is built with the universe index
// (which point location requires) and freed with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexo_eval.hpp"
#include "vexo_system.h"

namespace vexo {

// One node of a flattened region. Successors are positions within the
// cell's own steps, or the answers k_region_inside / k_region_outside.
struct region_step {
  enum kind_t : uint8_t { operation, leaf, negated_leaf };  // a negated leaf's value is -f

  vexo_node_id_t node;
  vexo_primitive_id_t primitive;  // a leaf's
  uint16_t on_inside;             // after a leaf that holds the point
  uint16_t on_outside;            // after a node whose box misses the point or a leaf that does not hold it
  kind_t kind;
  bool test_box;  // false: the parent's box lies within this node's
};

constexpr uint16_t k_region_inside = 0xFFFF;
constexpr uint16_t k_region_outside = 0xFFFE;
constexpr uint32_t k_no_region = UINT32_MAX;

}  // namespace vexo

// The cache record owned by the system (cell_regions).
struct vexo_cell_regions {
  std::vector<uint32_t> first;  // per cell: position of its first step, or k_no_region
  std::vector<vexo::region_step> steps;
};

namespace vexo {

// Builds sys->cell_regions for every cell (replacing an older table). Cells
// whose region has another operation, an invalid node or primitive, or more
// than a bounded number of steps get no entry and are evaluated as before.
// 0, or -1 with VEXO_ERR_OUT_OF_MEMORY recorded under `fn`.
int cell_regions_build(vexo_system_t* sys, const char* fn);
// Frees sys->cell_regions (absent is fine).
void cell_regions_free(vexo_system_t* sys);

enum class region_answer : uint8_t { outside, inside, unknown };

// Containment of the point in a region by its steps: `unknown` when the
// trace switch is on (the evaluator logs what it rejects) or when some
// surface's value is NaN (whose effect depends on where it stands in the
// tree). Otherwise the evaluator's answer, with the same counts added to
// `tally`.
region_answer run_region_steps(const vexo_system_t& sys, const region_step* steps, double x, double y, double z,
                               perf_tally& tally);

// Whether cell `cell_index` (which must exist) holds the point: by its steps
// where it has them, else by the evaluator.
inline bool cell_contains(const vexo_system_t& sys, size_t cell_index, double x, double y, double z,
                          perf_tally& tally) {
  const vexo_cell_regions* table = sys.cell_regions;
  if (table && cell_index < table->first.size() && table->first[cell_index] != k_no_region) {
    const region_answer a = run_region_steps(sys, table->steps.data() + table->first[cell_index], x, y, z, tally);
    if (a != region_answer::unknown) return a == region_answer::inside;
  }
  return contains_point(sys, sys.cells.data[cell_index].root_node_id, x, y, z, tally);
}

}  // namespace vexo
