// Data trees and their items: the objects a client holds, and the calls
// that reach the tree component while a patcher view shows one.
#include <algorithm>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/jdatatree_private.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using kiv::datatree::DataTreeComponent;
using kiv::datatree::DataTreeItemComponent;
using kiv::objsys::as_method;

namespace {

t_class *s_tree = nullptr;
t_class *s_item = nullptr;

void detachRoot(t_jdatatree *x)
{
    if (x->root)
        object_detach_byptr(x, x->root);
}

void copyCallbacks(t_jdatatree *x, DataTreeComponent *c)
{
    c->callbacks.openclose = x->openclose;
    c->callbacks.click = x->click;
    c->callbacks.dblclick = x->dblclick;
    c->callbacks.select = x->select;
    c->callbacks.paint = x->paint;
    c->callbacks.gettext = x->gettext;
    c->callbacks.gettextcolor = x->gettextcolor;
    c->callbacks.gettextstyle = x->gettextstyle;
    c->callbacks.subitems = x->subitems;
}

// The setters store into the tree and into the component showing it.
void syncCallbacks(t_jdatatree *x)
{
    if (x && x->component)
        copyCallbacks(x, x->component);
}

void *tree_notify(t_jdatatree *x, symbol *, symbol *, void *sender, void *)
{
    if (sender && sender == x->root) {
        detachRoot(x);
        x->root = nullptr;
    }
    return nullptr;
}

void tree_free(t_jdatatree *x)
{
    detachRoot(x);
    x->root = nullptr;
    // Components of its views may outlive it: they stop calling into it.
    if (x->made) {
        for (auto &c : *x->made)
            if (DataTreeComponent *comp = c.getComponent()) {
                comp->owner = nullptr;
                comp->callbacks = {};
            }
        delete x->made;
        x->made = nullptr;
    }
    x->component = nullptr;
}

void *item_free_cb(t_jdatatreeitem *x)
{
    post("freeing jdatatreeitem (callback from Component)");
    x->component = nullptr;
    object_free(x);
    return nullptr;
}

// The tree item stays with the tree view; it only forgets the object.
void item_free(t_jdatatreeitem *x)
{
    if (x->component)
        x->component->item = nullptr;
    x->component = nullptr;
}

} // namespace

KIV_BEGIN_C

void jdatatree_initclass(void)
{
    if (s_tree)
        return;
    t_class *item = class_new("jdatatreeitem", nullptr, as_method(item_free), sizeof(t_jdatatreeitem), nullptr, 0);
    t_class *tree = class_new("jdatatree", as_method(jdatatree_new), as_method(tree_free), sizeof(t_jdatatree),
                              nullptr, 0);
    if (!item || !tree)
        return;
    class_addmethod(item, as_method(item_free_cb), "free_cb", A_CANT, 0);
    class_register(CLASS_NOBOX, item);
    class_addmethod(tree, as_method(tree_notify), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, tree);
    s_item = item;
    s_tree = tree;
    jdatatreetest_initclass();
}

t_jdatatree *jdatatree_new(void)
{
    if (!s_tree)
        jdatatree_initclass();
    auto *x = s_tree ? static_cast<t_jdatatree *>(object_alloc(s_tree)) : nullptr;
    if (!x)
        return nullptr;
    x->client = nullptr;
    x->root = nullptr;
    x->component = nullptr;
    x->openclose = nullptr;
    x->click = x->dblclick = nullptr;
    x->select = nullptr;
    x->gettext = nullptr;
    x->gettextstyle = nullptr;
    x->gettextcolor = nullptr;
    x->paint = nullptr;
    x->subitems = nullptr;
    x->made = new std::vector<juce::Component::SafePointer<DataTreeComponent>>();
    return x;
}

void jdatatree_setclient(t_jdatatree *x, t_object *client)
{
    if (x)
        x->client = client;
}

t_object *jdatatree_getclient(t_jdatatree *x) { return x ? x->client : nullptr; }

t_jdatatreeitem *jdatatree_getrootitem(t_jdatatree *x) { return x ? x->root : nullptr; }

void jdatatree_setrootitem(t_jdatatree *x, t_jdatatreeitem *item)
{
    if (!x || !x->component)
        return;
    if (x->root && x->root != item) {
        detachRoot(x);
        x->root = nullptr;
    }
    if (item && item->component) {
        x->component->setRootItem(item->component);
        if (x->root != item) {
            x->root = item;
            object_attach_byptr_register(x, item, CLASS_NOBOX);
        }
    } else {
        x->component->setRootItem(nullptr);
        x->root = nullptr;
    }
}

void jdatatree_setrootitemvisible(t_jdatatree *x, long visible)
{
    if (x && x->component)
        x->component->setRootItemVisible(visible != 0);
}

