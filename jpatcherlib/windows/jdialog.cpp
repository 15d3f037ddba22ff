// The standard dialogs that are not file dialogs: the text-entry alert, the
// name-and-password dialog and the modal editor of a box's text.
#include "kiv/jdialog.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/ModalEditorWindow.h"
#include "jpatcherlib/windows/jdialog_private.h"
#include "kiv/cocoa_utils.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The editors' plain look-and-feel: made at the first dialog, kept.
juce::LookAndFeel &plainLook()
{
    // Held by pointer and not deleted, so no static destructor runs for it at exit, when JUCE may
    // already be shut down.
    static juce::LookAndFeel *look = new juce::LookAndFeel_V4();
    return *look;
}

// The right edge stays at 175 for any text, 5 pixels short of the editors at x 180: a text 60 wide
// starts at 110 and is 65 wide.
void rightAligned(juce::Label &label, int y)
{
    const int w = label.getFont().getStringWidth(label.getText());
    label.setBounds(170 - w, y, w + 5, 25);
}

} // namespace

// Keeps references to the three arguments and writes through them from the listener callbacks, so
// they must outlive the component.
NameAndPasswordContentComponent::NameAndPasswordContentComponent(juce::String &name, juce::String &password,
                                                                 bool &rememberFlag)
    : cancel(juce::translate("Cancel")), confirm(juce::translate("Connect")), nameOut(name), passwordOut(password),
      rememberOut(rememberFlag)
{
    prompt.setText(juce::translate("enter name and password"), juce::dontSendNotification);
    nameLabel.setText(juce::translate("Name:"), juce::dontSendNotification);
    passwordLabel.setText(juce::translate("Password:"), juce::dontSendNotification);
    nameLabel.setJustificationType(juce::Justification::centredRight);
    passwordLabel.setJustificationType(juce::Justification::centredRight);
    for (juce::Label *l : {&prompt, &nameLabel, &passwordLabel}) {
        l->setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(l);
    }
    passwordEditor.setName("password");
    passwordEditor.setPasswordCharacter(juce::juce_wchar(0x2022));
    // Passing false sends no change message; the strings already hold these values.
    nameEditor.setText(name, false);
    passwordEditor.setText(password, false);
    for (juce::TextEditor *e : {&nameEditor, &passwordEditor}) {
        e->setLookAndFeel(&plainLook());
        e->addListener(this);
        addAndMakeVisible(e);
    }
    remember.setButtonText(juce::translate("Remember Me"));
    remember.setToggleState(true, juce::dontSendNotification);
    // The toggle was set without a notification, so buttonClicked does not run and the flag is set
    // by hand. Whatever value the caller passed in is overwritten.
    rememberOut = true;
    for (juce::Button *b : {static_cast<juce::Button *>(&remember), static_cast<juce::Button *>(&cancel),
                            static_cast<juce::Button *>(&confirm)}) {
        b->addListener(this);
        addAndMakeVisible(b);
    }
    // Setting the size calls resized(), which measures the label texts, so this comes after the
    // texts are set.
    setSize(kWidth, kHeight);
}

NameAndPasswordContentComponent::~NameAndPasswordContentComponent()
{
    // The editors let go of the shared look before they are destroyed; the look itself lives on
    // for the next dialog.
    nameEditor.setLookAndFeel(nullptr);
    passwordEditor.setLookAndFeel(nullptr);
}

void NameAndPasswordContentComponent::resized()
{
    // Positions are fixed for the 430 by 220 size; only the prompt follows the width, with 50
    // pixels left on each side (330 at 430).
    prompt.setBounds(50, 24, getWidth() - 100, 46);
    rightAligned(nameLabel, 75);
    rightAligned(passwordLabel, 105);
    nameEditor.setBounds(180, 75, 230, 25);
    passwordEditor.setBounds(180, 105, 230, 25);
    remember.setBounds(108, 140, 300, 18);
    cancel.setBounds(237, 180, 79, 23);
    confirm.setBounds(330, 180, 79, 23);
}

// Inside a DialogWindow it is the window that runs modally, so the result must go there. Without
// one, the component ends its own modal state, and if it is not modal nothing happens.
void NameAndPasswordContentComponent::finish(int result)
{
    if (auto *dw = findParentComponentOfClass<juce::DialogWindow>())
        dw->exitModalState(result);
    else if (isCurrentlyModal())
        exitModalState(result);
}

void NameAndPasswordContentComponent::buttonClicked(juce::Button *b)
{
    if (b == &remember)
        rememberOut = remember.getToggleState();
    else if (b == &confirm)
        finish(1);
    else if (b == &cancel)
        finish(0);
}

// The component name set in the constructor picks the string; the name editor has none and falls
// to nameOut. Edits are written at once, so after a cancel the strings still hold them and the
// caller must go by the result.
void NameAndPasswordContentComponent::textEditorTextChanged(juce::TextEditor &e)
{
    (e.getName() == "password" ? passwordOut : nameOut) = e.getText();
}

