/* The preferences folder, text preference files (message scripts addressed
   to the kiv object, replayed at start-up) and the Extras menu's model. */
#ifndef KIV_PREFSFOLDER_H
#define KIV_PREFSFOLDER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The name used when a folder name is asked for by its retired form. */
#define PREFERENCES_FOLDER_NAME "Orvanel"

/* ---- Folders ---- */

/* The folder name (null or empty: the preferences folder) in the user's
   application-support folder; created when missing and create is nonzero
   (a failed creation falls back on "Orvanel"). 0 and *path, or the lookup
   or creation error. */
KIV_EXPORT short preferences_path(const char *name, short create, short *path);
/* The subfolder name of folder path; created when missing and create is
   nonzero. 0 and *subpath, -1 when missing, or the creation error. */
KIV_EXPORT short preferences_subpath(const char *name, short path, short create, short *subpath);
#ifdef KIV_INTERNAL
/* The user's application-support folder ($XDG_CONFIG_HOME, else ~/.config).
   0 and *path, or an error (the folder is created when missing). */
KIV_EXPORT short cocoa_utils_appsupportfolderpath(short *path);
#endif

/* ---- Text preference files ----
   A buffer is a message buffer (binbuf.h); each added message ends with a
   semicolon. Format letters: s symbol (symbol *), l integer (int), f double,
   o object;
   other letters are passed over. */

KIV_EXPORT void *textpreferences_open(void);
/* Appends: kiv <arguments> ; */
KIV_EXPORT void textpreferences_add(void *buffer, const char *format, ...);
/* Appends: kiv setoption <arguments> ; */
KIV_EXPORT void textpreferences_addoption(void *buffer, const char *format, ...);
/* Appends: kiv <name> a b c d ; */
KIV_EXPORT void textpreferences_addrect(void *buffer, symbol *name, long a, long b, long c, long d);
/* Appends: <arguments> ; (the first argument is the receiver) */
KIV_EXPORT void textpreferences_addraw(void *buffer, const char *format, ...);
/* Writes the buffer's text form as the "TEXT" file filename in folder path
   (replacing its contents) and frees the buffer. 0, or the file error. */
KIV_EXPORT short textpreferences_close(void *buffer, const char *filename, short path);
/* Runs the messages of the file filename of the preferences folder. skip
   nonzero: nothing, 0. Missing file: -1 (warn nonzero also posts a program
   error). The default path is left as it was. */
KIV_EXPORT short textpreferences_read(const char *filename, short skip, short warn);
/* No longer supported: posts a program error and returns -1. */
KIV_EXPORT short textpreferences_default(const char *filename, ...);

/* ---- The Extras menu ----
   Headless model: each enumeration replaces a list of items, one per
   patcher of the extras folders (the application's first, then each
   package's "extras" folder), numbered from 1 in menu order. */

/* The file behind one item of the Extras menu. */
typedef struct extras_item {
    long itemid;          /* menu command ID, from 1 */
    const char *menu;     /* "" for the Extras menu itself, else the
                             submenu "enumeratepath_<folder>" holding it */
    const char *text;     /* item text: the file name without its suffix */
    const char *filename; /* file name with suffix */
    short path;           /* folder holding the file */
    t_fourcc type;
} extras_item;

#ifdef KIV_INTERNAL
/* Fills the Extras menu (menu and owner may be null headless). */
KIV_EXPORT void extras_enumerate(void *menu, void *owner);
/* Opens the file behind a menu item, by command ID or by name (the item
   text or the file name). 0 when opened, nonzero when there is no such
   item or it could not be opened. */
KIV_EXPORT short extras_fromcmd(long itemid);
KIV_EXPORT short extras_fromname(symbol *name);
/* Rebuilds the list of extras folders after the packages changed and asks
   the kiv object to refresh the Extras menu ("refreshmenu extra"). */
KIV_EXPORT void extras_update(void);
/* The model: number of items of the last enumeration, and item index
   (from 0); 0 on success, -1 out of range. Valid until the next
   enumeration. */
KIV_EXPORT long extras_getitemcount(void);
KIV_EXPORT short extras_getitem(long index, extras_item *out);
/* Forgets the extras folders and the items (a later enumeration finds the
   folders anew). */
KIV_EXPORT void extras_reset(void);
#endif

KIV_END_C

#endif
