// Placement matrices and lattice element lookup. Every expected value is
// worked out by hand from the geometry stated next to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "csg_fixture.hpp"
#include "vexo.h"

using namespace csg_test;

namespace {

constexpr double k_s3_2 = 0.86602540378443865;  // sqrt(3)/2

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

void expect_point(const vexo_matrix_t& m, bool inverse, double x, double y, double z, double ex, double ey,
                  double ez) {
  if (inverse)
    vexo_matrix_transform_point_inverse(&m, &x, &y, &z);
  else
    vexo_matrix_transform_point(&m, &x, &y, &z);
  EXPECT_NEAR(x, ex, 1e-12);
  EXPECT_NEAR(y, ey, 1e-12);
  EXPECT_NEAR(z, ez, 1e-12);
}

// TR: displacement (1, 2, 3); x' along +y, y' along -x, z' along z (a
// quarter turn about z), written as cosines column by column.
const double k_quarter_turn[12] = {1, 2, 3, 0, 1, 0, -1, 0, 0, 0, 0, 1};

// A cell that owns a lattice fill array of `dims`, filled with 100 + position.
struct lattice_cell {
  vexo_cell_entry_t cell{};
  std::vector<int32_t> fill;
  lattice_cell(int type, std::initializer_list<int32_t> dims, std::initializer_list<double> pitch,
               std::initializer_list<double> lower_left, int orientation = VEXO_HEX_ORIENT_DEFAULT) {
    cell.lat_type = type;
    std::copy(dims.begin(), dims.end(), cell.lat_fill_dims);
    std::copy(pitch.begin(), pitch.end(), cell.lat_pitch);
    std::copy(lower_left.begin(), lower_left.end(), cell.lat_lower_left);
    cell.lat_hex_orientation = orientation;
    const int32_t* d = cell.lat_fill_dims;
    const size_t n = (size_t)(d[1] - d[0] + 1) * (size_t)(d[3] - d[2] + 1) * (size_t)(d[5] - d[4] + 1);
    for (size_t p = 0; p < n; ++p) fill.push_back(100 + (int32_t)p);
    cell.lat_fill = fill.data();
    cell.lat_fill_count = fill.size();
  }
};

struct lookup_case {
  const char* what;
  double x, y, z;
  int32_t universe;  // -1: no element
  double cx, cy, cz;
};

void check_lookups(const vexo_cell_entry_t& cell, bool hex, const std::vector<lookup_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double ox = 7, oy = 7, oz = 7;
    const int32_t u = hex ? lattice_hex_lookup(&cell, c.x, c.y, c.z, &ox, &oy, &oz)
                          : lattice_rect_lookup(&cell, c.x, c.y, c.z, &ox, &oy, &oz);
    EXPECT_EQ(u, c.universe);
    if (c.universe < 0) continue;
    EXPECT_NEAR(ox, c.cx, 1e-12);
    EXPECT_NEAR(oy, c.cy, 1e-12);
    EXPECT_NEAR(oz, c.cz, 1e-12);
  }
}

}  // namespace

