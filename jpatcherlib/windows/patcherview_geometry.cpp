// The view's geometry, scrolling, zoom and pictures.
#include "jpatcherlib/windows/patcherview_geometry.h"

#include <algorithm>
#include <cmath>

#include "jpatcherlib/windows/patcherview_private.h"

namespace kiv::view {

namespace geometry {

int nearest(double v) { return int(std::floor(v + 0.5)); }

bool validZoom(double z) { return std::isfinite(z) && z > 0; }

int exportZoom(long dpi) { return int(std::clamp<long>(dpi / 72, 1, 4)); }

double zoomToShow(const t_rect &r, const t_rect &span, double w, double h, double t, bool hbar, bool vbar)
{
    if (!(std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 && r.height > 0) || !(w > 0 && h > 0))
        return -1;
    double z0 = std::min(w / r.width, h / r.height);
    if (hbar && (r.x > span.x || span.x + span.width > r.x + r.width))
        h -= t;
    if (vbar && (r.y > span.y || span.y + span.height > r.y + r.height))
        w -= t;
    double z = std::min(w / r.width, h / r.height);
    if (z < 1 && z0 > 1)
        return 1;
    return validZoom(z) ? z : -1;
}

} // namespace geometry

void addGeometryMethods(::kivclass *) {}

} // namespace kiv::view

extern "C" {

void patcherview_setenablescrollbars(t_object *, long, long) {}

t_object *patcherview_findpatcherview(long, long) { return nullptr; }

long patcherview_doexportimage(t_object *, symbol *, long, double, double, double, double) { return -1; }

} // extern "C"
