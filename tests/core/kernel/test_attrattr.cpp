// Attributes of attributes: making and attaching them to class attributes
// and to an object's own copy, freezing, hiding, disabling, and attribute
// values from @name argument runs and dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/kernel/atom_makers.h"
#include "kiv/obj.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace atommake;

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

// Instance layout of the test class. The object header comes first so that a Thing pointer also
// serves as a t_object pointer. The fields after obex back the class attributes by offset, so a
// test can write x->size directly and read it back through the attribute, or the other way round.
struct Thing {
    t_object ob;
    t_object *obex;
    t_atom_long size;
    t_atom_long locked;
    t_atom_long color[3];
    symbol *title;
};

// One logged notification: the object whose notify method ran, the message name copied as text,
// and the data pointer as it was passed.
struct Note {
    Thing *x;
    std::string msg;
    void *data;
};
// The log is a function-local static, so it is made on first use and shared by all Things of the
// process. It outlives each test, which is why SetUp empties it.
std::vector<Note> &notes()
{
    static std::vector<Note> v;
    return v;
}

// Runs as the class's "notify" method, registered as A_CANT, and so receives plain C arguments
// instead of atoms. A null message is logged as "", because a std::string must not be built from a
// null pointer.
void *thing_notify(Thing *x, symbol *, symbol *msg, void *, void *data)
{
    notes().push_back({x, msg ? msg->name : "", data});
    return nullptr;
}

// Builds the class once: the static is initialised by a lambda on the first call, and later calls
// return the same pointer. The attributes must exist before the descriptions are hung on them by
// name, as adding to an unknown attribute name returns -1.
t_class *thingClass()
{
    static t_class *c = [] {
        obex_init();
        attr_init();
        t_class *k = class_new("aatest", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(thing_notify), "notify", A_CANT, 0);
        // Says where in a Thing the obex pointer is kept. The object's own attributes, which
        // ownAttr looks up, hang from that record.
        class_obexoffset_set(k, offsetof(Thing, obex));
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, size)));
        // The opaque_user flag is what makes an "@locked 3" argument run be refused with an error,
        // while x->locked can still be written directly.
        class_addattr(k, attr_offset_new("locked", gensym("long"), attr_flag_set_opaque_user, nullptr, nullptr,
                                         offsetof(Thing, locked)));
        // A fixed array of three longs. The argument after the two null accessors is 0, so no
        // count field is named, and a cleared color reads as "0 0 0".
        class_addattr(k, attr_offset_array_new("color", gensym("long"), 3, 0, nullptr, nullptr, 0,
                                               offsetof(Thing, color)));
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(Thing, title)));
        // Descriptions shared by every instance.
        class_attr_addattr_format(k, "size", "label", gensym("symbol"), 0, "s", gensym("Size Of Thing"));
        class_attr_addattr_parse(k, "size", "category", gensym("symbol"), 0, "Behavior");
        class_attr_addattr_parse(k, "size", "order", gensym("long"), 0, "3");
        // With type "atom" each word keeps its own type: the text gives two symbols and a float,
        // read back as 'low' 'mid' 2.5.
        class_attr_addattr_parse(k, "size", "enumvals", gensym("atom"), 0, "low mid 2.5");
        // color and title both start disabled, so the table test can enable one by an explicit
        // entry and the other just by leaving it out of the table.
        class_attr_addattr_parse(k, "color", "disabled", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "title", "disabled", gensym("long"), 0, "1");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Allocates without running a constructor of Thing. The tests count on the fields starting at
// zero, for instance when y->size is expected to be 0 though nothing has set it.
Thing *newThing() { return static_cast<Thing *>(object_alloc(thingClass())); }

