/* Text encodings: named converters, UTF-8 checks and stepping, MacRoman.
   Blocks returned here are freed with sysmem_freeptr. */
#ifndef KIV_CHARSET_H
#define KIV_CHARSET_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A converter between two named encodings ("utf-8", "utf-16", "utf-16be",
   "utf-16le", "iso-8859-1", "us-ascii", "macroman", "ms-ansi",
   "shift_jis"); an object of the "nobox" class "charset_converter". */
typedef struct charset_converter t_charset_converter;

#ifdef KIV_INTERNAL
/* Makes the converter class and interns the encoding names; safe to call
   more than once. Returns 0. */
KIV_EXPORT long charset_init(void);

/* The converter's conversion name for an encoding symbol, or null. */
KIV_EXPORT const char *charset_encoding_sym2enc(t_symbol *encoding);
/* The symbol itself when it names a known encoding, else null. */
KIV_EXPORT t_symbol *charset_encoding_checkvalid(t_symbol *encoding);

/* Null (and an error posted) when either encoding is missing or unknown. */
KIV_EXPORT t_charset_converter *charset_converter_new(t_symbol *source, t_symbol *destination);
KIV_EXPORT void charset_converter_free(t_charset_converter *x);
/* Converts length bytes into a new block of exactly the produced bytes
   (*out, *outlength). 0; -1 bad arguments or a failed conversion; -4 out of
   memory. */
KIV_EXPORT long charset_converter_convert(t_charset_converter *x, const char *text, long length, char **out,
                                          long *outlength);
#endif
/* One-shot conversion; the result is zero-terminated (the terminator is
   counted in *outlength). */
KIV_EXPORT long charset_convert(t_symbol *source, const char *text, long length, t_symbol *destination,
                                char **out, long *outlength);

/* 1 when the bytes are valid UTF-8 (RFC 3629), else 0. length < 0: up to the
   terminating zero. *plain (optional) receives 1 when no byte >= 0x80 was
   met. A null text gives 0. */
KIV_EXPORT long charset_isvalidutf8(const char *text, long length, long *plain);
#ifdef KIV_INTERNAL
/* "utf-8", "utf-16le", "utf-16be" or "macroman". */
KIV_EXPORT t_symbol *charset_whichencoding(const char *text, long length, long *plain);
#endif

/* Characters of a terminated UTF-8 text; *bytes (optional) its length. */
KIV_EXPORT long charset_utf8_count(const char *text, long *bytes);
/* The position n characters after (n > 0) or before (n < 0) text; *bytes
   (optional) the signed distance moved. Null for a null text. */
KIV_EXPORT char *charset_utf8_offset(const char *text, long n, long *bytes);

#ifdef KIV_INTERNAL
/* MacRoman <-> UTF-8 in a new block, or null. length < 0: the text's length
   plus its terminator, so the result is terminated too. */
KIV_EXPORT char *charset_utf8tomacroman(const char *text, long length, long *outlength);
KIV_EXPORT char *charset_macromantoutf8(const char *text, long length, long *outlength);
/* The symbol itself when nothing needs converting, else the converted one. */
KIV_EXPORT t_symbol *charset_utf8tomacroman_sym(t_symbol *s);
KIV_EXPORT t_symbol *charset_macromantoutf8_sym(t_symbol *s);
#endif

/* UTF-16 (length 0: up to a zero unit) as a new UTF-8 text; null on failure. */
KIV_EXPORT char *charset_unicodetoutf8(const unsigned short *text, long length, long *outlength);
/* A new zero-terminated UTF-16 text; *outlength its length in units. */
KIV_EXPORT unsigned short *charset_utf8tounicode(const char *text, long *outlength);

KIV_END_C

#endif
