// Every deck of the test corpus: loaded, written back, loaded again, and the
// two models compared cell by cell and at random points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "mcnp_load_fixture.hpp"
#include "vexo_test_support.hpp"

namespace {

using mcnp_load_test::located;
using mcnp_load_test::locate;
using mcnp_load_test::model_ptr;

std::vector<std::string> corpus_decks() { return vexo_test::testdata_files("mcnp"); }

class McnpLoadCorpus : public vexo_test::quiet_log_test {};

// Decks the loader refuses, with the start of the message that names the
// card and its line.
struct refusal {
  const char* deck;
  int code;
  const char* message;
};
const refusal k_refused[] = {
    // Vertical input format is not read.
    {"montepy_vertical_mode.imcnp", VEXO_ERR_UNSUPPORTED, "vertical"},
    // These four cells carry TRCL=5, and the decks have no TR5 card.
    {"montepy_all_surfaces.imcnp", VEXO_ERR_PARSE_ERROR, "Cell 1 (line 8): TRCL=5 references unknown transform"},
    {"montepy_crlf.imcnp", VEXO_ERR_PARSE_ERROR, "Cell 1 (line 8): TRCL=5 references unknown transform"},
    {"montepy_tabs.imcnp", VEXO_ERR_PARSE_ERROR, "Cell 1 (line 8): TRCL=5 references unknown transform"},
    {"montepy_unicode.imcnp", VEXO_ERR_PARSE_ERROR, "Cell 1 (line 8): TRCL=5 references unknown transform"},
    // A '&' in column 82 continues the card (no column limit, as MCNP6 with
    // its 128 columns), so the next surface card runs into this one.
    {"montepy_long_lines.imcnp", VEXO_ERR_PARSE_ERROR,
     "Failed to convert surface 1000 (line 26): Surface 1000 (SO): coefficient 'RCC' is not a number"},
    // Per-element transformations in a FILL array are not supported.
    {"montepy_universe_lattice.imcnp", VEXO_ERR_PARSE_ERROR,
     "Cell 2 (line 8): per-element lattice transformation after FILL entry 3 is not supported"},
    // The cell of universe 2 is commented out; cell 3 still fills it.
    {"pymcnp_lattice_fill_transform.inp", VEXO_ERR_PARSE_ERROR,
     "Cell 3 (line 4): FILL names universe 2, which no cell belongs to"},
};

// Random points per deck (about 13 s for the whole corpus under the
// sanitizers, 3 s without).
constexpr size_t k_points = 100000;

TEST_F(McnpLoadCorpus, EveryDeckLoadsAndSurvivesAWriteAndReload) {
  std::vector<std::string> decks = corpus_decks();
  ASSERT_GE(decks.size(), 29u) << "test data missing under " << VEXO_TESTDATA_DIR;
  size_t loaded = 0;
  for (const std::string& name : decks) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VEXO_TESTDATA_DIR) + "/mcnp/" + name;
    vexo_clear_error_detail();
    auto t0 = std::chrono::steady_clock::now();
    model_ptr first(mcnp_load(path.c_str()));
    const refusal* refused = nullptr;
    for (const refusal& r : k_refused)
      if (name == r.deck) refused = &r;
    if (refused) {
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(vexo_get_last_error(), refused->code) << vexo_get_error_detail();
      EXPECT_NE(std::string(vexo_get_error_detail()).find(refused->message), std::string::npos)
          << vexo_get_error_detail();
      continue;
    }
    if (!first) { ADD_FAILURE() << vexo_get_error_detail(); continue; }
    vexo_system_t* a = first->sys;
    const size_t cells = a->cells.count, universes = vexo_universe_count(a);
    const std::string text = mcnp_load_test::write_deck(first.get());
    model_ptr second = mcnp_load_test::load_text(text);
    if (!second) { ADD_FAILURE() << vexo_get_error_detail() << "\n" << text.substr(0, 3000); continue; }
    vexo_system_t* b = second->sys;
    EXPECT_EQ(b->cells.count, cells);
    EXPECT_EQ(vexo_universe_count(b), universes);
    ASSERT_EQ(vexo_system_prepare_query_caches(a, VEXO_QUERY_CACHE_UNIVERSES), 0) << vexo_get_error_detail();
    ASSERT_EQ(vexo_system_prepare_query_caches(b, VEXO_QUERY_CACHE_UNIVERSES), 0) << vexo_get_error_detail();

