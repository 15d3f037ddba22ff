// Where the sketch's GL picture meets plain pixels: text through the
// drawing interface over the sketch's own buffer, projections between world
// and screen, pixel reads and writes, pasting, and image textures.
#include <cmath>
#include <cstring>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Moves between the sketch's OpenGL state and its plain pixel image: coordinates are converted
// with the current matrices and viewport, text and single pixels go straight into the image, and
// images become textures. Callers work in logical pixels with y downwards; a supersampled sketch
// has twice as many real pixels each way, so coordinates are doubled or halved on the way. The
// text context is built on first use over the image's own memory and kept until sketch_text_free
// drops it, which has to happen before that memory goes away. Code that reads GL state relies on
// the sketch's context being current.
const SketchGL &GL() { return *sketch_gl(); }

// Saves the current context and makes the sketch's current; puts the saved
// one back when it goes.
class ContextScope {
public:
    explicit ContextScope(t_sketch *x) : x_(x), prev_(sketch_getcontext_sys()), ok_(sketch_enforcecontext(x)) {}
    ~ContextScope()
    {
        if (ok_ && prev_ != x_->context)
            sketch_setcontext_sys(prev_);
    }
    explicit operator bool() const { return ok_; }

private:
    t_sketch *x_;
    // Declared before ok_ and so initialised first; the other way round it would record the
    // sketch's own context, and nothing would be put back.
    t_sketch_context *prev_;
    bool ok_;
};

struct Matrices {
    double model[16], proj[16];
    int view[4];
    void read()
    {
        GL().GetDoublev(GL_MODELVIEW_MATRIX, model);
        GL().GetDoublev(GL_PROJECTION_MATRIX, proj);
        GL().GetIntegerv(GL_VIEWPORT, view);
    }
};

// World to screen, with the context current: logical pixels, y downwards.
bool world_to_screen(t_sketch *x, double wx, double wy, double wz, double out[3])
{
    Matrices m;
    m.read();
    double px, py, pz;
    if (!sketch_glu_project(wx, wy, wz, m.model, m.proj, m.view, &px, &py, &pz))
        return false;
    // GL counts rows from the bottom: in a viewport 200 high, py = 150 is 50 from the top.
    const double sy = m.view[3] - py;
    if (sketch_supersampled(x)) {
        // Rounds to a whole real pixel before halving, so results come in steps of half a logical
        // pixel: 101.2 becomes 101, then 50.5.
        out[0] = std::trunc(px + 0.5) * 0.5;
        out[1] = std::trunc(sy + 0.5) * 0.5;
    } else {
        out[0] = px;
        out[1] = sy;
    }
    out[2] = pz;
    return true;
}

bool screen_to_world(t_sketch *x, double sx, double sy, double sz, double out[3])
{
    Matrices m;
    m.read();
    // Undoes world_to_screen: back to real pixels first, as the viewport is measured in those,
    // then the flip.
    if (sketch_supersampled(x)) {
        sx *= 2;
        sy *= 2;
    }
    return sketch_glu_unproject(sx, m.view[3] - sy, sz, m.model, m.proj, m.view, out, out + 1, out + 2);
}

void answer3(t_atom *rv, const double v[3])
{
    const float f[3] = {float(v[0]), float(v[1]), float(v[2])};
    sketch_answer_floats(rv, 3, f);
}

t_atom_long sketch_worldtoscreen(t_sketch *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double out[3] = {0, 0, 0};
    bool ok = false;
    if (ContextScope scope{x})
        ok = world_to_screen(x, sketch_argdouble(0, ac, av, 0), sketch_argdouble(1, ac, av, 0),
                             sketch_argdouble(2, ac, av, 0), out);
    if (!ok)
        out[0] = out[1] = out[2] = 0;
    answer3(rv, out);
    return ok ? 0 : -1;
}

