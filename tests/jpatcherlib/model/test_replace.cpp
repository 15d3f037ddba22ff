// Replacing boxes by a described box, text-format descriptions pasted into
// a patcher, and the patcher's file: saving, naming and file types.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/binbuf.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherscript.h"
#include "kiv/linklist.h"
#include "kiv/qelem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using Probe = patcherprobe::Probe<27>;
symbol *K(const char *s) { return gensym(s); }
// The cast is unchecked and must be given a real patcher. It opens the structure's fields, such as
// the lists and the file names, to the tests.
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// Each test starts from a newly loaded patcher in which obj-9 adds 0, obj-1 adds 1, and two
// recorders called r and s note what reaches them. A test swaps obj-1 for another box through
// replace or a script message, then calls fire and reads Probe::received, so the cords are proved
// by a value passing through them and not just by counting. The paste, save and naming tests use
// parts of the same set-up.
class Replace : public ::testing::Test {
protected:
    // This has to run before any patcher is loaded, since the box texts in SetUp name the two
    // classes registered here.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        Probe::registerAs("replacetest_add", "replacetest_rec");
        fileformat_init();
        jpatcher_registerfileformats();
        jsonwriter_initclass();
    }
    void SetUp() override
    {
        // Work left in the queue is run before the list of received messages is cleared, so
        // nothing from an earlier test can turn up in this one.
        sched_dequeue();
        Probe::received().clear();
        // "a" sits between a source and two recorders: three cords.
        patcher = patchers.load(R"({"patcher":{"boxes":[
            {"box":{"kivclass":"newobj","id":"obj-9","text":"replacetest_add 0","patching_rect":[100,0,60,22]}},
            {"box":{"kivclass":"newobj","id":"obj-1","text":"replacetest_add 1","varname":"a","hint":"adds",
                    "patching_rect":[100,50,60,22]}},
            {"box":{"kivclass":"newobj","id":"obj-2","text":"replacetest_rec r","patching_rect":[10,200,90,22]}},
            {"box":{"kivclass":"newobj","id":"obj-3","text":"replacetest_rec s","patching_rect":[200,200,90,22]}}],
            "lines":[{"patchline":{"source":["obj-9",0],"destination":["obj-1",0]}},
                     {"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}},
                     {"patchline":{"source":["obj-1",0],"destination":["obj-3",0]}}]}})");
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // The patchers are freed first, so that whatever their freeing puts in the queue runs here
        // and not in the next test.
        patchers.freeAll();
        sched_dequeue();
    }
    // {"boxes":[{"box": <box>}]} from the JSON text of one box dictionary.
    t_dictionary *described(const std::string &box)
    {
        return patcherprobe::dictFromJson(R"({"boxes":[{"box":)" + box + "}]}");
    }
    // Puts the dictionary first, where jpatcher_replace looks for it, and appends the other atoms:
    // the boxes to replace, after an optional flag. It frees the dictionary whatever the result,
    // so callers pass a new one each time and must not use it afterwards.
    long replace(t_dictionary *d, std::vector<t_atom> rest)
    {
        std::vector<t_atom> av(1);
        atom_setobj(av.data(), d);
        av.insert(av.end(), rest.begin(), rest.end());
        long r = jpatcher_replace(patcher, K("replace"), long(av.size()), av.data());
        object_free(d);
        return r;
    }
    static t_atom symAtom(const char *s)
    {
        t_atom a;
        atom_setsym(&a, K(s));
        return a;
    }
    static t_atom longAtom(long n)
    {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    }
    // Sends 1 into the object of obj-9, upstream of the box under test. With the loaded patcher, 1
    // + 0 goes on to obj-1, which sends 1 + 1 = 2 to both recorders.
    void fire()
    {
        Probe::received().clear();
        t_atom one = longAtom(1);
        typedmess(jbox_get_object(patcherprobe::boxWithId(patcher, "obj-9")), K("int"), 1, &one);
    }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
};

TEST_F(Replace, KeepsIdNamePlaceOrderAndEveryCord)
{
    // After the replacement this pointer is good for comparing addresses but not for reading.
    t_object *old = patcherprobe::boxWithId(patcher, "obj-1");
    long index = linklist_objptr2index(P(patcher)->boxlist, old);
    long cords = long(linklist_getsize(P(patcher)->linelist));
    // The description gives the place 0, 0 and the size 80 by 22. The checks below expect the old
    // place 100, 50 with the new size, so the position in the description is ignored.
    ASSERT_EQ(replace(described(R"({"kivclass":"newobj","text":"replacetest_add 100","patching_rect":[0,0,80,22]})"),
                      {symAtom("obj-1")}),
              0);
    t_object *now = patcherprobe::boxWithId(patcher, "obj-1");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_EQ(jpatcher_getnamedbox(patcher, K("a")), now);
    t_rect r;
    ASSERT_EQ(jbox_get_patching_rect(now, &r), KERNEL_ERR_NONE);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 22);
    EXPECT_EQ(linklist_objptr2index(P(patcher)->boxlist, now), index) << "same drawing order";
    EXPECT_EQ(long(linklist_getsize(P(patcher)->linelist)), cords);
    EXPECT_EQ(jbox_get_hint(now), K("")) << "without the flag the hint is not kept";
    fire();
    // The value is 1 + 0 + 100 = 101, once for each outgoing cord, so both the incoming cord and
    // the two outgoing ones now end at the new object.
    EXPECT_EQ(Probe::received(), (std::vector<std::string>{"s:101", "r:101"}))
        << "the new object sits in the old cords";
}

