// The "rolodex" box: an index strip of lettered tabs in each view of its
// patcher. The selected tab's number becomes the box's "selectedtab"
// attribute, so observers hear of it as an attribute change.
#include <cmath>
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "jpatcherlib/documentation/RolodexComponent.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/docboxes.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::objsys::as_method;

namespace kiv {

RolodexComponent::RolodexComponent(t_object *owner) : owner(owner) {}

void RolodexComponent::setSelectedTab(int n)
{
    if (n == selected)
        return;
    selected = n;
    if (owner)
        object_attr_setlong(owner, gensym("selectedtab"), n);
    repaint();
}

void RolodexComponent::resized() { tabHeight = float(getHeight()) / float(kTabs); }

void RolodexComponent::selectAt(float y)
{
    // Without a height there are no tabs to point at.
    if (tabHeight <= 0)
        return;
    setSelectedTab(int(std::floor(y / tabHeight)));
}

void RolodexComponent::mouseDown(const juce::MouseEvent &e) { selectAt(e.position.y); }
void RolodexComponent::mouseDrag(const juce::MouseEvent &e) { selectAt(e.position.y); }
void RolodexComponent::mouseUp(const juce::MouseEvent &e) { selectAt(e.position.y); }

void RolodexComponent::mouseEnter(const juce::MouseEvent &)
{
    mouseOver = true;
    repaint();
}

void RolodexComponent::mouseExit(const juce::MouseEvent &)
{
    mouseOver = false;
    repaint();
}

// A raised tab no taller than the font needs, reaching past the left edge
// so that only its right corners show.
void RolodexComponent::drawTab(juce::Graphics &g, juce::Rectangle<float> r) const
{
    const float th = font.getHeight() + 4;
    float y = r.getY(), h = r.getHeight();
    if (h > th) {
        y = std::round(y + h / 2 - th / 2);
        h = th;
    }
    const float w = r.getWidth() + 8;
    const juce::Colour light(239, 239, 239), dark(163, 163, 163);
    juce::ColourGradient grad(light, 0, 0, dark, w, 0, false);
    grad.addColour(0.5, dark);
    g.setGradientFill(grad);
    g.fillRoundedRectangle(r.getX() - 10, y, w, h, 3);
}

void RolodexComponent::paint(juce::Graphics &g)
{
    const float w = float(getWidth()), h = tabHeight;
    g.setFont(font);
    for (int i = 0; i < labels.length(); ++i) {
        const juce::Rectangle<float> r(2, float(i) * h, w - 2, h);
        juce::Colour ink;
        if (i == selected) {
            drawTab(g, r);
            ink = juce::Colour(30, 30, 30);
        } else {
            ink = mouseOver ? juce::Colours::white : juce::Colour(180, 180, 180);
        }
        g.setColour(ink);
        g.drawText(labels.substring(i, i + 1), r.toNearestInt(), juce::Justification::centredLeft, false);
    }
}

} // namespace kiv

namespace {

struct t_rolodex {
    t_jbox b;
    // The component of the view made last, until that view lets go of it.
    juce::Component::SafePointer<kiv::RolodexComponent> *component;
    t_object *view;
    t_atom_long selectedtab;
    symbol *fontname;
    // A tab chosen while no view shows the box, for the next view.
    bool pending;
    int pendingTab;
};

t_class *s_rolodex_class = nullptr;

kiv::RolodexComponent *shown(t_rolodex *x) { return kiv::docbox::shown<kiv::RolodexComponent>(x); }

void rolodex_int(t_rolodex *x, t_atom_long n)
{
    if (kiv::RolodexComponent *c = shown(x)) {
        c->setSelectedTab(int(n));
        return;
    }
    x->pending = true;
    x->pendingTab = int(n);
}

void rolodex_newpatcherview(t_rolodex *x, t_object *view)
{
    auto *c = kiv::docbox::showIn<kiv::RolodexComponent>(x, view);
    if (x->pending) {
        x->pending = false;
        c->setSelectedTab(x->pendingTab);
    }
}

// The view going takes its component with it: the box forgets it here and
// never reaches it again.
void rolodex_freepatcherview(t_rolodex *x, t_object *view)
{
    kiv::docbox::forgetView<kiv::RolodexComponent>(x, view, [](kiv::RolodexComponent &c) {
        c.forgetOwner();
    });
}

void *rolodex_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_rolodex>(s_rolodex_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH,
                                                argc, argv, &d);
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->view = nullptr;
    x->selectedtab = 0;
    x->fontname = nullptr;
    x->pending = false;
    x->pendingTab = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void rolodex_free(t_rolodex *x)
{
    jbox_free(&x->b);
    if (kiv::RolodexComponent *c = shown(x))
        c->forgetOwner();
    delete x->component;
    x->component = nullptr;
}

} // namespace

extern "C" void rolodex_initclass(void)
{
    if (s_rolodex_class)
        return;
    t_class *c = kiv::docbox::newClass<t_rolodex>("rolodex", rolodex_new, rolodex_free, rolodex_newpatcherview, rolodex_freepatcherview);
    if (!c)
        return;
    class_addattr(c, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_rolodex, fontname)));
    class_addattr(c,
                  attr_offset_new("selectedtab", gensym("long"), 0, nullptr, nullptr, offsetof(t_rolodex, selectedtab)));
    class_addmethod(c, as_method(rolodex_int), "int", A_LONG, 0);
    s_rolodex_class = kiv::toolboxes::registerBox(c);
}
