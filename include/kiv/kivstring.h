/* String: a growable text buffer held as an object (nobox class "string").
   Dictionaries store their text values as strings. No lock. */
#ifndef KIV_KIVSTRING_H
#define KIV_KIVSTRING_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _string {
    t_object ob;
    char *s_text;       /* terminated text (a short one inside the object, else in a sysmem block), or null */
    t_atom_long s_size; /* size of the block in bytes */
} t_string;

#ifdef KIV_INTERNAL
/* Makes the class and registers it in nobox (idempotent). */
KIV_EXPORT void string_initclass(void);
#endif

/* A copy of the text (capacity its length + 1); a null text gives a string
   without a block. */
KIV_EXPORT t_object *string_new(const char *text);
/* The string's own text (no copy); null for a null string or no block. */
KIV_EXPORT const char *string_getptr(t_object *x);
/* Grows the block to size bytes when it is smaller. */
KIV_EXPORT void string_reserve(t_object *x, long size);
/* Appends the text, growing the block by the appended length + 512 bytes
   when the result would reach the capacity. */
KIV_EXPORT void string_append(t_object *x, const char *s);
/* Removes the last n characters (all when n exceeds the length); answers
   length - n, negative when n exceeded the length. */
KIV_EXPORT long string_chop(t_object *x, long n);
#ifdef KIV_INTERNAL
/* Frees the old block and adopts the given terminated sysmem block. */
KIV_EXPORT void string_setptr(t_object *x, char *block);

/* Value access. getvaluetext: with *size 0 or *text null a new block of
   length + 1 bytes (freed with sysmem_freeptr) is made and *size set; then
   at most *size - 1 characters and a terminator are copied. */
KIV_EXPORT kernel_err string_getvaluetext(t_object *x, long *size, char **text);
KIV_EXPORT kernel_err string_setvaluetext(t_object *x, const char *text);
/* The text parsed into atoms (atom_setparse's block conventions). */
KIV_EXPORT kernel_err string_getvalueof(t_object *x, long *ac, t_atom **av);
/* The text of the atoms (atom_gettext, flags 0). */
KIV_EXPORT kernel_err string_setvalueof(t_object *x, long ac, t_atom *av);
KIV_EXPORT t_object *string_clone(t_object *x);

/* The text in a new handle of length + 1 bytes (sysmem_freehandle). */
KIV_EXPORT long string_serializeblob(t_object *x, char ***out);
/* Holds at most size - 1 characters of text in a new block of size bytes. */
KIV_EXPORT long string_deserializeblob(t_object *x, long size, const char *text);
#endif

KIV_END_C

#endif
