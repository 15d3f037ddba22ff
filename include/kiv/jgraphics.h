/* The drawing interface: contexts, paths, patterns, image surfaces, fonts and
   text layouts, and the geometry, colour and matrix helpers they share.
   Main thread only; reference counts are plain integers. */
#ifndef KIV_JGRAPHICS_H
#define KIV_JGRAPHICS_H

#include "kiv/jbox.h" /* t_rect, t_pt, t_jrgba */

/* Gives drawing code a C interface built on opaque handles and a few plain value records. A
   context is made for a surface; path, source, line and font calls build up state in that context,
   and the fill, stroke, paint and text calls draw with it. Patterns, surfaces, fonts, paths and
   text layouts are made separately and passed in where a call needs them. Contexts, patterns,
   surfaces and fonts have both a reference and a destroy call, while paths and text layouts have
   only a destroy call. Declarations under KIV_INTERNAL are visible only when that macro is defined
   before the header is included. */
KIV_BEGIN_C

typedef struct _jgraphics t_jgraphics;
/* An incomplete type: callers can hold a pointer but cannot allocate, copy or look into the
   record, so size and pixels are reached through the jgraphics_image_surface calls. */
typedef struct _jsurface t_jsurface;
typedef struct _jpattern t_jpattern;
/* A path kept apart from any context. jgraphics_copy_path hands one out and jgraphics_append_path
   takes one back into a context. With no reference call, shared use needs one agreed owner to
   destroy it. */
typedef struct _jpath t_jpath;
typedef struct _jfont t_jfont;
typedef struct _jtextlayout t_jtextlayout;

/* Field order matters for positional initializers: yx stands before xy, as in the arguments of
   jgraphics_matrix_init. For example {1, 0, 0, 1, 5, 7} sets xx and yy to 1, x0 to 5 and y0 to 7. */
typedef struct _jmatrix {
    double xx, yx, xy, yy, x0, y0;
} t_jmatrix;

/* Supplied by the caller and filled by jfont_extents or jgraphics_font_extents; nothing in it
   needs to be freed. */
typedef struct _jfont_metrics {
    double ascent;
    double descent;
    double height;
    double max_x_advance;
    double max_y_advance;
} t_jfont_metrics;

/* The numbers are written out, so adding or reordering names must not shift the values that
   callers already pass. */
typedef enum _jgraphics_format {
    JGRAPHICS_FORMAT_ARGB32 = 0,
    JGRAPHICS_FORMAT_RGB24 = 1,
    JGRAPHICS_FORMAT_A8 = 2
} t_jgraphics_format;

typedef enum _jgraphics_line_cap {
    JGRAPHICS_LINE_CAP_BUTT = 0,
    JGRAPHICS_LINE_CAP_ROUND = 1,
    JGRAPHICS_LINE_CAP_SQUARE = 2
} t_jgraphics_line_cap;

typedef enum _jgraphics_line_join {
    JGRAPHICS_LINE_JOIN_MITER = 0,
    JGRAPHICS_LINE_JOIN_ROUND = 1,
    JGRAPHICS_LINE_JOIN_BEVEL = 2
} t_jgraphics_line_join;

/* Decides what counts as inside when outlines overlap. For two nested squares drawn in the same
   direction, a point in the inner one has winding number 2: the winding rule fills it because 2 is
   not zero, the even-odd rule leaves a hole because 2 is even. */
typedef enum _jgraphics_fill_rule {
    JGRAPHICS_FILL_RULE_WINDING = 0,
    JGRAPHICS_FILL_RULE_EVEN_ODD = 1
} t_jgraphics_fill_rule;

/* The four values correspond to the four ways of making a pattern below: from a colour, a surface,
   a line or a pair of circles. */
