// The surface BVH: every surface sits in exactly one leaf, node boxes enclose
// their contents, and degenerate inputs keep the tree shallow.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bvh.h"
#include "vexo.h"
#include "vexo_test_support.hpp"

namespace {

bool encloses(const vexo_bbox_t& outer, const vexo_bbox_t& inner) {
  return outer.min_x <= inner.min_x && outer.max_x >= inner.max_x && outer.min_y <= inner.min_y &&
         outer.max_y >= inner.max_y && outer.min_z <= inner.min_z && outer.max_z >= inner.max_z;
}

// Checks structure below `node`, counting how often each surface appears.
void check(const vexo_system_t* sys, const vexo_bvh_t* bvh, uint32_t node, std::vector<int>& seen) {
  const vexo_bvh_node_t& n = bvh->nodes.data[node];
  if (n.surface_count > 0) {
    for (uint32_t i = n.left_or_first; i < n.left_or_first + n.surface_count; ++i) {
      uint32_t s = bvh->surface_indices[i];
      seen[s]++;
      const vexo_primitive_entry_t& p = sys->primitives.data[sys->surfaces.data[s].primitive_id];
      vexo_bbox_t box = vexo_primitive_bbox(p.type, &p.data);
      EXPECT_TRUE(encloses(n.bbox, box)) << "surface " << s;
    }
    return;
  }
  for (uint32_t child : {n.left_or_first, n.right_child}) {
    ASSERT_LT(child, bvh->nodes.count);
    EXPECT_TRUE(encloses(n.bbox, bvh->nodes.data[child].bbox));
    check(sys, bvh, child, seen);
  }
}

void expect_sound(vexo_system_t* sys, int max_depth_allowed) {
  vexo_bvh_t* bvh = vexo_bvh_build(sys);
  ASSERT_NE(bvh, nullptr) << vexo_get_error_detail();
  std::vector<int> seen(sys->surfaces.count, 0);
  check(sys, bvh, 0, seen);
  for (size_t s = 0; s < seen.size(); ++s) EXPECT_EQ(seen[s], 1) << "surface " << s;
  size_t nodes = 0, leaves = 0;
  int depth = 0;
  vexo_bvh_stats(bvh, &nodes, &leaves, &depth);
  EXPECT_EQ(nodes, bvh->nodes.count);
  EXPECT_EQ(nodes, 2 * leaves - 1);  // a full binary tree
  EXPECT_LE(depth, max_depth_allowed);
  vexo_bvh_free(bvh);
}

}  // namespace

TEST(SurfaceBvh, ScatteredSurfaces) {
  auto sys = vexo_test::make_system();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-50, 50), rad(0.1, 3);
  for (int i = 0; i < 2000; ++i)
    ASSERT_GE(vexo_sphere_surface(sys.get(), 0, pos(rng), pos(rng), pos(rng), rad(rng)), 0);
  for (int i = 0; i < 200; ++i) ASSERT_GE(vexo_plane_surface(sys.get(), 0, 1, 0, 0, pos(rng)), 0);
  expect_sound(sys.get(), 40);
}

TEST(SurfaceBvh, SharedCentresStayShallow) {
  // 70000 concentric spheres: no centroid split exists, and a leaf cannot
  // hold them all in its 16-bit count.
  auto sys = vexo_test::make_system();
  for (int i = 0; i < 70000; ++i) ASSERT_GE(vexo_sphere_surface(sys.get(), 0, 0, 0, 0, 1.0 + i * 1e-3), 0);
  expect_sound(sys.get(), 40);
}

TEST(SurfaceBvh, EmptyAndNull) {
  auto sys = vexo_test::make_system();
  EXPECT_EQ(vexo_bvh_build(sys.get()), nullptr);
  EXPECT_EQ(vexo_bvh_build(nullptr), nullptr);
  vexo_bvh_free(nullptr);
  size_t nodes = 7;
  vexo_bvh_stats(nullptr, &nodes, nullptr, nullptr);
  EXPECT_EQ(nodes, 0u);
  // Preparing every cache now succeeds, the BVH included.
  ASSERT_GE(vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 1), 0);
  ASSERT_EQ(vexo_prepare_query_acceleration(sys.get()), 0) << vexo_get_error_detail();
  EXPECT_TRUE(vexo_system_query_cache_ready(sys.get(), VEXO_QUERY_CACHE_ALL));
  EXPECT_NE(sys->surface_bvh, nullptr);
  EXPECT_FALSE(sys->bvh_dirty);
}
