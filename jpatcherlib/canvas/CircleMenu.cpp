// The circle menu of unlocked views: a ring of six segments at a box's left
// edge, each opening one menu of the box's menu bar as a popup. Two floating
// desktop windows serve it: a caption naming the pointed segment's menu and
// an invisible tracker whose timer follows the pointer while a popup is open
// (the popup's modal loop takes the ring's own mouse events).
#include "jpatcherlib/canvas/CircleMenu.h"

#include <cmath>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/graphics/desktopui_private.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jdesktopui.h"
#include "kiv/jdrag.h"
#include "kiv/jinput.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prototype.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace kiv {

using box::sym;
using objsys::as_method;

namespace {

// Sixty degrees, so six segments close the circle. Segment 0 starts at twelve o'clock and the
// numbers run clockwise.
constexpr double kSegmentAngle = juce::MathConstants<double>::pi / 3.0;
// Marks popup ids made from an enumeration. The low 16 bits hold the menu item's id and the bits
// from 16 up hold the index in the enumeration: index 3 of item 0x0105 becomes 0x40030105.
constexpr long kEnumItemFlag = 1L << 30;

const juce::Colour s_circletrack_colors[CircleMenuComponent::numSegments] = {
    juce::Colour(213, 230, 78),
    juce::Colour(106, 209, 255),
    juce::Colour(213, 230, 78),
    juce::Colour(185, 165, 248),
    juce::Colour::fromFloatRGBA(0.87f, 0.87f, 0.87f, 1.0f),
    juce::Colour(255, 146, 46),
};
// The logo has its own order of colours: entry i is the place in the table above that pie slice i
// takes its colour from.
const int s_circletrack_logo2colorindex[CircleMenuComponent::numSegments] = {4, 4, 4, 1, 5, 0};

// ---- circletrack_dui_owner: the owner of the ring's floating windows ----

struct t_circletrack_dui_owner {
    // Has to stay the first member: newOwner hands out its address as the object, and the methods
    // receive that same address as the whole struct.
    t_object ob;
    CircleMenuComponent *ring;
    long mode; // 0 caption, 1 tracker
};

t_class *s_ownerClass = nullptr;

// Owners are made by newOwner with object_alloc, so the class constructor yields nothing.
void *owner_new() { return nullptr; }
void owner_free(t_circletrack_dui_owner *) {}

// Both windows share this class, so the mode test is what keeps the tracker from drawing the
// caption.
void owner_paint(t_circletrack_dui_owner *x, t_jdesktopui *d)
{
    if (!x || x->mode != 0 || !x->ring)
        return;
    t_jgraphics *jg = jdesktopui_get_jgraphics(d);
    if (!jg)
        return;
    t_rect r{};
    jdesktopui_getrect(d, &r);
    x->ring->paintCaption(jgraphics_graphics(jg), int(r.width), int(r.height));
}

void owner_menupaint(t_circletrack_dui_owner *) {}

void owner_track(t_circletrack_dui_owner *x, t_jdesktopui *, DesktopUITimer *, void *)
{
    if (x && x->ring)
        x->ring->track();
}

void initOwnerClass()
{
    // The class is registered once and shared by the owners of every ring made later.
    if (s_ownerClass)
        return;
    t_class *c = class_new("circletrack_dui_owner", as_method(owner_new), as_method(owner_free),
                           sizeof(t_circletrack_dui_owner), nullptr, 0);
    class_addmethod(c, as_method(owner_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(owner_menupaint), "menupaint", A_CANT, 0);
    // This name has to match the one the ring's constructor passes to jdesktopui_createtimer, or
    // the timer finds no method to call.
    class_addmethod(c, as_method(owner_track), "track", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_ownerClass = c;
}

t_object *newOwner(CircleMenuComponent *ring, long mode)
{
    initOwnerClass();
    auto *x = static_cast<t_circletrack_dui_owner *>(object_alloc(s_ownerClass));
    if (!x)
        return nullptr;
    // A bare pointer back to the ring. It holds because the ring's destructor destroys the timer
    // and windows that call through it.
    x->ring = ring;
    x->mode = mode;
    return &x->ob;
}


t_jrgba rgbaOf(juce::Colour c)
{
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

juce::Font captionFont() { return juce::Font("Arial", 12.5f, juce::Font::bold); }

} // namespace

// Hover over items of an open popup: enumerated items are previewed by the
// view, plain commands show their clue.
static void trackPopupItem(void *arg, const char *text, int itemid, bool, bool, bool separator, juce::Component *);

CircleMenuComponent::CircleMenuComponent(BoxComponent *b, PatcherComponent *c)
    : ZoomableComponent(c->getZoomController()), box(b), canvas(c)
{
    // Lets the ring follow its box when the box moves or changes size.
    box->addComponentListener(this);
    const t_rect start{100, 100, 100, 100};
    captionOwner = newOwner(this, 0);
    trackerOwner = newOwner(this, 1);
    if (captionOwner)
        caption = jdesktopui_new(captionOwner, JDESKTOPUI_FLAGS_NONE, start);
    if (trackerOwner) {
        // This window is never made visible here. It exists to carry the timer that calls track
        // while a popup is open.
        tracker = jdesktopui_new(trackerOwner, JDESKTOPUI_FLAGS_NONE, start);
        if (tracker)
            trackTimer = jdesktopui_createtimer(tracker, sym<"track">(), nullptr);
    }
    if (caption) {
        jdesktopui_setalwaysontop(caption, 1);
        // The caption shows, it never takes the pointer.
        desktopui_component(caption)->setInterceptsMouseClicks(false, false);
    }
    // The ring's menus are built from the interface's menubar dictionary, under a unique name and
    // with the bar name that belongs to this box. If there is no such dictionary, getSegmentMenu
    // finds no bar and the segments open nothing.
    if (t_dictionary *interface = jmenu_interface_getdictionary()) {
        t_object *bar = nullptr;
        if (dictionary_getdictionary(interface, sym<"menubar">(), &bar) == KERNEL_ERR_NONE && bar)
            menuBar = jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bar), symbol_unique(),
                                              jbox_wonderwheel_barname(box->getBox()));
    }
}

CircleMenuComponent::~CircleMenuComponent()
{
    // The box is used here, so the ring has to be deleted while its box component still exists.
    box->removeComponentListener(this);
    // Taken down from the caller to the called: first the timer, then the windows, then the owner
    // objects that both of them send messages to.
    if (trackTimer)
        jdesktopui_destroytimer(trackTimer);
    trackTimer = nullptr;
    jdesktopui_destroy(tracker);
    jdesktopui_destroy(caption);
    tracker = caption = nullptr;
    if (trackerOwner)
        object_free(trackerOwner);
    if (captionOwner)
        object_free(captionOwner);
    if (menuBar)
        object_free(menuBar);
}

// ---- geometry ----

int CircleMenuComponent::getDiameter() { return preferences_getlong("bigwheel") ? 44 : 34; }
int CircleMenuComponent::getThickness() { return preferences_getlong("bigwheel") ? 10 : 8; }

juce::Colour CircleMenuComponent::getSegmentColour(int segment)
{
    if (segment < 0 || segment >= numSegments)
        return juce::Colours::transparentBlack;
    return s_circletrack_colors[segment];
}

// The hot zone is a strip at the left edge, over the middle half of the height. A rectangle 100
// wide and 20 high reacts in its first 8 units, from 5 to 15 down. One only 20 wide reacts in its
// first 4, and one lower than 8 not at all.
bool CircleMenuComponent::isPointOverRect(const t_rect &r, const t_pt &p)
{
    if (r.height < 8)
        return false;
    const double zone = std::min(8.0, 0.2 * r.width);
    return r.x <= p.x && p.x < r.x + zone && r.y + 0.25 * r.height <= p.y && p.y < r.y + r.height - 0.25 * r.height;
}

bool CircleMenuComponent::isPointOverButton(BoxComponent *b, t_pt *point)
{
    if (!b || !point)
        return false;
    t_rect r{};
    b->getBoundsCanvasRelative(r.x, r.y, r.width, r.height);
    return isPointOverRect(r, *point);
}

// Gives the place in canvas units, dividing the size by the zoom so that the ring looks equally
// large on screen at any zoom. A diameter of 34 makes 36 pixels, which is 18 canvas units at zoom
// 2. The ring's right edge lies one and a half margins inside the left bound of the box component,
// centred on its height.
void CircleMenuComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    const double zoom = getZoomController()->getZoomFactor();
    const double size = (getDiameter() + 2) / (zoom > 0 ? zoom : 1.0);
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoundsCanvasRelative(bx, by, bw, bh);
    x = bx + 1.5 * BoxComponent::getMargin() - size;
    y = by + bh / 2 - size / 2;
    width = height = size;
}

