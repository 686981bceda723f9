/*
 * compat.h - platform shims: string helpers, temporary files, directories.
 */
#ifndef VEXO_COMPAT_H
#define VEXO_COMPAT_H

#include <stddef.h>
#include <stdio.h>

#include "vexo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Heap copy the caller frees; NULL for NULL. */
VEXO_API char* vexo_strdup(const char* s);
/* Creates a unique file from "/tmp/vexo_XXXXXX" opened for writing, and
 * writes its path to path_out (at least VEXO_TMPFILE_PATH_SIZE bytes).
 * NULL on failure, leaving no file behind. */
#define VEXO_TMPFILE_PATH_SIZE 17
VEXO_API FILE* vexo_tmpfile(char* path_out);
/* Byte-wise, folding only ASCII A-Z. NULL sorts before everything. */
VEXO_API int vexo_strcasecmp(const char* a, const char* b);
VEXO_API int vexo_strncasecmp(const char* a, const char* b, size_t n);

typedef struct vexo_dir vexo_dir_t;
/* NULL for a NULL path, a failed open or a failed allocation. */
VEXO_API vexo_dir_t* vexo_dir_open(const char* path);
/* Next entry name (borrowed until the next call), "." and ".." included;
 * NULL at the end. */
VEXO_API const char* vexo_dir_next(vexo_dir_t* dir);
VEXO_API void vexo_dir_close(vexo_dir_t* dir);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_COMPAT_H */
