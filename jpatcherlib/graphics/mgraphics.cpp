// "mgraphics": drawing by message. Each drawing message names a drawing
// function; its atoms become doubles, optionally mapped from relative
// coordinates (origin at the centre, y up, one unit half the height), and
// the function runs on the object's context. Companion objects carry the
// paths, patterns and SVG drawings that messages hand back and forth.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/mgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jsvg.h"
#include "kiv/mgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// There are two ways to live. Made with sizes, the object owns a surface and a context that draws
// on it. Made with a box object, it owns neither: jgraphics is a borrowed context and may be null
// between uses, which is why the drawing methods test it first. Drawing messages go through
// mgraphics_call_jgraphics_method, while messages that answer a value have methods of their own.
struct t_mgraphics {
    t_object ob;
    void *obex;
    t_atom_long autosketch;
    t_atom_long autopaint;
    // When non-zero, the table methods flagged for it, the rectangles and the ellipse, are filled
    // as soon as their path is added.
    t_atom_long autofill;
    // Turns on the mapping done by convert and pointBack. It has no effect while the height is 0,
    // since the height is the unit.
    t_atom_long relative_coords;
    t_jgraphics *jgraphics;
    t_jsurface *surface;
    // Also the mark of ownership: when it is set, mgraphics_free leaves the context and surface
    // alone.
    t_object *box;
    // Width, then height. The relative mapping uses these numbers and not the surface's own, so
    // they must match the area drawn on.
    t_atom_long size[2];
};

using Handler = void (*)(t_mgraphics *, t_symbol *, long, t_atom *);
struct MethodInfo;
// Reads a drawing function's doubles from the atoms and calls it.
using Invoker = void (*)(const MethodInfo &, t_mgraphics *, const t_atom *);

// One table method. `conv` spells the relative conversion of each double:
// X, Y (positions), L (lengths), D (vertical deltas), '-' none; empty when
// nothing converts.
struct MethodInfo {
    t_symbol *name;
    // The drawing function with its real type erased. It may only be called after a cast back to
    // that type, which callDrawing does. Null for methods that have a handler.
    void (*fn)();
    const char *conv;
    // Takes the whole message when set; conv and invoke are then not used, so a handler does its
    // own mapping.
    Handler handler;
    // The least number of atoms the dispatcher accepts, and for plain drawing functions also the
    // number of doubles passed. Further atoms are ignored.
    int argc;
    int autofill;
    // Chosen from argc when the table is filled, so that dispatching a message needs no look at
    // the count.
    Invoker invoke;
};

t_class *s_mgraphicsClass = nullptr;

// The table methods by selector: filled once at start-up and only read
// afterwards, so the probe takes no lock (open addressing on the symbol's
// address; 128 slots for the 47 records).
class MethodTable {
public:
    // Starts at the hashed slot and walks on, wrapping from 127 to 0, until a slot is free. It
    // would never end on a full table, so the number of records must stay below the number of
    // slots. Duplicates are not looked for: a second record of the same name would sit behind the
    // first and not be found.
    void add(const MethodInfo &info)
    {
        for (size_t i = slotOf(info.name);; i = (i + 1) & kMask)
            if (!slots[i].name) {
                slots[i] = info;
                return;
            }
    }
    // Comparing addresses is enough because gensym gives one symbol per spelling. An empty slot
    // ends the search, which is right only because records are never removed, and at least one
    // slot must stay empty for an unknown name to end it at all.
    const MethodInfo *find(const t_symbol *name) const
    {
        for (size_t i = slotOf(name);; i = (i + 1) & kMask) {
            if (slots[i].name == name)
                return &slots[i];
            if (!slots[i].name)
                return nullptr;
        }
    }

private:
    static constexpr size_t kMask = 127;
    static size_t slotOf(const t_symbol *s)
    {
        // Symbol addresses share their low bits through alignment, so the multiplication spreads
        // them and the top bits are taken. Shifting 64 bits right by 57 leaves 7 bits, 0 to 127,
        // which is exactly the range of kMask; a change of table size needs a new shift.
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull) >> 57);
    }
    MethodInfo slots[kMask + 1] = {};
};

// Null until mgraphics_initclass has run; the dispatcher tests for that.
MethodTable *s_methods = nullptr;

// Interned once in mgraphics_initclass so that words and class names can be compared by address.
// They are null before that.
t_symbol *s_butt, *s_round, *s_square, *s_miter, *s_bevel, *s_bold, *s_italic, *s_none, *s_repeat, *s_reflect,
    *s_pad, *s_solid, *s_surface, *s_linear, *s_radial, *s_get_image_surface, *s_sketch_image, *s_mgraphics_pattern,
    *s_mgraphics_path, *s_mgraphics_svg, *s_ravlix, *s_rvx_matrix;

// ---- numbers and relative coordinates ----

// Values with a binary exponent field of 0 or 1 (denormals and the
// smallest normals) or 0x7FE and up (the largest, infinities, NaN) draw as
// 0; exact zeros stay as they are.
inline double cleanDouble(double v)
{
    // Copying the bytes is the defined way to look at the bits of a double; a pointer cast would
    // break the aliasing rules.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const unsigned exponent = unsigned((bits >> 52) & 0x7FF);
    // One unsigned comparison covers both ends. Exponents 0 and 1 wrap round to huge numbers and
    // fail, 2 gives 0 and 0x7FD gives 0x7FB, which pass, and 0x7FE gives 0x7FC, which fails.
    // Shifting left by one drops the sign, so both +0 and -0 count as zero and are kept.
    const bool keep = (exponent - 2u <= 0x7FBu) | ((bits << 1) == 0);
    return keep ? v : 0.0;
}

