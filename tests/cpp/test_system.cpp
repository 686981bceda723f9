// The geometry system: lifecycle, numbering, cells, mixtures, universe index,
// cell-surface index, adjacency and the cache protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "vexo.h"
#include "vexo_hashmap.hpp"
#include "vexo_primitive_dedup.h"
#include "vexo_test_support.hpp"
#include "vexo_vec_impl.hpp"

using vexo_test::log_capture;
using vexo_test::make_system;
using vexo_test::sphere_leaves;

namespace {

// A surface record over a sphere, as the surface constructors build it.
int add_sphere_surface(vexo_system_t* sys, int32_t number, double r) {
  // sphere_leaves gives the inside (neg) and outside (pos) leaf of a sphere at the origin tagged
  // with number; the entry takes its primitive id from the neg leaf, and the expanded nodes start
  // unset.
  auto [neg, pos] = sphere_leaves(sys, 0, 0, 0, r, number);
  vexo_surface_entry_t s{};
  s.mc_surface_id = number;
  s.primitive_id = sys->nodes.data[neg].data.primitive.primitive_id;
  s.pos_node = pos;
  s.neg_node = neg;
  s.expanded_pos_node = s.expanded_neg_node = VEXO_INVALID_ID;
  EXPECT_TRUE(vexo::vec_push(sys->surfaces, s));
  // The surface is pushed straight into sys->surfaces, so caches are invalidated by hand with -1
  // (every flag) so no cache built before this surface stays marked ready; the return is the new
  // entry's index, count - 1.
  vexo_system_invalidate_query_caches(sys, -1);
  return (int)sys->surfaces.count - 1;
}

// Any negative sense picks the neg node; zero or positive picks the pos node.
vexo_node_id_t side(vexo_system_t* sys, int surface_index, int sense) {
  const vexo_surface_entry_t& s = sys->surfaces.data[surface_index];
  return sense < 0 ? s.neg_node : s.pos_node;
}

// Builds a binary operation node over two existing nodes; the whole type_and_flags word is set to
// kind, so the new node carries no extra flags.
vexo_node_id_t op(vexo_system_t* sys, vexo_operation_t kind, vexo_node_id_t left, vexo_node_id_t right) {
  vexo_node_id_t id = vexo_alloc_node(sys);
  vexo_node_t* n = vexo_get_node(sys, id);
  n->type_and_flags = kind;
  n->data.op.left = left;
  n->data.op.right = right;
  return id;
}

}  // namespace

// Ids of consecutive systems differ by one, and the generation starts at 1 and rises once per
// invalidation with nonzero flags: 1, then 2 after SPATIAL, then 3 after -1; flags 0 leave it at
// 3.
TEST(System, CreateGenerationAndIds) {
  auto a = make_system();
  auto b = make_system();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->system_id, a->system_id + 1);
  EXPECT_EQ(vexo_system_geometry_generation(a.get()), 1u);
  vexo_system_invalidate_query_caches(a.get(), VEXO_QUERY_CACHE_SPATIAL);
  vexo_system_invalidate_query_caches(a.get(), -1);
  EXPECT_EQ(vexo_system_geometry_generation(a.get()), 3u);
  vexo_system_invalidate_query_caches(a.get(), 0);  // no flags: no edit
  EXPECT_EQ(vexo_system_geometry_generation(a.get()), 3u);
  EXPECT_EQ(std::memcmp(&a->config, &VEXO_CONFIG_DEFAULT, sizeof(vexo_config_t)), 0);
  EXPECT_EQ(a->source, VEXO_SOURCE_EMPTY);
}

