// The "kivzlib" class: zip archives of files and folders (see kivzlib.h).
#include "kiv/kivzlib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <string_view>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/bundles_internal.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// Set once by makeClass, as its last step, and read by kivzlib_new; it stays null if the class
// could not be created.
t_class *s_class = nullptr;

// The caller's buffer for an unpacked project file's name.
constexpr size_t kZipNameMax = 2048;

// The registered functions have differing parameter lists. The cast erases them, so the compiler
// no longer checks that a caller passes the arguments each one really takes.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A canonical or file-system path name as a file-system path.
bool nativePath(const char *name, std::string &out)
{
    if (!name || !*name)
        return false;
    // An absolute path is taken as it stands; anything else goes through path_nameconform and must
    // come out absolute, so a relative result is refused rather than resolved against the working
    // directory.
    if (name[0] == '/') {
        out = name;
    } else {
        char native[MAX_PATH_CHARS];
        if (path_nameconform(name, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) || native[0] != '/')
            return false;
        out = native;
    }
    // Trailing slashes would leave an empty last component when the name is split or extended.
    // "/a/b//" becomes "/a/b", while "///" stops at "/", which kivzlib_zip can then recognise by a
    // single comparison.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

// ---- zip ----

struct Zipper {
    // Opened and closed by kivzlib_zip. One entry at a time is open in it, so addFile and
    // addFolder each close theirs before another begins.
    zipFile zf = nullptr;
    // Number of folders between the source and the current item, the source included; it bounds
    // the recursion of addFolder and addItem.
    int depth = 0;

    // Streams one regular file into the archive in 64 KiB pieces. The size in st only decides
    // whether the entry gets zip64 fields, which are needed once a length no longer fits in 32
    // bits.
    bool addFile(const std::string &path, const std::string &entry, const struct stat &st)
    {
        // addItem saw a regular file here, but the path may have changed since; O_NOFOLLOW makes
        // the open fail if it is a link by now.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        zip_fileinfo info = fileInfo(st, false);
        // The negative window size asks for raw deflate without a zlib header, as zip entries hold
        // it; writeItem inflates with the same setting.
        bool ok = zipOpenNewFileInZip4_64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, madeByUnix, 0, st.st_size >= 0xffffffffLL) == ZIP_OK;
        std::vector<char> buf(1 << 16);
        while (ok) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file and counts as success; a negative count is a read error
            // and fails the entry.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = zipWriteInFileInZip(zf, buf.data(), unsigned(n)) == ZIP_OK;
        }
        close(fd);
        // The close comes first in the expression so that the entry is closed even when reading or
        // writing has already failed.
        return zipCloseFileInZip(zf) == ZIP_OK && ok;
    }

    // Stores the folder as an entry of its own, then its contents, so empty folders and folder
    // dates survive. It calls addItem for each child, which comes back here for subfolders.
    bool addFolder(const std::string &path, const std::string &entry, const struct stat &st)
    {
        // The 257th nested level is refused. The early returns skip the decrement, which does no
        // harm because a false result ends the whole walk.
        if (++depth > 256)
            return false;
        zip_fileinfo info = fileInfo(st, true);
        // The trailing slash marks the entry as a folder; extractAll and checkProjectArchive look
        // for it. The entry has no data, hence method 0 and the immediate close.
        std::string dirEntry = entry + "/";
        if (zipOpenNewFileInZip4_64(zf, dirEntry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0,
                                    0) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK)
            return false;
        DIR *d = opendir(path.c_str());
        if (!d)
            return false;
        // The names are gathered and the directory closed before descending, so a deep tree does
        // not hold one open descriptor per level.
        std::vector<std::string> names;
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.emplace_back(e->d_name);
        }
        closedir(d);
        bool ok = true;
        for (const std::string &n : names) {
            if (!(ok = addItem(path + "/" + n, entry + "/" + n)))
                break;
        }
        --depth;
        return ok;
    }

    // Links are neither followed nor stored: what is archived is what lies
    // inside the folder.
    bool addItem(const std::string &path, const std::string &entry)
    {
        // lstat describes a link itself, not its target, so a link fails both type tests below and
        // is passed over.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode))
            return addFolder(path, entry, st);
        if (S_ISREG(st.st_mode))
            return addFile(path, entry, st);
        // Links, sockets, pipes and devices are skipped with success: they do not make the archive
        // fail.
        return true;
    }

    // The high byte 3 names Unix as the host system, which tells a reader that the high half of
    // external_fa is a Unix mode; extractAll tests for the same 3. The low byte 20 stands for
    // version 2.0 of the zip format.
    static constexpr uLong madeByUnix = (3u << 8) | 20u;

    // Builds date and attributes for an entry. Zip dates are local time, and setTime converts them
    // back the same way. A file of mode 0100644 gets external_fa 0x81A40000, a folder of mode
    // 040755 gets 0x41ED0010.
    static zip_fileinfo fileInfo(const struct stat &st, bool folder)
    {
        zip_fileinfo info{};
        struct tm t;
        time_t when = st.st_mtime;
        localtime_r(&when, &t);
        info.tmz_date.tm_sec = unsigned(t.tm_sec);
        info.tmz_date.tm_min = unsigned(t.tm_min);
        info.tmz_date.tm_hour = unsigned(t.tm_hour);
        info.tmz_date.tm_mday = unsigned(t.tm_mday);
        info.tmz_date.tm_mon = unsigned(t.tm_mon);
        // Zip dates begin in 1980, so an earlier year is raised to it while month, day and time
        // are kept: 5 March 1975 is stored as 5 March 1980. Unlike struct tm, this field takes the
        // full year.
        info.tmz_date.tm_year = unsigned(t.tm_year + 1900 < 1980 ? 1980 : t.tm_year + 1900);
        // Unix mode in the high half; the folder bit (0x10) for other tools.
        info.external_fa = (uLong(st.st_mode & 0xffff) << 16) | (folder ? 0x10u : 0u);
        return info;
    }
};

