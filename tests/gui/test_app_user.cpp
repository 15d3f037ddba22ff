// The real application, driven as a user does: the next run's File > Open
// Recent lists the files opened before, newest first and without the ones
// deleted since, and choosing one opens it; a file named on the command line
// is listed at once, and two runs with one home keep each other's; File >
// Open... (its key command and its real dialog) opens a project, and unpacks
// and opens a zipped one; Escape cancels its dialog wherever the dialog's
// focus is, and a click on the window behind the dialog leaves the typing in
// the dialog.
// Double-clicking a subpatcher shown as a tab brings its tab forward in the
// window it shares rather than opening a second window, and revealing an
// object of the root patcher (a double click on its console row) brings the
// root's tab back; a markup box whose text needs scrolling lays its text out
// beside the scroll bar, not under it.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "app_x11.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

// After the GUI library's headers (the precompiled ones): Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using apptest::runTool;
using apptest::TopWindow;

struct AppUser : ::testing::Test {
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty() || !apptest::haveDisplay())
            GTEST_SKIP() << (why.empty() ? "no display" : why);
        display = std::getenv("DISPLAY");
        windowtest::startOnce();
        ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    }
    void TearDown() override { quit(); }

    // The middle of the menu bar's "File", the second of its titles.
    static int fileTitleX()
    {
        juce::MenuBarComponent bar;
        bar.setSize(2000, 24);
        auto &lf = kiv::kivLookAndFeel();
        return lf.getMenuBarItemWidth(bar, 0, "Kiv") + lf.getMenuBarItemWidth(bar, 1, "File") / 2;
    }

    void start(const std::string &name, const std::string &json)
    {
        const std::string file = kivtest::tempHome() + "/views/" + name + ".kivpat";
        kivtest::writeFile(file, json);
        start(std::vector<std::string>{file});
    }
    void start(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        kiv = std::make_unique<apptest::KivProcess>();
        ASSERT_TRUE(kiv->start(args, display, env));
        started = true;
    }
    int quit()
    {
        if (!started)
            return 0;
        started = false;
        kiv->signal(SIGTERM);
        return kiv->finish(30000);
    }
    bool waitFor(const std::function<bool()> &ok, int timeoutMs = 20000)
    {
        return apptest::waitReading(*kiv, ok, timeoutMs);
    }
    std::vector<TopWindow> shown() { return apptest::shownTopWindows(kiv->pid()); }
    // The shown window with the title, once it is there and keeps still.
    TopWindow window(const std::string &title) { return apptest::steadyWindow(*kiv, title); }
    // A window the named ones are not: a menu or a dialog.
    TopWindow other(const std::vector<unsigned long> &known)
    {
        TopWindow found;
        waitFor([&] {
            for (const auto &w : shown())
                if (std::find(known.begin(), known.end(), w.id) == known.end())
                    found = w;
            return found.id != 0;
        });
        return found;
    }
    std::string titles()
    {
        std::string s;
        for (const auto &w : shown())
            s += "\"" + w.title + "\" ";
        return s + "\n" + kiv->out() + kiv->err();
    }
    static void key(const std::string &keys) { ASSERT_EQ(runTool({"xdotool", "key", "--delay", "60", keys}), 0); }
    // File in the window, then down to Open Recent (its fourth item) and
    // into its submenu.
    void intoOpenRecent(const TopWindow &w)
    {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(w.x + fileTitleX()),
                           std::to_string(w.y + 12), "click", "1"}),
                  0);
        const TopWindow menu = other({w.id});
        ASSERT_NE(menu.id, 0u) << "File did not open: " << titles();
        // The keys go where the focus is: the click's window, or the menu.
        ASSERT_TRUE(waitFor([&] { return apptest::focusIn(w.id) || apptest::focusIn(menu.id); }))
            << "the focus is not on the window or its menu";
        for (int i = 0; i < 4; ++i)
            key("Down");
        key("Right");
        ASSERT_NE(other({w.id, menu.id}).id, 0u) << "no Open Recent submenu: " << titles();
    }
    // The window's key command for a file dialog, once the window has the
    // focus, and the dialog it opens once that has the focus (id 0 when none
    // does). The keys go through the keyboard: sent to the window, the
    // release would be sent apart from the press once the dialog has the
    // focus, and the server would hold the key down and drop its next press,
    // a typed letter.
    TopWindow openDialog(const TopWindow &w, const std::string &keys)
    {
        if (!waitFor([&] { return apptest::focusIn(w.id); })) {
            ADD_FAILURE() << "the window has no focus: " << titles();
            return {};
        }
        if (runTool({"xdotool", "key", keys}) != 0) {
            ADD_FAILURE() << "xdotool key " << keys;
            return {};
        }
        const TopWindow dialog = other({w.id});
        // Keys typed before the focus is on the dialog would go elsewhere.
        if (dialog.id != 0 && !waitFor([&] { return apptest::focusIn(dialog.id); })) {
            ADD_FAILURE() << "the dialog has no focus: " << titles();
            return {};
        }
        return dialog;
    }
    bool gone(unsigned long id)
    {
        return waitFor([&] {
            const auto now = shown();
            return std::none_of(now.begin(), now.end(), [&](const TopWindow &t) { return t.id == id; });
        });
    }
    static void doubleClick(int x, int y)
    {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                           "2", "--delay", "80", "1"}),
                  0);
    }

    std::string display;
    std::unique_ptr<apptest::KivProcess> kiv;
    bool started = false;
};

