// Open collectives as read-only volumes: the list, volume numbers, opening
// from files and memory, references and the delayed close, loading their
// documents, file lookups and opening entries, and external code packed in
// them.
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/collective_internal.h"
#include "core/files/complaint_internal.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/externals.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// Keeps the open collectives in s_list and gives them volume numbers, so that file code can use a
// collective much like a folder. xpcoll_open, xpcoll_opensysfile and xpcoll_fromnameddata build
// one; the lookups turn a name or number into an entry, and xpcoll_openentry turns an entry into a
// readable file. That file holds a reference, and the last release frees the collective at once,
// or after a delay if it has a closeclock. xpcoll_init has to run before anything is opened,
// because it resets the list and the numbers.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

constexpr t_fourcc kJSON = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kBinary = KIV_FOURCC('k', 'i', 'v', 'b');
constexpr t_fourcc kExternalBundle = KIV_FOURCC('i', 'L', 'a', 'X');
// A patcher building its boxes while it loads from a collective.
constexpr long kCollectiveLoadContext = 10;
// A named-data collective closes this long after its last release.
constexpr double kLateCloseMs = 60000.0;

t_class *s_class = nullptr;
std::vector<t_xpcoll *> s_list; // creation order
short s_nextvol = PATH_COLLECTIVE_FIRST;
short s_kvt = 0;
char s_allowExternals = 0;

symbol *S(const char *s) { return gensym(s); }

bool typeAccepted(t_fourcc type, const t_fourcc *types, short count)
{
    if (!types || count <= 0)
        return true;
    return std::find(types, types + count, type) != types + count;
}

// An empty string stands for every failure. Trailing slashes are dropped so that callers can
// append their own, but a lone "/" stays.
std::string systemPath(short id)
{
    t_fsref ref{};
    if (!id || path_tofsref(id, nullptr, &ref) != 0 || !ref.path[0])
        return {};
    std::string s = ref.path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

short folderId(const std::string &sys)
{
    t_fsref ref{};
    // An equal length is refused too, because the copy below includes the terminating zero.
    if (sys.size() >= sizeof ref.path)
        return 0;
    std::memcpy(ref.path, sys.c_str(), sys.size() + 1);
    return path_fromfsref(&ref);
}

// A folder of its own for the collective, inside "kvt": made with mkdtemp
// so that no other collective, process or user can own or redirect it.
short makeTempFolder(t_xpcoll *x)
{
    const std::string kvt = systemPath(kiv::collective::tempFolder());
    if (kvt.empty())
        return 0;
    std::string base = x->name ? std::string(x->name->name).substr(0, 512) : "";
    // Only the last suffix goes, so "set.v2.x" becomes "set.v2", and a dot in first place doesn't
    // start a suffix.
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0)
        base.erase(dot);
    // A slash would lead into another folder, and a zero byte would end the path early in mkdtemp.
    for (char &c : base)
        if (c == '/' || c == 0)
            c = '_';
    std::string templ = kvt + "/" + base + "_coll_XXXXXX";
    // The ending takes 12 characters and the slash 1. With a kvt path of 1800 and a base of 300
    // the template would have 2113; the base is cut to 2047 - 1800 - 14 = 233, which gives 2046.
    if (templ.size() > 2047)
        templ = kvt + "/" + base.substr(0, 2047 - kvt.size() - 14) + "_coll_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return 0;
    return folderId(buf.data());
}

void collFree(t_xpcoll *x)
{
    // Leaves the list first, so that no lookup by name or number can return a collective that is
    // being taken apart.
    s_list.erase(std::remove(s_list.begin(), s_list.end(), x), s_list.end());
    if (x->entries) {
        for (t_llelem *n = x->entries->head; n; n = n->next)
            xpcentry_free(static_cast<t_xpcentry *>(n->thing));
        // The entries were freed in the loop; this gives up the list itself without touching them
        // a second time.
        linklist_chuck(x->entries);
        x->entries = nullptr;
    }
    kiv::collective::freeIndex(x);
    // A clock still pending would call lateFree on freed memory.
    if (x->closeclock) {
        clock_unset(x->closeclock);
        clock_free(x->closeclock);
        x->closeclock = nullptr;
    }
    if (x->file) {
        // The collective's own record: closing it must not call back here.
        sysfile_setobject(x->file, nullptr);
        sysfile_close(x->file);
        x->file = nullptr;
    }
    if (x->temppath) {
        path_deletefolder(x->temppath, nullptr);
        x->temppath = 0;
    }
}

