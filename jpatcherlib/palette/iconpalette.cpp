// The "iconpalette" box: the object catalogue as icon grids with labels,
// one collapsible category row each, in a tree in each view of its patcher.
#include "kiv/iconpalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <unordered_map>

#include "core/kernel/objsys_internal.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/palette/IconPalette.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

// Keeps an icon palette's category list in its box and shows it as a tree of header rows, each
// with one grid item below. A filter message builds a new list, and the component rebuilds its
// rows from it before the old list is freed. The box's cell size and the shared fractions decide
// the layout, and painting, hit tests and arrow keys count columns with the same gridOf. A
// selected icon travels back from its item through the component to the box's selectedname, while
// openness is kept in a table that outlives the components.
symbol *S(const char *s) { return gensym(s); }

// The t_jbox must stay first, as paletteOf casts a box pointer to this struct. The box owns
// sections: performfilterM replaces the list and paletteFree frees it, and count must change along
// with it.
struct t_iconpalette {
    t_jbox b;
    juce::Component::SafePointer<kiv::iconpalette::IconPaletteComponent> *component;
    t_object *view;
    symbol *dragrole;
    t_atom_long xsize;
    t_atom_long ysize;
    symbol *selectedname;
    symbol *fontname;
    double scrollpos;
    t_catinfo *sections;
    t_atom_long count;
};

t_class *s_class = nullptr;
t_class *s_info = nullptr;

// Null for a null box, a box of another class or before the class exists; this is how a component
// whose box was forgotten falls back to default cell sizes.
t_iconpalette *paletteOf(t_object *box)
{
    return box && s_class && object_class(box) == s_class ? reinterpret_cast<t_iconpalette *>(box) : nullptr;
}

kiv::iconpalette::IconPaletteComponent *shown(t_iconpalette *x)
{
    return kiv::docbox::shown<kiv::iconpalette::IconPaletteComponent>(x);
}

// Which categories were last open, by name, for every palette.
std::unordered_map<std::string, bool> &opennessTable()
{
    static std::unordered_map<std::string, bool> table;
    return table;
}

std::array<double, kiv::iconpalette::kFractions> &fractions()
{
    // Listed in the order of Fraction, which indexes it. One array serves the whole process, so
    // "params" sent to one box changes the geometry of other palettes as well.
    static std::array<double, kiv::iconpalette::kFractions> f{0.61, 0.235, 0.175, 0.11, 0.04, 0.06, 0.09};
    return f;
}

juce::String text(symbol *s) { return juce::String::fromUTF8(kiv::toolboxes::textOf(s)); }

juce::Drawable *drawable(symbol *name)
{
    juce::Drawable *d = nullptr;
    if (name && *name->name)
        jsvg_load_drawable(name, &d);
    return d;
}

} // namespace

namespace kiv::iconpalette {

double fraction(Fraction f) { return fractions()[size_t(f)]; }

void setFractions(const double *values, int n)
{
    // Entries from n on keep their value, and a negative n changes nothing. NaN needs its own
    // test: comparisons with it are false, so clamp would pass it on.
    for (int i = 0; i < std::min(n, int(kFractions)); ++i)
        fractions()[size_t(i)] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, 1.0) : 0.0;
}

// Ten icons in cells 68 wide across 300 give 300 / 68 = 4 columns and 10 / 4 = 2 full rows plus
// one for the rest, so 3. No icons or a negative width give 0 by 0, which callers must rule out
// before dividing by columns.
Grid gridOf(int width, int n, int xsize)
{
    Grid g;
    if (width < 0 || n <= 0)
        return g;
    const int x = std::max(1, xsize);
    g.columns = width / x;
    if (g.columns < 1) {
        g.columns = 1;
        g.rows = n;
        return g;
    }
    g.rows = n / g.columns + (n % g.columns ? 1 : 0);
    return g;
}

juce::Font labelFont(float cellHeight)
{
    return juce::Font("Arial", std::max(0.0f, float(fraction(kFontSize)) * cellHeight), juce::Font::bold);
}

