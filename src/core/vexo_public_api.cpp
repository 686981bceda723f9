// The facade of the library: thin shells that check their arguments and call
// the core operations.
#include "vexo.h"

#include <cmath>
#include <cstdio>

namespace {

// Limits that keep void generation finite: an octree of depth d probes up to
// 8^d cells with p^3 points each.
constexpr int k_max_void_depth = 16;
constexpr int k_max_void_probes = 16;

// Describes the first out-of-range field of `c`, or returns false.
bool config_problem(const vexo_config_t& c, char* why, size_t size) {
  struct positive { const char* name; double value; } const positives[] = {
      {"abs_tol", c.abs_tol}, {"void_min_size", c.void_min_size}};
  for (const auto& p : positives)
    if (!(p.value > 0) || !std::isfinite(p.value)) {
      std::snprintf(why, size, "%s %g must be > 0", p.name, p.value);
      return true;
    }
  struct non_negative { const char* name; double value; } const non_negatives[] = {
      {"rel_tol", c.rel_tol}, {"zero_threshold", c.zero_threshold}, {"merge_cell_weight", c.merge_cell_weight},
      {"merge_surface_weight", c.merge_surface_weight}};
  for (const auto& p : non_negatives)
    if (!(p.value >= 0) || !std::isfinite(p.value)) {
      std::snprintf(why, size, "%s %g must be >= 0", p.name, p.value);
      return true;
    }
  struct bounded { const char* name; int value, lo, hi; } const ints[] = {
      {"log_level", c.log_level, 0, 5},
      {"universe_depth", c.universe_depth, -1, 1 << 20},
      {"fill_depth", c.fill_depth, -1, 1 << 20},
      {"void_max_depth", c.void_max_depth, 0, k_max_void_depth},
      {"void_probes_per_axis", c.void_probes_per_axis, 1, k_max_void_probes},
      {"merge_max_surfaces", c.merge_max_surfaces, 1, 1 << 20},
      {"merge_min_cells", c.merge_min_cells, 1, 1 << 20},
      {"void_consolidate", c.void_consolidate, 0, 1 << 20},
      {"flatten_max_depth", c.flatten_max_depth, 0, 1 << 20},
  };
  for (const auto& b : ints)
    if (b.value < b.lo || b.value > b.hi) {
      std::snprintf(why, size, "%s %d must be in [%d, %d]", b.name, b.value, b.lo, b.hi);
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

const char* vexo_version(void) { return "0.1.0"; }

vexo_system_t* vexo_create(void) {
  vexo_system_t* sys = vexo_system_create();
  if (!sys) vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "Failed to allocate CSG system");
  return sys;
}

void vexo_destroy(vexo_system_t* sys) { vexo_system_destroy(sys); }

void vexo_reset(vexo_system_t* sys) { vexo_system_reset(sys); }

vexo_config_t vexo_get_config(const vexo_system_t* sys) { return sys ? sys->config : VEXO_CONFIG_DEFAULT; }

int vexo_set_config(vexo_system_t* sys, const vexo_config_t* config) {
  if (!sys || !config) return 0;
  char why[160];
  if (config_problem(*config, why, sizeof why)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "vexo_set_config: %s", why);
    return -1;
  }
  sys->config = *config;
  return 0;
}

}  // extern "C"
