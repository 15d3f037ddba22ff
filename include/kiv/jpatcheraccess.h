/* Flat accessors for patchers, boxes, cords, patcher views, text fields and
   watchpoints. Each reads or sets the attribute named by the end of its own
   name, through the attribute system (so the attribute's own setter runs);
   a null object gives null, 0 or 0.0 from a getter and -1 from a setter.
   Getters leave their outputs alone on failure. Setters that build float
   atoms (rects, points, sizes, colours, grid, margins) round each value to
   single precision. Caller's thread, no locks.
   Kept elsewhere: jbox_get_id, jbox_get_varname, jbox_get_patcher (jbox.h);
   jpatcher_get_box, jpatcher_get_parentpatcher, jpatcher_get_toppatcher,
   jpatcher_set_dirty (jpatcher.h). */
#ifndef KIV_JPATCHERACCESS_H
#define KIV_JPATCHERACCESS_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_rect, t_pt, t_size, t_jrgba */

KIV_BEGIN_C

/* ---- symbols ---- */
KIV_EXPORT symbol *textfield_get_emptytext(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *jbox_get_hint(t_object *x);
#endif
KIV_EXPORT symbol *jbox_get_fontname(t_object *x);
KIV_EXPORT symbol *jbox_get_kivclass(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *jpatcher_get_default_fontname(t_object *x);
#endif
KIV_EXPORT symbol *jpatcher_get_parentclass(t_object *x);
KIV_EXPORT symbol *jpatcher_get_kivclass(t_object *x);
KIV_EXPORT symbol *jpatcher_get_filename(t_object *x);
KIV_EXPORT symbol *jpatcher_get_filepath(t_object *x);
KIV_EXPORT symbol *jpatcher_get_name(t_object *x);
KIV_EXPORT symbol *jpatcher_get_title(t_object *x);

KIV_EXPORT kernel_err textfield_set_emptytext(t_object *x, symbol *s);
KIV_EXPORT kernel_err jbox_set_varname(t_object *x, symbol *s);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err jbox_set_hint(t_object *x, symbol *s);
#endif
KIV_EXPORT kernel_err jbox_set_fontname(t_object *x, symbol *s);
KIV_EXPORT kernel_err jpatcher_set_title(t_object *x, symbol *s);

/* ---- flags: the first value as a signed 8-bit number ---- */
#define KIV_ACCESS_FLAG_DECLS(X) \
    X(textfield, autofixwidth) X(textfield, justification) X(textfield, underline) X(textfield, wantstab) \
    X(textfield, wantsreturn) X(textfield, autoscroll) X(textfield, useellipsis) X(textfield, wordwrap) \
    X(textfield, readonly) X(textfield, noactivate) X(textfield, selectallonedit) X(textfield, editonclick) \
    X(patcherview, presentation) X(patcherview, locked) X(patcherview, visible) X(jpatchline, straightend) \
    X(jpatchline, straightstart) X(jpatchline, hidden) X(jbox, presentation) X(jbox, mousedragdelta) \
    X(jbox, outline) X(jbox, ignoreclick) X(jbox, background) X(jbox, hinttrack) X(jbox, hidden) \
    X(jpatcher, imprint) X(jpatcher, fghidden) X(jpatcher, bghidden) X(jpatcher, bglocked) \
    X(jpatcher, presentation) X(jpatcher, locked)
/* Flags that can only be read. */
#define KIV_ACCESS_FLAG_GET_ONLY(X) \
    X(jpatchline, pending) X(jbox, drawinlast) X(jbox, nogrow) X(jbox, growboth) X(jbox, growy) \
    X(jbox, drawfirstin) X(jbox, canhilite) X(jpatcher, dirty) X(jpatcher, cansave) X(jpatcher, noedit)

#ifdef KIV_INTERNAL
#define KIV_ACCESS_FLAG_GET(kind, attr) KIV_EXPORT t_int32 kind##_get_##attr(t_object *x);
#define KIV_ACCESS_FLAG_SET(kind, attr) KIV_EXPORT kernel_err kind##_set_##attr(t_object *x, char c);
KIV_ACCESS_FLAG_DECLS(KIV_ACCESS_FLAG_GET)
KIV_ACCESS_FLAG_DECLS(KIV_ACCESS_FLAG_SET)
KIV_ACCESS_FLAG_GET_ONLY(KIV_ACCESS_FLAG_GET)
#undef KIV_ACCESS_FLAG_GET
#undef KIV_ACCESS_FLAG_SET
#else
/* The ones external objects reach. */
KIV_EXPORT t_int32 textfield_get_autofixwidth(t_object *x);
KIV_EXPORT kernel_err textfield_set_autofixwidth(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_justification(t_object *x);
KIV_EXPORT kernel_err textfield_set_justification(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_underline(t_object *x);
KIV_EXPORT kernel_err textfield_set_underline(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_wantstab(t_object *x);
KIV_EXPORT kernel_err textfield_set_wantstab(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_wantsreturn(t_object *x);
KIV_EXPORT kernel_err textfield_set_wantsreturn(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_autoscroll(t_object *x);
KIV_EXPORT kernel_err textfield_set_autoscroll(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_useellipsis(t_object *x);
KIV_EXPORT kernel_err textfield_set_useellipsis(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_wordwrap(t_object *x);
KIV_EXPORT kernel_err textfield_set_wordwrap(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_readonly(t_object *x);
KIV_EXPORT kernel_err textfield_set_readonly(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_noactivate(t_object *x);
KIV_EXPORT kernel_err textfield_set_noactivate(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_selectallonedit(t_object *x);
KIV_EXPORT kernel_err textfield_set_selectallonedit(t_object *x, char c);
KIV_EXPORT t_int32 textfield_get_editonclick(t_object *x);
KIV_EXPORT kernel_err textfield_set_editonclick(t_object *x, char c);
KIV_EXPORT t_int32 patcherview_get_presentation(t_object *x);
KIV_EXPORT t_int32 patcherview_get_locked(t_object *x);
KIV_EXPORT kernel_err patcherview_set_locked(t_object *x, char c);
KIV_EXPORT t_int32 patcherview_get_visible(t_object *x);
KIV_EXPORT kernel_err patcherview_set_visible(t_object *x, char c);
KIV_EXPORT t_int32 jpatchline_get_straightend(t_object *x);
KIV_EXPORT kernel_err jpatchline_set_straightend(t_object *x, char c);
KIV_EXPORT t_int32 jpatchline_get_straightstart(t_object *x);
KIV_EXPORT kernel_err jpatchline_set_straightstart(t_object *x, char c);
KIV_EXPORT t_int32 jpatchline_get_hidden(t_object *x);
KIV_EXPORT kernel_err jpatchline_set_hidden(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_mousedragdelta(t_object *x);
KIV_EXPORT kernel_err jbox_set_mousedragdelta(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_outline(t_object *x);
KIV_EXPORT kernel_err jbox_set_outline(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_ignoreclick(t_object *x);
KIV_EXPORT kernel_err jbox_set_ignoreclick(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_background(t_object *x);
KIV_EXPORT kernel_err jbox_set_background(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_hinttrack(t_object *x);
KIV_EXPORT kernel_err jbox_set_hinttrack(t_object *x, char c);
KIV_EXPORT t_int32 jbox_get_hidden(t_object *x);
KIV_EXPORT kernel_err jbox_set_hidden(t_object *x, char c);
KIV_EXPORT kernel_err jpatcher_set_locked(t_object *x, char c);
KIV_EXPORT t_int32 jpatchline_get_pending(t_object *x);
KIV_EXPORT t_int32 jbox_get_drawinlast(t_object *x);
KIV_EXPORT t_int32 jbox_get_nogrow(t_object *x);
KIV_EXPORT t_int32 jbox_get_growboth(t_object *x);
KIV_EXPORT t_int32 jbox_get_growy(t_object *x);
KIV_EXPORT t_int32 jbox_get_drawfirstin(t_object *x);
KIV_EXPORT t_int32 jbox_get_canhilite(t_object *x);
KIV_EXPORT t_int32 jpatcher_get_dirty(t_object *x);
KIV_EXPORT t_int32 jpatcher_get_noedit(t_object *x);
#endif
/* jpatcher_set_dirty is in jpatcher.h. */

#ifdef KIV_INTERNAL
/* ---- integers ---- */
KIV_EXPORT t_atom_long wiretap_get_flags(t_object *x);
KIV_EXPORT t_atom_long wiretap_get_id(t_object *x);
#endif
KIV_EXPORT t_atom_long jpatchline_get_inletnum(t_object *x);
KIV_EXPORT t_atom_long jpatchline_get_outletnum(t_object *x);
KIV_EXPORT t_atom_long jpatchline_get_nummidpoints(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long jpatcher_get_default_fontface(t_object *x);
#endif
KIV_EXPORT t_atom_long jpatcher_get_count(t_object *x);
KIV_EXPORT t_atom_long jpatcher_get_fileversion(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err wiretap_set_flags(t_object *x, t_atom_long n);
#endif

/* ---- numbers ---- */
KIV_EXPORT double patcherview_get_zoomfactor(t_object *x);
KIV_EXPORT double jpatchline_get_straightthresh(t_object *x);
KIV_EXPORT double jbox_get_fontsize(t_object *x);
#ifdef KIV_INTERNAL
/* Rounded to single precision. */
KIV_EXPORT double jpatcher_get_default_fontsize(t_object *x);
#endif
KIV_EXPORT kernel_err patcherview_set_zoomfactor(t_object *x, double d);
KIV_EXPORT kernel_err jpatchline_set_straightthresh(t_object *x, double d);
KIV_EXPORT kernel_err jbox_set_fontsize(t_object *x, double d);

/* ---- objects ---- */
KIV_EXPORT t_object *textfield_get_owner(t_object *x);
KIV_EXPORT t_object *patcherview_get_topview(t_object *x);
KIV_EXPORT t_object *patcherview_get_patcher(t_object *x);
KIV_EXPORT t_object *patcherview_get_nextview(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jpatchline_get_wiretap(t_object *x);
#endif
KIV_EXPORT t_object *jpatchline_get_nextline(t_object *x);
KIV_EXPORT t_object *jpatchline_get_box2(t_object *x);
KIV_EXPORT t_object *jpatchline_get_box1(t_object *x);
KIV_EXPORT t_object *jbox_get_textfield(t_object *x);
KIV_EXPORT t_object *jbox_get_prevobject(t_object *x);
KIV_EXPORT t_object *jbox_get_nextobject(t_object *x);
KIV_EXPORT t_object *jpatcher_get_controller(t_object *x);
KIV_EXPORT t_object *jpatcher_get_firstview(t_object *x);
KIV_EXPORT t_object *jpatcher_get_firstline(t_object *x);
KIV_EXPORT t_object *jpatcher_get_lastobject(t_object *x);
KIV_EXPORT t_object *jpatcher_get_firstobject(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jpatcher_get_collective(t_object *x);
#endif

/* ---- rectangles, points, sizes ---- */
/* -1 when an argument is null; else the setter's result. */
KIV_EXPORT kernel_err object_attr_set_rect(t_object *o, symbol *name, const t_rect *rect);
/* -1 for a null argument, the get's error, or -1 unless exactly 4 values. */
KIV_EXPORT kernel_err object_attr_get_rect(t_object *o, symbol *name, t_rect *rect);
KIV_EXPORT kernel_err object_attr_setpt(t_object *o, symbol *name, const t_pt *pt);
KIV_EXPORT kernel_err object_attr_getpt(t_object *o, symbol *name, t_pt *pt);
KIV_EXPORT kernel_err object_attr_setsize(t_object *o, symbol *name, const t_size *size);
KIV_EXPORT kernel_err object_attr_getsize(t_object *o, symbol *name, t_size *size);

KIV_EXPORT kernel_err patcherview_set_rect(t_object *x, const t_rect *r);
KIV_EXPORT kernel_err patcherview_get_rect(t_object *x, t_rect *r);
KIV_EXPORT kernel_err jpatcher_set_rect(t_object *x, const t_rect *r);
KIV_EXPORT kernel_err jpatcher_get_rect(t_object *x, t_rect *r);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err jpatcher_set_defrect(t_object *x, const t_rect *r);
KIV_EXPORT kernel_err jpatcher_get_defrect(t_object *x, t_rect *r);
#endif
KIV_EXPORT kernel_err jbox_set_presentation_rect(t_object *x, const t_rect *r);
KIV_EXPORT kernel_err jbox_get_presentation_rect(t_object *x, t_rect *r);
KIV_EXPORT kernel_err jbox_set_patching_rect(t_object *x, const t_rect *r);
KIV_EXPORT kernel_err jbox_get_patching_rect(t_object *x, t_rect *r);
KIV_EXPORT kernel_err jbox_set_rect_for_sym(t_object *box, symbol *name, const t_rect *r);
KIV_EXPORT kernel_err jbox_get_rect_for_sym(t_object *box, symbol *name, t_rect *r);
/* "presentation_rect" when the view presents, else "patching_rect" (also
   for a null view). */
KIV_EXPORT kernel_err jbox_set_rect_for_view(t_object *box, t_object *view, const t_rect *r);
KIV_EXPORT kernel_err jbox_get_rect_for_view(t_object *box, t_object *view, t_rect *r);
/* The presentation value first; on failure its error and nothing else set. */
KIV_EXPORT kernel_err jbox_set_rect(t_object *box, const t_rect *r);
KIV_EXPORT kernel_err jbox_set_size(t_object *box, const t_size *s);
KIV_EXPORT kernel_err jbox_set_position(t_object *box, const t_pt *p);
/* Doubles passed unchanged. */
KIV_EXPORT kernel_err jbox_set_presentation_size(t_object *box, const t_size *s);
KIV_EXPORT kernel_err jbox_set_patching_size(t_object *box, const t_size *s);
KIV_EXPORT kernel_err jbox_set_presentation_position(t_object *box, const t_pt *p);
KIV_EXPORT kernel_err jbox_set_patching_position(t_object *box, const t_pt *p);
/* 0 with exactly two values, else -1 (up to two values may be copied). */
KIV_EXPORT kernel_err jbox_get_presentation_size(t_object *box, t_size *s);
KIV_EXPORT kernel_err jbox_get_patching_size(t_object *box, t_size *s);
KIV_EXPORT kernel_err jbox_get_presentation_position(t_object *box, t_pt *p);
KIV_EXPORT kernel_err jbox_get_patching_position(t_object *box, t_pt *p);

/* Null outputs are skipped. */
KIV_EXPORT kernel_err jpatcher_set_gridsize(t_object *p, double x, double y);
KIV_EXPORT kernel_err jpatcher_get_gridsize(t_object *p, double *x, double *y);
KIV_EXPORT kernel_err jpatchline_get_startpoint(t_object *l, double *x, double *y);
KIV_EXPORT kernel_err jpatchline_get_endpoint(t_object *l, double *x, double *y);
KIV_EXPORT kernel_err textfield_set_textmargins(t_object *tf, double left, double top, double right, double bottom);
KIV_EXPORT kernel_err textfield_get_textmargins(t_object *tf, double *left, double *top, double *right,
                                                double *bottom);

/* ---- colours ---- */
KIV_EXPORT kernel_err object_attr_setcolor(t_object *o, symbol *name, const t_jrgba *c);
KIV_EXPORT kernel_err object_attr_getcolor(t_object *o, symbol *name, t_jrgba *c);
KIV_EXPORT kernel_err textfield_set_bgcolor(t_object *x, const t_jrgba *c);
KIV_EXPORT kernel_err textfield_get_bgcolor(t_object *x, t_jrgba *c);
KIV_EXPORT kernel_err textfield_set_textcolor(t_object *x, const t_jrgba *c);
KIV_EXPORT kernel_err textfield_get_textcolor(t_object *x, t_jrgba *c);
KIV_EXPORT kernel_err jpatchline_set_color(t_object *x, const t_jrgba *c);
KIV_EXPORT kernel_err jpatchline_get_color(t_object *x, t_jrgba *c);
KIV_EXPORT kernel_err jbox_set_color(t_object *x, const t_jrgba *c);
KIV_EXPORT kernel_err jbox_get_color(t_object *x, t_jrgba *c);
KIV_EXPORT kernel_err jpatcher_set_bgcolor(t_object *x, const t_jrgba *c);
KIV_EXPORT kernel_err jpatcher_get_bgcolor(t_object *x, t_jrgba *c);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err jpatcher_get_editing_bgcolor(t_object *x, t_jrgba *c);
#endif

/* ---- others ---- */
/* Nonzero when the object's class is "jpatcher". */
KIV_EXPORT long jpatcher_is_patcher(t_object *x);
#ifdef KIV_INTERNAL
/* True when "classnamespace" is null, empty or "box". */
KIV_EXPORT long jpatcher_is_box_namespace(t_object *patcher);
#endif
/* The wrapped object, or the box itself when it wraps none (or is no box). */
KIV_EXPORT t_object *jbox_get_object(t_object *box);
#ifdef KIV_INTERNAL
/* The class's "dragtarget" answer for (box, flag), else jbox_get_object. */
KIV_EXPORT t_object *jbox_get_dragtarget(t_object *box, char flag);
/* Null while the "autocompletion" preference is off; else what the class's
   "autocompletion" method hands back, or null. */
KIV_EXPORT t_object *jbox_get_autocompletion(t_object *box);
/* 1 when the box answers "understands" for the selector with nonzero. */
KIV_EXPORT long jbox_get_understanding(t_object *box, symbol *selector);
/* Never null: an empty text when the box has none. */
KIV_EXPORT const char *jbox_get_hintstring(t_object *box);
KIV_EXPORT const char *jbox_get_annotation(t_object *box);
#endif
/* Store an owned copy; a null or empty text removes it. */
KIV_EXPORT void jbox_set_hintstring(t_object *box, const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_set_annotation(t_object *box, const char *text);
/* The record field, with no notification. */
KIV_EXPORT symbol *jbox_get_prototypename(t_object *box);
KIV_EXPORT void jbox_set_prototypename(t_object *box, symbol *name);
#endif
/* Calls the view's "canvastoscreen" method directly with the view's target
   object; its result (0 from an object without the method). */
KIV_EXPORT t_atom_long patcherview_canvas_to_screen(t_object *view, double x, double y, t_atom_long *screen_x,
                                                    t_atom_long *screen_y);

KIV_END_C

#endif
