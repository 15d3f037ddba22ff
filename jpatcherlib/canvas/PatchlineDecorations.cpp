// The cord menu button, cord end handles and the cord deleter.
#include "jpatcherlib/canvas/PatchlineDecorations.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jclue.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Soft black halo of radius 2 with no offset, used by both the menu button and the deleter.
juce::DropShadow buttonShadow() { return juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}); }

} // namespace

// ---- PatchlineMenuButtonComponent ----

PatchlineMenuButtonComponent::PatchlineMenuButtonComponent(PatchlineComponent *c)
    : ZoomableComponent(c->getZoomController()), cord(c)
{
    // The component keeps only a pointer to the effect, which is a member here, so the destructor
    // has to detach it before the member dies.
    shadow.setShadowProperties(buttonShadow());
    setComponentEffect(&shadow);
    // Change messages from the cord end in changeListenerCallback, which recomputes the bounds so
    // the button follows the cord.
    c->addChangeListener(this);
}

PatchlineMenuButtonComponent::~PatchlineMenuButtonComponent()
{
    setComponentEffect(nullptr);
    // The pointer turns null when the cord component is deleted first; only a cord that still
    // exists is deregistered from.
    if (auto *c = cord.getComponent())
        c->removeChangeListener(this);
}

// Centres the button on the middle of the cord's longest segment. The bounds stay empty when the
// cord has gone or the segment is too short.
void PatchlineMenuButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    x = y = w = h = 0;
    auto *c = cord.getComponent();
    if (!c)
        return;
    double x1, y1, x2, y2;
    c->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
    // Squared lengths are compared, which saves a square root. With size 12 the limit is 33 units:
    // a segment of 33 still gets a button, one of 32 (1024 against 1089) does not.
    const double length2 = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
    // Short segments show no button.
    if ((double)(size + 21) * (size + 21) > length2)
        return;
    // A segment from (0, 0) to (100, 0) gives x 44, y -6 and a side of 14: the 12 unit disc is
    // centred on (50, 0), and the 2 spare units lie to the right and below.
    x = (x1 + x2) / 2 - size / 2.0;
    y = (y1 + y2) / 2 - size / 2.0;
    w = h = size + 2;
}

void PatchlineMenuButtonComponent::changeListenerCallback(juce::ChangeBroadcaster *) { updateComponentBounds(); }

void PatchlineMenuButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    // Disc and glyph are laid out in unscaled units from (0, 0); t alone brings them to their
    // place and zoom, so both must be drawn through it.
    const float s = (float)size;
    juce::Path disc;
    disc.addEllipse(0, 0, s, s);
    g.setColour(juce::Colour(103, 206, 241).brighter(hover ? 0.5f : 0.0f));
    g.fillPath(disc, t);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(juce::Font("Arial", s - 2, juce::Font::bold), juce::String::fromUTF8("\xe2\x96\xbc"), 0, 0,
                         s, s, juce::Justification::centred, 1);
    g.setColour(juce::Colours::black);
    glyphs.draw(g, t);
}

void PatchlineMenuButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    auto *c = cord.getComponent();
    if (!c)
        return;
    // The cord lights up only in an unlocked view with at most one cord selected, the same
    // condition under which mouseDown acts. The button itself brightens in either case.
    PatcherComponent *canvas = c->getCanvas();
    if (!canvas->getLocked() && canvas->lineselectcount() <= 1)
        c->setMouseIsOver(true);
    hover = true;
    repaint();
}

void PatchlineMenuButtonComponent::mouseExit(const juce::MouseEvent &)
{
    hover = false;
    // When the mouse passes from the button onto its own cord, the canvas still has that cord as
    // the near component, and its highlight must stay.
    if (auto *c = cord.getComponent())
        if (c->getCanvas()->getMouseNearComponent() != c)
            c->setMouseIsOver(false);
    repaint();
    jclue_clear();
}

void PatchlineMenuButtonComponent::mouseDown(const juce::MouseEvent &)
{
    auto *c = cord.getComponent();
    if (!c)
        return;
    PatcherComponent *canvas = c->getCanvas();
    // With several cords selected a click leaves the selection alone; otherwise this cord becomes
    // the only selected item, boxes included.
    if (canvas->getLocked() || canvas->lineselectcount() > 1)
        return;
    canvas->getBoxSelection().deselectAll();
    canvas->getLineSelection().selectOnly(c);
}

