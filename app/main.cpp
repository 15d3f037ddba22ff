// Process entry.
#include <juce_gui_basics/juce_gui_basics.h>

class KivApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Kiv"; }
    const juce::String getApplicationVersion() override { return "6.0"; }
    void initialise(const juce::String &) override { quit(); }
    void shutdown() override {}
};

START_JUCE_APPLICATION(KivApplication)
