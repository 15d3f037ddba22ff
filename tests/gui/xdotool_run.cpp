/*
 * Runs xdotool as a child process while the test's own message loop keeps going; true only when it
 * exits with 0, so a missing program, which ends in 127, gives false.
 */
#include "xdotool_run.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "canvas_harness.h"

namespace guitest {

bool xdotool(const std::vector<std::string> &args)
{
    std::vector<std::string> copy = args;
    std::string prog = "xdotool";
    std::vector<char *> argv{prog.data()};
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execvp("xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    // A blocking wait would stop the GUI from handling the events xdotool sends.
    while (waitpid(pid, &status, WNOHANG) == 0)
        canvastest::Harness::pump(10);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool haveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

} // namespace guitest
