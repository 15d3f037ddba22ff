// One object's attributes in a window of their own: the kiv object's
// preferences, a patcher's inspector and any object. One window per object,
// its rectangle and tab kept between windows, the object's font following
// the font panel, and the commands the window enables.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;
using windowtest::WindowTest;

// gensym returns one pointer for one text, so the tests can compare symbols with == instead of
// comparing their strings.
symbol *S(const char *s) { return gensym(s); }

// An object with two attributes that answers "inspector_rect" with zeros.
struct Thing {
    // The object header has to stay first: newThing and the kernel calls treat the same address as
    // a t_object and as a Thing.
    t_object ob;
    double gain;
    double tint[4];
};

// The zeros offer no size of the object's own; a window for a Thing is then expected at 100, 100
// with 300 by 400.
void thing_rect(Thing *, t_rect *r)
{
    if (r)
        *r = t_rect{0, 0, 0, 0};
}

// Instance attributes on request: "extra" is added, and removed by name.
long thing_enable(Thing *, symbol *) { return 1; }

// The attribute goes on this one instance, not on the class, so other Things don't get it. The new
// name travels back in rv, while the return value stays 0.
t_atom_long thing_addattr(Thing *x, symbol *, long, t_atom *, t_atom *rv)
{
    object_addattr(x, attribute_new("extra", gensym("long"), 0, nullptr, nullptr));
    if (rv)
        atom_setsym(rv, gensym("extra"));
    return 0;
}

// The count is tested before av is read, so a call without arguments touches no atom. Success is
// told through rv, 1 only if the attribute was found and deleted; the return value is 0 either
// way.
t_atom_long thing_removeattr(Thing *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    const bool gone = ac > 0 && object_deleteattr(x, atom_getsym(av)) == KERNEL_ERR_NONE;
    if (rv)
        atom_setlong(rv, gone ? 1 : 0);
    return 0;
}

// The static local runs the lambda on the first call only, so the class is built and registered
// once however many Things the tests make.
t_class *thingClass()
{
    static t_class *c = [] {
        t_class *k = class_new("sitest_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, long(offsetof(Thing, gain))));
        // The count of 4 must match the length of tint, since the attribute reads and writes that
        // many doubles from the offset.
        class_addattr(k, attr_offset_array_new("tint", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(Thing, tint))));
        class_attr_addattr_parse(k, "tint", "style", S("symbol"), 0, "rgba");
        class_addmethod(k, kiv::objsys::as_method(thing_rect), "inspector_rect", A_CANT, 0);
        class_addmethod(k, kiv::objsys::as_method(thing_enable), "addattr_enable", A_CANT, 0);
        class_addmethod(k, kiv::objsys::as_method(thing_enable), "removeattr_enable", A_CANT, 0);
        // A_GIMMEBACK fits the handler's signature of symbol, count, atoms and result atom. The
        // A_CANT methods above are called with plain C arguments instead.
        class_addmethod(k, kiv::objsys::as_method(thing_addattr), "addattr", A_GIMMEBACK, 0);
        class_addmethod(k, kiv::objsys::as_method(thing_removeattr), "removeattr", A_GIMMEBACK, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// The class has no constructor, so the instance is allocated directly. The caller owns it and ends
// it with object_free.
t_object *newThing() { return static_cast<t_object *>(object_alloc(thingClass())); }

// Serves both to open and to find: for an object whose window is already up, the tests expect the
// same pointer back.
t_object *openFor(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("singleinspector"), 1, &a));
}

// A null window gives a null patcher, which lets the helpers below be called before a test has
// checked its window.
t_object *patcherOf(t_object *win)
{
    return win ? static_cast<t_object *>(object_attr_getobj(win, S("inspector_patcher"))) : nullptr;
}

// The order is x, y, width, height. All four stay 0 when there is no window, patcher or view.
t_rect windowRect(t_object *win)
{
    double v[4] = {0, 0, 0, 0};
    if (t_object *view = patcherOf(win) ? jpatcher_get_firstview(patcherOf(win)) : nullptr)
        object_attr_getdouble_array(view, S("rect"), 4, v);
    return t_rect{v[0], v[1], v[2], v[3]};
}

// The window patcher's box of a class.
t_object *boxOfClass(t_object *win, const char *cls)
{
    // A null patcher leaves the loop without a first box, and the answer is nullptr. The class
    // compared is that of the object inside the box, and the first match wins.
    t_object *p = patcherOf(win);
    for (t_object *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S(cls))
            return jbox_get_object(b);
    return nullptr;
}

// Counts whatever is showing on the desktop, not just inspectors, so tests compare with a count
// taken earlier and never with a fixed number.
int windowsShowing()
{
    int n = 0;
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += desktop.getComponent(i)->isShowing() ? 1 : 0;
    return n;
}

struct SingleInspector : WindowTest {
    t_object *kiv = nullptr;
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base set-up returns only from that function, so without this check the
        // rest would still run.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        // The kiv object is made only if none is bound to its symbol. It outlives a single test,
        // so a test that changes its attributes has to put them back.
        if (!S("kiv")->thing)
            m_obj_init();
        kiv = static_cast<t_object *>(S("kiv")->thing);
        jinspector_initclass();
    }
    // Until the windows stand where they are going.
    static void settle()
    {
        // The first pump gives a movement the chance to start; otherwise the wait could find
        // nothing animating and end at once.
        WindowHarness::pump(20);
        WindowHarness::pumpUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); });
        WindowHarness::pump(20);
    }
    // Closes a window as its close button does: the view hides, then its
    // patcher goes.
    static void close(t_object *win)
    {
        t_object *p = patcherOf(win);
        t_object *view = p ? jpatcher_get_firstview(p) : nullptr;
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on after
        // a failure here.
        ASSERT_NE(view, nullptr);
        // Taken before the close message, as the wait below looks for a count under this one.
        const int showing = windowsShowing();
        object_method(view, S("close"));
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowsShowing() < showing; }));
        WindowHarness::pump(200); // the patcher goes from the low-priority queue
    }
};

