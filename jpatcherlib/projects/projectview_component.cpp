// The project view's component and rows: everything they show is asked of
// the client each time, nothing is kept.
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/projects/projectview_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/filekind.h"
#include "kiv/jdrag.h"
#include "kiv/jmenu_enum.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

namespace kiv::projectview {

namespace {

// Fills a tree with a header row for each category of a client and an item row for each thing in
// it, and turns clicks, keys, menus and drags on those rows into messages to that client. A row
// holds only a RowData (component, client, category reference, index), and its paint and tooltip
// code asks the client for text and flags each time. regenerateTree is the one place rows are
// made. It deletes the old rows first, so code that may trigger it from within a row must copy
// what it still needs beforehand. The row height and the set of known clients are shared by all
// views.
std::unordered_set<const void *> &clients()
{
    // Made on the first call, so a client can be registered during static initialisation whatever
    // order the files start up in.
    static std::unordered_set<const void *> set;
    return set;
}

// One height for every project view; setRowHeight keeps it between 1 and 4096.
double s_rowHeight = 22.0;

const char *orEmpty(const char *s) { return s ? s : ""; }

// A path list the client may read until the message returns.
struct PathAtoms {
    // An empty list, or an allocation that fails, leaves atoms null and count 0, and that pair is
    // what the client then gets. With conform set, each path goes through kivstring_conform first,
    // and the path as given is used when that fails or yields nothing.
    explicit PathAtoms(const juce::StringArray &files, bool conform)
    {
        atoms = files.isEmpty() ? nullptr
                                : reinterpret_cast<t_atom *>(sysmem_newptrclear(long(sizeof(t_atom)) * files.size()));
        if (!atoms)
            return;
        for (const auto &f : files) {
            const char *utf8 = f.toRawUTF8();
            char *composed = nullptr;
            long size = 0;
            if (conform && kivstring_conform(utf8, long(std::strlen(utf8)), &composed, &size) && composed) {
                atom_setsym(atoms + count, gensym(composed));
                sysmem_freeptr(composed);
            } else {
                atom_setsym(atoms + count, gensym(utf8));
            }
            // Counted only once the atom is set, so count covers just the filled atoms.
            ++count;
        }
    }
    ~PathAtoms()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
    t_atom *atoms = nullptr;
    long count = 0;
};

// A drag travels as text, which is looked up again here. A description that is not a string, such
// as one from some other drag source, gives null, and the drop handlers then refuse it.
t_object *dragOf(const juce::DragAndDropTarget::SourceDetails &d)
{
    const juce::var &v = d.description;
    return v.isString() ? jdrag_fromstring(v.toString().toRawUTF8()) : nullptr;
}

// The drag object lives until no drag carries its text any more.
void releaseWhenDragEnds(const juce::String &text)
{
    // Checks every 200 ms and arms itself again while a drag with this text is active. The text is
    // captured by value and the object looked up only at the end, so no pointer is held across the
    // wait.
    juce::Timer::callAfterDelay(200, [text] {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto *c = dynamic_cast<juce::DragAndDropContainer *>(desktop.getComponent(i)))
                if (c->isDragAndDropActive() && c->getCurrentDragDescription().toString() == text) {
                    releaseWhenDragEnds(text);
                    return;
                }
        if (t_object *drag = jdrag_fromstring(text.toRawUTF8()))
            jdrag_release(drag);
    });
}

// Stores the client's name and role for the row on the box, then makes a drag object with the box
// as its source, so a receiver can ask the box for that name. An empty var, returned when there is
// no owner, no answer or no text, means that no drag starts.
juce::var dragDescription(const RowData &r)
{
    t_object *owner = r.component ? r.component->getOwner() : nullptr;
    if (!owner)
        return {};
    symbol *name = nullptr, *role = nullptr;
    if (!send(r.client, "getdragdescription", r.ref, long(r.index), &name, &role))
        return {};
    object_attr_setsym(owner, gensym("dragrole"), role ? role : gensym(""));
    object_method(owner, gensym("setname"), name ? name : gensym(""));
    t_object *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, owner, nullptr);
    const char *text = jdrag_tostring(drag);
    if (!text || !*text) {
        // Nothing is scheduled yet on this path, so the drag object has to be released here; past
        // this point the timer does it.
        jdrag_release(drag);
        return {};
    }
    const juce::String description = juce::String::fromUTF8(text);
    releaseWhenDragEnds(description);
    return description;
}

