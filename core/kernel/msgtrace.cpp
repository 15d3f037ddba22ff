// The message trace stack: one stack of message nodes per thread, the hooks
// deliveries call while tracing is on, and the stepping loop that holds a
// delivery inside a nested run of the application's event loop.
#include "core/kernel/msgtrace_internal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>

#include "core/kernel/inout_internal.h"
#include "core/kernel/threadstate.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/datetime.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/legacycompat.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/objreveal.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::inout::asMethod;
using kiv::inout::isInlet;
using kiv::inout::isObject;

// Redrawing the watchpoints belongs to the watchpoints window (not built
// yet): weak, called once it is defined.
extern "C" {
__attribute__((weak)) void wiretap_redraw(void);
}

extern "C" {
// While set, the next traced delivery stops in traceloop. traceloop sets it itself, so after a
// breakpoint the deliveries that follow stop too, until continue, abort or an emptied stack clears
// it.
char g_msg_debug_stepping = 0;
// Set for the time traceloop holds a delivery; msg_debug_step does nothing without it.
char g_msg_debug_intraceloop = 0;
// While set, no delivery stops. It stays until message_debug_pop_outlet empties the stack, so the
// whole chain unwinds.
char g_msg_debug_wantabort = 0;
// Set by msg_debug_autocontinue: breakpoints are passed over until the stack is empty, and tracing
// is then switched off.
char g_msg_debug_ignorebreaks = 0;
char g_msg_debug_autostep = 0;
// In milliseconds, the unit of now().
t_atom_long g_msg_debug_autostepinterval = 2000;
t_uint32 g_msg_debug_nextsteptime = 0;
}

