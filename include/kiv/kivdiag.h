/* The kiv object's diagnostics: counters and tables, debugging switches, the
   glossary ("jargon") shown in the clue window, the support-information
   dictionary, the object server switch, test dialogs and the memory
   benchmark. None of these changes a patcher. Main thread unless noted. */
#ifndef KIV_KIVDIAG_H
#define KIV_KIVDIAG_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Lets the inter-process channel log its traffic to the system log ("debugipc"). */
extern KIV_EXPORT char g_kivremote_cpost_enable;

/* Makes the support-information dictionary once and binds "#kiv:supportinfo"
   to it; later calls do nothing. Called at the end of kiv_initclass. */
KIV_EXPORT void kiv_initsupportinfo(void);
/* The memory benchmark's body: run directly with null, and from the
   benchmark clock with the clock's owner (the clock is then freed).
   Reports to the system log. */
KIV_EXPORT void kiv_membench_cfn(void *clock);
/* 1 in developer builds (the CMake option KIV_DEVELOPER_BUILD), where
   "crash", "debugbreak" and "mempagetest" really act; 0 otherwise, where
   they only post what they would do. */
KIV_EXPORT long kiv_isdeveloperbuild(void);
#endif

KIV_END_C

#endif
