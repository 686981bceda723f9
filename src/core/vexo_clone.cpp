// Cloning CSG trees into the same or another system, optionally moving
// every primitive by a matrix, and copying what cloned cells refer to
// (surfaces, materials, mixtures, transformations, cell-complement
// references) for extraction.
//
// The clone walks the tree with an explicit stack: importers build left
// folds of tens of thousands of unions, which recursion would not survive.
// Each source node is cloned once per call, so shared subtrees stay shared
// instead of multiplying. A path longer than the source's node count must
// revisit a node, so such a (cyclic) tree is refused.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "primitive_eval.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_materials.hpp"
#include "vexo_ops.h"
#include "vexo_system.h"
#include "vexo_universe.h"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Formats the message into a 200-byte buffer, so longer text is cut off. It logs it and records it
// with `code` as the error detail. It returns VEXO_INVALID_ID so that each failure path can
// `return clone_error(...)` straight out of a node-returning function. The format attribute lets
// the compiler check the arguments against `fmt`.
__attribute__((format(printf, 2, 3))) vexo_node_id_t clone_error(int code, const char* fmt, ...) {
  char text[200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  VEXO_LOG_ERROR("%s", text);
  vexo_set_error_detail(code, "%s", text);
  return VEXO_INVALID_ID;
}

// A leaf of the destination over the source leaf's primitive, moved by `mat`
// when given. The destination's deduplication may store the primitive
// negated (flag set); the leaf's orientation compensates.
vexo_node_id_t clone_leaf(vexo_system_t* dst, const vexo_system_t* src, vexo_node_id_t id, const vexo_node_t& n,
                          const vexo_matrix_t* mat, primitive_remap_t* remap) {
  // A leaf may name a primitive past the source's table; it is refused before the table is read.
  const vexo_primitive_id_t pid = n.data.primitive.primitive_id;
  if (pid >= src->primitives.count)
    return clone_error(VEXO_ERR_INVALID_ID, "clone_tree_ex: prim_id %u >= primitive_count %zu", (unsigned)pid,
                       src->primitives.count);
  vexo_primitive_id_t new_pid;
  int8_t flag = 0;
  int32_t surface = n.data.primitive.mc_surface_id;
  // The remap table is used only for plain copies. A primitive moved by a matrix is a different
  // primitive for each matrix, so an id recorded for an unmoved copy cannot stand in for it.
  // Entries still holding VEXO_INVALID_ID have not been copied yet in this or an earlier call.
  const bool mapped = !mat && remap && pid < remap->capacity && remap->map[pid] != VEXO_INVALID_ID;
  if (mapped) {
    new_pid = remap->map[pid];
    flag = remap->inverted[pid];
  } else {
    const vexo_primitive_entry_t entry = src->primitives.data[pid];  // dst may be src: copy first
    // Type and data are separate from `entry` so the transform can write the moved form without
    // touching the copy it reads from.
    vexo_primitive_type_t type = entry.type;
    vexo_primitive_data_t data = entry.data;
    if (mat) {
      if (!vexo_primitive_transform(entry.type, &entry.data, mat->m, &type, &data))
        return clone_error(VEXO_ERR_UNSUPPORTED, "clone_tree_ex: transform primitive failed (node %u)", (unsigned)id);
      // A moved primitive is no longer the source's surface, so the leaf keeps no surface number.
      surface = 0;
    }
    // `flag` comes back set when the destination matched an existing primitive stored with the
    // opposite sign.
    new_pid = vexo_get_or_create_primitive(dst, type, &data, &flag);
    if (new_pid == VEXO_INVALID_ID)
      return mat ? clone_error(vexo_get_last_error(), "clone_tree_ex: transform primitive failed (node %u)", (unsigned)id)
                 : clone_error(vexo_get_last_error(), "clone_tree_ex: copy primitive failed (node %u)", (unsigned)id);
    // Only untransformed copies are recorded. Later leaves and vexo_copy_surfaces_with_remap then
    // reuse the same destination primitive and its sign flag.
    if (!mat && remap && pid < remap->capacity) {
      remap->map[pid] = new_pid;
      remap->inverted[pid] = flag;
    }
  }
  // Exclusive-or of the storage flag and the source leaf's own inversion. For example, flag 1 with
  // a leaf already inverted gives 0, because the two negations cancel.
  const int8_t inverted = (int8_t)((flag != 0) != (n.data.primitive.inverted != 0));
  vexo_node_id_t leaf = vexo_add_primitive_node(dst, new_pid, n.data.primitive.sense, inverted, surface);
  if (leaf == VEXO_INVALID_ID)
    return clone_error(vexo_get_last_error(), "clone_tree_ex: add_primitive_node failed (node %u)", (unsigned)id);
  // The new leaf carries the source node's material number.
  dst->nodes.data[leaf].material_id = n.material_id;
  return leaf;
}

// Each frame goes through stages. Stage 0 has not started, stage 1 waits for the left child and
// stage 2 waits for the right. `result` carries the clone of the frame just finished up to its
// parent. `done` maps source ids to their clones, so a node reached twice yields the same
// destination node.
vexo_node_id_t clone_iterative(vexo_system_t* dst, const vexo_system_t* src, vexo_node_id_t root,
                               const vexo_matrix_t* mat, primitive_remap_t* remap) {
  if (root >= src->nodes.count)
    return clone_error(VEXO_ERR_INVALID_ID, "clone_tree_ex: invalid root %u (node_count=%zu)", (unsigned)root,
                       src->nodes.count);
  struct frame {
    vexo_node_id_t id;
    int stage;
    vexo_node_id_t left;
  };
  // The walk starts with only the root on the stack; `left` is filled in once a binary node's left
  // child is cloned.
  std::vector<frame> stack{{root, 0, VEXO_INVALID_ID}};
  // The memo lives for one call only, so sharing is kept within one clone and not across calls.
  std::unordered_map<vexo_node_id_t, vexo_node_id_t> done;
  vexo_node_id_t result = VEXO_INVALID_ID;
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    const vexo_node_id_t id = stack[top].id;
    // Only frames at stage 0 consult the memo; a frame at a later stage is the node being built
    // and is not in `done` yet.
    if (stack[top].stage == 0) {
      auto it = done.find(id);
      if (it != done.end()) {
        result = it->second;
        stack.pop_back();
        continue;
      }
    }
    // Children ids come from the source node's fields and are checked here, when their frame is
    // reached.
    if (id >= src->nodes.count)
      return clone_error(VEXO_ERR_INVALID_ID, "clone_tree_ex: invalid node %u (node_count=%zu)", (unsigned)id,
                         src->nodes.count);
    const vexo_node_t n = src->nodes.data[id];  // dst may be src: copy first
    // The operation sits in the low byte of `type_and_flags`.
    const unsigned op = n.type_and_flags & 0xFFu;
    if (op > VEXO_OP_COMPLEMENT)
      return clone_error(VEXO_ERR_INVALID_ARG, "clone_tree_ex: invalid op %u at node %u", op, (unsigned)id);
    // Leaves finish at once and never grow the stack, so the depth check below applies only to
    // operation nodes.
    if (op == VEXO_OP_PRIMITIVE) {
      result = clone_leaf(dst, src, id, n, mat, remap);
      if (result == VEXO_INVALID_ID) return result;
      done.emplace(id, result);
      stack.pop_back();
      continue;
    }
    // A path with more frames than the source has nodes must repeat a node. For example, with 3
    // nodes, a fourth frame on the stack means a cycle.
    if (stack.size() > src->nodes.count)
      return clone_error(VEXO_ERR_INVALID_ARG, "clone_tree_ex: tree under node %u is cyclic (depth %zu)", (unsigned)root,
                         stack.size());
    switch (stack[top].stage) {
      case 0:
        stack[top].stage = 1;
        stack.push_back({n.data.op.left, 0, VEXO_INVALID_ID});
        continue;
      case 1:
        // `result` here is the clone of the left child, just popped.
        if (result == VEXO_INVALID_ID)
          return clone_error(vexo_get_last_error(), "clone_tree_ex: left child failed (node %u op=%u)", (unsigned)id, op);
        // A complement has only a left operand, so it is built as soon as that operand is cloned.
        if (op == VEXO_OP_COMPLEMENT) {
          result = vexo_create_complement(dst, result);
          break;
        }
        stack[top].left = result;
        stack[top].stage = 2;
        stack.push_back({n.data.op.right, 0, VEXO_INVALID_ID});
        continue;
      // Stage 2: the right child's clone is in `result` and the left one was saved in the frame.
      default: {
        if (result == VEXO_INVALID_ID)
          return clone_error(vexo_get_last_error(), "clone_tree_ex: right child failed (node %u op=%u)", (unsigned)id, op);
        const vexo_node_id_t left = stack[top].left;
        // A binary operation that is neither union nor intersection is built as a difference.
        result = op == VEXO_OP_UNION          ? vexo_create_union(dst, left, result)
                 : op == VEXO_OP_INTERSECTION ? vexo_create_intersection(dst, left, result)
                                              : vexo_create_difference(dst, left, result);
        break;
      }
    }
    if (result == VEXO_INVALID_ID) return VEXO_INVALID_ID;  // node allocation recorded it
    done.emplace(id, result);
    stack.pop_back();
  }
  // After the root's frame pops, `result` is the root's clone; a memo hit on the root returns it
  // too.
  return result;
}

