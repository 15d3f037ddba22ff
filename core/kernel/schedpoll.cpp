// The global scheduler's poll (due clocks and queued MIDI input), MIDI packet
// delivery, and the scheduler's start/stop/suspend surface.
#include "kiv/schedpoll.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "kiv/sysabout.h"
#include "kiv/midiobj.h"
#include "kiv/midisys.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/timer.h"
#include "kiv/workers.h"

using namespace kiv::clocks;

namespace {

const kiv::schedpoll::MidiService kMidiSystem = {sysmidi_usingdriver, sysmidi_rcvpacket, midiin_sendinput,
                                                 stdin_sendinput};
std::atomic<const kiv::schedpoll::MidiService *> s_midi{&kMidiSystem};

std::atomic<bool> s_suspended{false};
std::atomic<bool> s_ignoreCancel{false};
std::atomic<short> s_inDialog{0};
std::atomic<char> s_inPoll{0};
// An outside component stores its outlet here, through "##suspend##".
void *s_suspendOutlet = nullptr;

constexpr double kStaleMidiMs = 1000.0;

// Data bytes of a channel message whose rest has not arrived yet, per port:
// a sender may split a message over packets (midiout sends one byte each).
// Only ports holding a partial message have an entry.
struct PartialMessage {
    unsigned char bytes[2];
    long count;
};
std::mutex s_partialMutex;
std::unordered_map<t_sysmidi_port *, PartialMessage> s_partial;

PartialMessage takePartial(t_sysmidi_port *port)
{
    std::lock_guard<std::mutex> lock(s_partialMutex);
    auto it = s_partial.find(port);
    if (it == s_partial.end())
        return {{0, 0}, 0};
    PartialMessage p = it->second;
    s_partial.erase(it);
    return p;
}

void keepPartial(t_sysmidi_port *port, const PartialMessage &p)
{
    if (p.count == 0)
        return;
    std::lock_guard<std::mutex> lock(s_partialMutex);
    s_partial[port] = p;
}

// Program change and channel pressure carry one data byte, the others two.
long dataBytesFor(t_int64 kind) { return kind == 4 || kind == 5 ? 1 : 2; }

// Hands every complete channel message among the packet's bytes from pos on
// to the channel-message inputs, completing a message begun in an earlier
// packet and keeping an unfinished one for the next. Real-time bytes may sit
// anywhere and are passed over; a channel status byte starts a new running
// status; a system status byte ends the channel data.
void sendChannelMessages(const kiv::schedpoll::MidiService *midi, t_scheduler *target, t_sysmidi_port *port,
                         unsigned char *bytes, long pos, long length)
{
    t_sysmidi_state *state = &port->p_state;
    PartialMessage p = takePartial(port);
    for (long i = pos; i < length; i++) {
        unsigned char b = bytes[i];
        if (b >= 0xF8)
            continue;
        if (b >= 0xF0)
            break;
        if (b & 0x80) {
            state->kind = (b >> 4) & 7;
            state->channel = (b & 0xF) + port->p_offset;
            p.count = 0;
            continue;
        }
        long need = dataBytesFor(state->kind);
        if (p.count == 0 && (need == 1 || (i + 1 < length && bytes[i + 1] < 0x80))) {
            // Whole within the packet: the receiver reads it in place.
            midi->stdin_sendinput(target, state, port, bytes + i);
            i += need - 1;
            continue;
        }
        p.bytes[p.count++] = b;
        if (p.count < need)
            continue;
        // Assembled from several packets: the receiver reads the message
        // as if it were the packet being dispatched.
        unsigned char message[2] = {p.bytes[0], p.bytes[1]};
        p.count = 0;
        unsigned char *packetBytes = port->p_bytes;
        t_int64 packetLength = port->p_length;
        port->p_bytes = message;
        port->p_length = need;
        midi->stdin_sendinput(target, state, port, message);
        port->p_bytes = packetBytes;
        port->p_length = packetLength;
    }
    keepPartial(port, p);
}

template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

void emptyClocks(t_scheduler *g)
{
    critical_enter(g->s_clockregion);
    for (t_clock *c = g->s_clocks; c;) {
        t_clock *next = c->c_next;
        c->c_next = nullptr;
        c->c_list = nullptr;
        c = next;
    }
    g->s_clocks = nullptr;
    critical_exit(g->s_clockregion);
}

void notifySuspend(t_object *, t_symbol *, short argc, t_atom *argv)
{
    void *out = __atomic_load_n(&s_suspendOutlet, __ATOMIC_ACQUIRE);
    if (out && argc > 0)
        outlet_int(static_cast<t_outlet *>(out), atom_getlong(argv));
}

void deferNotify(long value)
{
    t_atom a;
    atom_setlong(&a, value);
    defer_low(nullptr, M(notifySuspend), nullptr, 1, &a);
}

void clearIgnoreCancel(t_object *, t_symbol *, short, t_atom *)
{
    // A dialog opened again within the second keeps the key ignored.
    if (s_inDialog.load() == 0)
        s_ignoreCancel.store(false);
}

void abortAlert(t_object *, t_symbol *, short, t_atom *) { stackouch(); }

} // namespace

