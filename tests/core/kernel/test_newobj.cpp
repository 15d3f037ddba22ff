// The new-object table "#N", the static message symbols and symbol lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "core/app/externals_internal.h"
#include "kiv/atom.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Both start-up calls run before each test in this fixture, so they have to tolerate being
// repeated in one process.
struct NewObj : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
    }
};

TEST_F(NewObj, TableIsBoundAndListsTheCreatorsInOrder)
{
    t_object *table = g_kiv_qnewobj;
    EXPECT_EQ(gensym("#N")->thing, table);
    EXPECT_EQ(object_classname(table), gensym("#N"));
    EXPECT_EQ(table->o_magic, OB_MAGIC);
    t_class *c = object_class(table);
    EXPECT_FALSE(class_is_box(c));
    EXPECT_EQ(c->c_freefun, nullptr);
    // The class pointer equals the address one messlist entry below the first message, so the
    // class and the start of the list must stay exactly one entry apart.
    EXPECT_EQ(*qnew_getclass(), table->o_messlist - 1);

    struct Entry {
        const char *sel;
        std::vector<char> types;
    };
    const std::vector<Entry> want = {
        {"anything", {A_GIMME}},   {"vpatcher", {A_LONG, A_LONG, A_LONG, A_LONG}},
        {"vpreset", {A_DEFLONG}},  {"picture", {A_GIMME}},
        {"comlet", {A_GIMME}},     {"f", {A_DEFFLOAT}},
        {"float", {A_DEFFLOAT}},   {"unpack", {A_GIMME}},
        {"swap", {A_GIMME}},       {"fswap", {A_GIMME}},
        {"select", {A_GIMME}},     {"sel", {A_GIMME}},
        {"vtable", {A_GIMME}},     {"seq", {A_GIMME}},
        {"stripnote", {}},         {"setclock", {A_GIMME}},
        {"opened", {A_DEFSYM, A_DEFSYM}},
    };
    messlist *e = table->o_messlist;
    // The entry pointer advances in step with the expected rows, which makes order part of the
    // check. The ASSERT on a null symbol stops the walk at the end of a short table instead of
    // reading beyond it.
    for (const Entry &w : want) {
        ASSERT_NE(e->m_sym, nullptr) << "missing " << w.sel;
        EXPECT_STREQ(e->m_sym->name, w.sel);
        std::vector<char> types;
        // Type codes end at the first zero, with 8 as the upper bound. An entry such as
        // "stripnote" has a zero first code and yields an empty vector.
        for (int i = 0; i < 8 && e->m_type[i]; i++)
            types.push_back(e->m_type[i]);
        EXPECT_EQ(types, w.types) << w.sel;
        EXPECT_NE(e->m_fun, nullptr) << w.sel;
        e++;
    }
    // The streamed text is evaluated only when the expectation fails, so the null m_sym of the
    // terminating entry is not dereferenced on success.
    EXPECT_EQ(e->m_sym, nullptr) << "unexpected " << e->m_sym->name;
    EXPECT_EQ(getml(table, gensym("vpatcher"))->m_fun, as_method(vpatcher_new));
    EXPECT_EQ(getml(table, gensym("vtable"))->m_fun, as_method(vtable_new));
    // The short and long spellings are separate entries that share one creator function.
    EXPECT_EQ(getml(table, gensym("f"))->m_fun, getml(table, gensym("float"))->m_fun);
    EXPECT_EQ(getml(table, gensym("sel"))->m_fun, getml(table, gensym("select"))->m_fun);

    // A second start-up keeps the same table.
    messlist *list = table->o_messlist;
    // Comparing the list pointer, not its contents, shows that the table was neither rebuilt nor
    // moved.
    EXPECT_EQ(qnew_init(), 0);
    EXPECT_EQ(g_kiv_qnewobj->o_messlist, list);
}

// The defaults of -1 differ from the 0.0 and 0 that a real call may deliver, so an untouched probe
// can be told from one called with zero.
struct Probe {
    int calls = 0;
    double f = -1;
    symbol *s = nullptr;
    long ac = -1;
};
Probe g_probe;
// Only the address matters: the probes return it as the "created object", and the tests check that
// the same pointer comes back.
char g_made;

// The signature has no object parameter. If the dispatcher passed the table as a receiver, the
// arguments would not match this function.
void *probe_float(double f)
{
    g_probe.calls++;
    g_probe.f = f;
    return &g_made;
}
void *probe_gimme(symbol *s, long ac, t_atom *)
{
    g_probe.calls++;
    g_probe.s = s;
    g_probe.ac = ac;
    return &g_made;
}

