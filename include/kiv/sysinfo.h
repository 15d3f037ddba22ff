/* The kernel version word, the application's names, the operating-system
   description, standalone mode and the framework and plug-in bundle helpers. */
#ifndef KIV_SYSINFO_H
#define KIV_SYSINFO_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* (major << 8) | (minor << 4) | bugfix, plus 0x4000 in standalone mode;
   0x460 when the application's version cannot be read. */
extern KIV_EXPORT short g_kiv_version;
/* Nonzero in standalone mode: the application folder's Contents folder
   holds the collective named after the application. */
extern KIV_EXPORT char g_kiv_singleplay;
/* The application folder's own name ("Kiv.app"), UTF-8, normal form C. */
extern KIV_EXPORT char g_kiv_appfilename[512];
/* The executable name from the application's Info.plist ("CFBundleExecutable"),
   "Kiv" when there is none; the thing of the symbol "__#appname#__". */
extern KIV_EXPORT char g_kiv_appname[256];
/* The system version word: the kernel release as
   (major << 16) | (minor << 8) | patch (patch at most 255). */
extern KIV_EXPORT long g_system_version;

/* Sets g_kiv_version from the application's Info.plist "CFBundleVersion". */
KIV_EXPORT void get_kivversion(void);

/* The first call reads the system version and the application's names;
   later calls do nothing. */
KIV_EXPORT void sysinfo_acquire(void);
KIV_EXPORT void sysinfo_copyappname(void);
/* The symbol "__#appname#__", its thing set to g_kiv_appname. */
KIV_EXPORT symbol *sysinfo_getappname(void);
/* "Linux Version %d.%d.%d %s": the kernel release's numbers and the machine
   name from uname (for example x86_64); a static buffer of 512 bytes. */
KIV_EXPORT const char *sysinfo_getosversion(void);
#endif

/* ---- Standalone mode ---- */

#ifdef KIV_INTERNAL
/* The standalone collective's file name: the application file name without
   its application suffix, then the collective suffix (".kvf"). dst holds
   512 bytes. */
KIV_EXPORT void single_filename(char *dst);
/* 1 when that file is in the application's Contents folder, else 0. */
KIV_EXPORT long single_check(void);
/* Opens the standalone collective when the file exists. */
KIV_EXPORT void single_open(void);
/* Loads the standalone collective's patchers; see the collectives. */
KIV_EXPORT long single_checkappforfiles(void);
#endif
/* Kept for external objects; does nothing. */
KIV_EXPORT void collective_load(void);

/* ---- Bundles ---- */

#ifdef KIV_INTERNAL
/* Loads the framework name ("NAME.framework", its code
   Contents/Linux-x86_64/NAME.so) from the application's Frameworks folder:
   0 and the library handle in *bundle, or an error code (-4960 when the
   framework or its code cannot be loaded; -43 when there is no Frameworks
   folder) and null. Release with dlclose. */
KIV_EXPORT short LoadFrameworkBundle(const char *name, void **bundle);
/* The first line (at most 512 bytes) of "/OV9PlugInLibraryLocation.txt"
   into buf: 1 when the file exists, else 0 and an empty text. */
KIV_EXPORT long pluginlib_getlocation(char *buf);
/* The plug-in support bundle name (a folder) as its full path name, or
   null when it does not exist. */
KIV_EXPORT symbol *pluginlib_find(const char *name);
/* Does nothing. */
KIV_EXPORT long vstplug_load(void);
#endif

KIV_END_C

#endif
