// "mgraphics_pattern", "mgraphics_path" and "mgraphics_svg": objects that
// own a pattern, a path or an SVG drawing and release it when freed.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/mgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/locatefile.h"
#include "kiv/mgraphics.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Three object classes whose instances wrap one jgraphics or jsvg handle each, with these pointers
// as the only shared state. They stay null until mgraphics_companions_initclasses registers the
// classes, and the constructors return null until then. Patterns and paths normally arrive from
// C++ through the two "_cant" functions at the end, which put an existing handle into a fresh
// object. An SVG object instead builds its drawing from its first argument. Messages then act on
// the wrapped handle, and the free methods destroy it.
t_class *s_patternClass = nullptr;
t_class *s_pathClass = nullptr;
t_class *s_svgClass = nullptr;

// ---- pattern ----

void *pattern_new(t_symbol *, long, t_atom *)
{
    // No handle is assigned here, so the null checks in the other pattern methods rely on
    // object_alloc delivering the field as null.
    return s_patternClass ? object_alloc(s_patternClass) : nullptr;
}

void pattern_free(t_mgraphics_pattern *x)
{
    if (x->pattern)
        jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

// Overwrites only as many entries as there are atoms. The caller must fill v with defaults first,
// since missing arguments keep them; atoms beyond n are ignored.
void readDoubles(double *v, long n, long ac, const t_atom *av)
{
    for (long i = 0; i < n && i < ac; ++i)
        v[i] = atom_getfloat(av + i);
}

void pattern_add_color_stop_rgba(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern || ac < 1)
        return;
    // Defaults are offset 0 and opaque black. For example, "add_color_stop_rgba 0.5 1" yields 0.5,
    // 1, 0, 0, 1: an opaque red stop halfway along.
    double v[5] = {0, 0, 0, 0, 1};
    readDoubles(v, 5, ac, av);
    jgraphics_pattern_add_color_stop_rgba(x->pattern, v[0], v[1], v[2], v[3], v[4]);
}

t_atom_long pattern_get_type(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    // With no pattern, rv is left untouched, so the caller gets no type name at all rather than
    // "solid".
    if (!x->pattern)
        return 0;
    static const char *names[] = {"solid", "surface", "linear", "radial"};
    const int t = jgraphics_pattern_get_type(x->pattern);
    // The range check guards the table index; a type outside 0 to 3 is reported as "solid".
    if (rv)
        atom_setsym(rv, gensym(t >= 0 && t <= 3 ? names[t] : "solid"));
    return 0;
}

void pattern_set_extend(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern)
        return;
    // A missing or unknown word is not ignored: it passes 0 and so replaces an extend mode set
    // earlier.
    int extend = 0;
    if (ac > 0) {
        t_symbol *s = atom_getsym(av);
        if (s == gensym("repeat"))
            extend = 1;
        else if (s == gensym("reflect"))
            extend = 2;
        else if (s == gensym("pad"))
            extend = 3;
    }
    jgraphics_pattern_set_extend(x->pattern, extend);
}

t_atom_long pattern_get_extend(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->pattern)
        return 0;
    // The order must match the codes in pattern_set_extend (repeat 1, reflect 2, pad 3), or a mode
    // would read back under another name.
    static const char *names[] = {"none", "repeat", "reflect", "pad"};
    const int e = jgraphics_pattern_get_extend(x->pattern);
    if (rv)
        atom_setsym(rv, gensym(e >= 0 && e <= 3 ? names[e] : "none"));
    return 0;
}

void pattern_set_matrix(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern)
        return;
    // Starts from the identity, in the order xx, yx, xy, yy, x0, y0, which pattern_get_matrix also
    // uses for its result. "set_matrix 2" therefore gives 2, 0, 0, 1, 0, 0 and scales x only.
    double v[6] = {1, 0, 0, 1, 0, 0};
    readDoubles(v, 6, ac, av);
    t_jmatrix m;
    jgraphics_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    jgraphics_pattern_set_matrix(x->pattern, &m);
}

