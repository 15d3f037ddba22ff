// The object system's start-up and shut-down and its small service classes:
// method objects, object references, the matrix extension's hooks, deferred
// posts and the self-test classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/kernel/objsys_init.h"
#include "kivtest.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// Brings the object system up once per suite with obex_init and then examines what it leaves
// behind: registered classes, the list of steps that ran, hook pointers and the console lines that
// objects post. The tests work on process-wide state, so several of them read a value beforehand
// to compare with, or put back what they changed. The self-test fixture builds on the start-up one
// and adds a dictionary that it owns and hands to the constructors. Objects are driven both by raw
// calls, which pass pointers unchanged, and by typed calls, which pass atoms.
template <typename F>
method M(F *f)
{
    // The cast drops the signature, so nothing checks the arguments any more: the type codes given
    // at registration, or the caller of a raw method, must match the real function.
    return reinterpret_cast<method>(f);
}

class ObjsysInit : public ::testing::Test {
protected:
    // ObexTester inherits this static function, so obex_init is called again for that suite; a
    // repeated call answers 0 and runs no further steps.
    static void SetUpTestSuite() { obex_init(); }
};

TEST_F(ObjsysInit, KernelClassesAreRegisteredOnceAndForAll)
{
    const char *names[] = {"method_object", "object_reference", "obex_container", "reg_object",
                           "reg_object_pmap", "reg_object_subscription_entry", "reg_object_subscriber",
                           "hashtab", "hashtab_entry", "linklist", "obex_tester", "obex_tester_subclass"};
    // Class pointers from before the second obex_init; finding the same ones afterwards shows that
    // no class was built and registered anew under its name.
    std::vector<t_class *> before;
    for (const char *n : names) {
        t_class *c = class_findbyname(CLASS_NOBOX, gensym(n));
        EXPECT_NE(c, nullptr) << n;
        before.push_back(c);
    }
    // Plain auto takes a copy. Held by reference, the list could end up compared with itself, and
    // a step added by the second call would go unnoticed.
    auto steps = kiv::objsys::startup_steps_run();
    EXPECT_EQ(obex_init(), 0);
    EXPECT_EQ(kiv::objsys::startup_steps_run(), steps);
    for (size_t i = 0; i < std::size(names); i++)
        EXPECT_EQ(class_findbyname(CLASS_NOBOX, gensym(names[i])), before[i]) << names[i];
}

TEST_F(ObjsysInit, SetUpStepsRunInTheirFixedOrder)
{
    // Later classes rely on earlier ones: attribute classes before any class
    // with attributes, registration classes before objects register, the
    // self-test classes after all the kernel classes they use.
    const std::vector<std::string> order = {"method_object", "atomarray", "attr_init", "scheduler_init",
                                            "reg_object_init", "object_reference", "obex_container_init",
                                            "string", "dictionary", "obex_tester", "sketch", "fileobject",
                                            "refpage", "quickmap_symobject", "picture", "xmltree",
                                            "parameter", "multigraph", "dictionary_box", "project"};
    // The steps that ran may be fewer than the names in order, but a name absent from order fails
    // the test. A new start-up step therefore needs its place in that list.
    const auto &ran = kiv::objsys::startup_steps_run();
    for (const char *must :
         {"method_object", "attr_init", "reg_object_init", "object_reference", "obex_tester", "refpage"})
        EXPECT_NE(std::find(ran.begin(), ran.end(), must), ran.end()) << must;
    // Starts at -1 so that index 0 passes the strict comparison. With method_object (0) and then
    // attr_init (2), last goes -1, 0, 2; a second attr_init would fail on 2 > 2, so repeated steps
    // are caught as well as misplaced ones.
    long last = -1;
    for (const std::string &step : ran) {
        auto at = std::find(order.begin(), order.end(), step);
        ASSERT_NE(at, order.end()) << step;
        EXPECT_GT(at - order.begin(), last) << step << " out of order";
        last = at - order.begin();
    }
}

// ---- method objects ----

void *mo_target(void *x, t_atom_long n) { return reinterpret_cast<void *>(n * 2); }

