// The lazily built query caches of a system and their protocol: a
// lock-free ready test on the atomic bit set, then a one-byte spin lock, a
// second test, the build and an atomic OR of the bit. Readers trust a cache
// only after seeing its bit set; every edit clears the bits and bumps the
// generation.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bbox.h"
#include "bvh.h"
#include "vexo_cell_regions.hpp"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_spatial_index.h"
#include "vexo_system.h"
#include "vexo_system_internal.hpp"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Surfaces used by more cells than this are skipped by adjacency: it bounds
// the quadratic pairing term (a boundary plane shared by every pin).
constexpr size_t k_adjacency_max_users = 128;

// Every read and update of the ready bits goes through this atomic view; the const_cast lets const
// callers such as the ready test load the bits, and in this file const callers only load through
// it.
std::atomic_ref<uint32_t> cache_state(const vexo_system_t* sys) {
  return std::atomic_ref<uint32_t>(const_cast<vexo_system_t*>(sys)->query_cache_state);
}

// Atomic view of the generation counter, which only vexo_system_invalidate_query_caches increments
// here; readers compare two loads to learn whether any invalidation happened between them.
std::atomic_ref<uint64_t> generation(const vexo_system_t* sys) {
  return std::atomic_ref<uint64_t>(const_cast<vexo_system_t*>(sys)->geometry_generation);
}

// The build lock: spins on an atomic exchange until the old value is 0.
class build_lock {
 public:
  // Spins until the exchange returns 0, yielding between tries. The lock is not re-entrant: a
  // thread that already holds it and constructs another build_lock spins forever, so builders and
  // build_locked must never take it.
  explicit build_lock(vexo_system_t* sys) : flag_(sys->query_cache_build_lock) {
    while (flag_.exchange(1, std::memory_order_acq_rel) != 0) std::this_thread::yield();
  }
  // Releasing in the destructor frees the byte on every return path of rebuild and
  // vexo_system_prepare_query_caches, including early failures.
  ~build_lock() { flag_.store(0, std::memory_order_seq_cst); }
  // Copying is deleted so that each acquire is paired with exactly one release.
  build_lock(const build_lock&) = delete;
  build_lock& operator=(const build_lock&) = delete;

 private:
  // View of the system's one-byte lock; 0 is free and 1 is held.
  std::atomic_ref<uint8_t> flag_;
};

// Maps the public flags to the bits to build, adding one level of prerequisites. For example,
// SPATIAL becomes SPATIAL|UNIVERSES|CELL_SURFACES, ADJACENCY becomes ADJACENCY|CELL_SURFACES, and
// BVH alone stays as it is; unknown bits are masked off.
uint32_t widen_request(int flags) {
  uint32_t bits = flags == -1 ? (uint32_t)VEXO_QUERY_CACHE_ALL : (uint32_t)flags & VEXO_QUERY_CACHE_ALL;
  if (bits & VEXO_QUERY_CACHE_SPATIAL) bits |= VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_CELL_SURFACES;
  if (bits & VEXO_QUERY_CACHE_ADJACENCY) bits |= VEXO_QUERY_CACHE_CELL_SURFACES;
  return bits;
}

// True only when every requested bit is set, so a request of 0 is always ready; the acquire pairs
// with mark_ready so the built storage is visible once the bit is seen.
bool ready(const vexo_system_t* sys, uint32_t bits) {
  return (cache_state(sys).load(std::memory_order_acquire) & bits) == bits;
}

// fetch_or and fetch_and change only their own bit, so bits set or cleared by other calls at the
// same time are kept.
void mark_ready(vexo_system_t* sys, uint32_t bit) { cache_state(sys).fetch_or(bit, std::memory_order_acq_rel); }
void mark_stale(vexo_system_t* sys, uint32_t bit) { cache_state(sys).fetch_and(~bit, std::memory_order_acq_rel); }

// --- freeing -------------------------------------------------------------

