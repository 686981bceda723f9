// Copying whole systems: vexo_clone (a deep copy) and vexo_merge (appending
// one system to another with shifted numbers).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "compat.h"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_log.h"
#include "vexo_materials.hpp"
#include "vexo_numbering.hpp"
#include "vexo_primitive_dedup.h"
#include "vexo_public_api.h"
#include "vexo_system_internal.hpp"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// Deep copy of a cell record: lattice fill and comments duplicated, cache
// fields empty. False (dst holding nothing to free) when memory runs out.
bool cell_copy(vexo_cell_entry_t& dst, const vexo_cell_entry_t& src) {
  // The whole record is copied first and every owned pointer is then cleared, so that a failure
  // part-way leaves dst sharing nothing with src and cell_free_contents on dst cannot free the
  // source's arrays.
  dst = src;
  dst.lat_fill = nullptr;
  dst.comments = dst.inline_comment = nullptr;
  dst.surface_indices = nullptr;
  dst.surface_index_count = 0;
  dst.neighbors = nullptr;
  dst.neighbor_count = 0;
  // A null source array gives a zero count, so the copy never claims elements it does not hold.
  if (src.lat_fill && src.lat_fill_count > 0) {
    dst.lat_fill = static_cast<int32_t*>(std::malloc(src.lat_fill_count * sizeof(int32_t)));
    // Nothing is allocated yet (both strings are still null), so dst can be dropped without
    // freeing.
    if (!dst.lat_fill) return false;
    std::memcpy(dst.lat_fill, src.lat_fill, src.lat_fill_count * sizeof(int32_t));
  } else {
    dst.lat_fill_count = src.lat_fill ? src.lat_fill_count : 0;
  }
  dst.comments = vexo_strdup(src.comments);
  dst.inline_comment = vexo_strdup(src.inline_comment);
  // Only a null copy of a non-null string counts as a failure; the lattice fill and whichever
  // string did copy are freed before returning.
  if ((src.comments && !dst.comments) || (src.inline_comment && !dst.inline_comment)) {
    cell_free_contents(dst);
    return false;
  }
  return true;
}

// Enters every primitive into the system's deduplication table, so that a
// copy deduplicates later surfaces as its original does.
void index_primitives(vexo_system_t* sys) {
  // The hash reads sys->config, so the config must already be in place; clone_into sets it before
  // calling this.
  for (size_t i = 0; i < sys->primitives.count; ++i) {
    const vexo_primitive_entry_t& p = sys->primitives.data[i];
    primitive_hash_table_insert(sys->primitive_index, (uint32_t)i,
                                vexo_compute_primitive_hash(p.type, &p.data, &sys->config));
  }
}

// Fills an empty system with a deep copy of sys. On false the copy is half built, but each array's
// count covers only complete records, so destroying the copy frees exactly what was made.
bool clone_into(vexo_system_t* c, const vexo_system_t* sys) {
  // These arrays are copied whole; cells, materials and mixtures own memory and need a deep copy
  // per record below.
  if (!vec_copy(c->nodes, sys->nodes) || !vec_copy(c->primitives, sys->primitives) ||
      !vec_copy(c->surfaces, sys->surfaces) || !vec_copy(c->transforms, sys->transforms) ||
      !vec_copy(c->cell_refs, sys->cell_refs))
    return false;
  if (!vec_reserve(c->cells, sys->cells.count) || !vec_reserve(c->materials, sys->materials.count) ||
      !vec_reserve(c->mixtures, sys->mixtures.count))
    return false;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    if (!cell_copy(c->cells.data[i], sys->cells.data[i])) return false;
    // The count grows only after a record is fully copied, so a later failure leaves no half-built
    // record for the destroyer to free.
    c->cells.count = i + 1;
  }
  for (size_t i = 0; i < sys->materials.count; ++i) {
    if (!material_copy(c->materials.data[i], sys->materials.data[i])) return false;
    c->materials.count = i + 1;
  }
  for (size_t i = 0; i < sys->mixtures.count; ++i) {
    if (!mixture_copy(c->mixtures.data[i], sys->mixtures.data[i])) return false;
    c->mixtures.count = i + 1;
  }
  if (!int_map_copy(c->surface_lookup, sys->surface_lookup)) return false;
  c->surface_lookup_synced = sys->surface_lookup_synced;
  c->config = sys->config;
  c->source = sys->source;
  c->stats = sys->stats;
  c->next_inline_transform_id = sys->next_inline_transform_id;
  c->next_auto_surface_id = sys->next_auto_surface_id;
  c->next_auto_material_id = sys->next_auto_material_id;
  c->next_auto_cell_id = sys->next_auto_cell_id;
  // The cell map is rebuilt rather than copied; the surface lookup above is copied together with
  // its synced flag.
  cell_map_rebuild(c);
  // Runs after the config is copied, because the primitive hashes depend on it.
  index_primitives(c);
  return true;
}

