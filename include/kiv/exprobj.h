/* The "expr" and "if" boxes: an expression evaluated on every number or
   bang at the left inlet, and a condition choosing between two messages
   ("if COND then MSG [else MSG]"). */
#ifndef KIV_EXPROBJ_H
#define KIV_EXPROBJ_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Register the classes "expr" and "if" in the "box" namespace (once). */
KIV_EXPORT void expr_initclass(void);
KIV_EXPORT void ifthen_initclass(void);
#endif

KIV_END_C

#endif
