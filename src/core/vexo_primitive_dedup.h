/*
 * vexo_primitive_dedup.h - the primitive hash and the chained table that
 * stores equal surfaces of a system once.
 */
#ifndef VEXO_PRIMITIVE_DEDUP_H
#define VEXO_PRIMITIVE_DEDUP_H

#include <stddef.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vexo_system;

typedef struct primitive_hash_entry {
  uint32_t primitive_id;
  uint64_t hash;
  struct primitive_hash_entry* next;
} primitive_hash_entry_t;

typedef struct primitive_hash_table {
  primitive_hash_entry_t** buckets;
  size_t bucket_count;
  size_t entry_count;
} primitive_hash_table_t;

/* Hash of a canonical record, quantised to multiples of abs_tol so that
 * records within about abs_tol hash alike. NULL config = defaults. */
VEXO_API uint64_t vexo_compute_primitive_hash(vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                              const vexo_config_t* config);

/* A table of 256 empty buckets, or NULL. Destroy accepts NULL. */
VEXO_API primitive_hash_table_t* primitive_hash_table_create(void);
VEXO_API void primitive_hash_table_destroy(primitive_hash_table_t* table);
/* The id of a stored primitive equal to (type, data) under the system's
 * tolerances, or VEXO_INVALID_ID. *match_inverted (may be NULL) tells an
 * opposite-orientation match. */
VEXO_API uint32_t primitive_hash_table_find(const primitive_hash_table_t* table, const struct vexo_system* sys,
                                            vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                            uint64_t hash, int8_t* match_inverted);
/* Allocation failures are silent: the primitive is then not found again,
 * which only costs deduplication. */
VEXO_API void primitive_hash_table_insert(primitive_hash_table_t* table, uint32_t primitive_id, uint64_t hash);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PRIMITIVE_DEDUP_H */