// Shows the client's labels as a menu at a point of the row; frees them.
// The chosen index from 0, or -1.
long popupMenu(const RowData &r, juce::TreeViewItem &item, const juce::MouseEvent &e, long count, symbol **labels)
{
    // Stays -1 when no menu can be shown: no labels, no patcher view, or a row that is not in a
    // tree. Callers then send no result.
    long chosen = -1;
    t_object *view = r.component ? r.component->getPatcherview() : nullptr;
    if (count > 0 && labels && view && item.getOwnerView()) {
        // The mouse within the row, on the screen (the tree knows the
        // canvas's zoom and scrolling).
        const auto at = item.getOwnerView()->localPointToGlobal(
            item.getItemPosition(true).getPosition().toFloat() + e.position);
        // The item is not touched after this call, since it may be deleted while the menu is open.
        // For the same reason callers pass a copy of their row data as r.
        chosen = jmenu_proxy_popup(count, labels, view, long(std::lround(at.x)), long(std::lround(at.y)));
    }
    // The array is freed even when no menu was shown, so callers must not use labels afterwards.
    if (labels)
        sysmem_freeptr(labels);
    return chosen;
}

} // namespace

// Adds the address to the set the box's model attribute is checked against. Null is ignored and
// adding twice changes nothing, so a single forgetClient undoes any number of calls.
void trustClient(t_object *client)
{
    if (client)
        clients().insert(client);
}

void forgetClient(t_object *client) { clients().erase(client); }

// Compares the address only and never follows it, so any number given to the model attribute can
// be tested.
bool isClient(const void *client) { return client && clients().count(client) > 0; }

double rowHeight() { return s_rowHeight; }

// NaN and infinities leave the height as it was; 0 becomes 1 and 5000 becomes 4096. Trees already
// shown are not laid out again until rowHeightChanged is called on them.
void setRowHeight(double h)
{
    // Rows of no height, or taller than any screen, are no rows at all.
    if (std::isfinite(h))
        s_rowHeight = std::clamp(h, 1.0, 4096.0);
}

// Rounds to whole pixels with halves going up: 22.0 gives 22 and 22.5 gives 23. The small addition
// also lifts values a hair under a half, so 22.49999999 gives 23.
int itemRowHeight() { return int(std::lround(s_rowHeight + 0.000000015)); }

// Bits 2 and 4 work in reverse: when clear, they make the row implicit and italic. So flags 0
// gives a dimmed italic row, 6 a plain one and 7 a bold upright one.
RowStyle rowStyle(long flags, bool selected)
{
    RowStyle s;
    s.bold = (flags & 1) != 0;
    s.implicit = (flags & 2) == 0;
    s.italic = (flags & 4) == 0;
    s.frame = (flags & 32) != 0;
    s.opacity = s.implicit ? 0.7f : 1.0f;
    s.text = selected ? juce::Colours::white : juce::Colours::black;
    // Bit 16 is tested before bit 8, so flags with both come out green, or yellow when selected.
    // Red from bit 8 alone is the same whether selected or not.
    if (flags & 16)
        s.text = selected ? juce::Colours::yellow : juce::Colours::green;
    else if (flags & 8)
        s.text = juce::Colours::red;
    return s;
}

// The suffix is added before the label is cut to size, so a very long name can lose part or all of
// it.
juce::String rowLabel(const char *name, long flags)
{
    std::string label = orEmpty(name);
    if ((flags & 2) == 0)
        label += " (implicit)";
    if (label.size() > kLabelBytes - 1) {
        // The limit counts bytes, not characters. If it falls inside a two-byte character such as
        // C3 A9, label[end] is A9, a continuation byte; the loop steps back to C3 and the whole
        // character is dropped.
        size_t end = kLabelBytes - 1;
        // Back to the start of a character.
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80)
            --end;
        label.resize(end);
    }
    return juce::String::fromUTF8(label.c_str());
}

// ---- the open/close strip ----

