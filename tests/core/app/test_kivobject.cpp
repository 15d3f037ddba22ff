// The kiv object: creation and bindings, its attributes, the scheduler and
// timing messages, the overdrive switch and lock, and quitting.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/fileformat.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
#include "tests/core/kernel/getter_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Records what getters answer, and quit requests when bound as the
// application object.
using getterprobe::Probe;
// A reference to the probe library's own vector: the getter answers logged there and the messages
// logged by the handlers below end up in one list, in order.
std::vector<std::string> &g_heard = getterprobe::heard;

// Logs the selector only; arguments are dropped.
void probe_anything(Probe *, symbol *s, long, t_atom *) { g_heard.push_back(s->name); }
// Receives the force flag as a plain C argument, because the method is registered as A_CANT and is
// not called with atoms.
void probe_quit(Probe *, long force) { g_heard.push_back("quit " + std::to_string(force)); }
// For an attribute change the data pointer is the attribute object, which is asked for its name,
// giving for instance "modified eventinterval". Other notifications, and those without data, are
// ignored.
void probe_notify(Probe *, symbol *, symbol *msg, void *, void *data)
{
    if (msg == gensym("attr_modified") && data)
        g_heard.push_back(std::string("modified ") +
                          static_cast<symbol *>(object_method(data, gensym("getname")))->name);
}

// Adds this file's three handlers to the shared probe class, which already answers the getters.
// Built and registered once, on the first call.
t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = getterprobe::newClass("kivobj_probe");
        class_addmethod(k, as_method(probe_anything), "anything", A_GIMME, 0);
        class_addmethod(k, as_method(probe_quit), "quit", A_CANT, 0);
        class_addmethod(k, as_method(probe_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Unlike an object made for each test, the kiv object here is the process-wide one, so whatever a
// test changes must be put back, by the test or by TearDown.
struct KivObject : ::testing::Test {
    void SetUp() override
    {
        // Both start-up calls run before each test; repeating them is allowed and leaves the
        // existing kiv object in place.
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), gensym("rvx"));
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        probe = static_cast<Probe *>(object_alloc(probeClass()));
        ASSERT_NE(probe, nullptr);
        receiver = gensym("kivobj_test_receiver");
        // The name that ask() appends to a getter, so that the answer goes to the probe.
        receiver->thing = &probe->ob;
        g_heard.clear();
        // The scheduler settings are process-wide: note them to restore.
        slop = sched_setslop(nullptr, -1);
        // A value that is not accepted leaves the setting alone, and the call still reports the
        // current one. So -1, and 0 for the flush interval, serve as reads.
        poll = sched_setpollthrottle(-1, nullptr);
        queue = sched_setqueuethrottle(-1, nullptr);
        sysqelem_setthrottle(-1, &sysq);
        flush = sysqelem_setflushinterval(0);
        interval = systimer_getinterval();
    }
    void TearDown() override
    {
        // Unbound before the probe is freed, so no getter can reach a freed object by name.
        receiver->thing = nullptr;
        object_free(probe);
        sched_setslop(nullptr, slop);
        sched_setpollthrottle(poll, nullptr);
        sched_setqueuethrottle(queue, nullptr);
        sysqelem_setthrottle(sysq, nullptr);
        sysqelem_setflushinterval(flush);
        systimer_setinterval(interval);
        object_attr_setlong(kiv, gensym("eventinterval"), 2);
        // A test that stopped half-way may leave locks held. They are released first, and
        // overdrive is turned off only afterwards, because an unlock can itself turn it on.
        while (g_kiv_lockpreempt)
            kiv_unlockoverdrive(0);
        kiv_setoverdrive(0);
        g_kiv_flush = 1;
    }

    // Sends the message "sel args..." (parsed) to the kiv object.
    void send(const std::string &text)
    {
        // Room for 16 atoms, selector included; the messages in this file are far shorter.
        std::vector<t_atom> av(16);
        short ac = 0;
        text_toatoms(text.c_str(), &ac, av.data(), long(av.size()));
        ASSERT_GT(ac, 0);
        // The selector is read from w_sym, which holds a symbol pointer only if the atom really is
        // a symbol; a text starting with a number stops here.
        ASSERT_EQ(av[0].a_type, A_SYM);
        typedmess(kiv, av[0].a_w.w_sym, ac - 1, av.data() + 1);
    }
    // Clears the log, sends the getter with the receiver's name and returns a copy of what came
    // back: ask("getslop") may give {"float 25.000"}. A getter that stays silent gives an empty
    // list.
    std::vector<std::string> ask(const std::string &getter)
    {
        g_heard.clear();
        send(getter + " kivobj_test_receiver");
        return g_heard;
    }

    t_object *kiv = nullptr;
    Probe *probe = nullptr;
    symbol *receiver = nullptr;
    // The process-wide settings as they were before the test, read in SetUp and written back in
    // TearDown.
    double slop = 0, flush = 0, interval = 0;
    long poll = 0, queue = 0, sysq = 0;
};

