// Tree cloning with a primitive remap table, and extraction of a universe or
// a region with what its cells refer to.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "csg_fixture.hpp"
#include "universe_models.hpp"
#include "vexo.h"
#include "vexo_universe.hpp"
#include "vexo_vec_impl.hpp"

using csg_test::log_capture;
using csg_test::make_system;
using csg_test::system_ptr;

namespace {

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

struct remap_ptr {
  primitive_remap_t* p;
  ~remap_ptr() { vexo_destroy_remap_table(p); }
};

// A surface record with both leaves, as the surface constructors make it.
int add_surface(vexo_system_t* s, int32_t number, vexo_primitive_type_t type, vexo_primitive_data_t d) {
  int8_t inverted = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(s, type, &d, &inverted);
  vexo_surface_entry_t e{};
  e.mc_surface_id = number;
  e.primitive_id = p;
  e.pos_node = vexo_add_primitive_node(s, p, +1, inverted, number);
  e.neg_node = vexo_add_primitive_node(s, p, -1, inverted, number);
  e.expanded_pos_node = e.expanded_neg_node = VEXO_INVALID_ID;
  if (!vexo::vec_push(s->surfaces, e)) return -1;
  return (int)s->surfaces.count - 1;
}

vexo_node_id_t side(vexo_system_t* s, int surface, int sense) {
  return sense < 0 ? s->surfaces.data[surface].neg_node : s->surfaces.data[surface].pos_node;
}

// Surfaces 1 (sphere r 2 at the origin), 2 (plane x = 1), 3 (sphere r 1 at
// (10, 0, 0)); cell 1 = -1 & -2 of material 1 in universe 0, cell 2 = -3 of
// material 2 in universe 5, cell 3 = +1 & -2 of mixture 50 in universe 0.
struct surfaced_model {
  system_ptr sys = make_system();
  int s1, s2, s3;
  surfaced_model() {
    vexo_system_t* s = sys.get();
    vexo_add_material(s, 1);
    vexo_add_material(s, 2);
    vexo_primitive_data_t d{};
    d.sphere = {0, 0, 0, 2};
    s1 = add_surface(s, 1, VEXO_PRIMITIVE_SPHERE, d);
    d = {};
    d.plane = {1, 0, 0, -1};
    s2 = add_surface(s, 2, VEXO_PRIMITIVE_PLANE, d);
    d = {};
    d.sphere = {10, 0, 0, 1};
    s3 = add_surface(s, 3, VEXO_PRIMITIVE_SPHERE, d);
    const int a = vexo_add_cell(s, 1, vexo_create_intersection(s, side(s, s1, -1), side(s, s2, -1)), 0, 1.0, 0);
    vexo_add_cell(s, 2, side(s, s3, -1), 1, -2.5, 5);
    const int32_t mats[1] = {2};
    const double f[1] = {1.0};
    vexo_create_mixture(s, mats, f, 1, 50);
    const int c = vexo_add_cell(s, 3, vexo_create_intersection(s, side(s, s1, +1), side(s, s2, -1)), -1, 1.0, 0);
    s->cells.data[c].material_id = 50;
    s->cells.data[a].original_root_node_id = 0;  // a source node id
    s->cells.data[a].comments = strdup("c fuel");
    s->surfaces.data[s2].expanded_pos_node = 1;
    s->surfaces.data[s2].transform_id = 4;
    const double tr[3] = {0, 0, 1};
    vexo_add_transform(s, 4, tr, 3, false);
    vexo_add_transform(s, 6, tr, 3, false);  // used by nobody
    vexo_cell_ref_t refs[2] = {{0, 3, 1}, {1, 2, 1}};  // #3 in cell 1; #2 in cell 1
    for (const auto& r : refs) vexo::vec_push(s->cell_refs, r);
  }
};

void expect_same_region(vexo_system_t* a, vexo_node_id_t ra, vexo_system_t* b, vexo_node_id_t rb) {
  for (double x = -3; x <= 12; x += 0.37)
    for (double y = -2.5; y <= 2.5; y += 0.41)
      EXPECT_EQ(vexo_contains_point(a, ra, x, y, 0.1), vexo_contains_point(b, rb, x, y, 0.1)) << x << ' ' << y;
}

}  // namespace

