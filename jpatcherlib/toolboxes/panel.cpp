// "panel": a filled rectangle with an optional border and rounded corners.
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attrattr.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace kiv::toolboxes {

namespace {

// Draws a rectangle from two colours, a border width and a corner radius, all held as attributes
// of the box. initPanel registers the class, panel_new sets defaults and then lets the dictionary
// override them, and panel_paint reads the fields afresh on each paint. The box reacts to no mouse
// or key input of its own.
struct t_panel {
    t_jbox b;
    t_atom_long border;
    t_atom_long rounded;
    t_jrgba bordercolor;
    t_jrgba bgcolor;
};

t_class *s_panel = nullptr;

void panel_paint(t_panel *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = boxRect(&x->b, view);
    const double corner = double(x->rounded);
    // The fill comes first so that the border lies on top of it; both use the same corner value.
    fill(g, r, x->bgcolor, corner);
    frame(g, r, x->bordercolor, double(x->border), corner);
}

void *panel_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_panel>(s_panel, JBOX_NODRAWBOX, argc, argv, &d);
    if (!x)
        return nullptr;
    // A width of 0 makes frame return at once, so a new panel shows no border until the attribute
    // is raised.
    x->border = 0;
    x->rounded = 0;
    x->bordercolor = {.2, .2, .2, 1};
    x->bgcolor = {1, 1, 1, 1};
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void panel_free(t_panel *x) { jbox_free(&x->b); }

} // namespace

void initPanel()
{
    t_class *c =
        class_new("panel", as_method(panel_new), as_method(panel_free), sizeof(t_panel), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 128. 128.");
    // The limits clip and do not reject: a border of 250 is stored as 100.
    addLong(c, "border", offsetof(t_panel, border), "0", "Border Size", 0, 100);
    addLong(c, "rounded", offsetof(t_panel, rounded), "0", "Rounded Corners", 0, 1000);
    addColour(c, "bordercolor", offsetof(t_panel, bordercolor), ".2 .2 .2 1.", "Border Color");
    addColour(c, "bgcolor", offsetof(t_panel, bgcolor), "1. 1. 1. 1.", "Background Color");
    class_addmethod(c, as_method(panel_paint), "paint", A_CANT, 0);
    s_panel = registerBox(c);
}

} // namespace kiv::toolboxes
