// The `window` message of a window object: patchers script their window with
// it, and a patcher saved in the older text form restores its window by
// replaying the script `savewindow` writes. Flag words and geometry wait in
// the window object until `exec`, so that a group of style changes rebuilds
// the desktop window once.
#include "jpatcherlib/windows/jwind_settings.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/atom_values.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/symbol.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

namespace ws = kiv::wind::settings;

// The result holds the addresses of x's own fields, not copies, so whatever ws::interpret queues
// lands directly in the window object and stays there until exec reads it. It must not outlive x.
ws::Pending pendingOf(t_jwind *x)
{
    return {x->pendingflags, &x->pendingflagcount, x->pendinggeometry, &x->pendinggeometrykind,
            x->contentconstraints};
}

// The native frame around the desktop window (X11 may not know it yet).
juce::BorderSize<int> frameOf(kiv::KivTopLevelWindow *w)
{
    // A window without a native peer, or a peer that cannot yet tell its frame, gives a border of
    // zero; limits set at that moment then leave the frame out.
    if (juce::ComponentPeer *peer = w->getPeer())
        if (auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

int asInt(t_atom_long v) { return int(v); } // limits lie within 50 .. 32768

// Adds the frame to both ends of the range, because the constrainer measures the window with it.
// With 4 pixels left and right, 24 on top and 4 below, a minimum of 200 x 100 becomes 208 x 128,
// and the maximum grows by the same 8 and 28.
void setLimits(kiv::KivTopLevelWindow *w, const ws::Limits &l, juce::BorderSize<int> frame)
{
    const int dx = frame.getLeftAndRight(), dy = frame.getTopAndBottom();
    w->constrainer.setSizeLimits(asInt(l.minWidth) + dx, asInt(l.minHeight) + dy, asInt(l.maxWidth) + dx,
                                 asInt(l.maxHeight) + dy);
}

void setFlag(t_jwind *x, symbol *attr, bool on) { object_attr_setchar(x, attr, on ? 1 : 0); }

// One queued flag word, through the window object's own attributes (their
// setters ask the desktop window to rebuild, which waits while suspended).
void applyFlag(t_jwind *x, ws::Flag f)
{
    using F = ws::Flag;
    switch (f) {
    // One word drives three attributes, so nogrow also switches off both scroll bars and overrides
    // any earlier separate setting of them.
    case F::grow:
    case F::nogrow: {
        const bool on = f == F::grow;
        setFlag(x, sym<"hasgrow">(), on);
        setFlag(x, sym<"hashorizscroll">(), on);
        setFlag(x, sym<"hasvertscroll">(), on);
        break;
    }
    case F::floating: setFlag(x, sym<"floating">(), true); break;
    case F::nofloat: setFlag(x, sym<"floating">(), false); break;
    case F::title: setFlag(x, sym<"hastitlebar">(), true); break;
    case F::notitle: setFlag(x, sym<"hastitlebar">(), false); break;
    case F::zoom: setFlag(x, sym<"haszoom">(), true); break;
    case F::nozoom: setFlag(x, sym<"haszoom">(), false); break;
    case F::close: setFlag(x, sym<"hasclose">(), true); break;
    case F::noclose: setFlag(x, sym<"hasclose">(), false); break;
    case F::minimize: setFlag(x, sym<"hasminimize">(), true); break;
    case F::nominimize: setFlag(x, sym<"hasminimize">(), false); break;
    case F::hud: setFlag(x, sym<"ishud">(), true); break;
    case F::nohud: setFlag(x, sym<"ishud">(), false); break;
    case F::menu: setFlag(x, sym<"hasmenu">(), true); break;
    case F::nomenu: setFlag(x, sym<"hasmenu">(), false); break;
    // These two change the zoomed state itself, while zoom and nozoom above only set haszoom.
    case F::maximize: setFlag(x, sym<"zoomed">(), true); break;
    case F::restore: setFlag(x, sym<"zoomed">(), false); break;
    // A word that stands for no flag changes nothing, and the loop in exec carries on with the
    // next one.
    case F::none: break;
    }
}

// Applies the geometry first, then the flag words, then rebuilds at most once. It needs x->window,
// which windowM has checked.
void exec(t_jwind *x)
{
    // Taken and cleared before the owner's setter runs, so a nested exec cannot apply the same
    // rectangle again. Without an owner the queued geometry is simply dropped.
    const char kind = x->pendinggeometrykind;
    x->pendinggeometrykind = char(ws::GeometryKind::none);
    if (x->owner && kind == char(ws::GeometryKind::windowrect))
        object_attr_setvalueof(x->owner, sym<"windowrect">(), 4, x->pendinggeometry);
    else if (x->owner && kind == char(ws::GeometryKind::rect))
        object_attr_setvalueof(x->owner, sym<"rect">(), 4, x->pendinggeometry);

    // The queue is taken first: a flag's setter may reach this window's
    // messages again.
    symbol *words[ws::kQueueSize];
    // The count is used as a copy length, so it is kept within the local array: a negative count
    // copies nothing. The array in x holds kMaxPendingFlags entries, so kQueueSize must not exceed
    // that.
    const t_atom_long n = std::clamp<t_atom_long>(x->pendingflagcount, 0, ws::kQueueSize);
    std::copy(x->pendingflags, x->pendingflags + n, words);
    x->pendingflagcount = 0;
    std::fill(std::begin(x->pendingflags), std::end(x->pendingflags), nullptr);

    kiv::KivTopLevelWindow *w = x->window;
    // The earlier state is kept for nesting: an exec reached from a setter finds the window
    // already suspended, leaves it so, and the outermost exec does the rebuild.
    const char wasSuspended = w->rebuildSuspended;
    w->rebuildSuspended = 1;
    // Words apply in the order they were queued, so with grow followed by nogrow the last one
    // wins.
    for (t_atom_long i = 0; i < n; ++i)
        applyFlag(x, ws::findFlag(words[i]));
    w->rebuildSuspended = wasSuspended;
    if (!wasSuspended && w->rebuildPending) {
        // Cleared before the rebuild, so that a request made while the window is being recreated
        // is not wiped out afterwards.
        w->rebuildPending = 0;
        w->recreateDesktopWindow();
    }
}

// The outlet of the thispatcher object now dispatching a message, or null.
t_outlet *thispatcherOutlet()
{
    // The symbol's thing holds the address of an outlet variable, not the outlet itself, hence the
    // two steps. Either may be null.
    auto **cell = reinterpret_cast<t_outlet **>(gensym(THISPATCHER_OUT_NAME)->thing);
    return cell ? *cell : nullptr;
}

void answer(t_outlet *out, std::initializer_list<t_atom> atoms)
{
    // The elements of an initializer list are const; the vector provides a writable array for the
    // call.
    std::vector<t_atom> av(atoms);
    outlet_anything(out, sym<"window">(), short(av.size()), av.data());
}

using kiv::atoms::longAtom;
using kiv::atoms::symAtom;

// Takes a position with a size and replies with edges: left, top, right, bottom.
void answerRect(t_outlet *out, symbol *word, const t_rect &r)
{
    const ws::IntRect i = ws::answerRect(r.x, r.y, r.width, r.height);
    answer(out, {symAtom(word), longAtom(i.left), longAtom(i.top), longAtom(i.right), longAtom(i.bottom)});
}

void get(t_jwind *x, ws::Word word)
{
    t_outlet *out = thispatcherOutlet();
    if (!out)
        return;
    kiv::KivTopLevelWindow *w = x->window;
    auto pick = [](bool on, symbol *yes, symbol *no) { return symAtom(on ? yes : no); };
    t_rect r{};
    switch (word) {
    case ws::Word::getflags: {
        const int style = w->getDesktopWindowStyleFlags();
        // The words come in a fixed order, one from each pair, for example "window flags grow
        // close zoom nofloat minimize". Floating is read from the window's own field, the others
        // from its style bits.
        answer(out, {symAtom(sym<"flags">()),
                     pick(style & juce::ComponentPeer::windowIsResizable, sym<"grow">(), sym<"nogrow">()),
                     pick(style & juce::ComponentPeer::windowHasCloseButton, sym<"close">(), sym<"noclose">()),
                     pick(style & juce::ComponentPeer::windowHasMaximiseButton, sym<"zoom">(), sym<"nozoom">()),
                     pick(w->floating, sym<"float">(), sym<"nofloat">()),
                     pick(style & juce::ComponentPeer::windowHasMinimiseButton, sym<"minimize">(),
                          sym<"nominimize">())});
        break;
    }
    case ws::Word::gettitle:
        answer(out, {pick(!w->noTitleBar, sym<"title">(), sym<"notitle">())});
        break;
    case ws::Word::getsize:
        // Without an owner, or when the rectangle cannot be read, no reply is sent at all rather
        // than one made of zeros. The two cases below do the same.
        if (x->owner && patcherview_get_rect(x->owner, &r) == KERNEL_ERR_NONE)
            answerRect(out, sym<"size">(), r);
        break;
    case ws::Word::getwindowrect:
        if (x->owner && object_attr_get_rect(x->owner, sym<"windowrect">(), &r) == KERNEL_ERR_NONE)
            answerRect(out, sym<"windowrect">(), r);
        break;
    case ws::Word::getvisiblecanvasrect:
        if (x->owner && object_attr_get_rect(x->owner, sym<"visiblecanvasrect">(), &r) == KERNEL_ERR_NONE)
            answerRect(out, sym<"visiblecanvasrect">(), r);
        break;
    default:
        break;
    }
}

void windowM(t_jwind *x, symbol *, long argc, t_atom *argv)
{
    if (!x || !x->window)
        return;
    const ws::Action act = ws::interpret(pendingOf(x), argc, argv);
    switch (act.kind) {
    case ws::Action::constrain:
        // An empty frame makes these limits count for the whole window: a minimum width of 200
        // stays 200, where constraincontent would add the frame's width.
        setLimits(x->window, act.limits, {});
        break;
    case ws::Action::constraincontent:
        setLimits(x->window, act.limits, frameOf(x->window));
        break;
    case ws::Action::exec:
        exec(x);
        break;
    case ws::Action::get:
        get(x, act.word);
        break;
    // Words that need no further action and malformed messages both end here without any report.
    case ws::Action::none:
    case ws::Action::bad:
        break;
    }
}

// Gathers the window's present state and leaves the writing to ws::writeScript. Flag words still
// waiting for exec are not included.
void savewindowM(t_jwind *x, void *binbuf, symbol *receiver)
{
    if (!x || !x->window || !binbuf || !receiver)
        return;
    kiv::KivTopLevelWindow *w = x->window;
    ws::ScriptState s{};
    s.grow = object_attr_getchar(x, sym<"hasgrow">()) != 0;
    s.close = w->hasClose != 0;
    s.zoom = w->hasZoom != 0;
    s.floating = w->floating != 0;
    s.menu = x->hasmenu != 0;
    s.minimize = w->hasMinimise != 0;
    s.titleBar = !w->noTitleBar;
    std::copy(std::begin(x->contentconstraints), std::end(x->contentconstraints), s.content);
    s.hasConstrainer = w->getConstrainer() != nullptr;
    // These numbers include any frame that constraincontent added, which is why the content limits
    // are passed on separately above.
    s.constrainer = {w->constrainer.getMinimumWidth(), w->constrainer.getMinimumHeight(),
                     w->constrainer.getMaximumWidth(), w->constrainer.getMaximumHeight()};
    t_rect r{};
    // When the owner cannot supply its rectangle, the desktop window's bounds stand in for it.
    if (!x->owner || patcherview_get_rect(x->owner, &r) != KERNEL_ERR_NONE) {
        const juce::Rectangle<int> b = w->getBounds();
        r = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    }
    s.rect[0] = r.x;
    s.rect[1] = r.y;
    s.rect[2] = r.width;
    s.rect[3] = r.height;
    ws::writeScript(binbuf, receiver, s);
}

} // namespace

namespace kiv::wind {

void addSettingsMethods(t_class *c)
{
    class_addmethod(c, as_method(windowM), "window", A_GIMME, 0);
    // A_CANT keeps patch messages from reaching this method, whose first argument is a raw
    // pointer; it can only be called from code.
    class_addmethod(c, as_method(savewindowM), "savewindow", A_CANT, 0);
}

} // namespace kiv::wind
