// The plug-in wrapper's editor window and its bridge to the owner: the
// window shows a plug-in's editor (its own or the generic one), and the
// bridge passes parameter changes to the owner and asks the owner for the
// transport position.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/hosting/AudioPluginInstance.h"
#include "kiv/atom.h"
#include "kiv/obj.h"

namespace kiv::host {

// The instance's listener and play head, bound to the wrapper's owner.
class WrapperInterface : public AudioProcessorListener, public AudioPlayHead {
public:
    explicit WrapperInterface(t_object *owner) : owner(owner) {}

    // Calls the owner's "parameterchanged"(index, value) directly, on the
    // thread the plug-in reported on.
    void audioProcessorParameterChanged(AudioProcessor *processor, int index, float value) override;
    void audioProcessorChanged(AudioProcessor *) override {}
    // Asks the owner ("timeupdate") for its time record; false when it
    // keeps none.
    bool getCurrentPosition(CurrentPositionInfo &result) override;

private:
    t_object *owner;
};

// Byte offsets of the fields read from the owner's time record.
namespace timerecord {
constexpr size_t ppqPosition = 24, numerator = 32, denominator = 40, ppqInBar = 72, flags = 96, tempo = 120;
constexpr int64_t positionValid = 2, signatureValid = 4, tempoValid = 8, playing = 16;
constexpr size_t size = 128;
} // namespace timerecord

class PluginWindow : public juce::DocumentWindow, public AudioEditorWindowListener {
public:
    // Shows the editor (taking it) in a window titled with the name; the
    // owner is the wrapper that opened it.
    PluginWindow(AudioProcessorEditor *editor, t_object *owner, const juce::String &name);
    ~PluginWindow() override;

    void closeEditorWindow();
    void getEditorWindowBounds(juce::Rectangle<int> &bounds);
    void bringEditorWindowToFront(int x, int y);

    void activeWindowStatusChanged() override;
    void closeButtonPressed() override;
    void windowBecomingActive() override;
    void windowClosing() override;

private:
    t_object *owner;
    AudioProcessorEditor *editor;
    void *nativeWindow = nullptr;
};

// What the wrapper keeps of its editor: the window and the editor shown.
struct EditorSlot {
    PluginWindow *window = nullptr;
    AudioProcessorEditor *editor = nullptr;
};

// A slider per parameter, for plug-ins without an editor of their own or
// when asked for.
AudioProcessorEditor *createGenericPluginEditor(AudioProcessor &processor);

} // namespace kiv::host

// The wrapper's window messages.
// "openeditor": opens the editor window or raises it; nothing without an
// instance or a display. Returns 0.
long pluginwindow_openeditor(t_object *wrapper, kiv::host::AudioPluginInstance *instance,
                             kiv::host::EditorSlot &slot, long generic, long x, long y);
// "closeeditor" and "close"; also forgets the wrapper as the kiv object's
// active window, so the wrapper's free calls it too.
void pluginwindow_closeeditor(t_object *wrapper, kiv::host::EditorSlot &slot);
// "notifyclose": the window is closing by itself.
void pluginwindow_notifyclose(t_object *wrapper, kiv::host::EditorSlot &slot);
// "getcomponent": the editor, null without a window.
void pluginwindow_getcomponent(kiv::host::EditorSlot &slot, juce::Component **out);
// The "windowrect" attribute.
kernel_err pluginwindow_getrect(kiv::host::EditorSlot &slot, long *ac, t_atom **av);
kernel_err pluginwindow_setrect(long ac, t_atom *av);
