/* Preferences: attributes of the kiv object's class, defined by each module
   while its classes are set up, read by name, and kept on disk in
   kivpreferences.kivpref in the preferences folder. Main thread only. */
#ifndef KIV_PREFERENCES_H
#define KIV_PREFERENCES_H

#include "kiv/types.h"
#include "kiv/sysmem.h" /* t_handle */

KIV_BEGIN_C

struct kivclass;
struct _dictionary;

/* Flags of the define functions. */
#define PREFERENCES_FLAG_INVISIBLE 1 /* the inspector hides it */
#define PREFERENCES_FLAG_NOSAVE 2    /* not written to the preference file */

/* Told after a change of an option: the attribute and the new byte. */
typedef void (*preferences_notifier)(t_object *attr, int value);
/* A preference-file client: event 1 after the start-up read and 2 after
   each save, value the preferences folder's path ID; 3 when a save failed,
   value the error. */
#define PREFERENCES_EVENT_READ 1
#define PREFERENCES_EVENT_SAVED 2
#define PREFERENCES_EVENT_SAVEFAILED 3
typedef void (*preferences_clientfn)(long event, long value);

/* ---- Definition (all answer the attribute object, or null) ---- */

/* On the kiv object's class. An existing attribute of that name (one made
   while the file was restored) is re-bound: its stored value is handed
   once to the new setter, then the given accessors replace its own. Any
   string may be null; style is added whenever given. */
KIV_EXPORT t_object *preferences_define(const char *name, const char *type, const char *label, const char *style,
                                        const char *category, long attrflags, method get, method set, long flags);
/* A "char" on/off preference over the byte at ptr (or holding its own
   value when ptr is null); notify (a preferences_notifier) is called after
   each change. An existing attribute of that name is not re-bound. */
KIV_EXPORT t_object *preferences_defineoption(const char *name, const char *label, const char *category, char *ptr,
                                              method notify, long flags);
/* The same on any class; always a new attribute. flags is also the
   attribute flags of the new attribute. */
KIV_EXPORT t_object *preferences_class_define(struct kivclass *c, const char *name, const char *type,
                                              const char *label, const char *style, const char *category,
                                              long unused, method get, method set, long flags);
KIV_EXPORT t_object *preferences_class_defineoption(struct kivclass *c, const char *name, const char *label,
                                                    const char *category, char *ptr, method notify, long flags);
#ifdef KIV_INTERNAL
/* The kiv object's class (null before it is made). */
KIV_EXPORT struct kivclass *preferences_class(void);

/* The kernel's own preferences and the Preferences window's messages, on
   the new kiv class (called by kiv_initclass). */
KIV_EXPORT void preferences_kivclass(struct kivclass *c);
/* Applies the start-up defaults: fonts "Arial" 12, "export_dpi" 72,
   "twobytesourcemode" "Autodetect". */
KIV_EXPORT void preferences_defaults(void);
#endif

/* ---- Access by name on the kiv object ----
   Getters answer 0 / 0.0 / null for an unknown name or no value; setters
   answer -1 for an unknown name. */
KIV_EXPORT t_atom_long preferences_getlong(const char *name);
KIV_EXPORT kernel_err preferences_setlong(const char *name, t_atom_long value);
#ifdef KIV_INTERNAL
KIV_EXPORT float preferences_getfloat(const char *name);
KIV_EXPORT kernel_err preferences_setfloat(const char *name, float value);
#endif
KIV_EXPORT char preferences_getchar(const char *name);
KIV_EXPORT kernel_err preferences_setchar(const char *name, char value);
KIV_EXPORT symbol *preferences_getsym(const char *name);
KIV_EXPORT kernel_err preferences_setsym(const char *name, symbol *value);
/* Allocation rules of object_attr_getvalueof. */
KIV_EXPORT kernel_err preferences_getatoms(const char *name, long *ac, t_atom **av);
KIV_EXPORT kernel_err preferences_setatoms(const char *name, long ac, t_atom *av);

/* ---- The preference file ---- */

#ifdef KIV_INTERNAL
/* Start-up steps: preload applies "setresolvealias" from the file alone;
   startup restores the whole file (or applies the defaults) and tells the
   clients (event 1). */
KIV_EXPORT void preferences_preload(void);
KIV_EXPORT void preferences_startup(void);
/* Writes the file and tells the clients the result (event 2, or 3 when
   the write failed); 0, or the error. With no preferences folder nothing
   is written, no client is told and the answer is -1. */
KIV_EXPORT short preferences_savenow(void);
/* Saves, then forgets the dictionary read at start-up. */
KIV_EXPORT void preferences_shutdown(void);

/* Client list: addclient answers the new number of clients; removeclient
   0 when removed or there is no list, -1 when not registered. Clients are
   called in registration order as fn(event, folder path ID). */
KIV_EXPORT long preferences_addclient(preferences_clientfn fn);
KIV_EXPORT long preferences_removeclient(preferences_clientfn fn);
/* The result of the last write (0 or its error), for clients told event 2. */
KIV_EXPORT short preferences_lastwriteresult(void);
#endif

/* The value under key as read from the file at start-up (not the current
   one); -1 when no file was read or the key is absent. */
KIV_EXPORT kernel_err preferences_getatomforkey(symbol *key, t_atom *a);

/* A JSON file of the preferences folder into a new dictionary / a
   dictionary into one (through a temporary file renamed over it). */
KIV_EXPORT t_atom_long preferences_readdictionary(const char *filename, struct _dictionary **d);
KIV_EXPORT t_atom_long preferences_writedictionary(struct _dictionary *d, const char *filename);

#ifdef KIV_INTERNAL
/* Shared with the object defaults. restore: sets the object's attributes
   from the sub-dictionary under key of the file (unknown keys become saved
   attributes holding their value; retired keys are skipped); 0, or -1 when
   the file or the key is missing. The caller owns *readdict and receives
   the sub-dictionary in *sub (either may be null: then it is freed / not
   answered). */
KIV_EXPORT kernel_err preferences_restore(t_object *x, const char *filename, symbol *key, short path,
                                          struct _dictionary **readdict, struct _dictionary **sub);
#endif
/* Save flags: 1 every attribute (not only those marked "save"); 2 skip
   values equal to the class prototype's. */
#define PREFERENCES_SAVE_ALL 1
#define PREFERENCES_SAVE_NONDEFAULT 2
#ifdef KIV_INTERNAL
/* The object's attributes as JSON text { key: { ... } } in a new handle
   the caller frees. 0, or -1. */
KIV_EXPORT kernel_err preferences_savetohandle(t_object *x, symbol *key, t_handle *h, long flags);
/* The same written as the JSON file filename in folder path, through a
   temporary file renamed over it. 0, or the error (posted). */
KIV_EXPORT short preferences_savefile(t_object *x, symbol *key, const char *filename, short path, long flags);
#endif

/* ---- Preference editors (headless model) ---- */

#ifdef KIV_INTERNAL
/* Fills the list of preference-editor patchers of the "preference-editors"
   folder (patchers only; names holding "Audio Status" are left out); menu
   and command may be null. Answers the number of items. */
KIV_EXPORT long prefeditors_enumerate(void *menu, symbol *command);
/* Item index (from 1): its text ("NAME..."), file name and folder. 0, or
   -1 when there is no such item. */
KIV_EXPORT short prefeditors_getitem(long item, const char **text, const char **filename, short *path);
/* Opens the patcher behind an item. 0 when opened. */
KIV_EXPORT short prefeditors_fromcmd(long item);
#endif

KIV_END_C

#endif
