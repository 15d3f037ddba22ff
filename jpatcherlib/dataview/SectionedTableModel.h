// The model of a sectioned table (HierarchicalTableListBox): sections with
// optional header rows that open and close, a default number of shown rows
// with a toggle to show more, and the cells of item rows. Sections are opaque
// handles chosen by the model; a row in a section of -1 is the header. Every
// operation has a default, so a model overrides only what it needs.
#pragma once

#include <cstdio>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class HierarchicalTableListBoxModel {
public:
    virtual ~HierarchicalTableListBoxModel() = default;

    // Read directly by the table.
    bool selectionIsCircular = true;
    bool topIsSelectable = false;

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
    virtual juce::String getSectionHeaderShowMoreText(void *section)
    {
        char text[64];
        if (sectionShowsAll(section))
            std::snprintf(text, sizeof text, "Show First %d Results", getSectionDefaultShowingItemCount(section));
        else
            std::snprintf(text, sizeof text, "Show %d More", getNumExtraRowsForSection(section));
        return juce::String(text);
    }
    virtual juce::Image getSectionHeaderIcon(void *) { return {}; }
    virtual juce::Font getSectionHeaderFont(void *) { return juce::Font("Arial", 13.0f, juce::Font::bold); }
    virtual void paintSectionCell(juce::Graphics &, void *, int, int, int, int, bool) {}
    virtual void paintSectionRowBackground(juce::Graphics &, void *, int, int, int, bool) {}
    virtual juce::Component *refreshComponentForSectionCell(void *, int, int, bool, juce::Component *) { return nullptr; }
    virtual void sectionOpeningChanged(void *) {}
    virtual void sectionShowsAllChanged(void *) {}
    virtual void sectionHeaderSelected(void *) {}
    virtual bool sectionHeaderClicked(void *, juce::MouseEvent const &) { return false; }
    virtual bool sectionHeaderDoubleClicked(void *, juce::MouseEvent const &) { return false; }
    virtual void sectionCellClicked(void *, int, int, juce::MouseEvent const &) {}
    virtual void sectionCellDoubleClicked(void *, int, int, juce::MouseEvent const &) {}
    virtual void backgroundClicked() {}
    virtual void sortOrderChanged(int, bool) {}
    virtual juce::String getSectionCellTooltip(void *, int, int) { return {}; }
    virtual juce::String getSectionDragSourceDescription(void *, juce::SparseSet<int> const &) { return {}; }
    virtual void mouseEnteredSectionCell(void *, int, int, juce::MouseEvent const &) {}
    virtual void mouseExitedSectionCell(void *, int, int, juce::MouseEvent const &) {}
    virtual void mouseMovedInSectionCell(void *, int, int, juce::MouseEvent const &) {}
    virtual void paintBackground(juce::Graphics &, int, int, int, int) {}
    virtual void returnKeyPressedInSection(void *, int) {}
    virtual void deleteKeyPressedInSection(void *, int) {}
    virtual bool otherKeyPressedInSection(juce::KeyPress const &, void *, int) { return false; }
    virtual bool keyPressedWhenNothingSelected(juce::KeyPress const &) { return false; }
    virtual bool ignoreAllKeyPresses() { return false; }
    virtual juce::Colour getSectionHeaderBackgroundColour(void *, bool) { return juce::Colour(0xFFE0E0E0); }
    virtual juce::Colour getSectionHeaderTextColour(void *, bool) { return juce::Colour(0xFF444444); }
    virtual juce::Colour getSectionItemTextColour(void *, int, bool) { return juce::Colour(0xFF000000); }
    virtual juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected)
    {
        if (selected)
            return juce::Colour(0xFFADD8E6);
        return (row & 1) ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFF5F5F5);
    }
    virtual void getSectionHeaderOutline(bool &top, bool &bottom)
    {
        top = true;
        bottom = true;
    }
    virtual int getRowHeight() { return 20; }
    virtual void selectedRowsChangedInSection(void *, int) {}
    virtual int getColumnAutoSizeWidthForSection(void *, int) { return 0; }

    // With n rows and a default showing count d: n - d when d is not 0 and d < n, else 0.
    int getNumExtraRowsForSection(void *section)
    {
        int n = getNumRowsForSection(section);
        int d = getSectionDefaultShowingItemCount(section);
        return (d != 0 && d < n) ? n - d : 0;
    }
};

} // namespace kiv
