// The "jdatatreetest" box: the folders under the default path in a data
// tree inside the box, with a console line for every callback the tree makes.
#include <cstring>
#include <unordered_set>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/jdatatree_private.h"
#include "kiv/attrattr.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

constexpr t_fourcc kFolder = KIV_FOURCC('f', 'o', 'l', 'd');

// One folder entry an item stands for.
struct Entry {
    char isfolder;
    // For a folder this is the folder's own path id; for a file it is the id of the folder that
    // holds it.
    short path;
    symbol *name;
};

struct t_jdatatreetest {
    // Has to stay first: boxOf and jdatatreetest_populate cast a pointer to the box's object
    // straight to this record.
    t_jbox b;
    t_jdatatree *tree;
    t_outlet *outlet;
    // A template that jdatatreetest_populate copies. It is not in entries, so test_free releases
    // it separately.
    Entry *root; // what each population's root starts from
    // Entries items still hold: the box frees what is left when it goes.
    std::unordered_set<Entry *> *entries;
};

t_class *s_class = nullptr;

// Null when the tree has no client or its client is of another class. The callbacks that print use
// this as their test and then do nothing.
t_jdatatreetest *boxOf(t_jdatatree *tree)
{
    t_object *client = jdatatree_getclient(tree);
    return client && jdatatreetest_is(client) ? reinterpret_cast<t_jdatatreetest *>(client) : nullptr;
}

const char *nameOf(t_jdatatreeitem *item)
{
    symbol *s = jdatatreeitem_getname(item);
    return s ? s->name : "";
}

// The entry goes into the set as soon as it exists, so test_free can release it even if no item
// ever reports its end. Null when memory runs out.
Entry *newEntry(t_jdatatreetest *x)
{
    auto *e = reinterpret_cast<Entry *>(sysmem_newptrclear(sizeof(Entry)));
    if (e)
        x->entries->insert(e);
    return e;
}

// The erase doubles as the ownership test: it gives 1 for an entry still held and 0 for one
// already freed or never entered. A second call with the same pointer therefore frees nothing.
void freeEntry(t_jdatatreetest *x, Entry *e)
{
    if (e && x->entries->erase(e))
        sysmem_freeptr(e);
}

// Takes over the entry: when no item can be made the entry is freed here, so a caller that gets
// null must not use e again.
t_jdatatreeitem *newItem(t_jdatatreetest *x, Entry *e)
{
    t_jdatatreeitem *item = jdatatreeitem_new(e->name, e);
    if (!item) {
        freeEntry(x, e);
        return nullptr;
    }
    // Attaching to the item is what brings its "free" message to test_notify, where the entry is
    // given back.
    object_attach_byptr_register(x, item, CLASS_NOBOX);
    return item;
}

// A link to a folder is not walked: one to an ancestor would never end.
bool isLink(short path, const char *name)
{
    // A failed lookup answers false, so such a folder is walked like an ordinary one.
    t_pathfileinfo info{};
    return path_fileinfo(name, path, &info) == 0 && (info.flags & PATH_FILEINFO_ALIAS);
}

// Works depth first: an entry becomes an item, joins its parent and, if it is a folder, is walked
// before the next entry is read. One folder handle stays open for each level of nesting. An entry
// that fails is skipped and the rest go on; a folder that cannot be opened leaves its item without
// children.
void walk(t_jdatatreetest *x, t_jdatatreeitem *parent, short path)
{
    t_pathfolder *folder = path_openfolder(path);
    if (!folder)
        return;
    t_fourcc type = 0;
    char name[MAX_PATH_CHARS];
    while (path_foldernextfile(folder, &type, name, 0)) {
        if (name[0] == '.')
            continue;
        const bool isfolder = type == kFolder;
        if (isfolder && isLink(path, name))
            continue;
        Entry *e = newEntry(x);
        if (!e)
            continue;
        e->name = gensym(name);
        // A file keeps the id of the folder being walked. A folder gets its own id below, and the
        // recursive call opens that one.
        short sub = path;
        if (isfolder) {
            char full[MAX_PATH_CHARS], leaf[MAX_FILENAME_CHARS];
            if (path_topathname(path, name, full) != 0 || path_frompathname(full, &sub, leaf) != 0) {
                // No item holds the entry yet, so no "free" message would ever return it.
                freeEntry(x, e);
                continue;
            }
        }
        e->isfolder = isfolder ? 1 : 0;
        e->path = sub;
        t_jdatatreeitem *item = newItem(x, e);
        if (!item)
            continue;
        jdatatreeitem_addchild(parent, item);
        if (isfolder)
            walk(x, item, sub);
    }
    path_closefolder(folder);
}

