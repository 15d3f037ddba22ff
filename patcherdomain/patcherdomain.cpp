// Patcher domains: one multigraph per patcher and domain, registered in the
// patcher's own registration namespace, and the helpers domain boxes use to
// keep their nodes, inlets and outlets in step with the patch cords.
#include "kiv/patcherdomain.h"

#include <vector>

#include "kiv/inout.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Ties boxes to multigraphs. A domain's graph is registered under the domain's name, in a
// namespace named after the patcher, so boxes of one patcher find the same graph. The first node
// made creates it and the last one freed takes it away. For a patch cord, the accept and update
// helpers ask both boxes by message for their nodes, test for loops and keep the graph's edges in
// step. The other helpers build, resize and free arrays of proxies and outlets.
enum { kInletSide = 0, kOutletSide = 1 };

symbol *factoryNamespace() { return gensym("jpatcher_classfactory"); }

// The registered name of x's patcher, which is the namespace of its graphs.
symbol *patcherNamespace(t_object *x)
{
    t_object *patcher = nullptr;
    if (!x || object_obex_lookup(x, gensym("#P"), &patcher) != KERNEL_ERR_NONE || !patcher)
        return nullptr;
    symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, patcher) != KERNEL_ERR_NONE)
        return nullptr;
    return name;
}

t_object *patcherOf(t_object *x)
{
    t_object *patcher = nullptr;
    object_obex_lookup(x, gensym("#P"), &patcher);
    return patcher;
}

// Side and index travel as pointer-wide values, because object_method takes untyped arguments; the
// box has to read them back as long.
symbol *askDomain(t_object *box, long side, long index)
{
    return static_cast<symbol *>(object_method(box, gensym("patcherdomain_getdomain"), reinterpret_cast<void *>(side),
                                               reinterpret_cast<void *>(index)));
}

t_multigraph *askGraph(t_object *box, symbol *domain)
{
    return static_cast<t_multigraph *>(object_method(box, gensym("patcherdomain_getmultigraph"), domain));
}

t_multinode *askNode(t_object *box, symbol *domain, long side, long index)
{
    return static_cast<t_multinode *>(object_method(box, gensym("patcherdomain_getmultinode"), domain,
                                                    reinterpret_cast<void *>(side),
                                                    reinterpret_cast<void *>(index)));
}

// Zeroed, so a slot left over after the last entry is the null that ends the array.
void **newArray(long entries)
{
    return reinterpret_cast<void **>(sysmem_newptrclear(long(sizeof(void *)) * entries));
}

} // namespace

extern "C" {

void patcherdomain_namespace_init(t_symbol *name_space, method factory)
{
    if (!name_space)
        return;
    if (factory && !object_findregistered(factoryNamespace(), name_space)) {
        t_object *f = jpatcher_classfactory_new(name_space, factory);
        // Any result other than f means that f itself was not registered, so it is freed.
        if (f && object_register(factoryNamespace(), name_space, f) != f)
            object_free(f);
    }
    // newobj stands for both copies: a namespace that has it is taken as set up, which makes
    // repeated calls harmless.
    if (!class_findbyname(name_space, gensym("newobj"))) {
        class_copy(CLASS_BOX, gensym("newobj"), name_space, gensym("newobj"));
        class_copy(CLASS_BOX, gensym("comment"), name_space, gensym("comment"));
    }
}

long patcherdomain_class_register(t_symbol *name_space, t_class *c)
{
    if (!c)
        return -1;
    // The box flag is off just for the class_register call. Afterwards it is set, even on a class
    // that did not have it before.
    c->c_flags &= ~t_int64(class_flag_box);
    class_register(name_space, c);
    c->c_flags |= class_flag_box;
    return 0;
}

// Only looks the graph up; making one is left to patcherdomain_node_new.
t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain)
{
    symbol *ns = patcherNamespace(x);
    if (!ns || !domain)
        return nullptr;
    return static_cast<t_multigraph *>(object_findregistered(ns, domain));
}

t_multinode *patcherdomain_node_new(t_object *x, t_symbol *domain, long inletcount, long outletcount,
                                    t_multigraph **graph)
{
    if (graph)
        *graph = nullptr;
    symbol *ns = patcherNamespace(x);
    if (!ns || !domain)
        return nullptr;
    auto *g = static_cast<t_multigraph *>(object_findregistered(ns, domain));
    bool made = false;
    if (!g) {
        g = multigraph_new(patcherOf(x), reinterpret_cast<void *>(1));
        if (!g)
            return nullptr;
        if (object_register(ns, domain, g) != g) {
            object_free(g);
            return nullptr;
        }
        made = true;
    }
    // The keep flag matters: the node's object is the box itself, which must survive when the node
    // is freed.
    t_multinode *node = multinode_new(inletcount, outletcount, x, MULTIGRAPH_KEEP);
    if (!node) {
        // A graph made just now would stay registered with no node in it. One that was already
        // there belongs to other nodes and is left alone.
        if (made)
            object_free(g);
        return nullptr;
    }
    multigraph_add(g, node);
    if (graph)
        *graph = g;
    return node;
}

