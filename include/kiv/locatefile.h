/* File lookup: finding the folder that holds a named file, through a name
   given as a path, open collectives, the current project, the default path,
   the fast path cache and the search lists, with retries that append the
   suffixes of the wanted file types.

   Results are 0 found, nonzero not found. Name buffers hold at least 512
   bytes: on success the name may be rewritten (the name as stored on disk, a
   suffixed name, or the last part of a path), on failure it is restored.
   Type lists: count 0 accepts any type; a negative count accepts any type
   but still runs the suffix retries. */
#ifndef KIV_LOCATEFILE_H
#define KIV_LOCATEFILE_H

#include "kiv/types.h"
#include "kiv/searchpath.h"

KIV_BEGIN_C

/* Lookup flags. */
enum {
    LOCATEFILE_NOCOLLECTIVES = 1, /* do not search open collectives by name */
    LOCATEFILE_RESTRICTED = 2     /* collectives, path names and support list only */
};

KIV_EXPORT short locatefile_extended(char *name, short *outpath, t_fourcc *outtype,
                                     const t_fourcc *types, short count);
#ifdef KIV_INTERNAL
KIV_EXPORT short locatefile_extended_flags(char *name, short *outpath, t_fourcc *outtype,
                                           const t_fourcc *types, short count, long flags);
/* The search without projects, taking the application's folder as the
   default path (for the calling thread only). */
KIV_EXPORT short locatefile_extended_flags_appdefault(char *name, short *outpath, t_fourcc *outtype,
                                                      const t_fourcc *types, short count, long flags);
#endif
/* A patcher by exact name ("kivb" or "TEXT"); *binflag 1 for "kivb". */
KIV_EXPORT short locatefile(char *name, short *outpath, short *binflag);
/* The default path, then the search path, folder by folder; aliases are
   not accepted. */
KIV_EXPORT short locatefilelist(char *name, short *outpath, t_fourcc *outtype,
                                const t_fourcc *types, short count);
/* A name given as a path, collectives, then the given list. */
KIV_EXPORT short locatefile_pathlist(t_pathlist *list, char *name, short *outpath,
                                     t_fourcc *outtype, const t_fourcc *types, short count);
/* One type (0 for any) and an optional creator (0 for any). */
KIV_EXPORT short locatefiletype(char *name, short *outpath, t_fourcc type, t_fourcc creator);

/* ---- Steps (also used by the file operations) ---- */

#ifdef KIV_INTERNAL
/* Checks name in folder: exists, alias followed when follow (name and
   *target then become the target's), creator and type list. 0 found. */
KIV_EXPORT short path_findfile(char *name, short folder, short *target, t_fourcc *outtype,
                               const t_fourcc *types, t_fourcc creator, short count, short follow);
/* The folders of list in order, each with the name given. */
KIV_EXPORT short path_searchfilelist(t_pathlist *list, char *name, short *outpath,
                                     t_fourcc *outtype, const t_fourcc *types, t_fourcc creator,
                                     short count, short follow);
/* A name holding a separator or a relative prefix, taken as a path name:
   *outpath and name become its folder and last name (a folder gives itself
   and an empty name). Nonzero when the name is not a path or not found. */
KIV_EXPORT short path_searchpathname(char *name, short *outpath, t_fourcc *outtype,
                                     const t_fourcc *types, t_fourcc creator, short count);
/* Suffix retries over list: each type's suffixes (help formats skipped)
   appended in turn; the first hit rewrites name. */
KIV_EXPORT short path_pathlistextendedsearch(t_pathlist *list, char *name, short *outpath,
                                             t_fourcc *outtype, const t_fourcc *types,
                                             short count);
/* The same over the open collectives. */
KIV_EXPORT short path_xpcollextendedsearch(char *name, short *outpath, t_fourcc *outtype,
                                           const t_fourcc *types, short count, long *weak);
#endif

KIV_END_C

#endif
