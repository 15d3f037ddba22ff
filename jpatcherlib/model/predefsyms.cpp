// The patcher library's predefined symbols: compared and sent instead of
// interning the same texts on every use.
#include "kiv/jpatchersyms.h"

#include "kiv/symbol.h"

extern "C" {

#define KIV_JPATCHER_SYM_DEFINE(v, text) symbol *v = nullptr;
KIV_JPATCHER_SYMBOLS(KIV_JPATCHER_SYM_DEFINE)
#undef KIV_JPATCHER_SYM_DEFINE

void jpatcher_syms_init(void)
{
#define KIV_JPATCHER_SYM_INTERN(v, text) v = gensym(text);
    KIV_JPATCHER_SYMBOLS(KIV_JPATCHER_SYM_INTERN)
#undef KIV_JPATCHER_SYM_INTERN
}

} // extern "C"
