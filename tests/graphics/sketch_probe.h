// Helpers for the sketch tests: objects made and driven by message as
// external objects do, and GL state read back through OSMesa's own entry
// points.
#pragma once

#include <GL/gl.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/sketch.h"
#include "kiv/symbol.h"
#include "system/sketch_nsgl_private.h"

namespace sketchtest {

using Arg = std::variant<double, const char *, void *>;

// Numbers turn into float atoms even when they are whole, text into symbols and pointers into
// object atoms, in the order given.
inline std::vector<t_atom> atoms(std::initializer_list<Arg> args)
{
    std::vector<t_atom> v(args.size());
    size_t i = 0;
    for (const Arg &a : args) {
        if (const double *d = std::get_if<double>(&a))
            atom_setfloat(&v[i], *d);
        else if (const char *const *s = std::get_if<const char *>(&a))
            atom_setsym(&v[i], gensym(*s));
        else
            atom_setobj(&v[i], std::get<void *>(a));
        ++i;
    }
    return v;
}

// Makes the object in the "nobox" namespace; the caller owns it and frees it with object_free.
inline t_object *make(const char *cls, std::initializer_list<Arg> args = {})
{
    std::vector<t_atom> v = atoms(args);
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym(cls), long(v.size()), v.data()));
}

// Drops the reply without freeing it, so a message that answers with a new object belongs in ask.
inline void send(t_object *x, const char *msg, std::initializer_list<Arg> args = {})
{
    std::vector<t_atom> v = atoms(args);
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym(msg), long(v.size()), v.data(), &rv);
}

// The floats of an answering message's atom array.
inline std::vector<double> ask(t_object *x, const char *msg, std::initializer_list<Arg> args = {})
{
    std::vector<t_atom> v = atoms(args);
    t_atom rv;
    // Also decides what silence looks like: a message that leaves rv alone comes back as the
    // single value 0, not as an empty list. An empty list means an empty array or a reply of
    // another type, such as a symbol.
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym(msg), long(v.size()), v.data(), &rv);
    std::vector<double> out;
    if (atom_gettype(&rv) == A_OBJ) {
        auto *aa = static_cast<t_atomarray *>(atom_getobj(&rv));
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(aa, &ac, &av);
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getfloat(av + i));
        // The array is freed here once its values are copied, so callers have nothing to release.
        object_free(aa);
    } else if (atom_gettype(&rv) == A_FLOAT || atom_gettype(&rv) == A_LONG) {
        out.push_back(atom_getfloat(&rv));
    }
    return out;
}

// An untyped call, because the answer is a plain pointer and not an atom. The cast is unchecked,
// so x must be a sketch.
inline t_sketch_native_image *native(t_object *x)
{
    return static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
}

