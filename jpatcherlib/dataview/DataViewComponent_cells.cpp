// The data view component's cells: access to a cell's text, values, menu and
// style through the data view, and the making, reuse and replacement of cell
// components.
//
// A cell component belongs to the row of the list that shows it. It is only
// ever replaced through the row's own refresh, which adopts the component
// answered by refreshComponentForSectionCell; a refresh asked for by the data
// view updates a component in place, or, when the cell needs another one,
// has the list refresh its rows. So the row never keeps a deleted component
// and the old one is deleted exactly once.

#include <cstring>

#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/jdataview.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The value helpers fetch into a buffer of this many atoms.
constexpr long kValueAtoms = 16;

} // namespace

// ---- cell access ----

long DataViewComponent::getSectionCellText(void *section, int row, int columnId, char *buf, long size)
{
    // The empty string is stored before anything can fail, so a caller that ignores the result
    // still reads valid text. With size 0 there is no room even for the terminator, and nothing is
    // written.
    if (size > 0)
        buf[0] = 0;
    if (!dataView)
        return -1;
    return jdataview_getcelltext(dvobj(), colName(columnId), rowRef(section, row), buf, size);
}

long DataViewComponent::getSectionCellTextLength(void *section, int row, int columnId, long *length)
{
    // length is not written on this path, so the caller must check the result or preset the
    // variable.
    if (!dataView)
        return -1;
    return jdataview_getcelltextlength(dvobj(), colName(columnId), rowRef(section, row), length);
}

long DataViewComponent::getSectionCellValues(void *section, int row, int columnId, long *count, t_atom *atoms)
{
    if (!dataView)
        return -1;
    return jdataview_getcellvalue(dvobj(), colName(columnId), rowRef(section, row), count, atoms);
}

t_atom_long DataViewComponent::getSectionCellIntegerValue(void *section, int row, int columnId)
{
    t_atom atoms[kValueAtoms];
    // Goes in as the room in the array and is read again after the call. A cell that answers no
    // atoms must be caught by the count test below, because atoms[0] would then be uninitialised.
    long count = kValueAtoms;
    // A failed call and an empty answer both become 0; a caller that must tell them from a real 0
    // needs getSectionCellValues. Only the first atom is used: a cell holding 7 8 9 gives 7.
    if (getSectionCellValues(section, row, columnId, &count, atoms) != 0 || count < 1)
        return 0;
    return atom_getlong(atoms);
}

double DataViewComponent::getSectionCellDoubleValue(void *section, int row, int columnId)
{
    t_atom atoms[kValueAtoms];
    long count = kValueAtoms;
    if (getSectionCellValues(section, row, columnId, &count, atoms) != 0 || count < 1)
        return 0.0;
    // atom_getfloat converts, so an integer atom of 3 comes back as 3.0.
    return atom_getfloat(atoms);
}

void DataViewComponent::setSectionCellValues(void *section, int row, int columnId, long count, t_atom *atoms)
{
    // The integer, double and text setters all end here, so this one test covers them. Without a
    // data view the new value is dropped and the caller is not told.
    if (dataView)
        jdataview_setcellvalue(dvobj(), colName(columnId), rowRef(section, row), count, atoms);
}

