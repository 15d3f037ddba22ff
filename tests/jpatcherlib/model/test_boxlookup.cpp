// Box lookup: ids with instance suffixes, scripting-name paths through
// subpatchers, "parent" and global names, monikers and downstream reach.
#include "tests/jpatcherlib/model/lookup_fixture.h"

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"

namespace KIV_TEST_UNIT {

using namespace lookuptest;

namespace {

class BoxLookup : public Fixture {};

// A key may end in a dot and an instance number counted from 1, so obj-4.2 gives the voices box
// and subs[1]. By id, a zero, too large or non-numeric suffix on a box with instances finds no
// box. By name, voices.5 still finds the box and leaves the instance null. An id that itself ends
// in a dot and digits, such as obj-9.0, matches as a whole.
TEST_F(BoxLookup, IdsAndNamesWithInstanceSuffixes)
{
    t_object *p = newPatcher();
    Poly *poly = newPoly(3);
    t_object *voices = addBox(p, "obj-4", "voices", &poly->ob);
    t_object *osc = addBox(p, "obj-7", "osc", &newObj()->ob);
    t_object *dotted = addBox(p, "obj-9.0");
    t_object *inst2 = poly->subs[1];

    struct Case {
        const char *key;
        bool byName;
        t_object *box;
        t_object *instance;
    } cases[] = {
        {"obj-4", false, voices, nullptr},  {"obj-4.2", false, voices, inst2}, {"obj-4.5", false, nullptr, nullptr},
        {"obj-4.0", false, nullptr, nullptr}, {"obj-4.x", false, nullptr, nullptr}, {"obj-9.0", false, dotted, nullptr},
        {"obj-7.3", false, osc, nullptr},   {"obj-4.2.x", false, nullptr, nullptr},
        {"voices.2", true, voices, inst2},  {"voices.5", true, voices, nullptr},   {"osc.1", true, osc, nullptr},
        {"nothing.1", true, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The instance starts as a non-null dummy, so a lookup with no instance to report passes
        // only if it writes null.
        t_object *instance = reinterpret_cast<t_object *>(1);
        t_object *got = c.byName ? jpatcher_getnamedbox_ex(p, gensym(c.key), &instance)
                                 : jpatcher_getboxfromid_ex(p, gensym(c.key), &instance);
        EXPECT_EQ(got, c.box) << c.key;
        EXPECT_EQ(instance, c.instance) << c.key;
    }
    // The id lookup needs a place for the instance: given a null pointer it finds nothing, even
    // for an id that exists.
    EXPECT_EQ(jpatcher_getboxfromid_ex(p, gensym("obj-4"), nullptr), nullptr);
    EXPECT_EQ(jpatcher_subpatcherfrombox(voices), poly->subs[0]);
    EXPECT_EQ(jpatcher_subpatcherfrombox(osc), nullptr);
    object_free(p);
}

// Paths are walked from p. In a::parent::amp the first name enters sub, parent climbs back to p,
// and amp is found there with p as owner. A path that ends on a patcher, such as ::G or a::parent,
// gives no box but still reports that patcher as owner. A last name that is no box may be an
// attribute of the box before it, as in amp::gain.
TEST_F(BoxLookup, PathsThroughSubpatchersParentsAndGlobalNames)
{
    t_object *p = newPatcher();
    t_object *sub = newPatcher();
    t_object *a = addBox(p, "obj-1", "a", sub);
    t_object *b = addBox(sub, "obj-1", "b", &newObj()->ob);
    Obj *ampObj = newObj(3);
    t_object *amp = addBox(p, "obj-2", "amp", &ampObj->ob);

    t_hashtab *globals = hashtab_new(0);
    // The table holds a reference only, so freeing it later leaves sub alone.
    hashtab_flags(globals, OBJ_FLAG_REF);
    hashtab_store(globals, gensym("G"), sub);
    // The global cases depend on this table being the one found under that name, so the test stops
    // if the call hands back anything else.
    ASSERT_EQ(object_register(CLASS_NOBOX, gensym("__pattr_marker_tab"), globals), globals);

    struct Case {
        const char *path;
        t_object *box;
        t_object *owner;
        const char *attribute;
    } cases[] = {
        {"a", a, p, nullptr},
        {"a::b", b, sub, nullptr},
        {"a:::b", b, sub, nullptr},
        {"amp::gain", amp, p, "gain"},
        {"amp::volume", nullptr, nullptr, nullptr},
        {"a::parent::amp", amp, p, nullptr},
        {"a::missing", nullptr, nullptr, nullptr},
        {"::G::b", b, sub, nullptr},
        {"::G", nullptr, sub, nullptr},
        {"::H::b", nullptr, nullptr, nullptr},
        {"a::parent", nullptr, p, nullptr},
    };
    for (const Case &c : cases) {
        symbol *attribute = nullptr;
        // The dummy owner proves that a failed path writes null. The attribute starts as null
        // instead, so a path without one may leave it untouched.
        t_object *owner = reinterpret_cast<t_object *>(1);
        EXPECT_EQ(jpatcher_resolvebox_ex(p, gensym(c.path), &attribute, &owner), c.box) << c.path;
        EXPECT_EQ(owner, c.owner) << c.path;
        EXPECT_EQ(attribute, c.attribute ? gensym(c.attribute) : nullptr) << c.path;
    }
    EXPECT_EQ(jpatcher_resolveobj(p, gensym("amp"), nullptr), &ampObj->ob);
    EXPECT_EQ(jpatcher_resolvepatcher(p, gensym("a")), sub);
    EXPECT_EQ(jpatcher_resolvepatcher(p, gensym("::G")), sub);
    EXPECT_EQ(jpatcher_resolvepatcher(p, gensym("a::parent")), p);
    // Id paths.
    EXPECT_EQ(jpatcher_resolvebox_boxpath(p, gensym("obj-1::obj-1")), b);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(p, gensym("obj-2")), amp);
    // The box obj-2 exists but holds no patcher to step into, so the path fails instead of
    // stopping at the last box found.
    EXPECT_EQ(jpatcher_resolvebox_boxpath(p, gensym("obj-2::obj-1")), nullptr);
    EXPECT_EQ(jpatcher_resolveobj_boxpath(p, gensym("obj-2")), &ampObj->ob);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(nullptr, gensym("obj-2")), nullptr);

