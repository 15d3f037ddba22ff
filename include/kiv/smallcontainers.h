/* Small containers built on the linked list and the hash table: the two-way
   map ("quickmap"), the bounded fifo of recent items ("fifo") and the symbol
   wrapped as an object ("symobject"). All are nobox classes; none takes a
   lock beyond those of its lists and tables. */
#ifndef KIV_SMALLCONTAINERS_H
#define KIV_SMALLCONTAINERS_H

#include "kiv/types.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"

KIV_BEGIN_C

/* ---- Two-way map: pairs of pointer-sized keys, looked up from either side. */

typedef struct _quickmap {
    t_object ob;
    t_hashtab *forward;  /* key 1 -> key 2, flags OBJ_FLAG_DATA */
    t_hashtab *backward; /* key 2 -> key 1, flags OBJ_FLAG_DATA */
} t_quickmap;

#ifdef KIV_INTERNAL
/* Makes and registers the quickmap and symobject classes (idempotent). */
KIV_EXPORT void quickmap_initclass(void);
KIV_EXPORT void symobject_initclass(void);
#endif

KIV_EXPORT t_quickmap *quickmap_new(void);
KIV_EXPORT kernel_err quickmap_add(t_quickmap *x, void *p1, void *p2);
KIV_EXPORT kernel_err quickmap_drop(t_quickmap *x, void *p1, void *p2);
/* 0 found, -1 not. */
KIV_EXPORT kernel_err quickmap_lookup_key1(t_quickmap *x, void *p1, void **p2);
KIV_EXPORT kernel_err quickmap_lookup_key2(t_quickmap *x, void *p2, void **p1);
KIV_EXPORT void quickmap_readonly(t_quickmap *x, long way);

/* ---- Fifo: the most recent items, newest at index 0. */

typedef struct _fifo {
    t_object ob;
    t_linklist *list;       /* newest first, list flags 0 */
    t_atom_long maxlen;     /* items kept */
    t_atom_ulong keepitems; /* non-zero: removed items are not freed */
} t_fifo;

/* Bits of the flags of fifo_symbols_fromatoms and _readdictionary. */
enum {
    FIFO_FLAG_KEEP = 1,       /* reading a file keeps the items already there */
    FIFO_FLAG_UNIQUE = 2,     /* add through fifo_add_unique */
    FIFO_FLAG_GIVENORDER = 4  /* the last atom ends up newest */
};

#ifdef KIV_INTERNAL
KIV_EXPORT t_fifo *fifo_new(long maxlen);
/* Inserts at the front; answers the oldest item when it had to go (already
   freed unless items are kept), else null. */
KIV_EXPORT void *fifo_add(t_fifo *x, void *item);
KIV_EXPORT void *fifo_add_unique(t_fifo *x, void *item);
KIV_EXPORT void *fifo_addatoms(t_fifo *x, long ac, t_atom *av);
KIV_EXPORT void *fifo_remove_newest(t_fifo *x);
KIV_EXPORT void *fifo_remove_oldest(t_fifo *x);
KIV_EXPORT void *fifo_getindex_newestfirst(t_fifo *x, long i);
KIV_EXPORT void *fifo_getindex_oldestfirst(t_fifo *x, long i);
KIV_EXPORT void *fifo_getnewest(t_fifo *x);
KIV_EXPORT void *fifo_getoldest(t_fifo *x);
/* A new array of all items (sysmem_freeptr) and its count. */
KIV_EXPORT kernel_err fifo_getall_newestfirst(t_fifo *x, long *count, void ***items);
KIV_EXPORT kernel_err fifo_getall_oldestfirst(t_fifo *x, long *count, void ***items);
KIV_EXPORT long fifo_getitemcount(t_fifo *x);
KIV_EXPORT long fifo_getavailablespace(t_fifo *x);
KIV_EXPORT long fifo_getlength(t_fifo *x);
/* A smaller maximum removes no items at once. */
KIV_EXPORT void fifo_setlength(t_fifo *x, long maxlen);
KIV_EXPORT t_linklist *fifo_getlist(t_fifo *x);
KIV_EXPORT void fifo_setflags(t_fifo *x, long keepitems);
KIV_EXPORT long fifo_contains(t_fifo *x, void *item);
KIV_EXPORT void fifo_clear(t_fifo *x);

/* Items taken as symbols. toatoms stores nothing for an empty fifo. */
KIV_EXPORT kernel_err fifo_symbols_toatoms_newestfirst(t_fifo *x, long *ac, t_atom **av);
KIV_EXPORT kernel_err fifo_symbols_fromatoms(t_fifo *x, long ac, t_atom *av, long flags);
KIV_EXPORT kernel_err fifo_symbols_writedictionary(t_fifo *x, symbol *key, const char *filename, short path);
KIV_EXPORT kernel_err fifo_symbols_readdictionary(t_fifo *x, symbol *key, const char *filename, short path,
                                                  long flags);
#endif

/* ---- Symbol object. */

typedef struct _symobject {
    t_object ob;
    symbol *sym;
    t_atom_long flags; /* free for its user */
    void *thing;       /* free for its user */
} t_symobject;

/* A null symbol stands for the empty symbol. */
KIV_EXPORT t_symobject *symobject_new(symbol *s);
/* 1 when x stands for s: a test for linklist_findfirst. */
KIV_EXPORT long symobject_linklist_match(void *x, void *s);

KIV_END_C

#endif
