// The palette holder window object "jpatcherholder".
#include "kiv/jpatcherholder.h"

extern "C" {

// The class comes with the holder window; until then no holder is made.
void jpatcherholder_initclass(void) {}

t_object *jpatcherholder_new(symbol *, long, t_atom *) { return nullptr; }

void jpatcherholder_free(t_object *) {}

} // extern "C"
