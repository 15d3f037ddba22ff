/* Box geometry, fonts and sizing: the two rectangles of a box and the size
   rules that constrain them, presentation membership, fitting text boxes to
   their text, font changes, view visibility, hit testing, repaint requests
   and the text field's text. A rectangle is named "patching_rect" or
   "presentation_rect"; any other name does nothing. Main thread only. */
#ifndef KIV_JBOXGEOMETRY_H
#define KIV_JBOXGEOMETRY_H

#include "kiv/types.h"
#include "kiv/jbox.h"
#include "kiv/systhread.h"

KIV_BEGIN_C

/* Hit-test zones. */
#define JBOX_HITTEST_NONE 0
#define JBOX_HITTEST_BODY 1
#define JBOX_HITTEST_INLET 2
#define JBOX_HITTEST_OUTLET 3

#ifdef KIV_INTERNAL
/* ---- Rectangles ---- */
KIV_EXPORT void jbox_getrect(t_jbox *box, symbol *name, t_rect *rect);
/* Through the size rules; notifies the patcher only when the rectangle changed. */
KIV_EXPORT void jbox_setrect(t_jbox *box, symbol *name, double x, double y, double width, double height);
#endif
KIV_EXPORT void jbox_validaterects(t_jbox *box);
#ifdef KIV_INTERNAL
/* The size rules; may change rect. */
KIV_EXPORT void jbox_checksize(t_jbox *box, symbol *name, t_rect *rect);
KIV_EXPORT void jbox_setpresentation(t_jbox *box, long flag);
KIV_EXPORT void jbox_setrect_scalefontsize(t_jbox *box, symbol *name, t_rect *rect);
/* Rectangle name from method arguments (a view, a name, or nothing). */
KIV_EXPORT symbol *jbox_whichviewrect(t_jbox *box, long argc, t_atom *argv, t_object **view);
KIV_EXPORT void jbox_set_to_defaultsize(t_jbox *box, symbol *sel, long argc, t_atom *argv);

/* ---- Text boxes ---- */
/* True when the box has a text field (its own, or its class was made with one). */
KIV_EXPORT long jbox_hastextfield(t_jbox *box);
KIV_EXPORT void jbox_bfixwidth(t_jbox *box, symbol *sel, long argc, t_atom *argv);
KIV_EXPORT void jbox_reline(t_jbox *box, symbol *name, long lines);
KIV_EXPORT void jbox_measuretext(t_jbox *box, symbol *name, long *lines, double *ratio);
KIV_EXPORT void jbox_fontfixwidth(t_jbox *box, symbol *name, long lines, double ratio);
KIV_EXPORT void jbox_settext(t_jbox *box, const char *text);
#endif
KIV_EXPORT void jbox_updatetextfield(t_jbox *box);
KIV_EXPORT void jbox_updatetextfield_safe(t_jbox *box, long lock);
KIV_EXPORT void jbox_updatetextfield_lockmutex(t_jbox *box, t_systhread_mutex mutex);

#ifdef KIV_INTERNAL
/* ---- Fonts ---- */
KIV_EXPORT void jbox_updatefont(t_jbox *box, symbol *name, long face, double size);
KIV_EXPORT void jbox_setfontsize(t_jbox *box, double size);
KIV_EXPORT void jbox_fontchanged(t_jbox *box);
KIV_EXPORT void jbox_bfont(t_jbox *box, long size, long fontnumber);

/* ---- Views, hit testing, repainting ---- */
KIV_EXPORT long jbox_hiddenforview(t_jbox *box, t_object *view);
KIV_EXPORT long jbox_intersectspt(t_jbox *box, symbol *name, t_pt point);
KIV_EXPORT long jbox_intersectsrect(t_jbox *box, symbol *name, t_rect rect);
/* zone: JBOX_HITTEST_*; index: the port for zones 2 and 3. */
KIV_EXPORT void jbox_hittest(t_jbox *box, t_object *view, long *zone, long *index, double x, double y);
#endif
KIV_EXPORT void jbox_redraw(t_jbox *box);
#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_redrawcontents(t_jbox *box);
KIV_EXPORT void jbox_redrawpeers(t_jbox *box);

/* The box class's geometry methods and attribute setters (from jbox_initclass). */
KIV_EXPORT void jbox_geometry_addmethods(struct kivclass *c, long flags);
#endif

KIV_END_C

#endif