t_atom_long sketch_screentoworld(t_sketch *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double out[3] = {0, 0, 0};
    bool ok = false;
    if (ContextScope scope{x}) {
        double origin[3] = {0, 0, 0};
        // The projected world origin fills in for missing arguments, so with x and y alone the
        // answer lies at the depth of the origin. If the projection fails, zeros are used.
        world_to_screen(x, 0, 0, 0, origin);
        ok = screen_to_world(x, sketch_argdouble(0, ac, av, origin[0]), sketch_argdouble(1, ac, av, origin[1]),
                             sketch_argdouble(2, ac, av, origin[2]), out);
    }
    if (!ok)
        out[0] = out[1] = out[2] = 0;
    answer3(rv, out);
    return ok ? 0 : -1;
}

t_atom_long sketch_depthatpixel(t_sketch *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    // Stays 0 in the answer when the context cannot be made current; the return value is 0 either
    // way.
    float depth = 0;
    if (ContextScope scope{x}) {
        double px = sketch_argdouble(0, ac, av, 0), py = sketch_argdouble(1, ac, av, 0);
        if (sketch_supersampled(x)) {
            px *= 2;
            py *= 2;
        }
        GLint view[4];
        GL().GetIntegerv(GL_VIEWPORT, view);
        GL().ReadPixels(GLint(px), GLint(view[3] - py), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    }
    if (rv)
        atom_setfloat(rv, depth);
    return 0;
}

// ---- text ----

bool build_text_context(t_sketch *x)
{
    if (x->textcontext)
        return true;
    if (!x->image)
        return false;
    // The surface draws directly into the image's pixels without a copy, so it must be dropped
    // through sketch_text_free before they are freed or replaced.
    x->textsurface = jgraphics_image_surface_create_for_data_premult(x->image->pixels, JGRAPHICS_FORMAT_ARGB32,
                                                                      x->image->width, x->image->height,
                                                                      x->image->rowstride, nullptr, nullptr);
    if (!x->textsurface)
        return false;
    x->textcontext = jgraphics_create(x->textsurface);
    // Without a context the surface goes too, so the next call starts from nothing.
    if (!x->textcontext) {
        jgraphics_surface_destroy(x->textsurface);
        x->textsurface = nullptr;
        return false;
    }
    jgraphics_select_font_face(x->textcontext, x->fontname->name, 0,
                               0);
    return true;
}

void sketch_text(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    if (!sketch_glend_step(x))
        return;
    t_symbol *str = sketch_argsym(0, ac, av, gensym(""));
    const bool ss = sketch_supersampled(x);
    double screen[3] = {0, 0, 0};
    world_to_screen(x, x->pen[0], x->pen[1], x->pen[2], screen);
    if (ss) {
        screen[0] *= 2;
        screen[1] *= 2;
    }
    if (!build_text_context(x))
        return;
    GLboolean blend = GL_FALSE;
    GLfloat color[4] = {0, 0, 0, 1};
    GL().GetBooleanv(GL_BLEND, &blend);
    GL().GetFloatv(GL_CURRENT_COLOR, color);
    t_jgraphics *g = x->textcontext;
    // Selected again for every text, because sketch_font changes just the name and the context
    // outlives it.
    jgraphics_select_font_face(g, x->fontname->name, 0, 0);
    jgraphics_set_font_size(g, ss ? x->fontsize * 2.0 : x->fontsize);
    jgraphics_set_source_rgba(g, color[0], color[1], color[2], blend ? color[3] : 1.0);
    double w = 0, h = 0;
    jgraphics_text_measure(g, str->name, &w, &h);
    t_jfont_metrics fm{};
    jgraphics_font_extents(g, &fm);
    double sx = screen[0], sy = screen[1];
    // sy is the baseline, so top moves it down by the ascent. With ascent 12 and descent 4, center
    // moves it by 8 - 4 = 4, and the text reaches from 8 above the pen to 8 below. Other values
    // leave the baseline at the pen.
    if (x->valign == gensym("top"))
        sy += fm.ascent;
    else if (x->valign == gensym("center"))
        sy += (fm.ascent + fm.descent) / 2 - fm.descent;
    if (x->halign == gensym("right"))
        sx -= w;
    else if (x->halign == gensym("center"))
        sx -= (w + 0.5) / 2;
    jgraphics_move_to(g, double(long(sx)), double(long(sy)));
    jgraphics_show_text(g, str->name);
    // The pen moves to the end of the text, ready for the next one, unless the text is
    // right-aligned or centred: from 100 with a width of 40 it goes to 140. In a supersampled
    // sketch that is halved to 70, since screen_to_world doubles it again.
    double penx = screen[0];
    if (x->halign != gensym("right") && x->halign != gensym("center"))
        penx = sx + w;
    double peny = screen[1];
    if (ss) {
        penx /= 2;
        peny /= 2;
    }
    double world[3];
    if (screen_to_world(x, penx, peny, screen[2], world)) {
        x->pen[0] = float(world[0]);
        x->pen[1] = float(world[1]);
        x->pen[2] = float(world[2]);
    }
}

void sketch_textalign(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    x->halign = sketch_argsym(0, ac, av, x->halign);
    x->valign = sketch_argsym(1, ac, av, x->valign);
}

void sketch_font(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *name = sketch_argsym(0, ac, av, gensym("Sans Serif"));
    x->fontname = name == gensym("Sans Serif") ? gensym("Geneva") : name;
}

void sketch_fontsize(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    const double size = sketch_argdouble(0, ac, av, 9);
    x->fontsize = size <= 1 ? 1.f : float(size);
}

t_atom_long sketch_gettextinfo(t_sketch *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double w = 0, h = 0;
    // Without an image there is no context to measure with, and both sizes are answered as 0.
    // Fractions are cut off: 40.7 becomes 40.
    if (build_text_context(x))
        jgraphics_text_measure(x->textcontext, sketch_argsym(0, ac, av, gensym(""))->name, &w, &h);
    if (rv) {
        t_atom a[2];
        atom_setlong(a, t_atom_long(w));
        atom_setlong(a + 1, t_atom_long(h));
        atom_setobj(rv, atomarray_new(2, a));
    }
    return 0;
}

// ---- pixels ----

t_atom_long sketch_getpixel(t_sketch *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    float out[4] = {0, 0, 0, 1};
    const long px = long(sketch_arglong(0, ac, av, 0)), py = long(sketch_arglong(1, ac, av, 0));
    if (x->image) {
        if (sketch_supersampled(x)) {
            float sum[4] = {0, 0, 0, 0}, p[4];
            // Checked before doubling: a far-off coordinate must not wrap
            // around into the picture.
            bool ok = px >= 0 && py >= 0 && px < x->image->width / 2 && py < x->image->height / 2;
            // Averages a 2 by 2 block, k giving the column in its low bit and the row in the next:
            // pixel (3, 5) reads columns 6 and 7 of rows 10 and 11. One failed read leaves the
            // default answer.
            for (int k = 0; k < 4 && ok; ++k) {
                ok = sketch_native_image_getpixelfloat(x->image, 2 * px + (k & 1), 2 * py + (k >> 1), p) == 0;
                for (int c = 0; c < 4; ++c)
                    sum[c] += p[c];
            }
            if (ok)
                for (int c = 0; c < 4; ++c)
                    out[c] = sum[c] / 4;
        } else {
            float p[4];
            if (sketch_native_image_getpixelfloat(x->image, px, py, p) == 0)
                std::memcpy(out, p, sizeof out);
        }
    }
    sketch_answer_floats(rv, 4, out);
    return 0;
}

void sketch_setpixel(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->image)
        return;
    const long px = long(sketch_arglong(0, ac, av, 0)), py = long(sketch_arglong(1, ac, av, 0));
    const float c[4] = {float(sketch_argdouble(2, ac, av, 0)), float(sketch_argdouble(3, ac, av, 0)),
                        float(sketch_argdouble(4, ac, av, 0)), float(sketch_argdouble(5, ac, av, 1))};
    if (sketch_supersampled(x)) {
        // Outside the picture nothing at all, not a part of a block.
        if (px < 0 || py < 0 || 2 * px + 1 >= x->image->width || 2 * py + 1 >= x->image->height)
            return;
        for (int k = 0; k < 4; ++k)
            sketch_native_image_setpixelfloat(x->image, 2 * px + (k & 1), 2 * py + (k >> 1), c);
    } else {
        sketch_native_image_setpixelfloat(x->image, px, py, c);
    }
}