// Returns 0 on success and -1 on any failure. The source's own last name becomes the top entry, so
// zipping "/x/Song" yields "Song/..." rather than loose items.
t_atom_long kivzlib_zip(t_object *, const char *source, const char *zipname)
{
    std::string src, dst;
    if (!nativePath(source, src) || !nativePath(zipname, dst) || src == "/")
        return -1;
    // Written beside the target and renamed over it, so a failed zip leaves
    // an older archive whole.
    std::string tmp = dst + ".XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable, terminated copy;
    // the final name is read back from it below.
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return -1;
    // mkstemp was needed only to claim an unused name; zipOpen64 opens the file again by path.
    close(fd);
    tmp = buf.data();
    Zipper z;
    z.zf = zipOpen64(tmp.c_str(), APPEND_STATUS_CREATE);
    bool ok = z.zf && z.addItem(src, kiv::bundles::leafOf(src));
    // zipClose writes the table of contents, without which the archive is unreadable, so its
    // failure counts. It also runs after a failed addItem, to release the handle before the file
    // is removed.
    if (z.zf && zipClose(z.zf, nullptr) != ZIP_OK)
        ok = false;
    if (ok && rename(tmp.c_str(), dst.c_str()) == 0)
        return 0;
    unlink(tmp.c_str());
    return -1;
}

// ---- unzip ----

bool makeParents(const std::string &root, const std::string &rel)
{
    // Creates each folder above the item but not the item: for "a/b/c.txt" it makes "a", then
    // "a/b". A folder that exists is fine, since items share parents, but lstat insists that it is
    // a real folder and not a link or a file.
    size_t pos = 0;
    while ((pos = rel.find('/', pos)) != std::string::npos) {
        std::string dir = root + "/" + rel.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        ++pos;
    }
    return true;
}

