/* Collectives: one ".kvf" file packing a patcher with the files it needs,
   opened as a read-only volume (path IDs from 10 up).

   File layout (every integer big-endian):
     0    head chunk "kv@c", length 16, then the 64-bit directory offset
     16   entry data, back to back
     dir  "dlst" chunk holding one "dire" chunk per entry; a "dire" chunk
          holds field chunks ("type", "fnam", "sz32", "of32", ...)
   A chunk is type (4 bytes), length (4 bytes, counting its 8-byte head),
   data. Texts are NUL-terminated and padded with zeros so that text + NUL
   is a multiple of 4; they are at most 511 bytes.

   The reader refuses (-1) any chunk, number or text reaching past its
   parent, a chunk length below 8 and a text over 511 bytes: nothing of a
   malformed directory is read past its bounds.

   Main thread only. */
#ifndef KIV_COLLECTIVE_H
#define KIV_COLLECTIVE_H

#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/linklist.h"
#include "kiv/sched.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Four-char codes of the format. */
#define XPCOLL_TYPE_COLLECTIVE KIV_FOURCC('k', 'v', '@', 'c')  /* file type and head chunk */
#define XPCOLL_TYPE_OLDCOLLECTIVE KIV_FOURCC('k', 'i', 'v', 'c') /* resource-fork form: refused here */
#define XPCOLL_TYPE_FRAGMENT KIV_FOURCC('k', 'v', 'f', 'r')
#define XPCOLL_CHUNK_DIRECTORY KIV_FOURCC('d', 'l', 's', 't')
#define XPCOLL_CHUNK_ENTRY KIV_FOURCC('d', 'i', 'r', 'e')
#define XPCOLL_FIELD_TYPE KIV_FOURCC('t', 'y', 'p', 'e')
#define XPCOLL_FIELD_FILENAME KIV_FOURCC('f', 'n', 'a', 'm')
#define XPCOLL_FIELD_SIZE KIV_FOURCC('s', 'z', '3', '2')
#define XPCOLL_FIELD_OFFSET KIV_FOURCC('o', 'f', '3', '2')
#define XPCOLL_FIELD_VERSION KIV_FOURCC('v', 'e', 'r', 's')
#define XPCOLL_FIELD_RESTYPE KIV_FOURCC('r', 's', 'r', 'c')
#define XPCOLL_FIELD_RESID KIV_FOURCC('r', 's', 'i', 'd')
#define XPCOLL_FIELD_RESNAME KIV_FOURCC('r', 'n', 'a', 'm')
#define XPCOLL_FIELD_AUTHOR KIV_FOURCC('a', 'u', 't', 'h')
#define XPCOLL_FIELD_CREATOR KIV_FOURCC('c', 'r', 'e', 'a')
#define XPCOLL_FIELD_CREATORVERSION KIV_FOURCC('c', 'v', 'r', 's')
#define XPCOLL_FIELD_COMPRESSION KIV_FOURCC('c', 'o', 'm', 'p')
#define XPCOLL_FIELD_DECRYPTOR KIV_FOURCC('d', 'c', 'p', 't')
#define XPCOLL_FIELD_FLAGS KIV_FOURCC('f', 'l', 'a', 'g')
#define XPCOLL_FIELD_MODDATE KIV_FOURCC('m', 'd', 'a', 't')
#define XPCOLL_FIELD_CHECKSUM KIV_FOURCC('c', 'k', 's', 'm')
/* Entry type "rsrc": a legacy resource. Refused here. */
#define XPCOLL_ENTRY_RESOURCE KIV_FOURCC('r', 's', 'r', 'c')

/* Entry flags ("flag" field). */
enum {
    XPCENTRY_FLAG_LOADATOPEN = 1,   /* "JSON", "TEXT", "kivb" entries opened as documents at load */
    XPCENTRY_FLAG_RESOURCE = 2,     /* never found by a name lookup */
    XPCENTRY_FLAG_RESFORK = 4,      /* listed from a resource-fork collective */
    XPCENTRY_FLAG_MAINPATCHER = 16, /* what a lookup without a name finds */
    XPCENTRY_FLAG_LOWPRIORITY = 32  /* a file of that name outside the collective wins */
};

/* Collective flags. */
enum { XPCOLL_FLAG_HIDDEN = 1 /* hidden from searches by name (during a merge's class update) */ };

