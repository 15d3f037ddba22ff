/*
 * Turns the flat rows of a JUCE table into sections and back. Library callbacks arrive with a flat
 * row number, placeOf() resolves it to a section and a row in it, and the model is then called
 * with that pair; calls from the model's owner go the other way through flatRow(). A header row is
 * drawn by one HTLBSectionHeaderComponent, which sits in the first visible column's cell and
 * stretches itself over the table. Mouse enter, exit and move come from a listener that
 * refreshComponentForRow() puts on the row components. That listener belongs to the table, so it
 * has to come off before the table's members are destroyed.
 */
#include "SectionedTableListBox.h"

#include "guilib-ext/HoverAfterModal.h"

namespace kiv {

namespace {

// Cells the library fills when the model gives no component carry this mark.
juce::Identifier const kPlaceholderProperty{"_accessiblePlaceholder"};

} // namespace

// Reports mouse enter, exit and move on a row component (not its cells'
// components) as events in the cell under the pointer.
class HierarchicalTableListBox::RowMouseListener : public juce::MouseListener {
public:
    explicit RowMouseListener(HierarchicalTableListBox &owner) : owner_(owner) {}

    void mouseEnter(juce::MouseEvent const &e) override { forward(e, &HierarchicalTableListBox::mouseEnteredCell); }
    // Leaving counts wherever the pointer went: by the time the exit comes
    // it may be past every column (in another window, say), and the cell it
    // left must still hear it.
    void mouseExit(juce::MouseEvent const &e) override { forward(e, &HierarchicalTableListBox::mouseExitedCell, true); }
    void mouseMove(juce::MouseEvent const &e) override { forward(e, &HierarchicalTableListBox::mouseMovedInCell); }

private:
    using Handler = void (HierarchicalTableListBox::*)(int, int, juce::MouseEvent const &);

    // The handler is called through a member pointer, so an override of mouseEnteredCell() and its
    // siblings in a subclass is still reached. An exit past the last column is passed on with
    // column id 0.
    void forward(juce::MouseEvent const &e, Handler handler, bool outsideColumns = false)
    {
        juce::Component *rowComp = e.eventComponent;
        if (rowComp == nullptr || rowComp->getParentComponent() == nullptr)
            return;
        // The library numbers its outer row holders, and the row component lies one level inside
        // its holder; hence the parent is looked up. A negative answer means the holder is not a
        // row at present.
        int row = owner_.getRowNumberOfComponent(rowComp->getParentComponent());
        if (row < 0)
            return;
        // getColumnIdAtX() answers 0 where no visible column lies.
        int columnId = owner_.getHeader().getColumnIdAtX(e.x);
        if (columnId != 0 || outsideColumns)
            (owner_.*handler)(row, columnId, e);
    }

    HierarchicalTableListBox &owner_;
};

HierarchicalTableListBox::HierarchicalTableListBox(juce::String const &name, HierarchicalTableListBoxModel *model)
    : SectionedBox(name, model), rowListener_(std::make_unique<RowMouseListener>(*this)),
      headerListener_(std::make_unique<ui::RecheckAfterPopupPress>())
{
    // Runs after the member initialisers, so rowListener_ already exists when
    // refreshComponentForRow() needs it.
    becomeOwnModel();
    getHeader().addMouseListener(headerListener_.get(), false);
}

HierarchicalTableListBox::~HierarchicalTableListBox()
{
    // The header belongs to the base class and outlives headerListener_, so the raw pointer it
    // holds must be taken back here.
    getHeader().removeMouseListener(headerListener_.get());
    // Row components go with the base; nothing may reach this part of the object then.
    juce::TableListBox::setModel(nullptr);
    // Walks from the viewport's content to the row holders to the row components inside them, the
    // level at which refreshComponentForRow() attached the listener. The members die before the
    // base does, so a row still holding rowListener_ would point to freed memory.
    if (auto *content = getViewport()->getViewedComponent())
        for (auto *holder : content->getChildren())
            for (auto *row : holder->getChildren())
                row->removeMouseListener(rowListener_.get());
}

// ---- section-level access for the model's owner ----

void HierarchicalTableListBox::getSelectedRowsAndSection(juce::SparseSet<int> &out, void *&section)
{
    out = transformRows(getSelectedRows(), section);
}

bool HierarchicalTableListBox::isRowSelectedInSection(void *section, int row)
{
    return isRowSelected(flatRow(section, row));
}

void HierarchicalTableListBox::selectRowInSection(void *section, int row, bool dontScroll, bool deselectOthersFirst)
{
    selectRow(flatRow(section, row), dontScroll, deselectOthersFirst);
}

void HierarchicalTableListBox::scrollToEnsureSectionRowIsOnscreen(void *section, int row)
{
    scrollToEnsureRowIsOnscreen(flatRow(section, row));
}

juce::Component *HierarchicalTableListBox::getSectionRowComponent(void *section, int row)
{
    return getComponentForRowNumber(flatRow(section, row));
}

juce::Component *HierarchicalTableListBox::getSectionCellComponent(void *section, int columnId, int row)
{
    juce::Component *c = getCellComponent(columnId, flatRow(section, row));
    // The library's stand-ins for cells without a component are not cell components.
    if (c != nullptr && c->getProperties().contains(kPlaceholderProperty))
        return nullptr;
    return c;
}

juce::Rectangle<int> HierarchicalTableListBox::getSectionCellPosition(void *section, int columnId, int row,
                                                                      bool relativeToComponentTopLeft)
{
    return getCellPosition(columnId, flatRow(section, row), relativeToComponentTopLeft);
}

// ---- table events ----

void HierarchicalTableListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (model_ != nullptr)
        model_->paintBackground(g, x, y, width, height);
}

