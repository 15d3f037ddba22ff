// Drawing contexts: the drawing state and its stack, transforms, the colour
// transform, the source, line attributes, fill, stroke, paint, groups and the
// pixel-aligned fast calls. Every context draws through a juce::Graphics.
#include <algorithm>
#include <cmath>

#include "jpatcherlib/graphics/jgraphics_private.h"

namespace {

// The wrapper only borrows the Graphics, so it must outlive the surface and whatever context draws
// on it. It has no image; jgraphics_push_group then falls back on the width and height recorded
// here.
t_jsurface *surface_new_wrapper(juce::Graphics &g, double width, double height)
{
    auto *s = new _jsurface;
    s->graphics = &g;
    s->owns_graphics = false;
    s->width = width;
    s->height = height;
    return s;
}

// The creation references to the checkerboard, kept from the first init_shared_patterns until
// jgraphics_shutdown_patterns. A null checker means not built yet.
struct SharedPatterns {
    t_jsurface *checker_surface = nullptr;
    t_jpattern *checker = nullptr;
};
SharedPatterns g_shared;

void release_source(t_jgraphics *g)
{
    auto &st = *g->state;
    if (!st.source)
        return;
    // The Graphics may still hold a fill made from this pattern, so it goes back to the default
    // fill before the reference is given up.
    if (st.surface && st.surface->graphics)
        st.surface->graphics->setFillType(juce::FillType());
    jgraphics_pattern_destroy(st.source);
    st.source = nullptr;
}

// Takes over the caller's reference to target as g->target and adds a second one for the state,
// because a group later swaps the state's surface while the target stays. The starting source is
// opaque black.
t_jgraphics *make_context(t_jsurface *target, const juce::AffineTransform &base)
{
    auto *g = new _jgraphics;
    g->target = target;
    g->state = std::make_unique<jgraphics_state>();
    g->state->surface = jgraphics_surface_reference(target);
    g->state->base_transform = base;
    g->state->source = jgraphics_pattern_create_rgba(0, 0, 0, 1);
    return g;
}

// Dashes along each sub-path, shifted by the offset, in the path's own space.
juce::Path dash_path(const juce::Path &src, const std::vector<float> &dashes, float offset)
{
    juce::Path out;
    double total = 0;
    for (float d : dashes)
        total += std::max(0.0f, d);
    // Without a positive length there is no pattern to step through, and the skipping loops below
    // would find nothing to stop at. The path comes back undashed.
    if (total <= 0)
        return src;
    const size_t n = dashes.size();
    // One period of the on/off sequence covers the array twice when its length is odd.
    const double period = (n % 2) ? total * 2 : total;
    size_t k = 0;
    float remaining = 0;
    auto reset = [&] {
        // Finds the entry and the length left in it at the offset. With dashes {3} the period is
        // 6, so an offset of -1 wraps to 5: 3 units use up the dash, 2 more go into the gap, and
        // the path starts with 1 unit of gap left.
        double o = std::fmod((double)offset, period);
        if (o < 0)
            o += period;
        k = 0;
        remaining = std::max(0.0f, dashes[0]);
        while (o > 0 || remaining <= 0) {
            if (remaining <= 0) {
                ++k;
                remaining = std::max(0.0f, dashes[k % n]);
                continue;
            }
            float step = (float)std::min<double>(o, remaining);
            o -= step;
            remaining -= step;
            if (o <= 0 && remaining > 0)
                break;
        }
    };
    // Curves arrive as short straight segments, so the loop below only has to measure lines.
    juce::PathFlatteningIterator it(src, juce::AffineTransform(), juce::Path::defaultToleranceForMeasurement);
    int lastSub = -1;
    bool penDown = false;
    // Enough dashes for any screen; a huge path with tiny dashes stops here
    // rather than exhausting memory.
    long dashesLeft = 1000000;
    while (it.next() && dashesLeft > 0) {
        // The pattern starts afresh at the offset on a new sub-path, and the pen is lifted so that
        // no line joins the two.
        if (it.subPathIndex != lastSub) {
            lastSub = it.subPathIndex;
            reset();
            penDown = false;
        }
        const float dx = it.x2 - it.x1, dy = it.y2 - it.y1;
        const float len = std::sqrt(dx * dx + dy * dy);
        float t = 0;
        while (len - t > 0) {
            const float step = std::min(remaining, len - t);
            // k counts on without being wrapped to the array size, so its parity still alternates
            // for an odd count: {3} is on at k = 0 and off at k = 1, both reading dashes[0].
            const bool on = (k % 2) == 0;
            if (on) {
                // The pen stays down across the end of a segment, so a dash that goes round a
                // corner remains one sub-path and gets a proper joint there.
                if (!penDown) {
                    // This break leaves only the current segment; the count is then below zero and
                    // ends the outer loop too. What was dashed so far is returned.
                    if (--dashesLeft < 0)
                        break;
                    out.startNewSubPath(it.x1 + dx * t / len, it.y1 + dy * t / len);
                    penDown = true;
                }
                out.lineTo(it.x1 + dx * (t + step) / len, it.y1 + dy * (t + step) / len);
            }
            t += step;
            remaining -= step;
            int guard = 0;
            // Entries of zero length are skipped here, up to the guard's limit. Changing entry
            // lifts the pen even across an empty gap, so with {3, 0} the dashes touch but are
            // separate sub-paths with their own caps.
            while (remaining <= 0 && guard++ < 1000) {
                ++k;
                remaining = std::max(0.0f, dashes[k % n]);
                penDown = false;
            }
        }
    }
    return out;
}

} // namespace

