/* Dictionary: the structured value of the system. An ordered map from
   symbols to atoms; an atom may hold a string, an atom array or another
   dictionary, so dictionaries nest into trees. Keys keep the order in which
   they were first stored. No lock of its own: each table slot and the order
   list guard themselves, callers that share a dictionary guard the whole. */
#ifndef KIV_DICTIONARY_H
#define KIV_DICTIONARY_H

#include <stdarg.h>

#include "kiv/types.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"

KIV_BEGIN_C

struct kivclass;

typedef struct _dictionary {
    t_object d_obj;
    t_hashtab *d_hashtab;   /* key -> entry, flags 0 (never frees entries itself) */
    t_linklist *d_linklist; /* the same entries in first-store order; owns them */
} t_dictionary;

/* Entry flags: an object value is owned (freed with its entry) unless
   either bit is set. */
enum { DICTIONARY_FLAG_REF = 1, DICTIONARY_FLAG_DATA = 2 };

typedef struct _dictionary_entry {
    t_object de_obj;
    symbol *de_key;
    t_atom de_value;
    t_atom_long de_flags;
    void *de_view; /* private: converted copies handed out by the getters */
} t_dictionary_entry;

/* Size of the error text buffer given to dictionary_get_ex. */
#define DICTIONARY_ERRSTR_SIZE 256

#ifdef KIV_INTERNAL
/* Makes the "dictionary" and "dictionary_entry" classes in nobox
   (idempotent; also done on first use). */
KIV_EXPORT void dictionary_initclass(void);
#endif

/* ---- Creation ---- */
KIV_EXPORT t_dictionary *dictionary_new(void);
/* Empties d in place (owned values freed); the read-only state is dropped. */
KIV_EXPORT kernel_err dictionary_clear(t_dictionary *d);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err dictionary_readonly(t_dictionary *d, long readonly);

/* ---- Storing ----
   A present key keeps its place; its old value is freed first when it is an
   owned object. Values made here (strings, atom arrays) are owned. */
KIV_EXPORT kernel_err dictionary_appendatom_flags(t_dictionary *d, symbol *key, const t_atom *value, long flags);
#endif
KIV_EXPORT kernel_err dictionary_appendatom(t_dictionary *d, symbol *key, const t_atom *value);
KIV_EXPORT kernel_err dictionary_appendlong(t_dictionary *d, symbol *key, t_atom_long value);
KIV_EXPORT kernel_err dictionary_appendfloat(t_dictionary *d, symbol *key, double value);
KIV_EXPORT kernel_err dictionary_appendsym(t_dictionary *d, symbol *key, symbol *value);
KIV_EXPORT kernel_err dictionary_appendobject(t_dictionary *d, symbol *key, t_object *value);
KIV_EXPORT kernel_err dictionary_appendobject_flags(t_dictionary *d, symbol *key, t_object *value, long flags);
KIV_EXPORT kernel_err dictionary_appendstring(t_dictionary *d, symbol *key, const char *value);
/* -1 (nothing stored) unless the value is an "atomarray" / "dictionary". */
KIV_EXPORT kernel_err dictionary_appendatomarray(t_dictionary *d, symbol *key, t_object *value);
KIV_EXPORT kernel_err dictionary_appenddictionary(t_dictionary *d, symbol *key, t_object *value);
/* A new atom array of a copy of the atoms; it owns the objects in them
   (with _flags: unless flags has 1 or 2). */
KIV_EXPORT kernel_err dictionary_appendatoms(t_dictionary *d, symbol *key, long argc, t_atom *argv);
KIV_EXPORT kernel_err dictionary_appendatoms_flags(t_dictionary *d, symbol *key, long argc, t_atom *argv,
                                                   long flags);
/* All atoms of a message buffer as a new atom array; -1 when it has none. */
KIV_EXPORT kernel_err dictionary_appendbinbuf(t_dictionary *d, symbol *key, void *binbuf);
KIV_EXPORT kernel_err dictionary_appendattribute(t_dictionary *d, symbol *key, symbol *attrname, t_object *obj);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err dictionary_appendattribute_frozen(t_dictionary *d, symbol *key, symbol *attrname,
                                                        long frozen, t_object *obj);
#endif

/* ---- Reading ----
   Lookups never copy: pointers stay valid until the entry is changed.
   Reading never changes a stored value: a string value reads as the symbol
   of its text through the converting getters. */
