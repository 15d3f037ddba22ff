// The object explorer in a patcher window's drawer, by name: the count
// label follows the search field ("m": one name, "TRO": none); tag clicks
// on the screen narrow the list (Hux alone, Shift-Ravlix beside it, All
// alone again); a narrow drawer wraps the tag row; "showdetails" gives the
// list the details' 90 pixels; the details show the default text, the
// catalogue's digest and a file's name, kind and location as plain text.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/pathcache_db_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/HypertextComponent.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/preferences.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "menu_picker.h"
#include "tests/core/files/watch_probe.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using windowtest::WindowHarness;
using windowtest::WindowTest;

symbol *K(const char *s) { return gensym(s); }

const char *kPlain = R"({"patcher":{"fileversion":1,"rect":[100,100,300,300],"boxes":[],"lines":[]}})";

// Seven entries: three plain (one "m" name), two Hux, one Ravlix, one
// palette object; no name or digest holds "tro".
const char *kCatalogue = R"({
  "mix": {"category": ["Basic"], "digest": "mixes two signals"},
  "line": {"category": ["Basic"], "digest": "ramps"},
  "newobj": {"category": ["Basic"], "digest": "Make an object"},
  "hux.osc": {"category": ["Hux Sources"]},
  "hux.gain": {"category": ["Hux Sources"]},
  "rvx.grab": {"category": ["Ravlix"]},
  "slider": {"palette": {"category": ["Sliders"], "caption": "Slider"}}
})";

std::vector<t_object *> boxesOf(t_object *patcher, const char *cls)
{
    std::vector<t_object *> out;
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == K(cls))
            out.push_back(b);
    return out;
}

t_rect rectOf(t_object *box)
{
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    return r;
}

