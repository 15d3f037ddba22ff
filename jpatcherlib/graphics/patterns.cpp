// Patterns: solid colours, linear and radial gradients and surfaces, each
// turned into a juce::FillType for a given transform and opacity.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "jpatcherlib/graphics/jgraphics_private.h"

namespace {

// A single colour, so the transform passed to buildFill has no effect on it. The components are
// kept as doubles and converted when the fill is built.
struct SolidPattern : _jpattern {
    double r, g, b, a;
    SolidPattern(double r_, double g_, double b_, double a_) : r(r_), g(g_), b(b_), a(a_) {}
    int getType() const override { return JGRAPHICS_PATTERN_TYPE_SOLID; }
    juce::FillType buildFill(const juce::AffineTransform &) const override
    {
        return juce::FillType(juce_color_from_doubles(r, g, b, a));
    }
};

// Stops gather in the sorted list, the library gradient is refilled from that list, and buildFill
// copies the gradient and adds the transform.
struct GradientPattern : _jpattern {
    juce::ColourGradient gradient;
    // The GUI library replaces its first stop when one at 0 is added after
    // others, so the stops are kept here in order and the gradient rebuilt.
    std::vector<std::pair<double, juce::Colour>> stops;
    double r1 = 0, r2 = 0;
    int getType() const override
    {
        return gradient.isRadial ? JGRAPHICS_PATTERN_TYPE_RADIAL : JGRAPHICS_PATTERN_TYPE_LINEAR;
    }
    juce::FillType buildFill(const juce::AffineTransform &t) const override
    {
        juce::FillType f(gradient);
        // The pattern matrix leads from user space to pattern space, so its inverse places the
        // pattern in user space and t then carries it to the target. A matrix that scales by 2
        // therefore draws the gradient at half size. A matrix with no inverse is treated as
        // identity.
        f.transform = (matrix.isSingularity() ? juce::AffineTransform() : matrix.inverted()).followedBy(t);
        return f;
    }
};

struct ImagePattern : _jpattern {
    // This pattern holds its own reference to the surface, taken at creation and given back in the
    // destructor.
    t_jsurface *surface = nullptr;
    juce::Image image;
    ~ImagePattern() override { jgraphics_surface_destroy(surface); }
    int getType() const override { return JGRAPHICS_PATTERN_TYPE_SURFACE; }
    juce::FillType buildFill(const juce::AffineTransform &t) const override
    {
        return juce::FillType(image, (matrix.isSingularity() ? juce::AffineTransform() : matrix.inverted()).followedBy(t));
    }
};

} // namespace

// Keeps the last fill built and reuses it while transform and alpha are exactly equal. The
// returned reference is good only until the fill is next rebuilt or cleared, so callers should not
// hold on to it.
const juce::FillType &_jpattern::getFillType(const juce::AffineTransform &transform, double alpha)
{
    if (!fill || fill_transform != transform || fill_alpha != alpha) {
        fill = std::make_unique<juce::FillType>(buildFill(transform));
        // Alpha multiplies the opacity the fill already has: a colour at 0.5 drawn with alpha 0.5
        // comes out near 0.25. Values of 1 and above change nothing.
        if (alpha < 1)
            fill->setOpacity(fill->getOpacity() * (float)alpha);
        fill_transform = transform;
        fill_alpha = alpha;
    }
    return *fill;
}

// Changes a solid colour in place to save an allocation, but only for a sole holder, since others
// sharing the pattern would see their colour change. False means nothing was altered and the
// caller needs a new pattern; null and other pattern kinds give false too.
bool jgraphics_pattern_recolor_if_private(t_jpattern *p, double r, double g, double b, double a)
{
    auto *sp = dynamic_cast<SolidPattern *>(p);
    if (!sp || sp->refcount != 1)
        return false;
    sp->r = r;
    sp->g = g;
    sp->b = b;
    sp->a = a;
    // The cached fill is looked up by transform and alpha alone, so a new colour must drop it
    // explicitly.
    sp->clearFillType();
    return true;
}

extern "C" t_jpattern *jgraphics_pattern_create_rgba(double r, double g, double b, double a)
{
    return new SolidPattern(r, g, b, a);
}

// The gradient starts with no colours; they come from jgraphics_pattern_add_color_stop_rgba.
extern "C" t_jpattern *jgraphics_pattern_create_linear(double x1, double y1, double x2, double y2)
{
    auto *p = new GradientPattern;
    p->gradient = juce::ColourGradient();
    p->gradient.point1 = {(float)x1, (float)y1};
    p->gradient.point2 = {(float)x2, (float)y2};
    p->gradient.isRadial = false;
    p->extend = 3;
    return p;
}

