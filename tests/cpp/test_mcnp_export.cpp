// The MCNP writer: line wrapping, the export context, and decks written
// from hand-built systems and read back with the deck reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mcnp_export.hpp"
#include "mcnp_parser.h"
#include "mcnp_str.h"
#include "vexo.h"
#include "vexo_export.hpp"
#include "vexo_export_context.h"
#include "vexo_test_support.hpp"

namespace {

using vexo_test::make_system;
using vexo_test::system_ptr;

// --- helpers ---------------------------------------------------------------

struct arena_holder {
  // arena_init runs on construction and arena_free on destruction. Each test declares the holder
  // before the mcnp_str_t that draws on it, so the arena outlives the string.
  arena_t a{};
  arena_holder() { arena_init(&a); }
  ~arena_holder() { arena_free(&a); }
};

// Splits on newlines. With a trailing newline, getline yields no empty last element, and empty
// text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every line of a deck fits in 79 columns (MCNP reads 80).
void expect_narrow(const std::string& deck) {
  for (const auto& line : lines_of(deck)) EXPECT_LE(line.size(), 79u) << "line: " << line;
}

// Joins continuation lines the way a deck reader does: a newline followed
// by the indent becomes one blank.
std::string unwrap(const std::string& text, int indent = 5) {
  // The first line is kept whole. Each later line must begin with indent blanks, which are dropped
  // and replaced by one blank, so "1 0 -1\n     2" gives "1 0 -1 2". A line without the indent is
  // reported but still joined.
  std::string out;
  for (const auto& line : lines_of(text)) {
    if (!out.empty()) {
      EXPECT_EQ(line.compare(0, indent, std::string(indent, ' ')), 0) << "not a continuation: " << line;
      out += ' ';
      out += line.substr(indent);
    } else {
      out = line;
    }
  }
  return out;
}

// Collapses runs of blanks to one.
std::string squeeze(const std::string& s) {
  // A blank is kept only after a non-blank, so leading blanks go too, and the loop below trims the
  // one trailing blank that can remain: "  a   b " gives "a b".
  std::string out;
  for (char c : s)
    if (c != ' ' || (out.size() && out.back() != ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// rc is the writer's return value, and deck is the full text it produced, kept even when rc
// reports a failure.
struct written {
  int rc;
  std::string deck;
};

template <class Fn>
written capture(Fn write) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  int rc = write(f);
  std::fclose(f);
  written w{rc, std::string(buf, len)};
  std::free(buf);
  return w;
}

written export_system(vexo_system_t* sys) {
  return capture([&](FILE* f) { return mcnp_export_system_stream(sys, f); });
}

written export_model(const mcnp_model_t* model) {
  return capture([&](FILE* f) { return mcnp_export_stream(model, f); });
}

struct deck_deleter {
  void operator()(mcnp_context_t* c) const { mcnp_context_destroy(c); }
};
using deck_ptr = std::unique_ptr<mcnp_context_t, deck_deleter>;

// Uses EXPECT rather than ASSERT, so a failed parse returns an empty pointer, which callers check
// with ASSERT_TRUE. The detail and the whole deck are printed to show what was refused.
deck_ptr read_back(const std::string& deck) {
  mcnp_context_t* ctx = nullptr;
  EXPECT_EQ(mcnp_parse_string(deck.data(), deck.size(), &ctx), 1) << vexo_get_error_detail() << "\n" << deck;
  return deck_ptr(ctx);
}

struct model_deleter {
  void operator()(mcnp_model_t* m) const { mcnp_model_destroy(m); }
};
using model_ptr = std::unique_ptr<mcnp_model_t, model_deleter>;

std::string geometry(const mcnp_context_t* deck, int cell) {
  const mcnp_cell_t* c = mcnp_context_find_cell(deck, cell);
  // "<missing>" makes a comparison fail with a readable value instead of dereferencing null.
  // parameters below returns an empty string instead, so find on it gives npos.
  return c && c->geometry_definition ? c->geometry_definition : "<missing>";
}
std::string parameters(const mcnp_context_t* deck, int cell) {
  const mcnp_cell_t* c = mcnp_context_find_cell(deck, cell);
  return c && c->parameters ? c->parameters : "";
}
std::string surface_text(const mcnp_context_t* deck, int id) {
  const mcnp_surface_t* s = mcnp_context_find_surface(deck, id);
  if (!s) return "<missing>";
  // The mnemonic and coefficients are joined by one blank, as in "SO 10".
  std::string t = s->mnemonic;
  if (s->coefficients_str) t += std::string(" ") + s->coefficients_str;
  return t;
}

// The numbers of a card or geometry text, operators and parentheses
// skipped.
std::vector<double> numbers_in(std::string text) {
  // The characters (, ), : and # become blanks, and each remaining word goes through strtod:
  // "#(-2:-3)" gives {-2, -3}. A word that is not a number counts as 0.
  for (char& c : text)
    if (c == '(' || c == ')' || c == ':' || c == '#') c = ' ';
  std::vector<double> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(std::strtod(w.c_str(), nullptr));
  return out;
}

vexo_node_id_t half(vexo_system_t* sys, int surface_index, int sense) {
  // The sense becomes the sign the deck writes: -1 reads back as "-n" and +1 as "n".
  return vexo_halfspace(sys, (size_t)surface_index, sense);
}

// --- line writer ------------------------------------------------------------

TEST(McnpStr, LongUnionWrapsAtBlanksAndColonsWithinColumns) {
  arena_holder arena;
  mcnp_str_t s;
  // 80 columns and an indent of 5 are the values the export context reports below as mcnp_max_col
  // and mcnp_cont_indent.
  ASSERT_TRUE(mcnp_str_init(&s, &arena.a, 64, 80, 5));
  std::string expr;
  // Sixty groups such as "(-1001 2001)", joined by colons, make about 750 characters, far more
  // than one line holds.
  for (int i = 1; i <= 60; ++i) expr += (i > 1 ? ":" : "") + std::string("(-") + std::to_string(1000 + i) + " " +
                                        std::to_string(2000 + i) + ")";
  ASSERT_TRUE(mcnp_str_puts(&s, "10 0 "));
  ASSERT_TRUE(mcnp_str_puts(&s, expr.c_str()));
  std::string text = mcnp_str_get(&s);
  auto lines = lines_of(text);
  ASSERT_GT(lines.size(), 5u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 79u);
    if (i) {
      EXPECT_EQ(lines[i].compare(0, 5, "     "), 0);
      // The blank at which a line breaks is not carried onto the continuation: the text starts
      // right after the five-blank indent.
      EXPECT_NE(lines[i][5], ' ');
      // Every break falls at a blank or just after a ':'.
      char before = lines[i - 1].back();
      bool after_colon = before == ':';
      // A line ending in a blank would mean the break's blank was kept. A line ending in '(' or
      // '-' would mean a token such as "(-1001" was cut.
      bool at_blank = before != ' ' && before != '(' && before != '-';
      EXPECT_TRUE(after_colon || at_blank) << lines[i - 1] << " | " << lines[i];
    }
  }
  // Nothing lost: joined again (blank at each break) the text is the same
  // up to the blanks a break introduces after a colon.
  std::string joined = unwrap(text);
  std::string expected = "10 0 " + expr;
  // Comparing with every blank removed ignores the blank that unwrap inserts after a break at a
  // colon.
  std::string a, b;
  for (char c : joined)
    if (c != ' ') a += c;
  for (char c : expected)
    if (c != ' ') b += c;
  EXPECT_EQ(a, b);
}

TEST(McnpStr, TokensNeverSplitAndMayOverflowOnlyAlone) {
  arena_holder arena;
  mcnp_str_t s;
  // A 20-column limit means a few five-character tokens already force breaks.
  ASSERT_TRUE(mcnp_str_init(&s, &arena.a, 16, 20, 5));
  const char* tokens[] = {"12345", "67890", "abcde", "fghij", "klmnopqrstuvwxyz0123"};
  for (const char* t : tokens) {
    // Each token is preceded by a blank written on its own; at a break that blank does not
    // survive, as lines[1] shows.
    ASSERT_TRUE(mcnp_str_putc(&s, ' '));
    ASSERT_TRUE(mcnp_str_token(&s, t));
  }
  auto lines = lines_of(mcnp_str_get(&s));
  // " 12345 67890 abcde" is 18 columns; "fghij" would end in column 24.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " 12345 67890 abcde");
  EXPECT_EQ(lines[1], "     fghij");
  // A token longer than the room goes alone on its line.
  EXPECT_EQ(lines[2], "     klmnopqrstuvwxyz0123");
}

TEST(McnpStr, CommentsWrapWordsAndMarkEmptyLines) {
  arena_holder arena;
  mcnp_str_t s;
  ASSERT_TRUE(mcnp_str_init(&s, &arena.a, 64, 80, 5));
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  // The text is 40 short words, an empty line, and a 100-character word that no 79-column line can
  // hold.
  text += "\n\nsecond paragraph " + std::string(100, 'x');
  ASSERT_TRUE(mcnp_str_puts(&s, "1 0 -1"));
  ASSERT_TRUE(mcnp_str_comment(&s, text.c_str()));
  // A null comment writes a bare "c" line.
  ASSERT_TRUE(mcnp_str_comment(&s, nullptr));
  auto lines = lines_of(mcnp_str_get(&s));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "1 0 -1");
  std::string words;
  size_t empty = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 79u);
    ASSERT_EQ(lines[i][0], 'c');
    // An empty comment line is a lone "c"; every other comment line is "c", a blank, then text.
    if (lines[i] == "c") {
      ++empty;
      continue;
    }
    ASSERT_EQ(lines[i][1], ' ');
    // substr(1) keeps each line's leading blank, so the concatenation has a blank on both sides of
    // every word, including words that ended a line. The searches below rely on this.
    words += lines[i].substr(1);
  }
  EXPECT_EQ(empty, 2u);  // the empty line inside the text, and the NULL comment
  for (int i = 0; i < 40; ++i) EXPECT_NE(words.find(" word" + std::to_string(i) + " "), std::string::npos) << i;
  // The over-long word is cut across lines but keeps every character.
  size_t xs = 0;
  for (char c : words) xs += c == 'x';
  EXPECT_EQ(xs, 100u);
}

