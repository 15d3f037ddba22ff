// Fast path cache: folders of the search path listed once into three hash
// tables (folders by path ID, files by lower-case full name, base-name lists
// by lower-case name without the type's suffix). Entries are kernel objects
// so a folder entry can own its watcher and answer "filechanged".
#include "kiv/pathcache.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/filewatcher.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "core/files/fileops_internal.h"

struct _pathcache_fast {
    t_object ob;
    t_hashtab *folders;   // path ID -> folder entry (owned)
    t_hashtab *basenames; // base key -> basename entry (owned)
    t_hashtab *files;     // full key -> first file entry stored under it (not owned)
    pathcache_folderchanged_fn callback;
    void *callbackdata;
    t_qelem *watchq; // starts the folder watches made since the last idle pass
    char watchwaited; // the pass has let one whole tick (its clocks too) run
};

struct _folder_entry {
    t_object ob;
    t_linklist *files; // file entries in listing order (owned)
    t_ptr_uint latest; // latest modification time of its files
    short path;
    t_object *watcher;
    char watchpending; // listed, watch not started yet
    std::string *listed; // while the watch is pending: what the listing saw
    t_pathcache_fast *cache;
};

struct _file_entry {
    t_object ob;
    t_fourcc type;
    symbol *name;    // as on disk
    symbol *fullkey; // lower case
    symbol *basekey; // lower case, without the type's suffix
    short path;
    short stale;
    short flags;     // PATHCACHE_FILE_*
    t_ptr_uint moddate;
    t_ptr_uint size;
    t_folder_entry *folder;
};

