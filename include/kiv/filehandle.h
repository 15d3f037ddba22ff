/* Open files: a t_sysfile is an open disk file, a memory handle or a plain
   memory block, optionally narrowed to a region. Reading, writing,
   positions and lengths, and whole-file text with line-ending and
   text-encoding conversion. A record is used by one thread at a time. */
#ifndef KIV_FILEHANDLE_H
#define KIV_FILEHANDLE_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _sysfile {
    t_int32 sf_fork;      /* file descriptor of a disk file */
    t_uint32 sf_flags;    /* SYSFILE_* record flags */
    t_int64 sf_offset;    /* region start within the fork or the memory */
    t_int64 sf_length;    /* data length (handle, memory) or region length */
    t_int64 sf_position;  /* position of handle and memory records, from sf_offset */
    t_handle sf_data;     /* the handle; for memory records a block holding the address */
    t_object *sf_owner;   /* told "fclose" at close, or null */
} t_sysfile;

/* Record flags. */
enum {
    SYSFILE_REGION = 0x1,
    SYSFILE_RESHANDLE = 0x4,
    SYSFILE_RESFILE = 0x8,
    SYSFILE_BORROWED = 0x10,
    SYSFILE_HANDLE = 0x20,
    SYSFILE_MEMORY = 0x40,
    SYSFILE_WRITABLE = 0x80,
    SYSFILE_GROWABLE = 0x100,
    SYSFILE_DISPOSE = 0x200,
    SYSFILE_KEEPDATA = 0x400
};

/* sysfile_setpos modes. */
enum { SYSFILE_POS_NONE = 0, SYSFILE_POS_START = 1, SYSFILE_POS_END = 2, SYSFILE_POS_CURRENT = 3 };

/* Text flags of sysfile_readtextfile / sysfile_writetextfile. Line endings:
   when several are set the first of native, Mac, PC, Unix wins. */
enum {
    SYSFILE_TEXT_NATIVE = 0x1,  /* line feed */
    SYSFILE_TEXT_MAC = 0x2,     /* carriage return */
    SYSFILE_TEXT_PC = 0x4,      /* carriage return, line feed */
    SYSFILE_TEXT_UNIX = 0x8,    /* line feed */
    SYSFILE_TEXT_NOCONVERT = 0x100, /* keep the file's text encoding */
    SYSFILE_TEXT_NULLTERM = 0x200   /* a NUL follows the text read */
};

/* File error codes. Every file function answers one of these, never a raw
   errno. */
enum {
    SYSFILE_ERR_NONE = 0,
    SYSFILE_ERR_GENERIC = -1,
    SYSFILE_ERR_DISKFULL = -34,
    SYSFILE_ERR_IO = -36,
    SYSFILE_ERR_EOF = -39,
    SYSFILE_ERR_TOOMANY = -42,
    SYSFILE_ERR_NOTFOUND = -43,
    SYSFILE_ERR_EXISTS = -48,
    SYSFILE_ERR_NOTFOLDER = -120,
    SYSFILE_ERR_PERMISSION = -5000
};

#ifdef KIV_INTERNAL
/* The file error code of an errno value (0 for 0). */
KIV_EXPORT short sysfile_errorfromerrno(int err);
#endif

/* A record over the handle (flags | SYSFILE_HANDLE): length the handle's
   size, position 0. 0, or -1 for a null handle or output. */
KIV_EXPORT short sysfile_openhandle(t_handle h, t_uint32 flags, t_sysfile **f);
/* A record over size bytes at p (flags | SYSFILE_MEMORY); -1 when the flags
   ask for growth, which a memory block cannot do. */
KIV_EXPORT short sysfile_openptrsize(char *p, t_ptr_size size, t_uint32 flags, t_sysfile **f);
#ifdef KIV_INTERNAL
/* A record over an open file descriptor, which the record then owns.
   Null when out of memory. */
KIV_EXPORT t_sysfile *sysfile_fromfd(int fd);
#endif
KIV_EXPORT void sysfile_setobject(t_sysfile *f, t_object *owner);
/* Closes and frees the record (always); 0 or the close's error. */
KIV_EXPORT short sysfile_close(t_sysfile *f);

KIV_EXPORT short sysfile_getpos(t_sysfile *f, t_int64 *pos);
/* mode is a SYSFILE_POS_* value. Handle, memory and region positions stay
   within 0 ... length; a move back past the start stops at the start. */
KIV_EXPORT short sysfile_setpos(t_sysfile *f, int mode, t_int64 offset);
KIV_EXPORT short sysfile_geteof(t_sysfile *f, t_int64 *length);
/* Handle records: -1 past the handle's size. Memory records: -1 past the
   length the record was opened with. Disk records: the whole file's size. */
KIV_EXPORT short sysfile_seteof(t_sysfile *f, t_int64 length);
#ifdef KIV_INTERNAL
/* Narrows the record to length bytes from offset; position 0. */
KIV_EXPORT short sysfile_subfile(t_sysfile *f, t_int64 offset, t_int64 length);
#endif

/* *count in: bytes asked; out: bytes moved. Disk reads give -39 (count 0)
   at the end of the file or region. */
KIV_EXPORT short sysfile_read(t_sysfile *f, t_ptr_size *count, void *buf);
/* Handle and memory records need SYSFILE_WRITABLE; records that cannot grow
   write only what fits; disk regions cannot be written (-1). */
KIV_EXPORT short sysfile_write(t_sysfile *f, t_ptr_size *count, const void *buf);
#ifdef KIV_INTERNAL
/* As sysfile_read / sysfile_write, bypassing the system's file cache where
   the file system allows it. */
KIV_EXPORT short sysfile_readnocache(t_sysfile *f, t_ptr_size *count, void *buf);
KIV_EXPORT short sysfile_writenocache(t_sysfile *f, t_ptr_size *count, const void *buf);
#endif
/* A new block (sysmem_newptr) / handle of the record's length, read from the
   current position. The read's result, or -1 when out of memory. */
KIV_EXPORT short sysfile_readtoptr(t_sysfile *f, char **out);
KIV_EXPORT short sysfile_readtohandle(t_sysfile *f, t_handle *out);
/* Copies count bytes (0: the source's length) from the source's position to
   the destination's, then sets the destination's length to its position. */
KIV_EXPORT short sysfile_spoolcopy(t_sysfile *src, t_sysfile *dst, t_ptr_size count);

/* Reads at most maxlen bytes of the file (0: all) from its position into
   the handle; with a line-ending flag every CR, LF and CRLF of them becomes
   the chosen ending. Unless
   SYSFILE_TEXT_NOCONVERT, UTF-16 (with its mark) and MacRoman become UTF-8
   and a UTF-8 mark is dropped. 0, or -1 when the file cannot be read or its
   text cannot be converted: the handle is then left as it was. */
KIV_EXPORT short sysfile_readtextfile(t_sysfile *f, t_handle h, t_ptr_size maxlen, t_uint32 flags);
/* Writes the handle's text (less a final NUL), converting line endings when
   a line-ending flag is set, then cuts the file at the position reached.
   0, or -1 when a write fails; 0 with nothing written for null arguments. */
KIV_EXPORT short sysfile_writetextfile(t_sysfile *f, t_handle h, t_uint32 flags);

KIV_END_C

#endif
