// Class commands: named actions of a class that the user interface can ask
// about (enabled or not) and trigger, each also an ordinary message.
#include "core/kernel/objsys_internal.h"
#include "kiv/attrattr.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

namespace {

// Registers a class's commands and finds them again by name. Two tables hang off the class as
// extras, one leading from a command's name to its action and one to its enabler. class_addcommand
// makes both on first use, adds an ordinary method of the same name, then fills the tables. The
// lookups go from an object to its class and on to the table, and the function found is handed
// back or called. A command without an enabler has no entry in the second table, so it reports as
// not enabled.
symbol *s_commandtab()
{
    static symbol *s = gensym("commandtab");
    return s;
}
symbol *s_enablertab()
{
    static symbol *s = gensym("enablertab");
    return s;
}

t_hashtab *class_table(t_class *c, symbol *which)
{
    return static_cast<t_hashtab *>(class_extra_lookup(c, which));
}

t_hashtab *make_table(t_class *c, symbol *which)
{
    if (t_hashtab *t = class_table(c, which))
        return t;
    t_hashtab *t = hashtab_new(0);
    if (!t)
        return nullptr;
    // Function pointers are the values: never freed, never sent messages.
    hashtab_flags(t, OBJ_FLAG_DATA);
    // The class holds the table only if the store succeeds; until then it belongs to this
    // function, which has to free it.
    if (class_extra_store(c, which, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    hashtab_readonly(t, 1);
    return t;
}

kernel_err lookup_fn(t_object *x, symbol *which, symbol *s, method *fn)
{
    // Cleared before the other checks, so that a caller who ignores the error finds null and not
    // an old pointer.
    if (fn)
        *fn = nullptr;
    if (!x || !s || !fn)
        return KERNEL_ERR_GENERIC;
    t_hashtab *t = class_table(object_class(x), which);
    t_object *v = nullptr;
    if (!t || hashtab_lookup(t, s, &v) != KERNEL_ERR_NONE || !v)
        return KERNEL_ERR_GENERIC;
    *fn = reinterpret_cast<method>(v);
    return KERNEL_ERR_NONE;
}

} // namespace

extern "C" {

kernel_err class_addcommand(t_class *c, method cmd, method enabler, method mfun, const char *s)
{
    if (!c || !cmd || !s)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *commands = make_table(c, s_commandtab());
    t_hashtab *enablers = make_table(c, s_enablertab());
    if (!commands || !enablers)
        return KERNEL_ERR_GENERIC;
    // Without mfun the message runs cmd itself. The method is added before the tables are filled,
    // so a failure here leaves no command that lacks its message.
    kernel_err e = class_addmethod(c, mfun ? mfun : cmd, s, A_GIMMEBACK, 0);
    if (e != KERNEL_ERR_NONE)
        return e;
    symbol *name = gensym(s);
    hashtab_storeflags(commands, name, reinterpret_cast<t_object *>(cmd), OBJ_FLAG_DATA);
    if (enabler)
        hashtab_storeflags(enablers, name, reinterpret_cast<t_object *>(enabler), OBJ_FLAG_DATA);
    return KERNEL_ERR_NONE;
}

kernel_err object_getcommand(t_object *x, symbol *s, method *fn) { return lookup_fn(x, s_commandtab(), s, fn); }

kernel_err object_getenabler(t_object *x, symbol *s, method *fn) { return lookup_fn(x, s_enablertab(), s, fn); }

void *object_handlecommand(t_object *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    method fn = nullptr;
    if (object_getcommand(x, s, &fn) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_commandfn>(fn)(x, s, ac, av, rv);
}

long object_commandenabled(t_object *x, symbol *s)
{
    method fn = nullptr;
    if (object_getenabler(x, s, &fn) != KERNEL_ERR_NONE)
        return 0;
    return reinterpret_cast<t_enablerfn>(fn)(x, s);
}

} // extern "C"
