// Placeholder objects: they keep the place of an object whose class could
// not be made, swallow every message, and grow ports for the cords that name them.
#include "kiv/jboxports.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/boxtext.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

#include <cstddef>
#include <cstring>
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

// Both pointers stay null until jbogus_initclass has registered the classes, and each is set only
// once class_register has succeeded. The constructors read null as "no class to allocate from" and
// answer null themselves, and a later initclass call tries again.
t_class *s_jbogus_class = nullptr;
t_class *s_juibogus_class = nullptr;

// Flags for a placeholder box: drawfirstin, no border, growboth.
constexpr long kPlaceholderBoxFlags = 0x4b;

// The detour through void (*)() drops the real signature, so the compiler no longer checks
// handlers against their registration. The argument types listed in class_addmethod must be kept
// in step with the function by hand.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// One empty handler per argument shape, so that each typed message reaches a function with the
// signature its registration declares.
void swallow(t_object *) {}
void swallowLong(t_object *, t_atom_long) {}
void swallowFloat(t_object *, double) {}
void swallowAtoms(t_object *, symbol *, long, t_atom *) {}

// The first word of the holding box's text, else the class name.
symbol *jbogus_helpname(t_object *x)
{
    // The "#B" entry leads from the object to the box that holds it. The text counts only when its
    // first atom is a symbol: a box reading "5 foo" gets the class name instead.
    t_object *box = nullptr;
    if (object_obex_lookup(x, sym<"#B">(), &box) == 0 && box) {
        t_jbox *b = reinterpret_cast<t_jbox *>(box);
        if (b->textfield && b->boxtext && b->boxtext->a_argc > 0 && atom_gettype(b->boxtext->a_argv) == A_SYM)
            return atom_getsym(b->boxtext->a_argv);
    }
    return sym<"jbogus">();
}

void *jbogus_new_imp() { return s_jbogus_class ? object_alloc(s_jbogus_class) : nullptr; }

// Ports count from 0, so the valid range is 0 to JBOGUS_MAXPORTS - 1. A negative number is refused
// silently, while one that is too large also posts an error on the box.
bool checkPortNumber(t_object *box, long n, const char *what)
{
    if (n < 0)
        return false;
    if (n >= JBOGUS_MAXPORTS) {
        object_error(box, "placeholder cannot have %s %ld: at most %d", what, n, JBOGUS_MAXPORTS);
        return false;
    }
    return true;
}

// The buffer must have room for MAX_FILENAME_CHARS characters, since that is the limit handed to
// the copy.
void juibogus_helpname(t_juibogus *x, char *buf)
{
    if (buf)
        strncpy_zero(buf, x->realclass ? x->realclass->name : "", MAX_FILENAME_CHARS);
}

// The answer is null while no "realclass" value has been set, so the sender must be ready for
// that.
void juibogus_postname(t_juibogus *x, symbol **name)
{
    if (name)
        *name = x->realclass;
}

// The value an unknown key keeps, as atoms that stay valid after the box
// dictionary is gone. Sub-dictionaries are left out: the dictionary writer
// would take ownership of an object value it is handed.
bool keptValue(t_dictionary *d, symbol *key, long *ac, t_atom **av, t_atom *one)
{
    if (dictionary_entryisdictionary(d, key))
        return false;
    // A string becomes an interned symbol stored in the caller's own atom. *av then points at that
    // atom, so `one` must live as long as the value is in use.
    if (dictionary_entryisstring(d, key)) {
        const char *text = nullptr;
        dictionary_getstring(d, key, &text);
        atom_setsym(one, gensym(text ? text : ""));
        *ac = 1;
        *av = one;
        return true;
    }
    if (dictionary_getatoms(d, key, ac, av) != KERNEL_ERR_NONE)
        return false;
    // A single object atom anywhere in the list rejects the whole value, for the same ownership
    // reason as a sub-dictionary.
    for (long i = 0; i < *ac; ++i)
        if (atom_gettype(*av + i) == A_OBJ)
            return false;
    return true;
}

// Keys no attribute answers become instance attributes written back on save.
void addKeptAttributes(t_juibogus *p, t_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        return;
    // Every way of giving up on a key is a `continue`, never a return, so that the key array is
    // still released after the loop.
    for (long i = 0; i < n; ++i) {
        symbol *key = keys[i];
        // A write-only box attribute ("size", "position") would not write the
        // key back: only readable ones stand for it.
        if (!key || key == sym<"arguments">() || key == sym<"#P">() ||
            (object_attr_get(p, key) && object_attr_usercanget(p, key)))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        t_atom one;
        if (!keptValue(d, key, &ac, &av, &one))
            continue;
        t_object *attr = attribute_new_atoms(key->name, nullptr, 0, ac, av);
        if (!attr)
            continue;
        // An attribute the object did not accept still belongs to this function and has to be
        // freed here.
        if (object_addattr(p, attr) != KERNEL_ERR_NONE) {
            object_free(attr);
            continue;
        }
        // "save" is what gets the value written back with the box, and "bogus" marks the attribute
        // as one made up for an unknown key.
        object_attr_addattr_parse(p, key->name, "save", sym<"char">(), 0, "1");
        object_attr_addattr_parse(p, key->name, "bogus", sym<"char">(), 0, "1");
    }
    dictionary_freekeys(d, n, keys);
}

