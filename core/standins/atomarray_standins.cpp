// STAND-INS: see atomarray_standins.h. No file is opened or written.
#include "core/standins/atomarray_standins.h"

extern "C" {

t_atom_long dictionary_read(const char *, short, struct _dictionary **d)
{
    if (d)
        *d = nullptr;
    return -1;
}

t_atom_long dictionary_write(struct _dictionary *, const char *, short) { return -1; }
}
