// File watcher: one inotify instance for the process, read by one thread
// that only notes which watches fired and queues a main-thread pass; the
// pass sets each affected watcher's clock a second ahead of now, so a burst
// of changes gives one "filechanged", always on the main thread.
// The outside file-system-events component is never looked for: inotify is
// this platform's own notification and covers every case.
#include "kiv/filewatcher.h"

#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kiv/attr.h"
#include "kiv/fileops.h"
#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/timer.h"
#include "core/kernel/posting_internal.h"

namespace {

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

constexpr long kSettleMs = 1000;
constexpr size_t kNameBytes = 2048;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr t_atom_long kEpoch1904 = 2082844800;

struct t_filewatcher {
    t_object ob;
    t_object *owner;
    short path;
    char filename[kNameBytes];
    t_atom_long moddate;       // seconds since 1904
    t_clock *clock;
    int wd;                    // inotify watch, -1 when not subscribed
    t_object *outside;         // never made on this platform
    char started;
    struct timespec stamp;     // full-resolution date the comparisons use
};

t_class *s_class = nullptr;
std::once_flag s_classOnce;

// ---- the process's inotify reader ----

class Notifier {
public:
    // Adds w to the watchers of folder dir; 0 or an errno value.
    int subscribe(t_filewatcher *w, const char *dir)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_fd < 0 && !startLocked())
            return errno ? errno : EIO;
        int wd = inotify_add_watch(m_fd, dir,
                                   IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            int e = errno;
            if (m_watchers.empty())
                stopLocked();
            return e;
        }
        // The same folder always answers the same watch: watchers share it.
        m_watchers[wd].insert(w);
        w->wd = wd;
        return 0;
    }

    void unsubscribe(t_filewatcher *w)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (w->wd < 0)
            return;
        auto it = m_watchers.find(w->wd);
        if (it != m_watchers.end()) {
            it->second.erase(w);
            if (it->second.empty()) {
                inotify_rm_watch(m_fd, w->wd);
                m_watchers.erase(it);
            }
        }
        w->wd = -1;
        if (m_watchers.empty())
            stopLocked();
    }

    // Main thread: the watchers whose folders changed since the last pass.
    std::vector<t_filewatcher *> takeFired()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        std::vector<t_filewatcher *> out;
        for (int wd : m_fired) {
            auto it = m_watchers.find(wd);
            if (it != m_watchers.end())
                out.insert(out.end(), it->second.begin(), it->second.end());
        }
        m_fired.clear();
        return out;
    }

private:
    bool startLocked()
    {
        errno = 0;
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (!m_qelem)
            m_qelem = qelem_new(nullptr, as_method(dispatch));
        if (m_wake < 0 || !m_qelem) {
            int e = errno ? errno : ENOMEM;
            closeFds();
            errno = e;
            return false;
        }
        try {
            m_thread = std::thread([this, fd = m_fd, wake = m_wake] { run(fd, wake); });
        } catch (...) {
            closeFds();
            errno = EAGAIN;
            return false;
        }
        return true;
    }

    // Called with the lock held; the reader takes the lock too, so it is
    // released while joining.
    void stopLocked()
    {
        if (m_fd < 0)
            return;
        uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
        std::thread t = std::move(m_thread);
        m_mutex.unlock();
        if (t.joinable())
            t.join();
        m_mutex.lock();
        closeFds();
        m_fired.clear();
    }

    void closeFds()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (m_wake >= 0)
            close(m_wake);
        m_fd = m_wake = -1;
    }

    void run(int fd, int wake)
    {
        pthread_setname_np(pthread_self(), "kiv filewatch");
        alignas(struct inotify_event) char buf[16384];
        for (;;) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            if (!(p[0].revents & POLLIN))
                continue;
            std::set<int> fired;
            bool overflow = false;
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                for (char *q = buf; q < buf + n;) {
                    auto *ev = reinterpret_cast<struct inotify_event *>(q);
                    // Events were lost: any watch may have missed one.
                    if (ev->mask & IN_Q_OVERFLOW)
                        overflow = true;
                    else
                        fired.insert(ev->wd);
                    q += sizeof(struct inotify_event) + ev->len;
                }
            }
            if (fired.empty() && !overflow)
                continue;
            t_qelem *qe;
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                if (overflow)
                    for (const auto &entry : m_watchers)
                        m_fired.insert(entry.first);
                m_fired.insert(fired.begin(), fired.end());
                qe = m_qelem;
            }
            qelem_set(qe);
        }
    }

    static void dispatch(void *);

    std::mutex m_mutex;
    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::map<int, std::set<t_filewatcher *>> m_watchers;
    std::set<int> m_fired;
    t_qelem *m_qelem = nullptr;  // kept for the process: a set element may be pending
};

Notifier &notifier()
{
    static Notifier *n = new Notifier; // never destroyed: its thread is gone once no watch is left
    return *n;
}

void Notifier::dispatch(void *)
{
    // The main-thread scheduler's time moves only when it is ticked, and a
    // resting application ticks seldom: counted from its time, the second
    // could be long gone. It is counted from the timer's time now (which
    // the scheduler catches up with), so the files get their second of quiet.
    t_scheduler *s = scheduler_getglobal(1);
    double then = 0;
    scheduler_gettime(s, &then);
    const double due = std::max(then, systimer_getcurrenttime()) + kSettleMs;
    // A later notification moves the time on: one update per burst.
    for (t_filewatcher *w : notifier().takeFired())
        if (w->started)
            clock_fset(w->clock, due);
}

