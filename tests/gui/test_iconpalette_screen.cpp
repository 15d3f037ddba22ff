// The "iconpalette" box in a window on the screen: its grey, a clicked
// icon's lit square and label, the white ring round a badged category's
// icons, and an icon dragged onto an unlocked view, which makes its object
// there while the palette hears "dragobjectcreated".
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/palette/IconPalette.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/iconpalette.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace {
void parkPointer(); // below, after Xlib
}

namespace {

namespace fs = std::filesystem;
namespace ip = kiv::iconpalette;
using windowtest::WindowHarness;

symbol *K(const char *s) { return gensym(s); }

struct Heard {
    t_object ob;
    std::vector<std::string> *log;
};

t_atom_long heard_notify(Heard *x, symbol *, symbol *msg, void *, void *)
{
    x->log->push_back(msg->name);
    return 0;
}

t_class *heardClass()
{
    static t_class *c = [] {
        t_class *k = class_new("iconscreen_heard", nullptr, nullptr, sizeof(Heard), nullptr, 0);
        class_addmethod(k, kiv::objsys::as_method(heard_notify), "notify", A_CANT, 0);
        return k;
    }();
    return c;
}

long keepAll(void *, symbol *, symbol *, t_atom_long, symbol *) { return 1; }

// A window's patcher at x, y of the screen, w by h, with the boxes given.
std::string windowJson(int x, int y, int w, int h, const std::string &boxes)
{
    return R"({"patcher":{"fileversion":1,"rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(w) + "," + std::to_string(h) + R"(],"boxes":[)" + boxes + R"(],"lines":[]}})";
}

struct IconPaletteScreen : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        jsonreader_initclass();
        iconpalette_initclass();
        char tmpl[] = "/tmp/kiviconscreenXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Ten objects in "Basic"; "Timing" (two) wears a badge.
        std::string json = R"({"panel": {"category": ["Timing"], "digest": "a panel"},
                               "comment": {"category": ["Timing"]})";
        for (int i = 0; i < 10; ++i)
            json += ",\"obj" + std::to_string(i) + "\": {\"category\": [\"Basic\"]}";
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", json + "}");
        static const std::string pics = [] {
            const std::string dir = kivtest::tempHome() + "/iconscreen_pics";
            kivtest::writeFile(dir + "/iconscreen_badge.svg",
                               R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                               R"(<rect width="8" height="8" fill="#00ff00"/></svg>)");
            fileformat_add(gensym(".svg"), gensym("svg "), 0, nullptr, nullptr);
            path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0);
            path_buildcache();
            return dir;
        }();
        kiv::objdata::unload();
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);
        objdata_setcategorybadge(K("Timing"), K("iconscreen_badge.svg"));
        const double defaults[] = {0.61, 0.235, 0.175, 0.11, 0.04, 0.06, 0.09};
        ip::setFractions(defaults, 7);

        ASSERT_TRUE(h.open(windowJson(
            20, 40, 600, 480,
            R"({"box":{"kivclass":"iconpalette","id":"pal","patching_rect":[0,0,548,460]}})")));
        box = h.box("pal");
        ASSERT_NE(box, nullptr);
        object_method(jbox_get_object(box), K("performfilter"), reinterpret_cast<void *>(&keepAll), nullptr,
                      t_atom_long(0), t_atom_long(0), nullptr);
        juce::Component *c = nullptr;
        object_method(h.view, K("getcontainedcomponent"), jbox_get_object(box), &c);
        palette = dynamic_cast<ip::IconPaletteComponent *>(c);
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(palette->paletteItems().size(), 2u);
        settle();
    }
    void TearDown() override
    {
        target.close();
        h.close();
        h.pump(30);
        kiv::objdata::clearBadges();
        kiv::objdata::unload();
        std::error_code ec;
        fs::remove_all(root, ec);
        WindowTest::TearDown();
    }
    void settle()
    {
        h.pump(30);
        h.flushPaint();
    }
    ip::PaletteItem *item(int i) { return palette->paletteItems().at(size_t(i)); }
    // A point of a category's icon grid on the screen.
    juce::Point<int> onScreen(ip::PaletteItem *it, double x, double y)
    {
        const auto pos = it->getItemPosition(true).getPosition().toDouble() + juce::Point<double>(x, y);
        return palette->getTree().localPointToGlobal(pos.toFloat()).roundToInt();
    }
    long pixel(ip::PaletteItem *it, double x, double y)
    {
        const auto p = onScreen(it, x, y);
        return screenPixel(p.x, p.y);
    }
    // A screen point as the palette window's peer sees it.
    juce::Point<float> atWindow(juce::Point<int> screen)
    {
        return (screen - h.window->getScreenPosition()).toFloat();
    }

    std::string root;
    t_object *box = nullptr;
    ip::IconPaletteComponent *palette = nullptr;
    WindowHarness target;
};

