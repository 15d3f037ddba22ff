// The GUI library's own file dialog, for desktops without a platform file
// chooser. As the library makes it, the dialog is a bare window: a window
// manager gives it neither frame nor title, and a relative name typed in its
// name field (with a folder in it) only enters that folder. Here it is a
// titled, framed window, shown only once it is placed; its name field takes
// the typing at once, Return on a typed name chooses the file it names,
// relative to the folder shown, and Escape cancels it wherever its focus is.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// Runs the dialog modally. flags are the file browser's (open or save mode,
// files or folders, overwrite warning); patterns are "*.suffix" wildcards
// joined by ";", empty for any file. An empty title becomes the dialog's
// action ("Open", "Save", "Choose"). The chosen file, or an empty File when
// the dialog was cancelled.
juce::File runFileDialog(const juce::String &title, const juce::File &initial, const juce::String &patterns,
                         int flags);

} // namespace kiv::ui