namespace kiv::schedpoll {

void setMidiService(const MidiService *service) { s_midi.store(service ? service : &kMidiSystem); }
bool suspended() { return s_suspended.load(); }
bool ignoringCancel() { return s_ignoreCancel.load(); }
bool inPoll() { return s_inPoll.load() != 0; }

} // namespace kiv::schedpoll

extern "C" {

void sched_init(void)
{
    // Outside components find these by name.
    gensym("##suspend##")->thing = reinterpret_cast<t_object *>(&s_suspendOutlet);
    gensym("##_initialenable_##")->thing = reinterpret_cast<t_object *>(intptr_t(1));
    gensym("sched_start")->thing = reinterpret_cast<t_object *>(systimer_start);
    gensym("__takeover")->thing = reinterpret_cast<t_object *>(systimer_takeover());
    gensym("sched_midipacket_scheduler")->thing = reinterpret_cast<t_object *>(sched_midipacket_scheduler);
    gensym("sched_disablequeue")->thing = reinterpret_cast<t_object *>(sched_disablequeue);
    sysqelem_initclass();
}

void sched_midiinit(void)
{
    sysabout_post("Initializing MIDI");
    sysmidi_init();
}

void sched_start(void) { systimer_start(); }

void sched_close(void)
{
    // No timer thread may outlive the kernel it calls into.
    systimer_stop();
    sysmidi_stop();
}

void sched_poll(long flag)
{
    double t = systimer_getcurrenttime();
    sched_takepoll(flag, &t);
}

void sched_takepoll(long flag, double *t)
{
    if (!t)
        return;
    t_scheduler *g = scheduler_getglobal(0);
    if (!g)
        return;
    // Stopped: clocks set meanwhile are dropped.
    if (stopped()) {
        emptyClocks(g);
        return;
    }
    long throttle = pollThrottle();
    if (flag == 0)
        systhread_timerstacksetup();
    // Never wait: the 1 ms timer task must not block on the main thread.
    if (critical_tryenter(g->s_pollregion) != 0)
        return;
    const double now = *t;
    g->s_time = now;
    bumpEvent();
    s_inPoll.store(1);
    const kiv::schedpoll::MidiService *midi = s_midi.load();
    bool drivers = midi->usingdriver && midi->usingdriver() != 0;

    for (t_clock *c = g->s_everypoll; c;) {
        t_clock *next = c->c_next;
        runClock(c->c_arg, c->c_fn);
        c = next;
    }

    double slopms = slop();
    for (long i = 0; i < throttle; i++) {
        g->s_time = now;
        bool delivered = false;
        if (drivers && midi->rcvpacket) {
            t_sysmidi_port *port = nullptr;
            unsigned char *bytes = nullptr;
            double when = now;
            long length = 0;
            if (midi->rcvpacket(&port, &bytes, &when, &length) == 0) {
                if (when < now - kStaleMidiMs)
                    when = now;
                sched_midipacket_scheduler(port, bytes, length, nullptr, when);
                g->s_time = now;
                delivered = true;
            }
        }
        critical_enter(g->s_clockregion);
        t_clock *c = g->s_clocks;
        bool fired = false;
        t_object *arg = nullptr;
        method fn = nullptr;
        if (c && g->s_time >= c->c_key) {
            if (g->s_time - c->c_key < slopms)
                g->s_time = c->c_time;
            g->s_clocks = c->c_next;
            c->c_next = nullptr;
            c->c_list = nullptr;
            arg = c->c_arg;
            fn = c->c_fn;
            fired = true;
        }
        critical_exit(g->s_clockregion);
        // The clock may be freed by its own function.
        if (fired)
            runClock(arg, fn);
        if (!fired && !delivered)
            break;
    }
    g->s_time = now;
    s_inPoll.store(0);
    critical_exit(g->s_pollregion);
}

void sched_midipacket_scheduler(t_sysmidi_port *port, unsigned char *bytes, long length, t_scheduler *s,
                                double time)
{
    if (!port)
        return;
    port->p_bytes = bytes;
    port->p_length = length;
    bumpEvent();
    if (s)
        scheduler_settime(s, time);
    else
        setGlobalTime(time);
    // An empty packet has no status byte to read.
    if (!bytes || length <= 0)
        return;
    t_scheduler *target = s ? s : scheduler_getglobal(0);
    const kiv::schedpoll::MidiService *midi = s_midi.load();
    t_sysmidi_state *state = &port->p_state;
    unsigned char status = bytes[0];
    if (status >= 0xF8) {
        midi->midiin_sendinput(1, target, state, port, bytes, 1);
        return;
    }
    midi->midiin_sendinput(2, target, state, port, bytes, length);
    long pos = 0;
    if (status & 0x80) {
        state->kind = (status >> 4) & 7;
        state->channel = (status & 0xF) + port->p_offset;
        if (status == 0xF0 || status == 0xF7)
            port->p_insysex = 1;
        else
            pos = 1;
        // A new status abandons a message left unfinished.
        takePartial(port);
    }
    // Channel messages are handed on whole, however the packets split them;
    // other data goes on from the current position. A lone status byte
    // leaves no data bytes to parse.
    if (state->kind >= 0 && state->kind <= 6)
        sendChannelMessages(midi, target, port, bytes, pos, length);
    else if (pos < length)
        midi->stdin_sendinput(target, state, port, bytes + pos);
    if (port->p_insysex) {
        // From an offset only the rest of the packet is handed on and scanned.
        long rest = length - pos;
        midi->midiin_sendinput(3, target, state, port, bytes + pos, rest);
        for (long i = 0; i < rest; i++)
            if (bytes[pos + i] == 0xF7) {
                port->p_insysex = 0;
                break;
            }
    }
}

void sched_suspend(void)
{
    s_suspended.store(true);
    deferNotify(0);
}

void sched_resume(void)
{
    s_suspended.store(false);
    deferNotify(1);
}

short sched_ignorecancel(short flag)
{
    if (flag)
        s_ignoreCancel.store(true);
    else
        schedule_delay(nullptr, M(clearIgnoreCancel), 1000, nullptr, 0, nullptr);
    return s_inDialog.exchange(flag);
}

void sched_abort(void) { defer_low(nullptr, M(abortAlert), nullptr, 0, nullptr); }

long sched_isinpoll(void)
{
    if (scheduler_any_threads_possible())
        return systhread_istimerthread() ? 1 : 0;
    return s_inPoll.load() ? 1 : 0;
}

long isr(void) { return systhread_istimerthread() ? 1 : 0; }

void sched_takedump(void)
{
    t_scheduler *g = scheduler_getglobal(0);
    if (!g)
        return;
    struct Line {
        double key, time;
        long reserved;
    };
    std::vector<Line> lines;
    critical_enter(g->s_clockregion);
    for (t_clock *c = g->s_clocks; c; c = c->c_next)
        lines.push_back({c->c_key, c->c_time, c->c_reserved});
    critical_exit(g->s_clockregion);
    post("time %.4f", g->s_time);
    long n = 1;
    for (const Line &l : lines)
        post("%3ld: t %8.2f %8.2f %5ld", n++, l.key, l.time, l.reserved);
}

void sched_printthreads(void) {}

} // extern "C"
