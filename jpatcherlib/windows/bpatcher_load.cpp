// The bpatcher box's held patcher: taking one, loading by file name,
// embedding, reloading after the file changed, and the "#BP" binding of the
// older text format.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/files/regularfile_internal.h"
#include "core/kernel/obex_internal.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"
#include "jpatcherlib/windows/bpatcher_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/jundo.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// Gives the box its contents and replaces them. Whether they come from a file, a dictionary, an
// empty patcher or the newest object, they go through jbpatcher_setpatcher, which drops the old
// patcher, takes over the new one's ports and updates components, module mode and colour.
// jbpatcher_doreplace finds the file for a name and records name, path and type; jbpatcher_pupdate
// loads again from that record. An emptied box has b.object pointing to itself, so haspatcher
// tells whether a patcher is held. Loading binds "#P" to the parent patcher for its duration.
symbol *S(const char *s) { return gensym(s); }

constexpr t_fourcc kJSON = 0x4A534F4E; // 'JSON'

// Names tagged in the file database during this run (suffix removed).
t_hashtab *bpatcher_metadata_cache_hash = nullptr;

// Boxes that bound "#BP" and have not given it back, oldest first.
std::vector<t_jbpatcher *> &bpStack()
{
    // Allocated once and not deleted, so the stack outlives the destruction of static objects at
    // exit.
    static auto *stack = new std::vector<t_jbpatcher *>();
    return *stack;
}

void errorLoading(t_jbpatcher *x, const char *name)
{
    if (kiv::files::namesNonRegular(name)) {
        object_error(&x->b.b_ob, "%s", kiv::files::refusalText(name, kiv::files::Refusal::notRegular, 0).c_str());
        return;
    }
    char text[MAX_PATH_CHARS + 256];
    snprintf_tr(text, sizeof text, "bpatcher: error loading patcher %s", name ? name : "");
    // The console names the poster already; the text must not say it twice.
    const char *prefix = "bpatcher: ";
    // A translated text may not begin with the prefix, so it is compared before being skipped.
    const char *shown = std::strncmp(text, prefix, std::strlen(prefix)) == 0 ? text + std::strlen(prefix) : text;
    object_error(&x->b.b_ob, "%s", shown);
}


void forComponents(t_jbpatcher *x, t_object *patcher)
{
    if (!x->components)
        return;
    t_atom_long n = linklist_getsize(x->components);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *c = static_cast<kiv::BPatcherComponent *>(linklist_getindex(x->components, i)))
            jbpatcher_updatecomponentpatcher(c, patcher);
}

// The box's cords go before its ports do: freed port by port they would be
// renumbered against ports already gone.
void freeCords(t_jbpatcher *x)
{
    t_jpatcher *p = kiv::bpatcher::patcherOf(x);
    // A parent that is already being freed keeps its cords here; they are not freed one by one
    // under it.
    if (!p || p->freeing)
        return;
    t_atom one;
    atom_setobj(&one, &x->b.b_ob);
    long n = 0;
    t_atom *cords = nullptr;
    if (jpatcher_getsemiconnectedlines(x->b.patcher, 1, &one, &n, &cords) != 0 || !cords)
        return;
    for (long i = 0; i < n; ++i)
        if (atom_gettype(cords + i) == A_OBJ && atom_getobj(cords + i))
            object_free(atom_getobj(cords + i));
    sysmem_freeptr(cords);
}

// Lets go of the held patcher: components and module mode first, then the
// box's cords and ports (they are the patcher's), then the patcher itself.
void dropHeld(t_jbpatcher *x)
{
    if (!x->haspatcher)
        return;
    jbpatcher_module_release(x);
    forComponents(x, nullptr);
    freeCords(x);
    t_object *old = x->b.object;
    // The box forgets the patcher and its ports before the free, so code that runs during the free
    // can't reach them through the box. Afterwards b.object points to the box, the state of an
    // empty one.
    x->b.object = nullptr;
    x->b.b_ob.o_inlet = nullptr;
    x->b.b_ob.o_outlet = nullptr;
    x->haspatcher = 0;
    object_free(old);
    x->b.object = &x->b.b_ob;
    x->b.b_ob.o_inlet = nullptr;
    x->b.b_ob.o_outlet = nullptr;
}

