// File lookup. Lookups keep no state: they read snapshots of the search
// lists, the collectives, the fast path cache and the calling thread's event.
#include "kiv/locatefile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/files/searchpath_internal.h"
#include "kiv/collective.h"
#include "kiv/fileformat.h"
#include "kiv/options.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/project.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

namespace {

// Turns a file name into a folder id, a file type and a possibly rewritten name by trying sources
// in a fixed order and stopping at the first acceptable answer. Depending on the entry point,
// these are a full path, the open collectives, the default folders, the fast path cache, the
// search folders and the support folders. The name buffer is both input and output: a hit may
// replace it with the name actually found, so the steps save it and put it back before the next
// source is tried. Zero means found, and the out pointers may be null in the locatefile functions.
// A weak collective entry is set aside and used only when the stronger sources have failed.
constexpr t_fourcc kPatcherBinary = KIV_FOURCC('k', 'i', 'v', 'b');
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kFolderType = KIV_FOURCC('f', 'o', 'l', 'd');

// Callers' name buffers hold at least this many bytes.
constexpr size_t kNameRoom = MAX_FILENAME_CHARS;

// Cuts a longer text to kNameRoom - 1 bytes so the terminator always fits. The argument is a
// string of its own, so the text may come from the same buffer that is being written.
void setName(char *name, const std::string &s)
{
    size_t n = s.size() < kNameRoom - 1 ? s.size() : kNameRoom - 1;
    std::memcpy(name, s.data(), n);
    name[n] = 0;
}

bool typeAccepted(t_fourcc type, const t_fourcc *types, short count)
{
    // An empty filter accepts every type. Callers rely on this when they pass a count of 0 or null
    // types to mean any file.
    if (count <= 0 || !types)
        return true;
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return true;
    return false;
}

// Names holding non-ASCII text are looked up in composed form.
void prepareName(char *name)
{
    char *composed = nullptr;
    long size = 0;
    // On success the composed text is a separate block that must be freed here. On failure the
    // name stays as it was.
    if (kivstring_conform(name, long(std::strlen(name)), &composed, &size) && composed) {
        setName(name, composed);
        sysmem_freeptr(composed);
    }
}

// Either the process-wide switch or the caller's flag is enough, so a caller can narrow a lookup
// but cannot widen it while g_collective_exclusive is set.
bool restrictedMode(long flags) { return g_collective_exclusive || (flags & LOCATEFILE_RESTRICTED); }

// A lookup's answer kept aside (a weak collective entry).
struct Found {
    bool set = false;
    std::string name;
    short path = 0;
    t_fourcc type = 0;
};

// Returns 0 so that a caller can finish with it directly as its success answer. Unlike the
// overload below, it also replaces the name, because the weak entry was found earlier and the
// buffer has been reset since.
short give(char *name, short *outpath, t_fourcc *outtype, const Found &f)
{
    setName(name, f.name);
    if (outpath)
        *outpath = f.path;
    if (outtype)
        *outtype = f.type;
    return 0;
}

short give(short *outpath, t_fourcc *outtype, short path, t_fourcc type)
{
    if (outpath)
        *outpath = path;
    if (outtype)
        *outtype = type;
    return 0;
}

// The open collectives by name. 0 found; a weak entry is kept in weakOut
// (the first one only) and reported as not found.
bool collectiveSearch(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count,
                      Found &weakOut)
{
    // The search gets the caller's buffer itself, so the text is kept to undo whatever a miss or a
    // weak hit leaves there. Results go to locals first, which keeps the caller's outputs
    // untouched unless true is returned.
    std::string given = name;
    short p = 0;
    t_fourcc t = 0;
    char weak = 0;
    if (xpcoll_filesearch(name, 0, &p, &t, types, count, &weak) != 0) {
        setName(name, given);
        return false;
    }
    if (!weak) {
        give(outpath, outtype, p, t);
        return true;
    }
    // The name must be copied before the reset below, since at this point it still holds what the
    // search left for this entry. Later weak hits do not replace the first.
    if (!weakOut.set)
        weakOut = Found{true, name, p, t};
    setName(name, given);
    return false;
}

// The suffixes that may be appended for a type, in the order of the table.
template <typename Fn> bool forEachSuffix(const char *name, const t_fourcc *types, short count, Fn fn)
{
    if (count <= 0 || !types)
        return false;
    {
        std::string base(std::strlen(name) + 1, '\0');
        t_fourcc t = 0;
        if (fileformat_match(name, types, count, base.data(), &t))
            return false; // already carries a suffix of a wanted type
    }
    for (short i = 0; i < count; ++i) {
        symbol *suffixes[FILEFORMAT_MAX_SUFFIXES] = {};
        short n = 0;
        fileformat_typetosuffix(types[i], suffixes, &n);
        for (short k = 0; k < n && k < FILEFORMAT_MAX_SUFFIXES; ++k) {
            if (!suffixes[k] || !fileformat_subok(suffixes[k]))
                continue; // help formats are never appended
            std::string candidate = name;
            // Suffixes may be stored with or without the dot: for the name "a", both "txt" and
            // ".txt" give "a.txt".
            if (suffixes[k]->name[0] != '.')
                candidate += '.';
            candidate += suffixes[k]->name;
            // A candidate that would not fit is skipped rather than cut, because a cut name could
            // match a different file. This also means setName in the callbacks never shortens a
            // candidate.
            if (candidate.size() >= kNameRoom)
                continue;
            if (fn(candidate))
                return true;
        }
    }
    return false;
}

} // namespace

