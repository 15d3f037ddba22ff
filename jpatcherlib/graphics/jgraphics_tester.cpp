// "jgraphics_tester": a box that exercises the drawing interface. Its paint
// sets a user transform and an optional background pattern, then runs one of
// the sample drawings of tester_snippets.cpp at the box's size (or in a unit
// square scaled to it).
#include <cmath>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/tester_snippets.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/dialogfolders.h"
#include "kiv/jgraphics.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jsvg.h"
#include "kiv/legacy.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

// Defined by the canvas's patcher views.
extern "C" __attribute__((weak)) t_jgraphics *patcherview_get_jgraphics(t_object *view);

namespace {

constexpr double kPi = 3.141592653589793;

// One entry of the gradient's colour list, in the order that tester_addcolorstop's braces fill it:
// position along the gradient, then red, green, blue and alpha.
struct ColorStop {
    double offset, r, g, b, a;
};

// The setter messages only change fields here and ask for a redraw; tester_paint later reads them
// all together. The memory comes from object_alloc, which runs no C++ constructors, so tester_new
// has to give the fields their first values itself.
struct t_jgraphics_tester {
    t_jbox b;
    // Zero and up is a standard cursor number, -2 asks for the cursor drawn by setDrawnCursor, and
    // other negative values, such as the initial -1, leave the mouse cursor alone.
    long cursor;
    t_tester_snippet paintmeth;
    double param[4];
    t_jmatrix matrix;
    // Owned by the box and null when there is no background. Replace it only after releasePattern,
    // or the old pattern leaks.
    t_jpattern *pattern;
    // Kept apart from the pattern because rebuildGradient makes new pattern objects; tester_paint
    // puts this matrix on whichever pattern is current, so the transform outlives a rebuild.
    t_jmatrix patternmatrix;
    t_jsurface *image;
    t_jsvg_drawing *svg;
    // The gradient's geometry is remembered so that a colour stop that arrives later can rebuild
    // the pattern without a new setpattern message. The two radii matter only while radial is set.
    double x1, y1, r1, x2, y2, r2;
    long radial;
    // A pointer, since a vector held by value would never be constructed in memory from
    // object_alloc. tester_new creates it and tester_free deletes it.
    std::vector<ColorStop> *stops;
    long autoscale;
    // Must not be null, because tester_paint reads text->name without a test.
    t_symbol *text;
};

t_class *s_tester = nullptr;

void redraw(t_jgraphics_tester *x) { jbox_redraw(&x->b); }

// Lets list messages leave out trailing arguments: an index at or past argc gives the default and
// the atom is not touched.
double argf(long argc, t_atom *argv, long i, double dflt) { return i < argc ? atom_getfloat(argv + i) : dflt; }

// Clears the pointer after destroying, so a second call, or one on a box with no pattern, does
// nothing.
void releasePattern(t_jgraphics_tester *x)
{
    if (x->pattern)
        jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

// Fewer than two stops make no gradient.
void rebuildGradient(t_jgraphics_tester *x)
{
    // The old pattern goes first, so both early returns below leave the box with no background
    // rather than an outdated one.
    releasePattern(x);
    if (x->stops->size() < 2)
        return;
    x->pattern = x->radial ? jgraphics_pattern_create_radial(x->x1, x->y1, x->r1, x->x2, x->y2, x->r2)
                           : jgraphics_pattern_create_linear(x->x1, x->y1, x->x2, x->y2);
    if (!x->pattern)
        return;
    for (const ColorStop &s : *x->stops)
        jgraphics_pattern_add_color_stop_rgba(x->pattern, s.offset, s.r, s.g, s.b, s.a);
}

void *tester_new(t_symbol *, long argc, t_atom *argv)
{
    // The box can only be built from a dictionary, and the class pointer is null until
    // jgraphics_tester_initclass has finished.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_tester)
        return nullptr;
    auto *x = static_cast<t_jgraphics_tester *>(object_alloc(s_tester));
    if (!x)
        return nullptr;
    // Set before jbox_new so that the delete in tester_free meets a null pointer if the box has to
    // be freed early.
    x->stops = nullptr;
    if (jbox_new(&x->b, 329, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->cursor = -1;
    x->paintmeth = nullptr;
    for (double &p : x->param)
        p = 0;
    jgraphics_matrix_init_identity(&x->matrix);
    jgraphics_matrix_init_identity(&x->patternmatrix);
    x->pattern = nullptr;
    x->image = nullptr;
    x->svg = nullptr;
    x->x1 = x->y1 = x->r1 = x->x2 = x->y2 = x->r2 = 0;
    x->radial = 0;
    x->stops = new (std::nothrow) std::vector<ColorStop>();
    x->autoscale = 0;
    x->text = gensym("testing the textlayout stuff");
    if (!x->stops) {
        object_free(x);
        return nullptr;
    }
    // Runs after the defaults above, so that values saved in the dictionary replace them and not
    // the other way round. jbox_ready comes last, once the object is complete.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Gives back what the box owns: the pattern, the image, the SVG drawing and the stop list. The
// first three may be null and are tested; delete accepts null by itself.
void tester_free(t_jgraphics_tester *x)
{
    jbox_free(&x->b);
    releasePattern(x);
    if (x->image)
        jgraphics_surface_destroy(x->image);
    if (x->svg)
        jsvg_destroy(x->svg);
    delete x->stops;
}

void tester_paint(t_jgraphics_tester *x, t_object *view)
{
    // patcherview_get_jgraphics is a weak symbol, so its address is null when nothing in the
    // program defines it, and calling it untested would crash. Without a context there is nothing
    // to paint on.
    t_jgraphics *g = (view && patcherview_get_jgraphics) ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // Works on a copy: scaling x->matrix itself would multiply the box size in again at each
    // paint.
    t_jmatrix m = x->matrix;
    if (x->autoscale) {
        t_jmatrix scale;
        // Stretches the unit square over the box. With an identity user matrix and a box of 128 by
        // 128, the point (0.5, 0.5) lands on (64, 64).
        jgraphics_matrix_init_scale(&scale, r.width, r.height);
        jgraphics_matrix_multiply(&m, &scale, &x->matrix);
    }
    jgraphics_set_matrix(g, &m);
    if (x->pattern) {
        jgraphics_pattern_set_matrix(x->pattern, &x->patternmatrix);
        jgraphics_set_source(g, x->pattern);
        jgraphics_paint(g);
    }
    if (x->paintmeth) {
        // The background may have left its pattern as the source, so the sample drawing starts
        // from opaque black.
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        // A snippet receives only a context and a size, so the image, SVG drawing and text reach
        // it through the global g_tester_current. This struct lives on the stack and is valid only
        // during the call below.
        TesterSource source;
        source.image = x->image;
        source.svg = x->svg;
        source.text = x->text->name;
        // Remembered and put back afterwards, so that a paint running inside another one does not
        // take away the outer one's source, and the global is not left pointing at a dead stack
        // frame.
        TesterSource *outer = g_tester_current;
        g_tester_current = &source;
        if (x->autoscale)
            x->paintmeth(g, 1, 1);
        else
            x->paintmeth(g, r.width, r.height);
        g_tester_current = outer;
    }
}

// A circle of radius 15 on a 32 × 32 image, hot spot in its centre.
void setDrawnCursor(t_object *view, t_object *box)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
    if (!s)
        return;
    if (t_jgraphics *g = jgraphics_create(s)) {
        // With a line one unit wide the outline reaches 15.5 from the centre at 16, that is from
        // 0.5 to 31.5, and so stays inside the image.
        jgraphics_arc(g, 16, 16, 15, 0, 2 * kPi);
        jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 0.5);
        // Fills but keeps the path, which the stroke below needs for the outline.
        jgraphics_fill_preserve(g);
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        jgraphics_set_line_width(g, 1);
        jgraphics_stroke(g);
        jgraphics_destroy(g);
    }
    jmouse_setcursor_surface(view, box, s, 16, 16);
    jgraphics_surface_destroy(s);
}

void tester_mouseenter(t_jgraphics_tester *x, t_object *view)
{
    if (x->cursor >= 0)
        jmouse_setcursor(view, &x->b.b_ob, static_cast<t_jmouse_cursortype>(x->cursor));
    else if (x->cursor == -2)
        setDrawnCursor(view, &x->b.b_ob);
}

// Only stores the number; the cursor itself changes when the mouse next enters the box.
void tester_setmouse(t_jgraphics_tester *x, long v)
{
    x->cursor = v;
    redraw(x);
}

bool endsWithSvg(const char *name)
{
    // At least one character must stand before the extension: "a.svg" has five characters and
    // passes, ".svg" alone does not. Case is ignored, so "A.SVG" passes too.
    size_t n = std::strlen(name);
    return n >= 5 && strncasecmp(name + n - 4, ".svg", 4) == 0;
}

// A file that cannot be found or read changes nothing.
void tester_doread(t_jgraphics_tester *x, t_symbol *, long argc, t_atom *argv)
{
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    if (argc > 0) {
        // A name has to leave room for the terminating zero. The buffer starts zeroed and at most
        // its size less one is copied, so it stays terminated.
        t_symbol *s = atom_getsym(argv);
        if (!s || !*s->name || std::strlen(s->name) >= sizeof name)
            return;
        std::strncpy(name, s->name, sizeof name - 1);
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            return;
    } else if (open_dialog(name, &path, &type, nullptr, 0) != 0) {
        return;
    }
    if (endsWithSvg(name)) {
        // The new drawing is loaded before the old one is destroyed, so a failed load leaves the
        // current one on show. The image branch below follows the same order.
        t_jsvg_drawing *d = jsvg_create_from_file(name, path);
        if (!d)
            return;
        if (x->svg)
            jsvg_destroy(x->svg);
        x->svg = d;
        // Reading a file also selects the snippet that shows it, replacing the choice made by int
        // or paintmeth.
        x->paintmeth = tester_snippet_svg;
    } else {
        t_jsurface *s = jgraphics_image_surface_create_from_file(name, path);
        if (!s)
            return;
        if (x->image)
            jgraphics_surface_destroy(x->image);
        x->image = s;
        x->paintmeth = tester_snippet_image;
    }
    redraw(x);
}

// Puts the work off through defer_low, because tester_doread may open a dialog and reads from
// disk.
void tester_read(t_jgraphics_tester *x, t_symbol *s, long argc, t_atom *argv)
{
    defer_low(x, as_method(tester_doread), s, static_cast<short>(argc), argv);
}

void tester_identity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->matrix);
    redraw(x);
}

void tester_translate(t_jgraphics_tester *x, double tx, double ty)
{
    jgraphics_matrix_translate(&x->matrix, tx, ty);
    redraw(x);
}

void rotateAbout(t_jmatrix *m, long argc, t_atom *argv)
{
    // The angle is in degrees and is turned into radians below: 90 gives about 1.5708. The centre
    // defaults to the origin, where both translations are by zero.
    double deg = argf(argc, argv, 0, 0), cx = argf(argc, argv, 1, 0), cy = argf(argc, argv, 2, 0);
    jgraphics_matrix_translate(m, -cx, -cy);
    jgraphics_matrix_rotate(m, deg * kPi / 180);
    jgraphics_matrix_translate(m, cx, cy);
}

void tester_rotate(t_jgraphics_tester *x, t_symbol *, long argc, t_atom *argv)
{
    rotateAbout(&x->matrix, argc, argv);
    redraw(x);
}

void tester_scale(t_jgraphics_tester *x, double sx, double sy)
{
    jgraphics_matrix_scale(&x->matrix, sx, sy);
    redraw(x);
}

void tester_patternidentity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->patternmatrix);
    redraw(x);
}

