// "textbutton": a button showing a text. Mode 0 sends a bang when clicked;
// mode 1 toggles its state and sends it. Its observers hear "mousedown" and
// "mouseup".
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace kiv::toolboxes {

namespace {

// Draws a text button with four looks and turns clicks into a bang or a toggled state. Mouse
// methods update the hover and press flags and ask for a redraw, and painting combines hover with
// the on state to pick one text and one background colour. A release inside the box after a press
// is what produces output, while observers hear of presses and releases whether or not a click
// results. initTextButton ties each colour attribute to its slot in the colour arrays, so the two
// orders have to agree.
struct t_textbutton {
    t_jbox b;
    symbol *text;
    // Shown while the state is on; when empty, the normal text is shown instead.
    symbol *texton;
    t_atom_long mode;
    // Toggled by clicks only in mode 1, but as an attribute it can be set in either mode, and
    // painting follows it in both.
    t_atom_long state;
    t_atom_long border;
    t_atom_long rounded;
    t_atom_long underline;
    // Indexed by over + 2 * on.
    t_jrgba textcolors[4];
    t_jrgba bgcolors[4];
    t_jrgba bordercolor;
    char over;
    // Set by a press and cleared by the next release, so a release without a press is no click.
    char pressed;
    t_outlet *out;
};

t_class *s_textbutton = nullptr;

// Index into the colour arrays: 0 at rest, 1 hovered, 2 on, 3 both. Any nonzero state counts as on
// and adds 2.
int look(const t_textbutton *x) { return (x->over ? 1 : 0) + (x->state ? 2 : 0); }

// pt is relative to the box's top left corner. The far edges are outside: in a box 100 wide, x =
// 100 fails.
bool inside(t_textbutton *x, t_object *view, t_pt pt)
{
    const t_rect r = boxRect(&x->b, view);
    return pt.x >= 0 && pt.y >= 0 && pt.x < r.width && pt.y < r.height;
}

void textbutton_paint(t_textbutton *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = boxRect(&x->b, view);
    const int i = look(x);
    const double corner = double(x->rounded);
    fill(g, r, x->bgcolors[i], corner);
    frame(g, r, x->bordercolor, double(x->border), corner);
    const char *text = x->state && *textOf(x->texton) ? textOf(x->texton) : textOf(x->text);
    // Takes the inset off both sides: a width of 100 leaves 92 for the text, from 4 to 96.
    const t_rect in{double(kTextInsetX), 0, r.width - 2 * kTextInsetX, r.height};
    drawText(g, &x->b, text, x->textcolors[i], in,
             JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, true,
             x->underline != 0);
}

void textbutton_mousedown(t_textbutton *x, t_object *, t_pt, long)
{
    x->pressed = 1;
    object_notify(x, gensym("mousedown"), nullptr);
    redraw(&x->b);
}

void textbutton_mouseup(t_textbutton *x, t_object *view, t_pt pt, long)
{
    // Worked out before the flag is cleared on the next line, since it depends on it.
    const bool click = x->pressed && inside(x, view, pt);
    x->pressed = 0;
    // Sent for each release, inside or not, and ahead of any output, so observers hear "mouseup"
    // before the outlet fires.
    object_notify(x, gensym("mouseup"), nullptr);
    if (click) {
        if (x->mode == 1) {
            x->state = x->state ? 0 : 1;
            // The field was written directly, not through the attribute, so observers of "state"
            // have to be told separately. The new value is already in place when they and the
            // outlet's receiver look.
            object_attr_touch(x, gensym("state"));
            outlet_int(x->out, x->state);
        } else {
            outlet_bang(x->out);
        }
    }
    redraw(&x->b);
}

void textbutton_mouseenter(t_textbutton *x, t_object *, t_pt, long)
{
    x->over = 1;
    redraw(&x->b);
}

void textbutton_mouseleave(t_textbutton *x, t_object *, t_pt, long)
{
    x->over = 0;
    redraw(&x->b);
}

// A drag has no effect; pressed stays set until the release.
void textbutton_mouseignore(t_textbutton *, t_object *, t_pt, long) {}

void textbutton_assist(t_textbutton *x, void *, long kind, long, char *dst)
{
    if (!dst)
        return;
    // Kind 1 asks about the inlet, anything else about the outlet, whose text depends on the mode.
    // The buffer at dst has to hold 512 bytes.
    if (kind == 1)
        snprintf(dst, 512, "Set the Button's Attributes");
    else
        snprintf(dst, 512, x->mode == 1 ? "State When Clicked" : "bang When Clicked");
}

void *textbutton_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_textbutton>(s_textbutton, JBOX_NODRAWBOX | JBOX_FONTATTR, argc, argv, &d);
    if (!x)
        return nullptr;
    // All fields are set before the dictionary is processed, so attributes missing from it keep
    // these values.
    x->text = gensym("Button");
    x->texton = gensym("");
    x->mode = x->state = x->rounded = x->underline = 0;
    x->border = 1;
    x->bordercolor = {.5, .5, .5, 1};
    x->textcolors[0] = x->textcolors[1] = x->textcolors[2] = x->textcolors[3] = {0, 0, 0, 1};
    x->bgcolors[0] = {.85, .85, .85, 1};
    x->bgcolors[1] = {.9, .9, .9, 1};
    x->bgcolors[2] = {.65, .65, .65, 1};
    x->bgcolors[3] = {.7, .7, .7, 1};
    x->over = x->pressed = 0;
    x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void textbutton_free(t_textbutton *x) { jbox_free(&x->b); }

} // namespace

void initTextButton()
{
    t_class *c = class_new("textbutton", as_method(textbutton_new), as_method(textbutton_free),
                           sizeof(t_textbutton), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 100. 20.");
    addText(c, "text", offsetof(t_textbutton, text), "Text");
    addText(c, "texton", offsetof(t_textbutton, texton), "Text When On");
    addLong(c, "mode", offsetof(t_textbutton, mode), "0", "Mode", 0, 1);
    addLong(c, "state", offsetof(t_textbutton, state), "0", "State", 0, 1);
    addLong(c, "border", offsetof(t_textbutton, border), "1", "Border Size", 0, 100);
    addLong(c, "rounded", offsetof(t_textbutton, rounded), "0", "Rounded Corners", 0, 1000);
    addLong(c, "underline", offsetof(t_textbutton, underline), "0", "Underline", 0, 1);
    addColour(c, "bordercolor", offsetof(t_textbutton, bordercolor), ".5 .5 .5 1.", "Border Color");
    // One row per colour slot, in the order look() counts: rest, over, on, both. Swapping rows
    // would tie attribute names to the wrong state.
    struct Look {
        const char *text, *bg, *textLabel, *bgLabel, *bgDefault;
    } const looks[4] = {
        {"textcolor", "bgcolor", "Text Color", "Background Color", ".85 .85 .85 1."},
        {"textovercolor", "bgovercolor", "Text Color (Mouse Over)", "Background Color (Mouse Over)", ".9 .9 .9 1."},
        {"textoncolor", "bgoncolor", "Text Color (On)", "Background Color (On)", ".65 .65 .65 1."},
        {"textoveroncolor", "bgoveroncolor", "Text Color (On, Mouse Over)", "Background Color (On, Mouse Over)",
         ".7 .7 .7 1."},
    };
    for (int i = 0; i < 4; ++i) {
        // The attribute points straight at one array element: for i = 2, "textoncolor" lies two
        // t_jrgba past the start of textcolors.
        const long textAt = long(offsetof(t_textbutton, textcolors) + sizeof(t_jrgba) * size_t(i));
        const long bgAt = long(offsetof(t_textbutton, bgcolors) + sizeof(t_jrgba) * size_t(i));
        // Slot 0 carries the name "textcolor", which the box already has, so it goes through the
        // helper meant for replacing that one.
        if (i == 0)
            addTextColour(c, textAt, "0. 0. 0. 1.");
        else
            addColour(c, looks[i].text, textAt, "0. 0. 0. 1.", looks[i].textLabel);
        addColour(c, looks[i].bg, bgAt, looks[i].bgDefault, looks[i].bgLabel);
    }
    class_addmethod(c, as_method(textbutton_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mouseignore), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mouseenter), "mouseenter", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mouseleave), "mouseleave", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_assist), "assist", A_CANT, 0);
    s_textbutton = registerBox(c);
}

} // namespace kiv::toolboxes
