// Rectangles, points, matrices and colours shared by the drawing interface
// and by every object that handles colour attributes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// Converts colours, matrices and rectangles between the program's double-based records and the GUI
// library's types, and does the arithmetic on them. Matrix steps after the init calls load the
// record into a single-precision transform, compute there and write it back, so results carry
// float precision. Colours stay unrounded doubles until they become a GUI colour, where each
// channel is limited and rounded to a byte. Colour attributes pass through arrays of four doubles
// or atoms in the order red, green, blue, alpha. Placement near a point also asks for the
// monitor's work area, declared here and defined with the input code.
bool kiv_monitor_workarea_for_point(double x, double y, t_rect *out);

// ---- conversions to and from the GUI library ----

juce::Colour juce_color_from_doubles(double r, double g, double b, double a)
{
    auto byte = [](double v) {
        // NaN is replaced first because clamping cannot bring it into range, and converting it to
        // a byte would be undefined. After that 1.7 gives 255, -3 gives 0 and 0.2 gives 51.
        v = std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0);
        return static_cast<juce::uint8>(jgraphics_round(v * 255.0));
    };
    return juce::Colour(byte(r), byte(g), byte(b), byte(a));
}

// A null colour gives opaque black instead of failing.
juce::Colour juce_color_from_jrgba(const t_jrgba *c)
{
    return c ? juce_color_from_doubles(c->red, c->green, c->blue, c->alpha) : juce::Colours::black;
}

// The result can only be a multiple of 1/255: 51 comes back as 0.2, but a finer value rounded on
// the way in is not recovered.
t_jrgba jrgba_from_juce_color(juce::Colour c)
{
    return {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
}

juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m)
{
    // The GUI library takes its six values row by row, so xy comes second and x0 third. A point
    // maps as x' = xx*x + xy*y + x0 and y' = yx*x + yy*y + y0.
    return juce::AffineTransform((float)m->xx, (float)m->xy, (float)m->x0, (float)m->yx, (float)m->yy, (float)m->y0);
}

void matrix_from_juce_matrix(const juce::AffineTransform &t, t_jmatrix *m)
{
    m->xx = t.mat00;
    m->xy = t.mat01;
    m->x0 = t.mat02;
    m->yx = t.mat10;
    m->yy = t.mat11;
    m->y0 = t.mat12;
}

void rect_from_juce_rectangle(const juce::Rectangle<int> *r, t_rect *out)
{
    if (!r || !out)
        return;
    *out = {(double)r->getX(), (double)r->getY(), (double)r->getWidth(), (double)r->getHeight()};
}

// Because position and size are cut separately, the right edge can move by more than one unit: x
// 10.6 with width 5.6 ends at 16.2, but becomes 10 and 5, ending at 15.
void juce_rectangle_from_rect(const t_rect *r, juce::Rectangle<int> *out)
{
    if (!r || !out)
        return;
    // Truncation toward zero, each value on its own.
    *out = juce::Rectangle<int>((int)r->x, (int)r->y, (int)r->width, (int)r->height);
}

// ---- rectangles and points ----

extern "C" int jgraphics_ptinrect(t_pt pt, t_rect r)
{
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so a point
    // on the border of two adjoining rectangles hits just one. A zero width or height contains no
    // point.
    return pt.x >= r.x && pt.x < r.x + r.width && pt.y >= r.y && pt.y < r.y + r.height;
}

// A hit is reported as -1, so callers must test for nonzero, not for 1. The comparisons are
// strict: rectangles that merely share an edge do not intersect.
extern "C" int jgraphics_rectintersectsrect(const t_rect *a, const t_rect *b)
{
    if (!a || !b)
        return 0;
    bool hit = b->x < a->x + a->width && b->y < a->y + a->height && a->x < b->x + b->width &&
               a->y < b->y + b->height && a->width > 0 && a->height > 0;
    return hit ? -1 : 0;
}

// Edges may coincide, so a rectangle contains itself. As in the intersection test, yes is -1.
extern "C" int jgraphics_rectcontainsrect(const t_rect *outer, const t_rect *inner)
{
    if (!outer || !inner)
        return 0;
    bool in = inner->x >= outer->x && inner->y >= outer->y &&
              inner->x + inner->width <= outer->x + outer->width &&
              inner->y + inner->height <= outer->y + outer->height;
    return in ? -1 : 0;
}

