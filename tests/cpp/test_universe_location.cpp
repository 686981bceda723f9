// Point location through fills and lattices on hand-built models
// (universe_models.hpp). Expected cells, depths and local coordinates are
// worked out by hand from the model's geometry, as each case's comment says.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csg_fixture.hpp"
#include "universe_models.hpp"
#include "vexo.h"

using namespace universe_models;
using csg_test::log_capture;
using csg_test::make_system;
using csg_test::system_ptr;

namespace {

constexpr double k_s3 = 1.7320508075688772;

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

struct level {
  int32_t cell_id, universe, fill;
  double lx, ly, lz;  // local coordinates at this depth
};

struct location_case {
  const char* what;
  double x, y, z;
  int32_t material;            // of the deepest cell
  std::vector<level> chain;    // depth 0 first; empty: no cell
};

void prepare(vexo_system_t* s) { ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0); }

void check_cases(vexo_system_t* s, const std::vector<location_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vexo_cell_hit_t hits[8];
    const int n = vexo_find_all_cells_at_point(s, c.x, c.y, c.z, hits, 8);
    ASSERT_EQ(n, (int)c.chain.size());
    for (int d = 0; d < n; ++d) {
      SCOPED_TRACE(d);
      const level& want = c.chain[(size_t)d];
      EXPECT_EQ(hits[d].depth, d);
      EXPECT_EQ(hits[d].cell_id, want.cell_id);
      EXPECT_EQ(hits[d].universe_id, want.universe);
      EXPECT_EQ(hits[d].fill_universe, want.fill);
      EXPECT_EQ(hits[d].cell_index, vexo_find_cell_by_id(s, want.cell_id));
      EXPECT_NEAR(hits[d].local_x, want.lx, 1e-9);
      EXPECT_NEAR(hits[d].local_y, want.ly, 1e-9);
      EXPECT_NEAR(hits[d].local_z, want.lz, 1e-9);
    }
    vexo_cell_hit_t recursive[8];
    EXPECT_EQ(vexo_find_all_cells_at_point_recursive(s, c.x, c.y, c.z, recursive, 8), n);

    int32_t cell = 0, material = 0, depth = 0;
    vexo_cell_hit_t deepest{};
    // A chain that ends in a container (a fill with nothing at the point)
    // locates no cell.
    if (c.chain.empty() || c.chain.back().fill > 0) {
      EXPECT_EQ(vexo_find_cell_lazy(s, c.x, c.y, c.z, &cell, &material, &depth), -1);
      EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
      EXPECT_EQ(vexo_find_deepest_cell_hit_at_point(s, c.x, c.y, c.z, &deepest), -1);
      EXPECT_EQ(vexo_identify_cell_at_point(s, c.x, c.y, c.z), -1);
      EXPECT_EQ(vexo_material_at_point(s, c.x, c.y, c.z), 0);
      continue;
    }
    const level& last = c.chain.back();
    ASSERT_EQ(vexo_find_cell_lazy(s, c.x, c.y, c.z, &cell, &material, &depth), 0);
    EXPECT_EQ(cell, last.cell_id);
    EXPECT_EQ(material, c.material);
    EXPECT_EQ(depth, n - 1);
    EXPECT_EQ(hits[n - 1].material_id, c.material);
    ASSERT_EQ(vexo_find_deepest_cell_hit_at_point(s, c.x, c.y, c.z, &deepest), 0);
    EXPECT_EQ(deepest.cell_id, last.cell_id);
    EXPECT_EQ(deepest.depth, n - 1);
    EXPECT_NEAR(deepest.local_x, last.lx, 1e-9);
    EXPECT_NEAR(deepest.local_y, last.ly, 1e-9);
    EXPECT_NEAR(deepest.local_z, last.lz, 1e-9);
    EXPECT_EQ(vexo_identify_cell_at_point(s, c.x, c.y, c.z), vexo_find_cell_by_id(s, last.cell_id));
    EXPECT_EQ(vexo_material_at_point(s, c.x, c.y, c.z), c.material);
  }
}

}  // namespace

