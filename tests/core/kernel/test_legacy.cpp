// Classes described the older way (setup, addmess, c_install) beside
// class_new classes, and the older object entry points.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/legacy_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// The object header is the first member, because the pointers that obj_new and newobject return
// are cast straight to this type and passed on as &x->ob. The other fields record which method ran
// and with what value; nothing here sets them at creation, so the tests count on a new object
// starting out zeroed.
struct Old {
    t_object ob;
    t_atom_long last;
    long bangs;
    // Written only by the "in1" handler of the receiver class, so a value that arrives at inlet 1
    // can be told from one that arrives as a plain int and lands in last.
    t_atom_long in1;
};

void *old_int(Old *x, t_atom_long n)
{
    x->last = n;
    return nullptr;
}
void *old_bang(Old *x)
{
    x->bangs++;
    return nullptr;
}
// Adds 300 to what it gets, so the result proves which handler ran: 5 stores 305 here, where
// old_int would store 5.
void *old_in3(Old *x, t_atom_long n)
{
    x->last = 300 + n;
    return nullptr;
}

// Starts null, which makes the first obj_new call run the setup and store the finished method
// table here. Entry 0 of that table is a header and the methods start at entry 1.
messlist *s_oldclass = nullptr;
int s_oldsetups = 0;

// Runs inside obj_new while an install is open: c_new describes the class and the add calls after
// it fill that install's method table. The counter shows how often the class was described.
void old_setup(long)
{
    s_oldsetups++;
    c_new(gensym("legacytest_old"), nullptr, sizeof(Old), 0, 0);
    addint(as_method(old_int));
    addbang(as_method(old_bang));
}

messlist *s_boxclass = nullptr;
// Adds one method only. The "sendbox" entry that the test later finds behind it comes from the box
// install, not from here.
void box_setup(long)
{
    c_new(gensym("legacytest_boxed"), nullptr, sizeof(Old), 0, 0);
    addinx(as_method(old_in3), 3);
}

// Lists the selectors in table order. It starts at header + 1 because entry 0 holds the class
// pointer in m_sym, and it stops at the entry whose m_sym is null. The caller must pass an
// installed table, since a null header is not checked.
std::vector<std::string> selectors(messlist *header)
{
    std::vector<std::string> out;
    for (messlist *e = header + 1; e->m_sym; e++)
        out.push_back(e->m_sym->name);
    return out;
}

// Looks for the text anywhere within a captured line, but only in lines of kind 1. A message
// posted as another kind, such as the kind 3 bug message below, does not count.
bool has_error(const kivtest::PostCapture &cap, const std::string &text)
{
    for (const auto &l : cap.lines())
        if (l.kind == 1 && l.text.find(text) != std::string::npos)
            return true;
    return false;
}

// s_util_kiv_install is global state shared by these tests, so each test has to close what it
// opens by calling c_install, even for a description it wants to throw away. An install left open
// would receive the methods and aliases of the next test.
struct Legacy : ::testing::Test {
    void SetUp() override { obex_init(); }
    void TearDown() override { EXPECT_EQ(s_util_kiv_install, nullptr) << "an install was left open"; }
};

// Follows a class from its setup function to its objects: obj_new finds the slot empty, runs
// old_setup, builds the table and makes x from it. The methods are then reached by name through
// typedmess, which shows that the installed table is the one the object uses.
TEST_F(Legacy, ObjNewInstallsOnceAndObjectsAnswerTheirMethods)
{
    auto *x = static_cast<Old *>(obj_new(&s_oldclass, as_method(old_setup)));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(s_oldclass, nullptr);
    // The header entry keeps the class pointer in its m_sym field, hence the cast from a symbol
    // pointer.
    t_class *c = reinterpret_cast<t_class *>(s_oldclass[0].m_sym);
    EXPECT_EQ(object_class(x), c);
    EXPECT_EQ(x->ob.o_messlist, s_oldclass + 1);
    EXPECT_EQ(x->ob.o_magic, OB_MAGIC);
    // header, int, bang, end; a legacy header carries no tag.
    EXPECT_EQ(selectors(s_oldclass), (std::vector<std::string>{"int", "bang"}));
    EXPECT_EQ(c->c_messcount, 4);
    EXPECT_EQ(s_oldclass[0].m_fun, nullptr);
    EXPECT_FALSE(kiv::objsys::messlist_is_kernel(s_oldclass + 1));
    EXPECT_EQ(s_oldclass[3].m_sym, nullptr);
    EXPECT_EQ(class_getifloaded(CLASS_NOBOX, gensym("legacytest_old")), c);
    EXPECT_FALSE(class_is_box(c));

    t_atom a;
    atom_setlong(&a, 42);
    typedmess(&x->ob, gensym("int"), 1, &a);
    typedmess(&x->ob, gensym("bang"), 0, nullptr);
    EXPECT_EQ(x->last, 42);
    EXPECT_EQ(x->bangs, 1);

    // newobject works from the finished table and takes no setup function, so the setup count
    // stays at 1. The bang sent to x must not show up in y.
    auto *y = static_cast<Old *>(newobject(s_oldclass));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(object_class(y), c);
    EXPECT_EQ(y->bangs, 0);
    EXPECT_EQ(s_oldsetups, 1);
    freeobject(x);
    freeobject(y);
}

