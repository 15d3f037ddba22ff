// Global named bindings, and small object and atom helpers.
#include "kiv/globalsymbol.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/kernel/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Entries are keyed on the (name, class name) pair itself: a joined text
// would let "a_b"/"c" and "a"/"b_c" meet in one entry.
using Key = std::pair<symbol *, symbol *>;

// Null until globalsymbol_initclass succeeds; globalsymbol_construct makes nothing before that.
t_class *s_globalsymbolClass = nullptr;
symbol *s_binding = nullptr;
symbol *s_unbinding = nullptr;
// Guards the map alone, not the refcount or object of an entry.
std::mutex s_tableLock;
std::map<Key, t_globalsymbol *> *s_table = nullptr;

t_globalsymbol *lookup(symbol *name, symbol *classname)
{
    std::lock_guard<std::mutex> g(s_tableLock);
    if (!s_table)
        return nullptr;
    auto it = s_table->find({name, classname});
    return it == s_table->end() ? nullptr : it->second;
}

// The entry's free method, which takes it out of the table so that no lookup finds a freed entry.
void globalsymbol_free(t_globalsymbol *x)
{
    std::lock_guard<std::mutex> g(s_tableLock);
    if (!s_table)
        return;
    auto it = s_table->find({x->name, x->classname});
    // Compares the entry too: one that found its key already taken was never in the table, and
    // must not remove the one that is.
    if (it != s_table->end() && it->second == x)
        s_table->erase(it);
}

symbol *globalsymbol_getname(t_globalsymbol *x) { return x->name; }

// Makes an entry with a refcount of 0; a caller that refers to it does the counting.
t_globalsymbol *globalsymbol_construct(symbol *name, symbol *classname, t_object *object)
{
    if (!s_globalsymbolClass || !name || !classname)
        return nullptr;
    auto *x = static_cast<t_globalsymbol *>(object_alloc(s_globalsymbolClass));
    if (!x)
        return nullptr;
    x->name = name;
    x->classname = classname;
    x->refcount = 0;
    x->object = object;
    {
        std::lock_guard<std::mutex> g(s_tableLock);
        // emplace keeps an entry already stored under the key, so a second one made for the same
        // pair does not displace it.
        s_table->emplace(Key{name, classname}, x);
    }
    // Registered so that referrers can attach to it and be notified.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    return x;
}

bool emptyName(const char *name) { return !name || !*name; }

// The entry for the pair, made unbound when there is none.
t_globalsymbol *findOrMake(symbol *name, symbol *classname, t_object *object)
{
    if (t_globalsymbol *e = lookup(name, classname))
        return e;
    return globalsymbol_construct(name, classname, object);
}

// An entry lives while it has a referrer or a bound object, so both the last dereference and the
// unbind come here.
void freeIfUnused(t_globalsymbol *e)
{
    if (e->refcount <= 0 && !e->object)
        object_free(e);
}

// Never null, so the result can serve as half of a key.
symbol *classOf(t_object *x)
{
    symbol *c = x ? object_classname(x) : nullptr;
    return c ? c : gensym("");
}

} // namespace

