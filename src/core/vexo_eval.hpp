// Internal side of region evaluation: the thread-local switches and the
// evaluators for callers that have already checked the system pointer.
#pragma once

#include <atomic>

#include "primitive_eval.hpp"
#include "vexo_eval.h"

namespace vexo {

// Per-thread, so evaluation touches no shared writable memory.
extern constinit thread_local vexo_perf_counters_t g_vexo_perf;
// Non-zero: point evaluation logs box rejections, point location its descent.
// Read it freely; set it only through vexo_set_debug_point_trace, which also
// keeps the count of tracing threads that lets evaluation skip the read.
extern constinit thread_local int g_debug_point_trace;
// Number of threads whose trace switch is on. Reading the thread-local
// switch costs a call into the TLS resolver in a shared library; box
// rejections are the commonest outcome of a containment test, so they check
// this shared (and almost never written) count first.
extern std::atomic<int> g_tracing_threads;

inline bool trace_on() {
  return g_tracing_threads.load(std::memory_order_relaxed) != 0 && g_debug_point_trace != 0;
}

// Counts of evaluations not yet added to the thread's counters. Queries
// that evaluate many regions collect them here and add them once: in the
// shared library every access to a thread-local variable is a call into the
// TLS resolver, which costs about as much as evaluating a plane.
struct perf_tally {
  size_t primitive_evaluations = 0;
  size_t boolean_operations = 0;

  perf_tally() = default;
  perf_tally(const perf_tally&) = delete;
  perf_tally& operator=(const perf_tally&) = delete;
  ~perf_tally() { flush(); }

  void flush() {
    if ((primitive_evaluations | boolean_operations) == 0) return;
    vexo_perf_counters_t& perf = g_vexo_perf;
    perf.primitive_evaluations += primitive_evaluations;
    perf.boolean_operations += boolean_operations;
    primitive_evaluations = boolean_operations = 0;
  }
};

// Closed bounds.
inline bool box_holds_point(const vexo_bbox_t& b, double x, double y, double z) {
  return x >= b.min_x && x <= b.max_x && y >= b.min_y && y <= b.max_y && z >= b.min_z && z <= b.max_z;
}

// The effective sense selects the side: -sense when the stored primitive is
// the user's negated. A zero sense counts as negative.
inline bool leaf_positive_side(const vexo_node_t& n) {
  int e = n.data.primitive.inverted ? -n.data.primitive.sense : n.data.primitive.sense;
  return e > 0;
}

// Logs the missing primitive and answers "outside".
[[gnu::cold]] double invalid_primitive(vexo_primitive_id_t pid);
// Logs a box rejection (with the trace switch on).
[[gnu::cold]] void trace_box_reject(vexo_node_id_t id, const vexo_bbox_t& b);

// The value of a primitive leaf whose box holds the point.
inline double leaf_value(const vexo_primitive_entry_t* prims, size_t prim_count, const vexo_node_t& n, double x,
                         double y, double z) {
  const vexo_primitive_id_t pid = n.data.primitive.primitive_id;
  if (pid >= prim_count) [[unlikely]] return invalid_primitive(pid);
  const vexo_primitive_entry_t& p = prims[pid];
  const double f = primitive_value(p.type, &p.data, x, y, z);
  return leaf_positive_side(n) ? -f : f;
}

// The region value at a point (vexo_evaluate_point without the NULL test).
double eval_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z);
// Whether the region holds the point (its value is <= 0), counted into
// `tally`; any node id.
bool contains_tree(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z,
                   perf_tally& tally);

// The same. Point location tests many cells whose region is one signed
// surface, or whose box misses the point: those are answered here, without
// a call and the setup of the general walk.
inline bool contains_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z,
                           perf_tally& tally) {
  if (node_id < sys.nodes.count) {
    const vexo_node_t& n = sys.nodes.data[node_id];
    const bool in_box = box_holds_point(n.bbox, x, y, z);
    if (in_box && (n.type_and_flags & 0xFFu) == VEXO_OP_PRIMITIVE) {
      ++tally.primitive_evaluations;
      return leaf_value(sys.primitives.data, sys.primitives.count, n, x, y, z) <= 0.0;
    }
    if (!in_box && !trace_on()) return false;
  }
  return contains_tree(sys, node_id, x, y, z, tally);
}

inline bool contains_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z) {
  perf_tally tally;
  return contains_point(sys, node_id, x, y, z, tally);
}

}  // namespace vexo
