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
// The table also holds the matrix of every filled cell's transformation, so
// that descending into a moved universe does not convert and invert it again
// for every point.
//
// The table is one of the query caches: it is built with the universe index
// (which point location requires) and freed with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexo_eval.hpp"
#include "vexo_system.h"
#include "vexo_universe.h"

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
  bool test_box;         // false: the parent's box lies within this node's
  uint16_t entered_ops;  // operations entered on the way here that need no step of their own
};

constexpr uint16_t k_region_inside = 0xFFFF;
constexpr uint16_t k_region_outside = 0xFFFE;
constexpr uint32_t k_no_region = UINT32_MAX;

}  // namespace vexo

namespace vexo {

// Where a cell's steps start, for the root they were made from: a cell
// record edited in place afterwards (tests do that to reach error paths)
// no longer matches and is evaluated as before.
struct region_entry {
  vexo_node_id_t root;
  uint32_t first;  // k_no_region: none
};

// The matrix of a cell's fill transformation, with its inverse, for the
// transformation number it was made from.
struct cell_placement {
  int32_t transform;
  vexo_matrix_t f;
};

}  // namespace vexo

// The cache record owned by the system (cell_regions).
struct vexo_cell_regions {
  std::vector<vexo::region_entry> regions;  // per cell
  std::vector<vexo::region_step> steps;
  // Per cell: position in `placements`, or k_no_region when the cell has no
  // fill transformation or it is unknown or not invertible.
  std::vector<uint32_t> placement;
  std::vector<vexo::cell_placement> placements;
  // Positions in sys->universes, -1 for none: per cell, of its fill
  // universe; per lattice cell, of each element's universe (from
  // lattice_elements[lattice_first[cell]], in lat_fill's order).
  std::vector<int32_t> fill_position;
  std::vector<uint32_t> lattice_first;
  std::vector<int32_t> lattice_elements;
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

// The matrix F of cell `cell_index`'s fill transformation, inverse included,
// as vexo_matrix_from_mcnp gives it; null when the table has none (no
// table, no transformation, or one that is unknown or not invertible).
inline const vexo_matrix_t* cell_fill_matrix(const vexo_system_t& sys, size_t cell_index) {
  const vexo_cell_regions* table = sys.cell_regions;
  if (!table || cell_index >= table->placement.size() || table->placement[cell_index] == k_no_region) return nullptr;
  const cell_placement& p = table->placements[table->placement[cell_index]];
  return p.transform == sys.cells.data[cell_index].fill_transform ? &p.f : nullptr;
}

// The record of universe `universe_id` when it stands at `position` of the
// universe index (a position the table noted), else null: the caller then
// looks the number up. The number check keeps a record edited in place
// after the table was built from being mistaken for another.
inline const vexo_universe_t* universe_at(const vexo_system_t& sys, int32_t position, int32_t universe_id) {
  if (position < 0 || (size_t)position >= sys.universes.count) return nullptr;
  const vexo_universe_t* u = &sys.universes.data[position];
  return u->universe_id == universe_id ? u : nullptr;
}

// The record of cell `cell_index`'s fill universe, when the table knows
// where it stands; else null.
inline const vexo_universe_t* fill_universe_of(const vexo_system_t& sys, size_t cell_index) {
  const vexo_cell_regions* table = sys.cell_regions;
  if (!table || cell_index >= table->fill_position.size()) return nullptr;
  return universe_at(sys, table->fill_position[cell_index], sys.cells.data[cell_index].fill_universe);
}

// The record of the universe of element `position` of lattice cell
// `cell_index`, universe number `universe_id`, when the table knows where
// it stands; else null.
inline const vexo_universe_t* element_universe_of(const vexo_system_t& sys, size_t cell_index, size_t position,
                                                  int32_t universe_id) {
  const vexo_cell_regions* table = sys.cell_regions;
  if (!table || cell_index >= table->lattice_first.size() || table->lattice_first[cell_index] == k_no_region)
    return nullptr;
  const size_t at = table->lattice_first[cell_index] + position;
  if (position >= sys.cells.data[cell_index].lat_fill_count || at >= table->lattice_elements.size()) return nullptr;
  return universe_at(sys, table->lattice_elements[at], universe_id);
}

// Whether cell `cell_index` (which must exist) holds the point: by its steps
// where it has them, else by the evaluator.
[[gnu::always_inline]] inline bool cell_contains(const vexo_system_t& sys, size_t cell_index, double x, double y, double z,
                          perf_tally& tally) {
  const vexo_cell_regions* table = sys.cell_regions;
  const vexo_node_id_t root = sys.cells.data[cell_index].root_node_id;
  if (table && cell_index < table->regions.size()) {
    const region_entry e = table->regions[cell_index];
    if (e.first != k_no_region && e.root == root) {
      const region_answer a = run_region_steps(sys, table->steps.data() + e.first, x, y, z, tally);
      if (a != region_answer::unknown) return a == region_answer::inside;
    }
  }
  return contains_point(sys, root, x, y, z, tally);
}

}  // namespace vexo
