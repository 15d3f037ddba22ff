// The canvas's two selections: one of box components, one of cord
// components. Membership is mirrored into each component's "selected"
// property and its selectionStatusChanged hook, and every change tells the
// view's observers ("selectedboxes" / "selectedlines").
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;

class SelectedComponentSet : public juce::SelectedItemSet<SelectableComponent *> {
public:
    explicit SelectedComponentSet(PatcherComponent *canvas);
    ~SelectedComponentSet() override;

    void itemSelected(SelectableComponent *item) override;
    void itemDeselected(SelectableComponent *item) override;

    // Answers -1 for null pointers, or when *count is nonzero and too small
    // for before + selected + after. With *count 0 a new array is made
    // (sysmem; none for a total of 0). The first `before` and last `after`
    // atoms are left empty (A_NOTHING).
    long getSelectedObjects(long *count, t_atom **atoms, long before, long after);
    long setSelectedObjects(long count, t_atom *atoms);
    // Box sizing handles follow the selection in presentation views.
    void updateComponent(SelectableComponent *item);
    // Locked views select nothing; presentation views only presentation boxes.
    void updateSelectionForView();
    void notifySelectionChanged(SelectableComponent *item);

    // Empties the set without telling anyone (the canvas going away).
    void clearQuietly();

    PatcherComponent *getCanvas() const { return canvas; }

private:
    PatcherComponent *canvas;
    bool silent = false;
};

} // namespace kiv
