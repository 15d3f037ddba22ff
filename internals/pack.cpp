// pack ("list"): one value per inlet, sent together from the left inlet.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "internals/listargs_common.h"
#include "internals/lists_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/jbox.h"
#include "kiv/lists.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::lists::atomFloat;
using kiv::lists::atomLong;
using kiv::lists::outCount;
using kiv::objsys::as_method;

// Keeps one typed value per inlet and sends them together when the left inlet receives a value, a
// list or a bang. The creation arguments fix how many elements there are and which type each has,
// and later input is converted by store to that type. Input methods ask inletOf which element to
// start at, write there, and call pack_output if the inlet is 0. The proxies made in pack_new
// serve the other inlets, report through p_in, and are released with the elements in pack_free.
t_class *s_pack_class = nullptr;

symbol *emptySym() { return ps_; }

// Stores a into e, converted to e's fixed type.
void store(t_atom *e, const t_atom *a)
{
    // The element's type tag is left alone, so input cannot change it. A symbol element given a
    // number becomes the empty symbol.
    switch (e->a_type) {
    case A_LONG:
        e->a_w.w_long = atomLong(a);
        break;
    case A_FLOAT:
        e->a_w.w_float = atomFloat(a);
        break;
    default:
        e->a_w.w_sym = a->a_type == A_SYM && a->a_w.w_sym ? a->a_w.w_sym : emptySym();
    }
}

long inletOf(t_pack *x) { return proxy_getinlet(&x->p_ob); }

void pack_output(t_pack *x)
{
    static symbol *const s_list = gensym("list");
    t_outlet *out = x->p_ob.o_outlet;
    if (x->p_count <= 0)
        return;
    // A leading symbol becomes the message name and the rest its arguments: elements foo 1 2 leave
    // as the message foo with 1 2, while 1 2 3 leave as a list.
    if (x->p_elems[0].a_type == A_SYM)
        outlet_anything(out, x->p_elems[0].a_w.w_sym, outCount(x->p_count - 1), x->p_elems + 1);
    else
        outlet_list(out, s_list, outCount(x->p_count), x->p_elems);
}

void storeAt(t_pack *x, const t_atom *a)
{
    long k = inletOf(x);
    if (k < 0 || k >= x->p_count)
        return;
    // Stored before the output, so the value that triggers the list is part of it.
    store(&x->p_elems[k], a);
    if (k == 0)
        pack_output(x);
}

void pack_int(t_pack *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    storeAt(x, &a);
}

void pack_float(t_pack *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    storeAt(x, &a);
}

void pack_symbol(t_pack *x, symbol *s)
{
    t_atom a;
    atom_setsym(&a, s ? s : emptySym());
    storeAt(x, &a);
}

// Fills elements from k on with as many atoms as fit.
void fill(t_pack *x, long k, long ac, const t_atom *av)
{
    if (!av)
        return;
    // Surplus atoms are dropped, and elements beyond a short list keep their values: with three
    // elements, 7 8 9 at the second inlet sets elements 2 and 3 to 7 and 8.
    for (long i = 0; i < ac && k + i < x->p_count; i++)
        store(&x->p_elems[k + i], &av[i]);
}

// "list" and "set": only "list" at the left inlet sends.
void pack_list(t_pack *x, symbol *s, long ac, t_atom *av)
{
    static symbol *const s_set = gensym("set");
    long k = inletOf(x);
    if (k < 0 || k >= x->p_count)
        return;
    fill(x, k, ac, av);
    // Both messages are bound to this method, so the selector is what tells the silent "set" from
    // "list".
    if (k == 0 && s != s_set)
        pack_output(x);
}

