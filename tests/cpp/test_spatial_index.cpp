// The spatial index: instances through fills, their boxes, box and point
// queries, and point location with the per-thread chain cache. Expected
// boxes and chains are worked out by hand from the geometry written next to
// each model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csg_fixture.hpp"
#include "universe_models.hpp"
#include "vexo.h"
#include "vexo_spatial_index.h"
#include "vexo_test_support.hpp"

using csg_test::slab_box;
using csg_test::sphere;

namespace {

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

// A system built cell by cell: materials are made on first use, fills are
// set and the caches invalidated as an edit would.
struct model {
  csg_test::system_ptr sys = csg_test::make_system();

  vexo_system_t* s() const { return sys.get(); }

  int cell(int32_t id, vexo_node_id_t root, int32_t material, int32_t universe) {
    int mi = -1;
    if (material > 0) {
      mi = vexo_find_material_by_id(s(), material);
      if (mi < 0) mi = vexo_add_material(s(), material);
    }
    return vexo_add_cell_with_id(s(), id, root, mi, 1.0, universe);
  }

  void fill(int cell_index, int32_t universe, int32_t transform = 0) {
    vexo_set_cell_fill(s(), (size_t)cell_index, universe, transform);
    vexo_system_invalidate_query_caches(s(), -1);
  }

  // MCNP TR values: displacement, then the images of the local axes x', y',
  // z' in the parent frame (R column by column).
  void transform(int32_t id, const std::vector<double>& values) {
    ASSERT_EQ(vexo_add_transform(s(), id, values.data(), (int)values.size(), false), 0) << vexo_get_error_detail();
  }

  void prepare() const { ASSERT_EQ(vexo_prepare_query_acceleration(s()), 0) << vexo_get_error_detail(); }

  const vexo_spatial_index_t& index() const { return *s()->spatial_index; }

  // The instance of cell `id` (the first one in walk order), or null.
  const vexo_cell_instance_t* instance_of(int32_t id) const {
    const vexo_spatial_index_t& idx = index();
    for (size_t i = 0; i < idx.instances.count; ++i)
      if (s()->cells.data[idx.instances.data[i].cell_index].mc_cell_id == id) return &idx.instances.data[i];
    return nullptr;
  }

  std::vector<vexo_cell_hit_t> find(double x, double y, double z, size_t max_hits = 16) const {
    std::vector<vexo_cell_hit_t> hits(max_hits);
    const int n = vexo_spatial_find_cells_at_point(s(), x, y, z, hits.data(), max_hits);
    EXPECT_GE(n, 0) << vexo_get_error_detail();
    hits.resize(n < 0 ? 0 : (size_t)n);
    return hits;
  }
};

// Hides the index's search structures (BVH and point grid) while alive, so
// that only the calling thread's cache can answer a point query.
class hidden_search {
 public:
  explicit hidden_search(vexo_spatial_index_t* idx)
      : idx_(idx), nodes_(idx->nodes.count), grid_(idx->grid_start) {
    idx->nodes.count = 0;
    idx->grid_start = nullptr;
  }
  ~hidden_search() {
    idx_->nodes.count = nodes_;
    idx_->grid_start = grid_;
  }
  hidden_search(const hidden_search&) = delete;
  hidden_search& operator=(const hidden_search&) = delete;

 private:
  vexo_spatial_index_t* idx_;
  size_t nodes_;
  uint32_t* grid_;
};

std::vector<int32_t> cell_ids(const std::vector<vexo_cell_hit_t>& hits) {
  std::vector<int32_t> ids;
  for (const auto& h : hits) ids.push_back(h.cell_id);
  return ids;
}

void expect_box(const vexo_bbox_t& b, const vexo_bbox_t& e) {
  EXPECT_DOUBLE_EQ(b.min_x, e.min_x);
  EXPECT_DOUBLE_EQ(b.max_x, e.max_x);
  EXPECT_DOUBLE_EQ(b.min_y, e.min_y);
  EXPECT_DOUBLE_EQ(b.max_y, e.max_y);
  EXPECT_DOUBLE_EQ(b.min_z, e.min_z);
  EXPECT_DOUBLE_EQ(b.max_z, e.max_z);
}

// Nested model used by several tests (all boxes axis-aligned):
//   universe 0: cell 1 = [0,10]^3 filled with universe 1 translated by
//               (20, 0, 0), so it covers [20,30] x [0,10] x [0,10] globally
//               (the container's own region is [0,10]^3 in the parent frame:
//               the fill transformation places only what fills it);
//               cell 2 = [40,50]^3, material 2 (terminal);
//               cells 3 and 4 = [60,70]^3 and [65,75]^3, overlapping, materials 3 and 4.
//   universe 1: cell 10 = [1,4]^3, filled with universe 2 (no transformation);
//               cell 11 = [5,9]^3, material 11.
//               Local [1,4]^3 + (20,0,0) = global [21,24] x [1,4] x [1,4].
//   universe 2: cell 20 = [2,3]^3, material 20.
// Container cell 1's region is [0,10]^3 in universe 0's frame while its
// contents sit at x 20..30 through the translation, so the contents must be
// clipped away; cell 5 is the container whose fill lies inside it.
//   universe 0: cell 5 = [100,110] x [0,10] x [0,10], filled with universe 1
//               through TR 2 = translation (100, 0, 0).
struct nested_model : model {
  int c1, c2, c3, c4, c5, c10, c11, c20;
  nested_model() {
    vexo_system_t* m = s();
    c1 = cell(1, slab_box(m, 0, 10, 0, 10, 0, 10), 0, 0);
    c2 = cell(2, slab_box(m, 40, 50, 40, 50, 40, 50), 2, 0);
    c3 = cell(3, slab_box(m, 60, 70, 60, 70, 60, 70), 3, 0);
    c4 = cell(4, slab_box(m, 65, 75, 65, 75, 65, 75), 4, 0);
    c5 = cell(5, slab_box(m, 100, 110, 0, 10, 0, 10), 0, 0);
    c10 = cell(10, slab_box(m, 1, 4, 1, 4, 1, 4), 0, 1);
    c11 = cell(11, slab_box(m, 5, 9, 5, 9, 5, 9), 11, 1);
    c20 = cell(20, slab_box(m, 2, 3, 2, 3, 2, 3), 20, 2);
    transform(1, {20, 0, 0});
    transform(2, {100, 0, 0});
    fill(c1, 1, 1);
    fill(c5, 1, 2);
    fill(c10, 2);
  }
};

}  // namespace