// Moves r without resizing it. The sides of near are tried in the order below, above, right, left,
// and the first with more room than r needs wins; an exact fit does not count. With bounds
// 0,0,100,100, near at 10,70 sized 20 by 20 and r 30 by 40, only 10 is free below but 70 above, so
// r goes to 10,30.
extern "C" void jgraphics_position_one_rect_near_another_rect_but_keep_inside_a_third_rect(t_rect *r,
                                                                                          const t_rect *near,
                                                                                          const t_rect *bounds)
{
    if (!r || !near || !bounds)
        return;
    const double nearRight = near->x + near->width, nearBottom = near->y + near->height;
    const double bRight = bounds->x + bounds->width, bBottom = bounds->y + bounds->height;
    double x, y;
    if (bBottom - nearBottom > r->height) {
        x = near->x;
        y = nearBottom;
    } else if (r->height < near->y - bounds->y) {
        x = near->x;
        y = near->y - r->height;
    } else if (r->width < bRight - nearRight) {
        x = nearRight;
        y = near->y;
    } else if (r->width < near->x - bounds->x) {
        x = near->x - r->width;
        y = near->y;
    } else {
        // No side has room, so the origin is just a starting value that the limits below pull
        // towards the bounds.
        x = 0;
        y = 0;
    }
    if (x < bounds->x)
        x = bounds->x;
    else if (x + r->width > bRight)
        x = bRight - r->width;
    if (y < bounds->y)
        y = bounds->y;
    else if (y + r->height > bBottom)
        y = bBottom - r->height;
    r->x = x;
    r->y = y;
}

// Places r from an anchor point and flag bits, then keeps it on the monitor that holds the anchor.
// With ref 100,100,200,50, both coordinates -1, flags 1 and 4, distance 5 and r 80 by 20, the
// anchor is 200,125 and r lands at 160,130.
extern "C" void rect_positionrect(const t_rect *ref, t_rect *r, long flags, double distance, double x, double y)
{
    if (!ref || !r)
        return;
    // Only the pair -1,-1 asks for the centre of ref; a single -1 is an ordinary coordinate.
    if (x == -1 && y == -1) {
        x = ref->x + ref->width / 2;
        y = ref->y + ref->height / 2;
    }
    // The tests run one after another and a later one overwrites an earlier one on the same axis,
    // so their order is the precedence: 512 with 128 ends aligned to the bottom. An axis with no
    // flag keeps r's own position.
    if (flags & 1)
        r->x = x - r->width / 2;
    if (flags & 2)
        r->y = y - r->height / 2;
    if (flags & 4)
        r->y = y + distance;
    if (flags & 8)
        r->y = y - (distance + r->height);
    if (flags & 16)
        r->x = x - (distance + r->width);
    if (flags & 32)
        r->x = x + distance;
    if (flags & 64)
        r->x = ref->x + ref->width - r->width;
    if (flags & 256)
        r->x = ref->x;
    if (flags & 512)
        r->y = ref->y;
    if (flags & 128)
        r->y = ref->y + ref->height - r->height;
    t_rect mon;
    // Without a known work area, as in a run without a display, r stays where the flags put it.
    if (!kiv_monitor_workarea_for_point(x, y, &mon))
        return;
    const double margin = 10;
    // The margin is applied only when an edge is crossed. On a monitor 1920 wide starting at 0, r
    // at 1900 with width 80 moves to 1830, while r at 1840 touches the edge and stays.
    if (r->x < mon.x)
        r->x = mon.x + margin;
    else if (r->x + r->width > mon.x + mon.width)
        r->x = mon.x + mon.width - r->width - margin;
    if (r->y < mon.y)
        r->y = mon.y + margin;
    else if (r->y + r->height > mon.y + mon.height)
        r->y = mon.y + mon.height - r->height - margin;
}

// ---- matrices (through the GUI library's single-precision transform) ----

