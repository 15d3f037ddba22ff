/*
 * Starts the program under test as a child process, collects what it writes, and can bring up a
 * private X server for it. Both start calls end in spawn, which sets up pipes or a
 * pseudo-terminal, builds arguments and environment, launches the child and keeps only the reading
 * ends. From then on pump does all the reading, and the wait calls and finish loop over it against
 * a deadline. A descriptor of -1 means that stream has ended or was closed here, and a pid_ of -1
 * means there is no child to signal or reap.
 */
#include "kivprocess.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kivtest.h"

extern char **environ;

namespace apptest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without limit. Part
// milliseconds are cut off, so 0.4 ms left already counts as 0.
int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (int)left : 0;
}

// The comparison includes the equals sign: for HOME=/tmp it covers five characters, so HOME=/root
// matches and HOMER=x does not. Text without an equals sign matches nothing.
bool sameName(const char *entry, const std::string &other)
{
    const size_t n = other.find('=');
    return n != std::string::npos && std::strncmp(entry, other.c_str(), n + 1) == 0;
}

// Inherited display variables are dropped first, so an empty display really leaves the child
// without one. Inherited entries that extra also names are left out, since a name listed twice
// would leave it to the reader which value counts.
std::vector<std::string> environment(const std::string &display, const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(*e, "KIV_LOG=", 8) == 0)
            continue;
        if (std::any_of(extra.begin(), extra.end(), [e](const std::string &x) { return sameName(*e, x); }))
            continue;
        env.emplace_back(*e);
    }
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    // Tests read the system log from standard error; extra may say otherwise.
    if (std::none_of(extra.begin(), extra.end(), [](const std::string &x) { return x.rfind("KIV_LOG=", 0) == 0; }))
        env.emplace_back("KIV_LOG=stderr");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the strings' own storage, so the vector passed in must stay alive and
// unchanged until the child has been launched. The closing null is how exec finds the end of the
// list.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Forks and runs the program with no capabilities to gain at exec: root's
// program otherwise takes on the whole bounding set, and whatever is
// inheritable or ambient. Between fork and exec the child makes only system
// calls; a failure says so on standard error.
pid_t spawnWithoutCapabilities(char *const argv[], char *const envp[], int out, int err, bool hangUpIgnored)
{
    // The parent leaves here with the child's pid, or with -1 and errno set for the caller.
    // Everything below runs in the child alone.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    auto fail = [](const char *why) {
        (void)!write(2, why, std::strlen(why));
        // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers copied from the
        // test process, which would otherwise be written twice.
        _exit(126);
    };
    // As the spawn does: output to the pipes, input from nothing; the pipes'
    // own ends close at exec.
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || fcntl(1, F_SETFD, 0) != 0 || fcntl(2, F_SETFD, 0) != 0)
        _exit(127);
    // SIGHUP as the test asks (an ignored one was set so before the fork).
    if (!hangUpIgnored) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGHUP, &dfl, nullptr);
    }
    // If descriptor 0 was closed, open returns 0 itself and it must stay open; any other number is
    // copied to 0 and then closed.
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || (in != 0 && (dup2(in, 0) < 0 || close(in) != 0)))
        _exit(127);
    // The loop needs no list of capabilities: reading fails at the first number the kernel does
    // not know, and that ends it.
    for (unsigned long cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            fail("kivprocess: cannot drop a capability from the bounding set\n");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        fail("kivprocess: cannot clear the ambient capabilities\n");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        fail("kivprocess: cannot read the capabilities\n");
    // Only the inheritable sets change; permitted and effective go back as they were read. For
    // root, exec builds the new permitted set from the inheritable and bounding sets, and both are
    // empty by then.
    for (auto &d : data)
        d.inheritable = 0;
    if (syscall(SYS_capset, &header, data) != 0)
        fail("kivprocess: cannot clear the inheritable capabilities\n");
    execve(KIV_BINARY, argv, envp);
    fail("kivprocess: cannot run the program\n");
    return -1;
}

} // namespace