void free_universe_index(vexo_system_t* sys) {
  // Cell regions go first because they are built with the universe index. Each record's cell list
  // is freed but the universes vector keeps its storage, and the count drops to 0.
  cell_regions_free(sys);
  for (size_t i = 0; i < sys->universes.count; ++i) vec_free(sys->universes.data[i].cell_indices);
  sys->universes.count = 0;
  // The map is only cleared when it was allocated; a NULL map makes builders fall back to linear
  // scans.
  if (sys->universe_index.entries) int_map_clear(sys->universe_index);
  sys->universe_index_built = false;
}

// Clears each cell's surface list and both surface lookup caches, which build_cell_surface_index
// fills together.
void free_cell_surfaces(vexo_system_t* sys) {
  for (size_t i = 0; i < sys->cells.count; ++i) {
    std::free(sys->cells.data[i].surface_indices);
    sys->cells.data[i].surface_indices = nullptr;
    sys->cells.data[i].surface_index_count = 0;
  }
  std::free(sys->prim_to_surface);
  sys->prim_to_surface = nullptr;
  sys->prim_to_surface_size = 0;
  int_map_free(sys->mc_id_to_surface);
}

// Resets the build state to 0 with release ordering after the index is freed, so a reader that
// sees 0 no longer sees the old index.
void free_spatial(vexo_system_t* sys) {
  vexo_spatial_index_free(sys->spatial_index);
  sys->spatial_index = nullptr;
  std::atomic_ref<int32_t>(sys->spatial_build_state).store(0, std::memory_order_release);
  vexo_spatial_reset_cache();
}

// bvh_dirty stays true until build_bvh succeeds.
void free_bvh(vexo_system_t* sys) {
  vexo_bvh_free(sys->surface_bvh);
  sys->surface_bvh = nullptr;
  sys->bvh_dirty = true;
}

// Every cell's neighbour pointer points into the single pool, so all of them are nulled when the
// pool is freed.
void free_adjacency(vexo_system_t* sys) {
  std::free(sys->neighbor_pool);
  sys->neighbor_pool = nullptr;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    sys->cells.data[i].neighbors = nullptr;
    sys->cells.data[i].neighbor_count = 0;
  }
  sys->cell_adjacency_built = false;
}

// Pairs a cache bit with the function that frees its storage; used for whole teardown,
// invalidation and cleanup after a failed build.
struct cache_desc {
  uint32_t bit;
  void (*free)(vexo_system_t*);
};

const cache_desc k_caches[] = {
    {VEXO_QUERY_CACHE_UNIVERSES, free_universe_index}, {VEXO_QUERY_CACHE_CELL_SURFACES, free_cell_surfaces},
    {VEXO_QUERY_CACHE_SPATIAL, free_spatial},          {VEXO_QUERY_CACHE_BVH, free_bvh},
    {VEXO_QUERY_CACHE_ADJACENCY, free_adjacency},
};

// --- tree walks ----------------------------------------------------------

// Visits every leaf of a region once, left before right, with the sense the
// leaf has within the region (+1 / -1, complements and difference right
// operands negate). Each node is entered once, which also keeps malformed
// (cyclic) trees finite. `stamp` marks visited nodes with `mark`.
template <class Visit>
void walk_leaves(const vexo_system_t* sys, vexo_node_id_t root, std::vector<uint32_t>& stamp, uint32_t mark,
                 Visit visit) {
  // A pending node and the sense it has within the region.
  struct item {
    vexo_node_id_t id;
    int sense;
  };
  // The root starts with sense +1.
  std::vector<item> stack{{root, 1}};
  while (!stack.empty()) {
    item it = stack.back();
    stack.pop_back();
    // Out-of-range ids are skipped. A node reached twice in one region is visited only the first
    // time, so a shared leaf keeps the sense of its first path. Because marks differ per call,
    // stamp needs no reset between walks.
    if (it.id >= sys->nodes.count || stamp[it.id] == mark) continue;
    stamp[it.id] = mark;
    const vexo_node_t& node = sys->nodes.data[it.id];
    switch (VEXO_NODE_OP(&node)) {
      case VEXO_OP_PRIMITIVE: visit(node, it.sense); break;
      // A complement flips the sense of its only operand.
      case VEXO_OP_COMPLEMENT: stack.push_back({node.data.op.left, -it.sense}); break;
      // The right operand of a difference is negated. Left is pushed last, so it is popped and
      // visited first.
      case VEXO_OP_DIFFERENCE:
        stack.push_back({node.data.op.right, -it.sense});
        stack.push_back({node.data.op.left, it.sense});
        break;
      // Every other operator passes its sense unchanged to both operands.
      default:
        stack.push_back({node.data.op.right, it.sense});
        stack.push_back({node.data.op.left, it.sense});
        break;
    }
  }
}

