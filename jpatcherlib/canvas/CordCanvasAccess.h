// What the cord component, its decorations and the canvas listeners read
// from their canvas, in one place.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomController.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class PatchlineComponent;

namespace cordcanvas {

ZoomController *zoomController(PatcherComponent *canvas);
t_object *view(PatcherComponent *canvas);
bool locked(PatcherComponent *canvas);
bool presentation(PatcherComponent *canvas);
// The layer shown only in the patching layout; badges and dots live there.
juce::Component *patchingOnlyLayer(PatcherComponent *canvas);
// The component that shows the canvas's cursor.
juce::Component *contentComponent(PatcherComponent *canvas);
void worldToCanvas(PatcherComponent *canvas, int x, int y, double &cx, double &cy);
void canvasToScreen(PatcherComponent *canvas, double cx, double cy, int &sx, int &sy);
// The mouse-near state: kind, component and index.
int mouseNearKind(PatcherComponent *canvas);
juce::Component *mouseNearComponent(PatcherComponent *canvas);
long mouseNearIndex(PatcherComponent *canvas);
int selectedLineCount(PatcherComponent *canvas);

} // namespace cordcanvas
} // namespace kiv
