// Macrobody and one-sheet-cone expansion: the plain-surface forms classify
// points as the bodies do, for every expandable kind, moved and turned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "primitive_cases.hpp"
#include "primitive_validate.hpp"
#include "vexo.h"
#include "vexo_test_support.hpp"

namespace {

using prim_test::matrix;
using prim_test::pt;
using prim_test::zeroed;
using vexo_test::make_system;

struct leaf_ref {
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
  int effective_sense;
  vexo_primitive_id_t prim;
};

// Leaves of a tree in left-to-right order (test trees are shallow).
void collect_leaves(vexo_system_t* sys, vexo_node_id_t id, std::vector<leaf_ref>& out) {
  // Each leaf is appended as it is reached. A complement's only child is visited, and every other
  // operator visits left and then right. The RPP, RCC and TRC tests rely on this order when they
  // index the leaves. Shared subtrees are visited once per path, so a reused node appears more
  // than once.
  const vexo_node_t* n = vexo_get_node(sys, id);
  // ASSERT_* can only return from a void function, which is why this helper fills an out-parameter
  // instead of returning the vector. A failed assert stops only this call, not the calling test.
  ASSERT_NE(n, nullptr);
  switch (VEXO_NODE_OP(n)) {
    case VEXO_OP_PRIMITIVE: {
      const vexo_primitive_entry_t* e = vexo_get_primitive(sys, n->data.primitive.primitive_id);
      ASSERT_NE(e, nullptr);
      // The effective sense is the node's sense, negated when the inverted flag is set. For
      // example, sense -1 with inverted 1 gives +1, the positive side of the stored primitive.
      int s = n->data.primitive.inverted ? -n->data.primitive.sense : n->data.primitive.sense;
      out.push_back({e->type, e->data, s, n->data.primitive.primitive_id});
      return;
    }
    case VEXO_OP_COMPLEMENT: collect_leaves(sys, n->data.op.left, out); return;
    default: {
      vexo_node_id_t l = n->data.op.left, r = n->data.op.right;
      collect_leaves(sys, l, out);
      collect_leaves(sys, r, out);
    }
  }
}

// Counts the nodes with operator `op` in the tree under `id`. An id that resolves to no node
// counts 0, a primitive ends the descent, and a complement has only a left child. A node reached
// by two paths is counted twice.
size_t count_ops(vexo_system_t* sys, vexo_node_id_t id, vexo_operation_t op) {
  const vexo_node_t* n = vexo_get_node(sys, id);
  if (!n) return 0;
  vexo_operation_t here = VEXO_NODE_OP(n);
  size_t k = here == op ? 1 : 0;
  if (here == VEXO_OP_PRIMITIVE) return k;
  vexo_node_id_t l = n->data.op.left, r = n->data.op.right;
  k += count_ops(sys, l, op);
  if (here != VEXO_OP_COMPLEMENT) k += count_ops(sys, r, op);
  return k;
}

// True for a leaf that needs no further expansion. Macrobodies never qualify. A cone qualifies
// only when its sheet selection is 0, meaning both sheets. Any other kind qualifies unless it is
// INVALID.
bool plain_kind(const leaf_ref& l) {
  if (vexo_is_macrobody(l.type)) return false;
  // The sheet selection is read through the cone_x member for all three axis kinds.
  if (l.type >= VEXO_PRIMITIVE_CONE_X && l.type <= VEXO_PRIMITIVE_CONE_Z) return l.data.cone_x.sheet_selection == 0;
  return l.type != VEXO_PRIMITIVE_INVALID;
}

// Distance from p to the zero set of f, to first order: |f| / |grad f|,
// with the gradient by central differences.
double surface_distance(vexo_primitive_type_t t, const vexo_primitive_data_t& d, pt p) {
  // f is the signed value of the implicit function at p. The step h = 1e-6 sits on both sides of
  // p, so each difference spans 2h.
  double f = vexo_primitive_eval(t, &d, p.x, p.y, p.z);
  const double h = 1e-6;
  double gx = vexo_primitive_eval(t, &d, p.x + h, p.y, p.z) - vexo_primitive_eval(t, &d, p.x - h, p.y, p.z);
  double gy = vexo_primitive_eval(t, &d, p.x, p.y + h, p.z) - vexo_primitive_eval(t, &d, p.x, p.y - h, p.z);
  double gz = vexo_primitive_eval(t, &d, p.x, p.y, p.z + h) - vexo_primitive_eval(t, &d, p.x, p.y, p.z - h);
  // Worked example: for the plane x - 1 at x = 1.5, f = 0.5 and gx = 2h, so g = 1 and the distance
  // is 0.5.
  double g = std::sqrt(gx * gx + gy * gy + gz * gz) / (2 * h);
  // Where the gradient vanishes, such as at a cone's apex, division is skipped and |f| alone is
  // returned.
  return g > 1e-300 ? std::fabs(f) / g : std::fabs(f);
}

// One body to expand. The reference is the record whose evaluation says
// what the body is: the body itself, except for the 9-value RHP, whose
// reference carries the side vectors of the regular hexagon worked out by
// hand (evaluation of the 9-value record itself treats it as degenerate).
struct body_case {
  // Case label, used in every failure message and in SCOPED_TRACE.
  std::string name;
  // Kind and data that are handed to the expansion entry points.
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
  // Kind and data whose evaluation (<= 0 means inside) serves as the truth the forms are checked
  // against.
  vexo_primitive_type_t ref_type;
  vexo_primitive_data_t ref_data;
  vexo_bbox_t sample;  // empty: from the reference's box
};

// Builds a case whose reference is the body itself. The default sample box has min > max on every
// axis, which sample_box and moved read as "derive it from the reference".
body_case same(const char* name, vexo_primitive_type_t t, vexo_primitive_data_t d, vexo_bbox_t sample = {1, -1, 1, -1, 1, -1}) {
  return {name, t, d, t, d, sample};
}

// Thin forwarder so the case tables can call rcc unqualified.
vexo_primitive_data_t rcc(double bx, double by, double bz, double hx, double hy, double hz, double r) {
  return prim_test::rcc(bx, by, bz, hx, hy, hz, r);
}

// Fields in order: base point, height vector, base radius, top radius (as the TRC test reads them
// back).
vexo_primitive_data_t trc(double bx, double by, double bz, double hx, double hy, double hz, double r1, double r2) {
  vexo_primitive_data_t d = zeroed();
  d.trc = {bx, by, bz, hx, hy, hz, r1, r2};
  return d;
}

// Fills the general box record: a corner point followed by three edge vectors. BOX and WED cases
// both use this layout.
vexo_primitive_data_t frame12(double px, double py, double pz, double ax, double ay, double az, double bx, double by,
                              double bz, double cx, double cy, double cz) {
  vexo_primitive_data_t d = zeroed();
  d.box_general = {px, py, pz, ax, ay, az, bx, by, bz, cx, cy, cz};
  return d;
}

// Frustum of a square pyramid: base 2 x 2 at z = 0, top 1 x 1 at z = 1.
// Every face's first three corners wind outwards (cross products worked
// out by hand: bottom (0,0,-4), top (0,0,1), sides (0,-2,1), (2,0,1),
// (0,2,1), (-2,0,1)).
vexo_primitive_data_t frustum_arb() {
  // Face entries are 1-based corner numbers: {1, 4, 3, 2} names corners 0, 3, 2, 1 of `c`.
  vexo_primitive_data_t d = zeroed();
  const double c[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                          {0.5, 0.5, 1}, {1.5, 0.5, 1}, {1.5, 1.5, 1}, {0.5, 1.5, 1}};
  // The memcpy copies raw bytes, so the local arrays must match the element types of d.arb: double
  // for corners and int32_t for faces.
  std::memcpy(d.arb.corners, c, sizeof c);
  const int32_t f[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
  std::memcpy(d.arb.faces, f, sizeof f);
  // The counts tell evaluation how many of the corner and face slots are filled.
  d.arb.num_corners = 8;
  d.arb.num_faces = 6;
  return d;
}

// One case for each expandable kind, in several orientations. The moved test reuses the same list,
// so adding a case here tests it both in place and moved.
std::vector<body_case> base_bodies() {
  std::vector<body_case> b;
  vexo_primitive_data_t d = zeroed();
  // Box order is min_x, max_x, min_y, max_y, min_z, max_z; this one is 1 x 2.5 x 3.
  d.box = {-1, 2, -0.5, 1.5, 0, 3};
  b.push_back(same("rpp", VEXO_PRIMITIVE_RPP, d));
  // Corner (1, -1, 0.5) with edges 2, 1 and 3 along the axes: the axis-aligned box from (1, -1,
  // 0.5) to (3, 0, 3.5).
  b.push_back(same("box aligned", VEXO_PRIMITIVE_BOX, frame12(1, -1, 0.5, 2, 0, 0, 0, 1, 0, 0, 0, 3)));
  // Left-handed edges (v1 x v2 points along -v3): faces must not flip.
  b.push_back(same("box oblique", VEXO_PRIMITIVE_BOX, frame12(0, 0, 0, 1, 1, 0, 0, 0, 2, -0.5, 0.5, 0)));
  // Height (0, 0, 3) lies on the z axis, so this case exercises the aligned path. The oblique one
  // below exercises the general one.
  b.push_back(same("rcc z", VEXO_PRIMITIVE_RCC, rcc(0, 0, -1, 0, 0, 3, 1.5)));
  b.push_back(same("rcc oblique", VEXO_PRIMITIVE_RCC, rcc(1, 2, 3, 2, -1, 2, 0.7)));
  d = zeroed();
  d.sph = {1, -2, 0.5, 2};
  b.push_back(same("sph", VEXO_PRIMITIVE_SPH, d));
  // The TRC cases cover narrowing and widening, heights along negative axes, and a zero radius at
  // either end, which puts the apex on a cap.
  b.push_back(same("trc +z narrowing", VEXO_PRIMITIVE_TRC, trc(0, 0, 0, 0, 0, 4, 2, 1)));
  b.push_back(same("trc -x widening", VEXO_PRIMITIVE_TRC, trc(1, 0, 0, -3, 0, 0, 1, 2)));
  b.push_back(same("trc -y narrowing", VEXO_PRIMITIVE_TRC, trc(0, 2, 0, 0, -4, 0, 2, 0.5)));
  b.push_back(same("trc -z apex at base", VEXO_PRIMITIVE_TRC, trc(0, 0, 2, 0, 0, -3, 0, 1.5)));
  b.push_back(same("trc -z apex at top", VEXO_PRIMITIVE_TRC, trc(0, 0, 2, 0, 0, -3, 1.5, 0)));
  b.push_back(same("trc oblique negative", VEXO_PRIMITIVE_TRC, trc(1, 1, 1, -1, -2, -2, 1, 0.3)));
  b.push_back(same("wed aligned", VEXO_PRIMITIVE_WED, frame12(0, 0, 0, 2, 0, 0, 0, 1.5, 0, 0, 0, 1)));
  b.push_back(same("wed oblique", VEXO_PRIMITIVE_WED, frame12(1, 0, -1, 1, 1, 0, -1, 1, 0, 0, 0, 2)));
  // The 15-value RHP has all three side vectors given.
  b.push_back(same("rhp 15 values", VEXO_PRIMITIVE_RHP, prim_test::regular_rhp(1.0, 2.0)));
  {
    // 9-value card: r1 = (1.2, 0, 0) about +z. The regular hexagon's other
    // face normals lie at +-60 degrees: 1.2 (cos 60, +-sin 60, 0).
    vexo_primitive_data_t nine = zeroed();
    // Fields are base (0.5, 0, -1), height (0, 0, 3), r1 (1.2, 0, 0); r2 and r3 are left zero.
    nine.rhp = {0.5, 0, -1, 0, 0, 3, 1.2, 0, 0, 0, 0, 0, 0, 0, 0};
    vexo_primitive_data_t full = nine;
    const double s60 = std::sqrt(3.0) / 2;
    // 1.2 cos 60 = 0.6 and 1.2 sin 60 is about 1.039. The expansion of `nine` must reproduce these
    // two faces for the classifications to agree.
    full.rhp.r2_x = 0.6, full.rhp.r2_y = 1.2 * s60;
    full.rhp.r3_x = 0.6, full.rhp.r3_y = -1.2 * s60;
    // Built by hand instead of with same(): the body is `nine` but the reference is `full`.
    b.push_back({"rhp 9 values", VEXO_PRIMITIVE_RHP, nine, VEXO_PRIMITIVE_RHP, full, {1, -1, 1, -1, 1, -1}});
  }
  // ARB cases check the per-face planes built from the corner and face tables.
  b.push_back(same("arb tetrahedron", VEXO_PRIMITIVE_ARB, prim_test::tetra_arb()));
  b.push_back(same("arb frustum", VEXO_PRIMITIVE_ARB, frustum_arb()));
  // The last argument of cone is the sheet: 1 upper, -1 lower, 0 both, as the UpperSheetOfKz and
  // KindPredicates tests use it. Cone cases give an explicit sample box, which is used as given.
  b.push_back(same("cone z upper", VEXO_PRIMITIVE_CONE_Z, prim_test::cone(0.5, -0.5, 1, 0.6, 1),
                   {-3.5, 4.5, -4.5, 3.5, -3, 5}));
  b.push_back(same("cone x lower", VEXO_PRIMITIVE_CONE_X, prim_test::cone(-1, 0, 0.5, 0.3, -1),
                   {-5, 3, -4, 4, -3.5, 4.5}));
  b.push_back(same("cone y upper", VEXO_PRIMITIVE_CONE_Y, prim_test::cone(0, 1, 0, 2.0, 1), {-4, 4, -3, 5, -4, 4}));
  return b;
}

// Relies on CONE_X, CONE_Y and CONE_Z being consecutive enum values. The CONE_X offset in the TRC
// test relies on that order too.
bool is_cone_kind(vexo_primitive_type_t t) { return t >= VEXO_PRIMITIVE_CONE_X && t <= VEXO_PRIMITIVE_CONE_Z; }

// The reference's box, widened by a quarter of its size on every side.
vexo_bbox_t sample_box(const body_case& c) {
  // A box with min_x <= max_x was given explicitly and is returned untouched.
  if (c.sample.min_x <= c.sample.max_x) return c.sample;
  vexo_bbox_t b = vexo_primitive_bbox(c.ref_type, &c.ref_data);
  // Worked example: the sphere at (1, -2, 0.5) with radius 2 has a box 4 wide, so w = 1 and x is
  // sampled over [-2, 4].
  double w = 0.25 * std::fmax(b.max_x - b.min_x, std::fmax(b.max_y - b.min_y, b.max_z - b.min_z));
  return {b.min_x - w, b.max_x + w, b.min_y - w, b.max_y + w, b.min_z - w, b.max_z + w};
}

// Transforms both the body and its reference with the same matrix. The transform may change the
// kind, hence the separate out.type and out.ref_type.
body_case moved(const body_case& c, const matrix& m, const std::string& tag) {
  body_case out = c;
  out.name = c.name + " " + tag;
  EXPECT_TRUE(vexo_primitive_transform(c.type, &c.data, m.m, &out.type, &out.data)) << out.name;
  EXPECT_TRUE(vexo_primitive_transform(c.ref_type, &c.ref_data, m.m, &out.ref_type, &out.ref_data)) << out.name;
  // Derived sample boxes need no moving: sample_box recomputes them from the moved reference.
  if (c.sample.min_x <= c.sample.max_x) {
    // Cone sample boxes: move the centre, keep a cube of the largest extent.
    pt ctr = m.apply({0.5 * (c.sample.min_x + c.sample.max_x), 0.5 * (c.sample.min_y + c.sample.max_y),
                      0.5 * (c.sample.min_z + c.sample.max_z)});
    // r is half the largest extent, so a turn that swaps axes still fits inside the cube. For
    // "cone z upper", every extent is 8, so r = 4.
    double r = 0.5 * std::fmax(c.sample.max_x - c.sample.min_x,
                               std::fmax(c.sample.max_y - c.sample.min_y, c.sample.max_z - c.sample.min_z));
    out.sample = {ctr.x - r, ctr.x + r, ctr.y - r, ctr.y + r, ctr.z - r, ctr.z + r};
  }
  return out;
}

// Every way of writing the body and its outside with plain surfaces.
struct forms {
  // Each entry pairs a label with a root node. Inside forms must contain a point exactly when the
  // reference evaluates <= 0, and outside forms exactly when it does not.
  std::vector<std::pair<const char*, vexo_node_id_t>> inside, outside;
};

forms build_forms(vexo_system_t* sys, const body_case& c) {
  forms f;
  vexo_node_id_t neg = VEXO_INVALID_ID, pos = VEXO_INVALID_ID;
  // One-sheet cones have their own entry point; the macrobody entry refuses them, as
  // UpperSheetOfKz shows.
  int rc = is_cone_kind(c.type) ? vexo_expand_1sheet_cone_immediate(sys, c.type, &c.data, &neg, &pos)
                                : vexo_expand_macrobody_immediate(sys, c.type, &c.data, &neg, &pos);
  EXPECT_EQ(rc, 0) << c.name << ": " << vexo_get_error_detail();
  // Returning empty forms makes the caller's ASSERT_FALSE stop that case, instead of checking
  // invalid ids.
  if (rc != 0) return f;
  f.inside.push_back({"immediate negative form", neg});
  f.outside.push_back({"immediate positive form (De Morgan)", pos});
  // The positive form must already be written without complement nodes.
  EXPECT_EQ(count_ops(sys, pos, VEXO_OP_COMPLEMENT), 0u) << c.name;
  // De Morgan of the positive form has to turn it back into the inside.
  f.inside.push_back({"De Morgan of the positive form", vexo_apply_demorgan(sys, pos)});

  vexo_primitive_data_t d = c.data;
  int8_t inverted = 0;
  // Creating the primitive may set `inverted`. Passing it on to the node keeps the intended side,
  // as the inverted-leaf test checks. Both leaves share the primitive and surface number 7.
  vexo_primitive_id_t prim = vexo_get_or_create_primitive(sys, c.type, &d, &inverted);
  vexo_node_id_t in_leaf = vexo_add_primitive_node(sys, prim, -1, inverted, 7);
  vexo_node_id_t out_leaf = vexo_add_primitive_node(sys, prim, +1, inverted, 7);
  // Expanding the sense -1 leaf must give the inside; it is kept so its De Morgan form can be
  // built below.
  vexo_node_id_t cached_in = vexo_expand_macrobody(sys, in_leaf);
  f.inside.push_back({"leaf of sense -1", cached_in});
  f.outside.push_back({"leaf of sense +1", vexo_expand_macrobody(sys, out_leaf)});
  // '#' of the body: a complement over its leaf, expanded as a tree, and
  // the complement written out by De Morgan.
  f.outside.push_back({"complement of the leaf", vexo_expand_all_macrobodies(sys, vexo_create_complement(sys, in_leaf))});
  // De Morgan of the negative form yields the outside with no complement nodes left.
  vexo_node_id_t dm = vexo_apply_demorgan(sys, cached_in);
  EXPECT_EQ(count_ops(sys, dm, VEXO_OP_COMPLEMENT), 0u) << c.name;
  f.outside.push_back({"De Morgan of the negative form", dm});
  // Every form must be a valid id and contain only plain leaves. Any macrobody or one-sheet cone
  // left in a form fails here.
  for (auto* list : {&f.inside, &f.outside})
    for (const auto& [what, id] : *list) {
      EXPECT_NE(id, VEXO_INVALID_ID) << c.name << ", " << what << ": " << vexo_get_error_detail();
      std::vector<leaf_ref> leaves;
      collect_leaves(sys, id, leaves);
      for (const leaf_ref& l : leaves)
        EXPECT_TRUE(plain_kind(l)) << c.name << ", " << what << ": leaf of kind " << vexo_primitive_type_name(l.type);
    }
  return f;
}

// Classifies `n` random points of the sample box by the reference and by
// every form; points within 1e-9 of the body's or a component's surface
// are left out, as the two descriptions may round differently there.
void expect_same_classification(vexo_system_t* sys, const body_case& c, uint64_t seed, int n = 100000) {
  // Labels every failure below with the case name, including those raised inside build_forms.
  SCOPED_TRACE(c.name);
  forms f = build_forms(sys, c);
  // Stops this case when the expansion itself failed and build_forms returned no forms.
  ASSERT_FALSE(f.inside.empty());
  for (const auto* list : {&f.inside, &f.outside})
    for (const auto& entry : *list) ASSERT_NE(entry.second, VEXO_INVALID_ID) << entry.first;
  std::vector<leaf_ref> components;
  // The first inside form is the immediate negative form. Its leaves are the component surfaces,
  // so points on any of them may be skipped.
  collect_leaves(sys, f.inside[0].second, components);
  // Only points that already disagree are tested for nearness, so clean points never pay for the
  // distance evaluations.
  auto near_surface = [&](pt p) {
    if (surface_distance(c.ref_type, c.ref_data, p) < 1e-9) return true;
    for (const leaf_ref& l : components)
      if (surface_distance(l.type, l.data, p) < 1e-9) return true;
    return false;
  };

  // A fixed seed per case keeps any reported first mismatch reproducible.
  std::mt19937_64 rng(seed);
  const vexo_bbox_t box = sample_box(c);
  size_t inside = 0, skipped = 0, mismatches = 0;
  std::string first;
  for (int i = 0; i < n; ++i) {
    pt p = prim_test::uniform_in(rng, box);
    // A value of exactly 0 counts as inside, matching the <= 0 convention of the reference.
    bool ref = vexo_primitive_eval(c.ref_type, &c.ref_data, p.x, p.y, p.z) <= 0.0;
    bool bad = false;
    const char* which = nullptr;
    for (const auto& [what, id] : f.inside)
      if (vexo_contains_point(sys, id, p.x, p.y, p.z) != ref) bad = true, which = what;
    for (const auto& [what, id] : f.outside)
      if (vexo_contains_point(sys, id, p.x, p.y, p.z) == ref) bad = true, which = what;
    // A skipped point is counted neither as a mismatch nor towards `inside`.
    if (bad && near_surface(p)) {
      ++skipped;
      continue;
    }
    inside += ref;
    // Only the first mismatch is formatted. Later ones just raise the count.
    if (bad && mismatches++ == 0)
      first = std::string(which) + " at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " +
              std::to_string(p.z) + "), body says " + (ref ? "inside" : "outside");
  }
  EXPECT_EQ(mismatches, 0u) << "first: " << first;
  // With the default n = 100000, at most 100 points may fall within 1e-9 of a surface.
  EXPECT_LE(skipped, (size_t)n / 1000);
  // A body that is empty in its own sample box would agree with anything.
  EXPECT_GT(inside, (size_t)n / 100);
}

// The references are validated first, so that a broken case table shows up as such and not as
// mismatches. Each body then gets a fresh system and seeds 1, 2, and so on.
TEST(MacrobodyExpansion, BodiesClassifyPointsAsTheirPrimitives) {
  auto bodies = base_bodies();
  char why[128];
  for (const body_case& c : bodies)
    EXPECT_TRUE(vexo::primitive_is_valid(c.ref_type, c.ref_data, why, sizeof why)) << c.name << ": " << why;
  uint64_t seed = 1;
  for (const body_case& c : bodies) {
    auto sys = make_system();
    expect_same_classification(sys.get(), c, seed++);
  }
}

TEST(MacrobodyExpansion, MovedAndTurnedBodiesClassifyPointsAsTheirPrimitives) {
  // The fixed seed makes the shifts and rotations the same on every run.
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> shift(-20.0, 20.0);
  const auto axis_turns = prim_test::axis_rotations({0, 0, 0});
  uint64_t seed = 100;
  for (const body_case& base : base_bodies()) {
    // Each body is placed twice, with different shifts up to 20 on each axis.
    for (int k = 0; k < 2; ++k) {
      pt t{shift(rng), shift(rng), shift(rng)};
      matrix m;
      if (is_cone_kind(base.type)) {
        // A one-sheet cone keeps its kind only under turns onto the axes.
        m = axis_turns[(size_t)(rng() % axis_turns.size())];
        // Translation goes in entries 3, 7 and 11, the last column of each row of the matrix.
        m.m[3] = t.x, m.m[7] = t.y, m.m[11] = t.z;
      } else {
        // Every other kind gets a random rotation together with the shift t.
        m = prim_test::random_rotation(rng, t);
      }
      body_case c = moved(base, m, "moved " + std::to_string(k));
      // A fresh system per case, with seeds counting up from 100, keeps cases independent of each
      // other's primitives.
      auto sys = make_system();
      expect_same_classification(sys.get(), c, seed++);
    }
  }
}

// Converts the library's containment result to bool so it can be compared directly in the tests.
bool inside(vexo_system_t* sys, vexo_node_id_t id, double x, double y, double z) {
  return vexo_contains_point(sys, id, x, y, z);
}

TEST(MacrobodyExpansion, RppExample) {
  // rpp 0 1 0 2 0 3: six axis planes.
  auto sys = make_system();
  vexo_primitive_data_t d = zeroed();
  d.box = {0, 1, 0, 2, 0, 3};
  vexo_node_id_t neg, pos;
  ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_RPP, &d, &neg, &pos), 0);
  // (0.5, 1, 1.5) lies mid-box. (1.5, 1, 1.5) is beyond x = 1, so the positive form holds it.
  EXPECT_TRUE(inside(sys.get(), neg, 0.5, 1, 1.5));
  EXPECT_FALSE(inside(sys.get(), neg, 1.5, 1, 1.5));
  EXPECT_FALSE(inside(sys.get(), pos, 0.5, 1, 1.5));
  EXPECT_TRUE(inside(sys.get(), pos, 1.5, 1, 1.5));
  std::vector<leaf_ref> leaves;
  collect_leaves(sys.get(), neg, leaves);
  ASSERT_EQ(leaves.size(), 6u);
  // Planes in order x = 0, x = 1, y = 0, y = 2, z = 0, z = 3, stored with
  // the unit axis normal; the body side is >= the minimum, <= the maximum.
  const double offset[6] = {0, 1, 0, 2, 0, 3};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(leaves[i].type, VEXO_PRIMITIVE_PLANE);
    const double n[3] = {leaves[i].data.plane.a, leaves[i].data.plane.b, leaves[i].data.plane.c};
    // i / 2 picks the axis of plane i: planes 0 and 1 are x, 2 and 3 are y, 4 and 5 are z.
    EXPECT_EQ(n[i / 2], 1.0);
    // A plane stores a x + b y + c z + d = 0, so the plane x = 1 has d = -1.
    EXPECT_EQ(leaves[i].data.plane.d, -offset[i]);
    // The minimum planes (even i) keep the body on their positive side, and the maximum planes on
    // their negative side.
    EXPECT_EQ(leaves[i].effective_sense, i % 2 == 0 ? 1 : -1);
  }
}

