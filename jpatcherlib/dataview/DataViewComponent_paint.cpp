// The data view component's painting, mouse and keyboard handling: row
// backgrounds, cell texts, the empty area below the rows, clicks, hover,
// tooltips, type-ahead and the edit commands of an open cell editor.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "jpatcherlib/canvas/ZoomController.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jdataview.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::box::sym;

namespace kiv {

namespace {

// Cell texts are fetched whole into a fixed stack buffer for each painted cell.
constexpr long kCellTextSize = 2048;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int roundInt(double v) { return int(std::lround(v)); }

juce::Colour colourOf(const t_jrgba &c) { return juce_color_from_jrgba(&c); }

const juce::Colour kGridColour = juce::Colours::black.withAlpha(0.2f);

// A column's menu for a cell comes from the client through the column's
// custom menu messages; the item and flag arrays stay the client's.
void columnMenuForCell(t_object *dv, t_symbol *colname, void *rr, long *count, t_atom **items, char **enabled)
{
    *count = 0;
    t_object *client = dataview::asDataView(dv)->client;
    t_object *c = colname ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    t_symbol *msg = c ? dataview::asColumn(c)->custommenu_setmsg : nullptr;
    // The message goes out only if the client has a method for it. On this return the count is
    // already zero but items and enabled are untouched, so the caller must start them at null.
    if (!rr || !client || !msg || !zgetfn(client, msg))
        return;
    object_method(client, msg, colname, rr, count, items, enabled);
}

// The counterpart of columnMenuForCell for the choice made. The result is the one-based position
// in the client's item array, and the same checks apply before the client is called.
void columnMenuResult(t_object *dv, t_symbol *colname, void *rr, long result)
{
    t_object *client = dataview::asDataView(dv)->client;
    t_object *c = colname ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    t_symbol *msg = c ? dataview::asColumn(c)->custommenu_resultmsg : nullptr;
    if (!rr || !client || !msg || !zgetfn(client, msg))
        return;
    object_method(client, msg, colname, rr, result);
}

} // namespace

// Turns a table column id into the symbol the data view knows the column by, or null when no data
// view is attached.
t_symbol *DataViewComponent::colName(int columnId)
{
    return dataView ? jdataview_id2colname(dvobj(), columnId) : nullptr;
}

// Turns a section and a row index into the row reference the data view's calls take. A null
// section or a missing data view gives null.
void *DataViewComponent::rowRef(void *section, int row)
{
    return dataView && section ? jdataview_id2row(dvobj(), static_cast<t_jdv_section *>(section), row) : nullptr;
}

// Asks the patcher view for its component first and for its patcher component second, and takes
// the first that is a ZoomableComponent. Null means there is no zoom to apply, and callers then
// work at plain size.
ZoomController *DataViewComponent::getZoomController()
{
    if (!patcherView)
        return nullptr;
    // Starts at null so that a message which fills in nothing leads to a failed cast, not a stray
    // pointer.
    juce::Component *c = nullptr;
    object_method(patcherView, sym<"getcomponent">(), &c);
    if (auto *z = dynamic_cast<ZoomableComponent *>(c))
        return z->getZoomController();
    // A view inside a window frame answers the frame; the canvas holds the zoom.
    c = nullptr;
    object_method(patcherView, sym<"patchercomponent">(), &c);
    if (auto *z = dynamic_cast<ZoomableComponent *>(c))
        return z->getZoomController();
    return nullptr;
}

// ---- painting ----

void DataViewComponent::paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                                  bool selected)
{
    // The band spans the clip's width, not the row's, so the colour also covers space to the right
    // of the last column.
    juce::ignoreUnused(width);
    if (!dataView)
        return;
    t_object *dv = dvobj();
    long top = 0, bottom = 0;
    jdataview_getrowinset(dv, &top, &bottom);
    const juce::Rectangle<int> clip = g.getClipBounds();
    // The insets come off both ends: a row 20 high with insets of 1 and 1 gets a band 18 high that
    // starts at y = 1.
    const int bandHeight = height - int(top) - int(bottom);
    const juce::Rectangle<int> band(clip.getX(), int(top), clip.getWidth(), bandHeight);
    const long odd = row & 1;
    void *rr = rowRef(section, row);

    // Marks a nonzero inset with a white line at the row's outer edge. The line is one pixel high
    // however large the inset is.
    auto whiteLines = [&](int x, int w) {
        g.setColour(juce::Colours::white);
        if (top != 0)
            g.fillRect(x, 0, w, 1);
        if (bottom != 0)
            g.fillRect(x, height - 1, w, 1);
    };

    // A data view with a custom select colour skips this branch, so its selected rows get the same
    // background as the others. The branch returns before the white lines are drawn.
    if (selected && !jdataview_getcustomselectcolor(dv)) {
        t_jrgba sc;
        jdataview_getselectcolor(dv, &sc);
        juce::Colour c = colourOf(sc);
        // A selection in a patcher view that is not active is drawn at half its opacity.
        if (patcherView && object_attr_getlong(patcherView, sym<"active">()) == 0)
            c = c.withMultipliedAlpha(0.5f);
        if (jdataview_getusegradient(dv))
            g.setGradientFill(juce::ColourGradient(c.brighter(0.5f), 0, 0, c, 0, float(height), false));
        else
            g.setColour(c);
        g.fillRect(band);
        return;
    }

    // Here the background is built column by column, and the space after the last column gets the
    // row's own colour.
    if (jdataview_colorbycell(dv)) {
        int end = 0;
        if (list) {
            juce::TableHeaderComponent &header = list->getHeader();
            for (int i = 0, n = header.getNumColumns(true); i < n; i++) {
                const int id = header.getColumnIdOfIndex(i, true);
                // JUCE answers 0 for an index that has no column, so the loop ends there.
                if (id == 0)
                    break;
                const juce::Rectangle<int> pos = header.getColumnPosition(i);
                // White stands if the call below leaves the colour untouched.
                t_jrgba cc = {1, 1, 1, 1};
                jdataview_getcellcolor(dv, colName(id), rr, odd, &cc);
                g.setColour(colourOf(cc));
                g.fillRect(pos.getX(), int(top), pos.getWidth(), bandHeight);
                whiteLines(pos.getX(), pos.getWidth());
                // Remembers where the columns stop. With visible columns 100 and 200 wide, end is
                // 300 and the row colour starts there. Without a list it stays 0.
                end = pos.getRight();
            }
        }
        t_jrgba rc;
        jdataview_getrowcolor(dv, rr, odd, &rc);
        g.setColour(colourOf(rc));
        g.fillRect(end, int(top), clip.getWidth() - end, bandHeight);
        whiteLines(end, clip.getWidth() - end);
        return;
    }

    // Every row gets the same blend from the colour for even rows to the colour for odd rows, so
    // alternation and the row reference play no part here.
    if (jdataview_getusegradient(dv)) {
        t_jrgba c0, c1;
        jdataview_getrowcolor(dv, nullptr, 0, &c0);
        jdataview_getrowcolor(dv, nullptr, 1, &c1);
        g.setGradientFill(juce::ColourGradient(colourOf(c0), 0, 0, colourOf(c1), 0, float(height), false));
    } else {
        t_jrgba c;
        jdataview_getrowcolor(dv, rr, odd, &c);
        g.setColour(colourOf(c));
    }
    g.fillRect(band);
    whiteLines(clip.getX(), clip.getWidth());
}

