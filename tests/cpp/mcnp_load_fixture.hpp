// Loading whole decks in the tests: models held in unique_ptr, decks written
// back into memory, and point lookups that compare two models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "vexo.h"

namespace mcnp_load_test {

struct model_deleter {
  void operator()(mcnp_model_t* m) const { mcnp_model_destroy(m); }
};
using model_ptr = std::unique_ptr<mcnp_model_t, model_deleter>;

inline model_ptr load_text(const std::string& text) { return model_ptr(mcnp_load_string(text.data(), text.size())); }

// A deck with the first occurrence of `from` replaced by `to`; a failure
// when `from` does not occur.
inline void replace_once(std::string& deck, const std::string& from, const std::string& to) {
  const size_t at = deck.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "not in the deck: " << from;
    return;
  }
  deck.replace(at, from.size(), to);
}

// The model written as a deck, through a memory stream.
inline std::string write_deck(const mcnp_model_t* model) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!f) return "";
  int rc = mcnp_export_stream(model, f);
  std::fclose(f);
  std::string text(buf ? buf : "", len);
  std::free(buf);
  EXPECT_EQ(rc, 0) << vexo_get_error_detail();
  return text;
}

struct located {
  int32_t cell = -1, material = 0;
  bool operator==(const located& o) const { return cell == o.cell && material == o.material; }
  bool operator!=(const located& o) const { return !(*this == o); }
};

inline located locate(const vexo_system_t* sys, double x, double y, double z) {
  located l;
  if (vexo_find_cell_at(sys, x, y, z, &l.cell, &l.material) != 0) l = located{};
  return l;
}

// A point closer than 1e-6 to a surface: some nudge of 2e-6 along an axis
// changes the answer.
inline bool near_surface(const vexo_system_t* sys, double x, double y, double z) {
  const located here = locate(sys, x, y, z);
  const double h = 2e-6;
  const double d[6][3] = {{h, 0, 0}, {-h, 0, 0}, {0, h, 0}, {0, -h, 0}, {0, 0, h}, {0, 0, -h}};
  for (const auto& v : d)
    if (locate(sys, x + v[0], y + v[1], z + v[2]) != here) return true;
  return false;
}

// Union of the boxes of the bounded cells of universe 0 (extents below
// 1e5); false when none is bounded.
inline bool model_box(vexo_system_t* sys, vexo_bbox_t* out) {
  vexo_bbox_t all = vexo_bbox_empty();
  bool any = false;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    const vexo_cell_entry_t& c = sys->cells.data[i];
    if (c.universe_id != 0 || c.root_node_id == VEXO_INVALID_ID) continue;
    vexo_bbox_t b = vexo_get_bbox(sys, c.root_node_id);
    if (!(b.max_x - b.min_x < 1e5 && b.max_y - b.min_y < 1e5 && b.max_z - b.min_z < 1e5)) continue;
    all = vexo_bbox_union(&all, &b);
    any = true;
  }
  *out = all;
  return any;
}

}  // namespace mcnp_load_test