// The same path as obj_new, but the class ends up in the CLASS_BOX namespace and gets "sendbox"
// added after its own methods.
TEST_F(Legacy, BoxObjNewMakesABoxClassWithSendbox)
{
    auto *x = static_cast<Old *>(box_obj_new(&s_boxclass, as_method(box_setup)));
    ASSERT_NE(x, nullptr);
    t_class *c = object_class(x);
    EXPECT_TRUE(class_is_box(c));
    EXPECT_EQ(class_getifloaded(CLASS_BOX, gensym("legacytest_boxed")), c);
    EXPECT_EQ(selectors(s_boxclass), (std::vector<std::string>{"in3", "sendbox"}));
    t_atom a;
    atom_setlong(&a, 5);
    typedmess(&x->ob, gensym("in3"), 1, &a);
    EXPECT_EQ(x->last, 305);
    freeobject(x);
}

// Opens the install by hand with c_setup instead of going through obj_new, so that the table can
// be examined while it is still being filled.
TEST_F(Legacy, MethodTableGrowsByTenAndKeepsOrderAndTypes)
{
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("legacytest_eleven"), nullptr, sizeof(t_object), 0, 0);
    // Ten methods, m0 to m9, fill the first capacity of 10 exactly. The eleventh forces the growth
    // to 20, and the names read back afterwards show that the entries survived it.
    for (int i = 0; i < 10; i++)
        addmess(as_method(old_int), ("m" + std::to_string(i)).c_str(), A_LONG, 0);
    ASSERT_NE(s_util_kiv_install, nullptr);
    EXPECT_EQ(s_util_kiv_install->capacity, 10);
    // Eight types fill every byte; no terminator is needed.
    addmess(as_method(old_int), "eight", A_LONG, A_FLOAT, A_SYM, A_LONG, A_FLOAT, A_SYM, A_LONG, A_FLOAT, 0);
    EXPECT_EQ(s_util_kiv_install->capacity, 20);
    EXPECT_EQ(s_util_kiv_install->used, 11);

    messlist *list = nullptr;
    // c_install answers null on success too, so the finished table has to be taken through the
    // argument.
    EXPECT_EQ(c_install(&list), nullptr);
    ASSERT_NE(list, nullptr);
    auto names = selectors(list);
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.front(), "m0");
    EXPECT_EQ(names.back(), "eight");
    const char want[8] = {A_LONG, A_FLOAT, A_SYM, A_LONG, A_FLOAT, A_SYM, A_LONG, A_FLOAT};
    // Index 11 is the eleventh method, because the header takes index 0. The comparison has a
    // fixed length of 8, since a full type field has no zero at its end.
    EXPECT_EQ(std::memcmp(list[11].m_type, want, 8), 0);
    EXPECT_EQ(list[1].m_type[0], A_LONG);
    EXPECT_EQ(list[1].m_type[1], 0);
}

