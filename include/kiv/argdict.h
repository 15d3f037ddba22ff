/* Argument dictionaries: the one dictionary handed to the constructor of a
   class flagged class_flag_dictionary_args, and the class prototypes that
   dictionary starts from. */
#ifndef KIV_ARGDICT_H
#define KIV_ARGDICT_H

#include "kiv/obj.h"

KIV_BEGIN_C

struct _dictionary;

#ifdef KIV_INTERNAL
/* Appends the attribute's "default" (else "defaultname") value to the
   class's prototype under the attribute's name; nothing when it has
   neither. Run by class_register on every attribute. */
KIV_EXPORT void class_attr_prototype_cb(t_object *attr, t_class *c);
#endif
/* class_attr_prototype_cb on every attribute of c. */
KIV_EXPORT void class_buildprototype(t_class *c);
/* A new copy of c's prototype (an empty dictionary when c has none), in
   unlocked mode; the caller frees it. Null for a null class. */
KIV_EXPORT struct _dictionary *class_cloneprototype(t_class *c);

/* The argument dictionary of a dictionary-argument class: the dictionary
   given as the first atom (with the class defaults it lacks added), else a
   copy of the patcher's overridden prototype or of the class prototype;
   then "stdargs" and the @attribute runs of the remaining atoms are added
   ("stdargs" gets every remaining atom when the class has
   class_flag_stdargs_all or flags has 2, else those before the first
   @attribute). *made is 1 when the dictionary was made here (the caller
   frees it), else 0. Null when none can be made. */
KIV_EXPORT struct _dictionary *object_dictionary_fromnewargs(t_object *patcher, t_class *c, long ac, t_atom *av,
                                                             long flags, long *made);

KIV_END_C

#endif
