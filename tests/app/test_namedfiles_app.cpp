// Files a patcher or the command line names that are no regular files
// (devices, FIFOs) or far too big: the application refuses them by name and
// runs the rest, ends by itself, and a quit signal during a long load is
// served at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

std::string box(const std::string &id, const std::string &text)
{
    return R"({"box": {"kivclass": "newobj", "id": ")" + id + R"(", "text": ")" + text +
           R"(", "patching_rect": [20.0, 20.0, 80.0, 22.0]}})";
}

// A patcher whose loadbang prints "ok: bang", with one more box.
std::string patcherWith(const std::string &extra)
{
    return R"({"patcher": {"fileversion": 1, "boxes": [)" + box("lb", "loadbang") + "," + box("pr", "print ok") + "," +
           extra + R"(], "lines": [{"patchline": {"source": ["lb", 0], "destination": ["pr", 0]}}]}})";
}

struct NamedFiles : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::path(kivtest::tempHome()) / "namedfiles";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string fifo(const char *name) const
    {
        const std::string p = (dir / name).string();
        EXPECT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
        return p;
    }
    // A file of size bytes that takes no room (a hole).
    std::string sparse(const char *name, off_t size) const
    {
        const std::string p = (dir / name).string();
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return p;
    }
};

TEST_F(NamedFiles, BoxesNamingFilesThatAreNotRegularAreRefusedAndTheRestRuns)
{
    fifo("pipe.txt");
    fifo("pipe2.kivpat");
    const std::string named = fifo("named");
    sparse("huge.txt", (off_t(256) << 20) + 1);
    struct Case {
        std::string extra;
        std::string line;
    } cases[] = {
        {box("z", "/dev/zero"), "error: newobj: /dev/zero: not a regular file"},
        {box("z", "/dev/urandom"), "error: newobj: /dev/urandom: not a regular file"},
        {box("z", named), "error: newobj: " + named + ": not a regular file"},
        {R"({"box": {"kivclass": "bpatcher", "id": "bp", "name": "/dev/zero", "patching_rect": [20, 60, 100, 100]}})",
         "error: bpatcher: /dev/zero: not a regular file"},
        {box("s", "seq /dev/zero"), "error: seq: zero: not a regular file"},
        // Found beside the patcher: a message file and an abstraction.
        {box("t", "pipe.txt"), "error: pipe.txt: not a regular file"},
        {box("a", "pipe2"), "error: pipe2.kivpat: not a regular file"},
        {box("h", "huge.txt"), "error: huge.txt: larger than 256 MB, not read"},
    };
    for (const Case &c : cases) {
        const fs::path file = dir / "host.kivpat";
        kivtest::writeFile(file.string(), patcherWith(c.extra));
        // A reader stuck on an endless file is killed at the run's limit,
        // which fails the status.
        kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", file.string()}, 20000);
        EXPECT_EQ(r.status, 0) << c.extra << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.extra << "\n" << r.out;
        EXPECT_NE(r.out.find("ok: bang\n"), std::string::npos) << c.extra << "\n" << r.out;
    }
}

TEST_F(NamedFiles, TheCommandLineRefusesAFifoAndAFileTooBigToBeAPatcher)
{
    const std::string pipe = fifo("pipe");
    const fs::path zero = dir / "zero.kivproj";
    fs::remove(zero);
    fs::create_symlink("/dev/zero", zero);
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {pipe, "not a regular file"},
        {fifo("pipe.kivpat"), "not a regular file"},
        {sparse("huge.kivpat", (off_t(256) << 20) + 1), "larger than 256 MB, not read"},
        // A project is refused the same way, behind a link or not.
        {fifo("pipe.kivproj"), "not a regular file"},
        {zero.string(), "not a regular file"},
    };
    // One line on standard error says why; the console (standard output)
    // does not say it again.
    for (const Case &c : cases) {
        kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", c.file}, 20000);
        EXPECT_EQ(r.status, 1) << c.file << "\n" << r.out << r.err;
        const std::string line = "\nerror: Kiv: unable to open " + c.file + ": " + c.reason + "\n";
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << c.file << "\n" << r.err;
        EXPECT_EQ(r.err.find(c.reason, at + line.size()), std::string::npos) << c.file << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.file;
    }
}

// A load of many seconds: the quit a signal asks for ends it within moments,
// through the normal quit (exit status 0), so the patcher's loadbang, which
// would come once the load is done, never prints.
TEST_F(NamedFiles, AQuitSignalDuringALongLoadIsServedAtOnce)
{
    const fs::path file = dir / "long.kivpat";
    {
        std::string text = R"({"patcher": {"fileversion": 1, "boxes": [)";
        const int count = 600000; // several seconds of building
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ',';
            text += box("b" + std::to_string(i), "t b");
        }
        text += "," + box("lb", "loadbang") + "," + box("pr", "print loaded");
        text += R"(], "lines": [{"patchline": {"source": ["lb", 0], "destination": ["pr", 0]}}]}})";
        kivtest::writeFile(file.string(), text);
    }
    for (int sig : {SIGTERM, SIGINT}) {
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({"-nogui", file.string()}));
        // The load starts when start-up is done.
        ASSERT_TRUE(kiv.waitForErr("startup call: eventcontext_end", 20000)) << kiv.err();
        kiv.signal(sig);
        EXPECT_EQ(kiv.finish(60000), 0) << sig;
        EXPECT_EQ(kiv.out().find("loaded: bang"), std::string::npos) << sig << " was served after the load";
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
