// A patcher's explicit dependencies: the list operations and their refusals,
// the "dependency" message with undo and redo through the controller, the
// saved form (also with a project), and the dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dependencylist.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using Entries = std::vector<std::pair<std::string, std::string>>;

// These are multi-character literals, so each code is an integer. An entry is identified by its
// name together with this code, and list() turns the code back into the four letters the
// expectations use.
constexpr t_fourcc kText = 'TEXT', kJson = 'JSON', kFold = 'fold';

// Records what a patcher's dependency helpers send it: the dependencies
// window's "updatedependencies" and a project's "add", "addfolder", "update".
struct Recorder {
    // The object header comes first so that a Recorder pointer can also be used as a plain
    // t_object pointer.
    t_object ob;
};
// Filled by the first newRecorder() call and kept for the rest of the run, so the class is
// registered once however many tests ask for a recorder.
t_class *s_recorder = nullptr;
// One log is shared by all recorders, whether a test uses one as editor or as project. SetUp
// empties it, so a test sees only what was sent after its patcher was loaded.
std::vector<std::string> &heard()
{
    static std::vector<std::string> log;
    return log;
}
void rec_update(Recorder *) { heard().push_back("updatedependencies"); }
// The path number varies between runs, so the log keeps only whether it was nonzero.
void rec_add(Recorder *, symbol *name, long path) { heard().push_back(std::string("add ") + name->name + (path ? " path" : " nopath")); }
void rec_addfolder(Recorder *, long path) { heard().push_back(path ? "addfolder path" : "addfolder nopath"); }
void rec_projupdate(Recorder *) { heard().push_back("update"); }

// The caller owns the new object and has to free it; the fixture does not track recorders.
t_object *newRecorder()
{
    if (!s_recorder) {
        using kiv::objsys::as_method;
        s_recorder = class_new("deptest_recorder", nullptr, nullptr, sizeof(Recorder), nullptr, 0, 0);
        // A_CANT methods receive raw C arguments without type checking, so the signatures of the
        // rec_ functions must match what the sender passes.
        class_addmethod(s_recorder, as_method(rec_update), "updatedependencies", A_CANT, 0);
        class_addmethod(s_recorder, as_method(rec_add), "add", A_CANT, 0);
        class_addmethod(s_recorder, as_method(rec_addfolder), "addfolder", A_CANT, 0);
        class_addmethod(s_recorder, as_method(rec_projupdate), "update", A_CANT, 0);
        class_register(gensym("nobox"), s_recorder);
    }
    return static_cast<t_object *>(object_alloc(s_recorder));
}

// Each test starts with one empty patcher and its controller. Patchers pushed into the patchers
// member are freed in TearDown, so tests must not free p themselves.
class PatcherDependencies : public ::testing::Test {
protected:
    Patchers patchers;
    t_object *p = nullptr;
    t_object *ctl = nullptr;

    void SetUp() override
    {
        // The classes and file formats are set up before the patcher is loaded. This runs before
        // each test, so the init calls have to tolerate being repeated.
        ASSERT_TRUE(initPatcherModel());
        jpatchercontroller_initclass();
        dependency_initclass();
        dependencylist_initclass();
        fileformat_init();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
        ctl = jpatcher_get_controller(p);
        ASSERT_NE(ctl, nullptr);
        heard().clear();
    }
    void TearDown() override { patchers.freeAll(); }

    // Reads the list through the public accessors, in list order. Without an argument it reads the
    // fixture's patcher; a type that has no symbol comes out as an empty string.
    Entries list(t_object *patcher = nullptr)
    {
        Entries out;
        patcher = patcher ? patcher : p;
        for (long i = 0; i < jpatcher_getnumdependencies(patcher); ++i) {
            symbol *name = nullptr;
            t_fourcc type = 0;
            EXPECT_EQ(jpatcher_getdependencyat(patcher, i, &name, &type), 0);
            symbol *t = nullptr;
            fileformat_filetypetosym(type, &t);
            out.emplace_back(name->name, t ? t->name : "");
        }
        return out;
    }
    // The whole text becomes the arguments of one "dependency" message: "add notes.txt" sends the
    // atoms add and notes.txt. The result is dropped, so a refused edit shows only as an unchanged
    // list().
    void send(const std::string &text)
    {
        t_atom *av = nullptr;
        long ac = 0;
        ASSERT_EQ(atom_setparse(&ac, &av, text.c_str()), KERNEL_ERR_NONE);
        object_method_typed(p, gensym("dependency"), ac, av, nullptr);
        sysmem_freeptr(av);
    }
};