// Linear search; its callers keep lists of distinct transformation numbers.
bool has_number(const std::vector<int32_t>& list, int32_t n) {
  for (int32_t v : list)
    if (v == n) return true;
  return false;
}

// Index of the first material with this number, or -1 when there is none.
int find_material(const vexo_system_t* sys, int32_t number) {
  for (size_t i = 0; i < sys->materials.count; ++i)
    if (sys->materials.data[i].material_id == number) return (int)i;
  return -1;
}

}  // namespace

// Node-building calls may throw std::bad_alloc from the stack or memo. That is turned into an
// out-of-memory error with an invalid id, so no exception crosses the C interface.
vexo_node_id_t clone_tree_impl(vexo_system_t* dst, const vexo_system_t* src, vexo_node_id_t root,
                               const vexo_matrix_t* mat, primitive_remap_t* remap, int depth) {
  (void)depth;  // the walk is iterative; kept for the callers' signature
  if (!dst || !src) return clone_error(VEXO_ERR_NULL_ARG, "clone_tree_ex: NULL dst or src");
  try {
    return clone_iterative(dst, src, root, mat, remap);
  } catch (const std::bad_alloc&) {
    return clone_error(VEXO_ERR_OUT_OF_MEMORY, "clone_tree_ex: out of memory cloning node %u", (unsigned)root);
  }
}

