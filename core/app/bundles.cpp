// Folder helpers of the collective writer (see bundles_internal.h).
#include "core/app/bundles_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kiv/filehandle.h"

namespace kiv::bundles {

// Checks names and puts finished files or folders in place for the collective writer. New content
// is meant to be built beside its target, in a folder from makeStaging, and then handed to swapIn,
// which replaces the target and deletes the old item. safeRelative accepts only relative names
// without empty, "." or ".." parts, so "a/b" passes when slashes are allowed and "a/" does not.
bool safeRelative(std::string_view name, bool allowSlash)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        else if (!allowSlash)
            return false;
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string parentOf(const std::string &path)
{
    // "x" gives ".", "/x" gives "/" and "/a/x" gives "/a".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string leafOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool makeStaging(const std::string &target, std::string &out)
{
    // A sibling of the target, so a later rename stays within one file system.
    std::string pattern = parentOf(target) + "/." + leafOf(target) + ".new-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return false;
    out = buf.data();
    return true;
}

short removeTree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // removes links, never follows them
    return ec ? sysfile_errorfromerrno(ec.value()) : short(0);
}

short swapIn(const std::string &fresh, const std::string &target)
{
    struct stat st;
    // lstat looks at a link itself, so a dangling link still counts as an existing target.
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return sysfile_errorfromerrno(errno);
        if (rename(fresh.c_str(), target.c_str()) != 0)
            return sysfile_errorfromerrno(errno);
        return 0;
    }
    // The exchange is a single step, so the target name is never missing in between.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return removeTree(fresh); // `fresh` now names the old item
    // File systems without the exchange: move the old item aside first, so
    // that it is only deleted once the new one stands in its place.
    std::string aside;
    if (!makeStaging(target, aside))
        return sysfile_errorfromerrno(errno);
    std::string old = aside + "/" + leafOf(target);
    if (rename(target.c_str(), old.c_str()) != 0) {
        // Converted before the clean-up, which may change errno.
        short err = sysfile_errorfromerrno(errno);
        removeTree(aside);
        return err;
    }
    if (rename(fresh.c_str(), target.c_str()) != 0) {
        short err = sysfile_errorfromerrno(errno);
        rename(old.c_str(), target.c_str()); // put the old one back
        removeTree(aside);
        return err;
    }
    // The old item lies inside this folder and goes with it.
    return removeTree(aside);
}

} // namespace kiv::bundles
