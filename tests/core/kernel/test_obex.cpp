/*
 * Exercises the obex, the per-object hashtab with an attached record that carries stored values,
 * flags, attributes and methods. The tests build probe objects whose class decides whether the
 * obex sits in a field, on the inlet list or nowhere, then act on them through the object_obex and
 * object_attr calls. Ownership is the recurring theme: objects report their ids when freed, so a
 * test can tell what went with the table from what it must free itself. Notifications and posted
 * text are captured and compared in order. Those logs are shared between tests, so the fixture
 * resets the notes before each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/obex_probe.h"

namespace KIV_TEST_UNIT {

using namespace obextest;

namespace {

class Obex : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        thingClass(Kind::Field);
        resetNotes();
    }
    // The hook is shared state, so it is cleared to keep one test's hook from being called during
    // the next.
    void TearDown() override { notifyHook() = nullptr; }
};

TEST_F(Obex, NewObexRecord)
{
    t_hashtab *o = obex_new();
    ASSERT_NE(o, nullptr);
    t_obexrecord *r = obex_record(o);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->notify, OBEX_NOTIFY_UNSET);
    EXPECT_EQ(r->refcount, 1);
    EXPECT_EQ(r->flags, 0);
    EXPECT_EQ(r->name, nullptr);
    // The fields have different pointer types, so each is cast to const void * to let one loop
    // check them all.
    for (const void *field : {static_cast<const void *>(r->name_space), static_cast<const void *>(r->attributes),
                              static_cast<const void *>(r->patcher), static_cast<const void *>(r->box),
                              static_cast<const void *>(r->time), static_cast<const void *>(r->scheduler),
                              static_cast<const void *>(r->servers)})
        EXPECT_EQ(field, nullptr) << "the rest of the record starts zeroed";
    EXPECT_EQ(r->servercount, 0);
    // The table itself is an empty hashtab of 3 slots, usable as any.
    EXPECT_EQ(object_classname(o), gensym("hashtab"));
    EXPECT_EQ(o->slotcount, 3);
    EXPECT_EQ(hashtab_getsize(o), 0);
    EXPECT_EQ(hashtab_store(o, gensym("k"), nullptr), 0);
    EXPECT_EQ(obex_record(o), r) << "storing leaves the record where it was";
    obex_free(o);

    // A record given to the table in place of its own goes with it.
    t_hashtab *given = obex_new();
    ASSERT_NE(given, nullptr);
    auto *own = reinterpret_cast<t_obexrecord *>(sysmem_newptrclear(sizeof(t_obexrecord)));
    // The reserved pointer is where obex_record finds the record, so replacing it switches the
    // table to the new record at once.
    given->reserved = own;
    EXPECT_EQ(obex_record(given), own);
    obex_free(given); // the leak check sees both blocks go
}

// Where the obex lives depends on the class's obex offset.
TEST_F(Obex, PlaceByClassOffset)
{
    // The columns separate two questions: whether an obex can exist at all, and whether it hangs
    // on the inlet list. Kind::None answers no to both, so its stores and lookups have to fail
    // cleanly.
    const struct {
        Kind kind;
        bool canHold;
        bool onInletList;
    } cases[] = {{Kind::Field, true, false}, {Kind::InletList, true, true}, {Kind::None, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        Thing *x = newThing(c.kind);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(object_obex_get(x) != nullptr, c.kind == Kind::Field) << "made with the object only by a field";
        // For the inlet-list kind this first store is what creates the obex. For Kind::None there
        // is nowhere to put one, so the call returns the generic error.
        kernel_err e = object_obex_storelong(x, gensym("k"), 7);
        EXPECT_EQ(e, c.canHold ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC);
        t_hashtab *o = object_obex_get(x);
        EXPECT_EQ(o != nullptr, c.canHold);
        if (c.kind == Kind::Field) {
            EXPECT_EQ(x->obex, o);
        }
        if (c.onInletList) {
            // The container stands first in the inlet list and is reached through the same pointer
            // as an ordinary inlet. Its class name tells the two apart, so check that before
            // trusting such a cast elsewhere.
            auto *first = reinterpret_cast<t_obex_container *>(x->ob.o_inlet);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(object_classname(first), gensym("obex_container"));
            EXPECT_EQ(first->owner, &x->ob);
            EXPECT_EQ(first->obex, o);
        }
        t_atom_long v = 0;
        // A failed lookup leaves the output at the 0 it started with, while a successful one
        // returns the stored 7.
        EXPECT_EQ(object_obex_lookuplong(x, gensym("k"), &v), c.canHold ? 0 : -1);
        EXPECT_EQ(v, c.canHold ? 7 : 0);
        EXPECT_EQ(object_obex_enforce(x) != nullptr, c.canHold);
        object_free(x);
    }
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("obex_container")), nullptr);
}

TEST_F(Obex, FixedKeysStayOutOfTheTable)
{
    Thing *x = newThing();
    Thing *patcher = newThing();
    ASSERT_EQ(object_obex_store(x, gensym("#P"), &patcher->ob), 0);
    ASSERT_EQ(object_obex_storelong(x, gensym("plain"), 3), 0);

    // Fixed keys succeed even when nothing has been set, giving error 0 and a null value. An
    // ordinary key that was not stored gives -1, so callers of a fixed key must test the value as
    // well as the error.
    const struct {
        const char *key;
        int err;
        void *value;
    } cases[] = {{"#P", 0, patcher}, {"#B", 0, nullptr}, {"#S", 0, nullptr}, {"time", 0, nullptr},
                 {"attributes", 0, nullptr}, {"plain", 0, reinterpret_cast<void *>(3)}, {"absent", -1, nullptr}};
    for (const auto &c : cases) {
        // The non-null starting value proves that the lookup writes null itself, even for
        // "absent", where it also returns an error.
        t_object *v = reinterpret_cast<t_object *>(0x1);
        EXPECT_EQ(object_obex_lookup(x, gensym(c.key), &v), c.err) << c.key;
        EXPECT_EQ(static_cast<void *>(v), c.value) << c.key;
    }
    t_object *v = nullptr;
    // Going straight to the hashtab misses "#P", so code that walks the table will not see the
    // fixed keys.
    EXPECT_EQ(hashtab_lookup(object_obex_get(x), gensym("#P"), &v), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_obex_lookup(nullptr, gensym("plain"), &v), -1);
    EXPECT_EQ(object_obex_lookup(x, gensym("plain"), nullptr), -1);

    // "#P" is not owned: freeing x leaves the patcher alive.
    object_free(x);
    EXPECT_EQ(patcher->ob.o_magic, OB_MAGIC);
    object_free(patcher);
}

TEST_F(Obex, StoredObjectsFreedWithTheObexUnlessData)
{
    Thing *x = newThing();
    Thing *owned = newThing(Kind::Field, 1);
    Thing *data = newThing(Kind::Field, 2);
    Thing *chucked = newThing(Kind::Field, 3);
    object_obex_store(x, gensym("owned"), &owned->ob);
    // OBJ_FLAG_DATA marks the value as not owned, so freeing the obex leaves this object alone.
    object_obex_storeflags(x, gensym("data"), &data->ob, OBJ_FLAG_DATA);
    object_obex_store(x, gensym("chucked"), &chucked->ob);
    // Chucking takes the key out without freeing the value, and ownership passes back to the
    // caller.
    EXPECT_EQ(object_obex_chuck(x, gensym("chucked")), 0);
    object_free(x);
    // The ids are collected before the test frees objects 2 and 3 itself; otherwise those would
    // appear in the list too.
    std::vector<long> ids = freedIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 2), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 3), ids.end());
    object_free(data);
    object_free(chucked);
}

TEST_F(Obex, SneakySetRefusesASecondObex)
{
    // An inlet-list object starts without an obex, which leaves the place free for the first set.
    Thing *x = newThing(Kind::InletList);
    t_hashtab *a = obex_new();
    t_hashtab *b = obex_new();
    EXPECT_EQ(object_obex_set_sneaky(x, a), 0);
    EXPECT_EQ(object_obex_get_sneaky(x), a);
    kivtest::PostCapture cap;
    EXPECT_EQ(object_obex_set_sneaky(x, b), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 1);
    EXPECT_EQ(cap.lines()[0].text, "object_obex_set_sneaky: already existing outlet object hashtab for obextest_inlet");
    EXPECT_EQ(object_obex_set_sneaky(x, a), 0) << "the same obex again is fine";
    // Setting null detaches the obex without freeing it. Both tables therefore still belong to the
    // test and are freed below, before the object.
    EXPECT_EQ(object_obex_set_sneaky(x, nullptr), 0);
    EXPECT_EQ(object_obex_get(x), nullptr);
    obex_free(a);
    obex_free(b);
    object_free(x);
}

TEST_F(Obex, Flags)
{
    Thing *x = newThing(Kind::InletList);
    EXPECT_EQ(object_obex_flags_get(x), 0);
    // These three setters refuse to create an obex, whereas the purge and autostimulate setters
    // below make one on demand. The order of the calls matters for that reason.
    EXPECT_EQ(object_obex_registered_set(x, 1), -1) << "needs an existing obex";
    EXPECT_EQ(object_obex_has_clients_set(x, 1), -1);
    EXPECT_EQ(object_obex_flags_set(x, 5), -1);
    EXPECT_EQ(object_obex_needsschedpurge_set(x, 1), 0) << "makes the obex";
    EXPECT_EQ(object_obex_needsqueuepurge_set(x, 1), 0);
    EXPECT_EQ(object_obex_autostimulate_set(x, 1), 0);
    // The three flags set so far combine to 0x31. Registering adds 0x02 to give 0x33, and clearing
    // the scheduler purge flag removes 0x10, which leaves 0x23.
    EXPECT_EQ(object_obex_flags_get(x), 0x31);
    EXPECT_EQ(object_obex_registered_set(x, 1), 0);
    // The getter returns the masked bit, 2, and not 1, so compare it with zero and not with 1.
    EXPECT_EQ(object_obex_registered_get(x), 2);
    EXPECT_EQ(object_obex_needsschedpurge_set(x, 0), 0);
    EXPECT_EQ(object_obex_flags_get(x), 0x23);
    object_obex_flags_set(x, 0);
    object_free(x);
    Thing *n = newThing(Kind::None);
    EXPECT_EQ(object_obex_autostimulate_set(n, 1), -1);
    object_free(n);
}

// Attributes of one object: added, found before the class's, accessed by
// name, touched, deleted, with the notifications observers rely on.
TEST_F(Obex, ObjectAttributes)
{
    Thing *x = newThing();
    object_obex_autostimulate_set(x, 1); // x hears its own notifications
    Attr *a = newAttr("level");
    EXPECT_EQ(object_addattr(nullptr, &a->ob), -2);
    EXPECT_EQ(object_addattr(x, nullptr), -2);
    ASSERT_EQ(object_addattr(x, &a->ob), 0);
    EXPECT_EQ(object_attr_get(x, gensym("level")), a);
    EXPECT_EQ(object_attr_get(x, gensym("nothing")), nullptr);

    t_atom in;
    atom_setlong(&in, 42);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("level"), 1, &in), 0);
    // The attribute is bound to a member of the object, so setting it by name writes straight into
    // the struct.
    EXPECT_EQ(x->value, 42);
    long ac = 0;
    // A zero count and null pointer ask the getter to allocate the atoms, and the caller then has
    // to release them with sysmem_freeptr.
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("level"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 42);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("nothing"), 1, &in), -1);
    EXPECT_EQ(object_attr_touch(x, gensym("level")), 0);
    EXPECT_EQ(object_attr_touch(x, gensym("nothing")), -1);

    // A second attribute of the same name replaces the first.
    Attr *b = newAttr("level");
    ASSERT_EQ(object_addattr(x, &b->ob), 0);
    EXPECT_EQ(object_attr_get(x, gensym("level")), b);
    // Chucking a name that the object does not have still returns 0, and it leaves "level" in
    // place and sends no notification.
    EXPECT_EQ(object_chuckattr(x, gensym("other")), 0);
    EXPECT_EQ(object_deleteattr(x, gensym("level")), 0);
    EXPECT_EQ(object_attr_get(x, gensym("level")), nullptr);

    // The sequence follows the successful calls: add, set value, touch, add the replacement,
    // delete. Failed calls add nothing, and replacing the first attribute reports no separate
    // deletion.
    const std::vector<std::string> expected = {"attr_added", "attr_modified", "attr_modified", "attr_added",
                                               "attr_deleted"};
    EXPECT_EQ(msgsFor(x), expected);
    std::vector<Note> n = notesFor(x);
    // The size is asserted first because the checks below index up to the fifth note.
    ASSERT_EQ(n.size(), expected.size());
    EXPECT_EQ(n[0].data, a);
    EXPECT_EQ(n[1].sender, x);
    // The attribute has been deleted by now, so its pointer is compared only as an address and
    // must not be followed.
    EXPECT_EQ(n[4].data, b);

    Thing *none = newThing(Kind::None);
    EXPECT_EQ(object_deleteattr(none, gensym("level")), -1);
    object_free(none);
    object_free(x);
}

TEST_F(Obex, AccessorLookup)
{
    Thing *x = newThing();
    Attr *a = newAttr("gain");
    object_addattr(x, &a->ob);
    // A "get" prefix is stripped to find the attribute, so "getgain" finds "gain" with isGet 1.
    // Plain "get" has no name left and finds nothing. The isGet column is compared only for rows
    // that are found.
    const struct {
        const char *selector;
        bool found;
        long isGet;
    } cases[] = {{"gain", true, 0}, {"getgain", true, 1}, {"get", false, 0}, {"getnothing", false, 1},
                 {"nothing", false, 0}};
    for (const auto &c : cases) {
        // Starting from a non-null pointer shows that a miss resets the output to null.
        void *attr = reinterpret_cast<void *>(0x1);
        long isGet = -1;
        method m = object_attr_method(x, gensym(c.selector), &attr, &isGet);
        EXPECT_EQ(m != nullptr, c.found) << c.selector;
        EXPECT_EQ(attr, c.found ? a : nullptr) << c.selector;
        if (c.found) {
            EXPECT_EQ(isGet, c.isGet) << c.selector;
        }
    }
    // A class that takes no message as attribute access finds nothing.
    Thing *y = newThing(Kind::NoAttributes);
    object_addattr(y, &newAttr("gain")->ob);
    EXPECT_EQ(object_attr_method(y, gensym("gain"), nullptr, nullptr), nullptr);
    long n = 5;
    symbol **names = nullptr;
    // For a class without attribute access the call succeeds but leaves its outputs alone. Callers
    // should initialise the count and pointer themselves.
    EXPECT_EQ(object_attr_getnames(y, &n, &names), 0);
    EXPECT_EQ(n, 5) << "nothing written";
    object_free(y);
    object_free(x);
}

TEST_F(Obex, AttributeNamesClassFirstThenOwn)
{
    // The class is registered by name, so it is made once per process. The flag below likewise
    // keeps "alpha" from being added again if the test is repeated.
    static t_class *c = [] {
        t_class *k = makeClass("obextest_withattrs", offsetof(Thing, obex), 0);
        return k;
    }();
    static bool added = false;
    if (!added) {
        // Added after registration through the class's table, as a class
        // definition would.
        class_addattr(c, &newAttr("alpha")->ob);
        added = true;
    }
    auto *x = static_cast<Thing *>(object_alloc(c));
    // This "alpha" has the same name as the class attribute. The name is listed once, so the count
    // is 2 and not 3.
    object_addattr(x, &newAttr("alpha")->ob);
    object_addattr(x, &newAttr("beta")->ob);
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &n, &names), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(names[0], gensym("alpha"));
    EXPECT_EQ(names[1], gensym("beta"));
    // The array of names belongs to the caller, but the symbols in it do not.
    sysmem_freeptr(names);

    Thing *bare = newThing();
    // Stale values are put in on purpose: a class that does allow attributes overwrites them with
    // 0 and null when there are none, unlike the class without attribute access.
    n = 3;
    names = reinterpret_cast<symbol **>(0x1);
    EXPECT_EQ(object_attr_getnames(bare, &n, &names), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(names, nullptr);
    object_free(bare);
    object_free(x);
}

// Messages by name reach attributes: NAME sets, getNAME dumps the value
// through the object's "dumpout" method.
struct DumpLog {
    std::string name;
    long ac = -1;
    t_atom_long first = 0;
};
DumpLog g_dump;
void *thing_dumpout(Thing *, symbol *name, long ac, t_atom *av)
{
    g_dump.name = name ? name->name : "";
    g_dump.ac = ac;
    // The atoms are read only when the count is positive, since av may be null for an empty dump.
    g_dump.first = ac > 0 ? atom_getlong(av) : 0;
    return nullptr;
}

TEST_F(Obex, AttributeMessagesByName)
{
    static t_class *c = [] {
        t_class *k = class_new("obextest_dump", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addmethod(k, fcast<method>(thing_dumpout), "dumpout", A_CANT, 0);
        // The offset tells the kernel which member holds the obex. It is set before registration
        // and has to match the struct given to class_new.
        class_obexoffset_set(k, offsetof(Thing, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *x = static_cast<Thing *>(object_alloc(c));
    object_addattr(x, &newAttr("size")->ob);
    // "hidden" covers the same member as "size". If its message got through to the setter, the 9
    // stored earlier would change to 5.
    object_addattr(x, &newAttr("hidden", offsetof(Thing, value), 0, 0)->ob);
    t_atom in;
    atom_setlong(&in, 9);
    typedmess(&x->ob, gensym("size"), 1, &in);
    EXPECT_EQ(x->value, 9);
    g_dump = DumpLog{};
    typedmess(&x->ob, gensym("getsize"), 0, nullptr);
    // The dump carries the attribute's name without the "get" prefix.
    EXPECT_EQ(g_dump.name, "size");
    EXPECT_EQ(g_dump.ac, 1);
    EXPECT_EQ(g_dump.first, 9);

    g_dump = DumpLog{};
    EXPECT_EQ(object_attr_dumpout(x, gensym("getsize"), 0, nullptr), 0);
    EXPECT_EQ(g_dump.first, 9);
    // "get" alone names no attribute and "getnone" names one that does not exist; both fail with
    // -1.
    EXPECT_EQ(object_attr_dumpout(x, gensym("get"), 0, nullptr), -1);
    EXPECT_EQ(object_attr_dumpout(x, gensym("getnone"), 0, nullptr), -1);

    // Not user-settable: the message does not reach the setter.
    kivtest::PostCapture cap;
    atom_setlong(&in, 5);
    typedmess(&x->ob, gensym("hidden"), 1, &in);
    EXPECT_EQ(x->value, 9);
    EXPECT_EQ(object_attr_usercanset(x, gensym("hidden")), 0);
    EXPECT_EQ(object_attr_usercanset(x, gensym("size")), 1);
    EXPECT_EQ(object_attr_usercanget(x, gensym("nothing")), 0);
    object_free(x);
}

TEST_F(Obex, OwnMethodsAndStickyTables)
{
    Thing *x = newThing();
    EXPECT_EQ(object_addmethod(nullptr, fcast<method>(thing_dumpout), "m", A_CANT, 0), -2);
    // The trailing 0 ends the type list, and the stored entry keeps that terminator after A_LONG
    // and A_SYM.
    ASSERT_EQ(object_addmethod(x, fcast<method>(thing_dumpout), "mine", A_LONG, A_SYM, 0), 0);
    auto *mo = static_cast<t_method_object *>(object_getmethod_object(&x->ob, gensym("mine")));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->messlist.m_sym, gensym("mine"));
    EXPECT_EQ(mo->messlist.m_type[0], A_LONG);
    EXPECT_EQ(mo->messlist.m_type[1], A_SYM);
    EXPECT_EQ(mo->messlist.m_type[2], 0);
    // Chucking removes the method but does not free its object, so the pointer fetched above stays
    // valid and the test frees it below.
    EXPECT_EQ(object_chuckmethod(x, gensym("mine")), 0);
    EXPECT_EQ(object_getmethod_object(&x->ob, gensym("mine")), nullptr);
    object_free(mo);

    Thing *v = newThing(Kind::Field, 77);
    EXPECT_EQ(object_sticky(x, gensym("kind"), gensym("n"), nullptr), -2);
    ASSERT_EQ(object_sticky(x, gensym("kind"), gensym("n"), &v->ob), 0);
    t_object *t = nullptr;
    // The value kept under "kind" is itself a hashtab, created by the sticky call. That is why the
    // result is cast and searched for "n".
    ASSERT_EQ(object_obex_lookup(x, gensym("kind"), &t), 0);
    t_object *got = nullptr;
    EXPECT_EQ(hashtab_lookup(reinterpret_cast<t_hashtab *>(t), gensym("n"), &got), 0);
    EXPECT_EQ(got, &v->ob);
    // "all" clears the whole table, not an entry of that name, and drops the "kind" key as well.
    // The value with id 77 is freed along with it.
    EXPECT_EQ(object_sticky_clear(x, gensym("kind"), gensym("all")), 0);
    EXPECT_EQ(object_obex_lookup(x, gensym("kind"), &t), -1);
    EXPECT_EQ(freedIds(), std::vector<long>{77}) << "the table owned its value";
    // The table is already gone, so a second clear reports -1.
    EXPECT_EQ(object_sticky_clear(x, gensym("kind"), nullptr), -1);
    Thing *none = newThing(Kind::None);
    EXPECT_EQ(object_deletemethod(none, gensym("mine")), -1);
    object_free(none);
    object_free(x);
}

TEST_F(Obex, PrintAttrsToTheLog)
{
    Thing *x = newThing();
    x->value = 12;
    object_addattr(x, &newAttr("depth")->ob);
    kivtest::PostCapture cap;
    object_print_attrs(x);
    std::string log = cap.log();
    EXPECT_NE(log.find("OBJECT: ptr="), std::string::npos);
    EXPECT_NE(log.find(" class=obextest_field\n"), std::string::npos);
    // The match covers consecutive lines, so it also fixes that the object's own attributes come
    // before the class section.
    EXPECT_NE(log.find("     OBJECT LOCAL ATTRIBUTES:\n     attribute: name=depth type=long value=12\n"
                       "     CLASS ATTRIBUTES:\n"),
              std::string::npos)
        << log;
    object_free(x);
}

TEST_F(Obex, FreeingAnInletListObjectRemovesItsContainer)
{
    Thing *x = newThing(Kind::InletList);
    object_obex_storelong(x, gensym("k"), 1);
    ASSERT_NE(x->ob.o_inlet, nullptr);
    // Calling the internal free directly empties the inlet list while the object is still alive.
    // The object_free below must then cope with an object that no longer has an obex.
    object_obex_free_internal(x);
    EXPECT_EQ(x->ob.o_inlet, nullptr);
    EXPECT_EQ(object_obex_get(x), nullptr);
    object_free(x);
}

// An obex and an object's own attribute table hold many keys in their few
// slots; keys leave by chuck, delete and clear, the table takes keys again
// after a clear, and what the table owns goes when the object goes. Both
// places an obex can live are run (a field obex keeps its slots in its own
// block).
TEST_F(Obex, KeysComeAndGoThroughTheObexLifetime)
{
    for (Kind kind : {Kind::Field, Kind::InletList}) {
        SCOPED_TRACE(int(kind));
        // The log of freed ids is reset on each pass; without this, the count of 7 would include
        // ids from the field kind during the inlet-list pass.
        resetNotes();
        Thing *x = newThing(kind);
        std::vector<Thing *> values;
        // Eight keys outnumber the table's slots, so some must share a slot. This exercises
        // removal from shared slots as well as from single ones.
        for (long i = 0; i < 8; i++) {
            values.push_back(newThing(Kind::Field, 100 + i));
            ASSERT_EQ(object_obex_store(x, gensym(("k" + std::to_string(i)).c_str()), &values.back()->ob), 0);
        }
        t_hashtab *obex = object_obex_get(x);
        EXPECT_EQ(hashtab_getsize(obex), 8);
        // Chucking k0 keeps its object alive and deleting k1 frees id 101, which leaves 6 keys.
        // The clear frees those 6, so 7 ids are logged in total.
        EXPECT_EQ(object_obex_chuck(x, gensym("k0")), 0);
        EXPECT_EQ(hashtab_delete(obex, gensym("k1")), 0);
        EXPECT_EQ(hashtab_getsize(obex), 6);
        EXPECT_EQ(hashtab_clear(obex), 0);
        EXPECT_EQ(hashtab_getsize(obex), 0);
        t_object *v = nullptr;
        EXPECT_EQ(object_obex_lookup(x, gensym("k5"), &v), -1);
        // Owned: all but the chucked one went with the delete and the clear.
        EXPECT_EQ(freedIds().size(), 7u);

        Thing *later = newThing(Kind::Field, 200);
        ASSERT_EQ(object_obex_store(x, gensym("k5"), &later->ob), 0);
        ASSERT_EQ(object_obex_storelong(x, gensym("n"), 9), 0);
        EXPECT_EQ(object_obex_lookup(x, gensym("k5"), &v), 0);
        EXPECT_EQ(v, &later->ob);
        // The table pointer taken before the clear is still used here, so clearing has to empty
        // the table in place.
        EXPECT_EQ(obex_record(obex)->refcount, 1) << "the record is untouched by the keys";
        object_free(x);
        EXPECT_EQ(freedIds().back(), 200) << "freed with the obex";
        // The chucked object is freed last, because freeing it earlier would make 100 the final id
        // in place of 200.
        object_free(values[0]);
    }
}

TEST_F(Obex, OwnAttributeTableEmptiedAndFilledAgain)
{
    Thing *x = newThing();
    const char *names[] = {"a", "b", "c", "d", "e"};
    for (const char *n : names)
        ASSERT_EQ(object_addattr(x, &newAttr(n)->ob), 0);
    // A new record starts with no attribute table, so this one came into being through the
    // object_addattr calls above.
    t_hashtab *own = object_obex_record(x)->attributes;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->slotcount, 3);
    EXPECT_EQ(hashtab_getsize(own), 5);
    EXPECT_EQ(object_deleteattr(x, gensym("c")), 0);
    // The pointer is fetched before the chuck, since afterwards the name no longer leads to it.
    // Deleting "c" and chucking "d" takes the 5 names down to 3.
    Attr *kept = static_cast<Attr *>(object_attr_get(x, gensym("d")));
    EXPECT_EQ(object_chuckattr(x, gensym("d")), 0);
    EXPECT_EQ(hashtab_getsize(own), 3);
    EXPECT_EQ(hashtab_clear(own), 0);
    EXPECT_EQ(object_attr_get(x, gensym("a")), nullptr);
    // Adding the chucked attribute hands it back to the object, so the test must not free it
    // separately.
    ASSERT_EQ(object_addattr(x, &kept->ob), 0);
    EXPECT_EQ(object_obex_record(x)->attributes, own) << "the same table takes keys again";
    EXPECT_EQ(object_attr_get(x, gensym("d")), kept);
    object_free(x); // the leak check sees every attribute go
}

} // namespace

} // namespace KIV_TEST_UNIT