struct ExplorerTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        jsonreader_initclass();
        m_obj_init();
        drawercontroller_initclass();
        // The first explorer after the kiv class defines the preferences.
        object_free(object_new(CLASS_BOX, K("explorer")));
        preferences_setlong("explorer_tab", 2);
        char tmpl[] = "/tmp/kivexplorerXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", kCatalogue);
        // A patcher whose name holds markup, on the search path (once a run).
        files = kivtest::tempHome() + "/explorer_files";
        static bool onPath = false;
        if (!onPath) {
            kivtest::writeFile(files + "/a&b<c>.kivpat", "{}");
            ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, files.c_str(), 0), 0);
            path_buildcache();
            onPath = true;
        }
        kiv::objdata::unload();
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);
    }
    void TearDown() override
    {
        // Which categories are open is kept for the next list: all of them.
        if (t_object *list = patcher ? one("obc") : nullptr)
            object_method(jbox_get_object(list), K("disclosecategory"), K(""));
        h.close();
        h.pump(30);
        kiv::objdata::unload();
        std::error_code ec;
        fs::remove_all(root, ec);
        WindowTest::TearDown();
    }
    // Opens the window and its drawer's Explorer tab.
    void open(long drawerWidth = 400)
    {
        drawercontroller_setwidth(drawerWidth);
        ASSERT_TRUE(h.open(kPlain));
        frame = dynamic_cast<kiv::PatcherFrameComponent *>(frameComponent());
        ASSERT_NE(frame, nullptr);
        t_object *controller = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
        drawercontroller_clicked(controller, K("Explorer"));
        ASSERT_TRUE(WindowHarness::pumpUntil([this] { return !frame->isAnimating(); }));
        view = static_cast<t_object *>(object_attr_getobj(controller, K("activeview")));
        ASSERT_NE(view, nullptr);
        explorer = static_cast<t_object *>(object_attr_getobj(view, K("owner")));
        ASSERT_NE(explorer, nullptr);
        patcher = static_cast<t_object *>(object_attr_getobj(view, K("patcher")));
        // The six tags in their order, by their texts.
        const auto buttons = boxesOf(patcher, "textbutton");
        ASSERT_EQ(buttons.size(), 7u); // with the category button
        tags.clear();
        for (const char *label : {"All", "UI Objects", "Kiv", "Hux", "Ravlix", "Patchers \xE2\x96\xBC"})
            for (t_object *b : buttons)
                if (symbol *t = object_attr_getsym(jbox_get_object(b), K("text")); t && std::string(t->name) == label)
                    tags.push_back(b);
        ASSERT_EQ(tags.size(), 6u);
        for (t_object *b : buttons)
            if (std::find(tags.begin(), tags.end(), b) == tags.end())
                categoryButton = b;
        settle();
    }
    juce::Component *frameComponent()
    {
        juce::Component *c = nullptr;
        object_method(h.view, K("getframecomponent"), &c);
        return c;
    }
    void settle()
    {
        h.pump(30);
        h.flushPaint();
    }
    t_object *one(const char *cls)
    {
        auto all = boxesOf(patcher, cls);
        return all.empty() ? nullptr : all.front();
    }
    // The count label's text: the label that is neither "Category" nor "Show".
    std::string count()
    {
        for (t_object *label : boxesOf(patcher, "comment")) {
            long ac = 0;
            t_atom *av = nullptr;
            std::string text;
            if (object_attr_getvalueof(jbox_get_object(label), K("text"), &ac, &av) != 0)
                continue;
            for (long i = 0; i < ac; ++i)
                text += (i ? " " : "") + std::string(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name
                                                                                 : std::to_string(atom_getlong(av + i)));
            sysmem_freeptr(av);
            if (text != "Category" && text != "Show")
                return text;
        }
        return "?";
    }
    long hiddenLines()
    {
        long n = 0;
        for (t_object *line : boxesOf(patcher, "host.line"))
            n += object_attr_getlong(jbox_get_object(line), K("hidden")) ? 1 : 0;
        return n;
    }
    void type(const std::string &keys)
    {
        t_object *search = jbox_get_object(one("searchentry"));
        for (char k : keys)
            object_method(search, K("key"), view, long(k), 0L, long(k));
    }
    void clearSearch()
    {
        const long escape = -3; // the key code of Escape
        object_method(jbox_get_object(one("searchentry")), K("key"), view, escape, 0L, 0L);
    }
    // A click in the middle of a box of the explorer's view, through the window.
    void clickBox(t_object *box, juce::ModifierKeys mods = {})
    {
        const t_rect r = rectOf(box);
        t_atom_long sx = 0, sy = 0;
        patcherview_canvas_to_screen(view, r.x + r.width / 2, r.y + r.height / 2, &sx, &sy);
        const juce::Point<float> at(float(sx - h.window->getScreenX()), float(sy - h.window->getScreenY()));
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        h.sendAtWindow(at, mods);
        h.sendAtWindow(at, mods.withFlags(left.getRawFlags()));
        h.sendAtWindow(at, mods);
        settle();
    }
    // A menu window goes after its menu (a picker made meanwhile would take
    // the next one, which may reuse its place, for the old one) and gives
    // the focus back a moment later: a menu opened before closes at once.
    void waitForNoMenu()
    {
        h.window->toFront(true);
        EXPECT_TRUE(WindowHarness::pumpUntil(
            [this] { return h.window->isActiveWindow() && juce::Process::isForegroundProcess(); }));
        EXPECT_TRUE(WindowHarness::pumpUntil([] {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (juce::Desktop::getInstance().getComponent(i)->getName() != "Object Explorer" &&
                    !dynamic_cast<kiv::KivTopLevelWindow *>(juce::Desktop::getInstance().getComponent(i)))
                    return false;
            return true;
        }));
    }
    std::vector<long> states()
    {
        std::vector<long> out;
        for (t_object *t : tags)
            out.push_back(long(object_attr_getlong(jbox_get_object(t), K("state"))));
        return out;
    }
    std::string details()
    {
        juce::Component *c = nullptr;
        object_method(view, K("getcontainedcomponent"), jbox_get_object(one("markup")), &c);
        auto *m = dynamic_cast<kiv::MarkupComponent *>(c);
        if (!m || !m->getLayout())
            return "?";
        const kiv::TextLayout &layout = m->getLayout()->getTextLayout();
        juce::String text;
        for (int i = 0; i < layout.getTokenCount(); ++i)
            text += layout.getToken(i).newline ? juce::String("\n") : layout.getToken(i).text;
        return text.toStdString();
    }
    void select(const char *name, const char *role)
    {
        t_object *list = jbox_get_object(one("obc"));
        object_attr_setsym(list, K("dragrole"), K(role));
        object_attr_setsym(list, K("selectedname"), K(name));
        settle();
    }

    std::string root, files;
    kiv::PatcherFrameComponent *frame = nullptr;
    t_object *view = nullptr, *explorer = nullptr, *patcher = nullptr;
    std::vector<t_object *> tags; // All, UI Objects, Kiv, Hux, Ravlix, Patchers
    t_object *categoryButton = nullptr;
};