void *collNew() { return s_class ? object_alloc(s_class) : nullptr; }

void lateFree(t_xpcoll *x)
{
    // The clock starts at every release, not just the last, so references may remain when it
    // fires. A release from 3 to 2 starts it, and when it fires nothing is freed; the next release
    // starts it again.
    if (x->refcount <= 0)
        xpcoll_free(x);
}

long fopenMethod(t_xpcoll *x)
{
    xpcoll_reference(x);
    return 0;
}
// Gives back the reference that xpcoll_openentry took for the file. This can free the collective,
// so x must not be used afterwards.
long fcloseMethod(t_xpcoll *x)
{
    xpcoll_dereference(x);
    return 0;
}
long getentryflagsMethod(t_xpcoll *x, symbol *name) { return xpcoll_getentryflags(x, name); }
long setentryflagsMethod(t_xpcoll *x, symbol *name, long flags)
{
    xpcoll_setentryflags(x, name, flags);
    return 0;
}
long renameentryMethod(t_xpcoll *x, symbol *oldname, symbol *newname)
{
    xpcoll_renameentry(x, oldname, newname);
    return 0;
}
long haslowpriorityMethod(t_xpcoll *x) { return xpcoll_haslowpriority(x); }

void initClasses()
{
    kiv::collective::initEntryClass();
    // xpcoll_new comes through here for each collective, hence the early return. s_class is set
    // only once registration succeeds, so after a failure the next call tries again.
    if (s_class)
        return;
    t_class *c = class_new("xpcoll", as_method(collNew), as_method(collFree), sizeof(t_xpcoll), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(fopenMethod), "fopen", A_CANT, 0);
    class_addmethod(c, as_method(fcloseMethod), "fclose", A_CANT, 0);
    class_addmethod(c, as_method(haslowpriorityMethod), "haslowpriority", A_CANT, 0);
    class_addmethod(c, as_method(renameentryMethod), "renameentry", A_CANT, 0);
    class_addmethod(c, as_method(getentryflagsMethod), "getentryflags", A_CANT, 0);
    class_addmethod(c, as_method(setentryflagsMethod), "setentryflags", A_CANT, 0);
    if (class_register(CLASS_NOBOX, c) == KERNEL_ERR_NONE)
        s_class = c;
}

// 0 tells the caller that the numbers are used up, and no collective is made then. A number taken
// for an open that fails later is not given back.
short nextVolume()
{
    // Volume numbers are never reused; 32767 stands for "in memory".
    if (s_nextvol >= XPCOLL_PATH_INMEMORY)
        return 0;
    return s_nextvol++;
}

// Writes one entry into a folder under its own file name.
short writeEntryTo(t_xpcoll *x, t_xpcentry *e, short folder)
{
    if (!e->filename || !xpcoll_nameissafe(e->filename->name))
        return -1;
    t_sysfile *in = nullptr;
    if (xpcoll_openentry(x, e, &in))
        return -1;
    t_sysfile *out = nullptr;
    short err = path_createsysfile(e->filename->name, folder, e->type, &out);
    if (!err && out) {
        err = sysfile_spoolcopy(in, out, 0);
        sysfile_close(out);
    }
    sysfile_close(in);
    return err ? err : (out ? 0 : -1);
}

