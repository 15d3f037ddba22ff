// The "refbar" box's view: the reference of one class (or a dictionary of
// operator categories) as sectioned rows, each section's rows being the
// entries the last text filter marked.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv {

class RefBar : public CategoryListModel<t_refcatinfo> {
public:
    using CategoryListModel::CategoryListModel;

    int getNumSections() override;
    void *getSectionAtIndex(int i) override;
    juce::String getSectionHeaderName(void *s) override;
    void getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description) override;
    void sectionItemClicked(void *s, int row, const juce::MouseEvent &e) override;
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *s, int row) override;

    static t_objectinfo *nthMarked(void *s, int n);

private:
    t_objectinfo *rowAt(void *s, int row) override { return nthMarked(s, row); }
};

class RefBarComponent : public CategoryListComponent<RefBar> {
public:
    using CategoryListComponent::CategoryListComponent;
};

} // namespace kiv
