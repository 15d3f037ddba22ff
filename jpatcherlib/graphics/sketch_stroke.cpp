// Sketch strokes: points and parameters gathered into a B-spline curve,
// sampled and drawn when the stroke ends. Two styles: a coloured 3D line
// and a 2D ribbon of varying width with an outline.
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// Gathers the points and settings of one stroke while messages arrive, then turns them into
// sampled curves and OpenGL primitives when it ends. The sketch forwards its messages to a
// separate stroke object that keeps a running set of component values; each point stores a copy of
// that set, so position, colour, width and texture coordinate all go through the same spline code.
// The evaluator returns one list of samples per component, and the style's drawing routine walks
// those lists in step. The two stroke classes must be registered before a stroke can begin.
const SketchGL &GL() { return *sketch_gl(); }

t_class *s_lineClass = nullptr;
t_class *s_basic2dClass = nullptr;

// ---- spline curves ----

struct SplineCurve {
    // Shapes the extra control values and the knots in spline_evaluate; the drawing code looks at
    // the stroke's kClosed flag instead, so the two have to be set together.
    bool closed = false;
    std::vector<long> orders;              // a degree below 1: the component does not vary
    std::vector<std::vector<double>> points; // in the order added, one value per component
};

// Samples per component; empty optional when a varying component has no points.
bool spline_evaluate(const SplineCurve &curve, long steps, std::vector<std::vector<double>> &out)
{
    if (steps < 1)
        steps = 1;
    const long D = long(curve.orders.size()), size = long(curve.points.size());
    out.assign(size_t(D), {});
    for (long c = 0; c < D; ++c) {
        const long k = curve.orders[size_t(c)];
        std::vector<double> &samples = out[size_t(c)];
        // A constant component yields one sample, taken from the first point, so later changes to
        // it would go unseen unless its degree is raised too, as stroke_param does.
        if (k < 1) {
            samples.push_back(size ? curve.points[0][size_t(c)] : 0.0);
            continue;
        }
        if (size == 0)
            return false;
        // The last interval reads up to index size - 2 + k, so k - 1 values are added to the
        // points. With 4 points of degree 3, an open curve uses p0 p1 p2 p3 p3 p3 and a closed one
        // p0 p1 p2 p3 p0 p1.
        std::vector<double> ctrl;
        ctrl.reserve(size_t(size + k));
        for (const auto &p : curve.points)
            ctrl.push_back(p[size_t(c)]);
        for (long j = 1; j <= k - 1; ++j)
            ctrl.push_back(curve.closed ? curve.points[size_t((size - 1 + j) % size)][size_t(c)]
                                        : curve.points[size_t(size - 1)][size_t(c)]);
        std::vector<double> knot(size_t(size + 2 * k - 2));
        // For 4 open points of degree 3 the knots are 0 0 0 1 2 3 3 3. Repeating the end knots k
        // times makes the curve start at the first point and end at the last.
        if (!curve.closed) {
            for (size_t i = 0; i < knot.size(); ++i) {
                if (long(i) < k)
                    knot[i] = 0;
                else
                    knot[i] = knot[i - 1] < double(size - 1) ? knot[i - 1] + 1 : double(size - 1);
            }
        } else {
            long f = size + 1 - k;
            // In C++ the remainder of a negative number is negative, so the start is lifted first:
            // 2 points of degree 5 begin at -2, which becomes 0.
            while (f < 0)
                f += size;
            for (double &kn : knot) {
                kn = double(f % size);
                f = f % size + 1;
            }
        }
        // The segment count comes from a message: more samples than a
        // sketch (2048 pixels at most) could ever show fail the evaluation,
        // so nothing is drawn, instead of asking the allocator for them.
        const size_t intervals = size_t(size - 1);
        if (intervals > 0) {
            constexpr size_t kMostSamples = size_t(1) << 24;
            const size_t perInterval = size_t(steps) + 1;
            // Dividing the limit avoids the overflow that multiplying could cause: with 3
            // intervals, up to 5592405 samples in each are accepted.
            if (perInterval > kMostSamples / intervals)
                return false;
            try {
                samples.reserve(intervals * perInterval);
            } catch (const std::exception &) {
                return false;
            }
        }
        std::vector<double> P(size_t(k + 1));
        // Both ends of an interval are sampled, so 4 points and 20 steps give 3 * 21 = 63 samples
        // and inner joints appear twice. A single point has no interval: its list stays empty, yet
        // the evaluation succeeds.
        for (long i = 0; i <= size - 2; ++i) {
            const double t0 = knot[size_t(k + i - 1)], t1 = knot[size_t(k + i)];
            if (!(t0 < t1))
                continue;
            for (long s = 0; s <= steps; ++s) {
                const double t = t0 + double(s) * (t1 - t0) / double(steps);
                for (long m = 0; m <= k; ++m)
                    P[size_t(m)] = ctrl[size_t(i + m)];
                // De Boor's algorithm: k rounds of blending leave the curve's value in P[k]. j
                // must run downwards so that P[j - 1] still holds the value of the previous round.
                // With degree 1, a quarter of the way from 0 to 8, a is 0.75 and the result 0.25 *
                // 8 + 0.75 * 0 = 2.
                for (long r = 0; r < k; ++r) {
                    for (long j = k; j >= r + 1; --j) {
                        const double hi = knot[size_t(k - 1 + i + j - r)], lo = knot[size_t(i + j - 1)];
                        const double a = hi != lo ? (hi - t) / (hi - lo) : 0.0;
                        P[size_t(j)] = (1 - a) * P[size_t(j)] + a * P[size_t(j - 1)];
                    }
                }
                samples.push_back(P[size_t(k)]);
            }
        }
    }
    return true;
}

