// The on-screen table of a data view inside one patcher view. It is the model
// of its sectioned table list box and forwards every question about sections,
// rows and cells to the data view, which asks its client. Cells that edit a
// value get a cell component; the others are painted here. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <utility>

#include "jpatcherlib/dataview/DataTableCell.h"
#include "jpatcherlib/dataview/SectionedTableModel.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/types.h"

// Stands outside kiv so that the _jsurface ** parameter of getSectionCellIcon names the global C
// struct. First declared inside the namespace, it would be a separate type, kiv::_jsurface.
struct _jsurface;

namespace kiv {

// Incomplete in this header: enough to declare the std::unique_ptr member, not to destroy it or
// call through it. Code that does either must include SectionedTableListBox.h.
class HierarchicalTableListBox;
class ZoomController;

// A font whose size is the height of its letters rather than its line
// height (juce::Font is final, so this makes one rather than derives one).
juce::Font characterHeightFont(const juce::String &name, int style, float size);

// Joins callers that name a cell in different ways. The list and the cell components use section,
// row index and column id; the data view uses column name and row reference. colName and rowRef
// turn the first form into the second for each request, so nothing read from a cell is kept here
// and each question is asked anew. A row index holds only until the rows are reordered, which is
// why cell components are matched by row reference instead.
class DataViewComponent : public juce::Component,
                          public HierarchicalTableListBoxModel,
                          public juce::ComponentListener,
                          public juce::TableHeaderComponent::Listener,
                          public dataview::DataViewComponentHost,
                          public DataTableCellOwner {
public:
    explicit DataViewComponent(t_jdataview *dv);
    // Defined in a source file because destroying list needs the complete
    // HierarchicalTableListBox. A defaulted destructor here, where the type is only forward
    // declared, would not compile.
    ~DataViewComponent() override;

    // ---- what the data view calls
    juce::Component *asComponent() override { return this; }
    // Null until a patcher view has been recorded, so callers must test the answer. The view is
    // borrowed, not owned.
    t_object *getPatcherView() const override { return patcherView; }
    void patchervis(t_object *patcherview) override;
    void patcherinvis(t_object *patcherview) override;
    void deferredInitHack() override;
    void handleNotification(t_jdataview *dv, t_symbol *name, void *arg) override;
    void dataViewFreed() override;
    void **getSelection() override;
    void **getRowsForSection(t_jdv_section *section, long *count) override;
    long selectedRowCount() override;
    void deselect() override;
    void selectAll() override;
    void selectRowInSection(t_jdv_section *section, long rowIndex) override;
    void reselect(void **rows) override;
    void scrollToSection(t_jdv_section *section) override;
    void forceCellVisible(t_jdv_section *section, long rowIndex, long colid) override;
    void setScrollVisible(bool vert, bool horiz) override;
    long getSortColumn() override;
    void showSortColumn(long columnId, bool forward) override;
    long getColumnIdOfIndex(long index, bool onlyVisible) override;
    void appendColumnInfo(struct _dictionary *d) override;
    juce::ScrollBar *getVertScrollBar() override;
    juce::ScrollBar *getHorizScrollBar() override;
    void cellCut() override;
    void cellCopy() override;
    void cellPaste() override;
    void cellClear() override;
    bool enableCellTextMenu(bool forPaste) override;

    // ---- sections
    int getNumSections() override;
    // The pointer is an opaque handle that names the section in the calls below. Cell access hands
    // it to rowRef together with the row index, so a row number means nothing without its section.
    void *getSectionAtIndex(int index) override;
    int getNumRowsForSection(void *section) override;
    bool isSectionOpen(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    bool isSectionHeaderVisible(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    juce::Image getSectionHeaderIcon(void *section) override;
    // No section is ever cut short, whatever it holds. The default item count of 0 below goes with
    // this answer and is likewise the same for each section.
    bool sectionShowsAll(void *) override { return true; }
    int getSectionDefaultShowingItemCount(void *) override { return 0; }
    // Both references are written on each call, so the caller need not preset them: a header gets
    // a line below it and none above.
    void getSectionHeaderOutline(bool &top, bool &bottom) override
    {
        top = false;
        bottom = true;
    }

    // ---- painting and input
    void paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                   bool selected) override;
    void paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                          bool selected) override;
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override;
    void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *section, int lastRowSelected) override;
    void returnKeyPressedInSection(void *section, int row) override;
    void deleteKeyPressedInSection(void *section, int row) override;
    bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row) override;
    bool keyPressedWhenNothingSelected(const juce::KeyPress &key) override;
    bool ignoreAllKeyPresses() override { return ignoreAllKeys; }
    juce::String getSectionCellTooltip(void *section, int row, int columnId) override;
    juce::String getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) override;
    int getColumnAutoSizeWidthForSection(void *section, int columnId) override;
    void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void sortOrderChanged(int columnId, bool forward) override;

    // ---- cell components
    DataTableComponent *newCustomComponent(long kind, long options);
    // The answer is what the row must hold from now on: the existing component updated, a new one,
    // or null for a cell that is painted. When the answer differs from existing, the old pointer
    // must not be used again.
    juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId, bool selected,
                                                    juce::Component *existing) override;
    // Works only on a row that has a component in the list at the moment; for other rows it
    // returns without effect, as it does without a list or a data view.
    void refreshCustomComponentsForRowInSection(void *section, int row, bool selected);
    void setSectionCellEnabled(void *section, int row, int columnId, bool enabled);
    // Reaches the visible columns only, and within them the cells that hold a cell component.
    void enableRowInSection(void *section, int row, bool enabled);

    // ---- what the cell components call
    void notifySectionCellClicked(void *section, int row, int columnId) override;
    void notifySectionCellContextualClicked(void *section, int row, int columnId) override;
    bool shouldDrawBottomLine(void *section, int row, int columnId) override;
    int drawTextInCell(juce::Graphics &g, juce::Colour colour, const char *text, double indent, double width,
                       double height, long style) override;
    t_symbol *getCustomPaintMessage(int columnId) override;
    void customPaint(t_symbol *paintmsg, juce::Graphics &g, void *section, int row, int columnId, int width,
                     int height, bool selected) override;
    // Answers false while there is no list.
    bool isSectionRowSelected(void *section, int row) override;
    ZoomController *getZoomController() override;
    // Dereferences font without a test, so the font must exist before a cell asks for it. The copy
    // returned stays valid when the member is replaced later.
    juce::Font getCellFont() override { return *font; }
    bool isMenuShowing() const override { return menuShowing; }
    // The flag is shared by the cells of this table, since they all set and read it through their
    // owner.
    void setMenuShowing(bool showing) override { menuShowing = showing; }
    void setEditedCell(void *section, int row, int columnId) override;
    // Null when there is no data view, so a cell must test the answer before passing it on.
    t_object *getDataView() override { return reinterpret_cast<t_object *>(dataView); }

    // Cell access: section, row index and column id become the column name
    // and row reference, then the data view asks its client.
    long getSectionCellText(void *section, int row, int columnId, char *buf, long size) override;
    // Answers -1 without a data view and then leaves length unwritten; otherwise the result is the
    // data view's own.
    long getSectionCellTextLength(void *section, int row, int columnId, long *length) override;
    // Here 0 means success, and the integer and double readers rely on that. count goes in as the
    // room in atoms and comes back as the number filled.
    long getSectionCellValues(void *section, int row, int columnId, long *count, t_atom *atoms) override;
    t_atom_long getSectionCellIntegerValue(void *section, int row, int columnId) override;
    double getSectionCellDoubleValue(void *section, int row, int columnId) override;
    void setSectionCellValues(void *section, int row, int columnId, long count, t_atom *atoms) override;
    void setSectionCellIntegerValue(void *section, int row, int columnId, t_atom_long value) override;
    void setSectionCellDoubleValue(void *section, int row, int columnId, double value) override;
    void setSectionCellTextValue(void *section, int row, int columnId, const char *text, bool asSymbol,
                                 bool asString) override;
    void getSectionCellMenu(void *section, int row, int columnId, long *count, t_atom *atoms, char **enabled,
                            long *ticked) override;
    void getSectionCellUnitSyms(void *section, int row, int columnId, long *count, t_atom **atoms) override;
    void getSectionCellIcon(void *section, int row, int columnId, _jsurface **icon) override;
    juce::String getSectionCellFilterVal(void *section, int row, int columnId) override;
    void getSectionCellFileTypes(void *section, int row, int columnId, long *count, t_fourcc **types,
                                 char *mustFree) override;
    // False without a data view, so a cell left behind by one cannot be edited.
    bool canEditSectionCell(void *section, int row, int columnId) override;
    void getSectionCellTextStyle(void *section, int row, int columnId, long *style) override;
    void getSectionCellTextColour(void *section, int row, int columnId, juce::Colour &colour) override;
    double getSectionCellIndent(void *section, int row, int columnId) override;
    long getSectionCellDescription(void *section, int row, int columnId, char *buf, long size) override;
    void notifyBeginChange(void *section, int row, int columnId) override;
    void notifyEndChange(void *section, int row, int columnId) override;

    // ---- state
    HierarchicalTableListBox *getList() const { return list.get(); }
    // While this is true, notifyEndChange no longer reaches the data view.
    bool isFreePending() const { return freePending; }

    // ---- juce
    void resized() override;
    void lookAndFeelChanged() override;
    // The focus goes to the list, or to this component when the data view
    // overrides the focus (juce's grabKeyboardFocus is not virtual).
    void grabFocus();
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void tableColumnsChanged(juce::TableHeaderComponent *) override;
    void tableColumnsResized(juce::TableHeaderComponent *) override;
    // The header reports a new sort order from an asynchronous update, after the call that changed
    // it has returned. That gap is why shownSort has to remember the change until this arrives.
    void tableSortOrderChanged(juce::TableHeaderComponent *) override;

    void sortColumn(int columnId, bool forward);
    void autoSizeRightColumn();

