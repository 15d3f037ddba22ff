// Object prototypes: gathered by class at start-up, read as dictionaries
// (".kivproto", JSON) or as binary message buffers (older files).
#include "kiv/prototype.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/files/prototype_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

constexpr const char *kProtoSuffix = ".kivproto";

// A prototype file (object of the "nobox" class "protorec").
struct ProtoRec {
    // The object header has to come first: object_alloc and object_free treat a ProtoRec as a
    // plain t_object.
    t_object ob;
    t_symbol *filename;
    t_symbol *name;
    short path;
};

struct ClassRec {
    t_symbol *classname;
    std::vector<ProtoRec *> protos;
    // The folder where the class was first met. Reading a prototype looks here first.
    short path;
};

struct State {
    bool inited = false;
    bool made = false; // classes, sink and table exist
    std::vector<short> folders;
    // Growing or erasing moves the records, so a ClassRec pointer must not be kept across either.
    std::vector<ClassRec> table; // in the order classes were first met
    t_fourcc types[TYPELIST_MAX] = {};
    short typecount = 0;
    t_class *protorec = nullptr;
    t_object *sink = nullptr;
};

State &state()
{
    static State s;
    return s;
}

// The suffix is looked for anywhere in the name, not only at its end.
bool isProtoFile(const char *name) { return std::strstr(name, kProtoSuffix) != nullptr; }

void *sinkAnything(t_object *, t_symbol *, long, t_atom *) { return nullptr; }

void makeClasses()
{
    State &st = state();
    if (st.made)
        return;
    // Set before the work starts, so a class that could not be made is not tried again. addProto
    // checks protorec for that reason.
    st.made = true;
    st.protorec = class_new("protorec", nullptr, nullptr, sizeof(ProtoRec), nullptr, A_CANT, 0);
    if (st.protorec)
        class_register(CLASS_NOBOX, st.protorec);
    // Anything sent to "#XXX" is accepted and ignored.
    if (t_class *c = class_new("protoxxx", nullptr, nullptr, sizeof(t_object), nullptr, A_CANT, 0)) {
        class_addmethod(c, as_method(sinkAnything), "anything", A_GIMME, 0);
        st.sink = static_cast<t_object *>(object_alloc(c));
        if (st.sink)
            gensym("#XXX")->thing = st.sink;
    }
    typelist_make(st.types, TYPELIST_KIVFILES, &st.typecount);
}

// The pointer leads into the table and is good only until the table grows or shrinks. Symbols are
// unique, so comparing pointers is enough.
ClassRec *findClass(t_symbol *classname)
{
    for (ClassRec &c : state().table)
        if (c.classname == classname)
            return &c;
    return nullptr;
}

ProtoRec *findProto(ClassRec *c, t_symbol *name)
{
    // A null class is allowed, so the result of findClass can be passed on unchecked.
    if (c)
        for (ProtoRec *p : c->protos)
            if (p->name == name)
                return p;
    return nullptr;
}

void freeClass(ClassRec &c)
{
    for (ProtoRec *p : c.protos)
        object_free(p);
    c.protos.clear();
}

t_symbol *prototypeName(const char *filename)
{
    std::string name = filename;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    // Suffixes of the known file types go first, in place on a copy. The prototype suffix is then
    // removed if it is still there, so "big.kivproto" becomes "big" either way.
    fileformat_stripsuffix(buf.data(), state().types, state().typecount);
    name = buf.data();
    const size_t n = std::strlen(kProtoSuffix);
    // The name must be longer than the suffix, so this step does not turn a bare ".kivproto" into
    // an empty name.
    if (name.size() > n && name.compare(name.size() - n, n, kProtoSuffix) == 0)
        name.resize(name.size() - n);
    return gensym(name.c_str());
}

void addProto(ClassRec &c, const char *filename, short path)
{
    t_symbol *name = prototypeName(filename);
    if (ProtoRec *old = findProto(&c, name)) {
        // Two files can give the same prototype name, such as an older file and its ".kivproto"
        // form. The first one met keeps the record, but a ".kivproto" file takes over from one in
        // the older format.
        if (isProtoFile(filename) && !isProtoFile(old->filename->name))
            old->filename = gensym(filename);
        return;
    }
    if (!state().protorec)
        return;
    auto *p = static_cast<ProtoRec *>(object_alloc(state().protorec));
    if (!p)
        return;
    p->filename = gensym(filename);
    p->name = name;
    p->path = path;
    c.protos.push_back(p);
}

