// Whole-system copies and numbering: vexo_clone, vexo_merge, renumbering
// and offsets.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vexo.h"
#include "vexo_test_support.hpp"
#include "vexo_vec_impl.hpp"

using vexo_test::log_capture;
using vexo_test::make_system;
using vexo_test::system_ptr;

namespace {

// Asks the library for the cell's expression text, takes ownership of the returned buffer and
// releases it with free, so callers get a plain std::string; a null result becomes "<null>" so a
// comparison fails visibly instead of crashing.
std::string expr(const vexo_system_t* sys, size_t cell) {
  // With these separators a plain intersection prints as space-joined signed surface numbers, e.g.
  // "-102 101 -103", which is the form the merge and renumbering checks compare against.
  char* text = vexo_cell_expr(sys, cell, " : ", " ", "#");
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// A pin: fuel (material 1: U-235, U-238, O-16) inside cylinder 1, clad
// (material 2) between cylinders 1 and 2, water (mixture 7 of materials 1
// and 2, for the sake of the test) out to box 3, and the void outside cell 4.
// Cell 2 refers to cell 1 by a complement reference; cell 3 is placed by
// transformation 3.
system_ptr make_pin() {
  // Built in this order: materials and the mixture first, then transformation 3, then surfaces,
  // then cells, so every cell can name a material, mixture or transformation that already exists.
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int fuel = vexo_add_material(s, 1);
  vexo_material_add_nuclide(s, fuel, 92235, "80c", 0.04);
  vexo_material_add_nuclide(s, fuel, 92238, "80c", 0.96);
  // The last nuclide is added without a library suffix (nullptr), so the material mixes suffixed
  // and unsuffixed entries.
  vexo_material_add_nuclide(s, fuel, 8016, nullptr, 2.0);
  int clad = vexo_add_material(s, 2);
  vexo_material_add_element(s, clad, 40, nullptr, 1.0);
  const int32_t parts[] = {1, 2};
  const double fractions[] = {0.25, 0.75};
  // Mixture 7 is 25% material 1 and 75% material 2; the call is expected to return the requested
  // number 7.
  EXPECT_EQ(vexo_create_mixture(s, parts, fractions, 2, 7), 7);
  const double shift[] = {0.0, 0.0, 0.5};
  EXPECT_EQ(vexo_add_transform(s, 3, shift, 3, false), 0);

  int c1 = vexo_cylinder_z_surface(s, 1, 0, 0, 0.4);
  int c2 = vexo_cylinder_z_surface(s, 2, 0, 0, 0.5);
  int box = vexo_box_surface(s, 3, -1, 1, -1, 1, -1, 1);
  vexo_node_id_t in_box = vexo_halfspace(s, box, -1);
  // The fuel cell is the inside of cylinder 1 intersected with the inside of the box, the region
  // later sampled at the origin.
  vexo_add_cell(s, 1, vexo_intersection(s, vexo_halfspace(s, c1, -1), in_box), fuel, -10.4, 0);
  vexo_add_cell(s, 2,
                vexo_intersection(s, vexo_difference(s, vexo_halfspace(s, c2, -1), vexo_halfspace(s, c1, -1)), in_box),
                clad, -6.5, 0);
  // The water cell starts with no material (-1) and gets mixture 7 on the next line.
  int water = vexo_add_cell(s, 3, vexo_intersection(s, vexo_halfspace(s, c2, 1), in_box), -1, -1.0, 0);
  EXPECT_EQ(vexo_cell_set_mixture(s, water, 7), 0);
  // The fill transformation is written straight into the cell entry, so clone and merge must copy
  // this field themselves.
  s->cells.data[water].fill_transform = 3;
  // Cell 4 is everything outside the box and has no material, which gives the sampled points that
  // land outside.
  vexo_add_cell(s, 4, vexo_halfspace(s, box, 1), -1, 0, 0);
  // The comment goes on cell index 0, the fuel; the clone test later checks it survives edits to
  // the copy.
  vexo_cell_set_comment(s, 0, "c fuel");
  // The complement reference holds a leaf node (outside cylinder 1), the referenced cell 1 and the
  // referencing cell 2; renumbering and merging must move both cell numbers and the leaf's surface
  // number.
  EXPECT_TRUE(vexo::vec_push(s->cell_refs, vexo_cell_ref_t{vexo_halfspace(s, c1, 1), 1, 2}));
  return sys;
}

// Random points over [-1.5, 1.5]^3, which holds the box with room around it.
std::vector<std::array<double, 3>> sample_points(size_t n, unsigned seed) {
  // A fixed seed gives the same points on every run, so answers taken before and after an
  // operation compare point by point.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<std::array<double, 3>> points(n);
  for (auto& p : points) p = {u(rng), u(rng), u(rng)};
  return points;
}

// (cell number, material number) at every point.
std::vector<std::pair<int32_t, int32_t>> answers(const vexo_system_t* sys,
                                                 const std::vector<std::array<double, 3>>& points) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& p : points) {
    int32_t cell, material;
    // The return code is ignored; only the cell and material numbers written out are compared.
    vexo_find_cell_at(sys, p[0], p[1], p[2], &cell, &material);
    out.push_back({cell, material});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Clone

TEST(PublicApiClone, EditingTheCloneLeavesTheOriginal) {
  auto pin = make_pin();
  vexo_system_t* original = pin.get();
  const auto points = sample_points(2000, 7);
  const auto before = answers(original, points);
  std::vector<std::string> exprs;
  for (size_t i = 0; i < vexo_cell_count(original); ++i) exprs.push_back(expr(original, i));

  // The copy owns its own storage: every edit below is made on it and then checked against the
  // original.
  system_ptr copy(vexo_clone(original));
  ASSERT_TRUE(copy);
  vexo_system_t* c = copy.get();
  // A clone gets a fresh system identity even though its contents match.
  EXPECT_NE(c->system_id, original->system_id);
  // The copy starts at geometry generation 1, like a newly built system, rather than inheriting
  // the original's count.
  EXPECT_EQ(vexo_system_geometry_generation(c), 1u);
  EXPECT_EQ(answers(c, points), before);
  // Every counter carries over, so automatic numbers continue after the
  // original's.
  EXPECT_EQ(c->next_auto_cell_id, original->next_auto_cell_id);
  EXPECT_EQ(c->next_auto_material_id, original->next_auto_material_id);
  EXPECT_EQ(c->next_auto_surface_id, original->next_auto_surface_id);
  EXPECT_EQ(c->next_inline_transform_id, original->next_inline_transform_id);
  // The pin holds cells 1 to 4, materials 1 and 2, and surfaces 1 to 3, so the next automatic
  // numbers are 5, 3 and 4; mixture 7 does not move the material counter.
  EXPECT_EQ(vexo_get_cell_id(c, vexo_add_cell(c, 0, VEXO_INVALID_ID, -1, 0, 0)), 5);
  EXPECT_EQ(vexo_material_get_id(c, vexo_add_material(c, 0)), 3);
  EXPECT_EQ(vexo_surface_id_at(c, vexo_plane_surface(c, 0, 1, 0, 0, 0)), 4);
  // The copy deduplicates against the primitives it copied.
  size_t primitives = c->primitives.count;
  // A cylinder with the same parameters as surface 1 reuses the copied primitive, so the primitive
  // count stays put.
  ASSERT_GE(vexo_cylinder_z_surface(c, 0, 0, 0, 0.4), 0);
  EXPECT_EQ(c->primitives.count, primitives);

  // Edit the copy in every way the facade allows.
  ASSERT_EQ(vexo_cell_set_material(c, 0, 1), 0);
  ASSERT_EQ(vexo_cell_set_comment(c, 0, "c changed"), 0);
  ASSERT_EQ(vexo_material_add_nuclide(c, 0, 94239, nullptr, 0.01), 0);
  ASSERT_EQ(vexo_material_expand_elements(c, 1), 0);
  ASSERT_EQ(vexo_renumber_surfaces(c, 100), 0);
  ASSERT_EQ(vexo_offset_cell_ids(c, 50), 0);
  ASSERT_EQ(vexo_offset_material_ids(c, 10), 0);
  ASSERT_EQ(vexo_cell_remove(c, 1), 0);
  // This writes into the copy's reference array directly, to show the array itself was duplicated.
  c->cell_refs.data[0].referenced_cell_id = 99;

  // The original answers and reads as before.
  EXPECT_EQ(answers(original, points), before);
  ASSERT_EQ(vexo_cell_count(original), 4u);
  for (size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(expr(original, i), exprs[i]);
  EXPECT_STREQ(original->cells.data[0].comments, "c fuel");
  EXPECT_EQ(vexo_material_nuclide_count(original, 0), 3u);
  EXPECT_EQ(vexo_material_element_count(original, 1), 1u);
  EXPECT_EQ(vexo_material_get_id(original, 0), 1);
  EXPECT_EQ(original->mixtures.data[0].components.data[0].material_id, 1);
  EXPECT_EQ(original->cell_refs.data[0].referenced_cell_id, 1);
  EXPECT_EQ(vexo_surface_find(original, 3), 2);
  EXPECT_EQ(vexo_cell_find(original, 2), 1);
  EXPECT_EQ(vexo_material_count(original), 2u);
  EXPECT_EQ(vexo_surface_count(original), 3u);
  // A null source yields null and records a null-argument error.
  EXPECT_EQ(vexo_clone(nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// Merge

// A target with a cube cell 1 (material 1, hydrogen) and surfaces 1 and 2.
system_ptr make_target() {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int h = vexo_add_material(s, 1);
  vexo_material_add_nuclide(s, h, 1001, nullptr, 1.0);
  int cube = vexo_box_surface(s, 1, 5, 6, 5, 6, 5, 6);
  vexo_sphere_surface(s, 2, 20, 0, 0, 1);
  vexo_add_cell(s, 1, vexo_halfspace(s, cube, -1), h, 1.0, 0);
  return sys;
}

TEST(PublicApiMerge, ShiftedCellsHoldTheSamePointsAndMaterials) {
  auto source = make_pin();
  auto target = make_target();
  vexo_system_t* t = target.get();
  const vexo_system_t* s = source.get();
  std::vector<int> added;
  t->cell_hook_userdata = &added;
  // The hook records the index of every cell appended to the target; the target already holds one
  // cell at index 0, so merged cells arrive at indexes 1 to 4.
  t->on_cell_added = [](void* user, size_t index) { static_cast<std::vector<int>*>(user)->push_back((int)index); };

  // The return value is the number of merged cells, four for the pin.
  ASSERT_EQ(vexo_merge(t, s, 100), 4);
  EXPECT_EQ(added, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(vexo_cell_count(t), 5u);

  const auto points = sample_points(10000, 11);
  for (size_t c = 0; c < vexo_cell_count(s); ++c) {
    const vexo_cell_entry_t& src = s->cells.data[c];
    SCOPED_TRACE(testing::Message() << "source cell " << src.mc_cell_id);
    // Each source cell number n should now be n + 100 in the target.
    int index = vexo_cell_find(t, src.mc_cell_id + 100);
    ASSERT_GE(index, 0);
    const vexo_cell_entry_t& dst = t->cells.data[index];
    size_t differ = 0, inside = 0;
    for (const auto& p : points) {
      bool a = vexo_point_inside(s, src.root_node_id, p[0], p[1], p[2]);
      bool b = vexo_point_inside(t, dst.root_node_id, p[0], p[1], p[2]);
      // The same point is tested against the source region and the merged region; any disagreement
      // means a leaf was rewired wrongly.
      differ += a != b;
      inside += a;
    }
    EXPECT_EQ(differ, 0u);
    // A cell no sampled point falls in would make the zero-difference check empty, so at least one
    // hit is required.
    EXPECT_GT(inside, 0u);
    // The material number moves with the offset, and its index names a
    // copy of the source material in the target.
    EXPECT_EQ(dst.material_id, src.material_id == 0 ? 0 : src.material_id + 100);
    if (src.material_index >= 0) {
      ASSERT_GE(dst.material_index, 0);
      const vexo_material_t& m = t->materials.data[dst.material_index];
      const vexo_material_t& sm = s->materials.data[src.material_index];
      EXPECT_EQ(m.material_id, sm.material_id + 100);
      ASSERT_EQ(m.nuclides.count, sm.nuclides.count);
      for (size_t k = 0; k < m.nuclides.count; ++k) EXPECT_EQ(m.nuclides.data[k].zaid, sm.nuclides.data[k].zaid);
      EXPECT_EQ(m.elements.count, sm.elements.count);
    } else {
      EXPECT_EQ(dst.material_index, -1);
    }
    EXPECT_EQ(dst.density, src.density);
    EXPECT_EQ(dst.fill_transform, src.fill_transform);
  }
  // The target's own material and cell are untouched.
  EXPECT_EQ(vexo_material_get_id(t, 0), 1);
  EXPECT_EQ(t->materials.data[0].nuclides.data[0].zaid, 1001);
  // The target's own cube spans 5 to 6 on every axis, so its centre still finds the target's cell
  // at index 0.
  EXPECT_EQ(vexo_find_cell(t, 5.5, 5.5, 5.5), 0);

  // The water names mixture 107, made of materials 101 and 102.
  int mix = vexo_find_mixture_by_id(t, 107);
  ASSERT_GE(mix, 0);
  int32_t component;
  ASSERT_EQ(vexo_mixture_component_get(t, mix, 1, &component, nullptr), 0);
  EXPECT_EQ(component, 102);
  // (0.8, 0.8, 0) lies about 1.13 from the axis, outside cylinder 2 (radius 0.5) but inside the
  // box, so it is in the water and reports mixture 107.
  EXPECT_EQ(vexo_material_at(t, 0.8, 0.8, 0), 107);

  // Surfaces and leaves are shifted together, so the text follows.
  int moved = vexo_surface_find(t, 103);
  ASSERT_GE(moved, 0);
  vexo_primitive_data_t data;
  ASSERT_EQ(vexo_node_primitive_data(t, t->surfaces.data[moved].pos_node, &data), 0);
  // Surface 103 is the shifted box; its geometry is copied unchanged, so its upper x bound is
  // still 1.
  EXPECT_EQ(data.box.max_x, 1);
  // Cell 102 is the clad: inside cylinder 102, outside cylinder 101, inside box 103.
  EXPECT_EQ(expr(t, vexo_cell_find(t, 102)), "-102 101 -103");
  EXPECT_EQ(expr(t, vexo_cell_find(t, 104)), "103");
  // Complement references, transformations and counters.
  ASSERT_EQ(t->cell_refs.count, 1u);
  EXPECT_EQ(t->cell_refs.data[0].referenced_cell_id, 101);
  EXPECT_EQ(t->cell_refs.data[0].referencing_cell_id, 102);
  // The placeholder leaf is the outside of cylinder 1, so after the shift it names surface 101.
  EXPECT_EQ(t->nodes.data[t->cell_refs.data[0].placeholder_node].data.primitive.mc_surface_id, 101);
  // Transformation 3 is copied under its own number; the offset is not applied to it.
  ASSERT_NE(vexo_get_transform(t, 3), nullptr);
  // After the merge the target's highest numbers are cell 104, surface 103 and material 102, so
  // the automatic counters continue at 105, 104 and 103.
  EXPECT_EQ(vexo_get_cell_id(t, vexo_add_cell(t, 0, VEXO_INVALID_ID, -1, 0, 0)), 105);
  EXPECT_EQ(vexo_surface_id_at(t, vexo_plane_surface(t, 0, 1, 0, 0, 0)), 104);
  EXPECT_EQ(vexo_material_get_id(t, vexo_add_material(t, 0)), 103);
}

TEST(PublicApiMerge, NumbersAndFailures) {
  // Cells 1 and 2 into an empty target with offset 100: cells 101 and 102.
  auto source = make_system();
  int s1 = vexo_sphere_surface(source.get(), 1, 0, 0, 0, 1);
  vexo_add_cell(source.get(), 1, vexo_halfspace(source.get(), s1, -1), -1, 0, 0);
  vexo_add_cell(source.get(), 2, vexo_halfspace(source.get(), s1, 1), -1, 0, 0);
  auto empty = make_system();
  // The source sphere is surface 1 and becomes 101 in the target.
  ASSERT_EQ(vexo_merge(empty.get(), source.get(), 100), 2);
  EXPECT_EQ(vexo_get_cell_id(empty.get(), 0), 101);
  EXPECT_EQ(vexo_get_cell_id(empty.get(), 1), 102);

  // Merged again with the same offset: every number is taken, so each
  // merged cell and surface takes the next automatic one, with a warning.
  {
    log_capture log(VEXO_LOG_LEVEL_WARN);
    ASSERT_EQ(vexo_merge(empty.get(), source.get(), 100), 2);
    // Cell 101 is taken, so the merged cell gets 103, one past the highest cell number 102;
    // surface 101 is taken and the only surface is 101, so the merged surface gets 102.
    EXPECT_EQ(log.count("Cell ID 101 already exists, auto-assigning new ID 103"), 1u);
    EXPECT_EQ(log.count("Surface ID 101 already exists, auto-assigning new ID 102"), 1u);
  }
  EXPECT_EQ(vexo_get_cell_id(empty.get(), 2), 103);
  // The new cell's expression names surface 102, the automatically assigned number, not the
  // requested 101.
  EXPECT_EQ(expr(empty.get(), 2), "-102");

  // A system cannot merge into itself; this is refused as an invalid argument.
  EXPECT_EQ(vexo_merge(empty.get(), empty.get(), 1), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_EQ(vexo_merge(nullptr, source.get(), 1), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

TEST(PublicApiMerge, NumbersStayDistinctWithCachesBuilt) {
  // Source surfaces 1 and 2 shifted by 100 meet a target that holds 101:
  // the first takes 102 automatically, so the second must not keep 102.
  auto source = make_system();
  vexo_sphere_surface(source.get(), 1, 0, 0, 0, 1);
  vexo_sphere_surface(source.get(), 2, 0, 0, 0, 2);
  auto target = make_system();
  vexo_sphere_surface(target.get(), 101, 0, 0, 0, 3);
  // Building the lookup cache before the merge makes the merge keep the cache in step while it
  // assigns numbers.
  ASSERT_EQ(vexo_system_prepare_query_caches(target.get(), VEXO_QUERY_CACHE_CELL_SURFACES), 0);
  // With no cells in the source, the merge returns 0 but still copies the surfaces.
  ASSERT_EQ(vexo_merge(target.get(), source.get(), 100), 0);
  std::vector<int32_t> ids(3);
  ASSERT_EQ(vexo_get_surface_ids(target.get(), ids.data()), 3);
  // Source surface 1 wants 101, which is taken, and gets 102; source surface 2 then wants 102 and
  // must move on to 103.
  EXPECT_EQ(ids, (std::vector<int32_t>{101, 102, 103}));
}

TEST(PublicApiMerge, OverflowRollsTheTargetBack) {
  // The second surface's number overflows after the first surface, the
  // nodes and primitives were already appended.
  auto source = make_pin();
  // Offset 20 carries this number past INT32_MAX after surfaces 1 to 3 have already become 21 to
  // 23; with offset INT32_MAX - 2, pin surface 3 alone already exceeds INT32_MAX.
  ASSERT_GE(vexo_sphere_surface(source.get(), INT32_MAX - 10, 0, 0, 0, 3), 0);
  auto target = make_target();
  vexo_system_t* t = target.get();
  const size_t nodes = t->nodes.count, prims = t->primitives.count, surfaces = t->surfaces.count,
               cells = t->cells.count, materials = t->materials.count;
  // The automatic counters are saved so the test can show a failed merge leaves them as they were.
  const int counters[3] = {t->next_auto_cell_id, t->next_auto_surface_id, t->next_auto_material_id};
  for (int32_t offset : {20, INT32_MAX - 2}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(vexo_merge(t, source.get(), offset), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
    EXPECT_EQ(t->nodes.count, nodes);
    EXPECT_EQ(t->primitives.count, prims);
    EXPECT_EQ(t->surfaces.count, surfaces);
    EXPECT_EQ(t->cells.count, cells);
    EXPECT_EQ(t->materials.count, materials);
    EXPECT_EQ(t->next_auto_cell_id, counters[0]);
    EXPECT_EQ(t->next_auto_surface_id, counters[1]);
    EXPECT_EQ(t->next_auto_material_id, counters[2]);
    // No stale lookup survives: numbers of the rolled-back surfaces are free.
    EXPECT_EQ(vexo_surface_find(t, 21), -1);
    EXPECT_EQ(vexo_surface_find(t, 2), 1);
    EXPECT_EQ(vexo_cell_find(t, 1), 0);
    EXPECT_EQ(vexo_cell_find(t, 21), -1);
  }
  // Because the rollback freed number 21, a new surface can take it directly.
  EXPECT_EQ(vexo_surface_id_at(t, vexo_sphere_surface(t, 21, 0, 0, 0, 9)), 21);
}

// ---------------------------------------------------------------------------
// Renumbering and offsets

TEST(PublicApiNumbering, RenumberedSurfacesKeepAnswersAndLookups) {
  auto pin = make_pin();
  vexo_system_t* s = pin.get();
  // Surface index 1 is given a periodic partner number 3, to show that renumbering also rewrites
  // references of this kind.
  s->surfaces.data[1].periodic_surface_id = 3;
  const auto points = sample_points(3000, 3);
  const auto before = answers(s, points);
  std::vector<vexo_primitive_id_t> primitive_of;
  for (size_t i = 0; i < s->surfaces.count; ++i) primitive_of.push_back(s->surfaces.data[i].primitive_id);
  // The cache is built before renumbering, so lookups afterwards prove it was kept in step.
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_CELL_SURFACES), 0);

  ASSERT_EQ(vexo_renumber_surfaces(s, 2000000000), 0);
  EXPECT_EQ(answers(s, points), before);
  for (size_t i = 0; i < s->surfaces.count; ++i) {
    // Renumbering assigns start + index, e.g. index 2 becomes 2000000002; the primitive behind
    // each surface does not change.
    int32_t number = 2000000000 + (int32_t)i;
    EXPECT_EQ(vexo_surface_find(s, number), (int)i);
    EXPECT_EQ(s->surfaces.data[vexo_surface_find(s, number)].primitive_id, primitive_of[i]);
  }
  EXPECT_EQ(vexo_surface_find(s, 1), -1);
  EXPECT_EQ(s->surfaces.data[1].periodic_surface_id, 2000000002);
  EXPECT_EQ(expr(s, 1), "-2000000001 2000000000 -2000000002");
  // The counter continues one past the last assigned number.
  EXPECT_EQ(s->next_auto_surface_id, 2000000003);
  // The cell-complement placeholder (a leaf of surface 1) follows too.
  EXPECT_EQ(s->nodes.data[s->cell_refs.data[0].placeholder_node].data.primitive.mc_surface_id, 2000000000);

  // An offset of -1999999990 maps 2000000000 to 10, 2000000001 to 11 and 2000000002 to 12.
  ASSERT_EQ(vexo_offset_surface_ids(s, -1999999990), 0);
  EXPECT_EQ(vexo_surface_find(s, 10), 0);
  EXPECT_EQ(expr(s, 1), "-11 10 -12");
  EXPECT_EQ(answers(s, points), before);

  // Refusals change nothing.
  EXPECT_EQ(vexo_renumber_surfaces(s, INT32_MAX - 2), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
  EXPECT_EQ(vexo_renumber_surfaces(s, 0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_EQ(vexo_offset_surface_ids(s, -10), -1);  // surface 10 would become 0
  // Surface 12 plus INT32_MAX - 11 is INT32_MAX + 1.
  EXPECT_EQ(vexo_offset_surface_ids(s, INT32_MAX - 11), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
  // After all the refusals the expression is unchanged, so no refusal left a partial change
  // behind.
  EXPECT_EQ(expr(s, 1), "-11 10 -12");
  EXPECT_EQ(vexo_renumber_surfaces(nullptr, 1), -1);
}

TEST(PublicApiNumbering, CellsFollowWithTheirReferences) {
  auto pin = make_pin();
  vexo_system_t* s = pin.get();
  const auto points = sample_points(1000, 5);
  // Renumbering by index gives cells 10 to 13; the reference moves from 1 to 10 and from 2 to 11.
  ASSERT_EQ(vexo_renumber_cells(s, 10), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vexo_cell_find(s, 10 + i), i);
  EXPECT_EQ(vexo_cell_find(s, 1), -1);
  EXPECT_EQ(s->cell_refs.data[0].referenced_cell_id, 10);
  EXPECT_EQ(s->cell_refs.data[0].referencing_cell_id, 11);
  EXPECT_EQ(s->next_auto_cell_id, 14);

  // Adding 90 gives 100 to 103 and moves the counter from 14 to 104.
  ASSERT_EQ(vexo_offset_cell_ids(s, 90), 0);
  EXPECT_EQ(vexo_cell_find(s, 100), 0);
  EXPECT_EQ(s->cell_refs.data[0].referenced_cell_id, 100);
  EXPECT_EQ(s->next_auto_cell_id, 104);
  int32_t cell;
  // The origin lies in the fuel cell, which is now number 100.
  ASSERT_EQ(vexo_find_cell_at(s, 0, 0, 0, &cell, nullptr), 0);
  EXPECT_EQ(cell, 100);

  EXPECT_EQ(vexo_offset_cell_ids(s, -100), -1);  // cell 100 would become 0
  // Cell 103 plus INT32_MAX - 102 is INT32_MAX + 1.
  EXPECT_EQ(vexo_offset_cell_ids(s, INT32_MAX - 102), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
  // Starting at INT32_MAX - 3 would place the fourth cell at INT32_MAX; this is refused and
  // changes nothing.
  EXPECT_EQ(vexo_renumber_cells(s, INT32_MAX - 3), -1);
  EXPECT_EQ(vexo_cell_find(s, 100), 0);
  EXPECT_EQ(s->next_auto_cell_id, 104);
}

TEST(PublicApiNumbering, MaterialOffsetMovesEveryReference) {
  auto pin = make_pin();
  vexo_system_t* s = pin.get();
  // The offset moves material numbers, the mixture number and the mixture's component numbers
  // together: 1 becomes 1001, 2 becomes 1002, 7 becomes 1007.
  ASSERT_EQ(vexo_offset_material_ids(s, 1000), 0);
  EXPECT_EQ(vexo_material_get_id(s, 0), 1001);
  EXPECT_EQ(vexo_find_material_by_id(s, 1002), 1);
  EXPECT_EQ(vexo_material_at(s, 0, 0, 0), 1001);
  EXPECT_EQ(vexo_material_at(s, 0.8, 0.8, 0), 1007);  // the mixture
  EXPECT_EQ(vexo_find_mixture_by_id(s, 1007), 0);
  EXPECT_EQ(s->mixtures.data[0].components.data[1].material_id, 1002);
  // (5, 5, 5) is outside the box, in the void cell, whose material number 0 is not shifted.
  EXPECT_EQ(vexo_material_at(s, 5, 5, 5), 0);  // void stays void
  EXPECT_EQ(s->next_auto_material_id, 1003);
  // -1001 would carry material 1001 to 0, which is refused.
  EXPECT_EQ(vexo_offset_material_ids(s, -1001), -1);
  // INT32_MAX - 1007 would carry mixture 1007 to INT32_MAX; the call is refused and material 1001
  // keeps its number.
  EXPECT_EQ(vexo_offset_material_ids(s, INT32_MAX - 1007), -1);
  EXPECT_EQ(vexo_material_get_id(s, 0), 1001);
}

}  // namespace
