/* Finding boxes by id, scripting name, path and moniker; walking a patcher
   and its subpatchers; naming boxes and patchers; the small questions other
   parts ask a patcher and the filters over lists of boxes. Main thread only. */
#ifndef KIV_JPATCHERQUERY_H
#define KIV_JPATCHERQUERY_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_rect */

KIV_BEGIN_C

struct _hashtab;
struct _dictionary;

/* ---- Box lookup ---- */

#ifdef KIV_INTERNAL
/* The box whose id is `id`, or null. */
KIV_EXPORT t_object *jpatcher_getboxfromid(t_object *patcher, symbol *id);
/* As above; an id ending in ".N" (N > 0) may select instance N of a poly~
   box, written to *instance (set to null first). Null without `instance`. */
KIV_EXPORT t_object *jpatcher_getboxfromid_ex(t_object *patcher, symbol *id, t_object **instance);
/* The box with that scripting name, or null. */
KIV_EXPORT t_object *jpatcher_getnamedbox(t_object *patcher, symbol *name);
KIV_EXPORT t_object *jpatcher_getnamedbox_ex(t_object *patcher, symbol *name, t_object **instance);
/* The box's object when it is a patcher, a poly~'s first instance, else null. */
KIV_EXPORT t_object *jpatcher_subpatcherfrombox(t_object *box);
#endif
/* Id paths ("a::b" of box ids). */
KIV_EXPORT t_object *jpatcher_resolvebox_boxpath(t_object *patcher, symbol *path);
#ifdef KIV_INTERNAL
/* `elements` ends with a null entry. */
KIV_EXPORT t_object *jpatcher_resolvebox_boxpath_symarray(t_object *patcher, symbol **elements);
#endif
KIV_EXPORT t_object *jpatcher_resolveobj_boxpath(t_object *patcher, symbol *path);
/* Scripting-name paths; "parent" and a leading "global" are understood.
   *attribute names an attribute of the box's object reached by the last
   element; *owner the patcher the box was found in. */
KIV_EXPORT t_object *jpatcher_resolvebox(t_object *patcher, symbol *name, symbol **attribute);
KIV_EXPORT t_object *jpatcher_resolvebox_ex(t_object *patcher, symbol *name, symbol **attribute, t_object **owner);
KIV_EXPORT t_object *jpatcher_resolveobj(t_object *patcher, symbol *name, symbol **attribute);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jpatcher_resolvebox_symarray(t_object *patcher, symbol **elements, symbol **attribute);
KIV_EXPORT t_object *jpatcher_resolvebox_symarray_ex(t_object *patcher, symbol **elements, symbol **attribute,
                                                     t_object **owner);
#endif
KIV_EXPORT t_object *jpatcher_resolvepatcher(t_object *patcher, symbol *name);
#ifdef KIV_INTERNAL
/* A new read-only moniker dictionary for a cord, a box or the object in a
   box; null when nothing names it. The caller frees it. */
KIV_EXPORT struct _dictionary *jpatcher_monikerforobject(t_object *patcher, t_object *object);
KIV_EXPORT t_object *jpatcher_objectformoniker(t_object *patcher, t_object *moniker);
/* Object atom: moniker or object; symbol atom: box id; else null. */
KIV_EXPORT t_object *jpatcher_boxfromatom(t_object *patcher, t_atom *a);
/* The named boxes and every box downstream of them, in box-list order, as
   a new atom array (freed by the caller). 0, or -1 for a missing argument. */
KIV_EXPORT long jpatcher_findconnected(t_object *patcher, long count, t_atom *atoms, long *resultcount,
                                       t_atom **result);
#endif

/* ---- Traversal and iteration ---- */

enum {
    ITERATE_SUBPATCHERS = 1,
    ITERATE_OBJECTS_ONLY = 2,
    ITERATE_BOXES = 4,
    ITERATE_BOX_NAMESPACE_ONLY = 8,
    ITERATE_PATCHERS_TOO = 16
};
enum { TRAVERSE_SKIP_FILES = 1, TRAVERSE_AFTER = 2, TRAVERSE_PRUNE = 4 };
enum { FIND_CLASS = 1, FIND_TEXT = 2, FIND_VARNAME = 4, FIND_MATCHCASE = 0x10000, FIND_WHOLE = 0x20000 };

/* Iteration function: (data, box or object); nonzero stops. */
typedef long (*t_jpatcher_iterfn)(void *data, t_object *item);
/* Traversal function: (patcher, data); nonzero stops (or prunes). */
typedef long (*t_jpatcher_travfn)(t_object *patcher, void *data);

#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jpatcher_iterate(t_object *patcher, t_jpatcher_iterfn fn, void *data, long flags, long *stopped);
KIV_EXPORT void jpatcher_traverse_flags(t_object *patcher, t_jpatcher_travfn fn, void *data, long *result, long flags);
KIV_EXPORT void jpatcher_traverse(t_object *patcher, t_jpatcher_travfn fn, void *data, long *result);
/* Skips patchers already in `table` (keys are the patchers) and adds each
   one it visits. 0. */