// ---- the stroke objects ----

enum { kClosed = 1, kOutline = 2, kOutcolorGiven = 4 };

// Owns both curve and current, which stroke_free deletes. They are pointers because object_alloc
// runs no C++ constructors, so a vector placed directly in the struct would not be set up.
struct t_sketch_stroke {
    t_object ob;
    long flags;
    long pointcount;
    // Steps per interval between two points, not per stroke.
    long segments;
    bool basic2d;
    SplineCurve *curve;
    std::vector<double> *current;
};

// Component numbers of the two styles.
namespace line {
enum { X = 0, Y = 1, Z = 2, R = 3, COUNT = 7 };
}
namespace b2d {
// The fill colour takes 2 to 5 and the outline colour 6 to 9, alpha last; loops count on from R
// and OR, so each run must stay together.
enum { X = 0, Y = 1, R = 2, OR = 6, WIDTH = 10, TEX = 11, COUNT = 13 };
}

t_sketch_stroke *stroke_new(t_class *c, bool basic2d)
{
    auto *x = static_cast<t_sketch_stroke *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->basic2d = basic2d;
    x->flags = basic2d ? kOutline : 0;
    x->pointcount = 0;
    x->segments = 20;
    x->curve = new (std::nothrow) SplineCurve;
    x->current = new (std::nothrow) std::vector<double>;
    // Both pointers are assigned before this test because object_free leads to stroke_free, which
    // deletes both; deleting a null pointer does nothing.
    if (!x->curve || !x->current) {
        object_free(x);
        return nullptr;
    }
    const long D = basic2d ? long(b2d::COUNT) : long(line::COUNT);
    x->curve->orders.assign(size_t(D), 0);
    x->current->assign(size_t(D), 0.0);
    if (basic2d) {
        x->curve->orders[b2d::X] = x->curve->orders[b2d::Y] = 3;
        (*x->current)[5] = 1;
        (*x->current)[9] = 1;
        (*x->current)[b2d::WIDTH] = 0.001;
    } else {
        x->curve->orders[line::X] = x->curve->orders[line::Y] = x->curve->orders[line::Z] = 3;
        (*x->current)[6] = 1;
    }
    return x;
}

t_sketch_stroke *stroke_line_new() { return stroke_new(s_lineClass, false); }
t_sketch_stroke *stroke_basic2d_new() { return stroke_new(s_basic2dClass, true); }

void stroke_free(t_sketch_stroke *x)
{
    delete x->curve;
    delete x->current;
    x->curve = nullptr;
    x->current = nullptr;
}

// Missing coordinates keep their previous values: after 1 2 3, a 3D point given as just 5 is
// stored as 5 2 3.
void stroke_point(t_sketch_stroke *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->curve)
        return;
    const long dims = x->basic2d ? 2 : 3;
    for (long i = 0; i < dims && i < ac; ++i)
        (*x->current)[size_t(i)] = atom_getfloat(av + i);
    x->curve->points.push_back(*x->current);
    ++x->pointcount;
}

void set_degree(t_sketch_stroke *x, long first, long n)
{
    for (long i = first; i < first + n; ++i)
        x->curve->orders[size_t(i)] = x->curve->orders[0];
}

