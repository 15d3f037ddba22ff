/* Atom vectors as text and back, and atom vectors built from plain values.
   Functions that return atoms follow the count-and-pointer convention of
   atom.h: when *ac and *av are both non-zero the caller's array is used and
   *ac is its capacity, otherwise the block is allocated with sysmem_newptr
   and the caller frees it with sysmem_freeptr. */
#ifndef KIV_ATOMTEXT_H
#define KIV_ATOMTEXT_H

#include <stdarg.h>

#include "kiv/types.h"

KIV_BEGIN_C

/* The text of ac atoms. With *text and *textsize both non-zero the text is
   cut to fit the caller's block of *textsize bytes (always terminated);
   otherwise a block of the text's length + 1 is allocated into *text and
   *textsize becomes that size (0 for no atoms, whose text is still an
   allocated empty text). 0, or -1 for null atoms, a negative count,
   missing out-pointers or a failed allocation.
   Flags: 0x2 never quote or escape symbols; 0x4 always quote them (wins
   over 0x2); 0x8 separate atoms with ", "; 0x10 keep the trailing zeros of
   floats; 0x20 floats in the shortest form that reads back to the same
   double; 0x40 floats with two decimals (0x20 wins). */
KIV_EXPORT kernel_err atom_gettext(long ac, const t_atom *av, long *textsize, char **text, long flags);

/* The atoms of a text (the tokenizer's rules). Always 0 except -4 when the
   block for the atoms cannot be allocated (the count is then 0). */
KIV_EXPORT kernel_err atom_setparse(long *ac, t_atom **av, const char *parsestr);

/* Atoms built from a format of type letters and their arguments:
   a atom*, c/l int, x int64, d/f double, s symbol*, z text, o object,
   b binbuf, p text to parse, v object (its value), @ attribute name then
   object (that attribute's value), and the arrays (int count, pointer)
   A atoms, C bytes, D doubles, F floats, L/X int64s, O objects, S symbols,
   Z texts. Other characters are skipped. 0, -2 for missing out-pointers,
   -4 when the final block cannot be allocated. */
KIV_EXPORT kernel_err atom_setformat(long *ac, t_atom **av, const char *fmt, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err atom_setformat_va(long *ac, t_atom **av, const char *fmt, va_list args);
#endif

/* Atoms read into variables by the same letters (each lower-case letter
   takes one pointer, which may be null, and consumes one atom; the array
   letters take an int count and a pointer). Always 0. */
KIV_EXPORT kernel_err atom_getformat(long ac, const t_atom *av, const char *fmt, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err atom_getformat_va(long ac, const t_atom *av, const char *fmt, va_list args);
#endif

/* The atoms of a binbuf, separators included: 0, or -1 when they cannot be
   read or their block cannot be allocated. */
KIV_EXPORT kernel_err atom_setbinbuf(long *ac, t_atom **av, void *buf);
/* The object's value (object_getvalueof) and the value of one of its
   attributes (object_attr_getvalueof), with their results. */
KIV_EXPORT kernel_err atom_setobjval(long *ac, t_atom **av, t_object *obj);
KIV_EXPORT kernel_err atom_setattrval(long *ac, t_atom **av, t_symbol *attrname, t_object *obj);

KIV_END_C

#endif
