/* Atom accessors, conversions, comparisons, texts of atoms and the
   replacement of argument placeholders. */
#ifndef KIV_ATOM_H
#define KIV_ATOM_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Setters: 0, or -2 for a null atom. */
KIV_EXPORT kernel_err atom_setlong(t_atom *a, t_atom_long b);
KIV_EXPORT kernel_err atom_setfloat(t_atom *a, double b);
KIV_EXPORT kernel_err atom_setsym(t_atom *a, t_symbol *b);
KIV_EXPORT kernel_err atom_setobj(t_atom *a, void *b);

/* Getters: a null atom gives 0, 0.0, the empty symbol or null. A symbol
   holding no number posts the warning "TEXT: bad number" and gives 0. */
KIV_EXPORT t_atom_long atom_getlong(const t_atom *a);
KIV_EXPORT t_atom_float atom_getfloat(const t_atom *a);
KIV_EXPORT t_symbol *atom_getsym(const t_atom *a);
KIV_EXPORT void *atom_getobj(const t_atom *a);
KIV_EXPORT long atom_getcharfix(const t_atom *a);
KIV_EXPORT long atom_gettype(const t_atom *a);
#ifdef KIV_INTERNAL
/* No symbol parsing and no null check. */
KIV_EXPORT t_atom_long atom_toint(const t_atom *a);
KIV_EXPORT t_atom_float atom_tofloat(const t_atom *a);
#endif

/* Objects of the classes "string", "atomarray", "dictionary". */
KIV_EXPORT long atomisstring(const t_atom *a);
KIV_EXPORT long atomisatomarray(const t_atom *a);
KIV_EXPORT long atomisdictionary(const t_atom *a);

/* Argument idx of an atom vector into *c: 0, or -1 (and *c unchanged)
   when there is no such argument. */
KIV_EXPORT kernel_err atom_arg_getlong(t_atom_long *c, long idx, long ac, const t_atom *av);
KIV_EXPORT kernel_err atom_arg_getfloat(float *c, long idx, long ac, const t_atom *av);
KIV_EXPORT kernel_err atom_arg_getdouble(double *c, long idx, long ac, const t_atom *av);
KIV_EXPORT kernel_err atom_arg_getsym(t_symbol **c, long idx, long ac, const t_atom *av);

/* Atom vectors returned to callers: when *ac and *av are both non-zero the
   caller's array is used and *ac is its capacity; otherwise the block is
   allocated with sysmem_newptr and the caller frees it with sysmem_freeptr.
   *alloc (optional) tells whether a block was allocated. */
KIV_EXPORT kernel_err atom_alloc(long *ac, t_atom **av, char *alloc);
KIV_EXPORT kernel_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err copyatoms(long n, const t_atom *src, long *ac, t_atom **av);
#endif
/* A local array when it is large enough, else a new block of needed atoms;
   atom_dynamic_end frees the block when it is not the local array. */
KIV_EXPORT t_atom *atom_dynamic_start(const t_atom *local_array, long local_count, long needed);
KIV_EXPORT void atom_dynamic_end(const t_atom *local_array, t_atom *array);

/* Typed array conversions: min(ac, count) elements; -1 when not everything
   fitted, else 0. */
KIV_EXPORT kernel_err atom_setatom_array(long ac, t_atom *av, long count, const t_atom *vals);
KIV_EXPORT kernel_err atom_setlong_array(long ac, t_atom *av, long count, const t_atom_long *vals);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err atom_setplatformlong_array(long ac, t_atom *av, long count, const long *vals);
#endif
KIV_EXPORT kernel_err atom_setchar_array(long ac, t_atom *av, long count, const unsigned char *vals);
KIV_EXPORT kernel_err atom_setdouble_array(long ac, t_atom *av, long count, const double *vals);
KIV_EXPORT kernel_err atom_setfloat_array(long ac, t_atom *av, long count, const float *vals);
KIV_EXPORT kernel_err atom_setsym_array(long ac, t_atom *av, long count, t_symbol *const *vals);
KIV_EXPORT kernel_err atom_setobj_array(long ac, t_atom *av, long count, void *const *vals);
KIV_EXPORT kernel_err atom_getatom_array(long ac, const t_atom *av, long count, t_atom *vals);
KIV_EXPORT kernel_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err atom_getplatformlong_array(long ac, const t_atom *av, long count, long *vals);
#endif
KIV_EXPORT kernel_err atom_getchar_array(long ac, const t_atom *av, long count, unsigned char *vals);
KIV_EXPORT kernel_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals);
KIV_EXPORT kernel_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals);
KIV_EXPORT kernel_err atom_getsym_array(long ac, const t_atom *av, long count, t_symbol **vals);
KIV_EXPORT kernel_err atom_getobj_array(long ac, const t_atom *av, long count, void **vals);

/* 1 when equal: same symbol, equal numbers (a long and a float within
   0.001 of it, toward zero), else 0. */
KIV_EXPORT long atom_equal(const t_atom *a, const t_atom *b);

/* Short texts for console and error messages. The buffer belongs to the
   calling thread and stays valid until that thread's next call of the same
   function. */
KIV_EXPORT const char *atom_string(const t_atom *a);
#ifdef KIV_INTERNAL
KIV_EXPORT const char *attostr(long type, const word *value);

/* Texts of atoms into a caller's buffer of bufsize bytes (always
   terminated, never written past bufsize). */
KIV_EXPORT void appendatom(const t_atom *a, char *buf, long bufsize);
#endif
/* Atoms separated by blanks; answers the length the whole text needs with
   its final blank, as snprintf does (>= bufsize means it was cut). */
KIV_EXPORT long atoms_totext(char *buf, short ac, const t_atom *av, long bufsize);
#ifdef KIV_INTERNAL
KIV_EXPORT void atomprint(const t_atom *a, char *buf, long bufsize);

/* Splits a text into at most maxac atoms; *ac gets the number read.
   -1 when the text held more atoms than fitted, else 0. */
KIV_EXPORT kernel_err text_toatoms(const char *text, short *ac, t_atom *av, long maxac);
KIV_EXPORT kernel_err textToAtoms(const char *text, short *ac, t_atom *av, long maxac);

/* Placeholders ("#1", "$1", dollar atoms) replaced by arguments. */
KIV_EXPORT long atom_replacearg(t_atom *a, long argc, const t_atom *argv, char marker, long keep,
                                long keepstring);
#endif
KIV_EXPORT kernel_err object_replaceargs(t_object *x, long argc, t_atom *argv, char marker, long keep);

KIV_END_C

#endif
