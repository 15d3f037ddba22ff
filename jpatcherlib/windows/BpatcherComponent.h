// The component a bpatcher box puts into each view of its parent patcher.
// It owns a nested patcher view of the held patcher (whose window object, a
// "bpatcher_holder", places the nested canvas inside this component),
// scrolls it to the box's offset, follows the parent view's zoom and draws
// the border and, in module mode, the module frame.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

struct _jbpatcher;
typedef struct _jbpatcher t_jbpatcher;

namespace kiv {

class PatcherComponent;

class BPatcherComponent final : public juce::Component {
public:
    BPatcherComponent(t_jbpatcher *box, t_object *parentview);
    ~BPatcherComponent() override;

    // Frees the nested view shown so far; with a patcher makes a new one.
    void attachToPatcher(t_object *patcher);
    // Scrolls the nested view so that canvas point -offset is at the top-left.
    void updateOffset();
    void zoomTo(double factor);
    void copyScrollBars();

    t_jbpatcher *getBox() const { return box; }
    t_object *getParentView() const { return parentView; }
    t_object *getNestedView() const { return nestedView; }
    PatcherComponent *getNestedCanvas() const;
    // The holder of the nested view tells when that view goes by another
    // way than this component (its patcher freed it).
    void nestedViewGone(t_object *view);
    // The box goes first (its free detaches it): nothing is read from it after.
    void forgetBox() { box = nullptr; }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &) override {}
    void paintOverChildren(juce::Graphics &g) override;
    void resized() override;

    void drawExpander(juce::Graphics &g, bool expanded, bool highlighted);
    void drawDeleter(juce::Graphics &g, bool highlighted);
    void drawModuleContent(juce::Graphics &g);

private:
    t_jbpatcher *box;
    t_object *parentView;
    t_object *nestedView = nullptr;
};

} // namespace kiv