    // Unregister before freeing, or the global name would lead to a dead table.
    object_unregister(globals);
    object_free(globals);
    object_free(p);
}

TEST_F(BoxLookup, MonikersNameBoxesObjectsAndCords)
{
    t_object *p = newPatcher();
    Obj *inner = newObj();
    t_object *box = addBox(p, "obj-3", nullptr, &inner->ob);
    t_object *other = addBox(p, "obj-5");
    Cords cords(p);
    cords.add(box, 0, other, 1);
    cords.add(box, 1, other, 0);

    t_dictionary *forBox = jpatcher_monikerforobject(p, box);
    t_dictionary *forObj = jpatcher_monikerforobject(p, &inner->ob);
    ASSERT_TRUE(forBox && forObj);
    t_atom_long firstin = -1;
    // The value starts at -1, so a moniker that lacks the entry fails the check below.
    dictionary_getlong(forObj, gensym("isfirstin"), &firstin);
    EXPECT_EQ(firstin, 1);
    // The two monikers name the same box, yet one leads back to the box and the other to the
    // object inside it, so the dictionary has to record which was meant.
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(forBox)), box);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(forObj)), &inner->ob);
    EXPECT_EQ(jpatcher_objectformoniker(p, box), box); // not a dictionary: itself

    // A cord's moniker is built by hand from the ids and port numbers of its two ends. The two
    // cords join the same boxes with swapped ports, so outlet 1 to inlet 0 picks the second,
    // made[1]; the ids alone could not decide.
    t_dictionary *cordMoniker = dictionary_new();
    dictionary_appendsym(cordMoniker, gensym("type"), gensym("jpatchline"));
    dictionary_appendsym(cordMoniker, gensym("box1"), gensym("obj-3"));
    dictionary_appendlong(cordMoniker, gensym("outletnum"), 1);
    dictionary_appendsym(cordMoniker, gensym("box2"), gensym("obj-5"));
    dictionary_appendlong(cordMoniker, gensym("inletnum"), 0);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(cordMoniker)), &cords.made[1]->ob);
    // Storing the key again replaces the 0. Boxes and outlet still fit, but no cord ends at inlet
    // 3.
    dictionary_appendlong(cordMoniker, gensym("inletnum"), 3);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(cordMoniker)), nullptr);

    // An atom names a box by a symbol holding its id or by a moniker object; a plain number names
    // none.
    t_atom a[3];
    atom_setsym(a, gensym("obj-5"));
    atom_setobj(a + 1, forBox);
    atom_setlong(a + 2, 5);
    EXPECT_EQ(jpatcher_boxfromatom(p, a), other);
    EXPECT_EQ(jpatcher_boxfromatom(p, a + 1), box);
    EXPECT_EQ(jpatcher_boxfromatom(p, a + 2), nullptr);

    // An object in no box has no moniker.
    Obj *loose = newObj();
    EXPECT_EQ(jpatcher_monikerforobject(p, &loose->ob), nullptr);
    EXPECT_EQ(jpatcher_monikerforobject(nullptr, box), nullptr);
    object_free(loose);
    for (t_dictionary *d : {forBox, forObj, cordMoniker})
        object_free(d);
    cords.release();
    object_free(p);
}

