// The path table: folders numbered by negative 16-bit IDs, names made from
// IDs and IDs from names, and the application's fixed folders.
#include "kiv/path.h"
#include "kiv/sysinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/files/pathtable_internal.h"
#include "core/files/searchpath_internal.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"
#include "core/kernel/posting_internal.h"

namespace kiv::pathtable {
namespace {

// The lowest ID a short can hold.
constexpr long kMaxSlot = 32768;

// The mutex is built on the first call, so code that runs before this file's own statics are set
// up can already lock it. It is not recursive: a function that takes it must not be called with it
// held.
std::mutex &tableMutex()
{
    static std::mutex m;
    return m;
}

// Guarded by tableMutex. The index is keyed by the real path (links and ".."
// resolved), so every route to a folder gives one ID; inode numbers are
// reused after deletion and cannot be the key.
Folder **s_slots = nullptr;
// Number of slots allocated, slot 0 included; 0 until the first allocation, which makes the bounds
// check in indexLookup fail before it can touch a null array.
long s_size = 0;
// Slot 0 is never filled, because ID 0 stands for the default path; a value of 0 here therefore
// means that no folder has an ID yet.
long s_highest = 0;
std::unordered_map<std::string, short> s_index;

// The caller holds tableMutex. Calling again is harmless. The zeroed memory matters: a null entry
// is how an unused slot is recognised.
bool allocLocked()
{
    if (s_slots)
        return true;
    s_slots = static_cast<Folder **>(std::calloc(PATH_TABLE_INITIAL, sizeof(Folder *)));
    if (!s_slots)
        return false;
    s_size = PATH_TABLE_INITIAL;
    return true;
}

// Slots are never emptied, so the first free one follows the highest used.
short newSlotLocked(const std::string &path, const struct stat &st)
{
    if (!allocLocked())
        return 0;
    long slot = s_highest + 1;
    // The ID is the negated slot: slot 1 gives -1, and slot 32768 gives -32768, the last value a
    // short can hold. Beyond that no ID exists and the caller gets 0.
    if (slot > kMaxSlot)
        return 0;
    // Valid indexes end at s_size - 1, so the table grows as soon as the wanted slot equals
    // s_size. The larger array is zeroed, so the part past the copied entries reads as unused.
    if (slot >= s_size) {
        long grown = s_size + PATH_TABLE_GROW;
        auto *bigger = static_cast<Folder **>(std::calloc(grown, sizeof(Folder *)));
        if (!bigger)
            return 0;
        std::memcpy(bigger, s_slots, s_size * sizeof(Folder *));
        // Readers copy a record pointer under the mutex, never the array: the
        // old array can go.
        std::free(s_slots);
        s_slots = bigger;
        s_size = grown;
    }
    // The record is made before the slot, the highest mark or the index change, so a failed
    // allocation leaves the table as it was.
    auto *rec = new (std::nothrow) Folder{static_cast<short>(-slot), path, st.st_dev, st.st_ino};
    if (!rec)
        return 0;
    s_slots[slot] = rec;
    s_highest = slot;
    s_index[path] = rec->id;
    return rec->id;
}

// With a null buffer realpath allocates the result itself, hence the free. An empty string means
// the path does not exist or cannot be resolved.
std::string realPath(const std::string &path)
{
    char *r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return {};
    std::string out(r);
    std::free(r);
    return out;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives an empty string, which is what ends a loop that
// climbs towards the root.
std::string parentOf(const std::string &path)
{
    if (path == "/")
        return {};
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos)
        return {};
    return pos == 0 ? std::string("/") : path.substr(0, pos);
}

// The root has no last component: "/" gives an empty string, so callers that need a name for it
// must supply one.
std::string baseOf(const std::string &path)
{
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool copyOut(const std::string &s, char *out, size_t size)
{
    // The size counts the terminator, so a string of size - 1 characters is the longest that fits.
    // A longer one is refused whole and the buffer stays untouched.
    if (s.size() >= size)
        return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

// The real path of a file name inside folder id. A name that steps out of
// the folder (a separator, "." or "..") is not a file of it.
bool fileInFolder(short id, const char *name, std::string &out)
{
    // This takes tableMutex, so the caller must not hold it. An ID of 0 is accepted and means the
    // default path.
    const Folder *f = indexLookup(id);
    if (!f)
        return false;
    // No name means the folder itself; callers that need a real item must reject an empty name
    // before they call.
    if (!name || !*name) {
        out = f->path;
        return true;
    }
    if (std::strchr(name, '/') || !std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    // The root already ends in a separator: "x" in "/" becomes "/x", not "//x".
    out = f->path == "/" ? "/" + std::string(name) : f->path + "/" + name;
    return out.size() < MAX_PATH_CHARS;
}

// The item at a real path as (folder ID, file name): a folder that is not a
// package gives its own ID and an empty name.
short splitItem(const std::string &real, const struct stat &st, short *id, char *filename)
{
    std::string name;
    short folder;
    // A package is a directory on disk but counts as a file here, so it is given as its parent's
    // ID plus its own name.
    if (S_ISDIR(st.st_mode) && !fileformat_ispackage(baseOf(real).c_str())) {
        folder = idForFolder(real);
    } else {
        name = baseOf(real);
        folder = idForFolder(parentOf(real));
    }
    // Both results are checked before either output is written, so a failure leaves the caller's
    // id and filename unchanged. The name buffer must hold MAX_FILENAME_CHARS.
    if (!folder || name.size() >= MAX_FILENAME_CHARS)
        return -1;
    if (id)
        *id = folder;
    if (filename)
        std::memcpy(filename, name.c_str(), name.size() + 1);
    return 0;
}

// ---- fixed folders ----

std::mutex s_fixedMutex;
// A non-empty value also marks the search as done. While it is empty, each call that needs the
// folder searches again.
std::string s_appFolder;      // guarded by s_fixedMutex
std::string s_contentsFolder; // "" when there is none
std::string s_appFile;
std::string s_tempFolder;     // this process's own, "" until first asked
// Set once, inside path_init; until then path_isstandalone answers 0.
bool s_standalone = false;

bool isDir(const std::string &p)
{
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The caller holds s_fixedMutex. KIV_APP_DIR wins when it names an existing folder; otherwise the
// place is worked out from the running executable.
void findAppFolderLocked()
{
    if (!s_appFolder.empty())
        return;
    s_appFile = realPath("/proc/self/exe");
    const char *env = std::getenv("KIV_APP_DIR");
    std::string app;
    if (env && *env && isDir(env)) {
        app = realPath(env);
    } else if (!s_appFile.empty()) {
        // Installed layout: the nearest ancestor holding Contents/.
        for (std::string p = parentOf(s_appFile); !p.empty(); p = parentOf(p)) {
            // For /opt/kiv/Contents/bin/kiv the loop tries /opt/kiv/Contents/bin, then
            // /opt/kiv/Contents, then /opt/kiv, which holds a Contents folder and is taken.
            if (isDir(p == "/" ? "/Contents" : p + "/Contents")) {
                app = p;
                break;
            }
        }
        // With no such ancestor, the executable's own folder serves as the application folder.
        if (app.empty())
            app = parentOf(s_appFile);
    }
    s_appFolder = app;
    std::string contents = app == "/" ? "/Contents" : app + "/Contents";
    s_contentsFolder = isDir(contents) ? realPath(contents) : std::string();
}

// HOME comes first, then the password database entry of the user. The result may be empty, and
// callers have to allow for that.
std::string homeDir()
{
    const char *h = std::getenv("HOME");
    if (h && *h)
        return h;
    struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// A folder from the XDG user-dirs file (XDG_DESKTOP_DIR="$HOME/Desktop"),
// else the fallback under the home folder.
std::string userDir(const char *key, const char *fallback)
{
    std::string home = homeDir();
    const char *cfg = std::getenv("XDG_CONFIG_HOME");
    std::string file = (cfg && *cfg ? std::string(cfg) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        // The key must start the line, so commented or indented lines do not match. The prefix
        // includes the equals sign, so a longer key with the same beginning does not match either.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string v = line.substr(prefix.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // With a home of /home/u, the value $HOME/Desktop becomes /home/u/Desktop: five characters
        // are dropped and the rest is appended.
        if (v.compare(0, 5, "$HOME") == 0)
            v = home + v.substr(5);
        // Only an absolute value is accepted. Anything else is passed over and the search goes on,
        // ending in the fallback. Whether the folder exists is not checked here.
        if (!v.empty() && v[0] == '/')
            return v;
    }
    return home.empty() ? std::string() : home + "/" + fallback;
}

short idOfDir(const std::string &p)
{
    return p.empty() ? 0 : idForFolder(p);
}

} // namespace

const Folder *indexLookup(short id)
{
    // The default is looked up before tableMutex is taken, since path_getdefault goes through the
    // search path code and the lock should not be held there.
    if (id == 0)
        id = path_getdefault();
    // This also covers an unset default, where path_getdefault has returned 0.
    if (id >= 0)
        return nullptr;
    // Negating -32768 gives 32768, which a short cannot hold, so the slot is a long.
    long slot = -static_cast<long>(id);
    std::lock_guard<std::mutex> lock(tableMutex());
    if (slot >= s_size)
        return nullptr;
    const Folder *f = s_slots[slot];
    if (!f)
        kiv::posting::cpostError("path_indexlookup: NULL pointer at %ld\n", slot);
    // The pointer may be used after the mutex is released: records are not changed once made, and
    // growing the table copies only the pointers to them.
    return f;
}

long tableSize()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    // Allocates first, so a caller that asks before path_init sees the initial size; the result is
    // 0 only if that allocation fails.
    allocLocked();
    return s_size;
}

long highestSlot()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    return s_highest;
}

// Looks the folder up and gives it a new slot when it has none, so merely asking about a folder
// can make the table grow. It takes tableMutex twice, and callers must not hold it.
short idForFolder(const std::string &path)
{
    if (path.empty())
        return 0;
    struct stat st;
    // Most paths asked for are a known folder's own real path: one stat
    // confirms the folder is still the one at that path, where resolving the
    // path reads every component's link.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::lock_guard<std::mutex> lock(tableMutex());
        auto it = s_index.find(path);
        if (it != s_index.end()) {
            const Folder *f = s_slots[-it->second];
            // A different device or inode means that something else is now at this path, perhaps a
            // new folder or a link. The full resolution below then decides.
            if (f->dev == st.st_dev && f->ino == st.st_ino)
                return it->second;
        }
    }
    // Resolved without the lock, so slow file system access does not hold up other lookups.
    std::string real = realPath(path);
    if (real.empty() || real.size() >= MAX_PATH_CHARS || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    std::lock_guard<std::mutex> lock(tableMutex());
    // Search and insertion happen under one lock, so two threads that ask for the same new folder
    // at once end up with the same ID. A folder deleted and recreated at the same real path also
    // keeps its old ID.
    auto it = s_index.find(real);
    if (it != s_index.end())
        return it->second;
    return newSlotLocked(real, st);
}

std::string appFolderPath()
{
    std::lock_guard<std::mutex> lock(s_fixedMutex);
    findAppFolderLocked();
    return s_appFolder;
}

// Clearing s_appFolder is what makes the next lookup search again. IDs already given out, the
// temporary folder and the standalone flag are left alone.
void forgetAppFolder()
{
    std::lock_guard<std::mutex> lock(s_fixedMutex);
    s_appFolder.clear();
    s_contentsFolder.clear();
    s_appFile.clear();
}

// The home folder comes first when it is known. Entries may name folders that do not exist, and
// duplicates are kept, for instance when the user-dirs file points two kinds at one folder.
std::vector<std::string> userFolders()
{
    static const std::pair<const char *, const char *> kinds[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"}, {"XDG_DOWNLOAD_DIR", "Downloads"},
        {"XDG_MUSIC_DIR", "Music"},         {"XDG_PICTURES_DIR", "Pictures"},   {"XDG_PUBLICSHARE_DIR", "Public"},
        {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_VIDEOS_DIR", "Videos"},
    };
    std::vector<std::string> out;
    const std::string home = homeDir();
    if (!home.empty())
        out.push_back(home);
    for (const auto &[key, fallback] : kinds)
        if (std::string dir = userDir(key, fallback); !dir.empty())
            out.push_back(dir);
    return out;
}

} // namespace kiv::pathtable

using namespace kiv::pathtable;

extern "C" {

// ---- start-up ----

short path_getappfileref(void)
{
    // Uses only s_fixedMutex and the file system, not the table, so it can run before path_init.
    std::lock_guard<std::mutex> lock(s_fixedMutex);
    findAppFolderLocked();
    return s_appFolder.empty() ? -1 : 0;
}

short path_init(void)
{
    static std::once_flag once;
    // Stays -1 when the set-up stops early. The set-up is not tried again: later calls return the
    // first outcome.
    static short result = -1;
    std::call_once(once, [] {
        pathsyncInitClass();
        gensym("addpath");
        gensym("removepath");
        gensym("<none>");
        // Reachable by name from components that cannot link against us.
        gensym("##temppath##")->thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&path_tempfolder));
        path_readbootvolume();
        {
            // The inner block releases the lock before path_getapppath below, which takes the same
            // mutex through idForFolder and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(tableMutex());
            allocLocked();
        }
        if (path_getappfileref() != 0) {
            kiv_error("path_init: cannot find the application folder");
            return;
        }
        short app = path_getapppath();
        path_setdefault(app, 0);
        // Standalone mode: the application carries its own collective.
        s_standalone = single_check() != 0;
        g_kiv_singleplay = s_standalone ? 1 : 0;
        path_buildsearchpath(0);
        // The application folder can be found and still get no ID; path_setdefault ignores the 0
        // and the failure shows up here.
        result = app ? 0 : -1;
    });
    return result;
}

// ---- IDs from references ----

short path_fromfsref(const t_fsref *ref)
{
    if (!ref)
        return 0;
    // Folders only: a reference to a file gives 0. Use pathname_fromfsref for either kind.
    return idForFolder(ref->path);
}

short pathname_fromfsref(short *id, char *filename, const t_fsref *ref)
{
    if (!ref)
        return -1;
    // Links are followed, so the folder and name returned are those of the target, not of the
    // link.
    std::string real = realPath(ref->path);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0)
        return -1;
    return splitItem(real, st, id, filename);
}

short path_tofsref(short id, const char *name, t_fsref *ref)
{
    std::string p;
    struct stat st;
    // lstat looks at the item itself, so a link whose target is missing still gets a reference,
    // and the stored path is that of the link.
    if (!ref || !fileInFolder(id, name, p) || ::lstat(p.c_str(), &st) != 0)
        return -1;
    std::memcpy(ref->path, p.c_str(), p.size() + 1);
    return 0;
}

short path_getname(short id, char *name, short *parent)
{
    const Folder *f = indexLookup(id);
    if (!f)
        return -1;
    // The root has no last component, so it goes by the name of the boot volume.
    std::string base = f->path == "/" ? std::string(path_bootvolume()) : baseOf(f->path);
    if (name && !copyOut(base, name, MAX_FILENAME_CHARS))
        return -1;
    // The parent of the root is 0. For other folders this may add the parent to the table, as
    // idForFolder makes IDs on demand.
    if (parent)
        *parent = f->path == "/" ? 0 : idForFolder(parentOf(f->path));
    return 0;
}

short path_getpath(short id, const char *name, short *subid)
{
    std::string p;
    // An empty name is refused because fileInFolder would answer with the folder itself.
    if (!name || !*name || !fileInFolder(id, name, p))
        return -1;
    // Gives 0 for a file, so only subfolders pass. A link to a folder yields the ID of the folder
    // it leads to.
    short sub = idForFolder(p);
    if (!sub)
        return -1;
    if (subid)
        *subid = sub;
    return 0;
}

short path_makefromsymbol(short id, t_symbol *name, short *newid)
{
    if (!name || !name->name || !*name->name)
        return -1;
    const char *text = name->name;
    long skip = 0;
    // Three forms are told apart: a relative name, a bare name and a full name. The first two go
    // to path_getpath, where what follows the skipped prefix must be a single folder name without
    // a slash.
    if (path_nameisrelative(text, &skip))
        return path_getpath(id, text + skip, newid);
    if (!path_namehasseparators(text, nullptr))
        return path_getpath(id, text, newid);
    short folder = 0;
    char file[MAX_FILENAME_CHARS];
    // A full name must name the folder itself, not a file in it.
    if (path_frompathname(text, &folder, file) != 0 || *file)
        return -1;
    if (newid)
        *newid = folder;
    return 0;
}

short path_isroot(short id)
{
    const Folder *f = indexLookup(id);
    // An unknown ID also counts as a root, as does a folder whose parent cannot be read below, so
    // a loop climbing through parents stops there.
    if (!f || f->path == "/")
        return 1;
    struct stat up;
    if (::stat(parentOf(f->path).c_str(), &up) != 0)
        return 1;
    // A mount point: its parent is on another device.
    return up.st_dev != f->dev ? 1 : 0;
}

// ---- names ----

short path_topotentialname(short id, const char *name, char *out, short check)
{
    if (!out)
        return -1;
    const Folder *f = indexLookup(id);
    if (!f)
        return -1;
    std::string file;
    if (check && name && *name) {
        struct stat st;
        // Uses the ID of the record rather than the argument: with 0 the default path could change
        // between two lookups, and the check would then concern another folder.
        if (!fileInFolder(f->id, name, file) || ::stat(file.c_str(), &st) != 0)
            return -1;
    }
    // Names are shown in composed form whatever the file system stored.
    std::string folder = f->path;
    char *composed = nullptr;
    long composedSize = 0;
    if (kivstring_conform(folder.c_str(), static_cast<long>(folder.size()), &composed, &composedSize) == 1 &&
        composed) {
        folder = composed;
        // The composed text is a separate allocation, released once it has been copied into the
        // string.
        sysmem_freeptr(composed);
    }
    char canon[MAX_PATH_CHARS];
    if (path_fromsystempath(folder.c_str(), canon) != 0)
        return -1;
    std::string joined = canon;
    if (name && *name) {
        // A separator is added only when the folder does not end in one, so a name in the root
        // does not get a double slash. A colon counts as an ending too.
        char last = joined.empty() ? 0 : joined.back();
        if (last != '/' && last != ':' && last != '\\')
            joined += '/';
        joined += name;
    }
    if (joined.size() >= MAX_PATH_CHARS)
        return -1;
    char result[MAX_PATH_CHARS];
    if (path_nameconform(joined.c_str(), result, 0, 1) != 0)
        return -1;
    // Output is written only at this point, so a failure leaves it untouched and out may be the
    // same buffer as name. It must hold MAX_PATH_CHARS.
    std::strcpy(out, result);
    return 0;
}

short path_topathname(short id, const char *name, char *out)
{
    // The check makes a name that does not exist fail; path_topotentialname with 0 accepts one
    // that is yet to be created.
    return path_topotentialname(id, name, out, 1);
}

short path_toabsolutesystempath(short id, const char *name, char *out)
{
    // The caller's buffer is taken to be 512 bytes, terminator included, so a path of 511
    // characters is the longest returned.
    constexpr size_t kMax = 512;
    char full[MAX_PATH_CHARS];
    if (!out || path_topotentialname(id, name, full, 0) != 0)
        return -1;
    std::string result;
    // The text before the first colon is the volume: "Disk:/a/b" becomes "/Volumes/Disk/a/b". A
    // name without a colon is passed on as it is.
    if (const char *colon = std::strchr(full, ':'))
        result = "/Volumes/" + std::string(static_cast<const char *>(full), colon) + (colon + 1);
    else
        result = full;
    // A cut name would name another file.
    return copyOut(result, out, kMax) ? 0 : -1;
}

short path_topotentialunicodename(short id, const char *name, uint16_t **utf16, long *length)
{
    char full[MAX_PATH_CHARS];
    char sys[MAX_PATH_CHARS];
    if (!utf16 || path_topotentialname(id, name, full, 1) != 0 || path_nameconform(full, sys, 1, 5) != 0)
        return -1;
    long n = 0;
    // On success this array is handed to the caller and not released here. The item must exist,
    // since the name was made with the check on.
    unsigned short *u = charset_utf8tounicode(sys, &n);
    if (!u)
        return -1;
    *utf16 = u;
    if (length)
        *length = n;
    return 0;
}

short path_frompathname(const char *pathname, short *id, char *filename)
{
    if (!pathname || !*pathname)
        return -1;
    char sys[MAX_PATH_CHARS];
    if (path_tosystempath(pathname, sys) != 0)
        return -1;
    // Resolving requires an existing item and follows links, so different routes to one item give
    // the same ID and name.
    std::string real = realPath(sys);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0)
        return -1;
    return splitItem(real, st, id, filename);
}

short path_frompotentialpathname(const char *pathname, short *id, char *filename)
{
    // An existing item is resolved in full. Only when that fails is the name split: for
    // "/a/new.txt" with no such file, the result is the ID of /a and "new.txt".
    if (path_frompathname(pathname, id, filename) == 0)
        return 0;
    if (!pathname || !*pathname)
        return -1;
    char folder[MAX_PATH_CHARS];
    char file[MAX_PATH_CHARS];
    path_splitnames(pathname, folder, file);
    if (!*file || std::strlen(file) >= MAX_FILENAME_CHARS)
        return -1;
    short folderId = 0;
    char inner[MAX_FILENAME_CHARS];
    // The folder part must be a folder, not a file.
    if (path_frompathname(folder, &folderId, inner) != 0 || *inner)
        return -1;
    if (id)
        *id = folderId;
    // The file name is returned as written by the caller, as there is no item yet to resolve.
    if (filename)
        std::strcpy(filename, file);
    return 0;
}

short path_fromunicodepathname(const uint16_t *utf16, short *id, char *filename, short exists)
{
    if (!utf16)
        return -1;
    long n = 0;
    char *text = charset_unicodetoutf8(utf16, 0, &n);
    if (!text)
        return -1;
    short err = exists ? path_frompathname(text, id, filename) : path_frompotentialpathname(text, id, filename);
    // Freed only after the call above, which reads the text.
    sysmem_freeptr(text);
    return err;
}

short path_resolvefile(char *name, short id, short *outid)
{
    std::string p;
    if (!name || !*name || !fileInFolder(id, name, p))
        return -1;
    std::string real = realPath(p);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0)
        return -1;
    short folder = 0;
    char file[MAX_FILENAME_CHARS];
    if (splitItem(real, st, &folder, file) != 0)
        return -1;
    // The name is both input and output. The target of a link may have a longer name than the
    // link, so the buffer must hold MAX_FILENAME_CHARS, not just the name passed in.
    std::strcpy(name, file);
    if (outid)
        *outid = folder;
    return 0;
}