// --- builders (called with the build lock held) ---------------------------

int build_universe_index(vexo_system_t* sys) {
  // Freeing first makes this a full rebuild, so repeated calls do not append duplicate cell
  // entries.
  free_universe_index(sys);
  for (size_t c = 0; c < sys->cells.count; ++c) {
    if (interrupted_now()) return -1;
    const vexo_cell_entry_t& cell = sys->cells.data[c];
    // A negative result means the universe has no record yet.
    int32_t u = int_map_get(sys->universe_index, cell.universe_id);
    // Without map storage, the records built so far are searched linearly instead.
    if (u < 0 && !sys->universe_index.entries) {
      for (size_t i = 0; i < sys->universes.count && u < 0; ++i)
        if (sys->universes.data[i].universe_id == cell.universe_id) u = (int32_t)i;
    }
    if (u < 0) {
      vexo_universe_t rec{};
      rec.universe_id = cell.universe_id;
      // An inverted box, so the first union with a cell's box yields that box.
      rec.bbox = {1e30, -1e30, 1e30, -1e30, 1e30, -1e30};
      if (!vec_reserve(rec.cell_indices, 64) || !vec_push(sys->universes, rec)) {
        // The record never reached the vector, so its cell list must be freed here.
        vec_free(rec.cell_indices);
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_universe_index: failed to create universe %d",
                              (int)cell.universe_id);
        return -1;
      }
      // New records are appended, so universes keep the order in which their first cell appears.
      u = (int32_t)(sys->universes.count - 1);
      // If the record was pushed but the map insert fails, the record remains; build_locked then
      // frees the whole index.
      if (sys->universe_index.entries && !int_map_put(sys->universe_index, cell.universe_id, u)) {
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_universe_index: failed to create universe %d",
                              (int)cell.universe_id);
        return -1;
      }
    }
    vexo_universe_t& rec = sys->universes.data[u];
    // Cells are appended in index order, so each universe's list is ascending.
    if (!vec_push(rec.cell_indices, c)) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_universe_index: failed to add cell to universe %d",
                            (int)cell.universe_id);
      return -1;
    }
    // Cells with an invalid root add no box but are still listed.
    if (cell.root_node_id < sys->nodes.count) rec.bbox = vexo_bbox_union(&rec.bbox, &sys->nodes.data[cell.root_node_id].bbox);
  }
  // Recomputed from scratch so that removed lattices clear the flag.
  sys->has_lattice = false;
  for (size_t c = 0; c < sys->cells.count; ++c)
    if (sys->cells.data[c].lat_type != 0 && sys->cells.data[c].lat_fill) sys->has_lattice = true;
  // Fills of absent universes, cycles and malformed lattices are refused
  // here, so that every query over a prepared system terminates.
  if (check_universe_graph(*sys) != 0) return -1;
  // Regions are built only after the graph check passes.
  if (cell_regions_build(sys, "vexo_build_universe_index") != 0) return -1;
  // Set only after every step succeeds; earlier returns leave it false.
  sys->universe_index_built = true;
  // Guarding the loop avoids iterating universes when INFO logging is off.
  if (vexo_log_enabled(VEXO_LOG_LEVEL_INFO)) {
    VEXO_LOG_INFO("Built universe index: %zu universes", sys->universes.count);
    for (size_t i = 0; i < sys->universes.count; ++i)
      VEXO_LOG_INFO("  Universe %d: %zu cells", (int)sys->universes.data[i].universe_id,
                    sys->universes.data[i].cell_indices.count);
  }
  return 0;
}

