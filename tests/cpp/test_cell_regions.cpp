// Flattened cell regions (vexo_cell_regions): point location tests cells by
// them, so every answer and every count must be the evaluator's, which is
// the reference here. Regions it cannot flatten, NaN values, the trace
// switch and cell records edited in place all go back to the evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "csg_fixture.hpp"
#include "universe_models.hpp"
#include "vexo.h"
#include "vexo_cell_regions.hpp"

namespace {

using namespace csg_test;

struct answer {
  bool inside;
  size_t prims, ops;
};

answer by_evaluator(const vexo_system_t* s, vexo_node_id_t root, double x, double y, double z) {
  vexo_perf_reset();
  const bool inside = vexo_contains_point(s, root, x, y, z);
  const vexo_perf_counters_t c = vexo_perf_get();
  return {inside, c.primitive_evaluations, c.boolean_operations};
}

bool has_steps(const vexo_system_t* s, int cell) {
  return s->cell_regions && s->cell_regions->regions[(size_t)cell].first != vexo::k_no_region;
}

// The cell's steps run directly; fails the test when they do not answer.
answer by_steps(const vexo_system_t* s, int cell, double x, double y, double z) {
  vexo::perf_tally tally;
  const vexo::region_step* steps = s->cell_regions->steps.data() + s->cell_regions->regions[(size_t)cell].first;
  const vexo::region_answer a = vexo::run_region_steps(*s, steps, x, y, z, tally);
  EXPECT_NE(a, vexo::region_answer::unknown);
  return {a == vexo::region_answer::inside, tally.primitive_evaluations, tally.boolean_operations};
}

// Points of [-1.25, 1.25]^3 in steps of 1/4: on and off every surface and
// box face of the regions below, exactly.
std::vector<std::array<double, 3>> grid() {
  std::vector<std::array<double, 3>> p;
  for (int i = -5; i <= 5; ++i)
    for (int j = -5; j <= 5; ++j)
      for (int k = -5; k <= 5; ++k) p.push_back({0.25 * i, 0.25 * j, 0.25 * k});
  return p;
}

int add_cell(vexo_system_t* s, int id, vexo_node_id_t root) { return vexo_add_cell(s, id, root, -1, 0.0, 0); }

TEST(CellRegions, AgreeWithTheEvaluator) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const vexo_node_id_t a = sphere(s, -0.5, 0, 0, 0.75), b = sphere(s, 0.5, 0, 0, 0.75);
  // A child whose box is smaller than its parent's keeps its box test: the
  // half-space x <= 0.5 with its box cut to x >= -0.25 rejects points of
  // the sphere left of that.
  const vexo_node_id_t cut = plane(s, 1, 0, 0, -0.5, -1);
  const vexo_node_id_t with_cut = vexo_create_intersection(s, sphere(s, 0, 0, 0, 1), cut);
  vexo_get_node(s, cut)->bbox.min_x = -0.25;
  struct Case {
    const char* what;
    vexo_node_id_t root;
  } const cases[] = {
      {"box of six planes", slab_box(s, -1, 1, -1, 0.5, -0.75, 1)},
      {"ring between two cylinders",
       vexo_create_intersection(s, cylinder_z(s, 0, 0, 1, -1), cylinder_z(s, 0, 0, 0.5, +1))},
      {"union of two spheres", vexo_create_union(s, a, b)},
      {"union within an intersection", vexo_create_intersection(s, vexo_create_union(s, a, b), plane(s, 0, 0, 1, -0.25, -1))},
      {"intersections within a union",
       vexo_create_union(s, slab_box(s, -1, 0, -1, 1, -1, 1), slab_box(s, 0.5, 1, -0.5, 0.5, -0.5, 0.5))},
      {"one operand twice", vexo_create_intersection(s, a, vexo_create_union(s, a, b))},
      {"child box smaller than its parent's", with_cut},
  };
  std::vector<int> cells;
  for (const auto& c : cases) cells.push_back(add_cell(s, (int)cells.size() + 1, c.root));
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(has_steps(s, cells[i]));
    int disagreements = 0;
    for (const auto& p : grid()) {
      const answer want = by_evaluator(s, cases[i].root, p[0], p[1], p[2]);
      const answer got = by_steps(s, cells[i], p[0], p[1], p[2]);
      if (got.inside != want.inside || got.prims != want.prims || got.ops != want.ops) {
        if (++disagreements <= 3)
          ADD_FAILURE() << "at (" << p[0] << ", " << p[1] << ", " << p[2] << "): steps " << got.inside << "/"
                        << got.prims << "/" << got.ops << ", evaluator " << want.inside << "/" << want.prims << "/"
                        << want.ops;
      }
    }
    EXPECT_EQ(disagreements, 0);
  }
  // The cut box decides somewhere: inside the sphere and the half-space,
  // left of the cut.
  EXPECT_FALSE(by_evaluator(s, with_cut, -0.5, 0, 0).inside);
  EXPECT_TRUE(by_evaluator(s, with_cut, 0, 0, 0).inside);
}