// Draws the cell's content first and the grid and separator lines last, so the lines lie on top of
// whatever a client painted.
void DataViewComponent::paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width,
                                         int height, bool selected)
{
    if (!dataView)
        return;
    // A column with a paint message is drawn by the client alone; the text, colour and style
    // lookups below are skipped for it.
    if (t_symbol *paintmsg = getCustomPaintMessage(columnId)) {
        customPaint(paintmsg, g, section, row, columnId, width, height, selected);
    } else {
        char text[kCellTextSize];
        // Zero means the text was fetched. Any other answer leaves the cell without text, and the
        // numeric fallback is not tried either.
        if (getSectionCellText(section, row, columnId, text, sizeof text) == 0) {
            // A numeric column whose client gives it no text shows its value
            // (unless a cell component of its own shows it).
            t_object *col = jdataview_id2column(dvobj(), columnId);
            if (!text[0] && col && jcolumn_getnumeric(col) && !cellComponent(section, row, columnId)) {
                t_atom value[16];
                long count = 16;
                // The count goes in as the room in the array and comes back as the number of
                // values. Just the first value is shown.
                if (getSectionCellValues(section, row, columnId, &count, value) == 0 && count >= 1) {
                    // A long prints in full, while %g keeps six significant digits: 0.5 shows as
                    // 0.5 and 1234567.0 as 1.23457e+06. Other atom types leave the text empty.
                    if (atom_gettype(value) == A_LONG)
                        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(atom_getlong(value)));
                    else if (atom_gettype(value) == A_FLOAT)
                        std::snprintf(text, sizeof text, "%g", atom_getfloat(value));
                }
            }
            // A default JUCE colour is transparent black, so text stays invisible unless the next
            // call sets a colour.
            juce::Colour colour;
            getSectionCellTextColour(section, row, columnId, colour);
            long style = 0;
            getSectionCellTextStyle(section, row, columnId, &style);
            drawTextInCell(g, colour, text, getSectionCellIndent(section, row, columnId), width, height, style);
        }
    }
    g.setColour(kGridColour);
    // The lines lie inside the cell, on its last pixel column and last pixel row: a cell 80 wide
    // has its grid line at x = 79.
    if (jdataview_getdrawgrid(dvobj()))
        g.fillRect(width - 1, 0, 1, height);
    if (jdataview_getpaintcellseparator(dvobj()))
        g.fillRect(0, height - 1, width, 1);
}