inline double numberOf(const t_atom *a)
{
    // Floats and ints are read straight from the atom to save a call on each drawing argument;
    // other types are left to atom_getfloat.
    const double v = a->a_type == A_FLOAT  ? double(a->a_w.w_float)
                     : a->a_type == A_LONG ? double(a->a_w.w_long)
                                           : atom_getfloat(a);
    return cleanDouble(v);
}

// Does not know how many atoms there are; the caller must have checked that n of them exist.
void doublesFromAtoms(double *values, long n, const t_atom *atoms)
{
    for (long i = 0; i < n; ++i)
        values[i] = numberOf(atoms + i);
}

struct Frame {
    double w, h;
};

Frame frameOf(const t_mgraphics *x) { return {double(x->size[0]), double(x->size[1])}; }

// (x + A) * W / 2A with A = W / H, written so that a zero width is no 0/0.
double relX(const Frame &f, double x) { return f.w * 0.5 + x * f.h * 0.5; }
// Turns y upside down. In a height of 100, y = 1 gives 0 (the top), 0 gives 50 and -1 gives 100.
double relY(const Frame &f, double y) { return f.h * (1.0 - y) * 0.5; }
// One unit is half the height for widths as well, so shapes keep their proportions: in 200 by 100,
// a length of 1 is 50 both ways.
double relL(const Frame &f, double l) { return f.h * l * 0.5; }
// A difference has no origin to add, only the change of direction: 1 upwards in a height of 100
// becomes -50.
double relD(const Frame &f, double dy) { return -dy * f.h * 0.5; }
// 2A * x / W - A, likewise.
double backX(const Frame &f, double x) { return (2.0 * x - f.w) / f.h; }
// Undoes relY: in a height of 100, 0 gives 1 and 100 gives -1. Like backX and backL it divides by
// the height, so callers go through relative first.
double backY(const Frame &f, double y) { return -(2.0 * y / f.h - 1.0); }
double backL(const Frame &f, double l) { return 2.0 * l / f.h; }

// Maps values in place, one letter of conv for each, and stops at the shorter of the two. In a
// size of 200 by 100, "XYL--" turns 0 0 1 into 100 50 50 and leaves the two angles as they are.
void convert(const t_mgraphics *x, const char *conv, double *v, long n)
{
    const Frame f = frameOf(x);
    if (f.h == 0.0)
        return;   // no size yet (a box before its owner set one): nothing sensible to map to
    for (long i = 0; i < n && conv[i]; ++i) {
        switch (conv[i]) {
        case 'X': v[i] = relX(f, v[i]); break;
        case 'Y': v[i] = relY(f, v[i]); break;
        case 'L': v[i] = relL(f, v[i]); break;
        case 'D': v[i] = relD(f, v[i]); break;
        default: break;
        }
    }
}

// The test for a non-zero height belongs here because the mappings back divide by it.
bool relative(const t_mgraphics *x) { return x->relative_coords != 0 && x->size[1] != 0; }

// The return path for points that are answered to the caller. It leaves them alone when
// coordinates are not relative, so callers need no test of their own.
void pointBack(const t_mgraphics *x, double &px, double &py)
{
    if (!relative(x))
        return;
    const Frame f = frameOf(x);
    px = backX(f, px);
    py = backY(f, py);
}

// Answers float atoms as an atomarray in rv.
void answerFloats(t_atom *rv, const double *v, long n)
{
    if (!rv)
        return;
    // Room for eight values at most; the longest answer, a matrix, has six. A longer one needs a
    // bigger array.
    t_atom atoms[8];
    for (long i = 0; i < n; ++i)
        atom_setfloat(atoms + i, v[i]);
    atom_setobj(rv, atomarray_new(n, atoms));
}

// Guards the casts to the companion structs: an object of another class must not be read as one of
// them.
bool isClass(void *o, t_symbol *name) { return o && object_classname(o) == name; }

// ---- image arguments ----

// The surface named by the first atoms, and the temporary object to free
// after drawing. Drops a leading "rvx_matrix" word from ac/av.
t_jsurface *imageFromArgs(long &ac, t_atom *&av, t_object *&temporary)
{
    temporary = nullptr;
    if (ac < 1 || !av)
        return nullptr;
    t_object *holder = nullptr;
    if (atom_gettype(av) == A_SYM) {
        // Since ac and av are references, the caller sees the word dropped too. After "rvx_matrix
        // foo 10 20" av points at foo, and av + 1 is 10, just as if the word had not been sent.
        if (atom_getsym(av) == s_rvx_matrix) {
            --ac;
            ++av;
            if (ac < 1)
                return nullptr;
        }
        t_symbol *name = atom_getsym(av);
        // A registered object of that name is preferred and stays with its owner. Only if there is
        // none is a sketch_image made from the name, and that one the caller must free.
        holder = static_cast<t_object *>(object_findregistered(s_ravlix, name));
        if (!holder) {
            holder = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, s_sketch_image, 1, av));
            temporary = holder;
        }
    } else {
        holder = static_cast<t_object *>(atom_getobj(av));
    }
    if (!holder)
        return nullptr;
    // The surface is asked from the holder, so a temporary holder has to stay alive until the
    // drawing is done. Callers therefore call freeTemporary last.
    return static_cast<t_jsurface *>(object_method(holder, s_get_image_surface));
}

void freeTemporary(t_object *temporary)
{
    if (temporary)
        object_free(temporary);
}

// ---- handlers of table methods ----

void textHandler(t_mgraphics *x, t_symbol *s, long ac, t_atom *av)
{
    // The dispatcher has already made sure of one atom and a context, so neither is tested here.
    // The selector tells the two messages that share this handler apart.
    t_symbol *text = atom_getsym(av);
    if (!text)
        return;
    if (std::strcmp(s->name, "show_text") == 0)
        jgraphics_show_text(x->jgraphics, text->name);
    else
        jgraphics_text_path(x->jgraphics, text->name);
}

