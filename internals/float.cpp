// float (names f and float in the new-object table): keeps a double, sends
// it on bang or when it changes at the left, and can pass it to the object
// bound to a name.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"
#include "internals/valuebox_common.h"

using namespace kiv::numbers;

namespace {

// The box state: the object header, which has to lead, and the number held between messages.
struct t_float {
    t_object ob;
    double value;
};

messlist *s_float_class = nullptr;

// Sends without changing the value; the other left-inlet handlers end here.
void float_bang(t_float *x) { outlet_float(x->ob.o_outlet, x->value); }

// Stores before sending, so a bang coming back from what the outlet reaches already reads the new
// number.
void float_float(t_float *x, double f)
{
    x->value = f;
    float_bang(x);
}

void float_int(t_float *x, t_atom_long n) { float_float(x, double(n)); }

// Silent store, shared by the right inlet ("in1") and "set".
void float_set(t_float *x, double f) { x->value = f; }

void float_send(t_float *x, symbol *, long argc, t_atom *argv)
{
    // Must pass before argv[0] is read as a symbol below.
    if (!sendNameGiven(x, argc, argv))
        return;
    // An optional second atom replaces the value first. An integer goes through single precision:
    // 16777217 is stored as 16777216.
    if (argc > 1 && argv[1].a_type == A_FLOAT)
        x->value = argv[1].a_w.w_float;
    else if (argc > 1 && argv[1].a_type == A_LONG)
        x->value = double(float(argv[1].a_w.w_long));
    // The new value stays stored even if no object is bound to the name.
    t_object *o = boundObject(argv[0].a_w.w_sym);
    if (!o)
        return;
    t_atom a;
    atom_setfloat(&a, x->value);
    typedmess(o, gensym("float"), 1, &a);
}

void float_setupclass(long)
{
    c_new(gensym("float"), nullptr, sizeof(t_float), 0, 0);
    addbang(as_method(&float_bang));
    addint(as_method(&float_int));
    addfloat(as_method(&float_float));
    addmess(as_method(&float_set), "in1", A_FLOAT, 0);
    addmess(as_method(&float_set), "set", A_FLOAT, 0);
    addmess(as_method(&float_send), "send", A_GIMME, 0);
    addmess(as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    addmess(as_method(&valueAssist), "assist", A_CANT, 0);
}

} // namespace

extern "C" void *real_new(double f)
{
    auto *x = static_cast<t_float *>(box_obj_new(&s_float_class, as_method(&float_setupclass)));
    if (!x)
        return nullptr;
    x->value = f;
    outlet_new(x, "float");
    inlet4(x, x, "float", "in1");
    return x;
}
