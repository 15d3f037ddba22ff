// A box component's life and painting: the box's class draws through a
// drawing context handed to the view; the background and the frame (border,
// inlets and outlets) are drawn by the component into cached layers.
#include "jpatcherlib/canvas/BoxComponent.h"

#include <cmath>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "jpatcherlib/canvas/boxlayer_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/jbox_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxlayer.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Runs from the constructor, so the first box made interns the names for all. s_framelayer is
// tested here and assigned last, so a non-null value means that the others are set too; a new
// symbol belongs above that last line.
void internClassSymbols()
{
    if (BoxComponent::s_framelayer)
        return;
    BoxComponent::s_bglayer = gensym("#bglayer");
    BoxComponent::s_paint = gensym("paint");
    BoxComponent::s_gethintdelay = gensym("gethintdelay");
    BoxComponent::s_boxmousemove = gensym("boxmousemove");
    BoxComponent::s_boxmouseenter = gensym("boxmouseenter");
    BoxComponent::s_boxmouseleave = gensym("boxmouseleave");
    BoxComponent::s_paintoverchildren = gensym("paintoverchildren");
    BoxComponent::s_wantsunlockedinteraction = gensym("wantsunlockedinteraction");
    BoxComponent::s_framelayer = gensym("#framelayer");
}

t_jbox *record(t_object *box)
{
    return reinterpret_cast<t_jbox *>(box);
}

using BoxViewFn = void (*)(t_object *, t_object *);

// Looks up a method that takes a box and a view. The cast goes through a plain function pointer
// type because the two signatures differ. Callers test the result before calling it, since a class
// need not implement these messages.
BoxViewFn boxViewMethod(t_object *box, t_symbol *s)
{
    return reinterpret_cast<BoxViewFn>(reinterpret_cast<void (*)()>(zgetfn(box, s)));
}

