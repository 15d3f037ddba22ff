// The platform font panel: a floating window listing the installed families
// with a size field. The "fontpanel" object sets what it shows; a pick sets
// the kiv object's "fontpanelfontname" and "fontpanelfontsize", which the
// object follows. Without a display there is no window, but picks made
// through the functions still act.
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/app/kivapplication_juce.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/attr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/fontpanel.h"
#include "kiv/jgraphics.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "system/cocoa_utils_font_private.h"

namespace {

using kiv::fontglue::Selection;

Selection s_selected;
bool s_inited = false;

// Sizes the size list offers.
constexpr double kSizes[] = {9, 10, 11, 12, 13, 14, 18, 24, 36, 48, 64, 72, 96, 144, 288};

t_object *kivObject() { return static_cast<t_object *>(gensym("kiv")->thing); }

// A font of this name can be drawn: an installed family, or a name the font
// map or the alias table turns into one.
bool fontExists(const char *name)
{
    if (!name || !*name)
        return false;
    if (juce::Font::findAllTypefaceNames().contains(juce::String::fromUTF8(name)))
        return true;
    const char *family = jfont_resolve_family(name);
    return family && family[0] != '<';
}

// The installed family the list highlights for a name.
juce::String listedFamily(const std::string &name)
{
    const juce::String n = juce::String::fromUTF8(name.c_str());
    if (juce::Font::findAllTypefaceNames().contains(n))
        return n;
    return juce::String::fromUTF8(jfont_resolve_family(name.c_str()));
}

juce::String sizeText(double size) { return juce::String(size, size == double(long(size)) ? 0 : 1); }

class FontPanelContent : public juce::Component, private juce::ListBoxModel {
public:
    FontPanelContent()
    {
        families = juce::Font::findAllTypefaceNames();
        families.sortNatural();
        familyList.setModel(this);
        familyList.setRowHeight(18);
        addAndMakeVisible(familyList);
        sizeField.setInputRestrictions(6, "0123456789.");
        sizeField.onReturnKey = [this] { sizeEntered(); };
        sizeField.onFocusLost = [this] { sizeEntered(); };
        // Escape is the window's (it closes the panel), as in the lists.
        sizeField.setEscapeAndReturnKeysConsumed(false);
        addAndMakeVisible(sizeField);
        sizeList.setModel(&sizes);
        sizeList.setRowHeight(18);
        addAndMakeVisible(sizeList);
        setSize(420, 300);
    }

    void resized() override
    {
        auto r = getLocalBounds().reduced(8);
        auto right = r.removeFromRight(90);
        r.removeFromRight(8);
        familyList.setBounds(r);
        sizeField.setBounds(right.removeFromTop(24));
        right.removeFromTop(4);
        sizeList.setBounds(right);
    }

    // Shows the selection: no family for mixed names, no size for mixed sizes.
    void showSelection()
    {
        const juce::ScopedValueSetter<bool> quiet(updating, true);
        const int row = (s_selected.multiple & 1) ? -1 : families.indexOf(listedFamily(s_selected.name));
        if (row >= 0) {
            familyList.selectRow(row);
        } else {
            familyList.deselectAllRows();
        }
        sizeField.setText((s_selected.multiple & 4) ? juce::String() : sizeText(s_selected.size), false);
        sizeList.deselectAllRows();
    }

    juce::String shownFamily() const
    {
        const int row = familyList.getSelectedRow();
        return row >= 0 ? families[row] : juce::String();
    }
    juce::String shownSize() const { return sizeField.getText(); }
    juce::Rectangle<int> rowOnScreen(const juce::String &family)
    {
        const int row = families.indexOf(family);
        if (row < 0)
            return {};
        familyList.scrollToEnsureRowIsOnscreen(row);
        const auto r = familyList.getRowPosition(row, true);
        return r.translated(familyList.getScreenX(), familyList.getScreenY());
    }

private:
    int getNumRows() override { return families.size(); }
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override
    {
        if (selected)
            g.fillAll(findColour(juce::TextEditor::highlightColourId));
        g.setColour(findColour(juce::ListBox::textColourId));
        g.setFont(juce::Font(float(height) * 0.7f));
        g.drawText(families[row], 4, 0, width - 8, height, juce::Justification::centredLeft, true);
    }
    void selectedRowsChanged(int row) override
    {
        if (!updating && row >= 0)
            kiv::fontglue::pickFamily(families[row]);
    }

    void sizeEntered()
    {
        if (updating)
            return;
        const double size = sizeField.getText().getDoubleValue();
        if (size > 0 && (sizeField.getText() != sizeText(s_selected.size) || (s_selected.multiple & 4)))
            kiv::fontglue::pickSize(size);
    }

    struct SizeModel : juce::ListBoxModel {
        explicit SizeModel(FontPanelContent *o) : owner(o) {}
        FontPanelContent *owner;
        int getNumRows() override { return int(std::size(kSizes)); }
        void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override
        {
            if (selected)
                g.fillAll(owner->findColour(juce::TextEditor::highlightColourId));
            g.setColour(owner->findColour(juce::ListBox::textColourId));
            g.setFont(juce::Font(float(height) * 0.7f));
            g.drawText(sizeText(kSizes[row]), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
        }
        void selectedRowsChanged(int row) override
        {
            if (!owner->updating && row >= 0)
                kiv::fontglue::pickSize(kSizes[row]);
        }
    };