KIV_EXPORT kernel_err dictionary_getatom(t_dictionary *d, symbol *key, t_atom *value);
KIV_EXPORT kernel_err dictionary_getlong(t_dictionary *d, symbol *key, t_atom_long *value);
KIV_EXPORT kernel_err dictionary_getfloat(t_dictionary *d, symbol *key, double *value);
/* -1 with the empty symbol when the value is not a symbol (or string). */
KIV_EXPORT kernel_err dictionary_getsym(t_dictionary *d, symbol *key, symbol **value);
KIV_EXPORT kernel_err dictionary_getobject(t_dictionary *d, symbol *key, t_object **value);
/* The pointer is stored even when the class does not match (result -1). */
KIV_EXPORT kernel_err dictionary_getdictionary(t_dictionary *d, symbol *key, t_object **value);
KIV_EXPORT kernel_err dictionary_getatomarray(t_dictionary *d, symbol *key, t_object **value);
/* Text of a string value, a symbol's name, ";" ",", "$N", "$name"; the
   empty text for any other type. The text is not the caller's. */
KIV_EXPORT kernel_err dictionary_getstring(t_dictionary *d, symbol *key, const char **value);
/* An atom array's atoms, or count 1 and the entry's own atom. */
KIV_EXPORT kernel_err dictionary_getatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv);
/* As getatoms, copied into the caller's array (*argc its capacity) when both
   are given, else into a new block freed with sysmem_freeptr. */
KIV_EXPORT kernel_err dictionary_copyatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv);
/* Key paths "a::b::c" and "list[2]". The caller zeroes *ac and *av; they
   stay so (result 0) when the final key is absent. errstr, when given,
   holds DICTIONARY_ERRSTR_SIZE bytes. */
KIV_EXPORT kernel_err dictionary_get_ex(t_dictionary *d, symbol *key, long *ac, t_atom **av, char *errstr);
/* Sets the attribute from the entry (or, when d is null or lacks the key,
   from the class's prototype). */
KIV_EXPORT kernel_err dictionary_getattribute(t_dictionary *d, symbol *key, symbol *attrname, t_object *obj);
KIV_EXPORT long dictionary_hasentry(t_dictionary *d, symbol *key);
KIV_EXPORT long dictionary_entryisdictionary(t_dictionary *d, symbol *key);
KIV_EXPORT long dictionary_entryisatomarray(t_dictionary *d, symbol *key);
KIV_EXPORT long dictionary_entryisstring(t_dictionary *d, symbol *key);
KIV_EXPORT t_atom_long dictionary_getentrycount(t_dictionary *d);
/* New key arrays (free with dictionary_freekeys): table order / insertion
   order; count 0 and a null array when empty. */
KIV_EXPORT kernel_err dictionary_getkeys(t_dictionary *d, long *numkeys, symbol ***keys);
KIV_EXPORT kernel_err dictionary_getkeys_ordered(t_dictionary *d, long *numkeys, symbol ***keys);
KIV_EXPORT void dictionary_freekeys(t_dictionary *d, long numkeys, symbol **keys);

/* Getters with a default, stored when the plain getter fails; the plain
   getter's result. copydefatoms is getdefatoms (no copy). */
KIV_EXPORT kernel_err dictionary_getdeflong(t_dictionary *d, symbol *key, t_atom_long *value, t_atom_long def);
KIV_EXPORT kernel_err dictionary_getdeffloat(t_dictionary *d, symbol *key, double *value, double def);
KIV_EXPORT kernel_err dictionary_getdefsym(t_dictionary *d, symbol *key, symbol **value, symbol *def);
KIV_EXPORT kernel_err dictionary_getdefatom(t_dictionary *d, symbol *key, t_atom *value, t_atom *def);
KIV_EXPORT kernel_err dictionary_getdefstring(t_dictionary *d, symbol *key, const char **value, const char *def);
KIV_EXPORT kernel_err dictionary_getdefatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv, t_atom *def);
KIV_EXPORT kernel_err dictionary_copydefatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv, t_atom *def);

/* ---- Removal ---- */
/* The entry and its owned value go. */
KIV_EXPORT kernel_err dictionary_deleteentry(t_dictionary *d, symbol *key);
/* The entry goes; its value is left alive. */
KIV_EXPORT kernel_err dictionary_chuckentry(t_dictionary *d, symbol *key);

/* ---- Entries ---- */
/* fun(entry, arg) for every entry in insertion order. */
KIV_EXPORT kernel_err dictionary_funall(t_dictionary *d, method fun, void *arg);
KIV_EXPORT symbol *dictionary_entry_getkey(t_dictionary_entry *x);
KIV_EXPORT void dictionary_entry_getvalue(t_dictionary_entry *x, t_atom *value);
KIV_EXPORT kernel_err dictionary_entry_getvalues(t_dictionary_entry *x, long *argc, t_atom **argv);

