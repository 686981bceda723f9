// Region evaluation: CSG algebra against the leaves, materials, batches,
// enclosures over boxes, deep and malformed trees, counters and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csg_fixture.hpp"
#include "vexo.h"

using namespace csg_test;

namespace {

struct point {
  double x, y, z;
};

// Random nested trees of sphere, plane and cylinder leaves, with random
// materials on the leaves.
class random_trees {
 public:
  // The fixed seed makes every run draw the same sequence of values, so a failing tree and point
  // can be replayed.
  random_trees(vexo_system_t* sys, uint64_t seed) : sys_(sys), rng_(seed) {}

  // At depth 0, or one time in four, this returns a leaf. Otherwise it picks union, intersection,
  // difference or complement with equal odds, building each operand one level shallower, so depth
  // 5 gives at most five levels of operations above the leaves.
  vexo_node_id_t tree(int depth) {
    if (depth == 0 || pick(4) == 0) return leaf();
    switch (pick(4)) {
      case 0:
        return vexo_create_union(sys_, tree(depth - 1), tree(depth - 1));
      case 1:
        return vexo_create_intersection(sys_, tree(depth - 1), tree(depth - 1));
      case 2:
        return vexo_create_difference(sys_, tree(depth - 1), tree(depth - 1));
      default:
        return vexo_create_complement(sys_, tree(depth - 1));
    }
  }

  // Draws a point uniform in the cube from -half to half on each axis.
  point random_point(double half) {
    std::uniform_real_distribution<double> u(-half, half);
    return {u(rng_), u(rng_), u(rng_)};
  }

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

 private:
  // Draws a uniform integer from 0 to n - 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  vexo_node_id_t leaf() {
    // A random sense lets the same surface stand for either its inside or its outside.
    const int sense = pick(2) ? 1 : -1;
    vexo_node_id_t id;
    switch (pick(4)) {
      case 0:
        id = sphere(sys_, uniform(-3, 3), uniform(-3, 3), uniform(-3, 3), uniform(0.5, 3), sense);
        break;
      case 1: {
        double a = uniform(-1, 1), b = uniform(-1, 1), c = uniform(-1, 1);
        id = plane(sys_, a, b, c, uniform(-2, 2), sense);
        break;
      }
      case 2:
        id = cylinder_z(sys_, uniform(-3, 3), uniform(-3, 3), uniform(0.5, 2.5), sense);
        break;
      default:
        id = cylinder_x(sys_, uniform(-3, 3), uniform(-3, 3), uniform(0.5, 2.5), sense);
        break;
    }
    // Materials 1 to 3 are real and 0 means none, so about a quarter of the leaves carry no
    // material.
    vexo_get_node(sys_, id)->material_id = (vexo_material_id_t)pick(4);  // 0 = none
    return id;
  }

  vexo_system_t* sys_;
  std::mt19937_64 rng_;
};

// Callers pass only ids already in the tree, so the returned node is dereferenced directly.
const vexo_node_t& node(vexo_system_t* s, vexo_node_id_t id) { return *vexo_get_node(s, id); }

// Boolean algebra over the leaves' own answers.
bool ref_inside(vexo_system_t* s, vexo_node_id_t id, const point& p) {
  const vexo_node_t& n = node(s, id);
  switch (VEXO_NODE_OP(&n)) {
    case VEXO_OP_PRIMITIVE:
      return vexo_contains_point(s, id, p.x, p.y, p.z);
    case VEXO_OP_UNION:
      return ref_inside(s, n.data.op.left, p) || ref_inside(s, n.data.op.right, p);
    case VEXO_OP_INTERSECTION:
      return ref_inside(s, n.data.op.left, p) && ref_inside(s, n.data.op.right, p);
    case VEXO_OP_DIFFERENCE:
      return ref_inside(s, n.data.op.left, p) && !ref_inside(s, n.data.op.right, p);
    default:
      return !ref_inside(s, n.data.op.left, p);
  }
}