namespace {

t_class *s_stackClass = nullptr;
t_class *s_nodeClass = nullptr;
t_class *s_statsClass = nullptr;
t_hashtab *s_stacks = nullptr; // thread to stack; the stacks live as long as the process
std::once_flag s_once;
// Null means the system's millisecond clock.
kiv::msgtrace::Clock s_clock = nullptr;

t_uint32 now() { return s_clock ? s_clock() : systime_ms(); }

symbol *S(const char *s) { return gensym(s); }

// The profiling node: nothing in the system pushes one.
struct StatsNode {
    t_object ob;
    symbol *message;
    symbol *senderclass;
    double start;
    double end;
};

// ---- nodes ----

void nodeUnregister(t_msg_stack_node *x)
{
    // registered is set only after a successful registration, so a node that was never registered
    // has no name to give back.
    if (x->registered) {
        object_unregister(x);
        symbol_unique_release(x->registered);
        x->registered = nullptr;
    }
}

// Frees what the node owns, its name and its copy of the arguments. The links aren't touched:
// msg_stack_pop takes the node off the stack before freeing it.
void node_free(t_msg_stack_node *x)
{
    nodeUnregister(x);
    sysmem_freeptr(x->arguments);
    x->arguments = nullptr;
}

// Counts from x upward, so the bottom node gives the whole depth and the top node gives 1.
long node_getsize(t_msg_stack_node *x)
{
    long n = 0;
    for (; x; x = x->above)
        n++;
    return n;
}

// Index 0 is x itself and higher ones lie above it. From the bottom of three nodes, 2 gives the
// top and 3 gives null; a negative index gives null as well.
t_msg_stack_node *node_getindex(t_msg_stack_node *x, long n)
{
    for (; x && n > 0; n--)
        x = x->above;
    return n == 0 ? x : nullptr;
}

t_object *node_getsrc(t_msg_stack_node *x) { return x->sender; }
t_object *node_getdst(t_msg_stack_node *x) { return x->target; }

symbol *none() { return S("<none>"); }

symbol *classOf(t_object *o) { return isObject(o) ? object_classname(o) : nullptr; }

// The patcher an object lies in: its obex entry "#P", else its "patcher" attribute.
t_object *patcherOf(t_object *o)
{
    // Tested before the obex or an attribute is read, since a node's target or sender may be null.
    if (!isObject(o))
        return nullptr;
    if (t_obexrecord *r = object_obex_record(o); r && r->patcher)
        return r->patcher;
    if (object_attr_get(o, S("patcher")))
        return static_cast<t_object *>(object_attr_getobj(o, S("patcher")));
    return nullptr;
}

// Common end of the symbol getters: provides room for one atom through ac and av, then stores s
// there. Nonzero from atom_alloc means there is no room to write to.
t_atom_long oneSym(long *ac, t_atom **av, symbol *s)
{
    if (atom_alloc(ac, av, nullptr))
        return KERNEL_ERR_OUT_OF_MEM;
    *ac = 1;
    atom_setsym(*av, s);
    return KERNEL_ERR_NONE;
}

t_atom_long get_classsym(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    symbol *c = classOf(x->target);
    return oneSym(ac, av, c ? c : none());
}

t_atom_long get_messagesym(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    return oneSym(ac, av, x->message ? x->message : S(""));
}

t_atom_long get_senderclasssym(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    symbol *c = classOf(x->sender);
    return oneSym(ac, av, c ? c : none());
}

t_atom_long get_patchersym(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    symbol *name = nullptr;
    if (t_object *p = patcherOf(x->target))
        name = object_attr_getsym(p, S("name"));
    return oneSym(ac, av, name && name != S("") ? name : none());
}

t_atom_long get_breakpoint(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    // Watchpoint 0 means that highlight has noted none, and reads as an empty symbol rather than
    // as "0".
    if (!x->watchpoint)
        return oneSym(ac, av, S(""));
    char text[32];
    std::snprintf(text, sizeof text, "%lld", (long long)x->watchpoint);
    return oneSym(ac, av, S(text));
}

t_atom_long get_arguments(t_msg_stack_node *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // Without arguments the count is set to 0 and *av is left as it was, so callers must go by the
    // count.
    if (x->count == 0) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    char alloc = 0;
    if (kernel_err e = atom_alloc_array(x->count, ac, av, &alloc))
        return e;
    std::memcpy(*av, x->arguments, sizeof(t_atom) * size_t(x->count));
    return KERNEL_ERR_NONE;
}

// Closes the attributes to setting both from code and by the user; the nodes are a record of what
// was delivered.
constexpr long kReadOnly = attr_flag_set_opaque | attr_flag_set_opaque_user;

void addNodeAttr(t_class *c, const char *name, const char *type, method get, const char *label)
{
    // The "atom" type needs an array attribute, which finds its current length through the offset
    // of count and holds at most MSG_STACK_MAXARGS values, the limit msg_stack_push keeps.
    t_object *a = std::strcmp(type, "atom") == 0
                      ? attr_offset_array_new(name, S(type), MSG_STACK_MAXARGS, kReadOnly, get, nullptr,
                                              long(offsetof(t_msg_stack_node, count)), 0)
                      : attribute_new(name, S(type), kReadOnly, get, nullptr);
    if (!a)
        return;
    class_addattr(c, a);
    // The labels contain spaces, so quotes hold each together as one symbol when the text is
    // parsed.
    std::string quoted = std::string("\"") + str_tr(label) + "\"";
    class_attr_addattr_parse(c, name, "label", S("symbol"), 0, quoted.c_str());
}

// ---- stacks ----

t_msg_stack_node *stack_getstackbase(t_msg_stack *x) { return x->bottom; }
t_msg_stack_node *stack_getstacktop(t_msg_stack *x) { return msg_stack_top(x); }

// Records the name only when the registry answers with this very node. Otherwise registered stays
// null and nodeUnregister leaves the node alone.
void registerNode(t_msg_stack_node *n)
{
    symbol *name = symbol_unique();
    if (name && object_register(S("stack"), name, n) == n)
        n->registered = name;
}

void stack_addclient(t_msg_stack *x)
{
    // msg_stack_push reads clientcount and links its node under the same mutex, so a node pushed
    // meanwhile is registered either there or here. Nodes keep their registration when the last
    // client leaves; a client arriving later finds them named and the loop passes over them.
    systhread_mutex_lock(x->mutex);
    // Nodes already on the stack become visible with the first client.
    if (x->clientcount++ == 0)
        for (t_msg_stack_node *n = x->bottom; n; n = n->above)
            if (!n->registered)
                registerNode(n);
    systhread_mutex_unlock(x->mutex);
}

void stack_removeclient(t_msg_stack *x)
{
    // The count stops at 0, so one removal too many can't make it negative and hide the next first
    // client.
    systhread_mutex_lock(x->mutex);
    if (x->clientcount > 0)
        x->clientcount--;
    systhread_mutex_unlock(x->mutex);
}

// The nodes go first, because popping them takes the mutex that is freed afterwards.
void stack_free(t_msg_stack *x)
{
    msg_stack_obliterate(x);
    if (x->mutex)
        systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

// Spares deliveries the notification while nobody has signed up through addclient.
void notifyModified(t_msg_stack *x)
{
    if (x->clientcount > 0)
        object_notify(x, S("modified"), nullptr);
}

// Runs once, through ensureInit. A class that can't be made leaves its pointer null, which
// makeStack and msg_stack_push test before allocating.
void makeClasses()
{
    obex_init();
    t_class *c = class_new("msg_stack", nullptr, asMethod(stack_free), sizeof(t_msg_stack), nullptr, 0);
    if (c) {
        class_addmethod(c, asMethod(stack_getstackbase), "getstackbase", A_CANT, 0);
        class_addmethod(c, asMethod(stack_getstacktop), "getstacktop", A_CANT, 0);
        class_addmethod(c, asMethod(stack_addclient), "addclient", A_CANT, 0);
        class_addmethod(c, asMethod(stack_removeclient), "removeclient", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_stackClass = c;
    }
    c = class_new("msg_stack_node", nullptr, asMethod(node_free), sizeof(t_msg_stack_node), nullptr, 0);
    if (c) {
        class_addmethod(c, asMethod(node_getsize), "getsize", A_CANT, 0);
        class_addmethod(c, asMethod(node_getindex), "getindex", A_CANT, 0);
        class_addmethod(c, asMethod(node_getsrc), "getsrc", A_CANT, 0);
        class_addmethod(c, asMethod(node_getdst), "getdst", A_CANT, 0);
        addNodeAttr(c, "classsym", "symbol", asMethod(get_classsym), "Target Class");
        addNodeAttr(c, "messagesym", "symbol", asMethod(get_messagesym), "Message Name");
        addNodeAttr(c, "arguments", "atom", asMethod(get_arguments), "Message Arguments");
        addNodeAttr(c, "patchersym", "symbol", asMethod(get_patchersym), "Patcher Name");
        addNodeAttr(c, "breakpoint", "symbol", asMethod(get_breakpoint), "Watchpoint Number");
        addNodeAttr(c, "senderclasssym", "symbol", asMethod(get_senderclasssym), "Sender Class");
        class_register(CLASS_NOBOX, c);
        s_nodeClass = c;
    }
    c = class_new("msg_stack_stats", nullptr, nullptr, sizeof(StatsNode), nullptr, 0);
    if (c) {
        class_register(CLASS_NOBOX, c);
        s_statsClass = c;
    }
    s_stacks = hashtab_new(0);
    // The table refers to the stacks without owning them.
    if (s_stacks)
        hashtab_flags(s_stacks, OBJ_FLAG_REF);
    // Publishes the function's address under a symbol, for code that finds it by name. It is not
    // an object: whoever reads it must cast it back to the function type and must not send it
    // messages.
    S("__MSG_STACK_CURRENT__")->thing = reinterpret_cast<t_object *>(&msg_stack_current);
}

void ensureInit() { std::call_once(s_once, makeClasses); }

// The thread id itself serves as key, cast to the pointer type the table expects. There is no
// symbol behind it to read a name from.
symbol *threadKey(t_systhread t) { return reinterpret_cast<symbol *>(uintptr_t(t)); }

// Makes the calling thread's stack, or finds the one stored for its id. Null when the class, the
// memory or the mutex can't be had.
t_msg_stack *makeStack()
{
    ensureInit();
    if (!s_stackClass)
        return nullptr;
    const t_systhread self = systhread_self();
    t_object *found = nullptr;
    // A thread whose id an ended thread had takes over that thread's stack.
    if (s_stacks && hashtab_lookup(s_stacks, threadKey(self), &found) == KERNEL_ERR_NONE && found)
        return reinterpret_cast<t_msg_stack *>(found);
    auto *x = static_cast<t_msg_stack *>(object_alloc(s_stackClass));
    if (!x)
        return nullptr;
    x->thread = self;
    x->clientcount = 0;
    x->bottom = x->top = nullptr;
    x->mutex = nullptr;
    if (systhread_mutex_new(&x->mutex, 0) != 0) {
        object_free(x);
        return nullptr;
    }
    // Without the table the new stack still works, since msg_stack_current keeps it in the
    // thread's state.
    if (s_stacks)
        hashtab_store(s_stacks, threadKey(self), &x->ob);
    object_register(S("stack"), symbol_unique(), x);
    return x;
}

// The node the delivery from outlet pushed is on top: its sender is the
// outlet's owner.
t_object *outletOwner(void *outlet)
{
    return kiv::inout::isOutlet(outlet) ? static_cast<t_outlet *>(outlet)->o_owner : nullptr;
}

t_object *application() { return S("kivapplication")->thing; }

// Finds the top node's cord in its patcher, shows it pulsing and notes its
// watchpoint; the cord, or null.
t_object *highlight(t_msg_stack_node *n)
{
    if (!n)
        return nullptr;
    t_object *p = patcherOf(n->target);
    // zgetfn posts nothing on a miss, so a patcher without this method simply gets no
    // highlighting.
    if (!p || !zgetfn(p, S("linefromobjects")))
        return nullptr;
    auto *cord = static_cast<t_object *>(object_method(p, S("linefromobjects"), n->sender, n->target,
                                                       (void *)(intptr_t)n->outletnum,
                                                       (void *)(intptr_t)n->inletnum));
    if (!cord)
        return nullptr;
    object_reveal(n->sender, 1);
    if (zgetfn(cord, S("pulsate")))
        object_method(cord, S("pulsate"), (void *)(intptr_t)1);
    if (object_attr_get(cord, S("wiretap")))
        if (auto *tap = static_cast<t_object *>(object_attr_getobj(cord, S("wiretap"))))
            n->watchpoint = wiretap_get_id(tap);
    return cord;
}

// Holds the current delivery by running the application's event loop inside it; the call returns
// once that loop ends. msg_debug_step ends it by sending quit, and the flags it finds on return
// decide whether later deliveries stop.
void traceloop(t_msg_stack *x)
{
    if (t_object *kiv = S("kiv")->thing) {
        t_atom a[2];
        atom_setlong(a, 0);
        atom_setlong(a + 1, 1);
        object_method_typed(kiv, S("showdebugger"), 2, a, nullptr);
    }
    g_msg_debug_stepping = 1;
    g_msg_debug_intraceloop = 1;
    // Sent after both flags are set, so a client that asks msg_debug_canstep in response is told
    // yes.
    notifyModified(x);
    t_object *cord = highlight(msg_stack_top(x));
    // Counted from this pause, so each stop gets its full interval.
    if (g_msg_debug_autostep)
        g_msg_debug_nextsteptime = now() + t_uint32(g_msg_debug_autostepinterval);
    // Without an application object nothing waits, and the delivery goes on at once.
    if (t_object *app = application())
        object_method(app, S("run"));
    // When the program is quitting, the abort flag lets the remaining deliveries unwind without
    // stopping again, and the cord isn't touched any more.
    if (g_kiv_quit) {
        g_msg_debug_stepping = 0;
        g_msg_debug_wantabort = 1;
    } else if (cord && zgetfn(cord, S("pulsate"))) {
        object_method(cord, S("pulsate"), (void *)(intptr_t)0);
    }
    g_msg_debug_intraceloop = 0;
}

void traceOff()
{
    g_kiv_trace = 0;
    kiv::msgtrace::tracingChanged();
}

} // namespace

namespace kiv::msgtrace {

// Has to follow a change of g_kiv_trace, as in traceOff, since the route for deliveries is set
// here and not read from that variable.
void tracingChanged() { kiv::inout::setTraceRoute(g_kiv_trace != 0); }

// Null goes back to the system clock.
void setClock(Clock c) { s_clock = c; }

} // namespace kiv::msgtrace

extern "C" {

void msg_stack_init(void) { ensureInit(); }

// Creates the thread's stack on first use and keeps it in the thread's state, so later calls skip
// the table. A failed creation leaves null there and is tried again at the next call.
t_msg_stack *msg_stack_current(void)
{
    kiv_threadstate &ts = kiv_threadstate_get();
    if (!ts.messageTraceStack)
        ts.messageTraceStack = reinterpret_cast<object *>(makeStack());
    return reinterpret_cast<t_msg_stack *>(ts.messageTraceStack);
}

// Puts a node on top, with its own copy of the arguments, so av need not outlive the call. target
// is stored as a bare pointer. Null means that nothing was pushed.
t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *target, t_symbol *s, long ac, const t_atom *av)
{
    if (!x || !s_nodeClass)
        return nullptr;
    auto *n = static_cast<t_msg_stack_node *>(object_alloc(s_nodeClass));
    if (!n)
        return nullptr;
    // A negative count or a null array becomes an empty list, and a longer list is cut at
    // MSG_STACK_MAXARGS. If the copy can't be allocated, the node is still pushed with count 0.
    if (ac < 0 || !av)
        ac = 0;
    if (ac > MSG_STACK_MAXARGS)
        ac = MSG_STACK_MAXARGS;
    n->below = n->above = nullptr;
    n->message = s;
    n->count = 0;
    n->arguments = nullptr;
    if (ac > 0) {
        n->arguments = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(ac))));
        if (n->arguments) {
            std::memcpy(n->arguments, av, sizeof(t_atom) * size_t(ac));
            n->count = ac;
        }
    }
    n->sender = nullptr;
    n->target = target;
    n->outletnum = 0;
    n->inletnum = 0;
    n->watchpoint = 0;
    n->registered = nullptr;
    systhread_mutex_lock(x->mutex);
    if (x->clientcount > 0)
        registerNode(n);
    n->below = x->top;
    if (x->top)
        x->top->above = n;
    else
        x->bottom = n;
    x->top = n;
    systhread_mutex_unlock(x->mutex);
    return n;
}

