// The export context shared by the MCNP, OpenMC and Serpent writers, and the
// system rewrites they rely on: synthetic surface numbers, the canonical
// surface map, the universe-depth filter and macrobody replacement.
#include "vexo_export_context.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexo_error.h"
#include "vexo_export.hpp"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_macrobody.h"
#include "vexo_numbering.hpp"
#include "vexo_ops.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// A usable id must differ from VEXO_INVALID_ID and must index an existing node. Both tests guard
// every nodes.data access in this file.
bool valid_node(const vexo_system_t& sys, vexo_node_id_t id) { return id != VEXO_INVALID_ID && id < sys.nodes.count; }

// Visits every node of the tree under `root` once, children before parents,
// without recursion. `visit(id)` returns false to stop the walk.
template <class Visit>
bool walk_post_order(const vexo_system_t& sys, vexo_node_id_t root, std::vector<uint8_t>& seen, Visit visit) {
  // A node is entered only if it exists, lies inside the caller's seen vector and has not been
  // reached before. Nodes created during the walk have ids past seen.size(), so they are never
  // entered. Because seen is shared across calls, a subtree finished by an earlier walk is skipped
  // whole. A root that was already seen makes the walk visit nothing and return true.
  auto fresh = [&](vexo_node_id_t id) { return valid_node(sys, id) && id < seen.size() && !seen[id]; };
  if (!fresh(root)) return true;
  std::vector<std::pair<vexo_node_id_t, bool>> stack;
  stack.push_back({root, false});
  while (!stack.empty()) {
    // The entry is copied out because the pushes below may reallocate the stack. Each entry comes
    // up twice: first unexpanded, when its children are pushed, then expanded, once every child
    // has been visited, when the node itself goes to visit.
    auto [id, expanded] = stack.back();
    if (expanded) {
      stack.pop_back();
      if (!visit(id)) return false;
      continue;
    }
    // A node can sit on the stack twice before it is expanded. For example, union(X, X) pushes X
    // for both operands, and the later copy is dropped here so X is visited once.
    if (seen[id]) {
      stack.pop_back();
      continue;
    }
    seen[id] = 1;
    // This is marked through back() before any push, while the reference still points at this
    // entry.
    stack.back().second = true;
    const vexo_node_t& n = sys.nodes.data[id];
    vexo_operation_t op = VEXO_NODE_OP(&n);
    if (op == VEXO_OP_PRIMITIVE) continue;
    // Right is pushed first so that the left operand is popped and visited first, and a complement
    // has only a left operand. Example: union(A, intersection(A, C)) visits A, then C, then the
    // intersection, then the union.
    if (op != VEXO_OP_COMPLEMENT && fresh(n.data.op.right)) stack.push_back({n.data.op.right, false});
    if (fresh(n.data.op.left)) stack.push_back({n.data.op.left, false});
  }
  return true;
}

// The universe-depth map stores depth + 1, and 0 for "no depth", so that
// int_map_get's -1 keeps meaning "not known".
constexpr int32_t k_no_depth = 0;

