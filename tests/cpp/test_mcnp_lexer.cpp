// Tokens, numbers and entry shorthand of MCNP cards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "arena.h"
#include "mcnp_lexer.h"
#include "vexo_error.h"

namespace {

// Calls arena_free before delete, because make_arena creates the arena_t struct itself with new,
// so the arena's contents are released while the struct still exists and then the struct goes.
struct ArenaDeleter {
  void operator()(arena_t* a) const {
    arena_free(a);
    delete a;
  }
};
using ArenaPtr = std::unique_ptr<arena_t, ArenaDeleter>;

// Each test gets its own 4096-byte arena. A failed init is only recorded with EXPECT, because
// gtest's ASSERT cannot be used in a function that returns a value.
ArenaPtr make_arena() {
  auto* a = new arena_t{};
  EXPECT_TRUE(arena_init_with_size(a, 4096));
  return ArenaPtr(a);
}

// Traced: the four leading blanks put start at text+4 and give "abc" length 3, leaving cursor on
// '\v'. The next call skips '\v' and '\f' to reach "de". The trailing "\r\n" is skipped, so the
// last call returns 0, nulls start and leaves cursor on the terminator.
TEST(McnpLexer, NextTokenSkipsEveryBlankKind) {
  const char* text = " \t\r\nabc\v\fde\r\n";
  const char* cursor = text;
  const char* start = nullptr;
  ASSERT_EQ(mcnp_lexer_get_next_token(&cursor, &start), 3u);
  EXPECT_EQ(start, text + 4);
  EXPECT_EQ(*cursor, '\v');
  ASSERT_EQ(mcnp_lexer_get_next_token(&cursor, &start), 2u);
  EXPECT_EQ(std::string(start, 2), "de");
  EXPECT_EQ(mcnp_lexer_get_next_token(&cursor, &start), 0u);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(*cursor, '\0');
}

// The cases show matching ignores case and accepts a name followed by ':' or '='. A bare TRCL is
// accepted, while bare u, fill and imp, a leading '*' and the empty token are not.
TEST(McnpLexer, ParameterKeywords) {
  struct Case {
    const char* token;
    int expected;
  } const cases[] = {
      {"imp:n=1", 1}, {"IMP:N,P=1", 1}, {"u=3", 1},     {"U=3", 1},    {"vol=2", 1}, {"fill=1", 1},
      {"lat=1", 1},   {"tmp=2e-8", 1},  {"pwt=1", 1},   {"ext:n", 1},  {"fcl=1", 1}, {"wwn1:n", 1},
      {"dxc=1", 1},   {"trcl=(1)", 1},  {"TRCL", 1},    {"mat=3", 1},  {"rho=-2", 1}, {"nonu=1", 1},
      {"pd=1", 1},    {"elpt=1", 1},    {"unc=1", 1},   {"bflcl=1", 1}, {"cosy=1", 1},
      // not keywords: geometry and near misses
      {"-1", 0},      {"#5", 0},        {"(1:2)", 0},   {"u", 0},      {"fill", 0},  {"imp", 0},
      {"*trcl=(1)", 0}, {"like", 0},    {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(mcnp_lexer_is_parameter_keyword(c.token, std::strlen(c.token)), c.expected);
  }
  // A null token of length zero must give 0 rather than be read.
  EXPECT_EQ(mcnp_lexer_is_parameter_keyword(nullptr, 0), 0);
}

// The run " \t\r" is dropped, moving end from text+5 to text+2. An all-blank range stops exactly
// at start, never before it.
TEST(McnpLexer, TrimTrailingWhitespaceStopsAtStart) {
  const char* text = "ab \t\r";
  const char* end = text + 5;
  mcnp_lexer_trim_trailing_whitespace(&end, text);
  EXPECT_EQ(end, text + 2);
  const char* blanks = "   ";
  end = blanks + 3;
  mcnp_lexer_trim_trailing_whitespace(&end, blanks);
  EXPECT_EQ(end, blanks);
}

// Exponents may use d/D, or a bare sign after the mantissa, so "5.657-2" reads as 5.657e-2.
// Overflow (1e400), inf, nan, hex, repeat shorthand, nuclide ids and embedded blanks are refused.
TEST(McnpLexer, Numbers) {
  // Values are those of the same number written in C syntax.
  struct Case {
    const char* text;
    int ok;
    double value;
  } const cases[] = {
      {"1", 1, 1.0},          {"-2.5", 1, -2.5},      {"+.5", 1, 0.5},        {"5.", 1, 5.0},
      {"1e3", 1, 1e3},        {"1E-3", 1, 1e-3},      {"1.5d2", 1, 150.0},    {"2D+1", 1, 20.0},
      {"5.657-2", 1, 5.657e-2}, {"6.02+23", 1, 6.02e23}, {"-1.0-3", 1, -1e-3}, {"0", 1, 0.0},
      {"", 0, 0},             {"-", 0, 0},            {".", 0, 0},            {"e5", 0, 0},
      {"1e", 0, 0},           {"1e+", 0, 0},          {"1-", 0, 0},           {"1.2.3", 0, 0},
      {"inf", 0, 0},          {"nan", 0, 0},          {"0x10", 0, 0},         {"1e400", 0, 0},
      {"3r", 0, 0},           {"92235.80c", 0, 0},    {"1 2", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The -99 sentinel proves a refused number leaves the output untouched.
    double v = -99.0;
    ASSERT_EQ(mcnp_parse_number(c.text, std::strlen(c.text), &v), c.ok);
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value);
    if (!c.ok) EXPECT_EQ(v, -99.0);
  }
  // A longer token than any number reader buffer is refused, not cut.
  std::string long_digits(200, '1');
  // A null output pointer is passed, so the 200-digit token must be refused before any write.
  EXPECT_EQ(mcnp_parse_number(long_digits.c_str(), long_digits.size(), nullptr), 0);
}

TEST(McnpLexer, Integers) {
  struct Case {
    const char* text;
    int ok;
    int32_t value;
  } const cases[] = {
      {"0", 1, 0},           {"42", 1, 42},           {"-7", 1, -7},  {"+5", 1, 5},
      {"2147483647", 1, INT32_MAX}, {"-2147483648", 1, INT32_MIN}, {"2147483648", 0, 0},
      {"99999999999999999999", 0, 0}, {"1.0", 0, 0}, {"1e3", 0, 0},  {"", 0, 0}, {"-", 0, 0}, {"12a", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 123;
    // Accepted range is exactly int32: 2147483648 is one past INT32_MAX and is refused, as are
    // decimals and exponents. On failure the sentinel 123 must survive.
    ASSERT_EQ(mcnp_parse_integer(c.text, std::strlen(c.text), &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 123);
  }
}

// "1 2i 4" steps by (4-1)/3 = 1 to give 2 and 3. In "2 0.5M 2m", 2*0.5 = 1 and then 1*2 = 2, so M
// scales the previous expanded entry. In "1 1i 3 2r", 1i fills 2 between 1 and 3, then 2r repeats
// 3 twice.
TEST(McnpLexer, ShorthandExpansion) {
  // Expected entries worked out by hand from the shorthand rules: nR copies
  // the preceding entry n times, nI places n equal steps between its
  // neighbours, nILOG equal ratios, xM multiplies, nJ leaves n defaults.
  struct Case {
    const char* text;
    const char* expanded;
  } const cases[] = {
      {"1 3r", "1 1 1 1"},
      {"1 R", "1 1"},
      {"0.5 2r 7", "0.5 0.5 0.5 7"},
      {"1 2i 4", "1 2 3 4"},
      {"0 I 1", "0 0.5 1"},
      {"1 ilog 100", "1 10 100"},
      {"2 3m", "2 6"},
      {"2 0.5M 2m", "2 1 2"},
      {"4 -1m", "4 -4"},
      {"0 2j 5", "0 J J 5"},
      {"j 1", "J 1"},
      {"1 1i 3 2r", "1 2 3 3 3"},
      {"3 8r", "3 3 3 3 3 3 3 3 3"},
      {"92235.80c 5 92238.80c 95", "92235.80c 5 92238.80c 95"},
      {"  1\t2  ", "1 2"},
      {"", ""},
      {"   ", ""},
  };
  auto arena = make_arena();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Results live in the arena, so every case shares one arena and nothing is freed per case.
    const char* out = mcnp_expand_shorthand(arena.get(), c.text);
    ASSERT_NE(out, nullptr) << vexo_get_error_detail();
    EXPECT_STREQ(out, c.expanded);
  }
}

TEST(McnpLexer, ShorthandLogInterpolation) {
  // Equal ratios between 1 and 1000: 10 and 100 (to rounding).
  auto arena = make_arena();
  // The ratio is the cube root of 1000/1 = 10, giving 10 and 100. Tolerances allow for rounding in
  // the ratio arithmetic.
  const char* out = mcnp_expand_shorthand(arena.get(), "1 2ILOG 1000");
  ASSERT_NE(out, nullptr);
  double v[4];
  ASSERT_EQ(std::sscanf(out, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]), 4);
  EXPECT_DOUBLE_EQ(v[0], 1.0);
  EXPECT_NEAR(v[1], 10.0, 1e-12);
  EXPECT_NEAR(v[2], 100.0, 1e-10);
  EXPECT_DOUBLE_EQ(v[3], 1000.0);
}

// The cases cover shorthand with no preceding or following number, a non-numeric neighbour, a zero
// count, a log step from a negative value, counts too large to hold, and a product past double
// range.
TEST(McnpLexer, ShorthandErrors) {
  struct Case {
    const char* text;
    int code;
    const char* word;  // the message names the offending word
  } const cases[] = {
      {"3r 1", VEXO_ERR_PARSE_ERROR, "'3r'"},
      {"1 2i", VEXO_ERR_PARSE_ERROR, "'2i'"},
      {"1 i px", VEXO_ERR_PARSE_ERROR, "'i'"},
      {"i 5", VEXO_ERR_PARSE_ERROR, "'i'"},
      {"px 2m", VEXO_ERR_PARSE_ERROR, "'2m'"},
      {"1 0r", VEXO_ERR_PARSE_ERROR, "'0r'"},
      {"-1 ilog 10", VEXO_ERR_PARSE_ERROR, "'ilog'"},
      {"1 99999999999r", VEXO_ERR_PARSE_ERROR, "'99999999999r'"},
      {"1 99999999999999999999999r", VEXO_ERR_PARSE_ERROR, "'99999999999999999999999r'"},
      {"1e300 1e300m", VEXO_ERR_PARSE_ERROR, "'1e300m'"},
  };
  auto arena = make_arena();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared so a message left by an earlier case cannot satisfy the checks.
    vexo_clear_error_detail();
    EXPECT_EQ(mcnp_expand_shorthand(arena.get(), c.text), nullptr);
    EXPECT_EQ(vexo_get_last_error(), c.code);
    std::string msg = vexo_get_error_detail();
    // rfind at position 0 returning 0 is a starts-with test on the prefix.
    EXPECT_EQ(msg.rfind("mcnp_expand_shorthand: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.word), std::string::npos) << msg;
  }
  EXPECT_EQ(mcnp_expand_shorthand(nullptr, "1"), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(mcnp_expand_shorthand(arena.get(), nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// One entry plus 999999 repeats makes 1000000 one-character entries joined by single spaces,
// 2*1000000-1 characters. That is far beyond the 4096 bytes the arena started with.
TEST(McnpLexer, ShorthandLargeRepeatStaysWithinArena) {
  // A 1000 x 1000 lattice fill given as one universe and a repeat.
  auto arena = make_arena();
  const char* out = mcnp_expand_shorthand(arena.get(), "7 999999r");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::strlen(out), 2u * 1000000u - 1u);
  EXPECT_EQ(out[0], '7');
  EXPECT_EQ(out[std::strlen(out) - 1], '7');
}

}  // namespace
