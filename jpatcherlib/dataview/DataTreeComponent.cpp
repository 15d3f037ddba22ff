// The tree view of a data tree and its items: everything an item shows or
// does is asked of, or told to, the tree's client through its callbacks.
#include <cstring>

#include "jpatcherlib/dataview/jdatatree_private.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::datatree {

DataTreeComponent::DataTreeComponent(t_jdatatree *o) : owner(o) {}

DataTreeComponent::~DataTreeComponent()
{
    // JUCE's TreeView does not own its root item, so the root is fetched and detached first, then
    // deleted here. Deleting it takes the sub-items with it, and their destructors free the
    // objects they hold.
    juce::TreeViewItem *root = getRootItem();
    setRootItem(nullptr);
    delete root;
}

namespace {

// Searches depth first, an item before its children, so with duplicate data the first item met
// from the top wins. An item whose object is gone is passed over, but its children are still
// searched.
t_jdatatreeitem *findIn(juce::TreeViewItem *t, void *data)
{
    if (!t)
        return nullptr;
    if (auto *c = dynamic_cast<DataTreeItemComponent *>(t); c && c->item && c->data == data)
        return c->item;
    for (int i = 0; i < t->getNumSubItems(); ++i)
        if (t_jdatatreeitem *found = findIn(t->getSubItem(i), data))
            return found;
    return nullptr;
}

} // namespace

t_jdatatreeitem *DataTreeComponent::findItemByData(void *data) { return findIn(getRootItem(), data); }

DataTreeItemComponent::DataTreeItemComponent(t_jdatatreeitem *i, symbol *n, void *d) : item(i), name(n), data(d)
{
    setLinesDrawnForSubItems(true);
}

// The tree item owns its object: the object goes with it.
DataTreeItemComponent::~DataTreeItemComponent()
{
    // Both links between item and object are cut before free_cb is sent, so code run by that
    // message finds no component to delete a second time.
    if (t_jdatatreeitem *x = item) {
        item = nullptr;
        x->component = nullptr;
        object_method(x, gensym("free_cb"));
    }
}

// Null covers an item outside a view, a view of another type and a tree without an owner, so
// callers need one test before they use the callbacks.
DataTreeComponent *DataTreeItemComponent::tree() const
{
    auto *t = dynamic_cast<DataTreeComponent *>(getOwnerView());
    return t && t->owner ? t : nullptr;
}

bool DataTreeItemComponent::mightContainSubItems()
{
    DataTreeComponent *t = tree();
    if (t && item && t->callbacks.subitems) {
        // Zero is the answer if the client writes nothing. Without a subitems callback the
        // children already added decide.
        char answer = 0;
        t->callbacks.subitems(t->owner, item, &answer);
        return answer != 0;
    }
    return getNumSubItems() > 0;
}

void DataTreeItemComponent::itemOpennessChanged(bool isNowOpen)
{
    if (DataTreeComponent *t = tree(); t && item && t->callbacks.openclose)
        t->callbacks.openclose(t->owner, item, isNowOpen ? 1 : 0);
}

void DataTreeItemComponent::paintItem(juce::Graphics &g, int width, int)
{
    DataTreeComponent *t = tree();
    // A client with a paint callback draws its rows itself, so nothing is drawn here, not even the
    // stripe or the selection.
    if (!getOwnerView() || (t && t->callbacks.paint))
        return;
    // Defaults for callbacks that are missing or write nothing: opaque black, plain style, and 1,
    // which is JUCE's left justification.
    t_jrgba colour{0, 0, 0, 1};
    int style = 0, alignment = 1;
    char *text = nullptr;
    long length = 0;
    if (t && item) {
        if (t->callbacks.gettextcolor)
            t->callbacks.gettextcolor(t->owner, item, &colour);
        if (t->callbacks.gettextstyle)
            t->callbacks.gettextstyle(t->owner, item, &style, &alignment);
        if (t->callbacks.gettext)
            t->callbacks.gettext(t->owner, item, &text, &length);
    }
    const juce::Rectangle<int> band(0, 0, width, 20);
    // Odd rows get a half-transparent stripe, and the selection is laid over it. The band is 20
    // pixels high whatever height the row is given.
    if (getRowNumberInTree() & 1) {
        g.setColour(juce::Colour(0xFFF0FFF0).withAlpha(0.5f));
        g.fillRect(band);
    }
    if (isSelected()) {
        g.setColour(juce::Colour(0xFFB0E0E6).withAlpha(0.5f));
        g.fillRect(band);
    }
    g.setFont(juce::Font("Arial", 14.0f, style & (juce::Font::bold | juce::Font::italic | juce::Font::underlined)));
    g.setColour(juce_color_from_jrgba(&colour));
    // A length counts at most up to the text's end.
    const juce::String shown =
        text ? juce::String::fromUTF8(text, length > 0 ? int(strnlen(text, size_t(length))) : -1)
             : juce::String::fromUTF8(name ? name->name : "");
    // Only the horizontal placement is the client's; the text sits in the
    // middle of the row.
    const int horizontal = alignment & (juce::Justification::left | juce::Justification::right |
                                        juce::Justification::horizontallyCentred);
    g.drawText(shown, band, juce::Justification(horizontal | juce::Justification::verticallyCentred), true);
    // The text came from the client's gettext and is released here after drawing, so the callback
    // must hand over a sysmem block it no longer needs. The fallback to the item's name allocates
    // nothing that needs freeing here.
    if (text)
        sysmem_freeptr(text);
}

void DataTreeItemComponent::itemClicked(const juce::MouseEvent &e)
{
    if (DataTreeComponent *t = tree(); t && item && t->callbacks.click)
        t->callbacks.click(t->owner, item, e.x, e.y);
}

void DataTreeItemComponent::itemDoubleClicked(const juce::MouseEvent &e)
{
    if (DataTreeComponent *t = tree(); t && item && t->callbacks.dblclick)
        t->callbacks.dblclick(t->owner, item, e.x, e.y);
}

void DataTreeItemComponent::itemSelectionChanged(bool isNowSelected)
{
    if (DataTreeComponent *t = tree(); t && item && t->callbacks.select)
        t->callbacks.select(t->owner, item, isNowSelected ? 1 : 0);
}

} // namespace kiv::datatree