TEST(SpatialIndex, EmptySystemAndUnpreparedQueries) {
  model m;
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(m.s()));
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(nullptr));
  EXPECT_EQ(vexo_spatial_get_instance_count(m.s()), 0u);
  vexo_cell_hit_t hits[4];
  vexo_spatial_hit_t shits[4];
  const vexo_bbox_t box = {-1, 1, -1, 1, -1, 1};
  // Each query refuses to run before the index exists.
  struct query {
    const char* what;
    int (*run)(const vexo_system_t*, vexo_cell_hit_t*, vexo_spatial_hit_t*, const vexo_bbox_t*);
  } const queries[] = {
      {"find", [](const vexo_system_t* s, vexo_cell_hit_t* h, vexo_spatial_hit_t*,
                  const vexo_bbox_t*) { return vexo_spatial_find_cells_at_point(s, 0, 0, 0, h, 4); }},
      {"point", [](const vexo_system_t* s, vexo_cell_hit_t*, vexo_spatial_hit_t* h,
                   const vexo_bbox_t*) { return vexo_spatial_query_point(s, 0, 0, 0, h, 4); }},
      {"region", [](const vexo_system_t* s, vexo_cell_hit_t*, vexo_spatial_hit_t* h,
                    const vexo_bbox_t* b) { return vexo_spatial_query_region(s, b, h, 4); }},
      {"slice", [](const vexo_system_t* s, vexo_cell_hit_t*, vexo_spatial_hit_t* h,
                   const vexo_bbox_t*) { return vexo_spatial_query_slice_z(s, 0, -1, 1, -1, 1, h, 4); }},
      {"batch", [](const vexo_system_t* s, vexo_cell_hit_t* h, vexo_spatial_hit_t*, const vexo_bbox_t*) {
         const double p[3] = {0, 0, 0};
         int32_t count = 7;
         return vexo_spatial_find_cells_batch(s, p, 1, h, 4, &count);
       }}};
  for (const auto& q : queries) {
    SCOPED_TRACE(q.what);
    EXPECT_EQ(q.run(m.s(), hits, shits, &box), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
    EXPECT_STREQ(vexo_get_error_detail(), "spatial index is not prepared; call vexo_prepare_query_acceleration()");
  }

  // A system without cells builds an index without instances.
  m.prepare();
  EXPECT_FALSE(vexo_spatial_index_needs_rebuild(m.s()));
  EXPECT_EQ(vexo_spatial_get_instance_count(m.s()), 0u);
  EXPECT_EQ(m.index().nodes.count, 0u);
  for (const auto& q : queries) {
    SCOPED_TRACE(q.what);
    EXPECT_EQ(q.run(m.s(), hits, shits, &box), 0);
  }
}