// Swaps an entry's function for a probe for the life of the guard.
struct Swap {
    // Declared before the saved method because members are initialised in declaration order and
    // the saved value is read through this pointer. It is null when the selector has no entry, and
    // then both constructor and destructor leave the table alone.
    messlist *e;
    method saved;
    Swap(const char *sel, method probe) : e(getml(g_kiv_qnewobj, gensym(sel))), saved(e ? e->m_fun : nullptr)
    {
        if (e)
            e->m_fun = probe;
        // Each guard starts from fresh counters, so calls made under an earlier guard don't add to
        // the next count.
        g_probe = Probe{};
    }
    ~Swap()
    {
        if (e)
            e->m_fun = saved;
    }
};

TEST_F(NewObj, MessagesCallCreatorsWithoutAReceiver)
{
    {
        Swap sw("float", as_method(probe_float));
        t_atom a;
        atom_setfloat(&a, 2.5);
        // Cleared first, so the later comparison proves that newinstance set it during this call.
        g_kiv_newest = nullptr;
        EXPECT_EQ(newinstance(gensym("float"), 1, &a), &g_made);
        EXPECT_EQ(g_probe.calls, 1);
        EXPECT_DOUBLE_EQ(g_probe.f, 2.5);
        EXPECT_EQ(g_kiv_newest, &g_made);
        // Default float when no argument is given.
        typedmess(g_kiv_qnewobj, gensym("float"), 0, nullptr);
        // The previous call left 2.5 in the probe, so reading 0.0 shows that a second call
        // happened and that the A_DEFFLOAT default was filled in.
        EXPECT_DOUBLE_EQ(g_probe.f, 0.0);
    }
    {
        // A name without its own entry falls to "anything", whose A_GIMME creator receives the
        // requested name as its symbol along with the untouched argument count.
        Swap sw("anything", as_method(probe_gimme));
        t_atom a[2];
        atom_setlong(a, 1);
        atom_setlong(a + 1, 2);
        EXPECT_EQ(newinstance(gensym("legacytest_nosuch"), 2, a), &g_made);
        EXPECT_EQ(g_probe.s, gensym("legacytest_nosuch"));
        EXPECT_EQ(g_probe.ac, 2);
    }
}

// The creator gets no receiver to read a class from, so the test hands it the class through this
// global before calling newinstance.
t_class *g_loaded = nullptr;
void *loaded_new(symbol *, long, t_atom *) { return object_alloc(g_loaded); }

