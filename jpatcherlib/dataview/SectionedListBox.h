// A list box whose rows are grouped into sections. Each section may show a
// header row (disclosure triangle, name, item count) and may be limited to its
// first few items with a "Show More" / "Show Less" control. All content and
// section state live in the model; the list box maps flat rows to
// (section, row in section) and routes clicks, keys, selection and painting.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "SectionedRows.h"

namespace kiv {

// The list box's model: each item drawn as an icon, a bold name and a
// description, unless the model paints or fills the row itself.
class HierarchicalListBoxModel : public SectionedModel {
public:
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual bool getSectionHeaderShowItemCount(void *) { return true; }
    virtual void getSectionItem(void *, int, juce::Image &icon, juce::String &name, juce::String &description);
    virtual juce::Font getSectionItemFont(void *, int) { return juce::Font("Arial", 13.0f, juce::Font::plain); }
    virtual void sectionShowingAllChanged(void *) {}
    virtual void sectionItemSelected(void *, int) {}
    virtual void sectionItemClicked(void *, int, juce::MouseEvent const &) {}
    virtual void sectionItemDoubleClicked(void *, int, juce::MouseEvent const &) {}
    // True when the model painted the row itself.
    virtual bool paintSectionRowItem(void *, int, juce::Graphics &, int, int, bool) { return false; }
    virtual bool paintSectionHeader(void *, juce::Graphics &, int, int, bool) { return false; }
    virtual void drawDisclosureTriangle(void *section, juce::Graphics &g, int width, int height, bool open,
                                        bool selected, bool keepColour);
    virtual void drawMoreOrLess(void *section, juce::Graphics &g, int width, int height);
    virtual juce::Component *refreshComponentForSectionRow(void *, int, bool, juce::Component *) { return nullptr; }
    virtual juce::Colour getSectionHeaderBackgroundColour(void *, bool) { return juce::Colour(0xFFD3D3D3); }
    virtual juce::Colour getSectionHeaderTextColour(void *, bool) { return juce::Colour(0xFF555555); }
    virtual bool otherKeyPressed(juce::KeyPress const &, int) { return false; }
    virtual bool getSelectionIsCircular() { return true; }
    virtual bool getTopIsSelectable() { return false; }
};

// What the sectioned rows ask of the model.
inline bool circularSelection(HierarchicalListBoxModel &m) { return m.getSelectionIsCircular(); }
inline bool topSelectable(HierarchicalListBoxModel &m) { return m.getTopIsSelectable(); }
inline void showsAllChanged(HierarchicalListBoxModel &m, void *section) { m.sectionShowingAllChanged(section); }

class HierarchicalListBox
    : public sectioned::SectionedBox<juce::ListBox, juce::ListBoxModel, HierarchicalListBoxModel> {
public:
    HierarchicalListBox(juce::String const &name, HierarchicalListBoxModel *model);
    ~HierarchicalListBox() override;

    void setModel(HierarchicalListBoxModel *model) { replaceModel(model); }

    // ListBoxModel
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, juce::MouseEvent const &e) override;
    void listBoxItemDoubleClicked(int row, juce::MouseEvent const &e) override;
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;

    // Up and down move the selection; other keys go to the model.
    bool otherKeyPressed(juce::KeyPress const &key, int lastRowSelected) override;

    bool isClickOnDisclosureTriangle(juce::MouseEvent const &e) const { return e.x < 18; }

private:
    JUCE_DECLARE_NON_COPYABLE(HierarchicalListBox)
};

} // namespace kiv