/* Longest text in a field, without its NUL. */
#define XPCOLL_MAX_TEXT 511
/* Path of a collective living in an open in-memory file. */
#define XPCOLL_PATH_INMEMORY 32767
/* Default merge action of a new entry (use the collective's version). */
#define XPCENTRY_MERGE_DEFAULT 2

struct _xpcoll;

/* One directory entry ("xpcentry" objects, no box). */
typedef struct _xpcentry {
    t_object ob;
    struct _xpcoll *owner;
    t_symbol *key;           /* file name, ASCII letters lower-cased: the lookup key */
    t_int32 offset;          /* "of32" */
    t_fourcc type;           /* "type" ("xcfm" reads as "iLaF") */
    t_int32 size;            /* "sz32" */
    t_fourcc restype;        /* "rsrc" */
    t_symbol *resname;       /* "rnam", or null */
    long flags;              /* "flag": XPCENTRY_FLAG_* */
    long resid;              /* "rsid" */
    long version;            /* "vers" */
    t_symbol *author;        /* "auth", or null */
    t_fourcc creator;        /* "crea" */
    long creatorversion;     /* "cvrs" */
    long compression;        /* "comp" */
    long checksum;           /* "cksm": kept, not used */
    t_symbol *decryptor;     /* "dcpt"; the empty symbol when stored plain */
    t_symbol *filename;      /* "fnam", case kept */
    t_atom_ulong moddate;    /* "mdat": seconds since 1904, local time; 0 unknown */
    short diskpath;          /* merge check: folder of the file on disk, 0 none */
    t_atom_ulong diskdate;   /* merge check: its modification date, 0 none */
    t_int32 disksize;        /* merge check: its size */
    long mergeaction;        /* 0 unknown, 1 skip, 2 collective's version, 3 disk's version */
} t_xpcentry;

/* Called for each document xpcoll_load opens, when set. */
typedef void (*t_xpcoll_clientfn)(void *data, struct _xpcoll *x, t_object *loaded);

/* A collective ("xpcoll" objects, no box), open for reading or being written. */
typedef struct _xpcoll {
    t_object ob;
    t_symbol *name;              /* file name; a unique symbol for one made from named data */
    t_linklist *entries;         /* of t_xpcentry, directory order; owned */
    short volume;                /* path ID of the volume (10 up); 0 while being written */
    short path;                  /* folder of the file; XPCOLL_PATH_INMEMORY for in-memory data */
    t_sysfile *file;             /* owned */
    t_int32 resfile;             /* resource fork reference: always 0 here */
    short loading;               /* 1 while xpcoll_load opens documents */
    long refcount;
    void *clientdata;
    t_xpcoll_clientfn clientfn;
    long flags;                  /* XPCOLL_FLAG_* */
    long conflicts;              /* merge counts (writer side) */
    long unresolvedconflicts;
    long countsstale;            /* 1 at creation */
    t_clock *closeclock;         /* named-data collectives only */
    short temppath;              /* own temporary folder, 0 none */
    long writing;                /* 1 for a collective being written */
    void *index;                 /* lookup index (reader's own; rebuilt as the list changes) */
    long trusted;                /* 1 for the application's own standalone collective */
} t_xpcoll;

/* The reader's record for one chunk. */
typedef struct _xpcchunk {
    struct _xpcchunk *parent; /* null for a chunk read from the file */
    char *data;               /* owned when read from the file, else a view into the parent */
    t_uint32 length;          /* from the head, head included */
    t_fourcc type;
    t_int64 filepos;          /* file offset of the data (file chunks only) */
    t_uint32 readpos;         /* offset in the data of the next read */
} t_xpcchunk;

/* ---- classes and records ---- */

#ifdef KIV_INTERNAL
/* Registers "xpcoll" and "xpcentry" (xpcoll_init does it). */
KIV_EXPORT void xpcoll_initclasses(void);
/* A new entry: every field 0 or null, decryptor the empty symbol, merge
   action 2. Not in any list yet. */
KIV_EXPORT t_xpcentry *xpcentry_new(t_xpcoll *owner);
KIV_EXPORT void xpcentry_free(t_xpcentry *e);
/* Sets file name (case kept) and key (ASCII lower-cased, first 511 bytes). */
KIV_EXPORT void xpcentry_setname(t_xpcentry *e, const char *filename);
/* Appends an entry to its collective's list and lookup index. */
KIV_EXPORT void xpcoll_appendentry(t_xpcoll *x, t_xpcentry *e);
/* A collective object on an open file (owned from now on): appended to the
   list of collectives (its temporary folder is made when first needed).
   Writers pass volume 0. */
