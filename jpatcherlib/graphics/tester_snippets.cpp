// The thirty sample drawings of the graphics test box.
#include "jpatcherlib/graphics/tester_snippets.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdio>

#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/post.h"

// Draws small sample pictures into a graphics context at a given width and height. Thirty are
// reached by index through the table near the end, and two more, for an image and an SVG drawing,
// are called by name. Many begin with unit(), which makes the box a 1 by 1 square; the others work
// in box units. No snippet restores the scale, line width, caps or colour it changes, so a caller
// that draws two in one context must save and restore around them. The pointer here feeds three
// snippets, which handle null, and scroll() keeps its own state between calls.
TesterSource *g_tester_current = nullptr;

namespace {

constexpr double kPi = 3.141592653589793;

// Scales so that 0..1 spans the box in both directions. Line widths are then fractions of the box
// too: at w = 200 a 0.04 vertical line is 8 units wide. A second call in the same context would
// multiply the scales.
void unit(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, w, h);
    jgraphics_set_line_width(g, 0.04);
}

void rectangle(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    // The square is centred on the origin, the box's top left corner, so only its quarter from 0
    // to 0.5 lies inside the box.
    jgraphics_rectangle(g, -0.5, -0.5, 1, 1);
    jgraphics_stroke(g);
}

void arc_common(t_jgraphics *g, double w, double h, bool negative)
{
    unit(g, w, h);
    // The angles are 45 and 180 degrees. Going up from a1 to a2 sweeps 135 degrees, and the
    // negative form goes the other way round for the remaining 225.
    const double xc = 0.5, yc = 0.5, r = 0.4, a1 = kPi / 4, a2 = kPi;
    if (negative)
        jgraphics_arc_negative(g, xc, yc, r, a1, a2);
    else
        jgraphics_arc(g, xc, yc, r, a1, a2);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_arc(g, xc, yc, 0.05, 0, 2 * kPi);
    jgraphics_fill(g);
    jgraphics_set_line_width(g, 0.03);
    // An arc of no length only puts the current point on the circle, here about (0.78, 0.78), with
    // no sine or cosine needed. The line to the centre then draws the radius.
    jgraphics_arc(g, xc, yc, r, a1, a1);
    jgraphics_line_to(g, xc, yc);
    // The current point is the centre, so this empty arc first joins it to (0.1, 0.5). The next
    // line goes back over the same radius.
    jgraphics_arc(g, xc, yc, r, a2, a2);
    jgraphics_line_to(g, xc, yc);
    jgraphics_stroke(g);
}

void arc(t_jgraphics *g, double w, double h) { arc_common(g, w, h, false); }
void arc_negative(t_jgraphics *g, double w, double h) { arc_common(g, w, h, true); }

void curve_rectangle(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    const double x0 = 0.1, y0 = 0.1, rw = 0.8, rh = 0.8, r = 0.2;
    const double x1 = x0 + rw, y1 = y0 + rh;
    jgraphics_move_to(g, x0, y0 + r);
    // Both control points sit on the corner itself, which pulls the curve towards it. This one
    // runs from (0.1, 0.3) to (0.3, 0.1), and the other three corners follow clockwise.
    jgraphics_curve_to(g, x0, y0, x0, y0, x0 + r, y0);
    jgraphics_line_to(g, x1 - r, y0);
    jgraphics_curve_to(g, x1, y0, x1, y0, x1, y0 + r);
    jgraphics_line_to(g, x1, y1 - r);
    jgraphics_curve_to(g, x1, y1, x1, y1, x1 - r, y1);
    jgraphics_line_to(g, x0 + r, y1);
    jgraphics_curve_to(g, x0, y1, x0, y1, x0, y1 - r);
    jgraphics_close_path(g);
    jgraphics_set_source_rgba(g, 0.5, 0.5, 1, 1);
    // The preserving fill keeps the path for the stroke below; a plain fill would clear it and
    // leave nothing to outline.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.5, 0, 0, 0.5);
    jgraphics_stroke(g);
}

