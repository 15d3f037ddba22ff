// The "colorselector" box: each view of its patcher holds a colour selector
// component whose colour follows the box's "color" attribute and back. With
// a panel object set, each change of the attribute is reported to it.
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "jpatcherlib/windows/ColourSelector.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/colorselector.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace {

class ColorSelectorListener;

struct t_colorselector {
    t_jbox b;
    // The component shown in the view last made (owned by that view's box
    // component), the view holding it, and the listener every component of
    // this box reports to.
    juce::Component::SafePointer<kiv::ColourSelectorWithSwatches> *component;
    t_object *view;
    ColorSelectorListener *listener;
    t_jrgba color;
    t_object *panel;
};

t_class *s_colorselector_class = nullptr;

juce::Colour toColour(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

kiv::ColourSelectorWithSwatches *remembered(t_colorselector *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

class ColorSelectorListener : public juce::ChangeListener {
public:
    explicit ColorSelectorListener(t_colorselector *box) : box(box) {}
    void changeListenerCallback(juce::ChangeBroadcaster *source) override
    {
        auto *selector = dynamic_cast<kiv::ColourSelectorWithSwatches *>(source);
        if (!selector)
            return;
        const juce::Colour c = selector->getCurrentColour();
        t_atom av[4];
        atom_setfloat(av, c.getFloatRed());
        atom_setfloat(av + 1, c.getFloatGreen());
        atom_setfloat(av + 2, c.getFloatBlue());
        atom_setfloat(av + 3, c.getFloatAlpha());
        object_attr_setvalueof(box, gensym("color"), 4, av);
    }

private:
    t_colorselector *box;
};

void colorselector_setcolor(t_colorselector *x, double red, double green, double blue, double alpha)
{
    jrgba_set(&x->color, red, green, blue, alpha);
    if (kiv::ColourSelectorWithSwatches *c = remembered(x))
        c->setCurrentColour(toColour(x->color), true);
}

// Fewer than three values set nothing; three mean an opaque colour.
t_atom_long colorselector_color_set(t_colorselector *x, t_object *, long ac, t_atom *av)
{
    t_jrgba c;
    if (atoms_to_jrgba(ac, av, &c) != 0)
        return -1;
    colorselector_setcolor(x, c.red, c.green, c.blue, c.alpha);
    return 0;
}

void colorselector_list(t_colorselector *x, symbol *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return;
    for (long i = 0; i < 4; ++i)
        if (atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT)
            return;
    object_attr_setvalueof(x, gensym("color"), ac, av);
}

void colorselector_setpanel(t_colorselector *x, t_object *panel) { x->panel = panel; }

void colorselector_newpatcherview(t_colorselector *x, t_object *view)
{
    auto *selector = new kiv::ColourSelectorWithSwatches(31, 4, 7);
    selector->setBoxMode(true);
    selector->setVisible(true);
    object_method(view, gensym("setcontainedcomponent"), x, selector);
    // One listener serves every view's component: it lives as long as the box.
    if (!x->listener)
        x->listener = new ColorSelectorListener(x);
    if (!x->component)
        x->component = new juce::Component::SafePointer<kiv::ColourSelectorWithSwatches>();
    *x->component = selector;
    x->view = view;
    selector->setCurrentColour(toColour(x->color), true);
    // The change the new selector announced about itself reaches nobody: it
    // would come back as the box's colour rounded to 8 bits.
    selector->dispatchPendingMessages();
    selector->addChangeListener(x->listener);
}

// Only the view holding the remembered component lets go of it; another
// view's component goes with that view's box component.
void colorselector_freepatcherview(t_colorselector *x, t_object *view)
{
    if (view != x->view)
        return;
    if (kiv::ColourSelectorWithSwatches *c = remembered(x))
        c->removeChangeListener(x->listener);
    if (x->component)
        *x->component = nullptr;
    x->view = nullptr;
}

void colorselector_nothing(t_colorselector *, t_object *) {}

t_atom_long colorselector_notify(t_colorselector *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (msg == gensym("attr_modified") && x->panel && data) {
        auto *name = static_cast<symbol *>(object_method(data, gensym("getname")));
        if (name == gensym("color")) {
            object_method(x->panel, gensym("colorchanged"), &x->color);
            return 0;
        }
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

void *colorselector_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_colorselector>(
        s_colorselector_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH, argc, argv, &d);
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->view = nullptr;
    x->listener = nullptr;
    x->color = t_jrgba{1, 1, 1, 1};
    x->panel = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The views' box components (and with them the components) go in jbox_free;
// a component still alive is only let go of, never deleted here.
void colorselector_free(t_colorselector *x)
{
    jbox_free(&x->b);
    if (kiv::ColourSelectorWithSwatches *c = remembered(x))
        c->removeChangeListener(x->listener);
    delete x->component;
    x->component = nullptr;
    delete x->listener;
    x->listener = nullptr;
}

} // namespace

extern "C" void colorselector_initclass(void)
{
    if (s_colorselector_class)
        return;
    t_class *c = class_new("colorselector", as_method(colorselector_new), as_method(colorselector_free),
                           sizeof(t_colorselector), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    if (t_object *a = attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr,
                                            as_method(colorselector_color_set), 0, offsetof(t_colorselector, color))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "color", "paint", gensym("long"), 0, "1");
    }
    class_addmethod(c, as_method(colorselector_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(colorselector_setpanel), "setpanel", A_CANT, 0);
    class_addmethod(c, as_method(colorselector_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(colorselector_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(colorselector_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(colorselector_nothing), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(colorselector_notify), "notify", A_CANT, 0);
    s_colorselector_class = kiv::toolboxes::registerBox(c);
}
