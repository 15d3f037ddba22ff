// Dependency lists: everything a patcher needs, found by walking its boxes
// (externals, declared files, file usage records, abstractions) and the
// patcher files those name, recursively. A refresh keeps the previous list
// so that patcher files whose date did not change are not loaded again:
// what they brought in is copied over instead.
#include "kiv/dependencylist.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dialogfolders.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/objsys_internal.h"

using kiv::objsys::as_method;

namespace {

// Collects a patcher's dependencies into an ordered list of entries, each holding a name, type,
// folder, date and the names that credited it. dependencylist_refresh starts a fresh list and
// calls appendPatcher, which takes declared files and then hands each box to appendBox; both feed
// dependencylist_adddependency, which merges repeats, locates the file and lets investigate open
// patcher files and folders, leading back to the same functions. The walk shares currentsource,
// foldermode and the default path, so a step that changes one puts it back. Each append to the
// list needs a matching Index::add, in the same order.
constexpr t_fourcc fourcc(const char (&s)[5])
{
    return (t_fourcc(uint8_t(s[0])) << 24) | (t_fourcc(uint8_t(s[1])) << 16) | (t_fourcc(uint8_t(s[2])) << 8) |
           t_fourcc(uint8_t(s[3]));
}

constexpr t_fourcc kFold = fourcc("fold");
constexpr t_fourcc kJSON = fourcc("JSON");
constexpr t_fourcc kTEXT = fourcc("TEXT");
constexpr t_fourcc kKivb = fourcc("kivb");
constexpr t_fourcc kAPPL = fourcc("APPL");

t_class *s_dependency = nullptr;
t_class *s_list = nullptr;
// Each class is attempted once: if class_new fails, the pointer above stays null and the
// constructors below return null from then on.
std::once_flag s_dependencyOnce, s_listOnce;
// Counts primload calls over all lists, failed loads included; dependencylist_loadcount reports
// it.
t_atom_long s_loads = 0;

// Interned once with the class.
struct Syms {
    symbol *makecollective, *fileusage, *factory, *exclude, *yes, *cx, *empty, *box, *patcherKind;
};
Syms &syms()
{
    static Syms s{gensym("makecollective"), gensym("fileusage"), gensym("ov9factoryexternal"),
                  gensym("ov9excludefromcollectives"), gensym("yes"), gensym("#CX"), gensym(""), gensym("box"),
                  gensym("patcher")};
    return s;
}

bool empty(symbol *s) { return !s || !s->name[0]; }

// Checks the class before the public functions touch a list: null, or an object of another class,
// gives null.
t_dependencylist *L(t_object *o)
{
    return o && s_list && object_class(o) == s_list ? reinterpret_cast<t_dependencylist *>(o) : nullptr;
}

// ---- dependency ----

void dependencyFree(t_dependency *d)
{
    if (d->sources) {
        object_free(d->sources);
        d->sources = nullptr;
    }
}

// A caller's buffer too small for every source is refused; without one a
// new array is made.
t_atom_long sourcesGet(t_dependency *d, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    long n = 0;
    t_atom *atoms = nullptr;
    if (d->sources)
        atomarray_getatoms(d->sources, &n, &atoms);
    // A non-null *av is the caller's own buffer and *ac its capacity on entry, the count on
    // return. With 3 sources and *ac of 2 the answer is -1 and nothing is written.
    if (*av) {
        if (*ac < n)
            return -1;
    } else {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(n > 0 ? n : 1)));
        // Room for one atom is requested even with no sources, so a null pointer here means only
        // that memory ran out.
        if (!*av)
            return -1;
    }
    for (long i = 0; i < n; ++i)
        (*av)[i] = atoms[i];
    *ac = n;
    return 0;
}

