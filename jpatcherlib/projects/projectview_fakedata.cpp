// "pv_fakedata": the sample client a project view box makes when it is given
// none. Its sample items are one table for every model (a change to one shows
// in all); items made by drops belong to the model that made them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/projectview_internal.h"
#include "kiv/atom.h"
#include "kiv/filekind.h"
#include "kiv/jdrag.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::projectview {

namespace {

// Answers a project view's messages from lists held in memory. A category's reference is the
// interned symbol of its name; the view hands it back and the methods turn it into a list number
// again. Each model keeps a list of Item pointers per category, some into the shared sample table
// and others to items it allocated itself, and the owned mark decides which may be deleted. Drops
// and the contextual menu edit these lists in place, and menu edits then ask the owner to refresh.
// newTestModel registers the class if need be before it builds a model.
struct Item {
    std::string name, kind;
    // Both are used as yes/no values; fd_getitemincategory turns them into the style flags, and
    // the menu's revision entry flips local.
    long isexplicit, local;
    bool owned; // made by this model (the samples are shared)
};

constexpr int kCategories = 4;

struct t_pv_fakedata {
    t_object ob;
    // Told to refresh after menu edits, and compared with a drag's source to tell a move from a
    // drop out of another object.
    t_object *owner;
    // An array from new[], freed with delete[] in fd_free. A pointer here refers either to the
    // sample table or to an item this model must delete.
    std::vector<Item *> *lists; // kCategories lists
};

t_class *s_class = nullptr;

std::vector<Item> &samples()
{
    // The models keep pointers to these elements, so the table must not grow or shrink once a
    // model exists. The rows stand in category order, as kSampleCounts splits them.
    static std::vector<Item> table = {
        {"toplevel.kivpat", "patcher", 0, 0, false},     {"subpatcher1.kivpat", "patcher", 0, 1, false},
        {"utility.kivpat", "patcher", 1, 0, false},      {"scream.aiff", "audiofile", 1, 0, false},
        {"bball.mov", "moviefile", 0, 0, false},         {"dogbark.wav", "audiofile", 0, 0, false},
        {"sweater.png", "imagefile", 0, 0, false},       {"manipulator.js", "javascript", 0, 0, false},
        {"celery.js", "javascript", 0, 0, false},        {"argon.js", "javascript", 0, 1, false},
        {"grub.js", "javascript", 0, 1, false},          {"shell.js", "javascript", 0, 0, false},
        {"Open Actions", "file", 0, 0, false},           {"Search Paths", "file", 0, 0, false},
        {"Preview Image", "imagefile", 0, 0, false},
    };
    return table;
}
// Must add up to no more than the table's rows, since fd_new reads them without a check: 3 + 4 + 5
// + 3 = 15.
constexpr int kSampleCounts[kCategories] = {3, 4, 5, 3};

symbol *categorySymbol(int i)
{
    static const char *names[kCategories] = {"PATCHERS", "MEDIA", "CODE", "SETTINGS"};
    return gensym(names[i]);
}

// The one kind a category takes in drops, which is narrower than what its samples show: category 1
// lists a moviefile and an imagefile but takes audiofile.
symbol *categoryKind(int i)
{
    static const char *kinds[kCategories] = {"patcher", "audiofile", "javascript", "nothing-can-be-dragged-here"};
    return gensym(kinds[i]);
}

// An unknown reference counts as the first category.
int categoryOf(void *ref)
{
    // gensym gives the same pointer for the same text, so comparing pointers is enough.
    for (int i = 0; i < kCategories; ++i)
        if (ref == categorySymbol(i))
            return i;
    return 0;
}

std::vector<Item *> &listOf(t_pv_fakedata *x, void *ref) { return x->lists[categoryOf(ref)]; }

// Null for a negative index or one past the end, so callers can pass the view's index unchecked.
Item *itemAt(t_pv_fakedata *x, void *ref, long index)
{
    auto &l = listOf(x, ref);
    return index >= 0 && size_t(index) < l.size() ? l[size_t(index)] : nullptr;
}

// Frees an item but leaves its pointer in the list, so the caller must erase the entry too.
// Samples are left alone.
void release(Item *item)
{
    if (item && item->owned)
        delete item;
}

// Inserts at pos, kept within the list.
void insertAt(std::vector<Item *> &l, long pos, Item *item)
{
    // With 3 items, position 9 becomes 3 (append) and -1 becomes 0 (front).
    pos = std::clamp(pos, 0L, long(l.size()));
    l.insert(l.begin() + pos, item);
}

void refreshOwner(t_pv_fakedata *x)
{
    if (x->owner)
        object_method(x->owner, gensym("refresh"));
}

symbol *fileKindOf(const char *fullpath)
{
    char filename[MAX_PATH_CHARS] = "";
    short path = 0;
    symbol *kind = nullptr;
    // The length test comes first because the file name is written to a buffer of MAX_PATH_CHARS.
    if (std::strlen(fullpath) < MAX_PATH_CHARS && path_frompathname(fullpath, &path, filename) == 0 &&
        filekind_getname(filename, path, &kind) == 0 && kind)
        return kind;
    const char *slash = std::strrchr(fullpath, '/');
    // Cleared so that nothing left by the first lookup passes for an answer of the second, which
    // goes by the name alone. If that finds no kind either, the result is "file".
    kind = nullptr;
    filekind_getname_fromfilename(slash ? slash + 1 : fullpath, 0, &kind);
    return kind ? kind : gensym("file");
}

const char *fileNameOf(const char *fullpath)
{
    const char *slash = std::strrchr(fullpath, '/');
    return slash ? slash + 1 : fullpath;
}

// ---- answers ----

t_atom_long fd_getnumcategories(t_pv_fakedata *) { return kCategories; }

void *fd_getcategoryreference(t_pv_fakedata *, long i)
{
    return i >= 0 && i < kCategories ? categorySymbol(int(i)) : nullptr;
}

t_atom_long fd_getnumitemsforcategory(t_pv_fakedata *x, void *ref) { return t_atom_long(listOf(x, ref).size()); }

void fd_getcategoryheadername(t_pv_fakedata *, void *ref, const char **name)
{
    if (name)
        *name = categorySymbol(categoryOf(ref))->name;
}

void fd_getcategoryheadericon(t_pv_fakedata *, void *, const char **icon)
{
    if (icon)
        *icon = "";
}

// Leaves the outputs untouched when there is no such row. The strings handed out belong to the
// item, so they last only until it is removed or renamed.
void fd_getitemincategory(t_pv_fakedata *x, void *ref, long index, const char **name, const char **kind, long *flags)
{
    Item *item = itemAt(x, ref, index);
    if (!item)
        return;
    if (name)
        *name = item->name.c_str();
    if (kind)
        *kind = item->kind.c_str();
    // Explicit adds 2 and local adds 5, so the results are 0, 2, 5 or 7; "subpatcher1.kivpat",
    // local only, gives 5.
    if (flags)
        *flags = (item->isexplicit ? 2 : 0) + (item->local ? 5 : 0);
}

void fd_categoryitemclicked(t_pv_fakedata *, void *ref, long index)
{
    post("click on %s item index %ld", categorySymbol(categoryOf(ref))->name, index);
}

void fd_categoryitemdoubleclicked(t_pv_fakedata *, void *ref, long index)
{
    post("double-click on %s item index %ld", categorySymbol(categoryOf(ref))->name, index);
}

// One file of another kind refuses the whole drop. A count of zero or a null list is accepted.
t_atom_long fd_candropfiles(t_pv_fakedata *, void *ref, long, long count, t_atom *list)
{
    symbol *want = categoryKind(categoryOf(ref));
    for (long i = 0; i < count && list; ++i)
        if (fileKindOf(atom_getsym(list + i)->name) != want)
            return 0;
    return 1;
}

// Does not check kinds itself; that is the job of fd_candropfiles. New items are explicit, not
// local, and owned by this model.
t_atom_long fd_dropfiles(t_pv_fakedata *x, void *ref, long index, long count, t_atom *list)
{
    auto &l = listOf(x, ref);
    for (long i = 0; i < count && list; ++i) {
        const char *path = atom_getsym(list + i)->name;
        insertAt(l, index + 1, new Item{fileNameOf(path), fileKindOf(path)->name, 1, 0, true});
    }
    return 1;
}

t_atom_long fd_acceptsdrag(t_pv_fakedata *, void *ref, long, t_object *drag)
{
    return drag ? jdrag_matchdragrole(drag, categoryKind(categoryOf(ref)), 0) : 0;
}

// Handles both a reorder inside the view and a drop from elsewhere. Only the target category's
// list is searched and changed.
t_atom_long fd_dragdrop(t_pv_fakedata *x, void *ref, long index, t_object *drag)
{
    t_object *source = drag ? jdrag_getobject(drag, 0) : nullptr;
    symbol *name = nullptr;
    if (source)
        object_method(source, gensym("getname"), &name);
    // The code below reads name->name whether or not a source answered, so name must not stay
    // null.
    if (!name)
        name = gensym("");
    const int cat = categoryOf(ref);
    auto &l = x->lists[cat];
    if (source && source == x->owner) {
        // A move within the view: the named item leaves its place.
        long isexplicit = 0, local = 0;
        auto it = std::find_if(l.begin(), l.end(), [name](Item *i) { return i->name == name->name; });
        if (it != l.end()) {
            // Copied before release, which may delete the item they are read from. A moved sample
            // is replaced by an owned copy, so later changes to it no longer show in other models.
            isexplicit = (*it)->isexplicit;
            local = (*it)->local;
            release(*it);
            l.erase(it);
        }
        // The index applies to the list after the removal: moving A to 2 in A, B, C leaves B, C
        // and then gives B, C, A.
        insertAt(l, index, new Item{name->name, categoryKind(cat)->name, isexplicit, local, true});
    } else {
        insertAt(l, index + 1, new Item{name->name, categoryKind(cat)->name, 1, 0, true});
    }
    return 1;
}

t_atom_long fd_getdragdescription(t_pv_fakedata *x, void *ref, long index, symbol **name, symbol **role)
{
    const int cat = categoryOf(ref);
    Item *item = itemAt(x, ref, index);
    // Rows of category 3 cannot be dragged; zero tells the view so, and the outputs stay as they
    // were.
    if (cat == 3 || !item)
        return 0;
    if (name)
        *name = gensym(item->name.c_str());
    if (role)
        *role = gensym(item->kind.c_str());
    return 1;
}

void fd_getcontextualmenu(t_pv_fakedata *x, void *ref, long index, long *count, symbol ***labels)
{
    const int cat = categoryOf(ref);
    Item *item = itemAt(x, ref, index);
    // Category 3 lacks the revision entry, so its menu ends after the third label.
    const long n = cat == 3 ? 3 : 4;
    auto **a = reinterpret_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *)) * n));
    // On success the array passes to the caller; without somewhere to put it, it is freed here.
    if (!a || !count || !labels) {
        if (a)
            sysmem_freeptr(a);
        return;
    }
    a[0] = gensym("Open");
    a[1] = gensym("-");
    a[2] = gensym("Remove From Project");
    if (n == 4)
        a[3] = gensym(item && item->local ? "Use Global Revision" : "Create Local Revision");
    *count = n;
    *labels = a;
}