// Universe 20 is placed by transformation 1: its point (lx, ly, lz) lies at
// (30 - ly, 5 + lx, lz). Lattice element (i, j) of universe 10 is centred at
// (-10.71 + (i + 0.5) 1.26, -10.71 + (j + 0.5) 1.26); guide tubes where i
// and j are 2 mod 3.
TEST(UniverseLocation, AssemblyThroughRotatedFillAndLattice) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  assembly_model(s);
  prepare(s);
  const std::vector<location_case> cases = {
      // Element (3, 5), centre (-6.30, -3.78); pin point (0.1, 0.2) r 0.22:
      // fuel. Universe-20 point (-6.2, -3.58, 7).
      {"fuel of element (3,5)",
       33.58,
       -1.2,
       7,
       1,
       {{1000, 0, 20, 33.58, -1.2, 7},
        {200, 20, 10, -6.2, -3.58, 7},
        {100, 10, 1, -6.2, -3.58, 7},
        {1, 1, 0, 0.1, 0.2, 7}}},
      // Element (8, 8) is the centre guide tube at (0, 0); pin point
      // (0.3, -0.2) r 0.36 < 0.56: the tube's water.
      {"guide tube water",
       30.2,
       5.3,
       -50,
       3,
       {{1000, 0, 20, 30.2, 5.3, -50}, {200, 20, 10, 0.3, -0.2, -50}, {100, 10, 2, 0.3, -0.2, -50}, {4, 2, 0, 0.3, -0.2, -50}}},
      // Same tube, r 0.58 between 0.56 and 0.60: its clad.
      {"guide tube clad",
       30,
       5.58,
       0,
       2,
       {{1000, 0, 20, 30, 5.58, 0}, {200, 20, 10, 0.58, 0, 0}, {100, 10, 2, 0.58, 0, 0}, {5, 2, 0, 0.58, 0, 0}}},
      // Element (0, 16), centre (-10.08, 10.08); pin point (0.45, 0): clad.
      {"clad of the corner pin (0,16)",
       19.92,
       -4.63,
       1,
       2,
       {{1000, 0, 20, 19.92, -4.63, 1}, {200, 20, 10, -9.63, 10.08, 1}, {100, 10, 1, -9.63, 10.08, 1}, {2, 1, 0, 0.45, 0, 1}}},
      // Element (16, 0), centre (10.08, -10.08); pin point (-0.6, 0.6), r 0.85
      // but inside the 0.63 half-pitch: pin water.
      {"water of the corner pin (16,0)",
       39.48,
       14.48,
       0,
       3,
       {{1000, 0, 20, 39.48, 14.48, 0},
        {200, 20, 10, 9.48, -9.48, 0},
        {100, 10, 1, 9.48, -9.48, 0},
        {3, 1, 0, -0.6, 0.6, 0}}},
      // Universe-20 point (10.85, 0, 0): between the lattice (10.71) and the
      // container (11): the gap water, depth 1.
      {"assembly gap", 30, 15.85, 0, 3, {{1000, 0, 20, 30, 15.85, 0}, {201, 20, 0, 10.85, 0, 0}}},
      {"reflector", 45, 5, 0, 4, {{1001, 0, 0, 45, 5, 0}}},
      {"outside everything", 70, 0, 0, 0, {}},
  };
  check_cases(s, cases);
}