// ---- callbacks ----

void cb_openclose(t_jdatatree *tree, t_jdatatreeitem *item, char open)
{
    if (boxOf(tree))
        post("jdatatreetest: openclose callback for %s (%d)", nameOf(item), int(open));
}

void cb_click(t_jdatatree *tree, t_jdatatreeitem *item, int px, int py)
{
    if (boxOf(tree))
        post("jdatatreetest: click callback for %s (%d %d)", nameOf(item), px, py);
}

void cb_dblclick(t_jdatatree *tree, t_jdatatreeitem *item, int px, int py)
{
    if (boxOf(tree))
        post("jdatatreetest: dblclick callback for %s (%d %d)", nameOf(item), px, py);
}

void cb_select(t_jdatatree *tree, t_jdatatreeitem *item, char selected)
{
    if (boxOf(tree))
        post("jdatatreetest: select callback for %s (%d)", nameOf(item), int(selected));
}

// True when the folder holds an entry not beginning with ".".
bool hasShownEntry(short path)
{
    t_pathfolder *folder = path_openfolder(path);
    if (!folder)
        return false;
    bool any = false;
    t_fourcc type = 0;
    char name[MAX_PATH_CHARS];
    // Stops at the first entry that counts, so a large folder costs little, and both ways out of
    // the loop reach path_closefolder.
    while (!any && path_foldernextfile(folder, &type, name, 0))
        any = name[0] != '.';
    path_closefolder(folder);
    return any;
}

void cb_subitems(t_jdatatree *tree, t_jdatatreeitem *item, char *answer)
{
    if (!boxOf(tree))
        return;
    auto *e = static_cast<Entry *>(jdatatreeitem_getdata(item));
    // Reads the disk at the moment of the call instead of counting the items walk made, so the
    // answer follows later changes in the folder. An item whose data was cleared by test_notify
    // answers 0.
    if (answer)
        *answer = e && e->isfolder && hasShownEntry(e->path) ? 1 : 0;
    post("jdatatreetest: subitem callback for %s", nameOf(item));
}

void cb_gettext(t_jdatatree *, t_jdatatreeitem *, char **, long *) {}

void cb_gettextstyle(t_jdatatree *tree, t_jdatatreeitem *item, int *style, int *alignment)
{
    if (!boxOf(tree))
        return;
    const char *name = nameOf(item);
    if (!std::strcmp(name, "root")) {
        *style = 1;     // bold
        *alignment = 4; // centred
    } else if (!std::strcmp(name, "child3")) {
        *style = 2 | 4; // italic, underlined
        *alignment = 2; // right
    }
    // For names other than "root" and "child3" the style is whatever the caller passed in, so the
    // caller has to initialise it before the call.
    post("jdatatreetest: gettextstyle callback for %s (%d)", name, *style);
}

void cb_gettextcolor(t_jdatatree *tree, t_jdatatreeitem *item, t_jrgba *colour)
{
    if (!boxOf(tree))
        return;
    const char *name = nameOf(item);
    // Tells the console line whether the colour was written: 1 for "child1" and "child2", 0 for
    // other names, which keep the caller's colour.
    int set = 0;
    if (!std::strcmp(name, "child1")) {
        *colour = t_jrgba{1, 0, 0, 1};
        set = 1;
    } else if (!std::strcmp(name, "child2")) {
        *colour = t_jrgba{0, 0, 1, 0.5};
        set = 1;
    }
    post("jdatatreetest: gettextcolor callback for %s (%d)", name, set);
}

// ---- the box ----

