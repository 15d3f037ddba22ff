#include "jpatcherlib/canvas/SelectedComponentSet.h"

#include "jpatcherlib/canvas/PatcherComponent.h"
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
    if (!item->canSelect()) {
        // Taken out again as if it never came in: nobody hears of it.
        const juce::ScopedValueSetter<bool> quiet(silent, true);
        deselect(item);
        return;
    }
    if (silent)
        return;
    item->getProperties().set(PatcherComponent::PROP_SELECTED, true);
    item->selectionStatusChanged(true);
    item->repaint();
    notifySelectionChanged(item);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *item)
{
    if (!item || silent)
        return;
    item->getProperties().set(PatcherComponent::PROP_SELECTED, false);
    item->selectionStatusChanged(false);
    item->repaint();
    notifySelectionChanged(item);
}

void SelectedComponentSet::clearQuietly()
{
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
    deselectAll();
    if (!canvas || count <= 0 || !atoms)
        return 0;
    t_object *patcher = canvas->getPatcher();
    const bool presentation = canvas->getPresentation();
    for (long i = 0; i < count; i++) {
        t_object *o = patcher ? jpatcher_boxfromatom(patcher, atoms + i) : nullptr;
        if (!o && atom_gettype(atoms + i) == A_OBJ)
            o = (t_object *)atom_getobj(atoms + i);
        if (!o)
            continue;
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
    if (!item || item->getType() != sym<"box">())
        return;
    // Eight sizing handles stand on a selected box in presentation views;
    // they come with the sizing tools of unlocked editing, which are not
    // built yet, so there is nothing to make or remove here until then.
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
        for (int i = getNumSelected(); --i >= 0;) {
            auto *item = getSelectedItem(i);
            if (!item || item->getType() != sym<"box">() || !jbox_get_presentation(item->getObject()))
                deselect(item);
        }
    }
    for (int i = getNumSelected(); --i >= 0;)
        updateComponent(getSelectedItem(i));
}

void SelectedComponentSet::notifySelectionChanged(SelectableComponent *item)
{
    if (!item || !canvas)
        return;
    t_symbol *type = item->getType();
    const bool isLine = type == sym<"patchline">();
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
