// Keeping a project folder organized by category, and consolidating its
// items into it or back onto the global search path. Main thread only.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jpatcherlib/projects/project_internal.h"
#include "core/files/pathtable_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/filekind.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace fs = std::filesystem;
using namespace kiv::project;
using kiv::objsys::as_method;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, and
// where char is signed the bytes of a non-ASCII name are negative.
std::string lowered(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Starting rfind at position 0 lets it match at the front and nowhere else, so the rest of the
// string is not scanned.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Folders that neither the organizing walk nor the move into the temporary folder may touch. The
// two prefixes are matched loosely, so "duplicates" itself and a dated "duplicates_..." folder are
// both left alone. Listing kConsolidateTemp here also keeps project_consolidate from trying to
// move the temporary folder into itself.
bool skippedFolder(const std::string &n)
{
    return n == ".git" || n == ".svn" || n == kDeletedItems || n == kConsolidateTemp || startsWith(n, "discarded") ||
           startsWith(n, "duplicates");
}

// ".kivproj" is looked for anywhere in the name, so "a.kivproj.bak" is skipped as well as
// "a.kivproj". This is what keeps the project file in the root while project_consolidate moves its
// neighbours aside.
bool skippedFile(const std::string &n)
{
    return n.empty() || n[0] == '.' || n == "openactions.txt" || n.find(".kivproj") != std::string::npos;
}

// The comparison is exact; a caller that wants to ignore letter case lowers the name first, as
// Organizer::run does.
bool isCategoryName(const std::string &n)
{
    for (const t_projectcategory *c : categories())
        if (c->name && n == c->name->name)
            return true;
    return false;
}

// Files and folders of a folder, links left alone (walks never follow them).
struct Entry {
    std::string name;
    bool folder;
};
// Returns a finished list, not a live iterator, so callers can rename and remove entries while
// looping over it. An error ends the listing early and what was gathered so far is returned
// without a sign of it.
std::vector<Entry> entriesOf(const fs::path &dir)
{
    std::vector<Entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status describes the link itself; status would report a link to a folder as a
        // folder and the walks would follow it.
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(st))
            out.push_back({it->path().filename().string(), true});
        else if (fs::is_regular_file(st))
            out.push_back({it->path().filename().string(), false});
    }
    return out;
}

// Decides whether moveFile may let one file replace another, so sizes that differ or a file that
// cannot be opened count as different.
bool sameContents(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    // file_size gives the largest unsigned value on failure. One failure therefore makes the sizes
    // differ, and two failures leave ec set.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    char ba[65536], bb[65536];
    for (;;) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, size_t(fa.gcount())) != 0)
            return false;
        // A read that reaches the end of the file comes up short and puts the stream in a failed
        // state, which ends the loop. With two equal files of 70000 bytes the first pass compares
        // 65536 bytes, the second compares 4464 and returns true.
        if (!fa || !fb)
            return true;
    }
}