// Looks in one folder only and returns -1 on a miss. The name and outputs are written only after
// every check has passed, so a failed try leaves them alone.
short path_findfile(char *name, short folder, short *target, t_fourcc *outtype, const t_fourcc *types,
                    t_fourcc creator, short count, short follow)
{
    if (!name)
        return -1;
    t_pathfileinfo info{};
    if (path_extendedfileinfo(name, folder, &info, types, count, 1) != 0)
        return -1;
    short where = folder;
    std::string found = name;
    // With follow at 0 an alias counts as not found. Otherwise the target's information replaces
    // the alias's, and the folder and name handed back are those of the target, which may lie
    // outside the given folder.
    if (info.flags & PATH_FILEINFO_ALIAS) {
        if (!follow)
            return -1;
        char resolved[MAX_PATH_CHARS];
        std::strncpy(resolved, name, sizeof resolved - 1);
        // strncpy adds no terminator when the source fills the buffer.
        resolved[sizeof resolved - 1] = 0;
        short outid = 0;
        if (path_resolvefile(resolved, folder, &outid) != 0)
            return -1;
        info = t_pathfileinfo{};
        if (path_extendedfileinfo(resolved, outid, &info, types, count, 1) != 0)
            return -1;
        where = outid;
        found = resolved;
    }
    // A creator of 0 accepts any creator.
    if (creator && info.creator != creator)
        return -1;
    if (!typeAccepted(info.type, types, count))
        return -1;
    setName(name, found);
    give(target, outtype, where, info.type);
    return 0;
}

// The first folder in list order with an acceptable file wins. Each folder is tried with a fresh
// copy of the name, so a miss leaves the caller's buffer unchanged.
short path_searchfilelist(t_pathlist *list, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                          t_fourcc creator, short count, short follow)
{
    if (!list || !name)
        return 1;
    // The first call only asks for the count, which sizes the copy.
    long n = path_getnodes(list, nullptr, 0);
    if (n <= 0)
        return 1;
    // A private copy: the list may change while it is searched.
    std::string ids(size_t(n) * sizeof(t_pathnode_info), '\0');
    auto *nodes = reinterpret_cast<t_pathnode_info *>(ids.data());
    // The list may have changed between the two calls. The smaller count keeps the loop inside the
    // copy if it grew and off unfilled nodes if it shrank.
    n = std::min(n, path_getnodes(list, nodes, n));
    for (long i = 0; i < n; ++i) {
        char candidate[MAX_PATH_CHARS];
        std::strncpy(candidate, name, sizeof candidate - 1);
        candidate[sizeof candidate - 1] = 0;
        short target = 0;
        t_fourcc type = 0;
        if (path_findfile(candidate, nodes[i].id, &target, &type, types, creator, count, follow) == 0) {
            setName(name, candidate);
            return give(outpath, outtype, target, type);
        }
    }
    return 1;
}