TEST(SpatialIndex, ArgumentErrors) {
  nested_model m;
  m.prepare();
  vexo_cell_hit_t hits[4];
  vexo_spatial_hit_t shits[4];
  const double p[3] = {45, 45, 45};
  int32_t counts[1];
  const vexo_bbox_t box = {0, 1, 0, 1, 0, 1};
  const vexo_system_t* s = m.s();
  const auto no_op = [](const vexo_cell_instance_t*, uint32_t, void*) {};
  struct error_case {
    const char* what;
    std::function<int()> call;
    int code;
    const char* prefix;
  } const cases[] = {
      {"find NULL system", [&] { return vexo_spatial_find_cells_at_point(nullptr, 0, 0, 0, hits, 4); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_find_cells_at_point:"},
      {"find NULL hits", [&] { return vexo_spatial_find_cells_at_point(s, 0, 0, 0, nullptr, 4); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_find_cells_at_point:"},
      {"find max_hits 0", [&] { return vexo_spatial_find_cells_at_point(s, 0, 0, 0, hits, 0); },
       VEXO_ERR_INVALID_ARG, "vexo_spatial_find_cells_at_point:"},
      {"batch NULL points", [&] { return vexo_spatial_find_cells_batch(s, nullptr, 1, hits, 4, counts); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_find_cells_batch:"},
      {"batch NULL counts", [&] { return vexo_spatial_find_cells_batch(s, p, 1, hits, 4, nullptr); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_find_cells_batch:"},
      {"batch max 0", [&] { return vexo_spatial_find_cells_batch(s, p, 1, hits, 0, counts); },
       VEXO_ERR_INVALID_ARG, "vexo_spatial_find_cells_batch:"},
      {"batch beyond addressing", [&] { return vexo_spatial_find_cells_batch(s, p, SIZE_MAX / 2, hits, 4, counts); },
       VEXO_ERR_INVALID_ARG, "vexo_spatial_find_cells_batch:"},
      {"region NULL box", [&] { return vexo_spatial_query_region(s, nullptr, shits, 4); }, VEXO_ERR_NULL_ARG,
       "vexo_spatial_query_region:"},
      {"slice NULL hits", [&] { return vexo_spatial_query_slice_z(s, 0, 0, 1, 0, 1, nullptr, 4); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_query_slice_z:"},
      {"point NULL system", [&] { return vexo_spatial_query_point(nullptr, 0, 0, 0, shits, 4); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_query_point:"},
      {"traverse NULL box", [&] { return vexo_spatial_traverse(s->spatial_index, nullptr, no_op, nullptr); },
       VEXO_ERR_NULL_ARG, "vexo_spatial_traverse:"},
      {"build NULL", [&] { return vexo_spatial_index_build(nullptr); }, VEXO_ERR_NULL_ARG,
       "vexo_spatial_index_build:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vexo_clear_error_detail();
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), c.prefix)) << vexo_get_error_detail();
  }
  // An empty batch is no error; a box query with room for no hit writes none.
  EXPECT_EQ(vexo_spatial_find_cells_batch(s, nullptr, 0, nullptr, 4, nullptr), 0);
  EXPECT_EQ(vexo_spatial_query_region(s, &box, shits, 0), 0);
}

TEST(SpatialIndex, InstancesThroughFills) {
  nested_model m;
  m.prepare();
  const vexo_spatial_index_t& idx = m.index();
  // Walk order: 1, 2, 3, 4, 5, then under 5: 10, 20, 11. Cell 1's contents
  // sit at x 20..30, outside its own region [0,10]^3, and are dropped.
  const int32_t expected[] = {1, 2, 3, 4, 5, 10, 20, 11};
  ASSERT_EQ(idx.instances.count, std::size(expected));
  EXPECT_EQ(vexo_spatial_get_instance_count(m.s()), std::size(expected));
  for (size_t i = 0; i < idx.instances.count; ++i)
    EXPECT_EQ(m.s()->cells.data[idx.instances.data[i].cell_index].mc_cell_id, expected[i]) << i;

  const vexo_cell_instance_t* i10 = m.instance_of(10);
  const vexo_cell_instance_t* i20 = m.instance_of(20);
  ASSERT_TRUE(i10 && i20);
  EXPECT_EQ(i10->depth, 1);
  EXPECT_EQ(i10->universe_id, 1);
  EXPECT_FALSE(i10->is_terminal);
  EXPECT_EQ(i10->parent_cell_index, (uint32_t)m.c5);
  EXPECT_EQ(i10->parent_instance_index, 4u);
  EXPECT_EQ(i20->depth, 2);
  EXPECT_TRUE(i20->is_terminal);
  EXPECT_EQ(i20->parent_cell_index, (uint32_t)m.c10);
  // Local [1,4]^3 and [2,3]^3 moved by (100, 0, 0).
  expect_box(i10->global_bbox, {101, 104, 1, 4, 1, 4});
  expect_box(i20->global_bbox, {102, 103, 2, 3, 2, 3});
  EXPECT_DOUBLE_EQ(idx.transforms.data[i20->transform_index].m[3], 100.0);
  EXPECT_TRUE(idx.transforms.data[i20->transform_index].has_inverse);
  expect_box(idx.bounds, {0, 110, 0, 75, 0, 75});
  EXPECT_EQ(m.instance_of(1)->parent_cell_index, UINT32_MAX);

  // Traversal reports every instance whose box overlaps the query box.
  struct tally {
    std::vector<uint32_t> seen;
  } t;
  const vexo_bbox_t everything = {-1, 200, -1, 200, -1, 200};
  EXPECT_EQ(vexo_spatial_traverse(&idx, &everything,
                                  [](const vexo_cell_instance_t*, uint32_t i, void* u) {
                                    static_cast<tally*>(u)->seen.push_back(i);
                                  },
                                  &t),
            8);
  EXPECT_EQ(t.seen.size(), 8u);
}

TEST(SpatialIndex, CellBoxes) {
  // A cell whose root carries no valid box and whose recomputed box reaches
  // the infinite box (the half-space x < 0) gets the +-1e6 box.
  {
    model m;
    const vexo_node_id_t half = csg_test::plane(m.s(), 1, 0, 0, 0, -1);
    m.cell(1, half, 1, 0);
    vexo_get_node(m.s(), half)->bbox = vexo_bbox_empty();
    m.prepare();
    expect_box(m.instance_of(1)->global_bbox, {-1e6, 1e6, -1e6, 1e6, -1e6, 1e6});
    // The index finds the instance inside that box only. (Containment itself
    // rejects every point by the root's invalid box.)
    vexo_spatial_hit_t hit;
    EXPECT_EQ(vexo_spatial_query_point(m.s(), -5, 3, 2, &hit, 1), 1);
    EXPECT_EQ(vexo_spatial_query_point(m.s(), -999999, 0, 0, &hit, 1), 1);
    EXPECT_EQ(hit.cell_id, 1);
    EXPECT_EQ(vexo_spatial_query_point(m.s(), -2e6, 0, 0, &hit, 1), 0);
  }
  // A cylinder infinite along its local z, turned by a quarter turn about x
  // (x' -> x, y' -> z, z' -> -y): its box is infinite along global y, finite
  // (and never NaN: 0 times infinity) elsewhere, then clipped by the
  // container [-5,5]^3.
  {
    model m;
    vexo_system_t* s = m.s();
    const int c = m.cell(1, slab_box(s, -5, 5, -5, 5, -5, 5), 0, 0);
    m.cell(10, csg_test::cylinder_z(s, 0, 0, 1, -1), 10, 1);
    m.cell(11, csg_test::cylinder_z(s, 0, 0, 1, +1), 11, 1);
    m.transform(3, {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0});
    m.fill(c, 1, 3);
    m.prepare();
    const vexo_spatial_index_t& idx = m.index();
    for (size_t i = 0; i < idx.instances.count; ++i) {
      const vexo_bbox_t& b = idx.instances.data[i].global_bbox;
      for (double v : {b.min_x, b.max_x, b.min_y, b.max_y, b.min_z, b.max_z}) EXPECT_FALSE(std::isnan(v)) << i;
    }
    expect_box(m.instance_of(10)->global_bbox, {-1, 1, -5, 5, -1, 1});
    expect_box(m.instance_of(11)->global_bbox, {-5, 5, -5, 5, -5, 5});
    // (0, 3, 0.5) is local (0, 0.5, -3): inside the cylinder; (0, 0, 2) is
    // local (0, 2, 0): outside.
    auto hits = m.find(0, 3, 0.5);
    ASSERT_EQ(cell_ids(hits), (std::vector<int32_t>{1, 10}));
    EXPECT_NEAR(hits[1].local_x, 0.0, 1e-12);
    EXPECT_NEAR(hits[1].local_y, 0.5, 1e-12);
    EXPECT_NEAR(hits[1].local_z, -3.0, 1e-12);
    EXPECT_EQ(cell_ids(m.find(0, 0, 2)), (std::vector<int32_t>{1, 11}));
  }
}

TEST(SpatialIndex, ChainsAtPoints) {
  nested_model m;
  m.prepare();
  struct chain_case {
    const char* what;
    double x, y, z;
    std::vector<int32_t> cells;
    std::vector<int32_t> materials;
  } const cases[] = {
      {"three levels", 102.5, 2.5, 2.5, {5, 10, 20}, {0, 0, 20}},
      {"second level terminal", 106, 6, 6, {5, 11}, {0, 11}},
      {"container whose contents miss the point", 103.5, 3.5, 3.5, {5, 10}, {0, 0}},
      {"container only", 100.5, 0.5, 0.5, {5}, {0}},
      {"container with its contents clipped away", 5, 5, 5, {1}, {0}},
      {"terminal in universe 0", 45, 45, 45, {2}, {2}},
      {"overlapping cells of universe 0, in instance order", 67, 67, 67, {3, 4}, {3, 4}},
      {"outside every cell", 200, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hits = m.find(c.x, c.y, c.z);
    ASSERT_EQ(cell_ids(hits), c.cells);
    for (size_t k = 0; k < hits.size(); ++k) {
      EXPECT_EQ(hits[k].material_id, c.materials[k]);
      EXPECT_EQ(hits[k].cell_index, vexo_find_cell_by_id(m.s(), c.cells[k]));
    }
  }
  // Depths, fills, universes and local points of the three-level chain: the
  // universes 1 and 2 are moved by (100, 0, 0).
  const auto hits = m.find(102.5, 2.5, 2.5);
  const int32_t depth[] = {0, 1, 2}, universe[] = {0, 1, 2}, fill[] = {1, 2, 0};
  const double local_x[] = {102.5, 2.5, 2.5};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(hits[k].depth, depth[k]);
    EXPECT_EQ(hits[k].universe_id, universe[k]);
    EXPECT_EQ(hits[k].fill_universe, fill[k]);
    EXPECT_DOUBLE_EQ(hits[k].local_x, local_x[k]);
    EXPECT_DOUBLE_EQ(hits[k].local_y, 2.5);
  }
  // max_hits keeps the first hits of the chain.
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5, 2)), (std::vector<int32_t>{5, 10}));
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5, 1)), (std::vector<int32_t>{5}));
}

TEST(SpatialIndex, BoxAndPointQueries) {
  nested_model m;
  m.prepare();
  vexo_spatial_hit_t hits[16];
  auto ids = [&](int n) {
    std::vector<int32_t> v;
    for (int k = 0; k < n; ++k) v.push_back(hits[k].cell_id);
    std::sort(v.begin(), v.end());
    return v;
  };
  struct region_case {
    const char* what;
    vexo_bbox_t box;
    std::vector<int32_t> terminal_cells;  // sorted
  } const regions[] = {
      {"one cell of universe 0", {39, 51, 39, 51, 39, 51}, {2}},
      {"containers are skipped", {100, 110, 0, 10, 0, 10}, {11, 20}},
      {"touching a face counts", {50, 60, 50, 60, 50, 60}, {2, 3}},
      {"nothing", {-10, -5, -10, -5, -10, -5}, {}},
  };
  for (const auto& r : regions) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ids(vexo_spatial_query_region(m.s(), &r.box, hits, 16)), r.terminal_cells);
  }
  const vexo_bbox_t both = {100, 110, 0, 10, 0, 10};
  EXPECT_EQ(vexo_spatial_query_region(m.s(), &both, hits, 1), 1);

  // Slabs: z = 2.5 crosses cell 20 only among the terminal cells of
  // y in [0, 10]; z = 67 crosses both overlapping cells; z = 3 touches the
  // top face of cell 20 within the slab's thickness.
  EXPECT_EQ(ids(vexo_spatial_query_slice_z(m.s(), 2.5, 0, 200, 0, 10, hits, 16)), std::vector<int32_t>{20});
  EXPECT_EQ(ids(vexo_spatial_query_slice_z(m.s(), 67, 0, 100, 0, 100, hits, 16)), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(ids(vexo_spatial_query_slice_z(m.s(), 3 + 1e-11, 0, 200, 0, 10, hits, 16)), std::vector<int32_t>{20});

  // Point query: every instance whose box holds the point, by depth, then
  // instance index; containers included.
  int n = vexo_spatial_query_point(m.s(), 102.5, 2.5, 2.5, hits, 16);
  ASSERT_EQ(n, 3);
  const int32_t cells[] = {5, 10, 20};
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(hits[k].cell_id, cells[k]);
    EXPECT_EQ(hits[k].depth, k);
    EXPECT_EQ(hits[k].is_terminal, k == 2);
  }
  EXPECT_DOUBLE_EQ(hits[2].transform.m[3], 100.0);
  EXPECT_EQ(hits[1].instance_index, 5u);
  EXPECT_EQ(vexo_spatial_query_point(m.s(), 102.5, 2.5, 2.5, hits, 2), 2);
  EXPECT_EQ(hits[1].cell_id, 10);
  n = vexo_spatial_query_point(m.s(), 67, 67, 67, hits, 16);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(hits[0].cell_id, 3);
  EXPECT_EQ(hits[1].cell_id, 4);
  // A point on a box face, and one just beyond the widening.
  EXPECT_EQ(vexo_spatial_query_point(m.s(), 50, 45, 45, hits, 16), 1);
  EXPECT_EQ(vexo_spatial_query_point(m.s(), 50 + 1e-6, 45, 45, hits, 16), 0);
}

TEST(SpatialIndex, CacheReuseAndInvalidation) {
  nested_model m;
  m.prepare();
  vexo_spatial_index_t* idx = m.s()->spatial_index;
  ASSERT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));
  {
    hidden_search hide(idx);
    auto hits = m.find(102.6, 2.7, 2.8);
    EXPECT_EQ(cell_ids(hits), (std::vector<int32_t>{5, 10, 20}));
    if (hits.size() == 3) EXPECT_NEAR(hits[2].local_x, 2.6, 1e-12);
    // A point outside the cached chain goes to the (hidden) search.
    EXPECT_TRUE(m.find(106, 6, 6).empty());
  }
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));

  // A new geometry generation makes the cache stale. Invalidating only the
  // surface BVH keeps this index but moves the generation on.
  vexo_system_invalidate_query_caches(m.s(), VEXO_QUERY_CACHE_BVH);
  ASSERT_EQ(m.s()->spatial_index, idx);
  {
    hidden_search hide(idx);
    EXPECT_TRUE(m.find(102.5, 2.5, 2.5).empty());
  }

  // After an edit the answer follows the new geometry.
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));
  m.s()->cells.data[m.c20].material_id = 99;
  vexo_system_invalidate_query_caches(m.s(), -1);
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(m.s()));
  m.prepare();
  auto hits = m.find(102.5, 2.5, 2.5);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[2].material_id, 99);

  // A cache of another system is never used for this one.
  nested_model other;
  other.prepare();
  hidden_search hide(other.s()->spatial_index);
  EXPECT_TRUE(other.find(102.5, 2.5, 2.5).empty());
}