// The square's side comes from the cell's width, the vertical distances and the label's height
// from its height. At 68 wide and a fraction of 0.61 the side is 41.48, and the square starts 34 -
// 20.74 = 13.26 from the cell's left edge.
IconPlace placeIn(juce::Rectangle<float> cell, float labelWidth, bool selected)
{
    const float w = cell.getWidth(), h = cell.getHeight();
    const float s = float(fraction(kIconSize)) * w;
    const float top = cell.getY() + float(fraction(kTopMargin)) * h;
    IconPlace p;
    p.square = {cell.getX() + w / 2 - s / 2, top, s, s};
    // An unselected label is held to 64.6 of a 68 wide cell so that neighbours stay apart; a
    // selected one gets its full width and may reach over them.
    const float lw = selected ? labelWidth : std::min(labelWidth, 0.95f * w);
    const float fh = float(fraction(kFontSize)) * h;
    p.label = {cell.getX() + w / 2 - lw / 2, top + s + float(fraction(kLabelMargin)) * h, lw, fh};
    return p;
}

// ---- the palette item ----

// Frees a drag record when its drag is over: checked once the drag has had
// the chance to start, then while it runs.
class DragRelease : private juce::Timer {
public:
    static void watch(juce::Component *container, const juce::String &text)
    {
        auto *w = new DragRelease(container, text);
        // Deferred, because the drag starts only after getDragSourceDescription has returned;
        // checking at once would find no drag and release the record too early.
        juce::MessageManager::callAsync([w] { w->check(); });
    }

private:
    DragRelease(juce::Component *c, const juce::String &t) : container(c), text(t) {}
    void timerCallback() override { check(); }
    void check()
    {
        auto *c = dynamic_cast<juce::DragAndDropContainer *>(container.getComponent());
        if (c && c->isDragAndDropActive() && c->getCurrentDragDescription().toString() == text) {
            if (!isTimerRunning())
                startTimer(100);
            return;
        }
        // The record is found again from its text, the only link kept to it. Nothing may touch a
        // member after the delete below, which also stops the timer.
        jdrag_release(jdrag_fromstring(text.toRawUTF8()));
        delete this;
    }
    juce::Component::SafePointer<juce::Component> container;
    juce::String text;
};

PaletteItem::PaletteItem(IconPaletteComponent &o, const t_catinfo &category) : owner(o), name(text(category.name))
{
    icons.reserve(size_t(std::max<t_atom_long>(0, category.filled)));
    // Empty slots are skipped, so an icon's index can differ from its place in category.items;
    // selection and drawing use the icon's index.
    for (t_atom_long i = 0; i < category.filled; ++i) {
        t_objectinfo *info = category.items[i];
        if (!info)
            continue;
        if (!info->pic || !*info->pic->name)
            info->pic = S("newobj.svg");
        PaletteIcon icon;
        icon.label = text(info->palette_caption);
        icon.action = text(info->palette_action);
        icon.digest = text(info->digest);
        icon.icon = drawable(info->pic);
        icons.push_back(icon);
    }
}

int PaletteItem::width() const
{
    juce::TreeView *tree = getOwnerView();
    if (!tree)
        return -1;
    // What the tree gives a full-width item two levels down (its category
    // row's indent and its own), known before the tree lays itself out.
    const int view = tree->getViewport() ? tree->getViewport()->getMaximumVisibleWidth() : tree->getWidth();
    // With a view 348 wide and the component's indent of 24 this is 348 - 48 = 300. A very narrow
    // view gives 0, which still means one column, unlike the -1 for no tree.
    return std::max(0, view - 2 * tree->getIndentSize());
}

Grid PaletteItem::grid() const { return gridOf(width(), int(icons.size()), owner.cellWidth()); }

// The 8 extra pixels leave room below the last row and keep an item without icons from having no
// height.
int PaletteItem::getItemHeight() const { return grid().rows * owner.cellHeight() + 8; }

