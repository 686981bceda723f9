// Flattening: replacing a nested system by an equivalent one in which every
// terminal cell lives in universe 0 in global coordinates.
//
// A terminal cell becomes its own region, placed by the matrices above it,
// intersected with the region of every container above it. Lattices are
// expanded: each element becomes the element's box (or hexagonal prism)
// placed in global coordinates, acting as a container for the cells of the
// element's universe; the outer universe, if any, is bounded by the
// complement of all elements. The lattice cell's own region is not
// intersected: point location does not test it either (in decks it is one
// element's shape, not the lattice's extent), and the cell that the
// lattice's universe fills bounds it.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "primitive_eval.h"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_materials.hpp"
#include "vexo_ops.h"
#include "vexo_system.h"
#include "vexo_system_internal.hpp"
#include "vexo_universe.h"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

const vexo_flatten_config_t VEXO_FLATTEN_DEFAULT = {0, 0, 1, true, false};

namespace vexo {
namespace {

constexpr const char* k_fn = "vexo_flatten_in_place";
// Far beyond any real nesting; the universe graph check already refuses
// cycles, this only guards the recursion itself.
constexpr int k_hard_depth = 1000;

// A region bounding everything below it: a container cell's region in the
// source, placed by a matrix (or by none), or a region already built in the
// new system (a lattice element's prism, a lattice's outside).
struct parent_entry {
  vexo_node_id_t src_node;
  bool placed;
  vexo_matrix_t placement;
  vexo_node_id_t dst_node;  // valid: already built
};

using clone_key = std::pair<vexo_node_id_t, std::array<uint64_t, 13>>;

struct flatten_ctx {
  vexo_system_t* dst;
  const vexo_system_t* src;
  vexo_flatten_config_t config;
  int32_t next_cell_id;
  bool failed = false;
  primitive_remap_t* remap = nullptr;
  std::vector<parent_entry> parents;  // outermost first
  std::map<clone_key, vexo_node_id_t> parent_cache;
  std::unordered_set<int32_t> used_cell_ids;
  std::unordered_map<int32_t, int32_t> material_index;  // number -> index in dst
  std::vector<int32_t> sources;                          // per new cell: source cell index

