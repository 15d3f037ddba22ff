/* Entry points kept for external objects written for older kernels, the quit
   procedure for windows, the message-trace switch, the key-shortcut table,
   the application-builder helpers and the debug counters. */
#ifndef KIV_LEGACYCOMPAT_H
#define KIV_LEGACYCOMPAT_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Tracing is on; the tracer waits for a step; a quit is under way (the
   tracer reads it to abort). */
extern KIV_EXPORT char g_kiv_trace;
extern KIV_EXPORT char g_kiv_tracewait;
extern KIV_EXPORT char g_kiv_quit;

/* ---- Cursors: each posts "NAME: not supported" as a bug ---- */
KIV_EXPORT void arrowcursor(void);
KIV_EXPORT void waitcursor(void);
KIV_EXPORT void editcursor(void);
KIV_EXPORT void handcursor(void);
KIV_EXPORT void crosscursor(void);
KIV_EXPORT void pencilcursor(void);
KIV_EXPORT void blankcursor(void);
KIV_EXPORT void fourgrowcursor(void);
KIV_EXPORT void twogrowcursor(void);
KIV_EXPORT void diaggrowcursor(void);
KIV_EXPORT void nocursor(void);
#endif
/* Kind 1 arrow ... 10 diaggrow posts that cursor's message; others nothing. */
KIV_EXPORT void wind_setcursor(short kind, ...);
/* Moves the mouse pointer: horizontal in the high 16 bits, vertical in the
   low 16 bits (both signed). */
KIV_EXPORT void movecursor(t_int32 point);

/* ---- Drawing and image stubs: a bug message and a neutral result ---- */
KIV_EXPORT void plug_setloopfun(method fn);
KIV_EXPORT void CopyFromGWorld(void *src, void *dst, void *srcrect, void *dstrect);
KIV_EXPORT void drawstr(const char *text);
KIV_EXPORT void GWorldFromPict(void *pict, void **gworld);
#ifdef KIV_INTERNAL
/* These answer -1. */
KIV_EXPORT long qtimage_open(const char *name, short path, void **image, void *extra);
KIV_EXPORT long handle2tempfile(void *h, const char *name, short *path);
KIV_EXPORT long qti_extra_time_set(void *extra, double time);
KIV_EXPORT long qti_extra_time_get(void *extra, double *time);
KIV_EXPORT long qti_extra_scalemode_set(void *extra, long mode);
KIV_EXPORT long qti_extra_scalemode_get(void *extra, long *mode);
KIV_EXPORT long qti_extra_rect_set(void *extra, void *rect);
KIV_EXPORT long qti_extra_rect_get(void *extra, void *rect);
KIV_EXPORT long qti_extra_pixelformat_set(void *extra, long format);
KIV_EXPORT long qti_extra_pixelformat_get(void *extra, long *format);
KIV_EXPORT long qti_extra_matrix_set(void *extra, void *matrix);
KIV_EXPORT long qti_extra_matrix_get(void *extra, void *matrix);
KIV_EXPORT long qtimage_getrect(const char *name, short path, void *rect);
/* These answer 0 (null for qti_extra_new). */
KIV_EXPORT long qti_extra_flags_set(void *extra, long flags);
KIV_EXPORT long qti_extra_flags_get(void *extra, long *flags);
KIV_EXPORT void *qti_extra_new(void);
KIV_EXPORT void qti_extra_free(void *extra);

/* ---- Keyboard and mouse state: nonzero while held ----
   On this platform Ctrl is the command key and Alt the option key; the
   Macintosh control key and caps lock have no counterpart and read 0. */
KIV_EXPORT short CmdPeriodDown(void);
KIV_EXPORT short IsLeftMouseButtonDown(void);
#endif
KIV_EXPORT short IsKeyDown(short keycode);
KIV_EXPORT short CtrlKeyDown(void);
#ifdef KIV_INTERNAL
KIV_EXPORT short AlphaLockDown(void);
#endif
KIV_EXPORT short CmdKeyDown(void);
KIV_EXPORT short ShiftKeyDown(void);
KIV_EXPORT short OptionKeyDown(void);
/* Always 0. */
KIV_EXPORT short AnyKeyDown(void);
/* 256 command + 512 shift + 1024 caps lock + 2048 option + 4096 control,
   for the keys held. */
