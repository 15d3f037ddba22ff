// The file dialog as a managed window whose name field chooses a typed file.
#include "guilib-ext/FileDialog.h"

#include <algorithm>
#include <functional>
#include <vector>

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

class FileDialog : public juce::FileChooserDialogBox, private juce::KeyListener, private juce::ComponentListener {
public:
    FileDialog(const juce::String &title, juce::FileBrowserComponent &b, bool warnAboutOverwriting, bool files)
        : juce::FileChooserDialogBox(title, {}, b, warnAboutOverwriting,
                                     b.findColour(juce::AlertWindow::backgroundColourId)),
          browser(b), choosesFiles(files)
    {
        // A window manager frames and titles a window that asks for its
        // title bar; the library's own drawn title is none. The bar is
        // chosen off the desktop: chosen on it, the window is made anew and
        // shown at once, at the screen's corner before the dialog is placed,
        // where a click meant for the dialog lands on the window behind.
        removeFromDesktop();
        setUsingNativeTitleBar(true);
        addToDesktop();
        setNativeWindowTitle(getPeer(), title);
        nameField = findChild<juce::TextEditor>(browser, [](juce::TextEditor &) { return true; });
        okButton = findChild<juce::TextButton>(
            *this, [this](juce::TextButton &t) { return t.getButtonText() == browser.getActionVerb(); });
        watchKeys(*this);
    }

    // The window's own key handler stays as the library has it; the dialog
    // hears its parts' keys as their listener (below).
    using juce::FileChooserDialogBox::keyPressed;

    ~FileDialog() override
    {
        for (auto &c : watched)
            if (c) {
                c->removeKeyListener(this);
                c->removeComponentListener(this);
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
    // Every part of the dialog, and each part added later (the folder box's
    // editor), hears its keys before the part itself does.
    void watchKeys(juce::Component &c)
    {
        if (std::find(watched.begin(), watched.end(), &c) == watched.end()) {
            watched.emplace_back(&c);
            c.addKeyListener(this);
            c.addComponentListener(this);
        }
        for (juce::Component *child : c.getChildren())
            watchKeys(*child);
    }

    void componentChildrenChanged(juce::Component &c) override { watchKeys(c); }

    // Escape cancels, as Cancel does, wherever the focus is (the text
    // fields would take it for themselves). Return in the name field acts on
    // the text as it stands at the key: the library would act later, on a
    // posted message, after keys typed since.
    bool keyPressed(const juce::KeyPress &key, juce::Component *origin) override
    {
        if (key == juce::KeyPress::escapeKey) {
            setVisible(false);
            return true;
        }
        if (key == juce::KeyPress::returnKey && origin == nameField && nameField) {
            if (!chooseTyped() && nameField->onReturnKey)
                nameField->onReturnKey();
            return true;
        }
        return false;
    }

    // A typed name that names a file (saving, one that may be made) is,
    // where files are chosen at all, chosen as the OK button chooses (which
    // asks before overwriting). It is read from the field itself, not from
    // the button's state, which follows the field's change notices, posted
    // after the keys. A folder's name goes the browser's own way, into that
    // folder; so does a name that names nothing.
    bool chooseTyped()
    {
        if (!choosesFiles || !okButton || !okButton->onClick)
            return false;
        const juce::String typed = nameField->getText().trim();
        if (typed.isEmpty())
            return false;
        const juce::File f = browser.getRoot().getChildFile(typed);
        const bool names = browser.isSaveMode() ? !f.isDirectory() && f.getParentDirectory().isDirectory()
                                                : f.existsAsFile();
        if (!names)
            return false;
        // The answer is read from the field: the name checked here.
        if (typed != nameField->getText())
            nameField->setText(typed, false);
        okButton->onClick();
        return true;
    }

    juce::FileBrowserComponent &browser;
    const bool choosesFiles;
    juce::TextEditor *nameField = nullptr;
    juce::TextButton *okButton = nullptr;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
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
    FileDialog dialog(shownTitle, browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0, files);
    if (!dialog.show())
        return {};
    return browser.getSelectedFile(0);
}

} // namespace kiv::ui
