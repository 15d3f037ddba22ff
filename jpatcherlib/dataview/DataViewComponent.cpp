// The data view component: creation, attachment to a patcher view, the
// column header, notifications from the data view and the services the data
// view asks of it.

#include "jpatcherlib/dataview/DataViewComponent.h"

#include <cmath>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/dictionary.h"
#include "kiv/jdataview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"

using kiv::box::sym;

namespace kiv {

namespace {

// Halves round away from zero: 18.5 becomes 19.
int roundInt(double v) { return int(std::lround(v)); }

} // namespace

juce::Font characterHeightFont(const juce::String &name, int style, float size)
{
    // The constructor takes size as JUCE's full font height. withPointHeight then replaces that,
    // so that size is measured in points.
    return juce::Font(name, size, style).withPointHeight(size);
}

DataViewComponent::DataViewComponent(t_jdataview *dv) : dataView(dv)
{
    fontName = preferences_getsym("system_fontname");
    setLookAndFeel(&kivLookAndFeel());
    // The cell font is needed by cell components even before a view is given.
    makeFont();
}

DataViewComponent::~DataViewComponent()
{
    stopWatching();
    // The list deletes the cell components in its rows.
    list.reset();
    // Must come after the list is reset. The list is a child too, so deleting the children first
    // would delete it once here and again through its unique_ptr.
    deleteAllChildren();
    // Skipped if dataViewFreed or patcherinvis has already cut the link, since the pointer is null
    // by then.
    if (dataView)
        jdataview_forgetcomponent(dvobj(), this);
    setLookAndFeel(nullptr);
}

void DataViewComponent::dataViewFreed()
{
    // Listeners go before the pointer does. From then on the null dataView makes the section
    // queries answer zero, false or empty.
    stopWatching();
    dataView = nullptr;
}

// ---- attachment ----

void DataViewComponent::patchervis(t_object *pv)
{
    patcherView = pv;
    fontName = preferences_getsym("system_fontname");
    makeFont();

    // The list exists only from here on, so methods that can be called earlier test it first.
    list = std::make_unique<HierarchicalTableListBox>(juce::String(), this);
    selectionIsCircular = false;
    topIsSelectable = false;
    addAndMakeVisible(list.get());
    list->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    list->setMouseClickGrabsKeyboardFocus(false);
    list->setRowHeight(roundInt(rowHeight));
    list->setHeaderHeight(roundInt(jdataview_getcolumnheaderheight(dvobj())));
    list->getHeader().addListener(this);
    // Tells stopWatching that a listener is registered on this list's header.
    watchingHeader = true;
    // The horizontal scroll bar is left out when the right column sizes itself to fit.
    list->getViewport()->setScrollBarsShown(true, jdataview_getautosizerightcolumn(dvobj()) == 0);
    list->setOutlineThickness(int(jdataview_getborderthickness(dvobj())));
    // Called by hand because adding the list does not change this component's size, and the list
    // has no bounds yet.
    resized();
}

void DataViewComponent::deferredInitHack()
{
    if (!dataView || !patcherView)
        return;
    juce::Component *c = nullptr;
    // If the patcher view gives no component, c stays null and the canvas is simply not watched.
    // The listener on the old canvas is removed first, so a repeated call does not leave two
    // behind.
    object_method(patcherView, sym<"patchercomponent">(), &c);
    if (canvas)
        canvas->removeComponentListener(this);
    canvas = c;
    if (c)
        c->addComponentListener(this);
    containerSized(false);
}

// The data view no longer lists this component, and may be freed before the
// view deletes it: from now on nothing reaches the data view.
void DataViewComponent::patcherinvis(t_object *)
{
    stopWatching();
    dataView = nullptr;
}

void DataViewComponent::stopWatching()
{
    // Reached from the destructor, dataViewFreed and patcherinvis, often more than once for one
    // component. Clearing canvas and watchingHeader leaves a second call nothing to remove.
    if (canvas)
        canvas->removeComponentListener(this);
    canvas = nullptr;
    if (list && watchingHeader)
        list->getHeader().removeListener(this);
    watchingHeader = false;
}

void DataViewComponent::componentMovedOrResized(juce::Component &, bool, bool wasResized)
{
    // Moves are ignored, as only the canvas size enters the calculation.
    if (wasResized)
        containerSized(true);
}

void DataViewComponent::containerSized(bool afterCanvasResize)
{
    if (!dataView || !canvas)
        return;
    // The current size goes in and the data view may overwrite it. The box stays null when this
    // component is not inside one. A zero result means the size is to stay as it is.
    double w = getWidth(), h = getHeight();
    t_object *box = nullptr;
    if (auto *bc = findParentComponentOfClass<BoxComponent>())
        box = bc->getBox();
    if (jdataview_containersize(dvobj(), box, &w, &h, canvas->getWidth(), canvas->getHeight())) {
        // setSize leads to resized(), which fits the list, so the column below is measured against
        // the new width.
        setSize(roundInt(w), roundInt(h));
        if (afterCanvasResize)
            autoSizeRightColumn();
    }
}

void DataViewComponent::resized()
{
    if (!list)
        return;
    // The inset is taken off all four sides: 100 by 80 with an inset of 2 leaves the list 96 by
    // 76.
    const int inset = dataView ? int(jdataview_getinset(dvobj())) : 0;
    list->setBounds(getLocalBounds().reduced(inset));
}

void DataViewComponent::makeFont()
{
    const juce::String name = fontName ? juce::String::fromUTF8(fontName->name) : juce::String();
    font.reset();
    // The two branches read fontSize differently: here as JUCE's font height, below as a height in
    // points.
    if (useFontHeight)
        font = std::make_unique<juce::Font>(name, fontSize, 0);
    else
        font = std::make_unique<juce::Font>(characterHeightFont(name, 0, fontSize));
}

void DataViewComponent::lookAndFeelChanged()
{
    // A data view with a font of its own keeps it when the look and feel changes.
    if (dataView && jdataview_getusesystemfont(dvobj())) {
        fontName = preferences_getsym("system_fontname");
        makeFont();
    }
}

void DataViewComponent::grabFocus()
{
    // The component takes the keys itself when there is no list yet or when the data view
    // overrides focus.
    if (!list || (dataView && jdataview_getoverridefocus(dvobj())))
        grabKeyboardFocus();
    else
        list->grabKeyboardFocus();
}

// ---- header ----

void DataViewComponent::addColumn(t_object *col)
{
    if (!list || !col)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    const int id = int(jcolumn_getid(col));
    // A column already in the header is left alone, so an update can offer all columns again
    // without making duplicates.
    if (header.getIndexOfColumnId(id, false) >= 0)
        return;
    const long minw = jcolumn_getminwidth(col), maxw = jcolumn_getmaxwidth(col);
    int flags = 0;
    if (jcolumn_getvisible(col))
        flags |= juce::TableHeaderComponent::visible;
    // With equal limits there is no width to choose, so the column is not resizable.
    if (minw < maxw)
        flags |= juce::TableHeaderComponent::resizable;
    if (jcolumn_gethideable(col))
        flags |= juce::TableHeaderComponent::appearsOnColumnMenu;
    if (jcolumn_getsortable(col)) {
        flags |= juce::TableHeaderComponent::sortable;
        if (jcolumn_getinitiallysorted(col))
            flags |= juce::TableHeaderComponent::sortedForwards;
    }
    if (jcolumn_getdraggable(col))
        flags |= juce::TableHeaderComponent::draggable;
    // Inserted before the named column: its place among all the header's
    // columns, so hidden columns before it do not shift the new one.
    int index = -1;
    // If no column is named, or the named one is not in the header, the index stays or becomes -1
    // and the new column goes at the end.
    if (t_symbol *before = jcolumn_getinsertbefore(col))
        if (t_object *other = jdataview_getnamedcolumn(dvobj(), before))
            index = header.getIndexOfColumnId(int(jcolumn_getid(other)), false);
    t_symbol *label = jcolumn_getlabel(col);
    header.addColumn(label ? juce::String::fromUTF8(label->name) : juce::String(), id, int(jcolumn_getwidth(col)),
                     int(minw), int(maxw), flags, index);
}

// The header offers no setters for a column's limits and flags: the entry is
// made again in its place with its width, visibility and sort state.
static void remakeHeaderColumn(juce::TableHeaderComponent &header, t_object *col)
{
    const int id = int(jcolumn_getid(col));
    const int index = header.getIndexOfColumnId(id, false);
    if (index < 0)
        return;
    // What the user can alter in the header, such as width, visibility and sort state, is read
    // from the header, while limits and permissions come from the column. All of it must be read
    // before the entry is removed.
    const juce::String name = header.getColumnName(id);
    const int width = header.getColumnWidth(id);
    const bool visible = header.isColumnVisible(id);
    const bool sorted = header.getSortColumnId() == id;
    const bool forwards = header.isSortedForwards();
    const long minw = jcolumn_getminwidth(col), maxw = jcolumn_getmaxwidth(col);
    int flags = 0;
    if (visible)
        flags |= juce::TableHeaderComponent::visible;
    if (minw < maxw)
        flags |= juce::TableHeaderComponent::resizable;
    if (jcolumn_gethideable(col))
        flags |= juce::TableHeaderComponent::appearsOnColumnMenu;
    if (jcolumn_getsortable(col))
        flags |= juce::TableHeaderComponent::sortable;
    if (jcolumn_getdraggable(col))
        flags |= juce::TableHeaderComponent::draggable;
    if (sorted)
        flags |= forwards ? juce::TableHeaderComponent::sortedForwards : juce::TableHeaderComponent::sortedBackwards;
    // Removing first keeps the index right: with A, B, C and B at 1, C drops to 1, and inserting
    // at 1 gives A, B, C again.
    header.removeColumn(id);
    header.addColumn(name, id, width, int(minw), int(maxw), flags, index);
}

void DataViewComponent::sortColumn(int columnId, bool forward)
{
    if (!list)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    const int oldId = header.getSortColumnId();
    const bool oldForward = header.isSortedForwards();
    header.setSortColumnId(columnId, forward);
    // JUCE ignores a sort setting equal to the current one, so a repeated request has to ask for
    // the sort explicitly. The resort notification relies on this.
    if (oldId == columnId && oldForward == forward)
        header.reSortTable();
}

void DataViewComponent::sortOrderChanged(int columnId, bool forward)
{
    if (!dataView)
        return;
    // The header's change came from showSortColumn: the rows are in that
    // order already.
    const bool alreadySorted = shownSort && shownSort->first == columnId && shownSort->second == forward;
    // The mark is cleared whether it matched or not, so it can hold back one sort at most. After a
    // mark of column 3 forwards, that change only refreshes; a following click to 3 backwards
    // sorts.
    shownSort.reset();
    if (!alreadySorted)
        if (t_symbol *name = colName(columnId))
            jdataview_sort(dvobj(), name, forward ? 1 : 0);
    refresh();
}

void DataViewComponent::showSortColumn(long columnId, bool forward)
{
    if (!list)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    // No change means no message from the header. A mark left here would stay behind and swallow a
    // later sort by the user.
    if (header.getSortColumnId() == columnId && header.isSortedForwards() == forward)
        return;
    // The header tells its listeners of the change later, once.
    shownSort = std::make_pair(int(columnId), forward);
    header.setSortColumnId(int(columnId), forward);
}

void DataViewComponent::autoSizeRightColumn()
{
    if (!list || !dataView || !jdataview_getautosizerightcolumn(dvobj()))
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    const int n = header.getNumColumns(true);
    if (n == 0)
        return;
    // Gives the last visible column what the others leave. With inset 2, columns of 100 and 80 and
    // a content width of 300, 2 + 1 + 180 = 183 is used and 117 remains. A maximum of 100 gives
    // 100, a maximum of 200 gives 117, and a minimum above 117 leaves the width alone.
    double used = double(jdataview_getinset(dvobj())) + 1;
    for (int i = 0; i < n - 1; i++)
        used += header.getColumnWidth(header.getColumnIdOfIndex(i, true));
    const double available = list->getVisibleContentWidth() - used;
    if (available <= 0)
        return;
    const int lastId = header.getColumnIdOfIndex(n - 1, true);
    t_object *col = jdataview_id2column(dvobj(), lastId);
    if (!col)
        return;
    const long minw = jcolumn_getminwidth(col), maxw = jcolumn_getmaxwidth(col);
    if (available >= maxw) {
        if (header.getColumnWidth(lastId) < maxw)
            header.setColumnWidth(lastId, int(maxw));
    } else if (available >= minw) {
        // The header reports this change back to tableColumnsResized, which runs the calculation
        // again. It ends there because JUCE ignores a width equal to the current one.
        header.setColumnWidth(lastId, roundInt(available));
    }
}

void DataViewComponent::tableColumnsChanged(juce::TableHeaderComponent *)
{
    autoSizeRightColumn();
    if (!list || !dataView)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    // Hidden columns are walked too, since a column the user has just hidden must be recorded as
    // such. Ids the data view does not know are skipped.
    for (int i = 0, n = header.getNumColumns(false); i < n; i++) {
        const int id = header.getColumnIdOfIndex(i, false);
        if (t_object *col = jdataview_id2column(dvobj(), id))
            jcolumn_setvisible(col, header.isColumnVisible(id) ? 1 : 0);
    }
}

void DataViewComponent::tableColumnsResized(juce::TableHeaderComponent *) { autoSizeRightColumn(); }

void DataViewComponent::tableSortOrderChanged(juce::TableHeaderComponent *) { autoSizeRightColumn(); }

// ---- notifications ----

void DataViewComponent::refresh()
{
    if (!list)
        return;
    // The width is settled before the rows are rebuilt, so the cells are laid out for the final
    // columns.
    autoSizeRightColumn();
    list->updateContent();
}

void DataViewComponent::handleNotification(t_jdataview *dv, t_symbol *name, void *arg)
{
    enum Then { none = 0, doRefresh = 1, doRepaint = 2 };
    // The branches below mostly collect what is needed here, and the end of the method does it
    // once, refresh before repaint.
    int then = none;
    // The same argument is viewed as a cell description or as a column. The name decides which
    // applies, so a branch may use only the view that fits its notification.
    auto *cd = static_cast<t_celldesc *>(arg);
    auto *col = static_cast<t_object *>(arg);
    juce::TableHeaderComponent *header = list ? &list->getHeader() : nullptr;
    const bool live = header && dataView;

    if (name == sym<"update">()) {
        // The data view's own order: asking by position would read this
        // header's order back and miss the columns it lacks.
        if (live)
            for (t_jcolumn *c : *dataView->columns)
                addColumn(reinterpret_cast<t_object *>(c));
        then = doRefresh;
    } else if (name == sym<"insetchanged">()) {
        resized();
        then = doRefresh;
    } else if (name == sym<"numrowschanged">()) {
        then = doRefresh | doRepaint;
    } else if (name == sym<"columnadded">()) {
        addColumn(col);
        then = doRefresh;
    } else if (name == sym<"columnadded_hidden">()) {
        addColumn(col);
    } else if (name == sym<"columndeleted">()) {
        if (live && col)
            header->removeColumn(int(jcolumn_getid(col)));
        then = doRefresh;
    } else if (name == sym<"columnnamechanged">()) {
        if (live && col) {
            t_symbol *label = jcolumn_getlabel(col);
            header->setColumnName(int(jcolumn_getid(col)), label ? juce::String::fromUTF8(label->name) : "");
        }
        then = doRefresh;
    } else if (name == sym<"rowheightchanged">()) {
        if (dataView)
            rowHeight = double(jdataview_getheight(dvobj()));
        if (list)
            list->setRowHeight(roundInt(rowHeight));
        then = doRefresh;
    } else if (name == sym<"columnwidthchanged">()) {
        if (live && col) {
            header->setColumnWidth(int(jcolumn_getid(col)), int(jcolumn_getwidth(col)));
            // The list is told directly, because JUCE's header sends its own message later and the
            // refresh below needs the new layout now.
            list->tableColumnsResized(header);
        }
        then = doRefresh;
    } else if (name == sym<"columnminmaxchanged">() || name == sym<"hideablechanged">()
               || name == sym<"sortablechanged">() || name == sym<"draggablechanged">()) {
        if (live && col)
            remakeHeaderColumn(*header, col);
    } else if (name == sym<"visibilitychanged">()) {
        if (live && col)
            header->setColumnVisible(int(jcolumn_getid(col)), jcolumn_getvisible(col) != 0);
        then = doRefresh;
    } else if (name == sym<"fontnamechanged">()) {
        if (dataView)
            fontName = jdataview_getfontname(dvobj());
        makeFont();
        then = doRefresh;
    } else if (name == sym<"fontsizechanged">()) {
        if (dataView)
            fontSize = float(jdataview_getfontsize(dvobj()));
        makeFont();
        then = doRefresh;
    } else if (name == sym<"canselectchanged">()) {
        if (live)
            list->setMultipleSelectionEnabled(jdataview_getcanselectmultiple(dvobj()) != 0);
    } else if (name == sym<"showrow">()) {
        if (live) {
            t_jdv_section *section = nullptr;
            // The row is given as the client's own pointer and must be turned into section and
            // index. -1 means the data view does not know it, and nothing scrolls.
            const long index = jdataview_row2id(dvobj(), arg, &section);
            if (index != -1)
                list->scrollToEnsureSectionRowIsOnscreen(section, int(index));
        }
    } else if (name == sym<"selectcell">()) {
        if (live && cd)
            list->selectRowInSection(cd->section, int(cd->row), false, true);
    } else if (name == sym<"1cellchanged">()) {
        if (live && cd) {
            const bool selected = list->isRowSelectedInSection(cd->section, int(cd->row));
            refreshCellInPlace(cd->section, int(cd->row), int(cd->colid), selected);
            // Just this cell's rectangle is repainted, which spares the rest of the table.
            list->repaint(list->getSectionCellPosition(cd->section, int(cd->colid), int(cd->row), true));
        }
    } else if (name == sym<"rowchanged">()) {
        if (live && cd)
            if (juce::Component *rc = list->getSectionRowComponent(cd->section, int(cd->row))) {
                refreshCustomComponentsForRowInSection(cd->section, int(cd->row),
                                                       list->isRowSelectedInSection(cd->section, int(cd->row)));
                // Looked up again because refreshing the cells may have replaced the row's
                // component. A row without a component is not on screen and needs no work.
                if (auto *again = list->getSectionRowComponent(cd->section, int(cd->row)))
                    again->repaint();
                (void)rc;
            }
    } else if (name == sym<"cellschanged">() || name == sym<"rowcolorchanged">()) {
        then = doRefresh | doRepaint;
    } else if (name == sym<"sortcolumn">()) {
        if (live && col)
            sortColumn(int(jcolumn_getid(col)), dataview::asColumn(col)->sortdirection == 1);
        then = doRefresh;
    } else if (name == sym<"resort">()) {
        // Passes the header's present column and direction, which makes sortColumn take its branch
        // for an unchanged setting and sort again.
        if (live)
            sortColumn(header->getSortColumnId(), header->isSortedForwards());
        then = doRefresh;
    } else if (name == sym<"rowenabled">()) {
        if (live && cd)
            enableRowInSection(cd->section, int(cd->row), cd->value != 0);
    } else if (name == sym<"cellenabled">()) {
        if (live && cd)
            setSectionCellEnabled(cd->section, int(cd->row), int(cd->colid), cd->value != 0);
        then = doRefresh | doRepaint;
    } else if (name == sym<"editcell">()) {
        if (live && cd) {
            DataTableComponent *c = cellComponent(cd->section, int(cd->row), int(cd->colid));
            // A row that is scrolled out has no cell component. Scrolling to it creates one, which
            // the second lookup finds.
            if (!c) {
                list->scrollToEnsureSectionRowIsOnscreen(cd->section, int(cd->row));
                c = cellComponent(cd->section, int(cd->row), int(cd->colid));
            }
            if (c)
                c->edit();
        }
    } else if (name == sym<"keyfocuschanged">()) {
        // Without a data view the answer is false, so the list takes no focus and keys are
        // ignored.
        const bool focusable = dataView && jdataview_getkeyfocusable(dvobj()) != 0;
        if (list)
            list->setWantsKeyboardFocus(focusable);
        ignoreAllKeys = !focusable;
    } else if (name == sym<"borderchanged">()) {
        if (live) {
            list->setOutlineThickness(int(jdataview_getborderthickness(dvobj())));
            t_jrgba c;
            if (jdataview_getbordercolor(dvobj(), &c))
                list->setColour(juce::ListBox::outlineColourId, juce_color_from_jrgba(&c));
        }
    } else if (name == sym<"wantfree">()) {
        // Just a mark. Deleting here would pull the component away while this method still has
        // work to do below.
        freePending = true;
    } else if (name == sym<"showallcolumns">()) {
        if (live)
            for (t_jcolumn *c : *dataView->columns)
                if (c->hidden) {
                    // The column is marked before the header, so the model is already right when
                    // the header's message comes round to tableColumnsChanged.
                    c->hidden = 0;
                    header->setColumnVisible(int(c->id), true);
                }
    } else if (name == sym<"usecharheight">()) {
        useFontHeight = false;
    } else {
        // An unknown name is logged but still passed on at the end like the others.
        post("DataViewComponent::handleNotification: unknown notification [%s]", name ? name->name : "");
    }

    if (list) {
        if (then & doRefresh)
            refresh();
        if (then & doRepaint)
            list->repaint();
    }
    // Sent last and even without a list, so whoever listens to the data view finds this component
    // already up to date.
    object_notify(dv, name, arg);
}

// ---- services for the data view ----

void **DataViewComponent::getSelection()
{
    // Returns the selected rows as a null-terminated array that the caller then owns, or null if
    // nothing is selected or memory runs out. The selection lies in one section, so a single
    // section pointer serves all rows. Three rows take four slots.
    if (!list || !dataView)
        return nullptr;
    juce::SparseSet<int> rows;
    void *section = nullptr;
    list->getSelectedRowsAndSection(rows, section);
    const int n = rows.size();
    if (n == 0)
        return nullptr;
    auto **out = reinterpret_cast<void **>(sysmem_newptr(sizeof(void *) * size_t(n + 1)));
    if (!out)
        return nullptr;
    for (int i = 0; i < n; i++)
        out[i] = jdataview_id2row(dvobj(), static_cast<t_jdv_section *>(section), rows[i]);
    out[n] = nullptr;
    return out;
}

void **DataViewComponent::getRowsForSection(t_jdv_section *section, long *count)
{
    // Unlike getSelection, an empty section gives an array holding just the terminator with a
    // count of 0. A null result therefore means that the allocation failed.
    const long n = dataView ? jdataview_section_getnumrows(dvobj(), section) : 0;
    auto **out = reinterpret_cast<void **>(sysmem_newptr(sizeof(void *) * size_t(n + 1)));
    if (!out) {
        *count = 0;
        return nullptr;
    }
    for (long i = 0; i < n; i++)
        out[i] = jdataview_id2row(dvobj(), section, i);
    out[n] = nullptr;
    *count = n;
    return out;
}

long DataViewComponent::selectedRowCount() { return list ? list->getNumSelectedRows() : 0; }

void DataViewComponent::deselect()
{
    if (list)
        list->deselectAllRows();
}

void DataViewComponent::selectAll()
{
    // The range is in flat list rows, counted across sections, not in rows of one section.
    if (list)
        list->selectRangeOfRows(0, list->getNumRows() - 1);
}

void DataViewComponent::selectRowInSection(t_jdv_section *section, long rowIndex)
{
    if (list)
        list->selectRowInSection(section, int(rowIndex), false, true);
}

void DataViewComponent::reselect(void **rows)
{
    if (!list || !dataView || !rows)
        return;
    juce::SparseSet<int> flat;
    // Expects a null-terminated array like the one from getSelection. Rows are found by pointer,
    // so a selection survives a sort that changed their indices, and rows the data view no longer
    // knows drop out.
    for (void **r = rows; *r; ++r) {
        t_jdv_section *section = nullptr;
        const long index = jdataview_row2id(dvobj(), *r, &section);
        if (!section || index < 0)
            continue;
        int at = 0;
        list->sectionAndRowToRow(section, int(index), at);
        // The range is half open, so it adds the single row at.
        flat.addRange({at, at + 1});
    }
    // The same rows stay selected: nobody needs telling.
    list->setSelectedRows(flat, juce::dontSendNotification);
}

void DataViewComponent::scrollToSection(t_jdv_section *section)
{
    if (list)
        list->scrollToSectionHeader(section);
}

void DataViewComponent::forceCellVisible(t_jdv_section *section, long rowIndex, long colid)
{
    if (!list)
        return;
    list->scrollToEnsureSectionRowIsOnscreen(section, int(rowIndex));
    list->scrollToEnsureColumnIsOnscreen(int(colid));
}

void DataViewComponent::setScrollVisible(bool vert, bool horiz)
{
    if (list)
        list->getViewport()->setScrollBarsShown(vert, horiz);
}

// JUCE gives 0 when no column is sorted, so having no list reads the same as having no sort.
long DataViewComponent::getSortColumn() { return list ? list->getHeader().getSortColumnId() : 0; }

long DataViewComponent::getColumnIdOfIndex(long index, bool onlyVisible)
{
    return list ? list->getHeader().getColumnIdOfIndex(int(index), onlyVisible) : 0;
}

void DataViewComponent::appendColumnInfo(struct _dictionary *d)
{
    if (!list || !dataView || !d)
        return;
    juce::TableHeaderComponent &header = list->getHeader();
    for (int i = 0, n = header.getNumColumns(false); i < n; i++) {
        const int id = header.getColumnIdOfIndex(i, false);
        t_symbol *name = jdataview_id2colname(dvobj(), id);
        if (!name)
            continue;
        // A hidden column is recorded with width 0, which keeps its name in the dictionary.
        long width = 0;
        if (header.isColumnVisible(id))
            width = header.getColumnPosition(header.getIndexOfColumnId(id, true)).getWidth();
        // getColumnPosition counts visible columns only, hence the second index lookup above. With
        // A hidden, B 120 and C 80 wide, B is 1 among all but 0 among the visible, and the entries
        // are 0, 120 and 80.
        dictionary_appendlong(d, name, width);
    }
}

juce::ScrollBar *DataViewComponent::getVertScrollBar() { return list ? &list->getVerticalScrollBar() : nullptr; }

juce::ScrollBar *DataViewComponent::getHorizScrollBar() { return list ? &list->getHorizontalScrollBar() : nullptr; }

// ---- sections ----

int DataViewComponent::getNumSections() { return dataView ? int(jdataview_numsections(dvobj())) : 0; }

void *DataViewComponent::getSectionAtIndex(int index)
{
    return dataView ? jdataview_getnthsection(dvobj(), index) : nullptr;
}

int DataViewComponent::getNumRowsForSection(void *section)
{
    // The list can go on asking after the data view is gone. A null section or data view then
    // reads as an empty section.
    return dataView && section ? int(jdataview_section_getnumrows(dvobj(), static_cast<t_jdv_section *>(section)))
                               : 0;
}

bool DataViewComponent::isSectionOpen(void *section)
{
    return dataView && section && jdataview_section_isopen(dvobj(), static_cast<t_jdv_section *>(section)) != 0;
}

void DataViewComponent::sectionSetOpen(void *section, bool open)
{
    if (dataView && section)
        jdataview_section_setopen(dvobj(), static_cast<t_jdv_section *>(section), open ? 1 : 0);
}

bool DataViewComponent::isSectionHeaderVisible(void *section)
{
    return dataView && section
           && jdataview_section_headervisible(dvobj(), static_cast<t_jdv_section *>(section)) != 0;
}

juce::String DataViewComponent::getSectionHeaderName(void *section)
{
    if (!dataView || !section)
        return {};
    t_symbol *s = jdataview_section_getname(dvobj(), static_cast<t_jdv_section *>(section));
    return s ? juce::String::fromUTF8(s->name) : juce::String();
}

juce::Image DataViewComponent::getSectionHeaderIcon(void *section)
{
    if (!dataView || !section)
        return {};
    if (t_jsurface *icon = jdataview_section_geticon(dvobj(), static_cast<t_jdv_section *>(section)))
        return jgraphics_image_from_surface(icon);
    return {};
}

} // namespace kiv

// The raw pointer passes to the caller, which becomes responsible for deleting it. Until
// patchervis is called the component has no list.
kiv::dataview::DataViewComponentHost *dataviewcomponent_new(t_jdataview *dv) { return new kiv::DataViewComponent(dv); }
