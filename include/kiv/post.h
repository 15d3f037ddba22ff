/* Console posting, the system log, obtrusive errors and alerts. */
#ifndef KIV_POST_H
#define KIV_POST_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Line kinds passed to the console. */
enum { POSTKIND_POST = 0, POSTKIND_ERROR = 1, POSTKIND_WARNING = 2, POSTKIND_BUG = 3 };

/* Every console line is formatted once into this many bytes (text cut at one
   less) and passed on unchanged. */
#define POST_BUFFER_SIZE 2048
/* Room of the texts of ouchstring and advise. */
#define POST_ALERT_BUFFER_SIZE 256

KIV_EXPORT void post(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void cpost(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef KIV_INTERNAL
/* The API's "error" and "warn": the C library defines both names, so inside
   the process they live under these names and reach external objects under
   the API names only through the plug-in interface. */
KIV_EXPORT void kiv_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#else
/* Posts an error line. The C library's <error.h> declares another error()
   (status, errno, format); an external includes one or the other, never
   both. Linked against libKivAPI.so first, the call binds to this one. */
#ifdef _ERROR_H
#error "kiv/post.h declares the API's error(): do not include <error.h> as well"
#endif
KIV_EXPORT void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
#ifdef KIV_INTERNAL
KIV_EXPORT void kiv_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void bug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
KIV_EXPORT void object_post(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_error(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_warn(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_bug(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void poststring(const char *s);
#ifdef KIV_INTERNAL
KIV_EXPORT void postlong(t_atom_long n);
KIV_EXPORT void postfloat(double f);
#endif
/* The atom's text as appendatom writes it (with its trailing blank); nothing
   when the text is empty. postatoms posts one line per atom. */
KIV_EXPORT void postatom(const t_atom *a);
#ifdef KIV_INTERNAL
KIV_EXPORT void postatoms(short argc, const t_atom *argv);
#endif
KIV_EXPORT void xsetpost(void);
KIV_EXPORT void post_displayrecent(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void post_init(void);
KIV_EXPORT void cpost_init(void);
#endif

/* Error lines since start (or since last set). */
KIV_EXPORT t_int64 errorcount_get(void);
KIV_EXPORT void errorcount_set(t_int64 count);

/* Shown in the message bar of the object's patcher window; without a patcher
   posted as object_error. */
KIV_EXPORT void object_error_obtrusive(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef KIV_INTERNAL
/* Showing the console window. */
KIV_EXPORT void post_shownew(void);
KIV_EXPORT void post_show(void);
KIV_EXPORT void post_mayshow(void);
#endif

/* Alerts. Button numbers: 1 the first button, 3 the second, 2 the third;
   0 when no one answered (nothing shown: no display, dialogs suppressed,
   away from the main thread), which a caller never takes for a choice. */
KIV_EXPORT void ouchstring(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT short advise(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT short wind_advise(t_object *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT short advise_explain(const char *note, const char *explanation, const char *b1, const char *b2,
                                const char *b3);
KIV_EXPORT short wind_advise_explain(t_object *w, const char *note, const char *explanation, const char *b1,
                                     const char *b2, const char *b3);
#ifdef KIV_INTERNAL
KIV_EXPORT short advise_guts(const char *note, const char *explanation, const char *b1, const char *b2,
                             const char *b3);
KIV_EXPORT void memouch(void);
KIV_EXPORT void memloadouch(const char *filename);
KIV_EXPORT void memwriteouch(const char *filename);
KIV_EXPORT void readerror(const char *filename);
KIV_EXPORT void stackouch(void);
#endif
KIV_EXPORT void wind_nocancel(void);

#ifdef KIV_INTERNAL
/* Switches: copy every console line to the system log (initially 0); show the
   console window at start-up (initially 1); set by wind_nocancel. */
extern KIV_EXPORT char g_kiv_mirrortoconsole;
extern KIV_EXPORT char g_kiv_startupwind;
extern KIV_EXPORT char g_kiv_advise_nocancel;
#endif

/* The console's entry: every console line arrives here once, with flags 7. */
KIV_EXPORT void object_poststring(void *x, long kind, long flags, const char *text);

/* Where console lines and system-log lines finally go. The default console
   sink prints one line each to standard output (the headless console,
   "error: NAME: text"); the default log sink writes to syslog under "kiv",
   and to standard error only errors, warnings and bugs (everything with
   KIV_LOG=stderr). Tests install their own. */
typedef void (*post_console_sink)(void *x, long kind, const char *text);
typedef void (*post_log_sink)(const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT post_console_sink post_setconsolesink(post_console_sink sink);
KIV_EXPORT post_log_sink post_setlogsink(post_log_sink sink);
#endif

/* Who answers alerts: called on the main thread with (system window or null,
   message, explanation or null, button titles, the second and third may be
   null); answers the button number, 0 when nobody chose one. The default
   shows the platform's modal alert. Tests install their own. */
typedef long (*post_alert_handler)(void *syswind, const char *message, const char *explanation,
                                   const char *b1, const char *b2, const char *b3);
#ifdef KIV_INTERNAL
KIV_EXPORT post_alert_handler post_setalerthandler(post_alert_handler handler);
#endif

KIV_END_C

#endif
