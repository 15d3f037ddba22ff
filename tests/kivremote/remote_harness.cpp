/*
 * Gives tests a kernel class whose methods can be called over the remote protocol, and child
 * processes to make those calls. A request is built as raw bytes by message(), handed by
 * rawRequest() to a Python peer on its stdin, and answered while runWhile() alternates between
 * reading the child's pipes and pumping this process's own server on the same thread. Handlers
 * leave traces in file-level state, s_recorded and s_registered, which tests read back through
 * accessors. initKernel() and registerTestClasses() have to run before any request that names the
 * test class. Other helpers find ports, wait for a listener and keep a background process for a
 * scope.
 */
#include "remote_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/kernel/objsys_internal.h"
#include "kivremote/remote.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/kivremote.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"

// POSIX leaves this declaration to the program; it passes the parent's environment on to spawned
// children.
extern char **environ;

namespace remotetest {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated argv that posix_spawnp expects. The pointers refer into the caller's
// strings, so that vector must outlive the result and stay unmodified, which is why callers copy
// their const argument first.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct t_remotetest {
    t_object ob;
    t_atom_long value;
};

// Filled by rt_record in call order, and never cleared here. recorded() hands out a mutable
// reference, so a test can empty it between cases.
std::vector<std::string> s_recorded;
t_object *s_registered = nullptr;

void *rt_new(t_symbol *, long, t_atom *)
{
    // The lookup runs once, at the first construction, so the class must already be registered by
    // then.
    static t_class *c = class_findbyname(CLASS_NOBOX, gensym("kivremotetest"));
    auto *x = static_cast<t_remotetest *>(object_alloc(c));
    if (x)
        x->value = 0;
    return x;
}

kernel_err rt_readcontent(t_remotetest *, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_atom_long length = 0;
    char *content = nullptr;
    if (kivserver_getcontent(&length, &content) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    // The content is delimited by its length, so it is copied into a string before c_str() adds a
    // terminator. The symbol ends at the first NUL byte; null content replies with the empty
    // symbol.
    atom_setsym(rv, gensym(content ? std::string(content, size_t(length)).c_str() : ""));
    return KERNEL_ERR_NONE;
}

kernel_err rt_makedict(t_remotetest *, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    atom_setobj(rv, d);
    return KERNEL_ERR_NONE;
}

kernel_err rt_fresh(t_remotetest *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setobj(rv, kivtest::newCountedObject());
    return KERNEL_ERR_NONE;
}

// Creates and registers one object on the first call and returns that same object on later ones,
// where rt_fresh makes a new one each time. registeredObject() is null until this has run.
kernel_err rt_registered(t_remotetest *, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!s_registered) {
        s_registered = kivtest::newCountedObject();
        object_register(CLASS_NOBOX, gensym("kivremotetest_reg"), s_registered);
    }
    atom_setobj(rv, s_registered);
    return KERNEL_ERR_NONE;
}

kernel_err rt_self(t_remotetest *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setobj(rv, x);
    return KERNEL_ERR_NONE;
}

kernel_err rt_record(t_remotetest *, t_symbol *, long ac, t_atom *av, t_atom *)
{
    // A call without a symbol as first argument still leaves an entry, "?", so the number of
    // entries matches the number of calls.
    s_recorded.push_back(ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym->name : "?");
    return KERNEL_ERR_NONE;
}

} // namespace

void registerTestClasses()
{
    using kiv::objsys::as_method;
    // Makes repeated calls harmless: the classes are created only the first time.
    if (class_findbyname(CLASS_NOBOX, gensym("kivremotetest")))
        return;
    t_class *c = class_new("kivremotetest", as_method(rt_new), nullptr, sizeof(t_remotetest), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(rt_readcontent), "readcontent", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(rt_makedict), "makedict", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(rt_fresh), "fresh", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(rt_registered), "registered", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(rt_self), "self", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(rt_record), "record", A_GIMMEBACK, 0);
    class_addattr(c, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, offsetof(t_remotetest, value)));
    class_register(CLASS_NOBOX, c);
    // A class the client must not make from a peer's bytes (no "deserializeblob").
    t_class *n = class_new("kivremote_noblob", as_method(rt_new), nullptr, sizeof(t_remotetest), nullptr, A_GIMME, 0);
    class_register(CLASS_NOBOX, n);
}

void initKernel()
{
    obex_init();
    charset_init();
    fileformat_init();
    path_init();
    jsonreader_initclass();
    jsonwriter_initclass();
}

std::vector<std::string> &recorded() { return s_recorded; }
t_object *registeredObject() { return s_registered; }

