// The project dictionary (the ".kivproj" file and a device patcher's
// "project" key): reading and writing, and the open-actions file.
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/obex.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/dictfiles.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dictionary.h"
#include "kiv/filehandle.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/jed.h"
#include "kiv/kivapplication.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

using namespace kiv::project;

namespace {

// Null becomes an empty string, and text that cannot be converted comes back as it was, so callers
// need only test for empty. The converted buffer is copied and freed here.
std::string conformed(const char *text)
{
    std::string s = text ? text : "";
    char *out = nullptr;
    long size = 0;
    if (kivstring_conform(s.c_str(), long(s.size()), &out, &size) && out) {
        s = out;
        sysmem_freeptr(out);
    }
    return s;
}

// A dictionary value as text: strings and symbols alike.
bool getText(t_dictionary *d, symbol *key, std::string &out)
{
    // Symbols are read straight from the atom; anything else gets a second try as a string. When
    // neither fits, out keeps its former value, which matters to callers that try one key after
    // another.
    t_atom a;
    if (!d || dictionary_getatom(d, key, &a) != KERNEL_ERR_NONE)
        return false;
    if (atom_gettype(&a) == A_SYM) {
        out = atom_getsym(&a)->name;
        return true;
    }
    const char *s = nullptr;
    if (dictionary_getstring(d, key, &s) == KERNEL_ERR_NONE && s) {
        out = s;
        return true;
    }
    return false;
}

// A missing or non-numeric entry leaves the field alone, so the project's present setting acts as
// the default. Any nonzero number is stored as 1.
bool getFlag(t_dictionary *d, const char *key, char *field)
{
    t_atom_long v = 0;
    if (dictionary_getlong(d, S(key), &v) != KERNEL_ERR_NONE)
        return false;
    *field = v ? 1 : 0;
    return true;
}

// Null covers both a missing key and a value of another type. The result remains part of d, and
// callers do not free it.
t_dictionary *subdict(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (dictionary_entryisdictionary(d, S(key)) && dictionary_getdictionary(d, S(key), &o) == KERNEL_ERR_NONE)
        return reinterpret_cast<t_dictionary *>(o);
    return nullptr;
}

// The keys are copied out so that the dictionary's array can be released at once. On failure the
// list is empty and the callers' loops simply do nothing.
std::vector<symbol *> orderedKeys(t_dictionary *d)
{
    std::vector<symbol *> out;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == KERNEL_ERR_NONE && keys) {
        out.assign(keys, keys + n);
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

// The folder's stored name: boot-relative when it can be, else absolute.
bool bootpath(short folder, std::string &out)
{
    char full[MAX_PATH_CHARS] = "", conf[MAX_PATH_CHARS] = "";
    if (path_topathname(folder, "", full) != 0)
        return false;
    // The second conversion runs only when the first fails or yields nothing, so conf always holds
    // the form that was accepted.
    if ((path_nameconform(full, conf, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_BOOT) == 0 && conf[0]) ||
        (path_nameconform(full, conf, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_ABSOLUTE) == 0 && conf[0])) {
        out = conf;
        return true;
    }
    return false;
}

bool isDevice(t_project *x) { return project_is_device(x) != 0; }

// Projects loaded while this is above zero were just unpacked.
int s_loadingUnpacked = 0;

// A folder's stored names: boot-relative when it can be, else absolute, and
// relative to the project folder when the project has one.
void appendFolderNames(t_project *x, t_dictionary *d, short folder)
{
    std::string boot;
    // A folder that has no path gets neither key, not even the relative one.
    if (!bootpath(folder, boot))
        return;
    dictionary_appendstring(d, gensym("bootpath"), boot.c_str());
    if (!project_has_path(x))
        return;
    char base[MAX_PATH_CHARS] = "", target[MAX_PATH_CHARS] = "", rel[MAX_PATH_CHARS] = "";
    short pf = project_getprojectfolder(x);
    // The relative name is an extra that folderFrom falls back on when the full path no longer
    // leads to a folder, as after the project was moved. Failing to form it is no error.
    if (pf && path_topathname(pf, "", base) == 0 && path_topathname(folder, "", target) == 0 &&
        path_torelativepath(base, target, rel) == 0 && rel[0])
        dictionary_appendstring(d, gensym("projectrelativepath"), rel);
}

// A folder from a stored path name, or from the project folder and a
// relative name when the full one names none.
short folderFrom(t_project *x, const std::string &path, t_dictionary *d)
{
    // A path counts only when it resolves to a folder: a non-empty file part means that the last
    // component was not taken as one. The length test comes first because the path calls work with
    // MAX_PATH_CHARS buffers.
    if (!path.empty()) {
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        if (path.size() < MAX_PATH_CHARS && path_frompathname(path.c_str(), &id, file) == 0 && !file[0] && id)
            return id;
    }
    std::string rel;
    // d may be null, in which case there is no fallback and the answer is 0, meaning no folder.
    if (d && getText(d, S("projectrelativepath"), rel)) {
        rel = conformed(rel.c_str());
        short base = project_getprojectfolder(x);
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        if (base && path_fromrelativepath(base, rel.c_str(), file, &id) == 0 && !file[0] && id)
            return id;
    }
    return 0;
}

// Adds the stored slots in key order. Entries that are not dictionaries, or that have neither
// "path" nor "bootpath", are passed over one at a time without giving up the rest.
void deserializeSearchpath(t_project *x, t_dictionary *sp)
{
    for (symbol *key : orderedKeys(sp)) {
        t_object *o = nullptr;
        if (!dictionary_entryisdictionary(sp, key) || dictionary_getdictionary(sp, key, &o) != KERNEL_ERR_NONE)
            continue;
        auto *e = reinterpret_cast<t_dictionary *>(o);
        std::string path;
        if (!getText(e, S("path"), path) && !getText(e, S("bootpath"), path))
            continue;
        path = conformed(path.c_str());
        if (path.empty())
            continue;
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        // True when the stored path leads to an existing folder on this machine.
        const bool names = path.size() < MAX_PATH_CHARS && path_frompathname(path.c_str(), &id, file) == 0 &&
                           !file[0] && id;
        // The relative name is tried only when the stored path fails. If that fails as well the
        // entry is dropped, whereas an entry with no relative name is still added under its
        // unresolved path.
        if (!names && dictionary_hasentry(e, S("projectrelativepath"))) {
            short folder = folderFrom(x, "", e);
            char full[MAX_PATH_CHARS] = "";
            if (!folder || path_topathname(folder, "", full) != 0)
                continue;
            path = full;
        }
        symbol *label = nullptr;
        if (dictionary_getsym(e, S("label"), &label) != KERNEL_ERR_NONE || !label)
            label = S("");
        // Missing flags read as 0, so an entry without "enabled" is added switched off.
        t_atom_long recursive = 0, enabled = 0;
        dictionary_getlong(e, S("recursive"), &recursive);
        dictionary_getlong(e, S("enabled"), &enabled);
        project_searchpath_doadd(x, S(path.c_str()), recursive != 0, -1, enabled != 0, label);
    }
}

// Merges the stored items into the project, one dictionary per category and one entry per file
// name. Opening of top-level patchers is only noted here and carried out later, in one deferred
// call, when all items are in place.
void deserializeContents(t_project *x, t_dictionary *contents)
{
    bool opens = false;
    for (symbol *catkey : orderedKeys(contents)) {
        bool known = false;
        for (t_projectcategory *c : categories())
            if (strcasecmp(c->name->name, catkey->name) == 0)
                known = true;
        // An unknown category gets a warning but its items are still loaded, since an item is
        // created from its name and kind and not from the category key.
        if (!known)
            kiv_warn("invalid category %s in project %s", catkey->name, x->name ? x->name->name : "");
        t_object *o = nullptr;
        if (!dictionary_entryisdictionary(contents, catkey) ||
            dictionary_getdictionary(contents, catkey, &o) != KERNEL_ERR_NONE)
            continue;
        auto *cat = reinterpret_cast<t_dictionary *>(o);
        for (symbol *key : orderedKeys(cat)) {
            t_object *io = nullptr;
            if (!dictionary_entryisdictionary(cat, key) || dictionary_getdictionary(cat, key, &io) != KERNEL_ERR_NONE)
                continue;
            auto *itemd = reinterpret_cast<t_dictionary *>(io);
            const std::string name = conformed(key->name);
            // The length is checked after conforming, which can change it.
            if (name.empty() || name.size() >= MAX_FILENAME_CHARS)
                continue;
            t_atom_long local = 0, toplevel = 0;
            dictionary_getlong(itemd, S("local"), &local);
            dictionary_getlong(itemd, S("toplevel"), &toplevel);
            symbol *kind = nullptr;
            if (dictionary_getsym(itemd, S("kind"), &kind) != KERNEL_ERR_NONE)
                kind = nullptr;
            short folder = 0;
            // "singleton" records a folder for this one item. Without it, or when its folder
            // cannot be found, folder stays 0.
            if (t_dictionary *single = subdict(itemd, "singleton")) {
                std::string boot;
                if (getText(single, S("bootpath"), boot))
                    boot = conformed(boot.c_str());
                folder = folderFrom(x, boot, single);
            }
            t_dataspec *existing = nullptr;
            itemnameIsUnique(x, name.c_str(), &existing);
            // A name the project already has is not added twice: the present item only takes over
            // the stored flags. An item marked missing is deleted further down and built afresh.
            if (existing && !existing->missing) {
                // The flags are read by serializeContents under the shared side of this lock,
                // hence the exclusive side here.
                std::unique_lock lk(*x->lock);
                existing->isexplicit = 1;
                existing->local = local != 0;
                existing->toplevel = toplevel != 0;
                continue;
            }
            if (existing)
                deleteDataspec(x, existing, 1);
            t_dataspec *item = createDataspec(x, S(name.c_str()), kind, 1, local != 0, toplevel != 0, folder);
            if (!item)
                continue;
            if (addDataspec(x, item) != 0) {
                kiv_error("project: error adding dataspec for %s (invalid data type)", name.c_str());
                // The item never got into the project's lists, so nothing else would free it.
                freeDataspec(x, item);
                continue;
            }
            project_add_dependencies_forspec(x, item);
            // noautoopen suppresses the opening only; the item itself is loaded either way.
            if (!x->noautoopen && item->toplevel && specIsPatcher(item)) {
                item->pendingopen = true;
                opens = true;
            }
        }
    }
    if (opens) {
        t_atom a[2];
        // The project may be gone by the time the deferred call runs. Its serial travels along
        // with the pointer so that isLive can tell.
        atom_setobj(a, x);
        atom_setlong(a + 1, t_atom_long(x->serial));
        defer_low(nullptr,
                  kiv::objsys::as_method((+[](t_object *, symbol *, short ac, t_atom *av) {
                      if (ac < 2)
                          return;
                      // Nothing may be read through p until isLive has confirmed it.
                      auto *p = static_cast<t_project *>(atom_getobj(av));
                      if (isLive(p, uint64_t(atom_getlong(av + 1))))
                          openPending(p);
                  })),
                  nullptr, 2, a);
    }
}

// Takes no lock itself: project_serialize holds the shared lock around the call, and any other
// caller must do the same. The new dictionary belongs to the caller.
t_dictionary *serializeContents(t_project *x)
{
    t_dictionary *contents = dictionary_new();
    const auto &cats = categories();
    // The index is used for both the project's lists and the category table, so the loop stops at
    // the shorter of the two.
    for (int c = 0; c < kProjectCategories && c < int(cats.size()); ++c) {
        auto &list = x->categories[c];
        if (list.empty())
            continue;
        t_dictionary *cat = dictionary_new();
        for (t_dataspec *item : list) {
            // Only explicit items are stored. Others, and the device's own patcher, are left for
            // the project to find or register again.
            if (!item->isexplicit || item->folder == PROJECT_DEVICEFOLDER)
                continue;
            t_dictionary *d = dictionary_new();
            dictionary_appendsym(d, S("kind"), item->kind);
            // Written only when set, because deserializeContents takes a missing flag as 0.
            if (item->local)
                dictionary_appendlong(d, S("local"), 1);
            if (item->toplevel)
                dictionary_appendlong(d, S("toplevel"), 1);
            // A folder of 0 means that the item has no place of its own to record.
            if (item->folder) {
                t_dictionary *single = dictionary_new();
                appendFolderNames(x, single, item->folder);
                dictionary_appenddictionary(d, S("singleton"), reinterpret_cast<t_object *>(single));
            }
            dictionary_appenddictionary(cat, item->name, reinterpret_cast<t_object *>(d));
        }
        // A category holding only items not written (a device's own patcher) is left out.
        if (dictionary_getentrycount(cat) == 0)
            object_free(cat);
        else
            dictionary_appenddictionary(contents, cats[size_t(c)]->name, reinterpret_cast<t_object *>(cat));
    }
    return contents;
}

// Like serializeContents, relies on the caller holding the shared lock.
t_dictionary *serializeSearchpath(t_project *x)
{
    t_dictionary *sp = dictionary_new();
    long n = 0;
    for (t_pathslot *s : *x->searchpath) {
        // The project's own slot is not stored, as project_deserialize adds it anew through
        // project_searchpath_addself.
        if (s->self || s->path == S("<none>"))
            continue;
        t_dictionary *e = dictionary_new();
        // If the folder has no path the entry ends up with only a label and flags, and
        // deserializeSearchpath skips such an entry.
        appendFolderNames(x, e, s->pathid);
        dictionary_appendsym(e, S("label"), s->label ? s->label : S(""));
        dictionary_appendlong(e, S("recursive"), s->recursive ? 1 : 0);
        dictionary_appendlong(e, S("enabled"), s->enabled ? 1 : 0);
        char key[32];
        std::snprintf(key, sizeof key, "%ld", n++);
        dictionary_appenddictionary(sp, S(key), reinterpret_cast<t_object *>(e));
    }
    return sp;
}


// Runs the file without asking anyone, so it must be reached only through openactionsAsk, which
// settles whether it may run.
void evaluateOpenActions(t_project *x)
{
    short folder = project_getprojectfolder(x);
    t_handle h = nullptr;
    long size = 0;
    if (!folder || readtohandle("openactions.txt", folder, &h, &size) != 0 || !h)
        return;
    // A leading separator makes each message's first word its receiver.
    std::string text = ";\n" + std::string(*h, size_t(size > 0 ? size : 0));
    sysmem_freehandle(h);
    t_handle t = sysmem_newhandle(t_ptr_size(text.size()));
    if (!t)
        return;
    std::memcpy(*t, text.data(), text.size());
    void *b = binbuf_new();
    // Evaluated only if the whole text was parsed. A file holding "foo bar 1" becomes ";\nfoo bar
    // 1" and sends "bar 1" to whatever is bound to foo.
    if (b && binbuf_text(b, t, long(text.size())) == 0)
        binbuf_eval(b, 0, nullptr, nullptr);
    sysmem_freehandle(t);
    if (b)
        freeobject(static_cast<t_object *>(b));
}

// Chosen in openactionsSchedule and carried through the deferred call as a number. "ask" still
// does not promise a question, since a headless run is refused later.
enum class Why { ask, unpacked, device };

// The open actions message any bound receiver, so they run only when the
// user says so; headless there is no one to ask, and a device's project or
// one just unpacked came from elsewhere: they never run.
void openactionsAsk(t_project *x, Why why)
{
    short folder = project_getprojectfolder(x);
    // Most of the calls end here quietly when there is no such file, so no refusal is posted for a
    // project without open actions.
    if (!folder || !path_exists(folder, "openactions.txt"))
        return;
    // The first matching reason wins, so a device project that was also just unpacked is reported
    // as a device. A null reason is the only way on to the question.
    const char *reason = why == Why::device     ? "device project"
                         : why == Why::unpacked ? "the project was just unpacked"
                         : kivapp_headless()    ? "no one to ask"
                                                : nullptr;
    if (reason) {
        object_post(x, "openactions.txt of project %s not run: %s", x->name->name, reason);
        return;
    }
    char note[600];
    std::snprintf(note, sizeof note, "The project %s has open actions (openactions.txt).", x->name->name);
    // Escape or closing the question must not run them.
    cocoa_utils_advise_escapechoosesfirst(1);
    short answer = advise_explain(note, "They can send messages to any named object. Run them only if you trust "
                                        "the project.",
                                  "Don't Run", "Run", nullptr);
    // The setting is global to the dialogs, so it is put back at once and later questions keep
    // their usual escape behaviour.
    cocoa_utils_advise_escapechoosesfirst(0);
    // The one answer that runs the file; every other value leaves it alone.
    if (answer == 3)
        evaluateOpenActions(x);
}

void m_showopenactions(t_project *x)
{
    short folder = project_has_path(x) ? project_getprojectfolder(x) : 0;
    if (!folder)
        return;
    // An empty file is created and closed first, so that the editor has something to open. An
    // existing one is not touched.
    if (!path_exists(folder, "openactions.txt")) {
        t_sysfile *f = nullptr;
        if (path_createsysfile("openactions.txt", folder, KIV_FOURCC('T', 'E', 'X', 'T'), &f) != 0 || !f)
            return;
        sysfile_close(f);
    }
    jed_openfile("openactions.txt", folder);
}

} // namespace

namespace kiv::project {

void addFileMethods(t_class *c)
{
    class_addmethod(c, kiv::objsys::as_method(m_showopenactions), "showopenactions", 0);
}

void initload(t_project *x)
{
    if (!project_has_path(x))
        return;
    short folder = project_getprojectfolder(x);
    if (!folder)
        return;
    std::string file = std::string(x->name->name) + ".kivproj";
    t_dictionary *d = nullptr;
    // The present items are cleared only after the file has been read, so a missing or unreadable
    // file leaves the project as it was.
    if (dictionary_read(file.c_str(), folder, &d) != 0 || !d)
        return;
    clearItems(x);
    project_deserialize(x, d);
    // project_deserialize does not take the dictionary over, so it is freed here.
    object_free(d);
    scheduleUpdate(x);
    // Deferred, so the question about open actions comes up only after loading has finished.
    openactionsSchedule(x);
}

void openactionsSchedule(t_project *x)
{
    // Decided now: the deferred pass no longer knows how the project came.
    const Why why = isDevice(x) ? Why::device : s_loadingUnpacked > 0 ? Why::unpacked : Why::ask;
    // The same scheme as for pending patchers, with pointer and serial first, plus the reason as a
    // third value.
    t_atom a[3];
    atom_setobj(a, x);
    atom_setlong(a + 1, t_atom_long(x->serial));
    atom_setlong(a + 2, t_atom_long(why));
    defer_low(nullptr,
              kiv::objsys::as_method((+[](t_object *, symbol *, short ac, t_atom *av) {
                  if (ac < 3)
                      return;
                  auto *p = static_cast<t_project *>(atom_getobj(av));
                  if (isLive(p, uint64_t(atom_getlong(av + 1))))
                      openactionsAsk(p, Why(atom_getlong(av + 2)));
              })),
              nullptr, 3, a);
}

// Counts instead of setting a flag, so nested instances work: the state ends when the outermost
// one is destroyed. An instance must stay alive across the load, up to and including the
// openactionsSchedule call, which reads the counter.
LoadingUnpacked::LoadingUnpacked() { ++s_loadingUnpacked; }
LoadingUnpacked::~LoadingUnpacked() { --s_loadingUnpacked; }

} // namespace kiv::project

extern "C" {

// The result is a new buffer that the caller must release with sysmem_freeptr. Null stands for a
// missing or non-string entry as well as for lack of memory.
char *project_dictionary_getconformedstring(t_dictionary *d, symbol *key)
{
    std::string s;
    const char *raw = nullptr;
    if (!d || !key || !dictionary_entryisstring(d, key) || dictionary_getstring(d, key, &raw) != KERNEL_ERR_NONE ||
        !raw)
        return nullptr;
    s = conformed(raw);
    // One byte more than the text, for the terminating zero that the copy includes.
    char *out = static_cast<char *>(sysmem_newptr(t_ptr_size(s.size() + 1)));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Takes symbols as well as strings, and needs no freeing. Null means no text was found; an empty
// text gives the empty symbol.
symbol *project_dictionary_getconformedsym(t_dictionary *d, symbol *key)
{
    std::string s;
    if (!getText(d, key, s))
        return nullptr;
    return S(conformed(s.c_str()).c_str());
}

// Copies the whole project folder under the new name, renames the project file in it, corrects the
// stored name and makes a project from the copy. The source project is not changed. Null is the
// answer to any failure.
t_project *project_clone(t_project *x, symbol *newname, short folder)
{
    if (!x || !newname || !newname->name[0] || !project_has_path(x))
        return nullptr;
    const short from = project_getprojectfolder(x);
    if (!from)
        return nullptr;
    // A folder of 0 asks for the default project location.
    if (!folder)
        folder = project_get_defaultpath(nullptr);
    if (!folder)
        return nullptr;
    const std::string oldfile = std::string(x->name->name) + ".kivproj";
    const std::string newfile = std::string(newname->name) + ".kivproj";
    if (newfile.size() >= MAX_FILENAME_CHARS) {
        object_error(x, "%s: name too long", newname->name);
        return nullptr;
    }
    // A folder of that name is never replaced.
    if (path_exists(folder, newname->name)) {
        object_error(x, "%s: a folder of that name exists already", newname->name);
        return nullptr;
    }
    short copy = 0;
    if (path_copyfolder(from, folder, newname->name, 1, &copy) != 0 || !copy)
        return nullptr;
    // Cloning under the same name into another folder needs no rename.
    if (oldfile != newfile && path_renamefile(oldfile.c_str(), copy, newfile.c_str()) != 0)
        return nullptr;
    t_dictionary *d = nullptr;
    if (dictionary_read(newfile.c_str(), copy, &d) != 0 || !d)
        return nullptr;
    // The copied file still bears the old name, and project_deserialize would stop at it with
    // "wrong name".
    dictionary_appendsym(d, S("name"), newname); // keeps its place
    if (t_dictionary *sp = subdict(d, "searchpath"))
        dictionary_deleteentry(sp, S("0"));
    // The outcome is kept in a variable so that the dictionary is freed whether or not writing
    // worked.
    const bool written = dictionary_write(d, newfile.c_str(), copy) == 0;
    object_free(d);
    if (!written)
        return nullptr;
    return project_new(newname, copy, 1);
}

// Builds a new dictionary that the caller owns. The keys match those project_deserialize reads,
// apart from "layout", which is written empty and not read back.
t_dictionary *project_serialize(t_project *x)
{
    if (!x)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    // A device project takes its name from the patcher on loading, so storing one would have no
    // effect.
    if (!isDevice(x))
        dictionary_appendsym(d, S("name"), x->name ? x->name : S(""));
    dictionary_appendlong(d, S("version"), 1);
    dictionary_appendlong(d, S("creationdate"), t_atom_long(systime_datetoseconds(&x->creationdate)));
    dictionary_appendlong(d, S("modificationdate"), t_atom_long(systime_datetoseconds(&x->modificationdate)));
    t_atom r[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(r + i, x->viewrect[i]);
    dictionary_appendatoms(d, S("viewrect"), 4, r);
    dictionary_appendlong(d, S("autoorganize"), x->autoorganize);
    dictionary_appendlong(d, S("hideprojectwindow"), x->hideprojectwindow);
    dictionary_appendlong(d, S("showdependencies"), x->showdependencies);
    dictionary_appendlong(d, S("autolocalize"), x->autolocalize);
    {
        // Each part takes the shared lock for itself, so the lists may change between the two, but
        // not while either is being walked.
        std::shared_lock lk(*x->lock);
        dictionary_appenddictionary(d, S("contents"), reinterpret_cast<t_object *>(serializeContents(x)));
    }
    dictionary_appenddictionary(d, S("layout"), reinterpret_cast<t_object *>(dictionary_new()));
    {
        std::shared_lock lk(*x->lock);
        dictionary_appenddictionary(d, S("searchpath"), reinterpret_cast<t_object *>(serializeSearchpath(x)));
    }
    dictionary_appendlong(d, S("detailsvisible"), x->detailsvisible);
    return d;
}

void project_deserialize(t_project *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    // A stored name that differs stops the load before anything in the project has changed. A
    // dictionary with no name is accepted.
    if (!isDevice(x)) {
        if (symbol *name = project_dictionary_getconformedsym(d, S("name")); name && name != x->name) {
            object_error(x, "wrong name");
            return;
        }
    } else {
        symbol *name = nullptr;
        if (object_obex_lookupsym(x->devicepatcher, S("##devicename##"), &name) != KERNEL_ERR_NONE || !name ||
            !name->name[0])
            object_error(x, "bad name");
        else
            x->name = name;
    }
    if (!x->name || !x->name->name[0])
        kiv_warn("project has invalid name (project_deserialize()): what went wrong?");
    // A device project without a folder of its own keeps saying so.
    if (const short f = project_getprojectfolder(x); f || !isDevice(x))
        x->folder = f;
    t_atom_long version = 0;
    // project_serialize writes version 1. A higher one only brings a warning, and the keys known
    // here are still read.
    if (dictionary_getlong(d, S("version"), &version) == KERNEL_ERR_NONE && version >= 2)
        kiv_warn("project %s created with a newer version of Kiv", x->name ? x->name->name : "");
    t_atom_long secs = 0;
    if (dictionary_getlong(d, S("creationdate"), &secs) == KERNEL_ERR_NONE)
        systime_secondstodate(t_atom_ulong(secs), &x->creationdate);
    if (dictionary_getlong(d, S("modificationdate"), &secs) == KERNEL_ERR_NONE)
        systime_secondstodate(t_atom_ulong(secs), &x->modificationdate);
    {
        long ac = 0;
        t_atom *av = nullptr;
        // Fewer than four numbers leave the window rectangle unchanged, so it is never half
        // replaced.
        if (dictionary_getatoms(d, S("viewrect"), &ac, &av) == KERNEL_ERR_NONE && av && ac >= 4)
            for (int i = 0; i < 4; ++i)
                x->viewrect[i] = atom_getfloat(av + i);
    }
    // Notes that the key is present, not its value: a stored 0 also leads to
    // project_organize_setup at the end, while a file without the key does not.
    const bool organizeKey = dictionary_hasentry(d, S("autoorganize"));
    getFlag(d, "autoorganize", &x->autoorganize);
    getFlag(d, "hideprojectwindow", &x->hideprojectwindow);
    getFlag(d, "showdependencies", &x->showdependencies);
    getFlag(d, "autolocalize", &x->autolocalize);
    getFlag(d, "detailsvisible", &x->detailsvisible);
    {
        std::vector<t_pathslot *> old;
        {
            // The list is emptied in one swap under the lock and the slots are deleted after it is
            // released, which keeps the exclusive hold short.
            std::unique_lock lk(*x->lock);
            old.swap(*x->searchpath);
        }
        for (t_pathslot *s : old)
            delete s;
    }
    if (t_dictionary *sp = subdict(d, "searchpath"))
        deserializeSearchpath(x, sp);
    // Done even when no search path was stored, since the project's own slot is never in the file.
    // The rebuild follows once all slots are in place.
    project_searchpath_addself(x);
    project_searchpath_rebuild(x);
    if (t_dictionary *contents = subdict(d, "contents"))
        deserializeContents(x, contents);
    if (organizeKey)
        project_organize_setup(x, 1);
}

} // extern "C"
