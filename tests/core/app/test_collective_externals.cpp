// External code packed in a collective, end to end through the real
// application: a collective opened as a document loads it only when the
// preference "collectiveexternals" allows it, the application's own
// standalone collective always may, the bundle is written into this
// process's own temporary folder and loaded from there, and nothing of it is
// left once the application quits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

constexpr t_fourcc kJson = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');

std::string box(const char *id, const char *text)
{
    return std::string("{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"") + id + "\", \"text\" : \"" + text +
           "\", \"patching_rect\" : [ 20.0, 20.0, 80.0, 22.0 ] } }";
}
std::string cord(const char *from, int outlet, const char *to)
{
    return std::string("{ \"patchline\" : { \"source\" : [ \"") + from + "\", " + std::to_string(outlet) +
           " ], \"destination\" : [ \"" + to + "\", 0 ] } }";
}

// At load: 4 into "kivtestpacked 3" (printed as "sum: 7"), then "where".
const std::string kMain =
    "{ \"patcher\" : { \"fileversion\" : 1, \"rect\" : [ 40.0, 60.0, 640.0, 480.0 ], \"boxes\" : [ " +
    box("lb", "loadbang") + ", " + box("t", "t b b") + ", " + box("i", "i 4") + ", " + box("w", "t where") + ", " +
    box("x", "kivtestpacked 3") + ", " + box("p", "print sum") + " ], \"lines\" : [ " + cord("lb", 0, "t") + ", " +
    cord("t", 1, "i") + ", " + cord("i", 0, "x") + ", " + cord("t", 0, "w") + ", " + cord("w", 0, "x") + ", " +
    cord("x", 0, "p") + " ] } }\n";

class CollExternals : public ::testing::Test {
protected:
    fs::path root, tmp;

    void SetUp() override
    {
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
        root = fs::path(kivtest::tempHome()) /
               ("cx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        tmp = root / "tmp";
        fs::create_directories(tmp);
        fs::remove(prefsFile());
    }
    void TearDown() override
    {
        fs::remove(prefsFile());
        fs::remove_all(root);
    }

    static fs::path prefsFile()
    {
        return fs::path(kivtest::tempHome()) / ".config" / "Orvanel" / "kivpreferences.kivpref";
    }
    static void setPreference(bool on)
    {
        kivtest::writeFile(prefsFile().string(), std::string("{ \"preferences\" : { \"collectiveexternals\" : ") +
                                                     (on ? "1" : "0") + " } }\n");
    }

    // Writes folder/name with the application's writer: the main patcher,
    // the test bundle and any text entries given.
    void write(const fs::path &folder, const char *name,
               const std::vector<std::pair<std::string, std::string>> &texts = {})
    {
        fs::create_directories(folder);
        kivtest::PostCapture quiet;
        t_xpcoll *x = nullptr;
        ASSERT_EQ(xpcoll_beginwrite(name, kivtest::pathIdOf(folder.string()), &x), 0);
        auto add = [&](const std::string &entry, const std::string &bytes, t_fourcc type, long flags) {
            t_handle h = sysmem_newhandle(t_ptr_size(bytes.size()));
            std::memcpy(*h, bytes.data(), bytes.size());
            EXPECT_NE(xpcoll_addhandle(x, h, entry.c_str(), type, 0, 0, flags, 0), nullptr) << entry;
            sysmem_freehandle(h);
        };
        for (const auto &[entry, text] : texts)
            add(entry, text, kText, 0);
        add("cx_main.kivpat", kMain, kJson, XPCENTRY_FLAG_LOADATOPEN | XPCENTRY_FLAG_MAINPATCHER);
        ASSERT_EQ(xpcoll_addmachoextern(x, "kivtestpacked.kvo", kivtest::pathIdOf(KIV_TEST_BUNDLES), 0, 0), 0);
        ASSERT_EQ(xpcoll_endwrite(x), 0);
        xpcoll_free(x);
    }

    // Runs the application with its temporary folders inside `tmp`.
    kivtest::RunResult run(const std::vector<std::string> &args, const char *appDir = nullptr)
    {
        const char *old = std::getenv("TMPDIR");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", tmp.c_str(), 1);
        if (appDir)
            setenv("KIV_APP_DIR", appDir, 1);
        kivtest::RunResult r = kivtest::runKiv(args, 30000);
        if (appDir)
            unsetenv("KIV_APP_DIR");
        if (saved)
            setenv("TMPDIR", saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
        return r;
    }

    // The external was made, worked, and its code came from the bundle
    // extracted into the process's own temporary folder.
    void expectLoadedFromTemporaryFolder(const kivtest::RunResult &r)
    {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("kivtestpacked: made with 3"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("sum: 7"), std::string::npos) << r.out;
        const std::string marker = "kivtestpacked: loaded from ";
        const size_t at = r.out.find(marker);
        ASSERT_NE(at, std::string::npos) << r.out;
        const fs::path so = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
        // TMPDIR/<the process's folder>/kvt/kivtestpacked.kvo/Contents/Linux-x86_64/kivtestpacked.so
        const fs::path processFolder = so.parent_path().parent_path().parent_path().parent_path().parent_path();
        EXPECT_EQ(so.filename(), "kivtestpacked.so") << so;
        EXPECT_EQ(so.parent_path().parent_path().parent_path().filename(), "kivtestpacked.kvo") << so;
        EXPECT_EQ(so.parent_path().parent_path().parent_path().parent_path().filename(), "kvt") << so;
        EXPECT_EQ(processFolder.filename().string().rfind("temp64-", 0), 0u) << so;
        EXPECT_EQ(processFolder.parent_path(), fs::canonical(tmp)) << so;
    }

    void expectNothingLeft() const
    {
        std::string left;
        for (const auto &e : fs::recursive_directory_iterator(tmp))
            left += e.path().string() + "\n";
        EXPECT_EQ(left, "") << "left behind after quit";
    }
};

TEST_F(CollExternals, ADocumentLoadsPackedCodeOnlyWithThePreference)
{
    write(root / "doc", "cx_doc.kvf");
    const std::string kvf = (root / "doc" / "cx_doc.kvf").string();

    // Off by default: no class, the refusal posted, nothing extracted.
    kivtest::RunResult r = run({"-nogui", "-time=300", kvf});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("kivtestpacked.kvo: external code in collective cx_doc.kvf not loaded "
                                   "(preference \"collectiveexternals\" is off)"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("made with"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sum:"), std::string::npos) << r.out;
    expectNothingLeft();

    setPreference(false);
    r = run({"-nogui", "-time=300", kvf});
    EXPECT_EQ(r.out.find("made with"), std::string::npos) << r.out;
    expectNothingLeft();

    setPreference(true);
    r = run({"-nogui", "-time=300", kvf});
    expectLoadedFromTemporaryFolder(r);
    expectNothingLeft();
}

TEST_F(CollExternals, ADocumentCannotAllowItsOwnCode)
{
    // A start-up text in the collective asking the kiv object to turn the
    // preference on runs before the patcher: the code must still be refused.
    write(root / "doc", "cx_self.kvf", {{"init*allow.txt", "kiv collectiveexternals 1;\n"}});
    kivtest::RunResult r = run({"-nogui", "-time=300", (root / "doc" / "cx_self.kvf").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("made with"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("kiv: doesn't understand \"collectiveexternals\""), std::string::npos)
        << "the start-up text ran and was refused\n"
        << r.out;
    EXPECT_NE((r.out + r.err).find("\"collectiveexternals\" is off"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(kivtest::readFile(prefsFile().string()).find("\"collectiveexternals\" : 1"), std::string::npos)
        << "nothing saved for the next run";
    expectNothingLeft();
}

TEST_F(CollExternals, OnlyTheUsersOwnSettingsTurnThePreferenceOn)
{
    t_object *kiv = gensym("kiv")->thing;
    ASSERT_NE(kiv, nullptr);
    t_atom one;
    atom_setlong(&one, 1);
    {
        kivtest::PostCapture quiet;
        typedmess(kiv, gensym("collectiveexternals"), 1, &one);
    }
    EXPECT_EQ(preferences_getlong("collectiveexternals"), 0) << "a message, as any document can send";
    // The preference file and the Preferences window set it by name.
    ASSERT_EQ(preferences_setlong("collectiveexternals", 1), KERNEL_ERR_NONE);
    EXPECT_EQ(preferences_getlong("collectiveexternals"), 1);
    preferences_setlong("collectiveexternals", 0);
}

TEST_F(CollExternals, TheApplicationsOwnCollectiveLoadsItsCode)
{
    // An application folder holding Contents/NAME.kvf, NAME being the folder's name.
    const fs::path app = root / "cx_standalone";
    write(app / "Contents", "cx_standalone.kvf");
    kivtest::addKivApiFramework(app.string());
    kivtest::RunResult r = run({"-nogui", "-time=300"}, app.c_str());
    expectLoadedFromTemporaryFolder(r);
    expectNothingLeft();
}

} // namespace

} // namespace KIV_TEST_UNIT