// The surface a leaf refers to: by its number when it has one, otherwise by
// its primitive; -1 when neither finds one.
int32_t leaf_surface(const vexo_system_t* sys, const vexo_node_t& leaf) {
  // Only positive numbers are looked up; zero and negatives go straight to the primitive fallback.
  int32_t number = leaf.data.primitive.mc_surface_id;
  if (number > 0) {
    int32_t s = int_map_get(sys->mc_id_to_surface, number);
    if (s >= 0) return s;
  }
  // The fallback is the last surface built on this primitive, as recorded in prim_to_surface.
  vexo_primitive_id_t p = leaf.data.primitive.primitive_id;
  // With no primitives, prim_to_surface is NULL with size 0, so this returns -1.
  return p < sys->prim_to_surface_size ? sys->prim_to_surface[p] : -1;
}

int build_cell_surface_index(vexo_system_t* sys) {
  // Freed first, so a rebuild never mixes old and new lists.
  free_cell_surfaces(sys);
  const char* oom = "vexo_build_cell_surface_index: out of memory";
  // Every slot starts at -1, meaning no surface uses that primitive.
  if (sys->primitives.count > 0) {
    sys->prim_to_surface = static_cast<int32_t*>(std::malloc(sys->primitives.count * sizeof(int32_t)));
    if (!sys->prim_to_surface) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s", oom);
      return -1;
    }
    sys->prim_to_surface_size = sys->primitives.count;
    std::fill_n(sys->prim_to_surface, sys->primitives.count, -1);
  }
  // The smallest power of two, at least 16, with capacity*7 >= surfaces*10+10, keeping the load
  // under about 0.7. For example, 100 surfaces need 1010/7 ≈ 144.3, so 128 is passed over and 256
  // is chosen.
  size_t map_capacity = 16;
  while (map_capacity * 7 < sys->surfaces.count * 10 + 10) map_capacity *= 2;
  if (!int_map_init(sys->mc_id_to_surface, map_capacity)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s", oom);
    return -1;
  }
  // Surfaces are scanned in order, so a later surface on the same primitive overwrites an earlier
  // one in prim_to_surface.
  for (size_t s = 0; s < sys->surfaces.count; ++s) {
    const vexo_surface_entry_t& surf = sys->surfaces.data[s];
    if (surf.primitive_id < sys->prim_to_surface_size) sys->prim_to_surface[surf.primitive_id] = (int32_t)s;
    if (surf.mc_surface_id > 0 && !int_map_put(sys->mc_id_to_surface, surf.mc_surface_id, (int32_t)s)) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s", oom);
      return -1;
    }
  }

  // The vectors below throw bad_alloc; that exception is turned into the same error code the
  // malloc paths set.
  try {
    // Both stamp arrays are shared by all cells; the per-cell mark c+1 is never the initial 0, so
    // they need no clearing.
    std::vector<uint32_t> node_stamp(sys->nodes.count, 0);
    std::vector<uint32_t> surface_stamp(sys->surfaces.count, 0);
    std::vector<size_t> found;
    for (size_t c = 0; c < sys->cells.count; ++c) {
      vexo_cell_entry_t& cell = sys->cells.data[c];
      if (cell.root_node_id >= sys->nodes.count) continue;
      const auto mark = (uint32_t)(c + 1);
      found.clear();
      // The sense is ignored here; only which surfaces a cell touches matters.
      walk_leaves(sys, cell.root_node_id, node_stamp, mark, [&](const vexo_node_t& leaf, int) {
        int32_t s = leaf_surface(sys, leaf);
        // The surface stamp keeps each surface once per cell.
        if (s >= 0 && surface_stamp[s] != mark) {
          surface_stamp[s] = mark;
          found.push_back((size_t)s);
        }
      });
      // Cells with no resolvable surface keep a NULL list and a count of 0.
      if (found.empty()) continue;
      // On failure, lists already given to earlier cells are freed by build_locked through
      // free_cell_surfaces.
      cell.surface_indices = static_cast<size_t*>(std::malloc(found.size() * sizeof(size_t)));
      if (!cell.surface_indices) {
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s", oom);
        return -1;
      }
      // Surfaces are listed in the order the walk first reaches them, left to right.
      std::copy(found.begin(), found.end(), cell.surface_indices);
      cell.surface_index_count = found.size();
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s", oom);
    return -1;
  }
  VEXO_LOG_DEBUG("Built cell-surface index: %zu surfaces, %zu cells", sys->surfaces.count, sys->cells.count);
  return 0;
}