TEST(McnpStr, PrintfOverflowAndErrorsAreSticky) {
  arena_holder arena;
  mcnp_str_t s;
  ASSERT_TRUE(mcnp_str_init(&s, &arena.a, 16, 80, 5));
  EXPECT_TRUE(mcnp_str_printf(&s, "%d %s", 7, "ok"));
  std::string big(300, 'y');
  // The 300-character text fails here, and from this call on the error flag stays set.
  EXPECT_FALSE(mcnp_str_printf(&s, "%s", big.c_str()));
  EXPECT_TRUE(mcnp_str_error(&s));
  // Later puts and writes also fail while the error is set.
  EXPECT_FALSE(mcnp_str_puts(&s, "x"));
  EXPECT_FALSE(mcnp_str_write(&s, stdout));
  // Reset clears both the error and the text: only "x" remains, so "7 ok" is gone.
  EXPECT_TRUE(mcnp_str_reset(&s));
  EXPECT_TRUE(mcnp_str_puts(&s, "x"));
  EXPECT_STREQ(mcnp_str_get(&s), "x");
}

TEST(McnpStr, NumbersReadBackExactly) {
  // Values whose 16-digit text is not the same double (found by the
  // round-trip check itself, e.g. 0.1 + 0.2) and ordinary ones.
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, 3.0, -2.5e-7, 6.02214076e23, 1e-300, 0.7071067811865476, -0.0};
  // Each value is formatted and parsed back with strtod. Equality means the text names exactly the
  // same double, in at most 24 characters.
  for (double v : values) {
    char text[40];
    mcnp_format_number(v, text, sizeof text);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::strtod(text, nullptr), v);
    EXPECT_LE(std::strlen(text), 24u);
    EXPECT_NE(text[0], '-' == text[0] && v == 0.0 ? 'x' : '\0');
  }
  char zero[40];
  // Negative zero is written as plain "0", with no sign.
  mcnp_format_number(-0.0, zero, sizeof zero);
  EXPECT_STREQ(zero, "0");
}

// --- export context ---------------------------------------------------------

TEST(ExportContext, DepthFilterFollowsFirstFillerIncludingLatticesAndCycles) {
  auto sys = make_system();
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 10);
  vexo_node_id_t in = half(sys.get(), s1, -1);
  // u0: cell 1 fills u1; u1: lattice cell 2 whose array names u2; u2: cell 3.
  // u5 and u6 fill each other; u7 is filled by nobody.
  int c1 = vexo_add_cell(sys.get(), 1, in, -1, 0, 0);
  int c2 = vexo_add_cell(sys.get(), 2, in, -1, 0, 1);
  int c3 = vexo_add_cell(sys.get(), 3, in, -1, 0, 2);
  int c4 = vexo_add_cell(sys.get(), 4, in, -1, 0, 5);
  int c5 = vexo_add_cell(sys.get(), 5, in, -1, 0, 6);
  int c6 = vexo_add_cell(sys.get(), 6, in, -1, 0, 7);
  // vexo_set_fill takes the cell, the universe that fills it and a transformation number, where 0
  // writes no transformation. The last argument of vexo_add_cell above is the cell's own universe.
  vexo_set_fill(sys.get(), c1, 1, 0);
  vexo_cell_entry_t& lat = sys->cells.data[c2];
  // Making cell 2 a lattice whose one-element array names universe 2 is what makes u2 reachable
  // from u1.
  lat.lat_type = 1;
  lat.lat_fill = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  lat.lat_fill[0] = 2;
  lat.lat_fill_count = 1;
  vexo_set_fill(sys.get(), c4, 6, 0);
  vexo_set_fill(sys.get(), c5, 5, 0);
  // Depth counts fill steps from universe 0. u1 is one step away through cell 1's fill, and u2 is
  // two steps away through the lattice array, so cell 3 passes at depth 2 but not at 1. u5, u6 and
  // u7 are not reached from universe 0, so depth 9 excludes them, while -1 admits cell 6.
  struct Case {
    int cell, max_depth;
    bool expected;
  } const cases[] = {{c1, 0, true},  {c2, 0, false}, {c2, 1, true},  {c3, 1, false}, {c3, 2, true},
                     {c4, 9, false}, {c5, 9, false}, {c6, 9, false}, {c6, -1, true}};
  vexo_int_map_t cache{};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cell index " << c.cell << " depth " << c.max_depth);
    EXPECT_EQ(vexo_should_export_cell(sys.get(), &sys->cells.data[c.cell], c.max_depth, &cache), c.expected);
    // Without a cache, the same cases must give the same answers.
    EXPECT_EQ(vexo_should_export_cell(sys.get(), &sys->cells.data[c.cell], c.max_depth, nullptr), c.expected);
  }
  // The cache filled by the calls above is freed here.
  vexo_export_depth_cache_free(&cache);
}

TEST(ExportContext, CanonicalMapAndSyntheticNumbers) {
  auto sys = make_system();
  // 5 and 1 are the same plane x = 3 written with opposite normals.
  int s5 = vexo_plane_surface(sys.get(), 5, -1, 0, 0, 3);
  int s1 = vexo_plane_surface(sys.get(), 1, 1, 0, 0, -3);
  // Both surfaces share one primitive: the opposite-normal pair is recognised as one plane.
  ASSERT_EQ(sys->surfaces.data[s1].primitive_id, sys->surfaces.data[s5].primitive_id);
  // A leaf without a number, used twice.
  vexo_primitive_data_t d{};
  // A sphere of radius 2 with no surface number; leaves a and b use its two sides.
  d.sphere = {0, 0, 0, 2};
  int8_t inv = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_SPHERE, &d, &inv);
  vexo_node_id_t a = vexo_add_primitive_node(sys.get(), p, -1, inv, 0);
  vexo_node_id_t b = vexo_add_primitive_node(sys.get(), p, +1, inv, 0);
  vexo_add_cell(sys.get(), 1, vexo_intersection(sys.get(), a, half(sys.get(), s5, -1)), -1, 0, 0);
  vexo_add_cell(sys.get(), 2, vexo_intersection(sys.get(), b, half(sys.get(), s1, 1)), -1, 0, 0);

  // One past the largest surface number in use, which is 5.
  EXPECT_EQ(vexo_next_synthetic_surface_id(sys.get()), 6);
  export_context_t* ctx = vexo::export_context_create(VEXO_EXPORT_FORMAT_MCNP, VEXO_EMIT_MACROBODY, stdout, true,
                                                      vexo_next_synthetic_surface_id(sys.get()), -1, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->mcnp_max_col, 80);
  EXPECT_EQ(ctx->mcnp_cont_indent, 5);
  // One primitive lacked a number. Both leaves share it, so both get 6, one surface record
  // numbered 6 is appended, and the next synthetic number moves to 7.
  EXPECT_EQ(vexo_assign_missing_surface_ids(sys.get(), ctx), 1);
  EXPECT_EQ(sys->nodes.data[a].data.primitive.mc_surface_id, 6);
  EXPECT_EQ(sys->nodes.data[b].data.primitive.mc_surface_id, 6);
  EXPECT_EQ(sys->surfaces.data[sys->surfaces.count - 1].mc_surface_id, 6);
  EXPECT_EQ(ctx->next_synthetic_surface_id, 7);
  ASSERT_EQ(vexo_build_canonical_surface_map(ctx, sys.get()), 0);
  vexo_primitive_id_t plane = sys->surfaces.data[s1].primitive_id;
  // The shared plane maps to surface 1, although 5 was created first. The inverted flag records
  // the orientation that surface 1's leaf has relative to the primitive.
  EXPECT_EQ(ctx->prim_to_surface[plane], 1);
  EXPECT_EQ(ctx->prim_to_surface_inverted[plane], sys->nodes.data[sys->surfaces.data[s1].pos_node].data.primitive.inverted);
  EXPECT_EQ(ctx->dedup_hits, 1u);  // surface 5
  vexo::export_context_destroy(ctx);
}

