/*
 * primitive_desc.h - the descriptor table: one row per primitive kind.
 */
#ifndef VEXO_PRIMITIVE_DESC_H
#define VEXO_PRIMITIVE_DESC_H

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind's name ("plane", "sphere", ...); "invalid" for 0, "unknown"
 * above 22. Static string. */
VEXO_API const char* vexo_primitive_type_name(vexo_primitive_type_t type);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PRIMITIVE_DESC_H */