TEST_F(SingleInspector, TheKivPreferencesOpenInOneWindow)
{
    ASSERT_NE(kiv, nullptr);
    long handled = 0;
    EXPECT_NE(object_method(kiv, S("updatecommand"), S("preferences"), &handled), nullptr) << "enabled";
    const int before = windowsShowing();
    object_method_typed(kiv, S("preferences"), 0, nullptr, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowsShowing() == before + 1; }));
    t_object *win = openFor(kiv); // the second request
    ASSERT_NE(win, nullptr);
    // Leaves time for a second window to appear, so that the unchanged count means something.
    WindowHarness::pump(100);
    EXPECT_EQ(windowsShowing(), before + 1) << "the same window again";
    EXPECT_EQ(openFor(kiv), win);

    t_object *p = patcherOf(win);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(object_attr_getsym(p, S("title"))->name, "Preferences");
    const t_rect r = windowRect(win);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 640) << "the kiv object's size";
    EXPECT_EQ(r.height, 360);
    // The cast relies on boxOfClass having matched the class name.
    auto *insp = reinterpret_cast<t_jinspector *>(boxOfClass(win, "inspector"));
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(insp->clueclass, S("kiv"));
    EXPECT_EQ(insp->name_width, 336) << "the kiv object adjusted its inspector";
    EXPECT_EQ(insp->controller, win);

    // What the window enables: the object's own answers decide.
    struct Case {
        const char *command;
        long enabled;
    } const cases[] = {
        {"showattrs", 0}, {"showprefsfolder", 1}, {"loadskin", 0}, {"addattr_single", 0}, {"undo", 0},
    };
    for (const Case &c : cases) {
        // Reset on each round, so a 1 left by the previous command can't pass for an answer to
        // this one.
        handled = 0;
        // Two answers are checked: a non-null return means enabled, and handled means the window
        // knows the command. "showattrs" is expected to be handled yet disabled here.
        EXPECT_EQ(object_method(win, S("updatecommand"), S(c.command), &handled) != nullptr, c.enabled != 0)
            << c.command;
        EXPECT_EQ(handled, 1) << c.command;
    }
    close(win);
}