KIV_EXPORT t_xpcoll *xpcoll_new(t_symbol *name, short path, t_sysfile *file, short volume);
/* Removes it from the list, frees entries, clock, file and temporary folder. */
KIV_EXPORT void xpcoll_free(t_xpcoll *x);
#endif

/* ---- reading the format ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT short xpcoll_readheader(t_xpcoll *x, t_int64 *offset);
KIV_EXPORT short xpcoll_getchunk(t_xpcoll *x, t_xpcchunk *parent, t_xpcchunk **out);
KIV_EXPORT short xpcoll_get32bit(t_xpcoll *x, t_xpcchunk *c, t_uint32 *out);
KIV_EXPORT short xpcoll_getchunk32bit(t_xpcchunk *c, t_uint32 *out);
KIV_EXPORT short xpcoll_getchunk64bit(t_xpcchunk *c, t_int64 *out);
/* out holds 512 bytes. */
KIV_EXPORT short xpcoll_getchunkstring(t_xpcchunk *c, char *out);
KIV_EXPORT void xpcoll_freechunk(t_xpcchunk *c);
KIV_EXPORT t_fourcc xpcoll_chunktype(t_xpcchunk *c);
KIV_EXPORT t_xpcchunk *xpcoll_newchunk(t_xpcchunk *parent);
/* Builds the entry list from the directory: 0, or -1 for a malformed or
   missing directory (the caller frees the collective). */
KIV_EXPORT short xpcoll_loaddirectory(t_xpcoll *x);
KIV_EXPORT const char *xpcoll_debugtypestring(t_fourcc code);
KIV_EXPORT void xpcoll_setdebug(long on);
#endif

/* ---- writing the format (the collective writer) ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT short xpcoll_beginwrite(const char *filename, short path, t_xpcoll **out);
KIV_EXPORT short xpcoll_beginwritetofilehandle(const char *filename, short path, t_sysfile *file, t_xpcoll **out);
KIV_EXPORT short xpcoll_writechunkheader(t_xpcoll *x, t_fourcc type, t_uint32 length);
KIV_EXPORT short xpcoll_write64bit(t_xpcoll *x, t_int64 value);
KIV_EXPORT short xpcoll_writeheader(t_xpcoll *x, t_int64 offset);
KIV_EXPORT short xpcoll_writeu32bitchunk(t_xpcoll *x, t_fourcc type, t_uint32 value);
KIV_EXPORT short xpcoll_write32bitchunk(t_xpcoll *x, t_fourcc type, t_int32 value);
KIV_EXPORT short xpcoll_writechunkstring(t_xpcoll *x, t_fourcc type, const char *text);
KIV_EXPORT short xpcoll_writedirentry(t_xpcoll *x, t_xpcentry *e);
KIV_EXPORT short xpcoll_writeentry(t_xpcentry *e, t_xpcoll *x);
KIV_EXPORT short xpcoll_writedirchunk(t_xpcoll *x);
KIV_EXPORT short xpcoll_writedirectory(t_xpcoll *x);
KIV_EXPORT short xpcoll_endwrite(t_xpcoll *x);
/* Writes the external bundle stored as the entry's pieces into the folder
   destpath; 0, or -1 (the writer's side). */
KIV_EXPORT short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *e, const char *lcname, const char *filename,
                                         short destpath, long setdate);
#endif

/* ---- volumes: opening, references, loading ---- */

#ifdef KIV_INTERNAL
/* Start-up: volume numbers from 10, the list, the per-process temporary
   folder. Shut-down: xpcoll_close. */
KIV_EXPORT void xpcoll_init(void);
KIV_EXPORT void xpcoll_close(void);
#endif

KIV_EXPORT t_xpcoll *xpcoll_open(const char *filename, short path, t_fourcc type, long load, short loadpath,
                                 t_object *obj);
KIV_EXPORT t_xpcoll *xpcoll_opensysfile(const char *filename, t_fourcc type, t_sysfile *file, long load,
                                        short loadpath, t_object *obj);
