/* A small external object for the tests: "kivtestext N" adds N to every int
   it receives, posts the sum and sends it out of its outlet. */
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    t_object ob;
    t_atom_long addend;
    void *out;
} t_kivtestext;

static t_class *s_class = 0;

static void *kivtestext_new(t_atom_long addend)
{
    t_kivtestext *x = (t_kivtestext *)object_alloc(s_class);
    if (!x)
        return 0;
    x->addend = addend;
    x->out = outlet_new(x, 0);
    object_post((t_object *)x, "made with %lld", (long long)addend);
    return x;
}

static void kivtestext_int(t_kivtestext *x, t_atom_long n)
{
    object_post((t_object *)x, "%lld", (long long)(n + x->addend));
    outlet_int((t_outlet *)x->out, n + x->addend);
}

#ifndef KIVTEST_NOMAIN
KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new("kivtestext", (method)kivtestext_new, 0, sizeof(t_kivtestext), 0, A_DEFLONG, 0);
    class_addmethod(c, (method)kivtestext_int, "int", A_LONG, 0);
    class_register(gensym("box"), c);
    s_class = c;
    post("kivtestext: loaded");
}
#else
KIVTEST_EXPORT void kivtestext_setup(void) { (void)kivtestext_new; (void)kivtestext_int; }
#endif
