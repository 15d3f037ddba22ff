// Package folders: the roots, lists of package subfolders, the packages' part
// of the search path and the watcher that follows changes in the roots.
#include "core/kernel/objsys_internal.h"
#include "kiv/packages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/packages_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/filehandle.h"
#include "kiv/fileformat.h"
#include "kiv/filewatcher.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The type path_foldernextfile reports for a subfolder. for_each_package keeps only entries of
// this type, while packages_getsubpathcontents leaves them out.
constexpr t_fourcc kFolderType = KIV_FOURCC('f', 'o', 'l', 'd');

// Content subfolders added to the search path, in search order.
constexpr const char *kContentFolders[] = {"examples", "externals", "patchers", "help",
                                           "java-classes", "jsextensions", "jsui", "media",
                                           "misc", "docs", "clippings", "javascript", "code"};

// Same length as State::roots with its closing zero, so the bound in make_watcher cannot cut off a
// root.
constexpr long kMaxWatchers = PACKAGES_MAXROOTS + 1;

// The object that the file watchers of the roots report to. ob has to stay the first member,
// because the memory comes from object_alloc and is handled as a t_object. The first count entries
// of watchers are in use; watcher_free stops and frees them.
struct PackageWatcher {
    t_object ob;
    long count;
    t_object *watchers[kMaxWatchers];
};

// Filled once by find_roots and then read by the list functions. The class pointers outlive
// resetForTest, so a second search reuses the classes registered by the first.
struct State {
    bool found = false;
    // Folder IDs in search order, ended by a 0. At most PACKAGES_MAXROOTS slots are filled, which
    // leaves the last one as the end mark that readers stop at.
    std::array<short, PACKAGES_MAXROOTS + 1> roots{};
    t_class *packagesclass = nullptr;
    t_class *watcherclass = nullptr;
    t_class *fileclass = nullptr;
    PackageWatcher *watcher = nullptr;
    short appoverride = 0; // tests: the folder holding packages.txt
};

State &state()
{
    static State s;
    return s;
}

// Sub-folder names never leave the package they are looked up in.
bool safe_subname(const char *name)
{
    if (!name || !*name)
        return false;
    // "." stands for the package folder itself; packages_createsubpathlist then adds the package
    // and looks up nothing below it.
    if (!std::strcmp(name, "."))
        return true;
    // Refusing every '/' keeps the name to a single component: "media" passes, "media/x" and ".."
    // do not.
    return std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
}

// ---- the "packages" class ----

void *packages_new(void)
{
    State &s = state();
    return object_alloc(s.packagesclass);
}

// Takes a subfolder name and an optional first value, and hands back an array of full path names
// in rv. The result is -1 only when the first argument is not a symbol; finding nothing is 0 with
// rv left as it was.
t_atom_long packages_getsubpaths(t_object *x, symbol *sel, long argc, t_atom *argv, t_atom *rv)
{
    (void)x;
    (void)sel;
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return -1;
    long first = argc > 1 ? static_cast<long>(atom_getlong(argv + 1)) : 0;
    t_linklist *list = packages_createsubpathlist(atom_getsym(argv)->name, first);
    if (!list)
        return 0;
    std::vector<t_atom> names;
    t_atom_long n = linklist_getsize(list);
    for (t_atom_long i = 0; i < n; ++i) {
        // The list holds IDs stored as pointer-sized integers, not pointers to anything. Going
        // back through t_ptr_int keeps the sign, so -5 comes out as -5.
        short id = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)));
        char full[MAX_PATH_CHARS];
        // A folder whose path name cannot be made is left out; the others are still returned.
        if (path_topathname(id, "", full) == 0) {
            t_atom a;
            atom_setsym(&a, gensym(full));
            names.push_back(a);
        }
    }
    object_free(list);
    if (!names.empty() && rv)
        atom_setobj(rv, atomarray_new(static_cast<long>(names.size()), names.data()));
    return 0;
}

