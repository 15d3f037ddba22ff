/* The code box ("codebox" in "box"): editable code inside a patcher, saved
   under "code" in its box dictionary and handed to a compile target on
   "compile" (Ctrl+Return or its compile button). Headless the box keeps and
   saves its code without views. Main thread only. */
#ifndef KIV_CODEBOX_H
#define KIV_CODEBOX_H

#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The box record. An outside compiler that uses code boxes sets
   compiletarget, the receiver of "compile"; nothing here sets it. */
typedef struct _codebox {
    t_jbox b;
    symbol *syntax;          /* "syntax", default ".js": the tokeniser of views made later */
    t_int32 margin;          /* "margin", default 4: side margin at zoom 1 */
    long insidebar;          /* "insidebar": no frame, read-only code view */
    t_hashtab *views;        /* patcher view to its component (not owned) */
    char *code;              /* UTF-8, owned; null until the box has code */
    t_object *compiletarget; /* receiver of "compile", or null */
    t_linklist *errors;      /* copies of the error dictionaries received */
    char dirty;              /* "dirty", set by the code views */
    char drawermode;         /* "drawermode": fills its view, always takes clicks */
    t_object *lastedited;    /* the view whose code was edited last, or null */
} t_codebox;

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). */
KIV_EXPORT void codebox_initclass(void);
#endif

KIV_END_C

#endif