// --- merging ----------------------------------------------------------------

constexpr const char* k_merge = "vexo_merge";

// Thrown only after vexo_set_error_detail has recorded the reason, so the catcher need not set an
// error.
class merge_failed {};

// One merge: appends the source to the target, recording how every source
// number and index maps into the target. Any failure throws merge_failed
// (after recording the error) and the caller rolls the target back.
class merger {
 public:
  // The counts and automatic counters are captured before anything changes; rollback truncates
  // back to them.
  merger(vexo_system_t* t, const vexo_system_t* s, int32_t offset) : t_(t), s_(s), offset_(offset) {
    saved_ = {t->nodes.count,     t->primitives.count, t->surfaces.count,  t->cells.count,
              t->materials.count, t->mixtures.count,   t->transforms.count, t->cell_refs.count};
    saved_counters_[0] = t->next_auto_cell_id;
    saved_counters_[1] = t->next_auto_surface_id;
    saved_counters_[2] = t->next_auto_material_id;
  }

  // The order matters: surfaces precede nodes because leaf numbers read surface_number_ and
  // by_number_; cells precede cell references because those read cell_number_; transforms come
  // last because they scan the appended cells and surfaces.
  void run() {
    // The number lookups must see the surfaces this merge appends; a ready
    // cell-surface cache would not.
    vexo_system_invalidate_query_caches(t_, VEXO_QUERY_CACHE_ALL);
    // Reserving first lets the steps below write at count++ without reallocating.
    reserve();
    // Filled before nodes and cells are appended, because leaf materials already go through
    // copy_material, which uses -1 as "not yet copied".
    material_index_.assign(s_->materials.count, -1);
    surfaces();
    nodes_and_primitives();
    cells();
    cell_refs();
    transforms();
  }

  // Cells, materials and mixtures own memory, so the appended ones are freed before the counts
  // drop; the other arrays are plain records and are only truncated.
  void rollback() {
    for (size_t i = saved_.cells; i < t_->cells.count; ++i) cell_free_contents(t_->cells.data[i]);
    for (size_t i = saved_.materials; i < t_->materials.count; ++i) material_free_contents(t_->materials.data[i]);
    for (size_t i = saved_.mixtures; i < t_->mixtures.count; ++i) mixture_free_contents(t_->mixtures.data[i]);
    t_->nodes.count = saved_.nodes;
    t_->primitives.count = saved_.primitives;  // never entered in the dedup table
    t_->surfaces.count = saved_.surfaces;
    t_->cells.count = saved_.cells;
    t_->materials.count = saved_.materials;
    t_->mixtures.count = saved_.mixtures;
    t_->transforms.count = saved_.transforms;
    t_->cell_refs.count = saved_.cell_refs;
    t_->next_auto_cell_id = saved_counters_[0];
    t_->next_auto_surface_id = saved_counters_[1];
    t_->next_auto_material_id = saved_counters_[2];
    // The cell index and surface lookup were updated entry by entry during the merge, so they are
    // rebuilt or reset to forget the dropped records.
    cell_map_rebuild(t_);
    surface_lookup_reset(t_);
  }