    vexo_bbox_t box;
    ASSERT_TRUE(mcnp_load_test::model_box(a, &box));
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> ux(box.min_x, box.max_x), uy(box.min_y, box.max_y),
        uz(box.min_z, box.max_z);
    const size_t n = k_points;
    size_t compared = 0, found = 0, mismatches = 0;
    for (size_t k = 0; k < n; ++k) {
      const double x = ux(rng), y = uy(rng), z = uz(rng);
      located la = locate(a, x, y, z), lb = locate(b, x, y, z);
      if (la != lb) {
        if (mcnp_load_test::near_surface(a, x, y, z) || mcnp_load_test::near_surface(b, x, y, z)) continue;
        if (mismatches++ < 5)
          ADD_FAILURE() << "at (" << x << ", " << y << ", " << z << "): cell " << la.cell << " material "
                        << la.material << " before writing, cell " << lb.cell << " material " << lb.material
                        << " after";
      }
      ++compared;
      if (la.cell >= 0) ++found;
    }
    EXPECT_EQ(mismatches, 0u);
    // Most points must count: a box outside every cell would prove nothing.
    EXPECT_GT(compared, n * 9 / 10);
    EXPECT_GT(found, 0u);
    ++loaded;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-40s cells %5zu universes %3zu points %6zu in a cell %6zu  %.2fs\n", name.c_str(), cells,
                universes, compared, found, secs);
  }
  EXPECT_EQ(loaded, decks.size() - sizeof k_refused / sizeof k_refused[0]);
}

// Two corpus decks whose lattice element (0,0,0) is not centred on the
// origin: each element holds its universe at the lattice frame's origin
// moved by whole pitches, which is where the decks' pins stand.
model_ptr load_corpus_deck(const char* name) {
  const std::string path = std::string(VEXO_TESTDATA_DIR) + "/mcnp/" + name;
  model_ptr m(mcnp_load(path.c_str()));
  EXPECT_NE(m, nullptr) << vexo_get_error_detail();
  if (m) EXPECT_EQ(vexo_system_prepare_query_caches(m->sys, VEXO_QUERY_CACHE_UNIVERSES), 0) << vexo_get_error_detail();
  return m;
}

TEST_F(McnpLoadCorpus, PinsStandInTheMiddleOfOffCentreLatticeElements) {
  // Elements 0 < x, y < 0.91948 moved by whole pitches; universe 1 is a
  // fuel rod (material 5, radius 0.268, -19.05 < z < 19.05) at
  // (0.45974, 0.45974) in water (material 3): the element centres are fuel,
  // the corners water.
  model_ptr u233 = load_corpus_deck("icsbep_u233-comp-therm-001_case-3.i");
  ASSERT_NE(u233, nullptr);
  const double p = 0.91948;
  for (int i : {-9, -3, 0, 5, 8})
    for (int j : {-8, 0, 7}) {
      SCOPED_TRACE(testing::Message() << "element (" << i << ", " << j << ")");
      EXPECT_EQ(locate(u233->sys, (i + 0.5) * p, (j + 0.5) * p, 0.0).material, 5);
      EXPECT_EQ(locate(u233->sys, i * p + 0.05, j * p + 0.05, 10.0).material, 3);
    }

  // Ten layers 38.47 high from z = 0, each holding universe 100: fuel
  // (material 1, radius 0.39) for 0 < z < 384.7 of the universe's own
  // frame. Fuel runs the full height, with no gap in the lower half of a
  // layer.
  model_ptr w17 = load_corpus_deck("montepy_w17x17_full_height.imcnp");
  ASSERT_NE(w17, nullptr);
  for (double z : {1.0, 19.0, 20.0, 38.0, 40.0, 200.0, 383.0})
    for (int i : {0, 1, 16}) {
      SCOPED_TRACE(testing::Message() << "pin (" << i << ", 0) at z = " << z);
      EXPECT_EQ(locate(w17->sys, 1.26 * i, 0.1, z).material, 1);
    }
}

}  // namespace
