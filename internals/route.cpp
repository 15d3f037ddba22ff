// route and routepass: a message leaves by the outlet of every argument that
// matches its first element or selector, else unchanged by the rightmost.
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "internals/routing_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

struct t_routeentry {
    t_atom match;
    t_outlet *out;
};

// Argument k has the match and outlet in entries[k] and its right inlet in proxies[k]. The count
// stays 0 until both arrays exist, so route_free can also take a half-built object.
struct t_route {
    t_object ob;
    t_outlet *reject;
    short count;
    // Given to each proxy as the place for its inlet number.
    long inletnum;
    void **proxies;
    t_routeentry *entries;
    char pass;
};

t_class *s_route_class = nullptr;

using kiv::routing::isNumber;
using kiv::routing::sendAtoms;

// The value widened through single precision, as a list element is compared.
double viaFloat(t_atom_long n) { return double(float(n)); }

// A message at a right inlet replaces that argument's match value.
bool setFromInlet(t_route *x, const t_atom &a)
{
    // Inlet 0 is the left one and means a message to route; inlet 2 replaces entries[1].match. The
    // new atom brings its type along, so a float can take the place of an int.
    long in = proxy_getinlet(&x->ob);
    if (in == 0)
        return false;
    if (in <= x->count)
        x->entries[in - 1].match = a;
    // True even for an inlet beyond the count: what arrives on the right is never routed.
    return true;
}

void route_int(t_route *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    if (setFromInlet(x, a))
        return;
    static symbol *const s_int = gensym("int");
    bool matched = false;
    // The loop does not stop at a match, so "route 5 5" answers a 5 from both outlets, the left
    // one first.
    for (short k = 0; k < x->count; k++) {
        const t_atom &m = x->entries[k].match;
        // The argument "int" takes any int and passes the number on, even in route, because the
        // number is not what was matched.
        if (m.a_type == A_SYM && m.a_w.w_sym == s_int) {
            outlet_int(x->entries[k].out, n);
            // Only int arguments are compared here: an argument 5. does not match a plain int 5,
            // though it does match a list that starts with 5.
            matched = true;
        } else if (m.a_type == A_LONG && m.a_w.w_long == n) {
            if (x->pass)
                outlet_int(x->entries[k].out, n);
            else
                outlet_bang(x->entries[k].out);
            matched = true;
        }
    }
    if (!matched)
        outlet_int(x->reject, n);
}

void route_float(t_route *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    if (setFromInlet(x, a))
        return;
    static symbol *const s_float = gensym("float");
    bool matched = false;
    for (short k = 0; k < x->count; k++) {
        const t_atom &m = x->entries[k].match;
        if (m.a_type == A_SYM && m.a_w.w_sym == s_float) {
            outlet_float(x->entries[k].out, f);
            // As with ints, a float matches only a float argument or the word "float". The values
            // must be exactly equal; there is no tolerance.
            matched = true;
        } else if (m.a_type == A_FLOAT && m.a_w.w_float == f) {
            if (x->pass)
                outlet_float(x->entries[k].out, f);
            else
                outlet_bang(x->entries[k].out);
            matched = true;
        }
    }
    if (!matched)
        outlet_float(x->reject, f);
}

bool listMatches(const t_atom &m, const t_atom &first)
{
    // Lists are looser than single numbers: an int and a float can match. The int is then rounded
    // to single precision, so the argument 16777217 matches a first element of 16777216. as a
    // float, while two ints are compared exactly.
    switch (m.a_type) {
    case A_LONG:
        return (first.a_type == A_LONG && first.a_w.w_long == m.a_w.w_long) ||
               (first.a_type == A_FLOAT && first.a_w.w_float == viaFloat(m.a_w.w_long));
    case A_FLOAT:
        return (first.a_type == A_FLOAT && first.a_w.w_float == m.a_w.w_float) ||
               (first.a_type == A_LONG && viaFloat(first.a_w.w_long) == m.a_w.w_float);
    case A_SYM:
        // The argument "list" stands for any list that starts with a number, so it is tested
        // before the plain comparison of symbols.
        if (m.a_w.w_sym == ps_list)
            return isNumber(first);
        return first.a_type == A_SYM && first.a_w.w_sym == m.a_w.w_sym;
    default:
        return false;
    }
}

void route_list(t_route *x, symbol *, long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return;
    // Only the first element becomes the new match value; the others are dropped.
    if (setFromInlet(x, av[0]))
        return;
    static symbol *const s_list = gensym("list");
    bool matched = false;
    for (short k = 0; k < x->count; k++) {
        const t_atom &m = x->entries[k].match;
        if (!listMatches(m, av[0]))
            continue;
        matched = true;
        t_outlet *o = x->entries[k].out;
        // "route 1" turns 1 2 3 into 2 3. routepass, or the argument "list", sends the whole list,
        // since no single element was used up as a selector.
        if (x->pass || (m.a_type == A_SYM && m.a_w.w_sym == s_list))
            outlet_list(o, s_list, short(ac), av);
        else
            sendAtoms(o, ac - 1, av + 1);
    }
    if (!matched)
        outlet_list(x->reject, s_list, short(ac), av);
}

