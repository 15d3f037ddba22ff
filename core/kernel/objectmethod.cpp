// Calls by name: object_method and its relatives, method lookup for
// callers that want the function, calls to a class's own and superclass's
// methods, and the value protocol.
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "core/kernel/objsys_internal.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/inout.h"

using namespace kiv::objsys;


namespace {

using Fn8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
using Fn9 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *, void *);

// A chain of decorators longer than this is taken as a loop.
constexpr int kMaxDecoratorHops = 64;

// The running class of each object whose class chain is being walked, per
// thread (the "class_stack" of an object).
thread_local std::unordered_map<const void *, t_class *> t_classStack;

// Tests only for a message list, not the magic, so it accepts legacy objects as well.
inline bool valid(const void *x) { return x && static_cast<const t_object *>(x)->o_messlist; }

KIV_READS_UNPASSED_VARARGS void **args8(void **p, va_list ap)
{
    // p must have room for eight. The caller may do nothing more with ap than va_end it.
    for (int i = 0; i < 8; i++)
        p[i] = va_arg(ap, void *);
    return p;
}

method decorator_of(t_class *c)
{
    messlist *e = class_fastmess(c, syms().decorator);
    return e ? e->m_fun : nullptr;
}

// object_method_typedfun's call by the entry's first type code.
inline kernel_err typedfun(void *x, messlist *m, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // Cleared before anything can fail, so a caller that ignores the error still reads a defined
    // atom.
    if (rv) {
        rv->a_type = A_NOTHING;
        rv->a_w.w_long = 0;
    }
    if (!m)
        return KERNEL_ERR_GENERIC;
    using Gimme = void *(*)(void *, symbol *, long, t_atom *);
    switch (static_cast<unsigned char>(m->m_type[0])) {
    case A_GIMME:
    case A_DEFER:
    case A_USURP:
    case A_DEFER_LOW:
    case A_USURP_LOW:
        // The defer and usurp kinds are not queued here: they run at once on the calling thread,
        // like A_GIMME. What the method returns is dropped.
        reinterpret_cast<Gimme>(m->m_fun)(x, s, ac, av);
        return KERNEL_ERR_NONE;
    case A_CANT:
        return KERNEL_ERR_GENERIC;
    case A_GIMMEBACK:
        // This kind writes its answer into rv, so it cannot run without one. Its return value is
        // the error code passed back.
        if (!rv)
            return KERNEL_ERR_GENERIC;
        return static_cast<kernel_err>(reinterpret_cast<intptr_t>(
            reinterpret_cast<void *(*)(void *, symbol *, long, t_atom *, t_atom *)>(m->m_fun)(x, s, ac, av, rv)));
    default:
        // The result is not stored, so rv stays A_NOTHING although the call counts as successful.
        typedmess_fun(static_cast<t_object *>(x), m, s, ac, av);
        return KERNEL_ERR_NONE;
    }
}

} // namespace

