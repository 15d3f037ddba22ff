/* The key and keyup box classes. Their boxes have no inlet and four int
   outlets (character, platform-specific code, modifiers, platform-independent
   code); each box joins its outlets to the class's shared outlets
   (g_key_* / g_keyup_*, kiv/startup.h), which the key listeners send from. */
#ifndef KIV_KEYS_H
#define KIV_KEYS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Register the classes in the "box" namespace; a second call does nothing. */
KIV_EXPORT void key_initclass(void);
KIV_EXPORT void keyup_initclass(void);
#endif

KIV_END_C

#endif
