// What a patcher keeps beside its boxes: the shared watchers of patcher
// files (abstractions reloading when their file changes or moves) and the
// tabs of subpatchers shown in their parent's window.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/model/companions_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/linklist.h"
#include "kiv/locatefile.h"
#include "kiv/patchercompanions.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/model/notify_view.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using namespace patcherprobe;
using kiv::objsys::as_method;

namespace {

using Log = std::vector<std::string>;

// Views a patcher object as its struct, so that the tests can read fields such as filewatcher,
// pathid and tablist directly. The cast checks nothing, so the argument must be a live patcher and
// not null.
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// Counts what an observed patcher is told.
struct Observer {
    // Has to stay the first member, because the object system allocates the struct and hands it
    // around as a t_object.
    t_object ob;
    // Borrowed from the fixture, which frees the observer in TearDown while the log still exists.
    Log *log;
};

// Keeps just the message name and drops sender and data, which is enough for count() to tell how
// often a notice came. The log pointer is used without a check.
void observer_notify(Observer *x, symbol *, symbol *msg, void *, void *) { x->log->push_back(msg->name); }

Observer *observe(t_object *patcher, Log *log)
{
    // The class is registered on the first call and kept for the whole process, so later observers
    // reuse it.
    static t_class *c = [] {
        t_class *k = class_new("companiontest_observer", nullptr, nullptr, sizeof(Observer), nullptr, 0, 0);
        class_addmethod(k, as_method(observer_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *o = static_cast<Observer *>(object_alloc(c));
    // Set before attaching, since observer_notify follows this pointer as soon as the patcher
    // sends something.
    o->log = log;
    object_attach_byptr_register(o, patcher, CLASS_NOBOX);
    return o;
}

long count(const Log &log, const char *what)
{
    long n = 0;
    for (const std::string &s : log)
        n += s == what;
    return n;
}

// ---- file watching ----

std::string abstractionText(const char *title)
{
    // The title marks which version of the file was loaded. It goes into the JSON unescaped, so it
    // must not hold quotes or backslashes.
    return std::string(R"({ "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 200.0, 200.0 ], "title" : ")") +
           title + R"(", "boxes" : [ ], "lines" : [ ] } })";
}

// Both boxes have the same text, so one file on the search path supplies two separate patchers.
const char *const kHost = R"({ "fileversion" : 1, "rect" : [ 0.0, 0.0, 400.0, 300.0 ], "boxes" : [
    { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "cwatch_abs", "patching_rect" : [ 20.0, 20.0, 80.0, 22.0 ] } },
    { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "cwatch_abs", "patching_rect" : [ 200.0, 20.0, 80.0, 22.0 ] } }
  ], "lines" : [ ] })";

