/* Messages of the patcher class that are not kept beside another part of
   the model: background colour, obtrusive errors, view forwarding, scaling,
   the signal chain and the text-format helpers. Main thread only. */
#ifndef KIV_JPATCHERMETHODS_H
#define KIV_JPATCHERMETHODS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the patcher class's remaining messages. */
KIV_EXPORT void jpatcher_methods_addmethods(struct kivclass *c);

/* Shows text in the message bar of the patcher's window (the nearest
   enclosing patcher's when this one has none) on behalf of object, once per
   distinct text. Without a window it is posted as the object's error. The
   owner, when given, receives "errordismissed" with param when the error is
   cleared from the patcher's list (jpatcher_clear_obtrusiveerror); its entry
   is kept even without a window so that it can be. hyperlink may be null. */
KIV_EXPORT void jpatcher_error_obtrusive_owner(t_object *patcher, t_object *object, const char *text,
                                               t_object *owner, void *param, const char *hyperlink);
KIV_EXPORT void jpatcher_error_obtrusive(t_object *patcher, t_object *object, const char *text,
                                         const char *hyperlink);

/* "brgba": the atoms become the background colour (missing components 0,
   alpha 1); "brgb": up to three integers 0..255, alpha 1. -1 without a
   patcher. */
KIV_EXPORT long jpatcher_brgba(t_object *patcher, long argc, t_atom *argv);
KIV_EXPORT long jpatcher_brgb(t_object *patcher, long argc, t_atom *argv);

/* Scales every box's patching and presentation rect (scale) or font size
   (scalefonts) by factor / the factor applied last; the factor is clamped to
   1..10 and remembered. -1 without a patcher. */
KIV_EXPORT long jpatcher_scale(t_object *patcher, double factor);
KIV_EXPORT long jpatcher_scalefonts(t_object *patcher, double factor);

/* The signal chain of the patcher, else of the patchers it sits in (null
   where a container owns the chain). */
KIV_EXPORT long jpatcher_getdspchain(t_object *patcher, t_object **chain);
/* Old chain gets "derefpatcher", new one "refpatcher"; nothing when equal. */
KIV_EXPORT long jpatcher_setdspchain(t_object *patcher, t_object *chain);
/* Frees the patcher's file watcher, so it stops watching its file. */
KIV_EXPORT void jpatcher_release_resources(t_object *patcher);

/* Set the holding box's attribute "border" / "offset" when it has one. */
KIV_EXPORT long jpatcher_border(t_object *patcher, long n);
KIV_EXPORT long jpatcher_offset(t_object *patcher, long x, long y);

/* Forwarded to the first view; null / 0 without one. */
KIV_EXPORT void *jpatcher_fullscreen(t_object *patcher, long flag);
KIV_EXPORT void *jpatcher_topmost(t_object *patcher, long flag);
KIV_EXPORT void *jpatcher_savewindow(t_object *patcher, void *a, void *b);

/* "allowmod": the nearest patcher with a file of its own, and the file-less
   patchers below it, allow modification. */
KIV_EXPORT void jpatcher_allowmod(t_object *patcher);

/* "path": the folder of the patcher's file, with a final separator, as a
   selector out of the asking thispatcher's right outlet. */
KIV_EXPORT void jpatcher_path(t_object *patcher);
/* Text-format helpers: scripting name of the newest box; ignoreclick on the
   last box made. */
KIV_EXPORT void jpatcher_objectname(t_object *patcher, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_noclick(t_object *patcher);
#endif

KIV_END_C

#endif
