#include "jpatcherlib/canvas/PatcherComponentListener.h"

#include "kiv/jclue.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/atom.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/translation.h"
#include "kiv/obex.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

constexpr int kInletKind = 2, kOutletKind = 3;

bool anyMouseButtonDown() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }

} // namespace

// ---- assistance ----

AssistancePatcherComponentListener::~AssistancePatcherComponentListener() = default;

void AssistancePatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

void AssistancePatcherComponentListener::makeAssistanceComponent(PatcherComponent *canvas)
{
    assistance_.reset();
    if (!canvas || canvas->getPresentation())
        return;
    assistance_ = std::make_unique<AssistanceComponent>(canvas);
    assistance_->setInterceptsMouseClicks(false, false);
    canvas->addChildComponent(assistance_.get());
    assistance_->show();
}

void AssistancePatcherComponentListener::enterArea(PatcherComponent *canvas, const char *idle,
                                                   const char *releasing, const char *clicking)
{
    makeAssistanceComponent(canvas);
    const char *text = !connecting_ ? idle : (anyMouseButtonDown() ? releasing : clicking);
    jclue_writetext(0, "connect", str_tr(text));
}

void AssistancePatcherComponentListener::exitArea()
{
    assistance_.reset();
    jclue_clear();
}

void AssistancePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *canvas)
{
    enterArea(canvas, "Click and drag to connect from the outlet",
              "Release mouse button to connect to highlighted outlet",
              "Click and drag to connect to highlighted outlet");
}

void AssistancePatcherComponentListener::mouseEnterInletArea(PatcherComponent *canvas)
{
    enterArea(canvas, "Drag to connect from this inlet", "Release mouse button to connect to highlighted inlet",
              "Click to connect to highlighted inlet");
}

void AssistancePatcherComponentListener::mouseExitOutletArea(PatcherComponent *) { exitArea(); }

void AssistancePatcherComponentListener::mouseExitInletArea(PatcherComponent *) { exitArea(); }

void AssistancePatcherComponentListener::mouseConnectBegin(PatcherComponent *)
{
    connecting_ = true;
    assistance_.reset();
}

void AssistancePatcherComponentListener::mouseConnectEnd(PatcherComponent *)
{
    connecting_ = false;
    assistance_.reset();
}

// ---- sizing ----
// Snapping, the alignment guides and the layout texts of movedBox and
// sizedBox come with the editing gestures of unlocked views (nothing moves
// or sizes boxes in a locked one); here the listener keeps the gesture's
// state, its bubble and the guides' lifetime.

SizingPatcherComponentListener::SizingPatcherComponentListener(PatcherComponent *canvas) : canvas_(canvas) {}

SizingPatcherComponentListener::~SizingPatcherComponentListener()
{
    stopTimer();
    freeAlignmentGuides(false);
    delete bubble_.getComponent();
}

void SizingPatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

void SizingPatcherComponentListener::makeAssistanceComponent()
{
    if (auto *b = bubble_.getComponent())
        delete b;
    auto *b = new canvas::MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        b->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                        juce::ComponentPeer::windowIgnoresKeyPresses);
    bubble_ = b;
}

void SizingPatcherComponentListener::freeAssistanceComponent()
{
    if (auto *b = bubble_.getComponent())
        b->deleteMe();
    bubble_ = nullptr;
}

void SizingPatcherComponentListener::freeAlignmentGuides(bool)
{
    delete verticalGuide_;
    delete horizontalGuide_;
    verticalGuide_ = horizontalGuide_ = nullptr;
}

void SizingPatcherComponentListener::begin(bool byMouse)
{
    stopTimer();
    freeAlignmentGuides(false);
    byMouse_ = byMouse;
    if (preferences_getlong("layoutbubbles"))
        makeAssistanceComponent();
}

void SizingPatcherComponentListener::end()
{
    if (preferences_getlong("layoutbubbles"))
        freeAssistanceComponent();
    else
        jclue_clear();
    // Guides of a keyboard move linger a little; by mouse they go at once.
    if (byMouse_)
        freeAlignmentGuides(true);
    else
        startTimer(guideLinger_);
}