TEST_F(SingleInspector, AWindowOpensAtDefaultsAndKeepsItsRectangle)
{
    t_object *thing = newThing();
    t_object *win = openFor(thing);
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowtest::windowOf(jpatcher_get_firstview(patcherOf(win))); }));
    settle();
    t_rect r = windowRect(win);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 400);
    // Laid out: tab bar across the narrow window, the inspector under it.
    auto *tab = boxOfClass(win, "tab");
    ASSERT_NE(tab, nullptr);
    t_rect tr{};
    jbox_get_patching_rect(tab, &tr);
    EXPECT_EQ(tr.width, 299);

    // Moved, closed and opened again: where it was.
    t_object *view = jpatcher_get_firstview(patcherOf(win));
    double moved[4] = {150, 160, 420, 330};
    // Any opening movement must be over first, or it could overwrite the rectangle set next.
    settle();
    object_attr_setdouble_array(view, S("rect"), 4, moved);
    settle();
    close(win);
    // The old pointer is dead after close, so win is assigned anew before it is used again.
    win = openFor(thing);
    ASSERT_NE(win, nullptr);
    settle();
    r = windowRect(win);
    EXPECT_EQ(r.x, 150);
    EXPECT_EQ(r.y, 160);
    EXPECT_EQ(r.width, 420);
    EXPECT_EQ(r.height, 330);

    // Freeing the object closes its window.
    const int showing = windowsShowing();
    // No close(win) here: the window has to go by itself, and win must not be used afterwards.
    object_free(thing);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return windowsShowing() == showing - 1; }));
    t_object *other = newThing();
    t_object *win2 = openFor(other);
    EXPECT_NE(win2, nullptr);
    close(win2);
    object_free(other);
}

TEST_F(SingleInspector, ATabChosenInOneWindowIsWhereAnotherOfTheClassStarts)
{
    t_object *a = newThing(), *b = newThing();
    t_object *wa = openFor(a);
    ASSERT_NE(wa, nullptr);
    t_object *tab = boxOfClass(wa, "tab");
    ASSERT_NE(tab, nullptr);
    EXPECT_STREQ(object_attr_getsym(tab, S("activetabname"))->name, "Basic") << "nothing stored yet";
    // The tab index is passed as a pointer-sized argument. Index 2 is expected to be "Recent" and
    // index 1 "Color".
    object_method(tab, S("int"), reinterpret_cast<void *>(2));
    auto *inspA = reinterpret_cast<t_jinspector *>(boxOfClass(wa, "inspector"));
    ASSERT_NE(inspA, nullptr);
    EXPECT_EQ(inspA->view, 2);

    // Opened while the first window is still up, so the chosen tab has to be shared at once and
    // not only when a window closes.
    t_object *wb = openFor(b);
    ASSERT_NE(wb, nullptr);
    ASSERT_NE(wb, wa);
    t_object *tabB = boxOfClass(wb, "tab");
    ASSERT_NE(tabB, nullptr);
    EXPECT_STREQ(object_attr_getsym(tabB, S("activetabname"))->name, "Recent");
    auto *inspB = reinterpret_cast<t_jinspector *>(boxOfClass(wb, "inspector"));
    ASSERT_NE(inspB, nullptr);
    EXPECT_EQ(inspB->view, 2);

    // The second tab is "Color": the object's colour attributes.
    object_method(tabB, S("int"), reinterpret_cast<void *>(1));
    EXPECT_STREQ(object_attr_getsym(tabB, S("activetabname"))->name, "Color");
    EXPECT_EQ(inspB->category, S("Color"));
    close(wa);
    close(wb);
    object_free(a);
    object_free(b);
}

TEST_F(SingleInspector, AFontPanelFontReachesThePreferencesFontAttributes)
{
    ASSERT_NE(kiv, nullptr);
    // Saved because the kiv object is shared with the other tests; both values are written back at
    // the end.
    symbol *oldFont = object_attr_getsym(kiv, S("default_fontname"));
    const double oldSize = object_attr_getfloat(kiv, S("default_fontsize"));
    t_object *win = openFor(kiv);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(object_attr_getsym(win, S("fontname")), oldFont) << "the window shows the object's font";

    // The panel addresses the window (its "getfontview" answer) and sets a font.
    t_atom target;
    t_atom_long count = 1;
    // Starts as a plain 0, so finding the window in it later proves that "getfontview" filled it
    // in.
    atom_setlong(&target, 0);
    EXPECT_EQ(object_method(win, S("getfontview"), reinterpret_cast<void *>(count), &target), win);
    ASSERT_EQ(atom_getobj(&target), win);
    t_object *panel = fontpanel_getinstance();
    ASSERT_NE(panel, nullptr);
    object_method(panel, S("set"), reinterpret_cast<void *>(1), &target, nullptr);
    // The font is set on the kiv object's panel attribute, not on default_fontname; it gets there
    // only by way of the window registered as the panel's target.
    object_attr_setsym(kiv, S("fontpanelfontname"), S("Liberation Mono"));
    EXPECT_EQ(object_attr_getsym(kiv, S("default_fontname")), S("Liberation Mono"));
    object_attr_setfloat(kiv, S("fontpanelfontsize"), 16);
    EXPECT_EQ(object_attr_getfloat(kiv, S("default_fontsize")), 16);

    // And back through the preferences: the window follows the object.
    object_attr_setsym(kiv, S("default_fontname"), S("Liberation Sans"));
    EXPECT_EQ(object_attr_getsym(win, S("fontname")), S("Liberation Sans"));

    // A count of 0 takes the window off the panel before the fonts are restored and the window
    // closes.
    object_method(panel, S("set"), reinterpret_cast<void *>(0), nullptr, nullptr);
    object_attr_setsym(kiv, S("default_fontname"), oldFont);
    object_attr_setfloat(kiv, S("default_fontsize"), oldSize);
    close(win);
}

