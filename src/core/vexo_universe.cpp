// Universes: locating the cell that holds a point by descending from
// universe 0 through fills and lattices, and the check of the universe
// graph made when the universe index is built.
//
// Location is depth-first with early exit and allocates nothing: every
// level keeps its point and matrix in its own frame, and the depth is
// bounded. The index build refuses fills of absent universes and cycles, so
// a prepared system cannot make the walk loop; the descent budget below
// still bounds the work if the geometry is edited behind the index's back.
#include "vexo_universe.h"

#include <new>
#include <vector>

#include "vexo_cell_regions.hpp"
#include "vexo_error.h"
#include "vexo_eval.hpp"
#include "vexo_hashmap.hpp"
#include "vexo_log.h"
#include "vexo_universe.hpp"
#include "vexo_spatial_index.h"

namespace vexo {
namespace {

constexpr const char* k_index_missing = "universe index is not prepared; call vexo_prepare_query_acceleration()";

// The single-cell search gives up at this depth; the all-cells walk records
// hits down to depth 99 and descends no further.
constexpr int k_max_depth = 100;
// Descents allowed per query. A prepared system has no cycles, so this only
// bites when fills were edited after the index was built (a cycle of
// overlapping cells would otherwise take exponential time to exhaust the
// depth limit).
constexpr size_t k_descent_budget = size_t(1) << 20;

// A cell nests other geometry when it is filled, or is a lattice that has a
// fill array (a lattice without one is located as a plain cell).
bool is_lattice(const vexo_cell_entry_t& c) { return c.lat_type != 0 && c.lat_fill != nullptr; }

bool system_has_nesting(const vexo_system_t& sys) {
  for (size_t i = 0; i < sys.cells.count; ++i) {
    const vexo_cell_entry_t& c = sys.cells.data[i];
    if (c.fill_universe > 0 || is_lattice(c)) return true;
  }
  return false;
}

// The universe's record in the index; the map is absent when its allocation
// failed, and the records are scanned then.
const vexo_universe_t* universe_record(const vexo_system_t& sys, int32_t universe_id) {
  if (sys.universe_index.count > 0) {
    int32_t u = int_map_get(sys.universe_index, universe_id);
    return (u >= 0 && (size_t)u < sys.universes.count) ? &sys.universes.data[u] : nullptr;
  }
  for (size_t i = 0; i < sys.universes.count; ++i)
    if (sys.universes.data[i].universe_id == universe_id) return &sys.universes.data[i];
  return nullptr;
}

bool cell_holds(const vexo_system_t& sys, size_t index, double x, double y, double z) {
  return contains_point(sys, sys.cells.data[index].root_node_id, x, y, z);
}

// First cell of universe 0, in cell order, whose region holds the point;
// -1 when none does. For systems without nesting and without the index.
long find_flat_cell(const vexo_system_t& sys, double x, double y, double z) {
  for (size_t i = 0; i < sys.cells.count; ++i)
    if (sys.cells.data[i].universe_id == 0 && cell_holds(sys, i, x, y, z)) return (long)i;
  return -1;
}

void report_not_found(const char* fn, double x, double y, double z) {
  vexo_set_error_detail(VEXO_ERR_NOT_FOUND, "%s: no cell holds the point (%g, %g, %g)", fn, x, y, z);
}

// The placement of a filled cell's universe: F from its fill transformation
// (fill_transform > 0), composed after the accumulated A when there is one,
// inverted. False, with the error recorded, for an unknown or rejected
// transformation or a singular product.
bool fill_placement(const vexo_system_t& sys, const vexo_cell_entry_t& cell, const vexo_matrix_t* a,
                    vexo_matrix_t* out, const char* fn) {
  vexo_matrix_t f;
  const vexo_transform_t* tr = vexo_get_transform(&sys, cell.fill_transform);
  if (!tr) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: cell %d is placed by transformation %d, which does not exist", fn,
                          (int)cell.mc_cell_id, (int)cell.fill_transform);
    return false;
  }
  if (!vexo_matrix_from_mcnp(&f, tr->cosines, tr->value_count, false)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: transformation %d of cell %d gives no invertible matrix", fn,
                          (int)cell.fill_transform, (int)cell.mc_cell_id);
    return false;
  }
  if (!a) {
    *out = f;
    return true;
  }
  vexo_matrix_multiply(out, a, &f);
  if (!vexo_matrix_invert(out)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: placement of cell %d through transformation %d is singular", fn,
                          (int)cell.mc_cell_id, (int)cell.fill_transform);
    return false;
  }
  return true;
}

