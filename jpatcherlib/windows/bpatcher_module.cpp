// Module mode: a bpatcher becomes a module with a title band, delete and
// expand buttons and coloured pads; dragging from an outlet pad to another
// module connects them where their tags agree. The "module_helper" box
// draws the rubber band of such a drag. Pad states are kept per inlet and
// outlet whatever their number.
#include "jpatcherlib/windows/bpatcher_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/bpatcher_private.h"
#include "jpatcherlib/windows/bpatcher_view.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherview.h"
#include "kiv/jpatchline.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

// Turns mouse events on a bpatcher box into moves, button presses and patch cords. A press on an
// outlet pad stores the drag start in the box's module state, lights the inlets that could take
// the cord and lays a helper box over the view. Each drag step puts the nearest such inlet into
// the two shared drag variables, and the release reads them to connect. Drawing takes its
// rectangles and colours from module_calcpositions, which reads the same pad states. The editor
// panel depends on release running before the held patcher goes and take running after a new one
// arrives.
const t_jrgba s_module_framecolor{0.5, 0.5, 0.5, 1};
// Indexed by pad state, so the order must follow the MODULE_PAD values: hidden, normal, active,
// hovered.
const t_jrgba s_module_colors[4] = {
    {0.75, 0.75, 0.75, 1}, {0.69, 0.69, 0.69, 1}, {0.76, 0.82, 0.57, 1}, {0.68, 0.82, 0.82, 1}};

// Not owned. jbpatcher_module_free clears it with the index when that box goes, so a later release
// cannot connect to a freed box.
t_object *s_module_currentdest = nullptr;
long s_module_currentindex = -1;

namespace {

// The t_jbox must stay first, because helperCreate casts the new box's t_object straight to this
// record. view and source are borrowed, and helperPaint draws nothing while source is null.
struct t_module_helper {
    t_jbox b;
    t_object *view;
    t_jbpatcher *source;
    double endx, endy;
};

t_class *s_helper_class = nullptr;

_bpmodule &st(t_jbpatcher *x)
{
    // Made at box creation; a box whose state could not be made gets one
    // here or, without memory, a blank one that is never kept.
    if (!x->module)
        x->module = new (std::nothrow) _bpmodule;
    if (x->module)
        return *x->module;
    // Shared by all boxes without a state and wiped on each call, so nothing written to it lasts.
    // In inletState, for example, the second st(x) finds size 0 and the caller gets the spare
    // char.
    static _bpmodule blank;
    blank = _bpmodule{};
    return blank;
}

t_object *boxOf(t_jbpatcher *x) { return &x->b.b_ob; }
t_object *parentPatcher(t_jbpatcher *x) { return x->b.patcher; }
t_object *heldPatcher(t_jbpatcher *x) { return x->haspatcher ? x->b.object : nullptr; }

// The pad states, one per inlet and outlet the box has now.
void sizeStates(t_jbpatcher *x)
{
    const auto nin = size_t(std::max<long>(0, jbox_numinlets(boxOf(x))));
    const auto nout = size_t(std::max<long>(0, jbox_numoutlets(boxOf(x))));
    // resize keeps the states already there and gives the value to added pads alone: from 2 to 4
    // inlets, the first two stay as they are and two hidden ones follow.
    st(x).inletstates.resize(nin, MODULE_PAD_HIDDEN);
    st(x).outletstates.resize(nout, MODULE_PAD_NORMAL);
}

// Returns a reference, so callers both read and set a state through it. It must not be kept, since
// the next sizeStates may move the vector. An index out of range gets a spare char reset to 0, and
// a write to that reaches no pad.
char &inletState(t_jbpatcher *x, long i)
{
    static char none;
    sizeStates(x);
    return i >= 0 && size_t(i) < st(x).inletstates.size() ? st(x).inletstates[size_t(i)] : (none = 0);
}

char &outletState(t_jbpatcher *x, long i)
{
    static char none;
    sizeStates(x);
    return i >= 0 && size_t(i) < st(x).outletstates.size() ? st(x).outletstates[size_t(i)] : (none = 0);
}

void redraw(t_jbpatcher *x) { jbox_redraw(&x->b); }

t_rect rectIn(t_object *box, t_object *view)
{
    t_rect r{};
    if (view)
        jbox_get_rect_for_view(box, view, &r);
    else
        jbox_get_patching_rect(box, &r);
    return r;
}

// Left and top edges count as inside, right and bottom edges do not, so areas that touch never
// both claim a point.
bool inRect(double x, double y, double rx, double ry, double rw, double rh)
{
    return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

// Points are relative to the box's corner. In a box 200 wide the delete button spans x 184 to 196
// and the expand button 170 to 182, both y 3 to 15, within the title band of 18.
bool onDelete(const t_pt &p, double w) { return inRect(p.x, p.y, w - 16, 3, 12, 12); }
bool onExpand(const t_pt &p, double w) { return inRect(p.x, p.y, w - 30, 3, 12, 12); }

// p is relative to the box, so only the size in r matters. Where pads overlap in a narrow box, the
// lowest index wins.
long outletUnder(t_jbpatcher *x, const t_pt &p, const t_rect &r)
{
    const long n = jbox_numoutlets(boxOf(x));
    for (long i = 0; i < n; ++i)
        if (inRect(p.x, p.y, module_calcpos(i, n, r.width), r.height - 14, 10, 10))
            return i;
    return -1;
}

t_jbpatcher *moduleBox(t_object *box)
{
    t_jbpatcher *b = jbpatcher_cast(box);
    return b && b->modulemode ? b : nullptr;
}

// ---- tags ----

void addTags(t_object *o, std::vector<symbol *> &tags)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The call starts from a zero count and a null array, and the array it hands back is freed
    // here on the error path as well.
    if (object_attr_getvalueof(o, sym<"tags">(), &ac, &av) != KERNEL_ERR_NONE) {
        if (av)
            sysmem_freeptr(av);
        return;
    }
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_SYM) {
            symbol *s = atom_getsym(av + i);
            // Symbols are unique per name, so comparing pointers compares the tags. Atoms that are
            // not symbols are skipped and can never match.
            if (std::find(tags.begin(), tags.end(), s) == tags.end())
                tags.push_back(s);
        }
    if (av)
        sysmem_freeptr(av);
}

