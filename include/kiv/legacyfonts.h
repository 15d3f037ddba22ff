/* Legacy font numbers (the classic numbered fonts of old patchers), the
   import font scale, legacy text re-encoding, and the 80-bit extended float
   of sound-file headers. The font tables are filled on the main thread and
   read without a lock. */
#ifndef KIV_LEGACYFONTS_H
#define KIV_LEGACYFONTS_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_C

/* A font table entry. A new one has the empty symbol and -1. */
typedef struct _fontinfo {
    symbol *name;
    t_int64 number;
    t_atom_long reserved1;
    t_atom_long reserved2;
} t_fontinfo;

#ifdef KIV_INTERNAL
/* Makes the tables and enters the built-in table (nothing when made). */
KIV_EXPORT void fontinfo_init(void);
/* Enters a number and a name (replacing earlier mappings of either). 0. */
KIV_EXPORT long fontinfo_add(t_object *x, t_atom_long number, symbol *name);
#endif
/* The name entered for the number; else the platform's name for it; else
   "Arial". */
KIV_EXPORT symbol *fontinfo_getname(long number);
#ifdef KIV_INTERNAL
/* The platform's name of a classic font number: none on this platform
   (the empty symbol). */
KIV_EXPORT symbol *fontinfo_getname_altura(long number);
#endif
/* The number entered for the name, in any case; -1 when unknown. */
KIV_EXPORT t_atom_long fontinfo_getnumber(symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *fontinfo_lowersym(symbol *s);
#endif
/* size times the import font scale (1.0). */
KIV_EXPORT double fontinfo_getsize(long size);
#ifdef KIV_INTERNAL
KIV_EXPORT t_fontinfo *fontinfo_new(void);
KIV_EXPORT void fontinfo_free(t_fontinfo *x);
#endif
/* The preference "checkencoding" (on unless set off). */
KIV_EXPORT long fontinfo_prefcheckencoding(void);
KIV_EXPORT long fontinfo_getencoding(void);
#ifdef KIV_INTERNAL
KIV_EXPORT long fontinfo_getnumber_altura(void);
KIV_EXPORT void *fontinfo_makefile(void);
KIV_EXPORT void *fontinfo_makecode(void);
#endif

/* Legacy text of a Text Encoding Converter encoding (0 MacRoman,
   0x0500 Latin-1 ...) as a new zero-terminated UTF-8 text in *result
   (sysmem_freeptr). 0, or a negative status with "error %ld converting
   text" posted for x. */
KIV_EXPORT long fontinfo_convert(t_object *x, const char *text, long length, long encoding, char **result);
/* UTF-8 to MacRoman bytes, then read as the given encoding. */
KIV_EXPORT long fontinfo_reconvert(t_object *x, const char *text, long length, long encoding, char **result);
/* fontinfo_reconvert over the handle's text; on success the handle holds
   the result. */
KIV_EXPORT long fontinfo_reconverthandle(t_object *x, t_handle h, long encoding);

#ifdef KIV_INTERNAL
/* 80-bit big-endian extended floats (AIFF sample rates). */
KIV_EXPORT double ieee_80_to_double(const unsigned char *bytes);
KIV_EXPORT void double_to_ieee_80(unsigned char *bytes, double value);
#endif

KIV_END_C

#endif
