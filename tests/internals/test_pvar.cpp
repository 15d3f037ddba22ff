// pvar in real patchers: messages reach the named box's object, its outlets
// reach the pvar's, outlet counts that differ, the patcher's name hooks,
// renaming, freeing either side while joined, and bad arguments.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obj.h"
#include "kiv/pvar.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Targets and ears write to the same log, so its order shows how messages and outlet values follow
// one another across objects. SetUp empties it for each test.
std::vector<std::string> s_log;

// "kivtest_pvtarget N": N outlets; logs every message it gets as text, and
// on int v sends v*10 + i out of outlet i, right to left.
struct Target {
    // Must stay first, because the object's address is also the Target's address.
    t_object ob;
    // Number of slots of out in use. It must not exceed the 8 slots; the tests here ask for 1 to
    // 3.
    long n;
    t_outlet *out[8];
};
t_class *s_target = nullptr;

void *target_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<Target *>(object_alloc(s_target));
    if (!x)
        return nullptr;
    // Without an argument the target gets one outlet.
    x->n = ac > 0 ? (long)atom_getlong(av) : 1;
    // Outlets are made from the highest index down, because each new outlet goes to the left of
    // those before it. That leaves out[0] leftmost, matching outlet_nth(x, 0).
    for (long i = x->n - 1; i >= 0; --i)
        x->out[i] = outlet_new(x, nullptr);
    return x;
}
void target_log(symbol *s, long ac, t_atom *av)
{
    // Builds the selector followed by the arguments, one space before each: list with 1 and x
    // gives "list 1 x", and bang with no arguments stays "bang".
    std::string text = s->name;
    for (long i = 0; i < ac; ++i)
        text += std::string(" ") + atom_string(av + i);
    s_log.push_back(text);
}
void target_int(Target *x, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    // Logged before anything is sent, so the target's own entry comes ahead of the ears it
    // triggers.
    target_log(gensym("int"), 1, &a);
    // With three outlets and v = 4 this sends 42, 41 and 40, from outlets 2, 1 and 0. The last
    // digit tells which outlet a value came from.
    for (long i = x->n - 1; i >= 0; --i)
        outlet_int(x->out[i], v * 10 + i);
}
void target_float(Target *, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    target_log(gensym("float"), 1, &a);
}
void target_bang(Target *) { target_log(gensym("bang"), 0, nullptr); }
void target_anything(Target *, symbol *s, long ac, t_atom *av) { target_log(s, ac, av); }

// Logs "TAG:value" for ints reaching it.
struct Ear {
    t_object ob;
    // Set by listen after creation, as ear_new takes no arguments into account.
    long tag;
};
t_class *s_ear = nullptr;
// Value 41 at the ear tagged 31 is logged as "31:41".
void ear_int(Ear *e, t_atom_long v) { s_log.push_back(std::to_string(e->tag) + ":" + std::to_string(v)); }
void *ear_new(symbol *, long, t_atom *) { return object_alloc(s_ear); }

// Writes one box as patcher JSON. The strings go in unescaped, so they must not contain quotes or
// backslashes. Without a varname the key is left out and the box has no name for a pvar to find.
std::string box(const char *id, const char *text, const char *varname = nullptr)
{
    std::string s = R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text + "\"";
    if (varname)
        s += R"(,"varname":")" + std::string(varname) + "\"";
    return s + "}}";
}

