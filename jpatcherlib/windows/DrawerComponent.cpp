// The drawer, its tab bar and its divider.
#include "jpatcherlib/windows/DrawerComponent.h"

#include <algorithm>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

// ---- tab bar ----

DrawerBarComponent::DrawerBarComponent(t_object *c) : controller(c)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // With a zero count and a null pointer the getter allocates the atom array itself, so it is
    // freed here once the names are copied.
    long ac = 0;
    t_atom *av = nullptr;
    if (controller && object_attr_getvalueof(controller, gensym("tabs"), &ac, &av) == KERNEL_ERR_NONE && av) {
        for (long i = 0; i < ac; ++i) {
            if (atom_gettype(av + i) != A_SYM)
                continue;
            auto *b = new juce::TextButton(juce::String::fromUTF8(atom_getsym(av + i)->name), {});
            b->setWantsKeyboardFocus(false);
            b->setMouseClickGrabsKeyboardFocus(false);
            b->addListener(this);
            // Group and toggle together keep at most one tab lit: a click lights its button and
            // puts out the rest, and a click on the lit one leaves it on.
            b->setRadioGroupId(1);
            b->setClickingTogglesState(true);
            buttons.add(b);
        }
        sysmem_freeptr(av);
    }
    // The edges need the final count, hence a second loop. Of three tabs the first joins right,
    // the middle both sides, the last left; a lone tab joins neither.
    for (int i = 0; i < buttons.size(); ++i) {
        int edges = 0;
        if (i > 0)
            edges |= juce::Button::ConnectedOnLeft;
        if (i < buttons.size() - 1)
            edges |= juce::Button::ConnectedOnRight;
        buttons[i]->setConnectedEdges(edges);
        addAndMakeVisible(buttons[i]);
    }
    setSize(0, kHeight);
}

DrawerBarComponent::~DrawerBarComponent()
{
    for (auto *b : buttons)
        b->removeListener(this);
}

void DrawerBarComponent::paint(juce::Graphics &g)
{
    if (auto *lf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel())) {
        auto *w = findParentComponentOfClass<juce::TopLevelWindow>();
        lf->paintBarBackground(g, getWidth(), getHeight(), false, w && w->isActiveWindow());
    }
}

// Widths are fitted first, because the left margin needs their sum. In a 300-wide bar, tabs
// totalling 200 start at x = 50; a total of 360 starts at -30, cut off equally at both ends.
void DrawerBarComponent::resized()
{
    int total = 0;
    for (auto *b : buttons) {
        b->changeWidthToFitText(getHeight());
        total += b->getWidth();
    }
    int x = (getWidth() - total) / 2;
    for (auto *b : buttons) {
        b->setBounds(x, 0, b->getWidth(), getHeight());
        x += b->getWidth();
    }
}

void DrawerBarComponent::buttonClicked(juce::Button *button)
{
    // The radio group sends a click for each button it turns off too: only
    // the one turned on (or clicked while on) is a tab click.
    if (controller && button && button->getToggleState())
        drawercontroller_clicked(controller, gensym(button->getName().toRawUTF8()));
}

void DrawerBarComponent::updateButtonState(symbol *name)
{
    for (auto *b : buttons)
        b->setToggleState(name && b->getName() == juce::String::fromUTF8(name->name), juce::dontSendNotification);
}

// ---- drawer ----

DrawerComponent::DrawerComponent(PatcherFrameComponent &f) : frame(f)
{
    controller = static_cast<t_object *>(object_attr_getobj(frame.getView(), gensym("drawercontroller")));
    tabBar = std::make_unique<DrawerBarComponent>(controller);
    addAndMakeVisible(tabBar.get());
    // The tab bar must exist by now: a size change runs resized(), which uses tabBar without a
    // check. The drawer has no parent yet, so the frame is left alone.
    setSize(int(drawercontroller_getwidth()), getHeight());
}

DrawerComponent::~DrawerComponent()
{
    // The tool view belongs to its own view: only let go of it.
    if (auto *c = content.getComponent(); c && c->getParentComponent() == this)
        removeChildComponent(c);
    tabBar.reset();
}

void DrawerComponent::resized()
{
    // Every width change is the width the next drawer opens with.
    drawercontroller_setwidth(getWidth());
    const int bar = DrawerBarComponent::kHeight;
    tabBar->setBounds(0, 0, getWidth(), bar);
    if (auto *c = content.getComponent())
        c->setBounds(0, bar, getWidth(), std::max(0, getHeight() - bar));
    // The frame has to lay out again around a new drawer width; until the drawer is its child this
    // is skipped.
    if (getParentComponent() == &frame)
        frame.resized();
}

void DrawerComponent::setContentComponent(juce::Component *c)
{
    if (c == content.getComponent())
        return;
    if (auto *old = content.getComponent(); old && old->getParentComponent() == this)
        removeChildComponent(old);
    content = c;
    if (c) {
        c->setTopLeftPosition(0, 0);
        addAndMakeVisible(c);
    }
    // Swapping content leaves the drawer's size as it was, so JUCE would not call this by itself
    // and the new component would stay at the top, level with the tab bar.
    resized();
}

// ---- divider ----

DividerComponent::DividerComponent(DrawerComponent &d) : drawer(d)
{
    setSize(kWidth, 0);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void DividerComponent::mouseEnter(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::LeftRightResizeCursor); }

void DividerComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }

void DividerComponent::mouseDown(const juce::MouseEvent &) { boundsAtPress = drawer.getBounds(); }

int DividerComponent::dragWidth(int widthAtPress, int dx, int parentWidth)
{
    // The drawer lies right of the divider, so dragging left widens it: 300 at the press and dx =
    // -50 give 350. In an 800-wide parent the limit is 794. The inner max keeps the upper bound
    // from falling below 0, which std::clamp does not allow.
    return std::clamp(widthAtPress - dx, 0, std::max(0, parentWidth - kWidth));
}

void DividerComponent::mouseDrag(const juce::MouseEvent &e)
{
    const int parentWidth = getParentComponent() ? getParentComponent()->getWidth() : 0;
    // The drag is measured on the screen: the divider moves with the drawer.
    const int dx = e.getScreenX() - e.getMouseDownScreenX();
    // Starts from the width at the press, not the current one: dx is the whole distance so far and
    // would otherwise be counted again on each event.
    drawer.setSize(dragWidth(boundsAtPress.getWidth(), dx, parentWidth), drawer.getHeight());
}

void DividerComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Colour grey(202, 202, 202);
    g.setGradientFill(juce::ColourGradient(grey, 0.0f, 0.0f, grey.darker(0.3f), float(w - 1), 0.0f, false));
    g.fillRect(0, 0, w, h);
    const float cx = w / 2.0f, cy = h / 2.0f;
    const float r = 0.4f * float(std::min(w, h));
    // The white centre sits by the dot's lower edge and the gradient spans about 5r, so the top
    // gets only some 40% of the way to black.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, cx + 0.1f * r, cy + r, juce::Colours::black, cx,
                                           cy - 4.0f * r, true));
    g.fillEllipse(cx - r, cy - r, 2 * r, 2 * r);
}

} // namespace kiv
