#include "vexo_spatial_index.h"

#include "vexo_error.h"

extern "C" {

int vexo_spatial_index_build(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_spatial_index_build: system is NULL");
    return -1;
  }
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "vexo_spatial_index_build: the spatial index is not available yet");
  return -1;
}

// No index is ever built yet, so there are no instances to count.
size_t vexo_spatial_get_instance_count(const vexo_system_t*) { return 0; }

void vexo_spatial_index_free(vexo_spatial_index_t*) {}

void vexo_spatial_reset_cache(void) {}

}  // extern "C"
