// The documentation sidebar in a patcher window's drawer: the Reference tab
// makes it for its window; it follows the selection of that window's view
// (one box, two, a subpatcher's help name), shows the operators of a bound
// class namespace when nothing is selected and keeps following the active
// window after that; entry details with escaped headings; the back and
// forward history; its layout; document links on the search path.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "docwindow_recorder.h"
#include "jpatcherlib/documentation/RefBar.h"
#include "jpatcherlib/documentation/refbarwindow_internal.h"
#include "jpatcherlib/windows/DrawerComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/docwindows.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "kiv/sysmem.h"
#include "window_harness.h"
#include "xdotool_run.h"

// Answers a colour as 0xRRGGBB: the value expected below, 0xDEE4EA, is red 222, green 228, blue
// 234. It is declared outside the test namespace because the definition is a global function.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

namespace fs = std::filesystem;
using kiv::docwin::SidebarParts;
symbol *S(const char *s) { return gensym(s); }

// Parses the text into a dictionary that the caller owns; the fixture frees the ones it makes in
// TearDown.
t_dictionary *dictFromJson(const std::string &json)
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // A number to begin with, so that a parse that leaves the atom untouched ends in null and not
    // in a stray pointer.
    atom_setlong(&result, 0);
    jsonreader_parse(r, json.c_str(), &result);
    object_free(r);
    return atom_gettype(&result) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(&result)) : nullptr;
}

// Class information the test stands in, by (namespace, name).
std::map<std::pair<std::string, std::string>, t_dictionary *> g_info;
// Uses find, so that asking for an unknown pair adds no entry to the map. A null symbol is looked
// up as an empty name. The dictionaries answered stay owned by g_info.
t_dictionary *source(symbol *ns, symbol *name)
{
    auto it = g_info.find({ns ? ns->name : "", name ? name->name : ""});
    return it == g_info.end() ? nullptr : it->second;
}

// Long enough to show in the operator test that a heading keeps the whole name.
const std::string kLongName(700, 'n');

const char *kBoxes = R"({"patcher":{"fileversion":1,"rect":[60,60,400,300],%NS%"boxes":[
 {"box":{"kivclass":"comment","id":"comment","text":"a","patching_rect":[20,20,70,22]}},
 {"box":{"kivclass":"panel","id":"panel","patching_rect":[20,70,70,22]}},
 {"box":{"kivclass":"newobj","id":"sub","text":"p sub","patching_rect":[20,120,70,22],
   "patcher":{"fileversion":1,"rect":[0,0,200,200],"boxes":[],"lines":[]}}}],"lines":[]}})";

// The key brings its own comma, so the JSON stays valid both ways: "NS" puts
// "classnamespace":"NS", before "boxes", and null just takes the four characters of %NS% out.
std::string patcherText(const char *ns)
{
    std::string s = kBoxes;
    const std::string key = ns ? std::string("\"classnamespace\":\"") + ns + "\"," : "";
    s.replace(s.find("%NS%"), 4, key);
    return s;
}

template <class C> C *findComponent(juce::Component *root)
{
    if (!root)
        return nullptr;
    if (auto *c = dynamic_cast<C *>(root))
        return c;
    for (auto *child : root->getChildren())
        if (auto *c = findComponent<C>(child))
            return c;
    return nullptr;
}

