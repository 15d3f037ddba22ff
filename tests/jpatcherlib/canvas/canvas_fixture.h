// A canvas over a real patcher, with a small view object that carries the
// attributes a canvas reads ("locked", "presentation", "active", "grid",
// "minimumviewspan", "selectedboxes", "selectedlines") and logs the
// messages a canvas sends it. Painted into images; no display needed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace canvastest {

using kiv::objsys::as_method;

// The object header `ob` comes first, so the same pointer serves as a View and as a t_object:
// make() casts what object_alloc() returns and hands `&view->ob` to the canvas. The attributes are
// read and written at byte offsets registered in viewClass(), so a field's C type must agree with
// the type named there. nspan, nboxes and nlines are the element counts of the arrays beside them,
// which hold at most four.
struct View {
    t_object ob;
    char locked, presentation, grid, unlockedinteraction;
    t_atom_long active;
    long nspan;
    double span[4];
    long nboxes, nlines;
    t_atom_long boxes[4], lines[4];
    t_object *holder;
    std::vector<std::string> *log;
};

// Does nothing without a log. make() points `log` at the fixture's vector, which outlives the view
// because TearDown() frees the views while the fixture still exists.
inline void view_say(View *v, const char *what)
{
    if (v->log)
        v->log->push_back(what);
}
inline void view_resizenotify(View *v) { view_say(v, "resizenotify"); }
inline void view_visiblecanvasrectnotify(View *v) { view_say(v, "visiblecanvasrectnotify"); }
// Answers through the out pointer and writes no log line, so a test that compares the whole log
// isn't disturbed by it.
inline void view_getholder(View *v, t_object **holder)
{
    if (holder)
        *holder = v->holder;
}

