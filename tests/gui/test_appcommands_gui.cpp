// Commands on a real patcher window (Xvfb): a menu choice reaches the kiv
// object, the edit commands reach the window's view and the focused box,
// the view's enablers follow focus, text tracing and open transactions, and
// the window commands are enabled for the front window only.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_probe.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jwind.h"
#include "kiv/attr.h"
#include "kiv/kivobject.h"
#include "kiv/msgtrace.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "jpatcherlib/canvas/Magnifier.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

using windowtest::BoxPlan;
using windowtest::patcherJson;
using windowtest::WindowTest;

namespace {

namespace fs = std::filesystem;
using kiv::objsys::as_method;

symbol *S(const char *s) { return gensym(s); }

// Shared by the plain-function probes, which have no fixture to write to. SetUp empties it, so
// each test sees only the messages sent during its own run, in order of arrival.
std::vector<std::string> g_boxHeard;
// Records the message name only when a view came along; a null view leaves "no view" in the list,
// so a comparison against the expected names fails on a lost argument too.
void probe_b(t_object *, t_object *view, const char *what) { g_boxHeard.push_back(view ? what : "no view"); }
void probe_bcut(t_object *x, t_object *v) { probe_b(x, v, "bcut"); }
void probe_bcopy(t_object *x, t_object *v) { probe_b(x, v, "bcopy"); }
void probe_bpaste(t_object *x, t_object *v) { probe_b(x, v, "bpaste"); }
void probe_bclear(t_object *x, t_object *v) { probe_b(x, v, "bclear"); }

// The kiv object, the shipped definition, and the locked-box messages of
// the probe box class (once per process).
void setUpOnce()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work starts, so the classes, the menu definition and the probe methods are
    // registered a single time however many tests run in the process.
    done = true;
    m_obj_init();
    jsonreader_initclass();
    fileformat_init();
    // Registers the suffix only when the lookup knows no type for it, which avoids a second entry
    // for .json.
    if (fileformat_suffixtotype(gensym(".json")) == 0)
        fileformat_add(gensym(".json"), gensym("JSON"), 0, nullptr, nullptr);
    jmenu_init();
    const fs::path folder = fs::path(KIV_TEST_SOURCE_DIR) / "resources" / "interfaces";
    jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(folder.string()));
    // The testprobe class has to be registered by now, because the lookup result goes straight
    // into class_addmethod.
    t_class *probe = class_findbyname(CLASS_BOX, S("testprobe"));
    class_addmethod(probe, as_method(probe_bcut), "bcut", A_CANT, 0);
    class_addmethod(probe, as_method(probe_bcopy), "bcopy", A_CANT, 0);
    class_addmethod(probe, as_method(probe_bpaste), "bpaste", A_CANT, 0);
    class_addmethod(probe, as_method(probe_bclear), "bclear", A_CANT, 0);
}

// Opens one window on a patcher with a single box and offers shorthands for asking the view and
// looking up command ids. The box covers x 20 to 80 and y 20 to 60, so the tests' click at 40, 40
// lands inside it.
struct AppCommandsScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked here
        // before anything touches the display.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        setUpOnce();
        g_boxHeard.clear();
        ASSERT_TRUE(h.open(patcherJson({{"p", 20, 20, 60, 40, "\"hilite\":1"}})));
    }
    // Asks the view itself, not the menu item, whether the command is on. The method wants
    // somewhere to write a further value; scratch receives it and is ignored.
    long enabled(const char *command)
    {
        long scratch = 0;
        return long(t_ptr_int(object_method(h.view, S("updatecommand"), S(command), &scratch)));
    }
    // Joins the answers in a fixed order with a space after each, the last included, so the
    // expected strings must end in a space as well.
    std::string enabling()
    {
        std::string out;
        for (const char *c : {"cut", "copy", "copycompressed", "paste", "clr", "dup"})
            out += std::string(c) + "=" + std::to_string(enabled(c)) + " ";
        return out;
    }
    // Gives 0 for an unknown command, which callers can tell from a real id.
    static long idOf(const char *command)
    {
        t_jcommand *c = jcommand_lookup(S(command));
        return c ? c->id : 0;
    }
};

