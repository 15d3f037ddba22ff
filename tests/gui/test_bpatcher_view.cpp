// Bpatcher boxes in a patcher window: the nested view on the screen (offset,
// border, background modes, parent zoom), clicks through the peer
// (click-through, drag-scrolling with the clue), the held patcher's window
// size, and module mode (pads, connecting drags, delete and expand buttons).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/BpatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/bpatcher_module.h"
#include "jpatcherlib/windows/bpatcher_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jbpatcher.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

extern "C" void thispatcher_initclass(void);

namespace {

using canvastest::BoxPlan;
using canvastest::CordSpec;
using canvastest::probeLines;
using kiv::objsys::as_method;
using windowtest::patcherJson;
using windowtest::WindowHarness;

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }
bool near(long p, int r, int g, int b, int tolerance = 3)
{
    return p >= 0 && std::abs(red(p) - r) <= tolerance && std::abs(green(p) - g) <= tolerance &&
           std::abs(blue(p) - b) <= tolerance;
}
std::string hex(long p)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06lx", p);
    return buf;
}

// The box dictionary members of a bpatcher embedding a patcher of these boxes.
std::string embedded(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords = {},
                     const std::string &patcherExtra = "")
{
    std::string inner = patcherJson(boxes, cords); // {"patcher":{...}}
    inner = inner.substr(1, inner.size() - 2);     // "patcher":{...}
    if (!patcherExtra.empty())
        inner.insert(inner.find('{') + 1, patcherExtra + ",");
    return R"("embed":1,)" + inner;
}

// "tagin", "tagout" (and their "~" forms): one inlet, one outlet and a
// "tags" attribute, as the tagged objects module mode looks for.
struct Tag {
    t_object ob;
    long ntags;
    symbol *tags[8];
};

void *tagNew(symbol *s, long ac, t_atom *av)
{
    t_class *c = class_findbyname(CLASS_BOX, s);
    auto *x = c ? static_cast<Tag *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    outlet_new(x, nullptr);
    attr_args_process(x, short(ac), av);
    return x;
}

void tagAnything(Tag *, symbol *, long, t_atom *) {}

void registerTagClasses()
{
    for (const char *name : {"tagin", "tagin~", "tagout", "tagout~"}) {
        if (class_findbyname(CLASS_BOX, gensym(name)))
            continue;
        t_class *c = class_new(name, as_method(tagNew), nullptr, sizeof(Tag), nullptr, A_GIMME, 0);
        class_addmethod(c, as_method(tagAnything), "anything", A_GIMME, 0);
        class_addattr(c, attr_offset_array_new("tags", gensym("symbol"), 8, 0, nullptr, nullptr,
                                               long(offsetof(Tag, ntags)), long(offsetof(Tag, tags))));
        class_register(CLASS_BOX, c);
    }
}

// "bpview_rec": logs every message it gets as one line.
struct Rec {
    t_object ob;
};
t_class *s_rec = nullptr;
std::vector<std::string> &recLog()
{
    static std::vector<std::string> log;
    return log;
}
void recAnything(Rec *, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += atom_gettype(av + i) == A_SYM ? std::string(" ") + atom_getsym(av + i)->name
                                              : " " + std::to_string(atom_getlong(av + i));
    recLog().push_back(line);
}
void *recNew(symbol *, long, t_atom *) { return object_alloc(s_rec); }