  // The index of the first appended cell; vexo_merge fires the cell-added hook from here.
  size_t first_new_cell() const { return saved_.cells; }

 private:
  struct counts {
    size_t nodes, primitives, surfaces, cells, materials, mixtures, transforms, cell_refs;
  };

  [[noreturn]] void fail_oom(const char* what) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate %s", k_merge, what);
    throw merge_failed{};
  }

  // A source number shifted by the offset; numbers <= 0 are kept (they
  // mean "none" for surfaces and materials).
  int32_t shifted(int32_t number, const char* what) {
    // The sum is formed in 64 bits so number_fits sees it before any narrowing; for example 5 with
    // offset 100 gives 105, while 0 or -3 come back unchanged.
    if (number <= 0) return number;
    int64_t v = (int64_t)number + offset_;
    if (!number_fits(v)) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: %s %d shifted by %d leaves the int32 range", k_merge, what,
                            (int)number, (int)offset_);
      throw merge_failed{};
    }
    return (int32_t)v;
  }

  // `wanted` when it is positive and free, otherwise the next automatic
  // number of `counter` (with a warning when `wanted` was taken).
  template <class InUse>
  int32_t choose(int32_t wanted, int* counter, InUse in_use, const char* kind) {
    // With wanted 105 free and the counter at 50, the counter moves to 106, so later automatic
    // numbers start above it; a counter already past 105 is left as it is.
    if (wanted > 0 && !in_use(wanted)) {
      if (*counter <= wanted) *counter = wanted + 1;
      return wanted;
    }
    int32_t number;
    // A taken or non-positive wanted falls through to the lowest free number at or above the
    // counter; only a taken positive number is warned about.
    if (!take_auto_number(counter, in_use, &number)) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: automatic %s numbers exhausted", k_merge, kind);
      throw merge_failed{};
    }
    if (wanted > 0)
      VEXO_LOG_WARN("%s: %s ID %d already exists, auto-assigning new ID %d", k_merge, kind, (int)wanted, (int)number);
    return number;
  }

  void reserve() {
    // Written as subtractions so the sums cannot overflow. New node and primitive indices stay
    // below VEXO_INVALID_ID; cell and surface indices must fit the int32 values stored for them.
    if (s_->nodes.count > (size_t)VEXO_INVALID_ID - t_->nodes.count ||
        s_->primitives.count > (size_t)VEXO_INVALID_ID - t_->primitives.count ||
        s_->cells.count > (size_t)INT32_MAX - t_->cells.count ||
        s_->surfaces.count > (size_t)INT32_MAX - t_->surfaces.count) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: the merged system would exceed the id range", k_merge);
      throw merge_failed{};
    }
    // Materials and mixtures are not reserved here: only those that something names are copied,
    // one at a time.
    if (!vec_reserve(t_->nodes, t_->nodes.count + s_->nodes.count) ||
        !vec_reserve(t_->primitives, t_->primitives.count + s_->primitives.count) ||
        !vec_reserve(t_->surfaces, t_->surfaces.count + s_->surfaces.count) ||
        !vec_reserve(t_->cells, t_->cells.count + s_->cells.count) ||
        !vec_reserve(t_->cell_refs, t_->cell_refs.count + s_->cell_refs.count))
      fail_oom("room for the source");
  }

  vexo_node_id_t node_id(vexo_node_id_t src) const {
    // Source index 3 with 10 target nodes becomes 13; any index not below the source's node count,
    // VEXO_INVALID_ID included, becomes VEXO_INVALID_ID.
    return src < s_->nodes.count ? (vexo_node_id_t)(saved_.nodes + src) : VEXO_INVALID_ID;
  }

  void surfaces() {
    // Synced first so that in_use sees the target's existing surfaces.
    surface_lookup_sync(t_);
    surface_number_.resize(s_->surfaces.count);
    auto in_use = [this](int32_t n) { return surface_index_of(t_, n) >= 0; };
    for (size_t i = 0; i < s_->surfaces.count; ++i) {
      vexo_surface_entry_t surf = s_->surfaces.data[i];
      int32_t number = surf.mc_surface_id;
      // Numbers <= 0 are kept without shifting or a uniqueness check.
      if (number > 0) number = choose(shifted(number, "surface number"), &t_->next_auto_surface_id, in_use, "Surface");
      surface_number_[i] = number;
      // Keyed by the source's original number; when two source surfaces share a number, both are
      // listed in source order.
      if (surf.mc_surface_id > 0) by_number_[surf.mc_surface_id].push_back((int32_t)i);
      surf.mc_surface_id = number;
      // Primitives are appended later in source order, so shifting by the saved primitive count
      // names the copy of the same primitive.
      surf.primitive_id =
          surf.primitive_id < s_->primitives.count ? (vexo_primitive_id_t)(saved_.primitives + surf.primitive_id)
                                                   : VEXO_INVALID_ID;
      surf.pos_node = node_id(surf.pos_node);
      surf.neg_node = node_id(surf.neg_node);
      surf.expanded_pos_node = node_id(surf.expanded_pos_node);
      surf.expanded_neg_node = node_id(surf.expanded_neg_node);
      // Partners are resolved only after the loop, because a partner can come later in the source.
      if (surf.periodic_surface_id > 0) periodic_.push_back(i);
      t_->surfaces.data[t_->surfaces.count++] = surf;  // reserved
      // Synced after each append so the next surface's in_use sees this number; two source
      // surfaces numbered 5 thus become 105 and an automatic number.
      surface_lookup_sync(t_);
    }
    // Periodic partners name source surfaces: follow them to their new numbers.
    for (size_t i : periodic_) {
      // saved_.surfaces + i is where source surface i was appended.
      vexo_surface_entry_t& surf = t_->surfaces.data[saved_.surfaces + i];
      auto it = by_number_.find(surf.periodic_surface_id);
      // The first source surface with the partner's number gives the new number; a partner the
      // source lacks is shifted like any number.
      surf.periodic_surface_id = it != by_number_.end() ? surface_number_[it->second.front()]
                                                        : shifted(surf.periodic_surface_id, "periodic partner");
    }
  }

  // The target number of a leaf's surface: the merged record with its
  // number and primitive, else the first with its number, else its number
  // shifted (a leaf whose surface the source does not hold).
  int32_t leaf_surface_number(const vexo_node_t& leaf) {
    // If source surfaces 2 and 6 both carry number 5 with primitives 4 and 9, a leaf naming 5 and
    // primitive 9 gets surface_number_[6]; primitives are compared as source indices.
    int32_t number = leaf.data.primitive.mc_surface_id;
    if (number <= 0) return number;
    auto it = by_number_.find(number);
    if (it == by_number_.end()) return shifted(number, "leaf surface number");
    for (int32_t s : it->second)
      if (s_->surfaces.data[s].primitive_id == leaf.data.primitive.primitive_id) return surface_number_[s];
    return surface_number_[it->second.front()];
  }

  void nodes_and_primitives() {
    // Appended in source order, matching the primitive shift used for surfaces and leaves.
    for (size_t i = 0; i < s_->primitives.count; ++i)
      t_->primitives.data[t_->primitives.count++] = s_->primitives.data[i];  // reserved
    for (size_t i = 0; i < s_->nodes.count; ++i) {
      vexo_node_t node = s_->nodes.data[i];
      if (VEXO_NODE_OP(&node) == VEXO_OP_PRIMITIVE) {
        // The source node is passed so that the leaf's primitive index is still in source
        // numbering when compared.
        node.data.primitive.mc_surface_id = leaf_surface_number(s_->nodes.data[i]);
        vexo_primitive_id_t p = node.data.primitive.primitive_id;
        node.data.primitive.primitive_id =
            p < s_->primitives.count ? (vexo_primitive_id_t)(saved_.primitives + p) : VEXO_INVALID_ID;
      } else {
        node.data.op.left = node_id(node.data.op.left);
        // A complement has only a left operand, so its right field is left as it is.
        if (VEXO_NODE_OP(&node) != VEXO_OP_COMPLEMENT) node.data.op.right = node_id(node.data.op.right);
      }
      if (node.material_id != 0) {
        // The material field is unsigned; values at INT32_MAX or above are rejected before they
        // are narrowed for material_number.
        if (node.material_id >= (vexo_material_id_t)INT32_MAX) {
          vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: leaf material number %u is out of range", k_merge,
                                (unsigned)node.material_id);
          throw merge_failed{};
        }
        // The named material or mixture is copied into the target on first use.
        node.material_id = (vexo_material_id_t)material_number((int32_t)node.material_id);
      }
      t_->nodes.data[t_->nodes.count++] = node;  // reserved
    }
  }

  // Copies source material `index` once and returns its target index.
  int32_t copy_material(size_t index) {
    // Memoised by source index, so a material named by many cells and leaves is copied once.
    if (material_index_[index] >= 0) return material_index_[index];
    const vexo_material_t& src = s_->materials.data[index];
    auto in_use = [this](int32_t n) { return vexo_find_material_by_id(t_, n) >= 0; };
    // The number is chosen before the copy is made, so a failing choice leaves nothing to free.
    int32_t number = src.material_id > 0 ? choose(shifted(src.material_id, "material number"),
                                                  &t_->next_auto_material_id, in_use, "Material")
                                         : src.material_id;
    vexo_material_t copy;
    if (!vec_reserve(t_->materials, t_->materials.count + 1) || !material_copy(copy, src)) fail_oom("a material");
    copy.material_id = number;
    t_->materials.data[t_->materials.count++] = copy;
    material_index_[index] = (int32_t)(t_->materials.count - 1);
    // emplace keeps the first mapping for a source number, so later lookups by that number return
    // this copy.
    material_number_.emplace(src.material_id, copy.material_id);
    return material_index_[index];
  }

  // Copies a source mixture with its component materials.
  int32_t copy_mixture(const vexo_mixture_t& src) {
    // Mixtures are not memoised by index; the map entries added below make later lookups through
    // material_number find this copy instead of copying it again.
    vexo_mixture_t copy;
    if (!vec_reserve(t_->mixtures, t_->mixtures.count + 1) || !mixture_copy(copy, src)) fail_oom("a mixture");
    // The mixture counts as appended only once it is in place; free it on
    // the way out otherwise.
    try {
      // A counter local to this call: automatic mixture numbers are the lowest free number from 1
      // and are not carried in the system.
      int counter = 1;
      auto in_use = [this](int32_t n) { return vexo_find_mixture_by_id(t_, n) >= 0; };
      copy.mixture_id = src.mixture_id > 0 ? choose(shifted(src.mixture_id, "mixture number"), &counter, in_use,
                                                    "Mixture")
                                           : src.mixture_id;
      // Recorded before the components are resolved, so a component naming the mixture's own
      // number finds the map entry and does not recurse.
      if (src.mixture_id > 0) material_number_.emplace(src.mixture_id, copy.mixture_id);
      if (src.mc_material_id > 0) material_number_.emplace(src.mc_material_id, copy.mixture_id);
      // A non-zero material number follows the mixture to its new number.
      copy.mc_material_id = src.mc_material_id != 0 ? copy.mixture_id : 0;
      for (size_t k = 0; k < copy.components.count; ++k)
        copy.components.data[k].material_id = material_number(copy.components.data[k].material_id);
    } catch (...) {
      mixture_free_contents(copy);
      throw;
    }
    t_->mixtures.data[t_->mixtures.count++] = copy;
    return copy.mixture_id;
  }

  // The target number of a source material number: the copy of the
  // material (or mixture) with that number, copied on first use; a number
  // naming nothing in the source is only shifted.
  // A cell without a material index names a mixture, so mixtures come
  // first for it; leaves and mixture components name materials first.
  int32_t material_number(int32_t number, bool mixture_first = false) {
    // The search order is: memo, then a source material (unless mixture_first), then a mixture
    // whose mixture or material number matches, then the material anyway, then a plain shift. With
    // number 3 naming both a material and a mixture, a leaf gets the material and a cell without a
    // material index gets the mixture.
    if (number <= 0) return number;
    auto it = material_number_.find(number);
    if (it != material_number_.end()) return it->second;
    int m = vexo_find_material_by_id(s_, number);
    if (m >= 0 && !mixture_first) return t_->materials.data[copy_material((size_t)m)].material_id;
    for (size_t i = 0; i < s_->mixtures.count; ++i)
      if (s_->mixtures.data[i].mc_material_id == number || s_->mixtures.data[i].mixture_id == number)
        return copy_mixture(s_->mixtures.data[i]);
    if (m >= 0) return t_->materials.data[copy_material((size_t)m)].material_id;
    int32_t n = shifted(number, "material number");
    // The shifted number is memoised, so later uses skip the source scans.
    material_number_.emplace(number, n);
    return n;
  }

  void cells() {
    auto in_use = [this](int32_t n) { return vexo_find_cell_by_id(t_, n) >= 0; };
    for (size_t i = 0; i < s_->cells.count; ++i) {
      const vexo_cell_entry_t& src = s_->cells.data[i];
      // Unlike surface and material numbers, every cell number is shifted, including numbers <= 0.
      int64_t wanted = (int64_t)src.mc_cell_id + offset_;
      if (!number_fits(wanted)) {
        vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: cell number %d shifted by %d leaves the int32 range", k_merge,
                              (int)src.mc_cell_id, (int)offset_);
        throw merge_failed{};
      }
      vexo_cell_entry_t cell;
      int32_t number = choose((int32_t)wanted, &t_->next_auto_cell_id, in_use, "Cell");
      if (src.material_index >= 0 && (size_t)src.material_index < s_->materials.count) {
        // The material is copied before the cell, and nothing between cell_copy and the append can
        // throw, so the cell's memory always reaches the target's count where rollback can free
        // it.
        int32_t index = copy_material((size_t)src.material_index);
        if (!cell_copy(cell, src)) fail_oom("a cell");
        cell.material_index = index;
        cell.material_id = t_->materials.data[index].material_id;
      } else {
        int32_t material = material_number(src.material_id, true);
        if (!cell_copy(cell, src)) fail_oom("a cell");
        cell.material_index = -1;
        cell.material_id = material;
      }
      cell.mc_cell_id = number;
      cell.root_node_id = node_id(src.root_node_id);
      cell.original_root_node_id = node_id(src.original_root_node_id);
      t_->cells.data[t_->cells.count++] = cell;  // reserved
      // Keeps the existing index in step so that the next cell's in_use sees this number.
      if (t_->cell_index.entries && !int_map_put(t_->cell_index, number, (int32_t)(t_->cells.count - 1)))
        int_map_free(t_->cell_index);  // lookups scan rather than miss
      // emplace keeps the first mapping when two source cells share a number.
      cell_number_.emplace(src.mc_cell_id, number);
    }
  }

  // References to cells the source lacks are shifted plainly; unlike shifted(), this also applies
  // to numbers <= 0.
  int32_t cell_number(int32_t number) {
    auto it = cell_number_.find(number);
    if (it != cell_number_.end()) return it->second;
    int64_t v = (int64_t)number + offset_;
    if (!number_fits(v)) {
      vexo_set_error_detail(VEXO_ERR_OVERFLOW, "%s: cell number %d shifted by %d leaves the int32 range", k_merge,
                            (int)number, (int)offset_);
      throw merge_failed{};
    }
    return (int32_t)v;
  }

  void cell_refs() {
    for (size_t i = 0; i < s_->cell_refs.count; ++i) {
      vexo_cell_ref_t ref = s_->cell_refs.data[i];
      ref.placeholder_node = node_id(ref.placeholder_node);
      // Both ends are resolved through cell_number_, so a reference follows a cell that was given
      // an automatic number.
      ref.referenced_cell_id = cell_number(ref.referenced_cell_id);
      ref.referencing_cell_id = cell_number(ref.referencing_cell_id);
      t_->cell_refs.data[t_->cell_refs.count++] = ref;  // reserved
    }
  }

  // Transformations the merged cells and surfaces name: copied when the
  // target has none of that number.
  void transforms() {
    // May list a number twice; after the first push, the second lookup finds the target's copy,
    // which compares equal, so no warning is given.
    std::vector<int32_t> used;
    for (size_t i = saved_.cells; i < t_->cells.count; ++i)
      if (t_->cells.data[i].fill_transform > 0) used.push_back(t_->cells.data[i].fill_transform);
    for (size_t i = saved_.surfaces; i < t_->surfaces.count; ++i)
      if (t_->surfaces.data[i].transform_id > 0) used.push_back(t_->surfaces.data[i].transform_id);
    for (int32_t number : used) {
      // Transformation numbers are not shifted; numbers the source does not define are skipped.
      const vexo_transform_t* src = vexo_get_transform(s_, number);
      if (!src) continue;
      const vexo_transform_t* have = vexo_get_transform(t_, number);
      if (have) {
        // Only the cosines are compared.
        if (std::memcmp(have->cosines, src->cosines, sizeof src->cosines) != 0)
          VEXO_LOG_WARN("%s: transformation %d differs in the target; the merged cells use the target's", k_merge,
                        (int)number);
        continue;
      }
      if (!vec_push(t_->transforms, *src)) fail_oom("a transformation");
    }
  }

  vexo_system_t* t_;
  const vexo_system_t* s_;
  int32_t offset_;
  counts saved_{};
  // The cell, surface and material counters, in that order.
  int saved_counters_[3]{};
  std::vector<int32_t> surface_number_;                         // per source surface
  std::unordered_map<int32_t, std::vector<int32_t>> by_number_;  // source number -> source surfaces
  // Source indices of surfaces with a periodic partner, resolved after all surfaces are numbered.
  std::vector<size_t> periodic_;
  std::vector<int32_t> material_index_;                          // per source material
  std::unordered_map<int32_t, int32_t> material_number_;        // source -> target material number
  std::unordered_map<int32_t, int32_t> cell_number_;            // source -> target cell number
};

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

