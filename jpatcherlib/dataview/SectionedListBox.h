// A list box whose rows are grouped into sections. Each section may show a
// header row (disclosure triangle, name, item count) and may be limited to its
// first few items with a "Show More" / "Show Less" control. All content and
// section state live in the model; the list box maps flat rows to
// (section, row in section) and routes clicks, keys, selection and painting.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

// Sections are opaque handles chosen by the model; the list box only compares
// them and hands them back. A row in a section of -1 is the section's header.
class HierarchicalListBoxModel {
public:
    virtual ~HierarchicalListBoxModel() = default;

    virtual int getNumSections() { return 0; }
    virtual void *getSectionAtIndex(int) { return nullptr; }
    virtual bool sectionHeaderIsSelectable(void *) { return false; }
    virtual bool isSectionOpen(void *) { return false; }
    virtual void sectionSetOpen(void *, bool) {}
    virtual bool sectionShowsAll(void *) { return false; }
    virtual void sectionSetShowsAll(void *, bool) {}
    virtual bool isSectionHeaderVisible(void *) { return false; }
    virtual void topWasSelected() {}
    virtual int getNumRowsForSection(void *) { return 0; }
    // Nonzero when the header offers the more/less control.
    virtual int sectionShowsMoreOrLess(void *section) { return getNumExtraRowsForSection(section) > 0 ? 1 : 0; }
    virtual juce::String getSectionHeaderName(void *) { return {}; }
    // 0 means no limit.
    virtual int getSectionDefaultShowingItemCount(void *) { return 20; }
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual bool getSectionHeaderShowItemCount(void *) { return true; }
    virtual juce::Image getSectionHeaderIcon(void *) { return {}; }
    virtual juce::Font getSectionHeaderFont(void *) { return juce::Font("Arial", 13.0f, juce::Font::bold); }
    virtual void getSectionItem(void *, int, juce::Image &icon, juce::String &name, juce::String &description);
    virtual juce::Font getSectionItemFont(void *, int) { return juce::Font("Arial", 13.0f, juce::Font::plain); }
    virtual void sectionOpeningChanged(void *) {}
    virtual void sectionShowingAllChanged(void *) {}
    virtual void sectionItemSelected(void *, int) {}
    virtual void sectionItemClicked(void *, int, juce::MouseEvent const &) {}
    virtual void sectionItemDoubleClicked(void *, int, juce::MouseEvent const &) {}
    virtual void sectionHeaderSelected(void *) {}
    // True when the model handled the click.
    virtual bool sectionHeaderClicked(void *, juce::MouseEvent const &) { return false; }
    virtual bool sectionHeaderDoubleClicked(void *, juce::MouseEvent const &) { return false; }
    virtual void selectedRowsChangedInSection(void *, int) {}
    // True when the model painted the row itself.
    virtual bool paintSectionRowItem(void *, int, juce::Graphics &, int, int, bool) { return false; }
    virtual bool paintSectionHeader(void *, juce::Graphics &, int, int, bool) { return false; }
    virtual void drawDisclosureTriangle(void *section, juce::Graphics &g, int width, int height, bool open,
                                        bool selected, bool keepColour);
    virtual void drawMoreOrLess(void *section, juce::Graphics &g, int width, int height);
    virtual juce::Component *refreshComponentForSectionRow(void *, int, bool, juce::Component *) { return nullptr; }
    virtual juce::Colour getSectionHeaderBackgroundColour(void *, bool) { return juce::Colour(0xFFD3D3D3); }
    virtual juce::Colour getSectionHeaderTextColour(void *, bool) { return juce::Colour(0xFF555555); }
    virtual juce::Colour getSectionItemTextColour(void *, int, bool) { return juce::Colour(0xFF000000); }
    virtual juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected);
    virtual int getRowHeight() { return 20; }
    virtual bool otherKeyPressed(juce::KeyPress const &, int) { return false; }
    virtual bool getSelectionIsCircular() { return true; }
    virtual bool getTopIsSelectable() { return false; }
    virtual juce::String getSectionDragSourceDescription(void *, juce::SparseSet<int> const &) { return {}; }

    // With n items and a default showing count d: n - d when d is not 0 and d < n, else 0.
    int getNumExtraRowsForSection(void *section);
};

class HierarchicalListBox : public juce::ListBox, public juce::ListBoxModel {
public:
    HierarchicalListBox(juce::String const &name, HierarchicalListBoxModel *model);
    ~HierarchicalListBox() override;

    void setModel(HierarchicalListBoxModel *model);
    HierarchicalListBoxModel *getHierarchicalModel() const noexcept { return model_; }

    // ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, juce::MouseEvent const &e) override;
    void listBoxItemDoubleClicked(int row, juce::MouseEvent const &e) override;
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;
    juce::var getDragSourceDescription(juce::SparseSet<int> const &rows) override;
    void selectedRowsChanged(int lastRowSelected) override;

    // Hooks the plain list box lacks: keys the list box does not use itself,
    // a switch that ignores every key, and painting behind the rows.
    virtual bool otherKeyPressed(juce::KeyPress const &key, int lastRowSelected);
    virtual bool ignoreAllKeyPresses() { return false; }
    virtual void paintBackground(juce::Graphics &, int, int, int, int) {}

    int sectionRowCount(void *section);
    void rowToSectionAndRow(int row, void *&section, int &rowInSection, bool &isHeader);
    void sectionAndRowToRow(void *section, int rowInSection, int &row);
    void scrollToSectionHeader(void *section);
    void setHeaderOpen(void *section, bool open);
    void toggleHeaderOpen(void *section);
    void toggleMoreOrLess(void *section);
    void selectPrevious();
    void selectNext();
    // Flat rows to rows in their section; section is that of the last range
    // (null when empty or when it starts outside every section).
    juce::SparseSet<int> transformRows(juce::SparseSet<int> const &rows, void *&section);
    bool isClickOnDisclosureTriangle(juce::MouseEvent const &e) const { return e.x < 18; }

    // juce::Component
    bool keyPressed(juce::KeyPress const &key) override;
    void paint(juce::Graphics &g) override;
    void colourChanged() override;

private:
    HierarchicalListBoxModel *model_ = nullptr;

    JUCE_DECLARE_NON_COPYABLE(HierarchicalListBox)
};

} // namespace kiv