// Before the first point a value just sets the stroke's constant; afterwards it also makes the
// component vary. Red, two points, blue, then one point therefore stores red, red, blue and blends
// between them.
void stroke_param(t_sketch_stroke *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->curve || ac < 1 || atom_gettype(av) != A_SYM)
        return;
    const t_symbol *name = atom_getsym(av);
    ++av;
    --ac;
    std::vector<double> &cur = *x->current;
    const bool hasPoints = x->pointcount > 0;
    const long fill = x->basic2d ? long(b2d::R) : long(line::R);
    // Until outcolor is given, the outline follows the fill in value and degree.
    auto mirrorOutline = [&] {
        if (!x->basic2d || (x->flags & kOutcolorGiven))
            return;
        for (long i = 0; i < 4; ++i) {
            cur[size_t(b2d::OR + i)] = cur[size_t(b2d::R + i)];
            x->curve->orders[size_t(b2d::OR + i)] = x->curve->orders[size_t(b2d::R + i)];
        }
    };
    if (name == gensym("segments") || name == gensym("slices")) {
        if (ac > 0)
            x->segments = long(atom_getlong(av));
        if (x->segments < 1)
            x->segments = 1;
    } else if (name == gensym("order")) {
        long k = ac > 0 ? long(atom_getlong(av)) : x->curve->orders[0];
        // Blending work grows with the square of the degree: 3 takes 6 blends per sample, 64 takes
        // 64 * 65 / 2 = 2080.
        k = k < 1 ? 1 : k > 64 ? 64 : k;
        for (long &o : x->curve->orders)
            if (o > 0)
                o = k;
    } else if (name == gensym("color")) {
        for (long i = 0; i < 4 && i < ac; ++i)
            cur[size_t(fill + i)] = atom_getfloat(av + i);
        if (ac > 0 && hasPoints)
            set_degree(x, fill, 4);
        mirrorOutline();
    } else if (name == gensym("alpha")) {
        if (ac > 0)
            cur[size_t(fill + 3)] = atom_getfloat(av);
        if (hasPoints)
            set_degree(x, fill, 4);
        mirrorOutline();
    } else if (!x->basic2d) {
        // The names below write to components up to 11, beyond the 7 of the line style, so it has
        // to leave here.
        return;
    } else if (name == gensym("outcolor")) {
        x->flags |= kOutcolorGiven;
        for (long i = 0; i < 4 && i < ac; ++i)
            cur[size_t(b2d::OR + i)] = atom_getfloat(av + i);
        if (ac > 0 && hasPoints)
            set_degree(x, b2d::OR, 4);
    } else if (name == gensym("scale")) {
        if (ac > 0)
            cur[b2d::WIDTH] = atom_getfloat(av);
        if (hasPoints)
            set_degree(x, b2d::WIDTH, 1);
    } else if (name == gensym("texture")) {
        if (ac > 0)
            cur[b2d::TEX] = atom_getfloat(av);
        if (hasPoints)
            set_degree(x, b2d::TEX, 1);
    } else if (name == gensym("closed")) {
        x->flags |= kClosed;
        x->curve->closed = true;
    } else if (name == gensym("outline")) {
        if (ac > 0)
            x->flags = atom_getfloat(av) != 0 ? (x->flags | kOutline) : (x->flags & ~long(kOutline));
    }
}

// Sample n of a component (its last when it has fewer; 0 when none).
double sample(const std::vector<std::vector<double>> &s, long c, long n)
{
    const auto &v = s[size_t(c)];
    if (v.empty())
        return 0.0;
    return n < long(v.size()) ? v[size_t(n)] : v.back();
}

void color_at(const std::vector<std::vector<double>> &s, long first, long n)
{
    GL().Color4f(float(sample(s, first, n)), float(sample(s, first + 1, n)), float(sample(s, first + 2, n)),
                 float(sample(s, first + 3, n)));
}

void draw_line(t_sketch_stroke *x)
{
    std::vector<std::vector<double>> s;
    if (!spline_evaluate(*x->curve, x->segments, s))
        return;
    const SketchGL &gl = GL();
    color_at(s, line::R, 0);
    const bool varies = x->curve->orders[line::R] > 0;
    gl.Begin(GL_LINE_STRIP);
    for (long n = 0; n < long(s[line::X].size()); ++n) {
        if (varies)
            color_at(s, line::R, n);
        gl.Vertex3f(float(s[line::X][size_t(n)]), float(sample(s, line::Y, n)), float(sample(s, line::Z, n)));
    }
    gl.End();
}

