/* A parameter-capable external object for the tests: "kivparamext" keeps
   one number. Its "int", "float" and "set" messages are registered through
   class_parameter_addmethod with pre and post methods, and each of them,
   and each setvalueof the parameter system hands it, posts a line. Its
   instances are float parameters unless the saved settings say otherwise. */
#include <stdio.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    t_object ob;
    double value;
} t_kivparamext;

static t_class *s_class = 0;
static t_int32 s_paramtype = 0;

static void *kivparamext_new(t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    (void)argc;
    (void)argv;
    t_kivparamext *x = (t_kivparamext *)object_alloc(s_class);
    if (x)
        x->value = 0;
    return x;
}

static void kivparamext_int(t_kivparamext *x, t_atom_long n) { object_post((t_object *)x, "int %lld", (long long)n); }

static t_atom_long kivparamext_int_pre(t_kivparamext *x, t_atom_long n)
{
    object_post((t_object *)x, "pre int %lld", (long long)n);
    return n;
}

static void kivparamext_int_post(t_kivparamext *x, t_atom_long n)
{
    object_post((t_object *)x, "post int %lld", (long long)n);
    object_attr_setlong(x, gensym("valueof"), n);
}

static void kivparamext_float(t_kivparamext *x, double f) { object_post((t_object *)x, "float %g", f); }

/* Doubles what arrives: the post method then sees the doubled number. */
static double kivparamext_float_pre(t_kivparamext *x, double f)
{
    object_post((t_object *)x, "pre float %g", f);
    return f * 2;
}

static void kivparamext_float_post(t_kivparamext *x, double f)
{
    object_post((t_object *)x, "post float %g", f);
    object_attr_setfloat(x, gensym("valueof"), f);
}

/* "set" without pre or post: the wrapped default sets valueof itself. */
static void kivparamext_set(t_kivparamext *x, t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    object_post((t_object *)x, "set %g", argc > 0 ? atom_getfloat(argv) : 0.);
}

static long kivparamext_getvalueof(t_kivparamext *x, long *argc, t_atom **argv)
{
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc))
        return -1;
    atom_setfloat(*argv, x->value);
    *argc = 1;
    return 0;
}

static long kivparamext_setvalueof(t_kivparamext *x, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return -1;
    x->value = atom_getfloat(argv);
    object_post((t_object *)x, "setvalueof %g", x->value);
    return 0;
}

KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c =
        class_new("kivparamext", (method)kivparamext_new, 0, sizeof(t_kivparamext), 0, A_GIMME, 0);
    class_parameter_addmethod(c, (method)kivparamext_int, "int", PARAMETER_METHOD_FLAG_PRE | PARAMETER_METHOD_FLAG_POST,
                              (method)kivparamext_int_pre, (method)kivparamext_int_post, A_LONG, 0);
    class_parameter_addmethod(c, (method)kivparamext_float, "float",
                              PARAMETER_METHOD_FLAG_PRE | PARAMETER_METHOD_FLAG_POST, (method)kivparamext_float_pre,
                              (method)kivparamext_float_post, A_FLOAT, 0);
    class_parameter_addmethod(c, (method)kivparamext_set, "set", 0, A_GIMME, 0);
    class_addmethod(c, (method)kivparamext_getvalueof, "getvalueof", A_CANT, 0);
    class_addmethod(c, (method)kivparamext_setvalueof, "setvalueof", A_CANT, 0);
    /* No object: the class's table never frees it. */
    class_extra_store(c, gensym("paramtype"), (t_object *)&s_paramtype);
    class_register(gensym("box"), c);
    s_class = c;
}
