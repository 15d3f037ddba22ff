/* The kernel's life: start-up, the main-thread tick, shut-down, the key
   listeners and the audio engine's loading. */
#ifndef KIV_STARTUP_H
#define KIV_STARTUP_H

#include "kiv/types.h"

KIV_BEGIN_C

struct outlet;

#ifdef KIV_INTERNAL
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
/* The process-wide start-up marker (no resource files here): 0. */
extern KIV_EXPORT short g_kiv_resnum;

/* Option words for a plug-in host. */
extern KIV_EXPORT t_int64 g_plug_audiooptions;
extern KIV_EXPORT t_int64 g_plug_midioptions;
extern KIV_EXPORT void *g_plug_extraoptions;
#endif
KIV_EXPORT void plug_setoptions(t_int64 audio, t_int64 midi, void *extra);
KIV_EXPORT void plug_getoptions(t_int64 *audio, t_int64 *midi, void **extra);

/* Entry points kept for a host-embedded edition. */
KIV_EXPORT void plug_init(void);
KIV_EXPORT void plug_free(void);
KIV_EXPORT void kilf_init(void);
KIV_EXPORT void kilf_idle(void);

/* ---- Keys ---- */

/* Event modifier bits of the key listeners. */
enum {
    KIV_KEYMOD_COMMAND = 1,
    KIV_KEYMOD_SHIFT = 2,
    KIV_KEYMOD_CONTROL = 4,
    KIV_KEYMOD_OPTION = 8,
    KIV_KEYMOD_CAPSLOCK = 256,
    KIV_KEYMOD_SILENT = 512 /* nothing is sent to the key objects */
};

#ifdef KIV_INTERNAL
/* Shared outlets of the key and keyup classes: made (owned by no object) with
   the first box of the class and kept for the life of the process; null
   before. Every box adds its own outlets to them. */
extern KIV_EXPORT struct outlet *g_key_keyout, *g_key_codeout, *g_key_modout, *g_key_picodeout;
extern KIV_EXPORT struct outlet *g_keyup_keyout, *g_keyup_codeout, *g_keyup_modout, *g_keyup_picodeout;
#endif

/* A key press (release) that no box took. Calls the registered listener, then
   sends right to left from the shared outlets: keycode, the classic modifier
   word, platformcode (unless -1), character (unless 0); nothing when the
   modifiers hold KIV_KEYMOD_SILENT. 1 when the shared outlets exist, else 0. */
KIV_EXPORT long kiv_unicodekeydown(t_int64 character, t_int64 platformcode, t_int64 modifiers, t_int64 keycode);
KIV_EXPORT long kiv_unicodekeyup(t_int64 character, t_int64 platformcode, t_int64 modifiers, t_int64 keycode);

/* Hooks for a host's support code, set through these calls only (never
   through a symbol's thing, which any patcher could bind). Each setter
   returns the previous hook; null removes it. */
typedef void (*t_kiv_keylistener)(t_int64 character, t_int64 platformcode, t_int64 modifiers, t_int64 keycode);
typedef void (*t_kiv_plugpathhook)(long arg);
#ifdef KIV_INTERNAL
KIV_EXPORT t_kiv_keylistener kiv_setkeylistener(t_kiv_keylistener fn);
KIV_EXPORT t_kiv_keylistener kiv_setkeyuplistener(t_kiv_keylistener fn);
/* Called with 0 during start-up, after the extensions folders are loaded. */
KIV_EXPORT t_kiv_plugpathhook kiv_setplugpathhook(t_kiv_plugpathhook fn);
#endif

/* ---- The audio engine ---- */

#ifdef KIV_INTERNAL
/* Loads "<application folder>/Frameworks/KivAudioAPI.framework" (its code is
   Contents/Linux-x86_64/KivAudioAPI.so) and calls its "z_sysinit" with 0.
   Problems go to the system log; the application runs without audio. */
KIV_EXPORT void ad_load(void);
/* Releases the audio engine's bundle, if loaded. */
KIV_EXPORT void ad_unload(void);
#endif

KIV_END_C

#endif
