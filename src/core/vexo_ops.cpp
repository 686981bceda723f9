// Building CSG operation nodes and their boxes.
#include "vexo_ops.h"

#include "bbox.h"
#include "vexo_error.h"

namespace vexo {
namespace {

// Operands are checked before anything is allocated, so a rejected call
// leaves the system as it was. Because a new node's operands must already
// exist, every operand id is below the id of the node using it: trees built
// here cannot contain cycles.
bool check_operand(const vexo_system_t* sys, const char* fn, const char* which, vexo_node_id_t id) {
  if (id == VEXO_INVALID_ID) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: %s operand is -1 (no node)", fn, which);
    return false;
  }
  if (id >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: %s operand %u out of range (have %zu nodes)", fn, which,
                          (unsigned)id, sys->nodes.count);
    return false;
  }
  return true;
}

bool check_system(const vexo_system_t* sys, const char* fn) {
  if (sys) return true;
  vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
  return false;
}

// Appends the node; operands must have been checked.
vexo_node_id_t append_binary(vexo_system_t* sys, vexo_operation_t op, vexo_node_id_t left, vexo_node_id_t right) {
  vexo_node_id_t id = vexo_alloc_node(sys);
  if (id == VEXO_INVALID_ID) return id;
  // Allocation may have moved the node array: take pointers only now.
  vexo_node_t& node = sys->nodes.data[id];
  const vexo_bbox_t& lb = sys->nodes.data[left].bbox;
  const vexo_bbox_t& rb = sys->nodes.data[right].bbox;
  node.type_and_flags = (uint32_t)op;
  node.material_id = 0;
  node.data.op.left = left;
  node.data.op.right = right;
  switch (op) {
    case VEXO_OP_UNION:
      node.bbox = vexo_bbox_union(&lb, &rb);
      break;
    case VEXO_OP_INTERSECTION:
      node.bbox = vexo_bbox_intersection(&lb, &rb);
      break;
    default:  // difference: the region never leaves its left operand
      node.bbox = lb;
      break;
  }
  return id;
}

vexo_node_id_t create_binary(vexo_system_t* sys, const char* fn, vexo_operation_t op, vexo_node_id_t left,
                             vexo_node_id_t right) {
  if (!check_system(sys, fn) || !check_operand(sys, fn, "left", left) ||
      !check_operand(sys, fn, "right", right))
    return VEXO_INVALID_ID;
  return append_binary(sys, op, left, right);
}

// balanced(lo, hi) over the half-open range [lo, hi): the left half gets the
// smaller share, so the depth is ceil(log2(hi - lo)). The recursion is that
// deep too, at most 32 levels.
vexo_node_id_t balanced(vexo_system_t* sys, vexo_operation_t op, const vexo_node_id_t* ids, size_t lo, size_t hi) {
  if (hi - lo == 1) return ids[lo];
  size_t mid = lo + (hi - lo) / 2;
  vexo_node_id_t left = balanced(sys, op, ids, lo, mid);
  if (left == VEXO_INVALID_ID) return left;
  vexo_node_id_t right = balanced(sys, op, ids, mid, hi);
  if (right == VEXO_INVALID_ID) return right;
  return append_binary(sys, op, left, right);
}

vexo_node_id_t create_many(vexo_system_t* sys, const char* fn, vexo_operation_t op, const vexo_node_id_t* ids,
                           size_t count) {
  if (!check_system(sys, fn)) return VEXO_INVALID_ID;
  if (!ids) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: ids is NULL", fn);
    return VEXO_INVALID_ID;
  }
  if (count == 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: no operands", fn);
    return VEXO_INVALID_ID;
  }
  for (size_t i = 0; i < count; ++i) {
    if (ids[i] != VEXO_INVALID_ID && ids[i] < sys->nodes.count) continue;
    if (ids[i] == VEXO_INVALID_ID)
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: operand %zu is -1 (no node)", fn, i);
    else
      vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: operand %zu (node %u) out of range (have %zu nodes)", fn, i,
                            (unsigned)ids[i], sys->nodes.count);
    return VEXO_INVALID_ID;
  }
  return balanced(sys, op, ids, 0, count);
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

vexo_node_id_t vexo_create_union(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right) {
  return create_binary(sys, "vexo_create_union", VEXO_OP_UNION, left, right);
}

vexo_node_id_t vexo_create_intersection(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right) {
  return create_binary(sys, "vexo_create_intersection", VEXO_OP_INTERSECTION, left, right);
}

vexo_node_id_t vexo_create_difference(vexo_system_t* sys, vexo_node_id_t left, vexo_node_id_t right) {
  return create_binary(sys, "vexo_create_difference", VEXO_OP_DIFFERENCE, left, right);
}

vexo_node_id_t vexo_create_complement(vexo_system_t* sys, vexo_node_id_t operand) {
  const char* fn = "vexo_create_complement";
  if (!check_system(sys, fn) || !check_operand(sys, fn, "the", operand)) return VEXO_INVALID_ID;
  vexo_node_id_t id = vexo_alloc_node(sys);
  if (id == VEXO_INVALID_ID) return id;
  vexo_node_t& node = sys->nodes.data[id];
  node.type_and_flags = VEXO_OP_COMPLEMENT;
  node.material_id = 0;
  node.data.op.left = operand;
  node.data.op.right = VEXO_INVALID_ID;
  // A complement is unbounded; a fixed finite box keeps box arithmetic over
  // it finite. It is deliberately not derived from the operand.
  const double r = VEXO_BBOX_COMPLEMENT;
  node.bbox = {-r, r, -r, r, -r, r};
  return id;
}

vexo_node_id_t vexo_create_symmetric_difference(vexo_system_t* sys, vexo_node_id_t a, vexo_node_id_t b) {
  const char* fn = "vexo_create_symmetric_difference";
  if (!check_system(sys, fn) || !check_operand(sys, fn, "first", a) || !check_operand(sys, fn, "second", b))
    return VEXO_INVALID_ID;
  vexo_node_id_t ab = append_binary(sys, VEXO_OP_DIFFERENCE, a, b);
  if (ab == VEXO_INVALID_ID) return ab;
  vexo_node_id_t ba = append_binary(sys, VEXO_OP_DIFFERENCE, b, a);
  if (ba == VEXO_INVALID_ID) return ba;
  return append_binary(sys, VEXO_OP_UNION, ab, ba);
}

vexo_node_id_t vexo_create_union_many(vexo_system_t* sys, const vexo_node_id_t* ids, size_t count) {
  return create_many(sys, "vexo_create_union_many", VEXO_OP_UNION, ids, count);
}

vexo_node_id_t vexo_create_intersection_many(vexo_system_t* sys, const vexo_node_id_t* ids, size_t count) {
  return create_many(sys, "vexo_create_intersection_many", VEXO_OP_INTERSECTION, ids, count);
}

}  // extern "C"
