// Whole-system point queries: overlap screening and the cell at a point.
#include "vexo_error.h"
#include "vexo_system.h"

extern "C" {

int vexo_find_overlaps(vexo_system_t* sys, int32_t* out_pairs, size_t max_pairs) {
  if (!sys || !out_pairs || max_pairs == 0) return 0;
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "vexo_find_overlaps: region containment is not available yet");
  return -1;
}

int vexo_identify_cell_at_point(vexo_system_t* sys, double, double, double) {
  if (!sys) return -1;
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "vexo_identify_cell_at_point: point location is not available yet");
  return -1;
}

int32_t vexo_material_at_point(vexo_system_t* sys, double, double, double) {
  if (!sys) return 0;
  vexo_set_error_detail(VEXO_ERR_NOT_IMPLEMENTED, "vexo_material_at_point: point location is not available yet");
  return 0;
}

}  // extern "C"