void *test_new(symbol *, long argc, t_atom *argv)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_jdatatreetest *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // These fields and the tree are set before jbox_new, because its failure path calls
    // object_free. That runs test_free, which reads root, entries and tree.
    x->root = nullptr;
    x->outlet = nullptr;
    x->entries = new std::unordered_set<Entry *>();
    x->tree = jdatatree_new();
    if (x->tree) {
        jdatatree_setclient(x->tree, &x->b.b_ob);
        jdatatree_set_openclose_method(x->tree, cb_openclose);
        jdatatree_set_click_method(x->tree, cb_click);
        jdatatree_set_dblclick_method(x->tree, cb_dblclick);
        jdatatree_set_select_method(x->tree, cb_select);
        jdatatree_set_gettext_method(x->tree, cb_gettext);
        jdatatree_set_gettextstyle_method(x->tree, cb_gettextstyle);
        jdatatree_set_gettextcolor_method(x->tree, cb_gettextcolor);
        jdatatree_set_subitems_method(x->tree, cb_subitems);
    }
    const long flags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH | JBOX_HILITE;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->outlet = outlet_new(x, nullptr);
    x->b.object = &x->b.b_ob;
    // If this allocation fails the box is still made, and jdatatreetest_populate then answers
    // null.
    if ((x->root = reinterpret_cast<Entry *>(sysmem_newptrclear(sizeof(Entry))))) {
        char name[MAX_FILENAME_CHARS] = "";
        short parent = 0;
        // The default path is read once, when the box is made, so a later change of the default
        // does not move this box to another folder.
        x->root->path = path_getdefault();
        path_getname(x->root->path, name, &parent);
        x->root->name = gensym(name);
        x->root->isfolder = 1;
    }
    if (t_object *p = jbox_get_patcher(&x->b.b_ob))
        jpatcher_addboxlistener(p, &x->b.b_ob);
    jbox_ready(&x->b);
    return x;
}

void test_free(t_jdatatreetest *x)
{
    if (t_object *p = jbox_get_patcher(&x->b.b_ob))
        jpatcher_removeboxlistener(p, &x->b.b_ob);
    // The tree goes before the entries: a "free" message sent by an item meanwhile ends in
    // freeEntry, which still needs the set.
    if (x->tree)
        object_free(x->tree);
    x->tree = nullptr;
    // Items a view still shows no longer reach the box; their entries go now.
    for (Entry *e : *x->entries)
        sysmem_freeptr(e);
    delete x->entries;
    x->entries = nullptr;
    if (x->root)
        sysmem_freeptr(x->root);
    x->root = nullptr;
    jbox_free(&x->b);
}

void test_paint(t_jdatatreetest *, t_object *) {}

void test_newpatcherview(t_jdatatreetest *x, t_object *view)
{
    if (x->tree)
        jdatatree_patchervis(x->tree, view);
}

void test_freepatcherview(t_jdatatreetest *x, t_object *view)
{
    if (x->tree)
        jdatatree_patcherinvis(x->tree, view);
}

void test_showroot(t_jdatatreetest *x, long show)
{
    if (x->tree)
        jdatatree_setrootitemvisible(x->tree, show);
}

t_atom_long test_notify(t_jdatatreetest *x, symbol *s, symbol *msg, void *sender, void *data)
{
    static symbol *const itemclass = gensym("jdatatreeitem");
    // An item is going away. The box detaches from it, gives back its entry, and then clears the
    // data pointer in both the item and its component, so that neither can reach the freed entry.
    // The name is not part of the entry and can still be printed. Other messages go on to
    // jbox_notify.
    if (msg == gensym("free") && sender && object_classname(sender) == itemclass) {
        auto *item = static_cast<t_jdatatreeitem *>(sender);
        object_detach_byptr(x, item);
        auto *e = static_cast<Entry *>(jdatatreeitem_getdata(item));
        if (e == x->root)
            x->root = nullptr;
        freeEntry(x, e);
        item->data = nullptr;
        if (item->component)
            item->component->data = nullptr;
        post("jdatatreetest: free called for %s", nameOf(item));
        return 0;
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

} // namespace

bool jdatatreetest_is(t_object *x) { return x && s_class && object_class(x) == s_class; }

t_jdatatreeitem *jdatatreetest_populate(t_object *box)
{
    if (!jdatatreetest_is(box))
        return nullptr;
    auto *x = reinterpret_cast<t_jdatatreetest *>(box);
    if (!x->root)
        return nullptr;
    // Each population's root has an entry of its own: the items of an
    // earlier view free theirs when that view goes.
    Entry *e = newEntry(x);
    if (!e)
        return nullptr;
    *e = *x->root;
    // newItem has already freed the entry when this is null. Otherwise the walk starts from the
    // copied path, and a walk that gets only part of the way still yields a tree with what was
    // made.
    t_jdatatreeitem *root = newItem(x, e);
    if (root)
        walk(x, root, e->path);
    return root;
}

void jdatatreetest_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("jdatatreetest", as_method(test_new), as_method(test_free), sizeof(t_jdatatreetest),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    jbox_initclass(c, JBOX_COLOR);
    // A_CANT keeps these methods out of reach of messages from a patch; "showroot" takes a typed
    // argument and can be sent by one.
    class_addmethod(c, as_method(test_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(test_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(test_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(test_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(test_showroot), "showroot", A_LONG, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    class_register(CLASS_BOX, c);
    // Set last, so test_new and jdatatreetest_is do not see a class that is still being built.
    s_class = c;
}
