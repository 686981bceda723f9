/*
 * vexo_transform.h - coordinate transformations as a system stores them.
 */
#ifndef VEXO_TRANSFORM_H
#define VEXO_TRANSFORM_H

#include <stdint.h>
#include <stdbool.h>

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
  int32_t from_inline; /* 1 when created from an inline specification */
} vexo_transform_t;

#ifdef __cplusplus
}
#endif

#endif /* VEXO_TRANSFORM_H */