void makeDependencyClass()
{
    t_class *c = class_new("dependency", nullptr, as_method(dependencyFree), sizeof(t_dependency),
                           nullptr, 0, 0);
    if (!c)
        return;
    struct A {
        const char *name, *type;
        long offset;
    };
    for (const A &a : {A{"name", "symbol", long(offsetof(t_dependency, name))},
                       A{"type", "int32", long(offsetof(t_dependency, type))},
                       A{"flags", "long", long(offsetof(t_dependency, flags))},
                       A{"path", "filepath", long(offsetof(t_dependency, path))}})
        if (t_object *attr = attr_offset_new(a.name, gensym(a.type), 0, nullptr, nullptr, a.offset))
            class_addattr(c, attr);
    // The names sit in an atom array rather than in a field at a fixed offset, so this attribute
    // reads through sourcesGet.
    if (t_object *attr = attribute_new("sources", gensym("symbol"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                       as_method(sourcesGet), nullptr))
        class_addattr(c, attr);
    class_register(gensym("nobox"), c);
    s_dependency = c;
}

// Compares symbol pointers, not text, which works because gensym gives one symbol per name.
bool hasSource(t_dependency *d, symbol *source)
{
    long n = 0;
    t_atom *av = nullptr;
    if (d->sources && atomarray_getatoms(d->sources, &n, &av) == 0)
        for (long i = 0; i < n; ++i)
            if (atom_getsym(av + i) == source)
                return true;
    return false;
}

// ---- list ----

// Lookup by name without walking the list: each dependency under its name
// and under every start of its name that ends before a '.', where a sought
// name plus a suffix may match it.
struct Index {
    using Slot = std::pair<size_t, t_dependency *>; // place in the list, dependency
    // Rises by one per add, so a slot's number is the dependency's place in the list, and each
    // vector in stems is in ascending order. findIndexed relies on both.
    size_t next = 0;
    std::unordered_map<symbol *, Slot> exact;
    std::unordered_map<std::string, std::vector<Slot>> stems;
    // Each source name and the dependencies crediting it, filled on demand.
    std::unordered_map<symbol *, std::vector<t_dependency *>> bySource;
    bool bySourceFilled = false;

    // "a.b.kiv" goes under itself in exact and under "a" and "a.b" in stems. If two dependencies
    // have the same name, emplace keeps the earlier, which is also what a walk of the list would
    // find first.
    void add(t_dependency *d)
    {
        Slot slot{next++, d};
        exact.emplace(d->name, slot);
        const char *n = d->name->name;
        for (const char *dot = std::strchr(n, '.'); dot; dot = std::strchr(dot + 1, '.'))
            stems[std::string(n, size_t(dot - n))].push_back(slot);
    }
};

// Returns a reference to the list's own field, so assigning through it replaces the stored
// pointer, as the refresh does.
Index *&indexOf(t_dependencylist *x) { return reinterpret_cast<Index *&>(x->index); }
Index *&previousIndexOf(t_dependencylist *x) { return reinterpret_cast<Index *&>(x->previousindex); }

void dropIndex(Index *&i)
{
    delete i;
    i = nullptr;
}

struct Refresh; // per-refresh state
thread_local Refresh *t_refresh = nullptr;

struct Refresh {
    // Patcher names whose sub-dependencies were copied already: patcher files
    // that name each other must not be followed forever.
    std::unordered_set<symbol *> copied;
    Refresh *outer;
    // Scopes nest per thread: the newest is current and the destructor brings back the one before
    // it.
    explicit Refresh() : outer(t_refresh) { t_refresh = this; }
    ~Refresh() { t_refresh = outer; }
};

void freeDependencies(t_linklist *&l)
{
    if (l) {
        object_free(l);
        l = nullptr;
    }
}

void listFree(t_dependencylist *x)
{
    // The indexes hold bare pointers to the dependencies but don't own them, and deleting an index
    // follows none of them, so the lists can go first.
    freeDependencies(x->dependencies);
    freeDependencies(x->previous);
    dropIndex(indexOf(x));
    dropIndex(previousIndexOf(x));
}

bool typeListed(t_fourcc type, const t_fourcc *types, short count)
{
    for (short i = 0; types && i < count; ++i)
        if (types[i] == type)
            return true;
    return false;
}

// name itself, or name followed by a suffix of one of the types.
bool matchesName(t_dependency *d, symbol *name, const t_fourcc *types, short count)
{
    if (d->name == name)
        return true;
    const char *dn = d->name->name;
    size_t n = std::strlen(name->name);
    // The character after the sought name must be a dot, and the whole rest must equal a suffix.
    // Seeking "foo", "foo.kiv" compares ".kiv", while "foo.bar.kiv" compares ".bar.kiv" and
    // "foobar.kiv" is turned away here.
    if (std::strncmp(dn, name->name, n) != 0 || dn[n] != '.' || n >= MAX_PATH_CHARS)
        return false;
    for (short i = 0; types && i < count; ++i) {
        symbol *suffixes[16] = {};
        short found = 0;
        // At most 16 suffixes of a type are considered.
        fileformat_typetosuffix_n(types[i], suffixes, 16, &found);
        for (short k = 0; k < found && k < 16; ++k)
            if (suffixes[k] && !std::strcmp(dn + n, suffixes[k]->name))
                return true;
    }
    return false;
}

t_dependency *findIndexed(Index *ix, symbol *name, const t_fourcc *types, short count)
{
    if (!ix || !name)
        return nullptr;
    // The first in list order of the exact and the suffixed matches.
    Index::Slot best{SIZE_MAX, nullptr};
    if (auto it = ix->exact.find(name); it != ix->exact.end())
        best = it->second;
    // Without types no suffix can match, so only the exact name counts.
    if (count > 0)
        if (auto it = ix->stems.find(name->name); it != ix->stems.end())
            for (const Index::Slot &slot : it->second) {
                // Slots ascend, so from here on nothing can beat the exact match. With the exact
                // match at place 5, a suffixed one at 2 wins and one at 7 ends the loop.
                if (slot.first >= best.first)
                    break;
                if (matchesName(slot.second, name, types, count)) {
                    best = slot;
                    break;
                }
            }
    return best.second;
}

// Gives the same answer as findIndexed by walking the list; it serves a list that has no index
// yet.
t_dependency *findIn(t_linklist *l, symbol *name, const t_fourcc *types, short count)
{
    if (!l || !name)
        return nullptr;
    // Walked by node: asking for each index would start from the head again.
    for (t_llelem *e = l->head; e; e = e->next) {
        auto *d = static_cast<t_dependency *>(e->thing);
        if (d && matchesName(d, name, types, count))
            return d;
    }
    return nullptr;
}

std::vector<t_dependency *> itemsOf(t_linklist *l)
{
    std::vector<t_dependency *> out;
    for (t_llelem *e = l ? l->head : nullptr; e; e = e->next)
        if (auto *d = static_cast<t_dependency *>(e->thing))
            out.push_back(d);
    return out;
}

short types(long flags, t_fourcc (&out)[TYPELIST_MAX])
{
    short count = 0;
    typelist_make(out, flags, &count);
    return count;
}

void appendPatcher(t_dependencylist *x, t_object *patcher, symbol *source);

// Restores the default path on every way out.
struct DefaultPath {
    // Taken when the object is made, so it has to be declared before anything that moves the
    // default path.
    short id, recursive;
    DefaultPath() : id(path_getdefault()), recursive(path_getdefaultrecursive()) {}
    ~DefaultPath() { path_setdefault(id, recursive); }
};

void copySource(t_dependencylist *x, symbol *patchername);

// Follows what a newly added dependency brings in. Patcher-capable files are loaded and walked,
// folders are listed, and other types end here.
void investigate(t_dependencylist *x, t_dependency *d)
{
    if (d->type == kJSON || d->type == kTEXT || d->type == kKivb) {
        if (!d->path)
            return;
        // An unchanged file passes on what it brought in last time; one that
        // is no patcher brought in nothing, so asking its kind can wait.
        if (t_dependency *old = x->previous ? findIndexed(previousIndexOf(x), d->name, nullptr, 0) : nullptr;
            old && old->type == d->type && old->diskdate && old->diskdate == d->diskdate) {
            copySource(x, d->name);
            return;
        }
        symbol *kind = nullptr;
        // The kind is asked before loading, so text and JSON files that are no patchers cost no
        // load.
        if (filekind_getname(d->name->name, d->path, &kind) != 0 || kind != syms().patcherKind)
            return;
        DefaultPath keep;
        auto *p = static_cast<t_object *>(primload(d->name->name, d->path));
        ++s_loads;
        // The loaded object is needed only for the walk and is freed whatever it turned out to be.
        // Its finds are credited to this dependency's name, unless appendPatcher learns a file
        // name from the patcher itself.
        if (p) {
            if (ispatcher(p))
                appendPatcher(x, p, d->name);
            object_free(p);
        }
    } else if (d->type == kFold) {
        short folder = 0;
        if (nameinpath(d->name->name, &folder) != 0)
            return;
        t_pathfolder *dir = path_openfolder(folder);
        if (!dir)
            return;
        // The names are gathered and the folder closed before any is added, because adding a file
        // may load patchers and open further folders.
        std::vector<std::pair<std::string, t_fourcc>> files;
        char name[MAX_FILENAME_CHARS];
        t_fourcc type = 0;
        // Names starting with a dot, applications and subfolders are left out, so a folder is not
        // followed downwards.
        while (path_foldernextfile(dir, &type, name, 0))
            if (name[0] != '.' && type != kAPPL && type != kFold)
                files.emplace_back(name, type);
        path_closefolder(dir);
        // While foldermode is set, new entries are flagged as known only through a folder. The
        // earlier value is put back rather than 0, since this may run inside another folder's
        // listing.
        t_atom_long mode = x->foldermode;
        x->foldermode = 1;
        for (auto &[file, t] : files)
            dependencylist_adddependency(x, gensym(file.c_str()), folder, &t, 1, 0, d->name, 0);
        x->foldermode = mode;
    }
}

// What the previous list credited to patchername comes over without loading
// a file; a file whose date changed is investigated again.
void copySource(t_dependencylist *x, symbol *patchername)
{
    if (!x->previous || !patchername)
        return;
    // The names already copied live in the current scope; when there is none, one is opened for
    // this call and the recursion below it.
    if (!t_refresh) {
        Refresh scope;
        copySource(x, patchername);
        return;
    }
    // If a names b and b names a, copying a copies b, and b's request for a stops here because a
    // is already in the set.
    if (!t_refresh->copied.insert(patchername).second)
        return;
    Index *prev = previousIndexOf(x);
    if (!prev)
        return;
    // Filled at the first request and then kept for the life of the previous index. addsource
    // keeps sources unique, so a dependency appears once under each name that credited it.
    if (!prev->bySourceFilled) {
        for (t_dependency *old : itemsOf(x->previous)) {
            long n = 0;
            t_atom *av = nullptr;
            if (old->sources && atomarray_getatoms(old->sources, &n, &av) == 0)
                for (long i = 0; i < n; ++i)
                    prev->bySource[atom_getsym(av + i)].push_back(old);
        }
        prev->bySourceFilled = true;
    }
    auto credited = prev->bySource.find(patchername);
    if (credited == prev->bySource.end())
        return;
    // A copy of the vector, so the walk does not lean on the map while the calls below recurse.
    const std::vector<t_dependency *> olds = credited->second;
    for (t_dependency *old : olds) {
        t_atom_ulong created = 0, modified = 0, accessed = 0;
        t_ptr_size size = 0;
        // A zero date means unknown and counts as changed. Folders are stored with date 0, so they
        // always take this way and may be listed again.
        bool changed = !old->diskdate || !old->path ||
                       path_getfiledatesandsize(old->name->name, old->path, &created, &modified, &accessed, &size) != 0 ||
                       modified != old->diskdate;
        t_fourcc type = t_fourcc(old->type);
        short count = type ? 1 : 0;
        // The full route locates the file in its old folder and, if the entry is new to this list,
        // investigates it.
        if (changed) {
            dependencylist_adddependency(x, old->name, old->path, &type, count, 0, patchername, 0);
            continue;
        }
        // The file is where it was with the date it had: the dependency comes
        // over as it was found, with what was just read of the file.
        t_dependency *d = dependencylist_getnamed(x, old->name, &type, count);
        // Built by hand rather than through dependencylist_adddependency, which would investigate
        // the entry. It must therefore do the same append and index steps, in the same order.
        if (!d) {
            d = dependency_new(old->name, type);
            if (!d)
                continue;
            d->path = old->path;
            d->diskdate = modified;
            d->disksize = t_atom_long(size);
            d->flags = x->foldermode ? DEPENDENCY_FLAG_FROMONLYFOLDER : 0;
            linklist_append(x->dependencies, d);
            indexOf(x)->add(d);
        }
        if (!x->foldermode)
            d->flags &= ~t_atom_long(DEPENDENCY_FLAG_FROMONLYFOLDER);
        dependency_addsource(d, patchername);
        if (type == kJSON)
            copySource(x, old->name);
    }
}

// The current file name goes before the original one; null means the subpatcher has no file and
// belongs to the one around it.
symbol *subpatcherFile(t_object *sub)
{
    t_jpatcher *p = reinterpret_cast<t_jpatcher *>(sub);
    if (!empty(p->filename))
        return p->filename;
    return empty(p->originalfilename) ? nullptr : p->originalfilename;
}

void appendBox(t_dependencylist *x, t_object *box)
{
    t_object *o = jbox_getobject(box);
    if (!o)
        return;
    symbol *classname = object_classname(o);
    symbol *source = x->currentsource ? x->currentsource : syms().empty;
    t_fourcc ext[TYPELIST_MAX];
    short extcount = types(TYPELIST_EXTERNS, ext);
    // Stays empty when the object has no class name; the crediting below then falls back on the
    // class name.
    char file[NAMETAB_NAME_CHARS] = "";
    if (classname)
        nametab_filename(file, classname);
    if (classname && classname_isexternal(classname))
        dependencylist_adddependency(x, gensym(file), 0, ext, extcount, 0, source, 0);
    // The zgetfn test keeps the message from objects that have no method for it.
    if (zgetfn(o, syms().makecollective))
        object_method(o, syms().makecollective);
    // The object writes messages into the buffer, and evaluating it delivers those addressed to
    // #CX to this list, where addfile and its relatives add what they name.
    if (zgetfn(o, syms().fileusage)) {
        if (void *buffer = binbuf_new()) {
            object_method(o, syms().fileusage, buffer);
            symbol *attributed = file[0] ? gensym(file) : classname;
            // Credits the name under which the external is listed, which may carry a suffix: "foo"
            // becomes "foo.ext" if that is the entry. Sources and entry names must be the same
            // symbol for copySource to link them.
            if (t_dependency *d = dependencylist_getnamed(x, attributed, ext, extcount))
                attributed = d->name;
            symbol *saved = x->currentsource;
            x->currentsource = attributed;
            symbol *cx = syms().cx;
            // The symbol is global, so whatever it was bound to is kept and put back after the
            // evaluation, just like currentsource.
            t_object *bound = cx->thing;
            cx->thing = &x->ob;
            binbuf_eval(buffer, 0, nullptr, nullptr);
            cx->thing = bound;
            x->currentsource = saved;
            object_free(buffer);
        }
    }
    t_fourcc pat[TYPELIST_MAX];
    short patcount = types(TYPELIST_KIVFILES, pat);
    long index = 0;
    // The call itself moves index on; the loop ends when it returns null.
    while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr))) {
        if (!ispatcher(sub))
            continue;
        symbol *name = subpatcherFile(sub);
        if (name) {
            std::string folder = object_attr_getsym(sub, gensym("pathname")) ? object_attr_getsym(sub, gensym("pathname"))->name : "";
            // Trailing slashes go so that exactly one joins the parts: "/a/b/" and "c.kiv" give
            // "/a/b/c.kiv". A folder of just "/" becomes empty, and the file is then searched for
            // by name.
            while (!folder.empty() && folder.back() == '/')
                folder.pop_back();
            std::string full = folder + "/" + name->name;
            short id = 0;
            char found[MAX_PATH_CHARS] = "";
            symbol *added = name;
            // If the full path cannot be resolved, the plain name is added with folder 0, which
            // makes dependencylist_adddependency search for it.
            if (!folder.empty() && full.size() < MAX_PATH_CHARS && path_frompathname(full.c_str(), &id, found) == 0 &&
                found[0])
                added = gensym(found);
            else
                id = 0;
            // The last argument turns investigation off: the subpatcher is already in memory and
            // is walked just below, so its file need not be loaded.
            dependencylist_adddependency(x, added, id, pat, patcount, 0, source, 1);
        }
        // A subpatcher without a file credits its contents to the source around it.
        appendPatcher(x, sub, name ? name : source);
    }
}

