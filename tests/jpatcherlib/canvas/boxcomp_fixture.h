// A canvas with box components for box component tests, without a display:
// a small view class answers what the canvas and the layer functions ask of
// a patcher view, and a probe box class logs what its object receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxlayer.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace boxcomp {

using kiv::objsys::as_method;

// ---- the view ----

struct View {
    t_object ob;
    t_object *patcher;
    char locked;
    char presentation;
    char unlockedinteraction;
    double zoomfactor;
    double devicescale;
    t_object *nextview; // the next view of the same patcher
    std::map<t_object *, kiv::BoxComponent *> *components;
};

inline kiv::BoxComponent *componentOf(View *v, t_object *box)
{
    if (!v->components)
        return nullptr;
    auto it = v->components->find(box);
    return it == v->components->end() ? nullptr : it->second;
}

inline void *view_getboxlayer(View *v, t_object *box, t_symbol *name)
{
    kiv::BoxComponent *bc = componentOf(v, box);
    return bc ? bc->getLayer(name, true) : nullptr;
}

inline void *asAnswer(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

inline void *view_invalidateboxlayer(View *v, t_object *box, t_symbol *name)
{
    kiv::BoxComponent *bc = componentOf(v, box);
    return asAnswer(bc ? bc->invalidateLayer(name) : -1);
}

inline void *view_invalidateallboxlayers(View *v, t_object *box)
{
    kiv::BoxComponent *bc = componentOf(v, box);
    if (!bc)
        return asAnswer(-1);
    bc->invalidateAllLayers();
    return asAnswer(0);
}

inline void *view_removeboxlayer(View *v, t_object *box, t_symbol *name)
{
    kiv::BoxComponent *bc = componentOf(v, box);
    return asAnswer(bc ? bc->removeLayer(name) : -1);
}

inline void view_getdevicescalefactor(View *v, double *out)
{
    if (out)
        *out = v->devicescale;
}

// The patcher's notices: box components are added by hand in these tests.
inline void view_notice(View *, t_symbol *, long, t_atom *) {}

inline void view_free(View *v)
{
    if (v->patcher)
        jpatcher_unlinkview(v->patcher, &v->ob);
}

inline t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("boxcomp_view", nullptr, as_method(view_free), sizeof(View), nullptr, 0, 0);
        class_addmethod(k, as_method(view_getboxlayer), "getboxlayer", A_CANT, 0);
        for (const char *n : {"boxnotify", "linenotify", "patchernotify"})
            class_addmethod(k, as_method(view_notice), n, A_GIMME, 0);
        class_addmethod(k, as_method(view_invalidateboxlayer), "invalidateboxlayer", A_CANT, 0);
        class_addmethod(k, as_method(view_invalidateallboxlayers), "invalidateallboxlayers", A_CANT, 0);
        class_addmethod(k, as_method(view_removeboxlayer), "removeboxlayer", A_CANT, 0);
        class_addmethod(k, as_method(view_getdevicescalefactor), "getdevicescalefactor", A_CANT, 0);
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(View, locked))));
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, presentation))));
        class_addattr(k, attr_offset_new("unlockedinteraction", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, unlockedinteraction))));
        class_addattr(k, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(View, zoomfactor))));
        class_addattr(k, attr_offset_new("nextview", gensym("object"), 0, nullptr, nullptr,
                                         long(offsetof(View, nextview))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// ---- the probe box ----

struct Probe {
    t_jbox b;
};

// What the probes' objects received, one line per message.
inline std::vector<std::string> &log()
{
    static std::vector<std::string> l;
    return l;
}

struct ProbeSettings {
    long newFlags = 0;                 // jbox_new flags of the next box
    t_jrgba border{1, 0, 0, 1};         // drawn border colour
    t_jrgba fill{0, 1, 0, 1};           // drawn background colour
    float borderThickness = 2;
    t_jrgba paintColour{0, 0, 1, 1};    // what "paint" fills the box with
    bool paints = true;                 // "paint" draws at all
    long contextMenuAnswer = 0;         // "boxcontextmenu"
    long keyAnswer = 1;                 // "key"
    long keyFilterAnswer = 1;           // "keyfilter"
    long canDropFiles = 1;              // "candropfiles"
    int hintDelay = 0;                  // "gethintdelay"
    // Called inside "mousedown" (a test may free the component there).
    std::function<void()> onMouseDown;
    int paints_seen = 0;
    // Group widths in pixels that "paint" and "paintoverchildren" got.
    bool measureGroups = false;
    // Log "boxscreenrectchanged" and "boxvisibilitychanged".
    bool logMovement = false;
    std::vector<int> groupWidths;
};

inline ProbeSettings &settings()
{
    static ProbeSettings s;
    return s;
}

inline std::string pt(t_pt p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%g, %g)", p.x, p.y);
    return buf;
}

inline void *probe_new(t_symbol *s, long argc, t_atom *argv)
{
    t_jbox *b = jboxprobe::newBox(s, settings().newFlags, argc, argv);
    if (b)
        jbox_ready(b);
    return b;
}

inline void probe_free(Probe *x) { jbox_free(&x->b); }

inline void probe_getdrawparams(Probe *, t_object *, t_jboxdrawparams *p)
{
    p->d_bordercolor = settings().border;
    p->d_boxfillcolor = settings().fill;
    p->d_borderthickness = settings().borderThickness;
    p->d_cornersize2 = 0;
}

// A group covers the context's drawable size.
inline void measureGroup(t_object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!settings().measureGroups || !g)
        return;
    jgraphics_push_group(g);
    t_jsurface *s = jgraphics_pop_group_surface(g);
    settings().groupWidths.push_back(s ? jgraphics_image_surface_get_width(s) : -1);
    if (s)
        jgraphics_surface_destroy(s);
}