TEST(ExportContext, TreeLevelExpansionKeepsEveryRegionAndSkipsBodiesWithoutOne) {
  auto sys = make_system();
  int box = vexo_box_surface(sys.get(), 1, 0, 2, 0, 2, 0, 2);
  // The ellipsoid's foci are (5,0,0) and (7,0,0), and its stored 4 is the sum of focal distances.
  // (6,0,0) has a sum of 2 and is inside; (3,1,1) has a sum of about 6.7 and is outside.
  int ell = vexo_ell_surface(sys.get(), 2, 5, 0, 0, 7, 0, 0, 4);
  int sph = vexo_sphere_surface(sys.get(), 3, 0, 0, 0, 50);
  vexo_node_id_t inside_box = half(sys.get(), box, -1);
  vexo_node_id_t outside_both =
      vexo_intersection(sys.get(), vexo_intersection(sys.get(), half(sys.get(), box, 1), half(sys.get(), ell, 1)),
                        half(sys.get(), sph, -1));
  int c1 = vexo_add_cell(sys.get(), 1, inside_box, -1, 0, 0);
  int c2 = vexo_add_cell(sys.get(), 2, outside_both, -1, 0, 0);
  int c3 = vexo_add_cell(sys.get(), 3, half(sys.get(), ell, -1), -1, 0, 0);
  const vexo_node_id_t before[3] = {sys->cells.data[c1].root_node_id, sys->cells.data[c2].root_node_id,
                                    sys->cells.data[c3].root_node_id};
  // 2 counts the box, rewritten in both cell 1 and cell 2; the ellipsoid is left as it is.
  ASSERT_EQ(vexo_expand_macrobodies_in_cells(sys.get()), 2);
  // Cell 3 holds only the ellipsoid, which has no plain-surface form.
  EXPECT_EQ(sys->cells.data[c3].root_node_id, before[2]);
  // Same regions at sample points (hand-picked inside, on no face, outside).
  const double pts[][3] = {{1, 1, 1}, {3, 1, 1}, {6, 0, 0}, {-1, 0.5, 0.5}, {1, 1, 2.5}, {20, 20, 20}, {6, 1.9, 0}};
  // Indices 0 and 1 are cells 1 and 2, the first two cells added. Each is compared with its tree
  // from before the expansion.
  for (int c = 0; c < 2; ++c)
    for (const auto& q : pts) {
      SCOPED_TRACE(testing::Message() << "cell " << c + 1 << " at " << q[0] << "," << q[1] << "," << q[2]);
      EXPECT_EQ(vexo_contains_point(sys.get(), sys->cells.data[c].root_node_id, q[0], q[1], q[2]),
                vexo_contains_point(sys.get(), before[c], q[0], q[1], q[2]));
    }
  // Expansion runs once: a second pass finds nothing left to replace.
  EXPECT_EQ(vexo_expand_macrobodies_in_cells(sys.get()), 0);
}

// --- decks ------------------------------------------------------------------

TEST(McnpExport, DeduplicatedSurfacesAdjustTheSign) {
  auto sys = make_system();
  int s1 = vexo_plane_surface(sys.get(), 1, 1, 0, 0, -3);  // x = 3, positive side x > 3
  int s5 = vexo_plane_surface(sys.get(), 5, -1, 0, 0, 3);  // the same plane, positive side x < 3
  int s2 = vexo_sphere_surface(sys.get(), 2, 0, 0, 0, 10);
  vexo_add_cell(sys.get(), 1, vexo_intersection(sys.get(), half(sys.get(), s1, -1), half(sys.get(), s2, -1)), -1, 0, 0);
  vexo_add_cell(sys.get(), 2, vexo_intersection(sys.get(), half(sys.get(), s5, -1), half(sys.get(), s2, -1)), -1, 0, 0);
  vexo_add_cell(sys.get(), 3, half(sys.get(), s2, 1), -1, 0, 0);

  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  expect_narrow(w.deck);
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  // Surface 5 was folded into 1, so only two cards remain.
  EXPECT_EQ(deck->surface_count, 2u);
  EXPECT_EQ(surface_text(deck.get(), 1), "PX 3");
  EXPECT_EQ(surface_text(deck.get(), 2), "SO 10");
  EXPECT_EQ(mcnp_context_find_surface(deck.get(), 5), nullptr);
  EXPECT_EQ(geometry(deck.get(), 1), "-1 -2");
  EXPECT_EQ(geometry(deck.get(), 2), "1 -2");  // -5 is x > 3
  EXPECT_EQ(geometry(deck.get(), 3), "2");

  // Without deduplication both cards are written, 5 with its own normal.
  vexo_config_t config = sys->config;
  config.dedup = false;
  vexo_set_config(sys.get(), &config);
  w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  // A P card reads Ax + By + Cz - D = 0. The stored plane -x + 3 = 0 is therefore written P -1 0 0
  // -3, just as surface 1, x - 3 = 0, became PX 3.
  EXPECT_EQ(surface_text(deck.get(), 5), "P -1 0 0 -3");
  EXPECT_EQ(geometry(deck.get(), 2), "-5 -2");
}

TEST(McnpExport, CardLayoutParametersAndOperators) {
  auto sys = make_system();
  std::vector<int> s;
  // Thirty spheres numbered 1 to 30, and a plane numbered 7000.
  for (int i = 1; i <= 30; ++i) s.push_back(vexo_sphere_surface(sys.get(), i, i * 0.5, 0, 0, 100 + i));
  int s7 = vexo_plane_surface(sys.get(), 7000, 1, 0, 0, -7);
  // A long union, a difference with a leaf, and a complement of an operation.
  std::vector<vexo_node_id_t> parts;
  for (int i = 0; i < 30; ++i) parts.push_back(half(sys.get(), s[i], -1));
  vexo_node_id_t big = vexo_union_n(sys.get(), parts.data(), parts.size());
  vexo_add_cell(sys.get(), 1, big, -1, 0, 0);
  // The difference is written as the first operand intersected with the complement of the second,
  // "-1 #(7000)".
  vexo_add_cell(sys.get(), 2, vexo_difference(sys.get(), half(sys.get(), s[0], -1), half(sys.get(), s7, 1)), -1, 0, 0);
  vexo_add_cell(sys.get(), 3,
                vexo_complement(sys.get(), vexo_union(sys.get(), half(sys.get(), s[1], -1), half(sys.get(), s[2], -1))),
                -1, 0, 0);

  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  expect_narrow(w.deck);
  auto lines = lines_of(w.deck);
  // No comment lines between the title and the first card: a reader would
  // make them that cell's comments.
  EXPECT_EQ(lines[0], "MCNP Input - Exported by CSG Library");
  // The first card wraps; its parameters begin on a continuation line.
  ASSERT_EQ(lines[1].rfind("1 0 ", 0), 0u);
  size_t param_line = 2;
  while (param_line < lines.size() && lines[param_line].find("IMP:N=1") == std::string::npos) ++param_line;
  ASSERT_LT(param_line, lines.size());
  EXPECT_GT(param_line, 2u);
  EXPECT_EQ(lines[param_line].rfind("     IMP:N=1", 0), 0u);
  // Cell 2 fits on one line, and still has its parameters on the next.
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("2 0 ", 0) == 0; });
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*at, "2 0 -1 #(7000)");
  EXPECT_EQ(*(at + 1), "     IMP:N=1 IMP:P=1");

  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  std::string expected;
  for (int i = 1; i <= 30; ++i) expected += (i > 1 ? ":" : "") + std::to_string(-i);
  std::string got = geometry(deck.get(), 1), compact;
  // Blanks and parentheses are dropped, so only the order of numbers and colons is compared.
  for (char c : got)
    if (c != ' ' && c != '(' && c != ')') compact += c;
  EXPECT_EQ(compact, expected);
  EXPECT_EQ(geometry(deck.get(), 3), "#(-2:-3)");
  EXPECT_EQ(parameters(deck.get(), 1), "IMP:N=1 IMP:P=1");
}

