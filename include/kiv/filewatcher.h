/* File watcher: watches one file or one folder and calls its owner's
   "filechanged" method (file name, empty for a folder; folder path ID) on
   the main thread a second after the last change of a burst. Made, started,
   stopped and freed (object_free) on the main thread. */
#ifndef KIV_FILEWATCHER_H
#define KIV_FILEWATCHER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The owner's method: void filechanged(owner, const char *filename, short path). */
typedef void (*filewatcher_changed_fn)(t_object *owner, const char *filename, short path);

/* Watches the folder `name` in `path` when it names a folder (packages do
   not count), else the file `name` of folder `path` (an empty or null name
   watches the folder `path` itself). Starts stopped. Null when memory runs out. */
KIV_EXPORT t_object *filewatcher_new(t_object *owner, short path, const char *name);
KIV_EXPORT void filewatcher_start(t_object *watcher);
KIV_EXPORT void filewatcher_stop(t_object *watcher);

KIV_END_C

#endif
