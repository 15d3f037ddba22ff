/* File type lists, the presets of the next open/save dialog and the folders
   each kind of dialog was last used in (remembered across runs). */
#ifndef KIV_DIALOGFOLDERS_H
#define KIV_DIALOGFOLDERS_H

#include "kiv/types.h"

KIV_BEGIN_C

/* typelist_make flags. */
#define TYPELIST_KIVFILES 1   /* 'JSON' 'kivb' 'TEXT' 'ZunX' 'kPrj' 'kZip' */
#define TYPELIST_EXTERNS 2    /* 'iLaX' 'kv64' */
#define TYPELIST_COLLECTIVES 4 /* 'kv@c' */
/* Types all three flags give: the caller's array holds at least this many. */
#define TYPELIST_MAX 9

KIV_EXPORT short typelist_make(t_fourcc *types, long flags, short *count);
#ifdef KIV_INTERNAL
/* 1 when count <= 0 or the type is in the list. */
KIV_EXPORT short typelist_included(t_fourcc type, const t_fourcc *types, short count);
/* The type from the format table (no sniffing); 0 when found. */
KIV_EXPORT short getfiletype(const char *name, short path, t_fourcc *type);
#endif

/* Presets consumed by the next dialog. */
KIV_EXPORT void dialog_setkey(t_fourcc key);
KIV_EXPORT void saveasdialog_pathset(short path, short force);
KIV_EXPORT void saveas_autoextension(char flag);
KIV_EXPORT void saveas_setselectedtype(t_fourcc type);
KIV_EXPORT void saveas_promptset(const char *text);
KIV_EXPORT void saveas_messageset(const char *text);
KIV_EXPORT void open_promptset(const char *text);
KIV_EXPORT void open_messageset(const char *text);

/* Dialogs: 0 when confirmed, nonzero when cancelled. name holds at least
   512 bytes. */
KIV_EXPORT short open_dialog(char *name, short *path, t_fourcc *type, t_fourcc *types, short count);
KIV_EXPORT short saveasdialog_extended(char *name, short *path, t_fourcc *type, t_fourcc *types, short count);
/* format (may be null): 2 when "kivb" was chosen, else 0. */
KIV_EXPORT short saveas_dialog(char *name, short *path, short *format);
KIV_EXPORT short getfolder(short *path);

#ifdef KIV_INTERNAL
/* Remembered folders. */
/* 0 and the folder, or -1 when no entry has the key. */
KIV_EXPORT short fileutils_getdialogpath(t_fourcc key, short *path);
KIV_EXPORT void fileutils_savedialogpath(t_fourcc key, short path, char cancelled);
/* "setdialogpath" KEY PATHNAME. */
KIV_EXPORT void fileutils_setdialogpath(symbol *key, symbol *pathname);
/* Start-up: reads "kivdialogpaths.txt" from the preferences folder. */
KIV_EXPORT void fileutils_init(void);
/* Shut-down: writes "kivdialogpaths.txt" anew. */
KIV_EXPORT void fileutils_saveprefs(void);

/* An unrecoverable failure: the text (at most 255 characters) goes to the
   debugger output. */
KIV_EXPORT void hate(const char *text);
#endif

KIV_END_C

#endif