TEST_F(AppCommandsScreen, ViewEnablersFollowTheFocusedBoxAndTracing)
{
    EXPECT_EQ(enabling(), "cut=0 copy=0 copycompressed=0 paste=0 clr=0 dup=0 ");
    h.click(40, 40);
    ASSERT_TRUE(h.pumpUntil([&] { return h.canvas->getFocusedChildBoxComponent() != nullptr; }));
    // Locked: each command as the focused box's object answers it.
    EXPECT_EQ(enabling(), "cut=1 copy=1 copycompressed=0 paste=1 clr=1 dup=0 ");
    // Tracing takes away cut and clr but leaves copy and paste. The flag is global to the process,
    // so it is put back; the check in between is an EXPECT, which carries on after a failure and
    // still reaches the reset.
    g_msg_debug_intraceloop = 1;
    EXPECT_EQ(enabling(), "cut=0 copy=1 copycompressed=0 paste=1 clr=0 dup=0 ");
    g_msg_debug_intraceloop = 0;
}

TEST_F(AppCommandsScreen, EditMenuChoicesReachTheFocusedBoxThroughTheView)
{
    h.click(40, 40);
    ASSERT_TRUE(h.pumpUntil([&] { return h.canvas->getFocusedChildBoxComponent() != nullptr; }));
    // The order here is the order expected in g_boxHeard. Five choices meet four handlers, so
    // bcopy arrives twice, first and last.
    for (const char *c : {"copy", "cut", "paste", "clr", "copycompressed"})
        EXPECT_EQ(interface_process(idOf(c), h.windowObject), 0) << c;
    // Each once; the compressed copy is a copy for a box.
    EXPECT_EQ(g_boxHeard, (std::vector<std::string>{"bcopy", "bcut", "bpaste", "bclear", "bcopy"}));
}

