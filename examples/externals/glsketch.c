/* "glsketch": an example external object, a box that shows a sketch. Every
   message it does not know itself goes to its sketch, an OpenGL 1.x picture
   drawn in software (glclearcolor, glclear, glcolor, torus, ...); the box
   shows the picture. "getpixel X Y" sends the colour at a point out of the
   outlet. */
#include <stddef.h>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherview.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#define EXAMPLE_EXPORT __attribute__((visibility("default")))
/* Methods take their own signatures; the cast goes through void (*)(void),
   the generic function type, as the method table stores any of them. */
#define M(f) ((method)(void (*)(void))(f))

typedef struct {
    t_jbox b;
    t_object *sketch;
    long width, height;
    t_outlet *out;
} t_glsketch;

static t_class *s_class = 0;

static void *glsketch_new(symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return 0;
    t_glsketch *x = (t_glsketch *)object_alloc(s_class);
    if (!x)
        return 0;
    x->sketch = 0;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN, argc, argv) != 0) {
        object_free(x);
        return 0;
    }
    x->b.object = &x->b.b_ob;
    x->out = outlet_new(x, 0);
    attr_dictionary_process(x, d);
    /* The picture keeps the size the box had when it was made. */
    x->width = (long)x->b.patching_rect.width;
    x->height = (long)x->b.patching_rect.height;
    t_atom size[2];
    atom_setlong(size, x->width);
    atom_setlong(size + 1, x->height);
    x->sketch = (t_object *)object_new_typed(gensym("nobox"), gensym("sketch"), 2, size);
    jbox_ready(&x->b);
    return x;
}

static void glsketch_free(t_glsketch *x)
{
    jbox_free(&x->b);
    if (x->sketch)
        object_free(x->sketch);
}

/* The sketch's pixels are 32-bit BGRA rows, top row first; a smoothed
   (supersampled) sketch holds twice the box's size, drawn scaled down. */
static void glsketch_paint(t_glsketch *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : 0;
    if (!g || !x->sketch)
        return;
    object_method_typed(x->sketch, gensym("glfinish"), 0, 0, 0);
    unsigned char *pixels = (unsigned char *)object_method(x->sketch, gensym("getnativedata"));
    long rowbytes = (long)object_method(x->sketch, gensym("getnativerowbytes"));
    if (!pixels || rowbytes <= 0)
        return;
    const int scale = rowbytes / 4 >= 2 * x->width ? 2 : 1;
    t_jsurface *s = jgraphics_image_surface_create_for_data(pixels, JGRAPHICS_FORMAT_ARGB32, (int)(x->width * scale),
                                                           (int)(x->height * scale), (int)rowbytes, 0, 0);
    if (!s)
        return;
    jgraphics_scale(g, 1.0 / scale, 1.0 / scale);
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
    jgraphics_surface_destroy(s);
}

static void glsketch_anything(t_glsketch *x, symbol *s, long argc, t_atom *argv)
{
    if (!x->sketch)
        return;
    object_method_typed(x->sketch, s, argc, argv, 0);
    jbox_redraw(&x->b);
}

static void glsketch_getpixel(t_glsketch *x, t_atom_long px, t_atom_long py)
{
    if (!x->sketch)
        return;
    t_atom xy[2], rv;
    atom_setlong(xy, px);
    atom_setlong(xy + 1, py);
    atom_setlong(&rv, 0);
    object_method_typed(x->sketch, gensym("getpixel"), 2, xy, &rv);
    if (atom_gettype(&rv) != A_OBJ)
        return;
    t_atomarray *colour = (t_atomarray *)atom_getobj(&rv);
    long ac = 0;
    t_atom *av = 0;
    if (atomarray_getatoms(colour, &ac, &av) == 0 && ac == 4)
        outlet_list(x->out, 0, 4, av);
    object_free(colour);
}

EXAMPLE_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c =
        class_new("glsketch", M(glsketch_new), M(glsketch_free), sizeof(t_glsketch), 0, A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_DRAWFIRSTIN);
    class_addmethod(c, M(glsketch_paint), "paint", A_CANT, 0);
    class_addmethod(c, M(glsketch_getpixel), "getpixel", A_LONG, A_LONG, 0);
    class_addmethod(c, M(glsketch_anything), "anything", A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
