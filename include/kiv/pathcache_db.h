/* The file and documentation database: an SQLite file in the preferences
   folder recording the search path's folders, files, the objects they
   provide, metadata and document text, kept current by an update thread and
   an add-folder thread. Off unless "db.enable 1" reached the kiv object
   before the start-up step "pathcache_new". Every value goes into the
   statements as a bound parameter. */
#ifndef KIV_PATHCACHE_DB_H
#define KIV_PATHCACHE_DB_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct _dictionary;

#define PATHCACHE_SCHEMA_VERSION "6.1.0"
#define PATHCACHE_DBNAME "__kiv5db__"
#define PATHCACHE_METADATA_MARKER 19744791

#ifdef KIV_INTERNAL
/* ---- Lifecycle ---- */
KIV_EXPORT void pathcache_init(void);
KIV_EXPORT void pathcache_new(void);
/* Start-up's step: the database (when enabled) is made by
   pathcache_start_pending after the first tick, or on first use, so that a
   start that quits at once does not build it. */
KIV_EXPORT void pathcache_new_later(void);
KIV_EXPORT void pathcache_start_pending(void);
KIV_EXPORT long pathcache_update(long arg);
KIV_EXPORT void pathcache_reset(void);
KIV_EXPORT void pathcache_free(void);
KIV_EXPORT void pathcache_create_schema(void);
/* The database object ("sqlite"), or null while the database is off. */
KIV_EXPORT struct object *pathcache_getdb(void);
/* The name of the database file (name: 512 bytes, fullname: 2,048 bytes;
   either may be null) and the preferences folder: preferences_path's error. */
KIV_EXPORT short pathcache_getfilepath(char *name, short *path, char *fullname);
/* One statement, "?" parameters bound from argv (long, float, symbol; any
   other atom NULL): the engine's code (0 success); failures are logged. */
KIV_EXPORT long pathcache_sql(struct object **result, const char *sql, long argc, const t_atom *argv);

/* ---- Roles, types, dates ---- */
KIV_EXPORT void pathcache_role_define(symbol *name, long show_suffix);
KIV_EXPORT void pathcache_role_add(symbol *name, long show_suffix);
KIV_EXPORT t_atom_long pathcache_gettypekey(const char *fcc, const char *suffix, const char *description);
/* text: 20 bytes. */
KIV_EXPORT void pathcache_datetostring(t_ptr_uint seconds, char *text);
KIV_EXPORT t_ptr_uint pathcache_stringtodate(const char *text, t_ptr_uint *seconds);
/* text: 5 bytes. */
KIV_EXPORT void pathcache_getFCC_from_long(char *text, t_fourcc type);
KIV_EXPORT void pathcache_newfilebrowseropened(void);

/* ---- Harvesting folders and files ---- */
KIV_EXPORT long pathcache_addfolder(short path);
KIV_EXPORT long pathcache_removefolder(short path, long recursive);
/* Harvests one folder: 0, or -1 when nothing could be done (off, not ready
   and not allowed, folder unreadable, a failed lookup). *done 1 after a
   full scan. signature: the fast cache's, or "<null>". */
KIV_EXPORT long pathcache_addfolder_do(short path, long force, long allowedbeforeready, long *done,
                                       const char *signature);
/* The suffix with its dot (file name past the name without suffix), or null. */
KIV_EXPORT const char *pathcache_getsuffix(const char *filename, const char *namewithoutsuffix);
KIV_EXPORT void pathcache_db_filter(struct object *x, symbol *s, long argc, t_atom *argv);

/* ---- Documents, metadata, virtual objects ---- */
KIV_EXPORT void pathcache_harvest_xml(const char *filename, short path, t_atom_long objectid, const char *objectname,
                                      symbol *kind);
KIV_EXPORT void pathcache_harvest_json(const char *filename, short path, t_atom_long objectid,
                                       const char *objectname, symbol *kind);
KIV_EXPORT void pathcache_addcontent(const char *title, const char *type, t_atom_long objectid, const char *text);
/* Tabs, line feeds and spaces off both ends, double quotes to single, in place. */
KIV_EXPORT char *pathcache_stripwhitespace(char *text);
KIV_EXPORT void pathcache_addmetadata(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_addobjectmetadata(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_metadata_dequeue(void);
KIV_EXPORT void pathcache_update_metadata_summary(struct object *x, t_atom_long objectid);
KIV_EXPORT void pathcache_addvirtual(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_object_addinternal(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_object_addvirtual_qfn(void);
KIV_EXPORT void pathcache_finalize(void);

/* ---- Search, export, counters ---- */
KIV_EXPORT void pathcache_db_search(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_db_simpledocsearch(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_exportmetadata(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_importmetadata(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_dump(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_db_log(struct object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void pathcache_object_typed(struct object *x, symbol *name);
KIV_EXPORT void pathcache_flushorphans(void);

/* Adds the "db." messages (all but "db.enable") to the kiv object's class. */
KIV_EXPORT void pathcache_addmethods(void *kivclass);
#endif

KIV_END_C

#endif