TEST(UniverseMatrix, FromTransformValues) {
  // 12 values with an identity rotation: a pure displacement (10, 0, 0).
  const double shift[12] = {10, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  vexo_matrix_t m;
  ASSERT_TRUE(vexo_matrix_from_mcnp(&m, shift, 12, false));
  EXPECT_TRUE(m.has_inverse);
  expect_point(m, false, 1, 2, 3, 11, 2, 3);
  expect_point(m, true, 11, 2, 3, 1, 2, 3);

  // The quarter turn: local (1, 0, 0) is x' = +y, so parent = (0, 1, 0) + d.
  ASSERT_TRUE(vexo_matrix_from_mcnp(&m, k_quarter_turn, 12, false));
  EXPECT_EQ(m.m[0], 0.0);   // data[3]
  EXPECT_EQ(m.m[4], 1.0);   // data[4]
  EXPECT_EQ(m.m[1], -1.0);  // data[6]
  expect_point(m, false, 1, 0, 0, 1, 3, 3);
  expect_point(m, false, 0, 1, 0, 0, 2, 3);
  expect_point(m, true, 1, 3, 3, 1, 0, 0);
  expect_point(m, true, 0, 2, 3, 0, 1, 0);

  // The same turn as angles: cos 90 = 0, cos 0 = 1, cos 180 = -1.
  const double angles[12] = {1, 2, 3, 90, 0, 90, 180, 90, 90, 90, 90, 0};
  vexo_matrix_t a;
  ASSERT_TRUE(vexo_matrix_from_mcnp(&a, angles, 12, true));
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(a.m[k], m.m[k], 1e-15) << k;

  // Counts 1-3 are translations (1 and 2 leave t at 0).
  const double t3[3] = {4, 5, 6};
  ASSERT_TRUE(vexo_matrix_from_mcnp(&m, t3, 3, false));
  expect_point(m, false, 1, 1, 1, 5, 6, 7);
  ASSERT_TRUE(vexo_matrix_from_mcnp(&m, t3, 1, false));
  expect_point(m, false, 1, 1, 1, 1, 1, 1);

  // Any other count is refused and leaves the matrix untouched.
  for (int count : {0, 4, 6, 9, 11, 13}) {
    SCOPED_TRACE(count);
    vexo_matrix_t before = m;
    EXPECT_FALSE(vexo_matrix_from_mcnp(&m, shift, count, false));
    EXPECT_EQ(std::memcmp(before.m, m.m, sizeof m.m), 0);
  }
  EXPECT_FALSE(vexo_matrix_from_mcnp(nullptr, shift, 12, false));
  EXPECT_FALSE(vexo_matrix_from_mcnp(&m, nullptr, 12, false));
}

TEST(UniverseMatrix, MultiplyAppliesRightOperandFirst) {
  vexo_matrix_t shift, turn, ab, ba;
  const double t[3] = {1, 0, 0};
  ASSERT_TRUE(vexo_matrix_from_mcnp(&shift, t, 3, false));
  const double quarter[12] = {0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(vexo_matrix_from_mcnp(&turn, quarter, 12, false));
  // shift o turn: (1,0,0) -> turn -> (0,1,0) -> shift -> (1,1,0).
  vexo_matrix_multiply(&ab, &shift, &turn);
  EXPECT_FALSE(ab.has_inverse);
  expect_point(ab, false, 1, 0, 0, 1, 1, 0);
  // turn o shift: (1,0,0) -> (2,0,0) -> (0,2,0).
  vexo_matrix_multiply(&ba, &turn, &shift);
  expect_point(ba, false, 1, 0, 0, 0, 2, 0);
  ASSERT_TRUE(vexo_matrix_invert(&ab));
  expect_point(ab, true, 1, 1, 0, 1, 0, 0);
  // The result may alias an operand.
  vexo_matrix_multiply(&shift, &shift, &turn);
  expect_point(shift, false, 1, 0, 0, 1, 1, 0);

  vexo_matrix_t id;
  vexo_matrix_identity(&id);
  EXPECT_TRUE(id.has_inverse);
  expect_point(id, true, 3, 4, 5, 3, 4, 5);
}

TEST(UniverseMatrix, GeneralAndSingularInverses) {
  // A shear with scaling, not orthonormal: the inverse is the adjugate over
  // the determinant (2 * 4 * 0.5 = 4), checked by a round trip.
  vexo_matrix_t m{};
  const double r[12] = {2, 1, 0, 1, 0, 4, 3, -2, 0, 0, 0.5, 7};
  std::memcpy(m.m, r, sizeof r);
  ASSERT_TRUE(vexo_matrix_invert(&m));
  double x = 0.3, y = -1.7, z = 2.2;
  vexo_matrix_transform_point(&m, &x, &y, &z);
  EXPECT_NEAR(x, 2 * 0.3 - 1.7 + 1, 1e-12);
  vexo_matrix_transform_point_inverse(&m, &x, &y, &z);
  EXPECT_NEAR(x, 0.3, 1e-12);
  EXPECT_NEAR(y, -1.7, 1e-12);
  EXPECT_NEAR(z, 2.2, 1e-12);

  // det = 1e-12 < 1e-10: singular. The inverse transform then warns and
  // leaves the point alone.
  const double tiny[12] = {1e-4, 0, 0, 0, 0, 1e-4, 0, 0, 0, 0, 1e-4, 0};
  std::memcpy(m.m, tiny, sizeof tiny);
  m.has_inverse = false;
  EXPECT_FALSE(vexo_matrix_invert(&m));
  EXPECT_FALSE(m.has_inverse);
  log_capture log(VEXO_LOG_LEVEL_WARN);
  x = 1, y = 2, z = 3;
  vexo_matrix_transform_point_inverse(&m, &x, &y, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
  EXPECT_TRUE(log.contains("transform_point_inverse called without inverse matrix"));

  m.m[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(vexo_matrix_invert(&m));
}

TEST(UniverseLattice, RectangularLookup) {
  // Lower-left 0, pitch 1, dims 0:2 0:2 0:0: a single layer, unbounded in z.
  lattice_cell flat(1, {0, 2, 0, 2, 0, 0}, {1, 1, 1}, {0, 0, 0});
  check_lookups(flat.cell, false,
                {
                    {"offset (2,0,0), position 6", 2.5, 0.5, 7, 106, 2.5, 0.5, 0.5},
                    {"x = 3 is past the last element", 3.0, 0.5, 0, -1, 0, 0, 0},
                    {"below x", -0.01, 0.5, 0, -1, 0, 0, 0},
                    {"offset (1,2,0), position 5", 1.2, 2.9, -40, 105, 1.5, 2.5, 0.5},
                    {"NaN", std::nan(""), 0.5, 0, -1, 0, 0, 0},
                    {"far away", 1e300, 0.5, 0, -1, 0, 0, 0},
                });

  // Lower-left (-1.5, -1.5, 0), pitch (1, 1, 2), dims 0:2 0:2 0:1; position
  // = (3 i + j) 2 + k.
  lattice_cell box(1, {0, 2, 0, 2, 0, 1}, {1, 1, 2}, {-1.5, -1.5, 0});
  check_lookups(box.cell, false,
                {
                    {"offsets (1,0,1), position 7", 0.2, -1.2, 3.9, 107, 0.0, -1.0, 3.0},
                    {"z = 4 is above the top layer", 0.2, -1.2, 4.0, -1, 0, 0, 0},
                    {"offsets (0,2,0), position 4", -1.4, 1.4, 0.1, 104, -1.0, 1.0, 1.0},
                });

  // A single row is unbounded in y (offset 0), its centre still pitch/2 up.
  lattice_cell row(1, {0, 2, 0, 0, 0, 0}, {1, 1, 1}, {0, 0, 0});
  check_lookups(row.cell, false, {{"y far above the row", 1.5, 100, -50, 101, 1.5, 0.5, 0.5}});

  // Index arithmetic is 64-bit: offset 2^31 + 3 of a lattice 2^32 elements
  // wide must not wrap to 3 (or to a negative int) and hit a valid position.
  lattice_cell wide(1, {0, 2, 0, 0, 0, 0}, {1, 1, 1}, {0, 0, 0});
  wide.cell.lat_fill_dims[0] = INT32_MIN;
  wide.cell.lat_fill_dims[1] = INT32_MAX;
  check_lookups(wide.cell, false,
                {{"offset 3", 3.5, 0, 0, -1, 0, 0, 0},  // position 3 >= the 3 entries
                 {"offset 2", 2.5, 0, 0, 102, 2.5, 0.5, 0.5},
                 {"offset 2^31 + 2", 2147483650.5, 0, 0, -1, 0, 0, 0},
                 {"offset 2^32 + 2", 4294967298.5, 0, 0, -1, 0, 0, 0}});

  // A pitch that is not > 0 finds nothing: with -1, the point at x = -1.5
  // would otherwise map to offset 1.
  for (double pitch : {-1.0, 0.0, std::nan("")}) {
    SCOPED_TRACE(pitch);
    lattice_cell bad(1, {0, 2, 0, 0, 0, 0}, {pitch, 1, 1}, {0, 0, 0});
    EXPECT_EQ(lattice_rect_lookup(&bad.cell, -1.5, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(lattice_rect_lookup(&bad.cell, 1.5, 0, 0, nullptr, nullptr, nullptr), -1);
  }
  // A used y axis needs its own pitch.
  lattice_cell no_y(1, {0, 2, 0, 2, 0, 0}, {1, 0, 1}, {0, 0, 0});
  EXPECT_EQ(lattice_rect_lookup(&no_y.cell, 0.5, 0.5, 0, nullptr, nullptr, nullptr), -1);
  // A fill array shorter than the dims say: positions past it find nothing.
  flat.cell.lat_fill_count = 5;
  EXPECT_EQ(lattice_rect_lookup(&flat.cell, 1.5, 2.5, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(lattice_rect_lookup(&flat.cell, 1.5, 1.5, 0, nullptr, nullptr, nullptr), 104);
  EXPECT_EQ(lattice_rect_lookup(nullptr, 0, 0, 0, nullptr, nullptr, nullptr), -1);
  flat.cell.lat_fill = nullptr;
  EXPECT_EQ(lattice_rect_lookup(&flat.cell, 0.5, 0.5, 0, nullptr, nullptr, nullptr), -1);
}

TEST(UniverseLattice, HexagonalLookupDefaultOrientation) {
  // Pitch 1, dims -1:1 -1:1 0:0; centre (i + j/2, j sqrt(3)/2); position
  // = 3 (i + 1) + (j + 1). Each element is the set of points nearest its
  // centre; distances below are to the candidate centres.
  lattice_cell hex(2, {-1, 1, -1, 1, 0, 0}, {1, 0, 0}, {5, 5, 5});
  check_lookups(hex.cell, true,
                {
                    {"(0,0): 0.4 from the origin", 0.4, 0, 3, 104, 0, 0, 0},
                    {"(1,0): 0.4 from (1,0)", 0.6, 0, 0, 107, 1, 0, 0},
                    {"(0,1) at its centre", 0.5, k_s3_2, 0, 105, 0.5, k_s3_2, 0},
                    {"(-1,1): 0.066 from (-0.5, 0.866)", -0.5, 0.8, 0, 102, -0.5, k_s3_2, 0},
                    {"(0,0): 0.541 vs 0.568 to (0,1)", 0.45, 0.3, 0, 104, 0, 0, 0},
                    {"(0,1): 0.416 vs 0.673 to (0,0)", 0.5, 0.45, 0, 105, 0.5, k_s3_2, 0},
                    {"(0,0): 0.55 vs 0.59 to (0,1)", 0, 0.55, 0, 104, 0, 0, 0},
                    {"(2,0) is outside i range", 2.0, 0, 0, -1, 0, 0, 0},
                    {"(1,-1) at (0.5, -0.866)", 0.5, -0.8, 0, 106, 0.5, -k_s3_2, 0},
                    {"NaN", 0, std::nan(""), 0, -1, 0, 0, 0},
                    {"far away", -1e300, 0, 0, -1, 0, 0, 0},
                });

  // Two layers of pitch 2 from z = -2: z = 1 lies in layer 1 centred at 1;
  // position = (3 (i + 1) + (j + 1)) 2 + k.
  lattice_cell tall(2, {-1, 1, -1, 1, 0, 1}, {1, 0, 2}, {0, 0, -2});
  check_lookups(tall.cell, true,
                {{"(0,0,1)", 0.1, 0.1, 1.0, 109, 0, 0, 1.0},
                 {"(0,0,0)", 0.1, 0.1, -0.5, 108, 0, 0, -1.0},
                 {"above the top layer", 0.1, 0.1, 2.0, -1, 0, 0, 0}});

  lattice_cell flat_pitch(2, {-1, 1, -1, 1, 0, 0}, {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(lattice_hex_lookup(&flat_pitch.cell, 0, 0, 0, nullptr, nullptr, nullptr), -1);
}

TEST(UniverseLattice, HexagonalLookupXOrientation) {
  // The same lattice turned by 30 degrees: centre (i sqrt(3)/2, j + i/2).
  // Neighbours (0, +-1) sit straight above and below, so the hexagon's
  // vertices point along +-x, 1/sqrt(3) = 0.577 from its centre.
  lattice_cell hex(2, {-1, 1, -1, 1, 0, 0}, {1, 0, 0}, {0, 0, 0}, VEXO_HEX_ORIENT_X);
  check_lookups(hex.cell, true,
                {
                    {"(0,0): 0.4 from the origin", 0, 0.4, 0, 104, 0, 0, 0},
                    {"(0,1): 0.45 from (0,1), 0.55 from the origin", 0, 0.55, 0, 105, 0, 1, 0},
                    {"(1,0) near (0.866, 0.5)", 0.8, 0.5, 0, 107, k_s3_2, 0.5, 0},
                    {"(0,0): 0.5 vs 0.62 to (1,0) and (1,-1)", 0.5, 0, 0, 104, 0, 0, 0},
                    {"(1,-1): 0.083 from (0.866, -0.5)", 0.8, -0.45, 0, 106, k_s3_2, -0.5, 0},
                    {"(-1,1) at (-0.866, 0.5)", -0.85, 0.52, 0, 102, -k_s3_2, 0.5, 0},
                    {"(0,-1) at (0, -1)", 0.05, -1.1, 0, 103, 0, -1, 0},
                    {"(0,2) is outside j range", 0, 2.0, 0, -1, 0, 0, 0},
                });
}

TEST(UniverseLattice, SettersCopyValidateAndInvalidate) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const int cell = vexo_add_cell(s, 7, slab_box(s, 0, 3, 0, 3, -1, 1), -1, 1.0, 0);
  ASSERT_GE(cell, 0);
  const int32_t dims[6] = {0, 2, 0, 2, 0, 0};
  const double pitch[3] = {1, 1, 0};
  const double ll[3] = {0, 0, 0};
  std::vector<int32_t> fill(9, 3);

  ASSERT_EQ(vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES), 0);
  const uint64_t gen = vexo_system_geometry_generation(s);
  ASSERT_EQ(vexo_cell_set_lattice(s, (size_t)cell, 1, dims, pitch, ll, fill.data(), fill.size()), 0);
  EXPECT_GT(vexo_system_geometry_generation(s), gen);
  EXPECT_FALSE(vexo_system_query_cache_ready(s, VEXO_QUERY_CACHE_UNIVERSES));
  fill[4] = 99;  // the cell holds its own copy
  const vexo_cell_entry_t& c = s->cells.data[cell];
  EXPECT_EQ(c.lat_fill[4], 3);
  EXPECT_EQ(c.lat_fill_count, 9u);
  EXPECT_EQ(lattice_rect_lookup(&c, 1.5, 1.5, 0, nullptr, nullptr, nullptr), 3);

  struct bad_case {
    const char* what;
    int32_t type;
    int32_t dims[6];
    double pitch[3];
    double ll[3];
    size_t count;
    const char* message;
  } const bad[] = {
      {"type 3", 3, {0, 2, 0, 2, 0, 0}, {1, 1, 0}, {0, 0, 0}, 9, "lattice type 3"},
      {"short fill", 1, {0, 2, 0, 2, 0, 0}, {1, 1, 0}, {0, 0, 0}, 8, "fill array holds 8 universes"},
      {"long fill", 1, {0, 2, 0, 2, 0, 0}, {1, 1, 0}, {0, 0, 0}, 10, "fill array holds 10 universes"},
      {"empty range", 1, {0, 2, 3, 2, 0, 0}, {1, 1, 0}, {0, 0, 0}, 9, "j range 3:2 is empty"},
      {"zero x pitch", 1, {0, 2, 0, 2, 0, 0}, {0, 1, 0}, {0, 0, 0}, 9, "pitch 0 along x"},
      {"negative y pitch", 1, {0, 2, 0, 2, 0, 0}, {1, -1, 0}, {0, 0, 0}, 9, "pitch -1 along y"},
      {"zero z pitch with layers", 1, {0, 2, 0, 0, 0, 2}, {1, 0, 0}, {0, 0, 0}, 9, "pitch 0 along z"},
      {"infinite lower-left", 1, {0, 2, 0, 2, 0, 0}, {1, 1, 0}, {0, HUGE_VAL, 0}, 9, "pitch 1 and lower-left inf"},
      {"hex zero pitch", 2, {0, 2, 0, 2, 0, 0}, {0, 1, 0}, {0, 0, 0}, 9, "pitch 0 along x"},
      {"overflowing dims", 1, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0, 0}, {1, 1, 0}, {0, 0, 0}, 9,
       "fill array holds 9 universes"},
  };
  std::vector<int32_t> big(10, 3);
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(vexo_cell_set_lattice(s, (size_t)cell, b.type, b.dims, b.pitch, b.ll, big.data(), b.count), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), std::string("vexo_cell_set_lattice: cell 7: ") + b.message))
        << vexo_get_error_detail();
    EXPECT_EQ(c.lat_fill_count, 9u);  // unchanged
    EXPECT_EQ(c.lat_type, 1);
  }
  // A hexagonal lattice needs no y pitch; a single-layer one no z pitch.
  const double hex_pitch[3] = {1, 0, 0};
  EXPECT_EQ(vexo_cell_set_lattice(s, (size_t)cell, 2, dims, hex_pitch, ll, big.data(), 9), 0);

  EXPECT_EQ(vexo_cell_set_lattice(s, 5, 1, dims, pitch, ll, big.data(), 9), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_EQ(vexo_cell_set_lattice(nullptr, 0, 1, dims, pitch, ll, big.data(), 9), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_cell_set_lattice(s, (size_t)cell, 1, dims, pitch, ll, nullptr, 9), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);

  EXPECT_EQ(vexo_cell_set_lattice_orientation(s, (size_t)cell, VEXO_HEX_ORIENT_X), 0);
  EXPECT_EQ(c.lat_hex_orientation, VEXO_HEX_ORIENT_X);
  EXPECT_EQ(vexo_cell_set_lattice_orientation(s, (size_t)cell, 2), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_EQ(c.lat_hex_orientation, VEXO_HEX_ORIENT_X);

  EXPECT_FALSE(c.lat_has_outer);
  EXPECT_EQ(vexo_cell_set_lattice_outer(s, (size_t)cell, 4), 0);
  EXPECT_TRUE(c.lat_has_outer);
  EXPECT_EQ(c.lat_outer_universe, 4);
  EXPECT_EQ(vexo_cell_set_lattice_outer(s, (size_t)cell, 0), 0);
  EXPECT_FALSE(c.lat_has_outer);
  EXPECT_EQ(vexo_cell_set_lattice_outer(s, 9, 4), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);

  // The universe offset moves the origin the lookup reports; a value that
  // is not finite is refused and leaves the offset.
  const double offset[3] = {0.25, -0.5, 2};
  double centre[3], origin[3];
  ASSERT_EQ(lattice_hex_lookup(&c, 0.1, 0.1, 0.1, &centre[0], &centre[1], &centre[2]), 3);
  ASSERT_EQ(vexo_cell_set_lattice_universe_offset(s, (size_t)cell, offset), 0);
  ASSERT_EQ(lattice_hex_lookup(&c, 0.1, 0.1, 0.1, &origin[0], &origin[1], &origin[2]), 3);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(origin[a], centre[a] + offset[a]) << a;
  const double not_finite[3] = {0, std::nan(""), 0};
  EXPECT_EQ(vexo_cell_set_lattice_universe_offset(s, (size_t)cell, not_finite), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_DOUBLE_EQ(c.lat_universe_offset[1], -0.5);
  EXPECT_EQ(vexo_cell_set_lattice_universe_offset(s, (size_t)cell, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}
