// The merge of a collective's entries with files of the same names on disk:
// the check that chooses an action per entry, the conflict counts, and the
// merge that writes the chosen versions (see collectivewrite.h).
#include <cstring>
#include <string>

#include "core/app/bundles_internal.h"
#include "core/app/collectivewrite_internal.h"
#include "kiv/project.h"
#include "kiv/attr.h"
#include "kiv/collectivewrite.h"
#include "kiv/datetime.h"
#include "kiv/fileops.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace {

// Settles, entry by entry, whether a collective's copy of a file or the copy on disk wins.
// xpcoll_initmerge looks the entries up on disk and stores the disk date, size, folder and an
// action in each; a caller may then change actions with xpcentry_setmergeaction; xpcoll_merge acts
// on those stored values without searching the disk again. So initmerge has to run first, and
// again if the disk files change. A MergeContext carries flags and folders through one run, while
// the conflict counts are cached in the collective until countsstale is set.
constexpr t_fourcc kBundle = KIV_FOURCC('i', 'L', 'a', 'X');
constexpr t_fourcc kPatcher = KIV_FOURCC('J', 'S', 'O', 'N');

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

bool nonEmpty(t_symbol *s) { return s && s->name[0]; }

template <typename F>
void eachEntry(t_xpcoll *x, F f)
{
    for (t_llelem *n = x && x->entries ? x->entries->head : nullptr; n; n = n->next)
        f(static_cast<t_xpcentry *>(n->thing));
}

t_xpcentry *mainEntry(t_xpcoll *x)
{
    t_xpcentry *found = nullptr;
    eachEntry(x, [&](t_xpcentry *e) {
        if (!found && (e->flags & XPCENTRY_FLAG_MAINPATCHER))
            found = e;
    });
    return found;
}

// State of one xpcoll_initmerge or xpcoll_merge call. A folder ID of 0 means not made or failed;
// the two Tried flags tell these apart, so a failure isn't tried again for every entry.
struct MergeContext {
    t_xpcoll *x = nullptr;
    t_object *client = nullptr;
    long flags = 0;
    t_symbol *name = nullptr;
    short base = 0;
    std::string folder;
    short device = 0;
    short devicefiles = 0;
    short discarded = 0;
    bool deviceTried = false;
    bool discardedTried = false;
    bool lowWithoutDisk = false;
    bool hasLow = false;
};

// The device folder (folder name in the base folder) and the device files
// folder (the merge's name inside it), made at most once per merge.
void makeDeviceFolders(MergeContext &c)
{
    if (c.deviceTried)
        return;
    c.deviceTried = true;
    // An empty folder name leaves both IDs at 0. There is then no discarded folder either, so
    // useCollective saves no copy of a disk file and refuses to replace one whose diskpath is
    // negative.
    if (c.folder.empty() || path_createfolder(c.base, c.folder.c_str(), &c.device) || !c.device) {
        c.device = 0;
        return;
    }
    if (!nonEmpty(c.name))
        c.devicefiles = c.device;
    else if (path_createfolder(c.device, c.name->name, &c.devicefiles))
        c.devicefiles = 0;
}

// "discarded/discarded_YYYY-MM-DD_hh-mm-ss" in the device files folder.
short makeDiscardedFolder(MergeContext &c)
{
    if (c.discardedTried)
        return c.discarded;
    c.discardedTried = true;
    makeDeviceFolders(c);
    short outer = 0;
    if (!c.devicefiles || path_createfolder(c.devicefiles, "discarded", &outer) || !outer)
        return 0;
    t_datetime d{};
    systime_datetime(&d);
    char name[64];
    std::snprintf(name, sizeof name, "discarded_%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", int(d.year), int(d.month),
                  int(d.day), int(d.hour), int(d.minute), int(d.second));
    if (path_createfolder(outer, name, &c.discarded))
        c.discarded = 0;
    return c.discarded;
}

// When no full path can be formed the bare name is returned, or an empty string for a null name.
// folderInside takes an empty path as not inside.
std::string pathName(short folder, const char *name)
{
    char out[MAX_PATH_CHARS];
    if (path_topotentialname(folder, name, out, 0))
        return name ? name : "";
    return out;
}

// Whether folder lies inside (or is) `outer`.
bool folderInside(short folder, short outer)
{
    std::string f = pathName(folder, nullptr), o = pathName(outer, nullptr);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    while (o.size() > 1 && o.back() == '/')
        o.pop_back();
    // The added slash keeps a sibling from matching: with o as "/a/set", "/a/set/x" is inside and
    // "/a/set2" is not.
    return !o.empty() && (f == o || f.rfind(o + "/", 0) == 0);
}

