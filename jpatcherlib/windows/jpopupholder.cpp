/*
 * Supplies three entry points without effect; creation returns null for any arguments.
 */
#include "kiv/jpopupholder.h"

extern "C" {
void jpopupholder_initclass(void) {}
t_object *jpopupholder_new(symbol *, long, t_atom *) { return nullptr; }
void jpopupholder_free(t_object *) {}
}
