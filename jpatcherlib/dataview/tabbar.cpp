// "tab": a bar of named tabs, one of them active. A press over a tab makes it
// active; "int" and "symbol" choose by index and by name. Every choice
// notifies "attr_modified" for "activetab" and then "activetabname". The
// inspector windows also give it a callback that hears the pressed tab's name
// and left offset, and no name once the pointer leaves the bar.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/atomtext.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;
using namespace kiv::toolboxes;

namespace {

// Bounds the name array and the local arrays for weights and edges, so a higher limit also makes
// those stack arrays larger.
constexpr long kMaxTabs = 64;

// Looks of a tab, indexed by its state.
enum Look { kNormal, kActive, kHover, kClick, kLooks };

// The box comes first in the struct, so a pointer to it can be used as a box. Entries of tabs
// below ntabs are valid, and activetab stays below ntabs whenever there are tabs: the setters
// ignore an index out of range, and tabs_set pulls the old one back in.
struct t_tabbar {
    t_jbox b;
    symbol *tabs[kMaxTabs];
    long ntabs;
    t_atom_long mode;
    t_atom_long rounded;
    t_atom_long valign;
    t_atom_long segmented;
    t_atom_long border;
    t_atom_long activetab;
    symbol *activetabname;
    t_jrgba textcolors[kLooks];
    t_jrgba tabcolors[kLooks];
    t_jrgba borderoncolor;
    long hover;   // tab under the pointer, -1 none
    long pressed; // tab pressed, -1 none
    t_tabdragcallback dragcallback;
    void *dragarg;
};

t_class *s_tabbar = nullptr;

symbol *S(const char *s) { return gensym(s); }

t_jfont *fontOf(t_tabbar *x)
{
    // The caller destroys the font. "Arial" and size 12 stand in when the box has no font name or
    // no positive size.
    symbol *name = jbox_get_fontname(&x->b.b_ob);
    return jfont_create(name && *name->name ? name->name : "Arial", jbox_get_font_slant(&x->b.b_ob),
                        jbox_get_font_weight(&x->b.b_ob), x->b.fontsize > 0 ? x->b.fontsize : 12);
}

// Left edges of the tabs and the right edge of the last one: mode 1 gives
// every tab the same share of the width, mode 0 shares it by text width.
void tabEdges(t_tabbar *x, double width, double *edges)
{
    // edges needs room for ntabs + 1 values. With no tabs only the first is written.
    const long n = x->ntabs;
    edges[0] = 0;
    if (n <= 0)
        return;
    double weights[kMaxTabs];
    double total = 0;
    t_jfont *font = x->mode == 1 ? nullptr : fontOf(x);
    for (long i = 0; i < n; ++i) {
        double w = 1, h = 0;
        if (font) {
            jfont_text_measure(font, textOf(x->tabs[i]), &w, &h);
            w += 16; // room around the text
        }
        // The floor of 1 keeps an empty name clickable and the total above zero for the division
        // below.
        weights[i] = std::max(1., w);
        total += weights[i];
    }
    if (font)
        jfont_destroy(font);
    double at = 0;
    for (long i = 0; i < n; ++i) {
        // The unrounded position is summed and just the stored edge is rounded, so rounding errors
        // do not pile up. Three equal tabs in a width of 200 get edges 0, 67, 133 and 200. By
        // text, measured widths of 34 and 84 become 50 and 100 with their room, so a width of 300
        // splits at 100. The last edge is the full width, which leaves no strip uncovered.
        at += width * weights[i] / total;
        edges[i + 1] = i + 1 == n ? width : std::round(at);
    }
}

long tabAt(t_tabbar *x, t_object *view, t_pt pt, double *left)
{
    const t_rect r = boxRect(&x->b, view);
    // The right and bottom borders lie outside the bar. left is not written when the answer is -1.
    if (x->ntabs <= 0 || pt.x < 0 || pt.y < 0 || pt.x >= r.width || pt.y >= r.height)
        return -1;
    double edges[kMaxTabs + 1];
    tabEdges(x, r.width, edges);
    for (long i = 0; i < x->ntabs; ++i) {
        // A point exactly on an edge belongs to the tab on its right. The edges are the ones used
        // for painting, so a press matches what is drawn; the gap between separate tabs counts as
        // part of the tab on its left.
        if (pt.x < edges[i + 1]) {
            if (left)
                *left = edges[i];
            return i;
        }
    }
    return -1;
}

// Makes tab i active (with its name) and tells the observers; an index or
// name that names no tab changes nothing.
void choose(t_tabbar *x, long i)
{
    if (i < 0 || i >= x->ntabs)
        return;
    // Both fields are set before either notification, because an observer of "activetab" may read
    // the name at once, as singleinspector_notify does. Choosing the tab that is already active
    // notifies again.
    x->activetab = i;
    x->activetabname = x->tabs[i];
    redraw(&x->b);
    object_attr_touch(x, S("activetab"));
    object_attr_touch(x, S("activetabname"));
}

void tabbar_int(t_tabbar *x, t_atom_long n) { choose(x, long(n)); }

void tabbar_symbol(t_tabbar *x, symbol *s)
{
    for (long i = 0; i < x->ntabs; ++i) {
        // Symbols are compared by pointer. If two tabs share a name, the first one is chosen.
        if (x->tabs[i] == s) {
            choose(x, i);
            return;
        }
    }
}

void tabbar_setdragcallback(t_tabbar *x, t_tabdragcallback fn, void *arg)
{
    // One callback at a time: a new one replaces the old together with its argument, and a null
    // function turns the calls off.
    x->dragcallback = fn;
    x->dragarg = arg;
}

void tabbar_mousedown(t_tabbar *x, t_object *view, t_pt pt, long)
{
    double left = 0;
    const long i = tabAt(x, view, pt, &left);
    x->pressed = i;
    if (i < 0)
        return;
    // The observers of the choice may change the tabs: the name is taken first.
    symbol *name = x->tabs[i];
    // The observers hear of the choice before the callback runs, so the callback finds the new tab
    // already active.
    choose(x, i);
    if (x->dragcallback)
        x->dragcallback(x->dragarg, &x->b.b_ob, name, left);
}

void tabbar_mouseup(t_tabbar *x, t_object *, t_pt, long)
{
    // The choice was made on the press, so releasing just ends the pressed look, wherever the
    // pointer is.
    x->pressed = -1;
    redraw(&x->b);
}

void tabbar_mousemove(t_tabbar *x, t_object *view, t_pt pt, long)
{
    const long i = tabAt(x, view, pt, nullptr);
    // Redraws when the pointer crosses into another tab or off the tabs, not on every move.
    if (i != x->hover) {
        x->hover = i;
        redraw(&x->b);
    }
}

void tabbar_mouseleave(t_tabbar *x, t_object *, t_pt, long)
{
    x->hover = x->pressed = -1;
    redraw(&x->b);
    if (x->dragcallback)
        x->dragcallback(x->dragarg, &x->b.b_ob, nullptr, 0);
}

// Nothing changes during a drag: the tab that was pressed keeps its pressed look even while the
// pointer is over another one.
void tabbar_mousedrag(t_tabbar *, t_object *, t_pt, long) {}

Look lookOf(t_tabbar *x, long i)
{
    // The order sets which look wins. A pressed tab is normally also the active one, so it shows
    // the pressed look until the release and the active look after it.
    if (i == x->pressed)
        return kClick;
    if (i == x->activetab)
        return kActive;
    if (i == x->hover)
        return kHover;
    return kNormal;
}

void tabbar_paint(t_tabbar *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g || x->ntabs <= 0)
        return;
    const t_rect r = boxRect(&x->b, view);
    double edges[kMaxTabs + 1];
    tabEdges(x, r.width, edges);
    // A negative setting counts as 0, and the corner cannot exceed the height of the bar.
    const double corner = std::min(double(std::max<t_atom_long>(0, x->rounded)), r.height);
    const double bw = double(std::max<t_atom_long>(0, x->border));
    const long justify = JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED |
                         (x->valign == 0   ? JGRAPHICS_TEXT_JUSTIFICATION_TOP
                          : x->valign == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM
                                           : JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED);
    for (long i = 0; i < x->ntabs; ++i) {
        const Look look = lookOf(x, i);
        // Separate tabs keep a gap; joined ones share their edges and only
        // the ends of the bar are rounded.
        const double gap = x->segmented ? 0 : 2;
        // The last tab has no gap and reaches the right end. With edges 0 and 67, a separate first
        // tab is drawn 65 wide.
        t_rect t{edges[i], 0, std::max(0., edges[i + 1] - edges[i] - (i + 1 < x->ntabs ? gap : 0)), r.height};
        // A joined bar with a single tab comes here too, as both of its ends are ends of the bar.
        if (!x->segmented || x->ntabs == 1) {
            fill(g, t, x->tabcolors[look], corner);
        } else {
            const bool first = i == 0, last = i + 1 == x->ntabs;
            if (first || last) {
                fill(g, t, x->tabcolors[look], corner);
                // Square off the inner side.
                const double half = std::min(corner / 2, t.width);
                const t_rect inner{first ? t.x + t.width - half : t.x, t.y, half, t.height};
                fill(g, inner, x->tabcolors[look], 0);
            } else {
                fill(g, t, x->tabcolors[look], 0);
            }
            // Each divider lies on the left edge of its own tab and is drawn after that tab's
            // fill, which would otherwise cover it.
            if (!first && bw > 0) {
                const t_rect line{t.x, t.y, bw, t.height};
                fill(g, line, x->borderoncolor, 0);
            }
        }
        // Room for the border plus 2 on either side: a tab 60 wide with border 1 leaves 54 for the
        // text. Narrow tabs stop at 0 instead of going negative.
        const t_rect in{t.x + bw + 2, bw, std::max(0., t.width - 2 * bw - 4), std::max(0., r.height - 2 * bw)};
        drawText(g, &x->b, textOf(x->tabs[i]), x->textcolors[look], in, justify, true, false);
    }
    // Drawn last, so the outline lies over the fills of the tabs.
    if (bw > 0)
        frame(g, r, x->borderoncolor, bw, corner);
}

