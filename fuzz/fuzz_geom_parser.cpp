// Arbitrary bytes as the geometry text of one cell, over a system holding a
// handful of surfaces: the parser must build a tree, report LIKE n BUT, or
// fail with VEXO_ERR_PARSE_ERROR and a message naming the cell, and never
// crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "geom_parser.h"
#include "mcnp_conversion.hpp"
#include "mcnp_parser.h"
#include "vexo_eval.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_system.h"

namespace {

// Surfaces 1-8, 10, 99 and a few macrobodies; numbers 9 and 11 are unknown.
constexpr const char* k_deck =
    "fuzz\n1 0 -1\n\n"
    "1 px 1\n2 py 2\n3 pz 3\n4 so 4\n5 cz 1\n6 kz 0 1 1\n7 rpp -1 1 -1 1 -1 1\n"
    "8 rcc 0 0 0 0 0 1 1\n10 1 s 1 2 3 4\n99 tz 0 0 0 5 1 1\n\ntr1 1 0 0\n";

const mcnp_context_t* deck() {
  static mcnp_context_t* ctx = [] {
    mcnp_context_t* c = nullptr;
    if (!mcnp_parse_string(k_deck, 0, &c)) __builtin_trap();
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (vexo_log_set_level(VEXO_LOG_LEVEL_NONE), true);
  (void)quiet;
  constexpr int cell = 42;
  vexo_system_t* sys = vexo_system_create();
  if (!sys) return 0;
  if (!vexo::mcnp_convert_transforms(deck(), sys) || !vexo::mcnp_convert_surfaces(deck(), sys)) __builtin_trap();

  // The text ends at the first NUL, as a C string does.
  const std::string text(reinterpret_cast<const char*>(data), size);
  int like = -1;
  const char* clause = nullptr;
  vexo_clear_error_detail();
  vexo_node_id_t root = parse_mcnp_geometry_with_like(sys, text.c_str(), cell, &like, &clause);
  if (root == VEXO_INVALID_ID) {
    int code = vexo_get_last_error();
    if (code != VEXO_ERR_PARSE_ERROR && code != VEXO_ERR_OUT_OF_MEMORY) __builtin_trap();
    if (!std::strstr(vexo_get_error_detail(), "cell 42")) __builtin_trap();
  } else if (root == VEXO_GEOM_LIKE_PENDING) {
    const char* end = text.c_str() + std::strlen(text.c_str());
    if (like <= 0 || !clause || clause < text.c_str() || clause > end) __builtin_trap();
  } else {
    if (root >= sys->nodes.count || like != 0 || clause) __builtin_trap();
    // The tree must evaluate; unresolved #n placeholders count as outside.
    (void)vexo_contains_point(sys, root, 0.5, 0.5, 0.5);
    (void)vexo_contains_point(sys, root, 10, -3, 2);
  }
  vexo_system_destroy(sys);
  return 0;
}
