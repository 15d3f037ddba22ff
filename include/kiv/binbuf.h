/* Message buffers: packed lists of atoms that form messages (atoms in order,
   messages ended by semicolons, commas between messages to the same
   receiver), their text form, files, and evaluation. */
#ifndef KIV_BINBUF_H
#define KIV_BINBUF_H

#include <stdarg.h>

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Storage: one handle. Bytes 0 .. count-1 are type bytes (atom type codes),
   byte count is 0, then padding up to b_typesize; from b_typesize to b_used
   one 8-byte value per atom that carries one (not semicolons or commas). */
typedef struct _binbuf {
    t_object b_ob;
    t_handle b_storage;
    t_int64 b_typesize; /* bytes of the type area */
    t_int64 b_count;    /* atoms */
    t_int64 b_used;     /* bytes in use, never below 8 */
} t_binbuf;

#ifdef KIV_INTERNAL
/* Set when a buffer could not grow; the text and file readers clear it first. */
extern KIV_EXPORT char g_binbuf_error;
/* Float display correction (on by default): tidies 2.999999 to 3. in text. */
extern KIV_EXPORT char g_kiv_floatcorrect;
#endif

/* ---- Making and filling. The symbol arguments are not used. set, append
   and insert convert the caller's atoms in place. ---- */

/* A new empty buffer; free it with freeobject. Null when it cannot be made. */
KIV_EXPORT void *binbuf_new(void);
/* 0, or -1 when the storage cannot grow (the buffer is then unchanged). */
KIV_EXPORT short binbuf_set(void *x, symbol *s, short argc, t_atom *argv);
KIV_EXPORT short binbuf_append(void *x, symbol *s, short argc, t_atom *argv);
/* One message: "#" conversion, then a semicolon; at most 4,096 atoms. */
KIV_EXPORT short binbuf_insert(void *x, symbol *s, short argc, t_atom *argv);
/* Format letters: o object, s symbol, l 32-bit integer, f double (stored
   through single precision); others skipped; at most 32 atoms. Appended as
   binbuf_insert does. */
