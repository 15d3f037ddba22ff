// Old entry points, the windows' quit procedure, tracing, shortcuts, the
// builder helpers and the debug counters.
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/msgtrace.h"
#include "kivtest.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/sysmem.h"
#include "kiv/attr.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// One row of the table: call wraps an entry point so that all share one signature, with void
// functions answering 0, and text is the whole line it must post.
struct Stub {
    const char *name;
    std::function<long()> call;
    const char *text;
    long result;
};

TEST(LegacyCompat, StubsPostABugAndAnswerNeutrally)
{
    // The last two rows show that wind_setcursor reports under the name of the cursor chosen, not
    // under its own: 4 posts as handcursor, 10 as diaggrowcursor.
    const Stub stubs[] = {
        {"arrowcursor", [] { arrowcursor(); return 0L; }, "arrowcursor: not supported", 0},
        {"diaggrowcursor", [] { diaggrowcursor(); return 0L; }, "diaggrowcursor: not supported", 0},
        {"nocursor", [] { nocursor(); return 0L; }, "nocursor: not supported", 0},
        {"plug_setloopfun", [] { plug_setloopfun(nullptr); return 0L; },
         "plug_setloopfun: no longer supported in kiv 5.", 0},
        {"CopyFromGWorld", [] { CopyFromGWorld(nullptr, nullptr, nullptr, nullptr); return 0L; },
         "CopyFromGWorld: not supported on 64 bit build of kiv", 0},
        {"drawstr", [] { drawstr("x"); return 0L; }, "drawstr: no longer supported", 0},
        {"GWorldFromPict", [] { GWorldFromPict(nullptr, nullptr); return 0L; }, "GWorldFromPict: no longer supported", 0},
        {"qtimage_open", [] { return qtimage_open("a", 0, nullptr, nullptr); }, "qtimage_open: unsupported in this version", -1},
        {"qti_extra_matrix_get", [] { return qti_extra_matrix_get(nullptr, nullptr); },
         "qti_extra_matrix_get: unsupported in this version", -1},
        {"qtimage_getrect", [] { return qtimage_getrect("a", 0, nullptr); }, "qtimage_getrect: unsupported in this version", -1},
        {"qti_extra_flags_get", [] { return qti_extra_flags_get(nullptr, nullptr); },
         "qti_extra_flags_get: unsupported in this version", 0},
        {"qti_extra_new", [] { return qti_extra_new() ? 1L : 0L; }, "qti_extra_new: unsupported in this version", 0},
        {"wind_setcursor 4", [] { wind_setcursor(4); return 0L; }, "handcursor: not supported", 0},
        {"wind_setcursor 10", [] { wind_setcursor(10); return 0L; }, "diaggrowcursor: not supported", 0},
    };
    for (const Stub &s : stubs) {
        SCOPED_TRACE(s.name);
        // A new capture for each row, so the count of exactly one line belongs to this call alone.
        kivtest::PostCapture cap;
        EXPECT_EQ(s.call(), s.result);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].kind, POSTKIND_BUG);
        EXPECT_EQ(cap.lines()[0].text, s.text);
    }
    // The calls below must stay silent: cursor number 0, numbers outside the range such as 11 and
    // -1, and the two builder registrations.
    kivtest::PostCapture cap;
    wind_setcursor(0);
    wind_setcursor(11);
    wind_setcursor(-1);
    appbuilder_register(gensym("x"), nullptr);
    appbuilder_keyword(gensym("a"), gensym("b"));
    EXPECT_TRUE(cap.lines().empty());
}

TEST(LegacyCompat, KeyStateFollowsTheModifierKeys)
{
    using MK = juce::ModifierKeys;
    // keys is the sum of 256 for command, 512 for shift and 2048 for option. Shift with alt gives
    // 512 + 2048 = 2560, command with shift 256 + 512 = 768; the mouse button adds nothing.
    struct Case {
        int juceFlags;
        short keys;
    } cases[] = {
        {0, 0},
        {MK::shiftModifier | MK::altModifier, 2560},
        {MK::commandModifier | MK::shiftModifier, 768},
        {MK::commandModifier, 256},
        {MK::leftButtonModifier, 0},
    };
    // currentModifiers is one static value for the whole process, so it is put back after the loop
    // for later tests.
    const MK saved = MK::currentModifiers;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.juceFlags);
        MK::currentModifiers = MK(c.juceFlags);
        EXPECT_EQ(CurrentOptionKeysDown(), c.keys);
        EXPECT_EQ(ShiftKeyDown(), (c.keys & 512) ? 1 : 0);
        EXPECT_EQ(CmdKeyDown(), (c.keys & 256) ? 1 : 0);
        EXPECT_EQ(OptionKeyDown(), (c.keys & 2048) ? 1 : 0);
        // Checked against the JUCE flags, since keys has no bit for the button.
        EXPECT_EQ(IsLeftMouseButtonDown(), (c.juceFlags & MK::leftButtonModifier) ? 1 : 0);
        // Stays 0 in all rows, also while modifiers are held.
        EXPECT_EQ(AnyKeyDown(), 0);
    }
    MK::currentModifiers = saved;
}

