// The preference file kivpreferences.kivpref: read at start-up, written when
// asked and at shut-down, with client notification, the shared restore and
// save routines, the Preferences window's answers and the preference-editor
// patchers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "core/kernel/symbol_internal.h"
#include "core/app/preferences_internal.h"
#include "core/files/replacefile_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"


using kiv::objsys::as_method;

namespace {

symbol *S(const char *name) { return gensym(name); }

constexpr const char *kFileName = "kivpreferences.kivpref";

// preferences_restore drops these keys before it decides between applying and keeping them. They
// never reach the pending dictionary, so they leave the file at the next save unless an attribute
// of that name is still marked for saving.
constexpr const char *kRetired[] = {"fallback_fontname", "objectpalette_bgcolor", "setmixerasyncmode",
                                    "politeautocompletion"};

// Compares by text because the list holds plain C strings, not symbols. The key must not be null;
// preferences_restore tests for that first.
bool isRetired(symbol *key)
{
    return std::any_of(std::begin(kRetired), std::end(kRetired),
                       [key](const char *r) { return std::strcmp(key->name, r) == 0; });
}

// The result is null while nothing is bound to the symbol, so callers test it. preferences_restore
// and preferences_savetohandle also compare their object with it to decide whether pending keys
// are involved.
t_object *kivObject() { return S("kiv")->thing; }

// What the preference file leaves in memory, shared by the functions below. read and pending are
// owned here and freed separately. prefs points into read, so the two are cleared together.
struct State {
    t_dictionary *read = nullptr;      // the file as read at start-up
    t_dictionary *prefs = nullptr;     // its "preferences" (owned by read)
    // Made by keepPending when it first has a key to store. It outlives preferences_shutdown;
    // entries leave one by one through applyPending, and the whole dictionary goes in reset.
    t_dictionary *pending = nullptr;   // keys no module has defined yet
    std::vector<preferences_clientfn> clients;
    // Set by the first preferences_addclient and not cleared when the last client leaves. It lets
    // preferences_removeclient answer 0 when there never was a client and -1 when the given one is
    // not found.
    bool haveClients = false;
    // Result of the last preferences_savenow that got as far as looking for the folder; 0 before
    // that. Saving through preferences_savefile directly does not change it.
    short lastWrite = 0;
    short editorsFolder = -1;          // -1: not looked up yet; 0: none
    // One menu entry: text is the file name without its extension plus three dots, filename is the
    // name to load, and path is the id of the folder it was found in.
    struct Editor {
        std::string text;
        std::string filename;
        short path;
    };
    std::vector<Editor> editors;
};

State &st()
{
    // A function-local static is built at the first call, so the state is ready even when a client
    // is added while other static objects are still being constructed.
    static State s;
    return s;
}

void freeObject(t_dictionary *d)
{
    if (d)
        object_free(d);
}

// Writes bytes as name in the folder path, replacing any file there whole.
short replaceFile(short path, const char *name, const char *bytes, size_t size)
{
    // The name is checked before the folder is looked up, so a name that is turned down touches
    // nothing on disk.
    if (!kiv::prefs::safe_component(name))
        return SYSFILE_ERR_GENERIC;
    t_fsref ref;
    // With a null file name the reference is to the folder itself. Folder and name are then handed
    // on separately.
    if (path_tofsref(path, nullptr, &ref) != 0)
        return SYSFILE_ERR_GENERIC;
    return kiv::prefs::replaceFile(ref.path, name, bytes, size, true);
}

// An attribute counts as a preference to keep when its own "save" attribute starts with a nonzero
// atom. A missing, empty or unreadable one counts as not marked. Both reading
// (isDefinedPreference) and writing (appendAttributes) depend on this answer.
bool saveMarked(t_object *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool marked = false;
    // The attribute-attribute "save" of this attribute object.
    if (object_attr_getvalueof(attr, S("save"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
        marked = atom_getlong(av) != 0;
    // Freed outside the test above, so that an array that came back with a count of zero is
    // released too.
    if (av)
        sysmem_freeptr(av);
    return marked;
}

// Tells whether an attribute still has its class default. Without a prototype, or without an entry
// for the name, the answer is false, so the caller writes the value rather than losing it.
bool equalsPrototype(t_dictionary *proto, t_object *x, symbol *name)
{
    if (!proto || !dictionary_hasentry(proto, name))
        return false;
    long pc = 0, vc = 0;
    t_atom *pv = nullptr, *vv = nullptr;
    bool same = false;
    // Counts are compared before atoms: a default of 1 2 against a value of 1 2 3 differs at once,
    // and the loop can then index both arrays with one counter.
    if (dictionary_getatoms(proto, name, &pc, &pv) == KERNEL_ERR_NONE &&
        object_attr_getvalueof(x, name, &vc, &vv) == KERNEL_ERR_NONE && pc == vc) {
        same = true;
        for (long i = 0; i < pc && same; ++i)
            same = atom_equal(&pv[i], &vv[i]) != 0;
    }
    // vv is a copy made for this call and is released here. pv is lent by the dictionary and must
    // not be freed.
    if (vv)
        sysmem_freeptr(vv);
    return same;
}

// Adds the attributes of one table to inner after up to three tests: marked for saving, different
// from the default, not empty. preferences_savetohandle calls it once for the class's table and
// once for the object's own, and a null table adds nothing.
void appendAttributes(t_dictionary *inner, t_dictionary *proto, t_object *x, t_hashtab *table, long flags)
{
    if (!table)
        return;
    long n = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(table, &n, &keys) != KERNEL_ERR_NONE)
        return;
    // By name: the table's own order follows where its keys live in memory,
    // which differs from run to run, and an unchanged file must come out the
    // same bytes to be left alone.
    if (keys)
        std::sort(keys, keys + n, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    for (long i = 0; i < n; ++i) {
        t_object *attr = nullptr;
        if (hashtab_lookup(table, keys[i], &attr) != KERNEL_ERR_NONE || !attr)
            continue;
        // PREFERENCES_SAVE_ALL lifts just the mark test; the default and empty tests below still
        // apply. With flags 0, as preferences_savenow passes, marked attributes are written even
        // when they equal their defaults.
        if (!(flags & PREFERENCES_SAVE_ALL) && !saveMarked(attr))
            continue;
        if ((flags & PREFERENCES_SAVE_NONDEFAULT) && equalsPrototype(proto, x, keys[i]))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        // An empty value is not written.
        if (object_attr_getvalueof(x, keys[i], &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
            dictionary_appendattribute(inner, keys[i], keys[i], x);
        if (av)
            sysmem_freeptr(av);
    }
    if (keys)
        sysmem_freeptr(keys);
}

// Events sent from here: 1 after the start-up read and 2 after a successful write, both with the
// folder id as value, and 3 after a failed write with the error code. Because a copy is walked, a
// client removed by an earlier one in the same round is still called.
void notifyClients(long event, long value)
{
    // A client may remove itself while being told.
    std::vector<preferences_clientfn> copy = st().clients;
    for (preferences_clientfn fn : copy)
        if (fn)
            fn(event, value);
}

// Zero means success and path is set. Other results are error codes that callers report or return
// as they are.
short prefsFolder(short *path) { return preferences_path(nullptr, 1, path); }

// ---- the Preferences window's messages ----

void m_inspector_rect(t_object *, t_rect *r)
{
    // Just the size is filled in; the position in the caller's rect stays as it was.
    if (r) {
        r->width = 640.0;
        r->height = 360.0;
    }
}

void m_inspector_customize(t_object *, t_object *inspector)
{
    if (!inspector)
        return;
    object_attr_setfloat(inspector, S("name_width"), 336.0);
    object_attr_setlong(inspector, S("cluelookupattr"), 1);
}

void *m_inspector_title(t_object *) { return gensym_tr("Preferences"); }
void *m_inspector_clueclass(t_object *) { return S("kiv"); }
void *m_inspector_toolbarid(t_object *) { return S("preferenceswindow"); }

// Answers with the names of the attributes that hold the font, not with their values. Each of the
// three out pointers may be null.
void m_inspector_fontattr(t_object *, symbol **name, symbol **size, symbol **face)
{
    if (name)
        *name = S("default_fontname");
    if (size)
        *size = S("default_fontsize");
    if (face)
        *face = S("default_fontface");
}

void *m_command_enable(t_object *, symbol *cmd)
{
    // The answer is an integer carried in the pointer: 1 for showprefsfolder, 0 for other
    // commands. Comparing symbols by pointer works because gensym returns the same symbol for the
    // same spelling.
    return reinterpret_cast<void *>(static_cast<intptr_t>(cmd == S("showprefsfolder") ? 1 : 0));
}

t_atom_long m_showprefsfolder(t_object *, symbol *, long, t_atom *, t_atom *)
{
    auto *ws = static_cast<t_object *>(object_new(CLASS_NOBOX, S("workspace")));
    if (!ws)
        return KERNEL_ERR_NONE;
    short path = 0;
    // The folder id is widened to pointer size because object_method passes untyped arguments. If
    // the folder is not available nothing is revealed, but the workspace object is still freed
    // below.
    if (prefsFolder(&path) == 0)
        object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<intptr_t>(path)), S(""));
    object_free(ws);
    return KERNEL_ERR_NONE;
}

// Applies the file's value of a key to the kiv object only when a module
// has defined it as a saved preference.
bool isDefinedPreference(t_class *c, symbol *key)
{
    auto *attr = static_cast<t_object *>(c ? class_attr_get(c, key) : nullptr);
    return attr && saveMarked(attr);
}

// Copies one entry as it is: one value stays one value, an array stays an
// array and an object is copied whole, also one inside an array (the source
// may be freed after; an array of arrays once kept its inner arrays shared).
void copyEntry(t_dictionary *src, t_dictionary *dst, symbol *key)
{
    // The key list is an array ended by a null, so the second element is needed.
    symbol *keys[] = {key, nullptr};
    dictionary_copyentries(src, dst, keys);
}

// A text longer than a symbol holds was cut when the file was read, and the
// cut value is what will be saved: say so.
void warnIfCut(const char *filename, t_dictionary *in, symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    // A value that is itself a dictionary is passed over without looking inside it.
    if (dictionary_entryisdictionary(in, key) || dictionary_getatoms(in, key, &ac, &av) != KERNEL_ERR_NONE || !av)
        return;
    for (long i = 0; i < ac; ++i) {
        // A cut text is exactly as long as the limit, hence >= and not >. A text that had just
        // that length in the file gives the same message.
        if (av[i].a_type == A_SYM && av[i].a_w.w_sym &&
            std::strlen(av[i].a_w.w_sym->name) >= size_t(kiv::symtab::kMaxNameLength)) {
            kiv_error("%s: the value of %s is longer than %ld bytes: it is kept cut to that length", filename,
                      key->name, long(kiv::symtab::kMaxNameLength));
            // One message per key is enough, however many of its atoms were cut.
            return;
        }
    }
}

// Stores a key that the kiv class does not define as a saved preference. applyPending hands it
// over if a definition comes later; until then preferences_savetohandle writes it back, so
// settings of a module that is not loaded survive a save.
void keepPending(t_dictionary *sub, symbol *key)
{
    State &s = st();
    if (!s.pending)
        s.pending = dictionary_new();
    if (!s.pending)
        return;
    // The older entry goes first, so that reading the file again replaces the kept value.
    dictionary_deleteentry(s.pending, key);
    copyEntry(sub, s.pending, key);
}

} // namespace

namespace kiv::prefs {

void addInspectorMessages(t_class *c)
{
    // A_CANT messages are called from C with no check of their arguments, and as_method drops the
    // function's type. A changed signature above must therefore be matched by whoever sends the
    // message.
    class_addmethod(c, as_method(m_inspector_rect), "inspector_rect", A_CANT, 0);
    class_addmethod(c, as_method(m_inspector_customize), "inspector_customize", A_CANT, 0);
    class_addmethod(c, as_method(m_inspector_title), "inspector_title", A_CANT, 0);
    class_addmethod(c, as_method(m_inspector_clueclass), "inspector_clueclass", A_CANT, 0);
    class_addmethod(c, as_method(m_inspector_fontattr), "inspector_fontattr", A_CANT, 0);
    class_addmethod(c, as_method(m_inspector_toolbarid), "inspector_toolbarid", A_CANT, 0);
    class_addmethod(c, as_method(m_command_enable), "command_enable", A_CANT, 0);
    class_addmethod(c, as_method(m_showprefsfolder), "showprefsfolder", A_GIMMEBACK, 0);
}

// A preference defined after the file was read gets the kept value.
void applyPending(symbol *name)
{
    State &s = st();
    t_object *kiv = kivObject();
    if (!s.pending || !kiv || !name || !dictionary_hasentry(s.pending, name))
        return;
    dictionary_getattribute(s.pending, name, name, kiv);
    // Removed once the attribute has the value. Otherwise preferences_savetohandle would bring the
    // old value back whenever the attribute itself is left out, for example after it was emptied.
    dictionary_deleteentry(s.pending, name);
}

// Frees read and pending but not prefs, which lies inside read. Setting editorsFolder back to -1
// makes the next prefeditors_enumerate look the folder up again.
void reset()
{
    State &s = st();
    freeObject(s.read);
    freeObject(s.pending);
    s.read = s.prefs = s.pending = nullptr;
    s.clients.clear();
    s.haveClients = false;
    s.lastWrite = 0;
    s.editorsFolder = -1;
    s.editors.clear();
}

} // namespace kiv::prefs

extern "C" {

// Reads the file and applies the entries of its dictionary named key to x. With readdict the
// caller takes over the whole dictionary and must free it. sub points inside that dictionary, so
// it is usable only together with readdict and only until that is freed.
kernel_err preferences_restore(t_object *x, const char *filename, symbol *key, short path, t_dictionary **readdict,
                               t_dictionary **sub)
{
    // Both results are cleared before the first test, so every failing return leaves them null.
    if (readdict)
        *readdict = nullptr;
    if (sub)
        *sub = nullptr;
    if (!x || !filename || !key)
        return KERNEL_ERR_GENERIC;
    t_dictionary *d = nullptr;
    if (kiv::prefs::readDictionary(filename, path, &d) != 0 || !d)
        return KERNEL_ERR_GENERIC;
    t_object *inner = nullptr;
    // A file that lacks the named dictionary fails as an unreadable one does, and nothing has been
    // applied by then. preferences_startup answers both cases with the defaults.
    if (dictionary_getdictionary(d, key, &inner) != KERNEL_ERR_NONE || !inner) {
        object_free(d);
        return KERNEL_ERR_GENERIC;
    }
    auto *in = reinterpret_cast<t_dictionary *>(inner);
    // g_kiv_class is needed as well, since the choice between applying and keeping a key asks that
    // class.
    bool isKiv = x == kivObject() && g_kiv_class;
    long n = 0;
    symbol **keys = nullptr;
    // Values are set in the order of the file, so a setter that looks at another attribute sees
    // the keys before it already applied.
    if (dictionary_getkeys_ordered(in, &n, &keys) == KERNEL_ERR_NONE) {
        for (long i = 0; i < n; ++i) {
            symbol *k = keys[i];
            if (!k || isRetired(k))
                continue;
            warnIfCut(filename, in, k);
            if (isKiv) {
                // Only defined preferences reach the kiv object; any other
                // key is kept as it was and written back.
                if (isDefinedPreference(g_kiv_class, k))
                    dictionary_getattribute(in, k, k, x);
                else
                    keepPending(in, k);
                continue;
            }
            // Objects other than kiv grow an attribute for a key they lack. It accepts any atom
            // and gets the "save" mark below; without the mark appendAttributes would leave it out
            // and the key would vanish at the next save.
            if (!object_attr_get(x, k)) {
                t_object *a = attribute_new(k->name, S("atom"), 0, nullptr, nullptr);
                if (!a || object_addattr(x, a) != KERNEL_ERR_NONE)
                    continue;
                object_attr_addattr_parse(x, k->name, "save", S("long"), 0, "1");
            }
            dictionary_getattribute(in, k, k, x);
        }
        dictionary_freekeys(in, n, keys);
    }
    if (sub)
        *sub = in;
    // From here the dictionary belongs to the caller or is freed, so sub must not be used when
    // readdict is null.
    if (readdict)
        *readdict = d;
    else
        object_free(d);
    return KERNEL_ERR_NONE;
}

// Builds one dictionary holding another under key and turns it into JSON text. On success the
// caller owns the handle and frees it with sysmem_freehandle; on failure it is null.
kernel_err preferences_savetohandle(t_object *x, symbol *key, t_handle *h, long flags)
{
    if (h)
        *h = nullptr;
    if (!x || !key || !h)
        return KERNEL_ERR_GENERIC;
    t_dictionary *outer = dictionary_new();
    t_dictionary *inner = dictionary_new();
    if (!outer || !inner) {
        freeObject(outer);
        freeObject(inner);
        return KERNEL_ERR_GENERIC;
    }
    // outer owns inner from here on, so the end of the function frees outer alone. Before this
    // line both had to be freed separately.
    dictionary_appenddictionary(outer, key, reinterpret_cast<t_object *>(inner));
    t_class *c = object_class(x);
    // The prototype is fetched just for PREFERENCES_SAVE_NONDEFAULT. Otherwise it stays null and
    // no value is compared with a default.
    t_dictionary *proto = (flags & PREFERENCES_SAVE_NONDEFAULT) && c ? dictionary_prototypefromclass(c) : nullptr;
    appendAttributes(inner, proto, x, c ? c->c_attributes : nullptr, flags);
    // Attributes added to this one object, such as those preferences_restore creates, are kept in
    // the object's own table and not in the class's, so that table is walked too.
    t_object *own = nullptr;
    if (object_obex_lookup(x, S("attributes"), &own) == KERNEL_ERR_NONE && own)
        appendAttributes(inner, proto, x, reinterpret_cast<t_hashtab *>(own), flags);
    // Kept keys that no module has defined since the file was read.
    if (x == kivObject() && st().pending) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(st().pending, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; ++i) {
                // A value just written from a live attribute wins over the one kept from the file.
                if (!dictionary_hasentry(inner, keys[i]))
                    copyEntry(st().pending, inner, keys[i]);
            }
            dictionary_freekeys(st().pending, n, keys);
        }
    }
    t_jsonwriter *w = jsonwriter_new();
    kernel_err err = KERNEL_ERR_GENERIC;
    if (w) {
        if (jsonwriter_writedictionary(w, outer) == 0 && jsonwriter_getoutput(w, h) == 0 && *h) {
            // Detaching must come before object_free(w), or the handle would go with its writer.
            // In the failing branch h is cleared for the same reason.
            jsonwriter_detachoutput(w, 1);
            err = KERNEL_ERR_NONE;
        } else {
            *h = nullptr;
        }
        object_free(w);
    }
    object_free(outer);
    return err;
}

// Returns -1 when the text cannot be made, otherwise the result of replaceFile. A failure is
// posted here, but telling clients and recording the result are left to preferences_savenow.
short preferences_savefile(t_object *x, symbol *key, const char *filename, short path, long flags)
{
    t_handle h = nullptr;
    short err = 0;
    if (preferences_savetohandle(x, key, &h, flags) != KERNEL_ERR_NONE || !h || !*h)
        err = -1;
    else
        err = replaceFile(path, filename, *h, std::strlen(*h));
    if (h)
        sysmem_freehandle(h);
    if (err)
        kiv_error("error %d writing %s", int(err), filename ? filename : "");
    return err;
}

// Writes the kiv object's preferences. Without a kiv object it returns -1 at once: lastWrite keeps
// its earlier value and no client is told.
short preferences_savenow(void)
{
    short path = 0;
    t_object *kiv = kivObject();
    if (!kiv)
        return -1;
    // A folder that cannot be made (a read-only place) loses the changes as
    // surely as a failed write: say so the same way.
    if (short err = prefsFolder(&path)) {
        kiv_error("error %d writing %s", int(err), kFileName);
        st().lastWrite = err;
        notifyClients(3, err);
        return err;
    }
    short err = preferences_savefile(kiv, S("preferences"), kFileName, path, 0);
    // Recorded before the clients are told, so one that calls preferences_lastwriteresult from its
    // callback sees this result.
    st().lastWrite = err;
    // Clients learn whether the file was written.
    if (err)
        notifyClients(3, err);
    else
        notifyClients(2, path);
    return err;
}

short preferences_lastwriteresult(void) { return st().lastWrite; }

// Applies the single preference setresolvealias ahead of the full read. It uses a dictionary of
// its own and frees it, so read, prefs and pending stay as they are and no client is told.
void preferences_preload(void)
{
    // Comes before the tests, so it runs even when there is no kiv object or folder.
    translation_initpreferences();
    short path = 0;
    t_object *kiv = kivObject();
    if (!kiv || prefsFolder(&path) != 0)
        return;
    t_dictionary *d = nullptr;
    if (kiv::prefs::readDictionary(kFileName, path, &d) != 0 || !d)
        return;
    t_object *inner = nullptr;
    symbol *k = S("setresolvealias");
    // The value is applied if the kiv class already defines it as a saved preference. Otherwise it
    // is passed over and not kept as pending, which is left to preferences_restore.
    if (dictionary_getdictionary(d, S("preferences"), &inner) == KERNEL_ERR_NONE && inner &&
        dictionary_hasentry(reinterpret_cast<t_dictionary *>(inner), k) && isDefinedPreference(g_kiv_class, k))
        dictionary_getattribute(reinterpret_cast<t_dictionary *>(inner), k, k, kiv);
    object_free(d);
}

void preferences_startup(void)
{
    short path = 0;
    t_object *kiv = kivObject();
    // Without the folder or the kiv object nothing happens: no defaults are applied and clients
    // get no event.
    if (prefsFolder(&path) != 0 || !kiv)
        return;
    State &s = st();
    // A second call replaces what the first one read. prefs pointed into the freed dictionary, so
    // it is cleared with it.
    freeObject(s.read);
    s.read = s.prefs = nullptr;
    if (preferences_restore(kiv, kFileName, S("preferences"), path, &s.read, &s.prefs) != KERNEL_ERR_NONE)
        preferences_defaults();
    // Sent after a successful read and after falling back to the defaults alike; the event does
    // not tell the two apart.
    notifyClients(1, path);
}

void preferences_shutdown(void)
{
    // Saving comes first because clients are told during it and may call
    // preferences_getatomforkey, which needs prefs. A failure has been posted by then, so the
    // result is not looked at.
    preferences_savenow();
    State &s = st();
    freeObject(s.read);
    s.read = s.prefs = nullptr;
}

// Returns the new number of clients. A function added twice is in the list twice and is called
// twice for each event.
long preferences_addclient(preferences_clientfn fn)
{
    State &s = st();
    s.haveClients = true;
    s.clients.push_back(fn);
    return long(s.clients.size());
}

long preferences_removeclient(preferences_clientfn fn)
{
    State &s = st();
    if (!s.haveClients)
        return 0;
    auto it = std::find(s.clients.begin(), s.clients.end(), fn);
    if (it == s.clients.end())
        return -1;
    // Takes out the first match alone, so a function added twice needs two removals.
    s.clients.erase(it);
    return 0;
}

// Answers from the file as read at start-up, not from the attribute's present value. It fails
// before preferences_startup has read a file, after preferences_shutdown, and for a key the file
// does not have.
kernel_err preferences_getatomforkey(symbol *key, t_atom *a)
{
    State &s = st();
    if (!s.prefs || !key || !a || !dictionary_hasentry(s.prefs, key))
        return KERNEL_ERR_GENERIC;
    return dictionary_getatom(s.prefs, key, a);
}

t_atom_long preferences_readdictionary(const char *filename, t_dictionary **d)
{
    short path = 0;
    // On this path the caller's dictionary pointer is not touched, so it should be set to null
    // beforehand.
    if (short err = prefsFolder(&path))
        return err;
    return kiv::prefs::readDictionary(filename, path, d);
}

t_atom_long preferences_writedictionary(t_dictionary *d, const char *filename)
{
    short path = 0;
    if (short err = prefsFolder(&path)) {
        kiv_error("error %d writing %s", int(err), filename ? filename : "");
        return err;
    }
    // Failures of the write itself are returned without a message from here; just a missing folder
    // is posted above.
    return dictionary_write(d, filename, path);
}

// ---- preference editors ----

long prefeditors_enumerate(void *, symbol *)
{
    State &s = st();
    // The folder is looked up once. A failure is stored as 0, so a folder that appears later is
    // not noticed until reset.
    if (s.editorsFolder < 0) {
        short id = 0;
        s.editorsFolder = path_sysnameinpath("preference-editors", &id) == 0 ? id : 0;
    }
    if (!s.editorsFolder)
        return 0;
    // The list is rebuilt on each call, which ends the life of the strings prefeditors_getitem
    // gave out before.
    s.editors.clear();
    t_fourcc types[TYPELIST_MAX];
    short ntypes = 0;
    typelist_make(types, TYPELIST_KIVFILES, &ntypes);
    t_pathfolder *f = path_openfolder(s.editorsFolder);
    if (!f)
        return 0;
    char name[512];
    t_fourcc type = 0;
    while (path_foldernextfile(f, &type, name, 0)) {
        if (std::strstr(name, "Audio Status"))
            continue;
        // Files whose type is not in the list made by typelist_make are left out.
        if (std::find(types, types + ntypes, type) == types + ntypes)
            continue;
        std::string text = name;
        // The last dot ends the name: "a.b.c" gives "a.b". A dot in first place does not count, so
        // ".abc" stays whole instead of becoming empty.
        if (size_t dot = text.rfind('.'); dot != std::string::npos && dot > 0)
            text.erase(dot);
        s.editors.push_back({text + "...", name, s.editorsFolder});
    }
    path_closefolder(f);
    // Item numbers follow this order. The comparison is by bytes, so capital letters come before
    // small ones.
    std::sort(s.editors.begin(), s.editors.end(),
              [](const State::Editor &a, const State::Editor &b) { return a.text < b.text; });
    return long(s.editors.size());
}

// Items count from 1 in the order of the last prefeditors_enumerate; others give -1 and leave the
// results untouched. The strings are borrowed from the list and must not be kept past the next
// enumeration or reset.
short prefeditors_getitem(long item, const char **text, const char **filename, short *path)
{
    State &s = st();
    if (item < 1 || item > long(s.editors.size()))
        return -1;
    const State::Editor &e = s.editors[size_t(item - 1)];
    if (text)
        *text = e.text.c_str();
    if (filename)
        *filename = e.filename.c_str();
    if (path)
        *path = e.path;
    return 0;
}

short prefeditors_fromcmd(long item)
{
    post("prefeditors_fromcmd cmd %lx", static_cast<unsigned long>(item));
    const char *filename = nullptr;
    short path = 0;
    // The list must have been filled by prefeditors_enumerate before, or every item is out of
    // range and the answer is -1.
    if (prefeditors_getitem(item, nullptr, &filename, &path) != 0)
        return -1;
    return onecopy_fileload(filename, path) ? 0 : -1;
}

} // extern "C"
