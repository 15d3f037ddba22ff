// Binding the plug-in interface framework in process: the recording
// stand-ins show which setters were called, in which order, with which
// addresses; the checks refuse a framework that someone else could change.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app/externals_internal.h"
#include "core/files/pathtable_internal.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kivapi_names.h"
#include "kivtest.h"
#include "kivtest_text.h"
#include "system/macho/machoglue_internal.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Runs machoglue_init against scratch folders and checks whether bound() holds, what was logged,
// and what the recorder library wrote to the record file. The Binding fixture sets the process's
// own binding aside and points both search places at empty folders; a test installs a recorder
// variant, calls bind and compares recorded() with lines built from kivapi_names. An init counts
// once even when it fails, so machoglue_close has to come between two bindings. The last test
// instead loads a copy of the framework itself and calls entries with nothing bound.
constexpr const char *kFramework = "KivAPI.framework";
constexpr const char *kLibrary = "libKivAPI.so";

std::string recordLine(const char *name, const void *address)
{
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s %p", name, address);
    return buf;
}

// What a recorder writes when handed the setters of these list positions.
std::vector<std::string> expectedRecord(bool abi, const std::function<bool(int)> &keep)
{
    // With 1931 names, a filter keeping each position divisible by 7 yields positions 0 to 1925,
    // 276 lines, and the leading abi_set line makes 277.
    std::vector<std::string> out;
    if (abi)
        out.push_back("abi_set 1");
    for (int i = 0; i < KIVAPI_NAME_COUNT; ++i)
        if (keep(i))
            out.push_back(recordLine(kivapi_names[i].name, kivapi_names[i].address));
    return out;
}

bool every(int) { return true; }

// A scratch application folder (private place app/Contents/Frameworks) and
// system place (sys/), each without a framework until one is installed.
class Binding : public ::testing::Test {
protected:
    fs::path root, app, sys, record;
    std::string savedSystemPlace;
    bool wasBound = false;

    void SetUp() override
    {
        // The test program's own binding is set aside, and restored after.
        wasBound = kiv::macho::bound();
        machoglue_close();
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivbind-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        // Resolved because expected log texts and holds compare full paths; a link inside TMPDIR
        // would make them differ.
        root = fs::canonical(buf.data());
        app = root / "app";
        sys = root / "sys";
        fs::create_directories(app / "Contents/Frameworks");
        fs::create_directories(sys);
        for (const fs::path &p : {root, app, app / "Contents", app / "Contents/Frameworks", sys})
            chmod(p.c_str(), 0755);
        record = root / "record.txt";
        setenv("KIVAPI_RECORD", record.c_str(), 1);
        setenv("KIV_APP_DIR", app.c_str(), 1);
        // Comes after the change of KIV_APP_DIR, here and in TearDown, so that a folder remembered
        // from before is not used.
        kiv::pathtable::forgetAppFolder();
        savedSystemPlace = kiv::macho::systemPlace();
        kiv::macho::setSystemPlace(sys.string());
    }

    // The order matters: the scratch binding is closed first, and the system place and environment
    // are put back before machoglue_init, so that it searches the places used before the test.
    // Only then is the scratch folder removed.
    void TearDown() override
    {
        machoglue_close();
        kiv::macho::setSystemPlace(savedSystemPlace);
        unsetenv("KIV_APP_DIR");
        unsetenv("KIVAPI_RECORD");
        kiv::pathtable::forgetAppFolder();
        if (wasBound)
            machoglue_init();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path privatePlace() const { return app / "Contents/Frameworks"; }

    // Copies a recorder variant ("all", "seventh", "noabi") into the place.
    fs::path install(const fs::path &place, const char *variant)
    {
        fs::path folder = place / kFramework;
        fs::create_directories(folder);
        chmod(folder.c_str(), 0755);
        fs::path lib = folder / kLibrary;
        fs::copy_file(fs::path(KIV_TEST_KIVAPI_RECORDERS) / variant / kLibrary, lib,
                      fs::copy_options::overwrite_existing);
        chmod(lib.c_str(), 0755);
        return lib;
    }

    // Runs the binding and returns its system-log text.
    std::string bind()
    {
        kivtest::PostCapture cap;
        machoglue_init();
        // front() is reached only when the check fails, and then there is a line to show, because
        // the message is built on failure alone.
        EXPECT_TRUE(cap.lines().empty()) << "console: " << cap.lines().front().text;
        return cap.log();
    }

    std::vector<std::string> recorded() const { return kivtest::lines(kivtest::readFile(record.string())); }
};

// Whether the process holds a descriptor of the file.
bool holds(const fs::path &file)
{
    // Each entry is a link to what the descriptor has open, so file must be a resolved path to
    // match.
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == file)
            return true;
    }
    return false;
}

} // namespace

