// The window object "jwind": its class, creation and freeing, attributes,
// the window protocol and the functions that reach the windows without a
// window object. Closing and saving are in jwind_close.cpp, the stacking
// order and activation in jwind_stack.cpp, the `window` words in
// jwind_settings.cpp.
#include "jpatcherlib/windows/jwind_private.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/attr_answer.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/class_reg.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;
using kiv::wind::asWind;

namespace {

// Null until makeClass has finished. asWind, windAt and jwind_new all treat null as there being no
// window objects yet.
t_class *s_class = nullptr;
std::atomic<long> s_lockactive{0};

#define WIND(o) reinterpret_cast<t_jwind *>(o)

// Packs an integer into the pointer that protocol methods return.
void *answer(t_atom_long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// The window object of a top-level window of the GUI library, or null.
t_jwind *windAt(long index)
{
    // The library's list can change between a count and this call, so the index is checked again
    // here.
    if (!s_class || index < 0 || index >= juce::TopLevelWindow::getNumTopLevelWindows())
        return nullptr;
    // The list also holds windows of other kinds. Those fail the cast and give null, so callers
    // have to test every result.
    auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(int(index)));
    return w ? asWind(w->windowObject) : nullptr;
}

// Null when the window has gone or has no peer, that is, when it is not on the desktop.
void *nativeHandle(t_jwind *x)
{
    juce::ComponentPeer *peer = x && x->window ? x->window->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

// Position and size are rounded separately: x 10.5 with width 20.4 becomes 11 and 20.
juce::Rectangle<int> roundedRect(double x, double y, double w, double h)
{
    using kiv::wind::roundHalfUp;
    return {int(roundHalfUp(x)), int(roundHalfUp(y)), int(roundHalfUp(w)), int(roundHalfUp(h))};
}

// ---- attributes ----

using kiv::attranswer::getLong;
using kiv::attranswer::getObj;

// Shared guard of the setters: true when there is no window to change or no value to take.
bool noValue(t_jwind *x, long ac, t_atom *av) { return !x->window || ac < 1 || !av; }

// Without a window it reports -1, not a false flag. The caller's `v` is evaluated before this
// test, which is why the getters check x->window in the argument too.
t_atom_long flagAnswer(t_jwind *x, long *ac, t_atom **av, bool v)
{
    return x->window ? getLong(ac, av, v ? 1 : 0) : -1;
}

// Answers a list of doubles through the usual getter convention: atom_alloc_array uses the array
// passed in or provides one, which the caller then frees. A return of -1 means that nothing was
// written.
t_atom_long doublesAnswer(long *ac, t_atom **av, std::initializer_list<double> values)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(long(values.size()), ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    long i = 0;
    for (double v : values)
        atom_setfloat(*av + i++, v);
    *ac = long(values.size());
    return 0;
}

// The owner's attribute of the same name, read and written as it is.
template <kiv::box::Literal Name>
t_atom_long forwardGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    // There is no copy of these values in the window object, so without an owner there is nothing
    // to answer.
    if (!x->owner || !ac || !av)
        return -1;
    return kiv::attranswer::copyOf(x->owner, sym<Name>(), ac, av);
}

// The value goes straight into the owner's attribute. For "title" and "dirty" the visible window
// follows when the owner's change notice reaches notifyM.
template <kiv::box::Literal Name>
t_atom_long forwardSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av) || !x->owner)
        return -1;
    return object_attr_setvalueof(x->owner, sym<Name>(), ac, av) == KERNEL_ERR_NONE ? 0 : -1;
}

t_atom_long hasgrowGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    return flagAnswer(x, ac, av, x->window && x->window->isResizable());
}
t_atom_long hasgrowSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    // The second argument turns off the library's corner resizer; only the borders are used for
    // resizing.
    x->window->setResizable(atom_getlong(av) != 0, false);
    return 0;
}

