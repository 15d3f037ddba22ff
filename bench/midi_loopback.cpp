// End-to-end MIDI loopback latency with overdrive on: a noteout box sends to
// the virtual driver, the timer task's poll takes the packet from the input
// ring and a notein box's outlet reports it.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/midiobj.h"
#include "kiv/midisys.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/timer.h"

namespace {

// Holds -1 while no note has been heard. Pitches run from 0 to 127, so -1 can't be mistaken for
// one. The release stores pair with the acquire load in the wait loop, as the note may arrive on
// another thread.
std::atomic<long> s_heard{-1};

struct Ear {
    t_object ob;
};
t_class *s_ear = nullptr;

void ear_int(Ear *, t_atom_long n) { s_heard.store(long(n), std::memory_order_release); }
void *ear_new() { return object_alloc(s_ear); }

} // namespace

static void BM_MidiLoopbackLatency(benchmark::State &state)
{
    systhread_init();
    obex_init();
    qnew_init();
    inout_init();
    if (!scheduler_getglobal(0))
        sched_init();
    sysmidi_init();
    sysmidi_openports();
    noteout_initclass();
    notein_initclass();
    // The benchmark library may enter this function again, so the class is made and registered
    // once per process.
    if (!s_ear) {
        s_ear = class_new("kivbench_midiear", kiv::objsys::as_method(ear_new), nullptr, sizeof(Ear), nullptr, 0);
        class_addmethod(s_ear, kiv::objsys::as_method(ear_int), "int", A_LONG, 0);
        class_register(CLASS_NOBOX, s_ear);
    }
    t_atom one;
    atom_setlong(&one, 1);
    auto *out = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("noteout"), 1, &one));
    auto *in = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("notein"), 1, &one));
    auto *ear = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivbench_midiear")));
    if (!out || !in || !ear) {
        state.SkipWithError("MIDI objects could not be made");
        return;
    }
    outlet_add(outlet_nth(in, 0), ear);
    char *overdrive = systimer_overdriveflag();
    if (overdrive)
        *overdrive = 1;
    systimer_start();
    long pitch = 0;
    long lost = 0;
    for (auto _ : state) {
        // Neighbouring rounds differ in pitch, so a late note 5 can't end the wait for 6. After
        // 127 comes 128 & 0x7F = 0.
        pitch = (pitch + 1) & 0x7F;
        // Cleared before the send: clearing afterwards could wipe out a note that had already come
        // back.
        s_heard.store(-1, std::memory_order_release);
        t_atom a;
        atom_setlong(&a, pitch);
        typedmess(out, gensym("int"), 1, &a);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (s_heard.load(std::memory_order_acquire) != pitch) {
            // A note not heard within one second counts as lost. That second stays in the measured
            // time, so read the latency together with the lost counter.
            if (std::chrono::steady_clock::now() > until) {
                lost++;
                break;
            }
            std::this_thread::yield();
        }
    }
    // The timer stops before the boxes and the ear it delivers to are freed.
    systimer_stop();
    if (overdrive)
        *overdrive = 0;
    state.counters["lost"] = double(lost);
    object_free(in);
    object_free(out);
    object_free(ear);
}
BENCHMARK(BM_MidiLoopbackLatency)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

BENCHMARK_MAIN();