TEST_F(PatcherDependencies, ListKeepsNameAndTypeUniqueAndRefusesWhatIsNotThere)
{
    t_object *editor = newRecorder();
    // Stored as a reference only, so the patcher does not own the recorder and the test frees it
    // at the end.
    object_obex_storeflags(p, gensym("dependencies_editor"), editor, OBJ_FLAG_REF);
    struct Step {
        long (*op)(t_object *);
        long result;
    };
    // The steps build on each other. After the adds the list is a.txt TEXT, a.txt JSON, media
    // fold, which puts the JSON entry at index 1. Removing a.txt with type 0 takes the TEXT entry,
    // so pics replaces media at index 1 and index 2 is then past the end.
    const Step steps[] = {
        {[](t_object *x) { return jpatcher_adddependency(x, gensym("a.txt"), kText); }, 0},
        {[](t_object *x) { return jpatcher_adddependency(x, gensym("a.txt"), kText); }, -1}, // same pair
        {[](t_object *x) { return jpatcher_adddependency(x, gensym("a.txt"), 0); }, -1},     // type 0 matches any
        {[](t_object *x) { return jpatcher_adddependency(x, gensym("a.txt"), kJson); }, 0},  // another type
        {[](t_object *x) { return jpatcher_adddependency(x, gensym("media"), kFold); }, 0},
        {[](t_object *x) { return jpatcher_getdependencyindex(x, gensym("a.txt"), kJson); }, 1},
        {[](t_object *x) { return jpatcher_getdependencyindex(x, gensym("zzz"), 0); }, -1},
        {[](t_object *x) { return jpatcher_removedependency(x, gensym("a.txt"), 0); }, 0},   // the first of two
        {[](t_object *x) { return jpatcher_removedependency(x, gensym("zzz"), 0); }, -1},
        {[](t_object *x) { return jpatcher_removedependencyat(x, 7); }, -1},
        {[](t_object *x) { return jpatcher_setdependencyat(x, 1, gensym("pics"), kFold); }, 0},
        {[](t_object *x) { return jpatcher_setdependencyat(x, 2, gensym("pics"), kFold); }, -1},
    };
    // Five of the twelve steps notify the editor: the three adds that succeed, the removal of
    // a.txt, and the removal at index 7. Removing the unknown name and both replacements send
    // nothing.
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(steps[i].op(p), steps[i].result) << "step " << i;
    EXPECT_EQ(list(), (Entries{{"a.txt", "JSON"}, {"pics", "fold"}}));
    // Told after each add that was not a duplicate and each removal at an
    // index, also one out of range.
    EXPECT_EQ(heard().size(), 5u);

    // Both outputs start with nonzero values so the checks can tell that a failed lookup clears
    // them. Index 2 is the first one past the two entries.
    symbol *name = gensym("x");
    t_fourcc type = 1;
    EXPECT_EQ(jpatcher_getdependencyat(p, 2, &name, &type), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(jpatcher_adddependency(nullptr, gensym("a"), 0), -1);
    EXPECT_EQ(jpatcher_getnumdependencies(nullptr), 0);
    jpatcher_cleardependencies(p);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 0);
    EXPECT_EQ(jpatcher_removedependencyat(p, 0), -1);
    object_free(editor);
}