// Writes the collective's version of the entry as `name` into folder.
short writeEntry(t_xpcoll *x, t_xpcentry *e, short folder)
{
    if (e->type == kBundle)
        return xpcoll_writemachoextern(x, e, e->key ? e->key->name : e->filename->name, e->filename->name, folder, 1);
    return kiv::collwrite::entryReplaceFile(x, e, folder, e->filename->name);
}

void useCollective(MergeContext &c, t_xpcentry *e)
{
    t_xpcoll *x = c.x;
    const char *fname = e->filename->name;
    bool backedUp = false;
    // The disk file is copied away before anything is written over it, and the check ahead of
    // writeEntry relies on backedUp. The copy is made even when the destination chosen below turns
    // out to be another folder.
    if (e->diskpath < 0 && makeDiscardedFolder(c)) {
        if (e->type == kBundle) {
            backedUp = xpcoll_copymachoextern(nullptr, e, c.discarded) == 0;
        } else {
            const std::string from = pathName(e->diskpath, fname), to = pathName(c.discarded, fname);
            backedUp = path_copyfile(e->diskpath, fname, c.discarded, fname) == 0;
            if (backedUp)
                post("copied original disk file from %s to %s", from.c_str(), to.c_str());
            else
                kiv_error("error copying original disk file from %s to %s", from.c_str(), to.c_str());
        }
    }
    makeDeviceFolders(c);
    short dest = 0;
    // Without the flag an entry goes back to the folder of its disk file, or to the device files
    // folder if it has none. With the flag it goes to the device files folder, but a disk file
    // already somewhere inside that folder is replaced where it is, so no second copy appears
    // there.
    if (!(c.flags & XPCOLL_MERGE_DEVICEFOLDER))
        dest = e->diskpath ? e->diskpath : short(c.devicefiles);
    else
        dest = e->diskpath && c.devicefiles && folderInside(e->diskpath, c.devicefiles) ? e->diskpath
                                                                                          : c.devicefiles;
    const std::string target = pathName(dest, fname);
    if (!dest) {
        kiv_error("error writing file to %s", fname);
        return;
    }
    // A file on disk is only replaced once a copy of it was saved.
    if (dest == e->diskpath && e->diskpath < 0 && !backedUp) {
        kiv_error("error writing file to %s: the disk file could not be backed up first", target.c_str());
        return;
    }
    if (writeEntry(x, e, dest)) {
        kiv_error("error writing file to %s", target.c_str());
        return;
    }
    post("file written to %s", target.c_str());
    if (e->type == kPatcher)
        jpatcher_dopupdate(e->filename);
    if (t_object *project = event_getproject())
        // Written to disk for everyone: the project's item wants that copy.
        object_method(project, gensym("setfilewantsglobal"), e->filename, reinterpret_cast<void *>(t_ptr_int(1)));
}

void useDisk(MergeContext &c, t_xpcentry *e)
{
    t_xpcoll *x = c.x;
    if (e->type == kPatcher && c.client) {
        // The update must find the disk file, not this collective's entry.
        const long saved = x->flags;
        // xpcoll_fromname passes over hidden collectives. The old flags are put back whole instead
        // of clearing the bit, because the collective may have been hidden before.
        x->flags |= XPCOLL_FLAG_HIDDEN;
        object_method(c.client, gensym("classupdate"), e->filename);
        x->flags = saved;
    }
    // Here the disk file stays as it is, and the collective's losing version is what gets saved.
    // Without a discarded folder that version is not written out, and no error is given.
    if (!makeDiscardedFolder(c))
        return;
    const std::string target = pathName(c.discarded, e->filename->name);
    post("backing up file: %s", target.c_str());
    if (writeEntry(x, e, c.discarded))
        kiv_error("unable to open file for writing: %s", target.c_str());
}

void mergeEntry(MergeContext &c, t_xpcentry *e)
{
    if (!nonEmpty(e->filename) || kiv::collwrite::isBundlePiece(e->filename->name))
        return;
    if ((e->flags & XPCENTRY_FLAG_MAINPATCHER) && !(c.flags & XPCOLL_MERGE_MAINPATCHER))
        return;
    t_sysfile *f = nullptr;
    // Opened to prove that the entry can be read before any disk file is backed up or replaced;
    // nothing is read through f itself. While it is open it also holds a reference on the
    // collective.
    if (xpcoll_openentry(c.x, e, &f) || !f) {
        kiv_error("xpcentry_merge: can't open entry %s", e->filename->name);
        return;
    }
    // Entry names come from the file: one that would leave its folder is
    // never written anywhere.
    if (!kiv::bundles::safeRelative(e->filename->name, false)) {
        kiv_error("xpcentry_merge: %s is not a file name", e->filename->name);
    } else {
        switch (e->mergeaction) {
        case XPCENTRY_ACTION_UNKNOWN:
            bug("xpcentry_merge: mergeaction is unknown");
            break;
        case XPCENTRY_ACTION_USECOLLECTIVE:
            useCollective(c, e);
            break;
        case XPCENTRY_ACTION_USEDISK:
            useDisk(c, e);
            break;
        default:
            break;
        }
    }
    sysfile_close(f);
}

