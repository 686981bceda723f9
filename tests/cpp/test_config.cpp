// Per-system configuration: defaults and range checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vexo.h"
#include "vexo_test_support.hpp"

// Each case changes one field of a fresh copy of the current configuration. Every rejected set
// must return -1, record VEXO_ERR_INVALID_ARG with a message that names the field and its value,
// and leave the stored configuration as it was.
TEST(Config, RejectsOutOfRangeValuesAndKeepsTheOld) {
  auto sys = vexo_test::make_system();
  // A null system reads the defaults, whose absolute tolerance is 1e-14.
  EXPECT_EQ(vexo_get_config(nullptr).abs_tol, 1e-14);
  struct Case {
    void (*edit)(vexo_config_t&);
    const char* message;
  } const cases[] = {
      {[](vexo_config_t& c) { c.abs_tol = 0; }, "vexo_set_config: abs_tol 0 must be > 0"},
      {[](vexo_config_t& c) { c.abs_tol = NAN; }, "vexo_set_config: abs_tol nan must be > 0"},
      {[](vexo_config_t& c) { c.rel_tol = -1; }, "vexo_set_config: rel_tol -1 must be >= 0"},
      {[](vexo_config_t& c) { c.void_max_depth = 40; }, "vexo_set_config: void_max_depth 40 must be in [0, 16]"},
      {[](vexo_config_t& c) { c.void_probes_per_axis = 0; },
       "vexo_set_config: void_probes_per_axis 0 must be in [1, 16]"},
      {[](vexo_config_t& c) { c.log_level = 9; }, "vexo_set_config: log_level 9 must be in [0, 5]"},
  };
  for (const auto& c : cases) {
    // The copy is taken again for each case, so only one field is ever out of range.
    vexo_config_t config = vexo_get_config(sys.get());
    c.edit(config);
    EXPECT_EQ(vexo_set_config(sys.get(), &config), -1) << c.message;
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
    EXPECT_STREQ(vexo_get_error_detail(), c.message);
  }
  vexo_config_t now = vexo_get_config(sys.get());
  // After all six rejections the system still holds VEXO_CONFIG_DEFAULT byte for byte, which shows
  // no rejected value was kept.
  EXPECT_EQ(std::memcmp(&now, &VEXO_CONFIG_DEFAULT, sizeof now), 0);

  now.abs_tol = 1e-9;
  now.void_max_depth = 4;
  EXPECT_EQ(vexo_set_config(sys.get(), &now), 0);
  EXPECT_EQ(vexo_get_config(sys.get()).abs_tol, 1e-9);
  // Both a null configuration and a null system return 0 here.
  EXPECT_EQ(vexo_set_config(sys.get(), nullptr), 0);
  EXPECT_EQ(vexo_set_config(nullptr, &now), 0);
}