// The dictionaries belong to the fixture for one test. open and openReference fill frame,
// controller and sidebar in that order; parts and the helpers built on it must not run before
// sidebar is set.
struct SidebarTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        m_obj_init();
        drawercontroller_initclass();
        drawercontroller_setwidth(250);
        // The second see-also has no entry in g_info and its name holds markup, so one case covers
        // both the missing description and the escaping.
        g_info[{"box", "comment"}] = dictFromJson(
            R"({"digest":"Output a bang at intervals","description":"Sends bangs regularly",)"
            R"("methods":{"stop":{"digest":"stops metro","description":"Stop it"},"start":{"digest":"starts"}},)"
            R"("seealsos":{"panel":{},"<a href=x>evil":{}}})");
        g_info[{"box", "panel"}] = dictFromJson(R"({"digest":"Count bangs","description":"Counts"})");
        // The selection test expects this entry for the "p sub" box: a subpatcher is looked up as
        // "patcher", not by its text.
        g_info[{"box", "patcher"}] = dictFromJson(R"({"digest":"A patcher within","description":"Sub"})");
        g_info[{"NS", "+"}] = dictFromJson(R"({"digest":"add","description":"Adds two values"})");
        g_info[{"NS", "a&b<c>"}] = dictFromJson(R"({"digest":"odd","description":"Odd name"})");
        g_info[{"NS", kLongName}] = dictFromJson(R"({"digest":"long","description":"Long name"})");
        refpage_setinfosource(source);
        // Four operators in Math and one in Time make the five rows that the tests count. Of their
        // names, "met" is found in metro alone.
        ops = dictFromJson(std::string(R"({"Math":{"+":{"digest":"add"},"count":{"digest":"count them"},)") +
                           R"("a&b<c>":{"digest":"odd"},")" + kLongName + R"(":{"digest":"long"}},)" +
                           R"("Time":{"metro":{"digest":"bang at intervals"}}})");
        // The symbol carries the operator list for its namespace. It is a bare pointer, so
        // TearDown clears it before ops is freed.
        S("NS")->thing = reinterpret_cast<t_object *>(ops);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            // Cleared first, so that the kiv object does not point to a window about to close.
            if (t_object *kiv = S("kiv")->thing)
                object_attr_setobj(kiv, S("activewindow"), nullptr);
            // The window closes, and its sidebar with it, before the information they read is
            // freed.
            h.close();
            WindowHarness::pump(30);
        }
        refpage_setinfosource(nullptr);
        S("NS")->thing = nullptr;
        for (auto &[k, d] : g_info)
            if (d)
                object_free(d);
        g_info.clear();
        if (ops)
            object_free(ops);
        WindowTest::TearDown();
    }

    // Opens the patcher and its Reference tab; the sidebar follows the
    // window when it is the active one.
    void open(const char *ns, bool active = true)
    {
        ASSERT_TRUE(h.open(patcherText(ns)));
        openReference(active);
    }
    void openReference(bool active = true)
    {
        frame = nullptr;
        juce::Component *c = nullptr;
        object_method(h.view, S("getframecomponent"), &c);
        frame = dynamic_cast<kiv::PatcherFrameComponent *>(c);
        ASSERT_NE(frame, nullptr);
        controller = static_cast<t_object *>(object_attr_getobj(h.view, S("drawercontroller")));
        ASSERT_NE(controller, nullptr);
        t_object *kiv = S("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        // Set before the click, because a sidebar made while its window is not the active one
        // follows nothing at first.
        object_attr_setobj(kiv, S("activewindow"), active ? h.windowObject : nullptr);
        drawercontroller_clicked(controller, S("Reference"));
        // Positions settle once the animation has stopped, and the layout test measures them.
        ASSERT_TRUE(WindowHarness::pumpUntil([this] { return frame->isDrawerOpen() && !frame->isAnimating(); }));
        WindowHarness::pump(30);
        auto *view = static_cast<t_object *>(object_attr_getobj(controller, S("activeview")));
        ASSERT_NE(view, nullptr);
        // The controller knows the view on its active tab, and the object that owns this view is
        // the sidebar. Its class is checked below because sidebarParts is handed this object from
        // then on.
        sidebar = static_cast<t_object *>(object_attr_getobj(view, S("owner")));
        ASSERT_NE(sidebar, nullptr);
        ASSERT_EQ(object_classname(sidebar), S("refbarwindow"));
    }
    // Asked anew at each use, since the parts change with what is shown: the operators link is
    // null in "box" and present once an operator of NS is shown.
    SidebarParts parts() const { return kiv::docwin::sidebarParts(sidebar); }
    static std::string text(t_object *box)
    {
        symbol *s = box ? object_attr_getsym(box, S("text")) : nullptr;
        return s ? s->name : "";
    }
    // Sets the view's whole selection in one step, as a list of box objects; an empty list clears
    // it. The pump gives the sidebar time to follow.
    void select(std::vector<const char *> ids)
    {
        std::vector<t_atom> av(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            atom_setobj(&av[i], h.box(ids[i]));
        object_attr_setvalueof(h.view, S("selectedboxes"), long(av.size()), av.data());
        WindowHarness::pump(20);
    }
    // Null when the view's component holds no RefBarComponent; rows then answers an empty list.
    kiv::RefBar *refbarModel() const
    {
        juce::Component *c = nullptr;
        object_method(parts().view, S("getcomponent"), &c);
        auto *rb = findComponent<kiv::RefBarComponent>(c);
        return rb ? &rb->getModel() : nullptr;
    }
    // Rows the filter leaves, by name.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        kiv::RefBar *m = refbarModel();
        for (int s = 0; m && s < m->getNumSections(); ++s) {
            void *sec = m->getSectionAtIndex(s);
            // Here r counts within the rows that the filter left in this section, not within all
            // its entries, so nthMarked and not a plain index finds the entry.
            for (int r = 0; r < m->getNumRowsForSection(sec); ++r)
                out.push_back(kiv::RefBar::nthMarked(sec, r)->name->name);
        }
        return out;
    }
    t_rect rectOf(t_object *box) const
    {
        t_rect r{};
        jbox_get_rect_for_view(box, parts().view, &r);
        return r;
    }
    // The reply itself says whether the command is enabled, as null or not null; what the call
    // leaves in handled is not looked at.
    bool enabled(const char *command) const
    {
        long handled = 0;
        return object_method(sidebar, S("updatecommand"), S(command), &handled) != nullptr;
    }
    void link(const char *message, std::vector<const char *> words)
    {
        std::vector<t_atom> av(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            atom_setsym(&av[i], S(words[i]));
        object_method(sidebar, S(message), reinterpret_cast<void *>(long(av.size())), av.data());
    }

    kiv::PatcherFrameComponent *frame = nullptr;
    t_object *controller = nullptr;
    t_object *sidebar = nullptr;
    juce::int64 clock = juce::Time::currentTimeMillis();
    t_dictionary *ops = nullptr;
};

TEST_F(SidebarTest, TheReferenceTabMakesTheSidebarForItsWindowsView)
{
    open(nullptr);
    // Made with (name, ignored, view): the window's view is its owner.
    EXPECT_EQ(object_attr_getobj(sidebar, S("ownerpatcherview")), h.view);
    EXPECT_EQ(parts().tracked, h.view);
    juce::Component *c = nullptr;
    object_method(parts().view, S("getcomponent"), &c);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isShowing());
    EXPECT_EQ(object_attr_getsym(parts().patcher, S("toolbarid")), S("refbarwindow"));
}

