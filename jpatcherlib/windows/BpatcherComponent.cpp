// The bpatcher box's component in a view of its parent patcher, and the
// box-side calls that reach it.
#include "jpatcherlib/windows/BpatcherComponent.h"

#include <algorithm>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/bpatcher_module.h"
#include "jpatcherlib/windows/bpatcher_private.h"
#include "jpatcherlib/windows/bpatcher_view.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::box::sym;

namespace kiv {

// Embeds a live view of the held patcher in the area its box takes up in a parent view. The box's
// calls arrive through the free functions at the end, which mostly find the component with
// componentIn and pass the work on. After jbpatcher_newpatcherview has registered a component,
// attachToPatcher makes the nested view, and resized, zoomTo and updateOffset fit it to the frame,
// zoom and offset. The nested view may be absent, so methods test for it first. The box listens to
// that view and is detached from it before it is replaced.
BPatcherComponent::BPatcherComponent(t_jbpatcher *b, t_object *parentview) : box(b), parentView(parentview)
{
    // Only the nested canvas takes clicks, never the space around it.
    setInterceptsMouseClicks(false, true);
}

// With a null patcher only the teardown runs: the old view is freed, none is made, and the closing
// updateOffset finds no canvas.
BPatcherComponent::~BPatcherComponent() { attachToPatcher(nullptr); }

// Asks the view on each call instead of keeping a pointer, so a canvas that went with its view is
// not reached from here. The result is null without a view, without an answer, or when the answer
// is another kind of component.
PatcherComponent *BPatcherComponent::getNestedCanvas() const
{
    if (!nestedView)
        return nullptr;
    juce::Component *c = nullptr;
    object_method(nestedView, sym<"patchercomponent">(), &c);
    return dynamic_cast<PatcherComponent *>(c);
}

// The comparison keeps a late notice about a replaced view from clearing the pointer to its
// successor.
void BPatcherComponent::nestedViewGone(t_object *view)
{
    if (view == nestedView)
        nestedView = nullptr;
}

void BPatcherComponent::attachToPatcher(t_object *patcher)
{
    if (t_object *old = nestedView) {
        // Cleared before the free, so that calls arriving while the old view goes down, such as
        // nestedViewGone or resized, find no nested view.
        nestedView = nullptr;
        object_free(old); // its canvas goes with it
        deleteAllChildren();
    }
    if (patcher && box) {
        t_atom av[4];
        atom_setobj(av, patcher);
        atom_setsym(av + 1, sym<"bpatcher_holder">());
        atom_setobj(av + 2, this);
        atom_setobj(av + 3, parentView);
        nestedView = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"patcherview">(), 4, av));
        if (nestedView) {
            copyScrollBars();
            object_attr_setobj(nestedView, sym<"owner">(), nullptr);
            object_method(nestedView, sym<"vis">());
            // The holder shows the canvas over the whole component: a new
            // patcher in module mode keeps the frame's inset too.
            resized();
            if (parentView)
                zoomTo(patcherview_get_zoomfactor(parentView));
        }
    }
    // Covers a component without a parent view, which skips zoomTo above; otherwise it repeats the
    // same scroll.
    updateOffset();
}

void BPatcherComponent::copyScrollBars()
{
    if (!box || !nestedView)
        return;
    object_attr_setchar(nestedView, sym<"enablehscroll">(), box->enablehscroll ? 1 : 0);
    object_attr_setchar(nestedView, sym<"enablevscroll">(), box->enablevscroll ? 1 : 0);
}

void BPatcherComponent::updateOffset()
{
    PatcherComponent *canvas = getNestedCanvas();
    if (!canvas || !box)
        return;
    PatcherViewport *viewport = canvas->getViewport();
    if (!viewport)
        return;
    // Lets the view position leave the bounds of the viewed content, which an offset toward empty
    // space needs.
    viewport->setConstrainViewPosition(false);
    const double ox = box->offset[0], oy = box->offset[1];
    // The span is in canvas units: the component's size at the nested zoom.
    const double zoom = canvas->getZoomFactor() > 0 ? canvas->getZoomFactor() : 1.0;
    // With offset (20, 10), a size of 300 by 200 and zoom 2, the span is (-20, -10, 150, 100). The
    // view gets it first, then the canvas bounds are updated, and only then is the scroll position
    // converted to pixels and set.
    const t_rect span{-ox, -oy, getWidth() / zoom, getHeight() / zoom};
    object_attr_set_rect(nestedView, sym<"minimumviewspan">(), &span);
    canvas->doUpdateBounds();
    int px = 0, py = 0;
    canvas->canvasToComponentPosition(viewport->getViewedComponent(), -ox, -oy, px, py);
    viewport->setViewPosition(px, py);
}