// The library does not say which key was pressed, so with no row to act on the model gets a plain
// delete key without modifiers. The header flag is not tested: a selected header row goes to
// deleteKeyPressedInSection() as well.
void HierarchicalTableListBox::deleteKeyPressed(int lastRowSelected)
{
    if (model_ == nullptr)
        return;
    const auto [section, r, header] = placeOf(lastRowSelected);
    if (section != nullptr)
        model_->deleteKeyPressedInSection(section, r);
    else
        model_->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::deleteKey));
}

void HierarchicalTableListBox::returnKeyPressed(int lastRowSelected)
{
    // Relies on placeOf() giving a null section when there is no model, as model_ is not tested
    // separately here.
    const auto [section, r, header] = placeOf(lastRowSelected);
    if (section != nullptr)
        model_->returnKeyPressedInSection(section, r);
}

void HierarchicalTableListBox::backgroundClicked(juce::MouseEvent const &)
{
    if (model_ != nullptr)
        model_->backgroundClicked();
}

// Order matters: without a selected row the model alone decides, otherwise stepSelection() gets
// the key first and the model sees just what it declined. Returning true tells the library that
// the key was used.
bool HierarchicalTableListBox::otherKeyPressed(juce::KeyPress const &key, int lastRowSelected)
{
    if (model_ == nullptr)
        return false;
    const auto [section, r, header] = placeOf(lastRowSelected);
    if (section == nullptr)
        return model_->keyPressedWhenNothingSelected(key);
    if (stepSelection(key))
        return true;
    return model_->otherKeyPressedInSection(key, section, r);
}

bool HierarchicalTableListBox::ignoreAllKeyPresses()
{
    return model_ != nullptr && model_->ignoreAllKeyPresses();
}

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected)
{
    // isItem() keeps header rows out, since their component paints them, and also stands in for a
    // null test of model_.
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->paintSectionRowBackground(g, p.section, p.row, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width, int height,
                                         bool selected)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->paintSectionCell(g, p.section, p.row, columnId, width, height, selected);
}

// By the library's contract existing belongs to this method: it has to be either returned or
// deleted. Each branch below does one of these or leaves the choice to the model.
juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId, bool selected,
                                                                   juce::Component *existing)
{
    const auto [section, r, header] = placeOf(row);
    if (section == nullptr) {
        delete existing;
        return nullptr;
    }
    if (header) {
        delete existing;
        // Just the first visible column carries the header component; the other cells stay empty
        // so that nothing lies over it. The id is looked up at each refresh because columns can be
        // moved or hidden.
        if (columnId != getHeader().getColumnIdOfIndex(0, true))
            return nullptr;
        // Built anew at each refresh, so its row, section and selected state never need updating.
        return new HTLBSectionHeaderComponent(row, this, model_, section, selected);
    }
    // Opening or closing a section shifts the flat rows, so a cell that held a header may now
    // belong to an item. The model must not be handed a component it did not make.
    if (dynamic_cast<HTLBSectionHeaderComponent *>(existing) != nullptr) {
        delete existing;
        existing = nullptr;
    }
    return model_->refreshComponentForSectionCell(section, r, columnId, selected, existing);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, juce::MouseEvent const &e)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->sectionCellClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, juce::MouseEvent const &e)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->sectionCellDoubleClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forwards)
{
    if (model_ != nullptr)
        model_->sortOrderChanged(columnId, forwards);
}

// The widest answer of the sections wins, closed ones included: widths 80, 120 and 95 give 120.
// With no model or no sections the result is 0, which the library takes as no width to apply.
int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId)
{
    if (model_ == nullptr)
        return 0;
    int widest = 0;
    int sections = model_->getNumSections();
    for (int i = 0; i < sections; ++i)
        widest = juce::jmax(widest, model_->getColumnAutoSizeWidthForSection(model_->getSectionAtIndex(i), columnId));
    return widest;
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        return model_->getSectionCellTooltip(p.section, p.row, columnId);
    return {};
}

void HierarchicalTableListBox::mouseEnteredCell(int row, int columnId, juce::MouseEvent const &e)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->mouseEnteredSectionCell(p.section, p.row, columnId, e);
}