TEST(McnpExport, MaterialsKeepFractionSignsAndCellsTheirMassDensity) {
  auto sys = make_system();
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 1);
  int m1 = vexo_add_material(sys.get(), 1);  // atom fractions: water
  vexo_material_add_nuclide(sys.get(), m1, 1001, "80c", 2.0);
  vexo_material_add_nuclide(sys.get(), m1, 8016, "80c", 1.0);
  int m2 = vexo_add_material(sys.get(), 2);  // weight fractions
  vexo_material_set_weight_fraction(sys.get(), m2, true);
  vexo_material_add_nuclide(sys.get(), m2, 92235, "80c", 0.0072);
  vexo_material_add_nuclide(sys.get(), m2, 92238, nullptr, 1.0 / 3.0);
  // Element 6 with library 00c is written as 6000.00c.
  vexo_material_add_element(sys.get(), m2, 6, "00c", 0.1);
  vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), m1, 0.1, 0);
  // A negative density is a mass density and is written back unchanged.
  vexo_add_cell(sys.get(), 2, half(sys.get(), s1, 1), m2, -18.95, 0);
  // Mixture 30 is a quarter of material 1 and three quarters of material 2; the call returns the
  // new material's number.
  ASSERT_EQ(vexo_create_mixture(sys.get(), std::vector<int32_t>{1, 2}.data(), std::vector<double>{0.25, 0.75}.data(),
                                2, 30),
            30);

  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  expect_narrow(w.deck);
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  const mcnp_cell_t* c1 = mcnp_context_find_cell(deck.get(), 1);
  const mcnp_cell_t* c2 = mcnp_context_find_cell(deck.get(), 2);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(c1->material_id, 1);
  EXPECT_EQ(c1->density, 0.1);
  EXPECT_EQ(c2->material_id, 2);
  EXPECT_EQ(c2->density, -18.95);

  const mcnp_material_t* mat1 = mcnp_context_find_material(deck.get(), 1);
  const mcnp_material_t* mat2 = mcnp_context_find_material(deck.get(), 2);
  const mcnp_material_t* mix = mcnp_context_find_material(deck.get(), 30);
  ASSERT_TRUE(mat1 && mat2 && mix);
  // squeeze removes the layout's extra blanks before the comparison. M1's atom fractions come out
  // as positive numbers.
  EXPECT_EQ(squeeze(mat1->definition), "1001.80c 2 8016.80c 1");
  std::ostringstream want2;
  char third[40];
  // The expected text for -1/3 comes from the formatter itself, so the comparison does not depend
  // on the digits it chooses; the check after confirms it parses back exactly.
  mcnp_format_number(-1.0 / 3.0, third, sizeof third);
  want2 << "92235.80c -0.0072 92238 " << third << " 6000.00c -0.1";
  EXPECT_EQ(squeeze(mat2->definition), want2.str());
  EXPECT_EQ(std::strtod(third, nullptr), -1.0 / 3.0);
  // The mixture lists each component's nuclides scaled by its fraction.
  std::vector<std::string> words;
  std::istringstream in(mix->definition);
  for (std::string word; in >> word;) words.push_back(word);
  // Ten words make five nuclides, each a name and a fraction. Each fraction is scaled by its
  // component's share: 2 x 0.25 = 0.5 for hydrogen, and -0.0072 x 0.75 for U-235, which keeps its
  // weight sign.
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words[0], "1001.80c");
  EXPECT_EQ(std::strtod(words[1].c_str(), nullptr), 2.0 * 0.25);
  EXPECT_EQ(words[4], "92235.80c");
  EXPECT_EQ(std::strtod(words[5].c_str(), nullptr), -0.0072 * 0.75);
  // Element comments name the nuclide and its natural abundance (table:
  // U-235 is 0.7204 atom percent).
  EXPECT_NE(w.deck.find("$ U 235 WEIGHT(%)"), std::string::npos);
  EXPECT_NE(w.deck.find("AB(%)   0.72"), std::string::npos);
}

// Decks carry trace materials with fractions far below the zero threshold
// (hfir_core_v4.mcnp: "m60 1001.03c 1.00000E-15 8016.03c 1.00000E-15"); as 0
// they would be a material of nothing. Geometry coefficients still snap to 0.
TEST(McnpExport, TinyFractionsAreWrittenAsGivenNotAsZero) {
  auto sys = make_system();
  int s1 = vexo_plane_surface(sys.get(), 1, 1, 0.5, 1e-14, 2);
  int m = vexo_add_material(sys.get(), 60);
  vexo_material_add_nuclide(sys.get(), m, 1001, "03c", 1e-15);
  vexo_material_add_nuclide(sys.get(), m, 8016, "03c", 1e-15);
  vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), m, -1.0, 0);
  // Mixture 61 is material 60 alone at fraction 1, so its fractions must pass through the mixing
  // unchanged.
  ASSERT_EQ(vexo_create_mixture(sys.get(), std::vector<int32_t>{60}.data(), std::vector<double>{1.0}.data(), 1, 61),
            61);
  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  for (int id : {60, 61}) {
    SCOPED_TRACE(id);
    const mcnp_material_t* mat = mcnp_context_find_material(deck.get(), id);
    ASSERT_TRUE(mat);
    std::istringstream in(mat->definition);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // Four words: two nuclides, each a name and a fraction.
    ASSERT_EQ(words.size(), 4u) << mat->definition;
    EXPECT_EQ(std::strtod(words[1].c_str(), nullptr), 1e-15);
    EXPECT_EQ(std::strtod(words[3].c_str(), nullptr), 1e-15);
  }
  // The plane's z coefficient (1e-14) is below the threshold.
  const mcnp_surface_t* plane = mcnp_context_find_surface(deck.get(), 1);
  ASSERT_TRUE(plane);
  std::istringstream coefficients(plane->coefficients_str);
  std::vector<double> abcd;
  for (double v; coefficients >> v;) abcd.push_back(v);
  ASSERT_EQ(abcd.size(), 4u) << plane->coefficients_str;
  EXPECT_EQ(abcd[2], 0.0);
}

TEST(McnpExport, LatticeFillIsWrittenFirstIndexFastestWithAllRanges) {
  auto sys = make_system();
  // A 2 x 3 x 1 box serves as both the filled cell's region and the lattice element.
  int s1 = vexo_box_surface(sys.get(), 1, 0, 2, 0, 3, 0, 1);
  int s2 = vexo_sphere_surface(sys.get(), 2, 0, 0, 0, 100);
  int c1 = vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), -1, 0, 0);
  // Cell 1 is filled with universe 9, which is the lattice's own universe.
  vexo_set_fill(sys.get(), c1, 9, 0);
  int c2 = vexo_add_cell(sys.get(), 2, half(sys.get(), s1, -1), -1, 0, 9);
  vexo_add_cell(sys.get(), 3, half(sys.get(), s2, -1), -1, 0, 0);
  vexo_cell_entry_t& lat = sys->cells.data[c2];
  lat.lat_type = 1;
  // i in 0..1, j in -1..1, k in 4..4: stored k fastest, i slowest, with
  // universe 100*i + 10*(j+1) + k so that each position is recognisable.
  const int32_t dims[6] = {0, 1, -1, 1, 4, 4};
  std::memcpy(lat.lat_fill_dims, dims, sizeof dims);
  // 2 values of i times 3 of j times 1 of k gives 6 entries.
  lat.lat_fill_count = 6;
  lat.lat_fill = static_cast<int32_t*>(std::malloc(6 * sizeof(int32_t)));
  int pos = 0;
  for (int i = 0; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) lat.lat_fill[pos++] = 100 * i + 10 * (j + 1) + 4;

  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  std::string params = squeeze(parameters(deck.get(), 2));
  // Deck order: i fastest, then j.
  EXPECT_NE(params.find("LAT=1 FILL=0:1 -1:1 4:4 4 104 14 114 24 124"), std::string::npos) << params;
  EXPECT_NE(params.find("U=9"), std::string::npos);
  EXPECT_NE(parameters(deck.get(), 1).find("FILL=9"), std::string::npos);
}

