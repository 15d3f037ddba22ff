/* Localisation: every text shown to the user passes through these lookups.
   English is built in; while no other language is active the lookups hand
   their argument back. The active language is fixed at start-up from
   translation.kivpref (a choice made later is recorded for the next start).
   All on the main thread. */
#ifndef KIV_TRANSLATION_H
#define KIV_TRANSLATION_H

#include <stddef.h>

#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Lookups ---- */

/* No active language: the very pointer given. Otherwise the text of
   gensym_tr(text) (the translation, or the interned copy). Null for null. */
KIV_EXPORT const char *str_tr(const char *text);
/* The interned text, translated when a language is active. */
KIV_EXPORT symbol *gensym_tr(const char *text);
/* The table's translation of s, or s itself; null for null. */
KIV_EXPORT symbol *symbol_tr(symbol *s);
/* Formats with the translated format (used only when its conversions are
   the same, in the same order, as the original's) and answers the length
   written. The buffer must hold the untranslated output: a translated
   output longer than that is not used, the untranslated one is written. */
KIV_EXPORT int sprintf_tr(char *buffer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
#ifdef KIV_INTERNAL
/* The same into a buffer of size bytes (always terminated when size > 0);
   answers the length the full output would have, as snprintf. */
KIV_EXPORT int snprintf_tr(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
#endif
/* The text itself when it begins and ends with a double quote or holds no
   space; otherwise a copy in double quotes in one static buffer of 512
   bytes that the next call overwrites (a longer text is cut at a character
   boundary, still quoted). */
KIV_EXPORT const char *mayquote(const char *text);
#ifdef KIV_INTERNAL
/* Whether the conversions of two printf formats take the same arguments in
   the same order (flags, widths and precisions may differ). A format with
   %n, positional arguments or an unknown conversion never matches. */
KIV_EXPORT short translation_formatsmatch(const char *original, const char *translated);
#endif

/* The folder holding the interface definition file filename: the active
   language's "interfaces" folder when it holds that file, else the
   standard "interfaces" folder. 0 and *path, or the lookup's error. */
KIV_EXPORT short translation_getinterfacepath(const char *filename, short *path);
#ifdef KIV_INTERNAL
/* The user's first preferred language code and its display name, as new
   strings (free with sysmem_freeptr). 0, or -1 when none is known. */
KIV_EXPORT short translation_getpreferredlanguage(char **code, char **name);
#endif

/* ---- Set-up and choice ---- */

#ifdef KIV_INTERNAL
/* Start-up step, before the kiv object exists. Runs once. */
KIV_EXPORT void translation_init(void);
/* Defines the "translation" preference (its value the current language
   name; setting it records a choice) and puts its list of languages on the
   kiv object when it exists. Called at the start of preferences_preload. */
KIV_EXPORT void translation_initpreferences(void);
/* Start-up step after the search path read its preferences: puts the
   active language's folders in front of the standard ones. */
KIV_EXPORT void translation_initpaths(void);
/* Records a language choice in translation.kivpref for the next start.
   0, or -1 (posted) when no language matches the name. */
KIV_EXPORT short translation_set(symbol *name);
/* The current language name ("English (en)" at start). */
KIV_EXPORT symbol *translation_getcurrent(void);
/* The enumeration of the "translation" preference: the English entry, then
   one entry per language folder, each a quoted "Name (code)" or the bare
   code. A new string (free with sysmem_freeptr). */
KIV_EXPORT char *translation_enumvalues(void);
/* Display name of a language code ("fr": "French"), null when unknown. */
KIV_EXPORT const char *translation_languagename(const char *code);
/* Whether a language code matches a name: the same text, or the first two
   characters after the name's "(" equal the code's first two. */
KIV_EXPORT short translation_namematches(const char *code, const char *name);
/* Forgets everything (table, languages, the active one) so that
   translation_init runs again; for tests and shut-down. */
KIV_EXPORT void translation_reset(void);
#endif

/* ---- Translation files ---- */

#ifdef KIV_INTERNAL
/* Reads a comma-separated / quoted-pair text into the translation table
   (made if needed); a later pair with the same key replaces the earlier.
   Answers the number of pairs stored. */
KIV_EXPORT long translation_readcsv(const char *text, size_t length);
KIV_EXPORT long translation_readquoted(const char *text, size_t length);
/* Reads every translation file of the language folder path into the
   table: files whose name holds ".csv" (comma-separated) and text files
   (quoted pairs), in folder order. Answers the number of files read. */
KIV_EXPORT long translation_readfolder(short path);
/* Number of language folders found by translation_init. */
KIV_EXPORT long translation_languagecount(void);
/* The name (folder name) and version of language index (from 0);
   0, or -1 out of range. */
KIV_EXPORT short translation_getlanguage(long index, symbol **name, t_int64 *version);
/* The active language's name, null while English is active. */
KIV_EXPORT symbol *translation_getactive(void);
#endif

KIV_END_C

#endif