using Heard = std::vector<std::string>;

TEST_F(KivObject, CreationBindsTheObjectsBesideIt)
{
    EXPECT_EQ(object_classname(kiv), gensym("kiv"));
    EXPECT_EQ(class_namespace(object_class(kiv)), gensym("nobox"));
    EXPECT_EQ(object_class(kiv), g_kiv_class);
    // Besides being bound to its symbol, the object must be registered, because observers attach
    // to registered objects.
    symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, kiv), KERNEL_ERR_NONE);
    EXPECT_EQ(ns, gensym("nobox"));
    EXPECT_EQ(gensym("#N")->thing, g_kiv_qnewobj);
    // This symbol is bound to the address of the variable and not to the object the variable
    // points to, hence the cast. Code that reads through the symbol sees the current newest
    // object.
    EXPECT_EQ(gensym("g_kiv_newest")->thing, reinterpret_cast<t_object *>(&g_kiv_newest));
    t_object *dummy = gensym("ravlix")->thing;
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(gensym("rvx")->thing, dummy);
    EXPECT_EQ(object_classname(dummy), gensym("ravlixdummy"));
    EXPECT_EQ(reinterpret_cast<t_ravlixdummy *>(dummy)->loaded, 0);
    // The constructor does not allocate while a dummy is bound, so both names keep referring to
    // one object.
    EXPECT_EQ(ravlixdummy_new(), dummy) << "the bound object is handed out again";

    // A second start-up makes nothing new.
    EXPECT_EQ(m_obj_init(), gensym("rvx"));
    EXPECT_EQ(gensym("kiv")->thing, kiv);
    EXPECT_EQ(gensym("ravlix")->thing, dummy);

    // The class constructor makes a separate object with the same values.
    auto *other = static_cast<t_kivobject *>(object_new(CLASS_NOBOX, gensym("kiv")));
    // Goes through the class constructor, so the value 2 below comes from creation and not from
    // the bound object, which must not be the result.
    ASSERT_NE(other, nullptr);
    EXPECT_NE(&other->ob, kiv);
    EXPECT_EQ(other->eventinterval, 2);
    object_free(other);
    EXPECT_EQ(kiv_buildplugin(), 0);
}