inline void probe_paintoverchildren(Probe *, t_object *view) { measureGroup(view); }

inline void probe_paint(Probe *x, t_object *view)
{
    ++settings().paints_seen;
    measureGroup(view);
    if (!settings().paints)
        return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // The middle third, so border and background stay visible around it.
    jgraphics_set_source_jrgba(g, &settings().paintColour);
    jgraphics_rectangle(g, r.width / 3, r.height / 3, r.width / 3, r.height / 3);
    jgraphics_fill(g);
}

inline t_atom_long probe_mouse(const char *what, t_object *view, t_pt p, long modifiers)
{
    log().push_back(std::string(what) + " " + pt(p) + " " + std::to_string(modifiers));
    return 0;
}

#define BOXCOMP_MOUSE(NAME)                                                                                         \
    inline t_atom_long probe_##NAME(Probe *, t_object *view, t_pt p, long m) { return probe_mouse(#NAME, view, p, m); }
BOXCOMP_MOUSE(mouseup)
BOXCOMP_MOUSE(mousedrag)
BOXCOMP_MOUSE(mousedragdelta)
BOXCOMP_MOUSE(mousemove)
BOXCOMP_MOUSE(mouseenter)
BOXCOMP_MOUSE(mouseleave)
BOXCOMP_MOUSE(mousedoubleclick)
#undef BOXCOMP_MOUSE

inline t_atom_long probe_mousedown(Probe *, t_object *view, t_pt p, long m)
{
    probe_mouse("mousedown", view, p, m);
    if (settings().onMouseDown)
        settings().onMouseDown();
    return 0;
}

inline t_atom_long probe_boxcontextmenu(Probe *, t_object *view, t_pt p, long m)
{
    probe_mouse("boxcontextmenu", view, p, m);
    return settings().contextMenuAnswer;
}

inline t_atom_long probe_mousewheel(Probe *, t_object *view, t_pt p, long m, double dx, double dy)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g %g", dx, dy);
    log().push_back("mousewheel " + pt(p) + " " + std::to_string(m) + buf);
    return 0;
}

inline t_atom_long probe_key(Probe *, t_object *, long code, long modifiers, long character)
{
    log().push_back("key " + std::to_string(code) + " " + std::to_string(character));
    return settings().keyAnswer;
}

inline t_atom_long probe_keyup(Probe *, t_object *, long code, long, long character)
{
    log().push_back("keyup " + std::to_string(code) + " " + std::to_string(character));
    return 1;
}

inline t_atom_long probe_keyfilter(Probe *, t_object *, long *code, long *, long *character)
{
    log().push_back("keyfilter " + std::to_string(*code));
    *character = 'Z';
    *code = 'Z';
    return settings().keyFilterAnswer;
}

