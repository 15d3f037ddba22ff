// The box record: construction from a box dictionary, writing it back, the
// attribute state that travels with it, and assistance texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/boxtext.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// gensym interns its text, so equal strings give the same symbol pointer. That is why the tests
// can compare names with EXPECT_EQ, which compares pointers here, and need EXPECT_STREQ only for
// plain C strings such as hint.
symbol *K(const char *s) { return gensym(s); }
using jboxprobe::J;

using kiv::objsys::as_method;

// The t_jbox has to stay the first member: the tests and the kernel pass the same address as a
// TestBox, a t_jbox and a t_object. The field extra backs the "extra" attribute through its
// offset, so it shows whether the class's own keys get applied and saved.
struct TestBox {
    t_jbox b;
    long extra;
};

// Constructor of the test classes. The dictionary is looked for in the second atom, after the
// patcher; with fewer atoms, or another type there, extra is left as allocated and the box is
// still completed.
void *testbox_new(symbol *s, long argc, t_atom *argv)
{
    // A failed box construction must end here, since the attribute, outlet and ready calls below
    // all need a live box.
    auto *x = reinterpret_cast<TestBox *>(jboxprobe::newBox(s, JBOX_BINBUF, argc, argv));
    if (!x)
        return nullptr;
    // The class applies the keys the box does not read.
    if (argc >= 2 && atom_gettype(argv + 1) == A_OBJ) {
        long ac = 0;
        t_atom *av = nullptr;
        auto *d = static_cast<t_dictionary *>(atom_getobj(argv + 1));
        // Both conditions matter: a missing key gives an error code, and an entry with no atoms
        // has no value to set. In either case extra keeps what it had.
        if (dictionary_getatoms(d, gensym("extra"), &ac, &av) == KERNEL_ERR_NONE && ac > 0)
            object_attr_setvalueof(x, gensym("extra"), ac, av);
    }
    // Outlets are made right to left.
    outlet_new(x, nullptr);
    // Made second, so it becomes the leftmost outlet: index 0 is the "int" outlet and index 1 the
    // untyped one. The outlettype and assistance tests rely on that order.
    outlet_new(x, "int");
    // Comes last, once the attributes and outlets are in place. It leads to the JBOX_STATE_READY
    // bit that the construction test looks for.
    jbox_ready(&x->b);
    return x;
}
// The embedded box is all there is to tear down; extra is a plain long that goes with the memory.
void testbox_free(TestBox *x) { jbox_free(&x->b); }
// One body serves many message names, because the tests read only the names, through the
// assistance listing, and never the effect.
void noop(TestBox *) {}
// Writes its arguments unchanged, so a test sees which values reach a class's own assist method: n
// arrives counted from zero, while the built-in texts count inlets from one.
void assist_custom(TestBox *, void *, long io, long n, char *s) { std::sprintf(s, "custom %ld %ld", io, n); }
void inletinfo_custom(TestBox *, void *, long, char *info) { std::strcpy(info, "hot"); }

// Methods by name in a fixed order, so the listing order is known.
t_class *makeBoxClass(const char *name, std::vector<const char *> methods, bool withAssist, long classflags = 0)
{
    // A_GIMME hands testbox_new the raw symbol, count and atoms, which it needs to find the
    // dictionary by position. The size must be that of TestBox, not t_jbox, or extra would lie
    // outside the allocation.
    t_class *c = class_new(name, as_method(testbox_new), as_method(testbox_free), sizeof(TestBox), nullptr, A_GIMME, 0);
    // Or-ed in, so the flags that class_new has set remain.
    c->c_flags |= classflags;
    // Runs before the class adds its own methods, which puts the common box methods at the head of
    // the method table. Moving it below the loop would change the listings that AssistanceTexts
    // expects.
    jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR | JBOX_TEXTJUSTIFICATIONATTR);
    for (const char *m : methods)
        class_addmethod(c, as_method(noop), m, 0);
    // A_CANT marks a method that can't be sent as a message. It is here so that the assistance
    // test can check that such a name stays out of the listing.
    class_addmethod(c, as_method(noop), "internalthing", A_CANT, 0);
    if (withAssist) {
        class_addmethod(c, as_method(assist_custom), "assist", A_CANT, 0);
        class_addmethod(c, as_method(inletinfo_custom), "inletinfo", A_CANT, 0);
    }
    // This attribute reads and writes TestBox::extra directly through its offset, whereas
    // "description" below is made without an offset because TestBox has no field for it.
    class_addattr(c, attr_offset_new("extra", K("long"), 0, nullptr, nullptr, offsetof(TestBox, extra)));
    class_addattr(c, attribute_new("description", K("symbol"), 0, nullptr, nullptr));
    // Registered last, with the methods and attributes complete, in the box namespace where
    // class_findbyname(CLASS_BOX, ...) looks it up.
    class_register(CLASS_BOX, c);
    return c;
}