void pack_anything(t_pack *x, symbol *s, long ac, t_atom *av)
{
    static symbol *const s_list = gensym("list");
    // A "list" selector is a message name and not data, so it must not be stored as an element.
    if (s == s_list) {
        pack_list(x, s, ac, av);
        return;
    }
    long k = inletOf(x);
    if (k < 0 || k >= x->p_count)
        return;
    t_atom sel;
    atom_setsym(&sel, s ? s : emptySym());
    // Here the selector is the first value: foo 1 2 at the left inlet fills elements 1 to 3. If
    // the first element is a number, foo is converted to that type.
    store(&x->p_elems[k], &sel);
    fill(x, k + 1, ac, av);
    if (k == 0)
        pack_output(x);
}

void pack_bang(t_pack *x)
{
    if (inletOf(x) == 0)
        pack_output(x);
}

void pack_nth(t_pack *x, t_atom_long n)
{
    // Elements are counted from 1, so n = 1 reads p_elems[0]. Numbers out of range send nothing.
    if (n < 1 || n > x->p_count)
        return;
    const t_atom &e = x->p_elems[n - 1];
    t_outlet *out = x->p_ob.o_outlet;
    if (e.a_type == A_LONG)
        outlet_int(out, e.a_w.w_long);
    else if (e.a_type == A_FLOAT)
        outlet_float(out, e.a_w.w_float);
    else
        outlet_anything(out, e.a_w.w_sym, 0, nullptr);
}

void pack_send(t_pack *x, symbol *, long ac, t_atom *av)
{
    static symbol *const s_list = gensym("list");
    // Accepted at the left inlet alone; elsewhere it ends without an error message.
    if (inletOf(x) != 0)
        return;
    if (ac < 1 || !av || av[0].a_type != A_SYM || !av[0].a_w.w_sym) {
        object_error(x, "missing or incorrect arguments to send");
        return;
    }
    t_object *dest = av[0].a_w.w_sym->thing;
    if (!dest || x->p_count <= 0)
        return;
    // Follows the same rule as pack_output, with a leading symbol as the message name, but goes to
    // the named object instead of the outlet.
    if (x->p_elems[0].a_type == A_SYM)
        typedmess(dest, x->p_elems[0].a_w.w_sym, long(x->p_count - 1), x->p_elems + 1);
    else
        typedmess(dest, s_list, long(x->p_count), x->p_elems);
}

// While a preset is stored the thing of "_preset" is the buffer collecting it.
void pack_preset(t_pack *x)
{
    static symbol *const s_preset = gensym("_preset");
    static symbol *const s_binbuf = gensym("binbuf");
    static symbol *const s_list = gensym("list");
    t_object *buf = s_preset->thing;
    if (!buf || object_classname(buf) != s_binbuf)
        return;
    // Sized to the elements, so any element count fits; the buffer itself
    // cuts a message longer than it takes, with a warning.
    std::vector<t_atom> msg(size_t(x->p_count) + 3);
    // Three header atoms, namely this object, its class name and "list", come before the elements,
    // hence the 3 in the size and in the copy below.
    atom_setobj(&msg[0], x);
    atom_setsym(&msg[1], object_classname(x));
    atom_setsym(&msg[2], s_list);
    std::memcpy(msg.data() + 3, x->p_elems, size_t(x->p_count) * sizeof(t_atom));
    binbuf_insert(buf, nullptr, outCount(t_atom_long(msg.size())), msg.data());
}

const char *typeText(const t_atom *a)
{
    switch (a->a_type) {
    case A_LONG:
        return "int";
    case A_FLOAT:
        return "float";
    case A_SYM:
        return "symbol";
    default:
        return "???";
    }
}

void pack_assist(t_pack *x, void *, long kind, long index, char *dst)
{
    if (!dst)
        return;
    if (kind != ASSIST_INLET) {
        std::snprintf(dst, ASSIST_STRING_MAX, "Combined list from Inputs");
        return;
    }
    // For an index without an element, dst is left as it was.
    if (index < 0 || index >= x->p_count)
        return;
    const char *type = typeText(&x->p_elems[index]);
    if (index == 0)
        std::snprintf(dst, ASSIST_STRING_MAX, "%s to be Element 1 In List, Causes Output", type);
    else
        std::snprintf(dst, ASSIST_STRING_MAX, "%s to be Element %ld In List", type, index + 1);
}