typedef enum _jgraphics_pattern_type {
    JGRAPHICS_PATTERN_TYPE_SOLID = 0,
    JGRAPHICS_PATTERN_TYPE_SURFACE = 1,
    JGRAPHICS_PATTERN_TYPE_LINEAR = 2,
    JGRAPHICS_PATTERN_TYPE_RADIAL = 3
} t_jgraphics_pattern_type;

/* Text layout justification bits and flags. */
enum {
    /* Distinct bits, so one horizontal and one vertical choice can be or-ed together: centred both
       ways is 4 + 32 = 36. */
    JGRAPHICS_TEXT_JUSTIFICATION_LEFT = 1,
    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT = 2,
    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED = 4,
    JGRAPHICS_TEXT_JUSTIFICATION_TOP = 8,
    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM = 16,
    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED = 32,
    /* Horizontal too, although it comes after the vertical bits. A mask for the horizontal choices
       is therefore 1 + 2 + 4 + 64 = 71, and for the vertical ones 8 + 16 + 32 = 56. */
    JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED = 64,
    /* These flags start again from 1 and overlap the justification bits: NOWRAP has the same value
       as LEFT, and USEELLIPSIS the same as RIGHT. They belong in the separate flags argument of
       jtextlayout_set and must not be or-ed into justification. */
    JGRAPHICS_TEXTLAYOUT_NOWRAP = 1,
    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS = 2
};

/* ---- rectangles, points, matrices, colours ---- */

KIV_EXPORT int jgraphics_ptinrect(t_pt pt, t_rect rect);
/* Takes pointers, unlike jgraphics_ptinrect, which takes its point and rectangle by value. */
KIV_EXPORT int jgraphics_rectintersectsrect(const t_rect *a, const t_rect *b);
KIV_EXPORT int jgraphics_rectcontainsrect(const t_rect *outer, const t_rect *inner);
#ifdef KIV_INTERNAL
/* Moves r next to near, kept inside bounds. */
KIV_EXPORT void jgraphics_position_one_rect_near_another_rect_but_keep_inside_a_third_rect(t_rect *r, const t_rect *near,
                                                                                          const t_rect *bounds);
/* Places r relative to (x, y) (the centre of ref when both are -1) by the
   flag bits, then keeps it on the monitor with a margin of 10. */
KIV_EXPORT void rect_positionrect(const t_rect *ref, t_rect *r, long flags, double distance, double x, double y);
#endif

KIV_EXPORT void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy, double x0, double y0);
KIV_EXPORT void jgraphics_matrix_init_identity(t_jmatrix *m);
KIV_EXPORT void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty);
KIV_EXPORT void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy);
KIV_EXPORT void jgraphics_matrix_init_rotate(t_jmatrix *m, double radians);
/* Works on the matrix already held in m, so an init call has to come first;
   jgraphics_matrix_init_translate is the form for a fresh record. The same holds for the scale and
   rotate pair below. */
KIV_EXPORT void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty);
KIV_EXPORT void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy);
KIV_EXPORT void jgraphics_matrix_rotate(t_jmatrix *m, double radians);
/* result = a followed by b. */
KIV_EXPORT void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b);
/* The inverse replaces the contents of m, so copy the matrix first if the original is still
   needed. Nothing is returned, so the caller gets no status for a matrix that has no inverse, such
   as xx 2 with the other factors 0, where xx * yy - xy * yx is 0. */
KIV_EXPORT void jgraphics_matrix_invert(t_jmatrix *m);
/* x and y are both input and output: load the coordinates first, and keep a copy if the
   untransformed point is needed later. */
KIV_EXPORT void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y);