bool in_box(const vexo_bbox_t& b, const point& p) {
  // The intervals are closed, so a point on a face of the box counts as in it.
  return p.x >= b.min_x && p.x <= b.max_x && p.y >= b.min_y && p.y <= b.max_y && p.z >= b.min_z && p.z <= b.max_z;
}

// The value rules written out recursively: box rejection, then the
// short-circuiting combinations of the operands' values.
double ref_value(vexo_system_t* s, vexo_node_id_t id, const point& p) {
  const vexo_node_t& n = node(s, id);
  // Outside the node's box the value is 1.0 before any operand is looked at. Primitives use the
  // library's own value, so only the box rejection and the combination rules are restated here.
  if (!in_box(n.bbox, p)) return 1.0;
  const vexo_node_id_t l = n.data.op.left, r = n.data.op.right;
  switch (VEXO_NODE_OP(&n)) {
    case VEXO_OP_PRIMITIVE:
      return vexo_evaluate_point(s, id, p.x, p.y, p.z);
    case VEXO_OP_UNION: {
      double v = ref_value(s, l, p);
      // Union stops at a left value <= 0 and otherwise takes the min. Example: left 0.3 with right
      // -0.5 gives -0.5, while left -0.2 gives -0.2 whatever the right would be.
      return v <= 0 ? v : std::min(v, ref_value(s, r, p));
    }
    case VEXO_OP_INTERSECTION: {
      double v = ref_value(s, l, p);
      // Intersection stops at a left value > 0, so an outside left operand decides alone.
      return v > 0 ? v : std::max(v, ref_value(s, r, p));
    }
    case VEXO_OP_DIFFERENCE: {
      double v = ref_value(s, l, p);
      // Difference negates the right operand. Example: left -1.75 with right -0.25 gives
      // max(-1.75, 0.25) = 0.25, which is outside.
      return v > 0 ? v : std::max(v, -ref_value(s, r, p));
    }
    default:
      return -ref_value(s, l, p);
  }
}

// The material rules as stated: walk while the point is in the node.
vexo_material_id_t ref_material(vexo_system_t* s, vexo_node_id_t id, const point& p) {
  // An id past the node count, or a node that does not contain the point, yields 0.
  while (id < s->nodes.count && vexo_contains_point(s, id, p.x, p.y, p.z)) {
    const vexo_node_t& n = node(s, id);
    const vexo_node_id_t l = n.data.op.left, r = n.data.op.right;
    switch (VEXO_NODE_OP(&n)) {
      case VEXO_OP_PRIMITIVE:
        return n.material_id;
      case VEXO_OP_UNION: {
        // A union takes the left operand's material when it is nonzero. Otherwise it loops on the
        // right operand instead of recursing, and the loop condition then requires that operand to
        // contain the point too.
        vexo_material_id_t m = ref_material(s, l, p);
        if (m != 0) return m;
        id = r;
        continue;
      }
      case VEXO_OP_INTERSECTION: {
        vexo_material_id_t ml = ref_material(s, l, p), mr = ref_material(s, r, p);
        // Both operands must carry a material, and the left one's is returned.
        return (ml != 0 && mr != 0) ? ml : 0;
      }
      case VEXO_OP_DIFFERENCE: {
        vexo_material_id_t ml = ref_material(s, l, p);
        // The left material counts only where the right operand does not contain the point.
        return (ml != 0 && !vexo_contains_point(s, r, p.x, p.y, p.z)) ? ml : 0;
      }
      default:
        // A complement never carries a material.
        return 0;
    }
  }
  return 0;
}

}  // namespace