// ---- the default path ----

void path_setdefault(short id, short recursive)
{
    // Only real folder IDs are accepted; 0 or a positive number leaves the current default in
    // place.
    if (id >= 0)
        return;
    t_pathlist *list = path_getlist(PATHLIST_DEFAULT);
    if (!list)
        return;
    // Loading sets the patcher's folder before each box and back after it:
    // a list that already holds just that folder is left as it is, so
    // lookups see no change of the search path.
    if (!recursive) {
        // Room for two nodes, so that a list with more than one folder is not mistaken for one
        // that holds just this folder.
        t_pathnode_info nodes[2]{};
        if (path_getnodes(list, nodes, 2) == 1 && nodes[0].id == id && !nodes[0].recursive &&
            nodes[0].parentid == 0 && nodes[0].rootid == id)
            return;
    }
    kiv::searchpath::clear(list);
    path_build(list, id, recursive);
}

short path_getdefault(void)
{
    t_pathlist *list = path_getlist(PATHLIST_DEFAULT);
    short id = 0;
    // A return of 0 means no default is set, and indexLookup turns that into a null record.
    if (!list || path_getnext(list, &id) != 0)
        return 0;
    return id;
}

short path_getdefaultrecursive(void)
{
    t_pathlist *list = path_getlist(PATHLIST_DEFAULT);
    t_pathnode_info first{};
    if (!list || path_getnodes(list, &first, 1) < 1)
        return 0;
    return first.recursive ? 1 : 0;
}

