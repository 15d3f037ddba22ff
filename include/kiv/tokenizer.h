/* Cutting text into atoms: the one routine every text reader shares. */
#ifndef KIV_TOKENIZER_H
#define KIV_TOKENIZER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Size a caller's token buffer must have: a token holds at most
   KIV_TOKEN_BUFSIZE - 1 characters plus its terminator. */
#define KIV_TOKEN_BUFSIZE 32768

/* Tokenizer flags (current rules only). */
#define READATOM_COMMA_ORDINARY 1 /* commas are ordinary characters */
#define READATOM_SEMI_ORDINARY 2  /* semicolons are ordinary characters */

/* Reads the next atom of the text *text (length bytes, need not be
   terminated) from byte position *pos, advancing *pos. outstr is a token
   buffer of at least KIV_TOKEN_BUFSIZE bytes. Result 1 and *ap set, or 0 when
   no atom is left (*pos then equals length). */
KIV_EXPORT long readatom(char *outstr, char **text, t_atom_long *pos, t_atom_long length, t_atom *ap);
#ifdef KIV_INTERNAL
/* The same with tokenizer flags; while the older rules are switched on they
   are used instead and the flags are ignored. */
KIV_EXPORT long readatom_flags(char *outstr, char **text, t_atom_long *pos, t_atom_long length, t_atom *ap,
                               long flags);
/* Switches the older rules on (non-zero) or off; returns the previous value.
   Changed on the main thread only. */
KIV_EXPORT long cmdlex_setoldreadatom(long on);
/* Every atom of a terminated text into av (the caller's array must hold
   them all); *ac receives the count. Stops at 32,767 atoms. */
KIV_EXPORT void strtoatoms(const char *text, short *ac, t_atom *av);
#endif

KIV_END_C

#endif