// Draws the text on one line, shortened with an ellipsis if it does not fit, and returns the width
// of the full text, which can be more than what was drawn.
int DataViewComponent::drawTextInCell(juce::Graphics &g, juce::Colour colour, const char *text, double indent,
                                      double width, double height, long style)
{
    // Works on a copy, so a cell's style does not carry over to the shared font. A style of 0
    // keeps the style that font already has.
    juce::Font f = *font;
    if (style)
        f.setStyleFlags(int(style));
    const juce::String s = juce::String::fromUTF8(text ? text : "");
    g.setColour(colour);
    g.setFont(f);
    g.drawText(s, roundInt(indent) + 4, 0, roundInt(width) - 4, roundInt(height), juce::Justification(33), true);
    return f.getStringWidth(s);
}

// Null means the column has no paint message, or that the column or the data view is missing;
// paintSectionCell then draws the text itself.
t_symbol *DataViewComponent::getCustomPaintMessage(int columnId)
{
    t_object *col = dataView ? jdataview_id2column(dvobj(), columnId) : nullptr;
    return col ? jcolumn_getcustompaint(col) : nullptr;
}

// Lends the client a t_jgraphics wrapped around the JUCE context for one cell. Nothing is painted
// without a patcher view, since the client draws through it.
void DataViewComponent::customPaint(t_symbol *paintmsg, juce::Graphics &g, void *section, int row, int columnId,
                                    int width, int height, bool selected)
{
    if (!dataView || !patcherView)
        return;
    ZoomController *zc = getZoomController();
    // Without a zoom controller the default transform is the identity, so the client paints
    // unscaled.
    const juce::AffineTransform zoom = zc ? zc->getTransform() : juce::AffineTransform();
    t_jgraphics *jg = jgraphics_create_internal(g, zoom, width, height);
    patcherview_set_jgraphics(patcherView, jg);
    jdataview_clientpaintcell(dvobj(), paintmsg, patcherView, colName(columnId), rowRef(section, row), width, height,
                              selected ? 1 : 0);
    // The view must let go of the context before it is destroyed; otherwise it would keep a
    // pointer to freed memory.
    patcherview_set_jgraphics(patcherView, nullptr);
    jgraphics_destroy(jg);
}