void packages_initclass()
{
    State &s = state();
    if (s.packagesclass)
        return;
    t_class *c = class_new("packages", kiv::objsys::as_method(packages_new), nullptr, sizeof(t_object),
                           nullptr, 0, 0);
    class_addmethod(c, kiv::objsys::as_method(packages_getsubpaths), "getsubpaths", A_GIMMEBACK, 0);
    class_register(CLASS_NOBOX, c);
    s.packagesclass = c;
}

// ---- package file entries ----

t_class *fileclass()
{
    State &s = state();
    // The class has no constructor: packages_getsubpathcontents allocates the entries and fills in
    // their fields itself.
    if (!s.fileclass) {
        t_class *c = class_new("packagefile", nullptr, nullptr, sizeof(t_packages_file), nullptr, 0, 0);
        class_register(CLASS_NOBOX, c);
        s.fileclass = c;
    }
    return s.fileclass;
}

// ---- the watcher of the roots ----

void watcher_filechanged(PackageWatcher *x, const char *filename, short path)
{
    (void)x;
    (void)filename;
    (void)path;
    // Which file changed is not looked at: a change in one root runs the build for the packages of
    // all roots. The roots themselves are not searched for again, since State::found stays set.
    packages_path_build();
    extras_update();
}

// Runs as the free method of the class, so object_free on the PackageWatcher also ends its file
// watchers. Each one is stopped before it is freed.
void watcher_free(PackageWatcher *x)
{
    for (long i = 0; i < x->count; ++i) {
        if (x->watchers[i]) {
            filewatcher_stop(x->watchers[i]);
            object_free(x->watchers[i]);
            x->watchers[i] = nullptr;
        }
    }
    x->count = 0;
}

void *watcher_quit(void *arg)
{
    State &s = state();
    // Compared with the current watcher, so a task left with another pointer frees nothing.
    if (s.watcher && s.watcher == arg) {
        object_free(s.watcher);
        s.watcher = nullptr;
    }
    return nullptr;
}

void make_watcher()
{
    State &s = state();
    if (!s.watcherclass) {
        t_class *c = class_new("packagewatcher", nullptr, kiv::objsys::as_method(watcher_free),
                               sizeof(PackageWatcher), nullptr, 0, 0);
        class_addmethod(c, kiv::objsys::as_method(watcher_filechanged), "filechanged", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s.watcherclass = c;
    }
    auto *x = static_cast<PackageWatcher *>(object_alloc(s.watcherclass));
    if (!x)
        return;
    // Set before the loop because watcher_free trusts count to tell how many entries are filled.
    x->count = 0;
    for (short root : s.roots) {
        if (!root || x->count >= kMaxWatchers)
            break;
        t_object *w = filewatcher_new(&x->ob, root, "");
        // A root that gets no watcher leaves no gap: with three roots and the second one failing,
        // count ends at 2 and entries 0 and 1 are filled.
        if (w) {
            filewatcher_start(w);
            x->watchers[x->count++] = w;
        }
    }
    s.watcher = x;
    // The task is registered with the watcher as its argument; resetForTest has to pass the same
    // pair to take it out again.
    quittask_install(kiv::objsys::as_method(watcher_quit), x);
}

// ---- roots ----

void add_root(std::vector<short> &roots, short id)
{
    // Roots past the limit are dropped without a message, which keeps the end mark in State::roots
    // intact. An ID of 0 would read as that end mark, so it is refused too.
    if (id && roots.size() < PACKAGES_MAXROOTS)
        roots.push_back(id);
}

// The path names of a packages.txt text: each ends with ';'; line breaks
// right after a ';' are skipped; text after the last ';' is not used.
std::vector<std::string> split_names(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    // For example "A;\r\n B ;;C" gives "A", "B" and an empty name; "C" has no closing ';' and is
    // dropped.
    for (const char *p = text; *p; ++p) {
        if (*p != ';') {
            cur += *p;
            continue;
        }
        // Surrounding blanks are never part of a folder name people meant.
        size_t b = cur.find_first_not_of(" \t\r\n");
        size_t e = cur.find_last_not_of(" \t\r\n");
        out.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
        cur.clear();
        // Reading p[1] stays inside the text: *p is a ';' here, so the next character is at worst
        // the closing zero.
        while (p[1] == '\r' || p[1] == '\n')
            ++p;
    }
    return out;
}

void read_packages_txt(std::vector<short> &roots)
{
    short app = state().appoverride ? state().appoverride : path_getapppath();
    if (!app)
        return;
    t_sysfile *f = nullptr;
    // Having no packages.txt is an ordinary case and gives no warning.
    if (path_opensysfile("packages.txt", app, &f, PATH_READ_PERM) != 0 || !f)
        return;
    t_handle h = sysmem_newhandle(0);
    // Without a handle err becomes -1, so the file is still closed below and the parsing is
    // skipped.
    short err = h ? sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_NULLTERM) : -1;
    sysfile_close(f);
    if (err == 0) {
        std::string text(*h, sysmem_handlesize(h));
        for (const std::string &name : split_names(text.c_str())) {
            if (name.empty())
                continue;
            short id = 0;
            char file[MAX_FILENAME_CHARS] = "";
            // One bad line must not hide the packages listed after it.
            if (path_frompathname(name.c_str(), &id, file) != 0 || file[0] || !id) {
                kiv_warn("packages.txt: %s is not a folder", name.c_str());
                continue;
            }
            add_root(roots, id);
        }
    }
    if (h)
        sysmem_freehandle(h);
}

