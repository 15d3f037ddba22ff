// Keeping a project in step with the disk and with its patchers: folder and
// item watchers, the implicit items read from each patcher file's dependency
// cache, category folders and the file-usage messages. Main thread only.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/filewatcher.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::project;
using kiv::objsys::as_method;

namespace {

// The watched folders, in slot order; "externals" is not watched.
constexpr const char *kWatchedFolders[6] = {nullptr, "patchers", "media", "data", "code", "other"};

// A null string comes back empty. The cast keeps tolower defined for bytes above 127, which are
// negative where char is signed.
std::string lowered(const char *s)
{
    std::string out = s ? s : "";
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A name that stays inside the folder it is joined to.
bool plainName(const char *name)
{
    // "." and ".." need their own tests because they hold no slash, while "../a" already fails on
    // its slash. The length must stay below the limit so that the terminating zero still fits.
    if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strchr(name, '/') == nullptr && std::strlen(name) < MAX_FILENAME_CHARS;
}

// Takes the pointer out of the list but does not free the item. A negative index stands for a kind
// without a category and leaves everything as it is.
void lockedErase(t_project *x, int ci, t_dataspec *item)
{
    if (ci < 0)
        return;
    std::unique_lock lk(*x->lock);
    auto &list = x->categories[ci];
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// An empty parents list is deleted and set to null, so code that tests the pointer, as
// releaseUnneeded does, sees an item nobody needs as having no list at all.
void removeParent(t_project *x, t_dataspec *item, t_dataspec *parent)
{
    if (!item->parents)
        return;
    std::unique_lock lk(*x->lock);
    auto &p = *item->parents;
    p.erase(std::remove(p.begin(), p.end(), parent), p.end());
    if (p.empty()) {
        delete item->parents;
        item->parents = nullptr;
    }
}

// Walks a copy of each category, last item first, so fn may release the item it is handed. If fn
// can release other items, the copy may still hold their pointers, and the callback must ask
// stillListed before it touches one.
void forEachItem(t_project *x, const std::function<void(t_dataspec *)> &fn)
{
    if (!x->categories)
        return;
    for (int c = 0; c < kProjectCategories; ++c) {
        std::vector<t_dataspec *> snapshot = x->categories[c];
        for (size_t i = snapshot.size(); i-- > 0;)
            fn(snapshot[i]);
    }
}

// Compares pointers without reading through item, so it can be asked about an item that has
// already been freed.
bool stillListed(t_project *x, const t_dataspec *item)
{
    for (int c = 0; c < kProjectCategories; ++c)
        if (std::find(x->categories[c].begin(), x->categories[c].end(), item) != x->categories[c].end())
            return true;
    return false;
}

// Takes the item out of its list and out of every parents list, then
// releases it.
void releaseItem(t_project *x, t_dataspec *item)
{
    // The list is found through the item's kind, so kind must still match the category the item is
    // listed in. The item leaves its list first, which keeps the walk below from visiting it.
    lockedErase(x, categoryIndex(categoryForKind(item->kind)), item);
    // Has to come before the free: otherwise other items would keep a dangling pointer in their
    // parents lists.
    forEachItem(x, [&](t_dataspec *d) { removeParent(x, d, item); });
    freeDataspec(x, item);
}

// Releases every implicit item that no chain of parents ties to an explicit
// one: items that only needed each other go too.
void releaseUnneeded(t_project *x)
{
    std::vector<t_dataspec *> all;
    forEachItem(x, [&](t_dataspec *d) { all.push_back(d); });
    std::vector<t_dataspec *> kept;
    for (t_dataspec *d : all)
        if (d->isexplicit)
            kept.push_back(d);
    // Repeats until a pass adds nothing. Say A is explicit, B has parent A, C has parent B, and D
    // and E name each other: B and C join kept, in one pass or two depending on their order, while
    // D and E never do and are released.
    for (bool grew = true; grew;) {
        grew = false;
        for (t_dataspec *d : all) {
            if (!d->parents || std::find(kept.begin(), kept.end(), d) != kept.end())
                continue;
            for (t_dataspec *p : *d->parents)
                if (std::find(kept.begin(), kept.end(), p) != kept.end()) {
                    kept.push_back(d);
                    grew = true;
                    break;
                }
        }
    }
    // Releasing starts after kept is complete, because releaseItem edits the parents lists that
    // the loop above reads.
    for (t_dataspec *d : all)
        if (std::find(kept.begin(), kept.end(), d) == kept.end())
            releaseItem(x, d);
}

// Every implicit item goes and no item keeps a dependency list.
void dropImplicitItems(t_project *x)
{
    forEachItem(x, [&](t_dataspec *d) {
        if (!d->isexplicit)
            releaseItem(x, d);
    });
    // Explicit items survive the first pass and may still list other explicit items as parents, so
    // the remaining lists are cleared here.
    forEachItem(x, [&](t_dataspec *d) {
        std::unique_lock lk(*x->lock);
        delete d->parents;
        d->parents = nullptr;
    });
}

// The file watchers' owner method: copies the name first, since the watcher
// that reports may be freed on the way.
void m_filechanged(t_project *x, const char *filename, short path)
{
    const std::string name = filename ? filename : "";
    // A name means one item's file was reported, and only that item is refreshed. An empty name
    // falls through to a rescan of the whole project.
    if (!name.empty()) {
        t_dataspec *item = nullptr;
        itemnameIsUnique(x, name.c_str(), &item);
        if (!item)
            return;
        char found[MAX_PATH_CHARS] = "";
        short at = 0;
        long local = item->local;
        if (locateDataspec(x, item, found, &at, &local) != 0) {
            // A file that can't be located is still announced, under the item's own name and with
            // path 0.
            std::snprintf(found, sizeof found, "%s", item->name->name);
            at = 0;
        }
        // The name and path were copied to locals above because this call can release items. The
        // notification below then has no need to read the item.
        project_update_dependencies_forspec(x, item);
        t_projectitemlocation loc{found, at};
        object_notify(x, S("modified"), &loc);
        scheduleUpdate(x);
        return;
    }
    if (x->autoorganize && project_organize(x, 0))
        return; // it rebuilt the cache and restarted the watchers
    // The folder watchers stay stopped while the cache and the items are brought up to date, and
    // start again as the last step.
    project_filewatchers_stop(x);
    project_searchpath_rebuild(x);
    updateDataspecs(x);
    // The project watches the file of every item it can locate.
    forEachItem(x, [&](t_dataspec *d) {
        // Items that already have a watcher keep it; this picks up those whose file has just
        // turned up.
        if (!d->missing && !d->watcher)
            project_watch_dataspec(x, d);
    });
    forEachItem(x, [&](t_dataspec *d) {
        // An earlier device's answer may have released this item.
        if (!stillListed(x, d) || !d->deviceobject || !d->openpatcher)
            return;
        eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, &x->ob);
        object_method(d->deviceobject, S("updatepathids"));
        eventcontext_end();
    });
    // Besides restarting, this creates watchers for project folders that have appeared and frees
    // those of folders that are gone.
    project_filewatchers_start(x);
}

// Frees every watcher the project holds, but keeps the items. The pointers are nulled so that a
// later watch request makes a new watcher instead of freeing the old one twice.
void m_releaseresources(t_project *x)
{
    project_filewatchers_free(x);
    forEachItem(x, [&](t_dataspec *d) {
        if (d->watcher)
            object_free(d->watcher);
        d->watcher = nullptr;
    });
}

// ---- file usage ----

void addfiletype(t_project *x, long flags, symbol *name, short path)
{
    if (!name || !name->name[0])
        return;
    // The category follows from the file's kind as found on disk. Files whose kind has no category
    // are ignored.
    symbol *kind = nullptr;
    filekind_getname(name->name, path, &kind);
    t_projectcategory *cat = categoryForKind(kind);
    if (flags & 1)
        return;
    if (!cat)
        return;
    // Asking for the folder creates it if it isn't there yet. A file of the same name already in
    // it is left alone, not overwritten.
    const short folder = project_getpathforcategory(x, cat);
    if (folder && !path_exists(folder, name->name))
        project_copylocalfile(x, cat, name->name, path, nullptr);
}

void m_addfile(t_project *x, t_atom_long flags, symbol *name, t_atom_long path)
{
    addfiletype(x, long(flags), name, short(path));
}

void m_addfiletype(t_project *x, t_atom_long flags, symbol *name, t_atom_long path, symbol *)
{
    addfiletype(x, long(flags), name, short(path));
}

// This message carries no path, so the file is looked up first, and a name that can't be located
// is dropped.
void m_addfilename(t_project *x, t_atom_long flags, symbol *name)
{
    if (!name || !name->name[0] || std::strlen(name->name) >= MAX_PATH_CHARS)
        return;
    // The lookup gets a writable copy, since a symbol's text is shared by everyone who uses that
    // symbol.
    char copy[MAX_PATH_CHARS];
    std::snprintf(copy, sizeof copy, "%s", name->name);
    short found = 0;
    t_fourcc type = 0;
    long scope = 0;
    if (project_locatefile_flags(&x->ob, copy, &found, &type, nullptr, 0, &scope, 0) == 0)
        addfiletype(x, long(flags), name, found);
}

// ---- the file collector handed to the dependency list ----

struct t_project_cx {
    // The object header has to be the first field, because the object system treats a pointer to
    // this struct as a t_object.
    t_object ob;
    t_object *owner;
    t_object *list;
};

// Stays null until makeCxClass has registered the class; cx_new depends on it.
t_class *s_cxclass = nullptr;

// Both pointers are borrowed: the class is registered without a free method, so neither is
// released along with the collector.
void *cx_new(t_object *owner, t_object *list)
{
    auto *x = static_cast<t_project_cx *>(object_alloc(s_cxclass));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->list = list;
    return x;
}

// Passes a message on to the list with the same arguments. Without a list the message is dropped,
// and any result is ignored.
void cx_forward(t_project_cx *x, const char *msg, long ac, t_atom *av)
{
    if (x->list)
        object_method_typed(x->list, S(msg), ac, av, nullptr);
}

void cx_addfile(t_project_cx *x, t_atom_long flags, symbol *name, t_atom_long path)
{
    t_atom a[3];
    atom_setlong(a, flags);
    atom_setsym(a + 1, name);
    atom_setlong(a + 2, path);
    cx_forward(x, "addfile", 3, a);
}

// The atoms must keep the order of the registered signature: flags, name, path, type.
void cx_addfiletype(t_project_cx *x, t_atom_long flags, symbol *name, t_atom_long path, symbol *type)
{
    t_atom a[4];
    atom_setlong(a, flags);
    atom_setsym(a + 1, name);
    atom_setlong(a + 2, path);
    atom_setsym(a + 3, type);
    cx_forward(x, "addfiletype", 4, a);
}

void cx_addfilename(t_project_cx *x, t_atom_long flags, symbol *name)
{
    t_atom a[2];
    atom_setlong(a, flags);
    atom_setsym(a + 1, name);
    cx_forward(x, "addfilename", 2, a);
}

// Accepted and ignored, so that a sender of copyfolder or makefolder finds a method here while
// nothing is created or copied.
void cx_nothing2(t_project_cx *, symbol *, t_atom_long) {}
void cx_nothing1(t_project_cx *, symbol *) {}

// Can be called again without harm: once the class is stored, later calls return at once. The
// pointer is stored after registration, so a failed class_new leaves it null and the next call
// tries again.
void makeCxClass()
{
    if (s_cxclass)
        return;
    t_class *c = class_new("project_cx", as_method(cx_new), nullptr, long(sizeof(t_project_cx)), nullptr, A_CANT, 0);
    if (!c)
        return;
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(cx_addfile), "addfile", A_LONG, A_SYM, A_LONG, 0);
    class_addmethod(c, M(cx_addfiletype), "addfiletype", A_LONG, A_SYM, A_LONG, A_SYM, 0);
    class_addmethod(c, M(cx_addfilename), "addfilename", A_LONG, A_SYM, 0);
    // Shares the handler above, so the list receives this message as "addfilename" too.
    class_addmethod(c, M(cx_addfilename), "addpathname", A_LONG, A_SYM, 0);
    class_addmethod(c, M(cx_nothing2), "copyfolder", A_SYM, A_LONG, 0);
    class_addmethod(c, M(cx_nothing1), "makefolder", A_SYM, 0);
    class_register(CLASS_NOBOX, c);
    s_cxclass = c;
}

// ---- dependencies ----

symbol *kindOfCacheEntry(symbol *name, symbol *type)
{
    // Taken from the last dot, with the dot kept: "a.b.TXT" gives ".txt" after lowering. A name
    // without a dot has no suffix to go by and yields a null kind.
    const char *dot = std::strrchr(name->name, '.');
    if (!dot)
        return nullptr;
    symbol *kind = nullptr;
    if (filekind_suffixtokindname(S(lowered(dot).c_str()), type ? type : S(""), &kind) != 0)
        return nullptr;
    return kind;
}

// One element of a dependency cache; answers the item when it is new. A
// file the project's cache misses is looked for in its folders on disk
// first: a patcher saved with a new abstraction beside it names a file
// whose folder's watcher has not reported yet.
t_dataspec *readCacheEntry(t_project *x, t_dataspec *parent, t_dictionary *entry)
{
    symbol *name = project_dictionary_getconformedsym(entry, S("name"));
    // A cache names files, never paths: anything else could leave the folder.
    if (!name || !plainName(name->name))
        return nullptr;
    symbol *type = nullptr;
    if (dictionary_getsym(entry, S("type"), &type) != KERNEL_ERR_NONE)
        type = nullptr;
    symbol *kind = kindOfCacheEntry(name, type);
    short boot = 0;
    // Without a bootpath entry boot stays 0 and the fallback searches below are skipped. With an
    // entry that can't be resolved, the parent's folder is used instead.
    if (dictionary_hasentry(entry, S("bootpath"))) {
        symbol *bootpath = project_dictionary_getconformedsym(entry, S("bootpath"));
        char file[MAX_PATH_CHARS] = "";
        if (!bootpath || std::strlen(bootpath->name) >= MAX_PATH_CHARS ||
            path_frompathname(bootpath->name, &boot, file) != 0)
            boot = 0;
        if (!boot)
            boot = parent->folder;
    }
    t_dataspec *item = nullptr;
    itemnameIsUnique(x, name->name, &item);
    if (item == parent)
        return nullptr; // a patcher that names itself depends on nothing new
    char found[MAX_PATH_CHARS] = "";
    short at = 0;
    t_dataspec *fresh = nullptr;
    if (!item) {
        // The kind is passed in just for patchers. The new item takes over its parent's local flag
        // and is not listed in a category until the end of this function.
        item = createDataspec(x, name, kind == S("patcher") ? kind : nullptr, 0, parent->local, 0, 0);
        if (!item)
            return nullptr;
        // Retries the search. On success it clears missing and takes the kind from the file
        // actually found, which may differ from what the cache entry suggested.
        auto locateAgain = [&] {
            long local = item->local;
            if (locateDataspec(x, item, found, &at, &local) != 0)
                return;
            item->missing = 0;
            symbol *k = nullptr;
            if (filekind_getname(found, at, &k) == 0 && k)
                item->kind = k;
        };
        // The retries go from near to far: first the project folder that holds the name is listed
        // again, then the boot folder is tried, and that only if the item is still missing.
        if (item->missing && relistFolderHolding(x, name->name))
            locateAgain();
        if (item->missing && boot) {
            item->folder = boot;
            locateAgain();
        }
        item->localchanged = 0;
        fresh = item;
    } else {
        // The old kind and its category are noted before anything changes, since the item can
        // later be erased only from the list it was filed under.
        symbol *oldkind = item->kind;
        const long oldmissing = item->missing;
        const int oldci = categoryIndex(categoryForKind(oldkind));
        long local = item->local;
        long missing = locateDataspec(x, item, found, &at, &local) != 0;
        if (missing && relistFolderHolding(x, item->name->name)) {
            local = item->local;
            missing = locateDataspec(x, item, found, &at, &local) != 0;
        }
        if (missing && boot) {
            item->folder = boot;
            local = item->local;
            missing = locateDataspec(x, item, found, &at, &local) != 0;
            if (!missing)
                item->folder = at;
        }
        if (!missing) {
            symbol *k = nullptr;
            if (filekind_getname(found, at, &k) == 0 && k)
                item->kind = k;
        }
        item->missing = missing;
        // Category lists are filed by kind, so a changed item is taken out under its old category
        // and added again under the new one.
        if (missing != oldmissing || item->kind != oldkind) {
            lockedErase(x, oldci, item);
            if (addDataspec(x, item) != 0) {
                // No category takes the new kind: it keeps its old place.
                item->kind = oldkind;
                addDataspec(x, item);
            }
        }
    }
    {
        // The lock covers both making the list and adding to it, and is released at the end of
        // this block, before the new item is added to its category.
        std::unique_lock lk(*x->lock);
        if (!item->parents)
            item->parents = new std::vector<t_dataspec *>();
        // Listed once however often the cache names it, so one re-read
        // takes it out again.
        if (std::find(item->parents->begin(), item->parents->end(), parent) == item->parents->end())
            item->parents->push_back(parent);
    }
    // The parent is recorded before the item is listed, so a new implicit item does not appear in
    // a category without a parent.
    if (fresh && addDataspec(x, fresh) != 0) {
        kiv_error("project: error adding dataspec for %s (invalid data type)", name->name);
        freeDataspec(x, fresh);
        return nullptr;
    }
    if (!item->missing)
        project_watch_dataspec(x, item);
    // Null for an item that already existed, which is what ends cycles. If A names B and B names
    // A, B is new and gets queued; when B is read, A merely gains B as a parent and is not queued
    // again.
    return fresh;
}

// Reads one patcher's cache and appends the items it newly created to pending. Existing items gain
// the parent but are not queued.
void readDependencies(t_project *x, t_dataspec *parent, std::deque<t_dataspec *> &pending)
{
    if (!x->showdependencies || !specIsPatcher(parent))
        return;
    char file[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = parent->local;
    if (locateDataspec(x, parent, file, &path, &local) != 0)
        return;
    t_dictionary *d = nullptr;
    // A patcher inside a device has no file to read, so the device object fills the dictionary
    // itself. A nonzero answer counts as failure.
    if (path == PROJECT_DEVICEFOLDER && parent->deviceobject) {
        d = dictionary_new();
        if (d && object_method(parent->deviceobject, S("appendtodictionary"), d)) {
            object_free(d);
            return;
        }
    } else if (dictionary_read(file, path, &d) != 0) {
        // The read can fail and still have handed back a dictionary, which must be freed as well.
        if (d)
            object_free(d);
        return;
    }
    if (!d)
        return;
    t_object *patcher = nullptr;
    // The patcher dictionary belongs to d and goes with it, so d is the one thing to free on each
    // way out.
    if (dictionary_getdictionary(d, S("patcher"), &patcher) != KERNEL_ERR_NONE || !patcher) {
        object_free(d);
        return;
    }
    // An array, or its one element on its own.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(reinterpret_cast<t_dictionary *>(patcher), S("dependency_cache"), &ac, &av) !=
        KERNEL_ERR_NONE) {
        // A patcher without a cache gets marked instead of being treated as one with no
        // dependencies.
        parent->needsdepupdate = 1;
        object_free(d);
        return;
    }
    for (long i = 0; i < ac && av; ++i) {
        if (atom_gettype(av + i) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(av + i));
        if (!o || !object_classname_compare(o, S("dictionary")))
            continue;
        if (t_dataspec *fresh = readCacheEntry(x, parent, reinterpret_cast<t_dictionary *>(o)))
            pending.push_back(fresh);
    }
    // Freed only after the loop, because the atoms and the entry dictionaries read there live
    // inside d.
    object_free(d);
}

} // namespace