void matrixHandler(t_mgraphics *x, t_symbol *s, long ac, t_atom *av)
{
    double v[6];
    doublesFromAtoms(v, 6, av);
    if (relative(x)) {
        const Frame f = frameOf(x);
        // Lengths and not positions, since a translation moves by a distance. mgraphics_get_matrix
        // undoes it with backL, so a matrix that is read can be set again unchanged.
        v[4] = relL(f, v[4]);
        v[5] = relL(f, v[5]);   // translations scale as lengths, y not negated
    }
    t_jmatrix m;
    jgraphics_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    if (std::strcmp(s->name, "transform") == 0)
        jgraphics_transform(x->jgraphics, &m);
    else
        jgraphics_set_matrix(x->jgraphics, &m);
}

void setSourceHandler(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    // An argument that is not an object, or is of another class, leaves the current source in
    // place.
    if (atom_gettype(av) != A_OBJ)
        return;
    void *o = atom_getobj(av);
    if (!isClass(o, s_mgraphics_pattern))
        return;
    if (t_jpattern *p = static_cast<t_mgraphics_pattern *>(o)->pattern)
        jgraphics_set_source(x->jgraphics, p);
}

void setSourceSurfaceHandler(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    t_object *temporary = nullptr;
    t_jsurface *surface = imageFromArgs(ac, av, temporary);
    if (surface) {
        // The offsets are optional, as the table asks for the image alone. imageFromArgs may have
        // moved av, so they are counted from the image name and not from the start of the message.
        double px = ac > 1 ? cleanDouble(atom_getfloat(av + 1)) : 0.0;
        double py = ac > 2 ? cleanDouble(atom_getfloat(av + 2)) : 0.0;
        jgraphics_set_source_surface(x->jgraphics, surface, px, py);
    }
    freeTemporary(temporary);
}

// The names of the line caps and joins, in the order of their values; an
// unknown name or value is the first.
using StyleNames = std::array<t_symbol *, 3>;
// Built at each call and not kept in a constant, because the symbols are still null until
// mgraphics_initclass has filled them.
StyleNames lineCapNames() { return {s_butt, s_round, s_square}; }
StyleNames lineJoinNames() { return {s_miter, s_round, s_bevel}; }

int styleOfName(const StyleNames &names, t_symbol *s)
{
    // Starts at 1 because index 0 is also the answer for unknown names. Among the joins "bevel"
    // gives 2; among the caps it is unknown and gives 0.
    for (size_t i = 1; i < names.size(); ++i)
        if (s == names[i])
            return int(i);
    return 0;
}

void lineCapHandler(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    // The index is cast straight to the enumeration, so the order in lineCapNames has to follow
    // the enumerators.
    jgraphics_set_line_cap(x->jgraphics, t_jgraphics_line_cap(styleOfName(lineCapNames(), atom_getsym(av))));
}

void lineJoinHandler(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    jgraphics_set_line_join(x->jgraphics, t_jgraphics_line_join(styleOfName(lineJoinNames(), atom_getsym(av))));
}

// ---- the dispatcher ----

template <size_t... I>
void callDrawing(void (*fn)(), t_jgraphics *g, const double *v, std::index_sequence<I...>)
{
    using Fn = void (*)(t_jgraphics *, decltype(double(I))...);
    // The index list yields one double parameter per index: for two arguments the type is a
    // function of a context and two doubles. Nothing checks the cast, so the function in the table
    // must really have that signature.
    reinterpret_cast<Fn>(fn)(g, v[I]...);
}

// The doubles of a drawing function of N arguments, read, converted when
// relative, and passed: one of these per argument count, so each message
// reads exactly its atoms and calls with no switch on the count.
template <int N>
void drawWith(const MethodInfo &info, t_mgraphics *x, const t_atom *av)
{
    // An array of length 0 is not allowed, so the version without arguments still keeps one unused
    // element.
    double v[N > 0 ? N : 1];
    for (int i = 0; i < N; ++i)
        v[i] = numberOf(av + i);
    // Left out entirely when there are no arguments. A null conv, as for scale or the colours,
    // means the numbers are passed as they came.
    if constexpr (N > 0)
        if (info.conv && relative(x))
            convert(x, info.conv, v, N);
    callDrawing(info.fn, x->jgraphics, v, std::make_index_sequence<size_t(N)>());
}

Invoker invokerFor(int argc)
{
    // The position in this array is the argument count. A drawing function with seven doubles
    // would need another entry and a higher limit below; until then it would get a null invoker
    // and draw nothing.
    static constexpr Invoker byCount[] = {drawWith<0>, drawWith<1>, drawWith<2>, drawWith<3>,
                                          drawWith<4>, drawWith<5>, drawWith<6>};
    return argc >= 0 && argc <= 6 ? byCount[argc] : nullptr;
}

// The one method behind the table messages; the selector says which was sent. Name, argument count
// and context are checked here in that order, so handlers and drawing functions can rely on a
// context and on at least argc atoms.
void mgraphics_call_jgraphics_method(t_mgraphics *x, t_symbol *s, long ac, t_atom *av)
{
    const MethodInfo *info = s_methods && s ? s_methods->find(s) : nullptr;
    if (!info) {
        kiv_error("mgraphics: %s is an unrecognized method", s ? s->name : "");
        return;
    }
    if (ac < info->argc) {
        kiv_error("mgraphics: not enough arguments for %s", info->name->name);
        return;
    }
    if (!x->jgraphics) {
        kiv_error("mgraphics: no jgraphics context");
        return;
    }
    if (info->handler)
        info->handler(x, s, ac, av);
    else if (info->invoke)
        info->invoke(*info, x, av);
    // Runs after the shape has been added to the path, and fills whatever the current path holds,
    // earlier pieces included.
    if (info->autofill && x->autofill)
        jgraphics_fill(x->jgraphics);
}

