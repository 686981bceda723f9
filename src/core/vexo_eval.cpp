// Region evaluation: point values, materials, batches, intervals over boxes
// and the box relation.
//
// Trees are walked with an explicit stack rather than recursion: importers
// build left folds of tens of thousands of unions, and a tree edited through
// vexo_get_node may even be cyclic. The stack lives in the caller's frame up
// to a small depth and spills into one per-thread buffer beyond it, so a
// query allocates nothing once the buffer has grown to its tree's depth.
// A path longer than the system's node count must revisit a node, so the
// walk stops there and answers "outside" instead of looping.
#include "vexo_eval.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vexo_eval.hpp"
#include "vexo_log.h"

namespace vexo {

constinit thread_local vexo_perf_counters_t g_vexo_perf = {};
constinit thread_local int g_debug_point_trace = 0;
std::atomic<int> g_tracing_threads{0};

namespace {

// Interval of an invalid node or of a box that misses the node's box.
constexpr vexo_interval_t k_outside_interval = {1.0, 1e30};
// Interval of a leaf whose primitive does not exist: nothing is known.
constexpr vexo_interval_t k_unknown_interval = {-1e30, 1e30};

// One spill buffer per thread, shared by the evaluators. `busy` guards
// against re-entry (a log callback that evaluates a point while a deep
// evaluation is under way): the inner call then takes a private buffer.
struct spill_buffer {
  void* data = nullptr;
  size_t bytes = 0;
  bool busy = false;
  ~spill_buffer() { std::free(data); }
};
thread_local spill_buffer t_spill;

// Frame storage of one evaluation: inline first, then the thread's spill
// buffer (or, while another evaluation on this thread holds that, a private
// heap block). The evaluators keep the stack depth in a local of their own,
// so that it lives in a register; this only holds the memory.
template <class Frame>
class frame_buffer {
 public:
  frame_buffer() = default;
  frame_buffer(const frame_buffer&) = delete;
  frame_buffer& operator=(const frame_buffer&) = delete;
  ~frame_buffer() {
    if (data_ == inline_) return;
    if (shared_) {
      t_spill.busy = false;  // keep the memory for the next query
    } else {
      std::free(data_);
    }
  }

  Frame* data() { return data_; }
  size_t capacity() const { return cap_; }

  // Doubles the room, keeping the first `size` frames; null when memory
  // runs out (the old frames are then still valid).
  [[gnu::noinline]] Frame* grow(size_t size) {
    size_t cap = cap_ * 2;
    if (cap > SIZE_MAX / sizeof(Frame)) return nullptr;
    const size_t bytes = cap * sizeof(Frame);
    if (data_ == inline_) {
      void* heap;
      if (!t_spill.busy) {
        if (t_spill.bytes < bytes) {
          void* p = std::realloc(t_spill.data, bytes);
          if (!p) return nullptr;
          t_spill.data = p;
          t_spill.bytes = bytes;
        }
        t_spill.busy = true;
        shared_ = true;
        heap = t_spill.data;
        cap = t_spill.bytes / sizeof(Frame);
      } else {
        heap = std::malloc(bytes);
        if (!heap) return nullptr;
      }
      std::memcpy(heap, inline_, size * sizeof(Frame));
      data_ = static_cast<Frame*>(heap);
    } else {
      void* p = std::realloc(data_, bytes);
      if (!p) return nullptr;
      data_ = static_cast<Frame*>(p);
      if (shared_) {
        t_spill.data = p;
        t_spill.bytes = bytes;
      }
    }
    cap_ = cap;
    return data_;
  }

 private:
  static constexpr size_t k_inline = 64;

