// Files and folders named by (path ID, name), on top of the path table.
// Types and creators live in an extended attribute; symbolic links stand for
// aliases; packages are folders with a registered package suffix.
#include "kiv/fileops.h"

#include "kiv/collective.h"

#include "core/files/fileops_internal.h"
#include "core/files/regularfile_internal.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts the first character in the highest byte, so 'f','o','l','d' becomes 0x666F6C64. The casts
// to uint8_t keep a character above 127 from being sign-extended over the other bytes.
constexpr t_fourcc fcc(char a, char b, char c, char d)
{
    return (t_fourcc(uint8_t(a)) << 24) | (t_fourcc(uint8_t(b)) << 16) | (t_fourcc(uint8_t(c)) << 8) |
           t_fourcc(uint8_t(d));
}

constexpr t_fourcc kFold = fcc('f', 'o', 'l', 'd');
constexpr t_fourcc kExternal = fcc('i', 'L', 'a', 'X');
constexpr const char *kInfoAttr = "user.kiv.finderinfo";
// Seconds from 1904-01-01 to 1970-01-01 (UTC).
constexpr t_atom_ulong kEpochOffset = 2082844800u;

// Turns the current errno into an error code. It must run before another call can change errno, so
// code that still has something to close saves this result first. A code that maps to 0 becomes
// SYSFILE_ERR_GENERIC, because 0 would read as success.
short lastError()
{
    short e = sysfile_errorfromerrno(errno);
    return e ? e : static_cast<short>(SYSFILE_ERR_GENERIC);
}

