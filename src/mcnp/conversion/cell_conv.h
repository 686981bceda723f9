/*
 * cell_conv.h - MCNP cell cards as cells of a geometry system.
 *
 * A cell card's geometry becomes a CSG tree (geom_parser.h); its parameter
 * text (IMP, U, FILL with its transformation or lattice array, LAT, TRCL,
 * VOL, TMP, ..., and MAT/RHO in a LIKE n BUT clause) is read into a
 * vexo_cell_params_t and applied to the cell, its material, universe, fill,
 * lattice and the model's MCNP-only record.
 *
 * Lattice fill arrays are listed in a deck with the first index fastest;
 * the cell stores them as the system's lattices do, k fastest and i
 * slowest (vexo_cell_set_lattice).
 */
#ifndef CELL_CONV_H
#define CELL_CONV_H

#include <stddef.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "vexo_system.h"
#include "mcnp_parser.h"
#include "vexo_mcnp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by vexo_convert_cell for a LIKE n BUT cell whose region waits for
 * its template ("-2"). */
#define VEXO_CELL_LIKE_PENDING ((vexo_node_id_t)0xFFFFFFFEu)

/* Most values a FILL array may hold. */
#define VEXO_MAX_LATTICE_FILL 1000000

/* The parameters of one cell card. lat_fill is heap memory owned by the
 * record until handed over (vexo_cell_params_free releases it). */
typedef struct vexo_cell_params {
  double imp_n, imp_p, imp_e; /* default 1.0 */
  double vol, tmp, pwt;       /* tmp in MeV */
  int nonu;
  double pd, elpt;
  int unc, bflcl;
  int universe_id;    /* U (its magnitude: a negative U only marks an enclosed cell) */
  int fill_universe;
  int fill_transform; /* TR number in parentheses after the fill universe */
  int lat_type;
  int material_id;    /* MAT */
  double density;     /* RHO, as written */
  int fill_transform_inline, fill_transform_degrees, fill_transform_count;
  double fill_transform_data[13];
  int lat_fill_dims[6]; /* i_min, i_max, j_min, j_max, k_min, k_max */
  int32_t* lat_fill;    /* as listed in the deck: i fastest */
  size_t lat_fill_count;
  int lat_fill_is_array;
  int trcl, trcl_inline, trcl_degrees, trcl_count;
  double trcl_data[13];
  /* The first thing in the parameter text that cannot be taken as written
   * (a per-element lattice transformation, a FILL entry that is not a
   * universe number, a malformed transformation list); empty when none. */
  char problem[160];
  unsigned int has_imp_n : 1;
  unsigned int has_imp_p : 1;
  unsigned int has_imp_e : 1;
  unsigned int has_vol : 1;
  unsigned int has_tmp : 1;
  unsigned int has_pwt : 1;
  unsigned int has_nonu : 1;
  unsigned int has_pd : 1;
  unsigned int has_elpt : 1;
  unsigned int has_unc : 1;
  unsigned int has_bflcl : 1;
  unsigned int has_universe : 1;
  unsigned int has_fill : 1;
  unsigned int has_lat : 1;
  unsigned int has_trcl : 1;
  unsigned int has_mat : 1;
  unsigned int has_rho : 1;
} vexo_cell_params_t;

/* Reads a parameter text into *out_params (reset first: everything 0,
 * importances 1). A NULL or empty text leaves the defaults. Keywords, any
 * case: IMP:<particles> (commas allowed), U, *FILL, FILL, LAT, VOL, TMP,
 * PWT, NONU, PD, ELPT, UNC, BFLCL, *TRCL, TRCL, MAT, RHO, each followed by
 * an optional '=' and its value; other words are passed over. A value that
 * cannot be read is a warning "Cell %d: invalid value for X parameter"; a
 * repeated keyword the warning "Cell %d: X specified multiple times, using
 * last value". FILL arrays may use the repeat shorthand (nR, nJ...). What
 * cannot be taken as written is described in out_params->problem.
 * Returns 0, or -1 (VEXO_ERR_NULL_ARG) when out_params is NULL. */
VEXO_API int parse_cell_parameters(const char* params_str, vexo_cell_params_t* out_params, int cell_id);

/* Frees the record's fill array; the record may then be reused. */
VEXO_API void vexo_cell_params_free(vexo_cell_params_t* params);

/* Converts one cell card into a cell of `sys` (appended in card order) with
 * its parameters applied, and fills its record in `model` (may be NULL).
 * Returns the cell's root node id; VEXO_CELL_LIKE_PENDING for a LIKE n BUT
 * cell (its region comes from vexo_resolve_like_cells); VEXO_INVALID_ID with
 * VEXO_ERR_PARSE_ERROR (or the error of the failing step) recorded, the
 * message naming the cell and its line: geometry that does not parse, an
 * unknown FILL or TRCL transformation, an invalid inline transformation, a
 * FILL array whose length does not match its ranges, a LAT other than 1
 * or 2. `#n` complements are recorded, not resolved. Needs exclusive access
 * to the system. */
VEXO_API vexo_node_id_t vexo_convert_cell(vexo_system_t* sys, const mcnp_cell_t* cell, mcnp_model_t* model);

/* Gives every waiting LIKE n BUT cell of the model a copy of its template's
 * region (templates first, whatever their order in the deck) and every
 * parameter of the template that its BUT list did not replace. Returns the
 * number of cells resolved, or -1 with VEXO_ERR_PARSE_ERROR naming the cell:
 * "Cell %d: LIKE references unknown cell %d", "Cell %d: LIKE chain through
 * cell %d refers back to itself". */
VEXO_API int vexo_resolve_like_cells(vexo_system_t* sys, mcnp_model_t* model);

/* Moves the region of every cell whose record has a TRCL (the region as
 * written is kept as original_root_node_id), and its fill with it: the
 * cell's fill_transform becomes the TRCL applied after the FILL's own
 * transformation (an inline transformation; the record's
 * fill_transform_written keeps the card's TR number). Cell complements
 * inside such a region must be resolved. Returns the number of cells moved, or -1 with
 * VEXO_ERR_PARSE_ERROR: "Cell %d: TRCL=%d references unknown transform",
 * "Cell %d: TRCL=%d is not invertible", "Cell %d: inline TRCL is not
 * invertible", "Cell %d: Failed to apply TRCL transform". */
VEXO_API int vexo_apply_trcl_transforms(vexo_system_t* sys, mcnp_model_t* model);

#ifdef __cplusplus
}
#endif

#endif /* CELL_CONV_H */