TEST(SpatialIndex, IncompleteChainIsNotReusedFromCache) {
  nested_model m;
  m.prepare();
  // Cell 10 holds the point but nothing of universe 2 does: the chain stops
  // at a filled cell. A point of cell 20 passes every test of that chain and
  // must still find cell 20.
  EXPECT_EQ(cell_ids(m.find(103.5, 3.5, 3.5)), (std::vector<int32_t>{5, 10}));
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));
  // Likewise for a chain cut by max_hits, and for two overlapping cells of
  // universe 0 (a point of only one of them must not be answered with both).
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5, 1)), (std::vector<int32_t>{5}));
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));
  EXPECT_EQ(cell_ids(m.find(67, 67, 67)), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(cell_ids(m.find(62, 62, 62)), (std::vector<int32_t>{3}));
}

namespace {

// Three lattice elements along x (pitch 2, lower-left (0, 0, -1)), filled
// with two pin universes of the same shape whose outer cells are unbounded:
//   universe 0: cell 1 = [0,6] x [0,2] x [-1,1], filled with universe 1;
//   universe 1: cell 2, a rectangular lattice 0:2 0:0 0:0 of universes
//               2, 2, 3 (its region is element 0's square, which location
//               ignores);
//   universe 2: cell 20 = inside cylinder r 0.5 (material 10), cell 21 =
//               outside it (material 1);
//   universe 3: cell 30 = inside cylinder r 0.5 (material 5), cell 31 =
//               outside it (material 6).
// Elements are centred at (1, 1, 0), (3, 1, 0) and (5, 1, 0).
struct lattice_model : model {
  int c1, c2;
  lattice_model() {
    vexo_system_t* m = s();
    c1 = cell(1, slab_box(m, 0, 6, 0, 2, -1, 1), 0, 0);
    c2 = cell(2, slab_box(m, 0, 2, 0, 2, -1, 1), 0, 1);
    cell(20, csg_test::cylinder_z(m, 0, 0, 0.5, -1), 10, 2);
    cell(21, csg_test::cylinder_z(m, 0, 0, 0.5, +1), 1, 2);
    cell(30, csg_test::cylinder_z(m, 0, 0, 0.5, -1), 5, 3);
    cell(31, csg_test::cylinder_z(m, 0, 0, 0.5, +1), 6, 3);
    fill(c1, 1);
    const int32_t dims[6] = {0, 2, 0, 0, 0, 0};
    const double pitch[3] = {2, 2, 2}, lower_left[3] = {0, 0, -1};
    const int32_t universes[3] = {2, 2, 3};
    EXPECT_EQ(vexo_cell_set_lattice(m, (size_t)c2, 1, dims, pitch, lower_left, universes, 3), 0);
  }
};

}  // namespace

