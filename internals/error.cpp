// error: while listening, every error posted anywhere leaves its outlet as a
// message; and the subscriber list behind it, open to external objects.
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/kivwindow.h"
#include "kiv/atom.h"
#include "kiv/errorobj.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// A node whose object is null has left the list while a dispatch was walking
// it; it is unlinked when the outermost dispatch ends.
struct ErrorNode {
    t_object *object;
    ErrorNode *next;
};
static_assert(sizeof(ErrorNode) == 16);

// Errors are dispatched on whatever thread posts them, so the list is locked;
// the lock is recursive because serving a subscriber may post another error.
std::recursive_mutex s_lock;
ErrorNode *s_error_head = nullptr;
int s_walkers = 0;      // dispatches walking the list (under s_lock)
bool s_hasDead = false; // nodes left during a walk wait to be unlinked

// An error posted while serving one is dispatched again, but a loop (a
// subscriber whose answer posts another error) stops at this depth.
constexpr int kMaxDispatchDepth = 8;
thread_local int t_depth = 0;

constexpr long kMaxAtoms = 256;

void sweepDead()
{
    ErrorNode **link = &s_error_head;
    while (ErrorNode *n = *link) {
        if (!n->object) {
            *link = n->next;
            sysmem_freeptr(n);
        } else {
            link = &n->next;
        }
    }
    s_hasDead = false;
}

struct t_error {
    t_object ob;
    void *outlet;
    long listening;
};

using kiv::objsys::as_method;

t_class *s_error_class = nullptr;

void error_int(t_error *x, t_atom_long n)
{
    long on = n != 0;
    if (on == x->listening)
        return;
    x->listening = on;
    if (on)
        error_subscribe(&x->ob);
    else
        error_unsubscribe(&x->ob);
}

void error_float(t_error *x, double f) { error_int(x, kiv::floatToLong(f)); }

void error_error(t_error *x, symbol *s, long ac, t_atom *av)
{
    outlet_anything(static_cast<t_outlet *>(x->outlet), s, (short)ac, av);
}

void error_assist(t_error *, void *, long msg, long, char *dst)
{
    if (!dst)
        return;
    std::snprintf(dst, 512, "%s",
                  msg == 1 ? " 1 Turns Error Listening On, 0 Turns It Off" : " Error Message Output");
}

void *error_new(t_atom_long on)
{
    auto *x = static_cast<t_error *>(object_alloc(s_error_class));
    if (!x)
        return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->listening = 0;
    error_int(x, on);
    return x;
}

void error_free(t_error *x)
{
    if (x->listening)
        error_unsubscribe(&x->ob);
}

} // namespace

extern "C" {

void *error_subscribe(t_object *x)
{
    auto *n = reinterpret_cast<ErrorNode *>(sysmem_newptr(sizeof(ErrorNode)));
    if (!n)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    n->object = x;
    n->next = s_error_head;
    s_error_head = n;
    return n;
}

void error_unsubscribe(t_object *x)
{
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    for (ErrorNode **link = &s_error_head; *link; link = &(*link)->next) {
        ErrorNode *n = *link;
        if (n->object != x)
            continue;
        if (s_walkers) {
            // A dispatch may stand on this node: it goes when the walk ends.
            n->object = nullptr;
            s_hasDead = true;
        } else {
            *link = n->next;
            sysmem_freeptr(n);
        }
        return;
    }
}

void error_dispatch(t_object *x, const char *text)
{
    static symbol *const s_error = gensym("error");
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    if (!s_error_head || t_depth >= kMaxDispatchDepth)
        return;
    t_atom av[kMaxAtoms];
    short ac = 0;
    long first = 0;
    if (x) {
        char name[512];
        std::snprintf(name, sizeof name, "%s:", postrow_refname(x)->name);
        atom_setsym(&av[0], gensym(name));
        first = 1;
    }
    // A text of more words than fit keeps its first ones.
    textToAtoms(text ? text : "", &ac, av + first, kMaxAtoms - first);
    long count = first + ac;
    ++t_depth;
    ++s_walkers;
    for (ErrorNode *n = s_error_head; n; n = n->next) {
        if (n->object)
            object_method_typed(n->object, s_error, count, av, nullptr);
    }
    --s_walkers;
    --t_depth;
    if (!s_walkers && s_hasDead)
        sweepDead();
}

void error_initclass(void)
{
    if (s_error_class)
        return;
    t_class *c = class_new("error", as_method(error_new), as_method(error_free), sizeof(t_error), nullptr,
                           A_DEFLONG, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(error_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(error_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(error_error), "error", A_GIMME, 0);
    class_addmethod(c, as_method(error_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_error_class = c;
}

} // extern "C"
