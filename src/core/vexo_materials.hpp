// Ownership helpers for material and mixture records.
#pragma once

#include "vexo_materials.h"

namespace vexo {

// Frees the vectors and strings a record owns and zeroes it.
void material_free_contents(vexo_material_t& mat);
void mixture_free_contents(vexo_mixture_t& mix);
// Deep copies into an uninitialised destination; false (destination left
// empty) when memory runs out.
bool material_copy(vexo_material_t& dst, const vexo_material_t& src);
bool mixture_copy(vexo_mixture_t& dst, const vexo_mixture_t& src);

// vexo_add_material for an importer that knows `number` (> 0, not reserved)
// is not in the system yet: no scan of the existing materials, so adding n
// materials costs O(n). The new index, or -1 (VEXO_ERR_OUT_OF_MEMORY,
// VEXO_ERR_OVERFLOW).
int add_new_material(struct vexo_system* sys, int32_t number);

}  // namespace vexo
