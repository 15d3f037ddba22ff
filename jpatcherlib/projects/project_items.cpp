// A project's items: making, finding, opening and releasing them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/projects/project_internal.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pcontrol.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::project {
// Makes a project's items, files them in one list per category, and finds, opens, refreshes and
// releases them. createDataspec builds a record and locates its file; addDataspec then files it
// under its kind, starts watching it and tells observers. Items point to the parents that need
// them, so a release also clears those links, and implicit items that lose their last parent go as
// well. An item must be out of its category list and all parents lists before freeDataspec deletes
// it. The exclusive lock covers only the edits; notifying and freeing happen outside it.
long locateFields(t_project *x, symbol *name, symbol *kind, short &folder, long local, t_object *deviceobject,
                  char *filename, short *path, long *outlocal);
short resolveInProject(t_project *x, const char *name, short *outpath);
} // namespace kiv::project

using namespace kiv::project;

namespace {

std::string lowered(const char *s)
{
    std::string out = s ? s : "";
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes the item out of every parents list; lists left empty are dropped.
// Answers the implicit items so left without parents.
std::vector<t_dataspec *> scrub(t_project *x, t_dataspec *gone)
{
    // The orphans are still in their category lists when returned; the caller takes them out and
    // frees them. The caller must not hold the project's lock, which cannot be taken twice by one
    // thread.
    std::vector<t_dataspec *> orphans;
    std::unique_lock lk(*x->lock);
    for (int c = 0; c < kProjectCategories; ++c) {
        auto &list = x->categories[c];
        for (size_t i = list.size(); i-- > 0;) {
            t_dataspec *d = list[i];
            if (!d->parents || d == gone)
                continue;
            auto &p = *d->parents;
            auto it = std::find(p.begin(), p.end(), gone);
            if (it == p.end())
                continue;
            p.erase(it);
            if (!p.empty())
                continue;
            delete d->parents;
            d->parents = nullptr;
            if (!d->isexplicit)
                orphans.push_back(d);
        }
    }
    return orphans;
}

// The released item leaves every parents list, and implicit items left
// without parents go too, and so on down: no list keeps a released item and
// no implicit item stays that nothing needs.
void dropFromParents(t_project *x, t_dataspec *gone)
{
    // A work list replaces recursion. If A needs implicit B and B needs implicit C, releasing A
    // queues B, and scrubbing B queues C; had another item needed B too, both would stay. The item
    // passed in is not freed here.
    std::vector<t_dataspec *> todo = scrub(x, gone);
    while (!todo.empty()) {
        t_dataspec *d = todo.back();
        todo.pop_back();
        int ci = categoryIndex(categoryForKind(d->kind));
        if (ci >= 0) {
            std::unique_lock lk(*x->lock);
            auto &list = x->categories[ci];
            list.erase(std::remove(list.begin(), list.end(), d), list.end());
        }
        // Scrubbed before it is freed, since the search compares the item's address and must find
        // what depended on it. The test against the list keeps an item from being queued, and so
        // freed, twice.
        for (t_dataspec *more : scrub(x, d))
            if (std::find(todo.begin(), todo.end(), more) == todo.end())
                todo.push_back(more);
        freeDataspec(x, d);
    }
}

// Implicit items that no item needs any more go, with what only they needed.
void sweepOrphans(t_project *x)
{
    // Gathered first, because the releases below cut the lists being walked. dropFromParents
    // cannot free one of these early: scrub passes over items that have no parents list.
    std::vector<t_dataspec *> orphans;
    for (int c = 0; c < kProjectCategories; ++c)
        for (t_dataspec *d : x->categories[c])
            if (!d->isexplicit && !d->parents)
                orphans.push_back(d);
    for (t_dataspec *d : orphans) {
        int ci = categoryIndex(categoryForKind(d->kind));
        if (ci >= 0) {
            std::unique_lock lk(*x->lock);
            auto &list = x->categories[ci];
            list.erase(std::remove(list.begin(), list.end(), d), list.end());
        }
        dropFromParents(x, d);
        freeDataspec(x, d);
    }
}

} // namespace

namespace kiv::project {

// The record's filename points into this object's own buffer, so a copy would still point to the
// first object's name.
ItemLocation::ItemLocation(t_project *x, t_dataspec *item)
{
    short path = 0;
    long local = item->local;
    if (locateDataspec(x, item, name, &path, &local) != 0) {
        std::snprintf(name, sizeof name, "%s", item->name ? item->name->name : "");
        // A failed lookup may have written a path, so it is reset to the 0 that tells observers
        // the file was not found.
        path = 0;
    }
    rec.filename = name;
    rec.path = path;
}

// Names compare without regard to case, as in itemnameIsUnique.
bool compareItemName(const t_dataspec *item, const char *name)
{
    return item && item->name && name && lowered(item->name->name) == lowered(name);
}

// Answers 1 when the name is free and 0 when it is taken, with the first match in category order
// given in out. A project without lists answers 1.
long itemnameIsUnique(t_project *x, const char *name, t_dataspec **out)
{
    if (out)
        *out = nullptr;
    if (!x->categories)
        return 1;
    const std::string want = lowered(name);
    for (int c = 0; c < kProjectCategories; ++c)
        for (t_dataspec *item : x->categories[c])
            if (item->name && lowered(item->name->name) == want) {
                if (out)
                    *out = item;
                return 0;
            }
    return 1;
}

bool specIsPatcher(const t_dataspec *item)
{
    // gensym gives one symbol for each text, so comparing pointers is enough.
    return item && (item->kind == S("patcher") || item->kind == S("helpfile"));
}

t_dataspec *initDataspec(t_project *, symbol *name, symbol *kind, long isexplicit, long local, long toplevel,
                         short folder)
{
    // Only makes the record: no file is looked for and no list is touched. The caller owns the
    // result, which is null when memory runs out.
    auto *d = new (std::nothrow) t_dataspec;
    if (!d)
        return nullptr;
    d->name = name;
    if (!kind) {
        symbol *k = nullptr;
        if (name && filekind_getname_fromfilename(name->name, 0, &k) == 0 && k)
            kind = k;
    }
    d->kind = kind ? kind : S("file");
    d->isexplicit = isexplicit;
    d->local = local;
    d->toplevel = toplevel;
    d->folder = folder;
    return d;
}

// A file that cannot be found still gives an item, marked missing. Null means that memory ran out
// or that the file lies in a collective.
t_dataspec *createDataspec(t_project *x, symbol *name, symbol *kind, long isexplicit, long local, long toplevel,
                           short folder)
{
    t_dataspec *d = initDataspec(x, name, kind, isexplicit, local, toplevel, folder);
    if (!d)
        return nullptr;
    char found[MAX_PATH_CHARS] = "";
    short path = 0;
    long newlocal = local;
    // Saved before the lookup, because locateDataspec can rewrite the item's folder.
    const short given = d->folder;
    if (locateDataspec(x, d, found, &path, &newlocal) != 0) {
        // Without a found file, a kind guessed from the name is dropped for the plain "file" kind;
        // a kind the caller gave is kept.
        d->kind = kind ? kind : S("file");
        d->missing = 1;
        return d;
    }
    if (path > 0 && path != PROJECT_DEVICEFOLDER && !x->devicepatcher) {
        delete d;
        return nullptr; // inside an open collective
    }
    // The file was found somewhere other than the given folder, so that folder is not kept as a
    // hint for later lookups.
    if (path != given)
        d->folder = 0;
    // The item takes the name the lookup found, which can differ from the one asked for.
    if (std::strcmp(found, d->name->name) != 0)
        d->name = S(found);
    symbol *k = nullptr;
    if (filekind_getname(found, path, &k) == 0 && k)
        d->kind = k;
    else if (k)
        d->kind = k;
    if (newlocal != d->local) {
        d->localchanged = 1;
        d->local = newlocal;
    }
    d->missing = 0;
    return d;
}

long locateDataspec(t_project *x, t_dataspec *item, char *filename, short *path, long *local)
{
    if (!item)
        return -1;
    // The lookup works on a copy of the folder, which is written back whether or not the file was
    // found. updateDataspecs calls locateFields itself so that it can delay this write.
    short folder = item->folder;
    long r = locateFields(x, item->name, item->kind, folder, item->local, item->deviceobject, filename, path, local);
    item->folder = folder;
    return r;
}

long addDataspec(t_project *x, t_dataspec *item)
{
    if (!item)
        return -1;
    // The kind decides the list. A kind without a category gives -1, and the item still belongs to
    // the caller. Duplicate names are not checked here.
    int ci = categoryIndex(categoryForKind(item->kind));
    if (ci < 0)
        return -1;
    // Located before the lock is taken: lookups hold it shared, and a thread must not ask for a
    // shared_mutex it already holds.
    ItemLocation loc(x, item);
    {
        std::unique_lock lk(*x->lock);
        x->categories[ci].push_back(item);
    }
    project_watch_dataspec_forfile(x, item, loc.rec.path);
    object_notify(x, S("add"), &loc.rec);
    return 0;
}

void freeDataspec(t_project *x, t_dataspec *item)
{
    if (!item)
        return;
    // Copied while the item still exists, because observers are told only after it is deleted.
    ItemLocation loc(x, item);
    if (item->watcher)
        object_free(item->watcher);
    item->watcher = nullptr;
    delete item->parents;
    item->parents = nullptr;
    if (item->openpatcher) {
        t_object *p = item->openpatcher;
        // Cleared before detaching and closing, so code those calls reach does not find the
        // patcher through this item again.
        item->openpatcher = nullptr;
        object_detach_byptr(x, p);
        // Balances the increment in openDataspec; both go with setting and clearing openpatcher.
        --x->opencount;
        // The device patcher owns its project, not the other way round.
        if (p != item->deviceobject)
            object_method(p, S("wclose"));
    }
    // The selection cache is a bare pointer and would otherwise be left pointing to freed memory.
    if (x->selectioncache == item)
        x->selectioncache = nullptr;
    delete item;
    object_notify(x, S("delete"), &loc.rec);
}

void deleteDataspec(t_project *x, t_dataspec *item, long force)
{
    if (!item)
        return;
    // An item that still has parents only loses its explicit mark here, unless force is set.
    if (!force && item->parents) {
        item->isexplicit = 0;
        dropFromParents(x, item);
        scheduleUpdate(x);
        return;
    }
    // Taken out of its list before the parents are scrubbed. Otherwise two items that need each
    // other could bring this one back as an orphan, and it would be freed twice.
    int ci = categoryIndex(categoryForKind(item->kind));
    if (ci >= 0) {
        std::unique_lock lk(*x->lock);
        auto &list = x->categories[ci];
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
    // A released item leaves no trace in any other item's parents.
    dropFromParents(x, item);
    freeDataspec(x, item);
    scheduleUpdate(x);
}

long openDataspec(t_project *x, t_dataspec *item)
{
    if (!item)
        return 0;
    // The guard object below ends the event context on every return path, early ones included.
    eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, &x->ob);
    struct End {
        ~End() { eventcontext_end(); }
    } end;
    // An item has at most one open patcher; asking again brings it to the front and leaves
    // opencount alone.
    if (item->openpatcher) {
        object_method(item->openpatcher, S("front"));
        return 1;
    }
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = item->local;
    if (locateDataspec(x, item, name, &path, &local) != 0)
        return 0;
    t_object *patcher = nullptr;
    // A device's patcher is already loaded, so it is used directly and no file is read.
    if (path == PROJECT_DEVICEFOLDER && item->deviceobject) {
        patcher = item->deviceobject;
    } else {
        t_fourcc types[TYPELIST_MAX];
        short count = 0;
        typelist_make(types, TYPELIST_KIVFILES, &count);
        t_fourcc type = 0;
        if (!fileformat_filetype(name, path, &type, types, count, 1) || !type)
            return 0;
        // A project inside a project is not opened from here; the answer is 0.
        if (type == LOADER_TYPE_PROJECT || type == LOADER_TYPE_PROJECTZIP)
            return 0;
        if (type == LOADER_TYPE_JSON || type == LOADER_TYPE_TEXT || type == LOADER_TYPE_KIVB) {
            patcher = static_cast<t_object *>(fileload_unique(name, path, type, 0));
            // With no patcher returned, the file goes to opened_load instead. The item then keeps
            // no openpatcher and opencount does not change, though the answer is still 1.
            if (!patcher) {
                opened_load(name, path, type);
                return 1;
            }
            recent_add(name, path, type);
        } else {
            return dropload(name, path) ? 1 : 0;
        }
    }
    // The project is set before the patcher is shown, so it is in place by the time "vis" is
    // handled.
    object_attr_setobj(patcher, S("project"), x);
    object_method(patcher, S("vis"));
    // Attaching makes the project an observer of the patcher; freeDataspec detaches it again.
    object_attach_byptr_register(x, patcher, CLASS_NOBOX);
    item->openpatcher = patcher;
    ++x->opencount;
    return 1;
}

void updateDataspecs(t_project *x)
{
    if (!x->categories)
        return;
    // Looked up first, the results written alone: lookups elsewhere read them.
    struct Result {
        t_dataspec *item;
        long found, local;
        short folder;
    };
    std::vector<Result> results;
    for (int c = 0; c < kProjectCategories; ++c)
        for (t_dataspec *item : x->categories[c]) {
            char name[MAX_PATH_CHARS] = "";
            short path = 0, folder = item->folder;
            long local = item->local;
            long r = locateFields(x, item->name, item->kind, folder, item->local, item->deviceobject, name, &path,
                                  &local);
            results.push_back({item, r == 0, local, folder});
        }
    {
        std::unique_lock lk(*x->lock);
        for (const Result &r : results) {
            // The folder is written even for a missing item, which otherwise keeps its last local
            // value.
            r.item->folder = r.folder;
            if (!r.found) {
                r.item->missing = 1;
                continue;
            }
            // Compared before the new value is stored. A file going from local 0 to 1 sets the
            // mark; the next pass finds 1 and 1 and clears it.
            r.item->localchanged = r.local != r.item->local ? 1 : 0;
            r.item->local = r.local;
            r.item->missing = 0;
        }
    }
    scheduleUpdate(x);
}

void clearItems(t_project *x)
{
    // Answering 1 for each item releases it, which also closes its open patcher.
    iterateSpecs(x, [](t_project *, t_dataspec *, t_projectcategory *, void *) -> long { return 1; }, nullptr);
}

// Gives 0 after a full walk and -1 when the function stopped it with 2. A function that answers 1
// must not have released the item itself, since that is done here.
long iterateSpecs(t_project *x, IterateFn fn, void *data)
{
    if (!x->categories)
        return 0;
    const auto &cats = categories();
    bool released = false;
    // Released items may leave implicit ones without parents: those go once
    // the walk is over, so it never runs over a list being cut.
    struct Sweep {
        t_project *x;
        bool &released;
        // Runs on the early return too, so a stopped walk still clears the orphans it made.
        ~Sweep()
        {
            if (released)
                sweepOrphans(x);
        }
    } sweep{x, released};
    for (int c = 0; c < kProjectCategories; ++c) {
        auto &list = x->categories[c];
        // Walking from the end keeps the indexes still to come valid when the current item is
        // erased. If the call at index 3 cuts the list to one item, indexes 2 and 1 are skipped
        // and 0 is still visited.
        for (size_t i = list.size(); i-- > 0;) {
            if (i >= list.size())
                continue; // the function released later items
            t_dataspec *item = list[i];
            long r = fn(x, item, c < int(cats.size()) ? cats[size_t(c)] : nullptr, data);
            if (r == 2)
                return -1;
            if (r == 1) {
                released = true;
                {
                    std::unique_lock lk(*x->lock);
                    // Searched for again, because the function may have changed the list and the
                    // index may no longer match.
                    auto it = std::find(list.begin(), list.end(), item);
                    if (it != list.end())
                        list.erase(it);
                }
                scrub(x, item); // no parents list keeps it
                freeDataspec(x, item);
            }
        }
    }
    return 0;
}

void openPending(t_project *x)
{
    if (!x->categories)
        return;
    // Marks are cleared while gathering, so each item is tried once, and no list is being walked
    // while patchers load.
    std::vector<t_dataspec *> todo;
    for (int c = 0; c < kProjectCategories; ++c)
        for (t_dataspec *item : x->categories[c])
            if (item->pendingopen) {
                item->pendingopen = false;
                todo.push_back(item);
            }
    // Copied now, because the project may be gone when it is needed. The serial also tells this
    // project from a later one at the same address.
    const uint64_t serial = x->serial;
    for (t_dataspec *item : todo) {
        // An earlier patcher's loading may have closed the project.
        if (!isLive(x, serial))
            return;
        t_dataspec *still = nullptr;
        itemnameIsUnique(x, item->name->name, &still);
        if (still == item)
            openDataspec(x, item);
    }
}

} // namespace kiv::project