// A fill inside a lattice element is placed relative to the element's
// centre: core element (2, 1) of pitch 22 from (-33, -33) is centred at
// (22, 0), so the assembly point (-6.2, -3.58, 7) (fuel of pin element
// (3, 5), as above) lies at (15.8, -3.58, 7).
TEST(UniverseLocation, FillInsideALatticeElement) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  core_model(s);
  prepare(s);
  check_cases(s, {{"fuel of pin (3,5) in assembly (2,1)",
                   15.8,
                   -3.58,
                   7,
                   1,
                   {{1000, 0, 50, 15.8, -3.58, 7},
                    {500, 50, 20, 15.8, -3.58, 7},
                    {200, 20, 10, -6.2, -3.58, 7},
                    {100, 10, 1, -6.2, -3.58, 7},
                    {1, 1, 0, 0.1, 0.2, 7}}},
                  // Assembly (0, 0) is centred at (-22, -22): its gap at
                  // assembly point (-10.85, 0).
                  {"gap of assembly (0,0)",
                   -32.85,
                   -22,
                   0,
                   3,
                   {{1000, 0, 50, -32.85, -22, 0}, {500, 50, 20, -32.85, -22, 0}, {201, 20, 0, -10.85, 0, 0}}}});
}

// Pitch 2; default centres (2i + j, j sqrt 3), x-oriented centres
// (i sqrt 3, 2j + i). Pins: fuel r 0.5, clad to 0.6, water. Elements with
// |i + j| > 2 are empty; the lattice's container is the cylinder r = 6.
TEST(UniverseLocation, HexagonalLatticeBothOrientationsAndOuterUniverse) {
  struct variant {
    int orientation;
    bool outer;
    std::vector<location_case> cases;
  };
  auto pin = [](double x, double y, int32_t fill, int32_t cell, double lx, double ly) {
    return std::vector<level>{{3000, 0, 30, x, y, 0}, {300, 30, fill, x, y, 0}, {cell, fill, 0, lx, ly, 0}};
  };
  const std::vector<location_case> default_pins = {
      {"(0,0) fuel", 0.1, 0.1, 0, 1, pin(0.1, 0.1, 3, 31, 0.1, 0.1)},
      {"(1,1) at (3, 1.73): clad", 3.55, k_s3, 0, 2, pin(3.55, k_s3, 3, 32, 0.55, 0)},
      {"(-2,1) at (-3, 1.73): water", -3, k_s3 + 0.8, 0, 3, pin(-3, k_s3 + 0.8, 3, 33, 0, 0.8)},
      {"(2,0) at (4, 0): fuel", 4.3, 0.1, 0, 1, pin(4.3, 0.1, 3, 31, 0.3, 0.1)},
      {"outside the container", 7, 0, 0, 0, {}},
  };
  const std::vector<location_case> x_pins = {
      {"(0,0) fuel", 0.1, 0.1, 0, 1, pin(0.1, 0.1, 3, 31, 0.1, 0.1)},
      {"(1,1) at (1.73, 3): clad", k_s3, 3.55, 0, 2, pin(k_s3, 3.55, 3, 32, 0, 0.55)},
      {"(-2,1) at (-3.46, 0): water", -2 * k_s3, 0.8, 0, 3, pin(-2 * k_s3, 0.8, 3, 33, 0, 0.8)},
      {"(2,0) at (3.46, 2): fuel", 2 * k_s3 + 0.3, 2.1, 0, 1, pin(2 * k_s3 + 0.3, 2.1, 3, 31, 0.3, 0.1)},
      {"outside the container", 0, -7, 0, 0, {}},
  };
  // Empty element (2,1) and a point past i = 2 (or j = 2): the outer
  // universe, in the lattice's own frame, when there is one.
  auto outer_cases = [&](bool outer, double hx, double hy, double px, double py) {
    auto chain = [&](double x, double y) {
      return outer ? std::vector<level>{{3000, 0, 30, x, y, 0}, {300, 30, 40, x, y, 0}, {400, 40, 0, x, y, 0}}
                   : std::vector<level>{{3000, 0, 30, x, y, 0}};
    };
    return std::vector<location_case>{{"empty element (2,1)", hx, hy, 0, outer ? 5 : 0, chain(hx, hy)},
                                      {"past the index range", px, py, 0, outer ? 5 : 0, chain(px, py)}};
  };
  for (int orientation : {VEXO_HEX_ORIENT_DEFAULT, VEXO_HEX_ORIENT_X}) {
    for (bool outer : {false, true}) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << (outer ? " with outer" : ""));
      auto sys = make_system();
      vexo_system_t* s = sys.get();
      hex_model(s, orientation, outer);
      prepare(s);
      const bool x = orientation == VEXO_HEX_ORIENT_X;
      check_cases(s, x ? x_pins : default_pins);
      // Default: (2,1) at (5, 1.73), i = round(5.9 / 2) = 3. X: (2,1) at
      // (3.46, 4), j = round(5.9 / 2) = 3.
      check_cases(s, x ? outer_cases(outer, 2 * k_s3, 4, 0, 5.9) : outer_cases(outer, 5, k_s3, 5.9, 0));
    }
  }
}

