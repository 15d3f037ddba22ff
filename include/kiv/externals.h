/* External objects (".kvo" bundles), the class name table, case-free class
   look-up and the per-file bundle properties. */
#ifndef KIV_EXTERNALS_H
#define KIV_EXTERNALS_H

#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The application's own version as bundle versions are compared with it. */
#define EXTERNAL_APP_VERSION 0x0616

/* ---- loading ---- */

#ifdef KIV_INTERNAL
/* Loads the external file so that its class becomes known: 0 on success. */
KIV_EXPORT short external_load(const char *filename, short path, symbol *classname);
/* Loads a ".kvo" bundle: 0, -1, or a path error code. memory is refused. */
KIV_EXPORT short external_bundleload(void *memory, const char *filename, symbol *classname, short path);
/* Files that failed are not retried until the low-priority queue has run. */
KIV_EXPORT long external_loadfailcheck(short path, const char *filename);
KIV_EXPORT void external_loadfailset(short path, const char *filename);
KIV_EXPORT void external_loadfailclear(void);
/* Old code-fragment externals never load; 0. */
KIV_EXPORT short external_fragload(void *ignored, const char *filename, symbol *classname, short path,
                                   long ignored2);

/* Collect the loader's error text around one bundle load and post it after
   a failure, one console line per line of text. */
KIV_EXPORT void install_openredirect(void);
KIV_EXPORT void install_closeredirect(void);
KIV_EXPORT void install_postredirect(void);
#endif

/* Kept for old external objects. */
KIV_EXPORT long force_install(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void Install(void);
KIV_EXPORT void newobject_reset(void);
KIV_EXPORT short external_vol(symbol *classname);
KIV_EXPORT long IsExternal(symbol *classname);
KIV_EXPORT void external_close(short refnum);
#endif

/* ---- "box" classes without regard to case ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void *auxtable_search(long *found, symbol *classname, short argc, t_atom *argv);
KIV_EXPORT void *auxtable_checkname(symbol *name, short argc, t_atom *argv);
KIV_EXPORT symbol *auxtable_checksym(symbol *classname);
#endif

/* ---- class name table (class name -> file, help file) ---- */

/* Room of the texts nametab_filename and nametab_helpname write. */
#define NAMETAB_NAME_CHARS 512

#ifdef KIV_INTERNAL
KIV_EXPORT long nametab_add(symbol *objectname, symbol *filename, symbol *helpname);
#endif
KIV_EXPORT long nametab_filename(char *dst, symbol *classname);
#ifdef KIV_INTERNAL
KIV_EXPORT long nametab_helpname(char *dst, symbol *classname);
KIV_EXPORT long nametab_objectname(symbol *filename, symbol **classname);
KIV_EXPORT long nametab_objectcount(symbol *filename);
KIV_EXPORT long nametab_objectname_index(symbol *filename, long index, symbol **classname);
KIV_EXPORT long nametab_makealiases(symbol *filename);
KIV_EXPORT void nametab_init(void);
#endif

/* ---- bundle properties ("OV9ObjectProperties" of Info.plist) and version ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT symbol *classfilename_getproperty_forfile(symbol *filename, short path, symbol *key);
KIV_EXPORT symbol *classfilename_getproperty(symbol *filename, symbol *key);
KIV_EXPORT symbol *class_getproperty(t_class *c, symbol *key);
KIV_EXPORT symbol *object_getproperty(t_object *x, symbol *key);
KIV_EXPORT long classfilename_readproperties(symbol *filename, short path, t_hashtab *table);
KIV_EXPORT long classfilename_doreadproperties(const char *name, short path, t_hashtab *table);
/* An opaque bundle reference (free with classfilename_freebundle) or null. */
KIV_EXPORT void *classfilename_loadbundle(const char *name, short path);
KIV_EXPORT void classfilename_freebundle(void *bundle);
/* 0 same version (or not checked), 1 newer, -1 older. */
KIV_EXPORT long classfilename_verify_version(const char *filename, short path, symbol *classname, long warn);
#endif

KIV_END_C

#endif
