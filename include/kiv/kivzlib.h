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
     "kivzip" (project folder path name, archive path name): packs the
       folder as "zip" does; a source that is not a folder is refused.
     "unkivzip" (archive path name, destination folder path name, char
       name[2048], short *path): unpacks a zipped project. The archive must
       hold exactly one top folder with one ".kivproj" file directly in it,
       and no item leaving it or link; that folder must not exist in the
       destination. It is unpacked beside its place and moved in without
       replacing anything; name gets the project file's name and path the
       new folder's ID (either may be null). On failure an error naming the
       archive is posted and nothing is left behind.
   Path names are this system's canonical names ("Linux:/a/b") or file-system
   paths; both methods answer 0 on success, else nonzero. Main thread or any
   one thread at a time per instance. */
#ifndef KIV_KIVZLIB_H
#define KIV_KIVZLIB_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class; later calls do nothing. */
KIV_EXPORT void kivzlib_initclass(void);
#endif

KIV_END_C

#endif