TEST(SpatialIndex, LatticeChains) {
  lattice_model m;
  m.prepare();
  // The lattice is a terminal instance covering its container.
  const vexo_cell_instance_t* lat = m.instance_of(2);
  ASSERT_NE(lat, nullptr);
  EXPECT_TRUE(lat->is_terminal);
  EXPECT_TRUE(lat->is_lattice);
  expect_box(lat->global_bbox, {0, 6, 0, 2, -1, 1});
  EXPECT_EQ(m.index().instances.count, 2u);

  auto hits = m.find(1.9, 1.0, 0);
  ASSERT_EQ(cell_ids(hits), (std::vector<int32_t>{1, 2, 21}));
  EXPECT_EQ(hits[1].fill_universe, 2);  // the element's universe
  EXPECT_EQ(hits[2].depth, 2);
  EXPECT_DOUBLE_EQ(hits[2].local_x, 1.9 - 1.0);
  EXPECT_EQ(hits[2].material_id, 1);

  // In element 1 the point lies in the fuel. Its point in element 0's frame,
  // (2, 0, 0), is in the unbounded outer cell: the chain must be tested
  // again in the element the point is in.
  hits = m.find(3.0, 1.0, 0);
  ASSERT_EQ(cell_ids(hits), (std::vector<int32_t>{1, 2, 20}));
  EXPECT_EQ(hits[2].material_id, 10);
  EXPECT_DOUBLE_EQ(hits[2].local_x, 0.0);
  EXPECT_DOUBLE_EQ(hits[1].local_x, 3.0);
  // Element 2 holds the other universe, of the same shape.
  hits = m.find(5.0, 1.0, 0);
  ASSERT_EQ(cell_ids(hits), (std::vector<int32_t>{1, 2, 30}));
  EXPECT_EQ(hits[1].fill_universe, 3);
  EXPECT_EQ(hits[2].universe_id, 3);
  EXPECT_EQ(hits[2].material_id, 5);

  // With the index's search hidden: within one element the cache answers
  // alone; elsewhere the chain is found again below the lattice (the only
  // cell of its universe).
  {
    hidden_search hide(m.s()->spatial_index);
    EXPECT_EQ(cell_ids(m.find(5.2, 1.1, 0.5)), (std::vector<int32_t>{1, 2, 30}));
    EXPECT_EQ(cell_ids(m.find(5.9, 1.0, 0)), (std::vector<int32_t>{1, 2, 31}));
    hits = m.find(1.2, 1.0, 0);
    ASSERT_EQ(cell_ids(hits), (std::vector<int32_t>{1, 2, 20}));
    EXPECT_NEAR(hits[2].local_x, 0.2, 1e-12);
    EXPECT_EQ(cell_ids(m.find(3.9, 1.0, 0)), (std::vector<int32_t>{1, 2, 21}));
    EXPECT_EQ(cell_ids(m.find(4.2, 1.0, 0)), (std::vector<int32_t>{1, 2, 31}));
  }
}

TEST(SpatialIndex, NestingDeeperThanTheLimitIsCut) {
  // Universe k holds one cell [0,1]^3 filled with universe k + 1, for k up
  // to 39; universe 40 holds a terminal cell.
  model m;
  for (int k = 0; k <= 40; ++k) {
    const int c = m.cell(100 + k, slab_box(m.s(), 0, 1, 0, 1, 0, 1), k == 40 ? 7 : 0, k);
    if (k < 40) m.fill(c, k + 1);
  }
  {
    vexo_test::log_capture log(VEXO_LOG_LEVEL_INFO);
    m.prepare();
    EXPECT_EQ(log.count("Spatial index build: 32 instances (0 terminal, 32 container), max depth 31"), 1u);
    EXPECT_EQ(log.count("nested deeper than 32 levels"), 1u);
  }
  auto hits = m.find(0.5, 0.5, 0.5, 64);
  ASSERT_EQ(hits.size(), 32u);
  for (size_t k = 0; k < hits.size(); ++k) EXPECT_EQ(hits[k].depth, (int32_t)k);
  EXPECT_EQ(hits.back().fill_universe, 32);

  // A fill made cyclic behind the universe index's back (which refuses
  // cycles): cell 140 now fills its own universe.
  m.s()->cells.data[vexo_find_cell_by_id(m.s(), 140)].fill_universe = 40;
  vexo_system_invalidate_query_caches(m.s(), VEXO_QUERY_CACHE_SPATIAL);
  ASSERT_EQ(vexo_spatial_index_build(m.s()), 0) << vexo_get_error_detail();
  EXPECT_EQ(vexo_spatial_get_instance_count(m.s()), 32u);
  EXPECT_EQ(m.find(0.5, 0.5, 0.5, 64).size(), 32u);
}

TEST(SpatialIndex, RepeatedCyclicFillsFailCleanly) {
  // Two cells of universe 1 both filled with universe 1: every level doubles
  // the instances, so the walk must stop at its instance limit instead of
  // placing 2^32 of them.
  model m;
  const int c0 = m.cell(1, slab_box(m.s(), 0, 1, 0, 1, 0, 1), 0, 0);
  const int a = m.cell(2, slab_box(m.s(), 0, 1, 0, 1, 0, 1), 0, 1);
  const int b = m.cell(3, slab_box(m.s(), 0, 1, 0, 1, 0, 1), 0, 1);
  m.fill(c0, 1);
  m.prepare();
  // Behind the universe index's back, which refuses cycles.
  m.s()->cells.data[a].fill_universe = 1;
  m.s()->cells.data[b].fill_universe = 1;
  vexo_system_invalidate_query_caches(m.s(), VEXO_QUERY_CACHE_SPATIAL);
  EXPECT_EQ(vexo_spatial_index_build(m.s()), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);
  EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_spatial_index_build:")) << vexo_get_error_detail();
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(m.s()));
  EXPECT_EQ(m.s()->spatial_build_state, 0);
  EXPECT_EQ(m.s()->spatial_index, nullptr);
  EXPECT_FALSE(vexo_system_query_cache_ready(m.s(), VEXO_QUERY_CACHE_SPATIAL));
}

TEST(SpatialIndex, BuildPhasesAndState) {
  nested_model m;
  vexo_test::log_capture log(VEXO_LOG_LEVEL_DEBUG);
  m.prepare();
  const char* phases[] = {
      "Spatial index phase: start",
      "Spatial index phase: ensure universe index",
      "Spatial index phase: ensure cell surface index",
      "Spatial index phase: reset existing index",
      "Spatial index phase: count instances",
      "Spatial index phase: allocate index storage",
      "Spatial index phase: collect instances",
      "Spatial index build: 8 instances (5 terminal, 3 container), max depth 2",
      "Spatial index memory estimate: hot_instances=",
      "Spatial index timing: count=",
      "Spatial index phase: build bvh",
      "Spatial index ready: 3 nodes, total build ",
  };
  std::vector<std::string> spatial;
  for (const auto& line : log.lines())
    if (line.rfind("Spatial index", 0) == 0) spatial.push_back(line);
  ASSERT_EQ(spatial.size(), std::size(phases));
  for (size_t k = 0; k < spatial.size(); ++k) EXPECT_EQ(spatial[k].rfind(phases[k], 0), 0u) << spatial[k];

  EXPECT_EQ(m.s()->spatial_build_state, 2);
  EXPECT_TRUE(vexo_system_query_cache_ready(m.s(), VEXO_QUERY_CACHE_SPATIAL));
  EXPECT_TRUE(m.index().built);
  // Built already: a direct call returns at once.
  EXPECT_EQ(vexo_spatial_index_build(m.s()), 0);
  EXPECT_EQ(log.count("Spatial index phase: start"), 1u);

  // Invalidation frees it; a direct call rebuilds it together with the
  // universe and cell-surface indices it reads.
  vexo_system_invalidate_query_caches(m.s(), -1);
  EXPECT_EQ(m.s()->spatial_index, nullptr);
  EXPECT_EQ(m.s()->spatial_build_state, 0);
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(m.s()));
  ASSERT_EQ(vexo_spatial_index_build(m.s()), 0) << vexo_get_error_detail();
  EXPECT_TRUE(vexo_system_query_cache_ready(
      m.s(), VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_CELL_SURFACES | VEXO_QUERY_CACHE_SPATIAL));
  EXPECT_EQ(vexo_spatial_get_instance_count(m.s()), 8u);
  EXPECT_EQ(cell_ids(m.find(102.5, 2.5, 2.5)), (std::vector<int32_t>{5, 10, 20}));
}