// The choice is a position in the labels of fd_getcontextualmenu, so the two must change together:
// 0 opens, 1 is the separator and does nothing, 2 removes, 3 switches the revision.
void fd_contextualmenuresult(t_pv_fakedata *x, void *ref, long index, long choice)
{
    Item *item = itemAt(x, ref, index);
    if (!item)
        return;
    if (choice == 0) {
        post("opening the item %s", item->name.c_str());
    } else if (choice == 2) {
        auto &l = listOf(x, ref);
        // The index is valid here because itemAt found an item with it. The refresh comes last, so
        // that the owner reads the finished list.
        l.erase(l.begin() + index);
        release(item);
        refreshOwner(x);
    } else if (choice == 3) {
        item->local = !item->local;
        refreshOwner(x);
    }
}

void *fd_new(t_object *owner)
{
    auto *x = static_cast<t_pv_fakedata *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->lists = new std::vector<Item *>[kCategories];
    // Runs on across the categories: the lists take rows 0 to 2, 3 to 6, 7 to 11 and 12 to 14.
    size_t next = 0;
    for (int c = 0; c < kCategories; ++c)
        for (int i = 0; i < kSampleCounts[c]; ++i)
            x->lists[c].push_back(&samples()[next++]);
    trustClient(&x->ob);
    return x;
}

