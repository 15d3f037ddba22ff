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

/* What an external object includes declares exactly what libKivAPI.so
   exports. The kernel's own functions and data are declared only under
   KIV_INTERNAL, which the programs built with the kernel define; an
   external never defines it. */

/* Marks the kernel API. The executable exports none of it: external objects
   reach these functions through libKivAPI.so, which start-up binds. */
#define KIV_EXPORT __attribute__((visibility("default")))

#endif
