// Reading the application's command line.
#include "core/app/cmdline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/app/loader_internal.h"
#include "core/app/quitsignal_internal.h"
#include "core/files/complaint_internal.h"
#include "core/files/regularfile_internal.h"
#include "kiv/charset.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/sysabout.h"
#include "core/kernel/posting_internal.h"

namespace kiv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "kfl_" and a number: the local socket name a host passes to the object server.
bool isSocketName(const std::string &arg)
{
    long n = 0;
    return std::sscanf(arg.c_str(), "kfl_%ld", &n) == 1;
}

// Standard error always hears of it, in one line; with a display, so does
// the console (headless, the console is standard output: it stays quiet).
void reportUnopened(const std::string &file, const std::string &why)
{
    const std::string name = files::oneLine(file);
    const std::string reason = files::oneLine(why);
    kiv::posting::cpostError("Kiv: unable to open %s: %s\n", name.c_str(), reason.c_str());
    if (!kivapp_headless())
        kiv_error("unable to open %s: %s", name.c_str(), reason.c_str());
}

// Why the system will not let the named file be read, asked before any
// reader tries: empty for a regular file that opens for reading.
std::string systemReason(const std::string &full)
{
    char sys[MAX_PATH_CHARS];
    if (path_tosystempath(full.c_str(), sys) != 0)
        return cmdline_errnoreason(ENOENT);
    struct stat st;
    if (::stat(sys, &st) != 0)
        return cmdline_errnoreason(errno);
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return files::refusalReason(files::Refusal::notRegular, 0);
    // Without waiting: the name may have become a FIFO meanwhile.
    const int fd = ::open(sys, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cmdline_errnoreason(errno);
    ::close(fd);
    return {};
}

// Why a file the loader took no document from failed, when no reader said.
std::string loaderReason(t_fourcc type)
{
    switch (type) {
    case LOADER_TYPE_OLDCOLLECTIVE:
    case LOADER_TYPE_COLLECTIVE:
        return "not a collective file";
    case LOADER_TYPE_EXTERNAL:
    case LOADER_TYPE_EXTERNAL64:
        return "not an external object that loads";
    case LOADER_TYPE_PROJECT:
        return "not a project file";
    default:
        return "not a patcher file";
    }
}

// "-time=" and a whole number of milliseconds, 0 or more: true with ms set.
// Anything else (a sign, blanks, a fraction, nothing) is no limit.
bool parseTimeLimit(const char *text, long long &ms, bool &tooLarge)
{
    tooLarge = false;
    if (!*text)
        return false;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE) {
        tooLarge = true;
        return false;
    }
    ms = v;
    return true;
}

constexpr const char *kTimeOption = "-time=";

} // namespace

std::vector<std::string> cmdline_split(const std::string &commandline)
{
    std::vector<std::string> out;
    std::string token;
    bool quoted = false;
    for (char c : commandline) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && isBlank(c)) {
            if (!token.empty())
                out.push_back(token);
            token.clear();
            continue;
        }
        token += c;
    }
    if (!token.empty())
        out.push_back(token);
    return out;
}

std::string cmdline_clean(const std::string &arg)
{
    size_t b = 0, e = arg.size();
    while (b < e && std::isspace((unsigned char)arg[b]))
        ++b;
    while (e > b && std::isspace((unsigned char)arg[e - 1]))
        --e;
    if (e - b >= 2 && arg[b] == '"' && arg[e - 1] == '"') {
        ++b;
        --e;
    }
    return arg.substr(b, e - b);
}

std::vector<std::string> cmdline_files(const std::vector<std::string> &args)
{
    std::vector<std::string> files;
    for (const std::string &arg : args) {
        if (arg == "/sms" || isSocketName(arg))
            break;
        if (arg.empty() || arg[0] == '-')
            continue;
        files.push_back(arg);
    }
    return files;
}

std::vector<std::string> cmdline_files(const std::string &commandline)
{
    std::vector<std::string> args;
    for (const std::string &token : cmdline_split(commandline))
        args.push_back(cmdline_clean(token));
    return cmdline_files(args);
}

std::string cmdline_fullpath(const std::string &arg)
{
    if (arg.empty() || arg[0] == '/')
        return arg;
    size_t colon = arg.find(":/");
    if (colon != std::string::npos && arg.find('/') == colon + 1)
        return arg;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(arg, ec);
    return ec ? arg : full.lexically_normal().string();
}

std::string cmdline_errnoreason(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "is a folder";
    default: {
        std::string text = std::strerror(e);
        if (!text.empty())
            text[0] = char(std::tolower((unsigned char)text[0]));
        return text;
    }
    }
}

