// "searchentry": a one-line text field. Every key press that reaches it
// notifies its attached clients "searchtext" with the current text and
// whether the key was Return; its
// outlet sends the text on each key (output_on_keypress) or on return,
// skipping a text just sent unless repetitious.
#include <algorithm>
#include <cstddef>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jinput.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace kiv::toolboxes {

namespace {

// Edits a one-line text from key presses and reports it in two ways, by notification and through
// an outlet. searchentry_key rebuilds the text, stores it as a symbol, notifies clients, and then
// sends to the outlet if the settings or Return call for it. The stored symbol is shared by the
// key, set, clear and paint code, while a second symbol remembers what last went out. Editing
// happens only at the end of the text, as there is no cursor position. The class has to be
// registered by initSearchEntry before a box can be made.
enum : long { kKeyEscape = -3, kKeyReturn = -4, kKeyDelete = -6, kKeyBackspace = -7 };

struct t_searchentry {
    t_jbox b;
    symbol *text;
    symbol *emptytext;
    // The symbol last sent to the outlet, or null when there is none to compare with. Comparing
    // pointers is enough, since gensym gives equal texts the same symbol.
    symbol *lastsent;
    t_atom_long output_on_keypress;
    t_atom_long repetitious;
    t_atom_long deboss;
    t_atom_long indent;
    t_jrgba textcolor;
    t_jrgba bgcolor;
    t_jrgba bordercolor;
    // Affects painting only; keys are handled whatever its value.
    char focused;
    t_outlet *out;
};

t_class *s_searchentry = nullptr;

// Writes one code point as one to four UTF-8 bytes: 233 (é) gives C3 from 0xC0 | 3 and A9 from
// 0x80 | 0x29. A negative value turns into a huge unsigned one and, like anything from 0x110000
// up, appends nothing.
void appendUtf8(std::string &s, long c)
{
    auto u = static_cast<unsigned long>(c);
    if (u < 0x80) {
        s += char(u);
    } else if (u < 0x800) {
        s += char(0xC0 | (u >> 6));
        s += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += char(0xE0 | (u >> 12));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    } else if (u < 0x110000) {
        s += char(0xF0 | (u >> 18));
        s += char(0x80 | ((u >> 12) & 0x3F));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    }
}

// Drops the last character, not just its last byte.
void dropLast(std::string &s)
{
    while (!s.empty()) {
        const auto byte = static_cast<unsigned char>(s.back());
        s.pop_back();
        // Bytes of the form 10xxxxxx continue a character, so the loop runs on until it has
        // removed a lead byte or a plain one. For C3 A9 it drops A9, goes on, drops C3 and stops.
        // An empty text is left as it is.
        if ((byte & 0xC0) != 0x80)
            break;
    }
}

void sendText(t_searchentry *x)
{
    if (!x->repetitious && x->lastsent == x->text)
        return;
    // Recorded before the outlet call, so that a safeclear set off by the receiver is not
    // overwritten afterwards. It is kept up to date even while repetitious is on, so turning that
    // off later compares with the true last text.
    x->lastsent = x->text;
    t_atom a;
    atom_setsym(&a, x->text);
    outlet_anything(x->out, gensym("symbol"), 1, &a);
}

// The text, then 1 when Return was pressed (0 for other keys), so that a
// client searching only on Return can tell.
void notifyText(t_searchentry *x, bool returned)
{
    // Passed without a count, so clients have to know that there are two atoms. The array lives on
    // the stack and is valid only during the call.
    t_atom a[2];
    atom_setsym(a, x->text);
    atom_setlong(a + 1, returned ? 1 : 0);
    object_notify(x, gensym("searchtext"), a);
}

// Returns 1 when the key was used and 0 when it was left alone; in the latter case nothing is
// stored, notified or redrawn.
t_atom_long searchentry_key(t_searchentry *x, t_object *, long keycode, long modifiers, long textcharacter)
{
    // Command and control keys belong to the menus.
    if (modifiers & (eCommandKey | eControlKey))
        return 0;
    std::string text = textOf(x->text);
    bool returned = false;
    // Both keys remove the character at the end. On an empty text they change nothing, yet clients
    // are still notified.
    if (keycode == kKeyBackspace || keycode == kKeyDelete)
        dropLast(text);
    else if (keycode == kKeyEscape)
        text.clear();
    else if (keycode == kKeyReturn)
        returned = true;
    else if (textcharacter >= 32 && textcharacter != 127)
        appendUtf8(text, textcharacter);
    else
        return 0;
    // Stored before anyone is told, so a client that reads the text while being notified gets the
    // new one.
    x->text = gensym(text.c_str());
    notifyText(x, returned);
    // With output_on_keypress at 0, typing "a" and "b" only notifies clients; Return then sends
    // "ab".
    if (x->output_on_keypress || returned)
        sendText(x);
    redraw(&x->b);
    return 1;
}

void searchentry_set(t_searchentry *x, symbol *, long ac, t_atom *av)
{
    // Goes through the attribute so that its setter, textSet, joins several atoms into one text.
    // Nothing is sent to the outlet from here.
    object_attr_setvalueof(x, gensym("text"), ac, av);
    redraw(&x->b);
}

// Clears the text without telling anyone.
void searchentry_safeclear(t_searchentry *x)
{
    x->text = gensym("");
    // Forgetting the last text lets the same one go out again after a clear, even with repetitious
    // off.
    x->lastsent = nullptr;
    redraw(&x->b);
}

void searchentry_focus(t_searchentry *x, t_object *)
{
    x->focused = 1;
    redraw(&x->b);
}

void searchentry_blur(t_searchentry *x, t_object *)
{
    x->focused = 0;
    redraw(&x->b);
}

// Clicks are taken so that the field gets the keyboard focus.
void searchentry_mousedown(t_searchentry *, t_object *, t_pt, long) {}

void searchentry_paint(t_searchentry *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = boxRect(&x->b, view);
    fill(g, r, x->bgcolor, 0);
    if (x->deboss) {
        // A sunken edge: dark above and left, light below and right.
        const t_jrgba dark{0, 0, 0, .35}, light{1, 1, 1, .8};
        jgraphics_set_line_width(g, 1);
        jgraphics_set_source_jrgba(g, &dark);
        // Half coordinates centre the one-wide stroke inside the outermost row and column instead
        // of straddling the edge.
        jgraphics_move_to(g, .5, r.height - .5);
        jgraphics_line_to(g, .5, .5);
        jgraphics_line_to(g, r.width - .5, .5);
        jgraphics_stroke(g);
        jgraphics_set_source_jrgba(g, &light);
        jgraphics_move_to(g, r.width - .5, .5);
        jgraphics_line_to(g, r.width - .5, r.height - .5);
        jgraphics_line_to(g, .5, r.height - .5);
        jgraphics_stroke(g);
    } else {
        frame(g, r, x->bordercolor, 1, 0);
    }
    // Drawn after the edge and in the same place, so it covers the border while the field has the
    // focus.
    if (x->focused) {
        const t_jrgba ring{.2, .45, .9, 1};
        frame(g, r, ring, 1, 0);
    }
    // An indent below 0 counts as 0. With an indent of 10 in a box 150 wide, the text starts at 14
    // and gets 150 - 14 - 4 = 132; a box too narrow for that gets width 0.
    const double left = double(kTextInsetX + std::max<t_atom_long>(0, x->indent));
    const t_rect in{left, 0, std::max(0., r.width - left - kTextInsetX), r.height};
    const bool empty = !*textOf(x->text);
    t_jrgba colour = x->textcolor;
    // The placeholder uses the text colour at 45 percent of its opacity, so it follows changes to
    // textcolor.
    if (empty)
        colour.alpha *= .45;
    drawText(g, &x->b, empty ? textOf(x->emptytext) : textOf(x->text), colour, in,
             JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, true, false);
}

void *searchentry_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_searchentry>(s_searchentry, JBOX_NODRAWBOX | JBOX_FONTATTR | JBOX_HILITE, argc, argv, &d);
    if (!x)
        return nullptr;
    x->text = x->emptytext = gensym("");
    x->lastsent = nullptr;
    x->output_on_keypress = x->deboss = x->indent = 0;
    x->repetitious = 1;
    x->textcolor = {0, 0, 0, 1};
    x->bgcolor = {1, 1, 1, 1};
    x->bordercolor = {.6, .6, .6, 1};
    x->focused = 0;
    // The outlet exists before the dictionary is applied and the box is declared ready.
    x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void searchentry_free(t_searchentry *x) { jbox_free(&x->b); }

} // namespace