// For each cell's universe, this climbs through the cells that fill it until it reaches a universe
// with a known depth, then stores depths back down the chain. Example: universe 3 is filled by a
// cell in universe 2, which is filled by a cell in universe 0 (stored as 1). The chain is [3, 2],
// so 2 gets 2 and 3 gets 3, meaning depths 1 and 2.
void fill_depths(const vexo_system_t& sys, vexo_int_map_t& cache) {
  // First filler of each universe, in cell order: its FILL, then the
  // elements of its lattice array.
  std::unordered_map<int32_t, size_t> filler;
  for (size_t i = 0; i < sys.cells.count; ++i) {
    const vexo_cell_entry_t& c = sys.cells.data[i];
    // A fill of 0 is not recorded. emplace keeps the first filler, so when several cells fill one
    // universe, the earliest cell decides its parent.
    if (c.fill_universe != 0) filler.emplace(c.fill_universe, i);
    if (c.lat_fill)
      for (size_t k = 0; k < c.lat_fill_count; ++k) filler.emplace(c.lat_fill[k], i);
  }
  // Universe 0 is the top, at depth 0, stored as 1. Its presence also tells
  // vexo_should_export_cell that the cache has been filled.
  int_map_put(cache, 0, 1);
  std::vector<int32_t> chain;
  std::unordered_map<int32_t, bool> on_chain;
  for (size_t i = 0; i < sys.cells.count; ++i) {
    int32_t u = sys.cells.data[i].universe_id;
    if (int_map_get(cache, u) >= 0) continue;
    chain.clear();
    on_chain.clear();
    int32_t base;  // encoded depth of the universe the chain ends in
    for (;;) {
      int32_t known = int_map_get(cache, u);
      if (known >= 0) {
        base = known;
        break;
      }
      auto f = filler.find(u);
      // on_chain is checked after the cache lookup, so a cycle is only detected among universes
      // met in this chain.
      if (f == filler.end() || on_chain.count(u)) {  // nobody fills it, or a fill cycle
        base = k_no_depth;
        break;
      }
      chain.push_back(u);
      on_chain[u] = true;
      u = sys.cells.data[f->second].universe_id;
    }
    // When the chain ends in no depth, every universe on it stores 0. int_map_get then reports it
    // as known, so it is not walked again.
    for (size_t k = chain.size(); k-- > 0;) {
      if (base != k_no_depth) ++base;
      int_map_put(cache, chain[k], base);
    }
  }
}

}  // namespace

export_context_t* export_context_create(vexo_export_format_t format, vexo_surface_emit_policy_t surface_policy,
                                        FILE* out, bool deduplicate, int32_t next_synthetic_surface_id,
                                        int universe_depth, int fill_depth) {
  // calloc leaves every field not set below at zero or null. When arena_init fails, ctx is
  // non-null and free releases it.
  auto* ctx = static_cast<export_context_t*>(std::calloc(1, sizeof(export_context_t)));
  if (!ctx || !arena_init(&ctx->arena)) {
    std::free(ctx);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "export_context_create: out of memory");
    return nullptr;
  }
  ctx->out = out;
  ctx->format = format;
  ctx->surface_policy = surface_policy;
  ctx->deduplicate = deduplicate;
  ctx->trcl_export_mode = VEXO_TRCL_EXPORT_PRESERVE;
  ctx->transform_export_mode = VEXO_TR_EXPORT_ORIGINAL;
  ctx->mcnp_max_col = 80;
  ctx->mcnp_cont_indent = 5;
  ctx->universe_depth = universe_depth;
  ctx->fill_depth = fill_depth;
  // Synthetic surface numbers start at 1 or higher, so a zero or negative request becomes 1.
  ctx->next_synthetic_surface_id = next_synthetic_surface_id < 1 ? 1 : next_synthetic_surface_id;
  return ctx;
}

// Accepts NULL. Each decomposition owns its copy of the surfaces, which is freed before the array
// itself.
void export_context_destroy(export_context_t* ctx) {
  if (!ctx) return;
  std::free(ctx->prim_to_surface);
  std::free(ctx->prim_to_surface_inverted);
  for (size_t i = 0; i < ctx->decomposition_count; ++i) std::free(ctx->decompositions[i].surfaces);
  std::free(ctx->decompositions);
  arena_free(&ctx->arena);
  std::free(ctx);
}

bool export_context_add_decomposition(export_context_t* ctx, int32_t original_surface_id,
                                      const decomposed_surface_t* surfaces, size_t count) {
  // A NULL surfaces array is accepted only with count 0, which stores a null pointer.
  if (!ctx || (!surfaces && count)) return false;
  if (ctx->decomposition_count == ctx->decomposition_capacity) {
    // Capacity starts at 4 and doubles. If the grow or the copy fails, nothing is added and the
    // existing entries are kept.
    size_t cap = ctx->decomposition_capacity ? ctx->decomposition_capacity * 2 : 4;
    void* grown = std::realloc(ctx->decompositions, cap * sizeof(macrobody_decomposition_t));
    if (!grown) return false;
    ctx->decompositions = static_cast<macrobody_decomposition_t*>(grown);
    ctx->decomposition_capacity = cap;
  }
  decomposed_surface_t* copy = nullptr;
  if (count) {
    // The caller's array is copied, so the caller may free it once this returns.
    // export_context_destroy releases the copy.
    copy = static_cast<decomposed_surface_t*>(std::malloc(count * sizeof(decomposed_surface_t)));
    if (!copy) return false;
    std::memcpy(copy, surfaces, count * sizeof(decomposed_surface_t));
  }
  ctx->decompositions[ctx->decomposition_count++] = {original_surface_id, copy, count};
  return true;
}

