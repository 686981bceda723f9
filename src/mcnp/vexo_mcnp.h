/*
 * vexo_mcnp.h - MCNP models: a geometry system paired with the per-cell
 * MCNP parameters the system has no place for (importances, VOL, TMP, TRCL,
 * LIKE references), the writer settings, and loading a deck.
 *
 * A model's parameter array is index-parallel to its system's cell array and
 * follows it through the system's cell hooks while the model lives.
 */
#ifndef VEXO_MCNP_H
#define VEXO_MCNP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vexo_export.h"
#include "vexo_system.h"
#include "mcnp_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writer settings (see the MCNP writer). */
typedef struct mcnp_export_config {
  int32_t surface_policy;  /* 0: macrobodies as such, 1: as component surfaces */
  int32_t trcl_mode;       /* 0: keep TRCL, 1: bake it into the cell */
  int32_t transform_mode;  /* 0: as given, 1: all inline, 2: all TR cards */
  int32_t mcnp_max_col;
  int32_t mcnp_cont_indent;
} mcnp_export_config_t;

/* 0, 0, 0, 80, 5. */
VEXO_API extern const mcnp_export_config_t MCNP_EXPORT_CONFIG_DEFAULT;

/* MCNP-only data of one cell. */
typedef struct mcnp_cell_params {
  double imp_n, imp_p, imp_e; /* default 1.0 */
  double vol, tmp, pwt;       /* tmp in MeV as written */
  int nonu;
  double pd, elpt;
  int unc, bflcl;
  int trcl;                   /* transformation applied to the cell (an inline
                                 TRCL's registered id) */
  int trcl_inline, trcl_degrees, trcl_count;
  double trcl_data[13];
  int fill_transform_inline, fill_transform_degrees, fill_transform_count;
  double fill_transform_data[13];
  int like_cell_id;           /* non-zero while a LIKE n BUT cell waits */
  int fill_transform_written; /* TR number the card's FILL names, when a TRCL
                                 made the cell's fill_transform the composed
                                 placement (the writer keeps the card's) */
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
  unsigned int has_trcl : 1;
  unsigned int has_mat : 1;
  unsigned int has_rho : 1;
} mcnp_cell_params_t;

typedef struct mcnp_model {
  vexo_system_t* sys;
  int owns_sys;               /* 1: destroyed with the model */
  mcnp_cell_params_t* cell_params; /* one per cell of sys, same order */
  size_t cell_params_count, cell_params_capacity;
  mcnp_export_config_t export_config;
} mcnp_model_t;

/* Reads the deck at `filename` and converts it into a model the caller owns
 * (mcnp_model_destroy), tagged VEXO_SOURCE_MCNP. NULL on failure:
 * VEXO_ERR_NULL_ARG for a NULL name, the errors of mcnp_convert_to_model
 * (the reader's, then those of the transformation, surface and cell cards,
 * each naming the card and its line), VEXO_ERR_INVALID_ID "Duplicate cell
 * IDs". */
VEXO_API mcnp_model_t* mcnp_load(const char* filename);
/* mcnp_load over a text in memory (`len` bytes, or strlen when 0), written to
 * a temporary file that is removed afterwards. NULL as mcnp_load, and
 * VEXO_ERR_FILE_WRITE when the temporary file cannot be written. */
VEXO_API mcnp_model_t* mcnp_load_string(const char* input, size_t len);

/* A model over `sys` that does not own it, with the default writer settings
 * and one default parameter record per cell already in the system; installs
 * the cell hooks. NULL (VEXO_ERR_NULL_ARG, VEXO_ERR_OUT_OF_MEMORY) on
 * failure. */
VEXO_API mcnp_model_t* mcnp_model_wrap(vexo_system_t* sys);
/* Removes the model's hooks from its system, destroys the system when owned,
 * frees the model. NULL is accepted. */
VEXO_API void mcnp_model_destroy(mcnp_model_t* model);
/* Makes the model the system's cell-hook user data and installs its three
 * callbacks: added cells get a default record, copied cells copy theirs,
 * removed cells drop theirs. */
VEXO_API void mcnp_model_register_hooks(mcnp_model_t* model);
/* Grows the parameter array to hold at least `cap` records (64 from empty,
 * then doubling). 0, or -1 for a NULL model (VEXO_ERR_NULL_ARG) or when
 * memory runs out (VEXO_ERR_OUT_OF_MEMORY). */
VEXO_API int mcnp_model_reserve_params(mcnp_model_t* model, size_t cap);
/* Appends a default record (importances 1, everything else 0); its index,
 * or -1. */
VEXO_API int mcnp_model_add_params(mcnp_model_t* model);
/* The record of cell index `idx`, or NULL when the model is NULL or idx is
 * not below the count. Borrowed until the next cell edit. */
VEXO_API mcnp_cell_params_t* mcnp_cell_params(mcnp_model_t* model, size_t idx);
VEXO_API const mcnp_cell_params_t* mcnp_cell_params_const(const mcnp_model_t* model, size_t idx);

/* Writing decks. Each writes the model's (or the system's) geometry,
 * materials and transformations as an MCNP deck, lines wrapped at the
 * configured width (80) with five-blank continuations, numbers that read
 * back exactly. The model variants take their settings from the model's
 * export_config and the MCNP-only cell values (importances, VOL, TMP, TRCL,
 * ...) from its parameter records; the system variants write macrobodies as
 * macrobody cards, deduplicate surfaces as the system's configuration says
 * and give every cell IMP:N=1 IMP:P=1.
 *
 * Writing changes the system: leaves without a surface number get one (new
 * surface records), and with surface_policy 1 macrobodies in cell regions
 * are replaced by their component surfaces.
 *
 * Return 0 when the whole geometry was written, else -1 with the error
 * recorded: VEXO_ERR_NULL_ARG, VEXO_ERR_FILE_WRITE (the file cannot be
 * opened or written), VEXO_ERR_EXPORT_FAILED (a cell or surface could not be
 * written; the rest of the deck is written all the same),
 * VEXO_ERR_INTERRUPTED, VEXO_ERR_OUT_OF_MEMORY. The stream variants leave
 * the stream open. */
VEXO_API int mcnp_export_stream(const mcnp_model_t* model, FILE* out);
VEXO_API int mcnp_export(const mcnp_model_t* model, const char* filename);
VEXO_API int mcnp_export_system_stream(vexo_system_t* sys, FILE* out);
VEXO_API int mcnp_export_system(vexo_system_t* sys, const char* filename);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_MCNP_H */
