// Recursive-descent parser of MCNP cell geometry, building the tree as it
// reads. Every malformed piece of text fails the cell: a region that
// silently lost part of its expression would be a different cell.
#include "geom_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mcnp_lexer.hpp"
#include "surface_conv.h"
#include "vexo_cell_complement.h"
#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_ops.h"

namespace vexo {
namespace {

// Writes the formatted message into lx->error_msg (cut to fit), stores the code and counts the
// error; a later error replaces the text and code of an earlier one. Returning false lets callers
// write `return error(...), VEXO_INVALID_ID;`, where the comma operator discards the false.
bool error(geometry_lexer_t* lx, int code, const char* fmt, ...) VEXO_PRINTF(3, 4);
bool error(geometry_lexer_t* lx, int code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(lx->error_msg, sizeof lx->error_msg, fmt, ap);
  va_end(ap);
  lx->error_code = code;
  lx->parse_errors++;
  return false;
}

// A failed node constructor already recorded why; keep its code and text.
bool construction_error(geometry_lexer_t* lx, const char* what) {
  // A last-error code of 0 falls back to VEXO_ERR_INVALID_STATE. The message takes the form "what:
  // detail".
  std::string why = vexo_get_error_detail();
  return error(lx, vexo_get_last_error() ? vexo_get_last_error() : VEXO_ERR_INVALID_STATE, "%s: %s", what,
               why.c_str());
}

// The token's text for messages: printable ASCII only, at most 24 bytes.
std::string token_text(const geometry_token_t& t) {
  // Non-printable bytes become '?'. A 30-byte token shows as its first 24 bytes followed by "...",
  // and a token with no start gives an empty string.
  std::string s;
  for (const char* p = t.start; p && p < t.end && s.size() < 24; ++p) {
    unsigned char c = (unsigned char)*p;
    s.push_back(c >= 0x20 && c < 0x7f ? (char)c : '?');
  }
  if (t.start && t.end - t.start > 24) s += "...";
  return s;
}

bool is_keyword(geometry_token_type_t t) {
  return t == GEOM_TOKEN_FILL || t == GEOM_TOKEN_UNIVERSE || t == GEOM_TOKEN_MATERIAL || t == GEOM_TOKEN_DENSITY ||
         t == GEOM_TOKEN_IMPORTANCE;
}

// "[sign]digits.digits": the facet notation of macrobodies.
bool looks_like_facet(const geometry_token_t& t) {
  // Traces: "2.1" and "-2.1" match. "2." fails for want of fraction digits, "2.1e3" fails because
  // the scan stops at 'e' before the end, and ".5" fails because no digit precedes the point.
  // Blanks between the sign and the digits are passed over.
  const char* p = t.start;
  if (p < t.end && (*p == '-' || *p == '+')) ++p;
  while (p < t.end && is_blank_char(*p)) ++p;
  const char* digits = p;
  while (p < t.end && is_digit(*p)) ++p;
  if (p == digits || p == t.end || *p != '.') return false;
  const char* frac = ++p;
  while (p < t.end && is_digit(*p)) ++p;
  return p > frac && p == t.end;
}

// The error for a token that cannot stand where it is.
bool unexpected(geometry_lexer_t* lx, const char* wanted) {
  const geometry_token_t& t = lx->token;
  // The position is the byte offset of the token in the input, or 0 when the token has no text.
  long pos = t.start ? (long)(t.start - lx->input) : 0;
  switch (t.type) {
    case GEOM_TOKEN_ERROR:
      // Only the count and code are set here, so that the lexer's own message survives.
      lx->parse_errors++;  // the lexer wrote the message
      lx->error_code = VEXO_ERR_PARSE_ERROR;
      return false;
    case GEOM_TOKEN_END:
      return error(lx, VEXO_ERR_PARSE_ERROR, "expression ends where %s is expected", wanted);
    case GEOM_TOKEN_NUMBER:
      if (looks_like_facet(t))
        return error(lx, VEXO_ERR_PARSE_ERROR,
                     "macrobody facet reference %s at position %ld is not supported", token_text(t).c_str(), pos);
      return error(lx, VEXO_ERR_PARSE_ERROR, "%s at position %ld is not a surface number", token_text(t).c_str(),
                   pos);
    default:
      return error(lx, VEXO_ERR_PARSE_ERROR, "unexpected '%s' at position %ld where %s is expected",
                   token_text(t).c_str(), pos, wanted);
  }
}

constexpr const char* k_operand = "a surface, '#' or '('";

// A cell keyword inside the geometry text is passed over with its value: a
// following number, unless the word carries its own ("u=3").
void skip_keyword(geometry_lexer_t* lx) {
  const geometry_token_t& t = lx->token;
  // A character after '=' means the word carries its own value: for "u=3" only the word is
  // skipped. For "u=" or "fill", the following token is consumed as well when it is a number or a
  // surface reference, as in "mat= 1".
  const char* eq = static_cast<const char*>(std::memchr(t.start, '=', (size_t)(t.end - t.start)));
  bool has_value = eq && eq + 1 < t.end;
  geom_lexer_next_token(lx);
  if (!has_value && (lx->token.type == GEOM_TOKEN_NUMBER || lx->token.type == GEOM_TOKEN_SURFACE_REF))
    geom_lexer_next_token(lx);
}

const char* first_token_start(const geometry_lexer_t* lx) {
  // Works on a copy rewound to the start of the input, so the real lexer's position and token stay
  // untouched. The result is where the text's first token begins, after comments and blanks are
  // skipped.
  geometry_lexer_t probe = *lx;
  probe.current = probe.input;
  geom_lexer_next_token(&probe);
  return probe.token.start;
}

vexo_node_id_t parse_expression(geometry_lexer_t* lx);

// LIKE n [BUT ...]: only as the whole text.
vexo_node_id_t parse_like(geometry_lexer_t* lx) {
  // LIKE counts only at depth 0 and as the first token. In "1 LIKE 2" its start differs from the
  // first token's start, and inside "(LIKE 2)" the depth is 1.
  if (lx->depth != 0 || lx->token.start != first_token_start(lx))
    return error(lx, VEXO_ERR_PARSE_ERROR, "LIKE at position %ld does not begin the geometry",
                 (long)(lx->token.start - lx->input)),
           VEXO_INVALID_ID;
  geom_lexer_next_token(lx);
  const geometry_token_t& t = lx->token;
  long n = 0;
  // The cell number may arrive as an unsigned surface reference, or as a number in [1, 2^31-1]
  // that is truncated, so "LIKE 3.7" gives 3. A negative reference or any other token leaves n at
  // 0 and fails.
  if (t.type == GEOM_TOKEN_SURFACE_REF && !t.negative)
    n = t.value.surface_id;
  else if (t.type == GEOM_TOKEN_NUMBER && t.value.number >= 1.0 && t.value.number <= 2147483647.0)
    n = (long)t.value.number;
  if (n <= 0) return unexpected(lx, "a cell number after LIKE"), VEXO_INVALID_ID;
  geom_lexer_next_token(lx);
  if (lx->token.type == GEOM_TOKEN_BUT) {
    // but_clause points into the input at the first non-blank after BUT; with no BUT it points at
    // the input's end, the empty tail.
    const char* p = lx->current;
    while (p < lx->end && is_blank_char(*p)) ++p;
    lx->but_clause = p;
  } else if (lx->token.type == GEOM_TOKEN_END) {
    lx->but_clause = lx->end;
  } else {
    return unexpected(lx, "BUT"), VEXO_INVALID_ID;
  }
  // Jumping the cursor to the end makes the next token END. The BUT text is therefore never lexed
  // here, and callers see the expression as finished.
  lx->current = lx->end;
  geom_lexer_next_token(lx);
  lx->like_cell_id = (int)n;
  return VEXO_GEOM_LIKE_PENDING;
}

vexo_node_id_t parse_primary(geometry_lexer_t* lx);

// Steps past an opening '(' or '#' and parses what it opens one level
// deeper; the depth bound keeps hostile input off the stack's end.
vexo_node_id_t parse_nested(geometry_lexer_t* lx, vexo_node_id_t (*parse)(geometry_lexer_t*)) {
  // The depth is checked before the opening token is consumed, so the error refers to the text at
  // the limit. depth is restored after the call on failure too, because parse returns normally.
  if (lx->depth >= VEXO_GEOM_MAX_DEPTH)
    return error(lx, VEXO_ERR_PARSE_ERROR, "parentheses and complements nest deeper than %d", VEXO_GEOM_MAX_DEPTH),
           VEXO_INVALID_ID;
  geom_lexer_next_token(lx);
  lx->depth++;
  const vexo_node_id_t node = parse(lx);
  lx->depth--;
  return node;
}

// Only the keyword case loops; every other case returns. Keywords before an operand are therefore
// passed over: "u=1 -5" yields the half-space -5.
vexo_node_id_t parse_primary(geometry_lexer_t* lx) {
  for (;;) {
    geometry_token_t& t = lx->token;
    switch (t.type) {
      case GEOM_TOKEN_SURFACE_REF: {
        // The sign travels separately from the unsigned surface number. A number absent from the
        // surface map fails, and the message names the cell.
        vexo_node_id_t node = vexo_surface_node(lx->system, t.value.surface_id, t.negative);
        if (node == VEXO_INVALID_ID)
          return error(lx, VEXO_ERR_PARSE_ERROR, "Unknown surface %d in cell %d", t.value.surface_id,
                       lx->current_cell_id),
                 VEXO_INVALID_ID;
        geom_lexer_next_token(lx);
        return node;
      }
      case GEOM_TOKEN_CELL_REF: {
        int n = t.value.cell_id;
        // The `#n` is recorded against the current cell and comes back as a placeholder node.
        vexo_node_id_t node = vexo_record_cell_complement(lx->system, n, lx->current_cell_id);
        if (node == VEXO_INVALID_ID) {
          VEXO_LOG_ERROR("Failed to create cell complement for #%d", n);
          char what[64];
          std::snprintf(what, sizeof what, "Failed to create cell complement for #%d", n);
          return construction_error(lx, what), VEXO_INVALID_ID;
        }
        geom_lexer_next_token(lx);
        return node;
      }
      case GEOM_TOKEN_LPAREN: {
        // A group holds a full expression, unions included, and must close with ')'.
        vexo_node_id_t node = parse_nested(lx, parse_expression);
        if (node == VEXO_INVALID_ID) return node;
        if (lx->token.type != GEOM_TOKEN_RPAREN) return unexpected(lx, "')'"), VEXO_INVALID_ID;
        geom_lexer_next_token(lx);
        return node;
      }
      case GEOM_TOKEN_COMPLEMENT: {
        // '#' applies to a single primary. "#(1 2) 3" complements the group and then intersects it
        // with 3, and "# -1 2" complements -1 alone.
        vexo_node_id_t inner = parse_nested(lx, parse_primary);
        if (inner == VEXO_INVALID_ID) return inner;
        vexo_node_id_t node = vexo_create_complement(lx->system, inner);
        if (node == VEXO_INVALID_ID) return construction_error(lx, "complement"), VEXO_INVALID_ID;
        return node;
      }
      // LIKE can reach any operand position, but parse_like refuses it everywhere except at the
      // start.
      case GEOM_TOKEN_LIKE: return parse_like(lx);
      default:
        if (is_keyword(t.type)) {
          skip_keyword(lx);
          continue;
        }
        return unexpected(lx, k_operand), VEXO_INVALID_ID;
    }
  }
}

// These are the tokens that can begin a primary. LIKE is absent, so a LIKE after an operand ends
// the term and is reported by whichever caller checks the stopping token.
bool continues_term(geometry_token_type_t t) {
  return t == GEOM_TOKEN_SURFACE_REF || t == GEOM_TOKEN_CELL_REF || t == GEOM_TOKEN_LPAREN ||
         t == GEOM_TOKEN_COMPLEMENT || is_keyword(t);
}

vexo_node_id_t parse_term(geometry_lexer_t* lx) {
  vexo_node_id_t node = parse_primary(lx);
  // LIKE_PENDING passes upward unchanged, and no intersection is built with it.
  if (node == VEXO_INVALID_ID || node == VEXO_GEOM_LIKE_PENDING) return node;
  // Juxtaposition folds to the left: "1 -2 3" gives intersect(intersect(1, -2), 3).
  while (continues_term(lx->token.type)) {
    if (is_keyword(lx->token.type)) {
      skip_keyword(lx);
      continue;
    }
    vexo_node_id_t rhs = parse_primary(lx);
    if (rhs == VEXO_INVALID_ID) return rhs;
    node = vexo_create_intersection(lx->system, node, rhs);
    if (node == VEXO_INVALID_ID) return construction_error(lx, "intersection"), VEXO_INVALID_ID;
  }
  return node;
}

vexo_node_id_t parse_expression(geometry_lexer_t* lx) {
  vexo_node_id_t node = parse_term(lx);
  if (node == VEXO_INVALID_ID || node == VEXO_GEOM_LIKE_PENDING) return node;
  // Terms bind tighter than ':', so "1 -2 : 3" is union(intersect(1, -2), 3), and chains of unions
  // fold to the left.
  while (lx->token.type == GEOM_TOKEN_UNION) {
    geom_lexer_next_token(lx);
    vexo_node_id_t rhs = parse_term(lx);
    if (rhs == VEXO_INVALID_ID) return rhs;
    node = vexo_create_union(lx->system, node, rhs);
    if (node == VEXO_INVALID_ID) return construction_error(lx, "union"), VEXO_INVALID_ID;
  }
  return node;
}

}  // namespace
}  // namespace vexo