void BPatcherComponent::zoomTo(double factor)
{
    if (!nestedView)
        return;
    // A new zoom changes how many canvas units fit into the component, so the span and scroll
    // position must be worked out again afterwards.
    patcherview_set_zoomfactor(nestedView, factor);
    updateOffset();
}

void BPatcherComponent::resized()
{
    PatcherComponent *canvas = getNestedCanvas();
    if (!canvas)
        return;
    PatcherViewport *viewport = canvas->getViewport();
    if (viewport)
        viewport->setConstrainViewPosition(false);
    // Read before the inset changes and put back after it, so that a change of frame leaves the
    // scroll position as it was.
    const auto position = viewport ? viewport->getViewPosition() : juce::Point<int>();
    // Both cases set an inset, since a box that leaves module mode has to lose the margins it had.
    if (box && box->modulemode)
        canvas->setBoundsInset(juce::BorderSize<int>(kModuleTopMargin, kModuleSideMargin, kModuleTopMargin,
                                                     kModuleSideMargin));
    else
        canvas->setBoundsInset(juce::BorderSize<int>(0));
    if (viewport)
        viewport->setViewPosition(position.x, position.y);
}

bool BPatcherComponent::hitTest(int x, int y)
{
    // The constructor switched off this component's own clicks, so the base test succeeds only
    // where a child takes the point.
    if (!juce::Component::hitTest(x, y))
        return false;
    // Command-shift over a box that drag-scrolls: the press goes to the box.
    const auto mods = juce::ModifierKeys::currentModifiers;
    if (box && box->lockeddragscroll && mods.isCommandDown() && mods.isShiftDown())
        return false;
    // The nearest enclosing BoxComponent has the last word, in its own coordinates: a point it
    // refuses is not taken by the nested canvas either. Without such a parent the point counts as
    // a hit.
    for (auto *p = getParentComponent(); p; p = p->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(p)) {
            const auto at = bc->getLocalPoint(this, juce::Point<int>(x, y));
            return bc->hitTest(at.x, at.y);
        }
    return true;
}

void BPatcherComponent::paintOverChildren(juce::Graphics &g)
{
    if (!box)
        return;
    // The module frame goes first, so that the border line stays visible on top of it.
    if (box->modulemode)
        drawModuleContent(g);
    if (box->border)
        g.setColour(juce::Colours::black);
    else if (parentView && !object_attr_getchar(parentView, sym<"locked">()))
        g.setColour(juce::Colours::lightblue);
    else
        return;
    g.drawRect(getLocalBounds(), 1);
}

namespace {

juce::Colour colourOf(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

juce::Rectangle<float> rectOf(const t_rect &r)
{
    return {float(r.x), float(r.y), float(r.width), float(r.height)};
}

juce::Colour buttonGrey() { return juce::Colours::grey.brighter(0.3f); }

} // namespace

// At width 200 the disc spans x 170 to 181. The level stroke is drawn in both states; a collapsed
// box gets the upright one too, which turns the minus into a plus.
void BPatcherComponent::drawExpander(juce::Graphics &g, bool expanded, bool highlighted)
{
    const float w = float(getWidth());
    g.setColour(highlighted ? juce::Colours::lime : buttonGrey());
    g.fillEllipse(w - 30, 3, 11, 11);
    g.setColour(juce::Colours::white);
    g.drawLine(w - 28, 9, w - 22, 9);
    if (!expanded)
        g.drawLine(w - 25, 6, w - 25, 12);
}

void BPatcherComponent::drawDeleter(juce::Graphics &g, bool highlighted)
{
    const float w = float(getWidth());
    g.setColour(highlighted ? juce::Colours::red : buttonGrey());
    g.fillEllipse(w - 16, 3, 11, 11);
    g.setColour(juce::Colours::white);
    g.drawLine(w - 13, 6, w - 8, 12);
    g.drawLine(w - 8, 6, w - 13, 12);
}

void BPatcherComponent::drawModuleContent(juce::Graphics &g)
{
    if (!box)
        return;
    t_rect r{0, 0, double(getWidth()), double(getHeight())};
    t_module_positions pos;
    // The box computes the layout from the component's size, so margins, colours and pads come
    // from one place and this method only paints them.
    object_method(box, sym<"module_calcpositions">(), &r, &pos);
    const int w = getWidth(), h = getHeight();
    const int top = int(pos.topmargin), bottom = int(pos.bottommargin);
    const int left = int(pos.leftmargin), right = int(pos.rightmargin);
    g.setColour(colourOf(pos.framecolor));
    g.fillRect(0, 0, w, top);
    g.fillRect(0, 0, left, h);
    g.fillRect(0, h - bottom, w, bottom);
    g.fillRect(w - right, 0, right, h);
    bool inletShown = false;
    for (const auto &pad : pos.inlets)
        if (pad.shown) {
            inletShown = true;
            g.setColour(colourOf(pad.color));
            g.fillRoundedRectangle(rectOf(pad.rect), 2.0f);
        }
    for (const auto &pad : pos.outlets) {
        g.setColour(colourOf(pad.color));
        g.fillRoundedRectangle(rectOf(pad.rect), 2.0f);
    }
    // One visible inlet pad is enough to leave out both the expander and the deleter.
    if (inletShown)
        return;
    if (box->haseditorpanel)
        drawExpander(g, box->expanded != 0, box->expandhover != 0);
    drawDeleter(g, box->deletehover != 0);
}

} // namespace kiv