TEST_F(Binding, EveryVariantGetsItsSettersInListOrderAfterAbiSet)
{
    struct Case {
        const char *variant;
        bool abi;
        std::function<bool(int)> keep;
    } cases[] = {
        {"all", true, every},
        {"seventh", true, [](int i) { return i % 7 == 0; }},
        {"noabi", false, every},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.variant);
        // The file is cleared so that the lines read below come from this variant alone.
        fs::remove(record);
        install(privatePlace(), k.variant);
        std::string log = bind();
        EXPECT_TRUE(kiv::macho::bound());
        // Nothing to report when the framework loads, missing setters included.
        EXPECT_EQ(log, "");
        std::vector<std::string> got = recorded(), want = expectedRecord(k.abi, k.keep);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "line " << i;
        if (std::strcmp(k.variant, "seventh") != 0) // the C library's name gets the kernel's own
            EXPECT_NE(std::find(got.begin(), got.end(), recordLine("error", reinterpret_cast<void *>(&kiv_error))),
                      got.end());
        // Binding runs once: a second call hands over nothing more.
        machoglue_init();
        EXPECT_EQ(recorded().size(), want.size());
        machoglue_close();
        EXPECT_FALSE(kiv::macho::bound());
        fs::remove_all(privatePlace() / kFramework);
    }
}

TEST_F(Binding, ThePrivatePlaceWinsAndTheSystemPlaceAloneBinds)
{
    // The two variants differ in their record, seventh opening with abi_set and noabi lacking it,
    // so the lines tell which place was used.
    install(privatePlace(), "seventh");
    install(sys, "noabi");
    bind();
    EXPECT_EQ(recorded(), expectedRecord(true, [](int i) { return i % 7 == 0; }));
    machoglue_close();

    fs::remove(record);
    fs::remove_all(privatePlace() / kFramework);
    bind();
    EXPECT_TRUE(kiv::macho::bound());
    EXPECT_EQ(recorded(), expectedRecord(false, every));
}

