/* Patchers as compressed text that survives being copied and pasted, and
   dictionaries as signed text that only the holder of a key can make. The
   text form: "<pre><code>", a begin marker line, the zlib-compressed data in
   JUCE's base-64 ("<bytecount>." then 6-bit groups, alphabet ".A-Za-z0-9+")
   cut into lines of 60 characters, an end marker line and "</code></pre>",
   every line ending in CR. Keys are JUCE RSAKey texts ("hex,hex") and always
   come from the caller. Any thread; no shared state. */
#ifndef KIV_COMPRESSEDTEXT_H
#define KIV_COMPRESSEDTEXT_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

#ifdef KIV_INTERNAL
/* 1 when the begin marker starts before the last 38 bytes of the first
   length bytes (the text ends earlier at a zero byte), else 0. */
KIV_EXPORT long compression_istextcompressedjson(const char *text, t_ptr_size length);

/* Compresses length bytes into the handle as the whole text form, zero
   terminated (the handle is resized). 0, or -1 for a null handle, null data
   with a length, or no memory. */
KIV_EXPORT long compression_compressjson(const char *data, t_ptr_size length, t_handle h);
/* Finds the block in the first length bytes of text and writes the bytes it
   holds into the handle, zero-terminated. The payload runs to the end
   marker, a zero byte or the end of the length. 0; -1 (handle untouched)
   when there is no begin marker, the payload does not decode or memory runs
   out. */
KIV_EXPORT long compression_decompressjson(const char *text, t_ptr_size length, t_handle h);
#endif

/* The same without markers, wrapper or line breaks: the payload alone. The
   decompressor reads the first length bytes from the start and drops every
   character outside the alphabet. */
KIV_EXPORT long compression_compressjson_headless(const char *data, t_ptr_size length, t_handle h);
KIV_EXPORT long compression_decompressjson_headless(const char *text, t_ptr_size length, t_handle h);

#ifdef KIV_INTERNAL
/* The MD5 digest of length bytes as 32 lowercase hex characters in a new
   zero-terminated block (sysmem_freeptr). 0; -1 for null data or result or
   a zero length. */
KIV_EXPORT long md5_hash(const char *data, t_ptr_size length, char **result);

/* Loads the bytes (little-endian) as a number, applies the key and stores
   the value's bytes in a new zero-filled block one byte longer than the
   value (sysmem_freeptr), with the value's length. 0; -1 (result null,
   length 0) for a null argument, an unusable key, a zero value or no
   memory. */
KIV_EXPORT long rsakey_apply(const char *key, const char *data, t_ptr_size length, char **result,
                             t_ptr_size *resultlength);

/* A new key pair of that many bits (at least 32); each key's text in a new
   zero-terminated block (sysmem_freeptr). 0, or -1. */
KIV_EXPORT long rsakey_createkeypair(char **publickey, char **privatekey, long bits);

/* Signs the dictionary's JSON text with the key and writes the signed text
   into the handle. 0, or -1. */
KIV_EXPORT long jcrypto_dictionarytosignedtext(const char *key, struct _dictionary *d, t_handle h);
/* Checks signed text with the key (the other key of the pair) and on success
   stores a new dictionary (the caller frees it). 0; nonzero, the pointer not
   written, when the text does not decompress, its signature length runs past
   its data, the key does not apply, any digest character differs, or the
   JSON is not a dictionary. */
KIV_EXPORT long jcrypto_signedtexttodictionary(const char *key, const char *text, t_ptr_size length,
                                               struct _dictionary **d);

/* The kiv object's internal methods "dictionarytosignedtext" and
   "signedtexttodictionary": the two functions above. */
KIV_EXPORT long kiv_dictionarytosignedtext(void *kiv, const char *key, struct _dictionary *d, t_handle h);
KIV_EXPORT long kiv_signedtexttodictionary(void *kiv, const char *key, const char *text, t_ptr_size length,
                                           struct _dictionary **d);
#endif

KIV_END_C

#endif
