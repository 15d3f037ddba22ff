// The box "markup": a markup text shown in each view through a
// MarkupComponent; link clicks leave by the outlet, reach a listener or a
// named receiver.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivstring.h"
#include "kiv/markup.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

using kiv::MarkupComponent;
using kiv::objsys::as_method;

// Shows marked-up text in a patcher box and turns link clicks into messages. A text set by message
// or attribute is stored in the box, then layoutText hands it with the current style to
// markup_layout_into, which fills the hypertext component of the latest view. Without a view the
// text just waits, and markup_newpatcherview lays it out once a component exists. A click travels
// back through linkClicked as an "action" message to markup_action, which picks the receiver.
// markup_initclass must run before a box is made, since it sets s_markup and also registers the
// layout class that parsing needs.
void layout_initclass();

namespace kiv {

// withViewport decides who owns the hypertext component: the viewport, told to delete it by the
// true passed to setViewedComponent, or this object, which then holds it as a plain child. The
// destructor has to follow the same split.
MarkupComponent::MarkupComponent(t_object *o, bool withViewport)
    : owner(o), hypertext(new HypertextComponent(withViewport))
{
    if (withViewport) {
        viewport = std::make_unique<juce::Viewport>();
        viewport->setWantsKeyboardFocus(false);
        // Text wraps to the width: only the vertical bar can be of use.
        viewport->setScrollBarsShown(true, false);
        viewport->setViewedComponent(hypertext, true);
        addAndMakeVisible(viewport.get());
    } else {
        addAndMakeVisible(hypertext);
    }
    hypertext->addLinkListener(this);
}

MarkupComponent::~MarkupComponent()
{
    // The listener goes first, while the hypertext component still exists; the branch below
    // deletes it either way.
    hypertext->removeLinkListener(this);
    // Taking the viewed component out of the viewport deletes it, so a delete here as well would
    // free it twice.
    if (viewport)
        viewport->setViewedComponent(nullptr, true);
    else
        delete hypertext;
    hypertext = nullptr;
}

void MarkupComponent::setBorderSize(int size)
{
    border = size;
    hypertext->setBorder(size, size);
    // The component's own bounds have not changed, so JUCE would not call this by itself; the text
    // must be laid out again for the new border.
    resized();
    repaint();
}

void MarkupComponent::resetViewPosition()
{
    if (viewport)
        viewport->setViewPosition(0, 0);
}

void MarkupComponent::paint(juce::Graphics &g) { g.fillAll(background); }

void MarkupComponent::resized()
{
    if (!viewport) {
        hypertext->setBounds(getLocalBounds());
        return;
    }
    viewport->setBounds(getLocalBounds());
    fitText();
}

// Gives the text the full box first, then compares heights: the hypertext component may come out
// taller than the height it was given. In a box 200 wide and 100 high with a bar 8 thick, text
// that needs 150 is laid out again 192 wide. The width is kept at 1 or more for boxes narrower
// than the bar. It has to run after the text changes as well as after a resize, so layoutText
// calls it too.
void MarkupComponent::fitText()
{
    if (!viewport)
        return;
    // Text taller than the box gets the scroll bar beside it, not over its
    // last column: laid out again to the width the bar leaves.
    hypertext->setBounds(0, 0, getWidth(), getHeight());
    if (hypertext->getHeight() > getHeight())
        hypertext->setSize(std::max(getWidth() - viewport->getScrollBarThickness(), 1), getHeight());
}

// The message reaches markup_action through the "action" method of the box. The UTF-8 pointer
// belongs to target, so the receiver may use it during the call but must copy what it wants to
// keep.
void MarkupComponent::linkClicked(HypertextComponent *, const juce::String &target)
{
    if (owner)
        object_method(owner, gensym("action"), target.toRawUTF8());
}

} // namespace kiv

