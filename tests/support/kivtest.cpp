/*
 * Gives tests a private home folder, captured console and log output, and a way to run the kiv
 * program and collect what it prints. The home is made once per process and kept in g_home, and
 * changing HOME and XDG_CONFIG_HOME in the environment is what carries it to programs started
 * later. Console and log text go through two sink functions into shared buffers, which a
 * PostCapture empties when it starts. File helpers and an object that counts its frees complete
 * the set.
 */
#include "kivtest.h"
#include "kivtest_paths.h"
#include "kivtest_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/kernel/objsys_internal.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"

extern char **environ;

namespace kivtest {

namespace {
std::string g_home;

// Guards g_lines and g_log, since the sinks may be called from a thread other than the test's.
std::mutex g_captureLock;
std::vector<PostCapture::Line> g_lines;
std::string g_log;
// There is one saved pair for the whole program, so captures must not overlap: an inner one would
// save the capture functions themselves as the previous sinks.
post_console_sink g_prevConsole;
post_log_sink g_prevLog;

void captureConsole(void *x, long kind, const char *text)
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    // A null text is kept as an empty line, because a std::string cannot be built from null.
    g_lines.push_back({x, kind, text ? text : ""});
}

void captureLog(const char *text)
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_log += text ? text : "";
}
} // namespace

std::vector<int> privateDisplayNumbers()
{
    std::vector<int> numbers;
    // Spread by process, so tests starting together seldom ask for the same one.
    const int first = 300 + int(getpid() % 4000);
    // Process 12345 starts at 300 + 345 = 645 and looks no further than 900. Fewer than 32 numbers
    // come back when many are locked, and a number may be taken after this check, which is why the
    // caller gets several to try.
    for (int n = first; numbers.size() < 32 && n < first + 256; ++n)
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0)
            numbers.push_back(n);
    return numbers;
}

void isolateHome()
{
    // Later calls keep the first folder, so paths already handed out stay valid.
    if (!g_home.empty())
        return;
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a closing
    // zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) {
        g_home = buf.data();
        // every test program makes one; without this a full run leaves thousands behind
        std::atexit([] {
            // With an error code, a failed removal is ignored rather than thrown while the program
            // exits.
            std::error_code ec;
            std::filesystem::remove_all(g_home, ec);
        });
    }
    setenv("HOME", g_home.c_str(), 1);
    std::string config = g_home + "/.config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

const std::string &tempHome()
{
    isolateHome();
    return g_home;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file when the
    // function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Handles three cases: an entry that is there gets the value 0, a "preferences" object without it
// gets the entry as its first member, and an empty or missing file is written whole.
void noConsoleAtStartup()
{
    const std::string path = tempHome() + "/.config/Orvanel/kivpreferences.kivpref";
    std::string text = readFile(path);
    static const std::regex entry(R"("kivatstartup"\s*:\s*-?[0-9]+)");
    if (std::regex_search(text, entry)) {
        text = std::regex_replace(text, entry, R"("kivatstartup" : 0)");
    } else if (const size_t key = text.find("\"preferences\""); key != std::string::npos) {
        const size_t open = text.find('{', key);
        if (open == std::string::npos)
            return;
        const size_t next = text.find_first_not_of(" \t\r\n", open + 1);
        // The comma is needed only before another member: { } takes the entry without one, while {
        // "a" : 1 } becomes { "kivatstartup" : 0, "a" : 1 }.
        const bool empty = next != std::string::npos && text[next] == '}';
        text.insert(open + 1, empty ? R"( "kivatstartup" : 0 )" : R"( "kivatstartup" : 0,)");
    } else if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        text = R"({ "preferences" : { "kivatstartup" : 0 } })"
               "\n";
    } else {
        return; // not a file this can amend
    }
    writeFile(path, text);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A closing newline adds no empty line, so "a\nb\n" gives two entries, while blank lines in
    // between are kept.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

short pathIdOf(const std::string &dir)
{
    t_fsref ref;
    // canonical resolves links and throws when the folder does not exist.
    std::snprintf(ref.path, sizeof ref.path, "%s", std::filesystem::canonical(dir).c_str());
    return path_fromfsref(&ref);
}

PostCapture::PostCapture()
{
    // Held until both sinks are in place, so a line arriving meanwhile waits and lands in the
    // emptied buffers.
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_lines.clear();
    g_log.clear();
    g_prevConsole = post_setconsolesink(captureConsole);
    g_prevLog = post_setlogsink(captureLog);
}

PostCapture::~PostCapture()
{
    post_setconsolesink(g_prevConsole);
    post_setlogsink(g_prevLog);
}

const std::vector<PostCapture::Line> &PostCapture::lines() const { return g_lines; }

std::vector<std::string> PostCapture::texts() const
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    std::vector<std::string> out;
    for (const auto &l : g_lines)
        out.push_back(l.text);
    return out;
}

std::string PostCapture::log() const
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    return g_log;
}

void PostCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_lines.clear();
    g_log.clear();
}

void addKivApiFramework(const std::string &appFolder)
{
    namespace fs = std::filesystem;
    const fs::path framework = fs::path(KIV_TEST_KIVAPI_FRAMEWORK).parent_path();
    const fs::path frameworks = fs::path(appFolder) / "Contents" / "Frameworks";
    fs::create_directories(frameworks);
    // The binding checks where the link leads (the build tree), not the link.
    std::error_code ec;
    // Takes away a link left by an earlier call, as making the new one would throw if the name
    // were in use. The link goes, not the folder it points to.
    fs::remove(frameworks / framework.filename(), ec);
    fs::create_directory_symlink(framework, frameworks / framework.filename());
}

// Starts the program with both outputs on pipes, reads them in turn until each is closed or the
// time is up, then collects the exit status. When the pipes or the start fail, the result keeps
// its status of -1.
RunResult runKiv(const std::vector<std::string> &args, int timeoutMs)
{
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // Standard input is at its end from the start, so the program cannot wait for typing.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv_s;
    argv_s.push_back(KIV_BINARY);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into argv_s, so that list must be complete before they are taken and must
    // not change afterwards. The environment below is built the same way.
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child sees no display, so it runs headless whatever the test host
    // has; its system log comes on standard error for the test to read.
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(*e, "KIV_LOG=", 8) == 0)
            continue;
        env_s.emplace_back(*e);
    }
    env_s.emplace_back("KIV_LOG=stderr");
    std::vector<char *> envp;
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, KIV_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    // One deadline covers the whole run, so steady output does not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    char buf[4096];
    while (outOpen || errOpen) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // On a timeout or an interrupted wait the loop goes round and works out the remaining time
        // again.
        if (poll(fds, 2, left) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            // Reading both pipes as data comes keeps the child from blocking on a full one. A
            // result of 0 means that the child's side is closed.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buf, (size_t)n);
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code is passed on as it is; death by a signal gives 128 plus its number, so a run
    // killed at the deadline reports 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {
struct Counted {
    t_object ob;
};
int g_countedFrees = 0;
void countedFree(Counted *) { ++g_countedFrees; }
} // namespace

object *newCountedObject()
{
    // The class is made on the first call and shared by later ones; if that fails, callers get
    // null.
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("kivtest_counted", nullptr, as_method(countedFree), sizeof(Counted), nullptr, 0);
        if (k)
            class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c ? static_cast<t_object *>(object_alloc(c)) : nullptr;
}

// Answered by reference so that a test can set it back to 0; nothing here resets it.
int &countedFrees() { return g_countedFrees; }

} // namespace kivtest
