/*
 * Keeps a global flag whose setter stores 256 as 1, not a truncated 0.
 */
#include "core/standins/probe_standins.h"

extern "C" {

char g_kiv_probe_enable = 0;

void probe_enable(long on) { g_kiv_probe_enable = on ? 1 : 0; }

} // extern "C"