void curve_to(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_curve_to(g, 0.4, 0.9, 0.6, 0.1, 0.9, 0.5);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.03);
    // The two handles join each end of the curve to its own control point, so the numbers must
    // match those in the curve call above.
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_line_to(g, 0.4, 0.9);
    jgraphics_move_to(g, 0.6, 0.1);
    jgraphics_line_to(g, 0.9, 0.5);
    jgraphics_stroke(g);
}

// Only builds the path and leaves it open at (0.5, 0.5). The caller chooses whether to close, fill
// or stroke it, and sets dashes or colours itself.
void path_shape(t_jgraphics *g)
{
    jgraphics_move_to(g, 0.5, 0.1);
    jgraphics_line_to(g, 0.9, 0.9);
    jgraphics_rel_line_to(g, -0.4, 0);
    jgraphics_curve_to(g, 0.2, 0.9, 0.2, 0.5, 0.5, 0.5);
}

void fill_and_stroke2(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    path_shape(g);
    jgraphics_close_path(g);
    // Starts a second closed figure in the same path, a diamond through (0.25, 0.1), (0.45, 0.3),
    // (0.25, 0.5) and (0.05, 0.3). One fill and one stroke then cover both figures.
    jgraphics_move_to(g, 0.25, 0.1);
    jgraphics_rel_line_to(g, 0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, -0.2);
    jgraphics_close_path(g);
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_stroke(g);
}

void fill_and_stroke(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    path_shape(g);
    jgraphics_close_path(g);
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_stroke(g);
}

void gradient(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    t_jpattern *lin = jgraphics_pattern_create_linear(0, 0, 0, 1);
    // Offset 1 is the bottom end of the line from (0, 0) to (0, 1), so the box runs from white at
    // the top to black at the bottom. The order in which the stops are added does not matter.
    jgraphics_pattern_add_color_stop_rgba(lin, 1, 0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(lin, 0, 1, 1, 1, 1);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_set_source(g, lin);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(lin);
    // The inner circle is centred a little to the right of the outer one, which puts the white
    // highlight off centre and makes the disc look like a ball.
    t_jpattern *rad = jgraphics_pattern_create_radial(0.45, 0.4, 0.1, 0.4, 0.4, 0.5);
    jgraphics_pattern_add_color_stop_rgba(rad, 0, 1, 1, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(rad, 1, 0, 0, 0, 1);
    jgraphics_set_source(g, rad);
    jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * kPi);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(rad);
}

// Loads the picture anew on each call. The caller owns the surface and must destroy it; null means
// the file was not found, and the callers then draw nothing.
t_jsurface *prototypes_image()
{
    char name[MAX_PATH_CHARS] = "prototypes1.png";
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        post("can't find prototypes1.png");
        return nullptr;
    }
    return jgraphics_image_surface_create_from_file(name, path);
}

void image(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    t_jsurface *s = prototypes_image();
    if (!s)
        return;
    const double iw = jgraphics_image_surface_get_width(s), ih = jgraphics_image_surface_get_height(s);
    // The transforms act on the image in reverse order of the calls: centre it on the origin,
    // shrink it to 1 by 1, turn it 45 degrees, then move it to the middle of the box. A 200 wide
    // image goes from 0..200 to -100..100 and then to -0.5..0.5. Reordering the calls would turn
    // it about another point.
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_rotate(g, kPi / 4);
    jgraphics_scale(g, 1 / iw, 1 / ih);
    jgraphics_translate(g, -0.5 * iw, -0.5 * ih);
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
    jgraphics_surface_destroy(s);
}