inline void probe_focusgained(Probe *, t_object *) { log().push_back("focusgained"); }
inline void probe_focuslost(Probe *, t_object *) { log().push_back("focuslost"); }
inline void probe_freepatcherview(Probe *, t_object *) { log().push_back("freepatcherview"); }
inline void probe_gethintdelay(Probe *, t_int32 *ms) { *ms = settings().hintDelay; }

inline t_atom_long probe_candropfiles(Probe *, t_object *, long count, t_atom *av)
{
    std::string line = "candropfiles " + std::to_string(count);
    for (long i = 0; i < count; ++i)
        line += std::string(" ") + atom_getsym(av + i)->name;
    log().push_back(line);
    return settings().canDropFiles;
}

inline void probe_dropfiles(Probe *, t_object *, long count, t_atom *av, double x, double y)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " at %g %g", x, y);
    std::string line = "dropfiles " + std::to_string(count);
    for (long i = 0; i < count; ++i)
        line += std::string(" ") + atom_getsym(av + i)->name;
    log().push_back(line + buf);
}

inline void probe_boxscreenrectchanged(Probe *, t_object *)
{
    if (settings().logMovement)
        log().push_back("boxscreenrectchanged");
}
inline void probe_boxvisibilitychanged(Probe *, t_object *, long visible)
{
    if (settings().logMovement)
        log().push_back("boxvisibilitychanged " + std::to_string(visible));
}

inline void probe_filedrag(const char *what) { log().push_back(what); }
inline void probe_filedragenter(Probe *) { probe_filedrag("filedragenter"); }
inline void probe_filedragexit(Probe *) { probe_filedrag("filedragexit"); }

// withInput: the mouse, key, focus and file messages; without, not even "paint".
inline void makeProbeClass(const char *name, bool withInput)
{
    if (class_findbyname(CLASS_BOX, gensym(name)))
        return;
    t_class *c = class_new(name, as_method(probe_new), as_method(probe_free), sizeof(Probe), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(probe_getdrawparams), "getdrawparams", A_CANT, 0);
    class_addmethod(c, as_method(probe_freepatcherview), "freepatcherview", A_CANT, 0);
    if (withInput) {
        class_addmethod(c, as_method(probe_paint), "paint", A_CANT, 0);
        class_addmethod(c, as_method(probe_paintoverchildren), "paintoverchildren", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousedown), "mousedown", A_CANT, 0);
        class_addmethod(c, as_method(probe_mouseup), "mouseup", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousedrag), "mousedrag", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousedragdelta), "mousedragdelta", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousemove), "mousemove", A_CANT, 0);
        class_addmethod(c, as_method(probe_mouseenter), "mouseenter", A_CANT, 0);
        class_addmethod(c, as_method(probe_mouseleave), "mouseleave", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
        class_addmethod(c, as_method(probe_mousewheel), "mousewheel", A_CANT, 0);
        class_addmethod(c, as_method(probe_boxcontextmenu), "boxcontextmenu", A_CANT, 0);
        class_addmethod(c, as_method(probe_key), "key", A_CANT, 0);
        class_addmethod(c, as_method(probe_keyup), "keyup", A_CANT, 0);
        class_addmethod(c, as_method(probe_keyfilter), "keyfilter", A_CANT, 0);
        class_addmethod(c, as_method(probe_focusgained), "focusgained", A_CANT, 0);
        class_addmethod(c, as_method(probe_focuslost), "focuslost", A_CANT, 0);
        class_addmethod(c, as_method(probe_gethintdelay), "gethintdelay", A_CANT, 0);
        class_addmethod(c, as_method(probe_candropfiles), "candropfiles", A_CANT, 0);
        class_addmethod(c, as_method(probe_dropfiles), "dropfiles", A_CANT, 0);
        class_addmethod(c, as_method(probe_filedragenter), "filedragenter", A_CANT, 0);
        class_addmethod(c, as_method(probe_filedragexit), "filedragexit", A_CANT, 0);
        class_addmethod(c, as_method(probe_boxscreenrectchanged), "boxscreenrectchanged", A_CANT, 0);
        class_addmethod(c, as_method(probe_boxvisibilitychanged), "boxvisibilitychanged", A_CANT, 0);
    }
    class_register(CLASS_BOX, c);
}