struct BpatcherView : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        jbpatcher_initclass();
        jclue_initclass();
        jcluelistener_initclass();
        thispatcher_initclass();
        registerTagClasses();
        if (!s_rec) {
            s_rec = class_new("bpview_rec", as_method(recNew), nullptr, sizeof(Rec), nullptr, A_GIMME, 0);
            class_addmethod(s_rec, as_method(recAnything), "anything", A_GIMME, 0);
            class_register(CLASS_BOX, s_rec);
        }
        canvastest::probeLog().clear();
        recLog().clear();
    }

    bool open(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords = {})
    {
        if (!h.open(patcherJson(boxes, cords)))
            return false;
        h.flushPaint();
        return true;
    }

    kiv::BPatcherComponent *component(const std::string &id) const
    {
        juce::Component *c = nullptr;
        object_method(h.view, gensym("getcontainedcomponent"), h.box(id), &c);
        return dynamic_cast<kiv::BPatcherComponent *>(c);
    }
    t_object *nestedView(const std::string &id) const
    {
        auto *c = component(id);
        return c ? c->getNestedView() : nullptr;
    }
    t_object *held(const std::string &id) const { return jbpatcher_getpatcher(h.box(id)); }

    // A press, one drag step and a release at canvas points of the parent.
    void drag(double x0, double y0, double x1, double y1, juce::ModifierKeys mods = {})
    {
        h.mouseDown(x0, y0, mods);
        const auto held = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
        h.sendAtWindow(h.peerPoint((x0 + x1) / 2, (y0 + y1) / 2), held);
        h.sendAtWindow(h.peerPoint(x1, y1), held);
        h.mouseUp(x1, y1, mods);
        h.pump(20);
    }

    long cordCount() const
    {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(h.patcher); l; l = jpatchline_get_nextline(l))
            ++n;
        return n;
    }
};

// ---- the nested view ----

TEST_F(BpatcherView, OffsetPutsTheCanvasPointAtTheTopLeft)
{
    // A red probe at (20, 30) of the held patcher; offset (-20, -30).
    ASSERT_TRUE(open({{"bp", 50, 50, 150, 120,
                       embedded({{"p", 20, 30, 40, 40, R"("probecolor":[1.0,0.0,0.0,1.0])"}}) +
                           R"(,"offset":[-20.0,-30.0])",
                       "bpatcher"}}));
    kiv::BPatcherComponent *c = component("bp");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getWidth(), 150);
    EXPECT_EQ(c->getHeight(), 120);
    ASSERT_NE(c->getNestedCanvas(), nullptr);
    EXPECT_TRUE(near(h.pixelAt(51, 51), 255, 0, 0)) << hex(h.pixelAt(51, 51));
    EXPECT_TRUE(near(h.pixelAt(88, 88), 255, 0, 0)) << hex(h.pixelAt(88, 88));
    EXPECT_FALSE(near(h.pixelAt(92, 60), 255, 0, 0)) << hex(h.pixelAt(92, 60)); // right of the probe

    // A new offset scrolls the contents: (0, 0) shows the probe at (70, 80).
    jbpatcher_setoffset(h.box("bp"), 0, 0);
    h.flushPaint();
    EXPECT_FALSE(near(h.pixelAt(55, 55), 255, 0, 0)) << hex(h.pixelAt(55, 55));
    EXPECT_TRUE(near(h.pixelAt(72, 82), 255, 0, 0)) << hex(h.pixelAt(72, 82));
}

TEST_F(BpatcherView, BorderAndBackgroundModesGiveTheirColours)
{
    // Parent background (0.2, 0.6, 0.2); held patcher's own (0.2, 0.4, 0.6);
    // the boxes' bgcolor (0.8, 0.1, 0.1).
    const std::string inner = embedded({}, {}, R"("bgcolor":[0.2,0.4,0.6,1.0])");
    const std::string colour = R"(,"bgcolor":[0.8,0.1,0.1,1.0])";
    std::string json = patcherJson({{"m0", 20, 20, 60, 60, inner + colour + R"(,"bgmode":0)", "bpatcher"},
                                    {"m1", 100, 20, 60, 60, inner + colour + R"(,"bgmode":1)", "bpatcher"},
                                    {"m2", 180, 20, 60, 60, inner + colour + R"(,"bgmode":2,"border":1)", "bpatcher"}});
    json.insert(json.find('{', 1) + 1, R"("bgcolor":[0.2,0.6,0.2,1.0],)");
    ASSERT_TRUE(h.open(json));
    h.flushPaint();
    EXPECT_TRUE(near(h.pixelAt(10, 10), 51, 153, 51)) << hex(h.pixelAt(10, 10));  // the parent
    EXPECT_TRUE(near(h.pixelAt(50, 50), 51, 153, 51)) << hex(h.pixelAt(50, 50));  // 0: transparent
    EXPECT_TRUE(near(h.pixelAt(130, 50), 51, 102, 153)) << hex(h.pixelAt(130, 50)); // 1: the patcher's
    EXPECT_TRUE(near(h.pixelAt(210, 50), 204, 26, 26)) << hex(h.pixelAt(210, 50)); // 2: the box's
    // Border: one black pixel round the component; none without (locked parent).
    EXPECT_TRUE(near(h.pixelAt(180.2, 50), 0, 0, 0)) << hex(h.pixelAt(180.2, 50));
    EXPECT_TRUE(near(h.pixelAt(100.2, 50), 51, 102, 153)) << hex(h.pixelAt(100.2, 50));
}

