// The sketch's pen and shapes: corner shapes at given points and
// tessellated shapes at the pen with the shape orientation.
#include <cmath>
#include <cstring>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace {

// Dereferences without a test although sketch_gl() can give null, so call it only after DRAW_STEP
// has let the message through. The handlers below keep to that order. Longer shapes take the
// reference once and reuse it in their loops.
const SketchGL &GL() { return *sketch_gl(); }

// Single precision, like the pen and glVertex3f. The tessellated shapes calculate in double and
// narrow at the GL call, so their angles do not pick up float rounding.
struct V3 {
    float x, y, z;
};

// k is an atom index, not a point number: the third point of a quad starts at 6. Missing atoms
// read as 0, so lineto 1 2 ends at (1, 2, 0).
V3 point_at(long k, long ac, const t_atom *av)
{
    float f[3];
    sketch_floats(3, k, ac, av, f);
    return {f[0], f[1], f[2]};
}

// Normalised (b - a) x (c - b); a zero-length result stays zero.
V3 calc_normal(V3 a, V3 b, V3 c)
{
    // u and v are two edges walked one after the other, so the order of the points sets the side
    // the normal faces. (0,0,0), (1,0,0), (1,1,0) give u = (1,0,0), v = (0,1,0) and the normal
    // (0,0,1); the reverse order gives (0,0,-1).
    const V3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - b.x, c.y - b.y, c.z - b.z};
    V3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Points that coincide or lie on one line have no normal. Scaling by 0 then passes zeros to
    // GL, where a division by l would pass NaN.
    const float k = l > 0 ? 1.f / l : 0.f;
    return {n.x * k, n.y * k, n.z * k};
}

// Pen changes in this file go through here. The drawing helpers call it after End, with the last
// point they drew.
void set_pen(t_sketch *x, V3 p)
{
    x->pen[0] = p.x;
    x->pen[1] = p.y;
    x->pen[2] = p.z;
}

// Returns a copy, so a start point taken from it stays valid when set_pen runs later in the same
// message.
V3 pen(const t_sketch *x) { return {x->pen[0], x->pen[1], x->pen[2]}; }

// Belongs between Begin and End. A vertex takes the normal and texture coordinate current at that
// moment, so those calls have to come before it.
void vertex(V3 p) { GL().Vertex3f(p.x, p.y, p.z); }
void normal(V3 n) { GL().Normal3f(n.x, n.y, n.z); }

// Drawing is complete in the buffer when a message returns.
void done() { GL().Finish(); }

// Shared end of line, lineto and linesegment, which differ only in how they find a and b. Leaving
// the pen at b lets successive lineto messages trace a connected path.
void draw_line(t_sketch *x, V3 a, V3 b)
{
    GL().Begin(GL_LINES);
    vertex(a);
    vertex(b);
    GL().End();
    set_pen(x, b);
    done();
}

// Handlers share this signature so that one table can register them. s is the name the message was
// sent under, which sketch_circle and sketch_ellipse use to tell their two names apart.
#define SKETCH_MSG(name) void name(t_sketch *x, t_symbol *s, long ac, t_atom *av)
// Contains a return and several statements, so it works only as a statement of its own in a void
// handler, ahead of any GL call. When the step fails the message is dropped whole: nothing is
// drawn and the pen stays where it was.
#define DRAW_STEP                                                                                                  \
    (void)s;                                                                                                       \
    if (!sketch_glend_step(x))                                                                                     \
        return;

// No DRAW_STEP here or in the four setters that follow: they touch just the record, so they work
// without a context and leave an open begin open.
SKETCH_MSG(sketch_moveto)
{
    (void)s;
    set_pen(x, point_at(0, ac, av));
}

// Relative to the pen. Missing offsets are 0, so move 1 shifts x and leaves y and z alone.
SKETCH_MSG(sketch_move)
{
    (void)s;
    const V3 d = point_at(0, ac, av);
    set_pen(x, {x->pen[0] + d.x, x->pen[1] + d.y, x->pen[2] + d.z});
}

