/* Small kernel services: the window list the Window menu is built from, the
   one-copy object, the bundle the running code belongs to, and entry points
   kept only so that old external objects still link. */
#ifndef KIV_KERNELSERVICES_H
#define KIV_KERNELSERVICES_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A window of the Window menu's list. */
typedef struct _windowitem {
    t_object ob;
    t_object *window;
    void *data;
} t_windowitem;

/* A menu title holds at most this many bytes, its terminating 0 included. */
#define WINDOWITEM_TITLEMAX 256

#ifdef KIV_INTERNAL
KIV_EXPORT t_windowitem *windowitem_new(t_object *window, void *data);
/* The window's "title" into text (WINDOWITEM_TITLEMAX bytes), or
   "<untitled>" without a window or a title. */
KIV_EXPORT void windowitem_makemenutitle(t_windowitem *x, char *text);
/* strcmp of the two items' menu titles. */
KIV_EXPORT long windowitem_comparetitles(t_windowitem *a, t_windowitem *b);
/* Calls fn(window, arg) for every window (through the "iterate" method of
   the window class "jwind"). */
KIV_EXPORT void windowlist_traverse(method fn, void *arg);
/* Does nothing. */
KIV_EXPORT void windowlist_hidesubwindows(void);

/* The class "onecopy" (box namespace): no methods. */
KIV_EXPORT void onecopy_init(void);
KIV_EXPORT t_object *onecopy_new(void);

/* The bundle of the running application: an opaque bundle reference (see
   classfilename_loadbundle), freed with classfilename_freebundle; null when
   the code lies in no bundle. */
KIV_EXPORT void *GetCurrentlyExecutingBundle(void);
/* The bundle holding the code at addr: the path of its image cut before the
   "/Contents" folder; null when there is none. */
KIV_EXPORT void *GetCurrentlyExecutingBundleOfFunction(const void *addr);
#endif

/* Kept for old external objects: rescopy answers -1, the others do nothing. */
KIV_EXPORT long rescopy(t_fourcc type, short id);
KIV_EXPORT void notify_free(t_object *x);
KIV_EXPORT void inspector_open(t_object *x, void *p, long flag);

KIV_END_C

#endif
