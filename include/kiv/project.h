/* Projects: a ".kivproj" file and its folder, the items (files) of six
   categories, a search path of the project's own through which files are
   found while an event belongs to the project. Projects are objects of the
   class "project" in the "nobox" namespace; everything here runs on the main
   thread except the lookups, which may come from any thread. */
#ifndef KIV_PROJECT_H
#define KIV_PROJECT_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;
typedef struct _project t_project;
typedef struct _dataspec t_dataspec;
typedef struct _projectcategory t_projectcategory;

/* Special path IDs of projects and items: no folder, and no folder of its
   own (a device project, or an item standing for the device patcher). */
#define PROJECT_NOFOLDER 0
#define PROJECT_DEVICEFOLDER 32767

/* Item flags word answered to the project view. */
enum {
    PROJECT_ITEM_TOPLEVEL = 1,
    PROJECT_ITEM_EXPLICIT = 2,
    PROJECT_ITEM_LOCAL = 4,
    PROJECT_ITEM_MISSING = 8,
    PROJECT_ITEM_LOCALCHANGED = 16,
    PROJECT_ITEM_MARK = 32
};

/* Where an item was found: passed with the "add", "delete" and "modified"
   notifications. */
typedef struct _projectitemlocation {
    const char *filename;
    short path;
} t_projectitemlocation;

#ifdef KIV_INTERNAL
/* Set-up and shut-down (object system steps "project", "project_shutdown"). */
KIV_EXPORT long project_init(void);
KIV_EXPORT long project_shutdown(void);

/* Registers the project view box "projectview" and its test model
   "pv_fakedata" (jpatcher_api_init calls it). */
KIV_EXPORT void projectview_initclass(void);

/* Makes a project and reads its file; null when it cannot be made. */
KIV_EXPORT t_project *project_new(symbol *name, short folder, long noautoopen);
/* The loader's entry for a ".kivproj" file: the same file opened twice gives
   one project. */
KIV_EXPORT t_project *project_load(const char *filename, short folder);
KIV_EXPORT void project_unload(t_project *x);
/* The number of projects made by project_load and not freed yet. */
KIV_EXPORT long project_loadedcount(void);
#endif

/* ---- lookup ---- */

#ifdef KIV_INTERNAL
/* The project of the current event, or null. */
KIV_EXPORT t_object *event_getproject(void);
/* The project's whole lookup of a file by name: 0 found, -1 not. */
KIV_EXPORT short project_object_locatefile(t_object *project, char *name, short *outpath, t_fourcc *outtype,
                                           const t_fourcc *types, short count, long flags);
/* scope: in, absent for any item; 0 global first; nonzero project first.
   Out: 1 found through the project, 0 on the global search path. */
KIV_EXPORT short project_locatefile_flags(t_object *project, char *name, short *outpath, t_fourcc *outtype,
                                          const t_fourcc *types, short count, long *scope, long flags);
/* The folders the project searches: the count; *ids a new array (sysmem) or
   null. */
KIV_EXPORT long project_getsearchpath(t_object *project, long *count, short **ids);
/* A file in a folder or any of its subfolders: 0 found. */
KIV_EXPORT short path_resolvefile_recursive(char *name, short folder, short *outpath);
#endif

/* ---- search path ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long project_searchpath_doadd(t_project *x, symbol *path, long recursive, long index, long enabled,
                                         symbol *label);
KIV_EXPORT void project_searchpath_addself(t_project *x);
KIV_EXPORT void project_searchpath_rebuild(t_project *x);
#endif

/* ---- folders ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long project_has_path(t_project *x);
KIV_EXPORT short project_getprojectfolder(t_project *x);
KIV_EXPORT void project_getprojectfoldername(t_project *x, char *buffer, long size);
KIV_EXPORT short project_get_defaultpath(t_project *x);
KIV_EXPORT short project_setdefaultpath(short path, long device);
KIV_EXPORT void project_clean_defaultpath(long device);
/* The default folder's path name for the preferences (buffer MAX_PATH_CHARS
   bytes), and setting it from one (the buffer then holds what was kept, or
   is emptied when the name cannot be used). */
KIV_EXPORT void project_getdefaultpotentialpath(char *buffer, long device);
KIV_EXPORT void project_setdefaultpotentialpath(char *buffer, long device);
/* Relative to absolute from a base folder: 0, or nonzero with the outputs
   as far as they were set. filename holds 512 bytes. */
