// The editor of a VST instance: an X child window into which the plug-in
// opens its own editor, sized to the rectangle the plug-in reports, with
// idle time for the plug-in while it is open.
#pragma once

#include <memory>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/hosting/AudioProcessor.h"

namespace kiv::host {

class VSTPluginInstance;

class VSTPluginWindow : public AudioProcessorEditor, private juce::Timer, private juce::ComponentListener {
public:
    explicit VSTPluginWindow(VSTPluginInstance &owner);
    ~VSTPluginWindow() override;

    // Opens the plug-in's editor in the child window (once, while closed).
    void openPluginWindow();
    // Closes it and stops the idle calls.
    void closePluginWindow();

    bool isPluginWindowOpen() const noexcept { return open; }
    // The X window handed to the plug-in; 0 without an X connection.
    uintptr_t getChildWindow() const;
    // The VST editors in existence, the most recently fronted last.
    static juce::Array<VSTPluginWindow *> activeWindows();

    void mouseDown(const juce::MouseEvent &) override {}
    void visibilityChanged() override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &) override { return wantsKeys; }
    bool keyStateChanged(bool) override { return wantsKeys; }
    void resized() override;
    void childBoundsChanged(juce::Component *child) override;
    void broughtToFront() override;
    void bringSeparateNativeWindowToFront(int, int) override {}
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    // The library tells only the window itself that it came to the front:
    // the editor hears it from the window it is in.
    void componentBroughtToFront(juce::Component &) override { broughtToFront(); }
    void watchTopLevel(juce::Component *top);

    class ChildView;

    VSTPluginInstance &owner;
    bool open = false;
    bool wantsKeys = false;
    std::unique_ptr<ChildView> view;
    juce::Component::SafePointer<juce::Component> watched;
};

} // namespace kiv::host
