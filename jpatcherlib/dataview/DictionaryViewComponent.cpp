/*
 * Turns a dictionary into a tree of rows and shows it in a JUCE tree view. regenerateTree empties
 * the hidden root and refills it through addDictionary and addArray, which call each other for
 * nested content. Plain values and arrays without objects become leaves; dictionaries and arrays
 * that hold objects become branches. A leaf keeps its own copy of an array, so the rows show the
 * state at the last regenerateTree and do not follow later changes.
 */
#include "jpatcherlib/dataview/DictionaryViewComponent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace kiv::dictview {

namespace {

const juce::Colour kOddRow(243, 246, 250);
const juce::Colour kTriangle(60, 60, 60);
constexpr int kTextX = 5;
// Counts bytes without the terminator, so buffers built on it add one.
constexpr size_t kMaxText = 511;

juce::Font labelFont() { return juce::Font("Arial", 13.0f, juce::Font::plain); }

// The limit is in UTF-8 bytes, so accented characters use up more than one: with a limit of 511, a
// text of 600 plain letters keeps its first 511.
juce::String clipped(const char *text, size_t max)
{
    return juce::String::fromUTF8(text, int(std::min(std::strlen(text), max)));
}

// gensym gives the same symbol for the same name, so comparing pointers is enough. A null object
// belongs to no class.
bool isClass(t_object *o, const char *name) { return o && object_classname(o) == gensym(name); }

// The text of atoms as shown: symbols unquoted, at most 511 characters.
juce::String atomsText(long ac, const t_atom *av)
{
    char *text = nullptr;
    long size = 0;
    if (ac <= 0 || atom_gettext(ac, av, &size, &text, 0x2) != KERNEL_ERR_NONE || !text)
        return {};
    juce::String s = clipped(text, kMaxText);
    // atom_gettext allocated the buffer and the caller has to free it, which can happen now that
    // the string holds a copy.
    sysmem_freeptr(text);
    return s;
}

void addLeafSymbol(juce::TreeViewItem &parent, const juce::String &label, const char *text)
{
    t_atom a;
    atom_setsym(&a, gensym(clipped(text, 255).toRawUTF8()));
    // The parent takes ownership of the new item and deletes it with its other sub-items.
    parent.addSubItem(new LeafItem(label, a));
}

} // namespace

void paintRowBackground(juce::TreeViewItem &item, juce::Graphics &g)
{
    // The clip reaches into the left margin, so this covers the indentation.
    g.fillAll(item.getRowNumberInTree() % 2 ? kOddRow : juce::Colours::white);
}

// ---- BranchItem ----

BranchItem::BranchItem(juce::String text) : label(std::move(text)) { setDrawsInLeftMargin(true); }

void BranchItem::paintItem(juce::Graphics &g, int width, int height)
{
    paintRowBackground(*this, g);
    g.setColour(juce::Colours::black);
    g.setFont(labelFont());
    g.drawText(label, kTextX, 0, width - kTextX, height, juce::Justification::centredLeft, true);
}

// Draws a triangle centred on the row's height, pointing down for an open branch and right for a
// closed one.
void BranchItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour, bool)
{
    const float x = area.getX(), c = area.getY() + area.getHeight() / 2;
    juce::Path p;
    if (isOpen())
        p.addTriangle(x + 9, c - 4, x + 13.5f, c + 4, x + 18, c - 4);
    else
        p.addTriangle(x + 10, c - 4.5f, x + 17, c, x + 10, c + 4.5f);
    g.setColour(kTriangle);
    g.fillPath(p);
}

// ---- LeafItem ----

LeafItem::LeafItem(juce::String text, const t_atom &v) : label(std::move(text)), value(v)
{
    setDrawsInLeftMargin(true);
    // The copied atom still points to the caller's array, so the leaf makes a duplicate to own. An
    // object passed in here must be an atomarray: others are not duplicated, yet the destructor
    // would free them.
    if (atom_gettype(&value) == A_OBJ && isClass(static_cast<t_object *>(atom_getobj(&value)), "atomarray"))
        atom_setobj(&value, atomarray_duplicate(static_cast<t_atomarray *>(atom_getobj(&value))));
}

