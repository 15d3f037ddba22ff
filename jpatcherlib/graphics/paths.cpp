// The current path of a context (kept in device space) and standalone paths.
#include <cmath>

#include "jpatcherlib/graphics/jgraphics_private.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Every mapping into the path goes through this one transform, the user-to-device matrix of the
// current state.
const juce::AffineTransform &T(t_jgraphics *g) { return g->state->user_transform; }

// Takes a user-space point to device space at the moment it is added. Points already in the path
// therefore stay where they are when the transform changes later.
juce::Point<float> map(t_jgraphics *g, double x, double y)
{
    float fx = (float)x, fy = (float)y;
    T(g).transformPoint(fx, fy);
    return {fx, fy};
}

// Adds a whole shape built in user coordinates, mapping each of its points on the way. The shape
// brings its own start point, so no line joins it to the current position.
void append(t_jgraphics *g, const juce::Path &p) { g->path.addPath(p, T(g)); }

// A path holding only a start point counts as empty to the GUI library.
bool has_elements(const juce::Path &p)
{
    // Path::isEmpty would call a path with a lone start point empty, so the iterator is asked for
    // any element at all. That way a move_to followed by an arc still counts as having somewhere
    // to join from.
    juce::Path::Iterator it(p);
    return it.next();
}

// An arc with angles already in the GUI library's convention.
void add_arc(t_jgraphics *g, double x, double y, double w, double h, double a1, double a2)
{
    // Only a path with no elements lets the arc start its own sub-path. Otherwise the GUI library
    // draws a line from the current position to the start of the arc.
    const bool startNew = !has_elements(g->path);
    // With no transform, user and device space coincide and the arc can go straight in, sparing
    // two passes over the path.
    if (T(g).isIdentity()) {
        g->path.addArc((float)x, (float)y, (float)w, (float)h, (float)a1, (float)a2, startNew);
        return;
    }
    // The arc is described in user space but must join a path held in device space. So the whole
    // path is taken back to user space, extended and mapped forward again. At scale 2 a path
    // ending at device (20, 0) is at (10, 0) while the arc is added, then returns to (20, 0).
    // Adding the arc through append would lose the joining line.
    g->path.applyTransform(g->state->inverse_user_transform);
    g->path.addArc((float)x, (float)y, (float)w, (float)h, (float)a1, (float)a2, startNew);
    g->path.applyTransform(T(g));
}

} // namespace

extern "C" void jgraphics_move_to(t_jgraphics *g, double x, double y) { g->path.startNewSubPath(map(g, x, y)); }
// On an empty path the GUI library first starts a sub-path at device (0, 0), whatever the
// transform, so callers normally move first.
extern "C" void jgraphics_line_to(t_jgraphics *g, double x, double y) { g->path.lineTo(map(g, x, y)); }
extern "C" void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3)
{
    g->path.cubicTo(map(g, x1, y1), map(g, x2, y2), map(g, x3, y3));
}

// The path holds device coordinates, so its last position goes back through the inverse transform
// before it is handed out. For an empty path the library reports device (0, 0): under a
// translation by (10, 20) the caller then gets (-10, -20).
extern "C" void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y)
{
    auto p = g->path.getCurrentPosition();
    g->state->inverse_user_transform.transformPoint(p.x, p.y);
    *x = p.x;
    *y = p.y;
}

// Offsets are in user units, which is why the position is read back in user space, shifted and
// mapped again. At scale 2 a dx of 5 moves 10 device units.
extern "C" void jgraphics_rel_move_to(t_jgraphics *g, double dx, double dy)
{
    double x, y;
    jgraphics_get_current_point(g, &x, &y);
    jgraphics_move_to(g, x + dx, y + dy);
}

extern "C" void jgraphics_rel_line_to(t_jgraphics *g, double dx, double dy)
{
    double x, y;
    jgraphics_get_current_point(g, &x, &y);
    jgraphics_line_to(g, x + dx, y + dy);
}

// All three offset pairs count from the same current point, read once before the curve is added;
// they are not chained one to the next.
extern "C" void jgraphics_rel_curve_to(t_jgraphics *g, double dx1, double dy1, double dx2, double dy2, double dx3,
                                       double dy3)
{
    double x, y;
    jgraphics_get_current_point(g, &x, &y);
    jgraphics_curve_to(g, x + dx1, y + dy1, x + dx2, y + dy2, x + dx3, y + dy3);
}