// Continues the row pattern into the area below the last row, then extends the column lines down
// through it.
void DataViewComponent::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    juce::ignoreUnused(y);
    if (!dataView || !list)
        return;
    t_object *dv = dvobj();
    const int n = list->getNumRows();
    const double h = rowHeight;
    // The empty area starts where the rows end: 10 rows of height 18 give y0 = 180.
    const int y0 = roundInt(n * h);
    // The step is at least 1, because a row height that rounds to 0 would keep the loops below
    // from ever advancing.
    const int step = std::max(1, roundInt(h));
    g.saveState();
    g.reduceClipRegion(0, 0, width, height);
    if (jdataview_getusegradient(dv)) {
        t_jrgba c0, c1;
        jdataview_getrowcolor(dv, nullptr, 0, &c0);
        jdataview_getrowcolor(dv, nullptr, 1, &c1);
        g.setGradientFill(juce::ColourGradient(colourOf(c0), 0, 0, colourOf(c1), 0, float(h), false));
        for (int yy = y0; yy <= height; yy += step)
            g.fillRect(0, yy, width, int(h));
    } else {
        // Counts on from the last real row, so the alternation has no break: after 5 rows (0 to 4)
        // the first empty one has index 5 and gets the odd colour.
        int k = 0;
        for (int yy = y0; yy <= height; yy += step, k++) {
            t_jrgba c;
            jdataview_getrowcolor(dv, nullptr, (n + k) & 1, &c);
            g.setColour(colourOf(c));
            g.fillRect(0, yy, width, int(h));
        }
    }
    if (jdataview_getdrawgrid(dv)) {
        juce::TableHeaderComponent &header = list->getHeader();
        g.setColour(kGridColour);
        for (int i = 0, nc = header.getNumColumns(true); i < nc; i++) {
            const juce::Rectangle<int> pos = header.getColumnPosition(i);
            // Header positions are shifted by x into this component's coordinates. A column at 100
            // that is 80 wide gives r = 130 when x is 50, and its line is drawn at 129. Lines at
            // or beyond the right edge are skipped.
            const int r = pos.getX() - x + pos.getWidth();
            if (r < width)
                g.fillRect(r - 1, y0, 1, height - y0);
        }
    }
    g.restoreState();
}

// Answers the width a column should have, scaled by the current zoom, or 0 if the column does not
// exist.
int DataViewComponent::getColumnAutoSizeWidthForSection(void *section, int columnId)
{
    t_object *col = dataView ? jdataview_id2column(dvobj(), columnId) : nullptr;
    if (!col)
        return 0;
    int w;
    if (jcolumn_getautosize(col)) {
        // The widest text counts, but never less than 32, and 8 pixels are added: an empty section
        // gives 40, and a widest text of 100 gives 108.
        int widest = 32;
        char text[kCellTextSize];
        for (int row = getNumRowsForSection(section) - 1; row >= 0; row--) {
            // Rows whose text cannot be fetched or is empty have no say in the width.
            if (getSectionCellText(section, row, columnId, text, sizeof text) != 0 || !text[0])
                continue;
            widest = std::max(widest, font->getStringWidth(juce::String::fromUTF8(text)));
        }
        w = widest + 8;
    } else {
        w = int(jcolumn_getwidth(col));
        // A stored width of 0 means none was set, so the column gets 100.
        if (w == 0)
            w = 100;
    }
    // The zoom is applied last, to the measured and the stored width alike: 108 at a factor of 1.5
    // becomes 162.
    if (ZoomController *zc = getZoomController())
        w = roundInt(w * zc->getZoomFactor());
    return w;
}

// ---- mouse ----