extern "C" t_jpattern *jgraphics_pattern_create_radial(double x1, double y1, double r1, double x2, double y2,
                                                       double r2)
{
    auto *p = new GradientPattern;
    p->gradient = juce::ColourGradient();
    p->gradient.point1 = {(float)x1, (float)y1};
    p->gradient.point2 = {(float)x2, (float)y2};
    p->gradient.isRadial = true;
    p->r1 = r1;
    p->r2 = r2;
    p->extend = 3;
    return p;
}

// Takes a reference of its own, so the caller keeps and releases its own separately. A null
// surface leaves the image invalid.
extern "C" t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *s)
{
    auto *p = new ImagePattern;
    p->surface = jgraphics_surface_reference(s);
    if (s)
        p->image = s->image;
    return p;
}

// Ignored for null and for patterns that are not gradients.
extern "C" void jgraphics_pattern_add_color_stop_rgba(t_jpattern *p, double offset, double r, double g, double b,
                                                      double a)
{
    auto *gp = dynamic_cast<GradientPattern *>(p);
    if (!gp)
        return;
    const double at = std::clamp(offset, 0.0, 1.0);
    // Finds the place after any stop with the same offset, so equal offsets keep the order they
    // were added in. Two stops at 0.5 thus make a hard change from the first colour to the second.
    auto pos = std::upper_bound(gp->stops.begin(), gp->stops.end(), at,
                                [](double v, const std::pair<double, juce::Colour> &st) { return v < st.first; });
    gp->stops.insert(pos, {at, juce_color_from_doubles(r, g, b, a)});
    // Refilled from the sorted list, so a stop at 0 always goes in first, even when it was added
    // last.
    gp->gradient.clearColours();
    for (const auto &st : gp->stops)
        gp->gradient.addColour(st.first, st.second);
    gp->clearFillType();
}

extern "C" t_jpattern *jgraphics_pattern_reference(t_jpattern *p)
{
    if (p)
        ++p->refcount;
    return p;
}

// Gives up one reference and deletes the pattern with the last one. Null is ignored.
extern "C" void jgraphics_pattern_destroy(t_jpattern *p)
{
    if (p && --p->refcount <= 0)
        delete p;
}

extern "C" t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *p)
{
    return (t_jgraphics_pattern_type)p->getType();
}

extern "C" void jgraphics_pattern_set_extend(t_jpattern *p, int extend) { p->extend = extend; }
extern "C" int jgraphics_pattern_get_extend(t_jpattern *p) { return p->extend; }

extern "C" void jgraphics_pattern_set_matrix(t_jpattern *p, const t_jmatrix *m)
{
    p->matrix = juce_matrix_from_matrix(m);
}

extern "C" void jgraphics_pattern_get_matrix(t_jpattern *p, t_jmatrix *m) { matrix_from_juce_matrix(p->matrix, m); }

extern "C" void jgraphics_pattern_identity_matrix(t_jpattern *p)
{
    if (p)
        p->matrix = juce::AffineTransform();
}

// The new step is applied after the existing matrix. As buildFill inverts the matrix, translating
// an identity matrix by (10, 0) makes for a pattern drawn 10 units to the left.
extern "C" void jgraphics_pattern_translate(t_jpattern *p, double tx, double ty)
{
    if (p)
        p->matrix = p->matrix.translated((float)tx, (float)ty);
}

extern "C" void jgraphics_pattern_scale(t_jpattern *p, double sx, double sy)
{
    if (p)
        p->matrix = p->matrix.scaled((float)sx, (float)sy);
}

// The angle is in radians and turns about the origin, after whatever the matrix already does.
extern "C" void jgraphics_pattern_rotate(t_jpattern *p, double angle)
{
    if (p)
        p->matrix = p->matrix.rotated((float)angle);
}

// Order matters: m acts on the result of the present matrix, not before it.
extern "C" void jgraphics_pattern_transform(t_jpattern *p, const t_jmatrix *m)
{
    if (p && m)
        p->matrix = p->matrix.followedBy(juce_matrix_from_matrix(m));
}

// The surface is lent without an added reference, so it is to be used only while the pattern
// lives, or referenced by the caller. Null and other pattern kinds give null.
extern "C" t_jsurface *jgraphics_pattern_get_surface(t_jpattern *p)
{
    auto *ip = dynamic_cast<ImagePattern *>(p);
    return ip ? ip->surface : nullptr;
}
