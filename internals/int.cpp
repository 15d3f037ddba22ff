// int (alias i): keeps an integer, sends it on bang or when it changes at
// the left, and can pass it to the object bound to a name.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"
#include "internals/valuebox_common.h"

using namespace kiv::numbers;

namespace {

// Holds one integer in value and sends it from the single outlet. Numbers at the left are stored
// and sent at once, while in1 and set go through int_set and store silently. int_send hands the
// value to whatever a symbol names, without using the outlet.
struct t_int {
    t_object ob;
    t_atom_long value;
};

t_class *s_int_class = nullptr;

void int_bang(t_int *x) { outlet_int(x->ob.o_outlet, x->value); }

void int_int(t_int *x, t_atom_long n)
{
    x->value = n;
    int_bang(x);
}

void int_float(t_int *x, double f) { int_int(x, toInt(f)); }

void int_set(t_int *x, t_atom_long n) { x->value = n; }

void int_send(t_int *x, symbol *, long argc, t_atom *argv)
{
    // The name check comes first because argv[0] is read as a symbol below.
    if (!sendNameGiven(x, argc, argv))
        return;
    // An integer after the name is stored before sending: with 3 held, the arguments foo 5 store
    // and send 5, while foo alone sends 3.
    if (argc > 1 && argv[1].a_type == A_LONG)
        x->value = argv[1].a_w.w_long;
    sendIntTo(argv[0].a_w.w_sym, x->value);
}

void *int_new(t_atom_long n)
{
    auto *x = static_cast<t_int *>(object_alloc(s_int_class));
    if (!x)
        return nullptr;
    x->value = n;
    outlet_new(x, "int");
    intin(x, 1);
    return x;
}

} // namespace

extern "C" void int_initclass(void)
{
    if (s_int_class)
        return;
    t_class *c = class_new("int", as_method(&int_new), nullptr, sizeof(t_int), nullptr, A_DEFLONG, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&int_bang), "bang", 0);
    class_addmethod(c, as_method(&int_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&int_float), "float", A_FLOAT, 0);
    // The inlet made by intin(x, 1) delivers its integers as in1.
    class_addmethod(c, as_method(&int_set), "in1", A_LONG, 0);
    class_addmethod(c, as_method(&int_set), "set", A_LONG, 0);
    class_addmethod(c, as_method(&int_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(&valueAssist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("i"));
    s_int_class = c;
}