// columnId can be 0 here, as exits are reported even when the pointer is past the columns.
void HierarchicalTableListBox::mouseExitedCell(int row, int columnId, juce::MouseEvent const &e)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->mouseExitedSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::mouseMovedInCell(int row, int columnId, juce::MouseEvent const &e)
{
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        model_->mouseMovedInSectionCell(p.section, p.row, columnId, e);
}

juce::Component *HierarchicalTableListBox::refreshComponentForRow(int row, bool selected, juce::Component *existing)
{
    juce::Component *rowComp = juce::TableListBox::refreshComponentForRow(row, selected, existing);
    if (rowComp != nullptr) {
        // The library hands recycled row components back in, which may already carry the listener;
        // removing it first leaves it registered once.
        rowComp->removeMouseListener(rowListener_.get());
        rowComp->addMouseListener(rowListener_.get(), false);
    }
    return rowComp;
}

// ---- section header ----

HTLBSectionHeaderComponent::HTLBSectionHeaderComponent(int row, HierarchicalTableListBox *table,
                                                       HierarchicalTableListBoxModel *model, void *section,
                                                       bool selected)
    : row_(row), table_(table), model_(model), section_(section), selected_(selected)
{
}

// The library sizes this component to its cell, say 120 pixels, and it widens itself to the
// table's 600. setSize() calls resized() again from within, and inResize_ ends that nested call at
// once.
void HTLBSectionHeaderComponent::resized()
{
    if (inResize_ || table_ == nullptr)
        return;
    inResize_ = true;
    setSize(table_->getWidth(), getHeight());
    inResize_ = false;
}

void HTLBSectionHeaderComponent::mouseDown(juce::MouseEvent const &e)
{
    // Either toggle refreshes the row, which deletes this component: touch nothing after it.
    HierarchicalTableListBox *table = table_;
    void *section = section_;
    // The leftmost strip, x up to and including 17, is the triangle's click area. The more/less
    // text is tested against the x that paint() stored.
    if (e.x <= 17)
        table->toggleHeaderOpen(section);
    else if (model_->sectionShowsMoreOrLess(section) != 0 && e.x > moreOrLessLeft_)
        table->toggleMoreOrLess(section);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(juce::MouseEvent const &)
{
    HierarchicalTableListBox *table = table_;
    void *section = section_;
    table->toggleHeaderOpen(section);
}

void HTLBSectionHeaderComponent::paint(juce::Graphics &g)
{
    int w = getWidth();
    int h = getHeight();
    HierarchicalTableListBoxModel &m = *model_;
    // The background shows the selection only if the model lets this header be selected, while the
    // text colour below gets the plain selected state.
    juce::Colour b = m.getSectionHeaderBackgroundColour(section_, m.sectionHeaderIsSelectable(section_) && selected_);
    juce::Colour edge(0xFFF4F4F4);
    juce::ColourGradient gradient(edge, 0.0f, 0.0f, edge, 0.0f, (float)h, false);
    // The gradient runs from the pale edge colour to the model's colour at half height and back
    // again.
    gradient.addColour(0.5, b);
    g.setGradientFill(gradient);
    g.fillAll();

    g.setColour(b);
    // Preset to true, so an override that sets neither flag still gets both lines.
    bool top = true, bottom = true;
    m.getSectionHeaderOutline(top, bottom);
    if (top)
        g.fillRect(0, 0, w, 1);
    if (bottom)
        g.fillRect(0, h - 1, w, 1);

    bool open = m.isSectionOpen(section_);
    juce::Colour text = m.getSectionHeaderTextColour(section_, selected_);
    g.setColour(text);
    g.fillPath(sectioned::disclosureTriangle(h, open));

    g.setFont(m.getSectionHeaderFont(section_));
    g.setColour(text);
    int u = 0;
    juce::Image icon = m.getSectionHeaderIcon(section_);
    if (icon.isValid()) {
        // The icon is scaled to a square of h - 4. With h = 20 it covers x 26 to 42 and u becomes
        // 26, so the name starts at 49; without an icon it starts at 23.
        g.drawImage(icon, 26, 2, h - 4, h - 4, 0, 0, icon.getWidth(), icon.getHeight());
        u = h + 6;
    }
    g.drawText(m.getSectionHeaderName(section_), u + 23, 0, w - u - 23, h, juce::Justification::centredLeft, true);

    if (open && m.sectionShowsMoreOrLess(section_) != 0) {
        juce::String more = m.getSectionHeaderShowMoreText(section_);
        // Leaves 5 pixels at the right: a width of 400 and a text of 90 give 305. The width is
        // measured in the header font set above, and mouseDown() uses the result for its hit test.
        moreOrLessLeft_ = w - g.getCurrentFont().getStringWidth(more) - 5;
        g.drawText(more, moreOrLessLeft_, 0, w - moreOrLessLeft_, h, juce::Justification::centredLeft, true);
    }
}

} // namespace kiv