// A box of planes needs one box test: every plane's half-space box holds
// the root's box. Its steps skip the four inner intersections but count
// them.
TEST(CellRegions, InnerBoxTestsAndOperationStepsAreDropped) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const int cell = add_cell(s, 1, slab_box(s, -1, 1, -1, 1, -1, 1));
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  const vexo_cell_regions& t = *s->cell_regions;
  const uint32_t first = t.regions[(size_t)cell].first;
  ASSERT_EQ(t.steps.size() - first, 7u);  // the root and six leaves
  size_t tested = 0;
  for (size_t k = first; k < t.steps.size(); ++k) tested += t.steps[k].test_box;
  EXPECT_EQ(tested, 1u);
  const answer inside = by_steps(s, cell, 0, 0, 0);
  EXPECT_TRUE(inside.inside);
  EXPECT_EQ(inside.prims, 6u);
  EXPECT_EQ(inside.ops, 5u);
}

TEST(CellRegions, OtherRegionsAreLeftToTheEvaluator) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const vexo_node_id_t a = sphere(s, 0, 0, 0, 1), b = sphere(s, 0.5, 0, 0, 0.5);
  // A left fold of 100 unions of small spheres along x, deeper than the
  // flattening goes.
  vexo_node_id_t fold = sphere(s, 0, 0, 0, 0.01);
  for (int k = 1; k <= 100; ++k) fold = vexo_create_union(s, fold, sphere(s, 0.02 * k, 0, 0, 0.01));
  struct Case {
    const char* what;
    vexo_node_id_t root;
    double x;  // a point inside
  } const cases[] = {
      {"difference", vexo_create_difference(s, a, b), -0.5},
      {"complement", vexo_create_complement(s, b), -0.5},
      {"one leaf", a, 0},
      {"deep fold", fold, 1.0},
  };
  std::vector<int> cells;
  for (const auto& c : cases) cells.push_back(add_cell(s, (int)cells.size() + 1, c.root));
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(has_steps(s, cells[i]));
    vexo::perf_tally tally;
    for (double x : {cases[i].x, 0.75, 1.5})
      EXPECT_EQ(vexo::cell_contains(*s, (size_t)cells[i], x, 0, 0, tally), vexo_contains_point(s, cases[i].root, x, 0, 0));
    EXPECT_TRUE(vexo::cell_contains(*s, (size_t)cells[i], cases[i].x, 0, 0, tally));
  }
}

// A NaN value is kept or dropped according to where it stands: as the right
// operand of an intersection whose left holds the point, max() drops it and
// the point is inside. The steps leave such a point to the evaluator.
TEST(CellRegions, NanValuesGoToTheEvaluator) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  vexo_primitive_data_t q{};
  q.quadric.coeffs[0] = INFINITY;  // inf x^2: NaN at x = 0
  int8_t inverted = 0;
  const vexo_primitive_id_t p = vexo_get_or_create_primitive(s, VEXO_PRIMITIVE_QUADRIC, &q, &inverted);
  ASSERT_NE(p, VEXO_INVALID_ID);
  const vexo_node_id_t nan_leaf = vexo_add_primitive_node(s, p, -1, inverted, 0);
  const vexo_node_id_t root = vexo_create_intersection(s, sphere(s, 0, 0, 0, 1), nan_leaf);
  const int cell = add_cell(s, 1, root);
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  ASSERT_TRUE(has_steps(s, cell));
  ASSERT_TRUE(std::isnan(vexo_evaluate_point(s, nan_leaf, 0, 0.5, 0)));

  vexo::perf_tally tally;
  const vexo::region_step* steps = s->cell_regions->steps.data() + s->cell_regions->regions[(size_t)cell].first;
  EXPECT_EQ(vexo::run_region_steps(*s, steps, 0, 0.5, 0, tally), vexo::region_answer::unknown);
  EXPECT_EQ(tally.primitive_evaluations + tally.boolean_operations, 0u);  // a run that gives up counts nothing
  EXPECT_TRUE(vexo_contains_point(s, root, 0, 0.5, 0));
  EXPECT_TRUE(vexo::cell_contains(*s, (size_t)cell, 0, 0.5, 0, tally));
}

