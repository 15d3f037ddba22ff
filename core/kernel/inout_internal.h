// What the inlet, outlet, connection and proxy sources share.
#pragma once

#include "kiv/inout.h"
#include "kiv/obj.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace kiv::inout {

// The classes, made once (inout_init makes all of them).
t_class *inletClass();
t_class *outletClass();
t_class *dllClass();

inline bool isObject(const void *x)
{
    return x && static_cast<const t_object *>(x)->o_magic == OB_MAGIC;
}
// Recognised by the method list the object points at.
inline bool isInlet(const void *x)
{
    return isObject(x) && static_cast<const t_object *>(x)->o_messlist == inletClass()->c_messlist;
}
inline bool isOutlet(const void *x)
{
    return isObject(x) && static_cast<const t_object *>(x)->o_messlist == outletClass()->c_messlist;
}
bool isObexContainer(const void *x);

// A function as a method, and a method called through its real type.
template <typename F>
inline method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}
template <typename R, typename... A>
inline R callAs(method m, A... args)
{
    return reinterpret_cast<R (*)(A...)>(reinterpret_cast<void (*)()>(m))(args...);
}

// The first entry of x's method list answering s (one linear search).
method findMethod(t_object *x, symbol *s);

// A node's dead mark: set inside the connection lock while deliveries on
// other threads may be reading it, so both sides use atomic accesses.
inline bool nodeDead(const t_dll *n) { return __atomic_load_n(&n->d_dead, __ATOMIC_RELAXED) != 0; }
inline void markDead(t_dll *n) { __atomic_store_n(&n->d_dead, t_int64(1), __ATOMIC_RELAXED); }

// A node's private link: the outlet whose list it was made for, tagged in the
// low bit, or, while the node reaches an inlet object, that inlet's reverse
// node for it (whose second slot holds the outlet). Null for a node made
// otherwise (a reverse node, or one made by dll_new).
inline t_outlet *nodeOutlet(const t_dll *n)
{
    const auto v = reinterpret_cast<uintptr_t>(n->d_link);
    if (v & 1)
        return reinterpret_cast<t_outlet *>(v & ~uintptr_t(1));
    return v ? static_cast<t_outlet *>(reinterpret_cast<const t_dll *>(v)->d_x2) : nullptr;
}
inline t_dll *nodeReverse(const t_dll *n)
{
    const auto v = reinterpret_cast<uintptr_t>(n->d_link);
    return v & 1 ? nullptr : reinterpret_cast<t_dll *>(v);
}
inline void setNodeOutlet(t_dll *n, t_outlet *x)
{
    n->d_link = x ? reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(x) | 1) : nullptr;
}
// r is the reverse node of n, holding n's outlet in its second slot.
inline void setNodeReverse(t_dll *n, t_dll *r) { n->d_link = r; }

// Connection nodes: a node made for a list head, and its removal.
t_dll *nodeNew(t_dll *head);
void nodeFree(t_dll *n);
// A reverse node r about to be freed on its own, its outlet not knowing it:
// the node r stands for keeps its outlet.
void forgetReverse(t_dll *r);
// Removes a node from x's connection list (inside the poll region): freed at
// once when no thread is walking any list, else marked dead and freed by the
// last walk to end.
void retireNode(t_outlet *x, t_dll *n);
// Removes every connection of an outlet about to be freed, in one pass:
// each node is marked dead and leaves its inlet's reverse list, and the
// outlet's index goes. The caller frees the nodes after forgetDeadNodes.
void connectionsRemoveAll(t_outlet *x);
// Drops the dead-node records of x's list and of x itself.
void forgetDeadNodes(t_outlet *x);

// Set for good once any connection list has been held or changed through
// an outlet it was not made for (grab, a relinked node). Until then an
// outlet's list shows every node it has made.
void noteForeignList();

// Clears an outlet's two cache words, after any change to its connection
// list or to a node in it (never before: a delivery may fill the cache from
// the list as it was until the change is complete).
inline void cacheClear(t_outlet *x)
{
    __atomic_store_n(&x->o_cache[0], uint64_t(0), __ATOMIC_RELEASE);
    __atomic_store_n(&x->o_cache[1], uint64_t(0), __ATOMIC_RELAXED);
}

// The symbol of a port's type or method name: the usual names ("int",
// "float", "bang", "list", "anything", "in1".."in9", "ft1".."ft9") without
// a symbol-table search, any other through gensym. Null for null.
symbol *portSymbol(const char *name);

// While on, every delivery leaves the fast path through the overflow test
// it makes anyway, and records itself for the message tracer.
void setTraceRoute(bool on);

// Hot-path symbols.
struct Syms {
    symbol *bang, *intsym, *floatsym, *list, *anything, *monitor, *fixfix, *checkin, *userconnect,
        *jpatcher, *freelinesconnectedto, *errordismissed, *inletinfo;
};
const Syms &syms();

} // namespace kiv::inout