TEST(UniverseLocation, OverlapsDepthLimitAndHitLimit) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  add_materials(s);
  // Two overlapping cells of universe 0: the walk reports both, the
  // single-cell search the first.
  cell(s, 1, sphere(s, 0, 0, 0, 2, -1), 1, 0);
  cell(s, 2, sphere(s, 1, 0, 0, 2, -1), 2, 0);
  prepare(s);
  vexo_cell_hit_t hits[4];
  ASSERT_EQ(vexo_find_all_cells_at_point(s, 0.5, 0, 0, hits, 4), 2);
  EXPECT_EQ(hits[0].cell_id, 1);
  EXPECT_EQ(hits[1].cell_id, 2);
  int32_t cell_id;
  ASSERT_EQ(vexo_find_cell_lazy(s, 0.5, 0, 0, &cell_id, nullptr, nullptr), 0);
  EXPECT_EQ(cell_id, 1);
  // max_hits truncates without error.
  EXPECT_EQ(vexo_find_all_cells_at_point(s, 0.5, 0, 0, hits, 1), 1);

  // A chain of 101 nested fills (universe u holds one sphere filled with
  // u + 1): the walk records depths 0..99 and descends no further; the
  // single-cell search finds nothing within its depth limit of 100.
  auto chain = make_system();
  vexo_system_t* c = chain.get();
  for (int u = 0; u <= 101; ++u) {
    const int idx = vexo_add_cell(c, u + 1, csg_test::sphere(c, 0, 0, 0, 10), -1, 0, u);
    if (u < 101) vexo_set_cell_fill(c, (size_t)idx, u + 1, 0);
  }
  prepare(c);
  std::vector<vexo_cell_hit_t> deep(128);
  ASSERT_EQ(vexo_find_all_cells_at_point(c, 0, 0, 0, deep.data(), deep.size()), 100);
  EXPECT_EQ(deep[99].depth, 99);
  EXPECT_EQ(deep[99].cell_id, 100);
  EXPECT_EQ(vexo_find_cell_lazy(c, 0, 0, 0, &cell_id, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NOT_FOUND);
}

