// The "sketch" class: an offscreen GL picture in its own pixel buffer,
// drawn by message in software (no display, no GPU).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "system/sketch_nsgl_private.h"

// Gives each sketch object its own offscreen image and GL context, and exposes them through the
// attributes and messages of a class. Creation and most attribute changes go through rebuild,
// which frees the old resources, makes the image, makes a context on it and then applies the
// drawing mode, so those changes wipe the picture. The GL entry points sit in one table shared by
// the sketches and loaded once. GL calls act on whichever context is current, so drawing code
// first passes sketch_enforcecontext and stops if it returns false. The argument readers and the
// GLU-style matrix functions at file level are shared helpers.
t_class *sketch_class = nullptr;

namespace {

SketchGL s_gl;
// True only when every entry of s_gl was found; test it before calling through the table.
bool s_glok = false;

// Buffer sizes: creation keeps to 8..2048, the "size" attribute to 1..2048.
constexpr t_atom_long kMaxSide = 2048;

// Leaves each pointer null and each flag zero, so it can run on a half-built sketch and again from
// rebuild on the same object.
void free_resources(t_sketch *x)
{
    if (x->stroke) {
        object_free(x->stroke);
        x->stroke = nullptr;
    }
    if (x->texturepresent) {
        // Texture names belong to a context, so this sketch's context is made current for the
        // delete and the previous one is put back afterwards.
        t_sketch_context *prev = sketch_getcontext_sys();
        if (x->context && s_glok) {
            sketch_setcontext_sys(x->context);
            s_gl.DeleteTextures(1, &x->texturename);
            sketch_glerror("glDeleteTextures");
            // If the sketch's own context was already current there is nothing to put back; it is
            // destroyed further down.
            if (prev != x->context)
                sketch_setcontext_sys(prev);
        }
        x->texturepresent = 0;
        x->texturename = 0;
        x->texturewidth = x->textureheight = 0;
    }
    sysmem_freeptr(x->texturebuffer);
    x->texturebuffer = nullptr;
    sketch_text_free(x);
    if (x->context) {
        // The context was created on the image, so it goes first, while the image still exists.
        sketch_destroy_context(x->context);
        x->context = nullptr;
    }
    if (x->image) {
        sketch_native_image_free(x->image);
        x->image = nullptr;
    }
    // An open begin ends with its context; a stale flag would make the next glbegin send an End
    // with no Begin.
    x->insidebegin = 0;
}

// Puts the current context into a known state for mode 0 (flat, no depth test or lighting), 1
// (lit, perspective) or any other value (lit, orthographic). It also clears the picture, so the
// mode messages erase what was drawn.
void apply_mode(t_sketch *x, long mode)
{
    if (!sketch_enforcecontext(x))
        return;
    const SketchGL &gl = s_gl;
    // Remembered so that a later rebuild comes back in the same mode.
    x->defaultmode = mode;
    gl.PolygonMode(GL_FRONT, GL_FILL);
    gl.PolygonMode(GL_BACK, GL_FILL);
    sketch_glerror("sketch poly_mode");
    // A supersampled buffer has twice the pixels per side, so points and lines are doubled to look
    // as thick as before.
    const float w = sketch_supersampled(x) ? 2.f : 1.f;
    gl.PointSize(w);
    gl.LineWidth(w);
    sketch_glerror("pointsize/linewidth");
    if (mode == 0)
        gl.Disable(GL_DEPTH_TEST);
    else
        gl.Enable(GL_DEPTH_TEST);
    sketch_glerror("depthtest");
    gl.Disable(GL_FOG);
    sketch_glerror("fog");
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texture settings stay in place, but plain shapes are drawn untextured until something
    // enables texturing again.
    gl.Disable(GL_TEXTURE_2D);
    sketch_glerror("texture");
    gl.Color4fv(x->color);
    gl.ShadeModel(GL_SMOOTH);
    if (mode == 0) {
        gl.Disable(GL_LIGHTING);
        gl.Disable(GL_LIGHT0);
        gl.Disable(GL_NORMALIZE);
    } else {
        gl.LightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
        gl.Enable(GL_NORMALIZE);
        // With lighting on, GL takes surface colour from the material rather than from Color4fv,
        // so the sketch's colour is set there too.
        gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, x->color);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, x->color);
    }
    sketch_glerror("lighting/shading");
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    // Both places that set the size clamp the height to at least 1, so this cannot divide by zero.
    // A 64 by 32 sketch gives 2, and the orthographic view then spans -2..2 across and -1..1 up.
    const double aspect = double(x->width) / double(x->height);
    // From the eye distance of 2 set below, half of 53 degrees reaches 2 * tan(26.5) = 0.997 at z
    // = 0, so perspective shows nearly the same -1..1 height there as the orthographic view.
    if (mode == 1)
        sketch_glu_perspective(gl, 53, aspect, 0.1, 100);
    else
        gl.Ortho(-aspect, aspect, -1, 1, -1, 100);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    sketch_glu_lookat(gl, 0, 0, 2, 0, 0, 0, 0, 1, 0);
    sketch_glerror("camera/view/lookat");
    gl.ClearColor(1, 1, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// On failure the image or the context stays null and an error is posted. The sketch object itself
// lives on, and sketch_enforcecontext then refuses its drawing calls.
void rebuild(t_sketch *x)
{
    free_resources(x);
    // Twice per side means four buffer pixels for each picture pixel: a 32 by 32 sketch is drawn
    // at 64 by 64.
    const long scale = sketch_supersampled(x) ? 2 : 1;
    x->image = sketch_native_image_new(long(x->width) * scale, long(x->height) * scale);
    if (!x->image) {
        kiv_error("sketch: could not create offscreen");
        return;
    }
    // sketch_gl comes first because it loads the table; if an entry is missing, no context is
    // made.
    x->context = sketch_gl() ? sketch_create_context(x->image, nullptr) : nullptr;
    if (!x->context) {
        kiv_error("sketch: could not create context");
        return;
    }
    // The attribute stores whatever number it is given, so anything other than 1 or 2 is turned
    // into 0 here.
    const long mode = x->defaultmode == 1 ? 1 : x->defaultmode == 2 ? 2 : 0;
    apply_mode(x, mode);
}

t_sketch *sketch_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_sketch *>(object_alloc(sketch_class));
    if (!x)
        return nullptr;
    // Zeroes everything from image to the end of the struct and leaves the fields before it as
    // object_alloc set them. A new field that must start at zero has to be declared after image.
    std::memset(static_cast<void *>(&x->image), 0, sizeof(t_sketch) - offsetof(t_sketch, image));
    x->width = x->height = 32;
    x->depthbuffer = 1;
    x->fsaa = 1;
    x->color[3] = 1.f;
    for (t_atom_long &s : x->slices)
        s = 40;
    x->shapeprim = GL_QUAD_STRIP;
    x->fontname = gensym("Geneva");
    x->fontsize = 9.f;
    x->halign = gensym("left");
    x->valign = gensym("bottom");
    // A missing argument gives 32. Arguments 4 and 5000 give a sketch of 8 by 2048.
    x->width = std::clamp<t_atom_long>(sketch_arglong(0, ac, av, 32), 8, kMaxSide);
    x->height = std::clamp<t_atom_long>(sketch_arglong(1, ac, av, 32), 8, kMaxSide);
    rebuild(x);
    return x;
}

