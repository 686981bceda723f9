/*
 * geom_lexer.h - tokens of an MCNP cell geometry expression: signed surface
 * numbers, `#n` cell complements, `#` (complement of what follows),
 * parentheses, `:` (union), numbers with a decimal point or exponent
 * (macrobody facets such as 2.1, refused by the parser), the words LIKE
 * and BUT, and the cell keywords a geometry text may carry (FILL, U=, MAT=,
 * RHO=, IMP:).
 *
 * The lexer reads a NUL-terminated text in place and allocates nothing. It
 * lives on its caller's stack for the length of one parse.
 */
#ifndef GEOM_LEXER_H
#define GEOM_LEXER_H

#include <stdbool.h>
#include <stdint.h>

#include "vexo_types.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum geometry_token_type {
  GEOM_TOKEN_END = 0,
  GEOM_TOKEN_SURFACE_REF = 1,
  GEOM_TOKEN_CELL_REF = 2,
  GEOM_TOKEN_NUMBER = 3,
  GEOM_TOKEN_LPAREN = 4,
  GEOM_TOKEN_RPAREN = 5,
  GEOM_TOKEN_UNION = 6,
  /* Any character or word the lexer does not otherwise recognise; an
   * intersection is written by juxtaposition, never by this token. */
  GEOM_TOKEN_INTERSECTION = 7,
  GEOM_TOKEN_COMPLEMENT = 8,
  GEOM_TOKEN_LIKE = 9,
  GEOM_TOKEN_BUT = 10,
  GEOM_TOKEN_FILL = 11,
  GEOM_TOKEN_UNIVERSE = 12,
  GEOM_TOKEN_MATERIAL = 13,
  GEOM_TOKEN_DENSITY = 14,
  GEOM_TOKEN_IMPORTANCE = 15,
  /* A malformed number; error_msg says where. */
  GEOM_TOKEN_ERROR = 16
} geometry_token_type_t;

typedef union geometry_token_value {
  int surface_id; /* GEOM_TOKEN_SURFACE_REF: the number without its sign */
  int cell_id;    /* GEOM_TOKEN_CELL_REF */
  double number;  /* GEOM_TOKEN_NUMBER, negated after a '-' */
} geometry_token_value_t;

typedef struct geometry_token {
  geometry_token_type_t type;
  geometry_token_value_t value;
  bool negative;     /* the reference carried a '-' */
  const char* start; /* the token's text in the input */
  const char* end;
} geometry_token_t;

#define GEOM_ERROR_MSG_SIZE 256

typedef struct geometry_lexer {
  const char* input;
  const char* current; /* just past the current token */
  const char* end;
  geometry_token_t token; /* the current look-ahead token */
  vexo_system_t* system;  /* surfaces are looked up through its surface map */
  int parse_errors;
  int error_code; /* VEXO_ERR_* of the last error, 0 when none */
  char error_msg[GEOM_ERROR_MSG_SIZE];
  int current_cell_id; /* -1 when not set */
  const char* current_cell_geometry;
  int like_cell_id;       /* n of LIKE n BUT, 0 when none */
  const char* but_clause; /* the text after BUT, in the input, or NULL */
  int depth;              /* nesting of groups and complements being parsed */
} geometry_lexer_t;

/* Starts reading `input` (NUL-terminated; the lexer keeps pointers into
 * it): no token yet, no errors, no cell (-1), no LIKE. */
void geom_lexer_init(geometry_lexer_t* lexer, const char* input, vexo_system_t* system);

/* Names the cell whose geometry is read, for messages and for the `#n`
 * records. */
void lexer_set_cell_context(geometry_lexer_t* lexer, int cell_id, const char* geometry);

/* Advances by one token and returns the lexer's current token. Blanks are
 * skipped, and so are comments: `$` or a `c` followed by a blank, up to the
 * next newline. */
geometry_token_t* geom_lexer_next_token(geometry_lexer_t* lexer);

#ifdef __cplusplus
}
#endif

#endif /* GEOM_LEXER_H */