template <class F>
void (*fnOf(F *f))()
{
    // A function pointer may be stored as another function pointer type and cast back without
    // loss, which lets functions of different signatures share one table column.
    return reinterpret_cast<void (*)()>(f);
}

// Table methods in registration order (the plain methods interleave with
// them in the class's registration below).
struct TableRow {
    // Plain text here, turned into a symbol when mgraphics_initclass copies the row into the
    // lookup table.
    const char *name;
    void (*fn)();
    const char *conv;
    Handler handler;
    int argc;
    int autofill;
};

// For a row with a function, argc must equal its number of doubles after the context, and conv, if
// given, has a letter for each: arc takes five and has "XYL--". Rows with a handler leave the
// function null. A new row also needs its name registered in mgraphics_initclass, or the message
// never reaches the dispatcher; a name registered without a row is reported as unrecognized.
const TableRow kTable[] = {
    {"new_path", fnOf(jgraphics_new_path), nullptr, nullptr, 0, 0},
    {"close_path", fnOf(jgraphics_close_path), nullptr, nullptr, 0, 0},
    {"path_roundcorners", fnOf(jgraphics_path_roundcorners), "L", nullptr, 1, 0},
    {"arc", fnOf(jgraphics_arc), "XYL--", nullptr, 5, 0},
    {"ovalarc", fnOf(jgraphics_ovalarc), "XYLL--", nullptr, 6, 0},
    {"arc_negative", fnOf(jgraphics_arc_negative), "XYL--", nullptr, 5, 0},
    {"curve_to", fnOf(jgraphics_curve_to), "XYXYXY", nullptr, 6, 0},
    {"rel_curve_to", fnOf(jgraphics_rel_curve_to), "LDLDLD", nullptr, 6, 0},
    {"line_to", fnOf(jgraphics_line_to), "XY", nullptr, 2, 0},
    {"rel_line_to", fnOf(jgraphics_rel_line_to), "LD", nullptr, 2, 0},
    {"move_to", fnOf(jgraphics_move_to), "XY", nullptr, 2, 0},
    {"rel_move_to", fnOf(jgraphics_rel_move_to), "LD", nullptr, 2, 0},
    {"rectangle", fnOf(jgraphics_rectangle), "XYLL", nullptr, 4, 1},
    {"rectangle_rounded", fnOf(jgraphics_rectangle_rounded), "XYLLLL", nullptr, 6, 1},
    {"ellipse", fnOf(jgraphics_ellipse), "XYLL", nullptr, 4, 1},
    {"set_font_size", fnOf(jgraphics_set_font_size), nullptr, nullptr, 1, 0},
    {"show_text", nullptr, nullptr, textHandler, 1, 0},
    {"text_path", nullptr, nullptr, textHandler, 1, 0},
    {"translate", fnOf(jgraphics_translate), "LL", nullptr, 2, 0},
    {"scale", fnOf(jgraphics_scale), nullptr, nullptr, 2, 0},
    {"rotate", fnOf(jgraphics_rotate), nullptr, nullptr, 1, 0},
    {"transform", nullptr, nullptr, matrixHandler, 6, 0},
    {"set_matrix", nullptr, nullptr, matrixHandler, 6, 0},
    {"identity_matrix", fnOf(jgraphics_identity_matrix), nullptr, nullptr, 0, 0},
    {"save", fnOf(jgraphics_save), nullptr, nullptr, 0, 0},
    {"restore", fnOf(jgraphics_restore), nullptr, nullptr, 0, 0},
    {"push_group", fnOf(jgraphics_push_group), nullptr, nullptr, 0, 0},
    {"pop_group_to_source", fnOf(jgraphics_pop_group_to_source), nullptr, nullptr, 0, 0},
    {"set_source_rgba", fnOf(jgraphics_set_source_rgba), nullptr, nullptr, 4, 0},
    {"set_source_rgb", fnOf(jgraphics_set_source_rgb), nullptr, nullptr, 3, 0},
    {"set_source", nullptr, nullptr, setSourceHandler, 1, 0},
    {"set_source_surface", nullptr, nullptr, setSourceSurfaceHandler, 1, 0},
    {"scale_source_rgba", fnOf(jgraphics_scale_source_rgba), nullptr, nullptr, 4, 0},
    {"translate_source_rgba", fnOf(jgraphics_translate_source_rgba), nullptr, nullptr, 4, 0},
    {"set_line_cap", nullptr, nullptr, lineCapHandler, 1, 0},
    {"set_line_join", nullptr, nullptr, lineJoinHandler, 1, 0},
    {"set_line_width", fnOf(jgraphics_set_line_width), "L", nullptr, 1, 0},
    {"fill", fnOf(jgraphics_fill), nullptr, nullptr, 0, 0},
    {"fill_preserve", fnOf(jgraphics_fill_preserve), nullptr, nullptr, 0, 0},
    {"fill_with_alpha", fnOf(jgraphics_fill_with_alpha), nullptr, nullptr, 1, 0},
    {"fill_preserve_with_alpha", fnOf(jgraphics_fill_preserve_with_alpha), nullptr, nullptr, 1, 0},
    {"paint", fnOf(jgraphics_paint), nullptr, nullptr, 0, 0},
    {"paint_with_alpha", fnOf(jgraphics_paint_with_alpha), nullptr, nullptr, 1, 0},
    {"stroke", fnOf(jgraphics_stroke), nullptr, nullptr, 0, 0},
    {"stroke_preserve", fnOf(jgraphics_stroke_preserve), nullptr, nullptr, 0, 0},
    {"stroke_with_alpha", fnOf(jgraphics_stroke_with_alpha), nullptr, nullptr, 1, 0},
    {"stroke_preserve_with_alpha", fnOf(jgraphics_stroke_preserve_with_alpha), nullptr, nullptr, 1, 0},
};

