// The pen-and-port calls over a drawing context. A shape that is open
// collects the pen's moves and lines into the context's path instead of
// drawing them.
#include <cmath>

#include "core/kernel/objsys_internal.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/qd.h"

using kiv::objsys::as_method;

namespace {

// Keeps a small drawing state (pen position and size, colours, an open-shape flag) beside a
// jgraphics context and turns pen, rectangle, oval, arc and path calls into jgraphics calls.
// Setting the fore colour also sets the context's source, so the paint calls name no colour;
// erasing puts the back colour in the source for one fill and then restores the fore colour. While
// a polygon or region is open, pen moves and lines extend the current path, until the matching
// close call hands back a copy of it. Integer rectangles are turned into an origin and size in
// doubles before they are drawn.
t_class *s_qd_class = nullptr;

constexpr double kToUnit = 1.0 / 65535.0;
constexpr double kPi = 3.14159265358979323846;
// 270 degrees in radians, added to put angle 0 at the top of the oval.
constexpr double kThreeHalfPi = 4.71238898038469;

double toUnit(unsigned short c) { return double(c) * kToUnit; }

// Components outside 0..1 (or NaN) would wrap around in 16 bits.
unsigned short toShort(double c)
{
    // Written as a negated test so that NaN lands here too; c <= 0.0 would be false for NaN and
    // let it reach the cast.
    if (!(c > 0.0))
        return 0;
    if (c >= 1.0)
        return 65535;
    // Adding a half rounds to the nearest step: 0.5 gives 32767.5 + 0.5 = 32768. As c is below 1
    // here, the sum stays under 65535.5 and fits.
    return static_cast<unsigned short>(c * 65535.0 + 0.5);
}

// Only three channels are read and alpha becomes 1, so a colour that passes through RGBColor loses
// its transparency.
t_jrgba fromRGB(const RGBColor *rgb) { return {toUnit(rgb->red), toUnit(rgb->green), toUnit(rgb->blue), 1.0}; }

// Field and context source change together; qd_EraseTRect relies on forecolor to put the source
// back.
void setFore(t_qd *qd, const t_jrgba &c)
{
    qd->forecolor = c;
    jgraphics_set_source_rgba(qd->g, c.red, c.green, c.blue, c.alpha);
}

t_rect rectOf(const Rect *r)
{
    // The subtraction is done in int, so even -32768 to 32767 gives a width of 65535 without
    // overflow. A rectangle with right less than left gives a negative width.
    return {double(r->left), double(r->top), double(r->right - r->left), double(r->bottom - r->top)};
}

t_rect inset(t_rect t, double by)
{
    return {t.x + by, t.y + by, t.width - 2 * by, t.height - 2 * by};
}

void strokeWithPen(t_qd *qd)
{
    jgraphics_set_line_width(qd->g, qd->penwidth);
    jgraphics_stroke(qd->g);
}

// The wedge from the oval's centre: QuickDraw angles are degrees clockwise
// from the top.
void wedge(t_qd *qd, const Rect *r, double startangle, double arcangle)
{
    const t_rect t = rectOf(r);
    const double cx = t.x + t.width / 2, cy = t.y + t.height / 2;
    // A start angle of 0 becomes 270 degrees and one of 90 becomes 360, the same direction as 0 on
    // the x axis.
    const double a1 = startangle * kPi / 180.0 + kThreeHalfPi;
    jgraphics_ovalarc(qd->g, cx, cy, t.width / 2, t.height / 2, a1, a1 + arcangle * kPi / 180.0);
    // This draws the radius from the arc's end to the centre; closing the path adds the other one,
    // back to the arc's start.
    jgraphics_line_to(qd->g, cx, cy);
    jgraphics_close_path(qd->g);
}

// Serves both as the class's constructor and as the body of qd_new, so either way in gives the
// same starting state.
void *qd_alloc(t_jgraphics *g)
{
    if (!s_qd_class)
        qd_initclass();
    // The class is tested again because qd_initclass can fail and leave it null.
    auto *qd = s_qd_class ? static_cast<t_qd *>(object_alloc(s_qd_class)) : nullptr;
    if (!qd)
        return nullptr;
    qd->reserved_s[0] = qd->reserved_s[1] = qd->reserved_s[2] = 0;
    qd_initialize(qd, g);
    // qd_initialize clears the red, green and blue of opcolor but not its alpha, so the alpha is
    // set here.
    qd->opcolor.alpha = 0;
    return qd;
}

} // namespace

