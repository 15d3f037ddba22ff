// The text cell of data view tables: an editable label with an optional
// icon, button, unit or choice menu, and value dragging.
#include <algorithm>

#include "DataTableCells.h"
#include "jpatcherlib/canvas/ZoomController.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "jpatcherlib/windows/ModalEditorWindow.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#if __has_include("kiv/jdataview.h")
#include "kiv/jdataview.h"
// Tested in editInModalWindow(), which tells the data view about its modal state only if this
// header is available.
#define KIV_HAVE_JDATAVIEW 1
#endif

namespace kiv {

namespace {

// Capacity of the arrays that receive a cell's value. In cells with option 0x80 the last atom is
// the unit and those before it are the editable part.
constexpr int kValueAtoms = 16;
// Most choices a cell's menu takes from getSectionCellMenu().
constexpr int kMenuAtoms = 128;
// Buffer size for the text when the owner does not answer the question for its length.
constexpr long kTextFallback = 2048;

// Drops the filter value's characters from whatever is typed or pasted.
class RemoveCharactersFilter : public juce::TextEditor::InputFilter {
public:
    explicit RemoveCharactersFilter(juce::String chars) : remove(std::move(chars)) {}
    juce::String filterNewText(juce::TextEditor &, const juce::String &text) override
    {
        return text.removeCharacters(remove);
    }

private:
    juce::String remove;
};

// Width of the value part in front of the unit: 60 percent of the cell, at most 60 pixels, so 80
// gives 48 and 200 gives 60. resized(), paint() and showMenu() share it, which keeps label, arrows
// and menu aligned.
int unitMenuWidth(int cellWidth)
{
    return std::min(60, (int)(cellWidth * 0.6));
}

} // namespace

// ---- button ----

juce::Font BoxyTextButton::getButtonFont() const
{
    // Scales with the button up to 15 points: a height of 20 gives 12, and from 25 on it stays at
    // 15.
    return juce::Font("Arial", std::min(15.0f, getHeight() * 0.6f), juce::Font::bold);
}

void BoxyTextButton::paintButton(juce::Graphics &g, bool highlighted, bool down)
{
    auto &lf = getLookAndFeel();
    lf.drawButtonBackground(g, *this,
                            findColour(getToggleState() ? buttonOnColourId : buttonColourId), highlighted, down);
    g.setFont(getButtonFont());
    g.setColour(findColour(getToggleState() ? textColourOnId : textColourOffId)
                    .withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText(getButtonText(), getLocalBounds().reduced(2, 0), juce::Justification::centred, 1);
}

// ---- label ----

BoxyLabel::BoxyLabel(LabelCustomComponent &o) : juce::Label({}, {}), owner(o) {}

BoxyLabel::~BoxyLabel()
{
    stopTimer();
}

// With notify the text takes the same path as a finished edit, through textWasEdited() to
// labelTextChanged(), even if it did not change. Refreshes from the owner pass false, or the value
// just read would be sent straight back.
void BoxyLabel::setText(const juce::String &text, bool notify)
{
    juce::Label::setText(text, juce::dontSendNotification);
    if (notify)
        textWasEdited();
}

// Asks for permission before anything changes, then marks the cell as edited before the editor
// opens.
void BoxyLabel::showEditor()
{
    if (!owner.owner.canEditSectionCell(owner.section, owner.rowIndex, owner.columnId))
        return;
    owner.owner.setEditedCell(owner.section, owner.rowIndex, owner.columnId);
    juce::Label::showEditor();
}

// The notifications run owner code that may delete this label, so alive is tested after each of
// them before a member is touched.
void BoxyLabel::mouseDown(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<BoxyLabel> alive(this);
    owner.notifyClicked();
    if (!alive)
        return;
    if (draggable)
        beginDrag(e);
    if (e.mods.isPopupMenu()) {
        owner.notifyContextualClicked();
        if (!alive)
            return;
    }
    // Starts the press-and-hold test: if the button is still down after 200 ms, timerCallback()
    // reports a drag, which opens the menu in 0x800 cells. A shorter click sets mouseWentUp in
    // time and opens nothing.
    startTimer(200);
    mouseWentUp = false;
}

void BoxyLabel::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (isEditableOnDoubleClick() && isEnabled() && !e.mods.isPopupMenu())
        showEditor();
}

void BoxyLabel::timerCallback()
{
    // The timer would repeat, but one answer per press is wanted.
    stopTimer();
    if (!isBeingEdited() && !mouseWentUp)
        owner.notifyDrag();
}

void BoxyLabel::mouseUp(const juce::MouseEvent &)
{
    if (dragging)
        endDrag();
    mouseWentUp = true;
}

// Opens a change that endDrag() closes, so the whole drag is bracketed as one change however many
// values it sets. The start value is read from the owner, not parsed from the label.
void BoxyLabel::beginDrag(const juce::MouseEvent &e)
{
    dragging = true;
    lastY = juce::roundToInt(e.getScreenPosition().y);
    // Kept so that endDrag() can put the pointer back where the press began.
    downScreenPos = e.source.getScreenPosition();
    owner.owner.notifyBeginChange(owner.section, owner.rowIndex, owner.columnId);
    if (floatDrag)
        floatValue = owner.owner.getSectionCellDoubleValue(owner.section, owner.rowIndex, owner.columnId);
    else
        intValue = owner.owner.getSectionCellIntegerValue(owner.section, owner.rowIndex, owner.columnId);
    // The pointer may travel past the screen's edges while the value moves;
    // the cursor is hidden meanwhile.
    e.source.enableUnboundedMouseMovement(true, false);
}

void BoxyLabel::mouseDrag(const juce::MouseEvent &e)
{
    if (!dragging)
        return;
    const int y = juce::roundToInt(e.getScreenPosition().y);
    // Screen y grows downwards, so moving up gives a positive d. From 300 to 290 d is 10, which
    // adds 10 to an integer or 0.1 to a float.
    const int d = lastY - y;
    lastY = y;
    if (d == 0)
        return;
    DataTableCellOwner &o = owner.owner;
    // Reading the value back lets the client clamp it.
    if (floatDrag) {
        o.setSectionCellDoubleValue(owner.section, owner.rowIndex, owner.columnId, floatValue + d * 0.01);
        floatValue = o.getSectionCellDoubleValue(owner.section, owner.rowIndex, owner.columnId);
    } else {
        o.setSectionCellIntegerValue(owner.section, owner.rowIndex, owner.columnId, intValue + d);
        // The next step starts from what the owner kept. If 95 + 10 is clamped to 100, moving down
        // by one pixel gives 99 at once, with no overshoot to undo first.
        intValue = o.getSectionCellIntegerValue(owner.section, owner.rowIndex, owner.columnId);
    }
}

// Unbounded movement is switched off before the pointer is moved back, and the end of the change
// is reported last, after the mouse is back to normal.
void BoxyLabel::endDrag()
{
    dragging = false;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    source.enableUnboundedMouseMovement(false, false);
    juce::Desktop::setMousePosition(downScreenPos.roundToInt());
    owner.owner.notifyEndChange(owner.section, owner.rowIndex, owner.columnId);
}

void BoxyLabel::paint(juce::Graphics &g)
{
    // In a custom painted column the cell's paint() has the owner draw the content, and the
    // label's text would cover it.
    if (owner.shouldNotPaint())
        return;
    juce::Label::paint(g);
}

void BoxyLabel::inputAttemptWhenModal()
{
    juce::Component::SafePointer<BoxyLabel> alive(this);
    // The base class ends the edit here, which can send the value and lead to this label's
    // deletion.
    juce::Label::inputAttemptWhenModal();
    if (alive)
        owner.labelWentAway();
}

// The label takes ownership of the editor returned. Font and colours are copied over because the
// editor does not take on the label's own settings.
juce::TextEditor *BoxyLabel::createEditorComponent()
{
    auto *ed = new juce::TextEditor(getName());
    ed->setFont(getFont());
    ed->setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
    ed->setColour(juce::TextEditor::textColourId, findColour(juce::Label::textColourId));
    ed->setColour(juce::TextEditor::highlightColourId, findColour(juce::TextEditor::highlightColourId));
    ed->setColour(juce::TextEditor::highlightedTextColourId, findColour(juce::TextEditor::highlightedTextColourId));
    ed->setColour(juce::CaretComponent::caretColourId, findColour(juce::CaretComponent::caretColourId));
    ed->setColour(juce::TextEditor::shadowColourId, findColour(juce::TextEditor::shadowColourId));
    ed->setColour(juce::TextEditor::outlineColourId, juce::Colours::black);
    if (owner.options & 0x2000) {
        const juce::String filter = owner.owner.getSectionCellFilterVal(owner.section, owner.rowIndex, owner.columnId);
        // The editor owns the filter, as the second argument says. An empty filter value installs
        // none.
        if (filter.isNotEmpty())
            ed->setInputFilter(new RemoveCharactersFilter(filter), true);
    }
    return ed;
}

void BoxyLabel::textWasEdited()
{
    owner.labelTextChanged(this);
}

// ---- the cell ----

LabelCustomComponent::LabelCustomComponent(DataTableCellOwner &o, int opts) : DataTableComponent(o, opts), label(*this)
{
    // Edits reach labelTextChanged through the label's textWasEdited only,
    // so the value is sent once.
    addAndMakeVisible(label);
    // A single click never edits, a double click does unless option 0x400 is set, and losing the
    // focus keeps the typed text instead of discarding it.
    label.setEditable(false, !(opts & 0x400), false);
    label.setFont(owner.getCellFont());
    if (opts & 0x8) {
        // 0x10 takes precedence over 0x20, and "edit" is the caption when neither is set. The
        // wider button goes with "choose".
        const char *text = (opts & 0x10) ? "choose" : (opts & 0x20) ? "view" : "edit";
        buttonWidth = (opts & 0x10) ? 60 : 35;
        button = std::make_unique<BoxyTextButton>(juce::String::fromUTF8(str_tr(text)));
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    // 0x200 wins if both drag options are set.
    if (opts & 0x200)
        label.setDraggable(true, false);
    else if (opts & 0x100)
        label.setDraggable(true, true);
}

LabelCustomComponent::~LabelCustomComponent()
{
    owner.setEditedCell(nullptr, -1, -1);
    // An open editor's changed text is sent as when editing ends.
    if (label.isBeingEdited())
        label.hideEditor(false);
    if (button)
        button->removeListener(this);
}

// One layout applies, tested in the order icon, button, unit or menu. In a cell 100 wide the inset
// leaves x 2 and width 96: an icon moves the label to 22 with width 76, a 60 pixel button to 62
// with width 36. setX() keeps the width, so it is reduced separately, and never below 0 in narrow
// cells. With 0x800 the label moves 10 pixels right to leave room for the arrows.
void LabelCustomComponent::resized()
{
    auto r = getLocalBounds().reduced(2);
    if (options & 0x4) {
        r.setX(r.getX() + 20);
        r.setWidth(std::max(0, r.getWidth() - 20));
    } else if ((options & 0x8) && button) {
        button->setBounds(r.withWidth(buttonWidth));
        r.setX(r.getX() + buttonWidth);
        r.setWidth(std::max(0, r.getWidth() - buttonWidth));
    } else if (options & (0x80 | 0x800)) {
        r.setWidth(unitMenuWidth(getWidth()));
        if (options & 0x800)
            r.setX(r.getX() + 10);
    }
    label.setBounds(r);
}

void LabelCustomComponent::lookAndFeelChanged()
{
    label.setFont(owner.getCellFont());
}

// Loads the label from the owner without sending anything back. In 0x80 cells the label shows the
// atoms before the last one, so 440 Hz shows 440 while paint() draws the unit; a lone atom counts
// as the unit and leaves the label empty.
void LabelCustomComponent::setState()
{
    if (options & 0x80) {
        t_atom av[kValueAtoms];
        long ac = kValueAtoms;
        juce::String text;
        if (owner.getSectionCellValues(section, rowIndex, columnId, &ac, av) == 0 && ac > 1) {
            char buffer[2048];
            char *p = buffer;
            // size goes in as the buffer's capacity, and p points to the local buffer, so there is
            // nothing to free.
            long size = sizeof buffer;
            if (atom_gettext(std::min<long>(ac, kValueAtoms) - 1, av, &size, &p, 0) == 0)
                text = juce::String::fromUTF8(buffer);
        }
        label.setText(text, false);
        return;
    }
    long length = 0;
    const bool answered = owner.getSectionCellTextLength(section, rowIndex, columnId, &length) == 0;
    if (answered && length <= 0) {
        label.setText({}, false);
        return;
    }
    // One extra byte holds the terminator: a length of 5 asks for 6 bytes.
    const long size = answered ? length + 1 : kTextFallback;
    std::vector<char> buffer((size_t)size, 0);
    juce::String text;
    if (owner.getSectionCellText(section, rowIndex, columnId, buffer.data(), size) == 0) {
        // Ends the string inside the buffer even if the owner filled it completely.
        buffer[(size_t)size - 1] = 0;
        text = juce::String::fromUTF8(buffer.data());
    }
    label.setText(text, false);
}

// Sends the label's text to the owner between a begin and an end notification. In 0x80 cells the
// text is parsed into atoms and the current unit is put back behind them: 440 Hz with 220 typed
// becomes 220 Hz. Text that yields no atoms sets no value, but the end is still reported.
void LabelCustomComponent::labelTextChanged(juce::Label *)
{
    const juce::String text = label.getText();
    owner.notifyBeginChange(section, rowIndex, columnId);
    if (options & 0x80) {
        t_atom current[kValueAtoms];
        long ac = kValueAtoms;
        if (owner.getSectionCellValues(section, rowIndex, columnId, &ac, current) != 0)
            ac = 0;
        // The count comes from the owner and is used as an index below, so it is held to the
        // array's range.
        ac = std::clamp(ac, 0L, (long)kValueAtoms);
        long pc = 0;
        t_atom *parsed = nullptr;
        atom_setparse(&pc, &parsed, text.toRawUTF8());
        if (pc > 0 && parsed) {
            // The typed atoms and the unit share one value array: keep the
            // unit and as many typed atoms as fit before it.
            t_atom out[kValueAtoms];
            // One place is reserved for the unit: of 20 typed atoms the first 15 are kept, which
            // with the unit fills all 16.
            const long n = std::min(pc, (long)kValueAtoms - 1);
            std::copy(parsed, parsed + n, out);
            long count = n;
            if (ac > 0)
                out[count++] = current[ac - 1];
            owner.setSectionCellValues(section, rowIndex, columnId, count, out);
        }
        // atom_setparse() allocated the array, so it is released here whether or not it was used.
        if (parsed)
            sysmem_freeptr(parsed);
    } else {
        owner.setSectionCellTextValue(section, rowIndex, columnId, text.toRawUTF8(), (options & 0x1) != 0,
                                      (options & 0x4000) != 0);
    }
    owner.notifyEndChange(section, rowIndex, columnId);
}

// Answers 0 if an editor is already open, and 1 once opening was requested, even if showEditor()
// then refuses because the cell cannot be edited.
long LabelCustomComponent::returnKeyPressed()
{
    if (label.isBeingEdited())
        return 0;
    label.showEditor();
    return 1;
}

void LabelCustomComponent::edit()
{
    label.showEditor();
}

long LabelCustomComponent::isEditing()
{
    return label.isBeingEdited() ? 1 : 0;
}

long LabelCustomComponent::shouldNotPaint()
{
    return owner.getCustomPaintMessage(columnId) != nullptr ? 1 : 0;
}

void LabelCustomComponent::notifyDrag()
{
    // Reached from the label's press-and-hold timer; unit cells open their menu from a click
    // outside the label instead.
    if (options & 0x800)
        showMenu();
}

void LabelCustomComponent::mouseDown(const juce::MouseEvent &)
{
    if (labelJustWentAway() || owner.isMenuShowing())
        return;
    showMenu();
}

void LabelCustomComponent::paint(juce::Graphics &g)
{
    // A custom paint message replaces the whole drawing, the base class's part included.
    if (t_symbol *msg = owner.getCustomPaintMessage(columnId)) {
        owner.customPaint(msg, g, section, rowIndex, columnId, getWidth(), getHeight(),
                          owner.isSectionRowSelected(section, rowIndex));
        return;
    }
    juce::Colour colour = juce::Colours::black;
    owner.getSectionCellTextColour(section, rowIndex, columnId, colour);
    label.setColour(juce::Label::textColourId, colour);
    long style = 0;
    owner.getSectionCellTextStyle(section, rowIndex, columnId, &style);
    // Compared first because setting a font asks for a repaint, which should not follow from every
    // paint.
    if (style != label.getFont().getStyleFlags()) {
        juce::Font f = label.getFont();
        f.setStyleFlags((int)style);
        label.setFont(f);
    }
    if (options & 0x4) {
        _jsurface *icon = nullptr;
        owner.getSectionCellIcon(section, rowIndex, columnId, &icon);
        if (icon) {
            const juce::Image &img = jgraphics_image_from_surface(icon);
            juce::AffineTransform t;
            if (ZoomController *z = owner.getZoomController())
                t = z->getTransform();
            g.drawImageTransformed(img, t);
        }
    }
    if (options & 0x80) {
        const int w = unitMenuWidth(getWidth());
        t_atom av[kValueAtoms];
        long ac = kValueAtoms;
        if (owner.getSectionCellValues(section, rowIndex, columnId, &ac, av) == 0 && ac > 0) {
            ac = std::min<long>(ac, kValueAtoms);
            const juce::String unit = juce::String::fromUTF8(atom_string(av + ac - 1));
            // The unit starts 10 pixels after the value part to clear the arrows: in a cell 200
            // wide the arrows are at 60 and the text runs from 70 for 130 pixels.
            owner.drawTextInCell(g, colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f), unit.toRawUTF8(), w + 10,
                                 getWidth() - w - 10, getHeight(), 0);
        }
        drawArrows(g, w);
    }
    if (options & 0x800)
        drawArrows(g, 6);
    DataTableComponent::paint(g);
}

// Offers the units of a 0x80 cell, or the choices of a 0x800 cell plus "Other...", and writes the
// pick into the last atom of the value. The owner, section, row and column are copied first,
// because the notification and the menu's modal loop can both outlast this component.
void LabelCustomComponent::showMenu()
{
    if (!(options & (0x80 | 0x800)))
        return;
    juce::Component::SafePointer<LabelCustomComponent> alive(this);
    DataTableCellOwner &o = owner;
    void *sect = section;
    const int row = rowIndex, col = columnId;
    notifyClicked();
    if (!alive)
        return;

    std::vector<t_atom> choices;
    long ticked = -1;
    int xOffset = 0;
    if (options & 0x80) {
        long n = 0;
        t_atom *syms = nullptr;
        o.getSectionCellUnitSyms(sect, row, col, &n, &syms);
        // The owner hands over an allocated array; it is copied so that it can be freed at once.
        if (syms && n > 0)
            choices.assign(syms, syms + n);
        if (syms)
            sysmem_freeptr(syms);
        std::vector<t_atom> values(kMenuAtoms);
        long ac = kMenuAtoms;
        if (o.getSectionCellValues(sect, row, col, &ac, values.data()) == 0 && ac > 0) {
            ac = std::min<long>(ac, kMenuAtoms);
            for (size_t i = 0; i < choices.size(); ++i)
                if (atom_equal(&choices[i], &values[(size_t)ac - 1])) {
                    ticked = (long)i;
                    break;
                }
        }
        xOffset = unitMenuWidth(getWidth());
    } else {
        choices.resize(kMenuAtoms);
        long n = kMenuAtoms;
        char *enabled = nullptr;
        o.getSectionCellMenu(sect, row, col, &n, choices.data(), &enabled, &ticked);
        if (enabled)
            sysmem_freeptr(enabled);
        // Cuts the list to the number of choices reported, within the room that was offered.
        choices.resize((size_t)std::clamp(n, 0L, (long)kMenuAtoms));
    }
    if (choices.empty())
        return;

    juce::PopupMenu menu;
    for (size_t i = 0; i < choices.size(); ++i)
        menu.addItem((int)i + 1, juce::String::fromUTF8(atom_string(&choices[i])), true, (long)i == ticked);
    // Item ids start at 1 because 0 means the menu was dismissed. With 5 choices "Other..." gets
    // 6.
    const int otherId = (int)choices.size() + 1;
    if (options & 0x800) {
        // A current value that is not among the choices ticks "Other..." and makes ticked its
        // index, so that the menu is placed by that item.
        const bool noneTicked = ticked < 0 || ticked >= (long)choices.size();
        menu.addItem(otherId, juce::String::fromUTF8(str_tr("Other...")), true, noneTicked);
        if (noneTicked)
            ticked = (long)choices.size();
    }
    jpopupmenu_setstandardstyle_forjucemenu(&menu, 1, nullptr, 0);
    juce::Rectangle<int> at = getScreenBounds();
    calculateScreenRect(at, (int)ticked, xOffset);
    // -1 is left only in a cell without 0x800 whose unit matches no choice.
    if (ticked == -1)
        at.setX(at.getX() + xOffset);
    o.setMenuShowing(true);
    // Blocks until the menu closes, while other events go on being handled. The flag is cleared
    // through o, since this component may be gone by then, and alive is tested before options is
    // read again.
    const int result = menu.showAt(at);
    o.setMenuShowing(false);
    if (!alive || result == 0)
        return;
    if ((options & 0x800) && result == otherId) {
        returnKeyPressed();
        return;
    }
    if (result < 1 || result > (int)choices.size())
        return;
    t_atom values[kValueAtoms];
    // Read again after the menu, as the value may have changed while it was open. Only the last
    // atom is replaced, so picking kHz turns 440 Hz into 440 kHz.
    long ac = kValueAtoms;
    if (o.getSectionCellValues(sect, row, col, &ac, values) != 0 || ac <= 0)
        return;
    ac = std::min<long>(ac, kValueAtoms);
    o.notifyBeginChange(sect, row, col);
    values[ac - 1] = choices[(size_t)result - 1];
    o.setSectionCellValues(sect, row, col, ac, values);
    o.notifyEndChange(sect, row, col);
    // Setting the value may have made the owner rebuild its cells.
    if (alive) {
        setState();
        repaint();
    }
}

void LabelCustomComponent::buttonClicked(juce::Button *)
{
    if (options & 0x10)
        chooseFile();
    else if (options & 0x20)
        return;
    else if (options & 0x40)
        editInModalWindow();
}

// Puts the path or name picked in a dialog into the label, which sends it on like a typed edit.
// Both branches run on to the end, where the type list is freed if the owner asked for that.
// Cancelling leaves the label unchanged.
void LabelCustomComponent::chooseFile()
{
    long count = 0;
    t_fourcc *types = nullptr;
    char mustFree = 0;
    owner.getSectionCellFileTypes(section, rowIndex, columnId, &count, &types, &mustFree);
    juce::Component::SafePointer<LabelCustomComponent> alive(this);
    // A single type 'fold' asks for a folder instead of a file.
    if (count == 1 && types && types[0] == KIV_FOURCC('f', 'o', 'l', 'd')) {
        short folder = 0;
        if (getfolder(&folder) == 0 && alive) {
            char full[4096] = {0};
            if (path_topathname(folder, "", full) == 0)
                label.setText(juce::String::fromUTF8(full), true);
        }
    } else {
        char name[4096] = {0};
        short path = 0;
        t_fourcc type = 0;
        // The dialog takes the number of types as a short, hence the upper limit. The cell may be
        // deleted while the dialog is open, so alive is tested before the label is used.
        if (open_dialog(name, &path, &type, types, (short)std::clamp(count, 0L, 32767L)) == 0 && alive) {
            char probe[4096];
            // The lookup gets its own copy, so name stays as the dialog returned it.
            snprintf(probe, sizeof probe, "%s", name);
            short found = 0;
            t_fourcc foundType = 0;
            juce::String result = juce::String::fromUTF8(name);
            // A name that the lookup finds is stored alone; otherwise the full path is stored. If
            // no path can be built, the bare name remains.
            if (locatefile_extended(probe, &found, &foundType, &type, 1) != 0) {
                char full[4096] = {0};
                if (path_topathname(path, name, full) == 0)
                    result = juce::String::fromUTF8(full);
            }
            label.setText(result, true);
        }
    }
    if (mustFree && types)
        sysmem_freeptr(types);
}

// Runs a modal window on the label's text and sends the result through setText() as an edit. The
// window is deleted here in each case, but only after its text has been read.
void LabelCustomComponent::editInModalWindow()
{
    char description[512] = {0};
    owner.getSectionCellDescription(section, rowIndex, columnId, description, sizeof description);
    description[sizeof description - 1] = 0;
    auto *window = new ModalEditorWindow(dynamic_cast<juce::Component *>(&owner), label.getText(),
                                         juce::String::fromUTF8(description), false);
    juce::Component::SafePointer<LabelCustomComponent> alive(this);
#ifdef KIV_HAVE_JDATAVIEW
    // Fetched before the loop, so that the modal state can be ended afterwards even if this cell
    // is gone.
    t_object *dv = owner.getDataView();
    jdataview_entermodalstate(dv, 1);
#endif
    const int result = window->runModalLoop();
#ifdef KIV_HAVE_JDATAVIEW
    jdataview_entermodalstate(dv, 0);
#endif
    if (result != 0 && alive) {
        juce::String text;
        window->getEditorText(text);
        label.setText(text, true);
    }
    delete window;
}

} // namespace kiv
