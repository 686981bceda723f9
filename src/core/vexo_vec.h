/*
 * vexo_vec.h - growable array records.
 *
 * Every array of a system is a {data, count, capacity} record. Growth goes to
 * count + 1 from empty and otherwise doubles (see vexo_vec_impl.hpp).
 */
#ifndef VEXO_VEC_H
#define VEXO_VEC_H

#include <stddef.h>

/* Declares a vector record `name` over element type `T`. */
#define VEXO_VEC_DECLARE(name, T) \
  typedef struct name {           \
    T* data;                      \
    size_t count;                 \
    size_t capacity;              \
  } name

VEXO_VEC_DECLARE(vexo_size_vec_t, size_t);

#endif /* VEXO_VEC_H */
