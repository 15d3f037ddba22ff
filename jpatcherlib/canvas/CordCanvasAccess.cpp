/*
 * Answers canvas queries with fixed results that ignore the canvas pointer: locked, not in
 * presentation, no selected lines, and null for each object or component. Only the world-to-canvas
 * conversion computes its result.
 */
#include "jpatcherlib/canvas/CordCanvasAccess.h"

#if __has_include("jpatcherlib/canvas/PatcherComponent.h")
#include "jpatcherlib/canvas/PatcherComponent.h"
// Stays undefined when the header is absent; the #if below then reads it as 0 and takes the #else
// branch.
#define KIV_HAVE_CANVAS 1
#endif

namespace kiv::cordcanvas {

#if KIV_HAVE_CANVAS
#error "canvas access: wire up"
#else
// The canvas is built by its own component; until then nothing is there.
ZoomController *zoomController(PatcherComponent *) { return nullptr; }
t_object *view(PatcherComponent *) { return nullptr; }
bool locked(PatcherComponent *) { return true; }
bool presentation(PatcherComponent *) { return false; }
juce::Component *patchingOnlyLayer(PatcherComponent *) { return nullptr; }
juce::Component *contentComponent(PatcherComponent *) { return nullptr; }
void worldToCanvas(PatcherComponent *, int x, int y, double &cx, double &cy)
{
    // Shifts the origin without applying zoom: x equal to worldOrigin gives 0, and smaller values
    // go negative.
    cx = x - ZoomController::worldOrigin;
    cy = y - ZoomController::worldOrigin;
}
// Writes both outputs, so callers don't read uninitialised coordinates.
void canvasToScreen(PatcherComponent *, double, double, int &sx, int &sy) { sx = sy = 0; }
int mouseNearKind(PatcherComponent *) { return 0; }
juce::Component *mouseNearComponent(PatcherComponent *) { return nullptr; }
long mouseNearIndex(PatcherComponent *) { return 0; }
int selectedLineCount(PatcherComponent *) { return 0; }
#endif

} // namespace kiv::cordcanvas
