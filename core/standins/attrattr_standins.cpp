// STAND-INS: see attrattr_standins.h. No dictionary or atom array can
// exist yet, so every call refuses and changes nothing.
#include "core/standins/attrattr_standins.h"

extern "C" {

kernel_err dictionary_funall(t_object *, method, void *) { return KERNEL_ERR_GENERIC; }

symbol *dictionary_entry_getkey(t_object *) { return nullptr; }

void dictionary_entry_getvalue(t_object *, t_atom *value)
{
    if (value) {
        value->a_type = A_NOTHING;
        value->a_w.w_long = 0;
    }
}

kernel_err dictionary_appendatom(t_object *, symbol *, const t_atom *) { return KERNEL_ERR_GENERIC; }

kernel_err dictionary_appendatoms(t_object *, symbol *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

kernel_err atomarray_getatoms(t_object *, long *ac, t_atom **av)
{
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    return KERNEL_ERR_GENERIC;
}
}
