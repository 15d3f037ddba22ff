// Inlets: the inlet class and its conversions, making, ordering, counting,
// finding and removing inlets, assistance texts and debugging posts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/kernel/floattolong.h"
#include "core/kernel/inout_internal.h"
#include "kiv/hashtab.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::inout;

namespace {

// Turns messages arriving at an object's extra inlets into calls on a destination object, and
// keeps each owner's list of inlets. That list starts at o_inlet and runs through i_next; its head
// may be an obex container instead of an inlet, so counting and numbering skip it. A typed inlet
// calls the function resolved when it was made, while an untyped one looks its method up at each
// message. The owner's obex is carried by the list, so making, deleting and freeing inlets must
// hand it on or release it. The class itself is made on the first call of inletClass.
t_class *s_inletClass = nullptr;
std::once_flag s_inletOnce;

// methodFor hands this out when no method name is given, so i_fn holds a function even for an
// inlet made without one.
void *inlet_nothing(void) { return nullptr; }

// ---- What arrives at an inlet ----

void inlet_int(t_inlet *x, t_atom_long n)
{
    // The type decides the call: an int inlet passes n on, a float inlet gets it as a double, and
    // an untyped one asks the destination for its int method now. The argument types given to
    // callAs form the signature of the call, so they must match what the target takes.
    const Syms &ss = syms();
    if (x->i_type == ss.intsym)
        callAs<void *>(x->i_fn, (void *)x->i_dest, n);
    else if (x->i_type == ss.floatsym)
        callAs<void *>(x->i_fn, (void *)x->i_dest, double(n));
    else if (!x->i_type)
        callAs<void *>(getfn(x->i_dest, ss.intsym), (void *)x->i_dest, n);
    else
        object_error(x->i_owner, "inlet: int: wrong message or type %s", x->i_type->name);
}

void inlet_float(t_inlet *x, double f)
{
    // Mirror of inlet_int: for an int inlet the value goes through floatToLong first, because the
    // target function takes a t_atom_long and not a double.
    const Syms &ss = syms();
    if (x->i_type == ss.floatsym)
        callAs<void *>(x->i_fn, (void *)x->i_dest, f);
    else if (x->i_type == ss.intsym)
        callAs<void *>(x->i_fn, (void *)x->i_dest, t_atom_long(kiv::floatToLong(f)));
    else if (!x->i_type)
        callAs<void *>(getfn(x->i_dest, ss.floatsym), (void *)x->i_dest, f);
    else
        object_error(x->i_owner, "inlet: float: wrong message or type %s", x->i_type->name);
}

void inlet_bang(t_inlet *x)
{
    // No conversion here: a bang reaches only bang and untyped inlets, and an int or float inlet
    // posts an error on its owner.
    const Syms &ss = syms();
    if (x->i_type == ss.bang)
        callAs<void *>(x->i_fn, (void *)x->i_dest);
    else if (!x->i_type)
        callAs<void *>(getfn(x->i_dest, ss.bang), (void *)x->i_dest);
    else
        object_error(x->i_owner, "inlet: bang: wrong message %s", x->i_type->name);
}

void inlet_list(t_inlet *x, symbol *, long ac, t_atom *av)
{
    const Syms &ss = syms();
    if (x->i_type == ss.list)
        callAs<void *>(x->i_fn, (void *)x->i_dest, ss.list, ac, av);
    else if (!x->i_type)
        typedmess(x->i_dest, ss.list, ac, av);
    else
        object_error(x->i_owner, "inlet: list: wrong message or type");
}

void inlet_anything(t_inlet *x, symbol *s, long ac, t_atom *av)
{
    // Messages without a handler of their own end up here. An untyped inlet passes the selector on
    // unchanged; a typed one accepts only the selector equal to its type, which is how an inlet
    // made for some other symbol gets its message.
    if (!x->i_type)
        typedmess(x->i_dest, s, ac, av);
    else if (x->i_type == s)
        callAs<void *>(x->i_fn, (void *)x->i_dest, s, ac, av);
    else
        object_error(x->i_owner, "inlet: wrong message or type");
}

void inlet_fixfix(t_inlet *x, t_atom_long a, t_atom_long b)
{
    const Syms &ss = syms();
    if (x->i_type == ss.fixfix)
        callAs<void *>(x->i_fn, (void *)x->i_dest, a, b);
    else if (!x->i_type)
        callAs<void *>(getfn(x->i_dest, ss.fixfix), (void *)x->i_dest, a, b);
    else
        object_error(x->i_owner, "inlet: fixfix: wrong message or type %s", x->i_type->name);
}

// 0 accepts a connection from an outlet of this type, 1 refuses it.
long inlet_checkin(t_inlet *x, symbol *type)
{
    const Syms &ss = syms();
    if (!x->i_type || x->i_type == type)
        return 0;
    // Int and float are interchangeable because the handlers convert between them. So an int
    // outlet on a float inlet answers 0, while a bang outlet on an int inlet falls through to 1.
    bool numeric = x->i_type == ss.intsym || x->i_type == ss.floatsym;
    if (numeric && (type == ss.intsym || type == ss.floatsym || type == ss.list))
        return 0;
    return 1;
}

void makeInletClass()
{
    // If class_new fails, s_inletClass stays null, and as call_once has then completed, later
    // calls of inletClass return null without trying again.
    t_class *c = class_new("inlet", nullptr, asMethod(inlet_free), long(sizeof(t_inlet)), nullptr, 0);
    if (!c)
        return;
    // printobject posts nothing for an object whose class has this set.
    c->c_tiny = 1;
    c->c_obexoffset = -1;
    class_addmethod(c, asMethod(inlet_bang), "bang", 0);
    class_addmethod(c, asMethod(inlet_int), "int", A_LONG, 0);
    class_addmethod(c, asMethod(inlet_float), "float", A_FLOAT, 0);
    class_addmethod(c, asMethod(inlet_fixfix), "fixfix", A_CANT, 0);
    class_addmethod(c, asMethod(inlet_list), "list", A_GIMME, 0);
    class_addmethod(c, asMethod(inlet_anything), "anything", A_GIMME, 0);
    class_addmethod(c, asMethod(inlet_checkin), "checkin", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set last, so that the class is published only once its methods are added and it is
    // registered.
    s_inletClass = c;
}

method methodFor(t_object *dest, symbol *name)
{
    if (!name)
        return asMethod(inlet_nothing);
    return getfn(dest, name);
}

// Returns null when the class could not be made or the allocation failed; callers must test it
// before filling in the fields.
t_inlet *allocInlet()
{
    t_class *c = inletClass();
    return c ? static_cast<t_inlet *>(object_alloc(c)) : nullptr;
}

} // namespace

namespace kiv::inout {

t_class *inletClass()
{
    // The quick test skips call_once after the class exists; call_once lets one thread build it
    // while others wait.
    if (!s_inletClass)
        std::call_once(s_inletOnce, makeInletClass);
    return s_inletClass;
}

bool isObexContainer(const void *x)
{
    // The container class may not exist yet, so its pointer is tested before its method list is
    // compared.
    return g_obex_container_class && isObject(x) &&
           static_cast<const t_object *>(x)->o_messlist == g_obex_container_class->c_messlist;
}

method findMethod(t_object *x, symbol *s)
{
    // The list ends at the entry whose m_sym is null, so s must not be null; with duplicates the
    // first entry wins.
    for (messlist *e = x->o_messlist; e->m_sym; e++)
        if (e->m_sym == s)
            return e->m_fun;
    return nullptr;
}

const Syms &syms()
{
    // The initialisers are matched to the fields of Syms by position: a symbol added or moved here
    // must be added or moved in the struct too.
    static const Syms s = {gensym("bang"),       gensym("int"),       gensym("float"),
                           gensym("list"),       gensym("anything"),  gensym("monitor"),
                           gensym("fixfix"),     gensym("checkin"),   gensym("userconnect"),
                           gensym("jpatcher"),   gensym("freelinesconnectedto"),
                           gensym("errordismissed"), gensym("inletinfo")};
    return s;
}

symbol *portSymbol(const char *name)
{
    if (!name)
        return nullptr;
    struct Known {
        symbol *in[10], *ft[10];
    };
    // Built once, on the first call. Index 0 stays null and unused so that the digit itself is the
    // index; buf[3] stays zero and ends each name.
    static const Known known = [] {
        Known k{};
        char buf[4] = {0, 0, 0, 0};
        for (int i = 1; i <= 9; i++) {
            buf[2] = char('0' + i);
            buf[0] = 'i', buf[1] = 'n';
            k.in[i] = gensym(buf);
            buf[0] = 'f', buf[1] = 't';
            k.ft[i] = gensym(buf);
        }
        return k;
    }();
    const Syms &ss = syms();
    const char *n = name;
    // Each test runs only if the one before it held, so a short name is not read past its end.
    // "in3" gives known.in[3] and "int" gives the int symbol, while "in0" and "in10" match neither
    // and reach gensym at the bottom.
    if (n[0] == 'i' && n[1] == 'n' && n[2] && !n[3]) {
        if (n[2] == 't')
            return ss.intsym;
        if (n[2] >= '1' && n[2] <= '9')
            return known.in[n[2] - '0'];
    } else if (n[0] == 'f' && n[1] == 't' && n[2] >= '1' && n[2] <= '9' && !n[3]) {
        return known.ft[n[2] - '0'];
    } else if (!std::strcmp(n, "float")) {
        return ss.floatsym;
    } else if (!std::strcmp(n, "bang")) {
        return ss.bang;
    } else if (!std::strcmp(n, "list")) {
        return ss.list;
    } else if (!std::strcmp(n, "anything")) {
        return ss.anything;
    }
    return gensym(name);
}

} // namespace kiv::inout

extern "C" {

kernel_err inout_init(void)
{
    // Asking for each class makes it; the proxy class is set up only when all three exist.
    if (!inletClass() || !outletClass() || !dllClass())
        return KERNEL_ERR_GENERIC;
    return proxy_initclass();
}

t_class *inlet_getclass(void) { return inletClass(); }

long inlet_isinlet(void *x) { return isInlet(x); }

// ---- Making inlets ----

t_inlet *c_inlet_new(void *owner_, void *dest, symbol *type, symbol *methodname)
{
    auto *owner = static_cast<t_object *>(owner_);
    t_inlet *x = allocInlet();
    if (!x)
        return nullptr;
    x->i_dest = static_cast<t_object *>(dest);
    x->i_type = type;
    // Resolved once against the destination given here; typed inlets call this function from now
    // on.
    x->i_fn = methodFor(x->i_dest, methodname);
    x->i_obex = nullptr;
    x->i_owner = owner;
    x->i_next = nullptr;
    // The obex is kept at the head of the owner's list. As the new inlet becomes the head, it must
    // take the obex from whichever element holds that place now.
    if (owner && owner->o_inlet) {
        auto *head = reinterpret_cast<t_inlet *>(owner->o_inlet);
        if (isObexContainer(head)) {
            // The container only carried the obex: the new inlet takes it over.
            auto *c = reinterpret_cast<t_obex_container *>(head);
            x->i_obex = c->obex;
            // The container is emptied and unlinked before it is freed, so that its release finds
            // no obex, list or owner to act on.
            c->obex = nullptr;
            owner->o_inlet = static_cast<struct inlet *>(c->next);
            c->next = nullptr;
            c->owner = nullptr;
            freeobject(c);
        } else if (head->i_obex) {
            x->i_obex = head->i_obex;
            head->i_obex = nullptr;
        }
    }
    if (owner) {
        // New inlets go in front, so the one made last is the first after the owner's own: made as
        // A then B, inlet_nth gives B for 1 and A for 2.
        x->i_next = reinterpret_cast<t_inlet *>(owner->o_inlet);
        owner->o_inlet = x;
    }
    x->i_dll = nullptr;
    x->i_flags = 0;
    return x;
}

t_inlet *inlet4(void *owner, void *dest, const char *type, const char *methodname)
{
    return c_inlet_new(owner, dest, portSymbol(type), portSymbol(methodname));
}

t_inlet *inlet_new(void *owner, const char *msg)
{
    // Without a message the inlet is untyped and finds the owner's method at each delivery; with
    // one, the same symbol serves as both type and method name.
    if (!msg)
        return c_inlet_new(owner, owner, nullptr, nullptr);
    symbol *s = portSymbol(msg);
    return c_inlet_new(owner, owner, s, s);
}

namespace {
t_inlet *numberedInlet(void *owner, short n, const char *type, char prefix0, char prefix1)
{
    // The method name has room for one digit, hence 1 to 9: intin with n = 3 makes an int inlet
    // that calls the owner's "in3" method.
    if (n < 1 || n > 9) {
        kiv_error("- external object error:");
        kiv_error("inlet %ld out of range", long(n));
        return nullptr;
    }
    char name[4] = {prefix0, prefix1, char('0' + n), 0};
    return c_inlet_new(owner, owner, portSymbol(type), portSymbol(name));
}
} // namespace

t_inlet *intin(void *owner, short n) { return numberedInlet(owner, n, "int", 'i', 'n'); }
t_inlet *floatin(void *owner, short n) { return numberedInlet(owner, n, "float", 'f', 't'); }

t_inlet *inlet_append(void *owner_, void *dest, symbol *type, symbol *methodname)
{
    auto *owner = static_cast<t_object *>(owner_);
    t_inlet *x = allocInlet();
    if (!x)
        return nullptr;
    x->i_obex = nullptr;
    // Only a container gives up its obex here. When the head is a real inlet it stays the head, so
    // it keeps the obex.
    if (owner && owner->o_inlet && isObexContainer(owner->o_inlet)) {
        auto *c = reinterpret_cast<t_obex_container *>(owner->o_inlet);
        x->i_obex = c->obex;
        c->obex = nullptr;
        if (c->next)
            kiv_error("%s: inlet obex_container should be only inlet, but is not", object_classname(owner)->name);
        // The rest of the list stays the owner's: only the container goes.
        owner->o_inlet = static_cast<struct inlet *>(c->next);
        c->next = nullptr;
        c->owner = nullptr;
        freeobject(c);
    }
    x->i_dest = static_cast<t_object *>(dest);
    x->i_type = type;
    x->i_fn = methodFor(x->i_dest, methodname);
    x->i_owner = owner;
    x->i_next = nullptr;
    x->i_dll = nullptr;
    x->i_flags = 0;
    if (owner) {
        // Walks the links rather than the inlets, so an empty list needs no special case: link
        // then still points at the owner's o_inlet.
        t_inlet **link = reinterpret_cast<t_inlet **>(&owner->o_inlet);
        while (*link)
            link = &(*link)->i_next;
        *link = x;
    }
    return x;
}

void inlet_to(t_inlet *x, void *dest)
{
    // Only the destination changes. i_fn stays as resolved at creation, so a typed inlet calls the
    // same function with the new object as its first argument.
    if (x)
        x->i_dest = static_cast<t_object *>(dest);
}

void inlet_chain(t_inlet *x)
{
    // o_chained exists only in an outlet, so any other destination leaves this without effect.
    if (x && isOutlet(x->i_dest))
        reinterpret_cast<t_outlet *>(x->i_dest)->o_chained = x;
}

void inlet_exclusive(t_inlet *x)
{
    if (x)
        x->i_flags |= INLET_FLAG_EXCLUSIVE;
}

// ---- Removing ----

void inlet_delete(t_inlet *x)
{
    if (!isInlet(x))
        return;
    // Removing an inlet from a living owner must not take the owner's obex with it, since
    // inlet_free releases whatever obex the inlet still holds. It therefore moves to the next
    // inlet, or to a new container when this is the last one.
    t_object *owner = x->i_owner;
    if (x->i_obex && owner) {
        if (x->i_next) {
            x->i_next->i_obex = x->i_obex;
        } else if (t_obex_container *c = obex_container_new(owner)) {
            // obex_container_new put it at the head: move it after this inlet,
            // so that once this inlet is unlinked the container heads the list.
            owner->o_inlet = static_cast<struct inlet *>(c->next);
            c->next = nullptr;
            x->i_next = reinterpret_cast<t_inlet *>(c);
            c->obex = x->i_obex;
        }
        x->i_obex = nullptr;
    }
    if (owner) {
        // The patcher is asked to drop the lines to this inlet while it is still whole and in its
        // owner's list. This is skipped for an owner without an obex, patcher or box.
        t_hashtab *obex = object_obex_get(owner);
        t_obexrecord *r = obex ? obex_record(obex) : nullptr;
        if (r && r->patcher && r->box)
            object_method(r->patcher, syms().freelinesconnectedto, r->box, nullptr, x);
    }
    freeobject(x);
}

void inlet_free(t_inlet *x)
{
    // Cords that still reach this inlet would point at freed memory.
    while (t_dll *r = x->i_dll) {
        // Each reverse node holds the outlet in d_x2. If that is no longer an outlet, there is
        // nothing to disconnect and only the node is dropped.
        auto *out = static_cast<t_outlet *>(r->d_x2);
        if (!isOutlet(out)) {
            x->i_dll = r->d_next;
            nodeFree(r);
            continue;
        }
        // This normally takes r off the list as well. The test after it makes sure the head moves
        // on each round, without which the loop would not end.
        outlet_rm(out, x);
        if (x->i_dll == r) { // the outlet did not know it: drop the node anyway
            x->i_dll = r->d_next;
            forgetReverse(r);
            nodeFree(r);
        }
    }
    // Reached with an obex when the inlet is freed directly and not through inlet_delete, which
    // has already moved it elsewhere.
    if (x->i_obex) {
        obex_free(x->i_obex);
        x->i_obex = nullptr;
    }
    t_object *owner = x->i_owner;
    if (!owner)
        return;
    // Stops at the link that points to x, be it the owner's o_inlet or another inlet's i_next, so
    // that unlinking is one assignment.
    auto **link = reinterpret_cast<t_inlet **>(&owner->o_inlet);
    while (*link && *link != x)
        link = &(*link)->i_next;
    if (!*link) {
        bug("inlet: %s: didn't find it", object_classname(owner)->name);
        return;
    }
    *link = x->i_next;
    x->i_owner = nullptr;
}

// ---- Queries ----

long inlet_count(void *x_)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x))
        return 0;
    t_inlet *i = reinterpret_cast<t_inlet *>(x->o_inlet);
    long n = 0;
    // An obex container at the head is not an inlet; the owner's own inlets
    // behind it still count.
    for (; i; i = i->i_next)
        if (!isObexContainer(i))
            n++;
    // The object's own first inlet is not in the list and is added here unless its class has
    // c_noinlet set. A container plus two inlets gives 2 + 1 = 3.
    t_class *c = object_class(x);
    if (!(c && c->c_noinlet))
        n++;
    return n;
}

