// The view's geometry: its attributes and messages (registered on the view
// class), and the pure arithmetic behind them, kept free of components so it
// can be checked without a display.
#pragma once

#include "kiv/jbox.h" // t_rect
#include "kiv/jpatcherview_geometry.h"

struct kivclass;
struct _patcherview;

namespace kiv::view {

// Adds "rect", "windowrect", "visiblecanvasrect", "viewspan", "zoomfactor",
// the scroll-bar attributes and the geometry, scrolling and picture
// messages to the view class; defines the "objectpalette_rect" preference.
void addGeometryMethods(::kivclass *c);

// The view's rectangle ("rect"): the owner's answer, else the canvas's screen
// rectangle while shown, else the patcher's default rectangle.
void getRect(::_patcherview *x, t_rect *r);

// The stored object-palette rectangle (the preference).
t_rect paletteRect();

namespace geometry {

// The zoom that shows canvas rectangle r in a viewport of width w and height
// h whose scroll bars (thickness t; hbar/vbar when shown) take room unless r
// covers the current span. -1 when r has no positive finite size or the
// viewport none.
double zoomToShow(const t_rect &r, const t_rect &span, double w, double h, double t, bool hbar, bool vbar);

// A zoom factor a view accepts: finite and positive.
bool validZoom(double z);

// The export zoom for a resolution: the whole quotient dpi / 72, within 1..4.
int exportZoom(long dpi);

// Exported pictures wider or taller than this are refused.
constexpr int maxExportPixels = 16384;

// Value rounded to the nearest integer, halves upward.
int nearest(double v);

} // namespace geometry

} // namespace kiv::view
