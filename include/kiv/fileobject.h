/* The file object: class "obfile" ("nobox"), message-level access to one
   file (bytes, characters, strings, lines, integers and floats as atoms) in
   a chosen byte order and line break; and the byte-swapping helpers. */
#ifndef KIV_FILEOBJECT_H
#define KIV_FILEOBJECT_H

#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

#define OBFILE_MAX_TYPES 128

typedef struct _obfile {
    t_object ob;
    void *obex;
    t_symbol *filename;  /* the name found or created, without folders */
    short path;          /* folder of the open file; 0 until opened */
    t_int32 typecount;
    t_symbol *typelist[OBFILE_MAX_TYPES];
    t_symbol *filetype;
    t_symbol *byteorder; /* "native", "big" or "little" */
    t_symbol *linebreak; /* "native", "dos", "mac" or "unix" */
    t_symbol *access;    /* "read", "write" or "readwrite" */
    t_int32 isopen;
    t_sysfile *fh;
} t_obfile;

#ifdef KIV_INTERNAL
/* Sets up the class (once). Run by the object system's start-up. */
KIV_EXPORT void obfile_init(void);

/* Reverse the 4 or 8 bytes at p in place. */
KIV_EXPORT void byteorder_swap_pointer_32(void *p);
KIV_EXPORT void byteorder_swap_pointer_64(void *p);
#endif

KIV_END_C

#endif
