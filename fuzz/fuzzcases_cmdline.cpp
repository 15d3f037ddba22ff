// The process's arguments as the application reads them: what is answered
// before the start, the run options, the files named.
#include "fuzzcases.h"

#include <string>
#include <vector>

#include "core/app/cmdline.h"
#include "core/files/complaint_internal.h"
#include "kiv/charset.h"

namespace kivfuzz {

namespace {

// Well-formed UTF-8 holding no C0 or C1 control, DEL, U+2028 or U+2029.
bool printableLine(const std::string &text)
{
    if (!charset_isvalidutf8(text.c_str(), long(text.size()), nullptr) && !text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] <= 0x9F)
            return false;
        if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xA8") == 0)
            return false;
        if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xA9") == 0)
            return false;
    }
    return true;
}

} // namespace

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
        // One line that quotes the option, with nothing a terminal obeys.
        if (!a.out.empty() || (a.err.rfind("kiv: -time=", 0) != 0 && a.err.rfind("kiv: -time: ", 0) != 0) ||
            a.err.back() != '\n' || a.err.find('\n') != a.err.size() - 1)
            fail("a refusal that is not one line about -time");
        if (!printableLine(a.err.substr(0, a.err.size() - 1)))
            fail("a refusal with a control or a byte of no character");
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
    // The files named never include an option; from the arguments, each is
    // one of them as given, in order.
    for (const std::string &file : kiv::cmdline_files(kiv::cmdline_join(args)))
        if (file.empty() || file[0] == '-')
            fail("an option taken for a file");
    size_t next = 0;
    for (const std::string &file : kiv::cmdline_files(args)) {
        if (file.empty() || file[0] == '-')
            fail("an option taken for a file");
        while (next < args.size() && args[next] != file)
            ++next;
        if (next++ == args.size())
            fail("a file not among the arguments as given");
    }
    // Any argument made one line is printable UTF-8.
    for (const std::string &arg : args)
        if (!printableLine(kiv::files::oneLine(arg)))
            fail("a line with a control or a byte of no character");
    return 0;
}

} // namespace kivfuzz
