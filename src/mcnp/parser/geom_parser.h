/*
 * geom_parser.h - MCNP cell geometry expressions as CSG trees.
 *
 * Grammar, lowest precedence first:
 *   expression = term { ':' term }           union, left to right
 *   term       = factor { factor }           intersection (juxtaposition)
 *   factor     = [+|-]n                      the surface's half-space leaf
 *              | '#' n                       complement of cell n (placeholder)
 *              | '#' factor                  complement
 *              | '(' expression ')'
 * or the whole text is "LIKE n BUT ...", which is reported, not built.
 *
 * Surfaces are looked up through the system's surface map (surface_conv.h),
 * which must be built before any cell is parsed. A `#n` becomes a
 * placeholder recorded by vexo_record_cell_complement and is resolved once
 * every cell exists. Macrobody facets (n.k) are not supported and are
 * refused.
 *
 * Any malformed text fails the whole cell: there is no partial region.
 * Nodes created before a failure stay in the system, unreferenced.
 */
#ifndef GEOM_PARSER_H
#define GEOM_PARSER_H

#include <stdbool.h>
#include <stddef.h>

#include "vexo_types.h"
#include "vexo_system.h"
#include "geom_lexer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by parse_mcnp_geometry_with_like for a LIKE n BUT cell: the id
 * one below VEXO_INVALID_ID ("-2"). */
#define VEXO_GEOM_LIKE_PENDING ((vexo_node_id_t)0xFFFFFFFEu)

/* Groups and complements nest at most this deep; deeper text is refused
 * (it would otherwise exhaust the stack). */
#define VEXO_GEOM_MAX_DEPTH 500

/* Parses one expression starting at the lexer's current token (read the
 * first with geom_lexer_next_token) and returns its root, or
 * VEXO_INVALID_ID with lexer->error_msg, error_code and parse_errors set.
 * Stops at the first token that cannot continue the expression (END or a
 * ')'); the caller checks which. A LIKE form at the start returns
 * VEXO_GEOM_LIKE_PENDING with like_cell_id and but_clause set. */
vexo_node_id_t parse_geometry_expression(geometry_lexer_t* lexer);

/* Checks parentheses and content before parsing. False, with a message in
 * error_msg (error_size bytes, may be NULL/0): "Empty geometry expression",
 * "Unmatched closing parenthesis at position %ld", "Unmatched opening
 * parenthesis (%d unclosed)", "No meaningful content in geometry
 * expression". */
bool validate_geometry_syntax(const char* expr, char* error_msg, size_t error_size);

/* Parses the geometry text of cell `cell_id` into a tree in `system`.
 * Returns its root; VEXO_GEOM_LIKE_PENDING for "LIKE n BUT ..." with
 * *out_like_cell_id = n and *out_but_clause the text after BUT (pointing
 * into geometry_expr; "" when nothing follows); or VEXO_INVALID_ID with
 * VEXO_ERR_PARSE_ERROR "Geometry syntax error in cell %d: ..." or "Parse
 * errors in cell %d: ..." (VEXO_ERR_NULL_ARG for a NULL system,
 * VEXO_ERR_OUT_OF_MEMORY when nodes cannot be made) recorded. The outputs
 * may be NULL; both are cleared on entry. */
vexo_node_id_t parse_mcnp_geometry_with_like(vexo_system_t* system, const char* geometry_expr, int cell_id,
                                             int* out_like_cell_id, const char** out_but_clause);

#ifdef __cplusplus
}
#endif

#endif /* GEOM_PARSER_H */