// Linear scan. When the same original id was added more than once, the first one added is
// returned.
const macrobody_decomposition_t* find_decomposition(const export_context_t* ctx, int32_t original_surface_id) {
  if (!ctx) return nullptr;
  for (size_t i = 0; i < ctx->decomposition_count; ++i)
    if (ctx->decompositions[i].original_surface_id == original_surface_id) return &ctx->decompositions[i];
  return nullptr;
}

bool is_macrobody(vexo_primitive_type_t type) { return vexo_is_macrobody(type); }

// Falls back to the current root when the original is not wanted or is not a usable node. That
// current root may itself be invalid.
vexo_node_id_t export_root(const vexo_system_t& sys, const vexo_cell_entry_t& cell, bool prefer_original) {
  if (prefer_original && valid_node(sys, cell.original_root_node_id)) return cell.original_root_node_id;
  return cell.root_node_id;
}

// The new record names only a positive-side leaf (neg_node is invalid), has no expanded forms and
// has a transmissive boundary. Returns the record's index in sys->surfaces, or -1.
int append_surface_record(vexo_system_t* sys, int32_t number, vexo_primitive_id_t primitive, vexo_node_id_t node) {
  vexo_surface_entry_t s{};
  s.mc_surface_id = number;
  s.primitive_id = primitive;
  s.pos_node = node;
  s.neg_node = VEXO_INVALID_ID;
  s.boundary_type = VEXO_BOUNDARY_TRANSMISSIVE;
  s.expanded_pos_node = s.expanded_neg_node = VEXO_INVALID_ID;
  if (!vec_push(sys->surfaces, s)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "append_surface_record: failed to allocate surface %d", (int)number);
    return -1;
  }
  // Keeps the system's automatic numbering past the new number, except at INT32_MAX, where number
  // + 1 would overflow. Example: with next_auto_surface_id 10, number 10 moves it to 11, while
  // number 7 leaves it at 10.
  if (sys->next_auto_surface_id <= number && number < INT32_MAX) sys->next_auto_surface_id = number + 1;
  surface_lookup_sync(sys);
  // The lookup and every query cache depend on the surface list, which has just grown.
  vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  return (int)(sys->surfaces.count - 1);
}

