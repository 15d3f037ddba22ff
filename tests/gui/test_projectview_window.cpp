// A project view box in a patcher window: the sample model's 15 rows under
// four headers in white and (243, 246, 249), the selected row blue, a
// header's open/close strip, the grey "+" of an empty client, menu choices
// reaching the model, Delete reaching a client, and files dropped on a row.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/projectview_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/fileformat.h"
#include "kiv/project.h"
#include "kivtest.h"
#include "menu_picker.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::projectview::ProjectViewComponent;
using windowtest::patcherJson;
using windowtest::WindowHarness;
using windowtest::WindowTest;

std::string rgb(long p)
{
    return std::to_string((p >> 16) & 0xFF) + " " + std::to_string((p >> 8) & 0xFF) + " " + std::to_string(p & 0xFF);
}

// A client of one category with two rows that notes what is deleted.
struct Deletes {
    t_object ob;
    std::vector<std::string> *log;
};
char s_ref;
t_atom_long del_num(Deletes *) { return 1; }
void *del_ref(Deletes *, long) { return &s_ref; }
t_atom_long del_items(Deletes *, void *) { return 2; }
void del_item(Deletes *, void *, long, const char **name, const char **kind, long *flags)
{
    *name = "row";
    *kind = "file";
    *flags = 2;
}
void del_delete(Deletes *x, void *ref, long i)
{
    x->log->push_back(std::string(ref == &s_ref ? "deleteitem ref " : "deleteitem ? ") + std::to_string(i));
}

t_class *deletesClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pvtest_deletes", nullptr, nullptr, long(sizeof(Deletes)), nullptr, 0, 0);
        using kiv::objsys::as_method;
        class_addmethod(k, as_method(del_num), "getnumcategories", A_CANT, 0);
        class_addmethod(k, as_method(del_ref), "getcategoryreference", A_CANT, 0);
        class_addmethod(k, as_method(del_items), "getnumitemsforcategory", A_CANT, 0);
        class_addmethod(k, as_method(del_item), "getitemincategory", A_CANT, 0);
        class_addmethod(k, as_method(del_delete), "deleteitem", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// The box at canvas (10, 10), 380 x 280; header and row heights 22.
constexpr double kX = 10, kY = 10, kRow = 22;

struct ProjectViewWindow : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        projectview_initclass();
        fileformat_add(gensym(".js"), gensym("TEXT"), 0, gensym("JavaScript"), gensym("javascript"));
        fileformat_add(gensym(".aif"), gensym("AIFF"), 0, gensym("AIFF Audio"), gensym("audiofile"));
        char tmpl[] = "/tmp/kivprojectviewXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        for (t_object *o : clients) {
            kiv::projectview::forgetClient(o);
            object_free(o);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    t_object *open(t_object *model = nullptr)
    {
        const std::string extra =
            model ? "\"model\": " + std::to_string(reinterpret_cast<t_ptr_int>(model)) : std::string();
        if (!h.open(patcherJson({{"pv", kX, kY, 380, 280, extra, "projectview"}})))
            return nullptr;
        settle();
        return h.box("pv");
    }
    ProjectViewComponent *component(t_object *box)
    {
        juce::Component *c = nullptr;
        object_method(h.view, gensym("getcontainedcomponent"), box, &c);
        return dynamic_cast<ProjectViewComponent *>(c);
    }
    t_object *client(t_class *c)
    {
        auto *o = static_cast<t_object *>(object_alloc(c));
        clients.push_back(o);
        kiv::projectview::trustClient(o);
        return o;
    }
    void settle()
    {
        h.pump(30);
        h.flushPaint();
    }
    // Right-clicks row n through the X server and picks `item` from its
    // menu; the menu's items. A click made of events sent to the window
    // holds its button down all through the menu, which closes it at times;
    // under a user's hand the menu opens on the press and stays open after
    // the release. The last menu's window goes first (a picker made while it
    // is there would take it for the new one), then the window has the
    // focus: a menu opened without it closes at once.
    std::string pickFromRowMenu(int n, const char *item)
    {
        EXPECT_TRUE(WindowHarness::pumpUntil([] {
            auto &d = juce::Desktop::getInstance();
            for (int i = 0; i < d.getNumComponents(); ++i)
                if (!dynamic_cast<kiv::KivTopLevelWindow *>(d.getComponent(i)))
                    return false;
            return true;
        }));
        h.window->toFront(true);
        EXPECT_TRUE(WindowHarness::pumpUntil(
            [this] { return h.window->isActiveWindow() && juce::Process::isForegroundProcess(); }));
        guitest::MenuPicker picker(item, true);
        const juce::Point<int> at = h.screenPoint(kX + 150, kY + n * kRow + 11);
        // A synced move waits until the pointer leaves where it was, so it
        // starts from the corner, where no row is.
        const std::string click = "timeout 10 xdotool mousemove 0 0 mousemove --sync " + std::to_string(at.x) + " " +
                                  std::to_string(at.y) + " click 3";
        EXPECT_EQ(std::system(click.c_str()), 0);
        EXPECT_TRUE(WindowHarness::pumpUntil([&] { return picker.seen; })) << item;
        settle();
        return picker.items.joinIntoString(", ").toStdString();
    }
    // A flat point of row n of the tree, right of any text.
    long rowPixel(int n) const { return h.pixelAt(kX + 340, kY + n * kRow + 11); }
    static t_atom_long ask(t_object *model, const char *msg, void *ref)
    {
        return t_atom_long(reinterpret_cast<t_ptr_int>(object_method(model, gensym(msg), ref)));
    }
    std::string root;
    std::vector<t_object *> clients;
};