/* ---- Copying ----
   Owned object values are cloned deeply; shared ones (flags 1 or 2) are
   shared again with their flags. */
KIV_EXPORT t_dictionary *dictionary_clone(t_dictionary *d);
KIV_EXPORT kernel_err dictionary_clone_to_existing(t_dictionary *src, t_dictionary *dst);
/* The entries of src whose key dst lacks. */
KIV_EXPORT kernel_err dictionary_copyunique(t_dictionary *dst, t_dictionary *src);
/* The entries of src named in the null-terminated key array. */
KIV_EXPORT kernel_err dictionary_copyentries(t_dictionary *src, t_dictionary *dst, symbol **keys);

/* ---- Prototypes and defaults ---- */
/* The class's prototype (made empty and read-only on first use). */
KIV_EXPORT t_dictionary *dictionary_prototypefromclass(struct kivclass *c);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err dictionary_copyunique_defaults(t_dictionary *d, struct kivclass *c);

/* ---- Text constructors ---- */
/* "@key values... @key values..." */
KIV_EXPORT t_dictionary *dictionary_fromtext(const char *text);
#endif
KIV_EXPORT t_dictionary *dictionary_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef KIV_INTERNAL
KIV_EXPORT t_dictionary *dictionary_vsprintf(const char *fmt, va_list args);
/* A box dictionary: "kivclass" newobj and "text" the box text. */
KIV_EXPORT t_dictionary *dictionary_fromboxtext(const char *boxtext);
#endif
KIV_EXPORT t_object *newobject_fromdictionary(t_object *patcher, t_dictionary *d);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *newobject_fromboxtext(t_object *patcher, const char *text);
#endif
KIV_EXPORT t_object *newobject_sprintf(t_object *patcher, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef KIV_INTERNAL
/* ---- Arguments and attributes ---- */
/* Replaces $/# arguments in the stored atoms. 1 and a copy of the old atoms
   (free with sysmem_freeptr) when anything changed, else 0 and no copy. */
KIV_EXPORT long dictionary_replaceargs(t_dictionary *d, symbol *key, long argc, t_atom *argv, char marker,
                                       char keep, long *oldac, t_atom **oldav);
/* Sets one attribute from the entry of that name, else from the first entry
   whose value fits the attribute. */
KIV_EXPORT kernel_err dictionary_applyattributes(t_dictionary *d, t_object *x, symbol *attrname);

/* ---- Serialisation (JSON) ---- */
/* The JSON text in a new handle the caller frees with sysmem_freehandle. */
KIV_EXPORT kernel_err dictionary_serializeblob(t_dictionary *d, char ***out);
/* d keeps its identity and gets the parsed contents. */
KIV_EXPORT kernel_err dictionary_deserializeblob(t_dictionary *d, long size, const char *json);
#endif

/* ---- Diagnostics ---- */
KIV_EXPORT void dictionary_dump(t_dictionary *d, long recurse, long tosyslog);

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_dictionary, d_hashtab) == sizeof(t_object), "table after the object header");
static_assert(offsetof(t_dictionary_entry, de_value) == sizeof(t_object) + sizeof(void *), "entry value after key");
static_assert(offsetof(t_dictionary_entry, de_flags) == sizeof(t_object) + 24, "entry flags after value");

/* Kernel code often holds dictionaries and entries as plain objects. */
inline kernel_err dictionary_funall(t_object *d, method fun, void *arg)
{
    return dictionary_funall(reinterpret_cast<t_dictionary *>(d), fun, arg);
}
inline symbol *dictionary_entry_getkey(t_object *x)
{
    return dictionary_entry_getkey(reinterpret_cast<t_dictionary_entry *>(x));
}
inline void dictionary_entry_getvalue(t_object *x, t_atom *value)
{
    dictionary_entry_getvalue(reinterpret_cast<t_dictionary_entry *>(x), value);
}
inline kernel_err dictionary_appendatom(t_object *d, symbol *key, const t_atom *value)
{
    return dictionary_appendatom(reinterpret_cast<t_dictionary *>(d), key, value);
}
inline kernel_err dictionary_appendatoms(t_object *d, symbol *key, long argc, t_atom *argv)
{
    return dictionary_appendatoms(reinterpret_cast<t_dictionary *>(d), key, argc, argv);
}
#endif

#endif