private:
    // Only a cast, with no test: callers check dataView first, because the jdataview functions are
    // given the result as it is.
    t_object *dvobj() const { return reinterpret_cast<t_object *>(dataView); }
    // May answer null for a column id without a name; cellKind and notifyEndChange both allow for
    // that.
    t_symbol *colName(int columnId);
    // The reference identifies the row itself rather than its position. Comparing it with a
    // component's stored reference shows whether the component still belongs to the row at this
    // index.
    void *rowRef(void *section, int row);
    void makeFont();
    void refresh();
    void addColumn(t_object *col);
    void containerSized(bool afterCanvasResize);
    bool typeAhead(const juce::KeyPress &key, void *section);
    void showColumnMenu(void *section, int row, int columnId);
    void refreshCellInPlace(void *section, int row, int columnId, bool selected);
    juce::TextEditor *editedCellEditor();
    // Null when there is no list or when the cell holds something other than a DataTableComponent,
    // such as a placeholder.
    DataTableComponent *cellComponent(void *section, int row, int columnId);
    void stopWatching();

    // Borrowed, and may become null while this component and its cells live on. Each cell access
    // method therefore tests it first and falls back to an empty, zero or -1 answer, or does
    // nothing.
    t_jdataview *dataView;
    t_object *patcherView = nullptr;
    // Owns the list and, through its rows, the cell components, which call back into this object.
    // Methods that can run without a list test it before use.
    std::unique_ptr<HierarchicalTableListBox> list;
    std::unique_ptr<juce::Font> font;
    bool freePending = false;
    // The sort column and direction the header was told to show for rows
    // sorted already, until the header reports the change.
    std::optional<std::pair<int, bool>> shownSort;
    // These three name one cell together and must change together; null with -1 and -1 stands for
    // no cell.
    void *editedSection = nullptr;
    int editedRow = -1;
    int editedColumn = -1;
    double rowHeight = 18.0;
    float fontSize = 14.0f;
    t_symbol *fontName = nullptr;
    // Not owned. A SafePointer turns null when the component it points to is deleted, so it must
    // be tested at each use and not copied into a raw pointer that outlives the call.
    juce::Component::SafePointer<juce::Component> canvas;
    // Row, column and section of one cell, set as a group; -1, -1 and null stand for none.
    int hoveredRow = -1;
    int hoveredColumn = -1;
    void *hoveredSection = nullptr;
    juce::uint32 typeAheadTime = 0;
    juce::String typeAheadText;
    bool ignoreAllKeys = false;
    bool useFontHeight = true;
    bool menuShowing = false;
    bool watchingHeader = false;

    // A copy would share the borrowed data view pointer and could not share the owned list. The
    // leak detector reports instances still alive at exit in debug builds.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataViewComponent)
};

} // namespace kiv
