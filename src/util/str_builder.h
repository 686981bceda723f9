/*
 * str_builder.h - text builder in two modes.
 *
 * Buffer mode (stream NULL): the whole text accumulates in arena memory.
 * Stream mode: a heap buffer owned by the builder is written to the stream
 * whenever it fills; call str_builder_flush, then str_builder_destroy.
 * Every failure sets the sticky error flag: all later appends fail until
 * str_builder_reset. buf[len] is NUL after every successful append.
 */
#ifndef VEXO_STR_BUILDER_H
#define VEXO_STR_BUILDER_H

#include <stddef.h>
#include <stdbool.h>
#include <stdio.h>

#include "vexo_export.h"
#include "vexo_error.h"
#include "arena.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct str_builder {
  char* buf;
  size_t capacity;
  size_t len;
  arena_t* arena; /* buffer mode: supplies buf */
  bool error;
  FILE* stream;   /* stream mode: receives the text */
} str_builder_t;

/* Buffer size writers use for stream mode. */
#define STR_BUILDER_STREAM_BUFFER ((size_t)1048576)

VEXO_API void str_builder_init(str_builder_t* sb, arena_t* arena, size_t initial_capacity);
/* buf_size must be at least 1; 0 or a failed allocation sets the error. */
VEXO_API void str_builder_init_stream(str_builder_t* sb, size_t buf_size, FILE* stream);
VEXO_API bool str_builder_putc(str_builder_t* sb, char c);
VEXO_API bool str_builder_puts(str_builder_t* sb, const char* str);
VEXO_API bool str_builder_write(str_builder_t* sb, const char* data, size_t n);
VEXO_API bool str_builder_int(str_builder_t* sb, int value);
VEXO_API bool str_builder_double(str_builder_t* sb, double value, int precision);
VEXO_API bool str_builder_printf(str_builder_t* sb, const char* fmt, ...) VEXO_PRINTF(2, 3);
VEXO_API size_t str_builder_finish(str_builder_t* sb);
/* The text so far (borrowed), NUL-terminated. */
VEXO_API const char* str_builder_get(str_builder_t* sb);
VEXO_API bool str_builder_error(const str_builder_t* sb);
VEXO_API bool str_builder_flush(str_builder_t* sb);
VEXO_API void str_builder_reset(str_builder_t* sb);
/* Stream mode: frees the buffer without flushing. Buffer mode: nothing. */
VEXO_API void str_builder_destroy(str_builder_t* sb);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_STR_BUILDER_H */
