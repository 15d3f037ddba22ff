/*
 * Tests named semaphores, named shared memory, process launching and process watchers against the
 * running Linux system, checking the results through /proc, /dev/shm and waitpid. Where a second
 * process is needed, a helper bundle is launched whose first argument word picks what it does, and
 * a semaphore or shared segment carries the effect back to the test. The fixture hands out the
 * names for these objects and unlinks them in teardown. Tests that launch something wait until
 * that process has ended before they read what it left behind or check that it was reaped.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysipc.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

const std::string kPeerBundle = KIV_TEST_IPC_PEER;
const std::string kPeerExe = kPeerBundle + "/Contents/Linux-x86_64/kivipcpeer";

// Names unique to this process and test; every name made is removed at the end.
class SysIpc : public ::testing::Test {
protected:
    // The same word gives the same name throughout one test, so a test may ask again instead of
    // keeping the string. The name is then recorded twice, which does no harm, since unlinking a
    // missing name merely fails.
    std::string name(const char *what)
    {
        std::string n = "/kivtest-" + std::to_string(getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
        names_.push_back(n);
        return n;
    }
    void TearDown() override
    {
        // A recorded name does not say which kind of object it was used for, so both unlinks are
        // tried and their failures ignored. Teardown also runs after a failed ASSERT, so a test
        // that stops early still leaves no names behind.
        for (const auto &n : names_) {
            sem_unlink(n.c_str());
            shm_unlink(n.c_str());
        }
    }

private:
    std::vector<std::string> names_;
};

// Waits (at most 10 s) until the launched process has ended.
bool waitEnded(long pid)
{
    for (int i = 0; i < 1000; i++) {
        if (!sysprocess_isrunning(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Asserts the child is gone from the process table: nothing left to reap.
void expectReaped(long pid)
{
    // Call this only once the process has ended. waitpid would answer 0 for a child still running
    // and the pid itself for a zombie; only -1 with ECHILD shows that something else has already
    // collected it. Clearing errno first keeps an older ECHILD from passing the check.
    errno = 0;
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

mode_t modeOf(const std::string &path)
{
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. A
    // missing file gives 0, so a comparison with 0600 fails for it too.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The permissions column of the mapping holding p in /proc/self/maps.
std::string mappingPerms(const void *p)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto a = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        // Each line starts with "lo-hi perms", both addresses in hexadecimal without a prefix. The
        // end address is exclusive, so a pointer equal to hi belongs to a later mapping, if to
        // any. An address in no mapping gives an empty string.
        uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (a >= lo && a < hi)
            return perms;
    }
    return {};
}

TEST_F(SysIpc, NullAndRefusedArguments)
{
    // The handles start as a non-null junk value, so the later null checks prove that a failing
    // call really writes null and does not just leave the variable alone.
    t_syssem sem = reinterpret_cast<t_syssem>(1);
    t_sysshmem shm = reinterpret_cast<t_sysshmem>(1);
    EXPECT_EQ(syssem_post(nullptr), -1);
    EXPECT_EQ(syssem_wait(nullptr), -1);
    EXPECT_EQ(syssem_trywait(nullptr), -1);
    EXPECT_EQ(syssem_close(nullptr), 0);
    EXPECT_EQ(syssem_create(nullptr, name("s").c_str(), 0, 0), -1);
    EXPECT_EQ(syssem_create(&sem, nullptr, 0, 0), -1);
    EXPECT_EQ(sysshmem_alloc(nullptr, name("m").c_str(), 16, 0), -1);
    EXPECT_EQ(sysshmem_alloc(&shm, nullptr, 16, 0), -1);
    EXPECT_EQ(shm, nullptr);
    EXPECT_EQ(sysshmem_close(nullptr), -1);
    EXPECT_EQ(sysshmem_getsize(nullptr), 0);
    EXPECT_EQ(sysshmem_getptr(nullptr), nullptr);

    // Never created, and names that are not one plain component.
    const std::string tooLong(300, 'x');
    // The first name is well formed but has no object behind it; the others are malformed: empty,
    // a lone slash, an inner slash, a path with "..", and 300 characters, beyond the 255 that
    // Linux allows in a file name.
    for (const std::string &n : {name("never"), std::string(), std::string("/"), std::string("a/b"),
                                 std::string("/kivtest/../x"), tooLong}) {
        SCOPED_TRACE(n);
        sem = reinterpret_cast<t_syssem>(1);
        EXPECT_EQ(syssem_open(&sem, n.c_str(), 0), -1);
        EXPECT_EQ(sem, nullptr);
        EXPECT_EQ(sysshmem_open(&shm, n.c_str(), 0), -1);
        EXPECT_EQ(shm, nullptr);
        // Creating under the "never" name would succeed, so only the malformed names must be
        // refused by the creating calls as well.
        if (n != name("never")) {
            EXPECT_EQ(syssem_create(&sem, n.c_str(), 0, 0), -1);
            EXPECT_EQ(sysshmem_alloc(&shm, n.c_str(), 16, 0), -1);
        }
    }
}

TEST_F(SysIpc, SemaphoreSharedWithAnotherProcess)
{
    // Without its leading "/" the name means the same semaphore.
    const std::string n = name("sem");
    t_syssem sem = nullptr;
    ASSERT_EQ(syssem_create(&sem, n.c_str() + 1, 0, 1), 0);
    // On Linux the C library keeps a named semaphore as a file "sem.<name>" in /dev/shm, without
    // the leading slash. Mode 0600 means that only the owner may open it.
    EXPECT_EQ(modeOf("/dev/shm/sem." + n.substr(1)), 0600u);
    // The starting count of 1 allows one take, and the second fails. This also brings the count to
    // 0 before the launch, so the wait below can return only through the other process's post.
    EXPECT_EQ(syssem_trywait(sem), 0);
    EXPECT_EQ(syssem_trywait(sem), -1);

    long pid = sysprocess_launch(kPeerBundle.c_str(), ("sem " + n).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(syssem_wait(sem), 0); // returns once the other process posted
    ASSERT_TRUE(waitEnded(pid));
    expectReaped(pid);

    // Creating again removes the old one: a fresh count, not the posted one.
    EXPECT_EQ(syssem_post(sem), 0);
    t_syssem again = nullptr;
    ASSERT_EQ(syssem_create(&again, n.c_str(), 0, 0), 0);
    EXPECT_EQ(syssem_trywait(again), -1);
    t_syssem opened = nullptr;
    ASSERT_EQ(syssem_open(&opened, n.c_str(), 0), 0);
    // A post through one handle is taken through the other, which shows that open found the newly
    // created semaphore.
    EXPECT_EQ(syssem_post(opened), 0);
    EXPECT_EQ(syssem_trywait(again), 0);
    EXPECT_EQ(syssem_close(opened), 0);
    EXPECT_EQ(syssem_close(again), 0);
    EXPECT_EQ(syssem_close(sem), 0);
}

// Run as another user in a child: the semaphore of the name, left by root
// where this user may not remove it, must not be taken as the one made.
int createOverForeignSemaphore(const std::string &n)
{
    // The group has to change first: once the user id is no longer root, setgid would be refused.
    // The exit value 2 keeps a failed switch apart from 1, a semaphore wrongly taken over.
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 2;
    t_syssem sem = nullptr;
    if (syssem_create(&sem, n.c_str(), 0, 0) != 0)
        return 0; // refused: fine
    // Made: it must be a fresh one with the count asked for.
    return syssem_trywait(sem) == -1 ? 0 : 1;
}

TEST_F(SysIpc, CreateNeverTakesOverAnotherUsersSemaphore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to act as two users";
    const std::string n = name("foreign");
    sem_t *foreign = sem_open(n.c_str(), O_CREAT | O_EXCL, 0666, 5);
    ASSERT_NE(foreign, SEM_FAILED);
    // The umask may have removed bits from the mode given to sem_open, so it is set again here.
    // The other user must be able to open the semaphore, or the test would not show whether create
    // adopts it.
    ASSERT_EQ(chmod(("/dev/shm/sem." + n.substr(1)).c_str(), 0666), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it never returns into the test framework, where its
    // copy of the fixture would run teardown and report results a second time.
    if (child == 0)
        _exit(createOverForeignSemaphore(n));
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A count still at 5 shows that the child neither took from nor posted to the foreign
    // semaphore.
    int value = -1;
    EXPECT_EQ(sem_getvalue(foreign, &value), 0);
    EXPECT_EQ(value, 5);
    sem_close(foreign);
}

TEST_F(SysIpc, SharedMemorySharedWithAnotherProcess)
{
    const std::string n = name("shm");
    t_sysshmem old = nullptr;
    ASSERT_EQ(sysshmem_alloc(&old, n.c_str(), 8192, 0), 0);
    std::memset(sysshmem_getptr(old), 'x', 8192);

    // A new allocation of the name is a fresh, zeroed segment of its own size.
    t_sysshmem made = nullptr;
    ASSERT_EQ(sysshmem_alloc(&made, n.c_str(), 4096, 0), 0);
    EXPECT_EQ(modeOf("/dev/shm/" + n.substr(1)), 0600u);
    // Stops the test on a wrong size, because reading p[4095] below needs the full 4096 bytes.
    ASSERT_EQ(sysshmem_getsize(made), 4096);
    auto *p = static_cast<char *>(sysshmem_getptr(made));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[4095], 0);
    EXPECT_EQ(static_cast<char *>(sysshmem_getptr(old))[0], 'x'); // the old mapping is untouched

    t_sysshmem opened = nullptr;
    ASSERT_EQ(sysshmem_open(&opened, n.c_str(), 0), 0);
    EXPECT_EQ(sysshmem_getsize(opened), 4096);
    std::strcpy(static_cast<char *>(sysshmem_getptr(opened)), "from here");
    EXPECT_STREQ(p, "from here");

    // The text has a hyphen because launch arguments are split at spaces. It also differs from
    // "from here", so the checks after the launch cannot pass on what this process wrote earlier.
    long pid = sysprocess_launch(kPeerBundle.c_str(), ("shm " + n + " from-there").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitEnded(pid));
    EXPECT_STREQ(p, "from-there");
    EXPECT_STREQ(static_cast<char *>(sysshmem_getptr(opened)), "from-there");

    EXPECT_EQ(sysshmem_close(opened), 0);
    EXPECT_EQ(sysshmem_close(made), 0);
    EXPECT_EQ(sysshmem_close(old), 0);
}

TEST_F(SysIpc, ReadOnlyFlagMapsReadOnly)
{
    const std::string n = name("ro");
    t_sysshmem made = nullptr, opened = nullptr;
    ASSERT_EQ(sysshmem_alloc(&made, n.c_str(), 100, SYSSHMEM_FLAGS_READONLY), 0);
    // The size may be larger than the 100 bytes asked for, so only a lower bound is checked.
    EXPECT_GE(sysshmem_getsize(made), 100);
    // In the maps column "r--s" means readable, neither writable nor executable, and shared.
    EXPECT_EQ(mappingPerms(sysshmem_getptr(made)), "r--s");
    ASSERT_EQ(sysshmem_open(&opened, n.c_str(), SYSSHMEM_FLAGS_READONLY), 0);
    EXPECT_EQ(mappingPerms(sysshmem_getptr(opened)), "r--s");
    EXPECT_EQ(sysshmem_close(opened), 0);
    // Opening the same segment without the flag gives a writable mapping: read-only belongs to
    // each mapping, not to the segment.
    ASSERT_EQ(sysshmem_open(&opened, n.c_str(), 0), 0);
    EXPECT_EQ(mappingPerms(sysshmem_getptr(opened)), "rw-s");
    EXPECT_EQ(sysshmem_close(opened), 0);
    EXPECT_EQ(sysshmem_close(made), 0);
}

TEST_F(SysIpc, LaunchPassesEightWordsAndPostsTheRest)
{
    const std::string out = kivtest::tempHome() + "/launch-args.txt";
    kivtest::PostCapture posts;
    // Runs of spaces separate like one; "args" and the file are words too.
    long pid = sysprocess_launch(kPeerBundle.c_str(), ("args  " + out + " a b   c d e f g h").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitEnded(pid));
    expectReaped(pid);
    // "args", the file and a to f make eight words, so g and h are dropped. The helper writes the
    // words after the file name, one to a line.
    EXPECT_EQ(kivtest::readFile(out), "a\nb\nc\nd\ne\nf\n");
    auto texts = posts.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "sysprocess_launch: too many arguments, skipping g h\n");

    // The executable itself, named as a path of this system: arguments are
    // never read by a shell.
    char canonical[4096] = {};
    ASSERT_EQ(path_topotentialname(kivtest::pathIdOf(kPeerBundle + "/Contents/Linux-x86_64"), "kivipcpeer",
                                   canonical, 0),
              0);
    // Forgets the message from the first launch, so the emptiness check at the end speaks only for
    // the second, whose five words are within the limit.
    posts.clear();
    pid = sysprocess_launch(canonical, ("args " + out + " $(true) ;x *").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitEnded(pid));
    EXPECT_EQ(kivtest::readFile(out), "$(true)\n;x\n*\n");
    EXPECT_TRUE(posts.texts().empty());
}

TEST_F(SysIpc, LaunchedProgramGetsNoneOfOurOtherFiles)
{
    const std::string dir = kivtest::tempHome() + "/launch-fds";
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/report", out = dir + "/out.txt";
    // The script takes a descriptor number and an output file. $$ is the shell's own pid, so it
    // looks in its own descriptor table and writes "open" or "closed".
    kivtest::writeFile(script, "#!/bin/sh\nif [ -e /proc/$$/fd/$1 ]; then echo open > \"$2\"; else echo closed > \"$2\"; fi\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // A descriptor opened without close-on-exec, as libraries often do; a
    // high number, clear of those the shell opens for itself.
    int opened = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(opened, 3);
    const int fd = 200;
    // Makes sure 200 is free, since dup2 would silently close whatever was there. The duplicate
    // has close-on-exec clear even if the original had it set, so only the launch itself can keep
    // it from the child.
    ASSERT_EQ(fcntl(fd, F_GETFD), -1);
    ASSERT_EQ(dup2(opened, fd), fd);
    ::close(opened);
    long pid = sysprocess_launch(script.c_str(), (std::to_string(fd) + " " + out).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitEnded(pid));
    EXPECT_EQ(kivtest::readFile(out), "closed\n");
    // The standard streams are still there.
    pid = sysprocess_launch(script.c_str(), ("1 " + out).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitEnded(pid));
    EXPECT_EQ(kivtest::readFile(out), "open\n");
    ::close(fd);
}

TEST_F(SysIpc, AnEndedChildIsReapedWithoutBeingAskedAbout)
{
    // Ends at once (no such command); nobody asks about it afterwards.
    long pid = sysprocess_launch(kPeerBundle.c_str(), "nothing");
    ASSERT_GT(pid, 0);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        // A zombie keeps its /proc entry until it is reaped, so the entry vanishing is the proof.
        // The loop looks at /proc for up to 5 seconds rather than calling sysprocess_isrunning,
        // which would be asking about the child.
        gone = !std::filesystem::exists(stat);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "left a zombie";
    EXPECT_EQ(sysprocess_isrunning(pid), 0);
}

TEST_F(SysIpc, LaunchOfWhatIsNoProgramAnswersZero)
{
    const std::string dir = kivtest::tempHome() + "/launch";
    kivtest::writeFile(dir + "/plain.txt", "not a program");
    kivtest::writeFile(dir + "/Empty.bundle/Contents/Info.plist", "");
    // In turn: a text file, a bundle with no executable inside, a path that does not exist, a
    // plain directory and an empty path.
    for (const std::string &p : {dir + "/plain.txt", dir + "/Empty.bundle", dir + "/missing", dir, std::string()}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(sysprocess_launch(p.c_str(), "x"), 0);
    }
    EXPECT_EQ(sysprocess_launch(nullptr, nullptr), 0);
}

TEST_F(SysIpc, ProcessIdsAndPaths)
{
    EXPECT_EQ(sysprocess_getcurrentid(), getpid());
    EXPECT_EQ(sysprocess_isrunning(getpid()), 1);
    char *path = nullptr;
    ASSERT_EQ(sysprocess_getpath(getpid(), &path), 0);
    char self[4096] = {};
    // readlink adds no terminating zero; the zeroed buffer and the size less one supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_STREQ(path, self);
    sysmem_freeptr(path);
    EXPECT_EQ(sysprocess_getpath(getpid(), nullptr), -1);
    // path still holds the freed pointer here, so the null check after this call shows that a
    // failure overwrites it.
    EXPECT_EQ(sysprocess_getpath(-5, &path), -1);
    EXPECT_EQ(path, nullptr);

    // A copy of its own, so that no other test's child is found by its path.
    const std::string bundle = kivtest::tempHome() + "/ids/kivipcpeer.bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(kPeerBundle, bundle, std::filesystem::copy_options::recursive);
    const std::string n = name("hold");
    t_syssem hold = nullptr;
    // Starting at 0, this keeps the helper waiting, and so running, until the post further down.
    // The checks in between rely on that.
    ASSERT_EQ(syssem_create(&hold, n.c_str(), 0, 0), 0);
    EXPECT_EQ(sysprocess_getid(bundle.c_str()), 0);
    long pid = sysprocess_launch(bundle.c_str(), ("wait " + n).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sysprocess_isrunning(pid), 1);
    // Process paths stop before "/Contents": the bundle names the process.
    ASSERT_EQ(sysprocess_getpath(pid, &path), 0);
    EXPECT_EQ(std::string(path), std::filesystem::canonical(bundle).string());
    sysmem_freeptr(path);
    EXPECT_EQ(sysprocess_getid(bundle.c_str()), pid);
    EXPECT_EQ(sysprocess_getid((kivtest::tempHome()).c_str()), 0);
    EXPECT_EQ(sysprocess_getid("/no/such/file"), 0);
    EXPECT_EQ(sysprocess_activate(-5), -1);

    EXPECT_EQ(syssem_post(hold), 0);
    ASSERT_TRUE(waitEnded(pid));
    expectReaped(pid);
    EXPECT_EQ(sysprocess_getid(bundle.c_str()), 0);
    EXPECT_EQ(syssem_close(hold), 0);
}

void countCall(void *arg)
{
    // The counter is atomic because the test polls it while a watcher may call from another
    // thread.
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
}
method countMethod() { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(countCall)); }

TEST_F(SysIpc, WatcherCallsOnceWhenTheChildEndsAndNeverAfterFree)
{
    const std::string n = name("hold");
    t_syssem hold = nullptr;
    ASSERT_EQ(syssem_create(&hold, n.c_str(), 0, 0), 0);
    long watched = sysprocess_launch(kPeerBundle.c_str(), ("wait " + n).c_str());
    long freed = sysprocess_launch(kPeerBundle.c_str(), ("wait " + n).c_str());
    ASSERT_GT(watched, 0);
    ASSERT_GT(freed, 0);

    std::atomic<int> endCalls{0}, freedCalls{0};
    // Both counters are declared before the watchers and must outlive them, as each watcher holds
    // the address of its counter.
    t_object *w = sysprocesswatcher_new(watched, countMethod(), &endCalls);
    t_object *gone = sysprocesswatcher_new(freed, countMethod(), &freedCalls);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(object_attr_getlong(w, gensym("pid")), watched);
    // Both helpers are still blocked on the semaphore, so any call within this pause would be a
    // false report of an end.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(endCalls.load(), 0);
    object_free(gone);

    // One post for each waiting helper; with a single post, one of them would never end.
    EXPECT_EQ(syssem_post(hold), 0);
    EXPECT_EQ(syssem_post(hold), 0);
    for (int i = 0; i < 1000 && endCalls.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(endCalls.load(), 1);
    ASSERT_TRUE(waitEnded(freed));
    // Both processes have ended by now. The pause gives a repeated call, or one for the freed
    // watcher, time to show up before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_EQ(freedCalls.load(), 0);
    expectReaped(watched);
    expectReaped(freed);
    object_free(w);
    EXPECT_EQ(syssem_close(hold), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
