// accum: a value that the middle inlet adds to and the right inlet
// multiplies; one double for both modes, so the integer mode keeps the
// fraction gathered by multiplication and rounds only on output.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

struct t_accum {
    t_object ob;
    t_outlet *out;
    t_inlet *in1;
    t_inlet *in2;
    // As a double it holds integers exactly only up to 2^53; larger ones are rounded when stored.
    double value;
    // Set once in accum_new; it decides the outlet type, the message of the middle inlet and how
    // bang and set treat fractions.
    char isfloat;
};

t_class *s_accum_class = nullptr;

// Half away from zero.
t_atom_long rounded(double v) { return v >= 0 ? toInt(v + 0.5) : toInt(v - 0.5); }

// The shared output path: the left inlet stores and then calls it, while the other inlets change
// the value silently. In integer mode a value of 5 multiplied by 0.5 is held as 2.5 and sent as 3;
// multiplied by 2 it is 5 again.
void accum_bang(t_accum *x)
{
    if (x->isfloat)
        outlet_float(x->out, x->value);
    else
        outlet_int(x->out, rounded(x->value));
}

void accum_int(t_accum *x, t_atom_long n)
{
    x->value = double(n);
    accum_bang(x);
}

void accum_float(t_accum *x, double f)
{
    // The fraction is kept in integer mode too, so 2.4 is sent as 2 but later additions start from
    // 2.4.
    x->value = f;
    accum_bang(x);
}

// Replaces the value without output and reads only the first atom; a missing or non-numeric one
// resets it to 0. In integer mode 2.6 is stored as 3, where accum_float would keep 2.6.
void accum_set(t_accum *x, symbol *, long argc, t_atom *argv)
{
    // In integer mode a float becomes an integer the way output rounds it.
    if (argc < 1 || !argv)
        x->value = 0;
    else if (argv[0].a_type == A_LONG)
        x->value = double(argv[0].a_w.w_long);
    else if (argv[0].a_type == A_FLOAT)
        x->value = x->isfloat ? argv[0].a_w.w_float : double(rounded(argv[0].a_w.w_float));
    else
        x->value = 0;
}

void accum_in1(t_accum *x, t_atom_long n) { x->value += double(n); }
void accum_ft1(t_accum *x, double f) { x->value += f; }
// The factor is a float in both modes, so an integer accumulator can be scaled by a fraction.
void accum_in2(t_accum *x, double f) { x->value *= f; }

void accum_assist(t_accum *, void *, long msg, long arg, char *dst)
{
    if (msg != ASSIST_INLET)
        assistText(dst, " Accumulator Output");
    else if (arg == 0)
        assistText(dst, " int Sets and Outputs Value, bang Outputs Value");
    else if (arg == 1)
        assistText(dst, " Add Input to Current Value");
    else
        assistText(dst, " Multiplies Current Value by Input");
}

void *accum_new(symbol *, long argc, t_atom *argv)
{
    bool isfloat = false;
    double value = 0;
    // The argument is checked before the object is allocated, so a bad type can return without
    // anything to release.
    if (argc > 0 && argv) {
        if (argv[0].a_type == A_LONG) {
            value = double(argv[0].a_w.w_long);
        } else if (argv[0].a_type == A_FLOAT) {
            isfloat = true;
            value = argv[0].a_w.w_float;
        } else {
            kiv_error("accum: bad input arg");
            return nullptr;
        }
    }
    auto *x = static_cast<t_accum *>(object_alloc(s_accum_class));
    if (!x)
        return nullptr;
    x->value = value;
    x->isfloat = isfloat;
    x->out = outlet_new(x, isfloat ? "float" : "int");
    // The message names given to the inlets must match those registered in accum_initclass, and
    // the middle inlet picks "ft1" or "in1" by mode.
    x->in2 = inlet4(x, x, "float", "in2");
    x->in1 = isfloat ? inlet4(x, x, "float", "ft1") : inlet4(x, x, "int", "in1");
    return x;
}

} // namespace

extern "C" void accum_initclass(void)
{
    if (s_accum_class)
        return;
    t_class *c = class_new("accum", as_method(&accum_new), nullptr, sizeof(t_accum), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&accum_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&accum_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(&accum_bang), "bang", 0);
    class_addmethod(c, as_method(&accum_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(&accum_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(&accum_ft1), "ft1", A_FLOAT, 0);
    class_addmethod(c, as_method(&accum_in2), "in2", A_FLOAT, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(&accum_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_accum_class = c;
}
