// The De Morgan complement of CSG trees.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vexo.h"
#include "vexo_test_support.hpp"

namespace {

using vexo_test::make_system;

// Counts per path, not per node: a shared subtree reached along two paths is counted twice, since
// the trees are DAGs.
struct tree_stats {
  size_t complements = 0, differences = 0, leaves = 0;
};

// Walks the graph depth-first with an explicit stack. Each leaf's id is recovered as the offset of
// its node in sys->nodes.data, and pushed onto `leaves` in visit order.
void walk(vexo_system_t* sys, vexo_node_id_t id, tree_stats& s, std::vector<vexo_node_id_t>& leaves) {
  std::vector<vexo_node_id_t> stack{id};
  while (!stack.empty()) {
    const vexo_node_t* n = vexo_get_node(sys, stack.back());
    stack.pop_back();
    // ASSERT_NE only returns from walk, so the calling test goes on after a null node.
    ASSERT_NE(n, nullptr);
    switch (VEXO_NODE_OP(n)) {
      case VEXO_OP_PRIMITIVE: ++s.leaves; leaves.push_back((vexo_node_id_t)(n - sys->nodes.data)); break;
      // A complement has a single operand, held in `left`.
      case VEXO_OP_COMPLEMENT: ++s.complements; stack.push_back(n->data.op.left); break;
      // A difference is counted, then falls through so that both its operands are pushed, as for
      // union, intersection and any other operation.
      case VEXO_OP_DIFFERENCE: ++s.differences; [[fallthrough]];
      default: stack.push_back(n->data.op.left); stack.push_back(n->data.op.right); break;
    }
  }
}

// Random trees over a pool of sphere and plane leaves of both senses, with
// every operation kind; pool leaves and earlier subtrees are reused, so the
// trees are DAGs.
class tree_maker {
 public:
  // Builds a pool of 24 leaves: six spheres, each giving an inside and an outside leaf, then six
  // planes, each taken with senses -1 and +1.
  tree_maker(vexo_system_t* sys, uint64_t seed) : sys_(sys), rng_(seed) {
    std::uniform_real_distribution<double> c(-3, 3), r(0.5, 3), n(-1, 1);
    for (int i = 0; i < 6; ++i) {
      auto [in, out] = vexo_test::sphere_leaves(sys, c(rng_), c(rng_), c(rng_), r(rng_), 100 + i);
      pool_.push_back(in);
      pool_.push_back(out);
    }
    for (int i = 0; i < 6; ++i) {
      vexo_primitive_data_t d = vexo_make_plane(n(rng_), n(rng_), n(rng_), c(rng_));
      int8_t inverted = 0;
      // The plane may be stored flipped; the flag reported through `inverted` is passed on to both
      // leaves of that plane.
      vexo_primitive_id_t p = vexo_get_or_create_primitive(sys, VEXO_PRIMITIVE_PLANE, &d, &inverted);
      pool_.push_back(vexo_add_primitive_node(sys, p, -1, inverted, 200 + i));
      pool_.push_back(vexo_add_primitive_node(sys, p, +1, inverted, 200 + i));
    }
  }

  // The draw k in 0..9 picks the node: 0 (or depth 0) gives a pool leaf; 1 reuses an earlier
  // subtree; 2 and 3 give a complement; 4 and 5 a union; 6 and 7 an intersection; 8 and 9 a
  // difference. With k = 1 and nothing made yet, the k <= 3 branch builds a complement instead.
  vexo_node_id_t make(int depth) {
    std::uniform_int_distribution<int> pick(0, 9);
    int k = pick(rng_);
    if (depth == 0 || k == 0) return pool_[rng_() % pool_.size()];
    if (k == 1 && !made_.empty()) return made_[rng_() % made_.size()];
    vexo_node_id_t id;
    if (k <= 3) {
      id = vexo_create_complement(sys_, make(depth - 1));
    } else {
      // Each declarator is sequenced, so a is drawn before b, and seed 7 always yields the same
      // trees.
      vexo_node_id_t a = make(depth - 1), b = make(depth - 1);
      id = k <= 5 ? vexo_create_union(sys_, a, b)
                  : (k <= 7 ? vexo_create_intersection(sys_, a, b) : vexo_create_difference(sys_, a, b));
    }
    // Only newly created nodes are recorded for reuse; pool leaves never enter made_.
    made_.push_back(id);
    return id;
  }

  const std::vector<vexo_node_id_t>& pool() const { return pool_; }

