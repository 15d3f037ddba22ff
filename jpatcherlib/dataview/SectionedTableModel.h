// The model a sectioned table list box asks for its sections, rows, cells
// and cell components, and tells of clicks, keys, selection and sorting.
// Sections are opaque handles the model chooses; rows count from 0 within a
// section (-1 is a section's header row); columns are the header's ids.
// Every operation has a default, so a model overrides only what it needs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace kiv {

class HierarchicalTableListBoxModel {
public:
    // Read by the table when it moves the selection with the arrow keys.
    bool selectionIsCircular = true;
    bool topIsSelectable = false;

    virtual ~HierarchicalTableListBoxModel() = default;

    virtual int getNumSections() { return 0; }
    virtual void* getSectionAtIndex(int) { return nullptr; }
    virtual bool sectionHeaderIsSelectable(void*) { return false; }
    virtual bool isSectionOpen(void*) { return false; }
    virtual void sectionSetOpen(void*, bool) {}
    virtual bool sectionShowsAll(void*) { return false; }
    virtual void sectionSetShowsAll(void*, bool) {}
    virtual bool isSectionHeaderVisible(void*) { return false; }
    virtual void topWasSelected() {}
    virtual int getNumRowsForSection(void*) { return 0; }
    virtual bool sectionShowsMoreOrLess(void* section) { return getNumExtraRowsForSection(section) > 0; }
    virtual juce::String getSectionHeaderName(void*) { return {}; }
    virtual int getSectionDefaultShowingItemCount(void*) { return 20; }
    virtual juce::String getSectionHeaderShowMoreText(void* section);
    virtual juce::Image getSectionHeaderIcon(void*) { return {}; }
    virtual juce::Font getSectionHeaderFont(void*) { return juce::Font("Arial", 13.0f, juce::Font::bold); }
    virtual void paintSectionCell(juce::Graphics&, void*, int, int, int, int, bool) {}
    virtual void paintSectionRowBackground(juce::Graphics&, void*, int, int, int, bool) {}
    virtual juce::Component* refreshComponentForSectionCell(void*, int, int, bool, juce::Component*) { return nullptr; }
    virtual void sectionOpeningChanged(void*) {}
    virtual void sectionShowsAllChanged(void*) {}
    virtual void sectionHeaderSelected(void*) {}
    virtual bool sectionHeaderClicked(void*, const juce::MouseEvent&) { return false; }
    virtual bool sectionHeaderDoubleClicked(void*, const juce::MouseEvent&) { return false; }
    virtual void sectionCellClicked(void*, int, int, const juce::MouseEvent&) {}
    virtual void sectionCellDoubleClicked(void*, int, int, const juce::MouseEvent&) {}
    virtual void backgroundClicked() {}
    virtual void sortOrderChanged(int, bool) {}
    virtual juce::String getSectionCellTooltip(void*, int, int) { return {}; }
    virtual juce::String getSectionDragSourceDescription(void*, const juce::SparseSet<int>&) { return {}; }
    virtual void mouseEnteredSectionCell(void*, int, int, const juce::MouseEvent&) {}
    virtual void mouseExitedSectionCell(void*, int, int, const juce::MouseEvent&) {}
    virtual void mouseMovedInSectionCell(void*, int, int, const juce::MouseEvent&) {}
    virtual void paintBackground(juce::Graphics&, int, int, int, int) {}
    virtual void returnKeyPressedInSection(void*, int) {}
    virtual void deleteKeyPressedInSection(void*, int) {}
    virtual bool otherKeyPressedInSection(const juce::KeyPress&, void*, int) { return false; }
    virtual bool keyPressedWhenNothingSelected(const juce::KeyPress&) { return false; }
    virtual bool ignoreAllKeyPresses() { return false; }
    virtual juce::Colour getSectionHeaderBackgroundColour(void*, bool) { return juce::Colour(0xffe0e0e0); }
    virtual juce::Colour getSectionHeaderTextColour(void*, bool) { return juce::Colour(0xff444444); }
    virtual juce::Colour getSectionItemTextColour(void*, int, bool) { return juce::Colours::black; }
    virtual juce::Colour getSectionItemBackgroundColour(void*, int row, bool selected)
    {
        if (selected)
            return juce::Colours::lightblue;
        return (row & 1) ? juce::Colours::white : juce::Colours::whitesmoke;
    }
    virtual void getSectionHeaderOutline(bool& top, bool& bottom)
    {
        top = true;
        bottom = true;
    }
    virtual int getRowHeight() { return 20; }
    virtual void selectedRowsChangedInSection(void*, int) {}
    virtual int getColumnAutoSizeWidthForSection(void*, int) { return 0; }

    // Rows past the default showing count; 0 when there is no limit.
    int getNumExtraRowsForSection(void* section)
    {
        const int n = getNumRowsForSection(section);
        const int d = getSectionDefaultShowingItemCount(section);
        return (d != 0 && d < n) ? n - d : 0;
    }
};

inline juce::String HierarchicalTableListBoxModel::getSectionHeaderShowMoreText(void* section)
{
    char buf[64];
    if (sectionShowsAll(section))
        std::snprintf(buf, sizeof buf, "Show First %d Results", getSectionDefaultShowingItemCount(section));
    else
        std::snprintf(buf, sizeof buf, "Show %d More", getNumExtraRowsForSection(section));
    return juce::String(buf);
}

} // namespace kiv