// A patcher-like object that carries "arguments".
struct ArgPatcher {
    t_object ob;
    // The slot whose offset argPatcherClass registers. The kernel keeps the extra data of an
    // instance there, which the argument test needs to add "arguments" to a single object.
    void *obex;
};
t_class *argPatcherClass()
{
    // The static initializer runs once per process, so repeated calls return the same class
    // instead of registering the name again.
    static t_class *c = [] {
        t_class *k = class_new("boxtest_argpatcher", nullptr, nullptr, sizeof(ArgPatcher), nullptr, 0, 0);
        class_obexoffset_set(k, offsetof(ArgPatcher, obex));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Fixture that gives each test a patcher of its own. Boxes may be left in that patcher at the end
// of a test: TearDown frees it and then checks that the box count is back where SetUp found it. A
// box made in another patcher has to be freed by the test.
class Box : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The kernel and patcher setup comes ahead of
    // the class building, which already uses attributes and box methods. The method lists differ
    // so that the assistance texts can be compared between classes.
    static void SetUpTestSuite()
    {
        obex_init();
        attr_init();
        jpatcher_initclass();
        makeBoxClass("boxtest_ui", {"bang", "int", "float", "list", "set", "clear"}, false);
        makeBoxClass("boxtest_few", {"in1", "ft2", "preset", "bang"}, false);
        makeBoxClass("boxtest_four", {"bang", "int", "float", "list"}, false);
        makeBoxClass("boxtest_assist", {"bang"}, true);
    }
    void SetUp() override
    {
        patcher = jpatcher_new(K("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        // The baseline for TearDown, read before the test makes its first box.
        instances = jbox_instancecount();
    }
    void TearDown() override
    {
        // Has to come before the count is compared, because boxes still in the patcher are
        // released with it. A count that is too high then means a surviving box, one that is too
        // low a second free.
        jboxprobe::freePatcher(patcher);
        EXPECT_EQ(jbox_instancecount(), instances) << "boxes leaked or freed twice";
    }
    // Builds a box of the named class in the fixture's patcher, or in inPatcher when given. A null
    // dictionary is accepted. The tests hand d over: none of them uses or frees it after this
    // call.
    t_jbox *make(const char *cls, t_dictionary *d, t_object *inPatcher = nullptr)
    {
        return jboxprobe::boxIn(inPatcher ? inPatcher : patcher, cls, d);
    }
    // Returns a new dictionary that belongs to the caller, who either frees it or passes it on to
    // make() for a round trip.
    t_dictionary *write(t_jbox *b)
    {
        t_dictionary *d = dictionary_new();
        jbox_appendtodictionary(&b->b_ob, d);
        return d;
    }
    // Returns the assistance text and, on request, the inlet info. Both buffers start as
    // "untouched", so a call that writes nothing can be told from one that writes an empty string.
    std::string assist(t_jbox *b, long io, long n, std::string *info = nullptr)
    {
        char text[ASSIST_STRING_MAX] = "untouched", inf[ASSIST_STRING_MAX] = "untouched";
        assist_getstring(&b->b_ob, io, n, text, inf);
        if (info)
            *info = inf;
        return text;
    }
    t_object *patcher = nullptr;
    t_atom_long instances = 0;
};

TEST_F(Box, ConstructionReadsTheDictionaryAndLinksIntoThePatcher)
{
    // The key "nosuchkey" matches nothing in the class and must not stop the construction.
    t_jbox *b = make("boxtest_ui", J(
                                        R"({"rect":[10,20,30,40],"presentation":1,"hidden":1,"varname":"foo",)"
                                        R"("hint":"a tip","id":"obj-7","fontsize":14,"extra":5,"nosuchkey":3})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->patcher, patcher);
    EXPECT_EQ(b->patching_rect.x, 10);
    EXPECT_EQ(b->patching_rect.height, 40);
    // "presentation" without a rectangle takes the patching one.
    EXPECT_EQ(b->presentation, 1);
    // The input has no presentation_rect, so the 30 can come only from the third number of "rect".
    EXPECT_EQ(b->presentation_rect.width, 30);
    EXPECT_EQ(b->hidden, 1);
    EXPECT_EQ(b->varname, K("foo"));
    EXPECT_STREQ(b->hint, "a tip");
    EXPECT_EQ(b->id, K("obj-7"));
    EXPECT_EQ(b->fontsize, 14);
    // The dictionary has no fontname, so this is the default.
    EXPECT_EQ(b->fontname, K("Arial"));
    // Compared as a whole, not masked, so an additional state bit would fail the test too.
    EXPECT_EQ(b->boxstate, JBOX_STATE_READY | JBOX_STATE_LAYOUTPENDING);
    EXPECT_EQ(b->drawborder, 1);
    EXPECT_EQ(b->useimagebuffer, 1);
    EXPECT_EQ(b->color.alpha, 1);
    EXPECT_EQ(jbox_get_patcher(&b->b_ob), patcher);
    EXPECT_EQ(jbox_get_varname(&b->b_ob), K("foo"));
    // This box is its own object. A box can also wrap a separate one through its object field.
    EXPECT_EQ(jbox_getobject(&b->b_ob), &b->b_ob);
    EXPECT_EQ(jbox_getclassname(&b->b_ob), K("boxtest_ui"));
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // linklist_objptr2index gives a negative number for something not in the list, so zero or more
    // means linked.
    EXPECT_GE(linklist_objptr2index(p->boxlist, b), 0);
    object_free(b);
    EXPECT_LT(linklist_objptr2index(p->boxlist, b), 0) << "freeing a box unlinks it";
}

// A key the box dictionary lacks comes from the class's prototype, whatever
// the prototype held when the class was registered; the box's own wins.
TEST_F(Box, KeysMissingFromTheBoxComeFromThePrototype)
{
    // A class of its own keeps the prototype entries made here away from the boxes of the other
    // tests.
    makeBoxClass("boxtest_proto", {"bang"}, false);
    t_dictionary *proto = dictionary_prototypefromclass(class_findbyname(CLASS_BOX, K("boxtest_proto")));
    ASSERT_NE(proto, nullptr);
    // These entries are added after the class was registered, so the box finds them only if the
    // prototype is consulted at construction time.
    dictionary_appendsym(proto, K("fontname"), K("Courier"));
    dictionary_appendsym(proto, K("hint"), K("from the prototype"));
    struct Case {
        const char *json, *font, *hint;
    };
    // The first box takes both values from the prototype, the second overrides the font alone, and
    // the third overrides both, with its keys in another order.
    for (const Case &c : {Case{R"({"rect":[0,0,20,20]})", "Courier", "from the prototype"},
                          Case{R"({"rect":[0,0,20,20],"fontname":"Times"})", "Times", "from the prototype"},
                          Case{R"({"hint":"own","fontname":"Times","rect":[0,0,20,20]})", "Times", "own"}}) {
        t_jbox *b = make("boxtest_proto", J(c.json));
        ASSERT_NE(b, nullptr) << c.json;
        EXPECT_EQ(b->fontname, K(c.font)) << c.json;
        EXPECT_EQ(object_attr_getsym(b, K("hint")), K(c.hint)) << c.json;
        object_free(b);
    }
    // The prototype belongs to the class and outlives the test, so the entries are taken out
    // again.
    dictionary_deleteentry(proto, K("fontname"));
    dictionary_deleteentry(proto, K("hint"));
}

// A box hears its own "attr_modified": a changed attribute marked "paint"
// asks for a whole repaint; another attribute, no attribute or another
// sender leave the box as it was.
TEST_F(Box, ItsOwnChangedPaintAttributeAsksForARepaint)
{
    t_jbox *b = make("boxtest_ui", J(R"({"rect":[0,0,20,20]})"));
    ASSERT_NE(b, nullptr);
    void *font = object_attr_get(b, K("fontname"));
    void *hint = object_attr_get(b, K("hint"));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(hint, nullptr);
    // Preconditions for the cases below: fontname must carry "paint" and hint must not, otherwise
    // the expected values would prove nothing.
    ASSERT_TRUE(object_attr_attr_getlong(b, K("fontname"), K("paint")));
    ASSERT_FALSE(object_attr_attr_getlong(b, K("hint"), K("paint")));
    struct Case {
        void *sender, *attr;
        char want;
    };
    // The value 2 stands for the whole repaint. In the last case the attribute is the painting one
    // but the sender is not the box, so the sender check alone has to stop it.
    for (const Case &c : {Case{b, font, 2}, Case{b, hint, 0}, Case{b, nullptr, 0}, Case{font, font, 0}}) {
        // Cleared for each case; otherwise the 2 left by the first one would still be there when
        // the second expects 0.
        b->redrawpending = 0;
        jbox_notify(b, nullptr, K("attr_modified"), c.sender, c.attr);
        EXPECT_EQ(b->redrawpending, c.want) << (c.attr == font ? "fontname" : c.attr ? "hint" : "none");
    }
    object_free(b);
}

// Each box made from a dictionary carries its own "boxtextinfo" until the
// canvas takes it: fixwidth, linecount and presentation_linecount (1 when
// absent), kept in the box's own attribute table and never saved.
TEST_F(Box, TextInfoIsAnInstanceAttributeOfEachBox)
{
    t_jbox *a = make("boxtest_ui", J(R"({"rect":[0,0,20,20],"fixwidth":1,"linecount":3})"));
    t_jbox *b = make("boxtest_ui", J(R"({"rect":[0,0,20,20]})"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto values = jboxprobe::textInfo;
    // The order is fixwidth, linecount, presentation_linecount. Box a gives the first two and gets
    // 1 for the third; box b gives none and gets 0, 1, 1.
    EXPECT_EQ(values(a), (std::vector<t_atom_long>{1, 3, 1}));
    EXPECT_EQ(values(b), (std::vector<t_atom_long>{0, 1, 1}));
    void *attrA = object_attr_get(a, K("boxtextinfo"));
    ASSERT_NE(attrA, nullptr);
    // Two boxes of one class must hold two attribute objects, or deleting one box's text info
    // would take the other's away.
    EXPECT_NE(attrA, object_attr_get(b, K("boxtextinfo")));
    EXPECT_EQ(object_classname(attrA), K("attribute"));
    EXPECT_EQ(reinterpret_cast<t_attr *>(attrA)->type, K("long"));
    t_obexrecord *r = object_obex_record(a);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->attributes, nullptr);
    t_object *own = nullptr;
    t_object *table = nullptr;
    EXPECT_EQ(hashtab_lookup(r->attributes, K("boxtextinfo"), &own), KERNEL_ERR_NONE);
    EXPECT_EQ(own, attrA);
    // The same table is reached in two ways, through the record's field and by the name
    // "attributes"; both must give one pointer.
    EXPECT_EQ(object_obex_lookup(a, K("attributes"), &table), KERNEL_ERR_NONE);
    EXPECT_EQ(table, reinterpret_cast<t_object *>(r->attributes));
    t_dictionary *saved = write(a);
    ASSERT_NE(saved, nullptr);
    // Neither the attribute itself nor a list of instance attributes may appear, since this one is
    // working state and not part of the document.
    EXPECT_FALSE(dictionary_hasentry(saved, K("boxtextinfo")));
    EXPECT_FALSE(dictionary_hasentry(saved, K("instance_attributes")));
    object_free(saved);
    // The canvas reads it once and deletes it.
    EXPECT_EQ(object_deleteattr(a, K("boxtextinfo")), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_get(a, K("boxtextinfo")), nullptr);
    // Box b still has its values after the deletion on a.
    EXPECT_EQ(values(b), (std::vector<t_atom_long>{0, 1, 1}));
    object_free(a);
    object_free(b);
}

TEST_F(Box, SavedPositionWinsOverTheRectanglesCorner)
{
    // The position replaces x and y and leaves the size: [0,0,50,22] with [70,80] becomes 70, 80,
    // 50, 22.
    t_jbox *b = make("boxtest_ui", J(R"({"patching_rect":[0,0,50,22],"patching_position":[70,80],)"
                                     R"("presentation_position":[5]})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->patching_rect.x, 70);
    EXPECT_EQ(b->patching_rect.y, 80);
    EXPECT_EQ(b->patching_rect.width, 50);
    EXPECT_EQ(b->patching_rect.height, 22);
    EXPECT_EQ(b->presentation_rect.x, 5) << "a lone x moves only x";
    EXPECT_EQ(b->presentation_rect.y, 0);
    double xy[2] = {0, 0};
    // The return value is the number of values copied, here both coordinates.
    EXPECT_EQ(object_attr_getdouble_array(b, K("patching_position"), 2, xy), 2);
    EXPECT_EQ(xy[0], 70);
    EXPECT_EQ(xy[1], 80);
    object_free(b);
}

TEST_F(Box, TakenIdGetsAFreshOneAndIsLogged)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // Renames are recorded only while the patcher has this dictionary, so it must be there before
    // the second box asks for the taken id.
    p->namechanges = dictionary_new();
    t_jbox *a = make("boxtest_ui", J(R"({"id":"obj-1"})"));
    t_jbox *b = make("boxtest_ui", J(R"({"id":"obj-1"})"));
    // Without a dictionary there is no id to ask for, and the box still needs one that differs
    // from b's.
    t_jbox *c = make("boxtest_ui", nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, K("obj-1"));
    EXPECT_NE(b->id, K("obj-1"));
    EXPECT_NE(c->id, b->id);
    EXPECT_EQ(std::strncmp(b->id->name, "obj-", 4), 0);
    symbol *logged = nullptr;
    EXPECT_EQ(dictionary_getsym(p->namechanges, K("obj-1"), &logged), KERNEL_ERR_NONE);
    // The log maps the id asked for to the id given: "obj-1" leads to whatever b received.
    EXPECT_EQ(logged, b->id);
}

TEST_F(Box, OrderBeforeAndOrderFrontPlaceTheNewBox)
{
    auto *list = reinterpret_cast<t_jpatcher *>(patcher)->boxlist;
    t_jbox *a = make("boxtest_ui", J(R"({"id":"obj-1"})"));
    t_jbox *b = make("boxtest_ui", J(R"({"id":"obj-2"})"));
    ASSERT_TRUE(a && b);
    // A new box goes to the back (the head of the list).
    EXPECT_EQ(linklist_getindex(list, 0), b);
    // The list is b, a before this call and b, c, a after it, so c has index 1 and a index 2.
    t_jbox *c = make("boxtest_ui", J(R"({"orderbefore":"obj-1"})"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(linklist_objptr2index(list, c) + 1, linklist_objptr2index(list, a));
    t_jbox *d = make("boxtest_ui", J(R"({"orderfront":1})"));
    ASSERT_NE(d, nullptr);
    // The front is the tail of the list: with four boxes, d must have index 3.
    EXPECT_EQ(linklist_objptr2index(list, d), linklist_getsize(list) - 1);
}

TEST_F(Box, HiddenNewBoxesAndAnExplicitHiddenZero)
{
    // The patcher's setting fills in for a missing "hidden" key, as in a; the explicit 0 of b
    // overrides it.
    reinterpret_cast<t_jpatcher *>(patcher)->hidenewboxes = 1;
    t_jbox *a = make("boxtest_ui", J(R"({"patching_rect":[0,0,10,10]})"));
    t_jbox *b = make("boxtest_ui", J(R"({"hidden":0})"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hidden, 1);
    EXPECT_EQ(b->hidden, 0);
}

TEST_F(Box, DictionaryClassWithoutPatcherIsRefused)
{
    static t_class *c = [] {
        t_class *k = makeBoxClass("boxtest_dictarg", {"bang"}, false, class_flag_dictionary_args);
        return k;
    }();
    (void)c;
    // Has to exist before the constructor runs in order to collect the message it posts.
    kivtest::PostCapture cap;
    // object_alloc reserves the instance without running testbox_new, so jbox_new can be called
    // directly and its result checked.
    auto *x = static_cast<TestBox *>(object_alloc(class_findbyname(CLASS_BOX, K("boxtest_dictarg"))));
    ASSERT_NE(x, nullptr);
    t_dictionary *d = J(R"({"id":"obj-3"})");
    t_atom a;
    atom_setobj(&a, d);
    // The single atom holds the dictionary and there is no patcher atom. A result other than zero
    // means that the box was refused.
    EXPECT_NE(jbox_new(&x->b, 0, 1, &a), 0);
    bool posted = false;
    for (auto &t : cap.texts())
        posted |= t.find("no patcher in box dictionary constructor") != std::string::npos;
    EXPECT_TRUE(posted);
    // The refused call did not take the dictionary over, so the test frees it.
    object_free(d);
    // Never became a box (so no box free method), but object_alloc gave it an obex.
    object_obex_free_internal(x);
    // Released after the obex, which is reached through x.
    sysmem_freeptr(x);
}

TEST_F(Box, AnyObjectAskedForItsPatcherIsSafe)
{
    // A dictionary is a valid object but has none of the t_jbox fields. Both getters must notice
    // this and return null instead of reading past its header.
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jbox_get_patcher(&d->d_obj), nullptr);
    EXPECT_EQ(jbox_get_varname(&d->d_obj), nullptr);
    object_free(d);
}

TEST_F(Box, DefaultsAreLeftOutAndImprintWritesThem)
{
    t_jbox *b = make("boxtest_ui", J(R"({"patching_rect":[1,2,3,4]})"));
    ASSERT_NE(b, nullptr);
    t_dictionary *d = write(b);
    // These keys are written whatever their value; those in the next loop are left out while they
    // hold their defaults.
    for (const char *k : {"kivclass", "id", "patching_rect", "numinlets", "numoutlets", "outlettype"})
        EXPECT_TRUE(dictionary_hasentry(d, K(k))) << k;
    for (const char *k : {"presentation", "hidden", "background", "fontface", "presentation_rect", "varname", "hint",
                          "textjustification", "ignoreclick", "text"})
        EXPECT_FALSE(dictionary_hasentry(d, K(k))) << k;
    symbol *cls = nullptr;
    dictionary_getsym(d, K("kivclass"), &cls);
    EXPECT_EQ(cls, K("boxtest_ui"));
    // Starts at a value no box can have, so a failed lookup can't pass for a count.
    t_atom_long n = -1;
    dictionary_getlong(d, K("numoutlets"), &n);
    EXPECT_EQ(n, 2);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("outlettype"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 2);
    // The types are listed left to right, the reverse of the order in which testbox_new makes the
    // outlets. The untyped one is saved as an empty symbol.
    EXPECT_EQ(atom_getsym(av), K("int"));
    EXPECT_EQ(atom_getsym(av + 1), K(""));
    object_free(d);

    // Read from the patcher at the time of writing, so the same unchanged box now yields the
    // fuller dictionary.
    reinterpret_cast<t_jpatcher *>(patcher)->imprint = 1;
    d = write(b);
    for (const char *k : {"presentation", "hidden", "background", "fontface", "presentation_rect"})
        EXPECT_TRUE(dictionary_hasentry(d, K(k))) << k;
    object_free(d);
}

TEST_F(Box, WrittenDictionaryRebuildsTheSameBox)
{
    t_jbox *a = make("boxtest_ui", J(R"({"patching_rect":[5,6,70,22],"varname":"v","hidden":1,)"
                                                       R"("background":1,"hint":"h","annotation":"note",)"
                                                       R"("presentation":1,"presentation_rect":[1,1,50,20],)"
                                                       R"("text":"hello 1 2","textjustification":2})"));
    ASSERT_NE(a, nullptr);
    t_dictionary *d = write(a);
    // The written dictionary contains the id of a. Freeing a first takes that id out of the
    // patcher before b asks for it.
    object_free(a);
    t_jbox *b = make("boxtest_ui", d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->patching_rect.width, 70);
    EXPECT_EQ(b->varname, K("v"));
    EXPECT_EQ(b->hidden, 1);
    EXPECT_EQ(b->background, 1);
    EXPECT_STREQ(b->hint, "h");
    EXPECT_STREQ(b->annotation, "note");
    EXPECT_EQ(b->presentation_rect.width, 50);
    EXPECT_EQ(b->textjustification, 0) << "justification is read only with a text field";
    ASSERT_NE(b->boxtext, nullptr);
    // The text is split into three atoms: hello, 1 and 2.
    EXPECT_EQ(b->boxtext->a_argc, 3);
}

TEST_F(Box, ArgumentMarkersAreReplacedAndTheOriginalsFrozen)
{
    auto *ap = static_cast<t_object *>(object_alloc(argPatcherClass()));
    ASSERT_NE(ap, nullptr);
    // Loaded patchers hold padded arguments: the instance number, then the box's.
    t_atom args[3];
    // With the instance number in slot 0, a marker's number is also its index: #1 is the 3 in slot
    // 1 and #2 the foo in slot 2.
    atom_setlong(args, 1001);
    atom_setlong(args + 1, 3);
    atom_setsym(args + 2, K("foo"));
    ASSERT_EQ(object_addattr_atoms(ap, "arguments", K("atom"), 0, 3, args), KERNEL_ERR_NONE);

    t_jbox *b = make("boxtest_ui", J(R"({"kivclass":"newobj","text":"thing #1 #2","fontsize":"#1"})"),
                     ap);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->boxtext, nullptr);
    ASSERT_EQ(b->boxtext->a_argc, 3);
    // "thing #1 #2" has become thing 3 foo, with the number as a real long and not as text.
    EXPECT_EQ(atom_getlong(b->boxtext->a_argv + 1), 3);
    EXPECT_EQ(atom_getsym(b->boxtext->a_argv + 2), K("foo"));
    // The text before replacement is kept as this attribute; the live text has lost the markers.
    EXPECT_NE(object_attr_get(b, K("frozen_text")), nullptr);
    EXPECT_EQ(b->fontsize, 4) << "the argument 3, raised to the smallest font size";
    // autofrozen records that the replacement froze the value, not the user, which is why the name
    // is missing from the saved list below.
    EXPECT_EQ(object_attr_attr_getlong(b, K("fontsize"), K("autofrozen")), 1);

    t_dictionary *d = write(b);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("fontsize"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), K("#1")) << "saved with the unreplaced marker";
    EXPECT_FALSE(dictionary_hasentry(d, K("frozen_box_attributes"))) << "autofrozen names are not listed";
    object_free(d);
    // Box b lives in ap and not in the fixture's patcher, so TearDown would not release it. It
    // goes before ap, the patcher it was made in.
    object_free(b);
    object_free(ap);
}

TEST_F(Box, FrozenAttributesByNameAndInstanceAttributesTravel)
{
    t_jbox *a = make("boxtest_ui", J(R"({"extra":9,"frozen_box_attributes":["extra"],)"
                                                       R"("instance_attributes":{"mine":[1,2]}})"));
    ASSERT_NE(a, nullptr);
    // Naming "extra" in the list freezes the value the box was built with, here 9.
    EXPECT_EQ(object_attr_attr_getlong(a, K("extra"), K("frozen")), 1);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(a, K("extra"), K("freezevalue"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 9);
    // Reading an attribute with a null pointer allocates the atoms, and the caller frees them. The
    // atoms got from dictionaries below are not freed by the test.
    sysmem_freeptr(av);
    // The live value moves on; saving writes the frozen one and lists it.
    object_attr_setlong(a, K("extra"), 4);
    t_dictionary *d = write(a);
    t_atom_long saved = 0;
    dictionary_getlong(d, K("extra"), &saved);
    // The live value is 4 by now, so 9 shows that the frozen one was written.
    EXPECT_EQ(saved, 9);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("frozen_box_attributes"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), K("extra"));
    t_object *inst = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, K("instance_attributes"), &inst), KERNEL_ERR_NONE);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(inst), K("mine"), &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 2);
    object_free(a);
    t_jbox *b = make("boxtest_ui", d);
    ASSERT_NE(b, nullptr);
    // The object header must have survived the building of the instance attributes.
    EXPECT_EQ(b->b_ob.o_magic, OB_MAGIC);
    EXPECT_EQ(object_attr_getlong(b, K("extra")), 9);
    EXPECT_EQ(object_attr_attr_getlong(b, K("extra"), K("frozen")), 1);
    // "mine" is unknown to the class. It has to come back as an attribute of this instance and be
    // marked as such.
    EXPECT_EQ(object_attr_attr_getlong(b, K("mine"), K("instanceattr")), 1);
}

TEST_F(Box, FrozenNamesGivenAsStringsAreAccepted)
{
    t_dictionary *d = J(R"({"extra":2})");
    t_atom names[1];
    // The name is wrapped in a string object, so the list holds an A_OBJ atom where the other test
    // has a symbol.
    t_object *str = string_new("extra");
    atom_setobj(names, str);
    dictionary_appendatoms(d, K("frozen_box_attributes"), 1, names);
    t_jbox *b = make("boxtest_ui", d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_attr_getlong(b, K("extra"), K("frozen")), 1);
}

TEST_F(Box, AssistanceTexts)
{
    t_jbox *ui = make("boxtest_ui", nullptr);
    t_jbox *few = make("boxtest_few", nullptr);
    t_jbox *four = make("boxtest_four", nullptr);
    t_jbox *own = make("boxtest_assist", nullptr);
    ASSERT_TRUE(ui && few && four && own);
    object_attr_setsym(ui, K("description"), K("alpha"));
    object_attr_setsym(few, K("description"), K("beta"));
    object_attr_setsym(four, K("description"), K("gamma"));
    object_attr_setsym(own, K("description"), K("foo"));
    // The box methods every interface class has come first in its table.
    EXPECT_EQ(assist(ui, ASSIST_INLET, 0), "alpha inlet 1 (message,help,reference,openquery...)");
    // The listing ends after four names with dots. The common box methods fill it, so ui and four
    // differ only in their description.
    EXPECT_EQ(assist(four, ASSIST_INLET, 0), "gamma inlet 1 (message,help,reference,openquery...)");
    // Kept in a variable because it is searched repeatedly: rfind with position 0 tests the start
    // of the text, and the loop checks that the other names are absent.
    std::string few0 = assist(few, ASSIST_INLET, 0);
    EXPECT_EQ(few0.rfind("beta inlet 1 (message", 0), 0u) << few0;
    for (const char *hidden : {"in1", "ft2", "preset", "internalthing"})
        EXPECT_EQ(few0.find(hidden), std::string::npos) << few0;
    EXPECT_EQ(assist(ui, ASSIST_OUTLET, 0), "alpha outlet 1 (int)");
    // An outlet without a type gets no parentheses, but the space in front of them remains.
    EXPECT_EQ(assist(ui, ASSIST_OUTLET, 1), "alpha outlet 2 ");
    // 3 is neither an inlet nor an outlet. The result is an empty text and not "untouched", so the
    // buffer was written.
    EXPECT_EQ(assist(ui, 3, 0), "");
    object_attr_setsym(ui, K("varname"), K("foo"));
    EXPECT_EQ(assist(ui, ASSIST_INLET, 0), "alpha (foo) inlet 1 (message,help,reference,openquery...)");
    std::string info;
    // The class's own text follows the description and a colon. The first number is ASSIST_INLET,
    // the second the inlet index counted from zero.
    EXPECT_EQ(assist(own, ASSIST_INLET, 1, &info), "foo: custom 1 1");
    EXPECT_EQ(info, "hot");
    object_attr_setsym(own, K("varname"), K("v"));
    EXPECT_EQ(assist(own, ASSIST_OUTLET, 0), "foo (v): custom 2 0");

    // A box without an object leaves the buffers alone.
    ui->object = nullptr;
    EXPECT_EQ(assist(ui, ASSIST_INLET, 0, &info), "untouched");
    EXPECT_EQ(info, "untouched");
    // Put back before TearDown, so that the box is freed in the state it was built in.
    ui->object = &ui->b_ob;
}

} // namespace

} // namespace KIV_TEST_UNIT
