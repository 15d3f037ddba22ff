// The bpatcher box without views: the older text form's arguments, the args
// limit, noscroll, long names, the "#BP" binding, embedding, background
// modes, hit testing without a view, the context menu and the embedded
// contents as a dictionary.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/bpatcher_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/jbpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kivtest.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using patcherprobe::Patchers;

// Exercises the bpatcher box on patchers loaded from JSON text. bpBox writes one box, parentWith
// wraps boxes in a patcher tied to a folder and loads it, and box finds the t_jbpatcher by its id;
// the tests then set attributes or send messages and read back fields, port counts and posted
// lines. Loaded patchers are released in TearDown, so a test frees by hand just what it obtained
// itself or wants gone early. The binding of the symbol "#BP" is global and outlasts a test, which
// is why several tests clear it at their end.
symbol *S(const char *s) { return gensym(s); }

// A file-held box of bpatcher_held (its inlet adds #1) and its patcher.
std::string bpBox(const char *id, const std::string &attrs)
{
    // attrs is pasted in as raw JSON members without a leading comma. The comma is added here, and
    // only when attrs is not empty, since a trailing one would make the text malformed.
    return std::string(R"({"box":{"kivclass":"bpatcher","id":")") + id +
           R"(","patching_rect":[20.0,20.0,100.0,100.0])" + (attrs.empty() ? "" : "," + attrs) + "}}";
}

// One inlet wired to one outlet. The text has to start with its opening brace, because
// BackgroundModesColourTheHeldPatcher skips the first character to merge these members into
// another object.
const char *kHeldContents = R"({"boxes":[{"box":{"kivclass":"inlet","id":"obj-1","patching_rect":[20.0,20.0,30.0,30.0]}},)"
                            R"({"box":{"kivclass":"outlet","id":"obj-2","patching_rect":[20.0,80.0,30.0,30.0]}}],)"
                            R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]})";

class Bpatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jpatcher_registerfileformats();
        jsonwriter_initclass();
        jbpatcher_initclass();
        // The default path is global to the process, so TearDown puts this value back whatever a
        // test or a load did to it.
        savedPath = path_getdefault();
        fixtures = kivtest::pathIdOf(patcherprobe::fixtureDir());
    }
    void TearDown() override
    {
        patchers.freeAll();
        path_setdefault(savedPath, 0);
    }
    // A parent patcher in the folder (the fixtures by default): its boxes
    // find files there.
    t_object *parentWith(const std::vector<std::string> &boxes, short folder = 0)
    {
        // "vol" is inserted right after the opening brace and followed by a comma, so the
        // generated patcher text must already hold at least one member. A folder of 0 selects the
        // fixtures folder.
        std::string text = kivtest::json::patcher(boxes, {});
        text.insert(1, R"("vol":)" + std::to_string(folder ? folder : fixtures) + ",");
        return patchers.load(text);
    }
    t_jbpatcher *box(t_object *patcher, const char *id)
    {
        return jbpatcher_cast(patcherprobe::boxWithId(patcher, id));
    }
    Patchers patchers;
    short savedPath = 0, fixtures = 0;
};

std::vector<std::string> atomTexts(long ac, t_atom *av)
{
    // Atoms are converted one at a time so that the result has one string per atom, even where a
    // symbol contains spaces. atom_gettext allocates the text, which is freed here after copying.
    std::vector<std::string> out;
    for (long i = 0; i < ac; ++i) {
        char *text = nullptr;
        long size = 0;
        atom_gettext(1, av + i, &size, &text, 0);
        out.push_back(text ? text : "");
        sysmem_freeptr(text);
    }
    return out;
}

// The "<absent>" marker keeps a missing key apart from a key that is present with no atoms, which
// gives an empty list. The atoms are read in place and not freed here, unlike the array in parse.
std::vector<std::string> entry(t_dictionary *d, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &ac, &av) != KERNEL_ERR_NONE)
        return {"<absent>"};
    return atomTexts(ac, av);
}

