/*
 * vexo_log.h - the library log: one line per message, level name in
 * brackets, to stderr, stdout, a stream or a callback.
 *
 * The configuration is process-wide and unsynchronised: set it before worker
 * threads start. vexo_log_write may be called from any thread.
 */
#ifndef VEXO_LOG_H
#define VEXO_LOG_H

#include <stdio.h>

#include "vexo_export.h"
#include "vexo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vexo_log_level {
  VEXO_LOG_LEVEL_NONE = 0,
  VEXO_LOG_LEVEL_ERROR = 1,
  VEXO_LOG_LEVEL_WARN = 2,
  VEXO_LOG_LEVEL_INFO = 3,
  VEXO_LOG_LEVEL_DEBUG = 4,
  VEXO_LOG_LEVEL_TRACE = 5
} vexo_log_level_t;

typedef enum vexo_log_target {
  VEXO_LOG_TARGET_STDERR = 0,
  VEXO_LOG_TARGET_STDOUT = 1,
  VEXO_LOG_TARGET_FILE = 2,
  VEXO_LOG_TARGET_CALLBACK = 3
} vexo_log_target_t;

typedef void (*vexo_log_callback_t)(int level, const char* file, int line, const char* message,
                                    void* callback_data);

typedef struct vexo_log_config {
  vexo_log_level_t level;
  vexo_log_target_t target;
  FILE* file; /* not owned */
  vexo_log_callback_t callback;
  void* callback_data;
  int show_timestamp;
  int show_level;
  int show_location;
} vexo_log_config_t;

/* Always equal to the configured level; test it before building a costly
 * message (vexo_log_enabled). */
VEXO_API extern int g_vexo_log_level;

#define vexo_log_enabled(level) ((int)(level) <= g_vexo_log_level)

VEXO_API void vexo_log_write(int level, const char* file, int line, const char* fmt, ...)
    VEXO_PRINTF(4, 5);
VEXO_API void vexo_log_set_level(int level);
VEXO_API int vexo_log_get_level(void);
/* A non-NULL stream sets target FILE; NULL returns to stderr. */
VEXO_API void vexo_log_set_file(FILE* file);
/* A non-NULL callback sets target CALLBACK; NULL returns to stderr. */
VEXO_API void vexo_log_set_callback(vexo_log_callback_t cb, void* user_data);
VEXO_API void vexo_log_show_timestamp(int enable);
VEXO_API void vexo_log_show_location(int enable);

#define VEXO_LOG_ERROR(...) vexo_log_write(VEXO_LOG_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define VEXO_LOG_WARN(...) vexo_log_write(VEXO_LOG_LEVEL_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define VEXO_LOG_INFO(...) vexo_log_write(VEXO_LOG_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define VEXO_LOG_DEBUG(...) vexo_log_write(VEXO_LOG_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define VEXO_LOG_TRACE(...) vexo_log_write(VEXO_LOG_LEVEL_TRACE, __FILE__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif /* VEXO_LOG_H */