void image_pattern(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    t_jsurface *s = prototypes_image();
    if (!s)
        return;
    const double iw = jgraphics_image_surface_get_width(s), ih = jgraphics_image_surface_get_height(s);
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    jgraphics_pattern_set_extend(p, 1);
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_rotate(g, kPi / 4);
    // The factor is one over the square root of two. A unit square turned 45 degrees is 1.414
    // across, so this brings its corners back to the edges of the box.
    jgraphics_scale(g, 0.7071067811865475, 0.7071067811865475);
    jgraphics_translate(g, -0.5, -0.5);
    t_jmatrix m;
    // The pattern matrix leads from drawing space to image pixels, so larger factors make the
    // image smaller. Here 0..1 covers five image widths and five heights.
    jgraphics_matrix_init_scale(&m, iw * 5, ih * 5);
    jgraphics_pattern_set_matrix(p, &m);
    jgraphics_set_source(g, p);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(s);
}

void path(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    path_shape(g);
    jgraphics_stroke(g);
}

void line_cap(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.12);
    const t_jgraphics_line_cap caps[3] = {JGRAPHICS_LINE_CAP_BUTT, JGRAPHICS_LINE_CAP_ROUND,
                                          JGRAPHICS_LINE_CAP_SQUARE};
    // The cap in force when the stroke is made applies to the whole path, so each line needs its
    // own stroke. Round and square caps add half the width, 0.06, beyond both ends.
    for (int i = 0; i < 3; ++i) {
        jgraphics_set_line_cap(g, caps[i]);
        jgraphics_move_to(g, 0.25 * (i + 1), 0.2);
        jgraphics_line_to(g, 0.25 * (i + 1), 0.8);
        jgraphics_stroke(g);
    }
    jgraphics_set_line_width(g, 0.01);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 1);
    // Thin red lines over the same end points show where the paths really stop, so the overhang of
    // the caps can be seen.
    for (int i = 0; i < 3; ++i) {
        jgraphics_move_to(g, 0.25 * (i + 1), 0.2);
        jgraphics_line_to(g, 0.25 * (i + 1), 0.8);
    }
    jgraphics_stroke(g);
}

void line_join(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.16);
    const double ys[3] = {0.33, 0.63, 0.93};
    const t_jgraphics_line_join joins[3] = {JGRAPHICS_LINE_JOIN_MITER, JGRAPHICS_LINE_JOIN_BEVEL,
                                            JGRAPHICS_LINE_JOIN_ROUND};
    for (int i = 0; i < 3; ++i) {
        jgraphics_move_to(g, 0.3, ys[i]);
        jgraphics_rel_line_to(g, 0.2, -0.2);
        jgraphics_rel_line_to(g, 0.2, 0.2);
        // The join is read when the path is stroked, so it may be set after the path is built but
        // must come before the stroke.
        jgraphics_set_line_join(g, joins[i]);
        jgraphics_stroke(g);
    }
}

void dash(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    // Lengths alternate between drawn and skipped: 0.2 on, 0.05 off, 0.05 on, 0.05 off, repeating
    // after 0.35 of the unit square.
    const double dashes[4] = {0.2, 0.05, 0.05, 0.05};
    jgraphics_set_dash(g, dashes, 4, 0);
    path_shape(g);
    jgraphics_stroke(g);
}

void long_lines(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    const double colours[4][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        // Reaches of 50 to 80 are in box heights, so nearly the whole of each line lies outside
        // the box.
        const double reach = 50 + 10 * i;
        jgraphics_move_to(g, 0.1 * (i + 1), -reach);
        jgraphics_line_to(g, 0.1 * (i + 1), reach);
        jgraphics_set_source_rgba(g, colours[i][0], colours[i][1], colours[i][2], 1);
        jgraphics_stroke(g);
    }
}

void multi_segment_caps(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    for (double y : {0.3, 0.5, 0.7}) {
        jgraphics_move_to(g, 0.2, y);
        jgraphics_line_to(g, 0.8, y);
    }
    // Width and cap apply to all three lines in the one stroke, and each separate segment gets its
    // own caps, running from 0.14 to 0.86.
    jgraphics_set_line_width(g, 0.12);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_stroke(g);
}

