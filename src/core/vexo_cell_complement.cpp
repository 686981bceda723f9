// Recording cell complements `#n` while cells are converted.
#include "vexo_cell_complement.h"
#include "vexo_cell_complement.hpp"

#include <new>
#include <vector>

#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Linear scan of the recorded list, so each call costs one pass over every `#n` recorded; it
// validates the public setter's argument and picks which node of a found cycle to report.
bool is_placeholder(const vexo_system_t* sys, vexo_node_id_t id) {
  for (size_t i = 0; i < sys->cell_refs.count; ++i)
    if (sys->cell_refs.data[i].placeholder_node == id) return true;
  return false;
}

// Whether the tree under `root` reaches node `target`. Iterative: imported
// trees are long left folds. Each node is visited once.
bool reaches(const vexo_system_t* sys, vexo_node_id_t root, vexo_node_id_t target) {
  std::vector<vexo_node_id_t> stack{root};
  std::vector<bool> seen(sys->nodes.count, false);
  while (!stack.empty()) {
    vexo_node_id_t id = stack.back();
    stack.pop_back();
    // The target test comes before the range check, so an out-of-range child is dropped without
    // indexing `seen`, and `seen` stops shared subtrees from being walked twice.
    if (id == target) return true;
    if (id >= sys->nodes.count || seen[id]) continue;
    seen[id] = true;
    const vexo_node_t& n = sys->nodes.data[id];
    // The low byte of type_and_flags holds the operation; primitives are leaves, and a complement
    // follows only its left operand because placeholders keep their right operand at
    // VEXO_INVALID_ID.
    const unsigned op = n.type_and_flags & 0xFFu;
    if (op == VEXO_OP_PRIMITIVE) continue;
    stack.push_back(n.data.op.left);
    if (op != VEXO_OP_COMPLEMENT) stack.push_back(n.data.op.right);
  }
  return false;
}

// A placeholder that lies on a cycle of the node graph (only resolved
// placeholders can close one), or VEXO_INVALID_ID. One iterative depth-first
// walk over every node reachable from the placeholders.
vexo_node_id_t find_cycle(const vexo_system_t* sys) {
  // k_open marks nodes on the current path from the start, so meeting an open child means a back
  // edge, that is a cycle; k_done nodes are finished and never entered again, even from a later
  // start.
  enum : uint8_t { k_new, k_open, k_done };
  std::vector<uint8_t> state(sys->nodes.count, k_new);
  struct frame {
    vexo_node_id_t id;
    int next;  // 0: left child next, 1: right child next, 2: finished
  };
  for (size_t r = 0; r < sys->cell_refs.count; ++r) {
    vexo_node_id_t start = sys->cell_refs.data[r].placeholder_node;
    // Walks start only at placeholders, since a cycle must pass through a resolved one; a start
    // already finished by an earlier walk is skipped.
    if (start >= sys->nodes.count || state[start] != k_new) continue;
    std::vector<frame> stack{{start, 0}};
    state[start] = k_open;
    while (!stack.empty()) {
      frame& f = stack.back();
      const vexo_node_t& n = sys->nodes.data[f.id];
      const unsigned op = n.type_and_flags & 0xFFu;
      vexo_node_id_t child = VEXO_INVALID_ID;
      if (op != VEXO_OP_PRIMITIVE && f.next == 0) child = n.data.op.left;
      if (op != VEXO_OP_PRIMITIVE && op != VEXO_OP_COMPLEMENT && f.next == 1) child = n.data.op.right;
      // A frame is finished once both children were handed out, at once for a leaf, and after one
      // child for a complement.
      if (f.next >= 2 || op == VEXO_OP_PRIMITIVE || (op == VEXO_OP_COMPLEMENT && f.next >= 1)) {
        state[f.id] = k_done;
        stack.pop_back();
        continue;
      }
      // `f` refers into `stack`, so it must be advanced before the push_back below, which may
      // reallocate the vector.
      ++f.next;
      // Unresolved placeholders have VEXO_INVALID_ID as operand and end the walk here.
      if (child >= sys->nodes.count) continue;
      if (state[child] == k_open) {
        // The cycle runs through a placeholder: report the first one on it.
        for (const frame& g : stack)
          if (is_placeholder(sys, g.id)) return g.id;
        return child;
      }
      if (state[child] == k_new) {
        state[child] = k_open;
        stack.push_back({child, 0});
      }
    }
  }
  return VEXO_INVALID_ID;
}