// ---- PatchlineHandleComponent ----

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *c, PatchlineComponent *l, int e)
    : ZoomableComponent(c->getZoomController()), canvas(c), end(e)
{
    // Clicking or dragging a handle leaves the keyboard focus where it was.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::UpDownLeftRightResizeCursor);
    // Also registers the handle as the cord's component listener; cord is still null here, so
    // there is nothing to deregister.
    moveHandleToPatchline(l);
}

PatchlineHandleComponent::~PatchlineHandleComponent()
{
    if (auto *c = cord.getComponent())
        c->removeComponentListener(this);
}

// Keeps the handle registered with one cord at a time: it leaves the old one, if that still
// exists, before joining the new. Null is allowed and leaves the handle without a cord.
void PatchlineHandleComponent::moveHandleToPatchline(PatchlineComponent *c)
{
    if (auto *old = cord.getComponent())
        old->removeComponentListener(this);
    cord = c;
    if (c)
        c->addComponentListener(this);
    // The outline was shaped for the old cord. The points and colours stay as they were until
    // getBoundsCanvasRelative runs again.
    outline.reset();
}

// Recomputing the bounds also recomputes the diamond's points, so a moved or reshaped cord takes
// its handles along.
void PatchlineHandleComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

t_object *PatchlineHandleComponent::getBox()
{
    auto *c = cord.getComponent();
    t_object *line = c ? c->getObject() : nullptr;
    if (!line)
        return nullptr;
    return end == 0 ? jpatchline_get_box1(line) : jpatchline_get_box2(line);
}

long PatchlineHandleComponent::getIndex()
{
    auto *c = cord.getComponent();
    t_object *line = c ? c->getObject() : nullptr;
    if (!line)
        return -1;
    return (long)(end == 0 ? jpatchline_get_outletnum(line) : jpatchline_get_inletnum(line));
}

// Does more than report bounds: it sets pointA, pointB, centre and the two colours, and drops the
// outline, which updatePath later rebuilds from those points. Without a cord, or with fewer than
// two points, the bounds are empty.
void PatchlineHandleComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    static t_symbol *const s_allpoints = gensym("allpoints");
    static t_symbol *const s_getpath = gensym("getpath");
    x = y = w = h = 0;
    outline.reset();
    auto *c = cord.getComponent();
    t_object *line = c ? c->getObject() : nullptr;
    if (!line)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // The attribute hands back an array that this method must free, which is why each way out
    // below passes through sysmem_freeptr.
    if (object_attr_getvalueof(line, s_allpoints, &ac, &av) != KERNEL_ERR_NONE || !av) {
        sysmem_freeptr(av);
        return;
    }
    // The atoms are x, y pairs: 8 atoms make 4 points, and the last one starts at atom 6.
    const long points = ac / 2;
    if (end >= points || points < 2) {
        sysmem_freeptr(av);
        return;
    }
    const juce::Point<float> first((float)atom_getfloat(av), (float)atom_getfloat(av + 1));
    const juce::Point<float> last((float)atom_getfloat(av + 2 * (points - 1)),
                                  (float)atom_getfloat(av + 2 * (points - 1) + 1));
    // Both end points are copied out by now; av must not be read after this.
    sysmem_freeptr(av);
    auto *path = static_cast<t_jpath *>(object_method(line, s_getpath));
    const double length = path ? jgraphics_path_getlength(path) : first.getDistanceFrom(last);
    // Distance from the cord's end to the near tip of its 10 unit diamond. Length 24 or more gives
    // 2, 22 gives 1, 20 gives 0, 14 gives -3, and 10 or less gives -5. At length 22 the diamonds
    // cover 1 to 11 and 11 to 21, so they touch without overlapping.
    const double o = length >= 24 ? 2 : std::max((length - 20) / 2, -5.0);
    if (end == 0) {
        fill = juce::Colours::lightgreen.withAlpha(0.3f);
        stroke = juce::Colours::darkgreen;
    } else {
        fill = juce::Colours::red.withAlpha(0.3f);
        stroke = juce::Colours::darkred;
    }
    // Point at distance d from the outlet end, taken on the drawn path, or on the straight line
    // between the ends when there is no path.
    auto along = [&](double d) {
        double px = 0, py = 0;
        if (path)
            jgraphics_path_getpointalongpath(path, d, &px, &py);
        else {
            const auto p = first + (last - first) * (float)(length > 0 ? d / length : 0);
            px = p.x, py = p.y;
        }
        return juce::Point<float>((float)px, (float)py);
    };
    if (o >= 0) {
        if (end == 0) {
            pointA = along(o);
            pointB = along(o + 10);
        } else {
            pointA = along(length - o - 10);
            pointB = along(length - o);
        }
    } else {
        // Under 20 units the cord cannot hold two diamonds, so they stand upright at its ends
        // whatever its direction. For length 14 and an outlet at (50, 100), o is -3 and the
        // diamond runs from y 97 to 107; an inlet at (50, 114) gets 107 to 117.
        const float of = (float)o;
        if (end == 0) {
            pointA = {first.x, first.y + of};
            pointB = {first.x, first.y + of + 10};
        } else {
            pointB = {last.x, last.y - of};
            pointA = {last.x, last.y - of - 10};
        }
    }
    const float ab = pointA.getDistanceFrom(pointB);
    // The centre lies 5 units from A towards B. On a straight cord that is the middle; on a bend
    // the chord can be shorter than 10 and B then lies nearer. Coinciding points would divide by
    // zero, hence the test.
    centre = ab > 0 ? pointA + (pointB - pointA) * (5.0f / ab) : pointA;
    // The box is 20 units square around the centre, while the diamond reaches about 5 units each
    // way.
    x = centre.x - 10;
    y = centre.y - 10;
    w = h = 20;
}

