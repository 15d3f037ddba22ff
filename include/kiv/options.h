/* Application options: process-wide switches and values that other modules
   consult as they work, set by messages to the kiv object ("setoption" and
   one message per flag). The messages save nothing; the options that are
   also preferences are saved through their preference.

   Option variables owned elsewhere and written by these messages:
   g_collective_exclusive and g_kiv_use_slow_but_complete_searching (file
   lookup), g_kiv_mirrortoconsole (posting, kiv/post.h). */
#ifndef KIV_OPTIONS_H
#define KIV_OPTIONS_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

#ifdef KIV_INTERNAL
extern KIV_EXPORT signed char g_kiv_nopclose;            /* top-level patchers of a standalone can't close; 0 */
extern KIV_EXPORT signed char g_kiv_nolbdisable;         /* loadbang fires even with Ctrl+Shift held; 0 */
extern KIV_EXPORT signed char g_kiv_nostatusitem;        /* custom menus leave out the console command; 0 */
extern KIV_EXPORT signed char g_kiv_notypeinfo;          /* new files get no type and creator; 0 */
extern KIV_EXPORT signed char g_kiv_autoboxedit_patching;         /* 0 */
extern KIV_EXPORT signed char g_kiv_autoboxedit_presentation;     /* 0 */
extern KIV_EXPORT signed char g_kiv_selecttextonclick_patching;   /* 0 */
extern KIV_EXPORT signed char g_kiv_selecttextonclick_presentation; /* 0 */
extern KIV_EXPORT double g_kiv_fixwidthratio;            /* 1.0 */
extern KIV_EXPORT double g_kiv_importfontscale;          /* 1.0; no message changes it */
extern KIV_EXPORT signed char g_kiv_sort_patcher_dict_on_save; /* 1 */
extern KIV_EXPORT signed char g_kiv_setdlgtofilepath;    /* save dialog starts in the file's folder; 0 */
/* Set by "testing_dialogsuppress": the file dialogs return at once as
   cancelled, so scripted tests never block; 0 */
extern KIV_EXPORT signed char g_kiv_testing_dialogsuppress;
/* File lookup: only collectives are searched while one is open; 0 */
extern KIV_EXPORT signed char g_collective_exclusive;
/* Set by "useslowbutcompletesearching"; 0 */
extern KIV_EXPORT signed char g_kiv_use_slow_but_complete_searching;
extern KIV_EXPORT signed char g_kiv_enablepathcache;     /* 1; no message changes it */
extern KIV_EXPORT signed char g_kiv_enabledatabase;      /* 0 */
extern KIV_EXPORT signed char g_kiv_lowprioritycollectives; /* 0 */
extern KIV_EXPORT short g_kiv_defaultpatcherwidth;       /* 600 */
extern KIV_EXPORT short g_kiv_defaultpatcherheight;      /* 400 */
extern KIV_EXPORT int g_kiv_scrollbarwidth;              /* 10 */
extern KIV_EXPORT int g_kiv_cfm_dontaskuseragain;        /* 0 */
extern KIV_EXPORT signed char g_kiv_nocfmload;           /* old code-fragment externals are not loaded; 1 */
#endif

/* Stores value in g_kiv_nolbdisable and answers its address. */
KIV_EXPORT signed char *noloadbangdisable_set(signed char value);
KIV_EXPORT signed char noloadbangdisable_get(void);

#ifdef KIV_INTERNAL
/* The separator of named-object paths ("::"). */
KIV_EXPORT const char *getpattr_separator(void);
/* The database switch (no message reads it). */
KIV_EXPORT signed char kiv_getenabledatabase(void);

/* Registers the option messages and their getters on the kiv class. */
KIV_EXPORT void kiv_options_addmethods(struct kivclass *c);
#endif

KIV_END_C

#endif