KIV_EXPORT void jrgba_set(t_jrgba *color, double red, double green, double blue, double alpha);
KIV_EXPORT void jrgba_copy(t_jrgba *dst, const t_jrgba *src);
KIV_EXPORT long jrgba_compare(const t_jrgba *a, const t_jrgba *b);
KIV_EXPORT void jgraphics_clip_rgba(t_jrgba *color);
/* -1 (record untouched) with fewer than three atoms; else 0. */
KIV_EXPORT long atoms_to_jrgba(long argc, const t_atom *argv, t_jrgba *color);
/* No count goes with argv, so the caller has to provide an array with room for the colour's atoms. */
KIV_EXPORT void jrgba_to_atoms(const t_jrgba *color, t_atom *argv);
KIV_EXPORT t_atom_long object_attr_setjrgba(void *obj, t_symbol *attrname, const t_jrgba *color);
/* 0 when values were read, 1 when none. */
KIV_EXPORT t_atom_long object_attr_getjrgba(void *obj, t_symbol *attrname, t_jrgba *color);
/* Takes the object, the attribute and the new value as an atom list, the shape of a custom
   attribute setter, so it can serve colour attributes of different classes. */
KIV_EXPORT t_atom_long jgraphics_attr_setrgba(t_object *obj, t_object *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long jgraphics_attr_setrgb_alias(t_object *obj, t_object *attr, long argc, t_atom *argv);

#ifdef KIV_INTERNAL
/* Builds the shared patterns (the checkerboard). Start-up step. */
KIV_EXPORT void jgraphics_init(void);
#endif

/* ---- contexts ---- */

KIV_EXPORT t_jgraphics *jgraphics_create(t_jsurface *target);
KIV_EXPORT t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom);
/* Every added reference has to be balanced by one jgraphics_destroy; one too few keeps the context
   alive, one too many releases it under another holder. */
KIV_EXPORT t_jgraphics *jgraphics_reference(t_jgraphics *g);
KIV_EXPORT void jgraphics_destroy(t_jgraphics *g);
KIV_EXPORT t_jsurface *jgraphics_get_target(t_jgraphics *g);
KIV_EXPORT t_jsurface *jgraphics_get_group_target(t_jgraphics *g);

/* Pairs with jgraphics_restore. Keep the two balanced on every way out of a drawing routine, early
   returns included, or later drawing inherits the changed state. */
KIV_EXPORT void jgraphics_save(t_jgraphics *g);
KIV_EXPORT void jgraphics_restore(t_jgraphics *g);
KIV_EXPORT void jgraphics_translate(t_jgraphics *g, double tx, double ty);
KIV_EXPORT void jgraphics_scale(t_jgraphics *g, double sx, double sy);
KIV_EXPORT void jgraphics_rotate(t_jgraphics *g, double angle);
KIV_EXPORT void jgraphics_transform(t_jgraphics *g, const t_jmatrix *matrix);
KIV_EXPORT void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *matrix);
KIV_EXPORT void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *matrix);
KIV_EXPORT void jgraphics_identity_matrix(t_jgraphics *g);
/* Converts in place: x and y carry user coordinates in and device coordinates out.
   jgraphics_device_to_user is the way back. */
KIV_EXPORT void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y);
KIV_EXPORT void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_user_to_screen(t_jgraphics *g, double *x, double *y);
KIV_EXPORT void jgraphics_screen_to_user(t_jgraphics *g, double *x, double *y);
#endif

KIV_EXPORT void jgraphics_scale_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha);
KIV_EXPORT void jgraphics_translate_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha);
#ifdef KIV_INTERNAL
/* The four channels go in and come back through the same pointers, so pass copies when the
   untransformed colour is still needed. */
KIV_EXPORT void jgraphics_apply_color_transform(t_jgraphics *g, double *red, double *green, double *blue,
                                                double *alpha);
#endif

KIV_EXPORT void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha);
KIV_EXPORT void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue);
KIV_EXPORT void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *color);
KIV_EXPORT void jgraphics_set_source(t_jgraphics *g, t_jpattern *pattern);
KIV_EXPORT void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x, double y);
/* Chooses a pattern by number instead of by handle. The shared patterns are built by
   jgraphics_init, so that start-up step has to run before this is used. */
KIV_EXPORT void jgraphics_set_source_shared(t_jgraphics *g, int index);

