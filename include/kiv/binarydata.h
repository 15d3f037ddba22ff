/* Binary data in dictionaries: a block of bytes kept under a key as an
   "atomarray" of its size, a type name and a "string" holding the bytes in
   a 64-character alphabet; and the patcher templates menu. */
#ifndef KIV_BINARYDATA_H
#define KIV_BINARYDATA_H

#include "kiv/dictionary.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Encodes size bytes and appends the entry under key. 0, or -1 (no memory,
   bad arguments). */
KIV_EXPORT long binarydata_appendtodictionary(const void *data, long size, t_symbol *key, t_symbol *type,
                                              t_dictionary *d);
/* Decodes an entry: 0 with *data a new block (sysmem_freeptr) of *size
   bytes and *type; -1 when anything is missing, the text is shorter than
   the size needs or holds a character outside the alphabet. An empty blob
   decodes to size 0 (with a block of its own). */
KIV_EXPORT long atomarray_decodebinarydata(t_object *atomarray, char **data, long *size, t_symbol **type);

#ifdef KIV_INTERNAL
/* Fills a menu with the files of the "templates" folders. */
KIV_EXPORT void templates_enumerate(void *menu, t_object *command);
/* 0 when the last enumeration found such a template, else -1. */
KIV_EXPORT long templates_fromname(t_symbol *name);
KIV_EXPORT long templates_fromcmd(long itemid);
/* Does nothing; 0. */
KIV_EXPORT long templates_load(void);
#endif

KIV_END_C

#endif
