/* Reference pages: the documentable messages of a class and their order,
   the class-information lookups (which answer none in this program), the
   builder of a class-information dictionary from a ".kivref.xml" page, and
   the generator that writes a page's skeleton from a live class and merges
   it with a hand-edited page. */
#ifndef KIV_REFPAGE_H
#define KIV_REFPAGE_H

#include "kiv/linklist.h"
#include "kiv/types.h"
#include "kiv/xmltree.h"

KIV_BEGIN_C

struct _dictionary;
struct kivclass;

/* ---- message lists ---- */

/* Options of object_refpage_messlist. */
enum {
    REFPAGE_MESSLIST_NOHELP = 0x1,       /* leave out the help and editing messages too */
    REFPAGE_MESSLIST_MATRIX = 0x2,       /* the matrix extension's rules */
    REFPAGE_MESSLIST_INTERNAL = 0x4,     /* internal messages that are user input or documentable */
    REFPAGE_MESSLIST_STATE = 0x8,        /* the state and export messages */
    REFPAGE_MESSLIST_DRAWRULE = 0x10,    /* apply the drawing-message rule */
    REFPAGE_MESSLIST_CLEARRULE = 0x20,   /* apply the "clear" and "bang" rule */
    REFPAGE_MESSLIST_DRAWING = 0x40,     /* with DRAWRULE: take the drawing messages */
    REFPAGE_MESSLIST_CLEARBANG = 0x80,   /* with CLEARRULE: take "clear" and "bang" */
    REFPAGE_MESSLIST_SPECIALONLY = 0x100 /* leave out every message not marked special */
};

#ifdef KIV_INTERNAL
/* Appends to *list (made when null) pointers to the documentable entries of
   a message table that starts with its header; count includes the header.
   Each name once, in table order. 0; -1 without table, list pointer or
   count. The caller frees the list, not its entries. */
KIV_EXPORT long object_refpage_messlist(struct kivclass *c, t_object *x, messlist *table, long count,
                                        t_linklist **list, long flags);
/* linklist_sort's order of a message list: "bang", "int", "float", "list",
   "anything" first, the rest by name. Nonzero when a goes before b. */
KIV_EXPORT long object_refpage_messlist_sort(void *a, void *b);
/* Nonzero when the entry is left out of documentation (mode 1: also the
   help and editing messages). */
KIV_EXPORT long object_refpage_filter_message(t_object *x, messlist *entry, long mode);
#endif
KIV_EXPORT long object_refpage_method_is_undocumented(t_object *x, t_object *method_object);
KIV_EXPORT long object_refpage_method_is_groupreference(t_object *x, t_object *method_object);
#ifdef KIV_INTERNAL
/* The reference-page name of an object name: its help name, else "patcher"
   for "jpatcher", else the name. */
KIV_EXPORT t_symbol *object_refpage_objname2objname(t_symbol *name);
#endif

/* ---- class information (none in this program; callers handle null) ---- */

KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname(t_symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname_ex(t_symbol *name_space, t_symbol *name);
#endif
KIV_EXPORT struct _dictionary *object_refpage_get_class_info(struct kivclass *c);
#ifdef KIV_INTERNAL
KIV_EXPORT struct _dictionary *object_refpage_get_fallback_dictionary_item(t_object *x, t_symbol *section,
                                                                           t_symbol *name);
/* Leaves name as the caller left it. */
KIV_EXPORT void object_gethelpfilename(t_object *x, char *name);

KIV_EXPORT void object_refpage_init(void);
KIV_EXPORT void object_refpage_free(void);
#endif

/* ---- class-information dictionary from a reference page ---- */

#ifdef KIV_INTERNAL
/* A new dictionary (the caller's) from the page "NAME.kivref.xml" on the
   search path, NAME being the mapped class name; null when the page cannot
   be read or has no "ov9object" element. */
KIV_EXPORT struct _dictionary *object_refpage_getdictionary(t_symbol *classname);
/* The same from a parsed document; classname decides the "jboxattr" rule. */
KIV_EXPORT struct _dictionary *object_refpage_getdictionary_fromdocument(t_xmltree_document *doc,
                                                                         t_symbol *classname);
/* A new text (sysmem) of an element: plain (markup 0) or markup (1); null
   when empty or an unedited placeholder. *length gets its size with the
   terminator. */
KIV_EXPORT char *object_refpage_xmltree_text_fromelement(t_xmltree_node *x, long *length, long markup);
KIV_EXPORT long object_refpage_find_bynameattr(t_xmltree_node *x, t_symbol *name);
#endif

/* ---- page generation and merging ---- */

#ifdef KIV_INTERNAL
/* Type name of an argument code, of an attribute type, and the display name
   of a message; nonzero when that display name takes arguments. */
KIV_EXPORT t_symbol *object_refpage_argtype2sym(long type);
KIV_EXPORT t_symbol *object_refpage_attr2kivtype(t_symbol *type);
KIV_EXPORT t_symbol *object_refpage_mess2sym(t_symbol *name);
KIV_EXPORT long object_refpage_mess_can_have_args(t_symbol *display_name);
/* The skeleton of a class's page into doc. 0; -1 without class or doc. */
KIV_EXPORT long object_refpage_generate(struct kivclass *c, t_object *x, t_object *box, t_symbol *classname,
                                        t_xmltree_document *doc, long merging);
/* Merges the edit page into the generated one. 0; -1 on failure. */
KIV_EXPORT long object_refpage_merge(t_xmltree_document *generated, t_xmltree_document *edit);
/* One class: a test instance in patcher (a hidden patcher made when null),
   the skeleton, the edit page "NAME_ref.xml" of edits merged in when
   merging, written to the output folder as "NAME.kivref.xml" (merged) or
   "NAME_ref.xml". Folders are absolute paths. 0, or -1 when nothing was
   written (posted). */
KIV_EXPORT long object_refpage_fromname(t_object *patcher, t_symbol *classname, const char *edits_folder,
                                        const char *output_folder, long merging);

/* Whole runs: one page per class as object_refpage_fromname writes it, in
   one hidden patcher; a class that cannot be made or named is skipped and
   the run goes on. A folder not given (or not found) is asked for by folder
   dialog (the edits folder only when merging); a cancelled dialog ends the
   run. Both answer how many classes were done (written, or skipped as
   undocumented), or -1 when the run ended before any class. */
/* kind 0: the classes of every external or patcher file in source_folder;
   1: the built-in classes; 2 to 5: those of the files in "ov9:/kiv-externals",
   "ov9:/hux-externals", "ov9:/ravlix-externals" or "ov9:/hostdev-externals"
   (source_folder when that is not found). Kind 4 with merging also rewrites
   the matrix groups' hand-made pages; kind 5 adds the workstation's
   user-interface classes and, with merging, copies its hand-made pages. */
KIV_EXPORT long object_refpage_fromfolder(long kind, long merging, const char *edits_folder, const char *output_folder,
                                          const char *source_folder);
/* Every symbol atom is a class name; a last integer atom asks for merging. */
KIV_EXPORT long object_refpage_fromlist(long argc, t_atom *argv, const char *edits_folder, const char *output_folder);

/* Copies the hand-made page source/source_name to destination/
   destination_name, through the page writer when rewrite is set. Names
   must be plain file names. 0 or -1 (posted). */
KIV_EXPORT long object_refpage_manual_merge(const char *source, const char *destination, const char *source_name,
                                            const char *destination_name, long rewrite);
#endif

KIV_END_C

#endif