// Sweeps in the direction of growing angle from a1 to a2, on an ellipse given by its centre and
// two radii.
extern "C" void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double rx, double ry, double a1, double a2)
{
    // An infinite a1 could never be caught up by the loop below, and a NaN would pass through the
    // comparisons into the path. Such a call leaves the path unchanged.
    if (!std::isfinite(a1) || !std::isfinite(a2))
        return;
    // Raises the end by whole turns until it is not below the start. From 3π/2 to 0, the end
    // becomes 2π and the sweep a quarter turn. Equal angles stay a sweep of zero.
    while (a1 > a2)
        a2 += kTwoPi;
    // Caps the sweep at one turn: from 0 to 5π the end becomes 2π.
    const double end = (a2 - a1 > kTwoPi) ? a1 + kTwoPi : a2;
    // Angle 0 lies on the positive x axis here but at the top in the GUI library, hence the added
    // quarter turn. The library also wants the bounding box: centre 50 with radius 20 gives a left
    // edge of 30 and a width of 40.
    add_arc(g, xc - rx, yc - ry, 2 * rx, 2 * ry, a1 + kHalfPi, end + kHalfPi);
}

extern "C" void jgraphics_arc(t_jgraphics *g, double xc, double yc, double r, double a1, double a2)
{
    jgraphics_ovalarc(g, xc, yc, r, r, a1, a2);
}

// Mirror image of jgraphics_ovalarc, sweeping toward smaller angles. It calls add_arc itself
// because jgraphics_ovalarc would raise the end angle again and reverse the sweep.
extern "C" void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double r, double a1, double a2)
{
    if (!std::isfinite(a1) || !std::isfinite(a2))
        return;
    // From 0 to π/2 the end drops to -3π/2, so the arc takes the long way round, three quarters of
    // a turn.
    while (a1 < a2)
        a2 -= kTwoPi;
    const double end = (a1 - a2 > kTwoPi) ? a1 - kTwoPi : a2;
    add_arc(g, xc - r, yc - r, 2 * r, 2 * r, a1 + kHalfPi, end + kHalfPi);
}

extern "C" void jgraphics_ellipse(t_jgraphics *g, double x, double y, double w, double h)
{
    juce::Path p;
    p.addEllipse((float)x, (float)y, (float)w, (float)h);
    append(g, p);
}

// Angle 0 is the top in the GUI library's convention, so the outline begins at the top centre,
// runs one full turn and closes there.
extern "C" void jgraphics_oval(t_jgraphics *g, double x, double y, double w, double h)
{
    juce::Path p;
    p.startNewSubPath((float)(x + w / 2), (float)y);
    p.addArc((float)x, (float)y, (float)w, (float)h, 0.0f, (float)kTwoPi, true);
    p.closeSubPath();
    append(g, p);
}

extern "C" void jgraphics_rectangle(t_jgraphics *g, double x, double y, double w, double h)
{
    juce::Path p;
    p.addRectangle((float)x, (float)y, (float)w, (float)h);
    append(g, p);
}