TEST(UniverseClone, BetweenSystemsThroughTheRemapTable) {
  surfaced_model m;
  vexo_system_t* src = m.sys.get();
  // (-1 & -2) | (-1 & -2): one shared subtree under a union.
  const vexo_node_id_t shared = src->cells.data[0].root_node_id;
  const vexo_node_id_t root = vexo_create_union(src, shared, shared);
  auto dst = make_system();
  remap_ptr remap{vexo_create_remap_table(src->primitives.count)};
  ASSERT_NE(remap.p, nullptr);
  EXPECT_EQ(remap.p->capacity, src->primitives.count);
  const vexo_node_id_t copy = vexo_clone_tree_to_system(dst.get(), src, root, remap.p);
  ASSERT_NE(copy, VEXO_INVALID_ID);
  expect_same_region(src, root, dst.get(), copy);
  // Two leaves, their intersection and the union: the shared subtree once.
  EXPECT_EQ(dst->nodes.count, 4u);
  EXPECT_EQ(dst->primitives.count, 2u);
  const vexo_node_t& left = dst->nodes.data[dst->nodes.data[dst->nodes.data[copy].data.op.left].data.op.left];
  EXPECT_EQ(left.data.primitive.mc_surface_id, 1);  // numbers survive a plain clone
  // A second tree over the same primitives reuses the remapped ones.
  const vexo_node_id_t again = vexo_clone_tree_to_system(dst.get(), src, src->cells.data[2].root_node_id, remap.p);
  ASSERT_NE(again, VEXO_INVALID_ID);
  EXPECT_EQ(dst->primitives.count, 2u);
  expect_same_region(src, src->cells.data[2].root_node_id, dst.get(), again);

  // A left fold of 30000 unions clones without recursion.
  vexo_node_id_t fold = side(src, m.s3, -1);
  for (int i = 0; i < 30000; ++i) fold = vexo_create_union(src, fold, side(src, m.s1, -1));
  const vexo_node_id_t deep = vexo_clone_tree_to_system(dst.get(), src, fold, remap.p);
  ASSERT_NE(deep, VEXO_INVALID_ID);
  EXPECT_TRUE(vexo_contains_point(dst.get(), deep, 10, 0, 0));
  EXPECT_TRUE(vexo_contains_point(dst.get(), deep, 0, 0, 0));
  EXPECT_FALSE(vexo_contains_point(dst.get(), deep, 5, 0, 0));

  // A cyclic tree (edited through vexo_get_node) is refused.
  const vexo_node_id_t loop = vexo_create_union(src, shared, shared);
  vexo_get_node(src, loop)->data.op.right = loop;
  {
    log_capture log(VEXO_LOG_LEVEL_ERROR);
    EXPECT_EQ(vexo_clone_tree_to_system(dst.get(), src, loop, remap.p), VEXO_INVALID_ID);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), "clone_tree_ex: tree under node")) << vexo_get_error_detail();
    EXPECT_EQ(vexo_clone_tree_to_system(dst.get(), src, 999999, remap.p), VEXO_INVALID_ID);
    EXPECT_TRUE(log.contains("clone_tree_ex: invalid root 999999"));
    EXPECT_EQ(vexo_clone_tree_to_system(nullptr, src, root, remap.p), VEXO_INVALID_ID);
    EXPECT_TRUE(log.contains("clone_tree_ex: NULL dst or src"));
  }
}