TEST_F(KivObject, AttributesStartAtTheirInitialValuesAndAreHidden)
{
    // The last column tells whether a message may change the attribute. The values are compared as
    // doubles, so that integer and float attributes fit one table.
    struct Case {
        const char *name;
        double value;
        bool usersettable;
    } cases[] = {
        {"eventinterval", 2, true},       {"mixerlatency", 30.0, true},     {"mixerramptime", 10.0, true},
        {"mixerparallel", 0, true},       {"mixerasyncmode", 0, true},      {"mixergbitmode", 0, true},
        {"usedynamicdocs", 1, true},      {"openkivzip", 1, true},          {"scrollbarmode", 2, true},
        {"isruntime", 1, true},           {"resolvealias", 0, true},        {"quitting", 0, false},
        {"fontpanelfontsize", 0, false},  {"fontpanelfontface", 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(kiv, gensym(k.name)), k.value);
        EXPECT_EQ(object_attr_attr_getlong(kiv, gensym(k.name), gensym("invisible")), 1);
        // Set by message: only the user-settable ones change.
        t_atom a;
        // 7 differs from each initial value in the table, so an accepted change cannot be mistaken
        // for an ignored one.
        atom_setlong(&a, 7);
        {
            // A refused change must be reported and an accepted one must be silent, so the absence
            // of posts has to equal usersettable. The block ends the capture before the value is
            // checked.
            kivtest::PostCapture cap;
            typedmess(kiv, gensym(k.name), 1, &a);
            EXPECT_EQ(cap.lines().empty(), k.usersettable);
        }
        EXPECT_DOUBLE_EQ(object_attr_getfloat(kiv, gensym(k.name)), k.usersettable ? 7 : k.value);
        // The kiv object is shared with the other tests, so the initial value goes back at the end
        // of each row.
        atom_setfloat(&a, k.value);
        object_attr_setvalueof(kiv, gensym(k.name), 1, &a);
    }
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activewindow")), nullptr);
    EXPECT_EQ(object_attr_getsym(kiv, gensym("fontpanelfontname")), nullptr) << "left clear by creation";

    // The defaults recorded on the font-panel attributes.
    t_class *c = object_class(kiv);
    // A zero count and a null pointer ask the call to allocate the atoms itself; they then belong
    // to the caller and are released with sysmem_freeptr.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("fontpanelfontname"), gensym("default"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), gensym("Arial"));
    sysmem_freeptr(av);
    // Reset before the second call; otherwise it would be given the pointer that has just been
    // freed as its output buffer.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("fontpanelfontcolor"), gensym("default"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(&av[3]), 1.0);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_attr_getlong(kiv, gensym("fontpanelfontcolor"), gensym("paint")), 1);

    // resolvealias also feeds the file-reference code; no atoms change nothing.
    object_attr_setlong(kiv, gensym("resolvealias"), 1);
    // The setter copies the value to this global, so both must move together.
    EXPECT_EQ(g_kiv_resolvealias, 1);
    // With no atoms there is no value to take. The global stays 1 instead of falling to 0, and the
    // null pointer is not read.
    object_attr_setvalueof(kiv, gensym("resolvealias"), 0, nullptr);
    EXPECT_EQ(g_kiv_resolvealias, 1);
    object_attr_setlong(kiv, gensym("resolvealias"), 0);
    EXPECT_EQ(g_kiv_resolvealias, 0);
}

TEST_F(KivObject, MessagesAreMarkedDocumentedOrNot)
{
    t_class *c = object_class(kiv);
    struct Case {
        const char *selector;
        long undocumented;
    } cases[] = {{"seteventinterval", 0}, {"getslop", 0}, {"quit", 0},   {"paths", 0},
                 {"lockoverdrive", 1},    {"set", 1},     {"v2", 1},     {"refgen", 1},
                 {"setsearchpath", 1},    {"fileformat", 0}};
    for (const Case &k : cases) {
        // The mark sits as an attribute on the method object, not on the class, so each selector
        // is looked up first.
        auto *mo = class_getmethod_object(c, gensym(k.selector));
        ASSERT_NE(mo, nullptr) << k.selector;
        EXPECT_EQ(object_attr_getlong(mo, gensym("undocumented")), k.undocumented) << k.selector;
    }
    // Registered after the mark is cleared: no "undocumented" attribute.
    auto *mo = class_getmethod_object(c, gensym("testing_dialogsuppress"));
    ASSERT_NE(mo, nullptr);
    // Different from a mark of 0: the attribute object itself is absent, so a plain read of the
    // value would not show the difference.
    EXPECT_EQ(object_attr_get(mo, gensym("undocumented")), nullptr);
}

