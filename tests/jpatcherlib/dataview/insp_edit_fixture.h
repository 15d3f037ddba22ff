// A patcher of small UI boxes with a gain, two colours and ports, inspectors
// made on them as the inspector windows make them, and a stand-in controller
// that can let its inspector go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/jbox_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#include <juce_events/juce_events.h>

namespace ietest {

using kiv::objsys::as_method;

// Builds the patcher, boxes and inspectors that the inspector edit tests work on. The suite set-up
// registers two box classes; each test then loads one patcher with boxes a to d and an empty one
// that receives the inspectors. An inspector gets the boxes' addresses through a dictionary and is
// then tied to a small controller object that answers "getinspector". Edits go through the
// inspector's begin, set and end calls, and the result is read back from the box attributes.
// Classes must be initialised before a patcher is loaded, and the controllers are freed after the
// patchers.
inline symbol *S(const char *s) { return gensym(s); }

// "kivtest_iedit_ui": gain with a class default; "kivtest_iedit_ui2": gain
// with a named default. Both: bgcolor, textcolor, one inlet, one outlet.
struct UiBox {
    // Must stay the first member: the code casts freely between the box pointer and UiBox.
    t_jbox b;
    double gain;
    double bgcolor[4];
    double textcolor[4];
};

inline void *uibox_new(symbol *s, long argc, t_atom *argv)
{
    auto *x = reinterpret_cast<UiBox *>(jboxprobe::newBox(s, 0, argc, argv));
    if (!x)
        return nullptr;
    // Sets the starting state before jbox_ready: gain 0, which is neither of the class defaults
    // 0.5 and 0.75, and both colours opaque black, {0, 0, 0, 1}.
    x->gain = 0;
    for (int i = 0; i < 4; ++i)
        x->bgcolor[i] = x->textcolor[i] = i == 3 ? 1. : 0.;
    inlet_new(x, nullptr);
    outlet_new(x, nullptr);
    jbox_ready(&x->b);
    return x;
}
inline void uibox_free(UiBox *x) { jbox_free(&x->b); }

inline void makeUiClass(const char *name, bool named)
{
    // Class names are registered once per process, so a second suite set-up finds the class and
    // leaves it as it is.
    if (class_findbyname(CLASS_BOX, S(name)))
        return;
    t_class *c = class_new(name, as_method(uibox_new), as_method(uibox_free), sizeof(UiBox), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, offsetof(UiBox, gain)));
    class_attr_addattr_parse(c, "gain", "label", S("symbol"), 0, "Gain");
    class_attr_addattr_parse(c, "gain", "category", S("symbol"), 0, "Value");
    // The flag switches both the attribute and its text: false gives "default" with 0.5, true
    // gives "defaultname" with 0.75.
    class_attr_addattr_parse(c, "gain", named ? "defaultname" : "default", S("float64"), 0, named ? "0.75" : "0.5");
    for (const char *col : {"bgcolor", "textcolor"}) {
        // The first letter picks the offset, so any name not starting with b would be stored in
        // textcolor; a further colour needs its own offset here.
        class_addattr(c, attr_offset_array_new(col, S("float64"), 4, 0, nullptr, nullptr, 0,
                                               col[0] == 'b' ? offsetof(UiBox, bgcolor) : offsetof(UiBox, textcolor)));
        class_attr_addattr_parse(c, col, "style", S("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, col, "category", S("symbol"), 0, "Color");
    }
    class_register(CLASS_BOX, c);
}

// The controller of the windows, reduced to whether it still has its
// inspector.
struct StubController {
    t_object ob;
    void *inspector;
};
// Returns a reference to one function-local static, so every file that includes this header shares
// the same class pointer.
inline t_class *&stubClass()
{
    static t_class *c = nullptr;
    return c;
}
inline void *stub_getinspector(StubController *x) { return x->inspector; }
inline StubController *newStubController(void *inspector)
{
    // The class is made on the first call and reused afterwards.
    if (!stubClass()) {
        t_class *c = class_new("kivtest_iedit_ctl", nullptr, nullptr, sizeof(StubController), nullptr, 0);
        class_addmethod(c, as_method(stub_getinspector), "getinspector", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        stubClass() = c;
    }
    // The caller owns the new object; inspect() hands it to the stubs list, which TearDown frees.
    auto *x = static_cast<StubController *>(object_alloc(stubClass()));
    x->inspector = inspector;
    return x;
}

inline std::string boxJson(const char *id, const char *cls, int x, int y)
{
    // The id and class name are pasted in unescaped, so they must not contain quotes or
    // backslashes. With x 100 and y 200 the rectangle becomes [100,200,40,20].
    return std::string(R"({"box":{"kivclass":")") + cls + R"(","id":")" + id +
           R"(","numinlets":1,"numoutlets":1,"patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) +
           ",40,20]}}";
}

struct InspectorEdit : ::testing::Test {
    patcherprobe::Patchers patchers;
    t_object *p = nullptr;   // the boxes a, b, c (class ui) and d (class ui2)
    t_object *win = nullptr; // holds the inspectors
    t_object *ctl = nullptr;
    std::vector<t_object *> stubs;

    static void SetUpTestSuite()
    {
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        // A failed assertion returns from this function at once, leaving the classes below
        // uninitialised.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jpatchercontroller_initclass();
        clipboard_initclass();
        jsonwriter_initclass();
        indexmap_initclass();
        jdataview_initclass();
        makeUiClass("kivtest_iedit_ui", false);
        makeUiClass("kivtest_iedit_ui2", true);
        jinspector_initclass();
    }
    void SetUp() override
    {
        std::string boxes = boxJson("a", "kivtest_iedit_ui", 100, 200) + "," +
                            boxJson("b", "kivtest_iedit_ui", 100, 260) + "," +
                            boxJson("c", "kivtest_iedit_ui", 100, 320) + "," + boxJson("d", "kivtest_iedit_ui2", 200, 200);
        p = patchers.load(R"({"patcher":{"boxes":[)" + boxes + "]}}");
        ASSERT_NE(p, nullptr);
        ctl = jpatcher_get_controller(p);
        ASSERT_NE(ctl, nullptr);
        win = patchers.load(R"({"patcher":{"boxes":[]}})");
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override
    {
        // The inspectors in win point at the stubs through their controller field, so the patchers
        // go first and the stubs after them.
        patchers.freeAll();
        for (t_object *s : stubs)
            object_free(s);
    }

    t_object *box(const char *id) { return patcherprobe::boxWithId(p, id); }
    UiBox *ui(const char *id) { return reinterpret_cast<UiBox *>(box(id)); }

    // An inspector on the boxes, as the windows make it; with a controller
    // that still has it.
    t_jinspector *inspect(std::vector<const char *> ids, long boxtarget = 1)
    {
        t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect 0 0 300 400 @boxtarget %ld",
                                             boxtarget);
        std::vector<t_atom> av(ids.size());
        // Inspectees travel as box addresses stored in integer atoms; an id that matches no box
        // would not be caught here.
        for (size_t i = 0; i < ids.size(); ++i)
            atom_setlong(&av[i], t_atom_long(reinterpret_cast<uintptr_t>(box(ids[i]))));
        dictionary_appendatoms(d, S("inspectees"), long(av.size()), av.data());
        t_dictionary *outer = dictionary_new();
        dictionary_appenddictionary(outer, S("box"), reinterpret_cast<t_object *>(d));
        t_object *b = newobject_fromdictionary(win, outer);
        // Frees only the outer dictionary, since d was handed to it above.
        object_free(outer);
        auto *x = b ? reinterpret_cast<t_jinspector *>(jbox_get_object(b)) : nullptr;
        if (x) {
            auto *stub = newStubController(x);
            stubs.push_back(&stub->ob);
            // Set after creation, so the inspector does not have this controller while it is being
            // constructed.
            x->controller = &stub->ob;
        }
        return x;
    }
    // Only valid for an inspector from inspect(), because the controller is cast to the stub. The
    // controller itself stays in place and answers null from now on.
    void letGo(t_jinspector *x) { reinterpret_cast<StubController *>(x->controller)->inspector = nullptr; }

    // A whole value edit of one row, as the data view makes it.
    static void edit(t_jinspector *x, t_attreditor *ed, std::vector<double> v)
    {
        std::vector<t_atom> av(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            atom_setfloat(&av[i], v[i]);
        // The three calls form one edit and must stay in this order. The vector's length is the
        // number of atoms sent: one for gain, four for a colour.
        jinspector_value_beginchange(x, ed);
        jinspector_value_setvalue(x, ed, long(av.size()), av.data());
        jinspector_value_endchange(x, ed);
    }
    std::vector<double> colour(const char *id, const char *name)
    {
        // No colour component is -1, so a slot the getter did not fill shows up in the comparison.
        double c[4] = {-1, -1, -1, -1};
        object_attr_getdouble_array(box(id), S(name), 4, c);
        return {c[0], c[1], c[2], c[3]};
    }
};

} // namespace ietest