// Compares exactly, with no tolerance, so the smallest change of one channel counts as a new
// colour and makes the callers drop a cached layer.
bool sameColour(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

void setSource(t_jgraphics *g, juce::Colour c)
{
    jgraphics_set_source_rgba(g, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
}

// Strokes or fills a rounded rectangle with the same corner in both directions.
void roundedRect(t_jgraphics *g, double x, double y, double w, double h, double corner)
{
    jgraphics_rectangle_rounded(g, x, y, w, h, corner, corner);
}

} // namespace

// The shared symbols are interned first because painting and layer calls use them without a null
// test. Child and helper objects are made only for boxes that need them, so textComponent and
// movementWatcher may stay null and are tested or deleted as such elsewhere.
BoxComponent::BoxComponent(PatcherComponent *owner, t_object *b)
    : SelectableComponent(owner->getZoomController()), canvas(owner), box(b)
{
    internClassSymbols();
    t_jbox *rec = record(box);
    if (rec->opaque)
        setOpaque(true);
    // This is the starting state only; resized() decides again from the same flag and the zoom
    // factor.
    if (rec->useimagebuffer)
        setBufferedToImage(true);
    mouseListener = new BoxComponentMouseListener(this);
    getProperties().set(PatcherComponent::PROP_SELECTED, false);
    getProperties().set(PROP_BOXCOMPONENT, true);

    if (t_object *textfield = jbox_get_textfield(box)) {
        const bool editWhenUnlocked = object_attr_getlong(textfield, gensym("editwhenunlocked")) != 0;
        textComponent = new TextfieldComponent(this);
        textComponent->setEditWhenUnlocked(editWhenUnlocked);
        addAndMakeVisible(textComponent);
        textComponent->updateComponentBounds();
    }
    // A watcher is created only when the box's class answers at least one of these two messages;
    // for other boxes nobody would hear its reports.
    if (zgetfn(box, gensym("boxscreenrectchanged")) || zgetfn(box, gensym("boxvisibilitychanged")))
        movementWatcher = new MyComponentMovementWatcher(this);

    heatColour = juce::Colours::transparentBlack;
    // Takes over the canvas's present lock state, so a box created in an already locked patcher
    // does not have to wait for the next change.
    notify_locked(canvas->getLocked());
}

// The order matters: an open gesture and a text edit are closed while the box, its view and its
// children are still usable, then the drawing caches and listeners go, then the class is told, and
// the children are deleted last.
BoxComponent::~BoxComponent()
{
    // A press whose object freed its own component (a "mousedown" that closes
    // the patcher) never sees its mouse-up: close the gesture here.
    if (gesture) {
        // The current gesture is ended only if it is still the one this component began; a later
        // one belongs to someone else. The field is cleared before the end call, so code run by
        // that call finds no gesture here.
        const bool ours = usergesture_get() == gesture;
        gesture = nullptr;
        if (ours)
            usergesture_end();
    }
    if (textComponent && isEditing()) {
        // An edit is ended when there is no patcher or the patcher is staying alive. While the
        // patcher is being freed this step is skipped.
        t_jpatcher *p = kiv::box::asPatcher(record(box)->patcher);
        if (!p || !p->freeing)
            endEdit();
    }
    if (layers) {
        invalidateFrame();
        object_free(layers);
        layers = nullptr;
    }
    if (selectionOutline)
        jgraphics_path_destroy(selectionOutline);
    selectionOutline = nullptr;
    delete movementWatcher;
    movementWatcher = nullptr;
    delete mouseListener;
    mouseListener = nullptr;
    // The class hears that this view is going before deleteAllChildren, so child components still
    // exist while it responds. Without a view there is nothing to name, and no message is sent.
    if (t_object *view = getView()) {
        if (BoxViewFn m = boxViewMethod(box, gensym("freepatcherview")))
            m(box, view);
    }
    mouseTarget = nullptr;
    // The text component was added as a child, so this call deletes it; the pointer below is only
    // cleared and must not be deleted again.
    deleteAllChildren();
    textComponent = nullptr;
    containedComponent = nullptr;
}

t_object *BoxComponent::getView() const
{
    return canvas ? canvas->getView() : nullptr;
}

// ---- SelectableComponent ----

t_object *BoxComponent::getObject()
{
    return box;
}

t_symbol *BoxComponent::getType()
{
    return gensym("box");
}

bool BoxComponent::canSelect()
{
    return true;
}

void BoxComponent::selectionStatusChanged(bool) {}

// ---- geometry ----

void BoxComponent::readRect(t_rect &r)
{
    // Zeroed first, so the caller gets an empty rectangle if the getter writes nothing. The view
    // is consulted only for boxes that are in the presentation; others use their patching
    // rectangle.
    r = t_rect{0, 0, 0, 0};
    if (record(box)->presentation)
        jbox_get_rect_for_view(box, getView(), &r);
    else
        jbox_get_patching_rect(box, &r);
}

// Grows the box's rectangle by the margin on all four sides. With a margin of 4, a box at 100, 50
// of size 60 by 22 gives 96, 46 and 68 by 30.
void BoxComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    t_rect r;
    readRect(r);
    const double margin = getMargin();
    x = r.x - margin;
    y = r.y - margin;
    width = r.width + 2 * margin;
    height = r.height + 2 * margin;
}

void BoxComponent::notify_rect()
{
    updateComponentBounds();
}

void BoxComponent::notify_presentation_rect()
{
    // Dropped explicitly because JUCE calls resized(), which also drops the layers, only when the
    // size really changes.
    invalidateFrame();
    updateComponentBounds();
}

void BoxComponent::notify_presentation()
{
    t_object *view = getView();
    if (BoxViewFn m = boxViewMethod(box, gensym("patcherview_notify_presentation")))
        m(box, view);
    // This can only show the component; a box hidden for this view is left as it is.
    if (!jbox_hiddenforview(record(box), view))
        setVisible(true);
    // paintFrame omits inlets, outlets and the presentation outline in presentation mode, so a
    // layer drawn in the other mode would show the wrong frame.
    invalidateFrame();
    repaint();
}

void BoxComponent::resized()
{
    // Buffering stops above a zoom of 4, since the image grows with the square of the zoom: a 100
    // by 20 box already needs 400 by 80 pixels at exactly 4, where it is still buffered.
    const bool buffered = record(box)->useimagebuffer && getZoomController()->getZoomFactor() <= 4.0;
    if (buffered != (getCachedComponentImage() != nullptr)) // setting it again drops the image
        setBufferedToImage(buffered);
    invalidateFrame();
    placeContainedComponent();
    if (textComponent)
        textComponent->updateComponentBounds();
}

void BoxComponent::moved()
{
    // The cached layers are kept on a move because they are drawn in the box's own coordinates,
    // where its position plays no part.
    placeContainedComponent();
}

