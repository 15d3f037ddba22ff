// Input ring throughput: 3-byte packets appended by another thread while
// this one takes them out.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "kiv/midisys.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

static void BM_MidiRingThreeBytePackets(benchmark::State &state)
{
    obex_init();
    sysmidi_init();
    t_sysmidi_port *in = sysmidi_nametoport(gensym("virtual1"), 1);
    if (!in) {
        state.SkipWithError("no virtual port");
        return;
    }
    const long batch = 10000;
    t_int64 taken = 0;
    for (auto _ : state) {
        // A fresh flag for each round, set by the writer only after its last append.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (long i = 0; i < batch; i++) {
                unsigned char b[3] = {0x90, (unsigned char)(i & 0x7F), 64};
                sysmidi_enqbigpacket(in, b, 3, 1, 0);
            }
            done = true;
        });
        t_sysmidi_port *p;
        unsigned char *bytes;
        double t;
        long n;
        for (;;) {
            if (sysmidi_rcvpacket(&p, &bytes, &t, &n) == 0) {
                benchmark::DoNotOptimize(bytes[0]);
                taken++;
            } else if (done.load()) {
                // An empty ring seen before the flag doesn't prove the end: the writer may append
                // its last packet and set the flag between the two checks. One more take after the
                // flag settles it, and a packet found there is counted before the loop goes on.
                if (sysmidi_rcvpacket(&p, &bytes, &t, &n) != 0)
                    break;
                taken++;
            }
        }
        writer.join();
    }
    // The rate is based on packets offered, 10,000 a round, and the taken counter shows how many
    // came through.
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.counters["taken"] = double(taken);
    state.counters["dropped"] = double(sysmidi_ringdropped());
}
BENCHMARK(BM_MidiRingThreeBytePackets)->UseRealTime();

BENCHMARK_MAIN();