// The operand is shared by id, not copied; an invalid operand restores the unresolved box of
// +-1e30 so that it never prunes a point, a real one gets +-1e10.
void set_operand(vexo_system_t* sys, vexo_node_id_t placeholder, vexo_node_id_t operand) {
  vexo_node_t& node = sys->nodes.data[placeholder];
  node.data.op.left = operand;
  const double e = operand == VEXO_INVALID_ID ? VEXO_CELL_REF_UNRESOLVED_BBOX : 1e10;
  node.bbox = vexo_bbox_t{-e, e, -e, e, -e, e};
}

}  // namespace

// Unlike the public setter, this leaves the query caches as they are.
void set_cell_complement_operand_unchecked(vexo_system_t* sys, vexo_node_id_t placeholder, vexo_node_id_t operand) {
  set_operand(sys, placeholder, operand);
}

}  // namespace vexo

extern "C" {

int vexo_set_cell_complement_operand(vexo_system_t* sys, vexo_node_id_t placeholder, vexo_node_id_t operand) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_set_cell_complement_operand: system is NULL");
    return -1;
  }
  // The range test comes first so that no out-of-range id reaches the scan or later indexing.
  if (placeholder >= sys->nodes.count || !vexo::is_placeholder(sys, placeholder) || operand >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID,
                          "vexo_set_cell_complement_operand: node %u is no recorded placeholder or operand %u is "
                          "out of range (have %zu nodes)",
                          (unsigned)placeholder, (unsigned)operand, sys->nodes.count);
    return -1;
  }
  try {
    // Example: with operand U = union(A, P) and placeholder P, the walk from U meets P and the
    // call fails, since P would complement a region holding P.
    if (vexo::reaches(sys, operand, placeholder)) {
      vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                            "vexo_set_cell_complement_operand: the region under node %u holds placeholder %u itself",
                            (unsigned)operand, (unsigned)placeholder);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_set_cell_complement_operand: out of memory");
    return -1;
  }
  // Cached answers may depend on the old operand, so all query caches are dropped after the
  // change.
  vexo::set_operand(sys, placeholder, operand);
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return 0;
}