// ---- the fixture ----

// A message manager for the test, unless the program keeps one (the tests
// on a display do).
struct MessageThread {
    bool own = juce::MessageManager::getInstanceWithoutCreating() == nullptr;
    MessageThread() { juce::MessageManager::getInstance(); }
    ~MessageThread()
    {
        if (!own)
            return;
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

// One view with its canvas over a patcher; box components are added by hand
// as the view's notifications would add them.
struct Canvas {
    View *view = nullptr;
    kiv::PatcherComponent *canvas = nullptr;
    std::map<t_object *, kiv::BoxComponent *> components;

    Canvas(t_object *patcher, bool locked = true)
    {
        view = static_cast<View *>(object_alloc(viewClass()));
        view->patcher = patcher;
        view->locked = locked ? 1 : 0;
        view->zoomfactor = 1;
        view->devicescale = 1;
        view->components = &components;
        // Views are asked in link order: this one goes last.
        for (t_object *v = jpatcher_get_firstview(patcher); v; v = patcherview_get_nextview(v))
            if (!patcherview_get_nextview(v)) {
                reinterpret_cast<View *>(v)->nextview = &view->ob;
                break;
            }
        jpatcher_linkview(patcher, &view->ob);
        canvas = new kiv::PatcherComponent(patcher, &view->ob);
        canvas->setBounds(0, 0, 400, 300);
    }
    ~Canvas()
    {
        for (auto &[box, bc] : components)
            delete bc;
        components.clear();
        delete canvas;
        for (t_object *v = jpatcher_get_firstview(view->patcher); v; v = patcherview_get_nextview(v))
            if (patcherview_get_nextview(v) == &view->ob)
                reinterpret_cast<View *>(v)->nextview = view->nextview;
        object_free(&view->ob);
    }
    kiv::BoxComponent *add(t_object *box)
    {
        auto *bc = new kiv::BoxComponent(canvas, box);
        canvas->getForegroundLayer()->addAndMakeVisible(bc);
        bc->updateComponentBounds();
        components[box] = bc;
        return bc;
    }
    void remove(t_object *box)
    {
        auto it = components.find(box);
        if (it == components.end())
            return;
        delete it->second;
        components.erase(it);
    }
    void zoom(double z)
    {
        view->zoomfactor = z;
        canvas->ZoomTo(z);
    }
};

struct BoxCompTest : ::testing::Test {
    MessageThread messages;
    t_object *patcher = nullptr;
    std::unique_ptr<Canvas> main;

    static void SetUpTestSuite()
    {
        obex_init();
        attr_init();
        jpatcher_initclass();
        boxlayer_initclass();
        makeProbeClass("boxcomp_probe", true);
        makeProbeClass("boxcomp_plain", false);
    }
    void SetUp() override
    {
        settings() = ProbeSettings{};
        log().clear();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        main = std::make_unique<Canvas>(patcher);
    }
    void TearDown() override
    {
        main.reset();
        if (patcher)
            jboxprobe::freePatcher(patcher);
    }
    // A box of the class at (x, y, w, h).
    t_object *box(double x, double y, double w, double h, const char *cls = "boxcomp_probe", long flags = 0)
    {
        settings().newFlags = flags;
        char json[160];
        std::snprintf(json, sizeof json, R"({"patching_rect":[%g,%g,%g,%g]})", x, y, w, h);
        t_jbox *b = jboxprobe::boxIn(patcher, cls, jboxprobe::J(json));
        EXPECT_NE(b, nullptr);
        return &b->b_ob;
    }
};

// Paints a component alone into an image of its own size, on white.
inline juce::Image paintAlone(juce::Component &c)
{
    juce::Image img(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(img);
    g.fillAll(juce::Colours::white);
    c.paintEntireComponent(g, false);
    return img;
}

inline juce::MouseEvent mouseAt(juce::Component &c, float x, float y, juce::ModifierKeys mods = {})
{
    auto src = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p(x, y);
    return juce::MouseEvent(src, p, mods, 0, 0, 0, 0, 0, &c, &c, juce::Time::getCurrentTime(), p,
                            juce::Time::getCurrentTime(), 1, false);
}

} // namespace boxcomp