TEST(UniverseLocation, ErrorsAndTrace) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  assembly_model(s);
  vexo_cell_hit_t hits[8];
  int32_t cell = 5, material = 5, depth = 5;
  // Without the index every walk refuses.
  EXPECT_EQ(vexo_find_all_cells_at_point(s, 33.58, -1.2, 7, hits, 8), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  EXPECT_STREQ(vexo_get_error_detail(), "universe index is not prepared; call vexo_prepare_query_acceleration()");
  EXPECT_EQ(vexo_find_cell_lazy(s, 33.58, -1.2, 7, &cell, &material, &depth), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  EXPECT_EQ(cell, -1);
  EXPECT_EQ(material, 0);
  EXPECT_EQ(depth, -1);
  EXPECT_EQ(vexo_find_deepest_cell_hit_at_point(s, 33.58, -1.2, 7, hits), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);

  prepare(s);
  EXPECT_EQ(vexo_find_all_cells_at_point(nullptr, 0, 0, 0, hits, 8), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_find_all_cells_at_point(s, 0, 0, 0, nullptr, 8), -1);
  EXPECT_EQ(vexo_find_all_cells_at_point(s, 0, 0, 0, hits, 0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);

  {
    log_capture log(VEXO_LOG_LEVEL_DEBUG);
    vexo_set_debug_point_trace(1);
    EXPECT_EQ(vexo_find_all_cells_at_point(s, 33.58, -1.2, 7, hits, 8), 4);
    vexo_set_debug_point_trace(0);
    EXPECT_TRUE(log.contains("depth=0 universe=0 global=(33.5800,-1.2000,7.0000) local=(33.5800,-1.2000,7.0000)"));
    EXPECT_TRUE(log.contains("depth=1 universe=20 global=(33.5800,-1.2000,7.0000) local=(-6.2000,-3.5800,7.0000)"));
    EXPECT_TRUE(log.contains("  -> Found cell 1000 (mat=0) in universe 0, fill=20"));
    EXPECT_TRUE(log.contains("  -> Entering fill 20 (transform=1)"));
    EXPECT_TRUE(log.contains("vexo_matrix_from_mcnp (cosines mode):"));
    EXPECT_TRUE(log.contains("  Raw cosines: 0.000000 1.000000 0.000000  -1.000000 0.000000 0.000000  0.000000 "
                             "0.000000 1.000000"));
    EXPECT_TRUE(log.contains("  -> Found cell 1 (mat=1) in universe 1, fill=0"));
  }

  // A fill transformation that does not exist: the walk fails, naming it.
  const int core = vexo_find_cell_by_id(s, 1000);
  s->cells.data[core].fill_transform = 9;
  EXPECT_EQ(vexo_find_all_cells_at_point(s, 33.58, -1.2, 7, hits, 8), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_TRUE(starts_with(vexo_get_error_detail(), "vexo_find_all_cells_at_point: cell 1000 is placed by transformation 9"));
  EXPECT_EQ(vexo_find_cell_lazy(s, 33.58, -1.2, 7, &cell, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
}

// Bad nesting is refused when the universe index is built, with a message
// naming the culprit, so no query can recurse without end.
TEST(UniverseLocation, BadNestingIsRefusedAtPreparation) {
  struct bad_case {
    const char* what;
    void (*edit)(vexo_system_t*);
    int code;
    const char* message;
  } const cases[] = {
      {"universe 1 filled with itself",
       [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 2)].fill_universe = 1; }, VEXO_ERR_INVALID_ARG,
       "vexo_build_universe_index: universe 1 contains itself (cell 2 of universe 1 leads back to it)"},
      {"10 -> 1 -> 20 -> 10 through a lattice",
       [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 3)].fill_universe = 20; }, VEXO_ERR_INVALID_ARG,
       "vexo_build_universe_index: universe "},
      {"a fill of an absent universe", [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 1)].fill_universe = 1000; },
       VEXO_ERR_INVALID_ID, "vexo_build_universe_index: cell 1 is filled with universe 1000, which has no cells"},
      {"a lattice element of an absent universe",
       [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 100)].lat_fill[7] = 77; }, VEXO_ERR_INVALID_ID,
       "vexo_build_universe_index: cell 100 has a lattice element of universe 77, which has no cells"},
      {"an absent outer universe",
       [](vexo_system_t* s) { vexo_cell_set_lattice_outer(s, (size_t)vexo_find_cell_by_id(s, 100), 66); },
       VEXO_ERR_INVALID_ID, "vexo_build_universe_index: cell 100 has the outer universe 66, which has no cells"},
      {"a fill array of the wrong length",
       [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 100)].lat_fill_count = 288; },
       VEXO_ERR_INVALID_ARG,
       "vexo_build_universe_index: lattice cell 100: fill array holds 288 universes, the dims 0:16 0:16 0:0 need 289"},
      {"a zero pitch", [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 100)].lat_pitch[1] = 0; },
       VEXO_ERR_INVALID_ARG, "vexo_build_universe_index: lattice cell 100: pitch 0 along y must be > 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sys = make_system();
    vexo_system_t* s = sys.get();
    bare_assembly_model(s);
    c.edit(s);
    vexo_system_invalidate_query_caches(s, -1);
    EXPECT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), -1);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), c.message)) << vexo_get_error_detail();
    EXPECT_FALSE(vexo_system_query_cache_ready(s, VEXO_QUERY_CACHE_UNIVERSES));
    EXPECT_EQ(vexo_identify_cell_at_point(s, 0.1, 0.1, 0), -1);
    vexo_cell_hit_t hits[4];
    EXPECT_EQ(vexo_find_all_cells_at_point(s, 0.1, 0.1, 0, hits, 4), -1);
  }
}