TEST_F(SingleInspector, TheObjectAddsAndRemovesItsAttributesThroughTheWindow)
{
    t_object *thing = newThing();
    t_object *win = openFor(thing);
    ASSERT_NE(win, nullptr);
    auto *insp = reinterpret_cast<t_jinspector *>(boxOfClass(win, "inspector"));
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(object_commandenabled(win, S("addattr_single")), 1);
    // The Thing answers 1 to "removeattr_enable" as well, so it is the missing selection that
    // disables the command.
    EXPECT_EQ(object_commandenabled(win, S("removeattr_single")), 0) << "no row selected";
    t_atom rv;
    object_method_typed(win, S("addattr_single"), 0, nullptr, &rv);
    t_attreditor *ed = jinspector_geteditor(insp, S("extra"));
    ASSERT_NE(ed, nullptr) << "the new attribute has its row";
    EXPECT_TRUE(ed->visible);
    // Its row selected, it goes again.
    t_rowref row = reinterpret_cast<t_rowref>(ed);
    jdataview_selectcell(insp->dv, S("value"), row);
    ASSERT_EQ(jinspector_selectededitor(insp), ed);
    EXPECT_EQ(object_commandenabled(win, S("removeattr_single")), 1);
    object_method_typed(win, S("removeattr_single"), 0, nullptr, &rv);
    // Asked for by name again, since ed may no longer be used once the attribute is gone.
    EXPECT_EQ(jinspector_geteditor(insp, S("extra")), nullptr);
    EXPECT_EQ(object_attr_get(thing, S("extra")), nullptr);
    close(win);
    object_free(thing);
}

TEST_F(SingleInspector, APatchersInspectorShowsAttributeNamesOnRequest)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({})));
    // The application makes the kiv object before the inspector classes;
    // here the selection inspector's first setup defines its preferences.
    inspectorcontroller_setup(nullptr, 0, nullptr, 0);
    // The view's "inspector" without boxes: the patcher's own inspector.
    object_method_typed(h.view, S("inspector"), 0, nullptr, nullptr);
    // The command above already asked for this window, so this call is there to get hold of it.
    t_object *win = openFor(h.patcher);
    ASSERT_NE(win, nullptr);
    settle();
    const t_rect r = windowRect(win);
    EXPECT_EQ(r.width, 560) << "the patcher's size";
    EXPECT_EQ(r.height, 500);
    auto *insp = reinterpret_cast<t_jinspector *>(boxOfClass(win, "inspector"));
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(object_attr_getlong(win, S("canshowattrs")), 1);
    EXPECT_EQ(object_commandenabled(win, S("showattrs")), 1);
    // Compared with the patcher view's own answer, so the check holds whether or not there is
    // something to undo.
    EXPECT_EQ(object_commandenabled(win, S("undo")), object_commandenabled(h.view, S("undo")));
    // The starting state may be either, so the expected value is its opposite: 1 becomes 0, and 0
    // becomes 1.
    const long shown = insp->attrvisible;
    t_atom rv;
    object_method_typed(win, S("showattrs"), 0, nullptr, &rv);
    EXPECT_EQ(insp->attrvisible, shown ? 0 : 1);
    EXPECT_EQ(preferences_getlong("inspector_showattrs"), shown ? 0 : 1) << "the new state is the preference";
    // The second toggle shows that the command works both ways, and returns the inspector to the
    // state it started in.
    object_method_typed(win, S("showattrs"), 0, nullptr, &rv);
    EXPECT_EQ(insp->attrvisible, shown);
    close(win);
}

} // namespace

} // namespace KIV_TEST_UNIT