t_atom_long hastitlebarGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    return flagAnswer(x, ac, av, x->window && !x->window->noTitleBar);
}
// The flag is stored inverted, as noTitleBar. Setting the current value returns early, which
// avoids a needless rebuild of the desktop window.
t_atom_long hastitlebarSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    // Must be read before the rebuild, which can change the active window.
    t_object *before = kiv::wind::kivActiveWindow();
    char titled = atom_getlong(av) ? 1 : 0;
    if (titled == (x->window->noTitleBar ? 0 : 1))
        return 0;
    x->window->noTitleBar = titled ? 0 : 1;
    x->window->recreateDesktopWindow();
    // The rebuilt window comes to the front; the one that was active stays there.
    if (before && before != &x->ob && asWind(before))
        object_method(before, sym<"bringtofront">());
    return 0;
}

// Title-bar buttons, floating and HUD: stored in the desktop window, which
// is rebuilt to show them.
template <char kiv::KivTopLevelWindow::*Field>
t_atom_long windowFlagGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    // Field is a pointer to member, so one getter and one setter serve all these flags.
    return flagAnswer(x, ac, av, x->window && x->window->*Field);
}
template <char kiv::KivTopLevelWindow::*Field, bool OnlyOnChange>
t_atom_long windowFlagSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    char v = atom_getlong(av) ? 1 : 0;
    // With OnlyOnChange, setting the same value again costs no rebuild. Of the flags registered
    // below, only "floating" uses it; the others rebuild on every set.
    if (OnlyOnChange && x->window->*Field == v)
        return 0;
    x->window->*Field = v;
    x->window->recreateDesktopWindow();
    return 0;
}

t_atom_long fullscreenGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    return flagAnswer(x, ac, av, x->window && x->window->isFullScreen());
}
t_atom_long fullscreenSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    // Goes through the window's own setReallyFullScreen, while "zoomed" uses the library's
    // setFullScreen.
    x->window->setReallyFullScreen(atom_getlong(av) != 0);
    return 0;
}

// Maximising a window on X11 is the document window's full-screen state
// (the title bar's maximise button does the same).
t_atom_long zoomedGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    return flagAnswer(x, ac, av, x->window && x->window->isFullScreen());
}
t_atom_long zoomedSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    x->window->setFullScreen(atom_getlong(av) != 0);
    return 0;
}

t_atom_long minimizedGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    return flagAnswer(x, ac, av, x->window && x->window->isMinimised());
}
t_atom_long minimizedSet(t_jwind *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    x->window->setMinimised(atom_getlong(av) != 0);
    return 0;
}

t_atom_long sizeGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    // Unlike the flags, size and rect answer zeros without a window, so the caller still gets the
    // expected number of values.
    if (!x->window)
        return doublesAnswer(ac, av, {0.0, 0.0});
    return doublesAnswer(ac, av, {double(x->window->getWidth()), double(x->window->getHeight())});
}
t_atom_long sizeSet(t_jwind *x, void *, long ac, t_atom *av)
{
    // Both width and height are needed; a single value is refused and changes nothing.
    if (!x->window || ac < 2 || !av)
        return -1;
    x->window->setSize(int(kiv::wind::roundHalfUp(atom_getfloat(av))),
                       int(kiv::wind::roundHalfUp(atom_getfloat(av + 1))));
    return 0;
}

t_atom_long rectGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    if (!x->window)
        return doublesAnswer(ac, av, {0.0, 0.0, 0.0, 0.0});
    // These are the bounds of the whole window component, in the same terms that rectSet and
    // setrectM take.
    auto b = x->window->getBounds();
    return doublesAnswer(ac, av, {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())});
}
t_atom_long rectSet(t_jwind *x, void *, long ac, t_atom *av)
{
    // All four values are required, in the order x, y, width, height.
    if (!x->window || ac < 4 || !av)
        return -1;
    x->window->setBounds(
        roundedRect(atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)));
    return 0;
}

t_atom_long nextGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    t_jwind *n = kiv::wind::stackNext(x);
    // A window without a neighbour on this side gives -1 and leaves the outputs alone.
    return n ? getObj(ac, av, n) : -1;
}
t_atom_long prevGet(t_jwind *x, void *, long *ac, t_atom **av)
{
    t_jwind *p = kiv::wind::stackPrev(x);
    return p ? getObj(ac, av, p) : -1;
}