void PaletteItem::drawIcon(juce::Graphics &g, int index, juce::Rectangle<float> cell, bool asSelected)
{
    PaletteIcon &icon = icons[size_t(index)];
    const juce::Font font = labelFont(cell.getHeight());
    const IconPlace place = placeIn(cell, font.getStringWidthFloat(icon.label), asSelected);
    juce::Colour ink(60, 60, 60);
    if (asSelected) {
        const float w = cell.getWidth();
        const float p = float(fraction(kIconBorder)) * w, q = float(fraction(kTextBorder)) * w;
        auto grown = place.square.expanded(p);
        grown.setSize(std::max(0.0f, grown.getWidth()), std::max(0.0f, grown.getHeight()));
        const auto label = place.label.expanded(q);
        g.setGradientFill(juce::ColourGradient(juce::Colour(179, 189, 220), 0, grown.getY(), juce::Colour(70, 70, 88),
                                               0, label.getBottom(), false));
        g.fillRoundedRectangle(grown, 2 * p);
        g.fillRoundedRectangle(label, 2 * q);
        ink = juce::Colour(169, 236, 0);
    }
    const juce::RectanglePlacement top(juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop);
    if (icon.icon && place.square.getWidth() > 0)
        icon.icon->drawWithin(g, place.square, top, 1.0f);
    g.setColour(ink);
    g.setFont(font);
    g.drawText(icon.label, place.label.toNearestInt(), juce::Justification::centred, false);
    // The badge is looked up the first time an icon is drawn, not for the whole catalogue at once.
    // The flag is set even when there is none, so the lookup is not repeated on later paints.
    if (!icon.badgeLooked) {
        icon.badgeLooked = true;
        icon.badge = drawable(objdata_classcategorybadge(S(icon.label.toRawUTF8())));
    }
    if (icon.badge) {
        const float side = place.square.getWidth();
        // The badge takes the top right corner: 0.65 + 0.35 = 1, so its right edge meets the
        // square's. For a side of 41.48 it is about 14.5 wide.
        const float bx = place.square.getX() + 0.65f * side, by = place.square.getY(), bs = 0.35f * side;
        g.setColour(juce::Colours::black.withAlpha(0.3f));
        g.fillEllipse(bx - 2, by + 2, bs, bs);
        g.setColour(juce::Colours::white);
        juce::Path ring;
        ring.addEllipse(bx, by, bs, bs);
        g.strokePath(ring, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        const float inner = std::max(0.0f, bs - 1);
        icon.badge->drawWithin(g, {bx + 0.5f, by + 0.5f, inner, inner}, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

void PaletteItem::paintItem(juce::Graphics &g, int w, int h)
{
    if (w == 0 || h == 0)
        return;
    g.fillAll(juce::Colour(232, 232, 232));
    // Uses the width being painted, while findIcon uses width(); the two must agree, or clicks
    // would land on other icons than those drawn.
    const Grid gr = gridOf(w, int(icons.size()), owner.cellWidth());
    if (gr.columns <= 0)
        return;
    const float xs = float(owner.cellWidth()), ys = float(owner.cellHeight());
    const auto clip = g.getClipBounds().toFloat();
    auto cellOf = [&](int i) { return juce::Rectangle<float>(float(i % gr.columns) * xs, float(i / gr.columns) * ys, xs, ys); };
    // Only the rows the clip shows are visited.
    const int firstRow = std::max(0, int(clip.getY() / ys));
    // A clip from y 60 to 120 with cells 54 high gives rows 1 to 2, so the cost follows the
    // visible part and not the length of the category.
    const int lastRow = std::min(gr.rows - 1, int(clip.getBottom() / ys));
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c < gr.columns; ++c) {
            const int i = r * gr.columns + c;
            if (i >= int(icons.size()))
                break;
            if (i != selectedIcon && cellOf(i).intersects(clip))
                drawIcon(g, i, cellOf(i), false);
        }
    // Drawn last, because its plates and full label can lie over the neighbouring cells.
    if (selectedIcon >= 0 && selectedIcon < int(icons.size()))
        drawIcon(g, selectedIcon, cellOf(selectedIcon), true);
}

// With 4 columns of cells 68 by 54, the point (150, 60) is in column 2 and row 1, so icon 2 + 4 =
// 6. The space right of the last column and the free cells after the last icon give -1.
int PaletteItem::findIcon(juce::Point<int> p) const
{
    const Grid gr = grid();
    if (gr.columns <= 0 || p.x < 0 || p.y < 0)
        return -1;
    const int row = p.y / owner.cellHeight(), column = p.x / owner.cellWidth();
    if (column >= gr.columns)
        return -1;
    const int i = column + gr.columns * row;
    return i < int(icons.size()) ? i : -1;
}

void PaletteItem::itemClicked(const juce::MouseEvent &e)
{
    const juce::Point<int> p = e.getPosition();
    const int i = findIcon(p);
    bool hit = false;
    if (i >= 0) {
        const Grid gr = grid();
        const float xs = float(owner.cellWidth()), ys = float(owner.cellHeight());
        const juce::Rectangle<float> cell(float(i % gr.columns) * xs, float(i / gr.columns) * ys, xs, ys);
        // Being in the cell is not enough: only the icon square or the label counts as a hit. The
        // label is placed as unselected, so even a selected icon answers only within its own
        // cell's width.
        const IconPlace place =
            placeIn(cell, labelFont(ys).getStringWidthFloat(icons[size_t(i)].label), false);
        const juce::Point<float> pf = p.toFloat();
        hit = place.square.contains(pf) || place.label.contains(pf);
    }
    if (hit) {
        if (selectedIcon != i)
            select(i);
        if (e.mods.isAltDown())
            if (t_object *box = owner.getBox())
                object_method(box, S("iconaltclicked"), S(icons[size_t(i)].action.toRawUTF8()));
        return;
    }
    // A click outside the grid's cells with nothing selected here is ignored. One in a cell's
    // margin goes on to select(-1), which also drops a selection in another category.
    if (selectedIcon < 0 && i < 0)
        return;
    select(-1);
}

// Acts only on the icon already selected. The notification does not carry the icon's name; the box
// gives that through "getname".
void PaletteItem::itemDoubleClicked(const juce::MouseEvent &e)
{
    const int i = findIcon(e.getPosition());
    if (i >= 0 && i == selectedIcon)
        if (t_object *box = owner.getBox())
            object_notify(box, S("action"), S("makeone"));
}

// An empty result tells the tree that there is nothing to drag. The record names the box as its
// source, not the icon, whose action is in the box's selectedname.
juce::var PaletteItem::getDragSourceDescription()
{
    t_object *box = owner.getBox();
    if (selectedIcon < 0 || !box)
        return {};
    t_object *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, box, nullptr);
    const char *t = jdrag_tostring(drag);
    if (!t || !*t) {
        jdrag_release(drag);
        return {};
    }
    const juce::String description = juce::String::fromUTF8(t);
    // The drag goes once no drag of that text runs any more in the container
    // the tree drags in (a child component, not a desktop one).
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(getOwnerView());
    DragRelease::watch(dynamic_cast<juce::Component *>(container), description);
    return description;
}

// An index outside the list clears the selection. selectedIcon must be set before the owner is
// told, as selectionChangedIn reads it back through selected().
void PaletteItem::select(int index)
{
    selectedIcon = index >= 0 && index < int(icons.size()) ? index : -1;
    repaintItem();
    owner.selectionChangedIn(this);
}

// Does not tell the owner: the owner itself calls this while clearing the other items, and a
// report from here would empty the selectedname about to be set.
void PaletteItem::dropSelection()
{
    if (selectedIcon < 0)
        return;
    selectedIcon = -1;
    repaintItem();
}

// Returns false to let the tree have the key: for other keys, an empty category, up in the first
// row and down in the last. The tree can then move on to a neighbouring row.
bool PaletteItem::gridKey(const juce::KeyPress &key)
{
    const int k = key.getKeyCode();
    const bool up = k == juce::KeyPress::upKey, down = k == juce::KeyPress::downKey;
    const bool left = k == juce::KeyPress::leftKey, right = k == juce::KeyPress::rightKey;
    if (!up && !down && !left && !right)
        return false;
    const Grid gr = grid();
    const int n = int(icons.size()), c = std::max(1, gr.columns), r = gr.rows;
    if (n == 0)
        return false;
    if (selectedIcon < 0) {
        // The grid is entered from the side the key comes from: with 10 icons in 4 columns, up
        // picks (3 - 1) * 4 = 8, the first of the last row, and down picks 0. Left and right
        // select nothing but count as handled.
        if (up)
            select((r - 1) * c);
        else if (down)
            select(0);
        return true;
    }
    const int row = selectedIcon / c, column = selectedIcon % c;
    int to = selectedIcon;
    if (up) {
        if (row == 0)
            return false;
        to -= c;
    } else if (down) {
        if (row >= r - 1)
            return false;
        // The last row may be short: with 10 icons in 4 columns, down from 7 gives min(9, 11) = 9,
        // the last icon.
        to = std::min(n - 1, to + c);
    } else if (left) {
        // Counts as handled at the edge, so that the tree does not get the arrow, which it would
        // use to close or leave the row.
        if (gr.columns < 2 || column == 0)
            return true;
        to -= 1;
    } else {
        if (gr.columns < 2 || column == c - 1)
            return true;
        to = std::min(n - 1, to + 1);
    }
    select(to);
    return true;
}

// ---- the category row ----

ContainerItem::ContainerItem(IconPaletteComponent &o, const juce::String &n) : owner(o), name(n) {}

void ContainerItem::itemOpennessChanged(bool)
{
    // Only open rows count in openIconCount(), so opening or closing one changes the total. The
    // box is null once the component has forgotten it.
    if (t_object *box = owner.getBox())
        object_notify(box, S("countchanged"), nullptr);
}

void ContainerItem::paintItem(juce::Graphics &g, int w, int h)
{
    const bool grid = isOpen() && getNumSubItems() > 0;
    // The name is translated only here, for display; the stored one stays the key for the openness
    // table, disclosing and scrolling.
    kivLookAndFeel().paintSectionHeader(g, w, h, isSelected(), juce::String::fromUTF8(str_tr(name.toRawUTF8())), false,
                                        false, juce::Font("Arial", 13.0f, juce::Font::bold), {}, grid);
}

void ContainerItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour, bool)
{
    juce::Graphics::ScopedSaveState keep(g);
    g.setOrigin(area.getTopLeft().toInt());
    kivLookAndFeel().fillHeaderBackground(g, int(area.getWidth()), int(area.getHeight()), isSelected(), true);
    const float c = area.getHeight() / 2;
    juce::Path t;
    if (isOpen())
        t.addTriangle(9, c - 4, 13.5f, c + 4, 18, c - 4);
    else
        t.addTriangle(10, c - 4.5f, 17, c, 10, c + 4.5f);
    g.setColour(isSelected() ? juce::Colours::white : juce::Colour(60, 60, 60));
    g.fillPath(t);
}

void ContainerItem::itemSelectionChanged(bool isNowSelected)
{
    if (isNowSelected)
        owner.categoryRowSelected();
}

// ---- the component ----

IconPaletteComponent::IconPaletteComponent(t_object *b) : box(b)
{
    tree = std::make_unique<juce::TreeView>();
    addAndMakeVisible(*tree);
    root = std::make_unique<ContainerItem>(*this, "root");
    tree->setIndentSize(24);
    tree->setDefaultOpenness(true);
    tree->setRootItemVisible(false);
    tree->setMultiSelectEnabled(false);
    // Focus stays with the component, so keys reach its keyPressed first and the grid gets them
    // before the tree.
    tree->setWantsKeyboardFocus(false);
    tree->setColour(juce::TreeView::backgroundColourId, juce::Colour(232, 232, 232));
    tree->setColour(juce::TreeView::linesColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus(true);
    tree->setRootItem(root.get());
    root->setOpen(true);
    regenerate();
    // regenerate() clears this flag, so it is set after the call. While it is set, performfilterM
    // skips saveOpenness, and a fresh tree's state does not overwrite what the table remembers.
    built = true;
}

IconPaletteComponent::~IconPaletteComponent()
{
    // The tree does not own its root, so it must let go of it before the items are deleted.
    tree->setRootItem(nullptr);
    root.reset();
    tree.reset();
}

void IconPaletteComponent::resized()
{
    tree->setBounds(getLocalBounds());
    // A new width changes the number of columns and with it the items' heights, which the tree
    // must be told to ask for again.
    if (root)
        root->treeHasChanged();
}

int IconPaletteComponent::cellWidth() const
{
    t_iconpalette *x = paletteOf(box);
    return x ? int(std::max<t_atom_long>(1, x->xsize)) : 68;
}

int IconPaletteComponent::cellHeight() const
{
    t_iconpalette *x = paletteOf(box);
    return x ? int(std::max<t_atom_long>(1, x->ysize)) : 54;
}

std::vector<PaletteItem *> IconPaletteComponent::paletteItems()
{
    std::vector<PaletteItem *> out;
    for (int i = 0; root && i < root->getNumSubItems(); ++i)
        if (auto *row = root->getSubItem(i))
            for (int j = 0; j < row->getNumSubItems(); ++j)
                if (auto *p = dynamic_cast<PaletteItem *>(row->getSubItem(j)))
                    out.push_back(p);
    return out;
}

void IconPaletteComponent::regenerate()
{
    // Deletes the old rows and their items, so pointers got earlier from paletteItems() are no
    // longer valid.
    root->clearSubItems();
    if (t_iconpalette *x = paletteOf(box))
        for (t_atom_long i = 0; i < x->count; ++i) {
            auto *row = new ContainerItem(*this, text(x->sections[i].name));
            root->addSubItem(row);
            row->addSubItem(new PaletteItem(*this, x->sections[i]));
        }
    const auto &table = opennessTable();
    for (int i = 0; i < root->getNumSubItems(); ++i) {
        auto *row = static_cast<ContainerItem *>(root->getSubItem(i));
        auto it = table.find(row->getName().toStdString());
        if (it != table.end())
            row->setOpen(it->second);
    }
    root->treeHasChanged();
    if (auto *v = tree->getViewport())
        v->setViewPosition(0, 0);
    built = false;
}

void IconPaletteComponent::saveOpenness()
{
    auto &table = opennessTable();
    for (int i = 0; root && i < root->getNumSubItems(); ++i) {
        auto *row = static_cast<ContainerItem *>(root->getSubItem(i));
        // Entries of categories not in this tree stay, so a category that a filter hides comes
        // back as it was left.
        table[row->getName().toStdString()] = row->isOpen();
    }
}

void IconPaletteComponent::discloseAll()
{
    for (int i = 0; i < root->getNumSubItems(); ++i)
        root->getSubItem(i)->setOpen(true);
    root->treeHasChanged();
}

void IconPaletteComponent::discloseOnly(const juce::String &name)
{
    // Stays null if no row has the name; then every row is closed and the view is not scrolled.
    juce::TreeViewItem *last = nullptr;
    for (int i = 0; i < root->getNumSubItems(); ++i) {
        auto *row = static_cast<ContainerItem *>(root->getSubItem(i));
        const bool open = row->getName() == name;
        row->setOpen(open);
        if (open)
            last = row;
    }
    if (last)
        tree->scrollToKeepItemVisible(last);
    root->treeHasChanged();
}

void IconPaletteComponent::scrollTo(const juce::String &name)
{
    for (int i = 0; i < root->getNumSubItems(); ++i) {
        auto *row = static_cast<ContainerItem *>(root->getSubItem(i));
        if (row->getName() == name) {
            // The position is asked for relative to the tree's content, not to the visible part,
            // so it can serve directly as the view position.
            if (auto *v = tree->getViewport())
                v->setViewPosition(0, row->getItemPosition(false).getY());
            return;
        }
    }
}

long IconPaletteComponent::openIconCount()
{
    long n = 0;
    for (int i = 0; root && i < root->getNumSubItems(); ++i) {
        auto *row = root->getSubItem(i);
        if (row->isOpen())
            for (int j = 0; j < row->getNumSubItems(); ++j)
                if (auto *p = dynamic_cast<PaletteItem *>(row->getSubItem(j)))
                    n += p->iconCount();
    }
    return n;
}

void IconPaletteComponent::selectionChangedIn(PaletteItem *item)
{
    // The others are cleared first, and quietly through dropSelection, so the box gets one new
    // name rather than one per item.
    for (PaletteItem *p : paletteItems())
        if (p != item)
            p->dropSelection();
    t_iconpalette *x = paletteOf(box);
    if (!x)
        return;
    symbol *name = item && item->selected() >= 0 ? S(item->iconAt(item->selected()).action.toRawUTF8()) : S("");
    object_attr_setsym(box, S("selectedname"), name);
}

void IconPaletteComponent::categoryRowSelected()
{
    for (PaletteItem *p : paletteItems())
        p->dropSelection();
}

bool IconPaletteComponent::keyPressed(const juce::KeyPress &key)
{
    juce::TreeViewItem *sel = tree->getNumSelectedItems() > 0 ? tree->getSelectedItem(0) : nullptr;
    if (!sel)
        return tree->keyPressed(key);
    // The tree handles the key first. If that moved the selection from the row into a grid, the
    // same key also enters the grid, so one press of down picks the first icon.
    if (dynamic_cast<ContainerItem *>(sel)) {
        const bool handled = tree->keyPressed(key);
        juce::TreeViewItem *now = tree->getNumSelectedItems() > 0 ? tree->getSelectedItem(0) : nullptr;
        if (auto *p = dynamic_cast<PaletteItem *>(now))
            return p->gridKey(key);
        return handled;
    }
    // Here the grid comes first; what it refuses, such as up in its first row, goes to the tree.
    if (auto *p = dynamic_cast<PaletteItem *>(sel))
        if (p->gridKey(key))
            return true;
    return tree->keyPressed(key);
}

} // namespace kiv::iconpalette

namespace {

using kiv::iconpalette::IconPaletteComponent;

using kiv::objdata::freeSections;
constexpr auto symbolOf = kiv::objdata::entrySymbol;

// Missing texts fall back in a chain: the action to the name, the caption to the action. An entry
// with only the name "x" gets "x" for all three. The picture may stay null, as PaletteItem puts in
// a default.
t_objectinfo *newRow(t_dictionary *entry)
{
    auto *o = static_cast<t_objectinfo *>(object_alloc(s_info));
    if (!o)
        return nullptr;
    symbol *name = symbolOf(entry, "name");
    o->name = name ? name : S("");
    o->dragrole = S("object");
    symbol *digest = symbolOf(entry, "digest");
    o->digest = digest ? digest : S("");
    t_atom_long flags = 0;
    dictionary_getlong(entry, S("flags"), &flags);
    // The row keeps the entry itself, not a copy, and null for entries with the query flag.
    o->info = (flags & OBJDATA_FLAG_QUERY) ? nullptr : entry;
    o->pic = symbolOf(entry, "pic");
    o->palette_action = symbolOf(entry, "palette_action");
    if (!o->palette_action)
        o->palette_action = o->name;
    o->palette_caption = symbolOf(entry, "palette_caption");
    if (!o->palette_caption)
        o->palette_caption = o->palette_action;
    return o;
}

void performfilterM(t_iconpalette *x, t_objdata_filterfn fn, void *data, t_atom_long flags, t_atom_long numkinds,
                    t_object **kinds)
{
    t_hashtab *result = objdata_performfilter(fn, data, flags, long(numkinds), kinds);
    t_catinfo *previous = x->sections;
    const t_atom_long previousCount = x->count;
    t_atom_long count = 0;
    t_catinfo *sections = kiv::objdata::fillSections(result, newRow, nullptr, 0, count);
    IconPaletteComponent *c = shown(x);
    // The tree shows the old list until it is rebuilt from the new one.
    if (c && !c->justBuilt())
        c->saveOpenness();
    x->sections = sections;
    x->count = count;
    // Without a component the list is still stored, and the next component builds its rows from
    // it.
    if (c)
        c->regenerate();
    freeSections(previous, previousCount);
    if (result)
        objdata_freefilterresult(result);
}

void disclosecategoryM(t_iconpalette *x, symbol *name)
{
    IconPaletteComponent *c = shown(x);
    if (!c)
        return;
    if (!name || !*name->name)
        c->discloseAll();
    else
        c->discloseOnly(text(name));
}

void scrolltocategoryM(t_iconpalette *x, symbol *name)
{
    if (IconPaletteComponent *c = shown(x); c && name && kiv::objdata::findSection(x->sections, x->count, name))
        c->scrollTo(text(name));
}

t_atom_long countM(t_iconpalette *x)
{
    IconPaletteComponent *c = shown(x);
    return c ? t_atom_long(c->openIconCount()) : 0;
}

void getcategoriesM(t_iconpalette *x, long *count, symbol ***names)
{
    kiv::objdata::sectionNames(x->sections, x->count, count, names);
}

void getnameM(t_iconpalette *x, symbol **out)
{
    if (out)
        *out = x->selectedname;
}

void refresh(t_iconpalette *x)
{
    if (IconPaletteComponent *c = shown(x)) {
        // Makes the tree ask for the items' heights again, since cell sizes decide them. The
        // repaint is needed as well for changes that leave the heights alone, such as a new
        // fraction.
        if (auto *root = c->getTree().getRootItem())
            root->treeHasChanged();
        c->getTree().repaint();
    }
    kiv::toolboxes::redraw(&x->b);
}

void sizeM(t_iconpalette *x, symbol *, long ac, t_atom *av)
{
    // A cell is at least a pixel either way: the grid divides by it.
    if (ac > 0 && av)
        x->xsize = std::max<t_atom_long>(1, atom_getlong(av));
    if (ac > 1 && av)
        x->ysize = std::max<t_atom_long>(1, atom_getlong(av + 1));
    refresh(x);
}

t_atom_long xsizeSet(t_iconpalette *x, void *, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        t_atom two[2];
        two[0] = *av;
        // The other side goes in unchanged, so that setting one attribute passes through the same
        // lower limit and refresh as the "size" message.
        atom_setlong(two + 1, x->ysize);
        sizeM(x, nullptr, 2, two);
    }
    return 0;
}

t_atom_long ysizeSet(t_iconpalette *x, void *, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        t_atom two[2];
        atom_setlong(two, x->xsize);
        two[1] = *av;
        sizeM(x, nullptr, 2, two);
    }
    return 0;
}