void self_intersect(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_move_to(g, 0.3, 0.3);
    jgraphics_line_to(g, 0.7, 0.3);
    // Doubles back over the segment just drawn before turning down. The path is stroked as one
    // shape, so the overlap is painted once.
    jgraphics_line_to(g, 0.5, 0.3);
    jgraphics_line_to(g, 0.5, 0.7);
    jgraphics_set_line_width(g, 0.22);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_set_line_join(g, JGRAPHICS_LINE_JOIN_ROUND);
    jgraphics_stroke(g);
}

void clock(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, w, h);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_fill(g);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_set_line_width(g, 0.1);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_arc(g, 0.5, 0.5, 0.4, 0, 2 * kPi);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 0.6);
    jgraphics_arc(g, 0.5, 0.5 + 0.4, 0.05, 0, 2 * kPi);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0.2, 0.2, 1, 0.6);
    jgraphics_move_to(g, 0.5, 0.5);
    // The hands are fixed offsets, not the current time. This one is 0.4 long and points at ten;
    // the other is 0.2 long and points just short of three, so the clock reads about ten to three.
    jgraphics_rel_line_to(g, -0.34641016151377546, -0.2);
    jgraphics_move_to(g, 0.5, 0.5);
    jgraphics_rel_line_to(g, 0.19890437907365466, -0.02090569265353069);
    jgraphics_stroke(g);
}

void group_square(t_jgraphics *g)
{
    jgraphics_rectangle(g, 0.2, 0.2, 0.6, 0.6);
    jgraphics_set_source_rgba(g, 0, 1, 0, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_stroke(g);
}

void group(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_paint(g);
    // The square is drawn opaque in a group and then blended once at half strength. Over red, the
    // green becomes (0.5, 0.5, 0) and the blue outline (0.5, 0, 0.5), with no green showing
    // through the outline.
    jgraphics_push_group(g);
    group_square(g);
    jgraphics_pop_group_to_source(g);
    jgraphics_paint_with_alpha(g, 0.5);
}

void offscreen(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_paint(g);
    // Rounding can give 0 for a tiny box, so the size is held to at least 1 pixel: 0.3 becomes 1.
    const int iw = std::max(1, (int)std::lround(w)), ih = std::max(1, (int)std::lround(h));
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
    t_jgraphics *o = jgraphics_create(s);
    unit(o, w, h);
    group_square(o);
    jgraphics_destroy(o);
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    t_jmatrix m;
    // Drawing on g is in unit space but the surface is in pixels. Using g's own matrix for the
    // pattern turns 0..1 into 0..w, so the square lands at the size it was drawn.
    jgraphics_get_matrix(g, &m);
    jgraphics_pattern_set_matrix(p, &m);
    jgraphics_set_source(g, p);
    jgraphics_paint_with_alpha(g, 0.5);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(s);
}

void doughnut(t_jgraphics *g, double w, double h)
{
    // With the even-odd rule, an area covered by both squares stays empty. At w = h = 150 they
    // overlap from 50 to 100, which leaves a hole; from 200 up they do not overlap.
    jgraphics_set_fill_rule(g, JGRAPHICS_FILL_RULE_EVEN_ODD);
    jgraphics_rectangle(g, 0, 0, 100, 100);
    jgraphics_rectangle(g, w - 100, h - 100, 100, 100);
    jgraphics_set_source_rgba(g, 0.2, 0.8, 0, 1);
    jgraphics_fill(g);
}

void fill_path_with_surface(t_jgraphics *g, double w, double h)
{
    const int iw = std::max(1, (int)std::lround(w)), ih = std::max(1, (int)std::lround(h));
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
    t_jgraphics *o = jgraphics_create(s);
    jgraphics_set_source_rgba(o, 0, 0, 0, 1);
    jgraphics_diagonal_line_fill(o, 5, 0, 0, w, h);
    jgraphics_destroy(o);
    // The hatched surface serves as the source of the fill, so it must live until that is done; it
    // is destroyed last.
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_rectangle_rounded(g, 0, 0, w, h, w, h);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 2);
    jgraphics_stroke(g);
    jgraphics_surface_destroy(s);
}