KIV_EXPORT t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *filename);
KIV_EXPORT void xpcoll_load(t_xpcoll *x, short loadpath, t_object *obj);
KIV_EXPORT void xpcoll_setclientcallback(t_xpcoll *x, void *data, t_xpcoll_clientfn fn);
KIV_EXPORT void xpcoll_reference(t_xpcoll *x);
KIV_EXPORT void xpcoll_dereference(t_xpcoll *x);
KIV_EXPORT short xpcoll_getvol(t_xpcoll *x);
#ifdef KIV_INTERNAL
KIV_EXPORT short xpcoll_gettemppath_forinstance(t_xpcoll *x);
#endif

/* ---- lookups (names compare ignoring the case of ASCII letters) ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_xpcentry *xpcoll_getnamedentry(t_xpcoll *x, const char *name);
KIV_EXPORT t_xpcentry *xpcoll_gettypenamedentry(t_xpcoll *x, const char *name, t_fourcc type);
KIV_EXPORT long xpcoll_hasname(t_xpcoll *x, const char *name, t_fourcc type);
KIV_EXPORT t_xpcentry *xpcoll_getnamedentry_lowercase(t_xpcoll *x, t_symbol *key);
/* Entries whose key contains text (lower-cased): a new sysmem block the
   caller frees, or null with count 0. */
KIV_EXPORT short xpcoll_getmatchingentries(t_xpcoll *x, const char *text, t_xpcentry ***out, long *count);
KIV_EXPORT t_xpcoll *xpcoll_fromname(const char *name);
KIV_EXPORT t_xpcoll *xpcoll_fromvolid(short volume);
KIV_EXPORT short xpcoll_sourcetype(void *ignored, short volume);
KIV_EXPORT short xpcoll_voltoname(short volume, char *out);
KIV_EXPORT long xpcoll_getentryflags(t_xpcoll *x, t_symbol *name);
KIV_EXPORT void xpcoll_setentryflags(t_xpcoll *x, t_symbol *name, long flags);
KIV_EXPORT void xpcoll_renameentry(t_xpcoll *x, t_symbol *oldname, t_symbol *newname);
KIV_EXPORT long xpcoll_haslowpriority(t_xpcoll *x);
/* 1 when name can be one file name inside a folder: not empty, not "." or
   "..", no "/". Names from a collective are checked before they name a file
   on disk. */
KIV_EXPORT long xpcoll_nameissafe(const char *name);
/* Calls fn for each open collective, in creation order (fn answers nonzero to stop). */
KIV_EXPORT void xpcoll_iterate(long (*fn)(t_xpcoll *x, void *data), void *data);
#endif

/* ---- file functions on volumes ---- */

#ifdef KIV_INTERNAL
/* volume 0: the first open collective holding the name. 0 found (*lowpriority
   1 for an entry with flag 32), -1 not. */
KIV_EXPORT short xpcoll_filesearch(const char *name, short volume, short *outpath, t_fourcc *outtype,
                                   const t_fourcc *types, short count, char *lowpriority);
/* The collective a patcher on this thread is being built from, by name,
   then with suffixes of the types. 0 found; *lowpriority nonzero (and the
   found name in the buffer) for a low-priority entry, reported as 1. */
KIV_EXPORT short event_locatefile_collectiveload(char *name, short *outpath, t_fourcc *outtype,
                                                 const t_fourcc *types, short count, long *lowpriority);
KIV_EXPORT short xpcoll_gettype(const char *name, short volume, const t_fourcc *types, short count,
                                t_fourcc *outtype);
#endif
KIV_EXPORT short xpcoll_openfile(const char *name, short volume, t_sysfile **out, short permission);
#ifdef KIV_INTERNAL
KIV_EXPORT short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_sysfile **out);
#endif

/* ---- external objects packed in a collective ---- */

#ifdef KIV_INTERNAL
/* 0 loaded; -1 not there or not allowed (the loader then searches folders).
   Code packed in a collective opened as a document loads only when the
   preference "collectiveexternals" is on; the application's own
   standalone collective always may. */
KIV_EXPORT short xpcoll_extload(const char *filename, t_symbol *classname, short path);
/* Marks a collective as the application's own (standalone) one. */
KIV_EXPORT void xpcoll_settrusted(t_xpcoll *x, long trusted);
#endif

KIV_END_C

#endif