// Every atom becomes a tab name; a number keeps its text.
t_atom_long tabs_set(t_tabbar *x, t_object *, long ac, t_atom *av)
{
    long n = 0;
    // Names past the 64th are dropped, and a null av gives an empty bar.
    for (long i = 0; av && i < ac && n < kMaxTabs; ++i) {
        if (atom_gettype(av + i) == A_SYM) {
            x->tabs[n++] = atom_getsym(av + i);
        } else {
            char *text = nullptr;
            long size = 0;
            // An atom that yields no text is skipped, so there can be fewer tabs than atoms. The
            // text buffer is released on each pass; the tab keeps the symbol.
            if (atom_gettext(1, av + i, &size, &text, 0) == KERNEL_ERR_NONE && text)
                x->tabs[n++] = S(text);
            sysmem_freeptr(text);
        }
    }
    x->ntabs = n;
    // The index is kept, not the name: with tab 4 active and three new names, tab 2 becomes
    // active. An empty bar goes back to 0.
    if (x->activetab >= n)
        x->activetab = n > 0 ? n - 1 : 0;
    x->activetabname = n > 0 ? x->tabs[x->activetab] : S("");
    // Both indexes referred to the old set of tabs.
    x->hover = x->pressed = -1;
    redraw(&x->b);
    return KERNEL_ERR_NONE;
}

