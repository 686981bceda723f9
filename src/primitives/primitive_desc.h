/*
 * primitive_desc.h - the descriptor table: one row per primitive kind, with
 * the kind's name and its point evaluation, box, interval evaluation and
 * rigid transform.
 */
#ifndef VEXO_PRIMITIVE_DESC_H
#define VEXO_PRIMITIVE_DESC_H

#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"
#include "primitive_eval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* f(p) of one record; negative inside, positive outside. */
typedef double (*prim_eval_fn)(const vexo_primitive_data_t* data, double x, double y, double z);
/* A box holding every point with f <= 0. */
typedef vexo_bbox_t (*prim_bbox_fn)(const vexo_primitive_data_t* data);
/* An enclosure of f over the box. */
typedef vexo_interval_t (*prim_interval_eval_fn)(const vexo_primitive_data_t* data, const vexo_bbox_t* box);
/* The record under p' = R p + t (matrix: 12 doubles, row-major [R | t]);
 * false when the kind cannot be carried over exactly. */
typedef bool (*prim_transform_fn)(const vexo_primitive_data_t* in_data, const double* matrix,
                                  vexo_primitive_type_t* out_type, vexo_primitive_data_t* out_data);

typedef struct vexo_primitive_desc {
  const char* name;
  prim_eval_fn eval;
  prim_bbox_fn bbox;
  prim_interval_eval_fn interval_eval;
  prim_transform_fn transform;
} vexo_primitive_desc_t;

/* The kind's row, or NULL for 0 and kinds above 22. The row is static. */
VEXO_API const vexo_primitive_desc_t* vexo_primitive_get_desc(vexo_primitive_type_t type);

/* The kind's name ("plane", "sphere", ...); "invalid" for 0, "unknown"
 * above 22. Static string. */
VEXO_API const char* vexo_primitive_type_name(vexo_primitive_type_t type);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PRIMITIVE_DESC_H */