TEST(CsgEval, AlgebraAgreesWithTheLeaves) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  random_trees gen(s, 20240611);
  size_t inside = 0, with_material = 0, total = 0;
  for (int t = 0; t < 60; ++t) {
    // Trees are five levels deep, with leaves centred within -3 to 3 and sample points drawn
    // within -5 to 5.
    vexo_node_id_t root = gen.tree(5);
    ASSERT_NE(root, VEXO_INVALID_ID);
    std::vector<vexo_sample_point_t> batch;
    for (int k = 0; k < 300; ++k) {
      point p = gen.random_point(5);
      SCOPED_TRACE(testing::Message() << "tree " << t << " point " << p.x << ' ' << p.y << ' ' << p.z);
      const bool in = vexo_contains_point(s, root, p.x, p.y, p.z);
      EXPECT_EQ(in, ref_inside(s, root, p));
      // Exact double equality means the library must make the same short-circuit choices as
      // ref_value, not merely get the sign right.
      EXPECT_EQ(vexo_evaluate_point(s, root, p.x, p.y, p.z), ref_value(s, root, p));
      const vexo_material_id_t m = vexo_get_material_at(s, root, p.x, p.y, p.z);
      EXPECT_EQ(m, ref_material(s, root, p));
      inside += in;
      with_material += m != 0;
      ++total;
      // Batch entries start with the wrong inside flag and material 99, so the batch call must
      // write both fields.
      batch.push_back({p.x, p.y, p.z, !in, 99});
    }
    vexo_evaluate_points_batch(s, root, batch.data(), batch.size());
    for (const auto& b : batch) {
      EXPECT_EQ(b.inside, vexo_contains_point(s, root, b.x, b.y, b.z));
      EXPECT_EQ(b.material, vexo_get_material_at(s, root, b.x, b.y, b.z));
    }
  }
  // The trees must exercise both answers for the comparison to mean much.
  EXPECT_GT(inside, total / 10);
  // At least 10% of points must be inside, at least 10% outside and 5% carry a material; otherwise
  // the random trees would have tested little.
  EXPECT_LT(inside, total - total / 10);
  EXPECT_GT(with_material, total / 20);
}

TEST(CsgEval, PointValueCases) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);     // f = |p|^2 - 1
  vexo_node_id_t big = sphere(s, 0, 0, 0, 2);   // f = |p|^2 - 4
  vexo_node_id_t b = sphere(s, 1.5, 0, 0, 0.5);  // box [1,2] x [-0.5,0.5]^2
  vexo_node_id_t far = sphere(s, 10, 0, 0, 1);
  // This is a with itself. At (0.9, 0.9, 0) the left value 0.81 + 0.81 - 1 = 0.62 is positive, so
  // the right operand is evaluated and min gives 0.62 again.
  vexo_node_id_t self = vexo_create_union(s, a, a);
  // a and far have disjoint boxes, so the intersection's box is empty and every point, even either
  // centre, is rejected with 1.
  vexo_node_id_t disjoint = vexo_create_intersection(s, a, far);
  // The complement's box reaches to +-1e6. At (5,0,0) a's rejected 1 is negated to -1, while 2e6
  // lies beyond that box and gives 1.
  vexo_node_id_t comp = vexo_create_complement(s, a);
  vexo_node_id_t diff = vexo_create_difference(s, big, b);
  struct Case {
    const char* what;
    vexo_node_id_t id;
    double x, y, z;
    double value;  // by hand from the sphere functions
  } const cases[] = {
      {"union with itself, centre", self, 0, 0, 0, -1},
      {"union with itself, inside", self, 0.5, 0, 0, -0.75},
      {"union with itself, outside", self, 0.9, 0.9, 0, 0.62},
      {"disjoint intersection at a's centre", disjoint, 0, 0, 0, 1},
      {"disjoint intersection at far's centre", disjoint, 10, 0, 0, 1},
      {"complement contains (5,0,0)", comp, 5, 0, 0, -1},  // outside a's box: a gives 1
      {"complement at a's centre", comp, 0, 0, 0, 1},
      {"complement beyond its box", comp, 2e6, 0, 0, 1},
      // In big (3.74 - 4), in b's box but outside b (0.34): max(-0.26, -0.34)
      // is the left operand's value.
      {"difference inside left, outside right", diff, 1.8, 0.5, 0.5, -0.26},
      {"difference inside both", diff, 1.5, 0, 0, 0.25},  // -(b's -0.25)
      // Outside b's box b counts as 1: max(-3, -1).
      {"difference, right operand's box rejects", diff, -1, 0, 0, -1},
      {"id -1", VEXO_INVALID_ID, 0, 0, 0, 1},
      {"id past the end", (vexo_node_id_t)sys->nodes.count, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // contains_point must agree with value <= 0, so a value of exactly 0 counts as inside.
    EXPECT_DOUBLE_EQ(vexo_evaluate_point(s, c.id, c.x, c.y, c.z), c.value);
    EXPECT_EQ(vexo_contains_point(s, c.id, c.x, c.y, c.z), c.value <= 0);
  }
  // A null system evaluates as outside: 1.0, not inside, and no material.
  EXPECT_EQ(vexo_evaluate_point(nullptr, a, 0, 0, 0), 1.0);
  EXPECT_FALSE(vexo_contains_point(nullptr, a, 0, 0, 0));
  EXPECT_EQ(vexo_get_material_at(nullptr, a, 0, 0, 0), 0u);
  EXPECT_EQ(vexo_get_material_at(s, VEXO_INVALID_ID, 0, 0, 0), 0u);
  // The disjoint intersection carries the empty box and is never inside.
  EXPECT_FALSE(vexo_contains_point(s, disjoint, 0.5, 0, 0));
}

