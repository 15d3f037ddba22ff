// Row layout, mapping and keyboard moves shared by the sectioned list box and
// the sectioned table. Both models answer the same section questions; the
// layout is recomputed from the model on every call.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

// The questions both sectioned models answer. Sections are opaque handles
// chosen by the model; the boxes only compare them and hand them back. A row
// in a section of -1 is the section's header. Every question has a default,
// so a model overrides only what it needs.
class SectionedModel {
public:
    virtual ~SectionedModel() = default;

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
    virtual juce::Image getSectionHeaderIcon(void *) { return {}; }
    virtual juce::Font getSectionHeaderFont(void *) { return juce::Font("Arial", 13.0f, juce::Font::bold); }
    virtual void sectionOpeningChanged(void *) {}
    virtual void sectionHeaderSelected(void *) {}
    // True when the model handled the click.
    virtual bool sectionHeaderClicked(void *, juce::MouseEvent const &) { return false; }
    virtual bool sectionHeaderDoubleClicked(void *, juce::MouseEvent const &) { return false; }
    virtual juce::Colour getSectionItemTextColour(void *, int, bool) { return juce::Colour(0xFF000000); }
    virtual juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected)
    {
        if (selected)
            return juce::Colour(0xFFADD8E6);
        return (row & 1) ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFF5F5F5);
    }
    virtual int getRowHeight() { return 20; }
    virtual void selectedRowsChangedInSection(void *, int) {}
    virtual juce::String getSectionDragSourceDescription(void *, juce::SparseSet<int> const &) { return {}; }

    // With n rows and a default showing count d: n - d when d is not 0 and d < n, else 0.
    int getNumExtraRowsForSection(void *section)
    {
        int n = getNumRowsForSection(section);
        int d = getSectionDefaultShowingItemCount(section);
        return (d != 0 && d < n) ? n - d : 0;
    }
};

} // namespace kiv

namespace kiv::sectioned {

// Rows a section occupies: its header when visible, then, when open, its
// items (only the default count while it does not show all).
template <class Model> int sectionRowCount(Model &m, void *section)
{
    int count = m.isSectionHeaderVisible(section) ? 1 : 0;
    if (m.isSectionOpen(section)) {
        int n = m.getNumRowsForSection(section);
        int d = m.getSectionDefaultShowingItemCount(section);
        if (d != 0 && d < n && !m.sectionShowsAll(section))
            n = d;
        count += juce::jmax(0, n);
    }
    return count;
}

template <class Model> int numRows(Model &m)
{
    int total = 0;
    int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i)
        total += sectionRowCount(m, m.getSectionAtIndex(i));
    return total;
}

// A row outside every section leaves section null and rowInSection untouched.
template <class Model>
void rowToSectionAndRow(Model &m, int row, void *&section, int &rowInSection, bool &isHeader)
{
    isHeader = false;
    section = nullptr;
    if (row < 0)
        return;
    int start = 0;
    int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i) {
        void *s = m.getSectionAtIndex(i);
        int count = sectionRowCount(m, s);
        if (row < start + count) {
            bool header = m.isSectionHeaderVisible(s);
            isHeader = header && row == start;
            rowInSection = header ? row - start - 1 : row - start;
            section = s;
            return;
        }
        start += count;
    }
}

// Where a flat row falls: its section (null outside every section or
// without a model), its row there, and whether it is the header.
struct RowPlace {
    void *section = nullptr;
    int row = 0;
    bool header = false;
    bool isItem() const { return section != nullptr && !header; }
};

template <class Model> RowPlace placeOf(Model *m, int row)
{
    RowPlace p;
    if (m != nullptr)
        rowToSectionAndRow(*m, row, p.section, p.row, p.header);
    return p;
}

// -1 for a section with a visible header gives its header row; 0 for a
// section that is not found.
template <class Model> int sectionAndRowToRow(Model &m, void *section, int rowInSection)
{
    int start = 0;
    int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i) {
        void *s = m.getSectionAtIndex(i);
        if (s == section)
            return start + rowInSection + (m.isSectionHeaderVisible(s) ? 1 : 0);
        start += sectionRowCount(m, s);
    }
    return 0;
}

// Each range [a, b) becomes [rowInSection(a), rowInSection(a) + (b - a)); a
// range crossing into the next section stays one range. Ranges that start
// outside every section are left out.
template <class Model>
juce::SparseSet<int> transformRows(Model &m, juce::SparseSet<int> const &rows, void *&section)
{
    juce::SparseSet<int> result;
    section = nullptr;
    for (int i = 0; i < rows.getNumRanges(); ++i) {
        auto range = rows.getRange(i);
        const RowPlace p = placeOf(&m, range.getStart());
        section = p.section;
        if (p.section != nullptr)
            result.addRange({p.row, p.row + range.getLength()});
    }
    return result;
}