TEST_F(PatcherDependencies, MessageEditsUndoAndRedoThroughTheController)
{
    send("add notes.txt");
    send("addfolder media");
    send("add notes.txt"); // a duplicate records nothing
    EXPECT_EQ(list(), (Entries{{"notes.txt", "TEXT"}, {"media", "fold"}}));
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "adddependency");

    // The duplicate add left no undo step, so this undo takes back the media folder. Had it been
    // recorded, the list would still hold both entries here.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(list(), (Entries{{"notes.txt", "TEXT"}}));
    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_EQ(list(), (Entries{{"notes.txt", "TEXT"}, {"media", "fold"}}));

    send("remove notes.txt");
    EXPECT_EQ(list(), (Entries{{"media", "fold"}}));
    // Undoing a removal appends the entry: notes.txt was first and comes back last. Undoing
    // "clear", further down, does restore the order.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(list(), (Entries{{"media", "fold"}, {"notes.txt", "TEXT"}}));
    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_EQ(list(), (Entries{{"media", "fold"}}));

    send("add score.json");
    send("add clip.aif");
    // The list is now media, score.json, clip.aif. It is captured rather than spelled out, so the
    // later checks do not depend on the type codes chosen for the two new files.
    const Entries three = list();
    ASSERT_EQ(three.size(), 3u);
    send("clear");
    EXPECT_TRUE(list().empty());
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(list(), three) << "restored in their order";
    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_TRUE(list().empty());
    // Brings the three entries back once more, because the next steps need them.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);

    send("removeat 1");
    EXPECT_EQ(list(), (Entries{three[0], three[2]}));
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    // Only the count is compared, since an undone removal need not return to its old place. Index
    // 0 was not touched, so the replacement below can still be checked against three[0].
    EXPECT_EQ(list().size(), 3u);

    // Calling the controller directly exposes the result code, which send() discards.
    ASSERT_EQ(jpatchercontroller_setdependencyat(ctl, 0, gensym("other.txt"), kText), 0);
    EXPECT_EQ(list()[0], (std::pair<std::string, std::string>{"other.txt", "TEXT"}));
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(list()[0], three[0]);

    // The first four words need an argument; nothing else edits the list.
    const Entries before = list();
    // Covers words without their argument, an index past the three entries, a name that is not
    // listed and an unknown word.
    for (const char *text : {"add", "remove", "removeat 9", "remove nothere", "frobnicate x", "addfolder"})
        send(text);
    EXPECT_EQ(list(), before);
    EXPECT_EQ(jpatchercontroller_removedependencyat(ctl, 9), -1);
    t_atom a[1];
    atom_setsym(a, gensym(""));
    EXPECT_EQ(jpatchercontroller_adddependency_imp(ctl, gensym("adddependency"), 1, a), -1);
}

TEST_F(PatcherDependencies, SavedWithThePatcherAndReadBack)
{
    ASSERT_EQ(jpatcher_adddependency(p, gensym("notes.txt"), kText), 0);
    ASSERT_EQ(jpatcher_adddependency(p, gensym("media"), kFold), 0);
    const std::string json = patcherJson(p);
    EXPECT_NE(json.find("\"dependencies\""), std::string::npos) << json;
    // Loaders hand a patcher its "patcher" dictionary.
    t_dictionary *file = dictFromJson(json);
    // The inner dictionary belongs to file, so file may be freed only after jpatcher_new has read
    // it. The comparison comes after that, so the new patcher's entries must not depend on the
    // dictionary.
    t_object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("patcher"), &inner), KERNEL_ERR_NONE);
    t_atom a;
    atom_setobj(&a, inner);
    t_object *q = jpatcher_new(gensym("jpatcher"), 1, &a);
    object_free(file);
    ASSERT_NE(q, nullptr);
    // Hands the second patcher to the fixture, which frees it in TearDown.
    patchers.push_back(q);
    EXPECT_EQ(list(q), list());

    // Restoring adds to what is there and skips duplicates; a dictionary
    // without the key empties the list.
    t_dictionary *d = dictFromJson(R"({"dependencies":[{"name":"media","type":"fold"},{"name":"x.txt","type":"TEXT"}]})");
    // media with type fold is already there and is skipped, so two entries plus x.txt make three.
    ASSERT_EQ(jpatcher_restoredependencies(q, d), 0);
    EXPECT_EQ(list(q), (Entries{{"notes.txt", "TEXT"}, {"media", "fold"}, {"x.txt", "TEXT"}}));
    object_free(d);
    d = dictFromJson(R"({"other":1})");
    ASSERT_EQ(jpatcher_restoredependencies(q, d), 0);
    EXPECT_EQ(jpatcher_getnumdependencies(q), 0);
    object_free(d);

    jpatcher_cleardependencies(p);
    EXPECT_EQ(patcherJson(p).find("\"dependencies\""), std::string::npos) << "an empty list writes no key";
}

