/* Set-up of the built-in box classes. Each class registers itself in its
   NAME_initclass function; internals_initclass calls them in the fixed
   start-up order. */
#ifndef KIV_INTERNALS_H
#define KIV_INTERNALS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the built-in classes, in their start-up order. */
KIV_EXPORT void internals_initclass(void);
#endif

KIV_END_C

#endif