TEST_F(ObjsysInit, MethodObjectHoldsOneEntry)
{
    // Eight type codes stand before the closing 0, one more than an entry keeps: the first seven
    // become the bytes 1 2 3 1 1 1 1 and A_GIMME is dropped.
    t_method_object *mo = method_object_new(M(mo_target), "twice", A_LONG, A_FLOAT, A_SYM, A_LONG, A_LONG, A_LONG,
                                            A_LONG, A_GIMME, 0);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(method_object_getname(mo), gensym("twice"));
    EXPECT_EQ(method_object_getmethod(mo), M(mo_target));
    messlist *e = method_object_getmesslist(mo);
    // At most seven type codes are kept; the eighth byte stays 0.
    EXPECT_EQ(std::string(e->m_type, 7), std::string("\x01\x02\x03\x01\x01\x01\x01", 7));
    EXPECT_EQ(e->m_type[7], 0);

    // The class's own messages reach the entry.
    EXPECT_EQ(object_method(mo, gensym("getname")), gensym("twice"));
    object_method(mo, gensym("setname"), gensym("thrice"));
    EXPECT_EQ(method_object_getname(mo), gensym("thrice"));

    // A clone is a separate object with the same entry.
    auto *copy = static_cast<t_method_object *>(object_clone(&mo->ob));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, mo);
    EXPECT_EQ(method_object_getname(copy), gensym("thrice"));
    EXPECT_EQ(method_object_getmethod(copy), M(mo_target));

    messlist other = {gensym("other"), M(method_true), {A_GIMME}};
    // Changes the copy only; mo must go on answering "thrice", which it would not if the two
    // shared one entry.
    method_object_setmesslist(copy, &other);
    EXPECT_EQ(method_object_getname(copy), gensym("other"));
    EXPECT_EQ(method_object_getname(mo), gensym("thrice"));
    object_free(copy);
    object_free(mo);

    // A missing function, a missing name and a missing entry each still give an object, with
    // neither name nor method in it. A caller therefore can't detect bad input by a null return
    // and has to look at the method or name.
    for (t_method_object *empty : {method_object_new(nullptr, "x", 0), method_object_new(M(mo_target), nullptr),
                                   method_object_new_messlist(nullptr)}) {
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(method_object_getname(empty), nullptr);
        EXPECT_EQ(method_object_getmethod(empty), nullptr);
        object_free(empty);
    }
}