KIV_EXPORT long jpatcher_traverseunique(t_object *patcher, t_jpatcher_travfn fn, void *data, struct _hashtab *table,
                                        long *result);
KIV_EXPORT void jpatcher_traverseclear(t_object *patcher);
KIV_EXPORT long jpatcher_subtraverse(t_object *patcher, t_jpatcher_travfn fn, void *data, long flags,
                                     struct _hashtab *table);

/* "find": box ids of this patcher that match (symbol atoms) and, for other
   patchers holding matches, pairs of patcher id and count. -1 for a missing
   argument, else 0; arrays with no entry are not made. */
KIV_EXPORT long jpatcher_find(t_object *patcher, const char *text, long flags, long *boxcount, t_atom **boxids,
                              long *patchercount, t_atom **patchercounts);
/* Up to `maxcount` boxes nearest below `box`; `excluded` is null or class
   names ended by the empty symbol. 0, or -1 for a missing argument. */
KIV_EXPORT long jpatcher_getneighbors(t_object *patcher, t_object *box, long flags, long maxcount, symbol **excluded,
                                      long *count, t_atom **boxes);
KIV_EXPORT void jpatcher_notifypreview(t_object *patcher, symbol *name);
KIV_EXPORT void jpatcher_setrock(t_object *patcher, symbol *ignored, long argc, t_atom *argv);

/* Edit locks over the patcher and all subpatchers. */
KIV_EXPORT void jpatcher_noedit(t_object *patcher);
KIV_EXPORT void jpatcher_setnoedit(t_object *patcher, long flag);
KIV_EXPORT void jpatcher_allowedit(t_object *patcher, symbol *word);
KIV_EXPORT void jpatcher_setabstraction(t_object *patcher, long flag);
KIV_EXPORT void jpatcher_applyedit(t_object *patcher);
KIV_EXPORT long jpatcher_setabstraction_fun(t_object *patcher, void *flag);
KIV_EXPORT long jpatcher_noedit_fun(t_object *patcher, void *unused);
KIV_EXPORT long jpatcher_allowedit_fun(t_object *patcher, void *unused);
KIV_EXPORT long jpatcher_allowmod_fun(t_object *patcher, void *unused);
#endif

/* ---- Naming ---- */

