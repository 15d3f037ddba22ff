// The documented messages of a class under each option, their order, the
// undocumented and group-reference marks of method objects, the class
// information lookups (none) and the module's start and end.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Names = std::vector<std::string>;

struct Msgs {
    t_object ob;
    long siginlets;
    const char *helpname;
};

void msgs_nothing(Msgs *) {}
long msgs_nsiginlets(Msgs *x) { return x->siginlets; }
// Copies the name with its terminating zero, so the caller's buffer must have room for both;
// "kivci_msgs", the longest name used here, takes 11 bytes.
void msgs_helpname(Msgs *x, char *text) { std::strcpy(text, x->helpname); }
// Declared ahead because msgsClass hands it to class_new before its body appears.
void *msgs_new(symbol *, long, t_atom *);

// Null until the first msgsClass call, then kept for the rest of the process.
t_class *s_msgs = nullptr;

// Parses the value text into a new attribute on the selector's method object. "undocumentedfor" is
// typed atom because its value is a list of names; the other marks are single numbers, "1" unless
// told otherwise. A failed ASSERT_NE leaves only this function, so msgsClass still goes on to
// register the class.
void mark(t_class *c, const char *selector, const char *attr, const char *value = "1")
{
    auto *mo = static_cast<t_object *>(class_getmethod_object(c, gensym(selector)));
    ASSERT_NE(mo, nullptr) << selector;
    object_addattr_parse(mo, attr, gensym(std::strcmp(attr, "undocumentedfor") == 0 ? "atom" : "long"), 0, value);
}

t_class *msgsClass()
{
    // Later fixtures reuse the registered class, so no mark is added twice.
    if (s_msgs)
        return s_msgs;
    t_class *c = class_new("kivci_msgs", as_method(msgs_new), nullptr, sizeof(Msgs), nullptr, A_GIMME, 0);
    // Added in an order unlike the expected lists, so a right result has to come from the sort and
    // not from the table.
    for (const char *name : {"set", "clear", "int", "bang", "signal", "help", "getstate", "old", "onlyhere", "grouped"})
        class_addmethod(c, as_method(msgs_nothing), name,
                        std::strcmp(name, "set") == 0 ? A_SYM : std::strcmp(name, "int") == 0 ? A_LONG : 0, 0);
    // A_CANT makes these internal. "mousedown" and "dblclick" are user input, "secretwork" gets
    // the documentable mark below, and "hiddenwork" has no mark and so must not show up even with
    // bit 4.
    for (const char *name : {"assist", "mousedown", "dblclick", "secretwork", "hiddenwork"})
        class_addmethod(c, as_method(msgs_nothing), name, A_CANT, 0);
    class_addmethod(c, as_method(msgs_nsiginlets), "nsiginlets", A_CANT, 0);
    class_addmethod(c, as_method(msgs_helpname), "helpname", A_CANT, 0);
    // This mark outweighs being user input: under flags 13 "mousedown" is listed and "dblclick" is
    // not.
    mark(c, "dblclick", "undocumented");
    mark(c, "secretwork", "documentable");
    mark(c, "old", "obsolete");
    // Two names are given so that a match on the second word can be tested as well as one on the
    // first.
    mark(c, "onlyhere", "undocumentedfor", "kivci_msgs other");
    mark(c, "grouped", "groupreference");
    class_register(CLASS_NOBOX, c);
    s_msgs = c;
    return c;
}

void *msgs_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Msgs *>(object_alloc(s_msgs));
    if (x)
        x->helpname = "kivci_msgs";
    return x;
}