// Answers 1 for every window, whatever the stored "hasmenu" field says.
t_atom_long reallyhasmenuGet(t_jwind *, void *, long *ac, t_atom **av) { return getLong(ac, av, 1); }

// ---- the window protocol ----

void visM(t_jwind *x, long)
{
    if (!x->window)
        return;
    // A window that is shown again must stop counting as closing, otherwise iterateM would go on
    // skipping it. The stacking order is updated last, once the window is visible.
    kiv::wind::forgetClosing(x);
    x->window->makeVisible();
    kiv::wind::broughtToFront(x);
}

void invisM(t_jwind *x, long flag)
{
    if (x->window)
        x->window->makeInvisible(flag);
}

// The answer is -1 on success and null when there is no window or no place for the result, the
// same convention as setrectM.
void *getrectM(t_jwind *x, t_rect *r)
{
    if (!x->window || !r)
        return nullptr;
    auto b = x->window->getBounds();
    *r = t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    return answer(-1);
}

void *setrectM(t_jwind *x, t_rect *r)
{
    if (!x->window || !r)
        return nullptr;
    x->window->setBounds(roundedRect(r->x, r->y, r->width, r->height));
    return answer(-1);
}

void *focusonvisM(t_jwind *) { return answer(1); }
void *paintsbackgroundM(t_jwind *) { return answer(1); }

void getcomponentpeerM(t_jwind *x, juce::ComponentPeer **peer)
{
    if (peer)
        *peer = x->window ? x->window->getPeer() : nullptr;
}

void *getsyswindM(t_jwind *x) { return nativeHandle(x); }
void *getwindM(t_jwind *x) { return x; }
// "getassoc" answers the command target, which jwind_new sets to the owner but which is a
// separate, writable attribute.
void *getassocM(t_jwind *x) { return x->commandtarget; }
void *getownerM(t_jwind *x) { return x->owner; }

void repaintM(t_jwind *x)
{
    // Nothing is painted here. Requests made before the queue runs merge into a single call of
    // repaintTask.
    if (x->repaintqelem)
        qelem_set(x->repaintqelem);
}

// Runs later from the queue, so the window has to be tested again.
void repaintTask(t_jwind *x)
{
    if (x->window)
        x->window->repaint();
}

// Called with doubles: senders call the method found by name with this
// signature (object_method passes pointer-sized arguments only).
void canvastoscreenM(t_jwind *x, double cx, double cy, long *sx, long *sy)
{
    // The point is rounded before it is converted. Without a window the rounded point is returned
    // unconverted, so the outputs are set in either case.
    juce::Point<int> p(int(kiv::wind::roundHalfUp(cx)), int(kiv::wind::roundHalfUp(cy)));
    if (x->window)
        p = x->window->localPointToGlobal(p);
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
}

// The way back keeps fractions, since it converts as float and does not round. The null source in
// getLocalPoint stands for screen coordinates.
void screentocanvasM(t_jwind *x, long sx, long sy, double *cx, double *cy)
{
    juce::Point<float> p{float(sx), float(sy)};
    if (x->window)
        p = x->window->getLocalPoint(nullptr, p);
    if (cx)
        *cx = p.x;
    if (cy)
        *cy = p.y;
}

void scrolltoM(t_jwind *x, void *point, long flag)
{
    // Scrolling belongs to the owner. The flag is packed as a pointer because object_method
    // carries pointer-sized arguments.
    if (x->owner)
        object_method(x->owner, sym<"scrollto">(), point, answer(flag));
}

// Receives the owner's notices thanks to the attachment made in jwind_new. Anything but a changed
// attribute of the owner is ignored, and of those only "dirty" and "title" alter the window.
void *notifyM(t_jwind *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->window || sender != x->owner || msg != sym<"attr_modified">() || !data)
        return nullptr;
    // For this notice `data` is the attribute object, which is asked for its name.
    auto *name = static_cast<symbol *>(object_method(data, sym<"getname">()));
    if (name == sym<"dirty">())
        x->window->updateDirty();
    else if (name == sym<"title">())
        x->window->updateTitle();
    return nullptr;
}