TEST_F(Legacy, NumberedInletMethods)
{
    // Expected entry for each call. Numbers 1 to 9 are used as given; others post an error and
    // still add a method, for inlet 1. So addinx with 10 gives "in1" and addftx with -2 gives
    // "ft1".
    struct Case {
        void (*add)(method, short);
        short n;
        const char *name;
        char type;
        bool error;
    };
    const Case cases[] = {
        {addinx, 1, "in1", A_LONG, false},  {addinx, 9, "in9", A_LONG, false},
        {addinx, 0, "in1", A_LONG, true},   {addinx, 10, "in1", A_LONG, true},
        {addftx, 4, "ft4", A_FLOAT, false}, {addftx, -2, "ft1", A_FLOAT, true},
    };
    for (const Case &k : cases) {
        // Made afresh for each case, so an error posted by an earlier case cannot satisfy a later
        // check.
        kivtest::PostCapture cap;
        c_setup(nullptr, nullptr, 0, nullptr);
        c_new(gensym("legacytest_numbered"), nullptr, sizeof(t_object), 0, 0);
        k.add(as_method(old_int), k.n);
        ASSERT_NE(s_util_kiv_install, nullptr);
        // The table is reached through one more pointer, and before c_install it has no header
        // entry, so the first element is already the method just added.
        messlist *e = reinterpret_cast<messlist *>(*s_util_kiv_install->table);
        EXPECT_STREQ(e->m_sym->name, k.name) << k.n;
        EXPECT_EQ(e->m_type[0], k.type);
        EXPECT_EQ(has_error(cap, "inlet method out of range"), k.error) << k.name << " " << k.n;
        // Drop the install without making a class.
        s_util_kiv_install->failed = 1;
        EXPECT_EQ(c_install(nullptr), nullptr);
    }
}

// A menu function passed to setup turns the description down with an error. What matters is that
// the rest of the sequence can still run and that c_install then closes the install without
// filling the slot or registering a class.
TEST_F(Legacy, SetupWithMenuFunctionIsRefusedAndLeavesNothing)
{
    kivtest::PostCapture cap;
    messlist newmess{};
    messlist *loc = nullptr;
    c_setup(&newmess, gensym("legacytest_ui"), 0, gensym("legacytest_ui"));
    setup(&loc, as_method(old_int), nullptr, sizeof(Old), as_method(old_bang), 0);
    // A setup function goes on adding methods after the refusal, because setup reports nothing
    // back to it. This call stands for that.
    addbang(as_method(old_bang));
    EXPECT_TRUE(has_error(cap, "legacytest_ui: old user interface objects not supported"));
    EXPECT_EQ(c_install(nullptr), nullptr);
    EXPECT_EQ(loc, nullptr);
    EXPECT_EQ(s_util_kiv_install, nullptr);
    EXPECT_EQ(class_getifloaded(CLASS_BOX, gensym("legacytest_ui")), nullptr);
}

// A file name is given but no constructor entry, a combination that setup reports with a line of
// kind 3. The install stays open after the message, so it has to be marked failed and closed by
// hand.
TEST_F(Legacy, SetupWithoutConstructorEntryPostsABug)
{
    kivtest::PostCapture cap;
    messlist *loc = nullptr;
    c_setup(nullptr, gensym("legacytest_nonew"), 0, nullptr);
    setup(&loc, as_method(old_int), nullptr, sizeof(Old), nullptr, 0);
    bool found = false;
    for (const auto &l : cap.lines())
        found |= l.kind == 3 && l.text.find("extern class install: no newmess defined") != std::string::npos;
    EXPECT_TRUE(found);
    s_util_kiv_install->failed = 1;
    c_install(nullptr);
}

// Only its address is used, as the constructor to be registered. Its parameters agree with the
// A_LONG, A_FLOAT list given to setup.
void *made_new(t_atom_long, double) { return nullptr; }