void sketch_free(t_sketch *x) { free_resources(x); }

// ---- attributes ----

t_atom_long sketch_size(t_sketch *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // The values reach the allocation: kept to 1..2048 each.
    x->width = std::clamp<t_atom_long>(atom_getlong(av), 1, kMaxSide);
    // A single value makes a square: 100 gives 100 by 100.
    x->height = ac > 1 ? std::clamp<t_atom_long>(atom_getlong(av + 1), 1, kMaxSide) : x->width;
    rebuild(x);
    return 0;
}

t_atom_long sketch_getfsaa(t_sketch *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // An array passed in by the caller is reused; otherwise one atom is allocated here and handed
    // to the caller.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // Answers whether supersampling is in effect, which need not equal the stored fsaa value.
    atom_setlong(*av, sketch_supersampled(x) ? 1 : 0);
    return 0;
}

t_atom_long sketch_fsaa(t_sketch *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->fsaa = atom_getlong(av) ? 1 : 0;
    // While nofsaa is set the new value is just stored and the picture is kept; the rebuild made
    // when nofsaa is cleared picks it up.
    if (!x->nofsaa)
        rebuild(x);
    return 0;
}

t_atom_long sketch_depthbuffer(t_sketch *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->depthbuffer = atom_getlong(av) ? 1 : 0;
    rebuild(x);
    return 0;
}