void checkEntry(MergeContext &c, t_xpcentry *e)
{
    if ((e->flags & XPCENTRY_FLAG_MAINPATCHER) && !(c.flags & XPCOLL_MERGE_MAINPATCHER)) {
        e->mergeaction = XPCENTRY_ACTION_SKIP;
        return;
    }
    const bool low = (e->flags & XPCENTRY_FLAG_LOWPRIORITY) != 0;
    if (low)
        c.hasLow = true;
    bool found = false;
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    // Pieces of bundles and unsafe names have no file of their own on disk.
    if (nonEmpty(e->filename) && !kiv::collwrite::isBundlePiece(e->filename->name) &&
        kiv::bundles::safeRelative(e->filename->name, false)) {
        std::snprintf(name, sizeof name, "%s", e->filename->name);
        t_fourcc type = 0;
        // A disk file counts as the entry's counterpart only if it is found outside collectives,
        // has the entry's type and has the same name apart from case. The search may change name,
        // hence the comparison afterwards.
        found = locatefile_extended_flags(name, &path, &type, &e->type, e->type ? 1 : 0, LOCATEFILE_NOCOLLECTIVES) ==
                    0 &&
                type == e->type && !strcasecmp(name, e->filename->name);
    }
    if (!found) {
        e->diskpath = 0;
        e->diskdate = 0;
        e->mergeaction = XPCENTRY_ACTION_USECOLLECTIVE;
        if (low)
            c.lowWithoutDisk = true;
    } else {
        t_atom_ulong created = 0, modified = 0, accessed = 0;
        t_ptr_size size = 0;
        path_getfiledatesandsize(name, path, &created, &modified, &accessed, &size);
        long byDefault = XPCENTRY_ACTION_USECOLLECTIVE;
        if (t_object *project = event_getproject())
            if (object_method(project, gensym("filewantsglobal"), e->filename))
                byDefault = XPCENTRY_ACTION_USEDISK;
        // A repeated check keeps the action chosen earlier as long as the disk file's date and
        // size match those stored in the entry. If either differs, that choice was about another
        // state of the file and is replaced: a low-priority entry is skipped, any other takes the
        // collective's copy unless the project wants the one on disk.
        const bool changed = modified != e->diskdate || t_int32(size) != e->disksize;
        e->diskdate = modified;
        e->disksize = t_int32(size);
        e->diskpath = path;
        if (changed)
            e->mergeaction = low ? long(XPCENTRY_ACTION_SKIP) : byDefault;
    }
    // Comes last because it overrides the choices above, a kept one included: with no disk copy
    // only the collective's can be used, and with equal copies there is nothing to do. States 2, 3
    // and 4 leave the action alone.
    switch (xpcentry_mergestate(e)) {
    case 1:
        e->mergeaction = XPCENTRY_ACTION_USECOLLECTIVE;
        break;
    case 5:
        e->mergeaction = XPCENTRY_ACTION_SKIP;
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// Compares the disk copy with the entry: 1 is no disk copy, 2 a newer entry, 3 a newer disk file,
// 4 equal dates but different sizes, 5 the same. A disk date of 500 against an entry date of 400
// gives 3 whatever the sizes. A bundle with equal dates is 5 without a look at the sizes. A null
// entry gives 1, so it is never a conflict.
long xpcentry_mergestate(t_xpcentry *e)
{
    if (!e || e->diskdate == 0)
        return 1;
    if (e->diskdate > e->moddate)
        return 3;
    if (e->moddate > e->diskdate)
        return 2;
    if (e->type == kBundle || e->disksize == e->size)
        return 5;
    return 4;
}

long xpcentry_isconflict(t_xpcentry *e)
{
    const long s = xpcentry_mergestate(e);
    return e && (s == 2 || s == 3 || s == 4);
}

long xpcentry_isunresolvedconflict(t_xpcentry *e)
{
    return xpcentry_isconflict(e) && e->mergeaction == XPCENTRY_ACTION_UNKNOWN;
}

long xpcentry_mergeaction(t_xpcentry *e) { return e ? e->mergeaction : 0; }

void xpcentry_setmergeaction(t_xpcentry *e, long action)
{
    if (!e)
        return;
    e->mergeaction = action;
    // The unresolved count depends on the action, so the cached counts are marked old here and
    // counted again when next asked for.
    if (e->owner)
        e->owner->countsstale = 1;
}

void xpcoll_dirtynumconflicts(t_xpcoll *x)
{
    if (x)
        x->countsstale = 1;
}

void xpcoll_updatenumconflicts(t_xpcoll *x)
{
    if (!x)
        return;
    long conflicts = 0, unresolved = 0;
    eachEntry(x, [&](t_xpcentry *e) {
        conflicts += xpcentry_isconflict(e);
        unresolved += xpcentry_isunresolvedconflict(e);
    });
    x->conflicts = conflicts;
    x->unresolvedconflicts = unresolved;
    x->countsstale = 0;
}

long xpcoll_numconflicts(t_xpcoll *x)
{
    if (!x)
        return 0;
    if (x->countsstale)
        xpcoll_updatenumconflicts(x);
    return x->conflicts;
}

long xpcoll_numunresolvedconflicts(t_xpcoll *x)
{
    if (!x)
        return 0;
    if (x->countsstale)
        xpcoll_updatenumconflicts(x);
    return x->unresolvedconflicts;
}

long xpcoll_nummergeaction(t_xpcoll *x, long action)
{
    long n = 0;
    eachEntry(x, [&](t_xpcentry *e) { n += e->mergeaction == action; });
    return n;
}

long xpcoll_nummergeactionusecollective(t_xpcoll *x)
{
    return xpcoll_nummergeaction(x, XPCENTRY_ACTION_USECOLLECTIVE);
}

long xpcoll_nummergeactionusedisk(t_xpcoll *x) { return xpcoll_nummergeaction(x, XPCENTRY_ACTION_USEDISK); }

long xpcoll_initmerge(t_xpcoll *x, long mergeflags)
{
    if (!x)
        return 0;
    MergeContext c;
    c.x = x;
    c.flags = mergeflags;
    t_xpcentry *m = mainEntry(x);
    c.name = m && nonEmpty(m->filename) ? m->filename : gensym("");
    x->countsstale = 1;
    eachEntry(x, [&](t_xpcentry *e) { checkEntry(c, e); });
    // Bit 0 says that a low-priority entry was checked, bit 1 that at least one of them has no
    // disk file. The second implies the first, so the result is 0, 1 or 3. A main patcher skipped
    // for want of its flag doesn't count.
    return (c.lowWithoutDisk ? 2 : 0) + (c.hasLow ? 1 : 0);
}

long xpcoll_merge(t_xpcoll *x, t_object *client, short basefolder, const char *foldername, long mergeflags)
{
    if (!x)
        return 0;
    MergeContext c;
    c.x = x;
    c.client = client;
    c.flags = mergeflags;
    c.base = basefolder;
    c.folder = foldername ? foldername : "";
    t_xpcentry *m = mainEntry(x);
    if (m && nonEmpty(m->filename))
        c.name = m->filename;
    // The name falls back from the main entry to the client's attributes and then to a unique
    // symbol, so the device files folder has a name of its own in each case.
    if (!nonEmpty(c.name) && client) {
        for (const char *attr : {"filename", "name", "title"}) {
            c.name = object_attr_getsym(client, gensym(attr));
            if (nonEmpty(c.name))
                break;
        }
    }
    if (!nonEmpty(c.name))
        c.name = symbol_unique();
    // Both become folders inside the base folder.
    if ((!c.folder.empty() && !kiv::bundles::safeRelative(c.folder, false)) ||
        !kiv::bundles::safeRelative(c.name->name, false)) {
        kiv_error("xpcoll_merge: %s/%s is not a folder name", c.folder.c_str(), c.name->name);
        return -1;
    }
    // mergeEntry opens and closes entries, and each close drops a reference. A count falling to 0
    // can free the collective, which must not happen while eachEntry is walking its list.
    kiv::collwrite::Hold hold(x);
    eachEntry(x, [&](t_xpcentry *e) { mergeEntry(c, e); });
    // Both IDs are set only if an entry needed the folders, so a merge that never asked for them
    // leaves the search path alone.
    if (c.device && c.devicefiles)
        path_addpath(c.devicefiles, 0, 0);
    return 0;
}

void xpcoll_addmergemethods(t_class *c)
{
    if (!c)
        return;
    class_addmethod(c, as_method(xpcoll_initmerge), "initmerge", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_merge), "merge", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_numconflicts), "numconflicts", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_numunresolvedconflicts), "numunresolvedconflicts", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_nummergeaction), "nummergeaction", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_nummergeactionusecollective), "nummergeactionusecollective", A_CANT, 0);
    class_addmethod(c, as_method(xpcoll_nummergeactionusedisk), "nummergeactionusedisk", A_CANT, 0);
}

} // extern "C"