extern "C" {

void *method_true(void *x) { return reinterpret_cast<void *>(1); }
// Its address also serves as the "no method" answer of object_getmethod. Callers compare against
// it, and calling it anyway just gives null.
void *method_false(void *x) { return nullptr; }

// Tries the class's own method, then an attribute accessor, then the decorator, and last the
// default getvalueof. The order matters: a decorator sees only what the object cannot answer
// itself.
void *object_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7,
                        void *p8)
{
    auto *s = static_cast<symbol *>(sym);
    if (!s) {
        object_warn(nullptr, "trying to call NULL method");
        return nullptr;
    }
    const Syms &S = syms();
    for (int hops = 0;; hops++) {
        if (!valid(x)) {
            object_warn(nullptr, "method %s called on invalid object", s->name);
            return nullptr;
        }
        auto *ob = static_cast<t_object *>(x);
        if (!messlist_is_kernel(ob->o_messlist)) {
            // Legacy objects (and objects of the matrix extension, which is
            // never present here).
            if (s == S.free) {
                freeobject(x);
                return nullptr;
            }
            if (method m = zgetfn(ob, s))
                return reinterpret_cast<Fn8>(m)(x, p1, p2, p3, p4, p5, p6, p7, p8);
            return nullptr;
        }
        t_class *c = object_class(x);
        // free is caught before the class's table is searched, so an entry of that name in the
        // class does not replace the general free path.
        if (messlist *e = !c || !c->c_messlist ? &mess_nonmethod
                          : s == S.free         ? &mess_freemethod
                                                : fastmess_in(ob->o_messlist, c, s))
            return reinterpret_cast<Fn8>(e->m_fun)(x, p1, p2, p3, p4, p5, p6, p7, p8);
        void *attr = nullptr;
        long get = 0;
        // An accessor takes the attribute as an extra second argument, hence Fn9. Only a setter
        // leaves get at 0 and sends attr_modified.
        if (method acc = object_attr_method(x, s, &attr, &get)) {
            void *r = reinterpret_cast<Fn9>(acc)(x, attr, p1, p2, p3, p4, p5, p6, p7, p8);
            if (!get)
                object_notify(x, S.attr_modified, attr);
            return r;
        }
        if (method dec = decorator_of(c)) {
            void *y = reinterpret_cast<void *(*)(void *, symbol *)>(dec)(x, s);
            if (!y)
                return nullptr;
            // Up to 64 hand-overs are followed; the next one, at hops 64, is refused. An object
            // that names itself is caught at once.
            if (y == x || hops >= kMaxDecoratorHops) {
                object_warn(x, "method %s: decorators loop", s->name);
                return nullptr;
            }
            // The decorator's object goes through the whole search again, including the validity
            // test and its own decorator.
            x = y;
            continue;
        }
        // Reached only when there is neither a method, an accessor nor a decorator. The default
        // writes through both pointers, so both must be there.
        if (s == S.getvalueof && p1 && p2)
            return reinterpret_cast<void *>(
                static_cast<intptr_t>(object_getvalueof_default(x, static_cast<long *>(p1), static_cast<t_atom **>(p2))));
        return nullptr;
    }
}

// The parentheses around the name keep a function-like macro of the same name from expanding here.
void *(object_method)(void *x, symbol *s, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, s);
    args8(p, ap);
    va_end(ap);
    return object_method_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

kernel_err object_method_typed(void *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // Without a selector the atoms supply it: size 3 becomes the message size with one atom, while
    // 1 2 3 becomes list with all three.
    if (!s && ac > 0 && av) {
        if (av[0].a_type == A_SYM) {
            s = av[0].a_w.w_sym;
            av++;
            ac--;
        } else {
            s = syms().list;
        }
    }
    if (!valid(x)) {
        object_warn(nullptr, "method %s called on invalid object", s ? s->name : "");
        if (rv) {
            rv->a_type = A_NOTHING;
            rv->a_w.w_long = 0;
        }
        return KERNEL_ERR_GENERIC;
    }
    auto *ob = static_cast<t_object *>(x);
    // The usual case inline: the class's own method, callable by message.
    t_class *c = ob->o_magic == OB_MAGIC ? messlist_class(ob->o_messlist) : nullptr;
    messlist *m = c ? fastmess_in(ob->o_messlist, c, s) : nullptr;
    // An A_CANT entry cannot be called from atoms, so it is treated like a missing one and
    // typedmess_lookup decides.
    if (!m || m->m_type[0] == A_CANT)
        m = typedmess_lookup(ob, s, 0);
    return typedfun(x, m, s, ac, av, rv);
}

// For callers that have already looked up m; a null m gives an error, and x is not checked.
kernel_err object_method_typedfun(void *x, messlist *m, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return typedfun(x, m, s, ac, av, rv);
}

// For kernel objects a missing method is method_false, not null. An accessor found here expects
// the attribute as its second argument, and the caller is not given it; object_method is the way
// to call one.
method object_getmethod(void *x, symbol *s)
{
    if (!valid(x))
        return as_method(method_false);
    auto *ob = static_cast<t_object *>(x);
    if (messlist_is_kernel(ob->o_messlist)) {
        method m = class_method(object_class(x), s);
        if (m != as_method(method_false))
            return m;
        void *attr = nullptr;
        long get = 0;
        if (method acc = object_attr_method(x, s, &attr, &get))
            return acc;
        return as_method(method_false);
    }
    if (s == syms().free)
        return as_method(freeobject);
    return zgetfn(ob, s);
}

