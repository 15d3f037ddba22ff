// The window object's record and what the window layer's source files
// share: the desktop window (KivTopLevelWindow), the window settings
// messages and the window object itself.
#pragma once

#include <cstdint>

#include "kiv/atom.h"
#include "kiv/jwind.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/types.h"

namespace kiv {
class KivTopLevelWindow;
}

namespace kiv::wind {
// Flag words the `window` message may queue before its `exec`.
inline constexpr int kMaxPendingFlags = 20;

// What the queued geometry applies to.
enum PendingGeometry : char {
    kPendingNone = 0,
    kPendingRect = 1,       // the owner's "rect"
    kPendingWindowRect = 2, // the owner's "windowrect"
};
} // namespace kiv::wind

struct _jwind {
    t_object ob;
    kiv::KivTopLevelWindow *window; // owned; null only while it is being made
    t_object *owner;                // attribute "assoc"
    t_object *commandtarget;        // the view that takes commands and activation
    t_atom_long refcount;           // holders that keep the window: closing hides it
    symbol *pendingflags[kiv::wind::kMaxPendingFlags];
    t_atom pendinggeometry[4]; // x, y, width, height
    t_atom_long pendingflagcount;
    t_qelem *repaintqelem; // one full repaint, however many were asked
    char pendinggeometrykind;
    char hasmenu;
    char active;
    int32_t contentconstraints[4]; // min width, min height, max width, max height; all 0: none
    void *obex;
};
typedef struct _jwind t_jwind;

namespace kiv::wind {

// The record of an object of class "jwind", else null.
t_jwind *asWind(t_object *x);

// The registered class, null before jwind_initclass (and headless).
t_class *windClass();

// A value rounded to the nearest integer, halves upward (v + 1.5e-8).
long roundHalfUp(double v);

// The kiv object's "activewindow" (null without a kiv object).
t_object *kivActiveWindow();

// The desktop window became active (true) or stopped being active (false):
// the active flag, the kiv object's "activewindow" and
// "activenonfloatingwindow", "activate" -1 / 0 to the command target.
void activationChanged(t_jwind *x, bool active);

// The desktop window came to the front (after the GUI library raised it):
// it becomes the front-most entry of the stacking order.
void broughtToFront(t_jwind *x);

// A modified click on the title bar at (x, y): the owner's "atbclick" when
// the owner has that method.
void titleBarClicked(t_jwind *x, double xpos, double ypos);

// The stacking order, front to back, of window objects whose desktop window
// is showing. A window object leaves the order when it is freed.
void stackForget(t_jwind *x); // x is being freed
t_jwind *stackTop();
t_jwind *stackBottom();
t_jwind *stackNext(t_jwind *x); // behind x, or null
t_jwind *stackPrev(t_jwind *x); // in front of x, wrapping from the front to the back

// Puts x directly behind other (both showing, not the same), natively and in
// the order.
void sendBehind(t_jwind *x, t_jwind *other);
// Raises x natively, makes it active and puts it first in the order.
void bringToFront(t_jwind *x);

// Whether the owner has a method of that name (not the kernel's placeholder).
bool ownerAnswers(t_object *owner, symbol *s);

// A window object whose owner was told to close waits for the owner to free
// it; closing it again does nothing meanwhile.
bool isClosing(t_jwind *x);
void forgetClosing(t_jwind *x);

// The class operation "closeall" (the argument is ignored): 0 when every
// window closed, -1 as soon as one stays open.
void *closeAll(void *ignored);

// The `window` message, its `jw_` words and `savewindow` (jwind_settings.cpp):
// adds those messages to the class while it is made.
void addSettingsMethods(t_class *c);

} // namespace kiv::wind