// The tree ties its open/close buttons to its indent; with no indent the
// headers draw their button themselves and this strip, over the tree's left
// 25 pixels, answers clicks only where a header's button is.
class ProjectViewComponent::OpenCloseStrip : public juce::Component {
public:
    explicit OpenCloseStrip(ProjectViewComponent &o) : owner(o) {}
    // Where this is false the mouse event goes to the tree below, so item rows stay clickable in
    // their left part. The strip and the tree share the same top, so y needs no conversion.
    bool hitTest(int, int y) override { return headerAt(y) != nullptr; }
    void mouseDown(const juce::MouseEvent &e) override
    {
        if (auto *h = headerAt(e.y))
            h->setOpen(!h->isOpen());
    }
    // Over a header the strip receives the wheel instead of the tree, so it is passed on in the
    // viewport's coordinates; otherwise scrolling would stop there.
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override
    {
        if (auto *t = owner.getTree())
            t->getViewport()->mouseWheelMove(e.getEventRelativeTo(t->getViewport()), w);
    }

private:
    // Gives null over item rows, below the last row and while the tree is hidden.
    ProjectCategoryHeaderItem *headerAt(int y) const
    {
        auto *t = owner.getTree();
        if (!t || !t->isVisible())
            return nullptr;
        auto *h = dynamic_cast<ProjectCategoryHeaderItem *>(t->getItemAt(y));
        return h && !h->isRoot() ? h : nullptr;
    }
    ProjectViewComponent &owner;
};

// ---- the component ----

ProjectViewComponent::ProjectViewComponent(t_object *owner_, t_object *view, t_object *client_)
    : owner(owner_), patcherview(view), client(client_)
{
    // The root must exist before showTreeView hands it to the tree, and the tree before
    // regenerateTree, which does nothing without one.
    root = std::make_unique<ProjectCategoryHeaderItem>(RowData{this, client, nullptr, 0}, true);
    root->setLinesDrawnForSubItems(false);
    showTreeView();
    // The root is never visible, but it must be open for the headers below it to show.
    root->setOpen(true);
    regenerateTree();
}

ProjectViewComponent::~ProjectViewComponent()
{
    // The tree does not own its root item, so it lets go of it before the root is destroyed.
    if (tree)
        tree->setRootItem(nullptr);
    strip.reset();
    tree.reset();
    root.reset();
}

// The tree and strip are made once; after hideTreeView they are only made visible again, with
// their rows intact.
void ProjectViewComponent::showTreeView()
{
    if (tree) {
        tree->setVisible(true);
        strip->setVisible(true);
        return;
    }
    tree = std::make_unique<juce::TreeView>(juce::String());
    addAndMakeVisible(*tree);
    tree->setIndentSize(0);
    // Rows made by a rebuild start open, so a header the user had closed is open again after
    // regenerateTree.
    tree->setDefaultOpenness(true);
    tree->setRootItem(root.get());
    tree->setRootItemVisible(false);
    tree->setMultiSelectEnabled(false);
    tree->setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    tree->setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colours::steelblue);
    // Added after the tree so that it lies above it and gets the mouse first.
    strip = std::make_unique<OpenCloseStrip>(*this);
    addAndMakeVisible(*strip);
    // The component may already have its size, in which case no resize would follow to place the
    // new children.
    resized();
}

void ProjectViewComponent::hideTreeView()
{
    if (tree) {
        tree->setVisible(false);
        strip->setVisible(false);
    }
}

void ProjectViewComponent::resized()
{
    if (!tree)
        return;
    tree->setBounds(getLocalBounds());
    strip->setBounds(0, 0, std::min(kOpenCloseWidth, getWidth()), getHeight());
}

void ProjectViewComponent::rowHeightChanged()
{
    if (tree && root)
        root->treeHasChanged();
}

void ProjectViewComponent::paint(juce::Graphics &g)
{
    // Categories without items get no header, so the plus sign also appears when the client has
    // categories but all are empty.
    if (root && root->getNumSubItems() > 0)
        return;
    const auto clip = g.getClipBounds();
    g.setColour(juce::Colour(130, 130, 130));
    g.setFont(juce::Font("Arial", 96.0f, juce::Font::bold));
    g.drawText("+", juce::Rectangle<int>(4, 0, clip.getWidth() - 4, clip.getHeight()), juce::Justification::centred,
               true);
}

