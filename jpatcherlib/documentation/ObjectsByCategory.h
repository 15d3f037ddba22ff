// The "obc" box's view: the object catalogue as a sectioned list, one
// section per category and one row per object, filled by the box's filter.
// The box keeps the sections; the model reads them and reports what the
// user does to the box's observers.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/SectionedListBox.h"
#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv {

// A section header's count: all its rows, or the rows shown "of" all of
// them while it shows only the first ones and has more.
juce::String sectionCountText(t_atom_long rows, bool showsAll, int showing);

// What the category lists share about rows: a new row of "obc_objectinfo"
// (the class registered when needed), a row's name, description (its
// digest, asked of the class information while it has none) and the icon
// of a file kind, and the drag text of a row (a drag that never starts is
// let go once the gesture has had its chance).
t_objectinfo *newObjectInfo(symbol *name, symbol *dragrole);
void describeRow(t_objectinfo *o, symbol *iconKind, juce::Image &icon, juce::String &name,
                 juce::String &description);
juce::String dragTextFor(t_objectinfo *o);
// The n-th row of a list that the last text filter marked, or null past them.
t_objectinfo *nthMarkedRow(struct _linklist *items, int n);
// A row drawn as the category lists draw theirs: its icon, name and
// description as the model gives them, on alternating backgrounds.
bool paintListRow(HierarchicalListBoxModel &model, void *s, int row, juce::Graphics &g, int w, int h, bool selected);

class ObjectsByCategory : public HierarchicalListBoxModel {
public:
    explicit ObjectsByCategory(t_object *box) : box(box) {}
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
    juce::String getSectionDragSourceDescription(void *s, const juce::SparseSet<int> &rows) override;

    // The header's text, e.g. "Math (10 of 25)".
    juce::String headerText(void *s);

private:
    t_objectinfo *rowOf(void *s, int row) const;
    t_object *box;
};

class ObjectsByCategoryComponent : public juce::Component {
public:
    explicit ObjectsByCategoryComponent(t_object *box);
    ~ObjectsByCategoryComponent() override;

    HierarchicalListBox &getList() { return *list; }
    ObjectsByCategory &getModel() { return model; }
    bool isFirstFill() const { return firstFill; }
    void filled() { firstFill = false; }
    void forgetBox() { model.forgetBox(); }

    void discloseAllCategories();
    void discloseCategory(symbol *name);
    void saveCategoryOpennessStates();
    void restoreCategoryOpennessStates();

    void resized() override;

private:
    ObjectsByCategory model;
    std::unique_ptr<HierarchicalListBox> list;
    bool firstFill = true;
};

} // namespace kiv
