// Regular files only, of a bounded size, for readers of names from documents.
#include "core/files/regularfile_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files/complaint_internal.h"
#include "kiv/filehandle.h"

namespace kiv::files {

namespace {

// The limit is kept beside the reason because refusalReason needs it to word the "larger than"
// text after the open has returned.
struct LastRefusal {
    Refusal why = Refusal::none;
    uint64_t limit = 0;
};
// One per thread, so a reader reports the refusal of its own last open and not that of another
// thread.
thread_local LastRefusal t_last;

short errorOf(int e)
{
    // A zero code would read as success to the callers, so an errno that maps to 0 becomes the
    // generic error.
    short code = sysfile_errorfromerrno(e);
    return code ? code : static_cast<short>(SYSFILE_ERR_GENERIC);
}

} // namespace

int openRegular(const char *path, uint64_t limit, short *err, Refusal *why, uint64_t *size)
{
    short dummy = 0;
    if (!err)
        err = &dummy;
    *err = 0;
    // Cleared before the path is even looked at, so that a later postRefusal cannot report an
    // earlier file's refusal for an open that failed in another way.
    t_last = {};
    if (why)
        *why = Refusal::none;
    if (size)
        *size = 0;
    if (!path || !*path) {
        *err = SYSFILE_ERR_NOTFOUND;
        return -1;
    }
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal before it is
    // refused. The checks below use the descriptor, not the path, so the file checked is the one
    // that gets read.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *err = errorOf(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = errorOf(errno);
        ::close(fd);
        return -1;
    }
    Refusal r = Refusal::none;
    if (!S_ISREG(st.st_mode))
        r = Refusal::notRegular;
    else if (limit && static_cast<uint64_t>(st.st_size) > limit)
        r = Refusal::tooBig;
    if (r != Refusal::none) {
        ::close(fd);
        t_last = {r, limit};
        if (why)
            *why = r;
        *err = SYSFILE_ERR_GENERIC;
        return -1;
    }
    // Regular files never block; readers expect the ordinary mode.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

short readRegular(const char *path, uint64_t limit, std::string &out, Refusal *why)
{
    out.clear();
    short err = 0;
    uint64_t size = 0;
    int fd = openRegular(path, limit, &err, why, &size);
    if (fd < 0)
        return err;
    try {
        out.reserve(static_cast<size_t>(size));
        char buf[65536];
        for (;;) {
            size_t want = sizeof buf;
            // With a limit of 100000 the first full read takes 65536 bytes, the next asks for at
            // most 34464, and then want is 0. The subtraction cannot wrap, since out never grows
            // beyond the limit.
            if (limit && limit - out.size() < want)
                want = static_cast<size_t>(limit - out.size());
            if (want == 0)
                break; // grew past the limit while being read: the limit's worth is kept
            ssize_t n = ::read(fd, buf, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errorOf(errno);
                break;
            }
            if (n == 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    } catch (...) {
        // The reserve or an append may run out of memory; catching it here lets the descriptor be
        // closed below.
        err = SYSFILE_ERR_GENERIC;
    }
    ::close(fd);
    // What was read before an error is thrown away, so out holds text only when 0 is returned.
    if (err)
        out.clear();
    return err;
}

bool namesNonRegular(const char *path)
{
    struct stat st;
    return path && path[0] == '/' && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string refusalReason(Refusal why, uint64_t limit)
{
    if (why == Refusal::notRegular)
        return "not a regular file";
    if (why == Refusal::tooBig) {
        // A limit of 256 << 20 reads "256 MB"; one of 1500000 is no whole number of megabytes and
        // reads "1500000 bytes".
        const bool megabytes = limit % (uint64_t(1) << 20) == 0;
        return "larger than " + (megabytes ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " bytes") +
               ", not read";
    }
    return "";
}

std::string refusalText(const char *name, Refusal why, uint64_t limit)
{
    std::string s = name ? name : "";
    if (why != Refusal::none)
        s += ": " + refusalReason(why, limit);
    return s;
}

Refusal lastRefusal() { return t_last.why; }

void clearRefusal() { t_last = {}; }

bool postRefusal(const char *name)
{
    if (t_last.why == Refusal::none)
        return false;
    // Copied and cleared before complaining, so a second call posts nothing.
    const LastRefusal last = t_last;
    t_last = {};
    complain(name, {refusalReason(last.why, last.limit), refusalText(name, last.why, last.limit), ""});
    return true;
}

} // namespace kiv::files