KIV_EXPORT short path_fromrelativepath(short base, const char *relative, char *filename, short *outpath);
#endif

/* ---- file ---- */

#ifdef KIV_INTERNAL
/* A new dictionary holding the project; the caller frees it. */
KIV_EXPORT struct _dictionary *project_serialize(t_project *x);
KIV_EXPORT void project_deserialize(t_project *x, struct _dictionary *d);
/* Copies the project's folder into folder (0: the default projects folder)
   as newname, renames and rewrites the copy's file, and makes the copy's
   project (its patchers not opened). Null when any step fails; an existing
   folder of that name is never replaced. */
KIV_EXPORT t_project *project_clone(t_project *x, symbol *newname, short folder);
/* A string of the dictionary in composed Unicode form (new block, freed with
   sysmem_freeptr), or null. */
KIV_EXPORT char *project_dictionary_getconformedstring(struct _dictionary *d, symbol *key);
KIV_EXPORT symbol *project_dictionary_getconformedsym(struct _dictionary *d, symbol *key);
#endif

/* ---- organizing, consolidation, snapshots ---- */

#ifdef KIV_INTERNAL
/* Organizes the folder when "autoorganize" is on, else stops the folder
   watchers. */
KIV_EXPORT void project_organize_setup(t_project *x, long allfiles);
/* Moves every item's file (every file with allfiles) into its category
   folder: 1 when anything moved. */
KIV_EXPORT long project_organize(t_project *x, long allfiles);
/* Organizes one folder whose category name is category: 1 when it is empty
   afterwards; *changed 1 when anything was planned. */
KIV_EXPORT long project_do_organize(t_project *x, short folder, const char *category, long *changed,
                                    const char *duplicates, long allfiles);
/* "consolidate" (1, 0), "deconsolidate" (0, 0) and "snapshot" (1, 1). */
KIV_EXPORT long project_consolidate(t_project *x, long consolidate, long snapshot);
/* Writes a dated zipped copy of the project; the project is not changed. */
KIV_EXPORT long project_snapshot(t_project *x);
/* The loader's entry for a ".kivzip" file: unpacks it into the default
   projects folder and, when the kiv object's "openkivzip" is on, loads it. */
KIV_EXPORT t_project *project_unpack(const char *filename, short path);
#endif

/* ---- device projects ---- */

#ifdef KIV_INTERNAL
/* A project embedded in a device patcher while the outside workstation
   hosts us, with the host's owner in the patcher's "##plugdevice##". */
KIV_EXPORT long project_is_device(t_project *x);
/* A device project whose patcher came from a collective (*collective, may
   be null). */
KIV_EXPORT long project_is_frozendevice(t_project *x, t_object **collective);
#endif
/* For the host: a device project of that name embedded in the patcher. */
KIV_EXPORT t_project *project_newfromdevice(symbol *name, t_object *patcher);
#ifdef KIV_INTERNAL
/* A device project read from a patcher's "project" dictionary; null when
   not hosted or the patcher has no "##devicename##". */
KIV_EXPORT t_project *project_newfrompatcherdictionary(t_object *patcher, struct _dictionary *d);
KIV_EXPORT void project_embed_in_existing_patcher(t_project *x, t_object *patcher);
/* The item standing for the device patcher itself. */
KIV_EXPORT t_dataspec *project_create_dataspec_forjpatcher(t_project *x, t_object *patcher);
/* Freezes the device into devicefile (temporary folder) and packs it into
   archive in folder: 0, or -1. */
KIV_EXPORT long project_freezedevice_and_ziptofile(t_project *x, const char *devicefile, short folder,
                                                   const char *archive);
/* The chunk headers of a device file: 4-byte tag, 4-byte little-endian
   length, all within the first 128 bytes, up to the "ptch" chunk. Answers
   the header's size through ptch's length (and that length's offset), or
   -1 when there is no ptch chunk there. */
KIV_EXPORT long project_deviceheader_read(const unsigned char *bytes, long size, long *lengthoffset);
/* A frozen device's lookup in its collective: 0 and the volume, or -1. */
KIV_EXPORT short project_device_collectivefile(t_project *x, char *name, short *outpath);
#endif

KIV_END_C

#endif
