/* Hash table: pointer-sized keys (symbols as a rule) to pointer-sized values.
   Each slot is a linked list of entry objects; the table owns its values
   unless flags say otherwise and notifies its observers of stores and
   removals. The table itself has no lock: each slot list guards its own
   entries. */
#ifndef KIV_HASHTAB_H
#define KIV_HASHTAB_H

#include "kiv/types.h"
#include "kiv/linklist.h"

KIV_BEGIN_C

/* Value flags, on the table (all entries) and on each entry. A value leaves
   the table kept when either has 1 or 2, else freed with sysmem_freeptr when
   either has 4, else freed as an object only when it is one. Storing the
   value already held under a key frees nothing. */
enum {
    OBJ_FLAG_OBJ = 0,      /* owned: freed when replaced or removed, if it is an object */
    OBJ_FLAG_REF = 1,      /* never freed */
    OBJ_FLAG_DATA = 2,     /* never freed, never sent messages */
    OBJ_FLAG_MEMORY = 4,   /* freed with sysmem_freeptr, never sent messages */
    OBJ_FLAG_SILENT = 0x100 /* no notifications */
};

#define HASHTAB_DEFAULT_SLOTS 59

typedef struct _hashtab {
    t_object ob;
    t_atom_long slotcount;
    t_linklist **slots;
    t_atom_long readonly;
    t_atom_long flags;
    void *reserved; /* never used by the table; the obex keeps its record here */
} t_hashtab;

typedef struct _hashtab_entry {
    t_object ob;
    symbol *key;
    t_object *value;
    t_atom_long flags;
    struct _hashtab *parent;
} t_hashtab_entry;

#ifdef KIV_INTERNAL
/* Makes the "hashtab" and "hashtab_entry" classes (idempotent). The object
   system's start-up registers them in "nobox" once the class namespace
   exists. */
KIV_EXPORT void hashtab_initclass(void);
extern KIV_EXPORT struct kivclass *g_hashtab_class;
extern KIV_EXPORT struct kivclass *g_hashtab_entry_class;
#endif

KIV_EXPORT t_hashtab *hashtab_new(long slotcount);

KIV_EXPORT kernel_err hashtab_store(t_hashtab *x, symbol *key, t_object *val);
KIV_EXPORT kernel_err hashtab_storeflags(t_hashtab *x, symbol *key, t_object *val, long flags);
KIV_EXPORT kernel_err hashtab_storelong(t_hashtab *x, symbol *key, t_atom_long val);
KIV_EXPORT kernel_err hashtab_storesym(t_hashtab *x, symbol *key, symbol *val);
KIV_EXPORT kernel_err hashtab_store_safe(t_hashtab *x, symbol *key, t_object *val);

KIV_EXPORT kernel_err hashtab_lookup(t_hashtab *x, symbol *key, t_object **val);
KIV_EXPORT kernel_err hashtab_lookuplong(t_hashtab *x, symbol *key, t_atom_long *val);
KIV_EXPORT kernel_err hashtab_lookupsym(t_hashtab *x, symbol *key, symbol **val);
KIV_EXPORT kernel_err hashtab_lookupflags(t_hashtab *x, symbol *key, t_object **val, long *flags);
KIV_EXPORT kernel_err hashtab_lookupentry(t_hashtab *x, symbol *key, t_hashtab_entry **entry);
KIV_EXPORT kernel_err hashtab_keyflags(t_hashtab *x, symbol *key, long flags);
KIV_EXPORT long hashtab_getkeyflags(t_hashtab *x, symbol *key);

KIV_EXPORT kernel_err hashtab_delete(t_hashtab *x, symbol *key);
KIV_EXPORT kernel_err hashtab_chuckkey(t_hashtab *x, symbol *key);
KIV_EXPORT kernel_err hashtab_clear(t_hashtab *x);
KIV_EXPORT kernel_err hashtab_chuck(t_hashtab *x);

KIV_EXPORT t_atom_long hashtab_getsize(t_hashtab *x);
/* Keys in key order (slot by slot, first-store order within a slot). With a
   non-zero *kc and non-null *kv the caller's array is filled; otherwise a new
   array is made (free it with sysmem_freeptr). */
KIV_EXPORT kernel_err hashtab_getkeys(t_hashtab *x, long *kc, symbol ***kv);

/* fun(entry, arg) for every entry in key order, slot lock released. */
KIV_EXPORT void hashtab_funall(t_hashtab *x, method fun, void *arg);
/* test(value, arg), slot lock held; stores the first value that passes. */
KIV_EXPORT kernel_err hashtab_findfirst(t_hashtab *x, void **o, t_cmpfn test, void *arg);
/* Up to eight pointer-sized arguments. */
KIV_EXPORT kernel_err hashtab_methodall(t_hashtab *x, symbol *s, ...);
/* fun(value, arg) for every value that is an object. */
KIV_EXPORT kernel_err hashtab_objfunall(t_hashtab *x, method fun, void *arg);
#ifdef KIV_INTERNAL
/* fun(entry, arg) in the order of cmpfn over entries. */
KIV_EXPORT void hashtab_funall_sorted(t_hashtab *x, method fun, void *arg, t_cmpfn cmpfn);
KIV_EXPORT t_linklist *hashtab_tolinklist(t_hashtab *x, t_linklist *ll);

KIV_EXPORT void hashtab_readonly(t_hashtab *x, long readonly);
#endif
KIV_EXPORT void hashtab_flags(t_hashtab *x, long flags);
KIV_EXPORT t_atom_long hashtab_getflags(t_hashtab *x);
KIV_EXPORT void hashtab_print(t_hashtab *x);

KIV_END_C

#endif