// Calls that fall within one tick must still differ, so the count moves on by itself: if a is 500,
// b must be 501 and c at least 502.
TEST(LegacyCompat, UniqueTickCountNeverRepeats)
{
    t_atom_ulong a = UniqueTickCount();
    t_atom_ulong b = UniqueTickCount();
    t_atom_ulong c = UniqueTickCount();
    EXPECT_EQ(b, a + 1); // within one tick
    EXPECT_GT(c, b);
}

// ---- wind_quit ----

struct FakeKiv {
    // The object header comes first, so that the address object_alloc returns serves both as the
    // object and as the struct.
    t_object ob;
    // Reached as an attribute through its byte offset, so its type has to agree with the "long"
    // named in SetUp.
    t_atom_long quitting;
};
struct FakeApp {
    t_object ob;
};
// The fake methods and the alert handler are plain functions without access to the fixture, so
// they record in globals, which SetUp resets before each test.
long g_quitCalls = 0;
long g_quitArg = 0;
long g_refuseClose = 0;
long g_closeallCalls = 0;
std::vector<std::string> g_alerts;

// The argument arrives untyped in a pointer and is turned back into a number for the test to
// compare.
void *app_quit(FakeApp *, void *force)
{
    ++g_quitCalls;
    g_quitArg = (long)(t_ptr_int)force;
    return nullptr;
}

// Answers nonzero when g_refuseClose is set, which stands for a window that will not close.
void *jwind_closeall(void *)
{
    ++g_closeallCalls;
    return reinterpret_cast<void *>(g_refuseClose);
}

// Joins message, explanation and first button with bars, so that one comparison covers all three;
// a missing explanation or button leaves its field empty.
long alertHandler(void *, const char *message, const char *explanation, const char *b1, const char *, const char *)
{
    g_alerts.push_back(std::string(message) + "|" + (explanation ? explanation : "") + "|" + (b1 ? b1 : ""));
    return 1;
}

// Puts fake objects behind the symbols "kiv" and "kivapplication" and supplies a "jwind" class, so
// wind_quit runs against recorders instead of a real application. Each test then reads the globals
// and the quitting field.
class WindQuit : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        // SetUp runs for each test, but the classes must be registered once per process; the
        // static initializer sees to that and keeps the class for later allocations.
        static t_class *kc = [] {
            t_class *c = class_new("legacytest_kiv", nullptr, nullptr, sizeof(FakeKiv), nullptr, 0);
            class_addattr(c, attr_offset_new("quitting", gensym("long"), 0, nullptr, nullptr,
                                             (long)offsetof(FakeKiv, quitting)));
            class_register(CLASS_NOBOX, c);
            t_class *a = class_new("legacytest_app", nullptr, nullptr, sizeof(FakeApp), nullptr, 0);
            class_addmethod(a, as_method(app_quit), "quit", A_CANT, 0);
            class_register(CLASS_NOBOX, a);
            // Registered under the plain name jwind, unlike the other two, because that is where
            // wind_quit finds closeall. No instance is made.
            t_class *w = class_new("jwind", nullptr, nullptr, sizeof(t_object), nullptr, 0);
            class_addmethod(w, as_method(jwind_closeall), "closeall", A_CANT, 0);
            class_register(CLASS_NOBOX, w);
            return c;
        }();
        kiv = static_cast<FakeKiv *>(object_alloc(kc));
        kiv->quitting = 0;
        app = static_cast<FakeApp *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("legacytest_app"))));
        // Whatever was bound to the symbols is saved before the fakes replace it, and TearDown
        // binds it again.
        savedKiv = gensym("kiv")->thing;
        savedApp = gensym("kivapplication")->thing;
        gensym("kiv")->thing = &kiv->ob;
        gensym("kivapplication")->thing = &app->ob;
        savedHandler = post_setalerthandler(alertHandler);
        g_quitCalls = g_closeallCalls = g_refuseClose = 0;
        g_alerts.clear();
        g_kiv_quit = 0;
    }
    void TearDown() override
    {
        // The symbols are restored before the fakes are freed, so they never point to freed
        // objects.
        gensym("kiv")->thing = savedKiv;
        gensym("kivapplication")->thing = savedApp;
        post_setalerthandler(savedHandler);
        // Reset here rather than in the test that sets it, so that a failed assertion there cannot
        // leave the tracer flagged as paused.
        g_msg_debug_intraceloop = 0;
        g_kiv_quit = 0;
        object_free(kiv);
        object_free(app);
    }
    FakeKiv *kiv = nullptr;
    FakeApp *app = nullptr;
    t_object *savedKiv = nullptr;
    t_object *savedApp = nullptr;
    post_alert_handler savedHandler = nullptr;
};

