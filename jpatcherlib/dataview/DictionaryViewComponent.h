// The tree a dict.view box shows in each patcher view: nested dictionaries
// and arrays are branches, plain values leaves ("key: value"). Main thread
// only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"
#include "kiv/types.h"

struct _dictionary;
struct _atomarray;

namespace kiv::dictview {

// Paints the row background of both item kinds: odd rows tinted, even white,
// across the indentation too.
void paintRowBackground(juce::TreeViewItem &item, juce::Graphics &g);

class BranchItem : public juce::TreeViewItem {
public:
    explicit BranchItem(juce::String label);
    bool mightContainSubItems() override { return true; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return 20; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour background,
                              bool isMouseOver) override;
    const juce::String &getLabel() const { return label; }

private:
    juce::String label;
};

class LeafItem : public juce::TreeViewItem {
public:
    // An atom array value is duplicated; the item owns the copy.
    LeafItem(juce::String label, const t_atom &value);
    ~LeafItem() override;
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return label + label; }
    int getItemWidth() const override { return itemWidth; }
    int getItemHeight() const override { return 20; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &) override {}
    void itemDoubleClicked(const juce::MouseEvent &) override {}

    const juce::String &getLabel() const { return label; }
    // The value as painted: an array's atoms joined by blanks.
    juce::String getValueText() const;

private:
    juce::String label;
    t_atom value;
    int itemWidth = -1;
};

// The content of a dictionary under an item, in the dictionary's key order.
void addDictionary(juce::TreeViewItem &parent, struct _dictionary *d);
// An atom array under an item with its name: one leaf when it holds no
// objects, else a branch "name (N)" with an item per atom.
void addArray(juce::TreeViewItem &parent, const juce::String &name, struct _atomarray *array);

class DictionaryViewComponent : public juce::Component {
public:
    explicit DictionaryViewComponent(t_object *box);
    ~DictionaryViewComponent() override;

    void paint(juce::Graphics &) override {}
    void resized() override;

    // Rebuilds the items from d (none: empty) and scrolls to the top.
    void regenerateTree(struct _dictionary *d);

    BranchItem &getRootItem() { return root; }
    juce::TreeView &getTreeView() { return tree; }
    t_object *getBox() const { return box; }

private:
    BranchItem root{"root"};
    juce::TreeView tree;
    t_object *box;
};

} // namespace kiv::dictview