void DataViewComponent::sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &)
{
    if (!dataView || !list)
        return;
    t_object *col = jdataview_id2column(dvobj(), columnId);
    // The menu comes before the selection, so the client has the menu's result before it hears
    // that the cell was selected.
    if (col && jcolumn_getcustommenu_setmsg(col))
        showColumnMenu(section, row, columnId);
    if (!dataView || !list)
        return;
    // With single selection, the click selects the row and takes the keyboard focus here. With
    // multiple selection this step is skipped, but the click is still reported below.
    if (!jdataview_getcanselectmultiple(dvobj())) {
        list->selectRowInSection(section, row, false, true);
        list->grabKeyboardFocus();
    }
    list->reportRowInSection(section, row);
    jdataview_selected(dvobj(), colName(columnId), rowRef(section, row));
}

// Asks the client for the items, shows them at the mouse position and sends the choice back. It
// blocks until the menu closes, so the component's state can change in the meantime.
void DataViewComponent::showColumnMenu(void *section, int row, int columnId)
{
    t_symbol *name = colName(columnId);
    void *rr = rowRef(section, row);
    long count = 0;
    t_atom *items = nullptr;
    char *enabled = nullptr;
    columnMenuForCell(dvobj(), name, rr, &count, &items, &enabled);
    // A client that gave no items gets no menu, and no result is sent.
    if (count <= 0 || !items)
        return;
    juce::PopupMenu menu;
    for (long i = 0; i < count; i++) {
        t_symbol *s = atom_getsym(items + i);
        const char *text = s ? s->name : "";
        // A separator still uses up its place in the numbering. For the items A, - and B, choosing
        // B returns 3, its one-based position in the client's array.
        if (std::strcmp(text, "-") == 0)
            menu.addSeparator();
        else
            menu.addItem(int(i + 1), juce::String::fromUTF8(text), enabled ? enabled[i] != 0 : true);
    }
    jpopupmenu_setstandardstyle_forjucemenu(&menu, 0, nullptr, 0);
    // The component can be deleted while the menu is open. The safe pointer then turns null, and
    // no member may be touched after that.
    juce::Component::SafePointer<DataViewComponent> self(this);
    menuShowing = true;
    const int result = menu.showAt(juce::Rectangle<int>(juce::Desktop::getMousePosition(), juce::Point<int>()));
    if (!self)
        return;
    menuShowing = false;
    // JUCE returns 0 when the menu is dismissed, which is why the item ids start at 1. The data
    // view is tested again because it may have been detached while the menu was up.
    if (result != 0 && dataView)
        columnMenuResult(dvobj(), name, rr, result);
}

void DataViewComponent::sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &)
{
    if (dataView)
        jdataview_doubleclick(dvobj(), colName(columnId), rowRef(section, row));
}

void DataViewComponent::selectedRowsChangedInSection(void *section, int lastRowSelected)
{
    // A negative row means that no row was selected, and the data view is not told about it.
    if (dataView && lastRowSelected >= 0)
        jdataview_selectedrow(dvobj(), rowRef(section, lastRowSelected));
}

void DataViewComponent::notifySectionCellClicked(void *section, int row, int columnId)
{
    if (!dataView || !list)
        return;
    // Replaces the selection with this row even where multiple selection is allowed, unlike
    // sectionCellClicked, and opens no column menu.
    list->selectRowInSection(section, row, false, true);
    jdataview_selected(dvobj(), colName(columnId), rowRef(section, row));
}

void DataViewComponent::notifySectionCellContextualClicked(void *section, int row, int columnId)
{
    if (!dataView || !list)
        return;
    // The row is selected before the data view hears of the click, so a client that looks at the
    // selection finds the clicked row in it.
    list->selectRowInSection(section, row, false, true);
    jdataview_contextualclick(dvobj(), colName(columnId), rowRef(section, row));
}

bool DataViewComponent::shouldDrawBottomLine(void *, int, int)
{
    return dataView && jdataview_getpaintcellseparator(dvobj()) != 0;
}

