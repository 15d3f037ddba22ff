// Test models for the sectioned list box and table: sections described by a
// small record, every call the list box makes that a test wants to see kept
// as a line in a log ("clicked 1 3" = section index 1, row 3).
#pragma once

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/KivLookAndFeel.h"

namespace sectest {

// Supplies a configurable section model and some pixel and mouse helpers for list box and table
// tests. A test fills the sections vector; the overrides answer the component's questions from
// those records, write open and show-all changes back into them, and log the calls of interest. A
// section's handle is the address of its record, so the vector must not be resized while a
// component still holds handles.
struct Section {
    int items = 0;
    bool header = true;
    bool open = true;
    bool showAll = false;
    int limit = 20;
    bool selectable = false;
    std::string name = "S";
};

// Section handles are the records' addresses.
template <class Base> struct SectionsOf : Base {
    std::vector<Section> sections;
    std::vector<std::string> log;

    // Turns a handle back into its position by comparing addresses; a null or stale handle gives
    // -1, which then appears in the log line.
    int index(void *s) const
    {
        for (size_t i = 0; i < sections.size(); ++i)
            if (&sections[i] == s)
                return (int)i;
        return -1;
    }
    std::string at(void *s, int row) const { return std::to_string(index(s)) + " " + std::to_string(row); }

    int getNumSections() override { return (int)sections.size(); }
    void *getSectionAtIndex(int i) override
    {
        return i >= 0 && i < (int)sections.size() ? &sections[(size_t)i] : nullptr;
    }
    // Casts without a check, so the handle must be a live one from getSectionAtIndex, never null.
    Section &sec(void *s) { return *static_cast<Section *>(s); }
    bool sectionHeaderIsSelectable(void *s) override { return sec(s).selectable; }
    bool isSectionOpen(void *s) override { return sec(s).open; }
    void sectionSetOpen(void *s, bool open) override
    {
        // The state changes before the line is logged. With the second section closed the log
        // reads "setopen 1 0".
        sec(s).open = open;
        log.push_back("setopen " + std::to_string(index(s)) + " " + std::to_string(open));
    }
    bool sectionShowsAll(void *s) override { return sec(s).showAll; }
    void sectionSetShowsAll(void *s, bool all) override
    {
        sec(s).showAll = all;
        log.push_back("setshowsall " + std::to_string(index(s)) + " " + std::to_string(all));
    }
    bool isSectionHeaderVisible(void *s) override { return sec(s).header; }
    int getNumRowsForSection(void *s) override { return sec(s).items; }
    int getSectionDefaultShowingItemCount(void *s) override { return sec(s).limit; }
    juce::String getSectionHeaderName(void *s) override { return sec(s).name; }
    void topWasSelected() override { log.push_back("top"); }
    void sectionOpeningChanged(void *s) override { log.push_back("openingchanged " + std::to_string(index(s))); }
    void selectedRowsChangedInSection(void *s, int row) override { log.push_back("selected " + at(s, row)); }
};

// Two sections with visible headers: rows 0 (header), 1-3, 4 (header), 5-6.
inline std::vector<Section> twoSections()
{
    // Fields not set here keep their defaults, so both sections are open with a visible header
    // that cannot be selected.
    Section a;
    a.items = 3;
    a.name = "A";
    Section b;
    b.items = 2;
    b.name = "B";
    return {a, b};
}

inline int countPixels(juce::Image const &img, juce::Rectangle<int> r, bool (*pred)(juce::Colour))
{
    int n = 0;
    // Clipping to the image lets callers pass a rectangle that sticks out; one wholly outside
    // counts 0.
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += pred(img.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

inline bool isDark(juce::Colour c) { return c.getBrightness() < 0.5f; }

// Masks off the alpha byte, so colours compare as 0xRRGGBB whatever their opacity.
inline juce::uint32 rgb(juce::Image const &img, int x, int y) { return img.getPixelAt(x, y).getARGB() & 0xffffffu; }

inline juce::MouseEvent mouseAt(juce::Component &c, int x, int y)
{
    // Builds a single-click event without modifiers or a real click; the same point serves as
    // current and mouse-down position, so it does not look like a drag.
    auto src = juce::Desktop::getInstance().getMainMouseSource();
    juce::Point<float> p((float)x, (float)y);
    return juce::MouseEvent(src, p, {}, 0, 0, 0, 0, 0, &c, &c, juce::Time::getCurrentTime(), p,
                            juce::Time::getCurrentTime(), 1, false);
}

} // namespace sectest
