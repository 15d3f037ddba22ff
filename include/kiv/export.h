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

/* Marks the kernel API. The executable exports every name the public headers
   declare that the kernel defines; the rest of the kernel stays local. */
#define KIV_EXPORT __attribute__((visibility("default")))

#endif
