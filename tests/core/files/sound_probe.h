// Sound fixtures for the tests: sox and soxi run without a shell, a fresh
// temporary folder with its path id, and byte builders for headers.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kiv/path.h"
#include "kivtest.h"

extern char **environ;

namespace soundprobe {

struct Run {
    int status = -1;
    std::string out;
};

// Runs argv[0] (found on PATH) with the arguments; its standard output.
inline Run run(const std::vector<std::string> &args)
{
    Run r;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (err == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
            r.out.append(buf, size_t(n));
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    close(pipefd[0]);
    return r;
}

inline bool haveSox()
{
    static const bool have = run({"sox", "--version"}).status == 0; // soxi comes with sox
    return have;
}

// Makes path with sox: frames samples of the synth arguments, written with
// the output options (their "-r" is also the rate made at, so no resampling
// changes the length). 0 on success.
inline int soxMake(const std::string &path, const std::vector<std::string> &options, int frames,
                   const std::vector<std::string> &synth)
{
    std::vector<std::string> args = {"sox"};
    for (size_t i = 0; i + 1 < options.size(); i++)
        if (options[i] == "-r")
            args.insert(args.end(), {"-r", options[i + 1]});
    args.push_back("-n");
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {path, "synth", std::to_string(frames) + "s"});
    args.insert(args.end(), synth.begin(), synth.end());
    return run(args).status;
}

#define SOUNDPROBE_NEED_SOX()                                                                                   \
    do {                                                                                                      \
        if (!soundprobe::haveSox())                                                                           \
            GTEST_SKIP() << "sox and soxi are not installed: the sound fixtures are made with them at test time"; \
    } while (0)

// A fresh real folder under the test home and its path id.
struct TempFolder {
    std::string dir;
    short id = 0;
    TempFolder()
    {
        std::string t = kivtest::tempHome() + "/snd-XXXXXX";
        if (!mkdtemp(t.data()))
            return;
        char real[PATH_MAX];
        if (!realpath(t.c_str(), real))
            return;
        dir = real;
        id = kivtest::pathIdOf(dir);
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string &name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Header bytes, big- or little-endian.
struct Bytes {
    std::string s;
    Bytes &id(const char *four) { return s.append(four, 4), *this; }
    Bytes &b32(uint32_t v)
    {
        for (int i = 3; i >= 0; i--)
            s.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes &b16(uint16_t v) { return s.push_back(char(v >> 8)), s.push_back(char(v)), *this; }
    Bytes &l32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            s.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes &l16(uint16_t v) { return s.push_back(char(v)), s.push_back(char(v >> 8)), *this; }
    Bytes &raw(const std::string &r) { return s.append(r), *this; }
    Bytes &zeros(size_t n) { return s.append(n, '\0'), *this; }
};

// An AIFF-family COMM chunk body: channels, frames, bits, rate (as 80 bits).
inline std::string ext80(unsigned rate)
{
    // rate = 1.m * 2^e: exponent 16383 + e, mantissa with its leading bit at the top.
    int e = 31;
    while (!(rate & (1u << e)))
        e--;
    const uint32_t hi = rate << (31 - e);
    Bytes b;
    b.b16(uint16_t(16383 + e)).b32(hi).b32(0);
    return b.s;
}

} // namespace soundprobe