// The path is cut into dashes first and stroked afterwards, so the dashes get the caps and joints
// of type. The result is an area to be filled, in the same space as src; widths and dash lengths
// must be in that space as well.
juce::Path jgraphics_dashed_outline(const juce::Path &src, const std::vector<float> &dashes, float offset,
                                    const juce::PathStrokeType &type)
{
    juce::Path outline;
    type.createStrokedPath(outline, dash_path(src, dashes, offset), juce::AffineTransform(), 1.0f);
    return outline;
}

// ---- state ----

jgraphics_state::jgraphics_state(const jgraphics_state &o)
    : surface(jgraphics_surface_reference(o.surface)), base_transform(o.base_transform),
      user_transform(o.user_transform), inverse_user_transform(o.inverse_user_transform),
      source_transform(o.source_transform), fill_rule(o.fill_rule), line_cap(o.line_cap), line_join(o.line_join),
      line_width(o.line_width), dashes(o.dashes), dash_offset(o.dash_offset), font(o.font),
      source(o.source ? jgraphics_pattern_reference(o.source) : nullptr), color(o.color)
{
    // Arrays cannot be copied in the initialiser list above as the other members are.
    std::copy(o.color_scale, o.color_scale + 4, color_scale);
    std::copy(o.color_offset, o.color_offset + 4, color_offset);
    // The font is embedded by value, so the copy is a new object with one holder, whatever count
    // the original had reached.
    font.refcount = 1;
}

// Gives back the two references the state holds. The source may be null after jgraphics_set_source
// with null.
jgraphics_state::~jgraphics_state()
{
    if (source)
        jgraphics_pattern_destroy(source);
    jgraphics_surface_destroy(surface);
}

// Goes through the state's surface and not g->target, so that drawing between a push and a pop of
// a group lands in the group's image.
juce::Graphics &jgraphics_graphics(t_jgraphics *g) { return jgraphics_surface_graphics(g->state->surface); }

// Values other than 0 and 1 become square.
juce::PathStrokeType::EndCapStyle juce_endcapstyle_from_linecap(int cap)
{
    return cap == 0 ? juce::PathStrokeType::butt
                    : cap == 1 ? juce::PathStrokeType::rounded : juce::PathStrokeType::square;
}