void initSearchEntry()
{
    t_class *c = class_new("searchentry", as_method(searchentry_new), as_method(searchentry_free),
                           sizeof(t_searchentry), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 150. 20.");
    addText(c, "text", offsetof(t_searchentry, text), "Text");
    // Has to follow addText, which marks the attribute as saved; this takes that back, so the
    // typed text is not kept with the box.
    attrAttr(c, "text", "save", "long", "0");
    addText(c, "emptytext", offsetof(t_searchentry, emptytext), "Text When Empty");
    addLong(c, "output_on_keypress", offsetof(t_searchentry, output_on_keypress), "0", "Output on Key Press", 0, 1);
    addLong(c, "repetitious", offsetof(t_searchentry, repetitious), "1", "Output Repeated Text", 0, 1);
    addLong(c, "deboss", offsetof(t_searchentry, deboss), "0", "Sunken Edge", 0, 1);
    addLong(c, "indent", offsetof(t_searchentry, indent), "0", "Indent", 0, 1000);
    addTextColour(c, offsetof(t_searchentry, textcolor), "0. 0. 0. 1.");
    addColour(c, "bgcolor", offsetof(t_searchentry, bgcolor), "1. 1. 1. 1.", "Background Color");
    addColour(c, "bordercolor", offsetof(t_searchentry, bordercolor), ".6 .6 .6 1.", "Border Color");
    class_addmethod(c, as_method(searchentry_key), "key", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(searchentry_safeclear), "safeclear", 0);
    class_addmethod(c, as_method(searchentry_focus), "focusgained", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_blur), "focuslost", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_paint), "paint", A_CANT, 0);
    s_searchentry = registerBox(c);
}

} // namespace kiv::toolboxes
