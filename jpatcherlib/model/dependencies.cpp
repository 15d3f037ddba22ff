// A patcher's explicit dependencies: the short list of (name, type) entries
// saved under "dependencies", edited undoably through the "dependency"
// message and the editing controller; plus the patcher's dependency list
// object, the "listfiles" window and the outside-externals step of the
// writer's dependency cache.
#include "core/app/dependencieswindow.h"
#include "kiv/dependencylist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jundo.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/atomarray.h"
#include "kiv/patcheriter.h"
#include "core/kernel/objsys_internal.h"

using kiv::objsys::as_method;

using kiv::box::sym;

namespace {

// One explicit dependency, held as plain memory in the patcher's dependencyentries list. A type of
// 0 means that no type is known, and in a search it matches every type.
struct Entry {
    symbol *name;
    t_fourcc type;
};

// The type code for folders, with the first letter in the highest byte: 'f', 'o', 'l', 'd' give
// 0x666F6C64.
constexpr t_fourcc kFold = (t_fourcc('f') << 24) | (t_fourcc('o') << 16) | (t_fourcc('l') << 8) | t_fourcc('d');

// Checks the class name before casting, so null and objects of other classes come back as null.
// The functions below rely on this as their argument check.
t_jpatcher *asPatcher(t_object *o)
{
    return o && object_classname(o) == sym<"jpatcher">() ? reinterpret_cast<t_jpatcher *>(o) : nullptr;
}

t_linklist *entries(t_jpatcher *x) { return x ? reinterpret_cast<t_linklist *>(x->dependencyentries) : nullptr; }

// Gives null for a missing patcher, a list not yet made or an index out of range, so callers need
// only one test.
Entry *entryAt(t_jpatcher *x, long index)
{
    t_linklist *l = entries(x);
    if (!l || index < 0 || index >= linklist_getsize(l))
        return nullptr;
    return static_cast<Entry *>(linklist_getindex(l, index));
}

bool emptySym(symbol *s) { return !s || !s->name[0]; }

// A type with no symbol becomes the empty symbol, which symType turns back into 0.
symbol *typeSym(t_fourcc type)
{
    symbol *s = nullptr;
    fileformat_filetypetosym(type, &s);
    return s ? s : sym<"">();
}

t_fourcc symType(symbol *s)
{
    t_fourcc t = 0;
    if (!emptySym(s))
        fileformat_symtofiletype(s, &t);
    return t;
}

// ---- controller ----

t_object *patcherOfController(t_object *controller)
{
    // Null or an object of another class gives null, which the controller functions below turn
    // into -1.
    auto *c = reinterpret_cast<t_jpatchercontroller *>(controller);
    return controller && object_classname(controller) == sym<"jpatchercontroller">() ? c->patcher : nullptr;
}

// Records the reversing command in a transaction of its own.
void record(t_object *controller, const char *key, const char *label, symbol *message, long argc, t_atom *argv)
{
    jpatchercontroller_begintransaction_localized(controller, key);
    t_jundo_commandgroup *g = jpatchercontroller_toptransaction(controller);
    // The group takes the command over only when the push succeeds, so a refused command is freed
    // here. The transaction is closed in either case.
    if (g)
        if (t_jundo_command *c = jundo_command_new(label, message, argc, argv))
            if (jundo_commandgroup_push(g, &c->ob) != 0)
                object_free(c);
    jpatchercontroller_endtransaction(controller);
}

// Lays out the two arguments that the "adddependency" and "removedependency" messages expect: the
// name, then the type as a long.
void pair(t_atom (&a)[2], symbol *name, t_fourcc type)
{
    atom_setsym(a, name);
    atom_setlong(a + 1, t_atom_long(type));
}

// ---- listfiles ----

symbol *labelFileName(t_jpatcher *p)
{
    // Prefers the current file name, then the title, then the original file name; null when none
    // of them has text, which the callers check for.
    if (!emptySym(p->filename))
        return p->filename;
    if (!emptySym(p->title))
        return p->title;
    return emptySym(p->originalfilename) ? nullptr : p->originalfilename;
}

// A class with path 0 did not come from a file and is left out of the listing.
bool classFromFile(t_object *o)
{
    t_class *c = object_class(o);
    return c && class_getpath(c) != 0;
}

// Adds a patcher once per name, and only if it has both a file path and a name. The sorting and
// printing in jpatcher_listfiles read the name unchecked because of this.
void offerPatcher(std::vector<t_object *> &list, t_object *o)
{
    t_jpatcher *p = asPatcher(o);
    if (!p || emptySym(jpatcher_getfilepath(o)) || emptySym(p->name))
        return;
    // Symbols are unique for their text, so comparing pointers compares names.
    for (t_object *q : list)
        if (asPatcher(q) && asPatcher(q)->name == p->name)
            return;
    list.push_back(o);
}

// Callback for jpatcher_iterate, gathering in data one object per file-based class and one patcher
// per name. The objects stay owned by the patchers they were found in.
long uniqueList(void *data, t_object *item)
{
    auto &list = *static_cast<std::vector<t_object *> *>(data);
    if (asPatcher(item)) {
        offerPatcher(list, item);
        return 0;
    }
    if (!classFromFile(item))
        return 0;
    symbol *cn = object_classname(item);
    bool seen = false;
    for (t_object *q : list)
        if (!asPatcher(q) && object_classname(q) == cn)
            seen = true;
    if (!seen)
        list.push_back(item);
    long index = 0;
    // A file-based object may hold patchers of its own. object_subpatcher moves index on with each
    // call, and null ends the loop.
    while (auto *sub = static_cast<t_object *>(object_subpatcher(item, &index, nullptr)))
        offerPatcher(list, sub);
    return 0;
}

// Compares bytes as unsigned, so "Z" comes before "a", "ab" before "abc", and UTF-8 letters beyond
// ASCII after both. With a signed char those letters would sort first.
bool nameBefore(const char *a, const char *b)
{
    return std::lexicographical_compare(reinterpret_cast<const unsigned char *>(a),
                                        reinterpret_cast<const unsigned char *>(a) + std::strlen(a),
                                        reinterpret_cast<const unsigned char *>(b),
                                        reinterpret_cast<const unsigned char *>(b) + std::strlen(b));
}

std::string objectLabel(t_object *o)
{
    return std::string(object_classname(o)->name) + ".kvo";
}

void insertText(t_object *window, const char *text)
{
    object_method(window, sym<"inserttext">(), text, sym<"utf-8">());
}

// ---- methods of the patcher ----

void dependencyM(t_object *x, symbol *s, long argc, t_atom *argv) { jpatcher_dependency(x, s, argc, argv); }
void *getdependencylistM(t_object *x) { return jpatcher_getdependencylist(x); }
void listfilesM(t_object *x) { jpatcher_listfiles(x); }
void resolveconflictsM(t_object *x) { resolveconflicts_show(x); }

long adddependencyM(t_object *c, symbol *s, long argc, t_atom *argv)
{
    return jpatchercontroller_adddependency_imp(c, s, argc, argv);
}

} // namespace