TEST(MacrobodyExpansion, RccUsesAxisCylinderOnlyWhenAligned) {
  struct Case {
    // Height vector of the cylinder and the curved surface expected for it.
    double hx, hy, hz;
    vexo_primitive_type_t curved;
  } const cases[] = {{0, 0, 5, VEXO_PRIMITIVE_CYLINDER_Z},
                     {1, 1, 0, VEXO_PRIMITIVE_QUADRIC},
                     {-3, 0, 0, VEXO_PRIMITIVE_CYLINDER_X},
                     {0, 2, 0.001, VEXO_PRIMITIVE_CYLINDER_Y},  // 5e-4 off the axis: still aligned
                     {0, 2, 0.01, VEXO_PRIMITIVE_QUADRIC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hx << ' ' << c.hy << ' ' << c.hz);
    auto sys = make_system();
    // The base (1, 2, 3) and radius 0.5 stay fixed; only the height changes.
    vexo_primitive_data_t d = rcc(1, 2, 3, c.hx, c.hy, c.hz, 0.5);
    vexo_node_id_t neg, pos;
    ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_RCC, &d, &neg, &pos), 0);
    std::vector<leaf_ref> leaves;
    collect_leaves(sys.get(), neg, leaves);
    // The leaves are the curved surface followed by the two cap planes, in this order.
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].type, c.curved);
    EXPECT_EQ(leaves[1].type, VEXO_PRIMITIVE_PLANE);
    EXPECT_EQ(leaves[2].type, VEXO_PRIMITIVE_PLANE);
    // Capped at the base and at base + h: on the axis, 0.1 beyond either
    // end is outside, the middle inside.
    double len = std::sqrt(c.hx * c.hx + c.hy * c.hy + c.hz * c.hz);
    double ax = c.hx / len, ay = c.hy / len, az = c.hz / len;
    // Base plus h / 2 is the middle of the axis, inside for every case.
    EXPECT_TRUE(inside(sys.get(), neg, 1 + c.hx / 2, 2 + c.hy / 2, 3 + c.hz / 2));
    EXPECT_FALSE(inside(sys.get(), neg, 1 - 0.1 * ax, 2 - 0.1 * ay, 3 - 0.1 * az));
    EXPECT_FALSE(inside(sys.get(), neg, 1 + c.hx + 0.1 * ax, 2 + c.hy + 0.1 * ay, 3 + c.hz + 0.1 * az));
  }
}