// Cells A and B of one universe are neighbours across surface s when both
// use s with opposite senses. One record per (A, s, B), so a neighbour is
// found across every surface the two share.
int build_adjacency(vexo_system_t* sys) {
  // Freed first; prim_to_surface must already be built, which build_locked and rebuild ensure by
  // building CELL_SURFACES earlier.
  free_adjacency(sys);
  const size_t n_cells = sys->cells.count, n_surfaces = sys->surfaces.count;
  // One element type serves both directions of the compressed lists.
  struct use {
    uint32_t index;  // cell for per-surface lists, surface for per-cell lists
    int8_t sense;
  };
  try {
    // Per cell: its (surface, sense) pairs, each surface once, then the
    // per-surface lists of (cell, sense) in compressed form.
    std::vector<size_t> cell_start(n_cells + 1, 0);
    std::vector<use> cell_uses;
    std::vector<uint32_t> node_stamp(sys->nodes.count, 0), surface_stamp(n_surfaces, 0);
    for (size_t c = 0; c < n_cells; ++c) {
      // An interrupt returns -1, and build_locked then frees the partial state.
      if (interrupted_now()) return -1;
      // Start is set before any skip, so a cell with an invalid root gets an empty range.
      cell_start[c] = cell_uses.size();
      const vexo_cell_entry_t& cell = sys->cells.data[c];
      if (cell.root_node_id >= sys->nodes.count) continue;
      const auto mark = (uint32_t)(c + 1);
      size_t first = cell_uses.size();
      walk_leaves(sys, cell.root_node_id, node_stamp, mark, [&](const vexo_node_t& leaf, int sense) {
        vexo_primitive_id_t p = leaf.data.primitive.primitive_id;
        // The surface is found by primitive only; surface numbers are not used here, unlike
        // leaf_surface.
        int32_t s = p < sys->prim_to_surface_size ? sys->prim_to_surface[p] : -1;
        // The first leaf on a surface fixes the cell's sense for it, and later leaves on that
        // surface are ignored.
        if (s < 0 || surface_stamp[s] == mark) return;
        surface_stamp[s] = mark;
        // Effective sense is the walk sense times the leaf sense, negated once more when the leaf
        // is inverted. For example, a leaf with sense -1 that is inverted and sits under a
        // complement gives (-1)(-1)(-1) = -1.
        int effective = sense * leaf.data.primitive.sense * (leaf.data.primitive.inverted ? -1 : 1);
        cell_uses.push_back({(uint32_t)s, (int8_t)effective});
      });
      // Each cell's range is sorted by surface index.
      std::sort(cell_uses.begin() + (ptrdiff_t)first, cell_uses.end(),
                [](const use& a, const use& b) { return a.index < b.index; });
    }
    // The sentinel closes the last cell's range.
    cell_start[n_cells] = cell_uses.size();

    // Counting sort into per-surface ranges. For 3 surfaces and uses on 0, 0 and 2, counts
    // [0,2,0,1] become starts [0,2,2,3].
    std::vector<size_t> surf_start(n_surfaces + 1, 0);
    for (const use& u : cell_uses) surf_start[u.index + 1]++;
    for (size_t s = 0; s < n_surfaces; ++s) surf_start[s + 1] += surf_start[s];
    std::vector<use> surf_users(cell_uses.size());
    // Write cursors start at each surface's start. Cells are fed in order, so each surface's users
    // are ascending by cell.
    std::vector<size_t> fill(surf_start.begin(), surf_start.end() - 1);
    for (size_t c = 0; c < n_cells; ++c)
      for (size_t k = cell_start[c]; k < cell_start[c + 1]; ++k)
        surf_users[fill[cell_uses[k].index]++] = {(uint32_t)c, cell_uses[k].sense};

    // Two passes over the same pairs: count, then fill the one pool.
    auto for_each_neighbour = [&](size_t a, auto emit) {
      // Both passes call this with identical skips, so the fill pass writes exactly the total
      // counted.
      const vexo_cell_entry_t& cell_a = sys->cells.data[a];
      for (size_t k = cell_start[a]; k < cell_start[a + 1]; ++k) {
        const use& ua = cell_uses[k];
        size_t lo = surf_start[ua.index], hi = surf_start[ua.index + 1];
        // Surfaces with more users than the cap are skipped entirely, so cells meeting only across
        // such a surface get no record.
        if (hi - lo > k_adjacency_max_users) continue;
        for (size_t j = lo; j < hi; ++j) {
          const use& ub = surf_users[j];
          // Skips the cell itself and any user with the same sense; only opposite senses pair.
          if (ub.index == a || ub.sense != -ua.sense) continue;
          // Cells in different universes never count as neighbours, even when they share a
          // surface.
          if (sys->cells.data[ub.index].universe_id != cell_a.universe_id) continue;
          emit(ua, ub);
        }
      }
    };
    // The count pass sizes the pool exactly.
    size_t total = 0;
    for (size_t a = 0; a < n_cells; ++a) for_each_neighbour(a, [&](const use&, const use&) { ++total; });
    // With no pairs, the pool stays NULL and every cell gets NULL and 0 below.
    if (total > 0) {
      sys->neighbor_pool = static_cast<vexo_cell_neighbor_t*>(std::malloc(total * sizeof(vexo_cell_neighbor_t)));
      if (!sys->neighbor_pool) {
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_cell_adjacency: failed to allocate %zu neighbors",
                              total);
        return -1;
      }
    }
    size_t next = 0;
    for (size_t a = 0; a < n_cells; ++a) {
      vexo_cell_entry_t& cell_a = sys->cells.data[a];
      size_t start = next;
      for_each_neighbour(a, [&](const use& ua, const use& ub) {
        // Each record holds a's surface number and index, b's cell number and index, and a's
        // sense, in the struct's field order.
        sys->neighbor_pool[next++] = {sys->surfaces.data[ua.index].mc_surface_id, ua.index,
                                      sys->cells.data[ub.index].mc_cell_id, ub.index, ua.sense};
      });
      // Each cell's records are contiguous in the pool because cells are filled in index order.
      cell_a.neighbors = next > start ? sys->neighbor_pool + start : nullptr;
      cell_a.neighbor_count = next - start;
    }
    VEXO_LOG_INFO("Cell adjacency: %zu unique neighbors, pool %.1f MB", total,
                  (double)(total * sizeof(vexo_cell_neighbor_t)) / 1048576.0);
  } catch (const std::bad_alloc&) {
    // Pointers already set into the pool are cleared along with it.
    free_adjacency(sys);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_cell_adjacency: out of memory");
    return -1;
  }
  // The flag is only set once the pool and every pointer are in place.
  sys->cell_adjacency_built = true;
  return 0;
}