t_object *newPatcherFrom(t_jbpatcher *x, t_dictionary *d)
{
    t_atom a;
    atom_setobj(&a, d);
    symbol *pp = S("#P");
    t_object *savedP = pp->thing;
    // The former binding comes back after the build, so one patcher can be built while another is
    // being built.
    pp->thing = x->b.patcher;
    kiv::patcher::HideSubpatchers hidden;
    auto *p = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
    pp->thing = savedP;
    return p;
}

// A copy of name into buf when it fits; never cut to another file's name.
bool copyName(const char *name, char *buf, size_t size)
{
    size_t n = name ? std::strlen(name) : 0;
    // The terminator needs a place too: with a size of 256, a name of 255 characters fits and one
    // of 256 is refused. A refused name leaves buf untouched.
    if (!name || n >= size)
        return false;
    std::memcpy(buf, name, n + 1);
    return true;
}

// While a box looks its file up, the parent's folder is the default one, as
// when the loader builds the box: a reload later finds what the first load found.
struct ParentFolder {
    explicit ParentFolder(t_jbpatcher *x) : saved(path_getdefault()), recursive(path_getdefaultrecursive())
    {
        t_jpatcher *p = kiv::bpatcher::patcherOf(x);
        // A parent without a folder leaves the default folder as it is.
        if (p && p->pathid != 0)
            path_setdefault(short(p->pathid), 0);
    }
    // Runs at each return of the function that holds the object, so early exits restore the
    // default folder too.
    ~ParentFolder() { path_setdefault(saved, recursive); }
    short saved, recursive;
};

void checkpath(t_jbpatcher *x, const char *file, const t_fourcc *types, short count)
{
    t_jpatcher *p = kiv::bpatcher::patcherOf(x);
    // A file from the parent's own folder needs no further lookup.
    if (p && p->pathid != 0 && short(p->pathid) == x->path)
        return;
    char name[MAX_PATH_CHARS];
    if (!copyName(file, name, sizeof name))
        return;
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, types, count) != 0)
    {
        char text[MAX_PATH_CHARS + 256];
        snprintf_tr(text, sizeof text, "%s: patcher is not in the search path", file);
        object_warn(&x->b.b_ob, "%s", text);
    }
}

} // namespace

namespace kiv::bpatcher {

t_jpatcher *patcherOf(t_jbpatcher *x)
{
    t_object *p = x ? x->b.patcher : nullptr;
    // The class name is compared before the cast, so the result is null for any other kind of
    // object as well as for no parent.
    return p && object_classname(p) == S("jpatcher") ? reinterpret_cast<t_jpatcher *>(p) : nullptr;
}

bool hasName(t_jbpatcher *x) { return x->name && x->name != S("") && x->name != S("<none>"); }

void updatebgcolor(t_jbpatcher *x)
{
    if (x->haspatcher) {
        t_jrgba c;
        // Mode 1 shows the patcher's own colour, as jbpatcher_setpatcher recorded it; the others
        // start from the box's colour, which mode 0 makes fully transparent. The patcher's colour
        // is overwritten below, hence the recorded copy.
        const double *from = x->bgmode == 1 ? x->patchercolor : x->bgcolor;
        c.red = from[0];
        c.green = from[1];
        c.blue = from[2];
        c.alpha = x->bgmode == 0 ? 0. : from[3];
        jpatcher_set_bgcolor(x->b.object, &c);
    }
    // The box's colour can be edited only in mode 2, the one that shows it unchanged.
    object_attr_setdisabled(x, S("bgcolor"), x->bgmode == 2 ? 0 : 1);
}

void fromdictionary(t_jbpatcher *x, t_dictionary *d)
{
    if (!d)
        return;
    t_object *sub = nullptr;
    t_dictionary *pd = d;
    if (dictionary_getdictionary(d, S("patcher"), &sub) == KERNEL_ERR_NONE && sub)
        pd = reinterpret_cast<t_dictionary *>(sub);
    t_atom padded[LOADER_ARGCOUNT];
    long n = 0;
    argpad(x->argc, x->argv, &n, padded);
    // The box's arguments reach the new patcher as an entry of its dictionary, which has to be
    // there before the patcher is built.
    dictionary_appendatoms(pd, S("arguments"), n, padded);
    t_object *p = newPatcherFrom(x, pd);
    // The dictionary may be a loader's cached copy of a file: leave it as found.
    dictionary_deleteentry(pd, S("arguments"));
    // A null result is passed on as well: it drops the held patcher and leaves the box empty.
    jbpatcher_setpatcher(&x->b.b_ob, p);
}

void newEmptyPatcher(t_jbpatcher *x)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    t_object *p = newPatcherFrom(x, d);
    object_free(d);
    jbpatcher_setpatcher(&x->b.b_ob, p);
}