TEST_F(KivObject, SchedulerSettingsTakeOnlyAcceptedValues)
{
    // The rows run in order and build on each other: a refused value must leave what the row
    // before set. "interval 20" is accepted and "interval 25" is not, "interval 0.5" falls below
    // the lower end, and "enablerefresh 5" is stored as 1.
    struct Case {
        const char *message; // sent to the kiv object
        const char *getter;
        Heard answer; // what the getter then answers
    } cases[] = {
        {"seteventinterval 0", "geteventinterval", {"int 2"}},
        {"seteventinterval -5", "geteventinterval", {"int 2"}},
        {"seteventinterval 5", "geteventinterval", {"int 5"}},
        {"interval 0.5", "sendinterval", {"float 1.000"}},
        {"interval 25", "sendinterval", {"float 1.000"}},
        {"interval 20", "sendinterval", {"float 20.000"}},
        {"interval 1", "sendinterval", {"float 1.000"}},
        {"setslop 0.5", "getslop", {"float 25.000"}},
        {"setslop 12", "getslop", {"float 12.000"}},
        {"setpollthrottle 0", "getpollthrottle", {"int 20"}},
        {"setpollthrottle 3", "getpollthrottle", {"int 3"}},
        {"setqueuethrottle -1", "getqueuethrottle", {"int 10"}},
        {"setqueuethrottle 4", "getqueuethrottle", {"int 4"}},
        {"setsysqelemthrottle 0", "getsysqelemthrottle", {"int 1000"}},
        {"setsysqelemthrottle 9", "getsysqelemthrottle", {"int 9"}},
        {"refreshrate 0", "getrefreshrate", {"float 30.000"}},
        {"refreshrate -10", "getrefreshrate", {"float 30.000"}},
        {"refreshrate 50", "getrefreshrate", {"float 50.000"}},
        {"enablerefresh 0", "getenablerefresh", {"int 0"}},
        {"enablerefresh 5", "getenablerefresh", {"int 1"}},
        {"preempt 1", "checkpreempt", {"int 1"}},
        {"preempt 0", "checkpreempt", {"int 0"}},
    };
    // Start from the kernel's defaults.
    sched_setslop(nullptr, 25);
    // The refused rows expect exactly these starting values, such as 20 for "setpollthrottle 0",
    // so the settings cannot be left as an earlier test had them.
    sched_setpollthrottle(20, nullptr);
    sched_setqueuethrottle(10, nullptr);
    sysqelem_setthrottle(1000, nullptr);
    // The rate is in refreshes per second and the interval in milliseconds: 1000 / 30 = 33.333 ms
    // is reported by getrefreshrate as 30.000.
    sysqelem_setflushinterval(1000.0 / 30);
    systimer_setinterval(1);
    for (const Case &k : cases) {
        // Each setting is checked through its own getter message, so both directions are covered
        // by one row.
        send(k.message);
        EXPECT_EQ(ask(k.getter), k.answer) << k.message;
    }
    send("refreshrate 30");
    // Passing 0 changes nothing and returns the interval, which shows the conversion from 30 per
    // second on the kernel's side.
    EXPECT_NEAR(sysqelem_setflushinterval(0), 33.333, 0.001);
    // interval raises the options-changed flag.
    g_kiv_optionsdirty = 0;
    send("interval 2");
    // Cleared just before, so the 1 can only come from this interval message.
    EXPECT_EQ(g_kiv_optionsdirty, 1);
}