// With equal radii, a TRC must produce the very same components as the RCC. Both are expanded in
// one system, so equal primitive ids mean the components were shared and not only alike.
TEST(MacrobodyExpansion, TrcWithEqualRadiiExpandsAsRcc) {
  auto sys = make_system();
  vexo_primitive_data_t t = trc(1, 0, -2, 0.5, 3, 1, 0.8, 0.8);
  vexo_primitive_data_t r = rcc(1, 0, -2, 0.5, 3, 1, 0.8);
  vexo_node_id_t tn, tp, rn, rp;
  ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_TRC, &t, &tn, &tp), 0);
  ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_RCC, &r, &rn, &rp), 0);
  std::vector<leaf_ref> lt, lr;
  collect_leaves(sys.get(), tn, lt);
  collect_leaves(sys.get(), rn, lr);
  ASSERT_EQ(lt.size(), lr.size());
  for (size_t i = 0; i < lt.size(); ++i) {
    EXPECT_EQ(lt[i].prim, lr[i].prim) << i;
    EXPECT_EQ(lt[i].effective_sense, lr[i].effective_sense) << i;
  }
}

TEST(MacrobodyExpansion, TrcAlongNegativeAxesKeepsTheBody) {
  // The apex lies where the radius reaches 0: |h| r1 / (r1 - r2) from the
  // base along h (worked out by hand per case). The cone keeps both sheets;
  // the caps remove the one beyond the apex, wherever h points.
  struct Case {
    vexo_primitive_data_t d;
    vexo_primitive_type_t cone;
    // Worked examples: 1.5 / 0.5 over |h| 3 gives 3 * 1.5 / 1 = 4.5 along -z, so z = -2.5. With
    // the radii swapped, 3 * 0.5 / -1 = -1.5, so the apex lies 1.5 behind the base, at z = 3.5.
    double apex_axial;  // apex coordinate along the cone's axis
  } const cases[] = {
      {trc(0, 0, 2, 0, 0, -3, 1.5, 0.5), VEXO_PRIMITIVE_CONE_Z, 2 - 4.5},  // 4.5 along h
      {trc(0, 0, 2, 0, 0, -3, 0.5, 1.5), VEXO_PRIMITIVE_CONE_Z, 2 + 1.5},  // 1.5 behind the base
      {trc(1, 0, 0, -4, 0, 0, 2, 1), VEXO_PRIMITIVE_CONE_X, 1 - 8},
      {trc(0, 5, 0, 0, -2, 0, 1, 3), VEXO_PRIMITIVE_CONE_Y, 5 + 1},
      {trc(0, 0, 0, 0, 0, 4, 2, 1), VEXO_PRIMITIVE_CONE_Z, 8},
      {trc(0, 0, 0, 0, 0, -4, 0, 1), VEXO_PRIMITIVE_CONE_Z, 0},  // apex at the base
  };
  for (const Case& c : cases) {
    const vexo_trc_data_t& t = c.d.trc;
    SCOPED_TRACE(testing::Message() << t.height_x << ' ' << t.height_y << ' ' << t.height_z << " r "
                                    << t.base_radius << ' ' << t.top_radius);
    auto sys = make_system();
    vexo_node_id_t neg, pos;
    ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_TRC, &c.d, &neg, &pos), 0);
    std::vector<leaf_ref> leaves;
    collect_leaves(sys.get(), neg, leaves);
    ASSERT_EQ(leaves.size(), 3u);
    ASSERT_EQ(leaves[0].type, c.cone);
    // The TRC's cone keeps both sheets; the two cap planes cut the body to the right part.
    EXPECT_EQ(leaves[0].data.cone_x.sheet_selection, 0);
    const double apex[3] = {leaves[0].data.cone_x.apex_x, leaves[0].data.cone_x.apex_y, leaves[0].data.cone_x.apex_z};
    // Subtracting CONE_X gives 0, 1 or 2, the index of the axial coordinate.
    EXPECT_NEAR(apex[c.cone - VEXO_PRIMITIVE_CONE_X], c.apex_axial, 1e-12);
    // The radius changes by (r2 - r1) / |h| per unit of length. For the first case, (0.5 - 1.5) /
    // 3 = -1/3, giving tan_angle_sq 1/9.
    double slope = (t.top_radius - t.base_radius) /
                   std::sqrt(t.height_x * t.height_x + t.height_y * t.height_y + t.height_z * t.height_z);
    EXPECT_DOUBLE_EQ(leaves[0].data.cone_x.tan_angle_sq, slope * slope);
    // Inside on the axis half-way, outside just beyond either cap.
    EXPECT_TRUE(inside(sys.get(), neg, t.base_x + t.height_x / 2, t.base_y + t.height_y / 2, t.base_z + t.height_z / 2));
    // One percent of h behind the base and beyond the top: just outside each cap.
    EXPECT_FALSE(inside(sys.get(), neg, t.base_x - 0.01 * t.height_x, t.base_y - 0.01 * t.height_y,
                        t.base_z - 0.01 * t.height_z));
    EXPECT_FALSE(inside(sys.get(), neg, t.base_x + 1.01 * t.height_x, t.base_y + 1.01 * t.height_y,
                        t.base_z + 1.01 * t.height_z));
  }
}