TEST_F(ObjsysInit, MethodObjectsFreeThroughTheirClassWithoutTouchingTheEntry)
{
    t_class *c = class_findbyname(CLASS_NOBOX, gensym("method_object"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->c_freefun, M(method_object_free));
    // The entry points at code and a symbol it does not own: freeing one
    // copy leaves the other and the symbol whole.
    t_method_object *mo = method_object_new(M(mo_target), "kept", A_LONG, 0);
    auto *copy = static_cast<t_method_object *>(object_clone(&mo->ob));
    // Called directly, this runs only the class's free function, so mo is still a live object
    // whose name can be read. object_free then goes through the class, where the same function is
    // registered, so it has to bear being run twice on one object.
    method_object_free(mo);
    EXPECT_EQ(method_object_getname(mo), gensym("kept"));
    object_free(mo);
    EXPECT_EQ(method_object_getname(copy), gensym("kept"));
    EXPECT_EQ(method_object_getmethod(copy), M(mo_target));
    object_free(copy);
    // Null is accepted and must do nothing.
    method_object_free(nullptr);
}

// ---- object references ----

struct Target {
    t_object ob;
    long freed;
};
// Kept outside the object because a target's own memory can't be read once it has been freed.
long g_targetFrees = 0;
// Answers its argument plus one, so a reply of 42 to 41 can be neither a null from an unanswered
// message nor the argument handed back.
void *target_answer(Target *x, void *a) { return reinterpret_cast<void *>(reinterpret_cast<intptr_t>(a) + 1); }
void target_free(Target *) { g_targetFrees++; }

TEST_F(ObjsysInit, ReferenceForwardsWhatItDoesNotAnswer)
{
    static t_class *c = [] {
        t_class *k = class_new("objsys_ref_target", nullptr, M(target_free), sizeof(Target), nullptr, 0, 0);
        class_addmethod(k, M(target_answer), "answer", A_CANT, 0);
        return k;
    }();
    auto *x = static_cast<t_object *>(object_alloc(c));
    t_object *ref = object_reference_new(x);
    ASSERT_NE(ref, nullptr);
    // The class name is that of the reference itself; only messages it has no answer for go on to
    // the target.
    EXPECT_EQ(object_classname(ref), gensym("object_reference"));
    EXPECT_EQ(object_method(ref, gensym("answer"), reinterpret_cast<void *>(41)), reinterpret_cast<void *>(42));
    // Neither the reference nor the target knows this message, and the forwarded call ends in
    // null.
    EXPECT_EQ(object_method(ref, gensym("nosuchmessage")), nullptr);

    // Freeing the reference leaves the referenced object alone.
    long frees = g_targetFrees;
    // The count is compared with its value from just before, so frees from an earlier run of this
    // test in the same process do no harm.
    object_free(ref);
    EXPECT_EQ(g_targetFrees, frees);
    EXPECT_EQ(object_method(x, gensym("answer"), reinterpret_cast<void *>(1)), reinterpret_cast<void *>(2));
    object_free(x);
    EXPECT_EQ(g_targetFrees, frees + 1);
}

// ---- matrix extension hooks ----

template <int N>
void *hook(void *) { return reinterpret_cast<void *>(N); }

TEST_F(ObjsysInit, MatrixHooksCompleteOnlyWithAllTwelve)
{
    const char *names[] = {"exp_rvx_object_method", "exp_rvx_object_getmethod", "exp_rvx_object_findregistered",
                           "exp_kiv_rvx_obex_rvxob_get", "exp_kiv_rvx_method_is_attr",
                           "exp_kiv_rvx_method_is_undocumented", "exp_kiv_rvx_method_is_groupreference",
                           "exp_kiv_rvx_obex_attrlist_get", "exp_rvx_mop_ioproc_tosym", "exp_kiv_rvx_classex_get",
                           "exp_kiv_defer_method", "exp_kiv_rvx_usurp_method"};
    // The order matters: fns[i] is registered under names[i] and compared with got[i] below, so
    // the three lists must be changed together.
    method fns[] = {M(hook<1>), M(hook<2>), M(hook<3>), M(hook<4>),  M(hook<5>),  M(hook<6>),
                    M(hook<7>), M(hook<8>), M(hook<9>), M(hook<10>), M(hook<11>), M(hook<12>)};
    t_class *partial = class_new("objsys_rvx_partial", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    t_class *full = class_new("objsys_rvx_full", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    for (int i = 0; i < 12; i++) {
        // Index 7 is exp_kiv_rvx_obex_attrlist_get; leaving it out gives a dispatcher with eleven
        // of the twelve hooks, which must not count as complete.
        if (i != 7)
            class_addmethod(partial, fns[i], names[i], A_CANT, 0);
        class_addmethod(full, fns[i], names[i], A_CANT, 0);
    }
    symbol *ravlix = gensym("ravlix");
    t_object *saved = ravlix->thing;

    // With no object bound to the symbol there is nothing to ask for hooks, and the answer is 0.
    ravlix->thing = nullptr;
    EXPECT_EQ(obex_rvx_init(), 0);
    auto *p = static_cast<t_object *>(object_alloc(partial));
    ravlix->thing = p;
    EXPECT_EQ(obex_rvx_init(), 0);
    // Asked a second time to show that the incomplete result is not taken for a finished one; the
    // full dispatcher below must still be able to succeed.
    EXPECT_EQ(obex_rvx_init(), 0);

    auto *f = static_cast<t_object *>(object_alloc(full));
    ravlix->thing = f;
    EXPECT_EQ(obex_rvx_init(), 1);
    // Filled only after the successful call, because the array copies the pointers as they stand
    // at this moment.
    method got[] = {ptr_rvx_object_method, ptr_rvx_object_getmethod, ptr_rvx_object_findregistered,
                    ptr_kiv_rvx_obex_rvxob_get, ptr_kiv_rvx_method_is_attr, ptr_kiv_rvx_method_is_undocumented,
                    ptr_kiv_rvx_method_is_groupreference, ptr_kiv_rvx_obex_attrlist_get, ptr_rvx_mop_ioproc_tosym,
                    ptr_kiv_rvx_classex_get, ptr_kiv_defer_method, ptr_kiv_rvx_usurp_method};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(got[i], fns[i]) << names[i];

    // Complete once: the dispatcher is not asked again.
    ravlix->thing = saved;
    EXPECT_EQ(obex_rvx_init(), 1);
    // The instances go before their classes, since freeing an object works through its class.
    object_free(p);
    object_free(f);
    // Never registered: nobody else frees them.
    class_free(partial);
    class_free(full);
}

// ---- deferred posts and the obsolete entry ----

TEST_F(ObjsysInit, SymbolPostsWaitForTheQueueAndAreNotFormats)
{
    static t_class *c = class_new("objsys_poster", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    auto *x = static_cast<t_object *>(object_alloc(c));
    kivtest::PostCapture cap;
    // The percent signs must arrive as they are: passed on as a format, %s and %n would make the
    // formatter read arguments that nobody gave.
    post_sym(x, gensym("50% done %s %n"));
    error_sym(x, gensym("failed at %d"));
    EXPECT_TRUE(cap.lines().empty());
    // One pass need not deliver both posts, so the queue is run until two lines have arrived. The
    // limit of ten turns a lost post into a failed assertion instead of an endless loop.
    for (int i = 0; i < 10 && cap.lines().size() < 2; i++)
        sched_dequeue();
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].kind, 0);
    EXPECT_EQ(cap.lines()[0].text, "50% done %s %n");
    EXPECT_EQ(cap.lines()[0].object, x);
    EXPECT_EQ(cap.lines()[1].kind, 1);
    EXPECT_EQ(cap.lines()[1].text, "failed at %d");

    // A post for an object freed before the queue runs is dropped.
    cap.clear();
    post_sym(x, gensym("too late"));
    // Frees x while its post is still queued; the passes below give the queue the chance to
    // deliver it, and no line may appear.
    object_free(x);
    for (int i = 0; i < 3; i++)
        sched_dequeue();
    EXPECT_TRUE(cap.lines().empty());

    // This post appears at once, without a pass of the queue, and has kind 2, where post_sym gave
    // 0 and error_sym 1.
    object_obex_quickref(nullptr, nullptr, nullptr);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 2);
    EXPECT_EQ(cap.lines()[0].text, "object_obex_quickref obsolete");
}

// ---- self-test classes ----

// The constructor wants an argument dictionary: a real one, since the
// class defaults are copied into it and must go when it goes.
t_object *argDictionary()
{
    // Hands out the object header inside the dictionary, so the fixture can keep it as a t_object
    // and release it with object_free.
    return &dictionary_new()->d_obj;
}

class ObexTester : public ObjsysInit {
protected:
    // A fresh dictionary for each test, freed only in TearDown. It thus outlives the objects that
    // a test body makes from it and frees itself.
    void SetUp() override { dict = argDictionary(); }
    void TearDown() override { object_free(dict); }
    t_object *make(const char *cls)
    {
        t_atom a;
        atom_setobj(&a, dict);
        // Answers null when creation fails, so callers assert on the result before they use it.
        return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym(cls), 1, &a));
    }
    static std::vector<std::string> texts(const kivtest::PostCapture &cap)
    {
        std::vector<std::string> v;
        for (const auto &l : cap.lines())
            v.push_back(l.text);
        return v;
    }
    t_object *dict = nullptr;
};

