/*
 * Installs a two-command menu bar and checks what a typed key did, by the visibility of two
 * windows and by a counter. The counter is raised by probeMessage, which the menu code reaches
 * through the object that menutest::install binds to the target name.
 */
#include "panel_keys.h"

#include <string>

#include <gtest/gtest.h>

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "menu_definition.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace panelkeys {

namespace {

// Grows for the whole process and is not reset, so checks compare it with an earlier reading.
int s_runs = 0;

void probeMessage(t_object *, t_symbol *, long, t_atom *) { ++s_runs; }

// The second command's target and message must equal the two names that install() passes on, or
// its key would not reach probeMessage.
const char *kInterface = R"({"interface": {
  "commands": [
    {"message": "close", "label": "Close Window", "target": "window", "shortcut": "w"},
    {"message": "panelprobe", "label": "Count Once", "target": "panelprobe", "shortcut": "k"}
  ],
  "menus": [
    {"id": "panelmenu", "label": "File", "commands": ["close", "-", "panelprobe"]}
  ],
  "menubar": {"id": "panelbar", "menus_runtime": ["panelmenu"]}
}})";

} // namespace

void install() { menutest::install(kInterface, "panelprobe", "panelprobe", reinterpret_cast<method>(probeMessage)); }

int probeRuns() { return s_runs; }

void click(juce::Point<int> at)
{
    // Without waiting for the pointer to move, which it does not when it is
    // there already: the server takes the move before the click all the same.
    ASSERT_TRUE(guitest::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}));
}

void typeAndCheck(const char *key, bool closes, const juce::Component &panel, const juce::Component &behind)
{
    // Read before the key is sent, so that a run caused by the key cannot already be in it.
    const int runs = s_runs;
    ASSERT_TRUE(guitest::xdotool({"key", key}));
    if (closes) {
        EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return !panel.isVisible(); })) << "the panel stays";
        EXPECT_TRUE(behind.isVisible()) << "the window behind closed";
        EXPECT_EQ(s_runs, runs);
    } else {
        // Waits for exactly one more run: from 3 it must be seen at 4, and a jump straight to 5
        // fails.
        EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return s_runs == runs + 1; }))
            << "the command did not run";
        EXPECT_TRUE(panel.isVisible());
    }
}

} // namespace panelkeys
