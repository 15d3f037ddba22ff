// A project's search path, its fast path cache and file lookup through the
// project. Lookups may come from any thread: they hold the project's lock
// shared, and the main thread holds it alone while it changes the items, the
// slots or the cache.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "jpatcherlib/dataview/searchpathwindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/inout.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"

namespace kiv::project {
// Lets event_getproject return at once when no project exists.
long liveCount();
} // namespace kiv::project

using namespace kiv::project;

namespace {

namespace fs = std::filesystem;

// The type globalSearch must report before a path is accepted as a search path slot.
constexpr t_fourcc kFolderType = KIV_FOURCC('f', 'o', 'l', 'd');
// Callers' name buffers hold this many bytes (the path system's contract): a
// name that would not fit fails rather than being cut.
constexpr size_t kNameRoom = MAX_FILENAME_CHARS;

// Copies into a caller's name buffer; false (buffer untouched) when the
// text does not fit.
bool putName(char *buf, const std::string &s, size_t room = kNameRoom)
{
    // The comparison leaves room for the closing zero: a room of 5 takes at most 4 characters. The
    // text arrives as a string of its own, so buf may be the very buffer it was read from. The
    // default room applies even when the buffer is larger, because the name goes on to callers
    // with the smaller one.
    if (s.size() >= room)
        return false;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

// The cache knows the type of most files from their names: the disk is
// asked only when it does not, or when it is not one the caller wants.
bool typeTold(const char *name, short path, t_fourcc *type, const t_fourcc *types, short count, t_fourcc known = 0)
{
    // A type known from the cache is accepted when there is no list of wanted types, or when it is
    // on the list.
    if (known && (count <= 0 || !types || std::find(types, types + count, known) != types + count)) {
        if (type)
            *type = known;
        return true;
    }
    t_fourcc t = 0;
    // Asking the file itself can still accept it although the known type was not wanted. On false
    // the caller's type is left as it was.
    if (!fileformat_filetype(name, path, &t, types, count, 1))
        return false;
    if (type)
        *type = t;
    return true;
}

// Leaves out of every walk the folders where moveFile puts disabled copies, so a copy set aside
// below "duplicates" is not found again. The numbers are the lengths of the two prefixes.
bool skipFolder(const char *name)
{
    return !std::strcmp(name, ".git") || !std::strcmp(name, ".svn") || !std::strcmp(name, "_DeletedItems") ||
           !std::strncmp(name, "discarded", 9) || !std::strncmp(name, "duplicates", 10);
}

// The subfolders of a folder, walk exclusions applied. Links are not
// followed, so a link to a folder never starts a cycle; entries are told
// apart by the listing itself, without reading each file's status.
std::vector<short> subfolders(short folder)
{
    // Returns ids in the order the directory listing gives them, which is not sorted. An
    // unreadable folder gives an empty list or the part read before the error.
    std::vector<short> out;
    t_fsref ref;
    if (path_tofsref(folder, "", &ref) != 0)
        return out;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(ref.path, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code per entry: one entry that cannot be examined is passed over
        // without ending the listing, which an error in ec would do.
        std::error_code e2;
        if (it->is_symlink(e2) || !it->is_directory(e2))
            continue;
        std::string name = it->path().filename().string();
        if (!skipFolder(name.c_str()))
            names.push_back(std::move(name));
    }
    for (const std::string &n : names) {
        short sub = 0;
        // Names that do not turn into a folder id are dropped.
        if (path_getpath(folder, n.c_str(), &sub) == 0 && sub)
            out.push_back(sub);
    }
    return out;
}

// Depth first; the visited set ends any cycle.
void walk(short folder, std::unordered_set<short> &visited, std::vector<short> &out)
{
    // A folder is put out before its own subfolders: with b, b/c and d below the start, listed in
    // that order, the result is b, c, d. The start folder is not added, so callers put it into
    // visited themselves; otherwise a way back to it would list it.
    for (short sub : subfolders(folder)) {
        if (!visited.insert(sub).second)
            continue;
        out.push_back(sub);
        walk(sub, visited, out);
    }
}

bool isDevice(t_project *x) { return project_is_device(x) != 0; }

// A lookup's hold on the project.
struct Guard {
    // Holding this while asking for the lock again on the same thread, shared or alone, is
    // undefined for std::shared_mutex. Code that already has a Guard must therefore call the
    // functions that do not lock, such as locateLocked and locateFieldsUnlocked.
    std::shared_lock<std::shared_mutex> lk;
    explicit Guard(t_project *x) : lk(*x->lock) {}
};

// The folders the project's cache is built from, in lookup order: each
// enabled slot's folder, then a recursive slot's folders below it.
std::vector<short> cacheFolders(t_project *x)
{
    // The slots are copied under the lock and the disk is walked after it is released, so a long
    // walk does not hold up changes to the project.
    std::vector<std::pair<short, bool>> slots;
    {
        Guard g(x);
        for (t_pathslot *s : *x->searchpath)
            if (s->enabled && s->pathid)
                slots.emplace_back(s->pathid, s->recursive != 0);
    }
    // One set serves all the slots, so a folder reachable from two of them is listed once, at its
    // first place, and that place decides which of two files with one name is found.
    std::unordered_set<short> visited;
    std::vector<short> out;
    for (auto &[id, recursive] : slots) {
        if (!visited.insert(id).second)
            continue;
        out.push_back(id);
        if (recursive)
            walk(id, visited, out);
    }
    return out;
}

// ---- the lookups (callers hold the lock shared) ----

short globalSearch(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count, long flags)
{
    // The search that knows nothing of the project. A name may come back changed in the buffer, so
    // callers keep a copy and put it back when they go on.
    return locatefile_extended_flags_appdefault(name, outpath, outtype, types, count, flags);
}

// Looks a bare file name up in the project: the device's collective first, then the cache, then
// the volume folder of a device. It ignores the items' own settings and the global path. The type
// is known only for a hit in the cache and stays 0 for the others.
short doresolve(t_project *x, const char *name, short *outpath, t_fourcc *outtype = nullptr,
                bool collectives = true)
{
    *outpath = 0;
    if (outtype)
        *outtype = 0;
    char buf[MAX_PATH_CHARS];
    // The lookups work on a writable copy so that the caller's name is untouched. It is filled
    // again after the collective was tried, since that may have changed it.
    if (!putName(buf, name))
        return -1;
    // A frozen device finds its files in its own collective first.
    if (collectives && project_device_collectivefile(x, buf, outpath) == 0)
        return 0;
    if (!putName(buf, name))
        return -1;
    long r = -1;
    if (x->fastpathcache) {
        // Many lookups can hold the project's lock shared at once, so the cache has a mutex of its
        // own. It is taken after the project's lock here and wherever both are needed; the
        // opposite order could deadlock.
        std::lock_guard<std::mutex> cl(*x->cachelock);
        short p = 0;
        t_fourcc t = 0;
        // No type filter is given here. Callers that care about the type check the result with
        // typeTold.
        r = pathcache_fast_locatefile(x->fastpathcache, buf, &p, &t, nullptr, 0);
        if (r == 0) {
            *outpath = p;
            if (outtype)
                *outtype = t;
        }
    }
    // Reached only by a device project whose cache did not have the file; a vol of 0 means there
    // is no folder to try.
    if (r != 0 && isDevice(x)) {
        t_atom_long vol = object_attr_getlong(x->devicepatcher, S("vol"));
        if (vol) {
            putName(buf, name);
            short out = 0;
            if (path_resolvefile(buf, short(vol), &out) == 0) {
                *outpath = out;
                return 0;
            }
        }
    }
    return short(r == 0 ? 0 : -1);
}

// The suffixes that may be appended for the types, at most 64 a type.
template <typename Fn> bool eachSuffix(const t_fourcc *types, short count, Fn fn)
{
    // Goes through the types in order, and through each type's suffixes in order, until fn returns
    // true. The order of the types is therefore an order of preference.
    for (short i = 0; i < count; ++i) {
        symbol *suffixes[64] = {};
        short n = 0;
        fileformat_typetosuffix_n(types[i], suffixes, 64, &n);
        // The second bound keeps the index inside the array even if n reports more suffixes than
        // it holds.
        for (short k = 0; k < n && k < 64; ++k) {
            if (!suffixes[k] || !fileformat_subok(suffixes[k]))
                continue;
            std::string sfx = suffixes[k]->name;
            // Suffixes may come with or without the dot; "txt" becomes ".txt" and ".txt" stays.
            if (!sfx.empty() && sfx[0] != '.')
                sfx = "." + sfx;
            if (fn(sfx))
                return true;
        }
    }
    return false;
}

// Tries the name with each suffix the wanted types allow. Without types there is nothing to append
// and the lookup fails.
short resolveExtended(t_project *x, char *name, short *outpath, const t_fourcc *types, short count)
{
    if (count <= 0 || !types)
        return -1;
    std::string stem = name;
    char suffix[MAX_FILENAME_CHARS] = "";
    fileformat_typesuffix(name, suffix, types, count);
    // A suffix is cut off only if it belongs to one of the wanted types, and then the others are
    // tried in its place. A name such as "v1.2" whose ending is no such suffix keeps it, giving
    // "v1.2.txt" for a suffix of "txt".
    if (suffix[0]) {
        size_t dot = stem.rfind('.');
        if (dot != std::string::npos)
            stem.resize(dot);
    }
    std::string hit;
    bool found = eachSuffix(types, count, [&](const std::string &sfx) {
        std::string tryname = stem + sfx;
        // A candidate too long for the caller's buffer is passed over; the name found could not be
        // returned.
        if (tryname.size() >= kNameRoom)
            return false;
        if (doresolve(x, tryname.c_str(), outpath) != 0)
            return false;
        hit = tryname;
        return true;
    });
    if (!found)
        return -1;
    // The caller's name is rewritten only on a hit, to the full name with its suffix. It fits
    // because longer candidates were skipped.
    putName(name, hit);
    return 0;
}

// Looks for an item of the project with this name, then for the item's file. The two can succeed
// separately: outitem is set as soon as there is an item, even if the file is then not found, and
// locateLocked makes use of that.
short containsFile(t_project *x, char *name, short *outpath, const t_fourcc *types, short count, t_dataspec **outitem,
                   bool collectives, long flags)
{
    t_dataspec *item = nullptr;
    // As used here, 0 from itemnameIsUnique means that an item has the name, and another value
    // means none has.
    if (itemnameIsUnique(x, name, &item) != 0) {
        char suffix[MAX_FILENAME_CHARS] = "";
        if (count > 0 && types)
            fileformat_typesuffix(name, suffix, types, count);
        // A name that already ends in a suffix of the wanted types is taken as complete, so no
        // other suffix is tried.
        if (suffix[0])
            return -1;
        const std::string stem = name;
        eachSuffix(types, count > 0 && types ? count : 0, [&](const std::string &sfx) {
            return itemnameIsUnique(x, (stem + sfx).c_str(), &item) == 0;
        });
        if (!item)
            return -1;
    }
    if (outitem)
        *outitem = item;
    // From here on the name is the item's full name, including a suffix that the caller left out.
    if (!putName(name, item->name->name))
        return -1;
    // An item that is not local belongs to the global path, so the project's folders are not asked
    // for it.
    if (!item->local) {
        t_fourcc t = 0;
        return globalSearch(name, outpath, &t, types, count, collectives ? 0 : LOCATEFILE_NOCOLLECTIVES | flags) == 0
                   ? 0
                   : -1;
    }
    // Folder 0 means the place is not remembered and the cache has to tell. A remembered folder is
    // returned without a look at the disk.
    if (item->folder == 0)
        return doresolve(x, name, outpath, nullptr, collectives);
    *outpath = item->folder;
    return 0;
}

// The variant that leaves collectives out at each stage. It tries the project's items, the
// project's folders, the global path and last the default folder, and the scope tells the caller
// which side answered: 1 for the project and the default folder, 0 for the global path, or the
// item's own setting.
short locateNoCollectives(t_project *x, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                          short count, long *scope, long flags)
{
    t_dataspec *item = nullptr;
    short path = 0;
    if (containsFile(x, name, &path, types, count, &item, false, flags) == 0 && item) {
        if (scope)
            *scope = item->local;
        *outpath = path;
        return 0;
    }
    t_fourcc known = 0;
    if (doresolve(x, name, &path, &known, false) == 0 && typeTold(name, path, outtype, types, count, known)) {
        if (scope)
            *scope = 1;
        *outpath = path;
        return 0;
    }
    if (globalSearch(name, outpath, outtype, types, count, flags) == 0) {
        if (scope)
            *scope = 0;
        return 0;
    }
    char buf[MAX_PATH_CHARS];
    putName(buf, name);
    short found = 0;
    // What the default folder yields counts here only if its id is negative, unlike in
    // locateLocked.
    if (path_resolvefile(buf, path_getdefault(), &found) == 0 && found < 0 &&
        typeTold(buf, found, outtype, types, count)) {
        putName(name, buf);
        if (scope)
            *scope = 1;
        *outpath = found;
        return 0;
    }
    return -1;
}

// The lookup behind the public calls; the caller holds the lock shared. On entry a scope of 0 asks
// for the global path first, while another value or no scope asks for the project first. On
// success the name may have been completed or shortened; on failure it is put back as it came.
short locateLocked(t_project *x, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count,
                   long *scope, long flags)
{
    if (!name || !name[0])
        return -1;
    short pathDummy = 0;
    t_fourcc typeDummy = 0;
    if (!outpath)
        outpath = &pathDummy;
    if (!outtype)
        outtype = &typeDummy;
    const std::string copy = name;
    char folderpart[MAX_PATH_CHARS] = "", last[MAX_PATH_CHARS] = "";
    if (copy.size() >= kNameRoom)
        return -1;
    path_splitnames(name, folderpart, last);
    const bool hasFolder = folderpart[0] && last[0];
    // Read once at the start, because scope is overwritten further down while this choice is still
    // needed.
    const bool globalFirst = scope && *scope == 0;
    if (hasFolder || globalFirst) {
        // A name with a folder part is tried whole on the global path before the project sees it.
        if (globalSearch(name, outpath, outtype, types, count, flags) == 0)
            return 0;
        putName(name, copy);
    }
    // Items and the cache go by file name alone, so the folder part is dropped for the rest of the
    // lookup.
    if (hasFolder)
        putName(name, last);
    if (flags & LOCATEFILE_NOCOLLECTIVES) {
        short r = locateNoCollectives(x, name, outpath, outtype, types, count, scope, flags);
        if (r != 0)
            putName(name, copy);
        return r;
    }
    {
        t_dataspec *item = nullptr;
        short path = 0;
        const std::string before = name;
        if (containsFile(x, name, &path, types, count, &item, true, flags) == 0 && item && path) {
            // The item must lie on the side that was asked for. With a scope of 0 only an item
            // that is not local is accepted, with a scope of 1 only a local one; without a scope
            // both are.
            const bool matches = !scope || (item->local != 0) == !globalFirst;
            if (matches && typeTold(name, path, outtype, types, count)) {
                if (scope)
                    *scope = item->local;
                *outpath = path;
                return 0;
            }
        }
        // If an item was found but its file was not, the name stays as the item's full name, so
        // the steps below search with the suffix included.
        if (!item)
            putName(name, before);
    }
    {
        short path = 0;
        t_fourcc known = 0;
        const std::string before = name;
        // The exact name goes first and the suffixes are tried only if it fails. A hit whose type
        // is not wanted is discarded, and the name is restored for the next step.
        if ((doresolve(x, name, &path, &known) == 0 || resolveExtended(x, name, &path, types, count) == 0) &&
            typeTold(name, path, outtype, types, count, known)) {
            if (scope)
                *scope = 1;
            *outpath = path;
            return 0;
        }
        putName(name, before);
    }
    if (scope)
        *scope = 0;
    // Skipped when the global path already had its turn at the top. A name that came with a folder
    // part is searched a second time here, now without that part.
    if (!globalFirst) {
        const std::string before = name;
        if (globalSearch(name, outpath, outtype, types, count, flags) == 0)
            return 0;
        putName(name, before);
    }
    {
        short found = 0;
        char buf[MAX_PATH_CHARS];
        putName(buf, name);
        // The default folder is the last resort, and a file found there is reported as the
        // project's.
        if (path_resolvefile(buf, path_getdefault(), &found) == 0 && typeTold(buf, found, outtype, types, count)) {
            putName(name, buf);
            if (scope)
                *scope = 1;
            *outpath = found;
            return 0;
        }
    }
    putName(name, copy);
    return -1;
}

// Index 0 is the first slot; the window's methods count from 1 and subtract before calling. The
// slot still belongs to the list, so the pointer is good only until the list changes.
t_pathslot *slotAt(t_project *x, long index)
{
    if (!x->searchpath || index < 0 || index >= long(x->searchpath->size()))
        return nullptr;
    return (*x->searchpath)[size_t(index)];
}

// Lists one folder of the cache again; false when there is no cache.
bool relistFolder(t_project *x, short path)
{
    // Takes the lock alone, so it must not be called under a Guard. The project's lock comes
    // before the cache's, the same order as in the lookups.
    std::unique_lock lk(*x->lock);
    std::lock_guard<std::mutex> cl(*x->cachelock);
    if (!x->fastpathcache)
        return false;
    // The folder is removed first so that files gone from the disk do not linger in the cache.
    pathcache_fast_removefolder(x->fastpathcache, path);
    return pathcache_fast_addfolder(x->fastpathcache, path) == 0;
}

// The data pointer is the project that project_searchpath_rebuild registered with the cache.
void cacheFolderChanged(void *data, short path) { relistFolder(static_cast<t_project *>(data), path); }

} // namespace

namespace kiv::project {

// Looks an item up from its fields; folder is updated as the lookup learns.
long locateFieldsUnlocked(t_project *x, symbol *name, symbol *kind, short &folder, long local, t_object *deviceobject,
                          char *filename, short *path, long *outlocal)
{
    // The caller holds the lock shared. Returns 0 when found, 1 when the searches failed, and -1
    // when there is no usable name or no device object for an item in the device folder.
    if (!name || !putName(filename, name->name))
        return -1;
    *path = 0;
    // PROJECT_DEVICEFOLDER is a marker and not a folder to search: the content comes from the
    // device object and exists only along with it.
    if (folder == PROJECT_DEVICEFOLDER) {
        if (deviceobject) {
            *path = PROJECT_DEVICEFOLDER;
            return 0;
        }
        return -1;
    }
    // The remembered folder is used only while the file is still there; otherwise the lookup
    // starts over below.
    if (folder != 0 && path_exists(folder, name->name)) {
        *path = folder;
        return 0;
    }
    long typecount = 0;
    t_fourcc *types = nullptr;
    char flag = 0;
    // Without a kind, or with the general kind "file", no types are set and files of every type
    // are accepted.
    if (kind && kind != S("file"))
        filekind_getfiletypes(kind, &typecount, &types, &flag);
    // The lookups take a short. Without the limit a count of 40000 would turn negative; with it
    // the count becomes 32767.
    const short count = short(std::min<long>(typecount, 32767));
    long r;
    if (local) {
        short p = 0;
        if (doresolve(x, filename, &p) == 0) {
            // The cache knows the place, so it is not remembered: after a move the next lookup
            // follows the cache and not an old folder.
            folder = 0;
            *path = p;
            r = 0;
        } else {
            long scope = 1;
            short found = 0;
            t_fourcc t = 0;
            if (locateLocked(x, filename, &found, &t, types, count, &scope, 0) != 0) {
                r = 1;
            } else {
                // locateLocked wrote into scope where the file came from. A folder is remembered
                // only for a file of the project; one from the global path is searched for each
                // time.
                folder = scope ? found : 0;
                *path = found;
                r = 0;
            }
        }
    } else {
        if (outlocal)
            *outlocal = 0;
        // Scope 0 sends the lookup to the global path first. If the project answers after all,
        // outlocal tells the caller so.
        long scope = 0;
        short found = 0;
        t_fourcc t = 0;
        r = locateLocked(x, filename, &found, &t, types, count, &scope, 0) == 0 ? 0 : 1;
        if (r == 0) {
            *path = found;
            if (outlocal)
                *outlocal = scope;
        }
    }
    // The list of types was allocated by filekind_getfiletypes and has to be freed on each way out
    // after it.
    if (types)
        sysmem_freeptr(types);
    return r;
}

// For callers that do not hold the lock yet; under a Guard call locateFieldsUnlocked instead.
long locateFields(t_project *x, symbol *name, symbol *kind, short &folder, long local, t_object *deviceobject,
                  char *filename, short *path, long *outlocal)
{
    Guard g(x);
    return locateFieldsUnlocked(x, name, kind, folder, local, deviceobject, filename, path, outlocal);
}

void freeSearchpath(t_project *x)
{
    t_pathcache_fast *old = nullptr;
    std::vector<t_pathslot *> slots;
    {
        // Taking the lock alone waits for running lookups to finish. Later ones find no cache and
        // no slots, so both can be freed after the lock is released. The list object itself stays,
        // empty.
        std::unique_lock lk(*x->lock);
        std::lock_guard<std::mutex> cl(*x->cachelock);
        old = x->fastpathcache;
        x->fastpathcache = nullptr;
        if (x->searchpath)
            slots.swap(*x->searchpath);
    }
    if (old)
        pathcache_fast_free(old);
    for (t_pathslot *s : slots)
        delete s;
}

long removeSearchpath(t_project *x, long index)
{
    // Index 0 is refused outright, and the project's own slot is refused wherever it stands.
    if (index <= 0)
        return -1;
    {
        std::unique_lock lk(*x->lock);
        t_pathslot *s = slotAt(x, index);
        if (!s || s->self)
            return -1;
        x->searchpath->erase(x->searchpath->begin() + index);
        delete s;
    }
    // Runs outside the locked block, so that a lookup made during the update can take the lock.
    updateDataspecs(x);
    return 0;
}

void reorderSearchpath(t_project *x, long from, long to)
{
    if (from <= 0)
        return;
    std::unique_lock lk(*x->lock);
    t_pathslot *s = slotAt(x, from);
    if (!s)
        return;
    auto &v = *x->searchpath;
    v.erase(v.begin() + from);
    // The target counts in the list after the slot was taken out: moving a in [own, a, b, c] from
    // 1 to 2 leaves [own, b, c] and then gives [own, b, a, c]. A target of 0 or past the end
    // appends, so the front is not given away.
    if (to <= 0 || to >= long(v.size()))
        v.push_back(s);
    else
        v.insert(v.begin() + to, s);
    x->searchpathdirty = 1;
}

void setSlotFlag(t_project *x, long index, long flag, bool recursive)
{
    if (index < 0)
        return;
    std::unique_lock lk(*x->lock);
    t_pathslot *s = slotAt(x, index);
    // The project's own slot stays enabled and recursive, since its files are found through it.
    if (!s || s->self)
        return;
    (recursive ? s->recursive : s->enabled) = flag ? 1 : 0;
}

void listSearchpath(t_project *x)
{
    // The text is built under the lock and posted after it is released, so posting cannot hold up
    // or re-enter the lock.
    std::vector<std::string> lines;
    {
        Guard g(x);
        long i = 0;
        for (t_pathslot *s : *x->searchpath) {
            char line[MAX_PATH_CHARS + 64];
            std::snprintf(line, sizeof line, "%ld: %s (e: %d, r: %d)", i++, s->path->name, s->enabled, s->recursive);
            lines.emplace_back(line);
        }
    }
    for (const std::string &l : lines)
        object_post(x, "%s", l.c_str());
}

long fileWantsGlobal(t_project *x, symbol *name)
{
    if (!name)
        return 0;
    Guard g(x);
    t_dataspec *item = nullptr;
    itemnameIsUnique(x, name->name, &item);
    // A name that no item has gives 0, the same answer as for a local item.
    return item && !item->local ? 1 : 0;
}

void setFileWantsGlobal(t_project *x, symbol *name, long flag)
{
    if (!name)
        return;
    std::unique_lock lk(*x->lock);
    t_dataspec *item = nullptr;
    itemnameIsUnique(x, name->name, &item);
    // The flag is the opposite of the item's local setting: 1 stores 0 and 0 stores 1.
    if (item)
        item->local = flag ? 0 : 1;
}

} // namespace kiv::project

namespace {

// ---- typed messages ----

t_atom_long m_locatefile(t_project *x, symbol *name, t_atom_long globalfirst)
{
    if (!name)
        return -1;
    char buf[MAX_PATH_CHARS];
    if (!putName(buf, name->name)) {
        object_error(x, "locatefile: name too long");
        return -1;
    }
    // The scope chooses which side is searched first. The message returns just the status; the
    // path and type found are dropped.
    long scope = globalfirst ? 0 : 1;
    short path = 0;
    t_fourcc type = 0;
    return project_locatefile_flags(&x->ob, buf, &path, &type, nullptr, 0, &scope, 0);
}

t_atom_long m_addsearchpath(t_project *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return -1;
    symbol *path = atom_getsym(av);
    // Arguments left out mean not recursive, appended at the end (-1), enabled and without a
    // label.
    long recursive = ac > 1 ? long(atom_getlong(av + 1)) : 0;
    long index = ac > 2 ? long(atom_getlong(av + 2)) : -1;
    long enabled = ac > 3 ? long(atom_getlong(av + 3)) : 1;
    symbol *label = ac > 4 && atom_gettype(av + 4) == A_SYM ? atom_getsym(av + 4) : nullptr;
    long r = project_searchpath_doadd(x, path, recursive, index, enabled, label);
    if (r >= 0)
        updateDataspecs(x);
    return r;
}

// These messages count slots from 0, while the window's methods further down count from 1.
t_atom_long m_removesearchpath(t_project *x, t_atom_long index) { return removeSearchpath(x, long(index)); }
void m_reordersearchpath(t_project *x, t_atom_long from, t_atom_long to) { reorderSearchpath(x, long(from), long(to)); }
void m_recursivesearchpath(t_project *x, t_atom_long i, t_atom_long f) { setSlotFlag(x, long(i), long(f), true); }
void m_enablesearchpath(t_project *x, t_atom_long i, t_atom_long f) { setSlotFlag(x, long(i), long(f), false); }
void m_listsearchpath(t_project *x) { listSearchpath(x); }
long m_filewantsglobal(t_project *x, symbol *name) { return fileWantsGlobal(x, name); }
void m_setfilewantsglobal(t_project *x, symbol *name, long flag) { setFileWantsGlobal(x, name, flag); }

// ---- the search-path window's protocol (slot numbers from 1) ----

long m_getprefsize(t_project *x)
{
    Guard g(x);
    return x->searchpath ? long(x->searchpath->size()) : 0;
}

// The getters answer 0; what they give goes through their out pointers.
long m_getname(t_project *x, long slot, symbol **out)
{
    if (!out || !x->searchpath)
        return 0;
    // The first slot is shown under a fixed name whatever its label is.
    if (slot == 1) {
        *out = S("project default");
        return 0;
    }
    t_pathslot *s = slotAt(x, slot - 1);
    if (s && s->label && s->label->name[0]) {
        *out = s->label;
        return 0;
    }
    char text[256];
    // The number is the index counted from 0, so an unlabelled slot 3 is shown as
    // "project_searchpath_2".
    std::snprintf(text, sizeof text, "project_searchpath_%ld", slot - 1);
    *out = S(text);
    return 0;
}

void m_setname(t_project *x, long slot, symbol *label)
{
    std::unique_lock lk(*x->lock);
    if (t_pathslot *s = slotAt(x, slot - 1))
        s->label = label ? label : S("");
}

long m_getpath(t_project *x, long slot, symbol **out)
{
    if (!out)
        return 0;
    // A slot number outside the list gives an empty name, not an error.
    t_pathslot *s = slotAt(x, slot - 1);
    *out = s ? s->path : S("");
    return 0;
}

// Replaces a slot by deleting it and adding a new one at the same index, with its flags and label
// carried over. A slot number outside the list just adds one with the defaults.
void m_setpath(t_project *x, long slot, symbol *path)
{
    long recursive = 0, enabled = 1;
    symbol *label = nullptr;
    {
        std::unique_lock lk(*x->lock);
        if (t_pathslot *s = slotAt(x, slot - 1)) {
            recursive = s->recursive;
            enabled = s->enabled;
            label = s->label;
            x->searchpath->erase(x->searchpath->begin() + (slot - 1));
            delete s;
        }
    }
    // The lock must be free by now, as project_searchpath_doadd takes it itself.
    project_searchpath_doadd(x, path, recursive, slot - 1, enabled, label);
    x->searchpathdirty = 1;
}

long m_getflags(t_project *x, long slot, long *flags)
{
    // For a slot that does not exist the caller's flags are left as they were. Bit 0, for
    // recursive, is the one flag in use.
    if (t_pathslot *s = slotAt(x, slot - 1); s && flags)
        *flags = s->recursive ? 1 : 0;
    return 0;
}

void m_setflags(t_project *x, long slot, long flags)
{
    std::unique_lock lk(*x->lock);
    if (t_pathslot *s = slotAt(x, slot - 1))
        s->recursive = (flags & 1) ? 1 : 0;
    x->searchpathdirty = 1;
}

// Slot 1 is where project_searchpath_doadd puts the project's own folder.
long m_isreadonly(t_project *, long slot) { return slot == 1 ? 1 : 0; }

void m_addslot(t_project *x, long slot, symbol *path, long flags, symbol *label)
{
    if (!x->searchpath)
        return;
    project_searchpath_doadd(x, path, flags & 1, slot - 1, 1, label);
    x->searchpathdirty = 1;
}

// Marks the search path as changed for later, whereas removeSearchpath updates the items at once.
void m_removeslot(t_project *x, long slot)
{
    {
        std::unique_lock lk(*x->lock);
        t_pathslot *s = slotAt(x, slot - 1);
        if (!s || s->self)
            return;
        x->searchpath->erase(x->searchpath->begin() + (slot - 1));
        delete s;
    }
    x->searchpathdirty = 1;
}

// One folder per line, each recursive slot followed by the folders below it. Disabled slots are
// listed too. An empty list gives null.
t_handle listpaths(t_project *x)
{
    std::string text;
    {
        Guard g(x);
        if (!x->searchpath || x->searchpath->empty())
            return nullptr;
        for (t_pathslot *s : *x->searchpath) {
            if (s->path == S("<none>"))
                continue;
            char full[MAX_PATH_CHARS] = "";
            if (path_topathname(s->pathid, "", full) == 0)
                text += std::string(full) + "\n";
            if (s->recursive) {
                // The set starts with the slot's own folder so that it is not listed twice. It is
                // new for each slot, so a folder below two recursive slots appears under both,
                // unlike in cacheFolders.
                std::unordered_set<short> visited{s->pathid};
                std::vector<short> subs;
                walk(s->pathid, visited, subs);
                for (short sub : subs)
                    if (path_topathname(sub, "", full) == 0)
                        text += std::string(full) + "\n";
            }
        }
    }
    // One byte more than the text, for the closing zero. The handle belongs to the caller.
    t_handle h = sysmem_newhandle(t_ptr_size(text.size() + 1));
    if (!h)
        return nullptr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

// The window passes where the new text handle goes.
t_handle m_listpaths(t_project *x, t_handle *out)
{
    // The same handle goes out both ways, so it must be freed only once. It is null in both when
    // there is nothing to list.
    t_handle h = listpaths(x);
    if (out)
        *out = h;
    return h;
}

// Opened once; the project hears when it closes.
void m_projectsearchpaths(t_project *x)
{
    // The window is made on the first call and reused while the project still holds its pointer.
    if (!x->searchpathwindow) {
        x->searchpathwindow = static_cast<t_object *>(object_new(CLASS_NOBOX, S("filepreferences"), x));
        if (!x->searchpathwindow)
            return;
        object_attach_byptr_register(x, x->searchpathwindow, CLASS_NOBOX);
        object_attr_setsym(x->searchpathwindow, S("title"), S("Project Search Paths"));
    }
    filepreferences_doshow(x->searchpathwindow);
}

} // namespace

void kiv::project::addSlotMethods(t_class *c)
{
    auto M = [](auto f) { return kiv::objsys::as_method(f); };
    class_addmethod(c, M(m_locatefile), "locatefile", A_SYM, A_DEFLONG, 0);
    class_addmethod(c, M(m_addsearchpath), "addsearchpath", A_GIMME, 0);
    class_addmethod(c, M(m_removesearchpath), "removesearchpath", A_LONG, 0);
    class_addmethod(c, M(m_reordersearchpath), "reordersearchpath", A_LONG, A_LONG, 0);
    class_addmethod(c, M(m_recursivesearchpath), "recursivesearchpath", A_LONG, A_LONG, 0);
    class_addmethod(c, M(m_enablesearchpath), "enablesearchpath", A_LONG, A_LONG, 0);
    class_addmethod(c, M(m_listsearchpath), "listsearchpath", 0);
    // Entries marked A_CANT are called from code with raw pointers and are not meant to be typed
    // as messages.
    class_addmethod(c, M(m_filewantsglobal), "filewantsglobal", A_CANT, 0);
    class_addmethod(c, M(m_setfilewantsglobal), "setfilewantsglobal", A_CANT, 0);
    class_addmethod(c, M(m_getprefsize), "pathslot_getprefsize", A_CANT, 0);
    class_addmethod(c, M(m_getname), "pathslot_getname", A_CANT, 0);
    class_addmethod(c, M(m_setname), "pathslot_setname", A_CANT, 0);
    class_addmethod(c, M(m_getpath), "pathslot_getpath", A_CANT, 0);
    class_addmethod(c, M(m_setpath), "pathslot_setpath", A_CANT, 0);
    class_addmethod(c, M(m_getflags), "pathslot_getflags", A_CANT, 0);
    class_addmethod(c, M(m_setflags), "pathslot_setflags", A_CANT, 0);
    class_addmethod(c, M(m_isreadonly), "pathslot_isreadonly", A_CANT, 0);
    class_addmethod(c, M(m_addslot), "pathslot_addslot", A_CANT, 0);
    class_addmethod(c, M(m_removeslot), "pathslot_removeslot", A_CANT, 0);
    class_addmethod(c, M(m_listpaths), "pathslot_listpaths", A_CANT, 0);
    class_addmethod(c, M(m_projectsearchpaths), "projectsearchpaths", 0);
}

extern "C" {

// Finds the project the current event belongs to by going from the innermost event context
// outwards. An object that is itself a project is returned directly; otherwise the top patcher it
// lies in is asked for its project.
t_object *event_getproject(void)
{
    if (liveCount() == 0)
        return nullptr;
    static symbol *const s_project = S("project");
    t_object *top = nullptr;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
        // A window event's object is a component, not an object.
        t_object *o = ec->ec_object;
        // The magic number is checked before the pointer is used as an object, since an event can
        // carry something else.
        if (o && o->o_magic == OB_MAGIC && object_classname(o)) {
            if (object_classname(o) == s_project)
                return o;
            if (t_object *t = object_top_patcher(o))
                top = t;
        }
        // The last top patcher found is kept, so an outer context without one asks that patcher
        // again.
        if (top)
            if (auto *p = static_cast<t_object *>(object_attr_getobj(top, s_project)))
                return p;
    }
    return nullptr;
}

// Passes no scope, so the project is searched before the global path and the caller is not told
// which one answered.
short project_object_locatefile(t_object *project, char *name, short *outpath, t_fourcc *outtype,
                                const t_fourcc *types, short count, long flags)
{
    return project_locatefile_flags(project, name, outpath, outtype, types, count, nullptr, flags);
}

short project_locatefile_flags(t_object *project, char *name, short *outpath, t_fourcc *outtype,
                               const t_fourcc *types, short count, long *scope, long flags)
{
    auto *x = reinterpret_cast<t_project *>(project);
    if (!x || !name)
        return -1;
    // Rejected here with a message; the lookups below would fail silently. Printing is cut to 64
    // characters because the name may be very long.
    if (std::strlen(name) >= kNameRoom) {
        kiv_error("%.64s...: file name too long", name);
        return -1;
    }
    // Takes the lock shared, so code that already holds it calls locateLocked instead.
    Guard g(x);
    return locateLocked(x, name, outpath, outtype, types, count, scope, flags);
}

// Lists the folders the project draws on, without repeats: first those where its items' files are,
// then the enabled slots with their subfolders. The array is allocated here and passes to the
// caller. On failure or an empty result count is 0 and ids is null.
long project_getsearchpath(t_object *project, long *count, short **ids)
{
    if (!count || !ids)
        return 0;
    *count = 0;
    *ids = nullptr;
    auto *x = reinterpret_cast<t_project *>(project);
    if (!x)
        return 0;
    std::vector<short> out;
    std::unordered_set<short> seen;
    // Keeps the order of first appearance, so an item's folder stays ahead of the slot that also
    // covers it.
    auto take = [&](short id) {
        if (seen.insert(id).second)
            out.push_back(id);
    };
    {
        Guard g(x);
        for (int c = 0; c < kProjectCategories && x->categories; ++c) {
            auto &list = x->categories[c];
            // Counts down without letting the unsigned index wrap: with 3 items it visits 2, 1, 0
            // and stops, and an empty list is not entered.
            for (size_t i = list.size(); i-- > 0;) {
                t_dataspec *item = list[i];
                if (item->missing || item->folder == PROJECT_DEVICEFOLDER)
                    continue;
                char name[MAX_PATH_CHARS];
                // Copies are passed because the lookup may write to folder, and an item must not
                // change while the lock is only shared.
                short path = 0, folder = item->folder;
                long local = item->local;
                if (locateFieldsUnlocked(x, item->name, item->kind, folder, item->local, item->deviceobject, name,
                                         &path, &local) == 0)
                    take(path);
            }
        }
        for (t_pathslot *s : *x->searchpath) {
            if (!s->enabled || !s->pathid)
                continue;
            take(s->pathid);
            if (s->recursive) {
                std::unordered_set<short> visited{s->pathid};
                std::vector<short> subs;
                walk(s->pathid, visited, subs);
                for (short sub : subs)
                    take(sub);
            }
        }
    }
    if (out.empty())
        return 0;
    auto *arr = reinterpret_cast<short *>(sysmem_newptr(t_ptr_size(out.size() * sizeof(short))));
    if (!arr)
        return 0;
    std::copy(out.begin(), out.end(), arr);
    *ids = arr;
    *count = long(out.size());
    return *count;
}

short path_resolvefile_recursive(char *name, short folder, short *outpath)
{
    // Searches the folder itself, then each subfolder to its full depth before the next. The walk
    // ends without a visited set because subfolders leaves links out.
    if (!folder || !name || !outpath)
        return -1;
    char buf[MAX_PATH_CHARS];
    // The copy protects the caller's name, which must stay intact for the tries in other folders;
    // it is changed only on a hit.
    if (!putName(buf, name))
        return -1;
    if (path_resolvefile(buf, folder, outpath) == 0) {
        putName(name, buf);
        return 0;
    }
    short r = -1;
    for (short sub : subfolders(folder)) {
        r = path_resolvefile_recursive(name, sub, outpath);
        if (r == 0)
            return 0;
    }
    return r;
}

// Adds a slot, or moves and resets the one that already has the folder. Returns the slot's final
// index, or -1 when the path is too long or is not a folder.
long project_searchpath_doadd(t_project *x, symbol *path, long recursive, long index, long enabled, symbol *label)
{
    if (!x || !x->searchpath)
        return -1;
    short pathid = 0;
    if (path && path->name[0] && path != S("<none>")) {
        char buf[MAX_PATH_CHARS];
        if (!putName(buf, path->name, sizeof buf)) {
            object_error(x, "search path too long");
            return -1;
        }
        short found = 0;
        t_fourcc type = 0;
        // The path must be found as a folder; a file of that name sends it on to the second try,
        // where it has to be a full path with no file part left over.
        if (globalSearch(buf, &found, &type, nullptr, 0, 0) != 0 || type != kFolderType || !found) {
            // A folder given by its full name that is not on any list.
            char file[MAX_FILENAME_CHARS] = "";
            if (path_frompathname(path->name, &found, file) != 0 || file[0] || !found)
                return -1;
        }
        pathid = found;
    } else {
        // An empty path makes a placeholder slot with id 0, which the cache and the folder lists
        // pass over.
        path = S("<none>");
    }
    // Fetched before the lock is taken, so the lock covers only the change to the list.
    const short self = project_getprojectfolder(x);
    std::unique_lock lk(*x->lock);
    auto &v = *x->searchpath;
    t_pathslot *s = nullptr;
    if (pathid) {
        // A folder has at most one slot. The existing one is taken out and reused, with its
        // settings overwritten by the new ones. Placeholders have no id and are not matched.
        auto it = std::find_if(v.begin(), v.end(), [&](t_pathslot *p) { return p->pathid == pathid; });
        if (it != v.end()) {
            s = *it;
            v.erase(it);
        }
    }
    if (!s)
        s = new t_pathslot;
    s->owner = x;
    s->path = path;
    s->pathid = pathid;
    s->recursive = recursive ? 1 : 0;
    s->enabled = enabled ? 1 : 0;
    s->label = label ? label : S("");
    s->self = 0;
    // The project's own folder goes to the front, recursive and enabled, whatever the caller asked
    // for.
    if (pathid && pathid == self) {
        s->self = 1;
        s->recursive = s->enabled = 1;
        v.insert(v.begin(), s);
        return 0;
    }
    // The index is judged after an existing slot was taken out. Adding a again at 2 in [own, a, b]
    // first leaves [own, b], so 2 is past the last slot, a is appended and 2 is returned.
    if (index < 0 || index >= long(v.size())) {
        v.push_back(s);
        return long(v.size()) - 1;
    }
    v.insert(v.begin() + index, s);
    return index;
}

void project_searchpath_addself(t_project *x)
{
    if (!x || !project_has_path(x))
        return;
    char full[MAX_PATH_CHARS] = "";
    if (path_topotentialname(x->folder, "", full, 0) != 0)
        return;
    {
        std::unique_lock lk(*x->lock);
        auto &v = *x->searchpath;
        // Old slots for the project's own folder are removed first, since the folder may have
        // changed and their ids would point to the former place.
        for (auto it = v.begin(); it != v.end();) {
            if ((*it)->self) {
                delete *it;
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Called after the lock is released, because it locks for itself. It recognizes the project's
    // folder by its id and puts the slot in front, so the -1 has no effect there.
    project_searchpath_doadd(x, S(full), 1, -1, 1, nullptr);
}

void project_searchpath_rebuild(t_project *x)
{
    if (!x || !x->searchpath)
        return;
    // Gathered before the locks below, as it takes the lock itself and walks the disk.
    const std::vector<short> folders = cacheFolders(x);
    // Built aside, then swapped in: lookups meanwhile use the old cache.
    t_pathcache_fast *cache = pathcache_fast_new();
    // If no cache can be made, null is swapped in and lookups go on without one.
    if (cache) {
        pathacache_fast_setfolderchangedcallback(cache, cacheFolderChanged, x);
        for (short f : folders)
            pathcache_fast_addfolder(cache, f);
    }
    t_pathcache_fast *old = nullptr;
    {
        std::unique_lock lk(*x->lock);
        std::lock_guard<std::mutex> cl(*x->cachelock);
        old = x->fastpathcache;
        x->fastpathcache = cache;
    }
    // Freed after the swap, when no lookup can still be using it: each one holds the project's
    // lock while it reads the cache.
    if (old)
        pathcache_fast_free(old);
}

} // extern "C"

bool kiv::project::relistFolderHolding(t_project *x, const char *name)
{
    // For a file that is on the disk but not in the cache yet. The first folder in lookup order
    // that holds it is listed again; false means that no folder has it or there is no cache to
    // refresh.
    if (!x || !x->searchpath || !name || !name[0] || std::strlen(name) >= kNameRoom)
        return false;
    // Walked on disk again: a folder made since is among them too.
    for (short f : cacheFolders(x))
        if (path_exists(f, name))
            return relistFolder(x, f);
    return false;
}

short kiv::project::resolveInProjectFolders(t_project *x, const char *name, short *outpath)
{
    // Asks the project's collective, cache and device volume only; items that prefer the global
    // path are not considered.
    Guard g(x);
    return doresolve(x, name, outpath);
}
