// Whole-system point queries on flat systems: the cell and material at a
// point, the deepest-cell search, and overlap screening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csg_fixture.hpp"
#include "vexo.h"

using namespace csg_test;

namespace {

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

// A pin cell: fuel rod (radius 0.5) in a 2 x 2 x 2 moderator box, then a
// larger box over both, and a cell of universe 5 elsewhere.
struct pin_cell {
  system_ptr sys = make_system();
  int fuel, moderator, outer;

  pin_cell() {
    vexo_system_t* s = sys.get();
    vexo_node_id_t rod = cylinder_z(s, 0, 0, 0.5, -1);
    vexo_node_id_t box = slab_box(s, -1, 1, -1, 1, -1, 1);
    vexo_node_id_t fuel_region = vexo_create_intersection(s, rod, box);
    vexo_node_id_t mod_region = vexo_create_intersection(s, box, cylinder_z(s, 0, 0, 0.5, +1));
    // Overlaps both on purpose: earlier cells win.
    vexo_node_id_t outer_region = slab_box(s, -2, 2, -2, 2, -2, 2);
    fuel = vexo_add_cell(s, 10, fuel_region, -1, 10.4, 0);
    moderator = vexo_add_cell(s, 20, mod_region, -1, 1.0, 0);
    outer = vexo_add_cell(s, 30, outer_region, -1, 0.0, 0);
    vexo_add_cell(s, 50, sphere(s, 5, 5, 5, 1), -1, 1.0, 5);
    s->cells.data[fuel].material_id = 1;
    s->cells.data[moderator].material_id = 2;
  }
};

}  // namespace