// Files of the "java" kind go into the collective's own temporary folder.
// Resource entries have nowhere to go here and are left alone.
void copyAssets(t_xpcoll *x)
{
    // Each entry opened and closed below takes and drops a reference. A new collective starts at
    // 0, so without this extra one the first close would bring the count back to 0 and free x in
    // the middle of the loop. The count is also lowered directly at the end, because
    // xpcoll_dereference would free x at 0.
    x->refcount += 1;
    for (t_llelem *n = x->entries ? x->entries->head : nullptr; n; n = n->next) {
        auto *e = static_cast<t_xpcentry *>(n->thing);
        if (!e->filename || e->type == XPCOLL_ENTRY_RESOURCE)
            continue;
        symbol *kind = nullptr;
        if (!filekind_getname_fromfilename(e->filename->name, e->type, &kind) || kind != S("java"))
            continue;
        if (!xpcoll_gettemppath_forinstance(x)) {
            kiv::posting::cpostError("error getting temporary path for '%s'\n", x->name ? x->name->name : "unknown");
            continue;
        }
        if (writeEntryTo(x, e, x->temppath))
            kiv::posting::cpostError("error creating file '%s' in temporary folder '%s'\n", e->filename->name,
                  systemPath(x->temppath).c_str());
    }
    x->refcount -= 1;
}

void openDocument(t_xpcoll *x, t_xpcentry *e)
{
    if (!e->filename)
        return;
    auto *loaded = static_cast<t_object *>(fileload_type(e->filename->name, x->volume, e->type));
    // A client callback takes the document over entirely, and it hears of failures as well, since
    // loaded may be null. The "frontcoll" message is then not sent.
    if (x->clientdata && x->clientfn) {
        x->clientfn(x->clientdata, x, loaded);
        return;
    }
    if (loaded && x->loading == 1) {
        long flag = x->trusted && g_kiv_nopclose ? 1 : 0;
        object_method(loaded, S("frontcoll"), x, reinterpret_cast<void *>(flag));
    }
}

// The entries to load, taken before loading: documents opened may change
// the list (a rename).
std::vector<t_xpcentry *> entriesOf(t_xpcoll *x)
{
    std::vector<t_xpcentry *> v;
    for (t_llelem *n = x->entries ? x->entries->head : nullptr; n; n = n->next)
        v.push_back(static_cast<t_xpcentry *>(n->thing));
    return v;
}

bool inList(t_xpcoll *x) { return std::find(s_list.begin(), s_list.end(), x) != s_list.end(); }

} // namespace

namespace kiv::collective {
bool externalsAllowed()
{
    // The byte, or the value restored from the preferences file when that
    // was read before the preference was defined.
    return s_allowExternals != 0 || (preferences_class() && preferences_getlong("collectiveexternals") != 0);
}
void setExternalsAllowed(bool on) { s_allowExternals = on ? 1 : 0; }
short tempFolder() { return s_kvt; }
} // namespace kiv::collective

