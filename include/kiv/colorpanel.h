/* The colour panel: the one "colorpanel" object (in "nobox") that owns the
   floating colour picker window and decides where a picked colour goes: to
   its single attached client as a "colorchanged" notification, or, with no
   client, to the selected boxes and cords of the frontmost patcher window
   in one undoable "colorchange" step. "colorproxy" objects let something
   that is not an object (a data view's colour cell) be that client through
   a callback. The swatch palette (56 colours shared by every colour
   selector) lives in "swatches.kivswatches" in the preferences folder and
   is written at quit only when changed. Main thread only. */
#ifndef KIV_COLORPANEL_H
#define KIV_COLORPANEL_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_jrgba */

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "colorpanel", "colorproxy" and the "colorselector" box class
   and makes the panel object. Later calls do nothing. */
KIV_EXPORT void colorpanel_initclass(void);
/* The panel object; null before colorpanel_initclass. */
KIV_EXPORT t_object *colorpanel_getinstance(void);

/* color null: detaches client when it is the attached one (its listeners
   hear "paneldetaching"). Otherwise client (or none) becomes the attached
   client ("paneldetaching" to the old one, "panelattaching" to the new one)
   and the panel shows color. */
KIV_EXPORT void colorpanel_enable(t_object *client, const t_jrgba *color);
/* Shows color in the panel when client is the attached one. */
KIV_EXPORT void colorpanel_client_setcolor(t_object *client, const t_jrgba *color);
/* The canvas's selection changed (canvas: its kiv::PatcherComponent): while
   the panel shows without a client it takes the selection's colour. */
KIV_EXPORT void colorpanel_notify_selection_changed(void *canvas);
#endif

/* Phases a proxy's callback gets: the first colour of a gesture, each
   further one, the gesture's end (color null), detached (color null). */
enum {
    COLORPROXY_BEGIN = 1,
    COLORPROXY_CONTINUE = 2,
    COLORPROXY_END = 3,
    COLORPROXY_DETACHED = 4
};
typedef void (*t_colorproxy_callback)(void *data, long phase, t_jrgba *color);

#ifdef KIV_INTERNAL
/* A new proxy (free it with object_free, which detaches it); null without
   a callback or before colorpanel_initclass. */
KIV_EXPORT t_object *colorproxy_new(t_colorproxy_callback callback, void *data);
/* Attaches the proxy to the panel and shows color; nothing while dialogs
   are suppressed for testing. */
KIV_EXPORT void colorproxy_enable(t_object *proxy, const t_jrgba *color);
KIV_EXPORT void colorproxy_setcolor(t_object *proxy, const t_jrgba *color);
#endif

/* ---- The swatch palette ---- */

#define SWATCHES_COUNT 56

#ifdef KIV_INTERNAL
/* Reads the palette from the preferences folder once ("swatches.kivswatches",
   else "swatches.kivpref", else the defaults stay). */
KIV_EXPORT void swatches_init(void);
/* Applies a swatch file to the palette: 0, or -1 (palette unchanged) when
   it cannot be read or has no "swatches". Entries whose "color" has fewer
   than four numbers, or a NaN, are skipped; the rest are clamped to 0..1. */
KIV_EXPORT long swatches_read(const char *name, short path);
/* Writes the 56 entries: 0, or the file error. */
KIV_EXPORT long swatches_write(const char *name, short path);
/* Writes "swatches.kivswatches" to the preferences folder when the palette
   changed during the run. */
KIV_EXPORT void swatches_shutdown(void);

/* The palette as the colour selectors use it: 56 (the first call reads the
   file), entry index's colour (index 0 to 55; others give opaque black),
   and storing into an entry. */
KIV_EXPORT long swatches_count(void);
KIV_EXPORT void swatches_getcolor(long index, t_jrgba *color);
KIV_EXPORT void swatches_setcolor(long index, const t_jrgba *color);
/* The selector's "save" and "load" buttons: asks for a file and writes the
   palette to it, or reads it into the palette. 0 done, -1 cancelled or
   failed. */
KIV_EXPORT long swatches_savedialog(void);
KIV_EXPORT long swatches_loaddialog(void);
#endif

KIV_END_C

#endif
