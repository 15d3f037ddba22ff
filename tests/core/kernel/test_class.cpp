// Class records: registration and finding by name, method lists and
// method tables, aliases, and the rule that a list instances use never moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/app/externals_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/hashtab.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

// The two functions give different results: this one returns its argument, the other null. A test
// can thus tell which one a class holds, and a call that returns the object itself proves that the
// method ran.
void *nop(void *x) { return x; }
void *nop2(void *x) { return nullptr; }

// Makes an unregistered class with methods named m0, m1 and so on up to the count given.
// Registering or freeing it is left to the caller. The instance size leaves 16 bytes beyond the
// object header.
t_class *plainClass(const char *name, long methods = 0)
{
    t_class *c = class_new(name, M(nop), nullptr, sizeof(t_object) + 16, nullptr, 0);
    for (long i = 0; i < methods; i++)
        class_addmethod(c, M(nop), ("m" + std::to_string(i)).c_str(), A_CANT, 0);
    return c;
}

} // namespace

TEST(Class, FoundByNameCaseBlindBySuffixAndAlias)
{
    setup();
    t_class *c = plainClass("ClassFindMe");
    ASSERT_EQ(class_register(CLASS_BOX, c), 0);
    EXPECT_TRUE(class_is_box(c));
    EXPECT_EQ(class_namespace(c), gensym("box"));
    // The baseline for file searches, read after registering so that only the lookups below can
    // raise it.
    long loads = external_classloadcount();
    // A .kvo ending is ignored in the name, letter case matters only to the plain lookup, and the
    // namespace must match: the box class is not found under CLASS_NOBOX, nor with a null
    // namespace even though the name exists.
    struct Case {
        symbol *ns;
        const char *name;
        bool casefree;
        t_class *want;
    } cases[] = {
        {CLASS_BOX, "ClassFindMe", false, c},
        {CLASS_BOX, "ClassFindMe.kvo", false, c},
        {CLASS_BOX, "classfindme", false, nullptr},
        {CLASS_BOX, "classfindme", true, c},
        {CLASS_BOX, "CLASSFINDME.kvo", true, c},
        {CLASS_NOBOX, "ClassFindMe", false, nullptr},
        {nullptr, "ClassFindMe", true, nullptr},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        t_class *got = k.casefree ? class_findbyname_casefree(k.ns, gensym(k.name)) : class_findbyname(k.ns, gensym(k.name));
        EXPECT_EQ(got, k.want);
    }
    // "patcher" is never looked for as a file; unknown names are.
    long before = external_classloadcount();
    // The names that missed in the table above caused at least one file search.
    EXPECT_GT(before, loads);
    EXPECT_EQ(class_findbyname(CLASS_BOX, gensym("patcher")), nullptr);
    EXPECT_EQ(external_classloadcount(), before);
    EXPECT_EQ(class_findbyname(CLASS_NOBOX, gensym("class_no_such_thing")), nullptr);
    // One failed lookup costs exactly one search.
    EXPECT_EQ(external_classloadcount(), before + 1);

    // An alias is a class record of its own, with its own name and a flag, but it points to the
    // same method list as the original.
    ASSERT_EQ(class_alias(c, gensym("ClassFindMeToo")), 0);
    t_class *alias = class_findbyname(CLASS_BOX, gensym("ClassFindMeToo"));
    ASSERT_NE(alias, nullptr);
    EXPECT_NE(alias, c);
    EXPECT_EQ(alias->c_sym, gensym("ClassFindMeToo"));
    EXPECT_TRUE(alias->c_flags & class_flag_alias);
    EXPECT_EQ(alias->c_messlist, c->c_messlist);
    EXPECT_EQ(class_namespace(c), gensym("box")) << "the alias leaves the class's own namespace alone";
}