// Gives each test a folder of its own on the search path, holding one abstraction, and a host
// patcher with two boxes that use it. A test changes the file, lets the watcher and the queue run,
// and then reads the effect from two sides: the "pupdate" notices in the log and the titles of the
// subpatchers.
class CompanionWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        watchtest::setup();
        dir = watchtest::makeDir("cwatch");
        ASSERT_FALSE(dir.empty());
        // The file and its search path entry have to exist before the host is filled, because the
        // boxes look for the abstraction while they are made.
        kivtest::writeFile(dir + "/cwatch_abs.kivpat", abstractionText("v1"));
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
        // Built once per process; folders added later join it.
        static bool cached = false;
        if (!cached)
            path_buildcache();
        cached = true;
        id = kivtest::pathIdOf(dir);
        host = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        fillFromJson(host, kHost);
        // Attached after the host is filled, so that notices sent during loading stay out of the
        // log.
        observer = observe(host, &log);
    }
    // The observer goes first, while the patcher it is attached to still exists. The folders leave
    // the search path last, when the host's boxes no longer use them.
    void TearDown() override
    {
        object_free(observer);
        object_free(host);
        for (const std::string &d : extraDirs)
            path_removenamed(PATHLIST_SEARCH, d.c_str());
        path_removenamed(PATHLIST_SEARCH, dir.c_str());
    }
    // Looked up again on each call, because a reload puts a new patcher behind the same box id.
    // Don't keep the result across a rewrite().
    t_object *sub(const char *boxid) { return objectWithId(host, boxid); }
    std::string title(const char *boxid)
    {
        t_object *s = sub(boxid);
        // The placeholder text makes a missing subpatcher show up as a failed comparison instead
        // of a null access.
        return s ? object_attr_getsym(s, gensym("title"))->name : "(none)";
    }
    // The key joins the folder's path id and the file name, so the same name in another folder has
    // another manager. The answer is null once nobody watches the file.
    t_filewatchermanager *manager(short path) { return kiv::companions::findManager(filewatchermanager_key(path, "cwatch_abs.kivpat")); }
    // Rewrites the file with a new title and waits for n reloads (then a
    // little more, so that a second reload would show).
    void rewrite(const char *newTitle, long reloads)
    {
        // Earlier notices are dropped, so the counts after this call belong to this write alone.
        log.clear();
        // The watcher compares modification times: make sure this one differs.
        watchtest::pumpFor(20);
        kivtest::writeFile(dir + "/cwatch_abs.kivpat", abstractionText(newTitle));
        // With 0 reloads the condition holds from the start, so the waiting is left to the longer
        // 1500 pump below. A timeout is not reported here; the caller's count shows it.
        watchtest::pumpUntil([&] { return count(log, "pupdate") >= reloads; }, 5000);
        watchtest::pumpFor(reloads ? 300 : 1500);
    }

    std::string dir;
    // Folders a test adds to the search path itself; listing them here gets them removed in
    // TearDown.
    std::vector<std::string> extraDirs;
    short id = 0;
    t_object *host = nullptr;
    Observer *observer = nullptr;
    Log log;
};

TEST_F(CompanionWatch, BoxesOnOneFileShareAManagerAndEachReloadsOnceOnAChange)
{
    // Taken after SetUp, so the manager of this file is already counted and its removal must give
    // before - 1.
    long before = kiv::companions::managerCount();
    ASSERT_NE(sub("obj-1"), nullptr);
    ASSERT_NE(sub("obj-2"), nullptr);
    EXPECT_EQ(title("obj-1"), "v1");
    t_filewatchermanager *m = manager(id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->clients->size(), 2u);
    EXPECT_TRUE(m->running);
    for (const char *b : {"obj-1", "obj-2"})
        EXPECT_EQ(filewatcherclient_getkey(P(sub(b))->filewatcher), m->key) << b;

    // Each box reloads once, and the reloaded patchers are watched in turn.
    for (const char *version : {"v2", "v3"}) {
        // One write and two boxes make two notices; a third within the extra waiting time would
        // mean that a box reloaded twice.
        rewrite(version, 2);
        EXPECT_EQ(count(log, "pupdate"), 2) << version;
        EXPECT_EQ(title("obj-1"), version);
        EXPECT_EQ(title("obj-2"), version);
        // The manager must survive the moment when old clients leave and new ones join. This check
        // also stops the test before m is used if it was replaced.
        ASSERT_EQ(manager(id), m);
        // Two clients left and two joined, so the size is 2 again; it would be 4 if the replaced
        // patchers had stayed registered.
        EXPECT_EQ(m->clients->size(), 2u);
        EXPECT_EQ(m->pending, nullptr);
    }

    // One box gone: the other is still watched.
    ASSERT_EQ(jpatcher_deleteobj(host, boxWithId(host, "obj-2")), 0);
    sched_dequeue(); // removed boxes go at the next queue service
    ASSERT_EQ(manager(id), m);
    EXPECT_EQ(m->clients->size(), 1u);
    rewrite("v4", 1);
    EXPECT_EQ(count(log, "pupdate"), 1);
    EXPECT_EQ(title("obj-1"), "v4");

    // Released, the last patcher stops watching: the manager goes.
    object_method(sub("obj-1"), gensym("releaseresources"));
    // The box and its patcher remain after the release, and just the watching ends, so the title
    // can still be read below.
    EXPECT_EQ(P(sub("obj-1"))->filewatcher, nullptr);
    EXPECT_EQ(manager(id), nullptr);
    EXPECT_EQ(kiv::companions::managerCount(), before - 1);
    // Nobody watches the file now, so the new text is written but not loaded and the title stays
    // at "v4".
    rewrite("v5", 0);
    EXPECT_EQ(count(log, "pupdate"), 0);
    EXPECT_EQ(title("obj-1"), "v4");
}