extern "C" {

// ---- explicit list ----

long jpatcher_finddependency(void *entry, void *wanted)
{
    // Matching is one-sided: a wanted type of 0 accepts an entry of any type, but a wanted type
    // that is set does not accept an entry of type 0.
    auto *e = static_cast<Entry *>(entry);
    auto *w = static_cast<Entry *>(wanted);
    return e && w && e->name == w->name && (!w->type || e->type == w->type);
}

long jpatcher_getdependencyindex(t_object *patcher, symbol *name, t_fourcc type)
{
    t_linklist *l = entries(asPatcher(patcher));
    if (!l || !name)
        return -1;
    // The first match wins, so a search with type 0 returns the earliest entry with that name.
    Entry wanted{name, type};
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
        if (jpatcher_finddependency(linklist_getindex(l, i), &wanted))
            return long(i);
    return -1;
}

long jpatcher_adddependency(t_object *patcher, symbol *name, t_fourcc type)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !name)
        return -1;
    // Because of the matching rule, adding a name with type 0 is refused if the name is listed
    // under any type. Adding it with a type is still possible when the list has it with type 0 or
    // another type.
    if (jpatcher_getdependencyindex(patcher, name, type) >= 0)
        return -1;
    if (!x->dependencyentries) {
        t_linklist *l = linklist_new();
        if (!l)
            return -1;
        // Entries are raw memory and not objects; the flag makes the list release them as such
        // when one is deleted or the list is freed.
        linklist_flags(l, LINKLIST_MEMORY);
        x->dependencyentries = &l->ob;
    }
    // The list is created on the first addition and may stay empty if this allocation fails; the
    // other functions treat an empty list and a missing one alike.
    auto *e = reinterpret_cast<Entry *>(sysmem_newptrclear(sizeof(Entry)));
    if (!e)
        return -1;
    e->name = name;
    e->type = type;
    linklist_append(entries(x), e);
    jpatcher_updatedependencies(patcher);
    return 0;
}