// First half of recording a delivery: the outlet is known but the receiver is not, so target stays
// null until message_debug_outlet_target fills it in.
t_msg_stack_node *message_debug_push_outlet(t_msg_stack *x, void *outlet, t_symbol *s, long ac, const t_atom *av)
{
    t_msg_stack_node *n = msg_stack_push(x, nullptr, s, ac, av);
    if (n) {
        n->sender = outletOwner(outlet);
        n->outletnum = outlet_ordinal(static_cast<t_outlet *>(outlet));
    }
    return n;
}

void msg_stack_pop(t_msg_stack *x)
{
    if (!x)
        return;
    // The node is unlinked under the lock but freed after it, so unregistering and freeing don't
    // run with the mutex held.
    systhread_mutex_lock(x->mutex);
    t_msg_stack_node *n = x->top;
    if (n) {
        x->top = n->below;
        if (x->top)
            x->top->above = nullptr;
        else
            x->bottom = nullptr;
    }
    systhread_mutex_unlock(x->mutex);
    if (n)
        object_free(n);
}

void msg_stack_obliterate(t_msg_stack *x)
{
    while (x && msg_stack_top(x))
        msg_stack_pop(x);
}

// The lock covers the read alone. The node belongs to the stack and is gone after the next pop.
t_msg_stack_node *msg_stack_top(t_msg_stack *x)
{
    if (!x)
        return nullptr;
    systhread_mutex_lock(x->mutex);
    t_msg_stack_node *n = x->top;
    systhread_mutex_unlock(x->mutex);
    return n;
}