// Void entry points must return quietly on a null system, and queries give neutral answers:
// generation 0, not ready, no node, cell -1.
TEST(System, NullArgumentsNeverCrash) {
  vexo_system_destroy(nullptr);
  vexo_system_reset(nullptr);
  vexo_system_destroy_internals(nullptr);
  vexo_system_invalidate_query_caches(nullptr, -1);
  EXPECT_EQ(vexo_system_geometry_generation(nullptr), 0u);
  EXPECT_FALSE(vexo_system_query_cache_ready(nullptr, 1));
  EXPECT_EQ(vexo_get_node(nullptr, 0), nullptr);
  EXPECT_EQ(vexo_find_cell_by_id(nullptr, 1), -1);

  // Each case is a captureless lambda turned into a plain function pointer, so one loop can call
  // every entry point with a null system and compare the recorded detail with message.
  struct Case {
    int (*call)();
    const char* message;
  } const cases[] = {
      {[] { return vexo_add_cell(nullptr, 1, VEXO_INVALID_ID, -1, 1, 0); }, "vexo_add_cell: system is NULL"},
      {[] { return vexo_add_cell_with_id(nullptr, 1, VEXO_INVALID_ID, -1, 1, 0); },
       "vexo_add_cell_with_id: system is NULL"},
      {[] { return (int)vexo_alloc_node(nullptr); }, "vexo_alloc_node: system is NULL"},
      {[] { return vexo_build_universe_index(nullptr); }, "vexo_build_universe_index: system is NULL"},
      {[] { return vexo_system_prepare_query_caches(nullptr, -1); },
       "vexo_system_prepare_query_caches: system is NULL"},
      {[] { return vexo_validate_cell_ids(nullptr); }, "vexo_validate_cell_ids: system is NULL"},
      {[] { return vexo_add_mixture(nullptr, nullptr); }, "vexo_add_mixture: NULL argument"},
      {[] { return (int)vexo_get_or_create_primitive(nullptr, VEXO_PRIMITIVE_SPHERE, nullptr, nullptr); },
       "vexo_get_or_create_primitive: system is NULL"},
  };
  for (const auto& c : cases) {
    // Clearing first makes the detail checked below come from this call alone, not an earlier
    // case.
    vexo_clear_error_detail();
    EXPECT_EQ(c.call(), -1) << c.message;
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG) << c.message;
    EXPECT_STREQ(vexo_get_error_detail(), c.message);
  }
}

// Number 0 asks for an automatic number, counting from 1; the return value is the cell's position
// in sys->cells, and the array is empty until the first add.
TEST(System, CellNumbering) {
  auto sys = make_system();
  log_capture log(VEXO_LOG_LEVEL_WARN);
  EXPECT_EQ(sys->cells.data, nullptr);
  EXPECT_EQ(vexo_add_cell(sys.get(), 0, VEXO_INVALID_ID, -1, 1.0, 0), 0);
  EXPECT_EQ(vexo_add_cell(sys.get(), 0, VEXO_INVALID_ID, -1, 1.0, 0), 1);
  EXPECT_EQ(sys->cells.data[0].mc_cell_id, 1);
  EXPECT_EQ(sys->cells.data[1].mc_cell_id, 2);
  EXPECT_EQ(sys->source, VEXO_SOURCE_PROGRAMMATIC);

  // A negative density is stored as its magnitude, 7.9, with is_mass_density set.
  EXPECT_EQ(vexo_add_cell(sys.get(), 5, VEXO_INVALID_ID, -1, -7.9, 0), 2);
  EXPECT_EQ(sys->cells.data[2].density, 7.9);
  EXPECT_TRUE(sys->cells.data[2].is_mass_density);
  // Plain add with a taken number (5) does not fail: it takes the next free number, 6, and logs
  // one warning.
  EXPECT_EQ(vexo_add_cell(sys.get(), 5, VEXO_INVALID_ID, -1, 1.0, 0), 3);
  EXPECT_EQ(sys->cells.data[3].mc_cell_id, 6);
  EXPECT_EQ(log.count("Cell ID 5 already exists, auto-assigning new ID 6"), 1u);

  // Automatic numbers skip numbers taken explicitly below the counter.
  EXPECT_EQ(vexo_add_cell_with_id(sys.get(), 7, VEXO_INVALID_ID, -1, 1.0, 0), 4);
  // The counter is forced onto 7, which is already taken, so the next automatic number steps past
  // it to 8.
  sys->next_auto_cell_id = 7;
  int idx = vexo_add_cell(sys.get(), 0, VEXO_INVALID_ID, -1, 1.0, 0);
  EXPECT_EQ(sys->cells.data[idx].mc_cell_id, 8);

  // with_id keeps duplicates and re-points the map to the newer cell.
  int newer = vexo_add_cell_with_id(sys.get(), 5, VEXO_INVALID_ID, -1, 1.0, 0);
  // Lookup finds the newer of the two cells numbered 5, and validation then rejects the system
  // with -1, one log line and a detail message.
  EXPECT_EQ(vexo_find_cell_by_id(sys.get(), 5), newer);
  EXPECT_EQ(vexo_validate_cell_ids(sys.get()), -1);
  EXPECT_EQ(log.count("Duplicate cell ID: 5"), 1u);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_validate_cell_ids: duplicate cell IDs found");
}

