/* The file format table: which suffixes belong to which four-character file
   types, and how to recognise a type from a file's first bytes. */
#ifndef KIV_FILEFORMAT_H
#define KIV_FILEFORMAT_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A four-character type from four characters: KIV_FOURCC('T','E','X','T'). */
#define KIV_FOURCC(a, b, c, d) \
    ((t_fourcc)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
                ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

/* Most bytes a sniffer may examine; longer sniffers are capped to this. */
#define FILEFORMAT_SNIFF_MAX 256
/* Most suffixes fileformat_typetosuffix writes (use the _n form for more). */
#define FILEFORMAT_MAX_SUFFIXES 64

/* A content test: (open file or null, data, offset 0, byte count, file length,
   user data); nonzero when the data is of the sniffer's type. */
typedef long (*t_fileformat_sniffer)(void *file, const unsigned char *data, long offset, long count,
                                     t_atom_long filelength, void *userdata);

#ifdef KIV_INTERNAL
/* Registration (main thread). fileformat_add and fileformat_installsniffer
   make the tables on first use. */
KIV_EXPORT void fileformat_init(void);
/* Frees the formats; the sniffers stay. */
KIV_EXPORT void fileformat_shutdown(void);
/* description may be null; kind the empty symbol (or null) for none. */
KIV_EXPORT void fileformat_add(symbol *suffix, symbol *type, t_atom_long helpflag, symbol *description,
                               symbol *kind);
#endif
/* The first sniffer installed for a type stays; later ones are dropped. */
KIV_EXPORT void fileformat_installsniffer(t_fourcc type, t_fileformat_sniffer fn, t_atom_long length,
                                          void *userdata);
#ifdef KIV_INTERNAL
/* "definesniffer" TYPE byte...: long = low 16 bits, "*" = any byte, other
   symbol = its first character. Answers 0. */
KIV_EXPORT t_atom_long fileformat_definesniffer(void *x, symbol *s, long argc, t_atom *argv);
/* A sniffer for a pattern of count entries (0xFFFF matches any byte); the
   pattern is copied. */
KIV_EXPORT void fileformat_installpatternsniffer(t_fourcc type, const uint16_t *pattern, long count);
/* Posts one line per format. */
KIV_EXPORT void fileformat_printlist(void);

/* Conversions. */
KIV_EXPORT t_fourcc fileformat_symtofiletype(symbol *s, t_fourcc *type);
KIV_EXPORT symbol *fileformat_filetypetosym(t_fourcc type, symbol **s);
/* text holds at least 5 bytes. */
KIV_EXPORT char *fileformat_typetostring(t_fourcc type, char *text);
#endif

/* Suffixes of names. Each output buffer must hold strlen(name) + 1 bytes. */
/* From the last '.' to the end, or "". */
KIV_EXPORT void fileformat_suffix(const char *name, char *suffix);
#ifdef KIV_INTERNAL
/* From the next-to-last '.' to the end, or "" with fewer than two dots. */
KIV_EXPORT void fileformat_doublesuffix(const char *name, char *suffix);
/* Splits at the last '.' (not a leading one): base name and suffix. */
KIV_EXPORT void fileformat_splitsuffix(const char *name, char *base, char *suffix);

/* Lookups; suffix comparisons ignore case. */
/* 0 without a table or suffix; else 1 with the suffix's type (0 when none). */
KIV_EXPORT short fileformat_type(const char *name, t_fourcc *type);
KIV_EXPORT t_fourcc fileformat_suffixtotype(symbol *suffix);
/* Null when the suffix is not registered. */
KIV_EXPORT symbol *fileformat_suffixtodesc(symbol *suffix);
/* 1 when the suffix may be appended in searches (registered, not help). */
KIV_EXPORT long fileformat_subok(symbol *suffix);
/* The type's suffixes in registration order, at most FILEFORMAT_MAX_SUFFIXES. */
KIV_EXPORT void fileformat_typetosuffix(t_fourcc type, symbol **suffixes, short *count);
/* Same with descriptions (descs may be null); at most max entries written. */
KIV_EXPORT void fileformat_typetosuffixdesc(t_fourcc type, symbol **suffixes, symbol **descs, short max,
                                            short *count);
KIV_EXPORT void fileformat_typetosuffix_n(t_fourcc type, symbol **suffixes, short max, short *count);
/* The empty symbol when the type has no suffix. */
KIV_EXPORT void fileformat_typetofirstsuffix(t_fourcc type, symbol **suffix);
/* 1 when the name has no suffix or its suffix is one of the type's. */
KIV_EXPORT long fileformat_suffixcouldmap(const char *name, t_fourcc type);
/* 1 with the type when the name's suffix is registered for one of types;
   basename (strlen(name) + 1 bytes) always gets the name less its suffix. */
KIV_EXPORT long fileformat_match(const char *name, const t_fourcc *types, long count, char *basename,
                                 t_fourcc *type);
/* The name's lower-case suffix when registered for one of types (".xml"
   steps to the double suffix), else "". */
KIV_EXPORT void fileformat_typesuffix(const char *name, char *suffix, const t_fourcc *types, long count);
#endif
/* Removes, in place, a suffix registered for one of types; help suffixes stay
   unless flags is nonzero in the second form. */
KIV_EXPORT void fileformat_stripsuffix(char *name, const t_fourcc *types, long count);
#ifdef KIV_INTERNAL
KIV_EXPORT void fileformat_stripsuffixnosub(char *name, const t_fourcc *types, long count, long flags);

/* Recognising files in folders (path IDs). 1 when a type was found. */
KIV_EXPORT short fileformat_filetype(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                     long count, long sniff);
/* For items known not to be folders or packages: the name's suffix directly. */
KIV_EXPORT short fileformat_filetype_nofolder(const char *name, short path, t_fourcc *type,
                                              const t_fourcc *types, long count, long sniff);
#endif
/* Tries the sniffers for each of types in order (any type when count is 0). */
KIV_EXPORT short fileformat_sniff(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                  long count);
KIV_EXPORT short fileformat_sniffdata(const void *bytes, t_atom_long length, t_fourcc *type,
                                      const t_fourcc *types, long count);
/* A package is a folder whose suffix is registered for a bundle type
   ('iLaX' or 'APPL'). 1 with "." + extension in suffix (may be null) when it
   is one; type is always stored (0 when not a package). */
KIV_EXPORT long fileformat_ispkg(const char *name, short path, char *suffix, t_fourcc *type);
/* 1 when a folder name carries a package suffix (no disk access). */
KIV_EXPORT long fileformat_ispackage(const char *name);

KIV_END_C

#endif