void *inlet_nth(void *x_, long n)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x) || n < 0)
        return nullptr;
    if (n == 0)
        return x;
    // The container test comes first, so a container does not use up a count. With n = 2 the first
    // inlet brings n to 1 and the second to 0, and the second is returned.
    for (t_inlet *i = reinterpret_cast<t_inlet *>(x->o_inlet); i; i = i->i_next)
        if (!isObexContainer(i) && --n == 0)
            return i;
    return nullptr;
}

long inlet_ordinal(void *x_)
{
    if (!isInlet(x_))
        return 0;
    auto *x = static_cast<t_inlet *>(x_);
    if (!x->i_owner)
        return 0;
    // Counts the real inlets ahead of x in its owner's list. A 0 is also the answer for something
    // that is not an inlet or has no owner.
    long n = 0;
    for (t_inlet *i = reinterpret_cast<t_inlet *>(x->i_owner->o_inlet); i && i != x; i = i->i_next)
        if (!isObexContainer(i))
            n++;
    return n;
}

void inlet_print(t_inlet *x)
{
    if (!isInlet(x))
        return;
    char line[2048];
    size_t len = std::snprintf(line, sizeof line, "inlet:");
    // snprintf returns the length it wanted, so len can pass the end of the buffer when a name is
    // cut off. The loop must stop then, or the remaining size would wrap to a huge value.
    for (t_dll *r = x->i_dll; r && len < sizeof line; r = r->d_next) {
        auto *out = static_cast<t_outlet *>(r->d_x2);
        const char *name = isOutlet(out) && out->o_owner ? object_classname(out->o_owner)->name : "(nil)";
        len += std::snprintf(line + len, sizeof line - len, " %s", name);
    }
    post("%s", line);
}