TEST_F(SidebarTest, AnXClickOnTheReferenceTabShowsTheDetailsAndTypingFiltersTheList)
{
    ASSERT_TRUE(h.open(patcherText("NS")));
    juce::Component *c = nullptr;
    object_method(h.view, S("getframecomponent"), &c);
    frame = dynamic_cast<kiv::PatcherFrameComponent *>(c);
    ASSERT_NE(frame, nullptr);
    controller = static_cast<t_object *>(object_attr_getobj(h.view, S("drawercontroller")));
    object_attr_setobj(S("kiv")->thing, S("activewindow"), h.windowObject);
    drawercontroller_clicked(controller, S("Kiv")); // the drawer open on another tab
    ASSERT_TRUE(WindowHarness::pumpUntil([this] { return frame->isDrawerOpen() && !frame->isAnimating(); }));
    auto *drawer = dynamic_cast<kiv::DrawerComponent *>(frame->getDrawer());
    ASSERT_NE(drawer, nullptr);
    juce::Button *tab = nullptr;
    for (int i = 0; i < drawer->getTabBar()->getNumButtons(); ++i)
        if (drawer->getTabBar()->getButton(i)->getButtonText() == "Reference")
            tab = drawer->getTabBar()->getButton(i);
    ASSERT_NE(tab, nullptr);
    // Takes a point in the target's own coordinates, turns it into the window's and sends a move,
    // a press and a release there. The clock goes on by 100 ms for each event, so that their times
    // never run backwards.
    auto clickAt = [this](juce::Component *target, juce::Point<int> local) {
        auto *peer = h.window->getPeer();
        const auto at = h.window->getLocalPoint(target, local).toFloat();
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        for (auto mods : {juce::ModifierKeys(), left, juce::ModifierKeys()}) {
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   clock += 100);
        }
        juce::ModifierKeys::currentModifiers = {};
    };
    // One click through the X server.
    ASSERT_TRUE(guitest::haveXdotool());
    h.flushPaint();
    const auto centre = tab->getScreenBounds().getCentre();
    ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                                  "click", "1"}));
    // Making the sidebar takes seconds on a loaded machine.
    ASSERT_TRUE(WindowHarness::pumpUntil(
        [this] {
            // Until the click arrives the active view is still the other tab's, or none, so the
            // class is checked before parts() takes the object for a sidebar.
            auto *v = static_cast<t_object *>(object_attr_getobj(controller, S("activeview")));
            sidebar = v ? static_cast<t_object *>(object_attr_getobj(v, S("owner"))) : nullptr;
            return sidebar && object_classname(sidebar) == S("refbarwindow") && parts().details;
        },
        3 * canvastest::waitMs));
    WindowHarness::pump(50);
    h.flushPaint();
    juce::Component *sideview = nullptr;
    object_method(parts().view, S("getcomponent"), &sideview);
    ASSERT_NE(sideview, nullptr);
    const t_rect d = rectOf(parts().details);
    t_atom_long sx = 0, sy = 0;
    // The sample lies 12 in from the pane's right edge and 40 below its top: for a pane at (0,
    // 200) that is 300 wide, at (288, 240). It is converted because the pixel is read from the
    // screen.
    patcherview_canvas_to_screen(parts().view, d.x + d.width - 12, d.y + 40, &sx, &sy);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(int(sx), int(sy)) == 0xDEE4EAL; }))
        << "the details pane, (222, 228, 234): " << std::hex << screenPixel(int(sx), int(sy));
    EXPECT_EQ(rows().size(), 5u);

    // Typing into the filter narrows the list.
    const t_rect search = rectOf(parts().search);
    // The click in the middle of the field gives it the keyboard before the letters are typed.
    clickAt(sideview, {int(search.x + search.width / 2), int(search.y + search.height / 2)});
    for (char ch : std::string("met"))
        h.key(juce::KeyPress(ch, 0, juce::juce_wchar(ch)));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return rows() == std::vector<std::string>{"metro"}; }))
        << ::testing::PrintToString(rows());
}