// The atoms of a value as text, "" for none.
std::string text(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; i++) {
        if (i)
            out += ' ';
        switch (av[i].a_type) {
        case A_LONG: out += std::to_string(av[i].a_w.w_long); break;
        // std::to_string(2.5) gives "2.500000", and the first three characters leave "2.5". This
        // suits positive values with one digit before the point: 12.5 would come out as "12.".
        case A_FLOAT: out += std::to_string(av[i].a_w.w_float).substr(0, 3); break;
        // The quotes keep a symbol apart from a number with the same digits, and an empty symbol
        // ('') apart from no atoms at all.
        case A_SYM: out += std::string("'") + av[i].a_w.w_sym->name + "'"; break;
        default: out += "?";
        }
    }
    return out;
}

// Reads one description of an attribute as text. Starting with a zero count and a null pointer
// leaves the allocation to the getter, so the atoms are freed here. A failed read gives
// "<missing>", which differs from the "" of a value without atoms.
std::string attrAttrText(void *x, const char *attr, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err e = object_attr_attr_getvalueof(x, gensym(attr), gensym(name), &ac, &av);
    std::string t = e == 0 ? text(ac, av) : "<missing>";
    if (av)
        sysmem_freeptr(av);
    return t;
}

// Does for an attribute's value what attrAttrText does for a description, with the same ownership
// of the atoms.
std::string valueText(void *x, const char *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err e = object_attr_getvalueof(x, gensym(attr), &ac, &av);
    std::string t = e == 0 ? text(ac, av) : "<missing>";
    if (av)
        sysmem_freeptr(av);
    return t;
}

// The value an attribute holds itself.
std::string ownValueText(t_object *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The attribute is both the receiver and the object argument, since a free-standing attribute
    // has no other owner to read from. The result code is not looked at: a "get" that delivers
    // nothing reads as "".
    object_method(attr, gensym("get"), attr, &ac, &av);
    std::string t = text(ac, av);
    if (av)
        sysmem_freeptr(av);
    return t;
}

// Looks only in the object's own table and not in the class. A null result therefore means that x
// has no private copy, whether the obex, the table or the entry is absent.
t_object *ownAttr(void *x, const char *name)
{
    t_obexrecord *r = object_obex_get(x) ? object_obex_record(x) : nullptr;
    t_object *a = nullptr;
    if (r && r->attributes)
        hashtab_lookup(r->attributes, gensym(name), &a);
    return a;
}

// Messages logged for x alone, in order of arrival. The filter goes by address, so what y receives
// does not disturb the counts.
std::vector<std::string> msgs(Thing *x)
{
    std::vector<std::string> out;
    for (const Note &n : notes())
        if (n.x == x)
            out.push_back(n.msg);
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Gives each test two instances of the same class, so that a change made to x can be checked
// against y, which should still show the class's state.
class AttrAttr : public ::testing::Test {
protected:
    void SetUp() override
    {
        thingClass();
        // Clearing matters beyond tidiness: a new Thing may get the address of one freed by an
        // earlier test, and msgs, which filters by address, would then pick up the old entries.
        notes().clear();
        x = newThing();
        y = newThing();
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        // Each is notified of its own notifications.
        object_obex_autostimulate_set(x, 1);
        object_obex_autostimulate_set(y, 1);
    }
    void TearDown() override
    {
        object_free(x);
        object_free(y);
    }
    Thing *x = nullptr;
    Thing *y = nullptr;
};

} // namespace