// ---- plain methods ----

void mgraphics_init(t_mgraphics *x)
{
    // Reverses the two values mgraphics_new starts with; the other settings are left alone.
    x->autosketch = 0;
    x->autopaint = 1;
}

// Answers a path or pattern wrapped in its object; what nobody takes, or what
// cannot be wrapped, is freed.
template <typename T>
t_atom_long answerWrapped(t_atom *rv, T *p, t_object *(*wrap)(T *), void (*destroy)(T *))
{
    // Nothing to wrap: rv stays as it was and the result is still 0.
    if (!p)
        return 0;
    // Once wrapping succeeds the object is responsible for p, so from here p is destroyed directly
    // only when there is no object. Without rv nobody would hold the object, and freeing it takes
    // p along.
    t_object *o = wrap(p);
    if (!o)
        destroy(p);
    else if (rv)
        atom_setobj(rv, o);
    else
        object_free(o);
    return 0;
}

t_atom_long mgraphics_copy_path(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->jgraphics)
        return 0;
    return answerWrapped(rv, jgraphics_copy_path(x->jgraphics), mgraphics_path_new_cant, jgraphics_path_destroy);
}

void mgraphics_append_path(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !x->jgraphics || atom_gettype(av) != A_OBJ)
        return;
    void *o = atom_getobj(av);
    if (!isClass(o, s_mgraphics_path))
        return;
    // The wrapper may be empty, in which case nothing is appended.
    if (t_jpath *p = static_cast<t_mgraphics_path *>(o)->path)
        jgraphics_append_path(x->jgraphics, p);
}

t_atom_long mgraphics_get_current_point(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    // With no context the methods that answer measurements return -1 and leave rv alone, so the
    // caller can tell that from a real answer.
    if (!x->jgraphics)
        return -1;
    double v[2] = {0, 0};
    jgraphics_get_current_point(x->jgraphics, &v[0], &v[1]);
    pointBack(x, v[0], v[1]);
    answerFloats(rv, v, 2);
    return 0;
}

void mgraphics_select_font_face(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !x->jgraphics)
        return;
    t_symbol *family = atom_getsym(av);
    long slant = 0, weight = 0;
    // Looks at up to two words after the family, in either order: "bold italic" and "italic bold"
    // both set both flags. Other words are skipped and leave the plain style.
    for (long i = 1; i < ac && i < 3; ++i) {
        t_symbol *w = atom_getsym(av + i);
        if (w == s_italic)
            slant = 1;
        else if (w == s_bold)
            weight = 1;
    }
    jgraphics_select_font_face(x->jgraphics, family ? family->name : "", slant, weight);
}

t_atom_long mgraphics_font_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->jgraphics)
        return -1;
    t_jfont_metrics m{};
    jgraphics_font_extents(x->jgraphics, &m);
    // Answered in the context's own units even with relative coordinates, in line with
    // set_font_size, which has no conversion either.
    const double v[3] = {m.ascent, m.descent, m.height};
    answerFloats(rv, v, 3);
    return 0;
}

t_atom_long mgraphics_text_measure(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!x->jgraphics || ac < 1)
        return -1;
    t_symbol *text = atom_getsym(av);
    double v[2] = {0, 0};
    // A first atom that is no symbol is measured as empty text. Width and height are not mapped to
    // relative units.
    jgraphics_text_measure(x->jgraphics, text ? text->name : "", &v[0], &v[1]);
    answerFloats(rv, v, 2);
    return 0;
}

t_atom_long mgraphics_getfontlist(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    long count = 0;
    t_symbol **list = nullptr;
    const long err = jfont_getfontlist(&count, &list);
    if (err) {
        // The list may have been allocated even though the call failed or found nothing, so both
        // early returns free it if it is there.
        if (list)
            sysmem_freeptr(list);
        return err;
    }
    if (count == 0) {
        if (list)
            sysmem_freeptr(list);
        object_error(x, "no fonts available");
        return -1;
    }
    // Caps the answer: of 700 fonts the first 512 are given.
    const long n = count < 512 ? count : 512;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(n)));
    if (atoms) {
        for (long i = 0; i < n; ++i)
            atom_setsym(atoms + i, list[i]);
        if (rv)
            atom_setobj(rv, atomarray_new(n, atoms));
        // The atoms were only a staging area for the atomarray and are freed whether or not rv
        // took an answer.
        sysmem_freeptr(atoms);
    }
    sysmem_freeptr(list);
    return 0;
}

t_atom_long answerPattern(t_atom *rv, t_jpattern *p)
{
    return answerWrapped(rv, p, mgraphics_pattern_new_cant, jgraphics_pattern_destroy);
}

// The leading numbers of a pattern's arguments over the defaults in v; false
// without arguments.
template <size_t N>
bool patternArguments(double (&v)[N], long ac, const t_atom *av)
{
    if (ac < 1 || !av)
        return false;
    // Reads no more than the array holds and no more than was sent, and leaves the rest at the
    // caller's defaults. For pattern_create_rgba, "1 0" over {0, 0, 0, 1} gives 1 0 0 1, an opaque
    // red.
    doublesFromAtoms(v, ac < long(N) ? ac : long(N), av);
    return true;
}

t_atom_long mgraphics_pattern_create_rgba(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double v[4] = {0, 0, 0, 1};
    return patternArguments(v, ac, av) ? answerPattern(rv, jgraphics_pattern_create_rgba(v[0], v[1], v[2], v[3])) : 0;
}

t_atom_long mgraphics_pattern_create_for_surface(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av)
        return 0;
    t_object *temporary = nullptr;
    t_jsurface *surface = imageFromArgs(ac, av, temporary);
    // The surface may belong to the temporary object, so the pattern has to be made before that
    // object is freed.
    t_jpattern *p = surface ? jgraphics_pattern_create_for_surface(surface) : nullptr;
    freeTemporary(temporary);
    return answerPattern(rv, p);
}

