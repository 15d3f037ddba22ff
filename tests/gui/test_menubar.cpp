// The application's menu bar on patcher windows: a menu choice and a key
// shortcut each run their command once, for the front window; commands of
// the window are disabled while no window is active; bars swap and hide on
// every window; a PNG put on the X clipboard by another program reads as an
// image surface of its size.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gui_process.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/clipboard.h"
#include "kiv/jgraphics.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/jm.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmenu.h"
#include "kivtest.h"
#include "menu_definition.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

// What the test commands' object does: it logs each message with the
// window the command was carried out for.
std::vector<std::string> g_runs;
t_object *g_targetWindow = nullptr;

void probeMessage(t_object *, t_symbol *s, long, t_atom *)
{
    g_runs.push_back(s->name);
    g_targetWindow = jmenu_gettargetwind();
}

const char *kInterface = R"({"interface": {
  "commands": [
    {"message": "platcount", "label": "Count Once", "target": "platprobe", "shortcut": "K"},
    {"message": "platwindowcmd", "label": "For The Window", "target": "window"}
  ],
  "menus": [
    {"id": "platmenu", "label": "Plat", "commands": ["platcount", "-", "platwindowcmd"]}
  ],
  "menubar": {"id": "platbar", "menus_runtime": ["platmenu"]}
}})";

// Once per process: the probe bound to "platprobe" and the test definition
// installed as the application's menu bar.
void installInterface()
{
    menutest::install(kInterface, "platprobe", "platcount", reinterpret_cast<method>(probeMessage));
}

struct MenuBarTest : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        pointer = juce::Desktop::getMousePosition();
        installInterface();
        g_runs.clear();
        g_targetWindow = nullptr;
        ASSERT_TRUE(h.open(windowtest::patcherJson({})));
        ASSERT_TRUE(WindowHarness::pumpUntil([this] { return h.window->isActiveWindow(); }));
    }
    // The pointer goes back where it was: the display is shared with the
    // tests that follow.
    void TearDown() override
    {
        if (!IsSkipped())
            juce::Desktop::setMousePosition(pointer);
        windowtest::WindowTest::TearDown();
    }
    juce::Point<int> pointer;
};

void clickAt(juce::Component &c, juce::Point<int> local)
{
    auto *peer = c.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint(&c, local).toFloat();
    // The pointer itself goes there too: open menus follow where it is.
    juce::Desktop::setMousePosition(c.localPointToGlobal(local));
    WindowHarness::pump(50);
    static juce::int64 clock = 1'000'000;
    const auto left = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
    // Press and release at once, as a quick click: an open menu takes a
    // release long after it opened outside its items as a dismissal.
    for (auto mods : {juce::ModifierKeys(), left, juce::ModifierKeys()}) {
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock += 30);
    }
    WindowHarness::pump(150);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}

// The item of an open popup menu showing the text, or null.
juce::Component *openMenuItem(const juce::String &text)
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        juce::Component *menu = desktop.getComponent(i);
        if (!menu || menu->getName() != "menu" || !menu->isShowing())
            continue;
        for (juce::Component *item : menu->getChildren())
            if (auto *a = item->getAccessibilityHandler(); a && a->getTitle() == text)
                return item;
    }
    return nullptr;
}

// Runs a program with the arguments (no shell); its exit status, -1 when it
// cannot run. The message loop keeps running meanwhile.
int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // xclip stays behind as the clipboard's owner: it must not hold
        // the test's output open.
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {1, 2})
            dup2(null, fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
        WindowHarness::pump(10);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MenuBarTest, EveryWindowShowsTheBarAndAMenuChoiceRunsItsCommandOnce)
{
    auto *bar = h.window->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(kiv::jm::menuBarHeight(*h.window), 0);
    EXPECT_EQ(kiv::jm::installed()->getMenuBarNames(), juce::StringArray({"Plat"}));

    juce::Component *item = nullptr;
    clickAt(*bar, {12, bar->getHeight() / 2});
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return (item = openMenuItem("Count Once")) != nullptr; }))
        << "the menu did not open";
    // The GUI library's menu takes a release as a choice only once it has
    // been open a quarter of a second; it was made before it was seen.
    const juce::uint32 seen = juce::Time::getMillisecondCounter();
    WindowHarness::pumpUntil([&] { return juce::Time::getMillisecondCounter() > seen + 300; });
    ASSERT_EQ(item, openMenuItem("Count Once")) << "the menu closed by itself";
    clickAt(*item, item->getLocalBounds().getCentre());
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return !g_runs.empty(); })) << "the choice ran nothing";
    // Anything run twice would come with the first.
    WindowHarness::pump(200);
    EXPECT_EQ(g_runs, (std::vector<std::string>{"platcount"}));
    EXPECT_EQ(g_targetWindow, h.windowObject);
}