// An index out of range gives -1, though the dependencies are updated in that case too.
long jpatcher_removedependencyat(t_object *patcher, long index)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    long r = -1;
    if (entryAt(x, index)) {
        linklist_deleteindex(entries(x), index);
        r = 0;
    }
    jpatcher_updatedependencies(patcher);
    return r;
}

long jpatcher_removedependency(t_object *patcher, symbol *name, t_fourcc type)
{
    long index = jpatcher_getdependencyindex(patcher, name, type);
    return index < 0 ? -1 : jpatcher_removedependencyat(patcher, index);
}

long jpatcher_getnumdependencies(t_object *patcher)
{
    t_linklist *l = entries(asPatcher(patcher));
    return l ? long(linklist_getsize(l)) : 0;
}

long jpatcher_getdependencyat(t_object *patcher, long index, symbol **name, t_fourcc *type)
{
    // The outputs are cleared first, so after a failure they hold null and 0 and not old values.
    // Either pointer may be null.
    if (name)
        *name = nullptr;
    if (type)
        *type = 0;
    Entry *e = entryAt(asPatcher(patcher), index);
    if (!e)
        return -1;
    if (name)
        *name = e->name;
    if (type)
        *type = e->type;
    return 0;
}

long jpatcher_setdependencyat(t_object *patcher, long index, symbol *name, t_fourcc type)
{
    // The entry is changed in place, so it keeps its position. An empty name passes this check;
    // the controller version refuses it.
    Entry *e = entryAt(asPatcher(patcher), index);
    if (!e || !name)
        return -1;
    e->name = name;
    e->type = type;
    return 0;
}

void jpatcher_cleardependencies(t_object *patcher)
{
    if (t_jpatcher *x = asPatcher(patcher); x && x->dependencyentries) {
        // Freeing the list releases its entries with it, and the null pointer lets the next
        // addition start a new list.
        object_free(x->dependencyentries);
        x->dependencyentries = nullptr;
    }
}

// Writes the entries as an array of dictionaries, each with "name" and "type". Growing the vector
// can throw, and the function try block turns that into -1 for the caller.
long jpatcher_savedependencies(t_object *patcher, t_dictionary *d)
try {
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !d)
        return -1;
    long n = jpatcher_getnumdependencies(patcher);
    // With a project or an empty list nothing is written. jpatcher_restoredependencies reads the
    // absent key as an empty list.
    if (x->project || n == 0)
        return 0;
    std::vector<t_atom> elements;
    for (long i = 0; i < n; ++i) {
        Entry *e = entryAt(x, i);
        t_dictionary *el = dictionary_new();
        if (!el)
            continue;
        dictionary_appendsym(el, sym<"name">(), e->name);
        dictionary_appendsym(el, sym<"type">(), typeSym(e->type));
        t_atom a;
        atom_setobj(&a, el);
        elements.push_back(a);
    }
    // The dictionary takes the elements over only on success; after a failure they still belong to
    // this function and are freed.
    if (dictionary_appendatoms(d, sym<"dependencies">(), long(elements.size()), elements.data()) != KERNEL_ERR_NONE) {
        for (t_atom &a : elements)
            object_free(atom_getobj(&a));
        return -1;
    }
    return 0;
} catch (...) {
    // Out of memory: the operation ends where it was.
    return -1;
}