std::string emptyPatcher(int x) { return R"({"patcher":{"rect":[)" + std::to_string(x) + R"(,200,240,120],"boxes":[],"lines":[]}})"; }

TEST_F(AppUser, OpenRecentListsTheFilesOfEarlierRunsAndOpensTheOneChosen)
{
    const std::string dir = kivtest::tempHome() + "/recentapp";
    fs::remove_all(dir);
    const std::string recent = kivtest::tempHome() + "/.config/Orvanel/recentitems.txt";
    fs::remove(recent);
    for (const char *name : {"gone", "older", "newer", "today"})
        kivtest::writeFile(dir + "/" + name + ".kivpat", emptyPatcher(int(std::strlen(name)) * 60));

    // Opened in this order: the newest comes first.
    start({dir + "/gone.kivpat", dir + "/older.kivpat", dir + "/newer.kivpat"});
    ASSERT_NE(window("newer").id, 0u) << titles();
    ASSERT_EQ(quit(), 0) << kiv->err();
    // One line each, the newest first.
    const std::string saved = kivtest::readFile(recent);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = saved.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(saved.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << saved;
    EXPECT_NE(lines[0].find("/newer.kivpat"), std::string::npos) << saved;
    EXPECT_NE(lines[1].find("/older.kivpat"), std::string::npos) << saved;
    EXPECT_NE(lines[2].find("/gone.kivpat"), std::string::npos) << saved;
    fs::remove(dir + "/gone.kivpat");

    start({dir + "/today.kivpat"});
    const TopWindow w = window("today");
    ASSERT_NE(w.id, 0u) << titles();
    // Its first item is today's; the last one, up from there, the oldest left.
    ASSERT_NO_FATAL_FAILURE(intoOpenRecent(w));
    key("Up");
    key("Return");
    EXPECT_NE(window("older").id, 0u) << titles();
    EXPECT_EQ(kiv->out().find("error"), std::string::npos) << kiv->out();
    ASSERT_EQ(quit(), 0) << kiv->err();
    // Chosen again, it is the newest now; the deleted one is forgotten.
    const std::string after = kivtest::readFile(recent);
    EXPECT_EQ(after.find("kiv recentfile JSON "), 0u) << after;
    EXPECT_LT(after.find("/older.kivpat"), after.find(';')) << after;
    EXPECT_EQ(after.find("gone.kivpat"), std::string::npos) << after;
}

// A patcher that says "WORD: bang" each time it loads.
std::string loudPatcher(const std::string &word)
{
    return R"({"patcher":{"rect":[100,200,240,120],"boxes":[)"
           R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[20,20,60,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"pr","text":"print )" + word + R"(","patching_rect":[20,60,80,22]}}],)"
           R"("lines":[{"patchline":{"source":["lb",0],"destination":["pr",0]}}]}})";
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A file named on the command line is in File > Open Recent at once, in a
// home with no recent files yet: choosing it loads it again.
TEST_F(AppUser, OpenRecentListsAFileNamedOnTheCommandLineAtOnce)
{
    fs::remove(kivtest::tempHome() + "/.config/Orvanel/recentitems.txt");
    const std::string file = kivtest::tempHome() + "/recentnow/named.kivpat";
    kivtest::writeFile(file, loudPatcher("named"));
    start({file});
    const TopWindow w = window("named");
    ASSERT_NE(w.id, 0u) << titles();
    ASSERT_TRUE(waitFor([&] { return kiv->out().find("named: bang\n") != std::string::npos; })) << titles();
    // Its one entry.
    ASSERT_NO_FATAL_FAILURE(intoOpenRecent(w));
    key("Return");
    EXPECT_TRUE(waitFor([&] { return count(kiv->out(), "named: bang\n") == 2; }))
        << "the file was not opened from Open Recent: " << titles();
}

