// The process's arguments as the application reads them: what is answered
// before the start, the run options, the files named.
#include "fuzzcases.h"

#include <string>
#include <vector>

#include "core/app/cmdline.h"

namespace kivfuzz {

int runCmdline(const uint8_t *data, size_t size)
{
    // Arguments are separated by NULs, as in a process's argument block.
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += char(data[i]);
        }
    }
    if (!arg.empty())
        args.push_back(arg);

    const kiv::EarlyAnswer a = kiv::cmdline_early(args);
    const kiv::RunOptions opts = kiv::cmdline_runoptions(args);
    if (opts.timeMs < -1)
        fail("a negative time limit");
    switch (a.status) {
    case -1:
        if (!a.out.empty() || !a.err.empty())
            fail("a start that says something");
        break;
    case 0:
        if (!a.err.empty() || (a.out != kiv::cmdline_usage() && a.out != kiv::cmdline_version()))
            fail("an answer that is neither the usage nor the version");
        break;
    case 2:
        // One line that quotes the option.
        if (!a.out.empty() || a.err.rfind("kiv: -time=", 0) != 0 || a.err.back() != '\n' ||
            a.err.find('\n') != a.err.size() - 1)
            fail("a refusal that is not one line about -time=");
        break;
    default:
        fail("an unknown status");
    }
    // Every limit the start accepts is the one the run takes.
    if (a.status == -1) {
        long long last = -1;
        for (const std::string &s : args)
            if (s.rfind("-time=", 0) == 0)
                last = std::stoll(s.substr(6));
        if (last != opts.timeMs)
            fail("an accepted limit not taken");
    }
    // The files named never include an option.
    for (const std::string &file : kiv::cmdline_files(kiv::cmdline_join(args)))
        if (file.empty() || file[0] == '-')
            fail("an option taken for a file");
    return 0;
}

} // namespace kivfuzz