void CircleMenuComponent::getRealBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    getBoundsCanvasRelative(x, y, width, height);
    // Same origin as above, but with the size in pixels, not divided by the zoom.
    width = height = getDiameter() + 2;
}

juce::Rectangle<int> CircleMenuComponent::calculateRect()
{
    const int s = getDiameter() + 2;
    return {0, 0, s, s};
}

juce::Rectangle<int> CircleMenuComponent::calculateInnerRect() { return calculateRect().reduced(2); }

void CircleMenuComponent::getEdgePoint(const juce::Rectangle<int> &rect, int index, double offset, double angle,
                                       double &x, double &y)
{
    // Angles run clockwise from the top, in segments: index 1 with angle 0.5 is 90 degrees, the
    // middle of the right edge. The offset shifts both coordinates alike.
    const double theta = (index + angle) * kSegmentAngle;
    const double w = rect.getWidth(), h = rect.getHeight();
    x = w / 2 + offset + (w / 2) * std::sin(theta);
    y = h / 2 + offset - (h / 2) * std::cos(theta);
}

int CircleMenuComponent::point2Segment(int x, int y, int width, int height, int t)
{
    const int cx = (width - t) / 2 + t / 2;
    const int cy = (height - t) / 2 + t / 2;
    // With x passed first and y growing downwards, adding pi gives the angle anticlockwise from
    // the top. A point straight to the right has 270 degrees, so n is 4 and the result is segment
    // 1.
    const double a = std::atan2(double(x - cx), double(y - cy));
    const int n = int(std::floor((a + juce::MathConstants<double>::pi) / kSegmentAngle));
    // Turns the anticlockwise count into the clockwise numbering. Straight above the centre the
    // quotient can reach 6, and the remainder folds it back into 0 to 5.
    return 5 - (((n % 6) + 6) % 6);
}

void CircleMenuComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

// ---- painting ----

void CircleMenuComponent::clearSegmentPaths()
{
    for (auto &p : segmentPaths)
        p.clear();
    // No real size matches zero, so the next paint builds the paths again.
    pathWidth = pathHeight = 0;
}

void CircleMenuComponent::buildSegmentPaths(int width, int height)
{
    const float t = float(getThickness());
    for (int i = 0; i < numSegments; ++i) {
        segmentPaths[i].clear();
        // The radius is that of the band's centre line, half a thickness in from the edge.
        // addCentredArc also counts clockwise from the top, so the arcs agree with point2Segment.
        segmentPaths[i].addCentredArc(width / 2.0f, height / 2.0f, width / 2.0f - t / 2, height / 2.0f - t / 2, 0.0f,
                                      float(i * kSegmentAngle), float((i + 1) * kSegmentAngle), true);
    }
    pathWidth = width;
    pathHeight = height;
}

void CircleMenuComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    // The component stays in place while hidden, so that it can still notice the pointer entering
    // it.
    if (!shown && openMenuDepth <= 0)
        return;
    const int W = getWidth(), H = getHeight(), t = getThickness();
    if (W != pathWidth || H != pathHeight)
        buildSegmentPaths(W, H);

    g.setColour(juce::Colour(128, 128, 128).withAlpha(0.6f));
    // For the two thicknesses in use the OR adds 2: 8 gives 4 and then 6, 10 gives 5 and then 7.
    // The band's outer edge so lies 2 pixels inside the bounds and the circle stays centred.
    const float o = float((t / 2) | 2);
    g.drawEllipse(o, o, float(W - 4 - t), float(H - 4 - t), float(t));

    if (currentSegment >= 0 && currentSegment < numSegments) {
        g.setColour(s_circletrack_colors[currentSegment]);
        // Two pixels thicker than the band, so the pointed segment stands out on both sides.
        g.strokePath(segmentPaths[currentSegment], juce::PathStrokeType(float(t + 2)));
    }

    g.setColour(juce::Colours::white.withAlpha(0.8f));
    const double cx = W / 2.0, cy = H / 2.0;
    for (int i = 0; i < numSegments; ++i) {
        const bool edge = currentSegment >= 0 && (i == currentSegment || i == (currentSegment + 1) % numSegments);
        const double r = edge ? W / 2.0 : (W - 4) / 2.0;
        const double s = std::sin(i * kSegmentAngle), c = std::cos(i * kSegmentAngle);
        g.drawLine(float(cx + r * s), float(cy - r * c), float(cx + (r - t) * s), float(cy - (r - t) * c), 1.0f);
    }
}

void CircleMenuComponent::paintLogoCircle(juce::Graphics &g, float size, bool, bool darker)
{
    for (int i = 0; i < numSegments; ++i) {
        juce::Path p;
        // The last argument leaves a hole of about a third of the diameter, which makes the slices
        // a ring.
        p.addPieSegment(0, 0, size, size, float(i * kSegmentAngle), float((i + 1) * kSegmentAngle), 0.33f);
        juce::Colour c = s_circletrack_colors[s_circletrack_logo2colorindex[i]];
        g.setColour(darker ? c.darker(0.2f) : c);
        g.fillPath(p);
    }
}

_jmenu *CircleMenuComponent::getSegmentMenu(int segment) const
{
    // A segment of -1 means that none is pointed at and gives no menu, so callers need not test
    // for it.
    if (!menuBar || !menuBar->menus || segment < 0)
        return nullptr;
    return static_cast<t_jmenu *>(linklist_getindex(menuBar->menus, segment));
}

