/* The kernel's life: start-up, the main-thread tick, shut-down. */
#ifndef KIV_STARTUP_H
#define KIV_STARTUP_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Brings every subsystem up in its fixed order; called once. Returns 0. */
KIV_EXPORT long kiv_startup(void);
/* One main-thread service pass, from the event timer (and kilf_idle). */
KIV_EXPORT void kiv_tick(void);
/* Saves state and releases the kernel; called once at quit. */
KIV_EXPORT void kiv_shutdown(void);
/* Puts the standalone collective's load on the low-priority queue in
   standalone mode; otherwise nothing. */
KIV_EXPORT void kernel_init(void);

/* Tick serial number: bumped once per serviced tick. */
extern KIV_EXPORT t_int64 g_kiv_serialno;

/* Option words for a plug-in host. */
extern KIV_EXPORT t_int64 g_plug_audiooptions;
extern KIV_EXPORT t_int64 g_plug_midioptions;
extern KIV_EXPORT void *g_plug_extraoptions;
KIV_EXPORT void plug_setoptions(t_int64 audio, t_int64 midi, void *extra);
KIV_EXPORT void plug_getoptions(t_int64 *audio, t_int64 *midi, void **extra);

/* Entry points kept for a host-embedded edition. */
KIV_EXPORT void plug_init(void);
KIV_EXPORT void plug_free(void);
KIV_EXPORT void kilf_init(void);
KIV_EXPORT void kilf_idle(void);

KIV_END_C

#endif
