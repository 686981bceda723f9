// Building operation nodes: operand checks, node records, boxes and the
// shape of balanced n-ary trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "csg_fixture.hpp"
#include "vexo.h"

using namespace csg_test;

namespace {

// Each of the six bounds is checked on its own with EXPECT_DOUBLE_EQ, which allows a 4-ULP
// difference, so a failure names the exact axis and side that differs.
void expect_box(const vexo_bbox_t& b, const vexo_bbox_t& want) {
  EXPECT_DOUBLE_EQ(b.min_x, want.min_x);
  EXPECT_DOUBLE_EQ(b.max_x, want.max_x);
  EXPECT_DOUBLE_EQ(b.min_y, want.min_y);
  EXPECT_DOUBLE_EQ(b.max_y, want.max_y);
  EXPECT_DOUBLE_EQ(b.min_z, want.min_z);
  EXPECT_DOUBLE_EQ(b.max_z, want.max_z);
}

// Depth (edges on the longest root-leaf path) and the leaves in left-to-right
// order, walking only nodes of operation `op` as inner nodes.
std::pair<int, std::vector<vexo_node_id_t>> shape(vexo_system_t* sys, vexo_node_id_t root, vexo_operation_t op) {
  int depth = 0;
  std::vector<vexo_node_id_t> leaves;
  // This is an iterative depth-first walk over (node, depth) pairs. Any node whose operation is
  // not `op` counts as a leaf, even if it is another kind of operation. For op(op(i0, i1), i2),
  // the leaves come out as [i0, i1, i2] with depth 2.
  std::vector<std::pair<vexo_node_id_t, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [id, d] = todo.back();
    todo.pop_back();
    const vexo_node_t* n = vexo_get_node(sys, id);
    if (VEXO_NODE_OP(n) != op) {
      leaves.push_back(id);
      // Depth is taken only at leaves. A leaf's `d` is the number of `op` edges above it, so the
      // maximum over all leaves is the height of the `op`-only tree.
      depth = std::max(depth, d);
      continue;
    }
    todo.push_back({n->data.op.right, d + 1});  // right after left: stack order
    todo.push_back({n->data.op.left, d + 1});
  }
  return {depth, leaves};
}

}  // namespace