// Builds the diamond from the points left by getBoundsCanvasRelative, so the bounds must have been
// computed first. The side corners q1 and q2 lie 5 units off the centre, at right angles to AB.
void PatchlineHandleComponent::updatePath()
{
    juce::Point<float> q1, q2;
    const juce::Point<float> &a = pointA, &b = pointB, &c = centre;
    if (a.x != b.x && a.y != b.y) {
        // For A (0, 0), B (6, 8) and centre (3, 4) the normal is (-0.8, 0.6), which puts q1 at (7,
        // 1) and q2 at (-1, 7).
        const float len = a.getDistanceFrom(b);
        // Unit normal to AB.
        const juce::Point<float> n(-(b.y - a.y) / len, (b.x - a.x) / len);
        q1 = c - n * 5.0f;
        q2 = c + n * 5.0f;
    } else if (a.x != b.x) {
        q1 = {c.x, c.y - 5};
        q2 = {c.x, c.y + 5};
    } else {
        // Taken for a vertical AB, and also when A and B coincide.
        q1 = {c.x - 5, c.y};
        q2 = {c.x + 5, c.y};
    }
    outline = std::make_unique<juce::Path>();
    // The order A, q2, B, q1 walks round the edge; putting q1 next to q2 would make the shape
    // cross itself.
    outline->startNewSubPath(a);
    outline->lineTo(q2);
    outline->lineTo(b);
    outline->lineTo(q1);
    outline->closeSubPath();
}

bool PatchlineHandleComponent::hitTest(int x, int y)
{
    // Each bounds computation drops the outline, so it is rebuilt on first need, here or in paint.
    // A handle with no cord or no width is never hit.
    if (!outline) {
        if (!cord || getWidth() <= 0)
            return false;
        updatePath();
    }
    double cx = 0, cy = 0;
    // The outline and centre are in canvas units, so the mouse position is converted before
    // comparing.
    getZoomController()->componentPositionToCanvas(this, x, y, cx, cy);
    const juce::Line<float> toCentre(juce::Point<float>((float)cx, (float)cy), centre);
    // Inside when the way to the centre crosses no edge; a crossing within
    // 1 unit of the point itself is the point lying on that edge.
    juce::Path::Iterator it(*outline);
    std::vector<juce::Point<float>> corners;
    while (it.next()) {
        // The closing element carries no point of its own; the modulo below supplies the edge from
        // the last corner back to the first.
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            corners.push_back({it.x1, it.y1});
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        const juce::Line<float> edge(corners[i], corners[(i + 1) % corners.size()]);
        juce::Point<float> at;
        if (toCentre.intersects(edge, at) && at.getDistanceFrom(toCentre.getStart()) > 1.0f)
            return false;
    }
    return true;
}

void PatchlineHandleComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    if (!outline)
        updatePath();
    // The outline is in canvas units: move it to where canvas (0, 0) lies
    // in this component.
    int ox = 0, oy = 0;
    getZoomController()->canvasToComponentPosition(this, 0, 0, ox, oy);
    const auto t = transform.translated((float)ox, (float)oy);
    g.setColour(fill);
    g.fillPath(*outline, t);
    g.setColour(stroke);
    g.strokePath(*outline, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                 t);
}

void PatchlineHandleComponent::updateMouseCursor()
{
    // Holding Alt shows the copying cursor. The key is read afresh on each enter and move.
    setMouseCursor(juce::ModifierKeys::currentModifiers.isAltDown() ? juce::MouseCursor::CopyingCursor
                                                                     : juce::MouseCursor::UpDownLeftRightResizeCursor);
}

void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &e)
{
    updateMouseCursor();
    // The handle does no dragging itself: move, press, drag and release go to the canvas, with the
    // position converted to the canvas's coordinates.
    canvas->mouseMove(e.getEventRelativeTo(canvas));
}

void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &)
{
    updateMouseCursor();
    // Tells the canvas which handle is under the mouse; mouseExit takes it back with null.
    canvas->setPatchlineHandleComponent(this);
}

void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &) { canvas->setPatchlineHandleComponent(nullptr); }

void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &e) { canvas->mouseDown(e.getEventRelativeTo(canvas)); }

void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &e) { canvas->mouseDrag(e.getEventRelativeTo(canvas)); }

void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &e) { canvas->mouseUp(e.getEventRelativeTo(canvas)); }

// ---- PatchlineDeleterComponent ----

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *c, PatchlineComponent *l, int px, int py)
    : ZoomableComponent(c->getZoomController()), canvas(c), cord(l), x(px), y(py)
{
    shadow.setShadowProperties(buttonShadow());
    setComponentEffect(&shadow);
}

PatchlineDeleterComponent::~PatchlineDeleterComponent() { setComponentEffect(nullptr); }

void PatchlineDeleterComponent::getBoundsCanvasRelative(double &px, double &py, double &w, double &h)
{
    // The place was fixed at construction, so unlike the other decorations the deleter does not
    // follow its cord.
    px = x;
    py = y;
    w = h = size;
}

void PatchlineDeleterComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    juce::Colour red = juce::Colours::red.withAlpha(0.85f);
    if (pressed)
        red = red.darker(0.25f);
    juce::Path disc;
    disc.addEllipse(0, 0, (float)size, (float)size);
    g.setColour(red);
    g.fillPath(disc, t);
    g.setColour(juce::Colours::white);
    g.drawLine(4, 4, 9, 9);
    g.drawLine(4, 9, 9, 4);
}

void PatchlineDeleterComponent::mouseEnter(const juce::MouseEvent &) {}

// The canvas deletes the deleter (and frees the cord) once this handler has
// returned: neither may go while the GUI library is still inside it.
static void askCanvasToRemove(PatcherComponent *canvas, PatchlineDeleterComponent *deleter, PatchlineComponent *cord)
{
    // The request runs later from the message loop, and canvas, deleter or cord may be deleted
    // before then. These pointers turn null in that case, where plain ones would dangle.
    juce::Component::SafePointer<PatcherComponent> c(canvas);
    juce::Component::SafePointer<PatchlineDeleterComponent> d(deleter);
    juce::Component::SafePointer<PatchlineComponent> l(cord);
    const bool freeCord = cord != nullptr;
    juce::MessageManager::callAsync([c, d, l, freeCord] {
        // Without a canvas or a deleter nothing is left to do. A null cord asks for the deleter
        // alone to go.
        if (c && d)
            c->makeDeleterDisappear(d.getComponent(), freeCord ? l.getComponent() : nullptr);
    });
}

void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &)
{
    // The first of exit and release decides. A release is often followed by an exit, which must
    // not post a second request.
    if (leaving)
        return;
    leaving = true;
    askCanvasToRemove(canvas, this, nullptr);
}

void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &)
{
    // The press only darkens the disc; the cord is not given up until the release.
    pressed = true;
    repaint();
}

void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &)
{
    if (leaving)
        return;
    leaving = true;
    // The cord goes along with the request here, where mouseExit passes null and so keeps it.
    askCanvasToRemove(canvas, this, cord.getComponent());
}

} // namespace kiv
