// Cord drawing: the cached path and bounds, the cord curve, the looks by
// type, the paint method registry, the curved-cord preference and its
// animation, and the "pulsate" flag.
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jpatchlinepaint.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jinput.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/timer.h"

#include "kiv/jpatcherview.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/patchline_paint_internal.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <unordered_map>
#include <vector>

using kiv::box::sym;

namespace {

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

t_jpatcher *patcher_of(t_jpatchline *x) { return reinterpret_cast<t_jpatcher *>(x->patcher); }

// ---- Process-wide state ----

long s_jpatchline_curved = 1;
t_jpatchlineanimator *s_animator = nullptr;
t_class *s_animator_class = nullptr;
// Every path is built in this one context, made at the first build and
// kept for the life of the process.
t_jgraphics *path_context()
{
    struct Holder {
        t_jgraphics *g = jgraphics_create(nullptr);
        ~Holder() { jgraphics_destroy(g); }
    };
    static Holder h;
    return h.g;
}

struct PaintMethod {
    t_jpatchline_paintfn fn;
    double value1, value2;
};

// type -> record. Records are never freed: a cord keeps pointing at the
// record it chose until it chooses again, which may be long after a later
// registration replaced the record in the table.
struct Registry {
    std::unordered_map<symbol *, PaintMethod *> bytype;
    std::vector<std::unique_ptr<PaintMethod>> records;
};
Registry *s_registry = nullptr;

// The cord's drawing parameters, from its patcher (the patcher's defaults
// when the cord has none).
struct CordParams {
    char outline = 1;
    double contrast = 0.3;
    double curvefactor = 0.3;
    double width = 3.0;
    double outlinewidth = 0.5;
};

CordParams params_of(t_jpatchline *x)
{
    CordParams p;
    if (t_jpatcher *pp = patcher_of(x)) {
        p.outline = pp->cordoutline;
        p.contrast = pp->cordcontrast;
        p.curvefactor = pp->cordcurvefactor;
        p.width = pp->cordwidth;
        p.outlinewidth = pp->cordoutlinewidth;
    }
    return p;
}

// Truncation toward zero, as a cast to int does, without its undefined
// behaviour for coordinates outside int's range.
double trunc_coord(double v) { return std::isfinite(v) ? std::trunc(v) : 0.0; }

bool animating() { return s_animator && s_animator->start > 0 && s_animator->progress < 1; }

// Body width: one pixel thinner than the nominal width.
double body_width(const CordParams &p) { return p.width > 1 ? p.width - 1 : p.width; }

t_jrgba contrasting(const t_jrgba &c, double amount)
{
    return jrgba_from_juce_color(juce_color_from_jrgba(&c).contrasting(float(amount)));
}

t_jgraphics *view_graphics(t_object *view) { return view ? patcherview_get_jgraphics(view) : nullptr; }

// ---- Outlines kept with the path ----

// Stroking a cord costs more than filling what the stroke makes, and a cord
// is painted far more often than it moves: the outlines its looks fill are
// built once from the path, in the path's own (canvas) space, and kept until
// the path is freed or rebuilt, or the widths or the pixel scale change.
struct Outline {
    juce::Path path;
    bool built = false;
};

struct CordOutlines {
    const void *source = nullptr; // the cord path they were built from
    double width = 0, outlinewidth = 0;
    Outline body;  // the path stroked at the body width
    Outline edge;  // the body's outline stroked at the outline width
    Outline solid; // the path stroked at the body width for this pixel scale
    float solidscale = 0;
    Outline dashes; // the dashed stroke at the body width
    float on = 0, off = 0;
    // The filled outlines as pixels, for a small cord: what they were drawn
    // with, and where the picture's origin lies in the pixels of a context
    // whose transform has no fractional offset.
    juce::Image picture;
    std::vector<juce::uint32> picturelook;
    std::vector<const juce::Path *> picturepaths;
    juce::AffineTransform picturetransform;
    int picturex = 0, picturey = 0;
    bool picturetoobig = false;
};

std::unordered_map<const t_jpatchline *, CordOutlines> *s_outlines = nullptr;

void drop_outlines(const t_jpatchline *x)
{
    if (s_outlines)
        s_outlines->erase(x);
}

// The cord's outlines for its current path and widths (emptied when stale).
CordOutlines &outlines_of(t_jpatchline *x, double width, double outlinewidth)
{
    if (!s_outlines)
        s_outlines = new std::unordered_map<const t_jpatchline *, CordOutlines>;
    CordOutlines &o = (*s_outlines)[x];
    if (o.source != x->path || o.width != width || o.outlinewidth != outlinewidth) {
        o = CordOutlines{};
        o.source = x->path;
        o.width = width;
        o.outlinewidth = outlinewidth;
    }
    return o;
}

const juce::Path &stroked(Outline &o, const juce::Path &from, double width, float accuracy)
{
    if (!o.built) {
        o.path.clear();
        juce::PathStrokeType((float)width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath(o.path, from, juce::AffineTransform(), accuracy);
        o.built = true;
    }
    return o.path;
}

const juce::Path &body_of(CordOutlines &o, t_jpatchline *x)
{
    return stroked(o.body, *juce_path(static_cast<t_jpath *>(x->path)), o.width, 1.0f);
}

const juce::Path &edge_of(CordOutlines &o, t_jpatchline *x)
{
    const juce::Path &body = body_of(o, x);
    return stroked(o.edge, body, o.outlinewidth, 1.0f);
}

// Flattened as finely as a stroke drawn at this pixel scale would be.
const juce::Path &solid_of(CordOutlines &o, t_jpatchline *x, float scale)
{
    if (o.solidscale != scale) {
        o.solid.built = false;
        o.solidscale = scale;
    }
    return stroked(o.solid, *juce_path(static_cast<t_jpath *>(x->path)), o.width, scale);
}

const juce::Path &dashes_of(CordOutlines &o, t_jpatchline *x, float on, float off)
{
    if (!o.dashes.built || o.on != on || o.off != off) {
        o.dashes.path = jgraphics_dashed_outline(
            *juce_path(static_cast<t_jpath *>(x->path)), {on, off}, 0.0f,
            juce::PathStrokeType((float)o.width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        o.dashes.built = true;
        o.picture = {};
        o.picturelook.clear();
        o.on = on;
        o.off = off;
    }
    return o.dashes.path;
}

void fill_outline(t_jgraphics *g, const juce::Path &outline, const t_jrgba &color)
{
    jgraphics_set_source_jrgba(g, &color);
    jgraphics_fill_juce_path(g, outline);
}

struct Layer {
    const juce::Path *outline;
    t_jrgba color;
};

// Pictures larger than this many pixels are not kept: a long diagonal cord
// is mostly empty box, cheaper filled than copied, and costly to hold.
constexpr int kMaxPicturePixels = 4096;

// Fills the layers in order. A small cord drawn with a plain scale and
// offset is drawn into a picture once and copied from it at later paints at
// a whole-pixel offset, so that every pixel is what filling gives, bar the
// rounding of one more blend.
void fill_layers(t_jgraphics *g, CordOutlines &o, std::initializer_list<Layer> layers)
{
    const jgraphics_state &st = *g->state;
    const juce::AffineTransform t = jgraphics_get_user_to_screen_transform(g);
    auto &gr = jgraphics_graphics(g);
    const bool plain = t.mat01 == 0 && t.mat10 == 0 && gr.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f &&
                       std::all_of(st.color_scale, st.color_scale + 4, [](double v) { return v == 1; }) &&
                       std::all_of(st.color_offset, st.color_offset + 4, [](double v) { return v == 0; }) &&
                       std::isfinite(t.mat02) && std::isfinite(t.mat12) && std::fabs(t.mat02) < 1e7 &&
                       std::fabs(t.mat12) < 1e7;
    if (!plain) {
        for (const Layer &l : layers)
            fill_outline(g, *l.outline, l.color);
        return;
    }
    // The whole-pixel part of the offset moves the picture; the rest is
    // drawn into it.
    const float ix = std::floor(t.mat02), iy = std::floor(t.mat12);
    const juce::AffineTransform local = t.translated(-ix, -iy);
    std::vector<juce::uint32> look;
    std::vector<const juce::Path *> paths;
    for (const Layer &l : layers) {
        look.push_back(juce_color_from_jrgba(&l.color).getARGB());
        paths.push_back(l.outline);
    }
    auto direct = [&] {
        for (const Layer &l : layers)
            fill_outline(g, *l.outline, l.color);
    };
    // A look is kept as pixels from its second paint on: the first paint of
    // a patcher, and a cord that changes at every paint, pay nothing for it.
    if (look != o.picturelook || paths != o.picturepaths || !(local == o.picturetransform)) {
        o.picture = {};
        o.picturetoobig = false;
        o.picturelook = std::move(look);
        o.picturepaths = std::move(paths);
        o.picturetransform = local;
        direct();
        return;
    }
    if (o.picturetoobig) {
        direct();
        return;
    }
    if (!o.picture.isValid()) {
        juce::Rectangle<float> area;
        for (const Layer &l : layers)
            area = area.getUnion(l.outline->getBoundsTransformed(local));
        const auto box = area.getSmallestIntegerContainer().expanded(1);
        if (box.isEmpty() || (long long)box.getWidth() * box.getHeight() > kMaxPicturePixels) {
            o.picturetoobig = true;
            direct();
            return;
        }
        juce::Image picture(juce::Image::ARGB, box.getWidth(), box.getHeight(), true,
                            juce::SoftwareImageType());
        {
            juce::Graphics pg(picture);
            t_jgraphics *pc = jgraphics_create_internal(
                pg, local.translated((float)-box.getX(), (float)-box.getY()), box.getWidth(), box.getHeight());
            if (!pc) {
                direct();
                return;
            }
            for (const Layer &l : layers)
                fill_outline(pc, *l.outline, l.color);
            jgraphics_destroy(pc);
        }
        o.picture = picture;
        o.picturex = box.getX();
        o.picturey = box.getY();
    }
    gr.setColour(juce::Colours::black); // the picture's own alpha, unscaled
    gr.drawImageAt(o.picture, (int)ix + o.picturex, (int)iy + o.picturey, false);
}

// The look of signal, matrix and texture cords: two strokes of the path, the
// second dashed, then the edge.
void paint_dashed(t_jpatchline *x, t_object *view, const t_jrgba &typecolor, bool colorfirst, double on, double off)
{
    t_jgraphics *g = view_graphics(view);
    if (!g || !x->path)
        return;
    const CordParams p = params_of(x);
    const t_jrgba color = x->customcolor ? x->color : typecolor;
    const t_jrgba contrast = contrasting(color, 0.75);
    CordOutlines &o = outlines_of(x, body_width(p), p.outlinewidth);
    const float scale = jgraphics_scale_factor_from_transform(jgraphics_get_user_to_screen_transform(g));
    const juce::Path &solid = solid_of(o, x, scale);
    const juce::Path &dashes = dashes_of(o, x, (float)on, (float)off);
    if (p.outline)
        fill_layers(g, o, {{&solid, colorfirst ? color : contrast}, {&dashes, colorfirst ? contrast : color},
                           {&edge_of(o, x), contrast}});
    else
        fill_layers(g, o, {{&solid, colorfirst ? color : contrast}, {&dashes, colorfirst ? contrast : color}});
}

void paint_default(t_jpatchline *x, t_jgraphics *g)
{
    auto *path = static_cast<t_jpath *>(x->path);
    const CordParams p = params_of(x);
    t_jrgba color;
    jpatchline_getcolor(x, &color);
    jgraphics_set_line_width(g, 1);
    jgraphics_new_path(g);
    if (p.outline) {
        CordOutlines &o = outlines_of(x, body_width(p), p.outlinewidth);
        const juce::Path &body = body_of(o, x);
        fill_layers(g, o, {{&body, color}, {&edge_of(o, x), contrasting(color, p.contrast)}});
    } else {
        jgraphics_append_path(g, path);
        jgraphics_set_source_jrgba(g, &color);
        jgraphics_stroke(g);
    }
}

// ---- The animator ----

void animator_free_m(t_jpatchlineanimator *x) { jpatchlineanimator_free(x); }

long redraw_patcher(t_object *patcher, void *)
{
    jpatcher_patchernotify(patcher, sym<"redraw">());
    return 0;
}

void animator_initclass()
{
    if (s_animator_class)
        return;
    t_class *c = class_new("jpatchlineanimator", as_method(jpatchlineanimator_new), as_method(animator_free_m),
                           long(sizeof(t_jpatchlineanimator)), nullptr, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_animator_class = c;
}

// ---- Methods by message ----

void *getpath_m(t_jpatchline *x) { return jpatchline_getpath(x); }
void getbounds_m(t_jpatchline *x, t_rect *r) { jpatchline_getbounds(x, r); }
void paint_m(t_jpatchline *x, t_object *view, long selected, long flag) { jpatchline_paint(x, view, selected, flag); }
void pulsate_m(t_jpatchline *x, long flag) { jpatchline_pulsate(x, flag); }

} // namespace

extern "C" {

// ---- Path and bounds ----

void jpatchline_freepath(t_jpatchline *x)
{
    if (!x)
        return;
    drop_outlines(x);
    if (x->path)
        jgraphics_path_destroy(static_cast<t_jpath *>(x->path));
    x->path = nullptr;
}

void jpatchline_curveto(t_jgraphics *g, double a, double h, double x1, double y1, double x2, double y2)
{
    if (!g)
        return;
    if (x2 == x1 || y2 == y1) {
        jgraphics_line_to(g, x2, y2);
        return;
    }
    const double dy = std::fabs(y2 - y1);
    if (dy < 100)
        a *= dy * 0.01 + 0.25;
    const double c1y = trunc_coord(y1 + 100 * a);
    const double c2y = trunc_coord(y2 - 100 * a);
    double c1x = trunc_coord(x1), c2x = trunc_coord(x2);
    if (y1 > y2) {
        // Rising: leave and enter sideways, by no more than 30 pixels and no
        // more than the height climbed.
        const double m = trunc_coord(std::min({30.0, 2 * a * std::fabs(x2 - x1), y1 - y2}));
        if (x2 > x1) {
            c1x += m;
            c2x -= m;
        } else {
            c1x -= m;
            c2x += m;
        }
    }
    jgraphics_curve_to(g, c1x + h, c1y + h, c2x + h, c2y + h, trunc_coord(x2) + h, trunc_coord(y2) + h);
}

void jpatchline_updatepath(t_jpatchline *x)
{
    if (!x)
        return;
    const CordParams p = params_of(x);
    double factor = p.curvefactor;
    bool curving = s_jpatchline_curved != 0;
    if (animating()) {
        const double t = s_animator->progress;
        const double k = s_jpatchline_curved ? -2.0 : -3.0;
        const double d = std::exp(k * t) * std::cos(2.5 * 2 * std::numbers::pi * t);
        factor = s_jpatchline_curved ? p.curvefactor * (1 - d) : p.curvefactor * d;
        curving = true;
    } else {
        x->pathfactor = factor;
        x->pathcurved = s_jpatchline_curved;
    }
    // Odd widths are drawn centred on pixel centres.
    double h = 0.5;
    if (p.outline)
        h = (long long)std::fabs(trunc_coord(p.width)) % 2 ? 0.5 : 0.0;

    t_jgraphics *g = path_context();
    if (!g)
        return;
    jgraphics_new_path(g);

    double px = 0, py = 0;
    if (jpatchline_getstartpoint(x, &px, &py) == 0) {
        jgraphics_move_to(g, trunc_coord(px) + h, trunc_coord(py) + h);
        const bool bothends = x->box1 && x->box2;
        const long count = x->trail ? x->trail->count : 0;
        for (long i = 0; i < count; i++) {
            const double mx = x->trail->points[2 * i], my = x->trail->points[2 * i + 1];
            if (curving && i == 0 && !bothends && x->straightthresh == 0)
                jpatchline_curveto(g, factor, h, px, py, mx, my);
            else
                jgraphics_line_to(g, trunc_coord(mx) + h, trunc_coord(my) + h);
            px = mx;
            py = my;
        }
        double ex = 0, ey = 0;
        if (x->box2 && jpatchline_getendpoint(x, &ex, &ey) == 0) {
            if (curving && (count == 0 || (count == 1 && !bothends && x->straightthresh == 0)))
                jpatchline_curveto(g, factor, h, px, py, ex, ey);
            else
                jgraphics_line_to(g, trunc_coord(ex) + h, trunc_coord(ey) + h);
        }
    }

    jpatchline_freepath(x);
    jgraphics_path_roundcorners(g, curving ? factor * 50 : 3);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    jgraphics_fill_extents(g, &x1, &y1, &x2, &y2);
    if (!(x1 <= x2 && y1 <= y2))
        x1 = y1 = x2 = y2 = 0; // an empty path has empty extents
    x->bounds = t_rect{x1 - 2, y1 - 2, x2 - x1 + 4, y2 - y1 + 4};
    x->path = jgraphics_copy_path(g);
}

t_jpath *jpatchline_getpath(t_jpatchline *x)
{
    if (!x)
        return nullptr;
    if (!x->path)
        jpatchline_updatepath(x);
    return static_cast<t_jpath *>(x->path);
}

void jpatchline_getbounds(t_jpatchline *x, t_rect *r)
{
    if (!x || !r)
        return;
    if (!jpatchline_getpath(x)) {
        *r = t_rect{0, 0, 0, 0};
        return;
    }
    *r = x->bounds;
}

// ---- Painting ----

void jpatchline_paint(t_jpatchline *x, t_object *view, long selected, long flag)
{
    if (!x)
        return;
    t_jgraphics *g = view_graphics(view);
    if (!g)
        return;
    const CordParams p = params_of(x);
    if (x->pathfactor != p.curvefactor || x->pathcurved != s_jpatchline_curved ||
        (s_animator && s_animator->start > 0))
        jpatchline_freepath(x);
    auto *path = jpatchline_getpath(x);
    if (!path)
        return;
    if (auto *pm = static_cast<PaintMethod *>(x->paintmethod))
        pm->fn(x, view, selected, flag);
    else
        paint_default(x, g);
    if (selected && !x->editactive) {
        // A translucent blue band over the cord.
        jgraphics_new_path(g);
        jgraphics_append_path(g, static_cast<t_jpath *>(x->path));
        jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_BUTT);
        jgraphics_set_line_width(g, 5);
        jgraphics_set_source_rgba(g, 0, 0.2, 0.8, 0.35);
        jgraphics_stroke(g);
    }
}

void jpatchline_paint_signal(t_jpatchline *x, t_object *view, long, long)
{
    if (!x)
        return;
    t_jpatcher *p = patcher_of(x);
    paint_dashed(x, view, p ? p->default_sigplcolor : t_jrgba{0, 0, 0, 1}, true, 2, 4);
}

void jpatchline_paint_rvx_matrix(t_jpatchline *x, t_object *view, long, long)
{
    if (!x)
        return;
    t_jpatcher *p = patcher_of(x);
    paint_dashed(x, view, p ? p->default_matrixplcolor : t_jrgba{0, 0, 0, 1}, false, 4, 2);
}

void jpatchline_paint_rvx_gl_texture(t_jpatchline *x, t_object *view, long, long)
{
    if (!x)
        return;
    paint_dashed(x, view, t_jrgba{142 / 255.0, 198 / 255.0, 243 / 255.0, 1.0}, false, 4, 2);
}

long jpatchline_addpaintmethod(symbol *type, t_jpatchline_paintfn fn, double value1, double value2)
{
    if (!type || !fn)
        return -1;
    try {
        if (!s_registry)
            s_registry = new Registry;
        s_registry->records.push_back(std::make_unique<PaintMethod>(PaintMethod{fn, value1, value2}));
        s_registry->bytype[type] = s_registry->records.back().get();
        return 0;
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

void jpatchline_initpaintmethod(t_jpatchline *x)
{
    if (!x)
        return;
    x->paintmethod = nullptr;
    symbol *type = jpatchline_gettype(x);
    if (!type)
        type = x->defpaintmethod;
    if (!type || !s_registry)
        return;
    auto it = s_registry->bytype.find(type);
    if (it != s_registry->bytype.end())
        x->paintmethod = it->second;
}

void jpatchline_pulsate(t_jpatchline *x, long flag)
{
    if (!x)
        return;
    x->pulsate = flag ? 1 : 0;
    if (x->patcher)
        jpatcher_linenotify(x->patcher, &x->ob, sym<"pulsate">());
}

// ---- The curved-cord preference ----

t_atom_long jpatchline_attrget_patchline_curved(void *, void *, long *argc, t_atom **argv)
{
    char alloc = 0;
    if (!argc || !argv || atom_alloc(argc, argv, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*argv, s_jpatchline_curved);
    *argc = 1;
    return KERNEL_ERR_NONE;
}

t_atom_long jpatchline_attrset_patchline_curved(void *, void *, long argc, t_atom *argv)
{
    const t_atom_long value = (argc > 0 && argv) ? atom_getlong(argv) : 0;
    const double length = (jkeyboard_getcurrentmodifiers() & 2) ? 2500 : value ? 1000 : 500;
    if (!s_animator)
        s_animator = jpatchlineanimator_new();
    s_jpatchline_curved = value ? 1 : 0;
    const t_eventcontext *ec = eventcontext_get();
    const bool startup = ec && ec->ec_class == EVENTCONTEXT_CLASS_STARTUP;
    if (s_animator && !startup) {
        // Time 0 means idle, so a start at the timer's very first instant
        // still counts as running.
        s_animator->start = std::max(systimer_gettime(), 1e-6);
        s_animator->progress = 0;
        s_animator->duration = length;
        clock_fdelay(static_cast<t_clock *>(s_animator->tickclock), 0);
    }
    return 0;
}

// ---- The animator ----

t_jpatchlineanimator *jpatchlineanimator_new(void)
{
    animator_initclass();
    if (!s_animator_class)
        return nullptr;
    auto *x = static_cast<t_jpatchlineanimator *>(object_alloc(s_animator_class));
    if (!x)
        return nullptr;
    x->tickclock = clock_new(x, as_method(jpatchlineanimator_tick));
    x->repaintqelem = qelem_new(x, as_method(jpatchlineanimator_dorepaint));
    x->start = 0;
    x->duration = 0;
    x->progress = 0;
    if (!x->tickclock || !x->repaintqelem) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void jpatchlineanimator_free(t_jpatchlineanimator *x)
{
    if (!x)
        return;
    if (x->tickclock)
        clock_free(static_cast<t_clock *>(x->tickclock));
    if (x->repaintqelem)
        qelem_free(static_cast<t_qelem *>(x->repaintqelem));
    x->tickclock = nullptr;
    x->repaintqelem = nullptr;
    if (x == s_animator)
        s_animator = nullptr;
}

void jpatchlineanimator_tick(t_jpatchlineanimator *x)
{
    if (!x)
        return;
    const double elapsed = systimer_gettime() - x->start;
    if (x->duration > elapsed) {
        x->progress = elapsed / x->duration;
        clock_fdelay(static_cast<t_clock *>(x->tickclock), 33);
    } else {
        x->progress = 1;
        x->start = 0;
    }
    qelem_set(static_cast<t_qelem *>(x->repaintqelem));
}

void jpatchlineanimator_dorepaint(t_jpatchlineanimator *x) { patcher_eachdo(redraw_patcher, x); }

t_jpatchlineanimator *jpatchline_animator(void) { return s_animator; }

// ---- Class set-up ----

void jpatchline_paint_initclass(t_class *c)
{
    if (!c)
        return;
    class_addmethod(c, as_method(getpath_m), "getpath", A_CANT, 0);
    class_addmethod(c, as_method(getbounds_m), "getbounds", A_CANT, 0);
    class_addmethod(c, as_method(paint_m), "paint", A_CANT, 0);
    class_addmethod(c, as_method(pulsate_m), "pulsate", A_LONG, 0);
    jpatchline_addpaintmethod(sym<"signal">(), jpatchline_paint_signal, 3.0, 3.0);
    jpatchline_addpaintmethod(sym<"rvx_matrix">(), jpatchline_paint_rvx_matrix, 3.0, 3.0);
    jpatchline_addpaintmethod(sym<"rvx_gl_texture">(), jpatchline_paint_rvx_gl_texture, 3.0, 3.0);
    preferences_define("patchline_curved", "long", "Curved Patch Cords", "onoff", "Patching", 0,
                       as_method(jpatchline_attrget_patchline_curved), as_method(jpatchline_attrset_patchline_curved),
                       0);
}

} // extern "C"
