// Whole decks loaded: small decks whose cells and materials at chosen points
// are worked out by hand from their surfaces, and decks the loader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cell_conv.h"
#include "mcnp_conv_fixture.hpp"
#include "mcnp_load_fixture.hpp"
#include "vexo_test_support.hpp"

namespace {

using mcnp_load_test::load_text;
using mcnp_load_test::located;
using mcnp_load_test::locate;
using mcnp_load_test::model_ptr;
using mcnp_load_test::replace_once;

class McnpLoad : public vexo_test::quiet_log_test {};

struct probe {
  double x, y, z;
  int32_t cell, material;  // cell -1: no cell holds the point
};

// Checks every probe in the model as loaded and after writing it as a deck
// and loading that again.
void check_probes(const model_ptr& model, const std::vector<probe>& probes) {
  ASSERT_NE(model, nullptr) << vexo_get_error_detail();
  const std::string text = mcnp_load_test::write_deck(model.get());
  model_ptr again = load_text(text);
  ASSERT_NE(again, nullptr) << vexo_get_error_detail() << "\n" << text;
  for (vexo_system_t* sys : {model->sys, again->sys}) {
    SCOPED_TRACE(sys == model->sys ? "as loaded" : "written and loaded again");
    ASSERT_EQ(vexo_system_prepare_query_caches(sys, VEXO_QUERY_CACHE_UNIVERSES), 0) << vexo_get_error_detail();
    for (const probe& p : probes) {
      SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ", " << p.z << ")");
      located l = locate(sys, p.x, p.y, p.z);
      EXPECT_EQ(l.cell, p.cell);
      EXPECT_EQ(l.material, p.cell < 0 ? 0 : p.material);
    }
  }
}

const vexo_cell_entry_t& cell_of(const model_ptr& m, int32_t id) {
  int index = vexo_find_cell_by_id(m->sys, id);
  EXPECT_GE(index, 0) << "cell " << id;
  return m->sys->cells.data[index < 0 ? 0 : index];
}

const mcnp_cell_params_t& params_of(const model_ptr& m, int32_t id) {
  int index = vexo_find_cell_by_id(m->sys, id);
  return *mcnp_cell_params(m.get(), (size_t)(index < 0 ? 0 : index));
}

const vexo_surface_entry_t& surface_of(const model_ptr& m, int32_t id) {
  int index = vexo_surface_find(m->sys, id);
  EXPECT_GE(index, 0) << "surface " << id;
  return m->sys->surfaces.data[index < 0 ? 0 : index];
}

// Elements are 2 x 2 squares about (2i, 2j): element (0, 0) is the region
// -1 2 -3 4 (|x| < 1, |y| < 1). The deck lists i fastest: (0,0)=2 (1,0)=3
// (2,0)=4 (0,1)=5 (1,1)=6 (2,1)=7, universe u holding one cell 10u of
// material u. A lattice read with the j index fastest would put universe 6
// at element (2, 0).
const char* const k_lattice_deck =
    "asymmetric 3x2 lattice\n"
    "1 0 -10 fill=1 imp:n=1\n"
    "2 0 10 imp:n=0\n"
    "3 0 -1 2 -3 4 lat=1 u=1 imp:n=1\n"
    "     fill=0:2 0:1 0:0 2 3 4\n"
    "                      5 6 7\n"
    "20 2 -1.0 -99 u=2 imp:n=1\n"
    "30 3 -1.0 -99 u=3 imp:n=1\n"
    "40 4 -1.0 -99 u=4 imp:n=1\n"
    "50 5 -1.0 -99 u=5 imp:n=1\n"
    "60 6 -1.0 -99 u=6 imp:n=1\n"
    "70 7 -1.0 -99 u=7 imp:n=1\n"
    "\n"
    "1 px 1\n2 px -1\n3 py 1\n4 py -1\n10 rpp -1 5 -1 3 -1 1\n99 so 100\n"
    "\n"
    "m2 1001 1\nm3 1001 1\nm4 1001 1\nm5 1001 1\nm6 1001 1\nm7 1001 1\n";

TEST_F(McnpLoad, AsymmetricLatticeKeepsItsElementOrder) {
  model_ptr m = load_text(k_lattice_deck);
  check_probes(m, {{0, 0, 0, 20, 2},
                   {4.5, 0.2, 0, 40, 4},  // element (2, 0)
                   {2.2, -0.5, 0, 30, 3}, // element (1, 0)
                   {0.5, 2.5, 0, 50, 5},  // element (0, 1)
                   {2.2, 1.5, 0, 60, 6},  // element (1, 1)
                   {4, 2, 0.5, 70, 7},    // element (2, 1)
                   {5.5, 0, 0, 2, 0},     // outside the container: the outer cell
                   {0, 0, 1.5, 2, 0}});
  ASSERT_NE(m, nullptr);
  const vexo_cell_entry_t& lat = cell_of(m, 3);
  // Stored k fastest, i slowest: (i, j) at i * 2 + j.
  ASSERT_EQ(lat.lat_fill_count, 6u);
  const int32_t stored[6] = {2, 5, 3, 6, 4, 7};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(lat.lat_fill[k], stored[k]) << k;
  // Pitch from the element's box, lower-left corner at element (0, 0)'s.
  EXPECT_DOUBLE_EQ(lat.lat_pitch[0], 2.0);
  EXPECT_DOUBLE_EQ(lat.lat_pitch[1], 2.0);
  EXPECT_DOUBLE_EQ(lat.lat_lower_left[0], -1.0);
  EXPECT_DOUBLE_EQ(lat.lat_lower_left[1], -1.0);
  // The outer cell (IMP:N=0) gets the vacuum boundary, nothing else does.
  EXPECT_EQ(surface_of(m, 10).boundary_type, VEXO_BOUNDARY_VACUUM);
  EXPECT_EQ(surface_of(m, 99).boundary_type, VEXO_BOUNDARY_TRANSMISSIVE);
  EXPECT_EQ(surface_of(m, 1).boundary_type, VEXO_BOUNDARY_TRANSMISSIVE);

  // The written FILL list is the deck's, i fastest.
  const std::string text = mcnp_load_test::write_deck(m.get());
  EXPECT_NE(text.find("FILL=0:2 0:1 0:0 2 3 4 5 6 7"), std::string::npos) << text;
}