// Return in either editor confirms with 1 like the Connect button, and Escape gives 0 like Cancel.
void NameAndPasswordContentComponent::textEditorReturnKeyPressed(juce::TextEditor &) { finish(1); }
void NameAndPasswordContentComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { finish(0); }

} // namespace kiv

namespace {

// The order matters: getInstance() creates a message manager if there is none, so it is reached
// only after the headless and display tests. The thread test is there because modal loops must run
// on the message thread.
bool guiAvailable()
{
    return !kivapp_headless() && kiv_gui_has_display() &&
           juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// Copies UTF-8 text into a caller's buffer of size bytes, cut at a
// character boundary and always terminated.
void copyBounded(const juce::String &text, char *dst, long size)
{
    if (!dst || size < 1)
        return;
    const char *src = text.toRawUTF8();
    size_t n = std::min(std::strlen(src), size_t(size - 1));
    // src[n] is the first byte left out; if it is a continuation byte, the cut lies inside a
    // character. For "é" (C3 A9) and size 2, n starts at 1, src[1] is A9, and n drops to 0, giving
    // an empty string. Text that fits stops at once on its terminator.
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
        --n; // do not split a character
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The block holds the UTF-8 bytes and the terminator and comes from sysmem, so it must be released
// through sysmem too. Null if the allocation fails.
char *newBlock(const juce::String &text)
{
    const char *src = text.toRawUTF8();
    const size_t n = std::strlen(src) + 1;
    auto *p = static_cast<char *>(sysmem_newptr(t_ptr_size(n)));
    if (p)
        std::memcpy(p, src, n);
    return p;
}

} // namespace

extern "C" {

long jdialog_showtext(const char *prompt, const char *text, long flags, char **result)
{
    // Cleared before anything can return, so a suppressed dialog leaves null and not an old
    // pointer.
    if (result)
        *result = nullptr;
    if (g_kiv_testing_dialogsuppress)
        return 0;
    return cocoa_utils_textdialog(prompt, text, flags, result);
}

// The buffers carry the initial texts in and the edited ones out. Returns 1 when confirmed, 0 when
// cancelled or when no dialog can be shown.
long jdialog_getnameandpassword(char *name, long namesize, char *password, long passwordsize)
{
    if (!guiAvailable())
        return 0;
    // strnlen bounds the read by the buffer size, so a buffer without a terminator is not overrun.
    juce::String n = name && namesize > 0 ? juce::String::fromUTF8(name, int(strnlen(name, size_t(namesize))))
                                          : juce::String();
    juce::String p = password && passwordsize > 0
                         ? juce::String::fromUTF8(password, int(strnlen(password, size_t(passwordsize))))
                         : juce::String();
    bool remember = true; // not passed back to the caller
    auto *content = new kiv::NameAndPasswordContentComponent(n, p, remember);
    // Blocks until finish() ends the modal state; meanwhile the content's listeners write the
    // edits into n and p.
    const int r = juce::DialogWindow::showModalDialog({}, content, nullptr, juce::Colours::white, false, false);
    // On cancel the caller's buffers stay as they were, though n and p may have changed.
    if (r == 0)
        return 0;
    if (name) {
        copyBounded(n, name, namesize);
        copyBounded(p, password, passwordsize);
    }
    return 1;
}

// Returns 0 once the edit is accepted and -1 in every other case. The text handed out through
// result is a new block that passes to the caller.
long jdialog_boxeditorwindow(t_object *box, t_object *view, const char *title, const char *text, long flags,
                             char **result)
{
    if (result)
        *result = nullptr;
    if (g_kiv_testing_dialogsuppress || !box || !guiAvailable())
        return -1;
    if (!view)
        view = jpatcher_get_firstview(jbox_get_patcher(box));
    if (!view)
        return -1;
    juce::Component *canvasComponent = nullptr;
    // The view fills in the pointer. It starts null and dynamic_cast passes null through, so a
    // view that supplies nothing ends in the same -1.
    object_method(view, gensym("patchercomponent"), &canvasComponent);
    auto *canvas = dynamic_cast<kiv::PatcherComponent *>(canvasComponent);
    if (!canvas)
        return -1;
    juce::Component *boxComponent = canvas->boxComponentFromBox(box);
    if (!boxComponent)
        return -1;
    // Only the lowest bit of flags reaches the window: 3 passes true, 2 passes false.
    kiv::ModalEditorWindow window(boxComponent, juce::String::fromUTF8(text ? text : ""),
                                  juce::String::fromUTF8(title ? title : ""), (flags & 1) != 0);
    if (window.runModalLoop() != 1)
        return -1;
    juce::String edited;
    // Read after the loop but before return, while the window on the stack still exists.
    window.getEditorText(edited);
    if (result)
        *result = newBlock(edited);
    return 0;
}

} // extern "C"