KivProcess::~KivProcess()
{
    // SIGKILL cannot be caught, so the wait ends, and reaping leaves no zombie. After finish pid_
    // is -1, so a pid that may have been reused is not hit.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

bool KivProcess::start(const std::vector<std::string> &args, const std::string &display,
                       const std::vector<std::string> &env)
{
    return spawn(args, display, env, false);
}

bool KivProcess::startOnTerminal(const std::vector<std::string> &args, const std::string &display,
                                 const std::vector<std::string> &env)
{
    return spawn(args, display, env, true);
}

bool KivProcess::spawn(const std::vector<std::string> &args, const std::string &display,
                       const std::vector<std::string> &env, bool onTerminal)
{
    const bool ownHome = std::any_of(env.begin(), env.end(), [](const std::string &x) {
        return x.rfind("HOME=", 0) == 0 || x.rfind("XDG_CONFIG_HOME=", 0) == 0;
    });
    if (!display.empty() && !ownHome)
        kivtest::noConsoleAtStartup();
    // Standard output: a pipe, or the terminal's controller side, whose
    // other side the child opens as its own terminal.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    char terminal[128] = "";
    if (onTerminal) {
        // O_NOCTTY keeps the terminal from becoming the test's own. The other side can be opened
        // only after unlockpt, so this must be done before the child starts. errPipe stays at -1
        // here.
        outPipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (outPipe[0] < 0 || grantpt(outPipe[0]) != 0 || unlockpt(outPipe[0]) != 0 ||
            ptsname_r(outPipe[0], terminal, sizeof terminal) != 0) {
            if (outPipe[0] >= 0)
                close(outPipe[0]);
            return false;
        }
    } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return false;
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (onTerminal) {
        // A new session's leader that opens a terminal makes it its
        // controlling terminal: closing it sends the hang-up.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
        // The copies on 1 and 2 lack the close-on-exec flag and survive, while the pipes' original
        // descriptors close in the child.
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // SIGHUP as the test asks, not as the test itself was started: an
    // ignored signal stays ignored across the spawn.
    struct sigaction ignore = {}, own = {};
    // Spawn attributes can reset a signal to its default but cannot ignore it. The test process
    // therefore ignores SIGHUP itself around the launch and restores its own action afterwards.
    if (hangUpIgnored) {
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, &own);
    } else {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_s{KIV_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = pointers(argv_s);
    auto env_s = environment(display, env);
    auto envp = pointers(env_s);

    int rc = 0;
    // The two launches report a failed exec differently: posix_spawn returns an error number,
    // whereas the forked child exits with 126 after this function has already returned true.
    if (unprivileged_ && geteuid() == 0 && !onTerminal) {
        pid_ = spawnWithoutCapabilities(argv.data(), envp.data(), outPipe[1], errPipe[1], hangUpIgnored);
        rc = pid_ < 0 ? errno : 0;
    } else {
        rc = posix_spawn(&pid_, KIV_BINARY, &actions, &attr, argv.data(), envp.data());
    }
    if (hangUpIgnored)
        sigaction(SIGHUP, &own, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // While the test held a writing end, reading would never report the end of the stream, and
    // finish would run into its timeout.
    for (int fd : {outPipe[1], errPipe[1]})
        if (fd >= 0)
            close(fd);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // A failed posix_spawn leaves the pid unspecified, so it is reset before the destructor or
    // signal can use it.
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

// Does one round: waits once, then reads at most 4096 bytes from each ready stream. poll skips
// negative descriptors, so an ended stream needs no special case.
void KivProcess::pump(int timeoutMs)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        int &fd = i == 0 ? outFd_ : errFd_;
        // A pipe ends with a read of 0, a terminal with a read error once its other side is
        // closed; both mark the stream as ended.
        if (n <= 0) {
            close(fd);
            fd = -1;
        } else {
            (i == 0 ? out_ : err_).append(buf, (size_t)n);
        }
    }
}

// Both references are to members that pump changes, which is how the loop sees new text and the
// end of the stream. The search covers everything received so far, so text that came before the
// call or was split over two reads is found. It runs before the descriptor check, so the last
// output still counts.
bool KivProcess::waitFor(const std::string &stream, const int &fd, const std::string &text, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stream.find(text) == std::string::npos) {
        if (fd < 0 || msLeft(deadline) == 0)
            return false;
        pump(msLeft(deadline));
    }
    return true;
}

bool KivProcess::waitForErr(const std::string &text, int timeoutMs) { return waitFor(err_, errFd_, text, timeoutMs); }

bool KivProcess::waitForOut(const std::string &text, int timeoutMs) { return waitFor(out_, outFd_, text, timeoutMs); }

void KivProcess::closeOut()
{
    if (outFd_ >= 0)
        close(outFd_);
    outFd_ = -1;
}

void KivProcess::signal(int sig)
{
    // The check matters because kill treats 0 and negative numbers as process groups or as every
    // process it may signal.
    if (pid_ > 0)
        kill(pid_, sig);
}

int KivProcess::finish(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Output is drained before the wait, since a child blocked on a full pipe would never exit.
    while ((outFd_ >= 0 || errFd_ >= 0) && msLeft(deadline) > 0)
        pump(msLeft(deadline));
    if (pid_ <= 0)
        return -1;
    int status = 0;
    bool timedOut = outFd_ >= 0 || errFd_ >= 0;
    if (timedOut)
        kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (timedOut)
        return -1;
    // A child ended by SIGTERM, signal 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tries the candidate display numbers in turn until a server reports ready. display_ stays empty
// if the server is not installed, cannot be launched or comes up on none of them.
Xvfb::Xvfb()
{
    const char *server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0)
        return;
    for (int n : kivtest::privateDisplayNumbers()) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server writes its display number to fd 3 once it is ready, or
        // ends at once when that display is taken.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv_s{server, ":" + std::to_string(n), "-displayfd", "3", "-nolisten", "tcp",
                                        "-screen", "0", "640x480x24"};
        auto argv = pointers(argv_s);
        int rc = posix_spawn(&pid_, server, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With this end closed, a server that quits early shows up below as the end of the pipe
        // instead of a ten-second wait.
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        char c;
        // Reads byte by byte up to the newline, so 97 and a newline give display :97. End of pipe
        // or timeout also leaves the loop, and with no digits read the server is stopped and the
        // next number tried.
        while (msLeft(deadline) > 0) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, msLeft(deadline)) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
            return;
        }
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        // SIGTERM lets the server remove its lock and socket files, which SIGKILL would leave
        // behind.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace apptest
