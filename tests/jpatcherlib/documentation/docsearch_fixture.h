// What the documentation search tests share: the fixture documentation
// indexed once by the real application, its database opened as the file
// database of this process with the fixture folder on the search path, and
// a way to run the sqlite3 and xmllint tools.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/pathcache_db_internal.h"
#include "kiv/db.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "kivtest_docs.h"

extern char **environ;

namespace docsearchtest {

struct Ran {
    int status = -1;
    std::string out;
};

// Runs the program (no shell) with input on its standard input.
inline Ran run(const std::vector<std::string> &args, const std::string &input = "")
{
    Ran r;
    char inName[] = "/tmp/kivtest-stdin-XXXXXX";
    const int in = mkstemp(inName);
    if (in < 0)
        return r;
    if (write(in, input.data(), input.size()) != ssize_t(input.size())) {
        close(in);
        unlink(inName);
        return r;
    }
    close(in);
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inName, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fds[0]);
    unlink(inName);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// The fixture application folder and the database its start made.
struct Indexed {
    std::string app, db;
};

inline const Indexed &indexed()
{
    static Indexed s = [] {
        Indexed i;
        i.app = kivtest::docsAppFolder();
        setenv("KIV_APP_DIR", i.app.c_str(), 1);
        const kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=4000"}, 60000);
        unsetenv("KIV_APP_DIR");
        if (r.err.find("Kiv: db update complete") != std::string::npos)
            i.db = kivtest::docsDatabaseFile();
        return i;
    }();
    return s;
}

// Opens the indexed database as this process's file database and puts the
// fixture folder on the search path.
inline bool openIndexed()
{
    const Indexed &i = indexed();
    if (i.db.empty())
        return false;
    g_kiv_enabledatabase = 1;
    if (!kiv::pathcache::openForTest(i.db))
        return false;
    path_addpath(kivtest::pathIdOf(i.app), 1, 0);
    if (!path_getcache())
        path_buildcache();
    return true;
}

inline void closeIndexed()
{
    pathcache_free();
    g_kiv_enabledatabase = 0;
}

} // namespace docsearchtest
