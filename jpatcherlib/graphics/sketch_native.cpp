// Native image buffers of the sketch objects (blue, green, red, alpha bytes,
// top row first, rows 16-byte multiples) and the offscreen GL contexts that
// draw into them, with the one process-wide current sketch context.
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/cocoa_utils.h"
#include "kiv/jgraphics.h"
#include "kiv/post.h"
#include "kiv/sketch.h"
#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/symbol.h"

namespace {

// Holds pictures as plain byte buffers that both the pixel routines here and an offscreen GL
// context can write to directly. Images come from encoded files, from drawing surfaces or as blank
// buffers, and these paths meet in sketch_native_image_new, which fixes the row layout that the
// later pixel arithmetic relies on. The pixel routines check their arguments first and report
// failure by return value. A context borrows an image's pixels and does not own them, so the image
// has to outlive it. The pointer below records the current context; creating, setting and
// destroying contexts keep it up to date.
t_sketch_context *g_sketch_context = nullptr;

// Clamps before converting, because casting an out-of-range float to a byte is undefined. The
// product is truncated, so 0.5 gives 127 and only 1.0 or more gives 255.
inline unsigned char float2byte(float v)
{
    if (v > 1.f)
        return 255;
    // NaN fails both range comparisons, and v != v is what catches it.
    if (v < 0.f || v != v)
        return 0;
    return (unsigned char)(v * 255.f);
}

inline bool valid(const t_sketch_native_image *im) { return im && im->pixels; }

// A whole-numbered value clamped to a byte; NaN gives 0.
inline unsigned char byte_of(double v) { return v >= 255.0 ? 255 : v > 0.0 ? (unsigned char)v : 0; }

// Does no bounds check, so callers test or clip x and y first. The casts to size_t come before the
// multiplications so that large images do not overflow int arithmetic.
inline unsigned char *pixel(t_sketch_native_image *im, long x, long y)
{
    return im->pixels + (size_t)y * (size_t)im->rowstride + (size_t)x * 4;
}

} // namespace

// Decodes through a temporary drawing surface, then copies pixel by pixel into a new image owned
// by the caller. Nothing in the result refers to data, which may be freed as soon as this returns.
t_sketch_native_image *sketch_native_image_from_memory(const void *data, size_t size)
{
    if (!data || size == 0)
        return nullptr;
    // The drawing interface's reader checks declared sizes before decoding
    // (outside input) and keeps to its side limit.
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(data, (unsigned long)size);
    if (!s)
        return nullptr;
    // Copying a juce::Image takes a counted reference to its pixels, so decoded stays usable after
    // the surface is destroyed on the next line.
    juce::Image decoded = jgraphics_image_from_surface(s);
    jgraphics_surface_destroy(s);
    if (!decoded.isValid() || decoded.getWidth() > JGRAPHICS_MAX_IMAGE_SIDE ||
        decoded.getHeight() > JGRAPHICS_MAX_IMAGE_SIDE)
        return nullptr;
    t_sketch_native_image *im = sketch_native_image_new(decoded.getWidth(), decoded.getHeight());
    if (!im)
        return nullptr;
    const juce::Image::BitmapData bd(decoded, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < im->height; ++y) {
        unsigned char *dp = pixel(im, 0, y);
        for (int x = 0; x < im->width; ++x, dp += 4) {
            // Straight (not premultiplied) colour, as files hold it.
            const juce::Colour c = bd.getPixelColour(x, y);
            dp[0] = c.getBlue();
            dp[1] = c.getGreen();
            dp[2] = c.getRed();
            dp[3] = c.getAlpha();
        }
    }
    return im;
}