// Cell 3 comes first and takes out #1 and #2. Cell 2 is cell 1 (a sphere of
// radius 1 about the origin) moved by TRCL to (5, 0, 0), with material 2:
// the complement #2 must be the moved sphere, or (5, 0, 0) lands in cell 3.
// Cell 2 also comes before its template.
const char* const k_like_deck =
    "like but trcl and complement\n"
    "3 0 -9 #1 #2 imp:n=1\n"
    "2 like 1 but trcl=(5 0 0) mat=2 rho=-3.0\n"
    "1 1 -2.0 -1 imp:n=2 imp:p=0.5 vol=4.18879 u=0 tmp=2.53e-8 pwt=-1\n"
    "4 0 9 imp:n=0\n"
    "\n"
    "1 so 1\n"
    "9 rpp -3 8 -3 3 -3 3\n"
    "\n"
    "m1 1001.80c 1\n"
    "m2 8016.80c 1\n";

TEST_F(McnpLoad, LikeButCopyMovedByTrclAndItsComplement) {
  model_ptr m = load_text(k_like_deck);
  check_probes(m, {{5, 0, 0, 2, 2},
                   {5.9, 0, 0, 2, 2},
                   {0, 0, 0, 1, 1},
                   {0, 0.9, 0, 1, 1},
                   {2.5, 0, 0, 3, 0},
                   {6.5, 0, 0, 3, 0},
                   {-2, 0, 0, 3, 0},
                   {9, 0, 0, 4, 0}});
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(vexo_point_inside(m->sys, cell_of(m, 3).root_node_id, 5, 0, 0));
  EXPECT_FALSE(vexo_point_inside(m->sys, cell_of(m, 3).root_node_id, 0, 0, 0));
  // Everything the BUT list does not replace comes from cell 1.
  const vexo_cell_entry_t& copy = cell_of(m, 2);
  EXPECT_EQ(copy.material_id, 2);
  EXPECT_TRUE(copy.is_mass_density);
  EXPECT_DOUBLE_EQ(copy.density, 3.0);
  EXPECT_TRUE(copy.has_temperature);
  EXPECT_NEAR(copy.temperature, 2.53e-8 / 8.617333262e-11, 1e-6);  // kT in MeV over Boltzmann's constant
  const mcnp_cell_params_t& p = params_of(m, 2);
  EXPECT_TRUE(p.has_imp_n && p.has_imp_p && p.has_vol && p.has_pwt);
  EXPECT_DOUBLE_EQ(p.imp_n, 2.0);
  EXPECT_DOUBLE_EQ(p.imp_p, 0.5);
  EXPECT_DOUBLE_EQ(p.vol, 4.18879);
  EXPECT_DOUBLE_EQ(p.pwt, -1.0);
  EXPECT_TRUE(p.has_trcl);
  EXPECT_EQ(p.like_cell_id, 0);
  // The region as written is kept for the writer.
  EXPECT_NE(copy.original_root_node_id, VEXO_INVALID_ID);
}

// The same lattice written with its low planes first (2 -1 4 -3): the
// element beyond the first surface (px -1) is [1,0,0], beyond the third
// (py -1) [0,1,0], so i counts towards -x and j towards -y: element (i, j)
// is centred at (-2i, -2j).
TEST_F(McnpLoad, LatticeIndicesFollowTheOrderOfTheCellsSurfaces) {
  std::string deck = k_lattice_deck;
  replace_once(deck, "3 0 -1 2 -3 4", "3 0 2 -1 4 -3");
  replace_once(deck, "10 rpp -1 5 -1 3 -1 1", "10 rpp -5 1 -3 1 -1 1");
  model_ptr m = load_text(deck);
  check_probes(m, {{0, 0, 0, 20, 2},
                   {-4.5, 0.2, 0, 40, 4},
                   {-2.2, 0.5, 0, 30, 3},
                   {0.5, -2.5, 0, 50, 5},
                   {-2.2, -1.5, 0, 60, 6},
                   {-4, -2, 0.5, 70, 7},
                   {1.5, 0, 0, 2, 0}});
  ASSERT_NE(m, nullptr);
  // Written back as the deck gave it.
  const std::string text = mcnp_load_test::write_deck(m.get());
  EXPECT_NE(text.find("FILL=0:2 0:1 0:0 2 3 4 5 6 7"), std::string::npos) << text;
}

