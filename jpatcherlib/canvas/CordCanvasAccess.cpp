#include "jpatcherlib/canvas/CordCanvasAccess.h"

#include "jpatcherlib/canvas/PatcherComponent.h"

namespace kiv::cordcanvas {

ZoomController *zoomController(PatcherComponent *c) { return c ? c->getZoomController() : nullptr; }
t_object *view(PatcherComponent *c) { return c ? c->getView() : nullptr; }
bool locked(PatcherComponent *c) { return !c || c->getLocked(); }
bool presentation(PatcherComponent *c) { return c && c->getPresentation(); }
juce::Component *patchingOnlyLayer(PatcherComponent *c) { return c ? c->getPatchingOnlyLayer() : nullptr; }
juce::Component *contentComponent(PatcherComponent *c) { return c ? c->getContentComponent() : nullptr; }
void worldToCanvas(PatcherComponent *c, int x, int y, double &cx, double &cy) { c->worldToCanvas(x, y, cx, cy); }
void canvasToScreen(PatcherComponent *c, double cx, double cy, int &sx, int &sy) { c->canvasToScreen(cx, cy, sx, sy); }
int mouseNearKind(PatcherComponent *c) { return c ? c->getMouseNearKind() : 0; }
juce::Component *mouseNearComponent(PatcherComponent *c) { return c ? c->getMouseNearComponent() : nullptr; }
long mouseNearIndex(PatcherComponent *c) { return c ? c->getMouseNearIndex() : 0; }
int selectedLineCount(PatcherComponent *c) { return c ? (int)c->lineselectcount() : 0; }

} // namespace kiv::cordcanvas