TEST_F(KivObject, GettersAnswerOnlyABoundReceiver)
{
    // A name with nothing bound to it is not an error: the getter neither answers nor posts a
    // complaint.
    kivtest::PostCapture cap;
    g_heard.clear();
    send("getslop kivobj_nobody_here");
    send("geteventinterval kivobj_nobody_here");
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(KivObject, EventIntervalIsSetThroughTheAttributeSoObserversHear)
{
    // The probe needs a registration of its own to take part in notifications; a unique symbol
    // avoids a clash with other registered names.
    object_register(CLASS_NOBOX, symbol_unique(), &probe->ob);
    symbol *kivname = nullptr, *ns = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &kivname, kiv), KERNEL_ERR_NONE);
    ASSERT_EQ(object_attach_byptr(&probe->ob, kiv), KERNEL_ERR_NONE);
    g_heard.clear();
    // A refused value must not notify, since nothing was changed.
    send("seteventinterval 0");
    EXPECT_TRUE(g_heard.empty());
    // One accepted change, one notification. Writing the field directly would set the value but
    // leave observers unaware of it.
    send("seteventinterval 9");
    EXPECT_EQ(g_heard, Heard{"modified eventinterval"});
    // The kiv object lives on after this test, so the probe is detached before it is unregistered
    // and freed; later changes would otherwise notify a freed object.
    object_detach_byptr(&probe->ob, kiv);
    object_unregister(&probe->ob);
}

TEST_F(KivObject, OlderMessagesAreAcceptedAndUnbuiltOnesAreNot)
{
    kivtest::PostCapture cap;
    // These messages need not do anything visible, but each must find a method; otherwise the kiv
    // object would post the complaint that is checked below.
    for (const char *m : {"kiv 1 2", "rvx foo", "dsp start", "v2", "int 3", "stop", "flange", "refgen x",
                          "setkivwindowsize 1 2 3 4", "setactionpath", "fontinfomake x",
                          "addobjecttocategory nocategory noclass"})
        send(m);
    EXPECT_TRUE(cap.lines().empty()) << ::testing::PrintToString(cap.texts());
    // Messages nothing handles are not silently swallowed.
    send("nosuchkivmessage x y");
    // Exactly one post: the complaint names the problem once, and the arguments cause no further
    // lines.
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("doesn't understand"), std::string::npos);
}