void CircleMenuComponent::paintCaption(juce::Graphics &g, int width, int height)
{
    t_jmenu *m = getSegmentMenu(currentSegment);
    // A menu of this name stands for a segment without a menu. makePopup makes the same test, so
    // such a segment shows neither a caption nor a popup.
    if (m && m->name == gensym("emptymenu"))
        return;
    g.setColour(juce::Colour::greyLevel(0.4f));
    g.fillRoundedRectangle(0, 0, float(width), float(height), 8.0f);
    if (m && m->label) {
        g.setColour(getSegmentColour(currentSegment));
        g.setFont(captionFont());
        g.drawText(juce::String::fromUTF8(m->label->name), juce::Rectangle<int>(4, 0, width - 4, height),
                   juce::Justification::centredLeft, true);
    }
}

// ---- hover and menus ----

t_object *CircleMenuComponent::getView() const { return canvas ? canvas->getView() : nullptr; }

bool CircleMenuComponent::canDelete() const { return openMenuDepth <= 0; }

void CircleMenuComponent::showCaption()
{
    if (!caption)
        return;
    t_jmenu *m = getSegmentMenu(currentSegment);
    const bool titled = m && m->label && m->label->name[0];
    // Measured with the font that paintCaption draws with. The 8 extra pixels cover the 4 it
    // leaves at the left and as much at the right. Without a title the width is 100.
    const int width = titled ? int(captionFont().getStringWidthFloat(juce::String::fromUTF8(m->label->name))) + 8 : 100;
    const int height = 18;
    const auto ring = getScreenBounds();
    const t_rect r{double(ring.getCentreX() - width / 2), double(ring.getBottom() + 3), double(width), double(height)};
    // Placed before it is shown, so that it does not appear first where the last segment left it.
    jdesktopui_setrect(caption, r);
    jdesktopui_setvisible(caption, 1);
    jdesktopui_redraw(caption);
}

void CircleMenuComponent::hideCaption()
{
    if (caption)
        jdesktopui_setvisible(caption, 0);
}

void CircleMenuComponent::doMouseEnter()
{
    shown = true;
    pointerInside = true;
    repaint();
}

void CircleMenuComponent::mouseEnter(const juce::MouseEvent &) { doMouseEnter(); }

void CircleMenuComponent::mouseExit(const juce::MouseEvent &)
{
    // While a popup is open only the flag changes: the ring stays visible, and segmentAction reads
    // the flag once the popup has closed.
    if (openMenuDepth > 0) {
        pointerInside = false;
        return;
    }
    hideCaption();
    shown = false;
    // With no current segment, the next move over the ring counts as a change and brings the
    // caption back, even over the same segment as before.
    currentSegment = -1;
    closing = false;
    pointerInside = false;
    repaint();
}

// A pointer move over the ring (component pixels), by the GUI library or by
// the tracker while a popup is open.
static void ringMove(CircleMenuComponent *ring, juce::Point<int> p, bool buttonDown, int depth, bool closing,
                     t_object *view)
{
    const int W = ring->getWidth(), H = ring->getHeight();
    const int seg = CircleMenuComponent::point2Segment(p.x, p.y, W, H, CircleMenuComponent::getThickness());
    const double dx = p.x - W / 2.0, dy = p.y - H / 2.0;
    // Within 3 pixels of the centre a tiny move swings the angle widely, so the segment is left as
    // it is there.
    const bool awayFromCentre = std::sqrt(dx * dx + dy * dy) >= 3.0;
    // The second case finishes a switch between menus. Moving from segment 1 to 2 with a popup
    // open sets the segment to 2 and closes the popup; the move that follows finds the segment
    // unchanged, but closing is set and the depth is back at 0, so menu 2 opens.
    if ((seg != ring->getCurrentSegment() && awayFromCentre) || (closing && depth <= 0)) {
        ring->setCurrentSegment(seg);
        ring->segmentAction(view, buttonDown || closing, depth);
        ring->repaint();
    }
}

void CircleMenuComponent::mouseMove(const juce::MouseEvent &e)
{
    ringMove(this, e.getPosition(), e.mods.isLeftButtonDown(), openMenuDepth, closing, getView());
}

void CircleMenuComponent::mouseDrag(const juce::MouseEvent &e)
{
    // A drag goes on sending positions outside the ring, and those would still map to a segment by
    // their angle.
    if (getLocalBounds().contains(e.getPosition()))
        ringMove(this, e.getPosition(), e.mods.isLeftButtonDown(), openMenuDepth, closing, getView());
}

