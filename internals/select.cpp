// select (sel): bangs the outlet of the first value equal to the input;
// what matches nothing leaves unchanged by the rightmost outlet. An older
// class: it is set up when the first one is made.
#include <cstdio>
#include <cstring>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

// Tests each message at the left inlet against an array of match atoms, in index order, so the
// first of two equal values wins. The number, symbol and selector handlers first give their value
// to setFromInlet, which stores it instead when a right inlet received it. Numbers are then
// compared in sel_int and sel_float, while symbols, bangs and other selectors end in sel_match.
// The arrays proxies, outs and matches run in parallel: index k ties together right inlet k + 1,
// match value k and its outlet. select_new builds them and sel_free releases them.
struct t_sel {
    t_object ob;
    t_outlet *reject;
    long inletnum;
    void **proxies;
    t_outlet **outs;
    t_atom *matches;
    t_atom_long count;
    // Lets float match values also be compared as integers. It is set when the object is made
    // without arguments or when a number reaches a right inlet, and nothing clears it afterwards.
    char loose;
};

messlist *s_sel_class = nullptr;

constexpr size_t kAssistSize = 2048;

// The value of a right inlet's message replaces match value in-1.
bool setFromInlet(t_sel *x, const t_atom &a, bool number)
{
    long in = proxy_getinlet(&x->ob);
    if (in == 0)
        return false;
    // The bound keeps in - 1 inside matches. A message from a higher inlet is still reported as
    // taken, so it is not tested.
    if (in <= x->count) {
        x->matches[in - 1] = a;
        if (number)
            x->loose = 1;
    }
    return true;
}

void sel_int(t_sel *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    if (setFromInlet(x, a, true))
        return;
    for (t_atom_long k = 0; k < x->count; k++) {
        const t_atom &m = x->matches[k];
        // Without loose, a float value such as 3.0 does not match the integer 3; with it, both
        // sides are compared as integers.
        if ((m.a_type == A_LONG && m.a_w.w_long == n) ||
            (x->loose && m.a_type == A_FLOAT && kiv::floatToLong(m.a_w.w_float) == n)) {
            outlet_bang(x->outs[k]);
            return;
        }
    }
    outlet_int(x->reject, n);
}

void sel_float(t_sel *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    if (setFromInlet(x, a, true))
        return;
    t_atom_long t = kiv::floatToLong(f);
    for (t_atom_long k = 0; k < x->count; k++) {
        const t_atom &m = x->matches[k];
        // The integer test needs no loose flag here: the input 3.0 matches an integer value 3. Two
        // floats must be exactly equal unless loose is set.
        if ((m.a_type == A_LONG && m.a_w.w_long == t) || (m.a_type == A_FLOAT && m.a_w.w_float == f) ||
            (x->loose && m.a_type == A_FLOAT && kiv::floatToLong(m.a_w.w_float) == t)) {
            outlet_bang(x->outs[k]);
            return;
        }
    }
    outlet_float(x->reject, f);
}

// A symbol or selector: the first equal symbol value matches; otherwise the
// message leaves as it came.
void sel_match(t_sel *x, symbol *s, symbol *sel, long ac, t_atom *av)
{
    for (t_atom_long k = 0; k < x->count; k++) {
        const t_atom &m = x->matches[k];
        if (m.a_type == A_SYM && m.a_w.w_sym == s) {
            outlet_bang(x->outs[k]);
            return;
        }
    }
    outlet_anything(x->reject, sel, short(ac), av);
}

void sel_symbol(t_sel *x, symbol *s)
{
    if (!s)
        s = ps_;
    t_atom a;
    atom_setsym(&a, s);
    if (setFromInlet(x, a, false))
        return;
    // Passing ps_symbol as the selector makes an unmatched symbol leave as a symbol message with
    // one argument, not as a bare selector.
    sel_match(x, s, ps_symbol, 1, &a);
}

void sel_bang(t_sel *x) { sel_symbol(x, ps_bang); }

void sel_anything(t_sel *x, symbol *s, long ac, t_atom *av)
{
    t_atom a;
    atom_setsym(&a, s);
    if (setFromInlet(x, a, false))
        return;
    // A negative count or a null array becomes zero arguments, so the reject outlet gets a
    // consistent pair.
    sel_match(x, s, s, ac < 0 || !av ? 0 : ac, av);
}

void sel_list(t_sel *x, symbol *, long ac, t_atom *av)
{
    if (proxy_getinlet(&x->ob) != 0)
        return; // a list at a right inlet is ignored
    if (ac <= 0 || !av)
        return;
    // The second item becomes match value 0 before the first is tested. In loose mode the list 5 5
    // therefore bangs outlet 0, whatever that value was before.
    if (x->loose && ac >= 2 && x->count > 0)
        x->matches[0] = av[1];
    switch (av[0].a_type) {
    case A_LONG:
        sel_int(x, av[0].a_w.w_long);
        break;
    case A_FLOAT:
        sel_float(x, av[0].a_w.w_float);
        break;
    case A_SYM:
        sel_match(x, av[0].a_w.w_sym, av[0].a_w.w_sym, 0, nullptr);
        break;
    default:
        break;
    }
}

