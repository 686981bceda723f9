/*
 * mcnp_str.h - a column-aware line writer for MCNP cards.
 *
 * Text accumulates in a string builder (str_builder.h). Cards are wrapped at
 * max_col: a line holds at most max_col - 1 characters unless one unbroken
 * piece is longer than a whole line, and continuation lines begin with
 * cont_indent blanks (MCNP reads a line starting with five blanks as the
 * continuation of the card before it). Breaks happen at blanks and after
 * ':' only, so numbers and keywords are never split.
 *
 * Every function returns false once the builder is in error (the flag is
 * sticky until mcnp_str_reset); the text appended before the failure stays.
 */
#ifndef MCNP_STR_H
#define MCNP_STR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#include "vexo_export.h"
#include "arena.h"
#include "str_builder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mcnp_str {
  str_builder_t sb; /* text and sticky error flag */
  int col;          /* 1-based column where the next character goes */
  int max_col;
  int cont_indent;  /* blanks that begin a continuation line, at most 6 */
} mcnp_str_t;

/* Continuation indent is capped at this many blanks. */
#define MCNP_STR_MAX_INDENT 6

/* Buffer mode over `arena` (which owns the text), column 1. An indent
 * outside 0..6 is clamped. False for a NULL writer or arena. */
VEXO_API bool mcnp_str_init(mcnp_str_t* s, arena_t* arena, size_t initial_capacity, int max_col, int cont_indent);
/* A writer that never wraps: max_col INT32_MAX, indent 0. */
VEXO_API bool mcnp_str_init_unwrapped(mcnp_str_t* s, arena_t* arena, size_t initial_capacity);
/* Empties the text, clears the error flag, column 1. */
VEXO_API bool mcnp_str_reset(mcnp_str_t* s);

/* Writes a newline and the continuation indent. */
VEXO_API bool mcnp_str_newline(mcnp_str_t* s);
/* Ends the current line with a plain newline when it holds anything but
 * the continuation indent (an indent-only line is taken back), so that the
 * next text starts in column 1. */
VEXO_API bool mcnp_str_end_line(mcnp_str_t* s);
/* One character. At or past max_col a blank becomes a continuation newline
 * and a ':' is written followed by one. */
VEXO_API bool mcnp_str_putc(mcnp_str_t* s, char c);
/* An unbreakable token: on this line when it fits (col + length <= max_col)
 * or when the line holds nothing but the indent, else on a new continuation
 * line. */
VEXO_API bool mcnp_str_token(mcnp_str_t* s, const char* token);
/* Text that may break at its blanks and after each ':'. */
VEXO_API bool mcnp_str_puts(mcnp_str_t* s, const char* str);
/* Formats at most 255 characters and writes them with mcnp_str_puts; a
 * longer result sets the error flag. */
VEXO_API bool mcnp_str_printf(mcnp_str_t* s, const char* fmt, ...) VEXO_PRINTF(2, 3);
/* "%d" as a token. */
VEXO_API bool mcnp_str_int(mcnp_str_t* s, int v);
/* "%.*g" as a token. */
VEXO_API bool mcnp_str_double(mcnp_str_t* s, double value, int precision);
/* The shortest text that reads back as exactly `value` ("%.16g", or "%.17g"
 * when 16 digits do not round-trip), as a token; -0 is written 0. */
VEXO_API bool mcnp_str_number(mcnp_str_t* s, double value);
/* Comment lines: ends the current line when it has content, then "c" alone
 * for an empty or NULL text, otherwise "c " and the words of the text
 * separated by single blanks, starting a new "c " line when the next word
 * would pass max_col and at every newline of the text. A word longer than a
 * line is cut into line-sized pieces. The last line is left open. */
VEXO_API bool mcnp_str_comment(mcnp_str_t* s, const char* text);
/* Appends " $ " and the text, without wrapping (nothing for an empty text). */
VEXO_API bool mcnp_str_inline_comment(mcnp_str_t* s, const char* text);

/* Forwarders to the string builder. mcnp_str_get returns the text (borrowed
 * from the arena), "" when nothing was written. */
VEXO_API size_t mcnp_str_finish(mcnp_str_t* s);
VEXO_API bool mcnp_str_error(const mcnp_str_t* s);
VEXO_API const char* mcnp_str_get(mcnp_str_t* s);
/* Writes the text and a newline to `out`; false for a NULL stream, an error
 * or a failed write. */
VEXO_API bool mcnp_str_write(mcnp_str_t* s, FILE* out);

/* Writes the shortest exact text of `value` (as mcnp_str_number) into
 * buf (at least 32 bytes); returns its length. */
VEXO_API int mcnp_format_number(double value, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MCNP_STR_H */
