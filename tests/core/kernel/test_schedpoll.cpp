// The global scheduler's poll with MIDI input, MIDI packet delivery, the
// scheduler's control surface and the main tick.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/clock_probe.h"
#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "tests/core/kernel/inout_probe.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/schedpoll.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// ---- a MIDI system of our own ----

struct Packet {
    std::vector<unsigned char> bytes;
    double time;
};
struct Handed {
    std::string what; // "midiin K" or "stdin"
    long offset;      // from the start of the packet being dispatched
    long length;      // -1 for stdin
    double time;      // global time at the call
    // -1 when no event context was open at the call.
    long ecClass;
    std::string message; // stdin: "kind channel: data bytes in hex"
};

std::deque<Packet> g_ring;
// Owns the bytes whose raw address fakeRcv hands out. They have to outlive the dispatch, so the
// packet is copied here before it leaves the ring and stays until the next successful receive
// overwrites it.
Packet g_current;
std::vector<Handed> g_handed;
t_sysmidi_port g_port;
bool g_drivers = true;

long fakeUsing() { return g_drivers ? 1 : 0; }
// Plays the driver's receive call: 0 with the four outputs filled for a packet, -1 with the
// outputs untouched when the ring is empty. A call takes one packet, so what is left in g_ring
// after a poll shows how many the poll fetched.
long fakeRcv(t_sysmidi_port **port, unsigned char **bytes, double *time, long *length)
{
    if (g_ring.empty())
        return -1;
    g_current = g_ring.front();
    g_ring.pop_front();
    *port = &g_port;
    *bytes = g_current.bytes.data();
    *time = g_current.time;
    *length = long(g_current.bytes.size());
    return 0;
}
// Read inside the fakes as well as after a poll, so a test can tell the time a packet was
// delivered at from the time the poll ended on.
double globalTime()
{
    double t = 0;
    scheduler_gettime(nullptr, &t);
    return t;
}
long ecClass()
{
    t_eventcontext *ec = eventcontext_get();
    return ec ? ec->ec_class : -1;
}
// Records the position relative to port->p_bytes, so the dispatcher has to set the port's bytes
// before it calls. For {0xB0, 0x05, 0xF7} inside an open system exclusive, the second call starts
// at 0x05 and is recorded as "midiin 3 1 2".
void fakeMidiin(long kind, t_scheduler *, t_sysmidi_state *, t_sysmidi_port *port, unsigned char *bytes, long length)
{
    g_handed.push_back({"midiin " + std::to_string(kind), long(bytes - port->p_bytes), length, globalTime(), ecClass()});
}
void fakeStdin(t_scheduler *, t_sysmidi_state *state, t_sysmidi_port *port, unsigned char *bytes)
{
    // As the real receiver does: a channel message's data bytes, never read
    // past the bytes being dispatched.
    std::string message = std::to_string(state->kind) + " " + std::to_string(state->channel) + ":";
    // Kinds 4 and 5 carry one data byte, the others are read as two: {0xC5, 0x07} becomes "4
    // 5:07", {0xE2, 0x00, 0x40} becomes "6 2:0040".
    long need = state->kind == 4 || state->kind == 5 ? 1 : 2;
    for (long i = 0; i < need && bytes + i < port->p_bytes + port->p_length; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        message += hex;
    }
    g_handed.push_back({"stdin", long(bytes - port->p_bytes), -1, globalTime(), ecClass(), message});
}
// Filled by position, so the order has to match the members of MidiService.
const kiv::schedpoll::MidiService kFake = {fakeUsing, fakeRcv, fakeMidiin, fakeStdin};

