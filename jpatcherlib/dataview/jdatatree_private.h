// The records of data trees and their items, and the tree components.
#ifndef KIV_JDATATREE_PRIVATE_H
#define KIV_JDATATREE_PRIVATE_H

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jdatatree.h"
#include "kiv/obj.h"

namespace kiv::datatree {
class DataTreeComponent;
class DataTreeItemComponent;
} // namespace kiv::datatree

struct _jdatatree {
    t_object ob;
    t_object *client;
    t_jdatatreeitem *root;
    kiv::datatree::DataTreeComponent *component; // null while no view shows the tree
    t_jdatatree_openclose_fn openclose;
    t_jdatatree_click_fn click;
    t_jdatatree_click_fn dblclick;
    t_jdatatree_select_fn select;
    t_jdatatree_gettext_fn gettext;
    t_jdatatree_gettextstyle_fn gettextstyle;
    t_jdatatree_gettextcolor_fn gettextcolor;
    t_jdatatree_paint_fn paint;
    t_jdatatree_subitems_fn subitems;
    // Every component this tree made that is still alive: a component of an
    // earlier view may outlive the tree, and must not call into it then.
    std::vector<juce::Component::SafePointer<kiv::datatree::DataTreeComponent>> *made;
};

struct _jdatatreeitem {
    t_object ob;
    symbol *name;
    void *data;
    kiv::datatree::DataTreeItemComponent *component; // owns this object
};

namespace kiv::datatree {

// The callbacks as a component keeps them.
struct Callbacks {
    t_jdatatree_openclose_fn openclose = nullptr;
    t_jdatatree_click_fn click = nullptr;
    t_jdatatree_click_fn dblclick = nullptr;
    t_jdatatree_select_fn select = nullptr;
    t_jdatatree_paint_fn paint = nullptr;
    t_jdatatree_gettext_fn gettext = nullptr;
    t_jdatatree_gettextcolor_fn gettextcolor = nullptr;
    t_jdatatree_gettextstyle_fn gettextstyle = nullptr;
    t_jdatatree_subitems_fn subitems = nullptr;
};

class DataTreeComponent : public juce::TreeView {
public:
    explicit DataTreeComponent(t_jdatatree *owner);
    // Detaches the root item and deletes it (with it every item below).
    ~DataTreeComponent() override;

    t_jdatatree *owner;
    t_object *patcherview = nullptr;
    Callbacks callbacks;

    // Depth first from the root, the first item holding that data pointer.
    t_jdatatreeitem *findItemByData(void *data);
};

class DataTreeItemComponent : public juce::TreeViewItem {
public:
    DataTreeItemComponent(t_jdatatreeitem *item, symbol *name, void *data);
    // Frees the item object ("free_cb").
    ~DataTreeItemComponent() override;

    bool mightContainSubItems() override;
    void itemOpennessChanged(bool isNowOpen) override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;

    t_jdatatreeitem *item; // null once the object went another way
    symbol *name;
    void *data;

private:
    // The tree component showing this item and the tree it belongs to.
    DataTreeComponent *tree() const;
};

// The item object of a tree item.
inline t_jdatatreeitem *itemOf(juce::TreeViewItem *t)
{
    auto *c = dynamic_cast<DataTreeItemComponent *>(t);
    return c ? c->item : nullptr;
}

} // namespace kiv::datatree

// The test box's folder walk, run by a tree shown for such a box: the root
// item with every item below it, or null.
t_jdatatreeitem *jdatatreetest_populate(t_object *box);
// True for a "jdatatreetest" box.
bool jdatatreetest_is(t_object *x);
// Registers the "jdatatreetest" box class.
void jdatatreetest_initclass(void);
// Registers the "fcb" box class.
void fcb_initclass(void);
// The number of sub-items and one of them (null outside).
long jdatatreeitem_getnumchildren(t_jdatatreeitem *item);
t_jdatatreeitem *jdatatreeitem_getchild(t_jdatatreeitem *item, long index);

#endif