TEST(MacrobodyExpansion, UpperSheetOfKz) {
  // kz 0 1 1: the double cone x^2 + y^2 = z^2 cut by z >= 0.
  auto sys = make_system();
  vexo_primitive_data_t d = prim_test::cone(0, 0, 0, 1, 1);
  vexo_node_id_t neg, pos;
  ASSERT_EQ(vexo_expand_1sheet_cone_immediate(sys.get(), VEXO_PRIMITIVE_CONE_Z, &d, &neg, &pos), 0);
  std::vector<leaf_ref> leaves;
  collect_leaves(sys.get(), neg, leaves);
  // Two leaves: the double cone, followed by the plane that selects the upper sheet.
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].type, VEXO_PRIMITIVE_CONE_Z);
  EXPECT_EQ(leaves[0].data.cone_z.sheet_selection, 0);
  // For kz 0 1 1, the fourth argument of cone is stored as tan_angle_sq = 1.
  EXPECT_EQ(leaves[0].data.cone_z.tan_angle_sq, 1.0);
  EXPECT_EQ(leaves[0].effective_sense, -1);
  ASSERT_EQ(leaves[1].type, VEXO_PRIMITIVE_PLANE);
  EXPECT_EQ(leaves[1].data.plane.c, 1.0);
  EXPECT_EQ(leaves[1].data.plane.d, 0.0);
  EXPECT_EQ(leaves[1].effective_sense, 1);  // z >= 0
  EXPECT_TRUE(inside(sys.get(), neg, 0.5, 0, 1));
  EXPECT_FALSE(inside(sys.get(), neg, 0.5, 0, -1));  // lower nappe
  // At (2, 0, 1), x^2 = 4 > z^2 = 1: outside the cone though above the plane.
  EXPECT_FALSE(inside(sys.get(), neg, 2, 0, 1));
  EXPECT_TRUE(inside(sys.get(), pos, 0.5, 0, -1));

  // Only one-sheet cones expand; macrobody entry point refuses cones.
  d.cone_z.sheet_selection = 0;
  vexo_error_clear();
  EXPECT_EQ(vexo_expand_1sheet_cone_immediate(sys.get(), VEXO_PRIMITIVE_CONE_Z, &d, &neg, &pos), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_EQ(neg, VEXO_INVALID_ID);
  // Even a valid one-sheet cone is refused by the macrobody entry point, with a different error
  // code.
  d.cone_z.sheet_selection = 1;
  EXPECT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_CONE_Z, &d, &neg, &pos), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED_SURFACE);
}