TEST_F(CompanionWatch, FreeingEveryUserFreesTheManager)
{
    long before = kiv::companions::managerCount();
    ASSERT_NE(manager(id), nullptr);
    object_free(observer);
    // Cleared so that TearDown could not free the same object twice.
    observer = nullptr;
    object_free(host);
    host = nullptr;
    EXPECT_EQ(manager(id), nullptr);
    EXPECT_EQ(kiv::companions::managerCount(), before - 1);
    // TearDown expects a host and an observer, so an empty pair takes the place of the freed one.
    // Without boxes it needs no watcher.
    host = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    observer = observe(host, &log);
}

// A file moved to another folder of the search path is found there by
// "updatepathids", the box reloads it and the watch follows the file.
TEST_F(CompanionWatch, MovedAbstractionIsFoundAgainAndReloads)
{
    std::string other = watchtest::makeDir("cwatchmoved");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, other.c_str(), 0), 0);
    extraDirs.push_back(other);
    short otherId = kivtest::pathIdOf(other);
    // Not watched while it moves, so that only the path update reloads it.
    object_method(sub("obj-1"), gensym("releaseresources"));
    object_method(sub("obj-2"), gensym("releaseresources"));
    ASSERT_EQ(manager(id), nullptr);

    // The new copy is written before the old one is removed, so the file exists in at least one
    // folder throughout the move.
    kivtest::writeFile(other + "/cwatch_abs.kivpat", abstractionText("moved"));
    ASSERT_EQ(std::remove((dir + "/cwatch_abs.kivpat").c_str()), 0);
    // Answers the path id of the folder where the name is found now, or 0 if it is not found. The
    // name buffer is filled afresh on each call because the lookup takes it as writable.
    auto foundIn = [] {
        char name[MAX_PATH_CHARS] = "cwatch_abs.kivpat";
        short path = 0;
        t_fourcc type = 0;
        return locatefile_extended(name, &path, &type, nullptr, 0) == 0 ? path : short(0);
    };
    // Gives the search path cache up to 4 seconds to notice the move, then rebuilds it, so that
    // the test does not depend on how quickly folder changes are seen.
    if (!watchtest::pumpUntil([&] { return foundIn() == otherId; }, 4000))
        path_buildcache();
    ASSERT_EQ(foundIn(), otherId);

    log.clear();
    object_method(host, gensym("updatepathids"));
    // The result is ignored because the count below checks it, and an exact 2 also catches a box
    // that was replaced twice.
    watchtest::pumpUntil([&] { return count(log, "pupdate") >= 2; }, 2000);
    sched_dequeue(); // the replaced boxes go
    EXPECT_EQ(count(log, "pupdate"), 2);
    for (const char *b : {"obj-1", "obj-2"}) {
        EXPECT_EQ(title(b), "moved") << b;
        EXPECT_EQ(P(sub(b))->pathid, otherId) << b;
        // The key starts with the path id, so a client still on the old folder would have a
        // different one.
        EXPECT_EQ(filewatcherclient_getkey(P(sub(b))->filewatcher), filewatchermanager_key(otherId, "cwatch_abs.kivpat"));
    }
    ASSERT_NE(manager(otherId), nullptr);
    EXPECT_EQ(manager(otherId)->clients->size(), 2u);
}

// ---- clients told directly ----

struct Owner {
    t_object ob;
    long changes;
    t_object *made; // a client this owner makes when told (as a reload does)
    bool remake;
};

// Makes at most one client in its lifetime, because made stays set. The new client has the same
// path and name as the others and therefore belongs to the manager that is just telling its
// clients.
void owner_filechanged(Owner *x)
{
    x->changes++;
    if (x->remake && !x->made)
        x->made = filewatcherclient_new(&x->ob, -1, "cwatch_direct.txt");
}