// Sets match value 0 and leaves the loose flag alone.
void sel_in1(t_sel *x, t_atom_long n)
{
    if (x->count > 0)
        atom_setlong(&x->matches[0], n);
}

void sel_assist(t_sel *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    char text[kAssistSize];
    text[0] = 0;
    if (msg == ASSIST_INLET) {
        if (arg == 0)
            std::snprintf(text, sizeof text, "Value to be Tested");
        else if (arg <= x->count)
            std::snprintf(text, sizeof text, "Set Value (%s) to Match", atom_string(&x->matches[arg - 1]));
    } else if (msg == ASSIST_OUTLET) {
        // Outlets are numbered from the left: with three match values, 0 to 2 are the bang outlets
        // and 3 is the reject outlet.
        if (arg >= 0 && arg < x->count)
            std::snprintf(text, sizeof text, "bang if Input Matches %s", atom_string(&x->matches[arg]));
        else if (arg == x->count)
            std::snprintf(text, sizeof text, "Input if Input Doesn't Match");
    }
    // The box shows at most ASSIST_STRING_MAX bytes.
    size_t len = strnlen(text, ASSIST_STRING_MAX - 1);
    std::memcpy(dst, text, len);
    dst[len] = 0;
}

void sel_free(t_sel *x)
{
    if (x->proxies) {
        // select_new sets count to 0 when an allocation fails. One slot is then looked at, which
        // exists because the array has at least one entry, and is null because it was cleared.
        long n = x->count > 0 ? long(x->count) : 1;
        for (long k = 0; k < n; k++)
            if (x->proxies[k])
                proxy_delete(x->proxies[k]);
        sysmem_freeptr(x->proxies);
    }
    sysmem_freeptr(x->outs);
    sysmem_freeptr(x->matches);
}

void sel_setupclass(long)
{
    c_new(gensym("select"), as_method(sel_free), sizeof(t_sel), 0, 0);
    addbang(as_method(sel_bang));
    addint(as_method(sel_int));
    addinx(as_method(sel_in1), 1);
    addfloat(as_method(sel_float));
    addlist(as_method(sel_list));
    addanything(as_method(sel_anything));
    addmess(as_method(sel_symbol), "symbol", A_DEFSYM, 0);
    addmess(as_method(sel_assist), "assist", A_CANT, 0);
    addmess(as_method(stdinletinfo), "inletinfo", A_CANT, 0);
}

} // namespace

extern "C" {

void *select_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_sel *>(box_obj_new(&s_sel_class, as_method(sel_setupclass)));
    if (!x)
        return nullptr;
    if (ac < 0 || !av)
        ac = 0;
    x->inletnum = 0;
    // Without arguments there is one match value, integer 0, in loose mode.
    x->loose = ac == 0;
    x->count = ac == 0 ? 1 : ac;
    // Cleared before the allocations, so that sel_free sees null for whatever was not obtained.
    x->proxies = nullptr;
    x->outs = nullptr;
    x->matches = nullptr;
    auto n = t_ptr_size(x->count);
    x->proxies = reinterpret_cast<void **>(sysmem_newptrclear(n * sizeof(void *)));
    x->outs = reinterpret_cast<t_outlet **>(sysmem_newptrclear(n * sizeof(t_outlet *)));
    x->matches = reinterpret_cast<t_atom *>(sysmem_newptrclear(n * sizeof(t_atom)));
    if (!x->proxies || !x->outs || !x->matches) {
        x->count = 0;
        freeobject(&x->ob);
        return nullptr;
    }
    if (ac == 0)
        atom_setlong(&x->matches[0], 0);
    else
        for (long k = 0; k < ac; k++)
            x->matches[k] = av[k];
    // Right to left: proxies, then the reject outlet and the match outlets.
    for (t_atom_long k = x->count - 1; k >= 0; k--)
        x->proxies[k] = proxy_new(x, long(k + 1), &x->inletnum);
    x->reject = outlet_new(x, nullptr);
    for (t_atom_long k = x->count - 1; k >= 0; k--)
        x->outs[k] = outlet_new(x, "bang");
    return x;
}

void sel_set_trigitem(t_object *ob, long index, t_atom *value)
{
    auto *x = reinterpret_cast<t_sel *>(ob);
    if (!x || !value || index < 0 || index >= x->count)
        return;
    // Replaces the value but, unlike a number at a right inlet, does not turn loose on.
    x->matches[index] = *value;
}

} // extern "C"
