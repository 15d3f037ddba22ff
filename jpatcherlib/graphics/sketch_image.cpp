// "sketch_image": a plain picture in a native image buffer, loaded from a
// file or another picture, edited by pixel and channel, scaled, keyed, and
// handed to the drawing interface as a surface.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/bitwrap.h"
#include "kiv/locatefile.h"
#include "kiv/objsys.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

// Null until sketch_image_init has registered the class; sketch_image_new allocates from it.
t_class *sketch_image_class = nullptr;

namespace {

struct t_sketch_image {
    // The object header has to stay first, because sketch_image_getnative casts a t_object pointer
    // straight to this struct.
    t_object ob;
    void *obex;
    // The "size" attribute is an array of two longs at the offset of width, so height must follow
    // directly and keep the same type.
    t_atom_long width, height;
    // Owned by this object and null when creation or loading failed, so the methods test it before
    // use.
    t_sketch_native_image *image;
    // A premultiplied copy of the pixels, made on request by img_get_image_surface and kept until
    // drop_surface.
    t_jsurface *surface;
};

// Discards the cached copy, so the next request for a surface reads the pixels afresh. It may be
// called when there is none.
void drop_surface(t_sketch_image *x)
{
    if (x->surface) {
        jgraphics_surface_destroy(x->surface);
        x->surface = nullptr;
    }
}

// Makes a new opaque black picture of x->width by x->height and discards the old one, so callers
// set both sizes first. On failure x->image is left null.
void rebuild(t_sketch_image *x)
{
    drop_surface(x);
    sketch_native_image_free(x->image);
    x->image = sketch_native_image_new(long(x->width), long(x->height));
    if (!x->image) {
        kiv_error("sketch_image: could not create image");
        return;
    }
    const float black[4] = {0, 0, 0, 1};
    sketch_native_image_clearfloat(x->image, black);
}

// Takes ownership of im, which must not be null nor the image already held, as that one is freed
// here. The sizes are copied from im so that the attribute agrees with the pixels.
void replace_image(t_sketch_image *x, t_sketch_native_image *im)
{
    drop_surface(x);
    sketch_native_image_free(x->image);
    x->image = im;
    x->width = im->width;
    x->height = im->height;
}

// Finds, reads and decodes the file, and swaps the picture in at the very end. A failure at any
// step returns -1 and leaves the present picture and size as they were.
long fromfile(t_sketch_image *x, t_symbol *name)
{
    char filename[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    // A name longer than the buffer is not cut short into another name.
    if (!name || std::strlen(name->name) >= sizeof filename ||
        (std::snprintf(filename, sizeof filename, "%s", name->name),
         locatefile_extended(filename, &path, &type, nullptr, 0) != 0)) {
        kiv_error("sketch_image: can't find file %s", name ? name->name : "");
        return -1;
    }
    juce::MemoryBlock data;
    if (jgraphics_read_pathfile("jgraphics_image_surface_create_from_file", filename, path, data) != 0)
        return -1;
    // Decoding works from the bytes in data, which stay alive until this function returns.
    t_sketch_native_image *im = sketch_native_image_from_memory(data.getData(), data.getSize());
    if (!im)
        return -1;
    replace_image(x, im);
    return 0;
}

// Compares interned class names by pointer; a null object belongs to no class.
bool is_class(t_object *o, const char *name) { return o && object_classname(o) == gensym(name); }

// Fills a new object from another picture: a drawing surface is copied row by row, a sketch or
// sketch_image through its native image. A source without a usable native image leaves a black
// picture of the requested size and returns -1.
long fromobject(t_sketch_image *x, t_object *src)
{
    if (is_class(src, "mgraphics") || is_class(src, "mgraphics_pattern")) {
        auto *s = static_cast<t_jsurface *>(object_method(src, gensym("get_surface_private")));
        if (!s)
            return 0;
        const int w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
        int stride = 0, pixstride = 0;
        const unsigned char *data = jgraphics_image_surface_lockpixels_readonly(s, 0, 0, w, h, &stride, &pixstride);
        if (!data)
            return 0;
        // The rows can be copied as raw bytes when both sides use 4 bytes per pixel.
        if (pixstride == 4) {
            x->width = w;
            x->height = h;
            rebuild(x);
            // Rows are copied one at a time because the two strides may differ; each copy covers
            // the w * 4 bytes of real pixels and leaves out the padding.
            if (x->image)
                for (int y = 0; y < h; ++y)
                    std::memcpy(x->image->pixels + size_t(y) * size_t(x->image->rowstride),
                                data + size_t(y) * size_t(stride), size_t(w) * 4);
        }
        // Every path after a successful lock comes through here, so the surface is not left
        // locked.
        jgraphics_image_surface_unlockpixels_readonly(s, data);
        return 0;
    }
    const bool isSketch = is_class(src, "sketch"), isImage = is_class(src, "sketch_image");
    auto *im = (isSketch || isImage) ? static_cast<t_sketch_native_image *>(object_method(src, gensym("getnative")))
                                     : nullptr;
    if (!im || !im->pixels) {
        rebuild(x);
        return -1;
    }
    // A supersampled sketch holds twice the width and height, so a 640 by 480 buffer makes a 320
    // by 240 picture, and the copy below is told that the source is doubled.
    const bool ss = isSketch && object_attr_getlong(src, gensym("fsaa")) == 1;
    x->width = ss ? im->width / 2 : im->width;
    x->height = ss ? im->height / 2 : im->height;
    // Halving a buffer one pixel wide gives 0. If either side is below 1, the picture becomes 1 by
    // 1.
    if (x->width < 1 || x->height < 1)
        x->width = x->height = 1;
    rebuild(x);
    if (!x->image)
        return -1;
    if (isImage) {
        sketch_native_image_copypixels(x->image, im, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0);
    } else {
        // Opaque: alpha 255 whatever the sketch holds.
        sketch_native_image_copypixels(x->image, im, ss ? SKETCH_COPY_SRC_DOUBLED | SKETCH_COPY_IGNORE_SRC_ALPHA
                                                        : SKETCH_COPY_IGNORE_SRC_ALPHA,
                                       0, 0, 0, 1.0, 0, 0, 0, 0, 0);
    }
    return 0;
}

// Arguments are an optional file name or source object, then an optional width and height. Without
// arguments the picture is 32 by 32 and black.
t_sketch_image *sketch_image_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_sketch_image *>(object_alloc(sketch_image_class));
    if (!x)
        return nullptr;
    x->width = x->height = 32;
    // object_alloc's memory is not relied on: rebuild and replace_image free whatever these two
    // pointers hold, so they must be null first.
    x->image = nullptr;
    x->surface = nullptr;
    if (ac < 1 || !av) {
        rebuild(x);
        return x;
    }
    t_symbol *file = nullptr;
    t_object *source = nullptr;
    if (atom_gettype(av) == A_SYM) {
        file = atom_getsym(av);
        // Steps past the file or object, so that the size is read from the first atom in either
        // form.
        ++av, --ac;
    } else if (atom_gettype(av) == A_OBJ) {
        source = static_cast<t_object *>(atom_getobj(av));
        ++av, --ac;
    }
    if (ac > 0) {
        x->width = std::max<t_atom_long>(1, atom_getlong(av));
        // A single number makes a square: "64" gives 64 by 64, while "64 0" gives 64 by 1.
        x->height = std::max<t_atom_long>(1, ac > 1 ? atom_getlong(av + 1) : x->width);
    }
    // A picture that loads replaces the requested size with its own. If the file cannot be loaded,
    // the object is still returned, with a null image.
    if (source)
        fromobject(x, source);
    else if (file)
        fromfile(x, file);
    else
        rebuild(x);
    return x;
}

void sketch_image_free(t_sketch_image *x)
{
    drop_surface(x);
    sketch_native_image_free(x->image);
    x->image = nullptr;
}

t_atom_long sketch_image_size(t_sketch_image *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // Below 1 becomes 1: a negative size never reaches the allocation.
    x->width = std::max<t_atom_long>(1, atom_getlong(av));
    // With one value the height follows the width, which was raised to at least 1 just above. The
    // rebuild afterwards clears the picture to opaque black, even if the size did not change.
    x->height = std::max<t_atom_long>(1, ac > 1 ? atom_getlong(av + 1) : x->width);
    rebuild(x);
    return 0;
}

// ---- messages ----

#define IMAGE_MSG(name) void name(t_sketch_image *x, t_symbol *, long ac, t_atom *av)

// A failed read keeps the current picture, since fromfile replaces it as its last step.
IMAGE_MSG(img_read)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    fromfile(x, atom_getsym(av));
}