class SchedPoll : public ::testing::Test {
protected:
    // The scheduler and the records are global, so each test first clears what an earlier one
    // could have left: queued packets, recorded calls, running status in the port, and a stop,
    // which sched_restart ends.
    void SetUp() override
    {
        obex_init();
        kiv::schedpoll::setMidiService(&kFake);
        g_ring.clear();
        g_handed.clear();
        g_port = t_sysmidi_port{};
        g_drivers = true;
        clocktest::fired().clear();
        sched_restart();
    }
    // The clocks are freed while their tags still exist, since the tags are destroyed with the
    // fixture, after TearDown. The closing restart keeps a test that stopped the scheduler from
    // affecting the next one.
    void TearDown() override
    {
        kiv::schedpoll::setMidiService(nullptr);
        for (t_clock *c : clocks)
            clock_free(c);
        sched_restart();
    }
    // The clock's argument is the tag's address, so tags are held through unique_ptr: growing the
    // vector moves the pointers, not the tags. Both vectors grow together, so clocks[1] belongs to
    // the second call.
    t_clock *make(const std::string &tag)
    {
        tags.push_back(std::make_unique<clocktest::Tag>(clocktest::Tag{tag}));
        t_clock *c = clock_new_withscheduler(tags.back().get(), clocktest::M(clocktest::recordFire),
                                             scheduler_getglobal(0));
        clocks.push_back(c);
        return c;
    }
    std::vector<std::unique_ptr<clocktest::Tag>> tags;
    std::vector<t_clock *> clocks;
};

// Relies on a throttle of 20: of 30 packets stamped with the poll time, 20 are delivered and 30 -
// 20 = 10 stay in the ring for a later poll.
TEST_F(SchedPoll, ThrottleBoundsPacketsPerPoll)
{
    double now = 2e7;
    for (int i = 0; i < 30; i++)
        g_ring.push_back({{0x90, 0x40, 0x7F}, now});
    sched_takepoll(1, &now);
    long delivered = 0;
    // A note packet leaves a stdin record too, so counting the whole log would overstate the
    // packets.
    for (auto &h : g_handed)
        delivered += h.what == "midiin 2";
    EXPECT_EQ(delivered, 20);
    EXPECT_EQ(g_ring.size(), 10u);
    // Without drivers the ring is not read at all.
    g_drivers = false;
    sched_takepoll(1, &now);
    EXPECT_EQ(g_ring.size(), 10u);
}

// A packet stamped 500 before the poll is delivered with the global time set to now - 500, while
// one 1500 old is delivered at now. The limit lies somewhere between the two; the table does not
// pin it.
TEST_F(SchedPoll, StalePacketsAreDeliveredAtThePollTime)
{
    const double now = 3e7;
    const struct {
        double age, seen;
    } cases[] = {{1500, now}, {500, now - 500}, {0, now}};
    for (auto &c : cases) {
        g_handed.clear();
        g_ring.push_back({{0xFA}, now - c.age});
        double t = now;
        sched_takepoll(1, &t);
        ASSERT_EQ(g_handed.size(), 1u);
        EXPECT_EQ(g_handed[0].what, "midiin 1");
        EXPECT_EQ(g_handed[0].time, c.seen) << c.age;
        EXPECT_EQ(g_handed[0].ecClass, -1) << "input objects open their own context";
        // Delivery may have set the global time back, and the poll has to end on its own time all
        // the same.
        EXPECT_EQ(globalTime(), now);
    }
}

