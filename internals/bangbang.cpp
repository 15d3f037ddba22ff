// bangbang (alias b): any message becomes a bang out of every outlet, from
// the rightmost to the leftmost.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

// The limit also keeps the count well inside the short that stores it.
constexpr long kMaxOutlets = 40;

struct t_bangbang {
    t_object ob;
    short count;
    // An array of count pointers owned by the object and released in bangbang_free.
    t_outlet **outlets;
};

t_class *s_bangbang_class = nullptr;

void bangbang_bang(t_bangbang *x)
{
    // The highest index is the rightmost outlet, so counting down gives the right-to-left order.
    for (long i = x->count - 1; i >= 0; i--)
        outlet_bang(x->outlets[i]);
}

void bangbang_int(t_bangbang *x, t_atom_long) { bangbang_bang(x); }
void bangbang_float(t_bangbang *x, double) { bangbang_bang(x); }
void bangbang_anything(t_bangbang *x, symbol *, long, t_atom *) { bangbang_bang(x); }

// With a single outlet, index 0 is also count - 1, and the earlier test gives it the "First bang"
// text.
void bangbang_assist(t_bangbang *x, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, "Any Message, Repeated as One or More bangs");
    else if (arg == x->count - 1)
        assistText(dst, "First bang Output");
    else if (arg == 0)
        assistText(dst, "Last bang Output");
    else
        assistText(dst, "bang Output After Right Outlet");
}

void bangbang_free(t_bangbang *x)
{
    if (x->outlets)
        sysmem_freeptr(x->outlets);
}

void *bangbang_new(t_atom_long n)
{
    // Zero, which is also what a missing argument yields, and negative numbers give two outlets;
    // 100 is cut to 40.
    long count = n <= 0 ? 2 : n > kMaxOutlets ? kMaxOutlets : long(n);
    // The array comes before the object, so a failed allocation leaves no object with a missing
    // array; if the object then fails, the array is freed by hand.
    auto *outlets = reinterpret_cast<t_outlet **>(sysmem_newptrclear(long(sizeof(t_outlet *)) * count));
    if (!outlets)
        return nullptr;
    auto *x = static_cast<t_bangbang *>(object_alloc(s_bangbang_class));
    if (!x) {
        sysmem_freeptr(outlets);
        return nullptr;
    }
    x->count = short(count);
    x->outlets = outlets;
    // Outlets are created from the last index down, which puts index 0 leftmost; bangbang_bang and
    // the assist texts rely on this numbering.
    for (long i = count - 1; i >= 0; i--)
        x->outlets[i] = bangout(x);
    return x;
}

} // namespace

extern "C" void bangbang_initclass(void)
{
    if (s_bangbang_class)
        return;
    t_class *c = class_new("bangbang", as_method(&bangbang_new), as_method(&bangbang_free), sizeof(t_bangbang),
                           nullptr, A_DEFLONG, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&bangbang_bang), "bang", 0);
    class_addmethod(c, as_method(&bangbang_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&bangbang_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(&bangbang_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(&bangbang_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("b"));
    s_bangbang_class = c;
}
