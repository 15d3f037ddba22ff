// Class factories, object boxes, inlet and outlet boxes and the box-making
// messages of the older text form.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A plain record standing in for a patcher: only the fields read here.
struct FakePatcher {
    // Value-initialised, so each field the constructor leaves alone reads as null or 0. The record
    // lives inside a C++ object and is never allocated by the object system, so it must not be
    // given to object_free.
    t_jpatcher p{};
    explicit FakePatcher(const char *ns, t_atom_long linecount = 0)
    {
        // A null ns leaves classnamespace null instead of naming a symbol, which gives the test a
        // patcher whose namespace was never set.
        p.classnamespace = ns ? gensym(ns) : nullptr;
        p.legacylinecount = linecount;
    }
    t_object *ob() { return &p.ob; }
};

// Keeps what its constructor was given, so a test can check how arguments travelled through a
// factory. The object header has to stay the first member, because object pointers are cast
// straight to this type.
struct Made {
    t_object ob;
    long argc;
    t_atom_long first;
};

// Lives for the whole process and is shared by the tests of the ObjBox fixture, which fills it
// once and never unregisters it.
t_class *s_made = nullptr;

// Takes its arguments as a counted list of atoms. With no arguments first becomes -1, so an empty
// list can be told from a first argument of 0; the message "kivtest_made 42 7" gives argc 2 and
// first 42.
void *made_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Made *>(object_alloc(s_made));
    if (x) {
        x->argc = argc;
        x->first = argc > 0 ? atom_getlong(argv) : -1;
    }
    return x;
}

// Setup for tests that need the new-object table and class factories but no real patcher. The test
// class goes into its own namespace, "kivtestns", so a factory of that namespace has something to
// make.
struct ObjBox : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        jpatcher_classfactory_initclass();
        // SetUp runs before each test while the class outlives them, so the guard keeps it from
        // being created and registered a second time.
        if (!s_made) {
            s_made = class_new("kivtest_made", as_method(made_new), nullptr, sizeof(Made), nullptr, A_GIMME, 0);
            ASSERT_NE(s_made, nullptr);
            ASSERT_EQ(class_register(gensym("kivtestns"), s_made), 0);
        }
    }
};

// A null patcher, the "box" namespace and an unset namespace are all expected to give the very
// object bound to "#N". Other namespaces get a factory object, one for each namespace and not one
// for each patcher: a and b are separate records with equal names and must receive the same
// pointer.
TEST_F(ObjBox, FactoryIsTheNewObjectTableForBoxPatchersAndSharedPerNamespace)
{
    t_object *table = gensym("#N")->thing;
    ASSERT_NE(table, nullptr);
    FakePatcher boxp("box"), unset(nullptr), a("kivtestns"), b("kivtestns"), other("kivtestns2");
    EXPECT_EQ(jpatcher_getclassfactory(nullptr), table);
    EXPECT_EQ(jpatcher_getclassfactory(boxp.ob()), table);
    EXPECT_EQ(jpatcher_getclassfactory(unset.ob()), table);

    t_object *fa = jpatcher_getclassfactory(a.ob());
    ASSERT_NE(fa, nullptr);
    EXPECT_NE(fa, table);
    EXPECT_EQ(object_classname(fa), gensym("jpatcher_classfactory"));
    EXPECT_EQ(jpatcher_getclassfactory(b.ob()), fa);
    t_object *fo = jpatcher_getclassfactory(other.ob());
    EXPECT_NE(fo, fa);
    // The factory is registered with the namespace as its name, so it can be found again without
    // any patcher at hand.
    EXPECT_EQ(object_findregistered(gensym("jpatcher_classfactory"), gensym("kivtestns")), fa);
}