namespace {

using namespace kiv::toolboxes;

symbol *S(const char *s) { return gensym(s); }

struct t_markup {
    // Must stay the first member: the box is cast to t_object and passed to the jbox functions by
    // this address.
    t_jbox b;
    // The component of the latest view; it goes with its view (the view's
    // box component owns it), so it is held by a pointer that notices.
    juce::Component::SafePointer<MarkupComponent> *viewcomponent;
    // The view that viewcomponent was made for. It is compared in markup_freepatcherview, so that
    // closing an older view does not drop the component of a newer one.
    t_object *viewof;
    t_outlet *out;
    int32_t border;
    // Null until the first setText; readers treat null as empty text. Deleted in markup_free.
    std::string *text;
    t_jrgba textcolor, linkcolor, bgcolor;
    t_object *listener;
    symbol *listenermessage;
    // 0 is left, 1 centred, 2 right; justification_set clamps to this range.
    int32_t justification;
    char linkunderline, linkbold, preservehref, noviewport;
    // Maps a tag name to its t_markup_element. The box owns the elements and releases them through
    // freeElement.
    t_hashtab *elements;
};

t_class *s_markup = nullptr;
// One buffer shared by all callers of markup_escapedtext_util: a result lasts until the next call.
std::string s_escaped;

// Null both before the first view and after the view has deleted its component, so callers must
// test the result each time they ask.
MarkupComponent *component(t_markup *x) { return x->viewcomponent ? x->viewcomponent->getComponent() : nullptr; }

// Rebuilds the shown text from x->text and the current attributes. It does nothing without a
// component or a text, which lets setters call it at any time, even while the box is still being
// built.
void layoutText(t_markup *x)
{
    MarkupComponent *c = component(x);
    if (!c || !x->text)
        return;
    MarkupLayoutStyle style{};
    symbol *face = jbox_get_fontname(reinterpret_cast<t_object *>(x));
    style.face = face ? face : S("Arial");
    style.size = long(jbox_get_fontsize(reinterpret_cast<t_object *>(x)));
    style.textcolor = x->textcolor;
    style.linkbold = x->linkbold;
    style.linkunderline = x->linkunderline;
    style.linkcolor = x->linkcolor;
    style.justification = x->justification;
    // Passed as a pointer, unlike the colours above, because markup_layout_into takes null to mean
    // that the background is left alone.
    style.bgcolor = &x->bgcolor;
    long line = 0;
    std::string message, wrapped;
    if (markup_layout_into(c, x->text->c_str(), reinterpret_cast<t_object *>(x->elements), style, &line, &message,
                           &wrapped)) {
        // New text may need the scroll bar, or no longer.
        c->fitText();
        jbox_redraw(&x->b);
        // The component is looked up again after the redraw instead of using c: if it has been
        // deleted meanwhile, the SafePointer gives null.
        if (MarkupComponent *again = component(x))
            again->repaint();
    } else {
        object_error(x, "parsing error at line %ld: %s", line, message.c_str());
        // The text goes in as an argument of "%s", so percent signs in the user's markup are not
        // read as formats.
        post("text: %s", wrapped.c_str());
    }
}

// Stores the text before laying it out, so it is kept even when no view is open. The parameter is
// a copy, which lets append and prepend build it from the old *x->text.
void setText(t_markup *x, std::string text)
{
    if (!x->text)
        x->text = new std::string(std::move(text));
    else
        *x->text = std::move(text);
    layoutText(x);
}

// The atoms as text; false when they give none.
bool atomsText(long ac, t_atom *av, long flags, std::string *out)
{
    if (ac <= 0 || !av)
        return false;
    char *text = nullptr;
    long size = 0;
    // atom_gettext allocates the buffer; it is copied to out and then freed here.
    if (atom_gettext(ac, av, &size, &text, flags) != KERNEL_ERR_NONE || !text)
        return false;
    *out = text;
    sysmem_freeptr(text);
    return !out->empty();
}

void markup_set(t_markup *x, symbol *, long ac, t_atom *av)
{
    std::string t;
    // The result is ignored on purpose of the flow: with no arguments t stays empty and the box is
    // cleared, whereas append and prepend leave the text as it was.
    atomsText(ac, av, 0, &t);
    setText(x, t);
}

void markup_append(t_markup *x, symbol *, long ac, t_atom *av)
{
    std::string t;
    if (!atomsText(ac, av, 0x2, &t))
        return;
    // The space is put in even when there was no text: appending "foo" to an empty box stores "
    // foo". Prepending to an empty box adds none.
    setText(x, (x->text ? *x->text : std::string()) + " " + t);
}

void markup_prepend2(t_markup *x, const char *s)
{
    // Copied before setText replaces the stored string, so s may point into that string.
    const std::string head = s ? s : "";
    if (!x->text || x->text->empty())
        setText(x, head);
    else
        setText(x, head + " " + *x->text);
}

void markup_prepend(t_markup *x, symbol *, long ac, t_atom *av)
{
    std::string t;
    if (atomsText(ac, av, 0x2, &t))
        markup_prepend2(x, t.c_str());
}

const char *markup_escapedtext(t_markup *, const char *s) { return markup_escapedtext_util(s); }

// The key is taken out before the element is freed, so the table does not keep a pointer to
// released memory. An unknown name is ignored.
void freeElement(t_hashtab *table, symbol *name)
{
    t_object *old = nullptr;
    if (hashtab_lookup(table, name, &old) == KERNEL_ERR_NONE && old) {
        hashtab_chuckkey(table, name);
        element_free(reinterpret_cast<t_markup_element *>(old));
    }
}

// Arguments in order: name, format, link flag, bold, italic, underline, colour; the last two may
// be missing. So "note open-%s 1 0 1 0 ff0000" defines a red italic link element called note. The
// text already shown is not laid out again; the definition counts from the next layout on.
void markup_define_element(t_markup *x, symbol *, long ac, t_atom *av)
{
    if (ac < 5 || !av) {
        object_error(x, "not enough arguments for define_element");
        return;
    }
    symbol *name = atom_getsym(av);
    symbol *format = atom_getsym(av + 1);
    // Underline is the sixth argument; with five it is off.
    const long underline = ac >= 6 ? long(atom_getlong(av + 5)) : 0;
    // All four parts zero stands for no colour; element_new then leaves hascolor at 0 and the
    // element is drawn in the link colour.
    t_jrgba color{0, 0, 0, 0};
    if (ac >= 7 && atom_gettype(av + 6) == A_SYM)
        color = markup_parsecolor(atom_getsym(av + 6)->name);
    t_markup_element *e = element_new(name, format, long(atom_getlong(av + 2)), long(atom_getlong(av + 3)),
                                      long(atom_getlong(av + 4)), underline, &color);
    if (!e)
        return;
    // The old definition is dropped once the new one exists, so a failed allocation leaves it in
    // place.
    freeElement(x->elements, name);
    // An element is plain memory and not an object, hence the data flag.
    hashtab_storeflags(x->elements, name, reinterpret_cast<t_object *>(e), OBJ_FLAG_DATA);
}

void markup_undefine_element(t_markup *x, symbol *name) { freeElement(x->elements, name); }

// Sends a clicked target on. With preservehref it travels whole, otherwise it is parsed into
// atoms: a leading semicolon addresses a named receiver, and other targets go to the listener or,
// without one, to the outlet. "; foo bar 1 2" gives five atoms and sends bar with 1 and 2 to foo;
// "; foo 1 2" sends a list, and "; foo 5" an int.
void markup_action(t_markup *x, const char *target)
{
    if (!target)
        return;
    if (x->preservehref) {
        if (x->listener)
            object_method(x->listener, x->listenermessage ? x->listenermessage : S(""), target);
        else
            outlet_anything(x->out, S(target), 0, nullptr);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, target);
    if (ac > 0 && av) {
        if (atom_gettype(av) == A_SEMI) {
            // At least three atoms are needed, because av + 2 is read below. A name with no object
            // bound to it ends the click without output.
            symbol *receiver = ac >= 3 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
            t_object *thing = receiver ? reinterpret_cast<t_object *>(receiver->thing) : nullptr;
            if (thing) {
                if (atom_gettype(av + 2) == A_SYM)
                    typedmess(thing, atom_getsym(av + 2), ac - 3, av + 3);
                else
                    typedmess(thing, ac - 2 > 1 ? S("list") : atom_gettype(av + 2) == A_FLOAT ? S("float") : S("int"),
                              ac - 2, av + 2);
            }
        } else if (x->listener) {
            object_method(x->listener, x->listenermessage ? x->listenermessage : S(""),
                          reinterpret_cast<void *>(ac), av);
        } else {
            // The outlet call takes a short, so the count is capped at 32767 before the cast.
            outlet_atoms(x->out, short(std::min<long>(ac, 32767)), av);
        }
    }
    // Freed after the dispatch: receivers may use the atoms during the call alone.
    if (av)
        sysmem_freeptr(av);
}

// Lends the stored text without a copy. The pointer lasts until the text is next changed, the
// length is in bytes, and both outputs stay untouched for names other than "text".
void markup_getattrtext(t_markup *x, symbol *name, t_atom *, long *len, const char **text)
{
    if (name != S("text") || !len || !text)
        return;
    *text = x->text ? x->text->c_str() : "";
    *len = x->text ? long(x->text->size()) : 0;
}

// Writes straight into the hypertext component and leaves x->text alone, so the next layoutText
// brings the real text back.
void markup_test(t_markup *x)
{
    MarkupComponent *c = component(x);
    if (!c)
        return;
    kiv::HypertextComponent *h = c->getLayout();
    h->clear();
    const juce::Font plain = jfont_make_juce_font("Arial", false, false, 13);
    const juce::Font bold = jfont_make_juce_font("Arial", false, true, 13);
    h->appendText("foo", plain, juce::Colours::black);
    h->appendText("bar", bold, juce::Colours::black);
    h->appendText("bas", plain, juce::Colours::black);
    jbox_redraw(&x->b);
}

t_atom_long markup_notify(t_markup *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (msg == S("attr_modified") && sender == x && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Attributes set up through describe carry the paint flag. This is how a change of
        // linkbold or linkunderline, which have no setter of their own, reaches the shown text.
        if (name && object_attr_attr_getlong(x, name, S("paint")))
            layoutText(x);
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

void markup_newpatcherview(t_markup *x, t_object *view)
{
    if (!view)
        return;
    // noviewport is read here, so a later change takes effect with the next view.
    auto *c = new MarkupComponent(reinterpret_cast<t_object *>(x), !x->noviewport);
    c->setVisible(true);
    c->setBorderSize(int(x->border));
    if (!x->viewcomponent)
        x->viewcomponent = new juce::Component::SafePointer<MarkupComponent>();
    *x->viewcomponent = c;
    x->viewof = view;
    object_method(view, S("setcontainedcomponent"), x, c);
    // Comes last because it finds the component through x->viewcomponent. It shows text that was
    // set before the view opened.
    layoutText(x);
}

// The view deletes the components it holds: forget the one of a freed view.
void markup_freepatcherview(t_markup *x, t_object *view)
{
    if (view && view == x->viewof) {
        if (x->viewcomponent)
            *x->viewcomponent = nullptr;
        x->viewof = nullptr;
    }
}

// Serves both visibility messages, which need no work here.
void markup_viewignore(t_markup *, t_object *) {}

void markup_assist(t_markup *, void *, long kind, long, char *dst)
{
    // The caller's buffer must hold 512 bytes; longer text would be cut to fit.
    if (dst)
        snprintf(dst, 512, "%s", kind == 1 ? "Messages to Set or Modify Text" : "Output When Link Clicked");
}

// As a custom setter it has to store the value itself. The component is updated when there is one;
// a new view picks the border up in markup_newpatcherview.
t_atom_long border_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->border = int32_t(atom_getlong(av));
    if (MarkupComponent *c = component(x))
        c->setBorderSize(int(x->border));
    layoutText(x);
    return KERNEL_ERR_NONE;
}

t_atom_long justification_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    // Values out of range go to the nearest end: 5 becomes 2 and -1 becomes 0.
    if (ac > 0 && av)
        x->justification = int32_t(std::clamp<t_atom_long>(atom_getlong(av), 0, 2));
    if (MarkupComponent *c = component(x))
        c->getLayout()->setJustification(x->justification == 2   ? juce::Justification::right
                                         : x->justification == 1 ? juce::Justification::centred
                                                                 : juce::Justification::left);
    return KERNEL_ERR_NONE;
}

// Accepts a string object, a single symbol or a list of atoms. A lone symbol is taken as it
// stands, without a pass through atom_gettext. An atom list that yields no text leaves the old
// one, while an empty symbol or string clears it.
t_atom_long text_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    std::string t;
    if (ac > 0 && av && atom_gettype(av) == A_OBJ) {
        const char *p = string_getptr(static_cast<t_object *>(atom_getobj(av)));
        t = p ? p : "";
    } else if (ac == 1 && av && atom_gettype(av) == A_SYM) {
        t = atom_getsym(av)->name;
    } else if (!atomsText(ac, av, 0, &t)) {
        return KERNEL_ERR_NONE;
    }
    setText(x, t);
    return KERNEL_ERR_NONE;
}

