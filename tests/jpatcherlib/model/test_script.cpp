// The "script" message on real object boxes: argument checks, making and
// naming boxes, placing them, cords, messages, and deleting a box that is
// still running a method.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/linklist.h"
#include "kiv/qelem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using Probe = patcherprobe::Probe<26>;
symbol *K(const char *s) { return gensym(s); }
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// Atoms from words: integers, floats (with a '.') and symbols.
std::vector<t_atom> atoms(const std::vector<std::string> &words)
{
    // A word becomes a number only if all of it reads as one. "1" gives an integer and "1.0" a
    // float, because the integer parse stops at the dot. The tests count on this, as the script
    // verbs treat the two types differently. strtod also takes words such as "inf" and "nan",
    // which would come out as floats.
    std::vector<t_atom> out(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        char *end = nullptr;
        long n = std::strtol(w.c_str(), &end, 10);
        // The test for an empty word is needed because the end pointer then stands on the closing
        // zero at once, and the word would pass as the integer 0.
        if (!w.empty() && *end == 0)
            atom_setlong(&out[i], n);
        else if (double f = std::strtod(w.c_str(), &end); !w.empty() && *end == 0)
            atom_setfloat(&out[i], f);
        else
            atom_setsym(&out[i], gensym(w.c_str()));
    }
    return out;
}

// Each test loads an adder named a, which adds 1, with a cord to a recorder named r. It then sends
// script messages written as lists of words. The script helper turns the words into atoms and
// sends them by typedmess, the way a message reaches a patcher, so the verb lookup and the
// argument checks run too. Results are read from the boxes by name, from the count of cords, from
// posted lines and from what the recorder received.
class Script : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        Probe::registerAs("scripttest_add", "scripttest_rec");
    }
    void SetUp() override
    {
        // Boxes deleted by script are freed from the queue, so it is emptied before a new patcher
        // is loaded.
        sched_dequeue();
        Probe::received().clear();
        patcher = patchers.load(R"({"patcher":{"boxes":[
            {"box":{"kivclass":"newobj","id":"obj-1","text":"scripttest_add 1","varname":"a","patching_rect":[100,50,60,22]}},
            {"box":{"kivclass":"newobj","id":"obj-2","text":"scripttest_rec r","varname":"r","patching_rect":[10,200,90,22]}}],
            "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})");
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        patchers.freeAll();
        sched_dequeue();
    }
    void script(const std::vector<std::string> &words)
    {
        std::vector<t_atom> av = atoms(words);
        typedmess(patcher, K("script"), short(av.size()), av.data());
    }
    // Gives null when no box has the name, which the tests use to check that a box is gone or was
    // never made.
    t_object *named(const char *name) { return jpatcher_getnamedbox(patcher, K(name)); }
    t_rect rectOf(const char *name)
    {
        // The start value is a rectangle no test expects, so a missing box shows up as a failed
        // comparison and not as a crash.
        t_rect r{-1, -1, -1, -1};
        if (t_object *b = named(name))
            jbox_get_patching_rect(b, &r);
        return r;
    }
    long cordCount() { return long(linklist_getsize(P(patcher)->linelist)); }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
};