// INT_MIN and INT_MAX are refused by both add functions with VEXO_ERR_INVALID_ARG, and no cell is
// stored.
TEST(System, ReservedNumbersAndBadRoots) {
  auto sys = make_system();
  struct Case { int32_t number; } const reserved[] = {{INT_MIN}, {INT_MAX}};
  for (const auto& c : reserved) {
    EXPECT_EQ(vexo_add_cell(sys.get(), c.number, VEXO_INVALID_ID, -1, 1, 0), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_EQ(vexo_add_cell_with_id(sys.get(), c.number, VEXO_INVALID_ID, -1, 1, 0), -1);
  }
  EXPECT_EQ(sys->cells.count, 0u);

  // The counter stops below INT_MAX instead of overflowing.
  EXPECT_EQ(vexo_add_cell(sys.get(), INT_MAX - 1, VEXO_INVALID_ID, -1, 1, 0), 0);
  // After cell INT_MAX - 1 the next automatic number would be INT_MAX, which is reserved, so the
  // add fails with VEXO_ERR_OVERFLOW.
  EXPECT_EQ(vexo_add_cell(sys.get(), 0, VEXO_INVALID_ID, -1, 1, 0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OVERFLOW);

  // A root must be below the node count and a material index below the material count;
  // VEXO_INVALID_ID and -1 stand for none, and the detail reports the current count.
  EXPECT_EQ(vexo_add_cell(sys.get(), 3, 12345, -1, 1, 0), -1);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_add_cell: root node 12345 out of range (have 0 nodes)");
  EXPECT_EQ(vexo_add_cell(sys.get(), 3, VEXO_INVALID_ID, 2, 1, 0), -1);
  EXPECT_STREQ(vexo_get_error_detail(), "vexo_add_cell: material index 2 out of range (have 0 materials)");
}

TEST(System, ManyCellsAndHugeNumbersUseTheMap) {
  auto sys = make_system();
  // Numbers run 99999999, 99999992, … down by 7 for 20000 cells, each returning its position i.
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(vexo_add_cell_with_id(sys.get(), 99999999 - 7 * i, VEXO_INVALID_ID, -1, 1, 0), i);
  for (int i = 0; i < 20000; i += 97) EXPECT_EQ(vexo_find_cell_by_id(sys.get(), 99999999 - 7 * i), i);
  EXPECT_EQ(vexo_find_cell_by_id(sys.get(), 5), -1);
  // Capacity stays under 65536 although numbers near 10^8 are stored, so the map grows with the
  // cell count.
  EXPECT_LT(sys->cell_index.capacity, 65536u);  // sized by the count, not by the largest number
  EXPECT_EQ(vexo_max_cell_id(sys.get()), 99999999);

  auto neg = make_system();
  vexo_add_cell_with_id(neg.get(), -3, VEXO_INVALID_ID, -1, 1, 0);
  vexo_add_cell_with_id(neg.get(), -7, VEXO_INVALID_ID, -1, 1, 0);
  // With only negative numbers (-3, -7) the maximum reported is 0, not -3.
  EXPECT_EQ(vexo_max_cell_id(neg.get()), 0);
}

TEST(IntMap, EraseKeepsProbeChainsIntact) {
  vexo_int_map_t map;
  // Keys are multiples of 8 in an 8-slot table, so, as the test intends, they collide and form
  // long probe chains.
  ASSERT_TRUE(vexo::int_map_init(map, 8));
  // Keys chosen to collide in an 8-slot table, then erased from the middle.
  for (int32_t k = 1; k <= 5000; ++k) ASSERT_TRUE(vexo::int_map_put(map, k * 8, k));
  // Erasing every odd k removes entries from the middle of those chains; each even k must still be
  // found afterwards, and each odd k must give -1.
  for (int32_t k = 1; k <= 5000; k += 2) ASSERT_TRUE(vexo::int_map_erase(map, k * 8));
  for (int32_t k = 1; k <= 5000; ++k) EXPECT_EQ(vexo::int_map_get(map, k * 8), k % 2 ? -1 : k) << k;
  // INT_MIN is refused as a key, and the count is 5000 - 2500 = 2500.
  EXPECT_FALSE(vexo::int_map_put(map, INT_MIN, 1));
  EXPECT_EQ(map.count, 2500u);
  vexo::int_map_free(map);
}

TEST(System, Mixtures) {
  auto sys = make_system();
  vexo_mixture_comp_t comps[] = {{1, 0.25}, {2, 0.75}};
  vexo_mixture_t mix{};
  mix.mixture_id = 9;
  mix.components = {comps, 2, 2};
  char name[] = "blend";
  mix.name = name;
  ASSERT_EQ(vexo_add_mixture(sys.get(), &mix), 0);
  // Changing the caller's fraction and name after the add must not show in the stored mixture.
  comps[0].fraction = 99;
  name[0] = 'X';
  EXPECT_EQ(sys->mixtures.data[0].components.data[0].fraction, 0.25);  // a deep copy
  EXPECT_STREQ(sys->mixtures.data[0].name, "blend");
}

TEST(System, PrimitiveDedupAndLeaves) {
  auto sys = make_system();
  // x = 1 written twice with opposite normals is one primitive.
  vexo_primitive_data_t a{}, b{};
  // Plane a is x - 1 = 0 and plane b is -2x + 2 = 0, the same plane scaled by -2 with the normal
  // reversed.
  a.plane = {1, 0, 0, -1};
  b.plane = {-2, 0, 0, 2};
  int8_t inv_a = 0, inv_b = 0;
  vexo_primitive_id_t pa = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_PLANE, &a, &inv_a);
  vexo_primitive_id_t pb = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_PLANE, &b, &inv_b);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(inv_a, 0);
  // The second request returns a's primitive with inverted set to 1 and counts a dedup hit instead
  // of a new primitive.
  EXPECT_EQ(inv_b, 1);
  EXPECT_EQ(sys->stats.unique_primitives, 1u);
  EXPECT_EQ(sys->stats.dedup_hits, 1u);

  // One leaf over the primitive raises its ref_count to 1; the leaf has sense -1, the inversion
  // from dedup and surface number 7.
  vexo_node_id_t leaf = vexo_add_primitive_node(sys.get(), pb, -1, inv_b, 7);
  EXPECT_EQ(sys->primitives.data[pb].ref_count, 1u);
  vexo_get_node(sys.get(), leaf)->material_id = 4;
  // The clone keeps inversion, surface number and material id but takes the sense passed in, +1.
  vexo_node_id_t copy = vexo_clone_primitive(sys.get(), leaf, +1);
  const vexo_node_t* c = vexo_get_node(sys.get(), copy);
  EXPECT_EQ(c->data.primitive.sense, 1);
  EXPECT_EQ(c->data.primitive.inverted, 1);
  EXPECT_EQ(c->data.primitive.mc_surface_id, 7);
  EXPECT_EQ(c->material_id, 4u);
  // An unknown primitive id or node id yields VEXO_INVALID_ID rather than a node.
  EXPECT_EQ(vexo_add_primitive_node(sys.get(), 99, 1, 0, 1), VEXO_INVALID_ID);
  EXPECT_EQ(vexo_clone_primitive(sys.get(), 12345, 1), VEXO_INVALID_ID);
}

