// Helpers of the collective writer tests: running a tool (argv, no shell).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace collwritetest {

struct ToolResult {
    int status = -1; // exit status, -1 when it could not run
    std::string out; // standard output and error together
};

// Runs the program at an absolute path with the arguments.
inline ToolResult runTool(const std::vector<std::string> &argv)
{
    ToolResult r;
    int fds[2];
    if (argv.empty() || pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (auto &a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// `unzip -t` on an archive: true when every member tests clean.
inline bool unzipTestsClean(const std::string &zip, std::string *output = nullptr)
{
    ToolResult r = runTool({"/usr/bin/unzip", "-t", zip});
    if (output)
        *output = r.out;
    return r.status == 0;
}

} // namespace collwritetest
