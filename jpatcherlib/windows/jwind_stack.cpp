// The stacking order of the window objects and activation. The order is our
// own front-to-back list: X11 without a window manager does not raise a
// window on request, and the order must be known without asking the server.
// Changes are applied to the native windows with the peers' toFront and
// toBehind.
#include "jpatcherlib/windows/jwind_private.h"

#include <algorithm>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/obj.h"

using kiv::box::sym;

namespace {

// Front first. Every window object is in it from its first coming to the
// front until it is freed; hidden ones are skipped by the walks.
std::vector<t_jwind *> s_order;

bool showing(const t_jwind *x) { return x && x->window && x->window->isOnDesktop() && x->window->isVisible(); }

std::vector<t_jwind *>::iterator find(t_jwind *x) { return std::find(s_order.begin(), s_order.end(), x); }

// Puts one native window directly behind another. The GUI library's X11
// peer restacks the window it is given beneath itself (the reverse of what
// toBehind promises), so the call goes to the window in front. It also
// un-minimises the peer called: never called on a minimised one.
// Windows already stacked so are left alone.
void placeBehind(juce::ComponentPeer *behind, juce::ComponentPeer *front)
{
    if (behind && front && behind != front && !front->isMinimised() && !kiv::ui::nativeStackedAbove(front, behind))
        kiv::ui::restackBeneath(behind, front);
}

// Makes the native windows stack as the list says, below the front-most.
// Minimised windows keep out of it.
void applyOrder()
{
    juce::ComponentPeer *front = nullptr;
    for (t_jwind *w : s_order) {
        if (!showing(w))
            continue;
        juce::ComponentPeer *peer = w->window->getPeer();
        if (!peer || peer->isMinimised())
            continue;
        placeBehind(peer, front);
        front = peer;
    }
}

t_object *kivObject() { return static_cast<t_object *>(sym<"kiv">()->thing); }

} // namespace

namespace kiv::wind {

t_object *kivActiveWindow()
{
    t_object *kiv = kivObject();
    return kiv ? static_cast<t_object *>(object_attr_getobj(kiv, sym<"activewindow">())) : nullptr;
}

void activationChanged(t_jwind *x, bool active)
{
    if (!x)
        return;
    t_object *kiv = kivObject();
    if (active) {
        x->active = 1;
        if (kiv)
            object_attr_setobj(kiv, sym<"activewindow">(), x);
        if (x->commandtarget)
            object_method(x->commandtarget, sym<"activate">(), reinterpret_cast<void *>(intptr_t(-1)));
        if (kiv && !(x->window && x->window->floating))
            object_attr_setobj(kiv, sym<"activenonfloatingwindow">(), x);
    } else {
        x->active = 0;
        if (x->commandtarget)
            object_method(x->commandtarget, sym<"activate">(), reinterpret_cast<void *>(intptr_t(0)));
    }
}

void broughtToFront(t_jwind *x)
{
    if (!x)
        return;
    auto it = find(x);
    if (it == s_order.begin() && it != s_order.end())
        return;
    if (it != s_order.end())
        s_order.erase(it);
    s_order.insert(s_order.begin(), x);
    applyOrder();
}

void stackForget(t_jwind *x)
{
    auto it = find(x);
    if (it != s_order.end())
        s_order.erase(it);
}

t_jwind *stackTop()
{
    for (t_jwind *w : s_order)
        if (showing(w))
            return w;
    return nullptr;
}

t_jwind *stackBottom()
{
    for (auto it = s_order.rbegin(); it != s_order.rend(); ++it)
        if (showing(*it))
            return *it;
    return nullptr;
}

t_jwind *stackNext(t_jwind *x)
{
    auto it = find(x);
    if (it == s_order.end())
        return nullptr;
    for (++it; it != s_order.end(); ++it)
        if (showing(*it))
            return *it;
    return nullptr;
}

t_jwind *stackPrev(t_jwind *x)
{
    auto it = find(x);
    if (it == s_order.end())
        return nullptr;
    // Towards the front; past the front-most the walk goes on from the back
    // and ends at x itself.
    for (auto back = std::make_reverse_iterator(it); back != s_order.rend(); ++back)
        if (showing(*back))
            return *back;
    for (auto back = s_order.rbegin(); *back != x; ++back)
        if (showing(*back))
            return *back;
    return nullptr;
}

void sendBehind(t_jwind *x, t_jwind *other)
{
    if (!x || !other || x == other || !x->window || !other->window)
        return;
    placeBehind(x->window->getPeer(), other->window->getPeer());
    auto it = find(x);
    if (it != s_order.end())
        s_order.erase(it);
    auto at = find(other);
    s_order.insert(at == s_order.end() ? at : at + 1, x);
}

void bringToFront(t_jwind *x)
{
    if (!x || !x->window)
        return;
    // The window reports coming to the front itself (broughtToFront); the
    // list is set here too for a window not on the desktop.
    x->window->toFront(true);
    broughtToFront(x);
}

} // namespace kiv::wind

extern "C" {

t_object *jwind_getnext(t_object *w)
{
    t_jwind *x = kiv::wind::asWind(w);
    return x ? reinterpret_cast<t_object *>(kiv::wind::stackNext(x)) : nullptr;
}

t_object *jwind_getprev(t_object *w)
{
    t_jwind *x = kiv::wind::asWind(w);
    return x ? reinterpret_cast<t_object *>(kiv::wind::stackPrev(x)) : nullptr;
}

t_object *jwind_gettopwindow(void) { return reinterpret_cast<t_object *>(kiv::wind::stackTop()); }
t_object *jwind_getbottomwindow(void) { return reinterpret_cast<t_object *>(kiv::wind::stackBottom()); }

void jwind_checkactive(t_object *w)
{
    t_object *kiv = kivObject();
    if (w && kiv && object_attr_getobj(kiv, sym<"activewindow">()) == static_cast<void *>(w))
        object_attr_setobj(kiv, sym<"activewindow">(), nullptr);
}

} // extern "C"
