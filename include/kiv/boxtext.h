/* Box text: the atoms a user typed into a box, with separators and
   argument placeholders, and their text form. */
#ifndef KIV_BOXTEXT_H
#define KIV_BOXTEXT_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* One sized block: 8 + 16 x count bytes (24 when empty). */
typedef struct atombuf {
    t_int64 a_argc;
    t_atom a_argv[1];
} t_atombuf;

/* Text flags: commas (1) or semicolons (2) are ordinary characters. */
#define ATOMBUF_TEXT_COMMAS 1
#define ATOMBUF_TEXT_SEMIS 2

/* Most atoms read from one text. */
#define ATOMBUF_TEXT_MAX 4096

KIV_EXPORT t_atombuf *atombuf_new(long argc, const t_atom *argv);
KIV_EXPORT void atombuf_free(t_atombuf *x);
/* The count as a 16-bit signed number. */
KIV_EXPORT short atombuf_count(t_atombuf *x);
/* 0 and the atom at *index (advanced); 1 at or past the end. */
KIV_EXPORT short atombuf_next(t_atombuf *x, long *index, t_atom *a);
KIV_EXPORT short atombuf_firstatom(t_atombuf *x, t_atom *a);
#ifdef KIV_INTERNAL
KIV_EXPORT void atombuf_subst(t_atombuf *x, const t_atom *a, long index);
#endif
/* Bit 1: the first atom is patcher or p. Bit 2: a separator before the
   last atom. */
KIV_EXPORT long atombuf_misc(t_atombuf *x);
/* Separators, placeholders and escapes of symbols in place; start 0 with
   num 0 means all atoms. */
KIV_EXPORT void atombuf_set(t_atombuf *x, long start, long num);

/* These replace *x by a new block (the old one is freed) and answer it. */
KIV_EXPORT t_atombuf *atombuf_append(t_atombuf **x, void *unused, long argc, const t_atom *argv);
KIV_EXPORT t_atombuf *atombuf_prepend(t_atombuf **x, void *unused, long argc, const t_atom *argv);
KIV_EXPORT t_atombuf *atombuf_replace(t_atombuf **x, void *unused, long argc, const t_atom *argv);
KIV_EXPORT t_atombuf *atombuf_text(t_atombuf **x, t_handle h, long size);
#ifdef KIV_INTERNAL
KIV_EXPORT t_atombuf *atombuf_text_flags(t_atombuf **x, t_handle h, long size, long flags);
#endif

/* The text form into the handle (no terminating zero), its length in
   *size; 0, or 1 when the handle could not grow. */
KIV_EXPORT short atombuf_totext(t_atombuf *x, t_handle h, long *size);
#ifdef KIV_INTERNAL
KIV_EXPORT short atombuf_totext_flags(t_atombuf *x, t_handle h, long *size, long flags);

/* Up to max atoms as plain atoms: separators and placeholders become
   symbols, symbols needing escapes their escaped text. */
KIV_EXPORT void atombuf_save(t_atombuf *x, t_atom *out, long max);
/* The message buffer's atoms from a reading position to its end. */
KIV_EXPORT t_atombuf *atombuf_frombinbuf(void *b, long typeindex, long valueoffset, long before);
/* 1 when any atom was replaced. */
KIV_EXPORT long atombuf_replaceargs(t_atombuf *x, long argc, const t_atom *argv, char marker, long keep);
#endif
KIV_EXPORT long atombuf_replacepoundargs(t_atombuf *x, long argc, const t_atom *argv);
#ifdef KIV_INTERNAL
/* Table documents: 0 and a handle of the longs after s; 1 when the atoms
   do not start with s; -1 when no handle could be made. */
KIV_EXPORT short atombuf_gethandle(long count, const t_atom *atoms, t_handle *h, long *outcount, t_symbol *s);
#endif
/* Evaluates the atoms as messages; $1 is the first argument. */
KIV_EXPORT void *atombuf_eval(t_atombuf *x, long argc, const t_atom *argv, t_object *receiver);

KIV_END_C

#endif
