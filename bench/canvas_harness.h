// The canvas side of the painting benchmarks: the scene of canvas_scene.h
// loaded as a patcher, shown by a patcher view whose canvas is painted with
// paintEntireComponent. Box classes made here: "pass" (an object box's
// object), and two interface boxes that look alike: "cachedbox", whose
// background, border and ports the box component keeps in its layer cache,
// and "directbox", which draws the same itself at every paint.
#pragma once

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/canvas_scene.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jpatchlinepaint.h"
#include "jpatcherlib/model/patchline_paint_internal.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivbench::canvas {

using kiv::objsys::as_method;

struct Pass {
    t_object ob;
    t_outlet *out;
};

struct UiBox {
    t_jbox b;
    t_outlet *out;
};

inline t_class *&passClass()
{
    static t_class *c = nullptr;
    return c;
}

inline t_class *&cachedClass()
{
    static t_class *c = nullptr;
    return c;
}

inline t_class *&directClass()
{
    static t_class *c = nullptr;
    return c;
}

inline void *pass_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Pass *>(object_alloc(passClass()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

inline void pass_int(Pass *x, t_atom_long v) { outlet_int(x->out, v); }

inline void *uibox_new(t_class *c, long flags, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<UiBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

inline void *cached_new(t_symbol *, long argc, t_atom *argv)
{
    return uibox_new(cachedClass(), JBOX_DRAWBACKGROUND | JBOX_DRAWIOLOCKED, argc, argv);
}

inline void *direct_new(t_symbol *, long argc, t_atom *argv) { return uibox_new(directClass(), 0, argc, argv); }

inline void uibox_free(UiBox *x) { jbox_free(&x->b); }

// An object box's looks: white, a 3-unit border with corner size 10.
inline void cached_getdrawparams(UiBox *, t_object *, t_jboxdrawparams *p)
{
    p->d_cornersize2 = 10;
    p->d_borderthickness = 3;
    p->d_bordercolor = t_jrgba{0.8, 0.84, 0.71, 1};
    p->d_boxfillcolor = t_jrgba{1, 1, 1, 1};
}

// Nothing for the component to draw or cache.
inline void direct_getdrawparams(UiBox *, t_object *, t_jboxdrawparams *p)
{
    p->d_borderthickness = 0;
    p->d_boxfillcolor = t_jrgba{1, 1, 1, 0};
}

// What the component draws for a cachedbox, drawn by the box itself.
inline void direct_paint(UiBox *x, t_object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    const double b = 3;
    jgraphics_rectangle_rounded(g, b / 2, b / 2, r.width - b, r.height - b, 10, 10);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.8, 0.84, 0.71, 1);
    jgraphics_set_line_width(g, b);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 0.45, 0.45, 0.45, 1);
    for (long outlet = 0; outlet < 2; ++outlet) {
        t_rect io{};
        double corner = 0;
        if (jbox_ioplacement(&x->b.b_ob, view, 0, &io, &corner, outlet) == 0) {
            jgraphics_rectangle_rounded(g, io.x, io.y, io.width, io.height, corner, corner);
            jgraphics_fill(g);
        }
    }
}

inline t_class *uiClass(const char *name, method make, method params, method paint)
{
    t_class *c = class_new(name, make, as_method(uibox_free), sizeof(UiBox), nullptr, A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addmethod(c, params, "getdrawparams", A_CANT, 0);
    if (paint)
        class_addmethod(c, paint, "paint", A_CANT, 0);
    class_register(CLASS_BOX, c);
    return c;
}

// The interface classes, the views and the three box classes, once.
inline void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    juce::MessageManager::getInstance();
    obex_init();
    qnew_init();
    jsonreader_initclass();
    jpatcher_api_init();
    patcherview_initclass();
    // Boxes and cords show at once, as the tests have them.
    kiv::PatcherComponent::s_boxfadetime = 0;
    kiv::PatcherComponent::s_scrollanimatetime = 0;
    passClass() = class_new("pass", as_method(pass_new), nullptr, sizeof(Pass), nullptr, A_GIMME, 0);
    class_addmethod(passClass(), as_method(pass_int), "int", A_LONG, 0);
    class_register(CLASS_BOX, passClass());
    cachedClass() = uiClass("cachedbox", as_method(cached_new), as_method(cached_getdrawparams), nullptr);
    directClass() = uiClass("directbox", as_method(direct_new), as_method(direct_getdrawparams),
                            as_method(direct_paint));
}

// The cord-curving animation that setting the preference starts is never
// ticked here (no scheduler runs): end it, or every paint would rebuild every
// cord's path as if the animation were still running.
inline void endCordAnimation()
{
    if (t_jpatchlineanimator *an = jpatchline_animator()) {
        an->start = 0;
        an->progress = 1;
    }
}

inline kiv::PatcherComponent *canvasOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, gensym("patchercomponent"), &c);
    return dynamic_cast<kiv::PatcherComponent *>(c);
}

// The scene loaded and shown on a 1280 × 800 canvas.
struct Scene {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    kiv::PatcherComponent *canvas = nullptr;

    // Object boxes "pass" by default; cls names an interface class instead;
    // extra is more fields for every box.
    Scene(int boxes, int cords, const char *cls = nullptr, const char *extra = "")
    {
        setUp();
        const std::string doc = cls ? scene::document(boxes, cords, nullptr, cls, extra)
                                    : scene::document(boxes, cords, "pass", "newobj", extra);
        patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
            nullptr, 0, doc.c_str(), static_cast<long>(doc.size()), 0, nullptr, CLASS_BOX));
        if (!patcher)
            return;
        t_atom a;
        atom_setobj(&a, patcher);
        view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 1, &a));
        if (!view)
            return;
        canvas = canvasOf(view);
        if (canvas)
            canvas->setBounds(0, 0, scene::kWidth, scene::kHeight);
        endCordAnimation();
    }
    ~Scene()
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
    }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    bool ok() const { return canvas != nullptr; }

    // The canvas pixels a box component covers.
    juce::Rectangle<int> boxArea(int i) const
    {
        const auto &boxes = canvas->getBoxComponents();
        if (i < 0 || i >= static_cast<int>(boxes.size()))
            return {};
        juce::Component *b = boxes[static_cast<size_t>(i)];
        return canvas->getLocalArea(b, b->getLocalBounds());
    }
};

} // namespace kivbench::canvas