// Follows the copy-on-write path. Reads go to the class's descriptions and make no copy; the first
// description added to x creates a private attribute; from then on x, y and the class must answer
// independently.
TEST_F(AttrAttr, ClassDescriptionsAreSharedUntilAnObjectTakesItsOwn)
{
    const struct {
        const char *name, *want;
    } shared[] = {{"label", "'Size Of Thing'"}, {"category", "'Behavior'"}, {"order", "3"},
                  {"enumvals", "'low' 'mid' 2.5"}, {"style", "<missing>"}};
    for (Thing *t : {x, y})
        for (const auto &c : shared) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(attrAttrText(t, "size", c.name), c.want);
        }
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("size"), gensym("order")), 3);
    EXPECT_NE(class_attr_attr_get(thingClass(), gensym("size"), gensym("label")), nullptr);
    EXPECT_EQ(object_attr_attr_get(x, gensym("nosuch"), gensym("label")), nullptr);
    // A missing attribute reads as 0, the same as a stored zero, so getlong alone cannot tell the
    // two apart. The pointer from object_attr_attr_get can.
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("nosuch"), gensym("order")), 0);
    // Guards the lazy copy: all the reads above must have left x without an attribute of its own.
    EXPECT_EQ(ownAttr(x, "size"), nullptr);

    // An object's own label: x gets a private copy, y and the class keep theirs.
    ASSERT_EQ(object_attr_addattr_parse(x, "size", "label", gensym("symbol"), 0, "Mine"), 0);
    ASSERT_NE(ownAttr(x, "size"), nullptr);
    EXPECT_NE(ownAttr(x, "size"), class_attr_get(thingClass(), gensym("size")));
    EXPECT_EQ(attrAttrText(x, "size", "label"), "'Mine'");
    EXPECT_EQ(attrAttrText(x, "size", "category"), "'Behavior'") << "the copy keeps the class's descriptions";
    EXPECT_EQ(attrAttrText(y, "size", "label"), "'Size Of Thing'");
    long ac = 0;
    t_atom *av = nullptr;
    // Asks the class itself as well as y, to catch a write that went through x's copy into the
    // shared description.
    ASSERT_EQ(class_attr_attr_getvalueof(thingClass(), gensym("size"), gensym("label"), &ac, &av), 0);
    EXPECT_EQ(text(ac, av), "'Size Of Thing'");
    sysmem_freeptr(av);

    // The private copy still reads and writes x's own field.
    EXPECT_EQ(object_attr_setlong(x, gensym("size"), 12), 0);
    EXPECT_EQ(x->size, 12);
    EXPECT_EQ(y->size, 0);

    // Setting an attribute of an attribute by value.
    t_atom v = S("Width");
    // The label already exists on x's copy by now, so this replaces its value; "Mine" becomes
    // "Width". An unknown attribute gives -1.
    EXPECT_EQ(object_attr_attr_setvalueof(x, gensym("size"), gensym("label"), 1, &v), 0);
    EXPECT_EQ(attrAttrText(x, "size", "label"), "'Width'");
    EXPECT_EQ(object_attr_attr_setvalueof(x, gensym("nosuch"), gensym("label"), 1, &v), -1);

    // Nothing to attach to.
    EXPECT_EQ(object_attr_addattr_parse(x, "nosuch", "label", gensym("symbol"), 0, "a"), -1);
    EXPECT_EQ(class_attr_addattr_parse(thingClass(), "nosuch", "label", gensym("symbol"), 0, "a"), -1);
    EXPECT_EQ(object_attr_addattr_parse(nullptr, "size", "label", gensym("symbol"), 0, "a"), -1);
}

