// Reading the application's command line: which arguments name files to
// open, and the run options of a headless process.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Splits a joined command line at blanks; a double-quoted stretch keeps its
// blanks and its quotes. Empty tokens are dropped.
std::vector<std::string> cmdline_split(const std::string &commandline);

// One argument as a path name: white space trimmed from both ends, then one
// enclosing pair of double quotes removed.
std::string cmdline_clean(const std::string &arg);

// The arguments that name files, in order, each as it was given (a name
// may hold blanks, tabs, line breaks or quotes). Arguments beginning with
// "-" (options, the process serial number) are skipped; "/sms" or "kfl_"
// followed by a number ends the list: the rest belongs to the object server.
std::vector<std::string> cmdline_files(const std::vector<std::string> &args);
// The same for a command line joined into one string (split, then cleaned):
// all another instance hands over.
std::vector<std::string> cmdline_files(const std::string &commandline);

// A file argument as the path table takes it: a name relative to the working
// folder is made absolute; "/..." and "VOLUME:/..." stay as they are.
std::string cmdline_fullpath(const std::string &arg);

// Opens every file the arguments name (cmdline_files) through the loader.
// A name that is no file the process may read, or a document that gave
// nothing, is logged, as an error, in one line saying why: "Kiv: unable to
// open NAME: REASON" (and posted to the console with a display). Returns how
// many named files were not opened.
int cmdline_open(const std::vector<std::string> &args);
int cmdline_open(const std::string &commandline);

// The reason of a failed open for a system error number: "no such file",
// "permission denied", "is a folder", else the system's own text.
std::string cmdline_errnoreason(int e);

// The arguments joined by single blanks, no quoting added.
std::string cmdline_join(const std::vector<std::string> &args);

// Options of the process itself, read from the raw arguments.
struct RunOptions {
    bool nogui = false;  // "-nogui"
    long long timeMs = -1; // "-time=MS": end the run after MS milliseconds; -1 none
};
// "-time=" takes a whole number, 0 or more: anything else sets no limit here
// (cmdline_early refuses it first).
RunOptions cmdline_runoptions(const std::vector<std::string> &args);

// What the arguments ask before anything starts: "--help" or "-h" (the
// usage) and "--version", whichever comes first, answered on standard output
// with status 0; failing those, a "-time=" value that is no whole number of
// milliseconds, or "-time" without its "=" and value, refused on standard
// error with status 2. Status -1: start.
struct EarlyAnswer {
    int status = -1;
    std::string out, err;
};
EarlyAnswer cmdline_early(const std::vector<std::string> &args);

std::string cmdline_usage();
// "Kiv VERSION" and a line break.
std::string cmdline_version();

} // namespace kiv
