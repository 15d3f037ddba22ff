/* The loader: opening patcher files (JSON, message text, binary) and other
   documents, loading patchers from memory, making objects by class name
   (loaded classes, external bundles, abstractions), holding back loadbang
   until the outermost load has finished, and refusing a file that is
   already being loaded by an enclosing load. Main thread only.

   Names are C strings of at most 512 bytes unless said; a path is a path ID;
   a result "object" is the loaded top-level object (a patcher for patcher
   files) or null. */
#ifndef KIV_LOADER_H
#define KIV_LOADER_H

#include "kiv/types.h"
#include "kiv/fileformat.h" /* KIV_FOURCC */
#include "kiv/sysmem.h"     /* t_handle */

KIV_BEGIN_C

struct _dictionary;

/* File types the loader tells apart. */
#define LOADER_TYPE_JSON KIV_FOURCC('J', 'S', 'O', 'N')
#define LOADER_TYPE_TEXT KIV_FOURCC('T', 'E', 'X', 'T')
#define LOADER_TYPE_KIVB KIV_FOURCC('k', 'i', 'v', 'b')
#define LOADER_TYPE_ZUNX KIV_FOURCC('Z', 'u', 'n', 'X')
#define LOADER_TYPE_PROJECT KIV_FOURCC('k', 'P', 'r', 'j')
#define LOADER_TYPE_PROJECTZIP KIV_FOURCC('k', 'Z', 'i', 'p')
#define LOADER_TYPE_EXTERNAL KIV_FOURCC('i', 'L', 'a', 'X')
#define LOADER_TYPE_EXTERNAL64 KIV_FOURCC('k', 'v', '6', '4')
#define LOADER_TYPE_COLLECTIVE KIV_FOURCC('k', 'v', '@', 'c')
#define LOADER_TYPE_OLDCOLLECTIVE KIV_FOURCC('k', 'i', 'v', 'c')

/* Number of atoms every loaded patcher gets as its arguments. */
#define LOADER_ARGCOUNT 10

/* ---- State ---- */

#ifdef KIV_INTERNAL
/* A top-level load is in progress (nested loads see it set). */
extern KIV_EXPORT long g_loader_inlowload;
/* Nesting depth of JSON patcher loads. */
extern KIV_EXPORT int g_jpatcher_loaddepth;
/* Cleared at the start of every load. */
extern KIV_EXPORT long g_kiv_hidethisobject;
/* The next abstraction instance number ("#0"); starts at 1000. */
extern KIV_EXPORT t_int64 g_kiv_dollzerocount;
#endif

/* ---- Opening files ---- */

KIV_EXPORT void *fileload(const char *name, short path);
KIV_EXPORT void *fileload_type(const char *name, short path, t_fourcc type);
#ifdef KIV_INTERNAL
/* unique: a top-level window already showing the file gives its patcher. */
KIV_EXPORT void *fileload_unique(const char *name, short path, t_fourcc type, long unique);
#endif
/* Opens a document with argc/argv as its arguments (type 0: asked from the
   file); *err is set to 0. */
KIV_EXPORT void *fileload_extended(const char *name, short path, t_fourcc type, long argc, t_atom *argv,
                                   long *err);
/* A patcher file by name on the search path (name up to 2,048 bytes); the
   result is sent "vis". */
KIV_EXPORT void *stringload(const char *name);
#ifdef KIV_INTERNAL
KIV_EXPORT void *stringload_unique(const char *name, long unique);
KIV_EXPORT void *stringload_path_unique(const char *name, short path, long unique);
#endif
/* Opens the patcher file once: a window already showing it gives its
   patcher, else it is loaded; the patcher is sent "vis". Null when nothing
   loads. */
KIV_EXPORT void *onecopy_fileload(const char *name, short path);
/* A patcher or collective by name on the search path, with arguments. */
KIV_EXPORT void *nameload(const char *name, long argc, t_atom *argv, long vis);
KIV_EXPORT void *nameload_unique(const char *name, long argc, t_atom *argv, long vis, long unique);
KIV_EXPORT void *nameload_unique_internal(const char *name, short path, t_fourcc type, long argc, t_atom *argv,
                                          long vis, long unique);
#ifdef KIV_INTERNAL
/* A dropped or command-line file, opened by its type: 1 when handled. */
KIV_EXPORT short dropload(const char *name, short path);
/* The open dialog (no dialog without a display: nothing happens). */
KIV_EXPORT void menuload(void);
#endif
/* An abstraction: the arguments are padded (argpad). */
KIV_EXPORT void *intload(const char *name, short path, symbol *ignored, long argc, t_atom *argv, long editor);
#ifdef KIV_INTERNAL
KIV_EXPORT void *intload_type(const char *name, short path, t_fourcc type, symbol *classname, long argc,
                              t_atom *argv, long editor);
KIV_EXPORT void *lowload(const char *name, short path, long argc, t_atom *argv, long editor);
/* The reader dispatch by type. editor: a text that is no patcher may go to
   the text editor. */