TEST_F(Script, ArgumentChecksAreExactTypes)
{
    const int L = JPATCHER_SCRIPT_LONG, F = JPATCHER_SCRIPT_FLOAT, S = JPATCHER_SCRIPT_SYM;
    // count is the number of atoms that must be there, and t0 to t2 are the types they must have.
    // More atoms than that are accepted, fewer are not, and a count of 0 accepts an empty message.
    // An integer is not taken for a float, nor a float for an integer.
    struct Case {
        std::vector<std::string> words;
        long count;
        int t0, t1, t2;
        bool ok;
    } cases[] = {
        {{"a", "1", "2"}, 3, S, L, L, true},  {{"a", "1.5", "2"}, 3, S, L, L, false},
        {{"a", "1", "2.5"}, 3, S, L, F, true}, {{"a", "1"}, 3, S, L, L, false},
        {{"a", "1", "2", "extra"}, 3, S, L, L, true}, {{"1", "1", "2"}, 3, S, L, L, false},
        {{}, 0, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av = atoms(c.words);
        EXPECT_EQ(jpatcher_script_validate_args(long(av.size()), av.data(), c.count, c.t0, c.t1, c.t2) != 0, c.ok)
            << ::testing::PrintToString(c.words);
    }
}

TEST_F(Script, WrongMessagesDoNothingAndPostNothing)
{
    std::string before = patcherprobe::patcherJson(patcher);
    kivtest::PostCapture cap;
    // The list mixes unknown verbs, missing arguments, wrong types and names of no box. "0." is
    // there because it becomes a float, which connect does not take as an outlet number.
    for (const std::vector<std::string> &w : std::vector<std::vector<std::string>>{
             {}, {"5", "move", "a"}, {"mvoe", "a", "1", "2"}, {"hidden"}, {"hidden", "3"},
             {"move", "a", "1.5", "2.5"}, {"move", "nobody", "1", "2"}, {"connect", "a", "0.", "r", "0"},
             {"delete", "nobody"}, {"send", "a"}, {"size", "a", "10"}})
        script(w);
    // Put-off work is run before the comparison, so a delayed change would be seen as well.
    sched_dequeue();
    EXPECT_TRUE(cap.lines().empty()) << cap.log();
    EXPECT_EQ(patcherprobe::patcherJson(patcher), before);
    EXPECT_TRUE(Probe::received().empty()) << "\"send\" without a message sends nothing";
}

TEST_F(Script, NewdefaultNamesPlacesAndTurnsIntoTheClass)
{
    // The words after the verb are the name, the position, the class and then the object's own
    // arguments.
    script({"newdefault", "b", "30", "40", "scripttest_add", "5"});
    t_object *b = named("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(jbox_getclassname(b), K("scripttest_add"));
    t_rect r = rectOf("b");
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(jbox_get_hidden(b), 0);

    // Floats place it too; "hidden" hides it; the name moves to the new box.
    script({"hidden", "newdefault", "a", "7.5", "8.5", "scripttest_rec", "q"});
    t_object *a2 = named("a");
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(jbox_getclassname(a2), K("scripttest_rec"));
    EXPECT_EQ(jbox_get_hidden(a2), 1);
    // The old box is looked up by id, since its name now leads to the new one. A name belongs to
    // one box at a time.
    EXPECT_EQ(jbox_get_varname(patcherprobe::boxWithId(patcher, "obj-1")), K("")) << "the old holder lost the name";
    EXPECT_EQ(rectOf("a").x, 7.5);

    // Without a position: the text alone.
    script({"newdefault", "c", "scripttest_add"});
    ASSERT_NE(named("c"), nullptr);
    EXPECT_EQ(jbox_getclassname(named("c")), K("scripttest_add"));
}

TEST_F(Script, NewSendsACreationMessageAndNamesWhatItMade)
{
    // The binding is noted beforehand because "new" has to leave it as it found it. Otherwise
    // later creation messages would end up in the wrong patcher.
    t_object *outerP = K("#P")->thing;
    // After the name comes a whole creation message in the text format, not a class and a position
    // as with newdefault.
    script({"hidden", "new", "nb", "newex", "10", "20", "60", "196617", "scripttest_add", "3"});
    t_object *nb = named("nb");
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(jbox_getclassname(nb), K("scripttest_add"));
    EXPECT_EQ(jbox_get_hidden(nb), 1);
    EXPECT_EQ(P(patcher)->hidenewboxes, 0) << "restored";
    EXPECT_EQ(K("#P")->thing, outerP) << "restored";
    script({"new", "a", "newex", "10", "20", "60", "196617", "scripttest_rec", "z"});
    EXPECT_EQ(jbox_getclassname(named("a")), K("scripttest_rec")) << "the name moves to the new box";
    // The box made before was hidden, and this one is not, so the "hidden" prefix lasted for one
    // message.
    EXPECT_EQ(jbox_get_hidden(named("a")), 0);

    kivtest::PostCapture cap;
    // The inner message makes no box, so there is nothing to name. This is reported in one posted
    // line, and the name stays free.
    script({"new", "ghost", "lcolor", "3"});
    EXPECT_EQ(named("ghost"), nullptr);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "instantiating object via scripting: name=ghost");
}

TEST_F(Script, PlacingBoxes)
{
    script({"newdefault", "b", "0", "0", "scripttest_add"});
    // Taken once before the steps, as the expected values are worked out from where a stands and
    // from the first size of b.
    t_rect a0 = rectOf("a");
    t_rect b0 = rectOf("b");
    // The steps build on each other, so their order matters: from 31, 41 the offset of -1, 9 leads
    // to 30, 50. In offsetfrom, 0 measures from the top left corner of a and 1 from its bottom
    // right. The step with an unknown box leaves b where the step before had put it.
    struct Step {
        std::vector<std::string> words;
        double x, y, w, h; // of "b" afterwards
    } steps[] = {
        {{"move", "b", "30", "40"}, 30, 40, b0.width, b0.height},
        {{"hidden", "move", "b", "31", "41"}, 31, 41, b0.width, b0.height},
        {{"offset", "b", "-1", "9"}, 30, 50, b0.width, b0.height},
        {{"size", "b", "70", "25"}, 30, 50, 70, 25},
        {{"offsetfrom", "b", "a", "0", "5", "-5"}, a0.x + 5, a0.y - 5, 70, 25},
        {{"offsetfrom", "b", "a", "1", "2", "3"}, a0.x + a0.width + 2, a0.y + a0.height + 3, 70, 25},
        {{"offsetfrom", "b", "nobody", "1", "2", "3"}, a0.x + a0.width + 2, a0.y + a0.height + 3, 70, 25},
    };
    for (const Step &s : steps) {
        script(s.words);
        t_rect r = rectOf("b");
        EXPECT_EQ(r.x, s.x) << ::testing::PrintToString(s.words);
        EXPECT_EQ(r.y, s.y) << ::testing::PrintToString(s.words);
        EXPECT_EQ(r.width, s.w) << ::testing::PrintToString(s.words);
        EXPECT_EQ(r.height, s.h) << ::testing::PrintToString(s.words);
    }
    EXPECT_EQ(jbox_get_hidden(named("b")), 0) << "\"hidden\" only changes the making verbs";

    script({"hide", "b"});
    script({"ignoreclick", "b"});
    // Any number other than 0 means on: 3 is read back as 1.
    script({"background", "b", "3"});
    EXPECT_EQ(jbox_get_hidden(named("b")), 1);
    EXPECT_EQ(jbox_get_ignoreclick(named("b")), 1);
    EXPECT_EQ(jbox_get_background(named("b")), 1);
    script({"show", "b"});
    script({"respondtoclick", "b"});
    script({"background", "b", "0"});
    EXPECT_EQ(jbox_get_hidden(named("b")), 0);
    EXPECT_EQ(jbox_get_ignoreclick(named("b")), 0);
    EXPECT_EQ(jbox_get_background(named("b")), 0);
}

TEST_F(Script, NamingExistingBoxesByClassTextAndOrder)
{
    script({"newdefault", "x1", "0", "0", "scripttest_add", "1"});
    script({"newdefault", "x2", "0", "0", "scripttest_add", "2"});
    // The pointers are kept because the verbs below rename these boxes, after which the old names
    // no longer find them.
    t_object *x1 = named("x1"), *x2 = named("x2");
    script({"nth", "newest", "scripttest_add", "1"});
    EXPECT_EQ(named("newest"), x2) << "counting from the newest box";
    // Counting back, the adders are x2, x1 and then the loaded obj-1, which is the third.
    script({"nth", "third", "scripttest_add", "3"});
    EXPECT_EQ(named("third"), patcherprobe::boxWithId(patcher, "obj-1"));
    // Both x1 and obj-1 have the text "scripttest_add 1", and the newer one is chosen.
    script({"class", "one", "scripttest_add", "1"});
    EXPECT_EQ(named("one"), x1) << "the newest box whose text matches";
    script({"class", "none", "scripttest_add", "1.0"});
    EXPECT_EQ(named("none"), nullptr) << "a float is not the integer of the text";
}

TEST_F(Script, ConnectingSendingAndDisconnecting)
{
    script({"newdefault", "b", "0", "0", "scripttest_add", "10"});
    long cords = cordCount();
    kivtest::PostCapture cap;
    script({"hidden", "connect", "b", "0", "r", "0"});
    // The test stops here if the cord was not made, because the first line read next would then be
    // another one.
    ASSERT_EQ(cordCount(), cords + 1);
    t_object *cord = jpatcher_get_firstline(patcher);
    EXPECT_EQ(jpatchline_get_hidden(cord), 1);

    // One of these repeats the new cord and the other the loaded one. Neither may add a second
    // cord, which the count after the disconnect below confirms.
    script({"connect", "b", "0", "r", "0"});
    script({"connect", "a", "0", "r", "0"});
    EXPECT_TRUE(cap.lines().empty()) << "an existing cord is quietly kept: " << cap.log();
    // The recorder has no inlet 4, so this is a real failure and is posted, unlike a repeated
    // cord.
    script({"connect", "b", "0", "r", "4"});
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "script connect: can't make connection (b 0 -> r 4)");

    // A lone number is sent as an int: 5 + 10 = 15 from b. The second message names int itself: 7
    // + 1 = 8 from a.
    script({"send", "b", "5"});
    script({"send", "a", "int", "7"});
    EXPECT_EQ(Probe::received(), (std::vector<std::string>{"r:15", "r:8"}));

    // The line from the failed connect is dropped, so that the count of 1 below stands for the
    // disconnect alone.
    cap.clear();
    script({"disconnect", "b", "0", "r", "0"});
    EXPECT_EQ(cordCount(), cords);
    // The cord is already gone, so asking again changes nothing and is reported.
    script({"disconnect", "b", "0", "r", "0"});
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "script disconnect: connection not found");
}

