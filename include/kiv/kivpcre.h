/* Regular expressions and YAML dictionaries.

   The nobox class "kivpcre" finds every match of a Perl-compatible regular
   expression (UTF-8) in a text. Make one with
       object_new(gensym("nobox"), gensym("kivpcre"), pattern, substitution)
   (both texts may be null; the substitution is kept only with a pattern) and
   call its methods with object_method:
       "set" (const char *pattern): compiles a new pattern; a pattern that
           does not compile is posted and the old one stays. 0 or -1.
       "set_substitution_string" (const char *text)
       "execute" (const char *text, t_atomarray **matches, t_object **substituted):
           0 when something matched, else a negative PCRE code (-1 nothing
           matched or no pattern). *matches (the caller frees it) holds for
           each match its text as an atom, then, when groups took part, an
           atom array of the group texts. With a substitution set and
           substituted given, *substituted is a new "string" (the caller's)
           in which every match is replaced by the substitution, whose "%N"
           (N decimal, any number of digits) stands for group N; "%%N" is
           kept as it is.
   Matching is bounded in steps and in stack depth, so a pathological
   pattern fails with PCRE's limit error instead of hanging. An object is
   used by one thread at a time. */
#ifndef KIV_KIVPCRE_H
#define KIV_KIVPCRE_H

#include "kiv/types.h"
#include "kiv/dictionary.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Makes the class "kivpcre" and registers it in nobox (idempotent). */
KIV_EXPORT void kivpcre_init(void);
#endif

/* Dictionaries as YAML files, through an object of the nobox class "yaml":
   maps become dictionaries, sequences atom arrays. The result of the yaml
   object's method, or -1 when no yaml object can be made. read: *d receives
   a new dictionary (the caller's) or null. */
KIV_EXPORT t_atom_long dictionary_read_yaml(const char *filename, short path, t_dictionary **d);
KIV_EXPORT t_atom_long dictionary_write_yaml(t_dictionary *d, const char *filename, short path);

KIV_END_C

#endif