int red(long rgb) { return int(rgb >> 16) & 0xFF; }
int green(long rgb) { return int(rgb >> 8) & 0xFF; }
int blue(long rgb) { return int(rgb) & 0xFF; }

TEST_F(IconPaletteScreen, AClickedIconIsLitOnThePalettesGreyAndBadgesWearARing)
{
    ip::PaletteItem *basic = item(0), *timing = item(1);
    // Seven cells of 68 in 500: the grid's right end is flat grey.
    EXPECT_EQ(pixel(basic, 495, 27), 0xE8E8E8);
    EXPECT_EQ(pixel(timing, 300, 27), 0xE8E8E8);

    // A click on the second icon's square selects it.
    const juce::Point<float> at = atWindow(onScreen(basic, 68 + 34, 26));
    h.sendAtWindow(at, {});
    h.sendAtWindow(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    h.sendAtWindow(at, {});
    settle();
    ASSERT_EQ(basic->selected(), 1);
    EXPECT_EQ(object_attr_getsym(jbox_get_object(box), K("selectedname")), K("obj1"));
    // Its grown square begins near (179, 189, 220); its label is inked in
    // (169, 236, 0).
    const long top = pixel(basic, 68 + 34, int(0.11 * 54 - 0.09 * 68 + 2));
    EXPECT_NEAR(red(top), 179, 12);
    EXPECT_NEAR(green(top), 189, 12);
    EXPECT_NEAR(blue(top), 220, 12);
    int inked = 0;
    for (int y = 50; y < 63; ++y)
        for (int x = 68; x < 136; ++x) {
            const long c = pixel(basic, x, y);
            inked += std::abs(red(c) - 169) < 20 && std::abs(green(c) - 236) < 20 && blue(c) < 30;
        }
    EXPECT_GT(inked, 5);
    EXPECT_EQ(pixel(basic, 495, 27), 0xE8E8E8) << "the grey stays";

    // The badge's circle of 14.52 at (40.22, 5.94): a white ring round it.
    EXPECT_EQ(pixel(timing, 47, 5), 0xFFFFFF);
    EXPECT_EQ(pixel(timing, 47, 13), 0x00FF00) << "the badge inside its ring";
}

TEST_F(IconPaletteScreen, AnIconDraggedOntoAnUnlockedViewMakesItsObjectThere)
{
    ASSERT_TRUE(target.open(windowJson(700, 40, 400, 300, "")));
    reinterpret_cast<t_patcherview *>(target.view)->locked = 0; // test views only
    std::vector<std::string> log;
    auto *heard = static_cast<Heard *>(object_alloc(heardClass()));
    heard->log = &log;
    object_attach_byptr(heard, jbox_get_object(box));

    // The real pointer out of the way: the X server reports its crossings as
    // the drag image passes, which would end the drag where it stands.
    parkPointer();
    // Pressed on "panel" in the palette's window, dragged over and let go
    // at (150, 120) of the other view.
    int panel = 0;
    while (panel < item(1)->iconCount() && item(1)->iconAt(panel).action != "panel")
        ++panel;
    ASSERT_LT(panel, item(1)->iconCount());
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> from = atWindow(onScreen(item(1), 68 * panel + 34, 26));
    const juce::Point<float> to = atWindow(target.screenPoint(150, 120));
    h.sendAtWindow(from, {});
    h.sendAtWindow(from, left);
    for (int step = 1; step <= 10; ++step) {
        h.sendAtWindow(from + (to - from) * (float(step) / 10), left);
        h.pump(5);
    }
    auto *container = dynamic_cast<juce::DragAndDropContainer *>(h.canvas);
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(container->isDragAndDropActive());
    const juce::String text = container->getCurrentDragDescription().toString();
    EXPECT_NE(jdrag_fromstring(text.toRawUTF8()), nullptr) << "the drag lives while it runs";
    h.sendAtWindow(to, {});
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return jpatcher_get_firstobject(target.patcher) != nullptr; }));

    t_object *made = jpatcher_get_firstobject(target.patcher);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(made)), K("panel"));
    t_rect r{};
    jbox_get_patching_rect(made, &r);
    EXPECT_NEAR(r.x, 150, 2);
    EXPECT_NEAR(r.y, 120, 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "dragobjectcreated"), log.end());
    EXPECT_EQ(jpatcher_get_firstobject(h.patcher), box) << "nothing made in the palette's own patcher";
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return jdrag_fromstring(text.toRawUTF8()) == nullptr; }))
        << "and goes when it is over";

    object_detach_byptr(heard, jbox_get_object(box));
    object_free(heard);
}

} // namespace

// After everything else: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

// The pointer to the screen's bottom-right corner, away from every window.
void parkPointer()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return;
    Screen *s = DefaultScreenOfDisplay(d);
    XWarpPointer(d, None, RootWindowOfScreen(s), 0, 0, 0, 0, WidthOfScreen(s) - 1, HeightOfScreen(s) - 1);
    XSync(d, False);
    XCloseDisplay(d);
    WindowHarness::pump(20);
}

} // namespace
