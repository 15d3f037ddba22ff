// The patcher object: ids, lists, the always-locked/never-dirty rules and
// teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/patcheriter.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// A plain object that asks its patcher to unlink it when freed, as a box does.
struct Member {
    t_object ob;
    // Null for a member that is in no patcher, as in the listener test.
    t_object *patcher;
    // Shared by all members of a test and owned by it; null when the test does not record frees.
    std::vector<std::string> *log;
};

// Runs for a member freed directly and for one freed by its patcher. The entry is logged first, so
// a member counts even when the patcher ignores the unlink during its own teardown.
void member_free(Member *m)
{
    if (m->log)
        m->log->push_back("free");
    jpatcher_unlinkbox(m->patcher, &m->ob);
}

// Registers the class on the first call and returns the same one afterwards. No constructor is
// given, so addMember fills in the fields.
t_class *memberClass()
{
    static t_class *c = [] {
        t_class *k = class_new("jpatchertest_member", nullptr, reinterpret_cast<method>(member_free),
                               sizeof(Member), nullptr, 0, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Links a new member into p. From then on the patcher frees it, unless the test does so earlier,
// in which case member_free takes it out of the list.
Member *addMember(t_object *p, std::vector<std::string> *log = nullptr)
{
    auto *m = static_cast<Member *>(object_alloc(memberClass()));
    // Both fields are set before linking, because member_free reads them as soon as anyone frees
    // the member.
    m->patcher = p;
    m->log = log;
    jpatcher_linkbox(p, &m->ob);
    return m;
}

t_object *newPatcher() { return jpatcher_new(gensym("jpatcher"), 0, nullptr); }


// An object with freebang/closebang and an optional subpatcher, wrapped by a
// minimal box of a box-namespace class.
struct Wrapped {
    t_object ob;
    // Goes into the log lines, so a test can read the order in which objects were reached.
    const char *name;
    std::vector<std::string> *log;
    // Owned: wrapped_free releases it. It may be null.
    t_object *sub;
};

void wrapped_freebang(Wrapped *w) { w->log->push_back(std::string("freebang ") + w->name); }
// Also logs the symbol it receives. The test sends "closebang" to the patcher without arguments
// and still expects "bang" here, so the patcher has to supply it.
void wrapped_closebang(Wrapped *w, symbol *s) { w->log->push_back(std::string("closebang ") + w->name + " " + s->name); }
// Only index 0 leads to a subpatcher, and that may be null; other indexes give null.
void *wrapped_subpatcher(Wrapped *w, long index, void *) { return index == 0 ? w->sub : nullptr; }
// Completes the chain of ownership: freeing a patcher frees its boxes, a box frees its object, and
// the object frees the subpatcher it holds.
void wrapped_free(Wrapped *w)
{
    if (w->sub)
        object_free(w->sub);
}

using kiv::objsys::as_method;

t_class *wrappedClass()
{
    static t_class *c = [] {
        t_class *k = class_new("jpatchertest_wrapped", nullptr, as_method(wrapped_free), sizeof(Wrapped), nullptr, 0, 0);
        class_addmethod(k, as_method(wrapped_freebang), "freebang", 0);
        class_addmethod(k, as_method(wrapped_closebang), "closebang", A_SYM, 0);
        // A_CANT because the method takes an index and a pointer and returns a pointer, which a
        // typed message could not carry.
        class_addmethod(k, as_method(wrapped_subpatcher), "subpatcher", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Leaves the patcher's list first, while the box is intact, and then releases the wrapped object.
void testbox_free(t_jbox *b)
{
    jpatcher_unlinkbox(b->patcher, &b->b_ob);
    // A box that is its own object must not free itself a second time, and a box without an object
    // has nothing to free.
    if (b->object && b->object != &b->b_ob)
        object_free(b->object);
}

// Uses a bare t_jbox, without jbox_initclass or jbox_new, so the freebang and parent tests depend
// on nothing but the patcher and object fields.
t_class *testBoxClass()
{
    static t_class *c = [] {
        t_class *k = class_new("jpatchertest_box", nullptr, as_method(testbox_free), sizeof(t_jbox), nullptr, 0, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// Makes an object and a box around it and links the box into p. The returned object belongs to the
// box, and sub to the object, so the caller frees neither once p owns the box.
Wrapped *addWrapped(t_object *p, const char *name, std::vector<std::string> *log, t_object *sub = nullptr)
{
    auto *w = static_cast<Wrapped *>(object_alloc(wrappedClass()));
    w->name = name;
    w->log = log;
    w->sub = sub;
    auto *b = static_cast<t_jbox *>(object_alloc(testBoxClass()));
    // Set before the box is linked, since testbox_free finds the patcher through it.
    b->patcher = p;
    b->object = &w->ob;
    jpatcher_linkbox(p, &b->b_ob);
    return w;
}

class Patcher : public ::testing::Test {
protected:
    // Sets up the object system alone. The test at the end that makes real boxes calls attr_init
    // and jpatcher_initclass itself.
    static void SetUpTestSuite() { obex_init(); }
};

TEST_F(Patcher, IdsAreUniqueAndFreedPatchersLeaveTheTable)
{
    t_object *a = newPatcher();
    t_object *b = newPatcher();
    ASSERT_TRUE(a && b);
    auto *ra = reinterpret_cast<t_jpatcher *>(a);
    auto *rb = reinterpret_cast<t_jpatcher *>(b);
    // Copied as strings so that the number can be cut out behind the four characters of "pat-".
    // For example, "pat-7" and then "pat-8" give 7 and 8.
    std::string ida = ra->patcherid->name, idb = rb->patcherid->name;
    ASSERT_EQ(ida.rfind("pat-", 0), 0u);
    EXPECT_EQ(std::stol(idb.substr(4)), std::stol(ida.substr(4)) + 1);
    EXPECT_EQ(jpatcher_findbyid(ra->patcherid), a);

    // A second default pass (as a load from a dictionary does) takes a new id
    // and the old one no longer points at this patcher.
    symbol *first = ra->patcherid;
    jpatcher_initdefaults(a);
    EXPECT_NE(ra->patcherid, first);
    EXPECT_EQ(jpatcher_findbyid(first), nullptr);
    EXPECT_EQ(jpatcher_findbyid(ra->patcherid), a);

    // Fetched before the free, because rb can't be read afterwards.
    symbol *bid = rb->patcherid;
    object_free(b);
    EXPECT_EQ(jpatcher_findbyid(bid), nullptr);
    object_free(a);
}

TEST_F(Patcher, DefaultsAndPoundPBinding)
{
    symbol *pp = gensym("#P");
    // The symbol "#P" points to the patcher under construction. The earlier value is kept for
    // comparison, as it need not be null when the test starts.
    t_object *before = pp->thing;

    // The empty form is popped by its constructor.
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    EXPECT_EQ(pp->thing, before);
    auto *r = reinterpret_cast<t_jpatcher *>(p);
    EXPECT_EQ(r->constructing, 0);
    EXPECT_EQ(r->nextboxid, 1);
    EXPECT_EQ(r->locked, 1);
    EXPECT_EQ(r->cansave, 1);
    EXPECT_DOUBLE_EQ(r->defrect[2], 640);
    EXPECT_DOUBLE_EQ(r->defrect[3], 480);
    EXPECT_DOUBLE_EQ(r->gridsize[0], 15);
    // -1 means that no font is set, the state jpatcher_getboxfont reports differently from a
    // chosen one.
    EXPECT_EQ(r->fontstate->fontnum, -1);
    EXPECT_STREQ(r->classnamespace->name, "box");
    EXPECT_STREQ(r->readonlytoolbarid->name, "readonlypatcher");
    EXPECT_EQ(r->statusbarvisible, 2);
    EXPECT_DOUBLE_EQ(r->boxdrawdefaults.bordercolor.red, 146 / 255.);
    EXPECT_DOUBLE_EQ(r->boxdrawdefaults.fillcolor.alpha, 0);

    // The text form stays the patcher under construction until "pop"; a
    // patcher made meanwhile is its subpatcher, not a top-level one.
    t_atom av[4];
    // The four atoms stand for x, y, width and height. The third is a symbol and not a number, so
    // the width stays at the default 640 while the height after it still becomes 200.5.
    atom_setlong(av + 0, 10);
    atom_setlong(av + 1, 20);
    atom_setsym(av + 2, gensym("x"));
    atom_setfloat(av + 3, 200.5);
    t_object *t = jpatcher_new(gensym("jpatcher"), 4, av);
    ASSERT_TRUE(t);
    auto *rt = reinterpret_cast<t_jpatcher *>(t);
    EXPECT_EQ(pp->thing, t);
    EXPECT_EQ(rt->importing, 1);
    EXPECT_EQ(rt->converted, 1);
    EXPECT_DOUBLE_EQ(rt->defrect[0], 10);
    EXPECT_DOUBLE_EQ(rt->defrect[1], 20);
    EXPECT_DOUBLE_EQ(rt->defrect[2], 640);
    EXPECT_DOUBLE_EQ(rt->defrect[3], 200.5);
    t_object *sub = newPatcher();
    ASSERT_TRUE(sub);
    // The new patcher remembers t as the one it was made inside, and its own pop puts t back on
    // "#P".
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(sub)->savedpatcher, t);
    EXPECT_EQ(pp->thing, t);
    // Only top-level patchers join the list of open patchers.
    EXPECT_EQ(patcher_toplevel_remove(sub), -1);
    // The result tells whether the patcher was listed: 0 when it was removed, -1 when it was not
    // there.
    ASSERT_EQ(patcher_toplevel_remove(t), 0);
    // The check above took t out of the list, so it is put back for the free further down to
    // remove.
    patcher_toplevel_add(t);
    // Ends the construction by message, which restores the earlier "#P" value and clears
    // importing.
    object_method(t, gensym("pop"));
    EXPECT_EQ(pp->thing, before);
    EXPECT_EQ(rt->importing, 0);
    // No box of t holds sub, so freeing t would not release it.
    object_free(sub);
    object_free(t);
    object_free(p);
    EXPECT_EQ(patcher_toplevel_remove(t), -1);
}

TEST_F(Patcher, LockedAndDirtyCannotChange)
{
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    // The set call is accepted without effect: the value reads 1 afterwards.
    object_attr_setlong(p, gensym("locked"), 0);
    EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 1);
    // Tried by message here and through the attribute below, since both ways must leave the value
    // at 0.
    object_method(p, gensym("dirty"));
    EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 0);
    object_attr_setlong(p, gensym("dirty"), 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 0);
    object_free(p);
}

TEST_F(Patcher, BoxListIsNewestFirst)
{
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    // Starts above zero so that the empty case is seen to write the count.
    long n = 5;
    t_atom *av = nullptr;
    EXPECT_EQ(jpatcher_getboxes(p, &n, &av), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);
    // Without a place for the count the call fails with -1.
    EXPECT_EQ(jpatcher_getboxes(p, nullptr, &av), -1);

    // Declared in one statement but made left to right, so c is the newest and heads the list.
    Member *a = addMember(p), *b = addMember(p), *c = addMember(p);
    EXPECT_EQ(object_attr_getobj(p, gensym("firstobject")), &c->ob);
    EXPECT_EQ(object_attr_getobj(p, gensym("lastobject")), &a->ob);
    ASSERT_EQ(jpatcher_getboxes(p, &n, &av), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getobj(av + 0), &c->ob);
    EXPECT_EQ(atom_getobj(av + 1), &b->ob);
    EXPECT_EQ(atom_getobj(av + 2), &a->ob);
    // The array was allocated for the caller. Freeing it leaves the boxes alone, which still
    // belong to the patcher.
    sysmem_freeptr(av);

    // Unlinking removes; unlinking something absent does nothing.
    object_free(b);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(p)->boxlist), 2);
    jpatcher_unlinkbox(p, &b->ob);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(p)->boxlist), 2);
    object_free(p);
}

TEST_F(Patcher, FreeingFreesEveryBoxOnceWhileUnlinksAreIgnored)
{
    std::vector<std::string> log;
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    // Read while p exists, so freeing p alone must lower it by one.
    t_atom_long live = jpatcher_instancecount();
    for (int i = 0; i < 4; ++i)
        addMember(p, &log);
    object_free(p);
    // One entry per member: a box skipped during the walk would give fewer, a box visited twice
    // more.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(jpatcher_instancecount(), live - 1);
}

TEST_F(Patcher, FreebangReachesSubpatchersFirstAndRunsOnce)
{
    std::vector<std::string> log;
    t_object *sub = newPatcher();
    t_object *p = newPatcher();
    ASSERT_TRUE(sub && p);
    addWrapped(sub, "inner", &log);
    // From here on sub belongs to "outer" and through it to p.
    addWrapped(p, "outer", &log, sub);
    addWrapped(p, "second", &log);

    object_method(p, gensym("closebang"));
    // Newest box first, and "inner" is absent: closebang stays in this patcher.
    EXPECT_EQ(log, (std::vector<std::string>{"closebang second bang", "closebang outer bang"}));
    log.clear();

    jpatcher_freebang(p);
    // The subpatcher's object comes ahead of both boxes of p, although "second" is the newer box
    // there. Among the boxes of p the order is newest first.
    EXPECT_EQ(log, (std::vector<std::string>{"freebang inner", "freebang second", "freebang outer"}));
    // The second call must add nothing, which the final count of 3 confirms.
    jpatcher_freebang(p);
    object_free(p); // frees the subpatcher too, with no second freebang
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Patcher, BoxListenersListGoesAwayWhenEmpty)
{
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    auto *r = reinterpret_cast<t_jpatcher *>(p);
    // Serves purely as a listener and is not linked, so its patcher is null and the test frees it.
    Member *l = static_cast<Member *>(object_alloc(memberClass()));
    l->patcher = nullptr;
    l->log = nullptr;
    // The list is made when the first listener arrives and dropped when the last one leaves.
    jpatcher_addboxlistener(p, &l->ob);
    ASSERT_NE(r->boxlisteners, nullptr);
    jpatcher_removeboxlistener(p, &l->ob);
    EXPECT_EQ(r->boxlisteners, nullptr);
    object_free(l);
    object_free(p);
}

TEST_F(Patcher, DefaultGridSizeTakesOnlyValuesAboveOne)
{
    double x = 0, y = 0;
    // Neither 1 nor 0.5 is above one, so both directions keep 15.
    jpatcher_setdefaultgridsize(1, 0.5);
    jpatcher_getdefaultgridsize(&x, &y);
    EXPECT_DOUBLE_EQ(x, 15);
    EXPECT_DOUBLE_EQ(y, 15);
    jpatcher_setdefaultgridsize(20, 10);
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    // A patcher takes over the default when it is made, so p has to be created after the change.
    EXPECT_DOUBLE_EQ(reinterpret_cast<t_jpatcher *>(p)->gridsize[0], 20);
    EXPECT_DOUBLE_EQ(reinterpret_cast<t_jpatcher *>(p)->gridsize[1], 10);
    // The default is shared by all patchers of the process; left at 20, it would break the test
    // that expects 15.
    jpatcher_setdefaultgridsize(15, 15);
    object_free(p);
}

TEST_F(Patcher, OutletsDisabledFlagAndTopPatcher)
{
    t_object *p = newPatcher();
    ASSERT_TRUE(p);
    EXPECT_EQ(jpatcher_get_outletsdisabled(p), 0);
    jpatcher_set_outletsdisabled(p, 1);
    EXPECT_EQ(jpatcher_get_outletsdisabled(p), 1);
    jpatcher_set_outletsdisabled(p, 0);
    EXPECT_EQ(jpatcher_get_outletsdisabled(p), 0);
    // A patcher without a parent is its own top.
    EXPECT_EQ(jpatcher_get_toppatcher(p), p);

    // A subpatcher held by a box of p has p as its parent and top.
    std::vector<std::string> log;
    t_object *sub = newPatcher();
    ASSERT_TRUE(sub);
    addWrapped(p, "holder", &log, sub);
    // addWrapped links only downwards, so the way up is set by hand. The holder's box is the sole
    // box of p and therefore its first object; the parent is then found through that box's
    // patcher.
    reinterpret_cast<t_jpatcher *>(sub)->box = jpatcher_getfirstobject(p);
    EXPECT_EQ(jpatcher_get_parentpatcher(sub), p);
    EXPECT_EQ(jpatcher_get_toppatcher(sub), p);
    EXPECT_EQ(jpatcher_get_parentpatcher(p), nullptr);
    object_free(p);
}

} // namespace

namespace {

TEST_F(Patcher, MessagesNameTheSubpatcherAndVisFailsNothingHeadless)
{
    t_object *p = newPatcher();
    ASSERT_NE(p, nullptr);
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    // The argument repeats the selector, so the name must come from the argument even when it
    // looks like the message itself.
    for (const char *sel : {"p", "patcher"}) {
        t_atom a;
        atom_setsym(&a, gensym(sel));
        EXPECT_EQ(object_method_typed(p, gensym(sel), 1, &a, nullptr), KERNEL_ERR_NONE) << sel;
        EXPECT_EQ(x->name, gensym(sel));
    }
    t_atom two[2];
    atom_setsym(two, gensym("my"));
    atom_setlong(two + 1, 3);
    object_method_typed(p, gensym("p"), 2, two, nullptr);
    // Several atoms are joined with spaces: the symbol my and the number 3 give the single name
    // "my 3".
    EXPECT_EQ(x->name, gensym("my 3"));
    // A view test earlier in the same process (outside ctest) registers views.
    if (class_findbyname(gensym("nobox"), gensym("patcherview")))
        GTEST_SKIP() << "a view class is registered in this process";
    // With no view class registered there is nothing to open, and the message must still succeed
    // and leave the view list empty.
    EXPECT_EQ(object_method_typed(p, gensym("vis"), 0, nullptr, nullptr), KERNEL_ERR_NONE);
    EXPECT_EQ(linklist_getsize(x->viewlist), 0);
    // Checks only that the patcher has these methods; none of them is called.
    for (const char *sel : {"connect", "disconnect", "linefromobjects", "getoverriddenprototype", "imbed", "newobj"})
        EXPECT_NE(object_getmethod(p, gensym(sel)), nullptr) << sel;
    object_free(p);
}

TEST_F(Patcher, NewIdsCountUpAndRenamesAreLoggedOnlyWhileLogging)
{
    t_object *p = newPatcher();
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    EXPECT_EQ(jpatcher_newobjid(p), gensym("obj-1"));
    EXPECT_EQ(jpatcher_newobjid(p), gensym("obj-2"));
    // Handing out an id does not make a box, so the lookup finds nothing.
    EXPECT_EQ(jpatcher_findboxfromid(p, gensym("obj-1")), nullptr);
    // Succeeds without a log dictionary and must not create one.
    EXPECT_EQ(jpatcher_appendnamechange(p, gensym("obj-9"), gensym("obj-3")), 0);
    EXPECT_EQ(x->namechanges, nullptr);
    object_free(p);
}

TEST_F(Patcher, BoxFontFollowsTheFontState)
{
    t_object *p = newPatcher();
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    // A value no font size can have, so the check below can tell whether it was written.
    long size = -7;
    symbol *name = nullptr;
    // Without a font the number passed in comes back, here 4, and a name is still supplied. With
    // fontnum set, the call below returns 0 and fills in the size as well.
    EXPECT_EQ(jpatcher_getboxfont(p, 4, &size, &name), 4);
    EXPECT_EQ(size, -7) << "no font set: size untouched";
    ASSERT_NE(name, nullptr);
    x->fontstate->fontnum = -200;
    x->fontstate->fontname = gensym("Liberation Sans");
    x->fontstate->fontsize = 12.7;
    EXPECT_EQ(jpatcher_getboxfont(p, 4, &size, &name), 0);
    // The size is cut to a whole number, not rounded: 12.7 gives 12.
    EXPECT_EQ(size, 12);
    EXPECT_EQ(name, gensym("Liberation Sans"));
    object_free(p);
}

TEST_F(Patcher, ImbedIntoASecondBoxIsRefused)
{
    t_object *p = newPatcher();
    t_object *q = newPatcher();
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    // The patcher q merely plays the part of a box here; only its address matters.
    jpatcher_imbed(p, q);
    EXPECT_EQ(x->box, q);
    jpatcher_imbed(p, q); // the same box again is fine
    jpatcher_imbed(p, p);
    EXPECT_EQ(x->box, q);
    // q is no real box and is freed first, so p must not keep a pointer to it.
    x->box = nullptr;
    object_free(q);
    object_free(p);
}

} // namespace

namespace {

struct IdBox {
    // First member, so the new object's address can be used directly as a t_jbox.
    t_jbox b;
};

void idbox_free(IdBox *x) { jbox_free(&x->b); }

// Makes a real box through the class constructor, with the patcher as first atom and, if id is
// given, a dictionary holding that id as second. The box can end up with another id when the one
// asked for is taken.
t_jbox *newIdBox(t_object *p, const char *id = nullptr)
{
    static t_class *c = [] {
        t_class *k = class_new("jpatchertest_idbox", as_method(jboxprobe::readyBox), as_method(idbox_free), sizeof(IdBox), nullptr,
                               A_GIMME, 0);
        jbox_initclass(k, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    (void)c;
    t_atom av[2];
    atom_setobj(av, p);
    t_dictionary *d = nullptr;
    if (id) {
        d = dictionary_new();
        dictionary_appendsym(d, gensym("id"), gensym(id));
        atom_setobj(av + 1, d);
    }
    // The count follows from d, so the second atom, which is unset without an id, is not passed
    // on. The dictionary is still this function's afterwards and is freed below.
    auto *b = static_cast<t_jbox *>(object_new_typed(CLASS_BOX, gensym("jpatchertest_idbox"), d ? 2 : 1, av));
    if (d)
        object_free(d);
    return b;
}

} // namespace

TEST_F(Patcher, BoxesStayFindableByIdThroughRenamesUnlinksAndFrees)
{
    // The fixture did not do this setup. It has to precede the first newIdBox, which registers a
    // box class with attributes.
    attr_init();
    jpatcher_initclass();
    t_object *p = newPatcher();
    ASSERT_NE(p, nullptr);
    jpatcher_pop(p, 0);
    t_jbox *a = newIdBox(p), *b = newIdBox(p), *c = newIdBox(p, "saved");
    ASSERT_TRUE(a && b && c);
    // Kept because the attribute changes below overwrite the id fields, and b is gone by the time
    // its id is looked up again.
    symbol *aid = a->id, *bid = b->id;
    EXPECT_NE(aid, bid);
    auto find = [p](symbol *id) { return reinterpret_cast<t_jbox *>(jpatcher_findboxfromid(p, id)); };
    EXPECT_EQ(find(aid), a);
    EXPECT_EQ(find(bid), b);
    EXPECT_EQ(find(gensym("saved")), c);
    EXPECT_EQ(find(gensym("nosuchid")), nullptr);

    // Renamed through the attribute: the old id no longer finds it.
    object_attr_setsym(a, gensym("id"), gensym("renamed"));
    EXPECT_EQ(find(gensym("renamed")), a);
    EXPECT_EQ(find(aid), nullptr);
    // A shared id finds the newest-first list's first holder, and the other once it moves away.
    object_attr_setsym(b, gensym("id"), gensym("renamed"));
    // The list runs c, b, a, so b comes before a and wins the shared id.
    EXPECT_EQ(find(gensym("renamed")), b);
    // b takes its old id back, which leaves "renamed" to a alone.
    object_attr_setsym(b, gensym("id"), bid);
    EXPECT_EQ(find(gensym("renamed")), a);
    EXPECT_EQ(find(bid), b);

    // Unlinked boxes are not found, relinked ones are; renames while unlinked are picked up on relinking.
    jpatcher_unlinkbox(p, &c->b_ob);
    // Unlinking leaves the box itself alive, so c can be renamed and linked again.
    EXPECT_EQ(find(gensym("saved")), nullptr);
    object_attr_setsym(c, gensym("id"), gensym("moved"));
    EXPECT_EQ(find(gensym("moved")), nullptr);
    jpatcher_linkbox(p, &c->b_ob);
    EXPECT_EQ(find(gensym("moved")), c);
    EXPECT_EQ(find(gensym("saved")), nullptr);

    // A freed box's id is free again; a saved id that is taken gets a fresh one.
    object_free(b);
    EXPECT_EQ(find(bid), nullptr);
    // Box a still holds "renamed", so d must receive another id and be findable under it.
    t_jbox *d = newIdBox(p, "renamed");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->id, gensym("renamed"));
    EXPECT_EQ(find(d->id), d);
    EXPECT_EQ(find(gensym("renamed")), a);
    // A list edited directly still decides what is found.
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    // Takes d out without freeing it and without jpatcher_unlinkbox, so the patcher is not told.
    // The lookup must go by the list itself and not by what was recorded when d was linked.
    linklist_chuckobject(x->boxlist, d);
    EXPECT_EQ(find(d->id), nullptr);
    linklist_append(x->boxlist, d);
    EXPECT_EQ(find(d->id), d);
    symbol *fresh = jpatcher_newobjid(p);
    EXPECT_EQ(find(fresh), nullptr);
    // b has been freed, so these three are the ids in use that a new one must not repeat.
    for (symbol *used : {a->id, c->id, d->id})
        EXPECT_NE(fresh, used);
    object_free(p);
}

} // namespace KIV_TEST_UNIT
