// Box geometry, fonts and sizing: the size rules applied to a box's two
// rectangles, presentation membership, text fitting, font changes, view
// visibility, hit testing and repaint requests.
#include "kiv/jboxgeometry.h"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "jpatcherlib/model/jbox_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacyfonts.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/textmeasure.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

// Keeps a box's patching and presentation rectangles in line with its size rules, text and font,
// and answers hit tests and repaint requests. Resizing for fonts, relining and presentation goes
// through jbox_setrect, which lets jbox_checksize correct the wanted rectangle, stores it only if
// it differs, and then tells the patcher. Text is measured by layoutBox, and a font change
// measures before and refits after. While a box's layout is pending, size checks and refits stand
// aside so that saved rectangles survive. Repaints are only noted on the box and left to the
// patcher's qelem.
symbol *patchingRect() { return sym<"patching_rect">(); }
symbol *presentationRect() { return sym<"presentation_rect">(); }

template <class F> method M(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }
// A class method called with its own argument types.
template <class F> F typed(method m) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m)); }

// Names are compared by symbol address. A name other than the two gives null, and callers use that
// as their check for a bad name.
t_rect *rectOf(t_jbox *b, symbol *name)
{
    if (!b || !name)
        return nullptr;
    if (name == patchingRect())
        return &b->patching_rect;
    if (name == presentationRect())
        return &b->presentation_rect;
    return nullptr;
}

t_jpatcher *patcherOf(t_jbox *b) { return b ? kiv::box::asPatcher(b->patcher) : nullptr; }

bool layoutPending(t_jbox *b) { return (b->boxstate & JBOX_STATE_LAYOUTPENDING) != 0; }

// A box still being built is not in its patcher's lists yet: it tells
// nobody, and jbox_ready announces it whole.
void notifyPatcher(t_jbox *b, symbol *msg)
{
    if ((b->boxstate & JBOX_STATE_READY) && b->patcher && kiv::box::asPatcher(b->patcher))
        jpatcher_boxnotify(b->patcher, &b->b_ob, msg);
}

// Preferences of the global kiv object, with their start values when it has none.
double pref(symbol *name, double deflt)
{
    t_object *kiv = sym<"kiv">()->thing;
    if (!kiv || !object_attr_get(kiv, name))
        return deflt;
    return object_attr_getfloat(kiv, name);
}

// Two numbers of an attribute-attribute of "patching_size".
bool sizeLimit(t_jbox *b, symbol *which, double &w, double &h)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!object_attr_get(b, sym<"patching_size">()) ||
        object_attr_attr_getvalueof(b, sym<"patching_size">(), which, &ac, &av) != KERNEL_ERR_NONE) {
        sysmem_freeptr(av);
        return false;
    }
    // With fewer than two atoms the answer is false and w and h keep their values, so callers may
    // use them only after true.
    bool ok = ac >= 2 && av;
    if (ok) {
        w = atom_getfloat(av);
        h = atom_getfloat(av + 1);
    }
    sysmem_freeptr(av);
    return ok;
}

// Everything starts at zero; a line count of 0 reads as "nothing measured" in jbox_reline.
struct Layout {
    double width = 0, height = 0;
    long lines = 0;
    double minwidth = 0, minheight = 0;
};

// The text a text box shows: its text field's, else its atoms printed.
char *boxText(t_jbox *b)
{
    if (b->textfield) {
        if (method m = zgetfn(b->textfield, sym<"gettextptr">())) {
            char *text = nullptr;
            long size = 0;
            typed<void (*)(t_object *, char **, long *)>(m)(b->textfield, &text, &size);
            if (!text)
                return nullptr;
            size_t n = std::strlen(text);
            // The text field keeps its own string, so a copy is made. Both ways through this
            // function thus hand the caller a pointer to release with sysmem_freeptr.
            char *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
            if (copy)
                std::memcpy(copy, text, n + 1);
            return copy;
        }
    }
    return kiv::box::boxtextToText(b);
}

