// Test classes for inlets, outlets and proxies: each method records
// "id.selector:value" so a test can check what arrived where and in which
// order.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace iotest {

// Makes objects that write down each message they get, so that routing and order can be compared
// with a list of strings. probeClass builds a class from method names and make allocates an
// instance with an id of the caller's choice. The p_ handlers format their arguments and call
// record, which appends to one trail shared by all instances and then runs the instance's hook.
// Nothing here empties the trail, so a test clears it before the part it checks.
struct Probe {
    t_object ob;
    long id;
    t_outlet *out;
    std::function<void(Probe *, const std::string &)> *hook; // called after recording, not owned
};

inline std::vector<std::string> &trail()
{
    static std::vector<std::string> t;
    return t;
}

inline std::string fmt(double f)
{
    char b[64];
    std::snprintf(b, sizeof b, "%g", f);
    return b;
}

// Values carry no type mark, so long 2 and float 2.0 both read "2". An atom of another type adds
// nothing but its separator: 1, an object and 2 give "1  2" with two spaces.
inline std::string atomsText(long ac, t_atom *av)
{
    std::string s;
    for (long i = 0; i < ac; i++) {
        s += i ? " " : "";
        if (av[i].a_type == A_LONG)
            s += std::to_string(av[i].a_w.w_long);
        else if (av[i].a_type == A_FLOAT)
            s += fmt(av[i].a_w.w_float);
        else if (av[i].a_type == A_SYM)
            s += av[i].a_w.w_sym->name;
    }
    return s;
}

inline void record(Probe *x, const std::string &what)
{
    std::string entry = std::to_string(x->id) + "." + what;
    // Logged before the hook runs, so messages the hook sends appear after the one that caused
    // them. With id 7, "int:3" is stored as "7.int:3", while the hook gets "int:3" without the id.
    trail().push_back(entry);
    // Both tests are needed: the pointer may be null, and calling an empty std::function throws.
    if (x->hook && *x->hook)
        (*x->hook)(x, what);
}

inline void p_bang(Probe *x) { record(x, "bang"); }
inline void p_int(Probe *x, t_atom_long n) { record(x, "int:" + std::to_string(n)); }
inline void p_float(Probe *x, double f) { record(x, "float:" + fmt(f)); }
inline void p_list(Probe *x, symbol *, long ac, t_atom *av) { record(x, "list:" + atomsText(ac, av)); }
// The entry starts with the selector that arrived, not the word anything: foo with 1 2 gives
// "foo:1 2".
inline void p_anything(Probe *x, symbol *s, long ac, t_atom *av)
{
    record(x, std::string(s->name) + ":" + atomsText(ac, av));
}
inline void p_foo(Probe *x, t_atom_long n) { record(x, "foo:" + std::to_string(n)); }
inline void p_monitor(Probe *x, symbol *s, long ac, t_atom *av)
{
    record(x, std::string("monitor ") + s->name + ":" + atomsText(ac, av));
}
// The method receives just the value, so the number has to be fixed at compile time, with one
// instantiation for each selector: p_in<2> given 5 records "in2:5".
template <int N>
void p_in(Probe *x, t_atom_long n)
{
    record(x, "in" + std::to_string(N) + ":" + std::to_string(n));
}
template <int N>
void p_ft(Probe *x, double f)
{
    record(x, "ft" + std::to_string(N) + ":" + fmt(f));
}

template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A class named name with the listed methods, made once.
inline t_class *probeClass(const std::string &name, std::initializer_list<const char *> methods, bool noinlet = false)
{
    static std::map<std::string, t_class *> made;
    // The name alone is the key. A later call with the same name gets the first class back, even
    // if its methods or noinlet differ, so give each combination its own name.
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    t_class *c = class_new(name.c_str(), nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
    for (const char *m : methods) {
        // Copied into a string so that == compares text and not pointers. A name missing from this
        // chain adds no method and reports nothing.
        std::string s = m;
        if (s == "bang")
            class_addmethod(c, M(p_bang), "bang", 0);
        else if (s == "int")
            class_addmethod(c, M(p_int), "int", A_LONG, 0);
        else if (s == "float")
            class_addmethod(c, M(p_float), "float", A_FLOAT, 0);
        else if (s == "list")
            class_addmethod(c, M(p_list), "list", A_GIMME, 0);
        else if (s == "anything")
            class_addmethod(c, M(p_anything), "anything", A_GIMME, 0);
        else if (s == "monitor")
            class_addmethod(c, M(p_monitor), "monitor", A_CANT, 0);
        else if (s == "foo")
            class_addmethod(c, M(p_foo), "foo", A_LONG, 0);
        else if (s == "in1")
            class_addmethod(c, M(p_in<1>), "in1", A_LONG, 0);
        else if (s == "in2")
            class_addmethod(c, M(p_in<2>), "in2", A_LONG, 0);
        else if (s == "in3")
            class_addmethod(c, M(p_in<3>), "in3", A_LONG, 0);
        else if (s == "ft1")
            class_addmethod(c, M(p_ft<1>), "ft1", A_FLOAT, 0);
        else if (s == "ft2")
            class_addmethod(c, M(p_ft<2>), "ft2", A_FLOAT, 0);
    }
    c->c_noinlet = noinlet ? 1 : 0;
    class_register(CLASS_NOBOX, c);
    made[name] = c;
    return c;
}

inline Probe *make(t_class *c, long id)
{
    auto *x = static_cast<Probe *>(object_alloc(c));
    x->id = id;
    x->out = nullptr;
    // record tests this pointer on every message, so it has to be null until a test sets it.
    x->hook = nullptr;
    return x;
}

// Frees every outlet and inlet object first, as the object free path does.
inline void destroy(void *p)
{
    auto *x = static_cast<t_object *>(p);
    if (!x)
        return;
    // Takes the head each time and relies on a freed outlet removing itself from the list;
    // otherwise the loop would not end.
    while (x->o_outlet)
        freeobject(x->o_outlet);
    // The search restarts from the head after each free, because the i_next of a freed inlet can
    // no longer be read.
    for (;;) {
        auto *i = reinterpret_cast<t_inlet *>(x->o_inlet);
        while (i && !inlet_isinlet(i))
            i = i->i_next; // an obex container goes with the object's obex
        if (!i)
            break;
        freeobject(i);
    }
    // Goes last, since the loops above still read the object's lists.
    freeobject(x);
}

inline t_atom L(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}
inline t_atom F(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}
inline t_atom S(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

} // namespace iotest