    juce::StringArray families;
    juce::ListBox familyList{"families"};
    juce::TextEditor sizeField;
    SizeModel sizes{this};
    juce::ListBox sizeList{"sizes"};
    bool updating = false;
};

class FontPanelWindow;
// The GUI library deletes the window when it shuts down (DeletedAtShutdown).
FontPanelWindow *s_window = nullptr;

class FontPanelWindow : public juce::DocumentWindow, private juce::DeletedAtShutdown {
public:
    FontPanelWindow()
        : juce::DocumentWindow("Fonts", juce::Colours::lightgrey, juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar(true);
        setContentOwned(content = new FontPanelContent, true);
        setResizable(true, false);
        setAlwaysOnTop(true);
        centreWithSize(getWidth(), getHeight());
        // Put on the desktop once set up: each step above would remake it.
        addToDesktop();
    }
    ~FontPanelWindow() override
    {
        if (s_window == this)
            s_window = nullptr;
    }
    void closeButtonPressed() override
    {
        setVisible(false);
        kiv::noteWindowClosed();
    }
    // The keys its lists and field leave: the window keys, as in every window.
    bool keyPressed(const juce::KeyPress &key) override
    {
        return kiv::jm::panelKeyPressed(key, [this] { closeButtonPressed(); }) || juce::DocumentWindow::keyPressed(key);
    }
    FontPanelContent *content = nullptr;
};

bool canShow()
{
    return !kivapp_headless() && kiv_gui_has_display() && juce::MessageManager::getInstance()->isThisTheMessageThread();
}

void showSelectionInWindow()
{
    if (s_window && s_window->content)
        s_window->content->showSelection();
}

void refreshLater(t_object *, symbol *, short, t_atom *) { fontpanel_refresh(); }

// The pick becomes the selected font, or is refused when only fixed-width
// fonts may be picked; the kiv object then carries it to the panel object.
void pick(const std::string &name, double size, bool nameChanged, bool sizeChanged)
{
    if (!s_selected.set)
        return;
    if (s_selected.fixedwidthonly && !jfont_isfixedwidth(name.c_str())) {
        showSelectionInWindow();
        if (t_object *panel = fontpanel_getinstance())
            defer_low(panel, kiv::objsys::as_method(refreshLater), nullptr, 0, nullptr);
        return;
    }
    // What the pick did not touch stays mixed: a new size alone does not
    // give every target the first target's family, nor a family its size.
    const bool setName = nameChanged || !(s_selected.multiple & 1);
    const bool setSize = sizeChanged || !(s_selected.multiple & 4);
    s_selected.name = name;
    s_selected.size = size;
    if (nameChanged)
        s_selected.multiple &= ~1L;
    if (sizeChanged)
        s_selected.multiple &= ~4L;
    showSelectionInWindow();
    t_object *kiv = kivObject();
    if (!kiv)
        return;
    if (setName)
        object_attr_setsym(kiv, gensym("fontpanelfontname"), gensym(name.c_str()));
    if (setSize)
        object_attr_setfloat(kiv, gensym("fontpanelfontsize"), size);
}

} // namespace

namespace kiv::fontglue {

const Selection &selection() { return s_selected; }
juce::DocumentWindow *window() { return s_window; }
juce::String shownFamily() { return s_window && s_window->content ? s_window->content->shownFamily() : juce::String(); }
juce::String shownSize() { return s_window && s_window->content ? s_window->content->shownSize() : juce::String(); }

juce::Rectangle<int> familyRowOnScreen(const juce::String &family)
{
    return s_window && s_window->content ? s_window->content->rowOnScreen(family) : juce::Rectangle<int>();
}

void pickFamily(const juce::String &family)
{
    pick(family.toStdString(), s_selected.size, true, false);
}

void pickSize(double size)
{
    if (size > 0)
        pick(s_selected.name, size, false, true);
}

void reset()
{
    s_selected = Selection();
    delete s_window;
}

} // namespace kiv::fontglue

extern "C" {

void cocoa_utils_fontpanel_init(void) { s_inited = true; }

void cocoa_utils_fontpanel_show(long flag)
{
    cocoa_utils_fontpanel_init();
    if (!flag) {
        if (s_window)
            s_window->setVisible(false);
        return;
    }
    if (!canShow())
        return;
    if (!s_window)
        s_window = new FontPanelWindow;
    showSelectionInWindow();
    s_window->setVisible(true);
    // In front, but the patcher window keeps the keyboard.
    s_window->toFront(false);
}

long cocoa_utils_fontpanel_isvisible(void) { return s_window && s_window->isVisible() ? 1 : 0; }

void cocoa_utils_fontpanel_setselection(const char *name, double red, double green, double blue, double alpha,
                                        long fixedwidthonly, long multiple, double size)
{
    cocoa_utils_fontpanel_init();
    std::string chosen;
    if (fontExists(name)) {
        chosen = name;
    } else if (symbol *pref = preferences_getsym("default_fontname"); pref && fontExists(pref->name)) {
        chosen = pref->name;
    } else {
        chosen = "Lucida Grande";
    }
    s_selected.set = true;
    s_selected.name = chosen;
    s_selected.colour[0] = red;
    s_selected.colour[1] = green;
    s_selected.colour[2] = blue;
    s_selected.colour[3] = alpha;
    s_selected.fixedwidthonly = fixedwidthonly;
    s_selected.multiple = multiple;
    s_selected.size = size;
    showSelectionInWindow();
}

} // extern "C"
