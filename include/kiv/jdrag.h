/* Drags inside the application that carry objects: a "jdrag" lists the
   source items and, once a target has been asked, the actions it offers.
   A drag travels through the GUI library as the text of its address; only
   live drags of this process decode. Main thread only. */
#ifndef KIV_JDRAG_H
#define KIV_JDRAG_H

#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Gives the component that shows a drag item's object, or null. */
typedef void *(*t_jdrag_getcomponent)(t_object *object);

#ifdef KIV_INTERNAL
/* Registers "jdrag" and "colordrag" (nobox) and the item and action
   classes; the patcher library's start-up calls it. */
KIV_EXPORT void jdrag_initclass(void);

KIV_EXPORT t_object *jdrag_new(void);
KIV_EXPORT void jdrag_addsource(t_object *drag, t_object *object, t_jdrag_getcomponent getcomponent);
/* The text a drag travels as (valid until the next call). */
KIV_EXPORT const char *jdrag_tostring(t_object *drag);
/* The live drag the text names, or null for any other text. */
KIV_EXPORT t_object *jdrag_fromstring(const char *text);
/* The text of the cached drag of one colour (made on first use). */
KIV_EXPORT const char *jdrag_color_tostring(double red, double green, double blue, double alpha);
/* Frees a drag when its drag has ended; colour drags stay cached. */
KIV_EXPORT void jdrag_release(t_object *drag);
#endif

KIV_EXPORT t_object *jdrag_getobject(t_object *drag, long index);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdrag_itemcount(t_object *drag);
#endif
KIV_EXPORT const char *jdrag_getitemstring(t_object *drag, long index, long quote, long flags);
#ifdef KIV_INTERNAL
KIV_EXPORT t_symbol *jdrag_getitemsymbol(t_object *drag, long index);
KIV_EXPORT void jdrag_attribute_getnames(t_object *drag, long *count, t_atom **atoms);
#endif
KIV_EXPORT void jdrag_getlocation(t_object *drag, double *x, double *y);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdrag_setglobalcoords(t_object *drag, long x, long y);
#endif
KIV_EXPORT void jdrag_setboxlocation(t_object *drag, t_object *box);
KIV_EXPORT long jdrag_matchdragrole(t_object *drag, t_symbol *role, long flags);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdrag_matchproperty(t_object *drag, t_symbol *attribute, t_atom *value, long flags);
#endif

KIV_EXPORT void jdrag_add(t_object *drag, t_object *object, t_symbol *method, const char *description, void *arg);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdrag_clearactions(t_object *drag);
KIV_EXPORT long jdrag_actioncount(t_object *drag);
/* The description of action index as offered ("" when there is none). */
KIV_EXPORT const char *jdrag_getactiondescription(t_object *drag, long index);
#endif
KIV_EXPORT void jdrag_box_add(t_object *drag, t_object *box, t_symbol *message);
KIV_EXPORT void jdrag_object_add(t_object *drag, t_object *object, t_symbol *message);

#ifdef KIV_INTERNAL
KIV_EXPORT void jdrag_process_drop(t_object *drag, t_object *receiver, t_object *view, t_symbol *selector, double x,
                                   double y);
#endif
KIV_EXPORT t_object *jdrag_createobject(t_object *drag, t_object *view, t_object *boxdictionary, long index);
KIV_EXPORT t_object *jdrag_createmessage(t_object *drag, t_object *view, t_symbol *message, long argc, t_atom *argv);
KIV_EXPORT t_object *jdrag_createnewobj(t_object *drag, t_object *view, t_symbol *classname, const char *text);

/* One pair of an inquiry list: a file of role dropped on the object is read
   with message method. */
typedef struct _jdrag_inquiry {
    t_symbol *role;
    t_symbol *method;
} t_jdrag_inquiry;

#ifdef KIV_INTERNAL
/* The drag roles object accepts: a new list of t_jdrag_inquiry (free it with
   jdrag_freeinquirylist), left as it was when it accepts none. */
KIV_EXPORT void jdrag_inquire(t_object *object, t_linklist **list);
KIV_EXPORT void jdrag_freeinquirylist(t_linklist *list);

KIV_EXPORT long jdrag_start(t_object *drag, t_object *view);
KIV_EXPORT void *jdrag_makeimage(t_object *drag, t_object *view);
KIV_EXPORT void *jdrag_getcomponentforobject(t_object *drag, t_object *object, t_jdrag_getcomponent getcomponent,
                                             t_object *view);
#endif

KIV_END_C

#endif
