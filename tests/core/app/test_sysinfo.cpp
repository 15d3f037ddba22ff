// The version word, the application's names, the system description and
// the bundle helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/app/sysinfo_internal.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

TEST(SysInfo, VersionWordFromVersionText)
{
    // Each of the first three numbers fills one hex digit, so "6.1.6" is 0x616 and "8" is 0x800.
    // Standalone adds 0x4000, which makes 0x4616. In "7.0b3" the part from the b on is ignored,
    // spaces around the dots do no harm, and text without a number gives 0.
    struct Case {
        const char *text;
        bool standalone;
        short want;
    } cases[] = {
        {"6.1.6", false, 0x616},  {"6.2.12", false, 0x620}, // bug-fix 10 and up counts as 0
        {"7.0b3", false, 0x700},  {"6.1.6", true, 0x4616},  {"8", false, 0x800},
        {"", false, 0},           {"junk", false, 0},       {"6 . 3 . 2", false, 0x632},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::sysinfo::versionWord(c.text, c.standalone), c.want) << c.text << " " << c.standalone;
}

TEST(SysInfo, InfoPlistStringsByKey)
{
    const std::string dir = kivtest::tempHome() + "/plist";
    fs::create_directories(dir);
    const std::string file = dir + "/Info.plist";
    // A small property list with two string values and one integer, so that a key which exists but
    // has the wrong type can be told apart from a missing one.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "  <key>CFBundleExecutable</key>\n  <string>MyPatch</string>\n"
                           "  <key>CFBundleVersion</key>\n  <string>6.1.6</string>\n"
                           "  <key>Count</key>\n  <integer>3</integer>\n</dict>\n</plist>\n";
    std::string out;
    EXPECT_TRUE(kiv::sysinfo::infoString(file, "CFBundleExecutable", out));
    EXPECT_EQ(out, "MyPatch");
    EXPECT_TRUE(kiv::sysinfo::infoString(file, "CFBundleVersion", out));
    EXPECT_EQ(out, "6.1.6");
    EXPECT_FALSE(kiv::sysinfo::infoString(file, "Count", out)); // not a string
    EXPECT_FALSE(kiv::sysinfo::infoString(file, "Missing", out));
    EXPECT_FALSE(kiv::sysinfo::infoString(dir + "/none.plist", "CFBundleVersion", out));
    // This file breaks off inside a key. The lookup has to answer false for it, as it does for a
    // file that does not exist.
    std::ofstream(dir + "/bad.plist") << "<plist><dict><key>CFBundleVersion";
    EXPECT_FALSE(kiv::sysinfo::infoString(dir + "/bad.plist", "CFBundleVersion", out));
    fs::remove_all(dir);
}

TEST(SysInfo, NamesAndSystemDescription)
{
    obex_init();
    fileformat_init();
    sysinfo_acquire();
    sysinfo_acquire(); // once only
    EXPECT_STREQ(g_kiv_appname, "Kiv");
    // The build tree's application folder is the test binary's own.
    EXPECT_STREQ(g_kiv_appfilename, fs::path(kiv::sysinfo::appFolder()).filename().c_str());
    symbol *s = sysinfo_getappname();
    // The application name hangs on a fixed symbol, whose thing is the address of the name buffer
    // and not a real object.
    EXPECT_EQ(s, gensym("__#appname#__"));
    EXPECT_EQ(s->thing, reinterpret_cast<t_object *>(g_kiv_appname));
    const std::string os = sysinfo_getosversion();
    // The text must end in three numbers joined by dots, a space and one word of letters, digits
    // or underscores, with nothing after it.
    EXPECT_TRUE(std::regex_match(os, std::regex("Linux Version [0-9]+\\.[0-9]+\\.[0-9]+ [A-Za-z0-9_]+"))) << os;
    EXPECT_LT(os.size(), 512u);
    EXPECT_GT(g_system_version, 0);
}

TEST(SysInfo, StandaloneCollectiveIsNamedAfterTheApplication)
{
    obex_init();
    fileformat_init();
    sysinfo_acquire();
    char saved[512];
    // The test overwrites this global, and sysinfo_acquire works once only and would not fill it
    // again. The old bytes are therefore copied back at the end, which is reached even after a
    // failure because the checks are all EXPECT.
    std::memcpy(saved, g_kiv_appfilename, sizeof saved);
    struct Case {
        // A closing ".app" is replaced by ".kvf". A name without it, such as "bin", gets the
        // suffix added.
        const char *app, *want;
    } cases[] = {{"Kiv.app", "Kiv.kvf"}, {"My Patch.app", "My Patch.kvf"}, {"bin", "bin.kvf"}};
    for (const Case &c : cases) {
        std::snprintf(g_kiv_appfilename, sizeof g_kiv_appfilename, "%s", c.app);
        char name[512];
        single_filename(name);
        EXPECT_STREQ(name, c.want);
        // The build tree has no Contents folder: never standalone.
        EXPECT_EQ(single_check(), 0);
        EXPECT_EQ(single_checkappforfiles(), 0);
    }
    // A name as long as the buffer keeps the suffix whole.
    std::memset(g_kiv_appfilename, 'x', sizeof g_kiv_appfilename - 1);
    g_kiv_appfilename[sizeof g_kiv_appfilename - 1] = '\0';
    char name[512];
    single_filename(name);
    EXPECT_EQ(std::string(name), std::string(507, 'x') + ".kvf");
    std::memcpy(g_kiv_appfilename, saved, sizeof saved);
}

TEST(SysInfo, BundleHelpersRefuseWhatIsNotThere)
{
    // The variable's own address serves as a value that is not null. Finding null afterwards shows
    // that the failed call cleared the result and did not just leave it alone.
    void *bundle = &bundle;
    EXPECT_NE(LoadFrameworkBundle("NoSuch.framework", &bundle), 0);
    EXPECT_EQ(bundle, nullptr);
    bundle = &bundle;
    // A name that climbs out of the folder fails like a missing one, and clears the result too.
    EXPECT_NE(LoadFrameworkBundle("../escape.framework", &bundle), 0);
    EXPECT_EQ(bundle, nullptr);
    EXPECT_EQ(pluginlib_find("NoSuchPlugInSupport"), nullptr);
    EXPECT_EQ(vstplug_load(), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
