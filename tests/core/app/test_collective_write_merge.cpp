// The merge of a collective's entries with files on disk: the states and
// actions the check chooses, actions kept across checks, and the merge
// writing the chosen versions, never replacing a disk file it could not back
// up and never writing outside the folders it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kJson = KIV_FOURCC('J', 'S', 'O', 'N');
// Above the signed 32-bit limit of 2,147,483,647, hence the unsigned type. Tests add or subtract
// small offsets to make a disk copy newer or older than its entry.
constexpr t_atom_ulong kDate = 3'800'000'000u; // in 2024

// Puts a collective in root, files to compare it with in disk, and the merge's device folder in
// base. A test normally calls onDisk, then collective, then xpcoll_initmerge, then changes single
// actions, and merges last, because the merge acts on the states and actions set before it.
class CollWriteMerge : public ::testing::Test {
protected:
    fs::path root, disk;
    short savedDefault = 0;
    // Holds one reference, taken in collective() and given back in TearDown. It is still null if a
    // test stops before the collective is open.
    t_xpcoll *r = nullptr;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // The initialiser of a function-local static runs once per process, so xpcoll_init is
        // called a single time however many tests use the fixture, while the two calls above are
        // repeated for each test.
        static bool once = [] {
            xpcoll_init();
            return true;
        }();
        (void)once;
        root = fs::path(kivtest::tempHome()) /
               ("cwm_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        disk = root / "disk";
        fs::create_directories(disk);
        fs::create_directories(root / "base");
        // Read before the next call changes it, so that TearDown has the earlier value.
        savedDefault = path_getdefault();
        // Files on disk are found next to the default path first.
        path_setdefault(id(disk), 0);
    }
    void TearDown() override
    {
        if (r)
            xpcoll_dereference(r);
        if (savedDefault < 0)
            path_setdefault(savedDefault, 0);
    }

    // Creates the folder when it is missing, so a test can ask for the id of a path it has not
    // made yet.
    short id(const fs::path &dir)
    {
        fs::create_directories(dir);
        return kivtest::pathIdOf(dir.string());
    }

    void onDisk(const char *name, const std::string &text, t_atom_ulong date)
    {
        kivtest::writeFile((disk / name).string(), text);
        // Writing stamps the file with the current time, so the date has to be set afterwards.
        ASSERT_EQ(path_setfilemoddate(name, id(disk), date), 0);
    }

    // The defaults keep the tables short: {"same.txt", "same"} becomes a text entry without flags,
    // dated kDate.
    struct Spec {
        const char *name;
        std::string text;
        t_fourcc type = kText;
        long flags = 0;
        t_atom_ulong date = kDate;
    };

