// Patcher queries: counts and indexes, enclosing patchers, edit and save
// state, the new-object log, the internal messages and the box filters.
#include "tests/jpatcherlib/model/lookup_fixture.h"

#include <algorithm>

#include "kiv/jpatcherload.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace lookuptest;

namespace {

// The tests pass arrays of object atoms through the box filters, then read counts, parents, edit
// state and messages from patchers they build and free themselves. Filters take their count by
// pointer and rewrite array and count in place, so results are read back through objectsOf with
// the new count. Several states are set straight in the patcher's or box's structure, which P and
// the casts open up, so the queries can be checked without the user actions that would normally
// lead there.
class Queries : public Fixture {};

// The atoms follow the order of the list, which matters because the filter tests compare their
// results with ordered vectors. The atoms carry bare pointers, so the objects must outlive the
// array.
std::vector<t_atom> atomsOf(std::initializer_list<t_object *> objects)
{
    std::vector<t_atom> out(objects.size());
    size_t i = 0;
    for (t_object *o : objects)
        atom_setobj(&out[i++], o);
    return out;
}

// The same two boxes serve the point, rectangle and mark tests, while the plain objects serve the
// attribute and method tests.
TEST_F(Queries, FiltersKeepMatchingObjectsInOrder)
{
    t_object *p = newPatcher();
    // b1 covers 10 to 30 in both directions and b2 covers 30 to 50 across, so x = 30 is the shared
    // edge on which the cases below turn.
    t_object *b1 = addBox(p, "obj-1", nullptr, nullptr, {10, 10, 20, 20});
    t_object *b2 = addBox(p, "obj-2", nullptr, nullptr, {30, 10, 20, 20}); // touches b1's right edge
    // The number given to newObj is the object's gain, which the attribute cases below query.
    Obj *o3 = newObj(3), *o5 = newObj(5);
    Obj *none = newObj(0);
    t_object *b3 = addBox(p, "obj-3", nullptr, &o3->ob);

    // A box owns its left and top edges but not its right and bottom ones, so two boxes that touch
    // never both claim a point: x = 30 goes to b2 alone.
    struct PointCase {
        t_pt pt;
        std::vector<t_object *> kept;
    } points[] = {
        {{10, 10}, {b1}},     // left/top edge: inside
        {{30, 15}, {b2}},     // b1's right edge: outside b1, inside b2
        {{29.9, 29.9}, {b1}}, //
        {{50, 30}, {}},       // b2's bottom-right corner: outside
    };
    for (const PointCase &c : points) {
        // Array and count are rebuilt for each case, since the call before has cut both down to
        // what it kept.
        auto atoms = atomsOf({b1, b2});
        long n = 2;
        ASSERT_EQ(jpatcher_ptintersectsboxrect(p, &n, atoms.data(), c.pt, gensym("patching_rect")), 0);
        EXPECT_EQ(objectsOf(n, atoms.data()), c.kept) << c.pt.x << "," << c.pt.y;
    }
    // The 2 by 2 rectangle at x = 29 reaches to 31 and so overlaps both boxes by one. The one with
    // negative sizes is not turned round: if it were, it would span 25 to 35 in both directions
    // and hit both boxes.
    struct RectCase {
        t_rect r;
        std::vector<t_object *> kept;
    } rects[] = {
        {{30, 10, 20, 20}, {b2}},          // b1 only touches it
        {{29, 10, 2, 2}, {b1, b2}},
        {{0, 0, 0, 100}, {}},              // zero width matches nothing
        {{35, 35, -10, -10}, {}},
    };
    for (const RectCase &c : rects) {
        auto atoms = atomsOf({b1, b2});
        long n = 2;
        ASSERT_EQ(jpatcher_rectintersectsboxrect(p, &n, atoms.data(), c.r, gensym("patching_rect")), 0);
        EXPECT_EQ(objectsOf(n, atoms.data()), c.kept) << c.r.x;
    }

    // Attribute tests on objects: gain 3, gain 5, gain 0; boxes have no gain.
    struct AttrCase {
        // The cases show op 0 as equal, -1 as less than and 1 as greater than or equal: gain 3
        // passes op 1 against 3, while gain 5 fails op -1 against 5. Invert flips the answer, so
        // op 1 inverted against 3 leaves just gain 0.
        long op, invert;
        t_atom_long value;
        std::vector<t_object *> kept;
    } attrs[] = {
        {0, 0, 3, {&o3->ob}},
        {0, 1, 3, {&o5->ob, &none->ob}}, // b1 has no gain: unreadable never matches, inverted or not
        {-1, 0, 5, {&o3->ob, &none->ob}},
        {1, 0, 3, {&o3->ob, &o5->ob}},
        {1, 1, 3, {&none->ob}},
    };
    for (const AttrCase &c : attrs) {
        // b1 is in the array for every case and in none of the expected results, which pins the
        // rule that an object without the attribute is dropped before invert is applied.
        auto atoms = atomsOf({&o3->ob, &o5->ob, &none->ob, b1});
        long n = 4;
        t_atom v;
        atom_setlong(&v, c.value);
        ASSERT_EQ(jpatcher_queryattr(p, &n, atoms.data(), gensym("gain"), c.op, c.invert, 1, &v), 0);
        EXPECT_EQ(objectsOf(n, atoms.data()), c.kept) << c.op << " " << c.invert;
    }
    {
        // A two-value query never equals a one-value attribute; an unknown
        // operation is reported and matches nothing.
        auto atoms = atomsOf({&o3->ob, &o5->ob});
        long n = 2;
        t_atom v[2];
        atom_setlong(v, 3);
        atom_setlong(v + 1, 3);
        // The call still returns 0: finding no match is a success with a count of 0, not an error.
        EXPECT_EQ(jpatcher_queryattr(p, &n, atoms.data(), gensym("gain"), 0, 0, 2, v), 0);
        EXPECT_EQ(n, 0);
        kivtest::PostCapture posts;
        // The count was left at 0 by the call before and has to be set again, or no object would
        // be tested.
        n = 2;
        atoms = atomsOf({&o3->ob, &o5->ob});
        EXPECT_EQ(jpatcher_queryattr(p, &n, atoms.data(), gensym("gain"), 9, 0, 1, v), 0);
        EXPECT_EQ(n, 0);
        std::vector<std::string> errors = posts.texts();
        // The complaint comes once per tested object, hence two for the two atoms, and the call
        // itself still returns 0.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "jpatcher_queryattr: unknown attr_op"), 2);
        // A query with no values at all is an error, unlike one whose values match nothing.
        EXPECT_EQ(jpatcher_queryattr(p, &n, atoms.data(), gensym("gain"), 0, 0, 0, v), -1);
    }

    // Other members; non-object atoms are dropped; a missing count is refused.
    auto atoms = atomsOf({b1, &o3->ob, b3});
    // This replaces the object in the middle with a number. Of the rest, b3 is dropped although
    // the object it holds understands the message: the filter asks the box itself and does not
    // look inside it.
    atom_setlong(&atoms[1], 4);
    long n = 3;
    EXPECT_EQ(jpatcher_understands(p, &n, atoms.data(), gensym("lookuptest_ping")), 0);
    EXPECT_EQ(n, 0);
    atoms = atomsOf({b1, &o3->ob, &o5->ob});
    n = 3;
    EXPECT_EQ(jpatcher_understands(p, &n, atoms.data(), gensym("lookuptest_ping")), 0);
    EXPECT_EQ(objectsOf(n, atoms.data()), (std::vector<t_object *>{&o3->ob, &o5->ob}));
    EXPECT_EQ(jpatcher_understands(p, nullptr, atoms.data(), gensym("x")), -1);
    n = 0;
    // A null array is accepted when the count is 0, whereas a null count is refused above.
    EXPECT_EQ(jpatcher_understands(p, &n, nullptr, gensym("x")), 0);

    // A box counts as marked when its mark equals the patcher's, so both are set to 4 and b1,
    // which was not given that mark, stays.
    reinterpret_cast<t_jbox *>(b2)->tempmark = 4;
    P(p)->tempmark = 4;
    atoms = atomsOf({b1, b2});
    n = 2;
    EXPECT_EQ(jpatcher_excludemarkedboxes(p, &n, atoms.data()), 0);
    EXPECT_EQ(objectsOf(n, atoms.data()), (std::vector<t_object *>{b1}));
    P(p)->tempmark = 0;

    // o3 is left out because it was put into b3, so the test does not free it by hand.
    for (Obj *o : {o5, none})
        object_free(o);
    object_free(p);
}

// Here s sits in b2 inside p, which gives one level of nesting to ask about, and freeing p at the
// end is the one free the test makes.
TEST_F(Queries, CountsParentsAndState)
{
    t_object *p = newPatcher(), *s = newPatcher();
    t_object *b1 = addBox(p, "obj-1");
    t_object *b2 = addBox(p, "obj-2", "named", s);
    // Set directly in the box, this splits the two boxes into one background and one foreground
    // box.
    reinterpret_cast<t_jbox *>(b1)->background = 1;

    EXPECT_EQ(jpatcher_getcount(p), 2);
    // Index 0 is the box added last, and an index equal to the count gives null.
    EXPECT_EQ(jpatcher_getnthobject(p, 0), b2);
    EXPECT_EQ(jpatcher_getnthobject(p, 2), nullptr);
    EXPECT_EQ(jpatcher_getbgcount(p), 1);
    EXPECT_EQ(jpatcher_getfgcount(p), 1);
    EXPECT_EQ(jpatcher_getfirstline(p), nullptr);

    EXPECT_EQ(jpatcher_getparentpatcher(s), p);
    EXPECT_EQ(jpatcher_getparentclass(s), gensym("jpatcher"));
    // The outermost patcher has no enclosing class, yet it is its own top patcher, so a caller of
    // jpatcher_gettoppatcher need not treat it apart.
    EXPECT_EQ(jpatcher_getparentclass(p), nullptr);
    EXPECT_EQ(jpatcher_gettoppatcher(s), p);
    EXPECT_EQ(jpatcher_gettoppatcher(p), p);
    EXPECT_EQ(jpatcher_frompatcherid(P(s)->patcherid), s);

    // The title stands in for the file name until a file name is set, which then wins. A null
    // patcher gives the empty symbol and not null.
    P(p)->title = gensym("Untitled");
    EXPECT_EQ(jpatcher_getfilename(p), gensym("Untitled"));
    P(p)->filename = gensym("a.kivpat");
    EXPECT_EQ(jpatcher_getfilename(p), gensym("a.kivpat"));
    EXPECT_EQ(jpatcher_getfilename(nullptr), gensym(""));

    // The first four values are written to the patcher and the last three are the answers
    // expected. With noedit, saving is off but saving under another name stays possible; an
    // abstraction blocks both unless modification is allowed, as the last two rows differ in that
    // flag alone.
    struct EditCase {
        char noedit, abstraction, modallowed, converted;
        long noeditAnswer, saveDisabled, saveasDisabled;
    } edits[] = {
        {0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 1, 1, 1, 1}, {0, 1, 1, 1, 0, 0, 0},
    };
    for (const EditCase &c : edits) {
        t_jpatcher *x = P(p);
        x->noedit = c.noedit;
        x->isabstraction = c.abstraction;
        x->modificationallowed = c.modallowed;
        x->converted = c.converted;
        EXPECT_EQ(jpatcher_getnoedit(p), c.noeditAnswer);
        EXPECT_EQ(jpatcher_save_disabled(p), c.saveDisabled);
        EXPECT_EQ(jpatcher_saveas_disabled(p), c.saveasDisabled);
    }
    // The flags are cleared so that the messages below meet an ordinary patcher.
    P(p)->noedit = P(p)->isabstraction = P(p)->converted = 0;

    // Internal messages.
    t_object *out = reinterpret_cast<t_object *>(1);
    // The answer comes back through the pointer argument. The start value 1 is no real object, so
    // a message that wrote nothing would fail the check.
    object_method(s, gensym("getvnewobj"), &out);
    EXPECT_EQ(out, b2);
    object_method(s, gensym("getvnewobjparent"), &out);
    EXPECT_EQ(out, p);
    // out still holds p from the message before, so the null has to be written by this one.
    object_method(s, gensym("getparent"), &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object_method(p, gensym("getnamedbox"), gensym("named")), b2);
    // Index 0 answers the patcher itself and index 1 ends the walk with null. The index is cast to
    // a pointer because the arguments of object_method are passed at pointer size.
    EXPECT_EQ(object_method(p, gensym("subpatcher"), reinterpret_cast<void *>(0), nullptr), p);
    EXPECT_EQ(object_method(p, gensym("subpatcher"), reinterpret_cast<void *>(1), nullptr), nullptr);
    object_method(p, gensym("setassoc"), b1);
    out = nullptr;
    object_method(p, gensym("getassoc"), &out);
    EXPECT_EQ(out, b1);
    // The association is taken back before p is freed, so the patcher does not go down still
    // pointing at b1.
    object_method(p, gensym("setassoc"), nullptr);

    jpatcher_setoffset(p, 5, 7);
    double ox = 0, oy = 0;
    jpatcher_getoffset(p, &ox, &oy);
    EXPECT_EQ(ox + oy, 12);
    jpatcher_setoffset(p, 0, 0);
    object_free(p);
}

TEST_F(Queries, NewObjectLogAndAtomCopies)
{
    t_object *p = newPatcher();
    // Both outputs start with wrong values, so the failing call has to reset them to 0 and null
    // itself. A caller may then look at them without testing the result first.
    long n = 5;
    t_atom *a = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &a), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(a, nullptr);
    // An open log with nothing in it gives the same -1 as no log.
    jpatcher_beginlognewobjects(p);
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &a), -1); // empty log
    t_object *b1 = addBox(p, "obj-1");
    t_object *b2 = addBox(p, "obj-2");
    jpatcher_appendnewobject(p, b1);
    jpatcher_appendnewobject(p, b2);
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 2);
    ASSERT_EQ(jpatcher_getnewobjects(p, &n, &a), 0);
    EXPECT_EQ(objectsOf(n, a), (std::vector<t_object *>{b1, b2}));
    // The array is handed to the caller, who must free it.
    sysmem_freeptr(a);
    // The notice goes out while b1 is still valid, and the log drops its entry on the way to a
    // size of 1.
    jpatcher_boxnotify(p, b1, gensym("free")); // a freed box leaves the log
    object_free(b1);
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 1);
    jpatcher_endlognewobjects(p);
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 0);
    // Ending the log forgets its entries but leaves the boxes alone: b2 is still in the patcher.
    EXPECT_EQ(jpatcher_getcount(p), 1);

    t_atom src[2];
    atom_setlong(src, 4);
    atom_setsym(src + 1, gensym("x"));
    t_atom *copy = nullptr;
    // Copying nothing succeeds even without arrays, but a count of 2 with no source is refused. A
    // successful copy is new memory that the caller frees.
    EXPECT_EQ(atom_copyargv(0, nullptr, nullptr), 0);
    EXPECT_EQ(atom_copyargv(2, nullptr, &copy), -1);
    ASSERT_EQ(atom_copyargv(2, src, &copy), 0);
    EXPECT_EQ(atom_getlong(copy), 4);
    EXPECT_EQ(atom_getsym(copy + 1), gensym("x"));
    sysmem_freeptr(copy);
    object_free(p);
}

} // namespace

