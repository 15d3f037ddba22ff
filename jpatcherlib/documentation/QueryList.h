// The "querylist" box's view: the files and objects the file database knows,
// in thirteen fixed sections shared by every query list box, each row marked
// by the last text filter; only marked rows show.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv {

class QueryList : public CategoryListModel<t_catlistinfo> {
public:
    using CategoryListModel::CategoryListModel;

    int getNumSections() override;
    void *getSectionAtIndex(int i) override;
    juce::String getSectionHeaderName(void *s) override;
    void getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description) override;
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *s, int row) override;

    // The n-th marked row of a section, or null past them.
    static t_objectinfo *nthMarked(void *s, int n);

private:
    t_objectinfo *rowAt(void *s, int row) override { return nthMarked(s, row); }
    // Every shown header keeps its line, closed or open.
    bool headerBottomLine(void *) override { return true; }
};

class QueryListComponent : public CategoryListComponent<QueryList> {
public:
    using CategoryListComponent::CategoryListComponent;
};

namespace querylist {
// Lets go of the shared sections so that the next box builds them again
// (for the tests).
void reset();
} // namespace querylist

} // namespace kiv
