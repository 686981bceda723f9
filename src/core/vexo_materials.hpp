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

}  // namespace vexo