// Repaints the inner part of the box, leaving out the inset plus 3 canvas units on each side. Each
// term is rounded down separately, so the area errs on the large side: inset 2.5 at zoom 1.5 gives
// 3 + 4 = 7 pixels, and a width of 100 repaints 86.
void BoxComponent::repaintCanvasInset(double inset)
{
    const double z = getZoomController()->getZoomFactor();
    const int a = int(std::trunc(inset * z)) + int(std::trunc(3 * z));
    repaint(a, a, getWidth() - 2 * a, getHeight() - 2 * a);
}

// The heat colour is filled directly in paintOverChildren and is part of no layer, so a repaint is
// enough. An equal colour returns early to avoid needless repaints.
void BoxComponent::setHeatColour(juce::Colour colour)
{
    if (colour == heatColour)
        return;
    heatColour = colour;
    repaint();
}

// ---- layers ----

void BoxComponent::invalidateFrame()
{
    // Both layers are dropped because the frame can be in either: paint() draws it into the
    // background layer when it lies under the children, paintOverChildren() into the frame layer
    // when it lies above them.
    t_object *view = getView();
    jbox_invalidate_layer(box, view, s_framelayer);
    jbox_invalidate_layer(box, view, s_bglayer);
}

void BoxComponent::invalidateBG()
{
    jbox_invalidate_layer(box, getView(), s_bglayer);
}

// Must run before the background layer is used, or the old fill would be copied again. Of
// lastBGParams only the two fields compared here are kept up to date.
void BoxComponent::invalidateBGIfChanged(const t_jboxdrawparams &params)
{
    if (sameColour(params.d_boxfillcolor, lastBGParams.d_boxfillcolor) &&
        params.d_cornersize2 == lastBGParams.d_cornersize2)
        return;
    jbox_invalidate_layer(box, getView(), s_bglayer);
    lastBGParams.d_boxfillcolor = params.d_boxfillcolor;
    lastBGParams.d_cornersize2 = params.d_cornersize2;
}

// The frame's counterpart of invalidateBGIfChanged. It drops both layers through invalidateFrame,
// and a new parameter that affects the border must be both compared and stored here.
void BoxComponent::invalidateFrameIfChanged(const t_jboxdrawparams &params)
{
    if (sameColour(params.d_bordercolor, lastFrameParams.d_bordercolor) &&
        params.d_borderthickness == lastFrameParams.d_borderthickness &&
        params.d_cornersize2 == lastFrameParams.d_cornersize2)
        return;
    invalidateFrame();
    lastFrameParams.d_bordercolor = params.d_bordercolor;
    lastFrameParams.d_borderthickness = params.d_borderthickness;
    lastFrameParams.d_cornersize2 = params.d_cornersize2;
}

// ---- painting ----

bool BoxComponent::frameDrawnOver()
{
    // paint() and paintOverChildren() both ask this, and exactly one of them draws the frame for a
    // given answer. An unlocked view has it above the children, as has a box with drawinlast set.
    return !canvas->getLocked() || record(box)->drawinlast;
}

// Finishes text layout that was put off until the box is first painted. The flag makes it run once
// for each request, so calling it on every paint costs one test.
void BoxComponent::fixPendingTextInformation()
{
    t_jbox *rec = record(box);
    if (!(rec->boxstate & JBOX_STATE_LAYOUTPENDING))
        return;
    // Cleared before the work starts, so a repaint caused by the calls below does not begin the
    // layout again.
    rec->boxstate &= char(~JBOX_STATE_LAYOUTPENDING);
    t_symbol *infoName = gensym("boxtextinfo");
    t_atom_long info[3] = {0, 0, 0};
    long ac = 0;
    t_atom *av = nullptr;
    // The values arrive in memory this function must free. The attribute is then deleted, so it is
    // used once. Fewer than three values leave the rest at 0, which skips the matching step below.
    if (object_attr_getvalueof(box, infoName, &ac, &av) == KERNEL_ERR_NONE && av) {
        for (long i = 0; i < ac && i < 3; ++i)
            info[i] = atom_getlong(av + i);
        sysmem_freeptr(av);
        object_deleteattr(box, infoName);
    }
    if (info[0])
        jbox_bfixwidth(rec, gensym("fixwidth"), 0, nullptr);
    t_symbol *cls = object_classname(box);
    // Only these text classes are wrapped again. With values 0, 120 and 80, the patching rectangle
    // is relined to 120 unless the box grows both ways, and the presentation rectangle to 80 if
    // the box is in the presentation.
    if (cls == gensym("newobj") || cls == gensym("comment") || cls == gensym("message")) {
        if (!rec->growboth && info[1] > 0)
            jbox_reline(rec, gensym("patching_rect"), info[1]);
        if (rec->presentation && info[2] > 0)
            jbox_reline(rec, gensym("presentation_rect"), info[2]);
    }
    jbox_validaterects(rec);
}