t_atom_long mgraphics_pattern_create_linear(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double v[4] = {0, 0, 0, 0};
    return patternArguments(v, ac, av) ? answerPattern(rv, jgraphics_pattern_create_linear(v[0], v[1], v[2], v[3])) : 0;
}

t_atom_long mgraphics_pattern_create_radial(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    double v[6] = {0, 0, 0, 0, 0, 0};
    return patternArguments(v, ac, av) ? answerPattern(rv, jgraphics_pattern_create_radial(v[0], v[1], v[2], v[3], v[4], v[5])) : 0;
}

t_atom_long mgraphics_get_matrix(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_jmatrix m;
    // Without a context the answer is the identity matrix and not an error.
    jgraphics_matrix_init_identity(&m);
    if (x->jgraphics)
        jgraphics_get_matrix(x->jgraphics, &m);
    // The same order in which matrixHandler reads its six numbers, so the answer can be sent back
    // with set_matrix.
    double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    if (relative(x)) {
        const Frame f = frameOf(x);
        // In a height of 100, a translation of 50 is answered as 1.
        v[4] = backL(f, v[4]);
        v[5] = backL(f, v[5]);
    }
    answerFloats(rv, v, 6);
    return 0;
}

// The point to convert comes as two arguments, mapped from relative
// coordinates as in_fill's are; without them the origin.
t_atom_long convertPoint(t_mgraphics *x, long ac, t_atom *av, t_atom *rv, bool toDevice)
{
    if (!x->jgraphics)
        return -1;
    double v[2] = {0, 0};
    // The mapping surrounds the transform: relative units to pixels, then the context's matrix,
    // then pixels to relative units. In 200 by 100 with an identity matrix, 0.5 0.5 becomes 125 25
    // and is answered as 0.5 0.5 again.
    if (ac >= 2) {
        doublesFromAtoms(v, 2, av);
        if (relative(x))
            convert(x, "XY", v, 2);
    }
    if (toDevice)
        jgraphics_user_to_device(x->jgraphics, &v[0], &v[1]);
    else
        jgraphics_device_to_user(x->jgraphics, &v[0], &v[1]);
    pointBack(x, v[0], v[1]);
    answerFloats(rv, v, 2);
    return 0;
}

t_atom_long mgraphics_user_to_device(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    return convertPoint(x, ac, av, rv, true);
}

t_atom_long mgraphics_device_to_user(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    return convertPoint(x, ac, av, rv, false);
}

// Asks the context for its target and does not use x->surface, so it also works for a box whose
// context is borrowed.
t_jsurface *mgraphics_get_surface_private(t_mgraphics *x)
{
    return x->jgraphics ? jgraphics_get_target(x->jgraphics) : nullptr;
}

t_atom_long mgraphics_pop_group(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->jgraphics)
        return 0;
    return answerPattern(rv, jgraphics_pop_group(x->jgraphics));
}

t_atom_long answerStyleName(t_atom *rv, const StyleNames &names, int style)
{
    // The way back from styleOfName. A value outside the three names is answered as the first one,
    // so the array is not read past its end.
    if (rv)
        atom_setsym(rv, style >= 0 && size_t(style) < names.size() ? names[size_t(style)] : names[0]);
    return 0;
}

t_atom_long mgraphics_get_line_cap(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    return x->jgraphics ? answerStyleName(rv, lineCapNames(), jgraphics_get_line_cap(x->jgraphics)) : -1;
}

t_atom_long mgraphics_get_line_join(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    return x->jgraphics ? answerStyleName(rv, lineJoinNames(), jgraphics_get_line_join(x->jgraphics)) : -1;
}

t_atom_long mgraphics_get_line_width(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->jgraphics)
        return -1;
    const double w = jgraphics_get_line_width(x->jgraphics);
    answerFloats(rv, &w, 1);
    return 0;
}

void mgraphics_image_surface_draw(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->jgraphics)
        return;
    t_object *temporary = nullptr;
    t_jsurface *surface = imageFromArgs(ac, av, temporary);
    if (surface) {
        // With the image alone, the source is the whole image, and the destination below takes the
        // same rectangle.
        t_rect src{0, 0, double(jgraphics_image_surface_get_width(surface)),
                   double(jgraphics_image_surface_get_height(surface))};
        // Atom 0 is the image, 1 to 4 the source rectangle and 5 to 8 the destination, hence the
        // limits of 5 and 9. An incomplete rectangle is ignored as a whole.
        if (ac >= 5) {
            double v[4];
            doublesFromAtoms(v, 4, av + 1);
            src = {v[0], v[1], v[2], v[3]};
        }
        t_rect dst = src;
        if (ac >= 9) {
            double v[4];
            doublesFromAtoms(v, 4, av + 5);
            dst = {v[0], v[1], v[2], v[3]};
        }
        // Only the destination is mapped; the source rectangle counts pixels of the image.
        if (relative(x)) {
            double v[4] = {dst.x, dst.y, dst.width, dst.height};
            convert(x, "XYLL", v, 4);
            dst = {v[0], v[1], v[2], v[3]};
        }
        jgraphics_image_surface_draw(x->jgraphics, surface, src, dst);
    }
    // Reached with or without a surface, because a temporary image object may exist even if it
    // gave none.
    freeTemporary(temporary);
}

void mgraphics_image_surface_draw_fast(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->jgraphics)
        return;
    t_object *temporary = nullptr;
    if (t_jsurface *surface = imageFromArgs(ac, av, temporary))
        jgraphics_image_surface_draw_fast(x->jgraphics, surface);
    freeTemporary(temporary);
}