void draw_basic2d(t_sketch_stroke *x)
{
    std::vector<std::vector<double>> s;
    if (!spline_evaluate(*x->curve, x->segments, s))
        return;
    const long N = long(std::min(s[b2d::X].size(), s[b2d::Y].size()));
    if (N < 2)
        return;
    const SketchGL &gl = GL();
    const auto &orders = x->curve->orders;
    const bool widthVaries = orders[b2d::WIDTH] > 0, fillVaries = orders[b2d::R] > 0,
               outVaries = orders[b2d::OR] > 0, texVaries = orders[b2d::TEX] > 0;
    const bool outline = x->flags & kOutline, explicitOut = x->flags & kOutcolorGiven, closed = x->flags & kClosed;
    const auto &X = s[b2d::X], &Y = s[b2d::Y];

    // Half the width, turned at right angles to the direction of travel: from (0, 0) to (3, 4)
    // with width 0.2 the offset is ox = 0.08, oy = 0.06, and left() starts at (-0.08, 0.06).
    std::vector<double> ox(static_cast<size_t>(N)), oy(static_cast<size_t>(N));
    double dx = 1, dy = 0;
    for (long n = 1; n < N; ++n) {
        const double h = (widthVaries ? sample(s, b2d::WIDTH, n - 1) : sample(s, b2d::WIDTH, 0)) / 2;
        const double sx = X[size_t(n)] - X[size_t(n - 1)], sy = Y[size_t(n)] - Y[size_t(n - 1)];
        const double l = std::sqrt(sx * sx + sy * sy);
        // Repeated samples have no direction of their own, so the last known one stays in use.
        if (l > 0) {
            dx = sx / l;
            dy = sy / l;
        }
        ox[size_t(n - 1)] = dy * h;
        oy[size_t(n - 1)] = dx * h;
    }
    ox[size_t(N - 1)] = ox[size_t(N - 2)];
    oy[size_t(N - 1)] = oy[size_t(N - 2)];
    // The copied offset belongs to the sample before; a width going from 0.2 to 0.1 halves it.
    if (widthVaries) {
        const double prev = sample(s, b2d::WIDTH, N - 2);
        const double k = prev != 0 ? sample(s, b2d::WIDTH, N - 1) / prev : 0.0;
        ox[size_t(N - 1)] *= k;
        oy[size_t(N - 1)] *= k;
    }

    GLint texOn = 0;
    gl.GetIntegerv(GL_TEXTURE_2D, &texOn);
    auto tex = [&](long n, float t) {
        if (texOn)
            gl.TexCoord2f(float(texVaries ? sample(s, b2d::TEX, n) : sample(s, b2d::TEX, 0)), t);
    };
    auto left = [&](long n, double ex, double ey) {
        tex(n, 0);
        gl.Vertex3f(float(X[size_t(n)] - ex), float(Y[size_t(n)] + ey), 0);
    };
    auto right = [&](long n, double ex, double ey) {
        tex(n, 1);
        gl.Vertex3f(float(X[size_t(n)] + ex), float(Y[size_t(n)] - ey), 0);
    };
    // Offsets averaged with the previous sample's (the first and the last as they are).
    auto avg = [&](long n, double &ex, double &ey) {
        if (n == 0 || n == N - 1) {
            ex = ox[size_t(n)];
            ey = oy[size_t(n)];
        } else {
            ex = (ox[size_t(n)] + ox[size_t(n - 1)]) / 2;
            ey = (oy[size_t(n)] + oy[size_t(n - 1)]) / 2;
        }
    };

    // One strip will do while the fill is constant and the outline, if drawn, can share its
    // colour; a texture with an outline needs the separate pieces below.
    const bool single = !fillVaries && ((!texOn && !(explicitOut && outline)) || (texOn && !outline));
    if (single) {
        color_at(s, b2d::R, 0);
        gl.Begin(GL_TRIANGLE_STRIP);
        for (long n = 0; n < N; ++n) {
            double ex, ey;
            avg(n, ex, ey);
            left(n, ex, ey);
            right(n, ex, ey);
        }
        gl.End();
        if (outline) {
            gl.Begin(GL_LINE_LOOP);
            for (long n = 0; n < N; ++n) {
                double ex, ey;
                avg(n, ex, ey);
                right(n, ex, ey);
            }
            for (long n = N - 1; n >= 0; --n) {
                double ex, ey;
                avg(n, ex, ey);
                left(n, ex, ey);
            }
            gl.End();
        }
        return;
    }

    for (long n = 0; n + 1 < N; ++n) {
        // Repeated for each piece, because the outline drawn after the previous one may have
        // changed the current colour.
        if (!fillVaries)
            color_at(s, b2d::R, 0);
        gl.Begin(GL_TRIANGLE_STRIP);
        for (long m = n; m <= n + 1; ++m) {
            if (fillVaries)
                color_at(s, b2d::R, m);
            left(m, ox[size_t(m)], oy[size_t(m)]);
            right(m, ox[size_t(m)], oy[size_t(m)]);
        }
        gl.End();
        if (!outline)
            continue;
        if (!outVaries)
            color_at(s, b2d::OR, 0);
        if (n == 0 && !closed) {
            color_at(s, b2d::OR, 0);
            gl.Begin(GL_LINES);
            left(0, ox[0], oy[0]);
            right(0, ox[0], oy[0]);
            gl.End();
        }
        gl.Begin(GL_LINES);
        // GL_LINES pairs vertices, so each side sends its two ends together.
        for (int side = 0; side < 2; ++side) {
            for (long m = n; m <= n + 1; ++m) {
                if (outVaries)
                    color_at(s, b2d::OR, m);
                if (side == 0)
                    left(m, ox[size_t(m)], oy[size_t(m)]);
                else
                    right(m, ox[size_t(m)], oy[size_t(m)]);
            }
        }
        gl.End();
    }
    if (outline && !closed) {
        color_at(s, b2d::OR, outVaries ? N - 1 : 0);
        gl.Begin(GL_LINES);
        left(N - 1, ox[size_t(N - 1)], oy[size_t(N - 1)]);
        right(N - 1, ox[size_t(N - 1)], oy[size_t(N - 1)]);
        gl.End();
        sketch_glerror("YOWSER2");
    }
}