TEST(CsgEval, MaterialCases) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 2);
  vexo_node_id_t b = sphere(s, 1, 0, 0, 2);
  vexo_node_id_t bare = sphere(s, -1, 0, 0, 2);  // no material
  vexo_get_node(s, a)->material_id = 5;
  vexo_get_node(s, b)->material_id = 8;
  // The spheres have radius 2 at x = 0, 1 and -1. At x = 2.5 only b holds (6.25 - 4 > 0 for a,
  // 2.25 - 4 < 0 for b). At x = -1.5 a holds but b does not (6.25 - 4 > 0).
  vexo_node_id_t u_ab = vexo_create_union(s, a, b);
  vexo_node_id_t u_bare_b = vexo_create_union(s, bare, b);
  vexo_node_id_t i_ab = vexo_create_intersection(s, a, b);
  vexo_node_id_t i_bare = vexo_create_intersection(s, a, bare);
  vexo_node_id_t d_ab = vexo_create_difference(s, a, b);
  vexo_node_id_t c_a = vexo_create_complement(s, a);
  struct Case {
    const char* what;
    vexo_node_id_t id;
    double x;
    vexo_material_id_t m;
  } const cases[] = {
      {"union: left first", u_ab, 0.5, 5},
      {"union: right where only it holds", u_ab, 2.5, 8},
      {"union: left without material passes to the right", u_bare_b, 0.5, 8},
      {"union: outside", u_ab, 9, 0},
      {"intersection: left's when both carry one", i_ab, 0.5, 5},
      {"intersection: none when one operand has none", i_bare, -0.5, 0},
      {"difference: in left only", d_ab, -1.5, 5},
      {"difference: in both", d_ab, 0.5, 0},
      {"complement: never", c_a, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vexo_get_material_at(s, c.id, c.x, 0, 0), c.m);
    // The preset material 77 must be overwritten by the batch call with the same answer
    // vexo_get_material_at gives.
    vexo_sample_point_t p = {c.x, 0, 0, false, 77};
    vexo_evaluate_points_batch(s, c.id, &p, 1);
    EXPECT_EQ(p.material, c.m);
    EXPECT_EQ(p.inside, vexo_contains_point(s, c.id, c.x, 0, 0));
  }
  vexo_evaluate_points_batch(s, a, nullptr, 0);  // allowed, does nothing
}