// A lattice given as FILL=u is widened on reading to the elements its
// container reaches (here 5 x 5 elements of pitch 2 inside a 6 x 6 box). It
// is written back as FILL=u, with its transformation, not as the widened
// array, and reads back into the same lattice.
TEST(McnpExport, LatticeOfOneUniverseIsWrittenAsItsUniverse) {
  struct Case {
    const char* fill;     // the lattice's FILL in the deck
    const char* written;  // what the written card holds
  } const cases[] = {{"fill=2", "LAT=1 FILL=2"}, {"fill=2 (0.5 0 0)", "LAT=1 FILL=2 (0.5 0 0)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    const std::string text = std::string(
                                 "one-universe lattice\n"
                                 "1 0 -10 fill=1 imp:n=1\n"
                                 "2 0 10 imp:n=0\n"
                                 "3 0 -1 2 -3 4 lat=1 u=1 imp:n=1 ") +
                             c.fill +
                             "\n"
                             "20 1 -10.0 -5 u=2 imp:n=1\n"
                             "21 0 5 u=2 imp:n=1\n"
                             "\n"
                             "1 px 1\n2 px -1\n3 py 1\n4 py -1\n5 cz 0.5\n10 rpp -3 3 -3 3 -1 1\n"
                             "\n"
                             "m1 92235 1\n";
    model_ptr original(mcnp_load_string(text.data(), text.size()));
    ASSERT_TRUE(original) << vexo_get_error_detail();
    // Index 2 is the lattice cell, the third cell card.
    const vexo_cell_entry_t& lat = original->sys->cells.data[2];
    ASSERT_GT(lat.lat_fill_count, 1u) << "the reader no longer widens the lattice";

    // Both the model writer and the system writer are checked on the same loaded deck.
    for (const bool with_model : {true, false}) {
      SCOPED_TRACE(with_model ? "model" : "system");
      written w = with_model ? export_model(original.get()) : export_system(original->sys);
      ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
      auto deck = read_back(w.deck);
      ASSERT_TRUE(deck);
      const std::string params = squeeze(parameters(deck.get(), 3));
      EXPECT_NE(params.find(c.written), std::string::npos) << params;
      const size_t fill = params.find("FILL=");
      ASSERT_NE(fill, std::string::npos) << params;
      // A ':' after FILL= would be range syntax, which would mean the widened array was written.
      EXPECT_EQ(params.find(':', fill), std::string::npos) << "a FILL array was written: " << params;

      model_ptr again(mcnp_load_string(w.deck.data(), w.deck.size()));
      ASSERT_TRUE(again) << vexo_get_error_detail() << "\n" << w.deck;
      const vexo_cell_entry_t& back = again->sys->cells.data[2];
      EXPECT_EQ(back.fill_universe, 2);
      // Only whether a transformation is present is compared, not its number.
      EXPECT_EQ(back.fill_transform != 0, lat.fill_transform != 0);
      ASSERT_EQ(back.lat_fill_count, lat.lat_fill_count);
      EXPECT_TRUE(std::equal(lat.lat_fill_dims, lat.lat_fill_dims + 6, back.lat_fill_dims));
      EXPECT_TRUE(std::equal(lat.lat_fill, lat.lat_fill + lat.lat_fill_count, back.lat_fill));
    }
  }
}

TEST(McnpExport, TransformationsAreWrittenWhereverReferredToByNumber) {
  auto sys = make_system();
  const double shift[3] = {1, 2, 3};
  const double turn[12] = {0, 0, 5, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  // TR4 is a displacement only; TR8 carries 12 values, including a rotation.
  ASSERT_EQ(vexo_add_transform(sys.get(), 4, shift, 3, false), 0);
  ASSERT_EQ(vexo_add_transform(sys.get(), 8, turn, 12, false), 0);
  // The card numbers are fixed before the inline transformation is added, so its number lands
  // above 8.
  vexo_finalize_transform_ids(sys.get());
  int inline_id = vexo_add_inline_transform(sys.get(), shift, 3, false);
  ASSERT_GT(inline_id, 8);
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 50);
  int s2 = vexo_plane_surface(sys.get(), 2, 0, 0, 1, -1);
  sys->surfaces.data[s2].transform_id = 8;  // data given in TR8's frame
  int c1 = vexo_add_cell(sys.get(), 1, vexo_intersection(sys.get(), half(sys.get(), s1, -1), half(sys.get(), s2, -1)),
                         -1, 0, 0);
  int c2 = vexo_add_cell(sys.get(), 2, half(sys.get(), s1, -1), -1, 0, 0);
  vexo_set_fill(sys.get(), c1, 3, 4);
  vexo_set_fill(sys.get(), c2, 3, inline_id);
  // Cell 2 sits in universe 7, which cell 4 fills.
  vexo_cell_set_universe(sys.get(), (size_t)c2, 7);
  vexo_add_cell(sys.get(), 3, half(sys.get(), s1, -1), -1, 0, 3);
  vexo_set_fill(sys.get(), vexo_add_cell(sys.get(), 4, half(sys.get(), s1, 1), -1, 0, 0), 7, 0);
  model_ptr model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);

  // Each mode lists the TR card numbers expected in the deck and the FILL text of cells 1 and 2.
  // ORIGINAL names TR4 and writes the inline one as values. INLINE writes both fills as values.
  // CARDS gives the inline one a card of its own.
  struct Case {
    int mode;
    std::vector<int> cards;
    std::string fill1, fill2;
  } const cases[] = {
      {VEXO_TR_EXPORT_ORIGINAL, {4, 8}, "FILL=3 (4)", "FILL=3 (1 2 3)"},
      // Inline writes the fills inline, but surface 2 still names TR8.
      {VEXO_TR_EXPORT_INLINE, {8}, "FILL=3 (1 2 3)", "FILL=3 (1 2 3)"},
      {VEXO_TR_EXPORT_CARDS, {4, 8, inline_id}, "FILL=3 (4)", "FILL=3 (" + std::to_string(inline_id) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    model->export_config.transform_mode = c.mode;
    written w = export_model(model.get());
    ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
    auto deck = read_back(w.deck);
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->transform_count, c.cards.size());
    // In these cases the cards appear in ascending number order.
    for (size_t k = 0; k < c.cards.size(); ++k) EXPECT_EQ(deck->transforms[k]->transform_id, c.cards[k]);
    EXPECT_NE(parameters(deck.get(), 1).find(c.fill1), std::string::npos) << parameters(deck.get(), 1);
    EXPECT_NE(parameters(deck.get(), 2).find(c.fill2), std::string::npos) << parameters(deck.get(), 2);
    const mcnp_surface_t* surf = mcnp_context_find_surface(deck.get(), 2);
    ASSERT_TRUE(surf);
    EXPECT_EQ(surf->transform_id, 8);
    const mcnp_transform_t* tr8 = mcnp_context_find_transform(deck.get(), 8);
    ASSERT_TRUE(tr8);
    auto values = numbers_in(tr8->definition);
    ASSERT_EQ(values.size(), 12u);
    // transforms.data[1] is TR8, the second transformation added, and its card must hold the
    // stored values exactly.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(values[k], sys->transforms.data[1].data[k]) << k;
  }
}

TEST(McnpExport, AppliedSurfaceTransformIsTakenBackOut) {
  auto sys = make_system();
  const double shift[3] = {0, 0, 10};
  ASSERT_EQ(vexo_add_transform(sys.get(), 2, shift, 3, false), 0);
  // The deck said "1 2 so 3": a sphere of radius 3 moved to z = 10.
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 10, 3);
  // transform_applied marks the stored centre as already moved by TR2.
  sys->surfaces.data[s1].transform_id = 2;
  sys->surfaces.data[s1].transform_applied = true;
  vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), -1, 0, 0);
  vexo_add_cell(sys.get(), 2, half(sys.get(), s1, 1), -1, 0, 0);
  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  const mcnp_surface_t* s = mcnp_context_find_surface(deck.get(), 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->transform_id, 2);
  // The centre (0,0,10) minus TR2's displacement (0,0,10) is the origin, so the card reads SO 3
  // and still names TR2.
  EXPECT_EQ(surface_text(deck.get(), 1), "SO 3");
  ASSERT_EQ(deck->transform_count, 1u);
  EXPECT_EQ(squeeze(deck->transforms[0]->definition), "0 0 10");
}