IMAGE_MSG(img_setpixel)
{
    if (!x->image)
        return;
    // Arguments 0 and 1 are the position and the colour follows from 2. Missing colours count as 0
    // and a missing alpha as 1.
    const float c[4] = {float(sketch_argdouble(2, ac, av, 0)), float(sketch_argdouble(3, ac, av, 0)),
                        float(sketch_argdouble(4, ac, av, 0)), float(sketch_argdouble(5, ac, av, 1))};
    sketch_native_image_setpixelfloat(x->image, long(sketch_arglong(0, ac, av, 0)), long(sketch_arglong(1, ac, av, 0)),
                                      c);
}

// Answers through rv with four floats. Without an image, or when the read reports failure, the
// answer is opaque black.
t_atom_long img_getpixel(t_sketch_image *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    float c[4] = {0, 0, 0, 1};
    if (x->image &&
        sketch_native_image_getpixelfloat(x->image, long(sketch_arglong(0, ac, av, 0)),
                                          long(sketch_arglong(1, ac, av, 0)), c) != 0) {
        // Set again in case the failed call had already written part of a colour.
        c[0] = c[1] = c[2] = 0;
        c[3] = 1;
    }
    sketch_answer_floats(rv, 4, c);
    return 0;
}

IMAGE_MSG(img_clear)
{
    if (!x->image)
        return;
    const float c[4] = {float(sketch_argdouble(0, ac, av, 0)), float(sketch_argdouble(1, ac, av, 0)),
                        float(sketch_argdouble(2, ac, av, 0)), float(sketch_argdouble(3, ac, av, 1))};
    sketch_native_image_clearfloat(x->image, c);
}