void *pack_new(symbol *, long ac, t_atom *av)
{
    if (!s_pack_class)
        return nullptr;
    t_atom defaults[2];
    // Without arguments the object is built from two zeros. They may live on the stack because the
    // loop below copies them into p_elems.
    kiv::lists::twoZerosIfNone(ac, av, defaults);
    auto *x = static_cast<t_pack *>(object_alloc(s_pack_class));
    if (!x)
        return nullptr;
    // These fields are set before an allocation can fail, because object_free then runs pack_free,
    // which reads them. A count of 0 keeps it from visiting proxies.
    x->p_count = 0;
    x->p_in = 0;
    x->p_proxies = nullptr;
    x->p_elems = reinterpret_cast<t_atom *>(sysmem_newptrclear(t_ptr_size(ac) * sizeof(t_atom)));
    // A single element needs no proxies, as the left inlet belongs to the object itself.
    if (ac > 1)
        x->p_proxies = reinterpret_cast<void **>(sysmem_newptrclear(t_ptr_size(ac) * sizeof(void *)));
    if (!x->p_elems || (ac > 1 && !x->p_proxies)) {
        object_free(x);
        return nullptr;
    }
    // What is stored here sets the element's type for good: 1 makes an integer, 1. a float, and a
    // symbol that namedTypeZero does not take makes a symbol element.
    for (long i = 0; i < ac; i++) {
        t_atom &e = x->p_elems[i];
        const t_atom &a = av[i];
        if (a.a_type == A_LONG || a.a_type == A_FLOAT)
            e = a;
        else if (kiv::lists::namedTypeZero(a, &e))
            continue;
        else if (a.a_type == A_SYM)
            atom_setsym(&e, a.a_w.w_sym ? a.a_w.w_sym : emptySym());
        else
            atom_setlong(&e, 0); // an atom of no value kind holds an integer
    }
    x->p_count = ac;
    // Proxies are made from the right inlet to the left. Slot 0 stays null, since inlet 0 has no
    // proxy.
    for (long k = ac - 1; k >= 1; k--)
        x->p_proxies[k] = proxy_new(x, k, &x->p_in);
    outlet_new(x, nullptr);
    return x;
}

void pack_free(t_pack *x)
{
    if (x->p_proxies) {
        // Runs over the slots pack_new filled, skipping null ones. This must happen before the
        // array holding them is released.
        for (t_atom_long k = x->p_count - 1; k >= 1; k--)
            if (x->p_proxies[k])
                freeobject(static_cast<t_object *>(x->p_proxies[k]));
        sysmem_freeptr(x->p_proxies);
        x->p_proxies = nullptr;
    }
    if (x->p_elems) {
        sysmem_freeptr(x->p_elems);
        x->p_elems = nullptr;
    }
    x->p_count = 0;
}

} // namespace

extern "C" void pack_initclass(void)
{
    if (s_pack_class)
        return;
    t_class *c =
        class_new("pack", as_method(pack_new), as_method(pack_free), long(sizeof(t_pack)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(pack_bang), "bang", 0);
    class_addmethod(c, as_method(pack_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(pack_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(pack_symbol), "symbol", A_SYM, 0);
    class_addmethod(c, as_method(pack_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(pack_list), "set", A_GIMME, 0);
    class_addmethod(c, as_method(pack_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(pack_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(pack_nth), "nth", A_LONG, 0);
    class_addmethod(c, as_method(pack_preset), "preset", 0);
    class_addmethod(c, as_method(pack_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(CLASS_BOX, c);
    // The alias lets the box be made under the name "list" as well.
    class_alias(c, gensym("list"));
    s_pack_class = c;
}