// GL() dereferences sketch_gl() unchecked, so the drawing routines must not be reached while it is
// null.
void stroke_end(t_sketch_stroke *x)
{
    if (!x->curve || !sketch_gl())
        return;
    if (x->basic2d)
        draw_basic2d(x);
    else
        draw_line(x);
}

t_class *make_class(const char *name, method mnew)
{
    t_class *c = class_new(name, mnew, sketch_method(stroke_free), sizeof(t_sketch_stroke), nullptr, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, sketch_method(stroke_point), "strokepoint", A_CANT, 0);
    class_addmethod(c, sketch_method(stroke_param), "strokeparam", A_CANT, 0);
    class_addmethod(c, sketch_method(stroke_end), "endstroke", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

// ---- sketch messages ----

void sketch_endstroke(t_sketch *x, t_symbol *, long, t_atom *)
{
    if (!x->stroke)
        return;
    if (sketch_glend_step(x)) {
        object_method(x->stroke, gensym("endstroke"));
        GL().Finish();
    }
    // The stroke goes even when it could not be drawn, so points sent later are ignored until the
    // next beginstroke.
    object_free(x->stroke);
    x->stroke = nullptr;
}

void sketch_beginstroke(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    // Finishes a stroke still open, which would otherwise be lost undrawn and leak.
    sketch_endstroke(x, nullptr, 0, nullptr);
    const bool basic = sketch_argsym(0, ac, av, nullptr) == gensym("basic2d");
    x->stroke = static_cast<t_object *>(
        object_new(CLASS_NOBOX, gensym(basic ? "sketch_stroke_basic2d" : "sketch_stroke_line")));
}

void sketch_strokeforward(t_sketch *x, t_symbol *s, long ac, t_atom *av)
{
    // The symbol is passed twice: first to choose the method, then as the argument the method
    // itself expects.
    if (x->stroke)
        object_method(x->stroke, s, s, ac, av);
}

} // namespace

void sketch_stroke_addmethods(t_class *c)
{
    class_addmethod(c, sketch_method(sketch_beginstroke), "beginstroke", A_GIMME, 0);
    class_addmethod(c, sketch_method(sketch_endstroke), "endstroke", A_GIMME, 0);
    class_addmethod(c, sketch_method(sketch_strokeforward), "strokepoint", A_GIMME, 0);
    class_addmethod(c, sketch_method(sketch_strokeforward), "strokeparam", A_GIMME, 0);
}

void sketch_stroke_classes_init()
{
    // Repeated calls keep an existing class, and one that could not be made is tried again.
    if (!s_lineClass)
        s_lineClass = make_class("sketch_stroke_line", sketch_method(stroke_line_new));
    if (!s_basic2dClass)
        s_basic2dClass = make_class("sketch_stroke_basic2d", sketch_method(stroke_basic2d_new));
}