LeafItem::~LeafItem()
{
    if (atom_gettype(&value) == A_OBJ)
        if (auto *o = static_cast<t_object *>(atom_getobj(&value)))
            object_free(o);
}

// An array's atoms are joined into one text, and a single value is treated as a list of one. An
// array that cannot be read gives an empty text.
juce::String LeafItem::getValueText() const
{
    if (atom_gettype(&value) == A_OBJ) {
        long ac = 0;
        t_atom *av = nullptr;
        auto *array = static_cast<t_atomarray *>(atom_getobj(&value));
        if (!array || atomarray_getatoms(array, &ac, &av) != KERNEL_ERR_NONE)
            return {};
        return atomsText(ac, av);
    }
    return atomsText(1, &value);
}

void LeafItem::paintItem(juce::Graphics &g, int, int height)
{
    paintRowBackground(*this, g);
    const juce::Font plain = labelFont(), bold = plain.boldened();
    char head[kMaxText + 1];
    // The label is cut to fit the buffer, so a very long key can lose its colon as well.
    std::snprintf(head, sizeof head, "%s: ", label.toRawUTF8());
    const juce::String labelText = juce::String::fromUTF8(head), valueText = getValueText();
    const int labelWidth = plain.getStringWidth(labelText), valueWidth = bold.getStringWidth(valueText);
    g.setColour(juce::Colours::black);
    g.setFont(plain);
    g.drawText(labelText, kTextX, 0, labelWidth + 1, height, juce::Justification::centredLeft, false);
    g.setFont(bold);
    g.drawText(valueText, labelWidth + kTextX, 0, valueWidth + 1, height, juce::Justification::centredLeft, false);
    // The 10 covers the gap on the left and 5 pixels on the right: a label of 40 and a value of 60
    // give 110.
    const int width = labelWidth + valueWidth + 10;
    // A new layout is requested only when the width changed. Without this test each paint would
    // ask for a layout, which would lead to another paint.
    if (width != itemWidth) {
        itemWidth = width;
        // The tree learns widths when it lays out; a wider leaf makes it
        // scroll sideways after the next one.
        if (juce::TreeView *owner = getOwnerView())
            juce::MessageManager::callAsync([tree = juce::Component::SafePointer<juce::TreeView>(owner)] {
                // The call runs later, when the tree or its root may be gone, so both are tested
                // first.
                if (tree && tree->getRootItem())
                    tree->getRootItem()->treeHasChanged();
            });
    }
}

// ---- building ----

void addDictionary(juce::TreeViewItem &parent, t_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < n; ++i) {
        t_atom a;
        // An entry that cannot be read is left out, and the remaining keys are still added.
        if (dictionary_getatom(d, keys[i], &a) != KERNEL_ERR_NONE)
            continue;
        const juce::String key = juce::String::fromUTF8(keys[i]->name);
        switch (atom_gettype(&a)) {
        case A_LONG:
        case A_FLOAT:
        case A_SYM:
            parent.addSubItem(new LeafItem(key, a));
            break;
        case A_OBJ: {
            auto *o = static_cast<t_object *>(atom_getobj(&a));
            if (!o)
                break;
            if (isClass(o, "dictionary")) {
                auto *branch = new BranchItem(key);
                // The branch belongs to its parent from here on, and the recursion then fills it.
                parent.addSubItem(branch);
                addDictionary(*branch, reinterpret_cast<t_dictionary *>(o));
            } else if (isClass(o, "atomarray")) {
                // No branch is made here, because addArray decides whether the array becomes a
                // leaf or a branch.
                addArray(parent, key, reinterpret_cast<t_atomarray *>(o));
            } else {
                // Other objects get a warning and no row, whereas addArray shows them as a
                // placeholder.
                kiv_warn("unknown dictionary element type %s", object_classname(o)->name);
            }
            break;
        }
        default:
            break;
        }
    }
    // The key list was allocated by the dictionary call and goes back here, so the loop above must
    // not return early.
    if (keys)
        dictionary_freekeys(d, n, keys);
}

