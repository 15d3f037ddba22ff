// The tab bar on the screen: a press chooses the tab under the pointer,
// "int" and "symbol" choose by index and name, observers hear every choice,
// the drag callback hears the pressed tab and the pointer leaving, and the
// active tab shows in its own colour.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

// Hears "attr_modified" of the bar: the attribute's name with the bar's
// index and name at that moment.
struct Heard {
    std::string attr;
    long index;
    std::string name;
};

struct Listener {
    t_object ob;
    std::vector<Heard> *heard;
};

void *listener_notify(Listener *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg != gensym("attr_modified") || !data)
        return nullptr;
    auto *attrname = static_cast<symbol *>(object_method(data, gensym("getname")));
    auto *tab = static_cast<t_object *>(sender);
    symbol *name = object_attr_getsym(tab, gensym("activetabname"));
    x->heard->push_back({attrname ? attrname->name : "", long(object_attr_getlong(tab, gensym("activetab"))),
                         name ? name->name : ""});
    return nullptr;
}

struct Dragged {
    std::string name; // "-" for none
    double offset;
};

void dragHeard(void *arg, t_object *, symbol *tabname, double offset)
{
    static_cast<std::vector<Dragged> *>(arg)->push_back({tabname ? tabname->name : "-", offset});
}

struct TabBar : WindowTest {
    std::vector<Heard> heard;
    std::vector<Dragged> dragged;
    Listener *listener = nullptr;
    t_object *tab = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        tabbar_initclass();
    }
    void TearDown() override
    {
        if (listener) {
            object_detach_byptr(listener, tab);
            object_free(listener);
        }
        WindowTest::TearDown();
    }
    // A bar of four tabs 60 wide at (20, 20); extra attributes as JSON.
    bool open(const std::string &extra)
    {
        const std::string attrs = R"("tabs":["Basic","Layout","Recent","All"],"mode":1,"fontsize":11.6)" +
                                  std::string(extra.empty() ? "" : ",") + extra;
        if (!h.open(patcherJson({{"t", 20, 20, 240, 24, attrs, "tab"}})))
            return false;
        tab = h.box("t");
        static t_class *c = [] {
            t_class *k = class_new("tabbartest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
            class_addmethod(k, kiv::objsys::as_method(listener_notify), "notify", A_CANT, 0);
            class_register(CLASS_NOBOX, k);
            return k;
        }();
        listener = static_cast<Listener *>(object_alloc(c));
        listener->heard = &heard;
        object_attach_byptr(listener, tab);
        object_method(tab, gensym("setdragcallback"), reinterpret_cast<void *>(&dragHeard), &dragged);
        return tab != nullptr;
    }
};

TEST_F(TabBar, APressChoosesTheTabUnderThePointer)
{
    ASSERT_TRUE(open(""));
    struct Case {
        double x;
        long index;
        const char *name;
        double offset;
    } const cases[] = {
        {90, 1, "Layout", 60}, {255, 3, "All", 180}, {25, 0, "Basic", 0}, {141, 2, "Recent", 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        dragged.clear();
        h.click(c.x, 32);
        h.pump(20);
        // The index is told first, with the name already following it.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].attr, "activetab");
        EXPECT_EQ(heard[0].index, c.index);
        EXPECT_EQ(heard[0].name, c.name);
        EXPECT_EQ(heard[1].attr, "activetabname");
        ASSERT_EQ(dragged.size(), 1u);
        EXPECT_EQ(dragged[0].name, c.name);
        EXPECT_DOUBLE_EQ(dragged[0].offset, c.offset);
    }
    // Leaving the bar tells the callback with no name; a press beside it
    // chooses nothing.
    dragged.clear();
    heard.clear();
    h.mouseMove(150, 32);
    h.mouseMove(150, 120);
    h.pump(20);
    ASSERT_FALSE(dragged.empty());
    EXPECT_EQ(dragged.back().name, "-");
    h.click(150, 120);
    h.pump(20);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(object_attr_getlong(tab, gensym("activetab")), 2);
}

TEST_F(TabBar, IntAndSymbolChooseByIndexAndName)
{
    ASSERT_TRUE(open(""));
    struct Case {
        const char *message; // "int" or "symbol"
        long n;
        const char *s;
        long index; // after the message; -1: nothing heard
    } const cases[] = {
        {"int", 2, "", 2},       {"symbol", 0, "Basic", 0}, {"int", 4, "", -1},
        {"int", -1, "", -1},     {"symbol", 0, "Nope", -1}, {"symbol", 0, "All", 3},
        {"int", 3, "", 3}, // choosing the active tab again is still a choice
    };
    long expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.message) + " " + std::to_string(c.n) + c.s);
        heard.clear();
        if (std::string(c.message) == "int")
            object_method_long(tab, gensym("int"), c.n, nullptr);
        else
            object_method_sym(tab, gensym("symbol"), gensym(c.s), nullptr);
        if (c.index < 0) {
            EXPECT_TRUE(heard.empty());
        } else {
            expected = c.index;
            ASSERT_EQ(heard.size(), 2u);
            EXPECT_EQ(heard[0].index, c.index);
        }
        EXPECT_EQ(object_attr_getlong(tab, gensym("activetab")), expected);
    }
    // The name is read-only to users: it follows the index.
    object_attr_setsym(tab, gensym("activetabname"), gensym("Basic"));
    EXPECT_STREQ(object_attr_getsym(tab, gensym("activetabname"))->name, "All");
}

TEST_F(TabBar, TheActiveTabAndTheJoinsShowInTheirColours)
{
    ASSERT_TRUE(open(R"("tabcolor":[0.0,0.0,1.0,1.0],"htabcolor":[1.0,0.0,0.0,1.0],)"
                     R"("hovertabcolor":[0.0,0.0,1.0,1.0],"segmented":1,"border":2,"rounded":8,)"
                     R"("borderoncolor":[0.0,1.0,0.0,1.0])"));
    h.mouseMove(150, 200);
    object_method_long(tab, gensym("int"), 2, nullptr);
    h.pump(50);
    h.flushPaint();
    // Flat areas above the texts.
    EXPECT_EQ(h.pixelAt(20 + 150, 20 + 5), 0xFF0000) << "the active tab";
    EXPECT_EQ(h.pixelAt(20 + 90, 20 + 5), 0x0000FF) << "another tab";
    EXPECT_EQ(h.pixelAt(20 + 61, 20 + 12), 0x00FF00) << "the join of two tabs";

    object_method_sym(tab, gensym("symbol"), gensym("Layout"), nullptr);
    h.pump(50);
    h.flushPaint();
    EXPECT_EQ(h.pixelAt(20 + 90, 20 + 5), 0xFF0000);
    EXPECT_EQ(h.pixelAt(20 + 150, 20 + 5), 0x0000FF);
}

} // namespace

} // namespace KIV_TEST_UNIT
