// The "details" box: describes one named thing in each view of its patcher
// (a title, a description and action buttons) or, given no name, shows the
// defaults its attributes hold. A button click tells the observers "action"
// with the button's action message.
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "kiv/refpage.h"
#include "jpatcherlib/documentation/DetailsComponent.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace {

// An action button's attribute: the action message, then the label.
struct t_detailsbutton {
    // 2 for a button, 0 for none. The attribute reaches this field and the values by offset, so
    // their types and order matter.
    t_atom_long count;
    symbol *v[2];
};

struct t_details {
    // Must stay first: the box is passed around as a t_object pointer and cast back to this
    // struct.
    t_jbox b;
    // The component of the view made last, until that view lets go of it.
    juce::Component::SafePointer<kiv::DetailsComponent> *component;
    t_object *view;
    symbol *fontname;
    symbol *deftitle, *defdigest, *defdesc;
    t_detailsbutton button[3];
    t_jrgba bgcolor, defaultbgcolor, titlecolor, defaulttitlecolor, textcolor, linkcolor;
    // The name last shown, answered by "getname" without a view; a "show"
    // arriving while no view shows the box waits for the next view.
    symbol *name, *role;
    // Set by a "show" that found no component, cleared when the next view takes the name.
    bool pending;
};

// Set once the class is registered; details_new needs it to make a box.
t_class *s_details_class = nullptr;

juce::Colour colourOf(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

t_details *detailsOf(t_object *owner) { return reinterpret_cast<t_details *>(owner); }

} // namespace

namespace kiv {

// Starts with an empty name, which stands for the default text, and reads nothing from the box;
// update does that.
DetailsComponent::DetailsComponent(t_object *owner) : owner(owner), name(gensym("")), role(gensym(""))
{
    for (symbol *&a : actions)
        a = gensym("");
}

DetailsComponent::~DetailsComponent()
{
    // Adding a button as a child does not hand over ownership in JUCE, so the buttons are deleted
    // here.
    for (juce::HyperlinkButton *b : buttons)
        delete b;
}

// Null becomes the empty symbol, so later code can compare and read both without a null test. The
// title and buttons have to be updated before resized can place them.
void DetailsComponent::setNameAndRole(symbol *n, symbol *r)
{
    name = n ? n : gensym("");
    role = r ? r : gensym("");
    update();
    resized();
    repaint();
}

void DetailsComponent::update()
{
    // Without the box there is nothing to read, so the component keeps what it last held.
    if (!owner)
        return;
    t_details *x = detailsOf(owner);
    // The title exists from the first update on; resized and paint take a null title to mean that
    // there is nothing to place or draw yet.
    if (!title)
        title = std::make_unique<TextLayout>();
    const juce::Font bold("Arial", 14.0f, juce::Font::bold), plain("Arial", 14.0f, juce::Font::plain);
    // Tokens without a colour of their own take the colour they are drawn in.
    const juce::Colour none = juce::Colours::transparentBlack;
    title->clear();
    // Symbols are unique per text, so comparing pointers compares names.
    if (name == gensym("")) {
        title->appendText(juce::String::fromUTF8(toolboxes::textOf(x->deftitle)), bold, none);
        title->appendText(" - ", plain, none);
        title->appendText(juce::String::fromUTF8(toolboxes::textOf(x->defdigest)), plain, none);
        description = juce::String::fromUTF8(toolboxes::textOf(x->defdesc));
        defaultMode = true;
    } else {
        t_dictionary *info = object_refpage_get_class_info_fromclassname(name);
        title->appendText(juce::String::fromUTF8(name->name), bold, none);
        description = {};
        // A class without reference information still shows its name, with an empty description.
        if (info) {
            const char *text = nullptr;
            if (dictionary_getstring(info, gensym("digest"), &text) == KERNEL_ERR_NONE && text) {
                title->appendText(" - ", plain, none);
                title->appendText(juce::String::fromUTF8(text), plain, none);
            }
            // Cleared so that the digest found above cannot pass for the description.
            text = nullptr;
            if (dictionary_getstring(info, gensym("description"), &text) == KERNEL_ERR_NONE && text)
                description = juce::String::fromUTF8(text);
        }
        defaultMode = false;
    }
    for (int i = 0; i < 3; ++i) {
        const t_detailsbutton &attr = x->button[i];
        // A button is made once and then keeps its label and action. A slot without two values, or
        // with an empty action, gets none.
        if (buttons[i] || attr.count != 2 || !attr.v[0] || attr.v[0] == gensym(""))
            continue;
        buttons[i] = makeActionButton(juce::String::fromUTF8(toolboxes::textOf(attr.v[1])));
        actions[i] = attr.v[0];
    }
}

juce::HyperlinkButton *DetailsComponent::makeActionButton(const juce::String &label)
{
    // With an empty URL a click opens no page; it only reaches the listener, buttonClicked. The
    // component must delete the button itself.
    auto *b = new juce::HyperlinkButton(label, juce::URL());
    b->setFont(linkFont, false, juce::Justification::topLeft);
    addAndMakeVisible(b);
    b->addListener(this);
    if (owner)
        b->setColour(juce::HyperlinkButton::textColourId, colourOf(detailsOf(owner)->linkcolor));
    return b;
}

void DetailsComponent::resized()
{
    if (!title)
        return;
    const int w = getWidth(), h = getHeight();
    // Leaves 5 pixels on each side, matching the x of 5 that paint draws at, and balances the
    // lines so that the last is not left short.
    title->layout(w - 10, juce::Justification::topLeft, true);
    int x = 5;
    for (juce::HyperlinkButton *b : buttons) {
        if (!b)
            continue;
        // The default text describes no object to act on, so the buttons are hidden then but kept
        // for the next name.
        b->setVisible(!defaultMode);
        if (defaultMode)
            continue;
        // Buttons run from left to right with gaps of 10: a label 40 wide gives a button of 45 at
        // x 5, and the next starts at 60.
        const int width = linkFont.getStringWidth(b->getButtonText()) + 5;
        b->setBounds(x, h - 25, width, 20);
        x += width + 10;
    }
}

void DetailsComponent::paint(juce::Graphics &g)
{
    // Colours live in the box, so once it has gone nothing is painted.
    if (!owner)
        return;
    t_details *x = detailsOf(owner);
    const int w = getWidth(), h = getHeight();
    const juce::Colour text = colourOf(x->textcolor);
    g.fillAll(colourOf(defaultMode ? x->defaultbgcolor : x->bgcolor));
    g.setColour(text);
    g.drawLine(0, 0, float(w), 0);
    if (!title)
        return;
    // The title's tokens were added without a colour, so this sets the colour of the whole title.
    g.setColour(colourOf(defaultMode ? x->defaulttitlecolor : x->titlecolor));
    title->draw(g, 5, 10);
    const int th = title->getHeight();
    // The description fills the space from 20 below the title's height down to the buttons' top.
    // At height 200 with a title of 30 it runs from 50 to 175, and the buttons take 175 to 195.
    const juce::Rectangle<int> area(5, th + 20, w - 10, h - th - 45);
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(area);
    g.setColour(text);
    g.setFont(juce::Font("Arial", 12.0f, juce::Font::plain));
    // Allows up to 200 lines, and the scale of 1 keeps letters from being squeezed to fit.
    g.drawFittedText(description, area, juce::Justification::topLeft, 200, 1.0f);
}

void DetailsComponent::buttonClicked(juce::Button *b)
{
    // Finds the action by the button's slot, since buttons and actions share an index; after
    // forgetOwner a click tells nobody.
    for (int i = 0; i < 3; ++i)
        if (b == buttons[i] && owner)
            object_notify(owner, gensym("action"), actions[i]);
}

} // namespace kiv