TEST_F(WindQuit, ClosesTheWindowsThenQuitsTheApplication)
{
    wind_quit();
    EXPECT_EQ(g_closeallCalls, 1);
    EXPECT_EQ(kiv->quitting, 1);
    EXPECT_EQ(g_kiv_quit, 1);
    EXPECT_EQ(g_quitCalls, 1);
    // The quit message carries 1 as its force argument.
    EXPECT_EQ(g_quitArg, 1);
    EXPECT_TRUE(g_alerts.empty());
}

TEST_F(WindQuit, AWindowThatRefusesStopsTheQuit)
{
    g_refuseClose = 1;
    wind_quit();
    EXPECT_EQ(g_closeallCalls, 1);
    // These checks see the state after the call: once a window has refused, both quit flags must
    // read 0 and the application must not have been told to quit.
    EXPECT_EQ(kiv->quitting, 0);
    EXPECT_EQ(g_kiv_quit, 0);
    EXPECT_EQ(g_quitCalls, 0);
}

TEST_F(WindQuit, NotWhileTheTracerIsPaused)
{
    // 7 is neither of the values a quit would write, so finding it unchanged shows the flag was
    // not touched at all.
    kiv->quitting = 7;
    g_msg_debug_intraceloop = 1;
    wind_quit();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0], "Quitting is not possible now|Before you can quit, you need to finish debugging|OK");
    EXPECT_EQ(kiv->quitting, 7);
    EXPECT_EQ(g_quitCalls, 0);
    // The tracer is looked at before any window is asked to close; otherwise the user could lose
    // windows to a quit that does not happen.
    EXPECT_EQ(g_closeallCalls, 0);
}

// wind_clean goes from the window to its patcher through the "patcher" attribute and clears
// "dirty" there. These two structs offer just those attributes, by offset.
struct FakeWindow {
    t_object ob;
    t_object *patcher;
};
struct FakePatcher {
    t_object ob;
    char dirty;
};

TEST(LegacyCompat, WindCleanMarksTheWindowsPatcherClean)
{
    obex_init();
    // Static, so that the classes are registered once even if the test is repeated in one process.
    static t_class *wc = [] {
        t_class *c = class_new("legacytest_window", nullptr, nullptr, sizeof(FakeWindow), nullptr, 0);
        class_addattr(c, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr,
                                         (long)offsetof(FakeWindow, patcher)));
        class_register(CLASS_NOBOX, c);
        t_class *p = class_new("legacytest_patcher", nullptr, nullptr, sizeof(FakePatcher), nullptr, 0);
        class_addattr(p, attr_offset_new("dirty", gensym("char"), 0, nullptr, nullptr,
                                         (long)offsetof(FakePatcher, dirty)));
        class_register(CLASS_NOBOX, p);
        return c;
    }();
    auto *w = static_cast<FakeWindow *>(object_alloc(wc));
    auto *p = static_cast<FakePatcher *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("legacytest_patcher"))));
    p->dirty = 1;
    // Set to null explicitly for the first call, which must cope with an empty patcher attribute;
    // the null window after it must be accepted as well.
    w->patcher = nullptr;
    wind_clean(&w->ob); // a window without patcher: nothing
    wind_clean(nullptr);
    w->patcher = &p->ob;
    wind_clean(&w->ob);
    EXPECT_EQ(p->dirty, 0);
    object_free(w);
    object_free(p);
}

TEST(LegacyCompat, TraceSwitchChangesOnlyOnRealChanges)
{
    ASSERT_EQ(g_kiv_trace, 0);
    // Serves as a marker: a switch that changes nothing leaves the 1, while really turning tracing
    // on clears it to 0.
    g_kiv_tracewait = 1;
    trace_enable(0); // already off: nothing at all
    EXPECT_EQ(g_kiv_tracewait, 1);
    trace_enable(1);
    EXPECT_EQ(g_kiv_trace, 1);
    EXPECT_EQ(g_kiv_tracewait, 0);
    trace_enable(1);
    EXPECT_EQ(g_kiv_trace, 1);
    // Also leaves tracing off, as the assertion at the top expects when the test is repeated.
    trace_enable(0);
    EXPECT_EQ(g_kiv_trace, 0);
}

