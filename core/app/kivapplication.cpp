// The application: start-up, the event timer, nested message loops, quit.
#include "kiv/kivapplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <juce_events/juce_events.h>

#include "core/app/cmdline.h"
#include "core/app/kivapplication_juce.h"
#include "core/app/quitsignal_internal.h"
#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/TooltipWindow.h"
#include "guilib-ext/X11ChildWindow.h"
#include "core/kernel/schedpoll_internal.h"
#include "core/standins/windows_standins.h"
#include "kiv/atom.h"
#include "kiv/cocoa_utils.h"
#include "kiv/kivremote.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/pathcache_db.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/textmeasure.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "core/kernel/posting_internal.h"

extern "C" {
char *g_kivapp_commandline = nullptr;
bool g_kivapp_nocmdline = false;
}

namespace {

t_kivapplication *s_app = nullptr;
t_class *s_class = nullptr;
// -1 until the application decides: a process without a display is headless.
long s_headless = -1;

// The kiv object's default event interval, used while it cannot be read.
constexpr t_atom_long kDefaultEventInterval = 2;

template <typename F>
method as_method(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

t_object *kivObject() { return gensym("kiv")->thing; }

t_atom_long eventInterval()
{
    t_object *kiv = kivObject();
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long interval = kDefaultEventInterval;
    if (kiv && object_attr_getvalueof(kiv, gensym("eventinterval"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
        interval = atom_getlong(av);
    if (av)
        sysmem_freeptr(av);
    return interval;
}

void applicationQuit() { juce::JUCEApplicationBase::quit(); }

kiv::QuitAction s_quitAction = applicationQuit;

// Write end of the pipe that carries the quit signals to the message loop.
volatile sig_atomic_t s_signalWriteFd = -1;

// Set by the handler for the loads the main thread is busy with (quitPending).
volatile sig_atomic_t s_quitSignalled = 0;

void onQuitSignal(int sig)
{
    int saved = errno;
    s_quitSignalled = 1;
    if (s_signalWriteFd >= 0) {
        char c = (char)sig;
        ssize_t n = write(s_signalWriteFd, &c, 1);
        (void)n;
    }
    errno = saved;
}

// Popup menus and tooltips do not outlive the process going to the back.
void removeTemporaryWindows()
{
    juce::PopupMenu::dismissAllActiveMenus();
    auto &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto *tip = dynamic_cast<kiv::ui::TooltipWindow *>(desktop.getComponent(i)))
            tip->hideTip();
}

bool envEmpty(const char *name)
{
    const char *v = std::getenv(name);
    return !v || !*v;
}

} // namespace

namespace kiv {

bool quitPending() { return s_quitSignalled != 0; }

t_kivapplication *makeApplicationObject(void *app)
{
    kivapplication_initclass();
    auto *x = static_cast<t_kivapplication *>(object_new(CLASS_NOBOX, gensym("kivapplication")));
    if (!x) {
        kiv_error("kivapplication: could not make the application object");
        return nullptr;
    }
    x->app = app;
    s_app = x;
    return x;
}

QuitAction setQuitAction(QuitAction action)
{
    QuitAction old = s_quitAction;
    s_quitAction = action ? action : applicationQuit;
    return old;
}

void startEventTimerUnlessQuitting(t_kivapplication *x)
{
    if (x && !x->timer && !juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        kivapplication_setupeventtimer(x);
}

namespace {

bool s_lastWindowCheckPending = false;

KivApplication *quittingApplication()
{
    auto *app = dynamic_cast<KivApplication *>(juce::JUCEApplicationBase::getInstance());
    return app && app->quitsWithLastWindow ? app : nullptr;
}

bool anyWindowShown()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w && w->isOnDesktop() && w->isVisible())
            return true;
    return false;
}

} // namespace

void noteWindowClosed()
{
    if (s_lastWindowCheckPending || !quittingApplication())
        return;
    s_lastWindowCheckPending = true;
    // Later: a window closed to make way for another (a reload) is not the last.
    juce::MessageManager::callAsync([] {
        s_lastWindowCheckPending = false;
        KivApplication *app = quittingApplication();
        if (!app || juce::MessageManager::getInstance()->hasStopMessageBeenSent() || anyWindowShown())
            return;
        app->systemRequestedQuit();
    });
}

int focusChange(bool &inbackground, bool foreground)
{
    if (foreground && inbackground) {
        inbackground = false;
        return 1;
    }
    if (!foreground && !inbackground) {
        inbackground = true;
        return 0;
    }
    return -1;
}

} // namespace kiv

// ---------------------------------------------------------------------------

namespace {

// A rest never lasts longer: a missed wake costs at most this much.
constexpr double kMaxRestMs = 1000;
std::atomic<KivApplicationTimer *> s_eventTimer{nullptr};

void wakeEventTimer()
{
    if (KivApplicationTimer *t = s_eventTimer.load())
        t->resume();
}

} // namespace

void KivApplicationTimer::timerCallback()
{
    kiv::tick::endRest();
    kiv_tick();
    restIfIdle();
}

void KivApplicationTimer::startTicking(int ms)
{
    period.store(ms < 1 ? 1 : ms);
    kiv::tick::endRest();
    startTimer(period.load());
}

void KivApplicationTimer::resume()
{
    if (isTimerRunning())
        startTimer(period.load());
}

void KivApplicationTimer::restIfIdle()
{
    if (!isTimerRunning())
        return;
    const int p = period.load();
    // A rest of a few intervals saves nothing.
    const double span = kiv::tick::beginRest(3.0 * p);
    if (span <= 0) {
        if (getTimerInterval() != p)
            startTimer(p);
        return;
    }
    // Ticking resumes one interval before the clock is due, so that it is
    // served as it would have been without the rest.
    startTimer(int(std::min(span - p, kMaxRestMs)));
    // Woken while going to rest: the waker's restart may have come first.
    if (!kiv::tick::resting())
        startTimer(p);
}

namespace {

// With a display, a start that leaves no window (no file named, none opened,
// or none that shows itself) shows the console whatever its preference says:
// without a window there would be no File menu to open a file with and no
// way to quit. It runs after the first tick, once what the files' loads
// deferred has run and their windows are up.
void showConsoleIfNothingShown()
{
    if (!kivapp_headless() && !kiv::anyWindowShown())
        post_show();
}

// The process's arguments as given (setArguments).
std::vector<std::string> s_arguments;

} // namespace

KivApplication::KivApplication() = default;

void KivApplication::setArguments(std::vector<std::string> args) { s_arguments = std::move(args); }

KivApplication::~KivApplication()
{
    cancelPendingUpdate();
    removeQuitSignals();
}

void KivApplication::initialise(const juce::String &)
{
    const std::vector<std::string> &args = s_arguments;
    const kiv::RunOptions opts = kiv::cmdline_runoptions(args);
    kivapp_setheadless(opts.nogui || (envEmpty("DISPLAY") && envEmpty("WAYLAND_DISPLAY")));
    quitsWithLastWindow = !kivapp_headless() && opts.timeMs < 0;

    // Web views die of SIGPIPE otherwise, and so would a run whose output's
    // reader went away; the quit signals take the quit path.
    signal(SIGPIPE, SIG_IGN);
    installQuitSignals();

    // Headless, nothing may reach the desktop: it would look for a display.
    // With a GUI, box text is measured with the fonts that draw it; headless
    // runs keep the deterministic measurer, so box sizes do not depend on the
    // fonts installed.
    if (!kivapp_headless()) {
        juce::Desktop::getInstance().addFocusChangeListener(this);
        textmeasure_usefonts(1);
        kiv::ui::makeWindowManagerAtoms();
        kiv::ui::ignoreRepeatedPlaces(true);
        kiv::ui::watchQueuedXEvents(true);
        kiv::ui::startRepaintPacer();
    }

    g_kivapp_nocmdline = false; // the system version test concerns old macOS only
    if (!g_kivapp_nocmdline) {
        std::string joined = kiv::cmdline_join(args);
        if (!joined.empty())
            g_kivapp_commandline = strdup(joined.c_str());
    }

    started = true;
    kiv_startup();
    // The event timer starts after the first tick (below): a run that ends in
    // that tick never starts JUCE's timer thread, whose stop at shut-down
    // costs a 2 ms poll.
    t_kivapplication *appObject = kiv::makeApplicationObject(this);
    // The menu bar is up before any window opens, and the console opens
    // first, so the files' windows come in front of it.
    if (!kivapp_headless()) {
        kiv::tick::startMenus();
        post_mayshow();
    }
    // The files come from the arguments as given: split back out of the
    // joined line, a name with a blank, tab or line break would be lost.
    processCommandLine(args);
    // "/sms" and a port or a word: the host's side of the channel waits for
    // the object server.
    if (g_kivapp_commandline && std::strstr(g_kivapp_commandline, "/sms "))
        kivserver_getremoteurl();

    // The time limit counts from the end of the last file's load, in the
    // scheduler's logical time, and ends the run the normal way.
    if (opts.timeMs >= 0)
        startTimeLimit(opts.timeMs);

    // The first tick runs as soon as the message loop does rather than an
    // event interval later: what start-up and the files queued (a time limit
    // already due among it) is served without an idle wait.
    juce::MessageManager::callAsync([appObject] {
        kiv_tick();
        // The file database starts once the files are open and served: a
        // run that quits in its first tick never builds it.
        if (!juce::MessageManager::getInstance()->hasStopMessageBeenSent()) {
            pathcache_start_pending();
            showConsoleIfNothingShown();
        }
        kiv::startEventTimerUnlessQuitting(appObject);
    });
}

namespace {

KivApplication *s_timeLimitApp = nullptr;

void timeLimitTick(void *)
{
    if (s_timeLimitApp)
        s_timeLimitApp->systemRequestedQuit();
}

} // namespace

void KivApplication::startTimeLimit(long long ms)
{
    if (!timeLimitClock)
        timeLimitClock = clock_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void *>(timeLimitTick)));
    if (!timeLimitClock) {
        kiv::posting::cpostError("Kiv: no clock for the time limit\n");
        return;
    }
    s_timeLimitApp = this;
    clock_fdelay(timeLimitClock, static_cast<double>(ms));
}