// Values other than 0 and 1 become bevelled.
juce::PathStrokeType::JointStyle juce_jointstyle_from_linejoin(int join)
{
    return join == 0 ? juce::PathStrokeType::mitered
                     : join == 1 ? juce::PathStrokeType::curved : juce::PathStrokeType::beveled;
}

// Measures what becomes of a diagonal vector of length 1, with the translation taken out by
// subtracting the moved origin. Rotation leaves the result at 1, a uniform scale of 2 gives 2, and
// an uneven scale gives one in-between figure: 3 by 1 gives about 2.24.
float jgraphics_scale_factor_from_transform(const juce::AffineTransform &t)
{
    if (t.isIdentity())
        return 1.0f;
    float x = 0.70710677f, y = 0.70710677f, ox = 0, oy = 0;
    t.transformPoint(x, y);
    t.transformPoint(ox, oy);
    return std::hypot(x - ox, y - oy);
}

// nearbyint rounds halves to the even neighbour in the default rounding mode. The small nudge
// sends them upwards instead: 2.5 becomes 3 and not 2, and -2.5 becomes -2.
extern "C" long jgraphics_round(double v) { return (long)std::nearbyint(v + 1.5e-8); }

// ---- creation and lifetime ----

t_jgraphics *jgraphics_create_internal(juce::Graphics &gr, const juce::AffineTransform &base, double width,
                                       double height)
{
    return make_context(surface_new_wrapper(gr, width, height), base);
}

extern "C" t_jgraphics *jgraphics_create(t_jsurface *target)
{
    if (!target)
        target = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
    else
        jgraphics_surface_reference(target);
    jgraphics_surface_graphics(target);
    return make_context(target, juce::AffineTransform());
}

extern "C" t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom)
{
    t_jgraphics *g = jgraphics_create(target);
    // The zoom goes into the base transform, so jgraphics_get_matrix does not report it and
    // jgraphics_identity_matrix does not undo it. Only the screen conversions and the drawing see
    // it.
    g->state->base_transform = juce::AffineTransform::scale((float)zoom);
    return g;
}

extern "C" t_jgraphics *jgraphics_reference(t_jgraphics *g)
{
    if (g)
        ++g->refcount;
    return g;
}

extern "C" void jgraphics_destroy(t_jgraphics *g)
{
    // Only the last holder's call goes on to free the context.
    if (!g || --g->refcount > 0)
        return;
    // The current state goes first, then the saved ones from the newest down; their destructors
    // release surfaces and sources before the context's own reference to the target is dropped.
    g->state.reset();
    while (!g->saved.empty())
        g->saved.pop_back();
    jgraphics_surface_destroy(g->target);
    delete g;
}

extern "C" t_jsurface *jgraphics_get_target(t_jgraphics *g) { return g ? g->target : nullptr; }
// Differs from the target only while a group is open. Both getters return a borrowed pointer
// without adding a reference.
extern "C" t_jsurface *jgraphics_get_group_target(t_jgraphics *g) { return g ? g->state->surface : nullptr; }

// ---- state stack and transforms ----

extern "C" void jgraphics_save(t_jgraphics *g)
{
    // The copy goes on the stack and the live state object stays in place, so references to
    // *g->state remain valid across a save. The current path belongs to the context and is not
    // saved.
    g->saved.push_back(std::make_unique<jgraphics_state>(*g->state));
    jgraphics_graphics(g).saveState();
}

extern "C" void jgraphics_restore(t_jgraphics *g)
{
    // A restore without a matching save is ignored, which also keeps the Graphics' own stack in
    // step.
    if (g->saved.empty())
        return;
    // The state must be switched before restoreState: when a group ends, this brings back the
    // outer surface, whose Graphics is the one jgraphics_save called saveState on. The replaced
    // state is destroyed here and lets go of the group's surface.
    g->state = std::move(g->saved.back());
    g->saved.pop_back();
    jgraphics_graphics(g).restoreState();
}

