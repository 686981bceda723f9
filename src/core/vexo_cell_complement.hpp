// Internal side of cell complements, for importers that resolve `#n` in an
// order of their own.
#pragma once

#include "vexo_system.h"

namespace vexo {

// Gives a recorded placeholder its operand (shared) and the resolved box,
// without the checks of vexo_set_cell_complement_operand: the caller
// guarantees that the placeholder is recorded and that no cycle results.
void set_cell_complement_operand_unchecked(vexo_system_t* sys, vexo_node_id_t placeholder, vexo_node_id_t operand);

}  // namespace vexo