// Draws with the box's top left corner at 0, 0, so the same code serves the direct context and a
// layer that has been translated by the margin.
void BoxComponent::paintFrame(t_jgraphics *g, const t_jboxdrawparams &params, const t_rect &r)
{
    const double b = params.d_borderthickness, corner = params.d_cornersize2;
    if (b > 0 && params.d_bordercolor.alpha > 0) {
        jgraphics_set_source_jrgba(g, &params.d_bordercolor);
        jgraphics_set_line_width(g, b);
        // A stroke is centred on its path, hence the inset of half the thickness. With a border of
        // 2 and a width of 60 the path runs from 1 to 59 and the ink covers 0 to 60.
        roundedRect(g, b / 2, b / 2, r.width - b, r.height - b, corner);
        jgraphics_stroke(g);
    }
    const bool locked = canvas->getLocked();
    if (canvas->getPresentation())
        return;
    t_object *view = getView();
    const long inlets = jbox_numinlets(box), outlets = jbox_numoutlets(box);
    if ((!locked || record(box)->drawiolocked) && inlets + outlets > 0) {
        static t_symbol *const lockedIo = gensym("locked_iocolor"), *const unlockedIo = gensym("unlocked_iocolor");
        // Opaque black stands in when the patcher has no such colour or gives fewer than three
        // values; with exactly three, alpha is 1.
        t_jrgba io{0, 0, 0, 1};
        long ac = 0;
        t_atom *av = nullptr;
        t_object *patcher = jbox_get_patcher(box);
        if (patcher && object_attr_getvalueof(patcher, locked ? lockedIo : unlockedIo, &ac, &av) == KERNEL_ERR_NONE &&
            av) {
            if (ac >= 3) {
                io.red = atom_getfloat(av);
                io.green = atom_getfloat(av + 1);
                io.blue = atom_getfloat(av + 2);
                io.alpha = ac >= 4 ? atom_getfloat(av + 3) : 1.0;
            }
        }
        if (av)
            sysmem_freeptr(av);
        jgraphics_set_source_jrgba(g, &io);
        // The first pass draws the inlets and the second the outlets, and the loop variable is
        // also the flag handed to jbox_ioplacement. A non-zero result means no placement, and that
        // one is skipped.
        for (int outlet = 0; outlet < 2; ++outlet) {
            const long count = outlet ? outlets : inlets;
            for (long i = 0; i < count; ++i) {
                t_rect pr{};
                double pc = 0;
                if (jbox_ioplacement(box, view, i, &pr, &pc, outlet) != 0)
                    continue;
                roundedRect(g, pr.x, pr.y, pr.width, pr.height, pc);
                jgraphics_fill(g);
            }
        }
    }
    // Marks a box that is also in the presentation. The early return above keeps this outline out
    // of the presentation itself.
    if (!locked && jbox_get_presentation(box)) {
        setSource(g, juce::Colours::salmon.withAlpha(0.25f));
        jgraphics_set_line_width(g, 5);
        roundedRect(g, 0, 0, r.width, r.height, corner);
        jgraphics_stroke(g);
    }
}

// Draws the background and/or the frame through a cached layer of the size
// of the component, and copies the layer into g. The layer functions'
// steps, without asking the view for the layer this component holds.
void BoxComponent::paintCachedFrame(t_jgraphics *g, t_symbol *name, const t_jboxdrawparams &params,
                                    const t_rect &r, double c, bool drawBackground, bool drawFrame)
{
    t_object *view = getView();
    auto *layer = reinterpret_cast<t_boxlayer *>(getLayer(name, true));
    if (!layer || !view)
        return;
    const double scale = boxlayer_devicescale(view);
    // The layer is redrawn only when a context is returned; otherwise its present content is
    // copied below. Stale content must therefore be invalidated before this function is called.
    if (t_jgraphics *lg = boxlayer_start(layer, box, view, r.width + 2 * c, r.height + 2 * c, scale)) {
        // The layer is larger than the box by c on each side, which gives strokes centred on the
        // edge somewhere to land. Painting it at -c, -c below cancels this shift.
        jgraphics_translate(lg, c, c);
        if (drawBackground) {
            const double b = params.d_borderthickness;
            jgraphics_set_source_jrgba(lg, &params.d_boxfillcolor);
            roundedRect(lg, b / 2, b / 2, r.width - b, r.height - b, params.d_cornersize2);
            jgraphics_fill(lg);
        }
        if (drawFrame)
            paintFrame(lg, params, r);
        boxlayer_end(layer);
    }
    boxlayer_paint(layer, g, -c, -c, scale);
}

void BoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    const double z = getZoomController()->getZoomFactor();
    t_object *view = getView();
    // Must come before readRect, because the layout may change the rectangle that everything below
    // is sized from.
    fixPendingTextInformation();
    const bool over = frameDrawnOver();
    t_rect r;
    readRect(r);
    t_jboxdrawparams params{};
    jbox_getdrawparams(box, view, &params);
    const int m = pixelMargin(z);
    // The margin is whole pixels in m and canvas units in c: 8 pixels at zoom 2 are 4 units.
    // Drawing uses c, while clipping of the component uses m.
    const double c = m / z;
    const auto t = juce::AffineTransform::translation((float)c, (float)c).followedBy(transform);
    t_jgraphics *jg = jgraphics_create_internal(g, t, r.width + 2 * c, r.height + 2 * c);
    if (!jg)
        return;
    // The class's paint method receives only the box and the view, so the view carries the
    // context. It is taken back before the context is destroyed, or the view would keep a dangling
    // pointer.
    patcherview_set_jgraphics(view, jg);

    const bool drawBackground = record(box)->drawfill && params.d_boxfillcolor.alpha > 0;
    const bool frameHere = !over;
    if (drawBackground || frameHere) {
        const bool frameCached = shouldCacheFrameToLayer(params);
        invalidateBGIfChanged(params);
        if (frameHere)
            invalidateFrameIfChanged(params);
        // A visible background always goes through the layer and takes the frame with it when the
        // frame belongs here. Only a frame without background that is not to be cached is drawn
        // directly.
        if (frameCached || drawBackground)
            paintCachedFrame(jg, s_bglayer, params, r, c, drawBackground, frameHere);
        else if (frameHere)
            paintFrame(jg, params, r);
    }

    if (fileDragHilite) {
        setSource(jg, juce::Colours::lightblue.withAlpha(0.65f));
        jgraphics_set_line_width(jg, 4);
        roundedRect(jg, 0, 0, r.width, r.height, params.d_cornersize2);
        jgraphics_stroke(jg);
    }

    if (BoxViewFn paintMethod = boxViewMethod(box, s_paint)) {
        jgraphics_save(jg);
        // Keeps the class's drawing out of the margin: with 4 pixels of margin, a component 68
        // wide leaves 60. The fresh paths on both sides stop path remains from leaking in or out.
        g.reduceClipRegion(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
        jgraphics_new_path(jg);
        paintMethod(box, view);
        jgraphics_new_path(jg);
        jgraphics_restore(jg);
    }

    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

void BoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform)
{
    t_jbox *rec = record(box);
    const bool locked = canvas->getLocked();
    const bool over = frameDrawnOver();
    t_object *view = getView();
    t_jboxdrawparams params{};
    jbox_getdrawparams(box, view, &params);
    t_rect r;
    readRect(r);
    const double z = getZoomController()->getZoomFactor();
    const int m = pixelMargin(z);
    const double c = m / z;
    const auto t = juce::AffineTransform::translation((float)c, (float)c).followedBy(transform);
    // Sized in canvas units like paint's: 2c, never 2m, at any zoom.
    t_jgraphics *jg = jgraphics_create_internal(g, t, r.width + 2 * c, r.height + 2 * c);
    if (!jg)
        return;
    patcherview_set_jgraphics(view, jg);

    if (rec->paintoverchildren) {
        if (BoxViewFn pm = boxViewMethod(box, s_paintoverchildren)) {
            jgraphics_save(jg);
            g.reduceClipRegion(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
            jgraphics_new_path(jg);
            pm(box, view);
            jgraphics_new_path(jg);
            jgraphics_restore(jg);
        }
    }
    // This layer holds the frame alone. The background stays in paint()'s layer, since filling it
    // here would cover the children.
    if (over) {
        invalidateFrameIfChanged(params);
        if (shouldCacheFrameToLayer(params))
            paintCachedFrame(jg, s_framelayer, params, r, c, false, true);
        else
            paintFrame(jg, params, r);
    }
    const double corner = params.d_cornersize2;
    if (!locked)
        paintUnlockedDecorations(jg, params, r); // edit frame; the rest follow below
    if (heatColour.getAlpha() != 0) {
        setSource(jg, heatColour);
        roundedRect(jg, 0, 0, r.width, r.height, corner);
        jgraphics_fill(jg);
    }
    if (rec->draghover) {
        setSource(jg, juce::Colours::mediumblue.withAlpha(0.25f));
        jgraphics_set_line_width(jg, 6);
        // The inset of 3 is half the line width, so the whole stroke stays inside the box.
        roundedRect(jg, 3, 3, r.width - 6, r.height - 6, corner);
        jgraphics_stroke(jg);
    }
    if (!locked) {
        // Decorations drawn over everything else in unlocked views.
        const double b = params.d_borderthickness;
        if (canvas->getCurrentUseBox() == this) {
            jgraphics_set_source_rgba(jg, 0.03, 0.86, 0.24, 0.15);
            jgraphics_set_line_width(jg, 7);
            roundedRect(jg, 0, 0, r.width, r.height, corner);
            jgraphics_stroke(jg);
        }
        const char *annotation = jbox_get_annotation(box);
        if (annotation && *annotation) {
            setSource(jg, juce::Colours::palegoldenrod.withAlpha(0.7f));
            // A 6 by 6 mark, 3 units from the top and right edges: in a box 60 wide it spans 51 to
            // 57.
            jgraphics_rectangle(jg, r.width - 9, 3, 6, 6);
            jgraphics_fill(jg);
        }
        if (!canvas->getPresentation() && !rec->editactive && isSelected()) {
            // The outline path is kept between paints and rebuilt only when the border, corner or
            // size differs from the values it was made with. The component owns the copy and
            // destroys it before replacing it and in the destructor.
            if (!selectionOutline || outlineBorder != b || outlineCorner != corner || outlineWidth != r.width ||
                outlineHeight != r.height) {
                if (selectionOutline)
                    jgraphics_path_destroy(selectionOutline);
                jgraphics_new_path(jg);
                roundedRect(jg, b / 2, b / 2, r.width - b, r.height - b, corner);
                selectionOutline = jgraphics_copy_path(jg);
                jgraphics_new_path(jg);
                outlineBorder = b;
                outlineCorner = corner;
                outlineWidth = r.width;
                outlineHeight = r.height;
            }
            setSource(jg, canvas->getBoxSelectionColour());
            jgraphics_set_line_width(jg, b);
            jgraphics_append_path(jg, selectionOutline);
            jgraphics_fill(jg);
        }
    }
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

// The explorer target or edit-box frame, drawn right after the frame.
void BoxComponent::paintUnlockedDecorations(t_jgraphics *g, const t_jboxdrawparams &params, const t_rect &r)
{
    t_object *view = getView();
    const bool explorerTarget = view && object_attr_getobj(view, gensym("explorertarget")) == box;
    // Passing true also accepts focus in a child, which is where it lies while the text component
    // is being typed in.
    const bool editing = canvas->getCurrentEditBox() == this && hasKeyboardFocus(true);
    if (!explorerTarget && !editing)
        return;
    // The explorer target takes precedence, so a box that is also being edited gets the goldenrod
    // frame.
    if (explorerTarget) {
        setSource(g, juce::Colours::goldenrod.withAlpha(0.25f));
    } else {
        t_jrgba edit{0, 0, 0, 1};
        long ac = 0;
        t_atom *av = nullptr;
        t_object *patcher = jbox_get_patcher(box);
        if (patcher && object_attr_getvalueof(patcher, gensym("edit_framecolor"), &ac, &av) == KERNEL_ERR_NONE &&
            av) {
            if (ac >= 3) {
                edit.red = atom_getfloat(av);
                edit.green = atom_getfloat(av + 1);
                edit.blue = atom_getfloat(av + 2);
                edit.alpha = ac >= 4 ? atom_getfloat(av + 3) : 1.0;
            }
            sysmem_freeptr(av);
        }
        jgraphics_set_source_jrgba(g, &edit);
    }
    jgraphics_set_line_width(g, 5);
    roundedRect(g, 0, 0, r.width, r.height, params.d_cornersize2);
    jgraphics_stroke(g);
}

} // namespace kiv
