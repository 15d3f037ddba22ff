// Start-up, the main-thread tick and shut-down of the kernel.
#include "kiv/startup.h"

#include "core/standins/kivobject_standin.h"
#include "core/schedpoll_internal.h"
#include "core/standins/tick_standins.h"
#include "kiv/dialogfolders.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/charset.h"
#include "kiv/globalsymbol.h"
#include "kiv/json.h"
#include "kiv/jpatcher.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/searchpath.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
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

bool traceStepping() { return g_msg_debug_intraceloop != 0; }
bool overdrive() { return *systimer_overdriveflag() != 0; }

const kiv::tick::Services kKernelServices = {jmenu_startup, sched_dequeue, sysqelem_dequeue, utils_poll,
                                             scheduler_tickmainthread, sched_poll, msg_debug_pollautostep,
                                             traceStepping, overdrive};
const kiv::tick::Services *s_services = &kKernelServices;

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
    step("charset_init", [] { charset_init(); });
    step("jsonreader_initclass", jsonreader_initclass);
    step("jsonwriter_initclass", jsonwriter_initclass);
    step("fileformat_init", fileformat_init);
    step("path_init", [] { path_init(); });
    step("m_obj_init", [] { m_obj_init(); });
    // The packages' content folders join the search path.
    step("path_initprefs", packages_path_build);
    step("eventcontext_startup", eventcontext_startup);
    // Open until the last step: everything start-up runs sees the start-up context.
    step("eventcontext_begin", [] { eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr); });
    step("sched_init", sched_init);
    step("jpatcher_api_init", jpatcher_api_init);
    step("sched_midiinit", sched_midiinit);
    step("sched_start", sched_start);
    step("globalsymbol_initclass", globalsymbol_initclass);
    step("fileutils_init", fileutils_init);
    step("path_buildcache", path_buildcache);
    step("path_setdefault", [] { path_setdefault(path_getapppath(), 0); });
    step("kernel_init", kernel_init);
    step("eventreporter_init", eventreporter_init);
    step("eventcontext_end", eventcontext_end);
    return 0;
}

void kiv_tick(void)
{
    const kiv::tick::Services &sv = *s_services;
    if (!s_firstTime) {
        // Set first: the menus' start-up may run a nested loop that ticks.
        s_firstTime = true;
        sv.menuStartup();
    }
    // A nested message loop run from inside a tick calls the timer again.
    if (s_intimerproc)
        return;
    s_intimerproc = true;
    g_kiv_serialno += 1;
    // While the tracer holds a message, the queue and the poll wait for it.
    if (!sv.traceStepping())
        sv.dequeue();
    sv.sysqueue();
    sv.utilsPoll();
    sv.tickMainThread();
    // With overdrive on, the timer thread serves the scheduler instead.
    if (!sv.overdrive() && !sv.traceStepping())
        sv.poll(1);
    if (sv.traceStepping())
        sv.autostep();
    s_intimerproc = false;
}

void kiv_shutdown(void)
{
    fileutils_saveprefs();
    path_saveprefpaths();
    path_deletetempfiles();
    fileformat_shutdown();
    obex_shutdown();
    sched_close();
    // Background threads stop and are joined before what they use goes away.
    backgroundtask_shutdown();
    quittask_exec();
}

} // extern "C"

namespace kiv::tick {

void setServices(const Services *services) { s_services = services ? services : &kKernelServices; }
void resetFirstTime() { s_firstTime = false; }

} // namespace kiv::tick

extern "C" {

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
