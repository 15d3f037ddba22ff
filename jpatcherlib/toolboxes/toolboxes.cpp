// Shared pieces of the tool-window box classes and their registration.
#include <algorithm>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/atomtext.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/toolboxes.h"

namespace kiv::toolboxes {

using kiv::objsys::as_method;

namespace {

// Supplies what the box classes have in common: creating a box, declaring attributes, and drawing
// fills, frames and text. At set-up, toolboxes_initclass runs each class's init function, which
// uses the add functions to bind attributes to offsets in the instance record and then
// registerBox. At creation, newBox allocates and starts a box and hands back its dictionary, which
// the class applies after setting its defaults. At paint time, boxRect gives the area and the
// drawing helpers work inside it.
symbol *S(const char *s) { return gensym(s); }

// Call it after class_addattr, since it decorates an attribute that has to exist by then. Null
// texts are skipped, but saving and repainting are switched on for each attribute passed in.
void describe(t_class *c, const char *name, const char *label, const char *category, const char *style)
{
    if (label)
        attrAttr(c, name, "label", "symbol", label);
    if (category)
        attrAttr(c, name, "category", "symbol", category);
    if (style)
        attrAttr(c, name, "style", "symbol", style);
    attrAttr(c, name, "save", "long", "1");
    attrAttr(c, name, "paint", "long", "1");
}

// Any atoms become one text: "@text Hello world" and "@text \"Hello world\"" alike.
t_atom_long textSet(t_object *x, t_object *attr, long ac, t_atom *av)
{
    // The offset comes from the attribute record, so this one setter serves all attributes made by
    // addText.
    auto *a = reinterpret_cast<t_attr_offset *>(attr);
    auto **slot = reinterpret_cast<symbol **>(reinterpret_cast<char *>(x) + a->offset);
    // Setting with no atoms empties the text; it does not leave the old one.
    if (ac <= 0 || !av) {
        *slot = S("");
        return KERNEL_ERR_NONE;
    }
    // A lone symbol is stored as it is, with no conversion to text and back.
    if (ac == 1 && atom_gettype(av) == A_SYM) {
        *slot = atom_getsym(av);
        return KERNEL_ERR_NONE;
    }
    char *text = nullptr;
    long size = 0;
    // On failure the slot keeps its earlier text.
    if (atom_gettext(ac, av, &size, &text, 0x2) != KERNEL_ERR_NONE || !text)
        return KERNEL_ERR_GENERIC;
    *slot = S(text);
    // The buffer from atom_gettext belongs to this function and is released once the symbol has
    // been made.
    sysmem_freeptr(text);
    return KERNEL_ERR_NONE;
}

} // namespace

void attrAttr(t_class *c, const char *attr, const char *which, const char *type, const char *value)
{
    class_attr_addattr_parse(c, attr, which, S(type), 0, value);
}

void addColour(t_class *c, const char *name, long offset, const char *dflt, const char *label)
{
    // Four float64 values at the offset, matching the fields of t_jrgba; the offset has to be that
    // of such a field.
    t_object *a =
        attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0, offset);
    if (!a)
        return;
    class_addattr(c, a);
    describe(c, name, label, "Color", "rgba");
    attrAttr(c, name, "default", "float64", dflt);
}

void addLong(t_class *c, const char *name, long offset, const char *dflt, const char *label, double lo, double hi)
{
    t_object *a = attr_offset_new(name, S("long"), 0, nullptr, nullptr, offset);
    if (!a)
        return;
    // Both ends are clipped: with limits 0 and 1, a value of 5 is stored as 1 and -3 as 0.
    attr_addfilterset_clip(a, 1, 1, lo, hi);
    class_addattr(c, a);
    describe(c, name, label, "Appearance", nullptr);
    attrAttr(c, name, "default", "long", dflt);
}

void addChar(t_class *c, const char *name, long offset, const char *dflt, const char *label)
{
    // The field at the offset has to be a char, as against the t_atom_long fields that addLong is
    // used for.
    t_object *a = attr_offset_new(name, S("char"), 0, nullptr, nullptr, offset);
    if (!a)
        return;
    attr_addfilterset_clip(a, 1, 1, 0, 1);
    class_addattr(c, a);
    describe(c, name, label, "Behavior", "onoff");
    attrAttr(c, name, "default", "char", dflt);
}

void addText(t_class *c, const char *name, long offset, const char *label)
{
    t_object *a = attr_offset_new(name, S("symbol"), 0, nullptr, as_method(textSet), offset);
    if (!a)
        return;
    class_addattr(c, a);
    describe(c, name, label, "Text", "text_onesymbol");
}

