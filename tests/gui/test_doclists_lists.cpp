// The documentation lists in a patcher window: a refbar showing a class's
// reference (headers such as "Messages (12)") and an obc showing a fixture
// catalogue ("Big (10 of 25)" once the user asks for less). Rows paint white
// and grey-blue, the selected one blue; clicks reach the boxes' selection
// attributes; openness survives refilters and new boxes. A details box's
// button sits at its bottom left and tells its observers its action.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/refpage_internal.h"
#include "jpatcherlib/documentation/DetailsComponent.h"
#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "jpatcherlib/documentation/RefBar.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using windowtest::patcherJson;
using windowtest::WindowTest;

t_dictionary *s_info = nullptr;
t_dictionary *source(symbol *, symbol *name) { return name == gensym("metro") ? s_info : nullptr; }

long keepAll(void *, symbol *, symbol *, t_atom_long, symbol *) { return 1; }

// Logs the "action" notifications a box sends.
struct Listener {
    t_object ob;
};
std::vector<std::string> &actions()
{
    static std::vector<std::string> log;
    return log;
}
t_atom_long listener_notify(Listener *, symbol *, symbol *msg, void *, void *data)
{
    if (msg == gensym("action"))
        actions().push_back(static_cast<symbol *>(data)->name);
    return 0;
}

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }
std::string rgb(long p)
{
    return std::to_string(red(p)) + " " + std::to_string(green(p)) + " " + std::to_string(blue(p));
}

// Each box at canvas (10, 10), 380 x 280 (the window is 400 x 300), rows of 22 pixels.
constexpr double kX = 10, kY = 10, kRow = 22;

struct DocLists : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        jsonreader_initclass();
        refbar_initclass();
        obc_initclass();
        details_initclass();
        // Metro's reference: one argument, twelve messages.
        s_info = dictionary_new();
        auto section = [](const char *key, std::vector<const char *> names) {
            t_dictionary *d = dictionary_new();
            for (const char *n : names)
                dictionary_appenddictionary(d, gensym(n), reinterpret_cast<t_object *>(dictionary_new()));
            dictionary_appenddictionary(s_info, gensym(key), reinterpret_cast<t_object *>(d));
        };
        section("objargs", {"interval"});
        section("methods", {"bang", "int", "float", "list", "stop", "start", "set", "clear", "dump", "reset", "tick",
                            "anything"});
        refpage_setinfosource(source);
        // A catalogue of four categories, one of 25 objects.
        char tmpl[] = "/tmp/kivdoclistsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string json = R"({"metro": {"category": ["Basic", "Timing"]}, "line": {"category": ["Basic"]},
            "add": {"category": ["Math", "Basic"]}, "sub": {"category": ["Math"]})";
        for (int i = 0; i < 25; ++i)
            json += ",\"big" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\": {\"category\": [\"Big\"]}";
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", json + "}");
        kiv::objdata::unload();
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);

    }
    t_object *open(const char *cls, const char *extra)
    {
        if (!h.open(patcherJson({{"b", kX, kY, 380, 280, extra, cls}})))
            return nullptr;
        settle();
        return h.box("b");
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        refpage_setinfosource(nullptr);
        if (s_info)
            object_free(s_info);
        s_info = nullptr;
        kiv::objdata::unload();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void filter(t_object *box)
    {
        object_method(box, gensym("performfilter"), reinterpret_cast<void *>(&keepAll), nullptr, t_atom_long(0),
                      t_atom_long(0), nullptr);
    }
    void settle()
    {
        h.pump(30);
        h.flushPaint();
    }
    template <class C> C *component(t_object *box)
    {
        juce::Component *c = nullptr;
        object_method(h.view, gensym("getcontainedcomponent"), box, &c);
        return dynamic_cast<C *>(c);
    }
    // A flat point of a row, right of any text.
    long rowPixel(int row) const { return h.pixelAt(kX + 330, kY + row * kRow + 11); }
    std::string root;
};

TEST_F(DocLists, ReferenceRowsPaintAndClicksSelect)
{
    t_object *ref = open("refbar", R"("objectname":"metro")");
    ASSERT_NE(ref, nullptr);
    auto *c = component<kiv::RefBarComponent>(ref);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getWidth(), 380);
    auto *methods = c->getModel().getSectionAtIndex(3);
    EXPECT_EQ(c->getModel().headerText(methods), "Messages (12)");
    // Rows: 0 "Arguments (1)", 1 interval, 2 "Messages (12)", 3 bang, 4 int, 5 float ...
    EXPECT_EQ(rgb(rowPixel(3)), "243 246 249");
    EXPECT_EQ(rgb(rowPixel(4)), "255 255 255");
    EXPECT_EQ(rgb(rowPixel(5)), "243 246 249");
    h.click(kX + 150, kY + 4 * kRow + 11);
    settle();
    EXPECT_EQ(rgb(rowPixel(4)), "70 136 197");
    EXPECT_EQ(rgb(rowPixel(3)), "243 246 249");
    EXPECT_EQ(object_attr_getsym(ref, gensym("selectedname")), gensym("int"));
    symbol *item[2] = {nullptr, nullptr};
    EXPECT_EQ(object_attr_getsym_array(ref, gensym("selecteditem"), 2, item), 2);
    EXPECT_EQ(item[0], gensym("methods"));
    EXPECT_EQ(item[1], gensym("int"));
    // The name in the row is drawn white on the blue.
    int white = 0;
    for (int x = 36; x < 80; ++x)
        for (int y = 4; y < 18; ++y)
            white += rgb(h.pixelAt(kX + x, kY + 4 * kRow + y)) == "255 255 255" ? 1 : 0;
    EXPECT_GT(white, 5);
}