extern "C" {

// Returns a zeroed image that the caller releases with sketch_native_image_free, or null for a
// side outside 1 to JGRAPHICS_MAX_IMAGE_SIDE or when memory runs out.
t_sketch_native_image *sketch_native_image_new(long width, long height)
{
    if (width < 1 || height < 1 || width > JGRAPHICS_MAX_IMAGE_SIDE || height > JGRAPHICS_MAX_IMAGE_SIDE)
        return nullptr;
    auto *im = new (std::nothrow) t_sketch_native_image{};
    if (!im)
        return nullptr;
    im->width = (t_int32)width;
    im->height = (t_int32)height;
    // Rounds the row up to a multiple of 16 bytes: width 5 needs 20 bytes, 20 + 15 = 35, and
    // masking gives 32. Rows can therefore end in padding, so step between them by rowstride and
    // not by width * 4.
    im->rowstride = (t_int32)((width * 4 + 15) & ~15L);
    im->bytesperpixel = 4;
    im->bitspercomponent = 8;
    // Zeroed: old heap contents must never reach pixel reads, files or screens.
    im->pixels = static_cast<unsigned char *>(std::calloc((size_t)im->rowstride * (size_t)height, 1));
    if (!im->pixels) {
        delete im;
        return nullptr;
    }
    // Makes a juce::Image on the same pixels. If this fails, platformimage stays null from the
    // value initialisation and the image is still returned, so users of that field must allow for
    // null.
    if (t_jsurface *s = jgraphics_image_surface_create_for_data(im->pixels, JGRAPHICS_FORMAT_ARGB32, (int)width,
                                                                 (int)height, im->rowstride, nullptr, nullptr)) {
        im->platformimage = new (std::nothrow) juce::Image(jgraphics_image_from_surface(s));
        jgraphics_surface_destroy(s);
    }
    return im;
}

void sketch_native_image_free(t_sketch_native_image *image)
{
    if (!image)
        return;
    // The juce::Image goes first because it was made on the pixels freed next. The field is
    // untyped, so the cast is needed for the right destructor to run; deleting null does nothing.
    delete static_cast<juce::Image *>(image->platformimage);
    std::free(image->pixels);
    delete image;
}

long sketch_native_image_getwidth(t_sketch_native_image *image) { return image ? image->width : -1; }
long sketch_native_image_getheight(t_sketch_native_image *image) { return image ? image->height : -1; }
long sketch_native_image_getrowstride(t_sketch_native_image *image) { return image ? image->rowstride : -1; }
unsigned char *sketch_native_image_getdata(t_sketch_native_image *image) { return image ? image->pixels : nullptr; }
long sketch_native_image_getformat(t_sketch_native_image *) { return 0; }

// Reads one pixel as red, green, blue, alpha in 0 to 1, swapping from the stored blue-first order.
// Stored bytes 0, 51, 255, 255 come out as 1.0, 0.2, 0.0, 1.0. On failure rgba is left as it was.
long sketch_native_image_getpixelfloat(t_sketch_native_image *image, long x, long y, float *rgba)
{
    if (!valid(image) || !rgba || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    const unsigned char *p = pixel(image, x, y);
    rgba[0] = p[2] / 255.f;
    rgba[1] = p[1] / 255.f;
    rgba[2] = p[0] / 255.f;
    rgba[3] = p[3] / 255.f;
    return 0;
}

// The inverse channel swap of the getter, with float2byte clamping each component, so out-of-range
// colours saturate instead of wrapping.
long sketch_native_image_setpixelfloat(t_sketch_native_image *image, long x, long y, const float *rgba)
{
    if (!valid(image) || !rgba || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    unsigned char *p = pixel(image, x, y);
    p[0] = float2byte(rgba[2]);
    p[1] = float2byte(rgba[1]);
    p[2] = float2byte(rgba[0]);
    p[3] = float2byte(rgba[3]);
    return 0;
}

long sketch_native_image_getpixelchar(t_sketch_native_image *image, long x, long y, unsigned char *rgba)
{
    if (!valid(image) || !rgba || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    const unsigned char *p = pixel(image, x, y);
    rgba[0] = p[2];
    rgba[1] = p[1];
    rgba[2] = p[0];
    rgba[3] = p[3];
    return 0;
}

long sketch_native_image_setpixelchar(t_sketch_native_image *image, long x, long y, const unsigned char *rgba)
{
    if (!valid(image) || !rgba || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    unsigned char *p = pixel(image, x, y);
    p[0] = rgba[2];
    p[1] = rgba[1];
    p[2] = rgba[0];
    p[3] = rgba[3];
    return 0;
}

long sketch_native_image_clearchar(t_sketch_native_image *image, const unsigned char *rgba)
{
    if (!valid(image) || !rgba)
        return -1;
    // Reordered into a local copy before any write, so rgba may even point into the image being
    // cleared.
    const unsigned char bgra[4] = {rgba[2], rgba[1], rgba[0], rgba[3]};
    for (long y = 0; y < image->height; ++y) {
        unsigned char *p = pixel(image, 0, y);
        for (long x = 0; x < image->width; ++x, p += 4)
            std::memcpy(p, bgra, 4);
    }
    return 0;
}

long sketch_native_image_clearfloat(t_sketch_native_image *image, const float *rgba)
{
    if (!rgba)
        return -1;
    // Stays in red-first order, since sketch_native_image_clearchar does the swap to storage order
    // and also checks the image.
    const unsigned char c[4] = {float2byte(rgba[0]), float2byte(rgba[1]), float2byte(rgba[2]), float2byte(rgba[3])};
    return sketch_native_image_clearchar(image, c);
}

// The channel is the byte offset within a stored pixel: 0 blue, 1 green, 2 red, 3 alpha. This is
// the numbering sketch_native_image_channel_sym2int returns, not the order of the rgba arrays.
long sketch_native_image_clearchannelchar(t_sketch_native_image *image, long channel, unsigned char value)
{
    if (!valid(image) || channel < 0 || channel > 3)
        return -1;
    for (long y = 0; y < image->height; ++y) {
        unsigned char *p = pixel(image, 0, y) + channel;
        for (long x = 0; x < image->width; ++x, p += 4)
            *p = value;
    }
    return 0;
}

long sketch_native_image_clearchannelfloat(t_sketch_native_image *image, long channel, float value)
{
    return sketch_native_image_clearchannelchar(image, channel, float2byte(value));
}

// Copies or blends a rectangle without scaling it to w and h: the copied size is cw by ch after
// clipping, while w and h take part only in the early exit. A rectangle that clips to nothing
// returns 0, as success; -1 means an unusable image or no memory for the snapshot.
long sketch_native_image_copypixels(t_sketch_native_image *dst, t_sketch_native_image *src, long flags, long dx,
                                    long dy, long w, double alpha, long h, long sx, long sy, long cw, long ch)
{
    if (!valid(dst) || !valid(src))
        return -1;
    const bool srcDoubled = flags & SKETCH_COPY_SRC_DOUBLED, dstDoubled = flags & SKETCH_COPY_DST_DOUBLED;
    const bool blend = flags & SKETCH_COPY_BLEND, ignoreAlpha = flags & SKETCH_COPY_IGNORE_SRC_ALPHA;
    if (sx < 0)
        sx = 0;
    if (sy < 0)
        sy = 0;
    // Positions and sizes count logical pixels, and in a doubled image each of these is a 2 by 2
    // block. Halving rounds down, so an odd last row or column is left out and block access stays
    // inside the buffer.
    const long sw = srcDoubled ? src->width / 2 : src->width, sh = srcDoubled ? src->height / 2 : src->height;
    const long dw = dstDoubled ? dst->width / 2 : dst->width, dh = dstDoubled ? dst->height / 2 : dst->height;
    // Sizes below 1 mean the full source size, in logical pixels.
    if (ch < 1)
        ch = sh;
    if (cw < 1)
        cw = sw;
    if (h < 1)
        h = sh;
    if (w < 1)
        w = sw;
    if (dx > dw || dy > dh || sx > sw || sy > sh || dx + w < 1 || dy + h < 1 || sx + cw < 1 || sy + ch < 1)
        return 0;
    // Cutting off the part left of the destination must move the source start by the same amount.
    // With dx = -10 and cw = 50, cw becomes 40, sx grows by 10 and dx becomes 0, so the visible
    // pixels keep their place.
    if (dx < 0) {
        cw += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        ch += dy;
        sy -= dy;
        dy = 0;
    }
    // Limits the rectangle to what both images still have beyond their start points. The result
    // can be zero or negative, which the next test catches before any pixel address is formed.
    cw = std::min({cw, dw - dx, sw - sx});
    ch = std::min({ch, dh - dy, sh - sy});
    if (cw < 1 || ch < 1 || sx >= sw || sy >= sh || dx >= dw || dy >= dh)
        return 0;

    // A copy within one image reads the picture as it was, not rows or
    // pixels the copy has already overwritten.
    t_sketch_native_image snapshot{};
    std::unique_ptr<unsigned char, decltype(&std::free)> held(nullptr, &std::free);
    // Compares buffers and not image pointers, so two image structures over one buffer are also
    // recognised. The snapshot borrows its pixels from held, which frees them on every return
    // path.
    if (src->pixels == dst->pixels) {
        const size_t bytes = (size_t)src->rowstride * (size_t)src->height;
        held.reset(static_cast<unsigned char *>(std::malloc(bytes)));
        if (!held)
            return -1;
        std::memcpy(held.get(), src->pixels, bytes);
        snapshot = *src;
        snapshot.pixels = held.get();
        src = &snapshot;
    }

    alpha = std::clamp(alpha, 0.0, 1.0);
    // Two scales: 0 to 255 when alpha stands in for the source alpha, 0 to 256 when it multiplies
    // it and the product is shifted down by 8. An alpha of 0.5 gives 127 or 128 respectively.
    const long A = (long)(alpha * (ignoreAlpha ? 255.0 : 256.0));
    const long sstep = srcDoubled ? 2 : 1, dstep = dstDoubled ? 2 : 1;
    if (!srcDoubled && !dstDoubled) {
        // One to one: row loops the compiler can vectorise.
        for (long y = 0; y < ch; ++y) {
            const unsigned char *sp = pixel(src, sx, sy + y);
            unsigned char *dp = pixel(dst, dx, dy + y);
            // A plain copy takes the source alpha along and ignores the alpha argument.
            if (!blend && !ignoreAlpha) {
                std::memcpy(dp, sp, size_t(cw) * 4);
                continue;
            }
            for (long x = 0; x < cw; ++x, sp += 4, dp += 4) {
                if (!blend) {
                    dp[0] = sp[0];
                    dp[1] = sp[1];
                    dp[2] = sp[2];
                    // Only reached with ignoreAlpha set, so A is on the 0 to 255 scale and becomes
                    // the stored alpha.
                    dp[3] = (unsigned char)std::min(A, 255L);
                    continue;
                }
                unsigned a = ignoreAlpha ? unsigned(A) : (unsigned(sp[3]) * unsigned(A)) >> 8;
                // Raises full opacity from 255 to 256 so that the shift by 8 returns the source
                // exactly; with 255 an opaque copy would come out slightly dark.
                a += (a == 255);
                const unsigned na = 256 - a;
                // The weights sum to 256, so the result fits a byte. Source 200 over destination
                // 100 with a = 127 gives (25400 + 12900) >> 8 = 149. Destination alpha is left
                // unchanged when blending.
                dp[0] = (unsigned char)((sp[0] * a + dp[0] * na) >> 8);
                dp[1] = (unsigned char)((sp[1] * a + dp[1] * na) >> 8);
                dp[2] = (unsigned char)((sp[2] * a + dp[2] * na) >> 8);
            }
        }
        return 0;
    }

    // The general path for doubled images: fetch one logical source pixel, then write it to one
    // destination pixel or to a 2 by 2 block. Its blend arithmetic must stay in step with the
    // one-to-one loop above.
    for (long y = 0; y < ch; ++y) {
        for (long x = 0; x < cw; ++x) {
            unsigned char s[4];
            const unsigned char *sp = pixel(src, (sx + x) * sstep, (sy + y) * sstep);
            // Reduces a 2 by 2 block to its truncated mean, alpha included: 10, 20, 30 and 41 sum
            // to 101 and give 25.
            if (srcDoubled) {
                const unsigned char *sp2 = sp + src->rowstride;
                for (int c = 0; c < 4; ++c)
                    s[c] = (unsigned char)((sp[c] + sp[c + 4] + sp2[c] + sp2[c + 4]) >> 2);
            } else {
                std::memcpy(s, sp, 4);
            }
            for (long by = 0; by < dstep; ++by) {
                unsigned char *dp = pixel(dst, (dx + x) * dstep, (dy + y) * dstep + by);
                for (long bx = 0; bx < dstep; ++bx, dp += 4) {
                    if (!blend) {
                        dp[0] = s[0];
                        dp[1] = s[1];
                        dp[2] = s[2];
                        dp[3] = ignoreAlpha ? (unsigned char)std::min(A, 255L) : s[3];
                    } else {
                        long a = ignoreAlpha ? A : (s[3] * A) >> 8;
                        if (a == 255)
                            a = 256;
                        for (int c = 0; c < 3; ++c)
                            dp[c] = (unsigned char)((s[c] * a + dp[c] * (256 - a)) >> 8);
                    }
                }
            }
        }
    }
    return 0;
}

// Works on the top left area common to both images. Each pixel is read before the same position is
// written, so dst and src may be one image, for instance to copy red into alpha. The alpha
// argument counts only with SKETCH_COPY_BLEND.
long sketch_native_image_copychannel(t_sketch_native_image *dst, t_sketch_native_image *src, long flags,
                                     long dstchannel, long srcchannel, double alpha)
{
    if (!valid(dst) || !valid(src) || dstchannel < 0 || dstchannel > 3 || srcchannel < 0 || srcchannel > 3)
        return -1;
    const long rows = std::min(dst->height, src->height), cols = std::min(dst->width, src->width);
    // In doubles: an alpha of any size gives the clamped result instead of
    // overflowing on the way to an integer (exact for every sensible one).
    const double m = std::trunc(alpha * 256.0);
    for (long y = 0; y < rows; ++y) {
        const unsigned char *sp = pixel(src, 0, y) + srcchannel;
        unsigned char *dp = pixel(dst, 0, y) + dstchannel;
        for (long x = 0; x < cols; ++x, sp += 4, dp += 4) {
            const long s = (flags & SKETCH_COPY_INVERT) ? 255 - *sp : *sp;
            *dp = (flags & SKETCH_COPY_BLEND) ? byte_of(std::floor((m * s + (256 - m) * *dp) / 256.0))
                                              : (unsigned char)s;
        }
    }
    return 0;
}

// Computes value * scale + offset, with offset in units of full intensity. For value 100, scale
// 1.5 and offset 0.1, k is 384 and o is 25, giving 150 + 25 = 175.
long sketch_native_image_adjustchannel(t_sketch_native_image *image, long channel, double scale, double offset)
{
    if (!valid(image))
        return -1;
    // Unlike the other channel functions, an unknown channel here counts as success and changes
    // nothing.
    if (channel < 0 || channel > 3)
        return 0;
    // In doubles, as in the channel copy: a huge scale or offset saturates.
    const double k = std::trunc(scale * 256.0), o = std::trunc(offset * 255.0);
    for (long y = 0; y < image->height; ++y) {
        unsigned char *p = pixel(image, 0, y) + channel;
        for (long x = 0; x < image->width; ++x, p += 4)
            *p = byte_of(o + std::floor(k * *p / 256.0));
    }
    return 0;
}

long sketch_native_image_flip(t_sketch_native_image *image, long horizontal, long vertical)
{
    if (!valid(image))
        return -1;
    if (horizontal && image->width > 1) {
        for (long y = 0; y < image->height; ++y) {
            // Reversing whole 32-bit units keeps the four bytes of each pixel in order. The
            // allocation and the 16-byte row step keep every row aligned for this type. Padding is
            // outside the reversed range.
            uint32_t *row = reinterpret_cast<uint32_t *>(pixel(image, 0, y));
            std::reverse(row, row + image->width);
        }
    }
    if (vertical && image->height > 1) {
        // Stops at half the height, since going on would swap the rows back. With height 5, rows 0
        // and 1 trade with 4 and 3, and row 2 stays.
        for (long i = 0; i < image->height / 2; ++i)
            std::swap_ranges(pixel(image, 0, i), pixel(image, 0, i) + image->rowstride,
                             pixel(image, 0, image->height - 1 - i));
    }
    return 0;
}

// Transposes, so source column c becomes destination row c. A 4 by 2 source exactly fills a 2 by 4
// destination; with other sizes the excess is dropped or left untouched. The images need separate
// buffers, because no snapshot is taken and pixels written early would be read again later.
long sketch_native_image_swapxy(t_sketch_native_image *dst, t_sketch_native_image *src)
{
    if (!valid(dst) || !valid(src))
        return -1;
    const long cmax = std::min(src->width, dst->height), rmax = std::min(src->height, dst->width);
    for (long c = 0; c < cmax; ++c)
        for (long r = 0; r < rmax; ++r)
            std::memcpy(pixel(dst, r, c), pixel(src, c, r), 4);
    return 0;
}

long sketch_native_image_channel_sym2int(t_symbol *name)
{
    // gensym returns one pointer per distinct name, so the comparison below needs no string
    // compare. The lookups run once, on the first call.
    static t_symbol *const red = gensym("red"), *const green = gensym("green"), *const blue = gensym("blue"),
                           *const alpha = gensym("alpha");
    if (!name)
        return -1;
    return name == red ? 2 : name == green ? 1 : name == blue ? 0 : name == alpha ? 3 : -1;
}

t_sketch_native_image *sketch_native_image_from_file(const char *nativepath)
{
    if (!nativepath || !*nativepath)
        return nullptr;
    juce::MemoryBlock data;
    // An empty file loads as zero bytes, which sketch_native_image_from_memory turns into null.
    if (!juce::File(juce::String::fromUTF8(nativepath)).loadFileAsData(data))
        return nullptr;
    return sketch_native_image_from_memory(data.getData(), data.getSize());
}

// Copies the surface's stored bytes as they are. Colour that the surface holds premultiplied
// therefore stays premultiplied, unlike the straight colour produced by
// sketch_native_image_from_memory. The surface remains the caller's.
t_sketch_native_image *sketch_native_image_newfromjsurface(t_jsurface *surface)
{
    if (!surface)
        return nullptr;
    const int w = jgraphics_image_surface_get_width(surface), h = jgraphics_image_surface_get_height(surface);
    if (w < 1 || h < 1)
        return nullptr;
    juce::Image &img = jgraphics_image_from_surface(surface);
    t_sketch_native_image *im = nullptr;
    if (img.isValid() && (im = sketch_native_image_new(w, h)) != nullptr) {
        const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y) {
            unsigned char *dp = pixel(im, 0, y);
            // Fetched afresh for each row because the two images can have different row steps.
            const unsigned char *sp = bd.getLinePointer(y);
            for (int x = 0; x < w; ++x, dp += 4, sp += bd.pixelStride) {
                if (bd.pixelStride == 4) {
                    std::memcpy(dp, sp, 4);
                } else if (bd.pixelStride == 3) {
                    // Three-byte pixels carry no alpha, so they are made opaque; the zeroed buffer
                    // would otherwise leave them fully transparent.
                    std::memcpy(dp, sp, 3);
                    dp[3] = 255;
                }
            }
        }
    }
    return im;
}

// ---- contexts ----

void sketch_sys_init(void) {}

// Builds the platform context in order: pixel format, context, attachment to the image's pixels,
// make current, update. Each failure path releases what exists so far. On success the new context
// is also the current one, replacing whichever was recorded before.
t_sketch_context *sketch_create_context(t_sketch_native_image *image, void *)
{
    if (!image) {
        kiv_error("sketch_create_context: NULL target");
        return nullptr;
    }
    if (!image->pixels)
        return nullptr;
    void *format = sketch_nsglChoosePixelFormat(nullptr);
    void *ctx = sketch_nsglCreateContext(format, nullptr);
    if (!ctx) {
        kiv_error("sketch_create_context: nsglCreateContext failed");
        sketch_nsglDestroyPixelFormat(format);
        return nullptr;
    }
    // GL gets the raw pixel pointer and the row step, so drawing lands in the image without a copy
    // back. Freeing the image first would leave the context with a dangling pointer.
    if (sketch_nsglSetOffscreen(ctx, image->width, image->height, image->rowstride, image->pixels) != 0) {
        sketch_nsglDestroyContext(ctx);
        sketch_nsglDestroyPixelFormat(format);
        return nullptr;
    }
    sketch_nsglSetCurrentContext(ctx);
    sketch_nsglUpdateContext(ctx);
    // The format is needed only while the context is being set up, so the failure path below has
    // just the context to destroy.
    sketch_nsglDestroyPixelFormat(format);
    auto *c = new (std::nothrow) t_sketch_context{ctx, image};
    if (!c) {
        sketch_nsglDestroyContext(ctx);
        return nullptr;
    }
    g_sketch_context = c;
    return c;
}

// Leaves the image alone, which the caller still has to free. Returns 1 even for null.
long sketch_destroy_context(t_sketch_context *context)
{
    if (!context)
        return 1;
    // Cleared before the delete so that sketch_getcontext_sys cannot hand out a pointer to a
    // destroyed context.
    if (g_sketch_context == context)
        g_sketch_context = nullptr;
    if (context->platformcontext)
        sketch_nsglDestroyContext(context->platformcontext);
    delete context;
    return 1;
}

// Records the context and makes its platform context current, so the two stay matched. Null clears
// the record without a platform call.
long sketch_setcontext_sys(t_sketch_context *context)
{
    g_sketch_context = context;
    if (context && context->platformcontext)
        sketch_nsglSetCurrentContext(context->platformcontext);
    return 1;
}

t_sketch_context *sketch_getcontext_sys(void) { return g_sketch_context; }

// Returns 0 if there is no platform context to act on; 1 means the call was made and says nothing
// of its outcome.
long sketch_swap_buffers(t_sketch_context *context)
{
    if (!context || !context->platformcontext)
        return 0;
    sketch_nsglSwapBuffers(context->platformcontext);
    return 1;
}

long sketch_update_context(t_sketch_context *context)
{
    if (!context || !context->platformcontext)
        return 0;
    sketch_nsglUpdateContext(context->platformcontext);
    return 1;
}

} // extern "C"
