// Reading the application's command line.
#include "core/app/cmdline.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/app/loader_internal.h"
#include "core/app/quitsignal_internal.h"
#include "core/files/regularfile_internal.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/post.h"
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

// Standard error always hears of it; with a display, so does the console.
void reportUnopened(const std::string &file)
{
    kiv::posting::cpostError("Kiv: unable to open %s\n", file.c_str());
    if (!kivapp_headless())
        kiv_error("unable to open %s", file.c_str());
}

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

std::vector<std::string> cmdline_files(const std::string &commandline)
{
    std::vector<std::string> files;
    for (const std::string &token : cmdline_split(commandline)) {
        std::string arg = cmdline_clean(token);
        if (arg == "/sms" || isSocketName(arg))
            break;
        if (arg.empty() || arg[0] == '-')
            continue;
        files.push_back(arg);
    }
    return files;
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

int cmdline_open(const std::string &commandline)
{
    int failed = 0;
    for (const std::string &file : cmdline_files(commandline)) {
        // A quit asked for meanwhile comes first.
        if (quitPending())
            break;
        std::string full = cmdline_fullpath(file);
        short path = 0;
        char filename[512] = "";
        if (path_frompathname(full.c_str(), &path, filename) != 0) {
            reportUnopened(file);
            ++failed;
            continue;
        }
        const loader::DropResult r = loader::drop(filename, path);
        // A load cut short by a quit is no failure of the file.
        if (quitPending())
            break;
        if (r.handled)
            kiv_cancelwelcome();
        // A document that should have been a patcher but gave none failed
        // too: the user learns it from the log and the exit status.
        if (!r.handled || (loader::isPatcherDocumentType(r.type) && !r.object && !r.asText)) {
            // A project refuses such a file itself, saying so.
            if (!r.handled && r.type != LOADER_TYPE_PROJECT && files::namesNonRegular(full.c_str()))
                kiv_error("%s", files::refusalText(file.c_str(), files::Refusal::notRegular, 0).c_str());
            reportUnopened(file);
            ++failed;
        }
    }
    return failed;
}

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
        } else if (arg.rfind("-time=", 0) == 0) {
            const char *text = arg.c_str() + 6;
            char *end = nullptr;
            errno = 0;
            long long ms = std::strtoll(text, &end, 10);
            if (end != text && *end == 0 && errno == 0 && ms >= 0)
                opts.timeMs = ms;
        }
    }
    return opts;
}

} // namespace kiv