long jpatcher_restoredependencies(t_object *patcher, t_dictionary *d)
try {
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !d)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    // No entry means there were no dependencies when the dictionary was written, so the current
    // list is cleared. Undoing back to an empty list works through this branch.
    if (!dictionary_hasentry(d, sym<"dependencies">()) ||
        dictionary_getatoms(d, sym<"dependencies">(), &ac, &av) != KERNEL_ERR_NONE) {
        jpatcher_cleardependencies(patcher);
        return 0;
    }
    // Read from a file the array is one atom array.
    if (ac == 1 && atom_gettype(av) == A_OBJ && atom_getobj(av) &&
        object_classname(static_cast<t_object *>(atom_getobj(av))) == sym<"atomarray">()) {
        // Unwraps the array so that the loop below sees the same element atoms in both forms. A
        // lone dictionary is not an atomarray and passes straight through as a list of one.
        auto *arr = static_cast<t_atomarray *>(atom_getobj(av));
        if (atomarray_getatoms(arr, &ac, &av) != KERNEL_ERR_NONE)
            ac = 0;
    }
    std::vector<t_dictionary *> items;
    for (long i = 0; i < ac; ++i) {
        t_object *o = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        if (o && object_classname(o) == sym<"dictionary">())
            items.push_back(reinterpret_cast<t_dictionary *>(o));
    }
    t_object *project = x->project;
    for (t_dictionary *el : items) {
        symbol *name = nullptr, *type = nullptr;
        dictionary_getsym(el, sym<"name">(), &name);
        dictionary_getsym(el, sym<"type">(), &type);
        if (emptySym(name))
            continue;
        t_fourcc code = symType(type);
        // Without a project the entries go into the patcher's own list. With one they are resolved
        // to files or folders and handed to the project, and names that cannot be resolved are
        // passed over.
        if (!project) {
            jpatcher_adddependency(patcher, name, code);
        } else if (type == sym<"fold">()) {
            short id = 0;
            if (nameinpath(name->name, &id) == 0)
                object_method(project, sym<"addfolder">(), reinterpret_cast<void *>(intptr_t(id)));
        } else {
            short id = 0;
            // path_frompathname splits the stored name into a folder id and a bare file name, the
            // two arguments sent with "add".
            char file[MAX_PATH_CHARS] = "";
            if (path_frompathname(name->name, &id, file) == 0)
                object_method(project, sym<"add">(), gensym(file), reinterpret_cast<void *>(intptr_t(id)));
        }
    }
    // Sent once after the loop, so the project updates a single time however many entries came in.
    if (project)
        object_method(project, sym<"update">());
    return 0;
} catch (...) {
    // Out of memory: the operation ends where it was.
    return -1;
}

// ---- the "dependency" message ----