// Sets both access and modification time from a zip date. It is best effort: a date that cannot be
// converted or applied leaves the item as it is and does not fail the extraction.
void setTime(const std::string &path, const tm_unz &d)
{
    struct tm t{};
    t.tm_sec = int(d.tm_sec);
    t.tm_min = int(d.tm_min);
    t.tm_hour = int(d.tm_hour);
    t.tm_mday = int(d.tm_mday);
    t.tm_mon = int(d.tm_mon);
    t.tm_year = int(d.tm_year) - 1900;
    // Zip dates do not say whether summer time applied; -1 lets mktime work it out for that date.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    if (when == time_t(-1))
        return;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Why an archive was refused, and the item it concerns ("" for the whole).
struct Refusal {
    std::string item;
    // Null means that no particular reason was recorded, so callers test it before they use
    // text(), which needs it set.
    const char *why = nullptr;
    std::string text() const { return item.empty() ? why : item + " " + why; }
};

// Past this size an item may expand at most this many times its packed size.
constexpr uint64_t kBombFloor = uint64_t(64) << 20;
// With the 64 MiB floor, 200 MiB packed into 1 MiB is refused, 200 MiB packed into 4 MiB passes at
// 50-fold, and 50 MiB passes whatever its packed size.
constexpr uint64_t kBombRatio = 100;
constexpr uint64_t kDiskReserve = uint64_t(64) << 20;

// Against archive bombs, from the table of contents before anything is
// written: an item that expands suspiciously, or items that together would
// fill the destination's file system to its last 5% (at most 64 MiB: a small
// project still unpacks on a big disk that is nearly full).
bool checkDeclaredSizes(unzFile uf, const std::string &root, Refusal &r)
{
    uint64_t total = 0;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        char name[4096];
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break; // the extraction reports it
        const uint64_t packed = info.compressed_size, size = info.uncompressed_size;
        // The division guards the multiplication: a packed size whose hundredfold would overflow
        // is refused outright instead of being compared with a wrapped product.
        if (size > kBombFloor && (packed > UINT64_MAX / kBombRatio || size > packed * kBombRatio)) {
            r = {name, "would expand more than 100-fold to over 64 MiB"};
            return false;
        }
        // The sum sticks at the maximum instead of wrapping, so absurd sizes still fail the
        // comparison with the free space below.
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    struct statvfs fs;
    if (statvfs(root.c_str(), &fs) != 0) {
        r = {"", "the destination's free space is unknown"};
        return false;
    }
    // f_blocks and f_bavail count in units of f_frsize; the block size stands in where that is
    // zero.
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const uint64_t avail = uint64_t(fs.f_bavail) * unit;
    // A 1 GiB disk keeps about 51 MiB, its 5%; a 100 GiB disk would keep 5 GiB and is capped at 64
    // MiB.
    const uint64_t reserve = std::min(uint64_t(fs.f_blocks) * unit / 20, kDiskReserve);
    // The first test keeps the subtraction from wrapping. With 200 MiB available and a 64 MiB
    // reserve, 136 MiB still fits and 137 MiB is refused.
    if (total > avail || avail - total < reserve) {
        r = {"", "unpacked, it would leave the disk almost full"};
        return false;
    }
    return true;
}

// Writes the current item to fd, inflating it here so that the count is
// ours: it stops the moment the item yields more than its header declares.
bool writeItem(unzFile uf, const unz_file_info64 &info, int fd, std::vector<char> &buf, const char *&why)
{
    // The default reason for the failures below that do not name a more exact one.
    why = "is damaged";
    if (info.flag & 1) {
        why = "is encrypted";
        return false;
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        why = "is packed in an unknown way";
        return false;
    }
    int method = 0, level = 0;
    // The final 1 asks for raw mode: minizip hands over the packed bytes untouched, so inflating,
    // counting and checking the CRC are all done in this function.
    if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
        return false;
    const bool stored = method == 0;
    z_stream zs{};
    if (!stored && inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        unzCloseCurrentFile(uf);
        return false;
    }
    const uint64_t declared = info.uncompressed_size;
    uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> out(stored ? 0 : buf.size());
    // A stored item has no end marker, so it counts as ended from the start; a deflated one must
    // reach Z_STREAM_END.
    bool ok = true, ended = stored;
    // Every unpacked byte passes through here. The size is checked before writing, so written
    // never exceeds declared and the subtraction cannot wrap: with 10 declared and 8 written, a
    // piece of 3 is refused whole.
    auto put = [&](const char *data, size_t n) {
        if (n > declared - written) {
            why = "yields more bytes than its header declares";
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n));
        written += n;
        // write may accept only part of the data, so it repeats from where it stopped.
        for (size_t off = 0; off < n;) {
            ssize_t w = write(fd, data + off, n - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                why = "could not be written";
                return false;
            }
            off += size_t(w);
        }
        return true;
    };
    while (ok) {
        const int n = unzReadCurrentFile(uf, buf.data(), unsigned(buf.size()));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (stored) {
            ok = put(buf.data(), size_t(n));
            continue;
        }
        if (ended)
            break; // what follows the stream is not part of the item
        zs.next_in = reinterpret_cast<Bytef *>(buf.data());
        zs.avail_in = uInt(n);
        // One packed piece can unpack to many buffers' worth. The loop goes on while input is left
        // or the output buffer came back full, since inflate may then hold more output even with
        // no input left.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = uInt(out.size());
            const int z = inflate(&zs, Z_NO_FLUSH);
            // No progress was possible, as when the previous round filled the buffer exactly and
            // nothing was pending. This is not damage; if the stream really is cut short, ended
            // stays false and the last check fails it.
            if (z == Z_BUF_ERROR)
                break; // wants the next packed bytes
            if (z != Z_OK && z != Z_STREAM_END) {
                ok = false;
                break;
            }
            ended = z == Z_STREAM_END;
            ok = put(out.data(), out.size() - zs.avail_out);
        } while (ok && !ended && (zs.avail_in > 0 || zs.avail_out == 0));
    }
    if (!stored)
        inflateEnd(&zs);
    unzCloseCurrentFile(uf);
    // All four are needed: no error on the way, a complete stream, exactly the declared length,
    // and a matching CRC. A short item would pass the limit in put and is caught only here.
    return ok && ended && written == declared && crc == info.crc;
}