void jdatatree_patchervis(t_jdatatree *x, t_object *view)
{
    if (!x)
        return;
    auto *c = new DataTreeComponent(x);
    c->patcherview = view;
    if (view)
        object_method(view, gensym("setcontainedcomponent"), x->client, c);
    x->component = c;
    x->made->erase(std::remove_if(x->made->begin(), x->made->end(), [](auto &p) { return p == nullptr; }),
                   x->made->end());
    x->made->emplace_back(c);
    // The only client that builds items is the test box.
    t_jdatatreeitem *root = jdatatreetest_is(x->client) ? jdatatreetest_populate(x->client) : nullptr;
    jdatatree_setrootitem(x, root);
    copyCallbacks(x, c);
}

void jdatatree_patcherinvis(t_jdatatree *x, t_object *)
{
    if (!x)
        return;
    detachRoot(x);
    x->root = nullptr;
    x->component = nullptr;
}

void jdatatree_set_openclose_method(t_jdatatree *x, t_jdatatree_openclose_fn fn)
{
    if (!x)
        return;
    x->openclose = fn;
    syncCallbacks(x);
}

void jdatatree_set_click_method(t_jdatatree *x, t_jdatatree_click_fn fn)
{
    if (!x)
        return;
    x->click = fn;
    syncCallbacks(x);
}

void jdatatree_set_dblclick_method(t_jdatatree *x, t_jdatatree_click_fn fn)
{
    if (!x)
        return;
    x->dblclick = fn;
    syncCallbacks(x);
}

void jdatatree_set_select_method(t_jdatatree *x, t_jdatatree_select_fn fn)
{
    if (!x)
        return;
    x->select = fn;
    syncCallbacks(x);
}

void jdatatree_set_paint_method(t_jdatatree *x, t_jdatatree_paint_fn fn)
{
    if (!x)
        return;
    x->paint = fn;
    syncCallbacks(x);
}

void jdatatree_set_gettext_method(t_jdatatree *x, t_jdatatree_gettext_fn fn)
{
    if (!x)
        return;
    x->gettext = fn;
    syncCallbacks(x);
}

void jdatatree_set_gettextstyle_method(t_jdatatree *x, t_jdatatree_gettextstyle_fn fn)
{
    if (!x)
        return;
    x->gettextstyle = fn;
    syncCallbacks(x);
}

void jdatatree_set_gettextcolor_method(t_jdatatree *x, t_jdatatree_gettextcolor_fn fn)
{
    if (!x)
        return;
    x->gettextcolor = fn;
    syncCallbacks(x);
}

void jdatatree_set_subitems_method(t_jdatatree *x, t_jdatatree_subitems_fn fn)
{
    if (!x)
        return;
    x->subitems = fn;
    syncCallbacks(x);
}

t_jdatatreeitem *jdatatreeitem_new(symbol *name, void *data)
{
    if (!s_item)
        jdatatree_initclass();
    auto *x = s_item ? static_cast<t_jdatatreeitem *>(object_alloc(s_item)) : nullptr;
    if (!x)
        return nullptr;
    x->name = name ? name : gensym("");
    x->data = data;
    x->component = new DataTreeItemComponent(x, x->name, data);
    return x;
}

symbol *jdatatreeitem_getname(t_jdatatreeitem *x) { return x ? x->name : nullptr; }

void *jdatatreeitem_getdata(t_jdatatreeitem *x) { return x ? x->data : nullptr; }

void jdatatreeitem_addchild(t_jdatatreeitem *x, t_jdatatreeitem *child)
{
    jdatatreeitem_addchild_atindex(x, child, -1);
}

void jdatatreeitem_addchild_atindex(t_jdatatreeitem *x, t_jdatatreeitem *child, long index)
{
    // An item already placed stays where it is: a tree item has one owner.
    if (!x || !x->component || !child || !child->component || child == x)
        return;
    if (child->component->getParentItem() || child->component->getOwnerView())
        return;
    x->component->addSubItem(child->component, int(index));
}

void jdatatreeitem_removechild_atindex(t_jdatatreeitem *x, long index)
{
    if (x && x->component && index >= 0 && index < x->component->getNumSubItems())
        x->component->removeSubItem(int(index), true);
}

long jdatatreeitem_getindex(t_jdatatreeitem *x)
{
    if (!x || !x->component || !x->component->getParentItem())
        return -1;
    return x->component->getIndexInParent();
}

KIV_END_C

long jdatatreeitem_getnumchildren(t_jdatatreeitem *x)
{
    return x && x->component ? x->component->getNumSubItems() : 0;
}

t_jdatatreeitem *jdatatreeitem_getchild(t_jdatatreeitem *x, long index)
{
    if (!x || !x->component || index < 0 || index >= x->component->getNumSubItems())
        return nullptr;
    return kiv::datatree::itemOf(x->component->getSubItem(int(index)));
}
