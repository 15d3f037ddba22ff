/* Console posting and the system log. */
#ifndef KIV_POST_H
#define KIV_POST_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Line kinds passed to the console. */
enum { POSTKIND_POST = 0, POSTKIND_ERROR = 1, POSTKIND_WARNING = 2, POSTKIND_BUG = 3 };

KIV_EXPORT void post(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void cpost(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The API's "error" and "warn": the C library defines both names, so inside
   the process they live under these names and reach external objects under
   the API names only through the plug-in interface. */
KIV_EXPORT void kiv_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void kiv_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void bug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void object_post(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_error(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_warn(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void object_bug(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KIV_EXPORT void poststring(const char *s);

/* The console's entry: every console line arrives here once. */
KIV_EXPORT void object_poststring(void *x, long kind, long flags, const char *text);

/* Where console lines and system-log lines finally go. The default console
   sink prints one line each to standard output (the headless console); the
   default log sink writes to standard error. Tests install their own. */
typedef void (*post_console_sink)(void *x, long kind, const char *text);
typedef void (*post_log_sink)(const char *text);
KIV_EXPORT post_console_sink post_setconsolesink(post_console_sink sink);
KIV_EXPORT post_log_sink post_setlogsink(post_log_sink sink);

KIV_END_C

#endif
