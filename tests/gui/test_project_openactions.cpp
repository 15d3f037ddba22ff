// A project's open actions on a real desktop: the question comes up as a
// dialog, and only the "Run" button sends the file's messages; SIGTERM with
// the question up quits the application as at any other time.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "jpatcherlib/projects/project_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/fileformat.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

int g_bangs = 0;

t_object *newReceiver()
{
    static t_class *c = [] {
        t_class *k = class_new("guitest_openactions_recv", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(+[](t_object *) { ++g_bangs; }), "bang", 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

juce::TextButton *buttonIn(juce::Component *c, const juce::String &text)
{
    if (auto *b = dynamic_cast<juce::TextButton *>(c); b && b->isShowing() && b->getButtonText() == text)
        return b;
    for (juce::Component *child : c->getChildren())
        if (auto *b = buttonIn(child, text))
            return b;
    return nullptr;
}

// Clicks the button named `text` ("Escape": presses that key instead) once
// the alert is on the screen; what is still open after a few seconds is
// closed, so a test never hangs.
struct ClickWhenShown : juce::Timer {
    juce::String text;
    juce::String seenNote;
    int ticks = 0;
    bool clicked = false;
    explicit ClickWhenShown(juce::String t) : text(std::move(t)) { startTimer(20); }
    ~ClickWhenShown() override { stopTimer(); }
    void timerCallback() override
    {
        auto &d = juce::Desktop::getInstance();
        for (int i = 0; i < d.getNumComponents() && !clicked; ++i)
            if (auto *alert = dynamic_cast<juce::AlertWindow *>(d.getComponent(i)); alert && alert->isShowing())
                if (auto *b = buttonIn(alert, text == "Escape" ? "Run" : text); b && ++ticks > 5) {
                    seenNote = alert->getName();
                    clicked = true;
                    if (text == "Escape")
                        static_cast<juce::Component *>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
                    else
                        b->triggerClick();
                }
        if (!clicked && ++ticks > 400) {
            stopTimer();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        }
    }
};

using ProjectOpenActions = windowtest::WindowTest;

TEST_F(ProjectOpenActions, OnlyRunRunsThem)
{
    project_init();
    fileformat_add(gensym(".kivproj"), gensym("kPrj"), 0, gensym("Kiv Project"), gensym("project"));
    const fs::path root = fs::path(kivtest::tempHome()) / "guiproj";
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", root / "twotop", fs::copy_options::recursive);
    const short folder = kivtest::pathIdOf((root / "twotop").string());
    // The fixture's receiver, and someone to ask; both undone however the
    // test ends (a process left headless would skip later windows).
    struct Setting {
        t_object *r = newReceiver();
        Setting()
        {
            gensym("projtest-openactions")->thing = r;
            kivapp_setheadless(0);
        }
        ~Setting()
        {
            kivapp_setheadless(0);
            gensym("projtest-openactions")->thing = nullptr;
            object_free(r);
        }
    } setting;
    struct Case {
        const char *button;
        int bangs;
    } cases[] = {{"Run", 1}, {"Don't Run", 0}, {"Escape", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        g_bangs = 0;
        ClickWhenShown clicker(c.button);
        t_project *x = project_new(gensym("twotop"), folder, 1);
        ASSERT_NE(x, nullptr);
        windowtest::WindowHarness::pumpUntil([&] { return clicker.clicked; });
        windowtest::WindowHarness::pump(100);
        EXPECT_TRUE(clicker.clicked) << "the question was shown";
        EXPECT_TRUE(clicker.seenNote.contains("twotop")) << clicker.seenNote;
        EXPECT_EQ(g_bangs, c.bangs);
        object_free(x);
    }
    fs::remove_all(root);
}

// The question holds the application in a modal loop: SIGTERM answers it
// "Don't Run" and quits with the usual status, saving the preferences.
TEST(ProjectOpenActionsApp, SigtermUnderTheQuestionQuitsAsAlways)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    const fs::path home = fs::path(kivtest::tempHome()) / "sigterm-home";
    fs::remove_all(home);
    const fs::path proj = home / "twotop";
    fs::create_directories(home);
    fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
    // The open actions' receiver prints, so running them would show.
    kivtest::writeFile((proj / "patchers/main1.kivpat").string(), R"({ "patcher" : { "boxes" : [
        { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "r projtest-openactions" } },
        { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "print ran" } } ],
      "lines" : [ { "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 0 ] } } ] } }
)");
    const fs::path prefs = home / ".config/Orvanel/kivpreferences.kivpref";
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({(proj / "twotop.kivproj").string()}, display,
                          {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto asking = [&] {
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title.find("has open actions") != std::string::npos)
                return true;
        return false;
    };
    while (!asking() && std::chrono::steady_clock::now() < deadline)
        kiv.readFor(20);
    ASSERT_TRUE(asking()) << "the question was never shown\n" << kiv.err();
    ASSERT_FALSE(fs::exists(prefs)) << "a fresh home has no preferences before the quit";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    EXPECT_TRUE(fs::exists(prefs));
    EXPECT_EQ(kiv.out().find("ran:"), std::string::npos) << kiv.out();
    fs::remove_all(home);
}

} // namespace

} // namespace KIV_TEST_UNIT