// The clocks are due 5 and 4 before the packets. With a throttle of 2 both clocks still fire and
// two of the three packets arrive, so clocks do not use up the packet count.
TEST_F(SchedPoll, PacketsAndClocksInterleave)
{
    double base = 4e7;
    clock_fset(make("a"), base - 5);
    clock_fset(make("b"), base - 4);
    g_ring.push_back({{0xF8}, base});
    g_ring.push_back({{0xF8}, base});
    g_ring.push_back({{0xF8}, base});
    sched_setpollthrottle(2, nullptr);
    double t = base;
    sched_takepoll(1, &t);
    // The throttle outlives the fixture and ThrottleBoundsPacketsPerPoll counts on 20, so it is
    // put back before the checks.
    sched_setpollthrottle(20, nullptr);
    EXPECT_EQ(clocktest::firedTags(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g_handed.size(), 2u);
    EXPECT_EQ(g_ring.size(), 1u);
}

// The steps share one port with no reset between them, so their order matters: {0x41, 0x00} has no
// status of its own and parses as kind 1, channel 19 because of the 0x93 before it, and {0x02,
// 0x03, 0xF7} closes the system exclusive opened one step earlier.
TEST_F(SchedPoll, PacketDispatch)
{
    // Each step hands on one packet of a running conversation on a port with
    // channel offset 16.
    g_port.p_offset = 16;
    const struct {
        std::vector<unsigned char> bytes;
        std::vector<std::string> handed; // what offset length
        // State of the port after the packet. The kind matches bits 4 to 6 of the status, the
        // channel its low four bits plus the offset: 0x93 gives 1 and 3 + 16 = 19, 0xC2 gives 4
        // and 2 + 16 = 18. The real-time byte 0xFE leaves both at 0.
        long kind, channel, insysex;
    } steps[] = {
        {{0xFE}, {"midiin 1 0 1"}, 0, 0, 0},
        {{0x93, 0x40, 0x7F}, {"midiin 2 0 3", "stdin 1 -1"}, 1, 19, 0},
        {{0x41, 0x00}, {"midiin 2 0 2", "stdin 0 -1"}, 1, 19, 0},
        {{0xF0, 0x7D, 0x01}, {"midiin 2 0 3", "stdin 0 -1", "midiin 3 0 3"}, 7, 16, 1},
        {{0x02, 0x03, 0xF7}, {"midiin 2 0 3", "stdin 0 -1", "midiin 3 0 3"}, 7, 16, 0},
        {{0xF0, 0x01}, {"midiin 2 0 2", "stdin 0 -1", "midiin 3 0 2"}, 7, 16, 1},
        // A status byte inside an open system exclusive: only the rest of the
        // packet is handed on as system exclusive and scanned; the lone data
        // byte before the 0xF7 waits for the rest of its message.
        {{0xB0, 0x05, 0xF7}, {"midiin 2 0 3", "midiin 3 1 2"}, 3, 16, 0},
        // A lone status byte has no data to parse.
        {{0xC2}, {"midiin 2 0 1"}, 4, 18, 0},
    };
    for (auto &s : steps) {
        g_handed.clear();
        std::vector<unsigned char> bytes = s.bytes;
        sched_midipacket_scheduler(&g_port, bytes.data(), long(bytes.size()), nullptr, 5e7);
        std::vector<std::string> got;
        for (auto &h : g_handed)
            got.push_back(h.what + " " + std::to_string(h.offset) + " " + std::to_string(h.length));
        EXPECT_EQ(got, s.handed) << int(s.bytes[0]);
        EXPECT_EQ(g_port.p_state.kind, s.kind) << int(s.bytes[0]);
        EXPECT_EQ(g_port.p_state.channel, s.channel) << int(s.bytes[0]);
        EXPECT_EQ(g_port.p_insysex, s.insysex) << int(s.bytes[0]);
        // The port refers to the caller's buffer instead of copying it, so p_bytes is good after
        // the call only as long as that buffer lives.
        EXPECT_EQ(g_port.p_bytes, bytes.data());
        EXPECT_EQ(g_port.p_length, long(bytes.size()));
        EXPECT_EQ(globalTime(), 5e7);
    }
    // No port, or no bytes: nothing is handed on.
    g_handed.clear();
    unsigned char b = 0x90;
    sched_midipacket_scheduler(nullptr, &b, 1, nullptr, 0);
    sched_midipacket_scheduler(&g_port, &b, 0, nullptr, 0);
    EXPECT_TRUE(g_handed.empty());
}

// Running status and unfinished messages carry over from row to row, so rows cannot be moved
// freely. In the nine-byte row 0x90 opens 3c64, then 3e and 00 form a second message under the
// same status with 0xF8 passed over between them, and 0xE2 opens kind 6 on channel 2 with 0040.
TEST_F(SchedPoll, ChannelMessagesAreAssembledAcrossPackets)
{
    // Each step is one packet on a port with channel offset 0; a message
    // reaches the channel inputs once, whole, however it was split.
    g_port.p_offset = 0;
    const struct {
        std::vector<unsigned char> bytes;
        std::vector<std::string> messages; // what the channel inputs got
    } steps[] = {
        // One byte per packet, as midiout sends; a real-time byte in between.
        {{0x90}, {}},
        {{0x3C}, {}},
        {{0xFE}, {}},
        {{0x64}, {"1 0:3c64"}},
        {{0x3E}, {}},
        {{0x00}, {"1 0:3e00"}},
        // One data byte messages complete at once, also under running status.
        {{0xC5, 0x07}, {"4 5:07"}},
        {{0x09}, {"4 5:09"}},
        // A message split inside a packet; the next starts in the same one.
        {{0xB1, 0x07}, {}},
        {{0x64, 0x0A}, {"3 1:0764"}},
        {{0x7F}, {"3 1:0a7f"}},
        // Several messages in one packet, a new status among them, and a
        // real-time byte inside a message.
        {{0x90, 0x3C, 0x64, 0x3E, 0xF8, 0x00, 0xE2, 0x00, 0x40}, {"1 0:3c64", "1 0:3e00", "6 2:0040"}},
        // A new status abandons a message left unfinished.
        {{0x90, 0x3C}, {}},
        {{0x80, 0x3C, 0x00}, {"0 0:3c00"}},
        // A system status byte ends the channel data of its packet.
        {{0x90, 0x3C, 0xF2, 0x01}, {}},
        {{0x90, 0x3D, 0x01}, {"1 0:3d01"}},
    };
    for (auto &s : steps) {
        g_handed.clear();
        std::vector<unsigned char> bytes = s.bytes;
        sched_midipacket_scheduler(&g_port, bytes.data(), long(bytes.size()), nullptr, 5e7);
        std::vector<std::string> got;
        // The midiin records follow the packet boundaries and change with the way a message is
        // split; the stdin records show the assembled messages.
        for (auto &h : g_handed)
            if (h.what == "stdin")
                got.push_back(h.message);
        EXPECT_EQ(got, s.messages) << int(s.bytes[0]) << " " << s.bytes.size();
        // Part of a split message lies in an earlier packet, yet fakeStdin reads the whole of it
        // within the port's bytes. The port may therefore point elsewhere during that call and has
        // to describe the caller's packet again afterwards.
        EXPECT_EQ(g_port.p_bytes, bytes.data());
        EXPECT_EQ(g_port.p_length, long(bytes.size()));
    }
    // A fresh status leaves nothing over for the next test.
    std::vector<unsigned char> reset = {0x90};
    sched_midipacket_scheduler(&g_port, reset.data(), 1, nullptr, 5e7);
}

// x is set before the stop and y after it, both already due, and the stopped polls empty the list
// without firing either. After the restart y alone is set again, so x staying silent shows that a
// dropped clock is not kept for later.
TEST_F(SchedPoll, StoppedPollsDropClocksUntilRestart)
{
    double t = 6e7;
    clock_fset(make("x"), t - 1);
    kiv::clocks::stop();
    sched_takepoll(1, &t);
    clock_fset(make("y"), t - 1);
    sched_takepoll(1, &t);
    EXPECT_TRUE(clocktest::fired().empty());
    EXPECT_EQ(scheduler_getglobal(0)->s_clocks, nullptr);
    sched_restart();
    clock_fset(clocks[1], t - 1);
    sched_takepoll(1, &t);
    EXPECT_EQ(clocktest::firedTags(), (std::vector<std::string>{"y"}));
}

TEST_F(SchedPoll, SettingsAndInPoll)
{
    long old = 0;
    // A negative throttle is a query: it leaves the setting as it is, so the returned value, the
    // one stored through the pointer and the answer of the next query agree.
    long cur = sched_setpollthrottle(-1, &old);
    EXPECT_EQ(cur, old);
    EXPECT_EQ(sched_setpollthrottle(-1, nullptr), cur);

    EXPECT_EQ(sched_isinpoll(), 0);
    EXPECT_EQ(isr(), 0);
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it. Starting at -1 tells a clock that did not fire from one that saw 0.
    static long seen = -1;
    struct Probe {
        static void fire(void *) { seen = sched_isinpoll(); }
    };
    t_clock *c = clock_new_withscheduler(nullptr, clocktest::M(Probe::fire), scheduler_getglobal(0));
    double t = 7e7;
    clock_fset(c, t);
    sched_takepoll(1, &t);
    clock_free(c);
    if (!scheduler_any_threads_possible())
        EXPECT_EQ(seen, 1);
    EXPECT_EQ(sched_isinpoll(), 0);
}

// Functions and an object's address are compared as untyped pointers. The first entry is the
// number 1 stored as a pointer, so that symbol's thing must not be dereferenced.
TEST_F(SchedPoll, InitBindsEntryPoints)
{
    sched_init();
    const struct {
        const char *name;
        void *thing;
    } cases[] = {
        {"##_initialenable_##", reinterpret_cast<void *>(1)},
        {"sched_start", reinterpret_cast<void *>(systimer_start)},
        {"__takeover", systimer_takeover()},
        {"sched_midipacket_scheduler", reinterpret_cast<void *>(sched_midipacket_scheduler)},
        {"sched_disablequeue", reinterpret_cast<void *>(sched_disablequeue)},
    };
    for (auto &c : cases)
        EXPECT_EQ(static_cast<void *>(gensym(c.name)->thing), c.thing) << c.name;
    EXPECT_NE(gensym("##suspend##")->thing, nullptr);
}

TEST_F(SchedPoll, SuspendAndResumeNotifyTheStoredOutlet)
{
    using namespace iotest;
    sched_init();
    // The symbol holds the address of an outlet variable, not an outlet. The extra level lets the
    // test store an outlet after sched_init has run and take it out again.
    auto **slot = reinterpret_cast<void **>(gensym("##suspend##")->thing);
    ASSERT_NE(slot, nullptr);
    // With no outlet stored nothing is sent.
    sched_suspend();
    // Runs whatever the suspend deferred while no outlet is stored, so it cannot reach the sink
    // connected below.
    sched_dequeue();

    Probe *src = iotest::make(probeClass("schedpoll_src", {}), 1);
    Probe *sink = iotest::make(probeClass("schedpoll_sink", {"int"}), 2);
    t_outlet *out = intout(src);
    ASSERT_EQ(outlet_add(out, sink), 0);
    *slot = out;
    trail().clear();
    // Both calls come before the queue runs, and still the sink gets 0 for the suspend and then 1
    // for the resume. The deferred call has to carry its value along; reading the state when it
    // runs would give the same number twice.
    sched_suspend();
    sched_resume();
    EXPECT_TRUE(trail().empty()) << "the notification is deferred";
    sched_dequeue();
    EXPECT_EQ(trail(), (std::vector<std::string>{"2.int:0", "2.int:1"}));
    EXPECT_FALSE(kiv::schedpoll::suspended());
    *slot = nullptr;
    // The slot is already empty here, so a later suspend cannot send through an outlet whose owner
    // is gone.
    destroy(src);
    destroy(sink);
}

// The poll is what notices that the second has run out, so the test moves the time by hand and
// polls. Closing at 8e7 starts the wait: at +999 the key is still ignored, at +999 + 2 = +1001 it
// no longer is.
TEST_F(SchedPoll, IgnoreCancelClearsOneSecondAfterTheDialog)
{
    double t = 8e7;
    sched_takepoll(1, &t);
    // The return value is the previous setting, so opening answers 0 and closing answers 1.
    EXPECT_EQ(sched_ignorecancel(1), 0);
    EXPECT_TRUE(kiv::schedpoll::ignoringCancel());
    EXPECT_EQ(sched_ignorecancel(0), 1);
    EXPECT_TRUE(kiv::schedpoll::ignoringCancel());
    t += 999;
    sched_takepoll(1, &t);
    EXPECT_TRUE(kiv::schedpoll::ignoringCancel());
    t += 2;
    sched_takepoll(1, &t);
    EXPECT_FALSE(kiv::schedpoll::ignoringCancel());

    // A second dialog opened within the second keeps the key ignored.
    sched_ignorecancel(1);
    sched_ignorecancel(0);
    sched_ignorecancel(1);
    // The first countdown would have run out by now. The flag staying set shows that opening the
    // second dialog called it off; the next close starts a new one.
    t += 1001;
    sched_takepoll(1, &t);
    EXPECT_TRUE(kiv::schedpoll::ignoringCancel());
    sched_ignorecancel(0);
    t += 1001;
    sched_takepoll(1, &t);
    EXPECT_FALSE(kiv::schedpoll::ignoringCancel());
}

TEST_F(SchedPoll, TakeDumpListsPendingClocks)
{
    double t = 9e7;
    // Brings the global scheduler to 9e7, the time in the dump's heading.
    sched_takepoll(1, &t);
    clock_fset(make("a"), t + 10);
    // The 3 is added to the first printed time and left out of the second: 90000020.5 + 3 =
    // 90000023.50 beside 90000020.50. For the clock set with clock_fset both columns are equal.
    clock_fset2(make("b"), t + 20.5, 3);
    kivtest::PostCapture cap;
    sched_takedump();
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"time 90000000.0000", "  1: t 90000010.00 90000010.00     0",
                                                     "  2: t 90000023.50 90000020.50     0"}));
}