TEST_F(AppCommandsScreen, EnablingDuringATransactionIsOffAndLoggedOncePerTick)
{
    h.click(40, 40);
    ASSERT_TRUE(h.pumpUntil([&] { return h.canvas->getFocusedChildBoxComponent() != nullptr; }));
    t_object *controller = jpatcher_get_controller(h.patcher);
    ASSERT_NE(controller, nullptr);
    // Must exist before the first query inside the transaction, or the logged line would be
    // missed.
    kivtest::PostCapture cap;
    // Both queries run back to back without pumping events, so they fall in the same tick and the
    // second adds no line. Once the transaction ends, copy answers 1 again because the box still
    // has the focus.
    jpatchercontroller_begintransaction(controller, "test");
    EXPECT_EQ(enabled("copy"), 0);
    EXPECT_EQ(enabled("paste"), 0);
    jpatchercontroller_endtransaction(controller);
    EXPECT_EQ(enabled("copy"), 1);
    const std::string log = cap.log();
    const std::string line = "patcherview_updatecommand: called while inside a transaction";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(AppCommandsScreen, AMenuChoiceReachesTheKivObject)
{
    const long id = idOf("snaptogrid");
    ASSERT_NE(id, 0);
    // Brings the setting and its check mark to 0 together. The choice sends the opposite of the
    // check mark, so with a mark left at 1 the first choice would send 0 and the setting would not
    // change.
    t_atom zero;
    atom_setlong(&zero, 0);
    object_method_typed(S("kiv")->thing, S("snaptogrid"), 1, &zero, nullptr);
    jmenu_command_setstate(S("snaptogrid"), 0);
    ASSERT_EQ(g_kiv_snaptogrid, 0);
    // A toggle sends the opposite of its check mark; the kiv object sets both.
    ASSERT_EQ(interface_process(id, h.windowObject), 0);
    EXPECT_EQ(g_kiv_snaptogrid, 1);
    // Starts at a value that neither state uses, so a lookup that writes nothing fails the
    // comparison.
    long state = -1;
    jmenu_command_getstate(S("snaptogrid"), &state);
    EXPECT_EQ(state, g_kiv_snaptogrid);
    ASSERT_EQ(interface_process(id, h.windowObject), 0);
    EXPECT_EQ(g_kiv_snaptogrid, 0);
    // An id without a command runs nothing.
    EXPECT_EQ(interface_process(987654, h.windowObject), -1);
}

TEST_F(AppCommandsScreen, WindowCommandsAreEnabledForAWindowOnly)
{
    auto enabledOf = [](const char *command) {
        t_jmenuitem *item = jmenuitem_fromid(idOf(command));
        // A missing item gives -1, which keeps it apart from an item that is present but disabled.
        return item ? item->enabled : -1;
    };
    interface_setmenus_forwindow(h.windowObject, nullptr);
    EXPECT_EQ(enabledOf("close"), 1);
    EXPECT_EQ(enabledOf("minimize"), 1);
    interface_setmenus_forwindow(nullptr, nullptr);
    EXPECT_EQ(enabledOf("close"), 0);
    EXPECT_EQ(enabledOf("minimize"), 0);
    EXPECT_EQ(enabledOf("copy"), 0);
}

TEST_F(AppCommandsScreen, NewTextWindowOpensAnUntitledEditorWhoseCommandsFollowItsText)
{
    long scratch = 0;
    for (const char *c : {"newtext", "runtime_newtext", "openastext"})
        EXPECT_EQ(t_ptr_int(object_method(S("kiv")->thing, S("updatecommand"), S(c), &scratch)), -1) << c;
    // The fixture's own window is already counted, so the test looks for an increase of one, not
    // for a fixed total.
    const long before = jwind_getcount();
    object_method_typed(S("kiv")->thing, S("newtext"), 0, nullptr, nullptr);
    ASSERT_EQ(jwind_getcount(), before + 1);
    t_object *ed = nullptr;
    // Finds the new editor through the windows: each is asked for its owner, and the first owner
    // of class jed ends the search. The fixture's patcher window is passed over because its owner
    // has another class.
    for (long i = 0; i < jwind_getcount() && !ed; ++i) {
        t_object *w = jwind_getat(i);
        t_object *owner = w ? static_cast<t_object *>(object_method(w, S("getassoc"))) : nullptr;
        if (owner && object_classname(owner) == S("jed"))
            ed = owner;
    }
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(juce::String(object_attr_getsym(ed, S("title"))->name).startsWith("Untitled"));
    // The editor's own enablers: nothing selected, nothing to undo.
    for (const auto &[c, on] : std::vector<std::pair<const char *, long>>{
             {"cut", 0}, {"copy", 0}, {"undo", 0}, {"selectall", 1}, {"find", 1}, {"windsaveas", 1}})
        EXPECT_EQ(t_ptr_int(object_method(ed, S("updatecommand"), S(c), &scratch)), on) << c;
    object_method(ed, S("inserttext"), const_cast<char *>("abc"), S("utf-8"));
    t_atom rv;
    // Copy needs a selection and undo needs an edit, so the text goes in first and is then
    // selected; both commands answered 0 before that.
    object_method_typed(ed, S("selectall"), 0, nullptr, &rv);
    EXPECT_EQ(t_ptr_int(object_method(ed, S("updatecommand"), S("copy"), &scratch)), 1);
    EXPECT_EQ(t_ptr_int(object_method(ed, S("updatecommand"), S("undo"), &scratch)), 1);
    object_free(ed);
}

TEST_F(AppCommandsScreen, TheMagnifierChoiceTogglesTheLoupe)
{
    magnifier_initclass();
    // Answers for the application's active state, so the result does not depend on whether the
    // test process is in front. It is cleared again at the end because it is static.
    kiv::PatcherMagnifierComponent::applicationIsActive = [] { return true; };
    long scratch = 0;
    EXPECT_EQ(t_ptr_int(object_method(S("kiv")->thing, S("updatecommand"), S("magnifier"), &scratch)), -1);
    // The Window menu's item sends the kiv object this message.
    object_method_typed(S("kiv")->thing, S("magnifier"), 0, nullptr, nullptr);
    t_magnifier *m = magnifier_getinstance();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->component, nullptr);
    EXPECT_TRUE(m->component->isOnDesktop());
    EXPECT_TRUE(m->component->isShowing());
    // The second message takes the loupe off the desktop but keeps the instance, so m can still be
    // read here. Only the shutdown below drops it, after which m is no longer used.
    object_method_typed(S("kiv")->thing, S("magnifier"), 0, nullptr, nullptr);
    EXPECT_FALSE(m->component->isOnDesktop());
    magnifier_shutdown();
    EXPECT_EQ(magnifier_getinstance(), nullptr);
    kiv::PatcherMagnifierComponent::applicationIsActive = nullptr;
}

} // namespace

} // namespace KIV_TEST_UNIT