TEST_F(NewObj, UnknownNamesGoToTheLoader)
{
    // The counter is compared with its earlier value because other tests in the process may
    // already have raised it.
    long before = external_classloadcount();
    EXPECT_EQ(newinstance(gensym("legacytest_foo_unknown"), 0, nullptr), nullptr);
    EXPECT_GT(external_classloadcount(), before);

    // A loaded box class is made through the loader's entry.
    t_class *c = class_new("legacytest_loaded", as_method(loaded_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    g_loaded = c;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(class_register(CLASS_BOX, c), 0);
    auto *x = static_cast<t_object *>(newinstance(gensym("legacytest_loaded"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), c);
    object_free(x);
}

TEST_F(NewObj, LegacyClassNamedLikeACreatorBecomesABoxClassUsingIt)
{
    // "comlet" is one of the creators from "picture" on; "vpreset" is not.
    messlist *a = nullptr, *b = nullptr;
    // The unary plus turns the captureless lambda into a plain function pointer, which as_method
    // can take. The class pointer starts null, and the lambda defines the class through c_new.
    void *x = obj_new(&a, as_method(+[](long) { c_new(gensym("comlet"), nullptr, sizeof(t_object), 0, 0); }));
    void *y = obj_new(&b, as_method(+[](long) { c_new(gensym("vpreset"), nullptr, sizeof(t_object), 0, 0); }));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    t_class *ca = object_class(x), *cb = object_class(y);
    EXPECT_TRUE(class_is_box(ca));
    // The box class points at the table's own entry, not at a copy, so the entry has to stay in
    // place as long as the class does.
    EXPECT_EQ(ca->c_newmess, getml(g_kiv_qnewobj, gensym("comlet")));
    EXPECT_EQ(class_getifloaded(CLASS_BOX, gensym("comlet")), ca);
    EXPECT_FALSE(class_is_box(cb));
    EXPECT_EQ(class_getifloaded(CLASS_NOBOX, gensym("vpreset")), cb);
    freeobject(x);
    freeobject(y);
}

TEST(StaticSymbols, PointersNameTheirSymbols)
{
    // This test does not use the fixture, so it sets up the message symbols itself.
    mess_init();
    const std::pair<symbol *, const char *> cases[] = {
        {ps_int, "int"},         {ps_float, "float"},     {ps_list, "list"},       {ps_bang, "bang"},
        {ps_set, "set"},         {ps_in1, "in1"},         {ps_in2, "in2"},         {ps_ft1, "ft1"},
        {ps_ft2, "ft2"},         {ps_assist, "assist"},   {ps_anything, "anything"}, {ps_dblclick, "dblclick"},
        {ps_click, "click"},     {ps_enable, "enable"},   {ps_update, "update"},   {ps_symbol, "symbol"},
        {ps_monitor, "monitor"}, {ps_, ""},
    };
    for (const auto &[p, name] : cases) {
        ASSERT_NE(p, nullptr) << name;
        // gensym returns one symbol per name, so comparing pointers is enough to prove identity.
        EXPECT_EQ(p, gensym(name)) << name;
    }
}

std::vector<std::string> names(t_symlist *head)
{
    std::vector<std::string> out;
    for (t_symlist *n = head; n; n = n->next)
        out.push_back(n->s->name);
    return out;
}

// The next pointer is read before the node is released. Only the nodes are freed; the symbols
// belong to the symbol table.
void free_list(t_symlist *head)
{
    while (head) {
        t_symlist *next = head->next;
        sysmem_freeptr(head);
        head = next;
    }
}

TEST(SymList, InsertMovesToFrontAndDropsTheOldest)
{
    // The steps act on one list, so each expected state depends on the steps before it.
    struct Step {
        const char *sym;
        long max;
        std::vector<std::string> after;
    };
    // With maximum 3, inserting "d" into b, c, a drops "a" and gives d, b, c. Reinserting "b"
    // moves it instead of duplicating it, and raising the maximum to 4 lets "a" return without
    // pushing anything out.
    const Step steps[] = {
        {"a", 3, {"a"}},
        {"b", 3, {"b", "a"}},
        {"c", 3, {"c", "b", "a"}},
        {"c", 3, {"c", "b", "a"}},
        {"b", 3, {"b", "c", "a"}},
        {"d", 3, {"d", "b", "c"}},
        {"a", 4, {"a", "d", "b", "c"}},
    };
    t_symlist *head = nullptr;
    for (const Step &s : steps) {
        symlist_insert(&head, gensym(s.sym), s.max);
        EXPECT_EQ(names(head), s.after) << "after " << s.sym;
    }
    free_list(head);
}

TEST(SymList, GetCountsFromZero)
{
    t_symlist *head = nullptr;
    for (const char *s : {"a", "b", "c"})
        symlist_insert(&head, gensym(s), 3);
    // Inserting a, b, c leaves "c" at index 0. A negative index such as -4 gives the first entry,
    // while 3 and above lie past the end and give null.
    const std::pair<long, const char *> cases[] = {{0, "c"}, {1, "b"}, {2, "a"}, {-4, "c"}, {3, nullptr}, {5, nullptr}};
    for (const auto &[n, want] : cases)
        EXPECT_EQ(symlist_get(head, n), want ? gensym(want) : nullptr) << n;
    EXPECT_EQ(symlist_get(nullptr, 0), nullptr);
    free_list(head);
}

TEST(SymList, MaximumBelowTwoKeepsOnlyTheNewest)
{
    // Maximums of 1, 0 and -3 all behave as 1: the new symbol is kept whatever the limit says.
    for (long max : {1L, 0L, -3L}) {
        t_symlist *head = nullptr;
        symlist_insert(&head, gensym("a"), max);
        symlist_insert(&head, gensym("b"), max);
        EXPECT_EQ(names(head), std::vector<std::string>{"b"}) << max;
        symlist_insert(&head, gensym("b"), max);
        EXPECT_EQ(names(head), std::vector<std::string>{"b"}) << max;
        free_list(head);
    }
    // A null list pointer must be ignored without a crash; there is nothing to assert beyond
    // returning.
    symlist_insert(nullptr, gensym("a"), 3);
}

} // namespace

} // namespace KIV_TEST_UNIT
