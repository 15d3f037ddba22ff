/* Dependency lists: every file a patcher needs (its declared dependencies,
   external bundles, abstractions, files its objects declare through file
   usage records, folders), found by walking its boxes and the patcher files
   they load, with the folder, date, size and sources of each. File usage
   records are the messages objects append to a buffer in "fileusage".
   Main thread only. */
#ifndef KIV_DEPENDENCYLIST_H
#define KIV_DEPENDENCYLIST_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _atomarray;
struct kivclass;

/* Flags of a dependency. */
enum {
    DEPENDENCY_FLAG_EXPLICIT = 1,      /* the patcher's own declared dependency */
    DEPENDENCY_FLAG_FROMONLYFOLDER = 2 /* reached only through a folder dependency */
};

/* Build flags of dependencylist_buildcollective. */
enum {
    DEPENDENCYLIST_BUILD_NOFACTORY = 1,   /* leave out externals excluded from collectives */
    DEPENDENCYLIST_BUILD_LOWPRIORITY = 2  /* every added entry low priority (entry flag 32) */
};

/* One file (or folder) a patcher needs ("dependency", class of "nobox"). */
typedef struct _dependency {
    t_object ob;
    symbol *name;
    t_int32 type;                 /* four-char code; 'fold' for a folder; 0 unknown */
    struct _atomarray *sources;   /* symbols, each once, in order of arrival; owned */
    t_atom_long flags;
    short path;                   /* 0 when not found */
    t_atom_ulong diskdate;        /* seconds since 1904; 0 when not found */
    t_atom_long disksize;
} t_dependency;

/* The list of what a patcher needs ("dependencylist", class of "nobox"). */
typedef struct _dependencylist {
    t_object ob;
    t_object *patcher;               /* not owned */
    struct _linklist *dependencies;  /* owned, in order of discovery */
    symbol *currentsource;
    t_atom_long foldermode;          /* 1 while a folder's contents are added */
    struct _linklist *previous;      /* the list before the refresh under way */
    void *index;                     /* private: names of dependencies, and of previous */
    void *previousindex;
} t_dependencylist;

#ifdef KIV_INTERNAL
/* The two classes in "nobox" (once; later calls do nothing). */
KIV_EXPORT void dependency_initclass(void);
KIV_EXPORT void dependencylist_initclass(void);

KIV_EXPORT t_dependency *dependency_new(symbol *name, t_fourcc type);
/* Appends a source not yet present. */
KIV_EXPORT void dependency_addsource(t_dependency *d, symbol *source);

/* A new list of the patcher, filled (refreshed) at once. */
KIV_EXPORT t_dependencylist *dependencylist_new(t_object *patcher);
/* Rebuilds the list; unchanged patcher files are not loaded again. */
KIV_EXPORT void dependencylist_refresh(t_dependencylist *x);
KIV_EXPORT long dependencylist_getsize(t_dependencylist *x);
/* Counted as dependencylist_buildcollective with these flags tries to add. */
KIV_EXPORT long dependencylist_getfilteredsize(t_dependencylist *x, long flags);
KIV_EXPORT t_dependency *dependencylist_getindex(t_dependencylist *x, long index);
/* The dependency matching name (listed name, or name plus a suffix of one of
   the types), or null. */
KIV_EXPORT t_dependency *dependencylist_getnamed(t_dependencylist *x, symbol *name, const t_fourcc *types,
                                                 short count);
KIV_EXPORT void dependencylist_funall(t_dependencylist *x, method fun, void *arg);
/* The central add: finds or makes the dependency, adds flags and source,
   investigates a new one unless noinvestigate. */
KIV_EXPORT t_dependency *dependencylist_adddependency(t_dependencylist *x, symbol *name, short path,
                                                      const t_fourcc *types, short count, long flags,
                                                      symbol *source, long noinvestigate);
/* Whether the class file's bundle marks it factory or excluded from
   collectives ("ov9factoryexternal" / "ov9excludefromcollectives" "yes"). */
KIV_EXPORT long dependencylist_excludedextern(symbol *filename);
/* Writes the patcher (main entry, flags 17) and every listed file into the
   collective being written; 0, or -1 when collective is not one being
   written. */
KIV_EXPORT long dependencylist_buildcollective(t_dependencylist *x, t_object *collective, long flags);

/* How many patcher files the lists loaded (primload) since start: lets a
   caller see that a refresh read no unchanged file again. */
