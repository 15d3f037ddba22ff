// Folder menus: items (and submenus) from the files of a folder, the file
// records behind the items, and folders watched so their menus follow.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/jmenu_enum_private.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/filewatcher.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu_enum.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"

using namespace kiv::jmenu;

namespace {

// File record of one folder item.
struct t_jenum {
    // Must stay the first member: jenum_new hands out &x->ob, and the lookups cast that t_object
    // pointer back to t_jenum.
    t_object ob;
    t_symbol *name;
    short path;
    t_fourcc type;
    void *data;
};

// Repeats a command's enumeration when its folder changes.
struct t_pathwatcher {
    t_object ob;
    t_jcommand *command;
    short path;
    long value;
    t_object *watcher;
};

t_class *s_jenumclass;
t_class *s_watcherclass;

constexpr t_fourcc kFolderType = 0x666f6c64; // 'fold'

// The folders of the walk in progress, by device and inode: a link back to
// one of them would make the walk endless.
std::vector<std::pair<dev_t, ino_t>> s_walk;

// Builds the device and inode pair through stat, which follows symbolic links, so a link and the
// folder it points to give the same pair. On false the callers differ: addFolderSubmenu drops the
// folder, while enumerateFolder lists it without the loop check.
bool folderIdentity(short path, std::pair<dev_t, ino_t> &out)
{
    char canonical[MAX_PATH_CHARS];
    char native[MAX_PATH_CHARS];
    // Both path calls report failure with a nonzero result. The leading '/' is required because
    // stat would resolve a relative name against the current directory.
    if (path_topathname(path, "", canonical) ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) || native[0] != '/')
        return false;
    struct stat st;
    if (stat(native, &st) != 0)
        return false;
    out = {st.st_dev, st.st_ino};
    return true;
}

bool onWalk(const std::pair<dev_t, ino_t> &id)
{
    for (const auto &w : s_walk)
        if (w == id)
            return true;
    return false;
}

void watcherChanged(t_pathwatcher *x, const char *, short)
{
    if (x->command)
        jmenu_command_invalidate(x->command->message, nullptr, nullptr);
}

void watcherFree(t_pathwatcher *x)
{
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = nullptr;
}

struct FolderFiles {
    t_pathfolder *f;
    explicit FolderFiles(short path) : f(path_openfolder(path)) {}
    ~FolderFiles()
    {
        if (f)
            path_closefolder(f);
    }
};

void enumerateFolder(t_jmenu *m, t_jcommand *c, short path, long flags, jmenu_enumfilter_fn filter,
                     const t_fourcc *types, short ntypes, t_hashtab *table);

// A sub-folder as a folder submenu of m (made or reused by name, emptied).
void addFolderSubmenu(t_jmenu *m, t_jcommand *c, short path, const char *name, long flags,
                      jmenu_enumfilter_fn filter, const t_fourcc *types, short ntypes, t_hashtab *table)
{
    short sub = 0;
    if (path_getpath(path, name, &sub) || !sub)
        return;
    std::pair<dev_t, ino_t> id;
    // Tested before the menu lookup, since a menu found by name is emptied: a link back to a
    // folder still being listed could otherwise wipe the items added so far.
    if (!folderIdentity(sub, id) || onWalk(id))
        return;
    // A sub-folder Drums uses the menu enumeratepath_Drums, so repeating the enumeration finds and
    // refills that menu instead of making another.
    std::string menuName = std::string("enumeratepath_") + name;
    t_jmenu *fm = jmenu_lookup(gensym(menuName.c_str()));
    if (fm)
        jmenu_clearitems(fm);
    else
        fm = jmenu_new(gensym(menuName.c_str()), gensym(name), gensym(""), nullptr, nullptr, nullptr, nullptr, nullptr,
                       0, 0, nullptr);
    if (!fm || fm == m)
        return;
    // The first flag also makes update in jmenu_process.cpp pass over the command items of this
    // menu.
    fm->flags |= JMENU_FLAG_ENUMSUBMENU | JMENU_FLAG_FOLDERSUBMENU;
    // Sub-folders add to their own fresh submenu.
    enumerateFolder(fm, c, sub, flags & ~long(JMENU_ENUM_ADD), filter, types, ntypes, table);
    jmenu_addsubmenu(m, fm, c);
}

void enumerateFolder(t_jmenu *m, t_jcommand *c, short path, long flags, jmenu_enumfilter_fn filter,
                     const t_fourcc *types, short ntypes, t_hashtab *table)
{
    std::pair<dev_t, ino_t> self;
    const bool known = folderIdentity(path, self);
    if (known && onWalk(self))
        return;
    FolderFiles folder(path);
    if (!folder.f)
        return;
    // Pushed after the folder has opened, so the returns above leave nothing to pop; the pop at
    // the end must stay paired with it.
    if (known)
        s_walk.push_back(self);
    char name[512];
    t_fourcc type = 0;
    while (path_foldernextfile(folder.f, &type, name, 0)) {
        name[sizeof name - 1] = 0;
        if (name[0] == '.')
            continue;
        // Sub-folders become submenus just here, when a type list is given and the folder type is
        // not on it. With no list, or with folders on it, a folder goes on to the filter and
        // becomes a plain item.
        if (types && !typelist_included(type, types, ntypes)) {
            if (type == kFolderType && (flags & JMENU_ENUM_SUBFOLDERS))
                addFolderSubmenu(m, c, path, name, flags, filter, types, ntypes, table);
            continue;
        }
        if (filter && filter(type, name, path))
            continue;
        char text[600];
        // Copies at most 596 characters of the 600, which leaves room for the three dots and the
        // closing zero.
        std::strncpy(text, name, sizeof text - 4);
        text[sizeof text - 4] = 0;
        // Stripped before the dots are added, as the suffix must still be at the end: with both
        // flags and a listed type that owns .txt, notes.txt shows as notes...
        if ((flags & JMENU_ENUM_STRIPSUFFIX) && types)
            fileformat_stripsuffix(text, types, ntypes);
        if (flags & JMENU_ENUM_ELLIPSIS)
            std::strcat(text, "...");
        long itemid = jmenu_addenum(m, c, text);
        // The item id itself is the key, cast to a symbol pointer that must not be dereferenced;
        // jmenu_enumerate_getfile casts the same way. The record keeps the full file name, not the
        // shortened menu text.
        if (table && itemid)
            hashtab_store(table, reinterpret_cast<t_symbol *>(itemid), jenum_new(type, name, path, nullptr));
    }
    if (known)
        s_walk.pop_back();
}