TEST_F(ExplorerTest, TheCountFollowsTheSearchField)
{
    open();
    ASSERT_NE(one("obc"), nullptr) << "the name view";
    EXPECT_EQ(count(), "7 Items");
    type("m");
    EXPECT_EQ(count(), "1 Item");
    clearSearch();
    EXPECT_EQ(count(), "7 Items");
    type("TRO");
    EXPECT_EQ(count(), "0 Items");
    // Several letters search the digests too, in any case.
    clearSearch();
    type("RAMP");
    EXPECT_EQ(count(), "1 Item");
    // The window's grey shows left of the labels.
    t_atom_long sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, 2, 12, &sx, &sy);
    EXPECT_EQ(screenPixel(int(sx), int(sy)), 0xE8E8E8);
}

TEST_F(ExplorerTest, TagClicksOnTheScreenNarrowTheList)
{
    open();
    clickBox(tags[3]); // Hux
    EXPECT_EQ(states(), (std::vector<long>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(count(), "2 Items");
    clickBox(tags[4], juce::ModifierKeys::shiftModifier); // Ravlix
    EXPECT_EQ(states(), (std::vector<long>{0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(count(), "3 Items");
    clickBox(tags[1]); // UI Objects: alone
    EXPECT_EQ(states(), (std::vector<long>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(count(), "1 Item");
    clickBox(tags[0]); // All
    EXPECT_EQ(states(), (std::vector<long>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(count(), "7 Items");
    // A click on a tag already on keeps it on.
    clickBox(tags[0]);
    EXPECT_EQ(states(), (std::vector<long>{1, 0, 0, 0, 0, 0}));
}

TEST_F(ExplorerTest, ANarrowDrawerWrapsTheTagsAndDetailsGiveWayToTheList)
{
    open(220);
    t_rect view{};
    patcherview_get_rect(this->view, &view);
    ASSERT_EQ(view.width, 220);
    // Rows after the first start at x 50, each 24 lower; what lies below
    // moves down with them.
    const t_rect first = rectOf(tags[0]), last = rectOf(tags[5]);
    EXPECT_EQ(first.y, 4);
    EXPECT_GE(last.y, 28);
    EXPECT_EQ(int(last.y - 4) % 24, 0);
    double rows = (last.y - 4) / 24;
    bool atFifty = false;
    for (t_object *t : tags)
        atFifty = atFifty || (rectOf(t).x == 50 && rectOf(t).y > 4);
    EXPECT_TRUE(atFifty);
    const t_rect list = rectOf(one("obc"));
    EXPECT_EQ(list.y, 24 * rows + 48);
    EXPECT_EQ(list.height, view.height - (24 * rows + 48 + 90));
    EXPECT_EQ(rectOf(one("markup")).y, list.y + list.height);

    object_handlecommand(explorer, K("showdetails"), 0, nullptr, nullptr);
    EXPECT_EQ(rectOf(one("obc")).height, list.height + 90);
    EXPECT_EQ(object_attr_getlong(jbox_get_object(one("markup")), K("hidden")), 1);
    EXPECT_EQ(hiddenLines(), 1);
    object_handlecommand(explorer, K("showdetails"), 0, nullptr, nullptr);
    EXPECT_EQ(rectOf(one("obc")).height, list.height);
    EXPECT_EQ(object_attr_getlong(jbox_get_object(one("markup")), K("hidden")), 0);
    EXPECT_EQ(hiddenLines(), 0);
}

TEST_F(ExplorerTest, DetailsShowEntriesAndFilesAsPlainText)
{
    open();
    EXPECT_NE(details().find("bject"), std::string::npos) << details(); // the default text
    select("newobj", "object");
    EXPECT_EQ(details(), "newobj\n\nMake an object");
    select("a&b<c>.kivpat", "patcher");
    const std::string text = details();
    EXPECT_EQ(text.rfind("a&b<c>.kivpat\n\nKind:", 0), 0u) << text;
    EXPECT_NE(text.find("\nLocation:"), std::string::npos) << text;
    EXPECT_NE(text.find(files + "/a&b<c>.kivpat"), std::string::npos) << text;
    // A name not on the search path shows alone.
    select("nowhere.kivpat", "patcher");
    EXPECT_EQ(details(), "nowhere.kivpat\n\n");
    select("../files/a&b<c>.kivpat", "patcher");
    EXPECT_EQ(details(), "../files/a&b<c>.kivpat\n\n") << "never looked up";
}

TEST_F(ExplorerTest, CreationNeedsAnUnlockedTargetAndAChosenName)
{
    open();
    EXPECT_EQ(object_commandenabled(explorer, K("help")), 0) << "nothing chosen";
    select("mix", "object");
    EXPECT_EQ(object_commandenabled(explorer, K("help")), 1);
    EXPECT_EQ(object_commandenabled(explorer, K("makeone")), 0) << "no active window";
    EXPECT_EQ(object_commandenabled(explorer, K("iconzoomin")), 0) << "the name view";
    EXPECT_EQ(object_commandenabled(explorer, K("explorer_option_hideaftercreate")), 0) << "in a drawer";
    EXPECT_EQ(object_commandenabled(explorer, K("explorer_option_listexamples")), 1);
    // The window in front, as the application marks it: its view is the
    // target while it is unlocked.
    auto *kiv = reinterpret_cast<t_kivobject *>(K("kiv")->thing);
    ASSERT_NE(kiv, nullptr);
    t_object *before = kiv->activenonfloatingwindow;
    kiv->activenonfloatingwindow = h.windowObject;
    struct Case {
        long locked;
        long enabled;
    };
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        reinterpret_cast<t_patcherview *>(h.view)->locked = char(c.locked); // test views only
        EXPECT_EQ(object_commandenabled(explorer, K("makeone")), c.enabled) << "locked " << c.locked;
    }
    kiv->activenonfloatingwindow = before;
}

TEST_F(ExplorerTest, TheDrawerKeepsTheFloatingWindowsPlace)
{
    t_atom rect[4];
    for (int i = 0; i < 4; ++i)
        atom_setlong(rect + i, 300 + i);
    ASSERT_EQ(preferences_setatoms("explorer_rect", 4, rect), 0);
    open(260); // the drawer's view takes its size
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(preferences_getatoms("explorer_rect", &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(atom_getlong(av + i), 300 + i);
    sysmem_freeptr(av);
}

TEST_F(ExplorerTest, TheViewKindChangesTheListAndIsRemembered)
{
    open();
    object_handlecommand(explorer, K("viewbyicon"), 0, nullptr, nullptr);
    settle();
    const bool icons = one("iconpalette") != nullptr; // the icon box comes with the palettes
    EXPECT_EQ(one("obc"), nullptr);
    EXPECT_EQ(preferences_getlong("explorer_tab"), 1);
    EXPECT_EQ(object_commandenabled(explorer, K("iconzoomin")), 1);
    if (icons) {
        EXPECT_EQ(count(), "7 Items");
        EXPECT_EQ(rectOf(one("iconpalette")).y, 48);
    } else {
        EXPECT_EQ(count(), "0 Items") << "no icon view in this build";
    }
    object_handlecommand(explorer, K("viewbyname"), 0, nullptr, nullptr);
    settle();
    ASSERT_NE(one("obc"), nullptr);
    EXPECT_EQ(one("iconpalette"), nullptr);
    EXPECT_EQ(count(), "7 Items");
    EXPECT_EQ(preferences_getlong("explorer_tab"), 2);
    EXPECT_EQ(object_commandenabled(explorer, K("iconzoomin")), 0);
}

TEST_F(ExplorerTest, TheCategoryMenuDisclosesOneCategoryOrAll)
{
    open();
    struct Case {
        const char *pick;
        const char *count;
    };
    for (const Case c : {Case{"Ravlix", "1 Item"}, Case{"Show All", "7 Items"}}) {
        waitForNoMenu();
        guitest::MenuPicker picker(c.pick, true);
        // A click through the X server: the menu opens on the press and
        // stays open after the release, as under a user's hand.
        const t_rect r = rectOf(categoryButton);
        t_atom_long sx = 0, sy = 0;
        patcherview_canvas_to_screen(view, r.x + r.width / 2, r.y + r.height / 2, &sx, &sy);
        const std::string click =
            "xdotool mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy) + " click 1";
        ASSERT_EQ(std::system(click.c_str()), 0);
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return picker.seen; })) << c.pick;
        settle();
        EXPECT_EQ(picker.items, (juce::StringArray{"Show All", "Basic", "Hux Sources", "Ravlix", "Sliders"}));
        EXPECT_EQ(count(), c.count) << c.pick;
    }
}

} // namespace

namespace {

// The explorer's top-level window, found by its title; null when there is none.
kiv::KivTopLevelWindow *explorerWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (w->getName() == "Object Explorer")
                return w;
    return nullptr;
}

struct FloatingExplorer : ExplorerTest {
    t_object *floating() { return static_cast<t_object *>(K("##explorer##")->thing); }
    t_object *show() { return static_cast<t_object *>(object_method(floating(), K("show"), nullptr)); }
    static std::vector<double> rectOfView(t_object *v)
    {
        t_rect r{};
        patcherview_get_rect(v, &r);
        return {r.x, r.y, r.width, r.height};
    }
    static std::vector<double> savedRect()
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        if (preferences_getatoms("explorer_rect", &ac, &av) == 0) {
            for (long i = 0; i < ac; ++i)
                out.push_back(atom_getfloat(av + i));
            sysmem_freeptr(av);
        }
        return out;
    }
};

TEST_F(FloatingExplorer, OpensWhereItWasOrNextToThePointAndRemembersWhereItWent)
{
    ASSERT_TRUE(h.open(kPlain));
    t_object *controller = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
    t_atom rect[4];
    for (int i = 0; i < 4; ++i)
        atom_setlong(rect + i, i < 2 ? 100 : 450);
    ASSERT_EQ(preferences_setatoms("explorer_rect", 4, rect), 0);
    // A point at 0 leaves the window at its rectangle.
    drawercontroller_objectexplorer(controller, 0, 0, 0);
    ASSERT_NE(floating(), nullptr) << "bound by name";
    t_object *v = show();
    ASSERT_NE(v, nullptr);
    h.pump(50);
    EXPECT_EQ(rectOfView(v), (std::vector<double>{100, 100, 450, 450}));
    ASSERT_NE(explorerWindow(), nullptr) << "a window of its own";
    EXPECT_EQ(explorerWindow()->getScreenBounds().getPosition(), juce::Point<int>(100, 100));
    // Next to a point: centred on it, 10 px inside the display's left
    // edge, 40 px below it.
    t_atom_long sx = 0, sy = 0;
    patcherview_canvas_to_screen(h.view, 50, 60, &sx, &sy);
    drawercontroller_objectexplorer(controller, 0, 50, 60);
    h.pump(50);
    const std::vector<double> placed{10, double(sy + 40), 450, 450};
    EXPECT_EQ(rectOfView(v), placed);
    EXPECT_EQ(object_method(floating(), K("show"), nullptr), v) << "the same window";

    // Closing frees the window and saves where it was; the next one opens
    // there with the search cleared.
    t_object *search = nullptr;
    for (t_object *b = jpatcher_get_firstobject(static_cast<t_object *>(object_attr_getobj(v, K("patcher")))); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == K("searchentry"))
            search = jbox_get_object(b);
    ASSERT_NE(search, nullptr);
    object_method(search, K("key"), v, long('m'), 0L, long('m'));
    object_method(v, K("close"));
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return explorerWindow() == nullptr; }));
    EXPECT_EQ(savedRect(), placed);
    t_object *again = show();
    ASSERT_NE(again, nullptr);
    h.pump(50);
    EXPECT_EQ(rectOfView(again), placed);
    for (t_object *b = jpatcher_get_firstobject(static_cast<t_object *>(object_attr_getobj(again, K("patcher")))); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == K("searchentry"))
            EXPECT_EQ(object_attr_getsym(jbox_get_object(b), K("text")), K(""));
    object_method(again, K("close"));
    EXPECT_TRUE(WindowHarness::pumpUntil([] { return explorerWindow() == nullptr; }));
}

} // namespace

namespace {

// A file database of three patchers, two of them bpatchers.
struct QueryTag : ExplorerTest {
    void SetUp() override
    {
        ExplorerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_kiv_enabledatabase = 1;
        folder = root + "/db";
        for (const char *f : {"bp1.kivpat", "bp2.kivpat", "plain.kivpat"})
            kivtest::writeFile(folder + "/" + f, std::string("{\"patcher\":{\"tags\":\"") +
                                                     (f[0] == 'b' ? "bpatcher" : "") + "\",\"boxes\":[]}}");
        ASSERT_TRUE(kiv::pathcache::openForTest(root + "/files.db3"));
        pathcache_role_define(K("patcher"), 0);
        long done = 0;
        ASSERT_EQ(pathcache_addfolder_do(watchtest::folderId(folder), 0, 1, &done, "sig"), 0);
        pathcache_finalize();
        kiv::pathcache::flush();
    }
    void TearDown() override
    {
        ExplorerTest::TearDown();
        pathcache_free();
        g_kiv_enabledatabase = 0;
    }
    // A press on a box of the explorer's view and, later, its release.
    juce::Point<float> at(t_object *box)
    {
        const t_rect r = rectOf(box);
        t_atom_long sx = 0, sy = 0;
        patcherview_canvas_to_screen(view, r.x + r.width / 2, r.y + r.height / 2, &sx, &sy);
        return {float(sx - h.window->getScreenX()), float(sy - h.window->getScreenY())};
    }
    void press(t_object *box)
    {
        h.sendAtWindow(at(box), {});
        h.sendAtWindow(at(box), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    }
    void release(t_object *box)
    {
        h.sendAtWindow(at(box), {});
        settle();
    }
    std::string text(t_object *box) { return object_attr_getsym(jbox_get_object(box), K("text"))->name; }
    // Pumps the message loop with the scheduler's clocks running, as the
    // application does, until cond holds or ms pass.
    static bool pumpWithClocks(const std::function<bool()> &cond, int ms)
    {
        systimer_start();
        sched_poll(1);
        scheduler_tickmainthread();
        const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
        bool ok = false;
        while (!(ok = cond()) && juce::Time::getMillisecondCounter() < end) {
            sched_dequeue();
            sched_poll(1);
            scheduler_tickmainthread();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        systimer_stop();
        return ok;
    }
    std::string folder;
};

TEST_F(QueryTag, AQuickPressIsAClickAndAHoldOpensTheKindMenu)
{
    open();
    // Released at once: the tag alone, with the database's patchers.
    press(tags[5]);
    release(tags[5]);
    EXPECT_EQ(states(), (std::vector<long>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(count(), "3 Items");
    // The menu's time passes: nothing opens after the click.
    {
        waitForNoMenu();
        guitest::MenuPicker none("");
        EXPECT_FALSE(pumpWithClocks([&] { return none.seen; }, 450));
    }
    EXPECT_EQ(text(tags[5]), "Patchers \xE2\x96\xBC");

    clickBox(tags[0]);
    EXPECT_EQ(count(), "7 Items");
    // Held: the menu of kinds, the current one ticked; a choice renames the
    // tag and shows that kind alone.
    waitForNoMenu();
    // The button held through the X server, as under a user's hand.
    guitest::MenuPicker picker("Bpatchers", true);
    const juce::Point<int> p = h.window->getScreenPosition() + at(tags[5]).toInt();
    ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) +
                           " mousedown 1")
                              .c_str()),
              0);
    ASSERT_TRUE(pumpWithClocks([&] { return picker.seen; }, canvastest::waitMs));
    EXPECT_TRUE(pumpWithClocks([&] { return text(tags[5]) != "Patchers \xE2\x96\xBC"; }, canvastest::waitMs));
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    settle();
    EXPECT_EQ(picker.tickedItem, "Patchers");
    EXPECT_EQ(picker.items.size(), 10);
    EXPECT_EQ(text(tags[5]), "Bpatchers \xE2\x96\xBC");
    EXPECT_EQ(states(), (std::vector<long>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(count(), "2 Items");
}

} // namespace

} // namespace KIV_TEST_UNIT