// Replaces the whole orientation. shapeorient 45 gives 45, 0, 0 and does not keep the earlier y
// and z angles.
SKETCH_MSG(sketch_shapeorient)
{
    (void)s;
    sketch_floats(3, 0, ac, av, x->orient);
}

// The first count is the default for the rest: shapeslice 20 stores 20, 20, 20, 20 and shapeslice
// 20 10 stores 20, 10, 20, 20. With no argument the four become 0 and most shapes vanish.
SKETCH_MSG(sketch_shapeslice)
{
    (void)s;
    const t_atom_long first = sketch_arglong(0, ac, av, 0);
    x->slices[0] = first;
    for (long i = 1; i < 4; ++i)
        x->slices[i] = sketch_arglong(i, ac, av, first);
}

SKETCH_MSG(sketch_shapeprim)
{
    (void)s;
    // Converted once here, so shapes use the stored mode without looking at symbols again.
    x->shapeprim = sketch_shapeprim_sym(sketch_argsym(0, ac, av, nullptr));
}

SKETCH_MSG(sketch_point)
{
    DRAW_STEP
    const V3 p = point_at(0, ac, av);
    GL().Begin(GL_POINTS);
    vertex(p);
    GL().End();
    set_pen(x, p);
    done();
}

SKETCH_MSG(sketch_line)
{
    DRAW_STEP
    const V3 a = pen(x), d = point_at(0, ac, av);
    draw_line(x, a, {a.x + d.x, a.y + d.y, a.z + d.z});
}

SKETCH_MSG(sketch_lineto)
{
    DRAW_STEP
    draw_line(x, pen(x), point_at(0, ac, av));
}

// Ignores the pen's old position, since both ends are given, but still leaves the pen at the
// second one.
SKETCH_MSG(sketch_linesegment)
{
    DRAW_STEP
    draw_line(x, point_at(0, ac, av), point_at(3, ac, av));
}

// Filled and outlined quads share this code because GL_QUADS and GL_LINE_LOOP take the same four
// corners; the loop closes the outline by itself.
void quad(t_sketch *x, GLenum prim, long ac, t_atom *av)
{
    const V3 p[4] = {point_at(0, ac, av), point_at(3, ac, av), point_at(6, ac, av), point_at(9, ac, av)};
    GL().Begin(prim);
    for (int i = 0; i < 4; ++i) {
        // The normal at a corner comes from the two edges that meet there: previous, this, next.
        // Adding 3 modulo 4 steps back by one without going negative, so i = 0 uses corners 3, 0,
        // 1. If the four points are not in one plane, the corners get different normals.
        normal(calc_normal(p[(i + 3) % 4], p[i], p[(i + 1) % 4]));
        vertex(p[i]);
    }
    GL().End();
    set_pen(x, p[3]);
    done();
}

void tri(t_sketch *x, GLenum prim, long ac, t_atom *av)
{
    const V3 p[3] = {point_at(0, ac, av), point_at(3, ac, av), point_at(6, ac, av)};
    // Three points lie in one plane, so one normal serves the three corners. The order 2, 0, 1 is
    // the previous, this, next order of the quad at corner 0.
    const V3 n = calc_normal(p[2], p[0], p[1]);
    GL().Begin(prim);
    for (const V3 &v : p) {
        normal(n);
        vertex(v);
    }
    GL().End();
    set_pen(x, p[2]);
    done();
}

SKETCH_MSG(sketch_quad)
{
    DRAW_STEP
    quad(x, GL_QUADS, ac, av);
}

SKETCH_MSG(sketch_framequad)
{
    DRAW_STEP
    quad(x, GL_LINE_LOOP, ac, av);
}

SKETCH_MSG(sketch_tri)
{
    DRAW_STEP
    tri(x, GL_TRIANGLES, ac, av);
}

SKETCH_MSG(sketch_frametri)
{
    DRAW_STEP
    tri(x, GL_LINE_LOOP, ac, av);
}

// ---- tessellated shapes ----

constexpr double kDeg = 2 * M_PI / 360;

