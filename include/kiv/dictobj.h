/* Named dictionaries shared through the registry (namespace "dictionary"),
   conversions between dictionaries, atoms and the dictionary text syntax,
   and the box class "dict" with its scripting twin "dictwrap". */
#ifndef KIV_DICTOBJ_H
#define KIV_DICTOBJ_H

#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Registry ---- */

/* Registers d under *name (a new unique name, written back, when *name is
   null or empty). Answers the dictionary now registered under the name: d,
   or the one already there (d is then freed and that one gains a
   reference), or null when the name belongs to another class (d freed).
   The caller keeps one reference to the result. */
KIV_EXPORT t_dictionary *dictobj_register(t_dictionary *d, symbol **name);
KIV_EXPORT kernel_err dictobj_unregister(t_dictionary *d);
/* The registered dictionary with one more reference (give it back with
   dictobj_release), or null. */
KIV_EXPORT t_dictionary *dictobj_findregistered_retain(symbol *name);
/* A new unregistered copy owned by the caller, or null; the registered
   one's references are unchanged. */
KIV_EXPORT t_dictionary *dictobj_findregistered_clone(symbol *name);
KIV_EXPORT kernel_err dictobj_release(t_dictionary *d);
KIV_EXPORT symbol *dictobj_namefromptr(t_dictionary *d);

/* Every key of the pattern is in the candidate with a non-empty value that
   begins with the pattern's atoms ("*" first accepts any non-empty value). */
KIV_EXPORT long dictobj_validate(t_object *pattern, t_object *candidate);

/* ---- Atoms ---- */

/* Sends the atoms as a list, int, float or symbol message. */
KIV_EXPORT void dictobj_outlet_atoms(t_outlet *out, long argc, t_atom *argv);
#ifdef KIV_INTERNAL
/* With a selector the atoms are its arguments; object atoms become
   placeholders, a lone dictionary goes out as "dictionary NAME". */
KIV_EXPORT void dictobj_outlet_atoms_prefix(t_outlet *out, symbol *prefix, long argc, t_atom *argv);
#endif
/* An object atom becomes its placeholder symbol (1); others stay (0). */
KIV_EXPORT long dictobj_atom_safety(t_atom *a);

/* The dictionary as "key : values" runs, nested ones in braces. With *argc
   and *argv given the array is reused (grown with sysmem_resizeptr as
   needed), otherwise a new one is made (free with sysmem_freeptr). 0, or -1
   when nothing was produced. */
KIV_EXPORT t_atom_long dictobj_dictionarytoatoms(t_dictionary *d, long *argc, t_atom **argv);
/* The atoms' text read as dictionary syntax into a new *d. */
KIV_EXPORT t_atom_long dictobj_dictionaryfromatoms(t_dictionary **d, long argc, t_atom *argv);
/* Parses text (dictionary syntax unless isjson) into a new *d (one already
   there is freed first). 0; the reader's failure code, with its text in
   *errorstring (free with sysmem_freeptr) when asked for; -2 for a null d;
   -1 when no reader. */
KIV_EXPORT t_atom_long dictobj_dictionaryfromstring(t_dictionary **d, const char *text, long isjson,
                                                    char **errorstring);
/* The JSON text of dictionary-syntax text in a new block (sysmem_freeptr)
   and its length without the terminator. Always valid JSON; "{}" for text
   without keys. 0, or -1 for null arguments or no memory. */
KIV_EXPORT t_atom_long dictobj_jsonfromstring(long *jsonsize, char **json, const char *str);

#ifdef KIV_INTERNAL
/* Fixes the suffix of name (a block of at least 2,048 bytes) for *type
   ('JSON' or 'YAML', 0 to choose from the name, then set). */
KIV_EXPORT void dictobj_enforce_filesuffix(char *name, t_fourcc *type);
#endif

/* ---- Coll exchange ----
   The coll class binds its name symbol to a data object of this layout and
   registers it (any namespace, while it lives): a data object that is not
   registered is not taken for live. Rows are records the coll owns. */
typedef struct _dictobj_collrow {
    t_atom_long count;   /* atoms that follow */
    short flags;         /* 1 integer key, 2 symbol key */
    t_atom_long intkey;
    symbol *symkey;
    t_atom atoms[1];     /* count atoms */
} t_dictobj_collrow;

typedef struct _dictobj_colldata {
    t_object ob;
    t_linklist *rows;    /* of t_dictobj_collrow, in order */
    symbol *name;
} t_dictobj_colldata;

/* ---- Classes ---- */

#ifdef KIV_INTERNAL
/* Registers "dict" (box) and then "dictwrap" (nobox); idempotent. */
KIV_EXPORT void dictobj_initclass(void);
KIV_EXPORT void dictwrap_initclass(void);
#endif

KIV_END_C

#endif
