// The MCNP geometry lexer: one token of look-ahead over a text read in place.
#include "geom_lexer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat.h"
#include "mcnp_lexer.hpp"
#include "vexo_error.h"

namespace vexo {
namespace {

// Longest number text read as a number; anything longer is a typo or junk.
constexpr size_t k_max_number_chars = 31;

// Same set as isspace in the C locale, without depending on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// These extra characters keep keyword forms such as "IMP:N=1" or "U=3" as one word.
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '/' || c == ':' || c == '=' || c == '_'; }

void skip_blanks_and_comments(geometry_lexer_t* lx) {
  const char* p = lx->current;
  const char* end = lx->end;
  for (;;) {
    while (p < end && is_space(*p)) ++p;
    // A '$' or a 'c'/'C' followed by whitespace skips to the end of the line. A 'c' at the very
    // end of the input is not a comment. The loop repeats so that runs of blank and comment lines
    // are skipped together.
    if (p < end && (*p == '$' || ((*p == 'c' || *p == 'C') && p + 1 < end && is_space(p[1])))) {
      while (p < end && *p != '\n') ++p;
      continue;
    }
    break;
  }
  lx->current = p;
}

// The token runs from start to lx->current, so callers must advance current before calling.
geometry_token_t* make(geometry_lexer_t* lx, geometry_token_type_t type, const char* start) {
  lx->token.type = type;
  lx->token.start = start;
  lx->token.end = lx->current;
  return &lx->token;
}

geometry_token_t* error_token(geometry_lexer_t* lx, const char* start) {
  // The position is a byte offset from the start of the input. The lexer has already moved past
  // the bad text, so the next call continues after it.
  std::snprintf(lx->error_msg, sizeof lx->error_msg, "Invalid number at position %ld", (long)(start - lx->input));
  lx->error_code = VEXO_ERR_PARSE_ERROR;
  return make(lx, GEOM_TOKEN_ERROR, start);
}

// A number at lx->current (the sign, if any, already read). Digits,
// optionally '.' and digits, optionally an exponent.
geometry_token_t* read_number(geometry_lexer_t* lx, const char* start, bool negative) {
  const char* p = lx->current;
  const char* end = lx->end;
  const char* text = p;
  bool real = false;
  while (p < end && is_digit(*p)) ++p;
  if (p < end && *p == '.') {
    real = true;
    ++p;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q < end && is_digit(*q)) {
      real = true;
      p = q;
      while (p < end && is_digit(*p)) ++p;
    }
  }
  lx->current = p;
  size_t len = (size_t)(p - text);
  // More than 31 characters is an error rather than a truncated value.
  if (len == 0 || len > k_max_number_chars) return error_token(lx, start);
  char buf[k_max_number_chars + 1];
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  char* stop = nullptr;
  double v = std::strtod(buf, &stop);
  // strtod must consume the whole text, and an overflow such as "1e999" gives infinity, which is
  // also refused.
  if (stop != buf + len || !std::isfinite(v)) return error_token(lx, start);
  lx->token.negative = negative;
  // Reals carry their sign in the value; surface references keep the bare number, with the sign
  // only in token.negative ("-5" gives 5 with negative true).
  if (real) {
    lx->token.value.number = negative ? -v : v;
    return make(lx, GEOM_TOKEN_NUMBER, start);
  }
  // Surface numbers are 32-bit; a longer run of digits names no surface.
  if (v > 2147483647.0) return error_token(lx, start);
  lx->token.value.surface_id = (int)v;
  return make(lx, GEOM_TOKEN_SURFACE_REF, start);
}

bool starts_ci(const char* p, size_t n, const char* prefix) {
  size_t k = std::strlen(prefix);
  return n >= k && vexo_strncasecmp(p, prefix, k) == 0;
}