extern "C" {

void xpcoll_initclasses(void) { initClasses(); }

void xpcoll_init(void)
{
    initClasses();
    // Nothing is freed here. A collective opened earlier would drop out of the lookups and its
    // number could be given out again, so this belongs at startup.
    s_nextvol = PATH_COLLECTIVE_FIRST;
    s_list.clear();
    // "kvt" lives inside this process's own temporary folder (made with
    // mkdtemp), so two running instances never share it.
    s_kvt = 0;
    short tmp = path_tempfolder();
    if (!tmp || systemPath(tmp).empty()) {
        kiv::posting::cpostError("error locating temporary folder\n");
    } else {
        short err = path_createnewfolder(tmp, "kvt", &s_kvt);
        if (err || !s_kvt) {
            kiv::posting::cpostError("error %d creating folder '%s' in '%s'\n", int(err ? err : -1), "kvt", systemPath(tmp).c_str());
            s_kvt = 0;
        } else {
            // Writing one byte tries the folder out. A failure is only reported, and s_kvt stays
            // set.
            t_sysfile *f = nullptr;
            const char zero = 0;
            t_ptr_size n = 1;
            if (path_createsysfile("oobo", s_kvt, 0, &f) || !f || sysfile_write(f, &n, &zero) || n != 1)
                kiv::posting::cpostError("could not write file in temporary folder '%s'\n", systemPath(s_kvt).c_str());
            if (f)
                sysfile_close(f);
        }
    }
    if (preferences_class()) {
        t_object *attr = preferences_defineoption("collectiveexternals", "Load External Code From Collectives",
                                                  "File", &s_allowExternals, nullptr, 0);
        // Only the user turns it on (the preference file, the Preferences
        // window): a message to the kiv object from a document, say a
        // collective's start-up text, would let it allow its own code.
        if (attr) {
            long flags = long(reinterpret_cast<t_atom_long>(object_method(attr, S("getflags"))));
            object_method(attr, S("setflags"), reinterpret_cast<void *>(t_atom_long(flags | attr_flag_set_opaque_user)));
        }
    }
}

void xpcoll_close(void) {}

t_xpcoll *xpcoll_new(t_symbol *name, short path, t_sysfile *file, short volume)
{
    initClasses();
    auto *x = s_class ? static_cast<t_xpcoll *>(object_alloc(s_class)) : nullptr;
    if (!x)
        return nullptr;
    // Clears all that follows the object header, which object_alloc has filled. collFree and the
    // reference count rely on these null pointers and zeros.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_xpcoll) - sizeof(t_object));
    x->name = name ? name : gensym("");
    x->entries = linklist_new();
    x->path = path;
    x->file = file;
    x->volume = volume;
    x->countsstale = 1;
    s_list.push_back(x);
    // The temporary folder is made when something is first extracted into
    // it (xpcoll_gettemppath_forinstance): most collectives never need one,
    // and each folder takes a path ID for the rest of the run.
    return x;
}

void xpcoll_free(t_xpcoll *x)
{
    if (x)
        object_free(x);
}

// Starts at 0 in xpcoll_new. When set, xpcoll_extload goes on without asking the preference, and
// openDocument sends 1 with "frontcoll" if g_kiv_nopclose is set as well.
void xpcoll_settrusted(t_xpcoll *x, long trusted)
{
    if (x)
        x->trusted = trusted ? 1 : 0;
}

// The result comes back with no reference held for the caller. One who opens and closes entries
// needs a reference of their own, or the first close can bring the count to 0 and free the
// collective.
t_xpcoll *xpcoll_open(const char *filename, short path, t_fourcc type, long load, short loadpath, t_object *obj)
{
    if (!filename)
        return nullptr;
    t_sysfile *f = nullptr;
    short err;
    if (type == XPCOLL_TYPE_COLLECTIVE)
        err = path_opensysfile(filename, path, &f, PATH_READ_PERM);
    else
        err = path_openressysfile(filename, path, &f, PATH_READ_PERM); // no resource forks here: fails
    if (err || !f) {
        kiv::files::complain(filename, {"could not be opened", std::string(filename) + ": error opening file", ""});
        return nullptr;
    }
    short vol = nextVolume();
    t_xpcoll *x = vol ? xpcoll_new(gensym(filename), path, f, vol) : nullptr;
    if (!x) {
        sysfile_close(f);
        kiv::files::complain(filename, {"could not be opened", std::string(filename) + ": error opening file", ""});
        return nullptr;
    }
    err = xpcoll_loaddirectory(x);
    if (err) {
        kiv::files::complain(filename, {"not a collective file", std::string(filename) + ": error " +
                                                                      std::to_string(int(err)) + " making directory",
                                        ""});
        xpcoll_free(x);
        return nullptr;
    }
    // xpcoll_load begins with copyAssets itself, so the files are written out once on either
    // branch.
    if (load)
        xpcoll_load(x, loadpath, obj);
    else
        copyAssets(x);
    return x;
}

// On success the collective owns file and closes it when freed; on failure the caller still has
// it, which is why x->file is cleared before each xpcoll_free. The file has to be a handle or
// memory file: the path is marked as in memory, and xpcoll_openentry then refuses other kinds.
t_xpcoll *xpcoll_opensysfile(const char *filename, t_fourcc type, t_sysfile *file, long load, short loadpath,
                             t_object *obj)
{
    const char *name = filename ? filename : "";
    short vol = nextVolume();
    t_xpcoll *x = file && vol ? xpcoll_new(gensym(name), XPCOLL_PATH_INMEMORY, file, vol) : nullptr;
    if (!x) {
        kiv_error("%s: error opening file", name);
        return nullptr;
    }
    if (type == XPCOLL_TYPE_OLDCOLLECTIVE || type == XPCOLL_TYPE_COLLECTIVE || type == XPCOLL_TYPE_FRAGMENT) {
        short err = xpcoll_loaddirectory(x);
        if (err) {
            kiv_error("%s: error %d making directory", name, int(err));
            x->file = nullptr; // the caller keeps its file
            xpcoll_free(x);
            return nullptr;
        }
    } else {
        t_int64 length = 0;
        t_xpcentry *e = xpcentry_new(x);
        // A file of any other type becomes a collective with one entry that spans the whole file.
        // Entry sizes are 32-bit, so a file longer than 0x7fffffff bytes is refused.
        if (!e || sysfile_geteof(file, &length) || length > 0x7fffffff) {
            xpcentry_free(e);
            x->file = nullptr;
            xpcoll_free(x);
            return nullptr;
        }
        e->offset = 0;
        e->size = t_int32(length);
        e->type = type;
        e->flags = XPCENTRY_FLAG_LOADATOPEN;
        xpcentry_setname(e, name);
        xpcoll_appendentry(x, e);
    }
    if (load)
        xpcoll_load(x, loadpath, obj);
    else
        copyAssets(x);
    return x;
}

t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *filename)
{
    if (!filename)
        return nullptr;
    // An entry already visible under this name wins and data is ignored, so the same name isn't
    // packed twice.
    if (t_xpcoll *x = xpcoll_fromname(filename))
        return x;
    if (!data || !create)
        return nullptr;
    short vol = nextVolume();
    t_handle mem = sysmem_newhandle(0);
    t_sysfile *f = nullptr;
    if (!vol || !mem || sysfile_openhandle(mem, SYSFILE_WRITABLE | SYSFILE_GROWABLE | SYSFILE_DISPOSE, &f) || !f) {
        if (f)
            sysfile_close(f);
        else if (mem)
            sysmem_freehandle(mem);
        return nullptr;
    }
    // The collective gets a unique name of its own; filename names its single entry, and that is
    // what xpcoll_fromname will find.
    t_xpcoll *x = xpcoll_new(symbol_unique(), XPCOLL_PATH_INMEMORY, f, vol);
    if (!x) {
        sysfile_close(f);
        return nullptr;
    }
    // Made but not started: the delay begins with the first xpcoll_dereference, so until then the
    // clock closes nothing.
    x->closeclock = clock_new(x, as_method(lateFree));
    t_xpcentry *e = xpcentry_new(x);
    t_ptr_size n = sysmem_handlesize(data);
    if (!e || sysfile_write(f, &n, *data) || n != sysmem_handlesize(data) || n > 0x7fffffff) {
        xpcentry_free(e);
        xpcoll_free(x);
        return nullptr;
    }
    e->offset = 0;
    e->size = t_int32(n);
    xpcentry_setname(e, filename);
    const char *dot = std::strrchr(filename, '.');
    // The last dot decides, so "a.b.txt" is typed by ".txt". A name without a dot gets type 0.
    e->type = dot ? fileformat_suffixtotype(gensym(dot)) : 0;
    xpcoll_appendentry(x, e);
    return x;
}

