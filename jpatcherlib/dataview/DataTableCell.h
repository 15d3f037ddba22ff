// Cell components of data view tables: the editing components a data view
// component places in table cells (check box, text, slider, colour, menu),
// and the services they ask of the component that made them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

struct _jsurface;

namespace kiv {

class ZoomController;

// What a cell component asks of its owner (the data view component). Every
// cell operation names its cell by section, row index and column id. Value
// fetches answer 0 when the query was sent to the client; counts are in-out
// capacities (the client never writes more than the count it is given).
class DataTableCellOwner {
public:
    virtual ~DataTableCellOwner() = default;

    // Select the row alone and report it as "selected".
    virtual void notifySectionCellClicked(void *section, int row, int column) = 0;
    virtual void notifySectionCellContextualClicked(void *section, int row, int column) = 0;
    virtual void mouseEnteredSectionCell(void *section, int row, int column, const juce::MouseEvent &e) = 0;
    virtual void mouseExitedSectionCell(void *section, int row, int column, const juce::MouseEvent &e) = 0;
    virtual bool shouldDrawBottomLine(void *section, int row, int column) = 0;

    virtual long getSectionCellText(void *section, int row, int column, char *buffer, long size) = 0;
    virtual long getSectionCellTextLength(void *section, int row, int column, long *length) = 0;
    virtual long getSectionCellValues(void *section, int row, int column, long *count, t_atom *atoms) = 0;
    virtual t_atom_long getSectionCellIntegerValue(void *section, int row, int column) = 0;
    virtual double getSectionCellDoubleValue(void *section, int row, int column) = 0;
    virtual void setSectionCellValues(void *section, int row, int column, long count, t_atom *atoms) = 0;
    virtual void setSectionCellIntegerValue(void *section, int row, int column, t_atom_long value) = 0;
    virtual void setSectionCellDoubleValue(void *section, int row, int column, double value) = 0;
    virtual void setSectionCellTextValue(void *section, int row, int column, const char *text, bool asSymbol,
                                         bool asString) = 0;
    // count: in the capacity of atoms, out the item count; enabled: out, an
    // array the client owns (or null); ticked: in-out, preset -1.
    virtual void getSectionCellMenu(void *section, int row, int column, long *count, t_atom *atoms,
                                    char **enabled, long *ticked) = 0;
    // atoms: out, an array the caller frees (sysmem_freeptr).
    virtual void getSectionCellUnitSyms(void *section, int row, int column, long *count, t_atom **atoms) = 0;
    virtual void getSectionCellIcon(void *section, int row, int column, _jsurface **surface) = 0;
    virtual juce::String getSectionCellFilterVal(void *section, int row, int column) = 0;
    virtual void getSectionCellFileTypes(void *section, int row, int column, long *count, t_fourcc **types,
                                         char *mustfree) = 0;
    virtual bool canEditSectionCell(void *section, int row, int column) = 0;
    virtual void getSectionCellTextStyle(void *section, int row, int column, long *style) = 0;
    virtual void getSectionCellTextColour(void *section, int row, int column, juce::Colour &colour) = 0;
    virtual double getSectionCellIndent(void *section, int row, int column) = 0;
    // size: in the buffer's capacity in bytes.
    virtual long getSectionCellDescription(void *section, int row, int column, char *buffer, long size) = 0;
    virtual void notifyBeginChange(void *section, int row, int column) = 0;
    virtual void notifyEndChange(void *section, int row, int column) = 0;

    // Painting helpers (the table's own cell painting).
    virtual void paintSectionCell(juce::Graphics &g, void *section, int row, int column, int width, int height,
                                  bool selected) = 0;
    virtual int drawTextInCell(juce::Graphics &g, juce::Colour colour, const char *text, double indent,
                               double width, double height, long style) = 0;
    // The column's custom paint message, or null.
    virtual t_symbol *getCustomPaintMessage(int column) = 0;
    virtual void customPaint(t_symbol *message, juce::Graphics &g, void *section, int row, int column, int width,
                             int height, bool selected) = 0;
    virtual bool isSectionRowSelected(void *section, int row) = 0;
    virtual ZoomController *getZoomController() = 0;
    virtual juce::Font getCellFont() = 0;

    // A cell's popup menu is open: other cells ignore clicks meanwhile.
    virtual bool isMenuShowing() const = 0;
    virtual void setMenuShowing(bool showing) = 0;
    // The cell whose text editor is open (section null, row and column -1:
    // none).
    virtual void setEditedCell(void *section, int row, int column) = 0;

    // The data view object shown (for client-wide services: the font panel,
    // the modal state).
    virtual t_object *getDataView() = 0;
};

// Base of the cell components: knows its cell, its row reference and its
// options, forwards mouse entry and exit of itself and its children to the
// owner, and draws the cell's grid lines.
class DataTableComponent : public juce::Component {
public:
    // Option bit common to all kinds: the owner makes the component disabled.
    static constexpr int kDisabled = 0x1000;

    DataTableComponent(DataTableCellOwner &owner, int options);
    ~DataTableComponent() override;

    virtual void initialize() {}
    virtual void setState() = 0;
    virtual void notifyClicked();
    virtual void notifyDrag() {}
    virtual void notifyContextualClicked();
    virtual long returnKeyPressed() { return 0; }
    virtual void setRowRef(void *ref) { rowRef = ref; }
    virtual void *getRowRef() { return rowRef; }
    virtual void edit() {}
    virtual long isEditing() { return 0; }
    virtual long shouldNotPaint() { return 0; }

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}

    // Places (or re-places) the component in a cell and shows its value.
    void setSectionRowAndColumn(void *section, int row, int column);
    void labelWentAway();
    bool labelJustWentAway() const;
    // The up and down arrows of a menu cell at x.
    void drawArrows(juce::Graphics &g, int x);
    // Moves rect so that item `index` of a popup menu lies over the cell.
    static void calculateScreenRect(juce::Rectangle<int> &rect, int index, int xOffset);

    DataTableCellOwner &getOwner() const { return owner; }
    void *getSection() const { return section; }
    int getRowIndex() const { return rowIndex; }
    int getColumnId() const { return columnId; }
    int getOptions() const { return options; }

protected:
    DataTableCellOwner &owner;
    void *section = nullptr;
    int rowIndex = 0;
    int columnId = 0;
    void *rowRef = nullptr;
    int options = 0;

private:
    class MouseForwarder;
    std::unique_ptr<MouseForwarder> mouseListener;
    juce::uint32 labelGoneTime = 0;
    bool labelEverWentAway = false;
};

// Cell component kinds as a client or a column names them.
enum DataTableCellKind { kCellNone = 0, kCellCheckBox = 1, kCellText = 2, kCellSlider = 3, kCellColour = 4, kCellMenu = 5 };

// A new cell component of that kind for owner (null for kind 0 and unknown
// kinds); disabled with option 0x1000.
DataTableComponent *newDataTableCell(DataTableCellOwner &owner, long kind, long options);

} // namespace kiv