std::vector<t_atom> parse(const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    // The atoms are copied into the vector so that the parsed array can be freed at once and
    // callers have nothing to release.
    std::vector<t_atom> out(av, av + ac);
    sysmem_freeptr(av);
    return out;
}

// The first six atoms are the rectangle and the offset. A symbol in seventh place is the name, a
// number after that is the flag word, and the rest become args. Flag word 3 gives noscroll 0 and 7
// gives noscroll 1, with border and embed 1 in both rows. The 1.7 row expects "1.", so coordinates
// are truncated rather than rounded. With five atoms the call fails and leaves none of the keys
// behind.
TEST(BpatcherStdargs, OldFormArgumentsBecomeBoxKeys)
{
    struct Case {
        const char *args;
        kernel_err result;
        std::vector<std::string> rect, offset, name, border, embed, noscroll, args_;
    };
    const std::vector<std::string> none = {"<absent>"};
    const Case cases[] = {
        {"10 20 100 80 -5 -7 foo 3 a b", KERNEL_ERR_NONE, {"10.", "20.", "100.", "80."}, {"-5.", "-7."}, {"foo"},
         {"1"}, {"1"}, {"0"}, {"a", "b"}},
        {"1 2 3 4 5 6", KERNEL_ERR_NONE, {"1.", "2.", "3.", "4."}, {"5.", "6."}, none, none, none, none, none},
        // A seventh atom that is no symbol is the flag word; no name.
        {"1 2 3 4 5 6 7 x 9", KERNEL_ERR_NONE, {"1.", "2.", "3.", "4."}, {"5.", "6."}, none, {"1"}, {"1"}, {"1"},
         {"x", "9"}},
        // A name without a flag word: the rest are args.
        {"1.7 2 3 4 5 6 bar baz", KERNEL_ERR_NONE, {"1.", "2.", "3.", "4."}, {"5.", "6."}, {"bar"}, none, none, none,
         {"baz"}},
        {"1 2 3 4 5", KERNEL_ERR_GENERIC, none, none, none, none, none, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // A new dictionary per row, so that a key written for one row cannot hide its absence in
        // the next.
        t_dictionary *d = dictionary_new();
        std::vector<t_atom> av = parse(c.args);
        EXPECT_EQ(jbpatcher_stdargs(d, S("bpatcher"), long(av.size()), av.data()), c.result);
        EXPECT_EQ(entry(d, "patching_rect"), c.rect);
        EXPECT_EQ(entry(d, "offset"), c.offset);
        EXPECT_EQ(entry(d, "name"), c.name);
        EXPECT_EQ(entry(d, "border"), c.border);
        EXPECT_EQ(entry(d, "embed"), c.embed);
        EXPECT_EQ(entry(d, "noscroll"), c.noscroll);
        EXPECT_EQ(entry(d, "args"), c.args_);
        object_free(d);
    }
    std::vector<t_atom> six = parse("1 2 3 4 5 6");
    // The six atoms are valid by themselves, so the error comes from the null dictionary.
    EXPECT_EQ(jbpatcher_stdargs(nullptr, S("bpatcher"), 6, six.data()), KERNEL_ERR_GENERIC);
}

TEST_F(Bpatcher, ArgsKeepAtMost256WithAWarning)
{
    t_object *p = parentWith({bpBox("obj-1", "")});
    t_jbpatcher *x = box(p, "obj-1");
    ASSERT_TRUE(x);
    std::vector<t_atom> many(300);
    // Each atom holds its own index, so the value shows which part survives: 255 in slot 255 means
    // the first 256 were kept, whereas keeping the last 256 would put 299 there.
    for (size_t i = 0; i < many.size(); ++i)
        atom_setlong(&many[i], t_atom_long(i));
    kivtest::PostCapture cap;
    object_attr_setvalueof(x, S("args"), long(many.size()), many.data());
    EXPECT_EQ(x->argc, JBPATCHER_MAXARGS);
    EXPECT_EQ(atom_getlong(x->argv + 255), 255);
    bool warned = false;
    // The whole capture is searched, because other lines may be posted around the warning.
    for (const auto &l : cap.lines())
        warned |= l.kind == POSTKIND_WARNING && l.text.find("256") != std::string::npos;
    EXPECT_TRUE(warned);
}

// Both names stand for one state: noscroll 1 is stored as lockeddragscroll 0 and is inverted again
// when read. Code that changes either side has to keep the two opposite.
TEST_F(Bpatcher, NoscrollIsTheNegationOfLockeddragscroll)
{
    t_object *p = parentWith({bpBox("obj-1", "")});
    t_jbpatcher *x = box(p, "obj-1");
    ASSERT_TRUE(x);
    object_attr_setlong(x, S("noscroll"), 1);
    EXPECT_EQ(object_attr_getlong(x, S("noscroll")), 1);
    EXPECT_EQ(x->lockeddragscroll, 0);
    object_attr_setlong(x, S("noscroll"), 0);
    EXPECT_EQ(x->lockeddragscroll, 1);
    EXPECT_EQ(object_attr_getlong(x, S("noscroll")), 0);
    // Setting without atoms must report an error and leave the stored value alone, not fall back
    // to a default.
    EXPECT_NE(object_attr_setvalueof(x, S("noscroll"), 0, nullptr), KERNEL_ERR_NONE);
    EXPECT_EQ(x->lockeddragscroll, 1);
}

// Whether a patcher was found shows in several fields that must agree: haspatcher and fileflag are
// set together, bogus is their opposite, and the inlet count is 1 for the fixture and 0 for a
// failed load. The name may be given with or without its extension. The overlong names have to end
// in the same posted error as a name that does not exist.
TEST_F(Bpatcher, FileHeldAndMissingAndOverlongNames)
{
    const std::string tooLongForFile(600, 'a'), tooLongForPath(3000, 'b');
    struct Case {
        std::string name;
        bool held;
        const char *error;
    } cases[] = {
        {"bpatcher_held", true, nullptr},
        {"bpatcher_held.kivpat", true, nullptr},
        {"foo", false, "error loading patcher foo"},
        {tooLongForFile, false, "error loading patcher aaaa"},
        {tooLongForPath, false, "error loading patcher bbbb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        kivtest::PostCapture cap;
        t_object *p = parentWith({bpBox("obj-1", R"("name":")" + c.name + R"(")")});
        t_jbpatcher *x = box(p, "obj-1");
        ASSERT_TRUE(x);
        EXPECT_EQ(x->haspatcher != 0, c.held);
        EXPECT_EQ(x->b.bogus != 0, !c.held);
        EXPECT_EQ(x->fileflag != 0, c.held);
        EXPECT_EQ(jbox_numinlets(&x->b.b_ob), c.held ? 1 : 0);
        // On success the stored name is the file's full name, so "bpatcher_held" without an
        // extension is expected to gain one.
        if (c.held)
            EXPECT_STREQ(x->name->name, "bpatcher_held.kivpat");
        // found starts true where no message is expected. Otherwise the error has to match at the
        // start of a line, so the text after the first characters of an overlong name may be cut.
        bool found = !c.error;
        for (const auto &l : cap.lines())
            found |= c.error && l.kind == POSTKIND_ERROR && l.text.rfind(c.error, 0) == 0;
        EXPECT_TRUE(found);
    }
}

// Loading a box with embedded contents binds "#BP" to that box and covers the earlier binding.
// Freed newest first, the binding steps back from bb to ba to the sentinel. Freed oldest first, it
// stays on bb while a goes, and freeing b must then pass over the dead ba and land on the
// sentinel.
TEST_F(Bpatcher, FreeGivesBackTheBindingItCovered)
{
    symbol *bp = S("#BP");
    t_object sentinel{};
    const std::string embedded = R"("embed":1,"patcher":)" + std::string(kHeldContents);
    // Freed newest first, and oldest first: "#BP" never names a freed box.
    for (bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest first" : "oldest first");
        bp->thing = &sentinel;
        t_object *a = parentWith({bpBox("obj-1", embedded)});
        t_object *ba = patcherprobe::boxWithId(a, "obj-1");
        EXPECT_EQ(bp->thing, ba);
        t_object *b = parentWith({bpBox("obj-1", embedded)});
        t_object *bb = patcherprobe::boxWithId(b, "obj-1");
        EXPECT_EQ(bp->thing, bb);
        if (newestFirst) {
            object_free(b);
            EXPECT_EQ(bp->thing, ba);
            object_free(a);
        } else {
            object_free(a);
            EXPECT_EQ(bp->thing, bb);
            object_free(b);
        }
        EXPECT_EQ(bp->thing, &sentinel);
        // The patchers were freed by hand above, so they are dropped from the fixture's list
        // before TearDown frees what is left in it.
        patchers.clear();
    }
    // The sentinel lives on this function's stack, so the global symbol must not keep pointing at
    // it after the return.
    bp->thing = nullptr;
}

TEST_F(Bpatcher, EmbedKeepsTheContentsAndUnembedReloads)
{
    t_object *p = parentWith({bpBox("obj-1", R"("name":"bpatcher_held","args":[4,"x"])")});
    t_jbpatcher *x = box(p, "obj-1");
    ASSERT_TRUE(x && x->haspatcher);
    // Kept to compare addresses. Once the box has been unembedded this pointer may refer to a
    // freed patcher, so it must not be dereferenced from then on.
    t_object *held = x->b.object;
    // Embedding turns the loaded patcher into the box's own contents in place: the object stays
    // the same, while its link to the file is cut by clearing fileflag and pathid, and the name
    // can no longer be edited.
    object_attr_setlong(x, S("embed"), 1);
    EXPECT_EQ(x->b.object, held);
    EXPECT_EQ(x->fileflag, 0);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(held)->pathid, 0);
    EXPECT_TRUE(object_attr_getdisabled(x, S("name")));

    // Embedded: new args wait for a reload.
    kivtest::PostCapture cap;
    t_atom seven;
    atom_setlong(&seven, 7);
    object_attr_setvalueof(x, S("args"), 1, &seven);
    EXPECT_EQ(x->b.object, held);
    // Asserted first, because back() on an empty list is undefined.
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_NE(cap.lines().back().text.find("args will be updated when patcher is reloaded"), std::string::npos);

    // Going back to file-held discards the embedded contents and loads the named file again, hence
    // a different object. The name must therefore have survived while its attribute was disabled.
    object_attr_setlong(x, S("embed"), 0);
    EXPECT_NE(x->b.object, held);
    EXPECT_TRUE(x->haspatcher);
    EXPECT_EQ(x->fileflag, 1);
    EXPECT_FALSE(object_attr_getdisabled(x, S("name")));
}

// With neither a name nor contents there is nothing to keep, so embedding has to create a patcher.
// The links have to be set in both directions, from box to patcher and from patcher back to box.
TEST_F(Bpatcher, EmbeddingAnEmptyBoxGivesItAnEmptyPatcher)
{
    t_object *p = parentWith({bpBox("obj-1", "")});
    t_jbpatcher *x = box(p, "obj-1");
    ASSERT_TRUE(x && !x->haspatcher);
    object_attr_setlong(x, S("embed"), 1);
    EXPECT_TRUE(x->haspatcher);
    EXPECT_EQ(jbpatcher_getpatcher(&x->b.b_ob), x->b.object);
    EXPECT_EQ(jpatcher_get_box(x->b.object), &x->b.b_ob);
    S("#BP")->thing = nullptr;
}

// Mode 0 takes the box's red, green and blue with alpha 0, mode 1 the patcher's own colour, and
// mode 2 the box's colour with its alpha. Running them in this order also shows that the patcher's
// own 0.1 grey is still known after mode 0 has painted over it. The box's bgcolor can be edited in
// mode 2 and is disabled in the other two.
TEST_F(Bpatcher, BackgroundModesColourTheHeldPatcher)
{
    t_object *p = parentWith({bpBox("obj-1", R"("embed":1,"bgcolor":[0.2,0.4,0.6,0.8],"patcher":{"bgcolor":[0.1,0.1,0.1,1.0],)" +
                                                   std::string(kHeldContents + 1))});
    // The + 1 above skips the opening brace of kHeldContents, so its members continue the object
    // already opened with "bgcolor".
    t_jbpatcher *x = box(p, "obj-1");
    ASSERT_TRUE(x && x->haspatcher);
    struct Case {
        long mode;
        t_jrgba want;
        bool disabled;
    } cases[] = {
        {0, {0.2, 0.4, 0.6, 0.0}, true},
        {1, {0.1, 0.1, 0.1, 1.0}, true},
        {2, {0.2, 0.4, 0.6, 0.8}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        object_attr_setlong(x, S("bgmode"), c.mode);
        t_jrgba got{};
        ASSERT_EQ(jpatcher_get_bgcolor(x->b.object, &got), KERNEL_ERR_NONE);
        EXPECT_NEAR(got.red, c.want.red, 1e-6);
        EXPECT_NEAR(got.green, c.want.green, 1e-6);
        EXPECT_NEAR(got.blue, c.want.blue, 1e-6);
        EXPECT_NEAR(got.alpha, c.want.alpha, 1e-6);
        EXPECT_EQ(object_attr_getdisabled(x, S("bgcolor")) != 0, c.disabled);
    }
    S("#BP")->thing = nullptr;
}

// The null argument takes the place of the view. The click passes through, with result 0, just for
// the empty box with clickthrough on; a box holding a patcher answers 1 for both settings.
TEST_F(Bpatcher, HitTestWithoutAView)
{
    t_object *p = parentWith({bpBox("obj-1", ""), bpBox("obj-2", R"("name":"bpatcher_held")")});
    t_jbpatcher *empty = box(p, "obj-1"), *held = box(p, "obj-2");
    ASSERT_TRUE(empty && held);
    struct Case {
        t_jbpatcher *x;
        long clickthrough, want;
    } cases[] = {{empty, 1, 0}, {empty, 0, 1}, {held, 0, 1}, {held, 1, 1}};
    for (const Case &c : cases) {
        object_attr_setlong(c.x, S("clickthrough"), c.clickthrough);
        EXPECT_EQ(kiv::bpatcher::hittest(c.x, nullptr, t_pt{5, 5}), c.want);
    }
}

TEST_F(Bpatcher, ContextMenuNamesTheFile)
{
    t_object *p = parentWith({bpBox("obj-1", ""), bpBox("obj-2", R"("name":"bpatcher_held")"),
                              bpBox("obj-3", R"("embed":1,"patcher":)" + std::string(kHeldContents))});
    struct Case {
        const char *id;
        long count;
        const char *first;
    } cases[] = {
        {"obj-1", 0, nullptr},
        {"obj-2", 2, "Open Original bpatcher_held.kivpat"},
        {"obj-3", 2, "New Patcher With Contents of <none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        long count = 0;
        // Two slots match the largest count in the table; a longer menu would need a larger array
        // here.
        symbol *items[2] = {nullptr, nullptr};
        kiv::bpatcher::contextmenu(box(p, c.id), &count, items);
        EXPECT_EQ(count, c.count);
        if (c.first) {
            EXPECT_STREQ(items[0]->name, c.first);
            EXPECT_EQ(std::string(items[1]->name).rfind("New View of ", 0), 0u);
        }
    }
    S("#BP")->thing = nullptr;
}

// Copies contents from one box to another through the attribute. The receiving box was empty, so
// matching box and outlet counts show that its contents and its ports were both built from the
// dictionary.
TEST_F(Bpatcher, PatcherDictionaryCarriesTheContents)
{
    t_object *p = parentWith({bpBox("obj-1", R"("name":"bpatcher_held")"), bpBox("obj-2", "")});
    t_jbpatcher *from = box(p, "obj-1"), *to = box(p, "obj-2");
    ASSERT_TRUE(from && to);
    long ac = 0;
    // Starting from zero and null lets the getter allocate the atom array. The test then releases
    // both that array and the dictionary inside it, after the second box has read them.
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(from, S("patcherdictionary"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    auto *d = static_cast<t_object *>(atom_getobj(av));
    ASSERT_TRUE(d);
    EXPECT_EQ(object_attr_setvalueof(to, S("patcherdictionary"), 1, av), KERNEL_ERR_NONE);
    EXPECT_TRUE(to->haspatcher);
    EXPECT_EQ(patcherprobe::boxesOf(to->b.object).size(), patcherprobe::boxesOf(from->b.object).size());
    EXPECT_EQ(jbox_numoutlets(&to->b.b_ob), jbox_numoutlets(&from->b.b_ob));
    object_free(d);
    sysmem_freeptr(av);
    t_atom bad;
    // A number in place of a dictionary object has to be refused with an error.
    atom_setlong(&bad, 3);
    EXPECT_NE(object_attr_setvalueof(to, S("patcherdictionary"), 1, &bad), KERNEL_ERR_NONE);
}

} // namespace

namespace {

// The outlet count becomes the port count of the box that holds the file, so a reload is visible
// as a number. The outlets are spaced 40 apart: 20, 60, 100 and so on.
std::string heldWithOutlets(int outlets)
{
    std::vector<std::string> boxes = {R"({"box":{"kivclass":"inlet","id":"obj-1","patching_rect":[20.0,20.0,30.0,30.0]}})"};
    for (int i = 0; i < outlets; ++i)
        boxes.push_back(std::string(R"({"box":{"kivclass":"outlet","id":"out-)") + std::to_string(i) +
                        R"(","patching_rect":[)" + std::to_string(20 + 40 * i) + R"(.0,80.0,30.0,30.0]}})");
    return kivtest::json::patcher(boxes, {});
}

// The held file changed on disk: "pupdate" (the held patcher's file watcher
// sends it) reloads it; an embedded box keeps its contents.
TEST_F(Bpatcher, RewritingTheHeldFileReloadsIt)
{
    // A folder of its own, also given to the parent patcher so that the name "reload_held" is
    // found there and the fixtures are never rewritten.
    const fs::path dir = fs::path(kivtest::tempHome()) / "bpatcher_reload";
    fs::create_directories(dir);
    const std::string file = (dir / "reload_held.kivpat").string();
    kivtest::writeFile(file, heldWithOutlets(1));
    t_object *p = parentWith({bpBox("obj-1", R"("name":"reload_held")"),
                              bpBox("obj-2", R"("name":"reload_held","embed":1)")},
                             kivtest::pathIdOf(dir.string()));
    t_jbpatcher *x = box(p, "obj-1"), *embedded = box(p, "obj-2");
    ASSERT_TRUE(x && x->haspatcher && embedded && embedded->haspatcher);
    EXPECT_EQ(jbox_numoutlets(&x->b.b_ob), 1);

    kivtest::writeFile(file, heldWithOutlets(2));
    t_object *held = embedded->b.object;
    // The message is sent by hand, so the test does not wait for a watcher to notice the change.
    // Both boxes get it: the file-held one goes from 1 outlet to 2, and the embedded one keeps
    // both its object and its single outlet.
    object_method(x, S("pupdate"), x, x->b.object);
    object_method(embedded, S("pupdate"), embedded, held);
    EXPECT_EQ(jbox_numoutlets(&x->b.b_ob), 2);
    EXPECT_EQ(embedded->b.object, held);
    EXPECT_EQ(jbox_numoutlets(&embedded->b.b_ob), 1);
    S("#BP")->thing = nullptr;
}

} // namespace

} // namespace KIV_TEST_UNIT
