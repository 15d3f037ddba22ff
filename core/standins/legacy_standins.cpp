// STAND-INS (see legacy_standins.h).
#include "core/standins/legacy_standins.h"

#include "kiv/obj.h"
#include "kiv/symbol.h"

extern "C" {

void *newload(symbol *s, long argc, t_atom *argv)
{
    if (!s)
        return nullptr;
    if (class_findbyname(CLASS_BOX, s))
        return object_new_typed(CLASS_BOX, s, argc, argv);
    if (class_getifloaded(CLASS_NOBOX, s))
        return object_new_typed(CLASS_NOBOX, s, argc, argv);
    return nullptr;
}

long nametab_makealiases(symbol *) { return 0; }

short g_kiv_version = 0;

void *vpreset_new(t_atom_long) { return nullptr; }
void *qpicture_new(symbol *, long, t_atom *) { return nullptr; }
void *real_new(double) { return nullptr; }
void *unpack_new(symbol *, long, t_atom *) { return nullptr; }
void *swap_new(symbol *, long, t_atom *) { return nullptr; }
void *fswap_new(symbol *, long, t_atom *) { return nullptr; }
void *select_new(symbol *, long, t_atom *) { return nullptr; }
void *midiseq_new(symbol *, long, t_atom *) { return nullptr; }
void *stripnote_new(void) { return nullptr; }
void *opened_new(symbol *, symbol *) { return nullptr; }

} // extern "C"
