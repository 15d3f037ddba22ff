/* Palette holder windows: class "jpatcherholder" in the "nobox" namespace
   shows a palette patcher's view in a small rounded floating window over
   the view that opened it. While shown the window is modal: a click
   outside, a loss of keyboard focus or the palette client's answer hides
   it. Mouse moves, clicks and keys over the palette become questions to
   the palette client ("trackaction", "clickaction", "keyaction", ...).
   Main thread only; interactive start-up only (no class headless). */
#ifndef KIV_JPATCHERHOLDER_H
#define KIV_JPATCHERHOLDER_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). */
KIV_EXPORT void jpatcherholder_initclass(void);

/* The class's constructor and destructor: [palette view, opening view,
   palette client], all non-null objects. A view made with the window class
   "jpatcherholder" and the extra arguments [opening view, palette client]
   makes its holder this way. Null when an argument is missing. */
KIV_EXPORT t_object *jpatcherholder_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcherholder_free(t_object *x);
#endif

KIV_END_C

#endif