// ---- fixed folders ----

short path_getapppath(void)
{
    std::string app;
    {
        std::lock_guard<std::mutex> lock(s_fixedMutex);
        findAppFolderLocked();
        // Copied under the lock and turned into an ID after its release, so s_fixedMutex is not
        // held while the path is resolved and tableMutex is taken.
        app = s_appFolder;
    }
    return idOfDir(app);
}

short path_contentspath(void)
{
    std::string contents;
    {
        std::lock_guard<std::mutex> lock(s_fixedMutex);
        findAppFolderLocked();
        contents = s_contentsFolder;
    }
    // Gives 0 when the application folder has no Contents folder.
    return idOfDir(contents);
}

// These give 0 when the folder does not exist, as nothing is created here; path_userkivfolder is
// the one that makes its folder.
short path_desktopfolder(void) { return idOfDir(userDir("XDG_DESKTOP_DIR", "Desktop")); }
short path_userfolder(void) { return idOfDir(homeDir()); }
short path_userdocfolder(void) { return idOfDir(userDir("XDG_DOCUMENTS_DIR", "Documents")); }

short path_userkivfolder(void)
{
    std::string docs = userDir("XDG_DOCUMENTS_DIR", "Documents");
    std::string kiv = docs + "/Kiv";
    // A fresh account may have no documents folder yet: make it too.
    if (!isDir(kiv)) {
        // The order matters: mkdir makes one level at a time, so the documents folder has to come
        // before the Kiv folder inside it.
        for (const std::string &dir : {docs, kiv}) {
            // EEXIST is not an error: another process may have made the folder between the check
            // and the call.
            if (!isDir(dir) && ::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
                kiv_error("could not create 'Kiv' folder in the documents folder (%i)", sysfile_errorfromerrno(errno));
                return 0;
            }
        }
    }
    return idOfDir(kiv);
}

