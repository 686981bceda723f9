/*
 * vexo_interrupt.h - the process-wide interruption flag.
 *
 * Set from a signal handler or another thread; long loops poll it at the top
 * of each outer iteration and fail with VEXO_ERR_INTERRUPTED "Operation
 * interrupted". They never clear it themselves.
 */
#ifndef VEXO_INTERRUPT_H
#define VEXO_INTERRUPT_H

#include <stdbool.h>

#include "vexo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Async-signal-safe. */
VEXO_API void vexo_interrupt(void);
VEXO_API void vexo_clear_interrupt(void);
VEXO_API bool vexo_interrupted(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_INTERRUPT_H */