void addTextColour(t_class *c, long offset, const char *dflt)
{
    // Replaces the box's own "textcolor", which lives in a text field these
    // boxes do not have.
    addColour(c, "textcolor", offset, dflt, "Text Color");
}

t_class *registerBox(t_class *c)
{
    if (c)
        class_register(S("box"), c);
    return c;
}

t_rect boxRect(t_jbox *b, t_object *view)
{
    // Only the size survives: a box at 30, 40 of 100 by 20 yields 0, 0, 100, 20, since painting
    // and mouse points are relative to the box.
    t_rect r = b->patching_rect;
    if (view)
        jbox_get_rect_for_view(&b->b_ob, view, &r);
    return t_rect{0, 0, r.width, r.height};
}

void fill(t_jgraphics *g, const t_rect &r, const t_jrgba &colour, double corner)
{
    if (colour.alpha <= 0)
        return;
    jgraphics_set_source_jrgba(g, &colour);
    if (corner > 0)
        jgraphics_rectangle_rounded(g, r.x, r.y, r.width, r.height, corner, corner);
    else
        jgraphics_rectangle(g, r.x, r.y, r.width, r.height);
    jgraphics_fill(g);
}

void frame(t_jgraphics *g, const t_rect &r, const t_jrgba &colour, double width, double corner)
{
    if (width <= 0 || colour.alpha <= 0)
        return;
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_set_line_width(g, width);
    // A stroke spreads to both sides of its path, so the path moves in by half the width. A width
    // of 4 on 100 by 20 gives a path at 2, 2 of 96 by 16, and the stroke ends at the box's edge. A
    // border wider than the box shrinks the path to 0, not below.
    const double h = width / 2;
    const t_rect in{r.x + h, r.y + h, std::max(0., r.width - width), std::max(0., r.height - width)};
    if (corner > 0)
        jgraphics_rectangle_rounded(g, in.x, in.y, in.width, in.height, corner, corner);
    else
        jgraphics_rectangle(g, in.x, in.y, in.width, in.height);
    jgraphics_stroke(g);
}

void drawText(t_jgraphics *g, t_jbox *b, const char *text, const t_jrgba &colour, const t_rect &r,
              long justification, bool nowrap, bool underline)
{
    if (!text || !*text || colour.alpha <= 0)
        return;
    t_object *x = &b->b_ob;
    symbol *name = jbox_get_fontname(x);
    // A box without a font name gets Arial, and a size of 0 or less becomes 12.
    t_jfont *font = jfont_create(name && *name->name ? name->name : "Arial", jbox_get_font_slant(x),
                                 jbox_get_font_weight(x), b->fontsize > 0 ? b->fontsize : 12);
    if (!font)
        return;
    if (underline)
        jfont_set_underline(font, 1);
    if (t_jtextlayout *layout = jtextlayout_create()) {
        jtextlayout_settextcolor(layout, &colour);
        // Without wrapping, text that does not fit is cut with an ellipsis.
        jtextlayout_set(layout, text, font, r.x, r.y, r.width, r.height, justification,
                        nowrap ? JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS : 0);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    // Font and layout are made anew for each call and freed here; the font is released even if no
    // layout could be made.
    jfont_destroy(font);
}

void redraw(t_jbox *b)
{
    // A box that is not in a patcher is skipped, so callers need not check.
    if (b && b->patcher)
        jbox_redraw(b);
}

t_jbox *newBox(t_class *c, long flags, long argc, t_atom *argv, t_object **dict)
{
    // Checked before anything is allocated, so these failures leave nothing to undo.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_jbox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(x, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->object = &x->b_ob;
    // Written only on success; after a null return the caller's pointer is unchanged.
    if (dict)
        *dict = d;
    return x;
}

} // namespace kiv::toolboxes

extern "C" void toolboxes_initclass(void)
{
    using namespace kiv::toolboxes;
    // An existing comment class means the set-up has already run, so a repeated call registers
    // nothing twice.
    if (commentClass())
        return;
    initComment();
    initPanel();
    initSearchEntry();
    initTextButton();
    initHostBoxes();
}

extern "C" long toolboxes_provides(symbol *classname)
{
    if (!classname || !classname->name)
        return 0;
    // Has to match the names given to class_new; a class missing here is reported as not provided
    // even if registered. The comparison is exact, including case.
    static const char *const names[] = {"comment", "panel", "searchentry", "textbutton", "host.button", "host.line"};
    for (const char *n : names)
        if (std::strcmp(classname->name, n) == 0)
            return 1;
    return 0;
}
