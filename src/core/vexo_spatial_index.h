/*
 * vexo_spatial_index.h - the spatial index of cell instances through
 * universes, owned by a system (its spatial_index field).
 */
#ifndef VEXO_SPATIAL_INDEX_H
#define VEXO_SPATIAL_INDEX_H

#include "vexo_export.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_spatial_index vexo_spatial_index_t;

/* Builds sys->spatial_index; 0 or -1 with the error recorded. */
VEXO_API int vexo_spatial_index_build(vexo_system_t* sys);
/* Number of cell instances in the system's index; 0 without an index. */
VEXO_API size_t vexo_spatial_get_instance_count(const vexo_system_t* sys);
/* Accepts NULL. */
VEXO_API void vexo_spatial_index_free(vexo_spatial_index_t* idx);
/* Clears the calling thread's point cache. */
VEXO_API void vexo_spatial_reset_cache(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SPATIAL_INDEX_H */