void xpcoll_load(t_xpcoll *x, short, t_object *)
{
    if (!x)
        return;
    copyAssets(x);
    // Keeps x alive while documents open and close its entries, counted directly for the same
    // reason as in copyAssets. The loading mark is what lets openDocument send "frontcoll".
    x->refcount += 1;
    x->loading = 1;
    const std::vector<t_xpcentry *> entries = entriesOf(x);
    // The start-up texts get a whole pass of their own, so they are opened before the other
    // documents. The star is a literal character: the key "init*go" matches and "initial" does
    // not.
    for (t_xpcentry *e : entries)
        if (e->type == kText && e->key && std::strncmp(e->key->name, "init*", 5) == 0)
            openDocument(x, e);
    for (t_xpcentry *e : entries)
        if ((e->flags & XPCENTRY_FLAG_LOADATOPEN) && (e->type == kJSON || e->type == kText || e->type == kBinary))
            openDocument(x, e);
    x->loading = 0;
    x->refcount -= 1;
}

void xpcoll_setclientcallback(t_xpcoll *x, void *data, t_xpcoll_clientfn fn)
{
    if (!x)
        return;
    x->clientdata = data;
    x->clientfn = fn;
}

void xpcoll_reference(t_xpcoll *x)
{
    if (!x)
        return;
    x->refcount += 1;
    if (x->closeclock)
        clock_unset(x->closeclock);
}

