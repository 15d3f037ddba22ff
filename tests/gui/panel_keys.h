// The menus' keys for the panels' display tests: a menu bar whose "close"
// is Ctrl+W, for the window the key is typed in as the application's, and
// whose "panelprobe" (Ctrl+K) counts its runs. Installed once per process;
// a window showing the bar must be open for its keys to work.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace panelkeys {

void install();
// Runs of "panelprobe" so far.
int probeRuns();

// One click at a screen point, wherever the pointer was (there already too).
void click(juce::Point<int> at);

// Types the key where the keyboard is, as a user does, and checks what it
// did: the panel closed while the window behind it stays (closes), or the
// probe ran once while the panel stays.
void typeAndCheck(const char *key, bool closes, const juce::Component &panel, const juce::Component &behind);

} // namespace panelkeys
