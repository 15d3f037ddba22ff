// Windows paint what they have pending at the display's frame rate while they
// have some, and nothing wakes at rest.
//
// The library's window peer paints from a frame timer of its own, one per
// window at the display's refresh rate (100 Hz where the display reports
// none), whether or not anything changed. The pacer has the library read a
// slow heartbeat for that rate and paints itself, at the real rate, the
// windows that asked: it hears every repaint that reaches a window (at its
// top-level component) and every area the X server exposes, and takes on the
// windows the library opens by itself (menus, alerts) when they are mapped.
// Whatever it would miss still paints at the heartbeat. A window whose
// component has an OpenGL context attached is painted by the context's own
// thread; one buffered to an image is paced like any other.
#pragma once

namespace kiv::ui {

// On the message thread, with an X display, before the first window opens
// (a window opened before keeps the library's rate until it next moves).
void startRepaintPacer();
// Before the library shuts down.
void stopRepaintPacer();

// Whether frames are being paced now: some window has areas to paint or a
// paint still on its way to the server.
bool repaintPacerBusy();
// How many times windows have asked to be painted (a repaint heard, an area
// exposed) since the pacer started.
unsigned long repaintPacerRequests();
// The frame rate the windows paint at, and the one the library's own timer
// was given.
double repaintPacerFrameHz();
double repaintPacerHeartbeatHz();

} // namespace kiv::ui