void paramsM(t_iconpalette *x, symbol *, long ac, t_atom *av)
{
    double v[kiv::iconpalette::kFractions];
    // Values past the last fraction are ignored. Only the first n entries of v are filled, so
    // setFractions must get the same n.
    const int n = int(std::min<long>(ac, kiv::iconpalette::kFractions));
    for (int i = 0; i < n; ++i)
        v[i] = atom_getfloat(av + i);
    kiv::iconpalette::setFractions(v, n);
    refresh(x);
}

void iconaltclickedM(t_iconpalette *x, symbol *s) { object_notify(x, S("iconaltclicked"), s); }

void dragobjectcreatedM(t_iconpalette *x, t_object *o) { object_notify(x, S("dragobjectcreated"), o); }

void newpatcherviewM(t_iconpalette *x, t_object *view)
{
    kiv::docbox::showIn<IconPaletteComponent>(x, view);
}

void freepatcherviewM(t_iconpalette *x, t_object *view)
{
    // Openness is saved so that the next view opens the rows alike. After forgetBox() the
    // component finds no box and sends it nothing more.
    kiv::docbox::forgetView<IconPaletteComponent>(x, view, [](IconPaletteComponent &c) {
        c.saveOpenness();
        c.forgetBox();
    });
}

void *paletteNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_iconpalette>(s_class, 0x43, argc, argv, &d);
    if (!x)
        return nullptr;
    // These fields must be set before attr_dictionary_process: a saved xsize runs xsizeSet, which
    // reads ysize and goes on to refresh().
    x->component = nullptr;
    x->view = nullptr;
    x->dragrole = S("object");
    x->xsize = 68;
    x->ysize = 54;
    x->selectedname = S("");
    x->fontname = nullptr;
    x->scrollpos = 0;
    x->sections = nullptr;
    x->count = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void paletteFree(t_iconpalette *x)
{
    kiv::docbox::freeBox<IconPaletteComponent>(x, [x] {
        // The pointer and the count are cleared along with the list, so that anything still asking
        // the box finds an empty one.
        freeSections(x->sections, x->count);
        x->sections = nullptr;
        x->count = 0;
    });
}