// Listing the y planes first makes the deck's first index run along y:
// the 3x2 array of k_lattice_deck then lies 2 elements along y and 3 along
// x, element [I,J] (I fastest in the list) centred at (2J, 2I).
TEST_F(McnpLoad, LatticeIndicesFollowTheSurfacesEvenAcrossAxes) {
  std::string deck = k_lattice_deck;
  replace_once(deck, "3 0 -1 2 -3 4", "3 0 -3 4 -1 2");
  replace_once(deck, "fill=0:2 0:1 0:0", "fill=0:1 0:2 0:0");
  model_ptr m = load_text(deck);
  check_probes(m, {{0.2, 0.1, 0, 20, 2},   // [0,0] = 2
                   {0.2, 2.1, 0, 30, 3},   // [1,0] = 3
                   {2.1, 0.2, 0, 40, 4},   // [0,1] = 4
                   {2.1, 2.2, 0, 50, 5},   // [1,1] = 5
                   {4.2, 0.1, 0, 60, 6},   // [0,2] = 6
                   {4.1, 2.3, 0, 70, 7}}); // [1,2] = 7
  ASSERT_NE(m, nullptr);
  const std::string text = mcnp_load_test::write_deck(m.get());
  EXPECT_NE(text.find("FILL=0:1 0:2 0:0 2 3 4 5 6 7"), std::string::npos) << text;
}

// A first face that is slanted names no neighbour along the axes: the
// reader says so (whatever then becomes of the lattice's box).
TEST_F(McnpLoad, SlantedLatticeFaceIsReported) {
  std::string deck = k_lattice_deck;
  replace_once(deck, "1 px 1\n", "1 p 1 0.2 0 1\n");
  vexo_test::log_capture log(VEXO_LOG_LEVEL_WARN);
  load_text(deck);
  EXPECT_EQ(log.count("Cell 3 (line 4): the lattice's surfaces are not planes facing its neighbours"), 1u);
}

// A hexagonal lattice whose surfaces start with the 60-degree pair: the
// deck's [1,0] lies beyond the first surface, at 60 degrees, and [0,1]
// beyond the third, at 120 degrees. Entry [I,J] is 21 + (I+1) + 3(J+1).
TEST_F(McnpLoad, HexagonalIndicesFollowTheSurfaces) {
  const std::string deck =
      "hexagonal lattice numbered from its 60-degree face\n"
      "1 0 -11 -19 29 fill=1 imp:n=1\n"
      "2 0 11:19:-29 imp:n=0\n"
      "3 0 -303 305 -304 306 -301 302 lat=2 u=1 imp:n=1\n"
      "     fill=-1:1 -1:1 0:0 21 22 23 24 25 26 27 28 29\n"
      "210 1 -1.0 -99 u=21 imp:n=1\n220 2 -1.0 -99 u=22 imp:n=1\n230 3 -1.0 -99 u=23 imp:n=1\n"
      "240 4 -1.0 -99 u=24 imp:n=1\n250 5 -1.0 -99 u=25 imp:n=1\n260 6 -1.0 -99 u=26 imp:n=1\n"
      "270 7 -1.0 -99 u=27 imp:n=1\n280 8 -1.0 -99 u=28 imp:n=1\n290 9 -1.0 -99 u=29 imp:n=1\n"
      "\n"
      "11 cz 5\n19 pz 10\n29 pz -10\n99 so 100\n"
      "301 px 1\n302 px -1\n"
      "303 p 1 1.7320508075688772 0 2\n304 p -1 1.7320508075688772 0 2\n"
      "305 p 1 1.7320508075688772 0 -2\n306 p -1 1.7320508075688772 0 -2\n"
      "\n"
      "m1 1001 1\nm2 1001 1\nm3 1001 1\nm4 1001 1\nm5 1001 1\nm6 1001 1\nm7 1001 1\nm8 1001 1\nm9 1001 1\n";
  const double r3 = 1.7320508075688772;
  check_probes(load_text(deck), {{0, 0, 0, 250, 5},         // [0,0]
                                 {1, r3, 0, 260, 6},        // [1,0]: 2 along 60 degrees
                                 {-1, r3, 0, 280, 8},       // [0,1]: 2 along 120 degrees
                                 {2, 0, 0, 230, 3},         // [1,-1]
                                 {-2, 0, 0, 270, 7},        // [-1,1]
                                 {0, -2 * r3, 0, 210, 1},   // [-1,-1]
                                 {-1, -r3, 0, 240, 4}});    // [-1,0]

  // The same lattice turned by 30 degrees (flats across y), numbered from
  // its +y face: [1,0] at (0, 2), [0,1] at 30 degrees, (sqrt(3), 1).
  std::string turned = deck;
  const char* const faces[][2] = {{"301 px 1", "301 py 1"},
                                  {"302 px -1", "302 py -1"},
                                  {"303 p 1 1.7320508075688772 0 2", "303 p 1.7320508075688772 1 0 2"},
                                  {"304 p -1 1.7320508075688772 0 2", "304 p -1.7320508075688772 1 0 2"},
                                  {"305 p 1 1.7320508075688772 0 -2", "305 p 1.7320508075688772 1 0 -2"},
                                  {"306 p -1 1.7320508075688772 0 -2", "306 p -1.7320508075688772 1 0 -2"},
                                  {"-303 305 -304 306 -301 302", "-301 302 -303 305 -304 306"}};
  for (const auto& f : faces) replace_once(turned, f[0], f[1]);
  check_probes(load_text(turned), {{0, 0, 0, 250, 5},        // [0,0]
                                   {0, 2, 0, 260, 6},        // [1,0]
                                   {r3, 1, 0, 280, 8},       // [0,1]
                                   {-r3, 1, 0, 230, 3},      // [1,-1]
                                   {r3, -1, 0, 270, 7},      // [-1,1]
                                   {0, -2, 0, 240, 4}});     // [-1,0]
}