extern "C" void jgraphics_translate(t_jgraphics *g, double tx, double ty)
{
    auto &s = *g->state;
    // The new step comes before the existing transform, so it works in current user units: after a
    // scale of 2, a translation by 10 moves the origin 20 device units.
    s.user_transform = juce::AffineTransform::translation((float)tx, (float)ty).followedBy(s.user_transform);
    // The inverse undoes the steps in reverse order, so the opposite step is appended at its end.
    // In the example above, 20 goes to 10 and then to 0.
    s.inverse_user_transform = s.inverse_user_transform.translated((float)-tx, (float)-ty);
}

extern "C" void jgraphics_scale(t_jgraphics *g, double sx, double sy)
{
    auto &s = *g->state;
    s.user_transform = juce::AffineTransform::scale((float)sx, (float)sy).followedBy(s.user_transform);
    s.inverse_user_transform = s.inverse_user_transform.scaled((float)(1.0 / sx), (float)(1.0 / sy));
}

extern "C" void jgraphics_rotate(t_jgraphics *g, double angle)
{
    auto &s = *g->state;
    s.user_transform = juce::AffineTransform::rotation((float)angle).followedBy(s.user_transform);
    s.inverse_user_transform = s.inverse_user_transform.rotated((float)-angle);
}

static void set_user(t_jgraphics *g, const juce::AffineTransform &t)
{
    g->state->user_transform = t;
    // A singular matrix has no inverse. The identity takes its place, so jgraphics_device_to_user
    // then returns the point unchanged.
    g->state->inverse_user_transform = t.isSingularity() ? juce::AffineTransform() : t.inverted();
}

extern "C" void jgraphics_transform(t_jgraphics *g, const t_jmatrix *m)
{
    // The given matrix acts first and the existing transform after it, the same order as in
    // jgraphics_translate.
    set_user(g, juce_matrix_from_matrix(m).followedBy(g->state->user_transform));
}

extern "C" void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *m) { set_user(g, juce_matrix_from_matrix(m)); }

extern "C" void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *m) { matrix_from_juce_matrix(g->state->user_transform, m); }

extern "C" void jgraphics_identity_matrix(t_jgraphics *g) { set_user(g, juce::AffineTransform()); }

static void apply(const juce::AffineTransform &t, double *x, double *y)
{
    // Points pass through float, so whole numbers beyond 16777216 may not come back exact.
    float fx = (float)*x, fy = (float)*y;
    t.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

extern "C" void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y) { apply(g->state->user_transform, x, y); }
extern "C" void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y)
{
    apply(g->state->inverse_user_transform, x, y);
}

// User transform first, then base. The base part carries a zoom or the placement given at
// creation.
juce::AffineTransform jgraphics_get_user_to_screen_transform(t_jgraphics *g)
{
    return g->state->user_transform.followedBy(g->state->base_transform);
}

extern "C" void jgraphics_user_to_screen(t_jgraphics *g, double *x, double *y)
{
    apply(jgraphics_get_user_to_screen_transform(g), x, y);
}

extern "C" void jgraphics_screen_to_user(t_jgraphics *g, double *x, double *y)
{
    auto t = jgraphics_get_user_to_screen_transform(g);
    // The stored inverse covers the user transform only, so the combined one is inverted here.
    // When that is impossible the point is left as it was.
    if (!t.isSingularity())
        apply(t.inverted(), x, y);
}

// ---- colour transform and source ----

extern "C" void jgraphics_scale_source_rgba(t_jgraphics *g, double r, double gr, double b, double a)
{
    double v[4] = {r, gr, b, a};
    // Scales multiply up and affect colours set from now on; the current source keeps its colour.
    for (int i = 0; i < 4; ++i)
        g->state->color_scale[i] *= v[i];
}

extern "C" void jgraphics_translate_source_rgba(t_jgraphics *g, double r, double gr, double b, double a)
{
    double v[4] = {r, gr, b, a};
    for (int i = 0; i < 4; ++i)
        g->state->color_offset[i] += v[i];
}