void appendPatcher(t_dependencylist *x, t_object *patcher, symbol *source)
{
    if (!patcher || !ispatcher(patcher))
        return;
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // A patcher of another class namespace is passed over whole, its declared files and boxes
    // included.
    if (p->classnamespace != syms().box)
        return;
    DefaultPath keep;
    // A patcher with a folder of its own becomes the source for its contents, and its folder the
    // default path, so that names inside it are looked up from there. keep undoes this on return.
    if (p->pathid) {
        if (!empty(p->filename))
            source = p->filename;
        if (empty(source))
            source = x->currentsource;
        path_setdefault(short(p->pathid), 0);
    }
    symbol *saved = x->currentsource;
    x->currentsource = source ? source : syms().empty;
    long n = jpatcher_getnumdependencies(patcher);
    // Only files declared by the patcher this list was made for count as explicit; those declared
    // by nested patchers get no flag.
    long flags = patcher == x->patcher ? DEPENDENCY_FLAG_EXPLICIT : 0;
    for (long i = 0; i < n; ++i) {
        symbol *name = nullptr;
        t_fourcc type = 0;
        if (jpatcher_getdependencyat(patcher, i, &name, &type) != 0 || empty(name))
            continue;
        // With no declared type the name's suffix decides. If that gives none either, the count
        // passed is 0 and the search is not limited by type.
        if (!type)
            fileformat_type(name->name, &type);
        dependencylist_adddependency(x, name, 0, &type, type ? 1 : 0, flags, x->currentsource, 0);
    }
    long count = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &count, &boxes) == 0 && boxes) {
        for (long i = 0; i < count; ++i)
            appendBox(x, static_cast<t_object *>(atom_getobj(boxes + i)));
        // The array of boxes is ours to free, the boxes in it are not.
        sysmem_freeptr(boxes);
    }
    x->currentsource = saved;
}