// ---- the main tick ----

std::vector<std::string> g_order;
bool g_tracing = false, g_overdrive = false;
// Called from inside the dequeue service, which lets a test enter kiv_tick again while a tick is
// running.
void (*g_inDequeue)() = nullptr;

// Filled by position, so the order of the lambdas has to match Services. The last two answer from
// globals, so a test can change the mode between ticks.
const kiv::tick::Services kRecorded = {
    [] { g_order.push_back("menus"); },
    [] {
        g_order.push_back("dequeue");
        if (g_inDequeue)
            g_inDequeue();
    },
    [] { g_order.push_back("sysqueue"); },
    [] { g_order.push_back("utils"); },
    [] { g_order.push_back("mainthread"); },
    [](long flag) { g_order.push_back("poll " + std::to_string(flag)); },
    [] { g_order.push_back("autostep"); },
    [] { return g_tracing; },
    [] { return g_overdrive; },
};

class Tick : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        g_order.clear();
        g_tracing = g_overdrive = false;
        g_inDequeue = nullptr;
        kiv::tick::setServices(&kRecorded);
    }
    void TearDown() override
    {
        kiv::tick::setServices(nullptr);
        g_inDequeue = nullptr;
    }
};

// Just the first row has menus, because resetFirstTime is called once, before the loop. Overdrive
// drops the poll; tracing drops dequeue and poll, adds autostep, and wins when both are set.
TEST_F(Tick, ServicesRunInOrder)
{
    using V = std::vector<std::string>;
    kiv::tick::resetFirstTime();
    const struct {
        bool tracing, overdrive;
        V order;
    } cases[] = {
        {false, false, {"menus", "dequeue", "sysqueue", "utils", "mainthread", "poll 1"}},
        {false, false, {"dequeue", "sysqueue", "utils", "mainthread", "poll 1"}},
        {true, false, {"sysqueue", "utils", "mainthread", "autostep"}},
        {false, true, {"dequeue", "sysqueue", "utils", "mainthread"}},
        {true, true, {"sysqueue", "utils", "mainthread", "autostep"}},
    };
    for (auto &c : cases) {
        g_order.clear();
        g_tracing = c.tracing;
        g_overdrive = c.overdrive;
        t_int64 serial = g_kiv_serialno;
        kiv_tick();
        EXPECT_EQ(g_order, c.order) << c.tracing << c.overdrive;
        EXPECT_EQ(g_kiv_serialno, serial + 1);
    }
}