TEST_F(AttrAttr, AttributesMadeWithAValue)
{
    // Must come before the table, because the "attribute value" case takes its 42 from this field.
    x->size = 42;
    t_atom two[2] = {L(1), L(2)};
    // The attributes are created while the table is initialised and freed one by one in the loop.
    // In "aclxdfszo" each letter takes one argument: a takes an atom by address (&two[1], so 2),
    // then come 4, 5, 6, 1.5, 2.5 and the symbol s; a null string for z becomes '<NULL>' and the
    // null object for o prints as "?". A trailing ? letter adds no atom. The letter A takes a
    // count and an array, so "sA" with 2 and two gives 'k' 1 2.
    const struct {
        const char *what;
        t_object *attr;
        const char *want;
    } cases[] = {
        {"atoms", attribute_new_atoms("a", gensym("long"), 0, 2, two), "1 2"},
        {"no atoms", attribute_new_atoms("a", gensym("long"), 0, 0, nullptr), ""},
        {"symbol without atoms", attribute_new_atoms("a", gensym("symbol"), 0, 0, nullptr), "''"},
        {"parse", attribute_new_parse("a", gensym("atom"), 0, "1 2.5 foo"), "1 2.5 'foo'"},
        {"parse into long", attribute_new_parse("a", gensym("long"), 0, "7.9"), "7"},
        {"format", attribute_new_format("a", gensym("atom"), 0, "lsz", 3, gensym("b"), "c"), "3 'b' 'c'"},
        {"format of every one-atom letter",
         attribute_new_format("a", gensym("atom"), 0, "aclxdfszo", &two[1], 4, 5, t_atom_long(6), 1.5, 2.5,
                              gensym("s"), nullptr, nullptr),
         "2 4 5 6 1.5 2.5 's' '<NULL>' ?"},
        {"format with a letter of no atom",
         attribute_new_format("a", gensym("atom"), 0, "aclxdfszo?", &two[1], 4, 5, t_atom_long(6), 1.5, 2.5,
                              gensym("s"), nullptr, nullptr),
         "2 4 5 6 1.5 2.5 's' '<NULL>' ?"},
        {"empty format into symbol", attribute_new_format("a", gensym("symbol"), 0, ""), "''"},
        {"format of an array", attribute_new_format("a", gensym("atom"), 0, "sA", gensym("k"), 2, two), "'k' 1 2"},
        {"format of sixteen", attribute_new_format("a", gensym("atom"), 0, "llllllllllllllll", 1, 2, 3, 4, 5, 6, 7,
                                                   8, 9, 10, 11, 12, 13, 14, 15, 16),
         "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {"format of seventeen", attribute_new_format("a", gensym("atom"), 0, "lllllllllllllllll", 1, 2, 3, 4, 5, 6,
                                                     7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17),
         "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"},
        {"attribute value", attribute_new_attrval("a", gensym("long"), 0, gensym("size"), &x->ob), "42"},
        {"missing attribute value", attribute_new_attrval("a", gensym("long"), 0, gensym("zz"), &x->ob), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.attr, nullptr);
        EXPECT_EQ(object_classname(c.attr), gensym("attribute"));
        EXPECT_EQ(object_method(c.attr, gensym("getname")), gensym("a"));
        EXPECT_EQ(ownValueText(c.attr), c.want);
        object_free(c.attr);
    }
}

// Plain texts take a short way to their atoms; every text must come out as
// the text parser reads it, typed atom for typed atom.
TEST_F(AttrAttr, ParsedValuesAreWhatTheTextParserReads)
{
    // The digit runs straddle the 64-bit range: those of 18 and 19 digits fit a signed 64-bit
    // integer, the one of 20 digits does not. The rest mixes plain words with quotes, separators,
    // dollars, a backslash escape, tabs and an unclosed quote; the last text has seventeen words.
    const char *texts[] = {"", " ", "onoff", "Patching Rectangle", "  two   spaces ", "rgba2 _x x_1", "1", "0",
                           "42 7", "007", "-3", "1.5", "0x1f", "123456789012345678", "1234567890123456789",
                           "99999999999999999999", "a1 22 b", "\"quoted word\"", "$1", "a,b", "a;b", "tab\there",
                           "x-y", "12ab", "ab12", "\"Default Font Size\"", "\"Export Image Resolution (DPI)\"",
                           "\"a.b/c-d & e'f+g:h!i?\" 2", "\"12\"", "\"1 a\"", "\"\"", "\" lead\"", "\"a;b\"",
                           "\"a,b\"", "\"a $1\"", "\"a\\\"b\"", "\"two\"\"three\"", "\"open", "\"x\"y", "\"a b\" \"c\"",
                           "\"a\tb\"", ("one two three four five six seven eight nine ten eleven twelve "
                                          "thirteen fourteen fifteen sixteen seventeen")};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        long ac = 0;
        t_atom *av = nullptr;
        // The text parser's answer is the reference, so no expected values are written down here.
        ASSERT_EQ(atom_setparse(&ac, &av, t), 0);
        t_object *a = attribute_new_parse("a", gensym("atom"), 0, t);
        ASSERT_NE(a, nullptr);
        // Compared as text first for a readable failure. Text alone is too weak, as text()
        // shortens floats and prints other atom types as "?".
        EXPECT_EQ(ownValueText(a), text(ac, av));
        long gc = 0;
        t_atom *gv = nullptr;
        object_method(a, gensym("get"), a, &gc, &gv);
        // Has to be fatal: the loop below indexes gv up to ac and would read past a shorter
        // result.
        ASSERT_EQ(gc, ac);
        for (long i = 0; i < ac; ++i) {
            EXPECT_EQ(atom_gettype(&gv[i]), atom_gettype(&av[i])) << i;
            // Compares raw bits, so floats must match exactly and symbols must be the same
            // interned pointer.
            EXPECT_EQ(std::memcmp(&gv[i].a_w, &av[i].a_w, sizeof av[i].a_w), 0) << i;
        }
        sysmem_freeptr(gv);
        sysmem_freeptr(av);
        object_free(a);
    }
}