class Pvar : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        pvar_initclass();
        pvar_initclass(); // a second set-up changes nothing
        // Classes outlive a single test, so they are registered once; s_target stands guard for
        // the ear class too.
        if (!s_target) {
            s_target = class_new("kivtest_pvtarget", as_method(target_new), nullptr, sizeof(Target), nullptr,
                                 A_GIMME, 0);
            class_addmethod(s_target, as_method(target_int), "int", A_LONG, 0);
            class_addmethod(s_target, as_method(target_float), "float", A_FLOAT, 0);
            class_addmethod(s_target, as_method(target_bang), "bang", 0);
            // Catches selectors that have no method of their own, such as foo; list and preset are
            // bound to the same function by name below.
            class_addmethod(s_target, as_method(target_anything), "anything", A_GIMME, 0);
            class_addmethod(s_target, as_method(target_anything), "list", A_GIMME, 0);
            class_addmethod(s_target, as_method(target_anything), "preset", A_GIMME, 0);
            class_register(CLASS_BOX, s_target);
            // Registered outside the box classes, which is why listen creates ears with
            // CLASS_NOBOX.
            s_ear = class_new("kivtest_pvear", as_method(ear_new), nullptr, sizeof(Ear), nullptr, A_GIMME, 0);
            class_addmethod(s_ear, as_method(ear_int), "int", A_LONG, 0);
            class_register(CLASS_NOBOX, s_ear);
        }
        s_log.clear();
    }
    void TearDown() override
    {
        // The patcher goes before the ears, so the outlets that feed them are gone by the time
        // they are freed. It is still null if set-up failed or build was not called.
        if (patcher)
            object_free(patcher);
        for (t_object *e : ears)
            object_free(e);
    }
    // Loads the boxes in the order given, which matters to tests that put a pvar ahead of the box
    // it names.
    void build(const std::vector<std::string> &boxes)
    {
        std::string json = R"({"boxes":[)";
        // The comma goes before every box but the first, so the array has no trailing comma.
        for (size_t i = 0; i < boxes.size(); ++i)
            json += (i ? "," : "") + boxes[i];
        json += R"(],"lines":[]})";
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        patcherprobe::fillFromJson(patcher, json);
    }
    // Gives the object inside the box. Renaming and freeing go through boxWithId instead, since
    // they act on the box itself.
    t_object *obj(const char *id) { return patcherprobe::objectWithId(patcher, id); }
    // Every outlet of the object feeds an ear tagged base + outlet.
    void listen(t_object *x, long base)
    {
        // listen(p3, 30) on two outlets makes ears 30 and 31, so different bases keep the ears of
        // two pvars apart in the log.
        for (long i = 0; i < outlet_count(x); ++i) {
            auto *e = static_cast<Ear *>(object_new(CLASS_NOBOX, gensym("kivtest_pvear")));
            e->tag = base + i;
            // Kept so that TearDown can free it; the outlet connection does not stand in for
            // ownership here.
            ears.push_back(&e->ob);
            outlet_add(outlet_nth(x, i), e);
        }
    }
    static std::string assist(t_object *x, long io, long n)
    {
        // Starts empty, so an object that writes nothing yields an empty string rather than stray
        // bytes.
        char text[ASSIST_STRING_MAX] = "";
        object_method(x, gensym("assist"), nullptr, io, n, text);
        return text;
    }
    t_object *patcher = nullptr;
    std::vector<t_object *> ears;
};

TEST_F(Pvar, MessagesReachTheNamedObject)
{
    build({box("t", "kivtest_pvtarget 1", "tgt"), box("p", "pvar tgt")});
    t_object *p = obj("p");
    ASSERT_NE(p, nullptr);
    // One array serves all the cases: int takes just the first atom, bang none, and the rest both.
    t_atom two[2];
    atom_setlong(two, 1);
    atom_setsym(two + 1, gensym("x"));
    struct Case {
        const char *sel;
        long ac;
        t_atom *av;
        const char *want;
    } cases[] = {
        {"int", 1, two, "int 1"},   {"bang", 0, nullptr, "bang"},   {"list", 2, two, "list 1 x"},
        {"foo", 2, two, "foo 1 x"}, {"preset", 2, two, "preset 1 x"},
    };
    for (const Case &c : cases) {
        s_log.clear();
        typedmess(p, gensym(c.sel), c.ac, c.av);
        // Comparing the whole log also shows that the message arrived once and under its own
        // selector.
        EXPECT_EQ(s_log, (std::vector<std::string>{c.want})) << c.sel;
    }
    s_log.clear();
    object_method_float(p, gensym("float"), 2.5, nullptr);
    ASSERT_EQ(s_log.size(), 1u);
    // Compares the beginning only, since the text of a float may carry more digits after 2.5.
    EXPECT_EQ(s_log[0].rfind("float 2.5", 0), 0u) << s_log[0];
}