template <class Model> bool rowQualifies(Model &m, int row)
{
    const RowPlace p = placeOf(&m, row);
    return p.section != nullptr && (!p.header || m.sectionHeaderIsSelectable(p.section));
}

template <class Model> void selectNext(juce::ListBox &box, Model &m, bool circular, bool topSelectable)
{
    int n = numRows(m);
    if (n == 0)
        return;
    int s = box.getSelectedRow(0);
    int r = s;
    bool wrapped = false;
    for (;;) {
        ++r;
        if (r >= n) {
            if (!circular)
                return;
            if (topSelectable) {
                box.deselectAllRows();
                m.topWasSelected();
                return;
            }
            if (wrapped)
                return;
            r = 0;
            wrapped = true;
        }
        if (rowQualifies(m, r)) {
            box.selectRow(r);
            return;
        }
        if (r == s)
            return;
    }
}

// The top is passed when the row falls below 0, or lands on the first
// section's header that cannot be selected. An item in row 0 (hidden first
// header) is still reachable.
template <class Model> void selectPrevious(juce::ListBox &box, Model &m, bool circular, bool topSelectable)
{
    int n = numRows(m);
    if (n == 0)
        return;
    int s = box.getSelectedRow(0);
    int last = n - 1;
    int r = s;
    bool wrapped = false;
    bool skipStep = false;
    if (r < 0) {
        if (!circular)
            return;
        r = last;
        skipStep = true;
    }
    for (;;) {
        if (!skipStep) {
            --r;
            bool atTop = r < 0;
            if (r == 0) {
                void *first = m.getSectionAtIndex(0);
                atTop = first != nullptr && m.isSectionHeaderVisible(first) && !m.sectionHeaderIsSelectable(first);
            }
            if (atTop) {
                if (topSelectable) {
                    box.deselectAllRows();
                    m.topWasSelected();
                    return;
                }
                if (!circular || wrapped)
                    return;
                wrapped = true;
                r = last;
            }
        }
        skipStep = false;
        if (rowQualifies(m, r)) {
            box.selectRow(r);
            return;
        }
        if (r == s)
            return;
    }
}

// Puts the section's first row at the top when the list can scroll that far.
template <class Model> void scrollToSectionHeader(juce::ListBox &box, Model &m, void *section)
{
    int k = numRows(m) - box.getNumRowsOnScreen();
    if (k > 0) {
        bool header = false;
        int sections = m.getNumSections();
        for (int i = 0; i < sections; ++i)
            if (m.getSectionAtIndex(i) == section)
                header = m.isSectionHeaderVisible(section);
        int r = sectionAndRowToRow(m, section, header ? -1 : 0);
        box.setVerticalPosition((double)r / (double)k);
    } else {
        box.setVerticalPosition(0.0);
    }
}

// Up, down, page, home and end go to the box's own key handler first; keys
// the list itself does not use go there after the list.
template <class List, class Box> bool offerKeys(Box &box, juce::KeyPress const &key)
{
    if (box.ignoreAllKeyPresses())
        return false;
    static int const offered[] = {juce::KeyPress::upKey,     juce::KeyPress::downKey, juce::KeyPress::pageUpKey,
                                  juce::KeyPress::pageDownKey, juce::KeyPress::homeKey, juce::KeyPress::endKey};
    for (int code : offered)
        if (key.isKeyCode(code) && box.otherKeyPressed(key, box.getLastRowSelected()))
            return true;
    if (box.List::keyPressed(key))
        return true;
    return box.otherKeyPressed(key, box.getLastRowSelected());
}

// The open (pointing down) or closed (pointing right) triangle at the left
// of a section header of the given height.
inline juce::Path disclosureTriangle(int height, bool open)
{
    float c = (float)height * 0.5f;
    juce::Path triangle;
    if (open)
        triangle.addTriangle(9.0f, c - 4.0f, 13.5f, c + 4.0f, 18.0f, c - 4.0f);
    else
        triangle.addTriangle(10.0f, c - 4.5f, 17.0f, c, 10.0f, c + 4.5f);
    return triangle;
}

// The viewport is see-through (the boxes' colourChanged) so the model can
// paint behind the rows.
template <class Box> void paintBehindRows(Box &box, juce::Graphics &g)
{
    if (!box.isOpaque())
        return;
    auto *viewport = box.getViewport();
    juce::Graphics::ScopedSaveState state(g);
    if (g.reduceClipRegion(viewport->getBounds())) {
        g.setOrigin(viewport->getPosition());
        box.paintBackground(g, viewport->getViewPositionX(), viewport->getViewPositionY(),
                            viewport->getMaximumVisibleWidth(), viewport->getMaximumVisibleHeight());
    }
}