void jpatcher_dependency(t_object *patcher, symbol *, long argc, t_atom *argv)
try {
    t_jpatcher *x = asPatcher(patcher);
    if (!x || argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return;
    symbol *word = atom_getsym(argv);
    // Edits go through the controller so that they can be undone. If there is none, its functions
    // refuse the null and the message changes nothing.
    t_object *controller = jpatcher_get_controller(patcher);
    if (argc >= 2) {
        symbol *arg = atom_gettype(argv + 1) == A_SYM ? atom_getsym(argv + 1) : nullptr;
        if (word == sym<"add">() || word == sym<"addfolder">()) {
            if (emptySym(arg))
                return;
            t_fourcc type = kFold;
            if (word == sym<"add">()) {
                // "add" derives the type from the file name, and it stays 0 if fileformat_type
                // sets nothing. "addfolder" uses the folder type without looking at the name.
                type = 0;
                fileformat_type(arg->name, &type);
            }
            jpatchercontroller_adddependency(controller, arg, type);
            return;
        }
        if (word == sym<"remove">()) {
            // Type 0 matches any type, so this removes the first entry with the name, whatever its
            // type. Other entries with that name stay.
            long index = arg ? jpatcher_getdependencyindex(patcher, arg, 0) : -1;
            if (index >= 0)
                jpatchercontroller_removedependencyat(controller, index);
            return;
        }
        if (word == sym<"removeat">()) {
            // Positions count from 0. One outside the list is refused by jpatcher_getdependencyat,
            // so no undo step is recorded for it.
            if (atom_gettype(argv + 1) == A_LONG || atom_gettype(argv + 1) == A_FLOAT)
                jpatchercontroller_removedependencyat(controller, long(atom_getlong(argv + 1)));
            return;
        }
    }
    // These words need no argument; if one follows, the block above lets them through and it is
    // ignored.
    if (word == sym<"dump">()) {
        post("patcher dependencies:");
        for (long i = 0, n = jpatcher_getnumdependencies(patcher); i < n; ++i) {
            Entry *e = entryAt(x, i);
            post("  %s (%s)", e->name->name, typeSym(e->type)->name);
        }
    } else if (word == sym<"dumpall">()) {
        t_dependencylist *list = jpatcher_getdependencylist(patcher);
        long n = list ? dependencylist_getsize(list) : 0;
        post("dependencies: %ld total\n", n);
        for (long i = 0; i < n; ++i) {
            t_dependency *d = dependencylist_getindex(list, i);
            if (!d)
                continue;
            post("  name=%s\n", d->name->name);
            post("    type=%lld\n", (long long)d->type);
            std::string flags = "    flags=";
            if (d->flags & DEPENDENCY_FLAG_EXPLICIT)
                flags += "DEPENDENCY_FLAG_EXPLICIT";
            if (d->flags & DEPENDENCY_FLAG_FROMONLYFOLDER)
                flags += ", DEPENDENCY_FLAG_FROMONLYFOLDER";
            post("%s\n", flags.c_str());
            // diskdate is a count of seconds since 1904 in local time, as systime_secondstodate
            // expects.
            t_datetime dt{};
            systime_secondstodate(d->diskdate, &dt);
            post("    diskfilemodtime=%.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", int(dt.year), int(dt.month), int(dt.day),
                 int(dt.hour), int(dt.minute), int(dt.second));
            post("    diskfilesize=%ld\n", long(d->disksize));
            // The sources go out as one line: posts are lines here.
            std::string sources = "    sources=[";
            long sc = 0;
            t_atom *sv = nullptr;
            if (d->sources && atomarray_getatoms(d->sources, &sc, &sv) == KERNEL_ERR_NONE)
                for (long k = 0; k < sc; ++k) {
                    sources += atom_getsym(sv + k)->name;
                    if (k + 1 < sc)
                        sources += ", ";
                }
            post("%s]\n", sources.c_str());
        }
    } else if (word == sym<"clear">()) {
        jpatchercontroller_cleardependencies(controller);
    } else if (word == sym<"cleardependencylist">()) {
        jpatcher_cleardependencylist(patcher);
    } else if (word == sym<"build">()) {
        jpatcher_builddependencies(patcher);
    }
} catch (...) {
    // Out of memory: the operation ends where it was.
}

t_dependencylist *jpatcher_getdependencylist(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return nullptr;
    // A patcher never reports changes in this application, so an existing
    // list is handed out as it is.
    if (!x->dependencylistobject)
        if (t_dependencylist *list = dependencylist_new(patcher))
            x->dependencylistobject = &list->ob;
    return reinterpret_cast<t_dependencylist *>(x->dependencylistobject);
}

void jpatcher_cleardependencylist(t_object *patcher)
{
    if (t_jpatcher *x = asPatcher(patcher); x && x->dependencylistobject) {
        t_object *list = x->dependencylistobject;
        // The field is cleared before the free, so code that runs while the list is being
        // destroyed no longer finds it on the patcher.
        x->dependencylistobject = nullptr;
        object_free(list);
    }
}

// jpatcher_builddependencies ("dependency build"): with the collective writer
// (core/app/collective_build.cpp).

void jpatcher_listfiles(t_object *patcher)
try {
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return;
    // A free editor (no owner, shown).
    auto *window = static_cast<t_object *>(object_new(sym<"nobox">(), sym<"jed">(), nullptr, 0L));
    if (!window)
        return;
    const char *name = x->name ? x->name->name : "";
    char text[2048];
    std::snprintf(text, sizeof text, "File List (%s)", name);
    object_attr_setsym(window, sym<"title">(), gensym(text));
    std::snprintf(text, sizeof text, "Externals and subpatcher files for %s:\n", name);
    insertText(window, text);

    std::vector<t_object *> list;
    jpatcher_iterate(patcher, uniqueList, &list, ITERATE_SUBPATCHERS, nullptr);
    // Patchers come before other objects, and each group is ordered by name. Once the first test
    // has passed, pa and pb are both set or both null, so checking pa alone is enough.
    std::stable_sort(list.begin(), list.end(), [](t_object *a, t_object *b) {
        t_jpatcher *pa = asPatcher(a), *pb = asPatcher(b);
        if (!pa != !pb)
            return pa != nullptr;
        if (pa)
            return nameBefore(pa->name->name, pb->name->name);
        return nameBefore(object_classname(a)->name, object_classname(b)->name);
    });
    // The widest label decides where the path column starts, so it must be known before the first
    // row is written.
    size_t longest = 0;
    for (t_object *o : list) {
        t_jpatcher *p = asPatcher(o);
        symbol *label = p ? labelFileName(p) : nullptr;
        longest = std::max(longest, p ? (label ? std::strlen(label->name) : 0) : objectLabel(o).size());
    }
    for (t_object *o : list) {
        std::string first, last;
        if (t_jpatcher *p = asPatcher(o)) {
            if (symbol *label = labelFileName(p)) {
                first = std::string("Abstraction    ") + label->name;
                last = jpatcher_getfilepath(o)->name;
            }
        } else {
            // The order matters for an object that has both methods: it is listed under the first
            // kind.
            const char *kind = zgetfn(o, sym<"dsp64">())   ? "Hux64 Object   "
                               : zgetfn(o, sym<"dsp">()) ? "Hux32 Object   "
                                                         : "Kiv Object     ";
            first = kind + objectLabel(o);
            char folder[MAX_PATH_CHARS] = "";
            path_topathname(class_getpath(object_class(o)), "", folder);
            last = folder;
        }
        // Each kind label is 15 characters wide, so 19 leaves four spaces after the longest name.
        // If that name has 10 characters, the path starts after 29.
        size_t width = longest + 19;
        if (first.size() < width)
            first.append(width - first.size(), ' ');
        std::string line = first + last + "\n";
        if (line.size() > 2047)
            line.resize(2047);
        insertText(window, line.c_str());
    }
    object_attr_setchar(window, sym<"dirty">(), 0);
} catch (...) {
    // Out of memory: the operation ends where it was.
}

// Adds object to list unless its class did not come from a file, carries one of the two excluding
// properties, or is represented already. The list thus holds one object per class name and serves
// as a list of classes.
long jpatcher_unique3rdpartyexternslist(t_linklist *list, t_object *object)
{
    if (!list || !object)
        return 0;
    t_class *c = object_class(object);
    if (!c || !class_getpath(c) || class_getproperty(c, sym<"ov9factoryexternal">()) == sym<"yes">() ||
        class_getproperty(c, sym<"ov9excludefromcollectives">()) == sym<"yes">())
        return 0;
    void *found = nullptr;
    // A negative result means no object with this class name is in the list yet.
    if (linklist_findfirst(list, &found, reinterpret_cast<t_cmpfn>(jpatcher_findnamedextern), object_classname(object)) <
        0)
        linklist_append(list, object);
    return 0;
}

void jpatcher_dependencies_addmethods(t_class *c)
{
    if (!c)
        return;
    class_addmethod(c, as_method(dependencyM), "dependency", A_GIMME, 0);
    // A_CANT keeps this one out of reach of typed messages: it returns a raw pointer, which only C
    // code can use.
    class_addmethod(c, as_method(getdependencylistM), "getdependencylist", A_CANT, 0);
    class_addmethod(c, as_method(listfilesM), "listfiles", 0);
    class_addmethod(c, as_method(resolveconflictsM), "resolveconflicts", 0);
}

// ---- controller ----

long jpatchercontroller_adddependency_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher || argc < 1 || !argv)
        return -1;
    symbol *name = atom_getsym(argv);
    if (emptySym(name))
        return -1;
    // The type may be left out and is then 0.
    auto type = argc >= 2 ? t_fourcc(atom_getlong(argv + 1)) : 0;
    // The edit comes before the undo record, so a refused duplicate leaves no step in the undo
    // history.
    if (jpatcher_adddependency(patcher, name, type) != 0)
        return -1;
    t_atom a[2];
    pair(a, name, type);
    record(controller, "adddependency", "Add Dependency", sym<"removedependency">(), 2, a);
    return 0;
}

