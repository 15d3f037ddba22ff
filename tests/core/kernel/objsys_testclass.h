// Test classes for the object system tests: each method records what it
// received, so a test can check what dispatch delivered.
#pragma once

#include <string>
#include <vector>

#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace objtest {

#pragma GCC diagnostic ignored "-Wcast-function-type"

// The cast drops the compiler's check of the signature, so the type list given to class_addmethod
// or class_new must match the real parameters of the function passed here.
template <typename F>
inline method M(F *f)
{
    return reinterpret_cast<method>(f);
}

// The object header must stay first, because the same pointer is used as a t_object and as a Rec.
// Each argument field keeps only the latest value received.
struct Rec {
    t_object ob;
    t_atom_long l;
    double f;
    symbol *s;
    t_object *o;
    long calls;
    std::string *trail; // owned by the test, never by the object
};

struct Log {
    std::vector<std::string> calls; // "method:args" in call order
    std::vector<std::string> frees;
};
// An inline function has one static shared by the whole program, so entries stay from one test to
// the next until a test clears them.
inline Log &log()
{
    static Log l;
    return l;
}

// Counts the call on the object and adds it to the shared log, which shows the order of calls
// across several objects.
inline void mark(Rec *x, const std::string &what)
{
    x->calls++;
    log().calls.push_back(what);
}

inline void *rec_foo(Rec *x, t_atom_long l, double f)
{
    x->l = l;
    x->f = f;
    mark(x, "foo");
    return x;
}
inline void *rec_one(Rec *x, t_atom_long l)
{
    x->l = l;
    mark(x, "one");
    return x;
}
inline void *rec_obj(Rec *x, t_object *o)
{
    x->o = o;
    mark(x, "obj");
    return x;
}
inline void *rec_sym(Rec *x, symbol *s)
{
    x->s = s;
    mark(x, "sym");
    return x;
}
inline void *rec_int(Rec *x, t_atom_long l)
{
    x->l = l;
    mark(x, "int");
    return x;
}
// Writes the atoms into the log entry: 1 and 2.5 give "list 1 2", as the cast truncates. Any atom
// that isn't A_LONG is read as a float, so pass numbers only.
inline void *rec_list(Rec *x, symbol *s, long ac, t_atom *av)
{
    std::string t = "list";
    for (long i = 0; i < ac; i++)
        t += " " + std::to_string(av[i].a_type == A_LONG ? av[i].a_w.w_long : (t_atom_long)av[i].a_w.w_float);
    mark(x, t);
    return x;
}
inline void *rec_gimme(Rec *x, symbol *s, long ac, t_atom *av)
{
    mark(x, std::string("gimme ") + s->name + " " + std::to_string(ac));
    return x;
}
inline void *rec_anything(Rec *x, symbol *s, long ac, t_atom *av)
{
    mark(x, std::string("anything ") + s->name + " " + std::to_string(ac));
    return x;
}
// Returns b instead of the object, so a caller can tell that the second pointer arrived and that
// the result came back.
inline void *rec_cant(Rec *x, void *a, void *b)
{
    mark(x, "cant");
    return b;
}
// The answer goes through rv, not the return value: a first atom of 5 gives 25, and an empty list
// gives -1.
inline void *rec_back(Rec *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    t_atom_long v = ac ? av[0].a_w.w_long : -1;
    rv->a_type = A_LONG;
    rv->a_w.w_long = ac ? v * v : -1;
    mark(x, "back");
    return nullptr;
}
inline void *rec_defer(Rec *x, symbol *s, long ac, t_atom *av)
{
    mark(x, std::string("defer ") + s->name + " " + std::to_string(ac));
    return x;
}
inline void rec_free(Rec *x) { log().frees.push_back(object_classname(x)->name); }

template <int Any>
inline t_class *&recClass()
{
    static t_class *c = nullptr;
    return c;
}
// The constructor isn't told which class it builds, so the template argument picks it: 0 for
// "objtest", 1 for "objtestany".
template <int Any>
inline void *rec_new(t_atom_long l, symbol *s)
{
    auto *x = static_cast<Rec *>(object_alloc(recClass<Any>()));
    if (x) {
        x->l = l;
        x->s = s;
    }
    return x;
}

// "objtest" in "nobox" (constructor: deflong, defsym) with the recording
// methods, and "objtestany": the same plus "anything", "int" and "list".
inline void setup()
{
    // Later calls return at once, so every test may call this without registering the classes
    // twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    mess_init();
    obex_init();
    for (int any = 0; any < 2; any++) {
        t_class *c = class_new(any ? "objtestany" : "objtest", any ? M(rec_new<1>) : M(rec_new<0>), M(rec_free), sizeof(Rec), nullptr,
                               A_DEFLONG, A_DEFSYM, 0);
        class_addmethod(c, M(rec_foo), "foo", A_LONG, A_DEFFLOAT, 0);
        class_addmethod(c, M(rec_one), "one", A_LONG, 0);
        class_addmethod(c, M(rec_obj), "obj", A_OBJ, 0);
        class_addmethod(c, M(rec_sym), "sym", A_DEFSYM, 0);
        class_addmethod(c, M(rec_gimme), "gim", A_GIMME, 0);
        class_addmethod(c, M(rec_cant), "cant", A_CANT, 0);
        class_addmethod(c, M(rec_back), "back", A_GIMMEBACK, 0);
        class_addmethod(c, M(rec_defer), "deferred", A_DEFER_LOW, 0);
        if (any) {
            class_addmethod(c, M(rec_anything), "anything", A_GIMME, 0);
            class_addmethod(c, M(rec_int), "int", A_LONG, 0);
            class_addmethod(c, M(rec_list), "list", A_GIMME, 0);
        }
        class_register(CLASS_NOBOX, c);
        (any ? recClass<1>() : recClass<0>()) = c;
    }
}

// Needs setup() to have run, and a class whose instances are Rec, because the result is cast
// unchecked.
inline Rec *make(const char *cls = "objtest")
{
    return static_cast<Rec *>(object_new_typed(CLASS_NOBOX, gensym(cls), 0, nullptr));
}

inline t_atom L(t_atom_long v)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}
inline t_atom F(double v)
{
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
    return a;
}
inline t_atom S(const char *v)
{
    t_atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(v);
    return a;
}
inline t_atom Sep(short type)
{
    t_atom a;
    a.a_type = type;
    // These atoms carry only a type; the zero keeps the value from being uninitialised.
    a.a_w.w_long = 0;
    return a;
}
inline t_atom Dollar(long n)
{
    t_atom a;
    a.a_type = A_DOLLAR;
    a.a_w.w_long = n;
    return a;
}

} // namespace objtest