// What the sectioned list box and the sectioned table share: the model, the
// mapping between flat rows and rows in sections, opening and closing
// sections, keyboard moves, and painting behind the rows. List is the JUCE
// box, ListModel the JUCE model role the box plays for itself. Each model
// type answers circularSelection, topSelectable and showsAllChanged in its
// own words.
template <class List, class ListModel, class Model> class SectionedBox : public List, public ListModel {
public:
    ~SectionedBox() override = default;

    Model *getHierarchicalModel() const noexcept { return model_; }

    int getNumRows() override { return model_ != nullptr ? sectioned::numRows(*model_) : 0; }
    int sectionRowCount(void *section) { return model_ != nullptr ? sectioned::sectionRowCount(*model_, section) : 0; }

    void rowToSectionAndRow(int row, void *&section, int &rowInSection, bool &isHeader)
    {
        isHeader = false;
        section = nullptr;
        if (model_ != nullptr)
            sectioned::rowToSectionAndRow(*model_, row, section, rowInSection, isHeader);
    }

    void sectionAndRowToRow(void *section, int rowInSection, int &row) { row = flatRow(section, rowInSection); }

    // Flat rows to rows in their section; section is that of the last range
    // (null when empty or when it starts outside every section).
    juce::SparseSet<int> transformRows(juce::SparseSet<int> const &rows, void *&section)
    {
        section = nullptr;
        if (model_ == nullptr)
            return {};
        return sectioned::transformRows(*model_, rows, section);
    }

    void scrollToSectionHeader(void *section)
    {
        if (model_ != nullptr)
            sectioned::scrollToSectionHeader(*this, *model_, section);
    }

    void selectPrevious()
    {
        if (model_ != nullptr)
            sectioned::selectPrevious(*this, *model_, circularSelection(*model_), topSelectable(*model_));
    }

    void selectNext()
    {
        if (model_ != nullptr)
            sectioned::selectNext(*this, *model_, circularSelection(*model_), topSelectable(*model_));
    }

    // Up and Down move the selection one item; false for other keys.
    bool stepSelection(juce::KeyPress const &key)
    {
        if (key.isKeyCode(juce::KeyPress::upKey))
            selectPrevious();
        else if (key.isKeyCode(juce::KeyPress::downKey))
            selectNext();
        else
            return false;
        return true;
    }

    void setHeaderOpen(void *section, bool open)
    {
        if (model_ == nullptr || section == nullptr)
            return;
        model_->sectionSetOpen(section, open);
        model_->sectionOpeningChanged(section);
        relayout();
    }

    void toggleHeaderOpen(void *section)
    {
        if (model_ != nullptr && section != nullptr)
            setHeaderOpen(section, !model_->isSectionOpen(section));
    }

    void toggleMoreOrLess(void *section)
    {
        if (model_ == nullptr || section == nullptr)
            return;
        model_->sectionSetShowsAll(section, !model_->sectionShowsAll(section));
        showsAllChanged(*model_, section);
        relayout();
    }

    void selectedRowsChanged(int lastRowSelected) override
    {
        const RowPlace p = placeOf(lastRowSelected);
        if (p.isItem())
            model_->selectedRowsChangedInSection(p.section, p.row);
    }

    juce::var getDragSourceDescription(juce::SparseSet<int> const &rows) override
    {
        void *section = nullptr;
        juce::SparseSet<int> converted = transformRows(rows, section);
        if (section == nullptr)
            return juce::String();
        return model_->getSectionDragSourceDescription(section, converted);
    }

    // Keys the box does not use itself, a switch that ignores every key, and
    // painting behind the rows.
    virtual bool otherKeyPressed(juce::KeyPress const &, int) { return false; }
    virtual bool ignoreAllKeyPresses() { return false; }
    virtual void paintBackground(juce::Graphics &, int, int, int, int) {}

    // juce::Component
    bool keyPressed(juce::KeyPress const &key) override { return sectioned::offerKeys<List>(*this, key); }

    void paint(juce::Graphics &g) override
    {
        List::paint(g);
        sectioned::paintBehindRows(*this, g);
    }

    void colourChanged() override
    {
        List::colourChanged();
        this->getViewport()->setOpaque(false);
    }

protected:
    SectionedBox(juce::String const &name, Model *model) : List(name, nullptr), model_(model) {}

    // The model role is built after the box: the finished box hands itself
    // over only at the end of its constructor.
    void becomeOwnModel()
    {
        List::setModel(this);
        if (model_ != nullptr)
            this->setRowHeight(model_->getRowHeight());
        colourChanged();
    }

    void replaceModel(Model *model)
    {
        if (model == model_)
            return;
        model_ = model;
        if (model_ != nullptr)
            this->setRowHeight(model_->getRowHeight());
        this->repaint();
        this->updateContent();
    }

    int flatRow(void *section, int row)
    {
        return model_ != nullptr ? sectioned::sectionAndRowToRow(*model_, section, row) : 0;
    }
    RowPlace placeOf(int row) { return sectioned::placeOf(model_, row); }

    Model *model_ = nullptr;

private:
    void relayout()
    {
        this->updateContent();
        this->repaint();
    }
};

} // namespace kiv::sectioned