TEST(CsgEval, BoxRelationIsConservative) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  random_trees gen(s, 77);
  size_t negatives = 0, positives = 0;
  for (int t = 0; t < 60; ++t) {
    vexo_node_id_t root = gen.tree(4);
    for (int k = 0; k < 60; ++k) {
      point c = gen.random_point(5);
      // Half-widths are drawn log-uniformly between 0.01 and 3, so both tiny and large boxes
      // occur.
      const double h[3] = {std::exp(gen.uniform(std::log(0.01), std::log(3.0))),
                           std::exp(gen.uniform(std::log(0.01), std::log(3.0))),
                           std::exp(gen.uniform(std::log(0.01), std::log(3.0)))};
      const vexo_bbox_t box = {c.x - h[0], c.x + h[0], c.y - h[1], c.y + h[1], c.z - h[2], c.z + h[2]};
      const vexo_interval_t iv = vexo_evaluate_interval(s, root, &box);
      const vexo_box_relation_t rel = vexo_tree_box_relation(s, root, &box);
      // The relation follows from the interval alone: max < 0 gives NEGATIVE, min > 0 gives
      // POSITIVE, and anything else gives INTERSECT.
      ASSERT_EQ(rel, iv.max < 0 ? VEXO_RELATION_NEGATIVE
                     : iv.min > 0 ? VEXO_RELATION_POSITIVE
                                  : VEXO_RELATION_INTERSECT);
      negatives += rel == VEXO_RELATION_NEGATIVE;
      positives += rel == VEXO_RELATION_POSITIVE;
      // For the eight corners, bit 0 of q picks the x end, bit 1 the y end and bit 2 the z end;
      // the remaining 32 points are random.
      for (int q = 0; q < 40; ++q) {
        // The corners first, then random points inside.
        point p = q < 8 ? point{q & 1 ? box.max_x : box.min_x, q & 2 ? box.max_y : box.min_y,
                                q & 4 ? box.max_z : box.min_z}
                        : point{gen.uniform(box.min_x, box.max_x), gen.uniform(box.min_y, box.max_y),
                                gen.uniform(box.min_z, box.max_z)};
        const double v = vexo_evaluate_point(s, root, p.x, p.y, p.z);
        SCOPED_TRACE(testing::Message() << "tree " << t << " box " << k << " point " << q << " value " << v
                                        << " interval [" << iv.min << ", " << iv.max << "]");
        // Only the sign is promised: a short-circuited union or intersection
        // takes its left value, which may lie outside the enclosure of
        // min(l, r) or max(l, r) while having the same sign.
        if (rel == VEXO_RELATION_NEGATIVE) EXPECT_LE(v, 0.0);
        if (rel == VEXO_RELATION_POSITIVE) EXPECT_GT(v, 0.0);
      }
    }
  }
  // Both definite relations must occur often, or the sign checks above would rarely run.
  EXPECT_GT(negatives, 50u);
  EXPECT_GT(positives, 50u);
}

TEST(CsgEval, BoxRelationCases) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  // Sense -1 takes the sphere's inside as the region and +1 its outside, so the same box flips
  // between NEGATIVE and POSITIVE.
  vexo_node_id_t in = sphere(s, 0, 0, 0, 2, -1);
  vexo_node_id_t out = sphere(s, 0, 0, 0, 2, +1);
  vexo_node_id_t comp = vexo_create_complement(s, in);
  const vexo_bbox_t inner = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
  const vexo_bbox_t beyond = {5, 6, 5, 6, 5, 6};
  const vexo_bbox_t across = {1, 3, -0.1, 0.1, -0.1, 0.1};
  // Wholly outside the sphere, but reaching past the complement's +-1e6 box:
  // points there evaluate as outside, so the box is not wholly inside.
  const vexo_bbox_t past_limit = {0.5e6, 2e6, -1, 1, -1, 1};
  struct Case {
    const char* what;
    vexo_node_id_t id;
    vexo_bbox_t box;
    vexo_box_relation_t rel;
  } const cases[] = {
      {"inside leaf, inner box", in, inner, VEXO_RELATION_NEGATIVE},
      {"inside leaf, box outside", in, beyond, VEXO_RELATION_POSITIVE},
      {"inside leaf, box across the surface", in, across, VEXO_RELATION_INTERSECT},
      {"outside leaf, inner box", out, inner, VEXO_RELATION_POSITIVE},
      {"outside leaf, box outside", out, beyond, VEXO_RELATION_NEGATIVE},
      {"complement, box outside the sphere", comp, beyond, VEXO_RELATION_NEGATIVE},
      {"complement, box across its limit", comp, past_limit, VEXO_RELATION_INTERSECT},
      {"invalid id", VEXO_INVALID_ID, inner, VEXO_RELATION_POSITIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vexo_tree_box_relation(s, c.id, &c.box), c.rel);
  }
  EXPECT_EQ(vexo_evaluate_point(s, comp, 1.5e6, 0, 0), 1.0);  // why the last case is not NEGATIVE

  // An invalid id or a null box gives the interval [1, 1e30], wholly positive, which reads as
  // outside.
  const vexo_interval_t none = vexo_evaluate_interval(s, VEXO_INVALID_ID, &inner);
  EXPECT_EQ(none.min, 1.0);
  EXPECT_EQ(none.max, 1e30);
  const vexo_interval_t null_box = vexo_evaluate_interval(s, in, nullptr);
  EXPECT_EQ(null_box.min, 1.0);
  EXPECT_EQ(null_box.max, 1e30);
  // A null system likewise reports POSITIVE.
  EXPECT_EQ(vexo_tree_box_relation(nullptr, in, &inner), VEXO_RELATION_POSITIVE);
}