TEST_F(Script, MessagesFromAtoms)
{
    // A first atom that is a symbol is the message name and the rest are its arguments, while a
    // leading number selects int, float or list. Each case therefore shows which message was
    // chosen by what the recorder understood.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> got;
    } cases[] = {
        {{"4"}, {"r:4"}}, {{"int", "9"}, {"r:9"}},
        // "float" and "list": the recorder understands neither
        {{"2.75"}, {}}, {{"3", "4"}, {}},
    };
    // The messages go straight to the object, past the adder, so the numbers arrive unchanged.
    t_object *rec = jbox_get_object(named("r"));
    for (const Case &c : cases) {
        Probe::received().clear();
        std::vector<t_atom> av = atoms(c.words);
        jpatcher_sendmessage(rec, long(av.size()), av.data());
        EXPECT_EQ(Probe::received(), c.got) << ::testing::PrintToString(c.words);
    }
    Probe::received().clear();
    t_atom obj;
    atom_setobj(&obj, rec);
    // An atom that holds an object cannot name a message, and an empty list holds none, so both
    // send nothing.
    jpatcher_sendmessage(rec, 1, &obj);
    jpatcher_sendmessage(rec, 0, nullptr);
    EXPECT_TRUE(Probe::received().empty());
}

// A box whose method asks its patcher to delete it.
struct SelfDeleter {
    t_object ob;
    // Set while the object is being made and cleared after the delete. The object does not own the
    // patcher.
    t_object *patcher;
};
t_class *s_selfClass = nullptr;
// Counts the objects made and not yet freed, so the test can tell when the free happens without
// touching memory that may be gone.
long s_selfAlive = 0;
void *self_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<SelfDeleter *>(object_alloc(s_selfClass));
    // While a box is being made the symbol leads to its patcher, so it has to be read here and not
    // later in the method.
    x->patcher = K("#P")->thing;
    ++s_selfAlive;
    return x;
}
void self_free(SelfDeleter *) { --s_selfAlive; }
// The delete runs inside the object's own method, and the write after it would hit freed memory if
// the object were freed at once. This is why the patcher has to put the free off.
void self_bang(SelfDeleter *x)
{
    std::vector<t_atom> av = atoms({"delete", "me"});
    typedmess(x->patcher, K("script"), short(av.size()), av.data());
    // Still alive here: the object is used after its box was deleted.
    x->patcher = nullptr;
}

