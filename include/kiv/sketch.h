/* Offscreen software-GL drawing objects: "sketch" (a GL picture in its own
   pixel buffer) and "sketch_image" (a plain picture), both of the "nobox"
   namespace and driven by message; and the native image buffers under
   them: 8-bit blue, green, red, alpha pixels, top row first. */
#ifndef KIV_SKETCH_H
#define KIV_SKETCH_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _sketch_native_image {
    unsigned char *pixels;
    t_int32 width;
    t_int32 height;
    t_int32 rowstride; /* bytes a row: a multiple of 16 */
    t_int32 bytesperpixel;
    t_int32 bitspercomponent;
    void *platformimage; /* a juce::Image over the same pixels */
} t_sketch_native_image;

typedef struct _sketch_context {
    void *platformcontext;
    t_sketch_native_image *target;
} t_sketch_context;

/* Flags of sketch_native_image_copypixels and _copychannel. */
enum {
    SKETCH_COPY_SRC_DOUBLED = 1,
    SKETCH_COPY_DST_DOUBLED = 2,
    SKETCH_COPY_BLEND = 4,
    SKETCH_COPY_IGNORE_SRC_ALPHA = 8,
    SKETCH_COPY_INVERT = 16
};

#ifdef KIV_INTERNAL
/* The classes: made at start-up. */
KIV_EXPORT void sketch_init(void);

/* Native images. Functions answering a number answer 0, or -1 for a null
   image, missing pixels or arguments out of range. New images are zeroed. */
KIV_EXPORT t_sketch_native_image *sketch_native_image_new(long width, long height);
KIV_EXPORT void sketch_native_image_free(t_sketch_native_image *image);
KIV_EXPORT long sketch_native_image_getwidth(t_sketch_native_image *image);
KIV_EXPORT long sketch_native_image_getheight(t_sketch_native_image *image);
KIV_EXPORT long sketch_native_image_getrowstride(t_sketch_native_image *image);
KIV_EXPORT unsigned char *sketch_native_image_getdata(t_sketch_native_image *image);
KIV_EXPORT long sketch_native_image_getformat(t_sketch_native_image *image);
KIV_EXPORT long sketch_native_image_getpixelfloat(t_sketch_native_image *image, long x, long y, float *rgba);
KIV_EXPORT long sketch_native_image_setpixelfloat(t_sketch_native_image *image, long x, long y, const float *rgba);
KIV_EXPORT long sketch_native_image_getpixelchar(t_sketch_native_image *image, long x, long y, unsigned char *rgba);
KIV_EXPORT long sketch_native_image_setpixelchar(t_sketch_native_image *image, long x, long y,
                                                 const unsigned char *rgba);
KIV_EXPORT long sketch_native_image_clearchar(t_sketch_native_image *image, const unsigned char *rgba);
KIV_EXPORT long sketch_native_image_clearfloat(t_sketch_native_image *image, const float *rgba);
KIV_EXPORT long sketch_native_image_clearchannelchar(t_sketch_native_image *image, long channel, unsigned char value);
KIV_EXPORT long sketch_native_image_clearchannelfloat(t_sketch_native_image *image, long channel, float value);
KIV_EXPORT long sketch_native_image_copypixels(t_sketch_native_image *dst, t_sketch_native_image *src, long flags,
                                               long dx, long dy, long w, double alpha, long h, long sx, long sy,
                                               long cw, long ch);
KIV_EXPORT long sketch_native_image_copychannel(t_sketch_native_image *dst, t_sketch_native_image *src, long flags,
                                                long dstchannel, long srcchannel, double alpha);
KIV_EXPORT long sketch_native_image_adjustchannel(t_sketch_native_image *image, long channel, double scale,
                                                  double offset);
KIV_EXPORT long sketch_native_image_flip(t_sketch_native_image *image, long horizontal, long vertical);
KIV_EXPORT long sketch_native_image_swapxy(t_sketch_native_image *dst, t_sketch_native_image *src);
/* Channel numbers of "red", "green", "blue", "alpha" (2, 1, 0, 3); -1 for others. */
KIV_EXPORT long sketch_native_image_channel_sym2int(t_symbol *name);
/* Decodes an image file (an absolute native path); null when it cannot be
   read or a side exceeds the drawing interface's limit. */
KIV_EXPORT t_sketch_native_image *sketch_native_image_from_file(const char *nativepath);
/* Copies a drawing-interface image surface; null when it has no pixels. */
KIV_EXPORT t_sketch_native_image *sketch_native_image_newfromjsurface(struct _jsurface *surface);

/* Offscreen GL contexts; one process-wide current one. */
KIV_EXPORT void sketch_sys_init(void);
KIV_EXPORT t_sketch_context *sketch_create_context(t_sketch_native_image *image, void *parameters);
KIV_EXPORT long sketch_destroy_context(t_sketch_context *context);
KIV_EXPORT long sketch_setcontext_sys(t_sketch_context *context);
KIV_EXPORT t_sketch_context *sketch_getcontext_sys(void);
KIV_EXPORT long sketch_swap_buffers(t_sketch_context *context);
KIV_EXPORT long sketch_update_context(t_sketch_context *context);
#endif

KIV_END_C

#endif
