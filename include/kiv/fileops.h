/* Operations on files and folders named by (path ID, name): information,
   opening and creating, folder iteration, renaming, moving, copying and
   deleting, folders, dates and sizes, temporary copies and bundle files.
   Path ID 0 means the default path, except in path_exists. Results are 0
   for success and nonzero (a file error code, or -1) for failure. Nothing
   is posted except by path_overwritefile. */
#ifndef KIV_FILEOPS_H
#define KIV_FILEOPS_H

#include "kiv/filehandle.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _pathfileinfo {
    t_fourcc type;
    t_fourcc creator;
    t_uint32 unused;
    t_uint32 flags; /* PATH_FILEINFO_* */
} t_pathfileinfo;

enum {
    PATH_FILEINFO_ALIAS = 1,   /* a symbolic link */
    PATH_FILEINFO_FOLDER = 2,
    PATH_FILEINFO_PACKAGE = 4  /* a package folder, or a link to one */
};

/* path_foldernextfile flags. */
enum {
    PATH_REPORTPACKAGEASFOLDER = 1,
    PATH_SNIFFTYPE = 2,
    PATH_NOALIASRESOLUTION = 4
};

/* Fork permissions of path_opensysfile. */
enum { PATH_READ_PERM = 1, PATH_WRITE_PERM = 2, PATH_RW_PERM = 3 };

typedef struct _pathfolder t_pathfolder;

KIV_EXPORT short path_fileinfo(const char *name, short path, t_pathfileinfo *info);
/* types/count: the types the caller wants (null: any); sniff nonzero lets
   the type be worked out from the file's data. */
KIV_EXPORT short path_extendedfileinfo(const char *name, short path, t_pathfileinfo *info, const t_fourcc *types,
                                       short count, short sniff);
#ifdef KIV_INTERNAL
/* 'kivb', 'TEXT' or 'ZunX' for such a file, else 0. */
KIV_EXPORT short path_getkivfiletype(const char *name, short path, t_fourcc *type);
#endif
/* Stores the type, creator and alias flag with the file (extended
   attributes); the file system's error when it cannot keep them. */
KIV_EXPORT short path_setfileinfo(const char *name, short path, const t_pathfileinfo *info);
#ifdef KIV_INTERNAL
/* 1 when name in the folder is a folder; with flag nonzero packages do not
   count as folders. */
KIV_EXPORT short path_namesfolder(short path, const char *name, short flag);
/* 1 when the file exists. path 0: name is a full path name. */
KIV_EXPORT short path_exists(short path, const char *name);

/* Dates are seconds since 1 January 1904; sizes are byte counts. Outputs
   are 0 on failure. */
KIV_EXPORT short path_getfilesize(const char *name, short path, t_ptr_size *size);
#endif
KIV_EXPORT short path_getfilemoddate(const char *name, short path, t_atom_ulong *date);
KIV_EXPORT short path_getfilecreationdate(const char *name, short path, t_atom_ulong *date);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_setfilemoddate(const char *name, short path, t_atom_ulong date);
KIV_EXPORT short path_getfiledatesandsize(const char *name, short path, t_atom_ulong *created,
                                          t_atom_ulong *modified, t_atom_ulong *accessed, t_ptr_size *size);
#endif
/* The modification date of the folder itself. */
KIV_EXPORT short path_getmoddate(short path, t_atom_ulong *date);

/* Null for an ID without a folder. */
KIV_EXPORT t_pathfolder *path_openfolder(short path);
/* 1 and the next entry's name (up to 512 bytes with its NUL) and type while
   there is one; 0 at the end. flags: PATH_REPORTPACKAGEASFOLDER ... */
KIV_EXPORT short path_foldernextfile(t_pathfolder *folder, t_fourcc *type, char *name, short flags);
KIV_EXPORT void path_closefolder(t_pathfolder *folder);

/* permission: PATH_READ_PERM, PATH_WRITE_PERM or PATH_RW_PERM. *file is
   null on failure. */