extern "C" {

void globalsymbol_initclass(void)
{
    if (s_globalsymbolClass)
        return;
    {
        std::lock_guard<std::mutex> g(s_tableLock);
        // Tested by itself, as an earlier call may have made the table and then failed to make the
        // class.
        if (!s_table)
            s_table = new std::map<Key, t_globalsymbol *>();
    }
    s_binding = gensym("globalsymbol_binding");
    s_unbinding = gensym("globalsymbol_unbinding");
    t_class *c = class_new("globalsymbol", as_method(globalsymbol_construct), as_method(globalsymbol_free),
                           sizeof(t_globalsymbol), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(globalsymbol_getname), "getname", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set last: after a failure it is still null, and the next call tries again.
    s_globalsymbolClass = c;
}

// Null can also mean that nothing is bound yet. The reference is counted all the same, and x, now
// attached to the entry, is notified when an object is bound.
void *globalsymbol_reference(t_object *x, const char *name, const char *classname)
{
    if (emptyName(name) || !classname)
        return nullptr;
    globalsymbol_initclass();
    t_globalsymbol *e = findOrMake(gensym(name), gensym(classname), nullptr);
    if (!e)
        return nullptr;
    e->refcount++;
    if (x)
        object_attach_byptr(x, e);
    return e->object;
}

// Undoes one globalsymbol_reference. A count of 1 drops to 0, and the entry is freed if unbound;
// if bound, it stays until globalsymbol_unbind.
void globalsymbol_dereference(t_object *x, const char *name, const char *classname)
{
    if (emptyName(name) || !classname)
        return;
    t_globalsymbol *e = lookup(gensym(name), gensym(classname));
    if (!e)
        return;
    // Detached first, as the entry may be freed below.
    if (x)
        object_detach_byptr(x, e);
    if (e->refcount > 0)
        e->refcount--;
    freeIfUnused(e);
}

// The class half of the key is x's own class name, so referrers must have given exactly that name.
kernel_err globalsymbol_bind(t_object *x, const char *name)
{
    if (emptyName(name) || !x)
        return KERNEL_ERR_GENERIC;
    globalsymbol_initclass();
    symbol *s = gensym(name);
    symbol *c = classOf(x);
    if (t_globalsymbol *e = lookup(s, c)) {
        // Set before the notice, so a client that looks at the entry finds the new object.
        e->object = x;
        object_notify(e, s_binding, x);
        return KERNEL_ERR_NONE;
    }
    // No notice is sent: the entry is new, so no referrer has attached to it.
    return globalsymbol_construct(s, c, x) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

void globalsymbol_unbind(t_object *x, const char *name)
{
    if (emptyName(name) || !x)
        return;
    t_globalsymbol *e = lookup(gensym(name), classOf(x));
    // Only the bound object can unbind: one replaced by a later binding
    // must not take that binding away when it goes.
    if (!e || e->object != x)
        return;
    // Sent while the object is still bound, so clients can reach it one last time. Referrers keep
    // the entry alive for a later binding.
    object_notify(e, s_unbinding, x);
    e->object = nullptr;
    freeIfUnused(e);
}

// The entry is found by name and x's class; without one, nothing is sent.
void globalsymbol_notify(t_object *x, const char *name, symbol *msg, void *data)
{
    if (emptyName(name) || !x)
        return;
    if (t_globalsymbol *e = lookup(gensym(name), classOf(x)))
        object_notify(e, msg, data);
}

// ---- object and atom helpers ----

void atom_copy(long argc1, const t_atom *argv1, t_atom *argv2)
{
    // memmove, so the two ranges may overlap.
    if (argc1 > 0 && argv1 && argv2)
        std::memmove(argv2, argv1, sizeof(t_atom) * (size_t)argc1);
}

// Treats the two stub methods as no method, so a non-null answer is a real one.
method my_object_getmethod(void *x, symbol *s)
{
    method m = object_getmethod(x, s);
    if (m == as_method(method_false) || m == as_method(nullfn))
        return nullptr;
    return m;
}

void *atom_getobjclass(const t_atom *a, symbol *classname)
{
    if (!a || a->a_type != A_OBJ || !a->a_w.w_obj)
        return nullptr;
    t_object *o = a->a_w.w_obj;
    // The magic word is tested first, so object_classname sees only a live object. The class name
    // must match exactly.
    if (o->o_magic != OB_MAGIC || object_classname(o) != classname)
        return nullptr;
    return o;
}

// A bad index leaves *x as it was, while an atom of another type or class sets it to null.
kernel_err atom_arg_getobjclass(t_object **x, long idx, long argc, const t_atom *argv, symbol *classname)
{
    if (!x || argc == 0 || !argv || idx < 0 || idx >= argc)
        return KERNEL_ERR_GENERIC;
    *x = static_cast<t_object *>(atom_getobjclass(&argv[idx], classname));
    return *x ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

// Posts the dictionary as the text a jsonwriter makes of it; without a dictionary or a writer,
// nothing is posted.
void postdictionary(t_object *d)
{
    if (!d)
        return;
    t_object *writer = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonwriter")));
    if (!writer)
        return;
    object_method(writer, gensym("writedictionary"), d);
    char **h = nullptr;
    object_method(writer, gensym("getoutput"), &h);
    // One post for the whole text, however long: post()'s buffer would cut it.
    if (h && *h)
        object_poststring(nullptr, POSTKIND_POST, 7, *h);
    object_free(writer);
}

void postargs(long argc, const t_atom *argv)
{
    post(" ");
    // A null argv skips the loop, leaving just the two blank posts.
    for (long i = 0; argv && i < argc; i++)
        postatom(&argv[i]);
    post(" ");
}

} // extern "C"