KIV_EXPORT short binbuf_vinsert(void *x, const char *fmt, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT short binbuf_valistinsert(void *x, const char *fmt, va_list args);
KIV_EXPORT short binbuf_addsym(void *x, symbol *s);
#endif
/* Appends count 64-bit integers held in h as long atoms. */
KIV_EXPORT short binbuf_inshandle(void *x, t_handle h, long count);
#ifdef KIV_INTERNAL
/* Appends the message "kiv v2;". */
KIV_EXPORT void binbuf_version(void *x);
KIV_EXPORT void binbuf_clear(void *x);
#endif
/* Removes the atoms [fromtype, totype) and their values [fromvalue, tovalue). */
KIV_EXPORT void binbuf_delete(void *x, long fromtype, long totype, long fromvalue, long tovalue);
#ifdef KIV_INTERNAL
/* The class's free method (disposes of the storage). */
KIV_EXPORT void binbuf_free(void *x);
#endif

/* ---- Reading. A position is a type index and a value offset, both from 0. ---- */

/* 0 and the atom, positions advanced; nonzero at the end. */
KIV_EXPORT short binbuf_getatom(void *x, long *typeindex, long *valueoffset, t_atom *ap);
#ifdef KIV_INTERNAL
/* 0 and the low 32 bits when the next atom is a long, else 1 (consumed either way). */
KIV_EXPORT short binbuf_getint32(void *x, long *typeindex, long *valueoffset, t_int32 *out);
/* 0 when the next atom is a semicolon, else 1 (consumed either way). */
KIV_EXPORT short binbuf_getsemi(void *x, long *typeindex, long *valueoffset);
KIV_EXPORT short binbuf_firstatom(void *x, t_atom *ap);
/* The atom count; negative when x is null. */
KIV_EXPORT long binbuf_countatoms(void *x);
KIV_EXPORT long binbuf_issym(void *x, symbol *s);
/* 1 when the first atom is kiv, new, #N or table. */
KIV_EXPORT long binbuf_chkload(void *x);
/* Bit 1: first atom patcher or p; bit 2: any semicolon or comma. */
KIV_EXPORT long binbuf_misc(void *x);
/* 1 when the atoms of other occur as a contiguous run in x. */
KIV_EXPORT long binbuf_subset(void *x, void *other);
/* A new buffer of the atoms from the position to the end. */
KIV_EXPORT void *binbuf_copyfrom(void *x, long typeindex, long valueoffset, long atomsbefore);
#endif
/* Table documents: 0 with a new handle of the longs after the first atom
   (which must be s) and their count; 1 when not a table; -1 no handle. */
KIV_EXPORT short binbuf_gethandle(void *x, t_handle *h, long *count, symbol *s);

/* ---- Text form ---- */

/* Writes the text into h, resized to exactly its length (no terminating
   zero). 0, or 1 when h cannot grow (then h is 1 byte and *size 0). */
KIV_EXPORT short binbuf_totext(void *x, t_handle h, t_ptr_size *size);
/* Replaces the contents with the atoms of the text; 0, or 1 on failure
   (the buffer is then empty). Text that is not UTF-8 is read as MacRoman. */
KIV_EXPORT short binbuf_text(void *x, t_handle h, long length);
/* As binbuf_text but appends, with separators kept as the symbols ";" and ",". */
KIV_EXPORT short binbuf_addtext(void *x, t_handle h, long length);

/* ---- Files (a file name in the folder of a path ID; with path 0 a plain
   name is taken from the default folder and an absolute path name as it
   is) ---- */

KIV_EXPORT short binbuf_read(void *x, const char *filename, short path, short binary);
KIV_EXPORT short binbuf_write(void *x, const char *filename, short path, short binary);
#ifdef KIV_INTERNAL
KIV_EXPORT short binbuf_writefiletype(void *x, const char *filename, short path, short binary, t_fourcc type);
/* Decodes a binary message block held in h and appends its atoms. */
KIV_EXPORT short binbuf_newread(void *x, const char *filename, t_handle h, long length);
/* Files in the old binary format are refused: posts and returns 1. */
KIV_EXPORT short binbuf_binread(void *x, const char *filename);
#endif
/* Reads a text file whole (line endings to line feeds, text to UTF-8). */
KIV_EXPORT short readtohandle(const char *filename, short path, t_handle *h, long *size);

/* ---- Evaluation ---- */

/* Arguments padded to 10 ($1..$9; $0 a serial number); room for 4,096 atoms
   a message. Result of the last message sent. */
KIV_EXPORT void *binbuf_eval(void *x, short argc, t_atom *argv, void *receiver);
#ifdef KIV_INTERNAL
/* room: atoms per message; 0 means the used size in bytes + 20. */
KIV_EXPORT void *binbuf_eval_dynamic(void *x, short argc, t_atom *argv, void *receiver, long room);
#endif
/* Arguments not padded. */
KIV_EXPORT void *binbuf_make(void *x, short argc, t_atom *argv, void *receiver);
#ifdef KIV_INTERNAL
KIV_EXPORT void *binbuf_loadeval(void *x, short argc, t_atom *argv, void *receiver);
/* Loads a document, then frees the buffer. */
KIV_EXPORT void *binbuf_binload(void *x, const char *filename, short argc, t_atom *argv);

/* The evaluator over packed storage: storage is the buffer's handle and
   valueoffset the byte offset of its value area. */
KIV_EXPORT void *eval(t_handle storage, long valueoffset, long argc, t_atom *argv, t_object *receiver);
KIV_EXPORT void *eval_internal(t_handle storage, long valueoffset, long argc, t_atom *argv, t_object *receiver,
                               t_atom *stack, long stacksize);
#endif

KIV_END_C

#endif