bool isRecord(t_object *o) { return o && s_jenumclass && object_classname(o) == gensym("jenum"); }

struct NameMatch {
    t_symbol *name;
};

// Symbols are unique per string, so comparing the pointers compares the names.
long recordHasName(void *value, void *arg)
{
    auto *o = static_cast<t_object *>(value);
    return isRecord(o) && reinterpret_cast<t_jenum *>(o)->name == static_cast<NameMatch *>(arg)->name;
}

void answerRecord(t_jenum *rec, t_fourcc *type, t_symbol **name, short *path, void **data)
{
    if (type)
        *type = rec->type;
    if (name)
        *name = rec->name;
    if (path)
        *path = rec->path;
    if (data)
        *data = rec->data;
}

} // namespace

namespace kiv::jmenu::enumerate {
void initFolderClasses()
{
    if (s_jenumclass)
        return;
    using kiv::objsys::as_method;
    s_jenumclass = class_new("jenum", nullptr, nullptr, sizeof(t_jenum), nullptr, 0);
    class_register(CLASS_NOBOX, s_jenumclass);
    s_watcherclass = class_new("jmenu_pathwatcher", nullptr, as_method(watcherFree), sizeof(t_pathwatcher), nullptr, 0);
    class_addmethod(s_watcherclass, as_method(watcherChanged), "filechanged", A_CANT, 0);
    class_register(CLASS_NOBOX, s_watcherclass);
}
} // namespace kiv::jmenu::enumerate

extern "C" {

t_object *jenum_new(t_fourcc type, const char *name, short path, void *data)
{
    jmenu_init();
    auto *x = s_jenumclass ? static_cast<t_jenum *>(object_alloc(s_jenumclass)) : nullptr;
    if (!x)
        return nullptr;
    x->type = type;
    x->name = gensym(name ? name : "");
    x->path = path;
    x->data = data;
    return &x->ob;
}

long jmenu_enumerate_path(struct _jmenu *m, struct _jcommand *c, short path, long flags, jmenu_enumfilter_fn filter,
                          long typeselector, t_hashtab *table)
{
    if (!m || !c)
        return 0;
    t_fourcc types[TYPELIST_MAX + 1] = {};
    short ntypes = 0;
    const bool typed = typeselector != 0;
    // A selector of 0 passes a null list on: entries of all types are listed, without submenus or
    // suffix stripping.
    if (typed)
        typelist_make(types, typeselector, &ntypes);
    if (!(flags & JMENU_ENUM_ADD))
        jmenu_clearenums(m, c);
    // The walk of an outer enumeration (an enumerator calling back in)
    // starts afresh.
    std::vector<std::pair<dev_t, ino_t>> outer;
    outer.swap(s_walk);
    enumerateFolder(m, c, path, flags, filter, typed ? types : nullptr, ntypes, table);
    // Puts back the outer walk, whose own pop_back would otherwise run on an empty vector.
    s_walk.swap(outer);
    return 0;
}

long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, t_symbol **name, short *path, void **data)
{
    if (!table)
        return -1;
    t_object *o = nullptr;
    long err = hashtab_lookup(table, reinterpret_cast<t_symbol *>(id), &o);
    if (err)
        return err;
    // The table belongs to the caller and may hold other objects, so the class is checked before
    // the cast.
    if (!isRecord(o))
        return -1;
    answerRecord(reinterpret_cast<t_jenum *>(o), type, name, path, data);
    return 0;
}

long jmenu_enumerate_getfilebyname(t_hashtab *table, t_symbol *name, t_fourcc *type, t_symbol **outname, short *path,
                                   void **data)
{
    if (!table || !name)
        return -1;
    NameMatch match{name};
    void *found = nullptr;
    // recordHasName has already checked the class, so the result can be cast. When sub-folders
    // hold files of the same name, the first one the table visits answers.
    if (hashtab_findfirst(table, &found, reinterpret_cast<t_cmpfn>(recordHasName), &match) || !found)
        return -1;
    auto *o = static_cast<t_object *>(found);
    answerRecord(reinterpret_cast<t_jenum *>(o), type, outname, path, data);
    return 0;
}

void jcommand_watchpath(struct _jcommand *c, short path, long value)
{
    if (!c)
        return;
    jmenu_init();
    auto *x = s_watcherclass ? static_cast<t_pathwatcher *>(object_alloc(s_watcherclass)) : nullptr;
    if (!x)
        return;
    x->command = c;
    x->path = path;
    x->value = value;
    x->watcher = filewatcher_new(&x->ob, path, nullptr);
    // Started last, so that the command is already set when the first change is reported.
    if (x->watcher)
        filewatcher_start(x->watcher);
    // Lives to the end of the run.
}

} // extern "C"
