/* The "kivzlib" class (nobox namespace): zip archives over zlib and minizip.
   The collective writer packs external bundles with it.
     "zip" (source path name, zip file path name): archives the file or
       folder under its own name (a folder with everything in it; links are
       not followed and not stored); the zip file is replaced whole.
     "unzip" (zip file path name, destination folder path name): recreates
       the archived items inside the destination. Every item is written
       beside its target first and swapped in whole, so an existing folder of
       that name stays until its replacement is complete. An archive with an
       item leaving the destination ("..", absolute or NUL names, links) is
       refused and writes nothing.
   Path names are this system's canonical names ("Linux:/a/b") or file-system
   paths; both methods answer 0 on success, else nonzero. Main thread or any
   one thread at a time per instance. */
#ifndef KIV_KIVZLIB_H
#define KIV_KIVZLIB_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Registers the class; later calls do nothing. */
KIV_EXPORT void kivzlib_initclass(void);

KIV_END_C

#endif
