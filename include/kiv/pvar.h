/* pvar: a box that stands in for the box of its patcher with a given
   scripting name. Messages into it go to that box's object; the object's
   outlets are joined to the pvar's outlets. */
#ifndef KIV_PVAR_H
#define KIV_PVAR_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
KIV_EXPORT void pvar_initclass(void);

/* Called by the patcher for each pvar it holds (through "addpvar"): a box
   just got the scripting name `name` (the pvar connects when the name is its
   own and the patcher has such a box), or a box lost it (box freed or name
   unset: the pvar disconnects when the name is its own). Both ignore
   objects that are not pvars. */
KIV_EXPORT void pvar_connectsym(t_object *pvar, symbol *name);
KIV_EXPORT void pvar_disconnectsym(t_object *pvar, symbol *name);
#endif

KIV_END_C

#endif
