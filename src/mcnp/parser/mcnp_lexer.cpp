#include "mcnp_lexer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "compat.h"
#include "mcnp_lexer.hpp"
#include "vexo_error.h"

namespace vexo {
namespace {

constexpr const char* k_parameter_keywords[] = {
    "imp:", "u=",   "vol=",  "fill=", "lat=", "tmp=", "pwt=",  "ext:", "fcl=",   "wwn",
    "dxc=", "trcl", "mat=",  "rho=",  "nonu=", "pd=", "elpt=", "unc=", "bflcl=", "cosy="};

// Bounds on one expansion: a 1000 x 1000 lattice fill written as one value
// and a repeat is 10^6 entries, well inside; a hostile "1 99999999999r" is not.
constexpr size_t k_max_expanded_entries = (size_t)1 << 24;
// Every append is checked against both bounds by Expander::room_for, which counts one separator
// byte per entry.
constexpr size_t k_max_expanded_bytes = (size_t)64 << 20;


// Digits-only count prefix of a shorthand word, e.g. the 3 of "3r". An empty
// prefix means 1. False for a zero or overflowing count.
bool read_count(const char* s, size_t len, size_t* out) {
  // Traces: "r" has an empty prefix and counts 1, "3r" counts 3, and "0r" fails. The overflow test
  // stops before n * 10 + 9 could pass SIZE_MAX.
  if (len == 0) {
    *out = 1;
    return true;
  }
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (!is_digit(s[i])) return false;
    if (n > (SIZE_MAX - 9) / 10) return false;
    n = n * 10 + (size_t)(s[i] - '0');
  }
  if (n == 0) return false;
  *out = n;
  return true;
}

enum class Shorthand { none, repeat, interp, interp_log, multiply, jump };

// Classifies a word; for the count forms *count_len is the length of the
// numeric prefix.
Shorthand classify(const char* w, size_t len, size_t* count_len) {
  // Traces: "3r" has digit prefix 3 and rest "r", so it is a repeat. "ilog" has no digits and a
  // rest of 4, so it is a log interpolate. "2.5m" has rest ".5m", which matches neither form, but
  // "2.5" reads as a number, so it is a multiply with count_len 3 spanning the whole multiplier. A
  // plain "10" or "1e5" is none, and so is a lone "m".
  size_t d = 0;
  while (d < len && is_digit(w[d])) ++d;
  size_t rest = len - d;
  *count_len = d;
  if (rest == 1) {
    char c = lower(w[d]);
    if (c == 'r') return Shorthand::repeat;
    if (c == 'i') return Shorthand::interp;
    if (c == 'j') return Shorthand::jump;
  }
  if (rest == 4 && vexo_strncasecmp(w + d, "ilog", 4) == 0) return Shorthand::interp_log;
  if (len >= 2 && lower(w[len - 1]) == 'm') {
    double x;
    if (mcnp_parse_number(w, len - 1, &x)) {
      *count_len = len - 1;
      return Shorthand::multiply;
    }
  }
  return Shorthand::none;
}

struct Expander {
  std::string out;
  size_t entries = 0;
  // The preceding entry: its text, and its value when it is a number.
  const char* prev = nullptr;
  size_t prev_len = 0;
  bool prev_numeric = false;
  double prev_value = 0.0;
  std::string prev_owned;  // text of a computed entry (interpolates, products)

  // The entry test subtracts from the limit, so it cannot overflow. The byte test divides the
  // remaining room by the entry count instead of multiplying, and each entry costs its bytes plus
  // a separator. "1 99999999999r" fails the entry test.
  bool room_for(size_t n_entries, size_t bytes_each, const char* word, size_t word_len) {
    if (n_entries > k_max_expanded_entries - entries ||
        (bytes_each + 1) > (k_max_expanded_bytes - out.size()) / (n_entries ? n_entries : 1)) {
      vexo_set_error_detail(VEXO_ERR_PARSE_ERROR,
                            "mcnp_expand_shorthand: '%.*s' expands past %zu entries or %zu bytes",
                            (int)(word_len > 40 ? 40 : word_len), word, k_max_expanded_entries,
                            k_max_expanded_bytes);
      return false;
    }
    return true;
  }

  void put(const char* s, size_t len) {
    // The first entry gets no leading blank, so the entries end up separated by single blanks.
    if (!out.empty()) out.push_back(' ');
    out.append(s, len);
    ++entries;
  }

  void put_value(double v) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, which fits well inside
    // 64 bytes; room_for reserves 32 bytes for each such value.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    put(buf, (size_t)(res.ptr - buf));
  }