// Turns a channel name into the number the image functions use, with "red" for a missing argument.
long channel_arg(long idx, long ac, const t_atom *av)
{
    return sketch_native_image_channel_sym2int(sketch_argsym(idx, ac, av, gensym("red")));
}

IMAGE_MSG(img_clearchannel)
{
    if (!x->image)
        return;
    sketch_native_image_clearchannelfloat(x->image, channel_arg(0, ac, av), float(sketch_argdouble(1, ac, av, 1)));
}

// Sets each pixel's alpha by its distance from a key colour. Arguments are red, green and blue of
// the key, tolerance, fade, then the alpha at the key and the alpha far from it. Colours are left
// unchanged.
IMAGE_MSG(img_alphachroma)
{
    if (!x->image)
        return;
    auto unit = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    const long kr = long(unit(sketch_argdouble(0, ac, av, 0)) * 255), kg = long(unit(sketch_argdouble(1, ac, av, 0)) * 255),
               kb = long(unit(sketch_argdouble(2, ac, av, 0)) * 255);
    // Distances are at most 765: a larger tolerance or fade keys the same,
    // and kept below that bound it cannot overflow on the way to an integer.
    auto span = [](double v) {
        const double a = std::fabs(v);
        return std::isnan(a) ? 0L : long(std::min(a, 4096.0) * 256);
    };
    // Up to a distance of T a pixel gets lo, from T + F onwards hi, and in between a ramp. A
    // tolerance of 0.5 becomes 128 on the same scale as the summed channel differences.
    const long T = span(sketch_argdouble(3, ac, av, 0));
    const long F = span(sketch_argdouble(4, ac, av, 0));
    const long lo = long(unit(sketch_argdouble(5, ac, av, 0)) * 255), hi = long(unit(sketch_argdouble(6, ac, av, 1)) * 255);
    t_sketch_native_image *im = x->image;
    for (long y = 0; y < im->height; ++y) {
        unsigned char *p = im->pixels + size_t(y) * size_t(im->rowstride);
        for (long i = 0; i < im->width; ++i, p += 4) {
            // The bytes are in blue, green, red, alpha order, so red is compared with p[2] and
            // blue with p[0].
            const long d = std::labs(p[2] - kr) + std::labs(p[1] - kg) + std::labs(p[0] - kb);
            long a;
            if (d <= T)
                a = lo;
            else if (d >= T + F)
                a = hi;
            else
                a = lo + ((((d - T) * 256) / F) * (hi - lo) >> 8);
            p[3] = (unsigned char)(a < 0 ? 0 : a > 255 ? 255 : a);
        }
    }
}

// Finds the pixels behind a source object and says in flags how to read them. A sketch's alpha is
// ignored, and a supersampled one is marked as doubled. Other classes give null.
t_sketch_native_image *source_image(t_object *src, long &flags)
{
    flags = 0;
    if (is_class(src, "sketch_image"))
        return sketch_image_getnative(src);
    if (is_class(src, "sketch")) {
        flags = SKETCH_COPY_IGNORE_SRC_ALPHA;
        if (object_attr_getlong(src, gensym("fsaa")) == 1)
            flags |= SKETCH_COPY_SRC_DOUBLED;
        return static_cast<t_sketch_native_image *>(object_method(src, gensym("getnative")));
    }
    return nullptr;
}