TEST_F(KivObject, OverdriveLockHoldsItOffAndRestoresIt)
{
    symbol *cmd = gensym("overdrive");
    // The command's menu item shows the state and the lock.
    if (!jcommand_lookup(cmd))
        jcommand_new(cmd, gensym("Overdrive"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // The menu gives the command an item, which is where the greyed state can be seen. Unique
    // names keep it apart from other menus.
    t_jmenu *menu = jmenu_new(symbol_unique(), gensym("Options"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, nullptr);
    jmenu_add(menu, jcommand_lookup(cmd));
    // The menu was empty, so the item just added is at index 0.
    auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, 0));
    // Collects the two halves of what the user would see: the check mark from the command and the
    // enabled flag from the menu item. The result is true when the command could answer its state.
    auto menuCommand = [&](symbol *name, long *state, long *enabled) {
        *enabled = item->enabled;
        return jmenu_command_getstate(name, state) == 0;
    };
    // Neither value is a valid state, so a call that fills nothing in cannot pass the checks.
    long state = -1, enabled = -1;
    kiv_setoverdrive(1);
    EXPECT_EQ(*systimer_overdriveflag(), 1);
    EXPECT_EQ(object_attr_getchar(kiv, cmd), 1);

    // The first lock with 0 turns it off and greys the command.
    kiv_lockoverdrive(0);
    // The lock count goes from 0 to 1, and overdrive goes off although it had been switched on.
    EXPECT_EQ(*systimer_overdriveflag(), 0);
    EXPECT_EQ(g_kiv_lockpreempt, 1);
    ASSERT_TRUE(menuCommand(cmd, &state, &enabled));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(enabled, 0);
    // Its release restores the state before the lock and enables it again.
    kiv_unlockoverdrive(0);
    EXPECT_EQ(*systimer_overdriveflag(), 1);
    // The wanted state is restored together with the real one, so the two agree again after the
    // last release.
    EXPECT_EQ(g_kiv_wantpreempt, 1);
    ASSERT_TRUE(menuCommand(cmd, &state, &enabled));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(enabled, 1);

    // Two locks then one unlock: one lock remains and the nested-unlock
    // rule sets overdrive on.
    kiv_setoverdrive(0);
    // The count runs 1, 2 and, after the unlock, 1. Overdrive is then on although a lock is held
    // and the menu item is still greyed.
    kiv_lockoverdrive(0);
    kiv_lockoverdrive(0);
    kiv_unlockoverdrive(0);
    EXPECT_EQ(g_kiv_lockpreempt, 1);
    EXPECT_EQ(*systimer_overdriveflag(), 1);
    ASSERT_TRUE(menuCommand(cmd, &state, &enabled));
    EXPECT_EQ(enabled, 0);
    // The last release goes back to the state saved by the first lock, which was off, and not to
    // the one that the nested unlock set.
    kiv_unlockoverdrive(0);
    EXPECT_EQ(g_kiv_lockpreempt, 0);
    EXPECT_EQ(*systimer_overdriveflag(), 0) << "back to the state before the first lock";

    // An unlock with no lock held changes nothing.
    kiv_unlockoverdrive(0);
    // The count must stop at 0. A negative count would make the next lock look like a release and
    // would keep the loop in TearDown running.
    EXPECT_EQ(g_kiv_lockpreempt, 0);
    EXPECT_EQ(*systimer_overdriveflag(), 0);

    // The same through the messages, as the tracer's peers send them.
    kiv_setoverdrive(1);
    // The argument travels as a pointer-sized value, so the 0 has to be cast; it is the same 0
    // that the direct calls above pass.
    object_method(kiv, gensym("lockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(*systimer_overdriveflag(), 0);
    object_method(kiv, gensym("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(*systimer_overdriveflag(), 1);
    kiv_setoverdrive(0);
}

TEST_F(KivObject, QuitReachesTheApplicationObject)
{
    symbol *app = gensym("kivapplication");
    t_object *saved = app->thing;
    // The probe poses as the application object, so quitting ends in a log entry and the test
    // process goes on.
    app->thing = &probe->ob;
    g_heard.clear();
    send("quit");
    // Deferred to the main thread: run what is queued.
    for (int i = 0; i < 5 && g_heard.empty(); ++i)
        sched_dequeue();
    // The message carries no argument, yet the application is asked with the force flag at 1. The
    // loop gives up after five rounds, so a lost request fails here instead of hanging.
    EXPECT_EQ(g_heard, Heard{"quit 1"});
    EXPECT_EQ(object_attr_getchar(kiv, gensym("quitting")), 1);
    // The flag belongs to the shared kiv object and would make it look as if it were quitting in
    // later tests.
    object_attr_setchar(kiv, gensym("quitting"), 0);
    // Put back before TearDown frees the probe, so the symbol does not keep a dangling pointer.
    app->thing = saved;
}

TEST_F(KivObject, RavlixMessagesAreDroppedWithoutTheExtension)
{
    kivtest::PostCapture cap;
    t_object *dummy = gensym("rvx")->thing;
    ASSERT_NE(dummy, nullptr);
    t_atom a;
    atom_setlong(&a, 1);
    // The dummy accepts any selector in silence, where the kiv object would complain that it does
    // not understand. A loaded value of 0 afterwards shows that the message did not mark the
    // extension as present.
    typedmess(dummy, gensym("whatever"), 1, &a);
    EXPECT_EQ(reinterpret_cast<t_ravlixdummy *>(dummy)->loaded, 0);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(KivObject, FileMessagesReachTheirHandlers)
{
    fileformat_init();
    send("fileformat .kivobjtest KOBT");
    // The type's four letters are packed into one integer, which is how the suffix table gives
    // them back.
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivobjtest")), KIV_FOURCC('K', 'O', 'B', 'T'));
    kivtest::PostCapture cap;
    // One argument is too few. Since the first captured text below has to be the heading from
    // paths, this message must have posted nothing.
    send("fileformat .onlyone");
    send("paths");
    std::vector<std::string> texts = cap.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("-- startup paths:"), std::string::npos);
}

} // namespace

} // namespace KIV_TEST_UNIT
