/* Writing collectives (the format functions are declared in collective.h):
   files, memory blocks and external bundles added as entries, bundles written
   back into folders, the merge of a collective's entries with files of the
   same names on disk, and the per-type encryptor registry.

   Names that become entry names or files on disk never leave the folder
   they are meant for: a name with a ".." or "." part, an empty part, a
   leading "/" or a NUL is refused. A bundle folder is written beside its
   target and swapped in whole; a file on disk is only replaced once a copy of
   it was saved in the merge's "discarded" folder.

   An external bundle ("iLaX", suffix ".kvo") is stored as these entries, all
   with the flags and date given (BASE: the bundle name without ".kvo"):
     NAME.kvo         "iLaX"  4 zero bytes (placeholder)
     BASE/zipfile     0       the whole bundle zipped by "kivzlib"
     BASE/executable  0       Contents/Linux-x86_64/BASE.so
     BASE/plist       0       Contents/Info.plist
     BASE/resource    0       Contents/Resources/BASE.rsrc
     BASE/resfile/F   0       each file F of Contents/Resources
     BASE.kve, BASE.kve64     "xdll", "kv64": Windows builds found on the
                              search path
   Main thread only. */
#ifndef KIV_COLLECTIVEWRITE_H
#define KIV_COLLECTIVEWRITE_H

#include "kiv/collective.h"
#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- format helpers not declared with the reader ---- */

/* Writes a chunk whose data fn writes: a head with length 0, then fn, then
   the real length. 0 or an error code. */
typedef short (*t_xpcoll_chunkwriter)(t_xpcoll *x, void *arg);
#ifdef KIV_INTERNAL
KIV_EXPORT short xpcoll_writechunk(t_xpcoll *x, t_fourcc type, t_xpcoll_chunkwriter fn, void *arg);
/* Moves the write position by offset, or to pos. 0, or -1. */
KIV_EXPORT short xpcoll_seek(t_xpcoll *x, t_int64 offset);
KIV_EXPORT short xpcoll_seekto(t_xpcoll *x, t_int64 pos);
#endif

/* ---- adding entries ---- */

#ifdef KIV_INTERNAL
/* The handle's bytes as a new entry (encrypted when an encryptor is
   registered for the type); flag 2 added when restype is not 0. The entry,
   or null (unsafe name, write error, encryptor without "encrypt"). */
KIV_EXPORT t_xpcentry *xpcoll_addhandle(t_xpcoll *x, t_handle h, const char *filename, t_fourcc type,
                                        t_fourcc restype, short resid, long flags, t_atom_ulong date);
/* The open file's bytes from its position to its end. */
KIV_EXPORT t_xpcentry *xpcoll_addfilehandle(t_xpcoll *x, const char *filename, t_sysfile *f, t_fourcc type,
                                            t_atom_ulong date, long flags);
/* A file of folder path under entryname: "iLaX" adds the bundle's pieces and
   its Windows builds, "rsrc" a resource file, any other type the file's
   bytes. 0, or the open error. */
KIV_EXPORT short xpcoll_addfile(t_xpcoll *x, const char *srcname, const char *entryname, short path,
                                t_fourcc type, t_atom_ulong date, long flags);
KIV_EXPORT short xpcoll_addmachoextern(t_xpcoll *x, const char *bundle, short path, t_atom_ulong date,
                                       long flags);
/* 1 when "kivzlib" zipped the bundle and the zip was added, else 0. */
KIV_EXPORT long xpcoll_zipmachoextern(t_xpcoll *x, const char *bundle, short path, t_atom_ulong date,
                                      long flags);
/* type "kv64" (BASE.kve64) or "xdll" (BASE.kve); other types do nothing. */
KIV_EXPORT short xpcoll_addwinextern(t_xpcoll *x, const char *basename, long flags, t_fourcc type);
/* Resource files do not exist here: error "can't open %s", -1. */
KIV_EXPORT short xpcoll_addresfile(t_xpcoll *x, const char *filename, short path, t_fourcc type,
                                   t_atom_ulong date);
/* An entry covering the whole open file from offset, nothing written:
   flags 1, date 0. */
