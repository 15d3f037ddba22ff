// Start-up's side of the resampling tables.
#pragma once

// Allocates the known filters' tables and starts filling them on worker
// threads; bitwrap_init waits for them and publishes them. Needs the memory
// services (after utils_init). Without it bitwrap_init computes them itself.
void bitwrap_begin_tables(void);