t_atom_long sketch_quality(t_sketch *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->quality = atom_getlong(av) ? 1 : 0;
    rebuild(x);
    return 0;
}

t_atom_long sketch_defaultmode(t_sketch *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // Stored unchecked; rebuild maps it and, once a context exists, apply_mode writes the mapped
    // value back, so 7 ends up as 0.
    x->defaultmode = atom_getlong(av);
    rebuild(x);
    return 0;
}

// ---- messages of the object itself ----

void *sketch_getnative(t_sketch *x) { return x->image; }
// Do not keep this pointer across a size or quality change: rebuild replaces the image.
void *sketch_getnativedata(t_sketch *x) { return x->image ? x->image->pixels : nullptr; }
void *sketch_getnativerowbytes(t_sketch *x) { return reinterpret_cast<void *>(x->image ? (long)x->image->rowstride : 0L); }

void *sketch_getoffscreen(t_sketch *x)
{
    if (!x->image)
        return nullptr;
    // The caller's current context is put back after the flush, so asking for the image does not
    // redirect drawing under way elsewhere.
    t_sketch_context *prev = sketch_getcontext_sys();
    if (sketch_enforcecontext(x)) {
        // Waits until pending drawing has reached the pixels; otherwise the image could be handed
        // out incomplete.
        s_gl.Finish();
        if (prev != x->context)
            sketch_setcontext_sys(prev);
    }
    return sketch_native_image_getplatformimage(x->image);
}

void sketch_nofsaa(t_sketch *x, long v)
{
    const t_atom_long n = v ? 1 : 0;
    // Repeating the current setting must not wipe the picture, so rebuild runs on a real change
    // only.
    if (n == x->nofsaa)
        return;
    x->nofsaa = n;
    rebuild(x);
}

// The three mode messages differ only in the number passed on, and each one clears the picture.
void sketch_default2d(t_sketch *x, t_symbol *, long, t_atom *) { apply_mode(x, 0); }
void sketch_default3d(t_sketch *x, t_symbol *, long, t_atom *) { apply_mode(x, 1); }
void sketch_ortho3d(t_sketch *x, t_symbol *, long, t_atom *) { apply_mode(x, 2); }
void sketch_setcontext(t_sketch *x, t_symbol *, long, t_atom *) { sketch_enforcecontext(x); }
void sketch_restorecontext(t_sketch *, t_symbol *, long, t_atom *) {}

void sketch_glbegin(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    if (!sketch_enforcecontext(x))
        return;
    // GL does not allow a Begin inside another, so one still open is ended first.
    if (x->insidebegin)
        s_gl.End();
    x->insidebegin = 1;
    // A missing or non-symbol argument is passed on as null, which leaves the choice of primitive
    // to glprim_from_sym.
    s_gl.Begin(glprim_from_sym(ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr));
}

void sketch_glend(t_sketch *x, t_symbol *, long, t_atom *) { sketch_glend_step(x); }

void sketch_glfinish(t_sketch *x, t_symbol *, long, t_atom *)
{
    if (sketch_glend_step(x))
        s_gl.Finish();
}

void sketch_glflush(t_sketch *x, t_symbol *, long, t_atom *)
{
    if (sketch_glend_step(x))
        s_gl.Flush();
}

} // namespace

// ---- shared pieces ----