TEST_F(BpatcherView, ParentZoomZoomsTheNestedView)
{
    ASSERT_TRUE(open({{"bp", 50, 50, 100, 100,
                       embedded({{"p", 0, 0, 10, 10, R"("probecolor":[0.0,0.0,1.0,1.0])"}}), "bpatcher"}}));
    ASSERT_EQ(patcherview_set_zoomfactor(h.view, 2.0), KERNEL_ERR_NONE);
    h.pump(50);
    h.flushPaint();
    t_object *nested = nestedView("bp");
    ASSERT_NE(nested, nullptr);
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(nested), 2.0);
    // Nested units now match the parent's: the probe reaches parent x 58.
    EXPECT_TRUE(near(h.pixelAt(58, 58), 0, 0, 255)) << hex(h.pixelAt(58, 58));
    EXPECT_FALSE(near(h.pixelAt(62, 62), 0, 0, 255)) << hex(h.pixelAt(62, 62));
}

TEST_F(BpatcherView, WindowGetsizeInsideAHeldPatcherAnswersTheBoxRect)
{
    const std::string inner = embedded(
        {{"tp", 10, 10, 80, 22, R"("text":"thispatcher")", "newobj"},
         {"rec", 10, 50, 80, 22, R"("text":"bpview_rec")", "newobj"}},
        {{"tp", 0, "rec", 0}});
    ASSERT_TRUE(open({{"bp", 10, 20, 100, 50, inner, "bpatcher"}}));
    t_object *tp = nullptr;
    for (t_object *b = jpatcher_get_firstobject(held("bp")); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym("thispatcher"))
            tp = jbox_get_object(b);
    ASSERT_NE(tp, nullptr);
    object_method_parse(tp, gensym("window"), "getsize", nullptr);
    WindowHarness::pumpUntil([] { return !recLog().empty(); });
    EXPECT_EQ(recLog(), std::vector<std::string>{"window size 10 20 110 70"});
}

// ---- clicks ----

