// Walking patchers: traversal orders and flags, unique walks, box iteration,
// find, nearest boxes, edit locks and naming.
#include "tests/jpatcherlib/model/lookup_fixture.h"

#include <algorithm>
#include <map>

#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherload.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace lookuptest;

namespace {

// Names patchers for the order logs.
struct Walk {
    // operator[] adds a missing patcher with an empty name, and that equals an empty stopAt. A
    // patcher left out of the map would therefore stop the walk, so tests name each patcher they
    // expect to meet.
    std::map<t_object *, std::string> names;
    std::vector<std::string> log;
    std::string stopAt;
};

// The name is logged before the answer is chosen, so the patcher that stops a walk is still in the
// log. The answer is 7 rather than 1 to let a test tell the callback's own value from a plain
// "stopped" flag.
long logPatcher(t_object *p, void *data)
{
    auto &w = *static_cast<Walk *>(data);
    w.log.push_back(w.names[p]);
    return w.names[p] == w.stopAt ? 7 : 0;
}

// P holds A (holding A1) and B, in that box-list order.
struct Tree {
    // B is added before A because the box list is newest first, which puts A ahead of B in a walk.
    t_object *p = newPatcher(), *a = newPatcher(), *a1 = newPatcher(), *b = newPatcher();
    Tree()
    {
        addBox(a, "obj-1", nullptr, a1);
        addBox(p, "obj-2", nullptr, b);
        addBox(p, "obj-1", nullptr, a);
    }
    // Only the top patcher is freed here. The others sit in boxes below it, so a test must not
    // free them itself.
    ~Tree() { object_free(p); }
    // Each call gives an empty log, so cases don't mix. The default stopAt matches none of the
    // four names, and such a walk runs to its end.
    Walk walk(const char *stopAt = "")
    {
        return Walk{{{p, "P"}, {a, "A"}, {a1, "A1"}, {b, "B"}}, {}, stopAt};
    }
};

class Traversal : public Fixture {};

TEST_F(Traversal, OrdersAndFlags)
{
    Tree t;
    struct Case {
        long flags;
        const char *stopAt;
        std::vector<std::string> order;
        // A stop at the top patcher in a walk from the top hands out the callback's own 7, while a
        // stop further down reads as 1. With flags 0 and "A", P answers 0, A answers 7, A1 and B
        // are not reached, and the result is 1.
        long result;
    } cases[] = {
        {0, "", {"P", "A", "A1", "B"}, 0},
        {TRAVERSE_AFTER, "", {"A1", "A", "B", "P"}, 0},
        {TRAVERSE_AFTER, "P", {"A1", "A", "B", "P"}, 0}, // the last call's answer is ignored
        {0, "P", {"P"}, 7},
        {0, "A", {"P", "A"}, 1},
        {TRAVERSE_PRUNE, "A", {"P", "A", "B"}, 0},
        {TRAVERSE_AFTER, "A1", {"A1"}, 1},
    };
    for (const Case &c : cases) {
        Walk w = t.walk(c.stopAt);
        // The start value matches no expected result, so a walk that nothing stops must still
        // write its 0.
        long result = -1;
        jpatcher_traverse_flags(t.p, logPatcher, &w, &result, c.flags);
        EXPECT_EQ(w.log, c.order) << c.flags << " " << c.stopAt;
        EXPECT_EQ(result, c.result) << c.flags << " " << c.stopAt;
    }
    // A patcher with a file of its own is neither visited nor entered.
    P(t.a)->pathid = -5;
    // A1 has no file of its own but is missing from the log as well, because it can only be
    // reached through A.
    Walk w = t.walk();
    long result = -1;
    jpatcher_traverse_flags(t.p, logPatcher, &w, &result, TRAVERSE_SKIP_FILES);
    EXPECT_EQ(w.log, (std::vector<std::string>{"P", "B"}));
    P(t.a)->pathid = 0;
}

TEST_F(Traversal, UniqueWalksShareTheirTable)
{
    // s can be reached twice from p: as the object of box obj-1, and inside the object of box
    // obj-2. The plain walk calls back for both, so S is logged two times.
    t_object *p = newPatcher(), *s = newPatcher();
    addBox(p, "obj-2", nullptr, &newObj(0, s)->ob); // a second way to s, not owning it
    addBox(p, "obj-1", nullptr, s);
    Walk w{{{p, "P"}, {s, "S"}}, {}, ""};
    long result = -1;
    jpatcher_traverse(p, logPatcher, &w, &result);
    EXPECT_EQ(w.log, (std::vector<std::string>{"P", "S", "S"}));

    // The table is to hold bare references. It is freed below while p and s are still in use, so
    // it must not free its entries along with itself.
    t_hashtab *table = hashtab_new(0);
    hashtab_flags(table, OBJ_FLAG_REF);
    w.log.clear();
    object_method(p, gensym("traverseunique"), reinterpret_cast<void *>(logPatcher), &w, table, &result);
    EXPECT_EQ(w.log, (std::vector<std::string>{"P", "S"}));
    // The table still holds both patchers from the walk before, so this one makes no callback. The
    // result is not written either: the 5 stays.
    w.log.clear();
    result = 5;
    jpatcher_traverseunique(p, logPatcher, &w, table, &result);
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(result, 5);
    object_free(table);

    // The marks are set by hand on both levels, so the sum reaches 0 only if the clearing goes
    // down into s too.
    P(p)->visited = P(s)->visited = 1;
    object_method(p, gensym("traverseclear"));
    EXPECT_EQ(P(p)->visited + P(s)->visited, 0);
    object_free(p);
}

struct Items {
    std::vector<t_object *> seen;
    t_object *stopAt = nullptr;
};

// The data pointer comes first here, the other way round from logPatcher. The default stopAt of
// nullptr equals no real item, so such a walk isn't stopped.
long logItem(void *data, t_object *item)
{
    auto &it = *static_cast<Items *>(data);
    it.seen.push_back(item);
    return item == it.stopAt;
}

TEST_F(Traversal, IterationChoosesItemsAndStops)
{
    t_object *p = newPatcher(), *s = newPatcher();
    Obj *inner = newObj();
    t_object *sb = addBox(s, "obj-1");
    // This box has no object. When objects are asked for, the box itself is handed over in its
    // place, unless ITERATE_OBJECTS_ONLY drops it.
    t_object *empty = addBox(p, "obj-3");
    t_object *ob = addBox(p, "obj-2", nullptr, &inner->ob);
    t_object *sub = addBox(p, "obj-1", nullptr, s);
    // Box list: sub, ob, empty.
    struct Case {
        long flags;
        t_object *stopAt;
        std::vector<t_object *> seen;
        // A stop at an ordinary item sets this to 1 and the call still returns nullptr. A stop at
        // the top patcher goes with -1, and the patcher itself is returned.
        long stopped;
        t_object *answer;
    } cases[] = {
        {ITERATE_BOXES, nullptr, {sub, ob, empty}, 0, nullptr},
        {0, nullptr, {s, &inner->ob, empty}, 0, nullptr},
        {ITERATE_OBJECTS_ONLY, nullptr, {s, &inner->ob}, 0, nullptr},
        {ITERATE_BOXES | ITERATE_SUBPATCHERS, nullptr, {sub, sb, ob, empty}, 0, nullptr},
        {ITERATE_BOXES | ITERATE_SUBPATCHERS | ITERATE_PATCHERS_TOO, nullptr, {p, sub, s, sb, ob, empty}, 0, nullptr},
        // A subpatcher's own stop skips only its boxes.
        {ITERATE_BOXES | ITERATE_SUBPATCHERS | ITERATE_PATCHERS_TOO, s, {p, sub, s, ob, empty}, 0, nullptr},
        {ITERATE_BOXES | ITERATE_PATCHERS_TOO, p, {p}, -1, p},
        {ITERATE_BOXES | ITERATE_SUBPATCHERS, sb, {sub, sb}, 1, nullptr},
        // Namespace "box" only: s has another namespace.
        {ITERATE_BOXES | ITERATE_SUBPATCHERS | ITERATE_BOX_NAMESPACE_ONLY, nullptr, {sub, ob, empty}, 0, nullptr},
    };
    // The namespace stays changed for all the cases, but only the one with
    // ITERATE_BOX_NAMESPACE_ONLY reacts to it: sub is still seen, being a box of p, while sb
    // inside s is not.
    P(s)->classnamespace = gensym("nobox");
    for (const Case &c : cases) {
        Items it;
        it.stopAt = c.stopAt;
        long stopped = -1;
        EXPECT_EQ(jpatcher_iterate(p, logItem, &it, c.flags, &stopped), c.answer) << c.flags;
        EXPECT_EQ(it.seen, c.seen) << c.flags;
        EXPECT_EQ(stopped, c.stopped) << c.flags;
    }
    object_free(p);
}

TEST_F(Traversal, FindMatchesClassTextAndNames)
{
    // Both levels hold names containing "add" in different cases and lengths, so the flags can be
    // told apart. "Add" as a part in any case hits obj-2 and obj-3 in p and both boxes in s; with
    // FIND_WHOLE only "add" is left.
    t_object *p = newPatcher(), *s = newPatcher();
    addBox(s, "obj-1", "adder2");
    addBox(s, "obj-2", "adder3");
    addBox(p, "obj-9", nullptr, s);
    addBox(p, "obj-3", "ADDER");
    addBox(p, "obj-2", "add");
    addBox(p, "obj-1", nullptr, &newObj()->ob);
    struct Case {
        const char *text;
        long flags;
        // Matches in p itself, in box-list order: obj-2 comes before obj-3 because it was added
        // later. Matches inside s are not listed here.
        std::vector<std::string> ids;
        // The number of matches inside s, reported next to its patcher id and not as box ids.
        long inSub;
    } cases[] = {
        {"Add", FIND_VARNAME, {"obj-2", "obj-3"}, 2},
        {"Add", FIND_VARNAME | FIND_WHOLE, {"obj-2"}, 0},
        {"Add", FIND_VARNAME | FIND_MATCHCASE, {}, 0},
        {"ADDER", FIND_VARNAME | FIND_MATCHCASE, {"obj-3"}, 0},
        {"test_obj", FIND_CLASS, {"obj-1"}, 0},
        {"test_obj", FIND_VARNAME, {}, 0},
        {"", FIND_CLASS | FIND_VARNAME, {}, 0},
    };
    for (const Case &c : cases) {
        long nb = -1, np = -1;
        t_atom *ids = nullptr, *pats = nullptr;
        ASSERT_EQ(jpatcher_find(p, c.text, c.flags, &nb, &ids, &np, &pats), 0);
        std::vector<std::string> got;
        for (long i = 0; i < nb; ++i)
            got.push_back(atom_getsym(ids + i)->name);
        EXPECT_EQ(got, c.ids) << c.text << " " << c.flags;
        EXPECT_EQ(np, c.inSub ? 1 : 0) << c.text;
        // np counts subpatchers with matches, not atoms: each takes two atoms, the patcher id and
        // then the number of matches.
        if (np == 1) {
            EXPECT_EQ(atom_getsym(pats), P(s)->patcherid);
            EXPECT_EQ(atom_getlong(pats + 1), c.inSub);
        }
        // No array is made when nothing matches, so the frees below also get null pointers in some
        // cases. Arrays that were made belong to the caller.
        EXPECT_EQ(ids == nullptr, nb == 0);
        sysmem_freeptr(ids);
        sysmem_freeptr(pats);
    }
    // With flags 0 and no place for the subpatcher count, the call is expected to answer -1.
    long n = 0;
    t_atom *a = nullptr;
    EXPECT_EQ(jpatcher_find(p, "x", 0, &n, &a, nullptr, &a), -1);
    object_free(p);
}

TEST_F(Traversal, NeighborsKeepTheNearest)
{
    t_object *p = newPatcher();
    // The point is the middle of the bottom edge: x = 0 + 20 / 2 and y = 0 + 20. The other boxes
    // share this x, so their distances are their tops minus 20.
    t_object *ref = addBox(p, "obj-1", nullptr, nullptr, {0, 0, 20, 20}); // reference point (10, 20)
    t_object *d20 = addBox(p, "obj-4", nullptr, nullptr, {0, 40, 20, 20});
    t_object *d10 = addBox(p, "obj-3", nullptr, nullptr, {0, 30, 20, 20});
    t_object *d30 = addBox(p, "obj-2", nullptr, nullptr, {0, 50, 20, 20});
    // The box list is newest first: candidates come at distances 30, 10, 20.
    long n = 0;
    t_atom *boxes = nullptr;
    // At most two boxes are asked for, and they don't come nearest first. The expected order fits
    // 30 and 10 filling the two places and 20 then taking the place of 30.
    ASSERT_EQ(jpatcher_getneighbors(p, ref, 1, 2, nullptr, &n, &boxes), 0);
    EXPECT_EQ(objectsOf(n, boxes), (std::vector<t_object *>{d20, d10}));
    sysmem_freeptr(boxes);
    (void)d30;
    object_free(p);
}

TEST_F(Traversal, EditLocksReachEverySubpatcher)
{
    Tree t;
    // Adds up one flag over the whole tree. With flags of 0 or 1, a sum of 4 means it is set in
    // every patcher and 0 that it is set in none.
    auto all = [&](char t_jpatcher::*field) {
        return P(t.p)->*field + P(t.a)->*field + P(t.a1)->*field + P(t.b)->*field;
    };
    object_method(t.p, gensym("noedit"));
    EXPECT_EQ(all(&t_jpatcher::noedit), 4);
    // A wrong word changes nothing: all four locks stay on.
    object_method(t.p, gensym("allowedit"), gensym("please"));
    EXPECT_EQ(all(&t_jpatcher::noedit), 4);
    jpatcher_allowedit(t.p, gensym("vorkit"));
    EXPECT_EQ(all(&t_jpatcher::noedit), 0);
    jpatcher_setnoedit(t.p, 0);
    EXPECT_EQ(all(&t_jpatcher::noedit), 0);
    object_method(t.p, gensym("setclass"));
    EXPECT_EQ(all(&t_jpatcher::isabstraction), 4);
    object_method(t.p, gensym("clearclass"));
    EXPECT_EQ(all(&t_jpatcher::isabstraction), 0);
    // A non-zero pathid marks b as having a file of its own, so applying the edit reaches only the
    // three others.
    P(t.b)->pathid = -3;
    jpatcher_applyedit(t.p);
    EXPECT_EQ(all(&t_jpatcher::modificationallowed), 3);
}

TEST_F(Traversal, NamingIdsScriptingNamesAndPaths)
{
    t_object *p = newPatcher();
    addBox(p, "obj-1", "osc");
    addBox(p, "obj-3", "a[1]");
    // The counter skips ids in use: 1 is taken, so 2 is given out; next 3 is taken, so 4 is given
    // out and the counter ends at 5.
    P(p)->nextboxid = 1;
    EXPECT_STREQ(jpatcher_newobjid(p)->name, "obj-2");
    EXPECT_STREQ(jpatcher_newobjid(p)->name, "obj-4");
    EXPECT_EQ(P(p)->nextboxid, 5);

    // Asking for a name doesn't reserve it. Only once a box carries "osc[1]" does the next request
    // move on to "osc[2]". A name that already ends in a number gets a further suffix instead of
    // being counted up.
    symbol *first = jpatcher_uniqueboxname(p, gensym("osc"));
    EXPECT_STREQ(first->name, "osc[1]");
    addBox(p, "obj-5", first->name);
    EXPECT_STREQ(jpatcher_uniqueboxname(p, gensym("osc"))->name, "osc[2]");
    EXPECT_STREQ(jpatcher_uniqueboxname(p, gensym("a[1]"))->name, "a[1][1]");
    EXPECT_STREQ(jpatcher_uniqueboxname(p, gensym("free"))->name, "free");

    // A change can be looked up only while logging is on. After the end call, the old name is
    // answered with itself.
    jpatcher_beginlognamechanges(p);
    jpatcher_appendnamechange(p, gensym("obj-1"), gensym("obj-8"));
    EXPECT_EQ(jpatcher_getnamechange(p, gensym("obj-1")), gensym("obj-8"));
    jpatcher_endlognamechanges(p);
    EXPECT_EQ(jpatcher_getnamechange(p, gensym("obj-1")), gensym("obj-1"));

    // A run of colons counts as one separator. At the start it puts "global" in front, and at the
    // end it adds nothing, so ":::" is just "global".
    struct Split {
        const char *path;
        std::vector<std::string> parts;
    } splits[] = {
        {"a:b", {"a", "b"}}, {"a::b", {"a", "b"}}, {":a", {"global", "a"}}, {"::a", {"global", "a"}},
        {"a:", {"a"}},       {"", {}},             {":::", {"global"}},     {"x::y::z", {"x", "y", "z"}},
    };
    for (const Split &s : splits) {
        // The array ends with a null entry that n doesn't count. Even the empty path, with n = 0,
        // gives an array that has to be freed.
        symbol **arr = nullptr;
        long n = jpatcher_namepath_symarray_new(s.path, &arr);
        ASSERT_NE(arr, nullptr);
        std::vector<std::string> got;
        for (long i = 0; i < n; ++i)
            got.push_back(arr[i]->name);
        EXPECT_EQ(got, s.parts) << s.path;
        EXPECT_EQ(arr[n], nullptr);
        jpatcher_namepath_symarray_free(arr);
    }

    // The answer is 1 when a sorts before b or equals it, so a tie gives 1 and not 0.
    struct Cmp {
        const char *a, *b;
        long r;
    } cmps[] = {{"abc", "abd", 1}, {"abd", "abc", 0}, {"ab", "abc", 1}, {"abc", "ab", 0}, {"ab", "ab", 1}};
    for (const Cmp &c : cmps)
        EXPECT_EQ(jpatcher_string_cmpfn(c.a, c.b), c.r) << c.a << " " << c.b;
    // The extension has 7 characters and needs 8 bytes with its end mark. One byte less gives an
    // empty string, not a shortened extension.
    char buf[8];
    jpatcher_extension(p, buf, sizeof buf);
    EXPECT_STREQ(buf, ".kivpat");
    jpatcher_extension(p, buf, 7);
    EXPECT_STREQ(buf, "");
    object_free(p);
}

TEST_F(Traversal, DescriptionsPathsAndClassUpdate)
{
    // Three patchers sit inside host objects. Only abs qualifies for the update: edited has the
    // same file name but may be modified, and other has a different name.
    t_object *p = newPatcher(), *abs = newPatcher(), *edited = newPatcher(), *other = newPatcher();
    P(abs)->filename = P(edited)->filename = gensym("voice.kivpat");
    P(edited)->modificationallowed = 1;
    P(other)->filename = gensym("other.kivpat");
    Obj *host = newObj(0, abs);
    t_object *hostBox = addBox(p, "obj-1", nullptr, &host->ob);
    addBox(p, "obj-2", nullptr, &newObj(0, edited)->ob);
    addBox(p, "obj-3", nullptr, &newObj(0, other)->ob);

    // The log outlives a single test, so it is emptied first. The box holding the host is logged
    // before the patcher.
    pupdates().clear();
    EXPECT_EQ(object_method(p, gensym("classupdate"), gensym("voice.kivpat")), nullptr);
    EXPECT_EQ(pupdates(), (std::vector<t_object *>{hostBox, abs}));
    // A patcher from a collective is left alone.
    pupdates().clear();
    P(p)->collective = p;
    jpatcher_classupdate(p, gensym("voice.kivpat"));
    EXPECT_TRUE(pupdates().empty());
    P(p)->collective = nullptr;


    // Descriptions: top level, a patcher in a box of another class.
    t_object *sub = newPatcher();
    addBox(p, "obj-4", nullptr, sub);
    P(sub)->filename = gensym("s.kivpat");
    // Only patchers that are themselves box objects are met.
    EXPECT_EQ(jpatcher_findnamedsubpatcher(p, gensym("s.kivpat")), sub);
    EXPECT_EQ(jpatcher_findnamedsubpatcher(p, gensym("other.kivpat")), nullptr);
    char buf[64];
    jpatcher_getdescription(p, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    jpatcher_getdescription(sub, buf, sizeof buf);
    EXPECT_STREQ(buf, "lookuptest_box s.kivpat");
    // Unlike the extension, a description that is too long is cut: 8 bytes hold 7 characters and
    // the end mark.
    jpatcher_getdescription(sub, buf, 8);
    EXPECT_STREQ(buf, "lookupt");

    // No folder of its own: the bare file name, or nothing.
    EXPECT_EQ(jpatcher_getfilepath(sub), gensym("s.kivpat"));
    EXPECT_EQ(jpatcher_getfilepath(p), gensym(""));
    EXPECT_EQ(jpatcher_getpathname(sub), gensym(""));

    t_rect r{};
    object_method(p, gensym("inspector_rect"), &r);
    EXPECT_EQ(r.width + r.height, 1060);
    EXPECT_EQ(object_method(p, gensym("inspector_toolbarid")), gensym("patcherinspector"));
    object_free(p);
}

} // namespace

namespace {

// Box objects for the path update: one answers "updatepath", one only has a
// class attribute "file" (set again so that it looks its file up).
struct PathObj {
    // The object header has to come first, since the same pointer is used both as a t_object and
    // as a PathObj.
    t_object ob;
    symbol *file;
};
// The list is made on first use and lasts until the program ends, so a test clears it before the
// calls it wants to watch.
std::vector<std::string> &pathLog()
{
    static std::vector<std::string> log;
    return log;
}
void *pathobj_updatepath(PathObj *x)
{
    pathLog().push_back(x->file->name);
    return nullptr;
}
// The "file " prefix tells a setter call from an "updatepath" call in the shared log. Without
// arguments the file becomes the empty symbol.
t_atom_long pathobj_setfile(PathObj *x, void *, long ac, t_atom *av)
{
    x->file = ac > 0 ? atom_getsym(av) : gensym("");
    pathLog().push_back(std::string("file ") + x->file->name);
    return 0;
}
// Each class is registered once, on the first call, whichever kind is asked for. The file is then
// stored directly and not through the setter, so making an object logs nothing.
PathObj *newPathObj(bool updater, const char *file)
{
    static t_class *updaterClass = [] {
        t_class *k = class_new("pathtest_updater", nullptr, nullptr, sizeof(PathObj), nullptr, 0, 0);
        class_addmethod(k, as_method(pathobj_updatepath), "updatepath", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    static t_class *filerClass = [] {
        t_class *k = class_new("pathtest_filer", nullptr, nullptr, sizeof(PathObj), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("file", gensym("symbol"), 0, nullptr, as_method(pathobj_setfile),
                                         offsetof(PathObj, file)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *x = static_cast<PathObj *>(object_alloc(updater ? updaterClass : filerClass));
    x->file = gensym(file);
    return x;
}

} // namespace

// P holds an updater, a filer, an embedded subpatcher S (with an updater)
// and an abstraction M whose file now lies in a search-path folder.
TEST_F(Traversal, PathUpdateReachesBoxesAndDefersMovedFiles)
{
    fileformat_init();
    // The file must exist and its folder must be on the search path before the cache is built, or
    // the lookup of "moved.kivpat" could miss it.
    const std::string dir = kivtest::tempHome() + "/moved";
    kivtest::writeFile(dir + "/moved.kivpat", "{}");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    path_buildcache();

    t_object *p = newPatcher(), *s = newPatcher(), *m = newPatcher();
    addBox(p, "obj-1", nullptr, &newPathObj(true, "p")->ob);
    addBox(p, "obj-2", nullptr, &newPathObj(false, "f.txt")->ob);
    addBox(p, "obj-3", nullptr, s);
    addBox(s, "obj-1", nullptr, &newPathObj(true, "s")->ob);
    // m is held by the host and isn't a box object itself. The associated object points back to
    // the host, which is the first entry expected in the reload log.
    Obj *host = newObj(0, m);
    addBox(p, "obj-4", nullptr, &host->ob);
    P(m)->filename = gensym("moved.kivpat");
    P(m)->assocobject = &host->ob;
    addBox(m, "obj-1", nullptr, &newPathObj(true, "m")->ob);

    pathLog().clear();
    pupdates().clear();
    EXPECT_EQ(object_method(p, gensym("updatepathids")), nullptr) << "the top patcher has no file to move";
    // Sorting a copy keeps the check free of the order in which boxes are visited.
    std::vector<std::string> got = pathLog();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"file f.txt", "p", "s"})) << "the moved abstraction is skipped";
    // The new folder id is stored at once, while the reload only runs when sched_dequeue empties
    // the queue. Anything reading m in between sees the new id with the old contents.
    EXPECT_EQ(P(m)->pathid, kivtest::pathIdOf(dir));
    EXPECT_TRUE(pupdates().empty()) << "the reload waits for the queue";
    sched_dequeue();
    EXPECT_EQ(pupdates(), (std::vector<t_object *>{&host->ob, m}));

    // Found where it already is: its boxes are updated like the others.
    pathLog().clear();
    EXPECT_EQ(jpatcher_updatepathids(m), 0);
    EXPECT_EQ(pathLog(), (std::vector<std::string>{"m"}));
    EXPECT_EQ(jpatcher_updatepathids(nullptr), 0);

    // m is freed by hand below, so the host has to let go of it first, or freeing p could free it
    // a second time.
    host->sub = nullptr; // m is not the host's own
    object_free(m);
    object_free(p);
    // The search path is shared by the whole program, so the folder is taken off again to keep it
    // out of later lookups.
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

} // namespace KIV_TEST_UNIT
