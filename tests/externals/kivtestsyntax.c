/* A small external object teaching the code editors a function name, as
   external objects do: "kivtestsyntax SYNTAX NAME KIND" calls syntax_addtoken
   with its arguments when it is made. */
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syntax.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    t_object ob;
} t_kivtestsyntax;

static t_class *s_class = 0;

static void *kivtestsyntax_new(t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_kivtestsyntax *x = (t_kivtestsyntax *)object_alloc(s_class);
    if (!x)
        return 0;
    if (argc >= 3 && atom_gettype(argv) == A_SYM && atom_gettype(argv + 1) == A_SYM) {
        syntax_addtoken(atom_getsym(argv), atom_getsym(argv + 1)->name, (long)atom_getlong(argv + 2));
        object_post((t_object *)x, "added %s", atom_getsym(argv + 1)->name);
    }
    return x;
}

KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new("kivtestsyntax", (method)kivtestsyntax_new, 0, sizeof(t_kivtestsyntax), 0, A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