// Locating points only reads the system: threads sharing one prepared
// system give the answers of a single thread.
TEST(UniverseConcurrency, ThreadsAgreeWithOneThread) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  assembly_model(s);
  prepare(s);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> x(0, 60), y(-15, 25), z(-100, 100);
  const size_t n = 20000;
  std::vector<double> pts(3 * n);
  for (auto& p : pts) p = 0;
  for (size_t i = 0; i < n; ++i) pts[3 * i] = x(rng), pts[3 * i + 1] = y(rng), pts[3 * i + 2] = z(rng);
  auto run = [&](std::vector<int32_t>& out) {
    out.assign(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
      int32_t cell = -1, depth = -1;
      vexo_find_cell_lazy(s, pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], &cell, nullptr, &depth);
      vexo_cell_hit_t hits[8];
      const int count = vexo_find_all_cells_at_point(s, pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], hits, 8);
      out[2 * i] = cell;
      out[2 * i + 1] = count > 0 && hits[count - 1].cell_id == cell ? depth : -2;
    }
  };
  std::vector<int32_t> single;
  run(single);
  size_t found = 0;
  for (size_t i = 0; i < n; ++i) found += single[2 * i] > 0;
  EXPECT_GT(found, n / 2);
  std::vector<std::vector<int32_t>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&run, &r] { run(r); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, single);
}

TEST(UniverseConcurrency, EditInvalidatesAndNextQuerySeesIt) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  assembly_model(s);
  prepare(s);
  // Fuel of element (3, 5), as in the assembly test.
  EXPECT_EQ(vexo_material_at_point(s, 33.58, -1.2, 7), 1);
  const uint64_t gen = vexo_system_geometry_generation(s);
  // Turn every element into a guide tube: the point is then in tube water.
  std::vector<int32_t> tubes(k_pins * k_pins, 2);
  const int32_t dims[6] = {0, k_pins - 1, 0, k_pins - 1, 0, 0};
  const double pitch[3] = {k_pitch, k_pitch, 0};
  const double ll[3] = {-k_half, -k_half, 0};
  ASSERT_EQ(vexo_cell_set_lattice(s, (size_t)vexo_find_cell_by_id(s, 100), 1, dims, pitch, ll, tubes.data(),
                                  tubes.size()),
            0);
  EXPECT_GT(vexo_system_geometry_generation(s), gen);
  int32_t cell;
  EXPECT_EQ(vexo_find_cell_lazy(s, 33.58, -1.2, 7, &cell, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_STATE);
  EXPECT_EQ(vexo_material_at_point(s, 33.58, -1.2, 7), 3);  // rebuilds the index
  ASSERT_EQ(vexo_find_cell_lazy(s, 33.58, -1.2, 7, &cell, nullptr, nullptr), 0);
  EXPECT_EQ(cell, 4);
}
