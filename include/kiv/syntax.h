/* Names external objects teach the code editors' tokenisers. */
#ifndef KIV_SYNTAX_H
#define KIV_SYNTAX_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Adds a function name (UTF-8, copied) to the tokeniser of the syntax ".js",
   ".expr" or ".lua"; kind 0 (its low 32 bits) a core function, else a user
   (object) function. Other syntaxes, a null name and text that is not UTF-8
   are ignored, and a name the list holds already is not added again. Any
   thread; editors colour the name as they next rebuild their rows. */
KIV_EXPORT void syntax_addtoken(symbol *syntax, const char *name, long kind);

KIV_END_C

#endif