namespace {

kiv::DetailsComponent *shown(t_details *x) { return kiv::docbox::shown<kiv::DetailsComponent>(x); }

void details_show(t_details *x, symbol *name, symbol *role)
{
    // Stored before looking for a component, so "getname" and a later view have the name either
    // way. Of several calls without a view only the last one counts.
    x->name = name ? name : gensym("");
    x->role = role ? role : gensym("");
    if (kiv::DetailsComponent *c = shown(x)) {
        c->setNameAndRole(x->name, x->role);
        return;
    }
    x->pending = true;
}

void details_getname(t_details *x, symbol **out)
{
    if (!out)
        return;
    // The component's own name wins while one is shown; the stored one answers otherwise.
    kiv::DetailsComponent *c = shown(x);
    *out = c ? c->getShownName() : x->name;
}

void details_newpatcherview(t_details *x, t_object *view)
{
    auto *c = kiv::docbox::showIn<kiv::DetailsComponent>(x, view);
    // A waiting name is handed over once; with the flag cleared, this function does not give it to
    // views made afterwards.
    if (x->pending) {
        x->pending = false;
        c->setNameAndRole(x->name, x->role);
    }
}

// The view going takes its component with it: the box forgets it here and
// never reaches it again.
void details_freepatcherview(t_details *x, t_object *view)
{
    kiv::docbox::forgetView<kiv::DetailsComponent>(x, view, [](kiv::DetailsComponent &c) {
        // Paint and clicks both test the owner, so a component that outlives this call does
        // nothing more with the box.
        c.forgetOwner();
    });
}

// Two values make a button; any other count is kept as none.
t_atom_long details_button_set(t_details *x, t_object *attr, long ac, t_atom *av)
{
    // One setter serves the three attributes, so it asks the attribute for its name to learn which
    // slot to fill.
    auto *name = static_cast<symbol *>(object_method(attr, gensym("getname")));
    for (int i = 0; i < 3; ++i) {
        // Spells "button1" to "button3": seven characters and the closing zero fill the array
        // exactly.
        char key[8] = {'b', 'u', 't', 't', 'o', 'n', char('1' + i), 0};
        if (name != gensym(key))
            continue;
        t_detailsbutton &b = x->button[i];
        // The values are read only when there are exactly two; otherwise the slot is emptied, and
        // update makes no button from it.
        b.count = ac == 2 ? 2 : 0;
        b.v[0] = ac == 2 ? atom_getsym(av) : gensym("");
        b.v[1] = ac == 2 ? atom_getsym(av + 1) : gensym("");
        return 0;
    }
    // The attribute is none of the three, and nothing was changed.
    return -1;
}

void *details_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_details>(s_details_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH,
                                                argc, argv, &d);
    if (!x)
        return nullptr;
    // These starting values must come before attr_dictionary_process, which fills in the saved
    // attributes; set later, they would overwrite them.
    x->component = nullptr;
    x->view = nullptr;
    x->fontname = nullptr;
    x->deftitle = x->defdigest = x->defdesc = gensym("");
    for (t_detailsbutton &b : x->button)
        b = t_detailsbutton{0, {gensym(""), gensym("")}};
    x->name = x->role = gensym("");
    x->pending = false;
    attr_dictionary_process(x, d);
    // Comes last, once the attributes are in place and the box is complete.
    jbox_ready(&x->b);
    return x;
}

