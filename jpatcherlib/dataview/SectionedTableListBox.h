// The table form of the sectioned list box: rows of cells under a column
// header, grouped into sections whose header rows span the whole table width.
// Every table event is translated from flat rows to (section, row in section)
// for the model. Main thread only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "SectionedRows.h"
#include "SectionedTableModel.h"

namespace kiv {

// What the sectioned rows ask of the model.
inline bool circularSelection(HierarchicalTableListBoxModel &m) { return m.selectionIsCircular; }
inline bool topSelectable(HierarchicalTableListBoxModel &m) { return m.topIsSelectable; }
inline void showsAllChanged(HierarchicalTableListBoxModel &m, void *section) { m.sectionShowsAllChanged(section); }

class HierarchicalTableListBox
    : public sectioned::SectionedBox<juce::TableListBox, juce::TableListBoxModel, HierarchicalTableListBoxModel> {
public:
    HierarchicalTableListBox(juce::String const &name, HierarchicalTableListBoxModel *model);
    ~HierarchicalTableListBox() override;

    void setHierarchicalModel(HierarchicalTableListBoxModel *model) { replaceModel(model); }

    // List-box and table model roles at once.
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    void backgroundClicked(juce::MouseEvent const &e) override;
    bool otherKeyPressed(juce::KeyPress const &key, int lastRowSelected) override;
    bool ignoreAllKeyPresses() override;
    void paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics &g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component *refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component *existing) override;
    void cellClicked(int row, int columnId, juce::MouseEvent const &e) override;
    void cellDoubleClicked(int row, int columnId, juce::MouseEvent const &e) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    int getColumnAutoSizeWidth(int columnId) override;
    juce::String getCellTooltip(int row, int columnId) override;
    virtual void mouseEnteredCell(int row, int columnId, juce::MouseEvent const &e);
    virtual void mouseExitedCell(int row, int columnId, juce::MouseEvent const &e);
    virtual void mouseMovedInCell(int row, int columnId, juce::MouseEvent const &e);

    // The library's row components get the listener that reports cell
    // enter/exit/move.
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;

    void getSelectedRowsAndSection(juce::SparseSet<int> &out, void *&section);
    bool isRowSelectedInSection(void *section, int row);
    void selectRowInSection(void *section, int row, bool dontScroll, bool deselectOthersFirst);
    void scrollToEnsureSectionRowIsOnscreen(void *section, int row);
    juce::Component *getSectionRowComponent(void *section, int row);
    juce::Component *getSectionCellComponent(void *section, int columnId, int row);
    juce::Rectangle<int> getSectionCellPosition(void *section, int columnId, int row, bool relativeToComponentTopLeft);
    void reportRowInSection(void *, int) {}

private:
    class RowMouseListener;

    std::unique_ptr<RowMouseListener> rowListener_;
    // The header's column menu keeps its exits from it while open.
    std::unique_ptr<juce::MouseListener> headerListener_;

    JUCE_DECLARE_NON_COPYABLE(HierarchicalTableListBox)
};

// A section's header row: drawn across the whole table by this component,
// which also takes the clicks on the triangle and on the more/less text.
class HTLBSectionHeaderComponent : public juce::Component {
public:
    HTLBSectionHeaderComponent(int row, HierarchicalTableListBox *table, HierarchicalTableListBoxModel *model,
                               void *section, bool selected);

    void mouseDown(juce::MouseEvent const &e) override;
    void mouseDoubleClick(juce::MouseEvent const &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    int getRow() const noexcept { return row_; }
    void *getSection() const noexcept { return section_; }
    int getMoreOrLessLeft() const noexcept { return moreOrLessLeft_; }

private:
    int row_;
    HierarchicalTableListBox *table_;
    HierarchicalTableListBoxModel *model_;
    void *section_;
    bool selected_;
    bool inResize_ = false;
    int moreOrLessLeft_ = 0;
};

} // namespace kiv
