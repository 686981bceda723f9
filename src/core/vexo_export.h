/*
 * vexo_export.h - symbol visibility of the public interface.
 *
 * The library is built with hidden visibility; only names marked VEXO_API
 * are exported from libvexo.
 */
#ifndef VEXO_EXPORT_H
#define VEXO_EXPORT_H

#if defined(__GNUC__)
#define VEXO_API __attribute__((visibility("default")))
#else
#define VEXO_API
#endif

#endif /* VEXO_EXPORT_H */