class Refpage : public ::testing::Test {
protected:
    // The order matters: the object system first, then the class, then object_new, which finds the
    // class by its registered name.
    void SetUp() override
    {
        obex_init();
        c = msgsClass();
        x = static_cast<Msgs *>(object_new(CLASS_NOBOX, gensym("kivci_msgs")));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { object_free(x); }

    // Returns the names listed for one set of flags. The table is passed from one entry before
    // c_messlist because entry 0 counts as a header and is skipped; the count includes that
    // header.
    Names listed(long flags, bool sorted = true)
    {
        t_linklist *list = nullptr;
        EXPECT_EQ(object_refpage_messlist(c, &x->ob, c->c_messlist - 1, long(c->c_messcount), &list, flags), 0);
        Names out;
        // The list is only created once a message qualifies, so null stands for an empty result,
        // as with flags 0x103.
        if (!list)
            return out;
        if (sorted)
            linklist_sort(list, object_refpage_messlist_sort);
        for (t_atom_long i = 0; i < linklist_getsize(list); ++i)
            out.push_back(static_cast<messlist *>(linklist_getindex(list, i))->m_sym->name);
        // Drops the list but not its items, which are entries of the class's own table.
        linklist_chuck(list);
        return out;
    }

    t_class *c = nullptr;
    Msgs *x = nullptr;
};

TEST_F(Refpage, DocumentedMessagesUnderEachOption)
{
    // Flags are sums of bits: 13 is 8 + 4 + 1. For 0x1A3 | 8, bit 0x100 drops ordinary messages
    // such as "set", bit 8 lets "getstate" in, and 0x80 lets in "bang" and "clear", which 0x20
    // alone would hold back. Expected names stand in the comparator's order, so "int" comes before
    // "clear".
    const struct {
        long flags;
        long siginlets;
        const char *helpname;
        Names expected;
    } cases[] = {
        // The quick-reference menu's options: undocumented, obsolete,
        // internal, "help" and "signal" (no signal inlets) left out.
        {9, 0, "kivci_msgs", {"bang", "int", "clear", "getstate", "grouped", "set"}},
        // Signal inlets bring "signal"; another help name brings "onlyhere".
        {9, 2, "elsewhere", {"bang", "int", "clear", "getstate", "grouped", "onlyhere", "set", "signal"}},
        // Without bit 1 the help and editing messages stay.
        {8, 0, "kivci_msgs", {"bang", "int", "clear", "getstate", "grouped", "help", "set"}},
        // Internal messages: user input unless undocumented, others only
        // when documentable; "assist" never.
        {13, 0, "kivci_msgs", {"bang", "int", "clear", "getstate", "grouped", "mousedown", "secretwork", "set"}},
        // The matrix rules: special messages need bit 8 ...
        {3, 0, "kivci_msgs", {"bang", "int", "clear", "grouped", "set"}},
        {11, 0, "kivci_msgs", {"bang", "int", "clear", "getstate", "grouped", "set"}},
        // ... "clear" and "bang" under 0x20 need 0x80 ...
        {0x23, 0, "kivci_msgs", {"int", "grouped", "set"}},
        {0xA3, 0, "kivci_msgs", {"bang", "int", "clear", "grouped", "set"}},
        // ... drawing messages under 0x10 need 0x40 ...
        {0x13, 0, "kivci_msgs", {"int", "clear", "grouped", "set"}},
        {0x53, 0, "kivci_msgs", {"bang", "int", "clear", "grouped", "set"}},
        // ... and 0x100 keeps only special ones and drawing messages taken.
        {0x103, 0, "kivci_msgs", {}},
        {0x10B, 0, "kivci_msgs", {"getstate"}},
        {0x1A3 | 8, 0, "kivci_msgs", {"bang", "clear", "getstate"}},
        {0x153, 0, "kivci_msgs", {"bang"}},
    };
    for (const auto &k : cases) {
        // Flags are printed in decimal on failure, so 0x23 appears as 35.
        SCOPED_TRACE(testing::Message() << "flags " << k.flags << " help " << k.helpname);
        // Both fields are set for every case, so none inherits an answer from the one before.
        x->siginlets = k.siginlets;
        x->helpname = k.helpname;
        EXPECT_EQ(listed(k.flags), k.expected);
    }
}

TEST_F(Refpage, TablesWithoutEntriesAndRepeatedNames)
{
    t_linklist *list = nullptr;
    // No table, a zero count and no place for the list are each refused with -1.
    EXPECT_EQ(object_refpage_messlist(c, &x->ob, nullptr, 3, &list, 9), -1);
    EXPECT_EQ(object_refpage_messlist(c, &x->ob, c->c_messlist - 1, 0, &list, 9), -1);
    EXPECT_EQ(object_refpage_messlist(c, &x->ob, c->c_messlist - 1, 3, nullptr, 9), -1);
    // The header alone: nothing listed, the list pointer left as it was.
    EXPECT_EQ(object_refpage_messlist(c, &x->ob, c->c_messlist - 1, 1, &list, 9), 0);
    EXPECT_EQ(list, nullptr);

    // A name twice is listed once, at its first place; a nameless entry ends
    // the table early.
    messlist table[6] = {};
    // These fill entries 1 to 5. The second "zeta" at 3 is dropped, and the null at 4 ends the
    // walk, so "beta" at 5 is not reached although the count of 6 covers it.
    const char *names[] = {"zeta", "alpha", "zeta", nullptr, "beta"};
    for (int i = 0; i < 5; ++i)
        table[i + 1].m_sym = names[i] ? gensym(names[i]) : nullptr;
    EXPECT_EQ(object_refpage_messlist(c, &x->ob, table, 6, &list, 9), 0);
    ASSERT_NE(list, nullptr);
    Names got;
    for (t_atom_long i = 0; i < linklist_getsize(list); ++i) {
        auto *m = static_cast<messlist *>(linklist_getindex(list, i));
        got.push_back(m->m_sym->name);
        // Comparing addresses shows that the first "zeta", entry 1, was kept and not the one at
        // entry 3.
        EXPECT_EQ(m, i == 0 ? &table[1] : &table[2]) << "entries are the table's own";
    }
    EXPECT_EQ(got, (Names{"zeta", "alpha"}));
    linklist_chuck(list);

    // Without an object ordinary messages are left out.
    list = nullptr;
    // The pointer was reset just before because its list is gone, and the next check relies on the
    // call leaving it untouched.
    EXPECT_EQ(object_refpage_messlist(c, nullptr, c->c_messlist - 1, long(c->c_messcount), &list, 9), 0);
    EXPECT_EQ(list, nullptr);
}

// A nonzero answer means the first goes before the second. Equal names also answer nonzero, and
// capitals sort ahead of small letters, so "Zebra" precedes "apple".
TEST_F(Refpage, MessageOrder)
{
    const struct {
        const char *a, *b;
        long before;
    } cases[] = {
        {"bang", "int", 1},   {"int", "bang", 0},     {"anything", "list", 0}, {"list", "anything", 1},
        {"float", "aaa", 1},  {"aaa", "float", 0},    {"clear", "set", 1},     {"set", "clear", 0},
        {"Zebra", "apple", 1}, {"same", "same", 1},
    };
    for (const auto &k : cases) {
        messlist a{gensym(k.a), nullptr, {}}, b{gensym(k.b), nullptr, {}};
        // Both sides are reduced to true or false, so the comparator may return any nonzero value.
        EXPECT_EQ(object_refpage_messlist_sort(&a, &b) != 0, k.before != 0) << k.a << " before " << k.b;
    }
}

TEST_F(Refpage, MethodMarks)
{
    auto mo = [this](const char *name) { return static_cast<t_object *>(class_getmethod_object(c, gensym(name))); };
    // "other" is the second word of the mark's value, so the whole list has to be searched.
    x->helpname = "other";
    EXPECT_TRUE(object_refpage_method_is_undocumented(&x->ob, mo("onlyhere")));
    x->helpname = "";
    EXPECT_FALSE(object_refpage_method_is_undocumented(&x->ob, mo("onlyhere"))) << "an empty help name";
    // "old" carries only the obsolete mark, which counts as undocumented here.
    EXPECT_TRUE(object_refpage_method_is_undocumented(&x->ob, mo("old")));
    EXPECT_FALSE(object_refpage_method_is_undocumented(&x->ob, mo("bang")));
    EXPECT_FALSE(object_refpage_method_is_undocumented(&x->ob, nullptr));
    EXPECT_TRUE(object_refpage_method_is_groupreference(&x->ob, mo("grouped")));
    EXPECT_FALSE(object_refpage_method_is_groupreference(&x->ob, mo("bang")));

    // The filter: internal messages, "assist", and the help messages in mode 1.
    messlist *table = c->c_messlist - 1;
    // Finds a table entry by name, starting after the header and stopping at the nameless entry
    // that ends the table; a name that is not there gives null.
    auto entry = [&](const char *name) {
        for (long i = 1; table[i].m_sym; ++i)
            if (std::strcmp(table[i].m_sym->name, name) == 0)
                return &table[i];
        return static_cast<messlist *>(nullptr);
    };
    // True means the message is left out.
    EXPECT_TRUE(object_refpage_filter_message(&x->ob, entry("mousedown"), 0));
    EXPECT_TRUE(object_refpage_filter_message(&x->ob, entry("assist"), 0));
    EXPECT_FALSE(object_refpage_filter_message(&x->ob, entry("help"), 0));
    EXPECT_TRUE(object_refpage_filter_message(&x->ob, entry("help"), 1));
    EXPECT_FALSE(object_refpage_filter_message(&x->ob, entry("set"), 1));
}

TEST_F(Refpage, ClassInformationIsNone)
{
    EXPECT_EQ(object_refpage_get_class_info(c), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(gensym("kivci_msgs")), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname_ex(gensym("box"), gensym("metro")), nullptr);
    EXPECT_EQ(object_refpage_get_fallback_dictionary_item(&x->ob, gensym("attributes"), gensym("a")), nullptr);
    // Filled beforehand so that a buffer left alone can be told from one that was written with an
    // empty name.
    char name[32] = "kept";
    object_gethelpfilename(&x->ob, name);
    EXPECT_STREQ(name, "kept");
}

} // namespace

} // namespace KIV_TEST_UNIT
