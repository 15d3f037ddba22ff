#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/objfree.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(f);
}

std::vector<std::string> &events()
{
    static std::vector<std::string> v;
    return v;
}

struct Owner {
    t_object ob;
    t_hashtab *obex;
    std::string name;
    long freeDepth;   // within_freeobject() seen by the free method
    int regionBusy;   // 1 when another thread could not enter the global region
};

// Records on the inlet or outlet list of an owner; their free method
// unlinks them unless told not to.
struct Let {
    t_object ob;
    Let *next;
    Owner *owner;
    bool outlet;
    bool unlinks;
    std::string *name;
};

void owner_free(Owner *x)
{
    events().push_back("free " + x->name);
    x->freeDepth = within_freeobject();
    std::atomic<int> busy{0};
    std::thread([&] {
        if (critical_tryenter(nullptr) == 0)
            critical_exit(nullptr);
        else
            busy = 1;
    }).join();
    x->regionBusy = busy;
    x->name.~basic_string();
}

void owner_notify(Owner *x, symbol *, symbol *msg, void *sender, void *)
{
    if (sender != x)
        events().push_back(std::string("notify ") + msg->name);
}

void let_free(Let *l)
{
    events().push_back(*l->name);
    delete l->name;
    if (!l->unlinks)
        return;
    void **head = l->outlet ? reinterpret_cast<void **>(&l->owner->ob.o_outlet)
                            : reinterpret_cast<void **>(&l->owner->ob.o_inlet);
    for (void **at = head; *at; at = reinterpret_cast<void **>(&static_cast<Let *>(*at)->next))
        if (*at == l) {
            *at = l->next;
            return;
        }
}

t_class *ownerClass(bool box)
{
    obex_init();
    auto make = [](const char *name, bool isBox) {
        t_class *c = class_new(name, nullptr, M(owner_free), sizeof(Owner), nullptr, 0);
        class_addmethod(c, M(owner_notify), "notify", A_CANT, 0);
        class_obexoffset_set(c, offsetof(Owner, obex));
        if (isBox)
            c->c_flags |= class_flag_box;
        class_register(gensym("nobox"), c);
        return c;
    };
    static t_class *plain = make("objfreetest_owner", false);
    static t_class *boxed = make("objfreetest_boxowner", true);
    return box ? boxed : plain;
}

t_class *letClass()
{
    static t_class *c = class_new("objfreetest_let", nullptr, M(let_free), sizeof(Let), nullptr, 0);
    return c;
}

Owner *newOwner(const char *name, bool box = false)
{
    auto *x = static_cast<Owner *>(object_alloc(ownerClass(box)));
    new (&x->name) std::string(name);
    return x;
}

// Pushed at the head, so lists read in reverse order of creation.
void addLet(Owner *x, bool outlet, const std::string &name, bool unlinks = true)
{
    auto *l = static_cast<Let *>(object_alloc(letClass()));
    l->owner = x;
    l->outlet = outlet;
    l->unlinks = unlinks;
    l->name = new std::string(name);
    void **head = outlet ? reinterpret_cast<void **>(&x->ob.o_outlet) : reinterpret_cast<void **>(&x->ob.o_inlet);
    l->next = static_cast<Let *>(*head);
    *head = l;
}

class ObjFree : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        events().clear();
    }
};

TEST_F(ObjFree, SequenceNotifiesFreesThenDropsOutletsAndInlets)
{
    Owner *watcher = newOwner("watcher");
    Owner *x = newOwner("x");
    ASSERT_EQ(object_register(gensym("objfreetest"), gensym("victim"), x), x);
    ASSERT_EQ(object_attach(gensym("objfreetest"), gensym("victim"), watcher), x);
    addLet(x, false, "inlet 1");
    addLet(x, false, "inlet 2");
    addLet(x, true, "outlet 1");
    addLet(x, true, "outlet 2");
    EXPECT_EQ(within_freeobject(), 0);

    freeobject(x);
    std::vector<std::string> want = {"notify willfree", "notify free", "free x",
                                     "outlet 2",        "outlet 1",    "inlet 2", "inlet 1"};
    EXPECT_EQ(events(), want);
    EXPECT_EQ(object_findregistered(gensym("objfreetest"), gensym("victim")), nullptr);
    EXPECT_EQ(within_freeobject(), 0);
    freeobject(watcher);
}

