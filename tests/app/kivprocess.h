// Runs the kiv executable as a child the test can signal, optionally on a
// private Xvfb display.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace apptest {

class KivProcess {
public:
    ~KivProcess();
    // display empty: no display at all (headless). With a display the test
    // home's preferences keep the console closed at start-up. env: entries
    // NAME=VALUE that replace the test's own (a HOME of its own keeps its
    // preferences as they are).
    bool start(const std::vector<std::string> &args, const std::string &display = "",
               const std::vector<std::string> &env = {});
    // Root reads every file whatever its permissions: run by root, the child
    // then runs with no capabilities, so permissions hold for it as for any
    // other user. Others run it as they are. Call before start.
    void runUnprivileged() { unprivileged_ = true; }
    // As start, in a session of its own whose controlling terminal is a
    // pseudo-terminal on standard input, output and error (all of it read
    // as output).
    bool startOnTerminal(const std::vector<std::string> &args, const std::string &display = "",
                         const std::vector<std::string> &env = {});
    // Waits until standard error (output) holds text; false on timeout or exit.
    bool waitForErr(const std::string &text, int timeoutMs);
    bool waitForOut(const std::string &text, int timeoutMs);
    void signal(int sig);
    // Closes this end of standard output (a pipe's reader, or the terminal:
    // a terminal window closing), so that the child's writes to it fail.
    void closeOut();
    // Waits for the exit; the status, or 128 + signal, or -1 on timeout (then killed).
    int finish(int timeoutMs);
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    pid_t pid() const { return pid_; }
    // The child starts with SIGHUP ignored, as under nohup; otherwise with
    // its default action, whatever the test's own.
    bool hangUpIgnored = false;
    // Reads what the child wrote so far, waiting at most timeoutMs for more.
    void readFor(int timeoutMs) { pump(timeoutMs); }

private:
    bool spawn(const std::vector<std::string> &args, const std::string &display, const std::vector<std::string> &env,
               bool onTerminal);
    bool waitFor(const std::string &stream, const int &fd, const std::string &text, int timeoutMs);
    void pump(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool unprivileged_ = false;
    std::string out_, err_;
};

// A private Xvfb server; number() is empty when none could be started.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace apptest
