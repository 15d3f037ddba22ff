// Row layout, mapping and keyboard moves shared by the sectioned list box and
// the sectioned table. Both models answer the same section questions; the
// layout is recomputed from the model on every call.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
        void *s = nullptr;
        int r = 0;
        bool header = false;
        rowToSectionAndRow(m, range.getStart(), s, r, header);
        section = s;
        if (s != nullptr)
            result.addRange({r, r + range.getLength()});
    }
    return result;
}

template <class Model> bool rowQualifies(Model &m, int row)
{
    void *s = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(m, row, s, r, header);
    if (s == nullptr)
        return false;
    return !header || m.sectionHeaderIsSelectable(s);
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

} // namespace kiv::sectioned