void *closeM(t_jwind *x, symbol *, long, t_atom *) { return answer(jwind_close(&x->ob)); }
// "imbed" is registered with this function too, so both messages raise the count.
void retainM(t_jwind *x) { ++x->refcount; }
// Only lowers the count; reaching zero triggers nothing here.
void releaseM(t_jwind *x) { --x->refcount; }

// Public messages may carry a menu item number for the window menu's
// reporting; the menu bar comes with the menus and the number is ignored
// until then.
void minimizeM(t_jwind *x, symbol *, long, t_atom *)
{
    // Hidden and floating windows are left as they are. The "minimized" attribute does not make
    // this distinction.
    if (x->window && x->window->isVisible() && !x->window->floating)
        x->window->setMinimised(true);
}

void restoreM(t_jwind *x, symbol *, long, t_atom *)
{
    if (x->window)
        x->window->setMinimised(false);
}

// The platform's zoom toggles between the user's size and the maximised one.
void zoomwindowM(t_jwind *x, symbol *, long, t_atom *)
{
    if (x->window)
        x->window->setFullScreen(!x->window->isFullScreen());
}

void refreshM(t_jwind *x, symbol *, long, t_atom *)
{
    if (!x->window)
        return;
    // Tells the whole component tree to take up its look again; the repaint then makes the result
    // visible.
    x->window->sendLookAndFeelChange();
    x->window->repaint();
}

void bringtofrontM(t_jwind *x) { kiv::wind::bringToFront(x); }
// Same effect as bringtofrontM but with the symbol, count and atoms that an A_GIMME method
// receives. sendtobackM and sendwindowtobackM form the same kind of pair.
void selectwindowM(t_jwind *x, symbol *, long, t_atom *) { kiv::wind::bringToFront(x); }

void sendtobackM(t_jwind *x) { kiv::wind::sendBehind(x, kiv::wind::stackBottom()); }
void sendwindowtobackM(t_jwind *x, symbol *, long, t_atom *) { sendtobackM(x); }

// asWind turns an object that is not a window into null before it is passed on.
void sendbehindM(t_jwind *x, t_object *other) { kiv::wind::sendBehind(x, asWind(other)); }

void previouswindowM(t_jwind *x, symbol *, long, t_atom *)
{
    t_jwind *w = kiv::wind::stackPrev(x);
    // At the front end of the stack it wraps round. With A, B, C from front to back, calling this
    // on A brings C forward and gives C, A, B.
    if (!w)
        w = kiv::wind::stackBottom();
    if (w)
        kiv::wind::bringToFront(w);
}

// Moves this window to the back and its successor to the front. With A, B, C from front to back,
// calling it on A gives B, C, A.
void nextwindowM(t_jwind *x, symbol *, long, t_atom *)
{
    // The successor must be found before anything moves, because sending x to the back changes its
    // neighbours. From the bottom window it wraps to the top one.
    t_jwind *w = kiv::wind::stackNext(x);
    if (!w)
        w = kiv::wind::stackTop();
    if (!w)
        return;
    kiv::wind::sendBehind(x, kiv::wind::stackBottom());
    kiv::wind::bringToFront(w);
}

void updatecomponentM(t_jwind *x)
{
    if (x->window)
        x->window->updateComponent();
}

void movetomainscreenM(t_jwind *x)
{
    if (!x->window)
        return;
    const auto &displays = juce::Desktop::getInstance().getDisplays().displays;
    if (displays.isEmpty())
        return;
    // Places the window 100 pixels right of and below the corner of the first display's usable
    // area: a corner at 0, 30 gives 100, 130.
    x->window->setTopLeftPosition(displays.getReference(0).userArea.getTopLeft() + juce::Point<int>(100, 100));
}

void moveifoffdisplayM(t_jwind *x)
{
    if (x->window)
        x->window->moveIfOffDisplay();
}

void topmostM(t_jwind *x, symbol *, long flag)
{
    if (x->window)
        x->window->setTopmost(flag != 0);
}

void fullscreenM(t_jwind *x, symbol *, long flag)
{
    if (x->window)
        x->window->setReallyFullScreen(flag != 0);
}

