/*
 * primitive_eval.h - point and interval evaluation and rigid transforms of
 * primitives.
 *
 * Sign convention: f < 0 inside a body or on the negative side of a
 * surface, f > 0 outside; a value <= 0 counts as inside.
 */
#ifndef VEXO_PRIMITIVE_EVAL_H
#define VEXO_PRIMITIVE_EVAL_H

#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexo_interval {
  double min, max;
} vexo_interval_t;

typedef enum vexo_box_relation {
  VEXO_RELATION_NEGATIVE = 0,  /* the box lies wholly on the negative side */
  VEXO_RELATION_POSITIVE = 1,  /* wholly on the positive side */
  VEXO_RELATION_INTERSECT = 2
} vexo_box_relation_t;

/* f(p). NULL data gives 1; an unknown kind logs a warning and gives 1. */
VEXO_API double vexo_primitive_eval(vexo_primitive_type_t type, const vexo_primitive_data_t* data, double x,
                                    double y, double z);
/* f when sense < 0, -f otherwise: <= 0 exactly on the chosen side. */
VEXO_API double vexo_primitive_eval_with_sense(vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                               int sense, double x, double y, double z);
/* An enclosure of f over the box; [-1e30, 1e30] for an unknown kind. */
VEXO_API vexo_interval_t vexo_primitive_interval_eval(vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                                      const vexo_bbox_t* box);
/* Applies the 3x4 row-major matrix [R | t] (R orthonormal): p' = R p + t.
 * The output kind may differ from the input kind. False when the kind cannot
 * be transformed so (the output then holds a copy of the input). */
VEXO_API bool vexo_primitive_transform(vexo_primitive_type_t in_type, const vexo_primitive_data_t* in_data,
                                       const double* mat, vexo_primitive_type_t* out_type,
                                       vexo_primitive_data_t* out_data);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_PRIMITIVE_EVAL_H */