// Two runs with one home: the one that quits last keeps what the other
// saved meanwhile, after its own.
TEST_F(AppUser, TwoRunsWithOneHomeKeepEachOthersRecentFiles)
{
    const std::string recent = kivtest::tempHome() + "/.config/Orvanel/recentitems.txt";
    fs::remove(recent);
    const std::string dir = kivtest::tempHome() + "/recenttwo";
    for (const char *name : {"first", "second"})
        kivtest::writeFile(dir + "/" + name + ".kivpat", emptyPatcher(100));

    // The first run has its list (its menus are up) before the second saves.
    start({dir + "/first.kivpat"});
    ASSERT_NE(window("first").id, 0u) << titles();
    apptest::KivProcess second;
    ASSERT_TRUE(second.start({dir + "/second.kivpat"}, display));
    ASSERT_NE(apptest::steadyWindow(second, "second").id, 0u) << second.err();
    second.signal(SIGTERM);
    ASSERT_EQ(second.finish(30000), 0) << second.err();
    EXPECT_NE(kivtest::readFile(recent).find("/second.kivpat"), std::string::npos) << kivtest::readFile(recent);
    ASSERT_EQ(quit(), 0) << kiv->err();

    const std::string saved = kivtest::readFile(recent);
    const size_t first = saved.find("/first.kivpat"), other = saved.find("/second.kivpat");
    ASSERT_NE(first, std::string::npos) << saved;
    ASSERT_NE(other, std::string::npos) << saved;
    EXPECT_LT(first, other) << saved;
    EXPECT_EQ(count(saved, "\n"), 2u) << saved;
}

TEST_F(AppUser, OpenChoosesAProjectOrAZippedProjectInItsDialog)
{
    const fs::path home = kivtest::tempHome();
    const fs::path src = fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects";
    const fs::path pkg = home / "Documents/Kiv/Packages/projglobal";
    fs::create_directories(pkg / "patchers");
    fs::copy_file(src / "global/myabs.kivpat", pkg / "patchers/myabs.kivpat", fs::copy_options::overwrite_existing);
    const fs::path scratch = home / "opendialog";
    fs::remove_all(scratch);
    fs::remove_all(home / "Documents/Kiv/Projects");
    fs::create_directories(scratch);
    fs::copy(src / "twotop", scratch / "twotop", fs::copy_options::recursive);
    const fs::path archive = scratch / "zipped.kivzip";
    const std::string zip = "cd '" + scratch.string() + "' && python3 -c \"import shutil,os; os.rename(shutil.make_archive('packed', 'zip', '.', 'twotop'), '" + archive.string() + "')\"";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    const std::string opener = (scratch / "opener.kivpat").string();
    kivtest::writeFile(opener, emptyPatcher(100));

    struct Case {
        fs::path file;
        std::string said;
    } cases[] = {
        {scratch / "twotop/twotop.kivproj", "one: bang\ntwo: bang\n"},
        {archive, "the project was just unpacked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        start({opener});
        const TopWindow w = window("opener");
        ASSERT_NE(w.id, 0u) << titles();
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(w.x + 100), std::to_string(w.y + 60)}), 0);
        const TopWindow dialog = openDialog(w, "ctrl+o");
        ASSERT_NE(dialog.id, 0u) << "no dialog: " << titles();
        // Into the name box at its foot: a whole path, then the file it names.
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(dialog.x + dialog.width / 2),
                           std::to_string(dialog.y + dialog.height - 62), "click", "1"}),
                  0);
        // Keys typed before the focus is on the dialog would go elsewhere.
        ASSERT_TRUE(waitFor([&] { return apptest::focusIn(dialog.id); })) << "the dialog has no focus: " << titles();
        // The first Return takes the path's folder and leaves the name; the
        // second opens the file of that name.
        ASSERT_EQ(runTool({"xdotool", "type", "--delay", "20", c.file.string()}), 0);
        ASSERT_EQ(runTool({"xdotool", "key", "Return", "Return"}), 0);
        EXPECT_TRUE(waitFor([&] { return kiv->out().find(c.said) != std::string::npos; })) << titles();
        ASSERT_EQ(quit(), 0) << kiv->err();
    }
    fs::remove_all(scratch);
    fs::remove_all(pkg);
}

