// Flattening: the flattened system must answer like the nested one. Each
// model of universe_models.hpp is flattened and compared with an unflattened
// copy at random points: same material, and the flattened cell holding the
// point derives from the nested deepest cell.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "csg_fixture.hpp"
#include "universe_models.hpp"
#include "vexo.h"

using namespace universe_models;
using csg_test::make_system;
using csg_test::system_ptr;

namespace {

bool starts_with(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

struct sources_ptr {
  int32_t* p = nullptr;
  ~sources_ptr() { vexo_flatten_sources_free(p); }
};

// The nested answer at a point: deepest cell index (or -1) and material.
struct answer {
  int cell;
  int32_t material;
  bool operator==(const answer& o) const { return cell == o.cell && material == o.material; }
};

answer nested_answer(vexo_system_t* s, double x, double y, double z) {
  vexo_cell_hit_t hit;
  if (vexo_find_deepest_cell_hit_at_point(s, x, y, z, &hit) != 0) return {-1, 0};
  return {hit.cell_index, hit.material_id};
}

// A point is compared only when the nested answer is the same 2e-6 away
// along each axis: no surface passes within 1e-6 of it (a plane that close
// is crossed by the probe along its normal's largest component, which is at
// least 1/sqrt(3) of the normal).
bool clear_of_surfaces(vexo_system_t* s, double x, double y, double z, const answer& at) {
  constexpr double d = 2e-6;
  const double probes[6][3] = {{d, 0, 0}, {-d, 0, 0}, {0, d, 0}, {0, -d, 0}, {0, 0, d}, {0, 0, -d}};
  for (const auto& p : probes)
    if (!(nested_answer(s, x + p[0], y + p[1], z + p[2]) == at)) return false;
  return true;
}

struct model_case {
  const char* what;
  std::function<void(vexo_system_t*)> build;
  int flattened_cells;  // counted by hand from the model
  double box[6];        // sampling box
  size_t points;
};

void check_equivalent(const model_case& m) {
  SCOPED_TRACE(m.what);
  auto nested = make_system();
  m.build(nested.get());
  ASSERT_EQ(vexo_system_prepare_query_caches(nested.get(), VEXO_QUERY_CACHE_UNIVERSES), 0);

  auto flat = make_system();
  m.build(flat.get());
  const size_t source_cells = flat->cells.count;
  sources_ptr sources;
  const int n = vexo_flatten_in_place_with_sources(flat.get(), nullptr, &sources.p);
  ASSERT_EQ(n, m.flattened_cells) << vexo_get_error_detail();
  ASSERT_NE(sources.p, nullptr);
  for (int i = 0; i < n; ++i) {
    const vexo_cell_entry_t& c = flat->cells.data[i];
    ASSERT_LT((size_t)sources.p[i], source_cells);
    EXPECT_EQ(c.universe_id, 0);
    EXPECT_EQ(c.fill_universe, 0);
    EXPECT_EQ(c.lat_fill, nullptr);
    // Real material indices: the copied materials keep the source's order.
    const vexo_cell_entry_t& from = nested->cells.data[sources.p[i]];
    EXPECT_EQ(c.material_id, from.material_id);
    EXPECT_EQ(c.material_index, from.material_index);
  }

  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> ux(m.box[0], m.box[1]), uy(m.box[2], m.box[3]), uz(m.box[4], m.box[5]);
  size_t compared = 0, inside = 0, mismatches = 0;
  for (size_t k = 0; k < m.points; ++k) {
    const double x = ux(rng), y = uy(rng), z = uz(rng);
    const answer want = nested_answer(nested.get(), x, y, z);
    if (!clear_of_surfaces(nested.get(), x, y, z, want)) continue;
    ++compared;
    const int got = vexo_identify_cell_at_point(flat.get(), x, y, z);
    const bool ok = want.cell < 0 ? got < 0
                                  : got >= 0 && sources.p[got] == want.cell &&
                                        vexo_material_at_point(flat.get(), x, y, z) == want.material;
    if (want.cell >= 0) ++inside;
    if (!ok && ++mismatches <= 5)
      ADD_FAILURE() << "at (" << x << ", " << y << ", " << z << "): nested cell " << want.cell << " material "
                    << want.material << ", flattened cell " << got;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(compared, m.points * 9 / 10);
  EXPECT_GT(inside, compared / 4);
}

}  // namespace

// Cell counts: the assembly has 289 elements of 3 pin cells, the gap and the
// reflector; the hexagonal lattice 19 elements (|i + j| <= 2 of 25) of 3,
// plus the outer universe's one cell; the core 9 assemblies of 289 * 3 + 1.
TEST(Flatten, FlattenedModelsAnswerLikeNestedOnes) {
  const model_case cases[] = {
      {"assembly in a rotated, translated fill", assembly_model, 289 * 3 + 2, {0, 60, -15, 25, -101, 101}, 100000},
      {"hexagonal lattice", [](vexo_system_t* s) { hex_model(s, VEXO_HEX_ORIENT_DEFAULT, false); }, 19 * 3,
       {-6.5, 6.5, -6.5, 6.5, -11, 11}, 100000},
      {"x-oriented hexagonal lattice with an outer universe",
       [](vexo_system_t* s) { hex_model(s, VEXO_HEX_ORIENT_X, true); }, 19 * 3 + 1, {-6.5, 6.5, -6.5, 6.5, -11, 11},
       100000},
      {"hexagonal lattice with an outer universe", [](vexo_system_t* s) { hex_model(s, VEXO_HEX_ORIENT_DEFAULT, true); },
       19 * 3 + 1, {-6.5, 6.5, -6.5, 6.5, -11, 11}, 100000},
      {"core lattice of assembly lattices", core_model, 9 * (289 * 3 + 1), {-34, 34, -34, 34, -101, 101}, 5000},
  };
  for (const auto& m : cases) check_equivalent(m);
}

TEST(Flatten, NumbersSurfacesDepthAndMixtures) {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  assembly_model(s);
  const int32_t mats[2] = {1, 3};
  const double fractions[2] = {0.5, 0.5};
  const int32_t mixture = vexo_create_mixture(s, mats, fractions, 2, 77);
  ASSERT_EQ(mixture, 77);
  vexo_cell_entry_t& gap = s->cells.data[vexo_find_cell_by_id(s, 201)];
  gap.material_id = 77;
  gap.material_index = -1;
  gap.temperature = 600;
  gap.has_temperature = 1;

  const int gap_source = vexo_find_cell_by_id(s, 201);
  sources_ptr sources;
  ASSERT_EQ(vexo_flatten_in_place_with_sources(s, nullptr, &sources.p), 289 * 3 + 2);
  std::set<int32_t> numbers;
  for (size_t i = 0; i < s->cells.count; ++i) numbers.insert(s->cells.data[i].mc_cell_id);
  EXPECT_EQ(numbers.size(), s->cells.count);  // no duplicates
  // Element (0,0) comes first and keeps 1, 2, 3; element (0,1)'s copies of
  // the same cells take the first free numbers, 4, 5, 6.
  const int32_t first[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s->cells.data[i].mc_cell_id, first[i]);
  int gap_index = -1;
  for (size_t i = 0; i < s->cells.count; ++i)
    if (sources.p[i] == gap_source) gap_index = (int)i;
  ASSERT_GE(gap_index, 0);
  EXPECT_EQ(s->cells.data[gap_index].material_id, 77);
  EXPECT_EQ(s->cells.data[gap_index].material_index, -1);
  EXPECT_EQ(s->cells.data[gap_index].temperature, 600);
  EXPECT_EQ(vexo_find_mixture_by_id(s, 77), 0);
  EXPECT_EQ(vexo_material_count(s), 5u);

  // One surface per primitive in use, each number once, every leaf of a
  // primitive carrying its surface's number.
  std::set<int32_t> surface_numbers;
  std::vector<int32_t> by_primitive(s->primitives.count, 0);
  for (size_t i = 0; i < s->surfaces.count; ++i) {
    const vexo_surface_entry_t& e = s->surfaces.data[i];
    EXPECT_TRUE(surface_numbers.insert(e.mc_surface_id).second);
    EXPECT_GT(e.mc_surface_id, 0);
    by_primitive[e.primitive_id] = e.mc_surface_id;
    EXPECT_EQ(s->nodes.data[e.pos_node].data.primitive.sense, 1);
    EXPECT_EQ(s->nodes.data[e.neg_node].data.primitive.sense, -1);
  }
  for (size_t i = 0; i < s->nodes.count; ++i) {
    const vexo_node_t& n = s->nodes.data[i];
    if (VEXO_NODE_OP(&n) == VEXO_OP_PRIMITIVE && by_primitive[n.data.primitive.primitive_id] != 0)
      EXPECT_EQ(n.data.primitive.mc_surface_id, by_primitive[n.data.primitive.primitive_id]);
  }

  // Depth limit 1: only the terminal cells of universe 0 (the reflector).
  auto limited = make_system();
  assembly_model(limited.get());
  vexo_flatten_config_t cfg = VEXO_FLATTEN_DEFAULT;
  cfg.max_depth = 1;
  ASSERT_EQ(vexo_flatten_in_place(limited.get(), &cfg), 1);
  EXPECT_EQ(limited->cells.data[0].mc_cell_id, 1001);
  EXPECT_EQ(limited->cells.data[0].material_index, 3);
  // Starting from universe 20 (the facade's vexo_flatten): the assembly in
  // its own frame, without the rotation that placed it.
  auto assembly = make_system();
  assembly_model(assembly.get());
  ASSERT_EQ(vexo_flatten(assembly.get(), 20), 289 * 3 + 1);
  EXPECT_EQ(vexo_material_at_point(assembly.get(), 10.85, 0, 0), 3);  // the gap, unrotated
  EXPECT_EQ(vexo_material_at_point(assembly.get(), -6.2, -3.58, 7), 1);  // fuel of element (3,5)
}

// Failures keep their own codes and leave the system as it was.
TEST(Flatten, FailuresLeaveTheSystemUntouched) {
  struct bad_case {
    const char* what;
    void (*edit)(vexo_system_t*);
    int code;
    const char* message;
  } const cases[] = {
      // set_cell_fill does not invalidate the index: flattening must check.
      {"cycle added after preparation",
       [](vexo_system_t* s) {
         vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES);
         vexo_set_cell_fill(s, (size_t)vexo_find_cell_by_id(s, 3), 20, 0);
       },
       VEXO_ERR_INVALID_ARG, "vexo_build_universe_index: universe "},
      {"unknown fill transformation",
       [](vexo_system_t* s) { s->cells.data[vexo_find_cell_by_id(s, 1000)].fill_transform = 5; }, VEXO_ERR_INVALID_ID,
       "vexo_flatten_in_place: Unknown transform 5 for cell 1000"},
      {"interrupted",
       [](vexo_system_t* s) {
         vexo_system_prepare_query_caches(s, VEXO_QUERY_CACHE_UNIVERSES);
         vexo_interrupt();
       }, VEXO_ERR_INTERRUPTED, "Flatten operation interrupted"},
      {"unknown starting universe", nullptr, VEXO_ERR_INVALID_ID, "vexo_flatten_in_place: universe 99 has no cells"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sys = make_system();
    vexo_system_t* s = sys.get();
    assembly_model(s);
    if (c.edit) c.edit(s);
    const size_t cells = s->cells.count, nodes = s->nodes.count;
    const uint64_t id = s->system_id;
    vexo_flatten_config_t cfg = VEXO_FLATTEN_DEFAULT;
    if (!c.edit) cfg.starting_universe_id = 99;
    int32_t* sources = reinterpret_cast<int32_t*>(&cfg);  // must be reset to NULL
    EXPECT_EQ(vexo_flatten_in_place_with_sources(s, &cfg, &sources), -1);
    vexo_clear_interrupt();
    EXPECT_EQ(sources, nullptr);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    EXPECT_TRUE(starts_with(vexo_get_error_detail(), c.message)) << vexo_get_error_detail();
    EXPECT_EQ(s->cells.count, cells);
    EXPECT_EQ(s->nodes.count, nodes);
    EXPECT_EQ(s->system_id, id);
  }
  EXPECT_EQ(vexo_flatten_in_place(nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_flatten(nullptr, 0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}