void DataViewComponent::mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &)
{
    if (!dataView)
        return;
    // The hovered cell is recorded so that mouseMovedInSectionCell can tell a move within the cell
    // from a move to another one.
    jdataview_cellenter(dvobj(), colName(columnId), rowRef(section, row));
    hoveredSection = section;
    hoveredRow = row;
    hoveredColumn = columnId;
}

void DataViewComponent::mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e)
{
    // Moves inside the hovered cell are dropped, so the client gets one enter for the cell and not
    // one for each mouse move.
    if (section == hoveredSection && row == hoveredRow && columnId == hoveredColumn)
        return;
    mouseEnteredSectionCell(section, row, columnId, e);
}

void DataViewComponent::mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &)
{
    if (dataView)
        jdataview_cellexit(dvobj(), colName(columnId), rowRef(section, row));
    // Forgets the cell, so that a later move over the same one counts as entering it again.
    hoveredSection = nullptr;
    hoveredRow = -1;
    hoveredColumn = -1;
}

juce::String DataViewComponent::getSectionCellTooltip(void *section, int row, int columnId)
{
    if (!dataView || !list)
        return {};
    const juce::Rectangle<int> r = list->getSectionCellPosition(section, columnId, row, true);
    t_rect rect;
    rect_from_juce_rectangle(&r, &rect);
    char text[kCellTextSize];
    // The buffer starts as an empty string, so a call that reports success without writing gives
    // an empty tooltip.
    text[0] = 0;
    if (jdataview_getcelltooltip(dvobj(), colName(columnId), rowRef(section, row), &rect, text, sizeof text) == 0)
        return juce::String::fromUTF8(text);
    return {};
}

// The first given row's object drags out as the only source of a new drag
// record; the container that runs the drag frees the record when it ends.
juce::String DataViewComponent::getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows)
{
    if (!dataView || !section || rows.isEmpty() || !jdataview_getdragenabled(dvobj()))
        return {};
    // Without a container no drag starts, and nothing would free the record.
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container)
        return {};
    t_object *object = jdataview_getrowobject(dvobj(), static_cast<t_rowref>(rowRef(section, rows[0])));
    if (!object)
        return {};
    // An object with a candrag method can refuse by returning zero. An object without that method
    // may be dragged.
    if (zgetfn(object, gensym("candrag")) && !object_method(object, gensym("candrag")))
        return {};
    t_object *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, object, nullptr);
    // JUCE carries just this text through the drag, and jdrag_fromstring finds the record again
    // from it.
    const char *text = jdrag_tostring(drag);
    if (!text || !*text) {
        // No drag will start from an empty description, so the record is released here.
        jdrag_release(drag);
        return {};
    }
    const juce::String description = juce::String::fromUTF8(text);
    // The container frees the record when the drag ends; a drag it refused
    // to start never ends, so once the gesture has had its chance, a record
    // that is not being dragged goes.
    juce::Component::SafePointer<juce::Component> holder(dynamic_cast<juce::Component *>(container));
    // Runs from the message queue after this method has returned, so it captures its own copy of
    // the text and a safe pointer to the container.
    juce::MessageManager::callAsync([holder, description] {
        auto *c = dynamic_cast<juce::DragAndDropContainer *>(holder.getComponent());
        // The record is released if the container is gone, if nothing is being dragged, or if the
        // drag under way has another description. Otherwise it stays with the running drag.
        if (!c || !c->isDragAndDropActive() || c->getCurrentDragDescription().toString() != description)
            jdrag_release(jdrag_fromstring(description.toRawUTF8()));
    });
    return description;
}

// ---- keys ----