bool classIs(t_object *box, symbol *a, symbol *b)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    symbol *c = o ? object_classname(o) : nullptr;
    // c is tested first, so a null b never counts as a match.
    return c && (c == a || c == b);
}

// The held patcher's inlet (or outlet) object numbered n + 1.
bool isPort(t_object *box, bool inlet, long n)
{
    if (!classIs(box, inlet ? sym<"inlet">() : sym<"outlet">(), nullptr))
        return false;
    t_object *o = jbox_get_object(box);
    // The method is looked up before the call, so an object without getindex is no match.
    return o && zgetfn(o, sym<"getindex">()) &&
           t_atom_long(intptr_t(object_method(o, sym<"getindex">()))) == n + 1;
}

// Tags of module inlet n (from the tagged boxes its inlet object feeds) or
// of module outlet n (from the tagged boxes feeding its outlet object).
std::vector<symbol *> portTags(t_jbpatcher *x, bool inlet, long n)
{
    std::vector<symbol *> tags;
    t_object *patcher = heldPatcher(x);
    if (!patcher)
        return tags;
    // Only direct cords count: a tag box reached through another object adds nothing. Two cords to
    // the same tag box do no harm, as addTags drops duplicates.
    for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l)) {
        t_object *from = jpatchline_get_box1(l), *to = jpatchline_get_box2(l);
        if (inlet && isPort(from, true, n) && classIs(to, sym<"tagin">(), sym<"tagin~">()))
            addTags(jbox_get_object(to), tags);
        else if (!inlet && isPort(to, false, n) && classIs(from, sym<"tagout">(), sym<"tagout~">()))
            addTags(jbox_get_object(from), tags);
    }
    return tags;
}

// True when dest is another module of the same patcher, the box accepts the cord and both ends
// share at least one tag. Outlet tags {a, b} and inlet tags {b} connect; an end without tags never
// does.
bool connectable(t_jbpatcher *source, long outlet, t_object *dest, long inlet)
{
    t_jbpatcher *d = moduleBox(dest);
    if (!d || d == source || d->b.patcher != source->b.patcher)
        return false;
    // Asked before the tags, so a refusal saves walking the cords of both held patchers.
    if (!jbox_outletcanconnecttoinlet(dest, boxOf(source), outlet, inlet))
        return false;
    const auto out = portTags(source, false, outlet);
    const auto in = portTags(d, true, inlet);
    for (symbol *s : out)
        if (std::find(in.begin(), in.end(), s) != in.end())
            return true;
    return false;
}