TEST(SystemQueries, CellAndMaterialAtPoint) {
  pin_cell m;
  vexo_system_t* s = m.sys.get();
  struct Case {
    const char* what;
    double x, y, z;
    int cell_index;
    int32_t cell_id, material;
  } const cases[] = {
      {"fuel centre", 0, 0, 0, m.fuel, 10, 1},
      {"moderator corner", 0.8, 0.8, 0, m.moderator, 20, 2},
      {"outer box only", 1.5, 0, 0, m.outer, 30, 0},
      {"in universe 5 only", 5, 5, 5, -1, -1, 0},
      {"nowhere", 9, 9, 9, -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vexo_identify_cell_at_point(s, c.x, c.y, c.z), c.cell_index);
    if (c.cell_index < 0) {
      EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
      EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_identify_cell_at_point: no cell holds the point"));
    }
    EXPECT_EQ(vexo_material_at_point(s, c.x, c.y, c.z), c.material);

    vexo_cell_hit_t hit{};
    const int rc = vexo_find_deepest_cell_hit_at_point(s, c.x, c.y, c.z, &hit);
    EXPECT_EQ(rc, c.cell_index < 0 ? -1 : 0);
    if (rc == 0) {
      EXPECT_EQ(hit.cell_id, c.cell_id);
      EXPECT_EQ(hit.cell_index, c.cell_index);
      EXPECT_EQ(hit.material_id, c.material);
      EXPECT_EQ(hit.universe_id, 0);
      EXPECT_EQ(hit.fill_universe, 0);
      EXPECT_EQ(hit.depth, 0);
      EXPECT_EQ(hit.local_x, c.x);
      EXPECT_EQ(hit.local_y, c.y);
      EXPECT_EQ(hit.local_z, c.z);
    }
  }
  vexo_cell_hit_t hit;
  EXPECT_EQ(vexo_find_deepest_cell_hit_at_point(nullptr, 0, 0, 0, &hit), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_find_deepest_cell_hit_at_point(s, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(vexo_identify_cell_at_point(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(vexo_material_at_point(nullptr, 0, 0, 0), 0);
}

TEST(SystemQueries, FindCellLazyNeedsTheUniverseIndex) {
  pin_cell m;
  vexo_system_t* s = m.sys.get();
  int32_t cell = 123, material = 123, depth = 123;
  EXPECT_EQ(vexo_find_cell_lazy(s, 0, 0, 0, &cell, &material, &depth), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  EXPECT_STREQ(vexo_get_error_detail(), "universe index is not prepared; call vexo_prepare_query_acceleration()");
  EXPECT_EQ(cell, -1);
  EXPECT_EQ(material, 0);
  EXPECT_EQ(depth, -1);

  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  struct Case {
    double x, y, z;
    int rc;
    int32_t cell, material, depth;
  } const cases[] = {
      {0, 0, 0, 0, 10, 1, 0},
      {0.8, 0.8, 0, 0, 20, 2, 0},
      {1.5, 0, 0, 0, 30, 0, 0},
      {5, 5, 5, -1, -1, 0, -1},  // universe 5 is not searched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ' ' << c.y << ' ' << c.z);
    EXPECT_EQ(vexo_find_cell_lazy(s, c.x, c.y, c.z, &cell, &material, &depth), c.rc);
    EXPECT_EQ(cell, c.cell);
    EXPECT_EQ(material, c.material);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(vexo_find_cell_lazy(s, c.x, c.y, c.z, nullptr, nullptr, nullptr), c.rc);
  }
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
  EXPECT_EQ(vexo_find_cell_lazy(nullptr, 0, 0, 0, &cell, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// A system with fills is not searched flat: without the universe index the
// deepest-cell search refuses it rather than answer with the container,
// while the whole-system queries build the index on demand.
TEST(SystemQueries, NestedSystemsNeedTheUniverseIndex) {
  pin_cell m;
  vexo_system_t* s = m.sys.get();
  // The outer box is filled with universe 5 (a sphere at (5,5,5), outside
  // the box): points in the box but in neither pin cell lie in no cell.
  ASSERT_EQ(vexo_set_cell_fill(s, (size_t)m.outer, 5, 0), 0);
  vexo_cell_hit_t hit;
  EXPECT_EQ(vexo_find_deepest_cell_hit_at_point(s, 0, 0, 0, &hit), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  EXPECT_STREQ(vexo_get_error_detail(), "universe index is not prepared; call vexo_prepare_query_acceleration()");

  EXPECT_EQ(vexo_identify_cell_at_point(s, 0, 0, 0), m.fuel);
  EXPECT_TRUE(vexo_system_query_cache_ready(s, VEXO_QUERY_CACHE_UNIVERSES));
  EXPECT_EQ(vexo_identify_cell_at_point(s, 1.5, 0, 0), -1);  // flat: the outer cell
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
  EXPECT_EQ(vexo_material_at_point(s, 0.8, 0.8, 0), 2);
  ASSERT_EQ(vexo_find_deepest_cell_hit_at_point(s, 0, 0, 0, &hit), 0);
  EXPECT_EQ(hit.cell_index, m.fuel);
}

// Boxes as planes: A = [0,2]^3; B touches A along x = 2; C, a sphere inside
// A, is the planted overlap; D overlaps A but lives in universe 5.
TEST(SystemQueries, OverlapScreening) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int a = vexo_add_cell(s, 1, slab_box(s, 0, 2, 0, 2, 0, 2), -1, 1, 0);
  int b = vexo_add_cell(s, 2, slab_box(s, 2, 4, 0, 2, 0, 2), -1, 1, 0);
  int c = vexo_add_cell(s, 3, sphere(s, 1, 1, 1, 0.5), -1, 1, 0);
  int d = vexo_add_cell(s, 4, slab_box(s, 0.5, 1.5, 0.5, 1.5, 0.5, 1.5), -1, 1, 5);
  vexo_add_cell(s, 5, VEXO_INVALID_ID, -1, 1, 0);  // no region: skipped
  vexo_add_cell(s, 6, slab_box(s, 10, 12, 0, 2, 0, 2), -1, 1, 0);

  std::vector<int32_t> pairs(2 * 16, -1);
  ASSERT_EQ(vexo_find_overlaps(s, pairs.data(), 16), 1);
  EXPECT_EQ(pairs[0], a);
  EXPECT_EQ(pairs[1], c);

  // The same cell D in universe 0 overlaps A and C (its box holds C's
  // centre): the universe alone kept it out.
  s->cells.data[d].universe_id = 0;
  ASSERT_EQ(vexo_find_overlaps(s, pairs.data(), 16), 3);
  const std::vector<int32_t> want = {a, c, a, d, c, d};
  EXPECT_EQ(std::vector<int32_t>(pairs.begin(), pairs.begin() + 6), want);

  // The limit stops the screen; pairs come in index order.
  std::vector<int32_t> one(2, -1);
  EXPECT_EQ(vexo_find_overlaps(s, one.data(), 1), 1);
  EXPECT_EQ(one, std::vector<int32_t>({a, c}));
  EXPECT_EQ(vexo_find_overlaps(s, pairs.data(), 0), 0);

  EXPECT_EQ(vexo_find_overlaps(nullptr, pairs.data(), 4), 0);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_find_overlaps(s, nullptr, 4), 0);

  vexo_interrupt();
  EXPECT_EQ(vexo_find_overlaps(s, pairs.data(), 16), -1);
  vexo_clear_interrupt();
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
  EXPECT_STREQ(vexo_get_error_detail(), "Operation interrupted");
  (void)b;
}
