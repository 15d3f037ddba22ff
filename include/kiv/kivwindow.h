/* The console ("Kiv Window"): the queue that takes posts from any thread,
   the rows it makes of them on the main thread, the viewer that shows the
   rows and the console object with its window and commands.
   Posts are made with object_poststring (kiv/post.h) on any thread. Everything
   else here runs on the main thread unless its comment says otherwise.
   Headless, no console object is ever made and posts only reach the console
   sink of kiv/post.h. */
#ifndef KIV_KIVWINDOW_H
#define KIV_KIVWINDOW_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jkivwindow t_jkivwindow;
typedef struct _kivviewer t_kivviewer;
typedef struct _postrow t_postrow;

/* Post flags, combinable. The kernel's posting functions pass 7. */
enum {
    POSTFLAG_BEGIN = 1,         /* close the line under assembly first */
    POSTFLAG_TEXT = 2,          /* the post's text joins the line */
    POSTFLAG_END = 4,           /* the line is finished after this post */
    POSTFLAG_BEGINONCHANGE = 8, /* as BEGIN, when the poster differs from the line's */
    POSTFLAG_LINE = 7
};

/* Entries of the post ring; also the cap of the early list and of one pass. */
#define KIVWINDOW_RINGSIZE 10000
/* The longest assembled line, in characters. */
#define KIVWINDOW_LINEMAX 2049
/* Rows handed to the data view in one call. */
#define KIVWINDOW_BATCH 128
/* Least time between two update passes, in milliseconds. */
#define KIVWINDOW_INTERVAL 200.0

/* ---- Posting (any thread) ---- */

/* Sets both to 0; kept for external objects. */
KIV_EXPORT void post_getpos(short *line, short *column);

#ifdef KIV_INTERNAL
/* The name under which the console shows an object: its "postname" answer
   when that is a non-empty symbol, else its class name; the empty symbol for
   none or a dead object. Sends "postname" on the calling thread. */
KIV_EXPORT symbol *postrow_refname(t_object *x);

/* Copies a post into the console's ring (one trailing newline removed).
   Dropped, and the overflow flag set, when the ring is full or overflowing. */
KIV_EXPORT void jkivwindow_enqueue(t_jkivwindow *x, t_object *obj, symbol *name, long kind, long flags,
                                   const char *text);
/* Appends a post to the early list (posts made before the console exists). */
KIV_EXPORT void prepost_new(t_object *obj, long kind, long flags, const char *text);
#endif

/* ---- The console's queue (main thread) ---- */

#ifdef KIV_INTERNAL
/* Sets up the post queue of a console being made: ring mutex, ring, line
   buffer, update element, system update element, update clock; state
   reset. 0 on success, -1 when something could not be made (the record is
   then safe to pass to jkivwindow_freequeue). */
KIV_EXPORT long jkivwindow_initqueue(t_jkivwindow *x);
/* Moves the early posts into x's ring in arrival order, makes x the console
   that posts go to from now on, and sets the update element. Called once,
   right after the console is made. */
KIV_EXPORT void prepost_empty(t_jkivwindow *x);
/* Undoes jkivwindow_initqueue. When x is the console posts go to, it stops
   being so first and every post still inside the ring is let finish; posts
   from then on reach standard output only. The first thing the console's
   free method does. */
KIV_EXPORT void jkivwindow_freequeue(t_jkivwindow *x);
/* The console posts go to; none before it is made and after it is freed. */
KIV_EXPORT t_jkivwindow *jkivwindow_current(void);

/* 0 when an entry was taken, -1 when the ring is empty. The object is given
   out only when it is still a live object; the caller owns *text
   (sysmem_freeptr). */
KIV_EXPORT long jkivwindow_dequeue(t_jkivwindow *x, t_object **obj, symbol **name, long *kind, long *flags,
                                   char **text);
/* The update pass: posts into lines, lines into rows. */
KIV_EXPORT void jkivwindow_qfn(t_jkivwindow *x);
/* The update clock's function. */
KIV_EXPORT void jkivwindow_tick(t_jkivwindow *x);
#endif

/* ---- Rows ---- */

#ifdef KIV_INTERNAL
/* Registers "postrow" in "nobox" (once); jkivwindow_initclass calls it. */
KIV_EXPORT void postrow_initclass(void);
/* "jpatcher" as name becomes "patcher". */
KIV_EXPORT t_postrow *postrow_new(t_object *obj, symbol *name, const char *text, long kind);
/* The row's text becomes old text, one space, new text. */
KIV_EXPORT void postrow_append(t_postrow *row, const char *text);
/* The row's poster while it is alive; none once it is gone. */
KIV_EXPORT t_object *postrow_getobject(t_postrow *row);
/* Asks the console's data view to redraw the row. */
KIV_EXPORT void postrow_invalidate(t_postrow *row);

/* A viewer of none means the console's. */
KIV_EXPORT t_postrow *kivviewer_addrow(t_kivviewer *v, t_object *obj, symbol *name, const char *text, long kind);
KIV_EXPORT void kivviewer_appendtorow(t_kivviewer *v, t_postrow *row, const char *text);
/* Hands the pending rows to the data view when there are 128 or force is set. */
KIV_EXPORT void kivviewer_flushrows(t_kivviewer *v, long force);
#endif

/* ---- The console object and its window ---- */

#ifdef KIV_INTERNAL
/* Registers "postrow", "kivviewerbox", "kivviewer" and "jkivwindow", sets
   the console font to "Arial" 12 and defines the console's preferences. */
KIV_EXPORT void jkivwindow_initclass(void);
/* The console object, made (and given the early posts) on first use. */
KIV_EXPORT t_jkivwindow *jkivwindow_getinstance(void);
KIV_EXPORT void jkivwindow_show(void);
/* A new console patcher and a view of it, with owner as the view's second
   argument; the drawer passes the empty symbol. */
KIV_EXPORT t_object *jkivwindow_makeview(symbol *owner);
/* At quit: writes the column layout and frees the console object. */
KIV_EXPORT void jkivwindow_shutdown(void);
/* Reveals and highlights a row's poster. */
KIV_EXPORT void jkivwindow_showpostrow(t_postrow *row);
/* A name of none or a size of 0 or less keeps that value; with a console
   its data view follows. */
KIV_EXPORT void jkivwindow_setfont(t_jkivwindow *x, symbol *name, double size);
/* Line height of the console font. */
KIV_EXPORT double jkivwindow_fontheight(void);
#endif

KIV_END_C

#endif
