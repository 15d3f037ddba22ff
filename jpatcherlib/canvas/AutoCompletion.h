// The completion popup of an object box being typed: a borderless desktop
// window under the text editor with a sectioned list of what could be typed
// (class names while the first word is typed, then the class's arguments or
// attributes) and a description pane below it. Every candidate comes from
// the box's completion object, by message. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/SectionedListBox.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "kiv/hashtab.h"
#include "kiv/objboxquery.h"
#include "kiv/types.h"

namespace kiv {

class AutoCompletionComponent;

// The pane below the list: holds the list as a child and, under it, the
// description as markup text whose links reach the popup's link target.
class AutoCompletionContentComp : public juce::Component {
public:
    AutoCompletionContentComp(HierarchicalListBox *list, AutoCompletionComponent *owner);
    ~AutoCompletionContentComp() override;

    void setDescriptionText(const char *text);
    // The text shown, as its pieces joined.
    juce::String getDescriptionText() const;
    MarkupComponent *getMarkup() { return markup.get(); }

    void paint(juce::Graphics &g) override;
    void resized() override;

    static constexpr int kDescriptionHeight = 64;

private:
    // The popup deletes its list when it closes; the pane stays.
    juce::Component::SafePointer<HierarchicalListBox> list;
    std::unique_ptr<MarkupComponent> markup;
    // The element definitions of descriptions: "o" makes an object link.
    t_hashtab *elements = nullptr;
};

class AutoCompletionComponent : public juce::ResizableWindow,
                                public HierarchicalListBoxModel,
                                public juce::TextEditor::Listener,
                                public juce::ComponentMovementWatcher {
public:
    // One name query's answer; the arrays belong to this popup.
    struct _ACQuery {
        symbol **names = nullptr;
        symbol **roles = nullptr;
        long count = 0;
    };

    AutoCompletionComponent(juce::TextEditor *editor, t_object *completionobject);
    ~AutoCompletionComponent() override;

    void tryToComplete(bool autofill);
    void notifyKeyPressed(const juce::KeyPress &key);
    void notifyMouseDown() { tryToComplete(false); }
    void notifyTextChanged();
    int handleSpaceBar();
    bool listBoxVisible() const { return listbox != nullptr; }

    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;

    // juce::ComponentMovementWatcher: both close the list when something
    // moved; the second replaces the watcher's own and so hears of the
    // editor, its parents and its top-level window.
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // juce::Component
    void paint(juce::Graphics &g) override;
    void resized() override;
    juce::BorderSize<int> getBorderThickness() override;
    int getDesktopWindowStyleFlags() const override;
    void mouseDrag(const juce::MouseEvent &) override {}

    // HierarchicalListBoxModel
    int getNumSections() override;
    void *getSectionAtIndex(int i) override;
    bool isSectionOpen(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    bool sectionShowsAll(void *section) override;
    void sectionSetShowsAll(void *section, bool all) override;
    bool isSectionHeaderVisible(void *) override { return true; }
    bool getSectionHeaderShowItemCount(void *) override { return mode == 0; }
    int getSectionDefaultShowingItemCount(void *) override { return mode == 0 ? 5 : 0; }
    int getNumRowsForSection(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    void getSectionItem(void *section, int row, juce::Image &icon, juce::String &name, juce::String &text) override;
    void sectionItemClicked(void *section, int row, const juce::MouseEvent &) override;
    void sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &) override;
    bool getTopIsSelectable() override { return mode == 0; }
    void topWasSelected() override;
    bool getSelectionIsCircular() override { return true; }
    int getRowHeight() override { return kRowHeight; }
    bool otherKeyPressed(const juce::KeyPress &, int) override { return false; }

    // What tests and the text field look at.
    HierarchicalListBox *getListBox() const { return listbox; }
    AutoCompletionContentComp *getDescriptionPane() const { return descriptionpane; }
    unsigned getMode() const { return mode; }
    bool isAutofilled() const { return autofilled; }
    const juce::String &getTypedText() const { return typedtext; }
    long getMarkedCount() const { return markedcount; }

    static constexpr int kRowHeight = 20;
    // The content size of a popup showing rows with no size remembered.
    static juce::Point<int> defaultContentSize(int rows);
    // Forgets the size a user gave a popup (tests).
    static void forgetRememberedSize() { windowHSize = windowVSize = 0; }

private:
    void nameCompletion(const juce::String &text);
    void argumentCompletion(const juce::String &text, unsigned previousMode);
    void attributeCompletion(const juce::String &text, unsigned previousMode);
    void autofill();
    void fetchNameInfo(const juce::String &name);
    void markAttributes();
    void freeInfo();
    void updateList(const juce::String &text, bool show);
    void showListBox();
    void removeListBox();
    void adjustWindowPosition();
    void setContentSize(int w, int h);
    int nameAutocomplete(symbol *name, bool select);
    void argumentsAttributesAutocomplete(const juce::String &text);
    void chooseItem(void *section, int row);
    void chooseSelectedRow();
    void clearSelectionAndDescription();
    void setDescription(const char *text);
    // The row-th marked attribute, or null.
    t_jnewobj_attribute *markedAttribute(int row) const;
    _ACQuery *queryFor(void *section);
    int nameSectionIndex(void *section) const;

    HierarchicalListBox *listbox = nullptr;
    juce::Component::SafePointer<juce::TextEditor> editor;
    t_object *completionobject;
    juce::String typedtext;
    _ACQuery textcompletion, namematches, descriptionstags;
    bool backspacepressed = false;
    AutoCompletionContentComp *descriptionpane = nullptr;
    unsigned mode = 0;
    bool hasinfo = false;
    juce::String infoname;
    t_jnewobj_attribute *attributeinfo = nullptr;
    t_jnewobj_argument *argumentinfo = nullptr;
    long attributecount = 0, argumentcount = 0;
    long markedcount = 0;
    int editorheight = 0;
    juce::String attributeprefix;
    bool programmaticchange = false;
    bool autofilled = false;
    // Set while the popup sizes itself, so that only a size the user gives
    // is remembered for later popups.
    bool sizingItself = false;
    juce::Component::SafePointer<juce::Component> topLevel;

    static symbol *nameSectionRefs[3];
    static bool textCompletionOpen, nameMatchOpen, descriptionsTagsOpen, argumentsOpen, attributesOpen;
    static bool textCompletionShowsAll, nameMatchShowsAll, descriptionsTagsShowsAll;
    static int windowHSize, windowVSize;

    JUCE_DECLARE_NON_COPYABLE(AutoCompletionComponent)
};

} // namespace kiv
