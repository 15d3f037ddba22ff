#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/filewatcher.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/timer.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

struct Call {
    std::string name;
    short path;
    double when; // the timer's time
};

struct Owner {
    t_object ob;
    std::vector<Call> *calls;
};

void ownerFilechanged(Owner *x, const char *name, short path)
{
    x->calls->push_back({name ? name : "", path, systimer_getcurrenttime()});
}

t_class *ownerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fwtestowner", nullptr, nullptr, sizeof(Owner), nullptr, A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(ownerFilechanged)), "filechanged",
                        A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

class FileWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        watchtest::setup();
        owner = static_cast<Owner *>(object_alloc(ownerClass()));
        owner->calls = &calls;
        dir = watchtest::makeDir("fw");
        ASSERT_FALSE(dir.empty());
        id = watchtest::folderId(dir);
        ASSERT_LT(id, 0);
    }
    void TearDown() override
    {
        if (w)
            object_free(w);
        object_free(owner);
    }
    t_atom_long attrLong(const char *name)
    {
        return object_attr_getlong(w, gensym(name));
    }

    std::vector<Call> calls;
    Owner *owner = nullptr;
    t_object *w = nullptr;
    std::string dir;
    short id = 0;
};

TEST_F(FileWatcher, FolderBurstGivesOneNotificationWithEmptyName)
{
    w = filewatcher_new(&owner->ob, id, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(attrLong("started"), 0);
    filewatcher_start(w);
    EXPECT_EQ(attrLong("started"), 1);
    EXPECT_EQ(attrLong("path"), id);
    for (int i = 0; i < 5; i++)
        watchtest::writeFile(dir + "/f" + std::to_string(i), "x");
    ASSERT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000));
    watchtest::pumpFor(1300); // a second notification would come by now
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "");
    EXPECT_EQ(calls[0].path, id);
}

TEST_F(FileWatcher, SubfolderNameWatchesTheSubfolder)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    short sub = watchtest::folderId(dir + "/sub");
    w = filewatcher_new(&owner->ob, id, "sub");
    filewatcher_start(w);
    EXPECT_EQ(attrLong("path"), sub);
    watchtest::writeFile(dir + "/outside", "x"); // not in the watched folder
    watchtest::pumpFor(1300);
    EXPECT_TRUE(calls.empty());
    watchtest::writeFile(dir + "/sub/inside", "x");
    ASSERT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000));
    EXPECT_EQ(calls[0].name, "");
    EXPECT_EQ(calls[0].path, sub);
}

// A watched file notifies only when its own date changes: a neighbour's
// change or a change of its permissions is not enough.
TEST_F(FileWatcher, FileNotifiesOnlyWhenItsDateChanges)
{
    std::string f = dir + "/watched.txt";
    watchtest::writeFile(f, "one");
    w = filewatcher_new(&owner->ob, id, "watched.txt");
    filewatcher_start(w);
    ASSERT_EQ(attrLong("started"), 1);
    watchtest::writeFile(dir + "/neighbour.txt", "x");
    ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    watchtest::pumpFor(1500);
    EXPECT_TRUE(calls.empty());
    // Rewritten several times at once: one notification.
    for (int i = 0; i < 3; i++)
        watchtest::writeFile(f, "two" + std::to_string(i));
    ASSERT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000));
    watchtest::pumpFor(1300);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "watched.txt");
    EXPECT_EQ(calls[0].path, id);
}

TEST_F(FileWatcher, MissingFileLogsAndStaysStopped)
{
    kivtest::PostCapture cap;
    w = filewatcher_new(&owner->ob, id, "nothere.txt");
    filewatcher_start(w);
    EXPECT_EQ(attrLong("started"), 0);
    EXPECT_NE(cap.log().find("filewatcher_start: file [" ), std::string::npos);
    EXPECT_NE(cap.log().find("nothere.txt] doesn't appear to exist"), std::string::npos);
    watchtest::writeFile(dir + "/nothere.txt", "x");
    watchtest::pumpFor(1300);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FileWatcher, StopSilencesAndStartAgainResumes)
{
    w = filewatcher_new(&owner->ob, id, nullptr);
    filewatcher_start(w);
    watchtest::writeFile(dir + "/a", "x");
    watchtest::pumpFor(100);
    filewatcher_stop(w); // also drops the pending update
    EXPECT_EQ(attrLong("started"), 0);
    watchtest::writeFile(dir + "/b", "x");
    watchtest::pumpFor(1300);
    EXPECT_TRUE(calls.empty());
    filewatcher_start(w);
    watchtest::writeFile(dir + "/c", "x");
    EXPECT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000));
}

