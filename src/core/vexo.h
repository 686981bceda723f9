/*
 * vexo.h - the public interface of libvexo: include this one header.
 *
 * Conventions: functions record an error (vexo_error.h) and return -1, NULL,
 * 0 or the invalid id on failure; success never clears the error record.
 * Records the library allocates are paired _create/_destroy; destroy and free
 * functions accept NULL. Callers keep 32-bit indices across edits, never
 * pointers.
 */
#ifndef VEXO_H
#define VEXO_H

#include "vexo_export.h"
#include "vexo_error.h"
#include "vexo_interrupt.h"
#include "vexo_log.h"
#include "arena.h"
#include "str_builder.h"
#include "compat.h"
#include "vexo_types.h"
#include "vexo_system.h"
#include "vexo_transform.h"
#include "vexo_materials.h"
#include "vexo_tolerance.h"
#include "primitive_create.h"
#include "primitive_desc.h"
#include "primitive_eval.h"
#include "bbox.h"
#include "mcnp_lexer.h"
#include "vexo_mcnp.h"
#include "vexo_cell_complement.h"
#include "surface_conv.h"
#include "cell_conv.h"
#include "mcnp_conversion.h"
#include "vexo_ops.h"
#include "vexo_eval.h"
#include "vexo_simplify.h"
#include "vexo_macrobody.h"
#include "vexo_universe.h"
#include "vexo_spatial_index.h"
#include "vexo_public_api.h"
#include "vexo_export_context.h"
#include "mcnp_str.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library version, "0.1.0"; static string. */
VEXO_API const char* vexo_version(void);

/* Lifecycle. vexo_create records VEXO_ERR_OUT_OF_MEMORY "Failed to allocate
 * CSG system" on failure; vexo_destroy accepts NULL. */
VEXO_API vexo_system_t* vexo_create(void);
VEXO_API void vexo_destroy(vexo_system_t* sys);
VEXO_API void vexo_reset(vexo_system_t* sys);
/* The system's configuration, or VEXO_CONFIG_DEFAULT for NULL. */
VEXO_API vexo_config_t vexo_get_config(const vexo_system_t* sys);
/* Copies the whole record after checking its ranges (abs_tol > 0, bounded
 * void depth and probes, ...); 0, or -1 with VEXO_ERR_INVALID_ARG. NULL
 * arguments do nothing and return 0. */
VEXO_API int vexo_set_config(vexo_system_t* sys, const vexo_config_t* config);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_H */