KIV_EXPORT t_xpcentry *xpcoll_addentry(t_xpcoll *x, const char *filename, t_fourcc type, t_sysfile *f,
                                       t_int32 offset);
/* Copies an entry (or every entry) into a collective being written. 0 or -1. */
KIV_EXPORT short xpcoll_copyentry(t_xpcentry *e, t_xpcoll *dst);
KIV_EXPORT short xpcoll_duplicate(t_xpcoll *src, t_xpcoll *dst);
#endif

/* ---- external bundles back to disk ---- */

#ifdef KIV_INTERNAL
/* Nonzero when the "BASE/zipfile" piece was unzipped into destpath. */
KIV_EXPORT long xpcoll_unzipmachoextern(t_xpcoll *x, const char *filename, short destpath);
/* Copies the entry's bundle folder found on disk (in its disk path) into
   destpath. 0, or -1 when it is not there. */
KIV_EXPORT short xpcoll_copymachoextern(void *ignored, t_xpcentry *e, short destpath);
#endif

/* ---- merge ---- */

enum {
    XPCOLL_MERGE_MAINPATCHER = 1, /* the main patcher entry takes part */
    XPCOLL_MERGE_DEVICEFOLDER = 2 /* write into the device files folder unless the disk file is in it */
};
enum {
    XPCENTRY_ACTION_UNKNOWN = 0,
    XPCENTRY_ACTION_SKIP = 1,
    XPCENTRY_ACTION_USECOLLECTIVE = 2,
    XPCENTRY_ACTION_USEDISK = 3
};

#ifdef KIV_INTERNAL
/* Chooses every entry's merge action; answers 2 x (a low-priority entry has
   no disk file) + 1 x (the collective has low-priority entries). */
KIV_EXPORT long xpcoll_initmerge(t_xpcoll *x, long mergeflags);
/* Writes the chosen versions under the folder basefolder/foldername; 0. */
KIV_EXPORT long xpcoll_merge(t_xpcoll *x, t_object *client, short basefolder, const char *foldername,
                             long mergeflags);
KIV_EXPORT long xpcoll_numconflicts(t_xpcoll *x);
KIV_EXPORT long xpcoll_numunresolvedconflicts(t_xpcoll *x);
KIV_EXPORT long xpcoll_nummergeaction(t_xpcoll *x, long action);
KIV_EXPORT long xpcoll_nummergeactionusecollective(t_xpcoll *x);
KIV_EXPORT long xpcoll_nummergeactionusedisk(t_xpcoll *x);
KIV_EXPORT void xpcoll_updatenumconflicts(t_xpcoll *x);
KIV_EXPORT void xpcoll_dirtynumconflicts(t_xpcoll *x);
/* 1 no disk file, 3 disk newer, 2 collective newer, 5 same, 4 same date and
   another size. */
KIV_EXPORT long xpcentry_mergestate(t_xpcentry *e);
KIV_EXPORT long xpcentry_mergeaction(t_xpcentry *e);
KIV_EXPORT void xpcentry_setmergeaction(t_xpcentry *e, long action);
KIV_EXPORT long xpcentry_isconflict(t_xpcentry *e);
KIV_EXPORT long xpcentry_isunresolvedconflict(t_xpcentry *e);
/* The merge methods of the collective class ("initmerge", "merge",
   "numconflicts", "numunresolvedconflicts", "nummergeaction",
   "nummergeactionusecollective", "nummergeactionusedisk"), added to the
   class before it is registered. */
KIV_EXPORT void xpcoll_addmergemethods(t_class *c);
#endif

/* ---- encryptors ---- */

#ifdef KIV_INTERNAL
/* Registers the encryptor class for the type (one per type), or removes the
   type's record when classname is null or empty. 0, or -1 when the class
   cannot be made. Nothing in this application registers one. */
KIV_EXPORT long xpcoll_setencrypt(t_fourcc type, t_symbol *classname);
/* 1 when a registered encryptor names this decryptor class: only such a
   class may be made for an entry's "dcpt" field. */
KIV_EXPORT long xpcoll_decryptorregistered(t_symbol *classname);
#endif

KIV_END_C

#endif
