// Search path lists. Each list publishes an immutable snapshot of its nodes;
// the main thread edits a copy and swaps it in, so a reader on another thread
// keeps a valid snapshot for as long as it walks it and never sees a freed
// node.
#include "kiv/searchpath.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "core/files/searchpath_internal.h"
#include "kiv/project.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathcache.h"
#include "kiv/pathcache_db.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// A folder of a list. rootid is the top folder it was added under, and a parentid of 0 marks a top
// entry. Building folder 5 recursively, with 6 inside it and 7 inside 6, gives (id 5, root 5,
// parent 0), (6, 5, 5) and (7, 5, 6).
struct Node {
    short id;
    short rootid;
    short mark;
    short parentid;
    short recursive;
};
using Nodes = std::vector<Node>;
using Snapshot = std::shared_ptr<const Nodes>;

// One counter for all lists: each published snapshot raises it, as do touch and a new cache.
std::atomic<unsigned long> g_generation{1};

// The published snapshot. A plain mutex around the pointer copy: libstdc++ 12's
// atomic<shared_ptr> releases its internal lock with relaxed order after
// reading the pointer, which lets a weakly ordered CPU pair a new pointer with
// the old count.
class SnapshotSlot {
public:
    Snapshot load() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return s_;
    }
    void store(Snapshot s)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            s_.swap(s); // the old snapshot is released outside the lock
        }
        // Raised after the swap, so whoever sees the new number also gets the new snapshot, or a
        // later one, from load.
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    mutable std::mutex m_;
    Snapshot s_ = std::make_shared<const Nodes>();
};

} // namespace

struct _pathlist {
    SnapshotSlot nodes;
    // Set for the six static lists, which path_freelist empties instead of deleting.
    bool global = false;
    // Set for the search list alone: only its edits are passed on to the file caches and
    // announced.
    bool search = false;
};

namespace {

constexpr t_fourcc kFolderType = KIV_FOURCC('f', 'o', 'l', 'd');

// Edits are made on the main thread; the mutex only keeps two writers (tests,
// stray callers) from losing each other's changes.
std::recursive_mutex g_writeMutex;

_pathlist g_startup, g_search, g_help, g_action, g_default, g_support;

// Null until path_buildcache and after path_freelists, so users test it. Code here that needs both
// locks takes g_writeMutex first and g_cacheLock second; keep that order, as the reverse could
// deadlock.
std::atomic<t_pathcache_fast *> g_cache{nullptr};
// Held by lookups on any thread while they use the cache (a lookup also
// updates and drops entries), and by the main thread while it changes or
// frees it.
std::mutex g_cacheLock;
short g_supportpath = 0;

// Folder names that subfolders leaves out at any depth while g_skipEnabled is set. Both are used
// under g_writeMutex.
std::set<std::string> g_skip;
bool g_skipEnabled = false;

// A null list gives an empty snapshot, so callers can walk the result without a test.
Snapshot snapshot(t_pathlist *list) { return list ? list->nodes.load() : std::make_shared<const Nodes>(); }

// An edit in progress: a private copy of the nodes and the side effects to
// run once the copy is published.
struct Edit {
    // The writer holds g_writeMutex from the constructor to publish; otherwise an edit published
    // in between would be overwritten by this older copy. An edit that is never published changes
    // nothing.
    t_pathlist *list;
    Nodes nodes;
    // The ids in nodes, for a duplicate test without a scan; append and removeIf keep the two in
    // step.
    std::unordered_set<short> present;
    std::vector<short> added, removed;
    std::vector<std::pair<short, short>> addedTops; // id, recursive

    explicit Edit(t_pathlist *l) : list(l)
    {
        Snapshot s = l->nodes.load();
        nodes = *s;
        for (const Node &n : nodes)
            present.insert(n.id);
    }

    // False when the list already holds the folder.
    bool append(const Node &n)
    {
        if (!present.insert(n.id).second)
            return false;
        nodes.push_back(n);
        added.push_back(n.id);
        // Only top entries are announced as added; the subfolders a walk finds have a parent and
        // stay out.
        if (n.parentid == 0)
            addedTops.emplace_back(n.id, n.recursive);
        return true;
    }