namespace {

// Replaces macrobody and one-sheet-cone leaves by the expanded forms of
// their primitives in every cell's export roots. All new roots are built
// before any is stored, so a failure leaves the cells as they were.
int expand_tree_level(vexo_system_t* sys, export_context_t* ctx, bool poll_interrupt, const char* fn) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  const size_t prim_count = sys->primitives.count;
  // forms holds the negative and positive expanded nodes for each primitive. A pair is taken only
  // when both nodes are valid, and a later record overwrites an earlier one.
  std::vector<std::pair<vexo_node_id_t, vexo_node_id_t>> forms(prim_count, {VEXO_INVALID_ID, VEXO_INVALID_ID});
  std::vector<uint8_t> tried(prim_count, 0);
  for (size_t i = 0; i < sys->surfaces.count; ++i) {
    const vexo_surface_entry_t& s = sys->surfaces.data[i];
    if (s.primitive_id < prim_count && valid_node(*sys, s.expanded_neg_node) && valid_node(*sys, s.expanded_pos_node))
      forms[s.primitive_id] = {s.expanded_neg_node, s.expanded_pos_node};
  }
  auto needs_form = [&](const vexo_node_t& n) {
    if (VEXO_NODE_OP(&n) != VEXO_OP_PRIMITIVE || n.data.primitive.primitive_id >= prim_count) return false;
    const vexo_primitive_entry_t& p = sys->primitives.data[n.data.primitive.primitive_id];
    if (vexo_is_macrobody(p.type)) return true;
    bool cone = p.type == VEXO_PRIMITIVE_CONE_X || p.type == VEXO_PRIMITIVE_CONE_Y || p.type == VEXO_PRIMITIVE_CONE_Z;
    // Cones count only when sheet_selection is non-zero. The field is read through cone_x for all
    // three axes.
    return cone && p.data.cone_x.sheet_selection != 0;
  };
  // Expands, once, every referenced body whose records carry no form.
  auto ensure_form = [&](vexo_primitive_id_t prim) {
    // tried lets each primitive attempt expansion only once per call. A failed or refused
    // expansion is therefore not retried for every leaf that uses it.
    if (tried[prim] || valid_node(*sys, forms[prim].first)) return;
    tried[prim] = 1;
    // A body whose record names a transformation it does not carry yet is
    // in its own frame; components built from it would land in the wrong
    // place, so it stays a body (written with its TR number).
    for (size_t i = 0; i < sys->surfaces.count; ++i) {
      const vexo_surface_entry_t& s = sys->surfaces.data[i];
      if (s.primitive_id == prim && s.transform_id != 0 && !s.transform_applied) {
        VEXO_LOG_INFO("Primitive %u is placed by TR%d; it is not expanded", prim, (int)s.transform_id);
        return;
      }
    }
    // The expansion is given a local copy of the entry rather than a pointer into the system's
    // primitive array.
    vexo_primitive_entry_t p = sys->primitives.data[prim];
    vexo_node_id_t neg = VEXO_INVALID_ID, pos = VEXO_INVALID_ID;
    int rc = vexo_is_macrobody(p.type) ? vexo_expand_macrobody_immediate(sys, p.type, &p.data, &neg, &pos)
                                       : vexo_expand_1sheet_cone_immediate(sys, p.type, &p.data, &neg, &pos);
    if (rc != 0) {
      VEXO_LOG_INFO("Primitive %u (%s) has no expansion into plain surfaces: %s", prim,
                    vexo_is_macrobody(p.type) ? "macrobody" : "one-sheet cone", vexo_get_error_detail());
      return;
    }
    forms[prim] = {neg, pos};
    // Records that already carry a valid negative form are left alone. The rest get this pair, so
    // the scan at the top finds it in later calls.
    for (size_t i = 0; i < sys->surfaces.count; ++i) {
      vexo_surface_entry_t& s = sys->surfaces.data[i];
      if (s.primitive_id == prim && !valid_node(*sys, s.expanded_neg_node)) {
        s.expanded_neg_node = neg;
        s.expanded_pos_node = pos;
      }
    }
  };