void setembed(t_jbpatcher *x, bool on)
{
    if (char(on) == x->embed)
        return;
    x->embed = char(on);
    object_attr_setdisabled(x, S("name"), on ? 1 : 0);
    // While the box is built its dictionary decides the contents.
    if (!x->ready)
        return;
    if (on) {
        // Switching embedding on keeps the contents that are held and only cuts their tie to the
        // file; an empty box gets an empty patcher.
        if (!x->haspatcher)
            newEmptyPatcher(x);
        x->fileflag = 0;
        if (x->haspatcher) {
            object_method(x->b.object, S("clearclass"));
            reinterpret_cast<t_jpatcher *>(x->b.object)->pathid = 0;
        }
    } else {
        // Switching it off loads the named file in place of the embedded contents, or empties the
        // box when there is no name. The 1 asks for the old contents to be saved for undo.
        jbpatcher_doreplace(&x->b.b_ob, x->name, 1);
    }
}

void bindBP(t_jbpatcher *x, symbol *bp)
{
    // Leaving the stack first keeps a box from being in it twice, or from saving itself as the
    // binding it covered.
    unbindBP(x);
    x->savedbp = bp->thing;
    bp->thing = &x->b.b_ob;
    bpStack().push_back(x);
}

void unbindBP(t_jbpatcher *x)
{
    auto &stack = bpStack();
    auto it = std::find(stack.begin(), stack.end(), x);
    // A box that isn't bound is left alone, so a repeated call does nothing.
    if (it == stack.end())
        return;
    symbol *bp = S("#BP");
    // The box bound after this one covers what this one covered.
    if (it + 1 != stack.end())
        (*(it + 1))->savedbp = x->savedbp;
    if (bp->thing == &x->b.b_ob)
        bp->thing = x->savedbp;
    x->savedbp = nullptr;
    stack.erase(it);
}

} // namespace kiv::bpatcher

using namespace kiv::bpatcher;

extern "C" {

void jbpatcher_setpatcher(t_object *ob, t_object *obj)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    // Null gets past this test on an emptied box, since b.object is then the box and not null; it
    // goes on to the end of the function.
    if (!x || obj == x->b.object)
        return;
    if (obj && kiv::obex::is_object(obj) && object_classname(obj) == S("jpatcher")) {
        // A patcher another box holds is not taken twice.
        t_object *holder = jpatcher_get_box(obj);
        if (holder && holder != ob) {
            object_error(ob, "%s", str_tr("what was loaded is not a patcher!"));
            return;
        }
        long nlines = 0;
        t_atom *lines = nullptr;
        if (x->haspatcher) {
            // The cords are put aside before dropHeld frees them together with the ports, and
            // restored once the new patcher's ports are the box's.
            if (x->b.patcher)
                jpatcher_baglines(x->b.patcher, ob, &nlines, &lines);
            dropHeld(x);
        }
        x->b.object = obj;
        t_jrgba c{};
        // Has to be read before updatebgcolor sets another colour on the patcher.
        if (jpatcher_get_bgcolor(obj, &c) == KERNEL_ERR_NONE) {
            x->patchercolor[0] = c.red;
            x->patchercolor[1] = c.green;
            x->patchercolor[2] = c.blue;
            x->patchercolor[3] = c.alpha;
        }
        x->b.bogus = 0;
        x->haspatcher = 1;
        // The patcher learns its box (imbed) and its ports become the box's.
        jbox_setinlet(ob, obj);
        jbox_io(ob);
        if (x->embed) {
            x->fileflag = 0;
        } else {
            x->fileflag = 1;
            object_method(obj, S("setclass"));
        }
        // An embedded patcher gets path 0 with its name, as it belongs to no folder.
        if (hasName(x))
            object_method(obj, S("filename"), x->name, reinterpret_cast<void *>(t_atom_long(x->embed ? 0 : x->path)));
        if (lines) {
            if (x->b.patcher)
                jpatcher_restorelines(x->b.patcher, nlines, lines);
            // What was put aside is freed after the restore, the objects first and then the array
            // that lists them.
            for (long i = 0; i < nlines; ++i)
                if (atom_gettype(lines + i) == A_OBJ)
                    object_free(atom_getobj(lines + i));
            sysmem_freeptr(lines);
        }
        forComponents(x, obj);
        jbpatcher_module_take(x);
        // Works only once haspatcher is set and b.object is the new patcher.
        updatebgcolor(x);
        return;
    }
    // Reached with null and with an object that is no patcher. Both empty the box, but only the
    // second is reported.
    dropHeld(x);
    x->b.object = ob;
    x->b.bogus = 1;
    x->haspatcher = 0;
    if (obj)
        object_error(ob, "%s", str_tr("what was loaded is not a patcher!"));
}