// LIKE inherits universe, fill and lattice (with its array) too.
TEST_F(McnpLoad, LikeButInheritsUniverseFillAndLattice) {
  std::string deck = k_lattice_deck;
  // Cell 4 is the lattice again, in universe 8, with an element changed
  // through its own array; cell 5 fills a second container with it.
  deck.replace(deck.find("20 2 -1.0"), 0,
               "4 like 3 but u=8\n"
               "5 0 -11 fill=8 imp:n=1\n");
  replace_once(deck, "2 0 10 imp:n=0", "2 0 10 11 imp:n=0");
  deck.replace(deck.find("99 so 100"), 0, "11 rpp 10 16 -1 3 -1 1\n");
  model_ptr m = load_text(deck);
  ASSERT_NE(m, nullptr) << vexo_get_error_detail();
  const vexo_cell_entry_t& copy = cell_of(m, 4);
  EXPECT_EQ(copy.universe_id, 8);
  EXPECT_EQ(copy.lat_type, 1);
  ASSERT_EQ(copy.lat_fill_count, 6u);
  // Cell 5's container is not centred on the lattice, which sits at the
  // origin of universe 8: x from 10 to 16 holds no element (elements span
  // x -1..5), so only the outer cell lies beyond.
  check_probes(m, {{0, 0, 0, 20, 2}, {4, 2, 0, 70, 7}, {11, 0, 0, -1, 0}, {7, 0, 0, 2, 0}});
}

// Universe 5 holds a bar along x from 1 to 3 (cell 10, material 1); cell 1
// fills it turned by 90 degrees about z (*FILL, angles in degrees), so the
// bar lies along y from 1 to 3. Cell 3 is the same bar, at z 2..3, turned
// by *TRCL. Cell 4 takes out #3, which must be the turned bar.
const char* const k_degrees_deck =
    "fill and trcl in degrees\n"
    "1 0 -30 *fill=5 (0 0 0 90 0 90 180 90 90 90 90 0) imp:n=1\n"
    "3 2 -1.0 -40 *trcl=(0 0 0 90 0 90 180 90 90 90 90 0) imp:n=1\n"
    "4 0 -50 30 #3 imp:n=1\n"
    "2 0 50 imp:n=0\n"
    "10 1 -1.0 -20 u=5 imp:n=1\n"
    "11 0 20 u=5 imp:n=1\n"
    "\n"
    "20 rpp 1 3 -0.5 0.5 -0.5 0.5\n"
    "30 rpp -4 4 -4 4 -1 1\n"
    "40 rpp 1 3 -0.5 0.5 2 3\n"
    "50 so 20\n"
    "\n"
    "m1 1001 1\n"
    "m2 8016 1\n";