// ---- dates ----

// The real path of the watched item (file) or of the folder that holds it
// (folder true). False when it cannot be made.
bool realPath(const t_filewatcher *x, bool folder, t_fsref &ref)
{
    const char *name = (folder || !x->filename[0]) ? nullptr : x->filename;
    return path_tofsref(x->path, name, &ref) == 0;
}

bool readDate(const t_filewatcher *x, struct timespec &stamp, t_atom_long &seconds)
{
    t_fsref ref;
    struct stat st;
    if (!realPath(x, false, ref) || stat(ref.path, &st) != 0)
        return false;
    stamp = st.st_mtim;
    seconds = t_atom_long(st.st_mtim.tv_sec) + kEpoch1904;
    return true;
}

// The absolute name for messages, or the bare name.
std::string displayName(const t_filewatcher *x)
{
    char full[MAX_PATH_CHARS];
    if (path_topotentialname(x->path, x->filename[0] ? x->filename : nullptr, full, 0) == 0)
        return full;
    return x->filename;
}

// ---- clock ----

void update(t_filewatcher *x)
{
    if (x->path > 0 || !x->started)
        return;
    struct timespec stamp = {0, 0};
    t_atom_long seconds = 0;
    // A watched file that is gone counts as changed once (its date becomes 0).
    readDate(x, stamp, seconds);
    if (x->filename[0] && stamp.tv_sec == x->stamp.tv_sec && stamp.tv_nsec == x->stamp.tv_nsec)
        return;
    x->stamp = stamp;
    x->moddate = seconds;
    if (!x->owner)
        return;
    auto fn = reinterpret_cast<filewatcher_changed_fn>(
        reinterpret_cast<void (*)()>(getfn(x->owner, gensym("filechanged"))));
    if (fn)
        fn(x->owner, x->filename, x->path);
}

void watcher_free(t_filewatcher *x)
{
    filewatcher_stop(reinterpret_cast<t_object *>(x));
    if (x->clock)
        clock_free(x->clock);
    x->clock = nullptr;
}

void makeClass()
{
    t_class *c = class_new("filewatcher", nullptr, as_method(watcher_free), sizeof(t_filewatcher), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(filewatcher_start), "start", A_CANT, 0);
    class_addmethod(c, as_method(filewatcher_stop), "stop", A_CANT, 0);
    const long ro = attr_flag_set_opaque | attr_flag_set_opaque_user;
    class_addattr(c, attr_offset_new("path", gensym("filepath"), ro, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, path))));
    class_addattr(c, attr_offset_new("moddate", gensym("long"), 0, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, moddate))));
    class_addattr(c, attr_offset_new("started", gensym("char"), ro, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, started))));
    class_register(gensym("nobox"), c);
    s_class = c;
}

} // namespace

extern "C" {

t_object *filewatcher_new(t_object *owner, short path, const char *name)
{
    try {
        std::call_once(s_classOnce, makeClass);
        if (!s_class)
            return nullptr;
        auto *x = static_cast<t_filewatcher *>(object_alloc(s_class));
        if (!x)
            return nullptr;
        x->owner = owner;
        x->path = path;
        x->filename[0] = 0;
        x->moddate = 0;
        x->wd = -1;
        x->outside = nullptr;
        x->started = 0;
        x->stamp = {0, 0};
        short sub = 0;
        if (name && name[0]) {
            if (path <= 0 && path_namesfolder(path, name, 1) == 1 && path_getpath(path, name, &sub) == 0)
                x->path = sub;
            else
                strncpy(x->filename, name, kNameBytes - 1), x->filename[kNameBytes - 1] = 0;
        }
        x->clock = clock_new_withscheduler(x, as_method(update), scheduler_getglobal(1));
        if (!x->clock) {
            object_free(x);
            return nullptr;
        }
        return reinterpret_cast<t_object *>(x);
    } catch (...) {
        return nullptr;
    }
}

void filewatcher_start(t_object *w)
{
    auto *x = reinterpret_cast<t_filewatcher *>(w);
    if (!x || x->started || x->path > 0)
        return;
    try {
        if (!readDate(x, x->stamp, x->moddate)) {
            kiv::posting::cpostWarning("filewatcher_start: file [%s] doesn't appear to exist\n", displayName(x).c_str());
            return;
        }
        // Notifications are per folder: a file is watched through its folder.
        t_fsref ref;
        if (!realPath(x, true, ref)) {
            object_error(w, "filewatcher: %s: can't reference file, error %d", displayName(x).c_str(),
                         sysfile_errorfromerrno(ENOENT));
            return;
        }
        int e = notifier().subscribe(x, ref.path);
        if (e)
            object_error(w, "filewatcher: %s: can't subscribe to file, error %d", displayName(x).c_str(),
                         sysfile_errorfromerrno(e));
        x->started = 1;
    } catch (...) {
    }
}

void filewatcher_stop(t_object *w)
{
    auto *x = reinterpret_cast<t_filewatcher *>(w);
    if (!x)
        return;
    try {
        notifier().unsubscribe(x);
    } catch (...) {
    }
    x->started = 0;
    if (x->clock)
        clock_unset(x->clock);
}

} // extern "C"