TEST_F(SidebarTest, ASavedPatchersSidebarChecksTheSelectionWhenItFirstShows)
{
    // Made with the file's name, which has no class information, and
    // without a view that shows: the first showing looks at the selection.
    ASSERT_TRUE(h.open(patcherText("NS")));
    // This has to come before openReference, because the sidebar is made with the name the patcher
    // has then.
    object_method(h.patcher, S("filename"), S("opsheet.kivpat"), nullptr, nullptr);
    ASSERT_EQ(jpatcher_get_filename(h.patcher), S("opsheet.kivpat"));
    openReference();
    EXPECT_EQ(text(parts().name), "operators");
    EXPECT_EQ(rows().size(), 5u);
}

TEST_F(SidebarTest, FollowsTheSelectionOfOneBox)
{
    open(nullptr);
    struct Case {
        std::vector<const char *> selected;
        const char *name, *comment;
    };
    // Two boxes and none (in "box") change nothing.
    for (const Case &c : {Case{{"comment"}, "<o>comment</o> ", "Output a bang at intervals"},
                          Case{{"comment", "panel"}, "<o>comment</o> ", "Output a bang at intervals"},
                          Case{{}, "<o>comment</o> ", "Output a bang at intervals"},
                          Case{{"sub"}, "<o>patcher</o> ", "A patcher within"},
                          Case{{"panel"}, "<o>panel</o> ", "Count bangs"}}) {
        // The cases run in order on one sidebar: those with two boxes and with none pass because
        // the text of the case before them is still there.
        select(c.selected);
        EXPECT_EQ(text(parts().name), c.name) << c.selected.size();
        EXPECT_EQ(text(parts().comment), c.comment);
    }
    EXPECT_NE(text(parts().details).find("Counts"), std::string::npos) << text(parts().details);
    EXPECT_EQ(parts().operators, nullptr) << "no operators link in \"box\"";
}