TEST_F(MenuBarTest, ARealCtrlShortcutRunsItsCommandOnceForTheWindow)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    h.canvas->grabKeyboardFocus();
    const auto window = std::to_string(reinterpret_cast<uintptr_t>(h.window->getWindowHandle()));
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", window}), 0);
    ASSERT_EQ(run({"xdotool", "key", "--window", window, "ctrl+k"}), 0);
    WindowHarness::pumpUntil([] { return !g_runs.empty(); });
    WindowHarness::pump(200);
    EXPECT_EQ(g_runs, (std::vector<std::string>{"platcount"}));
    EXPECT_EQ(g_targetWindow, h.windowObject);
}

// Menus show shortcuts capitalised and joined by "+", as keys are written
// on Linux desktops.
TEST_F(MenuBarTest, MenuItemsShowTheirShortcutsAsKeysAreWritten)
{
    const juce::PopupMenu menu = kiv::jm::installed()->getMenuForIndex(0, "Plat");
    juce::String shortcut = "(no item)";
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == "Count Once")
            shortcut = it.getItem().shortcutKeyDescription;
    EXPECT_EQ(shortcut, "Ctrl+K");

    using juce::KeyPress;
    using juce::ModifierKeys;
    const struct {
        KeyPress key;
        const char *text;
    } cases[] = {
        {KeyPress(KeyPress::backspaceKey, ModifierKeys(ModifierKeys::commandModifier), 0), "Ctrl+Backspace"},
        {KeyPress('s', ModifierKeys(ModifierKeys::commandModifier | ModifierKeys::shiftModifier), 0), "Ctrl+Shift+S"},
        {KeyPress('/', ModifierKeys(ModifierKeys::commandModifier), '/'), "Ctrl+/"},
        {KeyPress(KeyPress::leftKey, ModifierKeys(ModifierKeys::altModifier), 0), "Alt+Left"},
        {KeyPress(KeyPress::spaceKey, ModifierKeys(ModifierKeys::ctrlModifier), 0), "Ctrl+Space"},
        {KeyPress(KeyPress::pageDownKey), "Page Down"},
        {KeyPress(KeyPress::F5Key), "F5"},
        {KeyPress(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::shortcutText(c.key), c.text) << c.text;
}

TEST_F(MenuBarTest, CommandsOfTheWindowAreDisabledWhileNoWindowIsActive)
{
    auto *model = kiv::jm::installed();
    ASSERT_NE(model, nullptr);
    auto enabledOf = [model](const char *text) {
        const juce::PopupMenu menu = model->getMenuForIndex(0, "Plat");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == text)
                return it.getItem().isEnabled ? 1 : 0;
        return -1;
    };
    EXPECT_EQ(enabledOf("For The Window"), 1);
    t_object *kiv = gensym("kiv")->thing;
    object_attr_setobj(kiv, gensym("activewindow"), nullptr);
    object_attr_setobj(kiv, gensym("activenonfloatingwindow"), nullptr);
    EXPECT_EQ(enabledOf("For The Window"), 0);
    EXPECT_EQ(enabledOf("Count Once"), 1);
}

using WindowBars = windowtest::WindowTest;

juce::MenuBarModel *barOf(juce::DocumentWindow &w)
{
    auto *bar = dynamic_cast<kiv::KivMenuBarComponent *>(w.getMenuBarComponent());
    return bar ? &bar->getSharedModel() : nullptr;
}