// Starts a tessellated shape: the pen's place and the orientation.
void shape_begin(t_sketch *x)
{
    const SketchGL &gl = GL();
    // Another message may have left a different matrix mode current. Modelview stays selected
    // afterwards, and shape_end relies on that to pop the right stack.
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    // GL applies the last multiplied transform first: a vertex is turned about z, then y, then x,
    // and moved to the pen at the end. With the translation after the rotations, the orientation
    // would swing the shape's position around the origin.
    gl.Translatef(x->pen[0], x->pen[1], x->pen[2]);
    gl.Rotatef(x->orient[0], 1, 0, 0);
    gl.Rotatef(x->orient[1], 0, 1, 0);
    gl.Rotatef(x->orient[2], 0, 0, 1);
}

// Must match each shape_begin. A return between the two would leave a matrix on the stack and
// shift whatever is drawn next, so handlers skip their loops for empty counts instead of leaving
// early.
void shape_end()
{
    GL().PopMatrix();
    done();
}

// Position i of n as a fraction, 0.25 for 3 of 12. A count of 0 gives 0, because the loops up to
// and including n still run once in that case.
double frac(long i, long n) { return n != 0 ? double(i) / double(n) : 0.0; }

// Angles are in degrees. The outline is a strip and not a loop, so a partial arc stays open; a
// full circle closes because its last point falls on the first. The filled form is a fan around
// the centre, so a partial arc becomes a pie slice.
void circle_like(t_sketch *x, bool frame, double rx, double ry, double a0, double a1)
{
    const SketchGL &gl = GL();
    const long n = long(x->slices[0]);
    // With 20 slices from 0 to 360 the step is 18 degrees and the loop places 21 rim points.
    const double step = n != 0 ? (a1 - a0) * kDeg / double(n) : 0.0;
    gl.Begin(frame ? GL_LINE_STRIP : GL_TRIANGLE_FAN);
    if (!frame) {
        gl.Normal3f(0, 0, 1);
        gl.Vertex3f(0, 0, 0);
    }
    double a = a0 * kDeg;
    // The k == 0 test lets a negative count through once, so a count of zero or less gives a
    // single rim point.
    for (long k = 0; k <= n || k == 0; ++k, a += step) {
        gl.Normal3f(0, 0, 1);
        gl.Vertex3f(float(rx * std::cos(a)), float(ry * std::sin(a)), 0);
        if (n <= 0)
            break;
    }
    gl.End();
}

// Serves circle and framecircle. gensym returns the same pointer for the same name, so comparing s
// with it is enough to choose the outline.
SKETCH_MSG(sketch_circle)
{
    DRAW_STEP
    const bool frame = s == gensym("framecircle");
    const double r = sketch_argdouble(0, ac, av, 1);
    shape_begin(x);
    circle_like(x, frame, r, r, sketch_argdouble(1, ac, av, 0), sketch_argdouble(2, ac, av, 360));
    shape_end();
}

SKETCH_MSG(sketch_ellipse)
{
    DRAW_STEP
    const bool frame = s == gensym("frameellipse");
    // ry falls back to rx, so one argument draws a circle. The second radius pushes the arc angles
    // to positions 2 and 3, one later than in circle.
    const double rx = sketch_argdouble(0, ac, av, 1), ry = sketch_argdouble(1, ac, av, rx);
    shape_begin(x);
    circle_like(x, frame, rx, ry, sketch_argdouble(2, ac, av, 0), sketch_argdouble(3, ac, av, 360));
    shape_end();
}

