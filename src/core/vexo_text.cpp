// Text views of a system: a cell's region as an expression, the tree of a
// node, the summary and the statistics.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arena.h"
#include "str_builder.h"
#include "vexo_error.h"
#include "vexo_eval.h"
#include "vexo_log.h"
#include "vexo_public_api.h"

namespace {

enum expr_ctx_t { CTX_TOP = 0, CTX_UNION = 1, CTX_INTERSECTION = 2 };

// Sizes of the expression text's scratch arena and builder.
constexpr size_t k_expr_arena_size = 4096;
constexpr size_t k_expr_builder_capacity = 256;

// Writes a cell's region. The walk keeps its own stack (trees from long
// intersection chains are deeper than the call stack allows) of pending
// work items: text to emit, nodes to write in a context, and the ends of
// nodes, which bound the path length so that a cyclic tree fails instead
// of looping.
class expr_writer {
 public:
  expr_writer(const vexo_system_t* sys, str_builder_t* sb, const char* u, const char* i, const char* c)
      : sys_(sys), sb_(sb), union_op_(u), inter_op_(i), compl_op_(c) {}

  bool write(vexo_node_id_t root) {
    stack_.push_back({item::visit, root, CTX_TOP, nullptr});
    while (!stack_.empty()) {
      item it = stack_.back();
      stack_.pop_back();
      switch (it.kind) {
        case item::emit:
          if (!str_builder_puts(sb_, it.chars)) return false;
          break;
        case item::leave:
          --depth_;
          break;
        case item::visit:
          if (!visit(it.node, it.ctx)) return false;
          break;
      }
    }
    return !str_builder_error(sb_);
  }

  const char* problem() const { return problem_; }

 private:
  struct item {
    enum kind_t { emit, visit, leave } kind;
    vexo_node_id_t node;
    expr_ctx_t ctx;
    const char* chars;
  };

  const vexo_node_t* node(vexo_node_id_t id) {
    if (id >= sys_->nodes.count) {
      problem_ = "invalid node";
      return nullptr;
    }
    return &sys_->nodes.data[id];
  }

  // The leaf's surface number, signed by its sense; false for a leaf that
  // names no surface (writing 0 would name none).
  bool leaf_number(const vexo_node_t& leaf, int* out) {
    int number = leaf.data.primitive.mc_surface_id;
    if (number <= 0) {
      problem_ = "leaf without a surface number";
      return false;
    }
    *out = leaf.data.primitive.sense < 0 ? -number : number;
    return true;
  }

  bool emit_number(int n) { return str_builder_int(sb_, n); }

  // Pushes items in reverse so that they are handled in the listed order.
  void then(std::initializer_list<item> items) {
    for (auto it = items.end(); it != items.begin();) stack_.push_back(*--it);
  }
  item text(const char* t) { return {item::emit, 0, CTX_TOP, t}; }
  item visit_item(vexo_node_id_t id, expr_ctx_t ctx) { return {item::visit, id, ctx, nullptr}; }

