/* The font panel: the one "fontpanel" object of the "nobox" namespace joins
   the platform font panel (cocoa_utils_fontpanel_*) to the program. It
   follows the kiv object's active window, takes the objects that window
   offers as font targets, shows their common font in the platform panel and
   sets a font picked there on every target (one "changefont" undo step for
   boxes of a patcher). It keeps the recently used and favourite font names
   in "recentfonts.kivfonts" and "favoritefonts.kivfonts" in the preferences
   folder. Windows that are not patcher views take part as client windows.
   Main thread only. */
#ifndef KIV_FONTPANEL_H
#define KIV_FONTPANEL_H

#include "kiv/types.h"
#include "kiv/dictionary.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* The panel, made (with no targets and no client) on first use; its class
   is registered then. Messages (type cant): "set" (count, object atoms,
   client), "show", "hide", "notify". */
KIV_EXPORT t_object *fontpanel_getinstance(void);

/* Shows the targets' font in the platform panel when it is visible. */
KIV_EXPORT void fontpanel_refresh(void);
/* Writes both font lists to the preferences folder (quit). */
KIV_EXPORT void fontpanel_shutdown(void);
/* Whether the platform panel is visible. */
KIV_EXPORT long fontpanel_isvisible(void);

/* Adds a name to the recent or favourite fonts unless it is the empty
   symbol, null or already there. */
KIV_EXPORT void fontpanel_addrecent(symbol *name);
KIV_EXPORT void fontpanel_addfavorite(symbol *name);
/* The lists (keys are font names in the order added, each with the empty
   symbol as value); owned by the panel. */
KIV_EXPORT t_dictionary *fontpanel_getrecent(void);
KIV_EXPORT t_dictionary *fontpanel_getfavorites(void);

/* The name when its face is fixed-width, else the default fixed-width
   font's name. */
KIV_EXPORT symbol *fontpanel_enforce_fixedwidth(symbol *name);
#endif

/* Makes the windows of class c font panel clients: attributes "fonttarget"
   (read only, the window itself), "fontname", "fontface", "fontsize",
   "fontcolor", "fontpanel_isclientwindow" (read only, 1),
   "fontpanel_isfixedwidth", and the commands "showfontpanel" and
   "hidefontpanel". flags: 0. */
KIV_EXPORT void fontpanel_clientwindow_initclass(struct kivclass *c, long flags);
#ifdef KIV_INTERNAL
/* Reads a client window's font; any out-argument may be null. */
KIV_EXPORT void fontpanel_clientwindow_getfontinfo(t_object *window, symbol **name, double *size, long *face);
/* Sets a client window's font; the platform panel follows when the window
   is the panel's only target. */
KIV_EXPORT void fontpanel_clientwindow_setfontinfo(t_object *window, symbol *name, long face, double size);
#endif

KIV_END_C

#endif