TEST(MacrobodyExpansion, RhpWithOnlyR1IsAClosedRegularPrism) {
  auto sys = make_system();
  vexo_primitive_data_t d = zeroed();
  // Base at the origin, height (0, 0, 2), r1 (1, 0, 0); r2 and r3 are zero.
  d.rhp = {0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // apothem 1 about z
  vexo_node_id_t neg, pos;
  ASSERT_EQ(vexo_expand_macrobody_immediate(sys.get(), VEXO_PRIMITIVE_RHP, &d, &neg, &pos), 0);
  std::vector<leaf_ref> leaves;
  collect_leaves(sys.get(), neg, leaves);
  // The two missing side pairs must be derived from r1 for the prism to close.
  ASSERT_EQ(leaves.size(), 8u);  // two caps, three pairs of sides
  // Just beyond the faces at 60 degrees (distance 1 along (cos, sin)) and
  // just inside them; far along y, which the r1 pair alone leaves open.
  const double c = 0.5, s = std::sqrt(3.0) / 2;
  // Points 0.99 and 1.01 from the axis in the 60 degree direction, one on each side of the derived
  // face. The mirror point checks the -60 degree face.
  EXPECT_TRUE(inside(sys.get(), neg, 0.99 * c, 0.99 * s, 1));
  EXPECT_FALSE(inside(sys.get(), neg, 1.01 * c, 1.01 * s, 1));
  EXPECT_FALSE(inside(sys.get(), neg, 1.01 * c, -1.01 * s, 1));
  EXPECT_FALSE(inside(sys.get(), neg, 0, 5, 1));
  // Corners of the hexagon lie at 2/sqrt(3) on the r1 face lines.
  EXPECT_TRUE(inside(sys.get(), neg, 0.99, 0.99 / std::sqrt(3.0), 1));
}

// One refused expansion: its input, the error code expected and the start of the error detail.
struct failure_case {
  const char* name;
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
  int code;
  // Matched as a prefix with rfind(message, 0) == 0, so the detail may continue after it.
  const char* message;  // prefix
};

std::vector<failure_case> failure_cases() {
  std::vector<failure_case> f;
  vexo_primitive_data_t d = zeroed();
  d.ell = {0, 0, 0, 1, 0, 0, 3};
  f.push_back({"ell", VEXO_PRIMITIVE_ELL, d, VEXO_ERR_UNSUPPORTED_SURFACE,
               "vexo_expand_macrobody_immediate: ELL has no expansion into plain surfaces"});
  d = zeroed();
  d.rec = {0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0.5, 0};
  f.push_back({"rec", VEXO_PRIMITIVE_REC, d, VEXO_ERR_UNSUPPORTED_SURFACE,
               "vexo_expand_macrobody_immediate: REC has no expansion into plain surfaces"});
  f.push_back({"plane", VEXO_PRIMITIVE_PLANE, vexo_make_plane(1, 0, 0, 0), VEXO_ERR_UNSUPPORTED_SURFACE,
               "vexo_expand_macrobody_immediate: plane is not a macrobody"});
  vexo_primitive_data_t arb3 = prim_test::tetra_arb();
  // Dropping the last face leaves three, which the expected message reports as usable faces.
  arb3.arb.num_faces = 3;
  f.push_back({"arb with three faces", VEXO_PRIMITIVE_ARB, arb3, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: ARB is degenerate: it has 3 usable faces"});
  vexo_primitive_data_t arb_open = prim_test::tetra_arb();
  // Face 4 (the slanted one) replaced by a second copy of face 1: the
  // faces leave the +x+y+z direction open.
  std::memcpy(arb_open.arb.faces[3], arb_open.arb.faces[0], sizeof arb_open.arb.faces[0]);
  f.push_back({"arb open", VEXO_PRIMITIVE_ARB, arb_open, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: ARB is degenerate: its faces do not enclose"});
  vexo_primitive_data_t arb_in = prim_test::tetra_arb();
  // Swapping two corner numbers reverses the face's winding and so turns its normal inwards.
  std::swap(arb_in.arb.faces[3][1], arb_in.arb.faces[3][2]);  // slanted face wound inwards
  f.push_back({"arb inverted face", VEXO_PRIMITIVE_ARB, arb_in, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: ARB is degenerate"});
  d = zeroed();
  // y runs from 2 to 2, so the box has no thickness in y.
  d.box = {0, 1, 2, 2, 0, 1};
  f.push_back({"rpp flat", VEXO_PRIMITIVE_RPP, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RPP is degenerate: it has zero extent in y"});
  // Field 4 in the message is max_y, counted from 1 in min_x, max_x, min_y, max_y order.
  d.box = {0, 1, 0, NAN, 0, 1};
  f.push_back({"rpp nan", VEXO_PRIMITIVE_RPP, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RPP is degenerate: field 4 is not finite"});
  f.push_back({"rcc no height", VEXO_PRIMITIVE_RCC, rcc(0, 0, 0, 0, 0, 0, 1), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RCC is degenerate: the height vector is zero"});
  f.push_back({"rcc no radius", VEXO_PRIMITIVE_RCC, rcc(0, 0, 0, 0, 0, 1, 0), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RCC is degenerate: radius 0"});
  d = zeroed();
  d.sph = {0, 0, 0, -1};
  f.push_back({"sph negative radius", VEXO_PRIMITIVE_SPH, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: SPH is degenerate: radius -1"});
  f.push_back({"trc no radii", VEXO_PRIMITIVE_TRC, trc(0, 0, 0, 0, 0, 1, 0, 0), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: TRC is degenerate: both radii are zero"});
  f.push_back({"trc negative radius", VEXO_PRIMITIVE_TRC, trc(0, 0, 0, 0, 0, 1, -1, 2), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: TRC is degenerate: radii -1 and 2"});
  // v3 = (1, 1, 0) lies in the plane of v1 and v2.
  f.push_back({"box coplanar", VEXO_PRIMITIVE_BOX, frame12(0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: BOX is degenerate: v1, v2 and v3 are coplanar"});
  f.push_back({"box zero edge", VEXO_PRIMITIVE_BOX, frame12(0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: BOX is degenerate: v2 is zero"});
  // v2 = (2, 0, 0) is parallel to v1, so the three edges are coplanar.
  f.push_back({"wed flat", VEXO_PRIMITIVE_WED, frame12(0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1), VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: WED is degenerate: v1, v2 and v3 are coplanar"});
  d = zeroed();
  // r1 parallel to the height cannot bound the prism sideways.
  d.rhp = {0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0};  // r1 along the axis
  f.push_back({"rhp r1 along axis", VEXO_PRIMITIVE_RHP, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RHP is degenerate: r1, r2 and r3 do not surround the axis"});
  d = prim_test::regular_rhp(1, 2);
  // Zeroing only r3 keeps r2 and so gives the 12-value form, which is refused.
  d.rhp.r3_x = d.rhp.r3_y = 0;  // 12 values: r3 missing
  f.push_back({"rhp r3 missing", VEXO_PRIMITIVE_RHP, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RHP is degenerate: r3 is zero"});
  d = prim_test::regular_rhp(1, 2);
  d.rhp.height_z = 0;
  f.push_back({"rhp no height", VEXO_PRIMITIVE_RHP, d, VEXO_ERR_INVALID_ARG,
               "vexo_expand_macrobody_immediate: RHP is degenerate: the height vector is zero"});
  return f;
}

// Each case gets a fresh system, so the node count before the call is that case's own baseline.
TEST(MacrobodyExpansion, UnsupportedAndDegenerateBodiesFailClearly) {
  for (const failure_case& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    auto sys = make_system();
    size_t nodes_before = sys->nodes.count;
    vexo_error_clear();
    // The outputs start at 0 so that the checks below prove the call reset them to
    // VEXO_INVALID_ID.
    vexo_node_id_t neg = 0, pos = 0;
    EXPECT_EQ(vexo_expand_macrobody_immediate(sys.get(), c.type, &c.data, &neg, &pos), -1);
    EXPECT_EQ(neg, VEXO_INVALID_ID);
    EXPECT_EQ(pos, VEXO_INVALID_ID);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_EQ(std::string(vexo_get_error_detail()).rfind(c.message, 0), 0u) << vexo_get_error_detail();
    EXPECT_EQ(sys->nodes.count, nodes_before);  // refused before building anything
  }
}

// A leaf over (type, data) with the given sense and surface number.
vexo_node_id_t body_leaf(vexo_system_t* sys, vexo_primitive_type_t type, vexo_primitive_data_t data, int sense,
                         int32_t surface = 0) {
  // The primitive is created first because it may come back inverted. The flag goes on the node so
  // that `sense` keeps its meaning.
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys, type, &data, &inverted);
  return vexo_add_primitive_node(sys, p, (int8_t)sense, inverted, surface);
}

TEST(MacrobodyExpansion, ExpansionRequiredByATreeFailsForEll) {
  auto sys = make_system();
  vexo_primitive_data_t e = zeroed();
  e.ell = {0, 0, 0, 1, 0, 0, 3};
  // Surface number 12 is checked below to appear in the tree-level error message.
  vexo_node_id_t ell = body_leaf(sys.get(), VEXO_PRIMITIVE_ELL, e, -1, 12);
  vexo_node_id_t root = vexo_create_union(sys.get(), vexo_test::sphere_leaves(sys.get(), 5, 0, 0, 1, 1).first, ell);
  vexo_error_clear();
  // One unexpandable leaf anywhere makes the whole tree expansion fail.
  EXPECT_EQ(vexo_expand_all_macrobodies(sys.get(), root), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED_SURFACE);
  std::string msg = vexo_get_error_detail();
  EXPECT_EQ(msg.rfind("vexo_expand_all_macrobodies: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("(surface 12): ELL has no expansion into plain surfaces"), std::string::npos) << msg;

  vexo_error_clear();
  // Expanding the leaf alone fails with the same code.
  EXPECT_EQ(vexo_expand_macrobody(sys.get(), ell), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED_SURFACE);
}

TEST(MacrobodyExpansion, SameRppTwiceCreatesItsComponentsOnce) {
  auto sys = make_system();
  vexo_primitive_data_t d = zeroed();
  d.box = {0, 1, 0, 1, 0, 1};
  vexo_node_id_t a = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, -1, 1);
  // Same body data as `a`, so the primitive is shared although the surface number differs.
  vexo_node_id_t b = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, -1, 2);  // another surface, same body
  // The sense +1 leaf under a complement must reuse the same six planes.
  vexo_node_id_t out = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, +1, 1);
  vexo_node_id_t root = vexo_create_intersection(sys.get(), vexo_create_union(sys.get(), a, b),
                                                 vexo_create_complement(sys.get(), out));
  size_t before = sys->nodes.count;
  vexo_node_id_t x = vexo_expand_all_macrobodies(sys.get(), root);
  ASSERT_NE(x, VEXO_INVALID_ID);
  size_t leaves = 0;
  // Counts the primitive nodes appended by the expansion. Six means each plane leaf was created
  // once, for all three body leaves together.
  for (size_t i = before; i < sys->nodes.count; ++i) leaves += VEXO_NODE_OP(&sys->nodes.data[i]) == VEXO_OP_PRIMITIVE;
  EXPECT_EQ(leaves, 6u);
  // The root of x is the expanded intersection; its left operand is the expanded union.
  const vexo_node_t* u = vexo_get_node(sys.get(), vexo_get_node(sys.get(), x)->data.op.left);
  EXPECT_EQ(u->data.op.left, u->data.op.right);  // both leaves became one node
  EXPECT_TRUE(inside(sys.get(), x, 0.5, 0.5, 0.5));
  EXPECT_FALSE(inside(sys.get(), x, 1.5, 0.5, 0.5));
}

TEST(MacrobodyExpansion, NodesWithoutBodiesAreShared) {
  auto sys = make_system();
  auto [in, out] = vexo_test::sphere_leaves(sys.get(), 0, 0, 0, 1, 1);
  vexo_node_id_t plain = vexo_create_intersection(sys.get(), in, vexo_create_complement(sys.get(), out));
  vexo_primitive_data_t d = zeroed();
  d.box = {-2, 2, -2, 2, -2, 2};
  vexo_node_id_t rpp = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, -1);
  vexo_node_id_t root = vexo_create_difference(sys.get(), rpp, plain);
  size_t before = sys->nodes.count;
  // A tree with no bodies comes back as the same id, for a whole tree or a single node, and no
  // nodes are added.
  EXPECT_EQ(vexo_expand_all_macrobodies(sys.get(), plain), plain);
  EXPECT_EQ(vexo_expand_macrobody(sys.get(), in), in);
  EXPECT_EQ(vexo_expand_macrobody(sys.get(), plain), plain);
  EXPECT_EQ(sys->nodes.count, before);
  vexo_node_id_t x = vexo_expand_all_macrobodies(sys.get(), root);
  const vexo_node_t* n = vexo_get_node(sys.get(), x);
  ASSERT_EQ(VEXO_NODE_OP(n), VEXO_OP_DIFFERENCE);
  // The untouched right operand is the original node itself, not a copy.
  EXPECT_EQ(n->data.op.right, plain);
  // A difference keeps its left operand's box: the shell between the box
  // and the sphere, where it lies outside the sphere's box.
  EXPECT_TRUE(inside(sys.get(), x, 1.8, 1.8, 1.8));
  // (0.2, 0, 0) is inside the subtracted sphere and so outside the difference.
  EXPECT_FALSE(inside(sys.get(), x, 0.2, 0, 0));
}

TEST(MacrobodyExpansion, InvertedLeafUsesItsEffectiveSense) {
  // A leaf of sense -1 whose inverted flag is set lies on the positive side:
  // the outside of the body.
  auto sys = make_system();
  vexo_primitive_data_t d = zeroed();
  d.sph = {0, 0, 0, 1};
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_SPH, &d, &inverted);
  // Sense -1 with inverted 1: the effective sense is +1.
  vexo_node_id_t leaf = vexo_add_primitive_node(sys.get(), p, -1, 1, 0);
  // This checks the premise: the unexpanded leaf already excludes the centre.
  ASSERT_FALSE(inside(sys.get(), leaf, 0, 0, 0));
  vexo_node_id_t x = vexo_expand_macrobody(sys.get(), leaf);
  EXPECT_FALSE(inside(sys.get(), x, 0, 0, 0));
  EXPECT_TRUE(inside(sys.get(), x, 2, 0, 0));
}

TEST(MacrobodyExpansion, DeepTreesExpandWithoutRecursion) {
  // A left-folded union 200000 levels deep, the shape importers build.
  auto sys = make_system();
  vexo_primitive_data_t d = zeroed();
  d.box = {0, 1, 0, 1, 0, 1};
  vexo_node_id_t acc = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, -1);
  vexo_node_id_t s = vexo_test::sphere_leaves(sys.get(), 10, 10, 10, 1, 0).first;
  // The same sphere leaf is reused as every right operand, so only the left spine grows.
  for (int i = 0; i < 200000; ++i) acc = vexo_create_union(sys.get(), acc, s);
  vexo_node_id_t x = vexo_expand_all_macrobodies(sys.get(), acc);
  ASSERT_NE(x, VEXO_INVALID_ID) << vexo_get_error_detail();
  // The RPP at the bottom was expanded, so a new root was built.
  EXPECT_NE(x, acc);
  // De Morgan must also cope with the 200000-level depth.
  EXPECT_NE(vexo_apply_demorgan(sys.get(), x), VEXO_INVALID_ID);
}

TEST(MacrobodyExpansion, BadArguments) {
  auto sys = make_system();
  vexo_system_t* S = sys.get();
  vexo_primitive_data_t d = zeroed();
  d.sph = {0, 0, 0, 1};
  vexo_node_id_t n, p;
  struct Case {
    // std::function lets calls with different signatures run in one table. Node-returning calls
    // are cast to int, and VEXO_INVALID_ID (4294967295) becomes -1.
    std::function<int()> call;
    int code;
    const char* prefix;
  } const cases[] = {
      {[&] { return vexo_expand_macrobody_immediate(nullptr, VEXO_PRIMITIVE_SPH, &d, &n, &p); }, VEXO_ERR_NULL_ARG,
       "vexo_expand_macrobody_immediate: system is NULL"},
      {[&] { return vexo_expand_macrobody_immediate(S, VEXO_PRIMITIVE_SPH, nullptr, &n, &p); }, VEXO_ERR_NULL_ARG,
       "vexo_expand_macrobody_immediate: data is NULL"},
      {[&] { return vexo_expand_1sheet_cone_immediate(S, VEXO_PRIMITIVE_SPH, &d, &n, nullptr); }, VEXO_ERR_NULL_ARG,
       "vexo_expand_1sheet_cone_immediate: out_pos_node is NULL"},
      {[&] { return vexo_expand_1sheet_cone_immediate(S, VEXO_PRIMITIVE_SPH, &d, &n, &p); }, VEXO_ERR_INVALID_ARG,
       "vexo_expand_1sheet_cone_immediate: SPH is not a cone"},
      {[&] { return (int)vexo_expand_macrobody(S, 99); }, VEXO_ERR_INVALID_ID,
       "vexo_expand_macrobody: node 99 out of range"},
      {[&] { return (int)vexo_expand_all_macrobodies(nullptr, 0); }, VEXO_ERR_NULL_ARG,
       "vexo_expand_all_macrobodies: system is NULL"},
      {[&] { return (int)vexo_expand_all_macrobodies(S, VEXO_INVALID_ID); }, VEXO_ERR_INVALID_ID,
       "vexo_expand_all_macrobodies: node 4294967295 out of range"},
      {[&] { return vexo_expand_macrobodies_in_system(nullptr); }, VEXO_ERR_NULL_ARG,
       "vexo_expand_macrobodies_in_system: system is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    vexo_error_clear();
    // Every case must return -1, set its error code and start its detail with the expected prefix.
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_EQ(std::string(vexo_get_error_detail()).rfind(c.prefix, 0), 0u) << vexo_get_error_detail();
  }
}

TEST(MacrobodyExpansion, CycleIsRefused) {
  auto sys = make_system();
  auto [in, out] = vexo_test::sphere_leaves(sys.get(), 0, 0, 0, 1, 1);
  vexo_primitive_data_t d = zeroed();
  d.box = {0, 1, 0, 1, 0, 1};
  vexo_node_id_t rpp = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, d, -1);
  vexo_node_id_t u = vexo_create_union(sys.get(), rpp, in);
  vexo_node_id_t top = vexo_create_intersection(sys.get(), u, out);
  // Pointing u's right operand at top makes top -> u -> top.
  sys->nodes.data[u].data.op.right = top;  // hand-made corruption: top -> u -> top
  vexo_error_clear();
  EXPECT_EQ(vexo_expand_all_macrobodies(sys.get(), top), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("cycle"), std::string::npos);
  vexo_error_clear();
  // De Morgan must detect the same cycle and fail in the same way.
  EXPECT_EQ(vexo_apply_demorgan(sys.get(), top), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
}

TEST(MacrobodyExpansion, KindPredicates) {
  // Goes two values past the last kind, so values out of range must report false.
  for (int t = 0; t <= VEXO_PRIMITIVE_TYPE_COUNT + 1; ++t) {
    // Macrobodies are RPP plus the consecutive kinds RCC through ARB.
    bool expected = t == VEXO_PRIMITIVE_RPP || (t >= VEXO_PRIMITIVE_RCC && t <= VEXO_PRIMITIVE_ARB);
    EXPECT_EQ(vexo_is_macrobody((vexo_primitive_type_t)t), expected) << t;
  }
  auto sys = make_system();
  // Sheet -1 gives a one-sheet cone; sheet 0 gives the two-sheet cone, a plain surface.
  vexo_node_id_t one = body_leaf(sys.get(), VEXO_PRIMITIVE_CONE_Y, prim_test::cone(0, 0, 0, 1, -1), 1);
  vexo_node_id_t both = body_leaf(sys.get(), VEXO_PRIMITIVE_CONE_Y, prim_test::cone(0, 0, 0, 1, 0), 1);
  vexo_node_id_t op = vexo_create_union(sys.get(), one, both);
  EXPECT_TRUE(vexo_is_1sheet_cone(sys.get(), one));
  EXPECT_FALSE(vexo_is_1sheet_cone(sys.get(), both));
  EXPECT_FALSE(vexo_is_1sheet_cone(sys.get(), op));
  // An invalid id or a null system gives false rather than an error return.
  EXPECT_FALSE(vexo_is_1sheet_cone(sys.get(), VEXO_INVALID_ID));
  EXPECT_FALSE(vexo_is_1sheet_cone(nullptr, one));
  // The one-sheet leaf expands; the two-sheet one is a plain surface.
  EXPECT_NE(vexo_expand_macrobody(sys.get(), one), one);
  EXPECT_EQ(vexo_expand_macrobody(sys.get(), both), both);
}

TEST(MacrobodyExpansion, SystemCellsAreRewrittenInPlace) {
  auto sys = make_system();
  vexo_primitive_data_t box = zeroed();
  box.box = {-1, 1, -1, 1, -1, 1};
  vexo_primitive_data_t sph = zeroed();
  sph.sph = {0, 0, 0, 0.5};
  vexo_node_id_t in_box = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, box, -1, 1);
  vexo_node_id_t in_sph = body_leaf(sys.get(), VEXO_PRIMITIVE_SPH, sph, -1, 2);
  vexo_node_id_t out_sph = body_leaf(sys.get(), VEXO_PRIMITIVE_SPH, sph, +1, 2);
  vexo_node_id_t plain = vexo_test::sphere_leaves(sys.get(), 5, 0, 0, 1, 3).first;
  // Cell roots: a sphere body alone, a box minus the sphere, the complement of the box, and a
  // plain sphere with no bodies.
  const vexo_node_id_t roots[4] = {in_sph, vexo_create_intersection(sys.get(), in_box, out_sph),
                                   vexo_create_complement(sys.get(), in_box), plain};
  // Cells are numbered 10 to 13, in the same order as roots.
  for (int i = 0; i < 4; ++i) ASSERT_GE(vexo_add_cell(sys.get(), 10 + i, roots[i], -1, 0, 0), 0);
  // The caches are prepared so that the test can see the rewrite invalidate them.
  ASSERT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_UNIVERSES), 0);
  uint64_t generation = vexo_system_geometry_generation(sys.get());

  // Returns the number of cells rewritten: three, since the plain cell needs nothing.
  EXPECT_EQ(vexo_expand_macrobodies_in_system(sys.get()), 3);
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), generation);
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_UNIVERSES));
  const pt probes[] = {{0, 0, 0}, {0.7, 0, 0}, {0.9, 0.9, 0.9}, {1.5, 0, 0}, {5, 0, 0}, {-3, 2, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const vexo_cell_entry_t& cell = sys->cells.data[i];
    // The plain cell keeps its root and records no original.
    if (i == 3) {
      EXPECT_EQ(cell.root_node_id, plain);
      EXPECT_EQ(cell.original_root_node_id, VEXO_INVALID_ID);
      continue;
    }
    EXPECT_NE(cell.root_node_id, roots[i]);
    // A rewritten cell keeps its old root as original_root_node_id.
    EXPECT_EQ(cell.original_root_node_id, roots[i]);
    std::vector<leaf_ref> leaves;
    collect_leaves(sys.get(), cell.root_node_id, leaves);
    for (const leaf_ref& l : leaves) EXPECT_TRUE(plain_kind(l));
    // The probes cover the sphere's inside, the box shell, a box corner, just outside the box, the
    // plain sphere and a far point.
    for (const pt& q : probes)
      EXPECT_EQ(inside(sys.get(), cell.root_node_id, q.x, q.y, q.z), inside(sys.get(), roots[i], q.x, q.y, q.z))
          << q.x << ' ' << q.y << ' ' << q.z;
  }
  // Nothing left to expand.
  size_t nodes = sys->nodes.count;
  // A second pass finds only plain leaves, rewrites nothing and adds no nodes.
  EXPECT_EQ(vexo_expand_macrobodies_in_system(sys.get()), 0);
  EXPECT_EQ(sys->nodes.count, nodes);
}

TEST(MacrobodyExpansion, SystemFailureLeavesEveryCell) {
  auto sys = make_system();
  vexo_primitive_data_t box = zeroed();
  box.box = {-1, 1, -1, 1, -1, 1};
  vexo_primitive_data_t rec = zeroed();
  rec.rec = {0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0.5, 0};
  vexo_node_id_t a = body_leaf(sys.get(), VEXO_PRIMITIVE_RPP, box, -1, 1);
  vexo_node_id_t b = body_leaf(sys.get(), VEXO_PRIMITIVE_REC, rec, -1, 2);
  ASSERT_GE(vexo_add_cell(sys.get(), 1, a, -1, 0, 0), 0);
  ASSERT_GE(vexo_add_cell(sys.get(), 2, b, -1, 0, 0), 0);
  vexo_error_clear();
  // Cell 2's REC cannot be expanded, so the whole call fails with that cell named.
  EXPECT_EQ(vexo_expand_macrobodies_in_system(sys.get()), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED_SURFACE);
  EXPECT_EQ(std::string(vexo_get_error_detail()).rfind("vexo_expand_macrobodies_in_system: cell 2: ", 0), 0u)
      << vexo_get_error_detail();
  // Cell 1 keeps its root although it alone could have been expanded.
  EXPECT_EQ(sys->cells.data[0].root_node_id, a);
  EXPECT_EQ(sys->cells.data[1].root_node_id, b);

  vexo_interrupt();
  // The interrupt is raised first. Cell 2 then gets an expandable root, so the interrupt is the
  // only reason left to fail.
  sys->cells.data[1].root_node_id = a;
  EXPECT_EQ(vexo_expand_macrobodies_in_system(sys.get()), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
  EXPECT_STREQ(vexo_get_error_detail(), "Operation interrupted");
  vexo_clear_interrupt();
  // The interrupted call also leaves cell 1 as it was.
  EXPECT_EQ(sys->cells.data[0].root_node_id, a);
  // Once the interrupt is cleared, both cells are rewritten.
  EXPECT_EQ(vexo_expand_macrobodies_in_system(sys.get()), 2);
}

}  // namespace