  // Only changed nodes are recorded; one walk state serves every cell, so
  // shared subtrees are rewritten once.
  std::unordered_map<vexo_node_id_t, vexo_node_id_t> rewritten;
  std::vector<uint8_t> seen(sys->nodes.count, 0);
  auto rewrite = [&](vexo_node_id_t root) -> vexo_node_id_t {
    if (!valid_node(*sys, root) || root >= seen.size()) return root;
    bool ok = walk_post_order(*sys, root, seen, [&](vexo_node_id_t id) {
      vexo_node_t n = sys->nodes.data[id];  // copy: creating nodes moves the array
      vexo_operation_t op = VEXO_NODE_OP(&n);
      vexo_node_id_t out = id;
      // A leaf becomes the negative form when its effective sense is negative, and the positive
      // form otherwise, including zero. A leaf whose body has no form stays as it is.
      if (op == VEXO_OP_PRIMITIVE) {
        if (needs_form(n)) {
          ensure_form(n.data.primitive.primitive_id);
          const auto& f = forms[n.data.primitive.primitive_id];
          int effective = n.data.primitive.inverted ? -n.data.primitive.sense : n.data.primitive.sense;
          if (valid_node(*sys, f.first)) out = effective < 0 ? f.first : f.second;
        }
      } else {
        auto mapped = [&](vexo_node_id_t c) {
          auto it = rewritten.find(c);
          return it == rewritten.end() ? c : it->second;
        };
        vexo_node_id_t l = mapped(n.data.op.left);
        vexo_node_id_t r = op == VEXO_OP_COMPLEMENT ? VEXO_INVALID_ID : mapped(n.data.op.right);
        bool changed = l != n.data.op.left || (op != VEXO_OP_COMPLEMENT && r != n.data.op.right);
        if (changed) {
          switch (op) {
            case VEXO_OP_UNION: out = vexo_create_union(sys, l, r); break;
            case VEXO_OP_INTERSECTION: out = vexo_create_intersection(sys, l, r); break;
            case VEXO_OP_DIFFERENCE: out = vexo_create_difference(sys, l, r); break;
            case VEXO_OP_COMPLEMENT: out = vexo_create_complement(sys, l); break;
            default: out = id; break;
          }
          // A failed node creation stops the walk, and rewrite then returns VEXO_INVALID_ID.
          if (out == VEXO_INVALID_ID) return false;
          sys->nodes.data[out].material_id = n.material_id;
        }
      }
      // A node that was left as it was gets no entry here, so mapped and the root lookup fall back
      // to the id itself.
      if (out != id) rewritten[id] = out;
      return true;
    });
    if (!ok) return VEXO_INVALID_ID;
    // This also covers a root already walked for an earlier cell: the walk visits nothing, and the
    // earlier replacement is found here.
    auto it = rewritten.find(root);
    return it == rewritten.end() ? root : it->second;
  };

  struct change { size_t cell; vexo_node_id_t root, original; };
  std::vector<change> changes;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    // Polled once per cell, and an interruption returns -1 like any other failure.
    if (poll_interrupt && interrupted_now()) return -1;
    const vexo_cell_entry_t c = sys->cells.data[i];
    vexo_node_id_t root = rewrite(c.root_node_id);
    vexo_node_id_t original = rewrite(c.original_root_node_id);
    // A root that was already invalid maps to itself and is not an error. Only a valid root that
    // became VEXO_INVALID_ID counts as a failure.
    if ((valid_node(*sys, c.root_node_id) && root == VEXO_INVALID_ID) ||
        (valid_node(*sys, c.original_root_node_id) && original == VEXO_INVALID_ID))
      return -1;
    if (root != c.root_node_id || original != c.original_root_node_id) changes.push_back({i, root, original});
  }
  for (const change& ch : changes) {
    sys->cells.data[ch.cell].root_node_id = ch.root;
    sys->cells.data[ch.cell].original_root_node_id = ch.original;
  }
  // Caches are invalidated only when some cell root actually changed.
  if (!changes.empty()) vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
  if (ctx) ctx->macrobodies_decomposed = changes.size();
  VEXO_LOG_INFO("Tree-level expansion: replaced macrobodies in %d cells using pre-computed nodes",
                (int)changes.size());
  // Returns the number of cells whose current or original root was replaced.
  return (int)changes.size();
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

// Example: surface numbers 5 and 12 give 13. No surfaces, or only non-positive numbers, give 1.
// The result stops at INT32_MAX.
int32_t vexo_next_synthetic_surface_id(const vexo_system_t* sys) {
  if (!sys) return 1;
  int32_t largest = 0;
  for (size_t i = 0; i < sys->surfaces.count; ++i)
    if (sys->surfaces.data[i].mc_surface_id > largest) largest = sys->surfaces.data[i].mc_surface_id;
  return largest < INT32_MAX ? largest + 1 : INT32_MAX;
}

