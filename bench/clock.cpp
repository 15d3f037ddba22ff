// Clock insert and fire cost with 10, 1,000 and 10,000 pending clocks,
// against std::multimap; timer lateness against a bare clock_nanosleep loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/timer.h"

namespace {

// Compares setting and firing a clock among many pending ones with the same work on a
// std::multimap, then measures how late periodic wake-ups come. The first two run as benchmarks,
// each building its pending entries before the timed loop. The lateness test runs after them from
// main: a repeating clock on the global scheduler collects samples in g_late for two seconds, and
// a plain sleep loop gives the figures to set beside them.
void noop(void *) {}
method noopMethod() { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(noop)); }

// Pending clocks at random times far in the future, then one clock set and
// fired per iteration at a random time among them.
void BM_ClockSetAndFire(benchmark::State &state)
{
    obex_init();
    scheduler_init();
    t_scheduler *s = scheduler_new();
    scheduler_settime(s, 1);
    // The same seed and range as in BM_MultimapSetAndFire, so both draw the same sequence of
    // times.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> when(1e6, 2e6);
    std::vector<t_clock *> pending;
    for (long i = 0; i < state.range(0); i++) {
        t_clock *c = clock_new_withscheduler(nullptr, noopMethod(), s);
        clock_fset(c, when(rng));
        pending.push_back(c);
    }
    t_clock *probe = clock_new_withscheduler(nullptr, noopMethod(), s);
    for (auto _ : state) {
        double t = when(rng);
        clock_fset(probe, t);
        clock_unset(probe); // the fire path without running the due ones
        clock_fset(probe, 2);
        scheduler_run(s, 2);
        // Puts the time back, so every iteration starts from 1.
        scheduler_settime(s, 1);
    }
    for (t_clock *c : pending)
        clock_free(c);
    clock_free(probe);
    // Freed last, after the clocks that were made with it.
    object_free(s);
}
BENCHMARK(BM_ClockSetAndFire)->Arg(10)->Arg(1000)->Arg(10000);

void BM_MultimapSetAndFire(benchmark::State &state)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> when(1e6, 2e6);
    std::multimap<double, void *> m;
    for (long i = 0; i < state.range(0); i++)
        m.emplace(when(rng), nullptr);
    for (auto _ : state) {
        auto it = m.emplace(when(rng), nullptr);
        m.erase(it);
        auto first = m.emplace(2.0, nullptr);
        benchmark::DoNotOptimize(first);
        // 2.0 lies below the pending range, which starts at 1e6, so begin() is the entry just
        // added and the pending count stays the same.
        m.erase(m.begin());
    }
}
BENCHMARK(BM_MultimapSetAndFire)->Arg(10)->Arg(1000)->Arg(10000);

// Timer lateness: how long after its deadline each 1 ms wake-up happens.
std::vector<double> g_late;
// Gates measure(), so ticks outside the two-second window add no samples.
std::atomic<bool> g_collect{false};
void measure(void *)
{
    if (!g_collect.load())
        return;
    double poll = 0;
    scheduler_gettime(nullptr, &poll);
    // Lateness is the timer's present time less the scheduler's own time for this tick.
    g_late.push_back(systimer_gettime() - poll);
}

void report(const char *what, std::vector<double> v)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    // With 2,000 samples, p50 is v[1000] and p99 is v[1980] of the sorted copy; the index stays
    // below the size for any non-empty input.
    std::printf("%-26s n=%zu  p50 %.4f ms  p99 %.4f ms\n", what, v.size(), v[v.size() / 2],
                v[size_t(double(v.size()) * 0.99)]);
}

void timerLateness()
{
    obex_init();
    scheduler_init();
    // Room for twice the roughly 2,000 ticks expected, so growing the vector does not disturb the
    // samples.
    g_late.reserve(4000);
    t_clock *every = clock_new_withscheduler(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(measure)),
                                             scheduler_getglobal(0));
    clock_everytime_set(every);
    *systimer_overdriveflag() = 1;
    systimer_setinterval(1.0);
    systimer_start();
    g_collect = true;
    timespec d{2, 0};
    nanosleep(&d, nullptr);
    g_collect = false;
    systimer_stop();
    clock_unset(every);
    clock_free(every);
    report("timer task", g_late);

    std::vector<double> bare;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < 2000; i++) {
        // Deadlines are absolute and advance by exactly 1 ms, so one late wake-up does not push
        // back the later ones.
        next.tv_nsec += 1000000;
        // Carries into seconds, as clock_nanosleep rejects a tv_nsec of 1,000,000,000 or more:
        // 999,500,000 becomes 500,000 in the next second.
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: waking at 5 s + 200,000 ns for 4 s + 999,900,000 ns
        // gives 1000 - 999.7 = 0.3 ms.
        bare.push_back(double(now.tv_sec - next.tv_sec) * 1e3 + double(now.tv_nsec - next.tv_nsec) * 1e-6);
    }
    report("bare clock_nanosleep loop", bare);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    timerLateness();
    return 0;
}