KIV_EXPORT void jgraphics_set_line_width(t_jgraphics *g, double width);
KIV_EXPORT double jgraphics_get_line_width(t_jgraphics *g);
KIV_EXPORT void jgraphics_set_line_cap(t_jgraphics *g, t_jgraphics_line_cap cap);
KIV_EXPORT t_jgraphics_line_cap jgraphics_get_line_cap(t_jgraphics *g);
KIV_EXPORT void jgraphics_set_line_join(t_jgraphics *g, t_jgraphics_line_join join);
KIV_EXPORT t_jgraphics_line_join jgraphics_get_line_join(t_jgraphics *g);
KIV_EXPORT void jgraphics_set_fill_rule(t_jgraphics *g, t_jgraphics_fill_rule rule);
KIV_EXPORT t_jgraphics_fill_rule jgraphics_get_fill_rule(t_jgraphics *g);
/* count is the number of doubles in dashes, not their size in bytes: an array {6, 2} has count 2.
   It comes before offset, and both are numbers, so swapped arguments still compile. */
KIV_EXPORT void jgraphics_set_dash(t_jgraphics *g, const double *dashes, int count, double offset);

KIV_EXPORT void jgraphics_fill(t_jgraphics *g);
/* The preserve forms keep the current path, so one outline can be used twice: fill it with this
   call, then draw its edge with jgraphics_stroke without building it again. */
KIV_EXPORT void jgraphics_fill_preserve(t_jgraphics *g);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha);
KIV_EXPORT void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha);
#endif
KIV_EXPORT void jgraphics_stroke(t_jgraphics *g);
KIV_EXPORT void jgraphics_stroke_preserve(t_jgraphics *g);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha);
KIV_EXPORT void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha);
#endif
KIV_EXPORT void jgraphics_paint(t_jgraphics *g);
KIV_EXPORT void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha);

#ifdef KIV_INTERNAL
/* Starts a group that one of the three pop calls below has to end. They differ in how the result
   comes back: as a pattern, as a surface, or as the context's source. */
KIV_EXPORT void jgraphics_push_group(t_jgraphics *g);
#endif
/* Hands the finished group to the caller as a pattern; jgraphics_pattern_destroy is the call that
   releases it. */
KIV_EXPORT t_jpattern *jgraphics_pop_group(t_jgraphics *g);
KIV_EXPORT t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_pop_group_to_source(t_jgraphics *g);
#endif

/* The fast calls take their geometry as arguments, so no path has to be built first. */
KIV_EXPORT void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width, double height);
KIV_EXPORT void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width, double height,
                                              double linewidth);
/* Takes two end points, not a corner with a width and height as the rectangle calls around it do. */
KIV_EXPORT void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2, double linewidth);
KIV_EXPORT void jgraphics_diagonal_line_fill(t_jgraphics *g, double spacing, double x, double y, double width,
                                             double height);
/* The nearest integer to v + 1.5e-8, ties to even: exact halves go up. */
KIV_EXPORT long jgraphics_round(double v);

/* ---- paths ---- */

KIV_EXPORT void jgraphics_move_to(t_jgraphics *g, double x, double y);
KIV_EXPORT void jgraphics_line_to(t_jgraphics *g, double x, double y);
KIV_EXPORT void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3);
/* The rel forms take offsets from the current point, so one must exist already: from (10, 20),
   jgraphics_rel_line_to with 5 and -3 ends at (15, 17). */
KIV_EXPORT void jgraphics_rel_move_to(t_jgraphics *g, double dx, double dy);
KIV_EXPORT void jgraphics_rel_line_to(t_jgraphics *g, double dx, double dy);
KIV_EXPORT void jgraphics_rel_curve_to(t_jgraphics *g, double dx1, double dy1, double dx2, double dy2, double dx3,
                                       double dy3);