TEST(CellRegions, TraceAndEditedCellsGoToTheEvaluator) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const vexo_node_id_t box = slab_box(s, -1, 1, -1, 1, -1, 1), other = slab_box(s, 2, 3, -1, 1, -1, 1);
  const int cell = add_cell(s, 1, box);
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  const vexo::region_step* steps = s->cell_regions->steps.data() + s->cell_regions->regions[(size_t)cell].first;
  vexo::perf_tally tally;

  {
    // The evaluator logs the box rejection the steps would not.
    log_capture log(VEXO_LOG_LEVEL_DEBUG);
    vexo_set_debug_point_trace(1);
    EXPECT_EQ(vexo::run_region_steps(*s, steps, 5, 0, 0, tally), vexo::region_answer::unknown);
    EXPECT_FALSE(vexo::cell_contains(*s, (size_t)cell, 5, 0, 0, tally));
    vexo_set_debug_point_trace(0);
    EXPECT_TRUE(log.contains("bbox reject"));
  }

  // A root replaced in the record without invalidating the caches: the
  // steps were made from the old root and are not used.
  s->cells.data[cell].root_node_id = other;
  EXPECT_TRUE(vexo::cell_contains(*s, (size_t)cell, 2.5, 0, 0, tally));
  EXPECT_FALSE(vexo::cell_contains(*s, (size_t)cell, 0, 0, 0, tally));
  int32_t found = 0;
  EXPECT_EQ(vexo_find_cell_lazy(s, 2.5, 0, 0, &found, nullptr, nullptr), 0);
  EXPECT_EQ(found, 1);
}

// The table lives and dies with the universe index; fill placements are
// the transformation's matrix, for the number they were made from.
TEST(CellRegions, BuiltAndFreedWithTheUniverseIndex) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const double tr[12] = {30, 5, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  ASSERT_EQ(vexo_add_transform(s, 1, tr, 12, false), 0);
  const int outer = add_cell(s, 1, slab_box(s, 20, 40, -5, 15, -1, 1));
  add_cell(s, 2, sphere(s, 0, 0, 0, 100));
  s->cells.data[1].universe_id = 7;
  ASSERT_EQ(vexo_set_cell_fill(s, (size_t)outer, 7, 1), 0);
  EXPECT_EQ(s->cell_regions, nullptr);
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  ASSERT_NE(s->cell_regions, nullptr);

  const vexo_matrix_t* f = vexo::cell_fill_matrix(*s, (size_t)outer);
  ASSERT_NE(f, nullptr);
  vexo_matrix_t want;
  const vexo_transform_t* t = vexo_get_transform(s, 1);
  ASSERT_TRUE(vexo_matrix_from_mcnp(&want, t->cosines, t->value_count, false));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(f->m[i], want.m[i]) << i;
    EXPECT_EQ(f->inv[i], want.inv[i]) << i;
  }
  EXPECT_EQ(vexo::cell_fill_matrix(*s, 1), nullptr);  // not filled
  s->cells.data[outer].fill_transform = 2;             // edited in place: not this matrix any more
  EXPECT_EQ(vexo::cell_fill_matrix(*s, (size_t)outer), nullptr);
  s->cells.data[outer].fill_transform = 1;

  vexo_system_invalidate_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES);
  EXPECT_EQ(s->cell_regions, nullptr);
}

// Fills and lattice elements name their universe's record by position; a
// position that no longer holds that number is not trusted.
TEST(CellRegions, UniversePositionsNameTheRecordsOfTheIndex) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  universe_models::lattice_assembly_model(s);
  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  const int lat = vexo_find_cell_by_id(s, 100), top = vexo_find_cell_by_id(s, 1000);
  ASSERT_GE(lat, 0);
  ASSERT_GE(top, 0);
  EXPECT_EQ(vexo::fill_universe_of(*s, (size_t)top), vexo_get_universe(s, 10));
  const vexo_cell_entry_t& c = s->cells.data[lat];
  for (size_t q = 0; q < c.lat_fill_count; ++q) {
    SCOPED_TRACE(q);
    EXPECT_EQ(vexo::element_universe_of(*s, (size_t)lat, q, c.lat_fill[q]), vexo_get_universe(s, c.lat_fill[q]));
    EXPECT_EQ(vexo::element_universe_of(*s, (size_t)lat, q, c.lat_fill[q] + 100), nullptr);
  }
  EXPECT_EQ(vexo::element_universe_of(*s, (size_t)lat, c.lat_fill_count, 1), nullptr);  // beyond the array
  EXPECT_EQ(vexo::fill_universe_of(*s, (size_t)lat), nullptr);                          // a lattice has no fill
  vexo_get_universe(s, 10)->universe_id = 11;  // edited in place: the position no longer holds universe 10
  EXPECT_EQ(vexo::fill_universe_of(*s, (size_t)top), nullptr);
}

}  // namespace