TEST_F(AttrAttr, AddersPutAttributesOnObjectsAndClasses)
{
    ASSERT_EQ(object_addattr_parse(x, "extra", gensym("long"), 0, "5"), 0);
    ASSERT_EQ(object_addattr_format(x, "named", gensym("symbol"), 0, "s", gensym("n")), 0);
    EXPECT_EQ(valueText(x, "extra"), "5");
    EXPECT_EQ(valueText(x, "named"), "'n'");
    EXPECT_EQ(valueText(y, "extra"), "<missing>");
    t_atom nine = L(9);
    // An attribute's name also works as a message: sending "extra" with 9 replaces the value 5.
    EXPECT_EQ(object_method_typed(x, gensym("extra"), 1, &nine, nullptr), 0);
    EXPECT_EQ(valueText(x, "extra"), "9");
    // Reaches x's own notify method because SetUp turned autostimulation on.
    EXPECT_TRUE(has(msgs(x), "attr_added"));

    EXPECT_EQ(object_addattr_atoms(nullptr, "extra", gensym("long"), 0, 1, &nine), -1);
    EXPECT_EQ(class_addattr_atoms(nullptr, "extra", gensym("long"), 0, 1, &nine), -1);
}

TEST_F(AttrAttr, EnforceLocal)
{
    // Capturing starts before the successful calls, so that the empty check below proves that they
    // post nothing.
    kivtest::PostCapture cap;
    EXPECT_EQ(object_attr_enforcelocal(x, gensym("size")), 0);
    t_object *own = ownAttr(x, "size");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(object_attr_enforcelocal(x, gensym("size")), 0);
    EXPECT_EQ(ownAttr(x, "size"), own) << "a second call keeps the first copy";
    EXPECT_TRUE(cap.texts().empty());

    EXPECT_EQ(object_attr_enforcelocal(x, gensym("nosuch")), -1);
    // Fatal, as the next line reads the first captured text.
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "object_attr_enforcelocal: could not enforce nosuch in aatest");
}