// Depends only on the window's close button flag; unsaved changes play no part in the answer.
void *cancloseM(t_jwind *x) { return answer(x->window && x->window->hasClose ? 1 : 0); }
void *saveM(t_jwind *x) { return answer(jwind_save(&x->ob)); }
void *saveasM(t_jwind *x) { return answer(jwind_saveas(&x->ob)); }

// ---- class operations (called without a window object) ----

using IterateFn = void *(*)(t_object *owner, void *arg, t_object *window);

// Calls `fn` with owner, `arg` and window until one call returns something other than null, and
// passes that result on. Windows without an owner or in the course of closing are left out.
void *iterateM(void *, method fn, void *arg)
{
    if (!fn)
        return nullptr;
    // Counting down keeps the lower indexes unchanged if the callback removes the current window;
    // windAt rejects an index that has meanwhile gone out of range.
    for (long i = jwind_getcount() - 1; i >= 0; --i) {
        t_jwind *w = windAt(i);
        if (!w || !w->owner || kiv::wind::isClosing(w))
            continue;
        if (void *r = reinterpret_cast<IterateFn>(fn)(w->owner, arg, &w->ob))
            return r;
    }
    return nullptr;
}

void *withnativehandleM(void *, void *handle)
{
    for (long i = 0, n = jwind_getcount(); i < n; ++i) {
        t_jwind *w = windAt(i);
        if (!w)
            continue;
        void *h = nullptr;
        // An owner that answers "getnativewind" supplies the handle itself, through the pointer
        // argument. Only otherwise is the handle of the window's own peer compared.
        if (kiv::wind::ownerAnswers(w->owner, sym<"getnativewind">()))
            object_method(w->owner, sym<"getnativewind">(), &h);
        else
            h = nativeHandle(w);
        if (h == handle)
            return w;
    }
    return nullptr;
}

void freeM(t_jwind *x) { jwind_free(&x->ob); }

using Reg = kiv::windows::AttrReg;

#define OFF(f) offsetof(t_jwind, f)
#define M(f) as_method(f)
using Top = kiv::KivTopLevelWindow;