// Every bad call must return VEXO_INVALID_ID, set the matching error code and a detail message
// with the expected prefix, and leave the node count at 1, the single sphere `a`.
TEST(CsgOps, RejectsMissingOperandsBeforeAllocating) {
  auto sys = make_system();
  vexo_node_id_t a = sphere(sys.get(), 0, 0, 0, 1);
  // With only node 0 existing, 7 is past the end. Id 1 would name the node the call itself would
  // append.
  const vexo_node_id_t past = 7;  // more nodes than exist
  vexo_system_t* s = sys.get();
  struct Case {
    const char* what;
    std::function<vexo_node_id_t()> call;
    int code;
    const char* prefix;
  } const cases[] = {
      {"union right -1", [&] { return vexo_create_union(s, a, VEXO_INVALID_ID); }, VEXO_ERR_INVALID_ID,
       "vexo_create_union: right operand is -1"},
      {"union left -1", [&] { return vexo_create_union(s, VEXO_INVALID_ID, a); }, VEXO_ERR_INVALID_ID,
       "vexo_create_union: left operand is -1"},
      {"intersection out of range", [&] { return vexo_create_intersection(s, a, past); }, VEXO_ERR_INVALID_ID,
       "vexo_create_intersection: right operand 7 out of range (have 1 nodes)"},
      {"difference out of range", [&] { return vexo_create_difference(s, past, a); }, VEXO_ERR_INVALID_ID,
       "vexo_create_difference: left operand 7 out of range"},
      // The next id to be allocated would be a self-loop.
      {"union with the next id", [&] { return vexo_create_union(s, a, 1); }, VEXO_ERR_INVALID_ID,
       "vexo_create_union: right operand 1 out of range"},
      {"complement -1", [&] { return vexo_create_complement(s, VEXO_INVALID_ID); }, VEXO_ERR_INVALID_ID,
       "vexo_create_complement: the operand is -1"},
      {"complement out of range", [&] { return vexo_create_complement(s, past); }, VEXO_ERR_INVALID_ID,
       "vexo_create_complement: the operand 7 out of range"},
      {"symmetric difference", [&] { return vexo_create_symmetric_difference(s, a, past); }, VEXO_ERR_INVALID_ID,
       "vexo_create_symmetric_difference: second operand 7 out of range"},
      {"null system", [&] { return vexo_create_union(nullptr, a, a); }, VEXO_ERR_NULL_ARG,
       "vexo_create_union: system is NULL"},
      {"null system complement", [&] { return vexo_create_complement(nullptr, a); }, VEXO_ERR_NULL_ARG,
       "vexo_create_complement: system is NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The error state is cleared before each call, so the code and detail checked afterwards can
    // only come from this case.
    vexo_error_clear();
    EXPECT_EQ(c.call(), VEXO_INVALID_ID);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    // rfind(prefix, 0) == 0 is a starts-with test, so the detail may carry more text after the
    // prefix. The full detail is streamed into the failure message.
    EXPECT_EQ(std::string(vexo_get_error_detail()).rfind(c.prefix, 0), 0u) << vexo_get_error_detail();
    // The count staying at 1 shows that operands are validated before any node is appended.
    EXPECT_EQ(sys->nodes.count, 1u);
  }
}

TEST(CsgOps, NodeRecordsAndBoxes) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  // Boxes of the leaves are centre +- radius (sphere interiors).
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);
  vexo_node_id_t b = sphere(s, 1.5, 0, 0, 1);
  vexo_node_id_t far = sphere(s, 10, 0, 0, 1);
  // The bounds expected for a disjoint intersection are inverted, with every min at DBL_MAX and
  // every max at -DBL_MAX. They are not a clamped zero-size box. Sphere `a` covers x in [-1, 1]
  // and `far` covers [9, 11], so the two never meet.
  const vexo_bbox_t empty = {DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX};
  struct Case {
    const char* what;
    vexo_operation_t op;
    vexo_node_id_t l, r;
    vexo_bbox_t box;
  } const cases[] = {
      {"union", VEXO_OP_UNION, a, b, {-1, 2.5, -1, 1, -1, 1}},
      {"intersection", VEXO_OP_INTERSECTION, a, b, {0.5, 1, -1, 1, -1, 1}},
      {"disjoint intersection", VEXO_OP_INTERSECTION, a, far, empty},
      {"difference keeps the left box", VEXO_OP_DIFFERENCE, b, a, {0.5, 2.5, -1, 1, -1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call is chosen from the case's operation. Intersection takes the overlap: x is [max(-1,
    // 0.5), min(1, 2.5)] = [0.5, 1]. Union takes the hull: [-1, 2.5].
    vexo_node_id_t id = c.op == VEXO_OP_UNION          ? vexo_create_union(s, c.l, c.r)
                        : c.op == VEXO_OP_INTERSECTION ? vexo_create_intersection(s, c.l, c.r)
                                                       : vexo_create_difference(s, c.l, c.r);
    ASSERT_NE(id, VEXO_INVALID_ID);
    // The new operation node is appended, so its id is the last index in the node array.
    EXPECT_EQ(id, sys->nodes.count - 1);
    const vexo_node_t* n = vexo_get_node(s, id);
    // The whole type_and_flags word equals the bare operation, so a fresh node carries no flag
    // bits. Its material is 0.
    EXPECT_EQ(n->type_and_flags, (uint32_t)c.op);
    EXPECT_EQ(n->material_id, 0u);
    EXPECT_EQ(n->data.op.left, c.l);
    EXPECT_EQ(n->data.op.right, c.r);
    expect_box(n->bbox, c.box);
  }

  // A complement's box is the fixed +-1e6, not derived from its operand.
  vexo_node_id_t comp = vexo_create_complement(s, a);
  ASSERT_NE(comp, VEXO_INVALID_ID);
  const vexo_node_t* n = vexo_get_node(s, comp);
  EXPECT_EQ(VEXO_NODE_OP(n), VEXO_OP_COMPLEMENT);
  EXPECT_EQ(n->data.op.left, a);
  EXPECT_EQ(n->data.op.right, VEXO_INVALID_ID);
  expect_box(n->bbox, {-1e6, 1e6, -1e6, 1e6, -1e6, 1e6});

  // A union of a node with itself is still a new node.
  size_t before = sys->nodes.count;
  // Identical operands are not merged. The call still appends a node, whose id equals the count
  // before the call.
  EXPECT_EQ(vexo_create_union(s, a, a), before);
}

// A symmetric difference is built as union(a − b, b − a): two difference nodes plus a union root,
// with a and b each reused as operands twice.
TEST(CsgOps, SymmetricDifferenceIsThreeNodes) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);
  vexo_node_id_t b = sphere(s, 1, 0, 0, 1);
  size_t before = sys->nodes.count;
  vexo_node_id_t x = vexo_create_symmetric_difference(s, a, b);
  ASSERT_NE(x, VEXO_INVALID_ID);
  EXPECT_EQ(sys->nodes.count, before + 3);
  const vexo_node_t* root = vexo_get_node(s, x);
  ASSERT_EQ(VEXO_NODE_OP(root), VEXO_OP_UNION);
  const vexo_node_t* ab = vexo_get_node(s, root->data.op.left);
  const vexo_node_t* ba = vexo_get_node(s, root->data.op.right);
  EXPECT_EQ(VEXO_NODE_OP(ab), VEXO_OP_DIFFERENCE);
  EXPECT_EQ(VEXO_NODE_OP(ba), VEXO_OP_DIFFERENCE);
  EXPECT_EQ(ab->data.op.left, a);
  EXPECT_EQ(ab->data.op.right, b);
  EXPECT_EQ(ba->data.op.left, b);
  EXPECT_EQ(ba->data.op.right, a);
}