long jpatchercontroller_removedependency_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher || argc < 2 || !argv)
        return -1;
    // The entry's stored name and type are read before it is deleted, because a requested type of
    // 0 matches any type. Undo then adds the entry back with its real type and not with 0.
    long index = jpatcher_getdependencyindex(patcher, atom_getsym(argv), t_fourcc(atom_getlong(argv + 1)));
    symbol *name = nullptr;
    t_fourcc type = 0;
    if (index < 0 || jpatcher_getdependencyat(patcher, index, &name, &type) != 0 ||
        jpatcher_removedependencyat(patcher, index) != 0)
        return -1;
    t_atom a[2];
    pair(a, name, type);
    record(controller, "removedependency", "Add Dependency", sym<"adddependency">(), 2, a);
    return 0;
}

long jpatchercontroller_setdependency_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher || argc < 4 || !argv)
        return -1;
    // The four atoms are old name, old type, new name, new type.
    symbol *oldname = atom_getsym(argv), *newname = atom_getsym(argv + 2);
    auto oldtype = t_fourcc(atom_getlong(argv + 1)), newtype = t_fourcc(atom_getlong(argv + 3));
    long index = jpatcher_getdependencyindex(patcher, oldname, oldtype);
    if (index < 0 || emptySym(newname) || jpatcher_setdependencyat(patcher, index, newname, newtype) != 0)
        return -1;
    t_atom a[4];
    // The undo message has the same form with the pairs swapped. Changing ("a", 0) to ("b", fold)
    // records "b", fold, "a", 0, which finds the new entry and turns it back. The casts view the
    // four atoms as two pairs.
    pair(*reinterpret_cast<t_atom(*)[2]>(a), newname, newtype);
    pair(*reinterpret_cast<t_atom(*)[2]>(a + 2), oldname, oldtype);
    record(controller, "setdependency", "Set Dependency", sym<"setdependency">(), 4, a);
    return 0;
}