short path_tempfolder(void)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(s_fixedMutex);
        // A folder that was removed while the program runs is replaced by a new one, so the ID can
        // differ between calls.
        if (s_tempFolder.empty() || !isDir(s_tempFolder)) {
            // Per process: another running instance keeps its own folder.
            const char *tmp = std::getenv("TMPDIR");
            std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/temp64-Zembrorific-XXXXXX";
            // mkdtemp writes the chosen letters over the six X characters, so it needs a buffer it
            // can change.
            std::string buf = templ;
            if (!::mkdtemp(buf.data()))
                return 0;
            // Stored with links resolved, the form the index uses as its key, so later calls find
            // the ID by the quick route in idForFolder.
            s_tempFolder = realPath(buf);
        }
        folder = s_tempFolder;
    }
    return idOfDir(folder);
}

void path_deletetempfiles(void)
{
    // Held during the whole removal, so path_tempfolder cannot pick the folder while it is being
    // deleted.
    std::lock_guard<std::mutex> lock(s_fixedMutex);
    if (s_tempFolder.empty())
        return;
    std::error_code ec;
    // The error code form reports failures without throwing. The result is not looked at, and the
    // name is cleared either way, so the next path_tempfolder call makes a new folder.
    std::filesystem::remove_all(s_tempFolder, ec);
    s_tempFolder.clear();
}

short path_isstandalone(void) { return s_standalone ? 1 : 0; }

} // extern "C"