// ---- folder watchers ----

void project_filewatchers_start(t_project *x)
{
    // Folder watchers run only while autoorganize is on; with it off this call does nothing, even
    // after a stop.
    if (!x || !x->autoorganize)
        return;
    const short root = project_getprojectfolder(x);
    for (int i = 0; i < 6; ++i) {
        t_object *&w = x->folderwatchers[i];
        // Slot 0 has no name in the table and so watches the project folder itself. The other
        // slots resolve a subfolder of it.
        short folder = root;
        bool exists = root != 0;
        if (exists && kWatchedFolders[i])
            exists = path_getpath(root, kWatchedFolders[i], &folder) == 0 && folder != 0;
        // The slot is emptied when its folder is gone, so that a later start makes a new watcher
        // if the folder comes back.
        if (!exists) {
            if (w)
                object_free(w);
            w = nullptr;
            continue;
        }
        if (!w)
            w = filewatcher_new(&x->ob, folder, nullptr);
        // Watchers already running are left alone, so this can be called repeatedly.
        if (w && !object_attr_getlong(w, S("started")))
            filewatcher_start(w);
    }
}

// The watchers stay in their slots, so project_filewatchers_start can resume them;
// project_filewatchers_free is the call that gives them up.
void project_filewatchers_stop(t_project *x)
{
    if (!x)
        return;
    for (t_object *w : x->folderwatchers)
        if (w)
            filewatcher_stop(w);
}