// The poles lie on the z axis. The second angle pair is measured from the +z pole, 0 there and 180
// at the other end, so 0 to 90 gives the upper half.
SKETCH_MSG(sketch_sphere)
{
    DRAW_STEP
    const SketchGL &gl = GL();
    const double r = sketch_argdouble(0, ac, av, 1);
    const double lon0 = sketch_argdouble(1, ac, av, 0) * kDeg, lon1 = sketch_argdouble(2, ac, av, 360) * kDeg;
    const double lat0 = sketch_argdouble(3, ac, av, 0) * kDeg, lat1 = sketch_argdouble(4, ac, av, 180) * kDeg;
    const long slices = long(x->slices[0]), stacks = long(x->slices[1]);
    shape_begin(x);
    if (stacks > 0) {
        const double dlat = (lat1 - lat0) / double(stacks);
        const double dlon = slices != 0 ? (lon1 - lon0) / double(slices) : 0.0;
        double phi = lat0;
        for (long i = 0; i < stacks; ++i, phi += dlat) {
            const double phis[2] = {phi, phi + dlat};
            // One Begin and End per band keeps a strip mode from joining the end of one band to
            // the start of the next. Each step around emits two points, one on either edge of the
            // band.
            gl.Begin(GLenum(x->shapeprim));
            double th = lon0;
            for (long j = 0; j <= slices; ++j, th += dlon) {
                for (int e = 0; e < 2; ++e) {
                    // The unit direction serves as the normal and, times r, as the position. At
                    // phi 90 and th 0 it is (1,0,0), so r = 2 puts the vertex at (2,0,0).
                    const double nx = std::sin(phis[e]) * std::cos(th), ny = std::sin(phis[e]) * std::sin(th),
                                 nz = std::cos(phis[e]);
                    gl.Normal3f(float(nx), float(ny), float(nz));
                    // The loop's extra step repeats the seam position with coordinate 1 in place
                    // of 0, so the texture does not run backwards across the last slice. A partial
                    // sphere still gets the full 0 to 1 range.
                    gl.TexCoord2f(float(frac(j, slices)), float(frac(i + e, stacks)));
                    gl.Vertex3f(float(r * nx), float(r * ny), float(r * nz));
                }
            }
            gl.End();
        }
    }
    shape_end();
}

SKETCH_MSG(sketch_cylinder)
{
    DRAW_STEP
    const SketchGL &gl = GL();
    const double r1 = sketch_argdouble(0, ac, av, 1), r2 = sketch_argdouble(1, ac, av, r1);
    // L is half the height: the wall runs from z = L with radius r1 down to z = -L with radius r2.
    // The sign is dropped so that a negative length does not turn the shape over. Only the wall is
    // drawn; the ends stay open.
    const double L = std::fabs(sketch_argdouble(2, ac, av, 1));
    const double a0 = sketch_argdouble(3, ac, av, 0) * kDeg, a1 = sketch_argdouble(4, ac, av, 360) * kDeg;
    const long slices = long(x->slices[0]), stacks = long(x->slices[1]);
    const double nz = r2 < r1 ? 1 - r2 / r1 : r1 < r2 ? r1 / r2 - 1 : 0;
    const double dth = slices != 0 ? (a1 - a0) / double(slices) : 0.0;
    shape_begin(x);
    for (long i = 0; i < stacks; ++i) {
        double z[2], rho[2];
        for (int e = 0; e < 2; ++e) {
            const double t = frac(i + e, stacks);
            // With L = 1 and two stacks the bands cover z from 1 to 0 and from 0 to -1, and the
            // radius is interpolated with the same t.
            z[e] = L - 2 * L * t;
            rho[e] = (1 - t) * r1 + t * r2;
        }
        gl.Begin(GLenum(x->shapeprim));
        double th = a0;
        for (long j = 0; j <= slices; ++j, th += dth) {
            for (int e = 0; e < 2; ++e) {
                gl.Normal3f(float(std::cos(th)), float(std::sin(th)), float(nz));
                gl.TexCoord2f(float(frac(j, slices)), float(frac(i + e, stacks)));
                gl.Vertex3f(float(rho[e] * std::cos(th)), float(rho[e] * std::sin(th)), float(z[e]));
            }
        }
        gl.End();
    }
    shape_end();
}