// f must not delete the box it is given, because the loop then asks that box for the next one.
template <typename F>
void forEachOtherModule(t_jbpatcher *source, F f)
{
    for (t_object *b = jpatcher_get_firstobject(parentPatcher(source)); b; b = jbox_get_nextobject(b))
        if (t_jbpatcher *m = moduleBox(b); m && m != source)
            f(m);
}

// Recomputes each inlet of each other module: the chosen one becomes active, others that could
// connect get value, the rest 0. With MODULE_PAD_HIDDEN and no chosen box everything ends at 0,
// which is how mouse up clears the display.
void hiliteDestinations(t_jbpatcher *source, long outlet, t_object *chosen, long chosenInlet, char value)
{
    forEachOtherModule(source, [&](t_jbpatcher *m) {
        const long n = jbox_numinlets(boxOf(m));
        for (long i = 0; i < n; ++i) {
            const bool ok = connectable(source, outlet, boxOf(m), i);
            inletState(m, i) = ok && boxOf(m) == chosen && i == chosenInlet ? MODULE_PAD_ACTIVE : ok ? value : 0;
        }
        redraw(m);
    });
}

// p is in view coordinates, and source->hoveredoutlet names the dragged outlet. There is no
// distance limit: anywhere outside the source box, the closest inlet that can connect is taken.
void findNearest(t_jbpatcher *source, t_object *view, t_pt p)
{
    s_module_currentdest = nullptr;
    s_module_currentindex = -1;
    const t_rect sr = rectIn(boxOf(source), view);
    const long outlet = source->hoveredoutlet;
    // Over the source itself no destination is chosen, so letting go there cancels the drag.
    if (!inRect(p.x, p.y, sr.x, sr.y, sr.width, sr.height)) {
        double best = 0;
        forEachOtherModule(source, [&](t_jbpatcher *m) {
            const t_rect r = rectIn(boxOf(m), view);
            const long n = jbox_numinlets(boxOf(m));
            for (long i = 0; i < n; ++i) {
                if (!connectable(source, outlet, boxOf(m), i))
                    continue;
                // Horizontal plus vertical distance to the pad's centre, which lies 5 right of its
                // left edge and 9 below the box top. For a box at (100, 50) the first centre is
                // (109, 59), and a mouse at (120, 70) is 11 + 11 = 22 away.
                const double d =
                    std::fabs(p.x - (r.x + module_calcpos(i, n, r.width) + 5)) + std::fabs(p.y - (r.y + 9));
                // The first candidate is taken whatever best holds; after that a tie keeps the
                // earlier one.
                if (!s_module_currentdest || d < best) {
                    best = d;
                    s_module_currentdest = boxOf(m);
                    s_module_currentindex = i;
                }
            }
        });
    }
    hiliteDestinations(source, outlet, s_module_currentdest, s_module_currentindex, MODULE_PAD_NORMAL);
}

// ---- the helper box ----

void helperCreate(t_jbpatcher *x, t_object *view, double sx, double sy)
{
    t_rect vr{};
    patcherview_get_rect(view, &vr);
    t_object *h = newobject_sprintf(parentPatcher(x), "@kivclass module_helper @patching_rect %.6f %.6f %.6f %.6f",
                                    0.0, 0.0, vr.width, vr.height);
    // The cast below needs a real module_helper. Otherwise the helper stays null, and the drag and
    // release handlers do not treat the gesture as a connection.
    if (!h || !s_helper_class || object_class(h) != s_helper_class) {
        st(x).helper = nullptr;
        return;
    }
    auto *helper = reinterpret_cast<t_module_helper *>(h);
    // helperNew left these fields null, so a paint before this point draws nothing.
    helper->source = x;
    helper->view = view;
    helper->endx = sx;
    helper->endy = sy;
    st(x).helper = h;
    object_method(h, sym<"bringtofront">());
}

void helperFree(t_jbpatcher *x)
{
    t_object *h = st(x).helper;
    // Cleared before the deletion, so code that runs during it no longer finds the helper. A
    // second call then does nothing.
    st(x).helper = nullptr;
    if (h)
        jpatcher_deleteobj(parentPatcher(x), h);
}

