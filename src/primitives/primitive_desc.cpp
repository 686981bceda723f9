#include "primitive_desc.h"

namespace {

const char* const k_names[] = {
    "invalid", "plane",   "sphere",  "cylinder_x", "cylinder_y", "cylinder_z", "cone_x", "cone_y",
    "cone_z",  "rpp",     "quadric", "torus_x",    "torus_y",    "torus_z",    "rcc",    "box",
    "sph",     "trc",     "ell",     "rec",        "wed",        "rhp",        "arb",
};

}  // namespace

extern "C" {

const char* vexo_primitive_type_name(vexo_primitive_type_t type) {
  unsigned t = (unsigned)type;
  return t <= VEXO_PRIMITIVE_TYPE_COUNT ? k_names[t] : "unknown";
}

}  // extern "C"
