// Start-up's side of the resampling tables.
#pragma once

// Starts computing the known filters' tables on a worker thread; bitwrap_init
// waits for it and publishes them. Without it bitwrap_init computes them itself.
void bitwrap_begin_tables(void);