// The n-ary builders must validate the whole id array before appending anything, so each failing
// case leaves the node count where it was after the four spheres.
TEST(CsgOps, ManyRejectsBadInputWithoutAllocating) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  std::vector<vexo_node_id_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(sphere(s, i, 0, 0, 1));
  const size_t before = sys->nodes.count;

  std::vector<vexo_node_id_t> with_missing = ids;
  with_missing.push_back(VEXO_INVALID_ID);
  std::vector<vexo_node_id_t> with_past = ids;
  // Inserting 99 at index 2 makes the message report both the operand position (2) and the bad id
  // (99). The -1 in `with_missing` sits at position 4.
  with_past.insert(with_past.begin() + 2, 99);
  struct Case {
    const char* what;
    const vexo_node_id_t* ids;
    size_t count;
    int code;
    const char* prefix;
  } const cases[] = {
      {"null array", nullptr, 3, VEXO_ERR_NULL_ARG, "vexo_create_union_many: ids is NULL"},
      {"no ids", ids.data(), 0, VEXO_ERR_INVALID_ARG, "vexo_create_union_many: no operands"},
      {"a -1 id", with_missing.data(), with_missing.size(), VEXO_ERR_INVALID_ID,
       "vexo_create_union_many: operand 4 is -1"},
      {"an id past the end", with_past.data(), with_past.size(), VEXO_ERR_INVALID_ID,
       "vexo_create_union_many: operand 2 (node 99) out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vexo_create_union_many(s, c.ids, c.count), VEXO_INVALID_ID);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_EQ(std::string(vexo_get_error_detail()).rfind(c.prefix, 0), 0u) << vexo_get_error_detail();
    EXPECT_EQ(sys->nodes.count, before);
  }
  // The intersection variant reports the same operand position. Only the prefix up to "operand 4"
  // is checked.
  EXPECT_EQ(vexo_create_intersection_many(s, with_missing.data(), with_missing.size()), VEXO_INVALID_ID);
  EXPECT_EQ(std::string(vexo_get_error_detail()).rfind("vexo_create_intersection_many: operand 4", 0), 0u);

  // One id is returned as it is, and nothing is allocated.
  EXPECT_EQ(vexo_create_union_many(s, &ids[2], 1), ids[2]);
  EXPECT_EQ(vexo_create_intersection_many(s, &ids[3], 1), ids[3]);
  EXPECT_EQ(sys->nodes.count, before);
}