// Number 0 means no material and gives index -1. A number with no matching material also gives -1.
void refresh_material_indices(vexo_system_t* dst) {
  for (size_t i = 0; i < dst->cells.count; ++i) {
    vexo_cell_entry_t& c = dst->cells.data[i];
    c.material_index = c.material_id != 0 ? find_material(dst, c.material_id) : -1;
  }
}

}  // namespace vexo

using namespace vexo;

extern "C" {

// At least one entry is allocated even for an empty source, so the buffers are never zero-sized.
// `capacity` still keeps the requested count, so with 0 no lookup passes the bounds checks. The
// size check keeps `n * sizeof(uint32_t)` from overflowing.
primitive_remap_t* vexo_create_remap_table(size_t src_prim_count) {
  auto* remap = static_cast<primitive_remap_t*>(std::calloc(1, sizeof(primitive_remap_t)));
  const size_t n = src_prim_count ? src_prim_count : 1;
  if (remap && n <= SIZE_MAX / sizeof(uint32_t)) {
    remap->map = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    remap->inverted = static_cast<int8_t*>(std::calloc(n, 1));
  }
  if (!remap || !remap->map || !remap->inverted) {
    // It is also called on a partly allocated table; it frees whatever parts exist.
    vexo_destroy_remap_table(remap);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_create_remap_table: failed to allocate %zu entries",
                          src_prim_count);
    return nullptr;
  }
  // Every byte is set to 0xFF, so each entry of `map` starts as unmapped, while `inverted` starts
  // at zero from calloc.
  std::memset(remap->map, 0xFF, n * sizeof(uint32_t));
  remap->capacity = src_prim_count;
  return remap;
}

