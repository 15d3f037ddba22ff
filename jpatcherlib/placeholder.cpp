// Placeholder objects: they keep the place of an object whose class could
// not be made, swallow every message, and grow ports for the cords that name them.
#include "kiv/jboxports.h"

#include "kiv/atom.h"
#include "kiv/boxtext.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

#include <cstring>

namespace {

// Stays null until jbogus_initclass has registered the class, and jbogus_new_imp then returns null
// instead of allocating.
t_class *s_jbogus_class = nullptr;

template <typename F>
method asMethod(F *f)
{
    // The signature is lost in this cast, so the argument types given to class_addmethod have to
    // match the parameters of the handler passed here.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

void swallow(t_object *) {}
void swallowLong(t_object *, t_atom_long) {}
void swallowFloat(t_object *, double) {}
void swallowAtoms(t_object *, symbol *, long, t_atom *) {}

// The first word of the holding box's text, else the class name.
symbol *jbogus_helpname(t_object *x)
{
    t_object *box = nullptr;
    if (object_obex_lookup(x, gensym("#B"), &box) == 0 && box) {
        t_jbox *b = reinterpret_cast<t_jbox *>(box);
        // The first atom counts only when it is a symbol: text such as "foo 1 2" gives foo, while
        // empty text or text that starts with a number falls through to "jbogus".
        if (b->textfield && b->boxtext && b->boxtext->a_argc > 0 && atom_gettype(b->boxtext->a_argv) == A_SYM)
            return atom_getsym(b->boxtext->a_argv);
    }
    return gensym("jbogus");
}

void *jbogus_new_imp() { return s_jbogus_class ? object_alloc(s_jbogus_class) : nullptr; }

bool checkPortNumber(t_object *box, long n, const char *what)
{
    if (n < 0)
        return false;
    // Port numbers count from 0, so the highest one accepted is JBOGUS_MAXPORTS - 1. A negative
    // number is refused above without a message.
    if (n >= JBOGUS_MAXPORTS) {
        object_error(box, "placeholder cannot have %s %ld: at most %d", what, n, JBOGUS_MAXPORTS);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void jbogus_initclass(void)
{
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
    if (class_register(CLASS_BOX, c) != 0) {
        class_free(c);
        return;
    }
    // Set only once registration has succeeded; after a failure it is still null, so the next call
    // tries again.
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
    // Appends until index n exists: with one inlet and n = 3, three are added, making four. When n
    // already exists nothing is added.
    while (inlet_count(obj) <= n)
        if (!inlet_append(obj, obj, nullptr, nullptr))
            return nullptr;
    jbox_io(box);
    return jbox_getinlet(box, n);
}

void *jbogus_makeoutlet(t_object *box, long n)
{
    t_object *obj = box ? reinterpret_cast<t_jbox *>(box)->object : nullptr;
    if (!obj || !checkPortNumber(box, n, "outlet"))
        return nullptr;
    while (outlet_count(obj) <= n)
        if (!outlet_append(obj, nullptr, nullptr))
            return nullptr;
    // Runs after the object's outlets have grown. The outlet itself is then taken from the object,
    // whereas jbogus_makeinlet asks the box.
    jbox_io(box);
    return outlet_nth(obj, n);
}

} // extern "C"