const SketchGL *sketch_gl()
{
    static std::once_flag once;
    // call_once lets several threads ask for the table at the same time: one loads it and the
    // others wait for the result.
    std::call_once(once, [] {
        bool ok = true;
// Expands to one lookup per listed function. A single missing name turns ok false, so the table is
// offered complete or not at all.
#define SKETCH_GL_LOAD(name, ret, args)                                                                            \
    s_gl.name = reinterpret_cast<ret(*) args>(sketch_nsgl_getproc("gl" #name));                                    \
    ok = ok && s_gl.name != nullptr;
        SKETCH_GL_FUNCTIONS(SKETCH_GL_LOAD)
#undef SKETCH_GL_LOAD
        s_glok = ok;
    });
    return s_glok ? &s_gl : nullptr;
}

bool sketch_enforcecontext(t_sketch *x)
{
    // Without a context of its own a sketch draws nowhere, never into
    // another sketch's context that happens to be current.
    if (!x || !x->context || !s_glok)
        return false;
    // Switches only when needed, and leaves the sketch's context current on return; callers that
    // care must save and restore the previous one.
    if (sketch_getcontext_sys() != x->context)
        sketch_setcontext_sys(x->context);
    return true;
}

// Closes an open begin, waits for GL to finish and clears the flag. The result tells callers
// whether the sketch's context is current, so they can go on with their own GL calls.
bool sketch_glend_step(t_sketch *x)
{
    if (!sketch_enforcecontext(x))
        return false;
    if (x->insidebegin)
        s_gl.End();
    s_gl.Finish();
    x->insidebegin = 0;
    return true;
}

void sketch_glerror(const char *label)
{
    // Until loading has succeeded, GetError may be a null pointer.
    if (!s_glok)
        return;
    // Reads a single error, so one left unread by an earlier step is reported under the label of a
    // later one.
    const GLenum err = s_gl.GetError();
    if (err == GL_NO_ERROR)
        return;
    char prefix[256];
    if (label)
        std::snprintf(prefix, sizeof prefix, "sketch - %s:", label);
    else
        std::snprintf(prefix, sizeof prefix, "sketch: ");
    switch (err) {
    case GL_INVALID_ENUM: kiv_error("%s: GL Error: Invalid enumeration", prefix); break;
    case GL_INVALID_VALUE: kiv_error("%s: GL Error: Invalid value", prefix); break;
    case GL_INVALID_OPERATION: kiv_error("%s: GL Error: Invalid operation", prefix); break;
    case GL_STACK_OVERFLOW: kiv_error("%s: GL Error: Stack overflow", prefix); break;
    case GL_STACK_UNDERFLOW: kiv_error("%s: GL Error: Stack underflow", prefix); break;
    case GL_OUT_OF_MEMORY: kiv_error("%s: GL Error: Out of memory", prefix); break;
    default: kiv_error("%s: GL Error: %d, hex %x", prefix, int(err), unsigned(err)); break;
    }
}

// Fills exactly n floats and puts 0 where arguments run out: n 3, from 1 and ac 3 give av[1],
// av[2] and 0.
void sketch_floats(long n, long from, long ac, const t_atom *av, float *out)
{
    for (long i = 0; i < n; ++i)
        out[i] = (from + i < ac && av) ? float(atom_getfloat(av + from + i)) : 0.f;
}

// The default stands in for a missing argument only; one that is present goes through
// atom_getfloat whatever its type.
double sketch_argdouble(long idx, long ac, const t_atom *av, double dflt)
{
    return (idx < ac && av) ? double(atom_getfloat(av + idx)) : dflt;
}

t_atom_long sketch_arglong(long idx, long ac, const t_atom *av, t_atom_long dflt)
{
    return (idx < ac && av) ? atom_getlong(av + idx) : dflt;
}

t_symbol *sketch_argsym(long idx, long ac, const t_atom *av, t_symbol *dflt)
{
    return (idx < ac && av) ? atom_getsym(av + idx) : dflt;
}

void sketch_answer_floats(t_atom *rv, long n, const float *v)
{
    if (!rv)
        return;
    t_atom a[4];
    for (long i = 0; i < n && i < 4; ++i)
        atom_setfloat(a + i, v[i]);
    atom_setobj(rv, atomarray_new(n, a));
}

// ---- the GLU calls, on the matrices ----

void sketch_glu_perspective(const SketchGL &gl, double fovy, double aspect, double znear, double zfar)
{
    // Half the field of view in radians: 53 degrees gives 26.5, whose cotangent c is about 2.006.
    // With aspect 2 the x scale m[0] is then about 1.003.
    const double rad = fovy / 2 * M_PI / 180;
    const double dz = zfar - znear, s = std::sin(rad);
    // Values that would divide by zero leave the current matrix as it is.
    if (dz == 0 || s == 0 || aspect == 0)
        return;
    const double c = std::cos(rad) / s;
    double m[16] = {0};
    m[0] = c / aspect;
    m[5] = c;
    m[10] = -(zfar + znear) / dz;
    // Matrices are stored column by column, so this puts -z into the clip w, and the later divide
    // by w makes distant things smaller.
    m[11] = -1;
    m[14] = -2 * znear * zfar / dz;
    gl.MultMatrixd(m);
}

void sketch_glu_lookat(const SketchGL &gl, double ex, double ey, double ez, double cx, double cy, double cz,
                       double ux, double uy, double uz)
{
    double f[3] = {cx - ex, cy - ey, cz - ez};
    auto norm = [](double *v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector stays zero instead of turning into NaN.
        if (l != 0)
            for (int i = 0; i < 3; ++i)
                v[i] /= l;
    };
    auto cross = [](const double *a, const double *b, double *r) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    norm(f);
    const double up[3] = {ux, uy, uz};
    double s[3], u[3];
    cross(f, up, s);
    norm(s);
    // s and f are already unit length and at right angles, so u needs no normalising. It corrects
    // an up vector that was not square to the view.
    cross(s, f, u);
    // The rows are right, up and backward, written column by column; forward is negated because GL
    // looks down -z.
    const double m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
    gl.MultMatrixd(m);
    // Multiplied in last, so it acts on points first and moves the eye to the origin. With the eye
    // at z = 2, the scene's origin lands at z = -2.
    gl.Translated(-ex, -ey, -ez);
}

void sketch_glu_ortho2d(const SketchGL &gl, double l, double r, double b, double t) { gl.Ortho(l, r, b, t, -1, 1); }

namespace {

// Column-major matrix times vector. The arrays in and out must differ, since out is written while
// in is still being read.
void mul_vec(const double m[16], const double in[4], double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = m[i] * in[0] + m[4 + i] * in[1] + m[8 + i] * in[2] + m[12 + i] * in[3];
}

// Computes r = a * b, so b acts on a vector first. r must be separate from both inputs.
void mul_mat(const double a[16], const double b[16], double r[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[0 * 4 + j] * b[i * 4 + 0] + a[1 * 4 + j] * b[i * 4 + 1] + a[2 * 4 + j] * b[i * 4 + 2] +
                           a[3 * 4 + j] * b[i * 4 + 3];
}

// Builds the transposed cofactors in t and divides them by the determinant. inv is written on
// success only.
bool invert(const double m[16], double inv[16])
{
    double t[16];
    t[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    t[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    t[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    t[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    t[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    t[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    t[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    t[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    t[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    t[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    t[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    t[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    t[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    t[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    t[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    t[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands the determinant along four entries of m, reusing cofactors already in t.
    double det = m[0] * t[0] + m[1] * t[4] + m[2] * t[8] + m[3] * t[12];
    // Tests for exact zero, so a nearly singular matrix still passes and gives very large values.
    if (det == 0)
        return false;
    det = 1.0 / det;
    for (int i = 0; i < 16; ++i)
        inv[i] = t[i] * det;
    return true;
}

} // namespace

// Returns false and leaves the outputs untouched when the point has no projection.
bool sketch_glu_project(double ox, double oy, double oz, const double model[16], const double proj[16],
                        const int view[4], double *wx, double *wy, double *wz)
{
    const double in[4] = {ox, oy, oz, 1};
    double eye[4], clip[4];
    mul_vec(model, in, eye);
    mul_vec(proj, eye, clip);
    if (clip[3] == 0)
        return false;
    // Divides by w and maps -1..1 to 0..1, which is then scaled to the viewport: a centred x with
    // view x 10 and width 200 gives 0.5 * 200 + 10 = 110.
    for (int i = 0; i < 3; ++i)
        clip[i] = clip[i] / clip[3] * 0.5 + 0.5;
    *wx = clip[0] * view[2] + view[0];
    *wy = clip[1] * view[3] + view[1];
    *wz = clip[2];
    return true;
}

bool sketch_glu_unproject(double wx, double wy, double wz, const double model[16], const double proj[16],
                          const int view[4], double *ox, double *oy, double *oz)
{
    double pm[16], inv[16];
    // Projection times model, the order in which sketch_glu_project applies them, so one inverse
    // undoes both.
    mul_mat(proj, model, pm);
    if (!invert(pm, inv) || view[2] == 0 || view[3] == 0)
        return false;
    // Runs the viewport step backward: wx 110 with view x 10 and width 200 gives 0.5 * 2 - 1 = 0.
    // A depth of 0 becomes -1 and a depth of 1 stays 1.
    const double in[4] = {(wx - view[0]) / view[2] * 2 - 1, (wy - view[1]) / view[3] * 2 - 1, wz * 2 - 1, 1};
    double out[4];
    mul_vec(inv, in, out);
    if (out[3] == 0)
        return false;
    *ox = out[0] / out[3];
    *oy = out[1] / out[3];
    *oz = out[2] / out[3];
    return true;
}

// ---- the class ----

void sketch_init(void)
{
    // Repeat calls return here, so the class and the helper classes below are set up once.
    if (sketch_class)
        return;
    sketch_sys_init();
    t_class *c = class_new("sketch", sketch_method(sketch_new), sketch_method(sketch_free), sizeof(t_sketch),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_sketch, obex));
    // Two longs are taken starting at width, so height must come directly after it in t_sketch.
    if (t_object *a = attr_offset_array_new("size", gensym("long"), 2, 0, nullptr, sketch_method(sketch_size), 0,
                                            offsetof(t_sketch, width)))
        class_addattr(c, a);
    // This attribute has a getter of its own because the value it reports is worked out rather
    // than read from the field.
    if (t_object *a = attr_offset_new("fsaa", gensym("long"), 0, sketch_method(sketch_getfsaa),
                                      sketch_method(sketch_fsaa), offsetof(t_sketch, fsaa)))
        class_addattr(c, a);
    const struct {
        const char *name;
        method set;
        size_t offset;
    } longs[] = {
        {"depthbuffer", sketch_method(sketch_depthbuffer), offsetof(t_sketch, depthbuffer)},
        {"quality", sketch_method(sketch_quality), offsetof(t_sketch, quality)},
        {"defaultmode", sketch_method(sketch_defaultmode), offsetof(t_sketch, defaultmode)},
    };
    for (const auto &l : longs)
        if (t_object *a = attr_offset_new(l.name, gensym("long"), 0, nullptr, l.set, long(l.offset)))
            class_addattr(c, a);

    // These five take or return raw C values such as pointers instead of atom lists, hence A_CANT
    // rather than A_GIMME.
    class_addmethod(c, sketch_method(sketch_getoffscreen), "getoffscreen", A_CANT, 0);
    class_addmethod(c, sketch_method(sketch_getnative), "getnative", A_CANT, 0);
    class_addmethod(c, sketch_method(sketch_nofsaa), "nofsaa", A_CANT, 0);
    class_addmethod(c, sketch_method(sketch_getnativedata), "getnativedata", A_CANT, 0);
    class_addmethod(c, sketch_method(sketch_getnativerowbytes), "getnativerowbytes", A_CANT, 0);
    const struct {
        const char *name;
        method m;
    } gimme[] = {
        {"default2d", sketch_method(sketch_default2d)},   {"default3d", sketch_method(sketch_default3d)},
        {"ortho3d", sketch_method(sketch_ortho3d)},       {"setcontext", sketch_method(sketch_setcontext)},
        {"restorecontext", sketch_method(sketch_restorecontext)}, {"glbegin", sketch_method(sketch_glbegin)},
        {"glend", sketch_method(sketch_glend)},           {"glfinish", sketch_method(sketch_glfinish)},
        {"glflush", sketch_method(sketch_glflush)},
    };
    for (const auto &g : gimme)
        class_addmethod(c, g.m, g.name, A_GIMME, 0);
    // The other message groups must be added to c before it is registered below.
    sketch_glmsgs_addmethods(c);
    sketch_shapes_addmethods(c);
    sketch_text_addmethods(c);
    sketch_stroke_addmethods(c);
    class_register(CLASS_NOBOX, c);
    // Set after registration, so a failed class_new leaves it null and sketch_init can be tried
    // again.
    sketch_class = c;
    sketch_image_init();
    sketch_stroke_classes_init();
}