TEST_F(WindowBars, BarsSwapAndHideOnEveryWindowAndNewWindowsGetTheirs)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({})));
    void *previous = jm_getbar();
    t_jm *menu = jm_new(0, "Other");
    jm_appenditem(menu, "x");
    {
        kiv::KivMenuModel one, two;
        one.insertMenu(menu);
        two.insertMenu(menu);
        jm_setbar(&one);
        EXPECT_EQ(barOf(*h.window), &one);
        jm_setbar(&two);
        EXPECT_EQ(barOf(*h.window), &two);
        EXPECT_EQ(jm_getbar(), &two);

        WindowHarness second;
        ASSERT_TRUE(second.open(windowtest::patcherJson({})));
        EXPECT_EQ(barOf(*second.window), &two);
        kiv::jm::setBarsShown(false);
        EXPECT_EQ(barOf(*h.window), nullptr);
        EXPECT_EQ(barOf(*second.window), nullptr);
        EXPECT_EQ(kiv::jm::menuBarHeight(*h.window), 0);
        kiv::jm::setBarsShown(true);
        EXPECT_EQ(barOf(*second.window), &two);
        EXPECT_GT(kiv::jm::menuBarHeight(*second.window), 0);
        second.close();

        sysmenu_clearbar();
        EXPECT_EQ(barOf(*h.window), nullptr);
        if (previous)
            jm_setbar(previous);
    }
    jm_delete(menu);
}

// The menubar box's swap: its menus, inserted after the bar is cleared, fill
// a model of their own, which replaces the saved one and gives way to it.
TEST_F(WindowBars, MenusInsertedAfterTheBarIsClearedMakeANewBar)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({})));
    t_jm *app = jm_new(0, "App");
    jm_appenditem(app, "a");
    sysmenu_insert(app, 0);
    sysmenu_setbar(sysmenu_getbar());
    void *saved = sysmenu_getbar();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(barOf(*h.window), saved);

    sysmenu_clearbar();
    EXPECT_EQ(sysmenu_getbar(), nullptr);
    t_jm *own = jm_new(0, "Own");
    jm_appenditem(own, "b");
    sysmenu_insert(own, 0);
    void *ownBar = sysmenu_getbar();
    ASSERT_NE(ownBar, nullptr);
    EXPECT_NE(ownBar, saved);
    sysmenu_setbar(ownBar);
    EXPECT_EQ(barOf(*h.window), ownBar);
    EXPECT_EQ(static_cast<kiv::KivMenuModel *>(ownBar)->getMenuBarNames(), juce::StringArray({"Own"}));

    sysmenu_clearbar();
    sysmenu_destroybar(ownBar);
    sysmenu_setbar(saved);
    EXPECT_EQ(barOf(*h.window), saved);
    EXPECT_EQ(static_cast<kiv::KivMenuModel *>(saved)->getMenuBarNames(), juce::StringArray({"App"}));
    jm_delete(own);
    jm_delete(app);
}

TEST_F(WindowBars, APngOnTheClipboardReadsAsASurfaceOfItsSize)
{
    if (std::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
    const std::string png = kivtest::tempHome() + "/clip.png";
    {
        juce::Image image(juce::Image::ARGB, 37, 21, true);
        image.clear(image.getBounds(), juce::Colours::red);
        juce::FileOutputStream out{juce::File(png)};
        ASSERT_TRUE(out.openedOk());
        out.setPosition(0);
        out.truncate();
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    // xclip stays behind as the clipboard's owner until another takes it.
    ASSERT_EQ(run({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png}), 0);
    // Its owner answers once it holds the clipboard.
    WindowHarness::pumpUntil([] { return systemclip_getimage(nullptr) == 0; });
    EXPECT_EQ(systemclip_getimage(nullptr), 0);
    void *surface = nullptr;
    ASSERT_EQ(systemclip_getimage(&surface), 0);
    ASSERT_NE(surface, nullptr);
    auto *s = static_cast<t_jsurface *>(surface);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 37);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 21);
    jgraphics_surface_destroy(s);

    // Text on the clipboard is no image; our own text (we own the
    // clipboard then) is none either.
    const std::string text = kivtest::tempHome() + "/clip.txt";
    kivtest::writeFile(text, "hello");
    ASSERT_EQ(run({"xclip", "-selection", "clipboard", "-i", text}), 0);
    WindowHarness::pump(100);
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
    ASSERT_EQ(systemclip_puttext("mine", 4), 0);
    EXPECT_EQ(systemclip_getimage(&surface), -1);
    EXPECT_EQ(surface, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