TEST_F(McnpLoad, FillAndTrclInDegreesTurnTheirContents) {
  model_ptr m = load_text(k_degrees_deck);
  check_probes(m, {{0, 2, 0, 10, 1},
                   {0, 2.9, 0.4, 10, 1},
                   {2, 0, 0, 11, 0},  // where the bar would be unturned
                   {0, -2, 0, 11, 0},
                   {0, 2, 2.5, 3, 2},
                   {2, 0, 2.5, 4, 0},
                   {0, 2, 3.5, 4, 0},
                   {0, 0, 30, 2, 0}});
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(vexo_point_inside(m->sys, cell_of(m, 4).root_node_id, 0, 2, 2.5));
  // Written back with their stars and their angles.
  const std::string text = mcnp_load_test::write_deck(m.get());
  EXPECT_NE(text.find("*FILL=5 (0 0 0 90 0 90 180 90 90 90 90 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("*TRCL=(0 0 0 90 0 90 180 90 90 90 90 0)"), std::string::npos) << text;
}

// U and FILL given as data cards, one entry per cell card with nJ skipping:
// cell 3 (a sphere of radius 2, material 1) is universe 7, which fills cell
// 2 (the shell between radii 1 and 5).
const char* const k_data_card_deck =
    "cell parameters as data cards\n"
    "1 0 -1\n"
    "2 0 -3 1\n"
    "3 1 -1.0 -2\n"
    "4 0 3\n"
    "\n"
    "1 so 1\n2 so 2\n3 so 5\n"
    "\n"
    "imp:n 1 1 1 0\n"
    "u 2J 7 J\n"
    "fill J 7 2J\n"
    "vol NO 2J 33.5 J\n"
    "m1 1001 1\n";

TEST_F(McnpLoad, CellParametersFromDataCards) {
  model_ptr m = load_text(k_data_card_deck);
  check_probes(m, {{0, 0, 0, 1, 0}, {1.5, 0, 0, 3, 1}, {3, 0, 0, -1, 0}, {6, 0, 0, 4, 0}});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(cell_of(m, 3).universe_id, 7);
  EXPECT_EQ(cell_of(m, 2).fill_universe, 7);
  EXPECT_EQ(cell_of(m, 1).universe_id, 0);
  EXPECT_TRUE(params_of(m, 4).has_imp_n);
  EXPECT_DOUBLE_EQ(params_of(m, 4).imp_n, 0.0);
  EXPECT_TRUE(params_of(m, 3).has_vol);
  EXPECT_DOUBLE_EQ(params_of(m, 3).vol, 33.5);
  EXPECT_FALSE(params_of(m, 2).has_vol);
  EXPECT_EQ(surface_of(m, 3).boundary_type, VEXO_BOUNDARY_VACUUM);
}

// A lattice given as FILL=u holds u in every element its container reaches:
// 2 x 2 elements about (2i, 2j), each with a pin of radius 0.5 (cell 20) in
// water (cell 21), inside a 6 x 6 container.
TEST_F(McnpLoad, LatticeOfOneUniverseFillsItsContainer) {
  model_ptr m = load_text(
      "infinite lattice\n"
      "1 0 -10 fill=1 imp:n=1\n"
      "2 0 10 imp:n=0\n"
      "3 0 -1 2 -3 4 lat=1 u=1 fill=2 imp:n=1\n"
      "20 1 -10.0 -5 u=2 imp:n=1\n"
      "21 2 -1.0 5 u=2 imp:n=1\n"
      "\n"
      "1 px 1\n2 px -1\n3 py 1\n4 py -1\n5 cz 0.5\n10 rpp -3 3 -3 3 -1 1\n"
      "\n"
      "m1 92235 1\nm2 1001 2 8016 1\n");
  check_probes(m, {{0, 0, 0, 20, 1},
                   {2, 2, 0, 20, 1},
                   {-2.3, 1.8, 0, 20, 1},
                   {2.8, 2, 0, 21, 2},
                   {-2, -1.4, 0, 21, 2},
                   {3.5, 0, 0, 2, 0}});
}

// The outer cell is void at infinity; its boundary is its own surfaces, not
// those inside the cells it takes out with #n.
TEST_F(McnpLoad, VacuumBoundaryStaysOnTheOuterCellsOwnSurfaces) {
  model_ptr m = load_text(
      "vacuum boundary\n"
      "1 1 -1.0 -1 imp:n=1\n"
      "2 0 -2 #1 imp:n=1\n"
      "3 0 2 #1 imp:n=0\n"
      "\n"
      "1 so 1\n2 so 3\n"
      "\n"
      "m1 1001 1\n");
  ASSERT_NE(m, nullptr) << vexo_get_error_detail();
  EXPECT_EQ(surface_of(m, 2).boundary_type, VEXO_BOUNDARY_VACUUM);
  EXPECT_EQ(surface_of(m, 1).boundary_type, VEXO_BOUNDARY_TRANSMISSIVE);
  check_probes(m, {{0, 0, 0, 1, 1}, {2, 0, 0, 2, 0}, {4, 0, 0, 3, 0}});
}

// The bundled example: TR1 moves the lattice of universe 10 to (10, 0, 0)
// and turns it 90 degrees about z, so a local point (x', y') lies at
// (10 - y', x'). Lattice element (i, j) is centred at local (1.26 i, 1.26 j):
// guide tubes (universe 2: water r < 0.56, wall to 0.60) at (0, 0) and
// (1, 1), that is at (10, 0) and (8.74, 1.26); fuel pins (fuel r < 0.41,
// gap to 0.418, clad to 0.475) elsewhere. Cell 10 is cell 9 moved by 5 along
// y, fill and all.
TEST_F(McnpLoad, BundledExampleDeck) {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("/tests/")) + "/examples/pin_assembly.i";
  model_ptr m(mcnp_load(path.c_str()));
  check_probes(m, {{10, 0, 0, 5, 3},         // guide tube (0, 0), inside
                   {10.58, 0, 0, 6, 2},      // its wall: local (0, -0.58)
                   {10, 1.26, 0, 1, 1},      // element (1, 0): fuel
                   {10, 1.674, 0, 2, 0},     // its gap, r = 0.414
                   {8.74, 1.26, 0, 5, 3},    // element (1, 1): guide tube
                   {8.74, -1.26, 0, 1, 1},   // element (-1, 1): fuel
                   {11.26, 1.26, 0, 1, 1},   // element (1, -1): fuel
                   {9.5, 0.7, 0, 4, 3},      // local (0.7, 0.5): water of pin (1, 0)
                   {10, 5, 0, 5, 3},         // second assembly: guide (0, 0)
                   {8.74, 6.26, 0, 5, 3},    // guide (1, 1)
                   {8.74, 3.74, 0, 1, 1},    // fuel (-1, 1)
                   {2, 0, 0, 11, 3},         // reflector
                   {15, 8, 0, 11, 3},
                   {25, 0, 0, 12, 0}});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(vexo_universe_count(m->sys), 4u);
  EXPECT_EQ(vexo_material_count(m->sys), 3u);
  EXPECT_EQ(surface_of(m, 30).boundary_type, VEXO_BOUNDARY_VACUUM);
  // The copy keeps the card's FILL transformation and its TRCL when written.
  const std::string text = mcnp_load_test::write_deck(m.get());
  EXPECT_NE(text.find("FILL=10 (1) TRCL=(0 5 0)"), std::string::npos) << text;
}

// The stages one by one through the public functions: cells, LIKE cells,
// TRCL, then complements, which therefore see the moved copy.
TEST_F(McnpLoad, StagesThroughThePublicFunctions) {
  auto ctx = mcnp_test::read_deck("stages\n1 0 -1\n2 0 #1 #3\n3 like 1 but trcl=(5 0 0)\n\n1 so 1\n");
  ASSERT_TRUE(ctx);
  auto sys = vexo_test::make_system();
  mcnp_model_t* model = mcnp_model_wrap(sys.get());
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(vexo::mcnp_convert_transforms(ctx.get(), sys.get()) && vexo::mcnp_convert_surfaces(ctx.get(), sys.get()));
  std::vector<vexo_node_id_t> roots;
  for (size_t i = 0; i < ctx->cell_count; ++i) roots.push_back(vexo_convert_cell(sys.get(), ctx->cells[i], model));
  EXPECT_NE(roots[0], VEXO_INVALID_ID);
  EXPECT_NE(roots[1], VEXO_INVALID_ID);
  EXPECT_EQ(roots[2], VEXO_CELL_LIKE_PENDING);
  EXPECT_EQ(mcnp_cell_params(model, 2)->like_cell_id, 1);
  EXPECT_FALSE(vexo_cell_complements_resolved(sys.get()));
  EXPECT_EQ(vexo_resolve_like_cells(sys.get(), model), 1);
  EXPECT_EQ(vexo_apply_trcl_transforms(sys.get(), model), 1);
  EXPECT_EQ(vexo_resolve_cell_complements(sys.get()), 2);
  EXPECT_TRUE(vexo_cell_complements_resolved(sys.get()));
  const vexo_node_id_t copy = sys->cells.data[2].root_node_id, outer = sys->cells.data[1].root_node_id;
  EXPECT_TRUE(vexo_point_inside(sys.get(), copy, 5.5, 0, 0));
  EXPECT_FALSE(vexo_point_inside(sys.get(), copy, 0, 0, 0));
  EXPECT_FALSE(vexo_point_inside(sys.get(), outer, 5.5, 0, 0));
  EXPECT_FALSE(vexo_point_inside(sys.get(), outer, 0.5, 0, 0));
  EXPECT_TRUE(vexo_point_inside(sys.get(), outer, 2.5, 0, 0));
  mcnp_model_destroy(model);

  // Complements that refer to each other have no region: refused, and the
  // placeholders are left without operand.
  auto cyc = mcnp_test::read_deck("cycle\n1 0 -1 #2\n2 0 1 #1\n\n1 so 1\n");
  auto sys2 = vexo_test::make_system();
  ASSERT_TRUE(vexo::mcnp_convert_surfaces(cyc.get(), sys2.get()));
  for (size_t i = 0; i < cyc->cell_count; ++i)
    EXPECT_NE(vexo_convert_cell(sys2.get(), cyc->cells[i], nullptr), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_resolve_cell_complements(sys2.get()), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("refers back to itself"), std::string::npos)
      << vexo_get_error_detail();
  EXPECT_FALSE(vexo_cell_complements_resolved(sys2.get()));
}

// A hexagonal lattice bounded by six planes two apart across the flats
// (|x| < 1 and the planes x +- sqrt(3) y = +-2): element (i, j) is centred
// at (2i + j, sqrt(3) j), the element beyond the first surface (px 1) being
// (1, 0) and beyond the third (x + sqrt(3) y = 2) being (0, 1). Universe
// 21 + k, with material k + 1, fills the k-th entry of the list, i fastest.
TEST_F(McnpLoad, HexagonalLatticeElements) {
  std::string deck =
      "hexagonal lattice\n"
      "1 0 -11 -19 29 fill=1 imp:n=1\n"
      "2 0 11:19:-29 imp:n=0\n"
      "3 0 -301 302 -303 305 -304 306 lat=2 u=1 imp:n=1\n"
      "     fill=-1:1 -1:1 0:0 21 22 23 24 25 26 27 28 29\n"
      "210 1 -1.0 -99 u=21 imp:n=1\n"
      "220 2 -1.0 -99 u=22 imp:n=1\n"
      "230 3 -1.0 -99 u=23 imp:n=1\n"
      "240 4 -1.0 -99 u=24 imp:n=1\n"
      "250 5 -1.0 -99 u=25 imp:n=1\n"
      "260 6 -1.0 -99 u=26 imp:n=1\n"
      "270 7 -1.0 -99 u=27 imp:n=1\n"
      "280 8 -1.0 -99 u=28 imp:n=1\n"
      "290 9 -1.0 -99 u=29 imp:n=1\n"
      "\n"
      "11 cz 5\n19 pz 10\n29 pz -10\n99 so 100\n"
      "301 px 1\n302 px -1\n"
      "303 p 1 1.7320508075688772 0 2\n304 p -1 1.7320508075688772 0 2\n"
      "305 p 1 1.7320508075688772 0 -2\n306 p -1 1.7320508075688772 0 -2\n"
      "\n"
      "m1 1001 1\nm2 1001 1\nm3 1001 1\nm4 1001 1\nm5 1001 1\nm6 1001 1\nm7 1001 1\nm8 1001 1\nm9 1001 1\n";
  const double r3 = 1.7320508075688772;
  check_probes(load_text(deck), {{0, 0, 0, 250, 5},          // (0, 0): entry 5
                                 {2, 0, 0, 260, 6},          // (1, 0)
                                 {-2, 0, 0, 240, 4},         // (-1, 0)
                                 {1, r3, 0, 280, 8},         // (0, 1)
                                 {-1, r3, 0, 270, 7},        // (-1, 1)
                                 {3, r3, 0, 290, 9},         // (1, 1)
                                 {-1, -r3, 0, 220, 2},       // (0, -1)
                                 {1, -r3, 0, 230, 3},        // (1, -1)
                                 {-3, -r3, 0, 210, 1},       // (-1, -1)
                                 {0.9, 0.3, 5, 250, 5},      // still (0, 0)
                                 {0, 0, 11, 2, 0}});
}

// MCNP puts the universe of element (i, j, k) at the lattice frame's origin
// moved by (i, j, k) pitches, wherever the region written for element
// (0, 0, 0) lies. Here that region is 0 < x < 2, 0 < y < 2, 0 < z < 3 (two
// layers), and universe 1 is a rod of radius 0.5 (material 1) on the z axis
// with material 2 about it, cut at z = 1 (material 3 above): the rods stand
// at the elements' lower-left corners, and the cut at z = 1 and z = 4.
// Placing universes about the element centres would put the rods at the
// centres and the cuts at 1.5 and 4.5.
const char* const k_off_centre_lattice_deck =
    "lattice whose element (0,0,0) is not centred on the origin\n"
    "1 1 -1.0 -1 -5 u=1 imp:n=1\n"
    "2 2 -1.0 1 -5 u=1 imp:n=1\n"
    "3 3 -1.0 5 u=1 imp:n=1\n"
    "4 0 -10 11 -12 13 -14 15 lat=1 u=2 fill=0:1 0:1 0:1 1 1 1 1 1 1 1 1 imp:n=1\n"
    "5 0 -20 fill=2 imp:n=1\n"
    "6 0 20 imp:n=0\n"
    "\n"
    "1 cz 0.5\n5 pz 1\n10 px 2\n11 px 0\n12 py 2\n13 py 0\n14 pz 3\n15 pz 0\n20 rpp 0 4 0 4 0 6\n"
    "\n"
    "m1 1001 1\nm2 8016 1\nm3 6000 1\n";

TEST_F(McnpLoad, LatticeUniversesStandWhereMcnpPlacesThem) {
  const std::vector<probe> probes = {
      {0.1, 0.1, 0.5, 1, 1},  // element (0,0,0): the rod at its corner
      {1.0, 1.0, 0.5, 2, 2},  // its centre is not in the rod
      {2.2, 0.3, 0.5, 1, 1},  // element (1,0,0): rod at (2, 0)
      {3.0, 3.0, 0.5, 2, 2},
      {2.3, 2.1, 1.2, 3, 3},  // above the cut at z = 1 in layer 0
      {0.2, 0.2, 3.5, 1, 1},  // layer 1 holds its universe from z = 3
      {0.2, 0.2, 4.2, 3, 3},  // above its cut at z = 4
      {5.0, 1.0, 1.0, 6, 0}};
  model_ptr m = load_text(k_off_centre_lattice_deck);
  check_probes(m, probes);
  ASSERT_NE(m, nullptr);
  const vexo_cell_entry_t& lat = cell_of(m, 4);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(lat.lat_universe_offset[a], a == 2 ? -1.5 : -1.0) << a;

  // The spatial index and a flattened copy place the universes alike.
  model_ptr indexed = load_text(k_off_centre_lattice_deck), flat = load_text(k_off_centre_lattice_deck);
  ASSERT_EQ(vexo_spatial_index_build(indexed->sys), 0) << vexo_get_error_detail();
  ASSERT_GT(vexo_flatten_in_place(flat->sys, nullptr), 0) << vexo_get_error_detail();
  for (const probe& p : probes) {
    SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ", " << p.z << ")");
    EXPECT_EQ(locate(indexed->sys, p.x, p.y, p.z).material, p.material);
    EXPECT_EQ(vexo_material_at_point(flat->sys, p.x, p.y, p.z), p.material);
  }
}