void KivApplication::shutdown()
{
    // Work arriving from other threads from now on restarts no timer.
    kiv::tick::setWakeHook(nullptr);
    if (timeLimitClock) {
        clock_unset(timeLimitClock);
        clock_free(timeLimitClock);
        timeLimitClock = nullptr;
    }
    s_timeLimitApp = nullptr;
    if (closeWindowsAtShutdown && started) {
        closeWindowsAtShutdown = false;
        systemRequestedQuit();
    }
    if (!kivapp_headless()) {
        kiv::ui::watchQueuedXEvents(false);
        kiv::ui::stopRepaintPacer();
        kiv::ui::ignoreRepeatedPlaces(false);
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        // Closing the windows on quit frees their views, windows and
        // patchers from the low-priority queue: run it once more so that
        // none outlives the GUI library.
        if (started)
            sched_dequeue();
    }
    if (started)
        kiv_shutdown();
    removeQuitSignals();
}

const juce::String KivApplication::getApplicationName() { return "Kiv"; }

const juce::String KivApplication::getApplicationVersion() { return "6.0"; }

bool KivApplication::moreThanOneInstanceAllowed() { return true; }

void KivApplication::anotherInstanceStarted(const juce::String &commandline)
{
    processCommandLine(commandline);
}

void KivApplication::systemRequestedQuit()
{
    // The kiv object closes the windows and then quits the application object.
    if (t_object *kiv = kivObject())
        typedmess(kiv, gensym("quit"), 0, nullptr);
    else
        applicationQuit(); // before start-up there is nothing to close
}