void *helperNew(symbol *, long argc, t_atom *argv)
{
    if (!s_helper_class || !object_dictionaryarg(argc, argv))
        return nullptr;
    auto *x = static_cast<t_module_helper *>(object_alloc(s_helper_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, 10, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    // The box is its own object, with no separate one behind it.
    x->b.object = &x->b.b_ob;
    x->view = nullptr;
    x->source = nullptr;
    x->endx = x->endy = 0;
    attr_dictionary_process(x, object_dictionaryarg(argc, argv));
    // Called last, so the box is not declared ready before its fields and dictionary attributes
    // are in place.
    jbox_ready(&x->b);
    return x;
}

void helperFreeM(t_module_helper *x) { jbox_free(&x->b); }

void helperPaint(t_module_helper *x, t_object *view)
{
    // The end points are coordinates of the view where the drag began, so other views of the same
    // patcher draw no line.
    if (!x->source || view != x->view)
        return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_move_to(g, st(x->source).dragstartx, st(x->source).dragstarty);
    jgraphics_line_to(g, x->endx, x->endy);
    jgraphics_stroke(g);
}

void helperNotify(t_module_helper *x, symbol *s, symbol *msg, void *sender, void *data)
{
    jbox_notify(&x->b, s, msg, sender, data);
}

// ---- the bpatcher's module messages ----

void calcpositionsM(t_jbpatcher *x, t_rect *r, t_module_positions *p)
{
    if (r && p)
        module_calcpositions(x, r, p);
}

// Redraws only when a flag changes, as this runs on every mouse move. Without an editor panel the
// expand button is ignored.
void trackButtons(t_jbpatcher *x, const t_pt &p, double w)
{
    const char del = onDelete(p, w) ? 1 : 0;
    if (del != x->deletehover) {
        x->deletehover = del;
        redraw(x);
    }
    if (x->haseditorpanel) {
        const char exp = onExpand(p, w) ? 1 : 0;
        if (exp != x->expandhover) {
            x->expandhover = exp;
            redraw(x);
        }
    }
}

void mousemoveM(t_jbpatcher *x, t_object *view, t_pt p, long)
{
    if (!x->modulemode)
        return;
    const t_rect r = rectIn(boxOf(x), view);
    const long under = outletUnder(x, p, r);
    // The old pad goes back to normal before the new one lights up, so at most one outlet shows as
    // hovered. An index of -1 means none and touches no state.
    if (under != x->hoveredoutlet) {
        if (x->hoveredoutlet >= 0)
            outletState(x, x->hoveredoutlet) = MODULE_PAD_NORMAL;
        if (under >= 0)
            outletState(x, under) = MODULE_PAD_HOVERED;
        x->hoveredoutlet = int(under);
        redraw(x);
    }
    trackButtons(x, p, r.width);
}

void mouseleaveM(t_jbpatcher *x, t_object *, t_pt, long)
{
    if (!x->modulemode)
        return;
    bool changed = false;
    if (x->hoveredoutlet >= 0) {
        outletState(x, x->hoveredoutlet) = MODULE_PAD_NORMAL;
        x->hoveredoutlet = -1;
        changed = true;
    }
    // The flags are read before they are cleared, so a redraw happens only if something was lit.
    if (x->deletehover || x->expandhover)
        changed = true;
    x->deletehover = x->expandhover = 0;
    if (changed)
        redraw(x);
}

// Runs later through defer_low, once the mouse handler that asked for it has returned.
void deferredDelete(t_jbpatcher *x, symbol *, short, t_atom *)
{
    if (t_object *patcher = parentPatcher(x))
        jpatcher_deleteobj(patcher, boxOf(x));
}

// p is relative to a box that moves, so its current corner is added to get view coordinates. Box
// at 100 grabbed at 120, mouse now at 150: p.x is 50, mx 150, new x 100 + (150 - 120) = 130. If
// the mouse then rests, p.x is 20, mx is again 150 and the box stays put.
void moveTo(t_jbpatcher *x, t_object *view, const t_pt &p)
{
    t_rect r = rectIn(boxOf(x), view);
    const double mx = p.x + r.x, my = p.y + r.y;
    r.x = x->movestartboxx + (mx - x->movestartmousex);
    r.y = x->movestartboxy + (my - x->movestartmousey);
    jbox_set_rect_for_view(boxOf(x), view, &r);
}

} // namespace

// ---- geometry ----

double module_calcpos(long i, long n, double w)
{
    // This case also keeps n - 1 from being a zero divisor below. With n = 3 and w = 118 the step
    // is (118 - 18) / 2 = 50, giving 4, 54 and 104, and 104 is w - 14.
    if (n <= 1 || i == 0)
        return 4;
    if (i == n - 1)
        return w - 14;
    return 4 + double(i) * ((w - 18) / double(n - 1));
}

void module_calcpositions(t_jbpatcher *x, const t_rect *r, t_module_positions *p)
{
    p->topmargin = p->bottommargin = float(kModuleTopMargin);
    p->leftmargin = p->rightmargin = float(kModuleSideMargin);
    p->framecolor = s_module_framecolor;
    p->numinlets = int(std::max<long>(0, jbox_numinlets(boxOf(x))));
    p->numoutlets = int(std::max<long>(0, jbox_numoutlets(boxOf(x))));
    sizeStates(x);
    // A state outside the table falls back to colour 0 rather than reading past its end.
    auto colour = [](char state) { return s_module_colors[state >= 0 && state < 4 ? state : 0]; };
    p->inlets.assign(size_t(p->numinlets), t_module_pad{});
    for (int i = 0; i < p->numinlets; ++i) {
        const char state = inletState(x, i);
        // Unlike the hit tests, these rectangles include the corner of r. An inlet pad is shown
        // only for a nonzero state, while outlet pads are always shown.
        p->inlets[size_t(i)] = {{r->x + module_calcpos(i, p->numinlets, r->width), r->y + 4, 10, 10},
                                char(state != 0),
                                colour(state)};
    }
    p->outlets.assign(size_t(p->numoutlets), t_module_pad{});
    for (int i = 0; i < p->numoutlets; ++i) {
        const char state = outletState(x, i);
        p->outlets[size_t(i)] = {{r->x + module_calcpos(i, p->numoutlets, r->width), r->y + r->height - 14, 10, 10},
                                 1,
                                 colour(state)};
    }
}

// ---- the box's calls ----

void module_initclass(t_class *c)
{
    if (!c)
        return;
    class_addmethod(c, as_method(calcpositionsM), "module_calcpositions", A_CANT, 0);
    class_addmethod(c, as_method(mousemoveM), "mousemove", A_CANT, 0);
    class_addmethod(c, as_method(mouseleaveM), "mouseleave", A_CANT, 0);
    // The three messages are added to whatever class is passed, but the helper class is registered
    // once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *h = class_new("module_helper", as_method(helperNew), as_method(helperFreeM), sizeof(t_module_helper),
                               nullptr, A_GIMME, 0);
        if (!h)
            return;
        // helperNew refuses to build without a dictionary argument, so the class has to ask for
        // one.
        h->c_flags |= class_flag_dictionary_args;
        jbox_initclass(h, 0);
        class_addmethod(h, as_method(helperPaint), "paint", A_CANT, 0);
        class_addmethod(h, as_method(helperNotify), "notify", A_CANT, 0);
        class_register(sym<"box">(), h);
        // Set last: until the class is registered, helperNew and helperCreate see null and give
        // up.
        s_helper_class = h;
    });
}

