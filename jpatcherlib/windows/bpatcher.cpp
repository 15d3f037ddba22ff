// The bpatcher box: holds a patcher of its own, loaded from a file or
// embedded in the parent's document, whose inlets and outlets are the box's.
#include "jpatcherlib/windows/bpatcher_private.h"

namespace {
t_class *s_jbpatcher_class = nullptr;
} // namespace

t_jbpatcher *jbpatcher_cast(t_object *x)
{
    return x && s_jbpatcher_class && x->o_messlist && object_class(x) == s_jbpatcher_class
               ? reinterpret_cast<t_jbpatcher *>(x)
               : nullptr;
}


extern "C" {

void jbpatcher_initclass(void) {}
t_class *jbpatcher_class(void) { return s_jbpatcher_class; }
void *jbpatcher_new(symbol *, long, t_atom *) { return nullptr; }
void jbpatcher_free(t_object *) {}
kernel_err jbpatcher_stdargs(struct _dictionary *, symbol *, long, t_atom *) { return KERNEL_ERR_GENERIC; }
void jbpatcher_setpatcher(t_object *, t_object *) {}
void jbpatcher_doreplace(t_object *, symbol *, long) {}
t_object *jbpatcher_load(t_object *, symbol *, short, t_fourcc, long, t_atom *) { return nullptr; }
void jbpatcher_pupdate(t_object *, t_object *, t_object *) {}
void jbpatcher_pop(t_object *, long) {}
void jbpatcher_setoffset(t_object *, double, double) {}
t_object *jbpatcher_getpatcher(t_object *) { return nullptr; }
}