// Accepts null, and frees the two arrays before the record that points to them.
void vexo_destroy_remap_table(primitive_remap_t* remap) {
  if (!remap) return;
  std::free(remap->map);
  std::free(remap->inverted);
  std::free(remap);
}

// A plain copy into another system; `remap` may be null, and when given it gathers the primitive
// mapping that vexo_copy_surfaces_with_remap needs afterwards.
vexo_node_id_t vexo_clone_tree_to_system(vexo_system_t* dst, const vexo_system_t* src, vexo_node_id_t src_root,
                                         primitive_remap_t* remap) {
  return clone_tree_impl(dst, src, src_root, nullptr, remap, 0);
}

// Clones within one system. The caller's two arrays are wrapped as a table only when both are
// given; otherwise capacity is 0 and no table is passed.
vexo_node_id_t vexo_clone_tree_transformed(vexo_system_t* sys, vexo_node_id_t root_id, const vexo_matrix_t* mat,
                                           uint32_t* prim_remap, int8_t* prim_inverted, size_t remap_size) {
  primitive_remap_t table{prim_remap, prim_inverted, prim_remap && prim_inverted ? remap_size : 0};
  return clone_tree_impl(sys, sys, root_id, mat, table.capacity ? &table : nullptr, 0);
}

int vexo_copy_surfaces_with_remap(vexo_system_t* dst, const vexo_system_t* src, const primitive_remap_t* remap) {
  if (!dst || !src || !remap) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_copy_surfaces_with_remap: NULL argument");
    return -1;
  }
  // Room for every source surface is reserved up front, though skipped surfaces leave some of it
  // unused.
  if (!vec_reserve(dst->surfaces, dst->surfaces.count + src->surfaces.count)) return -1;
  for (size_t i = 0; i < src->surfaces.count; ++i) {
    const vexo_surface_entry_t s = src->surfaces.data[i];
    const vexo_primitive_id_t pid = s.primitive_id;
    // Surfaces whose primitive was not copied by an earlier clone through this table are left out.
    if (pid >= remap->capacity || remap->map[pid] == VEXO_INVALID_ID) {
      VEXO_LOG_WARN("Surface %d references unused primitive %u, skipping", (int)s.mc_surface_id, (unsigned)pid);
      continue;
    }
    // The surface's leaves are made anew over the copied primitive: source
    // node ids mean nothing in the destination.
    int8_t user_inverted = 0;
    // The user's inversion is read from the source's positive leaf, when that node id is valid.
    if (s.pos_node < src->nodes.count) user_inverted = src->nodes.data[s.pos_node].data.primitive.inverted;
    // As for leaves, the destination's storage flag and the user's inversion combine by
    // exclusive-or.
    const auto inverted = (int8_t)((remap->inverted[pid] != 0) != (user_inverted != 0));
    vexo_surface_entry_t copy = s;
    copy.primitive_id = remap->map[pid];
    copy.pos_node = vexo_add_primitive_node(dst, copy.primitive_id, +1, inverted, s.mc_surface_id);
    copy.neg_node = vexo_add_primitive_node(dst, copy.primitive_id, -1, inverted, s.mc_surface_id);
    copy.expanded_pos_node = VEXO_INVALID_ID;  // the expansion is redone on demand
    copy.expanded_neg_node = VEXO_INVALID_ID;
    if (copy.pos_node == VEXO_INVALID_ID || copy.neg_node == VEXO_INVALID_ID || !vec_push(dst->surfaces, copy))
      return -1;
  }
  // New surfaces and nodes make the destination's cached query tables stale.
  vexo_system_invalidate_query_caches(dst, -1);
  return 0;
}

// Copies only materials named by destination cells that the destination lacks and the source has.
// Afterwards it points every cell's material index at the destination's table.
int vexo_copy_referenced_materials(vexo_system_t* dst, const vexo_system_t* src) {
  if (!dst || !src) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_copy_referenced_materials: NULL argument");
    return -1;
  }
  for (size_t i = 0; i < dst->cells.count; ++i) {
    const int32_t number = dst->cells.data[i].material_id;
    // Because each copy is pushed into `dst` at once, a second cell with the same number finds it
    // here and is skipped.
    if (number == 0 || find_material(dst, number) >= 0) continue;
    const int from = find_material(src, number);
    if (from < 0) continue;  // a mixture number, or a material the source lacks
    vexo_material_t copy;
    if (!material_copy(copy, src->materials.data[from])) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_copy_referenced_materials: failed to copy material %d",
                            (int)number);
      return -1;
    }
    // On a failed push the copy's owned contents are released, since the vector did not take them.
    if (!vec_push(dst->materials, copy)) {
      material_free_contents(copy);
      return -1;
    }
  }
  // Cells carried the source's material indices; point them at the copies.
  refresh_material_indices(dst);
  return 0;
}