// A * F inverted into *out; false when singular (fill_placement then
// reports it).
bool placed_after(const vexo_matrix_t& a, const vexo_matrix_t& f, vexo_matrix_t* out) {
  vexo_matrix_multiply(out, &a, &f);
  return vexo_matrix_invert(out);
}

// One point-location query. In `kAll` mode every cell holding the point is
// recorded (containers before what they contain); otherwise the walk stops
// at the first cell that is not filled.
template <bool kAll>
struct walker {
  static constexpr bool all = kAll;

  const vexo_system_t& sys;
  const char* fn;
  bool trace;
  vexo_cell_hit_t* hits;
  size_t max_hits;
  size_t count = 0;
  size_t budget = k_descent_budget;
  perf_tally tally;

  enum result { NOT_FOUND, FOUND, ERROR };

  bool full() const { return all && count >= max_hits; }

  void record(const vexo_cell_entry_t& c, size_t index, int32_t fill, int depth, double lx, double ly, double lz) {
    if (count >= max_hits) return;
    hits[count++] = {c.mc_cell_id, (int32_t)index, c.material_id, c.universe_id, fill, depth, lx, ly, lz};
  }

  result fail_budget() {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE,
                          "%s: gave up after %zu descents; fills were edited after the universe index was built "
                          "(call vexo_prepare_query_acceleration())",
                          fn, k_descent_budget);
    return ERROR;
  }

  // Universe `universe_id` at `depth` (its record `known` when the caller
  // has it, else null), reference point g, accumulated matrix `a` since the
  // last lattice element (null: none).
  result visit(const vexo_universe_t* known, int32_t universe_id, double gx, double gy, double gz,
               const vexo_matrix_t* a, int depth) {
    if (!all && depth >= k_max_depth) return NOT_FOUND;
    if (budget == 0) return fail_budget();
    --budget;
    double lx = gx, ly = gy, lz = gz;
    if (a) vexo_matrix_transform_point_inverse(a, &lx, &ly, &lz);
    if (trace)
      VEXO_LOG_DEBUG("depth=%d universe=%d global=(%.4f,%.4f,%.4f) local=(%.4f,%.4f,%.4f)", depth, (int)universe_id,
                     gx, gy, gz, lx, ly, lz);
    const vexo_universe_t* u = known ? known : universe_record(sys, universe_id);
    if (!u) {
      if (!all || depth == 0) return NOT_FOUND;  // an empty system has no universe 0
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: universe %d has no cells", fn, (int)universe_id);
      return ERROR;
    }
    const size_t* list = u->cell_indices.data;
    const size_t n = u->cell_indices.count;
    const bool may_descend = all ? depth != k_max_depth - 1 : true;
    for (size_t k = 0; k < n; ++k) {
      const size_t index = list[k];
      if (index >= sys.cells.count) continue;
      const vexo_cell_entry_t& c = sys.cells.data[index];
      if (is_lattice(c)) {
        // The lattice cell's own region is not tested: its index range (or
        // the cell it fills) bounds it.
        lattice_element e;
        int32_t next;
        const vexo_universe_t* next_u = nullptr;
        double nx = lx, ny = ly, nz = lz;
        if (lattice_locate(c, lx, ly, lz, &e) && e.universe > 0) {
          next = e.universe;
          next_u = element_universe_of(sys, index, e.position, next);
          nx -= e.ox;
          ny -= e.oy;
          nz -= e.oz;
        } else if (c.lat_has_outer && c.lat_outer_universe > 0) {
          next = c.lat_outer_universe;  // placed in the lattice's own frame
        } else {
          continue;
        }
        if (all) {
          record(c, index, next, depth, lx, ly, lz);
          if (trace)
            VEXO_LOG_DEBUG("  -> Found cell %d (mat=%d) in universe %d, fill=%d", (int)c.mc_cell_id,
                           (int)c.material_id, (int)c.universe_id, (int)next);
          if (!may_descend || full()) continue;
        }
        result r = visit(next_u, next, nx, ny, nz, nullptr, depth + 1);
        if (r == ERROR) return ERROR;
        if (r == FOUND && !all) return FOUND;
        continue;
      }
      if (!cell_contains(sys, index, lx, ly, lz, tally)) continue;
      if (trace)
        VEXO_LOG_DEBUG("  -> Found cell %d (mat=%d) in universe %d, fill=%d", (int)c.mc_cell_id, (int)c.material_id,
                       (int)c.universe_id, (int)c.fill_universe);
      if (c.fill_universe <= 0) {
        if (!all) {
          count = 0;
          record(c, index, c.fill_universe, depth, lx, ly, lz);
          return FOUND;
        }
        record(c, index, c.fill_universe, depth, lx, ly, lz);
        continue;
      }
      if (all) {
        record(c, index, c.fill_universe, depth, lx, ly, lz);
        if (full()) continue;
      }
      // Without a fill transformation the universe shares this frame and
      // the accumulated matrix (if any) carries on unchanged.
      vexo_matrix_t placed;
      const vexo_matrix_t* next_a = a;
      if (c.fill_transform > 0) {
        // F alone is ready in the table; a product with A is formed (and
        // inverted) here, as fill_placement would. While tracing the
        // conversion is logged, so fill_placement makes it.
        const vexo_matrix_t* f = trace ? nullptr : cell_fill_matrix(sys, index);
        if (f && !a) {
          next_a = f;
        } else if (f && placed_after(*a, *f, &placed)) {
          next_a = &placed;
        } else {
          if (!fill_placement(sys, c, a, &placed, fn)) return ERROR;
          next_a = &placed;
        }
      }
      if (trace)
        VEXO_LOG_DEBUG("  -> Entering fill %d (transform=%d)", (int)c.fill_universe, (int)c.fill_transform);
      if (!may_descend) continue;
      result r = visit(fill_universe_of(sys, index), c.fill_universe, gx, gy, gz, next_a, depth + 1);
      if (r == ERROR) return ERROR;
      if (r == FOUND && !all) return FOUND;
    }
    return NOT_FOUND;
  }
};

