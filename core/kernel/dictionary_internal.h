// Kernel-internal view of the dictionary: the live-instance count (what is
// reported to the debug counters), for leak checks.
#pragma once

long dictionary_live_count();