SKETCH_MSG(sketch_torus)
{
    DRAW_STEP
    const SketchGL &gl = GL();
    // R reaches from the centre to the middle of the tube and rho is the tube's own radius. The
    // first angle pair goes around the tube, divided by slices; the second goes around the z axis,
    // divided by stacks.
    const double R = sketch_argdouble(0, ac, av, 1), rho = sketch_argdouble(1, ac, av, 0.25);
    const double t0 = sketch_argdouble(2, ac, av, 0) * kDeg, t1 = sketch_argdouble(3, ac, av, 360) * kDeg;
    const double p0 = sketch_argdouble(4, ac, av, 0) * kDeg, p1 = sketch_argdouble(5, ac, av, 360) * kDeg;
    const long slices = long(x->slices[0]), stacks = long(x->slices[1]);
    const double dth = slices != 0 ? (t1 - t0) / double(slices) : 0.0;
    const double dphi = stacks != 0 ? (p1 - p0) / double(stacks) : 0.0;
    shape_begin(x);
    double phi = p0;
    for (long i = 0; i < stacks; ++i, phi += dphi) {
        const double phis[2] = {phi, phi + dphi};
        gl.Begin(GLenum(x->shapeprim));
        double th = t0;
        for (long j = 0; j <= slices; ++j, th += dth) {
            // Distance of the point from the z axis. For R = 1 and rho = 0.25 it is 1.25 on the
            // outside (th 0) and 0.75 on the inside (th 180). The normal leaves R out, since it
            // points away from the middle of the tube.
            const double B = rho * std::cos(th) + R;
            for (int e = 0; e < 2; ++e) {
                gl.Normal3f(float(std::cos(phis[e]) * std::cos(th)), float(std::sin(phis[e]) * std::cos(th)),
                            float(std::sin(th)));
                gl.TexCoord2f(float(frac(j, slices)), float(frac(i + e, stacks)));
                gl.Vertex3f(float(B * std::cos(phis[e])), float(B * std::sin(phis[e])), float(rho * std::sin(th)));
            }
        }
        gl.End();
    }
    shape_end();
}

SKETCH_MSG(sketch_cube)
{
    DRAW_STEP
    const SketchGL &gl = GL();
    const double X = sketch_argdouble(0, ac, av, 1), Y = sketch_argdouble(1, ac, av, X),
                 Z = sketch_argdouble(2, ac, av, X);
    // A face gets half the slices in both directions: 20 slices make 10 by 10 cells. With 0 or 1
    // slices n is 0 and no face is drawn. X, Y and Z are half sizes, so cube 1 spans -1 to 1.
    const long n = long(x->slices[0] / 2);
    shape_begin(x);
    if (n > 0) {
        const double h = 1.0 / double(n);
        for (int face = 0; face < 6; ++face) {
            // Rows must stay in the order of the switch cases below: +z, -z, -y, +y, -x, +x.
            static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
            for (long i = 0; i < n; ++i) {
                gl.Begin(GLenum(x->shapeprim));
                for (long j = 0; j <= n; ++j) {
                    for (int e = 0; e < 2; ++e) {
                        // a and b run from 0 to 2, so 1 - a runs from 1 to -1; with n = 10, j = 5
                        // gives a = 1, the middle. Opposite faces use 1 - a and a - 1, which makes
                        // the points turn the same way on both when seen from outside. Changing
                        // one sign would flip that face for culling.
                        const double a = 2 * j * h, b = 2 * (i + e) * h;
                        double v[3];
                        switch (face) {
                        case 0: v[0] = X * (1 - a), v[1] = Y * (b - 1), v[2] = Z; break;
                        case 1: v[0] = X * (a - 1), v[1] = Y * (b - 1), v[2] = -Z; break;
                        case 2: v[0] = X * (1 - a), v[1] = -Y, v[2] = Z * (b - 1); break;
                        case 3: v[0] = X * (a - 1), v[1] = Y, v[2] = Z * (b - 1); break;
                        case 4: v[0] = -X, v[1] = Y * (a - 1), v[2] = Z * (b - 1); break;
                        default: v[0] = X, v[1] = Y * (1 - a), v[2] = Z * (b - 1); break;
                        }
                        gl.Normal3fv(normals[face]);
                        gl.TexCoord2f(float(j * h), float((i + e) * h));
                        gl.Vertex3f(float(v[0]), float(v[1]), float(v[2]));
                    }
                }
                gl.End();
            }
        }
    }
    shape_end();
}