// Setting the attribute chooses like "int" (the kernel tells the observers).
t_atom_long activetab_set(t_tabbar *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    const long i = long(atom_getlong(av));
    // An index out of range is ignored without an error. With no tabs every index is out of range,
    // so the names must be set before the active tab.
    if (i < 0 || i >= x->ntabs)
        return KERNEL_ERR_NONE;
    x->activetab = i;
    x->activetabname = x->tabs[i];
    redraw(&x->b);
    return KERNEL_ERR_NONE;
}

// Setter of "activetabname": it rejects any write from outside, while choose, activetab_set and
// tabs_set write the field directly.
t_atom_long refuse(t_tabbar *, t_object *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

void *tabbar_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_tabbar>(s_tabbar, JBOX_NODRAWBOX | JBOX_FONTATTR, argc, argv, &d);
    if (!x)
        return nullptr;
    // With a count of 0 no entry of tabs is read, so the array itself needs no clearing.
    x->ntabs = 0;
    x->mode = 0;
    x->rounded = 0;
    x->valign = 1;
    x->segmented = 0;
    x->border = 0;
    x->activetab = 0;
    x->activetabname = S("");
    x->textcolors[kNormal] = {0, 0, 0, 1};
    x->tabcolors[kNormal] = {.8, .8, .8, 1};
    x->textcolors[kActive] = {1, 1, 1, 1};
    x->tabcolors[kActive] = {.6, .6, .6, 1};
    x->textcolors[kHover] = {0, 0, 0, 1};
    x->tabcolors[kHover] = {.7, .7, .7, 1};
    x->textcolors[kClick] = {1, 1, 1, 1};
    x->tabcolors[kClick] = {.5, .5, .5, 1};
    x->borderoncolor = {.5, .5, .5, 1};
    x->hover = x->pressed = -1;
    x->dragcallback = nullptr;
    x->dragarg = nullptr;
    // Runs after the defaults so that attributes in the dictionary replace them, and before
    // jbox_ready so that the box is complete when it is announced.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void tabbar_free(t_tabbar *x) { jbox_free(&x->b); }

} // namespace