// Registers the attributes and messages of the class. Entries made with `off` name a field of
// t_jwind by its offset, while those made with `val` run the getter and setter given.
void makeClass()
{
    t_class *c = class_new("jwind", as_method(jwind_new), as_method(freeM), sizeof(t_jwind), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(OFF(obex)));
    const long RO = 0x202; // read-only for the user and for the setter
    Reg r{c};
    r.off("refcount", "long", OFF(refcount));
    r.off("active", "char", OFF(active));
    // The public name "assoc" maps to the `owner` field. It is read-only, since the attachment
    // made in jwind_new is tied to that owner.
    r.off("assoc", "object", OFF(owner), nullptr, RO);
    r.off("commandtarget", "object", OFF(commandtarget));
    r.val("hashorizscroll", "char", M(forwardGet<"hashorizscroll">), M(forwardSet<"hashorizscroll">));
    r.val("hasvertscroll", "char", M(forwardGet<"hasvertscroll">), M(forwardSet<"hasvertscroll">));
    r.val("visible", "char", M(forwardGet<"visible">), M(forwardSet<"visible">));
    r.val("title", "symbol", M(forwardGet<"title">), M(forwardSet<"title">));
    r.val("dirty", "char", M(forwardGet<"dirty">), M(forwardSet<"dirty">));
    r.val("listwindow", "char", M(forwardGet<"listwindow">), M(forwardSet<"listwindow">));
    r.val("filepath", "symbol", M(forwardGet<"filepath">), M(forwardSet<"filepath">));
    r.val("hasgrow", "char", M(hasgrowGet), M(hasgrowSet));
    r.val("hastitlebar", "char", M(hastitlebarGet), M(hastitlebarSet));
    r.val("haszoom", "char", M(windowFlagGet<&Top::hasZoom>), M((windowFlagSet<&Top::hasZoom, false>)));
    r.val("hasminimize", "char", M(windowFlagGet<&Top::hasMinimise>), M((windowFlagSet<&Top::hasMinimise, false>)));
    r.val("hasclose", "char", M(windowFlagGet<&Top::hasClose>), M((windowFlagSet<&Top::hasClose, false>)));
    r.val("floating", "char", M(windowFlagGet<&Top::floating>), M((windowFlagSet<&Top::floating, true>)));
    r.val("ishud", "char", M(windowFlagGet<&Top::hud>), M((windowFlagSet<&Top::hud, false>)));
    r.val("fullscreen", "char", M(fullscreenGet), M(fullscreenSet));
    r.val("zoomed", "char", M(zoomedGet), M(zoomedSet));
    r.val("minimized", "char", M(minimizedGet), M(minimizedSet));
    r.val("size", "float64", M(sizeGet), M(sizeSet));
    r.val("rect", "float64", M(rectGet), M(rectSet));
    r.val("next", "object", M(nextGet), nullptr, RO);
    r.val("prev", "object", M(prevGet), nullptr, RO);
    r.off("hasmenu", "char", OFF(hasmenu));
    r.val("reallyhasmenu", "char", M(reallyhasmenuGet), nullptr, RO);

    // The type must match the function's signature: A_GIMME methods receive a symbol, a count and
    // atoms, whereas A_CANT ones receive plain C arguments from code. A mismatch is not caught by
    // the compiler, because as_method drops the signature.
    class_addmethod(c, M(visM), "vis", A_CANT, 0);
    class_addmethod(c, M(invisM), "invis", A_CANT, 0);
    class_addmethod(c, M(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, M(setrectM), "setrect", A_CANT, 0);
    class_addmethod(c, M(focusonvisM), "focusonvis", A_CANT, 0);
    class_addmethod(c, M(paintsbackgroundM), "paintsbackground", A_CANT, 0);
    class_addmethod(c, M(getcomponentpeerM), "getcomponentpeer", A_CANT, 0);
    class_addmethod(c, M(getsyswindM), "getsyswind", A_CANT, 0);
    class_addmethod(c, M(getwindM), "getwind", A_CANT, 0);
    class_addmethod(c, M(getassocM), "getassoc", A_CANT, 0);
    class_addmethod(c, M(getownerM), "getowner", A_CANT, 0);
    class_addmethod(c, M(repaintM), "repaint", A_CANT, 0);
    class_addmethod(c, M(canvastoscreenM), "canvastoscreen", A_CANT, 0);
    class_addmethod(c, M(screentocanvasM), "screentocanvas", A_CANT, 0);
    class_addmethod(c, M(scrolltoM), "scrollto", A_CANT, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(closeM), "close", A_GIMME, 0);
    class_addmethod(c, M(retainM), "retain", A_CANT, 0);
    class_addmethod(c, M(retainM), "imbed", A_CANT, 0);
    class_addmethod(c, M(releaseM), "release", A_CANT, 0);
    class_addmethod(c, M(minimizeM), "minimize", A_GIMME, 0);
    class_addmethod(c, M(restoreM), "restore", A_GIMME, 0);
    class_addmethod(c, M(zoomwindowM), "zoomwindow", A_GIMME, 0);
    class_addmethod(c, M(refreshM), "refresh", A_GIMME, 0);
    class_addmethod(c, M(selectwindowM), "selectwindow", A_GIMME, 0);
    class_addmethod(c, M(bringtofrontM), "bringtofront", A_CANT, 0);
    class_addmethod(c, M(sendwindowtobackM), "sendwindowtoback", A_GIMME, 0);
    class_addmethod(c, M(sendtobackM), "sendtoback", A_CANT, 0);
    class_addmethod(c, M(sendbehindM), "sendbehind", A_CANT, 0);
    class_addmethod(c, M(previouswindowM), "previouswindow", A_GIMME, 0);
    class_addmethod(c, M(nextwindowM), "nextwindow", A_GIMME, 0);
    class_addmethod(c, M(updatecomponentM), "updatecomponent", A_CANT, 0);
    class_addmethod(c, M(movetomainscreenM), "movetomainscreen", A_CANT, 0);
    class_addmethod(c, M(moveifoffdisplayM), "moveifoffdisplay", A_CANT, 0);
    class_addmethod(c, M(topmostM), "topmost", A_CANT, 0);
    class_addmethod(c, M(fullscreenM), "fullscreen", A_CANT, 0);
    class_addmethod(c, M(cancloseM), "canclose", A_CANT, 0);
    class_addmethod(c, M(saveM), "save", A_CANT, 0);
    class_addmethod(c, M(saveasM), "saveas", A_CANT, 0);
    class_addmethod(c, M(kiv::wind::closeAll), "closeall", A_CANT, 0);
    class_addmethod(c, M(iterateM), "iterate", A_CANT, 0);
    class_addmethod(c, M(withnativehandleM), "withnativehandle", A_CANT, 0);
    kiv::wind::addSettingsMethods(c);
    class_register(CLASS_NOBOX, c);
    // Assigned last, so the class becomes visible to asWind and jwind_new only when it is
    // complete.
    s_class = c;
}

} // namespace