// Without a pattern the identity matrix.
t_atom_long pattern_get_matrix(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_jmatrix m;
    jgraphics_matrix_init_identity(&m);
    if (x->pattern)
        jgraphics_pattern_get_matrix(x->pattern, &m);
    if (rv) {
        t_atom a[6];
        const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
        for (int i = 0; i < 6; ++i)
            atom_setfloat(a + i, v[i]);
        // The six values go back as one new atomarray object; no reference to it is kept here, so
        // releasing it falls to the receiver.
        atom_setobj(rv, atomarray_new(6, a));
    }
    return 0;
}

void pattern_translate(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern)
        return;
    double v[2] = {0, 0};
    readDoubles(v, 2, ac, av);
    jgraphics_pattern_translate(x->pattern, v[0], v[1]);
}

void pattern_scale(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern)
        return;
    // The default is 1 because a missing factor must leave its axis alone. A single argument is
    // not applied to both axes: "scale 2" becomes 2, 1.
    double v[2] = {1, 1};
    readDoubles(v, 2, ac, av);
    jgraphics_pattern_scale(x->pattern, v[0], v[1]);
}

void pattern_rotate(t_mgraphics_pattern *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->pattern)
        return;
    // Without an argument the angle is 0, which turns nothing. The value is passed on with no unit
    // conversion.
    double angle = 0;
    readDoubles(&angle, 1, ac, av);
    jgraphics_pattern_rotate(x->pattern, angle);
}

void pattern_identity_matrix(t_mgraphics_pattern *x, t_symbol *, long, t_atom *)
{
    if (x->pattern)
        jgraphics_pattern_identity_matrix(x->pattern);
}

t_jsurface *pattern_get_surface_private(t_mgraphics_pattern *x)
{
    return x->pattern ? jgraphics_pattern_get_surface(x->pattern) : nullptr;
}

// ---- path ----

void *path_new(t_symbol *, long, t_atom *)
{
    return s_pathClass ? object_alloc(s_pathClass) : nullptr;
}

// Destroys the path taken over in mgraphics_path_new_cant, so whoever handed it in must not
// destroy it as well.
void path_free(t_mgraphics_path *x)
{
    if (x->path)
        jgraphics_path_destroy(x->path);
    x->path = nullptr;
}

// ---- svg ----

bool looksLikeXml(const char *text)
{
    // Decides whether the argument is markup or a file name. The matches are case-sensitive, but
    // "</" also accepts markup with a closing tag and no "<svg". A name such as "icon.svg" matches
    // none of them.
    return std::strstr(text, "<svg") || std::strstr(text, "<SVG") || std::strstr(text, "</");
}

void *svg_new(t_symbol *, long ac, t_atom *av)
{
    if (!s_svgClass)
        return nullptr;
    auto *x = static_cast<t_mgraphics_svg *>(object_alloc(s_svgClass));
    // Without arguments the object is still returned, just with no drawing.
    if (!x || ac < 1 || !av)
        return x;
    t_symbol *s = atom_getsym(av);
    const char *text = s ? s->name : "";
    if (looksLikeXml(text)) {
        x->drawing = jsvg_create_from_xmlstring(text);
        if (!x->drawing)
            object_error(x, "could not create svg object from XML string");
    } else {
        // Names that do not fit are refused rather than cut to another file's name.
        char name[2048 + 1];
        // snprintf returns the length the full text needs, so a result of 2049 or more means it
        // was cut. A name of 2048 characters still fits with its terminator.
        if (std::snprintf(name, sizeof name, "%s", text) >= int(sizeof name)) {
            object_error(x, "could not locate svg file: %s", text);
            return x;
        }
        short path = 0;
        t_fourcc type = 0;
        // A nonzero result means the file was not found. On success, path holds the folder that
        // jsvg_create_from_file needs along with the name.
        if (locatefile_extended(name, &path, &type, nullptr, 0)) {
            object_error(x, "could not locate svg file: %s", name);
            return x;
        }
        x->drawing = jsvg_create_from_file(name, path);
        if (!x->drawing)
            object_error(x, "could not create svg object for file: %s", name);
    }
    // Failure to load does not make construction fail, so callers tell the cases apart by this
    // flag. The early returns above skip this assignment.
    x->loaded = x->drawing ? 1 : 0;
    return x;
}

void svg_free(t_mgraphics_svg *x)
{
    if (x->drawing)
        jsvg_destroy(x->drawing);
    x->drawing = nullptr;
}