void makePlaceholderBoxClass()
{
    t_class *c = class_new("juibogus", asMethod(juibogus_new), asMethod(juibogus_free), sizeof(t_juibogus),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    // juibogus_new takes its settings from a dictionary passed as the first atom, and this flag
    // declares that form of arguments.
    c->c_flags |= class_flag_dictionary_args;
    class_setnoinlet(c);
    jbox_initclass(c, 0);
    // As a real class attribute, "realclass" is filled from the box dictionary by
    // attr_dictionary_process and needs no kept copy of the key.
    if (t_object *rc = attr_offset_new("realclass", sym<"symbol">(), 0, nullptr, nullptr,
                                       offsetof(t_juibogus, realclass)))
        class_addattr(c, rc);
    class_addmethod(c, asMethod(swallowLong), "int", A_LONG, 0);
    class_addmethod(c, asMethod(swallowFloat), "float", A_FLOAT, 0);
    class_addmethod(c, asMethod(swallow), "bang", 0);
    class_addmethod(c, asMethod(swallowAtoms), "list", A_GIMME, 0);
    class_addmethod(c, asMethod(swallowAtoms), "anything", A_GIMME, 0);
    class_addmethod(c, asMethod(swallow), "mousedown", A_CANT, 0);
    class_addmethod(c, asMethod(juibogus_postname), "postname", A_CANT, 0);
    class_addmethod(c, asMethod(juibogus_helpname), "helpname", A_CANT, 0);
    // On failure the class is freed and the static pointer stays null, so nothing can be allocated
    // from a class that is gone.
    if (class_register(sym<"box">(), c) != 0) {
        class_free(c);
        return;
    }
    s_juibogus_class = c;
}

} // namespace

extern "C" {

void *juibogus_new(symbol *, long argc, t_atom *argv)
{
    t_dictionary *d = reinterpret_cast<t_dictionary *>(object_dictionaryarg(argc, argv));
    // The first atom must hold the dictionary object itself, because jbox_new is given the same
    // argc and argv further down.
    if (!d || !s_juibogus_class || !argv || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *p = static_cast<t_juibogus *>(object_alloc(s_juibogus_class));
    if (!p)
        return nullptr;
    p->realclass = nullptr;
    if (jbox_new(&p->b, kPlaceholderBoxFlags, argc, argv) != 0 || !p->b.patcher) {
        object_free(p);
        return nullptr;
    }
    // The box is its own object. The port functions below read this field, so the inlets and
    // outlets they add land on the box itself.
    p->b.object = &p->b.b_ob;
    // Order matters: the kept attributes are added first, then the dictionary is applied to the
    // object with its full set of attributes, and jbox_ready comes last, when all values are in
    // place.
    addKeptAttributes(p, d);
    attr_dictionary_process(p, &d->d_obj);
    jbox_ready(&p->b);
    return p;
}

void juibogus_free(t_juibogus *x)
{
    if (!x)
        return;
    jbox_free(&x->b);
}

void jbogus_initclass(void)
{
    // The two classes are guarded separately, so calling this repeatedly is cheap and a failure of
    // one does not keep the other from being made.
    if (!s_juibogus_class)
        makePlaceholderBoxClass();
    if (s_jbogus_class)
        return;
    t_class *c = class_new("jbogus", asMethod(jbogus_new_imp), nullptr, sizeof(t_object), nullptr, 0);
    if (!c)
        return;
    class_setnoinlet(c);
    class_addmethod(c, asMethod(swallowLong), "int", A_LONG, 0);
    class_addmethod(c, asMethod(swallowFloat), "float", A_FLOAT, 0);
    class_addmethod(c, asMethod(swallow), "bang", 0);
    class_addmethod(c, asMethod(swallowAtoms), "list", A_GIMME, 0);
    class_addmethod(c, asMethod(swallowAtoms), "anything", A_GIMME, 0);
    class_addmethod(c, asMethod(jbogus_helpname), "helpname", A_CANT, 0);
    if (class_register(sym<"box">(), c) != 0) {
        class_free(c);
        return;
    }
    s_jbogus_class = c;
}

t_object *jbogus_new(void)
{
    jbogus_initclass();
    return static_cast<t_object *>(jbogus_new_imp());
}

void *jbogus_makeinlet(t_object *box, long n)
{
    t_object *obj = box ? reinterpret_cast<t_jbox *>(box)->object : nullptr;
    if (!obj || !checkPortNumber(box, n, "inlet"))
        return nullptr;
    // The box's inlet 0 is the object itself when it draws its first inlet.
    long extras = n + 1 - (reinterpret_cast<t_jbox *>(box)->drawfirstin ? 1 : 0);
    // Inlets are appended until number n exists. For n = 2 the object needs 2 extras when the box
    // draws its first inlet and 3 when it does not; for n = 0 with a drawn first inlet the loop
    // does nothing. Asking again for an existing inlet adds none.
    while (inlet_count(obj) < extras)
        if (!inlet_append(obj, obj, nullptr, nullptr))
            return nullptr;
    // The box has to take in the new ports before it is asked for one of them by number.
    jbox_io(box);
    return jbox_getinlet(box, n);
}

void *jbogus_makeoutlet(t_object *box, long n)
{
    t_object *obj = box ? reinterpret_cast<t_jbox *>(box)->object : nullptr;
    if (!obj || !checkPortNumber(box, n, "outlet"))
        return nullptr;
    // Outlets have no implicit first one, so there is no offset here: n = 2 on an object with one
    // outlet appends two, giving outlets 0 to 2.
    while (outlet_count(obj) <= n)
        if (!outlet_append(obj, nullptr, nullptr))
            return nullptr;
    jbox_io(box);
    return outlet_nth(obj, n);
}

} // extern "C"
