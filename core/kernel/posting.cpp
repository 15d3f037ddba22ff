// Console posting, the system log, obtrusive errors and alerts.
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/kernel/posting_internal.h"
#include "core/standins/windows_standins.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/errorobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatchermethods.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

extern "C" {
char g_kiv_mirrortoconsole = 0;
char g_kiv_startupwind = 1;
char g_kiv_advise_nocancel = 0;
}

namespace {

std::mutex g_outputLock;

// What the console shows for an object: its class name (print boxes will
// give their own name).
const char *consoleName(void *x)
{
    if (!x)
        return nullptr;
    // What the console shows for the object: its "postname" (a print box's
    // name), else its class name.
    symbol *s = postrow_refname(static_cast<t_object *>(x));
    return s && s->name && *s->name ? s->name : nullptr;
}

const char *kindPrefix(long kind)
{
    switch (kind) {
    case POSTKIND_ERROR: return "error: ";
    case POSTKIND_WARNING: return "warning: ";
    case POSTKIND_BUG: return "bug: ";
    default: return "";
    }
}

void defaultConsoleSink(void *x, long kind, const char *text)
{
    const char *prefix = kindPrefix(kind);
    const char *name = consoleName(x);
    std::lock_guard<std::mutex> lock(g_outputLock);
    if (name)
        std::fprintf(stdout, "%s%s: %s\n", prefix, name, text);
    else
        std::fprintf(stdout, "%s%s\n", prefix, text);
    std::fflush(stdout);
}

// KIV_LOG=stderr: the whole log on standard error (tests read it there);
// otherwise the machine's log, with only what signals trouble on standard
// error so a terminal stays quiet.
bool logToStderr()
{
    static const bool all = [] {
        const char *v = std::getenv("KIV_LOG");
        return v && std::strcmp(v, "stderr") == 0;
    }();
    return all;
}

int syslogPriority(long kind)
{
    switch (kind) {
    case POSTKIND_ERROR: return LOG_ERR;
    case POSTKIND_WARNING: return LOG_WARNING;
    case POSTKIND_BUG: return LOG_CRIT;
    default: return LOG_INFO;
    }
}

void writeStderr(long kind, const char *text, size_t len)
{
    std::fputs(kindPrefix(kind), stderr);
    std::fwrite(text, 1, len, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Whether anything listens where syslog(3) writes. Where nothing does (no
// log socket, as in many containers) the C library tries a new connection
// for every entry; the socket is looked for again at most once a second.
// g_outputLock is held.
bool systemLogListens()
{
    static bool there = false;
    static std::chrono::steady_clock::time_point next{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
        struct stat st;
        there = ::stat(_PATH_LOG, &st) == 0 && S_ISSOCK(st.st_mode);
        next = now + std::chrono::seconds(1);
    }
    return there;
}

// One entry of the system log; text may end in a line break.
void writeSystemLog(long kind, const char *text)
{
    size_t len = std::strlen(text);
    if (len && text[len - 1] == '\n')
        --len;
    std::lock_guard<std::mutex> lock(g_outputLock);
    if (logToStderr()) {
        writeStderr(kind, text, len);
        return;
    }
    if (len && systemLogListens()) {
        static std::once_flag opened;
        std::call_once(opened, [] { openlog("kiv", LOG_PID, LOG_USER); });
        // The text is data, never syslog's format.
        syslog(syslogPriority(kind), "%.*s", int(len), text);
    }
    if (kind != POSTKIND_POST)
        writeStderr(kind, text, len);
}

// What an installed sink replaced; it gets the text alone.
void defaultLogSink(const char *text) { writeSystemLog(POSTKIND_POST, text); }

long defaultAlertHandler(void *syswind, const char *message, const char *explanation, const char *b1,
                         const char *b2, const char *b3)
{
    return cocoa_utils_advise(syswind, message, explanation, b1, b2, b3);
}

std::atomic<post_console_sink> s_consoleSink{defaultConsoleSink};
std::atomic<post_log_sink> s_logSink{defaultLogSink};
std::atomic<post_alert_handler> s_alertHandler{defaultAlertHandler};
std::atomic<t_int64> s_post_errorcount{0};

// The one alert raised away from the main thread that waits to be shown.
std::mutex s_pendingLock;
char s_pendingAlert[POST_ALERT_BUFFER_SIZE];

void logText(long kind, const char *text)
{
    post_log_sink sink = s_logSink.load();
    if (sink == defaultLogSink)
        writeSystemLog(kind, text);
    else
        sink(text);
}

void postKind(void *x, long kind, const char *text)
{
    object_poststring(x, kind, 7, text);
    if (kind == POSTKIND_ERROR) {
        error_dispatch((t_object *)x, text);
        s_post_errorcount.fetch_add(1, std::memory_order_relaxed);
    }
}

// fmt and ap written into buf, cut to fit; empty for a null fmt.
template <size_t N>
void formatText(char (&buf)[N], const char *fmt, va_list ap)
{
    buf[0] = 0;
    if (fmt)
        std::vsnprintf(buf, N, fmt, ap);
}

// formatText for the arguments of a variadic function whose format is fmt.
#define KIV_FORMAT_ARGS(buf)  \
    va_list ap;               \
    va_start(ap, fmt);        \
    formatText(buf, fmt, ap); \
    va_end(ap)

void vpostkind(void *x, long kind, const char *fmt, va_list ap)
{
    char buf[POST_BUFFER_SIZE];
    formatText(buf, fmt, ap);
    postKind(x, kind, buf);
}

// Alerts are shown only on the main thread; asked for elsewhere (other than
// through ouchstring, which defers) they answer 0 and say why.
short showAlert(void *syswind, const char *message, const char *explanation, const char *b1, const char *b2,
                const char *b3)
{
    if (!systhread_ismainthread()) {
        bug("alert \"%s\" asked for away from the main thread; not shown", message ? message : "");
        return 0;
    }
    return (short)s_alertHandler.load()(syswind, message ? message : "", explanation, b1, b2, b3);
}

// Runs on the main thread: shows the stored alert, then frees the slot.
void showPendingAlert(t_object *, t_symbol *, short, t_atom *)
{
    char text[POST_ALERT_BUFFER_SIZE];
    {
        std::lock_guard<std::mutex> lock(s_pendingLock);
        std::memcpy(text, s_pendingAlert, sizeof text);
    }
    showAlert(nullptr, text, "", "OK", nullptr, nullptr);
    std::lock_guard<std::mutex> lock(s_pendingLock);
    s_pendingAlert[0] = 0;
}

void vouchstring(const char *fmt, va_list ap)
{
    char msg[POST_ALERT_BUFFER_SIZE];
    formatText(msg, fmt, ap);
    if (systhread_ismainthread()) {
        showAlert(nullptr, msg, "", "OK", nullptr, nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_pendingLock);
        if (s_pendingAlert[0])
            return; // one waits already: this one is dropped
        std::memcpy(s_pendingAlert, msg, sizeof msg);
        if (!s_pendingAlert[0]) {
            // An empty alert must still hold the slot until it is shown.
            s_pendingAlert[0] = ' ';
            s_pendingAlert[1] = 0;
        }
    }
    if (!defer(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(showPendingAlert)), nullptr, 0, nullptr)) {
        // Nothing will show it: free the slot rather than block later alerts.
        std::lock_guard<std::mutex> lock(s_pendingLock);
        s_pendingAlert[0] = 0;
    }
}

void *systemWindowOf(t_object *w)
{
    static symbol *const s_getsyswind = gensym("getsyswind");
    return w ? object_method(w, s_getsyswind) : nullptr;
}

} // namespace

extern "C" {

post_console_sink post_setconsolesink(post_console_sink sink)
{
    return s_consoleSink.exchange(sink ? sink : defaultConsoleSink);
}

post_log_sink post_setlogsink(post_log_sink sink)
{
    return s_logSink.exchange(sink ? sink : defaultLogSink);
}

post_alert_handler post_setalerthandler(post_alert_handler handler)
{
    return s_alertHandler.exchange(handler ? handler : defaultAlertHandler);
}

void object_poststring(void *x, long kind, long flags, const char *text)
{
    if (!text)
        text = "";
    // Standard output stays the process's log; with a display the console
    // shows the post as well.
    s_consoleSink.load()(x, kind, text);
    kiv::console::post(x, kind, flags, text);
    if (g_kiv_mirrortoconsole) {
        std::string line(text);
        line += '\n';
        logText(kind, line.c_str());
    }
}

#define KIV_POST_BODY(obj, kind)        \
    va_list ap;                         \
    va_start(ap, fmt);                  \
    vpostkind((obj), (kind), fmt, ap);  \
    va_end(ap)

void post(const char *fmt, ...) { KIV_POST_BODY(nullptr, POSTKIND_POST); }
void kiv_error(const char *fmt, ...) { KIV_POST_BODY(nullptr, POSTKIND_ERROR); }
void kiv_warn(const char *fmt, ...) { KIV_POST_BODY(nullptr, POSTKIND_WARNING); }
void bug(const char *fmt, ...) { KIV_POST_BODY(nullptr, POSTKIND_BUG); }
void object_post(void *x, const char *fmt, ...) { KIV_POST_BODY(x, POSTKIND_POST); }
void object_error(void *x, const char *fmt, ...) { KIV_POST_BODY(x, POSTKIND_ERROR); }
void object_warn(void *x, const char *fmt, ...) { KIV_POST_BODY(x, POSTKIND_WARNING); }
void object_bug(void *x, const char *fmt, ...) { KIV_POST_BODY(x, POSTKIND_BUG); }

void poststring(const char *s) { post("%s", s ? s : ""); }
void postlong(t_atom_long n) { post("%ld", (long)n); }
void postfloat(double f) { post("%f", f); }

void postatom(const t_atom *a)
{
    char buf[POST_BUFFER_SIZE];
    buf[0] = 0;
    appendatom(a, buf, sizeof buf);
    if (buf[0])
        post("%s", buf);
}

void postatoms(short argc, const t_atom *argv)
{
    for (short i = 0; argv && i < argc; ++i)
        postatom(&argv[i]);
}

void xsetpost(void) { post("%s", ""); }
void post_displayrecent(void) { bug("post_displayrecent: deprecated and no longer supported"); }
void post_init(void) {}
void cpost_init(void) {}

void cpost(const char *fmt, ...)
{
    char buf[POST_BUFFER_SIZE];
    KIV_FORMAT_ARGS(buf);
    logText(POSTKIND_POST, buf);
}

t_int64 errorcount_get(void) { return s_post_errorcount.load(std::memory_order_relaxed); }
void errorcount_set(t_int64 count) { s_post_errorcount.store(count, std::memory_order_relaxed); }

void object_error_obtrusive(void *x, const char *fmt, ...)
{
    static symbol *const s_boxKey = gensym("#B");
    char buf[POST_BUFFER_SIZE];
    KIV_FORMAT_ARGS(buf);
    t_object *patcher = x ? jbox_get_patcher((t_object *)x) : nullptr;
    if (!patcher && x) {
        t_object *box = nullptr;
        if (object_obex_lookup(x, s_boxKey, &box) == KERNEL_ERR_NONE && box)
            patcher = jbox_get_patcher(box);
    }
    if (patcher)
        jpatcher_error_obtrusive(patcher, (t_object *)x, buf, nullptr);
    else
        postKind(x, POSTKIND_ERROR, buf);
}

void post_shownew(void)
{
    static symbol *const s_kiv = gensym("kiv");
    static symbol *const s_activewindow = gensym("activewindow");
    static symbol *const s_getassoc = gensym("getassoc");
    static symbol *const s_kivwindow = gensym("kivwindow");
    t_object *kiv = s_kiv->thing;
    if (kiv) {
        long ac = 0;
        t_atom *av = nullptr;
        t_object *win = nullptr;
        if (object_attr_getvalueof(kiv, s_activewindow, &ac, &av) == KERNEL_ERR_NONE && ac > 0)
            win = (t_object *)atom_getobj(av);
        if (av)
            sysmem_freeptr(av);
        if (win) {
            t_object *assoc = (t_object *)object_method(win, s_getassoc);
            method m = assoc ? object_getmethod(assoc, s_kivwindow) : nullptr;
            if (m) {
                m(assoc);
                return;
            }
        }
    }
    jkivwindow_show();
}

void post_show(void) { post_shownew(); }

void post_mayshow(void)
{
    if (g_kiv_startupwind)
        post_shownew();
}

void ouchstring(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vouchstring(fmt, ap);
    va_end(ap);
}

short advise(const char *fmt, ...)
{
    char msg[POST_ALERT_BUFFER_SIZE];
    KIV_FORMAT_ARGS(msg);
    return showAlert(nullptr, msg, "", "Yes", "No", "Cancel");
}

short wind_advise(t_object *w, const char *fmt, ...)
{
    char msg[POST_BUFFER_SIZE];
    KIV_FORMAT_ARGS(msg);
    return showAlert(systemWindowOf(w), msg, "", "Save", "Cancel", "Don't Save");
}

short advise_explain(const char *note, const char *explanation, const char *b1, const char *b2, const char *b3)
{
    if (!note)
        return 0;
    return showAlert(nullptr, note, explanation, b1, b2, b3);
}

short wind_advise_explain(t_object *w, const char *note, const char *explanation, const char *b1, const char *b2,
                          const char *b3)
{
    if (!note)
        return 0;
    return showAlert(systemWindowOf(w), note, explanation, b1, b2, b3);
}

short advise_guts(const char *note, const char *explanation, const char *b1, const char *b2, const char *b3)
{
    return showAlert(nullptr, note, explanation, b1, b2, b3);
}

void memouch(void) { ouchstring("Out of memory"); }
void memloadouch(const char *filename) { ouchstring("Not enough memory to open %s", filename ? filename : ""); }
void memwriteouch(const char *filename) { ouchstring("Not enough memory to write %s", filename ? filename : ""); }
void readerror(const char *filename) { kiv_error("%s: read failed", filename ? filename : ""); }

void stackouch(void)
{
    if (g_kiv_overflow_owner) {
        object_error(g_kiv_overflow_owner, "this object was involved in a stack overflow");
        showAlert(nullptr, "Stack overflow.",
                  "Objects are probably connected in a loop. Choose Resume to restart the scheduler.", "OK", nullptr,
                  nullptr);
    } else {
        ouchstring("Stack overflow. Choose Resume to restart the scheduler");
    }
    outlet_resume();
}

void wind_nocancel(void) { g_kiv_advise_nocancel = 1; }

} // extern "C"

void kiv::posting::cpostError(const char *fmt, ...)
{
    char buf[POST_BUFFER_SIZE];
    KIV_FORMAT_ARGS(buf);
    logText(POSTKIND_ERROR, buf);
}

void kiv::posting::cpostWarning(const char *fmt, ...)
{
    char buf[POST_BUFFER_SIZE];
    KIV_FORMAT_ARGS(buf);
    logText(POSTKIND_WARNING, buf);
}