long msg_stack_objectcount(void)
{
    t_msg_stack *x = msg_stack_current();
    return x && x->top ? node_getsize(x->bottom) : 0;
}

// Compares the bottom node's sender and the target of each node. The senders further up aren't
// compared. Returns 0 for a null object or an empty stack.
long msg_stack_contains_object(t_object *o)
{
    t_msg_stack *x = msg_stack_current();
    if (!x || !o || !x->bottom)
        return 0;
    if (x->bottom->sender == o)
        return 1;
    for (t_msg_stack_node *n = x->bottom; n; n = n->above)
        if (n->target == o)
            return 1;
    return 0;
}

// Completes the top node for one connection and stops there if asked to. Called again for the
// outlet's next connection, it overwrites the target of the same node.
void message_debug_outlet_target(t_msg_stack *x, void *, void *connection)
{
    t_msg_stack_node *n = msg_stack_top(x);
    auto *c = static_cast<t_dll *>(connection);
    if (!n || !c)
        return;
    t_object *dest = c->d_x1;
    // An inlet stands between the cord and the real receiver, so its owner is recorded as the
    // target.
    n->target = isInlet(dest) ? reinterpret_cast<t_inlet *>(dest)->i_owner : dest;
    notifyModified(x);
    // An abort under way unwinds: no breakpoint stops it again.
    const bool breaks = (c->d_flags & DLL_FLAG_BREAKPOINT) && !g_msg_debug_ignorebreaks;
    // msg_debug_autocontinue silences breakpoints but not stepping, which is why it clears the
    // stepping flag as well. An abort overrides both.
    if ((breaks || g_msg_debug_stepping) && !g_msg_debug_wantabort)
        traceloop(x);
    notifyModified(x);
}