TEST_F(Replace, FlagKeepsAttributesAndAMissingSizeKeepsThePosition)
{
    t_object *old = patcherprobe::boxWithId(patcher, "obj-1");
    // This sets a second attribute besides the hint, so the flag is shown to carry over more than
    // one.
    jbox_set_ignoreclick(old, 1);
    t_atom boxAtom;
    atom_setobj(&boxAtom, old);
    // The leading 1 is the flag that keeps the old attributes. The box is named here by an object
    // atom, where the test before used its id as a symbol.
    ASSERT_EQ(replace(described(R"({"kivclass":"newobj","text":"replacetest_add 5"})"), {longAtom(1), boxAtom}), 0);
    t_object *now = patcherprobe::boxWithId(patcher, "obj-1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(jbox_get_hint(now), K("adds"));
    EXPECT_EQ(jbox_get_ignoreclick(now), 1);
    t_rect r;
    ASSERT_EQ(jbox_get_patching_rect(now, &r), KERNEL_ERR_NONE);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
}

TEST_F(Replace, BadArgumentsChangeNothing)
{
    // The patcher is compared as JSON text, which catches a change in any box or cord that gets
    // written out.
    std::string before = patcherprobe::patcherJson(patcher);
    t_atom id = symAtom("obj-1");
    EXPECT_EQ(jpatcher_replace(nullptr, K("replace"), 1, &id), -1);
    // A symbol where the dictionary belongs is refused, with one atom as with two.
    EXPECT_EQ(jpatcher_replace(patcher, K("replace"), 1, &id), -1);
    t_atom two[2] = {id, id};
    EXPECT_EQ(jpatcher_replace(patcher, K("replace"), 2, two), -1) << "no dictionary first";
    // One dictionary has no list of boxes, and the other has a list whose entry holds no box. Both
    // must be refused before the old box is touched.
    EXPECT_NE(replace(patcherprobe::dictFromJson(R"({"lines":[]})"), {id}), 0);
    EXPECT_NE(replace(patcherprobe::dictFromJson(R"({"boxes":[{"nobox":{}}]})"), {id}), 0);
    EXPECT_EQ(replace(described(R"({"kivclass":"newobj","text":"replacetest_add 5"})"), {symAtom("obj-77")}), 0)
        << "a name of no box is passed over";
    // Running the queue first brings out any change that was merely put off.
    sched_dequeue();
    EXPECT_EQ(patcherprobe::patcherJson(patcher), before);
}

TEST_F(Replace, ScriptReplaceKeepsNamePlaceAndCords)
{
    t_atom av[8];
    const char *words[] = {"replace", "a", "newex", nullptr};
    for (int i = 0; i < 3; ++i)
        atom_setsym(av + i, K(words[i]));
    atom_setlong(av + 3, 0);
    atom_setlong(av + 4, 0);
    atom_setlong(av + 5, 70);
    atom_setsym(av + 6, K("replacetest_add"));
    atom_setlong(av + 7, 10);
    // The text-format object box: x y width, then the text.
    t_atom msg[9];
    // The message is put together as replace, a, newex, 0, 0, 70, then an extra number, then the
    // object's text. The first six atoms are copied as they stand, and the two of the text move up
    // one place to make room for that number.
    std::memcpy(msg, av, sizeof(t_atom) * 6);
    atom_setlong(msg + 6, 196617);
    msg[7] = av[6];
    msg[8] = av[7];
    long before = jpatcher_getcount(patcher);
    typedmess(patcher, K("script"), 9, msg);
    EXPECT_EQ(jpatcher_getcount(patcher), before) << "one box in place of the other";
    t_object *now = jpatcher_getnamedbox(patcher, K("a"));
    ASSERT_NE(now, nullptr);
    // The new box takes over the id as well as the name, so anything that refers to obj-1 still
    // finds a box.
    EXPECT_EQ(jbox_get_id(now), K("obj-1"));
    t_rect r;
    ASSERT_EQ(jbox_get_patching_rect(now, &r), KERNEL_ERR_NONE);
    // The message asks for 0, 0 but the box stays where the old one was.
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    // Replacing by script leaves no open list of new boxes behind for a later caller to trip over.
    EXPECT_EQ(jpatcher_getnewobjectssize(patcher), 0) << "the log is dropped";
    fire();
    // The value is 1 + 0 + 10 = 11 at both recorders.
    EXPECT_EQ(Probe::received(), (std::vector<std::string>{"s:11", "r:11"}));
}

TEST_F(Replace, TextFormatDescriptionPastesIntoThisPatcher)
{
    // The box numbers in the fasten line count back from the newest box: 1 is the adder, made
    // first, and 0 is the recorder. Of the five numbers after them, four make the two midpoints
    // expected below.
    const char text[] = "#N vpatcher 10 10 300 300;\n"
                        "#P newex 10 10 60 196617 replacetest_add 2;\n"
                        "#P objectname adder;\n"
                        "#P newex 10 50 60 196617 replacetest_rec t;\n"
                        "#P fasten 1 0 0 0 10 20 30 40 50;\n"
                        "#P pop;\n";
    void *b = binbuf_new();
    // The handle has room for the closing zero, but the length passed to binbuf_text leaves it
    // out. The handle can go right after the call, as the parsed atoms live in the binbuf.
    t_handle h = sysmem_newhandle(sizeof text);
    std::memcpy(*h, text, sizeof text);
    ASSERT_EQ(binbuf_text(b, h, long(std::strlen(text))), 0);
    sysmem_freehandle(h);
    t_object *p = patcherprobe::patcherFromJson(R"({"patcher":{"boxes":[]}})");
    ASSERT_NE(p, nullptr);
    // Counted after p was made, so a rise could come from the paste alone, which must put its
    // boxes into p although the text opens with a patcher of its own.
    long patchersBefore = jpatcher_instancecount();
    EXPECT_EQ(jpatcher_pastefrombinbuf(p, b, 1), 0);
    object_free(b);
    EXPECT_EQ(jpatcher_instancecount(), patchersBefore) << "no new patcher was made";
    EXPECT_EQ(jpatcher_getcount(p), 2);
    // The paste must not leave the symbol bound, or later creation messages would go to this
    // patcher.
    EXPECT_EQ(K("#P")->thing, nullptr);
    t_object *adder = jpatcher_getnamedbox(p, K("adder"));
    ASSERT_NE(adder, nullptr);
    t_object *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_get_box1(cord), adder);
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 2) << "the odd last atom is ignored";
    Probe::received().clear();
    t_atom one;
    atom_setlong(&one, 1);
    typedmess(jbox_get_object(adder), K("int"), 1, &one);
    // The value is 1 + 2 = 3, which arrives only if the pasted cord really joins the two objects.
    EXPECT_EQ(Probe::received(), (std::vector<std::string>{"t:3"}));
    // This patcher was not loaded through the patchers member, so the test frees it itself.
    object_free(p);
}