TEST(System, UniverseIndex) {
  auto sys = make_system();
  auto [in, out] = sphere_leaves(sys.get(), 0, 0, 0, 1, 1);
  // The last argument is the universe: cells go to universes 0, 5 and 5, giving two universes.
  vexo_add_cell(sys.get(), 1, in, -1, 1, 0);
  vexo_add_cell(sys.get(), 2, out, -1, 1, 5);
  vexo_add_cell(sys.get(), 3, in, -1, 1, 5);
  ASSERT_EQ(vexo_build_universe_index(sys.get()), 0);
  EXPECT_TRUE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_UNIVERSES));
  ASSERT_EQ(sys->universes.count, 2u);
  const vexo_universe_t* u5 = vexo_get_universe(sys.get(), 5);
  ASSERT_NE(u5, nullptr);
  EXPECT_EQ(u5->cell_indices.count, 2u);
  vexo_cell_entry_t* cells[4];
  // With room for one pointer only the first cell of universe 5, number 2, is written and 1 is
  // returned; an unknown universe yields 0 and a null buffer -1.
  EXPECT_EQ(vexo_get_universe_cells(sys.get(), 5, cells, 1), 1);
  EXPECT_EQ(cells[0]->mc_cell_id, 2);
  EXPECT_EQ(vexo_get_universe_cells(sys.get(), 42, cells, 4), 0);
  EXPECT_EQ(vexo_get_universe_cells(sys.get(), 5, nullptr, 4), -1);
  EXPECT_FALSE(sys->has_lattice);

  // Editing invalidates: the index is gone and the generation moved.
  uint64_t gen = vexo_system_geometry_generation(sys.get());
  // Adding a cell in universe 7 empties the index, clears its ready bit and moves the generation;
  // preparing rebuilds three universes (0, 5, 7).
  vexo_add_cell(sys.get(), 4, in, -1, 1, 7);
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_UNIVERSES));
  EXPECT_EQ(sys->universes.count, 0u);
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), gen);
  ASSERT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_UNIVERSES), 0);
  EXPECT_EQ(sys->universes.count, 3u);
  // A fill changes placement: it invalidates too.
  gen = vexo_system_geometry_generation(sys.get());
  // Setting a fill on cell index 0 also invalidates the universe index; an out-of-range cell index
  // 99 fails with -1.
  ASSERT_EQ(vexo_set_cell_fill(sys.get(), 0, 5, 0), 0);
  EXPECT_GT(vexo_system_geometry_generation(sys.get()), gen);
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_UNIVERSES));
  EXPECT_EQ(vexo_set_cell_fill(sys.get(), 99, 5, 0), -1);
}

