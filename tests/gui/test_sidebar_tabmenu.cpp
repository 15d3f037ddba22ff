// The action menu of a "?" tab: a right click on the tab pops up the
// interface's "tab_actionmenu" (plain commands); a view answering an
// enumeration message adds a header and its records (name; " name -
// digest" for objects; the digest for the rest), and the choice sends the
// command's message to the view, with the record's name and drag role.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/docwindows.h"
#include "kiv/fileformat.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/objdata.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "menu_picker.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

namespace fs = std::filesystem;
symbol *S(const char *s) { return gensym(s); }

// A view that lists three records and logs the messages it gets.
std::vector<std::string> g_heard;
struct ListingView {
    t_object ob;
};
void listDocs(ListingView *, t_atom_long *count, t_objectinfo **records, symbol **header)
{
    auto *r = reinterpret_cast<t_objectinfo *>(sysmem_newptrclear(3 * sizeof(t_objectinfo)));
    const char *rows[3][3] = {{"metro", "", "object"},
                              {"metro", "bang at intervals", "object"},
                              {"t1", "Tutorial 1: Basics", "tutorial"}};
    for (int i = 0; i < 3; ++i) {
        r[i].name = S(rows[i][0]);
        r[i].digest = S(rows[i][1]);
        r[i].dragrole = S(rows[i][2]);
    }
    *count = 3;
    *records = r;
    *header = S("Documents");
}
void anything(ListingView *, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += std::string(" ") + atom_getsym(av + i)->name;
    g_heard.push_back(line);
}

void loadInterface()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    m_obj_init();
    jsonreader_initclass();
    fileformat_init();
    if (fileformat_suffixtotype(S(".json")) == 0)
        fileformat_add(S(".json"), S("JSON"), 0, nullptr, nullptr);
    jmenu_init();
    const fs::path folder = fs::path(KIV_TEST_SOURCE_DIR) / "resources" / "interfaces";
    jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(folder.string()));
}

// Runs pops (which shows the menu) while a picker chooses pick; answers the
// item texts the menu showed.
// A menu opened while none of our windows has the focus closes at once (the
// last menu gives the focus back a moment after it closes): wait for it.
// A menu that should open is waited for (a click through the X server
// arrives after the tool ends); one that should not gets a moment.
template <class F> juce::StringArray popAndPick(const juce::String &pick, F pops, bool opens = true)
{
    EXPECT_TRUE(WindowHarness::pumpUntil([] { return juce::Process::isForegroundProcess(); }));
    guitest::MenuPicker picker(pick, true); // pressed: arrow keys skip the header
    pops();
    WindowHarness::pumpUntil([&] { return picker.seen; }, opens ? canvastest::waitMs : 300);
    WindowHarness::pump(50);
    return picker.items;
}

struct TabMenuTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        loadInterface();
        g_heard.clear();
    }
};

TEST_F(TabMenuTest, AViewsRecordsFollowItsPlainCommandsAndTheChoiceCarriesNameAndRole)
{
    ASSERT_TRUE(h.open(R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"boxes":[],"lines":[]}})"));
    t_jmenu *menu = jmenu_lookup(S("tab_actionmenu"));
    ASSERT_NE(menu, nullptr);
    static t_class *viewClass = [] {
        t_class *c = class_new("tabmenutest_view", nullptr, nullptr, long(sizeof(ListingView)), nullptr, 0, 0);
        class_addmethod(c, kiv::objsys::as_method(listDocs), "listtabdocs", A_CANT, 0);
        class_addmethod(c, kiv::objsys::as_method(anything), "anything", A_GIMME, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    if (!jcommand_lookup(S("tabdocs")))
        jmenu_add(menu, jcommand_new(S("tabdocs"), S("Documents"), S("owner"), S("owner"), S("listtabdocs"), S(""),
                                     S(""), S(""), 0, 0, S(""), S(""), S(""), S(""), S(""), 0, nullptr));
    auto *view = static_cast<t_object *>(object_alloc(viewClass));
    const auto point = h.screenPoint(20, 20);
    struct Case {
        const char *pick, *heard;
    };
    for (const Case c : {Case{" metro - bang at intervals", "tabdocs metro object"},
                         Case{"Tutorial 1: Basics", "tabdocs t1 tutorial"}, Case{"Inspector", "inspector"}}) {
        g_heard.clear();
        const auto items = popAndPick(c.pick, [&] { tabmenu_popup(view, nullptr, point.x, point.y); });
        EXPECT_EQ(items.joinIntoString("|"),
                  "Inspector|Dependencies|Documents|metro| metro - bang at intervals|Tutorial 1: Basics");
        EXPECT_EQ(g_heard, std::vector<std::string>{c.heard}) << c.pick;
    }
    // Dismissed: nothing is sent.
    g_heard.clear();
    popAndPick("no such item", [&] { tabmenu_popup(view, nullptr, point.x, point.y); });
    EXPECT_TRUE(g_heard.empty());
    object_free(view);
}

// Two subpatchers on tabs of their parent's window, the second named "?".
const char *kTabs = R"({"patcher":{"fileversion":1,"rect":[100,100,320,220],"showrootpatcherontab":0,"boxes":[)"
                    R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p one","patching_rect":[10,10,50,20],)"
                    R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[],"lines":[]}}},)"
                    R"({"box":{"kivclass":"newobj","id":"obj-2","text":"p ?","patching_rect":[90,10,50,20],)"
                    R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[],"lines":[]}}})"
                    R"(],"lines":[]}})";

TEST_F(TabMenuTest, ARightClickOnTheQuestionMarkTabPopsTheActionMenu)
{
    ASSERT_TRUE(h.open(kTabs));
    WindowHarness::pump(300); // the GUI library ignores a menu click just after a menu closed
    juce::Component *c = nullptr;
    object_method(h.view, S("getframecomponent"), &c);
    auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(c);
    ASSERT_NE(frame, nullptr);
    auto *tabs = frame->getTabBar();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getTabNames().joinIntoString("|"), "one|?");
    // A right click through the X server on each tab.
    ASSERT_TRUE(guitest::haveXdotool());
    h.flushPaint();
    auto rightClick = [&](int index, bool opens) {
        const auto centre = tabs->getTabbedButtonBar().getTabButton(index)->getScreenBounds().getCentre();
        return popAndPick(
            "no such item",
            [&] {
                guitest::xdotool(
                    {"mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y), "click", "3"});
            },
            opens);
    };
    const auto items = rightClick(1, true);
    EXPECT_TRUE(items.contains("Inspector")) << items.joinIntoString("|");
    EXPECT_TRUE(items.contains("Dependencies"));
    // A right click on the other tab pops nothing.
    WindowHarness::pump(300); // the GUI library ignores a menu click just after a menu closed
    const auto none = rightClick(0, false);
    EXPECT_TRUE(none.isEmpty()) << none.joinIntoString("|");
}

} // namespace

} // namespace KIV_TEST_UNIT
