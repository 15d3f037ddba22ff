/* A small external object drawing into a sketch, as external objects do:
   "kivtestsketch" makes a 16 by 16 sketch by name, clears it blue, fills the
   upper right quarter red and posts two pixels it reads back. */
#include <stdio.h>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

/* Drives a sketch purely through typed messages. The constructor makes the sketch, sends it
   colours and shapes with send_floats, reads two pixels back with post_pixel and frees it before
   returning, so the external keeps nothing of it. main has to run first, since the constructor
   allocates from the class stored there. */
#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    t_object ob;
} t_kivtestsketch;

static t_class *s_class = 0;

/* n must not exceed 4, the size of the atom array; the null last argument means that no reply is
   wanted. */
static void send_floats(t_object *sketch, const char *msg, int n, const double *v)
{
    t_atom av[4];
    for (int i = 0; i < n; i++)
        atom_setfloat(av + i, v[i]);
    object_method_typed(sketch, gensym(msg), n, av, 0);
}

static void post_pixel(t_kivtestsketch *x, t_object *sketch, const char *where, long px, long py)
{
    t_atom xy[2], rv;
    atom_setlong(xy, px);
    atom_setlong(xy + 1, py);
    /* Gives rv a known type, so that a message leaving it untouched fails the A_OBJ test below. */
    atom_setlong(&rv, 0);
    object_method_typed(sketch, gensym("getpixel"), 2, xy, &rv);
    long ac = 0;
    t_atom *av = 0;
    if (atom_gettype(&rv) != A_OBJ || atomarray_getatoms((t_atomarray *)atom_getobj(&rv), &ac, &av) || ac != 4) {
        object_error((t_object *)x, "%s: no pixel", where);
        return;
    }
    object_post((t_object *)x, "%s %.2f %.2f %.2f %.2f", where, atom_getfloat(av), atom_getfloat(av + 1),
                atom_getfloat(av + 2), atom_getfloat(av + 3));
    /* Freed only after the post, which still reads the reply's atoms through av. */
    object_free(atom_getobj(&rv));
}

static void *kivtestsketch_new(void)
{
    t_kivtestsketch *x = (t_kivtestsketch *)object_alloc(s_class);
    if (!x)
        return 0;
    t_atom size[2];
    atom_setlong(size, 16);
    atom_setlong(size + 1, 16);
    t_object *sketch = (t_object *)object_new_typed(gensym("nobox"), gensym("sketch"), 2, size);
    /* The object is returned even so: the box gets made and only the error tells of the failure. */
    if (!sketch) {
        object_error((t_object *)x, "no sketch");
        return x;
    }
    const double blue[4] = {0, 0, 1, 1}, red[3] = {1, 0, 0}, quarter[4] = {0, 0, 1, 1};
    send_floats(sketch, "glclearcolor", 4, blue);
    object_method_typed(sketch, gensym("glclear"), 0, 0, 0);
    send_floats(sketch, "glcolor", 3, red);
    send_floats(sketch, "glrect", 4, quarter);
    object_method_typed(sketch, gensym("glfinish"), 0, 0, 0);
    /* The red quarter covers columns 8 to 15 and rows 0 to 7 from the top, so (12, 4) lies inside
       it and (4, 12) in the blue. */
    post_pixel(x, sketch, "upper right", 12, 4);
    post_pixel(x, sketch, "lower left", 4, 12);
    object_free(sketch);
    return x;
}

KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new("kivtestsketch", (method)kivtestsketch_new, 0, sizeof(t_kivtestsketch), 0, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