bool index_ready(const vexo_system_t& sys) { return vexo_system_query_cache_ready(&sys, VEXO_QUERY_CACHE_UNIVERSES); }

using walk_one = walker<false>;
using walk_all = walker<true>;

// Single-cell search into *hit (local coordinates of the holding universe).
// 0, or -1 with the error recorded.
int locate_one(const vexo_system_t& sys, double x, double y, double z, vexo_cell_hit_t* hit, const char* fn) {
  walk_one w{sys, fn, g_debug_point_trace != 0, hit, 1};
  walk_one::result r = w.visit(nullptr, 0, x, y, z, nullptr, 0);
  if (r == walk_one::FOUND) return 0;
  if (r == walk_one::NOT_FOUND) report_not_found(fn, x, y, z);
  return -1;
}

int find_all(const vexo_system_t* sys, double x, double y, double z, vexo_cell_hit_t* out_hits, size_t max_hits,
             const char* fn) {
  if (!hit_arguments_valid(sys, out_hits, max_hits, fn)) return -1;
  if (!index_ready(*sys)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_index_missing);
    return -1;
  }
  walk_all w{*sys, fn, g_debug_point_trace != 0, out_hits, max_hits};
  if (w.visit(nullptr, 0, x, y, z, nullptr, 0) == walk_all::ERROR) return -1;
  return (int)w.count;
}