// ---- methods ----

void *refreshM(t_dependencylist *x)
{
    dependencylist_refresh(x);
    return nullptr;
}
// The count travels in the pointer itself, as with the other methods here that answer a number.
void *getsizeM(t_dependencylist *x) { return reinterpret_cast<void *>(intptr_t(dependencylist_getsize(x))); }
void *getfilteredsizeM(t_dependencylist *x, long flags)
{
    return reinterpret_cast<void *>(intptr_t(dependencylist_getfilteredsize(x, flags)));
}
void *getindexM(t_dependencylist *x, long index) { return dependencylist_getindex(x, index); }
void *getnamedM(t_dependencylist *x, symbol *name, t_fourcc *types, long count)
{
    return dependencylist_getnamed(x, name, types, short(count));
}
void *funallM(t_dependencylist *x, method fun, void *arg)
{
    dependencylist_funall(x, fun, arg);
    return nullptr;
}
void *buildcollectiveM(t_dependencylist *x, t_object *collective, long flags)
{
    return reinterpret_cast<void *>(intptr_t(dependencylist_buildcollective(x, collective, flags)));
}

// A message with the lowest flag bit set is ignored. Otherwise the file may be of any patcher or
// external type and is credited to the current source, which appendBox sets while it evaluates a
// buffer.
void addfileM(t_dependencylist *x, t_atom_long flags, symbol *name, t_atom_long path)
{
    if ((flags & 1) || empty(name))
        return;
    t_fourcc t[TYPELIST_MAX];
    short count = types(TYPELIST_KIVFILES | TYPELIST_EXTERNS, t);
    dependencylist_adddependency(x, name, short(path), t, count, 0,
                                 x->currentsource ? x->currentsource : syms().empty, 0);
}
// Folder 0 means the file is searched for by name.
void addfilenameM(t_dependencylist *x, t_atom_long flags, symbol *name) { addfileM(x, flags, name, 0); }
void addfiletypeM(t_dependencylist *x, t_atom_long flags, symbol *name, t_atom_long path, symbol *type)
{
    if ((flags & 1) || empty(name))
        return;
    // One type is passed, so the lookup is held to the type named in the message.
    t_fourcc t = 0;
    fileformat_symtofiletype(type, &t);
    dependencylist_adddependency(x, name, short(path), &t, 1, 0, x->currentsource ? x->currentsource : syms().empty,
                                 0);
}
// copyfolder and makefolder are accepted in a buffer but add no dependency.
void nothingM(t_dependencylist *, symbol *, t_atom_long) {}
void nothing1M(t_dependencylist *, symbol *) {}

