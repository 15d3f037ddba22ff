// The icon palette's tree: a row per category and under it one item
// holding that category's icon grid; and the grid's geometry.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv::iconpalette {

// The layout fractions every palette shares, in the order "params" sets them.
enum Fraction { kIconSize, kFontSize, kHMargin, kTopMargin, kLabelMargin, kTextBorder, kIconBorder, kFractions };
double fraction(Fraction f);
// Sets the first n (at most seven) fractions, each kept within 0..1.
void setFractions(const double *values, int n);

// Columns and rows of n icons in cells xsize wide across width; an item not
// in a tree (width < 0) has none.
struct Grid {
    int columns = 0, rows = 0;
};
Grid gridOf(int width, int n, int xsize);

// A cell's icon square and label rectangle (label width in its font given).
struct IconPlace {
    juce::Rectangle<float> square, label;
};
IconPlace placeIn(juce::Rectangle<float> cell, float labelWidth, bool selected);
// The label font for a cell of height h.
juce::Font labelFont(float cellHeight);

struct PaletteIcon {
    juce::String label, action, digest;
    juce::Drawable *icon = nullptr;  // the shared SVG cache's
    juce::Drawable *badge = nullptr; // the shared SVG cache's
    bool badgeLooked = false;
};

class IconPaletteComponent;

// One category's icon grid.
class PaletteItem : public juce::TreeViewItem {
public:
    PaletteItem(IconPaletteComponent &owner, const t_catinfo &category);
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return name + name; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool) override {}
    juce::var getDragSourceDescription() override;

    // The icon index under a point of the item, or -1.
    int findIcon(juce::Point<int> p) const;
    Grid grid() const;
    int width() const;
    int selected() const { return selectedIcon; }
    // Selects (or with -1 clears) an icon and updates the palette.
    void select(int index);
    void dropSelection();
    // Grid keys; true when handled.
    bool gridKey(const juce::KeyPress &key);
    int iconCount() const { return int(icons.size()); }
    const PaletteIcon &iconAt(int i) const { return icons[size_t(i)]; }
    // Draws one icon into its cell.
    void drawIcon(juce::Graphics &g, int index, juce::Rectangle<float> cell, bool asSelected);

private:
    IconPaletteComponent &owner;
    juce::String name;
    std::vector<PaletteIcon> icons;
    int selectedIcon = -1;
};

// One category row.
class ContainerItem : public juce::TreeViewItem {
public:
    ContainerItem(IconPaletteComponent &owner, const juce::String &name);
    bool mightContainSubItems() override { return true; }
    juce::String getUniqueName() const override { return name; }
    void itemOpennessChanged(bool) override;
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return 22; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &, const juce::Rectangle<float> &area, juce::Colour,
                              bool isMouseOver) override;
    void itemSelectionChanged(bool isNowSelected) override;
    const juce::String &getName() const { return name; }

private:
    IconPaletteComponent &owner;
    juce::String name;
};

// The component a view shows for the box.
class IconPaletteComponent : public juce::Component {
public:
    explicit IconPaletteComponent(t_object *box);
    ~IconPaletteComponent() override;
    void paint(juce::Graphics &) override {}
    bool keyPressed(const juce::KeyPress &key) override;
    void resized() override;

    t_object *getBox() const { return box; }
    void forgetBox() { box = nullptr; }
    juce::TreeView &getTree() { return *tree; }
    int cellWidth() const;
    int cellHeight() const;
    // Builds the rows again from the box's categories.
    void regenerate();
    void saveOpenness();
    void discloseAll();
    void discloseOnly(const juce::String &name);
    void scrollTo(const juce::String &name);
    long openIconCount();
    // Called by an item whose selection changed: one selection in all.
    void selectionChangedIn(PaletteItem *item);
    void categoryRowSelected();
    bool justBuilt() const { return built; }
    std::vector<PaletteItem *> paletteItems();

private:
    t_object *box;
    std::unique_ptr<juce::TreeView> tree;
    std::unique_ptr<ContainerItem> root;
    bool built = false;
};

} // namespace kiv::iconpalette