// A TRCL moves the lattice's frame with its universes: the lattice of the
// deck above, moved by 1 along x, holds its rods at x = 1 + 2i.
TEST_F(McnpLoad, TrclMovesALatticeWithItsUniverses) {
  std::string deck = k_off_centre_lattice_deck;
  replace_once(deck, "lat=1 u=2 fill=", "lat=1 u=2 trcl=(1 0 0) fill=");
  replace_once(deck, "20 rpp 0 4 0 4 0 6", "20 rpp 1 5 0 4 0 6");
  const std::vector<probe> probes = {{1.1, 0.1, 0.5, 1, 1},   // element (0,0,0): rod at (1, 0)
                                     {3.2, 0.3, 0.5, 1, 1},   // element (1,0,0): rod at (3, 0)
                                     {2.0, 1.0, 0.5, 2, 2},   // between the rods
                                     {1.2, 2.1, 3.5, 1, 1}};  // element (0,1,1): rod at (1, 2)
  model_ptr m = load_text(deck);
  check_probes(m, probes);
  ASSERT_NE(m, nullptr);

  // Written from the system alone, without the cards' TRCL, the cell goes
  // out as its region before the move with the move as its TRCL.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mcnp_export_system_stream(m->sys, f), 0) << vexo_get_error_detail();
  std::fclose(f);
  const std::string text(buf, len);
  std::free(buf);
  EXPECT_NE(text.find("TRCL=(1 0 0)"), std::string::npos) << text;
  model_ptr again = load_text(text);
  ASSERT_NE(again, nullptr) << vexo_get_error_detail() << "\n" << text;
  ASSERT_EQ(vexo_system_prepare_query_caches(again->sys, VEXO_QUERY_CACHE_UNIVERSES), 0);
  for (const probe& p : probes) EXPECT_EQ(locate(again->sys, p.x, p.y, p.z).material, p.material) << p.x << " " << p.y;
}