long patcherdomain_node_free(t_object *x, t_symbol *domain, t_multinode *node)
{
    if (!node)
        return -1;
    if (t_multigraph *g = patcherdomain_graph(x, domain)) {
        // multigraph_remove gives the number of nodes left, so 0 means this was the last.
        if (multigraph_remove(g, node) == 0)
            object_free(g); // ends its registration: the next node makes a new graph
    }
    // Once removed, the node no longer belongs to the graph and has to be freed here. This also
    // happens when no graph was found.
    object_free(node);
    return 0;
}

// ---- inlets and outlets ----

long patcherdomain_makeinlets(t_object *x, long count, void ***array, long *stuffloc)
{
    if (!array)
        return -1;
    *array = nullptr;
    if (!x || count < 2)
        return count < 2 ? 0 : -1;
    // The object's own leftmost inlet needs no proxy, so count slots hold count - 1 proxies and a
    // closing null, on which patcherdomain_freeinlets depends. With count 3, inlet 2 goes to a[1],
    // inlet 1 to a[0], and a[2] stays null.
    void **a = newArray(count);
    if (!a)
        return -1;
    // Made right to left, each new proxy lands left of the previous one.
    for (long i = count - 1; i >= 1; i--) {
        if (!(a[i - 1] = proxy_new(x, i, stuffloc))) {
            // Deletes the proxies already made, which are those to the right of i.
            for (long j = i + 1; j < count; j++)
                proxy_delete(a[j - 1]);
            sysmem_freeptr(a);
            return -1;
        }
    }
    *array = a;
    return 0;
}

long patcherdomain_makeoutlets(t_object *x, long count, void ***array, t_symbol *type)
{
    if (!array)
        return -1;
    *array = nullptr;
    if (!x || count < 1)
        return count < 1 ? 0 : -1;
    // One slot more than there are outlets, for the closing null. The outlets are made right to
    // left, like the proxies above.
    void **a = newArray(count + 1);
    if (!a)
        return -1;
    for (long i = count - 1; i >= 0; i--) {
        if (!(a[i] = c_outlet_new(x, type))) {
            for (long j = i + 1; j < count; j++)
                outlet_delete(static_cast<t_outlet *>(a[j]));
            sysmem_freeptr(a);
            return -1;
        }
    }
    *array = a;
    return 0;
}

// Nothing old is deleted until every new proxy exists, so after -1 the caller's array and proxies
// are as they were.
long patcherdomain_inlets_resize(t_object *x, long newcount, void ***array, long oldcount)
{
    if (!x || !array)
        return -1;
    void **old = *array;
    long oldProxies = oldcount > 1 ? oldcount - 1 : 0;
    long newProxies = newcount > 1 ? newcount - 1 : 0;
    if (oldProxies && !old)
        return -1;
    void **a = newArray(newProxies + 1);
    if (!a)
        return -1;
    for (long i = 0; i < oldProxies && i < newProxies; i++)
        a[i] = old[i];
    // Slot i belongs to inlet i + 1. Going from 3 inlets to 5 keeps slots 0 and 1 and appends
    // proxies for inlets 3 and 4.
    for (long i = oldProxies; i < newProxies; i++) {
        if (!(a[i] = proxy_append(x, i + 1, nullptr))) {
            for (long j = i - 1; j >= oldProxies; j--)
                proxy_delete(a[j]);
            sysmem_freeptr(a);
            return -1;
        }
    }
    // Surplus proxies go from the right, so the remaining ones keep their inlet numbers.
    for (long i = oldProxies - 1; i >= newProxies; i--)
        proxy_delete(old[i]);
    if (old)
        sysmem_freeptr(old);
    *array = a;
    return 0;
}