// Acts on a selected item row only; a selected header fails the cast and is left alone.
bool ProjectViewComponent::keyPressed(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (tree && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
        if (auto *item = dynamic_cast<ProjectItem *>(tree->getSelectedItem(0))) {
            // Copied because the client may rebuild the tree while deleting, which would delete
            // the row. Deselecting first also tells the client that nothing is selected before the
            // item goes.
            const RowData r = item->data();
            item->setSelected(false, false);
            send(client, "deleteitem", r.ref, long(r.index));
        }
    // Enclosing components see the key too.
    return false;
}

// False when nothing or a header is selected, with the outputs left untouched. Either pointer may
// be null.
bool ProjectViewComponent::getSelection(void **ref, t_atom_long *index) const
{
    auto *item = tree ? dynamic_cast<ProjectItem *>(tree->getSelectedItem(0)) : nullptr;
    if (!item)
        return false;
    if (ref)
        *ref = item->data().ref;
    if (index)
        *index = item->data().index;
    return true;
}

// The index is the row's place under its header, which holds because regenerateTree adds items in
// index order. An unknown reference or an index past the end leaves the selection as it is.
void ProjectViewComponent::restoreSelection(void *ref, t_atom_long index)
{
    if (!ref || index < 0 || !root)
        return;
    for (int i = 0; i < root->getNumSubItems(); ++i) {
        auto *h = dynamic_cast<ProjectCategoryHeaderItem *>(root->getSubItem(i));
        if (!h || h->data().ref != ref)
            continue;
        if (index < h->getNumSubItems())
            h->getSubItem(int(index))->setSelected(true, true);
        return;
    }
}

void ProjectViewComponent::deselectSelection()
{
    if (auto *item = tree ? tree->getSelectedItem(0) : nullptr)
        item->setSelected(false, false);
}

void ProjectViewComponent::regenerateTree()
{
    if (!tree || !root)
        return;
    // Set only when an item row was selected, so the client gets a restore message only after a
    // matching cache message.
    bool restore = false;
    if (auto *item = dynamic_cast<ProjectItem *>(tree->getSelectedItem(0))) {
        send(client, "regenerate_cacheselection", item->data().ref, long(item->data().index));
        restore = true;
    }
    // Deletes every row; pointers to items taken before this are dead afterwards.
    root->clearSubItems();
    // Only the low 32 bits of the answer count, and they are read as signed: 0xFFFFFFFF becomes -1
    // and the loop makes no rows.
    const int n = int(uint32_t(send(client, "getnumcategories")));
    for (int i = 0; i < n; ++i) {
        void *ref = reinterpret_cast<void *>(send(client, "getcategoryreference", long(i)));
        const t_atom_long count = send(client, "getnumitemsforcategory", ref);
        if (count <= 0)
            continue;
        auto *header = new ProjectCategoryHeaderItem(RowData{this, client, ref, 0}, false);
        header->setLinesDrawnForSubItems(false);
        root->addSubItem(header);
        // The upper bound keeps j within the int index a row stores.
        for (t_atom_long j = 0; j < count && j <= INT32_MAX; ++j)
            header->addSubItem(new ProjectItem(RowData{this, client, ref, int(j)}));
    }
    // Sent once the new rows exist, so that a restoreselection from the client can find its row.
    if (restore)
        send(client, "regenerate_restoreselection");
    root->treeHasChanged();
    // The plus sign is painted by this component and not by the tree, so it must be redrawn when
    // rows appear or vanish.
    repaint();
}

// ---- header rows ----

void ProjectCategoryHeaderItem::paintItem(juce::Graphics &g, int w, int h)
{
    char *name = nullptr;
    send(row.client, "getcategoryheadername", row.ref, &name);
    const bool bottomLine = isOpen() && getNumSubItems() > 0;
    {
        // The clip applies to the button alone; without restoring it the label drawn next would be
        // cut off.
        juce::Graphics::ScopedSaveState s(g);
        g.reduceClipRegion(0, 0, kOpenCloseWidth, h);
        paintOpenCloseButton(g, juce::Rectangle<float>(0, 0, float(kOpenCloseWidth), float(h)), {}, false);
    }
    // The label area starts right of the button, and its width shrinks by the same amount.
    g.setOrigin(kOpenCloseWidth, 0);
    kivLookAndFeel().paintSectionHeader(g, w - kOpenCloseWidth, h, isSelected(), juce::String::fromUTF8(orEmpty(name)),
                                        false, isOpen(), juce::Font("Arial", 13.0f, juce::Font::bold), {}, bottomLine);
}

void ProjectCategoryHeaderItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area,
                                                     juce::Colour, bool)
{
    // The tree calls this again after paintItem with its own (empty) indent
    // area: painting stays inside the area, or it would cover the label.
    juce::Graphics::ScopedSaveState s(g);
    if (!g.reduceClipRegion(area.getSmallestIntegerContainer()))
        return;
    const int h = int(area.getHeight());
    kivLookAndFeel().fillHeaderBackground(g, int(area.getWidth()), h, isSelected(),
                                          isOpen() && getNumSubItems() > 0);
    // For a height of 22, m is 11: open gives a triangle pointing down from y 7 to 15, closed one
    // pointing right from y 6.5 to 15.5.
    const float m = float(h) / 2.0f;
    juce::Path tri;
    if (isOpen())
        tri.addTriangle(9, m - 4, 13.5f, m + 4, 18, m - 4);
    else
        tri.addTriangle(10, m - 4.5f, 17, m, 10, m + 4.5f);
    g.setColour(isSelected() ? juce::Colours::white : juce::Colour(128, 128, 128));
    g.fillPath(tri);
}

