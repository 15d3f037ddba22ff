/* Markup text: the box class "markup" (styled text with clickable links) and
   the class "layout" ("nobox") that turns a markup text into the pieces of a
   hypertext component. Main thread only. */
#ifndef KIV_MARKUP_H
#define KIV_MARKUP_H

#include "kiv/jbox.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* A user-defined element: text inside it takes its style, and a link
   element's text becomes a link whose target is its format with the first
   "%s" replaced by the text. */
typedef struct _markup_element {
    symbol *name;
    symbol *format;
    t_atom_long islink;
    t_atom_long bold;
    t_atom_long underline;
    t_atom_long italic;
    t_jrgba color;
    char hascolor;
} t_markup_element;

#ifdef KIV_INTERNAL
/* Registers "markup" and "layout" (once; later calls do nothing). */
KIV_EXPORT void markup_initclass(void);

/* A new element record (note: italic before underline); free it with
   element_free. hascolor is set when a colour component is not zero. */
KIV_EXPORT t_markup_element *element_new(symbol *name, symbol *format, long islink, long bold, long italic,
                                          long underline, const t_jrgba *color);
KIV_EXPORT void element_free(t_markup_element *e);

/* After a failed "parse" of a layout: the parser's message and line. */
KIV_EXPORT const char *layout_geterrorstring(t_object *layout);
KIV_EXPORT long layout_geterrorline(t_object *layout);

/* A colour string ("#rrggbb" or "rrggbb") as a colour; opaque black else. */
KIV_EXPORT t_jrgba markup_parsecolor(const char *s);

/* The text with "&", "<" and ">" written as character references, in a
   buffer the next call replaces (copy it first). */
KIV_EXPORT const char *markup_escapedtext_util(const char *s);
#endif

KIV_END_C

#endif