// Handles only names with separators; a bare name returns 1 at once. On success the name is
// reduced to its last part and the folder goes to outpath.
short path_searchpathname(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                          t_fourcc creator, short count)
{
    if (!name || !path_namehasseparators(name, nullptr))
        return 1;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname(name, &id, file) != 0)
        return 1;
    // An empty file part means the path names a folder itself. It then passes only if the filter
    // is empty or lists kFolderType, the name becomes empty, and outpath is that folder.
    t_fourcc type = kFolderType;
    if (file[0]) {
        t_pathfileinfo info{};
        if (path_extendedfileinfo(file, id, &info, types, count, 1) != 0)
            return 1;
        if (creator && info.creator != creator)
            return 1;
        type = info.type;
    }
    if (!typeAccepted(type, types, count))
        return 1;
    setName(name, file);
    return give(outpath, outtype, id, type);
}

short path_pathlistextendedsearch(t_pathlist *list, char *name, short *outpath, t_fourcc *outtype,
                                  const t_fourcc *types, short count)
{
    if (!list || !name)
        return 1;
    bool hit = forEachSuffix(name, types, count, [&](const std::string &candidate) {
        char buf[MAX_PATH_CHARS];
        setName(buf, candidate);
        // No type filter is passed, since the suffix was already chosen from the wanted types. The
        // type reported is whatever the file turns out to have.
        if (path_searchfilelist(list, buf, outpath, outtype, nullptr, 0, 0, 1) != 0)
            return false;
        setName(name, buf);
        return true;
    });
    return hit ? 0 : 1;
}

// Stops at the first suffix that hits, weak or not, and reports the weakness through weak, leaving
// the caller to decide whether to keep looking.
short path_xpcollextendedsearch(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count,
                                long *weak)
{
    if (!name)
        return 1;
    char w = 0;
    bool hit = forEachSuffix(name, types, count, [&](const std::string &candidate) {
        char buf[MAX_PATH_CHARS];
        setName(buf, candidate);
        if (xpcoll_filesearch(buf, 0, outpath, outtype, nullptr, 0, &w) != 0)
            return false;
        setName(name, buf);
        return true;
    });
    if (weak)
        *weak = hit ? w : 0;
    return hit ? 0 : 1;
}

