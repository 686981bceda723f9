/*
 * vexo_bvh.h - the surface bounding-volume hierarchy of a system (its
 * surface_bvh field).
 */
#ifndef VEXO_BVH_H
#define VEXO_BVH_H

#include "vexo_export.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_bvh vexo_bvh_t;

/* A new BVH over the system's surfaces, owned by the caller (the system
 * when stored in surface_bvh); NULL with the error recorded. */
VEXO_API vexo_bvh_t* vexo_bvh_build(vexo_system_t* sys);
/* Accepts NULL. */
VEXO_API void vexo_bvh_free(vexo_bvh_t* bvh);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_BVH_H */