// Shared by copypixels and blendpixels. The source is argument 0; blending inserts an alpha at 1,
// which moves the six numbers that follow from 1 to 6 up to 2 to 7.
void paste(t_sketch_image *x, bool blend, long ac, t_atom *av)
{
    if (!x->image || ac < 1 || atom_gettype(av) != A_OBJ)
        return;
    long flags = 0;
    t_sketch_native_image *src = source_image(static_cast<t_object *>(atom_getobj(av)), flags);
    if (!src)
        return;
    long k = 1;
    double alpha = 1;
    if (blend) {
        flags |= SKETCH_COPY_BLEND;
        alpha = sketch_argdouble(k++, ac, av, 1);
    }
    long v[6];
    for (long &n : v)
        n = long(sketch_arglong(k++, ac, av, 0));
    // v[4] and v[5] are each passed twice, and the order differs from the message's, so check the
    // declaration before rearranging anything here.
    sketch_native_image_copypixels(x->image, src, flags, v[0], v[1], v[4], alpha, v[5], v[2], v[3], v[4], v[5]);
}

IMAGE_MSG(img_copypixels) { paste(x, false, ac, av); }
IMAGE_MSG(img_blendpixels) { paste(x, true, ac, av); }

// Both pictures must be of class sketch_image. In "blendchannel" the alpha comes before the
// channel names, so k moves from 1 to 2 and the source channel, target channel and invert flag are
// read from there.
void channelcopy(t_sketch_image *x, bool blend, long ac, t_atom *av)
{
    if (!x->image || ac < 1 || atom_gettype(av) != A_OBJ)
        return;
    t_object *src = static_cast<t_object *>(atom_getobj(av));
    if (!is_class(src, "sketch_image"))
        return;
    t_sketch_native_image *im = sketch_image_getnative(src);
    long k = 1;
    double alpha = 1;
    if (blend)
        alpha = sketch_argdouble(k++, ac, av, 1);
    const long from = channel_arg(k, ac, av), to = channel_arg(k + 1, ac, av);
    const long invert = long(sketch_arglong(k + 2, ac, av, 0));
    const long flags = (blend ? SKETCH_COPY_BLEND : 0) | (invert ? SKETCH_COPY_INVERT : 0);
    // The message names the source channel first, but this call takes the target first.
    sketch_native_image_copychannel(x->image, im, flags, to, from, alpha);
}

IMAGE_MSG(img_copychannel) { channelcopy(x, false, ac, av); }
IMAGE_MSG(img_blendchannel) { channelcopy(x, true, ac, av); }

IMAGE_MSG(img_flip)
{
    if (x->image)
        sketch_native_image_flip(x->image, long(sketch_arglong(0, ac, av, 1)), long(sketch_arglong(1, ac, av, 1)));
}

IMAGE_MSG(img_adjustchannel)
{
    if (x->image)
        sketch_native_image_adjustchannel(x->image, channel_arg(0, ac, av), sketch_argdouble(1, ac, av, 1),
                                          sketch_argdouble(2, ac, av, 0));
}

IMAGE_MSG(img_swapxy)
{
    (void)ac, (void)av;
    if (!x->image)
        return;
    // The sides are exchanged, so a 40 by 30 picture needs a new one of 30 by 40. The old image is
    // the source and stays alive until replace_image; if the allocation fails, nothing changes.
    t_sketch_native_image *im = sketch_native_image_new(x->image->height, x->image->width);
    if (!im)
        return;
    sketch_native_image_swapxy(im, x->image);
    replace_image(x, im);
}

IMAGE_MSG(img_scale)
{
    if (!x->image || ac < 1)
        return;
    // Each side is at least 4 pixels, and a missing height takes the width: "scale 100" gives 100
    // by 100, "scale 2" gives 4 by 4.
    const long w = std::max<long>(4, long(sketch_arglong(0, ac, av, 4)));
    const long h = std::max<long>(4, long(sketch_arglong(1, ac, av, w)));
    // A second image is needed because the filter reads the old pixels while it writes the new
    // ones.
    t_sketch_native_image *im = sketch_native_image_new(w, h);
    if (!im)
        return;
    t_bitwrap from{}, to{};
    bitwrap_set(&from, x->image->pixels, x->image->width, x->image->height, x->image->rowstride, 4, 8);
    bitwrap_set(&to, im->pixels, im->width, im->height, im->rowstride, 4, 8);
    bitwrap_interp(&from, &to, bitwrap_filter_default(&from, &to), 0);
    // The cached surface stays as it was.
    sketch_native_image_free(x->image);
    x->image = im;
    x->width = w;
    x->height = h;
}

// The matrix extension owns its information record; without the extension
// (none is built in) both messages answer that nothing was found.
IMAGE_MSG(img_namedmatrix)
{
    (void)x, (void)ac, (void)av;
}

