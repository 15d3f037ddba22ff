#include "gui_process.h"

#include <juce_gui_basics/juce_gui_basics.h>

void installQuietXErrorHandler(); // x11_errors.cpp (Xlib's macros stay out of here)

void startGuiForProcess()
{
    // Held from a static so the leak checker sees it reachable to the end.
    static juce::ScopedJuceInitialiser_GUI *gui = nullptr;
    if (gui || juce::MessageManager::getInstanceWithoutCreating())
        return;
    gui = new juce::ScopedJuceInitialiser_GUI;
    installQuietXErrorHandler();
}
