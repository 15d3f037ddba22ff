/* The two-operand operator boxes: arithmetic, comparison, logic, bit and
   shift ("+", "-", "*", "/", ">", ">=", "<", "<=", "==", "!=", "&&", "&",
   "||", "|", "%", ">>", "<<"), each with an integer class and, for eleven of
   them, a float class chosen by a float creation argument. */
#ifndef KIV_OPERATORS_H
#define KIV_OPERATORS_H

#include "kiv/types.h"

KIV_BEGIN_C

/* One record layout for every operator class. In the float class of "/"
   the right operand holds the reciprocal of the value set. */
typedef struct binop {
    t_object b_ob;
    union {
        t_atom_long i;
        double f;
    } b_left;
    union {
        t_atom_long i;
        double f;
    } b_right;
} t_binop;

#ifdef KIV_INTERNAL
/* Makes and registers the 17 integer classes, then the 11 float classes.
   Start-up calls it once before any patcher is loaded; later calls do
   nothing. */
KIV_EXPORT void obj2_init(void);
#endif

/* Room of the operator name binop_opname writes. */
#define BINOP_OPNAME_MAX 256

#ifdef KIV_INTERNAL
/* The operator as typed in the object's box (the box text up to its first
   space) into name (BINOP_OPNAME_MAX bytes): 0, or -1 when the object has
   no box or the box has no text. */
KIV_EXPORT long binop_opname(t_binop *x, char *name);
/* Assistance: inlet (kind 1) 0 and 1, or the outlet (kind 2), into text
   (ASSIST_STRING_MAX bytes). */
KIV_EXPORT void binop_assist(t_binop *x, void *box, long kind, long index, char *text);
#endif

KIV_END_C

#endif