// Pushes a command holding the whole current list onto group, for edits that one add or remove
// cannot reverse. It has to run before the list changes.
long jpatchercontroller_savedependencies(t_object *controller, t_jundo_commandgroup *group)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher || !group)
        return -1;
    t_dictionary *d = dictionary_new();
    if (!d)
        return -1;
    // For an empty list the dictionary stays empty, and restoring it clears whatever was added
    // since.
    jpatcher_savedependencies(patcher, d);
    t_atom a;
    atom_setobj(&a, d);
    t_jundo_command *c = jundo_command_new("Restore Dependencies", sym<"restoredependencies">(), 1, &a);
    if (!c)
        return -1;
    if (jundo_commandgroup_push(group, &c->ob) != 0) {
        object_free(c);
        return -1;
    }
    return 0;
}

// Handles the restoring message that undo sends. It records the present list first, in a
// transaction of its own, so the restore can be reversed in turn.
long jpatchercontroller_restoredependencies_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher || argc < 1 || !argv || atom_gettype(argv) != A_OBJ)
        return -1;
    auto *d = static_cast<t_object *>(atom_getobj(argv));
    if (!d || object_classname(d) != sym<"dictionary">())
        return -1;
    jpatchercontroller_begintransaction_localized(controller, "restoredependencies");
    jpatchercontroller_savedependencies(controller, jpatchercontroller_toptransaction(controller));
    jpatchercontroller_endtransaction(controller);
    return jpatcher_restoredependencies(patcher, reinterpret_cast<t_dictionary *>(d));
}