// Collects the roots in a fixed order: "./packages/", then "Packages" in the user's folder, then
// the lines of packages.txt. The lists built later follow this order, so changing it changes which
// of two equally named files is used.
void find_roots()
{
    State &s = state();
    if (s.found)
        return;
    // Set before the work starts, so a call that comes back here during the search returns at
    // once, and a search that finds no root is not repeated.
    s.found = true;
    packages_initclass();
    std::vector<short> roots;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname("./packages/", &id, file) == 0 && !file[0])
        add_root(roots, id);
    short kiv = path_userkivfolder();
    if (kiv && path_getpath(kiv, "Packages", &id) == 0)
        add_root(roots, id);
    read_packages_txt(roots);
    s.roots.fill(0);
    std::copy(roots.begin(), roots.end(), s.roots.begin());
    // Has to follow the copy, because make_watcher reads the roots from State.
    make_watcher();
}

// Calls fn(entry name, folder ID) for each package folder of each root.
template <typename F>
void for_each_package(F &&fn)
{
    for (short root : state().roots) {
        if (!root)
            break;
        t_pathfolder *dir = path_openfolder(root);
        // A root that cannot be opened is passed over; only a 0 ends the walk.
        if (!dir)
            continue;
        char name[MAX_FILENAME_CHARS];
        t_fourcc type = 0;
        while (path_foldernextfile(dir, &type, name, 0)) {
            if (type != kFolderType)
                continue;
            short pkg = 0;
            if (path_getpath(root, name, &pkg) == 0 && fn(name, pkg))
                break;
        }
        path_closefolder(dir);
    }
}

} // namespace

namespace kiv::packages {

void resetForTest(short appfolder)
{
    State &s = state();
    s.appoverride = appfolder;
    if (s.watcher) {
        // The quit task goes first, since it holds a pointer to the watcher freed on the next
        // line.
        quittask_remove2(kiv::objsys::as_method(watcher_quit), s.watcher);
        object_free(s.watcher);
        s.watcher = nullptr;
    }
    s.found = false;
    s.roots.fill(0);
}

} // namespace kiv::packages

