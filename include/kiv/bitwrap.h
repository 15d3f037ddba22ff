/* Bitmap wrappers (8-bit, 4-plane pixels in memory) and separable
   resampling of one into another with a choice of filters. */
#ifndef KIV_BITWRAP_H
#define KIV_BITWRAP_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _bitwrap {
    unsigned char *data;
    t_int32 width;
    t_int32 height;
    t_int32 rowbytes;
    t_int32 planecount;
    t_int32 bitdepth;
    t_int32 reserved;
} t_bitwrap;

typedef double (*t_bitwrap_filter)(double x);

#ifdef KIV_INTERNAL
KIV_EXPORT extern double *bitwrap_lanczos3_kernel;
KIV_EXPORT extern double *bitwrap_mitchell_kernel;
KIV_EXPORT extern double *bitwrap_bspline_kernel;
KIV_EXPORT extern double *bitwrap_bell_kernel;
KIV_EXPORT extern double *bitwrap_triangle_kernel;
KIV_EXPORT extern double *bitwrap_box_kernel;
KIV_EXPORT extern double *bitwrap_filter_kernel;
#endif

KIV_EXPORT double bitwrap_filter_filter(double x);
KIV_EXPORT double bitwrap_box_filter(double x);
KIV_EXPORT double bitwrap_triangle_filter(double x);
KIV_EXPORT double bitwrap_bell_filter(double x);
KIV_EXPORT double bitwrap_bspline_filter(double x);
KIV_EXPORT double bitwrap_mitchell_filter(double x);
KIV_EXPORT double bitwrap_lanczos3_filter(double x);
#ifdef KIV_INTERNAL
KIV_EXPORT double bitwrap_sinc(double x);
#endif

KIV_EXPORT t_bitwrap_filter bitwrap_filter_default(t_bitwrap *src, t_bitwrap *dst);
/* 0, or -1 for mismatched or unsupported bitmaps, a null filter or no
   kernel table. A dimension of 1 is copied or replicated. */
KIV_EXPORT long bitwrap_interp(t_bitwrap *src, t_bitwrap *dst, t_bitwrap_filter filter, double support);
#ifdef KIV_INTERNAL
/* The support and table of a known filter; for another, the caller's
   support and a table made for it (kept until bitwrap_quit). 0, or -1 when
   no table could be had. */
KIV_EXPORT long bitwrap_filter_support(t_bitwrap_filter filter, double *support, double **table);
KIV_EXPORT double *bitwrap_kernelgen(t_bitwrap_filter filter, double support);
KIV_EXPORT void bitwrap_init(void);
KIV_EXPORT void bitwrap_quit(void);

KIV_EXPORT long bitwrap_set(t_bitwrap *x, unsigned char *data, long width, long height, long rowbytes,
                            long planecount, long bitdepth);
KIV_EXPORT long bitwrap_data_set(t_bitwrap *x, unsigned char *data);
KIV_EXPORT long bitwrap_width_set(t_bitwrap *x, long v);
KIV_EXPORT long bitwrap_height_set(t_bitwrap *x, long v);
KIV_EXPORT long bitwrap_rowbytes_set(t_bitwrap *x, long v);
KIV_EXPORT long bitwrap_planecount_set(t_bitwrap *x, long v);
KIV_EXPORT long bitwrap_bitdepth_set(t_bitwrap *x, long v);
KIV_EXPORT unsigned char *bitwrap_data_get(t_bitwrap *x);
KIV_EXPORT long bitwrap_width_get(t_bitwrap *x);
KIV_EXPORT long bitwrap_height_get(t_bitwrap *x);
KIV_EXPORT long bitwrap_rowbytes_get(t_bitwrap *x);
KIV_EXPORT long bitwrap_planecount_get(t_bitwrap *x);
KIV_EXPORT long bitwrap_bitdepth_get(t_bitwrap *x);
#endif
KIV_EXPORT long bitwrap_wrap_gworld(void *gworld, t_bitwrap *x);

KIV_END_C

#endif