TEST_F(AttrAttr, FreezeKeepsAValueApart)
{
    // Reads the size attribute in one of two modes. With only set to 1 an attribute that is not
    // frozen is an error; with 0 the live value is returned instead. So y gives "<error>" for 1
    // and "0" for 0.
    auto frozen = [&](Thing *t, long only) {
        long ac = 0;
        t_atom *av = nullptr;
        kernel_err e = object_attr_getvalueof_frozen(t, gensym("size"), only, &ac, &av);
        std::string s = e == 0 ? text(ac, av) : "<error>";
        if (av)
            sysmem_freeptr(av);
        return s;
    };
    // Refusing to unfreeze must also have no side effect: the next line checks that no private
    // copy was made.
    EXPECT_EQ(object_attr_freeze(x, gensym("size"), 0), -1) << "nothing frozen to unfreeze";
    EXPECT_EQ(ownAttr(x, "size"), nullptr);

    x->size = 5;
    ASSERT_EQ(object_attr_freeze(x, gensym("size"), 1), 0);
    EXPECT_NE(ownAttr(x, "size"), nullptr) << "freezing makes the attribute local";
    EXPECT_TRUE(has(msgs(x), "attr_freeze"));
    // The live field moves to 9 after the freeze, so a result of 5 can come only from the stored
    // copy.
    x->size = 9;
    EXPECT_EQ(frozen(x, 1), "5");
    EXPECT_EQ(frozen(x, 0), "5");
    EXPECT_EQ(frozen(y, 1), "<error>") << "other instances are not frozen";
    EXPECT_EQ(frozen(y, 0), "0");

    // Writes the frozen 5 back over the live 9. It fails for y, which holds no frozen value.
    ASSERT_EQ(object_attr_copyfrozenvalue(x, gensym("size")), 0);
    EXPECT_EQ(x->size, 5);
    EXPECT_EQ(object_attr_copyfrozenvalue(y, gensym("size")), -1);

    // Unfreezing keeps the "frozen" attribute, so it now succeeds.
    x->size = 7;
    ASSERT_EQ(object_attr_freeze(x, gensym("size"), 0), 0);
    EXPECT_EQ(frozen(x, 1), "<error>");
    EXPECT_EQ(frozen(x, 0), "7");
    // Freezing again takes the current value.
    ASSERT_EQ(object_attr_freeze(x, gensym("size"), 1), 0);
    // The second freeze stored 7, the live value at that time, and not the 5 of the first one.
    // This write must not reach it.
    x->size = 1;
    EXPECT_EQ(frozen(x, 1), "7");

    EXPECT_EQ(object_attr_freeze(x, gensym("nosuch"), 1), -1);
}

TEST_F(AttrAttr, Invisible)
{
    EXPECT_EQ(object_attr_setinvisible(x, gensym("nosuch"), 1), -1);
    ASSERT_EQ(object_attr_setinvisible(x, gensym("size"), 1), 0);
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("size"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getlong(y, gensym("size"), gensym("invisible")), 0);
    // The pointer is kept so that the second call can be shown to reuse the same description
    // instead of replacing it.
    auto *inv = static_cast<t_object *>(object_attr_attr_get(x, gensym("size"), gensym("invisible")));
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(object_method(inv, gensym("gettype")), gensym("char"));
    ASSERT_EQ(object_attr_setinvisible(x, gensym("size"), 0), 0);
    EXPECT_EQ(object_attr_attr_get(x, gensym("size"), gensym("invisible")), inv) << "set in place the second time";
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("size"), gensym("invisible")), 0);
    auto m = msgs(x);
    // Two successful calls give two notifications; the refused call on "nosuch" adds none.
    EXPECT_EQ(std::count(m.begin(), m.end(), "attr_setinvisible"), 2);
}

TEST_F(AttrAttr, DisabledTableOverridesTheAttributesOwnSwitch)
{
    // Without a table: the attribute's own "disabled".
    const struct {
        const char *name;
        long want;
    } before[] = {{"size", 0}, {"color", 1}, {"title", 1}};
    // size has no "disabled" description at all and so reads as 0.
    for (const auto &c : before)
        EXPECT_EQ(object_attr_getdisabled(x, gensym(c.name)), c.want) << c.name;

    EXPECT_EQ(object_attr_setdisabled(x, gensym("nosuch"), 1), -1);
    // The first entry switches x over to its table. From here title reads 0 although its own
    // description still says 1 and nobody has set it.
    ASSERT_EQ(object_attr_setdisabled(x, gensym("size"), 1), 0);
    ASSERT_EQ(object_attr_setdisabled(x, gensym("color"), 0), 0);
    auto m = msgs(x);
    EXPECT_EQ(std::count(m.begin(), m.end(), "attr_setdisabled"), 2);

    // With a table: only the table counts, a missing name is enabled.
    const struct {
        const char *name;
        long want;
    } after[] = {{"size", 1}, {"color", 0}, {"title", 0}};
    for (const auto &c : after)
        EXPECT_EQ(object_attr_getdisabled(x, gensym(c.name)), c.want) << c.name;
    EXPECT_EQ(object_attr_getdisabled(y, gensym("color")), 1) << "the table is x's own";
}