// The static local runs the lambda on the first call only, so the class is registered once per
// process and later calls return the same pointer.
inline t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("canvastest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        // `type` has to match the field's width: "char" for the one-byte flags, "long" for the
        // t_atom_long. A mismatch would read or write neighbouring fields.
        auto flag = [k](const char *name, const char *type, long offset) {
            class_addattr(k, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, offset));
        };
        flag("locked", "char", offsetof(View, locked));
        flag("presentation", "char", offsetof(View, presentation));
        flag("grid", "char", offsetof(View, grid));
        flag("unlockedinteraction", "char", offsetof(View, unlockedinteraction));
        flag("active", "long", offsetof(View, active));
        // An array attribute takes two offsets, the count's and the first element's. The limit of
        // 4 must not exceed the size of the arrays in View, or setting the attribute would write
        // past them.
        class_addattr(k, attr_offset_array_new("minimumviewspan", gensym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(View, nspan), offsetof(View, span)));
        class_addattr(k, attr_offset_array_new("selectedboxes", gensym("long"), 4, 0, nullptr, nullptr,
                                               offsetof(View, nboxes), offsetof(View, boxes)));
        class_addattr(k, attr_offset_array_new("selectedlines", gensym("long"), 4, 0, nullptr, nullptr,
                                               offsetof(View, nlines), offsetof(View, lines)));
        class_addmethod(k, as_method(view_resizenotify), "resizenotify", A_CANT, 0);
        class_addmethod(k, as_method(view_visiblecanvasrectnotify), "visiblecanvasrectnotify", A_CANT, 0);
        class_addmethod(k, as_method(view_getholder), "getholder", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Components need a message manager; each test gets one and leaves none.
struct MessageThread {
    // getInstance() creates the manager if there is none, and the thread that does so becomes
    // JUCE's message thread.
    MessageThread() { juce::MessageManager::getInstance(); }
    // Objects registered for deletion at shutdown may still use the message manager when they die,
    // so they go first.
    ~MessageThread()
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

class CanvasTest : public ::testing::Test {
public:
    using Attrs = std::vector<std::pair<const char *, std::vector<double>>>;

protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcherprobe::Probe<3201>::registerAs("kivcanvas_add", "kivcanvas_rec");
    }

    // The two times are static members of PatcherComponent, shared by every canvas in the process,
    // and nothing here puts the former values back.
    void SetUp() override
    {
        kiv::PatcherComponent::s_boxfadetime = 0;
        kiv::PatcherComponent::s_scrollanimatetime = 0;
        sched_dequeue();
    }
    // The canvas was built on the patcher and the view, so it goes before them. Every view ever
    // made is freed from `views`, since `view` holds only the latest.
    void TearDown() override
    {
        canvas.reset();
        for (View *v : views)
            object_free(v);
        patchers.freeAll();
        sched_dequeue();
    }

    // Sets a patcher attribute from numbers.
    static void setAttr(t_object *p, const char *name, const std::vector<double> &values)
    {
        // Each value is sent as a float, even for an integer or on/off attribute.
        std::vector<t_atom> av(values.size());
        for (size_t i = 0; i < values.size(); i++)
            atom_setfloat(&av[i], values[i]);
        EXPECT_EQ(object_attr_setvalueof(p, gensym(name), (long)av.size(), av.data()), 0) << name;
    }

    // Loads the patcher, sets its attributes, makes a view (locked unless
    // told) and a canvas of that size.
    kiv::PatcherComponent &make(const std::string &patcherJson, int width = 400, int height = 300,
                                bool locked = true, const Attrs &attrs = {})
    {
        // `patchers` keeps the patcher until freeAll(). The check is an EXPECT because gtest's
        // ASSERT macros return without a value and can't be used in a function that returns one,
        // so a failed load is reported but doesn't stop here.
        patcher = patchers.load(patcherJson);
        EXPECT_NE(patcher, nullptr);
        // Attributes are set before the canvas exists, so its constructor already finds them in
        // place.
        for (const auto &[name, values] : attrs)
            setAttr(patcher, name, values);
        view = static_cast<View *>(object_alloc(viewClass()));
        view->locked = locked ? 1 : 0;
        view->log = &log;
        views.push_back(view);
        // A second make() in one test builds the new canvas before the old one is deleted.
        // References returned by the earlier call dangle from then on.
        canvas = std::make_unique<kiv::PatcherComponent>(patcher, &view->ob);
        canvas->setBounds(0, 0, width, height);
        canvas->initBoundsAndVisibility();
        return *canvas;
    }

    // The canvas point at content pixel (x, y).
    juce::Point<double> canvasAtContent(int x, int y)
    {
        // The pixel is relative to the content component, not to the canvas component or its
        // viewport. The result comes back through cx and cy.
        double cx = 0, cy = 0;
        canvas->componentPositionToCanvas(canvas->getContentComponent(), x, y, cx, cy);
        return {cx, cy};
    }
    juce::Point<int> viewPosition()
    {
        return {canvas->getViewport()->getViewPositionX(), canvas->getViewport()->getViewPositionY()};
    }

    // Members are destroyed in reverse order, so `messages` stands first to keep the message
    // manager alive until all the others are gone.
    MessageThread messages;
    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
    View *view = nullptr;
    std::vector<View *> views;
    std::vector<std::string> log;
    std::unique_ptr<kiv::PatcherComponent> canvas;
};

// A patcher of plain boxes at the given rectangles.
inline std::string patcherWithBoxes(const std::vector<std::vector<double>> &rects, const std::string &extra = {})
{
    // `extra` is raw JSON members without a trailing comma. The comma is added only when there is
    // something to separate.
    std::string j = R"({"patcher":{)" + extra + (extra.empty() ? "" : ",") + R"("boxes":[)";
    for (size_t i = 0; i < rects.size(); i++) {
        const auto &r = rects[i];
        // Each rectangle needs four numbers, as they are read without a size check. Ids count from
        // 1, so rects[0] becomes "obj-1".
        j += std::string(i ? "," : "") + R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i + 1) +
             R"(","text":"kivcanvas_add 1","patching_rect":[)" + std::to_string(r[0]) + "," + std::to_string(r[1]) +
             "," + std::to_string(r[2]) + "," + std::to_string(r[3]) + "]}}";
    }
    return j + "]}}";
}

// The image starts out transparent, so pixels the component leaves unpainted have zero alpha. The
// `true` passed to paintEntireComponent() ignores the component's own alpha level.
inline juce::Image paintOf(juce::Component &c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

} // namespace canvastest
