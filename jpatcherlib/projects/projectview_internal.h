// projectview: a TreeView of category headers and item rows whose content
// comes entirely from messages to a client object. Included by the box's
// units and by the tests.
//
// The client answers named messages (object_method, pointer and integer
// arguments, answer in the return value; 0 when it lacks the method):
//   getnumcategories()                                  -> count
//   getcategoryreference(long i)                        -> void *ref
//   getnumitemsforcategory(void *ref)                   -> count
//   getitemincategory(ref, long i, char **name, char **kind, long *flags)
//   getcategoryheadername(ref, char **name)
//   categoryitemclicked / categoryitemdoubleclicked / categoryitemselected (ref, long i)
//   headeritemclicked / headeritemselected (ref)
//   getcontextualmenu(ref, long i, long *count, symbol ***labels)   labels from sysmem_newptr
//   contextualmenuresult(ref, long i, long choice)
//   getheadercontextualmenu(ref, long *count, symbol ***labels)
//   headercontextualmenuresult(ref, long choice)
//   getitempathname(ref, long i, char **text)
//   getdragdescription(ref, long i, symbol **name, symbol **role)   nonzero: drag
//   candropfiles / dropfiles (ref, long i, long count, t_atom *paths)
//   acceptsdrag / dragdrop (ref, long i, t_object *drag)
//   regenerate_cacheselection(ref, long i), regenerate_restoreselection()
//   deleteitem(ref, long i)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jbox.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/obj.h"

namespace kiv::projectview {

class ProjectViewComponent;
class ProjectCategoryHeaderItem;

struct t_projectview {
    t_jbox b;
    // The component of the view made last; its view's box component owns
    // it (and through it the root item).
    juce::Component::SafePointer<ProjectViewComponent> *component;
    t_atom_long model;
    symbol *dragrole;
    symbol *name;
    t_object *view;
    t_object *ownmodel; // the test model this box made, freed with it
    // Every component it made, told when the box goes.
    std::vector<juce::Component::SafePointer<ProjectViewComponent>> *made;
};


// Sends msg to a known client; 0 for anyone else (or a missing method).
template <class... Args>
t_atom_long send(t_object *client, const char *msg, Args... args)
{
    if (!isClient(client))
        return 0;
    return t_atom_long(reinterpret_cast<t_ptr_int>(object_method(client, gensym(msg), args...)));
}

// The row height shared by every project view box, and as item rows take it.
double rowHeight();
void setRowHeight(double h);
int itemRowHeight();
inline constexpr int kHeaderHeight = 22;
inline constexpr int kOpenCloseWidth = 25;

// How the style flags of "getitemincategory" draw a row.
struct RowStyle {
    bool bold = false, italic = false, implicit = false, frame = false;
    float opacity = 1.0f;
    juce::Colour text;
};
RowStyle rowStyle(long flags, bool selected);
// The row's label: the name cut to the label buffer, the implicit suffix
// after it (cut at the buffer's end, never inside a character).
juce::String rowLabel(const char *name, long flags);
inline constexpr size_t kLabelBytes = 2048;

// The test model ("pv_fakedata"), its owner the box.
void initTestModel();
t_object *newTestModel(t_object *owner);

class ProjectCategoryHeaderItem;

class ProjectViewComponent : public juce::Component {
public:
    ProjectViewComponent(t_object *owner, t_object *patcherview, t_object *client);
    ~ProjectViewComponent() override;

    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void resized() override;

    // An item row's reference and index; false (outputs untouched) otherwise.
    bool getSelection(void **ref, t_atom_long *index) const;
    void restoreSelection(void *ref, t_atom_long index);
    void deselectSelection();
    void regenerateTree();
    void showTreeView();
    void hideTreeView();
    // "size": rows take the shared height at the next layout.
    void rowHeightChanged();

    ProjectCategoryHeaderItem *getRoot() const { return root.get(); }
    juce::TreeView *getTree() const { return tree.get(); }
    t_object *getOwner() const { return owner; }
    t_object *getPatcherview() const { return patcherview; }
    t_object *getClient() const { return client; }
    // The box goes before its view's component: nothing reaches it again.
    void forgetOwner() { owner = nullptr; }

private:
    class OpenCloseStrip;
    std::unique_ptr<ProjectCategoryHeaderItem> root;
    std::unique_ptr<juce::TreeView> tree;
    std::unique_ptr<OpenCloseStrip> strip;
    t_object *owner;
    t_object *patcherview;
    t_object *client;
};

// What a row shares: its component, client, category reference and index.
struct RowData {
    ProjectViewComponent *component;
    t_object *client;
    void *ref;
    int index;
};

class ProjectCategoryHeaderItem : public juce::TreeViewItem {
public:
    ProjectCategoryHeaderItem(const RowData &d, bool isRoot) : row(d), root(isRoot) {}
    bool mightContainSubItems() override { return true; }
    void itemOpennessChanged(bool) override {}
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return kHeaderHeight; }
    void paintItem(juce::Graphics &g, int w, int h) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour background,
                              bool isMouseOver) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int insertIndex) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int insertIndex) override;

    const RowData &data() const { return row; }
    bool isRoot() const { return root; }

private:
    RowData row;
    bool root;
};

class ProjectItem : public juce::TreeViewItem {
public:
    explicit ProjectItem(const RowData &d) : row(d) {}
    bool mightContainSubItems() override { return false; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return itemRowHeight(); }
    void paintItem(juce::Graphics &g, int w, int h) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::String getTooltip() override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int insertIndex) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int insertIndex) override;

    const RowData &data() const { return row; }

private:
    RowData row;
};

} // namespace kiv::projectview