// The outer tick logs menus and dequeue, then the hook resets the first-time mark and ticks twice.
// The first nested tick logs menus and stops, the second logs nothing, and the outer tick goes on
// with sysqueue. The serial number rises once, for the outer tick.
TEST_F(Tick, NestedTickOnlyStartsTheMenus)
{
    kiv::tick::resetFirstTime();
    static t_int64 nestedSerial = 0;
    g_inDequeue = [] {
        kiv::tick::resetFirstTime();
        nestedSerial = g_kiv_serialno;
        kiv_tick();
        kiv_tick();
        EXPECT_EQ(g_kiv_serialno, nestedSerial);
    };
    t_int64 serial = g_kiv_serialno;
    kiv_tick();
    // Left in place, the hook would nest again in the last tick below and add a sixth entry,
    // menus.
    g_inDequeue = nullptr;
    EXPECT_EQ(g_order, (std::vector<std::string>{"menus", "dequeue", "menus", "sysqueue", "utils", "mainthread",
                                                 "poll 1"}));
    EXPECT_EQ(g_kiv_serialno, serial + 1);
    // The guard is released: the next tick runs in full.
    g_order.clear();
    kiv_tick();
    EXPECT_EQ(g_order.size(), 5u);
}

std::vector<std::string> g_tickRan;
// The class name of the open context tells which part of the tick made the call; "-" stands for no
// context.
void tickDeferred(t_object *, t_symbol *, short, t_atom *)
{
    t_eventcontext *ec = eventcontext_get();
    g_tickRan.push_back(std::string("deferred ") + (ec ? eventcontext_classname(ec->ec_class) : "-"));
}
void tickClock(void *)
{
    t_eventcontext *ec = eventcontext_get();
    g_tickRan.push_back(std::string("clock ") + (ec ? eventcontext_classname(ec->ec_class) : "-"));
}