bool typeListed(t_fourcc type)
{
    const State &st = state();
    for (short i = 0; i < st.typecount; i++)
        if (st.types[i] == type)
            return true;
    return false;
}

// Deepest nesting of class folders followed (links can make cycles).
constexpr int kMaxNesting = 16;

// A class folder: its files become prototypes of the class, its
// subfolders classes of their own names.
void gatherClass(t_symbol *classname, short folder, int depth = 0)
{
    if (!findClass(classname))
        state().table.push_back(ClassRec{classname, {}, folder});
    // Names are gathered first and the folder is closed before any recursion, so nested classes do
    // not hold a chain of folders open.
    std::vector<std::string> files, subfolders;
    if (t_pathfolder *f = path_openfolder(folder)) {
        char name[512];
        t_fourcc type = 0;
        while (path_foldernextfile(f, &type, name, 0)) {
            if (path_namesfolder(folder, name, 1))
                subfolders.emplace_back(name);
            else if (typeListed(type) || isProtoFile(name))
                files.emplace_back(name);
        }
        path_closefolder(f);
    }
    // This pointer may be used only for the files: addProto leaves the table alone, but
    // gatherClass for a subfolder can grow it.
    ClassRec *c = findClass(classname);
    for (const std::string &file : files)
        addProto(*c, file.c_str(), folder);
    for (const std::string &sub : subfolders) {
        short id = 0;
        // The top folder of a class has depth 0, so folders down to depth 16 are gathered and
        // those below are ignored.
        if (depth < kMaxNesting && path_createfolder(folder, sub.c_str(), &id) == 0 && id)
            gatherClass(gensym(sub.c_str()), id, depth + 1);
    }
    // The table may have grown: find the record again.
    c = findClass(classname);
    // A class without prototypes is taken out again, so a folder that only holds subfolders does
    // not count as a class.
    if (c && c->protos.empty()) {
        auto &table = state().table;
        table.erase(table.begin() + (c - table.data()));
    }
}

void gatherFolders(const std::vector<short> &folders)
{
    State &st = state();
    st.folders = folders;
    // Without folders no classes are registered and the table stays as it is.
    if (folders.empty())
        return;
    makeClasses();
    for (short folder : folders) {
        std::vector<std::string> classes;
        if (t_pathfolder *f = path_openfolder(folder)) {
            char name[512];
            t_fourcc type = 0;
            while (path_foldernextfile(f, &type, name, 0))
                if (path_namesfolder(folder, name, 0))
                    classes.emplace_back(name);
            path_closefolder(f);
        }
        // Each folder directly inside a prototype folder is named after its class. Files lying
        // beside those folders belong to no class and are passed over.
        for (const std::string &cls : classes) {
            short id = 0;
            if (path_createfolder(folder, cls.c_str(), &id) == 0 && id)
                gatherClass(gensym(cls.c_str()), id);
        }
    }
    // Prototype files are not ordinary files to be found by name.
    path_remove(path_getlist(PATHLIST_SEARCH), folders.front(), 1);
}

std::vector<short> prototypeFolders()
{
    std::vector<short> out;
    if (t_linklist *l = packages_createsubpathlist("object-prototypes", 1)) {
        // The list stores path IDs in its pointer slots, hence the cast through t_ptr_int.
        for (t_atom_long i = 0; i < linklist_getsize(l); i++)
            out.push_back(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(l, i))));
        object_free(l);
    }
    return out;
}

// A class name names a folder: it must stay one plain name.
bool plainName(const char *name)
{
    return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strpbrk(name, "/\\:");
}

} // namespace

namespace kiv::prototype {

void gatherForTests(const std::vector<short> &folders)
{
    // The records are objects and are not freed by clearing the vector, so they go first.
    for (ClassRec &c : state().table)
        freeClass(c);
    state().table.clear();
    gatherFolders(folders);
}

} // namespace kiv::prototype

