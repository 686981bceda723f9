// Small builders shared by the MCNP conversion tests: a deck read from
// text, and a system holding its transformations and surfaces.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mcnp_conversion.hpp"
#include "mcnp_parser.h"
#include "surface_conv.h"
#include "vexo.h"
#include "vexo_test_support.hpp"

namespace mcnp_test {

struct context_deleter {
  void operator()(mcnp_context_t* c) const { mcnp_context_destroy(c); }
};
using context_ptr = std::unique_ptr<mcnp_context_t, context_deleter>;

inline context_ptr read_deck(const std::string& text) {
  mcnp_context_t* ctx = nullptr;
  EXPECT_EQ(mcnp_parse_string(text.data(), text.size(), &ctx), 1) << vexo_get_error_detail() << "\n" << text;
  return context_ptr(ctx);
}

// A deck of one void cell with the given surface cards and data cards.
inline std::string deck(const std::string& surfaces, const std::string& data = "") {
  return "test deck\n1 0 -1\n\n" + surfaces + "\n\n" + data + (data.empty() ? "" : "\n");
}

struct converted {
  context_ptr ctx;
  vexo_test::system_ptr sys;
  bool ok = false;  // transformations and surfaces converted
};

// Reads the deck and converts its transformations and surfaces.
inline converted convert_surfaces(const std::string& surfaces, const std::string& data = "") {
  converted c;
  c.ctx = read_deck(deck(surfaces, data));
  c.sys = vexo_test::make_system();
  if (!c.ctx || !c.sys) return c;
  vexo_clear_error_detail();
  c.ok = vexo::mcnp_convert_transforms(c.ctx.get(), c.sys.get()) &&
         vexo::mcnp_convert_surfaces(c.ctx.get(), c.sys.get());
  return c;
}

// Quiet logs: failing cards are expected in these tests.
using quiet_test = vexo_test::quiet_log_test;

}  // namespace mcnp_test