void CircleMenuComponent::mouseDown(const juce::MouseEvent &e)
{
    t_object *view = getView();
    if (view && box->getBox()) {
        // The box becomes the view's only selected box before the popup is built, since makePopup
        // asks with that view which commands are enabled.
        t_atom a;
        atom_setobj(&a, box->getBox());
        object_attr_setvalueof(view, sym<"selectedboxes">(), 1, &a);
    }
    currentSegment = point2Segment(e.x, e.y, getWidth(), getHeight(), getThickness());
    // The close argument is 0, so a press never closes a popup. With one already open it only
    // shows the caption.
    segmentAction(view, openMenuDepth <= 0, 0);
}

void CircleMenuComponent::mouseUp(const juce::MouseEvent &)
{
    if (openMenuDepth <= 0 && !pointerInside) {
        shown = false;
        repaint();
    }
}

// Does one of three things: with a popup open and close set, asks it to close; without open, shows
// the caption; otherwise builds the segment's popup, runs it until it closes and carries out the
// choice. The ring may be deleted during the popup or during the chosen command, so self is tested
// after each before members are used again.
void CircleMenuComponent::segmentAction(t_object *view, bool open, int close)
{
    if (close && openMenuDepth > 0) {
        // The popup's loop returns; the next move over the ring opens the
        // menu of the segment now pointed at.
        if (!closing)
            jpopupmenu_closeall();
        closing = true;
        return;
    }
    if (!open) {
        showCaption();
        return;
    }
    hideCaption();
    t_jpopupmenu *menu = makePopup(view);
    if (!menu)
        return;
    juce::Component::SafePointer<CircleMenuComponent> self(this);
    // Needs the finished menu, whose estimated size decides the place. It sets popupX, popupY and
    // warpPointer for the code below and for track.
    calculatePopupScreenPosition(view, menu);
    // Set before the popup runs, because trackItem and track are called from inside its loop and
    // read popupView.
    popup = menu;
    popupView = view;
    if (trackTimer)
        jdesktopui_starttimer(trackTimer, 50);
    // From here canDelete is false, which keeps the canvas from replacing the ring while this call
    // is still on the stack.
    ++openMenuDepth;
    closing = false;
    jpopupmenu_setitemcallback(trackPopupItem, this);
    const int result = jpopupmenu_popup(menu, t_pt{double(popupX), double(popupY)}, 0);
    // The callback holds a bare pointer to this ring, so it is cleared before anything else, even
    // before the test whether the ring still exists.
    jpopupmenu_setitemcallback(nullptr, nullptr);
    if (!self) {
        // The canvas went while the menu was open.
        jpopupmenu_destroy(menu);
        return;
    }
    // The message without arguments ends the preview before the choice is carried out.
    if (trackedCommand && view)
        object_method_typed(view, sym<"enumitemtrack">(), 0, nullptr, nullptr);
    trackedCommand = nullptr;
    trackedItemId = 0;
    if (trackTimer)
        jdesktopui_stoptimer(trackTimer, 0);
    // Lowered before the command runs, so from here on the canvas is free to delete the ring.
    --openMenuDepth;
    popup = nullptr;
    // The menu can go before the action: the result is a plain number, and the texts of enumerated
    // items are kept in enumTexts.
    jpopupmenu_destroy(menu);
    if (result)
        popupAction(result);
    if (!self)
        return;
    // Cleared only after popupAction, which looks up both the view and the texts.
    popupView = nullptr;
    enumTexts.clear();
    if (!pointerInside) {
        shown = false;
        repaint();
    } else if (closing) {
        // Another segment was pointed at: let the ring hear the pointer again.
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
    }
}

static void trackPopupItem(void *arg, const char *text, int itemid, bool, bool, bool separator, juce::Component *)
{
    auto *ring = static_cast<CircleMenuComponent *>(arg);
    if (!ring || separator)
        return;
    ring->trackItem(text, itemid);
}

void CircleMenuComponent::trackItem(const char *text, long itemid)
{
    t_object *view = popupView;
    if (!view)
        return;
    // The id alone tells the two kinds apart. An enumerated item is sent to the view as command,
    // box, text and index; a plain one shows its clue.
    if (itemid & kEnumItemFlag) {
        t_jmenuitem *item = jmenuitem_fromid(itemid & 0xffff);
        t_jcommand *c = item ? item->command : nullptr;
        if (!c)
            return;
        t_atom av[4];
        atom_setobj(av, c);
        atom_setobj(av + 1, box->getBox());
        atom_setsym(av + 2, gensym(text ? text : ""));
        // The shift leaves the flag at bit 14, and the mask removes it: 0x4003 becomes index 3.
        atom_setlong(av + 3, (itemid >> 16) & ~(1L << 14));
        object_method_typed(view, sym<"enumitemtrack">(), 4, av, nullptr);
        trackedCommand = c;
        trackedItemId = itemid;
        return;
    }
    // The pointer went from an enumerated item to a plain one, so the view is told to drop its
    // preview.
    if (trackedCommand) {
        object_method_typed(view, sym<"enumitemtrack">(), 0, nullptr, nullptr);
        trackedCommand = nullptr;
        trackedItemId = 0;
    }
    if (itemid > 0)
        jmenu_showcmdclue(itemid);
}