namespace kiv::wind {

// The gate between plain objects and t_jwind: null, a wrong magic or another class all give null.
// The magic is tested before the class is asked for.
t_jwind *asWind(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class ? WIND(x) : nullptr;
}

t_class *windClass() { return s_class; }

// Halves go upwards for negative values too: 2.5 gives 3 and -2.5 gives -2. The small extra term
// lifts values that lie a hair below a half, so 2.49999999 also gives 3.
long roundHalfUp(double v) { return long(std::floor(v + 1.5e-8 + 0.5)); }

void titleBarClicked(t_jwind *x, double xpos, double ypos)
{
    // Owners need not handle title bar clicks. The test also makes sure that the method looked up
    // below exists.
    if (!x || !ownerAnswers(x->owner, sym<"atbclick">()))
        return;
    using AtbFn = void *(*)(t_object *, double, double);
    // Called through a typed pointer because the coordinates are doubles, which object_method does
    // not pass.
    reinterpret_cast<AtbFn>(object_getmethod(x->owner, sym<"atbclick">()))(x->owner, xpos, ypos);
}

} // namespace kiv::wind

extern "C" {

void jwind_initclass(void)
{
    static std::once_flag once;
    // However often initialisation is requested, the class is built once.
    std::call_once(once, makeClass);
}

// Creates the window object and its desktop window for the owner in the first atom. Returns null
// if the owner or class is missing or the window cannot be built.
t_object *jwind_new(symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv) || !s_class)
        return nullptr;
    auto *owner = static_cast<t_object *>(atom_getobj(argv));
    auto *x = static_cast<t_jwind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    object_register(CLASS_NOBOX, symbol_unique(), x);
    x->owner = owner;
    x->commandtarget = owner;
    // Set to null before the desktop window is constructed. The constructor receives this object,
    // and the protocol methods rely on null to mean that there is no window yet.
    x->window = nullptr;
    x->refcount = 0;
    x->pendingflagcount = 0;
    x->pendinggeometrykind = kiv::wind::kPendingNone;
    x->hasmenu = 1;
    x->active = 0;
    for (int32_t &c : x->contentconstraints)
        c = 0;
    x->repaintqelem = qelem_new(x, as_method(repaintTask));
    // Makes the owner's notices arrive in notifyM; jwind_free undoes it.
    object_attach_byptr_register(x, owner, CLASS_NOBOX);

    double r[4] = {0, 0, 0, 0};
    // Counts as a saved rectangle only if all four numbers are delivered.
    bool haveRect = object_attr_getdouble_array(owner, sym<"windowrect">(), 4, r) == 4;
    try {
        x->window = new kiv::KivTopLevelWindow(&x->ob, owner);
    } catch (...) {
        x->window = nullptr;
    }
    if (!x->window) {
        // Cleanup runs through jwind_free, which frees the queue element, detaches from the owner
        // and accepts a null window.
        object_free(x);
        return nullptr;
    }
    if (haveRect) {
        // A saved position gives up the cascade; a rectangle at 0, 0 only
        // brings its size. A size of nothing keeps the window's own.
        juce::Rectangle<int> b = roundedRect(r[0], r[1], r[2], r[3]);
        // For example, 50, 60, 0, 0 moves the window and keeps its width and height, while 0, 0,
        // 400, 300 resizes it and keeps its place.
        if (b.getWidth() < 1)
            b.setWidth(x->window->getWidth());
        if (b.getHeight() < 1)
            b.setHeight(x->window->getHeight());
        if (r[0] != 0 || r[1] != 0)
            x->window->setBounds(b);
        else
            x->window->setSize(b.getWidth(), b.getHeight());
    }
    return &x->ob;
}