bool vexo_should_export_cell(const vexo_system_t* sys, const vexo_cell_entry_t* cell, int max_depth,
                             vexo_int_map_t* depth_cache) {
  if (!sys || !cell) return false;
  // A negative max_depth turns the filter off, and cells of universe 0 are always exported.
  if (max_depth < 0 || cell->universe_id == 0) return true;
  vexo_int_map_t local{};
  vexo_int_map_t& cache = depth_cache ? *depth_cache : local;
  // Without a caller cache, a local map is built, filled for the whole system and freed on every
  // call. If the map cannot be initialised, the answer is false.
  if (!cache.entries && !int_map_init(cache, 64)) return false;
  // A missing key 0 means fill_depths has not yet run on this cache.
  if (int_map_get(cache, 0) < 0) fill_depths(*sys, cache);
  int32_t encoded = int_map_get(cache, cell->universe_id);
  if (!depth_cache) int_map_free(local);
  // A universe with no depth (stored as 0) is never exported. Example: depth 2 is stored as 3, and
  // with max_depth 1, 3 - 1 = 2 > 1, so the cell is skipped.
  return encoded > k_no_depth && encoded - 1 <= max_depth;
}

void vexo_export_depth_cache_free(vexo_int_map_t* depth_cache) {
  if (depth_cache) int_map_free(*depth_cache);
}

int vexo_build_canonical_surface_map(export_context_t* ctx, vexo_system_t* sys) {
  if (!ctx || !sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_build_canonical_surface_map: NULL argument");
    return -1;
  }
  // Without deduplication, the map is left as it is.
  if (!ctx->deduplicate) return 0;
  const size_t n = sys->primitives.count;
  std::free(ctx->prim_to_surface);
  std::free(ctx->prim_to_surface_inverted);
  // At least one element is allocated, so a system without primitives still gets non-null arrays.
  ctx->prim_to_surface = static_cast<int32_t*>(std::malloc((n ? n : 1) * sizeof(int32_t)));
  ctx->prim_to_surface_inverted = static_cast<int8_t*>(std::calloc(n ? n : 1, 1));
  ctx->prim_to_surface_size = 0;
  if (!ctx->prim_to_surface || !ctx->prim_to_surface_inverted) {
    std::free(ctx->prim_to_surface);
    std::free(ctx->prim_to_surface_inverted);
    ctx->prim_to_surface = nullptr;
    ctx->prim_to_surface_inverted = nullptr;
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_canonical_surface_map: out of memory for %zu primitives",
                          n);
    return -1;
  }
  ctx->prim_to_surface_size = n;
  // -1 marks a primitive that no surface record names.
  for (size_t i = 0; i < n; ++i) ctx->prim_to_surface[i] = -1;
  size_t used = 0;
  for (size_t i = 0; i < sys->surfaces.count; ++i) {
    const vexo_surface_entry_t& s = sys->surfaces.data[i];
    if (s.primitive_id >= n || s.mc_surface_id <= 0) continue;
    int32_t& canon = ctx->prim_to_surface[s.primitive_id];
    // The smallest positive number wins. Example: primitive 7 is named by surface 20 and then by
    // 15, so it gets 15. A later record with 15 again is skipped, so the inverted flag comes from
    // the first record with the winning number.
    if (canon >= 0 && canon <= s.mc_surface_id) continue;
    if (canon < 0) ++used;
    canon = s.mc_surface_id;
    // The inverted flag is read from the record's positive leaf, or from its negative leaf when
    // the positive one is not valid. It is 0 when neither is valid.
    vexo_node_id_t leaf = valid_node(*sys, s.pos_node) ? s.pos_node : s.neg_node;
    ctx->prim_to_surface_inverted[s.primitive_id] =
        valid_node(*sys, leaf) ? sys->nodes.data[leaf].data.primitive.inverted : 0;
  }
  ctx->dedup_hits = 0;
  // Every record whose number is not its primitive's canonical one counts as a dedup hit. In the
  // example, surface 20 is one hit.
  for (size_t i = 0; i < sys->surfaces.count; ++i) {
    const vexo_surface_entry_t& s = sys->surfaces.data[i];
    if (s.primitive_id < n && s.mc_surface_id > 0 && ctx->prim_to_surface[s.primitive_id] != s.mc_surface_id)
      ++ctx->dedup_hits;
  }
  VEXO_LOG_INFO("Built canonical surface map: %zu primitives, %zu dedup hits", used, ctx->dedup_hits);
  return 0;
}

