/*
 * vexo_system.h - the geometry system: one container owning every node,
 * primitive, surface, cell, transformation, universe, material and mixture
 * of a model, and its lazily built query caches.
 *
 * Everything inside is addressed by 32-bit indices. Pointers returned by the
 * functions below are borrowed and valid until the next edit of the system.
 * Failures record an error (vexo_error.h) and return -1, NULL or the invalid
 * id; success never clears the error record.
 */
#ifndef VEXO_SYSTEM_H
#define VEXO_SYSTEM_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_vec.h"
#include "vexo_cell.h"
#include "vexo_surface.h"
#include "vexo_transform.h"
#include "vexo_universe.h"
#include "vexo_materials.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open-addressing map int32 -> int32 with linear probing; the empty key is
 * INT_MIN, capacity is a power of two. */
typedef struct vexo_int_map_entry {
  int32_t key;
  int32_t value;
} vexo_int_map_entry_t;

typedef struct vexo_int_map {
  vexo_int_map_entry_t* entries; /* NULL when the map could not be allocated */
  size_t capacity;
  size_t count;
} vexo_int_map_t;

typedef vexo_int_map_t cell_hashmap_t;
typedef vexo_int_map_t universe_hashmap_t;

VEXO_VEC_DECLARE(vexo_node_vec_t, vexo_node_t);
VEXO_VEC_DECLARE(vexo_primitive_vec_t, vexo_primitive_entry_t);
VEXO_VEC_DECLARE(vexo_surface_vec_t, vexo_surface_entry_t);
VEXO_VEC_DECLARE(vexo_material_vec_t, vexo_material_t);
VEXO_VEC_DECLARE(vexo_mixture_vec_t, vexo_mixture_t);
VEXO_VEC_DECLARE(vexo_cell_vec_t, vexo_cell_entry_t);
VEXO_VEC_DECLARE(vexo_cell_ref_vec_t, vexo_cell_ref_t);
VEXO_VEC_DECLARE(vexo_transform_vec_t, vexo_transform_t);
VEXO_VEC_DECLARE(vexo_universe_vec_t, vexo_universe_t);

struct primitive_hash_table;
struct vexo_spatial_index;
struct vexo_bvh;
struct vexo_cell_regions;

typedef void (*vexo_cell_added_fn)(void* userdata, size_t new_index);
typedef void (*vexo_cell_copied_fn)(void* userdata, size_t dst_index, size_t src_index);
typedef void (*vexo_cell_removed_fn)(void* userdata, size_t index);

/* The fields marked atomic are only ever touched through atomic operations
 * by the library; callers read them through the accessor functions. */
typedef struct vexo_system {
  vexo_node_vec_t nodes;
  vexo_primitive_vec_t primitives;
  struct primitive_hash_table* primitive_index;
  vexo_surface_vec_t surfaces;
  vexo_int_map_t surface_lookup;  /* surface number -> index (positive numbers, last surface wins) */
  size_t surface_lookup_synced;   /* leading surface records reflected in surface_lookup; surfaces
                                     appended past it are added on the next lookup */
  int32_t* prim_to_surface;       /* cache: primitive id -> last surface using it, or -1 */
  size_t prim_to_surface_size;
  vexo_int_map_t mc_id_to_surface; /* cache: surface number -> surface index */
  vexo_material_vec_t materials;
  vexo_mixture_vec_t mixtures;
  vexo_cell_vec_t cells;
  cell_hashmap_t cell_index;
  vexo_cell_ref_vec_t cell_refs;
  vexo_transform_vec_t transforms;
  int next_inline_transform_id;
  int next_auto_surface_id;
  int next_auto_material_id;
  vexo_universe_vec_t universes;
  universe_hashmap_t universe_index;
  bool universe_index_built;
  bool has_lattice;
  vexo_config_t config;
  vexo_stats_t stats;
  void* cell_hook_userdata;
  vexo_cell_added_fn on_cell_added;
  vexo_cell_copied_fn on_cell_copied;
  vexo_cell_removed_fn on_cell_removed;
  struct vexo_bvh* surface_bvh;
  bool bvh_dirty;
  bool cell_adjacency_built;
  vexo_cell_neighbor_t* neighbor_pool;
  struct vexo_spatial_index* spatial_index;
  struct vexo_cell_regions* cell_regions; /* cache: flattened cell regions, built with the universe index */
  int32_t spatial_build_state;  /* atomic */
  uint32_t query_cache_state;   /* atomic: VEXO_QUERY_CACHE_* bits ready */
  uint8_t query_cache_build_lock; /* atomic spin lock */
  uint64_t system_id;           /* unique in the process */
  uint64_t geometry_generation; /* atomic: bumped by every invalidation */
  vexo_source_t source;
  int next_auto_cell_id;
} vexo_system_t;

