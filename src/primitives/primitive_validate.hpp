// Refusal of degenerate primitive records, for the surface constructors and
// importers (which report VEXO_ERR_INVALID_ARG with the reason).
#pragma once

#include <cstddef>

#include "vexo_types.h"

namespace vexo {

// True when the record describes a proper surface or body of its kind.
// Otherwise false, with a short reason naming the field and its value
// ("radius -1 is not positive", "normal is zero", "center_x is not finite")
// written to why (NUL-terminated, truncated to why_size; why may be NULL).
// Checks: every field used by the kind is finite; radii, semi-axes, heights
// and edge vectors are non-zero (positive where signed); a cone opens; the
// edge vectors of box, wed and rec and the side vectors of rhp are
// orthogonal to each other and to the height as the kind requires; an ELL's
// length exceeds its focal distance; an ARB has 4-8 corners and 4-6 faces
// whose corner numbers are in range, with outward normals that enclose
// every corner and bound a region.
bool primitive_is_valid(vexo_primitive_type_t type, const vexo_primitive_data_t& data, char* why, size_t why_size);

}  // namespace vexo