TEST(System, CellSurfaceIndexAndAdjacency) {
  auto sys = make_system();
  // Surface indices are 0, 1 and 2 for numbers 1, 2 and 5; find_neighbor_cell below takes the
  // surface number, not the index.
  int s1 = add_sphere_surface(sys.get(), 1, 1.0);
  int s2 = add_sphere_surface(sys.get(), 2, 2.0);
  int s5 = add_sphere_surface(sys.get(), 5, 5.0);
  vexo_system_t* g = sys.get();
  // A inside 1 and 5; B outside both: neighbours across 1 AND across 5.
  int a = vexo_add_cell(g, 10, op(g, VEXO_OP_INTERSECTION, side(g, s1, -1), side(g, s5, -1)), -1, 1, 0);
  int b = vexo_add_cell(g, 20, op(g, VEXO_OP_INTERSECTION, side(g, s1, +1), side(g, s5, +1)), -1, 1, 0);
  // C is the shell (-2) minus (-1): a difference puts C on the + side of 1.
  int c = vexo_add_cell(g, 30, op(g, VEXO_OP_DIFFERENCE, side(g, s2, -1), side(g, s1, -1)), -1, 1, 0);
  // D, outside 2 in universe 3, shares 2 with C but lives elsewhere.
  int d = vexo_add_cell(g, 40, side(g, s2, +1), -1, 1, 3);

  // Before the adjacency cache is built, every neighbour query returns -1.
  EXPECT_EQ(vexo_find_neighbor_cell(g, a, 1), -1);  // adjacency not built yet
  log_capture log(VEXO_LOG_LEVEL_INFO);
  // Asking for adjacency also leaves the cell-surface index ready, so one request builds both.
  ASSERT_EQ(vexo_system_prepare_query_caches(g, VEXO_QUERY_CACHE_ADJACENCY), 0);
  EXPECT_TRUE(vexo_system_query_cache_ready(g, VEXO_QUERY_CACHE_CELL_SURFACES));
  // C's surfaces are listed in tree order, left operand first: surface 2, then surface 1.
  ASSERT_EQ(sys->cells.data[c].surface_index_count, 2u);
  EXPECT_EQ(sys->cells.data[c].surface_indices[0], (size_t)s2);
  EXPECT_EQ(sys->cells.data[c].surface_indices[1], (size_t)s1);

  // A and B lie on opposite sides of both 1 and 5, so each is the other's neighbour across either
  // surface; C, on the + side of 1, meets A on its - side.
  EXPECT_EQ(vexo_find_neighbor_cell(g, a, 1), b);
  EXPECT_EQ(vexo_find_neighbor_cell(g, a, 5), b);
  EXPECT_EQ(vexo_find_neighbor_cell(g, b, 5), a);
  EXPECT_EQ(vexo_find_neighbor_cell(g, c, 1), a);
  // D is across surface 2 from C but in universe 3, so neither finds the other; the out-of-range
  // cell index 99 also gives -1.
  EXPECT_EQ(vexo_find_neighbor_cell(g, c, 2), -1);  // D is in another universe
  EXPECT_EQ(vexo_find_neighbor_cell(g, d, 2), -1);
  EXPECT_EQ(vexo_find_neighbor_cell(g, 99, 2), -1);
  // The adjacency build logs one summary line at info level.
  EXPECT_EQ(log.count("Cell adjacency: "), 1u);
}

