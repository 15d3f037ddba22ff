// Shared by the file watcher and path cache tests: real temporary folders,
// their path IDs, and a main-thread pump that lets timers and queued
// notifications run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/timer.h"
#include "kivtest.h"

namespace watchtest {

inline void setup()
{
    obex_init();
    fileformat_init();
}

// A new empty folder under the test's home.
inline std::string makeDir(const char *tag)
{
    std::string t = kivtest::tempHome() + "/" + tag + "XXXXXX";
    char *p = mkdtemp(t.data());
    return p ? std::string(p) : std::string();
}

inline short folderId(const std::string &dir)
{
    t_fsref ref;
    snprintf(ref.path, sizeof ref.path, "%s", dir.c_str());
    return path_fromfsref(&ref);
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs the main thread's queue, poll and main-thread clocks until done()
// answers true or ms pass (the timer task runs meanwhile). True when done.
// restMs: each pass runs the queue as the first tick after a rest that long
// does, the main-thread scheduler's time still that far behind.
inline bool pumpUntil(const std::function<bool()> &done, int ms, double restMs = 0)
{
    char *od = systimer_overdriveflag();
    char oldOverdrive = *od;
    *od = 0;
    systimer_start();
    // A stopped timer keeps its last poll time, which may be far from the
    // clock's reading (another test may have moved the time base): wait for
    // the running timer to re-synchronise before polling with it.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         std::chrono::steady_clock::now() < until;) {
        double lag = systimer_gettime() - systimer_getcurrenttime();
        if (lag <= 2 * systimer_getinterval() && lag >= -2 * systimer_getinterval())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The main-thread scheduler follows the global time only when ticked:
    // catch it up before anything sets a clock on it.
    sched_poll(1);
    scheduler_tickmainthread();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = false;
    for (;;) {
        if (restMs > 0)
            scheduler_settime(scheduler_getglobal(1), systimer_getcurrenttime() - restMs);
        sched_dequeue();
        sched_poll(1);
        scheduler_tickmainthread();
        if (done && done()) {
            ok = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    systimer_stop();
    *od = oldOverdrive;
    return ok;
}

inline void pumpFor(int ms) { pumpUntil(nullptr, ms); }

} // namespace watchtest
