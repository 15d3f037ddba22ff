// What the documentation box tests share: a patcher to put boxes in, a view
// stand-in that keeps the component a box hands it (and deletes it when it
// goes, as a view's box component does), an observer logging the
// notifications a box sends, and mouse events for a component.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace docbox {

using kiv::objsys::as_method;

struct FakeView {
    t_object ob;
    juce::Component *held;
};
inline void fakeview_setcontained(FakeView *x, t_object *, juce::Component *c)
{
    delete x->held;
    x->held = c;
}

// Logs "attr NAME VALUE" for attribute changes (the value as text),
// "fakedrag NAME" with the name of a drag's first object, and "MSG DATA"
// for other notifications, whose data is a symbol or none.
struct Observer {
    t_object ob;
    std::vector<std::string> *log;
};
inline t_atom_long observer_notify(Observer *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == gensym("attr_modified")) {
        auto *name = static_cast<symbol *>(object_method(data, gensym("getname")));
        long ac = 0;
        t_atom *av = nullptr;
        std::string text;
        if (object_attr_getvalueof(sender, name, &ac, &av) == 0 && ac > 0) {
            long size = 0;
            char *t = nullptr;
            atom_gettext(ac, av, &size, &t, 0);
            text = t ? t : "";
            sysmem_freeptr(t);
        }
        sysmem_freeptr(av);
        x->log->push_back("attr " + std::string(name->name) + " " + text);
    } else if (msg == gensym("fakedrag")) {
        t_object *o = jdrag_getobject(static_cast<t_object *>(data), 0);
        symbol *name = nullptr;
        object_method(o, gensym("getname"), &name);
        x->log->push_back(std::string("fakedrag ") + (name ? name->name : "?"));
    } else if (msg != gensym("free")) {
        x->log->push_back(std::string(msg->name) + " " + (data ? static_cast<symbol *>(data)->name : ""));
    }
    return 0;
}

inline void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

inline juce::MouseEvent mouseAt(juce::Component *c, float x, float y, int clicks = 1, juce::ModifierKeys mods = {})
{
    const juce::Point<float> p{x, y};
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, c, c, now, p, now, clicks, false);
}

inline juce::Image picture(juce::Component &c)
{
    juce::Image img(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(img);
    c.paintEntireComponent(g, true);
    return img;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        static t_class *view = [] {
            t_class *c = class_new("docbox_view", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0, 0);
            class_addmethod(c, as_method(fakeview_setcontained), "setcontainedcomponent", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        static t_class *observer = [] {
            t_class *c = class_new("docbox_observer", nullptr, nullptr, long(sizeof(Observer)), nullptr, 0, 0);
            class_addmethod(c, as_method(observer_notify), "notify", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        viewClass = view;
        observerClass = observer;
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override
    {
        for (t_object *o : observers)
            object_free(o);
        patchers.freeAll();
        pump();
    }
    t_object *newView()
    {
        auto *v = static_cast<FakeView *>(object_alloc(viewClass));
        v->held = nullptr;
        return &v->ob;
    }
    static void freeView(t_object *v)
    {
        auto *fv = reinterpret_cast<FakeView *>(v);
        delete fv->held;
        fv->held = nullptr;
        object_free(v);
    }
    template <class C> static C *held(t_object *v) { return dynamic_cast<C *>(reinterpret_cast<FakeView *>(v)->held); }
    // Attaches an observer to x logging into heard.
    void observe(t_object *x)
    {
        auto *o = static_cast<Observer *>(object_alloc(observerClass));
        o->log = &heard;
        observers.push_back(&o->ob);
        object_attach_byptr(&o->ob, x);
    }

    patcherprobe::Patchers patchers;
    t_object *p = nullptr;
    t_class *viewClass = nullptr, *observerClass = nullptr;
    std::vector<t_object *> observers;
    std::vector<std::string> heard;
};

} // namespace docbox