void ProjectCategoryHeaderItem::itemClicked(const juce::MouseEvent &e)
{
    if (!e.mods.isPopupMenu()) {
        send(row.client, "headeritemclicked", row.ref);
        return;
    }
    // The menu runs its own loop, in which a rebuild may delete this row.
    const RowData r = row;
    long count = 0;
    symbol **labels = nullptr;
    send(r.client, "getheadercontextualmenu", r.ref, &count, &labels);
    const long chosen = popupMenu(r, *this, e, count, labels);
    if (chosen != -1)
        send(r.client, "headercontextualmenuresult", r.ref, chosen);
}

// Only becoming selected is reported; item rows also report losing the selection.
void ProjectCategoryHeaderItem::itemSelectionChanged(bool isNowSelected)
{
    if (isNowSelected)
        send(row.client, "headeritemselected", row.ref);
}

juce::var ProjectCategoryHeaderItem::getDragSourceDescription() { return dragDescription(row); }

// The root stands for the space outside the categories and sends a null reference with -1; a
// header sends its own reference with 0.
bool ProjectCategoryHeaderItem::isInterestedInFileDrag(const juce::StringArray &files)
{
    PathAtoms list(files, true);
    return send(row.client, "candropfiles", root ? nullptr : row.ref, long(root ? -1 : 0), list.count, list.atoms) !=
           0;
}

void ProjectCategoryHeaderItem::filesDropped(const juce::StringArray &files, int)
{
    PathAtoms list(files, true);
    if (send(row.client, "dropfiles", root ? nullptr : row.ref, long(root ? -1 : 0), list.count, list.atoms) &&
        row.component)
        row.component->regenerateTree();
}

bool ProjectCategoryHeaderItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d)
{
    t_object *drag = dragOf(d);
    return drag && send(row.client, "acceptsdrag", root ? nullptr : row.ref, long(0), drag) != 0;
}

// A header passes on the position among its items where the drop landed; the root sends -1.
void ProjectCategoryHeaderItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int insertIndex)
{
    t_object *drag = dragOf(d);
    if (drag && send(row.client, "dragdrop", root ? nullptr : row.ref, long(root ? -1 : insertIndex), drag) &&
        row.component)
        row.component->regenerateTree();
}

// ---- item rows ----

