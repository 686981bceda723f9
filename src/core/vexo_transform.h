/*
 * vexo_transform.h - coordinate transformations as a system stores them.
 */
#ifndef VEXO_TRANSFORM_H
#define VEXO_TRANSFORM_H

#include <stdint.h>
#include <stdbool.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* data and cosines hold the same normalized values: the displacement, then
 * nine rotation entries (rows of R), zeros beyond value_count. value_count is
 * 3 for a translation and 12 with rotation. */
typedef struct vexo_transform {
  int32_t transform_id;
  double data[12];
  double cosines[12];
  int32_t value_count;
  bool degrees;        /* always false after normalization */
  int32_t from_inline; /* 1 when created from values written inline */
} vexo_transform_t;

struct vexo_system;

/* Normalizes MCNP TR values: a displacement, 0, 3, 5, 6 or 9 rotation
 * entries (cosines, or angles in degrees when `degrees`) and an optional
 * trailing M flag (+1 or -1). Partial rotations are completed; a full
 * rotation whose rows are orthonormal within 1e-3 (cosines printed to four
 * digits) is re-orthonormalized. `out` receives 12 values (displacement, then
 * rows r0, r1, r2) with *out_count = 12, or the displacement and zeros with
 * *out_count = 3. Returns 0, or -1 with VEXO_ERR_INVALID_ARG / NULL_ARG. */
VEXO_API int vexo_normalize_mcnp_transform_values(const double* data, int value_count, bool degrees,
                                                  double* out, int* out_count);

/* Adds transformation TR`transform_id` (> 0), or overwrites the values of an
 * existing one with that number. Returns 0, or -1 with the error recorded
 * (the message names TR`transform_id`). Invalidates the query caches. */
VEXO_API int vexo_add_transform(struct vexo_system* sys, int32_t transform_id, const double* data,
                                int value_count, bool degrees);
/* Adds a transformation written inline (on a FILL or TRCL) and returns its
 * new number; an inline transformation with the same values returns the
 * existing number. -1 on failure. */
VEXO_API int32_t vexo_add_inline_transform(struct vexo_system* sys, const double* data, int value_count,
                                           bool degrees);
/* Moves the inline numbering past the largest transformation number. */
VEXO_API void vexo_finalize_transform_ids(struct vexo_system* sys);
/* The record numbered `transform_id`, or NULL (always for 0). Borrowed until
 * the next edit of the system. */
VEXO_API const vexo_transform_t* vexo_get_transform(const struct vexo_system* sys, int32_t transform_id);

/* True for a NULL record or one without rotation. */
VEXO_API bool vexo_transform_is_translation_only(const vexo_transform_t* tr);
/* p' = d + x r0 + y r1 + z r2 (p + d without rotation). NULL record: no-op. */
VEXO_API void vexo_transform_point(const vexo_transform_t* tr, double* x, double* y, double* z);
/* The rotation part only. */
VEXO_API void vexo_transform_vector(const vexo_transform_t* tr, double* vx, double* vy, double* vz);
/* Moves a primitive by the transformation (or by its inverse). The output
 * kind may differ from the input kind. A NULL record copies the input.
 * False when the kind cannot be transformed exactly. */
VEXO_API bool vexo_apply_transform_to_primitive(const vexo_transform_t* tr, vexo_primitive_type_t in_type,
                                                const vexo_primitive_data_t* in_data,
                                                vexo_primitive_type_t* out_type, vexo_primitive_data_t* out_data);
VEXO_API bool vexo_apply_inverse_transform_to_primitive(const vexo_transform_t* tr, vexo_primitive_type_t in_type,
                                                        const vexo_primitive_data_t* in_data,
                                                        vexo_primitive_type_t* out_type,
                                                        vexo_primitive_data_t* out_data);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_TRANSFORM_H */