// Five leaves are split into halves of 2 and 3, and the 3 is split again as 1 and 2. That gives
// depth 3, and 9 nodes: 5 spheres plus 4 operations.
TEST(CsgOps, ManyOfFiveHasTheBalancedShape) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t i[5];
  for (int k = 0; k < 5; ++k) i[k] = sphere(s, k, 0, 0, 1);
  vexo_node_id_t root = vexo_create_union_many(s, i, 5);
  ASSERT_NE(root, VEXO_INVALID_ID);
  // op(op(i0, i1), op(i2, op(i3, i4)))
  const vexo_node_t* r = vexo_get_node(s, root);
  const vexo_node_t* l = vexo_get_node(s, r->data.op.left);
  const vexo_node_t* rr = vexo_get_node(s, r->data.op.right);
  EXPECT_EQ(l->data.op.left, i[0]);
  EXPECT_EQ(l->data.op.right, i[1]);
  EXPECT_EQ(rr->data.op.left, i[2]);
  const vexo_node_t* rrr = vexo_get_node(s, rr->data.op.right);
  EXPECT_EQ(rrr->data.op.left, i[3]);
  EXPECT_EQ(rrr->data.op.right, i[4]);
  EXPECT_EQ(sys->nodes.count, 5u + 4u);  // n - 1 operation nodes
}

TEST(CsgOps, BalancedDepthIsCeilLog2) {
  // The counts include exact powers of two (2, 8) and values just past them (3, 5, 9), where the
  // ceiling of log2 rises by one.
  const size_t counts[] = {2, 3, 5, 8, 9, 1000, 10000};
  for (vexo_operation_t op : {VEXO_OP_UNION, VEXO_OP_INTERSECTION}) {
    for (size_t n : counts) {
      SCOPED_TRACE(testing::Message() << "op " << op << " n " << n);
      // A fresh system is made for each operation and count, so the node-count check below sees
      // only this case's nodes.
      auto sys = make_system();
      vexo_system_t* s = sys.get();
      std::vector<vexo_node_id_t> ids(n);
      // Distinct spheres on a grid, so that deduplication keeps them apart.
      for (size_t k = 0; k < n; ++k) ids[k] = sphere(s, (double)(k % 100), (double)(k / 100), 0, 0.25);
      vexo_node_id_t root = op == VEXO_OP_UNION ? vexo_create_union_many(s, ids.data(), n)
                                                : vexo_create_intersection_many(s, ids.data(), n);
      ASSERT_NE(root, VEXO_INVALID_ID);
      auto [depth, leaves] = shape(s, root, op);
      // For example, n = 9 gives log2 ≈ 3.17 and a depth of 4, while n = 8 gives exactly 3. The
      // log2 of a power of two is exact, so the ceiling does not overshoot.
      EXPECT_EQ(depth, (int)std::ceil(std::log2((double)n)));
      // The leaves must come back in input order, which shows the builder never reorders operands.
      EXPECT_EQ(leaves, ids);
      // n leaves plus n − 1 new operation nodes, for example 1999 nodes for n = 1000. Any reuse or
      // extra node would change this total.
      EXPECT_EQ(sys->nodes.count, 2 * n - 1);
    }
  }
}