TEST_F(ObjBox, FactoryMakesObjectsOfItsNamespaceAndRecordsTheNewest)
{
    FakePatcher p("kivtestns");
    t_object *f = jpatcher_getclassfactory(p.ob());
    ASSERT_NE(f, nullptr);

    // Sent by name, as an object box's text is.
    t_atom args[2];
    atom_setlong(args, 42);
    atom_setlong(args + 1, 7);
    // Cleared first, so an object left over from earlier work cannot pass for the one this message
    // makes.
    g_kiv_newest = nullptr;
    // The message's own result is not used: the new object is picked up from g_kiv_newest, which
    // the factory has to set.
    typedmess(f, gensym("kivtest_made"), 2, args);
    auto *m = static_cast<Made *>(g_kiv_newest);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(object_classname(m), gensym("kivtest_made"));
    EXPECT_EQ(m->argc, 2);
    EXPECT_EQ(m->first, 42);
    // No box or patcher holds this object, so the test has to free it.
    object_free(m);

    // A class of another namespace is not made; the newest holder is cleared.
    g_kiv_newest = &p.p.ob;
    // The holder was just pointed at an unrelated live object, so finding null afterwards shows
    // that the failed creation wrote to it and did not merely leave it alone.
    typedmess(f, gensym("no_such_class_here"), 0, nullptr);
    EXPECT_EQ(g_kiv_newest, nullptr);
}

TEST_F(ObjBox, FactoryCallsItsCreationFunction)
{
    // Static so that the lambda can use it without capturing it; a capture would stop the lambda
    // from converting to a plain function pointer. It is emptied for the case where the test runs
    // more than once in a process.
    static std::vector<std::string> seen;
    seen.clear();
    auto fn = [](symbol *ns, symbol *s, long argc, t_atom *) -> void * {
        seen.push_back(std::string(ns->name) + ":" + s->name + ":" + std::to_string(argc));
        return nullptr;
    };
    // The conversion to a pointer type is spelled out here so that as_method receives an ordinary
    // function and not a closure object.
    void *(*plain)(symbol *, symbol *, long, t_atom *) = fn;
    t_object *f = jpatcher_classfactory_new(gensym("kivtestfn"), as_method(plain));
    ASSERT_NE(f, nullptr);
    t_atom a;
    atom_setlong(&a, 1);
    // Called directly and not through typedmess, so the creation function's null can be seen
    // coming back as the result. The recorded string holds namespace, selector and argument count.
    EXPECT_EQ(jpatcher_classfactory_anything(f, gensym("thing"), 1, &a), nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"kivtestfn:thing:1"});
    object_free(f);
}

