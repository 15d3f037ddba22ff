// Start-up, the main-thread tick and shut-down of the kernel.
#include "kiv/startup.h"

#include "core/standins/kivobject_standin.h"
#include "core/standins/clocks_standins.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/timer.h"
#include "kiv/objsys.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

extern "C" {

t_int64 g_kiv_serialno = 0;
t_int64 g_plug_audiooptions = 0;
t_int64 g_plug_midioptions = 0;
void *g_plug_extraoptions = nullptr;

} // extern "C"

namespace {

bool s_firstTime = false;   // the first tick has run
bool s_intimerproc = false; // a tick is running

// Logs the step's name before running it: the log shows how far start-up got.
template <typename F>
void step(const char *name, F &&fn)
{
    cpost("startup call: %s\n", name);
    fn();
}

} // namespace

extern "C" {

long kiv_startup(void)
{
    // The order is a contract: each step relies on what the earlier ones set up.
    g_plug_audiooptions = 1;
    g_plug_midioptions = 1;
    g_plug_extraoptions = nullptr;
    step("systhread_init", systhread_init);
    step("mess_init", mess_init);
    step("utils_init", utils_init);
    step("defer_init", defer_init);
    step("obex_init", [] { obex_init(); });
    step("m_obj_init", [] { m_obj_init(); });
    step("kernel_init", kernel_init);
    return 0;
}

void kiv_tick(void)
{
    if (!s_firstTime)
        s_firstTime = true;
    // A nested message loop run from inside a tick calls the timer again.
    if (s_intimerproc)
        return;
    s_intimerproc = true;
    g_kiv_serialno += 1;
    sched_dequeue();
    utils_poll();
    scheduler_tickmainthread();
    // With overdrive on, the timer thread serves the scheduler instead.
    if (!*systimer_overdriveflag())
        sched_poll(1);
    s_intimerproc = false;
}

void kiv_shutdown(void)
{
    obex_shutdown();
    // No timer thread may outlive the kernel it calls into.
    systimer_stop();
    quittask_exec();
}

void kernel_init(void)
{
    // Nothing to queue outside standalone mode, and no standalone mode yet.
}

void plug_setoptions(t_int64 audio, t_int64 midi, void *extra)
{
    g_plug_audiooptions = audio;
    g_plug_midioptions = midi;
    g_plug_extraoptions = extra;
}

void plug_getoptions(t_int64 *audio, t_int64 *midi, void **extra)
{
    if (audio)
        *audio = g_plug_audiooptions;
    if (midi)
        *midi = g_plug_midioptions;
    if (extra)
        *extra = g_plug_extraoptions;
}

void plug_init(void) {}
void plug_free(void) {}
void kilf_init(void) {}
void kilf_idle(void) { kiv_tick(); }

} // extern "C"