void KivApplication::globalFocusChanged(juce::Component *)
{
    // Focus going from one of our windows to another passes through "none
    // focused" (a click on an inactive window's menu title would lose the
    // menu it just opened): decide once the focus events in hand are served.
    triggerAsyncUpdate();
}

void KivApplication::handleAsyncUpdate() { noteForeground(juce::Process::isForegroundProcess()); }

void KivApplication::noteForeground(bool foreground)
{
    int active = kiv::focusChange(inbackground, foreground);
    if (active == 0)
        removeTemporaryWindows();
    if (active >= 0)
        jwind_notifyprocessactive(active);
}

// The application menu's texts, through the translation lookup.
namespace {
juce::String translatedWithName(const char *format, const juce::String &name)
{
    char buf[2048];
    snprintf_tr(buf, sizeof buf, format, name.toRawUTF8());
    return juce::String::fromUTF8(buf);
}
} // namespace

juce::String KivApplication::getServicesMenuItem() { return juce::String::fromUTF8(str_tr("Services")); }
juce::String KivApplication::getHideApplicationMenuItem() { return translatedWithName("Hide %s", getApplicationName()); }
juce::String KivApplication::getHideOthersMenuItem() { return juce::String::fromUTF8(str_tr("Hide Others")); }
juce::String KivApplication::getShowAllMenuItem() { return juce::String::fromUTF8(str_tr("Show All")); }
juce::String KivApplication::getQuitApplicationMenuItem() { return translatedWithName("Quit %s", getApplicationName()); }