// The cords run a to b to c and back to a, so the search has to remember visited boxes or it would
// not end. Start boxes belong to the result, and an unknown start name is skipped without spoiling
// the others.
TEST_F(BoxLookup, FindConnectedFollowsCordsDownstreamOnce)
{
    t_object *p = newPatcher();
    t_object *d = addBox(p, "obj-4");
    t_object *c = addBox(p, "obj-3");
    t_object *b = addBox(p, "obj-2");
    t_object *a = addBox(p, "obj-1");
    Cords cords(p);
    cords.add(a, 0, b, 0);
    cords.add(b, 0, c, 0);
    cords.add(c, 0, a, 1);
    cords.add(d, 0, b, 0); // upstream only: not reached from A

    struct Case {
        std::vector<const char *> start;
        std::vector<t_object *> expected; // box-list order
    } cases[] = {
        {{"obj-1"}, {c, b, a}},
        {{"obj-3", "nothing"}, {c, b, a}},
        {{"obj-4"}, {d, c, b, a}},
        {{"nothing"}, {}},
    };
    for (const Case &k : cases) {
        std::vector<t_atom> atoms(k.start.size());
        for (size_t i = 0; i < atoms.size(); ++i)
            atom_setsym(&atoms[i], gensym(k.start[i]));
        long n = -1;
        t_atom *out = nullptr;
        ASSERT_EQ(jpatcher_findconnected(p, long(atoms.size()), atoms.data(), &n, &out), 0);
        std::vector<t_object *> got = objectsOf(n, out);
        // Box-list order is newest first: boxes were added D, C, B, A.
        std::vector<t_object *> want;
        // This loop fixes the order, so the table's lists matter only for which boxes they hold:
        // {c, b, a} becomes {a, b, c}.
        for (t_object *x : {a, b, c, d})
            for (t_object *e : k.expected)
                if (e == x)
                    want.push_back(x);
        EXPECT_EQ(got, want) << k.start[0];
        // The array is the caller's to free and may be null when nothing was found.
        if (out)
            sysmem_freeptr(out);
    }
    EXPECT_EQ(jpatcher_findconnected(p, 0, nullptr, nullptr, nullptr), -1);
    cords.release();
    object_free(p);
}

} // namespace

} // namespace KIV_TEST_UNIT
