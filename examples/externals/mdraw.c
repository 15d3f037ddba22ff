/* "mdraw": an example external object, a box that draws by message. Every
   message it does not know itself is a drawing message for its mgraphics
   object (set_source_rgba, ellipse, fill, ...), which draws into an image the
   size of the box; the box shows that image. "getpixel X Y" sends the
   colour at a point out of the outlet. */
#include <stddef.h>

#include "kiv/atom.h"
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
    t_object *mg;
    t_outlet *out;
} t_mdraw;

static t_class *s_class = 0;

static t_jsurface *surface(t_mdraw *x)
{
    return x->mg ? (t_jsurface *)object_method(x->mg, gensym("get_surface_private")) : 0;
}

static void *mdraw_new(symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return 0;
    t_mdraw *x = (t_mdraw *)object_alloc(s_class);
    if (!x)
        return 0;
    x->mg = 0;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN, argc, argv) != 0) {
        object_free(x);
        return 0;
    }
    x->b.object = &x->b.b_ob;
    x->out = outlet_new(x, 0);
    attr_dictionary_process(x, d);
    /* The drawing keeps the size the box had when it was made. */
    t_atom size[2];
    atom_setlong(size, (t_atom_long)x->b.patching_rect.width);
    atom_setlong(size + 1, (t_atom_long)x->b.patching_rect.height);
    x->mg = (t_object *)object_new_typed(gensym("nobox"), gensym("mgraphics"), 2, size);
    jbox_ready(&x->b);
    return x;
}

static void mdraw_free(t_mdraw *x)
{
    jbox_free(&x->b);
    if (x->mg)
        object_free(x->mg);
}

static void mdraw_paint(t_mdraw *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : 0;
    t_jsurface *s = surface(x);
    if (!g || !s)
        return;
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
}

static void mdraw_anything(t_mdraw *x, symbol *s, long argc, t_atom *argv)
{
    if (!x->mg)
        return;
    object_method_typed(x->mg, s, argc, argv, 0);
    jbox_redraw(&x->b);
}

static void mdraw_getpixel(t_mdraw *x, t_atom_long px, t_atom_long py)
{
    t_jsurface *s = surface(x);
    if (!s || px < 0 || py < 0 || px >= jgraphics_image_surface_get_width(s) ||
        py >= jgraphics_image_surface_get_height(s))
        return;
    t_jrgba c;
    jgraphics_image_surface_get_pixel(s, (int)px, (int)py, &c);
    t_atom av[4];
    atom_setfloat(av, c.red);
    atom_setfloat(av + 1, c.green);
    atom_setfloat(av + 2, c.blue);
    atom_setfloat(av + 3, c.alpha);
    outlet_list(x->out, 0, 4, av);
}

EXAMPLE_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new("mdraw", M(mdraw_new), M(mdraw_free), sizeof(t_mdraw), 0, A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_DRAWFIRSTIN);
    class_addmethod(c, M(mdraw_paint), "paint", A_CANT, 0);
    class_addmethod(c, M(mdraw_getpixel), "getpixel", A_LONG, A_LONG, 0);
    class_addmethod(c, M(mdraw_anything), "anything", A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