namespace {

// A project's global search takes the application's folder as its default
// path, for its own thread only: the process-wide default stays as it is.
thread_local short t_defaultFolder = 0;

// Tries the exact name everywhere before any suffix. With a default list of two folders, an
// acceptable "a" in the second is chosen over "a" plus a suffix in the first. A nonzero
// t_defaultFolder replaces the whole list by that one folder.
short defaultSearch(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count)
{
    if (!t_defaultFolder) {
        t_pathlist *deflist = path_getlist(PATHLIST_DEFAULT);
        if (path_searchfilelist(deflist, name, outpath, outtype, types, 0, count, 1) == 0)
            return 0;
        return count != 0 && path_pathlistextendedsearch(deflist, name, outpath, outtype, types, count) == 0 ? 0 : 1;
    }
    if (path_findfile(name, t_defaultFolder, outpath, outtype, types, 0, count, 1) == 0)
        return 0;
    bool hit = forEachSuffix(name, types, count, [&](const std::string &candidate) {
        char buf[MAX_PATH_CHARS];
        setName(buf, candidate);
        if (path_findfile(buf, t_defaultFolder, outpath, outtype, nullptr, 0, 0, 1) != 0)
            return false;
        setName(name, buf);
        return true;
    });
    return hit ? 0 : 1;
}

// The common search behind the extended lookups. Unrestricted, a weak collective entry gives way
// to the default folders, the cache and, if enabled, the search folders. Restricted, those are
// skipped, and the support folders are tried only when no weak entry was found.
short internalLookup(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count, long flags)
{
    const std::string given = name;
    const bool restricted = restrictedMode(flags);
    const bool collectives = !(flags & LOCATEFILE_NOCOLLECTIVES);

    if (path_searchpathname(name, outpath, outtype, types, 0, count) == 0)
        return 0;

    bool reduced = false;
    long skip = 0;
    // A full path that did not exist as written is cut to its last part, so the collectives can
    // still answer for it. The folder searches below are skipped for such a name; a relative path
    // keeps its separators and goes through all the steps.
    if (path_namehasseparators(name, nullptr) && !path_nameisrelative(name, &skip)) {
        char last[MAX_PATH_CHARS];
        path_namefrompathname(name, last);
        setName(name, last);
        reduced = true;
    }

    Found weak;
    if (collectives && collectiveSearch(name, outpath, outtype, types, count, weak))
        return 0;

    if (!reduced) {
        short p = 0;
        t_fourcc t = 0;
        if (collectives && count != 0) {
            long w = 0;
            if (path_xpcollextendedsearch(name, &p, &t, types, count, &w) == 0) {
                if (!w)
                    return give(outpath, outtype, p, t);
                // An exact weak match found above takes precedence over one that needed a suffix.
                // The copy has to come before the name is reset.
                if (!weak.set)
                    weak = Found{true, name, p, t};
                setName(name, given);
            }
        }
        if (!restricted) {
            if (defaultSearch(name, outpath, outtype, types, count) == 0)
                return 0;
            if (kiv::searchpath::cacheLocate(name, &p, &t, types, count) == 0)
                return give(outpath, outtype, p, t);
            setName(name, given);
            // Walks every search folder, by exact name and then by suffix, after the cache has
            // missed.
            if (g_kiv_use_slow_but_complete_searching) {
                t_pathlist *search = path_getlist(PATHLIST_SEARCH);
                if (path_searchfilelist(search, name, outpath, outtype, types, 0, count, 1) == 0)
                    return 0;
                if (path_pathlistextendedsearch(search, name, outpath, outtype, types, count) == 0)
                    return 0;
            }
        }
        if (weak.set)
            return give(name, outpath, outtype, weak);
        if (restricted) {
            t_pathlist *support = path_getlist(PATHLIST_SUPPORT);
            if (path_searchfilelist(support, name, outpath, outtype, types, 0, count, 1) == 0)
                return 0;
            if (path_pathlistextendedsearch(support, name, outpath, outtype, types, count) == 0)
                return 0;
            kiv_error("%s: no such file in collective", given.c_str());
        }
    }
    setName(name, given);
    return 1;
}

} // namespace

short locatefile_extended_flags_appdefault(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                                          short count, long flags)
{
    if (!name)
        return 1;
    const std::string given = name;
    // The earlier value is put back rather than cleared, so a call made inside another one on the
    // same thread leaves the outer default folder in force.
    const short saved = t_defaultFolder;
    t_defaultFolder = path_getapppath();
    short r = internalLookup(name, outpath, outtype, types, count, flags);
    t_defaultFolder = saved;
    if (r != 0)
        setName(name, given);
    return r;
}

// Asks the event's collective first, then the project, and falls back to the common search only
// when there is no project. On failure the caller gets back the original spelling, not the
// composed one.
short locatefile_extended(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count)
{
    if (!name)
        return 1;
    const std::string given = name;
    prepareName(name);
    {
        short p = 0;
        t_fourcc t = 0;
        long weak = 0;
        // Only a strong hit ends the lookup here. A weak one is held in locals, so its folder and
        // type never reach the caller from this step.
        if (event_locatefile_collectiveload(name, &p, &t, types, count, &weak) == 0 && !weak)
            return give(outpath, outtype, p, t);
        // A low-priority entry leaves its full name: the search goes on
        // with it, so a file of that name on disk wins.
        if (!weak) {
            setName(name, given);
            prepareName(name);
        }
    }
    // A project decides alone, unless lookups are kept to collectives.
    if (!restrictedMode(0)) {
        // The project's answer is final: a miss is returned without trying the common search.
        if (t_object *project = event_getproject()) {
            short r = project_object_locatefile(project, name, outpath, outtype, types, count, 0);
            if (r != 0)
                setName(name, given);
            return r;
        }
    }
    short r = internalLookup(name, outpath, outtype, types, count, 0);
    if (r != 0)
        setName(name, given);
    return r;
}