/* Lifecycle. The system returned by create is owned by the caller and
 * released by destroy, which accepts NULL. */
VEXO_API vexo_system_t* vexo_system_create(void);
VEXO_API void vexo_system_destroy(vexo_system_t* sys);
VEXO_API void vexo_system_destroy_internals(vexo_system_t* sys);
VEXO_API void vexo_system_reset(vexo_system_t* sys);
VEXO_API size_t vexo_system_memory_usage(const vexo_system_t* sys);
VEXO_API void vexo_system_print_stats(const vexo_system_t* sys);

/* Nodes and primitives. */
VEXO_API vexo_node_id_t vexo_alloc_node(vexo_system_t* sys);
VEXO_API vexo_node_t* vexo_get_node(vexo_system_t* sys, vexo_node_id_t id);
VEXO_API vexo_primitive_id_t vexo_get_or_create_primitive(vexo_system_t* sys,
                                                          vexo_primitive_type_t type,
                                                          vexo_primitive_data_t* data,
                                                          int8_t* inverted);
VEXO_API vexo_primitive_entry_t* vexo_get_primitive(vexo_system_t* sys, vexo_primitive_id_t id);
VEXO_API vexo_node_id_t vexo_add_primitive_node(vexo_system_t* sys, vexo_primitive_id_t primitive_id,
                                                int8_t sense, int8_t inverted, int32_t mc_surface_id);
VEXO_API vexo_node_id_t vexo_clone_primitive(vexo_system_t* sys, vexo_node_id_t node_id, int8_t sense);

/* Cells and mixtures. */
VEXO_API int vexo_add_cell(vexo_system_t* sys, int32_t cell_id, vexo_node_id_t root_node,
                           int32_t material_index, double density, int32_t universe_id);
VEXO_API int vexo_add_cell_with_id(vexo_system_t* sys, int32_t cell_id, vexo_node_id_t root_node,
                                   int32_t material_index, double density, int32_t universe_id);
VEXO_API int vexo_find_cell_by_id(const vexo_system_t* sys, int32_t cell_id);
VEXO_API int32_t vexo_max_cell_id(const vexo_system_t* sys);
VEXO_API int vexo_set_cell_fill(vexo_system_t* sys, size_t cell_index, int32_t fill_universe,
                                int32_t fill_transform);
VEXO_API int vexo_add_mixture(vexo_system_t* sys, const vexo_mixture_t* mixture);
VEXO_API int vexo_validate_cell_ids(const vexo_system_t* sys);

/* Queries. */
VEXO_API int vexo_build_universe_index(vexo_system_t* sys);
VEXO_API vexo_universe_t* vexo_get_universe(vexo_system_t* sys, int32_t universe_id);
VEXO_API int vexo_get_universe_cells(vexo_system_t* sys, int32_t universe_id,
                                     vexo_cell_entry_t** out_cells, size_t max_cells);
VEXO_API int vexo_build_cell_surface_index(vexo_system_t* sys);
VEXO_API int vexo_build_cell_adjacency(vexo_system_t* sys);
VEXO_API int vexo_find_neighbor_cell(const vexo_system_t* sys, size_t cell_index, int32_t surface_id);
VEXO_API int vexo_find_overlaps(vexo_system_t* sys, int32_t* out_pairs, size_t max_pairs);
VEXO_API int vexo_identify_cell_at_point(vexo_system_t* sys, double x, double y, double z);
VEXO_API int32_t vexo_material_at_point(vexo_system_t* sys, double x, double y, double z);

/* Query caches. flags are VEXO_QUERY_CACHE_* bits; -1 means all. */
VEXO_API bool vexo_system_query_cache_ready(const vexo_system_t* sys, int flags);
VEXO_API uint64_t vexo_system_geometry_generation(const vexo_system_t* sys);
VEXO_API void vexo_system_invalidate_query_caches(vexo_system_t* sys, int flags);
VEXO_API int vexo_system_prepare_query_caches(vexo_system_t* sys, int flags);
VEXO_API int vexo_prepare_query_acceleration(vexo_system_t* sys);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SYSTEM_H */