namespace {
juce::AffineTransform J(const t_jmatrix *m) { return juce_matrix_from_matrix(m); }
} // namespace

// The braces fill the record by position, so the parameter order xx, yx, xy, yy, x0, y0 must match
// the field order of t_jmatrix.
extern "C" void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy, double x0, double y0)
{
    *m = {xx, yx, xy, yy, x0, y0};
}

extern "C" void jgraphics_matrix_init_identity(t_jmatrix *m) { *m = {1, 0, 0, 1, 0, 0}; }
extern "C" void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty) { *m = {1, 0, 0, 1, tx, ty}; }
extern "C" void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy) { *m = {sx, 0, 0, sy, 0, 0}; }
// The angle is in radians; a quarter turn takes 1,0 to 0,1, which is clockwise where y grows
// downwards.
extern "C" void jgraphics_matrix_init_rotate(t_jmatrix *m, double a)
{
    *m = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
}

extern "C" void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty)
{
    // The shift applies after what the matrix already does: with a scale of 2 and then a shift of
    // 10, x = 3 gives 16, not 26.
    matrix_from_juce_matrix(J(m).translated((float)tx, (float)ty), m);
}

extern "C" void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy)
{
    // Scaling also comes last and so multiplies the existing offset: a shift of 10 scaled by 2
    // becomes a shift of 20.
    matrix_from_juce_matrix(J(m).scaled((float)sx, (float)sy), m);
}

extern "C" void jgraphics_matrix_rotate(t_jmatrix *m, double a)
{
    matrix_from_juce_matrix(J(m).rotated((float)a), m);
}

// Applies a first and b second. The product is complete before result is written, so result may be
// the same record as a or b.
extern "C" void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b)
{
    matrix_from_juce_matrix(J(a).followedBy(J(b)), result);
}

extern "C" void jgraphics_matrix_invert(t_jmatrix *m)
{
    auto t = J(m);
    // A singular matrix has no inverse and is left as it was; the caller gets no sign of it.
    if (!t.isSingularity())
        matrix_from_juce_matrix(t.inverted(), m);
}