// Sets no fields itself and relies on object_alloc giving zeroed memory: changes starts at 0, made
// at null and remake at false.
Owner *newOwner()
{
    static t_class *c = [] {
        t_class *k = class_new("companiontest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        class_addmethod(k, as_method(owner_filechanged), "filechanged", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return static_cast<Owner *>(object_alloc(c));
}

TEST(CompanionWatchClients, SaverIsNotToldAndClientsMadeDuringARoundWaitForTheNext)
{
    // This test has no fixture to set up the patcher model, so the client class is prepared here.
    filewatcherclient_initclass();
    EXPECT_EQ(filewatchermanager_key(-3, "a b.kivpat"), gensym("-3-a b.kivpat"));
    std::string longName(1000, 'x');
    // Uncut, the key would have 1003 characters: 3 for "-3-" and 1000 for the name. It is
    // shortened to 767, so very long names that differ only near the end can share a key.
    EXPECT_EQ(std::string(filewatchermanager_key(-3, longName.c_str())->name).size(), 767u);
    EXPECT_EQ(filewatcherclient_new(nullptr, -1, ""), nullptr);

    Owner *saver = newOwner(), *other = newOwner();
    other->remake = true;
    t_object *a = filewatcherclient_new(&saver->ob, -1, "cwatch_direct.txt");
    t_object *b = filewatcherclient_new(&other->ob, -1, "cwatch_direct.txt");
    ASSERT_TRUE(a && b);
    t_filewatchermanager *m = kiv::companions::findManager(filewatcherclient_getkey(a));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(filewatcherclient_getkey(b), m->key);

    // The client passed in is the muted one. Here a is skipped, so saver stays at 0, while b's
    // owner goes to 1 and makes a third client.
    filewatcherclient_notifyotherclients(a);
    EXPECT_EQ(saver->changes, 0);
    EXPECT_EQ(other->changes, 1);
    ASSERT_NE(other->made, nullptr);
    EXPECT_EQ(m->clients->size(), 3u) << "the client made while told joins after the round";
    EXPECT_EQ(other->changes, 1) << "and is not told in the round that made it";

    // Now b is muted. The round reaches a, taking saver to 1, and the third client, taking other
    // to 2. No fourth client appears because made is already set.
    filewatcherclient_notifyotherclients(b);
    EXPECT_EQ(saver->changes, 1);
    EXPECT_EQ(other->changes, 2) << "its second client is told, the muted one not";

    // Copied out because the manager goes with its last client, and m must not be read after the
    // loop.
    symbol *key = m->key;
    for (t_object *c : {a, b, other->made})
        object_free(c);
    EXPECT_EQ(kiv::companions::findManager(key), nullptr);
    object_free(saver);
    object_free(other);
}

// ---- tabs ----

// Two subpatchers ("p" without a name at x 300, "p left" at x 20) and a
// plain box.
const char *const kTabHost = R"({ "fileversion" : 1, "rect" : [ 0.0, 0.0, 400.0, 300.0 ], "title" : "Host", "boxes" : [
    { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "p", "patching_rect" : [ 300.0, 20.0, 80.0, 22.0 ],
      "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 200.0, 200.0 ], "boxes" : [ ], "lines" : [ ] } } },
    { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "p left", "patching_rect" : [ 20.0, 20.0, 80.0, 22.0 ],
      "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 200.0, 200.0 ], "boxes" : [ ], "lines" : [ ] } } }
  ], "lines" : [ ] })";

// Loads a host with two subpatchers and a view that logs its notices. The tests switch attributes
// or move boxes, then compare the tab names in order and the number of "tabschanged" notices. The
// subpatchers belong to the host, so TearDown frees just the view and the host.
class CompanionTabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        host = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        fillFromJson(host, kTabHost);
        unnamed = objectWithId(host, "obj-1");
        left = objectWithId(host, "obj-2");
        ASSERT_TRUE(unnamed && left);
        view = notifytest::addView(host, &log);
    }
    void TearDown() override
    {
        object_free(view);
        object_free(host);
    }
    // The tab names of the host, in order; "-" without a tab list.
    std::string tabs()
    {
        // A missing list gives "-" while an empty one would give an empty string, so the tests can
        // tell a removed list from one without tabs.
        t_linklist *list = P(host)->tablist;
        if (!list)
            return "-";
        std::string out;
        for (t_atom_long i = 0; i < linklist_getsize(list); i++) {
            auto *t = static_cast<t_object *>(linklist_getindex(list, i));
            out += std::string(i ? "|" : "") + object_attr_getsym(t, gensym("tabname"))->name;
        }
        return out;
    }
    long changes() { return count(notes(), "tabschanged"); }
    Log notes()
    {
        Log out;
        // Log entries look like "patchernotify:dirty:patcher". The prefix has 14 characters, so
        // the text from there up to the next colon is kept, here "dirty". Without a second colon
        // the rest of the entry is taken.
        for (const std::string &s : log)
            if (s.rfind("patchernotify:", 0) == 0)
                out.push_back(s.substr(14, s.find(':', 14) - 14));
        return out;
    }
    // Tab order follows the box in the parent, so the rectangle is set on the subpatcher's box.
    // Width and height keep their loaded 80 by 22, which leaves the position as the one change.
    void moveTo(t_object *sub, double x, double y)
    {
        t_atom r[4];
        atom_setfloat(r, x);
        atom_setfloat(r + 1, y);
        atom_setfloat(r + 2, 80);
        atom_setfloat(r + 3, 22);
        object_attr_setvalueof(jpatcher_get_box(sub), gensym("patching_rect"), 4, r);
    }

    t_object *host = nullptr, *unnamed = nullptr, *left = nullptr;
    notifytest::View *view = nullptr;
    Log log;
};