// Runs a child to its end, collecting stdout and stderr while calling pump between polls. The
// status is the exit code, or -1 if the child died by a signal or the deadline passed.
ChildResult runWhile(const std::vector<std::string> &argv_in, const std::string &input,
                     const std::function<void()> &pump, int timeoutMs)
{
    ChildResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the pipe ends the parent uses. The dup2 copies
    // on 0, 1 and 2 don't carry the flag and survive the exec.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> argv_s = argv_in;
    auto argv = pointers(argv_s);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copies of the child's ends, or the reads below would never see
    // end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // The input is small (a request): the pipe holds it.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0)
        result.err = "input not written";
    // Closing the write end gives the child end of file on stdin, so it knows the request is
    // complete.
    close(inPipe[1]);
    int fds[2] = {outPipe[0], errPipe[0]};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((fds[0] >= 0 || fds[1] >= 0) && Clock::now() < deadline) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // The 1 ms timeout keeps pump running while the child is silent, as it is when waiting for
        // this process to answer. poll skips negative descriptors, so a finished pipe can stay in
        // the array.
        if (poll(p, 2, 1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[65536];
                const ssize_t n = read(fds[i], buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i]);
                    fds[i] = -1;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, size_t(n));
                }
            }
        }
        pump();
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    int status = 0;
    if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.status = -1;
    } else {
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

ChildResult runServing(const std::vector<std::string> &argv, const std::string &input, int timeoutMs)
{
    return runWhile(argv, input, [] { kivserver_serviceconnections(0); }, timeoutMs);
}

std::vector<std::string> peerCommand(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(KIV_TEST_SOURCE_DIR) + "/tests/kivremote/remote_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string rawRequest(const std::string &address, const std::string &bytes, bool hold, std::string *err)
{
    std::vector<std::string> args{"request", address};
    if (hold)
        args.push_back("--hold");
    ChildResult r = runServing(peerCommand(args), bytes);
    if (err)
        *err = r.err;
    return r.out;
}

// Composes one request; zero flags and null content leave their fields out. Selector "readcontent"
// with content "abc" gives "remote content-length 3 message readcontent", CRLF, "abc", CRLF: the
// length excludes the final CRLF. Atoms, when present, end with a NUL before the line's CRLF.
std::string message(const std::string &selector, const std::string &atoms, long long flags,
                    const std::string *content)
{
    std::string m = "remote ";
    if (flags)
        m += "flags " + std::to_string(flags) + " ";
    if (content)
        m += "content-length " + std::to_string(content->size()) + " ";
    m += "message " + selector;
    if (!atoms.empty()) {
        m += " " + atoms;
        m += '\0';
    }
    m += "\r\n";
    if (content)
        m += *content + "\r\n";
    return m;
}

namespace {

// Returns the loopback port actually bound, or -1 if it is taken. The socket is closed again, so
// nothing is reserved.
int bindFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const int got = ntohs(a.sin_port);
    close(fd);
    return got;
}

// A non-empty path selects a Unix socket and the port is then ignored. Success makes a real
// connection that closes without sending anything, which the listener will see.
bool canConnect(int port, const std::string &path)
{
    int fd;
    bool ok;
    if (!path.empty()) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    } else {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    close(fd);
    return ok;
}

} // namespace

// Below the kernel's range of ports it hands out itself (to bind(0) and to
// outgoing connections of tests running beside this one), so that the second
// port of a pair is not taken between this check and its use.
int freePortPair()
{
    int low = 32768, high = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    // Subtracting 2 keeps p + 1 below the range too: with low at 32768, p is at most 32766 and its
    // partner 32767. If low leaves no room above 10000, the result is -1.
    const int top = std::min(low, 65535) - 2, bottom = 10000;
    if (top <= bottom)
        return -1;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in(bottom, top);
    for (int i = 0; i < 200; ++i) {
        const int p = in(pick);
        if (bindFree(p) == p && bindFree(p + 1) == p + 1)
            return p;
    }
    return -1;
}

bool waitListening(int port, const std::string &path, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (canConnect(port, path))
            return true;
        // With no descriptors, poll is just a 10 ms sleep between attempts.
        poll(nullptr, 0, 10);
    }
    return false;
}

Background::Background(const std::vector<std::string> &argv_in)
{
    std::vector<std::string> argv_s = argv_in;
    auto argv = pointers(argv_s);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end of file at once instead of sharing the test's stdin; stdout and stderr
    // are inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, argv_s[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Background::~Background()
{
    // The check matters because kill with -1 would signal every process the user may signal.
    // waitpid then reaps the child so no zombie remains.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace remotetest