TEST_F(BpatcherView, ClickThroughReachesTheBoxBeneathExceptOnShownBoxes)
{
    // Earlier boxes are in front.
    ASSERT_TRUE(open({{"bp", 50, 50, 150, 120,
                       embedded({{"inner", 10, 10, 30, 30, R"("probecolor":[1.0,1.0,0.0,1.0])"}}) +
                           R"(,"clickthrough":1)",
                       "bpatcher"},
                      {"empty", 60, 190, 60, 30, R"("clickthrough":1)", "bpatcher"},
                      {"under", 40, 40, 220, 200, R"("probecolor":[0.9,0.9,0.9,1.0])"}}));
    struct Case {
        double x, y;
        const char *who;
    };
    const Case cases[] = {
        {150, 140, "under"}, // empty spot of the contents
        {65, 65, "inner"},   // a shown box takes the click
        {80, 200, "under"},  // no patcher held: never hit
    };
    for (const Case &c : cases) {
        canvastest::probeLog().clear();
        h.click(c.x, c.y);
        h.pump(20);
        const auto downs = probeLines("mousedown");
        ASSERT_EQ(downs.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(downs[0].rfind(std::string("mousedown ") + c.who + " ", 0), 0u) << downs[0];
    }
}

TEST_F(BpatcherView, CtrlShiftDragScrollsAndWritesTheOffsetToTheClue)
{
    ASSERT_TRUE(open({{"bp", 50, 50, 150, 120,
                       embedded({{"inner", 10, 10, 30, 30, R"("probecolor":[1.0,1.0,0.0,1.0])"}}) +
                           R"(,"lockeddragscroll":1)",
                       "bpatcher"}}));
    std::string clue;
    t_object *listener =
        jcluelistener_new([](void *owner, const char *text) { *static_cast<std::string *>(owner) = text; }, &clue);
    const auto ctrlShift = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    // Over the shown box too: the press goes to the bpatcher, not the box.
    drag(62, 62, 74, 69, ctrlShift);
    double offset[2] = {0, 0};
    object_attr_getdouble_array(h.box("bp"), gensym("offset"), 2, offset);
    EXPECT_DOUBLE_EQ(offset[0], 12);
    EXPECT_DOUBLE_EQ(offset[1], 7);
    EXPECT_NE(clue.find("X Offset 12, Y Offset 7"), std::string::npos) << clue;
    EXPECT_TRUE(probeLines("mousedown").empty());
    h.flushPaint();
    EXPECT_TRUE(near(h.pixelAt(50 + 12 + 12, 50 + 7 + 12), 255, 255, 0)) << hex(h.pixelAt(74, 69));

    // Without modifiers the click reaches the shown box.
    h.click(50 + 12 + 20, 50 + 7 + 20);
    h.pump(20);
    EXPECT_EQ(probeLines("mousedown").size(), 1u);
    object_free(listener);
}

// ---- module mode ----

// A module's held patcher: n inlets whose objects feed "tagin @tags T",
// m outlets fed by "tagout @tags T"; with a box named "editorpanel".
std::string moduleDocument(int inlets, int outlets, const std::string &tag, bool panel = false)
{
    std::vector<BoxPlan> boxes;
    std::vector<CordSpec> cords;
    for (int i = 0; i < inlets; ++i) {
        const std::string in = "in" + std::to_string(i), t = "ti" + std::to_string(i);
        boxes.push_back({in, 10.0 + 40 * i, 10, 20, 20, "", "inlet"});
        boxes.push_back({t, 10.0 + 40 * i, 50, 30, 22, R"("text":"tagin @tags )" + tag + "\"", "newobj"});
        cords.push_back({in, 0, t, 0});
    }
    for (int i = 0; i < outlets; ++i) {
        const std::string out = "out" + std::to_string(i), t = "to" + std::to_string(i);
        boxes.push_back({t, 10.0 + 40 * i, 100, 30, 22, R"("text":"tagout @tags )" + tag + "\"", "newobj"});
        boxes.push_back({out, 10.0 + 40 * i, 150, 20, 20, "", "outlet"});
        cords.push_back({t, 0, out, 0});
    }
    if (panel)
        boxes.push_back({"editorpanel", 300, 10, 80, 40, R"("varname":"editorpanel","probecolor":[0.0,1.0,0.0,1.0])"});
    return patcherJson(boxes, cords);
}

std::string module(int inlets, int outlets, const std::string &tag, bool panel = false)
{
    std::string inner = moduleDocument(inlets, outlets, tag, panel);
    return R"("embed":1,)" + inner.substr(1, inner.size() - 2) + R"(,"modulemode":1)";
}

// The box takes a new patcher made from a document, as when its contents
// are set through "patcherdictionary".
void takeDocument(t_object *box, const std::string &json)
{
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    atom_setlong(&result, 0);
    jsonreader_parse(r, json.c_str(), &result);
    object_free(r);
    ASSERT_EQ(atom_gettype(&result), A_OBJ);
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_atom a;
    atom_setobj(&a, d);
    EXPECT_EQ(object_attr_setvalueof(box, gensym("patcherdictionary"), 1, &a), KERNEL_ERR_NONE);
    object_free(d);
}

