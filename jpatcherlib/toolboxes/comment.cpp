// "comment": a static text over an optional background.
#include <algorithm>
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/textmeasure.h"

using kiv::objsys::as_method;

namespace kiv::toolboxes {

namespace {

// Draws a text in a box over a background colour and fits the box to the text. initComment
// registers the class and its attributes; comment_new sets defaults, lets the saved dictionary
// override them and may then size the box. A new text set by message refits the height alone.
// Measuring and painting use the same insets, so the text is laid out in the area it is drawn in.
struct t_comment {
    t_jbox b;
    symbol *text;
    t_jrgba textcolor;
    t_jrgba bgcolor;
};

t_class *s_comment = nullptr;

const double kMargins[4] = {double(kTextInsetX), double(kTextInsetY), double(kTextInsetX), double(kTextInsetY)};

// Both measuring cases go through here. A font size of zero or less is measured as 12.
t_textmeasure_layout layoutAt(t_comment *x, double width)
{
    t_textmeasure_layout out{};
    textmeasure_layout(textOf(x->text), x->b.fontname, x->b.fontsize > 0 ? x->b.fontsize : 12, x->b.fontface,
                       width, kMargins, &out);
    return out;
}

// The height follows the text at the box's width; with fitWidth the width
// follows its longest line too.
void fitToText(t_comment *x, bool fitWidth)
{
    t_rect r{};
    jbox_get_patching_rect(&x->b.b_ob, &r);
    // The width of 100000 keeps ordinary lines from wrapping, so the longest one can be measured;
    // otherwise the box's own width is used, at least 1.
    t_textmeasure_layout L = layoutAt(x, fitWidth ? 100000. : std::max(r.width, 1.));
    t_rect nr = r;
    if (fitWidth)
        nr.width = std::max(L.width, L.minwidth);
    nr.height = std::max(L.height, L.minheight);
    // The rectangle is set only when the size differs; its position is kept.
    if (nr.width != r.width || nr.height != r.height)
        jbox_set_patching_rect(&x->b.b_ob, &nr);
}

void comment_set(t_comment *x, symbol *, long ac, t_atom *av)
{
    // Goes through the attribute, so the text must be stored before fitToText measures it.
    object_attr_setvalueof(x, gensym("text"), ac, av);
    fitToText(x, false);
    // Needed even when the size stays the same, since the words may have changed.
    redraw(&x->b);
}

void comment_paint(t_comment *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    t_rect r = boxRect(&x->b, view);
    fill(g, r, x->bgcolor, 0);
    // Relative to the box's own corner. A box smaller than its two insets gets a width or height
    // of 0, not a negative one.
    t_rect in{double(kTextInsetX), double(kTextInsetY), std::max(0., r.width - 2 * kTextInsetX),
              std::max(0., r.height - 2 * kTextInsetY)};
    drawText(g, &x->b, textOf(x->text), x->textcolor, in,
             JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP, false, false);
}

void *comment_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_comment>(s_comment, JBOX_NODRAWBOX | JBOX_FONTATTR, argc, argv, &d);
    if (!x)
        return nullptr;
    // Defaults come before attr_dictionary_process, so that saved values replace them and not the
    // reverse.
    x->text = gensym("");
    x->textcolor = {0, 0, 0, 1};
    x->bgcolor = {1, 1, 1, 0};
    attr_dictionary_process(x, d);
    // Stays 0 when the dictionary has no such entry, and the box keeps its rectangle. Otherwise a
    // text that is not empty sets both width and height.
    t_atom_long fixwidth = 0;
    dictionary_getlong(reinterpret_cast<t_dictionary *>(d), gensym("fixwidth"), &fixwidth);
    if (fixwidth && *textOf(x->text))
        fitToText(x, true);
    // Called last, once attributes and size are settled.
    jbox_ready(&x->b);
    return x;
}

void comment_free(t_comment *x) { jbox_free(&x->b); }

} // namespace

t_class *commentClass() { return s_comment; }

void initComment()
{
    t_class *c = class_new("comment", as_method(comment_new), as_method(comment_free), sizeof(t_comment), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 150. 20.");
    addText(c, "text", offsetof(t_comment, text), "Text");
    // The default colours here repeat those in comment_new, opaque black text on a fully
    // transparent white; change both places together.
    addTextColour(c, offsetof(t_comment, textcolor), "0. 0. 0. 1.");
    addColour(c, "bgcolor", offsetof(t_comment, bgcolor), "1. 1. 1. 0.", "Background Color");
    class_addmethod(c, as_method(comment_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(comment_paint), "paint", A_CANT, 0);
    s_comment = registerBox(c);
}

} // namespace kiv::toolboxes