// Escape cancels File > Open... wherever the dialog's focus is: the name
// field (where it starts), the file list or the folder box
// (each given the focus by a click); nothing opens and the window is alone.
TEST_F(AppUser, EscapeCancelsTheFileDialogWhereverItsFocusIs)
{
    const std::string opener = kivtest::tempHome() + "/views/opener.kivpat";
    kivtest::writeFile(opener, emptyPatcher(100));
    struct Case {
        const char *focus;
        // The click that moves the focus, as fractions of the dialog's size
        // and offsets from its top; none for the name field.
        double x, y;
        int yOffset;
    } cases[] = {
        {"the name field", 0, 0, 0},
        {"the file list", 0.5, 0.5, 0},
        {"the folder box", 0.2, 0, 59},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        start({opener});
        const TopWindow w = window("opener");
        ASSERT_NE(w.id, 0u) << titles();
        const TopWindow dialog = openDialog(w, "ctrl+o");
        ASSERT_NE(dialog.id, 0u) << "no dialog: " << titles();
        if (c.x > 0) {
            const int x = dialog.x + int(dialog.width * c.x), y = dialog.y + int(dialog.height * c.y) + c.yOffset;
            ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
                      0);
        }
        ASSERT_EQ(runTool({"xdotool", "key", "Escape"}), 0);
        EXPECT_TRUE(gone(dialog.id)) << "the dialog is still open: " << titles();
        const auto after = shown();
        ASSERT_EQ(after.size(), 1u) << titles();
        EXPECT_EQ(after[0].id, w.id);
        ASSERT_EQ(quit(), 0) << kiv->err();
    }
}

// A click on the window behind File > Open... (which the dialog blocks)
// leaves the typing in the dialog: the name field still takes the path.
TEST_F(AppUser, AClickBehindTheOpenDialogLeavesItsNameFieldTheKeys)
{
    const fs::path scratch = fs::path(kivtest::tempHome()) / "clickbehind";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const std::string opener = (scratch / "opener.kivpat").string();
    kivtest::writeFile(opener, emptyPatcher(100));
    const fs::path typed = scratch / "typed.kivpat";
    kivtest::writeFile(typed.string(), emptyPatcher(500));
    start({opener});
    const TopWindow w = window("opener");
    ASSERT_NE(w.id, 0u) << titles();
    const TopWindow dialog = openDialog(w, "ctrl+o");
    ASSERT_NE(dialog.id, 0u) << "no dialog: " << titles();
    // Beside the dialog, on the window's own area.
    ASSERT_LT(w.x + 20, dialog.x) << "the dialog covers the window";
    apptest::FocusWatch behind(w.id);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(w.x + 20), std::to_string(w.y + w.height / 2),
                       "click", "1"}),
              0);
    // The click raises the window with the focus, and the dialog takes it
    // back: the click has been handled.
    ASSERT_TRUE(waitFor([&] { return behind.gained() && apptest::focusIn(dialog.id); }))
        << "the click was not seen: " << titles();
    ASSERT_EQ(runTool({"xdotool", "type", "--delay", "20", typed.string()}), 0);
    ASSERT_EQ(runTool({"xdotool", "key", "Return"}), 0);
    EXPECT_NE(window("typed").id, 0u) << "the typed file did not open: " << titles();
    ASSERT_EQ(quit(), 0) << kiv->err();
    fs::remove_all(scratch);
}

