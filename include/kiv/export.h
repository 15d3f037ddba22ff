/* Visibility and linkage of the kernel's C API. */
#ifndef KIV_EXPORT_H
#define KIV_EXPORT_H

#ifdef __cplusplus
#define KIV_BEGIN_C extern "C" {
#define KIV_END_C }
#else
#define KIV_BEGIN_C
#define KIV_END_C
#endif

/* Every function external objects may call is marked KIV_EXPORT; the rest of
   the kernel is hidden. */
#define KIV_EXPORT __attribute__((visibility("default")))

#endif