// Zero surfaces leave no BVH but still count as success, with bvh_dirty false.
int build_bvh(vexo_system_t* sys) {
  free_bvh(sys);
  if (sys->surfaces.count > 0) {
    sys->surface_bvh = vexo_bvh_build(sys);
    if (!sys->surface_bvh) return -1;
  }
  sys->bvh_dirty = false;
  return 0;
}

// Pairs a cache bit with its builder; each builder frees its own old storage before building.
struct cache_builder {
  uint32_t bit;
  int (*build)(vexo_system_t*);
};

// Build order matters: the spatial index reads the universe and cell-surface
// indices, adjacency the cell-surface index.
const cache_builder k_builders[] = {
    {VEXO_QUERY_CACHE_UNIVERSES, build_universe_index},
    {VEXO_QUERY_CACHE_CELL_SURFACES, build_cell_surface_index},
    {VEXO_QUERY_CACHE_SPATIAL, vexo_spatial_index_build},
    {VEXO_QUERY_CACHE_BVH, build_bvh},
    {VEXO_QUERY_CACHE_ADJACENCY, build_adjacency},
};

// Builds the requested caches whose bits are clear; the caller holds the
// lock. A failed build leaves its bit clear and its storage freed.
int build_locked(vexo_system_t* sys, uint32_t bits) {
  // Runs in table order, so within one call prerequisites are built before the caches that read
  // them.
  for (const cache_builder& b : k_builders) {
    // Caches that were not requested or are already ready are skipped; this recheck under the lock
    // stops a build another thread finished meanwhile from being repeated.
    if (!(bits & b.bit) || ready(sys, b.bit)) continue;
    if (b.build(sys) != 0) {
      // On failure the failed cache's storage is freed and its bit cleared. Caches built earlier
      // in this call stay ready, and later ones are not attempted.
      for (const cache_desc& c : k_caches)
        if (c.bit == b.bit) c.free(sys);
      mark_stale(sys, b.bit);
      return -1;
    }
    mark_ready(sys, b.bit);
  }
  return 0;
}