TEST(SpatialIndex, BrokenFillTransformation) {
  // A filled cell placed by a transformation that does not exist fails the
  // build with the cell and transformation named.
  nested_model m;
  vexo_set_cell_fill(m.s(), (size_t)m.c5, 1, 77);
  vexo_system_invalidate_query_caches(m.s(), -1);
  ASSERT_EQ(vexo_system_prepare_query_caches(m.s(), VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_CELL_SURFACES), 0);
  EXPECT_EQ(vexo_spatial_index_build(m.s()), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_STREQ(vexo_get_error_detail(),
               "vexo_spatial_index_build: cell 5 fills universe 1 through unknown transformation 77");
  EXPECT_TRUE(vexo_spatial_index_needs_rebuild(m.s()));
}

TEST(SpatialIndex, BatchMatchesSingleQueries) {
  nested_model m;
  m.prepare();
  const std::vector<double> points = {102.5, 2.5, 2.5, 106, 6, 6, 200, 0, 0, 67, 67, 67,
                                      102.6, 2.6, 2.6, 103.5, 3.5, 3.5, 45, 45, 45};
  const size_t n = points.size() / 3;
  for (size_t max_hits : {size_t(4), size_t(2)}) {
    SCOPED_TRACE(max_hits);
    std::vector<vexo_cell_hit_t> hits(n * max_hits);
    std::vector<int32_t> counts(n, -7);
    ASSERT_EQ(vexo_spatial_find_cells_batch(m.s(), points.data(), n, hits.data(), max_hits, counts.data()), 0);
    for (size_t i = 0; i < n; ++i) {
      const auto single = m.find(points[3 * i], points[3 * i + 1], points[3 * i + 2], max_hits);
      ASSERT_EQ((size_t)counts[i], single.size()) << i;
      for (size_t k = 0; k < single.size(); ++k) {
        const vexo_cell_hit_t& h = hits[i * max_hits + k];
        EXPECT_EQ(h.cell_id, single[k].cell_id);
        EXPECT_EQ(h.depth, single[k].depth);
        EXPECT_EQ(h.material_id, single[k].material_id);
        EXPECT_DOUBLE_EQ(h.local_x, single[k].local_x);
      }
    }
  }
  // An interrupted batch fails and zeroes the counts it did not reach.
  std::vector<vexo_cell_hit_t> hits(n * 4);
  std::vector<int32_t> counts(n, -7);
  vexo_interrupt();
  EXPECT_EQ(vexo_spatial_find_cells_batch(m.s(), points.data(), n, hits.data(), 4, counts.data()), -1);
  vexo_clear_interrupt();
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
  for (int32_t c : counts) EXPECT_EQ(c, 0);
}

// --- agreement with the recursive walk of universes -------------------------

namespace {

// Fills with rotations and translations, four levels (depths 0 to 3); every
// universe's cells partition the space they cover:
//   universe 0: cell 1 = [-10,10]^3 filled with universe 1 through TR 11
//               (30 degrees about z, then moved by (1, 2, 0.5)); cell 2 =
//               sphere r 30 minus that box, material 4.
//   universe 1: cell 10 = cylinder r 5 along z, |z| < 6, filled with
//               universe 2 through TR 12 (40 degrees about y, moved by
//               (0.5, -0.3, 0.2)); cell 11 = everything else, material 3.
//   universe 2: cell 20 = sphere r 2 at (0.3, 0, 0), filled with universe 3
//               through TR 13 (a quarter turn about x, moved by (0, 0, 0.4));
//               cell 21 = [-3,3] x [-3,3] x [-4,4] minus that sphere,
//               material 2; cell 22 = outside the box, material 3.
//   universe 3: cell 30 = x < 0.1, material 1; cell 31 = x > 0.1, material 5.
void nested_fill_model(vexo_system_t* s) {
  model m;  // only for its helpers' material handling; cells go into s
  auto cell = [&](int32_t id, vexo_node_id_t root, int32_t material, int32_t u) {
    int mi = -1;
    if (material > 0) {
      mi = vexo_find_material_by_id(s, material);
      if (mi < 0) mi = vexo_add_material(s, material);
    }
    return vexo_add_cell_with_id(s, id, root, mi, 1.0, u);
  };
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const double c40 = std::cos(40 * M_PI / 180), s40 = std::sin(40 * M_PI / 180);
  const double tr11[12] = {1, 2, 0.5, c30, s30, 0, -s30, c30, 0, 0, 0, 1};
  const double tr12[12] = {0.5, -0.3, 0.2, c40, 0, -s40, 0, 1, 0, s40, 0, c40};
  const double tr13[12] = {0, 0, 0.4, 1, 0, 0, 0, 0, 1, 0, -1, 0};
  vexo_add_transform(s, 11, tr11, 12, false);
  vexo_add_transform(s, 12, tr12, 12, false);
  vexo_add_transform(s, 13, tr13, 12, false);

  const vexo_node_id_t box0 = slab_box(s, -10, 10, -10, 10, -10, 10);
  const int c1 = cell(1, box0, 0, 0);
  cell(2, vexo_create_difference(s, sphere(s, 0, 0, 0, 30), slab_box(s, -10, 10, -10, 10, -10, 10)), 4, 0);

  auto can = [&] {
    const vexo_node_id_t ids[3] = {csg_test::cylinder_z(s, 0, 0, 5, -1), csg_test::plane(s, 0, 0, 1, 6, +1),
                                   csg_test::plane(s, 0, 0, 1, -6, -1)};
    return vexo_create_intersection_many(s, ids, 3);
  };
  const int c10 = cell(10, can(), 0, 1);
  cell(11, vexo_create_complement(s, can()), 3, 1);

  const int c20 = cell(20, sphere(s, 0.3, 0, 0, 2), 0, 2);
  cell(21, vexo_create_difference(s, slab_box(s, -3, 3, -3, 3, -4, 4), sphere(s, 0.3, 0, 0, 2)), 2, 2);
  cell(22, vexo_create_complement(s, slab_box(s, -3, 3, -3, 3, -4, 4)), 3, 2);

  cell(30, csg_test::plane(s, 1, 0, 0, -0.1, -1), 1, 3);
  cell(31, csg_test::plane(s, 1, 0, 0, -0.1, +1), 5, 3);

  vexo_set_cell_fill(s, (size_t)c1, 1, 11);
  vexo_set_cell_fill(s, (size_t)c10, 2, 12);
  vexo_set_cell_fill(s, (size_t)c20, 3, 13);
}

struct agreement_model {
  const char* name;
  void (*build)(vexo_system_t*);
  vexo_bbox_t sample;  // random points are drawn from this box
  int max_depth;       // deepest level some point reaches
};

const agreement_model k_agreement_models[] = {
    {"nested fills", nested_fill_model, {-32, 32, -32, 32, -32, 32}, 3},
    {"17x17 assembly in a turned container", universe_models::assembly_model, {-2, 62, -17, 27, -102, 102}, 3},
    {"3x3 core of 17x17 lattices", universe_models::core_model, {-35, 35, -35, 35, -102, 102}, 4},
    {"hexagonal lattice", [](vexo_system_t* s) { universe_models::hex_model(s, VEXO_HEX_ORIENT_DEFAULT, false); },
     {-7, 7, -7, 7, -11, 11}, 2},
    {"hexagonal lattice turned, outer universe",
     [](vexo_system_t* s) { universe_models::hex_model(s, VEXO_HEX_ORIENT_X, true); }, {-7, 7, -7, 7, -11, 11}, 2},
};

std::vector<double> random_points(const vexo_bbox_t& b, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> x(b.min_x, b.max_x), y(b.min_y, b.max_y), z(b.min_z, b.max_z);
  std::vector<double> p(3 * n);
  for (size_t i = 0; i < n; ++i) p[3 * i] = x(rng), p[3 * i + 1] = y(rng), p[3 * i + 2] = z(rng);
  return p;
}

// Points along a line through the box at steps far below a pin's size:
// consecutive points mostly stay in one chain (answered by the cache) and
// keep crossing cells and lattice elements. The offset keeps the points off
// the models' round-numbered surfaces, where two cells share a point.
std::vector<double> coherent_points(const vexo_bbox_t& b, size_t n) {
  std::vector<double> p(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const double t = (i + 0.31830988618) / (double)n;
    p[3 * i] = b.min_x + t * (b.max_x - b.min_x);
    p[3 * i + 1] = b.min_y + (0.37 + 0.2 * t) * (b.max_y - b.min_y);
    p[3 * i + 2] = 0.5 * (b.min_z + b.max_z) + 0.01 * t;
  }
  return p;
}

constexpr size_t k_max_hits = 16;

// Compares every point's chain (cells, depths, materials, fills, local
// points) from the recursive walk with the spatial single and batch calls;
// returns the number of points that differ and the deepest depth met.
size_t count_disagreements(const vexo_system_t* s, const std::vector<double>& pts, int* deepest, size_t* located) {
  const size_t n = pts.size() / 3;
  std::vector<vexo_cell_hit_t> batch(n * k_max_hits);
  std::vector<int32_t> counts(n);
  EXPECT_EQ(vexo_spatial_find_cells_batch(s, pts.data(), n, batch.data(), k_max_hits, counts.data()), 0)
      << vexo_get_error_detail();
  size_t bad = 0;
  *deepest = -1;
  *located = 0;
  auto same = [](const vexo_cell_hit_t& a, const vexo_cell_hit_t& b) {
    return a.cell_id == b.cell_id && a.cell_index == b.cell_index && a.depth == b.depth &&
           a.material_id == b.material_id && a.fill_universe == b.fill_universe && a.universe_id == b.universe_id &&
           std::fabs(a.local_x - b.local_x) <= 1e-9 && std::fabs(a.local_y - b.local_y) <= 1e-9 &&
           std::fabs(a.local_z - b.local_z) <= 1e-9;
  };
  for (size_t i = 0; i < n; ++i) {
    const double* p = &pts[3 * i];
    vexo_cell_hit_t want[k_max_hits], got[k_max_hits];
    const int nw = vexo_find_all_cells_at_point_recursive(s, p[0], p[1], p[2], want, k_max_hits);
    const int ng = vexo_spatial_find_cells_at_point(s, p[0], p[1], p[2], got, k_max_hits);
    bool ok = nw >= 0 && ng == nw && counts[i] == nw;
    for (int k = 0; ok && k < nw; ++k) ok = same(want[k], got[k]) && same(want[k], batch[i * k_max_hits + k]);
    if (nw > 0) {
      *deepest = std::max(*deepest, want[nw - 1].depth);
      ++*located;
    }
    if (!ok && ++bad <= 5) {
      ADD_FAILURE() << "point (" << p[0] << ", " << p[1] << ", " << p[2] << "): recursive " << nw << " hits"
                    << (nw > 0 ? ", deepest cell " + std::to_string(want[nw - 1].cell_id) : std::string()) << "; spatial "
                    << ng << " hits" << (ng > 0 ? ", deepest cell " + std::to_string(got[ng - 1].cell_id) : std::string())
                    << "; batch " << counts[i];
    }
  }
  return bad;
}

}  // namespace

TEST(SpatialAgreement, DeepestCellMatchesRecursiveWalk) {
  for (const auto& am : k_agreement_models) {
    SCOPED_TRACE(am.name);
    auto sys = csg_test::make_system();
    am.build(sys.get());
    ASSERT_EQ(vexo_prepare_query_acceleration(sys.get()), 0) << vexo_get_error_detail();
    int deepest = -1;
    size_t located = 0;
    const auto random = random_points(am.sample, 100000, 2024);
    EXPECT_EQ(count_disagreements(sys.get(), random, &deepest, &located), 0u);
    // The sample reaches the deepest level, and a good part of it lies in
    // some cell.
    EXPECT_EQ(deepest, am.max_depth);
    EXPECT_GT(located, random.size() / 3 / 3);
    const auto line = coherent_points(am.sample, 20000);
    EXPECT_EQ(count_disagreements(sys.get(), line, &deepest, &located), 0u);
  }
}

namespace {

// Point candidates come from the grid inside it and from the BVH beyond;
// both must find the same instances in the same order.
void expect_grid_matches_tree(vexo_system_t* s, const std::vector<double>& pts, size_t max_hits) {
  vexo_spatial_index_t* idx = s->spatial_index;
  ASSERT_NE(idx->grid_start, nullptr);
  std::vector<vexo_spatial_hit_t> a(max_hits), b(max_hits);
  size_t differ = 0, found = 0;
  for (size_t i = 0; i < pts.size() / 3; ++i) {
    const double* p = &pts[3 * i];
    const int na = vexo_spatial_query_point(s, p[0], p[1], p[2], a.data(), max_hits);
    uint32_t* grid = idx->grid_start;
    idx->grid_start = nullptr;
    const int nb = vexo_spatial_query_point(s, p[0], p[1], p[2], b.data(), max_hits);
    idx->grid_start = grid;
    bool same = na == nb;
    for (int k = 0; same && k < na; ++k) same = a[k].instance_index == b[k].instance_index;
    differ += !same;
    found += na > 0;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(found, 0u);
}

}  // namespace

TEST(SpatialIndex, GridAndTreeFindTheSameCandidates) {
  for (const auto& am : k_agreement_models) {
    SCOPED_TRACE(am.name);
    auto sys = csg_test::make_system();
    am.build(sys.get());
    ASSERT_EQ(vexo_prepare_query_acceleration(sys.get()), 0);
    expect_grid_matches_tree(sys.get(), random_points(am.sample, 20000, 7), 16);
  }
  // Many boxes that cover everything (the outsides of small spheres) would
  // list each of them in every grid cell: the grid is coarsened until the
  // lists fit their budget (4 Mi entries here).
  auto sys = csg_test::make_system();
  vexo_system_t* s = sys.get();
  const int k_spheres = 40000;
  for (int i = 0; i < k_spheres; ++i) {
    vexo_add_cell_with_id(s, 2 * i + 1, sphere(s, 3.0 * i, 0, 0, 1, -1), -1, 1.0, 0);
    vexo_add_cell_with_id(s, 2 * i + 2, sphere(s, 3.0 * i, 0, 0, 1, +1), -1, 1.0, 0);
  }
  ASSERT_EQ(vexo_prepare_query_acceleration(s), 0);
  const vexo_spatial_index_t& idx = *s->spatial_index;
  ASSERT_NE(idx.grid_start, nullptr);
  const size_t cells = (size_t)idx.grid_dims[0] * idx.grid_dims[1] * idx.grid_dims[2];
  EXPECT_LE(idx.grid_start[cells], size_t(1) << 22);
  EXPECT_LT(cells, 200u);
  // Inside sphere 7 (cell 15): the outsides of every other sphere hold the
  // point too, all at depth 0, reported in instance order.
  std::vector<vexo_cell_hit_t> hits(4);
  ASSERT_EQ(vexo_spatial_find_cells_at_point(s, 21.2, 0.1, 0, hits.data(), 4), 4);
  EXPECT_EQ(hits[0].cell_id, 2);
  EXPECT_EQ(hits[1].cell_id, 4);
  std::vector<double> pts;
  for (int i = 0; i < 50; ++i) pts.insert(pts.end(), {3.0 * i * 797 + 0.3, 0.2, -0.1});
  expect_grid_matches_tree(s, pts, 2 * k_spheres);
}

// --- threads -------------------------------------------------------------------

TEST(SpatialIndexConcurrency, FourThreadsAgreeWithOneThread) {
  auto sys = csg_test::make_system();
  vexo_system_t* s = sys.get();
  universe_models::assembly_model(s);
  ASSERT_EQ(vexo_prepare_query_acceleration(s), 0);
  const vexo_bbox_t sample = {-2, 62, -17, 27, -102, 102};
  std::vector<double> pts = random_points(sample, 20000, 99);
  const auto line = coherent_points(sample, 5000);
  pts.insert(pts.end(), line.begin(), line.end());
  const size_t n = pts.size() / 3;

  // Each answer reduced to (deepest cell, material, depth, count).
  auto run = [&](std::vector<int32_t>& out, bool batch) {
    out.assign(4 * n, 0);
    std::vector<vexo_cell_hit_t> hits(k_max_hits * (batch ? n : 1));
    std::vector<int32_t> counts(n);
    if (batch) vexo_spatial_find_cells_batch(s, pts.data(), n, hits.data(), k_max_hits, counts.data());
    for (size_t i = 0; i < n; ++i) {
      const vexo_cell_hit_t* h = batch ? &hits[i * k_max_hits] : hits.data();
      const int c = batch ? counts[i]
                          : vexo_spatial_find_cells_at_point(s, pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], hits.data(),
                                                             k_max_hits);
      out[4 * i + 3] = c;
      if (c <= 0) continue;
      out[4 * i] = h[c - 1].cell_id;
      out[4 * i + 1] = h[c - 1].material_id;
      out[4 * i + 2] = h[c - 1].depth;
    }
  };
  std::vector<int32_t> reference;
  run(reference, false);
  std::vector<std::vector<int32_t>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&run, &results, t] { run(results[t], t % 2 == 1); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, reference);
}