    // Writes the entries into "c.kvf" and opens it, held as a patcher
    // holds its collective.
    void collective(const std::vector<Spec> &specs)
    {
        t_xpcoll *x = nullptr;
        ASSERT_EQ(xpcoll_beginwrite("c.kvf", id(root), &x), 0);
        for (const Spec &s : specs) {
            // A handle points to a pointer, so the bytes go to *h. The size is that of the text
            // without a closing null: "{}" is stored as 2 bytes.
            t_handle h = sysmem_newhandle(t_ptr_size(s.text.size()));
            std::memcpy(*h, s.text.data(), s.text.size());
            ASSERT_TRUE(xpcoll_addhandle(x, h, s.name, s.type, 0, 0, s.flags, s.date));
            // The handle remains the fixture's own after it is added, so it is freed in each
            // round.
            sysmem_freehandle(h);
        }
        ASSERT_EQ(xpcoll_endwrite(x), 0);
        xpcoll_free(x);
        // The writing object is finished and freed by now; the tests work on a second object that
        // reads the entries back from the file.
        r = xpcoll_open("c.kvf", id(root), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
        ASSERT_NE(r, nullptr);
        xpcoll_reference(r);
    }

    t_xpcentry *entry(const char *name) { return xpcoll_getnamedentry(r, name); }

    // The one "discarded_..." folder of the device files folder.
    fs::path discarded(const fs::path &devicefiles)
    {
        fs::path outer = devicefiles / "discarded";
        // Without this test the iterator would throw on a missing folder. An empty path tells the
        // caller that nothing was saved.
        if (!fs::is_directory(outer))
            return {};
        // Returns on the first pass. With several folders the directory order would decide which
        // one comes back, so callers need there to be one.
        for (const auto &d : fs::directory_iterator(outer))
            return d.path();
        return {};
    }
};

TEST_F(CollWriteMerge, CheckChoosesActionsByStateAndKeepsChoicesMadeSinceTheLastCheck)
{
    // Each file differs from its entry in one respect. resized.txt has the same date but 14 bytes
    // against 5; newer.txt and older.txt have 4 bytes on both sides and differ by 100 in date;
    // absent.txt gets no disk file.
    onDisk("same.txt", "same", kDate);
    onDisk("resized.txt", "longer on disk", kDate);
    onDisk("newer.txt", "disk", kDate + 100);
    onDisk("older.txt", "disk", kDate - 100);
    collective({{"main.kivpat", "{}", kJson, XPCENTRY_FLAG_MAINPATCHER},
                {"same.txt", "same"},
                {"resized.txt", "short"},
                {"newer.txt", "coll"},
                {"older.txt", "coll"},
                {"absent.txt", "coll"}});
    EXPECT_EQ(xpcoll_initmerge(r, 0), 0);
    // The states as these entries show them: 1 no disk file, 2 disk older, 3 disk newer, 4 same
    // date but another size, 5 no difference. States 2 to 4 count as conflicts.
    struct Want {
        const char *name;
        long state, action, conflict;
    } wants[] = {
        {"main.kivpat", 1, XPCENTRY_ACTION_SKIP, 0}, {"same.txt", 5, XPCENTRY_ACTION_SKIP, 0},
        {"resized.txt", 4, XPCENTRY_ACTION_USECOLLECTIVE, 1}, {"newer.txt", 3, XPCENTRY_ACTION_USECOLLECTIVE, 1},
        {"older.txt", 2, XPCENTRY_ACTION_USECOLLECTIVE, 1}, {"absent.txt", 1, XPCENTRY_ACTION_USECOLLECTIVE, 0},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        t_xpcentry *e = entry(w.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(xpcentry_mergestate(e), w.state);
        EXPECT_EQ(xpcentry_mergeaction(e), w.action);
        EXPECT_EQ(xpcentry_isconflict(e), w.conflict);
    }
    EXPECT_EQ(xpcoll_numconflicts(r), 3);
    // A conflict counts as resolved once it has an action, and the check has given each of the
    // three a default.
    EXPECT_EQ(xpcoll_numunresolvedconflicts(r), 0);
    // The three conflicts plus absent.txt, which is no conflict but still has to come from the
    // collective.
    EXPECT_EQ(xpcoll_nummergeactionusecollective(r), 4);

    // Choices made between two checks of an unchanged disk stay.
    xpcentry_setmergeaction(entry("newer.txt"), XPCENTRY_ACTION_USEDISK);
    xpcentry_setmergeaction(entry("older.txt"), XPCENTRY_ACTION_UNKNOWN);
    // Setting the action back to unknown reopens older.txt, while newer.txt stays resolved with
    // the disk's version: 0 becomes 1.
    EXPECT_EQ(xpcoll_numunresolvedconflicts(r), 1);
    EXPECT_EQ(xpcoll_initmerge(r, 0), 0);
    EXPECT_EQ(xpcentry_mergeaction(entry("newer.txt")), XPCENTRY_ACTION_USEDISK);
    EXPECT_EQ(xpcentry_mergeaction(entry("older.txt")), XPCENTRY_ACTION_UNKNOWN);
    EXPECT_EQ(xpcoll_nummergeactionusedisk(r), 1);
    // A changed disk file takes the default action again.
    onDisk("newer.txt", "disk, changed", kDate + 200);
    // Size and date have both changed, from 4 to 13 bytes and from kDate + 100 to kDate + 200, so
    // the earlier choice of the disk version is dropped.
    xpcoll_initmerge(r, 0);
    EXPECT_EQ(xpcentry_mergeaction(entry("newer.txt")), XPCENTRY_ACTION_USECOLLECTIVE);
    // With merge flag 1 the main patcher takes part.
    xpcoll_initmerge(r, XPCOLL_MERGE_MAINPATCHER);
    // The first check gave this entry the skip action with the same disk contents; the flag alone
    // makes the difference.
    EXPECT_EQ(xpcentry_mergeaction(entry("main.kivpat")), XPCENTRY_ACTION_USECOLLECTIVE);
}

TEST_F(CollWriteMerge, LowPriorityEntriesAndBundles)
{
    // Newer than its entry, which for an ordinary entry would be a conflict settled in favour of
    // the collective. Low priority turns the action into skip.
    onDisk("low.txt", "disk copy", kDate + 5);
    fs::create_directories(disk / "thing.kvo/Contents");
    // Set after Contents is made, because adding a child changes the modification time of the
    // folder.
    ASSERT_EQ(path_setfilemoddate("thing.kvo", id(disk), kDate), 0);
    collective({{"low.txt", "coll", kText, XPCENTRY_FLAG_LOWPRIORITY},
                {"thing.kvo", std::string(4, '\0'), KIV_FOURCC('i', 'L', 'a', 'X')}});
    EXPECT_EQ(xpcoll_initmerge(r, 0), 1) << "low-priority entries, each with a disk file";
    EXPECT_EQ(xpcentry_mergeaction(entry("low.txt")), XPCENTRY_ACTION_SKIP);
    // Same date as its disk copy: never a conflict, whatever the sizes.
    EXPECT_EQ(xpcentry_mergestate(entry("thing.kvo")), 5);
    EXPECT_FALSE(xpcentry_isconflict(entry("thing.kvo")));
    fs::remove(disk / "low.txt");
    // The removed file is the one change since the check above, and it moves the result from 1 to
    // 3. Without low-priority entries the result is 0, as in the first test.
    EXPECT_EQ(xpcoll_initmerge(r, 0), 3) << "a low-priority entry without a disk file";
}

TEST_F(CollWriteMerge, MergeWritesTheChosenVersionsAndBacksUpWhatItReplaces)
{
    onDisk("replaced.txt", "disk version", kDate - 50);
    onDisk("kept.txt", "disk version", kDate + 50);
    collective({{"main.kivpat", "{}", kJson, XPCENTRY_FLAG_MAINPATCHER},
                {"replaced.txt", "collective version"},
                {"kept.txt", "collective version"},
                {"absent.txt", "collective version"}});
    xpcoll_initmerge(r, 0);
    // Must follow the check, which gives the entry its default. replaced.txt is left on that
    // default, so the two files take opposite ways through one merge.
    xpcentry_setmergeaction(entry("kept.txt"), XPCENTRY_ACTION_USEDISK);
    kivtest::PostCapture cap;
    EXPECT_EQ(xpcoll_merge(r, nullptr, id(root / "base"), "device", 0), 0);

    // With no client passed, the device files folder takes the main patcher's name, so
    // "main.kivpat" is a directory here.
    const fs::path files = root / "base/device/main.kivpat";
    const fs::path saved = discarded(files);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.parent_path().filename(), "discarded");
    EXPECT_EQ(saved.filename().string().rfind("discarded_", 0), 0u);
    // Action 2 over a disk file: replaced in place, the old one saved first.
    EXPECT_EQ(kivtest::readFile((disk / "replaced.txt").string()), "collective version");
    EXPECT_EQ(kivtest::readFile((saved / "replaced.txt").string()), "disk version");
    t_atom_ulong date = 0;
    // The replaced file has to carry the entry's date, not the time of the merge: kDate - 50
    // becomes kDate.
    path_getfilemoddate("replaced.txt", id(disk), &date);
    EXPECT_EQ(date, kDate);
    // Action 3: the disk file stays, the collective's version is saved.
    EXPECT_EQ(kivtest::readFile((disk / "kept.txt").string()), "disk version");
    EXPECT_EQ(kivtest::readFile((saved / "kept.txt").string()), "collective version");
    // No disk file: into the device files folder. The main patcher stays out.
    EXPECT_EQ(kivtest::readFile((files / "absent.txt").string()), "collective version");
    EXPECT_FALSE(fs::exists(files / "main.kivpat"));
    EXPECT_FALSE(fs::exists(disk / "main.kivpat"));
    // A result of 0 does not prove that each file was written, since the merge also returns 0 when
    // it leaves one alone for want of a backup. The posts are therefore searched for errors too.
    for (const auto &l : cap.lines())
        EXPECT_NE(l.kind, POSTKIND_ERROR) << l.text;
}

TEST_F(CollWriteMerge, DeviceFolderFlagLeavesDiskFilesOutsideItAlone)
{
    onDisk("shared.txt", "disk version", kDate - 50);
    collective({{"shared.txt", "collective version"}});
    xpcoll_initmerge(r, 0);
    // The action is the same as for replaced.txt in the test before, but the flag sends the
    // collective's version to the device files folder. The disk version stays where it is and is
    // still copied to the discarded folder.
    EXPECT_EQ(xpcoll_merge(r, nullptr, id(root / "base"), "device", XPCOLL_MERGE_DEVICEFOLDER), 0);
    // No main patcher and no client: the files folder has a made-up name.
    fs::path files;
    // The name is not known in advance, so it is read from the directory, which should hold just
    // that folder.
    for (const auto &d : fs::directory_iterator(root / "base/device"))
        files = d.path();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(kivtest::readFile((files / "shared.txt").string()), "collective version");
    EXPECT_EQ(kivtest::readFile((disk / "shared.txt").string()), "disk version");
    EXPECT_EQ(kivtest::readFile((discarded(files) / "shared.txt").string()), "disk version");
}

TEST_F(CollWriteMerge, ADiskFileIsNeverReplacedWithoutItsBackup)
{
    onDisk("precious.txt", "disk version", kDate - 50);
    collective({{"precious.txt", "collective version"}});
    xpcoll_initmerge(r, 0);
    // Makes sure the merge really would replace the file; with a skip action the checks below
    // would pass without proving anything.
    ASSERT_EQ(xpcentry_mergeaction(entry("precious.txt")), XPCENTRY_ACTION_USECOLLECTIVE);
    kivtest::PostCapture cap;
    // Without a folder name there is no device folder to back up into.
    EXPECT_EQ(xpcoll_merge(r, nullptr, id(root / "base"), "", 0), 0);
    EXPECT_EQ(kivtest::readFile((disk / "precious.txt").string()), "disk version");
    bool reported = false;
    // The merge returns 0 although it left the file alone, so an error post with the file's name
    // is the sign that the user is told.
    for (const auto &l : cap.lines())
        reported |= l.kind == POSTKIND_ERROR && l.text.find("precious.txt") != std::string::npos;
    EXPECT_TRUE(reported);

    // A device folder that cannot be made (a file in its way) likewise.
    kivtest::writeFile((root / "base/device").string(), "not a folder");
    // No new check is needed: the entry keeps its action, and the disk file is still the one that
    // was compared.
    EXPECT_EQ(xpcoll_merge(r, nullptr, id(root / "base"), "device", 0), 0);
    EXPECT_EQ(kivtest::readFile((disk / "precious.txt").string()), "disk version");
}

TEST_F(CollWriteMerge, MergesInOneSecondShareTheirDiscardedFolder)
{
    onDisk("a.txt", "disk a", kDate - 50);
    onDisk("b.txt", "disk b", kDate - 50);
    collective({{"main.kivpat", "{}", kJson, XPCENTRY_FLAG_MAINPATCHER}, {"a.txt", "coll a"}, {"b.txt", "coll b"}});
    const fs::path files = root / "base/device/main.kivpat";
    // Two merges, each saving one disk file; retried when a second
    // boundary fell between them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Clears the discarded folders of an earlier attempt, which would otherwise be counted
        // below.
        fs::remove_all(root / "base/device");
        // The merges of an earlier attempt may have replaced these files, so the disk versions and
        // their older dates are put back.
        onDisk("a.txt", "disk a", kDate - 50);
        onDisk("b.txt", "disk b", kDate - 50);
        xpcoll_initmerge(r, 0);
        xpcentry_setmergeaction(entry("b.txt"), XPCENTRY_ACTION_SKIP);
        const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        xpcoll_merge(r, nullptr, id(root / "base"), "device", 0);
        xpcentry_setmergeaction(entry("a.txt"), XPCENTRY_ACTION_SKIP);
        xpcentry_setmergeaction(entry("b.txt"), XPCENTRY_ACTION_USECOLLECTIVE);
        xpcoll_merge(r, nullptr, id(root / "base"), "device", 0);
        const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        // Both values are whole seconds. When they are equal, the two merges ran within one second
        // and are expected to share a folder; otherwise the attempt says nothing and is repeated.
        if (before != after)
            continue;
        EXPECT_EQ(std::distance(fs::directory_iterator(files / "discarded"), fs::directory_iterator()), 1);
        const fs::path saved = discarded(files);
        EXPECT_EQ(kivtest::readFile((saved / "a.txt").string()), "disk a");
        EXPECT_EQ(kivtest::readFile((saved / "b.txt").string()), "disk b");
        return;
    }
    // Reached after five attempts without a usable one. The test is then skipped, not failed,
    // because the behaviour was not observed.
    GTEST_SKIP() << "every attempt crossed a second";
}

