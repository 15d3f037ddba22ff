/*
 * Keeps a canvas's set of selected boxes or cords in step with the components, the view's
 * observers and the sizing handles. The base set calls itemSelected and itemDeselected for each
 * change; these update the item's property, call its hook, repaint it and end in
 * notifySelectionChanged. That method tells the view, refreshes the handles and then tells the
 * canvas. The silent flag cuts this chain short while an item is refused or the set is emptied
 * quietly.
 */
#include "jpatcherlib/canvas/SelectedComponentSet.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"

namespace kiv {

using box::sym;

SelectedComponentSet::SelectedComponentSet(PatcherComponent *c) : canvas(c) {}

SelectedComponentSet::~SelectedComponentSet() = default;

void SelectedComponentSet::itemSelected(SelectableComponent *item)
{
    if (!item)
        return;
    // The base set has already added the item when this hook runs, so refusing it means taking it
    // out again.
    if (!item->canSelect()) {
        // Taken out again as if it never came in: nobody hears of it.
        const juce::ScopedValueSetter<bool> quiet(silent, true);
        deselect(item);
        return;
    }
    if (silent)
        return;
    // The property is set before the hook and the repaint, so both see the new state.
    item->getProperties().set(PatcherComponent::PROP_SELECTED, true);
    item->selectionStatusChanged(true);
    item->repaint();
    notifySelectionChanged(item);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *item)
{
    // While silent, not even the property is touched, so a quiet caller has to reset it itself, as
    // clearQuietly does.
    if (!item || silent)
        return;
    item->getProperties().set(PatcherComponent::PROP_SELECTED, false);
    item->selectionStatusChanged(false);
    item->repaint();
    notifySelectionChanged(item);
}

void SelectedComponentSet::clearQuietly()
{
    // deselectAll still calls itemDeselected for each item; the flag turns those calls into
    // no-ops.
    const juce::ScopedValueSetter<bool> quiet(silent, true);
    for (auto *item : getItemArray())
        if (item)
            item->getProperties().set(PatcherComponent::PROP_SELECTED, false);
    deselectAll();
}

long SelectedComponentSet::getSelectedObjects(long *count, t_atom **atoms, long before, long after)
{
    if (!count || !atoms || before < 0 || after < 0)
        return -1;
    const long selected = getNumSelected();
    // With 3 items selected, before 1 and after 2, the total is 6: atom 0 is empty, 1 to 3 hold
    // objects, 4 and 5 are empty. A caller offering room for 4 gets -1 and its count and array
    // stay untouched.
    const long total = before + selected + after;
    if (*count != 0 && *count < total)
        return -1;
    t_atom *out = *atoms;
    if (*count == 0) {
        out = total > 0 ? (t_atom *)sysmem_newptrclear(total * (long)sizeof(t_atom)) : nullptr;
        if (total > 0 && !out)
            return -1;
        *atoms = out;
    }
    *count = total;
    for (long i = 0; i < before; i++) {
        out[i] = t_atom{};
        out[i].a_type = A_NOTHING;
    }
    for (long i = 0; i < selected; i++) {
        auto *item = getSelectedItem((int)i);
        atom_setobj(out + before + i, item ? item->getObject() : nullptr);
    }
    for (long i = 0; i < after; i++) {
        out[before + selected + i] = t_atom{};
        out[before + selected + i].a_type = A_NOTHING;
    }
    return 0;
}

long SelectedComponentSet::setSelectedObjects(long count, t_atom *atoms)
{
    // The new list replaces the old selection, so a null or empty list simply clears it.
    deselectAll();
    if (!canvas || count <= 0 || !atoms)
        return 0;
    t_object *patcher = canvas->getPatcher();
    const bool presentation = canvas->getPresentation();
    for (long i = 0; i < count; i++) {
        t_object *o = patcher ? jpatcher_boxfromatom(patcher, atoms + i) : nullptr;
        // An atom that does not lead to a box may still hold an object directly, which is how
        // cords get through.
        if (!o && atom_gettype(atoms + i) == A_OBJ)
            o = (t_object *)atom_getobj(atoms + i);
        if (!o)
            continue;
        // Boxes are looked up first and cords second; an object with no component on this canvas
        // is skipped.
        SelectableComponent *c = canvas->selectableForBox(o);
        if (c) {
            if (presentation && !jbox_get_presentation(o))
                continue;
        } else {
            c = canvas->selectableForLine(o);
        }
        if (c)
            addToSelection(c);
    }
    return 0;
}

void SelectedComponentSet::updateComponent(SelectableComponent *item)
{
    if (!item || !canvas || item->getType() != sym<"box">())
        return;
    auto *box = dynamic_cast<BoxComponent *>(item);
    PatcherLayerComponent *overlay = canvas->getOverlayLayer();
    if (!box || !overlay)
        return;
    // Collected first and deleted afterwards, because deleting a child changes the list being
    // walked.
    std::vector<BoxSizingComponent *> handles;
    for (auto *child : overlay->getChildren())
        if (auto *h = dynamic_cast<BoxSizingComponent *>(child); h && h->getBoxComponent() == box)
            handles.push_back(h);
    // Eight sizing handles stand on a selected box in presentation views.
    if (!isSelected(item) || !canvas->getPresentation()) {
        for (auto *h : handles)
            delete h;
        return;
    }
    // The handles are already there; making more would stack a second set on the first.
    if (!handles.empty())
        return;
    t_object *b = box->getBox();
    const bool growy = jbox_get_growy(b) != 0, growboth = jbox_get_growboth(b) != 0, nogrow = jbox_get_nogrow(b) != 0;
    // All eight handles are made, and these flags decide which are enabled. A box with no flags
    // gets left and right, growy alone gets the four corners, growboth alone gets all eight, and
    // nogrow alone gets none.
    const bool sides = !growy && !nogrow;
    const bool corners = growy || growboth;
    const std::pair<SizingMode, bool> order[] = {{SizingRight, sides},     {SizingLeft, sides},
                                                 {SizingTop, growboth},    {SizingBottom, growboth},
                                                 {SizingTopLeft, corners}, {SizingTopRight, corners},
                                                 {SizingBottomRight, corners}, {SizingBottomLeft, corners}};
    for (const auto &[mode, enabled] : order) {
        auto *h = new BoxSizingComponent(box, mode, enabled ? 1 : 0);
        overlay->addAndMakeVisible(h);
        h->updateComponentBounds();
    }
}

void SelectedComponentSet::updateSelectionForView()
{
    if (!canvas)
        return;
    if (canvas->getLocked()) {
        deselectAll();
        return;
    }
    if (canvas->getPresentation()) {
        // Counts down because deselect shortens the set during the walk. Cords are dropped here
        // too.
        for (int i = getNumSelected(); --i >= 0;) {
            auto *item = getSelectedItem(i);
            if (!item || item->getType() != sym<"box">() || !jbox_get_presentation(item->getObject()))
                deselect(item);
        }
    }
    // Handles are made or removed for what remains, whichever way the view was switched.
    for (int i = getNumSelected(); --i >= 0;)
        updateComponent(getSelectedItem(i));
}

void SelectedComponentSet::notifySelectionChanged(SelectableComponent *item)
{
    if (!item || !canvas)
        return;
    t_symbol *type = item->getType();
    const bool isLine = type == sym<"patchline">();
    // A cord comes to the front on being selected and also on being deselected; false leaves the
    // keyboard focus alone.
    if (isLine)
        item->toFront(false);
    if (t_object *view = canvas->getView()) {
        t_symbol *name = isLine ? sym<"selectedlines">() : sym<"selectedboxes">();
        if (void *attr = object_attr_get(view, name))
            object_notify(view, sym<"attr_modified">(), attr);
    }
    updateComponent(item);
    canvas->notifySelectionChanged(type);
}

} // namespace kiv