// Acts as the loader would: the class takes the name "legacytest_bar", while the file is
// "legacytest_foo.kvo". With the suffix stripped the two still differ, so "legacytest_foo" has to
// be registered as an alias.
TEST_F(Legacy, ClassLoadedFromAFileGetsItsFileNameAsAliasInBox)
{
    // Filled in by setup with the constructor and its argument types, then copied into the class.
    // The copy matters because this entry is a local that goes away with the caller.
    messlist newmess{};
    messlist *loc = nullptr;
    c_setup(&newmess, gensym("legacytest_bar"), 7, gensym("legacytest_foo.kvo"));
    // The path belongs to the open install: 7 is visible from c_setup until c_install, and 0 is
    // the answer afterwards.
    EXPECT_EQ(install_loadingpath(), 7);
    setup(&loc, as_method(made_new), nullptr, sizeof(Old), nullptr, A_LONG, A_FLOAT, 0);
    addint(as_method(old_int));
    EXPECT_EQ(c_install(nullptr), nullptr);
    EXPECT_EQ(install_loadingpath(), 0);
    ASSERT_NE(loc, nullptr);

    t_class *c = reinterpret_cast<t_class *>(loc[0].m_sym);
    EXPECT_EQ(class_getifloaded(CLASS_BOX, gensym("legacytest_bar")), c);
    EXPECT_TRUE(class_is_box(c));
    EXPECT_EQ(c->c_flags & class_flag_no_attributes, class_flag_no_attributes);
    EXPECT_EQ(class_getpath(c), 7);
    EXPECT_EQ(selectors(loc), (std::vector<std::string>{"int", "sendbox"}));
    // The constructor entry is the loader's, copied.
    ASSERT_NE(c->c_newmess, nullptr);
    EXPECT_NE(c->c_newmess, &newmess);
    EXPECT_EQ(c->c_newmess->m_fun, as_method(made_new));
    EXPECT_EQ(newmess.m_type[0], A_LONG);
    EXPECT_EQ(newmess.m_type[1], A_FLOAT);
    EXPECT_EQ(newmess.m_type[2], 0);

    t_class *a = class_getifloaded(CLASS_BOX, gensym("legacytest_foo"));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, c);
    EXPECT_TRUE(a->c_flags & class_flag_alias);
    // An alias is a class structure of its own that shares the message list of the real class.
    EXPECT_EQ(a->c_messlist, c->c_messlist);
}

TEST_F(Legacy, ExplicitAliasesAndCheckAlias)
{
    struct Case {
        const char *file, *cls;
        bool alias;
    };
    // Only a file name that still differs after its suffix is stripped.
    const Case cases[] = {{"legacytest_ca.kvo", "legacytest_ca", false},
                          {"legacytest_cb.kvo", "legacytest_cx", true},
                          {"legacytest_cy", "legacytest_cy", false}};
    for (const Case &k : cases) {
        c_setup(nullptr, nullptr, 0, nullptr);
        c_new(gensym(k.cls), nullptr, sizeof(t_object), 0, 0);
        check_alias(k.file, k.cls);
        // A null file name must leave things as the call before it made them, so the check below
        // still shows the outcome of the first call.
        check_alias(nullptr, k.cls);
        // Read before the install is closed, because a failed install registers no class in which
        // an alias could be looked up.
        EXPECT_EQ(s_util_kiv_install->aliases != nullptr, k.alias) << k.file;
        s_util_kiv_install->failed = 1;
        c_install(nullptr);
    }

    messlist *loc = nullptr;
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("legacytest_named"), nullptr, sizeof(t_object), 0, 0);
    alias("legacytest_nick");
    c_install(&loc);
    t_class *nick = class_getifloaded(CLASS_NOBOX, gensym("legacytest_nick"));
    ASSERT_NE(nick, nullptr);
    EXPECT_TRUE(nick->c_flags & class_flag_alias);
    EXPECT_EQ(nick->c_messlist, loc + 1);
}