// Ends a delivery. While nodes remain, the stepping and abort flags stay as they are; with the
// last node gone the chain is over, and both are cleared so that the next message starts fresh.
void message_debug_pop_outlet(t_msg_stack *x, void *)
{
    if (!x)
        return;
    msg_stack_pop(x);
    notifyModified(x);
    if (msg_stack_top(x))
        return;
    g_msg_debug_stepping = 0;
    g_msg_debug_wantabort = 0;
    // The end of an autocontinue: tracing goes off before the flag is cleared, so breakpoints
    // don't come back to life for the next message.
    if (g_msg_debug_ignorebreaks && g_kiv_trace) {
        traceOff();
        g_msg_debug_ignorebreaks = 0;
        if (wiretap_redraw)
            wiretap_redraw();
        kiv_unlockoverdrive(0);
    }
}

void message_debug_abort_pop_check(t_msg_stack *x, void *outlet)
{
    // Pops only when the top node was sent by this outlet's owner. If its node is already gone,
    // the one below belongs to another sender and must stay. A node without a sender doesn't
    // match.
    t_msg_stack_node *n = msg_stack_top(x);
    if (n && n->sender && n->sender == outletOwner(outlet))
        message_debug_pop_outlet(x, outlet);
}

// Lets the held delivery go by ending the nested event loop. stepping isn't changed here: left at
// 1, the next delivery stops again, which makes a single step.
void msg_debug_step(void)
{
    if (!g_msg_debug_intraceloop)
        return;
    if (t_object *app = application())
        object_method(app, S("quit"), (void *)0);
}