KIV_EXPORT void jgraphics_arc(t_jgraphics *g, double xc, double yc, double radius, double angle1, double angle2);
KIV_EXPORT void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                                       double angle2);
/* Described by centre and radii, whereas jgraphics_ellipse and jgraphics_oval take a box. Centre
   (30, 35) with radii 20 and 15 matches the box x 10, y 20, width 40, height 30. */
KIV_EXPORT void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double radiusx, double radiusy, double angle1,
                                  double angle2);
KIV_EXPORT void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height);
KIV_EXPORT void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height);
KIV_EXPORT void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height);
KIV_EXPORT void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double width, double height,
                                            double ovalwidth, double ovalheight);
/* whichside is an int among doubles. C converts a misplaced double without an error, so 0.5 passed
   there arrives as 0; count the arguments with care. */
KIV_EXPORT void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth, double bodyheight,
                                 double cornersize, double arrowtipx, double arrowtipy, int whichside,
                                 double arrowedgeprop, double arrowwidth);
KIV_EXPORT void jgraphics_close_path(t_jgraphics *g);
KIV_EXPORT void jgraphics_new_path(t_jgraphics *g);
KIV_EXPORT void jgraphics_append_path(t_jgraphics *g, t_jpath *path);
KIV_EXPORT void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius);
KIV_EXPORT void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y);
/* Tests the path being built in the context, so call it before that path is used up or replaced.
   jgraphics_path_contains asks the same of a separate path. */
KIV_EXPORT int jgraphics_in_fill(t_jgraphics *g, double x, double y);
KIV_EXPORT int jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2);
/* Gives two corners, not a size: with x1 10 and x2 50 the width is 50 - 10 = 40. */
KIV_EXPORT void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2);
/* The copy belongs to the caller, who releases it with jgraphics_path_destroy. Take it before a
   call that clears the context's path. */
KIV_EXPORT t_jpath *jgraphics_copy_path(t_jgraphics *g);
KIV_EXPORT void jgraphics_path_destroy(t_jpath *path);
/* Needs no context. Pass the same oval sizes that jgraphics_rectangle_rounded drew with, or clicks
   near the corners will not agree with the picture. */
KIV_EXPORT int jgraphics_ptinroundedrect(t_pt pt, t_rect rect, double ovalwidth, double ovalheight);
#ifdef KIV_INTERNAL
KIV_EXPORT int jgraphics_path_contains(t_jpath *path, double x, double y);
KIV_EXPORT int jgraphics_path_intersectsline(t_jpath *path, double x1, double y1, double x2, double y2);
KIV_EXPORT double jgraphics_path_getnearestpoint(t_jpath *path, double x, double y, double *nearestx,
                                                 double *nearesty);
/* distance is measured along the path, with jgraphics_path_getlength giving the total: the middle
   of a path of length 80 is at distance 40. */
KIV_EXPORT void jgraphics_path_getpointalongpath(t_jpath *path, double distance, double *x, double *y);
KIV_EXPORT double jgraphics_path_getlength(t_jpath *path);
/* Returns a separate path for the caller to destroy. join comes before cap here, and C accepts
   either enumeration in either place: JGRAPHICS_LINE_CAP_SQUARE passed as join would mean bevel,
   since both are 2. */
KIV_EXPORT t_jpath *jgraphics_path_createstroked(t_jpath *path, double thickness, t_jgraphics_line_join join,
                                                 t_jgraphics_line_cap cap);
#endif

/* ---- patterns ---- */

KIV_EXPORT t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha);
/* Sets only the geometry. The colours come afterwards from jgraphics_pattern_add_color_stop_rgba,
   one call for each stop. */
KIV_EXPORT t_jpattern *jgraphics_pattern_create_linear(double x1, double y1, double x2, double y2);
/* Two circles, each given as centre and then radius, so radius1 stands between the two centres in
   the argument list. */
KIV_EXPORT t_jpattern *jgraphics_pattern_create_radial(double x1, double y1, double radius1, double x2, double y2,
                                                       double radius2);
