// "host.button", a plain button that tells its attached clients "modified"
// when clicked, and "host.line", a separator line.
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

// Defines a push button and a separator line as box classes and draws both by hand. initHostBoxes
// has to run first, because the constructors allocate from the class pointers it stores. For the
// button, a press sets a flag, painting picks the colour from it, and the release clears it and
// decides whether clients are told of a click. The line has no state of its own and only paints.
struct t_hostbutton {
    // Has to stay the first member: newBox returns the t_jbox pointer reinterpreted as this
    // struct.
    t_jbox b;
    t_jrgba bgcolor;
    t_jrgba activebgcolor;
    char pressed;
};

// Null until initHostBoxes succeeds; newBox returns null for a null class, so no box can be made
// before then.
t_class *s_hostbutton = nullptr;
t_class *s_hostline = nullptr;

void hostbutton_paint(t_hostbutton *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = boxRect(&x->b, view);
    fill(g, r, x->pressed ? x->activebgcolor : x->bgcolor, 3);
    frame(g, r, t_jrgba{.45, .45, .45, 1}, 1, 3);
}

void hostbutton_mousedown(t_hostbutton *x, t_object *, t_pt, long)
{
    x->pressed = 1;
    redraw(&x->b);
}

void hostbutton_mouseup(t_hostbutton *x, t_object *view, t_pt pt, long)
{
    const t_rect r = boxRect(&x->b, view);
    // The rectangle starts at 0, 0 and its right and bottom edges are exclusive: in a 24 by 24
    // box, x = 23.9 is a click and x = 24 is not.
    const bool click = x->pressed && pt.x >= 0 && pt.y >= 0 && pt.x < r.width && pt.y < r.height;
    // Cleared before the notification, which comes last, so x is not touched again once client
    // code has run.
    x->pressed = 0;
    redraw(&x->b);
    if (click)
        object_notify(x, gensym("modified"), nullptr);
}

// Dragging changes nothing: the button stays drawn as pressed even outside its bounds, and only
// the release position counts.
void hostbutton_mousedrag(t_hostbutton *, t_object *, t_pt, long) {}

void *hostbutton_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_hostbutton>(s_hostbutton, JBOX_NODRAWBOX, argc, argv, &d);
    if (!x)
        return nullptr;
    // Defaults go in before the dictionary is processed, so that saved values override them;
    // jbox_ready follows once the fields are final.
    x->bgcolor = {.88, .88, .88, 1};
    x->activebgcolor = {.6, .6, .6, 1};
    x->pressed = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void hostbutton_free(t_hostbutton *x) { jbox_free(&x->b); }

// Along the longer side, through the middle.
void hostline_paint(t_jbox *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = boxRect(x, view);
    const t_jrgba colour{.6, .6, .6, 1};
    jgraphics_set_source_jrgba(g, &colour);
    // A square counts as horizontal. The cast drops the fraction to keep the line on a whole
    // coordinate: a height of 5 gives 2.5, so the line covers 2 to 3.
    if (r.width >= r.height)
        jgraphics_rectangle(g, 0, double(long(r.height / 2)), r.width, 1);
    else
        jgraphics_rectangle(g, double(long(r.width / 2)), 0, 1, r.height);
    jgraphics_fill(g);
}

void *hostline_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_jbox>(s_hostline, JBOX_NODRAWBOX | JBOX_IGNORELOCKCLICK, argc, argv, &d);
    if (!x)
        return nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(x);
    return x;
}

void hostline_free(t_jbox *x) { jbox_free(x); }

} // namespace

void initHostBoxes()
{
    t_class *c = class_new("host.button", as_method(hostbutton_new), as_method(hostbutton_free),
                           sizeof(t_hostbutton), nullptr, A_GIMME, 0);
    if (c) {
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, 0);
        attrAttr(c, "patching_rect", "default", "float64", "0. 0. 24. 24.");
        // The default texts repeat the numbers set in hostbutton_new; change both together.
        addColour(c, "bgcolor", offsetof(t_hostbutton, bgcolor), ".88 .88 .88 1.", "Background Color");
        addColour(c, "activebgcolor", offsetof(t_hostbutton, activebgcolor), ".6 .6 .6 1.",
                  "Background Color (Pressed)");
        class_addmethod(c, as_method(hostbutton_paint), "paint", A_CANT, 0);
        class_addmethod(c, as_method(hostbutton_mousedown), "mousedown", A_CANT, 0);
        class_addmethod(c, as_method(hostbutton_mousedrag), "mousedrag", A_CANT, 0);
        class_addmethod(c, as_method(hostbutton_mouseup), "mouseup", A_CANT, 0);
        s_hostbutton = registerBox(c);
    }
    // Tried even when the button's class could not be made, as neither class needs the other.
    c = class_new("host.line", as_method(hostline_new), as_method(hostline_free), sizeof(t_jbox), nullptr, A_GIMME,
                  0);
    if (c) {
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, 0);
        attrAttr(c, "patching_rect", "default", "float64", "0. 0. 100. 5.");
        class_addmethod(c, as_method(hostline_paint), "paint", A_CANT, 0);
        s_hostline = registerBox(c);
    }
}

} // namespace kiv::toolboxes