TEST(System, FailedBuildLeavesItsBitClear) {
  auto sys = make_system();
  add_sphere_surface(sys.get(), 1, 1.0);
  vexo_add_cell(sys.get(), 1, sys->surfaces.data[0].neg_node, -1, 1, 0);
  ASSERT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_CELL_SURFACES), 0);
  // An interrupted spatial build fails; the caches built before it stay
  // ready, the failing one stays clear, and the error says why.
  vexo_interrupt();
  EXPECT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_SPATIAL), -1);
  vexo_clear_interrupt();
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
  // The failure clears only the spatial bit and leaves spatial_index null; the cell-surface cache
  // built earlier stays ready, and a second request succeeds.
  EXPECT_TRUE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_CELL_SURFACES));
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_SPATIAL));
  EXPECT_EQ(sys->spatial_index, nullptr);
  ASSERT_EQ(vexo_system_prepare_query_caches(sys.get(), VEXO_QUERY_CACHE_SPATIAL), 0);
  EXPECT_TRUE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_SPATIAL));
}

TEST(System, ResetEmptiesButKeepsIdentity) {
  auto sys = make_system();
  add_sphere_surface(sys.get(), 1, 1.0);
  vexo_add_cell(sys.get(), 4, sys->surfaces.data[0].neg_node, -1, 1, 0);
  ASSERT_EQ(vexo_build_universe_index(sys.get()), 0);
  uint64_t id = sys->system_id;
  // Reset empties cells, nodes, primitives and surfaces, restarts the counter at 1 and drops the
  // number map and cache bits, while system_id stays the same.
  vexo_system_reset(sys.get());
  EXPECT_EQ(sys->cells.count + sys->nodes.count + sys->primitives.count + sys->surfaces.count, 0u);
  EXPECT_EQ(sys->system_id, id);
  EXPECT_EQ(sys->next_auto_cell_id, 1);
  EXPECT_EQ(vexo_find_cell_by_id(sys.get(), 4), -1);
  EXPECT_FALSE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_UNIVERSES));
  // Still usable: the dedup table was recreated.
  add_sphere_surface(sys.get(), 1, 1.0);
  EXPECT_EQ(sys->primitives.count, 1u);
  EXPECT_GT(vexo_system_memory_usage(sys.get()), sizeof(vexo_system_t));
}

TEST(System, DedupTableSpreadsRoundNumbers) {
  // Integer centres have identical low bits in every field; the table must
  // still spread them (a pile-up made 10^5 spheres take seconds).
  auto sys = make_system();
  // Centres run over a 100 x 100 x 10 integer grid, x = i % 100, y = (i / 100) % 100, z = i /
  // 10000, so all 100000 spheres differ and none dedup.
  for (int i = 0; i < 100000; ++i) sphere_leaves(sys.get(), i % 100, (i / 100) % 100, i / 10000, 0.5, i + 1);
  EXPECT_EQ(sys->primitives.count, 100000u);
  const primitive_hash_table_t* table = sys->primitive_index;
  size_t longest = 0;
  // Walks every bucket's chain and keeps the longest; no chain may exceed 16 entries.
  for (size_t b = 0; b < table->bucket_count; ++b) {
    size_t n = 0;
    for (const primitive_hash_entry_t* e = table->buckets[b]; e; e = e->next) ++n;
    longest = std::max(longest, n);
  }
  EXPECT_LE(longest, 16u);
}