void sketch_copypixels(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_OBJ || !x->image)
        return;
    auto *src = static_cast<t_object *>(atom_getobj(av));
    t_sketch_native_image *srcImage = nullptr;
    t_sketch *srcSketch = nullptr;
    // Another sketch lends its own image, while other objects are asked for a native one; which it
    // was decides later whether the source can be supersampled.
    if (src && object_classname(src) == gensym("sketch")) {
        srcSketch = reinterpret_cast<t_sketch *>(src);
        srcImage = srcSketch->image;
    } else {
        srcImage = sketch_image_getnative(src);
    }
    if (!srcImage)
        return;
    long v[6];
    for (long i = 0; i < 6; ++i)
        v[i] = long(sketch_arglong(i + 1, ac, av, 0));
    GLboolean blend = GL_FALSE;
    GLfloat color[4] = {0, 0, 0, 1};
    {
        // The context is needed just to read blending and alpha; the inner block puts the earlier
        // one back before the pixels are copied.
        ContextScope scope{x};
        if (!scope)
            return;
        GL().GetBooleanv(GL_BLEND, &blend);
        GL().GetFloatv(GL_CURRENT_COLOR, color);
    }
    long mode = 0;
    const bool dstSS = sketch_supersampled(x);
    if (srcSketch) {
        const bool srcSS = sketch_supersampled(srcSketch);
        if (srcSS && dstSS) {
            // With both sides doubled, scaling all six numbers is enough. With one, the numbers
            // stay logical and a mode bit tells the copy which side has the doubled pixels.
            for (long &n : v)
                n *= 2;
        } else if (srcSS) {
            mode |= SKETCH_COPY_SRC_DOUBLED;
        } else if (dstSS) {
            mode |= SKETCH_COPY_DST_DOUBLED;
        }
        if (blend)
            mode |= SKETCH_COPY_BLEND | SKETCH_COPY_IGNORE_SRC_ALPHA;
    } else {
        if (dstSS)
            mode |= SKETCH_COPY_DST_DOUBLED;
        if (blend)
            mode |= SKETCH_COPY_BLEND;
    }
    sketch_native_image_copypixels(x->image, srcImage, mode, v[0], v[1], v[4], color[3], v[5], v[2], v[3], v[4],
                                   v[5]);
}