extern "C" void jgraphics_apply_color_transform(t_jgraphics *g, double *r, double *gr, double *b, double *a)
{
    double *v[4] = {r, gr, b, a};
    // The offset is added after the accumulated scale, whichever was set first: 1.0 with scale 0.5
    // and offset 0.25 gives 0.75.
    for (int i = 0; i < 4; ++i)
        *v[i] = *v[i] * g->state->color_scale[i] + g->state->color_offset[i];
}

extern "C" void jgraphics_set_source_rgba(t_jgraphics *g, double r, double gr, double b, double a)
{
    // Done first, so the pattern and the plain colour kept for the fast calls both get the
    // transformed values.
    jgraphics_apply_color_transform(g, &r, &gr, &b, &a);
    // A solid source only this state holds is recoloured in place: contexts
    // set colours all the time.
    if (!jgraphics_pattern_recolor_if_private(g->state->source, r, gr, b, a)) {
        release_source(g);
        g->state->source = jgraphics_pattern_create_rgba(r, gr, b, a);
    } else if (g->state->surface && g->state->surface->graphics) {
        // The other branch resets the Graphics' fill in release_source; recolouring in place has
        // to do it here.
        g->state->surface->graphics->setFillType(juce::FillType());
    }
    // The source is tied to the transform in force now, so later changes of the matrix do not move
    // it.
    g->state->source_transform = g->state->user_transform;
    g->state->color = juce_color_from_doubles(r, gr, b, a);
}

extern "C" void jgraphics_set_source_rgb(t_jgraphics *g, double r, double gr, double b)
{
    jgraphics_set_source_rgba(g, r, gr, b, 1.0);
}

extern "C" void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *c)
{
    if (g && c)
        jgraphics_set_source_rgba(g, c->red, c->green, c->blue, c->alpha);
}

extern "C" void jgraphics_set_source(t_jgraphics *g, t_jpattern *p)
{
    if (g->state->source == p)
        return;
    release_source(g);
    // The state adds its own reference and the caller keeps theirs. With null there is no source,
    // and jgraphics_apply_source leaves the Graphics' fill alone.
    if (p) {
        g->state->source = jgraphics_pattern_reference(p);
        g->state->source_transform = g->state->user_transform;
    }
}

extern "C" void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *s, double x, double y)
{
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    // The pattern's matrix leads from user space to the surface's, hence the minus signs: user
    // point (x, y) must land on the surface's corner (0, 0).
    if (x != 0 || y != 0)
        jgraphics_pattern_translate(p, -x, -y);
    jgraphics_set_source(g, p);
    // The state now holds its own reference, so the one from creation is given back.
    jgraphics_pattern_destroy(p);
}

static void init_shared_patterns()
{
    if (g_shared.checker)
        return;
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            s->image.setPixelAt(x, y, ((x + y) % 2) ? juce::Colours::white : juce::Colours::black);
    g_shared.checker_surface = s;
    g_shared.checker = jgraphics_pattern_create_for_surface(s);
}

extern "C" void jgraphics_init(void) { init_shared_patterns(); }

extern "C" void jgraphics_set_source_shared(t_jgraphics *g, int index)
{
    // Only the checkerboard is shared; other indices leave the source alone.
    if (index != 0)
        return;
    // Built on first use if jgraphics_init has not run.
    init_shared_patterns();
    jgraphics_set_source(g, g_shared.checker);
}

void jgraphics_shutdown_patterns()
{
    if (g_shared.checker)
        jgraphics_pattern_destroy(g_shared.checker);
    if (g_shared.checker_surface)
        jgraphics_surface_destroy(g_shared.checker_surface);
    // Clearing the pointers lets init_shared_patterns build the checkerboard again after a
    // shutdown.
    g_shared = {};
}

// ---- line attributes ----

