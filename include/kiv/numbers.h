/* The number and state boxes: int, float, abs, accum, change, swap and
   fswap, random, bangbang and bag. */
#ifndef KIV_NUMBERS_H
#define KIV_NUMBERS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Box classes set up at start-up (int also answers to "i", bangbang to "b"). */
KIV_EXPORT void int_initclass(void);
KIV_EXPORT void abs_initclass(void);
KIV_EXPORT void accum_initclass(void);
KIV_EXPORT void change_initclass(void);
KIV_EXPORT void random_initclass(void);
KIV_EXPORT void bangbang_initclass(void);
KIV_EXPORT void bag_initclass(void);

/* Creators of the new-object table: "f" and "float", "swap", "fswap". The
   class is set up on first use; null when the box is refused. */
KIV_EXPORT void *real_new(double f);
KIV_EXPORT void *swap_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *fswap_new(symbol *s, long argc, t_atom *argv);
#endif

KIV_END_C

#endif