// Takes the object out of everything that refers to it before the desktop window is deleted. The
// order of the steps matters.
void jwind_free(t_object *w)
{
    t_jwind *x = asWind(w);
    if (!x)
        return;
    // Freed first, so no queued repaintTask can run on an object that is going away.
    if (x->repaintqelem) {
        qelem_free(x->repaintqelem);
        x->repaintqelem = nullptr;
    }
    jmenu_cleartargetwind(&x->ob);
    // The window leaves the stack and the closing list before the active window is checked again.
    kiv::wind::stackForget(x);
    kiv::wind::forgetClosing(x);
    jwind_checkactive(&x->ob);
    if (x->owner)
        object_detach_byptr(x, x->owner);
    // Dropped without being freed, since the command target is not owned by the window.
    x->commandtarget = nullptr;
    // Callbacks of the window while it goes find no window here.
    kiv::KivTopLevelWindow *window = x->window;
    x->window = nullptr;
    delete window;
    // Cleared only after the delete, so code running while the window is destroyed can still reach
    // the owner.
    x->owner = nullptr;
}

// Counts all top-level windows of the library, including those without a window object.
// jwind_getat can therefore return null for an index below this count.
long jwind_getcount(void) { return s_class ? juce::TopLevelWindow::getNumTopLevelWindows() : 0; }

t_object *jwind_getat(long index) { return reinterpret_cast<t_object *>(windAt(index)); }

// Null also when the active window belongs to the library but has no valid window object.
t_object *jwind_getactive(void)
{
    if (!s_class)
        return nullptr;
    auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(juce::TopLevelWindow::getActiveTopLevelWindow());
    return w && asWind(w->windowObject) ? w->windowObject : nullptr;
}

symbol *jwind_nextuntitled(void)
{
    static std::atomic<long> s_untitled{0};
    char name[32];
    // Numbers run on for the life of the process, starting with "Untitled1", and are not reused.
    // The atomic increment gives concurrent callers different names.
    std::snprintf(name, sizeof name, "Untitled%ld", ++s_untitled);
    return gensym(name);
}

// Asks each window by message for its system handle. A null handle is refused beforehand, because
// it would match every window that is not on the desktop.
t_object *jwind_fromsyswind(void *handle)
{
    if (!handle)
        return nullptr;
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = windAt(i))
            if (object_method(w, sym<"getsyswind">()) == handle)
                return &w->ob;
    return nullptr;
}

void jwind_notifyprocessactive(long flag)
{
    // Each owner is told through its "processactive" message; windows without an owner are passed
    // over.
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = windAt(i))
            if (w->owner)
                object_method(w->owner, sym<"processactive">(), answer(flag));
}

void jwind_setrenderingengine(long index)
{
    // The rendering engine is a property of the peer, so a window that has none at this moment is
    // not affected.
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = windAt(i))
            if (w->owner && w->window)
                if (auto *peer = w->window->getPeer())
                    peer->setCurrentRenderingEngine(int(index));
}

// Hides the desktop components whose peer is marked temporary, such as popup menus. They are not
// deleted, as they belong to whoever made them.
void jwind_close_temporaries(void)
{
    if (!s_class)
        return;
    auto &desktop = juce::Desktop::getInstance();
    // Goes from the end because hiding a component can take it, and others, off the desktop list.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (juce::Component *c = desktop.getComponent(i))
            if (auto *peer = c->getPeer())
                if (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary)
                    c->setVisible(false);
}

void jwind_setlockactivewindow(long flag) { s_lockactive = flag; }

} // extern "C"