// The public single-cache builders rebuild under the lock, whatever the bits say.
int rebuild(vexo_system_t* sys, const char* fn, uint32_t bit, uint32_t prerequisites) {
  // Records a NULL-argument error naming the public function.
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  // The lock is held across both the prerequisite and the target builds.
  build_lock lock(sys);
  // Prerequisites are only built when not ready; they are not forced.
  if (build_locked(sys, prerequisites) != 0) return -1;
  // Clearing the bit forces the target to rebuild even when ready. The generation is not bumped
  // here.
  mark_stale(sys, bit);
  return build_locked(sys, bit);
}

}  // namespace

// Frees every cache and zeroes all bits. It takes no lock and leaves the generation unchanged.
void system_free_caches(vexo_system_t* sys) {
  for (const cache_desc& c : k_caches) c.free(sys);
  cache_state(sys).store(0, std::memory_order_release);
}

}  // namespace vexo

using namespace vexo;

extern "C" {

// Unlike prepare, prerequisites are not added, so asking only for SPATIAL does not check
// UNIVERSES; flags 0 returns true.
bool vexo_system_query_cache_ready(const vexo_system_t* sys, int flags) {
  if (!sys) return false;
  uint32_t bits = flags == -1 ? (uint32_t)VEXO_QUERY_CACHE_ALL : (uint32_t)flags & VEXO_QUERY_CACHE_ALL;
  return ready(sys, bits);
}

// A NULL system reads as generation 0.
uint64_t vexo_system_geometry_generation(const vexo_system_t* sys) {
  return sys ? generation(sys).load(std::memory_order_acquire) : 0;
}

// flags 0 does nothing and does not bump the generation; any other value bumps it even when no
// requested bit was set.
void vexo_system_invalidate_query_caches(vexo_system_t* sys, int flags) {
  if (!sys || flags == 0) return;
  uint32_t bits = flags == -1 ? (uint32_t)VEXO_QUERY_CACHE_ALL : (uint32_t)flags & VEXO_QUERY_CACHE_ALL;
  // The old bits decide what to free, so a cache that was never ready is not freed again.
  uint32_t was = cache_state(sys).fetch_and(~bits, std::memory_order_acq_rel);
  generation(sys).fetch_add(1, std::memory_order_acq_rel);
  for (const cache_desc& c : k_caches)
    if (bits & was & c.bit) c.free(sys);
}

// The system's readiness is tested first without the lock.
int vexo_system_prepare_query_caches(vexo_system_t* sys, int flags) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_system_prepare_query_caches: system is NULL");
    return -1;
  }
  uint32_t bits = widen_request(flags);
  // The lock-free fast path; a build is only attempted when some widened bit is clear.
  if (ready(sys, bits)) return 0;
  // Other threads may finish builds while this one waits, and build_locked retests each bit.
  build_lock lock(sys);
  return build_locked(sys, bits);
}

