// abs: the absolute value of each number, as an integer or, after a float
// argument, as a float.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

// The mode is fixed when the box is made; both number handlers branch on it, so it has to agree
// with the outlet type chosen in abs_new.
enum : char { kIntMode = 1, kFloatMode = 2 };

struct t_abs {
    t_object ob;
    char mode;
    t_outlet *out;
};

t_class *s_abs_class = nullptr;

// The lowest integer has no positive counterpart and is sent unchanged.
t_atom_long absInt(t_atom_long n) { return (n < 0 && n != INT64_MIN) ? -n : n; }

// -0.0 becomes 0.0; NaN passes unchanged.
double absFloat(double f)
{
    if (f < 0)
        return -f;
    // -0.0 fails the test above but compares equal to 0 here, so the literal replaces it; NaN
    // fails both comparisons.
    return f == 0 ? 0.0 : f;
}

void abs_int(t_abs *x, t_atom_long n)
{
    if (x->mode == kFloatMode) {
        // The integer is narrowed to single precision before its sign is dropped, so 16777217 goes
        // out as 16777216.0.
        float f = float(n);
        outlet_float(x->out, double(f < 0 ? -f : f));
    } else {
        outlet_int(x->out, absInt(n));
    }
}

void abs_float(t_abs *x, double f)
{
    if (x->mode == kFloatMode)
        outlet_float(x->out, absFloat(f));
    else
        outlet_int(x->out, absInt(toInt(f)));
}

void abs_assist(t_abs *, void *, long msg, long, char *dst)
{
    assistText(dst, msg == ASSIST_INLET ? " Input for Absolute Value" : " Absolute Value of Input");
}

void *abs_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_abs *>(object_alloc(s_abs_class));
    if (!x)
        return nullptr;
    // Only a float as the first argument selects float mode; an integer, a symbol or no argument
    // gives integer mode.
    x->mode = (argc > 0 && argv && argv[0].a_type == A_FLOAT) ? kFloatMode : kIntMode;
    x->out = outlet_new(x, x->mode == kFloatMode ? "float" : "int");
    return x;
}

} // namespace

extern "C" void abs_initclass(void)
{
    // The pointer is set only after registration, so a repeated call stops here and a failed
    // class_new can be tried again.
    if (s_abs_class)
        return;
    t_class *c = class_new("abs", as_method(&abs_new), nullptr, sizeof(t_abs), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&abs_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&abs_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(&abs_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_abs_class = c;
}
