/*
 * Placeholder surface BVH: build records a null-argument or not-implemented error and returns
 * NULL; freeing does nothing.
 */
#include "vexo_bvh.h"

#include "vexo_error.h"

extern "C" {

vexo_bvh_t* vexo_bvh_build(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_bvh_build: system is NULL");
    return nullptr;
  }
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "vexo_bvh_build: the surface BVH is not available yet");
  return nullptr;
}

void vexo_bvh_free(vexo_bvh_t*) {}

}  // extern "C"