TEST_F(ProjectViewWindow, SampleModelRowsColoursAndSelection)
{
    t_object *box = open();
    ASSERT_NE(box, nullptr);
    ProjectViewComponent *c = component(box);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getRoot()->getNumSubItems(), 4);
    EXPECT_EQ(c->getTree()->getNumRowsInTree(), 15 + 4);
    // Rows: 0 PATCHERS, 1-3 its rows (even, odd, even), 4 MEDIA ...
    EXPECT_EQ(rgb(rowPixel(1)), "243 246 249");
    EXPECT_EQ(rgb(rowPixel(2)), "255 255 255");
    EXPECT_EQ(rgb(rowPixel(3)), "243 246 249");
    kivtest::PostCapture cap;
    h.click(kX + 150, kY + 2 * kRow + 11);
    settle();
    EXPECT_TRUE(h.pumpUntil([&] { return rgb(rowPixel(2)) == "70 136 197"; })) << rgb(rowPixel(2));
    EXPECT_EQ(rgb(rowPixel(3)), "243 246 249");
    std::string said = cap.log();
    for (const std::string &t : cap.texts())
        said += t + "\n";
    EXPECT_NE(said.find("click on PATCHERS item index 1"), std::string::npos) << said;
    // The header's open/close strip closes it without selecting it.
    h.click(kX + 12, kY + 11);
    settle();
    EXPECT_EQ(c->getTree()->getNumRowsInTree(), 12 + 4);
    EXPECT_FALSE(c->getRoot()->getSubItem(0)->isSelected());
    EXPECT_TRUE(h.pumpUntil([&] { return rgb(rowPixel(2)) == "243 246 249"; }))
        << "MEDIA's first row moved up: " << rgb(rowPixel(2));
}

