/* File kinds: what a file is to the user ("patcher", "helpfile", ...), tied
   to suffix/type pairs, with parent and folder-specific child kinds. */
#ifndef KIV_FILEKIND_H
#define KIV_FILEKIND_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _filekind t_filekind;

#ifdef KIV_INTERNAL
/* Makes the class "filekind" (nobox) and the name and pair tables; the other
   functions call it when it has not run. */
KIV_EXPORT void filekind_initclass(void);
/* A new kind with default attributes, stored under its name (replacing an
   earlier kind of that name in the table). */
KIV_EXPORT t_filekind *filekind_new(symbol *name);
/* "definekind" NAME [@parent P] [@showextension N] [@folder F]. Answers 0. */
KIV_EXPORT t_atom_long filekind_define(void *x, symbol *s, long argc, t_atom *argv);
/* Maps suffix and type (four-character text) to a kind; the first kind to
   claim a pair keeps it. description may be null. */
KIV_EXPORT void filekind_add(symbol *kindname, symbol *suffix, symbol *type, symbol *description);
/* 0 when stored / found. */
KIV_EXPORT long filekind_suffixstore(symbol *suffix, symbol *type, t_filekind *kind);
KIV_EXPORT long filekind_suffixlookup(symbol *suffix, symbol *type, t_filekind **kind);
#endif
/* 0 and the kind name; -1 with "folder" or "file" when no kind matched. */
KIV_EXPORT long filekind_getname(const char *filename, short path, symbol **kindname);
#ifdef KIV_INTERNAL
/* The kind from a name (and a type when the suffix gives none); 0 when found. */
KIV_EXPORT long filekind_getname_fromfilename(const char *filename, t_fourcc type, symbol **kindname);
/* The empty symbol when the pair is in no kind; 0 when found. */
KIV_EXPORT long filekind_suffixtokindname(symbol *suffix, symbol *type, symbol **kindname);
/* The type text (or the empty symbol) and lower-case suffix of a file. */
KIV_EXPORT long filekind_gettypeandsuffix(const char *filename, short path, symbol **type, symbol **suffix);
/* 0 and the kind of a file (child kinds by folder name), else -1 and null. */
KIV_EXPORT long filekind_getobj(const char *filename, short path, t_filekind **kind);
/* 0 when a kind has that name. */
KIV_EXPORT long filekind_namelookup(symbol *name, t_filekind **kind);
#endif
/* A new array (caller frees with sysmem_freeptr) of the kind's pair types;
   flag 1 when it has pairs. 0, or -1 for a name that is no kind. */
KIV_EXPORT long filekind_getfiletypes(symbol *kindname, long *count, t_fourcc **types, char *flag);
#ifdef KIV_INTERNAL
/* An attribute's value (caller frees argv); -1 for a name that is no kind. */
KIV_EXPORT long filekind_getproperty(symbol *kindname, symbol *attrname, long *argc, t_atom **argv);
#endif
/* The kind's icon (an image surface), or null. */
KIV_EXPORT void *filekind_nametoicon(symbol *kindname);
#ifdef KIV_INTERNAL
KIV_EXPORT void filekind_iconfileforname(symbol *kindname, symbol *filename);
KIV_EXPORT void filekind_seticonfile(t_filekind *kind, symbol *filename);
/* Posts "current kind mappings:" and one line per pair. */
KIV_EXPORT void filekind_dump(void);

/* Read access for the file database and the inspector. */
KIV_EXPORT symbol *filekind_name(t_filekind *kind);
KIV_EXPORT t_filekind *filekind_parent(t_filekind *kind);
KIV_EXPORT long filekind_showextension(t_filekind *kind);
KIV_EXPORT symbol *filekind_definedfoldername(t_filekind *kind);
#endif

KIV_END_C

#endif