TEST(Class, DuplicateNamesAndMovedRegistrations)
{
    setup();
    // Two records may carry the same name as long as they are unregistered; the clash arises only
    // at registration.
    t_class *first = plainClass("ClassDup");
    t_class *second = plainClass("ClassDup");
    ASSERT_EQ(class_register(CLASS_NOBOX, first), 0);
    // The later record is refused with -3 and the name keeps leading to the first.
    EXPECT_EQ(class_register(CLASS_NOBOX, second), -3);
    EXPECT_EQ(class_findbyname(CLASS_NOBOX, gensym("ClassDup")), first);
    // It never entered the registry, so the test still owns it and can free it.
    class_free(second);

    // Created after the refused registration, so the single line expected below can only come from
    // the move.
    kivtest::PostCapture cap;
    // Registering the same record again under another namespace is no error: it returns 0, posts a
    // warning and moves the class.
    EXPECT_EQ(class_register(gensym("classtestspace"), first), 0);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "warning duplicate class registration for ClassDup (was nobox, registering classtestspace)");
    EXPECT_EQ(class_namespace(first), gensym("classtestspace"));
    EXPECT_EQ(class_register(nullptr, nullptr), -2);
}

TEST(Class, MethodListsKeepOneEntryPerSelector)
{
    setup();
    t_class *c = plainClass("ClassMethods");
    class_addmethod(c, M(nop), "twice", A_LONG, 0);
    // Adding a selector a second time overwrites its function and types in place, which is why the
    // count below stays at 4.
    class_addmethod(c, M(nop2), "twice", A_FLOAT, 0);
    EXPECT_EQ(c->c_messcount, 4); // header, classname, twice, terminator
    messlist *e = class_fastmess(c, gensym("twice"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_fun, M(nop2));
    EXPECT_EQ(e->m_type[0], A_FLOAT);

    kivtest::PostCapture cap;
    // Eight types stand before the closing zero, and an entry keeps seven. The seventh, 1, lands
    // at index 6; the eighth, 2, is dropped so that index 7 can hold the terminator. The method is
    // added all the same.
    class_addmethod(c, M(nop), "seven", 1, 2, 3, 1, 2, 3, 1, 2, 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 3);
    EXPECT_EQ(cap.lines()[0].text, "class_addmethod: too many args!");
    e = class_fastmess(c, gensym("seven"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_type[6], 1);
    EXPECT_EQ(e->m_type[7], 0);
    // No free method was added, yet asking for one gives object_free as the default.
    EXPECT_EQ(class_method(c, gensym("free")), M(object_free));
    EXPECT_EQ(class_method(c, gensym("none")), M(method_false));
    // A null class is accepted here and answered with the shared entry for selectors that are not
    // methods.
    EXPECT_EQ(class_mess(nullptr, gensym("x")), &mess_nonmethod);
    class_free(c);
}

TEST(Class, BigClassesAnswerThroughTheirMethodTable)
{
    setup();
    // 24 methods against 4 puts the classes on either side of the size at which lookups switch
    // from walking the list to using the table.
    t_class *big = plainClass("ClassBig", 24);
    t_class *small = plainClass("ClassSmall", 4);
    class_register(CLASS_NOBOX, big);
    class_register(CLASS_NOBOX, small);
    auto *mo = static_cast<t_method_object *>(class_getmethod_object(big, gensym("m3")));
    ASSERT_NE(mo, nullptr);
    // In the big class the entry returned is the one stored inside the method object, so its
    // address differs from that of the entry in c_messlist.
    EXPECT_EQ(class_fastmess(big, gensym("m3")), &mo->messlist);
    auto *smo = static_cast<t_method_object *>(class_getmethod_object(small, gensym("m3")));
    ASSERT_NE(smo, nullptr);
    messlist *e = class_fastmess(small, gensym("m3"));
    // The small class has method objects too, but its lookup returns the entry in the list itself.
    EXPECT_NE(e, &smo->messlist);
    EXPECT_EQ(e, small->c_messlist + 4); // after "classname", m0, m1, m2
    // A selector the table lacks is not in the list; "classname", which has
    // no method object, and a method added after a miss are found.
    EXPECT_EQ(class_fastmess(big, gensym("nope")), nullptr);
    EXPECT_EQ(class_fastmess(big, gensym("classname")), big->c_messlist);
    // Asked for before it exists on purpose: a miss must not be remembered in a way that hides the
    // method added next.
    EXPECT_EQ(class_fastmess(big, gensym("late")), nullptr);
    class_addmethod(big, M(nop2), "late", A_CANT, 0);
    ASSERT_NE(class_fastmess(big, gensym("late")), nullptr);
    EXPECT_EQ(class_fastmess(big, gensym("late"))->m_fun, M(nop2));
}

// The tables of method objects and of extras are small for what most
// classes hold; a class holding many more still finds every one.
TEST(Class, EveryMethodAndExtraIsFoundWhateverTheirNumber)
{
    setup();
    for (long count : {1L, 17L, 60L, 300L}) {
        const std::string name = "ClassMany" + std::to_string(count);
        t_class *c = plainClass(name.c_str(), count);
        // The extras are small integers dressed as pointers, from 1 to 12. Starting at 1 keeps the
        // first from being null, which could not be told from a missing entry. OBJ_FLAG_DATA marks
        // them as plain data, since no object stands behind them.
        for (long i = 0; i < 12; i++)
            class_extra_storeflags(c, gensym(("extra" + std::to_string(i)).c_str()),
                                   reinterpret_cast<t_object *>(i + 1), OBJ_FLAG_DATA);
        ASSERT_EQ(class_register(CLASS_NOBOX, c), KERNEL_ERR_NONE) << count;
        // Only the added methods have method objects; the "classname" entry of the list is not
        // counted.
        EXPECT_EQ(hashtab_getsize(c->c_methods), count) << count;
        // Each selector is looked up both as a method object and as a list entry, because the two
        // answers may come from different structures.
        for (long i = 0; i < count; i++) {
            symbol *s = gensym(("m" + std::to_string(i)).c_str());
            auto *mo = static_cast<t_method_object *>(class_getmethod_object(c, s));
            ASSERT_NE(mo, nullptr) << count << " " << s->name;
            EXPECT_EQ(mo->messlist.m_sym, s);
            ASSERT_NE(class_fastmess(c, s), nullptr) << count << " " << s->name;
            EXPECT_EQ(class_fastmess(c, s)->m_sym, s);
        }
        EXPECT_EQ(class_fastmess(c, gensym("absent")), nullptr);
        for (long i = 0; i < 12; i++)
            EXPECT_EQ(class_extra_lookup(c, gensym(("extra" + std::to_string(i)).c_str())),
                      reinterpret_cast<void *>(i + 1))
                << count << " extra" << i;
        EXPECT_EQ(class_namespace(c), CLASS_NOBOX);
    }
}

TEST(Class, LateMethodsNeverMoveAListInstancesUse)
{
    setup();
    t_class *c = plainClass("ClassLate", 2);
    class_register(CLASS_NOBOX, c);
    // From here on an instance holds a pointer to the class's method list, so the list may no
    // longer be moved.
    auto *x = static_cast<t_object *>(object_alloc(c));
    messlist *before = c->c_messlist;
    kivtest::PostCapture cap;
    long refused = 0;
    // A late method is accepted while the list's block has room and refused with a nonzero result
    // after that. Growing the list would mean a new block, and the instance would keep the old
    // address. The test counts refusals without fixing how many methods fit.
    for (int i = 0; i < 40; i++)
        refused += class_addmethod(c, M(nop), ("late" + std::to_string(i)).c_str(), A_CANT, 0) != 0;
    EXPECT_GT(refused, 0);
    EXPECT_EQ(c->c_messlist, before);
    // The instance and the class must still share one address, so methods added late are visible
    // to existing instances too.
    EXPECT_EQ(x->o_messlist, c->c_messlist);
    // nop returns its argument, so getting x back shows that the method was found and called.
    EXPECT_EQ(object_method(x, gensym("m1")), x) << "old methods still answer";
    EXPECT_EQ(object_method(x, gensym("late0")), x) << "methods that fitted answer too";
    object_free(x);
}

// Every entry of a class's sticky tables reaches each method and attribute
// added while it is set, as a copy of its own; none after it is cleared.
TEST(Class, StickyTablesGiveEachNewMethodAndAttributeACopy)
{
    setup();
    t_class *c = plainClass("ClassSticky");
    // Kept as pointers so that the checks below can tell a copy from the original by address.
    t_object *hidden = attribute_new_parse("undocumented", gensym("long"), 0, "1");
    t_object *tag = attribute_new_parse("tag", gensym("symbol"), 0, "\"Some Label\"");
    t_object *save = attribute_new_parse("save", gensym("long"), 0, "1");
    // Methods and attributes have separate sticky tables: the two entries set for methods do not
    // touch attributes, and the one for attributes does not touch methods.
    ASSERT_EQ(class_sticky(c, gensym("sticky_method"), gensym("undocumented"), hidden), KERNEL_ERR_NONE);
    ASSERT_EQ(class_sticky(c, gensym("sticky_method"), gensym("tag"), tag), KERNEL_ERR_NONE);
    ASSERT_EQ(class_sticky(c, gensym("sticky_attr"), gensym("save"), save), KERNEL_ERR_NONE);
    class_addmethod(c, M(nop), "first", A_CANT, 0);
    class_addmethod(c, M(nop), "second", A_LONG, 0);
    class_addattr(c, attribute_new("level", gensym("long"), 0, nullptr, nullptr));
    // Clears one entry by name. The tag entry stays in the table, so the third method still
    // receives a tag but no longer the undocumented mark.
    class_sticky_clear(c, gensym("sticky_method"), gensym("undocumented"));
    class_sticky_clear(c, gensym("sticky_attr"), gensym("save"));
    class_addmethod(c, M(nop), "third", A_CANT, 0);
    class_addattr(c, attribute_new("depth", gensym("long"), 0, nullptr, nullptr));

    for (const char *sel : {"first", "second", "third"}) {
        SCOPED_TRACE(sel);
        auto *mo = static_cast<t_object *>(class_getmethod_object(c, gensym(sel)));
        ASSERT_NE(mo, nullptr);
        // Only the first two methods were added while the entry was set.
        const bool marked = std::string(sel) != "third";
        void *u = object_attr_get(mo, gensym("undocumented"));
        EXPECT_EQ(u != nullptr, marked);
        EXPECT_NE(u, static_cast<void *>(hidden));
        if (marked)
            EXPECT_EQ(object_attr_getlong(mo, gensym("undocumented")), 1);
        void *t = object_attr_get(mo, gensym("tag"));
        ASSERT_NE(t, nullptr);
        EXPECT_NE(t, static_cast<void *>(tag));
        // The inner quotes in the parsed value keep the two words together as one symbol.
        EXPECT_EQ(object_attr_getsym(mo, gensym("tag")), gensym("Some Label"));
    }
    // The attribute added while save was set carries its own copy; depth, added after the
    // clearing, has none.
    void *levelSave = class_attr_attr_get(c, gensym("level"), gensym("save"));
    ASSERT_NE(levelSave, nullptr);
    EXPECT_NE(levelSave, static_cast<void *>(save));
    long ac = 0;
    t_atom *av = nullptr;
    // With a count of 0 and a null pointer passed in, the call allocates the atoms and the caller
    // has to free them.
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("level"), gensym("save"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 1);
    sysmem_freeptr(av);
    EXPECT_EQ(class_attr_attr_get(c, gensym("depth"), gensym("save")), nullptr);
    class_free(c);
}

namespace {

// A set of two attributes, each with attributes of its own, given to two
// classes; the maker's hold is let go at once, as a set that is not kept.
struct CommonPair {
    t_class *a = plainClass("ClassCommonA");
    t_class *b = plainClass("ClassCommonB");
    // Read before the constructor body runs, because member initializers come first. It is
    // therefore the count without this pair's set, and tests compare against liveBefore + 1.
    long liveBefore = kiv::objsys::commonattrs_live();

    CommonPair()
    {
        t_class *proto = plainClass("ClassCommonProto");
        class_addattr(proto, attribute_new("width", gensym("long"), 0, nullptr, nullptr));
        class_addattr(proto, attribute_new("shade", gensym("symbol"), 0, nullptr, nullptr));
        // Label, category and invisible are attributes of the attribute width. One of them is
        // changed later while category serves to show that a copy carries the others along.
        class_attr_addattr_parse(proto, "width", "label", gensym("symbol"), 0, "Width");
        class_attr_addattr_parse(proto, "width", "category", gensym("symbol"), 0, "Size");
        class_attr_addattr_parse(proto, "width", "invisible", gensym("long"), 0, "0");
        class_attr_addattr_parse(proto, "shade", "label", gensym("symbol"), 0, "Shade");
        kiv::objsys::CommonAttrs *set = kiv::objsys::commonattrs_new(proto);
        EXPECT_TRUE(kiv::objsys::class_addattrs_common(a, set));
        EXPECT_TRUE(kiv::objsys::class_addattrs_common(b, set));
        // Offering a set to a class that already has it is refused, so one class cannot count as
        // two holders.
        EXPECT_FALSE(kiv::objsys::class_addattrs_common(a, set)); // held already
        // The two classes keep the set alive from here on; freeing both of them ends it.
        kiv::objsys::commonattrs_release(set);
    }
    // Looks an attribute up without asking to change it, so the sharing is left intact.
    // class_attr_get would not do for these checks, since one of the tests below shows that it
    // gives the class its own copy.
    static t_object *attr(t_class *c, const char *name) { return kiv::objsys::class_attr_find(c, gensym(name)); }
    static symbol *label(t_class *c, const char *name)
    {
        t_object *a = attr(c, name);
        // A missing attribute gives null, so a comparison with the expected label fails without a
        // null being dereferenced.
        return a ? object_attr_getsym(a, gensym("label")) : nullptr;
    }
};

} // namespace

TEST(Class, CommonAttributesAreCopiedForTheClassThatChangesOne)
{
    setup();
    // Declared outside the table because one of the lambdas captures it by reference and must find
    // it alive when the loop runs it.
    t_atom v;
    // Each row is one way to change an attribute of a class, paired with a check that reads the
    // change back. The check runs on both classes and has to be true for the changed one and false
    // for the other.
    struct Change {
        const char *what;
        std::function<void(t_class *)> apply;
        std::function<bool(t_class *)> changed;
    } changes[] = {
        {"an attribute added to it", [](t_class *c) { class_attr_addattr_parse(c, "width", "label", gensym("symbol"), 0, "Breadth"); },
         [](t_class *c) { return CommonPair::label(c, "width") == gensym("Breadth"); }},
        {"an attribute's value set",
         [&](t_class *c) {
             atom_setsym(&v, gensym("Girth"));
             class_attr_attr_setvalueof(c, gensym("width"), gensym("label"), 1, &v);
         },
         [](t_class *c) { return CommonPair::label(c, "width") == gensym("Girth"); }},
        {"asked for to be changed",
         [](t_class *c) {
             // The copy has to be made when the attribute is handed out, since the setter that
             // follows sees only the attribute and not the class.
             object_attr_setsym(class_attr_get(c, gensym("width")), gensym("label"), gensym("Span"));
         },
         [](t_class *c) { return CommonPair::label(c, "width") == gensym("Span"); }},
        {"hidden through an instance",
         [](t_class *c) {
             auto *x = static_cast<t_object *>(object_alloc(c));
             // The call is made on an instance, yet the flag is read back from the class, so the
             // class's attribute has to be copied on this path as well.
             object_attr_setinvisible(x, gensym("width"), 1);
             object_free(x);
         },
         [](t_class *c) { return object_attr_getlong(CommonPair::attr(c, "width"), gensym("invisible")) == 1; }},
    };
    for (auto &k : changes) {
        SCOPED_TRACE(k.what);
        // A new pair for each row, so every change starts from attributes that are still shared.
        CommonPair p;
        EXPECT_EQ(kiv::objsys::commonattrs_live(), p.liveBefore + 1);
        // Remembered by address: after the change the second class must still return this very
        // object and the first a different one.
        t_object *shared = p.attr(p.a, "width");
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(p.attr(p.b, "width"), shared);
        EXPECT_EQ(p.attr(p.b, "shade"), p.attr(p.a, "shade"));
        EXPECT_EQ(p.label(p.a, "width"), gensym("Width"));

        k.apply(p.a);
        EXPECT_TRUE(k.changed(p.a));
        EXPECT_FALSE(k.changed(p.b));
        EXPECT_NE(p.attr(p.a, "width"), shared);
        EXPECT_EQ(p.attr(p.b, "width"), shared);
        // The copy keeps what it was not changed in; the rest stays shared.
        EXPECT_EQ(object_attr_getsym(p.attr(p.a, "width"), gensym("category")), gensym("Size"));
        // Copying is done per attribute: changing width leaves shade as the one object both
        // classes use.
        EXPECT_EQ(p.attr(p.a, "shade"), p.attr(p.b, "shade"));
        long ac = 0;
        symbol **names = nullptr;
        // The copy must take the place of the shared entry under the same name; a count of 3 would
        // mean it was added beside it.
        ASSERT_EQ(hashtab_getkeys(p.a->c_attributes, &ac, &names), KERNEL_ERR_NONE);
        EXPECT_EQ(ac, 2);
        // The array of keys belongs to the caller, the symbols in it do not.
        sysmem_freeptr(names);

        // Freed by count: with the class that copied, then with the last.
        class_free(p.a);
        // The first class held the set even after copying one attribute, and the second still
        // does, so the set lives on with its labels readable.
        EXPECT_EQ(kiv::objsys::commonattrs_live(), p.liveBefore + 1);
        EXPECT_EQ(p.label(p.b, "width"), gensym("Width"));
        class_free(p.b);
        // With the last holder gone the count returns to its starting value.
        EXPECT_EQ(kiv::objsys::commonattrs_live(), p.liveBefore);
    }
}

// A sticky attribute must be copied onto each attribute added to its class. On a shared attribute
// that copy would appear in all classes holding the set, so such a class is refused.
TEST(Class, AClassWithStickyAttributesTakesNoCommonSet)
{
    setup();
    // Supplies the live count from before its own set was made, along with the lookup helper; its
    // two classes are not otherwise part of the check.
    CommonPair p;
    t_class *sticky = plainClass("ClassCommonSticky");
    t_object *save = attribute_new_parse("save", gensym("long"), 0, "1");
    ASSERT_EQ(class_sticky(sticky, gensym("sticky_attr"), gensym("save"), save), KERNEL_ERR_NONE);
    t_class *proto = plainClass("ClassCommonProto2");
    class_addattr(proto, attribute_new("depth", gensym("long"), 0, nullptr, nullptr));
    kiv::objsys::CommonAttrs *set = kiv::objsys::commonattrs_new(proto);
    EXPECT_FALSE(kiv::objsys::class_addattrs_common(sticky, set));
    // The refusal must leave nothing half added.
    EXPECT_EQ(p.attr(sticky, "depth"), nullptr);
    // Since the class refused the set, the maker's hold is the only one and this call ends it.
    kiv::objsys::commonattrs_release(set);
    class_free(sticky);
    class_free(p.a);
    class_free(p.b);
    // Back at the starting value only if both sets are gone: the refused one, and the pair's,
    // which went with its two classes.
    EXPECT_EQ(kiv::objsys::commonattrs_live(), p.liveBefore);
}

} // namespace KIV_TEST_UNIT