void project_filewatchers_free(t_project *x)
{
    if (!x)
        return;
    for (t_object *&w : x->folderwatchers) {
        if (w)
            object_free(w);
        w = nullptr;
    }
}

// The organize unit's hooks: it stops the folder watchers while it moves
// files and hands back the folder each moved item now lives in.
void kiv::project::watchFolders(t_project *x) { project_filewatchers_start(x); }
void kiv::project::watchItem(t_project *x, t_dataspec *item, short folder)
{
    project_watch_dataspec_forfile(x, item, folder);
}

// ---- item watchers ----

void project_watch_dataspec(t_project *x, t_dataspec *item)
{
    if (!x || !item)
        return;
    // Finds the item's folder and hands it on only when it is not 0. The function below calls back
    // here for path 0, so this check keeps the two from calling each other forever.
    char found[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = item->local;
    if (locateDataspec(x, item, found, &path, &local) == 0 && path)
        project_watch_dataspec_forfile(x, item, path);
}

void project_watch_dataspec_forfile(t_project *x, t_dataspec *item, short path)
{
    if (!x || !item)
        return;
    if (!path) {
        project_watch_dataspec(x, item);
        return;
    }
    // The old watcher goes first in every case. An item that is missing or lives in a device
    // therefore ends up with none, and not with one on a stale path.
    if (item->watcher)
        object_free(item->watcher);
    item->watcher = nullptr;
    if (item->missing || item->folder == PROJECT_DEVICEFOLDER || path == PROJECT_DEVICEFOLDER)
        return;
    item->watcher = filewatcher_new(&x->ob, path, item->name->name);
    if (item->watcher)
        filewatcher_start(item->watcher);
}

// ---- dependencies ----

void project_add_dependencies_forspec(t_project *x, t_dataspec *item)
{
    // Only adds: items and parents that no longer apply stay. Use
    // project_update_dependencies_forspec after a patcher has changed.
    if (!x || !item)
        return;
    // New patchers found on the way are read after the current one: a long
    // chain of patchers costs no stack.
    std::deque<t_dataspec *> pending{item};
    while (!pending.empty()) {
        t_dataspec *next = pending.front();
        pending.pop_front();
        readDependencies(x, next, pending);
    }
}

void project_update_dependencies_forspec(t_project *x, t_dataspec *item)
{
    if (!x || !item)
        return;
    // The order matters. Suppose a patcher named a and b and now names only a: both lose it as
    // parent, the re-read gives it back to a, and b, if implicit and needed by nothing else, is
    // released at the end. Releasing before the re-read would drop a as well, just to create it
    // again.
    forEachItem(x, [&](t_dataspec *d) { removeParent(x, d, item); });
    project_add_dependencies_forspec(x, item);
    releaseUnneeded(x);
}

t_atom_long project_showdependencies_attr_set(t_project *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    const bool on = atom_getlong(av) != 0;
    // Switching on what is already on changes nothing. Switching off goes through each time.
    if (on && x->showdependencies)
        return 0;
    // Must be set before the patchers are read, because readDependencies returns at once while it
    // is 0.
    x->showdependencies = on ? 1 : 0;
    dropImplicitItems(x);
    if (on) {
        int ci = categoryIndex(categoryForKind(S("patcher")));
        if (ci >= 0) {
            // A copy, since reading dependencies can add new patchers to this very list. Those are
            // read through the pending queue and need no turn here.
            std::vector<t_dataspec *> patchers = x->categories[ci];
            for (size_t i = patchers.size(); i-- > 0;)
                project_add_dependencies_forspec(x, patchers[i]);
        }
    }
    scheduleUpdate(x);
    return 0;
}

// ---- category folders and local copies ----

short project_getpathforcategory(t_project *x, t_projectcategory *category)
{
    // Returns the category's folder under the project folder, creating it when needed. 0 means
    // there is no category, no project folder, or the folder could not be created.
    if (!x || !category || !category->name || !project_has_path(x))
        return 0;
    const short root = project_getprojectfolder(x);
    if (!root)
        return 0;
    const std::string name = lowered(category->name->name);
    short folder = 0;
    if (path_getpath(root, name.c_str(), &folder) == 0 && folder)
        return folder;
    // The watchers are stopped so that the project doesn't react to a folder it makes itself. The
    // start below also gives the new folder a watcher if it is one of the watched ones.
    project_filewatchers_stop(x);
    if (path_createfolder(root, name.c_str(), &folder) != 0)
        folder = 0;
    project_filewatchers_start(x);
    return folder;
}

namespace {

// Shared by copy and move: 0 on success, -1 on failure. When out is given it holds 0 after any
// failure and the category folder after success.
long localFile(t_project *x, t_projectcategory *category, const char *name, short from, short *out, bool move)
{
    if (out)
        *out = 0;
    if (!plainName(name)) {
        kiv_error("project: %s is not a plain file name: not copied into the project", name ? name : "");
        return -1;
    }
    const short folder = project_getpathforcategory(x, category);
    if (!folder)
        return -1;
    if ((move ? path_movefile(from, name, folder, name) : path_copyfile(from, name, folder, name)) != 0)
        return -1;
    if (out)
        *out = folder;
    // A copy adds a file the search path doesn't know yet, so it is rebuilt. A move leaves the
    // search path as it was, and a caller that relies on it has to rebuild it.
    if (!move)
        project_searchpath_rebuild(x);
    return 0;
}

} // namespace

long project_copylocalfile(t_project *x, t_projectcategory *category, const char *name, short from, short *out)
{
    return localFile(x, category, name, from, out, false);
}

long project_movelocalfile(t_project *x, t_projectcategory *category, const char *name, short from, short *out)
{
    return localFile(x, category, name, from, out, true);
}

// ---- methods ----

void kiv::project::addWatchMethods(t_class *c)
{
    // Registers the collector class along with the project's own methods, so it exists before any
    // collector is made.
    makeCxClass();
    auto M = [](auto f) { return as_method(f); };
    // A_CANT because the arguments are raw C values, a string pointer and a short, which can't be
    // sent as a typed message from a patcher.
    class_addmethod(c, M(m_filechanged), "filechanged", A_CANT, 0);
    class_addmethod(c, M(m_releaseresources), "releaseresources", 0);
    class_addmethod(c, M(m_addfile), "addfile", A_LONG, A_SYM, A_LONG, 0);
    // The usage buffer sends the type too; it is not needed here.
    class_addmethod(c, M(m_addfiletype), "addfiletype", A_LONG, A_SYM, A_LONG, A_DEFSYM, 0);
    class_addmethod(c, M(m_addfilename), "addfilename", A_LONG, A_SYM, 0);
}
