// The MCNP conversion pipeline up to the cell stage: transformation cards,
// materials, interruption, and every deck of the test corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geom_parser.h"
#include "mcnp_conversion.h"
#include "mcnp_conv_fixture.hpp"

namespace {

using mcnp_test::convert_surfaces;
using mcnp_test::read_deck;

// Adds nothing to mcnp_test::quiet_test, so every test below runs with exactly that fixture's
// setup and teardown.
class McnpConversion : public mcnp_test::quiet_test {};

// Returns bare file names under the corpus's mcnp directory; the loop below prefixes
// VEXO_TESTDATA_DIR and "/mcnp/" to each one.
std::vector<std::string> corpus_decks() { return vexo_test::testdata_files("mcnp"); }

// Runs each deck through the conversion stages in order (read, reserve, transformation cards,
// surfaces, materials) and then parses every cell's geometry text, so a deck that regresses fails
// with its name in the trace.
TEST_F(McnpConversion, EveryCorpusDeckConvertsItsSurfacesAndParsesItsCells) {
  std::vector<std::string> decks = corpus_decks();
  // 29 is a floor on the corpus size; the ASSERT stops the test at once when the data directory is
  // absent, instead of running an empty loop and failing only at the totals.
  ASSERT_GE(decks.size(), 29u) << "test data missing under " << VEXO_TESTDATA_DIR;
  // Running totals over all decks: converted surfaces, cells parsed into a tree, and cells whose
  // text was a LIKE reference left pending.
  size_t surfaces = 0, cells = 0, like_cells = 0;
  for (const std::string& name : decks) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VEXO_TESTDATA_DIR) + "/mcnp/" + name;
    mcnp_context_t* raw = nullptr;
    // Cleared so that the detail printed when the read fails belongs to this deck and not to an
    // earlier one.
    vexo_clear_error_detail();
    int read = mcnp_parse_file(path.c_str(), &raw);
    // ctx holds the context from here on, before the early continue and ASSERT exits below.
    mcnp_test::context_ptr ctx(raw);
    // Checked before the ASSERT on the read result, because for this deck a refusal is the
    // expected outcome.
    if (name == "montepy_vertical_mode.imcnp") {
      // The corpus's negative case: refused by the reader, naming the form.
      EXPECT_EQ(read, 0);
      EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(read, 1) << vexo_get_error_detail();
    auto sys = vexo_test::make_system();
    // The stage order is fixed: reservation first, transformation cards before surfaces, materials
    // last. The long-lines deck must still pass the transformation stage before its surface stage
    // fails.
    vexo::mcnp_reserve_for_deck(ctx.get(), sys.get());
    ASSERT_TRUE(vexo::mcnp_convert_transforms(ctx.get(), sys.get())) << vexo_get_error_detail();
    if (name == "montepy_long_lines.imcnp") {
      // Its first surface card ends in a '&' past column 80, which the
      // reader honours (it applies no column limit): the next card is read
      // as its continuation, and the converter names the card and line.
      EXPECT_FALSE(vexo::mcnp_convert_surfaces(ctx.get(), sys.get()));
      EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
      EXPECT_STREQ(vexo_get_error_detail(),
                   "Failed to convert surface 1000 (line 26): Surface 1000 (SO): coefficient 'RCC' is not a number");
      continue;
    }
    ASSERT_TRUE(vexo::mcnp_convert_surfaces(ctx.get(), sys.get())) << vexo_get_error_detail();
    vexo::mcnp_convert_materials(ctx.get(), sys.get());
    // A true result from the surface stage does not by itself rule out skipped surfaces, so the
    // failure counter is checked separately.
    EXPECT_EQ(sys->stats.failed_surfaces, 0u);
    surfaces += sys->surfaces.count;

    for (size_t i = 0; i < ctx->cell_count; ++i) {
      const mcnp_cell_t* c = ctx->cells[i];
      SCOPED_TRACE(testing::Message() << "cell " << c->cell_id);
      int like = 0;
      // For a LIKE card, like receives the cell being copied and the result is
      // VEXO_GEOM_LIKE_PENDING instead of a node.
      vexo_node_id_t root =
          parse_mcnp_geometry_with_like(sys.get(), c->geometry_definition, c->cell_id, &like, nullptr);
      EXPECT_NE(root, VEXO_INVALID_ID) << vexo_get_error_detail();
      // Pending LIKE cells are kept out of the cells total, so the guard below counts only cells
      // that became trees.
      if (root == VEXO_GEOM_LIKE_PENDING) {
        EXPECT_GT(like, 0);
        ++like_cells;
      } else {
        ++cells;
      }
    }
  }
  // Sizes of the corpus (SOURCES.md gives them per deck) as a guard that the
  // loop above saw the decks at all.
  EXPECT_GT(surfaces, 1000u);
  EXPECT_GT(cells, 1000u);
  // Guards that the corpus still exercises the LIKE path at least once.
  EXPECT_GT(like_cells, 0u);
}