// ---- textures ----

long larger_power_of_two(long n)
{
    // Smallest power of two not below n, and at least 4: 3 gives 4, 256 stays 256, 300 gives 512.
    long p = 4;
    while (p < n)
        p <<= 1;
    return p;
}

void sketch_glbindtexture(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_OBJ)
        return;
    t_sketch_native_image *im = sketch_image_getnative(static_cast<t_object *>(atom_getobj(av)));
    if (!im || !im->pixels || !sketch_enforcecontext(x))
        return;
    const SketchGL &gl = GL();
    const long tw = larger_power_of_two(im->width), th = larger_power_of_two(im->height);
    // Left enabled on return; draw_basic2d asks GL for this state to decide whether to send
    // texture coordinates.
    gl.Enable(GL_TEXTURE_2D);
    if (!x->texturepresent) {
        gl.GenTextures(1, &x->texturename);
        sketch_glerror("bindtexture: glGenTextures");
        x->texturepresent = 1;
    }
    // The buffer is kept while the rounded size is the same. A 300 by 200 image needs 512 by 256
    // pixels of 4 bytes, 524288 in all. After a failed allocation the stored size is 0, so the
    // next call tries again.
    if (!x->texturebuffer || x->texturewidth != tw || x->textureheight != th) {
        sysmem_freeptr(x->texturebuffer);
        x->texturebuffer = reinterpret_cast<unsigned char *>(sysmem_newptr(t_ptr_size(tw * th * 4)));
        x->texturewidth = x->texturebuffer ? tw : 0;
        x->textureheight = x->texturebuffer ? th : 0;
        if (!x->texturebuffer) {
            kiv_error("sketch: could not allocate memory for texture");
            return;
        }
    }
    // Each row is padded with its last pixel, the rows below with the last row.
    for (long y = 0; y < th; ++y) {
        unsigned char *dst = x->texturebuffer + size_t(y) * size_t(tw) * 4;
        if (y < im->height) {
            const unsigned char *src = im->pixels + size_t(y) * size_t(im->rowstride);
            std::memcpy(dst, src, size_t(im->width) * 4);
            // Linear filtering mixes neighbouring pixels, so at the image's edge it reads the
            // padding; repeating the last pixel keeps other colours out of the edge.
            for (long c = im->width; c < tw; ++c)
                std::memcpy(dst + c * 4, src + (im->width - 1) * 4, 4);
        } else {
            std::memcpy(dst, dst - size_t(tw) * 4, size_t(tw) * 4);
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, x->texturename);
    sketch_glerror("bindtexture: glBindTexture");
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    sketch_glerror("bindtexture: glTexParameteri");
    // Each 32-bit word holds alpha in its top byte and blue in its lowest.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(tw), GLsizei(th), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  x->texturebuffer);
    sketch_glerror("bindtexture: glTexImage2D");
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    // Scales coordinates so that 0 to 1 spans the image and not its padding: 300 / 512 is
    // 0.5859375 and 200 / 256 is 0.78125. LoadIdentity comes first, or the scales of successive
    // images would multiply.
    gl.Scalef(float(double(im->width) / double(tw)), float(double(im->height) / double(th)), 1.f);
    gl.MatrixMode(GL_MODELVIEW);
}

} // namespace