// The older text form gives left, top, width and a font word, then the words of the box.
// jnewobj_stdargs turns them into dictionary entries and takes the line count from the patcher
// found under "#P", which is why that entry is added before the call.
TEST_F(ObjBox, OldTextArgumentsBecomeBoxDictionaryEntries)
{
    FakePatcher p("box", 3);
    struct Case {
        const char *selector;
        std::vector<double> nums; // left, top, width, font word
        std::vector<const char *> words;
        bool donewobj;
        const char *text; // nullptr: no "text" entry
    };
    const std::vector<Case> cases = {
        {"newex", {10.1, 20, 55, 9}, {"metro", "100"}, false, "metro 100"},
        {"newobj", {1, 2, 3, 9}, {"print"}, true, "print"},
        {"newex", {1, 2, 3, 9}, {}, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        t_dictionary *d = dictionary_new();
        ASSERT_NE(d, nullptr);
        // Stored as a reference because the patcher is part of a stack object: freeing the
        // dictionary at the end of the round must not free it too.
        dictionary_appendobject_flags(d, gensym("#P"), p.ob(), DICTIONARY_FLAG_REF);
        std::vector<t_atom> av;
        for (double n : c.nums) {
            t_atom a;
            // Whole numbers go in as long atoms and the rest as floats, so 10.1 exercises the
            // float path and 20 the integer path within one message.
            if (n == static_cast<long>(n))
                atom_setlong(&a, static_cast<long>(n));
            else
                atom_setfloat(&a, n);
            av.push_back(a);
        }
        for (const char *w : c.words) {
            t_atom a;
            // A word that starts with a digit becomes a number atom. In "metro 100" the 100
            // therefore arrives as a number and has to be turned back into text.
            if (w[0] >= '0' && w[0] <= '9')
                atom_setlong(&a, atol(w));
            else
                atom_setsym(&a, gensym(w));
            av.push_back(a);
        }
        EXPECT_EQ(jnewobj_stdargs(d, gensym(c.selector), static_cast<long>(av.size()), av.data()), 0);

        t_atom_long v = 0;
        // Only the presence of the entry is compared, not its value: the lookup answers 0 when the
        // key is found, which is expected for "newobj" and not for "newex".
        EXPECT_EQ(dictionary_getlong(d, gensym("donewobj"), &v) == 0, c.donewobj);
        long rc = 0;
        t_atom *rv = nullptr;
        ASSERT_EQ(dictionary_getatoms(d, gensym("patching_rect"), &rc, &rv), 0);
        ASSERT_EQ(rc, 4);
        // The coordinate passes through a single-precision float on its way into the atom. 10.1
        // then reads back as about 10.10000038, so the expected value is narrowed in the same way
        // before the exact comparison.
        EXPECT_EQ(atom_getfloat(rv), static_cast<double>(static_cast<float>(c.nums[0])));
        EXPECT_EQ(atom_getfloat(rv + 1), c.nums[1]);
        EXPECT_EQ(atom_getfloat(rv + 2), c.nums[2]);
        // The message carries no height, its fourth number being the font word, so the rectangle
        // is stored with height 0.
        EXPECT_EQ(atom_getfloat(rv + 3), 0.);
        ASSERT_EQ(dictionary_getlong(d, gensym("linecount"), &v), 0);
        EXPECT_EQ(v, 3);
        const char *text = nullptr;
        if (c.text) {
            ASSERT_EQ(dictionary_getstring(d, gensym("text"), &text), 0);
            EXPECT_STREQ(text, c.text);
        } else {
            // With nothing after the four numbers the key is left out altogether, not stored as an
            // empty string.
            EXPECT_FALSE(dictionary_hasentry(d, gensym("text")));
        }
        object_free(d);
    }
    // A null dictionary is accepted and reported as success.
    EXPECT_EQ(jnewobj_stdargs(nullptr, gensym("newex"), 0, nullptr), 0);
}

// "comlet" looks like a class name to the new-object table but only stores text for a later box.
// The holder of the newest object therefore has to stay null after the message.
TEST_F(ObjBox, CommentMessageFillsTheBufferOnceAndIsNoObject)
{
    t_atom w;
    atom_setsym(&w, gensym("count"));
    g_kiv_newest = nullptr;
    // Through the new-object table, as the older text form sends it.
    typedmess(gensym("#N")->thing, gensym("comlet"), 1, &w);
    EXPECT_EQ(g_kiv_newest, nullptr);
    t_object *bound = gensym("g_inout_binlet")->thing;
    ASSERT_NE(bound, nullptr);
    // What is bound here is read as a cell whose first word is a pointer to the buffer, not as an
    // ordinary object; a non-null word means the comment has been stored.
    EXPECT_NE(*reinterpret_cast<void **>(bound), nullptr);
}

// One stored comment is followed by two inlet boxes. The first must use it up, or every later
// inlet would carry the same comment.
TEST_F(ObjBox, CommentGoesToTheNextInletBoxOnly)
{
    jinlet_initclass();
    t_class *c = class_findbyname(CLASS_BOX, gensym("inlet"));
    ASSERT_NE(c, nullptr);
    using Stdargs = kernel_err (*)(t_dictionary *, symbol *, long, t_atom *);
    // The method is fetched by name and called through a cast, so the Stdargs alias has to match
    // the real signature exactly; the compiler cannot check it.
    auto stdargs = reinterpret_cast<Stdargs>(class_method(c, gensym("stdargs")));
    ASSERT_NE(stdargs, nullptr);

    t_atom w;
    atom_setsym(&w, gensym("count"));
    typedmess(gensym("#N")->thing, gensym("comlet"), 1, &w);
    // Left, top and a single size: the 15 is expected as both width and height of the rectangle.
    t_atom pos[3];
    atom_setlong(pos, 20);
    atom_setlong(pos + 1, 20);
    atom_setlong(pos + 2, 15);
    // Both rounds send identical arguments, so the stored comment is the only thing that can
    // differ: present in round 0, absent in round 1.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        t_dictionary *d = dictionary_new();
        stdargs(d, gensym("inlet"), 3, pos);
        long rc = 0;
        t_atom *rv = nullptr;
        ASSERT_EQ(dictionary_getatoms(d, gensym("patching_rect"), &rc, &rv), 0);
        ASSERT_EQ(rc, 4);
        EXPECT_EQ(atom_getfloat(rv), 20.);
        EXPECT_EQ(atom_getfloat(rv + 1), 20.);
        EXPECT_EQ(atom_getfloat(rv + 2), 15.);
        EXPECT_EQ(atom_getfloat(rv + 3), 15.);
        const char *comment = nullptr;
        if (round == 0) {
            ASSERT_EQ(dictionary_getstring(d, gensym("comment"), &comment), 0);
            EXPECT_STREQ(comment, "count");
        } else {
            EXPECT_FALSE(dictionary_hasentry(d, gensym("comment")));
        }
        object_free(d);
    }
}

} // namespace