void makeListClass()
{
    // Interns the names up front rather than during the first walk.
    syms();
    t_class *c = class_new("dependencylist", nullptr, as_method(listFree), sizeof(t_dependencylist),
                           nullptr, 0, 0);
    if (!c)
        return;
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(refreshM), "refresh", A_CANT, 0);
    class_addmethod(c, M(getsizeM), "getsize", A_CANT, 0);
    class_addmethod(c, M(getfilteredsizeM), "getfilteredsize", A_CANT, 0);
    class_addmethod(c, M(getindexM), "getindex", A_CANT, 0);
    class_addmethod(c, M(getnamedM), "getnamed", A_CANT, 0);
    class_addmethod(c, M(funallM), "funall", A_CANT, 0);
    class_addmethod(c, M(buildcollectiveM), "buildcollective", A_CANT, 0);
    class_addmethod(c, M(addfileM), "addfile", A_LONG, A_SYM, A_LONG, 0);
    class_addmethod(c, M(addfilenameM), "addfilename", A_LONG, A_SYM, 0);
    class_addmethod(c, M(addfilenameM), "addpathname", A_LONG, A_SYM, 0);
    class_addmethod(c, M(addfiletypeM), "addfiletype", A_LONG, A_SYM, A_LONG, A_SYM, 0);
    class_addmethod(c, M(nothingM), "copyfolder", A_SYM, A_LONG, 0);
    class_addmethod(c, M(nothing1M), "makefolder", A_SYM, 0);
    class_register(gensym("nobox"), c);
    s_list = c;
}

} // namespace