// -1 requests every cache.
int vexo_prepare_query_acceleration(vexo_system_t* sys) { return vexo_system_prepare_query_caches(sys, -1); }

// No prerequisites; any existing index is discarded and rebuilt.
int vexo_build_universe_index(vexo_system_t* sys) {
  return rebuild(sys, "vexo_build_universe_index", VEXO_QUERY_CACHE_UNIVERSES, 0);
}

int vexo_build_cell_surface_index(vexo_system_t* sys) {
  return rebuild(sys, "vexo_build_cell_surface_index", VEXO_QUERY_CACHE_CELL_SURFACES, 0);
}

// Returns at once only when both the flag and the bit agree. Otherwise adjacency is rebuilt, with
// the cell-surface index built first if it is not ready.
int vexo_build_cell_adjacency(vexo_system_t* sys) {
  if (sys && sys->cell_adjacency_built && ready(sys, VEXO_QUERY_CACHE_ADJACENCY)) return 0;
  return rebuild(sys, "vexo_build_cell_adjacency", VEXO_QUERY_CACHE_ADJACENCY, VEXO_QUERY_CACHE_CELL_SURFACES);
}

// Uses the map only when it holds entries; otherwise records are scanned linearly. After the index
// is freed both are empty, so NULL is returned.
vexo_universe_t* vexo_get_universe(vexo_system_t* sys, int32_t universe_id) {
  if (!sys) return nullptr;
  if (sys->universe_index.count > 0) {
    int32_t u = int_map_get(sys->universe_index, universe_id);
    // The stored index is range-checked before the record is returned.
    return (u >= 0 && (size_t)u < sys->universes.count) ? &sys->universes.data[u] : nullptr;
  }
  for (size_t i = 0; i < sys->universes.count; ++i)
    if (sys->universes.data[i].universe_id == universe_id) return &sys->universes.data[i];
  return nullptr;
}

int vexo_get_universe_cells(vexo_system_t* sys, int32_t universe_id, vexo_cell_entry_t** out_cells,
                            size_t max_cells) {
  if (!sys || !out_cells) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_get_universe_cells: NULL argument");
    return -1;
  }
  const vexo_universe_t* u = vexo_get_universe(sys, universe_id);
  // An unknown universe yields 0 cells, not an error.
  if (!u) return 0;
  // Returns the number copied, at most max_cells, not the universe's total. The pointers are
  // borrowed from the cells vector.
  size_t n = std::min(max_cells, u->cell_indices.count);
  for (size_t i = 0; i < n; ++i) out_cells[i] = &sys->cells.data[u->cell_indices.data[i]];
  return (int)n;
}

// Returns -1 when adjacency is not built or the index is out of range. With several neighbours
// across one surface, the first record in pool order is returned, which is the lowest cell index.
int vexo_find_neighbor_cell(const vexo_system_t* sys, size_t cell_index, int32_t surface_id) {
  if (!sys || !sys->cell_adjacency_built || cell_index >= sys->cells.count) return -1;
  const vexo_cell_entry_t& cell = sys->cells.data[cell_index];
  for (size_t i = 0; i < cell.neighbor_count; ++i)
    if (cell.neighbors[i].surface_id == surface_id) return (int)cell.neighbors[i].neighbor_index;
  return -1;
}

}  // extern "C"
