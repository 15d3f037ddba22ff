// The user's folders as the real application finds them: a fresh home with
// nothing in it, and a documents folder moved by the XDG user-dirs file.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// Sets or unsets one environment variable for the life of the guard.
class EnvGuard {
public:
    // Keeps the pointer name, not a copy, so the string must outlive the guard, as the literals
    // used here do.
    EnvGuard(const char *name, const std::optional<std::string> &value) : name_(name)
    {
        // The old value is copied because the setenv below may invalidate what getenv returned. A
        // variable that was not set leaves saved_ empty, and the destructor then unsets it again.
        if (const char *old = std::getenv(name))
            saved_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would put the old value back a second time, at the end of its own life.
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *name_;
    std::optional<std::string> saved_;
};

std::string printPatcher() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/print_basic.kivpat"; }

// A new empty folder under the test's temporary home.
std::string emptyFolder(const std::string &name)
{
    // Whatever an earlier run left under this name is removed first, so a folder seen there later
    // was made by the test or by the run itself.
    fs::path p = fs::path(kivtest::tempHome()) / "userfolders" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

TEST(UserFolders, AnEmptyHomePrintsOnlyThePatchersOutput)
{
    const std::string home = emptyFolder("empty");
    // Both guards must stand before runKiv. They restore the environment at the end of the test,
    // also when an expectation fails.
    EnvGuard h("HOME", home);
    // With the variable unset the preferences have to go to .config under HOME, which is where the
    // last check looks.
    EnvGuard c("XDG_CONFIG_HOME", std::nullopt);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", printPatcher()}, 30000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/print_basic.expected"));
    EXPECT_TRUE(fs::is_directory(home + "/Documents/Kiv"));
    EXPECT_TRUE(fs::is_directory(home + "/.config/Orvanel")) << "preferences under the default config folder";
}

TEST(UserFolders, TheKivFolderGoesToTheXdgDocumentsFolder)
{
    struct Case {
        const char *what;
        bool ownConfigHome; // the user-dirs file under $XDG_CONFIG_HOME, else under ~/.config
    } cases[] = {{"default config folder", false}, {"XDG_CONFIG_HOME", true}};
    for (const Case &k : cases) {
        // Each case has a home of its own, so folders made by the first run cannot satisfy or
        // spoil the checks of the second.
        const std::string home = emptyFolder(k.ownConfigHome ? "xdgconfig" : "dotconfig");
        const std::string config = k.ownConfigHome ? home + "/cfg" : home + "/.config";
        fs::create_directories(home + "/Dokumente");
        // $HOME stands literally in the file and the application has to expand it. The comment and
        // the desktop entry are there to be passed over.
        kivtest::writeFile(config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        EnvGuard h("HOME", home);
        EnvGuard c("XDG_CONFIG_HOME", k.ownConfigHome ? std::optional<std::string>(config) : std::nullopt);
        kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", printPatcher()}, 30000);
        EXPECT_EQ(r.status, 0) << k.what << "\n" << r.err;
        EXPECT_EQ(r.out.find("error"), std::string::npos) << k.what << "\n" << r.out;
        EXPECT_TRUE(fs::is_directory(home + "/Dokumente/Kiv")) << k.what;
        // The test makes no Documents folder, so finding one would mean the run had also used the
        // default place.
        EXPECT_FALSE(fs::exists(home + "/Documents")) << k.what;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