TEST(McnpExport, TrclPreserveWritesOriginalSurfacesAndBakeTheMovedOnes) {
  auto sys = make_system();
  const double shift[3] = {5, 0, 0};
  ASSERT_EQ(vexo_add_transform(sys.get(), 3, shift, 3, false), 0);
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 1);
  int s9 = vexo_sphere_surface(sys.get(), 9, 0, 0, 0, 100);
  vexo_node_id_t original = half(sys.get(), s1, -1);
  int c1 = vexo_add_cell(sys.get(), 1, original, -1, 0, 0);
  vexo_add_cell(sys.get(), 2, vexo_intersection(sys.get(), half(sys.get(), s9, -1), half(sys.get(), s1, 1)), -1, 0, 0);
  model_ptr model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);
  // What applying TRCL=3 leaves behind: a moved copy without a number as the
  // root, the original kept.
  vexo_primitive_data_t moved{};
  moved.sphere = {5, 0, 0, 1};
  int8_t inv = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_SPHERE, &moved, &inv);
  // The root becomes the moved copy, and original_root_node_id keeps the unmoved tree, which is
  // how TRCL application leaves a cell.
  sys->cells.data[c1].original_root_node_id = original;
  sys->cells.data[c1].root_node_id = vexo_add_primitive_node(sys.get(), p, -1, inv, 0);
  // has_trcl and trcl are the model's record that the cell carried TRCL=3.
  mcnp_cell_params(model.get(), c1)->has_trcl = 1;
  mcnp_cell_params(model.get(), c1)->trcl = 3;

  model->export_config.trcl_mode = VEXO_TRCL_EXPORT_PRESERVE;
  written w = export_model(model.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  // PRESERVE writes the unmoved geometry, the TRCL parameter and the TR3 card.
  EXPECT_EQ(geometry(deck.get(), 1), "-1");
  EXPECT_NE(parameters(deck.get(), 1).find("TRCL=3"), std::string::npos);
  EXPECT_NE(mcnp_context_find_transform(deck.get(), 3), nullptr);

  model->export_config.trcl_mode = VEXO_TRCL_EXPORT_BAKE;
  w = export_model(model.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  std::string g = geometry(deck.get(), 1);
  ASSERT_EQ(g[0], '-');
  int moved_number = std::atoi(g.c_str() + 1);
  EXPECT_GT(moved_number, 9);  // a synthetic number for the moved sphere
  // BAKE writes the moved sphere under a new number above 9, the largest in use, and drops TRCL.
  EXPECT_EQ(surface_text(deck.get(), moved_number), "S 5 0 0 1");
  EXPECT_EQ(parameters(deck.get(), 1).find("TRCL"), std::string::npos);
}

TEST(McnpExport, CommentsWithEmptyLinesStayInsideTheCellBlock) {
  auto sys = make_system();
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 1);
  int c1 = vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), -1, 0, 0);
  int c2 = vexo_add_cell(sys.get(), 2, half(sys.get(), s1, 1), -1, 0, 0);
  // Lines without the c marker, empty lines and blank-only lines all come back as comment lines,
  // the empty and blank ones as a lone "c".
  vexo_cell_set_comment(sys.get(), c1, "c fuel region\n\n   \nplain text line\n");
  vexo_cell_set_comment(sys.get(), c2, ("c " + std::string(200, 'z')).c_str());
  vexo_cell_set_inline_comment(sys.get(), c1, "inner sphere");
  // 90 characters cannot fit after a card on a 79-column line.
  vexo_cell_set_inline_comment(sys.get(), c2, std::string(90, 'q').c_str());
  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  expect_narrow(w.deck);
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  ASSERT_EQ(deck->cell_count, 2u);
  ASSERT_EQ(deck->surface_count, 1u);
  const mcnp_cell_t* r1 = mcnp_context_find_cell(deck.get(), 1);
  ASSERT_TRUE(r1 && r1->comments && r1->inline_comment);
  EXPECT_STREQ(r1->comments, "c fuel region\nc\nc\nc plain text line\n");
  EXPECT_STREQ(r1->inline_comment, "inner sphere");
  // Too long for any line: kept whole as comment lines before the card.
  const mcnp_cell_t* r2 = mcnp_context_find_cell(deck.get(), 2);
  ASSERT_TRUE(r2 && r2->comments);
  std::string kept = r2->comments;
  // Counting characters shows that both long texts survive whole, however they were split across
  // lines.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 'z'), 200);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 'q'), 90);
}

// Builds one surface of every kind through the facade; returns the indices.
std::vector<int> every_kind(vexo_system_t* sys) {
  std::vector<int> s;
  s.push_back(vexo_plane_surface(sys, 1, 0.6, 0.8, 0, -2));
  s.push_back(vexo_sphere_surface(sys, 2, 1, 2, 3, 4));
  s.push_back(vexo_cylinder_x_surface(sys, 3, 1, 1, 2));
  s.push_back(vexo_cylinder_y_surface(sys, 4, 0, 0, 2));
  s.push_back(vexo_cylinder_z_surface(sys, 5, 1, -1, 2));
  s.push_back(vexo_cone_x_surface(sys, 6, 3, 0, 0, 0.25));
  s.push_back(vexo_cone_y_surface(sys, 7, 1, 3, 2, 0.5));
  s.push_back(vexo_cone_z_surface(sys, 8, 0, 0, 4, 1));
  s.push_back(vexo_box_surface(sys, 9, -1, 1, -2, 2, -3, 3));
  s.push_back(vexo_quadric_surface(sys, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, -10));
  s.push_back(vexo_torus_x_surface(sys, 11, 0, 0, 0, 5, 1));
  s.push_back(vexo_torus_y_surface(sys, 12, 0, 1, 0, 5, 1));
  s.push_back(vexo_torus_z_surface(sys, 13, 0, 0, 2, 5, 1));
  s.push_back(vexo_rcc_surface(sys, 14, 0, 0, 0, 0, 0, 5, 1));
  s.push_back(vexo_box_general_surface(sys, 15, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3));
  s.push_back(vexo_sph_surface(sys, 16, 1, 1, 1, 2));
  s.push_back(vexo_trc_surface(sys, 17, 0, 0, 0, 0, 0, 4, 2, 1));
  s.push_back(vexo_ell_surface(sys, 18, -1, 0, 0, 1, 0, 0, 3));
  s.push_back(vexo_rec_surface(sys, 19, 0, 0, 0, 0, 0, 3, 2, 0, 0, 0, 1, 0));
  s.push_back(vexo_wed_surface(sys, 20, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4));
  s.push_back(vexo_rhp_surface(sys, 21, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0.5, 0.75, 0, -0.5, 0.75, 0));
  // Four corners are given, and the rest of the eight-corner array is zero.
  const double corners[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each face is four corner numbers closed by 0; they are written as 1320 1240 1430 2340, plus
  // two 0 entries for the unused faces.
  const int32_t faces[16] = {1, 3, 2, 0, 1, 2, 4, 0, 1, 4, 3, 0, 2, 3, 4, 0};
  s.push_back(vexo_arb_surface(sys, 22, corners, 4, faces, 4));
  // Index i holds surface number i + 1, and the caller checks that its primitive type is also i +
  // 1.
  return s;
}

TEST(McnpExport, EveryPrimitiveKindIsWrittenAsACardOrDecomposed) {
  // The expected mnemonic and coefficient count for each surface number.
  struct Kind {
    int number;
    const char* mnemonic;
    size_t values;
    bool body_expands;  // a macrobody replaced by plain surfaces under VEXO_EMIT_SURFACES
  } const kinds[] = {
      {1, "P", 4, false},    {2, "S", 4, false},    {3, "C/X", 3, false},   {4, "CY", 1, false},
      {5, "C/Z", 3, false},  {6, "KX", 2, false},   {7, "K/Y", 4, false},   {8, "KZ", 2, false},
      {9, "RPP", 6, true},   {10, "GQ", 10, false}, {11, "TX", 6, false},   {12, "TY", 6, false},
      {13, "TZ", 6, false},  {14, "RCC", 7, true},  {15, "BOX", 12, true},  {16, "SPH", 4, true},
      {17, "TRC", 8, true},  {18, "ELL", 7, false}, {19, "REC", 12, false}, {20, "WED", 12, true},
      {21, "RHP", 15, true}, {22, "ARB", 30, true},
  };
  for (int policy : {VEXO_EMIT_MACROBODY, VEXO_EMIT_SURFACES}) {
    SCOPED_TRACE(policy == VEXO_EMIT_MACROBODY ? "macrobody cards" : "plain surfaces");
    auto sys = make_system();
    std::vector<int> s = every_kind(sys.get());
    ASSERT_EQ(s.size(), 22u);
    for (size_t i = 0; i < s.size(); ++i) {
      ASSERT_GE(s[i], 0) << "kind " << i + 1 << ": " << vexo_get_error_detail();
      // The primitive type enumeration follows the order of every_kind, starting at 1.
      ASSERT_EQ(sys->primitives.data[sys->surfaces.data[s[i]].primitive_id].type, (vexo_primitive_type_t)(i + 1));
      vexo_add_cell(sys.get(), (int)i + 1, half(sys.get(), s[i], -1), -1, 0, 0);
    }
    model_ptr model(mcnp_model_wrap(sys.get()));
    model->export_config.surface_policy = policy;
    written w = export_model(model.get());
    ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
    expect_narrow(w.deck);
    auto deck = read_back(w.deck);
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->cell_count, 22u);
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.mnemonic);
      const mcnp_surface_t* card = mcnp_context_find_surface(deck.get(), k.number);
      if (policy == VEXO_EMIT_SURFACES && k.body_expands) {
        // The body's card is gone and its cell refers to plain surfaces
        // written under new numbers.
        EXPECT_EQ(card, nullptr);
        auto refs = numbers_in(geometry(deck.get(), k.number));
        ASSERT_FALSE(refs.empty());
        // Each referenced number, with its sign dropped, must name a surface card in the deck.
        for (double r : refs) EXPECT_NE(mcnp_context_find_surface(deck.get(), (int)std::fabs(r)), nullptr) << r;
        continue;
      }
      ASSERT_NE(card, nullptr);
      EXPECT_STREQ(card->mnemonic, k.mnemonic);
      EXPECT_EQ(numbers_in(card->coefficients_str).size(), k.values);
      EXPECT_EQ(geometry(deck.get(), k.number), "-" + std::to_string(k.number));
    }
    // Surface cards hold the stored values exactly.
    EXPECT_EQ(surface_text(deck.get(), 2), "S 1 2 3 4");
    // Rm is the semi-major axis: half the stored sum of focal distances.
    EXPECT_EQ(surface_text(deck.get(), 18), "ELL -1 0 0 1 0 0 1.5");
    if (policy == VEXO_EMIT_MACROBODY) {
      EXPECT_EQ(surface_text(deck.get(), 21), "RHP 0 0 0 0 0 2 1 0 0 0.5 0.75 0 -0.5 0.75 0");
      EXPECT_EQ(surface_text(deck.get(), 22), "ARB 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 1320 1240 1430 2340 0 0");
      // TZ takes both minor radii from the single minor radius 1: centre 0 0 2, major radius 5,
      // then 1 1.
      EXPECT_EQ(surface_text(deck.get(), 13), "TZ 0 0 2 5 1 1");
    }
  }
}