KIV_EXPORT short CurrentOptionKeysDown(void);
#ifdef KIV_INTERNAL
/* The tick count (sixtieths of a second), never the same twice. */
KIV_EXPORT t_atom_ulong UniqueTickCount(void);

/* ---- Windows ---- */
/* The kiv object's quit procedure: closes the windows, then quits the
   application object. */
KIV_EXPORT void wind_quit(void);
#endif
/* Marks the window's patcher clean. */
KIV_EXPORT void wind_clean(t_object *window);
#ifdef KIV_INTERNAL
KIV_EXPORT void wind_allclean(void);

/* ---- Resource strings ---- */
/* Lists of strings stored under a number: a 16-bit count (native order)
   followed by that many Pascal strings (a length byte, then the
   characters). Nothing in this application stores one. */
KIV_EXPORT void sysres_init(void);
/* Stores list under key (replacing an earlier one); the list is not copied
   and must outlive its use. */
KIV_EXPORT void sysres_addstring(const void *list, short key);
/* String number index (1-based; 0 also gives the first) of list as a C
   string into out (at least 256 bytes): 0, or -1 and an empty out when the
   list is null or index is beyond its count. */
KIV_EXPORT long sysres_copyindex(const void *list, short index, char *out);
/* The same for the list stored under key: -1 and an empty out when there
   is none. */
KIV_EXPORT long sysres_getstring(char *out, short key, short index);

/* ---- Message tracing ---- */
KIV_EXPORT void trace_enable(long state);

/* ---- Key shortcuts ---- */
KIV_EXPORT void shortcut_init(void);
/* Appends an entry: the key atom and the text of the atoms (at most 1,024
   bytes) as a symbol. */
KIV_EXPORT void shortcut_addentry(const t_atom *key, long argc, const t_atom *argv);
/* 1 and the text of the first entry whose key equals the first atom of the
   text; else 0 (and *out untouched). */
KIV_EXPORT long shortcut_interrogate(const char *text, symbol **out);
#endif

/* ---- Application builder ---- */
/* Both do nothing. */
KIV_EXPORT void appbuilder_register(symbol *name, method fn);
KIV_EXPORT void appbuilder_keyword(symbol *a, symbol *b);
#ifdef KIV_INTERNAL
/* Writes "init/database.txt" (enabling the file database) into the folder. */
KIV_EXPORT void appbuilder_enabledatabase(short path);
/* Copies the application's "extensions" folder into the folder. */
KIV_EXPORT void appbuilder_copyextensions(short path);

/* ---- Debug counters ---- */
/* 0 when there is no "kivdebug" class or counters are off; else
   kivdebug_setatoms' result for the atoms of the format (atom_setformat's
   letters). */
KIV_EXPORT long kivdebug_setformat(symbol *name, const char *fmt, ...);
/* The same with the atoms parsed from the text. */
KIV_EXPORT long kivdebug_setparse(symbol *name, const char *text);
/* -1 when there is no class or counters are off; else sets the counter
   (an attribute of type "atom" added on first use) and answers the setter's
   result. */
KIV_EXPORT long kivdebug_setatoms(symbol *name, long argc, t_atom *argv);
/* The instance's "enabledebug"; 0 without an instance. */
KIV_EXPORT long kivdebug_isenabled(void);
/* Registers the nobox class "kivdebug" (later calls do nothing). Start-up
   does not call it, so the counters stay unset. */
KIV_EXPORT void kivdebug_initclass(void);
KIV_EXPORT t_object *kivdebug_new(void);
/* The instance (made when the class exists and there is none yet), or null. */
KIV_EXPORT t_object *kivdebug_makeinstance(void);
KIV_EXPORT void kivdebug_free(t_object *x);
#endif

KIV_END_C

#endif
