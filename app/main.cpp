// Process entry: JUCE's main makes the application and runs its message loop.
#include "core/app/kivapplication_juce.h"

START_JUCE_APPLICATION(KivApplication)