// Mixes the two styles: a class_new class registered while an install is open takes its file name,
// without the suffix, and its path from that install.
TEST_F(Legacy, ClassRegisteredWhileLoadingIsFoundByFileName)
{
    t_class *k = class_new("legacytest_modern", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(k, nullptr);
    c_setup(nullptr, gensym("legacytest_modern"), 3, gensym("legacytest_modern.kvo"));
    // Requested before the class is registered, so the install has to remember the name until
    // there is a class it can refer to.
    alias("legacytest_modern_alias");
    EXPECT_EQ(box_class_register(k), 0);
    EXPECT_EQ(k->c_filename, gensym("legacytest_modern"));
    EXPECT_EQ(class_getpath(k), 3);
    EXPECT_EQ(c_install(nullptr), nullptr);
    t_class *a = class_getifloaded(CLASS_BOX, gensym("legacytest_modern_alias"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->c_flags & class_flag_alias);
    EXPECT_EQ(a->c_messlist, k->c_messlist);
}

// obj_new may run while another class is being described. It opens an install of its own and must
// put the outer one back, with the outer path, before it returns.
TEST_F(Legacy, NestedInstallsRestoreTheOuterOne)
{
    c_setup(nullptr, nullptr, 5, nullptr);
    c_new(gensym("legacytest_outer"), nullptr, sizeof(Old), 0, 0);
    t_install *outer = s_util_kiv_install;
    // An inner class installed while the outer one is being described.
    messlist *inner = nullptr;
    // The unary plus turns the lambda without captures into a plain function pointer, which
    // as_method can then cast.
    auto *y = obj_new(&inner, as_method(+[](long) {
                          c_new(gensym("legacytest_inner"), nullptr, sizeof(t_object), 0, 0);
                      }));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(s_util_kiv_install, outer);
    EXPECT_EQ(install_loadingpath(), 5);
    // Goes to whichever install is current. Finding "bang" in the outer table and nothing in the
    // inner one shows that the outer one was really restored.
    addbang(as_method(old_bang));
    messlist *loc = nullptr;
    c_install(&loc);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(selectors(inner), std::vector<std::string>{});
    // The outer install has path 5 and its table ends in "sendbox". The method table test makes
    // the same kind of calls with path 0 and gets no such entry.
    EXPECT_EQ(selectors(loc), (std::vector<std::string>{"bang", "sendbox"}));
    freeobject(y);
}

// The fourth argument of c_new sets c_tiny alone. c_noinlet is a separate mark that class_noinlet
// puts on the class it finds through the table, even when an object already exists.
TEST_F(Legacy, NoInletFlags)
{
    messlist *loc = nullptr;
    auto *x = obj_new(&loc, as_method(+[](long) {
                          c_new(gensym("legacytest_noinlet"), nullptr, sizeof(t_object), 1, 0);
                      }));
    ASSERT_NE(x, nullptr);
    t_class *c = object_class(x);
    EXPECT_EQ(c->c_tiny, 1);
    EXPECT_EQ(c->c_noinlet, 0);
    class_noinlet(loc);
    EXPECT_EQ(c->c_noinlet, 1);
    freeobject(x);
}

// With no install open there is nothing to add to, so the add calls must return without effect and
// c_new must not register its name.
TEST_F(Legacy, CallsWithoutAnInstallDoNothingHarmful)
{
    kivtest::PostCapture cap;
    addbang(as_method(old_bang));
    addmess(as_method(old_int), "x", A_LONG, 0);
    alias("legacytest_never");
    c_new(gensym("legacytest_never"), nullptr, 32, 0, 0);
    EXPECT_EQ(c_install(nullptr), nullptr);
    EXPECT_EQ(install_loadingpath(), 0);
    EXPECT_EQ(obj_new(nullptr, nullptr), nullptr);
    messlist *empty = nullptr;
    EXPECT_EQ(obj_new(&empty, nullptr), nullptr);
    EXPECT_EQ(c_newobject(nullptr), nullptr);
    EXPECT_EQ(class_getifloaded(CLASS_NOBOX, gensym("legacytest_never")), nullptr);
}

TEST_F(Legacy, EventNumbersArePerThreadKind)
{
    // Read before the second thread touches the counter. Other tests may already have moved it, so
    // the exact start value is checked only when it is still untouched.
    bool fresh = s_support_event_hipri_serialno == 100000;
    t_int64 main0 = evnum_get();
    t_int64 other0 = -1, other1 = -1;
    // Filled with a non-null pointer first, so that the null found afterwards can only come from
    // evnum_incr clearing it.
    gensym("")->thing = reinterpret_cast<t_object *>(&main0);
    evnum_incr();
    EXPECT_EQ(evnum_get(), main0 + 1);
    EXPECT_EQ(gensym("")->thing, nullptr);
    // The values are passed out through captured locals, which is sound because join comes before
    // they are read. The increment made in this thread must leave the main thread's number alone,
    // as the last check shows.
    std::thread([&] {
        other0 = evnum_get();
        evnum_incr();
        other1 = evnum_get();
    }).join();
    EXPECT_GE(other0, 100000);
    if (fresh)
        EXPECT_EQ(other0, 100000);
    EXPECT_EQ(other1, other0 + 1);
    EXPECT_EQ(evnum_get(), main0 + 1);
}

// The fraction is cut off, not rounded: 12.9 gives 12.
TEST_F(Legacy, TimesAreTruncatedLogicalMilliseconds)
{
    t_scheduler *s = scheduler_new();
    ASSERT_NE(s, nullptr);
    t_scheduler *prev = scheduler_set(s);
    scheduler_settime(s, 12.9);
    EXPECT_EQ(gettime(), 12);
    EXPECT_EQ(getschedtime(), 12);
    // The earlier scheduler is put back before this one is freed, so the current scheduler never
    // points at freed memory.
    scheduler_set(prev);
    object_free(s);
}

TEST_F(Legacy, SmallEntryPoints)
{
    EXPECT_EQ(getexttime(), 0);
    EXPECT_EQ(clock_getextfmt(), 0);
    EXPECT_EQ(lockout_set(1), 0);
    // The answer is a pointer to one lasting flag, not a copy. The second call returns the same
    // address, and the new value shows through the old pointer.
    short *flag = wind_noworrymove(1);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(*flag, 1);
    EXPECT_EQ(wind_noworrymove(0), flag);
    EXPECT_EQ(*flag, 0);

    kivtest::PostCapture cap;
    // Each report takes two lines, a fixed heading and then the formatted text, so two calls give
    // four lines.
    exterror("bad %s %d", "thing", 3);
    c_notyet();
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"- external object error:", "bad thing 3", "- external object error:",
                                                     "function not yet implemented"}));
}

