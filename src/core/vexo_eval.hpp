// Internal side of region evaluation: the thread-local switches and the
// evaluators for callers that have already checked the system pointer.
#pragma once

#include "vexo_eval.h"

namespace vexo {

// Per-thread, so evaluation touches no shared writable memory.
extern constinit thread_local vexo_perf_counters_t g_vexo_perf;
// Non-zero: point evaluation logs box rejections, point location its descent.
// Read it freely; set it only through vexo_set_debug_point_trace, which also
// keeps the count of tracing threads that lets evaluation skip the read.
extern constinit thread_local int g_debug_point_trace;

// The region value at a point (vexo_evaluate_point without the NULL test).
double eval_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z);

inline bool contains_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z) {
  return eval_point(sys, node_id, x, y, z) <= 0.0;
}

}  // namespace vexo