int vexo_resolve_cell_complements(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_resolve_cell_complements: system is NULL");
    return -1;
  }
  int resolved = 0, errors = 0;
  std::vector<vexo_node_id_t> done;
  try {
    for (size_t r = 0; r < sys->cell_refs.count; ++r) {
      // Copied, so the record stays readable while nodes are changed below.
      const vexo_cell_ref_t ref = sys->cell_refs.data[r];
      if (ref.placeholder_node >= sys->nodes.count) continue;
      int index = vexo_find_cell_by_id(sys, ref.referenced_cell_id);
      vexo_node_id_t root = index >= 0 ? sys->cells.data[index].root_node_id : VEXO_INVALID_ID;
      // Covers both a missing cell and a cell whose root is VEXO_INVALID_ID; the loop goes on so
      // that every missing reference gets logged.
      if (root >= sys->nodes.count) {
        VEXO_LOG_ERROR("Cell #%d referenced by cell %d not found", (int)ref.referenced_cell_id,
                       (int)ref.referencing_cell_id);
        ++errors;
        continue;
      }
      vexo::set_operand(sys, ref.placeholder_node, root);
      // Each placeholder resolved here is kept so a later failure can take its operand back.
      done.push_back(ref.placeholder_node);
      VEXO_LOG_INFO("Resolved cell complement: #%d -> node %u (complement of node %u)", (int)ref.referenced_cell_id,
                    (unsigned)ref.placeholder_node, (unsigned)root);
      ++resolved;
    }
    // A complement whose cell holds it (directly or through other
    // complements) has no region; evaluation would never end.
    vexo_node_id_t looping = errors == 0 ? vexo::find_cycle(sys) : VEXO_INVALID_ID;
    if (looping != VEXO_INVALID_ID) {
      const vexo_cell_ref_t* ref = nullptr;
      for (size_t r = 0; r < sys->cell_refs.count; ++r)
        if (sys->cell_refs.data[r].placeholder_node == looping) ref = &sys->cell_refs.data[r];
      // Numbers fall back to 0 if the reported node is not a recorded placeholder.
      int referencing = ref ? (int)ref->referencing_cell_id : 0, referenced = ref ? (int)ref->referenced_cell_id : 0;
      vexo_set_error_detail(VEXO_ERR_PARSE_ERROR, "Cell %d: #%d refers back to itself", referencing, referenced);
      VEXO_LOG_ERROR("%s", vexo_get_error_detail());
      for (vexo_node_id_t p : done) vexo::set_operand(sys, p, VEXO_INVALID_ID);
      vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    for (vexo_node_id_t p : done) vexo::set_operand(sys, p, VEXO_INVALID_ID);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_resolve_cell_complements: out of memory");
    return -1;
  }
  // Caches are dropped on both remaining paths, as operands changed and, on error, are restored
  // below.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  if (errors) {
    for (vexo_node_id_t p : done) vexo::set_operand(sys, p, VEXO_INVALID_ID);
    vexo_set_error_detail(VEXO_ERR_PARSE_ERROR, "%d cell complement references could not be resolved", errors);
    VEXO_LOG_ERROR("%d cell complement references could not be resolved", errors);
    return -1;
  }
  if (resolved) VEXO_LOG_INFO("Resolved %d cell complement references", resolved);
  // Example: three records whose cells all have regions return 3 and log one summary line.
  return resolved;
}

bool vexo_cell_complements_resolved(const vexo_system_t* sys) {
  if (!sys) return true;
  for (size_t r = 0; r < sys->cell_refs.count; ++r) {
    vexo_node_id_t p = sys->cell_refs.data[r].placeholder_node;
    // Placeholders whose id is past the node count are ignored rather than counted as unresolved.
    if (p < sys->nodes.count && sys->nodes.data[p].data.op.left == VEXO_INVALID_ID) return false;
  }
  return true;
}

vexo_node_id_t vexo_record_cell_complement(vexo_system_t* sys, int32_t referenced_cell_id,
                                           int32_t referencing_cell_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_record_cell_complement: system is NULL");
    return VEXO_INVALID_ID;
  }
  // Room in the list first, so that a failed growth leaves no orphan node.
  if (sys->cell_refs.count == SIZE_MAX || !vexo::vec_reserve(sys->cell_refs, sys->cell_refs.count + 1))
    return VEXO_INVALID_ID;
  vexo_node_id_t id = vexo_alloc_node(sys);
  if (id == VEXO_INVALID_ID) return id;
  // Taken only after allocation, since vexo_alloc_node may move the node array.
  vexo_node_t& node = sys->nodes.data[id];
  node.type_and_flags = VEXO_OP_COMPLEMENT;
  node.material_id = 0;
  node.data.op.left = VEXO_INVALID_ID;
  node.data.op.right = VEXO_INVALID_ID;
  const double e = VEXO_CELL_REF_UNRESOLVED_BBOX;
  node.bbox = vexo_bbox_t{-e, e, -e, e, -e, e};
  // Writes into the slot reserved above, so this step cannot fail and never leaves a node without
  // its record.
  sys->cell_refs.data[sys->cell_refs.count++] = vexo_cell_ref_t{id, referenced_cell_id, referencing_cell_id};
  VEXO_LOG_INFO("  Recorded cell complement: #%d (placeholder node %u)", (int)referenced_cell_id, (unsigned)id);
  return id;
}

void vexo_free_cell_refs(vexo_system_t* sys) {
  if (!sys) return;
  // Only the list goes; placeholder nodes remain in the tree with whatever operand they hold.
  vexo::vec_free(sys->cell_refs);
}

}  // extern "C"