void *infoNew() { return object_alloc(s_info); }

void infoGetname(t_objectinfo *x, symbol **out)
{
    if (out)
        *out = x->name;
}

void makeClasses()
{
    t_class *c = class_new("iconpalette", as_method(paletteNew), as_method(paletteFree), sizeof(t_iconpalette),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0 0 100 100");
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(t_iconpalette, dragrole)));
    class_addattr(c, attr_offset_new("xsize", S("long"), 0, nullptr, as_method(xsizeSet), offsetof(t_iconpalette, xsize)));
    class_addattr(c, attr_offset_new("ysize", S("long"), 0, nullptr, as_method(ysizeSet), offsetof(t_iconpalette, ysize)));
    class_addattr(c, attr_offset_new("selectedname", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_iconpalette, selectedname)));
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, offsetof(t_iconpalette, fontname)));
    class_addattr(c, attr_offset_new("scrollpos", S("float64"), 0, nullptr, nullptr, offsetof(t_iconpalette, scrollpos)));
    class_addmethod(c, as_method(newpatcherviewM), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(freepatcherviewM), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(performfilterM), "performfilter", A_CANT, 0);
    class_addmethod(c, as_method(disclosecategoryM), "disclosecategory", A_CANT, 0);
    class_addmethod(c, as_method(scrolltocategoryM), "scrolltocategory", A_CANT, 0);
    class_addmethod(c, as_method(countM), "count", A_CANT, 0);
    class_addmethod(c, as_method(getcategoriesM), "getcategories", A_CANT, 0);
    class_addmethod(c, as_method(getnameM), "getname", A_CANT, 0);
    class_addmethod(c, as_method(sizeM), "size", A_GIMME, 0);
    class_addmethod(c, as_method(paramsM), "params", A_GIMME, 0);
    class_addmethod(c, as_method(iconaltclickedM), "iconaltclicked", A_CANT, 0);
    class_addmethod(c, as_method(dragobjectcreatedM), "dragobjectcreated", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::notify<t_iconpalette>), "notify", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::nothing<t_iconpalette>), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::nothing<t_iconpalette>), "patcherview_invis", A_CANT, 0);
    s_class = kiv::toolboxes::registerBox(c);

    // The rows of the list are objects of a class of their own, which is no box; newRow allocates
    // them from s_info, so it must be set before the first filter.
    t_class *row = class_new("iconpalette_objectinfo", as_method(infoNew), nullptr, sizeof(t_objectinfo), nullptr, 0);
    if (!row)
        return;
    class_addmethod(row, as_method(infoGetname), "getname", A_CANT, 0);
    class_addattr(row, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(t_objectinfo, dragrole)));
    class_register(CLASS_NOBOX, row);
    s_info = row;
}

} // namespace

extern "C" void iconpalette_initclass(void)
{
    if (!s_class)
        makeClasses();
}

extern "C" long iconpalette_provides(symbol *classname)
{
    // Symbols are unique per name, so comparing the pointers compares the names.
    return classname && classname == gensym("iconpalette") ? 1 : 0;
}