// Covers the starred angle form, the nR repeat shorthand, inline numbering after card numbers, and
// four ways a TR card is refused.
TEST_F(McnpConversion, TransformationCards) {
  // The star keeps its meaning: the six entries are angles in degrees, and
  // the completed rotation has rows (0, 1, 0), (0, 0, 1), (1, 0, 0).
  auto star = convert_surfaces("1 px 0", "*tr6 1 2 3 90 0 90 90 90 0\ntr5 0 2r 1 0 0 0 1 0 0 0 1");
  ASSERT_TRUE(star.ok) << vexo_get_error_detail();
  const vexo_transform_t* t6 = vexo_get_transform(star.sys.get(), 6);
  ASSERT_NE(t6, nullptr);
  // cosines holds the displacement and then the nine rotation entries row by row. With cos 90 = 0
  // and cos 0 = 1, the entries 90 0 90 90 90 0 give rows (0,1,0) and (0,0,1), and the completed
  // third row (1,0,0) equals their cross product.
  const double want6[12] = {1, 2, 3, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(t6->cosines[i], want6[i], 1e-12) << i;
  // "0 2r" is the displacement 0 0 0.
  const vexo_transform_t* t5 = vexo_get_transform(star.sys.get(), 5);
  ASSERT_NE(t5, nullptr);
  // tr5 expands to the displacement 0 0 0 followed by the identity rotation.
  const double want5[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(t5->cosines[i], want5[i], 1e-12) << i;
  // Inline numbering starts past the largest card number.
  EXPECT_EQ(star.sys->next_inline_transform_id, 7);

  // Each refusal pairs a card with its error code and a fragment of the detail. tr1 has 2 values,
  // fewer than 3. tr2 has 14, more than 13. tr4 has 5: 3 displacement plus 2 rotation entries, and
  // 2 is not an accepted count, so vexo_add_transform refuses it with a different code.
  struct Refusal {
    const char* card;
    int code;
    const char* message;
  } const refusals[] = {
      {"tr1 1 2", VEXO_ERR_PARSE_ERROR, "Failed to convert transform TR1 (line 6): expected 3 to 13 values, got 2"},
      {"tr2 0 0 0 1 0 0 0 1 0 0 0 1 1 5", VEXO_ERR_PARSE_ERROR,
       "Failed to convert transform TR2 (line 6): more than 13 values"},
      {"tr3 0 0 0 abc", VEXO_ERR_PARSE_ERROR, "Failed to convert transform TR3 (line 6): 'abc' is not a number"},
      {"tr4 0 0 0 1 1", VEXO_ERR_INVALID_ARG,
       "Failed to convert transform TR4 (line 6): vexo_add_transform: TR4: transform: expected 0, 3, 5, 6, or 9 "
       "rotation entries, got 2"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.card);
    auto conv = convert_surfaces("1 px 0", r.card);
    EXPECT_FALSE(conv.ok);
    EXPECT_EQ(vexo_get_last_error(), r.code);
    // find is used rather than equality, so the check holds however much text surrounds the
    // message in the detail.
    EXPECT_NE(std::string(vexo_get_error_detail()).find(r.message), std::string::npos) << vexo_get_error_detail();
  }
}

// The deck mixes a duplicate M1, an M6 without a fraction, and plib=/nlib= keywords between M2's
// pairs.
TEST_F(McnpConversion, MaterialCards) {
  auto ctx = read_deck(mcnp_test::deck("1 so 1",
                                       "m1 1001.80c 2 8016.80c 1\n"
                                       "m2 26054.80c -5.85 plib= 80p 26056 -91.75 nlib=80c 26057.80c -2.12\n"
                                       "m3 1001.50m 2 8016.50m 1\n"
                                       "m1 6000 1\n"
                                       "m6 8016.80c"));
  ASSERT_TRUE(ctx);
  auto sys = vexo_test::make_system();
  // Captures warnings raised during the material stage so that the two expected messages can be
  // counted.
  vexo_test::log_capture log(VEXO_LOG_LEVEL_WARN);
  vexo::mcnp_convert_materials(ctx.get(), sys.get());
  EXPECT_EQ(log.count("Duplicate material M1 (line 9), skipping"), 1u);
  EXPECT_EQ(log.count("Warning: Failed to parse material M6 definition"), 1u);
  // Four materials: the first M1, M2, M3 and M6. The duplicate M1 is not added, while M6 is kept
  // with no nuclides even though its definition failed.
  ASSERT_EQ(vexo_material_count(sys.get()), 4u);

  struct Nuclide {
    int32_t zaid;
    const char* library;
    double fraction;
  };
  struct Want {
    int32_t id;
    bool weight;
    std::vector<Nuclide> nuclides;
  } const wants[] = {
      {1, false, {{1001, "80c", 2}, {8016, "80c", 1}}},
      // Keywords between the pairs are passed over, not the end of the card.
      {2, true, {{26054, "80c", 5.85}, {26056, nullptr, 91.75}, {26057, "80c", 2.12}}},
      {3, false, {{1001, "50m", 2}, {8016, "50m", 1}}},
      {6, false, {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    // Negative when the id is absent; the ASSERT runs before the value is cast to size_t.
    int index = vexo_find_material_by_id(sys.get(), w.id);
    ASSERT_GE(index, 0);
    // M2's fractions are negative on the card, which marks it as weight fractions; the others are
    // atom fractions.
    EXPECT_EQ(vexo_material_is_weight_fraction(sys.get(), (size_t)index), w.weight);
    ASSERT_EQ(vexo_material_nuclide_count(sys.get(), (size_t)index), w.nuclides.size());
    for (size_t k = 0; k < w.nuclides.size(); ++k) {
      int32_t zaid = 0;
      const char* library = nullptr;
      double fraction = 0;
      ASSERT_EQ(vexo_material_nuclide_get(sys.get(), (size_t)index, k, &zaid, &library, &fraction), 0);
      EXPECT_EQ(zaid, w.nuclides[k].zaid);
      // STREQ treats two null pointers as equal, so 26056, written without a library, must come
      // back with a null library.
      EXPECT_STREQ(library, w.nuclides[k].library);
      // Fractions are stored as magnitudes: M2's -5.85 is expected back as 5.85.
      EXPECT_DOUBLE_EQ(fraction, w.nuclides[k].fraction);
    }
  }
}

TEST_F(McnpConversion, InterruptionStopsTheSurfaceStage) {
  // The interrupt is raised before conversion starts and cleared before any assertion, so a
  // failing check cannot leave the flag set for later tests.
  vexo_interrupt();
  auto conv = convert_surfaces("1 so 1");
  vexo_clear_interrupt();
  EXPECT_FALSE(conv.ok);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
  EXPECT_STREQ(vexo_get_error_detail(), "MCNP conversion interrupted");
  // No surface is added: the stage stops before converting its first card.
  EXPECT_EQ(conv.sys->surfaces.count, 0u);
}

TEST_F(McnpConversion, WholePipelineConvertsOrNamesTheFailingCard) {
  char path[VEXO_TMPFILE_PATH_SIZE];
  // Every call writes to the same path buffer, so the test removes one deck's file before it
  // writes the next.
  auto write_deck = [&](const std::string& text) {
    FILE* f = vexo_tmpfile(path);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
  };

  // Cell 1, material 1 at density -1.0, lies inside surface 1; void cell 2 lies outside it.
  // Surface 1 is a sphere of radius 1 placed through TR1, and TR1 is the displacement (1, 0, 0).
  write_deck("t\n1 1 -1.0 -1\n2 0 1\n\n1 1 so 1\n\ntr1 1 0 0\nm1 1001 1\n");
  mcnp_model_t* model = mcnp_convert_to_model(path);
  ASSERT_NE(model, nullptr) << vexo_get_error_detail();
  EXPECT_EQ(model->sys->cells.count, 2u);
  EXPECT_EQ(model->cell_params_count, 2u);
  // Surface 1 is moved by TR1: the sphere of radius 1 about (1, 0, 0).
  EXPECT_TRUE(vexo_point_inside(model->sys, model->sys->cells.data[0].root_node_id, 1.9, 0, 0));
  EXPECT_FALSE(vexo_point_inside(model->sys, model->sys->cells.data[0].root_node_id, -0.1, 0, 0));
  mcnp_model_destroy(model);
  std::remove(path);

  // TR1 has only two values: the whole pipeline returns null and keeps the transformation stage's
  // detail.
  write_deck("t\n1 0 -1\n\n1 1 so 1\n\ntr1 1 0\n");
  EXPECT_EQ(mcnp_convert_to_model(path), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
  EXPECT_STREQ(vexo_get_error_detail(), "Failed to convert transform TR1 (line 6): expected 3 to 13 values, got 2");
  std::remove(path);

  // A missing file and a null path are told apart by their error codes.
  EXPECT_EQ(mcnp_convert_to_model("/nonexistent/deck.i"), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(mcnp_convert_to_model(nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

}  // namespace
