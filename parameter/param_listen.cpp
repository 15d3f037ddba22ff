// How records hear the patcher they listen to. A patcher tells every object
// attached to it of each box it adds; with each record attached, loading n
// parameter boxes told the records n * n times of boxes they ignore. Instead
// one listener ("param_listener", nobox) per patcher is attached, kept in
// the patcher's obex, and hands on to its records, in the order they began
// listening, only the notices a record acts on.
#include "parameter/param_object.h"

#include <unordered_map>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

namespace {

struct Members {
    std::vector<t_param_object *> order; // null where a record stopped listening
    std::unordered_map<t_param_object *, size_t> at;
    int delivering = 0;

    void add(t_param_object *r)
    {
        if (at.emplace(r, order.size()).second)
            order.push_back(r);
    }
    void remove(t_param_object *r)
    {
        auto it = at.find(r);
        if (it == at.end())
            return;
        order[it->second] = nullptr;
        at.erase(it);
        compact();
    }
    // Gaps go once they outnumber the records, never while a notice is
    // handed on (it walks the list by position).
    void compact()
    {
        if (delivering || order.size() < 2 * at.size() + 64)
            return;
        size_t kept = 0;
        for (t_param_object *r : order)
            if (r) {
                at[r] = kept;
                order[kept++] = r;
            }
        order.resize(kept);
    }
};

struct t_param_listener {
    t_object ob;
    t_object *patcher;
    Members *members;
};

t_class *s_class = nullptr;

symbol *entryName()
{
    static symbol *const s = gensym("_parameter_listener");
    return s;
}

t_param_listener *listenerOf(t_object *patcher)
{
    t_object *l = nullptr;
    if (!patcher || object_obex_lookup(patcher, entryName(), &l) != KERNEL_ERR_NONE || !l ||
        object_classname(l) != gensym("param_listener"))
        return nullptr;
    return reinterpret_cast<t_param_listener *>(l);
}

void *listener_new(t_object *patcher)
{
    auto *x = static_cast<t_param_listener *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = patcher;
    x->members = new Members;
    return x;
}

void listener_free(t_param_listener *x)
{
    if (x->patcher)
        object_detach_byptr(x, x->patcher);
    // The patcher is going: records still listening forget it.
    if (x->members)
        for (t_param_object *r : x->members->order)
            if (r && r->patcher == x->patcher)
                r->patcher = nullptr;
    delete x->members;
    x->members = nullptr;
    x->patcher = nullptr;
}

t_atom_long listener_notify(t_param_listener *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->members || !param_object_hears(msg))
        return 0;
    Members &m = *x->members;
    // Records that begin listening meanwhile are not told this notice.
    const size_t n = m.order.size();
    m.delivering++;
    for (size_t i = 0; i < n && i < m.order.size(); i++)
        if (t_param_object *r = m.order[i])
            object_notify_specific(sender, msg, data, r);
    m.delivering--;
    m.compact();
    return 0;
}

} // namespace

extern "C" {

void param_listener_init(void)
{
    if (s_class)
        return;
    t_class *c = class_new("param_listener", as_method(listener_new), as_method(listener_free),
                           sizeof(t_param_listener), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(listener_notify), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

long param_object_listen(t_param_object *x, t_object *patcher)
{
    if (!x || !patcher || !s_class)
        return 1;
    t_param_listener *l = listenerOf(patcher);
    if (!l) {
        l = static_cast<t_param_listener *>(listener_new(patcher));
        if (!l)
            return 1;
        if (object_attach_byptr_register(l, patcher, CLASS_NOBOX) != KERNEL_ERR_NONE) {
            l->patcher = nullptr;
            object_free(l);
            return 1;
        }
        object_obex_store(patcher, entryName(), &l->ob);
    }
    l->members->add(x);
    return 0;
}

void param_object_unlisten(t_param_object *x, t_object *patcher)
{
    if (t_param_listener *l = listenerOf(patcher); l && l->members)
        l->members->remove(x);
}

} // extern "C"