void addArray(juce::TreeViewItem &parent, const juce::String &name, t_atomarray *array)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!array || atomarray_getatoms(array, &ac, &av) != KERNEL_ERR_NONE)
        return;
    bool hasObjects = false;
    for (long i = 0; i < ac && !hasObjects; ++i)
        hasObjects = atom_gettype(av + i) == A_OBJ;
    // Without objects the array fits on one row: 1, 2 and 3 under the key steps show as "steps: 1
    // 2 3". An empty array also ends up here, with no value text.
    if (!hasObjects) {
        t_atom a;
        // The atom merely borrows the array; the leaf's constructor makes the copy that it keeps.
        atom_setobj(&a, array);
        parent.addSubItem(new LeafItem(name, a));
        return;
    }
    // The label carries the number of elements, so four elements under steps give "steps (4)".
    auto *branch = new BranchItem(name + " (" + juce::String(ac) + ")");
    parent.addSubItem(branch);
    for (long i = 0; i < ac; ++i) {
        // Elements are labelled from 1, so the element at index 0 shows as 1.
        const juce::String position(i + 1);
        t_atom *a = av + i;
        switch (atom_gettype(a)) {
        case A_LONG:
        case A_FLOAT:
        case A_SYM:
            branch->addSubItem(new LeafItem(position, *a));
            break;
        case A_OBJ: {
            auto *o = static_cast<t_object *>(atom_getobj(a));
            if (!o) {
                // A null object still gets a row, so the numbering shows no gap.
                addLeafSymbol(*branch, position, "<empty>");
            } else if (isClass(o, "dictionary")) {
                auto *sub = new BranchItem(position);
                branch->addSubItem(sub);
                addDictionary(*sub, reinterpret_cast<t_dictionary *>(o));
            } else if (isClass(o, "atomarray")) {
                addArray(*branch, position, reinterpret_cast<t_atomarray *>(o));
            } else if (isClass(o, "string")) {
                const char *text = string_getptr(o);
                addLeafSymbol(*branch, position, text ? text : "");
            } else {
                char text[256];
                // An object of another class is represented by its class name in angle brackets.
                std::snprintf(text, sizeof text, "<%s>", object_classname(o)->name);
                addLeafSymbol(*branch, position, text);
            }
            break;
        }
        default:
            break;
        }
    }
}

// ---- the component ----

DictionaryViewComponent::DictionaryViewComponent(t_object *owner) : box(owner)
{
    tree.setIndentSize(24);
    tree.setDefaultOpenness(true);
    tree.setRootItem(&root);
    tree.setRootItemVisible(false);
    tree.setMultiSelectEnabled(false);
    // A hidden root has no triangle to click, so it is opened here for its children to show.
    root.setOpen(true);
    addAndMakeVisible(tree);
}

DictionaryViewComponent::~DictionaryViewComponent()
{
    // The tree view does not own its root item and keeps a plain pointer to it, so it is detached
    // before either of them is destroyed.
    tree.setRootItem(nullptr);
}

void DictionaryViewComponent::resized() { tree.setBounds(getLocalBounds()); }

void DictionaryViewComponent::regenerateTree(t_dictionary *d)
{
    // Deletes the old items together with the array copies in their leaves. With a null dictionary
    // the tree then stays empty.
    root.clearSubItems();
    if (d)
        addDictionary(root, d);
    root.treeHasChanged();
    // The old scroll position means nothing for the new content, so the view returns to the top.
    tree.getViewport()->setViewPosition(0, 0);
}

} // namespace kiv::dictview