SKETCH_MSG(sketch_plane)
{
    DRAW_STEP
    const SketchGL &gl = GL();
    // a0 and a2 are the half widths of the top and bottom edges, a1 and a3 the heights at the left
    // and right sides. plane 1 is a square from -1 to 1; plane 1 1 2 widens the bottom edge to run
    // from -2 to 2.
    const double a0 = sketch_argdouble(0, ac, av, 1), a1 = sketch_argdouble(1, ac, av, a0),
                 a2 = sketch_argdouble(2, ac, av, a0), a3 = sketch_argdouble(3, ac, av, a1);
    const long slices = long(x->slices[0]), stacks = long(x->slices[1]);
    shape_begin(x);
    for (long i = 0; i < stacks; ++i) {
        gl.Begin(GLenum(x->shapeprim));
        for (long j = 0; j <= slices; ++j) {
            for (int e = 0; e < 2; ++e) {
                const double s2 = frac(j, slices), t = frac(i + e, stacks);
                // Blends the four corners (-a0, a1), (a0, a3), (-a2, -a1) and (a2, -a3) by their
                // weights, which add up to 1. It is named s2 because s is already the message's
                // symbol.
                const double px = (1 - s2) * (1 - t) * -a0 + s2 * (1 - t) * a0 + (1 - s2) * t * -a2 + s2 * t * a2;
                const double py = (1 - s2) * (1 - t) * a1 + s2 * (1 - t) * a3 + (1 - s2) * t * -a1 + s2 * t * -a3;
                gl.Normal3f(0, 0, 1);
                gl.TexCoord2f(float(s2), float(t));
                gl.Vertex3f(float(px), float(py), 0);
            }
        }
        gl.End();
    }
    shape_end();
}

// Geometry of a rounded plane: corner radius, half width, half height and texture scale. It is
// filled by position in sketch_roundedplane, so the order of the four members matters.
struct Rounded {
    double r, w, h, l;
    // Texture coordinate of a point: the inner rectangle maps to the unit
    // square (y downwards), the border counts in world units.
    void emit(double px, double py) const
    {
        const double left = r - w, right = w - r, top = h - r, bottom = r - h;
        const double iw = right - left, ih = top - bottom;
        // With r = 0.1 and w = 1 the inner rectangle ends at 0.9, so px = 1 gives 1.1; adding r
        // and scaling by 1 / 1.2 gives 1, and px = -1 gives 0. The outer edges thus land on the
        // texture's edges. The iw test covers a radius equal to the half width, where the inner
        // width is 0.
        const double X = px < left ? -(left - px) : px > right ? 1 + (px - right) : (iw > 0 ? (px - left) / iw : 0);
        const double Y = py > top ? -(py - top) : py < bottom ? 1 + (bottom - py) : (ih > 0 ? (top - py) / ih : 0);
        const SketchGL &gl = GL();
        gl.Normal3f(0, 0, 1);
        gl.TexCoord2f(float((X + r) * l), float((Y + r) * l));
        gl.Vertex3f(float(px), float(py), 0);
    }
    void fan(double cx, double cy, double start, long stacks) const
    {
        GL().Begin(GL_TRIANGLE_FAN);
        emit(cx, cy);
        // 2 * stacks steps of this size make a quarter turn, taken clockwise: 2 stacks give 4
        // steps of 22.5 degrees. Without stacks the fan has its centre and one rim point, which
        // fills nothing.
        const double step = stacks > 0 ? M_PI / double(4 * stacks) : 0.0;
        double a = start;
        for (long k = 0; k <= 2 * stacks; ++k, a -= step)
            emit(cx + r * std::cos(a), cy + r * std::sin(a));
        GL().End();
    }
    // Pairs along an edge: n + 1 steps from (x0, y0) to (x1, y1), each with
    // its partner offset by (ox, oy).
    void edge(GLenum prim, long n, double x0, double y0, double x1, double y1, double ox, double oy) const
    {
        GL().Begin(prim);
        for (long k = 0; k <= n; ++k) {
            const double t = frac(k, n);
            const double px = x0 + (x1 - x0) * t, py = y0 + (y1 - y0) * t;
            emit(px, py);
            emit(px + ox, py + oy);
        }
        GL().End();
    }
};