TEST_F(DocLists, CategoriesCountAndKeepTheirOpenness)
{
    t_object *obc = open("obc", "");
    ASSERT_NE(obc, nullptr);
    filter(obc);
    settle();
    auto *c = component<kiv::ObjectsByCategoryComponent>(obc);
    ASSERT_NE(c, nullptr);
    auto &m = c->getModel();
    auto count = [obc] { return long(reinterpret_cast<t_ptr_int>(object_method(obc, gensym("count")))); };
    // Rows: 0 Basic, 1-3, 4 Big (all 25 shown), 5-29, 30 Math, 31-32, 33 Timing, 34.
    ASSERT_EQ(count(), 3 + 25 + 2 + 1);
    h.click(kX + 300, kY + 4 * kRow + 11); // "Show Less" on Big's header
    settle();
    EXPECT_EQ(m.headerText(m.getSectionAtIndex(1)), "Big (10 of 25)");
    EXPECT_EQ(count(), 3 + 10 + 2 + 1);
    // Basic's triangle closes it: rows now 0 Basic, 1 Big, 2-11 its rows.
    h.click(kX + 10, kY + 11);
    settle();
    EXPECT_EQ(count(), 10 + 2 + 1);
    filter(obc);
    settle();
    EXPECT_EQ(count(), 10 + 2 + 1);
    EXPECT_EQ(m.headerText(m.getSectionAtIndex(1)), "Big (10 of 25)");

    // A row clicked on the screen becomes the box's selected name and turns blue.
    EXPECT_EQ(rgb(rowPixel(3)), "255 255 255");
    h.click(kX + 150, kY + 3 * kRow + 11);
    settle();
    EXPECT_EQ(object_attr_getsym(obc, gensym("selectedname")), gensym("big01"));
    EXPECT_EQ(rgb(rowPixel(3)), "70 136 197");
    EXPECT_EQ(rgb(rowPixel(4)), "243 246 249");

    // A new box: its first filter finds Basic closed.
    t_object *next = newobject_sprintf(h.patcher, "@kivclass obc @patching_rect 10 200 300 80");
    ASSERT_NE(next, nullptr);
    settle();
    filter(next);
    auto *d = component<kiv::ObjectsByCategoryComponent>(next);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->getModel().isSectionOpen(d->getModel().getSectionAtIndex(0)));
    EXPECT_TRUE(d->getModel().isSectionOpen(d->getModel().getSectionAtIndex(2)));
    // Open again for whatever runs next in this process.
    d->getList().setHeaderOpen(d->getModel().getSectionAtIndex(0), true);
    filter(next);
}

TEST_F(DocLists, ADetailsButtonSitsBottomLeftAndReportsItsAction)
{
    t_object *box = open("details", R"("button1":["makeone","New Object"],"bgcolor":[1.0,1.0,1.0,1.0],)"
                                     R"("textcolor":[0.0,0.0,0.0,1.0],"linkcolor":[0.0,0.0,1.0,1.0])");
    ASSERT_NE(box, nullptr);
    static t_class *listenerClass = [] {
        t_class *c = class_new("doclists_listener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0, 0);
        class_addmethod(c, kiv::objsys::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    t_object *listener = static_cast<t_object *>(object_alloc(listenerClass));
    object_attach_byptr(listener, box);
    actions().clear();
    t_atom a;
    atom_setsym(&a, gensym("metro"));
    object_method_typed(box, gensym("show"), 1, &a, nullptr);
    settle();
    auto *c = component<kiv::DetailsComponent>(box);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getActionButton(0), nullptr);
    const juce::Rectangle<int> b = c->getActionButton(0)->getBounds();
    EXPECT_EQ(b.getX(), 5);
    EXPECT_EQ(b.getY(), 280 - 25);
    EXPECT_EQ(b.getHeight(), 20);
    // Its blue label on the screen, inside that rectangle only.
    auto blueInk = [this](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const long p = h.pixelAt(kX + x + 0.5, kY + y + 0.5);
                n += blue(p) > 150 && red(p) < 120 && green(p) < 120 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(blueInk(b.getX(), b.getY(), b.getRight(), b.getBottom()), 10);
    EXPECT_EQ(blueInk(0, b.getY() - 30, b.getRight() + 20, b.getY()), 0);
    h.click(kX + b.getX() + 10, kY + b.getCentreY());
    ASSERT_TRUE(h.pumpUntil([] { return !actions().empty(); }));
    EXPECT_EQ(actions(), std::vector<std::string>{"makeone"});
    object_free(listener);
}

} // namespace

} // namespace KIV_TEST_UNIT