TEST_F(Tick, KernelTickRunsQueueAndGlobalClocks)
{
    // Takes out the recorder that SetUp installed, so the tick runs the kernel's own services.
    kiv::tick::setServices(nullptr);
    char *od = systimer_overdriveflag();
    // A tick under overdrive leaves out the poll that fires the clock, so the flag is cleared for
    // this test and its old value put back.
    char oldOd = *od;
    *od = 0;
    g_tickRan.clear();
    double now = systimer_getcurrenttime();
    t_clock *c = clock_new_withscheduler(nullptr, clocktest::M(tickClock), scheduler_getglobal(0));
    clock_fset(c, now - 1);
    defer_low(nullptr, clocktest::M(tickDeferred), nullptr, 0, nullptr);
    kiv_tick();
    clock_free(c);
    *od = oldOd;
    EXPECT_EQ(g_tickRan, (std::vector<std::string>{"deferred class_queue", "clock class_scheduler"}));
    EXPECT_EQ(eventcontext_get(), nullptr);
}

} // namespace

namespace {

// ---- the main tick's rest ----

std::atomic<int> g_woken{0};
// The counter is atomic because one case below wakes the tick from a second thread.
void countWake() { g_woken++; }
void nothing(void *) {}

class TickRest : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        od = systimer_overdriveflag();
        oldOd = *od;
        *od = 0;
        // Whatever earlier tests left queued runs first.
        for (int i = 0; i < 100 && !(kiv::clocks::lowQueueEmpty() && kiv::clocks::sysQueueEmpty()); i++) {
            // Work run here may queue more, so both queues are drained in rounds; the limit of 100
            // keeps an element that requeues itself from holding the test forever.
            sched_dequeue();
            sysqelem_dequeue();
        }
        kiv::tick::setWakeHook(countWake);
        g_woken = 0;
        now = systimer_getcurrenttime();
        due = clock_new_withscheduler(nullptr, clocktest::M(nothing), scheduler_getglobal(0));
        // The clock that rests are measured against: 500 ahead leaves room for cases due earlier
        // (100) and later (900).
        clock_fset(due, now + 500);
    }
    void TearDown() override
    {
        kiv::tick::endRest();
        kiv::tick::setWakeHook(nullptr);
        clock_free(due);
        *od = oldOd;
    }
    char *od = nullptr;
    char oldOd = 0;
    double now = 0;
    t_clock *due = nullptr;
};