// ---- Assistance ----

void stdinletinfo(void *, void *, long index, char *result)
{
    // Index 0 leaves the caller's value as it was; every other index is marked 1.
    if (index != 0 && result)
        *result = 1;
}

void assist_string(short rsrc, long msg, long arg, short firstin, short firstout, char *dst, ...)
{
    if (!dst)
        return;
    // msg 1 numbers from firstin, anything else from firstout: arg 2 with firstin 100 looks up
    // string 102. The range test keeps the later cast to short from changing the number.
    long index = arg + (msg == 1 ? firstin : firstout);
    char format[2048];
    // The look-up answers 0 when it found the string, -1 when it did not.
    if (index < 0 || index > 32767 || sysres_getstring(format, rsrc, short(index)) != 0) {
        dst[0] = 0;
        return;
    }
    // Ends the text whatever the look-up wrote, as it is used as a format next. The extra
    // arguments must fit the conversions in that string, and dst must have room for 512 bytes.
    format[sizeof format - 1] = 0;
    va_list ap;
    va_start(ap, dst);
    // Assistance texts are at most 512 bytes long.
    std::vsnprintf(dst, 512, format, ap);
    va_end(ap);
}

void stdassist(void *, void *, long, long, char *) {}
void assist_text(void *, void *, long, long, char *) {}
void assist_sprintf(void *, void *, long, long, char *) {}

void printobject(void *x_)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x)) {
        post("corrupt object -- bad magic number");
        return;
    }
    t_class *c = object_class(x);
    if (!c || c->c_tiny)
        return;
    for (t_outlet *o = reinterpret_cast<t_outlet *>(x->o_outlet); o; o = o->o_next)
        post("outlet %s", o->o_type ? o->o_type->name : "(nil)");
    for (t_inlet *i = reinterpret_cast<t_inlet *>(x->o_inlet); i; i = i->i_next)
        if (!isObexContainer(i))
            post("inlet %s", i->i_type ? i->i_type->name : "(nil)");
}

} // extern "C"