int vexo_assign_missing_surface_ids(vexo_system_t* sys, export_context_t* ctx) {
  if (!sys || !ctx) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_assign_missing_surface_ids: NULL argument");
    return -1;
  }
  try {
    // Original roots are numbered only in TRCL preserve mode.
    const bool preserve = ctx->trcl_export_mode == VEXO_TRCL_EXPORT_PRESERVE;
    // given holds the numbers handed out during this call. All numberless leaves of one primitive
    // therefore share one new number and one record.
    std::unordered_map<vexo_primitive_id_t, int32_t> given;
    std::vector<uint8_t> seen(sys->nodes.count, 0);
    size_t created = 0;
    bool failed = false;
    auto visit = [&](vexo_node_id_t id) {
      vexo_node_t& n = sys->nodes.data[id];
      // Operator nodes, and leaves that already have a positive number, are left alone.
      if (VEXO_NODE_OP(&n) != VEXO_OP_PRIMITIVE || n.data.primitive.mc_surface_id > 0) return true;
      vexo_primitive_id_t prim = n.data.primitive.primitive_id;
      auto it = given.find(prim);
      if (it != given.end()) {
        n.data.primitive.mc_surface_id = it->second;
        return true;
      }
      int32_t number = ctx->next_synthetic_surface_id;
      // Numbers stay within 1 to INT32_MAX - 1, so the increment below cannot overflow.
      if (number <= 0 || number == INT32_MAX) {
        vexo_set_error_detail(VEXO_ERR_OVERFLOW, "vexo_assign_missing_surface_ids: surface numbers exhausted");
        failed = true;
        return false;
      }
      n.data.primitive.mc_surface_id = number;
      // On failure the leaf is reset, so it never carries a number that has no record.
      if (append_surface_record(sys, number, prim, id) < 0) {
        n.data.primitive.mc_surface_id = 0;
        failed = true;
        return false;
      }
      given[prim] = number;
      ++ctx->next_synthetic_surface_id;
      ++ctx->synthetic_surfaces_created;
      ++created;
      VEXO_LOG_INFO("Assigned surface ID %d to primitive %u (type %d)", (int)number, prim,
                    (int)sys->primitives.data[prim].type);
      return true;
    };
    // Both roots of a cell are walked: which one a writer exports depends
    // on its TRCL handling, and numbering a leaf that is not written costs
    // nothing.
    for (size_t i = 0; i < sys->cells.count && !failed; ++i) {
      const vexo_cell_entry_t& c = sys->cells.data[i];
      // The walk's return value is not used: failure is reported through failed, which also skips
      // the original root and ends the loop. seen is shared, so a node reached from several cells
      // is numbered once.
      walk_post_order(*sys, c.root_node_id, seen, visit);
      if (preserve && !failed) walk_post_order(*sys, c.original_root_node_id, seen, visit);
    }
    if (failed) return -1;
    if (created) VEXO_LOG_INFO("Assigned %zu synthetic surface IDs for expanded macrobodies", created);
    return (int)created;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_assign_missing_surface_ids: out of memory");
    return -1;
  }
}

// The vectors and maps used by the expansion throw bad_alloc, which is turned here into
// VEXO_ERR_OUT_OF_MEMORY. Interruption is polled between cells.
int vexo_expand_macrobodies_tree_level(vexo_system_t* sys, export_context_t* ctx) {
  try {
    return expand_tree_level(sys, ctx, true, "vexo_expand_macrobodies_tree_level");
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_expand_macrobodies_tree_level: out of memory");
    return -1;
  }
}

// Runs the same expansion without an export context, so the count of changed cells is returned but
// not stored anywhere.
int vexo_expand_macrobodies_in_cells(vexo_system_t* sys) {
  try {
    return expand_tree_level(sys, nullptr, true, "vexo_expand_macrobodies_in_cells");
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_expand_macrobodies_in_cells: out of memory");
    return -1;
  }
}

}  // extern "C"