TEST(McnpExport, OneSheetConeKeepsItsSheet) {
  auto sys = make_system();
  vexo_primitive_data_t d{};
  // A z-cone with apex at z = 4, t squared of 0.25, and a sheet of -1 selecting one nappe.
  d.cone_z = {0, 0, 4, 0.25, -1};
  int8_t inv = 0;
  vexo_primitive_id_t p = vexo_get_or_create_primitive(sys.get(), VEXO_PRIMITIVE_CONE_Z, &d, &inv);
  // The last argument numbers the leaf's surface directly as 3.
  vexo_node_id_t leaf = vexo_add_primitive_node(sys.get(), p, -1, inv, 3);
  vexo_add_cell(sys.get(), 1, leaf, -1, 0, 0);
  written w = export_system(sys.get());
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  // A leaf numbered 3 with no surface record still gets its card.
  EXPECT_EQ(surface_text(deck.get(), 3), "KZ 4 0.25 -1");
  EXPECT_EQ(geometry(deck.get(), 1), "-3");
}

TEST(McnpExport, FailuresAreReportedNotHidden) {
  auto sys = make_system();
  int s1 = vexo_sphere_surface(sys.get(), 1, 0, 0, 0, 1);
  vexo_add_cell(sys.get(), 1, half(sys.get(), s1, -1), -1, 0, 0);
  // A cell with no valid root makes the export fail while the other two cells are still written.
  vexo_add_cell(sys.get(), 2, VEXO_INVALID_ID, -1, 0, 0);
  vexo_add_cell(sys.get(), 3, half(sys.get(), s1, 1), -1, 0, 0);
  written w = export_system(sys.get());
  EXPECT_EQ(w.rc, -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_EXPORT_FAILED);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("cell 2"), std::string::npos);
  // The rest of the deck is still there.
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  EXPECT_EQ(deck->cell_count, 2u);

  // A stream that cannot take the text.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  vexo_cell_remove(sys.get(), 1);
  EXPECT_EQ(mcnp_export_system_stream(sys.get(), full), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_WRITE);
  std::fclose(full);
  // A directory that does not exist cannot be opened for writing.
  EXPECT_EQ(mcnp_export_system(sys.get(), "/nonexistent-dir/deck.i"), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_WRITE);
  EXPECT_EQ(mcnp_export_system_stream(nullptr, stdout), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);

  vexo_interrupt();
  w = export_system(sys.get());
  vexo_clear_interrupt();
  EXPECT_EQ(w.rc, -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INTERRUPTED);
}

// A system with lattices, fills, transformations, macrobodies and
// materials; its deck is also read by MontePy (tests/python).
system_ptr reference_system() {
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  const double shift[3] = {0, 0, 1.5};
  // The displacement 0 0 0, followed by rows (0.8, 0.6, 0), (-0.6, 0.8, 0) and (0, 0, 1): a
  // rotation about z.
  const double rot[12] = {0, 0, 0, 0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
  vexo_add_transform(s, 1, shift, 3, false);
  vexo_add_transform(s, 2, rot, 12, false);
  int pin = vexo_cylinder_z_surface(s, 1, 0, 0, 0.4);
  int cell_box = vexo_box_surface(s, 2, -0.63, 0.63, -0.63, 0.63, -10, 10);
  int core = vexo_rcc_surface(s, 3, 0, 0, -10, 0, 0, 20, 5);
  int world = vexo_sph_surface(s, 4, 0, 0, 0, 50);
  int lattice_box = vexo_box_surface(s, 5, -1.89, 1.89, -1.89, 1.89, -10, 10);
  int fuel = vexo_add_material(s, 1);
  vexo_material_add_nuclide(s, fuel, 92235, "80c", 0.04);
  vexo_material_add_nuclide(s, fuel, 92238, "80c", 0.96);
  vexo_material_add_nuclide(s, fuel, 8016, "80c", 2.0);
  int water = vexo_add_material(s, 2);
  vexo_material_set_weight_fraction(s, water, true);
  vexo_material_add_nuclide(s, water, 1001, "80c", 0.111894);
  vexo_material_add_nuclide(s, water, 8016, "80c", 0.888106);
  // Universe 1: a pin cell.
  vexo_add_cell(s, 10, half(s, pin, -1), fuel, -10.4, 1);
  vexo_add_cell(s, 11, half(s, pin, 1), water, -1.0, 1);
  // Universe 3: water only.
  vexo_add_cell(s, 12, half(s, cell_box, -1), water, -1.0, 3);
  // Universe 2: a 3x2 lattice of pins with water at element (2, 0), stored
  // k fastest and i slowest; the deck lists "1 1 3 1 1 1".
  int lat = vexo_add_cell(s, 20, half(s, cell_box, -1), -1, 0, 2);
  vexo_cell_entry_t& l = s->cells.data[lat];
  l.lat_type = 1;
  const int32_t dims[6] = {0, 2, 0, 1, 0, 0};
  std::memcpy(l.lat_fill_dims, dims, sizeof dims);
  l.lat_fill_count = 6;
  l.lat_fill = static_cast<int32_t*>(std::malloc(6 * sizeof(int32_t)));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) l.lat_fill[i * 2 + j] = (i == 2 && j == 0) ? 3 : 1;
  // Universe 0: the core filled with the lattice (translated), the
  // moderator around it and the outside world.
  int c30 = vexo_add_cell(s, 30, vexo_intersection(s, half(s, core, -1), half(s, lattice_box, -1)), -1, 0, 0);
  // Cell 30 is filled with universe 2 through TR1, which reads back as FILL=2 (1).
  vexo_set_fill(s, c30, 2, 1);
  vexo_add_cell(s, 31, vexo_difference(s, half(s, core, -1), half(s, lattice_box, -1)), water, -1.0, 0);
  int c32 = vexo_add_cell(s, 32, vexo_intersection(s, half(s, world, -1), half(s, core, 1)), -1, 0, 0);
  vexo_cell_set_comment(s, c32, "c the space around the core\n\nc (void)");
  vexo_add_cell(s, 33, half(s, world, 1), -1, 0, 0);
  // The world sphere names TR2 by number.
  s->surfaces.data[world].transform_id = 2;
  return sys;
}