TEST_F(SidebarTest, EntryDetailsHaveHeadingsAndSeeAlsosWithoutInformationSayHowToOpenThem)
{
    open(nullptr);
    select({"comment"});
    struct Case {
        const char *section, *entry, *details;
    };
    // A see-also with information shows that object's description, here "Counts" from the panel;
    // one without gets the hint, under its escaped name.
    for (const Case &c :
         {Case{"methods", "stop", "<b>stop</b><br /> Stop it"}, Case{"seealsos", "panel", "<o>panel</o><br /> Counts"},
          Case{"seealsos", "<a href=x>evil",
               "<b>&lt;a href=x&gt;evil</b><br />Double-click to view the document"}}) {
        t_atom av[2];
        atom_setsym(av, S(c.section));
        atom_setsym(av + 1, S(c.entry));
        object_attr_setvalueof(parts().refbar, S("selecteditem"), 2, av);
        EXPECT_EQ(text(parts().details), c.details) << c.entry;
    }
    // The name's link shows the object's own description again.
    link("linkshowdescription", {"object", "comment"});
    EXPECT_EQ(text(parts().details), "Sends bangs regularly");
}

TEST_F(SidebarTest, NoSelectionInABoundNamespaceShowsItsOperatorsAndTheFilterNarrowsThem)
{
    open("NS");
    // Selecting a box first makes the empty selection a real change, from a box's description to
    // the operators.
    select({"comment"});
    select({});
    EXPECT_EQ(text(parts().name), "operators");
    EXPECT_EQ(text(parts().comment), "operator list");
    EXPECT_EQ(rows().size(), 5u);
    t_atom typed;
    atom_setsym(&typed, S("met"));
    // Delivers the text as the search box's notification, with no key events.
    object_notify(parts().search, S("searchtext"), &typed);
    EXPECT_EQ(rows(), std::vector<std::string>{"metro"});
    // Operator entries head their details as object links, escaped and whole.
    struct Case {
        std::string entry, heading;
    };
    // The filter still holds "met", so these entries are not among the rows it leaves; they can be
    // selected all the same.
    for (const Case &c : {Case{"+", "<o>+</o><br />"}, Case{"a&b<c>", "<o>a&amp;b&lt;c&gt;</o><br />"},
                          Case{kLongName, "<o>" + kLongName + "</o><br />"}}) {
        t_atom av[2];
        atom_setsym(av, S("Math"));
        atom_setsym(av + 1, S(c.entry.c_str()));
        object_attr_setvalueof(parts().refbar, S("selecteditem"), 2, av);
        // Just the beginning is compared, as the description follows the heading. For the long
        // name that is 3 + 700 + 4 + 6 = 713 characters.
        EXPECT_EQ(text(parts().details).substr(0, c.heading.size()), c.heading) << c.entry.substr(0, 10);
    }
}

