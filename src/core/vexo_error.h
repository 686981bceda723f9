/*
 * vexo_error.h - error codes and the thread-local error record.
 *
 * A failing function records a code and a message beginning with its own
 * name, then returns its failure value. Success never clears the record, so
 * read it only after a call has reported failure.
 */
#ifndef VEXO_ERROR_H
#define VEXO_ERROR_H

#include "vexo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vexo_error {
  VEXO_OK = 0,
  VEXO_ERR_NULL_ARG = 1,
  VEXO_ERR_INVALID_ID = 2,
  VEXO_ERR_INVALID_ARG = 3,
  VEXO_ERR_INVALID_STATE = 4,
  VEXO_ERR_OUT_OF_MEMORY = 5,
  VEXO_ERR_FILE_NOT_FOUND = 6,
  VEXO_ERR_FILE_READ = 7,
  VEXO_ERR_FILE_WRITE = 8,
  VEXO_ERR_PARSE_ERROR = 9,
  VEXO_ERR_UNSUPPORTED = 10,
  VEXO_ERR_UNSUPPORTED_SURFACE = 11,
  VEXO_ERR_EXPORT_FAILED = 12,
  VEXO_ERR_NOT_IMPLEMENTED = 13,
  VEXO_ERR_INTERRUPTED = 14,
  VEXO_ERR_NOT_FOUND = 15,
  VEXO_ERR_EMPTY = 16,
  VEXO_ERR_OVERFLOW = 17
} vexo_error_t;

/* Size of the message buffer, NUL included; longer messages are cut off. */
#define VEXO_ERROR_MESSAGE_SIZE 256

#if defined(__GNUC__)
#define VEXO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VEXO_PRINTF(fmt_index, first_arg)
#endif

/* Store `code` and the formatted message (a NULL fmt leaves it empty). */
VEXO_API void vexo_set_error(int code, const char* fmt, ...) VEXO_PRINTF(2, 3);
VEXO_API void vexo_set_error_detail(int code, const char* fmt, ...) VEXO_PRINTF(2, 3);

VEXO_API int vexo_get_last_error(void);
/* The message, or the code's text when the message is empty. */
VEXO_API const char* vexo_get_error_detail(void);
/* The message, or "No error" when it is empty. */
VEXO_API const char* vexo_get_error(void);
VEXO_API void vexo_clear_error_detail(void);
/* Static text of a code; "Unknown error" for unknown codes. */
VEXO_API const char* vexo_error_string(int code);

/* Facade names. */
VEXO_API const char* vexo_error(void);
VEXO_API int vexo_error_code(void);
VEXO_API void vexo_error_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_ERROR_H */