extern "C" void jgraphics_set_line_width(t_jgraphics *g, double w) { g->state->line_width = w; }
extern "C" double jgraphics_get_line_width(t_jgraphics *g) { return g->state->line_width; }
extern "C" void jgraphics_set_line_cap(t_jgraphics *g, t_jgraphics_line_cap c) { g->state->line_cap = c; }
extern "C" t_jgraphics_line_cap jgraphics_get_line_cap(t_jgraphics *g)
{
    return (t_jgraphics_line_cap)g->state->line_cap;
}
extern "C" void jgraphics_set_line_join(t_jgraphics *g, t_jgraphics_line_join j) { g->state->line_join = j; }
extern "C" t_jgraphics_line_join jgraphics_get_line_join(t_jgraphics *g)
{
    return (t_jgraphics_line_join)g->state->line_join;
}
extern "C" void jgraphics_set_fill_rule(t_jgraphics *g, t_jgraphics_fill_rule r) { g->state->fill_rule = r; }
extern "C" t_jgraphics_fill_rule jgraphics_get_fill_rule(t_jgraphics *g)
{
    return (t_jgraphics_fill_rule)g->state->fill_rule;
}

extern "C" void jgraphics_set_dash(t_jgraphics *g, const double *dashes, int count, double offset)
{
    auto &s = *g->state;
    // A null array or a count of zero leaves the list empty, which makes strokes solid. Lengths
    // and offset stay in user units and are scaled only when stroking.
    s.dashes.clear();
    if (count > 0 && dashes)
        for (int i = 0; i < count; ++i)
            s.dashes.push_back((float)dashes[i]);
    s.dash_offset = offset;
}

// ---- drawing ----

void jgraphics_apply_source(t_jgraphics *g, double alpha)
{
    auto &s = *g->state;
    if (!s.source)
        return;
    // Uses the transform recorded when the source was set, not the current one. The fill is set
    // again before a draw because source, alpha or surface may have changed since the last one.
    jgraphics_graphics(g).setFillType(s.source->getFillType(s.source_transform.followedBy(s.base_transform), alpha));
}

void jgraphics_fill_preserve_with_alpha_internal(t_jgraphics *g, double alpha)
{
    auto &s = *g->state;
    g->path.setUsingNonZeroWinding(s.fill_rule == 0);
    jgraphics_apply_source(g, alpha);
    // Only the base transform is applied, as the context's path already includes the user
    // transform.
    jgraphics_graphics(g).fillPath(g->path, s.base_transform);
}

void jgraphics_fill_juce_path(t_jgraphics *g, const juce::Path &p)
{
    auto &s = *g->state;
    jgraphics_apply_source(g, 1.0);
    // This path comes in user coordinates, unlike g->path, so both transforms are needed. It keeps
    // its own winding rule, and the context's path is untouched.
    jgraphics_graphics(g).fillPath(p, s.user_transform.followedBy(s.base_transform));
}

extern "C" void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_fill_preserve_with_alpha_internal(g, alpha);
}
extern "C" void jgraphics_fill_preserve(t_jgraphics *g) { jgraphics_fill_preserve_with_alpha(g, 1.0); }
extern "C" void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_fill_preserve_with_alpha(g, alpha);
    g->path.clear();
}
extern "C" void jgraphics_fill(t_jgraphics *g) { jgraphics_fill_with_alpha(g, 1.0); }