TEST_F(CompanionTabs, TabsFollowBoxOrderAndGoWithTheLastSubpatcherTab)
{
    EXPECT_EQ(tabs(), "-");
    object_attr_setlong(unnamed, gensym("showontab"), 1);
    // The root tab comes first, with " (root)" after the host's title; a subpatcher without a name
    // shows as "unnamed".
    EXPECT_EQ(tabs(), "Host (root)|unnamed");
    EXPECT_EQ(object_attr_getdisabled(host, gensym("showontab")), 1);
    // Any nonzero value is meant as on: 5 is stored as 1. The tab lands before the other because
    // its box is at x 20 and the other's at x 300.
    object_attr_setlong(left, gensym("showontab"), 5);
    EXPECT_EQ(object_attr_getlong(left, gensym("showontab")), 1);
    EXPECT_EQ(tabs(), "Host (root)|left|unnamed");
    EXPECT_EQ(linklist_getindex(P(host)->tablist, 0), P(host)->tabobject);
    EXPECT_EQ(object_attr_getobj(P(host)->tabobject, gensym("tabpatcher")), host);

    // Moving across reorders with one notice; moving within the order, none.
    log.clear();
    // x 10 is now left of 20, so the two tabs swap.
    moveTo(unnamed, 10, 100);
    EXPECT_EQ(tabs(), "Host (root)|unnamed|left");
    EXPECT_EQ(changes(), 1);
    log.clear();
    // From x 10 to 15 the box is still left of the one at 20, so this move sends nothing. The
    // single notice counted below comes from the next move, where x is equal and y 20 beats y 300.
    moveTo(unnamed, 15, 300);
    moveTo(left, 15, 20); // same x: the higher box first
    EXPECT_EQ(tabs(), "Host (root)|left|unnamed");
    EXPECT_EQ(changes(), 1);
    log.clear();
    moveTo(left, 15, 10);
    EXPECT_EQ(changes(), 0);

    // A new title renames the tab.
    log.clear();
    object_attr_setsym(left, gensym("title"), gensym("Renamed"));
    EXPECT_EQ(tabs(), "Host (root)|Renamed|unnamed");
    // Just a lower bound, since setting a title may send more than one notice.
    EXPECT_GE(changes(), 1);

    // Without the root tab, then off one by one: no tab list remains.
    object_attr_setlong(host, gensym("showrootpatcherontab"), 0);
    EXPECT_EQ(tabs(), "Renamed|unnamed");
    object_attr_setlong(host, gensym("showrootpatcherontab"), 1);
    EXPECT_EQ(tabs(), "Host (root)|Renamed|unnamed");
    object_attr_setlong(left, gensym("showontab"), 0);
    EXPECT_EQ(tabs(), "Host (root)|unnamed");
    EXPECT_EQ(object_attr_getlong(left, gensym("showontab")), 0);
    log.clear();
    object_attr_setlong(unnamed, gensym("showontab"), 0);
    EXPECT_EQ(tabs(), "-");
    // The root tab's object goes together with the list when the last subpatcher tab is switched
    // off, even though the root tab is still enabled.
    EXPECT_EQ(P(host)->tabobject, nullptr);
    EXPECT_EQ(changes(), 1);
    object_attr_setlong(host, gensym("showrootpatcherontab"), 0);
    object_attr_setlong(left, gensym("showontab"), 1);
    EXPECT_EQ(tabs(), "Renamed");
    object_attr_setlong(left, gensym("showontab"), 0);
    EXPECT_EQ(tabs(), "-") << "no subpatcher tab: no list, also without the root tab";
}

