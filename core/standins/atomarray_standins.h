// STAND-INS for the JSON dictionary files of the file subsystem, which the
// fifo's saved symbol lists use. Until it exists no file can be read or
// written: both refuse and touch nothing. Replaced by the files' owner.
#pragma once

#include "kiv/types.h"

struct _dictionary;

extern "C" {

// 0 and a new dictionary (the caller's) read from the JSON file; an error.
t_atom_long dictionary_read(const char *filename, short path, struct _dictionary **d);
// 0 when the dictionary was written to the file as JSON; an error.
t_atom_long dictionary_write(struct _dictionary *d, const char *filename, short path);
}