t_object *jbpatcher_load(t_object *ob, symbol *name, short path, t_fourcc type, long argc, t_atom *argv)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    char stripped[MAX_FILENAME_CHARS];
    if (!x || !name || !copyName(name->name, stripped, sizeof stripped))
        return nullptr;
    // The suffix is removed only for the tag; the load below uses the full name.
    fileformat_stripsuffix(stripped, &type, 1);
    symbol *tag = gensym(stripped);
    if (!bpatcher_metadata_cache_hash)
        bpatcher_metadata_cache_hash = hashtab_new(0);
    t_atom_long seen = 0;
    // A failed lookup means the name hasn't been tagged yet in this run. It is stored first, so
    // later loads of the same name skip the database.
    if (bpatcher_metadata_cache_hash && hashtab_lookuplong(bpatcher_metadata_cache_hash, tag, &seen) != KERNEL_ERR_NONE) {
        hashtab_storelong(bpatcher_metadata_cache_hash, tag, 1);
        t_atom meta[4];
        atom_setsym(meta, tag);
        atom_setsym(meta + 1, S("patcher"));
        atom_setsym(meta + 2, S("tag"));
        atom_setsym(meta + 3, S("bpatcher"));
        pathcache_addmetadata(nullptr, nullptr, 4, meta);
    }
    t_atom padded[LOADER_ARGCOUNT];
    long n = 0;
    argpad(argc, argv, &n, padded);
    symbol *pp = S("#P");
    t_object *savedP = pp->thing;
    // Without a parent patcher the present "#P" binding stays in force.
    if (x->b.patcher)
        pp->thing = x->b.patcher;
    // The held patcher and its subpatchers open no windows of their own.
    kiv::patcher::HideSubpatchers hidden;
    auto *p = static_cast<t_object *>(lowload_type(name->name, path, type, n, padded, 1));
    pp->thing = savedP;
    return p;
}