KIV_EXPORT t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface);
KIV_EXPORT void jgraphics_pattern_add_color_stop_rgba(t_jpattern *p, double offset, double red, double green,
                                                      double blue, double alpha);
KIV_EXPORT t_jpattern *jgraphics_pattern_reference(t_jpattern *p);
KIV_EXPORT void jgraphics_pattern_destroy(t_jpattern *p);
KIV_EXPORT t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *p);
KIV_EXPORT void jgraphics_pattern_set_extend(t_jpattern *p, int extend);
KIV_EXPORT int jgraphics_pattern_get_extend(t_jpattern *p);
KIV_EXPORT void jgraphics_pattern_set_matrix(t_jpattern *p, const t_jmatrix *matrix);
KIV_EXPORT void jgraphics_pattern_get_matrix(t_jpattern *p, t_jmatrix *matrix);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_pattern_identity_matrix(t_jpattern *p);
KIV_EXPORT void jgraphics_pattern_translate(t_jpattern *p, double tx, double ty);
KIV_EXPORT void jgraphics_pattern_scale(t_jpattern *p, double sx, double sy);
KIV_EXPORT void jgraphics_pattern_rotate(t_jpattern *p, double angle);
KIV_EXPORT void jgraphics_pattern_transform(t_jpattern *p, const t_jmatrix *matrix);
KIV_EXPORT t_jsurface *jgraphics_pattern_get_surface(t_jpattern *p);
#endif

/* ---- image surfaces ---- */

/* The largest width or height an image surface may have. */
#define JGRAPHICS_MAX_IMAGE_SIDE 16384

/* Receives only the freearg given at creation, so whatever is needed to release the pixels must be
   reachable from it. For a plain malloc block, pass free as the function and the block itself as
   the argument. */
typedef void (*t_jsurface_freefun)(void *arg);

/* Both sides are bounded by JGRAPHICS_MAX_IMAGE_SIDE. At that limit an ARGB32 image, with 4 bytes
   a pixel, takes 16384 * 16384 * 4 = 1073741824 bytes, which still fits a 32-bit signed int. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, int width, int height);
/* stride is the distance in bytes from one row to the next and may exceed the pixel data: ARGB32
   rows 100 pixels wide need at least 400. When freefun is given, releasing the block is its job,
   so the caller must not free it as well. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, t_jgraphics_format format,
                                                               int width, int height, int stride,
                                                               t_jsurface_freefun freefun, void *freearg);
/* For pixels whose colour channels are already multiplied by alpha: red 200 at alpha 128 is stored
   as 200 * 128 / 255, about 100. Choosing the wrong one of the two calls changes translucent
   pixels but not fully opaque ones, which are the same in both forms. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data,
                                                                       t_jgraphics_format format, int width,
                                                                       int height, int stride,
                                                                       t_jsurface_freefun freefun, void *freearg);
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path);
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path);
/* data is the content of an image file held in memory, not raw pixels: no width, height or format
   is passed, so they have to come from the data itself. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long datalen);
/* name is a plain resource name: "/" or ".." refuses it. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle, const char *name);
KIV_EXPORT t_jsurface *jgraphics_surface_reference(t_jsurface *s);
KIV_EXPORT void jgraphics_surface_destroy(t_jsurface *s);
KIV_EXPORT int jgraphics_image_surface_get_width(t_jsurface *s);
KIV_EXPORT int jgraphics_image_surface_get_height(t_jsurface *s);
KIV_EXPORT void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y);
KIV_EXPORT void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y);
/* The rectangle is clipped to the image; null when nothing of it is left. */
KIV_EXPORT unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int width, int height,
                                                             int *linestride, int *pixelstride);
/* Clipping applies here too, so loops must use the clipped size: x -5 with width 20 leaves 15
   columns. Step by the returned strides: with linestride 400 and pixelstride 4, row 2, column 3
   lies 2 * 400 + 3 * 4 = 812 bytes in. */