void xpcoll_dereference(t_xpcoll *x)
{
    if (!x)
        return;
    x->refcount -= 1;
    // With a clock, each release starts the full delay anew whatever the count, and lateFree looks
    // at the count when it fires. Without one, x may be gone when this returns.
    if (x->closeclock)
        clock_fdelay(x->closeclock, kLateCloseMs);
    else if (x->refcount <= 0)
        xpcoll_free(x);
}

short xpcoll_getvol(t_xpcoll *x) { return x ? x->volume : 0; }

short xpcoll_gettemppath_forinstance(t_xpcoll *x)
{
    if (x && !x->temppath && x->volume)
        x->temppath = makeTempFolder(x);
    return x ? x->temppath : 0;
}

// Asks in order of creation, so the oldest collective holding the name wins. Hidden ones are
// passed over here but still answer to their number in xpcoll_fromvolid.
t_xpcoll *xpcoll_fromname(const char *name)
{
    for (t_xpcoll *x : s_list)
        if (!(x->flags & XPCOLL_FLAG_HIDDEN) && x->volume && xpcoll_getnamedentry(x, name))
            return x;
    return nullptr;
}

t_xpcoll *xpcoll_fromvolid(short volume)
{
    if (volume < PATH_COLLECTIVE_FIRST)
        return nullptr;
    for (t_xpcoll *x : s_list)
        if (x->volume == volume)
            return x;
    return nullptr;
}

short xpcoll_sourcetype(void *, short volume)
{
    t_xpcoll *x = xpcoll_fromvolid(volume);
    return x && x->resfile ? 1 : 0;
}

short xpcoll_voltoname(short volume, char *out)
{
    t_xpcoll *x = xpcoll_fromvolid(volume);
    if (!x || !out)
        return -1;
    std::strncpy(out, x->name->name, MAX_FILENAME_CHARS - 1);
    out[MAX_FILENAME_CHARS - 1] = 0;
    return 0;
}

void xpcoll_iterate(long (*fn)(t_xpcoll *x, void *data), void *data)
{
    if (!fn)
        return;
    // fn may free collectives, the current one included, so the walk uses a copy and looks each
    // pointer up in the live list before using it. A nonzero result from fn ends the walk.
    const std::vector<t_xpcoll *> copy = s_list;
    for (t_xpcoll *x : copy)
        if (inList(x) && fn(x, data))
            return;
}

// Volume 0 searches the visible collectives by name, any other number just the collective with
// that number. The out values are written only if the entry is found and its type fits.
short xpcoll_filesearch(const char *name, short volume, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                        short count, char *lowpriority)
{
    t_xpcoll *x = volume ? xpcoll_fromvolid(volume) : xpcoll_fromname(name);
    t_xpcentry *e = x && x->volume ? xpcoll_getnamedentry(x, name) : nullptr;
    if (!e || !typeAccepted(e->type, types, count))
        return -1;
    if (outtype)
        *outtype = e->type;
    if (outpath)
        *outpath = x->volume;
    if (lowpriority)
        *lowpriority = (e->flags & XPCENTRY_FLAG_LOWPRIORITY) ? 1 : 0;
    return 0;
}