// Returns a new system that the caller owns, or null after recording an error.
vexo_system_t* vexo_clone(const vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_clone: system is NULL");
    return nullptr;
  }
  vexo_system_t* copy = vexo_system_create();
  if (!copy) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_clone: failed to allocate the system");
    return nullptr;
  }
  if (!clone_into(copy, sys)) {
    vexo_system_destroy(copy);
    // Every clone_into failure is reported as out of memory.
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_clone: failed to copy the system");
    return nullptr;
  }
  return copy;
}

// Returns the number of cells appended (every source cell is appended) or -1; on -1 after the
// argument checks, the target's counts and counters are back where they were.
int vexo_merge(vexo_system_t* target, const vexo_system_t* source, int32_t id_offset) {
  if (!target || !source) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_merge: NULL argument");
    return -1;
  }
  // The merger reads the source while appending to the target, so the two must be distinct.
  if (target == source) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_merge: cannot merge a system into itself");
    return -1;
  }
  // Constructed outside the try, so rollback always has the saved counts.
  merger m(target, source, id_offset);
  try {
    m.run();
  } catch (const merge_failed&) {
    m.rollback();
    return -1;
  } catch (const std::bad_alloc&) {
    m.rollback();
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_merge: out of memory");
    return -1;
  }
  // Invalidated again because the appended cells and surfaces make any cache built during the
  // merge stale.
  vexo_system_invalidate_query_caches(target, VEXO_QUERY_CACHE_ALL);
  if (target->source == VEXO_SOURCE_EMPTY) target->source = source->source;
  // Hooks fire only after success, once for each appended cell index.
  if (target->on_cell_added)
    for (size_t i = m.first_new_cell(); i < target->cells.count; ++i)
      target->on_cell_added(target->cell_hook_userdata, i);
  return (int)source->cells.count;
}

}  // extern "C"