// A layered hexagonal lattice whose layer 0 spans 0 < z < 4: layer k holds
// its universe from z = 4k, where the cut at z = 1 of universe 21 stands.
TEST_F(McnpLoad, HexagonalLayersStandWhereMcnpPlacesThem) {
  const std::string deck =
      "layered hexagonal lattice\n"
      "1 0 -11 -19 29 fill=1 imp:n=1\n"
      "2 0 11:19:-29 imp:n=0\n"
      "3 0 -301 302 -303 305 -304 306 -307 308 lat=2 u=1 imp:n=1\n"
      "     fill=0:0 0:0 0:1 21 21\n"
      "210 1 -1.0 -5 u=21 imp:n=1\n"
      "211 2 -1.0 5 u=21 imp:n=1\n"
      "\n"
      "5 pz 1\n11 cz 0.9\n19 pz 8\n29 pz 0\n"
      "301 px 1\n302 px -1\n"
      "303 p 1 1.7320508075688772 0 2\n304 p -1 1.7320508075688772 0 2\n"
      "305 p 1 1.7320508075688772 0 -2\n306 p -1 1.7320508075688772 0 -2\n"
      "307 pz 4\n308 pz 0\n"
      "\n"
      "m1 1001 1\nm2 8016 1\n";
  check_probes(load_text(deck), {{0, 0, 0.5, 210, 1},
                                 {0, 0, 2.5, 211, 2},
                                 {0, 0, 4.5, 210, 1},  // layer 1
                                 {0, 0, 5.5, 211, 2}});
}

