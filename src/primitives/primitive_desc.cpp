/*
 * Maps a primitive kind to its row and name in the constexpr descriptor table, for C callers.
 */
#include "primitive_desc.h"

#include "primitive_desc.hpp"

extern "C" {

const vexo_primitive_desc_t* vexo_primitive_get_desc(vexo_primitive_type_t type) {
  // A negative kind becomes a large unsigned value, so the one upper-bound check rejects it.
  unsigned t = (unsigned)type;
  // Row 0 has a null eval, so kind 0 gives nullptr.
  if (t > VEXO_PRIMITIVE_TYPE_COUNT || !vexo::g_prim_desc[t].eval) return nullptr;
  return &vexo::g_prim_desc[t];
}

const char* vexo_primitive_type_name(vexo_primitive_type_t type) {
  unsigned t = (unsigned)type;
  if (t > VEXO_PRIMITIVE_TYPE_COUNT || !vexo::g_prim_desc[t].name) return "unknown";
  return vexo::g_prim_desc[t].name;
}

}  // extern "C"