void SizingPatcherComponentListener::moveBoxBegin(PatcherComponent *, bool byMouse) { begin(byMouse); }
void SizingPatcherComponentListener::sizeBoxBegin(PatcherComponent *, bool byMouse) { begin(byMouse); }
void SizingPatcherComponentListener::movedBox(PatcherComponent *) {}
void SizingPatcherComponentListener::sizedBox(PatcherComponent *) {}
void SizingPatcherComponentListener::moveBoxEnd(PatcherComponent *) { end(); }
void SizingPatcherComponentListener::sizeBoxEnd(PatcherComponent *) { end(); }

void SizingPatcherComponentListener::timerCallback()
{
    stopTimer();
    freeAlignmentGuides(true);
}

// ---- cord hover ----

PatchlinePatcherComponentListener::PatchlinePatcherComponentListener(PatcherComponent *canvas) : canvas_(canvas) {}

PatchlinePatcherComponentListener::~PatchlinePatcherComponentListener()
{
    stopTimer();
    delete menuButton_.getComponent();
}

PatchlineComponent *PatchlinePatcherComponentListener::getHoveredLine() const { return hovered_.getComponent(); }

void PatchlinePatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

void PatchlinePatcherComponentListener::handleMouseExitLine()
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
    if (auto *line = hovered_.getComponent()) {
        line->setMouseIsOver(false);
        hovered_ = nullptr;
        if (auto *content = canvas_->getContentComponent())
            content->setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    stopTimer();
}

void PatchlinePatcherComponentListener::mouseEnterLine(PatcherComponent *)
{
    static t_symbol *const s_midpoints = gensym("midpoints");
    handleMouseExitLine();
    auto *line = dynamic_cast<PatchlineComponent *>(canvas_->getMouseNearComponent());
    if (!line)
        return;
    hovered_ = line;
    line->setMouseIsOver(true);
    const long segment = canvas_->getMouseNearIndex();
    t_object *cord = line->getObject();
    if (cord && segment > 0 && segment < (long)jpatchline_get_nummidpoints(cord)) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(cord, s_midpoints, &ac, &av) == KERNEL_ERR_NONE && av && 2 * segment + 1 < ac) {
            const double px = atom_getfloat(av + 2 * (segment - 1)), py = atom_getfloat(av + 2 * (segment - 1) + 1);
            const double qx = atom_getfloat(av + 2 * segment), qy = atom_getfloat(av + 2 * segment + 1);
            juce::MouseCursor::StandardCursorType cursor = juce::MouseCursor::LeftRightResizeCursor;
            if (px != qx)
                cursor = py != qy ? juce::MouseCursor::UpDownLeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor;
            if (auto *content = canvas_->getContentComponent())
                content->setMouseCursor(cursor);
        }
        sysmem_freeptr(av);
    }
    createMenuButtonComponent();
}

void PatchlinePatcherComponentListener::createMenuButtonComponent()
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
    // The cord menu button itself comes with the cord editing decorations of
    // unlocked views; until then a hovered cord offers none.
}

void PatchlinePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    if (hovered_)
        startTimer(350);
}

void PatchlinePatcherComponentListener::timerCallback() { handleMouseExitLine(); }

void PatchlinePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *) { handleMouseExitLine(); }
void PatchlinePatcherComponentListener::mouseEnterInletArea(PatcherComponent *) { handleMouseExitLine(); }
void PatchlinePatcherComponentListener::mouseEnterBox(PatcherComponent *) { handleMouseExitLine(); }

void PatchlinePatcherComponentListener::mouseDownOverLine(PatcherComponent *)
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
}

void PatchlinePatcherComponentListener::mouseUpOverLine(PatcherComponent *)
{
    if (!menuButton_)
        createMenuButtonComponent();
}

void PatchlinePatcherComponentListener::freeingLine(PatcherComponent *, juce::Component *cordComponent)
{
    if (cordComponent && cordComponent == hovered_.getComponent())
        handleMouseExitLine();
}

} // namespace kiv
