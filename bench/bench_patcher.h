// Shared by the benchmarks that build patchers: the patcher model's classes
// and a box class that passes an int from its inlet to its outlet.
#pragma once

#include "core/kernel/objsys_internal.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"

namespace kivbench {

struct Pass {
    t_object ob;
    t_outlet *out;
};

inline t_class *&passClass()
{
    static t_class *c = nullptr;
    return c;
}

inline void *pass_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Pass *>(object_alloc(passClass()));
    if (x)
        x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    return x;
}

inline void pass_int(Pass *x, t_atom_long v) { outlet_int(x->out, v); }

// The patcher model's classes, and the pass class registered as a box class
// under name (once per process).
inline void initPatcherModel(const char *passName)
{
    using kiv::objsys::as_method;
    obex_init();
    qnew_init();
    jsonreader_initclass();
    jpatcher_initclass();
    jbogus_initclass();
    jnewobj_initclass();
    jinlet_initclass();
    joutlet_initclass();
    jpatchline_initclass();
    if (!passClass()) {
        passClass() = class_new(passName, as_method(pass_new), nullptr, sizeof(Pass), nullptr, A_GIMME, 0);
        class_addmethod(passClass(), as_method(pass_int), "int", A_LONG, 0);
        class_register(CLASS_BOX, passClass());
    }
}

} // namespace kivbench
