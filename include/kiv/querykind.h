/* Query kinds: each names one kind of file the file database knows
   (patchers, bpatchers, abstractions of several sorts, code-generation
   patchers) and carries the query listing every file of that kind. The
   object explorer offers them, the catalogue filter runs them, the patcher
   view's files menu asks which files a box would take. Every statement runs
   with its values bound, never formatted into the text. Main thread only. */
#ifndef KIV_QUERYKIND_H
#define KIV_QUERYKIND_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _querykind;

/* A kind's query: answers 0 and the result (a "sqlite_result", freed by the
   caller; it may be null when no rows came) or the database's error code. */
typedef t_atom_long (*t_querykind_query)(struct _querykind *kind, t_object **result);

/* One kind ("querykind", class of "nobox"). */
typedef struct _querykind {
    t_object ob;
    symbol *rolename; /* the kind's key; for the generic kind the role it selects */
    symbol *label;    /* title shown for the kind, translated */
    t_querykind_query query;
} t_querykind;

#ifdef KIV_INTERNAL
/* Registers "querykind" in "nobox" (once). Methods, by name from code only:
   "execute" (long *count, symbol ***names, symbol ***rolenames or null):
       runs the query; with rows, new arrays (free with sysmem_freeptr); a
       failed query or no rows gives count 0 and leaves the arrays alone;
   "getlabel" (symbol **label). */
KIV_EXPORT void querykind_initclass(void);
/* A kind holding the three values (registers the class when needed). */
KIV_EXPORT t_querykind *querykind_new(symbol *rolename, symbol *label, t_querykind_query query);
/* *list: a new list of the ten kinds in their fixed order ("patcher",
   "bpatchers", "abstractions", "pfft_abstractions", "poly_abstractions",
   "midi_abstractions", "hux_abstractions", "rvx_abstractions", "dsp_zun",
   "rvx_zun"); empty when the database cannot be opened. The caller frees
   the list with object_free (the kinds with it). */
KIV_EXPORT void querykind_init(struct _linklist **list);
/* List search: 1 when the kind's rolename is rolename. */
KIV_EXPORT long querykind_findbyname(t_querykind *kind, symbol *rolename);
/* Every file of a role: with usekinds, a kind keyed by the role name runs
   its own query instead. The database's code, or -1 without a database. */
KIV_EXPORT t_atom_long querykind_dogeneric(t_object **result, const char *rolename, long usekinds);
/* Every file that could be dropped on box, each with the message the box
   reads it with (count 0 and arrays untouched when none). Arrays: free
   with sysmem_freeptr. Answers 0. */
KIV_EXPORT t_atom_long querykind_getdragfiles(t_object *box, void *unused, long *count, symbol ***names,
                                              symbol ***messages);

/* The queries (the database's code). */
KIV_EXPORT t_atom_long querykind_generic(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_bpatchers(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_abstractions(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_pfft(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_poly(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_midi(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_hux(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_ravlix(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_dspzun(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_rvxzun(t_querykind *kind, t_object **result);
/* Objects whose name ends in "~", and objects whose name begins "host.". */
KIV_EXPORT t_atom_long querykind_audio(t_querykind *kind, t_object **result);
KIV_EXPORT t_atom_long querykind_host(t_querykind *kind, t_object **result);
#endif

KIV_END_C

#endif
