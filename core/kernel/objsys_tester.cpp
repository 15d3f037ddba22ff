// The self-test classes "obex_tester" and "obex_tester_subclass": they
// exercise dispatch, attributes and subclassing, and say what they got on
// the console and in the system log.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/kernel/objsys_init.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

namespace {

// Builds two classes whose methods report what reached them, so that dispatch, attributes and
// subclassing can be watched from the console. obex_tester_initclass makes the base class with its
// methods and attributes, registers it, then derives the second class from it. The constructors
// rely on s_tester and s_subclass, which are set once each class is registered. An instance takes
// its starting values first and then whatever the dictionary in its arguments holds. Sending int
// to a subclass instance shows an override, a call to the superclass and a call to its own class
// in one go.
constexpr long kIntArrayMax = 32;
constexpr long kAtomArrayMax = 32;

// The object header must stay first, since an instance is passed about as a plain object pointer.
// The attributes reach the fields by offsetof, so fields after the header can move, but a field's
// type must go on matching the type name its attribute is given.
struct t_obex_tester {
    t_object ob;
    void *obex;
    t_atom_long one, two, three;
    symbol *sym;
    char attrchar;
    t_atom_long attrint;
    float attrfloat;
    symbol *attrsym;
    // The number of elements in use in attrintarray, as against its capacity kIntArrayMax. The
    // array attribute is given the offsets of both.
    t_int64 intcount;
    t_atom_long attrintarray[kIntArrayMax];
    t_int64 atomcount;
    t_atom attratomarray[kAtomArrayMax];
};

// The base must stay the first member: the inherited methods and attribute offsets are then right
// for a subclass instance too.
struct t_obex_tester_subclass {
    t_obex_tester base;
    t_atom_long four;
    t_atom_long anotherattrint;
};

t_class *s_tester = nullptr;
t_class *s_subclass = nullptr;

// Said on the console, and as a line of the system log.
void say(void *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Text longer than the buffer is cut off by vsnprintf. The finished text is passed on through
// "%s", so a percent sign that came in with an argument is not read as a format again.
void say(void *x, const char *fmt, ...)
{
    char buf[POST_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    object_post(x, "%s", buf);
    cpost("%s\n", buf);
}

void *tester_new(symbol *s, long ac, t_atom *av)
{
    // No object is made unless the arguments carry a dictionary; the class flag set in
    // obex_tester_initclass goes with this.
    t_object *d = object_dictionaryarg(ac, av);
    if (!d)
        return nullptr;
    auto *x = static_cast<t_obex_tester *>(object_alloc(s_tester));
    if (!x)
        return nullptr;
    x->one = 10;
    x->two = 20;
    x->three = 30;
    x->sym = gensym("");
    // This 5 and the 27 below match the "default" values the class gives attrchar and attrfloat,
    // so change them together.
    x->attrchar = 5;
    x->attrfloat = 27.f;
    x->attrsym = gensym("");
    // Comes after the starting values, so that what the dictionary holds wins over them.
    attr_dictionary_process(x, d);
    return x;
}

void tester_free(t_obex_tester *) {}

void tester_cant(t_obex_tester *x) { say(x, "obex tester CANT"); }

// Goes to the console alone, unlike the methods that use say.
void tester_gimme(t_obex_tester *x, symbol *, long ac, t_atom *) { object_post(x, "obex tester gimme: ac %ld", ac); }

// Reads no atom that was not given.
t_atom_long tester_gimmeback(t_obex_tester *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_atom_long first = ac > 0 && av ? atom_getlong(av) : 0;
    if (ac > 0 && av)
        object_post(x, "obex tester gimmeback av = %" PRId64, static_cast<int64_t>(first));
    // The answer travels in rv, while the return value is the error code. An atom of 5 puts 25 in
    // rv; no atoms put -1 there.
    atom_setlong(rv, ac > 0 && av ? first * first : -1);
    return KERNEL_ERR_NONE;
}

void tester_bang(t_obex_tester *x) { say(x, "obex tester bang"); }
void tester_int(t_obex_tester *x, t_atom_long n) { say(x, "obex tester int %" PRId64, static_cast<int64_t>(n)); }
void tester_float(t_obex_tester *x, double f) { say(x, "obex tester float %f", f); }
void tester_symbol(t_obex_tester *x, symbol *s) { say(x, "obex tester symbol %s", s ? s->name : ""); }

// Serves both "anything" and "myhiddenmess"; the selector it prints tells which message came in.
void tester_anything(t_obex_tester *x, symbol *s, long, t_atom *)
{
    object_post(x, "obex tester anything: %s", s ? s->name : "");
}

// Keeps the calling thread busy until the loop is done. As the squares of cosine and sine add up
// to 1, v is 1 but for rounding from the first pass on, and the post shows result=1.000000.
// Posting v also keeps the loop's result in use.
void tester_task(t_obex_tester *x, symbol *, long, t_atom *)
{
    object_post(x, "obex tester starting backgroundtask");
    auto start = std::chrono::steady_clock::now();
    double v = 0.74;
    for (long i = 0; i < 100000000; i++)
        v = std::sqrt(std::cos(v) * std::cos(v) + std::sin(v) * std::sin(v));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    object_post(x, "obex tester finished backgroundtask result=%f time=%f", v, took.count());
}

void tester_complete(t_obex_tester *x, symbol *, long, t_atom *)
{
    object_post(x, "obex tester backgroundtask COMPLETE");
    // The object frees itself here, so neither this method nor the sender may touch x afterwards.
    object_free(x);
}

void tester_notify(t_obex_tester *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // Null names and a null sender are printed as empty text. The data pointer is cut to its low
    // 32 bits: 0x123456789 shows as 23456789.
    say(x, "obex tester NOTIFY: sender=%s, msg=%s, class=%s, obj=%p, data=%x", s ? s->name : "",
               msg ? msg->name : "", sender ? object_classname(sender)->name : "", sender,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
}

t_atom_long attrchar_get(t_obex_tester *x, void *, long *ac, t_atom **av)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, x->attrchar);
    return KERNEL_ERR_NONE;
}

t_atom_long attrchar_set(t_obex_tester *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // The value is narrowed to one byte, so 300 is stored as 44. Atoms after the first are
    // ignored.
    x->attrchar = static_cast<char>(atom_getlong(av));
    return KERNEL_ERR_NONE;
}

// The mark sits on the method object and not on the class, so the method must have been added
// already. A selector without a method object is passed over.
void mark_method(t_class *c, const char *selector, const char *attr)
{
    if (auto *mo = static_cast<t_object *>(class_getmethod_object(c, gensym(selector))))
        object_addattr_parse(mo, attr, gensym("long"), 0, "1");
}

void sticky(t_class *c, const char *name, t_object *value)
{
    if (value)
        class_sticky(c, gensym("sticky_attr"), gensym(name), value);
}

// With null get and set, the offset and type alone tell where the value lives and how to read it.
void add_offset_attr(t_class *c, const char *name, const char *type, method get, method set, long offset)
{
    if (t_object *a = attr_offset_new(name, gensym(type), 0, get, set, offset))
        class_addattr(c, a);
}

// ---- subclass ----

void *subclass_new(symbol *s, long ac, t_atom *av)
{
    // The superclass constructor may refuse the arguments, as tester_new does without a
    // dictionary, so null is passed on.
    auto *x = static_cast<t_obex_tester_subclass *>(class_super_construct(s_subclass, s, ac, av));
    if (x)
        x->four = 93;
    return x;
}

void subclass_int(t_obex_tester_subclass *x, t_atom_long n)
{
    say(x, "SUBCLASS int %" PRId64, static_cast<int64_t>(n));
    object_post(x, "SUBCLASS calling super int");
    // The argument is passed pointer-sized, so the number is widened and cast. With n = 7 the
    // console shows "SUBCLASS int 7", then "obex tester int 7" from the base method, then "obex
    // tester bang" from fakebang.
    object_super_method(&x->base.ob, gensym("int"), reinterpret_cast<void *>(static_cast<intptr_t>(n)));
    object_post(x, "SUBCLASS calling fakebang");
    object_this_method(&x->base.ob, gensym("fakebang"));
}

} // namespace

extern "C" kernel_err obex_tester_initclass(void)
{
    // A repeated call finds the base class made and adds nothing twice.
    if (s_tester)
        return KERNEL_ERR_NONE;
    t_class *c = class_new("obex_tester", as_method(tester_new), as_method(tester_free), sizeof(t_obex_tester),
                           nullptr, A_GIMME, 0);
    if (!c)
        return KERNEL_ERR_GENERIC;
    c->c_flags |= class_flag_dictionary_args;
    class_obexoffset_set(c, offsetof(t_obex_tester, obex));

    class_addmethod(c, as_method(tester_cant), "cant", A_CANT, 0);
    class_addmethod(c, as_method(tester_gimme), "gimme", A_GIMME, 0);
    class_addmethod(c, as_method(tester_gimmeback), "gimmeback", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(tester_bang), "bang", 0);
    class_addmethod(c, as_method(tester_int), "int", A_DEFLONG, 0);
    class_addmethod(c, as_method(tester_float), "float", A_DEFFLOAT, 0);
    class_addmethod(c, as_method(tester_symbol), "symbol", A_DEFSYM, 0);
    class_addmethod(c, as_method(tester_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(tester_anything), "myhiddenmess", A_GIMME, 0);
    class_addmethod(c, as_method(tester_task), "task", A_GIMME, 0);
    class_addmethod(c, as_method(tester_complete), "complete", A_GIMME, 0);
    // Called directly with (sender's name, message, sender, data): as a
    // typed message it would read atoms as those pointers.
    class_addmethod(c, as_method(tester_notify), "notify", A_CANT, 0);
    // These marks look the methods up by name, so they must follow the class_addmethod calls
    // above.
    mark_method(c, "cant", "documentable");
    mark_method(c, "myhiddenmess", "undocumented");
    mark_method(c, "myhiddenmess", "obsolete");

    // A sticky attribute goes to the attributes added after it, so the order from here on matters:
    // attrchar and attrint are added under "group1".
    sticky(c, "category", attribute_new_parse("category", gensym("symbol"), 0, "group1"));
    t_atom so;
    // Built as one symbol atom, so the spaces stay inside the value; text given to the parsing
    // call would be split at them.
    atom_setsym(&so, gensym("so damn sticky"));
    sticky(c, "anotherthing", attribute_new_atoms("anotherthing", gensym("symbol"), 0, 1, &so));
    add_offset_attr(c, "attrchar", "char", as_method(attrchar_get), as_method(attrchar_set),
                    offsetof(t_obex_tester, attrchar));
    class_attr_addattr_parse(c, "attrchar", "default", gensym("char"), 0, "5");
    class_attr_addattr_parse(c, "attrchar", "save", gensym("long"), 0, "1");
    add_offset_attr(c, "attrint", "long", nullptr, nullptr, offsetof(t_obex_tester, attrint));
    class_attr_addattr_parse(c, "attrint", "save", gensym("long"), 0, "1");

    // From here the category is "group2", for attrfloat and attrsym.
    sticky(c, "category", attribute_new_parse("category", gensym("symbol"), 0, "group2"));
    add_offset_attr(c, "attrfloat", "float32", nullptr, nullptr, offsetof(t_obex_tester, attrfloat));
    class_attr_addattr_parse(c, "attrfloat", "default", gensym("float32"), 0, "27.");
    add_offset_attr(c, "attrsym", "symbol", nullptr, nullptr, offsetof(t_obex_tester, attrsym));

    // Only the category is dropped, so attrintarray still gets "anotherthing". The later clear
    // with a null name drops the rest before attratomarray is added.
    class_sticky_clear(c, gensym("sticky_attr"), gensym("category"));
    if (t_object *a = attr_offset_array_new("attrintarray", gensym("long"), kIntArrayMax, 0, nullptr, nullptr,
                                            offsetof(t_obex_tester, intcount), offsetof(t_obex_tester, attrintarray)))
        class_addattr(c, a);

    class_sticky_clear(c, gensym("sticky_attr"), nullptr);
    if (t_object *a = attr_offset_array_new("attratomarray", gensym("atom"), kAtomArrayMax, 0, nullptr, nullptr,
                                            offsetof(t_obex_tester, atomcount),
                                            offsetof(t_obex_tester, attratomarray)))
        class_addattr(c, a);
    // Parsed as four atoms of mixed kind: a symbol, an integer, a float and a symbol.
    class_attr_addattr_parse(c, "attratomarray", "default", gensym("atom"), 0, "wacky 2 39. stuff");
    double squiggle[2] = {1.5, 2.5};
    // The format letters take the arguments in turn: c the 7, D the count 2 with the squiggle
    // array, s the symbol and p the text.
    class_attr_addattr_format(c, "attratomarray", "squigglestuff", gensym("atom"), 0, "cDsp", 7, 2, squiggle,
                              gensym("squiggle"), "a b c");
    class_register(syms().nobox, c);
    s_tester = c;

    t_class *sub = class_new("obex_tester_subclass", as_method(subclass_new), nullptr,
                             sizeof(t_obex_tester_subclass), nullptr, A_GIMME, 0);
    if (!sub)
        return KERNEL_ERR_GENERIC;
    // Comes before the subclass's own methods, so that its "int" stands in place of the inherited
    // one, which object_super_method can still reach.
    class_subclass(c, sub);
    class_addmethod(sub, as_method(tester_bang), "fakebang", 0);
    class_addmethod(sub, as_method(subclass_int), "int", A_DEFLONG, 0);
    add_offset_attr(sub, "anotherattrint", "long", nullptr, nullptr,
                    offsetof(t_obex_tester_subclass, anotherattrint));
    class_register(syms().nobox, sub);
    s_subclass = sub;
    return KERNEL_ERR_NONE;
}
