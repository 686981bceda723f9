// Many threads preparing the query caches of one system at once: each cache
// is built exactly once and every thread sees the same state. Also run under
// ThreadSanitizer (suite names containing "Concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vexo.h"
#include "vexo_test_support.hpp"
#include "vexo_vec_impl.hpp"

using vexo_test::log_capture;
using vexo_test::make_system;
using vexo_test::sphere_leaves;

TEST(SystemConcurrency, PrepareBuildsEachCacheOnce) {
  auto sys = make_system();
  for (int i = 0; i < 50; ++i) {
    auto [in, out] = sphere_leaves(sys.get(), 3.0 * i, 0, 0, 1.0, i + 1);
    vexo_surface_entry_t s{};
    s.mc_surface_id = i + 1;
    s.primitive_id = sys->nodes.data[in].data.primitive.primitive_id;
    s.neg_node = in;
    s.pos_node = out;
    s.expanded_neg_node = s.expanded_pos_node = VEXO_INVALID_ID;
    ASSERT_TRUE(vexo::vec_push(sys->surfaces, s));
    vexo_add_cell(sys.get(), 0, in, -1, 1.0, i % 4);
    vexo_add_cell(sys.get(), 0, out, -1, 1.0, i % 4);
  }
  const int request = VEXO_QUERY_CACHE_UNIVERSES | VEXO_QUERY_CACHE_CELL_SURFACES | VEXO_QUERY_CACHE_ADJACENCY;
  const uint64_t generation = vexo_system_geometry_generation(sys.get());

  log_capture log(VEXO_LOG_LEVEL_DEBUG);
  constexpr int k_threads = 8, k_rounds = 100;
  std::atomic<int> failures{0}, disagreements{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < k_rounds; ++round) {
        if (vexo_system_prepare_query_caches(sys.get(), request) != 0) failures++;
        if (!vexo_system_query_cache_ready(sys.get(), request) ||
            vexo_system_geometry_generation(sys.get()) != generation)
          disagreements++;
        // Readers may use a cache once its bit is seen.
        if (sys->universes.count != 4 || vexo_find_neighbor_cell(sys.get(), 0, 1) != 1) disagreements++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(disagreements.load(), 0);
  EXPECT_EQ(log.count("Built universe index:"), 1u);
  EXPECT_EQ(log.count("Built cell-surface index:"), 1u);
  EXPECT_EQ(log.count("Cell adjacency:"), 1u);
}