void tester_patterntranslate(t_jgraphics_tester *x, double tx, double ty)
{
    jgraphics_matrix_translate(&x->patternmatrix, tx, ty);
    redraw(x);
}

void tester_patternrotate(t_jgraphics_tester *x, double deg)
{
    jgraphics_matrix_rotate(&x->patternmatrix, deg * kPi / 180);
    redraw(x);
}

void tester_patternscale(t_jgraphics_tester *x, double sx, double sy)
{
    jgraphics_matrix_scale(&x->patternmatrix, sx, sy);
    redraw(x);
}

void tester_setpattern(t_jgraphics_tester *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 1)
        return;
    // Comes before the type is looked at, so a first atom that is neither a float nor one of the
    // two gradient words simply removes the background.
    releasePattern(x);
    if (atom_gettype(argv) == A_FLOAT) {
        x->pattern = jgraphics_pattern_create_rgba(atom_getfloat(argv), argf(argc, argv, 1, 0), argf(argc, argv, 2, 0),
                                                   argf(argc, argv, 3, 1));
    } else if (atom_gettype(argv) == A_SYM && atom_getsym(argv) == gensym("linear")) {
        x->radial = 0;
        x->x1 = argf(argc, argv, 1, 0), x->y1 = argf(argc, argv, 2, 0);
        x->x2 = argf(argc, argv, 3, 0), x->y2 = argf(argc, argv, 4, 0);
        // Shows nothing until two colour stops exist; the stored points are then used by
        // tester_addcolorstop.
        rebuildGradient(x);
    } else if (atom_gettype(argv) == A_SYM && atom_getsym(argv) == gensym("radial")) {
        x->radial = 1;
        x->x1 = argf(argc, argv, 1, 0), x->y1 = argf(argc, argv, 2, 0), x->r1 = argf(argc, argv, 3, 1);
        x->x2 = argf(argc, argv, 4, 0), x->y2 = argf(argc, argv, 5, 0), x->r2 = argf(argc, argv, 6, 1);
        rebuildGradient(x);
    }
    redraw(x);
}