// Older-style objects wired by outlets to each other and to a class_new object.
struct Sender {
    t_object ob;
    // Not set by the class setup; the test creates the outlet once the object exists.
    t_outlet *out;
};
messlist *s_senderclass = nullptr, *s_receiverclass = nullptr;

// Stores a plain int in last and an "in1" message in in1, so that one object can show which of its
// two inlets was reached.
void *receiver_new_setup(long)
{
    c_new(gensym("legacytest_receiver"), nullptr, sizeof(Old), 0, 0);
    addint(as_method(old_int));
    addinx(as_method(+[](Old *x, t_atom_long n) -> void * {
               x->in1 = n;
               return nullptr;
           }),
           1);
    return nullptr;
}

void *sender_setup(long)
{
    c_new(gensym("legacytest_sender"), nullptr, sizeof(Sender), 0, 0);
    return nullptr;
}

// A global, because the class_new object is a bare t_object with no field to keep the value in.
t_atom_long g_modern_last = 0;
void *modern_int(t_object *, t_atom_long n)
{
    g_modern_last = n;
    return nullptr;
}

// One outlet feeds three kinds of target in turn. The 9 goes out when only the object itself is
// connected; the 4 then has to reach its left inlet, its inlet 1 and the class_new object.
TEST_F(Legacy, LegacyObjectsDeliverThroughOutletsBesideKernelClasses)
{
    auto *src = static_cast<Sender *>(obj_new(&s_senderclass, as_method(sender_setup)));
    auto *dst = static_cast<Old *>(obj_new(&s_receiverclass, as_method(receiver_new_setup)));
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    src->out = intout(src);
    ASSERT_NE(src->out, nullptr);
    t_inlet *in1 = intin(dst, 1);
    ASSERT_NE(in1, nullptr);
    // Only one inlet was added, so the count of 2 includes the left inlet that the object has
    // anyway.
    EXPECT_EQ(inlet_count(dst), 2);

    // Never registered, so it cannot be found by name, and the object is allocated from the class
    // pointer.
    t_class *mc = class_new("legacytest_modern_int", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(mc, as_method(modern_int), "int", A_LONG, 0);
    auto *modern = static_cast<t_object *>(object_alloc(mc));
    ASSERT_NE(modern, nullptr);

    ASSERT_EQ(outlet_add(src->out, dst), 0);
    outlet_int(src->out, 9);
    EXPECT_EQ(dst->last, 9);
    // Connecting to the inlet rather than the object makes the int arrive as "in1", so it lands in
    // in1 and not in last.
    ASSERT_EQ(outlet_add(src->out, inlet_nth(dst, 1)), 0);
    ASSERT_EQ(outlet_add(src->out, modern), 0);
    outlet_int(src->out, 4);
    EXPECT_EQ(g_modern_last, 4);
    EXPECT_EQ(dst->last, 4);
    EXPECT_EQ(dst->in1, 4);
    // The source first: its outlet drops the cords into the others.
    freeobject(src);
    // Must come before class_free(mc), because this object is an instance of that class.
    freeobject(modern);
    freeobject(dst);
    class_free(mc); // never registered: nobody else frees it
}

} // namespace

} // namespace KIV_TEST_UNIT