// The text as one symbol: a string object handed out here would have no
// owner to free it.
t_atom_long text_get(t_markup *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // With no array from the caller one atom is allocated and handed over; otherwise the caller's
    // first atom is overwritten.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setsym(*av, S(x->text ? x->text->c_str() : ""));
    return KERNEL_ERR_NONE;
}

void *markup_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = newBox<t_markup>(s_markup, 67, argc, argv, &d);
    if (!x)
        return nullptr;
    x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    // These pointers must be null before attr_dictionary_process runs, since the setters it may
    // call test them in setText and component.
    x->text = nullptr;
    x->viewcomponent = nullptr;
    x->viewof = nullptr;
    x->noviewport = 0;
    x->border = 0;
    // These values repeat the defaults declared in markup_initclass; change both together.
    x->textcolor = {0, 0, 0, 1};
    x->linkcolor = {0, 0, 1, 1};
    x->bgcolor = {0, 0, 0, 0};
    x->linkunderline = 1;
    x->elements = hashtab_new(0);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void markup_free(t_markup *x)
{
    if (x->elements) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(x->elements, &n, &keys);
        // The keys are a separate array, so entries can be removed from the table while the loop
        // runs.
        for (long i = 0; i < n; ++i)
            freeElement(x->elements, keys[i]);
        if (keys)
            sysmem_freeptr(keys);
        object_free(x->elements);
        x->elements = nullptr;
    }
    delete x->text;
    x->text = nullptr;
    // Deletes the SafePointer alone; the component stays with its view.
    delete x->viewcomponent;
    x->viewcomponent = nullptr;
    jbox_free(&x->b);
}

