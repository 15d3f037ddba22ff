/* Interned names. */
#ifndef KIV_SYMBOL_H
#define KIV_SYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The symbol of text (cut to its first 32,767 characters); null for a null
   text or when no room for a new record or its text can be had. */
KIV_EXPORT symbol *gensym(const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT void mess_init(void);
KIV_EXPORT t_int64 symtab_total(void);
#endif
KIV_EXPORT void utils_setcontext(void *receiver, long n);
KIV_EXPORT short utils_usecontext(short flag);
KIV_EXPORT symbol *symbol_unique(void);
#ifdef KIV_INTERNAL
KIV_EXPORT long symbol_is_unique(symbol *s);
#endif
KIV_EXPORT kernel_err symbolarray_sort(long n, symbol **symbols);
#ifdef KIV_INTERNAL
/* Gives a name whose unique registration ended back to the pool. */
KIV_EXPORT void symbol_unique_release(symbol *s);

/* Letters of MIDI ports "a" to "f". */
extern KIV_EXPORT symbol *g_kiv_ports[6];

/* Named pointers to compiled-in records. */
extern KIV_EXPORT symbol *ps_int, *ps_float, *ps_list, *ps_bang, *ps_symbol, *ps_anything, *ps_set,
    *ps_assist, *ps_click, *ps_dblclick, *ps_enable, *ps_update, *ps_in1, *ps_in2, *ps_ft1, *ps_ft2,
    *ps_monitor, *ps_;
KIV_EXPORT void symbols_init(void);

/* Kernel debugging posts appear only while this is on. */
extern KIV_EXPORT long g_kiv_debug;
#endif

KIV_END_C

#endif