long patcherdomain_outlets_resize(t_object *x, long newcount, void ***array, long oldcount, t_symbol *type)
{
    if (!x || !array)
        return -1;
    void **old = *array;
    if (oldcount < 0)
        oldcount = 0;
    if (newcount < 0)
        newcount = 0;
    if (oldcount && !old)
        return -1;
    // Stays null for a newcount of 0, and the caller's array then becomes null too.
    void **a = nullptr;
    if (newcount > 0) {
        if (!(a = newArray(newcount + 1)))
            return -1;
        for (long i = 0; i < oldcount && i < newcount; i++)
            a[i] = old[i];
        for (long i = oldcount; i < newcount; i++) {
            if (!(a[i] = outlet_append(x, nullptr, type))) {
                // Removes only the outlets appended in this call; the old ones stay with the
                // caller's array.
                for (long j = i - 1; j >= oldcount; j--)
                    outlet_delete(static_cast<t_outlet *>(a[j]));
                sysmem_freeptr(a);
                return -1;
            }
        }
    }
    for (long i = oldcount - 1; i >= newcount; i--)
        outlet_delete(static_cast<t_outlet *>(old[i]));
    if (old)
        sysmem_freeptr(old);
    *array = a;
    return 0;
}

void patcherdomain_freeinlets(t_object *x, void **array)
{
    if (!array)
        return;
    // Stops at the closing null, so the array needs no count but must have that last slot.
    for (void **p = array; *p; p++)
        proxy_delete(*p);
    sysmem_freeptr(array);
}

// Releases only the array's memory; the outlets in it are not deleted here.
void patcherdomain_freeoutlets(t_object *x, void **array)
{
    if (array)
        sysmem_freeptr(array);
}

// ---- cords ----

long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet, long inlet)
{
    if (!src || !dst)
        return 0;
    // The source's outlet sets the domain, and both boxes are asked for their node in that one.
    symbol *domain = askDomain(src, kOutletSide, outlet);
    t_multinode *from = askNode(src, domain, kOutletSide, outlet);
    if (!from)
        return 0;
    t_multinode *to = askNode(dst, domain, kInletSide, inlet);
    if (!to || to == from)
        return 0;
    // A path from to back to from would become a loop with this cord. Gives 1 to accept.
    return multinode_hasdescendant(to, from) ? 0 : 1;
}

long patcherdomain_simple_patchlineupdate(t_object *x, t_object *line, long kind, t_object *src, long outlet,
                                          t_object *dst, long inlet)
{
    // Only the source's side acts, so a cord reported to both of its boxes changes the graph once.
    if (!x || x != src || !dst)
        return 0;
    symbol *domain = askDomain(src, kOutletSide, outlet);
    t_multigraph *graph = askGraph(src, domain);
    t_multinode *from = askNode(src, domain, kOutletSide, outlet);
    t_multinode *to = askNode(dst, domain, kInletSide, inlet);
    if (!graph || !from || !to)
        return 0;
    // Orders the outlet's edges by where their cords end, which is also the order in which a walk
    // downstream meets them.
    auto sortOutlet = [&] {
        if (outlet >= 0 && outlet < from->outletcount && from->outlets[outlet]->count >= 2)
            linklist_sort(from->outlets[outlet], patcherdomain_patchline_cmpfn);
    };
    switch (kind) {
    case 1: {
        if (inlet == 0 && to->inletcount == 0) {
            object_post(x, "%s inlet 0 ignored", object_classname(dst)->name);
            return -1;
        }
        // multigraph_connect would refuse the loop as well, but with a bare -1; testing here
        // allows a message that names the boxes' connection.
        if (to == from || multinode_hasdescendant(to, from)) {
            object_post(x, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet,
                        object_classname(dst)->name, inlet);
            return -1;
        }
        // The cord becomes the edge's data, where the sort finds it. It is kept when the edge is
        // freed, because the edge does not own it.
        if (multigraph_connect(graph, from, outlet, to, inlet, line, MULTIGRAPH_KEEP) != 0)
            return -1; // an inlet or outlet the node does not have
        sortOutlet();
        return 0;
    }
    // No edge is added or removed here, only the order is brought up to date.
    case 2:
        sortOutlet();
        return 0;
    case 0:
        return multigraph_disconnect(graph, from, outlet, to, inlet);
    default:
        return 0;
    }
}

// Expects edges whose data is a patch cord. Gives 1 when the first cord ends at a larger x, or at
// the same x with a larger y: (120, 40) against (80, 90) gives 1, the reverse gives 0, and equal
// ends give 0.
long patcherdomain_patchline_cmpfn(void *a, void *b)
{
    auto *ea = static_cast<t_multiedge *>(a);
    auto *eb = static_cast<t_multiedge *>(b);
    double ax = 0, ay = 0, bx = 0, by = 0;
    if (!ea || !eb)
        return 0;
    jpatchline_get_endpoint(static_cast<t_object *>(ea->data), &ax, &ay);
    jpatchline_get_endpoint(static_cast<t_object *>(eb->data), &bx, &by);
    return (ax > bx || (ax == bx && ay > by)) ? 1 : 0;
}

} // extern "C"