// Finds the function for a caller that will call it directly. Failures here give nullfn rather
// than null. The function belongs with the object that object_method_direct_getobject returns for
// the same s, since a decorator may supply both.
method object_method_direct_getmethod(t_object *x, symbol *s)
{
    method none = as_method(nullfn);
    if (!s) {
        object_warn(nullptr, "trying to call NULL method");
        return none;
    }
    if (!valid(x)) {
        object_warn(nullptr, "method %s called on invalid object", s->name);
        return none;
    }
    if (!messlist_is_kernel(x->o_messlist))
        return egetfn(x, s);
    t_class *c = object_class(x);
    if (messlist *e = class_fastmess(c, s))
        return e->m_fun;
    void *attr = nullptr;
    long get = 0;
    // An accessor needs its attribute passed along, which a direct caller would not know to do, so
    // it is refused with a warning.
    if (object_attr_method(x, s, &attr, &get)) {
        object_warn(x, "not allowed to get attr method %s with object_method_get", s->name);
        return none;
    }
    if (method dec = decorator_of(c)) {
        auto *y = static_cast<t_object *>(reinterpret_cast<void *(*)(void *, symbol *)>(dec)(x, s));
        return (y && y != x) ? egetfn(y, s) : none;
    }
    if (s == syms().getvalueof)
        object_warn(x, "not allowed to get getvalueof method %s with object_method_get", s->name);
    return none;
}

void *object_method_direct_getobject(t_object *x, symbol *s)
{
    if (!valid(x))
        return x;
    t_class *c = object_class(x);
    method dec = decorator_of(c);
    // Mirrors the search order of object_method_direct_getmethod: x stays the target if it has the
    // method or the attribute, and only otherwise does the decorator choose the object.
    if (!dec || class_fastmess(c, s))
        return x;
    void *attr = nullptr;
    long get = 0;
    if (object_attr_method(x, s, &attr, &get))
        return x;
    return reinterpret_cast<void *(*)(void *, symbol *)>(dec)(x, s);
}

void *object_getmethod_object(t_object *x, symbol *s)
{
    if (!valid(x) || !s)
        return nullptr;
    t_object *table = nullptr;
    // A method stored on the object itself comes before the class's method of the same name.
    if (object_obex_get(x) && object_obex_lookup(x, syms().methods, &table) == 0 && table) {
        t_object *mo = nullptr;
        if (hashtab_lookup(reinterpret_cast<t_hashtab *>(table), s, &mo) == 0 && mo)
            return mo;
    }
    return class_getmethod_object(object_class(x), s);
}

void object_class_stack_set(t_object *x, t_class *c)
{
    if (!x)
        return;
    // A null class removes the entry, so the map holds only objects with a superclass call running
    // on this thread.
    if (c)
        t_classStack[x] = c;
    else
        t_classStack.erase(x);
}

t_class *object_class_stack_get(t_object *x)
{
    auto it = t_classStack.find(x);
    return it == t_classStack.end() ? nullptr : it->second;
}

void *object_this_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                             void *p7, void *p8)
{
    auto *s = static_cast<symbol *>(sym);
    // Inside a method reached through object_super_method, the search starts at that superclass
    // and not at the object's real class.
    t_class *running = x ? object_class_stack_get(static_cast<t_object *>(x)) : nullptr;
    if (!running)
        running = object_class(x);
    auto *mo = static_cast<t_method_object *>(x ? class_getmethod_object(running, s) : nullptr);
    if (!mo || !mo->messlist.m_fun) {
        object_error(x, "object_this_method: no method for %s", s ? s->name : "");
        return nullptr;
    }
    return reinterpret_cast<Fn8>(mo->messlist.m_fun)(x, p1, p2, p3, p4, p5, p6, p7, p8);
}

void *(object_this_method)(t_object *x, symbol *s, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, s);
    args8(p, ap);
    va_end(ap);
    return object_this_method_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

void *object_super_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                              void *p7, void *p8)
{
    auto *s = static_cast<symbol *>(sym);
    auto *ob = static_cast<t_object *>(x);
    // Take C derived from B derived from A. On a C object the first call finds no entry, runs B's
    // method and records B; a super call from there then starts at B and reaches A. Without the
    // record it would find B's method again and recurse without end.
    t_class *saved = ob ? object_class_stack_get(ob) : nullptr;
    t_class *running = saved ? saved : object_class(ob);
    t_class *super = running ? running->c_superclass : nullptr;
    auto *mo = static_cast<t_method_object *>(super ? class_getmethod_object(super, s) : nullptr);
    if (!mo || !mo->messlist.m_fun) {
        object_error(x, "object_super_method: no super class or method for %s", s ? s->name : "");
        return nullptr;
    }
    object_class_stack_set(ob, super);
    void *r = reinterpret_cast<Fn8>(mo->messlist.m_fun)(x, p1, p2, p3, p4, p5, p6, p7, p8);
    // Puts back the caller's level, or removes the entry at the outermost one. x is only a key
    // here, so this holds even if the method freed it.
    object_class_stack_set(ob, saved);
    return r;
}