  bool visit(vexo_node_id_t id, expr_ctx_t ctx) {
    const vexo_node_t* n = node(id);
    if (!n) return false;
    // A path longer than the node count must revisit a node: a cycle.
    if (++depth_ > sys_->nodes.count) {
      problem_ = "cyclic tree";
      return false;
    }
    stack_.push_back({item::leave, id, ctx, nullptr});
    switch (VEXO_NODE_OP(n)) {
      case VEXO_OP_PRIMITIVE: {
        int number;
        return leaf_number(*n, &number) && emit_number(number);
      }
      case VEXO_OP_UNION: {
        bool paren = ctx == CTX_INTERSECTION;
        then({text(paren ? "(" : ""), visit_item(n->data.op.left, CTX_UNION), text(union_op_),
              visit_item(n->data.op.right, CTX_UNION), text(paren ? ")" : "")});
        return true;
      }
      case VEXO_OP_INTERSECTION: {
        bool paren = ctx == CTX_UNION;
        then({text(paren ? "(" : ""), visit_item(n->data.op.left, CTX_INTERSECTION), text(inter_op_),
              visit_item(n->data.op.right, CTX_INTERSECTION), text(paren ? ")" : "")});
        return true;
      }
      case VEXO_OP_DIFFERENCE: {
        // A - B = A and not B. For a leaf B that is B's other side: its
        // negated number. The complement operator is kept for operations,
        // where "#n" would name cell n instead.
        const vexo_node_t* b = node(n->data.op.right);
        if (!b) return false;
        if (VEXO_NODE_OP(b) == VEXO_OP_PRIMITIVE) {
          int number;
          if (!leaf_number(*b, &number)) return false;
          then({visit_item(n->data.op.left, CTX_INTERSECTION), text(inter_op_), text(stable(std::to_string(-number)))});
          return true;
        }
        then({visit_item(n->data.op.left, CTX_INTERSECTION), text(inter_op_), text(compl_op_), text("("),
              visit_item(n->data.op.right, CTX_TOP), text(")")});
        return true;
      }
      case VEXO_OP_COMPLEMENT: {
        const vexo_node_t* operand = node(n->data.op.left);
        if (!operand) return false;
        if (VEXO_NODE_OP(operand) == VEXO_OP_PRIMITIVE) {
          int number;
          return leaf_number(*operand, &number) && emit_number(-number);
        }
        then({text(compl_op_), text("("), visit_item(n->data.op.left, CTX_TOP), text(")")});
        return true;
      }
      default:
        problem_ = "unknown operation";
        return false;
    }
  }

  // A copy of `s` that lives as long as the writer (items hold pointers).
  const char* stable(const std::string& s) {
    owned_.emplace_back(new std::string(s));
    return owned_.back()->c_str();
  }

  const vexo_system_t* sys_;
  str_builder_t* sb_;
  const char* union_op_;
  const char* inter_op_;
  const char* compl_op_;
  std::vector<item> stack_;
  std::vector<std::unique_ptr<std::string>> owned_;
  size_t depth_ = 0;
  const char* problem_ = nullptr;
};

const char* leaf_name(vexo_primitive_type_t type) {
  static const char* const names[] = {"PLANE",  "SPHERE", "CYLINDER_X", "CYLINDER_Y", "CYLINDER_Z",
                                      "CONE_X", "CONE_Y", "CONE_Z",     "RPP",        "QUADRIC",
                                      "TORUS_X", "TORUS_Y", "TORUS_Z"};
  return type >= VEXO_PRIMITIVE_PLANE && type <= VEXO_PRIMITIVE_TORUS_Z ? names[type - 1] : "UNKNOWN";
}

const char* node_name(const vexo_node_t& node) {
  switch (VEXO_NODE_OP(&node)) {
    case VEXO_OP_PRIMITIVE: return leaf_name(node.data.primitive.prim_type);
    case VEXO_OP_UNION: return "UNION";
    case VEXO_OP_INTERSECTION: return "INTERSECTION";
    case VEXO_OP_DIFFERENCE: return "DIFFERENCE";
    default: return "UNKNOWN";
  }
}

void print_tree(const vexo_system_t* sys, vexo_node_id_t root) {
  struct line {
    vexo_node_id_t id;
    std::string prefix;
    bool last;
  };
  std::vector<line> stack{{root, "", true}};
  while (!stack.empty()) {
    line l = std::move(stack.back());
    stack.pop_back();
    const char* connector = l.last ? "└── " : "├── ";
    if (l.id >= sys->nodes.count) {
      VEXO_LOG_INFO("%s%s(invalid node %u)", l.prefix.c_str(), connector, (unsigned)l.id);
      continue;
    }
    const vexo_node_t& node = sys->nodes.data[l.id];
    VEXO_LOG_INFO("%s%s%s", l.prefix.c_str(), connector, node_name(node));
    vexo_operation_t op = VEXO_NODE_OP(&node);
    if (op == VEXO_OP_PRIMITIVE || op > VEXO_OP_COMPLEMENT) continue;
    // Each level adds four bytes of prefix; deeper than the node count
    // means a cycle.
    if (l.prefix.size() / 4 > sys->nodes.count) {
      VEXO_LOG_INFO("%s    └── (cycle)", l.prefix.c_str());
      continue;
    }
    std::string child_prefix = l.prefix + (l.last ? "    " : "│   ");
    if (op == VEXO_OP_COMPLEMENT) {
      stack.push_back({node.data.op.left, child_prefix, true});
    } else {
      stack.push_back({node.data.op.right, child_prefix, true});
      stack.push_back({node.data.op.left, child_prefix, false});
    }
  }
}

}  // namespace