namespace {

int openFiles(const std::vector<std::string> &files)
{
    int failed = 0;
    for (const std::string &file : files) {
        // A quit asked for meanwhile comes first.
        if (quitPending())
            break;
        std::string full = cmdline_fullpath(file);
        // Names are UTF-8 text everywhere past here (symbols, titles, the
        // console): one that is not could not be shown safely.
        // What the system says of the name comes next: no reader gets to
        // complain about a file it could not have read anyway.
        std::string why = charset_isvalidutf8(file.c_str(), -1, nullptr) ? systemReason(full) : "not a UTF-8 name";
        short path = 0;
        char filename[512] = "";
        if (why.empty() && path_frompathname(full.c_str(), &path, filename) != 0)
            why = cmdline_errnoreason(ENOENT);
        if (!why.empty()) {
            reportUnopened(file, why);
            ++failed;
            continue;
        }
        // A reader's complaint about the file is said in this one line.
        files::ComplaintListener complaint(filename);
        const loader::DropResult r = loader::drop(filename, path);
        // A load cut short by a quit is no failure of the file.
        if (quitPending())
            break;
        if (r.handled)
            kiv_cancelwelcome();
        // A document that should have been a patcher but gave none failed
        // too: the user learns it from the log and the exit status.
        if (!r.handled || (loader::isPatcherDocumentType(r.type) && !r.object && !r.asText)) {
            why = complaint.reason();
            complaint.take();
            reportUnopened(file, why.empty() ? loaderReason(r.type) : why);
            ++failed;
        }
    }
    return failed;
}

} // namespace

int cmdline_open(const std::vector<std::string> &args) { return openFiles(cmdline_files(args)); }

int cmdline_open(const std::string &commandline) { return openFiles(cmdline_files(commandline)); }

std::string cmdline_join(const std::vector<std::string> &args)
{
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ' ';
        out += args[i];
    }
    return out;
}

RunOptions cmdline_runoptions(const std::vector<std::string> &args)
{
    RunOptions opts;
    for (const std::string &arg : args) {
        if (arg == "-nogui") {
            opts.nogui = true;
        } else if (arg.rfind(kTimeOption, 0) == 0) {
            long long ms = 0;
            bool tooLarge = false;
            if (parseTimeLimit(arg.c_str() + std::strlen(kTimeOption), ms, tooLarge))
                opts.timeMs = ms;
        }
    }
    return opts;
}

std::string cmdline_usage()
{
    return "Usage: kiv [-nogui] [-time=MS] [FILE]... [/sms PORT]\n"
           "Opens each FILE: patchers (.kivpat, .kivhelp and the older forms), collectives\n"
           "(.kvf) and projects (.kivproj); with a display, other text in a text editor.\n"
           "With a display and no window to show, the console opens.\n"
           "\n"
           "  -nogui      run headless (as without a display): no windows, console lines\n"
           "              on standard output\n"
           "  -time=MS    quit MS milliseconds after the last file has loaded\n"
           "  /sms PORT   start the object server on 127.0.0.1:PORT (a word: on a local\n"
           "              socket); the arguments after it are the server's\n"
           "  -h, --help  print this help and exit\n"
           "  --version   print the version and exit\n"
           "Other arguments beginning with \"-\" are ignored.\n"
           "\n"
           "Kiv's log goes to syslog (journalctl -t kiv); KIV_LOG=stderr writes it to\n"
           "standard error instead.\n"
           "Exit status: 0; 1 when a named file could not be opened; 2 for a bad option.\n";
}

std::string cmdline_version() { return "Kiv " SYSABOUT_VERSION "\n"; }

EarlyAnswer cmdline_early(const std::vector<std::string> &args)
{
    EarlyAnswer a;
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            a.status = 0;
            a.out = cmdline_usage();
            return a;
        }
        if (arg == "--version") {
            a.status = 0;
            a.out = cmdline_version();
            return a;
        }
    }
    for (const std::string &arg : args) {
        // "-time 300" would leave "300" to be opened as a file and the run
        // without its end.
        if (arg == "-time") {
            a.status = 2;
            a.err = "kiv: -time: write the limit as -time=MS, MS a whole number of milliseconds\n";
            return a;
        }
        if (arg.rfind(kTimeOption, 0) != 0)
            continue;
        long long ms = 0;
        bool tooLarge = false;
        if (parseTimeLimit(arg.c_str() + std::strlen(kTimeOption), ms, tooLarge))
            continue;
        a.status = 2;
        a.err = "kiv: " + files::oneLine(arg) +
                (tooLarge ? ": too large a number of milliseconds\n" : ": not a whole number of milliseconds\n");
        return a;
    }
    return a;
}

} // namespace kiv