TEST_F(ObjFree, HeldObjectsStayAliveAndQuiet)
{
    struct Case {
        const char *how;
        void (*hold)(Owner *);
    } cases[] = {
        {"retained", [](Owner *x) { object_retain(&x->ob); }},
        {"registered twice",
         [](Owner *x) {
             object_register(gensym("objfreetest"), gensym("held"), x);
             object_register(gensym("objfreetest"), gensym("held"), x);
         }},
    };
    for (const Case &c : cases) {
        events().clear();
        Owner *x = newOwner("held");
        c.hold(x);
        kivtest::PostCapture cap;
        freeobject(x);
        EXPECT_TRUE(events().empty()) << c.how;
        EXPECT_TRUE(cap.texts().empty()) << c.how;
        EXPECT_EQ(x->ob.o_magic, OB_MAGIC) << c.how;
        freeobject(x);
        EXPECT_EQ(events(), std::vector<std::string>{"free held"}) << c.how;
    }
}

TEST_F(ObjFree, FreeMethodRunsInsideTheFreePathAndBoxesHoldThePollRegion)
{
    struct Case {
        bool box;
        int busy;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case &c : cases) {
        Owner *x = newOwner("x", c.box);
        long depth = -1;
        int busy = -1;
        // Read the values back through a watcher: x's memory is gone after.
        struct Spy {
            long *depth;
            int *busy;
        } spy{&depth, &busy};
        static Spy *s_spy;
        s_spy = &spy;
        t_class *cls = object_class(x);
        method saved = cls->c_freefun;
        cls->c_freefun = M(+[](Owner *o) {
            owner_free(o);
            *s_spy->depth = o->freeDepth;
            *s_spy->busy = o->regionBusy;
        });
        freeobject(x);
        cls->c_freefun = saved;
        EXPECT_GE(depth, 1) << "box " << c.box;
        EXPECT_EQ(busy, c.busy) << "box " << c.box;
        Owner *y = newOwner("y", c.box);
        t_critical region = freeobject_lock_enter(&y->ob);
        EXPECT_EQ(region != nullptr, c.box);
        freeobject_lock_exit(region);
        freeobject(y);
    }
}

TEST_F(ObjFree, RecordsThatDoNotUnlinkAreFreedOnce)
{
    Owner *x = newOwner("x");
    addLet(x, true, "stuck outlet", false);
    freeobject(x);
    EXPECT_EQ(events(), (std::vector<std::string>{"free x", "stuck outlet"}));
}

TEST_F(ObjFree, BadPointersOnlyPost)
{
    t_object fake = {nullptr, 0, nullptr, nullptr};
    for (void *p : {static_cast<void *>(nullptr), static_cast<void *>(&fake)}) {
        kivtest::PostCapture cap;
        freeobject(p);
        obj_free(p);
        ASSERT_EQ(cap.texts().size(), 2u);
        EXPECT_NE(cap.texts()[0].find("freeobject: "), std::string::npos);
        EXPECT_NE(cap.texts()[0].find(": bad object"), std::string::npos);
    }
}

TEST_F(ObjFree, FreerawPassesClassAndArgument)
{
    static void *seen[3];
    t_class *c = class_new("objfreetest_raw", nullptr,
                           M(+[](void *x, t_class *k, void *extra) {
                               seen[0] = x;
                               seen[1] = k;
                               seen[2] = extra;
                           }),
                           sizeof(t_object), nullptr, 0);
    void *x = object_alloc(c);
    int extra = 0;
    freeraw(x, c, &extra);
    EXPECT_EQ(seen[0], x);
    EXPECT_EQ(seen[1], c);
    EXPECT_EQ(seen[2], &extra);
}

// Quit tasks run in a child process: running them here would run the tasks
// other parts of the test program installed.
std::string &quitTrail()
{
    static std::string s;
    return s;
}
void qt_a(void *arg) { quitTrail() += static_cast<const char *>(arg); }
void qt_b(void *arg)
{
    quitTrail() += static_cast<const char *>(arg);
    if (quitTrail().size() == 1)
        quittask_install(M(qt_a), const_cast<char *>("n"));
}