TEST_F(Script, DeletingTheRunningBoxFreesItAfterTheCall)
{
    // The class stays registered for the whole run, so a repeated test must not make it again.
    if (!s_selfClass) {
        using kiv::objsys::as_method;
        s_selfClass = class_new("scripttest_self", as_method(self_new), as_method(self_free), sizeof(SelfDeleter),
                                nullptr, A_GIMME, 0);
        class_addmethod(s_selfClass, as_method(self_bang), "bang", 0);
        class_register(CLASS_BOX, s_selfClass);
    }
    script({"newdefault", "me", "0", "0", "scripttest_self"});
    script({"connect", "me", "0", "r", "0"});
    // Kept because the name is gone after the delete, while the list of boxes still has to be
    // asked about this very box.
    t_object *box = named("me");
    ASSERT_NE(box, nullptr);
    long alive = s_selfAlive, cords = cordCount();
    // The chain is send, bang, delete: when this returns, the box has been taken out from within
    // its own method.
    script({"send", "me", "bang"});
    EXPECT_EQ(named("me"), nullptr) << "unnamed at once";
    EXPECT_EQ(linklist_objptr2index(P(patcher)->boxlist, box), -1) << "out of the patcher at once";
    EXPECT_EQ(s_selfAlive, alive) << "not freed under its own method";
    // The put-off free runs here, after the method has returned.
    sched_dequeue();
    EXPECT_EQ(s_selfAlive, alive - 1) << "freed once the call returned";

    // "remove" and "deleteobj" leave at once too; a patcher freed before
    // the queue runs takes its waiting boxes along.
    t_atom a;
    atom_setobj(&a, named("a"));
    typedmess(patcher, K("remove"), 1, &a);
    EXPECT_EQ(named("a"), nullptr);
    // The cord from a to r went along with the box, without waiting for the queue.
    EXPECT_LT(cordCount(), cords);
    script({"newdefault", "me", "0", "0", "scripttest_self"});
    object_method(patcher, K("deleteobj"), named("me"));
    // The count is back at its first value because one object was freed and another made, and the
    // second one has left the patcher but still waits to be freed.
    EXPECT_EQ(s_selfAlive, alive);
    // The queue is not run before this. The waiting box must be freed with its patcher, or its
    // turn in the queue would come when the patcher no longer exists.
    patchers.freeAll();
    EXPECT_EQ(s_selfAlive, alive - 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
