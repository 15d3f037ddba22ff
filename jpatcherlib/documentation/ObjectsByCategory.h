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
// Marks the rows of a list that pass the text filter (all of them for an
// empty text) and answers how many it marked.
t_atom_long markRows(struct _linklist *items, const char *text, bool (*passes)(t_objectinfo *, const char *));
// Text filters: the row's name starts with the text, or holds it.
bool nameStartsWith(t_objectinfo *o, const char *text);
bool nameContains(t_objectinfo *o, const char *text);
// A filter text kept whole in its field (none as empty), then given back.
symbol *keepFilterText(symbol *&field, symbol *text);
// A row drawn as the category lists draw theirs: its icon, name and
// description as the model gives them, on alternating backgrounds.
bool paintListRow(HierarchicalListBoxModel &model, void *s, int row, juce::Graphics &g, int w, int h, bool selected);
// A section header drawn as the category lists draw theirs.
void paintCategoryHeader(juce::Graphics &g, int w, int h, bool selected, const juce::String &title, bool open,
                         const juce::Font &font, const juce::String &more, bool bottomLine);

// The rows a section counts: all of them (array form) or those the last
// text filter marked (list forms).
inline t_atom_long rowsOf(const t_catinfo &c) { return c.count; }
inline t_atom_long rowsOf(const t_catlistinfo &c) { return c.markedcount; }
inline t_atom_long rowsOf(const t_refcatinfo &c) { return c.markedcount; }

// The model the category lists share over the sections their box keeps
// (Section: the box's section record): a section shows while it has rows,
// ten of them until it shows all; rows are drawn as paintListRow draws them,
// 22 pixels high, and the selection stops at both ends.
template <class Section> class CategoryListModel : public HierarchicalListBoxModel {
public:
    explicit CategoryListModel(t_object *box) : box(box) {}
    void forgetBox() { box = nullptr; }

    bool isSectionOpen(void *s) override { return sectionOf(s)->open != 0; }
    void sectionSetOpen(void *s, bool open) override { sectionOf(s)->open = open ? 1 : 0; }
    bool sectionShowsAll(void *s) override { return sectionOf(s)->showsall != 0; }
    void sectionSetShowsAll(void *s, bool all) override { sectionOf(s)->showsall = all ? 1 : 0; }
    bool isSectionHeaderVisible(void *s) override { return rowsOf(*sectionOf(s)) > 0; }
    int getNumRowsForSection(void *s) override { return int(rowsOf(*sectionOf(s))); }
    int getSectionDefaultShowingItemCount(void *) override { return 10; }
    int getRowHeight() override { return 22; }
    bool getSelectionIsCircular() override { return false; }

    bool paintSectionRowItem(void *s, int row, juce::Graphics &g, int w, int h, bool selected) override
    {
        return paintListRow(*this, s, row, g, w, h, selected);
    }

    bool paintSectionHeader(void *s, juce::Graphics &g, int w, int h, bool selected) override
    {
        const juce::String more = sectionShowsMoreOrLess(s) ? getSectionHeaderShowMoreText(s) : juce::String();
        paintCategoryHeader(g, w, h, selected, headerText(s), isSectionOpen(s), getSectionHeaderFont(s), more,
                            headerBottomLine(s));
        return true;
    }

    juce::String getSectionDragSourceDescription(void *s, const juce::SparseSet<int> &rows) override
    {
        return rows.isEmpty() ? juce::String() : dragTextFor(rowAt(s, rows[0]));
    }

    // The header's text, e.g. "Messages (12)".
    virtual juce::String headerText(void *s)
    {
        return getSectionHeaderName(s) + " (" + juce::String(rowsOf(*sectionOf(s))) + ")";
    }

protected:
    static Section *sectionOf(void *s) { return static_cast<Section *>(s); }
    // The row-th row a section shows, or null past them.
    virtual t_objectinfo *rowAt(void *s, int row) = 0;
    // The line under a header: while it is open on rows.
    virtual bool headerBottomLine(void *s) { return isSectionOpen(s) && rowsOf(*sectionOf(s)) > 0; }

    t_object *box;
};

// A category list's view: the sectioned list of its model, on the box's own
// background.
template <class Model> class CategoryListComponent : public juce::Component {
public:
    explicit CategoryListComponent(t_object *box) : model(box)
    {
        list = std::make_unique<HierarchicalListBox>(juce::String(), &model);
        addAndMakeVisible(*list);
        list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    }
    ~CategoryListComponent() override { list.reset(); }

    HierarchicalListBox &getList() { return *list; }
    Model &getModel() { return model; }
    void forgetBox() { model.forgetBox(); }
    void resized() override { list->setBounds(getLocalBounds()); }

    // Lays the rows out again after the model's sections changed.
    void rowsChanged()
    {
        list->updateContent();
        list->repaint();
    }

protected:
    Model model;
    std::unique_ptr<HierarchicalListBox> list;
};

class ObjectsByCategory : public CategoryListModel<t_catinfo> {
public:
    using CategoryListModel::CategoryListModel;

    int getNumSections() override;
    void *getSectionAtIndex(int i) override;
    void sectionSetOpen(void *s, bool open) override;
    void sectionSetShowsAll(void *s, bool all) override;
    juce::String getSectionHeaderName(void *s) override;
    void getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description) override;
    void sectionItemClicked(void *s, int row, const juce::MouseEvent &e) override;
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &e) override;
    void selectedRowsChangedInSection(void *s, int row) override;

    // The header's text, e.g. "Math (10 of 25)".
    juce::String headerText(void *s) override;

private:
    t_objectinfo *rowAt(void *s, int row) override;
};

class ObjectsByCategoryComponent : public CategoryListComponent<ObjectsByCategory> {
public:
    using CategoryListComponent::CategoryListComponent;

    bool isFirstFill() const { return firstFill; }
    void filled() { firstFill = false; }

    void discloseAllCategories();
    void discloseCategory(symbol *name);
    void saveCategoryOpennessStates();
    void restoreCategoryOpennessStates();

private:
    bool firstFill = true;
};

} // namespace kiv