namespace {

struct t_basename_entry {
    t_object ob;
    symbol *key;
    t_linklist *files; // shares the folder lists' entries (references)
};

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Search paths and project trees hold thousands of files: short chains keep
// both lookups and rebuilds from walking long slot lists.
constexpr long kSlots = 4093;
constexpr size_t kKeyChars = 511;
constexpr size_t kNameBuffer = 512;

t_class *s_cacheClass, *s_folderClass, *s_fileClass, *s_baseClass;
std::once_flag s_classOnce;

symbol *pathKey(short path) { return reinterpret_cast<symbol *>(static_cast<t_ptr_int>(path)); }

// Lower case, at most 511 characters.
std::string lowerKey(const char *s)
{
    std::string k(s, strnlen(s, kKeyChars));
    for (char &c : k)
        c = char(tolower(static_cast<unsigned char>(c)));
    return k;
}

std::vector<void *> snapshot(t_linklist *l)
{
    std::vector<void *> v(size_t(linklist_getsize(l)));
    if (!v.empty())
        v.resize(size_t(linklist_makearray(l, v.data(), t_atom_long(v.size()))));
    return v;
}

// ---- entry lifetimes ----

// Only the entry's own mappings go: a file of the same name in another
// folder keeps its place in the file table.
void file_entry_free(t_file_entry *x)
{
    t_pathcache_fast *cache = x->folder ? x->folder->cache : nullptr;
    if (!cache)
        return;
    t_object *held = nullptr;
    if (x->fullkey && hashtab_lookup(cache->files, x->fullkey, &held) == 0 && held == &x->ob)
        hashtab_chuckkey(cache->files, x->fullkey);
    t_object *b = nullptr;
    if (x->basekey && hashtab_lookup(cache->basenames, x->basekey, &b) == 0 && b) {
        auto *be = reinterpret_cast<t_basename_entry *>(b);
        linklist_chuckobject(be->files, x);
        if (linklist_getsize(be->files) == 0)
            hashtab_delete(cache->basenames, x->basekey);
    }
}

void basename_entry_free(t_basename_entry *x)
{
    if (x->files)
        object_free(x->files);
}

void folder_entry_free(t_folder_entry *x)
{
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = nullptr;
    delete x->listed;
    x->listed = nullptr;
    if (x->files)
        object_free(x->files); // frees the file entries, which leave the tables
    x->files = nullptr;
}

void folder_entry_filechanged(t_folder_entry *x, const char *name, short path)
{
    if (x->cache && x->cache->callback)
        x->cache->callback(x->cache->callbackdata, x->path);
}

void cache_free(t_pathcache_fast *x)
{
    if (x->watchq)
        qelem_free(x->watchq);
    x->watchq = nullptr;
    if (x->folders)
        object_free(x->folders);
    x->folders = nullptr;
    if (x->files)
        hashtab_chuck(x->files);
    if (x->basenames)
        hashtab_chuck(x->basenames);
    x->files = x->basenames = nullptr;
}

void makeClasses()
{
    s_cacheClass = class_new("pathcache_fast", nullptr, as_method(cache_free), sizeof(t_pathcache_fast), nullptr,
                             A_CANT, 0);
    s_folderClass = class_new("folder_entry", nullptr, as_method(folder_entry_free), sizeof(t_folder_entry),
                              nullptr, A_CANT, 0);
    s_fileClass = class_new("file_entry", nullptr, as_method(file_entry_free), sizeof(t_file_entry), nullptr,
                            A_CANT, 0);
    s_baseClass = class_new("basename_entry", nullptr, as_method(basename_entry_free), sizeof(t_basename_entry),
                            nullptr, A_CANT, 0);
    if (!s_cacheClass || !s_folderClass || !s_fileClass || !s_baseClass) {
        s_cacheClass = nullptr;
        return;
    }
    class_addmethod(s_folderClass, as_method(folder_entry_filechanged), "filechanged", A_CANT, 0);
    for (t_class *c : {s_cacheClass, s_folderClass, s_fileClass, s_baseClass})
        class_register(CLASS_NOBOX, c);
}

// ---- signatures ----

struct SigState {
    std::string text;
    bool failed = false;
};

void appendSignatureLine(void *item, void *arg)
{
    auto *f = static_cast<t_file_entry *>(item);
    auto *st = static_cast<SigState *>(arg);
    char line[1024];
    snprintf(line, sizeof line, "%s%lu%lu", f->name->name, (unsigned long)f->moddate, (unsigned long)f->size);
    try {
        st->text.append(line, strlen(line) + 1);
    } catch (...) {
        st->failed = true;
    }
}

void formatDate(t_ptr_uint seconds, char *out, size_t n)
{
    t_datetime d = {};
    systime_secondstodate(seconds, &d);
    snprintf(out, n, "%4lu-%02lu-%02lu %02lu:%02lu:%02lu", (unsigned long)d.year, (unsigned long)d.month,
             (unsigned long)d.day, (unsigned long)d.hour, (unsigned long)d.minute, (unsigned long)d.second);
}

// One file's line of a folder's listing text (name, date, size).
void appendListed(std::string &text, const char *name, t_ptr_uint moddate, t_ptr_uint size)
{
    char line[1024];
    snprintf(line, sizeof line, "%s%lu%lu", name, (unsigned long)moddate, (unsigned long)size);
    text.append(line, strlen(line) + 1);
}

// The listing text of the folder as it is on disk now (the names listing adds).
std::string diskListing(short path, bool &ok)
{
    std::string text;
    ok = false;
    t_pathfolder *dir = path_openfolder(path);
    if (!dir)
        return text;
    char name[kNameBuffer];
    t_fourcc type = 0;
    while (path_foldernextfile(dir, &type, name, 0)) {
        if (!name[0] || name[0] == '.')
            continue;
        t_atom_ulong created = 0, modified = 0, accessed = 0;
        t_ptr_size size = 0;
        path_getfiledatesandsize(name, path, &created, &modified, &accessed, &size);
        appendListed(text, name, t_ptr_uint(modified), t_ptr_uint(size));
    }
    path_closefolder(dir);
    ok = true;
    return text;
}

bool appQuitting()
{
    static symbol *const s_kiv = gensym("kiv");
    static symbol *const s_quitting = gensym("quitting");
    t_object *kiv = s_kiv->thing;
    return kiv && object_attr_getlong(kiv, s_quitting) != 0;
}

void collectPending(t_hashtab_entry *e, void *arg)
{
    auto *f = reinterpret_cast<t_folder_entry *>(e->value);
    if (f && f->watchpending)
        static_cast<std::vector<short> *>(arg)->push_back(f->path);
}

// Main thread, on the idle pass after the tick in which folders were
// listed. Watches are started here rather than while listing: a process that
// quits before idling never holds one (the kernel makes the exit of a
// process holding watches wait). Each folder is listed again once its watch
// runs, so a change between the first listing and the watch is not missed.
void startWatches(t_pathcache_fast *x)
{
    // Queued elements run before the tick's clocks: wait for the next pass so
    // a quit decided by a clock in this tick is seen.
    if (!x->watchwaited) {
        x->watchwaited = 1;
        qelem_set(x->watchq);
        return;
    }
    x->watchwaited = 0;
    if (appQuitting())
        return;
    try {
        std::vector<short> ids;
        hashtab_funall(x->folders, as_method(collectPending), &ids);
        for (short id : ids) {
            t_folder_entry *f = pathcache_fast_getfolderentry(x, id);
            if (!f || !f->watchpending)
                continue;
            f->watchpending = 0;
            if (f->watcher)
                filewatcher_start(f->watcher);
            bool ok = false;
            std::string now = diskListing(id, ok);
            // Compared with the first listing's record, not the file
            // entries, which lookups on other threads may drop meanwhile.
            bool same = ok && f->listed && now == *f->listed;
            delete f->listed;
            f->listed = nullptr;
            // A folder gone since is reported too: the owner drops it.
            if (!same && x->callback)
                x->callback(x->callbackdata, id);
        }
    } catch (...) {
    }
}

void dumpFolder(t_folder_entry *f)
{
    char *sig = nullptr;
    folder_entry_getsignature(f, &sig);
    char date[64];
    formatDate(f->latest, date, sizeof date);
    char full[MAX_PATH_CHARS] = "";
    path_topathname(f->path, nullptr, full);
    cpost("folder: %s    %s    %s\n", sig ? sig : "", date, full);
    if (sig)
        sysmem_freeptr(sig);
    for (void *p : snapshot(f->files)) {
        auto *e = static_cast<t_file_entry *>(p);
        formatDate(e->moddate, date, sizeof date);
        cpost("%10lu    '%c%c%c%c'    %s    %s\n", (unsigned long)e->size, char(e->type >> 24),
              char(e->type >> 16), char(e->type >> 8), char(e->type), date, e->name->name);
    }
    cpost("%s\n", std::string(76, '-').c_str());
}

void dumpFolderValue(t_hashtab_entry *e, void *) { dumpFolder(reinterpret_cast<t_folder_entry *>(e->value)); }

void dumpSignatureValue(t_hashtab_entry *e, void *)
{
    auto *f = reinterpret_cast<t_folder_entry *>(e->value);
    char *sig = nullptr;
    if (folder_entry_getsignature(f, &sig) != 0)
        return;
    char name[MAX_FILENAME_CHARS] = "";
    short parent = 0;
    path_getname(f->path, name, &parent);
    cpost("%s    %s\n", sig, name);
    sysmem_freeptr(sig);
}

// A type's position in the list, or -1 when it is not there.
long rankOf(t_fourcc type, const t_fourcc *types, long n)
{
    for (long i = 0; i < n; i++)
        if (types[i] == type)
            return i;
    return -1;
}

long locate(t_pathcache_fast *x, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
            long numtypes)
{
    std::string full = lowerKey(name);
    char base[kNameBuffer];
    snprintf(base, sizeof base, "%s", full.c_str());
    if (numtypes > 0)
        fileformat_stripsuffix(base, types, numtypes);
    symbol *fullkey = gensym(full.c_str());

    t_file_entry *found = nullptr;
    t_pathfileinfo info = {};
    const short ntypes = short(numtypes > 0 ? numtypes : 0);
    if (numtypes <= 0 || full != base) {
        t_object *o = nullptr;
        if (hashtab_lookup(x->files, fullkey, &o) != 0 || !o)
            return -1;
        auto *e = reinterpret_cast<t_file_entry *>(o);
        if (path_extendedfileinfo(e->name->name, e->path, &info, ntypes ? types : nullptr, ntypes, 1) != 0) {
            hashtab_chuckkey(x->files, fullkey); // gone from disk
            return -1;
        }
        e->type = info.type;
        found = e;
    } else {
        t_object *o = nullptr;
        if (hashtab_lookup(x->basenames, gensym(base), &o) != 0 || !o)
            return -1;
        std::vector<void *> cands = snapshot(reinterpret_cast<t_basename_entry *>(o)->files);
        long bestRank = 0;
        bool anyStale = false;
        t_pathfileinfo candInfo = {};
        for (void *p : cands) {
            auto *e = static_cast<t_file_entry *>(p);
            if (path_extendedfileinfo(e->name->name, e->path, &candInfo, types, ntypes, 1) != 0) {
                e->stale = 1;
                anyStale = true;
                continue;
            }
            e->type = candInfo.type;
            long rank = rankOf(e->type, types, numtypes);
            if (rank < 0)
                continue;
            if (e->fullkey == fullkey) {
                found = e;
                info = candInfo;
                break;
            }
            if (!found || rank < bestRank) {
                found = e;
                bestRank = rank;
                info = candInfo;
            }
        }
        if (anyStale)
            for (auto it = cands.rbegin(); it != cands.rend(); ++it) {
                auto *e = static_cast<t_file_entry *>(*it);
                if (e->stale && e != found)
                    folder_entry_removefile(e->folder, e);
            }
        if (!found)
            return -1;
    }

    if ((found->flags & PATHCACHE_FILE_DUPLICATE) && !(found->flags & PATHCACHE_FILE_WARNED)) {
        char where[MAX_PATH_CHARS] = "";
        path_topathname(found->path, found->name->name, where);
        post("Warning: you have multiple files in your search path with the name %s", found->name->name);
        post("  using this file: %s", where);
        found->flags |= PATHCACHE_FILE_WARNED;
    }
    snprintf(name, kNameBuffer, "%s", found->name->name);
    short err = 0;
    if (info.flags & PATH_FILEINFO_ALIAS)
        err = path_resolvefile(name, found->path, outpath);
    else if (outpath)
        *outpath = found->path;
    if (outtype)
        *outtype = found->type;
    return err ? -1 : 0;
}

} // namespace

