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

#include "vexo_eval.hpp"
#include "vexo_system.h"

namespace vexo {

// Builds sys->cell_regions for every cell (replacing an older table). Cells
// whose region has another operation, an invalid node or primitive, or more
// than a bounded number of steps get no entry and are evaluated as before.
// 0, or -1 with VEXO_ERR_OUT_OF_MEMORY recorded under `fn`.
int cell_regions_build(vexo_system_t* sys, const char* fn);
// Frees sys->cell_regions (absent is fine).
void cell_regions_free(vexo_system_t* sys);

enum class region_answer : uint8_t { outside, inside, unknown };

// Containment of the point in cell `cell_index`'s region by the table:
// `unknown` when the cell has no entry, when the trace switch is on (the
// evaluator logs what it rejects), or when some surface's value is NaN
// (whose effect depends on where it stands in the tree). Otherwise the
// evaluator's answer, with the same counts added to `tally`.
region_answer cell_region_contains(const vexo_system_t& sys, size_t cell_index, double x, double y, double z,
                                   perf_tally& tally);

// Whether cell `cell_index` (which must exist) holds the point: the table's
// answer where it has one, else the evaluator's.
inline bool cell_contains(const vexo_system_t& sys, size_t cell_index, double x, double y, double z,
                          perf_tally& tally) {
  const region_answer a = cell_region_contains(sys, cell_index, x, y, z, tally);
  if (a != region_answer::unknown) return a == region_answer::inside;
  return contains_point(sys, sys.cells.data[cell_index].root_node_id, x, y, z, tally);
}

}  // namespace vexo