// Extracts every item into the fresh folder `root`; false on the first item
// that is malformed, leaves the folder, or fails to write, or when the sizes
// announce an archive bomb (said in `r`).
bool extractAll(unzFile uf, const std::string &root, std::vector<std::string> &tops, Refusal &r)
{
    if (!checkDeclaredSizes(uf, root, r))
        return false;
    // The size check has walked the table of contents to its end, so the position is reset. An
    // archive without items succeeds with nothing written.
    int rc = unzGoToFirstFile(uf);
    if (rc == UNZ_END_OF_LIST_OF_FILE)
        return true;
    std::vector<std::pair<std::string, tm_unz>> folders;
    std::vector<char> buf(1 << 16);
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        char name[4096];
        // The length is tested before strlen because minizip does not terminate a name that fills
        // the buffer. A shorter strlen means an embedded NUL, which would make the name used
        // differ from the name stored.
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof name || std::strlen(name) != info.size_filename)
            return false;
        std::string rel(name);
        bool folder = !rel.empty() && rel.back() == '/';
        if (folder)
            rel.pop_back();
        if (!kiv::bundles::safeRelative(rel))
            return false;
        // The high half of external_fa is a Unix mode only if the entry was made on Unix.
        // Otherwise mode is 0, and the item is treated as a plain file unless its name ends in a
        // slash.
        const bool unixMade = (info.version >> 8) == 3;
        const unsigned mode = unixMade ? unsigned(info.external_fa >> 16) : 0u;
        // A link is refused because a later item named beneath it could be written outside root.
        if (unixMade && mode && S_ISLNK(mode))
            return false;
        if (!folder && unixMade && S_ISDIR(mode))
            folder = true;
        if (!makeParents(root, rel))
            return false;
        // Collects each top name once for the caller to move into place: "a/b/c.txt" gives "a",
        // and a plain "readme" gives itself, since substr then takes the whole string.
        std::string top = rel.substr(0, rel.find('/'));
        if (std::find(tops.begin(), tops.end(), top) == tops.end())
            tops.push_back(top);
        std::string path = root + "/" + rel;
        if (folder) {
            // The folder may exist already if an item inside it came first and makeParents made
            // it.
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
            folders.emplace_back(path, info.tmu_date);
        } else {
            // Only the question of being executable is taken from the archive: 0755 if any execute
            // bit is set, else 0644. A set-user-ID mode such as 04755 therefore comes out as 0755.
            const mode_t perm = (mode & 0111) ? 0755 : 0644;
            // root starts out empty, so an existing file means the archive names the same path
            // twice; O_EXCL makes that a failure instead of an overwrite.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
            if (fd < 0)
                return false;
            const char *why = nullptr;
            bool ok = writeItem(uf, info, fd, buf, why);
            // Some file systems report a failed write only on close, so its result counts too.
            if (close(fd) != 0)
                ok = false;
            // A partly written file is left where it is; both callers remove the whole staging
            // folder afterwards.
            if (!ok) {
                r = {name, why};
                return false;
            }
            setTime(path, info.tmu_date);
        }
        rc = unzGoToNextFile(uf);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return false;
    // Folder dates last: writing into a folder changes its date.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        setTime(it->first, it->second);
    return true;
}