geometry_token_type_t classify_word(const char* p, size_t n) {
  // Longer words match by prefix: "FILL=2", "MAT=1" and "IMP:N=1" are all recognised, and any
  // other word becomes an INTERSECTION token.
  if (n > 3) {
    if (starts_ci(p, n, "LIKE")) return GEOM_TOKEN_LIKE;
    if (starts_ci(p, n, "BUT")) return GEOM_TOKEN_BUT;
    if (starts_ci(p, n, "FILL")) return GEOM_TOKEN_FILL;
    if (starts_ci(p, n, "U=")) return GEOM_TOKEN_UNIVERSE;
    if (starts_ci(p, n, "MAT=")) return GEOM_TOKEN_MATERIAL;
    if (starts_ci(p, n, "RHO=")) return GEOM_TOKEN_DENSITY;
    if (starts_ci(p, n, "IMP:")) return GEOM_TOKEN_IMPORTANCE;
    return GEOM_TOKEN_INTERSECTION;
  }
  // Three-letter and shorter words: only exactly "BUT" or a word beginning "U=" are keywords, so a
  // bare "MAT" is an INTERSECTION.
  if (n == 3 && starts_ci(p, n, "BUT")) return GEOM_TOKEN_BUT;
  if (n >= 2 && starts_ci(p, n, "U=")) return GEOM_TOKEN_UNIVERSE;
  return GEOM_TOKEN_INTERSECTION;
}

}  // namespace
}  // namespace vexo

extern "C" {

void geom_lexer_init(geometry_lexer_t* lexer, const char* input, vexo_system_t* system) {
  if (!lexer) return;
  std::memset(lexer, 0, sizeof *lexer);
  // The text is read in place, not copied, so it must outlive the lexer.
  if (!input) input = "";
  lexer->input = lexer->current = input;
  lexer->end = input + std::strlen(input);
  // Before the first call, the current token reads as END.
  lexer->token.type = GEOM_TOKEN_END;
  lexer->system = system;
  lexer->current_cell_id = -1;
}

void lexer_set_cell_context(geometry_lexer_t* lexer, int cell_id, const char* geometry) {
  if (!lexer) return;
  lexer->current_cell_id = cell_id;
  lexer->current_cell_geometry = geometry;
}

geometry_token_t* geom_lexer_next_token(geometry_lexer_t* lx) {
  using namespace vexo;
  // Cleared so that a token does not inherit the sign or value of the one before it.
  lx->token.negative = false;
  lx->token.value.number = 0.0;
  skip_blanks_and_comments(lx);
  const char* start = lx->current;
  if (start >= lx->end) return make(lx, GEOM_TOKEN_END, start);
  char ch = *start;
  switch (ch) {
    case '(': ++lx->current; return make(lx, GEOM_TOKEN_LPAREN, start);
    case ')': ++lx->current; return make(lx, GEOM_TOKEN_RPAREN, start);
    case ':': ++lx->current; return make(lx, GEOM_TOKEN_UNION, start);
    case '#': {
      // Blanks may separate '#' from its digits: "# 12" is a reference to cell 12. Without digits
      // the token is a complement, and the skipped blanks stay consumed.
      const char* p = start + 1;
      while (p < lx->end && is_space(*p)) ++p;
      lx->current = p;
      if (p < lx->end && is_digit(*p)) {
        long long n = 0;
        while (p < lx->end && is_digit(*p)) {
          // Digits stop accumulating once n passes INT32_MAX, but they are still consumed. n stays
          // below 2147483647 * 10 + 9, which long long holds.
          if (n <= 2147483647LL) n = n * 10 + (*p - '0');
          ++p;
        }
        lx->current = p;
        if (n > 2147483647LL) return error_token(lx, start);
        lx->token.value.cell_id = (int)n;
        return make(lx, GEOM_TOKEN_CELL_REF, start);
      }
      return make(lx, GEOM_TOKEN_COMPLEMENT, start);
    }
    case '-':
    case '+': {
      const char* p = start + 1;
      while (p < lx->end && is_space(*p)) ++p;
      // A sign may be separated from its digits by blanks, so "- 3" reads as -3. A lone sign
      // consumes only itself and becomes an INTERSECTION token.
      if (p >= lx->end || !is_digit(*p)) {
        lx->current = start + 1;
        return make(lx, GEOM_TOKEN_INTERSECTION, start);
      }
      lx->current = p;
      return read_number(lx, start, ch == '-');
    }
    default: break;
  }
  if (is_digit(ch)) return read_number(lx, start, false);
  if (is_letter(ch)) {
    const char* p = start;
    while (p < lx->end && is_word_char(*p)) ++p;
    lx->current = p;
    return make(lx, classify_word(start, (size_t)(p - start)), start);
  }
  // Any other character is consumed on its own as an INTERSECTION token, so every call moves the
  // lexer forward.
  ++lx->current;
  return make(lx, GEOM_TOKEN_INTERSECTION, start);
}

}  // extern "C"
