// random: integers from 0 below a range, drawn from a seeded generator of
// its own so that a seed always gives the same sequence.
#include <cstdint>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacycompat.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

constexpr int kTableSize = 32;

struct t_random {
    t_object ob;
    t_int32 range;
    t_int32 state;
    t_int32 table[kTableSize];
    t_int32 last;
};

t_class *s_random_class = nullptr;

// A range past the 32-bit limit is held at the limit rather than cut to its
// low bits, which could make it zero or negative.
t_int32 rangeOf(t_atom_long n) { return n <= 1 ? 1 : n > INT32_MAX ? INT32_MAX : t_int32(n); }

void random_seed(t_random *x, t_atom_long n)
{
    t_int32 seed = t_int32(uint32_t(uint64_t(n)));
    if (seed != 0) {
        x->state = t_int32(0u - uint32_t(seed));
    } else {
        // From the tick count: one draw into the object's own table.
        t_int32 temp = t_int32(0u - uint32_t(UniqueTickCount()));
        t_int32 last = 0;
        t_int32 drawn = ran1s(&temp, x->table, &last);
        x->state = -drawn;
    }
    x->last = 0;
}

void random_bang(t_random *x)
{
    int64_t r = ran1s(&x->state, x->table, &x->last);
    int64_t a = x->range;
    int64_t v = a > 32766 ? r % a : (a * (r % 32767)) >> 15;
    outlet_int(x->ob.o_outlet, v);
}

void random_in1(t_random *x, t_atom_long n) { x->range = rangeOf(n); }

void random_assist(t_random *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " Causes Random Number Output" : " Set the Random Number Range");
    else
        assistText(dst, " Random Number Output");
}

void *random_new(t_atom_long range, t_atom_long seed)
{
    auto *x = static_cast<t_random *>(object_alloc(s_random_class));
    if (!x)
        return nullptr;
    outlet_new(x, "int");
    intin(x, 1);
    x->range = rangeOf(range);
    for (t_int32 &slot : x->table)
        slot = 0;
    random_seed(x, seed);
    return x;
}

} // namespace

extern "C" void random_initclass(void)
{
    if (s_random_class)
        return;
    t_class *c = class_new("random", as_method(&random_new), nullptr, sizeof(t_random), nullptr, A_DEFLONG,
                           A_DEFLONG, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&random_bang), "bang", 0);
    class_addmethod(c, as_method(&random_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(&random_seed), "seed", A_LONG, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(&random_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_random_class = c;
}
