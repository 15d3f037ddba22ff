// Bases of every component the canvas places in canvas units: box and cord
// components, in-place text fields and the canvas's decorations. Such a
// component reports its rectangle in canvas units and never computes its own
// pixels; the canvas's ZoomController does.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomController.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;

class ZoomableComponent : public juce::Component {
public:
    // Marks zoomable components; nothing reads it.
    static const juce::Identifier PROP_ZOOMABLECOMPONENT;

    explicit ZoomableComponent(ZoomController *controller);
    // Owns its children: deletes them all.
    ~ZoomableComponent() override;

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;

    // Drawn in canvas units through the canvas-to-world transform.
    virtual void paint(juce::Graphics &g, const juce::AffineTransform &transform);
    virtual void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform);
    virtual void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) = 0;

    // Places the component in its parent from its canvas rectangle, corner to
    // corner so that neighbours share edges at every zoom. Without a parent it
    // is placed in world pixels.
    void updateComponentBounds();

    ZoomController *getZoomController() const { return controller; }

private:
    ZoomController *controller;
};

// What the canvas's selection sets rely on; box and cord components.
class SelectableComponent : public ZoomableComponent {
public:
    // Written by the canvas's selection sets, never by the component.
    static const juce::Identifier PROP_SELECTED;

    // Placed by the canvas's zoom controller.
    explicit SelectableComponent(PatcherComponent *canvas);
    explicit SelectableComponent(ZoomController *controller);

    virtual t_object *getObject() = 0;
    virtual t_symbol *getType() = 0;
    virtual bool canSelect();
    virtual void selectionStatusChanged(bool selected);

    bool isSelected() const;
};

} // namespace kiv