// A rename that never replaces what is there.
bool moveNoReplace(const fs::path &from, const fs::path &to)
{
    // The kernel checks and renames in one step, so no file can appear at the target between the
    // two. On failure errno is left for the caller: moveToDeleted tells EEXIST from other errors
    // by it.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// "name", then "name 2.ext", "name 3.ext"... until one is free in dir.
fs::path freeName(const fs::path &dir, const std::string &name)
{
    std::error_code ec;
    fs::path p = dir / name;
    // Just the last extension is split off: a taken "a.txt" becomes "a 2.txt", and a taken
    // "x.tar.gz" becomes "x.tar 2.gz".
    const fs::path stem = fs::path(name).stem(), ext = fs::path(name).extension();
    // symlink_status makes a link whose target is gone count as taken. The answer holds only at
    // the moment of the check, so the move that follows must still refuse to replace.
    for (int n = 2; fs::exists(fs::symlink_status(p, ec)); ++n)
        p = dir / (stem.string() + " " + std::to_string(n) + ext.string());
    return p;
}

// Moves a leftover into the deleted-items folder: files under a free name,
// folders merged under their own name. Nothing that cannot be moved is lost:
// it stays where it was.
void moveToDeleted(const fs::path &item, bool folder, const fs::path &deleted)
{
    std::error_code ec;
    if (!folder) {
        // The free name can be taken by someone else before the rename. That shows as EEXIST and a
        // new name is tried, up to 1000 times; another error ends the attempt and leaves the file
        // in place.
        for (int tries = 0; tries < 1000; ++tries)
            if (moveNoReplace(item, freeName(deleted, item.filename().string())) || errno != EEXIST)
                return;
        return;
    }
    const std::vector<Entry> inside = entriesOf(item);
    // entriesOf leaves links out, so a folder holding nothing but links looks empty here.
    // fs::remove then fails because the folder is not really empty, and the links stay.
    if (inside.empty()) {
        fs::remove(item, ec);
        return;
    }
    fs::path target = deleted / item.filename();
    const fs::file_status st = fs::symlink_status(target, ec);
    // An existing folder of the same name is reused, which merges the two. If the name belongs to
    // something else, the folder gets a numbered name.
    if (fs::exists(st) && !fs::is_directory(st))
        target = freeName(deleted, item.filename().string());
    fs::create_directory(target, ec);
    // The new folder serves as the deleted-items folder for the next level, so files keep their
    // relative place below it.
    for (const Entry &e : inside)
        moveToDeleted(item / e.name, e.folder, target);
    fs::remove(item, ec); // only when emptied
}

// Anything but folders inside (links count: they are kept).
bool holdsFiles(const fs::path &dir)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (!fs::is_directory(it->symlink_status(ec)))
            return true;
    // A walk that ended in an error answers true. The caller deletes whole folder trees on a false
    // answer, so a folder that could not be read to the end must count as holding files.
    return ec.operator bool();
}