void DataViewComponent::returnKeyPressedInSection(void *section, int row)
{
    if (!dataView || !list || !list->isRowSelectedInSection(section, row))
        return;
    // A column set aside for the return key gets it exclusively: if its cell has no component, no
    // other column is tried.
    if (t_object *col = jdataview_getreturnkeycolumn(dvobj())) {
        if (DataTableComponent *c = cellComponent(section, row, int(jcolumn_getid(col))))
            c->returnKeyPressed();
        return;
    }
    juce::TableHeaderComponent &header = list->getHeader();
    // Without such a column, the visible cells are offered the key in display order until one
    // reports that it used it.
    for (int i = 0, n = header.getNumColumns(true); i < n; i++) {
        DataTableComponent *c = cellComponent(section, row, header.getColumnIdOfIndex(i, true));
        if (c && c->returnKeyPressed())
            break;
    }
}

void DataViewComponent::deleteKeyPressedInSection(void *, int)
{
    // The selection deleted is this view's, not the first view's.
    if (dataView && jdataview_getenabledeletekey(dvobj()))
        jdataview_deleteselectedrowsforview(dvobj(), patcherView);
}

// Collects typed characters and has the data view navigate to them. The result tells the caller
// whether the key was used up, which is the case just for a space typed in a section.
bool DataViewComponent::typeAhead(const juce::KeyPress &key, void *section)
{
    if (!dataView)
        return false;
    const juce::uint32 now = juce::Time::getApproximateMillisecondCounter();
    // A pause of more than a second starts a new word: b typed 300 ms after a searches for ab, but
    // after 1500 ms it searches for b.
    if (now - typeAheadTime > 1000) {
        typeAheadText.clear();
        jdataview_keynavigate(dvobj(), "");
    }
    // In a section the space is swallowed without joining the text or renewing the time. With a
    // null section it counts as an ordinary character.
    if (section && key.getKeyCode() == juce::KeyPress::spaceKey)
        return true;
    // Keys without a character, such as the arrows, add nothing, but they still renew the time and
    // repeat the search.
    if (const juce::juce_wchar ch = key.getTextCharacter())
        typeAheadText += ch;
    typeAheadTime = now;
    jdataview_keynavigate(dvobj(), typeAheadText.toRawUTF8());
    return false;
}

bool DataViewComponent::otherKeyPressedInSection(const juce::KeyPress &key, void *section, int)
{
    return typeAhead(key, section);
}

bool DataViewComponent::keyPressedWhenNothingSelected(const juce::KeyPress &key)
{
    // Return is turned away before typeAhead, so it neither joins the search text nor restarts its
    // time limit.
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return false;
    return typeAhead(key, nullptr);
}

// ---- editing ----

void DataViewComponent::setEditedCell(void *section, int row, int columnId)
{
    // The edit commands below depend on this record. A row or column of -1 means that no cell is
    // being edited.
    editedSection = section;
    editedRow = row;
    editedColumn = columnId;
}

// Gives the text editor the edit commands act on. The recorded cell must still have a component,
// and the editor itself is found through the keyboard focus; null makes the commands do nothing.
juce::TextEditor *DataViewComponent::editedCellEditor()
{
    if (editedRow == -1 || editedColumn == -1 || !cellComponent(editedSection, editedRow, editedColumn))
        return nullptr;
    return dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
}

void DataViewComponent::cellCut()
{
    if (juce::TextEditor *ed = editedCellEditor()) {
        // JUCE's cut just deletes the highlighted text and leaves the clipboard alone, so the copy
        // has to come first.
        ed->copy();
        ed->cut();
    }
}

void DataViewComponent::cellCopy()
{
    if (juce::TextEditor *ed = editedCellEditor())
        ed->copy();
}

void DataViewComponent::cellPaste()
{
    if (juce::TextEditor *ed = editedCellEditor())
        ed->paste();
}

void DataViewComponent::cellClear()
{
    if (juce::TextEditor *ed = editedCellEditor())
        ed->clear();
}

bool DataViewComponent::enableCellTextMenu(bool forPaste)
{
    juce::TextEditor *ed = editedCellEditor();
    if (!ed)
        return false;
    // Pasting needs no more than an open editor, while the other commands need highlighted text to
    // work on.
    return forPaste || !ed->getHighlightedRegion().isEmpty();
}

} // namespace kiv