void details_free(t_details *x)
{
    jbox_free(&x->b);
    // A component can still be there when its box is freed, so it loses its owner before the
    // memory goes.
    if (kiv::DetailsComponent *c = shown(x))
        c->forgetOwner();
    // Frees only the SafePointer itself, not the component it refers to.
    delete x->component;
    x->component = nullptr;
}

void addSymbol(t_class *c, const char *name, long offset, const char *dflt)
{
    class_addattr(c, attr_offset_new(name, gensym("symbol"), 0, nullptr, nullptr, offset));
    // A null default leaves the attribute without one.
    if (dflt)
        class_attr_addattr_parse(c, name, "default", gensym("symbol"), 0, dflt);
}

} // namespace

extern "C" void details_initclass(void)
{
    // A second call does nothing, so the class is registered once.
    if (s_details_class)
        return;
    t_class *c = class_new("details", as_method(details_new), as_method(details_free), sizeof(t_details), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    addSymbol(c, "fontname", offsetof(t_details, fontname), nullptr);
    addSymbol(c, "deftitle", offsetof(t_details, deftitle), nullptr);
    addSymbol(c, "defdigest", offsetof(t_details, defdigest), nullptr);
    addSymbol(c, "defdesc", offsetof(t_details, defdesc), nullptr);
    const char *buttons[3] = {"button1", "button2", "button3"};
    // The first offset locates the count, the second the values. With 8-byte integers and pointers
    // a slot is 24 bytes, so button3 has its count 48 and its values 56 bytes past the start of
    // the array.
    for (int i = 0; i < 3; ++i)
        class_addattr(c, attr_offset_array_new(buttons[i], gensym("symbol"), 2, 0, nullptr,
                                               as_method(details_button_set),
                                               long(offsetof(t_details, button) + sizeof(t_detailsbutton) * size_t(i)),
                                               long(offsetof(t_details, button) + sizeof(t_detailsbutton) * size_t(i) +
                                                    offsetof(t_detailsbutton, v))));
    const struct {
        const char *name;
        size_t offset;
    } colours[] = {{"bgcolor", offsetof(t_details, bgcolor)},
                   {"defaultbgcolor", offsetof(t_details, defaultbgcolor)},
                   {"titlecolor", offsetof(t_details, titlecolor)},
                   {"defaulttitlecolor", offsetof(t_details, defaulttitlecolor)},
                   {"textcolor", offsetof(t_details, textcolor)},
                   {"linkcolor", offsetof(t_details, linkcolor)}};
    for (const auto &k : colours) {
        // A count offset of 0 means no stored count: a colour has four components, kept in a
        // t_jrgba.
        class_addattr(c, attr_offset_array_new(k.name, gensym("float64"), 4, 0, nullptr,
                                               as_method(jgraphics_attr_setrgba), 0, long(k.offset)));
        // Marks the colour so that changing it redraws the box.
        class_attr_addattr_parse(c, k.name, "paint", gensym("long"), 0, "1");
    }
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 100.");
    // Arguments left out arrive as empty symbols, so a bare "show" brings back the default text.
    class_addmethod(c, as_method(details_show), "show", A_DEFSYM, A_DEFSYM, 0);
    // A_CANT keeps the method from being called by a typed message; its argument is a pointer to
    // write the answer to.
    class_addmethod(c, as_method(details_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::notify<t_details>), "notify", A_CANT, 0);
    class_addmethod(c, as_method(details_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::nothing<t_details>), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(kiv::docbox::nothing<t_details>), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(details_freepatcherview), "freepatcherview", A_CANT, 0);
    // Kept only at the end: if class_new fails, the pointer stays null and a later call tries
    // again.
    s_details_class = kiv::toolboxes::registerBox(c);
}