// Left and right folds of 10^5 unions of spheres on the x axis, 1.01 apart,
// radius 0.4 so that neighbours do not touch. (Whole-number centres would
// all land in one bucket of the primitive table and make building slow.)
TEST(CsgEval, DeepTreesDoNotExhaustTheStack) {
  const size_t n = 100000;
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  std::vector<vexo_node_id_t> balls(n);
  for (size_t k = 0; k < n; ++k) balls[k] = sphere(s, 1.01 * (double)k, 0, 0, 0.4);
  vexo_get_node(s, balls[0])->material_id = 7;
  vexo_get_node(s, balls[n - 1])->material_id = 9;
  vexo_node_id_t left_fold = balls[0];
  // Each new union takes the previous fold as its left operand, so sphere 0 sits n - 1 unions down
  // the left spine.
  for (size_t k = 1; k < n; ++k) left_fold = vexo_create_union(s, left_fold, balls[k]);
  vexo_node_id_t right_fold = balls[n - 1];
  // k-- > 0 visits k from n - 2 down to 0, so the last sphere sits n - 1 unions down the right
  // spine.
  for (size_t k = n - 1; k-- > 0;) right_fold = vexo_create_union(s, balls[k], right_fold);
  ASSERT_NE(left_fold, VEXO_INVALID_ID);
  ASSERT_NE(right_fold, VEXO_INVALID_ID);

  // The left fold reaches sphere 0 only at the bottom of its left spine; the
  // right fold reaches the last sphere only at the bottom of its right spine.
  // f at a centre is -0.4^2.
  const double last = 1.01 * (double)(n - 1);
  EXPECT_DOUBLE_EQ(vexo_evaluate_point(s, left_fold, 0, 0, 0), -0.16);
  EXPECT_DOUBLE_EQ(vexo_evaluate_point(s, right_fold, last, 0, 0), -0.16);
  // last - 0.505 is halfway between the last two centres, 0.505 from each and beyond the 0.4
  // radius.
  EXPECT_FALSE(vexo_contains_point(s, right_fold, last - 0.505, 0, 0));  // between two spheres
  EXPECT_EQ(vexo_get_material_at(s, left_fold, 0, 0, 0), 7u);
  EXPECT_EQ(vexo_get_material_at(s, right_fold, last, 0, 0), 9u);
  const vexo_bbox_t at_first = {-0.1, 0.1, -0.1, 0.1, -0.1, 0.1};
  const vexo_bbox_t at_last = {last - 0.1, last + 0.1, -0.1, 0.1, -0.1, 0.1};
  // A box of half-width 0.1 at a centre has corners sqrt(0.03) = 0.173 away, inside the 0.4
  // radius, hence NEGATIVE.
  EXPECT_EQ(vexo_tree_box_relation(s, left_fold, &at_first), VEXO_RELATION_NEGATIVE);
  EXPECT_EQ(vexo_tree_box_relation(s, right_fold, &at_last), VEXO_RELATION_NEGATIVE);
  // The spill buffer is reused: a second pass gives the same answers.
  EXPECT_DOUBLE_EQ(vexo_evaluate_point(s, right_fold, last, 0, 0), -0.16);
}