TEST_F(ProjectViewWindow, EmptyClientShowsAGreyPlus)
{
    static t_class *empty = [] {
        t_class *k = class_new("pvtest_empty", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    t_object *box = open(client(empty));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(component(box), nullptr);
    EXPECT_EQ(component(box)->getTree()->getNumRowsInTree(), 0);
    int grey = 0;
    EXPECT_TRUE(h.pumpUntil([&] {
        grey = 0;
        for (int y = 100; y < 180; ++y)
            for (int x = 150; x < 230; ++x)
                grey += rgb(h.pixelAt(kX + x, kY + y)) == "130 130 130" ? 1 : 0;
        return grey > 100;
    })) << grey;
}

TEST_F(ProjectViewWindow, MenuChoicesReachTheModel)
{
    t_object *box = open();
    ASSERT_NE(box, nullptr);
    ProjectViewComponent *c = component(box);
    ASSERT_NE(c, nullptr);
    t_object *model = c->getClient();
    kivtest::PostCapture cap;
    // Each choice on the first patcher's row, and what the next menu or the
    // view shows of it.
    const char *global = "Open, Remove From Project, Create Local Revision";
    const char *local = "Open, Remove From Project, Use Global Revision";
    struct Case {
        const char *pick, *shown;
    } cases[] = {
        {"Open", global},
        {"Create Local Revision", global},
        {"Use Global Revision", local},
        {"Remove From Project", global},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pick);
        EXPECT_EQ(pickFromRowMenu(1, k.pick), k.shown);
    }
    std::string said;
    for (const std::string &t : cap.texts())
        said += t + "\n";
    EXPECT_NE(said.find("opening the item toplevel.kivpat\n"), std::string::npos) << said;
    EXPECT_EQ(ask(model, "getnumitemsforcategory", gensym("PATCHERS")), 2);
    EXPECT_EQ(c->getTree()->getNumRowsInTree(), 14 + 4) << "the model refreshed the view";
}

TEST_F(ProjectViewWindow, DeleteSendsDeleteItemForARowOnly)
{
    std::vector<std::string> log;
    t_object *o = client(deletesClass());
    reinterpret_cast<Deletes *>(o)->log = &log;
    t_object *box = open(o);
    ASSERT_NE(box, nullptr);
    h.click(kX + 150, kY + 11); // the header
    settle();
    h.key(juce::KeyPress(juce::KeyPress::deleteKey));
    settle();
    EXPECT_TRUE(log.empty());
    h.click(kX + 150, kY + 2 * kRow + 11);
    settle();
    h.key(juce::KeyPress(juce::KeyPress::deleteKey));
    settle();
    EXPECT_EQ(log, std::vector<std::string>{"deleteitem ref 1"});
    EXPECT_EQ(component(box)->getTree()->getNumSelectedItems(), 0);
}

TEST_F(ProjectViewWindow, JavaScriptDroppedOnACodeRowLandsAfterItAnAiffIsRefused)
{
    t_object *box = open();
    ASSERT_NE(box, nullptr);
    ProjectViewComponent *c = component(box);
    ASSERT_NE(c, nullptr);
    t_object *model = c->getClient();
    const std::string js = root + "/dropped.js", aif = root + "/dropped.aif";
    kivtest::writeFile(js, "post('x');\n");
    kivtest::writeFile(aif, "FORM");
    // Rows: 0 PATCHERS +3, 4 MEDIA +4, 9 CODE, 10 manipulator.js.
    juce::TreeView *tree = c->getTree();
    const int y = 10 * int(kRow) + 11;
    ASSERT_TRUE(tree->isInterestedInFileDrag({aif.c_str()}));
    tree->filesDropped({aif.c_str()}, 150, y);
    settle();
    EXPECT_EQ(ask(model, "getnumitemsforcategory", gensym("CODE")), 5) << "refused";
    tree->filesDropped({js.c_str()}, 150, y);
    settle();
    ASSERT_EQ(ask(model, "getnumitemsforcategory", gensym("CODE")), 6);
    const char *name = nullptr, *kind = nullptr;
    long flags = 0;
    object_method(model, gensym("getitemincategory"), gensym("CODE"), 1L, &name, &kind, &flags);
    EXPECT_STREQ(name, "dropped.js");
    EXPECT_STREQ(kind, "javascript");
    EXPECT_EQ(flags, 2) << "explicit, not local";
    EXPECT_EQ(tree->getNumRowsInTree(), 16 + 4);
}

} // namespace

} // namespace KIV_TEST_UNIT