  Frame inline_[k_inline];
  Frame* data_ = inline_;
  size_t cap_ = k_inline;
  bool shared_ = false;  // data_ is t_spill's buffer
};

inline bool boxes_overlap(const vexo_bbox_t& a, const vexo_bbox_t& b) {
  return !(a.max_x < b.min_x || a.min_x > b.max_x || a.max_y < b.min_y || a.min_y > b.max_y || a.max_z < b.min_z ||
           a.min_z > b.max_z);
}

inline bool box_within(const vexo_bbox_t& inner, const vexo_bbox_t& outer) {
  return inner.min_x >= outer.min_x && inner.max_x <= outer.max_x && inner.min_y >= outer.min_y &&
         inner.max_y <= outer.max_y && inner.min_z >= outer.min_z && inner.max_z <= outer.max_z;
}

[[gnu::cold, gnu::noinline]] void log_cycle(vexo_node_id_t root, size_t node_count) {
  VEXO_LOG_ERROR("CSG tree under node %u is deeper than the %zu nodes of its system (it must be cyclic); "
                 "evaluating it as outside",
                 (unsigned)root, node_count);
}

[[gnu::cold, gnu::noinline]] void log_stack_oom(vexo_node_id_t root) {
  VEXO_LOG_ERROR("Out of memory evaluating the CSG tree under node %u; evaluating it as outside", (unsigned)root);
}

struct point_result {
  double v;
  vexo_material_id_t m;  // material when v <= 0, else 0 (material mode only)
};

// A pending operation: its left value has been computed (stage 1) or is
// being computed (stage 0).
struct point_frame {
  double left_v;
  vexo_node_id_t right;
  vexo_material_id_t left_m;
  uint8_t op;
  uint8_t stage;
};

// Value at a point and, with kMaterial, the material there in one pass:
//   leaf: its material_id when inside;
//   union: the left operand's material if non-zero, else the right's;
//   intersection: the left's when both operands carry one;
//   difference: the left's when the point is not in the right operand;
//   complement: none.
// Materials are only ever reported for points inside the node, which in
// turn needs the right operand of a union whose left holds the point but
// carries no material: only then does material mode evaluate more than the
// value alone.
template <bool kMaterial>
point_result eval_tree(const vexo_system_t& sys, vexo_node_id_t root, double x, double y, double z,
                       perf_tally& tally) {
  const vexo_node_t* const nodes = sys.nodes.data;
  const size_t node_count = sys.nodes.count;
  const vexo_primitive_entry_t* const prims = sys.primitives.data;
  const size_t prim_count = sys.primitives.count;
  size_t prim_evals = 0;
  size_t bool_ops = 0;
  frame_buffer<point_frame> buffer;
  point_frame* frames = buffer.data();
  size_t depth = 0;
  // Pushing at this depth needs more room, or meets the cycle limit.
  size_t limit = std::min(buffer.capacity(), node_count);
  point_result r = {1.0, 0};
  vexo_node_id_t id = root;

  for (;;) {
    // Descend along left operands until some node's value is known.
    for (;;) {
      if (id >= node_count) [[unlikely]] {
        r = {1.0, 0};
        break;
      }
      const vexo_node_t& n = nodes[id];
      if (!box_holds_point(n.bbox, x, y, z)) {
        if (trace_on()) [[unlikely]]
          trace_box_reject(id, n.bbox);
        r = {1.0, 0};
        break;
      }
      const unsigned op = n.type_and_flags & 0xFFu;
      if (op == VEXO_OP_PRIMITIVE) {
        ++prim_evals;
        r.v = leaf_value(prims, prim_count, n, x, y, z);
        r.m = (kMaterial && r.v <= 0.0) ? n.material_id : 0;
        break;
      }
      if (op > VEXO_OP_COMPLEMENT) [[unlikely]] {  // not an operation: outside, like an invalid id
        r = {1.0, 0};
        break;
      }
      ++bool_ops;
      if (depth >= limit) [[unlikely]] {
        if (depth >= node_count) {
          log_cycle(root, node_count);
          r = {1.0, 0};
          goto done;
        }
        frames = buffer.grow(depth);
        if (!frames) {
          log_stack_oom(root);
          r = {1.0, 0};
          goto done;
        }
        limit = std::min(buffer.capacity(), node_count);
      }
      frames[depth++] = {0.0, n.data.op.right, 0, (uint8_t)op, 0};
      id = n.data.op.left;
    }

    // Fold the value into the pending operations; stop at the first one that
    // needs its right operand.
    for (;;) {
      if (depth == 0) goto done;
      point_frame& f = frames[depth - 1];
      if (f.stage == 0) {
        bool decided;
        switch (f.op) {
          case VEXO_OP_COMPLEMENT:
            r.v = -r.v;
            r.m = 0;
            decided = true;
            break;
          case VEXO_OP_UNION:
            decided = r.v <= 0.0 && (!kMaterial || r.m != 0);
            break;
          default:  // intersection, difference: a point outside the left is outside
            decided = !(r.v <= 0.0);
            if (decided) r.m = 0;
            break;
        }
        if (decided) {
          --depth;
          continue;
        }
        f.left_v = r.v;
        f.left_m = r.m;
        f.stage = 1;
        id = f.right;
        break;
      }
      const double l = f.left_v;
      switch (f.op) {
        case VEXO_OP_UNION:
          // The left decides the value when it holds the point; the right
          // was only needed for its material then.
          r.v = l <= 0.0 ? l : std::min(l, r.v);
          break;
        case VEXO_OP_INTERSECTION: {
          const vexo_material_id_t right_m = r.m;
          r.v = std::max(l, r.v);
          r.m = (kMaterial && r.v <= 0.0 && f.left_m != 0 && right_m != 0) ? f.left_m : 0;
          break;
        }
        default: {  // difference
          const double right_v = r.v;
          r.v = std::max(l, -right_v);
          r.m = (kMaterial && r.v <= 0.0 && f.left_m != 0 && right_v > 0.0) ? f.left_m : 0;
          break;
        }
      }
      --depth;
    }
  }

done:
  tally.primitive_evaluations += prim_evals;
  tally.boolean_operations += bool_ops;
  return r;
}

// One evaluation counted straight into the thread's counters.
template <bool kMaterial>
point_result eval_counted(const vexo_system_t& sys, vexo_node_id_t root, double x, double y, double z) {
  perf_tally tally;
  return eval_tree<kMaterial>(sys, root, x, y, z, tally);
}

struct interval_frame {
  vexo_interval_t left;
  vexo_node_id_t id;
  vexo_node_id_t right;
  uint8_t op;
  uint8_t stage;
};

// Point evaluation calls everything outside a node's box "outside" (1)
// whatever the children say. Where the query box reaches beyond the node's
// box the enclosure must therefore also hold 1; otherwise a box straddling a
// complement's +-1e6 limit would be reported wholly inside although its far
// part evaluates as outside.
inline vexo_interval_t widen_to_box(vexo_interval_t r, const vexo_bbox_t& node_box, const vexo_bbox_t& box) {
  if (!box_within(box, node_box)) {
    r.min = std::min(r.min, 1.0);
    r.max = std::max(r.max, 1.0);
  }
  return r;
}

// Enclosure of the region value over `box`. Both operands are always
// evaluated; an operation's enclosure follows from its operands' by the
// monotonicity of min, max and negation.
vexo_interval_t interval_tree(const vexo_system_t& sys, vexo_node_id_t root, const vexo_bbox_t& box) {
  const vexo_node_t* nodes = sys.nodes.data;
  const size_t node_count = sys.nodes.count;
  frame_buffer<interval_frame> buffer;
  interval_frame* frames = buffer.data();
  size_t depth = 0;
  vexo_interval_t r = k_outside_interval;
  vexo_node_id_t id = root;

  for (;;) {
    for (;;) {
      if (id >= node_count) {
        r = k_outside_interval;
        break;
      }
      const vexo_node_t& n = nodes[id];
      if (!boxes_overlap(box, n.bbox)) {
        r = k_outside_interval;
        break;
      }
      const unsigned op = n.type_and_flags & 0xFFu;
      if (op == VEXO_OP_PRIMITIVE) {
        vexo_primitive_id_t pid = n.data.primitive.primitive_id;
        if (pid >= sys.primitives.count) {
          r = k_unknown_interval;
        } else {
          const vexo_primitive_entry_t& p = sys.primitives.data[pid];
          r = vexo_primitive_interval_eval(p.type, &p.data, &box);
          if (leaf_positive_side(n)) r = {-r.max, -r.min};
        }
        r = widen_to_box(r, n.bbox, box);
        break;
      }
      if (op > VEXO_OP_COMPLEMENT) {
        r = k_outside_interval;
        break;
      }
      if (depth >= node_count) {
        log_cycle(root, node_count);
        return k_outside_interval;
      }
      if (depth == buffer.capacity() && !(frames = buffer.grow(depth))) {
        log_stack_oom(root);
        return k_outside_interval;
      }
      frames[depth++] = {{0.0, 0.0}, id, n.data.op.right, (uint8_t)op, 0};
      id = n.data.op.left;
    }

    for (;;) {
      if (depth == 0) return r;
      interval_frame& f = frames[depth - 1];
      if (f.stage == 0 && f.op != VEXO_OP_COMPLEMENT) {
        f.left = r;
        f.stage = 1;
        id = f.right;
        break;
      }
      const vexo_interval_t l = f.left;
      switch (f.op) {
        case VEXO_OP_COMPLEMENT:
          r = {-r.max, -r.min};
          break;
        case VEXO_OP_UNION:
          r = {std::min(l.min, r.min), std::min(l.max, r.max)};
          break;
        case VEXO_OP_INTERSECTION:
          r = {std::max(l.min, r.min), std::max(l.max, r.max)};
          break;
        default:  // difference: max(left, -right)
          r = {std::max(l.min, -r.max), std::max(l.max, -r.min)};
          break;
      }
      r = widen_to_box(r, nodes[f.id].bbox, box);
      --depth;
    }
  }
}

}  // namespace

double eval_point(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z) {
  return eval_counted<false>(sys, node_id, x, y, z).v;
}

bool contains_tree(const vexo_system_t& sys, vexo_node_id_t node_id, double x, double y, double z,
                   perf_tally& tally) {
  return eval_tree<false>(sys, node_id, x, y, z, tally).v <= 0.0;
}

double invalid_primitive(vexo_primitive_id_t pid) {
  VEXO_LOG_ERROR("Invalid primitive ID %u", (unsigned)pid);
  return 1.0;
}

void trace_box_reject(vexo_node_id_t id, const vexo_bbox_t& b) {
  VEXO_LOG_DEBUG("node %u: bbox reject (bbox=[%.2f,%.2f]x[%.2f,%.2f]x[%.2f,%.2f])", (unsigned)id, b.min_x, b.max_x,
                 b.min_y, b.max_y, b.min_z, b.max_z);
}

}  // namespace vexo