// stepping is cleared before the loop is ended, so that the delivery resumes with stops left to
// breakpoints.
void msg_debug_continue(void)
{
    g_msg_debug_stepping = 0;
    msg_debug_step();
}

// Outside a pause this still sets the abort flag, which then holds until the stack has emptied.
void msg_debug_abort(void)
{
    g_msg_debug_stepping = 0;
    g_msg_debug_wantabort = 1;
    msg_debug_step();
}

void msg_debug_autocontinue(void)
{
    // Has to come first, since canstep reads the stepping flag that is cleared next.
    if (!msg_debug_canstep())
        return;
    g_msg_debug_stepping = 0;
    g_msg_debug_ignorebreaks = 1;
    msg_debug_step();
}

void msg_debug_setautostep(long flag)
{
    const bool was = g_msg_debug_autostep;
    g_msg_debug_autostep = flag ? 1 : 0;
    // Switched on while paused: the first automatic step waits its interval
    // too, not a time set for some earlier pause.
    if (!was && g_msg_debug_autostep && g_msg_debug_intraceloop)
        g_msg_debug_nextsteptime = now() + t_uint32(g_msg_debug_autostepinterval);
}

// Meant to be called repeatedly during a pause. The unsigned difference is read as signed: with
// 4294967290 as the due time and the clock at 5 it is 11, so the step is due, while a due time of
// 2010 at clock 10 gives -2000 and waits.
void msg_debug_pollautostep(void)
{
    if (!g_msg_debug_autostep || !g_msg_debug_intraceloop)
        return;
    // Wrap-safe: the millisecond counter wraps after 49 days.
    if (int32_t(now() - g_msg_debug_nextsteptime) >= 0)
        msg_debug_step();
}

long msg_debug_canstep(void) { return g_msg_debug_intraceloop && g_msg_debug_stepping ? 1 : 0; }

// Needs tracing on and a delivery under way on the calling thread's own stack.
long msg_debug_canpause(void)
{
    if (!g_kiv_trace)
        return 0;
    t_msg_stack *x = msg_stack_current();
    return x && msg_stack_top(x) ? 1 : 0;
}

void msg_debug_pause(void)
{
    if (!g_kiv_trace)
        return;
    // Ignored away from the main thread while scheduler threads are possible.
    if (!systhread_ismainthread() && scheduler_any_threads_possible())
        return;
    // Nothing stops at this moment: the flag makes the next traced delivery enter traceloop.
    if (msg_stack_current())
        g_msg_debug_stepping = 1;
}

} // extern "C"