extern "C" {

void qd_initclass(void)
{
    if (s_qd_class)
        return;
    t_class *c = class_new("qd", as_method(qd_alloc), nullptr, sizeof(t_qd), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_qd_class = c;
}

t_qd *qd_new(t_jgraphics *g) { return static_cast<t_qd *>(qd_alloc(g)); }

// Sets fields only and makes no call on g, so the context's source stays as it was until a fore
// colour is set.
void qd_initialize(t_qd *qd, t_jgraphics *g)
{
    qd->penx = qd->peny = 0;
    qd->g = g;
    qd->forecolor = {0, 0, 0, 1};
    qd->backcolor = {0, 0, 0, 1};
    qd->penwidth = qd->penheight = 1;
    qd->openshape = 0;
    qd->reserved_d[0] = qd->reserved_d[1] = 0;
    qd->reserved_p = nullptr;
    qd->opcolor.red = qd->opcolor.green = qd->opcolor.blue = 0;
}

// The context g is not copied: dst goes on drawing into its own, whose source colour is not
// touched here either.
void qd_copystate(t_qd *dst, const t_qd *src)
{
    dst->penx = src->penx;
    dst->peny = src->peny;
    dst->forecolor = src->forecolor;
    dst->backcolor = src->backcolor;
    dst->penwidth = src->penwidth;
    dst->penheight = src->penheight;
    dst->openshape = src->openshape;
    dst->reserved_d[0] = src->reserved_d[0];
    dst->reserved_d[1] = src->reserved_d[1];
    for (int i = 0; i < 3; ++i)
        dst->reserved_s[i] = src->reserved_s[i];
    dst->opcolor = src->opcolor;
}

// ---- pen ----

void qd_PenNormal(t_qd *qd) { qd->penwidth = qd->penheight = 1; }

void qd_PenSize(t_qd *qd, double width, double height)
{
    qd->penwidth = width;
    qd->penheight = height;
}

void qd_GetPenSize(t_qd *qd, double *width, double *height)
{
    *width = qd->penwidth;
    *height = qd->penheight;
}

void qd_GetPenLoc(t_qd *qd, double *x, double *y)
{
    *x = qd->penx;
    *y = qd->peny;
}

// Draws nothing. With a shape open it also starts a new subpath, which keeps the context's current
// point in step with the pen.
void qd_MoveTo(t_qd *qd, double x, double y)
{
    qd->penx = x;
    qd->peny = y;
    if (qd->openshape)
        jgraphics_move_to(qd->g, x, y);
}

void qd_Move(t_qd *qd, double dx, double dy) { qd_MoveTo(qd, qd->penx + dx, qd->peny + dy); }

// Takes both ends from the caller and leaves the pen position alone; qd_LineTo is what moves the
// pen.
void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2)
{
    if (qd->openshape) {
        // Collected points are stored as given, without the half-pen shift used for drawn lines.
        jgraphics_move_to(qd->g, x1, y1);
        jgraphics_line_to(qd->g, x2, y2);
        return;
    }
    // Centre the stroke on the pixels the pen covers.
    const double h = qd->penwidth / 2;
    // Drops whatever path was current, so that this segment alone is stroked.
    jgraphics_new_path(qd->g);
    jgraphics_move_to(qd->g, x1 + h, y1 + h);
    jgraphics_line_to(qd->g, x2 + h, y2 + h);
    jgraphics_set_line_width(qd->g, qd->penwidth);
    // Square caps run half a pen past each end: from 0 to 10 with pen 1 the centre line is 0.5 to
    // 10.5 and the ink covers 0 to 11, both end pixels included. Slanted lines get round caps.
    jgraphics_set_line_cap(qd->g, x1 == x2 || y1 == y2 ? JGRAPHICS_LINE_CAP_SQUARE : JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_stroke(qd->g);
}

void qd_LineTo(t_qd *qd, double x, double y)
{
    if (qd->openshape)
        jgraphics_line_to(qd->g, x, y);
    else
        qd_LineSegment(qd, qd->penx, qd->peny, x, y);
    // Updated after drawing, since the segment starts from the old position.
    qd->penx = x;
    qd->peny = y;
}

void qd_Line(t_qd *qd, double dx, double dy) { qd_LineTo(qd, qd->penx + dx, qd->peny + dy); }

// ---- colours ----

void qd_RGBForeColor(t_qd *qd, const RGBColor *rgb) { setFore(qd, fromRGB(rgb)); }
void qd_SetForeJColor(t_qd *qd, const t_jrgba *c) { setFore(qd, *c); }
void qd_GetForeJColor(t_qd *qd, t_jrgba *c) { *c = qd->forecolor; }
void qd_GetForeColor(t_qd *qd, RGBColor *rgb) { qd_JRGBAToRGBColor(&qd->forecolor, rgb); }
void qd_Black(t_qd *qd) { setFore(qd, {0, 0, 0, 1}); }
void qd_White(t_qd *qd) { setFore(qd, {1, 1, 1, 1}); }

void qd_BoxcolorIndexForeColor(t_qd *qd, long index)
{
    // Starts as opaque black, so the colour is defined even if the lookup writes nothing.
    t_jrgba c{0, 0, 0, 1};
    set_jrgba_from_boxcolor_index(index, &c);
    setFore(qd, c);
}

// The back colour is just stored; it reaches the context in qd_EraseTRect.
void qd_RGBBackColor(t_qd *qd, const RGBColor *rgb) { qd->backcolor = fromRGB(rgb); }
void qd_SetBackJColor(t_qd *qd, const t_jrgba *c) { qd->backcolor = *c; }
void qd_GetBackJColor(t_qd *qd, t_jrgba *c) { *c = qd->backcolor; }
void qd_GetBackColor(t_qd *qd, RGBColor *rgb) { qd_JRGBAToRGBColor(&qd->backcolor, rgb); }
void qd_OpColor(t_qd *qd, const RGBColor *rgb) { qd->opcolor = fromRGB(rgb); }
void qd_SetOpJColor(t_qd *qd, const t_jrgba *c) { qd->opcolor = *c; }
void qd_GetOpJColor(t_qd *qd, t_jrgba *c) { *c = qd->opcolor; }
void qd_GetPortOpColor(t_qd *qd, RGBColor *rgb) { qd_JRGBAToRGBColor(&qd->opcolor, rgb); }

void qd_RGBColorToJRGBA(const RGBColor *rgb, t_jrgba *c) { *c = fromRGB(rgb); }

void qd_JRGBAToRGBColor(const t_jrgba *c, RGBColor *rgb)
{
    rgb->red = toShort(c->red);
    rgb->green = toShort(c->green);
    rgb->blue = toShort(c->blue);
}

// ---- pixels ----

void qd_GetCPixel(t_jsurface *s, double x, double y, RGBColor *rgb)
{
    t_jrgba c{0, 0, 0, 0};
    // The casts truncate toward zero, so x = 3.9 reads column 3.
    jgraphics_image_surface_get_pixel(s, int(x), int(y), &c);
    qd_JRGBAToRGBColor(&c, rgb);
}

void qd_SetCPixel(t_jsurface *s, double x, double y, const RGBColor *rgb)
{
    jgraphics_image_surface_set_pixel(s, int(x), int(y), fromRGB(rgb));
}

// ---- rectangles and points ----

void qd_SetRect(Rect *r, short left, short top, short right, short bottom)
{
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
}

void qd_InsetRect(Rect *r, short dh, short dv)
{
    // Positive amounts shrink and negative ones grow: 0..10 with dh 2 becomes 2..8. Nothing stops
    // the sides from crossing: dh 6 gives 6..4.
    r->left = short(r->left + dh);
    r->right = short(r->right - dh);
    r->top = short(r->top + dv);
    r->bottom = short(r->bottom - dv);
}

void qd_OffsetRect(Rect *r, short dh, short dv)
{
    r->left = short(r->left + dh);
    r->right = short(r->right + dh);
    r->top = short(r->top + dv);
    r->bottom = short(r->bottom + dv);
}

long qd_EqualRect(const Rect *a, const Rect *b)
{
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

long qd_PtInRect(Point pt, const Rect *r)
{
    // All four edges count as inside, so two rectangles that share an edge both contain a point on
    // it.
    return r->left <= pt.h && pt.h <= r->right && r->top <= pt.v && pt.v <= r->bottom;
}

void qd_SetTRect(t_rect *t, double left, double top, double right, double bottom)
{
    *t = {left, top, right - left, bottom - top};
}

void qd_InsetTRect(t_rect *t, double dx, double dy)
{
    t->x += dx;
    t->y += dy;
    t->width -= 2 * dx;
    t->height -= 2 * dy;
}

void qd_OffsetTRect(t_rect *t, double dx, double dy)
{
    t->x += dx;
    t->y += dy;
}

long qd_EqualTRect(const t_rect *a, const t_rect *b)
{
    // Exact comparison of doubles, with no tolerance for rounding.
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

long qd_TPtInTRect(const t_rect *t, double x, double y)
{
    return t->x <= x && x <= t->x + t->width && t->y <= y && y <= t->y + t->height;
}

void qd_TRectToRect(const t_rect *t, Rect *r)
{
    // Each edge is truncated separately, so the width can differ from short(t->width): x 0.6 and
    // width 1.6 give 0..2, while qd_TRectToRectZero gives 0..1.
    r->left = short(t->x);
    r->top = short(t->y);
    r->bottom = short(t->y + t->height);
    r->right = short(t->x + t->width);
}

void qd_RectToTRect(const Rect *r, t_rect *t) { *t = rectOf(r); }

void qd_TRectToRectZero(const t_rect *t, Rect *r)
{
    r->left = r->top = 0;
    r->right = short(t->width);
    r->bottom = short(t->height);
}

void qd_TRectToTRectZero(const t_rect *t, t_rect *u) { *u = {0, 0, t->width, t->height}; }

void qd_PointToTPt(Point pt, t_pt *p)
{
    p->x = pt.h;
    p->y = pt.v;
}

void qd_TPtToPoint(const t_pt *p, Point *pt)
{
    // Rounds coordinates of zero or more to the nearest whole: 2.4 gives 2 and 2.5 gives 3.
    pt->h = short(p->x + 0.5);
    pt->v = short(p->y + 0.5);
}

// ---- shapes ----

void qd_FrameRect(t_qd *qd, const Rect *r)
{
    const t_rect t = rectOf(r);
    jgraphics_rectangle_draw_fast(qd->g, t.x, t.y, t.width, t.height, qd->penwidth);
}

void qd_PaintTRect(t_qd *qd, const t_rect *t) { jgraphics_rectangle_fill_fast(qd->g, t->x, t->y, t->width, t->height); }

void qd_PaintRect(t_qd *qd, const Rect *r)
{
    const t_rect t = rectOf(r);
    qd_PaintTRect(qd, &t);
}

void qd_EraseTRect(t_qd *qd, const t_rect *t)
{
    jgraphics_set_source_jrgba(qd->g, &qd->backcolor);
    jgraphics_rectangle_fill_fast(qd->g, t->x, t->y, t->width, t->height);
    // Without this, later paint calls would go on in the back colour.
    jgraphics_set_source_jrgba(qd->g, &qd->forecolor);
}

void qd_EraseRect(t_qd *qd, const Rect *r)
{
    const t_rect t = rectOf(r);
    qd_EraseTRect(qd, &t);
}

void qd_FrameOval(t_qd *qd, const Rect *r)
{
    const t_rect t = inset(rectOf(r), qd->penwidth / 2);
    jgraphics_ellipse(qd->g, t.x, t.y, t.width, t.height);
    strokeWithPen(qd);
}

void qd_PaintTOval(t_qd *qd, const t_rect *t)
{
    jgraphics_ellipse(qd->g, t->x, t->y, t->width, t->height);
    jgraphics_fill(qd->g);
}

void qd_PaintOval(t_qd *qd, const Rect *r)
{
    const t_rect t = rectOf(r);
    qd_PaintTOval(qd, &t);
}

void qd_FrameRoundRect(t_qd *qd, const Rect *r, double ovalwidth, double ovalheight)
{
    const t_rect t = inset(rectOf(r), qd->penwidth / 2);
    jgraphics_rectangle_rounded(qd->g, t.x, t.y, t.width, t.height, ovalwidth, ovalheight);
    strokeWithPen(qd);
}

void qd_PaintRoundRect(t_qd *qd, const Rect *r, double ovalwidth, double ovalheight)
{
    const t_rect t = inset(rectOf(r), qd->penwidth / 2);
    jgraphics_rectangle_rounded(qd->g, t.x, t.y, t.width, t.height, ovalwidth, ovalheight);
    // Keeps the path after filling, because the stroke below outlines the same shape; a plain fill
    // would clear it.
    jgraphics_fill_preserve(qd->g);
    jgraphics_stroke(qd->g);
}

void qd_PaintRoundTRect(t_qd *qd, const t_rect *t, double ovalwidth, double ovalheight)
{
    jgraphics_rectangle_rounded(qd->g, t->x, t->y, t->width, t->height, ovalwidth, ovalheight);
    jgraphics_fill(qd->g);
}

void qd_FrameArc(t_qd *qd, const Rect *r, double startangle, double arcangle)
{
    const t_rect t = rectOf(r);
    // The radii shrink by half the pen, which keeps the stroke within the rectangle, as inset does
    // for ovals.
    const double half = qd->penwidth / 2;
    const double a1 = startangle * kPi / 180.0 + kThreeHalfPi;
    jgraphics_ovalarc(qd->g, t.x + t.width / 2, t.y + t.height / 2, t.width / 2 - half, t.height / 2 - half, a1,
                      a1 + arcangle * kPi / 180.0);
    strokeWithPen(qd);
}

void qd_PaintArc(t_qd *qd, const Rect *r, double startangle, double arcangle)
{
    wedge(qd, r, startangle, arcangle);
    jgraphics_fill(qd->g);
}

void qd_FramePie(t_qd *qd, const Rect *r, double startangle, double arcangle)
{
    wedge(qd, r, startangle, arcangle);
    jgraphics_stroke(qd->g);
}

// ---- polygons and regions ----

void qd_OpenPoly(t_qd *qd)
{
    // An open call while a shape is already open is ignored, so the path being collected survives.
    if (qd->openshape)
        return;
    // 1 marks a polygon and 2 a region; each close call accepts its own number only.
    qd->openshape = 1;
    jgraphics_new_path(qd->g);
}

void qd_OpenRgn(t_qd *qd)
{
    if (qd->openshape)
        return;
    qd->openshape = 2;
    jgraphics_new_path(qd->g);
}

t_jpath *qd_ClosePoly(t_qd *qd)
{
    // A close that does not match returns null and leaves any open shape collecting.
    if (qd->openshape != 1)
        return nullptr;
    jgraphics_close_path(qd->g);
    // The caller receives this copy and releases it with qd_KillPoly; a region's copy goes to
    // qd_DisposeRgn.
    t_jpath *path = jgraphics_copy_path(qd->g);
    qd->openshape = 0;
    qd->reserved_p = nullptr;
    return path;
}

t_jpath *qd_CloseRgn(t_qd *qd)
{
    if (qd->openshape != 2)
        return nullptr;
    jgraphics_close_path(qd->g);
    t_jpath *path = jgraphics_copy_path(qd->g);
    qd->openshape = 0;
    return path;
}

void qd_FramePoly(t_qd *qd, t_jpath *path)
{
    // Clears what the context still holds, such as the outline left after a close call, before
    // adding the given path.
    jgraphics_new_path(qd->g);
    jgraphics_append_path(qd->g, path);
    strokeWithPen(qd);
}

void qd_FrameRgn(t_qd *qd, t_jpath *path)
{
    jgraphics_new_path(qd->g);
    jgraphics_append_path(qd->g, path);
    jgraphics_stroke(qd->g);
}

void qd_PaintPoly(t_qd *qd, t_jpath *path)
{
    jgraphics_new_path(qd->g);
    jgraphics_append_path(qd->g, path);
    jgraphics_fill(qd->g);
}

void qd_PaintRgn(t_qd *qd, t_jpath *path) { qd_PaintPoly(qd, path); }

void qd_KillPoly(t_qd *, t_jpath *path) { jgraphics_path_destroy(path); }

void qd_DisposeRgn(t_qd *, t_jpath *path) { jgraphics_path_destroy(path); }

} // extern "C"