KIV_EXPORT short path_opensysfile(const char *name, short path, t_sysfile **file, short permission);
/* Creates the file when missing (an existing file keeps its contents) and
   opens it for reading and writing. With path 0 or the default path, a name
   with separators chooses the folder. */
KIV_EXPORT short path_createsysfile(const char *name, short path, t_fourcc type, t_sysfile **file);
/* Resource forks do not exist here: these fail (-1) and give no record. */
KIV_EXPORT short path_openresfile(const char *name, short path, short *file, short permission);
KIV_EXPORT short path_openressysfile(const char *name, short path, t_sysfile **file, short permission);
KIV_EXPORT short path_createressysfile(const char *name, short path, t_fourcc type, t_sysfile **file);
/* The name (up to 512 bytes with its NUL) and folder ID of an open fork. */
KIV_EXPORT short path_infoforopensysfile(t_int32 *fork, char *name, short *path);
KIV_EXPORT short path_fileisresource(const char *name, short path);
#ifdef KIV_INTERNAL
/* Sets (or, with a null or empty name, clears) the file being replaced: a
   file created meanwhile takes its stored type and creator. */
KIV_EXPORT short path_setexistingfile(const char *name, short path);
#endif

KIV_EXPORT short path_renamefile(const char *name, short path, const char *newname);
KIV_EXPORT short path_deletefile(const char *name, short path);
#ifdef KIV_INTERNAL
/* Move and copy replace a file of the same name at the destination. */
KIV_EXPORT short path_movefile(short path, const char *name, short topath, const char *newname);
#endif
KIV_EXPORT short path_copyfile(short path, const char *name, short topath, const char *newname);
#ifdef KIV_INTERNAL
/* Copies the contents of name over target (same folder) and gives target
   the type. Posts its failures. */
KIV_EXPORT short path_overwritefile(const char *name, short path, const char *target, t_fourcc type);
#endif
/* Copies the file into a new file of this process's temporary folder
   (*tempid, and its name in tempname, up to 512 bytes with its NUL); the
   folder goes at shut-down (path_deletetempfiles, path.h). */
KIV_EXPORT short path_copytotempfile(short path, const char *name, short *tempid, char *tempname);

/* The existing subfolder, or a new one. */
KIV_EXPORT short path_createfolder(short path, const char *name, short *newpath);
#ifdef KIV_INTERNAL
/* A new empty folder; an existing one is deleted with its contents first. */
KIV_EXPORT short path_createnewfolder(short path, const char *name, short *newpath);
/* Deletes the subfolder name (or the folder itself, name null) with its
   contents, in-process. Symbolic links inside are removed, never followed. */
KIV_EXPORT short path_deletefolder(short path, const char *name);
#endif
/* Copies the contents of path into a folder name made in topath: a copy
   replaces an existing folder of that name, a merge keeps it. */
KIV_EXPORT short path_copyfolder(short path, short topath, const char *name, long recursive, short *newpath);
#ifdef KIV_INTERNAL
KIV_EXPORT short path_mergefolder(short path, short topath, const char *name, long recursive, short *newpath);

/* Files of a bundle folder NAME.ext: Contents/Resources/NAME.rsrc, the
   executable Contents/Linux-x86_64/NAME.so, Contents/Info.plist, and the
   names (symbols, a new sysmem block of *count) of the files in
   Contents/Resources. name receives the file name (up to 512 bytes). */
KIV_EXPORT short path_getbundleresfile(const char *bundle, short path, char *name, short *resid);
KIV_EXPORT short path_getbundleexecutable(const char *bundle, short path, char *name, short *exeid);
KIV_EXPORT short path_getbundleplist(const char *bundle, short path, char *name, short *plistid);
KIV_EXPORT short path_getbundlenamedresfiles(const char *bundle, short path, t_symbol ***names, long *count,
                                             short *resid);
#endif

KIV_END_C

#endif