namespace {

// Adds one file; `listing`, when given, is the folder being read with the file
// as its last entry, whose dates are read relative to it: one short lookup
// instead of the whole path's per file.
t_file_entry *addEntry(t_pathcache_fast *x, t_folder_entry *folder, const char *name, short path, t_fourcc type,
                       t_pathfolder *listing)
{
    if (!x || !folder || !name || !name[0] || name[0] == '.')
        return nullptr;
    try {
        char base[kNameBuffer];
        snprintf(base, sizeof base, "%s", name);
        if (type == 0)
            fileformat_type(name, &type);
        if (type != 0)
            fileformat_stripsuffix(base, &type, 1);
        auto *e = static_cast<t_file_entry *>(object_alloc(s_fileClass));
        if (!e)
            return nullptr;
        e->type = type;
        e->name = gensym(name);
        e->fullkey = gensym(lowerKey(name).c_str());
        e->basekey = gensym(lowerKey(base).c_str());
        e->path = path;
        e->stale = 0;
        e->flags = 0;
        e->folder = nullptr; // not in any table yet: freeing it touches none
        t_atom_ulong created = 0, modified = 0, accessed = 0;
        t_ptr_size size = 0;
        if (listing)
            kiv::fileops::folder_lastdatesandsize(listing, &created, &modified, &size);
        else
            path_getfiledatesandsize(name, path, &created, &modified, &accessed, &size);
        e->moddate = t_ptr_uint(modified);
        e->size = t_ptr_uint(size);

        t_object *o = nullptr;
        t_basename_entry *be = nullptr;
        if (hashtab_lookup(x->basenames, e->basekey, &o) == 0 && o) {
            be = reinterpret_cast<t_basename_entry *>(o);
        } else {
            be = static_cast<t_basename_entry *>(object_alloc(s_baseClass));
            if (be) {
                be->key = e->basekey;
                be->files = linklist_new();
                if (be->files)
                    linklist_flags(be->files, LINKLIST_REFERENCES);
            }
            if (!be || !be->files || hashtab_store(x->basenames, e->basekey, &be->ob) != 0) {
                if (be)
                    object_free(be);
                object_free(e);
                return nullptr;
            }
        }
        e->folder = folder;
        t_object *held = nullptr;
        if (hashtab_lookup(x->files, e->fullkey, &held) == 0 && held)
            reinterpret_cast<t_file_entry *>(held)->flags |= PATHCACHE_FILE_DUPLICATE;
        else
            hashtab_storeflags(x->files, e->fullkey, &e->ob, OBJ_FLAG_REF);
        linklist_append(be->files, e);
        linklist_append(folder->files, e);
        if (e->moddate > folder->latest)
            folder->latest = e->moddate;
        return e;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

t_pathcache_fast *pathcache_fast_new(void)
{
    try {
        std::call_once(s_classOnce, makeClasses);
        if (!s_cacheClass)
            return nullptr;
        auto *x = static_cast<t_pathcache_fast *>(object_alloc(s_cacheClass));
        if (!x)
            return nullptr;
        x->folders = hashtab_new(kSlots);
        x->basenames = hashtab_new(kSlots);
        x->files = hashtab_new(kSlots);
        x->callback = nullptr;
        x->callbackdata = nullptr;
        x->watchwaited = 0;
        x->watchq = qelem_new(x, as_method(startWatches));
        if (!x->folders || !x->basenames || !x->files || !x->watchq) {
            object_free(x);
            return nullptr;
        }
        hashtab_flags(x->files, OBJ_FLAG_REF);
        return x;
    } catch (...) {
        return nullptr;
    }
}

void pathcache_fast_free(t_pathcache_fast *x)
{
    if (x)
        object_free(x);
}

void pathacache_fast_setfolderchangedcallback(t_pathcache_fast *x, pathcache_folderchanged_fn fn, void *data)
{
    if (!x)
        return;
    x->callback = fn;
    x->callbackdata = data;
}

long pathcache_fast_addfolder(t_pathcache_fast *x, short path)
{
    if (!x)
        return -1;
    try {
        auto *f = static_cast<t_folder_entry *>(object_alloc(s_folderClass));
        if (!f)
            return -1;
        f->cache = x;
        f->path = path;
        f->latest = 0;
        f->watcher = nullptr;
        f->watchpending = 0;
        f->listed = nullptr;
        f->files = linklist_new();
        if (!f->files) {
            object_free(f);
            return -1;
        }
        f->watcher = filewatcher_new(&f->ob, path, nullptr);
        if (f->watcher)
            f->listed = new std::string;
        t_pathfolder *dir = path_openfolder(path);
        if (!dir) {
            object_free(f);
            return -1;
        }
        char name[kNameBuffer];
        t_fourcc type = 0;
        // The listed type is not used (files are typed by name): no sniffing.
        while (path_foldernextfile(dir, &type, name, 0)) {
            t_file_entry *e = addEntry(x, f, name, path, 0, dir);
            if (e && f->listed)
                appendListed(*f->listed, name, e->moddate, e->size);
        }
        path_closefolder(dir);
        hashtab_store(x->folders, pathKey(path), &f->ob);
        if (f->watcher) {
            f->watchpending = 1;
            qelem_set(x->watchq);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

t_file_entry *pathcache_fast_addfile(t_pathcache_fast *x, t_folder_entry *folder, const char *name, short path,
                                     t_fourcc type)
{
    return addEntry(x, folder, name, path, type, nullptr);
}

kernel_err pathcache_fast_removefolder(t_pathcache_fast *x, short path)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    return hashtab_delete(x->folders, pathKey(path));
}

long pathcache_fast_locatefile(t_pathcache_fast *x, char *name, short *outpath, t_fourcc *outtype,
                               const t_fourcc *types, long numtypes)
{
    if (!x || !name || !name[0])
        return -1;
    try {
        return locate(x, name, outpath, outtype, types, types ? numtypes : 0);
    } catch (...) {
        return -1;
    }
}

long folder_entry_getsignature(t_folder_entry *f, char **text)
{
    if (!text)
        return -1;
    *text = nullptr;
    if (!f || !f->files)
        return -1;
    try {
        SigState st;
        st.text.reserve(4096);
        linklist_funall(f->files, as_method(appendSignatureLine), &st);
        if (st.failed || st.text.empty())
            return -1;
        std::string hex = juce::MD5(st.text.data(), st.text.size()).toHexString().toStdString();
        char *out = static_cast<char *>(sysmem_newptr(t_ptr_size(hex.size() + 1)));
        if (!out)
            return -1;
        memcpy(out, hex.c_str(), hex.size() + 1);
        *text = out;
        return 0;
    } catch (...) {
        return -1;
    }
}

long pathcache_fast_getfoldersignature(t_pathcache_fast *x, short path, char **text)
{
    if (text)
        *text = nullptr;
    return folder_entry_getsignature(pathcache_fast_getfolderentry(x, path), text);
}

t_folder_entry *pathcache_fast_getfolderentry(t_pathcache_fast *x, short path)
{
    t_object *o = nullptr;
    if (!x || hashtab_lookup(x->folders, pathKey(path), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_folder_entry *>(o);
}

long folder_entry_getlatestmoddate(t_folder_entry *f, t_ptr_uint *seconds)
{
    if (!f || !seconds)
        return -1;
    *seconds = f->latest;
    return 0;
}

long pathcache_fast_getfolderlatestmoddate(t_pathcache_fast *x, short path, t_ptr_uint *seconds)
{
    return folder_entry_getlatestmoddate(pathcache_fast_getfolderentry(x, path), seconds);
}

long pathcache_fast_getsize(t_pathcache_fast *x) { return x ? long(hashtab_getsize(x->files)) : 0; }

void folder_entry_removefile(t_folder_entry *f, t_file_entry *file)
{
    if (!f || !file)
        return;
    linklist_chuckobject(f->files, file);
    object_free(file);
}

void pathcache_fast_dump(t_pathcache_fast *x)
{
    if (!x)
        return;
    try {
        cpost("pathcache_fast_dump: %d folders, %d files, and %d basenames\n", int(hashtab_getsize(x->folders)),
              int(hashtab_getsize(x->files)), int(hashtab_getsize(x->basenames)));
        hashtab_funall(x->folders, as_method(dumpFolderValue), nullptr);
    } catch (...) {
    }
}

void pathcache_fast_dumpfolder(t_pathcache_fast *x, short path)
{
    try {
        if (t_folder_entry *f = pathcache_fast_getfolderentry(x, path))
            dumpFolder(f);
    } catch (...) {
    }
}

void pathcache_fast_dumpsignatures(t_pathcache_fast *x)
{
    if (!x)
        return;
    try {
        hashtab_funall(x->folders, as_method(dumpSignatureValue), nullptr);
    } catch (...) {
    }
}

} // extern "C"