extern "C" {

vexo_node_id_t parse_geometry_expression(geometry_lexer_t* lexer) {
  // A NULL lexer returns without recording anything, since there is nowhere to write the error.
  if (!lexer) return VEXO_INVALID_ID;
  if (!lexer->system) {
    vexo::error(lexer, VEXO_ERR_NULL_ARG, "no system to build the geometry in");
    return VEXO_INVALID_ID;
  }
  vexo_node_id_t root = vexo::parse_expression(lexer);
  if (root == VEXO_INVALID_ID || root == VEXO_GEOM_LIKE_PENDING) return root;
  // The expression stopped on a token it cannot use, such as a stray ')' or BUT. Any token other
  // than END fails the cell.
  if (lexer->token.type != GEOM_TOKEN_END) {
    vexo::unexpected(lexer, "the end of the expression or ':'");
    return VEXO_INVALID_ID;
  }
  return root;
}

bool validate_geometry_syntax(const char* expr, char* error_msg, size_t error_size) {
  // Writes only when a buffer was given and always returns false, so each check can return it
  // directly.
  auto say = [&](const char* fmt, long a) {
    if (error_msg && error_size > 0) std::snprintf(error_msg, error_size, fmt, a);
    return false;
  };
  if (!expr || !*expr) return say("Empty geometry expression", 0);
  long open = 0;
  bool content = false;
  // Only parentheses are counted: "(1 2))" fails at position 5, and "((1" reports 2 unclosed. Any
  // non-blank character other than a parenthesis or '$' counts as content, so "( )" has none.
  for (const char* p = expr; *p; ++p) {
    if (*p == '(') {
      ++open;
    } else if (*p == ')') {
      if (open == 0) return say("Unmatched closing parenthesis at position %ld", (long)(p - expr));
      --open;
    } else if (!vexo::is_blank_char(*p) && *p != '$') {
      content = true;
    }
  }
  if (open > 0) return say("Unmatched opening parenthesis (%ld unclosed)", open);
  if (!content) return say("No meaningful content in geometry expression", 0);
  return true;
}

vexo_node_id_t parse_mcnp_geometry_with_like(vexo_system_t* system, const char* geometry_expr, int cell_id,
                                             int* out_like_cell_id, const char** out_but_clause) {
  // The outputs are cleared first, so every return other than LIKE leaves them 0 and NULL.
  if (out_like_cell_id) *out_like_cell_id = 0;
  if (out_but_clause) *out_but_clause = nullptr;
  if (!system) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "parse_mcnp_geometry_with_like: system is NULL");
    return VEXO_INVALID_ID;
  }
  char why[GEOM_ERROR_MSG_SIZE];
  if (!validate_geometry_syntax(geometry_expr, why, sizeof why)) {
    vexo_set_error_detail(VEXO_ERR_PARSE_ERROR, "Geometry syntax error in cell %d: %s", cell_id, why);
    VEXO_LOG_ERROR("Geometry syntax error in cell %d: %s", cell_id, why);
    return VEXO_INVALID_ID;
  }
  geometry_lexer_t lexer;
  geom_lexer_init(&lexer, geometry_expr, system);
  lexer_set_cell_context(&lexer, cell_id, geometry_expr);
  geom_lexer_next_token(&lexer);
  vexo_node_id_t root = VEXO_INVALID_ID;
  // A std::bad_alloc raised while parsing, from message strings among other sources, becomes an
  // out-of-memory error and does not leave through the C interface.
  try {
    // An END at once means the text passed validation but held only comments, as with "$ note".
    if (lexer.token.type == GEOM_TOKEN_END)
      vexo::error(&lexer, VEXO_ERR_PARSE_ERROR, "geometry holds only comments");
    else
      root = parse_geometry_expression(&lexer);
  } catch (const std::bad_alloc&) {
    vexo::error(&lexer, VEXO_ERR_OUT_OF_MEMORY, "out of memory");
    root = VEXO_INVALID_ID;
  }
  if (root == VEXO_GEOM_LIKE_PENDING) {
    if (out_like_cell_id) *out_like_cell_id = lexer.like_cell_id;
    if (out_but_clause) *out_but_clause = lexer.but_clause;
    return root;
  }
  // Either signal fails the cell. A missing code is reported as VEXO_ERR_PARSE_ERROR, and the
  // lexer's last message becomes the recorded detail.
  if (root == VEXO_INVALID_ID || lexer.parse_errors > 0) {
    int code = lexer.error_code ? lexer.error_code : VEXO_ERR_PARSE_ERROR;
    vexo_set_error_detail(code, "Parse errors in cell %d: %s", cell_id, lexer.error_msg);
    VEXO_LOG_ERROR("Parse errors in cell %d: %s", cell_id, lexer.error_msg);
    return VEXO_INVALID_ID;
  }
  return root;
}

}  // extern "C"