TEST_F(McnpLoad, ParameterText) {
  vexo_cell_params_t p;
  ASSERT_EQ(parse_cell_parameters("imp:n,p=2 u 3 fill=-1:1 -1:1 0:0 1 2 3 4 5 6 7 8 9 tmp=2.53e-8", &p, 1), 0);
  EXPECT_TRUE(p.has_imp_n && p.has_imp_p && !p.has_imp_e);
  EXPECT_DOUBLE_EQ(p.imp_n, 2.0);
  EXPECT_DOUBLE_EQ(p.imp_e, 1.0);
  EXPECT_EQ(p.universe_id, 3);
  ASSERT_TRUE(p.lat_fill_is_array);
  const int dims[6] = {-1, 1, -1, 1, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p.lat_fill_dims[k], dims[k]);
  ASSERT_EQ(p.lat_fill_count, 9u);
  EXPECT_EQ(p.lat_fill[8], 9);
  EXPECT_TRUE(p.has_tmp);
  vexo_cell_params_free(&p);

  // Repeat shorthand in a FILL array; a TR number against inline values.
  ASSERT_EQ(parse_cell_parameters("lat=1 fill=-1:1 -1:1 0:0 3 8r umbrella=3 trcl=(1)", &p, 2), 0);
  EXPECT_EQ(p.lat_fill_count, 9u);
  EXPECT_FALSE(p.has_universe);
  EXPECT_EQ(p.trcl, 1);
  EXPECT_FALSE(p.trcl_inline);
  vexo_cell_params_free(&p);
  ASSERT_EQ(parse_cell_parameters("trcl=(1.0) fill=5 (2)", &p, 3), 0);
  EXPECT_TRUE(p.trcl_inline);
  EXPECT_EQ(p.trcl_count, 1);
  EXPECT_EQ(p.fill_universe, 5);
  EXPECT_EQ(p.fill_transform, 2);
  vexo_cell_params_free(&p);
  ASSERT_EQ(parse_cell_parameters("*fill=5 (0 0 10) *trcl (1 2 3 90 0 90 180 90 90 90 90 0)", &p, 4), 0);
  EXPECT_TRUE(p.fill_transform_inline && p.fill_transform_degrees);
  EXPECT_EQ(p.fill_transform_count, 3);
  EXPECT_TRUE(p.trcl_inline && p.trcl_degrees);
  EXPECT_EQ(p.trcl_count, 12);
  vexo_cell_params_free(&p);
  ASSERT_EQ(parse_cell_parameters("lat=1 fill=0:1 0:1 0:0 1 0 1 (5)", &p, 5), 0);
  EXPECT_NE(std::string(p.problem).find("per-element lattice transformation"), std::string::npos) << p.problem;
  vexo_cell_params_free(&p);
  EXPECT_EQ(parse_cell_parameters("u=1", nullptr, 6), -1);
}

// Decks that name something absent, refer back to themselves or give a
// FILL array of the wrong length: refused as a whole, naming the cell.
TEST_F(McnpLoad, BadCellsAreRefusedNamingTheCell) {
  const std::string tail = "\n1 so 1\n2 so 2\n\nm1 1001 1\n";
  struct bad {
    const char* cells;
    const char* message;
  } const cases[] = {
      {"1 0 -7\n", "Parse errors in cell 1: Unknown surface 7 in cell 1"},
      {"1 0 -1 fill=9\n2 0 1\n", "Cell 1 (line 2): FILL names universe 9, which no cell belongs to"},
      {"1 0 -1 trcl=4\n2 0 1\n", "Cell 1 (line 2): TRCL=4 references unknown transform"},
      {"1 0 -1 fill=2 (4)\n2 0 1\n3 0 -2 u=2\n", "Cell 1 (line 2): FILL transformation TR4 is not defined"},
      {"1 0 -1\n2 like 8 but imp:n=1\n", "Cell 2 (line 3): LIKE references unknown cell 8"},
      {"1 like 2 but imp:n=1\n2 like 1 but imp:n=2\n", "LIKE chain through cell"},
      {"1 0 -1 #1\n2 0 1\n", "Cell 1 (line 2): complement #1 refers back to cell 1"},
      {"1 0 -1 #2\n2 0 1 #1\n", "refers back to cell"},
      {"1 0 -1 fill=1\n2 0 -2 u=1 lat=1 fill=0:1 0:0 0:0 3\n3 0 -2 u=3\n",
       "Cell 2 (line 3): FILL array holds 1 universes, its ranges 0:1 0:0 0:0 need 2"},
      {"1 0 -1 lat=1 fill=0:1 0:0 0:0 1 1 (2)\n", "Cell 1 (line 2): per-element lattice transformation"},
      {"1 0 -1 u=5\n2 0 1\n\n1 so 1\n\nu 1 2 3\n", "U data card (line 7): 3 entries for 2 cells"},
      {"1 0 -1 u=5\n2 0 1\n\n1 so 1\n\nu 4 J\n", "U data card (line 7): cell 1 gives this value on its card too"},
      {"1 0 -1\n2 0 1\n\n1 so 1\n\nfill J x\n", "FILL data card (line 7): entry 2 'x' for cell 2 cannot be used"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.cells);
    std::string deck = std::string("bad deck\n") + b.cells;
    if (std::string(b.cells).find("\n\n") == std::string::npos) deck += tail;
    vexo_clear_error_detail();
    model_ptr m = load_text(deck);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR) << vexo_get_error_detail();
    EXPECT_NE(std::string(vexo_get_error_detail()).find(b.message), std::string::npos) << vexo_get_error_detail();
  }
}

}  // namespace