extern "C" {

void prototype_init5(void)
{
    State &st = state();
    // Gathering happens once, however often this is called.
    if (st.inited)
        return;
    st.inited = true;
    gatherFolders(prototypeFolders());
}

long prototype_count(t_symbol *classname)
{
    ClassRec *c = findClass(classname);
    return c ? long(c->protos.size()) : 0;
}

long prototype_contains(t_symbol *classname, t_symbol *name) { return findProto(findClass(classname), name) ? 1 : 0; }

long prototype_getlist(t_symbol *classname, short *path, long *count, t_atom **atoms)
{
    ClassRec *c = findClass(classname);
    // A class without prototypes is a failure too, and leaves the outputs untouched. On success
    // the caller owns the atom array, which holds the names in the order they were found.
    if (!c || c->protos.empty() || !count || !atoms)
        return -1;
    char alloc = 0;
    long n = 0;
    t_atom *av = nullptr;
    if (atom_alloc_array(long(c->protos.size()), &n, &av, &alloc) != 0 || !av)
        return -1;
    for (size_t i = 0; i < c->protos.size(); i++)
        atom_setsym(av + i, c->protos[i]->name);
    *count = long(c->protos.size());
    *atoms = av;
    if (path)
        *path = c->path;
    return 0;
}

long prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d)
{
    if (!d)
        return -1;
    ClassRec *c = nullptr;
    if (classname) {
        c = findClass(classname);
    } else {
        // Without a class name the first class that has a prototype of this name is taken, in
        // table order.
        for (ClassRec &k : state().table)
            if (findProto(&k, name)) {
                c = &k;
                break;
            }
    }
    ProtoRec *p = findProto(c, name);
    if (!p)
        return -1;
    // Older files hold message buffers, not JSON; prototype_getbinbuf is the way to read those.
    if (!isProtoFile(p->filename->name)) {
        *d = nullptr;
        return -1;
    }
    if (path_exists(c->path, p->filename->name))
        return long(dictionary_read(p->filename->name, c->path, d));
    // Saved elsewhere: the class's folder in any package.
    for (short folder : prototypeFolders()) {
        short sub = 0;
        // The folder is tested for before path_createfolder is called, so a mere lookup does not
        // make class folders in the packages.
        if (!path_namesfolder(folder, c->classname->name, 0) ||
            path_createfolder(folder, c->classname->name, &sub) != 0 || !path_exists(sub, p->filename->name))
            continue;
        return long(dictionary_read(p->filename->name, sub, d));
    }
    return 0;
}

long prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **buffer)
{
    ClassRec *c = findClass(classname);
    ProtoRec *p = findProto(c, name);
    if (!p || !buffer)
        return -1;
    void *b = binbuf_new();
    if (!b)
        return -1;
    const short err = binbuf_read(b, p->filename->name, c->path, 1);
    if (err) {
        // On failure the buffer is freed here and *buffer is not set. On success it belongs to the
        // caller.
        freeobject(static_cast<t_object *>(b));
        return err;
    }
    *buffer = b;
    return 0;
}

short prototype_getpath(t_symbol *classname, long create)
{
    if (ClassRec *c = findClass(classname))
        return c->path;
    State &st = state();
    // The class name is about to become a folder name on disk, so it has to be one plain name. 0
    // stands for "no folder" throughout.
    if (!create || !classname || !plainName(classname->name) || st.folders.empty())
        return 0;
    short id = 0;
    if (path_createfolder(st.folders.front(), classname->name, &id) != 0 || !id)
        return 0;
    makeClasses();
    // The new class is listed before it has any files, so the next call finds its folder without
    // creating it again.
    st.table.push_back(ClassRec{classname, {}, id});
    return id;
}

void prototype_updatelist(t_symbol *classname)
{
    const short folder = prototype_getpath(classname, 1);
    if (!folder)
        return;
    // Names already listed are not added twice, so this can be called after each save. If the
    // class folder turns out to hold no prototypes, gatherClass takes the class off the table
    // again.
    gatherClass(classname, folder);
}

} // extern "C"