void tester_addcolorstop(t_jgraphics_tester *x, t_symbol *, long argc, t_atom *argv)
{
    // Missing colour parts are 0 and a missing alpha is 1, so a lone offset adds an opaque black
    // stop.
    x->stops->push_back({argf(argc, argv, 0, 0), argf(argc, argv, 1, 0), argf(argc, argv, 2, 0),
                         argf(argc, argv, 3, 0), argf(argc, argv, 4, 1)});
    rebuildGradient(x);
    redraw(x);
}

// A gradient in use goes with its stops; a solid pattern stays.
void tester_clearcolorstops(t_jgraphics_tester *x)
{
    x->stops->clear();
    if (x->pattern) {
        // The list is already empty here, so rebuildGradient amounts to releasing the gradient.
        t_jgraphics_pattern_type t = jgraphics_pattern_get_type(x->pattern);
        if (t == JGRAPHICS_PATTERN_TYPE_LINEAR || t == JGRAPHICS_PATTERN_TYPE_RADIAL)
            rebuildGradient(x);
    }
    redraw(x);
}

void tester_autoscale(t_jgraphics_tester *x, long v)
{
    x->autoscale = v;
    redraw(x);
}

void tester_size(t_jgraphics_tester *x, long w, long h)
{
    t_size s{static_cast<double>(w), static_cast<double>(h)};
    jbox_set_size(&x->b.b_ob, &s);
    redraw(x);
}