TEST_F(BpatcherView, ModulePadsSitWhereTheGeometrySays)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(0, 3, "x"), "bpatcher"}}));
    // Pure geometry: three pads at 4, 45 and 86; one at 4.
    EXPECT_EQ(module_calcpos(0, 3, 100), 4);
    EXPECT_EQ(module_calcpos(1, 3, 100), 45);
    EXPECT_EQ(module_calcpos(2, 3, 100), 86);
    EXPECT_EQ(module_calcpos(0, 1, 100), 4);
    t_rect r{0, 0, 100, 80};
    t_module_positions pos;
    object_method(h.box("a"), gensym("module_calcpositions"), &r, &pos);
    ASSERT_EQ(pos.outlets.size(), 3u);
    EXPECT_EQ(pos.outlets[1].rect.x, 45);
    EXPECT_EQ(pos.outlets[1].rect.y, 66);
    // On the screen: pads in state 1 grey (176), the frame grey (128).
    EXPECT_TRUE(near(h.pixelAt(20 + 45 + 5, 20 + 66 + 5), 176, 176, 176)) << hex(h.pixelAt(70, 91));
    EXPECT_TRUE(near(h.pixelAt(20 + 30, 20 + 68), 128, 128, 128)) << hex(h.pixelAt(50, 88));
    EXPECT_TRUE(near(h.pixelAt(20 + 2, 20 + 40), 128, 128, 128)) << hex(h.pixelAt(22, 60));
    // The delete button (grey brightened) is drawn; no panel: no expand button.
    EXPECT_FALSE(near(h.pixelAt(20 + 100 - 11, 20 + 8), 128, 128, 128)) << hex(h.pixelAt(109, 28));
    EXPECT_TRUE(near(h.pixelAt(20 + 100 - 25, 20 + 8), 128, 128, 128)) << hex(h.pixelAt(95, 28));
}

TEST_F(BpatcherView, DraggingAnOutletConnectsToTheNearestTaggedInletOnly)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(0, 1, "x"), "bpatcher"},
                      {"b", 20, 160, 100, 80, module(2, 0, "x"), "bpatcher"}}));
    const double ox = 20 + 4 + 5, oy = 20 + 80 - 9; // a's outlet pad
    struct Case {
        double x, y;
        long cords;
        const char *what;
    };
    const Case cases[] = {
        {ox, oy, 0, "press and release on the pad"},
        {60, 60, 0, "released on the source itself"},
        {20 + 86 + 5 + 10, 180, 1, "near b's second inlet"},
        // Connected already, that inlet is no destination: the next nearest is.
        {20 + 86 + 5 + 10, 180, 2, "the same drag again"},
        {ox, oy, 2, "press and release right after a cord was made"},
    };
    for (const Case &c : cases) {
        drag(ox, oy, c.x, c.y);
        EXPECT_EQ(cordCount(), c.cords) << c.what;
    }
    std::vector<long> inlets;
    for (t_object *l = jpatcher_get_firstline(h.patcher); l; l = jpatchline_get_nextline(l)) {
        EXPECT_EQ(jpatchline_get_box1(l), h.box("a"));
        EXPECT_EQ(jpatchline_get_box2(l), h.box("b"));
        inlets.push_back(long(jpatchline_get_inletnum(l)));
    }
    std::sort(inlets.begin(), inlets.end());
    EXPECT_EQ(inlets, (std::vector<long>{0, 1}));
    // The helper box is gone and every inlet pad hidden again.
    long boxes = 0;
    for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
        ++boxes;
    EXPECT_EQ(boxes, 2);
    h.flushPaint();
    EXPECT_TRUE(near(h.pixelAt(20 + 4 + 5, 160 + 9), 128, 128, 128)) << hex(h.pixelAt(29, 169));
}

