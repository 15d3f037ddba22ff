/* Conversion between UTF-8 and UTF-16 (machine byte order) with composition
   to Unicode normal form C. Blocks come from sysmem_newptr and are freed with
   sysmem_freeptr. */
#ifndef KIV_UNICODE_H
#define KIV_UNICODE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* When the first len bytes hold non-ASCII UTF-8 and out is given: the text in
   normal form C in a new block, *outsize the block's size (the largest UTF-8
   size the text can need, plus 1); result 1. Otherwise 0 and nothing made. */
KIV_EXPORT long kivstring_conform(const char *text, long len, char **out, long *outsize);
/* The same from a string object of the platform's string library, here a
   const juce::String *, whatever its content: 1, or 0 for a null string or
   no out. */
KIV_EXPORT long kivstring_conform_cfstring(const void *string, char **out, long *outsize);
/* A new zero-terminated UTF-16 block; *outlen its length in units. Bytes of
   text that is not UTF-8 become '*' (one error posted). */
KIV_EXPORT unsigned short *UTF8ToUnicode(const char *text, long *outlen);
/* UTF-16 (len 0: up to the first zero unit) as UTF-8 in normal form C in a
   new block, *outsize as for kivstring_conform; null for a null text. */
KIV_EXPORT char *UnicodeToUTF8(const unsigned short *text, long len, long *outsize);
#endif

KIV_END_C

#endif