void mgraphics_svg_render(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->jgraphics || ac < 1 || !av)
        return;
    // A drawing that is passed as an object is rendered and stays with its owner. Other arguments
    // are handed to a new mgraphics_svg object, which lives for this one rendering and is freed
    // below.
    if (atom_gettype(av) == A_OBJ && isClass(atom_getobj(av), s_mgraphics_svg)) {
        if (t_jsvg_drawing *d = static_cast<t_mgraphics_svg *>(atom_getobj(av))->drawing)
            jsvg_render(d, x->jgraphics);
        return;
    }
    auto *svg = static_cast<t_mgraphics_svg *>(object_new_typed(CLASS_NOBOX, s_mgraphics_svg, ac, av));
    if (!svg)
        return;
    if (svg->drawing)
        jsvg_render(svg->drawing, x->jgraphics);
    object_free(svg);
}

t_atom_long mgraphics_in_fill(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 2 || !av) {
        kiv_error("mgraphics: in_fill needs x and y args");
        return -1;
    }
    if (!x->jgraphics)
        return -1;
    double v[2];
    // The point gets the same mapping as the path, so a script can test with the coordinates it
    // drew with.
    doublesFromAtoms(v, 2, av);
    if (relative(x))
        convert(x, "XY", v, 2);
    if (rv)
        atom_setlong(rv, jgraphics_in_fill(x->jgraphics, v[0], v[1]));
    return 0;
}

t_atom_long mgraphics_fill_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->jgraphics)
        return -1;
    double v[4] = {0, 0, 0, 0};
    jgraphics_fill_extents(x->jgraphics, &v[0], &v[1], &v[2], &v[3]);
    // The corners are mapped as two points. As y is turned over, the first corner gets the larger
    // y: in 200 by 100, the corners 50 25 and 150 75 are answered as -1 0.5 1 -0.5.
    pointBack(x, v[0], v[1]);
    pointBack(x, v[2], v[3]);
    answerFloats(rv, v, 4);
    return 0;
}

void mgraphics_redraw(t_mgraphics *x)
{
    // Only an object that belongs to a box has something to redraw.
    if (x->box)
        jbox_redraw(reinterpret_cast<t_jbox *>(x->box));
}

void mgraphics_clear_surface(t_mgraphics *x)
{
    // Applies to a surface of the object's own; one made for a box has none and is left alone.
    if (x->surface)
        jgraphics_image_surface_clear(x->surface, 0, 0, int(x->size[0]), int(x->size[1]));
}

// ---- lifetime ----

void *mgraphics_new(t_symbol *, long ac, t_atom *av)
{
    // Allows an object to be made before anyone has set up the class; the second test catches a
    // set-up that failed.
    if (!s_mgraphicsClass)
        mgraphics_initclass();
    if (!s_mgraphicsClass)
        return nullptr;
    auto *x = static_cast<t_mgraphics *>(object_alloc(s_mgraphicsClass));
    if (!x)
        return nullptr;
    x->autosketch = 1;
    x->autopaint = 0;
    x->autofill = 0;
    x->relative_coords = 0;
    x->jgraphics = nullptr;
    x->surface = nullptr;
    x->box = nullptr;
    x->size[0] = x->size[1] = 0;
    long w = 64, h = 64;
    if (ac > 0 && av) {
        if (atom_gettype(av) == A_OBJ) {
            // Leaves the context null and the size 0 by 0. Until both are filled in, drawing
            // messages report a missing context and relative coordinates are not applied.
            x->box = static_cast<t_object *>(atom_getobj(av));
            return x;
        }
        w = long(atom_getlong(av));
        // One number makes a square: 300 gives 300 by 300. Sides of zero or less become 1.
        h = ac > 1 ? long(atom_getlong(av + 1)) : w;
        if (w <= 0)
            w = 1;
        if (h <= 0)
            h = 1;
    }
    // Sides beyond the drawing interface's limit make no surface (and no
    // context); they must not wrap around into a small int on the way.
    auto side = [](long v) { return int(v > JGRAPHICS_MAX_IMAGE_SIDE ? JGRAPHICS_MAX_IMAGE_SIDE + 1 : v); };
    // For instance 4294967360, which is 2^32 + 64, would shrink to 64 as an int; held at one above
    // the limit it is refused instead.
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, side(w), side(h));
    // If the surface could not be made, the object still exists but has no context, and drawing
    // messages report that.
    if (x->surface)
        x->jgraphics = jgraphics_create(x->surface);
    x->size[0] = w;
    x->size[1] = h;
    return x;
}

void mgraphics_free(t_mgraphics *x)
{
    // The context was borrowed from the box's side and is not this object's to destroy.
    if (x->box)
        return;
    // The context draws on the surface, so it is destroyed before it.
    if (x->jgraphics)
        jgraphics_destroy(x->jgraphics);
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->jgraphics = nullptr;
    x->surface = nullptr;
}

// An attribute that could not be created is left out and the class goes on without it.
void addAttr(t_class *c, t_object *attr)
{
    if (attr)
        class_addattr(c, attr);
}

} // namespace