extern "C" {

char* vexo_cell_expr(const vexo_system_t* sys, size_t cell_index, const char* union_op, const char* inter_op,
                     const char* compl_op) {
  const char* fn = "vexo_cell_expr";
  if (!sys || !union_op || !inter_op || !compl_op) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
    return nullptr;
  }
  if (cell_index >= sys->cells.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: cell index %zu out of range (have %zu cells)", fn, cell_index,
                          sys->cells.count);
    return nullptr;
  }
  const vexo_cell_entry_t& cell = sys->cells.data[cell_index];
  if (cell.root_node_id == VEXO_INVALID_ID) {
    vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s: cell %d has no region", fn, (int)cell.mc_cell_id);
    return nullptr;
  }
  arena_t arena;
  if (!arena_init_with_size(&arena, k_expr_arena_size)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to allocate the text arena", fn);
    return nullptr;
  }
  char* result = nullptr;
  try {
    str_builder_t sb;
    str_builder_init(&sb, &arena, k_expr_builder_capacity);
    expr_writer writer(sys, &sb, union_op, inter_op, compl_op);
    if (!writer.write(cell.root_node_id)) {
      if (writer.problem())
        vexo_set_error_detail(VEXO_ERR_INVALID_STATE, "%s: cell %d: %s", fn, (int)cell.mc_cell_id, writer.problem());
      else
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to build the text of cell %d", fn,
                              (int)cell.mc_cell_id);
    } else {
      const char* text = str_builder_get(&sb);
      result = static_cast<char*>(std::malloc(std::strlen(text) + 1));
      if (result)
        std::strcpy(result, text);
      else
        vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: failed to copy the text of cell %d", fn,
                              (int)cell.mc_cell_id);
    }
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn);
  }
  arena_free(&arena);
  return result;
}

int vexo_tree_print(const vexo_system_t* sys, vexo_node_id_t node) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_tree_print: system is NULL");
    return -1;
  }
  if (node >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "vexo_tree_print: node %u out of range (have %zu nodes)",
                          (unsigned)node, sys->nodes.count);
    return -1;
  }
  if (!vexo_log_enabled(VEXO_LOG_LEVEL_INFO)) return 0;
  try {
    VEXO_LOG_INFO("CSG Tree:");
    print_tree(sys, node);
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "vexo_tree_print: out of memory");
    return -1;
  }
  return 0;
}

void vexo_print_summary(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_print_summary: system is NULL");
    return;
  }
  if (!vexo_log_enabled(VEXO_LOG_LEVEL_INFO)) return;
  // Universes are a cache; count them as they are when the index cannot be built.
  vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES);
  VEXO_LOG_INFO("Vexo System Summary:");
  VEXO_LOG_INFO("  Cells:      %zu", sys->cells.count);
  VEXO_LOG_INFO("  Surfaces:   %zu", sys->surfaces.count);
  VEXO_LOG_INFO("  Primitives: %zu", sys->primitives.count);
  VEXO_LOG_INFO("  Nodes:      %zu", sys->nodes.count);
  VEXO_LOG_INFO("  Universes:  %zu", sys->universes.count);
  VEXO_LOG_INFO("  Transforms: %zu", sys->transforms.count);
}

int vexo_stats(const vexo_system_t* sys, vexo_stats_t* stats) {
  if (!sys || !stats) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "vexo_stats: NULL argument");
    return -1;
  }
  *stats = sys->stats;
  return 0;
}

void vexo_set_debug_trace(int enable) { vexo_set_debug_point_trace(enable); }

}  // extern "C"