// The result is the index of the first symbol that starts with "@", or the count if there is none.
// "1 2 @size 3" gives 2; in "1 a@b 3" the sign is not in front, so the result is 3; a lone "@"
// still counts.
TEST(AttrArgs, Offset)
{
    const struct {
        std::vector<t_atom> atoms;
        long want;
    } cases[] = {
        {{L(1), L(2), S("@size"), L(3)}, 2},
        {{L(1), S("a@b"), L(3)}, 3},
        {{S("@")}, 0},
        {{}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attr_args_offset(t_int32(c.atoms.size()), const_cast<t_atom *>(c.atoms.data())), c.want);
    // Without a list the given count comes back unchanged.
    EXPECT_EQ(attr_args_offset(4, nullptr), 4);
}

TEST_F(AttrAttr, ArgumentRunsApplyInOrder)
{
    x->size = 8;
    x->locked = 4;
    // Values before the first @name are skipped: in "5 @color 1 2 3 @bogus 7" the 5 is ignored,
    // color is set, and bogus is reported and its 7 dropped, which makes one attr_modified. A name
    // without values leaves the field alone but still notifies once, and setting size twice
    // notifies twice.
    struct Case {
        const char *what;
        std::vector<t_atom> atoms;
        std::vector<std::string> errors;
        t_atom_long size, locked;
        std::string color;
        long modified; // "attr_modified" notifications
    } cases[] = {
        {"runs and a bad name", {L(5), S("@color"), L(1), L(2), L(3), S("@bogus"), L(7)},
         {"aatest: \"bogus\" is not a valid attribute argument"}, 8, 4, "1 2 3", 1},
        {"later run wins", {S("@size"), L(1), S("@size"), L(2)}, {}, 2, 4, "0 0 0", 2},
        {"no values leaves the value", {S("@size")}, {}, 8, 4, "0 0 0", 1},
        {"user cannot set", {S("@locked"), L(3), S("@size"), L(6)},
         {"aatest: \"locked\" is not a valid attribute argument"}, 6, 4, "0 0 0", 1},
        {"lone @", {S("@"), L(1)}, {"aatest: \"\" is not a valid attribute argument"}, 8, 4, "0 0 0", 0},
        {"no runs", {L(1), L(2)}, {}, 8, 4, "0 0 0", 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same fields. locked is not reset because its expected value is
        // 4 in all cases.
        x->size = 8;
        std::fill(std::begin(x->color), std::end(x->color), 0);
        notes().clear();
        kivtest::PostCapture cap;
        attr_args_process(x, short(c.atoms.size()), c.atoms.data());
        EXPECT_EQ(cap.texts(), c.errors);
        EXPECT_EQ(x->size, c.size);
        EXPECT_EQ(x->locked, c.locked);
        EXPECT_EQ(valueText(x, "color"), c.color);
        auto m = msgs(x);
        EXPECT_EQ(std::count(m.begin(), m.end(), "attr_modified"), c.modified);
    }
    // Null input only has to return; there is nothing to compare afterwards.
    attr_args_process(x, 3, nullptr);
    attr_args_process(nullptr, 0, nullptr);
}

// No dictionary class exists yet: applying one refuses and sets nothing.
TEST_F(AttrAttr, DictionariesAreRefusedWhileThereAreNone)
{
    x->size = 3;
    t_atom run[2] = {S("@size"), L(1)};
    // The object y is passed where a dictionary is expected. Had the run been stored and applied,
    // x->size would become 1 and not stay 3.
    attr_args_dictionary(&y->ob, 2, run);
    EXPECT_NE(attr_dictionary_process(x, &y->ob), 0);
    EXPECT_NE(attr_dictionary_check(x, &y->ob), 0);
    EXPECT_NE(attr_dictionary_process(x, nullptr), 0);
    EXPECT_EQ(x->size, 3);
}

} // namespace KIV_TEST_UNIT