// Resting lasts until the next clock the tick polls, and whatever brings the
// tick work sooner (from any thread) ends it at once, through the hook.
TEST_F(TickRest, RestsUntilTheNextClockAndWorkEndsIt)
{
    // The answer is the 500 until due fires, less what has passed since now was read, hence the
    // tolerance of 5. The argument is the shortest rest to begin: with a clock 2 ahead, the last
    // check gets 0 for the same 6.
    ASSERT_NEAR(kiv::tick::beginRest(6), 500, 5);
    EXPECT_TRUE(kiv::tick::resting());
    t_qelem *q = qelem_new(nullptr, clocktest::M(nothing));
    t_sysqelem *sq = sysqelem_new(nullptr, clocktest::M(nothing), nullptr, nullptr);
    t_clock *other = clock_new_withscheduler(nullptr, clocktest::M(nothing), scheduler_getglobal(0));
    t_clock *mainClock = clock_new_withscheduler(nullptr, clocktest::M(nothing), scheduler_getglobal(1));
    const struct {
        const char *what;
        std::function<void()> act, undo;
        // False just for the clock at now + 900: it comes after the one at now + 500, so the end
        // of the rest does not move.
        bool wakes;
    } cases[] = {
        {"queued element", [&] { qelem_set(q); }, [&] { qelem_unset(q); }, true},
        {"queued element from another thread", [&] { std::thread([&] { qelem_front(q); }).join(); },
         [&] { qelem_unset(q); }, true},
        {"deferred call", [] { defer_low(nullptr, clocktest::M(nothing), nullptr, 0, nullptr); },
         [] { sched_dequeue(); }, true},
        {"system queue element", [&] { sysqelem_set(sq); }, [&] { sysqelem_unset(sq); }, true},
        {"clock before the next", [&] { clock_fset(other, now + 100); }, [&] { clock_unset(other); }, true},
        {"main-thread clock", [&] { clock_fset(mainClock, now + 100); }, [&] { clock_unset(mainClock); }, true},
        {"every-poll clock", [&] { clock_everytime_set(other); }, [&] { clock_unset(other); }, true},
        {"time set", [&] { systimer_settime(systimer_gettime()); }, [] {}, true},
        {"clock after the next", [&] { clock_fset(other, now + 900); }, [&] { clock_unset(other); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kiv::tick::endRest();
        ASSERT_GT(kiv::tick::beginRest(6), 0);
        // Zeroed once the rest has begun, so the count covers act alone. The threaded case joins
        // its thread inside act, so its wake is counted before the check reads it.
        g_woken = 0;
        c.act();
        EXPECT_EQ(g_woken.load(), c.wakes ? 1 : 0);
        EXPECT_EQ(kiv::tick::resting(), !c.wakes);
        // Work waiting keeps the tick from resting at all.
        if (c.wakes && std::string(c.what) != "time set") {
            // The bound is 100 and not 0 because two cases set a clock at now + 100, and a rest up
            // to that clock is allowed. Setting the time leaves no work behind, so that case is
            // passed over.
            EXPECT_LE(kiv::tick::beginRest(6), 100);
            kiv::tick::endRest();
        }
        c.undo();
    }
    // A clock due sooner than the shortest rest: no rest.
    clock_fset(other, now + 2);
    EXPECT_EQ(kiv::tick::beginRest(6), 0);
    EXPECT_FALSE(kiv::tick::resting());
    clock_free(other);
    clock_free(mainClock);
    sysqelem_free(sq);
    qelem_free(q);
}

} // namespace

} // namespace KIV_TEST_UNIT