extern "C" void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha)
{
    auto &s = *g->state;
    auto &gr = jgraphics_graphics(g);
    const auto join = juce_jointstyle_from_linejoin(s.line_join);
    const auto cap = juce_endcapstyle_from_linecap(s.line_cap);
    g->path.setUsingNonZeroWinding(s.fill_rule == 0);
    if (s.dashes.empty()) {
        // strokePath transforms the points before it strokes them, so the width must already be in
        // pixels. Width 2 with a user scale of 3 and a base scale of 2 needs 12.
        const float k = jgraphics_scale_factor_from_transform(s.user_transform.followedBy(s.base_transform));
        juce::PathStrokeType type((float)s.line_width * k, join, cap);
        jgraphics_apply_source(g, alpha);
        gr.strokePath(g->path, type, s.base_transform);
        return;
    }
    // Here the outline is built in the path's space and the base transform enlarges it in
    // fillPath, so only the user scale counts: 2 times 3 gives 6, and the fill doubles it to 12.
    // Including the base would apply it twice.
    const float k = jgraphics_scale_factor_from_transform(s.user_transform);
    // A scaled copy, so the state's dashes stay in user units for the next stroke.
    std::vector<float> d(s.dashes);
    for (float &v : d)
        v *= k;
    juce::PathStrokeType type((float)s.line_width * k, join, cap);
    const juce::Path outline = jgraphics_dashed_outline(g->path, d, (float)(s.dash_offset * k), type);
    jgraphics_apply_source(g, alpha);
    gr.fillPath(outline, s.base_transform);
}

extern "C" void jgraphics_stroke_preserve(t_jgraphics *g) { jgraphics_stroke_preserve_with_alpha(g, 1.0); }
extern "C" void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_stroke_preserve_with_alpha(g, alpha);
    g->path.clear();
}
extern "C" void jgraphics_stroke(t_jgraphics *g) { jgraphics_stroke_with_alpha(g, 1.0); }

extern "C" void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_apply_source(g, alpha);
    // Covers the whole clip region and neither uses nor clears the path.
    jgraphics_graphics(g).fillAll();
}
extern "C" void jgraphics_paint(t_jgraphics *g) { jgraphics_paint_with_alpha(g, 1.0); }

// ---- groups ----

extern "C" void jgraphics_push_group(t_jgraphics *g)
{
    // The save comes first: it keeps the outer surface and transforms for the pop, and s then
    // refers to the live state that gets the new surface.
    jgraphics_save(g);
    auto &s = *g->state;
    // Read before the surface changes, because the group's image has a Graphics of its own that
    // does not know the current font.
    const juce::Font oldFont = jgraphics_graphics(g).getCurrentFont();
    double w, h;
    if (!g->target->image.isValid()) {
        // A context on a paint call's Graphics: the recorded size in pixels.
        float fx = (float)g->target->width, fy = (float)g->target->height;
        // The far corner in pixels: a 100 by 50 area with a base scale of 2 needs a group of 200
        // by 100.
        s.base_transform.transformPoint(fx, fy);
        w = fx;
        h = fy;
    } else {
        // A context on an image: the group covers the whole image, so what is
        // drawn inside it is kept.
        w = g->target->image.getWidth();
        h = g->target->image.getHeight();
    }
    // Keeps an empty or huge area within the sizes an image may have, at least one pixel a side.
    const int iw = (int)std::clamp<long>(jgraphics_round(w), 1, JGRAPHICS_MAX_IMAGE_SIDE);
    const int ih = (int)std::clamp<long>(jgraphics_round(h), 1, JGRAPHICS_MAX_IMAGE_SIDE);
    t_jsurface *gs = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
    jgraphics_surface_graphics(gs).setFont(oldFont);
    // Drops only the live state's reference to the outer surface; the saved state still holds one.
    // The new image's creation reference passes to the state.
    jgraphics_surface_destroy(s.surface);
    s.surface = gs;
}

extern "C" t_jpattern *jgraphics_pop_group(t_jgraphics *g)
{
    if (g->saved.empty())
        return nullptr;
    // Must come before the restore, which releases the state's hold on the group's surface.
    t_jpattern *p = jgraphics_pattern_create_for_surface(g->state->surface);
    jgraphics_restore(g);
    // The group's pixels are in pixel space: the matrix carries the base
    // transform too, so the fill puts them back where they were drawn.
    p->matrix = g->state->user_transform.followedBy(g->state->base_transform);
    // The matrix was written directly, so a fill made with the old one must not be reused.
    p->clearFillType();
    // The caller owns this reference and has to destroy the pattern.
    return p;
}

