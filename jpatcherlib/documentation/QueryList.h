// The "querylist" box's view: the files and objects the file database knows,
// in thirteen fixed sections shared by every query list box, each row marked
// by the last text filter; only marked rows show.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/SectionedListBox.h"
#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv {

class QueryList : public HierarchicalListBoxModel {
public:
    explicit QueryList(t_object *box) : box(box) {}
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
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *s, int row) override;
    bool paintSectionRowItem(void *s, int row, juce::Graphics &g, int w, int h, bool selected) override;
    bool paintSectionHeader(void *s, juce::Graphics &g, int w, int h, bool selected) override;
    int getRowHeight() override { return 22; }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }
    juce::String getSectionDragSourceDescription(void *s, const juce::SparseSet<int> &rows) override;

    // The header's text, e.g. "patchers (4)".
    juce::String headerText(void *s);
    // The n-th marked row of a section, or null past them.
    static t_objectinfo *nthMarked(void *s, int n);

private:
    t_object *box;
};

class QueryListComponent : public juce::Component {
public:
    explicit QueryListComponent(t_object *box);
    ~QueryListComponent() override;

    HierarchicalListBox &getList() { return *list; }
    QueryList &getModel() { return model; }
    void forgetBox() { model.forgetBox(); }
    void resized() override;

private:
    QueryList model;
    std::unique_ptr<HierarchicalListBox> list;
};

namespace querylist {
// Lets go of the shared sections so that the next box builds them again
// (for the tests).
void reset();
} // namespace querylist

} // namespace kiv