// --- universe graph check ---------------------------------------------------

struct graph_check {
  const vexo_system_t& sys;
  std::vector<std::vector<int32_t>> edges;  // universe position -> positions it holds
  std::vector<std::vector<size_t>> via;     // the cell of each edge

  // Position of universe `id` in the index, or -1 with the error recorded.
  int32_t target(int32_t id, const vexo_cell_entry_t& c, const char* what) {
    int32_t u = -1;
    if (sys.universe_index.entries) {
      u = int_map_get(sys.universe_index, id);
    } else {
      for (size_t i = 0; i < sys.universes.count && u < 0; ++i)
        if (sys.universes.data[i].universe_id == id) u = (int32_t)i;
    }
    if (u < 0)
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_build_universe_index: cell %d %s %d, which has no cells",
                            (int)c.mc_cell_id, what, (int)id);
    return u;
  }

  bool add_edges() {
    edges.assign(sys.universes.count, {});
    via.assign(sys.universes.count, {});
    std::vector<uint32_t> seen(sys.universes.count, 0);  // dedups the targets of one lattice
    uint32_t stamp = 0;
    for (size_t ci = 0; ci < sys.cells.count; ++ci) {
      const vexo_cell_entry_t& c = sys.cells.data[ci];
      int32_t from = target(c.universe_id, c, "belongs to universe");
      if (from < 0) return false;
      auto add = [&](int32_t to) {
        if (seen[to] == stamp) return;
        seen[to] = stamp;
        edges[from].push_back(to);
        via[from].push_back(ci);
      };
      ++stamp;
      if (is_lattice(c)) {
        char why[200];
        const int32_t type = c.lat_type == 2 ? 2 : 1;
        if (lattice_problem(type, c.lat_fill_dims, c.lat_pitch, c.lat_lower_left, c.lat_fill_count, why, sizeof why)) {
          vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_build_universe_index: lattice cell %d: %s",
                                (int)c.mc_cell_id, why);
          return false;
        }
        for (size_t p = 0; p < c.lat_fill_count; ++p) {
          if (c.lat_fill[p] <= 0) continue;  // an empty element
          int32_t to = target(c.lat_fill[p], c, "has a lattice element of universe");
          if (to < 0) return false;
          add(to);
        }
        if (c.lat_has_outer && c.lat_outer_universe > 0) {
          int32_t to = target(c.lat_outer_universe, c, "has the outer universe");
          if (to < 0) return false;
          add(to);
        }
      } else if (c.fill_universe > 0) {
        int32_t to = target(c.fill_universe, c, "is filled with universe");
        if (to < 0) return false;
        add(to);
      }
    }
    return true;
  }

  // Iterative depth-first search for a back edge.
  bool acyclic() {
    const size_t n = edges.size();
    std::vector<uint8_t> state(n, 0);  // 0 new, 1 on the path, 2 done
    struct frame {
      int32_t node;
      size_t next;
    };
    std::vector<frame> stack;
    for (size_t root = 0; root < n; ++root) {
      if (state[root]) continue;
      stack.push_back({(int32_t)root, 0});
      state[root] = 1;
      while (!stack.empty()) {
        frame& f = stack.back();
        if (f.next == edges[f.node].size()) {
          state[f.node] = 2;
          stack.pop_back();
          continue;
        }
        const size_t e = f.next++;
        const int32_t to = edges[f.node][e];
        if (state[to] == 1) {
          const vexo_cell_entry_t& c = sys.cells.data[via[f.node][e]];
          vexo_set_error_detail(VEXO_ERR_INVALID_ARG,
                                "vexo_build_universe_index: universe %d contains itself (cell %d of universe %d "
                                "leads back to it)",
                                (int)sys.universes.data[to].universe_id, (int)c.mc_cell_id, (int)c.universe_id);
          return false;
        }
        if (state[to] == 0) {
          state[to] = 1;
          stack.push_back({to, 0});
        }
      }
    }
    return true;
  }
};

}  // namespace

