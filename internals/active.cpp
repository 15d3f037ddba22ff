// active: 1 or 0 as its patcher's window becomes active or inactive (the
// patcher view sends it "int").
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/symbol.h"

namespace {

struct t_active {
    t_object ob;
    t_outlet *out;
};

using kiv::objsys::as_method;

t_class *s_active_class = nullptr;

// Every non-zero value is reduced to 1, so 5 and -1 both send 1.
void active_int(t_active *x, t_atom_long n) { outlet_int(x->out, n ? 1 : 0); }

void active_assist(t_active *, void *, long msg, long, char *dst)
{
    // Inlet and outlet share one text; other message codes and a null buffer are skipped. The
    // limit of 512 means the caller's buffer must be at least that large.
    if (dst && (msg == 1 || msg == 2))
        std::snprintf(dst, 512, "%s", " 1 When Window Active, O When Window Inactive");
}

void *active_new(void)
{
    auto *x = static_cast<t_active *>(object_alloc(s_active_class));
    if (!x)
        return nullptr;
    x->out = intout(x);
    return x;
}

} // namespace

extern "C" void active_initclass(void)
{
    // Once the class is registered further calls do nothing; after a failed class_new the pointer
    // is still null and a new attempt is possible.
    if (s_active_class)
        return;
    t_class *c = class_new("active", as_method(active_new), nullptr, sizeof(t_active), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(active_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(active_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_active_class = c;
}