  void set_prev_literal(const char* s, size_t len) {
    // A literal's prev points into the input text, which outlives the expansion; only computed
    // values need the owned copy kept in prev_owned.
    prev = s;
    prev_len = len;
    prev_numeric = mcnp_parse_number(s, len, &prev_value) != 0;
  }

  void set_prev_value(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    prev_owned.assign(buf, (size_t)(res.ptr - buf));
    prev = prev_owned.c_str();
    prev_len = prev_owned.size();
    prev_numeric = true;
    prev_value = v;
  }
};

bool shorthand_error(const char* why, const char* word, size_t len) {
  vexo_set_error_detail(VEXO_ERR_PARSE_ERROR, "mcnp_expand_shorthand: '%.*s' %s",
                        (int)(len > 40 ? 40 : len), word, why);
  return false;
}

bool expand(const char* text, std::string& result) {
  Expander e;
  const char* cursor = text;
  const char* word = nullptr;
  size_t len = mcnp_lexer_get_next_token(&cursor, &word);
  while (len > 0) {
    const char* next_cursor = cursor;
    const char* next = nullptr;
    size_t next_len = mcnp_lexer_get_next_token(&next_cursor, &next);

    size_t count_len = 0;
    size_t n = 0;
    Shorthand kind = classify(word, len, &count_len);
    // M carries a real multiplier rather than a count, so read_count is not applied to it.
    if (kind != Shorthand::none && kind != Shorthand::multiply && !read_count(word, count_len, &n))
      return shorthand_error("has a zero or oversized count", word, len);

    switch (kind) {
      case Shorthand::none:
        if (!e.room_for(1, len, word, len)) return false;
        e.put(word, len);
        e.set_prev_literal(word, len);
        break;
      // R leaves prev unchanged, so "1 2r 3r" yields six 1s.
      case Shorthand::repeat:
        if (!e.prev) return shorthand_error("repeats nothing: no entry before it", word, len);
        if (!e.room_for(n, e.prev_len, word, len)) return false;
        for (size_t k = 0; k < n; ++k) e.put(e.prev, e.prev_len);
        break;
      case Shorthand::jump:
        if (!e.room_for(n, 1, word, len)) return false;
        for (size_t k = 0; k < n; ++k) e.put("J", 1);
        // prev becomes "J", so "2j r" yields three Js.
        e.set_prev_literal("J", 1);
        break;
      case Shorthand::multiply: {
        double x = 0.0;
        mcnp_parse_number(word, count_len, &x);
        if (!e.prev || !e.prev_numeric)
          return shorthand_error("multiplies nothing: no number before it", word, len);
        // The product becomes the new prev, so "2 3m 3m" yields 2 6 18.
        double v = x * e.prev_value;
        if (!std::isfinite(v)) return shorthand_error("overflows", word, len);
        if (!e.room_for(1, 32, word, len)) return false;
        e.put_value(v);
        e.set_prev_value(v);
        break;
      }
      case Shorthand::interp:
      case Shorthand::interp_log: {
        double to = 0.0;
        if (!e.prev || !e.prev_numeric)
          return shorthand_error("interpolates from nothing: no number before it", word, len);
        if (next_len == 0 || !mcnp_parse_number(next, next_len, &to))
          return shorthand_error("interpolates to nothing: no number after it", word, len);
        double from = e.prev_value;
        bool log = kind == Shorthand::interp_log;
        if (log && !((from > 0 && to > 0) || (from < 0 && to < 0)))
          return shorthand_error("needs two non-zero ends of one sign", word, len);
        if (!e.room_for(n, 32, word, len)) return false;
        // The inserted points sit at k/(n+1) of the way between the ends. "1 3i 5" yields 1 2 3 4
        // 5, and "1 1ilog 100" inserts 10, which is 1 * 100^0.5. The log form needs both ends of
        // one sign because to/from must be positive for pow.
        for (size_t k = 1; k <= n; ++k) {
          double t = (double)k / (double)(n + 1);
          e.put_value(log ? from * std::pow(to / from, t) : from + (to - from) * t);
        }
        // The entry after the interpolates is copied on the next turn.
        break;
      }
    }
    cursor = next_cursor;
    word = next;
    len = next_len;
  }
  // Swapping hands over the buffer without copying it.
  result.swap(e.out);
  return true;
}

}  // namespace
}  // namespace vexo