// ---- object boxes in a real patcher ----

namespace {

// The object that box texts name in the tests below. Its start value shows which argument arrived,
// and its ports give the box something to count.
struct Counter {
    t_object ob;
    t_atom_long start;
};

t_class *s_counter = nullptr;

void counter_in1(Counter *x, t_atom_long n) { x->start = n; }

// The class name comes in as the selector and is not counted, so "kivtest_counter 5" arrives with
// argc 1 and sets start to 5. Without an argument start is 0.
void *counter_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Counter *>(object_alloc(s_counter));
    if (!x)
        return nullptr;
    x->start = argc > 0 ? atom_getlong(argv) : 0;
    // Adds one inlet to the leftmost one that the object has by itself. Together with the two
    // outlets below, this is where the expected counts of 2 and 2 come from.
    intin(x, 1);
    outlet_new(x, nullptr);
    outlet_new(x, nullptr);
    return x;
}

// Sets up the classes needed for real boxes and then one empty patcher per test. Tests work
// through make(), which loads a box from JSON the way a patcher file would describe it.
struct ObjBoxInPatcher : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        jsonreader_initclass();
        jpatcher_initclass();
        jbogus_initclass();
        jnewobj_initclass();
        jinlet_initclass();
        joutlet_initclass();
        if (!s_counter) {
            s_counter = class_new("kivtest_counter", as_method(counter_new), nullptr, sizeof(Counter), nullptr,
                                  A_GIMME, 0);
            ASSERT_NE(s_counter, nullptr);
            class_addmethod(s_counter, as_method(counter_in1), "in1", A_LONG, 0);
            // Registered in the box namespace so that the text of an object box can name it.
            class_register(CLASS_BOX, s_counter);
        }
        // Comes after the class setup above, since the patcher and the boxes put into it are
        // instances of those classes. If no patcher can be made, the test is skipped instead of
        // failed.
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        if (!patcher)
            GTEST_SKIP() << "no patcher can be made";
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed or skipped, so patcher may still be null
        // here.
        if (patcher)
            object_free(patcher);
    }
    // Loads one box description into the patcher and returns the box, or null if none was made.
    // The answer atom may hold the object inside the box instead of the box, and then the
    // patcher's boxes are searched for the one that holds it.
    t_object *make(const std::string &json)
    {
        t_dictionary *d = patcherprobe::dictFromJson(json);
        t_atom a, res;
        atom_setobj(&a, d);
        // Starts as a null object, so a call that writes no answer reads as "nothing made" and not
        // as a stray pointer.
        atom_setobj(&res, nullptr);
        jpatcher_newobject(patcher, gensym("newobject"), 1, &a, &res);
        // The dictionary still belongs to this function after the call and is freed on every path,
        // whether or not a box was made.
        object_free(d);
        t_object *made = res.a_type == A_OBJ ? res.a_w.w_obj : nullptr;
        if (!made || jbox_isbox(made))
            return made;
        // The answer is the box's object: find the box holding it.
        long n = 0;
        t_atom *boxes = nullptr;
        t_object *found = nullptr;
        if (jpatcher_getboxes(patcher, &n, &boxes) == 0 && boxes) {
            for (long i = 0; i < n && !found; ++i)
                if (jbox_getobject(boxes[i].a_w.w_obj) == made)
                    found = boxes[i].a_w.w_obj;
            // Frees only the array that was handed out; the boxes it lists stay in the patcher.
            sysmem_freeptr(boxes);
        }
        return found;
    }
    t_object *patcher = nullptr;
};