// Adds the descriptive attributes; a null style, label or category is skipped. save and paint are
// set in every case, and paint is what markup_notify looks for.
void describe(t_class *c, const char *name, const char *label, const char *category, const char *style, bool basic)
{
    if (style)
        attrAttr(c, name, "style", "symbol", style);
    if (label)
        attrAttr(c, name, "label", "symbol", label);
    if (category)
        attrAttr(c, name, "category", "symbol", category);
    attrAttr(c, name, "save", "long", "1");
    attrAttr(c, name, "paint", "long", "1");
    if (basic)
        attrAttr(c, name, "basic", "long", "1");
}

void addAttr(t_class *c, const char *name, const char *type, method get, method set, long offset)
{
    if (t_object *a = attr_offset_new(name, S(type), 0, get, set, offset))
        class_addattr(c, a);
}

// Registers four float64 values at the offset, so the field must be a t_jrgba laid out as four
// doubles in the order red, green, blue, alpha.
void addRgba(t_class *c, const char *name, long offset, const char *dflt, const char *label)
{
    if (t_object *a = attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                            offset))
        class_addattr(c, a);
    describe(c, name, label, "Color", "rgba", true);
    attrAttr(c, name, "default", "float64", dflt);
}

void addOnOff(t_class *c, const char *name, long offset, const char *dflt, const char *label)
{
    addAttr(c, name, "char", nullptr, nullptr, offset);
    describe(c, name, label, "Text", "onoff", false);
    attrAttr(c, name, "default", "char", dflt);
}

} // namespace