// ---- the box's calls ----

namespace {

// Null unless the view's component for the box is of this class and still points to that same box;
// after forgetBox it no longer matches.
kiv::BPatcherComponent *componentIn(t_object *view, t_jbpatcher *x)
{
    if (!view || !x)
        return nullptr;
    juce::Component *c = nullptr;
    object_method(view, sym<"getcontainedcomponent">(), x, &c);
    auto *bc = dynamic_cast<kiv::BPatcherComponent *>(c);
    return bc && bc->getBox() == x ? bc : nullptr;
}

} // namespace

void jbpatcher_newpatcherview(t_jbpatcher *x, t_object *parentview)
{
    if (!x || !parentview)
        return;
    kiv::BPatcherComponent *c = nullptr;
    try {
        c = new kiv::BPatcherComponent(x, parentview);
    } catch (...) {
        return;
    }
    object_method(parentview, sym<"setcontainedcomponent">(), x, c);
    // Looking the component up again tells whether the view took it. Only then is it listed and
    // linked to the box, so a refused one can simply be deleted.
    if (componentIn(parentview, x) != c) {
        delete c; // the view has no component for the box: nobody took it
        return;
    }
    if (x->components)
        linklist_append(x->components, c);
    if (x->haspatcher)
        jbpatcher_updatecomponentpatcher(c, x->b.object);
    object_attach_byptr(x, parentview);
    c->resized();
}

// Undoes the links made by jbpatcher_newpatcherview but does not delete the component. It has to
// run while the parent view can still find the component, because the nested view is reached
// through it.
void jbpatcher_freepatcherview(t_jbpatcher *x, t_object *parentview)
{
    if (!x || !parentview)
        return;
    object_detach_byptr(x, parentview);
    if (kiv::BPatcherComponent *c = componentIn(parentview, x)) {
        if (x->components)
            linklist_chuckobject(x->components, c);
        // The box stops hearing the nested view, which goes with the component.
        if (t_object *nested = c->getNestedView())
            object_detach_byptr(x, nested);
    }
}

void jbpatcher_updatecomponentpatcher(kiv::BPatcherComponent *c, t_object *patcher)
{
    if (!c)
        return;
    t_jbpatcher *x = c->getBox();
    // The detach needs the old view alive, and attachToPatcher frees it, so this comes first. The
    // new view is attached afterwards, if one was made.
    if (x && c->getNestedView())
        object_detach_byptr(x, c->getNestedView());
    c->attachToPatcher(patcher);
    if (x && c->getNestedView())
        object_attach_byptr(x, c->getNestedView());
}

void jbpatcher_updatecomponentoffset(kiv::BPatcherComponent *c)
{
    if (c)
        c->updateOffset();
}

void jbpatcher_updatecomponentborder(kiv::BPatcherComponent *c)
{
    if (c) {
        // Module mode decides the canvas inset, so the inset is set again before the frame is
        // redrawn.
        c->resized();
        c->repaint();
    }
}

void jbpatcher_updatecomponentscrollbars(kiv::BPatcherComponent *c)
{
    if (c)
        c->copyScrollBars();
}

void jbpatcher_notifyzoom(t_jbpatcher *x, t_object *parentview)
{
    if (kiv::BPatcherComponent *c = componentIn(parentview, x))
        c->zoomTo(patcherview_get_zoomfactor(parentview));
}

bool jbpatcher_isparentview(t_jbpatcher *x, t_object *view) { return componentIn(view, x) != nullptr; }

t_object *jbpatcher_nestedview(t_jbpatcher *x, t_object *parentview)
{
    kiv::BPatcherComponent *c = componentIn(parentview, x);
    return c ? c->getNestedView() : nullptr;
}