  bool fail(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char text[220];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    vexo_set_error_detail(code, "%s: %s", k_fn, text);
    failed = true;
    return false;
  }
  // A failure whose error is already recorded (node allocation, cloning).
  bool fail_recorded() {
    failed = true;
    return false;
  }
};

clone_key key_of(vexo_node_id_t node, const vexo_matrix_t* m) {
  clone_key k{node, {}};
  k.second[12] = m ? 1 : 0;
  if (m) std::memcpy(k.second.data(), m->m, sizeof m->m);
  return k;
}

// The source region `node` placed by `m` (or unplaced) in the new system.
vexo_node_id_t clone_region(flatten_ctx& ctx, vexo_node_id_t node, const vexo_matrix_t* m) {
  return clone_tree_impl(ctx.dst, ctx.src, node, m, m ? nullptr : ctx.remap, 0);
}

// The half-space {a x + b y + c z + d <= 0} (sense -1) or >= 0 (sense +1)
// of the lattice's frame, placed by `m`, as a leaf of the new system.
vexo_node_id_t halfspace(flatten_ctx& ctx, double a, double b, double c, double d, int sense, const vexo_matrix_t* m) {
  vexo_primitive_data_t data{}, moved{};
  data.plane = {a, b, c, d};
  vexo_primitive_type_t type = VEXO_PRIMITIVE_PLANE;
  if (m) {
    if (!vexo_primitive_transform(VEXO_PRIMITIVE_PLANE, &data, m->m, &type, &moved)) return VEXO_INVALID_ID;
    data = moved;
  }
  int8_t flag = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(ctx.dst, type, &data, &flag);
  if (p == VEXO_INVALID_ID) return VEXO_INVALID_ID;
  return vexo_add_primitive_node(ctx.dst, p, (int8_t)sense, flag, 0);
}

// The set of points whose lookup gives element (i, j, k): its box (bounded
// axes only) or hexagonal prism, placed by `m`.
vexo_node_id_t element_region(flatten_ctx& ctx, const vexo_cell_entry_t& cell, int32_t i, int32_t j, int32_t k,
                              const vexo_matrix_t* m) {
  double c[3];
  lattice_element_centre(cell, i, j, k, c);
  const int32_t* d = cell.lat_fill_dims;
  std::vector<vexo_node_id_t> sides;
  auto slab = [&](double nx, double ny, double nz, double centre, double half) {
    sides.push_back(halfspace(ctx, nx, ny, nz, -(centre - half), +1, m));
    sides.push_back(halfspace(ctx, nx, ny, nz, -(centre + half), -1, m));
  };
  if (cell.lat_type == 2) {
    // The sides face the six neighbours, p/2 from the centre.
    constexpr double h = 0.86602540378443865;  // sqrt(3)/2
    const double p = cell.lat_pitch[0];
    const double normals[2][3][2] = {{{1, 0}, {0.5, h}, {-0.5, h}}, {{h, 0.5}, {0, 1}, {-h, 0.5}}};
    for (const auto& n : normals[cell.lat_hex_orientation == VEXO_HEX_ORIENT_X ? 1 : 0])
      slab(n[0], n[1], 0, n[0] * c[0] + n[1] * c[1], p / 2);
  } else {
    slab(1, 0, 0, c[0], cell.lat_pitch[0] / 2);
    if (d[3] > d[2]) slab(0, 1, 0, c[1], cell.lat_pitch[1] / 2);
  }
  if (d[5] > d[4]) slab(0, 0, 1, c[2], cell.lat_pitch[2] / 2);
  for (vexo_node_id_t s : sides)
    if (s == VEXO_INVALID_ID) return VEXO_INVALID_ID;
  return vexo_create_intersection_many(ctx.dst, sides.data(), sides.size());
}

vexo_node_id_t parent_region(flatten_ctx& ctx, const parent_entry& e) {
  if (e.dst_node != VEXO_INVALID_ID) return e.dst_node;
  const clone_key key = key_of(e.src_node, e.placed ? &e.placement : nullptr);
  auto it = ctx.parent_cache.find(key);
  if (it != ctx.parent_cache.end()) return it->second;
  vexo_node_id_t n = clone_region(ctx, e.src_node, e.placed ? &e.placement : nullptr);
  if (n != VEXO_INVALID_ID) ctx.parent_cache.emplace(key, n);
  return n;
}

bool cell_id_taken(const flatten_ctx& ctx, int32_t id) { return ctx.used_cell_ids.count(id) != 0; }

// Appends the flattened form of terminal cell `src_index` placed by `m`.
bool emit_cell(flatten_ctx& ctx, size_t src_index, const vexo_matrix_t* m) {
  const vexo_cell_entry_t c = ctx.src->cells.data[src_index];
  vexo_node_id_t root = VEXO_INVALID_ID;
  if (c.root_node_id != VEXO_INVALID_ID) {
    root = clone_region(ctx, c.root_node_id, m);
    if (root == VEXO_INVALID_ID) return ctx.fail_recorded();
  }
  for (size_t p = ctx.parents.size(); p-- > 0;) {
    vexo_node_id_t bound = parent_region(ctx, ctx.parents[p]);
    if (bound == VEXO_INVALID_ID) return ctx.fail_recorded();
    root = root == VEXO_INVALID_ID ? bound : vexo_create_intersection(ctx.dst, root, bound);
    if (root == VEXO_INVALID_ID) return ctx.fail_recorded();
  }
  int32_t number = c.mc_cell_id;
  if (number < 1 || cell_id_taken(ctx, number)) {
    int next = ctx.next_cell_id;
    if (!take_auto_number(&next, [&](int32_t n) { return cell_id_taken(ctx, n); }, &number))
      return ctx.fail(VEXO_ERR_OVERFLOW, "no cell number left for cell %d", (int)c.mc_cell_id);
    ctx.next_cell_id = next;
  }
  ctx.used_cell_ids.insert(number);
  int32_t mat_index = -1;
  if (c.material_id != 0) {
    auto it = ctx.material_index.find(c.material_id);
    if (it != ctx.material_index.end()) mat_index = it->second;
  }
  const int index = vexo_add_cell_with_id(ctx.dst, number, root, mat_index, c.is_mass_density ? -c.density : c.density, 0);
  if (index < 0) return ctx.fail_recorded();
  vexo_cell_entry_t& out = ctx.dst->cells.data[index];
  out.material_id = c.material_id;  // also a mixture's number, whose index stays -1
  out.temperature = c.temperature;
  out.has_temperature = c.has_temperature;
  ctx.sources.push_back((int32_t)src_index);
  return true;
}

bool walk(flatten_ctx& ctx, int32_t universe_id, const vexo_matrix_t* m, int depth);

// A lattice cell: every element with a universe becomes a container
// bounded by its box or prism; the outer universe is bounded by the
// complement of all of them.
bool expand_lattice(flatten_ctx& ctx, size_t cell_index, const vexo_matrix_t* m, int depth) {
  const vexo_cell_entry_t cell = ctx.src->cells.data[cell_index];
  const int32_t* d = cell.lat_fill_dims;
  std::vector<vexo_node_id_t> elements;
  for (int32_t i = d[0]; i <= d[1]; ++i)
    for (int32_t j = d[2]; j <= d[3]; ++j)
      for (int32_t k = d[4]; k <= d[5]; ++k) {
        if (ctx.failed) return false;
        const size_t pos = (((size_t)(i - d[0]) * (size_t)(d[3] - d[2] + 1)) + (size_t)(j - d[2])) *
                               (size_t)(d[5] - d[4] + 1) +
                           (size_t)(k - d[4]);
        const int32_t u = ctx.src->cells.data[cell_index].lat_fill[pos];
        if (u <= 0) continue;  // an empty element
        const vexo_node_id_t region = element_region(ctx, cell, i, j, k, m);
        if (region == VEXO_INVALID_ID) return ctx.fail_recorded();
        elements.push_back(region);
        double origin[3];
        lattice_universe_origin(cell, i, j, k, origin);
        vexo_matrix_t shift, placed;
        vexo_matrix_from_mcnp(&shift, origin, 3, false);
        if (m) {
          vexo_matrix_multiply(&placed, m, &shift);
          if (!vexo_matrix_invert(&placed))
            return ctx.fail(VEXO_ERR_INVALID_ARG, "singular placement of lattice cell %d element (%d,%d,%d)",
                            (int)cell.mc_cell_id, (int)i, (int)j, (int)k);
        } else {
          placed = shift;
        }
        ctx.parents.push_back({VEXO_INVALID_ID, false, {}, region});
        const bool ok = walk(ctx, u, &placed, depth + 1);
        ctx.parents.pop_back();
        if (!ok) return false;
      }
  if (!cell.lat_has_outer || cell.lat_outer_universe <= 0) return true;
  vexo_node_id_t inside = elements.empty() ? VEXO_INVALID_ID
                                           : vexo_create_union_many(ctx.dst, elements.data(), elements.size());
  if (!elements.empty() && inside == VEXO_INVALID_ID) return ctx.fail_recorded();
  if (inside == VEXO_INVALID_ID) {
    // No element at all: the outer universe has the whole lattice.
    return walk(ctx, cell.lat_outer_universe, m, depth + 1);
  }
  const vexo_node_id_t outside = vexo_create_complement(ctx.dst, inside);
  if (outside == VEXO_INVALID_ID) return ctx.fail_recorded();
  ctx.parents.push_back({VEXO_INVALID_ID, false, {}, outside});
  const bool ok = walk(ctx, cell.lat_outer_universe, m, depth + 1);
  ctx.parents.pop_back();
  return ok;
}

bool walk(flatten_ctx& ctx, int32_t universe_id, const vexo_matrix_t* m, int depth) {
  if (ctx.failed) return false;
  if (vexo_interrupted()) {
    ctx.failed = true;
    vexo_set_error_detail(VEXO_ERR_INTERRUPTED, "Flatten operation interrupted");
    return false;
  }
  if (ctx.config.max_depth > 0 && depth >= ctx.config.max_depth) return true;
  if (depth >= k_hard_depth) return ctx.fail(VEXO_ERR_INVALID_STATE, "nesting deeper than %d levels", k_hard_depth);
  const vexo_universe_t* u = vexo_get_universe(const_cast<vexo_system_t*>(ctx.src), universe_id);
  if (!u) return ctx.fail(VEXO_ERR_INVALID_ID, "universe %d has no cells", (int)universe_id);
  for (size_t n = 0; n < u->cell_indices.count; ++n) {
    const size_t index = u->cell_indices.data[n];
    if (index >= ctx.src->cells.count)
      return ctx.fail(VEXO_ERR_INVALID_ID, "Invalid cell_idx %zu (cell_count=%zu) at universe %d index %zu", index,
                      ctx.src->cells.count, (int)universe_id, n);
    const vexo_cell_entry_t& c = ctx.src->cells.data[index];
    if (c.lat_type != 0 && c.lat_fill) {
      if (!expand_lattice(ctx, index, m, depth)) return false;
      continue;
    }
    if (c.fill_universe <= 0) {
      if (!emit_cell(ctx, index, m)) return false;
      continue;
    }
    vexo_matrix_t f, placed;
    const vexo_matrix_t* next = m;
    if (c.fill_transform > 0) {
      const vexo_transform_t* tr = vexo_get_transform(ctx.src, c.fill_transform);
      if (!tr) return ctx.fail(VEXO_ERR_INVALID_ID, "Unknown transform %d for cell %d", (int)c.fill_transform, (int)c.mc_cell_id);
      if (!vexo_matrix_from_mcnp(&f, tr->cosines, tr->value_count, false))
        return ctx.fail(VEXO_ERR_INVALID_ARG, "Invalid matrix for cell %d fill_transform %d", (int)c.mc_cell_id,
                        (int)c.fill_transform);
      if (m) {
        vexo_matrix_multiply(&placed, m, &f);
        if (!vexo_matrix_invert(&placed))
          return ctx.fail(VEXO_ERR_INVALID_ARG, "Singular matrix for cell %d fill_transform %d", (int)c.mc_cell_id,
                          (int)c.fill_transform);
      } else {
        placed = f;
      }
      next = &placed;
    }
    parent_entry e{c.root_node_id, m != nullptr, {}, VEXO_INVALID_ID};
    if (m) e.placement = *m;
    if (c.root_node_id != VEXO_INVALID_ID) ctx.parents.push_back(e);
    const bool ok = walk(ctx, c.fill_universe, next, depth + 1);
    if (c.root_node_id != VEXO_INVALID_ID) ctx.parents.pop_back();
    if (!ok) return false;
  }
  return true;
}

// Gives the new system one surface per primitive its cells use: the first
// positive surface number met on the primitive's leaves when that is free,
// else the smallest free number; leaves take their primitive's number.
// False when memory runs out (the error recorded).
bool rebuild_surfaces(vexo_system_t* sys) {
  const size_t n_prims = sys->primitives.count;
  std::vector<char> marked(n_prims, 0);
  std::vector<int32_t> remembered(n_prims, 0);
  std::vector<vexo_node_id_t> order;  // marked primitives in first-reached order
  std::vector<char> seen(sys->nodes.count, 0);
  std::vector<vexo_node_id_t> stack;
  for (size_t c = 0; c < sys->cells.count; ++c) {
    if (sys->cells.data[c].root_node_id >= sys->nodes.count) continue;
    stack.push_back(sys->cells.data[c].root_node_id);
    while (!stack.empty()) {
      const vexo_node_id_t id = stack.back();
      stack.pop_back();
      if (id >= sys->nodes.count || seen[id]) continue;
      seen[id] = 1;
      const vexo_node_t& n = sys->nodes.data[id];
      const unsigned op = n.type_and_flags & 0xFFu;
      if (op == VEXO_OP_PRIMITIVE) {
        const vexo_primitive_id_t p = n.data.primitive.primitive_id;
        if (p >= n_prims) continue;
        if (!marked[p]) {
          marked[p] = 1;
          order.push_back(p);
        }
        if (remembered[p] <= 0 && n.data.primitive.mc_surface_id > 0) remembered[p] = n.data.primitive.mc_surface_id;
      } else if (op <= VEXO_OP_COMPLEMENT) {
        if (op != VEXO_OP_COMPLEMENT) stack.push_back(n.data.op.right);
        stack.push_back(n.data.op.left);
      }
    }
  }
  // Numbers: remembered ones first (in primitive order), then the rest from 1.
  std::vector<int32_t> number(n_prims, 0);
  std::unordered_set<int32_t> taken;
  for (size_t p = 0; p < n_prims; ++p)
    if (marked[p] && remembered[p] > 0 && taken.insert(remembered[p]).second) number[p] = remembered[p];
  int32_t next = 1;
  for (size_t p = 0; p < n_prims; ++p) {
    if (!marked[p] || number[p] > 0) continue;
    while (taken.count(next)) ++next;
    number[p] = next;
    taken.insert(next);
  }
  // First leaf of each sense and the last leaf's orientation, in node order.
  std::vector<vexo_node_id_t> pos(n_prims, VEXO_INVALID_ID), neg(n_prims, VEXO_INVALID_ID);
  std::vector<int8_t> last_inverted(n_prims, 0);
  for (size_t id = 0; id < sys->nodes.count; ++id) {
    vexo_node_t& n = sys->nodes.data[id];
    if ((n.type_and_flags & 0xFFu) != VEXO_OP_PRIMITIVE) continue;
    const vexo_primitive_id_t p = n.data.primitive.primitive_id;
    if (p >= n_prims || !marked[p]) continue;
    vexo_node_id_t& slot = n.data.primitive.sense >= 1 ? pos[p] : neg[p];
    if (slot == VEXO_INVALID_ID) slot = (vexo_node_id_t)id;
    last_inverted[p] = n.data.primitive.inverted;
    n.data.primitive.mc_surface_id = number[p];
  }
  int32_t largest = 0;
  for (size_t p = 0; p < n_prims; ++p) {
    if (!marked[p]) continue;
    if (pos[p] == VEXO_INVALID_ID) pos[p] = vexo_add_primitive_node(sys, (vexo_primitive_id_t)p, +1, last_inverted[p], number[p]);
    if (neg[p] == VEXO_INVALID_ID) neg[p] = vexo_add_primitive_node(sys, (vexo_primitive_id_t)p, -1, last_inverted[p], number[p]);
    vexo_surface_entry_t s{};
    s.mc_surface_id = number[p];
    s.primitive_id = (vexo_primitive_id_t)p;
    s.pos_node = pos[p];
    s.neg_node = neg[p];
    s.boundary_type = VEXO_BOUNDARY_TRANSMISSIVE;
    s.expanded_pos_node = VEXO_INVALID_ID;
    s.expanded_neg_node = VEXO_INVALID_ID;
    if (pos[p] == VEXO_INVALID_ID || neg[p] == VEXO_INVALID_ID || !vec_push(sys->surfaces, s)) return false;
    if (number[p] > largest) largest = number[p];
  }
  int_map_free(sys->surface_lookup);
  size_t cap = 16;
  while (cap * 7 < sys->surfaces.count * 10 + 10) cap *= 2;
  if (!int_map_init(sys->surface_lookup, cap)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate the surface lookup", k_fn);
    return false;
  }
  for (size_t i = 0; i < sys->surfaces.count; ++i)
    if (!int_map_put(sys->surface_lookup, sys->surfaces.data[i].mc_surface_id, (int32_t)i)) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to grow the surface lookup", k_fn);
      return false;
    }
  VEXO_LOG_INFO("Built surface mapping for flattened system: %zu surfaces (max ID %d)", sys->surfaces.count,
                (int)largest);
  return true;
}

int flatten(vexo_system_t* sys, const vexo_flatten_config_t* config, std::vector<int32_t>* sources) {
  const vexo_flatten_config_t cfg = config ? *config : VEXO_FLATTEN_DEFAULT;
  // Fills may have been edited since the index was built (setting a fill
  // does not invalidate it): check the graph again before walking it.
  if (vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES) != 0) return -1;
  if (check_universe_graph(*sys) != 0) return -1;
  vexo_system_t* dst = vexo_system_create();
  if (!dst) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to create the flattened system", k_fn);
    return -1;
  }
  dst->config = sys->config;
  dst->source = sys->source;
  flatten_ctx ctx{dst, sys, cfg, cfg.starting_cell_id};
  bool ok = true;
  ctx.remap = vexo_create_remap_table(sys->primitives.count);
  if (!ctx.remap) ok = false;
  if (ok && cfg.copy_materials) {
    for (size_t i = 0; i < sys->materials.count && ok; ++i) {
      vexo_material_t copy;
      ok = material_copy(copy, sys->materials.data[i]);
      if (!ok) {
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to copy material %d", k_fn,
                              (int)sys->materials.data[i].material_id);
      } else if (!vec_push(dst->materials, copy)) {
        material_free_contents(copy);
        ok = false;
      } else {
        ctx.material_index.emplace(copy.material_id, (int32_t)(dst->materials.count - 1));
      }
    }
    for (size_t i = 0; i < sys->mixtures.count && ok; ++i) ok = vexo_add_mixture(dst, &sys->mixtures.data[i]) >= 0;
  }
  try {
    if (ok) ok = walk(ctx, cfg.starting_universe_id, nullptr, 0);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", k_fn);
    ok = false;
  }
  if (ok && vexo_interrupted()) {
    vexo_set_error_detail(VEXO_ERR_INTERRUPTED, "Flatten operation interrupted");
    ok = false;
  }
  vexo_destroy_remap_table(ctx.remap);
  if (!ok) {
    vexo_system_destroy(dst);
    return -1;
  }
  if (vexo_build_universe_index(dst) != 0) {
    vexo_system_destroy(dst);
    return -1;
  }
  VEXO_LOG_INFO("Flattened %zu cells from %zu universes into new system with %zu cells", sys->cells.count,
                sys->universes.count, dst->cells.count);
  // An incomplete surface table would lose surfaces from the output decks:
  // running out of memory here fails the whole flattening.
  bool surfaces_ok;
  try {
    surfaces_ok = rebuild_surfaces(dst);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory rebuilding surfaces", k_fn);
    surfaces_ok = false;
  }
  if (!surfaces_ok) {
    vexo_system_destroy(dst);
    return -1;
  }
  vexo_system_invalidate_query_caches(dst, VEXO_QUERY_CACHE_ALL & ~VEXO_QUERY_CACHE_UNIVERSES);
  if (sources) sources->swap(ctx.sources);
  // Move the new geometry into the caller's record.
  vexo_system_destroy_internals(sys);
  std::memcpy((void*)sys, (const void*)dst, sizeof *sys);
  std::free(dst);
  return (int)sys->cells.count;
}

