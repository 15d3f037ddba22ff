/* Search path lists: the ordered folder lists that file lookup walks (the
   search path, start-up, help, action, default and support lists), how they
   are built from a folder and its subfolders, and the kiv object's path
   messages. Lists are changed on the main thread only and may be read from
   any thread: readers work on a snapshot that is never freed under them. */
#ifndef KIV_SEARCHPATH_H
#define KIV_SEARCHPATH_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A list of folders (opaque; the global ones live for the whole process). */
typedef struct _pathlist t_pathlist;

/* List type numbers accepted by path_addnamed / path_removenamed and
   path_getlist. 0 and 2 both name the start-up list. */
enum {
    PATHLIST_STARTUP = 0,
    PATHLIST_SEARCH = 1,
    PATHLIST_STARTUP_ALT = 2,
    PATHLIST_HELP = 3,
    PATHLIST_ACTION = 4,
    PATHLIST_DEFAULT = 5,
    PATHLIST_SUPPORT = 6
};

/* One node of a list, as copied out by path_getnodes. */
typedef struct _pathnode_info {
    short id;        /* the folder */
    short rootid;    /* the top folder it was added under */
    short parentid;  /* the folder it was found in; 0 for a top folder */
    short recursive; /* 1 when added with subfolders or found as one */
} t_pathnode_info;

#ifdef KIV_INTERNAL
/* The global list of that type, or null for an unknown type. */
KIV_EXPORT t_pathlist *path_getlist(long type);
#endif

/* ---- Building and editing (main thread) ---- */

/* Appends folder id as a top node and, when recursive, all its subfolders
   (depth first, each folder walked once). id 0 does nothing. A volume root
   with recursive set posts "cannot build search path from root directory"
   and adds nothing. */
KIV_EXPORT void path_build(t_pathlist *list, short id, short recursive);
/* path_build on the search list; a nonzero slot also records the folder's
   name in that user search-path slot with the label "<none>". */
KIV_EXPORT void path_addpath(short id, short recursive, short slot);
/* Builds the existing folder named into the start-up (0, 2), search (1) or
   help (3) list; other types do nothing. Answers the name lookup's result
   (0 found). */
KIV_EXPORT short path_addnamed(long type, const char *pathname, short recursive);
/* Remove every search-list node whose root is that folder. */
KIV_EXPORT void path_removepath(short id);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_removenamed(long type, const char *pathname);
#endif
KIV_EXPORT void path_removefromlist(t_pathlist *list, short id);
#ifdef KIV_INTERNAL
/* Removes the node with that id and, when flag is set, every node found
   under it (by parent, recursively). */
KIV_EXPORT void path_remove(t_pathlist *list, short id, short flag);
#endif
/* Appends folder id to the search list as a non-recursive node found under
   parent, rooted at the search list's first folder. */
KIV_EXPORT void path_addsearchpath(short id, short parent);

#ifdef KIV_INTERNAL
/* A new list holding the same nodes (marks cleared); *copy is null on
   failure. Answers 0 or -1. */
KIV_EXPORT short path_copylist(t_pathlist *list, t_pathlist **copy);
/* Empties a global list; frees a list made by path_copylist. */
KIV_EXPORT void path_freelist(t_pathlist *list);
#endif
KIV_EXPORT long path_listcount(t_pathlist *list);

/* ---- Reading (any thread) ---- */

/* Iteration: *id 0 gives the first node's id; otherwise the next one after
   the node with that id. 0 while there is one, -1 at the end. */
KIV_EXPORT short path_getnext(t_pathlist *list, short *id);
#ifdef KIV_INTERNAL
/* Copies at most max nodes in list order into out; answers the number of
   nodes in the list (which may exceed max). */
KIV_EXPORT long path_getnodes(t_pathlist *list, t_pathnode_info *out, long max);
#endif
/* The first search-list node whose own or parent id is key and whose folder
   is named name. 0 found, -1 not. */
KIV_EXPORT short path_nameinpath(const char *name, short key, short *id);
/* The first search-list node whose folder is named name. */
KIV_EXPORT short nameinpath(const char *name, short *id);
/* A named folder of the system ("init", "extensions", "interfaces", ...):
   under the application folder, the bundle's support folder, the support
   folder, then anywhere in the search path. 0 or -1. */
KIV_EXPORT short path_sysnameinpath(const char *name, short *id);

/* ---- Printing ---- */

#ifdef KIV_INTERNAL
/* Posts " %s" with each folder's absolute name in order. */
KIV_EXPORT void path_printlist(t_pathlist *list);
/* Posts " %s" with the folder path_sysnameinpath finds, or
   " <no named path>". */
KIV_EXPORT void path_printnamed(const char *name);
/* A new handle: each folder's absolute name and a newline, then a zero
   byte. Free with sysmem_freehandle. */
KIV_EXPORT char **path_tobuffer(t_pathlist *list);
#endif

/* ---- Start-up ---- */

#ifdef KIV_INTERNAL
/* Builds the search path from the support folder and the application folder
   (and, in a standalone, the bundle's Contents folder into the search and
   support lists), and binds the list symbols. Called once by path_init after
   the application folder and the default path are known. */
KIV_EXPORT void path_buildsearchpath(short standalone);
#endif
/* The support folder's id (0 in a standalone or before start-up). */
KIV_EXPORT short path_getsupportpath(void);
#ifdef KIV_INTERNAL
/* Makes the fast path cache (a previous one is freed) and adds every
   search-list folder to it. */
KIV_EXPORT void path_buildcache(void);
/* The fast path cache, or null before path_buildcache. */
KIV_EXPORT void *path_getcache(void);
/* The fast cache's signature of the folder, read under the cache's lock so
   any thread may ask: 0 with a text the caller frees (sysmem_freeptr), or -1
   with *text null when the folder is not cached or has no files. */
KIV_EXPORT long path_getfoldersignature(short id, char **text);
/* Called when a watched search-list folder changed: rescans its subfolders
   and refreshes its files in the fast cache. */
KIV_EXPORT void path_folderchanged(void *data, short id);
/* Frees every list and the fast cache (shut-down and tests). */
KIV_EXPORT void path_freelists(void);

/* The folders a patcher being built or the current project searches:
   answers the count; *ids is a new array (sysmem_freeptr) or null. */
KIV_EXPORT long path_getsearchpath_forcontext(long *count, short **ids);
#endif

/* ---- Messages of the kiv object ---- */

#ifdef KIV_INTERNAL
/* setsearchpath [slot] [path name [label]]: recursive (flags 1). */
KIV_EXPORT void path_msg_setsearchpath(long argc, const t_atom *argv);
/* setsearchpath_nonrecursive: the same without subfolders (flags 0). */
KIV_EXPORT void path_msg_setsearchpath_nonrecursive(long argc, const t_atom *argv);
KIV_EXPORT void path_msg_sethelppath(long argc, const t_atom *argv);
/* Posts every list ("-- startup paths:" ... "-- current default paths:"). */
KIV_EXPORT void path_msg_paths(void);
KIV_EXPORT void path_msg_dumppathcache(void);
/* Sends the application folder's name (with a final '/') as a message
   selector to the object bound to s. */
KIV_EXPORT void path_msg_sendapppath(symbol *s);
/* Posts "result is %d" and, on success, "filename is %s and vol is %d". */
KIV_EXPORT void path_msg_pathtest(long argc, const t_atom *argv);
#endif

KIV_END_C

#endif
