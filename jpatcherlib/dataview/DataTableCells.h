// The cell component kinds: check box, slider, colour, menu and text.
#pragma once

#include "DataTableCell.h"

namespace kiv {

class CheckBoxCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    CheckBoxCustomComponent(DataTableCellOwner &owner, int options);
    ~CheckBoxCustomComponent() override;
    void setState() override;
    long returnKeyPressed() override;
    void resized() override;
    // JUCE also calls this when setToggleState is used with a click notification, not just for a
    // user's click.
    void buttonClicked(juce::Button *) override;
    void buttonStateChanged(juce::Button *) override;
    juce::ToggleButton &getButton() { return button; }

private:
    // Being a member, it is destroyed before the base destructor reaches deleteAllChildren, which
    // therefore cannot delete it a second time.
    juce::ToggleButton button;
    int lastValue = 0;
    bool clicked = false;
};

class SliderCustomComponent : public DataTableComponent, public juce::Slider::Listener {
public:
    SliderCustomComponent(DataTableCellOwner &owner, int options);
    ~SliderCustomComponent() override;
    void setState() override;
    void resized() override;
    // A setValue that sends notifications arrives here as well as a user's drag.
    void sliderValueChanged(juce::Slider *) override;
    juce::Slider &getSlider() { return slider; }

private:
    juce::Slider slider;
};

// The colourChanged overload taking a phase would hide JUCE's own version without arguments, which
// the using declaration keeps visible. JUCE delivers drags to this target only from a
// DragAndDropContainer among its parents.
class ColorCustomComponent : public DataTableComponent, public juce::DragAndDropTarget {
public:
    ColorCustomComponent(DataTableCellOwner &owner, int options);
    ~ColorCustomComponent() override;
    void setState() override;
    long returnKeyPressed() override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override {}
    // JUCE asks this first; a source answered with false causes none of the item calls below.
    bool isInterestedInDragSource(const SourceDetails &) override;
    void itemDragEnter(const SourceDetails &) override;
    void itemDragMove(const SourceDetails &) override {}
    void itemDragExit(const SourceDetails &) override;
    // JUCE calls this in place of itemDragExit, so a drag begun by itemDragEnter ends through one
    // or the other.
    void itemDropped(const SourceDetails &) override;

    juce::Colour getColour() const { return colour; }
    bool isSelectorOpen() const { return selectorOpen; }
    void openSelector();
    // What the colour panel reports through the proxy (phases of
    // t_colorproxy_callback).
    void colourChanged(long phase, const juce::Colour *c);
    using juce::Component::colourChanged;

private:
    void applyColour(juce::Colour c);
    void beginChange();
    void endChange();

    juce::Colour colour{0xff000000};
    bool changeBegun = false;
    bool selectorOpen = false;
    bool dragOver = false;
    // A raw pointer, so destroying the cell does not release it by itself, unlike the button and
    // slider members of the other kinds.
    t_object *proxy = nullptr;
};

class MenuCustomComponent : public DataTableComponent {
public:
    MenuCustomComponent(DataTableCellOwner &owner, int options);
    ~MenuCustomComponent() override;
    void setState() override;
    long returnKeyPressed() override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override {}
    void openMenu();
    // Builds the font menu for the current font (or null); answers the
    // menu position of that font, or -1.
    int buildFontMenu(juce::PopupMenu &menu, t_symbol *current);

    int getCurrentIndex() const { return currentIndex; }

private:
    int currentIndex = 0;
    // Symbols are interned and shared, so these lists hold pointers they do not own.
    std::vector<t_symbol *> recentFonts, favoriteFonts;
};

class LabelCustomComponent;

// The label of a text cell: reports clicks, holds and value drags to it.
class BoxyLabel : public juce::Label, public juce::Timer {
public:
    // The owner is still under construction when this runs, since the label is its first member.
    // The reference may be kept, but the owner's button, buttonWidth and hover do not exist yet.
    explicit BoxyLabel(LabelCustomComponent &owner);
    ~BoxyLabel() override;
    // Hides juce::Label::setText rather than overriding it, so a call through a juce::Label
    // reference reaches JUCE's version. The same holds for showEditor.
    void setText(const juce::String &text, bool notify);
    void showEditor();
    // Changes only the two settings; a drag in progress keeps its dragging flag.
    void setDraggable(bool drag, bool isFloat)
    {
        draggable = drag;
        floatDrag = isFloat;
    }
    bool isDragging() const { return dragging; }

    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseDoubleClick(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    // JUCE calls this when the user clicks elsewhere while the label is modal, as a juce::Label is
    // while its editor is open.
    void inputAttemptWhenModal() override;
    // Called by juce::Label when it opens its editor; the label takes ownership of the component
    // returned.
    juce::TextEditor *createEditorComponent() override;
    // JUCE calls this after an edit that changed the text, before the listeners get
    // labelTextChanged.
    void textWasEdited() override;
    // Runs on the message thread like the mouse handlers, so the fields below need no lock between
    // them.
    void timerCallback() override;

private:
    void beginDrag(const juce::MouseEvent &);
    void endDrag();

    LabelCustomComponent &owner;
    bool draggable = false, floatDrag = false, dragging = false, mouseWentUp = false;
    int lastY = 0;
    t_atom_long intValue = 0;
    double floatValue = 0;
    juce::Point<float> downScreenPos;
};

class BoxyTextButton : public juce::TextButton {
public:
    using juce::TextButton::TextButton;
    // "Arial" bold, 0.6 of the button's height, at most 15.
    juce::Font getButtonFont() const;
    void paintButton(juce::Graphics &, bool highlighted, bool down) override;
};

class LabelCustomComponent : public DataTableComponent, public juce::Label::Listener, public juce::Button::Listener {
public:
    LabelCustomComponent(DataTableCellOwner &owner, int options);
    ~LabelCustomComponent() override;

    // Replaces the base version, so a text cell records the hover and the owner is not told. The
    // base's forwarder calls it for the label and button too: moving from the cell onto the label
    // gives an exit, then an enter, and hover ends true.
    void mouseEnter(const juce::MouseEvent &) override { hover = true; }
    void mouseExit(const juce::MouseEvent &) override { hover = false; }
    void mouseDown(const juce::MouseEvent &) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &) override;
    void resized() override;
    void setState() override;
    void notifyDrag() override;
    long returnKeyPressed() override;
    void edit() override;
    long isEditing() override;
    long shouldNotPaint() override;
    void buttonClicked(juce::Button *) override;
    // Called for text set with a notification too, not only after the user edits.
    void labelTextChanged(juce::Label *) override;

    BoxyLabel &getLabel() { return label; }
    // Null while the cell has no button, so callers must test it. Ownership stays with the cell.
    juce::TextButton *getButton() { return button.get(); }
    int getButtonWidth() const { return buttonWidth; }
    // The unit or choice menu of options 0x80 / 0x800.
    void showMenu();

private:
    // Lets the label call the private chooseFile and editInModalWindow, and reach the protected
    // cell fields through its owner.
    friend class BoxyLabel;
    void chooseFile();
    void editInModalWindow();

    // Declared before the button, so it is constructed first and destroyed last.
    BoxyLabel label;
    std::unique_ptr<BoxyTextButton> button;
    int buttonWidth = 0;
    bool hover = false;
};

} // namespace kiv