// Extracts into a staging folder inside the destination and then swaps in each top item, so a
// malformed archive does not touch what is already there. Returns 0 or -1.
t_atom_long kivzlib_unzip(t_object *, const char *zipname, const char *destination)
{
    std::string zipPath, dest;
    if (!nativePath(zipname, zipPath) || !nativePath(destination, dest))
        return -1;
    struct stat st;
    // stat follows links, so a link to a folder is accepted as the destination.
    if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    unzFile uf = unzOpen64(zipPath.c_str());
    if (!uf)
        return -1;
    std::string staging;
    if (!kiv::bundles::makeStaging(dest + "/unzip", staging)) {
        unzClose(uf);
        return -1;
    }
    std::vector<std::string> tops;
    Refusal refused;
    bool ok = extractAll(uf, staging, tops, refused);
    unzClose(uf);
    // Only refusals with a recorded reason are posted; other failures show just in the result.
    if (refused.why)
        kiv_error("%s: %s", zipname, refused.text().c_str());
    for (size_t i = 0; ok && i < tops.size(); ++i)
        ok = kiv::bundles::swapIn(staging + "/" + tops[i], dest + "/" + tops[i]) == 0;
    // Runs after success as well, when the staging folder itself is still left over.
    kiv::bundles::removeTree(staging);
    return ok ? 0 : -1;
}

// ---- zipped projects ----

// A project folder packed under its own name.
t_atom_long kivzlib_kivzip(t_object *, const char *source, const char *zipname)
{
    std::string src;
    struct stat st;
    // lstat requires a real folder, so a link to a project is turned down. The tests run in order,
    // and kivzlib_zip starts only once the source has passed.
    if (!nativePath(source, src) || lstat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        kivzlib_zip(nullptr, source, zipname) != 0) {
        kiv_error("%s: could not write the zipped project", zipname ? zipname : "");
        return -1;
    }
    return 0;
}

// Reads the whole table of contents before anything is written: the archive
// must hold one top folder, every item inside it, no links, and a project
// file directly in that folder. The top folder and that file's name come back.
bool checkProjectArchive(unzFile uf, std::string &top, std::string &projectFile, const char *&why)
{
    why = "not a zipped project";
    int rc = unzGoToFirstFile(uf);
    std::vector<std::string> projectFiles;
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        char name[4096];
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof name || std::strlen(name) != info.size_filename) {
            why = "an item name is too long or holds a NUL";
            return false;
        }
        std::string rel(name);
        bool folder = !rel.empty() && rel.back() == '/';
        if (folder)
            rel.pop_back();
        if (!kiv::bundles::safeRelative(rel)) {
            why = "an item would leave its folder";
            return false;
        }
        const bool unixMade = (info.version >> 8) == 3;
        const unsigned mode = unixMade ? unsigned(info.external_fa >> 16) : 0u;
        if (unixMade && mode && S_ISLNK(mode)) {
            why = "the archive holds a link";
            return false;
        }
        if (unixMade && S_ISDIR(mode))
            folder = true;
        // For "Song/Song.kivproj" the top is "Song". A later "Notes/x" differs from it and is
        // refused, as is a plain file "readme" lying beside the folder.
        const size_t slash = rel.find('/');
        const std::string first = rel.substr(0, slash);
        if (top.empty())
            top = first;
        if (first != top || (slash == std::string::npos && !folder)) {
            why = "the archive does not hold exactly one top folder";
            return false;
        }
        // Exactly one slash means directly inside the top folder, so "Song/old/a.kivproj" is not
        // counted. The leaf must also be longer than the suffix, which rules out a file called
        // just ".kivproj".
        if (!folder && slash != std::string::npos && rel.find('/', slash + 1) == std::string::npos) {
            const std::string leaf = rel.substr(slash + 1);
            static constexpr std::string_view suffix = ".kivproj";
            if (leaf.size() > suffix.size() && leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0)
                projectFiles.push_back(leaf);
        }
        rc = unzGoToNextFile(uf);
    }
    // The loop may have stopped on an error rather than at the end of the list; that is reported
    // as damage before emptiness is considered.
    if (rc != UNZ_END_OF_LIST_OF_FILE || top.empty()) {
        why = rc != UNZ_END_OF_LIST_OF_FILE ? "the archive is damaged" : "the archive is empty";
        return false;
    }
    if (projectFiles.size() != 1) {
        why = projectFiles.empty() ? "no project file in the top folder" : "more than one project file";
        return false;
    }
    projectFile = projectFiles.front();
    // The limit includes the terminating NUL, so 2047 characters is the longest name allowed.
    if (projectFile.size() >= kZipNameMax) {
        why = "the project file's name is too long";
        return false;
    }
    return true;
}