// A source mixture is added when a destination cell names either its material number or its
// mixture number. It is skipped when the destination already has that mixture number.
int vexo_copy_referenced_mixtures(vexo_system_t* dst, const vexo_system_t* src) {
  if (!dst || !src) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_copy_referenced_mixtures: NULL argument");
    return -1;
  }
  for (size_t m = 0; m < src->mixtures.count; ++m) {
    const vexo_mixture_t& mix = src->mixtures.data[m];
    bool used = false, present = false;
    for (size_t i = 0; i < dst->cells.count && !used; ++i) {
      const int32_t number = dst->cells.data[i].material_id;
      used = number != 0 && (number == mix.mc_material_id || number == mix.mixture_id);
    }
    for (size_t k = 0; k < dst->mixtures.count && !present; ++k) present = dst->mixtures.data[k].mixture_id == mix.mixture_id;
    if (used && !present && vexo_add_mixture(dst, &mix) < 0) return -1;
  }
  return 0;
}

// Gathers the distinct transformation numbers used by filled cells (fill universe above 0) and by
// surfaces. It copies those the source defines and the destination does not.
int vexo_copy_referenced_transforms(vexo_system_t* dst, const vexo_system_t* src) {
  if (!dst || !src) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_copy_referenced_transforms: NULL argument");
    return -1;
  }
  try {
    std::vector<int32_t> wanted;
    wanted.reserve(256);
    for (size_t i = 0; i < dst->cells.count; ++i) {
      const vexo_cell_entry_t& c = dst->cells.data[i];
      if (c.fill_universe > 0 && c.fill_transform != 0 && !has_number(wanted, c.fill_transform))
        wanted.push_back(c.fill_transform);
    }
    for (size_t i = 0; i < dst->surfaces.count; ++i) {
      const int32_t t = dst->surfaces.data[i].transform_id;
      if (t != 0 && !has_number(wanted, t)) wanted.push_back(t);
    }
    for (int32_t t : wanted) {
      const vexo_transform_t* tr = vexo_get_transform(src, t);
      // Numbers the source does not define, or the destination already has, are skipped.
      if (!tr || vexo_get_transform(dst, t)) continue;
      const vexo_transform_t copy = *tr;
      if (!vec_push(dst->transforms, copy)) return -1;
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_copy_referenced_transforms: out of memory");
    return -1;
  }
  // The new transformations make the destination's cached tables stale, including the fill
  // matrices built from them.
  vexo_system_invalidate_query_caches(dst, -1);
  return 0;
}

// Keeps a source cell-complement reference only when both the referencing and the referenced cell
// number are among the destination's cells.
int vexo_copy_referenced_cell_refs(vexo_system_t* dst, const vexo_system_t* src) {
  if (!dst || !src) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_copy_referenced_cell_refs: NULL argument");
    return -1;
  }
  try {
    std::unordered_set<int32_t> numbers;
    // The set holds the destination's cell numbers for constant-time membership tests; duplicate
    // numbers collapse.
    for (size_t i = 0; i < dst->cells.count; ++i) numbers.insert(dst->cells.data[i].mc_cell_id);
    for (size_t i = 0; i < src->cell_refs.count; ++i) {
      vexo_cell_ref_t ref = src->cell_refs.data[i];
      if (!numbers.count(ref.referenced_cell_id) || !numbers.count(ref.referencing_cell_id)) continue;
      // The placeholder is a node of the source; it has no counterpart here.
      ref.placeholder_node = VEXO_INVALID_ID;
      if (!vec_push(dst->cell_refs, ref)) return -1;
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_copy_referenced_cell_refs: out of memory");
    return -1;
  }
  return 0;
}

}  // extern "C"