KIV_EXPORT symbol *jpatcher_uniqueboxname(t_object *patcher, symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *jpatcher_uniqueglobalpatchername(t_object *patcher, symbol *name);
KIV_EXPORT long jpatcher_beginlognamechanges(t_object *patcher);
KIV_EXPORT void jpatcher_endlognamechanges(t_object *patcher);
/* Splits "a::b" into a new null-ended symbol array; answers the count. */
KIV_EXPORT long jpatcher_namepath_symarray_new(const char *path, symbol ***array);
KIV_EXPORT void jpatcher_namepath_symarray_free(symbol **array);
/* 1 when a sorts before or equal to b. */
KIV_EXPORT long jpatcher_string_cmpfn(const char *a, const char *b);
KIV_EXPORT void jpatcher_extension(t_object *patcher, char *buffer, long size);

/* File paths of a patcher ("" when it has none) and its one-line description. */
KIV_EXPORT symbol *jpatcher_getpathname(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getfilepath(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getrealfilepath(t_object *patcher);
KIV_EXPORT void jpatcher_getdescription(t_object *patcher, char *buffer, long size);
/* Sends "pupdate" (box, subpatcher) for subpatchers loaded from `filename`. 0. */
KIV_EXPORT long jpatcher_classupdate(t_object *patcher, symbol *filename);
/* The first patcher object, at any depth, whose filename is `filename`. */
KIV_EXPORT t_object *jpatcher_findnamedsubpatcher(t_object *patcher, symbol *filename);
KIV_EXPORT long jpatcher_findnamedsubpatcher_iterfun(t_object *object, symbol *filename, t_object **found);
KIV_EXPORT long jpatcher_setenable_iterfun(void *value, t_object *object);
KIV_EXPORT long jpatcher_notifypreview_fun(void *name, t_object *object);
#endif

/* ---- Queries ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long jpatcher_getcount(t_object *patcher);
KIV_EXPORT t_object *jpatcher_getnthobject(t_object *patcher, long n);
KIV_EXPORT t_object *jpatcher_getfirstline(t_object *patcher);
KIV_EXPORT long jpatcher_getbgcount(t_object *patcher);
KIV_EXPORT long jpatcher_getfgcount(t_object *patcher);
KIV_EXPORT t_int16 jpatcher_getvol(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getfilename(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getkivclass(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getpatcherid(t_object *patcher);
KIV_EXPORT long jpatcher_getnoedit(t_object *patcher);
KIV_EXPORT long jpatcher_save_disabled(t_object *patcher);
KIV_EXPORT long jpatcher_saveas_disabled(t_object *patcher);
KIV_EXPORT t_object *jpatcher_getparentpatcher(t_object *patcher);
KIV_EXPORT symbol *jpatcher_getparentclass(t_object *patcher);
KIV_EXPORT t_object *jpatcher_gettoppatcher(t_object *patcher);
/* The box holding `object` (its "#B" obex entry), or null. */
KIV_EXPORT t_object *jpatcher_getjboxfromobj(t_object *patcher, t_object *object);
KIV_EXPORT t_object *jpatcher_frompatcherid(symbol *id);
KIV_EXPORT void jpatcher_setoffset(t_object *patcher, double x, double y);
KIV_EXPORT void jpatcher_getoffset(t_object *patcher, double *x, double *y);
KIV_EXPORT void jpatcher_clearlinecount(t_object *patcher);
KIV_EXPORT void jpatcher_clearsetfont(t_object *patcher);
KIV_EXPORT long jpatcher_clearvisited(t_object *patcher);
KIV_EXPORT void jpatcher_setobexprototype(t_object *object);

/* The new-object log. */
KIV_EXPORT void jpatcher_beginlognewobjects(t_object *patcher);
KIV_EXPORT void jpatcher_endlognewobjects(t_object *patcher);
KIV_EXPORT long jpatcher_getnewobjectssize(t_object *patcher);
KIV_EXPORT long jpatcher_getnewobjects(t_object *patcher, long *count, t_atom **atoms);
KIV_EXPORT long jpatcher_obtrusiveerror_count(t_object *patcher);
#endif

/* Filters: keep, in order, the atoms whose object passes; *count is updated.
   0, or -1 for a missing argument (nothing changes). */
typedef long (*t_jpatcher_selectorfn)(t_object *object, void *arg);
#ifdef KIV_INTERNAL
KIV_EXPORT long jpatcher_ptintersectsboxrect(t_object *patcher, long *count, t_atom *atoms, t_pt point,
                                             symbol *rectname);
KIV_EXPORT long jpatcher_rectintersectsboxrect(t_object *patcher, long *count, t_atom *atoms, t_rect rect,
                                               symbol *rectname);
KIV_EXPORT long jpatcher_understands(t_object *patcher, long *count, t_atom *atoms, symbol *message);
/* op 0 equal, -1 less than, 1 at least; `invert` flips the answer. */
KIV_EXPORT long jpatcher_queryattr(t_object *patcher, long *count, t_atom *atoms, symbol *attrname, long op,
                                   long invert, long valuecount, t_atom *values);
KIV_EXPORT long jpatcher_apply_selector(t_object *patcher, long *count, t_atom *atoms, t_jpatcher_selectorfn test,
                                        void *arg);
KIV_EXPORT long jpatcher_excludemarkedboxes(t_object *patcher, long *count, t_atom *atoms);
/* 0 and nothing done for count 0; -1 for missing atoms or destination. */
KIV_EXPORT long atom_copyargv(long count, t_atom *atoms, t_atom **destination);

/* Per-element tests for list searches (nonzero: match). */
KIV_EXPORT long jpatcher_findbox(t_object *box, t_object *object);
KIV_EXPORT long jpatcher_findnamedpatcher(t_object *patcher, symbol *name);
KIV_EXPORT long jpatcher_findnamedextern(t_object *object, symbol *classname);
/* The box's text record has exactly these atoms (type and value). */
KIV_EXPORT long jpatcher_atombuf_match(t_object *box, long count, t_atom *atoms);
/* Detaches from the old project, attaches to `project` (may be null). */
KIV_EXPORT void jpatcher_setproject(t_object *patcher, t_object *project);
KIV_EXPORT void jpatcher_updatedependencies(t_object *patcher);
/* The patcher's parameter hub (made when flag is nonzero and the parameter
   system is present); null when it has none. */
KIV_EXPORT t_object *jpatcher_gethub(t_object *patcher, long flag);

/* Per-box steps of a path update: "box_updatepath" to a box, "updatepath"
   to an object, and both as the box and its object answer them (an object
   with neither and a class attribute "file" sets the file again). Each
   answers 0. */
KIV_EXPORT long jpatcher_box_updatepath_iterfun(void *data, t_object *box);
KIV_EXPORT long jpatcher_obj_updatepath_iterfun(void *data, t_object *object);
KIV_EXPORT long jpatcher_objbox_updatepath_iterfun(void *data, t_object *box);
/* After folders moved: finds the patcher's file again and updates the file
   paths of its boxes, then of its subpatchers' boxes; a patcher whose file
   now lies elsewhere is reloaded later and its subpatchers skipped.
   Answers 1 when the patcher itself is to be reloaded, else 0. */
KIV_EXPORT long jpatcher_updatepathids(t_object *patcher);
KIV_EXPORT long jpatcher_updateobjectpaths(t_object *patcher);
/* Finds the patcher's file on the search path again: 1 when it now lies in
   another folder than oldpath (its reload is then deferred), else 0. */
KIV_EXPORT long jpatcher_resolvepath(t_object *patcher, short oldpath);
/* Reloads the patcher from its changed file through its holder's "pupdate". */
KIV_EXPORT void jpatcher_filechanged(t_object *patcher);
KIV_EXPORT void jpatcher_pupdate(t_object *patcher, t_object *object, t_object *arg);

/* Patcher-class methods of these parts. */
KIV_EXPORT void jpatcher_lookup_addmethods(struct kivclass *c);
#endif

KIV_END_C

#endif
