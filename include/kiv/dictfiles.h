/* Dictionary files (JSON), points, rectangles and colours as number lists,
   box colour numbers, the clipboard's kinds, and the help entry points,
   which open nothing in this runtime. Main thread only. */
#ifndef KIV_DICTFILES_H
#define KIV_DICTFILES_H

#include "kiv/types.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h" /* t_jrgba, t_rect, t_pt */

KIV_BEGIN_C

/* Reads a JSON file: 0 and a new dictionary in *d (null when the top level
   is not an object), or an error with *d null (-1 for a null d; the open's
   code; -1 for a file that cannot be read, or whose UTF-16 byte-order mark
   its text belies; the parse's result), each but the open's said on the
   system log. The file's bytes are parsed as they are (JSON is UTF-8), a
   UTF-8 byte-order mark dropped; a byte 0 in them is an error. */
KIV_EXPORT t_atom_long dictionary_read(const char *filename, short path, t_dictionary **d);
/* Writes d as JSON (line feeds only) to a temporary file in the folder,
   syncs it and renames it over the target. 0, the file error (posted), or
   -1 when writing fails. */
KIV_EXPORT t_atom_long dictionary_write(t_dictionary *d, const char *filename, short path);

KIV_EXPORT t_atom_long dictionary_appendtpt(t_dictionary *d, symbol *key, const t_pt *pt);
KIV_EXPORT t_atom_long dictionary_appendtrect(t_dictionary *d, symbol *key, const t_rect *rect);
KIV_EXPORT t_atom_long dictionary_appendjrgba(t_dictionary *d, symbol *key, const t_jrgba *color);
/* 0; the lookup's error; -1 when too few numbers (output unchanged). */
KIV_EXPORT t_atom_long dictionary_gettpt(t_dictionary *d, symbol *key, t_pt *pt);
KIV_EXPORT t_atom_long dictionary_gettrect(t_dictionary *d, symbol *key, t_rect *rect);
/* The colour from the key's atoms, else a copy of def and the lookup's error. */
KIV_EXPORT t_atom_long dictionary_getdefjrgba(t_dictionary *d, symbol *key, t_jrgba *color, const t_jrgba *def);

/* Four float atoms into the caller's vector of at least four. */
KIV_EXPORT void jrgbatoatoms(const t_jrgba *color, t_atom *atoms);
/* Missing components: 0, alpha 1. */
KIV_EXPORT void atomstojrgba(long count, const t_atom *atoms, t_jrgba *color);
#ifdef KIV_INTERNAL
/* -1 unless at least four atoms. */
KIV_EXPORT t_atom_long jrgba_attr_set(t_jrgba *color, long count, const t_atom *atoms);
/* Attribute getter convention (caller's vector when it holds four). */
KIV_EXPORT t_atom_long jrgba_attr_get(const t_jrgba *color, long *count, t_atom **atoms);
#endif

/* (set_jrgba_from_boxcolor_index is with the box palette, kiv/jbox.h.) */
/* The legacy box colour table entry (0 to 15) equal to the colour, or -1. */
KIV_EXPORT long get_boxcolor_index_from_jrgba(const t_jrgba *color);
KIV_EXPORT void set_jrgba_from_palette_index(long index, t_jrgba *color);

#ifdef KIV_INTERNAL
/* Bits: 1 text, 2 old text patcher, 4 JSON patcher, 8 image, 16 attributes. */
KIV_EXPORT long jclipboard_datatypes(void);
KIV_EXPORT void jpatcher_registerfileformats(void);
#endif
KIV_EXPORT long jpatcher_get_currentfileversion(void);

#ifdef KIV_INTERNAL
/* Help and reference pages: names are resolved, nothing opens. */
KIV_EXPORT void openhelp(const char *name);
KIV_EXPORT void openrefpage(const char *name);
KIV_EXPORT void openrefbar(void *x);
KIV_EXPORT void object_openquery(t_object *x);
#endif
KIV_EXPORT void classname_openquery(const char *name);
#ifdef KIV_INTERNAL
KIV_EXPORT void object_getrefpagefilename(t_object *x, char *buffer);
KIV_EXPORT void object_openrefpage(t_object *x);
KIV_EXPORT void object_openhelp(t_object *x);
#endif
KIV_EXPORT void classname_openrefpage(const char *name);
KIV_EXPORT void classname_openhelp(const char *name);

KIV_END_C

#endif