    void publish()
    {
        // The nodes are moved out, so publish is the last use of an edit. The new list is in place
        // before the caches and listeners hear of it, so what they look up in turn already sees
        // it.
        list->nodes.store(std::make_shared<const Nodes>(std::move(nodes)));
        if (!list->search)
            return;
        std::unique_lock<std::mutex> cl(g_cacheLock);
        t_pathcache_fast *cache = g_cache.load();
        for (short id : removed)
            if (cache)
                pathcache_fast_removefolder(cache, id);
        for (short id : added)
            if (cache)
                pathcache_fast_addfolder(cache, id);
        // g_cacheLock is not recursive: a listener that looked up a file while it was still held
        // here would deadlock.
        cl.unlock();
        // The file database follows the search path (it ignores both calls while off).
        for (short id : removed)
            pathcache_removefolder(id, 0);
        for (short id : added)
            pathcache_addfolder(id);
        for (auto &t : addedTops)
            path_notifypathadded(t.first, t.second);
    }
};

// The subfolders of a folder, in the order the file system lists them.
std::vector<short> subfolders(short folder)
{
    std::vector<short> out;
    t_pathfolder *f = path_openfolder(folder);
    if (!f)
        return out;
    // Names are gathered first and the folder closed before any of them is turned into an id, so
    // no folder stays open during those calls or while walk goes deeper.
    std::vector<std::string> names;
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    // Aliases are not resolved, so a link to a folder never starts a cycle.
    while (path_foldernextfile(f, &type, name, PATH_NOALIASRESOLUTION)) {
        // Folders whose name starts with a dot are left out along with everything that is not a
        // folder.
        if (type != kFolderType || name[0] == '.')
            continue;
        if (g_skipEnabled && g_skip.count(name))
            continue;
        names.emplace_back(name);
    }
    path_closefolder(f);
    for (const std::string &n : names) {
        short sub = 0;
        // A name that yields no id, for instance because the folder vanished since the listing, is
        // passed over.
        if (path_getpath(folder, n.c_str(), &sub) == 0 && sub)
            out.push_back(sub);
    }
    return out;
}

// Depth first; a folder already in the list is not walked again.
void walk(Edit &e, short folder, short root)
{
    // The refusal by append also ends the recursion. If 7 is already a top entry when its parent 5
    // is walked, it keeps its own root and is not entered again from there.
    for (short sub : subfolders(folder))
        if (e.append(Node{sub, root, 0, folder, 1}))
            walk(e, sub, root);
}

// Every node found under id, by parent, recursively (id not included).
std::unordered_set<short> descendants(const Nodes &nodes, short id)
{
    // Passes repeat until one adds nothing, because a child may stand before its parent. With 7
    // (parent 6) listed before 6 (parent 5), asking for 5 finds 6 in the first pass and 7 in the
    // second; the third ends the loop. Seeding the set with id keeps id itself out of the result.
    std::unordered_set<short> under{id};
    std::unordered_set<short> out;
    bool grew = true;
    while (grew) {
        grew = false;
        // The test for a parent keeps top entries out even when id is 0.
        for (const Node &n : nodes)
            if (n.parentid && under.count(n.parentid) && !under.count(n.id)) {
                under.insert(n.id);
                out.insert(n.id);
                grew = true;
            }
    }
    return out;
}

// Drops the nodes pred accepts and keeps the others in order. The dropped ids are recorded for
// publish, which takes them out of the caches.
template <typename Pred> void removeIf(Edit &e, Pred pred)
{
    Nodes kept;
    kept.reserve(e.nodes.size());
    for (const Node &n : e.nodes) {
        if (pred(n)) {
            e.removed.push_back(n.id);
            e.present.erase(n.id);
        } else {
            kept.push_back(n);
        }
    }
    e.nodes.swap(kept);
}

// Both startup types share one list. An unknown type gives null, which path_build and
// path_removefromlist ignore.
t_pathlist *listOfType(long type)
{
    switch (type) {
    case PATHLIST_STARTUP:
    case PATHLIST_STARTUP_ALT:
        return &g_startup;
    case PATHLIST_SEARCH:
        return &g_search;
    case PATHLIST_HELP:
        return &g_help;
    case PATHLIST_ACTION:
        return &g_action;
    case PATHLIST_DEFAULT:
        return &g_default;
    case PATHLIST_SUPPORT:
        return &g_support;
    default:
        return nullptr;
    }
}

// Gives the folder's own name, without the path that leads to it.
bool folderName(short id, std::string &out)
{
    char name[MAX_FILENAME_CHARS] = "";
    short parent = 0;
    if (path_getname(id, name, &parent) != 0)
        return false;
    out = name;
    return true;
}

// False as well when the id no longer gives a path or when something other than a folder now has
// that path.
bool folderExists(short id)
{
    t_fsref ref;
    struct stat st;
    return path_tofsref(id, nullptr, &ref) == 0 && ::stat(ref.path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Constructed after the lists, which are defined above it in this file, so the flags are set on
// finished objects. Lists made by path_copylist keep both flags false.
struct ListInit {
    ListInit()
    {
        for (t_pathlist *l : {&g_startup, &g_search, &g_help, &g_action, &g_default, &g_support})
            l->global = true;
        g_search.search = true;
    }
} g_listInit;

} // namespace

t_pathlist *path_getlist(long type) { return listOfType(type); }

// The names are skipped for this one build only. The lock is held throughout so that no other
// writer's walk runs with skipping on; path_build can take it again because the mutex is
// recursive.
void kiv::searchpath::buildSkipping(t_pathlist *list, short id)
{
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    g_skip = {"docs", "examples", "translations"};
    g_skipEnabled = true;
    path_build(list, id, 1);
    g_skipEnabled = false;
}

void path_build(t_pathlist *list, short id, short recursive)
{
    if (!list || id == 0)
        return;
    // A recursive build from the root would walk the whole file system. Without recursion the root
    // is accepted.
    if (recursive && path_isroot(id)) {
        kiv_error("cannot build search path from root directory");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    Edit e(list);
    // The answer of append is not needed: when the folder is already listed its node stays as it
    // was, and the walk below still adds subfolders that are missing.
    e.append(Node{id, id, 0, 0, recursive ? short(1) : short(0)});
    if (recursive)
        walk(e, id, id);
    e.publish();
}

void path_addpath(short id, short recursive, short slot)
{
    path_build(&g_search, id, recursive);
    // A slot of 0 changes the list alone; any other slot also records the folder in the
    // preferences, by its path name.
    if (slot && id) {
        char name[MAX_PATH_CHARS];
        if (path_topathname(id, nullptr, name) == 0)
            path_setprefstring(1, slot, name, recursive ? 1 : 0, gensym("<none>"));
    }
}

short path_addnamed(long type, const char *pathname, short recursive)
{
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    short err = pathname ? path_frompathname(pathname, &id, file) : -1;
    if (err == 0 && file[0])
        err = -1; // names a file, not a folder
    if (err)
        return err;
    // The action, default and support types, like unknown ones, return 0 with no list changed.
    if (type == PATHLIST_STARTUP || type == PATHLIST_STARTUP_ALT || type == PATHLIST_SEARCH ||
        type == PATHLIST_HELP)
        path_build(listOfType(type), id, recursive);
    return 0;
}

void path_removefromlist(t_pathlist *list, short id)
{
    if (!list || id == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    Edit e(list);
    // Listeners are told while the folder is still in the list, the reverse of adding, where they
    // hear after the change. Only a top entry is announced.
    if (list->search) {
        for (const Node &n : e.nodes)
            if (n.id == id && n.parentid == 0)
                path_notifypathwillberemoved(id);
    }
    // Matching by root takes out all that was added under id. With 5, 6 and 7 all under root 5,
    // removing 5 drops the three, while removing 6 drops none, since no node has 6 as its root;
    // path_remove is the one that takes single folders.
    removeIf(e, [id](const Node &n) { return n.rootid == id; });
    e.publish();
}

void path_removepath(short id) { path_removefromlist(&g_search, id); }

short path_removenamed(long type, const char *pathname)
{
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    short err = pathname ? path_frompathname(pathname, &id, file) : -1;
    if (err == 0 && file[0])
        err = -1;
    if (err)
        return err;
    if (type == PATHLIST_STARTUP || type == PATHLIST_STARTUP_ALT || type == PATHLIST_SEARCH ||
        type == PATHLIST_HELP)
        path_removefromlist(listOfType(type), id);
    return 0;
}

void path_remove(t_pathlist *list, short id, short flag)
{
    if (!list)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    Edit e(list);
    std::unordered_set<short> gone;
    // With flag the whole branch goes. Without it only the folder's own node does, and its
    // children stay listed with a parent that is not.
    if (flag)
        gone = descendants(e.nodes, id);
    gone.insert(id);
    removeIf(e, [&gone](const Node &n) { return gone.count(n.id) != 0; });
    e.publish();
}

void path_addsearchpath(short id, short parent)
{
    if (id == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    Edit e(&g_search);
    // The first folder of the list serves as the root, so path_removefromlist for that folder
    // takes this one out too. In an empty list the folder is its own root.
    short root = e.nodes.empty() ? id : e.nodes.front().id;
    e.append(Node{id, root, 0, parent, 0});
    e.publish();
}

short path_copylist(t_pathlist *list, t_pathlist **copy)
{
    if (!copy)
        return -1;
    *copy = nullptr;
    if (!list)
        return -1;
    // The copy belongs to the caller, to be given back through path_freelist. It is neither global
    // nor the search list, so it is really deleted then, and editing it does not touch the caches.
    auto *c = new (std::nothrow) _pathlist;
    if (!c)
        return -1;
    Nodes n = *snapshot(list);
    for (Node &x : n)
        x.mark = 0;
    c->nodes.store(std::make_shared<const Nodes>(std::move(n)));
    *copy = c;
    return 0;
}

void kiv::searchpath::clear(t_pathlist *list)
{
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    Edit e(list);
    // Emptied through an edit, not by storing an empty snapshot, so that for the search list each
    // folder is also taken out of the caches.
    removeIf(e, [](const Node &) { return true; });
    e.publish();
}

void path_freelist(t_pathlist *list)
{
    if (!list)
        return;
    // The global lists are static objects and must not be deleted.
    if (list->global)
        kiv::searchpath::clear(list);
    else
        delete list;
}

long path_listcount(t_pathlist *list) { return list ? long(snapshot(list)->size()) : 0; }

short path_getnext(t_pathlist *list, short *id)
{
    if (!list || !id)
        return -1;
    Snapshot s = snapshot(list);
    // *id is both the position and the result: 0 asks for the first folder, any other id for the
    // one after it. Each call loads the current snapshot, so a walk ends with -1 early if its
    // folder was removed between two calls.
    if (*id == 0) {
        if (s->empty())
            return -1;
        *id = s->front().id;
        return 0;
    }
    for (size_t i = 0; i < s->size(); ++i)
        if ((*s)[i].id == *id) {
            if (i + 1 >= s->size())
                return -1;
            *id = (*s)[i + 1].id;
            return 0;
        }
    return -1;
}

long path_getnodes(t_pathlist *list, t_pathnode_info *out, long max)
{
    Snapshot s = snapshot(list);
    // Copies at most max nodes from one snapshot but returns the full count: with 12 nodes and a
    // max of 10, ten are written and 12 is returned. A null out just asks for the count.
    for (long i = 0; out && i < max && i < long(s->size()); ++i)
        out[i] = t_pathnode_info{(*s)[i].id, (*s)[i].rootid, (*s)[i].parentid, (*s)[i].recursive};
    return long(s->size());
}

short path_nameinpath(const char *name, short key, short *id)
{
    if (!name || !id)
        return -1;
    Snapshot s = snapshot(&g_search);
    std::string n;
    for (const Node &x : *s)
        if ((x.id == key || x.parentid == key) && folderName(x.id, n) && n == name) {
            *id = x.id;
            return 0;
        }
    return -1;
}

short nameinpath(const char *name, short *id)
{
    if (!name || !id)
        return -1;
    Snapshot s = snapshot(&g_search);
    std::string n;
    // The first match in list order wins when several folders have the same name.
    for (const Node &x : *s)
        if (folderName(x.id, n) && n == name) {
            *id = x.id;
            return 0;
        }
    return -1;
}

// Goes from the specific to the general: the application folder, "support" in the contents folder,
// the support path, and last any folder of the search path. Each of the first three covers only
// the folder and its direct children.
short path_sysnameinpath(const char *name, short *id)
{
    if (!name || !id)
        return -1;
    short app = path_getapppath();
    if (app && path_nameinpath(name, app, id) == 0)
        return 0;
    short contents = path_contentspath(), support = 0;
    if (contents && path_getpath(contents, "support", &support) == 0 && support &&
        path_nameinpath(name, support, id) == 0)
        return 0;
    if (g_supportpath && path_nameinpath(name, g_supportpath, id) == 0)
        return 0;
    return nameinpath(name, id);
}

void path_printlist(t_pathlist *list)
{
    Snapshot s = snapshot(list);
    char name[MAX_PATH_CHARS];
    for (const Node &x : *s)
        if (path_topathname(x.id, nullptr, name) == 0)
            post(" %s", name);
}

void path_printnamed(const char *name)
{
    short id = 0;
    char full[MAX_PATH_CHARS];
    if (path_sysnameinpath(name, &id) == 0 && path_topathname(id, nullptr, full) == 0)
        post(" %s", full);
    else
        post(" <no named path>");
}

char **path_tobuffer(t_pathlist *list)
{
    Snapshot s = snapshot(list);
    std::string text;
    char name[MAX_PATH_CHARS];
    for (const Node &x : *s)
        if (path_topathname(x.id, nullptr, name) == 0) {
            text += name;
            text += '\n';
        }
    // One more byte for the closing zero, so an empty list still gives a valid empty text. The
    // handle is left to the caller to free.
    t_handle h = sysmem_newhandle(text.size() + 1);
    if (!h)
        return nullptr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

void path_buildsearchpath(short standalone)
{
    short app = path_getapppath();
    if (!standalone) {
        cpost("startup call: %s\n", "path_getplugpaths");
        short support = 0;
        // Without a support folder beside the application, the application folder itself takes its
        // place.
        if (!app || path_getpath(app, "Orvanel", &support) != 0 || !support)
            support = app;
        g_supportpath = support;
        // Built before the application folder, so these folders come ahead of what that build
        // adds; lookups by name follow list order.
        kiv::searchpath::buildSkipping(&g_search, support);
    } else {
        g_supportpath = 0;
    }
    cpost("startup call: %s\n", "path_getapppaths");
    if (app && !path_isroot(app))
        path_build(&g_search, app, standalone ? 0 : 1);
    if (standalone) {
        short contents = path_contentspath();
        path_build(&g_search, contents, 1);
        path_build(&g_support, contents, 1);
    }
    // The addresses are hung on symbols so that other code can find them by name. The casts only
    // fit them into the field: they are lists and functions, not objects, and must not be sent
    // messages.
    gensym("__pathlist_search__")->thing = reinterpret_cast<t_object *>(&g_search);
    gensym("__pathlist_startup__")->thing = reinterpret_cast<t_object *>(&g_startup);
    gensym("__pathlist_help__")->thing = reinterpret_cast<t_object *>(&g_help);
    gensym("__pathlist_default__")->thing = reinterpret_cast<t_object *>(&g_default);
    gensym("__locatefile_extended_flags__")->thing = reinterpret_cast<t_object *>(&locatefile_extended_flags);
    gensym("__path_getsearchpath_forcontext__")->thing =
        reinterpret_cast<t_object *>(&path_getsearchpath_forcontext);
}

short path_getsupportpath(void) { return g_supportpath; }

long kiv::searchpath::cacheLocate(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, long count)
{
    // Held for the whole lookup, since a lookup can change the cache and the main thread may
    // otherwise free it meanwhile. Without a cache the answer is -1.
    std::unique_lock<std::mutex> cl(g_cacheLock);
    t_pathcache_fast *cache = g_cache.load();
    return cache ? pathcache_fast_locatefile(cache, name, outpath, outtype, types, count) : -1;
}

// A caller can keep this number with a result and look again once it differs.
unsigned long kiv::searchpath::generation() { return g_generation.load(std::memory_order_acquire); }

void kiv::searchpath::touch() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

void path_buildcache(void)
{
    // Keeps the search list still from the snapshot read below until the cache is stored; a folder
    // added in between would otherwise be missing from the cache.
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    std::unique_lock<std::mutex> cl(g_cacheLock);
    // Taken out and freed under g_cacheLock, so no cacheLocate is using it at that moment.
    if (t_pathcache_fast *old = g_cache.exchange(nullptr)) {
        kiv::posting::cpostError("error: s_pathcache_fast is already allocated!\n");
        pathcache_fast_free(old);
    }
    t_pathcache_fast *cache = pathcache_fast_new();
    if (!cache)
        return;
    pathacache_fast_setfolderchangedcallback(cache, path_folderchanged, nullptr);
    for (const Node &n : *snapshot(&g_search))
        pathcache_fast_addfolder(cache, n.id);
    // Stored only once it holds every folder of the search list.
    g_cache.store(cache);
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void *path_getcache(void) { return g_cache.load(); }

void path_folderchanged(void *, short id)
{
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    // Files may have come or gone even when the list stays the same.
    kiv::searchpath::touch();
    // A folder that is gone leaves the list with everything below it. The edit in path_remove
    // already updates the caches, so nothing is left to do.
    if (!folderExists(id)) {
        path_remove(&g_search, id, 1);
        return;
    }
    Snapshot s = snapshot(&g_search);
    // Points into the snapshot s, which keeps the node alive even after the edit below publishes a
    // new list.
    const Node *node = nullptr;
    for (const Node &n : *s)
        if (n.id == id) {
            node = &n;
            break;
        }
    // A folder that is not listed, or was added without its subfolders, only has its cache entries
    // renewed below.
    if (node && node->recursive) {
        Edit e(&g_search);
        // Starts as everything listed below the folder; what the walk finds again is unmarked and
        // the rest removed. If 5 held 6 and 7 and now holds 6 and 8, then 6 is unmarked, 8 is
        // appended and 7 goes.
        std::unordered_set<short> marked = descendants(e.nodes, id);
        // Walk every subfolder again, new or not; an existing one found again
        // is kept. The visited set ends any cycle.
        std::unordered_set<short> visited{id};
        short root = node->rootid;
        // The lambda is handed itself as an argument because it has no name to call itself by.
        auto rewalk = [&](auto &&self, short folder) -> void {
            for (short sub : subfolders(folder)) {
                marked.erase(sub);
                e.append(Node{sub, root, 0, folder, 1});
                // The answer of append cannot steer the descent here: it refuses folders already
                // listed, and those must be entered too in order to find changes deeper down.
                if (visited.insert(sub).second)
                    self(self, sub);
            }
        };
        rewalk(rewalk, id);
        removeIf(e, [&marked](const Node &n) { return marked.count(n.id) != 0; });
        e.publish();
    }
    std::unique_lock<std::mutex> cl(g_cacheLock);
    if (t_pathcache_fast *cache = g_cache.load()) {
        // Taken out and put back so that the folder is entered anew, even when the list itself did
        // not change.
        pathcache_fast_removefolder(cache, id);
        pathcache_fast_addfolder(cache, id);
    }
    cl.unlock();
    pathcache_removefolder(id, 0);
    pathcache_addfolder(id);
}

long path_getfoldersignature(short id, char **text)
{
    // Cleared first, so the caller finds null and not a stray pointer when there is no cache.
    if (text)
        *text = nullptr;
    std::unique_lock<std::mutex> cl(g_cacheLock);
    t_pathcache_fast *cache = g_cache.load();
    return cache ? pathcache_fast_getfoldersignature(cache, id, text) : -1;
}

void path_freelists(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_writeMutex);
    {
        std::unique_lock<std::mutex> cl(g_cacheLock);
        if (t_pathcache_fast *cache = g_cache.exchange(nullptr))
            pathcache_fast_free(cache);
    }
    for (t_pathlist *l : {&g_startup, &g_search, &g_help, &g_action, &g_default, &g_support})
        l->nodes.store(std::make_shared<const Nodes>());
    g_supportpath = 0;
}

long path_getsearchpath_forcontext(long *count, short **ids)
{
    long n = 0;
    short *out = nullptr;
    // No collective can be open yet, so only a project can answer.
    if (t_object *project = event_getproject())
        project_getsearchpath(project, &n, &out);
    if (count)
        *count = n;
    // The array passes to the caller, who has to free it; when the caller does not want it, it is
    // freed here and only the count is returned.
    if (ids)
        *ids = out;
    else if (out)
        sysmem_freeptr(out);
    return n;
}

// ---- messages of the kiv object ----

namespace {

void setsearchpath(long argc, const t_atom *argv, short recursive)
{
    // Slot, name and label are each optional but come in this order; i moves on only when one is
    // taken. "2 /a/b" gives slot 2 and no label, while "/a/b x" keeps slot -1 and takes x as the
    // label.
    long i = 0;
    short slot = -1;
    if (i < argc && argv[i].a_type == A_LONG)
        slot = short(argv[i++].a_w.w_long);
    const char *name = "<none>";
    if (i < argc && argv[i].a_type == A_SYM)
        name = argv[i++].a_w.w_sym->name;
    symbol *label = gensym("<none>");
    if (i < argc && argv[i].a_type == A_SYM)
        label = argv[i].a_w.w_sym;
    if (std::strcmp(name, "<none>") != 0)
        path_addnamed(PATHLIST_SEARCH, name, recursive);
    path_setprefstring(1, slot, name, recursive ? 1 : 0, label);
}

} // namespace

void path_msg_setsearchpath(long argc, const t_atom *argv) { setsearchpath(argc, argv, 1); }

void path_msg_setsearchpath_nonrecursive(long argc, const t_atom *argv) { setsearchpath(argc, argv, 0); }

void path_msg_sethelppath(long argc, const t_atom *argv)
{
    const char *name = "<none>";
    if (argc > 0 && argv[0].a_type == A_SYM)
        name = argv[0].a_w.w_sym->name;
    if (std::strcmp(name, "<none>") != 0)
        path_addnamed(PATHLIST_HELP, name, 1);
    path_setprefstring(3, 0, name, 0, nullptr);
}

void path_msg_paths(void)
{
    post("-- startup paths:");
    path_printnamed("kiv-startup");
    post("-- search paths:");
    path_printlist(&g_search);
    post("-- help paths:");
    path_printlist(&g_help);
    post("-- action paths:");
    path_printlist(&g_action);
    post("-- current default paths:");
    path_printlist(&g_default);
}

void path_msg_dumppathcache(void)
{
    if (t_pathcache_fast *cache = g_cache.load())
        pathcache_fast_dump(cache);
}

void path_msg_sendapppath(symbol *s)
{
    char name[MAX_PATH_CHARS];
    // Nothing is sent when the symbol has no object bound to it.
    if (!s || !s->thing || path_topathname(path_getapppath(), nullptr, name) != 0)
        return;
    size_t len = std::strlen(name);
    // The slash is added only if it and the closing zero both fit; a name that fills the buffer is
    // sent without it.
    if (len && name[len - 1] != '/' && len + 1 < sizeof name) {
        name[len] = '/';
        name[len + 1] = 0;
    }
    // The path itself is the message's selector, with no arguments.
    typedmess(s->thing, gensym(name), 0, nullptr);
}

void path_msg_pathtest(long argc, const t_atom *argv)
{
    const char *file = "";
    short vol = 0;
    // The arguments may come in either order, and the last one of each kind counts; without them
    // the name is empty and the folder 0.
    for (long i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_SYM)
            file = argv[i].a_w.w_sym->name;
        else if (argv[i].a_type == A_LONG)
            vol = short(argv[i].a_w.w_long);
    }
    char name[MAX_PATH_CHARS] = "";
    short result = path_topotentialname(vol, file, name, 0);
    post("result is %d", result);
    if (result == 0)
        post("filename is %s and vol is %d", name, vol);
}
