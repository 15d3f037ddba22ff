// GL entry points for drawing under the offscreen contexts: OSMesa's own,
// looked up by name (null when OSMesa is not there or lacks the name).
#pragma once

void *sketch_nsgl_getproc(const char *name);