TEST_F(BpatcherView, AnInletWithoutAMatchingTagIsNoDestination)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(0, 1, "x"), "bpatcher"},
                      {"c", 20, 160, 100, 80, module(1, 0, "y"), "bpatcher"}}));
    drag(20 + 4 + 5, 20 + 80 - 9, 20 + 4 + 5, 160 + 9);
    EXPECT_EQ(cordCount(), 0);
}

TEST_F(BpatcherView, DeleteButtonFreesTheBoxAfterTheClick)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(1, 1, "x"), "bpatcher"}}));
    h.click(20 + 100 - 10, 20 + 9);
    ASSERT_NE(h.box("a"), nullptr); // still there while the click is handled
    WindowHarness::pumpUntil([this] { return jpatcher_get_firstobject(h.patcher) == nullptr; });
    EXPECT_EQ(jpatcher_get_firstobject(h.patcher), nullptr);
}

TEST_F(BpatcherView, ExpandButtonOpensAndClosesTheEditorPanel)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(1, 1, "x", true), "bpatcher"},
                      {"n", 20, 120, 100, 80, module(1, 1, "x"), "bpatcher"}}));
    auto *a = jbpatcher_cast(h.box("a"));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->haseditorpanel);
    h.click(20 + 100 - 24, 20 + 9);
    ASSERT_NE(a->editorpanelview, nullptr);
    EXPECT_EQ(object_classname(static_cast<t_object *>(object_method(a->editorpanelview, gensym("getholder")))),
              gensym("jpopupholder"));
    t_rect r{};
    patcherview_get_rect(a->editorpanelview, &r);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 40);
    h.click(20 + 100 - 24, 20 + 9);
    EXPECT_EQ(a->editorpanelview, nullptr);
    // Without a panel box the expand area neither toggles nor moves the box.
    auto *n = jbpatcher_cast(h.box("n"));
    EXPECT_FALSE(n->haseditorpanel);
    drag(20 + 100 - 24, 120 + 9, 20 + 100 - 24 + 30, 120 + 9 + 30);
    EXPECT_EQ(n->editorpanelview, nullptr);
    t_rect nr{};
    jbox_get_patching_rect(h.box("n"), &nr);
    EXPECT_EQ(nr.x, 20);
    EXPECT_EQ(nr.y, 120);
    // The title band elsewhere moves the box with the mouse.
    drag(20 + 40, 120 + 9, 20 + 40 + 30, 120 + 9 + 25);
    jbox_get_patching_rect(h.box("n"), &nr);
    EXPECT_EQ(nr.x, 50);
    EXPECT_EQ(nr.y, 145);
}

TEST_F(BpatcherView, TheEditorPanelBoxIsLookedUpForEveryPatcherTaken)
{
    ASSERT_TRUE(open({{"a", 20, 20, 100, 80, module(1, 1, "x", true), "bpatcher"}}));
    auto *a = jbpatcher_cast(h.box("a"));
    ASSERT_NE(a, nullptr);
    const double ex = 20 + 100 - 24, ey = 20 + 9; // the expand button
    h.click(ex, ey);
    ASSERT_NE(a->editorpanelview, nullptr);
    // New contents without a panel box: the open panel closes, nothing of
    // the freed patcher is kept, and the button does nothing.
    takeDocument(h.box("a"), moduleDocument(1, 1, "x"));
    EXPECT_EQ(a->editorpanelview, nullptr);
    EXPECT_EQ(a->editorpanelbox, nullptr);
    EXPECT_FALSE(a->haseditorpanel);
    h.click(ex, ey);
    EXPECT_EQ(a->editorpanelview, nullptr);
    // Contents with one: the panel shows the patcher held now.
    takeDocument(h.box("a"), moduleDocument(1, 1, "x", true));
    ASSERT_TRUE(a->haseditorpanel);
    EXPECT_EQ(jbox_get_patcher(a->editorpanelbox), held("a"));
    h.click(ex, ey);
    ASSERT_NE(a->editorpanelview, nullptr);
    EXPECT_EQ(patcherview_get_patcher(a->editorpanelview), held("a"));
}