extern "C" void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double w, double h, double cw,
                                            double ch)
{
    // cw and ch are the full width and height of the corner ellipse, not radii, limited to the
    // range from 0 to the rectangle's size. With w 100 and cw 20 the radius rx is 10; with w 10
    // and cw 20, ow is 10 and the corners meet in the middle.
    const double ow = std::max(0.0, std::min(w, cw)), oh = std::max(0.0, std::min(h, ch));
    // When ow and oh are both 0, the curves are skipped and the lines alone trace a plain
    // rectangle.
    const bool corners = ow > 0 && oh > 0;
    // Quarter ellipses as cubic curves: the same corners as arcs, and far
    // fewer segments to fill and stroke than a flattened arc.
    constexpr float k = 0.5522848f;
    const float rx = (float)ow / 2, ry = (float)oh / 2;
    const float fx = (float)x, fy = (float)y, fw = (float)w, fh = (float)h;
    juce::Path p;
    // The outline starts on the left edge just below the top-left corner and goes round by the
    // top, right and bottom edges. Each piece must end where the next begins.
    p.startNewSubPath(fx, fy + ry);
    // Both control points sit k of a radius from the curve's ends, in the direction of the
    // rectangle's corner. The other three corners repeat this mirrored.
    if (corners)
        p.cubicTo(fx, fy + ry - k * ry, fx + rx - k * rx, fy, fx + rx, fy);
    // When the corner ellipses take up the whole width there is no straight edge left, and a
    // zero-length segment is avoided.
    if (w - ow > 0)
        p.lineTo(fx + fw - rx, fy);
    if (corners)
        p.cubicTo(fx + fw - rx + k * rx, fy, fx + fw, fy + ry - k * ry, fx + fw, fy + ry);
    if (h - oh > 0)
        p.lineTo(fx + fw, fy + fh - ry);
    if (corners)
        p.cubicTo(fx + fw, fy + fh - ry + k * ry, fx + fw - rx + k * rx, fy + fh, fx + fw - rx, fy + fh);
    if (w - ow > 0)
        p.lineTo(fx + rx, fy + fh);
    if (corners)
        p.cubicTo(fx + rx - k * rx, fy + fh, fx, fy + fh - ry + k * ry, fx, fy + fh - ry);
    p.closeSubPath();
    append(g, p);
}

extern "C" void jgraphics_bubble(t_jgraphics *g, double bx, double by, double bw, double bh, double corner,
                                 double tipx, double tipy, int side, double edgeprop, double arrowwidth)
{
    (void)side;
    (void)edgeprop;
    juce::Path p;
    p.addBubble(juce::Rectangle<float>((float)bx, (float)by, (float)bw, (float)bh),
                juce::Rectangle<float>((float)bx, (float)by, (float)bw, (float)bh)
                    .getUnion(juce::Rectangle<float>((float)tipx, (float)tipy, 0.0f, 0.0f)),
                juce::Point<float>((float)tipx, (float)tipy), (float)corner, (float)arrowwidth);
    append(g, p);
}

// Closing also moves the current position back to the start of the sub-path, which is where a
// following relative call counts from.
extern "C" void jgraphics_close_path(t_jgraphics *g) { g->path.closeSubPath(); }
extern "C" void jgraphics_new_path(t_jgraphics *g) { g->path.clear(); }

// The points of the given path are read as user coordinates and mapped by the current transform.
// The path is copied in and still belongs to the caller; null adds nothing.
extern "C" void jgraphics_append_path(t_jgraphics *g, t_jpath *path)
{
    if (path)
        append(g, *juce_path(path));
}

extern "C" void jgraphics_path_roundcorners(t_jgraphics *g, double radius)
{
    // The path is already in device space, so the radius is in device units and does not grow with
    // the transform.
    g->path = g->path.createPathWithRoundedCorners((float)radius);
}

// The test point is given in user space and mapped first, to compare it with the device-space
// path. The 1.0 is how closely curves are approximated, not a margin around the shape.
extern "C" int jgraphics_in_fill(t_jgraphics *g, double x, double y)
{
    return g->path.contains(map(g, x, y), 1.0f) ? 1 : 0;
}

extern "C" int jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2)
{
    return g->path.intersectsLine(juce::Line<float>(map(g, x1, y1), map(g, x2, y2)), 1.0f) ? 1 : 0;
}

extern "C" void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2)
{
    // The bounds start inside out so that the first segment replaces all four. If there is no
    // segment, these starting values are what gets mapped back and returned.
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    // Walks the curves as short lines. Taking the control points instead could make the box too
    // large, since a curve need not reach them.
    juce::PathFlatteningIterator it(g->path, juce::AffineTransform(), 0.6f);
    while (it.next()) {
        minx = std::min({minx, it.x1, it.x2});
        miny = std::min({miny, it.y1, it.y2});
        maxx = std::max({maxx, it.x1, it.x2});
        maxy = std::max({maxy, it.y1, it.y2});
    }
    // The box is measured in device space and its two corners are then mapped back: at scale 2,
    // device 20 to 60 is returned as 10 to 30.
    const auto &inv = g->state->inverse_user_transform;
    inv.transformPoint(minx, miny);
    inv.transformPoint(maxx, maxy);
    *x1 = minx;
    *y1 = miny;
    *x2 = maxx;
    *y2 = maxy;
}