TEST_F(ObjBoxInPatcher, TextMakesTheObjectAndTheBoxTakesItsPorts)
{
    // Has to exist before make() runs, so that anything posted while the object is being created
    // is caught. A text that resolves is expected to post nothing.
    kivtest::PostCapture cap;
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"kivtest_counter 5","patching_rect":[10,20,80,22]}})");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(cap.log(), "");
    EXPECT_EQ(object_classname(box), gensym("newobj"));
    auto *obj = reinterpret_cast<Counter *>(jbox_getobject(box));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(object_classname(obj), gensym("kivtest_counter"));
    EXPECT_EQ(obj->start, 5);
    EXPECT_EQ(jbox_get_bogus(box), 0);
    EXPECT_EQ(jbox_numinlets(box), 2);
    EXPECT_EQ(jbox_numoutlets(box), 2);
    symbol *name = nullptr;
    // The answer comes back through the pointer, and it is the class of the inner object, not
    // "newobj".
    object_method(box, gensym("postname"), &name);
    EXPECT_EQ(name, gensym("kivtest_counter"));
}

// An empty text is a valid state: no object, no ports and no bogus mark. An unknown class name is
// marked bogus, yet the box still reports the first word that was typed, here
// "kivtest_nosuchclass" without its arguments.
TEST_F(ObjBoxInPatcher, EmptyAndUnknownTexts)
{
    t_object *empty = make(R"({"box":{"kivclass":"newobj","text":""}})");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jbox *>(empty)->object, nullptr);
    EXPECT_EQ(jbox_get_bogus(empty), 0);
    EXPECT_EQ(jbox_numinlets(empty), 0);
    EXPECT_EQ(jbox_numoutlets(empty), 0);

    t_object *unknown = make(R"({"box":{"kivclass":"newobj","text":"kivtest_nosuchclass 1 2"}})");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(jbox_get_bogus(unknown), 1);
    symbol *name = nullptr;
    object_method(unknown, gensym("postname"), &name);
    EXPECT_EQ(name, gensym("kivtest_nosuchclass"));

}

// Sets the colour through each name in turn and reads it through the other, which only works out
// if both names share one stored value.
TEST_F(ObjBoxInPatcher, BordercolorIsTheBoxColourUnderAnotherNameAndIsNotSaved)
{
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"kivtest_counter 1"}})");
    ASSERT_NE(box, nullptr);
    const double red[4] = {1., 0., 0., 1.};
    ASSERT_EQ(object_attr_setdouble_array(box, gensym("bordercolor"), 4, red), KERNEL_ERR_NONE);
    double got[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(box, gensym("color"), 4, got), 4);
    EXPECT_EQ(std::vector<double>(got, got + 4), std::vector<double>(red, red + 4));

    // Differs from red in colour and in alpha, so a value left over from the first half could not
    // satisfy the next comparison.
    const double blue[4] = {0., 0., 1., .5};
    ASSERT_EQ(object_attr_setdouble_array(box, gensym("color"), 4, blue), KERNEL_ERR_NONE);
    ASSERT_EQ(object_attr_getdouble_array(box, gensym("bordercolor"), 4, got), 4);
    EXPECT_EQ(std::vector<double>(got, got + 4), std::vector<double>(blue, blue + 4));

    EXPECT_EQ(object_attr_attr_getlong(box, gensym("bordercolor"), gensym("invisible")), 1);
    // Both names have been set by now, but the colour must be written once, under "color"; a
    // second copy in the file could disagree with the first.
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(box, d);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("color")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("bordercolor")));
    object_free(d);
}