long jpatchercontroller_adddependency(t_object *controller, symbol *name, t_fourcc type)
{
    t_atom a[2];
    pair(a, name, type);
    // The null check can come after the packing because pair only stores the pointer.
    return name ? jpatchercontroller_adddependency_imp(controller, sym<"adddependency">(), 2, a) : -1;
}

long jpatchercontroller_removedependencyat(t_object *controller, long index)
{
    symbol *name = nullptr;
    t_fourcc type = 0;
    // Turns the position into the stored name and type, since the message and its undo record work
    // with those and not with positions.
    if (jpatcher_getdependencyat(patcherOfController(controller), index, &name, &type) != 0)
        return -1;
    t_atom a[2];
    pair(a, name, type);
    return jpatchercontroller_removedependency_imp(controller, sym<"removedependency">(), 2, a);
}

long jpatchercontroller_setdependencyat(t_object *controller, long index, symbol *name, t_fourcc type)
{
    symbol *oldname = nullptr;
    t_fourcc oldtype = 0;
    // The present name and type are looked up here, because the message identifies the entry by
    // them.
    if (!name || jpatcher_getdependencyat(patcherOfController(controller), index, &oldname, &oldtype) != 0)
        return -1;
    t_atom a[4];
    atom_setsym(a, oldname);
    atom_setlong(a + 1, t_atom_long(oldtype));
    atom_setsym(a + 2, name);
    atom_setlong(a + 3, t_atom_long(type));
    return jpatchercontroller_setdependency_imp(controller, sym<"setdependency">(), 4, a);
}

long jpatchercontroller_cleardependencies(t_object *controller)
{
    t_object *patcher = patcherOfController(controller);
    if (!patcher)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, "cleardependencies");
    // The snapshot must be taken before the clear; taken afterwards it would record an empty list,
    // and undo would bring nothing back.
    jpatchercontroller_savedependencies(controller, jpatchercontroller_toptransaction(controller));
    jpatcher_cleardependencies(patcher);
    jpatchercontroller_endtransaction(controller);
    return 0;
}

void jpatchercontroller_dependencies_addmethods(t_class *c)
{
    if (!c)
        return;
    // These names are also the messages stored in the undo commands, so renaming one here breaks
    // undo unless the matching record call changes too.
    class_addmethod(c, as_method(adddependencyM), "adddependency", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_removedependency_imp), "removedependency", A_GIMME,
                    0);
    class_addmethod(c, as_method(jpatchercontroller_setdependency_imp), "setdependency", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_restoredependencies_imp), "restoredependencies",
                    A_GIMME, 0);
}

} // extern "C"
