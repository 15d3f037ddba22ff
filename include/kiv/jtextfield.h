/* The text object of a text-bearing box ("textfield" in "nobox"): the box's
   text in a growable buffer, how it is shown and edited, a cache of the last
   layout measurement, and the drawing of the text. Box code reaches it
   through these functions or the same-named messages. */
#ifndef KIV_JTEXTFIELD_H
#define KIV_JTEXTFIELD_H

#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;
struct _jfont;
struct _jtextlayout;

#ifdef KIV_INTERNAL
/* Registers "textfield" in "nobox"; later calls change nothing. */
KIV_EXPORT void textfield_initclass(void);

/* The constructor behind object_new: argv[0] the owning box, argv[1] an
   optional saved box dictionary whose "text" becomes the text. Null (with a
   console error) without an owner or a buffer. */
KIV_EXPORT void *textfield_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void textfield_free(t_object *x);

/* 0; -1 for a null text; -4 when the buffer cannot grow (the text is kept).
   The same text again changes nothing and reports nothing. */
KIV_EXPORT long textfield_settext(t_object *x, const char *text);
KIV_EXPORT long textfield_appendtext(t_object *x, const char *text);
KIV_EXPORT long textfield_prependtext(t_object *x, const char *text);
/* Resizes the buffer to capacity + 1 bytes. A text longer than the new
   capacity is cut at a character boundary and terminated. 0, or -1 with
   the text unchanged. */
KIV_EXPORT long textfield_resizetextbuffer(t_object *x, long capacity);
/* Hands out the buffer (the caller may change the text in place, so the
   layout cache is emptied) and, when asked, its capacity. 0 or -1. */
KIV_EXPORT long textfield_gettextptr(t_object *x, char **text, long *capacity);
KIV_EXPORT char *textfield_getptr(t_object *x);
/* The text to show in a view: an unlocked view shows the owner's frozen
   text when it has one. */
KIV_EXPORT const char *textfield_getptr_forview(t_object *x, t_object *view);
KIV_EXPORT void textfield_seteditview(t_object *x, t_object *view);
KIV_EXPORT void textfield_appendtodictionary(t_object *x, struct _dictionary *d);
/* The owner's font, underlined when "underline" is set; the caller
   destroys it. */
KIV_EXPORT struct _jfont *textfield_createfont(t_object *x);
KIV_EXPORT void textfield_clearlayoutcache(t_object *x);
/* A text layout of the text on the view's current context; 0, or -1. The
   caller destroys *out. */
KIV_EXPORT long textfield_newtextlayout(t_object *x, t_object *view, struct _jtextlayout **out);
/* Draws the text into the view's current context, unless the view edits it. */
KIV_EXPORT void textfield_paint(t_object *x, t_object *view);
/* Measures the text. width and height give the room and receive the size
   with margins; the others may be null. */
KIV_EXPORT void textfield_getlayoutinfo(t_object *x, long includewhitespace, double *width, double *height,
                                        long *numlines, double *minwidth, double *minheight);
#endif

KIV_END_C

#endif