// The class named here exists, so the missing object is due to noeval alone. The bogus mark must
// stay 0, which separates this box from one whose class was not found.
TEST_F(ObjBoxInPatcher, NoevalLeavesTheBoxEmpty)
{
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"kivtest_counter 3","noeval":1}})");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->object, nullptr);
    EXPECT_EQ(jbox_get_bogus(box), 0);
}

} // namespace

namespace {

// When the first word names an interface class, no object box is wrapped around it: the result is
// the inlet box itself. It takes its id and position from the object box's dictionary and its
// comment from the attribute in the text.
TEST_F(ObjBoxInPatcher, InterfaceClassWordMakesThatBoxWithTheTextsAttributes)
{
    t_object *box = make(
        R"({"box":{"kivclass":"newobj","text":"inlet @comment left","id":"obj-77","patching_rect":[30,40,100,22]}})");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("inlet"));
    EXPECT_EQ(jbox_get_id(box), gensym("obj-77"));
    const t_rect &r = reinterpret_cast<t_jbox *>(box)->patching_rect;
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);

    char text[512] = "";
    // The text is written into the caller's buffer, and a comment comes back enclosed in double
    // quotes. The outlet below has no comment and gives a fixed sentence instead.
    object_method(box, gensym("assist"), nullptr, 1L, 0L, text);
    EXPECT_STREQ(text, "\"left\"");
    EXPECT_EQ(jinlet_getindex(box), 0) << "a top-level patcher is in no box";

    t_object *out = make(R"({"box":{"kivclass":"outlet"}})");
    ASSERT_NE(out, nullptr);
    object_method(out, gensym("assist"), nullptr, 2L, 0L, text);
    EXPECT_STREQ(text, "Sends Messages Out Patcher's Outlet");
}

// An id has to be unique within a patcher, so a second box made from the same description cannot
// keep "obj-9". The rows cover an object box, both port boxes made directly, and an outlet reached
// through an object box's text.
TEST_F(ObjBoxInPatcher, SameDictionaryTwiceGivesTheSecondBoxAFreshId)
{
    const char *cases[] = {
        R"({"box":{"kivclass":"newobj","text":"kivtest_counter 1","id":"obj-9"}})",
        R"({"box":{"kivclass":"inlet","id":"obj-9"}})",
        R"({"box":{"kivclass":"outlet","id":"obj-9"}})",
        R"({"box":{"kivclass":"newobj","text":"outlet","id":"obj-9"}})",
    };
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        t_object *first = make(json);
        // Made while the first box is still alive, since only then is the id taken. Both are freed
        // at the end of the round so that the next row finds "obj-9" unused.
        t_object *second = make(json);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(jbox_get_id(first), gensym("obj-9"));
        EXPECT_NE(jbox_get_id(second), gensym("obj-9"));
        EXPECT_NE(jbox_get_id(second), gensym(""));
        object_free(first);
        object_free(second);
    }
}

// Unlike an interface class word, "p" keeps the object box and puts a patcher inside it as its
// object.
TEST_F(ObjBoxInPatcher, SubpatcherTextMakesAPatcher)
{
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"p mysub"}})");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("newobj"));
    t_object *sub = reinterpret_cast<t_jbox *>(box)->object;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_classname(sub), gensym("jpatcher"));
    EXPECT_EQ(jnewobj_containspatcher(box), 1);
    EXPECT_EQ(jbox_get_bogus(box), 0);
}

} // namespace

namespace {

// Has two long attributes that are read and written directly at their field offsets, so gain and
// mode must keep a type that matches the "long" given to the attributes.
struct Saver {
    t_object ob;
    void *obex;
    t_atom_long gain;
    t_atom_long mode;
};

t_class *s_saver = nullptr;

// Sets no fields: the saving test counts on gain starting at 0, which is also its declared
// default.
void *saver_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Saver *>(object_alloc(s_saver));
    return x;
}