// Whether the process is there and not yet ended (a zombie has ended).
bool running(long pid)
{
    const std::string stat = kivtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A quit signal while File > Open... waits for its chooser closes the
// chooser and quits as always: the library's own dialog, and the platform's
// chooser, a program (here a stand-in on the PATH that waits for ever).
TEST_F(AppUser, AQuitSignalUnderTheOpenChooserClosesItAndQuits)
{
    const fs::path bin = fs::path(kivtest::tempHome()) / "chooserbin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    const fs::path pidFile = bin / "started";
    kivtest::writeFile((bin / "zenity").string(), "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 600\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string opener = kivtest::tempHome() + "/views/opener.kivpat";
    kivtest::writeFile(opener, emptyPatcher(100));
    const char *path = std::getenv("PATH");
    for (const bool platform : {false, true}) {
        SCOPED_TRACE(platform ? "the platform's chooser" : "the library's dialog");
        fs::remove(pidFile);
        std::vector<std::string> env;
        if (platform)
            env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        start({opener}, env);
        const TopWindow w = window("opener");
        ASSERT_NE(w.id, 0u) << titles();
        long chooser = 0;
        if (platform) {
            // As openDialog does, less the dialog: the chooser is a program.
            ASSERT_TRUE(waitFor([&] { return apptest::focusIn(w.id); })) << "the window has no focus: " << titles();
            ASSERT_EQ(runTool({"xdotool", "key", "ctrl+o"}), 0);
            ASSERT_TRUE(waitFor([&] { return std::atol(kivtest::readFile(pidFile.string()).c_str()) > 0; }))
                << "the chooser was never started: " << titles();
            chooser = std::atol(kivtest::readFile(pidFile.string()).c_str());
        } else {
            ASSERT_NE(openDialog(w, "ctrl+o").id, 0u) << "no dialog: " << titles();
        }
        EXPECT_EQ(quit(), 0) << kiv->err();
        if (platform) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (running(chooser) && std::chrono::steady_clock::now() < deadline)
                juce::Thread::sleep(20);
            EXPECT_FALSE(running(chooser)) << "the chooser program was left running";
            if (running(chooser))
                kill(pid_t(chooser), SIGKILL);
        }
    }
    fs::remove_all(bin);
}

// The pixels of a screen area, row by row, as 0xRRGGBB.
std::vector<long> grab(int x, int y, int width, int height)
{
    std::vector<long> out;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return out;
    if (XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                out.push_back(long(XGetPixel(img, i, j) & 0xFFFFFF));
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

bool dark(long p) { return ((p >> 16) & 255) < 100 && ((p >> 8) & 255) < 100 && (p & 255) < 100; }

TEST_F(AppUser, ATabbedSubpatcherComesForwardInItsWindowAndRevealBringsTheRootBack)
{
    // The root opens the console, which then shows its print; the
    // subpatcher on a tab has a background of its own.
    start("tabs_reveal", R"({"patcher":{"rect":[40,420,360,240],"bgcolor":[0.2,0.4,0.6,1.0],"boxes":[
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"t","text":"t b 1","patching_rect":[10,40,60,22]}},
 {"box":{"kivclass":"newobj","id":"s","text":"if $i1 then send kiv kivwindow","patching_rect":[10,70,180,22]}},
 {"box":{"kivclass":"newobj","id":"pr","text":"print root","patching_rect":[200,40,80,22]}},
 {"box":{"kivclass":"newobj","id":"sub","text":"p double","patching_rect":[10,110,80,22],
   "patcher":{"rect":[0,0,300,200],"showontab":1,"bgcolor":[0.6,0.2,0.2,1.0],"boxes":[],"lines":[]}}}],
 "lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},
          {"patchline":{"source":["t",1],"destination":["s",0]}},
          {"patchline":{"source":["t",0],"destination":["pr",0]}}]}})");
    constexpr int kMenuBar = 24, kTabBar = 26;
    const TopWindow w = window("tabs_reveal");
    const TopWindow console = window("Kiv");
    ASSERT_TRUE(w.id && console.id) << titles() << kiv->err();
    ASSERT_TRUE(w.x + w.width <= console.x || console.x + console.width <= w.x || w.y + w.height <= console.y ||
                console.y + console.height <= w.y)
        << "the windows overlap";
    const int canvasY = w.y + kMenuBar + kTabBar;
    auto shows = [&](long colour) { return screenPixel(w.x + 330, w.y + w.height - 20) == colour; };
    ASSERT_TRUE(waitFor([&] { return shows(0x336699); })) << "the root's tab first: " << std::hex
                                                          << screenPixel(w.x + 330, w.y + w.height - 20);

    doubleClick(w.x + 50, canvasY + 121);
    EXPECT_TRUE(waitFor([&] { return shows(0x993333); })) << "the subpatcher's tab in front: " << std::hex
                                                          << screenPixel(w.x + 330, w.y + w.height - 20);
    EXPECT_EQ(shown().size(), 2u) << titles();

    // The console's last row is the root's print: its double click reveals
    // the print box.
    ASSERT_TRUE(waitFor([&] { return kiv->out().find("root: bang\n") != std::string::npos; })) << kiv->out();
    int rowY = -1;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<long> px = grab(console.x, console.y, console.width, console.height);
        rowY = -1;
        for (int y = kMenuBar; y < console.height - 4; ++y) {
            int ink = 0;
            for (int x = 4; x < console.width - 20; ++x)
                ink += dark(px[size_t(y * console.width + x)]);
            if (ink >= 3)
                rowY = y;
        }
        return rowY > kMenuBar + 20;
    })) << "no rows in the console";
    doubleClick(console.x + 40, console.y + rowY - 4);
    EXPECT_TRUE(waitFor([&] { return shows(0x336699); })) << "the root's tab back: " << std::hex
                                                          << screenPixel(w.x + 330, w.y + w.height - 20);
    EXPECT_EQ(shown().size(), 2u) << titles();
}