// Lays the box's text out at a size: through the text field when it lays
// text out itself, else through the text measurer. False without a text field.
bool layoutBox(t_jbox *b, double width, double height, Layout &L)
{
    if (!jbox_hastextfield(b))
        return false;
    if (b->textfield) {
        if (method m = zgetfn(b->textfield, sym<"getlayoutinfo">())) {
            // Width and height go in as the size on offer and are read back as the size of the
            // layout.
            L.width = width;
            L.height = height;
            typed<void (*)(t_object *, long, double *, double *, long *, double *, double *)>(m)(
                b->textfield, 1, &L.width, &L.height, &L.lines, &L.minwidth, &L.minheight);
            return true;
        }
    }
    char *text = boxText(b);
    t_textmeasure_layout out{};
    // The measurer gets a width but no height. Missing text is measured as empty, and a font size
    // of 0 or less as 12.
    textmeasure_layout(text ? text : "", b->fontname, b->fontsize > 0 ? b->fontsize : 12, b->fontface, width,
                       nullptr, &out);
    sysmem_freeptr(text);
    L.width = out.width;
    L.height = out.height;
    L.lines = out.lines;
    L.minwidth = out.minwidth;
    L.minheight = out.minheight;
    return true;
}

bool textEmpty(t_jbox *b)
{
    char *text = boxText(b);
    bool empty = !text || !*text;
    sysmem_freeptr(text);
    return empty;
}

bool isPresentationView(t_object *view) { return view && object_attr_getlong(view, sym<"presentation">()) != 0; }

// Point in a rectangle whose corners are rounded with the given radii.
bool ptInRoundedRect(double x, double y, double cw, double ch, const t_rect &r)
{
    // All four edges count as inside here, unlike in jbox_intersectspt.
    if (x < r.x || y < r.y || x > r.x + r.width || y > r.y + r.height)
        return false;
    // Radii are held to half the sides so that opposite corners cannot overlap; a radius of 0 or
    // less makes a plain rectangle.
    cw = std::min(cw, r.width / 2);
    ch = std::min(ch, r.height / 2);
    if (cw <= 0 || ch <= 0)
        return true;
    // Picks the centre of the nearest corner arc, or the point's own coordinate between the arcs.
    // In a 100 by 20 box with radius 6, the point (1, 1) has centre (6, 6) and a sum of about
    // 1.39, outside; (3, 3) gives 0.5, inside.
    double cx = x < r.x + cw ? r.x + cw : (x > r.x + r.width - cw ? r.x + r.width - cw : x);
    double cy = y < r.y + ch ? r.y + ch : (y > r.y + r.height - ch ? r.y + r.height - ch : y);
    if (cx == x || cy == y)
        return true; // not in a corner square
    double dx = (x - cx) / cw, dy = (y - cy) / ch;
    return dx * dx + dy * dy <= 1.0;
}

bool hasVisibleView(t_jbox *b)
{
    t_jpatcher *p = patcherOf(b);
    // A patcher shown inside a bpatcher is seen through that box's patcher.
    while (p && p->box && object_classname(p->box) == sym<"bpatcher">())
        p = patcherOf(reinterpret_cast<t_jbox *>(p->box));
    if (!p || !p->viewlist)
        return false;
    t_atom_long n = linklist_getsize(p->viewlist);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *v = static_cast<t_object *>(linklist_getindex(p->viewlist, i)))
            if (object_attr_getlong(v, sym<"visible">()))
                return true;
    return false;
}

void requestRedraw(t_jbox *b, char what)
{
    if (!b)
        return;
    // Noted even when no view is visible; only the scheduling of the repaint depends on one.
    b->redrawpending = what;
    t_jpatcher *p = patcherOf(b);
    if (p && p->redrawqelem && hasVisibleView(b))
        qelem_set(p->redrawqelem);
}

// A given mutex wins over the scheduler's critical region. The enter and exit calls must get the
// same arguments, as each call works out afresh which lock to use.
void textLock(t_jbox *b, long lock, t_systhread_mutex mutex, bool enter)
{
    if (!lock)
        return;
    if (mutex) {
        enter ? systhread_mutex_lock(mutex) : systhread_mutex_unlock(mutex);
        return;
    }
    t_scheduler *s = scheduler_fromobject(&b->b_ob);
    t_critical c = s ? scheduler_get_timer_critical(s) : nullptr;
    enter ? critical_enter(c) : critical_exit(c);
}