extern "C" void jgraphics_pop_group_to_source(t_jgraphics *g)
{
    t_jpattern *p = jgraphics_pop_group(g);
    if (!p)
        return;
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
}

extern "C" t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g)
{
    if (g->saved.empty())
        return nullptr;
    // The reference is taken before the restore destroys the state that held the surface. It
    // belongs to the caller.
    t_jsurface *s = jgraphics_surface_reference(g->state->surface);
    jgraphics_restore(g);
    return s;
}

// ---- fast calls ----

extern "C" void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double w, double h)
{
    auto t = jgraphics_get_user_to_screen_transform(g);
    float x1 = (float)x, y1 = (float)y, x2 = (float)(x + w), y2 = (float)(y + h);
    t.transformPoint(x1, y1);
    t.transformPoint(x2, y2);
    auto &gr = jgraphics_graphics(g);
    // The fast calls use the last plain colour set; a pattern source is not consulted.
    gr.setColour(g->state->color);
    // The size is rounded separately from the position, so a width of 2.4 pixels is 2 wherever the
    // rectangle lies.
    gr.fillRect((int)jgraphics_round(x1), (int)jgraphics_round(y1), (int)jgraphics_round(x2 - x1),
                (int)jgraphics_round(y2 - y1));
}

extern "C" void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double w, double h, double lw)
{
    auto t = jgraphics_get_user_to_screen_transform(g);
    float x1 = (float)x, y1 = (float)y, x2 = (float)(x + w), y2 = (float)(y + h);
    float lx = (float)(x + lw), ly = (float)(y + lw);
    t.transformPoint(x1, y1);
    t.transformPoint(x2, y2);
    t.transformPoint(lx, ly);
    auto &gr = jgraphics_graphics(g);
    gr.setColour(g->state->color);
    // The line width is measured as a transformed step along x: 1 unit at a scale of 2 gives 2
    // pixels.
    gr.drawRect((int)jgraphics_round(x1), (int)jgraphics_round(y1), (int)jgraphics_round(x2 - x1),
                (int)jgraphics_round(y2 - y1), (int)jgraphics_round(lx - x1));
}

extern "C" void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2, double lw)
{
    auto t = jgraphics_get_user_to_screen_transform(g);
    float ax = (float)x1, ay = (float)y1, bx = (float)x2, by = (float)y2;
    float lx = (float)(x1 + lw), ly = (float)(y1 + lw);
    t.transformPoint(ax, ay);
    t.transformPoint(bx, by);
    t.transformPoint(lx, ly);
    auto &gr = jgraphics_graphics(g);
    gr.setColour(g->state->color);
    // Unlike the rectangles, end points and width are passed on without rounding.
    gr.drawLine(ax, ay, bx, by, lx - ax);
}

extern "C" void jgraphics_diagonal_line_fill(t_jgraphics *g, double spacing, double x, double y, double w, double h)
{
    // Both sides are used as divisors below.
    if (w == 0 || h == 0)
        return;
    jgraphics_save(g);
    jgraphics_scale(g, w, w);
    // After the scale one unit is the width w, so lengths are divided by w to keep their size:
    // with w = 100 a spacing of 4 becomes 0.04.
    jgraphics_set_line_width(g, spacing / w);
    const double r = h / w;
    const double limit = std::max(2 * w / h, 2 * h / w);
    // Lines as thick as the spacing start 2.5 spacings apart; for w = 100 and spacing 4 the step
    // is 0.1.
    const double step = 2.5 * spacing / w;
    // A step of zero or less would never reach the limit, so nothing is drawn then.
    if (step > 0)
        for (double p = 0; p < limit; p += step) {
            jgraphics_move_to(g, p, y);
            jgraphics_rel_line_to(g, -r, r);
            jgraphics_stroke_with_alpha(g, 1.0);
        }
    // Gives the caller back the scale and line width changed above.
    jgraphics_restore(g);
}
