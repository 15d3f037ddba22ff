// The console's post queue: the cost of a post against writing the line to
// a file, one update pass over a full ring, a burst of posts, the bytes a
// kept row takes and memory over many headless posts.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/jdataview.h"
#include "kiv/kivapplication.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// Measures the way of a posted line: object_poststring queues it, and jkivwindow_qfn moves what is
// queued into the viewer's rows. The benchmarks that post share the console made by openConsole,
// and each empties it before it ends so that the next starts clear. main then runs three further
// checks on the same console: a burst from a second thread, the bytes per kept row, and headless
// posting. The headless check must stay last, because it frees the console's queue.
const char *const kLine = "the quick brown fox jumps over the lazy dog 12345";

t_class *s_consoleClass, *s_viewerClass, *s_posterClass;
t_jkivwindow *s_console;
t_kivviewer *s_viewer;
t_object *s_poster;

void quietSink(void *, long, const char *) {}

void setup()
{
    // Each benchmark calls this, and the library may call a benchmark function several times, so
    // the classes must be registered only once.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The application always runs several threads (see containers.cpp).
    std::thread([] {
        // The thread never finishes; being detached, it needs no join and ends with the process.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    utils_init();
    obex_init();
    jdataview_initclass();
    postrow_initclass();
    // object_alloc takes the instance size from the class, so each size here must match the struct
    // its result is cast to.
    s_consoleClass = class_new("benchconsole", nullptr, nullptr, sizeof(t_jkivwindow), nullptr, 0);
    s_viewerClass = class_new("benchviewer", nullptr, nullptr, sizeof(t_kivviewer), nullptr, 0);
    s_posterClass = class_new("benchposter", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    for (t_class *c : {s_consoleClass, s_viewerClass, s_posterClass})
        class_register(gensym("nobox"), c);
    s_poster = static_cast<t_object *>(object_alloc(s_posterClass));
    // Standard output is not what is measured here.
    post_setconsolesink(quietSink);
}

// A console with a viewer and a data view, published as the one posts go to.
void openConsole()
{
    setup();
    // A set s_console also marks the work as done, so later calls reuse the same console, viewer
    // and data view.
    if (s_console)
        return;
    kivapp_setheadless(0);
    s_viewer = static_cast<t_kivviewer *>(object_alloc(s_viewerClass));
    s_viewer->rows = linklist_new();
    s_viewer->dv = jdataview_new();
    s_console = static_cast<t_jkivwindow *>(object_alloc(s_consoleClass));
    jkivwindow_initqueue(s_console);
    s_console->viewer = s_viewer;
    prepost_empty(s_console);
}

// Empties the data view and the row list together, so that neither keeps entries the other has
// dropped.
void dropRows()
{
    jdataview_clear(s_viewer->dv);
    linklist_clear(s_viewer->rows);
}

void BM_FprintfLine(benchmark::State &state)
{
    setup();
    // The yardstick for BM_Post: buffered writes to a file that is deleted when it is closed.
    FILE *f = std::tmpfile();
    for (auto _ : state)
        std::fprintf(f, "%s: %s\n", "benchposter", kLine);
    std::fclose(f);
}
BENCHMARK(BM_FprintfLine);

void BM_Post(benchmark::State &state)
{
    openConsole();
    long n = 0;
    for (auto _ : state) {
        object_poststring(s_poster, 0, 7, kLine);
        // Every 5,000 posts the queue is drained with the clock stopped. This bounds the queue and
        // the kept rows without charging the update pass to the post.
        if (++n == 5000) {
            state.PauseTiming();
            jkivwindow_qfn(s_console);
            dropRows();
            n = 0;
            state.ResumeTiming();
        }
    }
    // Takes in the fewer than 5,000 posts left since the last drain.
    jkivwindow_qfn(s_console);
    dropRows();
}
BENCHMARK(BM_Post);

void BM_PassOverAFullRing(benchmark::State &state)
{
    openConsole();
    for (auto _ : state) {
        state.PauseTiming();
        dropRows();
        // Filling the ring is untimed; only the single pass that follows counts.
        for (int i = 0; i < KIVWINDOW_RINGSIZE; ++i)
            object_poststring(s_poster, 0, 7, kLine);
        state.ResumeTiming();
        jkivwindow_qfn(s_console);
    }
    dropRows();
}
BENCHMARK(BM_PassOverAFullRing)->Unit(benchmark::kMillisecond);

// Bytes held by the program. Mapped blocks are counted apart from uordblks, so both are added; the
// pooled heap's unused pieces look allocated to malloc and are taken off.
double inUse()
{
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd) - double(freelist_total());
}

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    // A filter on the command line may have left out the benchmarks that open the console, and the
    // checks below need it.
    openConsole();

    double fp = reporter.timeOf("BM_FprintfLine"), post = reporter.timeOf("BM_Post");
    if (fp > 0 && post > 0)
        std::printf("post / fprintf of the line: %.2fx; goal (at most 3x): %s\n", post / fp,
                    post <= 3 * fp ? "met" : "not met");
    double pass = reporter.timeOf("BM_PassOverAFullRing");
    if (pass > 0)
        std::printf("pass over a full ring: %.2f ms; goal (at most 20 ms): %s\n", pass,
                    pass <= 20 ? "met" : "not met");

    // A burst from another thread while this one runs passes as they come.
    {
        std::atomic<bool> done{false};
        std::atomic<long> most{0};
        std::thread burst([&] {
            for (int i = 0; i < 100000; ++i) {
                object_poststring(s_poster, 0, 7, kLine);
                // The other thread changes count during the burst, so it is read atomically;
                // relaxed order is enough for a statistic.
                long waiting = std::atomic_ref<t_int64>(s_console->count).load(std::memory_order_relaxed);
                // Only this thread writes most, so a separate load and store cannot lose a larger
                // value.
                if (waiting > most.load())
                    most = waiting;
            }
            done = true;
        });
        while (!done.load())
            jkivwindow_qfn(s_console);
        burst.join();
        // Posts that arrived after the loop's last pass are still queued; they must be taken in
        // before the rows are counted.
        jkivwindow_qfn(s_console);
        jkivwindow_qfn(s_console);
        std::printf("burst of 100,000 posts: at most %ld waiting, %ld rows; goal (at most 10,000 waiting): %s\n",
                    most.load(), long(linklist_getsize(s_viewer->rows)), most.load() <= 10000 ? "met" : "not met");
        dropRows();
    }

    // Bytes a kept row takes beyond its text: row, list node, data view
    // entry and the poster's watch, over a batch.
    {
        const long batch = 20000;
        const size_t textBytes = std::strlen(kLine) + 1;
        double before = inUse();
        for (long i = 0; i < batch; ++i) {
            object_poststring(s_poster, 0, 7, kLine);
            // Passes run at i = 4999, 9999, 14999 and 19999, so at most 5,000 posts wait at a
            // time.
            if (i % 5000 == 4999)
                jkivwindow_qfn(s_console);
        }
        jkivwindow_qfn(s_console);
        long rows = long(linklist_getsize(s_viewer->rows));
        // Divides by the rows really kept, not by the batch. kLine has 49 characters, so textBytes
        // is 50: growth of 4,000,000 bytes over 20,000 rows would give 200 - 50 = 150.
        double per = (inUse() - before) / double(rows) - double(textBytes);
        std::printf("a kept row (%ld rows): %.0f bytes beyond its text; goal (at most 256): %s\n", rows, per,
                    per <= 256 ? "met" : "not met");
        dropRows();
    }

    // Headless: no console, nothing kept however many posts.
    {
        jkivwindow_freequeue(s_console);
        kivapp_setheadless(1);
        // Warm-up posts, so that anything allocated once on the first headless posts is not
        // counted as growth.
        for (int i = 0; i < 1000; ++i)
            object_poststring(s_poster, 0, 7, kLine);
        double before = inUse();
        for (int i = 0; i < 1000000; ++i)
            object_poststring(s_poster, 0, 7, kLine);
        // The limit of 4,096 bytes leaves room for small noise, yet even one byte kept per post
        // would exceed it many times over.
        double grown = inUse() - before;
        std::printf("headless, 1,000,000 posts: memory grew %.0f bytes; goal (flat): %s\n", grown,
                    grown <= 4096 ? "met" : "not met");
    }
    return 0;
}