// Creates the class on first use and returns at once afterwards. It returns void because ASSERT_NE
// can only be used in a function that does.
void makeSaverClass()
{
    if (s_saver)
        return;
    s_saver = class_new("kivtest_saver", as_method(saver_new), nullptr, sizeof(Saver), nullptr, A_GIMME, 0);
    ASSERT_NE(s_saver, nullptr);
    class_obexoffset_set(s_saver, offsetof(Saver, obex));
    // Both attributes are marked to be saved and get the default 0, so any difference in what is
    // saved can come only from their current values.
    for (const char *name : {"gain", "mode"}) {
        long off = !std::strcmp(name, "gain") ? offsetof(Saver, gain) : offsetof(Saver, mode);
        class_addattr(s_saver, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, off));
        class_attr_addattr_parse(s_saver, name, "save", gensym("long"), 0, "1");
        class_attr_addattr_parse(s_saver, name, "default", gensym("long"), 0, "0");
    }
    class_register(CLASS_BOX, s_saver);
}

// Sets mode to 3 and leaves gain at 0, then saves: only mode differs from its default and is
// written. A second box is then loaded with a saved mode of 5 to check the way back.
TEST_F(ObjBoxInPatcher, SavedAttributesLeaveOutDefaultsAndComeBack)
{
    makeSaverClass();
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"kivtest_saver"}})");
    ASSERT_NE(box, nullptr);
    auto *obj = reinterpret_cast<Saver *>(reinterpret_cast<t_jbox *>(box)->object);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(object_attr_setlong(obj, gensym("mode"), 3), 0);

    t_dictionary *d = dictionary_new();
    jnewobj_jsave(box, d);
    t_object *saved = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("saved_object_attributes"), &saved), 0);
    // Only borrowed from d, which is freed further down; it must not be freed on its own.
    auto *sd = reinterpret_cast<t_dictionary *>(saved);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(sd, gensym("mode"), &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(dictionary_hasentry(sd, gensym("gain"))) << "a value equal to its default is not written";
    EXPECT_FALSE(dictionary_hasentry(d, gensym("frozen_object_attributes")));

    // Loading the saved entries gives the object its value back.
    t_object *again = make(R"({"box":{"kivclass":"newobj","text":"kivtest_saver",)"
                           R"("saved_object_attributes":{"mode":5}}})");
    ASSERT_NE(again, nullptr);
    auto *obj2 = reinterpret_cast<Saver *>(reinterpret_cast<t_jbox *>(again)->object);
    ASSERT_NE(obj2, nullptr);
    // 5 is neither the default nor the 3 set on the first object, so it can only have come from
    // the loaded entries.
    EXPECT_EQ(obj2->mode, 5);
    object_free(d);

    // An object with no saved attributes writes none of these keys.
    t_object *plain = make(R"({"box":{"kivclass":"newobj","text":"kivtest_counter 1"}})");
    ASSERT_NE(plain, nullptr);
    t_dictionary *pd = dictionary_new();
    jnewobj_jsave(plain, pd);
    EXPECT_FALSE(dictionary_hasentry(pd, gensym("saved_object_attributes")));
    object_free(pd);
}

} // namespace

namespace {

// Sends "newex 20 30 60 9 kivtest_counter 4" to the patcher. The four numbers place the box and
// the rest becomes its text, so the object receives the 4.
TEST_F(ObjBoxInPatcher, OlderTextMessagesMakeBoxesAndPlaceholders)
{
    // Remembered because a box under construction finds its patcher through this symbol; the call
    // may rebind it but has to restore it before returning.
    t_object *before = gensym("#P")->thing;
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);

    std::vector<t_atom> av(6);
    atom_setlong(&av[0], 20);
    atom_setlong(&av[1], 30);
    atom_setlong(&av[2], 60);
    atom_setlong(&av[3], 9);
    atom_setsym(&av[4], gensym("kivtest_counter"));
    atom_setlong(&av[5], 4);
    auto *box = static_cast<t_object *>(jpatcher_newinstance(patcher, gensym("newex"), 6, av.data()));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("newobj"));
    auto *obj = reinterpret_cast<Counter *>(reinterpret_cast<t_jbox *>(box)->object);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->start, 4);
    // The patcher remembers the box, not the object inside it.
    EXPECT_EQ(p->lastcreated, box);
    EXPECT_EQ(gensym("#P")->thing, before) << "the binding is put back";

    // "user" without a class name makes nothing.
    t_atom num;
    atom_setlong(&num, 3);
    // The first atom is a number where the class name is due, so the call gives up with null.
    EXPECT_EQ(jpatcher_newinstance(patcher, gensym("user"), 1, &num), nullptr);
}