struct Px {
    int r, g, b, a;
    bool operator==(const Px &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Lets GoogleTest print readable colours when a comparison fails.
inline std::ostream &operator<<(std::ostream &os, const Px &p)
{
    return os << "rgba(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// A buffer pixel (not a logical one).
inline Px bufferPixel(t_sketch_native_image *im, long x, long y)
{
    // Bytes lie in memory as blue, green, red, alpha, hence the swapped indices. With a rowstride
    // of 64, pixel (3, 2) starts at byte 2 × 64 + 3 × 4 = 140. Nothing checks x and y against the
    // size.
    const unsigned char *p = im->pixels + y * im->rowstride + x * 4;
    return {p[2], p[1], p[0], p[3]};
}

// OSMesa's GL for reading state back in the tests.
struct ProbeGL {
    // The pointers are unset until load has returned true.
    void (*GetIntegerv)(GLenum, GLint *);
    void (*GetFloatv)(GLenum, GLfloat *);
    void (*GetDoublev)(GLenum, GLdouble *);
    GLboolean (*IsEnabled)(GLenum);
    GLenum (*GetError)();
    void (*GetLightfv)(GLenum, GLenum, GLfloat *);
    void (*GetMaterialfv)(GLenum, GLenum, GLfloat *);
    void (*GetClipPlane)(GLenum, GLdouble *);
    void (*GetTexLevelParameteriv)(GLenum, GLint, GLenum, GLint *);
    void (*FeedbackBuffer)(GLsizei, GLenum, GLfloat *);
    GLint (*RenderMode)(GLenum);
    bool load()
    {
        // Takes the function type from the member being filled, so the declarations above are the
        // only place where signatures are given.
        auto get = [](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sketch_nsgl_getproc(name));
            return fn != nullptr;
        };
        // Stops at the first name not found, leaving the pointers after it unset.
        return get(GetIntegerv, "glGetIntegerv") && get(GetFloatv, "glGetFloatv") &&
               get(GetDoublev, "glGetDoublev") && get(IsEnabled, "glIsEnabled") && get(GetError, "glGetError") &&
               get(GetLightfv, "glGetLightfv") && get(GetMaterialfv, "glGetMaterialfv") &&
               get(GetClipPlane, "glGetClipPlane") && get(GetTexLevelParameteriv, "glGetTexLevelParameteriv") &&
               get(FeedbackBuffer, "glFeedbackBuffer") && get(RenderMode, "glRenderMode");
    }
};

// Primitives a message draws, read through GL feedback mode.
struct Feedback {
    // lines counts both kinds of line token, lineResets only those where the stipple pattern
    // restarts: a strip of three segments gives 3 and 1.
    int points = 0, lines = 0, lineResets = 0, polygons = 0, polygonVertices = 0;
    std::vector<std::vector<float>> lineColors; // per line token: r, g, b, a of both ends
};

inline Feedback feedback(const ProbeGL &gl, t_object *sketch, const char *msg, std::initializer_list<Arg> args = {},
                         bool colors = false)
{
    // Kept between calls and never resized, since GL holds on to its address; every call
    // overwrites the last one's values.
    static std::vector<GLfloat> buf(1 << 20);
    // GL calls act on the current context, so the sketch's own is asked for before the buffer is
    // set. FeedbackBuffer must also come before the switch to GL_FEEDBACK.
    send(sketch, "setcontext");
    gl.FeedbackBuffer(GLsizei(buf.size()), colors ? GL_3D_COLOR : GL_3D, buf.data());
    gl.RenderMode(GL_FEEDBACK);
    send(sketch, msg, args);
    // Leaving feedback mode returns the number of values written, or a negative number if the
    // buffer overflowed; the loop then does not run and all counts stay 0.
    const GLint n = gl.RenderMode(GL_RENDER);
    // A vertex is x, y, z, followed by r, g, b, a when colours are asked for.
    const int vsize = colors ? 7 : 3;
    Feedback f;
    for (GLint i = 0; i < n;) {
        const GLint token = GLint(buf[size_t(i++)]);
        switch (token) {
        case GL_POINT_TOKEN:
            ++f.points;
            i += vsize;
            break;
        case GL_LINE_TOKEN:
        case GL_LINE_RESET_TOKEN: {
            ++f.lines;
            if (token == GL_LINE_RESET_TOKEN)
                ++f.lineResets;
            // Here i is at the first vertex, so its colour is at i + 3 to i + 6 and that of the
            // second at i + 10 to i + 13.
            if (colors)
                f.lineColors.push_back({buf[size_t(i + 3)], buf[size_t(i + 4)], buf[size_t(i + 5)], buf[size_t(i + 6)],
                                        buf[size_t(i + vsize + 3)], buf[size_t(i + vsize + 4)],
                                        buf[size_t(i + vsize + 5)], buf[size_t(i + vsize + 6)]});
            i += 2 * vsize;
            break;
        }
        case GL_POLYGON_TOKEN: {
            // A polygon gives its vertex count before the vertices: a coloured triangle takes the
            // token, the 3 and 3 × 7 values, 23 in all.
            const GLint k = GLint(buf[size_t(i++)]);
            ++f.polygons;
            f.polygonVertices += k;
            i += k * vsize;
            break;
        }
        case GL_PASS_THROUGH_TOKEN:
            // A pass-through token is followed by one value and no vertex.
            ++i;
            break;
        default:
            i += vsize; // bitmap and pixel tokens carry one vertex
            break;
        }
    }
    return f;
}

} // namespace sketchtest