TEST_F(BpatcherView, AModuleWithTwentyInletsDrawsAndDragsSafely)
{
    ASSERT_TRUE(open({{"a", 20, 20, 300, 80, module(0, 20, "x"), "bpatcher"},
                      {"b", 20, 200, 300, 80, module(20, 0, "x"), "bpatcher"}}));
    EXPECT_EQ(jbox_numinlets(h.box("b")), 20);
    EXPECT_EQ(jbox_numoutlets(h.box("a")), 20);
    // From the last outlet to the last inlet (x 300 - 14 = 286).
    const double last = 20 + 286 + 5;
    h.mouseDown(last, 20 + 80 - 9);
    h.sendAtWindow(h.peerPoint(last, 200 + 9),
                   juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    h.flushPaint(); // the twentieth inlet pad shows, chosen, while dragging
    EXPECT_TRUE(near(h.pixelAt(last, 200 + 9), 194, 209, 145)) << hex(h.pixelAt(last, 209));
    h.mouseUp(last, 200 + 9);
    h.pump(20);
    t_object *l = jpatcher_get_firstline(h.patcher);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(jpatchline_get_outletnum(l), 19);
    EXPECT_EQ(jpatchline_get_inletnum(l), 19);
}

// ---- inlet and outlet boxes ----

// White pixels (the box's number) in the square of side 'side' at (x, y).
int whiteIn(const WindowHarness &h, double x, double y, int side)
{
    int n = 0;
    for (int dy = 0; dy < side; ++dy)
        for (int dx = 0; dx < side; ++dx)
            n += near(h.pixelAt(x + dx + 0.5, y + dy + 0.5), 255, 255, 255, 40) ? 1 : 0;
    return n;
}

TEST_F(BpatcherView, InletAndOutletBoxesDrawAloneAndInsideABpatcher)
{
    // Each box 25 square: grey, a square of its colour with a stem to its
    // port's side, and its number in white.
    const std::vector<BoxPlan> ports{{"in", 10, 10, 25, 25, "", "inlet"}, {"out", 50, 10, 25, 25, "", "outlet"}};
    ASSERT_TRUE(open({{"in", 20, 20, 25, 25, "", "inlet"},
                      {"out", 60, 20, 25, 25, "", "outlet"},
                      {"bp", 120, 20, 100, 60, embedded(ports), "bpatcher"}}));
    EXPECT_EQ(jbox_numinlets(h.box("bp")), 1);
    EXPECT_EQ(jbox_numoutlets(h.box("bp")), 1);
    struct Case {
        const char *where;
        double x, y;
        bool inlet;
    };
    for (const Case &k : {Case{"inlet alone", 20, 20, true}, Case{"outlet alone", 60, 20, false},
                          Case{"inlet in the bpatcher", 130, 30, true},
                          Case{"outlet in the bpatcher", 170, 30, false}}) {
        SCOPED_TRACE(k.where);
        const int r = k.inlet ? 108 : 0, g = k.inlet ? 95 : 116, b = k.inlet ? 70 : 127;
        const double x = k.x, y = k.y;
        EXPECT_TRUE(near(h.pixelAt(x + 1.5, y + 12.5), 164, 164, 164)) << hex(h.pixelAt(x + 1.5, y + 12.5));
        EXPECT_TRUE(near(h.pixelAt(x + 6.5, y + 12.5), r, g, b)) << hex(h.pixelAt(x + 6.5, y + 12.5));
        const double port = k.inlet ? y + 1.5 : y + 23.5, away = k.inlet ? y + 23.5 : y + 1.5;
        EXPECT_TRUE(near(h.pixelAt(x + 12.5, port), r, g, b)) << hex(h.pixelAt(x + 12.5, port));
        EXPECT_TRUE(near(h.pixelAt(x + 12.5, away), 164, 164, 164)) << hex(h.pixelAt(x + 12.5, away));
        EXPECT_GT(whiteIn(h, x + 8, y + 8, 9), 3) << "the number";
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