TEST_F(ObexTester, GetsADictionaryArgumentFromItsPrototype)
{
    // Creation by name builds the dictionary the constructor needs, with or
    // without plain arguments.
    t_object *bare = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("obex_tester"), 0, nullptr));
    EXPECT_NE(bare, nullptr);
    t_atom a;
    atom_setlong(&a, 3);
    t_object *withArg = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("obex_tester"), 1, &a));
    EXPECT_NE(withArg, nullptr);
    // The expectations above do not stop the test when they fail, so each pointer is checked
    // before it is freed.
    if (bare)
        object_free(bare);
    if (withArg)
        object_free(withArg);
    t_object *x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    EXPECT_NE(object_obex_get(x), nullptr);
    object_free(x);
}

TEST_F(ObexTester, AnswersEachKindOfMessage)
{
    t_object *x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char *text; // selector and atoms
        std::string console;
        // Whether the console line must also stand in the log. It is compared both ways, so a line
        // that turns up in the log where false is given fails too.
        bool logged;
    };
    // The class has a method object for myhiddenmess, as the attribute test below shows, yet the
    // text expected here is the same one that the unknown selector zork gets.
    const Case cases[] = {
        {"bang", "obex tester bang", true},
        {"int 7", "obex tester int 7", true},
        {"float 1.5", "obex tester float 1.500000", true},
        {"symbol foo", "obex tester symbol foo", true},
        {"gimme 1 2 3", "obex tester gimme: ac 3", false},
        {"zork 1", "obex tester anything: zork", false},
        {"myhiddenmess", "obex tester anything: myhiddenmess", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        t_atom av[8];
        short ac = 0;
        ASSERT_EQ(text_toatoms(k.text, &ac, av, 8), 0);
        kivtest::PostCapture cap;
        // The first atom is the selector and the rest are arguments: "gimme 1 2 3" parses to four
        // atoms, so ac - 1 passes 3 and av + 1 points at the 1. For "bang" the count passed is 0.
        typedmess(x, atom_getsym(&av[0]), ac - 1, av + 1);
        EXPECT_EQ(texts(cap), std::vector<std::string>{k.console});
        EXPECT_EQ(cap.log().find(k.console + "\n") != std::string::npos, k.logged) << cap.log();
    }

    kivtest::PostCapture cap;
    object_method(x, gensym("cant"));
    EXPECT_EQ(texts(cap), std::vector<std::string>{"obex tester CANT"});

    cap.clear();
    t_atom seven, rv;
    atom_setlong(&seven, 7);
    // The return value only says that the call went through; the answer comes back in rv. The
    // argument 7 gives 49, and the call without arguments below also returns 0 but leaves -1 in
    // rv.
    EXPECT_EQ(object_method_typed(x, gensym("gimmeback"), 1, &seven, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 49);
    EXPECT_EQ(texts(cap), std::vector<std::string>{"obex tester gimmeback av = 7"});
    EXPECT_EQ(object_method_typed(x, gensym("gimmeback"), 0, nullptr, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), -1);

    // A typed "notify" would pass atoms as pointers: it is not a message.
    cap.clear();
    t_atom junk[2];
    atom_setlong(&junk[0], 1);
    atom_setlong(&junk[1], 2);
    // Whatever this posts is cleared unread. The point is that the call returns: a method that
    // took these atoms for its symbol and object pointers would follow garbage.
    typedmess(x, gensym("notify"), 2, junk);
    cap.clear();
    // The raw call is the proper way in, handing over real symbols and the object, with 0x2a as a
    // recognisable data pointer.
    object_method(x, gensym("notify"), gensym("sender"), gensym("poke"), x, reinterpret_cast<void *>(0x2a));
    ASSERT_EQ(cap.lines().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops at "obj=" because the address printed there differs from run to run.
    EXPECT_EQ(cap.lines()[0].text.rfind("obex tester NOTIFY: sender=sender, msg=poke, class=obex_tester, obj=", 0), 0u)
        << cap.lines()[0].text;
    EXPECT_NE(cap.lines()[0].text.find(", data=2a"), std::string::npos);
    object_free(x);
}

TEST_F(ObexTester, CompleteFreesTheObject)
{
    t_object *x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    symbol *name = gensym("objsys_tester_complete");
    // Registered so that the object's end can be seen from outside: once "complete" has freed x,
    // the name must no longer be found. For the same reason x is neither read nor freed below.
    ASSERT_EQ(object_register(CLASS_NOBOX, name, x), x);
    kivtest::PostCapture cap;
    typedmess(x, gensym("complete"), 0, nullptr);
    EXPECT_EQ(texts(cap), std::vector<std::string>{"obex tester backgroundtask COMPLETE"});
    EXPECT_EQ(object_findregistered(CLASS_NOBOX, name), nullptr);
}

TEST_F(ObexTester, AttributesAndTheirStickyAttributes)
{
    t_object *x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    // Nothing has been set yet, so 5 and 27 are the values the object starts with; both attributes
    // are listed with a default in the table below.
    EXPECT_EQ(object_attr_getlong(x, gensym("attrchar")), 5);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("attrfloat")), 27.f);
    // attrchar has its own accessors; the others the defaults.
    EXPECT_EQ(object_attr_setlong(x, gensym("attrchar"), 9), 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("attrchar")), 9);
    object_attr_setlong(x, gensym("attrint"), 123);
    EXPECT_EQ(object_attr_getlong(x, gensym("attrint")), 123);
    object_attr_setsym(x, gensym("attrsym"), gensym("hello"));
    EXPECT_EQ(object_attr_getsym(x, gensym("attrsym")), gensym("hello"));
    t_atom_long ints[3] = {4, 5, 6};
    object_attr_setlong_array(x, gensym("attrintarray"), 3, ints);
    t_atom_long back[8] = {};
    // The room offered is eight, but the answer is the number of values stored, three.
    EXPECT_EQ(object_attr_getlong_array(x, gensym("attrintarray"), 8, back), 3);
    EXPECT_EQ(back[2], 6);

    t_class *c = object_class(x);
    auto category = [&](const char *attr) -> symbol * {
        long ac = 0;
        t_atom *av = nullptr;
        // An attribute without a category yields null here, which matches the null in the table's
        // rows.
        if (class_attr_attr_getvalueof(c, gensym(attr), gensym("category"), &ac, &av) != 0 || ac < 1)
            return nullptr;
        symbol *s = atom_getsym(av);
        // The atoms returned belong to the caller. The symbol is read out first, because av can't
        // be used after this.
        sysmem_freeptr(av);
        return s;
    };
    // Tests for presence only; the value of the sticky attribute is not looked at.
    auto has = [&](const char *attr, const char *what) {
        return class_attr_attr_get(c, gensym(attr), gensym(what)) != nullptr;
    };
    struct Case {
        const char *attr;
        const char *category; // null: none
        bool anotherthing, save, dflt;
    };
    const Case cases[] = {
        {"attrchar", "group1", true, true, true},   {"attrint", "group1", true, true, false},
        {"attrfloat", "group2", true, false, true}, {"attrsym", "group2", true, false, false},
        {"attrintarray", nullptr, true, false, false}, {"attratomarray", nullptr, false, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attr);
        symbol *cat = category(k.attr);
        EXPECT_EQ(cat, k.category ? gensym(k.category) : nullptr);
        EXPECT_EQ(has(k.attr, "anotherthing"), k.anotherthing);
        EXPECT_EQ(has(k.attr, "save"), k.save);
        EXPECT_EQ(has(k.attr, "default"), k.dflt);
    }
    EXPECT_TRUE(has("attratomarray", "squigglestuff"));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("attratomarray"), gensym("squigglestuff"), &ac, &av), 0);
    // c 7, D {1.5, 2.5}, s squiggle, p "a b c"
    ASSERT_EQ(ac, 7);
    // The four parts lie end to end in seven atoms: the 7 at index 0, 1.5 and 2.5 at 1 and 2,
    // squiggle at 3, and a, b, c at 4 to 6.
    EXPECT_EQ(atom_getlong(&av[0]), 7);
    EXPECT_DOUBLE_EQ(atom_getfloat(&av[2]), 2.5);
    EXPECT_EQ(atom_getsym(&av[3]), gensym("squiggle"));
    EXPECT_EQ(atom_getsym(&av[6]), gensym("c"));
    sysmem_freeptr(av);

    struct Marked {
        const char *selector, *attr;
    };
    for (Marked m : {Marked{"cant", "documentable"}, Marked{"myhiddenmess", "undocumented"},
                     Marked{"myhiddenmess", "obsolete"}}) {
        // Marks on a message are kept as attributes of its method object, so they are read with
        // the ordinary attribute calls; one message can carry several, as myhiddenmess does.
        auto *mo = class_getmethod_object(c, gensym(m.selector));
        ASSERT_NE(mo, nullptr) << m.selector;
        EXPECT_EQ(object_attr_getlong(mo, gensym(m.attr)), 1) << m.selector << " " << m.attr;
    }
    object_free(x);
}