// Differs from locatefile_extended in skipping the event's collective step and in passing flags on
// to the project or the common search. LOCATEFILE_RESTRICTED also bypasses the project.
short locatefile_extended_flags(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count,
                                long flags)
{
    if (!name)
        return 1;
    const std::string given = name;
    prepareName(name);
    short r;
    t_object *project = restrictedMode(flags) ? nullptr : event_getproject();
    if (project)
        r = project_object_locatefile(project, name, outpath, outtype, types, count, flags);
    else
        r = internalLookup(name, outpath, outtype, types, count, flags);
    if (r != 0)
        setName(name, given);
    return r;
}

short locatefile(char *name, short *outpath, short *binflag)
{
    if (!name)
        return 1;
    const std::string given = name;
    short p = 0;
    t_fourcc t = 0;
    char weak = 0;
    // Searches without a type filter and accepts weak entries as well, since the weak flag is not
    // examined here.
    if (xpcoll_filesearch(name, 0, &p, &t, nullptr, 0, &weak) == 0) {
        if (outpath)
            *outpath = p;
        if (binflag)
            *binflag = t == kPatcherBinary ? 1 : 0;
        return 0;
    }
    setName(name, given);
    if (g_collective_exclusive) {
        kiv_error("%s: can't find in collective", given.c_str());
        return 1;
    }
    // The default list is gone through completely before the search list. Only these two types are
    // accepted on disk, and aliases are not followed.
    const t_fourcc types[2] = {kPatcherBinary, kText};
    if (path_searchfilelist(path_getlist(PATHLIST_DEFAULT), name, &p, &t, types, 0, 2, 0) == 0 ||
        path_searchfilelist(path_getlist(PATHLIST_SEARCH), name, &p, &t, types, 0, 2, 0) == 0) {
        if (outpath)
            *outpath = p;
        if (binflag)
            *binflag = t == kPatcherBinary ? 1 : 0;
        return 0;
    }
    setName(name, given);
    return 1;
}

// Searches folders only, with no collectives, project or suffixes. No reset of the name is needed,
// because path_searchfilelist changes it only on a hit.
short locatefilelist(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, short count)
{
    if (!name)
        return 1;
    if (path_searchfilelist(path_getlist(PATHLIST_DEFAULT), name, outpath, outtype, types, 0, count, 0) == 0 ||
        path_searchfilelist(path_getlist(PATHLIST_SEARCH), name, outpath, outtype, types, 0, count, 0) == 0)
        return 0;
    return 1;
}

short locatefile_pathlist(t_pathlist *list, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                          short count)
{
    if (!name)
        return 1;
    const std::string given = name;
    if (path_searchpathname(name, outpath, outtype, types, 0, count) == 0)
        return 0;
    Found weak;
    if (collectiveSearch(name, outpath, outtype, types, count, weak))
        return 0;
    // Outside exclusive mode a file in the list wins over a weak entry. In exclusive mode the list
    // is not consulted, and the error is posted only when there is no weak entry either.
    if (!g_collective_exclusive) {
        if (path_searchfilelist(list, name, outpath, outtype, types, 0, count, 1) == 0)
            return 0;
        if (weak.set)
            return give(name, outpath, outtype, weak);
        setName(name, given);
        return 1;
    }
    if (weak.set)
        return give(name, outpath, outtype, weak);
    kiv_error("%s: no such file in collective", given.c_str());
    setName(name, given);
    return 1;
}

short locatefiletype(char *name, short *outpath, t_fourcc type, t_fourcc creator)
{
    if (!name)
        return 1;
    const std::string given = name;
    const t_fourcc types[1] = {type};
    // A type of 0 becomes an empty filter, which accepts any type.
    const short count = type ? 1 : 0;
    Found weak;
    // The creator is not part of the collective search; it restricts only files found in the
    // folders below.
    if (collectiveSearch(name, outpath, nullptr, types, count, weak))
        return 0;
    if (g_collective_exclusive) {
        if (weak.set)
            return give(name, outpath, nullptr, weak);
        // The name needs no reset here, because collectiveSearch has already restored it.
        return 1;
    }
    if (path_searchfilelist(path_getlist(PATHLIST_DEFAULT), name, outpath, nullptr, types, creator, count, 0) ==
            0 ||
        path_searchfilelist(path_getlist(PATHLIST_SEARCH), name, outpath, nullptr, types, creator, count, 0) == 0)
        return 0;
    if (weak.set)
        return give(name, outpath, nullptr, weak);
    setName(name, given);
    return 1;
}
