/*
 * Does nothing: two functions are empty, and hostwind_new returns null.
 */
#include "kiv/hostwind.h"

extern "C" {
void hostwind_initclass(void) {}
t_object *hostwind_new(symbol *, long, t_atom *) { return nullptr; }
void hostwind_free(t_object *) {}
}
