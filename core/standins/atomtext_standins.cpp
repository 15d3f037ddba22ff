// Stand-ins for message-buffer reading (see the header).
#include "core/standins/atomtext_standins.h"

extern "C" {

// No message-buffer class exists yet, so nothing passed here is one: say
// that it cannot be read rather than that it is empty.
long binbuf_countatoms(void *) { return -1; }

short binbuf_getatom(void *, long *, long *, t_atom *) { return 1; }
}