// Builds the popup for the current segment, or returns null when there is nothing to choose, in
// which case segmentAction opens nothing. The caller owns the result and destroys it.
t_jpopupmenu *CircleMenuComponent::makePopup(t_object *view)
{
    t_jmenu *m = getSegmentMenu(currentSegment);
    if (!m || m->name == gensym("emptymenu"))
        return nullptr;
    t_jpopupmenu *p = jpopupmenu_create();
    if (!p)
        return nullptr;
    jpopupmenu_setstandardstyle(p, 1, 0, 0);
    const t_jrgba colour = rgbaOf(getSegmentColour(currentSegment));
    jpopupmenu_setheadercolor(p, &colour);
    jpopupmenu_addheader(p, m->label ? m->label->name : "");
    // Stored before the loop, whose enumerations and enable queries go to this view.
    if (view)
        object_obex_store(view, sym<"menu">(), box->getBox());

    enumTexts.clear();
    enumExtra = nullptr;
    long added = 0;
    t_jcommand *lastEnum = nullptr;
    const long count = m->items ? long(linklist_getsize(m->items)) : 0;
    for (long i = 0; i < count; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (!item)
            continue;
        if (item->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(p);
            continue;
        }
        t_jcommand *c = item->command;
        if (!c) {
            kiv::posting::cpostWarning("item without a command index %d\n", int(i));
            continue;
        }
        if (c->enummsg && c->enummsg->name[0]) {
            // One enumeration per command, however many items it left.
            if (c == lastEnum)
                continue;
            // Stays set across plain items, so a repeat of the command after them is skipped as
            // well.
            lastEnum = c;
            // The view answers symbols (count, atoms) it allocated, and extra
            // data handed back with the choice.
            long ac = 0;
            t_atom *av = nullptr;
            void *extra = nullptr;
            if (view)
                object_method(view, c->enummsg, &ac, &av, &extra);
            enumExtra = extra;
            for (long k = 0; k < ac && av; ++k) {
                symbol *s = atom_getsym(av + k);
                const char *name = s && s->name ? s->name : "";
                if (std::strcmp(name, "-") == 0) {
                    jpopupmenu_addseperator(p);
                    continue;
                }
                // A leading exclamation mark means checked and is cut off, so "!Sine" shows as a
                // ticked "Sine" and is also sent back without the mark.
                const bool checked = name[0] == '!';
                if (checked)
                    ++name;
                // The index is the place in the view's answer, separators included: in the answer
                // A, -, B the item B has index 2. The view can therefore look the choice up in its
                // own list.
                const long id = (k << 16) | (item->id & 0xffff) | kEnumItemFlag;
                jpopupmenu_additem(p, int(id), name, nullptr, checked, 0, nullptr);
                // Kept by the full id, so popupAction can send the text after the menu is
                // destroyed.
                enumTexts[id] = juce::String::fromUTF8(name);
                ++added;
            }
            // The view handed over the array, so it is freed here. The names come from symbols,
            // which outlive it.
            if (av)
                sysmem_freeptr(av);
            continue;
        }
        if (c->flags & JCOMMAND_FLAG_SECTIONHEADER) {
            jpopupmenu_addheader(p, c->label ? c->label->name : "");
            continue;
        }
        // Only an answer of 0 greys the item out. Without a view the value is -1 and the item
        // stays active.
        const long enabled = view ? jcommand_getenable(c, view) : -1;
        symbol *label = c->label;
        symbol *named = nullptr;
        // A name supplied by the command's getname method replaces the fixed label. An empty or
        // missing one leaves the label.
        if (object_obex_lookupsym(c, sym<"getname">(), &named) == KERNEL_ERR_NONE && named && named->name[0])
            label = named;
        jpopupmenu_additem(p, int(item->id), label ? label->name : "", nullptr, c->state ? 1 : 0, enabled == 0,
                           nullptr);
        ++added;
    }
    // Headers and separators are not counted, so a menu made only of those is dropped.
    if (!added) {
        jpopupmenu_destroy(p);
        return nullptr;
    }
    return p;
}