// Dictionary values of a few atoms and of many both reach the array
// attributes whole, in order.
TEST_F(ObexTester, DictionaryArraysOfAnyLengthSetTheAttributes)
{
    // Besides a short and a long array, 16 and 17 differ by a single atom, so a limit at sixteen
    // would show as a failure of the second alone.
    for (long n : {3L, 16L, 17L, 30L}) {
        SCOPED_TRACE(n);
        t_dictionary *d = dictionary_new();
        std::vector<t_atom> ints(static_cast<size_t>(n)), mixed(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            atom_setlong(&ints[size_t(i)], 100 + i);
            // Odd places hold numbers and even ones symbols, so for n = 3 the array is s0, 1, s2.
            // A shifted, lost or converted atom would then break the comparison below.
            if (i % 2)
                atom_setlong(&mixed[size_t(i)], i);
            else
                atom_setsym(&mixed[size_t(i)], gensym(("s" + std::to_string(i)).c_str()));
        }
        // The keys are the attributes' names; that is how the constructor's dictionary reaches the
        // attributes.
        dictionary_appendatoms(d, gensym("attrintarray"), n, ints.data());
        dictionary_appendatoms(d, gensym("attratomarray"), n, mixed.data());
        t_atom a;
        atom_setobj(&a, &d->d_obj);
        auto *x = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("obex_tester"), 1, &a));
        ASSERT_NE(x, nullptr);
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(x, gensym("attrintarray"), &ac, &av), KERNEL_ERR_NONE);
        ASSERT_EQ(ac, n);
        for (long i = 0; i < n; i++)
            EXPECT_EQ(atom_getlong(av + i), 100 + i);
        sysmem_freeptr(av);
        // Both start from empty again, as for the first call: av still points at the memory just
        // freed and ac still holds n.
        ac = 0;
        av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(x, gensym("attratomarray"), &ac, &av), KERNEL_ERR_NONE);
        ASSERT_EQ(ac, n);
        for (long i = 0; i < n; i++) {
            if (i % 2)
                EXPECT_EQ(atom_getlong(av + i), i);
            else
                EXPECT_EQ(atom_getsym(av + i), gensym(("s" + std::to_string(i)).c_str()));
        }
        sysmem_freeptr(av);
        // The object goes before the dictionary it was built from, the same order that the fixture
        // keeps.
        object_free(x);
        object_free(&d->d_obj);
    }
}

