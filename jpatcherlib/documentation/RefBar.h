// The "refbar" box's view: the reference of one class (or a dictionary of
// operator categories) as sectioned rows, each section's rows being the
// entries the last text filter marked.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/SectionedListBox.h"
#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv {

class RefBar : public HierarchicalListBoxModel {
public:
    explicit RefBar(t_object *box) : box(box) {}
    void forgetBox() { box = nullptr; }

    int getNumSections() override;
    void *getSectionAtIndex(int i) override;
    bool isSectionOpen(void *s) override;
    void sectionSetOpen(void *s, bool open) override;
    bool sectionShowsAll(void *s) override;
    void sectionSetShowsAll(void *s, bool all) override;
    bool isSectionHeaderVisible(void *s) override;
    int getNumRowsForSection(void *s) override;
    juce::String getSectionHeaderName(void *s) override;
    int getSectionDefaultShowingItemCount(void *) override { return 10; }
    void getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description) override;
    void sectionItemClicked(void *s, int row, const juce::MouseEvent &e) override;
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *s, int row) override;
    bool paintSectionRowItem(void *s, int row, juce::Graphics &g, int w, int h, bool selected) override;
    bool paintSectionHeader(void *s, juce::Graphics &g, int w, int h, bool selected) override;
    int getRowHeight() override { return 22; }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }
    juce::String getSectionDragSourceDescription(void *s, const juce::SparseSet<int> &rows) override;

    // The header's text, e.g. "Messages (12)".
    juce::String headerText(void *s);
    static t_objectinfo *nthMarked(void *s, int n);

private:
    t_object *box;
};

class RefBarComponent : public juce::Component {
public:
    explicit RefBarComponent(t_object *box);
    ~RefBarComponent() override;

    HierarchicalListBox &getList() { return *list; }
    RefBar &getModel() { return model; }
    void forgetBox() { model.forgetBox(); }
    void resized() override;

private:
    RefBar model;
    std::unique_ptr<HierarchicalListBox> list;
};

} // namespace kiv