void KivApplication::processCommandLine(const std::vector<std::string> &args)
{
    // A file that could not be opened makes the process end with status 1.
    if (kiv::cmdline_open(args) != 0)
        setApplicationReturnValue(1);
}

void KivApplication::processCommandLine(const juce::String &commandline)
{
    if (kiv::cmdline_open(commandline.toStdString()) != 0)
        setApplicationReturnValue(1);
}

void KivApplication::installQuitSignals()
{
    int fds[2];
    if (signalFd >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalFd = fds[0];
    s_signalWriteFd = fds[1];
    juce::LinuxEventLoop::registerFdCallback(signalFd, [this](int fd) {
        char buf[16];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        quitBySignal();
    });
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The terminal closing quits as SIGTERM does, unless the run was started
    // to outlive it (nohup leaves SIGHUP ignored).
    struct sigaction hup;
    hangUpQuits = sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN &&
                  sigaction(SIGHUP, &sa, nullptr) == 0;
}

void KivApplication::quitBySignal()
{
    // Under a modal question, dialog, file chooser or menu every window
    // refuses to close, and the quit would be lost. Each is dismissed,
    // answered as cancelled (an open-actions question as "Don't Run"), and
    // the loops are left before anything closes: the code that opened them
    // may belong to a window the quit frees.
    const bool menus = juce::PopupMenu::dismissAllActiveMenus();
    const bool modals = juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    const bool choosers = cocoa_utils_endfiledialogs() != 0;
    if (!menus && !modals && !choosers) {
        systemRequestedQuit();
        return;
    }
    closeWindowsAtShutdown = true;
    applicationQuit();
}

void KivApplication::removeQuitSignals()
{
    if (signalFd < 0)
        return;
    // Later signals end the process the ordinary way.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (hangUpQuits)
        signal(SIGHUP, SIG_DFL);
    hangUpQuits = false;
    juce::LinuxEventLoop::unregisterFdCallback(signalFd);
    int w = s_signalWriteFd;
    s_signalWriteFd = -1;
    close(w);
    close(signalFd);
    signalFd = -1;
}

// ---------------------------------------------------------------------------

extern "C" {

void kivapplication_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("kivapplication", as_method(kivapplication_new), as_method(kivapplication_free),
                           sizeof(t_kivapplication), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(kivapplication_run), "run", A_CANT, 0);
    class_addmethod(c, as_method(kivapplication_quit), "quit", A_CANT, 0);
    class_addmethod(c, as_method(kivapplication_notify), "notify", A_CANT, 0);
    if (class_register(CLASS_NOBOX, c) == KERNEL_ERR_NONE)
        s_class = c;
}

t_kivapplication *kivapplication_new(void)
{
    auto *x = s_class ? static_cast<t_kivapplication *>(object_alloc(s_class)) : nullptr;
    if (!x)
        return nullptr;
    x->level = 0;
    x->timer = nullptr;
    x->app = nullptr;
    gensym("kivapplication")->thing = &x->ob;
    // The kiv object's attribute changes reach "notify".
    if (t_object *kiv = kivObject())
        object_attach_byptr(x, kiv);
    return x;
}

void kivapplication_free(t_kivapplication *x)
{
    // The application object lives as long as the process.
}

t_kivapplication *kivapplication_init(void *app)
{
    t_kivapplication *x = kiv::makeApplicationObject(app);
    kivapplication_setupeventtimer(x);
    return x;
}

void kivapplication_setupeventtimer(t_kivapplication *x)
{
    if (!x)
        return;
    t_atom_long interval = eventInterval();
    // A period of 0 would stop the timer instead of restarting it.
    if (interval < 1)
        interval = 1;
    if (interval > INT_MAX)
        interval = INT_MAX;
    if (!x->timer)
        x->timer = new (std::nothrow) KivApplicationTimer();
    if (auto *t = static_cast<KivApplicationTimer *>(x->timer)) {
        s_eventTimer.store(t);
        kiv::tick::setWakeHook(wakeEventTimer);
        t->startTicking((int)interval);
    }
}

void kivapplication_destroyeventtimer(t_kivapplication *x)
{
    // The timer lives until the process ends.
}

long kivapplication_timerinterval(t_kivapplication *x)
{
    if (!x || !x->timer)
        return 0;
    auto *t = static_cast<KivApplicationTimer *>(x->timer);
    return t->isTimerRunning() ? t->interval() : 0;
}

void kivapplication_run(t_kivapplication *x)
{
    if (!x)
        return;
    // Ticks reach a nested loop through the event timer, even one the
    // application enters before the timer's deferred start.
    if (!x->timer && x->app)
        kivapplication_setupeventtimer(x);
    const t_int64 level = ++x->level;
    // The nested loop ticks from its start (a resting timer would wait).
    kiv::tick::wake();
    try {
        auto *mm = juce::MessageManager::getInstance();
        while (x->level == level) {
            if (!mm->runDispatchLoopUntil(10))
                break; // the application is quitting
            // Keeps the event timer, and with it the tick, running in here.
            juce::Timer::callPendingTimersSynchronously();
        }
    } catch (...) {
        bug("kivapplication: nested loop ended by an exception");
    }
}

void kivapplication_quit(t_kivapplication *x, t_atom_long force)
{
    if (!x)
        return;
    if (x->level > 0)
        x->level -= 1;
    else if (force)
        s_quitAction();
}

void kivapplication_notify(t_kivapplication *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (!x || msg != gensym("attr_modified") || !sender || sender != kivObject() || !data)
        return;
    if (object_method(data, gensym("getname")) == gensym("eventinterval"))
        kivapplication_setupeventtimer(x);
}

long kivapp_headless(void)
{
    if (s_headless >= 0)
        return s_headless;
    // Test programs and hosts that never decide: views and windows need a display.
    return envEmpty("DISPLAY") && envEmpty("WAYLAND_DISPLAY") ? 1 : 0;
}
void kivapp_setheadless(long headless) { s_headless = headless ? 1 : 0; }

} // extern "C"