void antialiased_lines(t_jgraphics *g, double w, double h)
{
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    // At w = 200 this line is centred on 100.5 and fills the pixel column from 100 to 101 exactly.
    // The next, at 110, falls half on each of two columns and looks softer.
    jgraphics_move_to(g, w / 2 + 0.5, 0);
    jgraphics_line_to(g, w / 2 + 0.5, h);
    jgraphics_move_to(g, w / 2 + 10, 0);
    jgraphics_line_to(g, w / 2 + 10, h);
    jgraphics_move_to(g, w / 2 + 10, 0);
    jgraphics_line_to(g, w / 2 + 100, h);
    jgraphics_move_to(g, w / 2 - 10.5, 0);
    jgraphics_line_to(g, w / 2 - 100.5, h);
    jgraphics_stroke(g);
}

void image_surface_draw(t_jgraphics *g, double w, double h)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            jgraphics_image_surface_set_pixel(s, x, y, t_jrgba{0.1, 0.1, 1, 1});
    // The whole 256 by 256 source is stretched to the box, whatever the box's proportions.
    jgraphics_image_surface_draw(g, s, t_rect{0, 0, 256, 256}, t_rect{0, 0, w, h});
    jgraphics_surface_destroy(s);
}

void text_layout(t_jgraphics *g, double w, double h)
{
    const char *text = g_tester_current ? g_tester_current->text : "testing the textlayout stuff";
    t_jfont *f = jfont_create("Arial", 0, 0, 16);
    const long flags[9] = {9, 33, 17, 12, 36, 20, 10, 34, 18};
    const double cw = w / 3, ch = h / 3;
    for (int i = 0; i < 9; ++i) {
        // Cells fill column by column: i = 5 gives column 1, row 2, with flags[5] = 20. Reordering
        // the flags moves the samples to other cells.
        const double x = (i / 3) * cw, y = (i % 3) * ch;
        t_jtextlayout *l = jtextlayout_create();
        jtextlayout_set(l, text, f, x, y, cw, ch, flags[i], 0);
        jtextlayout_draw(l, g);
        jtextlayout_destroy(l);
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        jgraphics_set_line_width(g, 1);
        jgraphics_rectangle(g, x, y, cw, ch);
        jgraphics_stroke(g);
    }
    jfont_destroy(f);
}

void scroll(t_jgraphics *g, double w, double h)
{
    // One surface for the life of the process, sized by the first box.
    static t_jsurface *s = nullptr;
    // Counts paints, not boxes: every call to this snippet moves the same surface on by one step.
    static int row = 0;
    const int iw = std::max(1, (int)std::lround(w)), ih = std::max(1, (int)std::lround(h));
    if (!s) {
        s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
        t_jgraphics *o = jgraphics_create(s);
        jgraphics_set_source_rgba(o, 0.7, 0.7, 0.7, 1);
        jgraphics_paint(o);
        jgraphics_destroy(o);
    }
    const int sw = jgraphics_image_surface_get_width(s), sh = jgraphics_image_surface_get_height(s);
    // Shifts the picture one pixel to the right, then column 0 is repainted light with one dark
    // pixel. That pixel sits one row lower on each paint, so the marks form a diagonal; with sh =
    // 50 the 51st paint starts again at row 0.
    jgraphics_image_surface_scroll(s, 0, 0, sw, sh, 1, 0, nullptr);
    for (int y = 0; y < sh; ++y)
        jgraphics_image_surface_set_pixel(s, 0, y, t_jrgba{0.9, 0.9, 0.9, 1});
    jgraphics_image_surface_set_pixel(s, 0, row % std::max(1, sh), t_jrgba{0.3, 0.3, 0.3, 1});
    ++row;
    jgraphics_image_surface_draw(g, s, t_rect{0, 0, (double)sw, (double)sh}, t_rect{0, 0, w, h});
}

void show_text(t_jgraphics *g, double, double)
{
    jgraphics_set_source_rgba(g, 0.7, 0.7, 0.7, 1);
    jgraphics_select_font_face(g, "Arial", 0, 1);
    jgraphics_set_font_size(g, 8);
    jgraphics_move_to(g, 5, 13);
    jgraphics_show_text(g, "f");
}