extern "C" void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y)
{
    // The point itself is narrowed to float, so even the identity can change a large coordinate:
    // 16777217 comes back as 16777216.
    float fx = (float)*x, fy = (float)*y;
    J(m).transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

// ---- colours ----

extern "C" void jrgba_set(t_jrgba *c, double r, double g, double b, double a)
{
    if (c)
        *c = {r, g, b, a};
}

extern "C" void jrgba_copy(t_jrgba *dst, const t_jrgba *src)
{
    if (dst && src)
        *dst = *src;
}

// Returns 1 for equal and 0 for different, the reverse of strcmp. The match is exact, with no
// tolerance, and a null on either side counts as different.
extern "C" long jrgba_compare(const t_jrgba *a, const t_jrgba *b)
{
    if (!a || !b)
        return 0;
    return a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha;
}

extern "C" void jgraphics_clip_rgba(t_jrgba *c)
{
    if (!c)
        return;
    for (double *v : {&c->red, &c->green, &c->blue, &c->alpha})
        *v = std::clamp(*v, 0.0, 1.0);
}

// Needs at least three atoms; with fewer, c is left untouched and -1 returned. A missing alpha
// means opaque, and values are not limited to 0..1 here.
extern "C" long atoms_to_jrgba(long argc, const t_atom *argv, t_jrgba *c)
{
    if (argc < 3 || !argv || !c)
        return -1;
    c->red = atom_getfloat(argv);
    c->green = atom_getfloat(argv + 1);
    c->blue = atom_getfloat(argv + 2);
    c->alpha = argc > 3 ? atom_getfloat(argv + 3) : 1.0;
    return 0;
}

// The caller must provide room for four atoms, as alpha is always written.
extern "C" void jrgba_to_atoms(const t_jrgba *c, t_atom *argv)
{
    if (!c || !argv)
        return;
    atom_setfloat(argv, c->red);
    atom_setfloat(argv + 1, c->green);
    atom_setfloat(argv + 2, c->blue);
    atom_setfloat(argv + 3, c->alpha);
}

extern "C" t_atom_long object_attr_setjrgba(void *obj, t_symbol *attrname, const t_jrgba *c)
{
    if (!c)
        return -1;
    double v[4] = {c->red, c->green, c->blue, c->alpha};
    return object_attr_setdouble_array(obj, attrname, 4, v);
}

extern "C" t_atom_long object_attr_getjrgba(void *obj, t_symbol *attrname, t_jrgba *c)
{
    if (!c)
        return 1;
    double v[4] = {0, 0, 0, 1};
    long n = object_attr_getdouble_array(obj, attrname, 4, v);
    if (n <= 0)
        return 1;
    // A count of three means a colour without alpha, so it is made opaque whatever the fourth slot
    // holds.
    if (n == 3)
        v[3] = 1;
    *c = {v[0], v[1], v[2], v[3]};
    return 0;
}

juce::Colour object_attr_juce_color(void *obj, t_symbol *name)
{
    t_jrgba c{0, 0, 0, 1};
    // The result can be ignored because c is written only on success; otherwise the opaque black
    // set above remains.
    object_attr_getjrgba(obj, name, &c);
    return juce_color_from_jrgba(&c);
}

// Writes straight into the object, which must hold four consecutive doubles at the offset the
// attribute reports. Missing channels become 0 and a missing alpha 1. Zero is returned even when
// nothing was stored.
extern "C" t_atom_long jgraphics_attr_setrgba(t_object *obj, t_object *attr, long argc, t_atom *argv)
{
    if (!obj || !attr)
        return 0;
    auto offset = reinterpret_cast<t_ptr_int>(object_method(attr, gensym("getoffset")));
    if (offset <= 0)
        return 0;
    double *dst = reinterpret_cast<double *>(reinterpret_cast<char *>(obj) + offset);
    dst[0] = argc > 0 ? atom_getfloat(argv) : 0;
    dst[1] = argc > 1 ? atom_getfloat(argv + 1) : 0;
    dst[2] = argc > 2 ? atom_getfloat(argv + 2) : 0;
    dst[3] = argc > 3 ? atom_getfloat(argv + 3) : 1;
    return 0;
}

extern "C" t_atom_long jgraphics_attr_setrgb_alias(t_object *obj, t_object *attr, long argc, t_atom *argv)
{
    t_atom v[4];
    for (int i = 0; i < 3; ++i) {
        // Incoming channels are whole numbers from 0 to 255: 51 becomes 0.2, and 300 is limited to
        // 1.0 below.
        double c = i < argc ? (double)atom_getlong(argv + i) / 255.0 : 0.0;
        atom_setfloat(v + i, std::clamp(c, 0.0, 1.0));
    }
    atom_setfloat(v + 3, 1.0);
    t_symbol *alias = attr ? object_attr_getsym(attr, gensym("alias")) : nullptr;
    // With a usable alias the colour is set on that attribute of the object; otherwise it is
    // stored at attr's own offset.
    if (alias && alias != gensym("attrname") && alias != gensym("")) {
        object_attr_setvalueof(obj, alias, 4, v);
        return 0;
    }
    return jgraphics_attr_setrgba(obj, attr, 4, v);
}

char **convert_utf8(char **handle)
{
    if (!handle)
        return nullptr;
    const char *bytes = *handle;
    const size_t size = bytes ? (size_t)sysmem_handlesize(handle) : 0;
    juce::String text;
    // Stops at a zero byte or at the end of the block, so the text need not be terminated. The
    // cast to unsigned char keeps bytes from 0x80 up from turning negative: 0xE9 becomes U+00E9,
    // two bytes in UTF-8.
    for (size_t i = 0; i < size && bytes[i]; ++i)
        text += (juce::juce_wchar)(unsigned char)bytes[i];
    const size_t length = text.getNumBytesAsUTF8();
    // The cleared extra byte is the terminator, since only length bytes are copied.
    char **out = sysmem_newhandleclear((t_ptr_size)(length + 1));
    if (out)
        std::memcpy(*out, text.toRawUTF8(), length);
    // The old block is released even if the new one could not be made, so the caller must drop its
    // handle either way.
    sysmem_freehandle(handle);
    return out;
}