void jbpatcher_doreplace(t_object *ob, symbol *name, long saveundo)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    if (!x)
        return;
    if (x->haspatcher && x->b.patcher) {
        t_object *controller = jpatcher_get_controller(x->b.patcher);
        if (t_jundo_commandgroup *g = controller ? jpatchercontroller_toptransaction(controller) : nullptr) {
            t_object *last = nullptr;
            // The command on top of the open transaction is lifted off, the box's present contents
            // are saved, and the command goes back on top. The contents thus lie below it in the
            // group. This has to happen before the patcher is replaced, while there are old
            // contents to save.
            bool popped = jundo_commandgroup_pop(g, &last) == 0 && last;
            if (saveundo) {
                t_atom a;
                atom_setobj(&a, ob);
                jpatchercontroller_saveattr(controller, g, 1, &a, S("patcherdictionary"));
            }
            if (popped)
                jundo_commandgroup_push(g, last);
        }
    }
    if (!name || name == S("") || name == S("<none>")) {
        if (x->name != S("<none>"))
            x->name = S("<none>");
        jbpatcher_setpatcher(ob, nullptr);
        return;
    }
    // Stays in force until the function returns, so the lookups, the load and checkpath all see
    // the parent's folder as the default.
    ParentFolder folder(x);
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    char file[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    bool found = false;
    if (copyName(name->name, file, sizeof file)) {
        found = locatefile_extended(file, &path, &type, types, count) == 0;
        if (!found) {
            // The second try starts again from the name as given, this time without its suffix. At
            // most the first three types are used for stripping: a count of 5 gives 3, a count of
            // 2 gives 2.
            copyName(name->name, file, sizeof file);
            fileformat_stripsuffix(file, types, count < 3 ? count : 3);
            found = locatefile_extended(file, &path, &type, types, count) == 0;
        }
    }
    if (!found) {
        errorLoading(x, name->name);
        // The box is emptied, but x->name keeps its former value. A name too long for the buffer
        // ends here too.
        jbpatcher_setpatcher(ob, nullptr);
        return;
    }
    // When the file found isn't JSON, one with the same stem and the suffix ".kivpat" in the same
    // folder is preferred if it exists.
    if (type != kJSON) {
        char json[MAX_PATH_CHARS];
        t_pathfileinfo info;
        if (copyName(file, json, sizeof json)) {
            fileformat_stripsuffix(json, types, count);
            size_t len = std::strlen(json);
            // The strict comparison leaves room for the terminator after the seven characters of
            // the suffix.
            if (len + std::strlen(".kivpat") < sizeof json) {
                std::strcpy(json + len, ".kivpat");
                if (path_fileinfo(json, path, &info) == 0) {
                    std::strcpy(file, json);
                    type = kJSON;
                }
            }
        }
    }
    long argc = x->argc;
    t_atom *argv = x->argv;
    // A single atom of type A_NOTHING stands for no arguments.
    if (argc == 1 && atom_gettype(argv) == A_NOTHING)
        argc = 0;
    t_object *p = jbpatcher_load(ob, gensym(file), path, type, argc, argv);
    if (!p)
        errorLoading(x, name->name);
    // Recorded before jbpatcher_setpatcher, which sends name and path on to the new patcher. They
    // are recorded after a failed load as well, so jbpatcher_pupdate can try the same file again.
    x->name = gensym(file);
    x->path = path;
    x->filetype = type;
    jbpatcher_setpatcher(ob, p);
    checkpath(x, file, types, count);
}

void jbpatcher_pupdate(t_object *ob, t_object *, t_object *)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    if (!x || x->embed)
        return;
    long argc = x->argc;
    if (argc == 1 && atom_gettype(x->argv) == A_NOTHING)
        argc = 0;
    // Uses the recorded name, path and type without a new search. If the load fails, the box is
    // emptied but keeps its name, so a later update can fill it again.
    t_object *p = hasName(x) ? jbpatcher_load(ob, x->name, x->path, x->filetype, argc, x->argv) : nullptr;
    if (!p)
        errorLoading(x, x->name ? x->name->name : "");
    jbpatcher_setpatcher(ob, p);
}

void jbpatcher_pop(t_object *ob, long)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    if (!x)
        return;
    auto *newest = static_cast<t_object *>(g_kiv_newest);
    // Only checked for being an object here; jbpatcher_setpatcher refuses one that isn't a
    // patcher. The "#BP" binding is given back whether or not anything was taken.
    if (newest && kiv::obex::is_object(newest))
        jbpatcher_setpatcher(ob, newest);
    unbindBP(x);
}

void jbpatcher_setoffset(t_object *ob, double ox, double oy)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    // An unchanged offset moves no component and sends no notification, as when a drag event
    // brings no movement.
    if (!x || (x->offset[0] == ox && x->offset[1] == oy))
        return;
    x->offset[0] = ox;
    x->offset[1] = oy;
    if (x->components) {
        t_atom_long n = linklist_getsize(x->components);
        for (t_atom_long i = 0; i < n; ++i)
            if (auto *c = static_cast<kiv::BPatcherComponent *>(linklist_getindex(x->components, i)))
                jbpatcher_updatecomponentoffset(c);
    }
    // Comes last, so whoever is notified finds the new offset stored and the components updated.
    if (t_object *attr = static_cast<t_object *>(object_attr_get(x, S("offset"))))
        object_notify(x, S("attr_modified"), attr);
}

} // extern "C"
