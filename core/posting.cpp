// Console posting and the system log.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kiv/post.h"

namespace {

constexpr size_t kPostBufferSize = 2048;

// Shared by both default sinks, so that console and log lines don't mix when stdout and stderr go
// to the same terminal. Installed sinks run outside it.
std::mutex g_outputLock;

void defaultConsoleSink(void *x, long kind, const char *text)
{
    const char *prefix = "";
    switch (kind) {
    case POSTKIND_ERROR: prefix = "error: "; break;
    case POSTKIND_WARNING: prefix = "warning: "; break;
    case POSTKIND_BUG: prefix = "bug: "; break;
    default: break;
    }
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::fprintf(stdout, "%s%s\n", prefix, text);
    std::fflush(stdout);
}

void defaultLogSink(const char *text)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    // Written as it is: unlike the console sink, no newline is added, so the text must bring its
    // own.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Neither sink pointer is ever null, because the setters put the default in place of null; the
// callers therefore call them untested.
post_console_sink s_consoleSink = defaultConsoleSink;
post_log_sink s_logSink = defaultLogSink;

void vpostkind(void *x, long kind, const char *fmt, va_list ap)
{
    char buf[kPostBufferSize];
    // Longer text is cut to 2047 characters plus the terminator.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    object_poststring(x, kind, 7, buf);
}

} // namespace

extern "C" {

// Returns the sink it replaces, so that a caller can put it back later; null restores the default.
post_console_sink post_setconsolesink(post_console_sink sink)
{
    post_console_sink old = s_consoleSink;
    s_consoleSink = sink ? sink : defaultConsoleSink;
    return old;
}

post_log_sink post_setlogsink(post_log_sink sink)
{
    post_log_sink old = s_logSink;
    s_logSink = sink ? sink : defaultLogSink;
    return old;
}

void object_poststring(void *x, long kind, long flags, const char *text)
{
    s_consoleSink(x, kind, text);
}

// A macro because va_start must stand in the variadic function itself. It expects the last named
// parameter to be called fmt.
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

// Skips the formatting step, so a % in s is plain text and the buffer's length limit does not
// apply.
void poststring(const char *s) { object_poststring(nullptr, POSTKIND_POST, 7, s); }

void cpost(const char *fmt, ...)
{
    char buf[kPostBufferSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s_logSink(buf);
}

} // extern "C"