KIV_EXPORT t_atom_long dependencylist_loadcount(void);
#endif

/* ---- File usage records (appended to the buffer of a "fileusage" call) ---- */
KIV_EXPORT void fileusage_addfile(void *buffer, long flags, const char *name, short path);
KIV_EXPORT void fileusage_addfiletype(void *buffer, long flags, const char *name, short path, t_fourcc type);
KIV_EXPORT void fileusage_addfilename(void *buffer, long flags, const char *name);
KIV_EXPORT void fileusage_addpathname(void *buffer, long flags, const char *name);
KIV_EXPORT void fileusage_copyfolder(void *buffer, const char *name, long recursive);
KIV_EXPORT void fileusage_makefolder(void *buffer, const char *name);
#ifdef KIV_INTERNAL
/* Prepares name (512 bytes) and *path as a record holds them. */
KIV_EXPORT void fileusage_preparefilename(char *name, short *path);
#endif

/* ---- A patcher's explicit dependencies (entries {name, type}) ---- */
struct _dictionary;
#ifdef KIV_INTERNAL
/* 0; -1 without a patcher, for a duplicate or out of memory. */
KIV_EXPORT long jpatcher_adddependency(t_object *patcher, symbol *name, t_fourcc type);
KIV_EXPORT long jpatcher_getdependencyindex(t_object *patcher, symbol *name, t_fourcc type);
KIV_EXPORT long jpatcher_removedependency(t_object *patcher, symbol *name, t_fourcc type);
KIV_EXPORT long jpatcher_removedependencyat(t_object *patcher, long index);
KIV_EXPORT long jpatcher_getnumdependencies(t_object *patcher);
KIV_EXPORT long jpatcher_getdependencyat(t_object *patcher, long index, symbol **name, t_fourcc *type);
KIV_EXPORT long jpatcher_setdependencyat(t_object *patcher, long index, symbol *name, t_fourcc type);
KIV_EXPORT void jpatcher_cleardependencies(t_object *patcher);
/* List-search test: entry is a dependency entry, wanted one too (type 0
   matches any). */
KIV_EXPORT long jpatcher_finddependency(void *entry, void *wanted);
KIV_EXPORT long jpatcher_savedependencies(t_object *patcher, struct _dictionary *d);
KIV_EXPORT long jpatcher_restoredependencies(t_object *patcher, struct _dictionary *d);
/* The "dependency" message. */
KIV_EXPORT void jpatcher_dependency(t_object *patcher, symbol *s, long argc, t_atom *argv);
/* The patcher's dependency list object, made on first use. */
KIV_EXPORT t_dependencylist *jpatcher_getdependencylist(t_object *patcher);
KIV_EXPORT void jpatcher_cleardependencylist(t_object *patcher);
/* Builds a collective of the patcher's dependencies (save dialog, writer). */
KIV_EXPORT void jpatcher_builddependencies(t_object *patcher);
/* "listfiles": a "jed" text window listing externals and subpatcher files. */
KIV_EXPORT void jpatcher_listfiles(t_object *patcher);
/* Appends object to list when its class is an outside external not yet in
   it; 0. */
KIV_EXPORT long jpatcher_unique3rdpartyexternslist(struct _linklist *list, t_object *object);
/* Registers the patcher's dependency messages. */
KIV_EXPORT void jpatcher_dependencies_addmethods(struct kivclass *c);

/* ---- Controller operations (undoable) ---- */
KIV_EXPORT long jpatchercontroller_adddependency_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_removedependency_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_setdependency_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_restoredependencies_imp(t_object *controller, symbol *s, long argc,
                                                           t_atom *argv);
KIV_EXPORT long jpatchercontroller_adddependency(t_object *controller, symbol *name, t_fourcc type);
KIV_EXPORT long jpatchercontroller_removedependencyat(t_object *controller, long index);
KIV_EXPORT long jpatchercontroller_setdependencyat(t_object *controller, long index, symbol *name, t_fourcc type);
KIV_EXPORT long jpatchercontroller_cleardependencies(t_object *controller);
#endif
struct _jundo_commandgroup;
#ifdef KIV_INTERNAL
KIV_EXPORT long jpatchercontroller_savedependencies(t_object *controller, struct _jundo_commandgroup *group);
/* Registers the controller's dependency methods. */
KIV_EXPORT void jpatchercontroller_dependencies_addmethods(struct kivclass *c);
#endif

KIV_END_C

#endif