extern "C" {

size_t mcnp_lexer_get_next_token(const char** cursor, const char** token_start) {
  // A NULL token_start returns 0 with *cursor untouched; at the end of the text, *cursor is left
  // on the NUL.
  if (!token_start) return 0;
  *token_start = nullptr;
  if (!cursor || !*cursor) return 0;
  const char* p = *cursor;
  while (*p && vexo::is_blank_char(*p)) ++p;
  if (!*p) {
    *cursor = p;
    return 0;
  }
  const char* start = p;
  while (*p && !vexo::is_blank_char(*p)) ++p;
  *token_start = start;
  *cursor = p;
  return (size_t)(p - start);
}

int mcnp_lexer_is_parameter_keyword(const char* token, size_t len) {
  (void)len;
  if (!token) return 0;
  // The match is on the prefix: "IMP:N=1" and "u=3" match, while "*trcl" does not.
  for (const char* kw : vexo::k_parameter_keywords)
    if (vexo_strncasecmp(token, kw, std::strlen(kw)) == 0) return 1;
  return 0;
}

void mcnp_lexer_trim_trailing_whitespace(const char** line_end, const char* line_start) {
  if (!line_end || !*line_end || !line_start) return;
  while (*line_end > line_start && vexo::is_blank_char((*line_end)[-1])) --*line_end;
}

int mcnp_parse_number(const char* text, size_t len, double* out) {
  // The length limit keeps the rewrite inside buf: at most one 'e' is added, plus the NUL.
  if (!text || len == 0 || len >= 128) return 0;
  // Rewrite into strtod's syntax: the exponent letter d/D or a bare sign
  // becomes 'e'. The grammar is checked here so that strtod never sees
  // "inf", "nan" or hexadecimal forms.
  char buf[136];
  size_t i = 0, o = 0;
  if (text[i] == '+' || text[i] == '-') buf[o++] = text[i++];
  size_t digits = 0;
  while (i < len && vexo::is_digit(text[i])) buf[o++] = text[i++], ++digits;
  if (i < len && text[i] == '.') {
    buf[o++] = text[i++];
    while (i < len && vexo::is_digit(text[i])) buf[o++] = text[i++], ++digits;
  }
  if (digits == 0) return 0;
  // Traces: "5.657-2" becomes "5.657e-2" and "1D3" becomes "1e3". "1e" fails for want of exponent
  // digits, and "." fails for want of any digit.
  if (i < len) {
    char c = text[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      ++i;
      buf[o++] = 'e';
      if (i < len && (text[i] == '+' || text[i] == '-')) buf[o++] = text[i++];
    } else if (c == '+' || c == '-') {
      buf[o++] = 'e';
      buf[o++] = text[i++];
    } else {
      return 0;
    }
    size_t exp_digits = 0;
    while (i < len && vexo::is_digit(text[i])) buf[o++] = text[i++], ++exp_digits;
    if (exp_digits == 0) return 0;
  }
  if (i != len) return 0;
  buf[o] = '\0';
  char* end = nullptr;
  double v = std::strtod(buf, &end);
  // strtod must consume exactly the rewritten text. An overflow such as "1e999" gives infinity and
  // is refused.
  if (end != buf + o || !std::isfinite(v)) return 0;
  if (out) *out = v;
  return 1;
}

int mcnp_parse_integer(const char* text, size_t len, int32_t* out) {
  if (!text || len == 0) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == len) return 0;
  // v is capped at 2^31 while reading, so the 64-bit accumulator cannot overflow. "-2147483648" is
  // accepted, and "2147483648" is refused by the final range check.
  int64_t v = 0;
  for (; i < len; ++i) {
    if (!vexo::is_digit(text[i])) return 0;
    v = v * 10 + (text[i] - '0');
    if (v > (int64_t)INT32_MAX + 1) return 0;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  if (out) *out = (int32_t)v;
  return 1;
}

char* mcnp_expand_shorthand(arena_t* arena, const char* text) {
  if (!arena || !text) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_expand_shorthand: %s is NULL", arena ? "text" : "arena");
    return nullptr;
  }
  try {
    std::string result;
    if (!vexo::expand(text, result)) return nullptr;
    // The size includes the NUL, so an empty result still costs one byte.
    auto* copy = static_cast<char*>(arena_alloc_align(arena, result.size() + 1, 1));
    if (!copy) {
      vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_expand_shorthand: out of memory (%zu bytes)",
                            result.size() + 1);
      return nullptr;
    }
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
  } catch (const std::bad_alloc&) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_expand_shorthand: out of memory");
    return nullptr;
  }
}

}  // extern "C"
