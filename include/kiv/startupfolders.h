/* Loading the start-up folders "init" and "extensions": patchers, message
   scripts and external objects that must exist before any document opens. */
#ifndef KIV_STARTUPFOLDERS_H
#define KIV_STARTUPFOLDERS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Loads every file of the named system folder (path_sysnameinpath), in
   folder order. Nothing when there is no such folder. */
KIV_EXPORT void startup_load(const char *foldername);
/* The same for the folder of that name inside every package. */
KIV_EXPORT void startup_load_from_packages(const char *foldername);
/* Loads one start-up file by its type: patchers and message scripts
   ('JSON', 'TEXT', 'kivb') through startupfile, external objects ('iLaX',
   'kv64') through external_load; any other type is skipped. An external
   that fails to load ("Error loading external NAME", an error) and a file
   of any other type ("Unknown startup file: NAME") are reported on the
   console. */
KIV_EXPORT void startup_load_one(t_fourcc type, const char *filename, short path);
#endif

KIV_END_C

#endif