void DataViewComponent::setSectionCellIntegerValue(void *section, int row, int columnId, t_atom_long value)
{
    // The atom lives in this stack frame, so a receiver must copy it if the value is to outlast
    // the call.
    t_atom a;
    atom_setlong(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellDoubleValue(void *section, int row, int columnId, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellTextValue(void *section, int row, int columnId, const char *text,
                                                bool asSymbol, bool asString)
{
    // Each branch below needs a valid C string, so null is treated as empty text.
    if (!text)
        text = "";
    // asString is tested first and wins when both flags are set. For the text "10 20" this branch
    // sends one atom holding a string object, the symbol branch one atom holding the symbol "10
    // 20", and the last branch two integer atoms, 10 and 20.
    if (asString) {
        // The string is the message's argument: the client copies what it keeps.
        t_object *s = string_new(text);
        t_atom a;
        atom_setobj(&a, s);
        setSectionCellValues(section, row, columnId, 1, &a);
        if (s)
            object_free(s);
    } else if (asSymbol) {
        // gensym answers an interned symbol owned by the symbol table, so this branch has nothing
        // to free.
        t_atom a;
        atom_setsym(&a, gensym(text));
        setSectionCellValues(section, row, columnId, 1, &a);
    } else {
        // Zero and null ask atom_setparse to allocate the array itself; other starting values
        // would be taken for a buffer to fill. The array then belongs to this method and is freed
        // once the values have been passed on.
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        setSectionCellValues(section, row, columnId, ac, av);
        if (av)
            sysmem_freeptr(av);
    }
}

void DataViewComponent::getSectionCellMenu(void *section, int row, int columnId, long *count, t_atom *atoms,
                                           char **enabled, long *ticked)
{
    // Without a data view the count is zeroed, so the caller sees an empty menu; atoms, enabled
    // and ticked keep what the caller put there.
    if (dataView)
        jdataview_getcellmenu(dvobj(), colName(columnId), rowRef(section, row), count, atoms, enabled, ticked);
    else if (count)
        *count = 0;
}

void DataViewComponent::getSectionCellUnitSyms(void *section, int row, int columnId, long *count, t_atom **atoms)
{
    // Neither output is written without a data view, so the caller must set count and atoms
    // beforehand.
    if (dataView)
        jdataview_getcellunitsyms(dvobj(), colName(columnId), rowRef(section, row), count, atoms);
}

void DataViewComponent::getSectionCellIcon(void *section, int row, int columnId, _jsurface **icon)
{
    if (dataView)
        jdataview_getcellicon(dvobj(), colName(columnId), rowRef(section, row), icon);
}

juce::String DataViewComponent::getSectionCellFilterVal(void *section, int row, int columnId)
{
    if (!dataView)
        return {};
    t_symbol *s = jdataview_getcellfilterval(dvobj(), colName(columnId), rowRef(section, row));
    // A null symbol and a missing data view both give an empty string. The name is read as UTF-8
    // to keep characters beyond ASCII intact.
    return s ? juce::String::fromUTF8(s->name) : juce::String();
}

void DataViewComponent::getSectionCellFileTypes(void *section, int row, int columnId, long *count, t_fourcc **types,
                                                char *mustFree)
{
    // As with the unit symbols, the three outputs need starting values from the caller, mustFree
    // included.
    if (dataView)
        jdataview_getcellfiletypes(dvobj(), colName(columnId), rowRef(section, row), count, types, mustFree);
}

bool DataViewComponent::canEditSectionCell(void *section, int row, int columnId)
{
    return dataView && jdataview_getcelleditable(dvobj(), colName(columnId), rowRef(section, row)) != 0;
}

void DataViewComponent::getSectionCellTextStyle(void *section, int row, int columnId, long *style)
{
    // The data view call fills two style values; the second is dropped. Zeroing style first gives
    // the caller a defined answer when the call is skipped.
    long second = 0;
    *style = 0;
    if (dataView)
        jdataview_getcelltextstyle(dvobj(), colName(columnId), rowRef(section, row), style, &second);
}

void DataViewComponent::getSectionCellTextColour(void *section, int row, int columnId, juce::Colour &colour)
{
    // Opaque black is the colour used when there is no data view or when the call leaves c alone.
    t_jrgba c = {0, 0, 0, 1};
    if (dataView)
        jdataview_getcelltextcolor(dvobj(), colName(columnId), rowRef(section, row), &c);
    colour = juce_color_from_jrgba(&c);
}

double DataViewComponent::getSectionCellIndent(void *section, int row, int columnId)
{
    return dataView ? jdataview_getcellindent(dvobj(), colName(columnId), rowRef(section, row)) : 0.0;
}

long DataViewComponent::getSectionCellDescription(void *section, int row, int columnId, char *buf, long size)
{
    // The return value is 0 in each case, so an empty buffer is the only sign that the cell has no
    // description.
    if (size > 0)
        buf[0] = 0;
    if (dataView)
        jdataview_getcelldescription(dvobj(), colName(columnId), rowRef(section, row), buf, size);
    return 0;
}

void DataViewComponent::notifyBeginChange(void *section, int row, int columnId)
{
    if (dataView)
        jdataview_begincellchange(dvobj(), colName(columnId), rowRef(section, row));
}

void DataViewComponent::notifyEndChange(void *section, int row, int columnId)
{
    // Stricter than notifyBeginChange: once a free is pending, the end of an edit is no longer
    // reported, and below it is also dropped for a column without a name.
    if (!dataView || freePending)
        return;
    if (t_symbol *name = colName(columnId))
        jdataview_endcellchange(dvobj(), name, rowRef(section, row));
}

bool DataViewComponent::isSectionRowSelected(void *section, int row)
{
    return list && list->isRowSelectedInSection(section, row);
}

// ---- cell components ----

DataTableComponent *DataViewComponent::newCustomComponent(long kind, long options)
{
    // Passing *this makes this component the cell's owner, which is the way the cell's later
    // questions and edits come back here.
    return newDataTableCell(*this, kind, options);
}

// The list takes the column id before the row, the reverse of the order used here. Both are ints,
// so the compiler would not catch a swap.
DataTableComponent *DataViewComponent::cellComponent(void *section, int row, int columnId)
{
    // Cells without a component of ours hold the list's plain placeholders.
    return list ? dynamic_cast<DataTableComponent *>(list->getSectionCellComponent(section, columnId, row)) : nullptr;
}

// The kind of component a cell wants now, and its options.
static long cellKind(t_object *dv, t_symbol *colname, void *rr, long *options)
{
    *options = 0;
    // A missing name or an unknown column gives kind 0, which means that the cell has no component
    // and is painted.
    t_object *col = colname ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    if (!col)
        return 0;
    // A column with a row component message can differ from row to row, so the data view is asked
    // about this very cell. Otherwise the column's one kind serves each of its rows and options
    // stays 0.
    if (jcolumn_getrowcomponentmsg(col))
        return jdataview_getcellcomponent(dv, colname, rr, options);
    return jcolumn_getcomponent(col);
}

juce::Component *DataViewComponent::refreshComponentForSectionCell(void *section, int row, int columnId,
                                                                   bool selected, juce::Component *existing)
{
    juce::ignoreUnused(selected);
    auto *cell = dynamic_cast<DataTableComponent *>(existing);
    // A placeholder of the list cannot be turned into a cell component, so it is deleted here and
    // the cell is then handled as if it held nothing.
    if (existing && !cell) {
        delete existing;
        existing = nullptr;
    }
    if (!dataView)
        return nullptr;
    t_symbol *colname = colName(columnId);
    void *rr = rowRef(section, row);
    long options = 0;
    const long kind = cellKind(dvobj(), colname, rr, &options);
    // The cell is painted now, so a component left from an earlier state is removed; deleting a
    // null pointer does nothing.
    if (kind == 0) {
        delete cell;
        return nullptr;
    }
    bool editing = false;
    DataTableComponent *comp = cell;
    if (cell) {
        // Must be read before the cell may be deleted, so that editing can be resumed on whichever
        // component is returned.
        editing = cell->isEditing() != 0;
        // The reference decides, not the index. If rows A, B become X, A, index 0 now gives X
        // while the cell there still stores A, so that cell is deleted and a fresh one made. If
        // the reference matches, the component and its state are kept.
        if (cell->getRowRef() != rr) {
            delete cell;
            comp = newCustomComponent(kind, options);
        }
    } else {
        comp = newCustomComponent(kind, options);
    }
    if (!comp)
        return nullptr;
    // Stops a click on the row from moving the keyboard focus to the row component.
    if (list)
        if (juce::Component *rc = list->getSectionRowComponent(section, row))
            rc->setMouseClickGrabsKeyboardFocus(false);
    // Kept and new components are both told their place, since a kept one may have been shown at
    // another index before.
    comp->setSectionRowAndColumn(section, row, columnId);
    comp->setRowRef(rr);
    if (editing)
        comp->edit();
    return comp;
}

// Refreshes a cell's component where it stands; false when the cell needs a
// component made, replaced or removed, which only the row's refresh may do.
static bool refreshInPlace(DataViewComponent &owner, DataTableComponent *comp, t_object *dv, t_symbol *colname,
                           void *rr, void *section, int row, int columnId)
{
    long options = 0;
    const long kind = cellKind(dv, colname, rr, &options);
    // With no component present, the cell is up to date only if it wants none. A placeholder
    // counts as none, because the casts in the callers turn it into null.
    if (!comp)
        return kind == 0;
    if (kind == 0 || comp->getRowRef() != rr)
        return false;
    juce::ignoreUnused(owner);
    comp->setSectionRowAndColumn(section, row, columnId);
    comp->setRowRef(rr);
    return true;
}

void DataViewComponent::refreshCellInPlace(void *section, int row, int columnId, bool selected)
{
    juce::ignoreUnused(selected);
    if (!list || !dataView)
        return;
    // A row without a component has no cells to update. Going on would find no cell component and
    // could make the whole list refresh for a row that is not shown.
    if (!list->getSectionRowComponent(section, row))
        return;
    if (!refreshInPlace(*this, cellComponent(section, row, columnId), dvobj(), colName(columnId), rowRef(section, row),
                        section, row, columnId))
        list->updateContent();
}

void DataViewComponent::refreshCustomComponentsForRowInSection(void *section, int row, bool selected)
{
    juce::ignoreUnused(selected);
    if (!list || !dataView)
        return;
    juce::Component *rc = list->getSectionRowComponent(section, row);
    if (!rc)
        return;
    bool rowNeedsRefresh = false;
    // The reference is the same for the whole row, so it is fetched once, outside the loop.
    void *rr = rowRef(section, row);
    for (int i = rc->getNumChildComponents() - 1; i >= 0; i--) {
        juce::Component *child = rc->getChildComponent(i);
        // Column cells carry their column id in this property; other children of the row lack it
        // and are skipped.
        const juce::var id = child->getProperties()["_tableColumnId"];
        if (id.isVoid())
            continue;
        const int columnId = int(id);
        if (!refreshInPlace(*this, dynamic_cast<DataTableComponent *>(child), dvobj(), colName(columnId), rr, section,
                            row, columnId))
            rowNeedsRefresh = true;
    }
    // Waits until the loop is over, because updateContent may replace the very children being
    // walked. Three cells that need new components also cost one refresh instead of three.
    if (rowNeedsRefresh)
        list->updateContent();
}

void DataViewComponent::setSectionCellEnabled(void *section, int row, int columnId, bool enabled)
{
    // Cells without a cell component are passed over, so enabling has no effect on painted ones.
    if (DataTableComponent *c = cellComponent(section, row, columnId))
        c->setEnabled(enabled);
}

void DataViewComponent::enableRowInSection(void *section, int row, bool enabled)
{
    if (!list)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    // Both header calls must pass true so that count and index cover the same columns. With ids 1,
    // 2, 3 and 2 hidden, n is 2 and the indexes 0 and 1 give ids 1 and 3.
    for (int i = 0, n = header.getNumColumns(true); i < n; i++)
        setSectionCellEnabled(section, row, header.getColumnIdOfIndex(i, true), enabled);
}

} // namespace kiv
