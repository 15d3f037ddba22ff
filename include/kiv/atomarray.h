/* Atom array: a counted vector of atoms held as one object, so that a list
   of values can stand where a single object is expected. A nobox class
   ("atomarray"), made by name or by atomarray_new, freed with object_free.
   No lock: users that share one between threads guard it. */
#ifndef KIV_ATOMARRAY_H
#define KIV_ATOMARRAY_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Bit of the flags: the array owns the objects held in its object atoms and
   frees them when it is freed. */
#define ATOMARRAY_FLAG_FREECHILDREN 1

typedef struct _atomarray {
    t_object ob;
    t_atom_long ac;    /* number of atoms */
    t_atom *av;        /* the ac atoms (a few inside the object, more in a sysmem block); null when ac is 0 */
    t_atom_ulong flags;
} t_atomarray;

/* Atoms and 64-bit atoms share one layout. */
typedef t_atom t_atom64;

#ifdef KIV_INTERNAL
/* Makes the class and registers it in nobox (idempotent). */
KIV_EXPORT void atomarray_initclass(void);
#endif

/* A copy of the atoms, flags 0; an empty array (count 0, null block) for a
   count of 0 or when the block cannot be had. Null only when the class
   cannot make an object. */
KIV_EXPORT t_atomarray *atomarray_new(long ac, const t_atom *av);
/* Shallow copy (objects shared), flags 0; null for null. */
KIV_EXPORT t_atomarray *atomarray_duplicate(t_atomarray *x);
#ifdef KIV_INTERNAL
/* Deep copy: same flags, every object atom replaced by object_clone of its
   object (null, with a system-log line, when that cannot be cloned). */
KIV_EXPORT t_atomarray *atomarray_clone(t_atomarray *x);
#endif

KIV_EXPORT void atomarray_flags(t_atomarray *x, long flags);
KIV_EXPORT long atomarray_getflags(t_atomarray *x);
KIV_EXPORT t_atom_long atomarray_getsize(t_atomarray *x);

/* The array's own block (no copy): 0, or -1 when any argument is null. */
KIV_EXPORT kernel_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av);
/* Into the caller's array (*ac its capacity, becomes the number copied)
   when *ac and *av are given, else into a new block the caller frees with
   sysmem_freeptr. 0; -1 for a null array or a failed allocation. */
KIV_EXPORT kernel_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av);
/* Replaces the contents with a copy of the atoms (in place when the count is
   unchanged). Objects held by the replaced atoms are never freed. 0; -1 for
   a null array or when the block cannot be had (the array is then empty). */
KIV_EXPORT kernel_err atomarray_setatoms(t_atomarray *x, long ac, const t_atom *av);
KIV_EXPORT kernel_err atomarray_appendatoms(t_atomarray *x, long ac, const t_atom *av);
KIV_EXPORT kernel_err atomarray_appendatom(t_atomarray *x, const t_atom *a);

/* 0, or -1 for a null array or out pointer or an index outside 0..count-1.
   setindex never frees an owned object it overwrites. */
KIV_EXPORT kernel_err atomarray_getindex(t_atomarray *x, long index, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err atomarray_setindex(t_atomarray *x, long index, const t_atom *av);
#endif
/* Removes one atom (an owned object there is not freed); any index outside
   0..count-1 changes nothing. */
KIV_EXPORT void atomarray_chuckindex(t_atomarray *x, long index);
/* Frees the block (never the objects); count 0. */
KIV_EXPORT void atomarray_clear(t_atomarray *x);
/* fun(&atom[i], arg) for every atom in order. */
KIV_EXPORT void atomarray_funall(t_atomarray *x, method fun, void *arg);

#ifdef KIV_INTERNAL
/* atom_replacearg on every atom with the marker and keep flag; 1 when any
   atom was replaced, else 0. */
KIV_EXPORT long atomarray_replaceargs(t_atomarray *x, long argc, t_atom *argv, char marker, char keep);
KIV_EXPORT long atomarray_replacepoundargs(t_atomarray *x, long argc, t_atom *argv);

/* JSON form (through the "jsonwriter" / "jsonreader" classes). serialize
   hands the writer's output handle to the caller (free with
   sysmem_freehandle); deserialize replaces the contents with the parsed
   array's (string objects become symbols). The readers' and writers'
   results; -1 for null arguments or when no writer or reader exists. */
KIV_EXPORT long atomarray_serializeblob(t_atomarray *x, char ***out);
KIV_EXPORT long atomarray_deserializeblob(t_atomarray *x, long size, const char *json);

/* 64-bit forms: the same as the plain ones. */
KIV_EXPORT kernel_err atomarray_getatoms64(t_atomarray *x, long *ac, t_atom64 **av);
KIV_EXPORT kernel_err atomarray_setatoms64(t_atomarray *x, long ac, const t_atom64 *av);
KIV_EXPORT void atom64_toatom(const t_atom64 *src, t_atom *dst);
KIV_EXPORT void atom_toatom64(const t_atom *src, t_atom64 *dst);
KIV_EXPORT long atom64_reset(void);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_atomarray, ac) == sizeof(t_object), "count after the object header");
static_assert(sizeof(t_atomarray) == sizeof(t_object) + 24, "atom array record");
#endif

#endif
