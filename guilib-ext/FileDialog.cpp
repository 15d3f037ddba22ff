// The file dialog as a managed window whose name field chooses a typed file.
#include "guilib-ext/FileDialog.h"

#include <functional>

#include "guilib-ext/X11WindowTitle.h"

namespace kiv::ui {

namespace {

template <typename T> T *findChild(juce::Component &parent, const std::function<bool(T &)> &wanted)
{
    for (juce::Component *child : parent.getChildren()) {
        if (auto *c = dynamic_cast<T *>(child); c && wanted(*c))
            return c;
        if (T *deeper = findChild<T>(*child, wanted))
            return deeper;
    }
    return nullptr;
}

class FileDialog : public juce::FileChooserDialogBox {
public:
    FileDialog(const juce::String &title, juce::FileBrowserComponent &b, bool warnAboutOverwriting)
        : juce::FileChooserDialogBox(title, {}, b, warnAboutOverwriting,
                                     b.findColour(juce::AlertWindow::backgroundColourId)),
          browser(b)
    {
        // A window manager frames and titles a window that asks for its
        // title bar; the library's own drawn title is none.
        setUsingNativeTitleBar(true);
        setNativeWindowTitle(getPeer(), title);
        nameField = findChild<juce::TextEditor>(browser, [](juce::TextEditor &) { return true; });
        okButton = findChild<juce::TextButton>(
            *this, [this](juce::TextButton &t) { return t.getButtonText() == browser.getActionVerb(); });
        if (nameField) {
            auto entersFolder = nameField->onReturnKey;
            nameField->onReturnKey = [this, entersFolder] {
                if (!chooseTyped() && entersFolder)
                    entersFolder();
            };
        }
    }

    // Typing goes to the name field. The dialog takes the focus itself when
    // its modal loop starts, or when the window manager first focuses it;
    // the library passes no focus on before the window has it, so it is
    // handed on here, whichever comes last.
    void focusGained(FocusChangeType) override
    {
        if (nameField && nameField->isShowing())
            nameField->grabKeyboardFocus();
    }

private:
    // A typed name with a folder in it names a file in that folder: it is
    // chosen as the OK button chooses (which asks before overwriting). A
    // name without a folder, or one that names a folder, goes the browser's
    // own way.
    bool chooseTyped()
    {
        if (!nameField || !okButton)
            return false;
        const juce::String typed = nameField->getText().trim();
        if (!typed.containsChar(juce::File::getSeparatorChar()))
            return false;
        const juce::File f = browser.getRoot().getChildFile(typed);
        const bool names = browser.isSaveMode() ? !f.isDirectory() && f.getParentDirectory().isDirectory()
                                                : f.existsAsFile();
        if (!names || !okButton->isEnabled())
            return false;
        okButton->triggerClick();
        return true;
    }

    juce::FileBrowserComponent &browser;
    juce::TextEditor *nameField = nullptr;
    juce::TextButton *okButton = nullptr;
};

} // namespace

juce::File runFileDialog(const juce::String &title, const juce::File &initial, const juce::String &patterns,
                         int flags)
{
    const bool files = (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
    const bool folders = (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
    juce::WildcardFileFilter filter(files ? patterns : juce::String(), folders ? "*" : juce::String(), {});
    juce::FileBrowserComponent browser(flags, initial, &filter, nullptr);
    const juce::String shownTitle = title.isNotEmpty() ? title : browser.getActionVerb();
    FileDialog dialog(shownTitle, browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0);
    if (!dialog.show())
        return {};
    return browser.getSelectedFile(0);
}

} // namespace kiv::ui