// A saver that saves when told to.
struct Saver {
    // The object header has to come first, so that a Saver pointer can be used as an object
    // pointer.
    t_object ob;
    // The answer the saver will give: nonzero for saved, 0 for not saved.
    long saves;
    // Counts the calls, so the test can tell that a refused save still went through the saver.
    long asked;
};
// Kept for the whole run, so the class is registered just once even if the test is repeated.
t_class *s_saverClass = nullptr;
// The result travels back through the saved pointer and not as a return value, and a caller may
// pass null there.
void saver_goandsave(Saver *x, t_object *, long *saved)
{
    x->asked++;
    if (saved)
        *saved = x->saves;
}

TEST_F(Replace, SavingTouchesNoFileUnlessASaverSaves)
{
    namespace fs = std::filesystem;
    const std::string dir = kivtest::tempHome() + "/savetest";
    fs::create_directories(dir);
    const std::string file = dir + "/keep.kivpat";
    kivtest::writeFile(file, "{\"patcher\":{}}\n");
    short path = kivtest::pathIdOf(dir);
    kivtest::PostCapture cap;
    // With no saver set the call must fail before opening the file, since opening it for writing
    // would already empty it.
    EXPECT_NE(jpatcher_saveto(patcher, nullptr, "keep.kivpat", path, 0), 0);
    EXPECT_EQ(kivtest::readFile(file), "{\"patcher\":{}}\n") << "the file is not emptied";
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("saving is not available"), std::string::npos);
    // The same holds for a file that does not exist yet: a failed save must not leave an empty one
    // behind.
    EXPECT_NE(jpatcher_saveto(patcher, nullptr, "new.kivpat", path, 0), 0);
    EXPECT_FALSE(fs::exists(dir + "/new.kivpat"));

    if (!s_saverClass) {
        using kiv::objsys::as_method;
        s_saverClass = class_new("replacetest_saver", nullptr, nullptr, sizeof(Saver), nullptr, 0, 0);
        class_addmethod(s_saverClass, as_method(saver_goandsave), "goandsave", A_CANT, 0);
        class_register(CLASS_NOBOX, s_saverClass);
    }
    auto *saver = static_cast<Saver *>(object_alloc(s_saverClass));
    // The patcher merely borrows the saver, which is why the pointer is cleared below before the
    // saver is freed. Otherwise the patcher would still hold it at tear-down.
    P(patcher)->saver = &saver->ob;
    saver->saves = 1;
    EXPECT_EQ(jpatcher_saveto(patcher, nullptr, "keep.kivpat", path, 0), 0);
    saver->saves = 0;
    // The saver was asked but reports nothing saved, and jpatcher_saveto passes that on as a
    // failure.
    EXPECT_NE(jpatcher_saveto(patcher, nullptr, "keep.kivpat", path, 0), 0);
    EXPECT_EQ(saver->asked, 2);
    P(patcher)->saver = nullptr;
    object_free(saver);
}