void fd_free(t_pv_fakedata *x)
{
    // Done before the lists go, while the model is still whole.
    forgetClient(&x->ob);
    if (x->lists) {
        for (int c = 0; c < kCategories; ++c)
            for (Item *i : x->lists[c])
                release(i);
        delete[] x->lists;
        x->lists = nullptr;
    }
}

} // namespace

void initTestModel()
{
    if (s_class)
        return;
    t_class *c = class_new("pv_fakedata", as_method(fd_new), as_method(fd_free), sizeof(t_pv_fakedata), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    // The names must match the messages the view sends. A_CANT marks methods whose arguments are
    // passed as they are, without type checks.
    auto M = [c](auto f, const char *name) { class_addmethod(c, as_method(f), name, A_CANT, 0); };
    M(fd_getnumcategories, "getnumcategories");
    M(fd_getcategoryreference, "getcategoryreference");
    M(fd_getnumitemsforcategory, "getnumitemsforcategory");
    M(fd_getcategoryheadername, "getcategoryheadername");
    M(fd_getcategoryheadericon, "getcategoryheadericon");
    M(fd_getitemincategory, "getitemincategory");
    M(fd_categoryitemclicked, "categoryitemclicked");
    M(fd_categoryitemdoubleclicked, "categoryitemdoubleclicked");
    M(fd_candropfiles, "candropfiles");
    M(fd_dropfiles, "dropfiles");
    M(fd_acceptsdrag, "acceptsdrag");
    M(fd_dragdrop, "dragdrop");
    M(fd_getdragdescription, "getdragdescription");
    M(fd_getcontextualmenu, "getcontextualmenu");
    M(fd_contextualmenuresult, "contextualmenuresult");
    class_register(CLASS_NOBOX, c);
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_class = c;
}

t_object *newTestModel(t_object *owner)
{
    initTestModel();
    return s_class ? static_cast<t_object *>(fd_new(owner)) : nullptr;
}

} // namespace kiv::projectview