int flatten_shell(vexo_system_t* sys, const vexo_flatten_config_t* config, int32_t** out_sources) {
  if (out_sources) *out_sources = nullptr;
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", k_fn);
    return -1;
  }
  try {
    std::vector<int32_t> sources;
    const int n = flatten(sys, config, out_sources ? &sources : nullptr);
    if (n < 0 || !out_sources) return n;
    *out_sources = static_cast<int32_t*>(std::malloc((sources.size() ? sources.size() : 1) * sizeof(int32_t)));
    if (!*out_sources) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate the source-cell map", k_fn);
      return -1;
    }
    std::copy(sources.begin(), sources.end(), *out_sources);
    return n;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", k_fn);
    return -1;
  }
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int vexo_flatten_in_place(vexo_system_t* sys, const vexo_flatten_config_t* config) {
  return flatten_shell(sys, config, nullptr);
}

int vexo_flatten_in_place_with_sources(vexo_system_t* sys, const vexo_flatten_config_t* config,
                                       int32_t** out_source_cells) {
  if (!out_source_cells) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_flatten_in_place_with_sources: out_source_cells is NULL");
    return -1;
  }
  return flatten_shell(sys, config, out_source_cells);
}

void vexo_flatten_sources_free(int32_t* sources) { std::free(sources); }

}  // extern "C"
