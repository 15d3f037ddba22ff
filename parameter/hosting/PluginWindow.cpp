/*
 * Opens, raises, measures and closes the editor of a hosted plug-in, and relays parameter changes
 * and transport queries between the plug-in and its owner. The pluginwindow functions work on an
 * EditorSlot that the caller keeps: opening makes an editor and hands it to a PluginWindow. That
 * window either holds the editor as its content or, when the editor has a separate native window,
 * stays off screen and only steers it. Closing takes two paths: "closeeditor" deletes the window
 * from outside, while the close button sends "notifyclose" to the owner and the window then
 * deletes itself. Either way the slot must be emptied, or it would point at a deleted window.
 */
#include "parameter/hosting/PluginWindow.h"

#include <cstring>

#include "kiv/attr.h"
#include "kiv/kivapplication.h"
#include "kiv/symbol.h"

namespace kiv::host {

namespace {

symbol *symParameterChanged() { return gensym("parameterchanged"); }
symbol *symTimeUpdate() { return gensym("timeupdate"); }

// Looked up anew at each call; null while nothing is bound to the symbol, so callers test it.
t_object *kivObject() { return static_cast<t_object *>(gensym("kiv")->thing); }

// The kiv object's active windows no longer name the wrapper once its
// window is gone or it is freed.
void forgetActive(t_object *wrapper)
{
    t_object *kiv = kivObject();
    if (!kiv || !wrapper)
        return;
    // Each attribute is cleared only if it still names this wrapper, so another wrapper that has
    // become active since keeps its entry.
    for (const char *name : {"activewindow", "activenonfloatingwindow"})
        if (object_attr_getobj(kiv, gensym(name)) == static_cast<void *>(wrapper))
            object_attr_setobj(kiv, gensym(name), nullptr);
}

// Copies the bytes out instead of casting the pointer, so the record needs no particular alignment
// or declared struct type.
template <typename T>
T readAt(const void *record, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
    return v;
}

} // namespace

void WrapperInterface::audioProcessorParameterChanged(AudioProcessor *, int index, float value)
{
    if (!owner)
        return;
    static symbol *const s = symParameterChanged();
    // Method and target are looked up as a pair, and the target, not the owner, becomes the first
    // argument. An owner without the method is skipped.
    method m = object_method_direct_getmethod(owner, s);
    void *target = object_method_direct_getobject(owner, s);
    // The call goes through an exact prototype, so the value travels as a float. The owner's
    // method must take precisely (object, int32_t, float).
    if (m)
        reinterpret_cast<void (*)(void *, int32_t, float)>(reinterpret_cast<void (*)()>(m))(target, int32_t(index),
                                                                                             value);
}

bool WrapperInterface::getCurrentPosition(CurrentPositionInfo &result)
{
    if (!owner)
        return false;
    static symbol *const s = symTimeUpdate();
    // Starts as null, so an owner that fills in nothing is recognised below.
    void *record = nullptr;
    object_method(owner, s, &record);
    if (!record)
        return false;
    namespace tr = timerecord;
    // Each group is copied only if its flag is set; otherwise the caller's values stay. Flags of
    // 18 (2 + 16) fill the position and set playing, but leave tempo and signature alone.
    const auto flags = readAt<int64_t>(record, tr::flags);
    if (flags & tr::tempoValid)
        result.bpm = readAt<double>(record, tr::tempo);
    if (flags & tr::signatureValid) {
        result.timeSigNumerator = readAt<int32_t>(record, tr::numerator);
        result.timeSigDenominator = readAt<int32_t>(record, tr::denominator);
    }
    if (flags & tr::positionValid) {
        result.ppqPosition = readAt<double>(record, tr::ppqPosition);
        // The bar start is derived: at position 9.5 with 1.5 into the bar it is 8.0.
        result.ppqPositionOfLastBarStart = result.ppqPosition - readAt<double>(record, tr::ppqInBar);
    }
    if (flags & tr::playing)
        result.isPlaying = true;
    result.timeInSeconds = 0;
    result.editOriginTime = 0;
    result.frameRate = fpsUnknown;
    result.isRecording = false;
    return true;
}

PluginWindow::PluginWindow(AudioProcessorEditor *ed, t_object *own, const juce::String &name)
    : juce::DocumentWindow(name, juce::Colours::lightblue,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      owner(own), editor(ed)
{
    // This choice sets the mode for the methods below. With a native window the constructor
    // returns early, so the JUCE window is never put on the desktop.
    nativeWindow = editor ? editor->getSeparateNativeWindow() : nullptr;
    if (nativeWindow) {
        editor->setWindowListener(this);
        editor->bringSeparateNativeWindowToFront(0, 0);
        return;
    }
    setUsingNativeTitleBar(true);
    setSize(400, 300);
    // The window now owns the editor and takes its size, which replaces the 400 by 300 set above.
    setContentOwned(editor, true);
    setTopLeftPosition(100, 100);
    // Put on the desktop once set up: each step above would remake it.
    addToDesktop();
    setVisible(true);
    setBroughtToFrontOnMouseClick(true);
}

PluginWindow::~PluginWindow()
{
    // In native mode the editor was never made the content, so it is deleted by hand. Otherwise
    // clearing the content deletes it. After closeEditorWindow has dropped a native editor both
    // pointers are null, and the second branch finds nothing to delete.
    if (nativeWindow)
        delete editor;
    else
        clearContentComponent();
    editor = nullptr;
}

// A native editor is deleted at once, taking its window along; an embedded one is only hidden and
// lives until the destructor.
void PluginWindow::closeEditorWindow()
{
    if (nativeWindow) {
        delete editor;
        editor = nullptr;
        nativeWindow = nullptr;
    } else {
        setVisible(false);
    }
}

void PluginWindow::getEditorWindowBounds(juce::Rectangle<int> &bounds)
{
    bounds = nativeWindow && editor ? editor->getSeparateNativeWindowBounds() : getBounds();
}

void PluginWindow::bringEditorWindowToFront(int x, int y)
{
    if (nativeWindow) {
        if (editor)
            editor->bringSeparateNativeWindowToFront(x, y);
        return;
    }
    toFront(true);
    // Zero for both means "keep the place"; 0 and 40 would move the window.
    if (x != 0 || y != 0)
        setTopLeftPosition(x, y);
}

void PluginWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    // Only gaining activity is passed on. On losing it the kiv attributes stay until another
    // window sets them or forgetActive clears them.
    if (isActiveWindow())
        windowBecomingActive();
}

void PluginWindow::closeButtonPressed() { windowClosing(); }

void PluginWindow::windowBecomingActive()
{
    if (t_object *kiv = kivObject()) {
        object_attr_setobj(kiv, gensym("activewindow"), owner);
        object_attr_setobj(kiv, gensym("activenonfloatingwindow"), owner);
    }
}

void PluginWindow::windowClosing()
{
    // The owner is told first, while the window still exists, so that it can empty its slot. No
    // member may be touched after the deletion.
    if (owner)
        object_method(owner, gensym("notifyclose"));
    delete this;
}

namespace {

class ParameterSlider final : public juce::SliderPropertyComponent {
public:
    ParameterSlider(AudioProcessor &p, int i)
        : juce::SliderPropertyComponent(p.getParameterName(i), 0.0, 1.0, 0.0), processor(p), index(i)
    {
        // Fetches the current value through getValue, which needs processor and index, so it must
        // come after they are initialised.
        refresh();
    }
    void setValue(double v) override { processor.setParameterNotifyingHost(index, float(v)); }
    double getValue() const override { return processor.getParameter(index); }

private:
    AudioProcessor &processor;
    int index;
};

class GenericEditor final : public AudioProcessorEditor {
public:
    explicit GenericEditor(AudioProcessor &p) : AudioProcessorEditor(&p)
    {
        juce::Array<juce::PropertyComponent *> rows;
        for (int i = 0; i < p.getNumParameters(); ++i)
            rows.add(new ParameterSlider(p, i));
        panel.addProperties(rows);
        addAndMakeVisible(panel);
        // The height follows the rows within 25 to 400: no parameters give 25, and 1,000 pixels of
        // rows give 400 with the panel scrolling. Setting the size also triggers resized, which
        // lays out the panel.
        setSize(400, juce::jlimit(25, 400, panel.getTotalContentHeight()));
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
    void resized() override { panel.setBounds(getLocalBounds()); }

private:
    juce::PropertyPanel panel;
};

} // namespace

AudioProcessorEditor *createGenericPluginEditor(AudioProcessor &processor) { return new GenericEditor(processor); }

} // namespace kiv::host

using kiv::host::EditorSlot;

long pluginwindow_openeditor(t_object *wrapper, kiv::host::AudioPluginInstance *instance, EditorSlot &slot,
                             long generic, long x, long y)
{
    if (!instance || kivapp_headless())
        return 0;
    // An open window is only raised; the generic argument has no effect until it has been closed.
    if (slot.window) {
        slot.window->bringEditorWindowToFront(int(x), int(y));
        return 0;
    }
    kiv::host::AudioProcessorEditor *editor = instance->createEditorIfNeeded(generic != 0);
    if (!editor)
        editor = kiv::host::createGenericPluginEditor(*instance);
    editor->setBroughtToFrontOnMouseClick(false);
    // A borrowed pointer for "getcomponent"; the window owns the editor.
    slot.editor = editor;
    slot.window = new kiv::host::PluginWindow(editor, wrapper, instance->getName());
    if (x != 0 || y != 0)
        slot.window->bringEditorWindowToFront(int(x), int(y));
    return 0;
}

// Sends no "notifyclose", since the caller already knows. An empty slot is fine: only the
// active-window entries are then cleared.
void pluginwindow_closeeditor(t_object *wrapper, EditorSlot &slot)
{
    if (slot.window) {
        slot.window->closeEditorWindow();
        delete slot.window;
    }
    slot = {};
    kiv::host::forgetActive(wrapper);
}

void pluginwindow_notifyclose(t_object *wrapper, EditorSlot &slot)
{
    // The window must not be deleted here: it is in the middle of windowClosing and deletes itself
    // once this returns.
    slot = {};
    kiv::host::forgetActive(wrapper);
}

void pluginwindow_getcomponent(EditorSlot &slot, juce::Component **out)
{
    if (out)
        *out = slot.window ? slot.editor : nullptr;
}

kernel_err pluginwindow_getrect(EditorSlot &slot, long *ac, t_atom **av)
{
    juce::Rectangle<int> r;
    if (slot.window)
        slot.window->getEditorWindowBounds(r);
    double left = r.getX(), top = r.getY(), width = r.getWidth(), height = r.getHeight();
    if (!slot.window || (width <= 1 && height <= 1)) {
        width = 500;
        height = 200;
    }
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, left);
    atom_setfloat(*av + 1, top);
    atom_setfloat(*av + 2, width);
    atom_setfloat(*av + 3, height);
    *ac = 4;
    return KERNEL_ERR_NONE;
}

kernel_err pluginwindow_setrect(long ac, t_atom *av) { return ac < 4 || !av ? KERNEL_ERR_GENERIC : KERNEL_ERR_NONE; }