// Puts the popup at the middle of the segment's outer edge, growing away from the ring, then moves
// it if it leaves the area. With the ring at 200, 300, W and H of 36, and a popup of 100 by 80,
// segment 1 has its anchor at 236, 318 and the popup starts at 236, 278.
juce::Point<int> CircleMenuComponent::placePopup(int segment, double sx, double sy, double w, double h, double W,
                                                 double H, int mw, int mh, const t_rect &area, bool &warp)
{
    const double theta = (segment + 0.5) * kSegmentAngle;
    const long ancX = long(sx + W / 2 + (W / 2) * std::sin(theta));
    const long ancY = long(sy + H / 2 - (H / 2) * std::cos(theta));
    long x = ancX, y = ancY;
    // Segments 0 to 2 are the right half of the ring, so x stays at the anchor; 3 to 5 are the
    // left half and move left by the popup's width. The upper ones sit above the anchor, the side
    // ones are centred on it and the lower ones hang from it.
    switch (segment) {
    case 0: y = ancY - mh; break;
    case 1: y = ancY - mh / 2; break;
    case 2: break;
    case 3: x = ancX - mw; break;
    case 4: x = ancX - mw; y = ancY - mh / 2; break;
    case 5: x = ancX - mw; y = ancY - mh; break;
    default: break;
    }
    warp = false;
    const long isx = long(sx), isy = long(sy), iw = long(w), ih = long(h);
    const long cx = long(sx + w / 2), cy = long(sy + h / 2);
    const long ax = long(area.x), ay = long(area.y), aw = long(area.width), ah = long(area.height);

    // Used after a sideways push, which may have put the popup over the ring. It goes wholly above
    // or below the ring, whichever side it was on, and changes over when that side has no room.
    auto vertical = [&](bool mayWarp) {
        if (y < cy) {
            y = isy - mh;
            if (ay > y) {
                y = std::min(isy + ih, ay + ah - mh);
                // Set only when the popup was pushed in from the left edge and did not fit above
                // the ring. track then moves the pointer onto the popup.
                if (mayWarp)
                    warp = true;
            }
        } else {
            y = isy + ih;
            if (y + mh > ay + ah)
                y = std::max(isy - mh, ay + 5);
        }
    };
    // The counterpart for a push up or down: the popup goes to the left or right of the ring so
    // that it does not cover it.
    auto horizontal = [&]() {
        if (x < cx) {
            x = isx - mw;
            if (ax > x)
                x = isx + iw;
        } else {
            x = isx + iw;
            if (x + mw > ax + aw)
                x = std::max(isx - mw, ax + 5);
        }
    };

    // Only the first edge that is crossed is handled, the sides before bottom and top, because
    // vertical checks the height itself. A popup at x -20 in an area that starts at 0 moves to 5.
    if (ax > x) {
        x = ax + 5;
        vertical(true);
    } else if (x + mw > ax + aw) {
        x = ax + aw - mw - 5;
        vertical(false);
    } else if (y + mh > ay + ah) {
        y = ay + ah - mh - 5;
        horizontal();
    } else if (ay > y) {
        y = ay + 5;
        horizontal();
    }
    return {int(x), int(y)};
}

void CircleMenuComponent::calculatePopupScreenPosition(t_object *view, t_jpopupmenu *menu)
{
    double cx = 0, cy = 0, w = 0, h = 0;
    getBoundsCanvasRelative(cx, cy, w, h);
    t_atom_long sx = 0, sy = 0;
    if (view)
        patcherview_canvas_to_screen(view, cx, cy, &sx, &sy);
    const double W = getWidth(), H = getHeight();
    int mw = 0, mh = 0;
    jpopupmenu_estimatesize(menu, &mw, &mh);
    // The same anchor as in placePopup, worked out first because it decides which monitor's area
    // the popup has to fit.
    const double theta = (currentSegment + 0.5) * kSegmentAngle;
    const t_pt anchor{double(long(sx + W / 2 + (W / 2) * std::sin(theta))),
                      double(long(sy + H / 2 - (H / 2) * std::cos(theta)))};
    t_rect area{};
    jmonitor_getdisplayrect_forpoint(1, anchor, &area);
    bool warp = false;
    const auto at = placePopup(currentSegment, double(sx), double(sy), w, h, W, H, mw, mh, area, warp);
    popupX = at.x;
    popupY = at.y;
    popupWidth = mw;
    popupHeight = mh;
    warpPointer = warp;
}