using namespace vexo;

extern "C" {

double vexo_evaluate_point(const vexo_system_t* sys, vexo_node_id_t node_id, double x, double y, double z) {
  if (!sys) return 1.0;
  return eval_counted<false>(*sys, node_id, x, y, z).v;
}

bool vexo_contains_point(const vexo_system_t* sys, vexo_node_id_t node_id, double x, double y, double z) {
  return sys && contains_point(*sys, node_id, x, y, z);
}

vexo_material_id_t vexo_get_material_at(const vexo_system_t* sys, vexo_node_id_t node_id, double x, double y,
                                        double z) {
  if (!sys) return 0;
  point_result r = eval_counted<true>(*sys, node_id, x, y, z);
  return r.v <= 0.0 ? r.m : 0;
}

void vexo_evaluate_points_batch(const vexo_system_t* sys, vexo_node_id_t node_id, vexo_sample_point_t* points,
                                size_t count) {
  if (!points) return;
  perf_tally tally;
  for (size_t i = 0; i < count; ++i) {
    vexo_sample_point_t& p = points[i];
    point_result r = sys ? eval_tree<true>(*sys, node_id, p.x, p.y, p.z, tally) : point_result{1.0, 0};
    p.inside = r.v <= 0.0;
    p.material = p.inside ? r.m : 0;
  }
}

vexo_interval_t vexo_evaluate_interval(const vexo_system_t* sys, vexo_node_id_t node_id, const vexo_bbox_t* box) {
  if (!sys || !box) return k_outside_interval;
  return interval_tree(*sys, node_id, *box);
}

vexo_box_relation_t vexo_tree_box_relation(const vexo_system_t* sys, vexo_node_id_t node_id, const vexo_bbox_t* box) {
  vexo_interval_t r = vexo_evaluate_interval(sys, node_id, box);
  if (r.max < 0.0) return VEXO_RELATION_NEGATIVE;
  if (r.min > 0.0) return VEXO_RELATION_POSITIVE;
  return VEXO_RELATION_INTERSECT;
}

void vexo_perf_reset(void) { g_vexo_perf = {}; }

vexo_perf_counters_t vexo_perf_get(void) { return g_vexo_perf; }

void vexo_perf_print(void) {
  const vexo_perf_counters_t p = g_vexo_perf;
  VEXO_LOG_INFO("CSG Performance Counters:");
  VEXO_LOG_INFO("  Primitive evaluations: %zu", p.primitive_evaluations);
  VEXO_LOG_INFO("  Boolean operations: %zu", p.boolean_operations);
  VEXO_LOG_INFO("  Bounding box tests: %zu", p.bbox_tests);
  VEXO_LOG_INFO("  Cache hits: %zu", p.cache_hits);
  VEXO_LOG_INFO("  Cache misses: %zu", p.cache_misses);
}

void vexo_set_debug_point_trace(int enable) {
  const int now = enable ? 1 : 0;
  if (now == g_debug_point_trace) return;
  g_debug_point_trace = now;
  g_tracing_threads.fetch_add(now ? 1 : -1, std::memory_order_relaxed);
}

}  // extern "C"
