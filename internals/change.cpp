// change: passes a number only when it differs from the last one, and
// reports transitions between zero and non-zero.
#include <cmath>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

// "+" selects kUp and "-" selects kDown, which report only the direction of a change; anything
// else is kPlain, which sends the number itself.
enum : char { kPlain = 0, kDown = 1, kUp = 2 };

struct t_change {
    t_object ob;
    char mode;
    // Tells whether last is non-zero. It must change together with last, or test would report
    // false transitions.
    char nonzero;
    // Fixed by the creation argument; when it is 0, incoming floats are made integers before they
    // are compared.
    char isfloat;
    t_atom last;
    t_outlet *out;
    t_outlet *rising;
    t_outlet *falling;
};

t_class *s_change_class = nullptr;

char modeOf(const t_atom *a)
{
    if (!a || a->a_type != A_SYM || !a->a_w.w_sym)
        return kPlain;
    if (a->a_w.w_sym == gensym("+"))
        return kUp;
    if (a->a_w.w_sym == gensym("-"))
        return kDown;
    return kPlain;
}

bool isNonzero(const t_atom &a)
{
    // NaN counts as non-zero.
    return a.a_type == A_FLOAT ? !(a.a_w.w_float == 0.0) : a.a_w.w_long != 0;
}

// 1 greater, -1 less, 0 equal or unordered.
int compare(const t_atom &v, const t_atom &last)
{
    // Two integers are compared as integers because a double cannot tell 9007199254740993 from
    // 9007199254740992.
    if (v.a_type == A_LONG && last.a_type == A_LONG)
        return v.a_w.w_long > last.a_w.w_long ? 1 : v.a_w.w_long < last.a_w.w_long ? -1 : 0;
    double a = atom_getfloat(&v), b = atom_getfloat(&last);
    return a > b ? 1 : a < b ? -1 : 0;
}

// The common path for int, float and set; quiet updates the stored state but sends nothing.
void test(t_change *x, const t_atom &v, bool quiet)
{
    int dir = compare(v, x->last);
    if (dir == 0)
        return;
    // The state is updated before any send, so a number fed back from an outlet is compared with
    // the new value and an equal one stops at the test above.
    x->last = v;
    bool wasNonzero = x->nonzero;
    x->nonzero = isNonzero(v);
    if (quiet)
        return;
    // The sends run from the right outlet to the left. From 0 to 5, rising sends 1 and then out
    // sends 5 in plain mode; from 5 to 7 only out sends.
    if (!x->nonzero && wasNonzero)
        outlet_int(x->falling, 1);
    if (x->nonzero && !wasNonzero)
        outlet_int(x->rising, 1);
    switch (x->mode) {
    case kUp:
        // A fall is silent here but still becomes the last value: after 5, a 2 sends nothing and a
        // following 4 sends 1.
        if (dir > 0)
            outlet_int(x->out, 1);
        break;
    case kDown:
        if (dir < 0)
            outlet_int(x->out, -1);
        break;
    default:
        if (v.a_type == A_FLOAT)
            outlet_float(x->out, v.a_w.w_float);
        else
            outlet_int(x->out, v.a_w.w_long);
        break;
    }
}

void change_int(t_change *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    test(x, a, false);
}

void change_float(t_change *x, double f)
{
    t_atom a;
    // In integer mode the conversion comes before the comparison, so 3.2 after 3 is no change.
    if (x->isfloat)
        atom_setfloat(&a, f);
    else
        atom_setlong(&a, toInt(f));
    test(x, a, false);
}

// Stores a number silently, including its zero state, so the next transition is measured from it.
// Other atoms are ignored.
void change_set(t_change *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    t_atom a;
    if (argv[0].a_type == A_LONG)
        atom_setlong(&a, argv[0].a_w.w_long);
    else if (argv[0].a_type == A_FLOAT && x->isfloat)
        atom_setfloat(&a, argv[0].a_w.w_float);
    else if (argv[0].a_type == A_FLOAT)
        atom_setlong(&a, toInt(argv[0].a_w.w_float));
    else
        return;
    test(x, a, true);
}

void change_mode(t_change *x, symbol *, long argc, t_atom *argv)
{
    x->mode = (argc > 0 && argv) ? modeOf(argv) : char(kPlain);
}

void change_assist(t_change *, void *, long msg, long arg, char *dst)
{
    static const char *const outs[] = {" Number if it Changes", " 1 for Logical Transition from 0 to Non-Zero",
                                       " 1 for Logical Transition from Non-Zero to 0"};
    if (msg == ASSIST_INLET)
        assistText(dst, " Repeated to Output if Number Changes");
    else if (arg >= 0 && arg < 3)
        assistText(dst, outs[arg]);
}

void *change_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_change *>(object_alloc(s_change_class));
    if (!x)
        return nullptr;
    atom_setlong(&x->last, 0);
    x->nonzero = 0;
    x->isfloat = 0;
    x->mode = kPlain;
    if (argc > 0 && argv) {
        // A leading number gives the starting value and the number type, with the mode second;
        // otherwise the first argument is itself the mode and the start stays integer 0.
        if (argv[0].a_type == A_LONG || argv[0].a_type == A_FLOAT) {
            x->last = argv[0];
            x->isfloat = argv[0].a_type == A_FLOAT;
            x->nonzero = isNonzero(argv[0]);
            if (argc > 1)
                x->mode = modeOf(argv + 1);
        } else {
            x->mode = modeOf(argv);
        }
    }
    // Created right to left, so out, made last, is the leftmost outlet, as the assist texts number
    // them. It has no fixed type because it carries integers or floats.
    x->falling = outlet_new(x, "int");
    x->rising = outlet_new(x, "int");
    x->out = outlet_new(x, nullptr);
    return x;
}

} // namespace

extern "C" void change_initclass(void)
{
    if (s_change_class)
        return;
    t_class *c = class_new("change", as_method(&change_new), nullptr, sizeof(t_change), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&change_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&change_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(&change_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(&change_mode), "mode", A_GIMME, 0);
    class_addmethod(c, as_method(&change_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_change_class = c;
}
