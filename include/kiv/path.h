/* Path IDs and the path table. A file is named by a path ID (a short standing
   for a folder) and a file name in that folder.
     ID < 0   a slot of the path table (slot n is ID -n); a folder keeps its
              ID until the process ends and the same folder always gets the
              same ID, however it is reached;
     ID 0     the default path (the folder set by path_setdefault);
     ID >= 10 an open collective's volume; the table knows nothing of them.
   IDs are never stored in documents: they differ from run to run.
   Any thread may make and look up IDs. */
#ifndef KIV_PATH_H
#define KIV_PATH_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Size of every path name buffer (names are at most 2,047 characters). */
#define MAX_PATH_CHARS 2048
/* Size of every file name buffer. */
#define MAX_FILENAME_CHARS 512

/* Slots of the table at start-up and how many are added when it is full. */
#define PATH_TABLE_INITIAL 1024
#define PATH_TABLE_GROW 512

/* First ID of a collective's volume. */
#define PATH_COLLECTIVE_FIRST 10

/* A file-system reference: the folder's or file's real absolute Linux path,
   symbolic links resolved. */
typedef struct _fsref {
    char path[MAX_PATH_CHARS];
} t_fsref;

#ifdef KIV_INTERNAL
/* Start-up: registers the search-path synchronisation class, reads the
   startup volume, makes the table and the application folder's ID, sets
   the default path to it and builds the search path. Called once. 0, or -1 when the application folder
   cannot be found. */
KIV_EXPORT short path_init(void);
/* Finds the application file (the executable) and its folder. 0 or -1. */
KIV_EXPORT short path_getappfileref(void);
#endif

/* ---- IDs from references and names ---- */

/* The ID of the folder a reference names; 0 when it is not a folder. */
KIV_EXPORT short path_fromfsref(const t_fsref *ref);
/* For a file (or a bundle) its folder's ID and its name; for a folder its own
   ID and an empty name (filename holds MAX_FILENAME_CHARS). 0 or -1. */
KIV_EXPORT short pathname_fromfsref(short *id, char *filename, const t_fsref *ref);
/* The reference of folder id (name null or empty) or of the existing file
   name in it. 0 or -1. */
KIV_EXPORT short path_tofsref(short id, const char *name, t_fsref *ref);
/* The folder's own name (MAX_FILENAME_CHARS) and its parent's ID (0 at the
   root). 0 or -1. */
KIV_EXPORT short path_getname(short id, char *name, short *parent);
/* The ID of the subfolder name of folder id. 0 or -1 (no such folder). */
KIV_EXPORT short path_getpath(short id, const char *name, short *subid);
/* The ID of the folder a symbol names: a full path name, or the name of a
   subfolder of folder id (bare or after "./"). 0 or -1 (no such folder, a
   file, or a name reaching out of folder id). */
KIV_EXPORT short path_makefromsymbol(short id, t_symbol *name, short *newid);
#ifdef KIV_INTERNAL
/* Nonzero when the folder is the root of its volume (also when it cannot be
   read). */
KIV_EXPORT short path_isroot(short id);
#endif

/* ---- names (canonical form VOLUME:/folders/file; out holds MAX_PATH_CHARS) ---- */

/* The absolute name of folder id (name null or empty) or of the file name in
   it; with check nonzero the file must exist. 0 or -1. */
KIV_EXPORT short path_topotentialname(short id, const char *name, char *out, short check);
/* path_topotentialname with the check. */
KIV_EXPORT short path_topathname(short id, const char *name, char *out);
#ifdef KIV_INTERNAL
/* The potential name as "/Volumes/VOLUME/folders/file" (also for the startup
   volume). At most 512 bytes with the NUL. 0 or -1. */
KIV_EXPORT short path_toabsolutesystempath(short id, const char *name, char *out);
/* The absolute name of the existing file as a new UTF-16 buffer (freed with
   sysmem_freeptr) and its length in units. 0 or -1. */
KIV_EXPORT short path_topotentialunicodename(short id, const char *name, uint16_t **utf16,
                                             long *length);
#endif
/* The folder ID and file name of an existing item (a folder gives its own ID
   and an empty name). filename holds MAX_FILENAME_CHARS. 0 or -1. */
KIV_EXPORT short path_frompathname(const char *pathname, short *id, char *filename);
/* As path_frompathname, but only the folder part must exist. 0 or -1. */
KIV_EXPORT short path_frompotentialpathname(const char *pathname, short *id, char *filename);
#ifdef KIV_INTERNAL
/* The UTF-16 name through path_frompathname (exists nonzero) or
   path_frompotentialpathname. 0 or -1. */
KIV_EXPORT short path_fromunicodepathname(const uint16_t *utf16, short *id, char *filename,
                                          short exists);
#endif
/* Resolves the link name in folder id in place: a folder target gives its ID
   and an empty name, a file target its folder's ID and its name. 0 or -1. */
KIV_EXPORT short path_resolvefile(char *name, short id, short *outid);

/* ---- the default path ---- */

/* Replaces the default list (searchpath.h) by folder id, with its subfolders
   when recursive. Only table IDs (negative) are accepted; others leave the
   list unchanged. */
KIV_EXPORT void path_setdefault(short id, short recursive);
/* The first folder of the default list, or 0 when it is empty. */
KIV_EXPORT short path_getdefault(void);
#ifdef KIV_INTERNAL
/* Nonzero when the default list was built with subfolders. */
KIV_EXPORT short path_getdefaultrecursive(void);
#endif

/* ---- fixed folders (0 when absent) ---- */

KIV_EXPORT short path_getapppath(void);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_contentspath(void);
#endif
/* (The support folder, path_getsupportpath, is in searchpath.h.) */
KIV_EXPORT short path_desktopfolder(void);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_userfolder(void);
KIV_EXPORT short path_userdocfolder(void);
/* "Kiv" in the documents folder, created when missing. */
KIV_EXPORT short path_userkivfolder(void);
/* This process's own temporary folder: made (empty) on first use, kept until
   path_deletetempfiles. A second running instance has its own. */
KIV_EXPORT short path_tempfolder(void);
/* Deletes this process's temporary folder and its contents (shut-down). */
KIV_EXPORT void path_deletetempfiles(void);
/* Nonzero in a standalone application. */
KIV_EXPORT short path_isstandalone(void);
#endif

/* ---- user search-path slots ---- */

/* type 1 writes user slot `slot` (negative: the first empty one); type 3
   sets the help folder name. 0 or -1. */
KIV_EXPORT short path_setprefstring(short type, short slot, const char *pathname, long flags,
                                    t_symbol *label);
/* type 1: the slot's path name ("<none>" when empty); type 3: the help name;
   type 0: "kiv-startup". 1 when the result is "<none>", else 0. */
KIV_EXPORT short path_getprefstring(short type, short slot, t_symbol **name);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_getpreflabel(short type, short slot, t_symbol **label);
KIV_EXPORT short path_getprefflags(short type, short slot, long *flags);
/* type 1: the number of the last slot in use (at least 1); 1 otherwise. */
KIV_EXPORT short path_getprefsize(short type);
KIV_EXPORT void path_saveprefpaths(void);
#endif
KIV_EXPORT void path_setpermanent(void);

#ifdef KIV_INTERNAL
/* Remote search-path synchronisation (nobox class "remotekivpathsync").
   The search list calls these for its top folders only. */
KIV_EXPORT void path_notifypathadded(short id, long recursive);
KIV_EXPORT void path_notifypathwillberemoved(short id);
#endif

KIV_END_C

#endif