// Turns a folder id into a native path and leaves out untouched on failure. Trailing slashes are
// stripped because callers compare paths as text and use filename(), which is empty for "/a/b/"; a
// lone "/" is kept.
bool nativeFolder(short id, std::string &out)
{
    char name[MAX_PATH_CHARS], native[MAX_PATH_CHARS];
    if (!id || path_topathname(id, "", name) != 0 || path_nameconform(name, native, KIV_PATH_STYLE_NATIVE,
                                                                        KIV_PATH_TYPE_SYSTEM) != 0)
        return false;
    out = native;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

// The reverse of nativeFolder. Returns 0 when the path has no id, and callers take 0 as no folder.
short folderId(const fs::path &p)
{
    char canonical[MAX_PATH_CHARS], leaf[MAX_FILENAME_CHARS];
    short id = 0;
    if (path_fromsystempath(p.c_str(), canonical) != 0 || path_frompathname(canonical, &id, leaf) != 0)
        return 0;
    return id;
}

// The status of itemnameIsUnique is ignored; what counts is whether it filled in d, which
// otherwise stays null.
t_dataspec *itemNamed(t_project *x, const std::string &name)
{
    t_dataspec *d = nullptr;
    itemnameIsUnique(x, name.c_str(), &d);
    return d;
}

// The pointer is cleared with the object, so a second call on the same item does nothing.
void unwatchItem(t_dataspec *d)
{
    if (d && d->watcher) {
        object_free(d->watcher);
        d->watcher = nullptr;
    }
}

// Frees the watchers but keeps their entries in the array as nulls, so calling it repeatedly is
// harmless to the list.
void freeFolderWatchers(t_project *x)
{
    for (t_object *&w : x->folderwatchers)
        if (w) {
            object_free(w);
            w = nullptr;
        }
}

// One step decided while a folder is being listed and carried out once the listing is complete.
// The name is an entry directly inside the folder.
struct Plan {
    std::string name;
    fs::path folder;
    symbol *category = nullptr; // null: delete the emptied folder `name`
};

// The state of one organizing pass. run walks the tree and plans, then hands each plan to moveFile
// or deleteFolder; category folders are made directly under root, however deep the file was found.
struct Organizer {
    t_project *x;
    fs::path root;
    // The dated subfolder of "duplicates" that takes disabled copies. It is fixed for the whole
    // pass, so copies set aside in one pass land together.
    std::string duplicates;
    // When false, files that are not items of the project are left where they are.
    bool allFiles;

    // 1 when the folder holds nothing afterwards.
    long run(const fs::path &dir, const std::string &category, long &changed)
    {
        changed = 0;
        // Subfolders are handled during the loop, so their own moves are finished before this
        // level acts. This level's moves wait until its listing has been worked through.
        std::vector<Plan> plans;
        for (const Entry &e : entriesOf(dir)) {
            // The limit applies to the full path, and an entry over it is reported and passed by.
            // A folder skipped this way is not entered either.
            if ((dir / e.name).string().size() >= kNameMax) {
                object_error(x, "%s: name too long to organize", e.name.c_str());
                continue;
            }
            if (e.folder) {
                if (skippedFolder(e.name))
                    continue;
                long sub = 0;
                // The folder's own name is passed down as the category of the files directly in
                // it. A file in a category folder's subfolder "old" is therefore compared with
                // "old", and is planned to move up into the category folder.
                const long empty = run(dir / e.name, e.name, sub);
                changed |= sub;
                // Only folders that carry a category's name, in whatever letter case, are removed
                // when emptied. Other empty folders may be the user's and stay.
                if (empty && isCategoryName(lowered(e.name)))
                    plans.push_back({e.name, dir, nullptr});
                continue;
            }
            if (skippedFile(e.name))
                continue;
            t_dataspec *item = itemNamed(x, e.name);
            if (!allFiles && !item)
                continue;
            // An item's recorded kind wins over the one guessed from the file name, so a file
            // follows how the project classifies it.
            symbol *kind = item ? item->kind : nullptr;
            if (!kind)
                filekind_getname_fromfilename(e.name.c_str(), 0, &kind);
            t_projectcategory *cat = kind ? categoryForKind(kind) : nullptr;
            // Files without a category, and files already in the folder of their category, need no
            // move.
            if (!cat || !cat->name || category == cat->name->name)
                continue;
            plans.push_back({e.name, dir, cat->name});
        }
        // Planning a step counts as a change whether or not it then succeeds, so the caller
        // rebuilds the search path in both cases.
        if (!plans.empty())
            changed = 1;
        for (const Plan &p : plans)
            p.category ? moveFile(p) : deleteFolder(p);
        std::error_code ec;
        // A folder that cannot be read counts as not empty, which keeps the parent from planning
        // its removal.
        return fs::is_empty(dir, ec) && !ec ? 1 : 0;
    }

    void deleteFolder(const Plan &p)
    {
        std::error_code ec;
        // Emptiness is asked again because an earlier plan in the same list may just have moved a
        // file into this category folder.
        if (fs::is_empty(p.folder / p.name, ec))
            fs::remove(p.folder / p.name, ec);
    }

    void moveFile(const Plan &p)
    {
        std::error_code ec;
        t_dataspec *item = itemNamed(x, p.name);
        // The item's watcher goes before its file moves. A new one is set at the end for the
        // folder where the file ended up.
        unwatchItem(item);
        const fs::path from = p.folder / p.name;
        const fs::path g = root / p.category->name;
        fs::create_directory(g, ec);
        short watched = 0;
        // The name of the category folder is taken by something else, such as a file or a link, so
        // no move is attempted.
        if (!fs::is_directory(fs::symlink_status(g, ec))) {
            // The file stays; the item is watched wherever it is found.
            watched = folderId(p.folder);
        } else if (moveNoReplace(from, g / p.name)) {
            watched = folderId(g);
        } else if (sameContents(from, g / p.name)) {
            object_warn(x, "Multiple identical files named %s were found in the project folder. Merged to %s.",
                        p.name.c_str(), p.category->name);
            // Plain rename replaces the target. That loses nothing here because both files were
            // just found to have the same contents.
            if (std::rename(from.c_str(), (g / p.name).c_str()) == 0)
                watched = folderId(g);
        } else if (p.folder == root) {
            // A different file already holds the name in the category folder, and that one is
            // preferred. The root copy moves below "duplicates", which later walks skip, so it no
            // longer competes for the name.
            const fs::path d = root / "duplicates" / duplicates;
            fs::create_directories(d, ec);
            if (moveNoReplace(from, d / p.name)) {
                object_warn(x, "Multiple files named %s were found in the project folder. The copy in the root "
                               "was disabled to %s.",
                            p.name.c_str(), duplicates.c_str());
                watched = folderId(d);
            }
        } else {
            // Neither copy can be preferred when the clash comes from a subfolder, so both stay
            // and the user is told.
            object_bug(x, "Multiple files named %s were found in the project folder (this one in %s). Please "
                          "remove or rename any unused copies.",
                       p.name.c_str(), p.folder.c_str());
            watched = folderId(p.folder);
        }
        if (item) {
            item->folder = 0; // found again through the rebuilt cache
            watchItem(x, item, watched);
        }
    }
};

std::string duplicatesName()
{
    std::time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_year of 99 with a
    // tm_mon of 0 is written as 1999-01.
    std::snprintf(buf, sizeof buf, "duplicates_%.4u-%.2u-%.2u_%.2u-%.2u-%.2u", unsigned(t.tm_year + 1900),
                  unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
                  unsigned(t.tm_sec));
    return buf;
}

// False, with root untouched, when the project has no path yet or its folder does not turn into a
// native path.
bool projectRoot(t_project *x, fs::path &root)
{
    std::string native;
    if (!project_has_path(x) || !nativeFolder(project_getprojectfolder(x), native))
        return false;
    root = native;
    return true;
}

// ---- consolidation ----

template <typename F>
void eachItem(t_project *x, F f)
{
    for (int c = 0; c < kProjectCategories; ++c) {
        std::vector<t_dataspec *> items = x->categories[c]; // a copy: reopening may edit the list
        // Items are visited from the back of each list. Because the loop runs over a copy, an item
        // released by an earlier call is still visited; a callback that can release items must not
        // use this loop directly.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            f(*it, c);
    }
}

// Compares pointers without following them, so it can be asked about an item that may already have
// been freed.
bool listed(t_project *x, const t_dataspec *d)
{
    for (int c = 0; c < kProjectCategories; ++c)
        if (std::find(x->categories[c].begin(), x->categories[c].end(), d) != x->categories[c].end())
            return true;
    return false;
}

// Items whose patcher belongs to a running device are neither closed nor moved during
// consolidation.
bool keptOpen(t_project *x, t_dataspec *d) { return x->devicepatcher && d->deviceobject; }

void reopenLater(t_project *x, t_dataspec *d)
{
    // The mark is set only on items whose patcher project_consolidate closed. Clearing it here
    // makes the reopening happen once.
    if (!d->consolidatemark)
        return;
    d->consolidatemark = 0;
    t_atom a[3];
    atom_setobj(a, x);
    // The call runs later, when the project may be gone and its address used again. The serial
    // number lets isLive tell the two apart. The item travels by name for the same reason: its
    // pointer may not last until then.
    atom_setlong(a + 1, t_atom_long(x->serial));
    atom_setsym(a + 2, d->name);
    defer_low(nullptr,
              as_method(+[](t_object *, symbol *, short ac, t_atom *av) {
                  if (ac < 3)
                      return;
                  auto *p = static_cast<t_project *>(atom_getobj(av));
                  if (!isLive(p, uint64_t(atom_getlong(av + 1))))
                      return;
                  if (t_dataspec *item = itemNamed(p, atom_getsym(av + 2)->name))
                      openDataspec(p, item);
              }),
              nullptr, 3, a);
}

// The added slash stops "/p/temp" from claiming "/p/temp2/a". This is a comparison of text; links
// and ".." are not resolved.
bool insideFolder(const fs::path &file, const fs::path &folder)
{
    const std::string f = file.string(), d = folder.string() + "/";
    return f.compare(0, d.size(), d) == 0;
}

// Puts the item's file (in `from`) into its category folder; 0 when no
// category folder was reached.
short intoCategory(const fs::path &root, t_dataspec *d, int c, const fs::path &from, bool move)
{
    std::error_code ec;
    const fs::path g = root / categories()[size_t(c)]->name->name;
    fs::create_directory(g, ec);
    if (!fs::is_directory(fs::symlink_status(g, ec)))
        return 0;
    const fs::path to = g / d->name->name;
    // The file is already where it belongs, and moving or copying it onto itself would fail.
    if (from == to)
        return folderId(g);
    // Neither way replaces an existing file: the rename refuses, and copy_options::none makes the
    // copy report an error. A taken name therefore gives 0.
    bool ok = move ? moveNoReplace(from, to)
                   : fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
    return ok ? folderId(g) : 0;
}

// Only a project's own folder is rearranged: one named like the project, as
// an unpacked project's is, and never home or a user folder such as
// Downloads that a project file was merely saved into. Says why not.
bool ownFolder(t_project *x, const fs::path &root, const char *what)
{
    char expected[MAX_FILENAME_CHARS];
    project_getprojectfoldername(x, expected, sizeof expected);
    std::error_code ec;
    for (const std::string &mine : kiv::pathtable::userFolders())
        if (fs::equivalent(root, mine, ec)) {
            object_warn(x, "%s: not %s: %s is a folder of the user's own", x->name->name, what, root.c_str());
            return false;
        }
    // Relies on nativeFolder having removed the trailing slash; with one left, filename() would be
    // empty and would not match.
    if (root.filename() != expected) {
        object_warn(x, "%s: not %s: %s is not the project's own folder (one named %s)", x->name->name, what,
                    root.c_str(), expected);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

long project_organize(t_project *x, long allfiles)
{
    fs::path root;
    if (!x || !projectRoot(x, root))
        return 0;
    if (!ownFolder(x, root, "organized")) {
        freeFolderWatchers(x);
        return 0;
    }
    // The watchers are dropped before the pass so that its own renames do not reach them.
    // watchFolders sets them up again at the end, after the search path has been rebuilt.
    freeFolderWatchers(x);
    long changed = 0;
    project_do_organize(x, folderId(root), x->name->name, &changed, duplicatesName().c_str(), allfiles);
    if (changed)
        project_searchpath_rebuild(x);
    watchFolders(x);
    return changed;
}

long project_do_organize(t_project *x, short folder, const char *category, long *changed, const char *duplicates,
                         long allfiles)
{
    // Cleared before the checks, so a caller reads 0 after an early return too.
    if (changed)
        *changed = 0;
    fs::path root;
    std::string dir;
    if (!x || (!allfiles && !project_has_path(x)) || !projectRoot(x, root) || !nativeFolder(folder, dir) ||
        !fs::is_directory(dir) || !ownFolder(x, root, "organized"))
        return 0;
    // Without a given name for the duplicates folder one is made from the current time. A missing
    // category becomes an empty string.
    Organizer o{x, root, duplicates ? duplicates : duplicatesName(), allfiles != 0};
    long ch = 0;
    const long empty = o.run(dir, category ? category : "", ch);
    if (changed)
        *changed = ch;
    return empty;
}

// Brings the folder watchers in line with the autoorganize setting: on runs a pass, which watches
// again, and off drops them. project_consolidate uses both sides to pause and resume.
void project_organize_setup(t_project *x, long allfiles)
{
    if (!x)
        return;
    if (x->autoorganize)
        project_organize(x, allfiles);
    else
        freeFolderWatchers(x);
}

long project_consolidate(t_project *x, long consolidate, long snapshot)
{
    // A snapshot is handed on before anything is closed or moved, and the consolidate argument has
    // no effect on it.
    if (snapshot)
        return project_snapshot(x);
    fs::path root;
    if (!x || !projectRoot(x, root) || !ownFolder(x, root, "consolidated"))
        return 0;
    // Close what is open; one that will not close stops everything before
    // anything moved.
    bool refused = false;
    eachItem(x, [&](t_dataspec *d, int) {
        if (refused)
            return;
        if (d->openpatcher && !keptOpen(x, d)) {
            t_object *p = d->openpatcher;
            object_method(p, S("wclose"));
            if (d->openpatcher == p) { // still there: its "free" never came
                refused = true;
                return;
            }
            // Remembers that this patcher was open, so reopenLater can bring it back once its file
            // has its new place.
            d->consolidatemark = 1;
        }
    });
    if (refused)
        return 0; // nothing moved: every watcher still holds
    // A patcher may have been saved on closing, or on disk since its
    // dependencies were read: what it names now is what gets consolidated.
    std::vector<t_dataspec *> patchers;
    eachItem(x, [&](t_dataspec *d, int) {
        if (specIsPatcher(d))
            patchers.push_back(d);
    });
    for (t_dataspec *d : patchers)
        if (listed(x, d)) // an earlier re-read may have released it
            project_update_dependencies_forspec(x, d);
    // Watchers are released before the files start to move. Items whose file reaches a folder get
    // a new one further down.
    eachItem(x, [](t_dataspec *d, int) { unwatchItem(d); });
    const char organizing = x->autoorganize;
    // Auto-organizing is paused by clearing the setting and running the setup, which frees the
    // folder watchers. Otherwise a watcher could react to the half-moved folder.
    if (organizing) {
        x->autoorganize = 0;
        project_organize_setup(x, 0);
    }
    std::error_code ec;
    const fs::path temp = root / kConsolidateTemp;
    fs::create_directory(temp, ec);
    // The list is completed before the first move. Everything not skipped then goes into the
    // temporary folder, so what comes back to the root is what the items still use. An entry that
    // cannot be moved stays in the root.
    std::vector<Entry> planned;
    for (const Entry &e : entriesOf(root))
        if (e.folder ? !skippedFolder(e.name) : !skippedFile(e.name))
            planned.push_back(e);
    for (const Entry &e : planned)
        moveNoReplace(root / e.name, temp / e.name);

    if (consolidate) {
        // The cache still knows the places from before the move; without a rebuild the lookups
        // below would answer with folders the files have left.
        project_searchpath_rebuild(x);
        eachItem(x, [&](t_dataspec *d, int c) {
            if (keptOpen(x, d))
                return;
            char name[MAX_PATH_CHARS];
            short path = 0;
            long local = d->local;
            std::string found;
            if (locateDataspec(x, d, name, &path, &local) != 0 || !nativeFolder(path, found))
                return;
            const fs::path file = fs::path(found) / name;
            // A file from the temporary folder belongs to the project and is moved. One found
            // elsewhere is copied, so its original stays for whatever else uses it.
            const bool inTemp = fs::path(found) == temp || insideFolder(file, temp);
            if (short g = intoCategory(root, d, c, file, inTemp)) {
                watchItem(x, d, g);
                reopenLater(x, d);
            }
            d->local = 1;
            d->localchanged = 0;
            // Zero means the folder is not known, so the next lookup asks the rebuilt cache.
            d->folder = 0;
        });
    } else {
        // Nothing in the project folder may be found through the project.
        std::vector<t_pathslot *> selfSlots;
        // Only slots that were enabled are noted, so that switching them back on later does not
        // enable one that had been off.
        for (t_pathslot *s : *x->searchpath)
            if (s->self && s->enabled) {
                s->enabled = 0;
                selfSlots.push_back(s);
            }
        project_searchpath_rebuild(x);
        const short tempId = folderId(temp);
        // Nor through the default folder, which may be the project's.
        const short savedDefault = path_getdefault(), savedRecursive = path_getdefaultrecursive();
        // The default folder is replaced by the application's for the duration of the search. It
        // is a global setting, so it must be put back below before anything else depends on it.
        if (const short app = path_getapppath())
            path_setdefault(app, 0);
        eachItem(x, [&](t_dataspec *d, int c) {
            if (keptOpen(x, d))
                return;
            char name[MAX_PATH_CHARS];
            std::snprintf(name, sizeof name, "%s", d->name->name);
            short path = 0;
            t_fourcc type = 0;
            long scope = 0;
            short reached = 0;
            // Found without the project's help: the item uses that file, and the project's copy
            // stays in the temporary folder as a leftover.
            if (project_locatefile_flags(&x->ob, name, &path, &type, nullptr, 0, &scope, 0) == 0) {
                d->local = scope;
                d->folder = 0;
                // Not found elsewhere, so the copy in the temporary folder is the one the item
                // needs, and it goes back into its category folder.
                reached = path;
            } else if (tempId && path_resolvefile_recursive(name, tempId, &path) == 0) {
                std::string found;
                if (nativeFolder(path, found)) {
                    const fs::path file = fs::path(found) / d->name->name;
                    // The file is copied first and the temporary one removed only after the copy
                    // reached the category folder, so a failed copy keeps the original.
                    if ((reached = intoCategory(root, d, c, file, false)) != 0)
                        fs::remove(file, ec);
                }
                d->folder = 0;
            }
            if (reached) {
                watchItem(x, d, reached);
                reopenLater(x, d);
                d->localchanged = 0;
            }
        });
        if (savedDefault)
            path_setdefault(savedDefault, savedRecursive);
        for (t_pathslot *s : selfSlots)
            s->enabled = 1;
    }
    // Leftovers go to the deleted items under free names; the temporary
    // folder goes only once nothing is left in it.
    if (x->fastpathcache)
        project_searchpath_rebuild(x);
    std::vector<Entry> left;
    for (const Entry &e : entriesOf(temp)) {
        // A tree of nothing but folders is removed whole. Anything holding a file or a link joins
        // the list for the deleted items.
        if (e.folder && !holdsFiles(temp / e.name))
            fs::remove_all(temp / e.name, ec); // folders only: nothing of the project is lost
        else
            left.push_back(e);
    }
    if (!left.empty()) {
        const fs::path deleted = root / kDeletedItems;
        fs::create_directory(deleted, ec);
        // If the deleted-items name is taken by something other than a folder, the leftovers stay
        // in the temporary folder and the message below reports it.
        if (fs::is_directory(fs::symlink_status(deleted, ec)))
            for (const Entry &e : left)
                moveToDeleted(temp / e.name, e.folder, deleted);
    }
    if (fs::is_empty(temp, ec))
        fs::remove(temp, ec);
    else
        object_error(x, "%s: could not empty %s; its contents are kept", x->name->name, kConsolidateTemp);
    // The leftovers and the temporary folder have moved since the last rebuild, so the cache is
    // built once more from the final layout.
    project_searchpath_rebuild(x);
    // A device's own patcher stays open: it learns where its files are now.
    eachItem(x, [&](t_dataspec *d, int) {
        if (d->deviceobject && d->openpatcher) {
            // The event context carries the project during the call, which is where
            // event_getproject looks for it. Begin and end must stay paired around the method
            // call.
            eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, &x->ob);
            object_method(d->deviceobject, S("updatepathids"));
            eventcontext_end();
        }
    });
    if (organizing) {
        // Resuming runs a full organizing pass and sets up the folder watchers that the pause had
        // freed.
        x->autoorganize = 1;
        project_organize_setup(x, 0);
    }
    scheduleUpdate(x);
    return 0;
}

} // extern "C"

namespace kiv::project {

// The three messages share project_consolidate and differ in its two flags; with the last one set
// the call becomes a snapshot.
void addOrganizeMethods(t_class *c)
{
    class_addmethod(c, as_method(+[](t_project *x) { project_consolidate(x, 1, 0); }), "consolidate", 0);
    class_addmethod(c, as_method(+[](t_project *x) { project_consolidate(x, 0, 0); }), "deconsolidate", 0);
    class_addmethod(c, as_method(+[](t_project *x) { project_consolidate(x, 1, 1); }), "snapshot", 0);
}

} // namespace kiv::project