TEST_F(CompanionTabs, TabsFromAFileAndFreedSubpatchers)
{
    // "showontab" read with the file: the tab joins when the subpatcher is
    // placed in its box.
    t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    fillFromJson(p, R"({ "fileversion" : 1, "rect" : [ 0.0, 0.0, 400.0, 300.0 ], "showrootpatcherontab" : 0, "boxes" : [
        { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "p b", "patching_rect" : [ 90.0, 20.0, 80.0, 22.0 ],
          "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 200.0, 200.0 ], "showontab" : 1, "boxes" : [ ], "lines" : [ ] } } },
        { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "p a", "patching_rect" : [ 10.0, 20.0, 80.0, 22.0 ],
          "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 200.0, 200.0 ], "showontab" : 1, "boxes" : [ ], "lines" : [ ] } } }
      ], "lines" : [ ] })");
    ASSERT_NE(P(p)->tablist, nullptr);
    ASSERT_EQ(linklist_getsize(P(p)->tablist), 2);
    // The file lists obj-1 first, but obj-2 is at x 10 and obj-1 at x 90, so the order by position
    // also holds for tabs made while loading.
    EXPECT_EQ(object_attr_getobj(linklist_getindex(P(p)->tablist, 0), gensym("tabpatcher")), objectWithId(p, "obj-2"));

    // Written and read again, the tabs come back; the root tab stays off.
    t_dictionary *written = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, written), 0);
    t_object *pd = nullptr;
    // The dictionary found here is part of written, so it is not freed separately.
    ASSERT_EQ(dictionary_getdictionary(written, gensym("patcher"), &pd), KERNEL_ERR_NONE);
    t_object *again = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_EQ(jpatcher_fromdictionary(again, reinterpret_cast<t_dictionary *>(pd)), 0);
    ASSERT_NE(P(again)->tablist, nullptr);
    EXPECT_EQ(linklist_getsize(P(again)->tablist), 2);
    EXPECT_EQ(P(again)->showrootpatcherontab, 0);
    object_free(again);
    object_free(written);

    // Freeing a tabbed subpatcher's box takes its tab out of the list.
    ASSERT_EQ(jpatcher_deleteobj(p, boxWithId(p, "obj-2")), 0);
    // The deleted box goes when the queue is serviced, so the tab list is read after that.
    sched_dequeue();
    ASSERT_NE(P(p)->tablist, nullptr);
    EXPECT_EQ(linklist_getsize(P(p)->tablist), 1);
    ASSERT_EQ(jpatcher_deleteobj(p, boxWithId(p, "obj-1")), 0);
    sched_dequeue();
    EXPECT_EQ(P(p)->tablist, nullptr);
    object_free(p);

    // A host freed with its tabs.
    object_attr_setlong(unnamed, gensym("showontab"), 1);
    // The tabs are left on, so TearDown frees a host that still has a full tab list.
    object_attr_setlong(left, gensym("showontab"), 1);
    ASSERT_EQ(tabs(), "Host (root)|left|unnamed");
}

} // namespace

} // namespace KIV_TEST_UNIT