extern "C" {

// The array ends with a 0 and belongs to State: callers must not free it, and resetForTest clears
// it in place.
const short *packages_getroots(void)
{
    find_roots();
    return state().roots.data();
}

// Lists the folder IDs of one subfolder name over all packages; the caller frees the list. A
// negative first is itself a folder ID and goes to the head of the list, a positive one asks for
// the folder of that name in the system path, and 0 adds nothing.
t_linklist *packages_createsubpathlist(const char *name, long first)
{
    find_roots();
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    // Marks the entries as plain data, so that freeing the list does not treat the IDs as objects
    // to free.
    linklist_flags(list, LINKLIST_DATA);
    auto add = [list](short id) { linklist_append(list, reinterpret_cast<void *>(static_cast<t_ptr_int>(id))); };
    if (!safe_subname(name))
        return list;
    // The lower bound guards the cast to short: -40000 would otherwise turn into the unrelated ID
    // 25536.
    if (first < 0 && first >= -32768)
        add(static_cast<short>(first));
    else if (first > 0) {
        short sys = 0;
        if (path_sysnameinpath(name, &sys) == 0 && sys)
            add(sys);
    }
    bool self = !std::strcmp(name, ".");
    for_each_package([&](const char *, short pkg) {
        short sub = 0;
        if (self)
            add(pkg);
        else if (path_getpath(pkg, name, &sub) == 0)
            add(sub);
        return false;
    });
    return list;
}

void packages_path_build(void)
{
    t_pathlist *search = path_getlist(PATHLIST_SEARCH);
    if (!search)
        return;
    // The outer loop runs over the subfolder names, so the "examples" folders of all packages are
    // added before the first "externals" folder.
    for (const char *name : kContentFolders) {
        t_linklist *list = packages_createsubpathlist(name, 0);
        if (!list)
            continue;
        t_atom_long n = linklist_getsize(list);
        for (t_atom_long i = 0; i < n; ++i)
            path_build(search, static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))), 1);
        object_free(list);
    }
}

short packages_getpackagepath(const char *name)
{
    find_roots();
    short found = 0;
    if (!name || !*name)
        return 0;
    for_each_package([&](const char *entry, short pkg) {
        if (std::strcmp(entry, name) != 0)
            return false;
        found = pkg;
        return true;
    });
    return found;
}

// Lists the files with one suffix in the folders packages_createsubpathlist finds. The folder list
// goes to the caller through listout or is freed here, and the entries go into a new dictionary
// keyed by name without suffix.
long packages_getsubpathcontents(const char *name, const char *suffix, long first, t_linklist **listout,
                                 t_dictionary **dictout)
{
    if (listout)
        *listout = nullptr;
    if (dictout)
        *dictout = nullptr;
    t_linklist *list = packages_createsubpathlist(name, first);
    struct Found {
        symbol *filename;
        symbol *base;
        short path;
    };
    std::vector<Found> found;
    const std::string want = suffix ? suffix : "";
    t_atom_long n = list ? linklist_getsize(list) : 0;
    for (t_atom_long i = 0; i < n; ++i) {
        short folder = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)));
        t_pathfolder *dir = path_openfolder(folder);
        if (!dir)
            continue;
        char file[MAX_FILENAME_CHARS];
        t_fourcc type = 0;
        while (path_foldernextfile(dir, &type, file, 0)) {
            if (type == kFolderType)
                continue;
            const char *dot = std::strrchr(file, '.');
            // Only the last suffix counts and its dot is part of it: "a.b.json" matches ".json"
            // and gets the base name "a.b".
            if (!dot || want != dot)
                continue;
            symbol *base = gensym(std::string(file, static_cast<size_t>(dot - file)).c_str());
            auto same = [base](const Found &f) { return f.base == base; };
            // gensym gives one symbol per text, so comparing pointers compares names. The folder
            // listed earlier wins, which is how first takes precedence over the packages.
            if (std::find_if(found.begin(), found.end(), same) != found.end()) {
                kiv_warn("multiple %s files named '%s', only the first one will be used", name, base->name);
                continue;
            }
            found.push_back({gensym(file), base, folder});
        }
        path_closefolder(dir);
    }
    if (dictout) {
        // Sorted by the first letter of the file name only, ignoring case.
        std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return std::tolower(static_cast<unsigned char>(a.filename->name[0])) <
                   std::tolower(static_cast<unsigned char>(b.filename->name[0]));
        });
        t_dictionary *d = dictionary_new();
        t_class *c = fileclass();
        for (const Found &f : found) {
            auto *entry = static_cast<t_packages_file *>(object_alloc(c));
            if (!entry)
                continue;
            entry->pf_filename = f.filename;
            entry->pf_name = f.base;
            entry->pf_path = f.path;
            dictionary_appendobject(d, f.base, &entry->pf_obj);
        }
        *dictout = d;
    }
    if (listout)
        *listout = list;
    else if (list)
        object_free(list);
    return 0;
}

void packages_initsupportfolder(void) {}

} // extern "C"