void route_anything(t_route *x, symbol *s, long ac, t_atom *av)
{
    t_atom a;
    atom_setsym(&a, s);
    // At a right inlet the selector alone becomes the match value and its atoms are ignored.
    if (setFromInlet(x, a))
        return;
    if (ac < 0 || !av)
        ac = 0;
    bool matched = false;
    for (short k = 0; k < x->count; k++) {
        const t_atom &m = x->entries[k].match;
        // Number arguments never match a selector. For "route foo", the message foo 1 2 leaves as
        // 1 2; routepass keeps the foo.
        if (m.a_type != A_SYM || m.a_w.w_sym != s)
            continue;
        matched = true;
        if (x->pass)
            outlet_anything(x->entries[k].out, s, short(ac), av);
        else
            sendAtoms(x->entries[k].out, ac, av);
    }
    if (!matched)
        outlet_anything(x->reject, s, short(ac), av);
}

// Treated as a selector without atoms, so the argument "bang" matches it, and a bang at a right
// inlet makes "bang" the match value.
void route_bang(t_route *x) { route_anything(x, ps_bang, 0, nullptr); }

void route_assist(t_route *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET) {
        if (arg == 0)
            std::snprintf(dst, ASSIST_STRING_MAX, "Number or list to be Routed");
        else if (arg <= x->count)
            std::snprintf(dst, ASSIST_STRING_MAX, "Change Selector for Match %s",
                          atom_string(&x->entries[arg - 1].match));
    } else if (msg == ASSIST_OUTLET) {
        if (arg >= 0 && arg < x->count)
            std::snprintf(dst, ASSIST_STRING_MAX, "Outputs if Input Matches %s", atom_string(&x->entries[arg].match));
        else if (arg == x->count)
            std::snprintf(dst, ASSIST_STRING_MAX, "Input if Input Doesn't Match");
    }
}

void route_helpname(t_route *x, char *dst)
{
    if (dst)
        std::snprintf(dst, MAX_FILENAME_CHARS, "%s", x->pass ? "routepass" : "route");
}

void route_free(t_route *x)
{
    // Proxies made so far are deleted before their array; a null entry is one that was not
    // created.
    if (x->proxies) {
        for (short k = 0; k < x->count; k++)
            if (x->proxies[k])
                proxy_delete(x->proxies[k]);
        sysmem_freeptr(x->proxies);
        x->proxies = nullptr;
    }
    if (x->entries) {
        sysmem_freeptr(x->entries);
        x->entries = nullptr;
    }
}

void *route_new(symbol *s, long ac, t_atom *av)
{
    t_atom zero;
    atom_setlong(&zero, 0);
    // Without arguments route gets a single match value of 0. The local atom is enough, as its
    // value is copied into the entries below.
    if (ac <= 0 || !av) {
        ac = 1;
        av = &zero;
    }
    if (ac > 0x7fff)
        ac = 0x7fff; // the count is 16-bit
    auto *x = static_cast<t_route *>(object_alloc(s_route_class));
    if (!x)
        return nullptr;
    // Must be 0 before the object_free below can run, or route_free would walk an array that may
    // not exist.
    x->count = 0;
    x->inletnum = 0;
    // Both names share this class, so the name typed into the box decides the mode.
    x->pass = s == gensym("routepass");
    x->proxies = reinterpret_cast<void **>(sysmem_newptrclear(t_ptr_size(ac * sizeof(void *))));
    x->entries = reinterpret_cast<t_routeentry *>(sysmem_newptrclear(t_ptr_size(ac * sizeof(t_routeentry))));
    if (!x->proxies || !x->entries) {
        object_free(x);
        return nullptr;
    }
    x->count = short(ac);
    // Right to left: the reject outlet first.
    x->reject = outlet_new(x, nullptr);
    // For two arguments this makes inlet 2, then inlet 1. Inlet 0 is the object's own, hence k +
    // 1.
    for (long k = ac - 1; k >= 0; k--)
        x->proxies[k] = proxy_new(x, k + 1, &x->inletnum);
    // The outlets follow the reject outlet from right to left, so entry 0 gets the leftmost one.
    for (long k = ac - 1; k >= 0; k--) {
        x->entries[k].match = av[k];
        x->entries[k].out = outlet_new(x, nullptr);
    }
    return x;
}

} // namespace

extern "C" void route_initclass(void)
{
    // Guards only the route class; messfilt_initclass below is called each time.
    if (!s_route_class) {
        t_class *c =
            class_new("route", as_method(route_new), as_method(route_free), sizeof(t_route), nullptr, A_GIMME, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(route_bang), "bang", 0);
        class_addmethod(c, as_method(route_int), "int", A_LONG, 0);
        class_addmethod(c, as_method(route_float), "float", A_FLOAT, 0);
        class_addmethod(c, as_method(route_list), "list", A_GIMME, 0);
        class_addmethod(c, as_method(route_anything), "anything", A_GIMME, 0);
        class_addmethod(c, as_method(route_assist), "assist", A_CANT, 0);
        class_addmethod(c, as_method(route_helpname), "helpname", A_CANT, 0);
        class_register(CLASS_BOX, c);
        class_alias(c, gensym("routepass"));
        s_route_class = c;
    }
    // messfilt is not in the start-up list of its own.
    messfilt_initclass();
}
