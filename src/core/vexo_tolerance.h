/*
 * vexo_tolerance.h - tolerance comparison of numbers and primitives, and the
 * canonical form that makes equal surfaces compare equal.
 */
#ifndef VEXO_TOLERANCE_H
#define VEXO_TOLERANCE_H

#include <stdbool.h>
#include <stdint.h>

#include "vexo_export.h"
#include "vexo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Equal when identical, both below zero_threshold, within abs_tol, or within
 * rel_tol of the larger magnitude. A NULL tol means VEXO_CONFIG_DEFAULT. */
VEXO_API bool vexo_numbers_equal(double a, double b, const vexo_config_t* tol);

/* Rewrites data in place into the kind's one canonical form and sets
 * *inverted to 1 when the stored form is the negation of the given one
 * (planes only); *inverted is 0 otherwise. */
VEXO_API void vexo_canonicalize_primitive(vexo_primitive_type_t type, vexo_primitive_data_t* data,
                                          int8_t* inverted);

/* Field-by-field tolerance comparison of two canonical records. Planes may
 * match with opposite orientation, reported through *match_inverted (may be
 * NULL; set to 0 first). Kinds outside 1-22 never compare equal. */
VEXO_API bool vexo_primitives_equal(vexo_primitive_type_t type1, const vexo_primitive_data_t* data1,
                                    vexo_primitive_type_t type2, const vexo_primitive_data_t* data2,
                                    const vexo_config_t* tol, int8_t* match_inverted);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_TOLERANCE_H */