namespace {

// Without the parameter system a patcher's hub is only one stored for it.
TEST_F(Queries, HubMessageAnswersTheStoredHub)
{
    t_object *p = newPatcher();
    // None is made without the create flag.
    EXPECT_EQ(object_method(p, gensym("gethub"), nullptr), nullptr);
    Obj *hub = newObj();
    // The hub is stored as a reference, so the patcher does not own it and the test has to free it
    // itself.
    object_obex_storeflags(p, gensym("_parameter_hub"), &hub->ob, OBJ_FLAG_REF);
    EXPECT_EQ(object_method(p, gensym("gethub"), nullptr), &hub->ob);
    // Asking with the create flag does not replace a hub that is already stored.
    EXPECT_EQ(object_method(p, gensym("gethub"), reinterpret_cast<void *>(1)), &hub->ob);
    EXPECT_EQ(jpatcher_gethub(nullptr, 1), nullptr);
    // The entry is removed first, so that p is freed with no link left to a hub that outlives it.
    object_obex_chuck(p, gensym("_parameter_hub"));
    object_free(p);
    object_free(hub);
    // With the flag the parameter system makes the patcher's hub, answered
    // from then on.
    t_object *q = newPatcher();
    auto *made = static_cast<t_object *>(object_method(q, gensym("gethub"), reinterpret_cast<void *>(1)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), gensym("param_hub"));
    EXPECT_EQ(object_method(q, gensym("gethub"), nullptr), made);
    // The hub made on demand is not freed here, in contrast to the stored one above.
    object_free(q);
}

} // namespace

} // namespace KIV_TEST_UNIT
