// What the poll, the tick and their tests share.
#pragma once

#include "kiv/schedpoll.h"

namespace kiv::schedpoll {

// The MIDI system's services the poll uses. Tests put their own in; null
// restores the MIDI system's.
struct MidiService {
    long (*usingdriver)();
    long (*rcvpacket)(t_sysmidi_port **port, unsigned char **bytes, double *time, long *length);
    void (*midiin_sendinput)(long kind, t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port,
                             unsigned char *bytes, long length);
    void (*stdin_sendinput)(t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port, unsigned char *bytes);
};
void setMidiService(const MidiService *service);

// Read by the command-period stop: while suspended or ignoring the key it
// does not stop the scheduler.
bool suspended();
bool ignoringCancel();
// Whether a poll is under way on the calling path (the in-poll flag).
bool inPoll();

} // namespace kiv::schedpoll

namespace kiv::tick {

// The services one tick runs, in order. Tests put their own in to watch the
// order; null restores the kernel's.
struct Services {
    void (*menuStartup)();
    void (*dequeue)();
    void (*sysqueue)();
    void (*utilsPoll)();
    void (*tickMainThread)();
    void (*poll)(long flag);
    void (*autostep)();
    bool (*traceStepping)();
    bool (*overdrive)();
};
void setServices(const Services *services);

// Rest between ticks. After a tick the tick's timer asks whether nothing
// needs a tick for a while; work that arrives meanwhile for the tick (an
// element queued, a clock at the head of a list the tick polls, MIDI input,
// a change of the time) calls wake(), which runs the hook the timer set.
using WakeHook = void (*)();
void setWakeHook(WakeHook hook);
// Begins a rest when the next work of the tick is at least minimumMs of
// logical time away: answers that span (infinity when nothing is due), or 0
// when the tick has work sooner and no rest began.
double beginRest(double minimumMs);
// Ends a rest without running the hook (the timer fired).
void endRest();
bool resting();
void wake();
// What beginRest weighs, without beginning anything.
double idleSpan();
// What the first tick starts (the menu bar), run now if it has not run: with
// a display the first windows are then made with their menu bar instead of
// growing by it on the first tick.
void startMenus();
// Lets a test see the first tick again.
void resetFirstTime();

} // namespace kiv::tick
