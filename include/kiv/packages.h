/* Package folders: the package roots, sub-path lists across all packages,
   the packages' part of the search path, and the watcher of the roots. */
#ifndef KIV_PACKAGES_H
#define KIV_PACKAGES_H

#include "kiv/types.h"
#include "kiv/linklist.h"
#include "kiv/dictionary.h"

KIV_BEGIN_C

/* At most this many roots; the roots array ends with a 0 after them. */
#define PACKAGES_MAXROOTS 15

/* A file found in a package subfolder (owned by the dictionary holding it). */
typedef struct packages_file {
    t_object pf_obj;
    symbol *pf_filename; /* with suffix */
    symbol *pf_name;     /* without suffix */
    short pf_path;       /* folder holding the file */
} t_packages_file;

#ifdef KIV_INTERNAL
/* The subfolders name of every package, as path IDs (items are plain
   numbers: read them as (short)(t_ptr_int)item). first: 0 none; negative:
   that path ID first; positive: the application's own system folder name
   first, when there is one. The caller frees the list (object_free).
   The name "." gives the package folders themselves. */
KIV_EXPORT t_linklist *packages_createsubpathlist(const char *name, long first);
/* Adds the content subfolders of every package to the search path. */
KIV_EXPORT void packages_path_build(void);
/* The folder of the package named exactly name, or 0. */
KIV_EXPORT short packages_getpackagepath(const char *name);
/* Files whose suffix (from the last '.') equals suffix exactly, from the
   subfolders name of every package: a dictionary keyed by base name holding
   t_packages_file objects (first found wins, later ones are warned about),
   and the list of folders searched. Either out may be null. Returns 0. */
KIV_EXPORT long packages_getsubpathcontents(const char *name, const char *suffix, long first,
                                            t_linklist **list, t_dictionary **dict);
/* Nothing to do on this platform. */
KIV_EXPORT void packages_initsupportfolder(void);
/* The package roots (found at the first request): up to
   PACKAGES_MAXROOTS path IDs followed by a 0. */
KIV_EXPORT const short *packages_getroots(void);
#endif

KIV_END_C

#endif