TEST_F(Pvar, OutletsJoinAsFarAsBothSidesGo)
{
    // The counts differ both ways: p3 has two outlets for a target with three, and p1 has two for
    // a target with one.
    build({box("three", "kivtest_pvtarget 3", "three"), box("one", "kivtest_pvtarget 1", "one"),
           box("p3", "pvar three 2"), box("p1", "pvar one 2")});
    t_object *p3 = obj("p3"), *p1 = obj("p1");
    ASSERT_TRUE(p3 && p1);
    EXPECT_EQ(outlet_count(p3), 2);
    listen(p3, 30);
    listen(p1, 10);
    // Sent to the target and not to the pvar, so this tests the way back, from the target's
    // outlets through the pvar's to the ears.
    object_method_long(obj("three"), gensym("int"), 4, nullptr);
    // Outlet 2 of the target fires first but reaches no pvar outlet.
    EXPECT_EQ(s_log, (std::vector<std::string>{"int 4", "31:41", "30:40"}));
    EXPECT_EQ(assist(p3, ASSIST_INLET, 0), "Messages for Object three (Connected)");
    // Outlets are asked for from 0 but named from 1, so index 1 reads "output 2".
    EXPECT_EQ(assist(p3, ASSIST_OUTLET, 1), "Object three (Connected) output 2 (In Use)");
    EXPECT_EQ(assist(p1, ASSIST_OUTLET, 0), "Object one (Connected) output 1 (In Use)");
    // The target has no second outlet to join, so this one stays unused although the pvar is
    // connected.
    EXPECT_EQ(assist(p1, ASSIST_OUTLET, 1), "Object one (Connected) output 2 (Not In Use)");
}

TEST_F(Pvar, BeforeItsBoxItWaitsForLoadbang)
{
    // The pvar comes first in the file, so its target may not exist yet when it is created.
    build({box("p", "pvar late"), box("t", "kivtest_pvtarget 1", "late")});
    t_object *p = obj("p");
    ASSERT_NE(p, nullptr);
    listen(p, 0);
    // Messages look the object up anew even before the join.
    object_method_long(p, gensym("int"), 2, nullptr);
    // Looks at the first entry alone: if the join is already made, the ear adds "0:20" after it.
    EXPECT_EQ(s_log.front(), "int 2");
    // Either state is accepted after loading; loadbang is sent when the join is still open, and
    // must then complete it.
    if (assist(p, ASSIST_INLET, 0) == "Messages for Object late (Disconnected)") {
        object_method(p, gensym("loadbang"));
        EXPECT_EQ(assist(p, ASSIST_INLET, 0), "Messages for Object late (Connected)");
    }
    s_log.clear();
    object_method_long(p, gensym("int"), 3, nullptr);
    // The value comes back as 3 * 10 + 0 at the ear tagged 0, which proves that the outlets are
    // joined as well.
    EXPECT_EQ(s_log, (std::vector<std::string>{"int 3", "0:30"}));
}