void updateTextField(t_jbox *b, long lock, t_systhread_mutex mutex)
{
    if (!b || !b->boxtext)
        return;
    // Only the printing is guarded: a scheduler thread may change boxtext.
    textLock(b, lock, mutex, true);
    char *text = kiv::box::boxtextToText(b);
    textLock(b, lock, mutex, false);
    // Called after the unlock, so the text field's own code does not run under the lock.
    jbox_settext(b, text ? text : "");
    sysmem_freeptr(text);
}

} // namespace

extern "C" {

void jbox_getrect(t_jbox *b, symbol *name, t_rect *rect)
{
    if (t_rect *r = rectOf(b, name); r && rect)
        *rect = *r;
}

long jbox_hastextfield(t_jbox *b)
{
    if (!b)
        return 0;
    // True with a live text field, or when the class's "measuretext" is the function of this file,
    // as JBOX_TEXTFIELD installs it. A class with its own "measuretext" counts only once the box
    // has its text field.
    if (b->textfield)
        return 1;
    t_class *c = object_class(b);
    return c && class_method(c, sym<"measuretext">()) == M(jbox_measuretext);
}

void jbox_checksize(t_jbox *b, symbol *name, t_rect *rect)
{
    if (!b || !rect || !rectOf(b, name) || layoutPending(b))
        return;
    // A box outside the presentation keeps its empty rectangle; the minimum size below would
    // otherwise give it an extent.
    if (name == presentationRect() && !b->presentation && rect->width == 0 && rect->height == 0)
        return;
    // The object's own rule comes first and may change the rectangle in place. If it answers 0,
    // its result stands and no further rule runs.
    if (method oksize = zgetfn(&b->b_ob, sym<"oksize">())) {
        long go = typed<long (*)(t_jbox *, t_rect *, symbol *)>(oksize)(b, rect, name);
        if (!go)
            return;
    }
    double w = 0, h = 0;
    if (sizeLimit(b, sym<"min">(), w, h)) {
        rect->width = std::max(rect->width, w);
        rect->height = std::max(rect->height, h);
    }
    // Applied after the minimum, so the maximum wins when they clash: width 30 with minimum 50 and
    // maximum 40 becomes 50, then 40.
    if (sizeLimit(b, sym<"max">(), w, h)) {
        rect->width = std::min(rect->width, w);
        rect->height = std::min(rect->height, h);
    }
    Layout L;
    // Text has the last word on height, even over the limits above. Boxes with growboth keep the
    // height they were given.
    if (!b->growboth && layoutBox(b, rect->width, rect->height, L)) {
        if (L.minwidth > rect->width) {
            rect->width = L.minwidth;
            // A wider box can wrap into fewer lines, so the text is laid out again before its
            // height is taken.
            layoutBox(b, rect->width, rect->height, L);
        }
        rect->height = std::max(L.height, L.minheight);
    }
}

void jbox_setrect(t_jbox *b, symbol *name, double x, double y, double width, double height)
{
    t_rect *stored = rectOf(b, name);
    if (!stored)
        return;
    t_rect r{x, y, width, height};
    jbox_checksize(b, name, &r);
    // Compared after the size rules, so a request they bring back to the stored rectangle changes
    // nothing and tells nobody.
    if (r.x == stored->x && r.y == stored->y && r.width == stored->width && r.height == stored->height)
        return;
    *stored = r;
    bool ready = (b->boxstate & JBOX_STATE_READY) != 0;
    if (name == patchingRect() && ready)
        jbox_io(&b->b_ob);
    notifyPatcher(b, name);
    // Only a finished box's patching rectangle has a bearing on ports; moves in the presentation
    // end here.
    if (name != patchingRect() || !ready)
        return;
    // An inlet or outlet box moves its port on the enclosing box.
    t_jpatcher *p = patcherOf(b);
    symbol *cls = object_classname(b);
    if (!p || !p->box || (cls != sym<"inlet">() && cls != sym<"outlet">()))
        return;
    if (cls == sym<"inlet">()) {
        t_inlet *in = nullptr;
        if (jinlet_get_inlet(&b->b_ob, &in) == KERNEL_ERR_NONE && in)
            jbox_moveinlet(p->box, in);
    } else {
        t_outlet *out = nullptr;
        if (joutlet_get_outlet(&b->b_ob, &out) == KERNEL_ERR_NONE && out)
            jbox_moveoutlet(p->box, out);
    }
    jbox_redraw(b);
    // Moving one port can affect the others, so boxes of the same class are repainted too.
    jbox_redrawpeers(b);
}

void jbox_validaterects(t_jbox *b)
{
    if (!b || layoutPending(b))
        return;
    // Offers each rectangle back to jbox_setrect as a new wish, so anything that already obeys the
    // rules is neither stored nor announced.
    t_rect r = b->patching_rect;
    jbox_setrect(b, patchingRect(), r.x, r.y, r.width, r.height);
    if (b->presentation) {
        r = b->presentation_rect;
        jbox_setrect(b, presentationRect(), r.x, r.y, r.width, r.height);
    }
}

void jbox_setpresentation(t_jbox *b, long flag)
{
    if (!b)
        return;
    char now = flag ? 1 : 0;
    // Any nonzero flag counts as 1, and setting the state the box already has sends no
    // notification.
    if (now == (b->presentation ? 1 : 0)) {
        b->presentation = now;
        return;
    }
    // Set before the rectangle, so that jbox_checksize already treats the box as part of the
    // presentation.
    b->presentation = now;
    if (now) {
        // A joining box starts from its patching rectangle. Leaving clears the presentation
        // rectangle, so an earlier place there is not restored on rejoining.
        t_rect r = b->patching_rect;
        jbox_setrect(b, presentationRect(), r.x, r.y, r.width, r.height);
    } else {
        b->presentation_rect = t_rect{0, 0, 0, 0};
    }
    notifyPatcher(b, sym<"presentation">());
}

symbol *jbox_whichviewrect(t_jbox *, long argc, t_atom *argv, t_object **view)
{
    // The first argument may be a view, which selects its rectangle, or a symbol naming one. *view
    // is written only in the first case, so callers set it to null beforehand.
    if (argc > 0 && argv && atom_gettype(argv) == A_OBJ) {
        auto *v = static_cast<t_object *>(atom_getobj(argv));
        if (view)
            *view = v;
        return isPresentationView(v) ? presentationRect() : patchingRect();
    }
    // The symbol is passed on unchecked; callers find a wrong name through rectOf.
    if (argc > 0 && argv && atom_gettype(argv) == A_SYM && atom_getsym(argv))
        return atom_getsym(argv);
    return patchingRect();
}

void jbox_set_to_defaultsize(t_jbox *b, symbol *, long argc, t_atom *argv)
{
    if (!b)
        return;
    t_dictionary *proto = dictionary_prototypefromclass(object_class(b));
    if (!proto)
        return;
    symbol *name = jbox_whichviewrect(b, argc, argv, nullptr);
    t_rect *r = rectOf(b, name);
    if (!r)
        return;
    // Takes the third and fourth atoms of an x, y, width, height entry. On failure w and h are
    // untouched.
    auto read = [&](symbol *key, double &w, double &h) {
        long ac = 0;
        t_atom *av = nullptr;
        if (!dictionary_hasentry(proto, key) || dictionary_getatoms(proto, key, &ac, &av) != KERNEL_ERR_NONE ||
            ac < 4 || !av)
            return false;
        w = atom_getfloat(av + 2);
        h = atom_getfloat(av + 3);
        return true;
    };
    double w = 0, h = 0;
    bool found = read(name, w, h);
    // A missing or zero presentation size falls back on the patching size, and when that is
    // missing too, on "rect".
    if ((!found || w == 0 || h == 0) && name == presentationRect())
        found = read(patchingRect(), w, h);
    if (!found)
        found = read(sym<"rect">(), w, h);
    if (!found)
        return;
    // Only the size goes back to the default; the position stays.
    jbox_setrect(b, name, r->x, r->y, w, h);
}

void jbox_bfixwidth(t_jbox *b, symbol *, long argc, t_atom *argv)
{
    if (!b)
        return;
    t_object *view = nullptr;
    symbol *name = jbox_whichviewrect(b, argc, argv, &view);
    t_rect *stored = rectOf(b, name);
    if (!stored)
        return;
    if (name == presentationRect() && !b->presentation && (stored->width <= 0 || stored->height <= 0))
        return;
    // Empty text has no width to fit, so the box keeps its size.
    if (textEmpty(b))
        return;
    t_rect r = *stored;
    double room = 600;
    if (view) {
        t_rect visible{0, 0, 0, 0};
        object_method(view, sym<"getvisiblecanvasrect">(), &visible);
        // Lets the text run to 5 short of the visible right edge: a canvas from 0 to 800 and a box
        // at 300 leave 495. Without a view the room is 600.
        room = visible.x + visible.width - r.x - 5;
    }
    Layout L;
    if (!layoutBox(b, room, r.height, L))
        return;
    double height = std::max(L.height, L.minheight);
    // Never narrower than the ports need, before the preference scales it: text 80 wide with ports
    // needing 40 gives 82 at a ratio of 1.
    double width = std::max(L.width + 2, jbox_iowidth(&b->b_ob, view)) * pref(sym<"fixwidthratio">(), 1.0);
    t_rect nr{r.x, r.y, width, height};
    jbox_set_rect_for_sym(&b->b_ob, name, &nr);
    notifyPatcher(b, sym<"textchanged">());
}

void jbox_reline(t_jbox *b, symbol *name, long n)
{
    t_rect *stored = rectOf(b, name);
    Layout L;
    if (!stored || !layoutBox(b, stored->width, stored->height, L))
        return;
    t_rect r = *stored;
    long target = n ? n : 1;
    double height = std::max(L.height, L.minheight);
    // The line count is already right, or nothing was measured: the box is widened only if its
    // text came out wider than it is.
    if (L.lines == target || L.lines == 0) {
        if (L.width > r.width)
            jbox_setrect(b, name, r.x, r.y, L.width, height);
        return;
    }
    // With n = 0 only text on exactly two lines gets one try, at a fifth more width: 100 becomes
    // 120. If it still takes two lines, the box stays as it is.
    if (n == 0) {
        if (L.lines != 2)
            return;
        Layout T;
        layoutBox(b, r.width * 1.2, r.height, T);
        if (T.lines == 2)
            return;
        jbox_setrect(b, name, r.x, r.y, T.width, std::max(T.height, T.minheight));
        return;
    }
    // Too many lines call for a wider box, too few for a narrower one. From width 60 with 3 lines
    // and n = 2 the search tries 62, 64 and so on, up to the first width that gives 2.
    double step = L.lines > target ? 2 : -2;
    // Starting at the text's least width or above keeps the first trial from being below what the
    // text can take.
    double start = std::max(r.width, L.minwidth);
    double trial = start, taken = start;
    Layout T = L;
    for (;;) {
        trial += step;
        layoutBox(b, trial, r.height, T);
        if (T.lines == target) {
            taken = trial;
            break;
        }
        // A text field that reports no minimum would let the search run below zero.
        if (T.minwidth > trial || trial > 1200 || trial <= 0) {
            // No fitting width was found within the bounds, so the width goes back to where the
            // search began.
            taken = start;
            break;
        }
    }
    jbox_setrect(b, name, r.x, r.y, taken, std::max(T.height, T.minheight));
    notifyPatcher(b, sym<"textchanged">());
}

void jbox_measuretext(t_jbox *b, symbol *name, long *lines, double *ratio)
{
    t_rect *r = rectOf(b, name);
    Layout L;
    if (!r || !layoutBox(b, r->width, r->height, L))
        return;
    if (lines)
        *lines = L.lines;
    if (ratio)
        *ratio = r->width > 0 ? L.width / r->width : 0;
}

void jbox_fontfixwidth(t_jbox *b, symbol *name, long lines, double ratio)
{
    if (!rectOf(b, name))
        return;
    // The line count is restored first, as the text width measured below depends on the wrapping.
    jbox_reline(b, name, lines);
    // Read afresh, since jbox_reline may have stored a new rectangle.
    t_rect r = *rectOf(b, name);
    Layout L;
    if (!layoutBox(b, r.width, r.height, L))
        return;
    // Gives the text its former share of the box: text now 90 wide at ratio 0.75 makes the box
    // 120. A ratio of 0 keeps the width.
    double width = ratio != 0 ? std::ceil(L.width / ratio) : r.width;
    jbox_setrect(b, name, r.x, r.y, width, r.height);
}

void jbox_settext(t_jbox *b, const char *text)
{
    if (!b || !b->textfield)
        return;
    object_method(b->textfield, sym<"settext">(), text ? text : "");
    if (b->useimagebuffer)
        jbox_redraw(b);
}

void jbox_updatetextfield(t_jbox *b) { updateTextField(b, 0, nullptr); }
// A lock of 0 means no guard, and any other value guards the printing with the scheduler's
// critical region. The mutex form below falls back on that region when its mutex is null.
void jbox_updatetextfield_safe(t_jbox *b, long lock) { updateTextField(b, lock, nullptr); }
void jbox_updatetextfield_lockmutex(t_jbox *b, t_systhread_mutex mutex) { updateTextField(b, 1, mutex); }

void jbox_updatefont(t_jbox *b, symbol *name, long face, double size)
{
    if (!b)
        return;
    // Saved widths stand until the first layout: no refitting while it is
    // pending (every box loaded passes here), nor methods looked up for it.
    const bool pending = layoutPending(b);
    method measure = pending ? nullptr : zgetfn(&b->b_ob, sym<"measuretext">());
    method fix = pending ? nullptr : zgetfn(&b->b_ob, sym<"fontfixwidth">());
    // Both methods are needed: one records the fit under the old font, the other restores it under
    // the new one.
    bool refit = measure && fix && pref(sym<"fixwidthonfontchange">(), 1) != 0;
    using MeasureFn = void (*)(t_jbox *, symbol *, long *, double *);
    using FixFn = void (*)(t_jbox *, symbol *, long, double);
    long plines = 0, qlines = 0;
    double pratio = 0, qratio = 0;
    bool inPresentation = b->presentation != 0;
    if (refit) {
        // Must run before the font fields change, since it measures with whatever font the box
        // holds now.
        typed<MeasureFn>(measure)(b, patchingRect(), &plines, &pratio);
        if (inPresentation)
            typed<MeasureFn>(measure)(b, presentationRect(), &qlines, &qratio);
    }
    // A null name keeps the current font; size and face are replaced regardless.
    if (name)
        b->fontname = name;
    b->fontsize = size;
    b->fontface = static_cast<char>(face);
    if (refit) {
        // The two rectangles are refitted separately, each from its own line count and ratio,
        // because their widths can differ.
        typed<FixFn>(fix)(b, patchingRect(), plines, pratio);
        if (inPresentation)
            typed<FixFn>(fix)(b, presentationRect(), qlines, qratio);
    }
    // Runs even without a refit, so the size rules are still applied to the new font and the box
    // is repainted.
    jbox_fontchanged(b);
}

void jbox_setfontsize(t_jbox *b, double size)
{
    if (!b)
        return;
    t_jpatcher *p = patcherOf(b);
    // For a patcher with file version 0 the size is rescaled by the font's height ratio: size 12
    // at ratio 1.25 becomes 12.8. A ratio of 0 or less counts as 1.
    if (p && p->fileversion == 0) {
        double ratio = textmeasure_heighttocharheightratio(b->fontname, size, b->fontface);
        size = size * 1.333333333333 / (ratio > 0 ? ratio : 1);
    }
    jbox_updatefont(b, b->fontname, b->fontface, size);
}

void jbox_fontchanged(t_jbox *b)
{
    if (!b)
        return;
    // Comes before the notification, so listeners find the rectangles already fitted to the new
    // font.
    jbox_validaterects(b);
    notifyPatcher(b, sym<"fontchanged">());
    jbox_redraw(b);
}

void jbox_bfont(t_jbox *b, long size, long fontnumber)
{
    if (!b)
        return;
    symbol *name = fontinfo_getname(fontnumber);
    if (name && name->name[0])
        b->fontname = name;
    if (size > 0)
        b->fontsize = static_cast<double>(size);
    // Sent as a message, so a class with its own "fontchanged" method gets to handle it. The
    // text's former share of the width is not restored here, as it is in jbox_updatefont.
    object_method(b, sym<"fontchanged">());
}

void jbox_setrect_scalefontsize(t_jbox *b, symbol *name, t_rect *rect)
{
    t_rect *stored = rectOf(b, name);
    if (!stored || !rect)
        return;
    Layout L;
    // Without a text layout, or with growboth, this is a plain resize. Otherwise L holds the line
    // count from before the font change, which the last step aims for.
    if (b->growboth || !layoutBox(b, stored->width, stored->height, L)) {
        jbox_setrect(b, name, rect->x, rect->y, rect->width, rect->height);
        return;
    }
    // The font grows with the height: size 12 in a box going from 20 to 30 high becomes 18. stored
    // points into the box itself, so the factor is worked out before jbox_updatefont can alter it.
    if (stored->height > 0)
        jbox_updatefont(b, b->fontname, b->fontface, b->fontsize * rect->height / stored->height);
    // Set after the font, whose refit may have changed the rectangle.
    jbox_setrect(b, name, rect->x, rect->y, rect->width, rect->height);
    jbox_reline(b, name, L.lines);
}

long jbox_hiddenforview(t_jbox *b, t_object *view)
{
    if (!b || !view)
        return 0;
    // A hidden box disappears only from a locked view, so it can still be edited in an unlocked
    // one.
    if (b->hidden && object_attr_getlong(view, sym<"locked">()))
        return 1;
    return isPresentationView(view) && !b->presentation;
}

long jbox_intersectspt(t_jbox *b, symbol *name, t_pt pt)
{
    t_rect *r = rectOf(b, name);
    // Right and bottom edges are outside, so of two boxes from 0 to 50 and 50 to 100 only the
    // second has x = 50.
    return r && pt.x >= r->x && pt.y >= r->y && pt.x < r->x + r->width && pt.y < r->y + r->height;
}

long jbox_intersectsrect(t_jbox *b, symbol *name, t_rect rect)
{
    t_rect *r = rectOf(b, name);
    // Rectangles that only touch along an edge do not intersect.
    return r && rect.x < r->x + r->width && r->x < rect.x + rect.width && rect.y < r->y + r->height &&
           r->y < rect.y + rect.height;
}

void jbox_hittest(t_jbox *b, t_object *view, long *zone, long *index, double x, double y)
{
    long z = JBOX_HITTEST_NONE, idx = 0;
    if (!b) {
        if (zone)
            *zone = z;
        if (index)
            *index = idx;
        return;
    }
    bool locked = false, presentation = false;
    if (view) {
        // A view with unlocked interaction is treated as locked here: its ports cannot be grabbed
        // and the object's own hit test is asked.
        locked = object_attr_getlong(view, sym<"locked">()) || object_attr_getlong(view, sym<"unlockedinteraction">());
        presentation = isPresentationView(view);
    }
    const t_rect &r = presentation ? b->presentation_rect : b->patching_rect;
    // From here on positions are relative to the box's top left corner, which is what the port
    // rectangles and the object's hit test are given.
    double bx = x - r.x, by = y - r.y;
    t_jboxdrawparams dp{};
    jbox_getdrawparams(&b->b_ob, view, &dp);
    bool found = false;
    if (!locked && !presentation) {
        // There is no lower bound, so a port that sticks out above the box can still be hit. A
        // point in this strip is not tried against the outlets.
        if (by <= dp.d_inletheight + dp.d_inletoffset) {
            long n = jbox_numinlets(&b->b_ob);
            for (long i = 0; i < n && !found; ++i) {
                t_rect pr{};
                double radius = 0;
                if (jbox_ioplacement(&b->b_ob, view, i, &pr, &radius, 0) == 0 &&
                    ptInRoundedRect(bx, by, radius, radius, pr)) {
                    z = JBOX_HITTEST_INLET;
                    idx = i;
                    found = true;
                }
            }
        } else if (by >= r.height - dp.d_outletheight - dp.d_outletoffset) {
            long n = jbox_numoutlets(&b->b_ob);
            for (long i = 0; i < n && !found; ++i) {
                t_rect pr{};
                double radius = 0;
                if (jbox_ioplacement(&b->b_ob, view, i, &pr, &radius, 1) != 0)
                    continue;
                pr.height += 2; // easier to grab than it is drawn
                if (ptInRoundedRect(bx, by, radius, radius, pr)) {
                    z = JBOX_HITTEST_OUTLET;
                    idx = i;
                    found = true;
                }
            }
        }
    }
    // A miss on the ports, even inside their strip, falls through to the body.
    if (!found) {
        if (by < 0 || by > r.height || bx < 0 || bx > r.width) {
            z = JBOX_HITTEST_NONE;
        } else if (method hit = locked ? zgetfn(&b->b_ob, sym<"hittest">()) : nullptr) {
            // The object decides only for points inside the box's rectangle, and only in a locked
            // view.
            long ans = typed<long (*)(t_jbox *, t_object *, double, double)>(hit)(b, view, bx, by);
            z = ans ? JBOX_HITTEST_BODY : JBOX_HITTEST_NONE;
        } else {
            t_rect body{0, 0, r.width, r.height};
            z = ptInRoundedRect(bx, by, dp.d_cornersize2, dp.d_cornersize2, body) ? JBOX_HITTEST_BODY
                                                                                   : JBOX_HITTEST_NONE;
        }
    }
    if (zone)
        *zone = z;
    if (index)
        *index = idx;
}

void jbox_redraw(t_jbox *b) { requestRedraw(b, 2); }
void jbox_redrawcontents(t_jbox *b) { requestRedraw(b, 1); }

void jbox_redrawpeers(t_jbox *b)
{
    t_jpatcher *p = patcherOf(b);
    // A patcher that is being freed is left alone.
    if (!p || p->freed || !p->boxlist)
        return;
    t_class *c = object_class(b);
    for (t_jbox *other : kiv::box::snapshot<t_jbox>(p->boxlist))
        if (other != b && object_class(other) == c)
            jbox_redraw(other);
}

void jbox_geometry_addmethods(t_class *c, long flags)
{
    if (!c)
        return;
    // The rectangle, presentation and font attributes are made with the box
    // record; their setters call jbox_setrect, jbox_setpresentation,
    // jbox_setfontsize and jbox_updatefont.
    if (flags & (JBOX_TEXTFIELD | JBOX_FONTATTR))
        class_addmethod(c, M(jbox_bfont), "bfont", A_CANT, 0);
    class_addmethod(c, M(jbox_fontchanged), "fontchanged", A_CANT, 0);
    // Installing jbox_measuretext also makes jbox_hastextfield answer true for boxes of this class
    // that have no text field yet.
    if (flags & JBOX_TEXTFIELD) {
        class_addmethod(c, M(jbox_reline), "reline", A_CANT, 0);
        class_addmethod(c, M(jbox_measuretext), "measuretext", A_CANT, 0);
        class_addmethod(c, M(jbox_fontfixwidth), "fontfixwidth", A_CANT, 0);
        class_addmethod(c, M(jbox_settext), "settext", A_CANT, 0);
    }
    // The same message fits a text box to its text but sends any other box back to its default
    // size. Both functions take the A_GIMME arguments, so a view or rectangle name can be passed
    // along.
    if (flags & JBOX_FIXWIDTH)
        class_addmethod(c, (flags & JBOX_TEXTFIELD) ? M(jbox_bfixwidth) : M(jbox_set_to_defaultsize), "bfixwidth",
                        A_GIMME, 0);
}

} // extern "C"