void setParam(t_jgraphics_tester *x, int i, double v)
{
    x->param[i] = v;
    redraw(x);
}
void tester_param1(t_jgraphics_tester *x, double v) { setParam(x, 0, v); }
void tester_param2(t_jgraphics_tester *x, double v) { setParam(x, 1, v); }
void tester_param3(t_jgraphics_tester *x, double v) { setParam(x, 2, v); }
void tester_param4(t_jgraphics_tester *x, double v) { setParam(x, 3, v); }

void tester_settext(t_jgraphics_tester *x, t_symbol *s)
{
    // Keeps the rule that text is not null.
    x->text = s ? s : gensym("");
    redraw(x);
}

void tester_int(t_jgraphics_tester *x, long n)
{
    // A number outside the table keeps the drawing that was chosen before.
    if (n >= 0 && n < kTesterSnippetCount)
        x->paintmeth = g_tester_snippets[n];
    redraw(x);
}

void tester_paintmeth(t_jgraphics_tester *x, t_symbol *s)
{
    // A word other than "rectangle" turns the sample drawing off, and tester_paint then shows the
    // background pattern alone.
    x->paintmeth = s == gensym("rectangle") ? g_tester_snippets[0] : nullptr;
    redraw(x);
}

} // namespace

extern "C" KIV_EXPORT void jgraphics_tester_initclass(void)
{
    // A second call must not register the class again.
    if (s_tester)
        return;
    t_class *c = class_new("jgraphics_tester", as_method(tester_new), as_method(tester_free),
                           sizeof(t_jgraphics_tester), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Makes new boxes receive a dictionary, which tester_new insists on.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0x100000);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 128. 128.");
    class_addmethod(c, as_method(tester_setmouse), "setmouse", A_LONG, 0);
    // A_CANT marks methods that the program calls with its own pointers, such as the view here,
    // and that a patcher message cannot reach.
    class_addmethod(c, as_method(tester_mouseenter), "mouseenter", A_CANT, 0);
    class_addmethod(c, as_method(tester_read), "read", A_GIMME, 0);
    class_addmethod(c, as_method(tester_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(tester_identity), "identity", 0);
    class_addmethod(c, as_method(tester_translate), "translate", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(tester_rotate), "rotate", A_GIMME, 0);
    class_addmethod(c, as_method(tester_scale), "scale", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(tester_patternidentity), "patternidentity", 0);
    class_addmethod(c, as_method(tester_patterntranslate), "patterntranslate", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(tester_patternrotate), "patternrotate", A_FLOAT, 0);
    class_addmethod(c, as_method(tester_patternscale), "patternscale", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(tester_setpattern), "setpattern", A_GIMME, 0);
    class_addmethod(c, as_method(tester_addcolorstop), "addcolorstop", A_GIMME, 0);
    class_addmethod(c, as_method(tester_clearcolorstops), "clearcolorstops", 0);
    class_addmethod(c, as_method(tester_autoscale), "autoscale", A_LONG, 0);
    class_addmethod(c, as_method(tester_size), "size", A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(tester_param1), "param1", A_FLOAT, 0);
    class_addmethod(c, as_method(tester_param2), "param2", A_FLOAT, 0);
    class_addmethod(c, as_method(tester_param3), "param3", A_FLOAT, 0);
    class_addmethod(c, as_method(tester_param4), "param4", A_FLOAT, 0);
    class_addmethod(c, as_method(tester_settext), "settext", A_SYM, 0);
    class_addmethod(c, as_method(tester_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(tester_paintmeth), "paintmeth", A_SYM, 0);
    class_register(gensym("box"), c);
    // Set only after registration, since tester_new takes a non-null pointer as the sign that the
    // class can be used.
    s_tester = c;
}