void CircleMenuComponent::popupAction(long result)
{
    t_jmenu *m = getSegmentMenu(currentSegment);
    // The low 16 bits name the menu item for both kinds of id, so every entry of an enumeration
    // leads back to the one item that produced it.
    const long low = result & 0xffff;
    t_jmenuitem *found = nullptr;
    const long count = m && m->items ? long(linklist_getsize(m->items)) : 0;
    for (long i = 0; i < count && !found; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (item && item->kind != JMENUITEM_SEPARATOR && (item->id & 0xffff) == low)
            found = item;
    }
    if (!found || !found->command) {
        kiv::posting::cpostWarning("no menu item found %d %d\n", int(low), int(result));
        return;
    }
    t_jcommand *c = found->command;
    t_object *view = popupView ? popupView : getView();

    symbol *text = sym<"">();
    // An enumerated choice sends the text it was shown with, and a plain command sends its label.
    if (auto it = enumTexts.find(result); it != enumTexts.end())
        text = gensym(it->second.toRawUTF8());
    else if (!(result & kEnumItemFlag) && c->label)
        text = c->label;

    t_atom av[4];
    // The index with the flag bit taken out, as in trackItem: 0x40030105 gives 3.
    atom_setlong(av, (result >> 16) & ~(1L << 14));
    atom_setsym(av + 1, text);
    atom_setobj(av + 2, box->getBox());
    atom_setobj(av + 3, enumExtra);

    // Commands aimed at the application go to the object bound to the symbol, not to the view.
    // That object may be missing, so it is tested before each message.
    if (c->target == sym<"kiv">()) {
        t_object *kiv = reinterpret_cast<t_object *>(sym<"kiv">()->thing);
        if (c->flags & JCOMMAND_FLAG_TOGGLE) {
            // Flipped first, because the message carries the new state.
            c->state = c->state ? 0 : 1;
            if (kiv) {
                t_atom a;
                atom_setlong(&a, c->state);
                object_method_typed(kiv, c->message, 1, &a, nullptr);
                if (!(c->flags & JCOMMAND_FLAG_NOOPTIONSDIRTY))
                    object_method_typed(kiv, sym<"optionsdirty">(), 0, nullptr, nullptr);
            }
        }
        return;
    }
    if (view)
        object_method_typed(view, c->message, 4, av, nullptr);
}

// Runs on the tracker's timer, every 50 milliseconds while a popup is open, and does the work of
// the mouse events the ring does not get then. It passes the pointer to ringMove, so pointing at
// another segment closes the open popup.
void CircleMenuComponent::track()
{
    t_object *view = popupView ? popupView : getView();
    const auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    juce::Component *under = juce::Desktop::getInstance().findComponentAt(screen);
    const bool buttonDown = juce::ModifierKeys::currentModifiers.isLeftButtonDown();
    if (under == this && view) {
        double cx = 0, cy = 0;
        object_method(view, sym<"screentocanvas">(), t_atom_long(screen.x), t_atom_long(screen.y), &cx, &cy);
        if (!pointerInside || !shown) {
            pointerInside = true;
            shown = true;
        }
        double rx = 0, ry = 0, rw = 0, rh = 0;
        getBoundsCanvasRelative(rx, ry, rw, rh);
        const double zoom = getZoomController()->getZoomFactor();
        // Converts canvas units back to ring pixels, which is what ringMove expects. At zoom 2, a
        // pointer 9 units right of the ring's left edge is at pixel 18, the middle of a ring 36
        // wide.
        ringMove(this, {int((cx - rx) * zoom), int((cy - ry) * zoom)}, buttonDown, openMenuDepth, closing, view);
        // Done once for each popup that asks for it: the pointer jumps to the middle of the
        // popup's width, 10 pixels below its top.
        if (warpPointer) {
            juce::Desktop::setMousePosition({popupX + popupWidth / 2, popupY + 10});
            warpPointer = false;
        }
    } else if (pointerInside) {
        // Only noted here. segmentAction hides the ring when the popup has closed.
        pointerInside = false;
    }
}

// ---- the canvas's hover tools over a box's left edge ----

void PatcherComponent::showCircleMenuFor(BoxComponent *b)
{
    if (!b || !patcher || !jpatcher_is_box_namespace(patcher))
        return;
    // A canvas has at most one ring. For the same box it is kept with its state, and while its
    // popup is open it stays even if another box is pointed at.
    if (auto *ring = static_cast<CircleMenuComponent *>(circleMenu)) {
        if (ring->getBoxComponent() == b)
            return;
        if (!ring->canDelete())
            return;
        delete ring;
        circleMenu = nullptr;
    }
    auto *ring = new CircleMenuComponent(b, this);
    circleMenu = ring;
    overlayLayer->addAndMakeVisible(ring);
    ring->updateComponentBounds();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The ring may appear under a pointer that is not moving, which sends no event by itself. The
    // made-up move lets the ring notice it, but is left out while a drag is going on.
    if (!source.isDragging())
        source.triggerFakeMove();
}

void PatcherComponent::freeInspectorButtonIfSafe()
{
    delete inspectorButton;
    inspectorButton = nullptr;
    // A ring with an open popup is kept, since its segmentAction is still running and goes on
    // using it when the popup closes.
    if (auto *ring = static_cast<CircleMenuComponent *>(circleMenu); ring && ring->canDelete()) {
        delete ring;
        circleMenu = nullptr;
    }
}

} // namespace kiv