extern "C" void mgraphics_initclass(void)
{
    if (s_mgraphicsClass)
        return;
    t_class *c = class_new("mgraphics", as_method(mgraphics_new), as_method(mgraphics_free), sizeof(t_mgraphics),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_mgraphics, obex)));

    // The table messages are all registered with this one function, which looks the selector up
    // again when a message comes.
    const method dispatch = as_method(mgraphics_call_jgraphics_method);
    auto table = [&](const char *name) { class_addmethod(c, dispatch, name, A_GIMME, 0); };
    // A_GIMMEBACK methods get an extra atom, rv, for their answer; it can be null, and the methods
    // allow for that.
    auto back = [&](auto f, const char *name) { class_addmethod(c, as_method(f), name, A_GIMMEBACK, 0); };
    class_addmethod(c, as_method(mgraphics_init), "init", 0);
    table("new_path");
    back(mgraphics_copy_path, "copy_path");
    class_addmethod(c, as_method(mgraphics_append_path), "append_path", A_GIMME, 0);
    table("close_path");
    table("path_roundcorners");
    back(mgraphics_get_current_point, "get_current_point");
    for (const char *n : {"arc", "ovalarc", "arc_negative", "curve_to", "rel_curve_to", "line_to", "rel_line_to",
                          "move_to", "rel_move_to", "rectangle", "rectangle_rounded", "ellipse"})
        table(n);
    class_addmethod(c, as_method(mgraphics_select_font_face), "select_font_face", A_GIMME, 0);
    table("set_font_size");
    table("show_text");
    table("text_path");
    back(mgraphics_font_extents, "font_extents");
    back(mgraphics_text_measure, "text_measure");
    back(mgraphics_getfontlist, "getfontlist");
    back(mgraphics_pattern_create_rgba, "pattern_create_rgba");
    back(mgraphics_pattern_create_for_surface, "pattern_create_for_surface");
    back(mgraphics_pattern_create_linear, "pattern_create_linear");
    back(mgraphics_pattern_create_radial, "pattern_create_radial");
    for (const char *n : {"translate", "scale", "rotate", "transform", "set_matrix"})
        table(n);
    back(mgraphics_get_matrix, "get_matrix");
    table("identity_matrix");
    back(mgraphics_user_to_device, "user_to_device");
    back(mgraphics_device_to_user, "device_to_user");
    table("save");
    table("restore");
    // Hands out a raw surface pointer, so A_CANT keeps it from being called by a message.
    class_addmethod(c, as_method(mgraphics_get_surface_private), "get_surface_private", A_CANT, 0);
    table("push_group");
    back(mgraphics_pop_group, "pop_group");
    for (const char *n : {"pop_group_to_source", "set_source_rgba", "set_source_rgb", "set_source",
                          "set_source_surface", "scale_source_rgba", "translate_source_rgba", "set_line_cap"})
        table(n);
    back(mgraphics_get_line_cap, "get_line_cap");
    table("set_line_join");
    back(mgraphics_get_line_join, "get_line_join");
    table("set_line_width");
    back(mgraphics_get_line_width, "get_line_width");
    for (const char *n : {"fill", "fill_preserve", "fill_with_alpha", "fill_preserve_with_alpha"})
        table(n);
    class_addmethod(c, as_method(mgraphics_image_surface_draw), "image_surface_draw", A_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_image_surface_draw_fast), "image_surface_draw_fast", A_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_svg_render), "svg_render", A_GIMME, 0);
    back(mgraphics_in_fill, "in_fill");
    back(mgraphics_fill_extents, "fill_extents");
    for (const char *n : {"paint", "paint_with_alpha", "stroke", "stroke_preserve", "stroke_with_alpha",
                          "stroke_preserve_with_alpha"})
        table(n);
    class_addmethod(c, as_method(mgraphics_redraw), "redraw", 0);
    class_addmethod(c, as_method(mgraphics_clear_surface), "clear_surface", 0);

    t_symbol *longType = gensym("long");
    // The attributes are tied to struct fields by offset, so setting one writes the field directly
    // and no method runs. A field's type must therefore go on matching the type named here.
    addAttr(c, attr_offset_new("autosketch", longType, 0, nullptr, nullptr, long(offsetof(t_mgraphics, autosketch))));
    addAttr(c, attr_offset_new("autopaint", longType, 0, nullptr, nullptr, long(offsetof(t_mgraphics, autopaint))));
    addAttr(c, attr_offset_new("autofill", longType, 0, nullptr, nullptr, long(offsetof(t_mgraphics, autofill))));
    addAttr(c, attr_offset_new("relative_coords", longType, 0, nullptr, nullptr,
                               long(offsetof(t_mgraphics, relative_coords))));
    addAttr(c, attr_offset_array_new("size", longType, 2, 0, nullptr, nullptr, 0, long(offsetof(t_mgraphics, size))));
    addAttr(c, attr_offset_new("jgraphics", gensym("object"), 0x300, nullptr, nullptr,
                               long(offsetof(t_mgraphics, jgraphics))));
    class_register(CLASS_NOBOX, c);

    mgraphics_companions_initclasses();

    // The table is filled once and only read afterwards.
    s_methods = new MethodTable;
    // Turns the text names into symbols and picks the invoker for rows that have a function. Rows
    // with a handler get none.
    for (const TableRow &row : kTable)
        s_methods->add({gensym(row.name), row.fn, row.conv, row.handler, row.argc, row.autofill,
                        row.fn ? invokerFor(row.argc) : nullptr});

    gensym("atomarray");
    s_butt = gensym("butt");
    s_round = gensym("round");
    s_square = gensym("square");
    s_miter = gensym("miter");
    s_bevel = gensym("bevel");
    gensym("join");
    gensym("normal");
    s_bold = gensym("bold");
    s_italic = gensym("italic");
    s_none = gensym("none");
    s_repeat = gensym("repeat");
    s_reflect = gensym("reflect");
    s_pad = gensym("pad");
    s_solid = gensym("solid");
    s_surface = gensym("surface");
    s_linear = gensym("linear");
    s_radial = gensym("radial");
    s_get_image_surface = gensym("get_image_surface");
    s_sketch_image = gensym("sketch_image");
    s_mgraphics_pattern = gensym("mgraphics_pattern");
    s_mgraphics_path = gensym("mgraphics_path");
    s_mgraphics_svg = gensym("mgraphics_svg");
    s_ravlix = gensym("ravlix");
    s_rvx_matrix = gensym("rvx_matrix");
    // Stored last, so a non-null class also means that the table and the symbols are ready. The
    // early return at the top relies on it.
    s_mgraphicsClass = c;
}
