// File kinds: named roles of files, keyed by suffix and four-character type.
#include "kiv/pathcache_db.h"
#include "kiv/filekind.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files/filekind_internal.h"
#include "kiv/jgraphics.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/obex.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// A kind is found by name through s_names, by suffix and type through s_pairs, and from its parent
// through children. parent and children mirror each other, so a change of parent has to update
// both sides, as filekind_define does. The two vectors are held by pointer because object_alloc
// runs no C++ constructors: filekind_new creates them and filekind_free deletes them.
struct _filekind {
    // Stays first, since the object system handles a kind through a pointer to this header.
    t_object ob;
    symbol *name;
    t_filekind *parent;
    char showextension;
    // Used in two ways: getObj compares it with the folders above a file, and definedpath_get
    // resolves it to a path id. Both take the empty symbol as "no folder".
    symbol *definedfoldername;
    symbol *iconfile;
    // Filled by filekind_nametoicon on the first request that succeeds; null until then.
    void *icon;
    std::vector<t_filekind *> *children;
    // Suffix and type in the order filekind_suffixstore received them, with the suffix in its
    // original case.
    std::vector<std::pair<symbol *, symbol *>> *pairs;
};

namespace {

t_class *s_class = nullptr;
// Recursive because filekind_define and filekind_add hold it while they call filekind_new and
// filekind_suffixstore, which take it again. A plain mutex would deadlock there.
std::recursive_mutex s_lock;
// Held for the whole process (never destroyed at exit): the kinds they point
// at live as long.
auto &s_names = *new std::unordered_map<symbol *, t_filekind *>;
// Pair key -> kind, with the keys in the order they were stored (for the dump).
auto &s_pairs = *new std::unordered_map<symbol *, t_filekind *>;
auto &s_pairOrder = *new std::vector<symbol *>;
short s_iconFolder = 0;
// Set before the search for the icon folder, so a failed search is remembered too and not repeated
// for each icon.
bool s_iconFolderLooked = false;

// The cast erases the signature, so the compiler can't check that a function suits the slot it is
// registered for. Whoever registers it has to match the arguments the object system passes.
template <typename F>
method as_method(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

// gensym returns one symbol per spelling, which is why the code can test for "empty" by comparing
// pointers.
symbol *empty() { return gensym(""); }

std::string lower(const char *s)
{
    std::string r = s ? s : "";
    // The cast matters for bytes above 127: passing a negative char to tolower is undefined.
    for (char &c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Builds the single symbol that stands for a suffix and type together. Suffix ".TXT" with type
// "TEXT" gives "suff_.txt/type_TEXT": the suffix ignores case, the type does not. Null counts as
// empty text. Storing and looking up must both go through here, or their keys would not meet.
symbol *pairKey(symbol *suffix, symbol *type)
{
    char key[256];
    snprintf(key, sizeof key, "suff_%s/type_%s", lower(suffix ? suffix->name : "").c_str(),
             type ? type->name : "");
    return gensym(key);
}

// Common start of the attribute getters: makes room for one atom and sets the count. A nonzero
// result is an error the getter hands straight back without touching the atom.
kernel_err oneAtom(long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (kernel_err e = atom_alloc(ac, av, nullptr))
        return e;
    *ac = 1;
    return KERNEL_ERR_NONE;
}

t_atom_long parent_get(t_filekind *x, void *, long *ac, t_atom **av)
{
    if (kernel_err e = oneAtom(ac, av))
        return e;
    // The field holds a pointer to a kind, so the getter reports its name instead; a kind without
    // a parent reports the empty symbol.
    atom_setsym(*av, x->parent ? x->parent->name : empty());
    return KERNEL_ERR_NONE;
}

// Resolves the folder name anew on each read, so the answer follows the search path as it is now.
// The result is 0 when no folder is set or the name is not found.
t_atom_long definedpath_get(t_filekind *x, void *, long *ac, t_atom **av)
{
    if (kernel_err e = oneAtom(ac, av))
        return e;
    short id = 0;
    if (x->definedfoldername && x->definedfoldername != empty() &&
        path_sysnameinpath(x->definedfoldername->name, &id) != 0)
        id = 0;
    atom_setlong(*av, id);
    return KERNEL_ERR_NONE;
}

// Deletes the lists only. The kinds in children are not owned by their parent and stay alive.
void filekind_free(t_filekind *x)
{
    delete x->children;
    delete x->pairs;
}

// Callers hold s_lock. Later calls return at once, and after a failed class_new s_class is still
// null, so the next call tries again.
void makeClass()
{
    if (s_class)
        return;
    t_class *c = class_new("filekind", nullptr, as_method(filekind_free), long(sizeof(t_filekind)), nullptr, 0);
    if (!c)
        return;
    symbol *sym = gensym("symbol");
    class_addattr(c, attr_offset_new("name", sym, 0, nullptr, nullptr, long(offsetof(t_filekind, name))));
    // Needs a getter and no field offset, because parent is a pointer and not a symbol. The flags
    // refuse sets: the parent changes through filekind_define, which also keeps the children lists
    // in step.
    class_addattr(c, attr_offset_new("parent", sym, attr_flag_set_opaque | attr_flag_set_opaque_user,
                                     as_method(parent_get), nullptr, 0));
    class_addattr(c, attr_offset_new("showextension", gensym("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_filekind, showextension))));
    class_addattr(c, attr_offset_new("definedfoldername", sym, 0, nullptr, nullptr,
                                     long(offsetof(t_filekind, definedfoldername))));
    // The flags here block reading, not writing, the reverse of "parent" and "definedpath".
    class_addattr(c, attr_offset_new("iconfile", sym, attr_flag_get_opaque | attr_flag_get_opaque_user, nullptr,
                                     nullptr, long(offsetof(t_filekind, iconfile))));
    class_addattr(c, attr_offset_new("definedpath", gensym("long"),
                                     attr_flag_set_opaque | attr_flag_set_opaque_user, as_method(definedpath_get),
                                     nullptr, 0));
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

// Callers hold s_lock. An unknown name gives null and adds nothing to the map.
t_filekind *lookup(symbol *name)
{
    auto it = s_names.find(name);
    return it == s_names.end() ? nullptr : it->second;
}

void *loadIcon(symbol *file)
{
    if (!s_iconFolderLooked) {
        s_iconFolderLooked = true;
        short interfaces = 0, icons = 0;
        // The icons are looked for in a "fileicons" folder below "interfaces". If either step
        // fails, s_iconFolder stays 0 and loadIcon returns null from then on.
        if (path_sysnameinpath("interfaces", &interfaces) == 0 && path_getpath(interfaces, "fileicons", &icons) == 0)
            s_iconFolder = icons;
    }
    if (!s_iconFolder || !file)
        return nullptr;
    return jgraphics_image_surface_create_referenced(file->name, s_iconFolder);
}

} // namespace

extern "C" {

void filekind_initclass(void)
{
    std::lock_guard lk(s_lock);
    makeClass();
}

// Puts the new kind in s_names in place of any entry with that name, so filekind_define and
// filekind_add look the name up first and call this only on a miss.
t_filekind *filekind_new(symbol *name)
{
    std::lock_guard lk(s_lock);
    makeClass();
    if (!s_class || !name)
        return nullptr;
    auto *x = static_cast<t_filekind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->parent = nullptr;
    x->showextension = 0;
    x->definedfoldername = empty();
    char icon[512];
    // A kind named "audio" starts with the icon file "audio_icon.png"; filekind_nametoicon builds
    // the same form for names without a kind.
    snprintf(icon, sizeof icon, "%s_icon.png", name->name);
    x->iconfile = gensym(icon);
    x->icon = nullptr;
    x->children = new std::vector<t_filekind *>();
    x->pairs = new std::vector<std::pair<symbol *, symbol *>>();
    s_names[name] = x;
    return x;
}

// The first atom names the kind; the rest are read as attributes into a temporary dictionary. An
// attribute that is not given leaves the kind's present value alone, so a kind can be defined
// again to change one setting. The result is 0 in every case, also when the arguments are refused.
t_atom_long filekind_define(void *, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    symbol *name = atom_getsym(argv);
    if (!name || name == empty())
        return 0;
    t_dictionary *d = dictionary_new();
    if (!d)
        return 0;
    attr_args_dictionary(reinterpret_cast<t_object *>(d), short(argc - 1), argv + 1);
    std::unique_lock lk(s_lock);
    t_filekind *k = lookup(name);
    if (!k)
        k = filekind_new(name);
    if (k) {
        symbol *p = nullptr;
        if (dictionary_getsym(d, gensym("parent"), &p) == KERNEL_ERR_NONE && p) {
            // The parent must already exist: an unknown name is ignored, not created, and a kind
            // can't be its own parent.
            if (t_filekind *np = lookup(p); np && np != k) {
                // Taken off the old parent's list first, else getObj could still reach this kind
                // through a parent it has left.
                if (k->parent && k->parent != np) {
                    auto &old = *k->parent->children;
                    std::erase(old, k);
                }
                auto &kids = *np->children;
                // Naming the same parent again must not list the child twice.
                if (std::find(kids.begin(), kids.end(), k) == kids.end())
                    kids.push_back(k);
                k->parent = np;
            }
        }
        t_atom_long show = 0;
        if (dictionary_getlong(d, gensym("showextension"), &show) == KERNEL_ERR_NONE)
            k->showextension = show ? 1 : 0;
        symbol *folder = nullptr;
        if (dictionary_getsym(d, gensym("folder"), &folder) == KERNEL_ERR_NONE && folder)
            k->definedfoldername = folder;
    }
    object_free(d);
    // Copied while the lock is held, because the kind is not read again after the unlock.
    const long show = k ? k->showextension : 0;
    // Released first so that the file database is not called with s_lock held.
    lk.unlock();
    // The file database learns the kind as a role (kept for its next update when it is off).
    if (k)
        pathcache_role_define(name, show);
    return 0;
}

// Gives a kind one more suffix and type pair, creating the kind when the name is new. Nothing
// happens without a suffix, a type and a non-empty kind name; the description may be null.
void filekind_add(symbol *kindname, symbol *suffix, symbol *type, symbol *description)
{
    if (!kindname || kindname == empty() || !suffix || !type)
        return;
    pathcache_gettypekey(type->name, suffix->name, description ? description->name : "");
    // Held from the check of the pair to its storing, so two threads can't both find the pair free
    // and claim it.
    std::unique_lock lk(s_lock);
    if (s_pairs.count(pairKey(suffix, type)))
        return; // the first kind to claim a pair keeps it
    t_filekind *k = lookup(kindname);
    const bool made = !k;
    if (!k)
        k = filekind_new(kindname);
    if (!k)
        return;
    filekind_suffixstore(suffix, type, k);
    const long show = k->showextension;
    lk.unlock();
    // Every kind is a role of the file database, also one no "definekind" names:
    // else its files are stored without a role and no query of the kind finds them.
    if (made)
        pathcache_role_define(kindname, show);
}

// Unlike filekind_add, this lets the last caller win: a pair already stored is moved to the given
// kind.
long filekind_suffixstore(symbol *suffix, symbol *type, t_filekind *kind)
{
    if (!suffix || !type || !kind)
        return -1;
    std::lock_guard lk(s_lock);
    symbol *key = pairKey(suffix, type);
    // Only a new key joins the order list, so a pair stored twice still shows once in the dump, at
    // its first position.
    if (!s_pairs.count(key))
        s_pairOrder.push_back(key);
    s_pairs[key] = kind;
    kind->pairs->emplace_back(suffix, type);
    return 0;
}

// Returns 0 when the pair has a kind and -1 when not. On a miss *kind is set to null, so the
// caller never keeps an old value.
long filekind_suffixlookup(symbol *suffix, symbol *type, t_filekind **kind)
{
    std::lock_guard lk(s_lock);
    auto it = s_pairs.find(pairKey(suffix, type));
    if (kind)
        *kind = it == s_pairs.end() ? nullptr : it->second;
    return it == s_pairs.end() ? -1 : 0;
}

long filekind_suffixtokindname(symbol *suffix, symbol *type, symbol **kindname)
{
    t_filekind *k = nullptr;
    long r = filekind_suffixlookup(suffix, type, &k);
    if (kindname)
        *kindname = k ? k->name : empty();
    return r;
}

} // extern "C"

namespace {

// knownFolder: 1 or 0 when the caller listed the entry, -1 to ask the file system.
long typeAndSuffix(const char *filename, short path, symbol **type, symbol **suffix, int knownFolder)
{
    if (!filename)
        return -1;
    t_fourcc t = 0;
    symbol *ts = empty();
    // Both calls fill t. A failed call or a type of 0 leaves the type symbol empty, and the work
    // goes on with the suffix alone.
    if ((knownFolder >= 0 ? kiv::fileformat::filetype_listed(filename, path, knownFolder != 0, &t)
                          : fileformat_filetype(filename, path, &t, nullptr, 0, 0)) &&
        t)
        fileformat_filetypetosym(t, &ts);
    // Room for the whole filename and its terminator, since a suffix cut from the name can't be
    // longer.
    std::string s(strlen(filename) + 1, '\0');
    if (t)
        fileformat_typesuffix(filename, s.data(), &t, 1);
    // The suffix belonging to the type goes first; the plain suffix of the name is the fallback,
    // also when the type is unknown.
    if (!s[0])
        fileformat_suffix(filename, s.data());
    if (type)
        *type = ts;
    if (suffix)
        *suffix = gensym(lower(s.c_str()).c_str());
    return 0;
}

// Finds the kind in two steps. The suffix and type give a general kind, then the folders above the
// file may narrow it to a child of that kind whose folder name matches. Without a match the
// general kind stands; without a general kind the result is -1 and *kind is null.
long getObj(const char *filename, short path, t_filekind **kind, int knownFolder)
{
    if (kind)
        *kind = nullptr;
    symbol *type = nullptr, *suffix = nullptr;
    if (typeAndSuffix(filename, path, &type, &suffix, knownFolder) != 0)
        return -1;
    t_filekind *k = nullptr;
    if (filekind_suffixlookup(suffix, type, &k) != 0 || !k)
        return -1;
    std::vector<t_filekind *> kids;
    {
        std::lock_guard lk(s_lock);
        // Copied so that the lock is not held while the path is turned into text.
        kids = *k->children;
    }
    if (!kids.empty() && path != -1) {
        char folder[MAX_PATH_CHARS];
        if (path_topathname(path, "", folder) == 0) {
            std::string name = folder;
            // Looks at no more than four folders, innermost first, so the nearest match wins. With
            // a child whose folder is "clips" and a file in "/a/clips/x", the first round compares
            // "x" and cuts the name to "/a/clips"; the second compares "clips" and returns that
            // child.
            for (int i = 0; i < 4; ++i) {
                size_t slash = name.rfind('/');
                if (slash == std::string::npos)
                    break;
                std::string last = name.substr(slash + 1);
                for (t_filekind *c : kids)
                    if (c->definedfoldername && c->definedfoldername != empty() &&
                        last == c->definedfoldername->name) {
                        if (kind)
                            *kind = c;
                        return 0;
                    }
                name.erase(slash);
            }
        }
    }
    if (kind)
        *kind = k;
    return 0;
}

// Even on failure the caller gets a usable name, "folder" or "file". The -1 tells that it is this
// fallback and not a registered kind.
long getName(const char *filename, short path, symbol **kindname, int knownFolder)
{
    t_filekind *k = nullptr;
    if (getObj(filename, path, &k, knownFolder) == 0 && k) {
        if (kindname)
            *kindname = k->name;
        return 0;
    }
    if (kindname) {
        bool folder = filename && (knownFolder >= 0 ? knownFolder != 0 : path_namesfolder(path, filename, 0) != 0);
        *kindname = folder ? gensym("folder") : gensym("file");
    }
    return -1;
}

} // namespace

long kiv::filekind::getname_listed(const char *filename, short path, bool isFolder, symbol **kindname)
{
    return getName(filename, path, kindname, isFolder ? 1 : 0);
}

extern "C" {

long filekind_gettypeandsuffix(const char *filename, short path, symbol **type, symbol **suffix)
{
    return typeAndSuffix(filename, path, type, suffix, -1);
}

long filekind_getobj(const char *filename, short path, t_filekind **kind) { return getObj(filename, path, kind, -1); }

long filekind_getname(const char *filename, short path, symbol **kindname)
{
    return getName(filename, path, kindname, -1);
}

// Works from the name and the given type alone and does not look at the file.
long filekind_getname_fromfilename(const char *filename, t_fourcc type, symbol **kindname)
{
    if (kindname)
        *kindname = gensym("file");
    char suffix[512] = "";
    // Keeps the dot and takes the last one: "a.tar.gz" gives ".gz". A name without a dot keeps the
    // empty suffix.
    if (const char *dot = filename ? strrchr(filename, '.') : nullptr)
        snprintf(suffix, sizeof suffix, "%s", dot);
    symbol *suf = gensym(suffix);
    t_fourcc t = fileformat_suffixtotype(suf);
    // The given type counts only when the suffix has no type of its own. The type's first suffix
    // then replaces the one in the name, since pairs are looked up by both.
    if (!t && type) {
        symbol *first = nullptr;
        fileformat_typetofirstsuffix(type, &first);
        if (first && first != empty()) {
            suf = first;
            t = type;
        }
    }
    if (!t)
        return -1;
    symbol *ts = nullptr;
    fileformat_filetypetosym(t, &ts);
    symbol *name = nullptr;
    long r = filekind_suffixtokindname(suf, ts, &name);
    // Replaces the "file" set above, also on a miss: a known type without a kind gives the empty
    // symbol and -1.
    if (kindname)
        *kindname = name;
    return r;
}

long filekind_namelookup(symbol *name, t_filekind **kind)
{
    std::lock_guard lk(s_lock);
    t_filekind *k = name ? lookup(name) : nullptr;
    if (kind)
        *kind = k;
    return k ? 0 : -1;
}

// Returns the type code of each pair of the kind, in an array from sysmem_newptr that passes to
// the caller. A known kind without pairs is a success with count 0 and no array; an unknown kind
// or failed allocation gives -1. The outputs are cleared first, so they hold defined values on
// every return.
long filekind_getfiletypes(symbol *kindname, long *count, t_fourcc **types, char *flag)
{
    std::lock_guard lk(s_lock);
    t_filekind *k = kindname ? lookup(kindname) : nullptr;
    if (count)
        *count = 0;
    if (types)
        *types = nullptr;
    if (flag)
        *flag = 0;
    if (!k)
        return -1;
    long n = long(k->pairs->size());
    if (n == 0)
        return 0;
    if (types) {
        *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(t_ptr_size(n) * sizeof(t_fourcc)));
        if (!*types)
            return -1;
        // One code per pair, without merging: a kind with two suffixes of one type lists that type
        // twice.
        for (long i = 0; i < n; ++i)
            (*types)[i] = fileformat_symtofiletype((*k->pairs)[size_t(i)].second, nullptr);
    }
    if (count)
        *count = n;
    if (flag)
        *flag = 1;
    return 0;
}

long filekind_getproperty(symbol *kindname, symbol *attrname, long *argc, t_atom **argv)
{
    t_filekind *k = nullptr;
    if (filekind_namelookup(kindname, &k) != 0)
        return -1;
    return object_attr_getvalueof(k, attrname, argc, argv);
}

// A name without a kind still gets an icon if a file of the usual form exists, but it is loaded on
// each call. For a kind the image is kept in icon.
void *filekind_nametoicon(symbol *kindname)
{
    std::lock_guard lk(s_lock);
    t_filekind *k = kindname ? lookup(kindname) : nullptr;
    if (!k) {
        char file[512];
        snprintf(file, sizeof file, "%s_icon.png", kindname ? kindname->name : "bogus");
        return loadIcon(gensym(file));
    }
    // A failed load leaves icon null, so the next request tries again.
    if (!k->icon && k->iconfile && k->iconfile != empty())
        k->icon = loadIcon(k->iconfile);
    return k->icon;
}

void filekind_seticonfile(t_filekind *kind, symbol *filename)
{
    if (!kind)
        return;
    std::lock_guard lk(s_lock);
    kind->iconfile = filename;
}

void filekind_iconfileforname(symbol *kindname, symbol *filename)
{
    t_filekind *k = nullptr;
    if (filekind_namelookup(kindname, &k) == 0)
        filekind_seticonfile(k, filename);
}

void filekind_dump(void)
{
    std::vector<std::pair<symbol *, symbol *>> lines;
    {
        std::lock_guard lk(s_lock);
        // Each key here is also in s_pairs, as filekind_suffixstore adds both under the lock and
        // nothing removes them. The names are copied so that posting happens after the lock is
        // released.
        for (symbol *key : s_pairOrder)
            lines.emplace_back(key, s_pairs[key]->name);
    }
    post("current kind mappings:");
    for (auto &[key, name] : lines)
        post(" %s -> %s", key->name, name->name);
}

// These four getters accept a null kind, so the result of a failed look-up can be passed on
// directly.
symbol *filekind_name(t_filekind *kind) { return kind ? kind->name : nullptr; }
t_filekind *filekind_parent(t_filekind *kind) { return kind ? kind->parent : nullptr; }
long filekind_showextension(t_filekind *kind) { return kind ? kind->showextension : 0; }
symbol *filekind_definedfoldername(t_filekind *kind) { return kind ? kind->definedfoldername : nullptr; }

} // extern "C"
