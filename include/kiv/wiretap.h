/* Watchpoints on patch cords and the Watchpoints window.
   A watchpoint ("wiretap", "nobox") is made and freed by its cord from the
   cord's "wiretap_info" (id, flags). It is the monitor of the cord's outlet
   connection: with flag 1 ("watch") it records each message while tracing is
   on (last message, count and a history of the newest 2,048 atoms); with
   flag 2 ("break") the tracer pauses before delivery on that connection.
   Recording may run on any thread; each watchpoint's record is locked.
   Everything else is main thread only. */
#ifndef KIV_WIRETAP_H
#define KIV_WIRETAP_H

#include "kiv/inout.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Actions (the "flags" attribute). */
enum {
    WIRETAP_FLAG_WATCH = 1,
    WIRETAP_FLAG_BREAK = 2
};

enum {
    WIRETAP_MAXID = 1000,      /* ids run from 1 to this; 0: none was free */
    HISTORY_DEFAULTSIZE = 2048 /* atoms a watchpoint's history keeps */
};

/* A ring of atoms ("history", "nobox"). */
typedef struct _history t_history;

#ifdef KIV_INTERNAL
/* Registers "wiretap" and "history" and the Watchpoints window's classes
   ("tapcontroller", "tapdisplay" and the box "tapviewer"); binds the symbol
   "tapcontroller_show". Once. */
KIV_EXPORT void wiretap_initclass(void);
#endif

/* ---- Watchpoints ---- */

#ifdef KIV_INTERNAL
/* A watchpoint on the connection from outlet to key (the inlet at the
   receiving end of cord). A requested id from 1 to 1,000 is taken when free,
   else the lowest free one (0 when none). Null when the class is missing. */
KIV_EXPORT t_object *wiretap_new(t_outlet *outlet, t_object *sender, t_object *receiver, void *key,
                                 t_object *patcher, t_object *cord, long id, long flags);
/* Takes the watchpoint off its connection ("remove"); the cord then frees it.
   Only while the outlet still exists. */
KIV_EXPORT void wiretap_remove(t_object *x);
/* Every cord with a watchpoint is told it changed, and the window redraws. */
KIV_EXPORT void wiretap_redraw(void);
/* Live watchpoints. */
KIV_EXPORT long wiretap_count(void);
/* The watchpoint with this id, or null. */
KIV_EXPORT t_object *wiretap_find(long id);
/* Releases an id (0 releases nothing). */
KIV_EXPORT void wiretap_freeid(long id);

/* The count of recorded messages, and its reset (the window's "Reset Count"). */
KIV_EXPORT t_atom_long wiretap_getcount(t_object *x);
KIV_EXPORT void wiretap_resetcount(t_object *x);
/* The watchpoint's history (owned by it), and whether it records into it. */
KIV_EXPORT t_history *wiretap_gethistory(t_object *x);
KIV_EXPORT long wiretap_gethistoryon(t_object *x);
KIV_EXPORT void wiretap_sethistoryon(t_object *x, long on);
/* The recent history text of the window's "History" column, read under the
   watchpoint's lock (history_textrecent with n 0). */
KIV_EXPORT void wiretap_historytext(t_object *x, long size, char *text);
/* The history's atoms, its clearing, and its opening in a text window, each
   under the watchpoint's lock. */
KIV_EXPORT long wiretap_historycount(t_object *x);
KIV_EXPORT void wiretap_historyclear(t_object *x);
KIV_EXPORT void wiretap_historyopen(t_object *x);
/* The cord, patcher and sending object the watchpoint was made for. */
KIV_EXPORT t_object *wiretap_getcord(t_object *x);
KIV_EXPORT t_object *wiretap_getpatcher(t_object *x);
KIV_EXPORT symbol *wiretap_getsenderclass(t_object *x);
#endif

/* ---- History ---- */

#ifdef KIV_INTERNAL
/* A history of capacity atoms (2,048 for 0 or less). */
KIV_EXPORT t_history *history_new(long capacity);
KIV_EXPORT void history_clear(t_history *h);
KIV_EXPORT void history_appendatom(t_history *h, const t_atom *a);
KIV_EXPORT void history_append(t_history *h, long count, const t_atom *atoms);
KIV_EXPORT long history_getcount(t_history *h);
/* Whether appending count atoms would wrap (start + count >= capacity). */
KIV_EXPORT long history_wrapping(t_history *h, long count);
/* Index 0 is the oldest: 0, or -1 outside 0 to count - 1. */
KIV_EXPORT long history_getatom(t_history *h, long index, t_atom *a);
/* The min(n, count - 1) atoms before the newest, newest first, as text (n 0
   means 3, at most 16); empty with one atom or none. */
KIV_EXPORT void history_textrecent(t_history *h, long n, long size, char *text);
/* The first n atoms from the oldest as one text; a wrapped ring is written as
   its older part, a space and its newer part. With *size 0 and *text null
   the text is allocated (caller frees with sysmem_freeptr) and *size set. */
KIV_EXPORT void history_totext_count(t_history *h, long n, long flags, long *size, char **text);
KIV_EXPORT void history_totext(t_history *h, long *size, char **text);
/* Opens the whole history in a text editor window titled
   "Wiretap History (senderclass)"; nothing when it is empty or no editor
   class exists. */
KIV_EXPORT void history_open(t_history *h, symbol *senderclass);
#endif

/* ---- The Watchpoints window ---- */

#ifdef KIV_INTERNAL
/* Opens the window, making its controller on first use. */
KIV_EXPORT void tapcontroller_show(void);
/* Redraws all rows while the window is open. */
KIV_EXPORT void tapcontroller_redraw(void);
/* Adds a row for the watchpoint to viewer (null: the current one). */
KIV_EXPORT void tapviewer_addwiretap(t_object *watchpoint, t_object *viewer);
/* The window's patcher while the controller exists, else null. */
KIV_EXPORT t_object *tapcontroller_getpatcher(void);
#endif

KIV_END_C

#endif