TEST(McnpExport, WithoutRecordedImportancesTheOuterVoidCellIsZero) {
  // A system with no model has no importances: every cell is written with
  // 1, the inner void cell too, except the void cell at infinity, whose 0
  // ends particle tracks.
  auto sys = make_system();
  vexo_system_t* s = sys.get();
  int inner = vexo_sph_surface(s, 1, 0, 0, 0, 1);
  int outer = vexo_sph_surface(s, 2, 0, 0, 0, 10);
  int water = vexo_add_material(s, 1);
  vexo_material_add_nuclide(s, water, 1001, "80c", 2.0);
  vexo_material_add_nuclide(s, water, 8016, "80c", 1.0);
  vexo_add_cell(s, 1, half(s, inner, -1), -1, 0, 0);
  vexo_add_cell(s, 2, vexo_intersection(s, half(s, inner, 1), half(s, outer, -1)), water, -1.0, 0);
  vexo_add_cell(s, 3, half(s, outer, 1), -1, 0, 0);
  written w = export_system(s);
  ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  EXPECT_EQ(parameters(deck.get(), 1), "IMP:N=1 IMP:P=1");
  EXPECT_EQ(parameters(deck.get(), 2), "IMP:N=1 IMP:P=1");
  EXPECT_EQ(parameters(deck.get(), 3), "IMP:N=0 IMP:P=0");
}

TEST(McnpExport, ReferenceDeckReadsBackAndIsSavedForPeers) {
  auto sys = reference_system();
  model_ptr model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);
  // Cell 33, the outer void, gets explicit zero importances through the model's parameters.
  const int graveyard = vexo_cell_find(sys.get(), 33);
  ASSERT_GE(graveyard, 0);
  mcnp_cell_params(model.get(), graveyard)->has_imp_n = 1;
  mcnp_cell_params(model.get(), graveyard)->imp_n = 0;
  mcnp_cell_params(model.get(), graveyard)->has_imp_p = 1;
  mcnp_cell_params(model.get(), graveyard)->imp_p = 0;
  for (int policy : {VEXO_EMIT_MACROBODY, VEXO_EMIT_SURFACES}) {
    model->export_config.surface_policy = policy;
    written w = export_model(model.get());
    ASSERT_EQ(w.rc, 0) << vexo_get_error_detail();
    expect_narrow(w.deck);
    auto deck = read_back(w.deck);
    ASSERT_TRUE(deck);
    // The eight cells are 10, 11, 12, 20, 30, 31, 32 and 33.
    EXPECT_EQ(deck->cell_count, 8u);
    EXPECT_EQ(deck->material_count, 2u);
    EXPECT_EQ(deck->transform_count, 2u);
    EXPECT_NE(parameters(deck.get(), 30).find("FILL=2 (1)"), std::string::npos);
    EXPECT_NE(parameters(deck.get(), 33).find("IMP:N=0 IMP:P=0"), std::string::npos);
    // A deck numbers lattice elements from the cell's surfaces in written
    // order: the box's planes come x_min, x_max, y_min, ..., so every index
    // runs towards -x, -y, -z and the ranges and the list turn round.
    const char* fill = policy == VEXO_EMIT_MACROBODY ? "LAT=1 FILL=0:2 0:1 0:0 1 1 3 1 1 1"
                                                     : "LAT=1 FILL=-2:0 -1:0 0:0 1 1 1 3 1 1";
    // For the reversed form, deck position (i, j) is stored element (-i, -j). Listing i fastest
    // from -2 gives (2,1)=1, (1,1)=1, (0,1)=1, (2,0)=3, (1,0)=1, (0,0)=1.
    EXPECT_NE(squeeze(parameters(deck.get(), 20)).find(fill), std::string::npos) << parameters(deck.get(), 20);
    // Decks are saved only when VEXO_EXPORT_DIR is set, one file per surface policy.
    if (const char* dir = std::getenv("VEXO_EXPORT_DIR")) {
      std::string path = std::string(dir) + (policy == VEXO_EMIT_MACROBODY ? "/reference_macrobody.i"
                                                                           : "/reference_surfaces.i");
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(w.deck.data(), 1, w.deck.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

namespace {

TEST(McnpExport, CallerDecompositionsReplaceBodiesWithoutAnExpansion) {
  auto sys = make_system();
  int ell = vexo_ell_surface(sys.get(), 1, -1, 0, 0, 1, 0, 0, 3);
  int ball = vexo_sphere_surface(sys.get(), 5, 0, 0, 0, 1.5);
  int world = vexo_sphere_surface(sys.get(), 9, 0, 0, 0, 10);
  (void)ball;
  vexo_add_cell(sys.get(), 1, half(sys.get(), ell, -1), -1, 0, 0);
  vexo_add_cell(sys.get(), 2, vexo_intersection(sys.get(), half(sys.get(), ell, 1), half(sys.get(), world, -1)), -1, 0,
                0);
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  export_context_t* ctx = vexo::export_context_create(VEXO_EXPORT_FORMAT_MCNP, VEXO_EMIT_SURFACES, f, true,
                                                      vexo_next_synthetic_surface_id(sys.get()), -1, 0);
  ASSERT_NE(ctx, nullptr);
  // The caller replaces body 1, the ellipsoid, with the negative side of surface 5.
  const decomposed_surface_t parts[1] = {{5, -1}};
  ASSERT_TRUE(vexo::export_context_add_decomposition(ctx, 1, parts, 1));
  ASSERT_NE(vexo::find_decomposition(ctx, 1), nullptr);
  // A body without a registered decomposition returns null.
  EXPECT_EQ(vexo::find_decomposition(ctx, 2), nullptr);
  int rc = vexo::export_mcnp(sys.get(), ctx);
  vexo::export_context_destroy(ctx);
  // The memory stream is closed only after the export has finished with it, and buf is read only
  // after fclose.
  std::fclose(f);
  std::string text(buf, len);
  std::free(buf);
  ASSERT_EQ(rc, 0) << vexo_get_error_detail();
  auto deck = read_back(text);
  ASSERT_TRUE(deck);
  // Cell 1 becomes the parenthesised replacement and cell 2 its complement. Surface 5 is written
  // although no cell names it directly.
  EXPECT_EQ(geometry(deck.get(), 1), "(-5)");
  EXPECT_EQ(geometry(deck.get(), 2), "#(-5) -9");
  EXPECT_EQ(surface_text(deck.get(), 5), "SO 1.5");
}

TEST(McnpExport, FileAndStreamWritersAgreeAndSurfaceModeExpandsTheKeptTrclRoot) {
  auto sys = make_system();
  const double shift[3] = {0, 0, 4};
  ASSERT_EQ(vexo_add_transform(sys.get(), 1, shift, 3, false), 0);
  int body = vexo_box_surface(sys.get(), 1, 0, 1, 0, 1, 0, 1);
  int world = vexo_sphere_surface(sys.get(), 2, 0, 0, 0, 20);
  vexo_node_id_t inside = half(sys.get(), body, -1);
  int c1 = vexo_add_cell(sys.get(), 1, inside, -1, 0, 0);
  vexo_add_cell(sys.get(), 2, vexo_intersection(sys.get(), half(sys.get(), world, -1), half(sys.get(), body, 1)), -1,
                0, 0);
  model_ptr model(mcnp_model_wrap(sys.get()));
  // Only original_root_node_id is set, and the root stays the same box, so the kept TRCL root is
  // what the surface policy has to expand.
  sys->cells.data[c1].original_root_node_id = inside;  // as if TRCL=1 had been applied
  mcnp_cell_params(model.get(), c1)->has_trcl = 1;
  mcnp_cell_params(model.get(), c1)->trcl = 1;
  model->export_config.surface_policy = VEXO_EMIT_SURFACES;

  char path[VEXO_TMPFILE_PATH_SIZE];
  FILE* tmp = vexo_tmpfile(path);
  ASSERT_NE(tmp, nullptr);
  // vexo_tmpfile creates the file and fills in path; the file is closed so that mcnp_export can
  // open it by name.
  std::fclose(tmp);
  ASSERT_EQ(mcnp_export(model.get(), path), 0) << vexo_get_error_detail();
  std::string from_file;
  {
    FILE* in = std::fopen(path, "r");
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) from_file.append(chunk, n);
    std::fclose(in);
    std::remove(path);
  }
  written w = export_model(model.get());
  ASSERT_EQ(w.rc, 0);
  // The file writer and the stream writer produce byte-identical decks.
  EXPECT_EQ(w.deck, from_file);
  auto deck = read_back(w.deck);
  ASSERT_TRUE(deck);
  EXPECT_EQ(mcnp_context_find_surface(deck.get(), 1), nullptr);  // the RPP became six planes
  // Six references, one for each face of the box.
  EXPECT_EQ(numbers_in(geometry(deck.get(), 1)).size(), 6u);
  EXPECT_NE(parameters(deck.get(), 1).find("TRCL=1"), std::string::npos);
}

}  // namespace