TEST(SpatialIndexConcurrency, EditMakesEveryThreadCacheStale) {
  auto sys = csg_test::make_system();
  vexo_system_t* s = sys.get();
  universe_models::assembly_model(s);
  ASSERT_EQ(vexo_prepare_query_acceleration(s), 0);
  // Fuel of lattice element (3, 5) and of three more elements: a point of
  // universe 20 at (lx, ly, lz) lies at (30 - ly, 5 + lx, lz), element (i, j)
  // is centred at (-10.71 + (i + 0.5) 1.26, -10.71 + (j + 0.5) 1.26).
  const int elements[4][2] = {{3, 5}, {0, 0}, {16, 16}, {7, 9}};
  constexpr int k_threads = 4;
  std::vector<std::array<double, 3>> pts;
  for (const auto& e : elements) {
    const double lx = -universe_models::k_half + (e[0] + 0.5) * universe_models::k_pitch + 0.1;
    const double ly = -universe_models::k_half + (e[1] + 0.5) * universe_models::k_pitch;
    pts.push_back({30 - ly, 5 + lx, 7});
  }
  const int fuel = vexo_find_cell_by_id(s, 1);
  ASSERT_GE(fuel, 0);

  std::atomic<int> phase{0}, arrived{0}, wrong{0};
  auto wait_for = [&](int p) {
    while (phase.load() != p) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      vexo_cell_hit_t hits[k_max_hits];
      const auto& p = pts[(size_t)t];
      // Twice, so that the second answer comes from this thread's cache.
      for (int k = 0; k < 2; ++k) {
        const int n = vexo_spatial_find_cells_at_point(s, p[0], p[1], p[2], hits, k_max_hits);
        if (n != 4 || hits[3].cell_id != 1 || hits[3].material_id != 1) wrong++;
      }
      arrived++;
      wait_for(1);
      // The fuel cell's material changed: a stale cache would still say 1.
      const int n = vexo_spatial_find_cells_at_point(s, p[0], p[1], p[2], hits, k_max_hits);
      if (n != 4 || hits[3].cell_id != 1 || hits[3].material_id != 2) wrong++;
      vexo_spatial_reset_cache();
    });
  }
  while (arrived.load() != k_threads) std::this_thread::yield();
  // The edit, with every querying thread idle: the material number of the
  // fuel cell becomes the clad's, and the caches are invalidated as every
  // edit does.
  s->cells.data[fuel].material_id = 2;
  vexo_system_invalidate_query_caches(s, -1);
  ASSERT_EQ(vexo_prepare_query_acceleration(s), 0);
  phase.store(1);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SpatialIndexConcurrency, SimultaneousBuildsShareOneIndex) {
  // Rounds on fresh systems: two threads prepare every cache, two call the
  // build directly; one of them builds, the others wait and share it.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    nested_model m;
    vexo_test::log_capture log(VEXO_LOG_LEVEL_INFO);
    std::atomic<int> go{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (go.load() == 0) std::this_thread::yield();
        const int r = t % 2 ? vexo_spatial_index_build(m.s()) : vexo_system_prepare_query_caches(m.s(), -1);
        if (r != 0 || vexo_spatial_get_instance_count(m.s()) != 8) failures++;
        vexo_cell_hit_t hits[4];
        if (vexo_spatial_find_cells_at_point(m.s(), 102.5, 2.5, 2.5, hits, 4) != 3) failures++;
      });
    }
    go.store(1);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.count("Spatial index phase: start"), 1u);
  }
}
