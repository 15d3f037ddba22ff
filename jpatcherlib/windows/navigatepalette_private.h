// The navigator palette's geometry, apart from any view or box.
#pragma once

#include "kiv/jbox.h"
#include "kiv/types.h"

namespace kiv::navigator {

// The preferred size (0, 0 until the palette window was resized).
void preferredSize(double *width, double *height);
void setPreferredSize(double width, double height);

// The image size the palette shows for an image of w by h: with a
// preferred size, a wide image takes the preferred width and any other the
// preferred height; without one the height is 120. Proportions are kept;
// an empty image gives 0 by 0.
void prefRect(double w, double h, double *outWidth, double *outHeight);

// The view's visible canvas rectangle for a zoom rectangle (fractions of
// the image) over the view's span; the height keeps the span's proportion.
// False (r untouched) for a span without width.
bool visibleRectForZoomBox(const t_rect &span, const double zoombox[4], t_rect *r);

} // namespace kiv::navigator