void sketch_text_free(t_sketch *x)
{
    // The context draws into the surface and goes first. Cleared pointers make build_text_context
    // start again for the next text.
    if (x->textcontext) {
        jgraphics_destroy(x->textcontext);
        x->textcontext = nullptr;
    }
    if (x->textsurface) {
        jgraphics_surface_destroy(x->textsurface);
        x->textsurface = nullptr;
    }
}

void sketch_text_addmethods(t_class *c)
{
    class_addmethod(c, sketch_method(sketch_worldtoscreen), "worldtoscreen", A_GIMMEBACK, 0);
    class_addmethod(c, sketch_method(sketch_screentoworld), "screentoworld", A_GIMMEBACK, 0);
    class_addmethod(c, sketch_method(sketch_depthatpixel), "depthatpixel", A_GIMMEBACK, 0);
    class_addmethod(c, sketch_method(sketch_gettextinfo), "gettextinfo", A_GIMMEBACK, 0);
    class_addmethod(c, sketch_method(sketch_getpixel), "getpixel", A_GIMMEBACK, 0);
    // These handlers answer nothing, unlike the A_GIMMEBACK ones above, whose last argument
    // receives the result; the typed pointer has the compiler check each signature.
    const struct {
        const char *name;
        void (*fn)(t_sketch *, t_symbol *, long, t_atom *);
    } msgs[] = {
        {"text", sketch_text},           {"textalign", sketch_textalign},   {"font", sketch_font},
        {"fontsize", sketch_fontsize},   {"setpixel", sketch_setpixel},     {"copypixels", sketch_copypixels},
        {"glbindtexture", sketch_glbindtexture},
    };
    for (const auto &m : msgs)
        class_addmethod(c, sketch_method(m.fn), m.name, A_GIMME, 0);
}
