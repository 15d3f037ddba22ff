// The model of a sectioned table (HierarchicalTableListBox): sections with
// optional header rows that open and close, a default number of shown rows
// with a toggle to show more, and the cells of item rows. Sections are opaque
// handles chosen by the model; a row in a section of -1 is the header. Every
// operation has a default, so a model overrides only what it needs.
#pragma once

#include <cstdio>

#include <juce_gui_basics/juce_gui_basics.h>

#include "SectionedRows.h"

namespace kiv {

class HierarchicalTableListBoxModel : public SectionedModel {
public:
    // Read directly by the table.
    bool selectionIsCircular = true;
    bool topIsSelectable = false;

    virtual juce::String getSectionHeaderShowMoreText(void *section)
    {
        char text[64];
        if (sectionShowsAll(section))
            std::snprintf(text, sizeof text, "Show First %d Results", getSectionDefaultShowingItemCount(section));
        else
            std::snprintf(text, sizeof text, "Show %d More", getNumExtraRowsForSection(section));
        return juce::String(text);
    }
    virtual void paintSectionCell(juce::Graphics &, void *, int, int, int, int, bool) {}
    virtual void paintSectionRowBackground(juce::Graphics &, void *, int, int, int, bool) {}
    virtual juce::Component *refreshComponentForSectionCell(void *, int, int, bool, juce::Component *) { return nullptr; }
    virtual void sectionShowsAllChanged(void *) {}
    virtual void sectionCellClicked(void *, int, int, juce::MouseEvent const &) {}
    virtual void sectionCellDoubleClicked(void *, int, int, juce::MouseEvent const &) {}
    virtual void backgroundClicked() {}
    virtual void sortOrderChanged(int, bool) {}
    virtual juce::String getSectionCellTooltip(void *, int, int) { return {}; }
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
    virtual void getSectionHeaderOutline(bool &top, bool &bottom)
    {
        top = true;
        bottom = true;
    }
    virtual int getColumnAutoSizeWidthForSection(void *, int) { return 0; }
};

} // namespace kiv