TEST_F(SidebarTest, KeepsFollowingTheActiveWindowAfterShowingOperators)
{
    // A sidebar of this window made while another window is active follows
    // nothing yet.
    ASSERT_TRUE(h.open(patcherText("NS")));
    WindowHarness other;
    ASSERT_TRUE(other.open(patcherText(nullptr)));
    t_object *kiv = S("kiv")->thing;
    object_attr_setobj(kiv, S("activewindow"), other.windowObject);
    t_atom av[3];
    atom_setsym(av, S(""));
    atom_setobj(av + 1, nullptr);
    atom_setobj(av + 2, h.view);
    // Made directly and not through the drawer, so that the other window stays the active one
    // meanwhile; the test therefore has to free it itself.
    sidebar = static_cast<t_object *>(object_new_typed(S("nobox"), S("refbarwindow"), 3, av));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(parts().tracked, nullptr);
    EXPECT_EQ(text(parts().name), "operators") << "no name: the operators are tried first";
    link("linkshowoperators", {"operators"});
    // The operators are on show when the active window changes, and the sidebar must still hear of
    // the change.
    object_attr_setobj(kiv, S("activewindow"), h.windowObject);
    EXPECT_EQ(parts().tracked, h.view) << "still attached to the kiv object";
    // No window is active any more when the sidebar and the other window go, so the kiv object
    // keeps no pointer to either window.
    object_attr_setobj(kiv, S("activewindow"), nullptr);
    object_free(sidebar);
    other.close();
}

TEST_F(SidebarTest, BackAndForwardWalkTheHistory)
{
    open(nullptr);
    EXPECT_FALSE(enabled("refbar_back"));
    select({"comment"});   // A
    select({"panel"}); // B
    select({"panel"}); // the same again records nothing
    // Had the second panel been recorded, this step back would land on panel again instead of on
    // comment.
    object_method(sidebar, S("refbar_back"));
    EXPECT_EQ(text(parts().name), "<o>comment</o> ");
    // What the sidebar showed before the first selection is no entry, so at comment there is
    // nothing to go back to.
    EXPECT_FALSE(enabled("refbar_back"));
    EXPECT_TRUE(enabled("refbar_fwd"));
    object_method(sidebar, S("refbar_fwd"));
    EXPECT_EQ(text(parts().name), "<o>panel</o> ");
    EXPECT_FALSE(enabled("refbar_fwd"));
    object_method(sidebar, S("refbar_back"));
    // The history was comment, panel, with the position on comment. The new entry takes the place
    // of panel and leaves comment, patcher, so the next step back shows comment.
    select({"sub"}); // C empties the forward history
    EXPECT_FALSE(enabled("refbar_fwd"));
    EXPECT_TRUE(enabled("refbar_back"));
    object_method(sidebar, S("refbar_back"));
    EXPECT_EQ(text(parts().name), "<o>comment</o> ");
    EXPECT_TRUE(enabled("refbar_help")) << "class namespace \"box\"";
}