// Answers the exit status of the child.
int quitTaskScenario()
{
    quittask_exec(); // tasks installed before this test
    quitTrail().clear();
    static char A[] = "A", B[] = "B", C[] = "C", D[] = "D", E[] = "E";
    quittask_install(M(qt_a), A);
    quittask_install(M(qt_a), B);
    quittask_install(M(qt_a), C);
    quittask_install(M(qt_a), D);
    quittask_remove(M(qt_a));     // D, the newest with qt_a
    quittask_remove2(M(qt_a), B); // B only
    quittask_remove2(M(qt_a), E); // none
    quittask_install(M(qt_b), E); // runs first and installs n
    quittask_exec();
    bool first = quitTrail() == "EnCA";
    quitTrail().clear();
    quittask_exec();
    return first && quitTrail().empty() ? 0 : 1;
}

TEST(QuitTask, RunNewestFirstWithRemovals)
{
    EXPECT_EXIT(std::exit(quitTaskScenario()), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// An owner whose class keeps its obex on the inlet list, made only on need.
struct LazyOwner {
    t_object ob;
    bool makeObexWhileFreed;
};

void lazy_free(LazyOwner *x)
{
    events().push_back("free lazy");
    if (x->makeObexWhileFreed)
        object_obex_storelong(x, gensym("objfreetest_late"), 7);
}

void lazy_notify(LazyOwner *x, symbol *, symbol *msg, void *sender, void *)
{
    if (sender != x)
        events().push_back(std::string("notify ") + msg->name);
}

t_class *lazyClass()
{
    static t_class *c = [] {
        t_class *k = class_new("objfreetest_lazy", nullptr, M(lazy_free), sizeof(LazyOwner), nullptr, 0);
        class_addmethod(k, M(lazy_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

// Objects without an obex take the short way out; one that gets its obex
// after creation (registered later, or from its own free method) still has
// it told, unregistered and freed.
TEST_F(ObjFree, ObexMadeAfterCreationIsStillHonoured)
{
    auto *plain = static_cast<LazyOwner *>(object_alloc(lazyClass()));
    ASSERT_EQ(object_obex_get(plain), nullptr);
    plain->makeObexWhileFreed = false;
    addLet(reinterpret_cast<Owner *>(plain), true, "lazy outlet");
    freeobject(plain);
    EXPECT_EQ(events(), (std::vector<std::string>{"free lazy", "lazy outlet"}));

    events().clear();
    Owner *watcher = newOwner("watcher");
    auto *late = static_cast<LazyOwner *>(object_alloc(lazyClass()));
    late->makeObexWhileFreed = true;
    ASSERT_EQ(object_register(gensym("objfreetest"), gensym("late"), late), late);
    ASSERT_EQ(object_attach(gensym("objfreetest"), gensym("late"), watcher), late);
    freeobject(late);
    EXPECT_EQ(events(), (std::vector<std::string>{"notify willfree", "notify free", "free lazy"}));
    EXPECT_EQ(object_findregistered(gensym("objfreetest"), gensym("late")), nullptr);

    events().clear();
    auto *selfmade = static_cast<LazyOwner *>(object_alloc(lazyClass()));
    selfmade->makeObexWhileFreed = true;
    freeobject(selfmade); // the obex its free method made goes with it (the leak check sees)
    EXPECT_EQ(events(), (std::vector<std::string>{"free lazy"}));
    freeobject(watcher);
}

namespace {

struct Layered {
    t_object ob;
};

// Named "outside" when not run from within the free path.
void layered_free_base(Layered *)
{
    events().push_back(within_freeobject() > 0 ? "free base" : "free base outside");
}

void layered_free_sub(Layered *)
{
    events().push_back(within_freeobject() > 0 ? "free sub" : "free sub outside");
}

} // namespace

// Plain records (no obex, no box) leave by the short path: each distinct
// free method up the superclass chain still runs once, the subclass's
// first, inside the free path; a class with one free method runs just it.
TEST_F(ObjFree, PlainRecordsRunEveryFreeMethodOnceInOrder)
{
    static t_class *base = class_new("objfreetest_layer_base", nullptr, M(layered_free_base), sizeof(Layered),
                                     nullptr, 0);
    static t_class *sub = [] {
        t_class *c = class_new("objfreetest_layer_sub", nullptr, M(layered_free_sub), sizeof(Layered), nullptr, 0);
        class_subclass(base, c);
        return c;
    }();
    static t_class *same = [] {
        t_class *c = class_new("objfreetest_layer_same", nullptr, nullptr, sizeof(Layered), nullptr, 0);
        class_subclass(base, c); // inherits the base's free method: it runs once
        return c;
    }();
    struct Case {
        t_class *c;
        std::vector<std::string> order;
    };
    for (const Case &k : {Case{base, {"free base"}}, Case{sub, {"free sub", "free base"}},
                          Case{same, {"free base"}}}) {
        events().clear();
        auto *x = static_cast<Layered *>(object_alloc(k.c));
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(object_obex_get(x), nullptr);
        long outside = within_freeobject();
        freeobject(x);
        EXPECT_EQ(events(), k.order);
        EXPECT_EQ(within_freeobject(), outside);
    }
}

namespace {

// A record whose free method waits until it is let go.
struct Waiting {
    t_object ob;
};
std::atomic<int> s_waitingInside{0};
std::atomic<bool> s_waitingGo{false};

void waiting_free(Waiting *)
{
    s_waitingInside.fetch_add(1);
    while (!s_waitingGo.load())
        std::this_thread::yield();
}

} // namespace

// The depth of freeing counts the frees in progress on every thread, more
// threads than keep counts of their own among them, and goes back to where
// it was when they are done.
TEST_F(ObjFree, FreeDepthCountsFreesOnEveryThread)
{
    static t_class *c = class_new("objfreetest_waiting", nullptr, M(waiting_free), sizeof(Waiting), nullptr, 0);
    const long outside = within_freeobject();
    for (int threads : {3, 80}) {
        s_waitingInside = 0;
        s_waitingGo = false;
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; i++)
            pool.emplace_back([] { freeobject(object_alloc(c)); });
        while (s_waitingInside.load() < threads)
            std::this_thread::yield();
        EXPECT_EQ(within_freeobject(), outside + threads);
        s_waitingGo = true;
        for (auto &t : pool)
            t.join();
        EXPECT_EQ(within_freeobject(), outside) << threads << " threads";
    }
}

// Every way out clears the magic before the block goes back, so freeing
// the same object again is refused with a post instead of freeing twice.
// The blocks come from the small-block heap, which keeps a freed piece
// (mapped, untouched) in this thread's list until the next request of its
// size.
TEST_F(ObjFree, AFreedObjectsMagicIsClearedAndASecondFreeOnlyPosts)
{
    const long heapWas = g_util_heap_init;
    utils_init();
    static t_class *plain =
        class_new("objfreetest_plain_again", nullptr, M(layered_free_base), sizeof(Layered), nullptr, 0);
    struct Case {
        const char *how;
        t_object *(*make)();
    } cases[] = {
        {"plain record", [] { return static_cast<t_object *>(object_alloc(plain)); }},
        {"with an obex", [] { return &newOwner("obex")->ob; }},
        {"box", [] { return &newOwner("box", true)->ob; }},
    };
    for (const Case &c : cases) {
        t_object *x = c.make();
        ASSERT_NE(x, nullptr) << c.how;
        kivtest::PostCapture cap;
        events().clear();
        freeobject(x);
        EXPECT_EQ(x->o_magic, 0) << c.how; // the block lies in the heap's lists, still mapped
        ASSERT_EQ(events().size(), 1u) << c.how;
        freeobject(x);
        EXPECT_EQ(events().size(), 1u) << c.how << ": no free method ran again";
        ASSERT_EQ(cap.texts().size(), 1u) << c.how;
        EXPECT_NE(cap.texts()[0].find(": bad object"), std::string::npos) << c.how;
    }
    g_util_heap_init = heapWas; // other tests expect the switch as they left it
}

} // namespace KIV_TEST_UNIT
