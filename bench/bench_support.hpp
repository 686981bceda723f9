// Models and point sets shared by the benchmarks.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "vexo.h"

namespace bench_support {

struct system_deleter {
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
using system_ptr = std::unique_ptr<vexo_system_t, system_deleter>;

// `n` points uniform over the box, from a fixed seed so every run and every
// benchmark times the same points.
inline std::vector<double> random_points(const vexo_bbox_t& b, size_t n) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> x(b.min_x, b.max_x), y(b.min_y, b.max_y), z(b.min_z, b.max_z);
  std::vector<double> p(3 * n);
  for (size_t i = 0; i < n; ++i) {
    p[3 * i] = x(rng);
    p[3 * i + 1] = y(rng);
    p[3 * i + 2] = z(rng);
  }
  return p;
}

// side x side points over the box's x-y extent at height z, in scanline
// order: each point neighbours the one before it.
inline std::vector<double> scanline_points(const vexo_bbox_t& b, size_t side, double z) {
  std::vector<double> p;
  p.reserve(3 * side * side);
  for (size_t j = 0; j < side; ++j)
    for (size_t i = 0; i < side; ++i) {
      p.push_back(b.min_x + (i + 0.5) * (b.max_x - b.min_x) / side);
      p.push_back(b.min_y + (j + 0.5) * (b.max_y - b.min_y) / side);
      p.push_back(z);
    }
  return p;
}

}  // namespace bench_support