TEST_F(AppUser, AMarkupBoxLaysItsTextOutBesideItsScrollBar)
{
    // Red text too long for its box, in words so short that every line
    // ends close to where it wraps.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "i ";
    start("markup_scroll", R"({"patcher":{"rect":[80,80,320,200],"boxes":[
 {"box":{"kivclass":"markup","id":"m","patching_rect":[20,20,200,80],"fontname":"Arial","fontsize":12.0,
   "border":10,"textcolor":[1.0,0.0,0.0,1.0],"bgcolor":[1.0,1.0,1.0,1.0],"text":")" + text + R"("}}],"lines":[]}})");
    constexpr int kMenuBar = 24;
    const TopWindow w = window("markup_scroll");
    ASSERT_TRUE(w.id) << kiv->err();
    const int left = w.x + 20, top = w.y + kMenuBar + 20, width = 200, height = 80;
    int rightmost = -1, inked = 0;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<long> px = grab(left, top, width, height);
        rightmost = -1;
        inked = 0;
        for (int y = 0; y < height && px.size() == size_t(width * height); ++y)
            for (int x = 0; x < width; ++x) {
                const long p = px[size_t(y * width + x)];
                if (((p >> 16) & 255) > 180 && ((p >> 8) & 255) < 90 && (p & 255) < 90) {
                    ++inked;
                    rightmost = std::max(rightmost, x);
                }
            }
        return inked > 100;
    })) << "no text";
    // The text ends the border's width before the bar, which is at least
    // 11 wide; laid out under the bar it would reach the bar's edge.
    EXPECT_LE(rightmost, width - 11 - 8) << "text under the scroll bar";
    EXPECT_GE(rightmost, width - 15 - 10 - 12) << "the text leaves room unused";
}

} // namespace
