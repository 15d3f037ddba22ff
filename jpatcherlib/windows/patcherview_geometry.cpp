// The view's geometry: where it and its window are, what part of the canvas
// shows, scrolling and zoom on request, the scroll bars, pictures of the
// canvas or of one box, and PNG export. Conversions themselves belong to the
// canvas; this file asks it.
#include "jpatcherlib/windows/patcherview_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/attr_answer.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace kiv::view {

namespace geometry {

// Rounds halves upwards on both sides of zero: 2.5 gives 3 and -2.5 gives -2. Screen positions can
// be negative, and a plain cast would round those towards zero.
int nearest(double v) { return int(std::floor(v + 0.5)); }

// The finite test rejects infinities and NaN; the comparison then rejects zero and negative
// values.
bool validZoom(double z) { return std::isfinite(z) && z > 0; }

// The division drops the fraction before the clamp: 50 dpi gives 0 and is raised to 1, 150 gives
// 2, 300 gives 4, and 600 gives 8 and is cut to 4.
int exportZoom(long dpi) { return int(std::clamp<long>(dpi / 72, 1, 4)); }

// Finds the largest zoom at which r fits into a w by h viewport whose bars are t thick, or -1 if
// there is none. For r of 400 by 300 at the corner of a 1000 by 1000 span, a viewport of 800 by
// 600 and bars of 10, the room shrinks to 790 by 590 and the zoom is 590 / 300, about 1.97.
double zoomToShow(const t_rect &r, const t_rect &span, double w, double h, double t, bool hbar, bool vbar)
{
    if (!(std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 && r.height > 0) ||
        !(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
        return -1;
    // The zoom without any bars is kept for the comparison below, because w and h are reduced in
    // place.
    const double z0 = std::min(w / r.width, h / r.height);
    // A bar takes room only when the rectangle leaves part of the span out
    // in its direction.
    if (hbar && (r.x > span.x || span.x + span.width > r.x + r.width))
        h -= t;
    if (vbar && (r.y > span.y || span.y + span.height > r.y + r.height))
        w -= t;
    const double z = std::min(w / r.width, h / r.height);
    // If the bars alone push the zoom below 1, it is held at 1. A 405 by 302 viewport for a 400 by
    // 300 rectangle gives about 1.007 without bars and 0.973 with bars of 10, so the answer is 1.
    if (z < 1 && z0 > 1)
        return 1;
    // A viewport no thicker than its bar leaves zero or negative room, for example 8 - 10 = -2;
    // that ends as -1 and not as a negative zoom.
    return validZoom(z) ? z : -1;
}

} // namespace geometry

namespace {

using geometry::nearest;
using kiv::attranswer::getLong;
using kiv::attranswer::one;

// Packs four characters with the first in the highest byte: "PNG " becomes 0x504E4720. The array
// reference of length 5 admits four characters and their terminator, and the uint8_t casts keep a
// negative char from spreading its sign into the other bytes.
constexpr t_fourcc fourcc(const char (&c)[5])
{
    return t_fourcc(uint8_t(c[0])) << 24 | t_fourcc(uint8_t(c[1])) << 16 | t_fourcc(uint8_t(c[2])) << 8 |
           t_fourcc(uint8_t(c[3]));
}

t_patcherview *self(void *x) { return static_cast<t_patcherview *>(x); }

// A null object answers false, so the callers can test an owner without checking it first.
bool hasMethod(t_object *o, symbol *s) { return o && zgetfn(o, s); }

juce::Component *frameOrCanvas(t_patcherview *x)
{
    return x->frame ? static_cast<juce::Component *>(x->frame) : static_cast<juce::Component *>(x->canvas);
}

// The window bounds that give the frame the rectangle r: the window holds
// its menu bar above the frame.
juce::Rectangle<int> windowBoundsForFrame(t_patcherview *x, juce::Rectangle<int> r)
{
    // The border is added only when the frame itself is the window's content. With a menu bar of
    // 24 on top and no other border, a frame at y 100 with height 500 needs a window at y 76 with
    // height 524.
    if (auto *w = x->frame ? x->frame->findParentComponentOfClass<juce::ResizableWindow>() : nullptr)
        if (w->getContentComponent() == x->frame)
            return w->getContentComponentBorder().addedTo(r);
    return r;
}

// Four float64 atoms, in the caller's array when it holds four.
t_atom_long answerRect(long *ac, t_atom **av, const t_rect &r)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(4, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    *ac = 4;
    atom_setfloat(*av + 0, r.x);
    atom_setfloat(*av + 1, r.y);
    atom_setfloat(*av + 2, r.width);
    atom_setfloat(*av + 3, r.height);
    return 0;
}

// Fewer than four atoms are refused and leave r unchanged; atoms after the fourth are ignored.
bool readRect(long ac, t_atom *av, t_rect &r)
{
    if (ac < 4 || !av)
        return false;
    r = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return true;
}

// The canvas rectangle between two points of the content component.
t_rect contentToCanvas(kiv::PatcherComponent *canvas, juce::Rectangle<int> area)
{
    // Both corners go through the canvas's own conversion and the size is their difference, so
    // this code needs to know nothing about zoom or origin. The area must be in the content
    // component's pixels.
    auto *content = canvas->getContentComponent();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    canvas->componentPositionToCanvas(content, area.getX(), area.getY(), x0, y0);
    canvas->componentPositionToCanvas(content, area.getRight(), area.getBottom(), x1, y1);
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---- rectangles ----

void viewRect(t_patcherview *x, t_rect *r)
{
    // An owner that handles the view's placement answers first. If it lacks the method or returns
    // zero, the view works out the rectangle itself; the other three rectangle functions follow
    // the same pattern.
    if (x->owner && hasMethod(x->owner, sym<"getrect">()) && object_method(x->owner, sym<"getrect">(), r))
        return;
    // The frame's subpatcher tabs take the canvas's place.
    juce::Component *shown = x->canvas;
    if (x->frame && x->frame->getTabBar())
        shown = x->frame->getTabBar();
    // Screen bounds mean something only while the view is visible. Otherwise the patcher's default
    // rectangle is the answer, or all zeros without a patcher.
    if (shown && x->visible) {
        const auto b = shown->getScreenBounds();
        *r = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
        return;
    }
    *r = {0, 0, 0, 0};
    if (x->patcher)
        jpatcher_get_defrect(x->patcher, r);
}

// The counterpart of viewRect: r is where the canvas should be, not the window. Without an owner
// that takes it and without a window object nothing moves.
void placeView(t_patcherview *x, t_rect r)
{
    if (x->owner && hasMethod(x->owner, sym<"setrect">()) && object_method(x->owner, sym<"setrect">(), &r))
        return;
    if (!x->windowobject)
        return;
    if (x->frame) {
        // The rectangle grows in two steps: from the canvas to the frame around it, then from the
        // frame to the window around that. Skipping either would leave the canvas too small by the
        // toolbars or the menu bar.
        const auto b = windowBoundsForFrame(
            x, x->frame->getBoundsForPatcherComponentBounds({nearest(r.x), nearest(r.y), nearest(r.width),
                                                             nearest(r.height)}));
        r = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    }
    object_method(x->windowobject, sym<"setrect">(), &r);
}

void windowRect(t_patcherview *x, t_rect *r)
{
    if (x->owner && hasMethod(x->owner, sym<"getwindowrect">()) &&
        object_method(x->owner, sym<"getwindowrect">(), r))
        return;
    *r = {0, 0, 0, 0};
    juce::Component *c = frameOrCanvas(x);
    if (!c)
        return;
    // The peer is the native window of the top-level component, so its bounds cover the whole
    // window even though c may be nested in it. Without a peer the component's own screen bounds
    // have to do.
    if (auto *peer = c->getPeer()) {
        const auto b = peer->getBounds();
        *r = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
        return;
    }
    const auto b = c->getScreenBounds();
    *r = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
}

// Takes the window's rectangle as it is, without the growth that placeView applies. With a peer
// the native window is moved directly; the window object is asked only when there is none.
void placeWindow(t_patcherview *x, t_rect r)
{
    if (x->owner && hasMethod(x->owner, sym<"setwindowrect">()) &&
        object_method(x->owner, sym<"setwindowrect">(), &r))
        return;
    juce::Component *c = frameOrCanvas(x);
    if (auto *peer = c ? c->getPeer() : nullptr) {
        // The last argument says that the new bounds are not full-screen.
        peer->setBounds({nearest(r.x), nearest(r.y), nearest(r.width), nearest(r.height)}, false);
        return;
    }
    if (x->windowobject)
        object_method(x->windowobject, sym<"setrect">(), &r);
}

// The part of the canvas now scrolled into view, in canvas coordinates; all zeros without a
// canvas, viewport or content. The viewport reports its view area in the content's pixels, which
// is what contentToCanvas expects.
void visibleCanvasRect(t_patcherview *x, t_rect *r)
{
    *r = {0, 0, 0, 0};
    kiv::PatcherComponent *canvas = x->canvas;
    auto *viewport = canvas ? canvas->getViewport() : nullptr;
    if (!viewport || !canvas->getContentComponent())
        return;
    *r = contentToCanvas(canvas, viewport->getViewArea());
}

// The whole content component in canvas coordinates, whether scrolled into view or not. The zoom
// and picture code use it as the full extent.
void viewSpan(t_patcherview *x, t_rect *r)
{
    *r = {0, 0, 0, 0};
    kiv::PatcherComponent *canvas = x->canvas;
    auto *content = canvas ? canvas->getContentComponent() : nullptr;
    if (!content)
        return;
    *r = contentToCanvas(canvas, content->getLocalBounds());
}

// -1 (and nothing changes) for a rectangle no zoom can show.
t_atom_long showCanvasRect(t_patcherview *x, const t_rect &r)
{
    kiv::PatcherComponent *canvas = x->canvas;
    auto *viewport = canvas ? canvas->getViewport() : nullptr;
    if (!viewport)
        return 0;
    // The span and the bar states are read at the old zoom, before anything changes, so the zoom
    // can still be refused below without side effects.
    t_rect span{};
    viewSpan(x, &span);
    const double zoom =
        geometry::zoomToShow(r, span, viewport->getWidth(), viewport->getHeight(), viewport->getScrollBarThickness(),
                             viewport->isHorizontalScrollBarShown(), viewport->isVerticalScrollBarShown());
    if (zoom < 0)
        return -1;
    // The zoom must be set before the corner is converted: the pixel position of r depends on the
    // scale, and one computed at the old zoom would scroll to the wrong place.
    patcherview_set_zoomfactor(&x->ob, zoom);
    int px = 0, py = 0;
    canvas->canvasToComponentPosition(canvas->getContentComponent(), r.x, r.y, px, py);
    viewport->setViewPosition(px, py);
    return 0;
}

// ---- attributes ----

t_atom_long rectGet(void *x, void *, long *ac, t_atom **av)
{
    t_rect r{};
    viewRect(self(x), &r);
    return answerRect(ac, av, r);
}

// Only a list of fewer than four atoms is an error. The result is 0 even when placeView found no
// window to move.
t_atom_long rectSet(void *x, void *, long ac, t_atom *av)
{
    t_rect r{};
    if (!readRect(ac, av, r))
        return -1;
    placeView(self(x), r);
    return 0;
}

t_atom_long windowrectGet(void *x, void *, long *ac, t_atom **av)
{
    t_rect r{};
    windowRect(self(x), &r);
    return answerRect(ac, av, r);
}

t_atom_long windowrectSet(void *x, void *, long ac, t_atom *av)
{
    t_rect r{};
    if (!readRect(ac, av, r))
        return -1;
    placeWindow(self(x), r);
    return 0;
}

t_atom_long visiblecanvasrectGet(void *x, void *, long *ac, t_atom **av)
{
    t_rect r{};
    visibleCanvasRect(self(x), &r);
    return answerRect(ac, av, r);
}

// Passes on the -1 of a rectangle that no zoom can show, so this setter can fail with a complete
// list too.
t_atom_long visiblecanvasrectSet(void *x, void *, long ac, t_atom *av)
{
    t_rect r{};
    if (!readRect(ac, av, r))
        return -1;
    return showCanvasRect(self(x), r);
}

t_atom_long viewspanGet(void *x, void *, long *ac, t_atom **av)
{
    t_rect r{};
    viewSpan(self(x), &r);
    return answerRect(ac, av, r);
}

// A view without a canvas reports 1.0, so that callers never divide by a zero zoom.
t_atom_long zoomfactorGet(void *x, void *, long *ac, t_atom **av)
{
    t_atom *a = one(ac, av);
    if (!a)
        return -1;
    atom_setfloat(a, self(x)->canvas ? self(x)->canvas->getZoomFactor() : 1.0);
    return 0;
}

// A zoom of zero, below or not a number would leave the canvas without a
// scale; such values are refused here, before the canvas sees them.
t_atom_long zoomfactorSet(void *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const double z = atom_getfloat(av);
    if (!geometry::validZoom(z))
        return -1;
    if (self(x)->canvas)
        self(x)->canvas->ZoomTo(z);
    return 0;
}

// Takes integer atoms only. The other direction is passed on with its stored flag, so that setting
// one bar leaves the other alone.
t_atom_long hscrollSet(void *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return -1;
    patcherview_setenablescrollbars(&self(x)->ob, long(atom_getlong(av)), self(x)->enablevscroll);
    return 0;
}

t_atom_long vscrollSet(void *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return -1;
    patcherview_setenablescrollbars(&self(x)->ob, self(x)->enablehscroll, long(atom_getlong(av)));
    return 0;
}

// ---- the object-palette rectangle preference ----

double s_paletteRect[4] = {0, 0, 0, 0};

t_atom_long paletteRectGet(void *, void *, long *ac, t_atom **av)
{
    return answerRect(ac, av, {s_paletteRect[0], s_paletteRect[1], s_paletteRect[2], s_paletteRect[3]});
}

// Atoms that are missing become 0, so the list 10 20 stores 10, 20, 0, 0 and an empty one clears
// the rectangle. Nothing of the old value survives a set.
t_atom_long paletteRectSet(void *, void *, long ac, t_atom *av)
{
    for (long i = 0; i < 4; ++i)
        s_paletteRect[i] = i < ac && av ? atom_getfloat(av + i) : 0.0;
    return 0;
}

// ---- messages ----

void getvisiblecanvasrectM(t_patcherview *x, t_rect *r)
{
    if (r)
        visibleCanvasRect(x, r);
}

void scrolltoM(t_patcherview *x, t_pt *p, long animate)
{
    if (p && x->canvas)
        x->canvas->scrollViewportTo(p, animate != 0);
}

void scrollviewtoshowM(t_patcherview *x, t_rect *r, long animate)
{
    if (r && x->canvas)
        x->canvas->scrollViewportToShow(r, animate != 0);
}

void scrollselectedobjectsintoviewM(t_patcherview *x, long animate)
{
    if (x->canvas)
        x->canvas->scrollSelectedObjectsIntoView(animate != 0);
}

// Either output pointer may be null when the caller wants one coordinate. Without a canvas the
// result is -1 and neither output is written.
t_atom_long screentocanvasM(t_patcherview *x, t_atom_long sx, t_atom_long sy, double *cx, double *cy)
{
    if (!x->canvas)
        return -1;
    double a = 0, b = 0;
    x->canvas->screenToCanvas(int(sx), int(sy), a, b);
    if (cx)
        *cx = a;
    if (cy)
        *cy = b;
    return 0;
}

t_atom_long canvastoscreenM(t_patcherview *x, double cx, double cy, t_atom_long *sx, t_atom_long *sy)
{
    if (!x->canvas)
        return -1;
    int a = 0, b = 0;
    x->canvas->canvasToScreen(cx, cy, a, b);
    if (sx)
        *sx = a;
    if (sy)
        *sy = b;
    return 0;
}

// Falls back to 1.0 when the canvas is in no native window or the platform reports a factor that
// cannot be used, so the result is always finite and positive.
double deviceScale(t_patcherview *x)
{
    auto *peer = x->canvas ? x->canvas->getPeer() : nullptr;
    if (!peer)
        return 1.0;
    const double scale = peer->getPlatformScaleFactor();
    return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

void getdevicescalefactorM(t_patcherview *x, double *scale)
{
    if (scale)
        *scale = deviceScale(x);
}

kiv::PatcherToolbarComponent *toolbarOf(t_patcherview *x) { return x->frame ? x->frame->getToolbar() : nullptr; }

// The rectangle is cleared first and the array starts at zero, so a view without a toolbar answers
// an empty rectangle and not the caller's old contents.
void toolbaritemscreenboundsM(t_patcherview *x, symbol *name, t_rect *r)
{
    if (!r)
        return;
    *r = {0, 0, 0, 0};
    if (auto *toolbar = toolbarOf(x)) {
        double b[4] = {0, 0, 0, 0};
        toolbar->getToolbarItemScreenBounds(name, b);
        *r = {b[0], b[1], b[2], b[3]};
    }
}

// Unlike the screen version, a hidden toolbar gives an empty rectangle here.
void toolbaritemcanvasboundsM(t_patcherview *x, symbol *name, t_rect *r)
{
    if (!r)
        return;
    *r = {0, 0, 0, 0};
    auto *toolbar = toolbarOf(x);
    if (!toolbar || !toolbar->isVisible() || !x->canvas)
        return;
    double b[4] = {0, 0, 0, 0};
    toolbar->getToolbarItemScreenBounds(name, b);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The canvas converts whole pixels, so the two corners are rounded and the size is taken
    // between them. An item at x 10.4 with width 30.4 runs from 10 to 41, because the right edge,
    // 40.8, is rounded as a sum.
    x->canvas->screenToCanvas(nearest(b[0]), nearest(b[1]), x0, y0);
    x->canvas->screenToCanvas(nearest(b[0] + b[2]), nearest(b[1] + b[3]), x1, y1);
    *r = {x0, y0, x1 - x0, y1 - y0};
}

// The canvas's pixel size of rectangle r at zoom z (the whole content when r
// has no positive size).
bool pictureFits(t_patcherview *x, const t_rect &r, double z)
{
    t_rect area = r;
    // Written as a negated test so that a NaN size also counts as no size and selects the whole
    // content.
    if (!(r.width > 0 && r.height > 0))
        viewSpan(x, &area);
    // Partial pixels count as whole ones: 100.2 units at zoom 4 make 400.8, hence 401. An infinite
    // size fails the comparison and is refused.
    const double w = std::ceil(area.width * z), h = std::ceil(area.height * z);
    return w <= geometry::maxExportPixels && h <= geometry::maxExportPixels;
}

// The receiver owns the surface and must destroy it. A null surface with tooLarge unset means some
// other failure; the flag lets the export print a message about the size.
struct Picture {
    t_jsurface *surface = nullptr;
    bool tooLarge = false;
};

// Draws by zooming the live canvas, taking a snapshot and putting zoom and scroll position back. r
// is a copy, so nothing done to it here reaches the caller.
Picture canvasPicture(t_patcherview *x, t_rect r, double zoom)
{
    Picture out;
    kiv::PatcherComponent *canvas = x->canvas;
    if (!canvas || !geometry::validZoom(zoom))
        return out;
    // The size is checked before the zoom, so that a hopeless request does not first blow up the
    // canvas on screen.
    if (!pictureFits(x, r, zoom)) {
        out.tooLarge = true;
        return out;
    }
    auto *viewport = canvas->getViewport();
    const double before = canvas->getZoomFactor();
    const int vx = viewport ? viewport->getViewPositionX() : 0, vy = viewport ? viewport->getViewPositionY() : 0;
    canvas->ZoomTo(zoom);
    // Boxes may have grown since the last bounds update (it waits for the
    // queue); the picture must hold them all.
    canvas->doUpdateBounds();
    // The whole content grows with the zoom's own room; measured again here.
    auto *content = canvas->getContentComponent();
    const bool whole = !(r.width > 0 && r.height > 0);
    // The first check used the size at the old zoom. An oversized content is only marked here and
    // not returned at once, because the zoom still has to be restored below.
    if (whole && content &&
        std::max(content->getWidth(), content->getHeight()) > geometry::maxExportPixels) {
        out.tooLarge = true;
    } else {
        juce::Image image = canvas->createPatcherSnapshot(&r);
        if (image.isValid())
            out.surface = jgraphics_image_surface_create_from_juce_image(image);
    }
    // Zoom first, then position: the saved position is in pixels of the old zoom and could lie
    // outside the content at any other one.
    canvas->ZoomTo(before);
    if (viewport)
        viewport->setViewPosition(vx, vy, 0);
    return out;
}

// A null rectangle becomes an empty one, which stands for the whole content. Too large a picture
// and other failures both come back as null.
t_jsurface *getimageM(t_patcherview *x, t_rect *r)
{
    t_rect area = r ? *r : t_rect{0, 0, 0, 0};
    return canvasPicture(x, area, 1.0).surface;
}

t_jsurface *getzoomedimageM(t_patcherview *x, t_rect *r, double zoom)
{
    t_rect area = r ? *r : t_rect{0, 0, 0, 0};
    return canvasPicture(x, area, zoom).surface;
}

// Takes the size of the picture from r; its position is not used, since the snapshot is made from
// the box's own component. A null r, an unknown box or an empty size gives null.
t_jsurface *getboximageM(t_patcherview *x, t_object *box, t_rect *r)
{
    kiv::PatcherComponent *canvas = x->canvas;
    if (!canvas || !r)
        return nullptr;
    constexpr double zoom = 4.0;
    if (!pictureFits(x, *r, zoom))
        return nullptr;
    auto *viewport = canvas->getViewport();
    const double before = canvas->getZoomFactor();
    const int vx = viewport ? viewport->getViewPositionX() : 0, vy = viewport ? viewport->getViewPositionY() : 0;
    // Shared by the exit for an unknown box and the normal one, so that both leave zoom and scroll
    // position as they were found.
    auto restore = [&] {
        canvas->ZoomTo(before);
        if (viewport)
            viewport->setViewPosition(vx, vy, 0);
    };
    canvas->ZoomTo(zoom);
    kiv::BoxComponent *bc = canvas->boxComponentFromBox(box);
    if (!bc) {
        restore();
        return nullptr;
    }
    // The component has a margin around the box that scales with the zoom. With a margin of 2 and
    // a box of 100 by 20, the area starts at 8, 8 and measures 400 by 80.
    const double m = kiv::BoxComponent::getMargin();
    const juce::Rectangle<int> area(nearest(zoom * m), nearest(zoom * m), nearest(zoom * r->width),
                                    nearest(zoom * r->height));
    // No selection outline in the picture.
    long count = 0;
    t_atom *selected = nullptr;
    // The selection is saved as an array before it is cleared, since deselectAll would lose it.
    // This function has to free that array, and may do so only after setSelectedBoxes has read it.
    canvas->getSelectedBoxes(&count, &selected, 0, 0);
    canvas->getBoxSelection().deselectAll();
    // The image is not clipped to the component, so it keeps the requested size. The scale is 1
    // because the canvas is already zoomed by 4; another factor would enlarge it twice.
    juce::Image image = area.isEmpty() ? juce::Image() : bc->createComponentSnapshot(area, false, 1.0f);
    canvas->setSelectedBoxes(count, selected);
    if (selected)
        sysmem_freeptr(selected);
    restore();
    return image.isValid() ? jgraphics_image_surface_create_from_juce_image(image) : nullptr;
}

} // namespace

// Attributes backed by functions go through val and those stored in a field of the view through
// off. An attribute that could not be created is left out and the rest are still added.
void addGeometryMethods(::kivclass *c)
{
    auto val = [&](const char *name, const char *type, method get, method set, long flags = 0) {
        if (t_object *a = attribute_new(name, gensym(type), flags, get, set))
            class_addattr(c, a);
    };
    // Reads come straight from the char at the given offset, as there is no getter. Writes go
    // through the setter, which must run so that the viewport follows the field.
    auto off = [&](const char *name, size_t offset, method set) {
        if (t_object *a = attr_offset_new(name, gensym("char"), 0, nullptr, set, long(offset)))
            class_addattr(c, a);
    };
    const long RO = 0x202; // read-only for the user and for the setter
    val("zoomfactor", "float64", as_method(zoomfactorGet), as_method(zoomfactorSet));
    val("rect", "float64", as_method(rectGet), as_method(rectSet));
    val("windowrect", "float64", as_method(windowrectGet), as_method(windowrectSet));
    val("viewspan", "float64", as_method(viewspanGet), nullptr, RO);
    val("visiblecanvasrect", "float64", as_method(visiblecanvasrectGet), as_method(visiblecanvasrectSet));
    // Each scroll flag has two names over the same field and setter, so a change under one name
    // shows under the other.
    off("enablehscroll", offsetof(t_patcherview, enablehscroll), as_method(hscrollSet));
    off("hashorizscroll", offsetof(t_patcherview, enablehscroll), as_method(hscrollSet));
    off("enablevscroll", offsetof(t_patcherview, enablevscroll), as_method(vscrollSet));
    off("hasvertscroll", offsetof(t_patcherview, enablevscroll), as_method(vscrollSet));

    class_addmethod(c, as_method(getvisiblecanvasrectM), "getvisiblecanvasrect", A_CANT, 0);
    class_addmethod(c, as_method(scrolltoM), "scrollto", A_CANT, 0);
    class_addmethod(c, as_method(scrollviewtoshowM), "scrollviewtoshow", A_CANT, 0);
    class_addmethod(c, as_method(scrollselectedobjectsintoviewM), "scrollselectedobjectsintoview", A_CANT, 0);
    class_addmethod(c, as_method(screentocanvasM), "screentocanvas", A_CANT, 0);
    class_addmethod(c, as_method(canvastoscreenM), "canvastoscreen", A_CANT, 0);
    class_addmethod(c, as_method(getdevicescalefactorM), "getdevicescalefactor", A_CANT, 0);
    class_addmethod(c, as_method(toolbaritemscreenboundsM), "gettoolbaritemscreenbounds", A_CANT, 0);
    class_addmethod(c, as_method(toolbaritemcanvasboundsM), "gettoolbaritemcanvasbounds", A_CANT, 0);
    class_addmethod(c, as_method(getimageM), "getimage", A_CANT, 0);
    class_addmethod(c, as_method(getzoomedimageM), "getzoomedimage", A_CANT, 0);
    class_addmethod(c, as_method(getboximageM), "getboximage", A_CANT, 0);

    // The palette rectangle belongs to the process and not to a view: its accessors ignore the
    // object and work on the static array.
    preferences_define("objectpalette_rect", "atom", "Object Palette Size", "rect", "Clue", 0,
                       as_method(paletteRectGet), as_method(paletteRectSet), PREFERENCES_FLAG_INVISIBLE);
}

t_rect paletteRect() { return {s_paletteRect[0], s_paletteRect[1], s_paletteRect[2], s_paletteRect[3]}; }

void getRect(t_patcherview *x, t_rect *r)
{
    if (x && r)
        viewRect(x, r);
}

} // namespace kiv::view

extern "C" {

// Stores any non-zero value as 1, and does so even without a canvas, so the attributes still
// report what was asked for. JUCE takes the vertical flag first, hence the swapped order in the
// call.
void patcherview_setenablescrollbars(t_object *view, long horizontal, long vertical)
{
    t_patcherview *x = kiv::view::asView(view);
    if (!x)
        return;
    x->enablehscroll = horizontal ? 1 : 0;
    x->enablevscroll = vertical ? 1 : 0;
    if (x->canvas)
        if (auto *viewport = x->canvas->getViewport())
            viewport->setScrollBarsShown(x->enablevscroll != 0, x->enablehscroll != 0);
}

// Starts at the deepest component under the screen point and climbs to the nearest canvas, so with
// nested canvases the innermost view wins. A point over something else gives null.
t_object *patcherview_findpatcherview(long x, long y)
{
    juce::Component *c = juce::Desktop::getInstance().findComponentAt({int(x), int(y)});
    for (; c; c = c->getParentComponent())
        if (auto *canvas = dynamic_cast<kiv::PatcherComponent *>(c))
            return canvas->getView();
    return nullptr;
}

// Returns 0 only when the file was written; an empty patcher, a cancelled dialog and any failure
// give -1. A null or empty filename opens the save dialog.
long patcherview_doexportimage(t_object *view, symbol *filename, long dpi, double x, double y, double width,
                               double height)
{
    t_patcherview *v = kiv::view::asView(view);
    if (!v || !v->patcher)
        return -1;
    // If the preference is not positive either, exportZoom still yields 1.
    if (dpi <= 0)
        dpi = long(preferences_getlong("export_dpi"));
    if (jpatcher_get_count(v->patcher) <= 0) {
        post("export image: nothing to do since patcher is empty");
        return -1;
    }
    // The whole quotient, kept to 1..4: a resolution far above any screen's
    // would otherwise ask for pictures of gigabytes.
    const int zoom = kiv::view::geometry::exportZoom(dpi);
    t_rect r{x, y, width, height};
    // An area given by the caller comes first, then the span of the selected boxes, and without
    // either r stays empty and stands for the whole content.
    if (!(r.width > 0 && r.height > 0) && v->canvas && v->canvas->boxselectcount() > 0) {
        long count = 0;
        t_atom *selected = nullptr;
        if (v->canvas->getSelectedBoxes(&count, &selected, 0, 0) == 0 && count > 0)
            jpatcher_boxspan(v->patcher, view, count, selected, &r);
        // The array may have been allocated even when the call failed or counted nothing, so it is
        // freed outside the test.
        if (selected)
            sysmem_freeptr(selected);
    }
    kiv::view::Picture picture = kiv::view::canvasPicture(v, r, zoom);
    // A picture that is too large never has a surface, so there is nothing to destroy on this
    // exit.
    if (picture.tooLarge) {
        kiv_error("export image: picture larger than %d pixels; choose a smaller area or resolution",
              kiv::view::geometry::maxExportPixels);
        return -1;
    }
    if (!picture.surface)
        return -1;

    const t_fourcc png = kiv::view::fourcc("PNG ");
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    bool chosen = false;
    if (filename && *filename->name) {
        char file[MAX_FILENAME_CHARS] = "";
        // A path that cannot be resolved leaves chosen false; the code then runs on to the end, so
        // that the surface is still destroyed.
        if (path_frompotentialpathname(filename->name, &path, file) == 0) {
            std::strncpy(name, file, sizeof name - 1);
            chosen = true;
        } else {
            kiv_error("export image: cannot write to %s", filename->name);
        }
    } else {
        symbol *pname = jpatcher_get_name(v->patcher);
        std::snprintf(name, MAX_FILENAME_CHARS, "%s.png", pname && *pname->name ? pname->name : "Untitled");
        auto *p = reinterpret_cast<t_jpatcher *>(v->patcher);
        // Only a positive path id names a folder to start the dialog in; anything else becomes 0.
        path = short(p->pathid > 0 ? p->pathid : 0);
        saveasdialog_pathset(path, 1);
        dialog_setkey(kiv::view::fourcc("expi"));
        t_fourcc type = png, types[1] = {png};
        // The dialog writes the user's choice back into name and path. Any result but 0 counts as
        // not chosen, and the export then ends without an error message.
        chosen = saveasdialog_extended(name, &path, &type, types, 1) == 0;
    }
    long result = -1;
    if (chosen && *name) {
        // The file gets the requested dpi and not the clamped zoom: at 600 dpi the picture is
        // drawn at zoom 4, as at 300, but is written with 600.
        result = jgraphics_image_surface_writepng(picture.surface, name, path, dpi) == 0 ? 0 : -1;
        if (result != 0)
            kiv_error("export image: could not write %s", name);
    }
    // From the surface test on there is no early return, so the surface is destroyed here whether
    // the file was written, failed or was cancelled.
    jgraphics_surface_destroy(picture.surface);
    return result;
}

} // extern "C"
