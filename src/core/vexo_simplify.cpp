// Rewriting CSG trees: the De Morgan complement of a tree.
#include "vexo_simplify.h"

#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "vexo_error.h"
#include "vexo_ops.h"

namespace vexo {
namespace {

// Marks a (node, polarity) whose rewrite has started but not finished; a
// child that maps to it closes a cycle.
constexpr vexo_node_id_t k_in_progress = 0xFFFFFFFEu;

// Rewrites a tree into one without complement and difference nodes, either
// as it is (negated false) or complemented (negated true). Works with an
// explicit stack, because importers build left-folded unions thousands of
// levels deep, and memoises every (node, polarity) so that shared subtrees
// are rewritten once and a DAG does not blow up into a tree.
class nnf_rewriter {
 public:
  nnf_rewriter(vexo_system_t* sys, const char* fn) : sys_(sys), fn_(fn) {}

  vexo_node_id_t run(vexo_node_id_t root, bool negated) {
    if (!check_id(root, root)) return VEXO_INVALID_ID;
    stack_.push_back({root, negated});
    while (!stack_.empty()) {
      // A frame whose node is in progress has pushed its children, which are
      // now done: frames above it were all pushed after it started.
      frame f = stack_.back();
      uint64_t k = key(f.node, f.negated);
      auto it = memo_.find(k);
      if (it != memo_.end() && it->second != k_in_progress) {
        stack_.pop_back();
        continue;
      }
      const vexo_node_t& node = sys_->nodes.data[f.node];
      vexo_node_id_t result = VEXO_INVALID_ID;
      switch (VEXO_NODE_OP(&node)) {
        case VEXO_OP_PRIMITIVE:
          result = f.negated ? negate_leaf(f.node) : f.node;
          if (result == VEXO_INVALID_ID) return fail_cleanup();
          break;
        case VEXO_OP_COMPLEMENT: {
          child c{node.data.op.left, !f.negated};
          int state = child_state(f, c);
          if (state < 0) return fail_cleanup();
          if (state == 0) continue;  // child pushed
          result = done(c);
          break;
        }
        case VEXO_OP_UNION:
        case VEXO_OP_INTERSECTION:
        case VEXO_OP_DIFFERENCE: {
          vexo_operation_t op = VEXO_NODE_OP(&node);
          // A - B is A and not B.
          child l{node.data.op.left, f.negated};
          child r{node.data.op.right, op == VEXO_OP_DIFFERENCE ? !f.negated : f.negated};
          int ls = child_state(f, l);
          if (ls < 0) return fail_cleanup();
          int rs = child_state(f, r);
          if (rs < 0) return fail_cleanup();
          if (ls == 0 || rs == 0) continue;
          vexo_node_id_t nl = done(l), nr = done(r);
          bool conjunction = op != VEXO_OP_UNION;
          if (f.negated) conjunction = !conjunction;
          if (!f.negated && op != VEXO_OP_DIFFERENCE && nl == l.node && nr == r.node)
            result = f.node;
          else
            result = conjunction ? vexo_create_intersection(sys_, nl, nr) : vexo_create_union(sys_, nl, nr);
          if (result == VEXO_INVALID_ID) return fail_cleanup();
          break;
        }
        default:
          vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: node %u has unknown operation %u", fn_,
                                (unsigned)f.node, (unsigned)VEXO_NODE_OP(&node));
          return fail_cleanup();
      }
      memo_[k] = result;
      stack_.pop_back();
    }
    return memo_.at(key(root, negated));
  }

 private:
  struct frame {
    vexo_node_id_t node;
    bool negated;
  };
  struct child {
    vexo_node_id_t node;
    bool negated;
  };

  static uint64_t key(vexo_node_id_t node, bool negated) { return ((uint64_t)node << 1) | (negated ? 1u : 0u); }

  bool check_id(vexo_node_id_t id, vexo_node_id_t parent) {
    if (id != VEXO_INVALID_ID && id < sys_->nodes.count) return true;
    if (id == parent)
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u out of range (have %zu nodes)", fn_, (unsigned)id,
                            sys_->nodes.count);
    else
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u has operand %u out of range (have %zu nodes)", fn_,
                            (unsigned)parent, (unsigned)id, sys_->nodes.count);
    return false;
  }

  // 1: the child's rewrite is known; 0: it was pushed (the parent is marked
  // in progress); -1: error recorded.
  int child_state(const frame& f, const child& c) {
    if (!check_id(c.node, f.node)) return -1;
    auto it = memo_.find(key(c.node, c.negated));
    if (it != memo_.end()) {
      if (it->second != k_in_progress) return 1;
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u is its own descendant (cycle through node %u)", fn_,
                            (unsigned)c.node, (unsigned)f.node);
      return -1;
    }
    memo_[key(f.node, f.negated)] = k_in_progress;
    stack_.push_back({c.node, c.negated});
    return 0;
  }

  vexo_node_id_t done(const child& c) const { return memo_.at(key(c.node, c.negated)); }

  // The other side of the same primitive. Sense 0 evaluates as the negative
  // side, so its opposite is the positive one.
  vexo_node_id_t negate_leaf(vexo_node_id_t id) {
    const auto leaf = sys_->nodes.data[id].data.primitive;  // the array may move below
    int8_t sense = leaf.sense > 0 ? -1 : 1;
    return vexo_add_primitive_node(sys_, leaf.primitive_id, sense, leaf.inverted, 0);
  }

  vexo_node_id_t fail_cleanup() {
    stack_.clear();
    return VEXO_INVALID_ID;
  }

  vexo_system_t* sys_;
  const char* fn_;
  std::vector<frame> stack_;
  std::unordered_map<uint64_t, vexo_node_id_t> memo_;
};

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

vexo_node_id_t vexo_apply_demorgan(vexo_system_t* sys, vexo_node_id_t node_id) {
  const char* fn = "vexo_apply_demorgan";
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return VEXO_INVALID_ID;
  }
  try {
    nnf_rewriter rw(sys, fn);
    return rw.run(node_id, true);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
    return VEXO_INVALID_ID;
  }
}

}  // extern "C"