TEST_F(Pvar, NameHooksAndSetname)
{
    build({box("a", "kivtest_pvtarget 1", "n"), box("b", "kivtest_pvtarget 1"), box("p", "pvar n"),
           box("q", "kivtest_pvtarget 1")});
    t_object *p = obj("p");
    ASSERT_NE(p, nullptr);
    listen(p, 0);
    const std::string on = "Messages for Object n (Connected)", off = "Messages for Object n (Disconnected)";
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), on);

    // Hooks for other names, or to objects that are not pvars, change nothing.
    pvar_disconnectsym(p, gensym("m"));
    // q is a plain target, so the hook has to recognise that it was not given a pvar.
    pvar_disconnectsym(obj("q"), gensym("n"));
    pvar_connectsym(nullptr, gensym("n"));
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), on);

    // The box gives its name up; another box takes it: the patcher's hooks follow.
    object_attr_setsym(patcherprobe::boxWithId(patcher, "a"), gensym("varname"), gensym("other"));
    // Called once box a has given up the name, so no box answers to n until b takes it.
    pvar_disconnectsym(p, gensym("n"));
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), off);
    object_attr_setsym(patcherprobe::boxWithId(patcher, "b"), gensym("varname"), gensym("n"));
    pvar_connectsym(p, gensym("n"));
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), on);
    s_log.clear();
    object_method_long(obj("a"), gensym("int"), 1, nullptr);
    object_method_long(obj("b"), gensym("int"), 2, nullptr);
    // Box a still logs its own int 1, but its outlet value 10 does not reach the ear; b's 20 does.
    EXPECT_EQ(s_log, (std::vector<std::string>{"int 1", "int 2", "0:20"})) << "only the new box reaches the pvar";

    // setname: the same name changes nothing; a name no box has disconnects;
    // a name a box has connects at once.
    object_method_sym(p, gensym("setname"), gensym("n"), nullptr);
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), on);
    object_method_sym(p, gensym("setname"), gensym("ghost"), nullptr);
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), "Messages for Object ghost (Disconnected)");
    s_log.clear();
    // No box is called ghost, so there is neither a log entry nor a value at the ear.
    object_method_long(p, gensym("int"), 5, nullptr);
    EXPECT_TRUE(s_log.empty()) << "dropped without a word";
    // Box a was renamed to other above, so this joins the pvar to a again and 7 comes out as 70.
    object_method_sym(p, gensym("setname"), gensym("other"), nullptr);
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), "Messages for Object other (Connected)");
    object_method_long(obj("a"), gensym("int"), 7, nullptr);
    EXPECT_EQ(s_log, (std::vector<std::string>{"int 7", "0:70"}));
}

TEST_F(Pvar, FreeingEitherSideWhileJoined)
{
    build({box("t", "kivtest_pvtarget 2", "gone"), box("p", "pvar gone 2"), box("t2", "kivtest_pvtarget 1", "stay"),
           box("p2", "pvar stay")});
    t_object *p = obj("p");
    ASSERT_NE(p, nullptr);
    // Confirms the join before anything is freed, so that the disconnected texts below show a
    // change.
    EXPECT_EQ(assist(p, ASSIST_OUTLET, 1), "Object gone (Connected) output 2 (In Use)");
    // The named object goes first: the joins go with it, before its outlets.
    object_free(patcherprobe::boxWithId(patcher, "t"));
    EXPECT_EQ(assist(p, ASSIST_INLET, 0), "Messages for Object gone (Disconnected)");
    // The pvar keeps its name and both outlets after the target has gone; just the state in the
    // text changes.
    EXPECT_EQ(assist(p, ASSIST_OUTLET, 1), "Object gone (Disconnected) output 2 (Not In Use)");
    // The pvar goes first: its outlets leave the object's.
    t_object *t2 = obj("t2");
    // Frees the pvar's box alone; t2 belongs to another box, so the pointer stays valid for the
    // message below.
    object_free(patcherprobe::boxWithId(patcher, "p2"));
    s_log.clear();
    object_method_long(t2, gensym("int"), 1, nullptr);
    EXPECT_EQ(s_log, (std::vector<std::string>{"int 1"}));
    // A null list head means that the target's outlet has no connections, so the pvar took its own
    // entry out when it was freed.
    EXPECT_EQ(outlet_nth(t2, 0)->o_dll, nullptr) << "no join left behind";
}

TEST_F(Pvar, Arguments)
{
    // Opened before build, because a bad argument is reported while the box is being created.
    kivtest::PostCapture cap;
    build({box("neg", "pvar x -1"), box("n", "pvar 3"), box("both", "pvar y 2")});
    ASSERT_TRUE(obj("neg") && obj("n") && obj("both"));
    EXPECT_EQ(outlet_count(obj("neg")), 0);
    // A number in first place is taken as the outlet count, which leaves the name empty; hence the
    // two spaces in the assist text below.
    EXPECT_EQ(outlet_count(obj("n")), 3);
    EXPECT_EQ(outlet_count(obj("both")), 2);
    EXPECT_EQ(assist(obj("n"), ASSIST_INLET, 0), "Messages for Object  (Disconnected)");
    std::vector<std::string> texts = cap.texts();
    // Exactly one complaint: -1 is refused and gives no outlets, while the counts 3 and 2 pass
    // without a post.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "pvar: bad outlet count argument"), 1) << cap.log();
}

} // namespace

} // namespace KIV_TEST_UNIT