 private:
  vexo_system_t* sys_;
  std::mt19937_64 rng_;
  std::vector<vexo_node_id_t> pool_, made_;
};

TEST(DeMorgan, RandomTreesComplementExactly) {
  auto sys = make_system();
  tree_maker maker(sys.get(), 7);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-6, 6);
  size_t compared = 0, inside = 0;
  tree_stats originals;
  for (int t = 0; t < 60; ++t) {
    SCOPED_TRACE(t);
    vexo_node_id_t root = maker.make(6);
    std::vector<vexo_node_id_t> unused;
    // The totals accumulate over all 60 trees for the checks at the end.
    walk(sys.get(), root, originals, unused);
    vexo_node_id_t dm = vexo_apply_demorgan(sys.get(), root);
    ASSERT_NE(dm, VEXO_INVALID_ID) << vexo_get_error_detail();
    tree_stats s;
    std::vector<vexo_node_id_t> leaves;
    walk(sys.get(), dm, s, leaves);
    EXPECT_EQ(s.complements, 0u);
    EXPECT_EQ(s.differences, 0u);
    for (int i = 0; i < 2000; ++i) {
      double x = u(rng), y = u(rng), z = u(rng);
      // Leave out points within 1e-9 of a surface, where a leaf and its
      // opposite both hold the point.
      bool near = false;
      for (vexo_node_id_t leaf : maker.pool()) {
        const vexo_node_t* n = vexo_get_node(sys.get(), leaf);
        const vexo_primitive_entry_t* e = vexo_get_primitive(sys.get(), n->data.primitive.primitive_id);
        double f = vexo_primitive_eval(e->type, &e->data, x, y, z);
        // Planes are unit-normal; a sphere's f = d^2 - r^2 has slope 2r.
        double scale = e->type == VEXO_PRIMITIVE_SPHERE ? 2 * e->data.sphere.radius : 1.0;
        if (std::fabs(f) / scale < 1e-9) near = true;
      }
      if (near) continue;
      bool a = vexo_contains_point(sys.get(), root, x, y, z);
      // The point must lie in exactly one of the tree and its rewrite.
      ASSERT_NE(a, vexo_contains_point(sys.get(), dm, x, y, z)) << x << ' ' << y << ' ' << z;
      ++compared;
      inside += a;
    }
  }
  // The trees hold every node kind, and both outcomes occur often enough
  // to mean something.
  EXPECT_GT(originals.complements, 100u);
  EXPECT_GT(originals.differences, 100u);
  // For 100000 compared points, inside must fall between 5000 and 95000.
  EXPECT_GT(inside, compared / 20);
  EXPECT_LT(inside, compared - compared / 20);
}

TEST(DeMorgan, LeafBecomesTheOppositeSide) {
  auto sys = make_system();
  vexo_primitive_data_t d = vexo_make_plane(-1, 0, 0, 2);  // stored as x - 2 = 0, inverted
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_PLANE, &d, &inverted);
  ASSERT_EQ(inverted, 1);
  // The leaf carries 5 as its surface id, which the rewritten leaf does not keep.
  vexo_node_id_t leaf = vexo_add_primitive_node(sys.get(), p, -1, inverted, 5);  // -x + 2 <= 0: x >= 2
  vexo_node_id_t dm = vexo_apply_demorgan(sys.get(), leaf);
  const vexo_node_t* n = vexo_get_node(sys.get(), dm);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(VEXO_NODE_OP(n), VEXO_OP_PRIMITIVE);
  EXPECT_EQ(n->data.primitive.primitive_id, p);
  // Only the sense flips; the primitive and its inverted flag stay, so the leaf now holds x < 2.
  EXPECT_EQ(n->data.primitive.sense, 1);
  EXPECT_EQ(n->data.primitive.inverted, 1);
  EXPECT_EQ(n->data.primitive.mc_surface_id, 0);
  EXPECT_TRUE(vexo_contains_point(sys.get(), dm, 1, 0, 0));
  EXPECT_FALSE(vexo_contains_point(sys.get(), dm, 3, 0, 0));
}

TEST(DeMorgan, ComplementYieldsItsOperand) {
  auto sys = make_system();
  vexo_node_id_t a = vexo_test::sphere_leaves(sys.get(), 0, 0, 0, 1, 1).first;
  vexo_node_id_t b = vexo_test::sphere_leaves(sys.get(), 1, 0, 0, 1, 2).first;
  vexo_node_id_t u = vexo_create_union(sys.get(), a, b);
  // Removing the outer complement gives back the very same union node, with no new node made.
  EXPECT_EQ(vexo_apply_demorgan(sys.get(), vexo_create_complement(sys.get(), u)), u);
  // An operand holding a difference is itself rewritten: A - B = A and not B.
  vexo_node_id_t diff = vexo_create_difference(sys.get(), a, b);
  vexo_node_id_t x = vexo_apply_demorgan(sys.get(), vexo_create_complement(sys.get(), diff));
  const vexo_node_t* n = vexo_get_node(sys.get(), x);
  // With the complement dropped, A - B remains, rewritten as an intersection whose left operand is
  // a. The point (-0.5, 0, 0) lies in A only and is inside; (0.5, 0, 0) lies in both spheres and
  // is outside.
  ASSERT_EQ(VEXO_NODE_OP(n), VEXO_OP_INTERSECTION);
  EXPECT_EQ(n->data.op.left, a);
  EXPECT_TRUE(vexo_contains_point(sys.get(), x, -0.5, 0, 0));
  EXPECT_FALSE(vexo_contains_point(sys.get(), x, 0.5, 0, 0));
}

TEST(DeMorgan, Failures) {
  auto sys = make_system();
  auto leaf = vexo_test::sphere_leaves(sys.get(), 0, 0, 0, 1, 1).first;
  struct Case {
    vexo_system_t* sys;
    vexo_node_id_t id;
    int code;
    const char* prefix;
  } const cases[] = {
      {nullptr, leaf, VEXO_ERR_NULL_ARG, "vexo_apply_demorgan: system is NULL"},
      {sys.get(), VEXO_INVALID_ID, VEXO_ERR_INVALID_ID, "vexo_apply_demorgan: node 4294967295 out of range"},
      {sys.get(), 1000, VEXO_ERR_INVALID_ID, "vexo_apply_demorgan: node 1000 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // Clearing first ensures that the code and detail checked come from this call.
    vexo_error_clear();
    EXPECT_EQ(vexo_apply_demorgan(c.sys, c.id), VEXO_INVALID_ID);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_EQ(std::string(vexo_get_error_detail()).rfind(c.prefix, 0), 0u) << vexo_get_error_detail();
  }
  // An operation byte outside the known ones.
  vexo_node_id_t bad = vexo_create_union(sys.get(), leaf, leaf);
  sys->nodes.data[bad].type_and_flags = 9;
  vexo_error_clear();
  // Both operands are valid leaves, so only the unknown operation can cause this failure.
  EXPECT_EQ(vexo_apply_demorgan(sys.get(), bad), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
}

}  // namespace