TEST(LegacyCompat, ShortcutTableAnswersTheFirstMatchingKey)
{
    shortcut_init();
    // atom_setparse allocates the atoms, and they are freed as soon as the entry is added. The
    // lookups further down still have to answer the text, so an entry must not rely on this array.
    auto add = [](t_atom key, const char *text) {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        shortcut_addentry(&key, ac, av);
        sysmem_freeptr(av);
    };
    t_atom k;
    atom_setsym(&k, gensym("sc_a"));
    add(k, "open foo 1");
    // A second entry under the same key; the lookup must still answer "open foo 1".
    add(k, "second");
    atom_setlong(&k, 7);
    add(k, "seven");
    std::string longText;
    // 600 times three characters makes 1800, well over the 1023 a lookup may answer, so the text
    // must come back shortened.
    for (int i = 0; i < 600; i++)
        longText += "ab ";
    atom_setsym(&k, gensym("sc_long"));
    add(k, longText.c_str());

    symbol *out = nullptr;
    // Only the first word serves as the key; what follows it is ignored.
    EXPECT_EQ(shortcut_interrogate("sc_a whatever", &out), 1);
    EXPECT_STREQ(out->name, "open foo 1");
    // The typed "7" has to match the integer key 7, while "7.5" below matches nothing.
    EXPECT_EQ(shortcut_interrogate("7", &out), 1);
    EXPECT_STREQ(out->name, "seven");
    EXPECT_EQ(shortcut_interrogate("sc_long", &out), 1);
    EXPECT_LE(std::string(out->name).size(), 1023u);
    // Cleared so that the last check can show that failed lookups leave the output untouched.
    out = nullptr;
    EXPECT_EQ(shortcut_interrogate("7.5", &out), 0);
    EXPECT_EQ(shortcut_interrogate("", &out), 0);
    EXPECT_EQ(shortcut_interrogate(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(LegacyCompat, EnableDatabaseWritesTheInitScript)
{
    std::string folder = kivtest::tempHome();
    short path = 0;
    char name[512];
    ASSERT_EQ(path_frompathname(folder.c_str(), &path, name), 0);
    kivtest::PostCapture cap;
    appbuilder_enabledatabase(path);
    EXPECT_TRUE(cap.lines().empty());
    std::ifstream in(folder + "/init/database.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "kiv db.enable 1;\n");

    appbuilder_enabledatabase(-12345); // no such folder
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_ERROR);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(cap.lines()[0].text.rfind("error ", 0), 0u);
    EXPECT_NE(cap.lines()[0].text.find(" creating init folder"), std::string::npos);
}

TEST(LegacyCompat, DebugCountersOnlyWhenTheClassExistsAndIsEnabled)
{
    obex_init();
    symbol *counter = gensym("legacytest_instances");
    // Start-up never registers the class: calls return at once.
    EXPECT_EQ(kivdebug_setformat(counter, "l", 3), 0);
    // Without the class this one answers -1, whereas kivdebug_setformat above answers 0.
    EXPECT_EQ(kivdebug_setatoms(counter, 0, nullptr), -1);
    EXPECT_EQ(kivdebug_isenabled(), 0);
    EXPECT_EQ(kivdebug_makeinstance(), nullptr);

    kivdebug_initclass();
    // Initialising twice must do no harm.
    kivdebug_initclass();
    t_object *x = kivdebug_makeinstance();
    ASSERT_NE(x, nullptr);
    // There is a single instance: asking again answers the same object, which is also bound to the
    // symbol "kivdebug".
    EXPECT_EQ(kivdebug_makeinstance(), x);
    EXPECT_EQ(gensym("kivdebug")->thing, x);
    EXPECT_EQ(kivdebug_setformat(counter, "l", 3), 0); // counters off
    // While disabled, setting a counter reports success but creates no attribute.
    EXPECT_EQ(object_attr_get(x, counter), nullptr);

    object_attr_setchar(x, gensym("enabledebug"), 1);
    EXPECT_EQ(kivdebug_isenabled(), 1);
    EXPECT_EQ(kivdebug_setformat(counter, "l", 3), 0);
    // Once enabled, the same call creates the attribute on first use; the parsed text below then
    // replaces 3 with 42.
    EXPECT_EQ(object_attr_getlong(x, counter), 3);
    EXPECT_EQ(kivdebug_setparse(counter, "42"), 0);
    EXPECT_EQ(object_attr_getlong(x, counter), 42);
    // The instance stays bound after the test, so the counters are switched off again for whatever
    // runs next.
    object_attr_setchar(x, gensym("enabledebug"), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