extern "C" {

void dependency_initclass(void) { std::call_once(s_dependencyOnce, makeDependencyClass); }
void dependencylist_initclass(void) { std::call_once(s_listOnce, makeListClass); }

t_dependency *dependency_new(symbol *name, t_fourcc type)
{
    dependency_initclass();
    auto *d = s_dependency ? static_cast<t_dependency *>(object_alloc(s_dependency)) : nullptr;
    if (!d)
        return nullptr;
    // The name is never null, which matchesName and Index::add rely on when they read its text.
    d->name = name ? name : gensym("");
    d->type = t_int32(type);
    d->sources = atomarray_new(0, nullptr);
    if (!d->sources) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// A source is kept once however often it is credited; a null one is ignored.
void dependency_addsource(t_dependency *d, symbol *source)
{
    if (!d || !source || !d->sources || hasSource(d, source))
        return;
    t_atom a;
    atom_setsym(&a, source);
    atomarray_appendatom(d->sources, &a);
}

t_dependencylist *dependencylist_new(t_object *patcher)
{
    dependency_initclass();
    dependencylist_initclass();
    auto *x = s_list ? static_cast<t_dependencylist *>(object_alloc(s_list)) : nullptr;
    if (!x)
        return nullptr;
    x->patcher = patcher;
    x->currentsource = gensym("");
    x->dependencies = linklist_new();
    if (!x->dependencies) {
        object_free(x);
        return nullptr;
    }
    // With a null patcher this returns at once, leaving an empty list without an index.
    dependencylist_refresh(x);
    return x;
}

void dependencylist_refresh(t_dependencylist *x)
{
    if (!L(&x->ob) || !x->patcher)
        return;
    // Both the new list and its index are made before the old ones are touched, so running out of
    // memory here leaves the list as it was.
    t_linklist *fresh = linklist_new();
    if (!fresh)
        return;
    auto *index = new (std::nothrow) Index;
    if (!index) {
        object_free(fresh);
        return;
    }
    freeDependencies(x->previous);
    dropIndex(previousIndexOf(x));
    // List and index move over as a pair, because the index points into that list. The fields must
    // then take the new pair before the walk, or both would name the same objects.
    x->previous = x->dependencies;
    previousIndexOf(x) = indexOf(x);
    x->dependencies = fresh;
    indexOf(x) = index;
    try {
        Refresh scope;
        appendPatcher(x, x->patcher, syms().empty);
    } catch (...) {
        // Out of memory part way: the list keeps what was found.
    }
    // Kept only for the walk: with previous null, copySource and the unchanged-file test in
    // investigate do nothing later.
    freeDependencies(x->previous);
    dropIndex(previousIndexOf(x));
}

long dependencylist_getsize(t_dependencylist *x)
{
    return L(&x->ob) && x->dependencies ? long(linklist_getsize(x->dependencies)) : 0;
}

long dependencylist_excludedextern(symbol *filename)
{
    if (empty(filename))
        return 0;
    // Either property set to yes is enough.
    return classfilename_getproperty(filename, syms().factory) == syms().yes ||
           classfilename_getproperty(filename, syms().exclude) == syms().yes;
}

static bool isExternType(t_fourcc type)
{
    t_fourcc ext[TYPELIST_MAX];
    short n = types(TYPELIST_EXTERNS, ext);
    return typeListed(type, ext, n);
}

long dependencylist_getfilteredsize(t_dependencylist *x, long flags)
try {
    long n = 0;
    if (!L(&x->ob))
        return 0;
    // Factory and excluded externals are left out only when the flag asks for it, while folder
    // entries with a folder id are left out whatever the flags.
    for (t_dependency *d : itemsOf(x->dependencies)) {
        if ((flags & DEPENDENCYLIST_BUILD_NOFACTORY) && isExternType(t_fourcc(d->type)) &&
            dependencylist_excludedextern(d->name))
            continue;
        if (t_fourcc(d->type) == kFold && d->path)
            continue;
        ++n;
    }
    return n;
} catch (...) {
    return 0;
}

t_dependency *dependencylist_getindex(t_dependencylist *x, long index)
{
    if (!L(&x->ob) || !x->dependencies || index < 0)
        return nullptr;
    return static_cast<t_dependency *>(linklist_getindex(x->dependencies, index));
}

t_dependency *dependencylist_getnamed(t_dependencylist *x, symbol *name, const t_fourcc *types, short count)
try {
    if (!L(&x->ob))
        return nullptr;
    // The index answers without a walk; before the first refresh has made one, the list itself is
    // searched.
    return indexOf(x) ? findIndexed(indexOf(x), name, types, count) : findIn(x->dependencies, name, types, count);
} catch (...) {
    return nullptr;
}

void dependencylist_funall(t_dependencylist *x, method fun, void *arg)
{
    if (L(&x->ob) && x->dependencies && fun)
        linklist_funall(x->dependencies, fun, arg);
}

t_dependency *dependencylist_adddependency(t_dependencylist *x, symbol *name, short path, const t_fourcc *types,
                                           short count, long flags, symbol *source, long noinvestigate)
try {
    if (!L(&x->ob) || !x->dependencies || empty(name))
        return nullptr;
    // A known file is not located or investigated again; only its flags and sources are brought up
    // to date below.
    t_dependency *d = dependencylist_getnamed(x, name, types, count);
    if (!d) {
        char found[MAX_PATH_CHARS];
        // A working copy, since locating the file may rewrite it with the full name. The entry is
        // named after this buffer, so "foo" may be listed as "foo.kiv".
        std::snprintf(found, MAX_FILENAME_CHARS, "%s", name->name);
        // A sole candidate type is assumed even if the file is not found; with several candidates
        // it stays 0 until the file tells.
        t_fourcc type = count == 1 && types ? types[0] : 0;
        if (path) {
            t_pathfileinfo info{};
            // With a folder given, only that folder is tried. A file missing there is still
            // listed, but with folder 0.
            if (path_extendedfileinfo(found, path, &info, types, count, 0) == 0)
                type = info.type ? info.type : type;
            else
                path = 0;
        } else if (typeListed(kFold, types, count)) {
            type = kFold;
        } else {
            short where = 0;
            t_fourcc t = 0;
            if (locatefile_extended(found, &where, &t, types, count) == 0) {
                path = where;
                type = t;
            } else {
                // The failed search may have altered the buffer, so the name asked for is put
                // back.
                std::snprintf(found, MAX_FILENAME_CHARS, "%s", name->name);
            }
        }
        t_atom_ulong created = 0, modified = 0, accessed = 0;
        t_ptr_size size = 0;
        // Date 0 stands for unknown, which makes the next refresh treat the file as changed.
        if (path && type != kFold && path_getfiledatesandsize(found, path, &created, &modified, &accessed, &size) != 0)
            modified = 0, size = 0;
        d = dependency_new(gensym(found), type);
        if (!d)
            return nullptr;
        d->path = path;
        d->diskdate = modified;
        d->disksize = t_atom_long(size);
        d->flags = x->foldermode ? DEPENDENCY_FLAG_FROMONLYFOLDER : 0;
        // Listed and indexed before it is investigated, so a patcher file that leads back to
        // itself finds its entry above and the recursion ends.
        linklist_append(x->dependencies, d);
        if (Index *ix = indexOf(x))
            ix->add(d);
        if (!noinvestigate)
            investigate(x, d);
    }
    // Flags add up over repeated calls, so a file first met in a nested patcher still becomes
    // explicit when the main one declares it.
    d->flags |= flags;
    // Once a file is reached outside a folder listing the mark goes, and a later listing does not
    // bring it back, since it is set only on new entries.
    if (!x->foldermode)
        d->flags &= ~t_atom_long(DEPENDENCY_FLAG_FROMONLYFOLDER);
    dependency_addsource(d, source ? source : syms().empty);
    return d;
} catch (...) {
    return nullptr;
}

// dependencylist_buildcollective: with the collective writer (collective_build.cpp).

t_atom_long dependencylist_loadcount(void) { return s_loads; }

} // extern "C"