// Returns 0 when the loading collective's entry is to be used and 1 when the caller should look
// elsewhere. A low-priority entry gives 1 with *lowpriority set and the out values already filled,
// so the caller can fall back on it. name needs room for MAX_FILENAME_CHARS, since a suffix may be
// added in place.
short event_locatefile_collectiveload(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                                      short count, long *lowpriority)
{
    if (lowpriority)
        *lowpriority = 0;
    if (!name || s_list.empty())
        return 1;
    // The innermost context with a usable volume number decides alone, found or not. Only a number
    // of 0 or below lets the walk move outward.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
        if (ec->ec_class != kCollectiveLoadContext || !ec->ec_object)
            continue;
        t_atom_long vol = object_attr_getlong(ec->ec_object, S("vol"));
        if (vol <= 0) {
            symbol *fn = object_attr_getsym(ec->ec_object, S("filename"));
            kiv::posting::cpostError("bad trigger of collective load for patcher %s\n", fn ? fn->name : "");
            continue;
        }
        // The number must fit a short: cast without this test, 66536 would become 1000 and could
        // name another volume.
        if (vol > 32767)
            return 1;
        char low = 0;
        if (xpcoll_filesearch(name, short(vol), outpath, outtype, types, count, &low) == 0) {
            if (!low)
                return 0;
            if (lowpriority)
                *lowpriority = 1;
            return 1;
        }
        if (types && count > 0) {
            char suffix[MAX_FILENAME_CHARS] = "";
            // A name that already ends in a suffix of the wanted types has been tried as it is, so
            // no second suffix is put after it.
            fileformat_typesuffix(name, suffix, types, count);
            if (suffix[0])
                return 1;
        }
        // For "foo" and a type with the suffixes "json" and "txt" this tries "foo.json" and then
        // "foo.txt". The first hit ends the search, whatever its priority.
        for (short i = 0; types && i < count; ++i) {
            symbol *suffixes[FILEFORMAT_MAX_SUFFIXES] = {};
            short n = 0;
            fileformat_typetosuffix(types[i], suffixes, &n);
            for (short k = 0; k < n && k < FILEFORMAT_MAX_SUFFIXES; ++k) {
                if (!suffixes[k] || !fileformat_subok(suffixes[k]))
                    continue;
                std::string candidate = name;
                if (suffixes[k]->name[0] != '.')
                    candidate += '.';
                candidate += suffixes[k]->name;
                if (candidate.size() >= MAX_FILENAME_CHARS)
                    continue;
                low = 0;
                if (xpcoll_filesearch(candidate.c_str(), short(vol), outpath, outtype, types, count, &low) == 0) {
                    std::memcpy(name, candidate.c_str(), candidate.size() + 1);
                    if (!low)
                        return 0;
                    // The buffer keeps the name: a file of that name on
                    // disk wins, the entry is the last resort.
                    if (lowpriority)
                        *lowpriority = 1;
                    return 1;
                }
            }
        }
        return 1;
    }
    return 1;
}

short xpcoll_gettype(const char *name, short volume, const t_fourcc *types, short count, t_fourcc *outtype)
{
    t_xpcoll *x = xpcoll_fromvolid(volume);
    t_xpcentry *e = x ? xpcoll_getnamedentry(x, name) : nullptr;
    if (!e || !typeAccepted(e->type, types, count))
        return -1;
    if (outtype)
        *outtype = e->type;
    return 0;
}

short xpcoll_openfile(const char *name, short volume, t_sysfile **out, short permission)
{
    if (!out)
        return -1;
    *out = nullptr;
    // Once the number names an open collective, a missing entry is a failure and the disk isn't
    // searched. permission plays no part here, as entries are opened for reading.
    if (t_xpcoll *x = xpcoll_fromvolid(volume)) {
        t_xpcentry *e = xpcoll_getnamedentry(x, name);
        return e ? xpcoll_openentry(x, e, out) : -1;
    }
    if (!name)
        return -1;
    // The search can rewrite the name, so it works on a copy. If it finds a collective, the call
    // below comes back through the first branch with that volume number.
    char buf[MAX_PATH_CHARS];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &path, &type, nullptr, 0))
        return -1;
    if (path >= PATH_COLLECTIVE_FIRST)
        return xpcoll_openfile(buf, path, out, permission) ? -1 : 0;
    return path_opensysfile(buf, path, out, permission) ? -1 : 0;
}