TEST_F(Binding, NoFrameworkStartsWithOneLogLineAndClosingDoesNothing)
{
    std::string log = bind();
    EXPECT_EQ(log, "machoglue_init: no KivAPI.framework in " + privatePlace().string() + " or " + sys.string() +
                       "\n");
    EXPECT_FALSE(kiv::macho::bound());
    EXPECT_FALSE(fs::exists(record));
    kivtest::PostCapture cap;
    machoglue_close();
    machoglue_close();
    EXPECT_EQ(cap.log(), "");
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(Binding, AFileThatIsNoLibraryIsLoggedBindsNothingAndIsReleasedAtShutDown)
{
    fs::path lib = privatePlace() / kFramework / kLibrary;
    kivtest::writeFile(lib.string(), "not a library\n");
    chmod(lib.c_str(), 0644);
    std::string log = bind();
    // rfind at position 0 tests for a prefix. The rest of the reason is left open here, and only
    // its staying on one line is checked.
    EXPECT_EQ(log.rfind("machoglue_init: " + lib.string() + " not loaded: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_FALSE(kiv::macho::bound());
    EXPECT_FALSE(fs::exists(record));
    // Binding runs once: no second try, from the system place or elsewhere.
    install(sys, "all");
    machoglue_init();
    EXPECT_FALSE(fs::exists(record));
    // The failed library's file stays open until machoglue_close, which the checks on either side
    // of that call show.
    EXPECT_TRUE(holds(lib));
    machoglue_close();
    EXPECT_FALSE(holds(lib));
}

TEST_F(Binding, AFrameworkOthersCouldChangeIsRefusedNamingItsPath)
{
    // Changing a file's owner needs root, and the new owner is the account nobody; the loop skips
    // those cases if either is lacking.
    const bool root_ = geteuid() == 0;
    const struct passwd *nobody = getpwnam("nobody");
    const fs::path F = privatePlace() / kFramework, L = F / kLibrary;
    // Needs nobody to be non-null, which holds because the loop skips the asRoot cases where it is
    // null.
    auto owner = [&](const fs::path &p) { ASSERT_EQ(lchown(p.c_str(), nobody->pw_uid, -1), 0) << p; };
    // Moves the framework elsewhere and links it back in.
    auto linkFramework = [&](const fs::path &to, mode_t mode) {
        fs::create_directories(to);
        chmod(to.c_str(), mode);
        fs::rename(F, to / kFramework);
        fs::create_directory_symlink(to / kFramework, F);
    };
    auto linkLibrary = [&](const fs::path &to, mode_t mode) {
        fs::create_directories(to);
        chmod(to.c_str(), mode);
        fs::rename(L, to / "lib.so");
        fs::create_symlink(to / "lib.so", L);
    };
    auto at = [](const fs::path &p, const char *reason) { return p.string() + " " + reason; };
    // Library and framework folder may not have write for group or others: 0775 and 0757 both
    // fail. A folder above them fails only for others without the sticky bit, so 0777 is refused
    // while 01777 and 0775 pass.
    const char *groupOrOthers = "is writable by group or others", *others = "is writable by others",
               *stranger = "is owned by neither root nor this user";
    struct Case {
        const char *what;
        std::function<void()> change;
        std::string why; // empty: accepted
        bool asRoot = false;
    } cases[] = {
        {"library writable by group", [&] { chmod(L.c_str(), 0775); }, at(L, groupOrOthers)},
        {"library writable by others", [&] { chmod(L.c_str(), 0757); }, at(L, groupOrOthers)},
        {"framework writable by group", [&] { chmod(F.c_str(), 0775); }, at(F, groupOrOthers)},
        {"framework writable by others", [&] { chmod(F.c_str(), 0757); }, at(F, groupOrOthers)},
        {"ancestor writable by others", [&] { chmod(app.c_str(), 0777); }, at(app, others)},
        {"sticky ancestor writable by others", [&] { chmod(app.c_str(), 01777); }, ""},
        {"ancestor writable by group", [&] { chmod(privatePlace().c_str(), 0775); }, ""},
        {"library owned by another user", [&] { owner(L); }, at(L, stranger), true},
        {"framework owned by another user", [&] { owner(F); }, at(F, stranger), true},
        {"ancestor owned by another user", [&] { owner(app / "Contents"); }, at(app / "Contents", stranger), true},
        {"framework linked into an open folder", [&] { linkFramework(root / "open", 0777); }, at(root / "open", others)},
        {"library linked into an open folder", [&] { linkLibrary(root / "open", 0777); },
         at(root / "open", groupOrOthers)}, // the folder holding it is its framework folder
        {"framework linked into a safe folder", [&] { linkFramework(root / "safe", 0755); }, ""},
        {"library replaced by a pipe",
         [&] {
             // Mode 0644 passes the write checks, leaving the file type as the ground for refusal.
             // With no writer on the pipe, an open that waited for one would hang.
             fs::remove(L);
             mkfifo(L.c_str(), 0644);
         },
         at(L, "is not a regular file")},
        {"framework without its library", [&] { fs::remove(L); },
         std::string("cannot be resolved: ") + std::strerror(ENOENT)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.asRoot && (!root_ || !nobody))
            continue; // only root can give a file away
        install(privatePlace(), "all");
        k.change();
        std::string log = bind();
        if (k.why.empty()) {
            EXPECT_TRUE(kiv::macho::bound());
            EXPECT_EQ(log, "");
            // One line per name plus abi_set: 1931 + 1 = 1932.
            EXPECT_EQ(recorded().size(), size_t(KIVAPI_NAME_COUNT + 1));
        } else {
            EXPECT_FALSE(kiv::macho::bound());
            // The message names L as first looked up, while why may name another path, such as the
            // open folder behind a link.
            EXPECT_EQ(log, "machoglue_init: " + L.string() + " not loaded: " + k.why + "\n");
            EXPECT_FALSE(fs::exists(record));
        }
        // A refusal also counts as the one init, so the close is needed after both branches.
        machoglue_close();
        // Back to a clean place for the next case.
        for (const fs::path &p : {app, app / "Contents", privatePlace()}) {
            lchown(p.c_str(), geteuid(), -1);
            chmod(p.c_str(), 0755);
        }
        std::error_code ec;
        // F may be a link by now. remove_all deletes the link and not its target, hence the
        // separate removals of open and safe.
        fs::remove_all(F, ec);
        fs::remove_all(root / "open", ec);
        fs::remove_all(root / "safe", ec);
        fs::remove(record, ec);
    }
}

TEST_F(Binding, AnExternalIsRefusedWhileNothingIsBound)
{
    obex_init();
    fileformat_init();
    external_loadfailclear();
    bind(); // no framework anywhere
    short path = kivtest::pathIdOf(KIV_TEST_PACKAGE_EXTERNALS);
    ASSERT_NE(path, 0);
    kivtest::PostCapture cap;
    EXPECT_EQ(external_bundleload(nullptr, "kivtestext.kvo", gensym("kivtestext"), path), -1);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.log();
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(cap.lines()[0].text, "kivtestext: unable to load extern, the plug-in interface is not available");
    // Its code was never mapped.
    std::string so = std::string(KIV_TEST_PACKAGE_EXTERNALS) + "/kivtestext.kvo/Contents/Linux-x86_64/kivtestext.so";
    // RTLD_NOLOAD yields a handle only for a library already in the process, so null means
    // external_bundleload stopped before loading it.
    EXPECT_EQ(dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    external_loadfailclear();
}

TEST_F(Binding, AnEntryCalledUnboundNamesItselfAndAborts)
{
    // A copy of its own, so that it is loaded fresh and bound to nothing.
    fs::path copy = root / kLibrary;
    fs::copy_file(KIV_TEST_KIVAPI_FRAMEWORK, copy);
    // The first and last names of the list, and one that the C library also defines.
    for (const char *name : {"outlet_int", "error", "eventcontext_set"}) {
        // EXPECT_EXIT runs the block in a child process. The codes tell failures apart: 3 the copy
        // did not load, 4 the entry was not found, 5 the call returned. Only an abort with the
        // message on stderr passes.
        EXPECT_EXIT(
            {
                void *h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!h)
                    std::_Exit(3);
                void *entry = dlsym(h, name);
                if (!entry)
                    std::_Exit(4);
                reinterpret_cast<void (*)(void *, long)>(entry)(nullptr, 0);
                std::_Exit(5);
            },
            ::testing::KilledBySignal(SIGABRT), std::string(name) + " is not bound")
            << name;
    }
}

} // namespace KIV_TEST_UNIT
