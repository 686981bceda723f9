/*
 * mcnp_parser.h - the MCNP deck reader: an input deck read into textual
 * records (title, cell, surface, material, transformation and other data
 * cards). Nothing here interprets geometry; the conversion into a geometry
 * system reads these records.
 *
 * Every string and record belongs to the context's arena and lives until
 * mcnp_context_destroy. Records are kept in card order; the find functions
 * look cards up by their user number through hash maps, so numbers as large
 * as 99,999,999 cost no memory beyond their own record.
 */
#ifndef MCNP_PARSER_H
#define MCNP_PARSER_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "vexo_export.h"
#include "arena.h"
#include "vexo_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the first block of the per-card scratch arena. */
#define MCNP_SCRATCH_ARENA_SIZE ((size_t)4194304)

/* Same numbering as vexo_boundary_type_t. */
typedef enum mcnp_boundary_type {
  SURFACE_TRANSMISSIVE = 0,
  SURFACE_REFLECTIVE = 1,
  SURFACE_WHITE = 2,
  SURFACE_PERIODIC = 3,
  SURFACE_VACUUM = 4
} mcnp_boundary_type_t;

typedef enum parser_state {
  STATE_TITLE_CARD = 0,
  STATE_CELL_BLOCK = 1,
  STATE_SURFACE_BLOCK = 2,
  STATE_DATA_BLOCK = 3,
  STATE_DONE = 4 /* after the blank line that ends the data block */
} parser_state_t;

/* One cell card. Strings are NULL when absent. */
typedef struct mcnp_cell {
  int cell_id;
  int material_id;            /* 0: void */
  double density;             /* as written: < 0 g/cm3, > 0 atoms/barn-cm; 0 for void */
  double importance;          /* not filled by the reader */
  char* geometry_definition;  /* geometry words joined by single blanks; a LIKE
                                 cell holds "LIKE n BUT" */
  char* parameters;           /* keyword words joined by single blanks */
  char* comments;             /* comment lines before the card, each ending in '\n' */
  char* inline_comment;       /* text after '$' on the card's last line, trimmed */
  int line;                   /* physical line where the card starts (1-based) */
} mcnp_cell_t;

typedef struct mcnp_surface {
  int surface_id;
  char* mnemonic;             /* surface type word as written */
  char* coefficients_str;     /* rest of the card after the mnemonic */
  char* comments;             /* not filled by the reader */
  mcnp_boundary_type_t boundary_type;
  int transform_id;           /* 0: none */
  int periodic_surface_id;    /* 0: none */
  int line;
} mcnp_surface_t;

typedef struct mcnp_transform {
  int transform_id;
  char* definition;           /* the entries after the card name */
  int is_star;                /* 1 for *TRn: rotation entries in degrees */
  int line;
} mcnp_transform_t;

typedef struct mcnp_material {
  int material_id;
  char* definition;           /* the rest of the card after the name */
  char* comments;             /* not filled by the reader */
  int line;
} mcnp_material_t;

/* Any other data card (MT, M0, IMP, U, FILL, tallies, source...). */
typedef struct mcnp_data_card {
  char* name;                 /* the first word as written, e.g. "mt3", "imp:n" */
  char* definition;           /* the rest of the card, or NULL */
  int line;
} mcnp_data_card_t;

typedef struct mcnp_context {
  arena_t arena;              /* every record and string of the deck */
  char* source_filename;      /* copy of the path, or NULL */
  char* title_card;
  time_t parse_time;          /* left zero */
  mcnp_cell_t** cells;
  size_t cell_count, cell_capacity;
  mcnp_surface_t** surfaces;
  size_t surface_count, surface_capacity;
  mcnp_material_t** materials;
  size_t material_count, material_capacity;
  mcnp_transform_t** transforms;
  size_t transform_count, transform_capacity;
  size_t parse_errors, parse_warnings; /* not advanced by the reader */
  arena_t scratch;            /* per-card work space, emptied after every card */
  char* message;              /* the MESSAGE block's lines, each ending in '\n', or NULL */
  mcnp_data_card_t** data_cards;
  size_t data_card_count, data_card_capacity;
  /* user number -> index into the array above, first card of a number */
  vexo_int_map_t cell_map;
  vexo_int_map_t surface_map;
  vexo_int_map_t material_map;
  vexo_int_map_t transform_map;
} mcnp_context_t;

typedef struct mapped_file {
  const char* content;        /* read-only mapping of the whole file */
  size_t size;
  int fd;
} mapped_file_t;

/* A new empty context (placeholder title), owned by the caller and released
 * with mcnp_context_destroy. `filename` (copied; may be NULL) names the
 * source in logs. NULL with VEXO_ERR_OUT_OF_MEMORY when memory runs out. */
VEXO_API mcnp_context_t* mcnp_context_create(const char* filename);
/* Frees the context, its arenas and maps; NULL is accepted. */
VEXO_API void mcnp_context_destroy(mcnp_context_t* ctx);

/* Reads the deck at `filename` (memory-mapped) into a new context stored in
 * *out_context (caller owns it). Returns 1, or 0 with *out_context NULL and
 * the error record set: VEXO_ERR_NULL_ARG, VEXO_ERR_FILE_NOT_FOUND or
 * VEXO_ERR_FILE_READ "ERROR: Could not open or map file: <path>",
 * VEXO_ERR_PARSE_ERROR for a malformed deck (the message names the line and
 * the first characters of the card), VEXO_ERR_UNSUPPORTED for READ cards
 * and vertical input format, VEXO_ERR_INTERRUPTED, VEXO_ERR_OUT_OF_MEMORY. */
VEXO_API int mcnp_parse_file(const char* filename, mcnp_context_t** out_context);
/* The same over a text in memory: `len` bytes of `input`, or strlen(input)
 * when `len` is 0. The text needs no terminating NUL. */
VEXO_API int mcnp_parse_string(const char* input, size_t len, mcnp_context_t** out_context);

/* The first card with the given number, or NULL (also for a NULL context).
 * Borrowed from the context. */
VEXO_API mcnp_cell_t* mcnp_context_find_cell(const mcnp_context_t* ctx, int32_t cell_id);
VEXO_API mcnp_surface_t* mcnp_context_find_surface(const mcnp_context_t* ctx, int32_t surface_id);
VEXO_API mcnp_material_t* mcnp_context_find_material(const mcnp_context_t* ctx, int32_t material_id);
VEXO_API mcnp_transform_t* mcnp_context_find_transform(const mcnp_context_t* ctx, int32_t transform_id);

#ifdef __cplusplus
}
#endif

#endif /* MCNP_PARSER_H */