TEST_F(Replace, FileTypesAndNames)
{
    // The type follows from the namespace of the patcher's classes, and an empty one falls back to
    // JSON. The function and the attribute are both read, as they must agree.
    struct Case {
        const char *ns;
        const char *type;
    } cases[] = {{"box", "JSON"}, {"dsp.zun", "zDSP"}, {"", "JSON"}};
    for (const Case &c : cases) {
        P(patcher)->classnamespace = K(c.ns);
        EXPECT_EQ(jpatcher_getfiletype(patcher), K(c.type)) << c.ns;
        EXPECT_EQ(object_attr_getsym(patcher, K("filetype")), K(c.type)) << c.ns;
    }
    // The loop ended with an empty namespace, so the usual one is put back before the names are
    // tested.
    P(patcher)->classnamespace = K("box");
    // The suffix is cut from the name but kept in the file name, and the path id is stored with
    // them.
    jpatcher_filename(patcher, "tune.kivpat", 5);
    EXPECT_EQ(P(patcher)->name, K("tune"));
    EXPECT_EQ(P(patcher)->filename, K("tune.kivpat"));
    EXPECT_EQ(P(patcher)->pathid, 5);
    jpatcher_filename(patcher, "notes.txt", 5);
    EXPECT_EQ(P(patcher)->name, K("notes.txt")) << "a suffix of another type stays";
    P(patcher)->converted = 1;
    // For a converted patcher the name becomes old and the new file goes into originalfilename,
    // while filename keeps notes.txt from the call before.
    jpatcher_filename(patcher, "old.kivpat", 5);
    EXPECT_EQ(P(patcher)->name, K("old"));
    EXPECT_EQ(P(patcher)->originalfilename, K("old.kivpat"));
    EXPECT_EQ(P(patcher)->filename, K("notes.txt")) << "a converted patcher keeps its file name";
    P(patcher)->converted = 0;
    P(patcher)->pathid = 0;
}

TEST_F(Replace, PrototypeFileHoldsTheOneBox)
{
    namespace fs = std::filesystem;
    const std::string dir = kivtest::tempHome() + "/prototest";
    fs::create_directories(dir);
    short path = kivtest::pathIdOf(dir);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    // A prototype needs a box, so a null one is refused even with a good name.
    EXPECT_NE(jpatcher_writeprototype(patcher, nullptr, nullptr, "none", path), 0);
    // A name must be one plain file name: a slash, the parent directory or nothing at all is
    // refused.
    for (const char *bad : {"../escape", "sub/name", "..", ""})
        EXPECT_NE(jpatcher_writeprototype(patcher, box, nullptr, bad, path), 0) << bad;
    // This is where "../escape" would have ended up, one level above the target directory.
    EXPECT_FALSE(fs::exists(kivtest::tempHome() + "/escape.kivproto"));
    ASSERT_EQ(jpatcher_writeprototype(patcher, box, nullptr, "adder", path), 0);
    const std::string text = kivtest::readFile(dir + "/adder.kivproto");
    t_dictionary *d = patcherprobe::dictFromJson(text);
    long n = 0;
    t_atom *boxes = nullptr;
    // The list of boxes sits at the top level of the file, not inside a patcher entry, and so has
    // the same shape as the description that replace takes.
    ASSERT_EQ(dictionary_getatoms(d, K("boxes"), &n, &boxes), KERNEL_ERR_NONE);
    EXPECT_EQ(n, 1);
    // The box's text is in the file, so the prototype can make the same object with its argument
    // again.
    EXPECT_NE(text.find("replacetest_add 1"), std::string::npos);
    EXPECT_EQ(text.find("replacetest_rec"), std::string::npos) << "only the one box";
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