// Meant for a new box, as it overwrites the helper and panel pointers without freeing what they
// held.
void jbpatcher_module_init(t_jbpatcher *x)
{
    if (!x)
        return;
    st(x).helper = nullptr;
    x->hoveredoutlet = -1;
    x->deletehover = x->expandhover = 0;
    x->moving = 0;
    x->expanded = 0;
    x->editorpanelview = nullptr;
    // Emptied first because sizeStates fills only added entries; this way every inlet starts
    // hidden and every outlet normal.
    st(x).inletstates.clear();
    st(x).outletstates.clear();
    sizeStates(x);
    jbpatcher_module_take(x);
}

void jbpatcher_module_release(t_jbpatcher *x)
{
    if (!x)
        return;
    if (t_object *panel = x->editorpanelview) {
        // Cleared before the free, so code that runs while the panel closes finds no panel to free
        // again.
        x->editorpanelview = nullptr;
        object_free(panel);
    }
    x->expanded = 0;
    x->editorpanelbox = nullptr;
    x->haseditorpanel = 0;
    x->expandhover = 0;
}

// The panel box belongs to the patcher now held: found again each time.
void jbpatcher_module_take(t_jbpatcher *x)
{
    if (!x)
        return;
    t_object *patcher = heldPatcher(x);
    x->editorpanelbox = patcher ? jpatcher_getnamedbox(patcher, sym<"editorpanel">()) : nullptr;
    x->haseditorpanel = x->editorpanelbox ? 1 : 0;
    // Another patcher can bring another number of inlets and outlets.
    sizeStates(x);
}