KIV_EXPORT const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y, int width,
                                                                            int height, int *linestride,
                                                                            int *pixelstride);
/* Ends a jgraphics_image_surface_lockpixels and takes the pointer that call returned; a read-only
   lock is ended by the readonly form instead. Do not use the pointer afterwards. */
KIV_EXPORT void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *data);
KIV_EXPORT void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *data);
KIV_EXPORT void jgraphics_image_surface_get_pixel(t_jsurface *s, int x, int y, t_jrgba *color);
KIV_EXPORT void jgraphics_image_surface_set_pixel(t_jsurface *s, int x, int y, t_jrgba color);
KIV_EXPORT void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int width, int height);
/* Moving the pixels uncovers a strip that needs redrawing: a 100 by 50 area scrolled by dx 10, dy
   0 leaves one 10 wide and 50 high. A path returned through invalid is released with
   jgraphics_path_destroy. */
KIV_EXPORT void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int width, int height, int dx, int dy,
                                               t_jpath **invalid);
/* The source rectangle comes before the destination, and their sizes set the scale: a source 100
   wide drawn into a destination 50 wide comes out at half width. */
KIV_EXPORT void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, t_rect srcRect, t_rect destRect);
KIV_EXPORT void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s);
/* 0 on success, -1 on failure; an existing file is replaced only once the
   new one is written. */
KIV_EXPORT long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, short path, long dpi);
/* fmt 0 PNG, 1 JPEG, other values an empty block. */
KIV_EXPORT void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long fmt, void **data, long *size);
KIV_EXPORT long jgraphics_get_resource_data(const void *bundle, const char *name, long n, t_symbol **extensions,
                                            void **data, long *size);
KIV_EXPORT void jgraphics_getfiletypes(void *obj, long *count, t_fourcc **types, char *alloc);

/* ---- fonts and text ---- */

KIV_EXPORT t_jfont *jfont_create(const char *name, long slant, long weight, double size);
/* size is a short, so a fractional size loses its fraction: 10.5 arrives as 10. Use jfont_create,
   which takes a double, when the fraction matters. */
KIV_EXPORT t_jfont *jfont_create_from_kivfont(short number, short size);
KIV_EXPORT t_jfont *jfont_reference(t_jfont *f);
KIV_EXPORT void jfont_destroy(t_jfont *f);
#ifdef KIV_INTERNAL
KIV_EXPORT long jfont_isequalto(t_jfont *a, t_jfont *b);
#endif
/* Changes the font object itself, so everyone who holds it through jfont_reference gets the new
   size as well. */
KIV_EXPORT void jfont_set_font_size(t_jfont *f, double size);
#ifdef KIV_INTERNAL
KIV_EXPORT double jfont_get_font_size(t_jfont *f);
#endif
KIV_EXPORT void jfont_set_underline(t_jfont *f, long flag);
KIV_EXPORT void jfont_extents(t_jfont *f, t_jfont_metrics *metrics);
KIV_EXPORT void jfont_text_measure(t_jfont *f, const char *utf8, double *width, double *height);
/* Gives up to three results through pointers: the size of the wrapped text and the number of lines
   it took. */
KIV_EXPORT void jfont_text_measuretext_wrapped(t_jfont *f, const char *utf8, double wrapwidth, long includewhitespace,
                                               double *width, double *height, long *numlines);
KIV_EXPORT double jfont_get_heighttocharheightratio(t_jfont *f);
KIV_EXPORT long jfont_getfontlist(long *count, t_symbol ***list);
/* The box's "fontface" (0 regular, 1 bold, 2 italic, 3 bold italic). */
KIV_EXPORT void jbox_fontface_to_weight_slant(t_object *box, long *weight, long *slant);
KIV_EXPORT long jbox_get_font_weight(t_object *box);
KIV_EXPORT long jbox_get_font_slant(t_object *box);
/* Takes no font or context, so the scale is one value for the whole program. Reading it is public;
   jgraphics_setfontscale is internal. */
