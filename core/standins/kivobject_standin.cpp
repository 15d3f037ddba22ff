// STAND-IN for the kiv object (see kivobject_standin.h).
#include "core/standins/kivobject_standin.h"

#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The t_object comes first, so a pointer to the whole record is also a pointer to its object
// header.
struct KivObject {
    t_object ob;
    t_atom_long eventinterval;
};

// The least attribute record: a name over a long field of the kiv object.
struct KivAttr {
    t_object ob;
    symbol *name;
};

template <typename F>
method as_method(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

char s_welcomeCancelled = 0;

// Ignores the attribute record and reads eventinterval directly, so these accessors serve that one
// field only. A zero count or null array makes it allocate one atom, which then belongs to the
// caller.
t_atom_long attr_get(KivObject *x, KivAttr *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setlong(*av, x->eventinterval);
    return KERNEL_ERR_NONE;
}

t_atom_long attr_set(KivObject *x, KivAttr *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    x->eventinterval = atom_getlong(av);
    return KERNEL_ERR_NONE;
}

void *attr_getname(KivAttr *a) { return a->name; }
void *attr_gettype(KivAttr *) { return gensym("long"); }
// Hands out the accessor itself, to be called by whoever asked; names other than "get" and "set"
// give null.
void *attr_getmethod(KivAttr *, symbol *which)
{
    if (which == gensym("get"))
        return reinterpret_cast<void *>(&attr_get);
    if (which == gensym("set"))
        return reinterpret_cast<void *>(&attr_set);
    return nullptr;
}
// Serves both usercanget and usercanset, so the attribute can be read and written by the user.
void *attr_usercan(KivAttr *) { return reinterpret_cast<void *>(1); }

// Closes no windows (there are none yet), then quits the application object.
void *kiv_quit(KivObject *, symbol *, long, t_atom *)
{
    // The application object is found through its symbol; when nothing is bound there, quit does
    // nothing.
    if (t_object *app = gensym("kivapplication")->thing)
        object_method(app, gensym("quit"), reinterpret_cast<void *>(1));
    return nullptr;
}

// The attribute class comes first, because the record that describes eventinterval is allocated
// from it and must exist before it can be added to the kiv class.
t_class *make_classes()
{
    t_class *ac = class_new("kivstandin_attr", nullptr, nullptr, sizeof(KivAttr), nullptr, 0);
    if (!ac)
        return nullptr;
    class_addmethod(ac, as_method(attr_getname), "getname", A_CANT, 0);
    class_addmethod(ac, as_method(attr_gettype), "gettype", A_CANT, 0);
    class_addmethod(ac, as_method(attr_getmethod), "getmethod", A_CANT, 0);
    class_addmethod(ac, as_method(attr_usercan), "usercanget", A_CANT, 0);
    class_addmethod(ac, as_method(attr_usercan), "usercanset", A_CANT, 0);
    class_register(CLASS_NOBOX, ac);

    t_class *c = class_new("kiv", nullptr, nullptr, sizeof(KivObject), nullptr, A_CANT, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, as_method(kiv_quit), "quit", A_GIMME, 0);
    auto *attr = static_cast<KivAttr *>(object_alloc(ac));
    if (!attr)
        return nullptr;
    attr->name = gensym("eventinterval");
    class_addattr(c, &attr->ob);
    class_register(CLASS_NOBOX, c);
    return c;
}

} // namespace

extern "C" {

// Returns null on every path, so success shows only in the kiv symbol's thing being set.
symbol *m_obj_init(void)
{
    // The "#N" table belongs to the kiv object's start-up step.
    qnew_init();
    symbol *kiv = gensym("kiv");
    // Stops when something is already bound to the symbol, so a repeated call keeps the first
    // object, or when obex_init has not been entered yet.
    if (kiv->thing || !obex_isinit())
        return nullptr;
    // Made on the first call that gets this far and kept; a null result is kept too, so the
    // classes are not tried again.
    static t_class *c = make_classes();
    auto *x = c ? static_cast<KivObject *>(object_alloc(c)) : nullptr;
    if (!x) {
        kiv_error("kiv: could not make the kiv object");
        return nullptr;
    }
    x->eventinterval = 2;
    // From here on messages to the symbol reach the object, and the test above turns later calls
    // away.
    kiv->thing = &x->ob;
    // Registered so that it can be observed.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    return nullptr;
}

void kiv_cancelwelcome(void) { s_welcomeCancelled = 1; }

} // extern "C"