bool hit_arguments_valid(const vexo_system_t* sys, const vexo_cell_hit_t* out_hits, size_t max_hits, const char* fn) {
  if (!sys || !out_hits) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return false;
  }
  if (max_hits == 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: max_hits is 0", fn);
    return false;
  }
  return true;
}

int check_universe_graph(const vexo_system_t& sys) {
  try {
    graph_check g{sys, {}, {}};
    if (!g.add_edges() || !g.acyclic()) return -1;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_build_universe_index: out of memory checking fills");
    return -1;
  }
  return 0;
}

int find_deepest_cell_hit(const vexo_system_t& sys, double x, double y, double z, vexo_cell_hit_t* out_hit,
                          const char* fn) {
  if (index_ready(sys)) return locate_one(sys, x, y, z, out_hit, fn);
  if (system_has_nesting(sys)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_index_missing);
    return -1;
  }
  long index = find_flat_cell(sys, x, y, z);
  if (index < 0) {
    report_not_found(fn, x, y, z);
    return -1;
  }
  const vexo_cell_entry_t& c = sys.cells.data[index];
  *out_hit = {c.mc_cell_id, (int32_t)index, c.material_id, c.universe_id, c.fill_universe, 0, x, y, z};
  return 0;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_find_deepest_cell_hit_at_point(const vexo_system_t* sys, double x, double y, double z,
                                        vexo_cell_hit_t* out_hit) {
  if (!sys || !out_hit) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_find_deepest_cell_hit_at_point: NULL argument");
    return -1;
  }
  return find_deepest_cell_hit(*sys, x, y, z, out_hit, "vexo_find_deepest_cell_hit_at_point");
}

int vexo_find_cell_lazy(const vexo_system_t* sys, double x, double y, double z, int32_t* out_cell_id,
                        int32_t* out_material, int32_t* out_depth) {
  const char* fn = "vexo_find_cell_lazy";
  if (out_cell_id) *out_cell_id = -1;
  if (out_material) *out_material = 0;
  if (out_depth) *out_depth = -1;
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  if (!index_ready(*sys)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s", k_index_missing);
    return -1;
  }
  vexo_cell_hit_t hit;
  if (locate_one(*sys, x, y, z, &hit, fn) != 0) return -1;
  if (out_cell_id) *out_cell_id = hit.cell_id;
  if (out_material) *out_material = hit.material_id;
  if (out_depth) *out_depth = hit.depth;
  return 0;
}

int vexo_find_all_cells_at_point(const vexo_system_t* sys, double x, double y, double z, vexo_cell_hit_t* out_hits,
                                 size_t max_hits) {
  // A built spatial index answers the same chain (it continues through
  // lattices itself) from the instances whose boxes hold the point; the
  // walk remains for tracing and for systems without the index.
  if (sys && out_hits && max_hits > 0 && !vexo::g_debug_point_trace &&
      vexo_system_query_cache_ready(sys, VEXO_QUERY_CACHE_SPATIAL)) {
    int n = vexo_spatial_find_cells_at_point(sys, x, y, z, out_hits, max_hits);
    if (n >= 0) return n;
  }
  return find_all(sys, x, y, z, out_hits, max_hits, "vexo_find_all_cells_at_point");
}

int vexo_find_all_cells_at_point_recursive(const vexo_system_t* sys, double x, double y, double z,
                                           vexo_cell_hit_t* out_hits, size_t max_hits) {
  return find_all(sys, x, y, z, out_hits, max_hits, "vexo_find_all_cells_at_point_recursive");
}

}  // extern "C"