void ProjectItem::paintItem(juce::Graphics &g, int w, int h)
{
    char *name = nullptr, *kind = nullptr;
    long flags = 0;
    send(row.client, "getitemincategory", row.ref, long(row.index), &name, &kind, &flags);
    // An index the client gives no name for leaves the row blank.
    if (!name)
        return;
    const juce::String label = rowLabel(name, flags);
    juce::Image icon;
    if (void *surface = filekind_nametoicon(gensym(kind ? kind : "file")))
        icon = jgraphics_image_from_surface(static_cast<t_jsurface *>(surface));
    const bool selected = isSelected();
    const RowStyle style = rowStyle(flags, selected);
    // Stripes follow the index within the category, so each category starts with the tinted colour
    // and odd rows are white.
    g.setColour(selected ? juce::Colour(70, 136, 197)
                         : (row.index & 1) ? juce::Colours::white : juce::Colour(243, 246, 249));
    g.fillRect(0, 0, w, h);
    if (style.frame) {
        g.setColour(juce::Colours::darkred);
        g.drawRect(0, 0, w, h, 2);
    }
    // An image is drawn with the opacity of the current colour, so an opaque one is set here to
    // keep the icon at full strength.
    g.setColour(selected ? juce::Colours::white : juce::Colours::black);
    if (icon.isValid())
        g.drawImageAt(icon, 12, 4);
    g.setColour(style.text);
    // Must follow setColour, which would reset the opacity; only the label is dimmed.
    if (style.implicit)
        g.setOpacity(style.opacity);
    int fontStyle = juce::Font::plain;
    if (style.bold)
        fontStyle |= juce::Font::bold;
    if (style.italic)
        fontStyle |= juce::Font::italic;
    g.setFont(juce::Font("Arial", 13.0f, fontStyle));
    g.drawText(label, 32, 0, w - 32, h, juce::Justification::centredLeft, true);
}

void ProjectItem::itemClicked(const juce::MouseEvent &e)
{
    if (!e.mods.isPopupMenu()) {
        send(row.client, "categoryitemclicked", row.ref, long(row.index));
        return;
    }
    // Copied for the same reason as in the header's menu: this row may be gone when the menu
    // closes.
    const RowData r = row;
    long count = 0;
    symbol **labels = nullptr;
    send(r.client, "getcontextualmenu", r.ref, long(r.index), &count, &labels);
    const long chosen = popupMenu(r, *this, e, count, labels);
    if (chosen != -1)
        send(r.client, "contextualmenuresult", r.ref, long(r.index), chosen);
}

void ProjectItem::itemDoubleClicked(const juce::MouseEvent &)
{
    send(row.client, "categoryitemdoubleclicked", row.ref, long(row.index));
}

// Losing the selection is sent as a null reference with index 0, so the client can tell it from
// any row with a reference.
void ProjectItem::itemSelectionChanged(bool isNowSelected)
{
    if (isNowSelected)
        send(row.client, "categoryitemselected", row.ref, long(row.index));
    else
        send(row.client, "categoryitemselected", static_cast<void *>(nullptr), long(0));
}

juce::String ProjectItem::getTooltip()
{
    char *text = nullptr;
    send(row.client, "getitempathname", row.ref, long(row.index), &text);
    return juce::String::fromUTF8(orEmpty(text));
}

juce::var ProjectItem::getDragSourceDescription() { return dragDescription(row); }

bool ProjectItem::isInterestedInFileDrag(const juce::StringArray &files)
{
    // Unlike the header rows, item rows pass the paths on just as they were dropped.
    PathAtoms list(files, false);
    return send(row.client, "candropfiles", row.ref, long(row.index), list.count, list.atoms) != 0;
}

void ProjectItem::filesDropped(const juce::StringArray &files, int)
{
    PathAtoms list(files, false);
    if (send(row.client, "dropfiles", row.ref, long(row.index), list.count, list.atoms) && row.component)
        row.component->regenerateTree();
}

bool ProjectItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &d)
{
    t_object *drag = dragOf(d);
    return drag && send(row.client, "acceptsdrag", row.ref, long(row.index), drag) != 0;
}

// The drop is aimed at this row, so its own index is sent and the insert position is ignored.
void ProjectItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &d, int)
{
    t_object *drag = dragOf(d);
    if (!drag)
        return;
    // The rows are made anew: the client keeps the selection across.
    ProjectViewComponent *c = row.component;
    void *selRef = nullptr;
    t_atom_long selIndex = 0;
    const bool selected = c && c->getSelection(&selRef, &selIndex);
    if (selected) {
        // Cached before deselecting, because deselecting sends the client an empty selection. With
        // nothing selected any more, regenerateTree neither caches nor restores, which leaves the
        // one restore to the end of this method.
        send(row.client, "regenerate_cacheselection", selRef, long(selIndex));
        c->deselectSelection();
    }
    const RowData r = row; // the rebuild deletes this row
    if (send(r.client, "dragdrop", r.ref, long(r.index), drag) && c)
        c->regenerateTree();
    // Sent even if the client refused the drop, since the selection was cleared above in either
    // case.
    if (selected)
        send(r.client, "regenerate_restoreselection");
}

} // namespace kiv::projectview