void jbpatcher_module_free(t_jbpatcher *x)
{
    if (!x)
        return;
    jbpatcher_module_release(x);
    // Tested directly, since st() would make a state just to look for a helper in it.
    if (x->module)
        helperFree(x);
    if (s_module_currentdest == boxOf(x)) {
        s_module_currentdest = nullptr;
        s_module_currentindex = -1;
    }
    // Comes after helperFree, which reads this state and deletes the box whose paint reads it too.
    delete x->module;
    x->module = nullptr;
}

void jbpatcher_module_mousedown(t_jbpatcher *x, t_object *view, t_pt p, long)
{
    if (!x || !x->modulemode)
        return;
    const t_rect r = rectIn(boxOf(x), view);
    // A press in the title band starts a move, except on a button: those act on release, so here
    // they only prevent the move.
    if (p.y < kModuleTopMargin) {
        x->moving = 0;
        if (onDelete(p, r.width) || onExpand(p, r.width))
            return;
        x->movestartboxx = r.x;
        x->movestartboxy = r.y;
        // Kept in view coordinates, the fixed frame moveTo measures against while the box travels.
        x->movestartmousex = p.x + r.x;
        x->movestartmousey = p.y + r.y;
        x->moving = 1;
        return;
    }
    x->moving = 0;
    const long i = outletUnder(x, p, r);
    if (i < 0)
        return;
    if (x->hoveredoutlet >= 0 && x->hoveredoutlet != i)
        outletState(x, x->hoveredoutlet) = MODULE_PAD_NORMAL;
    x->hoveredoutlet = int(i);
    outletState(x, i) = MODULE_PAD_ACTIVE;
    const long n = jbox_numoutlets(boxOf(x));
    // Adding 5 gives the centre of the 10 by 10 pad, in view coordinates like the helper's end
    // point.
    st(x).dragstartx = r.x + module_calcpos(i, n, r.width) + 5;
    st(x).dragstarty = r.y + r.height - 14 + 5;
    redraw(x);
    s_module_currentdest = nullptr;
    s_module_currentindex = -1;
    hiliteDestinations(x, i, nullptr, -1, MODULE_PAD_NORMAL);
    helperFree(x); // a helper left by a drag that never saw its release
    helperCreate(x, view, st(x).dragstartx, st(x).dragstarty);
}

// A title band press moves the box, a live helper means a connection drag, and anything else just
// updates the buttons' hover.
void jbpatcher_module_mousedrag(t_jbpatcher *x, t_object *view, t_pt p, long)
{
    if (!x || !x->modulemode)
        return;
    const t_rect r = rectIn(boxOf(x), view);
    if (x->moving) {
        moveTo(x, view, p);
    } else if (t_object *h = st(x).helper) {
        const t_pt at{p.x + r.x, p.y + r.y};
        findNearest(x, view, at);
        auto *helper = reinterpret_cast<t_module_helper *>(h);
        // The line follows the mouse itself and does not snap; the chosen inlet shows by its
        // active colour.
        helper->endx = at.x;
        helper->endy = at.y;
        jbox_redraw(&helper->b);
    } else {
        trackButtons(x, p, r.width);
    }
}