SKETCH_MSG(sketch_roundedplane)
{
    DRAW_STEP
    double r = sketch_argdouble(0, ac, av, 0.1);
    const double w = sketch_argdouble(1, ac, av, 1), h = sketch_argdouble(2, ac, av, w);
    // The next three tests keep r between 0 and the smaller half size, so the inner rectangle
    // cannot turn inside out: r 0.5 with w 1 and h 0.3 becomes 0.3. This has to happen before rp
    // is built from r.
    if (r < 0)
        r = 0;
    if (w >= 0 && w < r)
        r = w;
    if (h >= 0 && h < r)
        r = h;
    const long slices = long(x->slices[0]), stacks = long(x->slices[1]);
    const GLenum prim = GLenum(x->shapeprim);
    const Rounded rp{r, w, h, 1.0 / (1.0 + 2 * r)};
    shape_begin(x);
    // The border goes clockwise from the top left corner: a corner fan, then the edge after it.
    // Each fan starts where the previous edge ended, so the start angle drops by a quarter turn:
    // 180, 90, 0, -90.
    rp.fan(r - w, h - r, M_PI, stacks);
    // Horizontal edges use slices and vertical ones stacks, the same counts as the grid that fills
    // the middle. Their points then coincide with the grid's and no gaps show along the joins.
    rp.edge(prim, slices, r - w, h - r, w - r, h - r, 0, r);
    rp.fan(w - r, h - r, M_PI / 2, stacks);
    rp.edge(prim, stacks, w - r, h - r, w - r, r - h, r, 0);
    rp.fan(w - r, r - h, 0, stacks);
    rp.edge(prim, slices, w - r, r - h, r - w, r - h, 0, -r);
    rp.fan(r - w, r - h, -M_PI / 2, stacks);
    rp.edge(prim, stacks, r - w, r - h, r - w, h - r, -r, 0);
    // The inner rectangle, row by row from the top. When r equals a half size it has no area and
    // the border makes up the whole shape.
    for (long i = 0; i < stacks; ++i) {
        GL().Begin(prim);
        for (long k = 0; k <= slices; ++k) {
            for (int e = 0; e < 2; ++e) {
                const double px = (r - w) + frac(k, slices) * 2 * (w - r);
                const double py = (h - r) - frac(i + e, stacks) * 2 * (h - r);
                rp.emit(px, py);
            }
        }
        GL().End();
    }
    shape_end();
}

} // namespace

void sketch_shapes_addmethods(t_class *c)
{
    // fn has the exact handler type, so a handler with another signature fails to compile here,
    // before sketch_method erases the type. A name and its frame form may share one function if
    // that function looks at s.
    const struct {
        const char *name;
        void (*fn)(t_sketch *, t_symbol *, long, t_atom *);
    } msgs[] = {
        {"move", sketch_move},           {"moveto", sketch_moveto},         {"point", sketch_point},
        {"line", sketch_line},           {"lineto", sketch_lineto},         {"linesegment", sketch_linesegment},
        {"quad", sketch_quad},           {"framequad", sketch_framequad},   {"tri", sketch_tri},
        {"frametri", sketch_frametri},   {"shapeorient", sketch_shapeorient}, {"shapeslice", sketch_shapeslice},
        {"shapeprim", sketch_shapeprim}, {"circle", sketch_circle},         {"framecircle", sketch_circle},
        {"ellipse", sketch_ellipse},     {"frameellipse", sketch_ellipse},  {"sphere", sketch_sphere},
        {"cylinder", sketch_cylinder},   {"torus", sketch_torus},           {"cube", sketch_cube},
        {"plane", sketch_plane},         {"roundedplane", sketch_roundedplane},
    };
    for (const auto &m : msgs)
        class_addmethod(c, sketch_method(m.fn), m.name, A_GIMME, 0);
}
