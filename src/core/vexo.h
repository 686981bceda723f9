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
#include "vexo_ops.h"
#include "vexo_eval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library version, "0.1.0"; static string. */
VEXO_API const char* vexo_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_H */
