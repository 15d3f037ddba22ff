// What the colour panel glue shows, for the program's own tests.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "jpatcherlib/windows/ColourSelector.h"
#include "kiv/types.h"

namespace kiv::colourglue {

// The panel window and its selector once shown; null before (and headless).
juce::DocumentWindow *panelWindow();
kiv::JColourSelector *panelSelector();
// The object that hears the panel's changes; null before the first init.
t_object *panelReceiver();

} // namespace kiv::colourglue
