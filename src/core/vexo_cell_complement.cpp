// Recording cell complements `#n` while cells are converted.
#include "vexo_cell_complement.h"

#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_vec_impl.hpp"

extern "C" {

vexo_node_id_t vexo_record_cell_complement(vexo_system_t* sys, int32_t referenced_cell_id,
                                           int32_t referencing_cell_id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_record_cell_complement: system is NULL");
    return VEXO_INVALID_ID;
  }
  // Room in the list first, so that a failed growth leaves no orphan node.
  if (sys->cell_refs.count == SIZE_MAX || !vexo::vec_reserve(sys->cell_refs, sys->cell_refs.count + 1))
    return VEXO_INVALID_ID;
  vexo_node_id_t id = vexo_alloc_node(sys);
  if (id == VEXO_INVALID_ID) return id;
  vexo_node_t& node = sys->nodes.data[id];
  node.type_and_flags = VEXO_OP_COMPLEMENT;
  node.material_id = 0;
  node.data.op.left = VEXO_INVALID_ID;
  node.data.op.right = VEXO_INVALID_ID;
  const double e = VEXO_CELL_REF_UNRESOLVED_BBOX;
  node.bbox = vexo_bbox_t{-e, e, -e, e, -e, e};
  sys->cell_refs.data[sys->cell_refs.count++] = vexo_cell_ref_t{id, referenced_cell_id, referencing_cell_id};
  VEXO_LOG_INFO("  Recorded cell complement: #%d (placeholder node %u)", (int)referenced_cell_id, (unsigned)id);
  return id;
}

void vexo_free_cell_refs(vexo_system_t* sys) {
  if (!sys) return;
  vexo::vec_free(sys->cell_refs);
}

}  // extern "C"