TEST(UniverseClone, TransformedWithinOneSystem) {
  surfaced_model m;
  vexo_system_t* s = m.sys.get();
  // Quarter turn about z then (0, 0, 1): (x, y, z) -> (-y, x, z + 1).
  const double tr[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  vexo_matrix_t mat;
  ASSERT_TRUE(vexo_matrix_from_mcnp(&mat, tr, 12, false));
  const vexo_node_id_t root = s->cells.data[0].root_node_id;  // sphere r 2 & x < 1
  const vexo_node_id_t moved = vexo_clone_tree_transformed(s, root, &mat, nullptr, nullptr, 0);
  ASSERT_NE(moved, VEXO_INVALID_ID);
  // Source point (x, y, z) inside iff moved point (-y, x, z + 1) inside.
  struct Case { double x, y, z; } const pts[] = {{0.5, 0, 0}, {1.5, 0, 0}, {-1.5, 1, 0.2}, {0, 1.9, 0}, {3, 0, 0}};
  for (const auto& p : pts) {
    SCOPED_TRACE(testing::Message() << p.x << ' ' << p.y << ' ' << p.z);
    EXPECT_EQ(vexo_contains_point(s, root, p.x, p.y, p.z), vexo_contains_point(s, moved, -p.y, p.x, p.z + 1));
  }
  // The plane x = 1 became y = 1: a new primitive, its leaves unnumbered.
  const vexo_node_t& n = s->nodes.data[s->nodes.data[moved].data.op.right];
  EXPECT_EQ(VEXO_NODE_OP(&n), VEXO_OP_PRIMITIVE);
  EXPECT_EQ(n.data.primitive.mc_surface_id, 0);
}

TEST(UniverseExtract, UniverseAndRegionWithWhatTheyReferTo) {
  surfaced_model m;
  vexo_system_t* src = m.sys.get();
  log_capture log(VEXO_LOG_LEVEL_WARN);
  system_ptr u0{vexo_extract_universe(src, 0)};
  ASSERT_NE(u0, nullptr) << vexo_get_error_detail();
  vexo_system_t* d = u0.get();
  ASSERT_EQ(d->cells.count, 2u);
  EXPECT_EQ(d->cells.data[0].mc_cell_id, 1);
  EXPECT_EQ(d->cells.data[1].mc_cell_id, 3);
  expect_same_region(src, src->cells.data[0].root_node_id, d, d->cells.data[0].root_node_id);
  EXPECT_EQ(d->cells.data[0].original_root_node_id, VEXO_INVALID_ID);
  EXPECT_STREQ(d->cells.data[0].comments, "c fuel");
  // Material 1 is the only material copied: index 0 here, not the source's.
  ASSERT_EQ(vexo_material_count(d), 1u);
  EXPECT_EQ(d->cells.data[0].material_id, 1);
  EXPECT_EQ(d->cells.data[0].material_index, 0);
  EXPECT_EQ(d->cells.data[1].material_id, 50);
  EXPECT_EQ(d->cells.data[1].material_index, -1);
  EXPECT_EQ(vexo_find_mixture_by_id(d, 50), 0);
  // Surfaces 1 and 2 come along with leaves of their own; 3 is skipped.
  ASSERT_EQ(d->surfaces.count, 2u);
  EXPECT_TRUE(log.contains("Surface 3 references unused primitive"));
  for (size_t i = 0; i < d->surfaces.count; ++i) {
    const vexo_surface_entry_t& e = d->surfaces.data[i];
    EXPECT_EQ(e.mc_surface_id, (int32_t)i + 1);
    ASSERT_LT(e.pos_node, d->nodes.count);
    ASSERT_LT(e.neg_node, d->nodes.count);
    EXPECT_EQ(d->nodes.data[e.pos_node].data.primitive.primitive_id, e.primitive_id);
    EXPECT_EQ(d->nodes.data[e.neg_node].data.primitive.sense, -1);
    EXPECT_EQ(e.expanded_pos_node, VEXO_INVALID_ID);
    // The new negative leaf is the same region as the source's.
    expect_same_region(src, src->surfaces.data[i].neg_node, d, e.neg_node);
  }
  EXPECT_EQ(d->surfaces.data[1].transform_id, 4);
  EXPECT_NE(vexo_get_transform(d, 4), nullptr);
  EXPECT_EQ(vexo_get_transform(d, 6), nullptr);
  // #3 in cell 1 joins two extracted cells; #2 in cell 1 does not.
  ASSERT_EQ(d->cell_refs.count, 1u);
  EXPECT_EQ(d->cell_refs.data[0].referenced_cell_id, 3);
  EXPECT_EQ(d->cell_refs.data[0].placeholder_node, VEXO_INVALID_ID);

  // The region around (10, 0, 0) holds only cell 2, whatever its universe.
  const vexo_bbox_t box = {9, 11, -1, 1, -1, 1};
  system_ptr r{vexo_extract_region(src, &box)};
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->cells.count, 1u);
  EXPECT_EQ(r->cells.data[0].mc_cell_id, 2);
  EXPECT_EQ(r->cells.data[0].universe_id, 5);
  EXPECT_EQ(r->cells.data[0].material_id, 2);
  EXPECT_EQ(r->cells.data[0].material_index, 0);
  EXPECT_TRUE(r->cells.data[0].is_mass_density);
  EXPECT_EQ(r->cells.data[0].density, 2.5);
  ASSERT_EQ(r->surfaces.count, 1u);
  EXPECT_EQ(r->surfaces.data[0].mc_surface_id, 3);

  EXPECT_EQ(vexo_extract_universe(nullptr, 0), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_extract_universe: system is NULL");
  EXPECT_EQ(vexo_extract_region(src, nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// Lattice cells and fills are carried whole: the extracted universe 10 is
// the same lattice, and universe 0 keeps its fill transformation.
TEST(UniverseExtract, LatticesAndFillsCarried) {
  auto sys = make_system();
  universe_models::assembly_model(sys.get());
  system_ptr lattice{vexo::extract_universe(sys.get(), 10, "vexo_extract_universe")};
  ASSERT_NE(lattice, nullptr);
  ASSERT_EQ(lattice->cells.count, 1u);
  const vexo_cell_entry_t& c = lattice->cells.data[0];
  const vexo_cell_entry_t& orig = sys->cells.data[vexo_find_cell_by_id(sys.get(), 100)];
  ASSERT_EQ(c.lat_fill_count, 289u);
  EXPECT_NE(c.lat_fill, orig.lat_fill);
  EXPECT_EQ(std::vector<int32_t>(c.lat_fill, c.lat_fill + 289), std::vector<int32_t>(orig.lat_fill, orig.lat_fill + 289));
  EXPECT_EQ(c.lat_pitch[0], orig.lat_pitch[0]);
  EXPECT_EQ(lattice_rect_lookup(&c, 0.1, 0.1, 0, nullptr, nullptr, nullptr), 2);  // centre guide tube

  system_ptr top{vexo::extract_universe(sys.get(), 0, "vexo_extract_universe")};
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->cells.count, 2u);
  EXPECT_EQ(top->cells.data[0].fill_universe, 20);
  EXPECT_EQ(top->cells.data[0].fill_transform, 1);
  ASSERT_NE(vexo_get_transform(top.get(), 1), nullptr);
  EXPECT_EQ(top->cells.data[1].material_index, 0);  // material 4, the only one copied
  EXPECT_EQ(top->cells.data[1].material_id, 4);
}
