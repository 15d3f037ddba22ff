// Proxy inlets: any message through an extra inlet reaches the owner's own
// method while the inlet number is recorded for the calling thread.
#include <mutex>

#include "core/kernel/inout_internal.h"
#include "core/kernel/threadstate.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::inout;

namespace {

struct Proxy {
    t_object ob;
    long *stuffloc;  // owner's field that also receives the number during a call
    t_object *owner;
    t_int64 id;
    // Looked up once, in makeProxy, so int, bang, float and list messages need no lookup when they
    // arrive; a null entry sends the message down its handler's fallback branch.
    method fnInt, fnBang, fnFloat, fnList;
    symbol *anythingMap;
    t_inlet *inlet;
};

t_class *s_proxyClass = nullptr;
std::once_flag s_proxyOnce;

// Records this proxy as the thread's active one for the length of a call,
// and restores the outer values afterwards so proxies nest.
class Active {
public:
    explicit Active(Proxy *x) : m_ts(kiv_threadstate_get()), m_x(x)
    {
        if (x->stuffloc) {
            m_saved = *x->stuffloc;
            *x->stuffloc = long(x->id);
        }
        m_proxy = m_ts.activeProxy;
        m_id = m_ts.activeProxyInlet;
        m_ts.activeProxy = &x->ob;
        m_ts.activeProxyInlet = long(x->id);
    }
    // Runs after the owner's method returns and reads m_x again, so the proxy must still exist
    // then. With proxy 2 entered during a call through proxy 1, the number reads 2 in the inner
    // call and 1 again after it.
    ~Active()
    {
        m_ts.activeProxy = m_proxy;
        m_ts.activeProxyInlet = m_id;
        if (m_x->stuffloc)
            *m_x->stuffloc = m_saved;
    }
    Active(const Active &) = delete;
    Active &operator=(const Active &) = delete;

private:
    kiv_threadstate &m_ts;
    Proxy *m_x;
    long m_saved = 0;
    t_object *m_proxy;
    long m_id;
};

void notUnderstood(Proxy *x, symbol *s)
{
    kiv_error("%s doesn't understand \"%s\"", object_classname(x->owner)->name, s->name);
}

void proxy_int(Proxy *x, t_atom_long n)
{
    Active a(x);
    if (x->fnInt)
        callAs<void *>(x->fnInt, (void *)x->owner, n);
    else
        notUnderstood(x, syms().intsym);
}

void proxy_float(Proxy *x, double f)
{
    Active a(x);
    if (x->fnFloat)
        callAs<void *>(x->fnFloat, (void *)x->owner, f);
    else
        notUnderstood(x, syms().floatsym);
}

void proxy_bang(Proxy *x)
{
    Active a(x);
    if (x->fnBang)
        callAs<void *>(x->fnBang, (void *)x->owner);
    else
        notUnderstood(x, syms().bang);
}

// Without a list method the message goes through typedmess with the list selector, whereas
// proxy_int, proxy_float and proxy_bang post an error.
void proxy_list(Proxy *x, symbol *s, long ac, t_atom *av)
{
    Active a(x);
    if (x->fnList)
        callAs<void *>(x->fnList, (void *)x->owner, s, ac, av);
    else
        typedmess(x->owner, syms().list, ac, av);
}

void proxy_anything(Proxy *x, symbol *s, long ac, t_atom *av)
{
    Active a(x);
    // With the map set to foo, the message "bar 1 2" calls the owner's foo with the symbol bar,
    // the count 2 and the two atoms.
    if (x->anythingMap)
        object_method(x->owner, x->anythingMap, s, (void *)(intptr_t)ac, av);
    else
        typedmess(x->owner, s, ac, av);
}

void proxy_anythingmap(Proxy *x, symbol *s) { x->anythingMap = s; }

// Runs once, under s_proxyOnce. When class_new fails, s_proxyClass stays null and proxy_initclass
// answers KERNEL_ERR_GENERIC.
void makeProxyClass()
{
    t_class *c = class_new("proxy", nullptr, nullptr, long(sizeof(Proxy)), nullptr, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_no_attributes;
    class_addmethod(c, asMethod(proxy_bang), "bang", 0);
    class_addmethod(c, asMethod(proxy_int), "int", A_LONG, 0);
    class_addmethod(c, asMethod(proxy_float), "float", A_FLOAT, 0);
    class_addmethod(c, asMethod(proxy_list), "list", A_GIMME, 0);
    class_addmethod(c, asMethod(proxy_anything), "anything", A_GIMME, 0);
    class_addmethod(c, asMethod(proxy_anythingmap), "anythingmap", A_SYM, 0);
    class_register(CLASS_NOBOX, c);
    s_proxyClass = c;
}

bool isProxy(const void *x)
{
    // The message list pointer identifies the class. The null test covers calls made before the
    // class exists.
    return s_proxyClass && isObject(x) && static_cast<const t_object *>(x)->o_messlist == s_proxyClass->c_messlist;
}

// Builds everything but the inlet, which the callers supply. Null comes back when the class is
// missing, the owner is not an object or the allocation fails.
Proxy *makeProxy(void *owner_, long id, long *stuffloc)
{
    auto *owner = static_cast<t_object *>(owner_);
    if (proxy_initclass() != KERNEL_ERR_NONE || !isObject(owner))
        return nullptr;
    auto *x = static_cast<Proxy *>(object_alloc(s_proxyClass));
    if (!x)
        return nullptr;
    x->stuffloc = stuffloc;
    x->owner = owner;
    x->id = id;
    const Syms &ss = syms();
    x->fnInt = zgetfn(owner, ss.intsym);
    x->fnBang = zgetfn(owner, ss.bang);
    x->fnFloat = zgetfn(owner, ss.floatsym);
    x->fnList = zgetfn(owner, ss.list);
    x->anythingMap = nullptr;
    x->inlet = nullptr;
    return x;
}

} // namespace

extern "C" {

kernel_err proxy_initclass(void)
{
    if (!s_proxyClass)
        std::call_once(s_proxyOnce, makeProxyClass);
    return s_proxyClass ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

void *proxy_new(void *owner, long id, long *stuffloc)
{
    Proxy *x = makeProxy(owner, id, stuffloc);
    if (!x)
        return nullptr;
    // The proxy has to exist before the inlet that takes it as destination. If no inlet can be
    // made, the proxy is freed here, since the caller gets no pointer to it.
    x->inlet = inlet4(owner, x, nullptr, nullptr);
    if (!x->inlet) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

void *proxy_append(void *owner, long id, long *stuffloc)
{
    Proxy *x = makeProxy(owner, id, stuffloc);
    if (!x)
        return nullptr;
    x->inlet = inlet_append(owner, x, nullptr, nullptr);
    if (!x->inlet) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

void *proxy_new_forinlet(void *owner, long id, long *stuffloc, t_inlet *inlet)
{
    Proxy *x = makeProxy(owner, id, stuffloc);
    if (!x)
        return nullptr;
    // Takes over an existing inlet: its messages now go to the proxy, and proxy_delete will delete
    // it along with the proxy.
    x->inlet = inlet;
    inlet_to(inlet, x);
    return x;
}

void proxy_setinletptr(void *proxy, t_inlet *inlet)
{
    if (!isProxy(proxy))
        return;
    auto *x = static_cast<Proxy *>(proxy);
    // The inlet given up goes back to the owner; otherwise it would keep sending to this proxy.
    if (x->inlet)
        inlet_to(x->inlet, x->owner);
    x->inlet = inlet;
    inlet_to(inlet, x);
}

t_inlet *proxy_getinletptr(void *proxy) { return isProxy(proxy) ? static_cast<Proxy *>(proxy)->inlet : nullptr; }

void proxy_delete(void *proxy)
{
    if (!isProxy(proxy))
        return;
    auto *x = static_cast<Proxy *>(proxy);
    // The inlet goes first, because its destination is the proxy about to be freed.
    if (x->inlet)
        inlet_delete(x->inlet);
    x->inlet = nullptr;
    freeobject(x);
}

// Answers the recorded number only if the active proxy feeds one of this owner's own inlets. If
// object A, entered through its proxy 2, sends to B's ordinary inlet, A's proxy is still the
// active one; B does not find it among its inlets and gets 0.
long proxy_getinlet(t_object *owner)
{
    kiv_threadstate &ts = kiv_threadstate_get();
    t_object *active = ts.activeProxy;
    if (!active || !isObject(owner) || !owner->o_inlet)
        return 0;
    for (auto *in = reinterpret_cast<t_inlet *>(owner->o_inlet); in; in = in->i_next)
        if (!isObexContainer(in) && in->i_dest == active)
            return ts.activeProxyInlet;
    return 0;
}

void noentenderr(void *x, symbol **s)
{
    kiv_error("%s doesn't understand \"%s\"", object_classname(x)->name, s && *s ? (*s)->name : "");
}

} // extern "C"
