/* Bounded strings, ASCII case, quoting, length-prefixed strings, four-character
   codes, rounding and the shared pseudo-random generators. */
#ifndef KIV_STRUTIL_H
#define KIV_STRUTIL_H

#include <stdarg.h>
#include "kiv/types.h"

KIV_BEGIN_C

/* Bounded copies and formatting: the result always ends in a 0 byte. */
KIV_EXPORT char *strncpy_zero(char *dst, const char *src, long size);
KIV_EXPORT char *strncat_zero(char *dst, const char *src, long size);
KIV_EXPORT int snprintf_zero(char *buffer, size_t count, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
#ifdef KIV_INTERNAL
KIV_EXPORT int vsnprintf_zero(char *buffer, size_t count, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
/* A copy in a new sized block; freestring releases it. */
KIV_EXPORT char *newstr(const char *s);
KIV_EXPORT void freestring(char *s);
#endif
/* Formats a message for the platform debugger (none on Linux: formatted, then dropped). */
KIV_EXPORT void debug_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef KIV_INTERNAL
/* ASCII case; bytes of 128 and above are never changed. */
KIV_EXPORT long char_islower(long c);
KIV_EXPORT long char_isupper(long c);
KIV_EXPORT long char_tolower(long c);
KIV_EXPORT long char_toupper(long c);
KIV_EXPORT void lower_string(char *s);
KIV_EXPORT void upper_string(char *s);
KIV_EXPORT char *lowstrcpy(char *dst, const char *src);
KIV_EXPORT long stringcasecmp(const char *a, const char *b);
KIV_EXPORT long lowstrcmp(const char *a, const char *b);

/* Editing in place. */
KIV_EXPORT void despace(char *s);
KIV_EXPORT long eattrailingspaces(char *s);
KIV_EXPORT void truncate_zeros(char *s);
KIV_EXPORT void debracket(char *s);
#endif

/* Quoting of texts holding white space. quotestring's result lives in a
   per-thread buffer of 2,048 bytes, valid until that thread's next call. */
#define QUOTESTRING_BUFSIZE 2048
KIV_EXPORT char *quotestring(const char *s);
#ifdef KIV_INTERNAL
KIV_EXPORT void quotestring_copy(const char *src, char *dst, long nested);

/* Length-prefixed strings: a length byte and that many bytes. */
KIV_EXPORT void ptoccpy(char *dst, const unsigned char *src);
KIV_EXPORT void ctopcpy(unsigned char *dst, const char *src);
KIV_EXPORT void pstrcpy(const unsigned char *src, unsigned char *dst);
KIV_EXPORT long pstrcmp(const unsigned char *a, const unsigned char *b);

/* The four characters of a code, most significant first, in a per-thread
   5-byte buffer valid until that thread's next call. */
KIV_EXPORT char *OSTypeString(t_fourcc code);

/* Rounding, as doubles. */
KIV_EXPORT double kiv_trunc(double x);
KIV_EXPORT double kiv_round(double x);
#endif

/* The shared generators (Park-Miller with a 32-slot Bays-Durham shuffle). */
#define RAND_TABLE_SIZE 32
#ifdef KIV_INTERNAL
KIV_EXPORT void rand_setseed(t_atom_ulong seed);
#endif
KIV_EXPORT long rerand(void);
#ifdef KIV_INTERNAL
/* A caller-held generator; a y of 0 (or a seed of 0 or below) starts it. */
KIV_EXPORT t_int32 ran1s(t_int32 *seed, t_int32 *table, t_int32 *y);
#endif

KIV_END_C

#endif