TEST(CsgEval, MalformedTreesEvaluateAsOutside) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);
  vexo_node_id_t b = sphere(s, 0.5, 0, 0, 1);
  vexo_node_id_t self_left = vexo_create_union(s, a, b);
  vexo_node_id_t self_right = vexo_create_intersection(s, a, b);
  vexo_node_id_t loop_top = vexo_create_difference(s, a, b);
  vexo_node_id_t loop_bottom = vexo_create_complement(s, loop_top);
  vexo_node_id_t bad_op = vexo_create_union(s, a, b);
  vexo_node_id_t high_bits = vexo_create_union(s, a, b);
  vexo_node_id_t bad_prim = sphere(s, 3, 0, 0, 1);
  // Operand links are overwritten after construction: self_left and self_right each name
  // themselves as an operand.
  vexo_get_node(s, self_left)->data.op.left = self_left;
  vexo_get_node(s, self_right)->data.op.right = self_right;
  vexo_get_node(s, loop_top)->data.op.left = loop_bottom;  // loop_top -> loop_bottom -> loop_top
  // 9 is no known operation code.
  vexo_get_node(s, bad_op)->type_and_flags = 9;
  vexo_get_node(s, high_bits)->type_and_flags = 0xAB00u | VEXO_OP_UNION;  // readers look at the low byte
  // 12345 is past the end of the primitive table.
  vexo_get_node(s, bad_prim)->data.primitive.primitive_id = 12345;

  log_capture log(VEXO_LOG_LEVEL_ERROR);
  const vexo_bbox_t box = {-0.2, 0.2, -0.2, 0.2, -0.2, 0.2};
  struct Case {
    const char* what;
    vexo_node_id_t id;
    double x;
    const char* logged;
  } const cases[] = {
      {"left operand is itself", self_left, 0.9, "cyclic"},
      {"right operand is itself", self_right, 0.2, "cyclic"},
      {"two-node loop", loop_top, 0.2, "cyclic"},
      {"unknown operation", bad_op, 0.2, nullptr},
      {"primitive id out of range", bad_prim, 3, "Invalid primitive ID 12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every malformed node evaluates as outside with no material. Cycles and the bad primitive
    // must also log at ERROR level; the unknown operation is not checked for a message.
    EXPECT_EQ(vexo_evaluate_point(s, c.id, c.x, 0, 0), 1.0);
    EXPECT_EQ(vexo_get_material_at(s, c.id, c.x, 0, 0), 0u);
    if (c.logged) EXPECT_TRUE(log.contains(c.logged));
    // The bad primitive is skipped here because its interval is unknown, as checked below.
    if (c.id != bad_prim) EXPECT_EQ(vexo_tree_box_relation(s, c.id, &box), VEXO_RELATION_POSITIVE);
  }
  // The stray high bits are ignored, so the node still acts as the union of a and b, which
  // contains the origin.
  EXPECT_TRUE(vexo_contains_point(s, high_bits, 0, 0, 0));
  // Nothing is known about a missing primitive's interval.
  const vexo_bbox_t near_bad = {2.9, 3.1, -0.1, 0.1, -0.1, 0.1};
  EXPECT_EQ(vexo_tree_box_relation(s, bad_prim, &near_bad), VEXO_RELATION_INTERSECT);
}

