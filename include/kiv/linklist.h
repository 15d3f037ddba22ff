/* Linked list: the ordered container of the object system. A doubly linked
   list of item pointers with its own plain mutex; list flags and node flags
   decide what happens to an item when its node goes away. */
#ifndef KIV_LINKLIST_H
#define KIV_LINKLIST_H

#include "kiv/types.h"
#include "kiv/systhread.h"

KIV_BEGIN_C

/* Ownership of items (list flags). */
enum {
    LINKLIST_OBJECTS = 0,      /* items are objects, freed with freeobject */
    LINKLIST_REFERENCES = 1,   /* never freed */
    LINKLIST_DATA = 2,         /* never freed, never sent messages */
    LINKLIST_MEMORY = 4,       /* freed with sysmem_freeptr, never sent messages */
    LINKLIST_ITERATING = 0x1000 /* set by the iteration protocol */
};

/* Node flags: either bit keeps that node's item from being freed. */
enum { LINKLIST_NODE_KEEP = 1, LINKLIST_NODE_KEEP_DATA = 2 };

/* prune options */
enum { LINKLIST_PRUNE_CHUCK = 1 };

typedef struct _llelem {
    void *thing;
    struct _llelem *next;
    struct _llelem *prev;
    t_atom_long flags;
} t_llelem;

typedef struct _linklist {
    t_object ob;
    t_atom_long count;
    t_llelem *head;
    t_llelem *tail;
    t_atom_long readonly;
    t_systhread_mutex lock;
    t_llelem *cache;
    t_atom_long flags;
    t_llelem *visiting;
} t_linklist;

/* Test and comparison functions: (item, user argument) or (a, b). A
   comparison returns non-zero when its first argument goes first. */
typedef long (*t_cmpfn)(void *, void *);

struct kivclass;

#ifdef KIV_INTERNAL
/* Makes the "linklist" class (idempotent). The object system's start-up
   registers it in "nobox" once the class namespace exists. */
KIV_EXPORT void linklist_initclass(void);
extern KIV_EXPORT struct kivclass *g_linklist_class;
#endif

KIV_EXPORT t_linklist *linklist_new(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void linklist_free(t_linklist *x);
#endif
KIV_EXPORT void linklist_chuck(t_linklist *x);
KIV_EXPORT void linklist_clear(t_linklist *x);

KIV_EXPORT t_atom_long linklist_getsize(t_linklist *x);
KIV_EXPORT void *linklist_getindex(t_linklist *x, t_atom_long index);
KIV_EXPORT t_atom_long linklist_objptr2index(t_linklist *x, void *p);
KIV_EXPORT t_atom_long linklist_findfirst(t_linklist *x, void **o, t_cmpfn cmpfn, void *cmpdata);
KIV_EXPORT void linklist_findall(t_linklist *x, t_linklist **out, t_cmpfn cmpfn, void *cmpdata);
KIV_EXPORT t_atom_long linklist_last(t_linklist *x, void **item);
KIV_EXPORT t_atom_long linklist_next(t_linklist *x, void *p, void **next);
KIV_EXPORT t_atom_long linklist_prev(t_linklist *x, void *p, void **prev);
KIV_EXPORT t_atom_long linklist_makearray(t_linklist *x, void **a, t_atom_long max);
#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long linklist_makeatomarray(t_linklist *x, t_atom_long max, t_atom *av);
#endif
KIV_EXPORT long linklist_match(void *a, void *b);

KIV_EXPORT t_atom_long linklist_append(t_linklist *x, void *o);
#ifdef KIV_INTERNAL
KIV_EXPORT void linklist_append_unique(t_linklist *x, void *o);
#endif
KIV_EXPORT t_atom_long linklist_insertindex(t_linklist *x, void *o, t_atom_long index);
KIV_EXPORT t_atom_long linklist_insert_sorted(t_linklist *x, void *o, t_cmpfn cmpfn);
KIV_EXPORT t_llelem *linklist_insertbeforeobjptr(t_linklist *x, void *o, void *objptr);
KIV_EXPORT t_llelem *linklist_insertafterobjptr(t_linklist *x, void *o, void *objptr);
KIV_EXPORT t_llelem *linklist_movebeforeobjptr(t_linklist *x, void *o, void *objptr);
KIV_EXPORT t_llelem *linklist_moveafterobjptr(t_linklist *x, void *o, void *objptr);
KIV_EXPORT t_atom_long linklist_substitute(t_linklist *x, void *p, void *newp);

/* The "delete" forms free the item by the flags (after the lock is
   released), the "chuck" forms never do; the object forms find and unlink
   the node in one locked step. */
KIV_EXPORT t_atom_long linklist_deleteindex(t_linklist *x, t_atom_long index);
KIV_EXPORT t_atom_long linklist_chuckindex(t_linklist *x, t_atom_long index);
KIV_EXPORT t_atom_long linklist_deleteobject(t_linklist *x, void *o);
KIV_EXPORT t_atom_long linklist_chuckobject(t_linklist *x, void *o);
KIV_EXPORT void linklist_prune(t_linklist *x, t_cmpfn test, void *arg, long options);
#ifdef KIV_INTERNAL
KIV_EXPORT void linklist_deleteobjrange(t_linklist *x, void **items);
#endif

KIV_EXPORT void linklist_reverse(t_linklist *x);
/* i > 0 moves the tail to the head i times, i < 0 the head to the tail;
   i is taken modulo the length and lists shorter than two stay as they are. */
KIV_EXPORT void linklist_rotate(t_linklist *x, t_atom_long i);
KIV_EXPORT void linklist_swap(t_linklist *x, t_atom_long a, t_atom_long b);
KIV_EXPORT void linklist_shuffle(t_linklist *x);
KIV_EXPORT void linklist_sort(t_linklist *x, t_cmpfn cmpfn);
#ifdef KIV_INTERNAL
KIV_EXPORT long linklist_issorted(t_linklist *x, t_cmpfn cmpfn);
#endif

/* fun(item, arg); the list's lock is released around each call. */
KIV_EXPORT t_atom_long linklist_funall(t_linklist *x, method fun, void *arg);
KIV_EXPORT t_atom_long linklist_funall_break(t_linklist *x, method fun, void *arg);
KIV_EXPORT void *linklist_funindex(t_linklist *x, t_atom_long i, method fun, void *arg);
/* Up to eight (methodall) or seven (methodindex) pointer-sized arguments. */
KIV_EXPORT void linklist_methodall(t_linklist *x, symbol *s, ...);
KIV_EXPORT void *linklist_methodindex(t_linklist *x, t_atom_long i, symbol *s, ...);

KIV_EXPORT void linklist_readonly(t_linklist *x, long readonly);
KIV_EXPORT void linklist_flags(t_linklist *x, long flags);
KIV_EXPORT t_atom_long linklist_getflags(t_linklist *x);
#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long linklist_objptrflags(t_linklist *x, void *p, long flags);
KIV_EXPORT t_atom_long linklist_getobjptrflags(t_linklist *x, void *p);
KIV_EXPORT long linklist_isiterating(t_linklist *x);

/* Index and first non-null item (a hash-table entry) whose key is key;
   -1 and null when none. */
KIV_EXPORT t_atom_long linklist_findfirst_hashkey(t_linklist *x, void **entry, symbol *key);
/* Posts the list's fields and one line per node. */
KIV_EXPORT void linklist_print(t_linklist *x);
#endif

KIV_END_C

#endif