void stroke_rounded_rect(t_jgraphics *g, double w, double h)
{
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_rectangle_rounded(g, 50, 50, w - 100, h - 100, 10, 10);
    // The stroke lies half on each side of the path, so the ink runs from 25 to 75 in from each
    // edge. At w = 300 the path spans 50..250 and the ink 25..275.
    jgraphics_set_line_width(g, 50);
    jgraphics_stroke(g);
}

void text_layout_transformed(t_jgraphics *g, double w, double h)
{
    t_jfont *f = jfont_create("Arial", 0, 0, 16);
    t_jtextlayout *l = jtextlayout_create();
    jtextlayout_set(l, "herding cats", f, 0, 0, w, h / 2, 36, 0);
    t_jrgba black{0, 0, 0, 1};
    jtextlayout_settextcolor(l, &black);
    jtextlayout_draw(l, g);
    // The same layout is drawn twice; only the context moves, so the second copy appears in the
    // lower half with no new layout.
    jgraphics_translate(g, 0, h / 2);
    jtextlayout_draw(l, g);
    jtextlayout_destroy(l);
    jfont_destroy(f);
}

void ellipse_versus_oval(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_oval(g, 0, 0, w, h);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_stroke(g);
    // Drawn over the red oval with the same bounds, so red remains visible only where the two
    // shapes differ.
    jgraphics_ellipse(g, 0, 0, w, h);
    jgraphics_set_source_rgba(g, 0, 1, 0, 1);
    jgraphics_stroke(g);
}

} // namespace

// The position in this table is the snippet's index, so reordering it changes which drawing an
// index selects. Too many entries would not compile, but too few would leave null pointers at the
// end.
const t_tester_snippet g_tester_snippets[kTesterSnippetCount] = {
    rectangle,         arc,
    arc_negative,      curve_rectangle,
    curve_to,          fill_and_stroke2,
    fill_and_stroke,   gradient,
    image,             image_pattern,
    path,              line_cap,
    line_join,         dash,
    long_lines,        multi_segment_caps,
    self_intersect,    clock,
    group,             offscreen,
    doughnut,          fill_path_with_surface,
    antialiased_lines, image_surface_draw,
    text_layout,       scroll,
    show_text,         stroke_rounded_rect,
    text_layout_transformed, ellipse_versus_oval,
};

// Stretches the current box's image over the whole box. The surface is borrowed from the source,
// so unlike the file images above it is not destroyed here.
void tester_snippet_image(t_jgraphics *g, double w, double h)
{
    unit(g, w, h);
    t_jsurface *s = g_tester_current ? g_tester_current->image : nullptr;
    if (!s)
        return;
    jgraphics_scale(g, 1.0 / jgraphics_image_surface_get_width(s), 1.0 / jgraphics_image_surface_get_height(s));
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
}

void tester_snippet_svg(t_jgraphics *g, double w, double h)
{
    t_jsvg_drawing *d = g_tester_current ? g_tester_current->svg : nullptr;
    if (!d || h <= 0)
        return;
    // Both directions scale by h, and the division by the drawing's size below makes each copy h
    // by h, whatever its proportions.
    jgraphics_scale(g, h, h);
    double sw = 0, sh = 0;
    jsvg_get_size(d, &sw, &sh);
    if (sw <= 0 || sh <= 0)
        return;
    jgraphics_scale(g, 1 / sw, 1 / sh);
    // Allows h plus 5 per copy and adds one to fill the rest of the width: w = 205 and h = 50 give
    // 3 + 1 = 4. The last copy may run past the right edge.
    const int count = (int)(w / (h + 5)) + 1;
    for (int i = 0; i < count; ++i) {
        jsvg_render(d, g);
        // The gap of 5 is in the drawing's own units, as the scale is already in force. With sw =
        // 100 and h = 50 the step is 52.5.
        jgraphics_translate(g, sw + 5, 0);
    }
}