short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_sysfile **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!x || !e || !x->file)
        return -1;
    // Legacy resources have nowhere to come from here.
    if (x->resfile || e->type == XPCOLL_ENTRY_RESOURCE || e->restype)
        return -1;
    // A decryptor is a class made by the name the file gives: only a
    // registered one could be trusted, and none is.
    if (e->decryptor && e->decryptor->name[0]) {
        kiv_error("Unable to open entry %s", e->filename ? e->filename->name : "");
        return -1;
    }
    if (e->offset < 0 || e->size < 0)
        return -1;
    t_sysfile *f = nullptr;
    // An in-memory entry is cut out of the collective's own handle. For a collective on disk the
    // file is opened again and narrowed to the entry, so each opened entry has a position of its
    // own.
    if (x->path == XPCOLL_PATH_INMEMORY) {
        t_sysfile *mf = x->file;
        if (!(mf->sf_flags & (SYSFILE_HANDLE | SYSFILE_MEMORY)) || !mf->sf_data)
            return -1;
        char *base = *reinterpret_cast<char **>(mf->sf_data);
        if (!base && mf->sf_length > 0)
            return -1;
        // Added up in 64 bits, so an offset of 2000000000 and a size of 500000000 compare as
        // 2500000000 and don't wrap to a negative number that would pass.
        if (t_int64(e->offset) + e->size > mf->sf_length)
            return -1;
        if (sysfile_openptrsize(base + mf->sf_offset + e->offset, t_ptr_size(e->size), 0, &f) || !f)
            return -1;
    } else {
        t_int64 eof = 0;
        if (path_opensysfile(x->name->name, x->path, &f, PATH_READ_PERM) || !f)
            return -1;
        if (sysfile_geteof(f, &eof) || t_int64(e->offset) + e->size > eof ||
            sysfile_subfile(f, e->offset, e->size)) {
            sysfile_close(f);
            return -1;
        }
    }
    // Taken only after everything has worked, so the failing returns above have nothing to give
    // back. It keeps the collective and its handle from being freed while the entry is open.
    xpcoll_reference(x);
    sysfile_setobject(f, &x->ob);
    *out = f;
    return 0;
}

short xpcoll_extload(const char *filename, t_symbol *classname, short path)
{
    if (path < 0 || !filename)
        return -1;
    t_xpcoll *x = xpcoll_fromvolid(path);
    t_xpcentry *e = x ? xpcoll_gettypenamedentry(x, filename, kExternalBundle) : nullptr;
    if (!e)
        return -1;
    // Native code from a document runs only when the user allows it; the
    // application's own collective is part of the application.
    if (!x->trusted && !kiv::collective::externalsAllowed()) {
        // A box asks for its class several times; say it once per volume
        // (volume numbers are never reused).
        static std::set<std::pair<short, std::string>> told;
        if (told.emplace(path, filename).second)
            kiv_error("%s: external code in collective %s not loaded (preference \"collectiveexternals\" is off)",
                      filename, x->name->name);
        return -1;
    }
    // Checked before anything is written, because filename becomes a path inside the kvt folder.
    if (!xpcoll_nameissafe(filename) || !s_kvt)
        return -1;
    // The bundle is written out to a real folder and loaded from there. That is the process-wide
    // kvt folder, not the collective's own temporary one, which collFree deletes when the
    // collective closes.
    if (xpcoll_writemachoextern(x, e, e->key->name, filename, s_kvt, 0))
        return -1;
    return external_bundleload(nullptr, filename, classname, s_kvt) == 0 ? 0 : -1;
}

} // extern "C"