TEST_F(ObexTester, SubclassCallsItsSuperclassAndItself)
{
    t_object *x = make("obex_tester_subclass");
    ASSERT_NE(x, nullptr);
    // The class is the subclass even though the superclass's constructor did the building.
    EXPECT_EQ(object_classname(x), gensym("obex_tester_subclass"));
    // Built by the superclass's constructor: its fields and attributes.
    EXPECT_EQ(object_attr_getlong(x, gensym("attrchar")), 5);
    object_attr_setlong(x, gensym("anotherattrint"), 8);
    EXPECT_EQ(object_attr_getlong(x, gensym("anotherattrint")), 8);

    kivtest::PostCapture cap;
    t_atom five;
    atom_setlong(&five, 5);
    // One message gives five lines in a fixed order: the subclass's own, its notice and the
    // superclass's answer with the same 5, then its notice of a call on itself and the bang that
    // follows from it.
    typedmess(x, gensym("int"), 1, &five);
    EXPECT_EQ(texts(cap), (std::vector<std::string>{"SUBCLASS int 5", "SUBCLASS calling super int",
                                                    "obex tester int 5", "SUBCLASS calling fakebang",
                                                    "obex tester bang"}));
    cap.clear();
    // The subclass posts no line of its own here, so the superclass's method answers alone. The
    // atom holds a whole number and arrives as 5.000000, converted for the float method.
    typedmess(x, gensym("float"), 1, &five);
    EXPECT_EQ(texts(cap), std::vector<std::string>{"obex tester float 5.000000"});
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
