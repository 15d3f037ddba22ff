// Showing files and folders in the desktop's file browser through the class
// "workspace", and the one place that starts helper programs: posix_spawnp
// with an argument vector (never a shell), reaped in the background.
#include "kiv/reveal.h"

#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "core/kernel/objsys_internal.h"
#include "core/files/pathtable_internal.h"
#include "core/files/replacefile_internal.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

extern char **environ;

using kiv::objsys::as_method;

namespace {

std::atomic<kiv_spawnfn> s_spawnfn{nullptr};
t_class *s_workspaceClass = nullptr;

void reap(pid_t pid)
{
    pthread_setname_np(pthread_self(), "kiv reaper");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int realSpawn(const char *const *argv)
{
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions))
        return rc;
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    // Its chatter must not mix with the console lines on standard output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The application ignores SIGPIPE; the helper gets the usual signals.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return rc;
    try {
        std::thread(reap, pid).detach();
    } catch (...) {
        // No thread to wait on it: reap it now if it has already ended.
        waitpid(pid, nullptr, WNOHANG);
    }
    return 0;
}

void *workspace_new(void)
{
    if (!s_workspaceClass)
        return nullptr;
    return object_alloc(s_workspaceClass);
}

// Shows the folder of path, or the folder holding the file name in it. The
// file browser is opened on the folder: there is no portable way to select
// one file in it. 0 when the browser was started, else -1.
long workspace_revealinfinder(t_object *, long path, symbol *name)
{
    const kiv::pathtable::Folder *folder = kiv::pathtable::indexLookup(static_cast<short>(path));
    if (!folder || folder->path.empty())
        return -1;
    const char *file = name && name->name ? name->name : "";
    if (*file) {
        if (!kiv::prefs::safe_component(file))
            return -1;
        std::string full = folder->path;
        if (full.back() != '/')
            full += '/';
        full += file;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            return -1;
    }
    return kiv_xdg_open(folder->path.c_str()) == 0 ? 0 : -1;
}

} // namespace

extern "C" {

int kiv_spawn(const char *const *argv)
{
    if (!argv || !argv[0] || !*argv[0])
        return -1;
    try {
        kiv_spawnfn fn = s_spawnfn.load();
        return fn ? fn(argv) : realSpawn(argv);
    } catch (...) {
        return -1;
    }
}

kiv_spawnfn kiv_spawn_setfn(kiv_spawnfn fn) { return s_spawnfn.exchange(fn); }

int kiv_xdg_open(const char *target)
{
    // A leading '-' would be read as one of xdg-open's options.
    if (!target || !*target || *target == '-')
        return -1;
    const char *argv[] = {"xdg-open", target, nullptr};
    return kiv_spawn(argv);
}

void workspace_initclass(void)
{
    if (s_workspaceClass)
        return;
    t_class *c = class_new("workspace", as_method(workspace_new), nullptr, sizeof(t_object), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(workspace_revealinfinder), "revealinfinder", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_workspaceClass = c;
}

void workspace_reveal(short path, symbol *name)
{
    auto *ws = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("workspace")));
    if (!ws)
        return;
    object_method(ws, gensym("revealinfinder"), reinterpret_cast<void *>(static_cast<long>(path)),
                  name ? name : gensym(""));
    object_free(ws);
}

} // extern "C"