// Copies at most cap - 1 bytes and always terminates, so longer names are cut. A cap of 0 is not
// allowed, since cap - 1 would wrap around. A null out is skipped, which lets callers pass
// optional name buffers straight through.
void copyName(char *out, const std::string &s, size_t cap = MAX_FILENAME_CHARS)
{
    if (!out)
        return;
    size_t n = std::min(s.size(), cap - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// The real folder of a table ID (0: the default path). Collective volumes
// (positive IDs) have none here.
bool folderPath(short id, std::string &out)
{
    if (id > 0)
        return false;
    t_fsref ref;
    // A null name asks for the folder itself. An empty path counts as failure too, so a true
    // result always comes with a non-empty path, and out is left alone otherwise.
    if (path_tofsref(id, nullptr, &ref) != 0 || !ref.path[0])
        return false;
    out = ref.path;
    return true;
}

// Refusing slashes, "." and ".." means a name can only stand for an entry directly inside the
// folder it is joined to, not for the folder itself or its parent.
bool validName(const char *name)
{
    return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/');
}

// The real path of a name in a folder; the item need not exist.
bool itemPath(const char *name, short id, std::string &out)
{
    if (!validName(name) || !folderPath(id, out))
        return false;
    // Adds the separator only where it is lacking: folder "/" and name "a" give "/a", while "/x"
    // and "a" give "/x/a". Callers compare these strings to detect equal or nested paths, so a
    // doubled slash would matter.
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return true;
}

// Type and creator kept with a file, big-endian; false when none are kept.
bool readInfoAttr(const std::string &p, t_fourcc &type, t_fourcc &creator)
{
    unsigned char b[8];
    // The value must be exactly 8 bytes. A longer one makes getxattr fail and a shorter one gives
    // a smaller count, and both are treated as no value. The outputs are untouched then, so
    // callers that read them regardless set them beforehand.
    if (getxattr(p.c_str(), kInfoAttr, b, sizeof b) != static_cast<ssize_t>(sizeof b))
        return false;
    type = (t_fourcc(b[0]) << 24) | (t_fourcc(b[1]) << 16) | (t_fourcc(b[2]) << 8) | b[3];
    creator = (t_fourcc(b[4]) << 24) | (t_fourcc(b[5]) << 16) | (t_fourcc(b[6]) << 8) | b[7];
    return true;
}

// Stores type, then creator, highest byte first, in the layout readInfoAttr expects: type
// 0x666F6C64 is written as 66 6F 6C 64. The flag 0 creates the attribute or replaces an existing
// one. The result is 0, or -1 with errno set.
int writeInfoAttr(const std::string &p, t_fourcc type, t_fourcc creator)
{
    unsigned char b[8] = {static_cast<unsigned char>(type >> 24), static_cast<unsigned char>(type >> 16),
                          static_cast<unsigned char>(type >> 8),  static_cast<unsigned char>(type),
                          static_cast<unsigned char>(creator >> 24), static_cast<unsigned char>(creator >> 16),
                          static_cast<unsigned char>(creator >> 8), static_cast<unsigned char>(creator)};
    return setxattr(p.c_str(), kInfoAttr, b, sizeof b, 0);
}

bool endsWith(const char *s, const char *suffix)
{
    size_t a = std::strlen(s), b = std::strlen(suffix);
    // The length test comes first because s + a - b would point before the string when the suffix
    // is the longer one.
    return a >= b && std::strcmp(s + a - b, suffix) == 0;
}

// Package type of a folder, or 0 when it is a plain folder.
t_fourcc packageType(const char *name, short id)
{
    const char *dot = std::strrchr(name, '.');
    // This suffix is decided by the name alone, without asking the file format registry. The name
    // must not be null here.
    if (dot && std::strcmp(dot, ".kvo") == 0)
        return kExternal;
    t_fourcc type = 0;
    if (fileformat_ispkg(name, id, nullptr, &type)) {
        char suffix[MAX_FILENAME_CHARS] = "";
        if (std::strlen(name) < sizeof suffix)
            fileformat_suffix(name, suffix);
        // The type registered for the suffix wins over the type reported for the package, and
        // kExternal is the last resort, so a registered package never yields 0. A name too long
        // for the buffer leaves the suffix empty and falls through to the other two.
        t_fourcc bysuffix = suffix[0] ? fileformat_suffixtotype(gensym(suffix)) : 0;
        return bysuffix ? bysuffix : (type ? type : kExternal);
    }
    return 0;
}

// Finds the type of something known not to be a folder, with 0 meaning that no type was found.
t_fourcc fileType(const char *name, short id, long sniff)
{
    t_fourcc type = 0;
    if (!fileformat_filetype_nofolder(name, id, &type, nullptr, 0, sniff))
        return 0;
    return type;
}

t_atom_ulong toMacDate(const struct timespec &t)
{
    // Moves a Unix time to the 1904 epoch and drops the fraction of a second: 86400, one day after
    // the start of 1970, becomes 2082931200. Times at or before 1970 all come out as kEpochOffset.
    return t.tv_sec > 0 ? static_cast<t_atom_ulong>(t.tv_sec) + kEpochOffset : kEpochOffset;
}

// The zero defaults double as the failure result: callers assign a fresh Dates after an error so
// that partly read values are not passed on.
struct Dates {
    t_atom_ulong created = 0, modified = 0, accessed = 0;
    t_ptr_size size = 0;
};

// Dates of the item at p, relative to the folder open as dirfd (or AT_FDCWD).
short readDates(const std::string &p, Dates &d, int dirfd = AT_FDCWD)
{
    struct statx sx;
    // No flags are given, so a symbolic link is followed and the dates are those of its target. A
    // dangling link is therefore an error. The dirfd matters only when p is a relative path.
    if (statx(dirfd, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return lastError();
    auto ts = [](const struct statx_timestamp &t) {
        struct timespec s;
        s.tv_sec = t.tv_sec;
        s.tv_nsec = t.tv_nsec;
        return s;
    };
    d.modified = toMacDate(ts(sx.stx_mtime));
    d.accessed = toMacDate(ts(sx.stx_atime));
    // Not every file system records a birth time. The returned mask tells whether it is there, and
    // the modification date stands in when it is not.
    d.created = (sx.stx_mask & STATX_BTIME) ? toMacDate(ts(sx.stx_btime)) : d.modified;
    d.size = S_ISDIR(sx.stx_mode) ? 0 : static_cast<t_ptr_size>(sx.stx_size);
    return 0;
}

// The file being replaced: set on the main thread, read by whichever thread
// creates a file.
std::mutex g_existingMutex;
// An empty name means that no file is being replaced. Name and path ID belong together, so both
// are read and written under g_existingMutex.
std::string g_existingName;
short g_existingPath = 0;

// Opens an existing item and turns folders down. On failure errno always holds the reason, because
// path_createsysfile tests it for ENOENT and callers pass it through lastError.
int openFile(const std::string &p, int flags)
{
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could itself change errno.
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// Copies a regular file's bytes, mode and type into a temporary file beside
// dst and renames it over dst, so dst is never left half-written.
short copyRegular(const std::string &src, const std::string &dst)
{
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return lastError();
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return SYSFILE_ERR_GENERIC;
    }
    fs::path d(dst);
    // For "/a/b.txt" the pattern is "/a/.b.txt.XXXXXX". Staying in the same folder keeps both
    // names on one file system, which the final rename needs.
    std::string tmpl = (d.parent_path() / ("." + d.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen characters over the X's, so it needs a writable, terminated
    // buffer. Afterwards the buffer holds the real temporary name.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int out = mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        // Saved before the close, which could change errno.
        short e = lastError();
        ::close(in);
        return e;
    }
    short err = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = lastError();
            break;
        }
        if (n == 0)
            break;
        // A write may accept fewer bytes than asked. If 65536 were read and 40000 written, the
        // next round writes the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                err = lastError();
                break;
            }
            done += w;
        }
        // The break after a failed write leaves only the inner loop, so the error has to be tested
        // again here to stop reading.
        if (err)
            break;
    }
    // mkostemp creates the file readable and writable by its owner only, so the source's
    // permissions must be put back. The mask drops the file kind bits from st_mode.
    fchmod(out, st.st_mode & 07777);
    ::close(in);
    // A delayed write error may first show up at close, so the result is checked before the copy
    // is allowed to replace dst. An earlier error is kept as the more telling one.
    if (::close(out) != 0 && !err)
        err = lastError();
    t_fourcc type, creator;
    // Done before the rename, so dst appears with its type already in place. A file system without
    // extended attributes does not make the copy fail, since the result is ignored.
    if (!err && readInfoAttr(src, type, creator))
        writeInfoAttr(name.data(), type, creator);
    if (!err && std::rename(name.data(), dst.c_str()) != 0)
        err = lastError();
    // Reached after a failed read, write, close or rename; the temporary file still exists under
    // its own name and would otherwise be left in the folder.
    if (err)
        ::unlink(name.data());
    return err;
}

// Removes whatever is at p (a folder with its contents), never following
// links.
short removeAny(const std::string &p)
{
    std::error_code ec;
    // A path that does not exist is not an error for remove_all, so removing something already
    // gone returns 0.
    fs::remove_all(p, ec);
    if (ec) {
        short e = sysfile_errorfromerrno(ec.value());
        return e ? e : static_cast<short>(SYSFILE_ERR_GENERIC);
    }
    return 0;
}

// Copies a file, a link (as a link) or a whole folder to dst, replacing what
// is there.
short copyItem(const std::string &src, const std::string &dst)
{
    if (src == dst)
        return 0;
    struct stat st, dt;
    if (lstat(src.c_str(), &st) != 0)
        return lastError();
    // lstat looks at a link itself, so a link at dst is what gets replaced and its target is left
    // alone.
    bool dstExists = lstat(dst.c_str(), &dt) == 0;
    // A regular file going over nothing, or over something other than a folder, needs no staging
    // folder: copyRegular's rename can replace that in one step.
    if (S_ISREG(st.st_mode) && (!dstExists || !S_ISDIR(dt.st_mode)))
        return copyRegular(src, dst);
    fs::path d(dst);
    // Everything else is built inside a private temporary folder beside dst and moved into place
    // at the end. A copy that fails halfway then leaves the old dst untouched.
    std::string tmp = (d.parent_path() / ("." + d.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        return lastError();
    std::string staged = std::string(name.data()) + "/item";
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        // The added slash makes this a test on whole path components: "/a/b/c" lies inside "/a/b",
        // but "/a/bc" does not.
        if (dst.rfind(src + "/", 0) == 0) { // never into itself
            removeAny(name.data());
            return SYSFILE_ERR_GENERIC;
        }
        // Links inside the folder are copied as links, so the copy does not wander outside the
        // source or run round a cycle of links.
        fs::copy(src, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    } else if (S_ISLNK(st.st_mode)) {
        fs::copy_symlink(src, staged, ec);
    } else {
        fs::copy_file(src, staged, ec);
    }
    short err = 0;
    if (ec) {
        err = sysfile_errorfromerrno(ec.value());
        if (!err)
            err = SYSFILE_ERR_GENERIC;
    }
    // rename cannot put a file over a folder, or a folder over a file or a filled folder, so the
    // old item has to go first. This waits until the staged copy is complete.
    if (!err && dstExists && (S_ISDIR(dt.st_mode) || S_ISDIR(st.st_mode)))
        err = removeAny(dst);
    if (!err && std::rename(staged.c_str(), dst.c_str()) != 0)
        err = lastError();
    // Runs after success and failure alike: it clears the staging folder together with a staged
    // item that was not moved out.
    removeAny(name.data());
    return err;
}

short subfolderID(const std::string &p, short *newid)
{
    t_fsref ref;
    // A path that does not fit is refused instead of cut, because a shortened path could name a
    // different folder.
    if (p.size() >= sizeof ref.path)
        return SYSFILE_ERR_GENERIC;
    copyName(ref.path, p, sizeof ref.path);
    short id = path_fromfsref(&ref);
    if (newid)
        *newid = id;
    // ID 0 is the failure value here. It is still stored in newid, so a caller that ignores the
    // result does not keep an old ID.
    return id ? 0 : SYSFILE_ERR_GENERIC;
}

} // namespace

// Only absolute names ("/folder/file" or "VOLUME:/folder/file") stand for a
// file with path 0: a relative one would depend on the working folder.
static bool isAbsoluteName(const char *name)
{
    const char *colon = std::strchr(name, ':');
    const char *slash = std::strchr(name, '/');
    // The first slash must come directly after the first colon, with something before that colon.
    // "VOLUME:/x" passes, while ":/x", "VOLUME:x/y" and "a/b:/c" do not.
    return name[0] == '/' || (colon && colon != name && slash == colon + 1);
}

// Resolves a name in one of two ways. With path 0 or the default path, a name holding separators
// is split into a folder, which is looked up, and a leaf. Otherwise the name must be a plain one
// inside the given folder. Every failure is reported as SYSFILE_ERR_NOTFOUND, and the final item
// need not exist.
short kiv::fileops::file_system_path(const char *name, short path, std::string &out)
{
    constexpr short kNotFound = SYSFILE_ERR_NOTFOUND;
    if (!name || !*name)
        return kNotFound;
    if ((path == 0 || path == path_getdefault()) && path_namehasseparators(name, nullptr)) {
        char folder[MAX_PATH_CHARS];
        char leaf[MAX_PATH_CHARS];
        char inner[MAX_FILENAME_CHARS];
        // The length limit on the whole name makes sure that the folder part and the leaf both fit
        // the buffers that path_splitnames fills.
        if (!isAbsoluteName(name) || std::strlen(name) >= MAX_PATH_CHARS)
            return kNotFound;
        path_splitnames(name, folder, leaf);
        short id = 0;
        // The folder part must name a folder; the file itself may be missing.
        if (!*leaf || std::strlen(leaf) >= MAX_FILENAME_CHARS || path_frompathname(folder, &id, inner) != 0 ||
            *inner)
            return kNotFound;
        return itemPath(leaf, id, out) ? 0 : kNotFound;
    }
    return itemPath(name, path, out) ? 0 : kNotFound;
}

// State of one folder listing. The directory is opened by the first path_foldernextfile call, so
// dir is null until then. The last reported entry is remembered for the folder_last functions, and
// an empty last means that nothing has been reported yet.
struct _pathfolder {
    DIR *dir = nullptr;
    short id = 0;
    std::string folder;
    std::string last;
    bool lastIsFolder = false;
    // Counts only entries reported as kFold; a folder reported as a package adds to count but not
    // here.
    long subfolders = 0;
    long count = 0;
};

extern "C" {

// Collects type, creator and flags of an item. A type stored with the file comes first; detection
// through the file format functions is used when there is none or when the caller's list does not
// include it. The info is zeroed at the start, so early errors leave no old values behind.
short path_extendedfileinfo(const char *name, short path, t_pathfileinfo *info, const t_fourcc *types, short count,
                            short sniff)
{
    if (!info)
        return SYSFILE_ERR_GENERIC;
    std::memset(info, 0, sizeof *info);
    if (path >= PATH_COLLECTIVE_FIRST)
        return name && xpcoll_gettype(name, path, types, count, &info->type) == 0 ? 0 : SYSFILE_ERR_NOTFOUND;
    std::string p;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    struct stat lst, st;
    // lstat shows whether the item is a link and stat shows what it leads to. Both must succeed,
    // so a dangling link is an error here, although a folder listing still shows it.
    if (lstat(p.c_str(), &lst) != 0 || stat(p.c_str(), &st) != 0)
        return SYSFILE_ERR_GENERIC;
    bool folder = S_ISDIR(st.st_mode);
    bool alias = S_ISLNK(lst.st_mode);
    t_fourcc type = 0, creator = 0;
    if (!folder) {
        readInfoAttr(p, type, creator);
        // A stored type outside the caller's list is dropped, which sends the file on to detection
        // among the listed types. The creator that was read is kept.
        if (type && types && count > 0 && std::find(types, types + count, type) == types + count)
            type = 0;
    }
    t_fourcc pkg = folder ? packageType(name, path) : 0;
    if (!type) {
        // With a list, folders are matched against it too, so a folder may end up with type 0.
        // Without one, a folder gets its package type or kFold.
        if (types && count > 0) {
            if (!fileformat_filetype(name, path, &type, types, count, sniff))
                type = 0;
        } else if (folder) {
            type = pkg ? pkg : kFold;
        } else {
            type = fileType(name, path, sniff);
        }
    }
    t_uint32 flags = folder ? PATH_FILEINFO_FOLDER : 0;
    if (alias)
        flags |= PATH_FILEINFO_ALIAS;
    if (pkg)
        flags = folder ? 6u : alias ? 5u : 4u;
    info->type = type;
    info->creator = creator;
    info->flags = flags;
    return 0;
}

short path_fileinfo(const char *name, short path, t_pathfileinfo *info)
{
    return path_extendedfileinfo(name, path, info, nullptr, 0, 0);
}

// Success does not mean that a type was found: an item whose type is not in the list gives 0 as
// the result and 0 in type, so callers must look at both.
short path_getkivfiletype(const char *name, short path, t_fourcc *type)
{
    static const t_fourcc kinds[] = {fcc('k', 'i', 'v', 'b'), fcc('T', 'E', 'X', 'T'), fcc('Z', 'u', 'n', 'X')};
    if (type)
        *type = 0;
    t_pathfileinfo info;
    short err = path_extendedfileinfo(name, path, &info, kinds, 3, 1);
    if (err)
        return err;
    if (type && std::find(std::begin(kinds), std::end(kinds), info.type) != std::end(kinds))
        *type = info.type;
    return 0;
}

// Only type and creator are stored. The flags in info are ignored, as they are worked out from the
// file system on each query.
short path_setfileinfo(const char *name, short path, const t_pathfileinfo *info)
{
    std::string p;
    if (!info || !itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    if (writeInfoAttr(p, info->type, info->creator) != 0)
        return lastError();
    return 0;
}

// Answers 1 or 0, not an error code, so 0 also covers a missing item. Links to folders count as
// folders. A nonzero flag makes packages count as files.
short path_namesfolder(short path, const char *name, short flag)
{
    std::string p;
    struct stat st;
    if (!itemPath(name, path, p) || stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (flag && packageType(name, path))
        return 0;
    return 1;
}

short path_exists(short path, const char *name)
{
    if (!name || !*name)
        return 0;
    std::string p;
    // With path 0 the name is converted to a system path and may contain folders. With another ID,
    // itemPath accepts only a plain name. A dangling link does not exist for this function,
    // because stat follows it.
    if (path == 0) {
        char sys[MAX_PATH_CHARS];
        if (path_tosystempath(name, sys) != 0)
            return 0;
        p = sys;
    } else if (!itemPath(name, path, p)) {
        return 0;
    }
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? 1 : 0;
}

short path_getfiledatesandsize(const char *name, short path, t_atom_ulong *created, t_atom_ulong *modified,
                               t_atom_ulong *accessed, t_ptr_size *size)
{
    Dates d;
    std::string p;
    short err = itemPath(name, path, p) ? readDates(p, d) : static_cast<short>(SYSFILE_ERR_GENERIC);
    // After a failure all requested outputs are set to 0, so callers never see their old contents.
    // Null outputs are skipped, which the three single-value functions below rely on.
    if (err)
        d = Dates();
    if (created)
        *created = d.created;
    if (modified)
        *modified = d.modified;
    if (accessed)
        *accessed = d.accessed;
    if (size)
        *size = d.size;
    return err;
}

short path_getfilesize(const char *name, short path, t_ptr_size *size)
{
    return path_getfiledatesandsize(name, path, nullptr, nullptr, nullptr, size);
}

short path_getfilemoddate(const char *name, short path, t_atom_ulong *date)
{
    return path_getfiledatesandsize(name, path, nullptr, date, nullptr, nullptr);
}

short path_getfilecreationdate(const char *name, short path, t_atom_ulong *date)
{
    return path_getfiledatesandsize(name, path, date, nullptr, nullptr, nullptr);
}

short path_setfilemoddate(const char *name, short path, t_atom_ulong date)
{
    std::string p;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is changed.
    times[0].tv_nsec = UTIME_OMIT;
    // The reverse of toMacDate: 2082844860 becomes 60. Dates at or before the start of 1970 are
    // set to 0, since the unsigned subtraction would wrap around below that.
    times[1].tv_sec = date > kEpochOffset ? static_cast<time_t>(date - kEpochOffset) : 0;
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
        return lastError();
    return 0;
}

short path_getmoddate(short path, t_atom_ulong *date)
{
    if (date)
        *date = 0;
    std::string p;
    Dates d;
    if (!folderPath(path, p))
        return SYSFILE_ERR_GENERIC;
    short err = readDates(p, d);
    if (!err && date)
        *date = d.modified;
    return err;
}

// Checks that the path is a folder and records it, but does not open the directory yet. The caller
// owns the result and must hand it to path_closefolder.
t_pathfolder *path_openfolder(short path)
{
    std::string p;
    struct stat st;
    if (!folderPath(path, p) || stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    auto *f = new (std::nothrow) _pathfolder;
    if (!f)
        return nullptr;
    f->id = path;
    f->folder = p;
    return f;
}

// Returns 1 with the next entry, or 0 at the end, for a null listing or when the folder cannot be
// opened. Entries come in the order the file system gives them, unsorted.
short path_foldernextfile(t_pathfolder *f, t_fourcc *type, char *name, short flags)
{
    if (!f)
        return 0;
    if (!f->dir) {
        f->dir = opendir(f->folder.c_str());
        if (!f->dir)
            return 0;
    }
    while (struct dirent *e = readdir(f->dir)) {
        const char *n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..") || !std::strcmp(n, ".DS_Store"))
            continue;
        // The entry's kind from the listing itself where the file system
        // gives it; links (unless not resolved) and unknown kinds are asked
        // of the file system, relative to the open folder.
        bool isDir = false;
        if (e->d_type == DT_DIR || e->d_type == DT_REG ||
            (e->d_type == DT_LNK && (flags & PATH_NOALIASRESOLUTION))) {
            isDir = e->d_type == DT_DIR;
        } else {
            struct stat st;
            const int fd = dirfd(f->dir);
            int r = fstatat(fd, n, &st, (flags & PATH_NOALIASRESOLUTION) ? AT_SYMLINK_NOFOLLOW : 0);
            if (r != 0 && fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) // a dangling link still shows, as a file
                continue;
            isDir = S_ISDIR(st.st_mode);
        }
        t_fourcc t;
        if (isDir) {
            t_fourcc pkg = packageType(n, f->id);
            // A package is normally reported with its own type, as if it were a file. The flag
            // makes it show up as a plain folder, which the folder copy uses to walk into it.
            if (!pkg || (flags & PATH_REPORTPACKAGEASFOLDER)) {
                ++f->subfolders;
                t = kFold;
            } else {
                t = pkg;
            }
        } else {
            t = fileType(n, f->id, (flags & PATH_SNIFFTYPE) ? 1 : 0);
        }
        ++f->count;
        // Keeps the full name, since the next readdir may overwrite the directory entry and the
        // caller's buffer may receive a shortened one.
        f->last = n;
        f->lastIsFolder = isDir;
        if (type)
            *type = t;
        copyName(name, f->last);
        return 1;
    }
    return 0;
}

void path_closefolder(t_pathfolder *f)
{
    if (!f)
        return;
    // A listing closed before its first entry was requested has no open directory.
    if (f->dir)
        closedir(f->dir);
    delete f;
}

short path_opensysfile(const char *name, short path, t_sysfile **file, short permission)
{
    if (file)
        *file = nullptr;
    kiv::files::clearRefusal();
    // A collective's volume: its entries, read-only.
    if (path >= PATH_COLLECTIVE_FIRST) {
        if (!file || !name || permission != PATH_READ_PERM)
            return SYSFILE_ERR_GENERIC;
        return xpcoll_openfile(name, path, file, permission) ? SYSFILE_ERR_NOTFOUND : 0;
    }
    std::string p;
    if (!file || !itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    int fd = -1;
    // Opening for writing neither creates nor empties the file; path_createsysfile handles new
    // files. A permission value other than these two is treated as reading.
    if (permission == PATH_WRITE_PERM || permission == PATH_RW_PERM) {
        fd = openFile(p, permission == PATH_WRITE_PERM ? O_WRONLY : O_RDWR);
        if (fd < 0)
            return lastError();
    } else {
        // Names reach here from documents: a device or FIFO is refused.
        short err = 0;
        fd = kiv::files::openRegular(p.c_str(), 0, &err);
        if (fd < 0)
            return err;
    }
    // On success the file object takes over the descriptor. If none is made, the descriptor still
    // belongs to this function and has to be closed here.
    t_sysfile *f = sysfile_fromfd(fd);
    if (!f) {
        ::close(fd);
        return SYSFILE_ERR_GENERIC;
    }
    *file = f;
    return 0;
}

// Opens a file for reading and writing, creating it if it is missing. An existing file keeps its
// contents and attributes. The type argument affects only the creator given to a new file that
// replaces a registered one.
short path_createsysfile(const char *name, short path, t_fourcc type, t_sysfile **file)
{
    if (file)
        *file = nullptr;
    if (!file || !name || !*name)
        return SYSFILE_ERR_GENERIC;
    char leaf[MAX_FILENAME_CHARS];
    // A full path replaces both arguments: path receives the ID of the folder and name points into
    // leaf. The buffer is therefore declared outside this block.
    if ((path == 0 || path == path_getdefault()) && path_namehasseparators(name, nullptr)) {
        if (!isAbsoluteName(name) || path_frompotentialpathname(name, &path, leaf) != 0 || !leaf[0])
            return SYSFILE_ERR_GENERIC;
        name = leaf;
    }
    std::string p;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    int fd = openFile(p, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL tells whether this call made the file. If another process created it since the
        // first attempt, the file is opened as an existing one and its type and mode stay
        // untouched.
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            fd = openFile(p, O_RDWR);
        else if (fd >= 0) {
            std::string existingName;
            short existingPath = 0;
            {
                // The lock covers only the copying of the two values, so no file system call runs
                // while it is held.
                std::lock_guard<std::mutex> lock(g_existingMutex);
                existingName = g_existingName;
                existingPath = g_existingPath;
            }
            std::string existing;
            struct stat est;
            if (!existingName.empty() && itemPath(existingName.c_str(), existingPath, existing) &&
                stat(existing.c_str(), &est) == 0) {
                t_fourcc t = 0, c = 0;
                readInfoAttr(existing, t, c);
                if (type == fcc('k', 'i', 'v', 'b'))
                    c = fcc('k', 'i', 'v', '2');
                if (t || c)
                    writeInfoAttr(p, t, c);
                // Set explicitly because the mode passed to open is reduced by the process's
                // umask, which could leave the new file with other permissions than the one it
                // replaces.
                fchmod(fd, est.st_mode & 07777);
            }
        }
    }
    if (fd < 0)
        return lastError();
    t_sysfile *f = sysfile_fromfd(fd);
    if (!f) {
        ::close(fd);
        return SYSFILE_ERR_GENERIC;
    }
    *file = f;
    return 0;
}

// Opening always fails, with the output set to a value that stands for no file. The next two
// functions do the same with a null pointer.
short path_openresfile(const char *, short, short *file, short)
{
    if (file)
        *file = -1;
    return SYSFILE_ERR_GENERIC;
}

short path_openressysfile(const char *, short, t_sysfile **file, short)
{
    if (file)
        *file = nullptr;
    return SYSFILE_ERR_GENERIC;
}

short path_createressysfile(const char *, short, t_fourcc, t_sysfile **file)
{
    if (file)
        *file = nullptr;
    return SYSFILE_ERR_GENERIC;
}

short path_infoforopensysfile(t_int32 *fork, char *name, short *path)
{
    if (!fork || !name || !path)
        return SYSFILE_ERR_GENERIC;
    char link[64];
    // On Linux this entry is a link to the file behind the descriptor, so reading it gives the
    // path. fork holds the descriptor's number.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(*fork));
    char target[MAX_PATH_CHARS];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return SYSFILE_ERR_GENERIC;
    // readlink does not terminate its result; the buffer size passed above leaves room for this
    // byte.
    target[n] = 0;
    fs::path t(target);
    std::string folder = t.parent_path().string();
    short id = 0;
    if (subfolderID(folder, &id) != 0)
        return SYSFILE_ERR_GENERIC;
    copyName(name, t.filename().string());
    *path = id;
    return 0;
}

short path_fileisresource(const char *, short)
{
    return 0;
}

// Registers the file whose type, creator and mode path_createsysfile gives to new files. Use does
// not clear it, so it applies to every file created until it is replaced, or cleared with a null
// or empty name.
short path_setexistingfile(const char *name, short path)
{
    std::lock_guard<std::mutex> lock(g_existingMutex);
    if (!name || !*name) {
        g_existingName.clear();
        g_existingPath = 0;
    } else {
        g_existingName = name;
        g_existingPath = path;
    }
    return 0;
}

short path_renamefile(const char *name, short path, const char *newname)
{
    std::string from, to;
    if (!itemPath(name, path, from) || !itemPath(newname, path, to))
        return SYSFILE_ERR_GENERIC;
    // Needed because a rename that may not replace anything would fail with its own name as the
    // target.
    if (from == to)
        return 0;
    // Renaming never replaces another file.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return lastError();
    return 0;
}

short path_deletefile(const char *name, short path)
{
    std::string p;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    // Removes a link itself, not its target. std::remove also deletes an empty folder, but fails
    // on one that has contents.
    if (std::remove(p.c_str()) != 0)
        return lastError();
    return 0;
}

short path_movefile(short path, const char *name, short topath, const char *newname)
{
    if (!newname || !*newname)
        newname = name;
    std::string from, to;
    if (!itemPath(name, path, from) || !itemPath(newname, topath, to))
        return SYSFILE_ERR_GENERIC;
    if (from == to)
        return 0;
    struct stat st, dt;
    if (lstat(from.c_str(), &st) != 0)
        return lastError();
    if (lstat(to.c_str(), &dt) == 0 && (S_ISDIR(dt.st_mode) || S_ISDIR(st.st_mode))) {
        // Tested before the removal below, so an attempt to move a folder into itself fails
        // without deleting what is already there.
        if (to.rfind(from + "/", 0) == 0)
            return SYSFILE_ERR_GENERIC;
        short err = removeAny(to);
        if (err)
            return err;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    // rename cannot cross file systems. Only in that case is the item copied instead, and the
    // source is removed only once the copy has succeeded.
    if (errno != EXDEV)
        return lastError();
    short err = copyItem(from, to);
    return err ? err : removeAny(from);
}

short path_copyfile(short path, const char *name, short topath, const char *newname)
{
    if (!newname || !*newname)
        newname = name;
    std::string from, to;
    if (!itemPath(name, path, from) || !itemPath(newname, topath, to))
        return SYSFILE_ERR_GENERIC;
    return copyItem(from, to);
}

// Puts the contents of one file into another in the same folder and gives the result the passed
// type. The source file stays where it is.
short path_overwritefile(const char *name, short path, const char *target, t_fourcc type)
{
    if (!name || !target)
        return SYSFILE_ERR_GENERIC;
    if (!std::strcmp(name, target))
        return 0;
    std::string from, to;
    if (!itemPath(name, path, from)) {
        kiv_error("%s: error %d renaming file", name, SYSFILE_ERR_GENERIC);
        return SYSFILE_ERR_GENERIC;
    }
    if (!itemPath(target, path, to)) {
        kiv_error("%s: error %d creating file", target, SYSFILE_ERR_GENERIC);
        return SYSFILE_ERR_GENERIC;
    }
    if (access(from.c_str(), R_OK) != 0) {
        short err = lastError();
        kiv_error("%s: error %d renaming file", name, err);
        return err;
    }
    // A read-only target stays read-only, though it could be renamed over.
    if (access(to.c_str(), F_OK) == 0 && access(to.c_str(), W_OK) != 0) {
        kiv_error("%s: file is read-only", target);
        return SYSFILE_ERR_PERMISSION;
    }
    t_fourcc oldtype = 0, creator = 0;
    // Read before the copy, because copyRegular puts a new file in the target's place and the old
    // attribute goes with the old file.
    bool hadInfo = readInfoAttr(to, oldtype, creator);
    short err = copyRegular(from, to);
    if (err) {
        if (err == SYSFILE_ERR_PERMISSION)
            kiv_error("%s: file is read-only", target);
        else
            kiv_error("%s: error %d renaming file", name, SYSFILE_ERR_GENERIC);
        return err;
    }
    // The creator of the old target is kept if it had one; otherwise the one copied along from the
    // source is used. The type always comes from the argument.
    if (!hadInfo)
        readInfoAttr(to, oldtype, creator);
    writeInfoAttr(to, type, creator);
    return 0;
}

short path_copytotempfile(short path, const char *name, short *tempid, char *tempname)
{
    short tid = path_tempfolder();
    if (tempid)
        *tempid = tid;
    std::string from, folder;
    if (!tid || !itemPath(name, path, from) || !folderPath(tid, folder))
        return SYSFILE_ERR_GENERIC;
    std::string leaf = symbol_unique()->name;
    const char *dot = std::strrchr(name, '.');
    if (dot) {
        // Moves past the dot so that only a real extension is added: "a.txt" gives the unique name
        // plus ".txt", while "a." gives the unique name alone.
        while (*dot == '.')
            ++dot;
        if (*dot)
            leaf += std::string(".") + dot;
    }
    std::string to = folder + (folder.back() == '/' ? "" : "/") + leaf;
    if (copyRegular(from, to) != 0)
        return SYSFILE_ERR_GENERIC;
    copyName(tempname, leaf);
    return 0;
}

short path_createfolder(short path, const char *name, short *newpath)
{
    if (newpath)
        *newpath = 0;
    std::string p;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    // An existing item is accepted at first; the stat below then makes sure that it is a folder or
    // a link to one. Repeated calls therefore return the ID of the same folder.
    if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST)
        return lastError();
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return SYSFILE_ERR_NOTFOLDER;
    return subfolderID(p, newpath);
}

// Makes an empty folder even when the name is taken: whatever is there is removed first, including
// a folder with all its contents.
short path_createnewfolder(short path, const char *name, short *newpath)
{
    if (newpath)
        *newpath = 0;
    std::string p;
    struct stat st;
    if (!itemPath(name, path, p))
        return SYSFILE_ERR_GENERIC;
    if (lstat(p.c_str(), &st) == 0) {
        short err = removeAny(p);
        if (err)
            return err;
    }
    return path_createfolder(path, name, newpath);
}

short path_deletefolder(short path, const char *name)
{
    std::string p;
    // A null name means the folder of the path ID itself, while a given name means an item inside
    // it.
    if (name) {
        if (!itemPath(name, path, p))
            return SYSFILE_ERR_GENERIC;
    } else if (!folderPath(path, p)) {
        return SYSFILE_ERR_GENERIC;
    }
    struct stat st;
    if (p == "/" || lstat(p.c_str(), &st) != 0)
        return p == "/" ? static_cast<short>(SYSFILE_ERR_GENERIC) : lastError();
    // The test uses lstat, so a link to a folder is refused here and its target is not touched.
    if (!S_ISDIR(st.st_mode))
        return SYSFILE_ERR_NOTFOLDER;
    return removeAny(p);
}

// Creates the target folder and copies the entries of from into it, calling itself for subfolders
// with the same merge setting. The first error ends the loop, leaving what was copied so far. The
// depth limit stops endless nesting.
static short copyFolderInto(short from, short topath, const char *name, long recursive, short *newpath,
                            bool merge, int depth)
{
    if (newpath)
        *newpath = 0;
    std::string src, dst;
    if (depth > 256 || !folderPath(from, src) || !itemPath(name, topath, dst))
        return SYSFILE_ERR_GENERIC;
    // Must come before the target is created: path_createnewfolder removes what is there, so
    // copying a folder onto itself would first delete the source.
    if (dst == src || dst.rfind(src + "/", 0) == 0) // never into itself
        return SYSFILE_ERR_GENERIC;
    short to = 0;
    short err = merge ? path_createfolder(topath, name, &to) : path_createnewfolder(topath, name, &to);
    if (err)
        return err;
    t_pathfolder *f = path_openfolder(from);
    if (!f)
        return SYSFILE_ERR_GENERIC;
    char entry[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    // Packages are listed as folders so that they are walked too. Links are not resolved, so they
    // are passed to path_copyfile, which copies them as links, and the walk cannot loop through
    // them.
    while (!err && path_foldernextfile(f, &type, entry, PATH_REPORTPACKAGEASFOLDER | PATH_NOALIASRESOLUTION)) {
        short sub = 0;
        // Without recursive, or when the subfolder gets no ID, path_copyfile copies it whole and
        // replaces a folder of that name in the target, even when merging.
        if (recursive && type == kFold && path_getpath(from, entry, &sub) == 0)
            err = copyFolderInto(sub, to, entry, recursive, nullptr, merge, depth + 1);
        else
            err = path_copyfile(from, entry, to, entry);
    }
    path_closefolder(f);
    if (newpath)
        *newpath = to;
    return err;
}

short path_copyfolder(short path, short topath, const char *name, long recursive, short *newpath)
{
    return copyFolderInto(path, topath, name, recursive, newpath, false, 0);
}

// Keeps an existing target folder and replaces only entries with matching names, whereas
// path_copyfolder removes the old target before copying.
short path_mergefolder(short path, short topath, const char *name, long recursive, short *newpath)
{
    return copyFolderInto(path, topath, name, recursive, newpath, true, 0);
}

// ---- bundles ----

static bool bundleBase(const char *bundle, short path, std::string &dir, std::string &base)
{
    struct stat st;
    if (!itemPath(bundle, path, dir) || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A writable copy including the terminator, since the suffix is stripped in place.
    std::vector<char> b(bundle, bundle + std::strlen(bundle) + 1);
    t_fourcc ext = kExternal;
    fileformat_stripsuffix(b.data(), &ext, 1);
    base = b.data();
    // Used when the stripping changed nothing: "a.kvo" becomes "a" by dropping its last four
    // characters.
    if (base == bundle && endsWith(bundle, ".kvo"))
        base.resize(base.size() - 4);
    return true;
}

// Looks up one item of a bundle: clears *id, finds the bundle's folder and
// base name, asks `leaf` for the item's name (false: not there), then names
// the item and gives the id of `folder` inside the bundle.
static short bundleItem(const char *bundle, short path, char *name, short *id, const char *folder,
                        bool (*leaf)(const std::string &dir, const std::string &base, std::string &file))
{
    std::string dir, base, file;
    if (id)
        *id = 0;
    if (!bundleBase(bundle, path, dir, base))
        return SYSFILE_ERR_GENERIC;
    if (!leaf(dir, base, file))
        return SYSFILE_ERR_NOTFOUND;
    // The name is filled in before the folder's ID is looked up, so it may be set even when the
    // result is an error.
    copyName(name, file);
    return subfolderID(dir + folder, id);
}

// The name is formed from the base name without checking that the file exists. For bundle "a.kvo"
// it is "a.rsrc"; only the Resources folder has to get an ID.
short path_getbundleresfile(const char *bundle, short path, char *name, short *resid)
{
    return bundleItem(bundle, path, name, resid, "/Contents/Resources",
                      [](const std::string &, const std::string &base, std::string &file) -> bool {
                          file = base + ".rsrc";
                          return true;
                      });
}

short path_getbundleexecutable(const char *bundle, short path, char *name, short *exeid)
{
    return bundleItem(bundle, path, name, exeid, "/Contents/Linux-x86_64",
                      [](const std::string &dir, const std::string &base, std::string &file) -> bool {
                          std::string exe = dir + "/Contents/Linux-x86_64/" + base + ".so";
                          struct stat st;
                          // Unlike the resource file, the executable must exist and must not be a
                          // folder, otherwise the lookup ends as not found.
                          if (stat(exe.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                              return false;
                          file = base + ".so";
                          return true;
                      });
}

short path_getbundleplist(const char *bundle, short path, char *name, short *plistid)
{
    return bundleItem(bundle, path, name, plistid, "/Contents",
                      [](const std::string &dir, const std::string &, std::string &file) -> bool {
                          struct stat st;
                          if (stat((dir + "/Contents/Info.plist").c_str(), &st) != 0)
                              return false;
                          file = "Info.plist";
                          return true;
                      });
}

// Lists the names of the bundle's resource files as symbols. The array comes from sysmem_newptr
// and belongs to the caller. An empty folder is a success with null names and a count of 0, so
// callers should check the count before using the array.
short path_getbundlenamedresfiles(const char *bundle, short path, t_symbol ***names, long *count, short *resid)
{
    if (names)
        *names = nullptr;
    if (count)
        *count = 0;
    std::string dir, base;
    short id = 0;
    if (!names || !count || !bundleBase(bundle, path, dir, base) ||
        subfolderID(dir + "/Contents/Resources", &id) != 0)
        return SYSFILE_ERR_GENERIC;
    if (resid)
        *resid = id;
    std::vector<t_symbol *> found;
    if (t_pathfolder *f = path_openfolder(id)) {
        char entry[MAX_FILENAME_CHARS];
        t_fourcc type;
        // With no flags set, plain folders are skipped, but packages carry their own type and are
        // listed like files.
        while (path_foldernextfile(f, &type, entry, 0))
            if (type != kFold)
                found.push_back(gensym(entry));
        path_closefolder(f);
    }
    if (found.empty())
        return 0;
    auto **arr = reinterpret_cast<t_symbol **>(sysmem_newptr(found.size() * sizeof(t_symbol *)));
    if (!arr)
        return SYSFILE_ERR_GENERIC;
    std::copy(found.begin(), found.end(), arr);
    *names = arr;
    *count = static_cast<long>(found.size());
    return 0;
}

} // extern "C"

// Says whether the entry is a folder on disk, so it is true for a package even when the listing
// reported that as a file type. False before the first entry.
bool kiv::fileops::folder_lastisfolder(const t_pathfolder *f) { return f && !f->last.empty() && f->lastIsFolder; }

short kiv::fileops::folder_lastdatesandsize(t_pathfolder *f, t_atom_ulong *created, t_atom_ulong *modified,
                                            t_ptr_size *size)
{
    Dates d;
    // Reads relative to the open directory, so no full path is built. path_foldernextfile must
    // have returned an entry first. A dangling link can be listed but fails here, which sets the
    // outputs to 0.
    short err = (f && f->dir && !f->last.empty()) ? readDates(f->last, d, dirfd(f->dir))
                                                   : static_cast<short>(SYSFILE_ERR_GENERIC);
    if (err)
        d = Dates();
    if (created)
        *created = d.created;
    if (modified)
        *modified = d.modified;
    if (size)
        *size = d.size;
    return err;
}
