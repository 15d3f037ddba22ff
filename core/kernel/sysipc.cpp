// Named semaphores, named shared memory, child processes and process watchers
// over POSIX: sem_open, shm_open, posix_spawn and /proc.
#include <pthread.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/files/fileops_internal.h"
#include "core/files/pathtable_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysipc.h"
#include "kiv/sysmem.h"

extern char **environ;

using kiv::objsys::as_method;

namespace {

// Other users must not open or write what we make.
constexpr mode_t kNameMode = 0600;

// The system name of a semaphore or segment: one component after a "/".
bool systemName(const char *name, std::string &out)
{
    if (!name)
        return false;
    const char *p = name[0] == '/' ? name + 1 : name;
    if (!*p || std::strchr(p, '/') || std::strlen(p) > NAME_MAX - 4) // sem_open adds "sem."
        return false;
    out = "/";
    out += p;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Semaphores

extern "C" long syssem_create(t_syssem *sem, const char *name, long, long value)
{
    std::string n;
    if (!sem)
        return -1;
    *sem = nullptr;
    if (!systemName(name, n) || value < 0)
        return -1;
    sem_unlink(n.c_str());
    // Only a semaphore made here: one of another user's that could not be
    // removed is never taken over.
    sem_t *s = sem_open(n.c_str(), O_CREAT | O_EXCL, kNameMode, static_cast<unsigned>(value));
    if (s == SEM_FAILED)
        return -1;
    *sem = s;
    return 0;
}

extern "C" long syssem_open(t_syssem *sem, const char *name, long)
{
    std::string n;
    if (!sem)
        return -1;
    *sem = nullptr;
    if (!systemName(name, n))
        return -1;
    sem_t *s = sem_open(n.c_str(), 0);
    if (s == SEM_FAILED)
        return -1;
    *sem = s;
    return 0;
}

extern "C" long syssem_post(t_syssem sem)
{
    return sem && sem_post(static_cast<sem_t *>(sem)) == 0 ? 0 : -1;
}

extern "C" long syssem_wait(t_syssem sem)
{
    if (!sem)
        return -1;
    int r;
    while ((r = sem_wait(static_cast<sem_t *>(sem))) != 0 && errno == EINTR) {
    }
    return r == 0 ? 0 : -1;
}

extern "C" long syssem_trywait(t_syssem sem)
{
    return sem && sem_trywait(static_cast<sem_t *>(sem)) == 0 ? 0 : -1;
}

extern "C" long syssem_close(t_syssem sem)
{
    if (!sem)
        return 0;
    return sem_close(static_cast<sem_t *>(sem)) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Shared memory

extern "C" long sysshmem_alloc(t_sysshmem *handle, const char *name, long size, long flags)
{
    std::string n;
    if (!handle)
        return -1;
    *handle = nullptr;
    if (!systemName(name, n) || size < 0)
        return -1;
    const bool readOnly = flags & SYSSHMEM_FLAGS_READONLY;
    int fd;
    if (size) {
        shm_unlink(n.c_str());
        // A new segment is sized through a writable descriptor even when it
        // is then mapped read-only: a read-only one cannot set the length.
        fd = shm_open(n.c_str(), O_CREAT | O_EXCL | O_RDWR, kNameMode);
        if (fd >= 0 && ftruncate(fd, size) != 0) {
            close(fd);
            shm_unlink(n.c_str());
            return -1;
        }
    } else {
        fd = shm_open(n.c_str(), readOnly ? O_RDONLY : O_RDWR, 0);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return -1;
    }
    void *p = mmap(nullptr, static_cast<size_t>(st.st_size), readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                   MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return -1;
    }
    auto *h = reinterpret_cast<t_sysshmem_record *>(sysmem_newptr(sizeof(t_sysshmem_record)));
    if (!h) {
        // Without a handle nobody could ever unmap or close these.
        munmap(p, static_cast<size_t>(st.st_size));
        close(fd);
        return -1;
    }
    h->size = static_cast<long>(st.st_size);
    h->address = p;
    h->fd = fd;
    *handle = h;
    return 0;
}

extern "C" long sysshmem_open(t_sysshmem *handle, const char *name, long flags)
{
    return sysshmem_alloc(handle, name, 0, flags);
}

extern "C" long sysshmem_getsize(t_sysshmem handle) { return handle ? handle->size : 0; }

extern "C" void *sysshmem_getptr(t_sysshmem handle) { return handle ? handle->address : nullptr; }

extern "C" long sysshmem_close(t_sysshmem handle)
{
    if (!handle)
        return -1;
    long r = 0;
    if (handle->address && munmap(handle->address, static_cast<size_t>(handle->size)) != 0)
        r = -1;
    if (handle->fd >= 0 && close(static_cast<int>(handle->fd)) != 0)
        r = -1;
    sysmem_freeptr(handle);
    return r;
}

// ---------------------------------------------------------------------------
// Processes

namespace {

// The state letter of a process (/proc/PID/stat), or 0 when there is none.
char procState(long pid)
{
    if (pid <= 0)
        return 0;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The command name in parentheses may hold spaces and ')'.
    const char *p = std::strrchr(buf, ')');
    return p && p[1] == ' ' ? p[2] : 0;
}

// Children we launched, by id. Ids are dropped once the child is reaped;
// until then no other process can be given the id.
// Never destroyed: a reaping thread may still take them while the process
// exits.
std::mutex &s_tableMutex = *new std::mutex;
std::unordered_set<long> &s_children = *new std::unordered_set<long>;

// Reaps the child when it has ended; true when it was ours and is gone.
// Called with the table locked.
bool reapLocked(long pid)
{
    auto it = s_children.find(pid);
    if (it == s_children.end())
        return false;
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
        s_children.erase(it);
        return true;
    }
    return false;
}

// Waits for the child on a thread of its own and reaps it the moment it
// ends, so none is left a zombie when nobody asks about it.
void reapWhenEnded(pid_t pid)
{
    pthread_setname_np(pthread_self(), "kiv reaper");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(s_tableMutex);
    s_children.erase(pid);
}

// Reaps every launched child that has ended (those whose waiting thread
// could not be made).
void reapEndedLocked()
{
    std::vector<long> ids;
    ids.reserve(s_children.size());
    for (long id : s_children)
        ids.push_back(id);
    for (long id : ids)
        reapLocked(id);
}

// A path of this system or an absolute system path, as a system path.
bool systemPath(const char *path, std::string &out)
{
    if (!path || !*path)
        return false;
    if (path[0] == '/') {
        out = path;
        return true;
    }
    short id = 0;
    char file[MAX_FILENAME_CHARS] = {};
    if (path_frompathname(path, &id, file) != 0)
        return false;
    if (!file[0]) {
        const kiv::pathtable::Folder *f = kiv::pathtable::indexLookup(id);
        if (!f)
            return false;
        out = f->path;
        return true;
    }
    return kiv::fileops::file_system_path(file, id, out) == 0;
}

bool isExecutableFile(const std::string &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The program a launch path stands for: the executable of a bundle folder
// (Contents/Linux-x86_64/NAME) or the executable file itself.
bool programOf(const std::string &path, std::string &exe)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        exe = path;
        return isExecutableFile(exe);
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string name = folder.substr(folder.rfind('/') + 1);
    if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    if (name.empty())
        return false;
    exe = folder + "/Contents/Linux-x86_64/" + name;
    return isExecutableFile(exe);
}

constexpr int kMaxWords = 8;

// Splits text at spaces (runs count as one) into at most kMaxWords words;
// the text left after them is returned in rest.
std::vector<std::string> splitWords(const char *text, std::string &rest)
{
    std::vector<std::string> words;
    rest.clear();
    if (!text)
        return words;
    const char *p = text;
    while (*p) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        if (static_cast<int>(words.size()) == kMaxWords) {
            rest = p;
            break;
        }
        const char *e = std::strchr(p, ' ');
        if (!e)
            e = p + std::strlen(p);
        words.emplace_back(p, e);
        p = e;
    }
    return words;
}

// The program file of a process (links resolved by the kernel), or empty.
std::string processExe(long pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string cutAtContents(std::string p)
{
    if (size_t at = p.find("/Contents"); at != std::string::npos)
        p.erase(at);
    return p;
}

} // namespace

extern "C" long sysprocess_launch(const char *path, const char *text)
{
    std::string sys, exe;
    if (!systemPath(path, sys) || !programOf(sys, exe))
        return 0;
    std::string rest;
    std::vector<std::string> words = splitWords(text, rest);
    if (!rest.empty())
        post("sysprocess_launch: too many arguments, skipping %s\n", rest.c_str());
    std::vector<char *> argv;
    argv.push_back(exe.data());
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    // The program gets the standard streams and none of our other files
    // (sockets, pipes, files opened without close-on-exec).
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    std::lock_guard<std::mutex> lock(s_tableMutex);
    reapEndedLocked();
    pid_t pid = 0;
    // The program itself, with an argument vector: never through a shell.
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0)
        return 0;
    s_children.insert(pid);
    try {
        std::thread(reapWhenEnded, pid).detach();
    } catch (...) {
        // Then it is reaped when asked about, or at the next launch.
    }
    return pid;
}

extern "C" long sysprocess_isrunning(long pid)
{
    if (pid <= 0)
        return 0;
    {
        // A child of ours runs until waitpid reaps it.
        std::lock_guard<std::mutex> lock(s_tableMutex);
        if (s_children.count(pid))
            return reapLocked(pid) ? 0 : 1;
    }
    // An ended process that its parent has not reaped yet is not running.
    char state = procState(pid);
    return state && state != 'Z' && state != 'X' ? 1 : 0;
}

extern "C" long sysprocess_getcurrentid(void) { return static_cast<long>(getpid()); }

extern "C" long sysprocess_getid(const char *path)
{
    std::string sys;
    struct stat target {};
    if (!systemPath(path, sys) || stat(sys.c_str(), &target) != 0)
        return 0;
    DIR *d = opendir("/proc");
    if (!d)
        return 0;
    long found = 0;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::string exe = processExe(pid);
        if (exe.empty())
            continue;
        struct stat st {};
        if (stat(cutAtContents(exe).c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino &&
            sysprocess_isrunning(pid)) {
            found = pid;
            break;
        }
    }
    closedir(d);
    return found;
}

extern "C" long sysprocess_getpath(long pid, char **path)
{
    if (!path)
        return -1;
    *path = nullptr;
    if (pid <= 0)
        return -1;
    std::string exe = processExe(pid);
    if (exe.empty())
        return -1;
    exe = cutAtContents(exe);
    constexpr size_t kMax = 512;
    if (exe.size() >= kMax)
        exe.resize(kMax - 1);
    char *out = sysmem_newptr(exe.size() + 1);
    if (!out)
        return -1;
    std::memcpy(out, exe.c_str(), exe.size() + 1);
    *path = out;
    return 0;
}

extern "C" long sysprocess_activate(long) { return -1; }

// ---------------------------------------------------------------------------
// Watchers

namespace {

// The thread and what stops it; the record keeps it behind a pointer.
struct WatchThread {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

struct t_sysprocesswatcher {
    t_object ob;
    void *obex;
    long stop;
    long pid;
    method fn;
    void *arg;
    WatchThread *thread;
};

t_class *s_watcherClass = nullptr;

void watch(t_sysprocesswatcher *x)
{
    pthread_setname_np(pthread_self(), "kiv procwatch");
    WatchThread *t = x->thread;
    bool ended = false;
    std::unique_lock<std::mutex> lock(t->mutex);
    while (!x->stop) {
        lock.unlock();
        if (!sysprocess_isrunning(x->pid)) {
            lock.lock();
            ended = !x->stop;
            break;
        }
        lock.lock();
        t->wake.wait_for(lock, std::chrono::milliseconds(100), [x] { return x->stop != 0; });
    }
    lock.unlock();
    // Freeing the watcher first sets the stop flag under the lock, so a
    // watcher freed before the end is seen never calls.
    if (ended && x->fn)
        reinterpret_cast<sysprocesswatcher_fn>(x->fn)(x->arg);
}

void watcherFree(t_sysprocesswatcher *x)
{
    WatchThread *t = x->thread;
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        x->stop = 1;
    }
    t->wake.notify_all();
    // A function that frees its own watcher must not join its own thread.
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();
    else if (t->thread.joinable())
        t->thread.join();
    delete t;
    x->thread = nullptr;
}

t_class *watcherClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("sysprocesswatcher", nullptr, as_method(watcherFree), sizeof(t_sysprocesswatcher),
                               nullptr, 0);
        if (!c)
            return;
        class_obexoffset_set(c, offsetof(t_sysprocesswatcher, obex));
        if (t_object *a = attr_offset_new("pid", gensym("long"), 0, nullptr, nullptr,
                                          long(offsetof(t_sysprocesswatcher, pid))))
            class_addattr(c, a);
        class_register(CLASS_NOBOX, c);
        s_watcherClass = c;
    });
    return s_watcherClass;
}

} // namespace

extern "C" t_object *sysprocesswatcher_new(long pid, method fn, void *arg)
{
    t_class *c = watcherClass();
    if (!c)
        return nullptr;
    auto *x = static_cast<t_sysprocesswatcher *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->stop = 0;
    x->pid = pid;
    x->fn = fn;
    x->arg = arg;
    x->thread = new (std::nothrow) WatchThread;
    if (!x->thread) {
        object_free(x);
        return nullptr;
    }
    try {
        x->thread->thread = std::thread(watch, x);
    } catch (...) {
        delete x->thread;
        x->thread = nullptr;
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}