// Lends out the internal image. The pointer is no longer valid once the picture is resized, read,
// swapped, scaled or freed.
void *img_getnative(t_sketch_image *x) { return x->image; }

void free_surface_memory(void *mem) { std::free(mem); }

// Returns a drawing surface of the picture, built on the first request and reused until
// drop_surface. The object keeps ownership, so the caller must not destroy it.
void *img_get_image_surface(t_sketch_image *x)
{
    if (x->surface)
        return x->surface;
    t_sketch_native_image *im = x->image;
    if (!im || !im->pixels)
        return nullptr;
    const long stride = std::labs(long(im->rowstride));
    // The surface gets memory of its own, since its colours are multiplied by alpha while the
    // native image keeps them plain.
    auto *buf = static_cast<unsigned char *>(std::malloc(size_t(stride) * size_t(im->height)));
    if (!buf)
        return nullptr;
    for (long y = 0; y < im->height; ++y) {
        const unsigned char *s = im->pixels + size_t(y) * size_t(im->rowstride);
        unsigned char *d = buf + size_t(y) * size_t(stride);
        for (long i = 0; i < im->width; ++i, s += 4, d += 4) {
            // ARGB32 surfaces hold premultiplied colours. The shift divides by 256 instead of 255:
            // a value of 200 at alpha 128 becomes 100.
            d[0] = (unsigned char)((s[0] * s[3]) >> 8);
            d[1] = (unsigned char)((s[1] * s[3]) >> 8);
            d[2] = (unsigned char)((s[2] * s[3]) >> 8);
            d[3] = s[3];
        }
    }
    // The surface is given free_surface_memory to release buf with. If no surface was made, buf
    // still belongs to this function and is freed below.
    x->surface = jgraphics_image_surface_create_for_data(buf, JGRAPHICS_FORMAT_ARGB32, im->width, im->height,
                                                         int(stride), free_surface_memory, buf);
    if (!x->surface)
        std::free(buf);
    return x->surface;
}

} // namespace

// The class is checked before the cast, so an object of another kind, or null, gives null. The
// image itself may be null too.
t_sketch_native_image *sketch_image_getnative(t_object *o)
{
    return is_class(o, "sketch_image") ? reinterpret_cast<t_sketch_image *>(o)->image : nullptr;
}

void sketch_image_init()
{
    // Repeated calls do nothing, because the global is set once the class is fully registered.
    if (sketch_image_class)
        return;
    t_class *c = class_new("sketch_image", sketch_method(sketch_image_new), sketch_method(sketch_image_free),
                           sizeof(t_sketch_image), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_sketch_image, obex));
    // The attribute reads width and height directly from the struct, but setting it goes through
    // sketch_image_size, which also rebuilds the picture.
    if (t_object *a = attr_offset_array_new("size", gensym("long"), 2, 0, nullptr, sketch_method(sketch_image_size),
                                            0, offsetof(t_sketch_image, width)))
        class_addattr(c, a);
    const struct {
        const char *name;
        void (*fn)(t_sketch_image *, t_symbol *, long, t_atom *);
    } msgs[] = {
        {"read", img_read},
        {"setpixel", img_setpixel},
        {"clear", img_clear},
        {"clearchannel", img_clearchannel},
        {"alphachroma", img_alphachroma},
        {"copypixels", img_copypixels},
        {"blendpixels", img_blendpixels},
        {"copychannel", img_copychannel},
        {"blendchannel", img_blendchannel},
        {"flip", img_flip},
        {"adjustchannel", img_adjustchannel},
        {"swapxy", img_swapxy},
        {"scale", img_scale},
    };
    for (const auto &m : msgs)
        class_addmethod(c, sketch_method(m.fn), m.name, A_GIMME, 0);
    // getpixel returns a value through an extra atom argument, so it has a different signature and
    // cannot go in the table above.
    class_addmethod(c, sketch_method(img_getpixel), "getpixel", A_GIMMEBACK, 0);
    class_addmethod(c, sketch_method(img_namedmatrix), "fromnamedmatrix", A_GIMME, 0);
    class_addmethod(c, sketch_method(img_namedmatrix), "tonamedmatrix", A_GIMME, 0);
    // This and the surface getter return raw pointers for other code to fetch with object_method,
    // as fromobject does with "getnative"; they are not meant as typed messages.
    class_addmethod(c, sketch_method(img_getnative), "getnative", A_CANT, 0);
    class_addmethod(c, sketch_method(img_get_image_surface), "get_image_surface", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    sketch_image_class = c;
}