void tabbar_initclass()
{
    if (s_tabbar)
        return;
    t_class *c = class_new("tab", as_method(tabbar_new), as_method(tabbar_free), sizeof(t_tabbar), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    // Has the creation arguments arrive as a dictionary, which newBox hands back to tabbar_new as
    // d.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 200. 24.");

    // The attribute reads its count from ntabs and its values from tabs; tabs_set has to keep the
    // two in step.
    if (t_object *a = attr_offset_array_new("tabs", S("symbol"), kMaxTabs, 0, nullptr, as_method(tabs_set),
                                            long(offsetof(t_tabbar, ntabs)), long(offsetof(t_tabbar, tabs)))) {
        class_addattr(c, a);
        attrAttr(c, "tabs", "label", "symbol", "Tab Names");
        attrAttr(c, "tabs", "category", "symbol", "Behavior");
        attrAttr(c, "tabs", "save", "long", "1");
        attrAttr(c, "tabs", "paint", "long", "1");
    }
    addLong(c, "mode", offsetof(t_tabbar, mode), "0", "Equal Widths", 0, 1);
    // Values outside the range given here are also handled in tabbar_paint, which raises negative
    // ones to 0 and caps the corner at the height.
    addLong(c, "rounded", offsetof(t_tabbar, rounded), "0", "Rounded Corners", 0, 1000);
    addLong(c, "valign", offsetof(t_tabbar, valign), "1", "Vertical Alignment", 0, 2);
    addLong(c, "segmented", offsetof(t_tabbar, segmented), "0", "Joined Tabs", 0, 1);
    addLong(c, "border", offsetof(t_tabbar, border), "0", "Border Size", 0, 100);
    if (t_object *a = attr_offset_new("activetab", S("long"), 0, nullptr, as_method(activetab_set),
                                      long(offsetof(t_tabbar, activetab)))) {
        class_addattr(c, a);
        attrAttr(c, "activetab", "label", "symbol", "Active Tab");
    }
    // Read-only: the name follows the index.
    if (t_object *a = attr_offset_new("activetabname", S("symbol"), attr_flag_set_opaque_user | attr_flag_set_opaque,
                                      nullptr, as_method(refuse), long(offsetof(t_tabbar, activetabname))))
        class_addattr(c, a);

    // The rows follow the order of Look: normal, active, hover, click. The default strings repeat
    // the colours set in tabbar_new, so a change in one place needs the same change in the other.
    struct Colours {
        const char *text, *tab, *textLabel, *tabLabel, *textDefault, *tabDefault;
    } const looks[kLooks] = {
        {"textcolor", "tabcolor", "Text Color", "Tab Color", "0. 0. 0. 1.", ".8 .8 .8 1."},
        {"htextcolor", "htabcolor", "Active Text Color", "Active Tab Color", "1. 1. 1. 1.", ".6 .6 .6 1."},
        {"hovertextcolor", "hovertabcolor", "Text Color (Mouse Over)", "Tab Color (Mouse Over)", "0. 0. 0. 1.",
         ".7 .7 .7 1."},
        {"clicktextcolor", "clicktabcolor", "Text Color (Pressed)", "Tab Color (Pressed)", "1. 1. 1. 1.",
         ".5 .5 .5 1."},
    };
    for (int i = 0; i < kLooks; ++i) {
        // The offset of element i in the colour array, so each look gets an attribute of its own:
        // for i = 1, "htextcolor" lands on textcolors[kActive].
        const long textAt = long(offsetof(t_tabbar, textcolors) + sizeof(t_jrgba) * size_t(i));
        const long tabAt = long(offsetof(t_tabbar, tabcolors) + sizeof(t_jrgba) * size_t(i));
        // The normal text colour goes through the shared helper, which takes neither a name nor a
        // label here.
        if (i == kNormal)
            addTextColour(c, textAt, looks[i].textDefault);
        else
            addColour(c, looks[i].text, textAt, looks[i].textDefault, looks[i].textLabel);
        addColour(c, looks[i].tab, tabAt, looks[i].tabDefault, looks[i].tabLabel);
    }
    addColour(c, "borderoncolor", offsetof(t_tabbar, borderoncolor), ".5 .5 .5 1.", "Border Color");

    class_addmethod(c, as_method(tabbar_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(tabbar_symbol), "symbol", A_SYM, 0);
    // A_CANT marks messages sent from C code with untyped arguments; they cannot be sent from a
    // patcher.
    class_addmethod(c, as_method(tabbar_setdragcallback), "setdragcallback", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_mousemove), "mousemove", A_CANT, 0);
    class_addmethod(c, as_method(tabbar_mouseleave), "mouseleave", A_CANT, 0);
    // Set last, so the guard at the top lets a later call try again if class_new failed.
    s_tabbar = registerBox(c);
}