TEST(CsgEval, PerfCountersCountOperationsAndLeaves) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);
  vexo_node_id_t b = sphere(s, 1.5, 0, 0, 1);
  vexo_node_id_t u = vexo_create_union(s, a, b);
  struct Case {
    const char* what;
    double x, y;
    size_t prims, ops;
  } const cases[] = {
      {"inside the left leaf: the right is not evaluated", 0, 0, 1, 1},
      // In a's box but outside a (1.1525 - 1 > 0), inside b (0.5525 - 1 < 0).
      {"inside the right leaf only", 0.95, 0.5, 2, 1},
      {"outside the union's box", 9, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counters are reset before each case, so they count that one query only.
    vexo_perf_reset();
    // c.ops == 1 doubles as the expected containment: the two cases that reach the union are
    // inside, and the box-rejected one is not.
    EXPECT_EQ(vexo_contains_point(s, u, c.x, c.y, 0), c.ops == 1);
    const vexo_perf_counters_t p = vexo_perf_get();
    EXPECT_EQ(p.primitive_evaluations, c.prims);
    EXPECT_EQ(p.boolean_operations, c.ops);
    // None of these queries records a bounding-box test or a cache event.
    EXPECT_EQ(p.bbox_tests + p.cache_hits + p.cache_misses, 0u);
  }

  vexo_perf_reset();
  vexo_evaluate_point(s, u, 0, 0, 0);
  log_capture log(VEXO_LOG_LEVEL_INFO);
  // The report goes out as six INFO lines, one per counter, after a single query that evaluated
  // only the left leaf.
  vexo_perf_print();
  const std::vector<std::string> want = {"CSG Performance Counters:", "  Primitive evaluations: 1",
                                         "  Boolean operations: 1",   "  Bounding box tests: 0",
                                         "  Cache hits: 0",           "  Cache misses: 0"};
  EXPECT_EQ(log.lines(), want);
}

TEST(CsgEval, PointTraceLogsBoxRejections) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_node_id_t a = sphere(s, 0, 0, 0, 1);
  log_capture log(VEXO_LOG_LEVEL_DEBUG);
  vexo_evaluate_point(s, a, 5, 0, 0);
  // Even at DEBUG, a box rejection is not logged until the trace switch is on.
  EXPECT_FALSE(log.contains("bbox reject"));
  vexo_set_debug_point_trace(1);
  // The switch belongs to this thread: another thread does not trace.
  std::thread([&] { vexo_evaluate_point(s, a, 5, 0, 0); }).join();
  EXPECT_FALSE(log.contains("bbox reject"));
  vexo_evaluate_point(s, a, 5, 0, 0);
  vexo_set_debug_point_trace(0);
  // The sphere's box is centre +- radius.
  const std::string want =
      "node " + std::to_string(a) + ": bbox reject (bbox=[-1.00,1.00]x[-1.00,1.00]x[-1.00,1.00])";
  EXPECT_TRUE(log.contains(want));
}

// Threads evaluating one deep tree at once: each keeps its own counters and
// spill buffer.
TEST(CsgEvalConcurrency, ThreadsShareNothingWritable) {
  const size_t n = 5000;
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  std::vector<vexo_node_id_t> balls(n);
  for (size_t k = 0; k < n; ++k) balls[k] = sphere(s, 1.01 * (double)k, 0, 0, 0.4);
  vexo_node_id_t right_fold = balls[n - 1];
  for (size_t k = n - 1; k-- > 0;) right_fold = vexo_create_union(s, balls[k], right_fold);

  // The main thread's counters are reset here so the final check can expect them to stay 0.
  vexo_perf_reset();
  std::vector<size_t> ops(4, 0);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      // Each worker resets its own counters.
      vexo_perf_reset();
      // Thread t samples centres t, t + 97, t + 194 and so on, each below n.
      for (size_t k = (size_t)t; k < n; k += 97) {
        double v = vexo_evaluate_point(s, right_fold, 1.01 * (double)k, 0, 0);
        // At a centre the value is -0.4^2, written the same way here, so the comparison can be
        // exact.
        if (v != 0.0 - 0.4 * 0.4) ++wrong[t];
      }
      ops[t] = vexo_perf_get().boolean_operations;
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[t], 0);
    // At the centre of sphere k < n - 1 the right fold passes k + 1 unions;
    // the last sphere is the right operand of union n - 2.
    size_t want = 0;
    // For example, k = 0 passes 1 union; a centre at k = n - 1 would count n - 1 = 4999 rather
    // than 5000.
    for (size_t k = (size_t)t; k < n; k += 97) want += std::min(k + 1, n - 1);
    EXPECT_EQ(ops[t], want);
  }
  // The workers' counts never reach the main thread's counters, which stay at their reset value.
  EXPECT_EQ(vexo_perf_get().boolean_operations, 0u);
}
