// swap and fswap (one class, "swap"): a number at the left leaves by the
// right outlet, then the stored right number leaves by the left outlet.
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

// Keeps two numbers, each an integer or a float, and sends them out crossed over. A value at the
// left inlet is stored and triggers both outputs, while one at the right inlet is only stored. The
// union carries no type of its own: the flags in t_swap, fixed when the object is made, tell which
// member is valid, and storing, sending and the choice of inlets and outlets must agree with them.
union Number {
    t_atom_long i;
    double f;
};

struct t_swap {
    t_object ob;
    Number left;
    Number right;
    short leftfloat;
    short rightfloat;
    t_outlet *rightout;
};

messlist *s_swap_class = nullptr;

void send(t_outlet *o, const Number &v, short isfloat)
{
    if (isfloat)
        outlet_float(o, v.f);
    else
        outlet_int(o, v.i);
}

void swap_bang(t_swap *x)
{
    // With 3 at the left and 5 stored at the right, 3 leaves by the right outlet first, then 5 by
    // the left. The right number is read only after the first send returns.
    send(x->rightout, x->left, x->leftfloat);
    send(x->ob.o_outlet, x->right, x->rightfloat);
}

void swap_int(t_swap *x, t_atom_long n)
{
    // The incoming number is converted to the object's own left type, so the union member written
    // is the one that send reads.
    if (x->leftfloat)
        x->left.f = double(n);
    else
        x->left.i = n;
    swap_bang(x);
}

void swap_float(t_swap *x, double f)
{
    if (x->leftfloat)
        x->left.f = f;
    else
        x->left.i = toInt(f);
    swap_bang(x);
}

// Neither setter looks at rightfloat. They rely on make having created a right inlet of the
// matching type, since send picks the union member by that flag.
void swap_in1(t_swap *x, t_atom_long n) { x->right.i = n; }
void swap_ft1(t_swap *x, double f) { x->right.f = f; }

void swap_assist(t_swap *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " Sets Value for Right Outlet, Causes Output" : " Sets Value for Left Outlet");
    else
        assistText(dst, arg == 0 ? " Value From Right Inlet" : " Value From Left Inlet");
}

void swap_setupclass(long)
{
    c_new(gensym("swap"), nullptr, sizeof(t_swap), 0, 0);
    addbang(as_method(&swap_bang));
    addint(as_method(&swap_int));
    addfloat(as_method(&swap_float));
    addinx(as_method(&swap_in1), 1);
    addftx(as_method(&swap_ft1), 1);
    addmess(as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    addmess(as_method(&swap_assist), "assist", A_CANT, 0);
}

void *make(long argc, t_atom *argv, bool leftfloat)
{
    if (argc > 1)
        kiv_warn("swap: too many arguments");
    auto *x = static_cast<t_swap *>(box_obj_new(&s_swap_class, as_method(&swap_setupclass)));
    if (!x)
        return nullptr;
    x->leftfloat = leftfloat;
    x->rightfloat = 0;
    x->right.i = 0;
    if (leftfloat)
        x->left.f = 0;
    else
        x->left.i = 0;
    // Only the first argument counts, and its type fixes the right side for good: 5.0 gives a
    // float inlet and outlet, 5 an integer pair. No argument, or a symbol, leaves integer 0.
    if (argc > 0 && argv && argv[0].a_type == A_FLOAT) {
        x->rightfloat = 1;
        x->right.f = argv[0].a_w.w_float;
        floatin(x, 1);
    } else {
        if (argc > 0 && argv && argv[0].a_type == A_LONG)
            x->right.i = argv[0].a_w.w_long;
        intin(x, 1);
    }
    // The types cross over as the values do: the right outlet follows the left number, the left
    // outlet the right one.
    x->rightout = outlet_new(x, leftfloat ? "float" : "int");
    outlet_new(x, x->rightfloat ? "float" : "int");
    return x;
}

} // namespace

extern "C" {

void *swap_new(symbol *, long argc, t_atom *argv) { return make(argc, argv, false); }
void *fswap_new(symbol *, long argc, t_atom *argv) { return make(argc, argv, true); }

} // extern "C"
