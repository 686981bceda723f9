/*
 * mcnp_lexer.h - tokens of MCNP input cards: blank-separated words, the
 * cell-parameter keywords, MCNP numbers (with Fortran exponents such as
 * 5.657-2) and the entry shorthand nR, nI, nILOG, xM and nJ.
 *
 * The functions read NUL-terminated text (or a text and its length, where a
 * length is taken) and never allocate except mcnp_expand_shorthand, whose
 * result lives in the caller's arena.
 */
#ifndef MCNP_LEXER_H
#define MCNP_LEXER_H

#include <stddef.h>
#include <stdint.h>

#include "vexo_export.h"
#include "arena.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Skips blanks (space, tab, newline, vertical tab, form feed, carriage
 * return) at *cursor, sets *token_start to the first non-blank character and
 * advances *cursor to the first blank or the terminating NUL after it.
 * Returns the token length; 0, with *token_start set to NULL, at the end of
 * the text (or when an argument is NULL). */
VEXO_API size_t mcnp_lexer_get_next_token(const char** cursor, const char** token_start);

/* 1 when the token begins, case-insensitively, with one of the cell-parameter
 * keywords "imp:", "u=", "vol=", "fill=", "lat=", "tmp=", "pwt=", "ext:",
 * "fcl=", "wwn", "dxc=", "trcl", "mat=", "rho=", "nonu=", "pd=", "elpt=",
 * "unc=", "bflcl=", "cosy="; 0 otherwise. `len` is not used: the token is
 * read up to its NUL or the keyword's own length. */
VEXO_API int mcnp_lexer_is_parameter_keyword(const char* token, size_t len);

/* Moves *line_end (one past the last character) back over blanks, never
 * before line_start. */
VEXO_API void mcnp_lexer_trim_trailing_whitespace(const char** line_end, const char* line_start);

/* Reads the whole of text[0..len) as an MCNP real number: an optional sign,
 * digits with an optional decimal point (at least one digit), and an
 * optional exponent written e/E/d/D with an optional sign, or as a bare sign
 * and digits ("5.657-2" is 5.657e-2). Returns 1 and stores a finite value in
 * *out, or 0 (storing nothing) for anything else. */
VEXO_API int mcnp_parse_number(const char* text, size_t len, double* out);

/* Reads the whole of text[0..len) as a signed decimal integer that fits in
 * 32 bits. Returns 1 and stores it, or 0. */
VEXO_API int mcnp_parse_integer(const char* text, size_t len, int32_t* out);

/* Expands the entry shorthand of an MCNP entry list (blank-separated words):
 *   nR     repeats the preceding entry n times (R alone: once);
 *   nI     inserts n linear interpolates between the preceding and the
 *          following entry (I alone: one);
 *   nILOG  the same with logarithmic interpolation (both ends of one sign);
 *   xM     the preceding entry times x (x a number);
 *   nJ     n default entries, each written as the word "J".
 * Other words are copied unchanged; the entries of the result are separated
 * by single blanks. Words are matched case-insensitively; n is 1 or more.
 *
 * Returns the expanded text allocated in `arena` (valid until the arena is
 * reset or freed), "" for a text without entries, or NULL with
 * VEXO_ERR_NULL_ARG for a NULL argument, VEXO_ERR_PARSE_ERROR when a
 * shorthand has no preceding entry (or no following one for I), a non-numeric
 * operand, a zero count, or would expand past 16,777,216 entries or 64 MiB,
 * and VEXO_ERR_OUT_OF_MEMORY when memory runs out. The message begins
 * "mcnp_expand_shorthand:" and names the word. */
VEXO_API char* mcnp_expand_shorthand(arena_t* arena, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* MCNP_LEXER_H */