// Unpacks a zipped project into a new folder of the destination and gives
// the project file's name (nameOut holds kZipNameMax bytes) and that folder's
// ID. Nothing is written unless the whole archive checks out, it is unpacked
// beside its place and moved in without replacing anything, and a failure
// leaves nothing behind.
t_atom_long kivzlib_unkivzip(t_object *, const char *zipname, const char *destination, char *nameOut,
                             short *pathOut)
{
    const char *shown = zipname ? zipname : "";
    // Cleared before anything can fail, so a caller that ignores the result finds an empty name
    // and ID 0. Either pointer may be null.
    if (nameOut)
        nameOut[0] = '\0';
    if (pathOut)
        *pathOut = 0;
    std::string zipPath, dest;
    struct stat st;
    if (!nativePath(zipname, zipPath)) {
        kiv_error("%s: not a zipped project", shown);
        return -1;
    }
    if (!nativePath(destination, dest) || stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        kiv_error("%s: no folder to unpack the project into", shown);
        return -1;
    }
    unzFile uf = unzOpen64(zipPath.c_str());
    if (!uf) {
        kiv_error("%s: not a zipped project", shown);
        return -1;
    }
    std::string top, projectFile;
    const char *why = nullptr;
    if (!checkProjectArchive(uf, top, projectFile, why)) {
        unzClose(uf);
        kiv_error("%s: %s", shown, why);
        return -1;
    }
    const std::string target = dest + "/" + top;
    // Spares the unpacking when the folder is already there. Even a dangling link counts, because
    // lstat does not follow it.
    if (lstat(target.c_str(), &st) == 0) {
        unzClose(uf);
        kiv_error("%s: the folder %s already exists", shown, top.c_str());
        return -1;
    }
    std::string staging;
    if (!kiv::bundles::makeStaging(target, staging)) {
        unzClose(uf);
        kiv_error("%s: could not unpack the project", shown);
        return -1;
    }
    std::vector<std::string> tops;
    Refusal refused;
    bool ok = extractAll(uf, staging, tops, refused);
    unzClose(uf);
    // why will point into this string, so it has to live until the message is posted at the end.
    const std::string said = refused.why ? refused.text() : "could not unpack the project";
    why = said.c_str();
    // The extraction must have produced just the top folder that checkProjectArchive approved, as
    // only that one is moved.
    if (ok && (tops.size() != 1 || tops.front() != top))
        ok = false;
    // RENAME_NOREPLACE covers a folder that appeared after the earlier lstat: the move fails with
    // EEXIST instead of replacing it.
    if (ok && renameat2(AT_FDCWD, (staging + "/" + top).c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        ok = false;
        if (errno == EEXIST)
            why = "the project's folder already exists";
    }
    kiv::bundles::removeTree(staging);
    if (!ok) {
        kiv_error("%s: %s", shown, why);
        return -1;
    }
    char canonical[MAX_PATH_CHARS];
    char leaf[MAX_FILENAME_CHARS];
    short id = 0;
    if (path_fromsystempath(target.c_str(), canonical) != 0 || path_frompathname(canonical, &id, leaf) != 0) {
        kiv_error("%s: the unpacked project's folder cannot be found", shown);
        return -1;
    }
    // The extra byte is the NUL. The copy fits because checkProjectArchive refused names of
    // kZipNameMax bytes or more.
    if (nameOut)
        std::memcpy(nameOut, projectFile.c_str(), projectFile.size() + 1);
    if (pathOut)
        *pathOut = id;
    return 0;
}

// Objects carry no state of their own beyond t_object, and the arguments are ignored. makeClass
// must have run first.
void *kivzlib_new(symbol *, long, t_atom *)
{
    return object_alloc(s_class);
}

// Registers the four functions under the names by which they are looked up. Those strings and the
// functions' parameter lists form the contract with callers, so they must change together.
void makeClass()
{
    t_class *c = class_new("kivzlib", as_method(kivzlib_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(kivzlib_zip), "zip", A_CANT, 0);
    class_addmethod(c, as_method(kivzlib_unzip), "unzip", A_CANT, 0);
    class_addmethod(c, as_method(kivzlib_kivzip), "kivzip", A_CANT, 0);
    class_addmethod(c, as_method(kivzlib_unkivzip), "unkivzip", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

// Can be called repeatedly and from several threads: the first call builds the class, and the
// others wait for it and then do nothing.
void kivzlib_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}
