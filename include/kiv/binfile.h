/* Binary message files ('kivb'): a 4-byte header, then atoms each led by a
   kind/size byte, numbers little-endian, symbols numbered in order of first
   appearance with their text written once. Also the tool file: the buffered
   byte stream over a file or a memory handle that they read and write.
   The reader and writer state is global: one binary file at a time, on the
   main thread. */
#ifndef KIV_BINFILE_H
#define KIV_BINFILE_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

#define TOOLFILE_BUFSIZE 512

/* The header value of the current format (bytes 02 00 00 00). */
#define BINFILE_HEADER 2

typedef struct _toolfile {
    t_object tf_ob;
    void *tf_file;          /* the open file record; null when working on memory */
    short tf_eof;           /* set at the end of the data or after a failed read */
    short tf_write;         /* nonzero when writing */
    short tf_path;          /* path ID of the file */
    char *tf_pos;           /* next byte */
    char *tf_end;           /* end of the valid bytes (reading) */
    char *tf_bufend;        /* end of the buffer (writing) */
    char tf_buf[TOOLFILE_BUFSIZE];
    short tf_werr;          /* 0, or -1 after a failed write */
    short tf_rerr;          /* a file read reported an error; the next refill ends the data */
    t_handle tf_handle;     /* memory handle, when working on one */
    short tf_hlock;         /* lock state the handle had when it was taken */
    short tf_owndata;       /* the handle's data has no file behind it */
    t_int64 tf_header;      /* header value last checked */
} t_toolfile;

/* type 0 opens an existing file for reading; any other four-character type
   creates (or empties) the file for writing. Null on failure. Freed with
   freeobject, which flushes and closes. */
KIV_EXPORT t_toolfile *toolfile_new(const char *name, short path, t_fourcc type);
#ifdef KIV_INTERNAL
/* Reads the first length bytes of the handle's block (locked meanwhile). */
KIV_EXPORT t_toolfile *toolfile_fromhandle(t_handle h, long length);
/* Empties the handle and writes into it; the handle stays its owner's. */
KIV_EXPORT t_toolfile *toolfile_tohandle(t_handle h);
#endif
/* The next byte 0..255, or -1 at the end. */
KIV_EXPORT long toolfile_getc(t_toolfile *x);
#ifdef KIV_INTERNAL
/* 0, or -1 when a full buffer could not be written. */
KIV_EXPORT long toolfile_putc(t_toolfile *x, long byte);
#endif
/* The number of bytes moved. */
KIV_EXPORT long toolfile_fread(t_toolfile *x, void *buf, long n);
KIV_EXPORT long toolfile_fwrite(t_toolfile *x, const void *buf, long n);
#ifdef KIV_INTERNAL
/* Read n values; big-endian ones are turned into the machine's order,
   little-endian ones are kept as read. Answer the number of whole values. */
KIV_EXPORT long toolfile_shortfromlittleendian(t_toolfile *x, short *buf, long n);
KIV_EXPORT long toolfile_shortfrombigendian(t_toolfile *x, short *buf, long n);
KIV_EXPORT long toolfile_longfromlittleendian(t_toolfile *x, t_int32 *buf, long n);
KIV_EXPORT long toolfile_longfrombigendian(t_toolfile *x, t_int32 *buf, long n);
/* Writes the buffered bytes out; 0, or -1 when they could not be written. */
KIV_EXPORT long toolfile_flush(t_toolfile *x);
/* 0, or nonzero when the position could not be set. */
KIV_EXPORT long toolfile_seek(t_toolfile *x, t_int64 position);
KIV_EXPORT t_int64 toolfile_tell(t_toolfile *x);
KIV_EXPORT t_int64 toolfile_length(t_toolfile *x);
/* Reads the rest of the file into a new handle, closes the file and goes on
   reading from memory. 0, or nonzero (nothing changed). */
KIV_EXPORT long toolfile_burp(t_toolfile *x);
KIV_EXPORT void toolfile_freedata(t_toolfile *x);
KIV_EXPORT short toolfile_error(t_toolfile *x);
/* Records the header value; 0 when accepted. */
KIV_EXPORT long toolfile_check(t_toolfile *x, t_int64 header);
KIV_EXPORT void toolfile_initclass(void);

/* Result of the last replacement of a file by its temporary copy. */
extern KIV_EXPORT short g_kiv_file_error;

/* Writing: bf_opentowrite (or bf_writetohandle), bf_putatom per atom,
   bf_closewrite. pos is not used. */
KIV_EXPORT short bf_opentowrite(const char *name, short path, short binary);
KIV_EXPORT void bf_putatom(const t_atom *a, long *pos);
KIV_EXPORT short bf_closewrite(void);
KIV_EXPORT short bf_writetohandle(t_handle h);

/* Reading: bf_openfromtoolfile (or bf_opentoread), bf_getatom until it
   answers -1, bf_closeread (which frees the tool file). */
KIV_EXPORT short bf_openfromtoolfile(t_toolfile *tf, short binary);
KIV_EXPORT short bf_opentoread(const char *name, short path, short binary);
KIV_EXPORT short bf_getatom(t_atom *a);
KIV_EXPORT void bf_closeread(void);

/* *newformat is 1 unless the fourth byte is 1 (the old binary format).
   bf_chktype answers the tool file, positioned at the start, or null. */
KIV_EXPORT t_toolfile *bf_chktype(const char *name, short path, short *newformat);
KIV_EXPORT short bf_newformat(const char *name, short path, short *newformat);
KIV_EXPORT short bin_chktype(t_handle h, short *newformat);

/* Load a binary document and evaluate it; the object made, or null.
   bf_singlefast frees the handle. */
KIV_EXPORT void *bf_fastload(const char *name, short path, short binary, short argc, t_atom *argv);
KIV_EXPORT void *bf_singlefast(t_handle h, long length, short argc, t_atom *argv);
#endif

KIV_END_C

#endif
