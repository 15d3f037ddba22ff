// Shared by the database tests: strict JSON checks of written files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kiv/json.h"
#include "kiv/obj.h"
#include "kivtest.h"

namespace filedbtest {

// The file passes yajl's strict json_verify (our own reader when the tool
// is missing).
inline bool strictJson(const std::string &file)
{
    if (access("/usr/bin/json_verify", X_OK) == 0) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, file.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char arg0[] = "json_verify", arg1[] = "-q";
        char *argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        int rc = posix_spawn(&pid, "/usr/bin/json_verify", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::string text = kivtest::readFile(file);
    t_jsonreader *r = jsonreader_new();
    t_atom top;
    bool ok = jsonreader_parse(r, text.c_str(), &top) == 0;
    object_free(r);
    if (ok && atom_gettype(&top) == A_OBJ)
        object_free(atom_getobj(&top));
    return ok;
}

} // namespace filedbtest