// A message for a class that cannot be made still leaves a box at the given place, so the position
// is not lost.
TEST_F(ObjBoxInPatcher, OlderTextClassThatCannotBeMadeLeavesAPlaceholderBox)
{
    // Checked first, so that a missing placeholder class fails here and not as an unexplained null
    // further down.
    ASSERT_NE(class_findbyname(CLASS_BOX, gensym("juibogus")), nullptr);
    t_object *before = gensym("#P")->thing;
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    t_atom user[3];
    atom_setsym(user, gensym("kivtest_nosuchuser"));
    atom_setlong(user + 1, 40);
    atom_setlong(user + 2, 50);
    // Switched on for this one call only. The hidden flag checked below shows that placeholders
    // obey the setting as ordinary new boxes do.
    p->hidenewboxes = 1;
    auto *ph = static_cast<t_object *>(jpatcher_newinstance(patcher, gensym("user"), 3, user));
    p->hidenewboxes = 0;
    ASSERT_NE(ph, nullptr);
    auto *pb = reinterpret_cast<t_jbox *>(ph);
    EXPECT_EQ(pb->patching_rect.x, 40);
    EXPECT_EQ(pb->patching_rect.y, 50);
    // The message gives only the position 40, 50; 100 by 20 is the size a placeholder gets when
    // none is given.
    EXPECT_EQ(pb->patching_rect.width, 100);
    EXPECT_EQ(pb->patching_rect.height, 20);
    EXPECT_EQ(pb->hidden, 1);
    EXPECT_EQ(gensym("#P")->thing, before);
}

} // namespace

namespace {

// A global because the method receives nothing but the object. Tests reset it before they count.
int g_dblclicks = 0;
void counter_dblclick(Counter *) { ++g_dblclicks; }

TEST_F(ObjBoxInPatcher, DoubleClickReachesTheObjectAndRetypingNeedsATextField)
{
    // The class is shared by the whole process, so the method is added once and then stays for
    // later tests.
    static bool added = false;
    if (!added) {
        class_addmethod(s_counter, as_method(counter_dblclick), "dblclick", A_CANT, 0);
        added = true;
    }
    t_object *box = make(R"({"box":{"kivclass":"newobj","text":"kivtest_counter 2"}})");
    ASSERT_NE(box, nullptr);
    g_dblclicks = 0;
    t_pt pt{1, 1};
    method dbl = object_getmethod(box, gensym("mousedoubleclick"));
    ASSERT_NE(dbl, nullptr);
    // Cast to the full signature because the point is passed by value. The null second argument
    // stands for the view, which this test does not have.
    reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(dbl)(box, nullptr, pt, 0);
    EXPECT_EQ(g_dblclicks, 1);

    // An object without either method: nothing happens.
    t_object *plain = make(R"({"box":{"kivclass":"newobj","text":"kivtest_saver"}})");
    if (plain)
        reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(dbl)(plain, nullptr, pt, 0);
    EXPECT_EQ(g_dblclicks, 1);

    // Without a view there is no text field: the box is left as it was.
    if (reinterpret_cast<t_jbox *>(box)->textfield == nullptr) {
        // Starts just before the call, so only what jnewobj_enter posts is searched. The text is
        // matched as a substring, since a posted line may hold more around it.
        kivtest::PostCapture cap;
        jnewobj_enter(box);
        bool posted = false;
        for (const auto &t : cap.texts())
            posted = posted || t.find("jnewobj_enter: no textfield!") != std::string::npos;
        EXPECT_TRUE(posted);
        // The inner object still has its old class, so entering text without a field has not
        // replaced it.
        EXPECT_EQ(object_classname(reinterpret_cast<t_jbox *>(box)->object), gensym("kivtest_counter"));
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