// The copy keeps the device coordinates of the current path. The caller owns it and releases it
// with jgraphics_path_destroy.
extern "C" t_jpath *jgraphics_copy_path(t_jgraphics *g) { return jpath_from_juce(new juce::Path(g->path)); }

extern "C" void jgraphics_path_destroy(t_jpath *path) { delete juce_path(path); }

extern "C" int jgraphics_ptinroundedrect(t_pt pt, t_rect r, double cw, double ch)
{
    // Left and top edges count as inside, right and bottom as outside: with x 0 and width 100, 0
    // is in and 100 is out. Adjoining rectangles thus never both claim a point.
    if (pt.x < r.x || pt.x >= r.x + r.width || pt.y < r.y || pt.y >= r.y + r.height)
        return 0;
    // Columns between the corners need no path. With width 100 and cw 10 that is x from 10 up to
    // but not including 90. Here cw and ch are corner radii, unlike in
    // jgraphics_rectangle_rounded.
    if (r.width >= 2 * cw && pt.x >= r.x + cw && pt.x < r.x + r.width - cw)
        return 1;
    if (r.height >= 2 * ch && pt.y >= r.y + ch && pt.y < r.y + r.height - ch)
        return 1;
    // What is left lies beside a corner, or in a rectangle too small for two corners side by side,
    // so the real outline decides.
    juce::Path p;
    p.addRoundedRectangle((float)r.x, (float)r.y, (float)r.width, (float)r.height, (float)cw, (float)ch, true, true,
                          true, true);
    return p.contains((float)pt.x, (float)pt.y, 1.0f) ? 1 : 0;
}

// Standalone paths are tested in their own coordinates, with no context transform. A null path
// contains nothing.
extern "C" int jgraphics_path_contains(t_jpath *path, double x, double y)
{
    return path && juce_path(path)->contains((float)x, (float)y, 1.0f) ? 1 : 0;
}

extern "C" int jgraphics_path_intersectsline(t_jpath *path, double x1, double y1, double x2, double y2)
{
    return path && juce_path(path)->intersectsLine(
                       juce::Line<float>((float)x1, (float)y1, (float)x2, (float)y2), 1.0f)
               ? 1
               : 0;
}

// The result is the distance along the path from its start to the nearest point, not the gap
// between that point and (x, y). A null path gives 0 and leaves nx and ny unwritten; either may be
// null.
extern "C" double jgraphics_path_getnearestpoint(t_jpath *path, double x, double y, double *nx, double *ny)
{
    if (!path)
        return 0;
    juce::Point<float> nearest;
    float d = juce_path(path)->getNearestPoint({(float)x, (float)y}, nearest);
    if (nx)
        *nx = nearest.x;
    if (ny)
        *ny = nearest.y;
    return d;
}

// With a null path neither output is written, so callers should set them beforehand.
extern "C" void jgraphics_path_getpointalongpath(t_jpath *path, double distance, double *x, double *y)
{
    if (!path)
        return;
    auto p = juce_path(path)->getPointAlongPath((float)distance);
    if (x)
        *x = p.x;
    if (y)
        *y = p.y;
}

extern "C" double jgraphics_path_getlength(t_jpath *path) { return path ? juce_path(path)->getLength() : 0; }

// Builds the outline of the stroke as a path to be filled, with the thickness in the path's own
// units. A null input still yields a new, empty path, so the caller has one to destroy in either
// case.
extern "C" t_jpath *jgraphics_path_createstroked(t_jpath *path, double thickness, t_jgraphics_line_join join,
                                                 t_jgraphics_line_cap cap)
{
    auto *out = new juce::Path;
    if (path)
        juce::PathStrokeType((float)thickness, juce_jointstyle_from_linejoin(join), juce_endcapstyle_from_linecap(cap))
            .createStrokedPath(*out, *juce_path(path), juce::AffineTransform(), 1.0f);
    return jpath_from_juce(out);
}

// Hands back the same pointer, not a copy, so there is still just one path to destroy.
t_jpath *jgraphics_juce_path_from_path(t_jpath *p) { return p; }