void jbpatcher_module_mouseup(t_jbpatcher *x, t_object *view, t_pt p, long)
{
    if (!x || !x->modulemode)
        return;
    const t_rect r = rectIn(boxOf(x), view);
    if (x->moving) {
        moveTo(x, view, p);
        x->moving = 0;
        return;
    }
    if (st(x).helper) {
        helperFree(x);
        const long outlet = x->hoveredoutlet;
        hiliteDestinations(x, outlet, nullptr, -1, MODULE_PAD_HIDDEN);
        std::fill(st(x).outletstates.begin(), st(x).outletstates.end(), char(MODULE_PAD_NORMAL));
        x->hoveredoutlet = -1;
        // Copied, then cleared, so whatever the connection triggers finds no drag in progress.
        // dest is null after a release over the source or when no inlet could connect.
        t_object *dest = s_module_currentdest;
        const long inlet = s_module_currentindex;
        s_module_currentdest = nullptr;
        s_module_currentindex = -1;
        t_object *patcher = view ? patcherview_get_patcher(view) : parentPatcher(x);
        if (dest && outlet >= 0 && patcher)
            jpatcher_connectobj(patcher, boxOf(x), outlet, dest, inlet, 0, 0);
        redraw(x);
        return;
    }
    // Sliding off a button before letting go cancels it and only clears its hover.
    if (onDelete(p, r.width)) {
        // Deferred because the code below still reads x; deleting the box here would leave it
        // using freed memory.
        defer_low(x, as_method(deferredDelete), nullptr, 0, nullptr);
    } else if (x->deletehover) {
        x->deletehover = 0;
        redraw(x);
    }
    if (x->haseditorpanel) {
        if (onExpand(p, r.width)) {
            jbpatcher_module_expandtoggle(x, view);
        } else if (x->expandhover) {
            x->expandhover = 0;
            redraw(x);
        }
    }
}

void jbpatcher_module_expandtoggle(t_jbpatcher *x, t_object *view)
{
    x->expanded = x->expanded ? 0 : 1;
    redraw(x);
    if (!x->expanded) {
        if (t_object *panel = x->editorpanelview) {
            x->editorpanelview = nullptr;
            object_free(panel);
        }
        return;
    }
    t_object *patcher = heldPatcher(x);
    t_object *panelbox = x->editorpanelbox;
    if (!patcher || !panelbox || !view)
        return;
    t_dictionary *options = dictionary_new();
    if (!options)
        return;
    dictionary_appendlong(options, sym<"autodismiss">(), 0);
    dictionary_appendlong(options, sym<"followownerview">(), 1);
    t_atom border[4];
    for (int i = 0; i < 3; ++i)
        atom_setfloat(border + i, 0.2);
    // Alpha 0 makes the dark grey border fully transparent.
    atom_setfloat(border + 3, 0.);
    dictionary_appendatoms(options, sym<"bordercolor">(), 4, border);
    dictionary_appendfloat(options, sym<"borderthickness">(), 0.);
    dictionary_appendfloat(options, sym<"bordercornersize">(), 2.);
    // Held as a reference, so freeing the options below does not free the owner view.
    dictionary_appendobject_flags(options, sym<"ownerview">(), view, OBJ_FLAG_REF);
    t_atom av[3];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, sym<"jpopupholder">());
    atom_setobj(av + 2, options);
    auto *panel = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"patcherview">(), 3, av));
    object_free(options);
    if (!panel)
        return;
    t_rect pr{};
    // The popup uses the mode in which the panel box is laid out, and the rectangle must come from
    // that same mode.
    if (object_attr_getchar(panelbox, sym<"presentation">())) {
        object_attr_setchar(panel, sym<"presentation">(), 1);
        jbox_get_presentation_rect(panelbox, &pr);
        object_attr_setlong(patcher, sym<"boxanimatetime">(), 0);
    } else {
        jbox_get_patching_rect(panelbox, &pr);
    }
    const t_rect br = rectIn(boxOf(x), view);
    t_atom_long sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, br.x, br.y, &sx, &sy);
    // The popup sits right under the box with the panel box's size: box at screen (300, 200), 80
    // high, panel 240 by 120 gives (300, 280), 240 by 120.
    const t_rect place{double(sx), double(sy) + br.height, pr.width, pr.height};
    patcherview_set_rect(panel, &place);
    object_attr_setchar(panel, sym<"enablehscroll">(), 0);
    object_attr_setchar(panel, sym<"enablevscroll">(), 0);
    object_method(panel, sym<"vis">());
    t_pt top{pr.x, pr.y};
    // With scrolling disabled above, putting the panel box's corner at the top left leaves just
    // that box in view.
    object_method(panel, sym<"scrollto">(), &top, reinterpret_cast<void *>(intptr_t(0)));
    // From here on the box owns the popup, and the toggle or jbpatcher_module_release frees it.
    x->editorpanelview = panel;
}