TEST_F(PatcherDependencies, APatchersProjectTakesItsDependencies)
{
    // This is the only one of the three restored entries that exists on disk, which decides what
    // the project is given.
    const std::string file = kivtest::tempHome() + "/deptest_project_file.txt";
    kivtest::writeFile(file, "x");
    t_object *project = newRecorder();
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    // With a project set, the patcher still accepts dependencies in its own list, but saving
    // writes no "dependencies" key.
    x->project = project;
    ASSERT_EQ(jpatcher_adddependency(p, gensym("kept.txt"), kText), 0);
    t_dictionary *out = dictionary_new();
    ASSERT_EQ(jpatcher_savedependencies(p, out), 0);
    EXPECT_FALSE(dictionary_hasentry(out, gensym("dependencies")));
    object_free(out);
    // Emptied so that the count of zero after the restore speaks for the restore alone.
    jpatcher_cleardependencies(p);

    t_dictionary *d = dictFromJson(R"({"dependencies":[{"name":"no_such_folder_here","type":"fold"},{"name":")" + file +
                                   R"(","type":"TEXT"},{"name":"/no/such/place/y.txt","type":"TEXT"}]})");
    ASSERT_EQ(jpatcher_restoredependencies(p, d), 0);
    // The missing folder and file are dropped, and the existing file arrives under its bare name
    // with a path, followed by a single update. The log was not cleared in between, so this also
    // shows that adding kept.txt told the project nothing.
    EXPECT_EQ(heard(), (std::vector<std::string>{"add deptest_project_file.txt path", "update"}));
    EXPECT_EQ(jpatcher_getnumdependencies(p), 0) << "the patcher keeps none of them";
    object_free(d);
    // Detached before it is freed, so that the patcher holds no dangling project pointer when
    // TearDown frees it.
    x->project = nullptr;
    object_free(project);
}

TEST_F(PatcherDependencies, DumpsPostTheListAndTheDependencyListObject)
{
    send("add missing_file.txt");
    send("addfolder media");
    // Capturing starts after the two adds, so anything they post stays out of the comparison.
    kivtest::PostCapture cap;
    send("dump");
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"patcher dependencies:", "  missing_file.txt (TEXT)", "  media (fold)"}));
    cap.clear();
    send("dumpall");
    std::vector<std::string> lines;
    for (std::string t : cap.texts()) {
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        lines.push_back(t);
    }
    // One header line plus six lines for each of the two entries makes 13. It is an assertion
    // because the range up to begin() + 7 below needs those lines to exist.
    ASSERT_GE(lines.size(), 13u) << cap.log();
    EXPECT_EQ(lines[0], "dependencies: 2 total");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 7),
              (std::vector<std::string>{"  name=missing_file.txt", "    type=" + std::to_string(long(kText)),
                                        "    flags=DEPENDENCY_FLAG_EXPLICIT", "    diskfilemodtime=1904-01-01 00:00:00",
                                        "    diskfilesize=0", "    sources=[]"}));
    // The local variable hides the fixture's list() from here on. A second request returns the
    // same object, held in the patcher's dependencylistobject field until "cleardependencylist"
    // resets it to null.
    t_dependencylist *list = jpatcher_getdependencylist(p);
    EXPECT_EQ(jpatcher_getdependencylist(p), list) << "kept";
    send("cleardependencylist");
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(p)->dependencylistobject, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