KIV_EXPORT double jgraphics_getfontscale(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_setfontscale(double scale);
KIV_EXPORT long jfont_isfixedwidth(const char *name);
KIV_EXPORT const char *jfont_get_default_fixedwidth_name(void);
/* 1 when the typeface the name resolves to has a glyph for the character. */
KIV_EXPORT long jgraphics_fontname_hasglyph(const char *name, long character);
#endif
KIV_EXPORT long jgraphics_system_canantialiastexttotransparentbg(void);
#ifdef KIV_INTERNAL
/* The installed family a patcher font name draws with: the font map first,
   then the alias table, then the default sans-serif family. */
KIV_EXPORT const char *jfont_resolve_family(const char *name);
#endif

/* slant comes before weight, as in jfont_create, but jbox_fontface_to_weight_slant gives weight
   first. Both are long, so the compiler does not notice a swap that turns bold into italic. */
KIV_EXPORT void jgraphics_select_font_face(t_jgraphics *g, const char *name, long slant, long weight);
KIV_EXPORT void jgraphics_select_jfont(t_jgraphics *g, t_jfont *f);
KIV_EXPORT void jgraphics_set_font_size(t_jgraphics *g, double size);
KIV_EXPORT void jgraphics_set_underline(t_jgraphics *g, long flag);
KIV_EXPORT void jgraphics_font_extents(t_jgraphics *g, t_jfont_metrics *metrics);
KIV_EXPORT void jgraphics_text_measure(t_jgraphics *g, const char *utf8, double *width, double *height);
KIV_EXPORT void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8, double wrapwidth,
                                                   long includewhitespace, double *width, double *height,
                                                   long *numlines);
/* There is no position argument, so put the current point where the text should start, with
   jgraphics_move_to, before calling. */
KIV_EXPORT void jgraphics_show_text(t_jgraphics *g, const char *utf8);
#ifdef KIV_INTERNAL
KIV_EXPORT void jgraphics_text_path(t_jgraphics *g, const char *utf8);
#endif

/* A new layout has no text yet: call jtextlayout_set before measuring or drawing it, and
   jtextlayout_destroy once when finished. */
KIV_EXPORT t_jtextlayout *jtextlayout_create(void);
KIV_EXPORT t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *g, const t_jrgba *bgcolor);
KIV_EXPORT void jtextlayout_set(t_jtextlayout *layout, const char *utf8, t_jfont *f, double x, double y,
                                double width, double height, long justification, long flags);
KIV_EXPORT void jtextlayout_settextcolor(t_jtextlayout *layout, const t_jrgba *color);
KIV_EXPORT void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g);
/* startindex and numchars count characters, not bytes. In UTF-8 the two differ once text leaves
   ASCII: a single accented letter can take two bytes, so strlen is the wrong source for numchars. */
KIV_EXPORT void jtextlayout_measuretext(t_jtextlayout *layout, long startindex, long numchars, long includewhitespace,
                                        double *width, double *height, long *numlines);
KIV_EXPORT long jtextlayout_getnumchars(t_jtextlayout *layout);
/* The character comes back through the pointer, apart from the return value; do not mistake the
   long returned for the character code. */
KIV_EXPORT long jtextlayout_getchar(t_jtextlayout *layout, long index, long *character);
KIV_EXPORT long jtextlayout_getcharbox(t_jtextlayout *layout, long index, t_rect *rect);
KIV_EXPORT void jtextlayout_destroy(t_jtextlayout *layout);

#ifdef KIV_INTERNAL
/* The "jgraphics_tester" box class, a showcase of the drawing interface. */
KIV_EXPORT void jgraphics_tester_initclass(void);
#endif

/* Closes the block opened by KIV_BEGIN_C; new declarations for this interface belong above it. */
KIV_END_C

#endif