// Creating, changing and deleting a watched file or folder (or an item in a
// watched folder) is reported exactly once, after the settling second.
TEST_F(FileWatcher, EachKindOfChangeIsReportedOnceAfterTheDelay)
{
    struct Case {
        const char *what;
        bool folderItem;  // watch the subfolder "sub" (else the file "f.txt")
        std::function<void(const std::string &)> change;
    };
    const Case cases[] = {
        {"file rewritten", false, [](const std::string &d) { watchtest::writeFile(d + "/f.txt", "changed"); }},
        {"file deleted", false, [](const std::string &d) { unlink((d + "/f.txt").c_str()); }},
        {"file replaced by rename", false,
         [](const std::string &d) {
             watchtest::writeFile(d + "/f.tmp", "new");
             rename((d + "/f.tmp").c_str(), (d + "/f.txt").c_str());
         }},
        {"item created in folder", true, [](const std::string &d) { watchtest::writeFile(d + "/sub/new", "x"); }},
        {"item changed in folder", true, [](const std::string &d) { watchtest::writeFile(d + "/sub/old", "y"); }},
        {"item deleted from folder", true, [](const std::string &d) { unlink((d + "/sub/old").c_str()); }},
        {"folder deleted", true,
         [](const std::string &d) {
             unlink((d + "/sub/old").c_str());
             rmdir((d + "/sub").c_str());
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        calls.clear();
        std::string d = watchtest::makeDir("fwk");
        short did = watchtest::folderId(d);
        ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
        watchtest::writeFile(d + "/sub/old", "x");
        watchtest::writeFile(d + "/f.txt", "original");
        short sub = watchtest::folderId(d + "/sub");
        // Let the creation dates settle so a change within the same tick still differs.
        usleep(20000);
        t_object *x = filewatcher_new(&owner->ob, did, k.folderItem ? "sub" : "f.txt");
        ASSERT_NE(x, nullptr);
        filewatcher_start(x);
        ASSERT_EQ(object_attr_getlong(x, gensym("started")), 1);
        k.change(d);
        // Nothing before the delay has passed.
        watchtest::pumpFor(500);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000));
        watchtest::pumpFor(1300);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, k.folderItem ? "" : "f.txt");
        EXPECT_EQ(calls[0].path, k.folderItem ? sub : did);
        object_free(x);
    }
}

// A resting application ticks seldom, and its main-thread scheduler's time
// lags behind: the settling second still runs from the last change, so
// changes spread over a burst give one notification, a second after the last.
TEST_F(FileWatcher, AfterARestTheSecondStillRunsFromTheLastChange)
{
    const double rest = 5000;
    w = filewatcher_new(&owner->ob, id, nullptr);
    filewatcher_start(w);
    double last = 0;
    for (int i = 0; i < 3; i++) {
        watchtest::writeFile(dir + "/f" + std::to_string(i), "x");
        last = systimer_getcurrenttime();
        watchtest::pumpUntil(nullptr, 400, rest);
        ASSERT_TRUE(calls.empty()) << "after change " << i;
    }
    ASSERT_TRUE(watchtest::pumpUntil([&] { return !calls.empty(); }, 4000, rest));
    watchtest::pumpUntil(nullptr, 1300, rest);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GE(calls[0].when - last, 999.0);
}

// Two watchers on one folder share the platform's watch: stopping one must
// not silence the other, and freeing a started watcher is safe.
TEST_F(FileWatcher, WatchersOfOneFolderAreIndependent)
{
    std::vector<Call> other;
    auto *owner2 = static_cast<Owner *>(object_alloc(ownerClass()));
    owner2->calls = &other;
    w = filewatcher_new(&owner->ob, id, nullptr);
    t_object *w2 = filewatcher_new(&owner2->ob, id, nullptr);
    filewatcher_start(w);
    filewatcher_start(w2);
    filewatcher_stop(w);
    watchtest::writeFile(dir + "/a", "x");
    EXPECT_TRUE(watchtest::pumpUntil([&] { return !other.empty(); }, 4000));
    EXPECT_TRUE(calls.empty());
    object_free(w2);
    object_free(owner2);
}

} // namespace

} // namespace KIV_TEST_UNIT