TEST_F(CollWriteMerge, NamesFromTheFileNeverLeaveTheMergeFolders)
{
    collective({{"main.kivpat", "{}", kJson, XPCENTRY_FLAG_MAINPATCHER}, {"evil.txt", "evil"}});
    // Renamed in the opened collective, after it was built under a plain name. From
    // base/device/main.kivpat the two steps up lead to base/escaped.txt; the other paths checked
    // below are what they give from one folder higher or lower.
    xpcoll_renameentry(r, gensym("evil.txt"), gensym("../../escaped.txt"));
    xpcoll_initmerge(r, 0);
    // One refused entry does not fail the merge, in contrast to the refused folder names further
    // down, which give a nonzero result.
    EXPECT_EQ(xpcoll_merge(r, nullptr, id(root / "base"), "device", 0), 0);
    EXPECT_FALSE(fs::exists(root / "base/escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "base/device/escaped.txt"));

    // A main patcher name or folder name with parts is refused whole.
    xpcoll_renameentry(r, gensym("main.kivpat"), gensym("../outside"));
    // A fresh folder name is used so that its absence afterwards shows that the merge stopped
    // before it made anything.
    EXPECT_NE(xpcoll_merge(r, nullptr, id(root / "base"), "device2", 0), 0);
    EXPECT_FALSE(fs::exists(root / "base/outside"));
    EXPECT_FALSE(fs::exists(root / "base/device2"));
    // The main patcher gets its plain name back, so the folder name "../up" is the one reason left
    // for the next refusal. From base it would lead to root/up.
    xpcoll_renameentry(r, gensym("../outside"), gensym("main.kivpat"));
    EXPECT_NE(xpcoll_merge(r, nullptr, id(root / "base"), "../up", 0), 0);
    EXPECT_FALSE(fs::exists(root / "up"));
}

} // namespace

} // namespace KIV_TEST_UNIT