t_atom_long svg_getsize(t_mgraphics_svg *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    // Lacking a count or a buffer, the getter allocates two atoms itself and hands them to the
    // caller; otherwise it writes into the caller's storage.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * 2));
        if (!*av) {
            *ac = 0;
            return -1;
        }
        *ac = 2;
    }
    // An object without a drawing reports a size of 0 by 0 and still succeeds.
    double w = 0, h = 0;
    if (x->drawing)
        jsvg_get_size(x->drawing, &w, &h);
    atom_setfloat(*av, w);
    // A supplied buffer may hold a single atom, which then receives only the width.
    if (*ac > 1)
        atom_setfloat(*av + 1, h);
    return 0;
}

} // namespace

// Can be called repeatedly: a class already registered is skipped, while one whose class_new
// failed is tried again on the next call.
void mgraphics_companions_initclasses()
{
    if (!s_patternClass) {
        t_class *c = class_new("mgraphics_pattern", as_method(pattern_new), as_method(pattern_free),
                               sizeof(t_mgraphics_pattern), nullptr, A_GIMME, 0);
        if (c) {
            class_addmethod(c, as_method(pattern_add_color_stop_rgba), "add_color_stop_rgba", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_get_type), "get_type", A_GIMMEBACK, 0);
            class_addmethod(c, as_method(pattern_set_extend), "set_extend", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_get_extend), "get_extend", A_GIMMEBACK, 0);
            class_addmethod(c, as_method(pattern_set_matrix), "set_matrix", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_get_matrix), "get_matrix", A_GIMMEBACK, 0);
            class_addmethod(c, as_method(pattern_translate), "translate", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_scale), "scale", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_rotate), "rotate", A_GIMME, 0);
            class_addmethod(c, as_method(pattern_identity_matrix), "identity_matrix", A_GIMME, 0);
            // A_CANT keeps this method out of reach of ordinary messages, as it returns a raw
            // surface pointer rather than atoms.
            class_addmethod(c, as_method(pattern_get_surface_private), "get_surface_private", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            s_patternClass = c;
        }
    }
    if (!s_pathClass) {
        t_class *c = class_new("mgraphics_path", as_method(path_new), as_method(path_free), sizeof(t_mgraphics_path),
                               nullptr, A_GIMME, 0);
        if (c) {
            class_register(CLASS_NOBOX, c);
            s_pathClass = c;
        }
    }
    if (!s_svgClass) {
        t_class *c = class_new("mgraphics_svg", as_method(svg_new), as_method(svg_free), sizeof(t_mgraphics_svg),
                               nullptr, A_GIMME, 0);
        if (c) {
            if (t_object *a = attr_offset_new("loaded", gensym("long"), 0, nullptr, nullptr,
                                              long(offsetof(t_mgraphics_svg, loaded))))
                class_addattr(c, a);
            // The size is not stored in the object; svg_getsize works it out on each query, and no
            // setter is given.
            if (t_object *a = attr_offset_array_new("size", gensym("float64"), 2, 0x202, as_method(svg_getsize),
                                                    nullptr, 0, 0))
                class_addattr(c, a);
            class_register(CLASS_NOBOX, c);
            s_svgClass = c;
        }
    }
}

// Ownership of the path moves to the new object only when the result is non-null. On a null result
// the path has not been touched and still belongs to the caller.
extern "C" t_object *mgraphics_path_new_cant(t_jpath *path)
{
    mgraphics_companions_initclasses();
    auto *x = s_pathClass ? static_cast<t_mgraphics_path *>(object_alloc(s_pathClass)) : nullptr;
    if (x)
        x->path = path;
    return reinterpret_cast<t_object *>(x);
}

extern "C" t_object *mgraphics_pattern_new_cant(t_jpattern *pattern)
{
    // Registers the classes on demand, so this works even if nothing has initialised them yet.
    mgraphics_companions_initclasses();
    auto *x = s_patternClass ? static_cast<t_mgraphics_pattern *>(object_alloc(s_patternClass)) : nullptr;
    // From here pattern_free will destroy the pattern; if allocation failed, the caller keeps it.
    if (x)
        x->pattern = pattern;
    return reinterpret_cast<t_object *>(x);
}