// Makes text fit to stand inside markup: "R&D" becomes "R&#0038;D". One pass over the source means
// that the ampersands it writes are not escaped again. Null gives an empty string. The buffer is
// cleared before s is read, so s must not be an earlier result of this function.
extern "C" const char *markup_escapedtext_util(const char *s)
{
    s_escaped.clear();
    for (const char *p = s ? s : ""; *p; ++p) {
        if (*p == '&')
            s_escaped += "&#0038;";
        else if (*p == '<')
            s_escaped += "&#0060;";
        else if (*p == '>')
            s_escaped += "&#0062;";
        else
            s_escaped += *p;
    }
    return s_escaped.c_str();
}

extern "C" void markup_initclass(void)
{
    if (s_markup)
        return;
    t_class *c = class_new("markup", as_method(markup_new), as_method(markup_free), sizeof(t_markup), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    attrAttr(c, "patching_rect", "default", "float64", "0. 0. 200. 200.");
    addAttr(c, "border", "int32", nullptr, as_method(border_set), offsetof(t_markup, border));
    describe(c, "border", "Border Size", "Appearance", nullptr, false);
    attrAttr(c, "border", "default", "int32", "0");
    // Offset 0 is a placeholder here: both accessors work on x->text.
    addAttr(c, "text", "atom", as_method(text_get), as_method(text_set), 0);
    describe(c, "text", "Source Text", "Text", "text_large_stringobject", true);
    addRgba(c, "bgcolor", offsetof(t_markup, bgcolor), "0. 0. 0. 0.", "Background Color");
    addRgba(c, "textcolor", offsetof(t_markup, textcolor), "0. 0. 0. 1.", "Text Color");
    addRgba(c, "linkcolor", offsetof(t_markup, linkcolor), "0. 0. 1. 1.", "Link Color");
    addAttr(c, "listener", "object", nullptr, nullptr, offsetof(t_markup, listener));
    attrAttr(c, "listener", "invisible", "long", "1");
    addAttr(c, "listenermessage", "symbol", nullptr, nullptr, offsetof(t_markup, listenermessage));
    attrAttr(c, "listenermessage", "invisible", "long", "1");
    addOnOff(c, "linkunderline", offsetof(t_markup, linkunderline), "1", "Underline Links");
    addOnOff(c, "linkbold", offsetof(t_markup, linkbold), "0", "Links in Boldface");
    addOnOff(c, "preservehref", offsetof(t_markup, preservehref), "0", "Output HREFs as Symbols");
    addAttr(c, "justification", "int32", nullptr, as_method(justification_set), offsetof(t_markup, justification));
    describe(c, "justification", "Justification", "Text", "enumindex", false);
    attrAttr(c, "justification", "enumvals", "symbol", "left center right");
    attrAttr(c, "justification", "default", "int32", "0");
    addAttr(c, "noviewport", "char", nullptr, nullptr, offsetof(t_markup, noviewport));
    attrAttr(c, "noviewport", "save", "long", "1");
    attrAttr(c, "noviewport", "invisible", "long", "1");
    attrAttr(c, "noviewport", "default", "char", "0");

    class_addmethod(c, as_method(markup_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(markup_append), "append", A_GIMME, 0);
    class_addmethod(c, as_method(markup_prepend), "prepend", A_GIMME, 0);
    // Methods marked A_CANT take raw C arguments such as pointers, not atoms, and are called from
    // code, as linkClicked does with "action".
    class_addmethod(c, as_method(markup_prepend2), "prepend2", A_CANT, 0);
    class_addmethod(c, as_method(markup_escapedtext), "escapedtext", A_CANT, 0);
    class_addmethod(c, as_method(markup_define_element), "define_element", A_GIMME, 0);
    class_addmethod(c, as_method(markup_undefine_element), "undefine_element", A_SYM, 0);
    class_addmethod(c, as_method(markup_action), "action", A_CANT, 0);
    class_addmethod(c, as_method(markup_getattrtext), "getattrtext", A_CANT, 0);
    class_addmethod(c, as_method(markup_test), "__test", 0);
    class_addmethod(c, as_method(markup_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(markup_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(markup_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(markup_viewignore), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(markup_viewignore), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(markup_assist), "assist", A_CANT, 0);
    for (const char *name : {"b", "i", "u", "br", "a", "link"})
        gensym(name);
    // layoutText creates a layout object for each run, so that class has to exist before a box can
    // show text.
    layout_initclass();
    s_markup = registerBox(c);
}
