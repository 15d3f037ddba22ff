/*
 * Tests the top-level patcher list, the walk over it and the patcher class queries against Pat, a
 * small struct that answers the messages a patcher would. The PatcherIter fixture builds two
 * patchers, a and b, that share one child, so a walk can reach that child by two paths. Callbacks
 * are plain function pointers, so they report through function-local statics such as visits(),
 * which SetUp clears before each test. Tests put patchers on the top-level list themselves;
 * TearDown takes them off before it frees them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// Accepts a function of any signature, so the compiler cannot check it against the message it is
// registered for. Each function passed here must take the arguments its message is sent with.
template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(f);
}

// A patcher as the walks see it: children, a holding box or parent, and a
// count of "traverseclear" messages.
struct Pat {
    // Must stay the first member: the code casts freely between Pat * and t_object *, which works
    // because both have the same address.
    t_object ob;
    const char *name;
    // Filled from index 0 without gaps, because the traversal stops at the first null entry.
    Pat *children[4];
    t_object *box;
    t_object *parent;
    long cleared;
};

// Runs fn on the patcher, then on its children, depth first. The table is keyed by patcher address
// and passed down the recursion, so a patcher reached by two paths gets one call.
void *pat_traverseunique(Pat *p, t_patcher_eachdo_fn fn, void *data, t_hashtab *table, long *result)
{
    t_object *seen = nullptr;
    // A return of 0 means the patcher is already in the table; seen just receives the stored value
    // and is not used.
    if (hashtab_lookup(table, reinterpret_cast<symbol *>(p), &seen) == 0)
        return nullptr;
    // Stored before the callback and the recursion, so a patcher that contains itself would end
    // the descent instead of looping.
    hashtab_store(table, reinterpret_cast<symbol *>(p), &p->ob);
    *result = fn(&p->ob, data);
    // A nonzero result skips the remaining children, and since the recursion shares the same
    // result, every level above stops too.
    for (int i = 0; i < 4 && !*result && p->children[i]; i++)
        pat_traverseunique(p->children[i], fn, data, table, result);
    return nullptr;
}
void *pat_getvnewobj(Pat *p, t_object **out)
{
    *out = p->box;
    return nullptr;
}
void *pat_getparent(Pat *p, t_object **out)
{
    *out = p->parent;
    return nullptr;
}
void *pat_traverseclear(Pat *p)
{
    p->cleared++;
    return nullptr;
}
// Index 0 is the patcher itself.
void *pat_subpatcher(Pat *p, long index, void *)
{
    return index == 0 ? p : nullptr;
}

t_class *classNamed(const char *name)
{
    obex_init();
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Pat), nullptr, 0);
    class_addmethod(c, M(pat_traverseunique), "traverseunique", A_CANT, 0);
    class_addmethod(c, M(pat_getvnewobj), "getvnewobj", A_CANT, 0);
    class_addmethod(c, M(pat_getparent), "getparent", A_CANT, 0);
    class_addmethod(c, M(pat_traverseclear), "traverseclear", A_CANT, 0);
    class_addmethod(c, M(pat_subpatcher), "subpatcher", A_CANT, 0);
    return c;
}

Pat *newPat(const char *name)
{
    // Made on the first call and reused by later tests. It is not registered, so class_findbyname
    // does not find it under this name.
    static t_class *c = classNamed("jpatcher");
    // The other fields are not set here, so the code relies on zeroed memory: null children end
    // the walk, and cleared counts from 0.
    auto *p = static_cast<Pat *>(object_alloc(c));
    p->name = name;
    return p;
}

std::vector<std::string> &visits()
{
    static std::vector<std::string> v;
    return v;
}

long visit(t_object *p, void *arg)
{
    visits().push_back(reinterpret_cast<Pat *>(p)->name);
    const char *stopAt = static_cast<const char *>(arg);
    // Compares the text, not the pointers. stopAt is tested first because comparing a std::string
    // with a null pointer is undefined.
    return stopAt && visits().back() == stopAt;
}

class PatcherIter : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        visits().clear();
        a = newPat("a");
        b = newPat("b");
        shared = newPat("shared");
        // The child hangs under both a and b, but its parent names just a.
        a->children[0] = shared;
        b->children[0] = shared;
        shared->parent = &a->ob;
    }
    void TearDown() override
    {
        // Off the list first, so that the list holds no pointer to freed memory. Patchers that a
        // test did not add, or has already removed, merely return -1, which is ignored.
        for (Pat *p : {a, b, shared}) {
            patcher_toplevel_remove(&p->ob);
            object_free(p);
        }
    }
    Pat *a, *b, *shared;
};

TEST_F(PatcherIter, EachPatcherOnceNewestFirst)
{
    ASSERT_EQ(patcher_toplevel_add(&a->ob), 0);
    ASSERT_EQ(patcher_toplevel_add(&b->ob), 0);
    // The repeated add also leaves the order alone: the walk below still begins with b.
    EXPECT_EQ(patcher_toplevel_add(&a->ob), 0) << "a second window on a: one entry";
    EXPECT_EQ(patcher_toplevel_add(nullptr), -1);

    patcher_eachdo(visit, nullptr);
    // The tree of b comes first, giving b and shared; then a is visited, and its child shared is
    // skipped as already seen. One table therefore has to serve all top-level patchers of a walk.
    EXPECT_EQ(visits(), (std::vector<std::string>{"b", "shared", "a"}));

    visits().clear();
    patcher_eachdo(visit, const_cast<char *>("b"));
    EXPECT_EQ(visits(), (std::vector<std::string>{"b"})) << "a stop ends the whole walk";

    visits().clear();
    ASSERT_EQ(patcher_toplevel_remove(&b->ob), 0);
    EXPECT_EQ(patcher_toplevel_remove(&b->ob), -1);
    patcher_eachdo(visit, nullptr);
    // shared is visited again although earlier walks had seen it, so each walk starts with an
    // empty table.
    EXPECT_EQ(visits(), (std::vector<std::string>{"a", "shared"}));
    // Passes if a null callback does not crash.
    patcher_eachdo(nullptr, nullptr);
}

TEST_F(PatcherIter, APatcherClosedDuringTheWalkIsNotVisited)
{
    patcher_toplevel_add(&a->ob);
    patcher_toplevel_add(&b->ob);
    // The callback must convert to a plain function pointer, so it cannot capture a; a static can
    // be used without capture.
    static Pat *s_a;
    s_a = a;
    patcher_eachdo(
        [](t_object *p, void *) -> long {
            visits().push_back(reinterpret_cast<Pat *>(p)->name);
            // Takes a off the list during the visit to b, while a is still due. The second call,
            // during the visit to shared, finds nothing to remove.
            patcher_toplevel_remove(&s_a->ob);
            return 0;
        },
        nullptr);
    EXPECT_EQ(visits(), (std::vector<std::string>{"b", "shared"}));
}

TEST_F(PatcherIter, ClearReachesOnlyTopLevelSubpatchers)
{
    Pat *inBox = newPat("inbox");
    // Its address serves as a non-null box.
    t_object dummy{};
    inBox->box = &dummy;
    for (Pat *p : {a, shared, inBox})
        patcher_cleareachdo(&p->ob);
    EXPECT_EQ(a->cleared, 1);
    EXPECT_EQ(shared->cleared, 0) << "has a parent";
    EXPECT_EQ(inBox->cleared, 0) << "held by a box";
    // Not one of the fixture's three patchers, so TearDown does not free it.
    object_free(inBox);
}

// The value-returning form: the index arrives as an atom and the answer goes into rv. For an index
// other than 1, rv stays untouched, which the query must turn into null.
void *gimme_subpatcher(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac == 1 && atom_getlong(av) == 1)
        atom_setobj(rv, x);
    return nullptr;
}

TEST_F(PatcherIter, SubpatcherQueryForms)
{
    t_class *plain = class_new("patitertest_plain", nullptr, nullptr, sizeof(Pat), nullptr, 0);
    t_class *gimme = class_new("patitertest_gimme", nullptr, nullptr, sizeof(Pat), nullptr, 0);
    class_addmethod(gimme, M(gimme_subpatcher), "subpatcher", A_GIMMEBACK, 0);
    auto *none = static_cast<t_object *>(object_alloc(plain));
    auto *g = static_cast<t_object *>(object_alloc(gimme));
    // The index is passed by address and moves on by one whenever the object has the method, even
    // if the answer is null: index 1 on a gives null and leaves 2. Without a method or an object
    // it stays as it was.
    struct Case {
        const char *what;
        t_object *x;
        long index;
        void *answer;
        long indexAfter;
    } cases[] = {
        {"no method", none, 0, nullptr, 0},
        {"plain form, index 0", &a->ob, 0, a, 1},
        {"plain form, index 1", &a->ob, 1, nullptr, 2},
        {"value-returning form, index 1", g, 1, g, 2},
        {"value-returning form, index 0", g, 0, nullptr, 1},
        {"null object", nullptr, 3, nullptr, 3},
    };
    for (Case &c : cases) {
        EXPECT_EQ(object_subpatcher(c.x, &c.index, nullptr), c.answer) << c.what;
        EXPECT_EQ(c.index, c.indexAfter) << c.what;
    }
    object_free(none);
    object_free(g);
    // Never registered: nobody else frees them.
    class_free(plain);
    class_free(gimme);
}

void *box_understands(t_object *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // Symbols are interned, so comparing pointers compares names. The count is tested first, so no
    // atom is read when none was passed.
    atom_setlong(rv, ac == 1 && atom_getsym(av) == gensym("bang"));
    return nullptr;
}

TEST_F(PatcherIter, ClassTests)
{
    auto make = [](const char *name) {
        t_class *c = class_new(name, nullptr, nullptr, sizeof(Pat), nullptr, 0);
        class_addmethod(c, M(box_understands), "understands", A_GIMMEBACK, 0);
        return static_cast<t_object *>(object_alloc(c));
    };
    t_object *newobj = make("newobj");
    t_object *bp = make("bpatcher");
    t_object *msg = make("message");
    struct Case {
        t_object *x;
        long patcher, bpatcher, newex;
    } cases[] = {{nullptr, 0, 0, 0}, {&a->ob, 1, 0, 0}, {bp, 0, 1, 0}, {newobj, 0, 0, 1}, {msg, 0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(ispatcher(c.x), c.patcher);
        EXPECT_EQ(isbpatcher(c.x), c.bpatcher);
        EXPECT_EQ(isnewex(c.x), c.newex);
    }
    // Yes is -1 here, although the box itself answers 1.
    EXPECT_EQ(newex_knows(newobj, gensym("bang")), -1);
    EXPECT_EQ(newex_knows(newobj, gensym("frob")), 0);
    EXPECT_EQ(newex_knows(msg, gensym("bang")), 0) << "not an object box";
    EXPECT_EQ(newex_knows(nullptr, gensym("bang")), 0);

    // Both calls pass null as the first argument and must fail with -1, whether it is the box or
    // the output pointer that is missing as well.
    symbol *name = gensym("unset");
    EXPECT_EQ(patcher_boxname(nullptr, nullptr, &name), -1);
    EXPECT_EQ(patcher_boxname(nullptr, newobj, nullptr), -1);
    for (t_object *x : {newobj, bp, msg}) {
        // Read while the object is still alive; the class can go once its instance is freed.
        t_class *c = object_class(x); // never registered: nobody else frees it
        object_free(x);
        class_free(c);
    }
}

std::vector<t_atom> &made()
{
    static std::vector<t_atom> v;
    return v;
}

void *jpatcher_probe_new(symbol *, long ac, t_atom *av)
{
    // Copies the atoms, since av belongs to the caller, and replaces those of an earlier call.
    made().assign(av, av + ac);
    return newPat("made");
}

TEST_F(PatcherIter, VpatcherTakesThePreparedPatcherElseMakesOne)
{
    symbol *po = gensym("#PO");
    // A patcher bound to this symbol is handed out as it is, whatever rectangle is asked for.
    po->thing = &a->ob;
    EXPECT_EQ(vpatcher_new(0, 0, 10, 10), a);
    EXPECT_EQ(po->thing, nullptr) << "unbound once taken";

    // The class registered below is not unregistered, so repeating this test in the same process
    // ends here, after the #PO part has been checked.
    if (class_findbyname(gensym("nobox"), gensym("jpatcher")))
        GTEST_SKIP() << "a patcher class is installed: the probe cannot stand in";
    t_class *c = class_new("jpatcher", M(jpatcher_probe_new), nullptr, sizeof(Pat), nullptr, A_GIMME, 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    made().clear();
    auto *p = static_cast<Pat *>(vpatcher_new(10, 20, 110, 70));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(made().size(), 6u);
    // The call passes left, top, right and bottom, while the constructor gets position and size:
    // 110 - 10 = 100 wide and 70 - 20 = 50 high.
    const double want[] = {10, 20, 100, 50};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(made()[i].a_type, A_FLOAT) << i;
        EXPECT_EQ(atom_getfloat(&made()[i]), want[i]) << i;
    }
    EXPECT_EQ(made()[4].a_type, A_LONG);
    EXPECT_EQ(atom_getlong(&made()[4]), 1);
    EXPECT_EQ(atom_getlong(&made()[5]), 0);
    object_free(p);
}

} // namespace

} // namespace KIV_TEST_UNIT
