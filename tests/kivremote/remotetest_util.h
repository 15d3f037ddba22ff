// Helpers of the socket and connection tests: private temporary folders and
// programs run as another user.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace remotetest {

// A fresh folder under /tmp (short, so socket paths stay short), mode 0755
// so that another user may look into it; removed by the caller's rmTree.
inline std::string makeTempFolder()
{
    char name[] = "/tmp/kivrmXXXXXX";
    if (!mkdtemp(name))
        return {};
    chmod(name, 0755);
    return name;
}

inline void rmTree(const std::string &path)
{
    if (path.size() > 5)
        std::system(("rm -rf '" + path + "'").c_str());
}

inline std::string socketFolder(const std::string &tmp) { return tmp + "/com.orvanel." + std::to_string(geteuid()); }

// Runs argv (no shell); the exit status, or -1 when it did not end within
// timeoutMs (it is then killed).
inline int run(const std::vector<std::string> &args, int timeoutMs = 10000)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether this process may run programs as uid 65534 with setpriv.
inline bool canRunAsNobody()
{
    return run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}) == 0;
}

// A Python program run as uid 65534 (Debian's python3).
inline int runPythonAsNobody(const std::string &program)
{
    return run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", program});
}

} // namespace remotetest