KIV_EXPORT void *lowload_type(const char *name, short path, t_fourcc type, long argc, t_atom *argv, long editor);
KIV_EXPORT void *primload(const char *name, short path);
KIV_EXPORT void *primload_type(const char *name, short path, t_fourcc type);
/* A start-up file: while it loads, "//" names the kiv object. 1 when loaded. */
KIV_EXPORT short startupfile(const char *name, short path, t_fourcc type);
/* A binary patcher image in memory. */
KIV_EXPORT void *memload(t_handle h, long size, short argc, t_atom *argv);
/* 'TEXT' or 'kivb' images; other types give null. */
KIV_EXPORT void *memload_type(t_handle h, long size, const char *name, t_fourcc type, short argc, t_atom *argv);
#endif
/* A JSON patcher from text, as a top-level load. */
KIV_EXPORT void *lowload_jpatcher_frombuffer(const char *text, long len);
/* The same, the patcher adopting the prototype table (jpatcher_setobexprototype);
   a prototype the load did not take is dropped. */
KIV_EXPORT void *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long len, t_object *prototype);

/* ---- JSON patcher front end ---- */

KIV_EXPORT void *jpatcher_load(const char *name, short path, long argc, t_atom *argv);
KIV_EXPORT void *jpatcher_load_namespace(const char *name, short path, long argc, t_atom *argv, symbol *name_space);
/* Empty text: a new empty patcher. */
KIV_EXPORT void *jpatcher_load_frombuffer(const char *name, short path, const char *text, long len, long argc,
                                          t_atom *argv);
KIV_EXPORT void *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text, long len,
                                                    long argc, t_atom *argv, symbol *name_space);
KIV_EXPORT void *jpatcher_load_fromdictionary(const char *name, short path, struct _dictionary *d, long argc,
                                              t_atom *argv);
/* Builds a patcher from a parsed file dictionary (its "patcher" entry gets
   "arguments", "filename", "vol" and "classnamespace"). */
KIV_EXPORT void *jpatcher_load_fromdictionary_namespace(const char *name, short path, struct _dictionary *d,
                                                        long argc, t_atom *argv, symbol *name_space);
#ifdef KIV_INTERNAL
/* The cache key "NAME+PATH". */
KIV_EXPORT symbol *jpatcher_jsonhash_getkey(const char *name, short path);
#endif

/* ---- Objects by class name ---- */

#ifdef KIV_INTERNAL
/* A loaded class, else an external bundle or an abstraction found on the
   search path; "NAME: No such object" on the box under construction when
   nothing answers. */
KIV_EXPORT void *newload(symbol *classname, long argc, t_atom *argv);
KIV_EXPORT void *newload_internal(symbol *classname, long argc, t_atom *argv, long setclass);
/* Loads an external object file and instantiates its class. */
KIV_EXPORT void *extload(const char *name, short path, symbol *classname, long argc, t_atom *argv, long mapped);
#endif
/* The next newload skips the search path and uses type and path. */
KIV_EXPORT void loader_setpath(t_fourcc type, short path);
#ifdef KIV_INTERNAL
/* Returns the previous value. */
KIV_EXPORT long loader_setdisablesetoldreadatom(long flag);
#endif

/* ---- Loadbang control ---- */

/* Groups top-level loads: while suspended no load sends loadbang; the last
   resume runs the queue when no load is in progress. Return the new depth. */
KIV_EXPORT t_int64 loadbang_suspend(void);
KIV_EXPORT t_int64 loadbang_resume(void);
#ifdef KIV_INTERNAL
/* 1 when a load was already in progress; else opens a top-level load. */
KIV_EXPORT long lowload_preload(short path);
/* Closes a top-level load (unless nested): loadbang to the object. */
KIV_EXPORT void lowload_postload(void *object, long nested);
#endif

/* ---- Self-load guard ---- */

#ifdef KIV_INTERNAL
/* Starts a fresh guard when no load is under way; inside a load the
   enclosing entries stay (a nested open must still see them). */
KIV_EXPORT void loader_startrecursecheck(void);
/* 1 when an enclosing load is loading that file; else records it and 0. */
KIV_EXPORT long loader_checkrecurse(const char *name);
/* Ends the innermost record of that file. */
KIV_EXPORT void loader_collapserecurse(const char *name);

/* The patcher of the first top-level window showing the file, or null
   (headless: no windows). */
KIV_EXPORT void *loader_findtoplevelwindow(const char *name, short path);
#endif

/* ---- Arguments ---- */

/* Abstraction arguments: the next instance number, up to 9 given atoms,
   padded with long 0; *count = 10. */
KIV_EXPORT void argpad(long argc, const t_atom *argv, long *count, t_atom *atoms);
/* The symbols #0 to #9 into 10 atoms. */
KIV_EXPORT void crosshatch(t_atom *atoms);
#ifdef KIV_INTERNAL
/* Does nothing. */
KIV_EXPORT void newobject_reset(void);
#endif

KIV_END_C

#endif
