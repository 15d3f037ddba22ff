/* The object box's answers to the canvas's completion list: which token the
   caret is in, candidate class names for typed text in three sections
   (0 text completion, 1 name matches, 2 descriptions and tags) with names
   typed before first, a class's digest, icon, description, arguments and
   attributes, and the text after a name is picked. Candidates come from the
   file database through an "ezquery" object, or from the classes of the
   patcher's namespace when that is not "box". Main thread.

   Arrays and the replacement text are allocated with sysmem_newptr and
   belong to the caller (sysmem_freeptr); the texts inside the records
   belong to the class documentation. */
#ifndef KIV_OBJBOXQUERY_H
#define KIV_OBJBOXQUERY_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

/* One documented argument of a class, in documentation order. */
typedef struct _jnewobj_argument {
    symbol *name;
    const char *fullname;
    const char *type;
    const char *digest;
    const char *description;
    long optional; /* 0 or 1 */
} t_jnewobj_argument;

/* One documented settable attribute of a class. mark: 0 here (the canvas
   marks attributes already in the text). */
typedef struct _jnewobj_attribute {
    symbol *name;
    const char *type;
    const char *description;
    const char *digest;
    char mark;
    long size;
} t_jnewobj_attribute;

#ifdef KIV_INTERNAL
/* The patcher's "classnamespace" when set and not empty, else "box". */
KIV_EXPORT symbol *jnewobj_classnamespace(t_object *box);

/* Names for text in a section (mode 0 to 2): *count and two new arrays of
   *count symbols (names; kinds such as "object" or "patcher"). When nothing
   qualifies *count is 0 and the arrays are left as they were. Answers
   *count. */
KIV_EXPORT long jnewobj_autocompletion_query(t_object *box, const char *text, long mode, long *count,
                                             symbol ***names, symbol ***kinds);
/* From the classes registered in name_space, sorted; at most 1,024 names. */
KIV_EXPORT long jnewobj_patcherdomain_autocompletion_query(t_object *box, symbol *name_space, const char *text,
                                                           long mode, long *count, symbol ***names,
                                                           symbol ***kinds);
/* From the file database through the process's "ezquery" object. */
KIV_EXPORT long jnewobj_boxclass_autocompletion_query(t_object *box, const char *text, long mode, long *count,
                                                      symbol ***names, symbol ***kinds);
/* 1 when name belongs in the mode's section for text (its first length
   bytes), comparing ASCII letters without regard to case as the database
   does: mode 0 begins with it, mode 1 does not begin with it, mode 2
   neither begins with nor contains it. */
KIV_EXPORT long jnewobj_acceptableresult(const char *text, const char *name, long length, long mode);
/* Moves the names typed before (the "newobj" history entries containing
   text, most recent first) to the front, each once, keeping the rest in
   order. */
KIV_EXPORT void jnewobj_sort_results_with_history(const char *text, long count, symbol ***names, symbol ***kinds);

/* 0: the class name is being typed; 1: an argument; 2: the text has an
   attribute word. *token: the text's first non-blank character. */
KIV_EXPORT long jnewobj_tokenmode(t_object *box, const char *text, long caret, const char **token);
/* The text with its first word replaced by name (leading blanks dropped);
   *selstart and *selend both at the end of the name. Answers the name's
   length. */
KIV_EXPORT long jnewobj_replacenametext(t_object *box, const char *name, const char *text, void *ignored,
                                        char **newtext, long *selstart, long *selend);
/* The class's digest (left as it was when the class is not documented) and
   the kind's icon, which it answers. */
KIV_EXPORT void *jnewobj_getnametextandicon(t_object *box, symbol *name, symbol *kind, const char **digest,
                                            void **icon);
/* The class's description ("description_xml" first); 0 and *text left as it
   was when the class is not documented, else 1. */
KIV_EXPORT long jnewobj_getdescription(t_object *box, symbol *name, void *ignored, const char **text);
/* Argument records: none for an interface class or an undocumented one.
   Answers *count. */
KIV_EXPORT long jnewobj_getargumentinfo(t_object *box, symbol *name, long *count, t_jnewobj_argument **records);
/* Records of the documented attributes that can be set. Answers *count. */
KIV_EXPORT long jnewobj_getattributeinfo(t_object *box, symbol *name, long *count, t_jnewobj_attribute **records);

/* Adds the seven queries to the object box class. */
KIV_EXPORT void jnewobj_addquerymethods(struct kivclass *c);
#endif

KIV_END_C

#endif