void *(object_super_method)(t_object *x, symbol *s, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, s);
    args8(p, ap);
    va_end(ap);
    return object_super_method_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

kernel_err object_getvalueof(void *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    return static_cast<kernel_err>(reinterpret_cast<intptr_t>(object_method(x, syms().getvalueof, ac, av)));
}

kernel_err object_getvalueof_ext(void *x, long *ac, t_atom **av, void *extra)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    const Syms &S = syms();
    // The extended form is used only by objects that have it; for the others extra is dropped and
    // the plain method is called.
    if (object_getmethod(x, S.getvalueof_ext) != as_method(method_false))
        return static_cast<kernel_err>(reinterpret_cast<intptr_t>(object_method(x, S.getvalueof_ext, ac, av, extra)));
    return static_cast<kernel_err>(reinterpret_cast<intptr_t>(object_method(x, S.getvalueof, ac, av)));
}

kernel_err object_setvalueof(void *x, long ac, t_atom *av)
{
    // An empty value is refused before the object or its observers hear of it.
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    const Syms &S = syms();
    auto r = static_cast<kernel_err>(
        reinterpret_cast<intptr_t>(object_method(x, S.setvalueof, reinterpret_cast<void *>(ac), av)));
    // Sent whatever the method returned, so observers are told even when r is an error.
    object_notify(x, S.setvalueof, nullptr);
    return r;
}

kernel_err object_setvalueof_ext(void *x, long ac, t_atom *av, void *extra)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    const Syms &S = syms();
    void *r;
    if (object_getmethod(x, S.setvalueof_ext) != as_method(method_false))
        r = object_method(x, S.setvalueof_ext, reinterpret_cast<void *>(ac), av, extra);
    else
        r = object_method(x, S.setvalueof, reinterpret_cast<void *>(ac), av);
    // The notification is setvalueof for the extended form too, so observers have one name to
    // watch for.
    object_notify(x, S.setvalueof, nullptr);
    return static_cast<kernel_err>(reinterpret_cast<intptr_t>(r));
}

kernel_err object_getvalueof_default(void *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // A nonzero *ac with a non-null *av means the caller brought its own room for at least one
    // atom. Otherwise one atom is allocated and passes to the caller, who has to free it.
    if (*ac == 0 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // snprintf cuts a long class name to fit instead of overrunning the buffer.
    char buf[600];
    snprintf(buf, sizeof buf, "object (%s)", object_classname(x)->name);
    (*av)[0].a_type = A_SYM;
    (*av)[0].a_w.w_sym = gensym(buf);
    return KERNEL_ERR_NONE;
}

kernel_err object_sendbox(t_object *x, symbol *s, long ac, t_atom *av)
{
    t_object *box = nullptr;
    if (x && object_obex_get(x))
        object_obex_lookup(x, syms().poundB, &box);
    // The first atom names the message and the rest are its arguments: color 1 0 sends color with
    // two atoms to the box. An empty name is refused.
    if (ac > 0 && av && box && av[0].a_type == A_SYM && av[0].a_w.w_sym && av[0].a_w.w_sym->name[0])
        return object_method_typed(box, av[0].a_w.w_sym, ac - 1, av + 1, nullptr);
    return KERNEL_ERR_GENERIC;
}

void *object_obex_dumpout(void *x, symbol *s, long ac, t_atom *av)
{
    t_object *out = nullptr;
    kernel_err err = object_obex_lookup(x, syms().dumpout, &out);
    // With an outlet, the outlet call's result is returned; without one, the lookup's error code
    // comes back as a pointer-sized value.
    if (out)
        return outlet_anything(reinterpret_cast<t_outlet *>(out), s, ac, av);
    return reinterpret_cast<void *>(static_cast<intptr_t>(err));
}

} // extern "C"