TEST_F(SidebarTest, LaysOutForItsWidthAndHidesTheDetailsOnRequest)
{
    // Has to precede open, which lays the drawer out; it replaces the 250 set in SetUp.
    drawercontroller_setwidth(300);
    open("NS");
    link("linkaction", {"object", "+"}); // an object of NS shows the operators link
    ASSERT_NE(parts().operators, nullptr);
    t_rect view{};
    patcherview_get_rect(parts().view, &view);
    ASSERT_EQ(view.width, 300);
    const t_rect search = rectOf(parts().search);
    EXPECT_EQ((std::vector<double>{search.x, search.y, search.width, search.height}),
              (std::vector<double>{200, 1, 100, 22}));
    const t_rect ops = rectOf(parts().operators);
    EXPECT_EQ(ops.x, 220);
    EXPECT_EQ(ops.y, 25);
    // The list ends where the details' panel begins, or past the bottom.
    const t_rect withDetails = rectOf(parts().refbar);
    // The details take the bottom 118: in a view 500 high the list ends and the panel begins at
    // 382, and without the details the list runs on to 502.
    EXPECT_DOUBLE_EQ(withDetails.y + withDetails.height, view.height - 118);
    EXPECT_DOUBLE_EQ(rectOf(parts().panel).y, view.height - 118);
    EXPECT_EQ(object_attr_getlong(parts().details, S("hidden")), 0);

    object_attr_setlong(sidebar, S("showdetails"), 0);
    const t_rect without = rectOf(parts().refbar);
    EXPECT_DOUBLE_EQ(without.y + without.height, view.height + 2);
    EXPECT_EQ(object_attr_getlong(parts().details, S("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(parts().panel, S("hidden")), 1);
}

TEST_F(SidebarTest, ALinkOpensADocumentOnlyWithTypeAndName)
{
    open(nullptr);
    const fs::path dir = kivtest::tempHome() + "/sidebar_docs";
    // The type and the name together lead to the file: "tutorial" and "intro" find
    // intro.kivtut.xml.
    kivtest::writeFile((dir / "intro.kivtut.xml").string(), "<tutorial/>");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    path_buildcache();
    guitest::DocWindowRecorder recorder;
    struct Case {
        std::vector<const char *> words;
        bool opens;
    };
    // The first four fail for one reason each: no type, no name, a name with a folder step in it,
    // and a name with no file. The last has both words and a file on the search path.
    for (const Case &c : {Case{{"link", "name", "intro"}, false}, Case{{"link", "type", "tutorial"}, false},
                          Case{{"link", "type", "tutorial", "name", "../intro"}, false},
                          Case{{"link", "type", "tutorial", "name", "missing"}, false},
                          Case{{"link", "type", "tutorial", "name", "intro"}, true}}) {
        // Emptied for every case, so that the count below is this link's own.
        guitest::DocWindowRecorder::heard().clear();
        link("linkaction", c.words);
        ASSERT_EQ(guitest::DocWindowRecorder::heard().size(), c.opens ? 1u : 0u) << c.words.size();
        if (c.opens)
            EXPECT_THAT(guitest::DocWindowRecorder::heard()[0],
                        testing::EndsWith(":" + (dir / "intro.kivtut.xml").string()));
    }
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

TEST_F(SidebarTest, ClosingTheWindowFreesTheSidebarAndItsPatcher)
{
    open(nullptr);
    // Kept now, because parts() cannot be asked once the sidebar is freed.
    t_object *patcher = parts().patcher;
    ASSERT_NE(patcher, nullptr);
    // Static, because a lambda turned into a plain function pointer cannot capture a local.
    static std::vector<void *> gone;
    gone.clear();
    static t_class *hearing = [] {
        using Notify = void (*)(t_object *, symbol *, symbol *, void *, void *);
        Notify notify = [](t_object *, symbol *, symbol *msg, void *sender, void *) {
            if (msg == gensym("free"))
                gone.push_back(sender);
        };
        t_class *c = class_new("sidebartest_ear", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0, 0);
        // The step through void (*)() keeps the compiler from warning about a cast between unlike
        // function types.
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(notify)), "notify", A_CANT, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    auto *ear = static_cast<t_object *>(object_alloc(hearing));
    object_attach_byptr(ear, patcher);
    h.close();
    WindowHarness::pump(50);
    // The address is compared and not followed, as the patcher is gone; a single entry also shows
    // that it was freed once.
    EXPECT_EQ(gone, std::vector<void *>{patcher}) << "the sidebar's patcher goes with the window";
    object_free(ear);
}

} // namespace

} // namespace KIV_TEST_UNIT
