// The kiv object's messages for documents, files, windows and URLs. Window,
// menu-bar and cursor work waits for the GUI: headless these messages are
// accepted and do nothing visible.
#include "kiv/kivdocs.h"

#include "core/app/kivanswer_internal.h"
#include "core/kernel/objsys_internal.h"
#include "core/files/replacefile_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/fontpanel.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview_geometry.h"
#include "kiv/jwind.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/legacycompat.h"
#include "kiv/legacyfonts.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/midisys.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/reveal.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/through.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *name) { return gensym(name); }

constexpr const char *kMakerAddress = "https://orvanel.org";
// Limit on the boxes one tinge or showtinge message can collect; names after the 256th box found
// are ignored.
constexpr size_t kMaxTinged = 256;

// Made on the first openfilefront and null before that. m_notify removes an entry when its patcher
// is freed, so the table does not keep dead pointers.
t_hashtab *s_fronts = nullptr;  // name -> patcher opened by openfilefront
// Either 0 or 1, not a count: two hides are undone by one show.
long s_cursorHidden = 0;

// A symbol's thing can hold something other than an object, so the magic word is checked before
// use. The check reads through the pointer, which must therefore still point at readable memory.
bool validObject(void *p)
{
    return p && static_cast<t_object *>(p)->o_magic == OB_MAGIC;
}

// Also refuses a symbol atom with a null pointer, so callers can go on to use the symbol's name
// and thing.
bool isSym(const t_atom *a) { return a && a->a_type == A_SYM && a->a_w.w_sym; }

void answer(symbol *r, symbol *sel, long ac, t_atom *av)
{
    if (r && r->thing)
        typedmess(static_cast<t_object *>(r->thing), sel, ac, av);
}

using kiv::answerInt;

// ---- patchers by name ----

void openfileImpl(symbol *name, symbol *file, short pathArg)
{
    // On success the loaded patcher is left in name->thing, which is how openfile makes it
    // reachable by name. A symbol that is already bound is refused so that its object is not
    // displaced.
    if (name->thing) {
        kiv_error("openfile: %s: symbol in use", name->name);
        return;
    }
    char filename[MAX_PATH_CHARS];
    // The search works on a writable buffer, so the symbol's own text, shared by all its users, is
    // copied and not passed.
    std::snprintf(filename, sizeof filename, "%s", file->name);
    short path = pathArg;
    t_fourcc type = 0;
    // A folder given by the caller skips the search. The type then stays 0, so the file is loaded
    // as a patcher whatever it is.
    if (!path) {
        const t_fourcc types[] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T'),
                                  KIV_FOURCC('J', 'S', 'O', 'N'), KIV_FOURCC('k', 'P', 'r', 'j'),
                                  KIV_FOURCC('k', 'Z', 'i', 'p')};
        if (locatefile_extended(filename, &path, &type, types, 5)) {
            kiv_error("openfile: %s: file not found", file->name);
            return;
        }
    }
    // Projects and zipped files are handed to dropload, and nothing is bound to the name in that
    // case.
    if (type == KIV_FOURCC('k', 'P', 'r', 'j') || type == KIV_FOURCC('k', 'Z', 'i', 'p')) {
        dropload(filename, path);
        return;
    }
    auto *p = static_cast<t_object *>(fileload(filename, path));
    if (!validObject(p))
        return;
    object_method(p, S("front"));
    name->thing = p;
}

// The third argument is an optional folder number. If it is missing or not a number the path is 0,
// which tells openfileImpl to search. The outputs are written only when the result is true.
bool nameAndFile(long ac, t_atom *av, symbol **name, symbol **file, short *path)
{
    if (ac < 2 || !isSym(&av[0]) || !isSym(&av[1]))
        return false;
    *name = av[0].a_w.w_sym;
    *file = av[1].a_w.w_sym;
    *path = ac > 2 && (av[2].a_type == A_LONG || av[2].a_type == A_FLOAT) ? short(atom_getlong(&av[2])) : 0;
    return true;
}

void m_openfile(t_kivobject *, symbol *, long ac, t_atom *av)
{
    symbol *name, *file;
    short path;
    if (nameAndFile(ac, av, &name, &file, &path))
        openfileImpl(name, file, path);
}

t_object *frontLookup(symbol *name)
{
    t_object *p = nullptr;
    if (!s_fronts || hashtab_lookup(s_fronts, name, &p) != KERNEL_ERR_NONE)
        return nullptr;
    return p;
}

// Opens a patcher under a name kept in s_fronts and not in the symbol. It loads through
// openfileImpl, moves the binding into the table, and attaches the kiv object so that m_notify
// hears when the patcher is freed.
void m_openfilefront(t_kivobject *x, symbol *, long ac, t_atom *av)
{
    symbol *name, *file;
    short path;
    if (!nameAndFile(ac, av, &name, &file, &path))
        return;
    if (!s_fronts)
        s_fronts = hashtab_new(0);
    if (!s_fronts)
        return;
    // A name that is already open only has its patcher shown; the file argument is not looked at.
    if (t_object *open = frontLookup(name)) {
        object_method(open, S("vis"));
        return;
    }
    openfileImpl(name, file, path);
    auto *p = static_cast<t_object *>(name->thing);
    if (!p)
        return;
    // Stored by reference: the table does not own the patcher, so dropping the entry must not free
    // it.
    hashtab_storeflags(s_fronts, name, p, OBJ_FLAG_REF);
    // The attribute is added once per patcher and holds the name under which it is filed. If the
    // patcher does not take it, it is still owned here and has to be freed.
    if (!object_attr_get(p, S("openfrontname"))) {
        if (t_object *attr = attribute_new("openfrontname", S("symbol"), attr_flag_set_opaque_user, nullptr,
                                           nullptr))
            if (object_addattr(p, attr) != KERNEL_ERR_NONE)
                object_free(attr);
    }
    object_attr_setsym(p, S("openfrontname"), name);
    // Attaching can fail when the patcher is not registered. It is then registered under a unique
    // name and attached again; without the attachment m_notify would not hear of its end.
    if (object_attach_byptr(x, p) != KERNEL_ERR_NONE) {
        object_register_unique(CLASS_NOBOX, symbol_unique(), p);
        object_attach_byptr(x, p);
    }
    // The symbol is released because the table now tracks the patcher. As a result closefile,
    // which looks at the symbol, does not find a patcher opened this way.
    name->thing = nullptr;
}

void m_closefile(t_kivobject *, symbol *name)
{
    auto *p = static_cast<t_object *>(name ? name->thing : nullptr);
    if (!validObject(p) || !ispatcher(p)) {
        kiv_error("closefile: no patcher associated with %s", name ? name->name : "");
        return;
    }
    object_method(p, S("clean"));
    // Unbound before the patcher is freed, so that nothing sent to the name in the meantime can
    // reach an object being torn down.
    name->thing = nullptr;
    object_free(p);
}

// Cleans up after openfilefront. Only the "free" notice of an object carrying the openfrontname
// attribute counts.
void m_notify(t_kivobject *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free") || !s_fronts || !validObject(sender) || !object_attr_get(sender, S("openfrontname")))
        return;
    symbol *name = object_attr_getsym(sender, S("openfrontname"));
    // The table must still lead from that name to this very sender. Otherwise the entry belongs to
    // another patcher and has to stay.
    if (!name || frontLookup(name) != sender)
        return;
    // Removes the entry without freeing its object, which is already on its way out.
    hashtab_chuckkey(s_fronts, name);
    object_detach_byptr(x, sender);
}

// showtinge reveals the first box (opening its window) and tints them all;
// tinge tints only in a view that already exists.
void tingeImpl(long ac, t_atom *av, bool show)
{
    if (!s_fronts || ac < 2 || !isSym(&av[0]))
        return;
    t_object *p = frontLookup(av[0].a_w.w_sym);
    if (!p)
        return;
    std::vector<t_object *> boxes;
    // Arguments that are not symbols and names that match no box are skipped, so one wrong name
    // does not stop the others from being tinted.
    for (long i = 1; i < ac && boxes.size() < kMaxTinged; ++i)
        if (isSym(&av[i]))
            if (auto *b = static_cast<t_object *>(object_method(p, S("getnamedbox"), av[i].a_w.w_sym)))
                boxes.push_back(b);
    if (boxes.empty())
        return;
    if (show)
        object_show(long(boxes.size()), boxes.data(), nullptr);
    else
        object_show_ifvisible(long(boxes.size()), boxes.data(), nullptr);
}
void m_tinge(t_kivobject *, symbol *, long ac, t_atom *av) { tingeImpl(ac, av, false); }
void m_showtinge(t_kivobject *, symbol *, long ac, t_atom *av) { tingeImpl(ac, av, true); }

void m_exportimage(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac < 1) {
        kiv_error("exportimage: missing arguments\n");
        return;
    }
    symbol *name = atom_getsym(&av[0]);
    auto *p = static_cast<t_object *>(name ? name->thing : nullptr);
    if (!validObject(p) || !ispatcher(p)) {
        kiv_error("exportimage: no patcher associated with %s", name ? name->name : "");
        return;
    }
    t_object *view = jpatcher_get_firstview(p);
    if (!view) {
        kiv_error("exportimage: no patcherview for patcher");
        return;
    }
    // Optional, in order: file name, resolution, then x y width height.
    long i = 1;
    symbol *file = nullptr;
    long dpi = 0;
    double r[4] = {0, 0, 0, 0};
    // The index moves on only when an argument has the expected type, so "exportimage p 72" leaves
    // the file null and sets the resolution to 72.
    if (i < ac && isSym(&av[i]))
        file = av[i++].a_w.w_sym;
    if (i < ac && (av[i].a_type == A_LONG || av[i].a_type == A_FLOAT))
        dpi = long(atom_getlong(&av[i++]));
    // The rectangle counts only if four arguments remain. In "exportimage p 0 0 640 480" the first
    // 0 is taken as the resolution, three numbers are left, and the rectangle stays all zero.
    if (ac - i >= 4)
        for (int k = 0; k < 4; ++k)
            r[k] = atom_getfloat(&av[i + k]);
    patcherview_doexportimage(view, file, dpi, r[0], r[1], r[2], r[3]);
}

void m_sendtonamed(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !isSym(&av[0]) || !isSym(&av[1]))
        return;
    void *target = av[0].a_w.w_sym->thing;
    if (!validObject(target))
        return;
    // The target's answer needs somewhere to go; it is not used afterwards.
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(target, av[1].a_w.w_sym, ac - 2, av + 2, &rv);
}

void m_sendattr(t_kivobject *x, symbol *attr, symbol *receiver)
{
    long ac = 0;
    t_atom *av = nullptr;
    // A zero count with a null pointer asks the call to allocate the atoms, which is why they are
    // freed here even if nothing was sent.
    object_attr_getvalueof(x, attr, &ac, &av);
    if (ac > 0 && av)
        typedmess(static_cast<t_object *>(receiver->thing), attr, ac, av);
    if (av)
        sysmem_freeptr(av);
}

void m_openhelp(t_kivobject *, symbol *cls) { openhelp(cls->name); }
void m_openrefbar(t_kivobject *x, symbol *) { openrefbar(x); }

long m_checkpatcherversion(t_kivobject *, long major) { return kiv_checkpatcherversion(major); }

// ---- files and formats ----

t_fourcc akvdKind(symbol *k)
{
    // A null symbol is treated as an empty name. The result 0 means "not a kind", and m_makeakvd
    // uses it to tell a kind from a file name.
    const char *s = k ? k->name : "";
    if (!std::strcmp(s, "audio") || !std::strcmp(s, "a"))
        return 0x61616161;
    if (!std::strcmp(s, "midi") || !std::strcmp(s, "m"))
        return 0x6d6d6d6d;
    if (!std::strcmp(s, "instrument") || !std::strcmp(s, "i"))
        return 0x69696969;
    return 0;
}

// Writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01.
void putLE32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Replaces the file at native (a name nativeName gave) with data whole.
bool replaceFile(const std::string &native, const std::vector<unsigned char> &data)
{
    // Relies on native holding a slash, which nativeName ensures by accepting only names that
    // begin with one. "/a/b/c.akvd" is split into the folder "/a/b" and the name "c.akvd".
    size_t slash = native.rfind('/');
    return kiv::prefs::replaceFile(native.substr(0, slash), native.c_str() + slash + 1,
                                   reinterpret_cast<const char *>(data.data()), data.size()) == 0;
}

// The file-system name of a file in folder path; with mustExist the file
// must be there already.
bool nativeName(short path, const char *name, bool mustExist, std::string &out)
{
    char canonical[MAX_PATH_CHARS];
    char native[MAX_PATH_CHARS];
    // Any step that fails, or a result that is not an absolute path, gives false and leaves out
    // unchanged.
    if (path_topotentialname(path, name, canonical, mustExist ? 1 : 0) ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) || native[0] != '/')
        return false;
    out = native;
    return true;
}

void m_makeakvd(t_kivobject *x, symbol *, long ac, t_atom *av)
{
    t_fourcc kind = 0;
    long fileArg = 1;
    if (ac > 0) {
        // A nonempty first word that is not a known kind is taken as the file name, so fileArg
        // moves from 1 to 0. With "makeakvd midi a.kiv" the kind comes from the first word and the
        // file from the second.
        symbol *k = atom_getsym(&av[0]);
        kind = akvdKind(k);
        if (!kind && k && *k->name)
            fileArg = 0;
    }
    const t_fourcc types[] = {KIV_FOURCC('J', 'S', 'O', 'N'), KIV_FOURCC('k', 'i', 'v', 'b'),
                              KIV_FOURCC('T', 'E', 'X', 'T')};
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    symbol *given = ac >= 2 ? atom_getsym(&av[fileArg]) : nullptr;
    if (given && *given->name) {
        // A named file that cannot be found is not made.
        std::snprintf(name, sizeof name, "%s", given->name);
        if (locatefile_extended(name, &path, &type, types, 3))
            return;
    } else {
        t_fourcc dialogTypes[3] = {types[0], types[1], types[2]};
        name[0] = 0;
        if (open_dialog(name, &path, &type, dialogTypes, 3))
            return;
    }

    t_sysfile *in = nullptr;
    if (path_opensysfile(name, path, &in, PATH_READ_PERM) || !in)
        return;
    t_int64 size = 0;
    // The data length is stored in 32 bits and 20 header bytes are added, so the largest accepted
    // size is 4294967295 - 20 = 4294967275 bytes.
    if (sysfile_geteof(in, &size) || size < 0 || static_cast<uint64_t>(size) > UINT32_MAX - 20) {
        sysfile_close(in);
        if (size > 0)
            object_error(x, "makeakvd: %s is too large for a device file", name);
        return;
    }
    std::vector<unsigned char> buf;
    // A very large file may not fit in memory. The exception is caught here so that the input is
    // closed and nothing is thrown through the message call.
    try {
        buf.assign(static_cast<size_t>(size) + 20, 0);
    } catch (...) {
        sysfile_close(in);
        return;
    }
    // The header is 20 bytes: a tag, the length 4 and the kind, then a second tag and the data
    // length, with the patcher's bytes from offset 20. A 300-byte patcher makes a 320-byte file.
    // Without a kind the value for "audio" is used.
    std::memcpy(&buf[0], "akpf", 4);
    putLE32(&buf[4], 4);
    putLE32(&buf[8], kind ? kind : 0x61616161);
    std::memcpy(&buf[12], "ptch", 4);
    putLE32(&buf[16], static_cast<uint32_t>(size));
    t_ptr_size count = static_cast<t_ptr_size>(size);
    // An empty file skips the read, because the buffer then ends at 20 bytes and has no element 20
    // to point at.
    short readErr = size ? sysfile_read(in, &count, &buf[20]) : 0;
    sysfile_close(in);
    // The read updates count, so a short read is caught as well as an error, and no incomplete
    // device file is written.
    if (readErr || count != static_cast<t_ptr_size>(size)) {
        object_error(x, "makeakvd: could not read %s", name);
        return;
    }

    std::string out = name;
    // "synth.kiv" and "synth" both become "synth.akvd". A dot in first place is not an extension,
    // so ".synth" becomes ".synth.akvd".
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || dot == 0)
        out += ".akvd";
    else
        out.replace(dot, std::string::npos, ".akvd");
    std::string native;
    // The result goes into the folder of the source file, and a name containing a slash is refused
    // because it could lead elsewhere. The file need not exist yet, hence the false.
    if (out.find('/') != std::string::npos || !nativeName(path, out.c_str(), false, native) ||
        !replaceFile(native, buf))
        object_error(x, "Could not open %s for writing", out.c_str());
}

void m_objectfile(t_kivobject *, symbol *cls, symbol *file, symbol *help)
{
    // Without a help name, the object's file name serves for both.
    nametab_add(cls, file, help && *help->name ? help : file);
}

void m_printproperty(t_kivobject *, symbol *cls, symbol *prop)
{
    t_class *c = class_findbyname(CLASS_BOX, cls);
    if (!c)
        return;
    if (symbol *v = class_getproperty(c, prop))
        post("property %s of %s is %s", prop->name, cls->name, v->name);
}

// The recent-files lists are empty in this application: nothing to send.
void m_sendrecentlist(t_kivobject *, symbol *) {}

void m_shortcut(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // The first atom is the key and the rest its entry, so a key alone is ignored.
    if (ac >= 2)
        shortcut_addentry(&av[0], ac - 1, av + 1);
}

void m_settranslation(t_kivobject *, symbol *lang) { translation_set(lang && *lang->name ? lang : nullptr); }

void m_fontinfo(t_kivobject *x, t_atom_long number, symbol *name) { fontinfo_add(&x->ob, number, name); }
// Answers null: a script's evaluation takes its last message's answer as
// the object it made.
void *m_favoritefont(t_kivobject *, symbol *name)
{
    fontpanel_addfavorite(name);
    return nullptr;
}
void m_midilist(t_kivobject *) { sysmidi_listinfo(); }

// ---- URLs and references ----

void doLaunchBrowser(t_object *, symbol *, short ac, t_atom *av)
{
    if (ac < 1 || !isSym(&av[0]))
        return;
    int err = kiv_launchurl(av[0].a_w.w_sym->name);
    if (err)
        post("Kiv could not launch URL. err = %d", err);
}

void m_launchbrowser(t_kivobject *x, symbol *s, long ac, t_atom *av)
{
    // Only the first argument is passed on. Starting the browser is put off to the main thread, so
    // the sender does not wait for it and gets no error back; a failure is posted later.
    if (ac >= 1 && isSym(&av[0]))
        defer_medium(x, as_method(doLaunchBrowser), s, 1, av);
}

void doHtmlRef(t_object *, symbol *, short ac, t_atom *av)
{
    if (ac < 1 || !isSym(&av[0]))
        return;
    const char *ref = av[0].a_w.w_sym->name;
    char name[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    std::string native;
    int n = std::snprintf(name, sizeof name, "%s.html", ref);
    // A name too long for the buffer counts as not found, so a cut-off name is never searched for.
    // The file must exist both for the search and for its conversion to a system path.
    if (n < 0 || size_t(n) >= sizeof name || locatefile_extended(name, &path, &type, nullptr, 0) ||
        !nativeName(path, name, true, native)) {
        post("Kiv could not locate %s.html", ref);
        post("Please make sure that the html object ");
        post("reference is in the Kiv search path.");
        return;
    }
    if (int err = kiv_xdg_open(native.c_str()))
        post("Kiv could not launch URL. err = %d", err);
}

void m_htmlref(t_kivobject *x, symbol *s, long ac, t_atom *av)
{
    if (ac >= 1 && isSym(&av[0]))
        defer_medium(x, as_method(doHtmlRef), s, 1, av);
}

// ---- windows, cursor and application ----

void m_clean(t_kivobject *) { wind_allclean(); }

// Every window restyles and repaints, last first; on the main thread.
void refreshWindows(t_kivobject *, symbol *, short, t_atom *)
{
    static symbol *const s_refresh = gensym("refresh");
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_object *w = jwind_getat(i))
            object_method(w, s_refresh);
}
// Windows are touched on the main thread only, while this message may arrive on the scheduler's.
void m_refresh(t_kivobject *x) { defer(x, as_method(refreshWindows), nullptr, 0, nullptr); }

// The pointer's position belongs to the GUI; with none of it made this is
// accepted and changes nothing.
void m_pupdate(t_kivobject *, t_atom_long, t_atom_long) {}
// The flag keeps hiding and showing balanced.
void m_hidecursor(t_kivobject *)
{
    if (s_cursorHidden)
        return;
    s_cursorHidden = 1;
    cocoa_utils_hidecursor();
}
void m_showcursor(t_kivobject *)
{
    if (!s_cursorHidden)
        return;
    s_cursorHidden = 0;
    cocoa_utils_showcursor();
}
void m_hidemenubar(t_kivobject *) { cocoa_utils_showmenubar(0); }
void m_showmenubar(t_kivobject *) { cocoa_utils_showmenubar(1); }
void m_movecursor(t_kivobject *, t_atom_long x, t_atom_long y)
{
    // The two coordinates share one 32-bit value, x in the upper half and y in the lower. Making
    // each unsigned first stops a negative y from spilling into x: 100 and -1 give 0x0064FFFF.
    auto h = static_cast<uint16_t>(static_cast<int16_t>(x));
    auto v = static_cast<uint16_t>(static_cast<int16_t>(y));
    movecursor(static_cast<t_int32>((uint32_t(h) << 16) | v));
}

void m_loadbangsuspend(t_kivobject *, symbol *, long, t_atom *, t_atom *rv)
{
    // The answer goes back through rv, which may be null. The suspension itself happens either
    // way.
    if (rv)
        atom_setlong(rv, 0);
    loadbang_suspend();
}
void m_loadbangresume(t_kivobject *, symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    loadbang_resume();
}

void m_dspstatus(t_kivobject *, symbol *, long, t_atom *)
{
    symbol *dsp = S("dsp");
    void *tmp = nullptr;
    // When nothing is bound to "dsp", a temporary audio object is made so that the audio engine
    // can bind itself. It is freed only after the status message has been sent.
    if (!dsp->thing)
        tmp = newinstance(S("cycle~"), 0, nullptr);
    if (validObject(dsp->thing))
        typedmess(static_cast<t_object *>(dsp->thing), S("status"), 0, nullptr);
    if (validObject(tmp))
        object_free(tmp);
}

void m_handleremotesend(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !isSym(&av[0]) || !isSym(&av[1]))
        return;
    void *bus = av[0].a_w.w_sym->thing;
    // The class is checked by name before the cast, since any kind of object may be bound to the
    // symbol.
    if (!validObject(bus) || object_classname(bus) != S("through"))
        return;
    through_scheduler_sendit(static_cast<t_through *>(bus), scheduler_get(), nullptr, 0, av[1].a_w.w_sym, ac - 2,
                             av + 2);
}

// ---- system queries ----

void m_getsystem(t_kivobject *, symbol *r) { answer(r, S("macintosh"), 0, nullptr); }
void m_getarch(t_kivobject *, symbol *r) { answer(r, S("x64"), 0, nullptr); }
void m_getruntime(t_kivobject *, symbol *r) { answerInt(r, 1); }
void m_getversion(t_kivobject *, symbol *r) { answerInt(r, kivversion()); }

void m_system(t_kivobject *x, symbol *, long ac, t_atom *av)
{
    // "system macintosh preempt 1" sends "preempt 1" to the kiv object itself; with any other
    // system name the rest is ignored.
    if (ac >= 2 && isSym(&av[0]) && av[0].a_w.w_sym == S("macintosh") && isSym(&av[1]))
        typedmess(&x->ob, av[1].a_w.w_sym, ac - 2, av + 2);
}

void m_runtime(t_kivobject *x, symbol *, long ac, t_atom *av)
{
    // The condition must be a nonzero integer: "runtime 1 clean" runs clean, while 0 or a float
    // drops the rest.
    if (ac >= 2 && av[0].a_type == A_LONG && av[0].a_w.w_long != 0 && isSym(&av[1]))
        typedmess(&x->ob, av[1].a_w.w_sym, ac - 2, av + 2);
}

void m_externs(t_kivobject *)
{
    post("%s", str_tr("Installed external objects"));
    long kc = 0;
    symbol **kv = nullptr;
    if (class_namespace_getclassnames(CLASS_BOX, &kc, &kv) != KERNEL_ERR_NONE || !kv)
        return;
    for (long i = 0; i < kc; ++i) {
        t_class *c = class_findbyname(CLASS_BOX, kv[i]);
        // The sign of the path decides the line printed: 0 leaves the class out, a negative one is
        // a folder whose full name is shown, and a positive one is reported as a collective.
        short path = c ? class_getpath(c) : 0;
        if (!path)
            continue;
        if (path < 0) {
            char folder[MAX_PATH_CHARS];
            if (path_topathname(path, "", folder))
                continue;
            std::string line = folder;
            // The separator is added only where the folder name does not already end in one.
            if (line.empty() || line.back() != '/')
                line += '/';
            line += kv[i]->name;
            post(" %s", line.c_str());
        } else {
            char text[MAX_PATH_CHARS];
            std::snprintf(text, sizeof text, "%s (%s)", kv[i]->name, str_tr("installed from a collective"));
            post(" %s", text);
        }
    }
    // Frees the array of names that the lookup handed over, not the symbols in it.
    sysmem_freeptr(kv);
}

// ---- the message table ----

using Message = kiv::KivMessage;

#define M(f) kiv::objsys::answering_method<&f>()
// GB is for the two handlers that take an extra atom pointer and write their answer through it.
constexpr char L = A_LONG, Y = A_SYM, DL = A_DEFLONG, DY = A_DEFSYM, G = A_GIMME, C = A_CANT, GB = A_GIMMEBACK;

const Message kMessages[] = {
    {"openfile", M(m_openfile), {G}},
    {"openfilefront", M(m_openfilefront), {G}},
    {"closefile", M(m_closefile), {Y}},
    {"tinge", M(m_tinge), {G}},
    {"showtinge", M(m_showtinge), {G}},
    {"notify", M(m_notify), {C}},
    {"exportimage", M(m_exportimage), {G}},
    {"sendtonamed", M(m_sendtonamed), {G}},
    {"sendattr", M(m_sendattr), {Y, Y}},
    {"openhelp", M(m_openhelp), {Y}},
    {"openrefbar", M(m_openrefbar), {Y}},
    {"checkpatcherversion", M(m_checkpatcherversion), {C}},

    {"makeakvd", M(m_makeakvd), {G}},
    {"objectfile", M(m_objectfile), {Y, Y, DY}},
    {"printproperty", M(m_printproperty), {Y, Y}},
    {"sendrecentlist", M(m_sendrecentlist), {Y}},
    {"sendrecentprojectlist", M(m_sendrecentlist), {Y}},
    {"shortcut", M(m_shortcut), {G}},
    {"settranslation", M(m_settranslation), {DY}},
    {"fontinfo", M(m_fontinfo), {L, Y}},
    {"favoritefont", M(m_favoritefont), {Y}},
    {"midilist", M(m_midilist), {}},
    {"externs", M(m_externs), {}},

    {"launchbrowser", M(m_launchbrowser), {G}},
    {"launch_browser", M(m_launchbrowser), {G}},
    {"htmlref", M(m_htmlref), {G}},
    {"html_ref", M(m_htmlref), {G}},

    {"clean", M(m_clean), {}},
    {"refresh", M(m_refresh), {}},
    {"hidemenubar", M(m_hidemenubar), {}},
    {"showmenubar", M(m_showmenubar), {}},
    {"hidecursor", M(m_hidecursor), {}},
    {"showcursor", M(m_showcursor), {}},
    {"movecursor", M(m_movecursor), {DL, DL}},
    {"pupdate", M(m_pupdate), {L, L}},
    {"loadbangsuspend", M(m_loadbangsuspend), {GB}},
    {"loadbangresume", M(m_loadbangresume), {GB}},
    {"dspstatus", M(m_dspstatus), {G}},
    {"handleremotesend", M(m_handleremotesend), {G}},

    {"getsystem", M(m_getsystem), {Y}},
    {"getarch", M(m_getarch), {Y}},
    {"getruntime", M(m_getruntime), {Y}},
    {"getversion", M(m_getversion), {Y}},
    {"system", M(m_system), {G}},
    {"runtime", M(m_runtime), {G}},
};
#undef M

bool schemeIs(const char *url, const char *scheme)
{
    // The colon test keeps a longer scheme from matching a shorter one: "https:" is not "http",
    // because its fifth character is s. Reading url[n] is in bounds, since a match means at least
    // n characters are there.
    size_t n = std::strlen(scheme);
    return strncasecmp(url, scheme, n) == 0 && url[n] == ':';
}

} // namespace

extern "C" {

void kiv_docs_addmethods(t_class *c)
{
    if (!c)
        return;
    kiv::addKivMessages(c, kMessages, true);
}

long kiv_checkpatcherversion(long major)
{
    // The version is packed in groups of four bits: 0x0812 gives 8 as the major number and is
    // printed as 8.1.2.
    long version = kivversion() & 0xFFFF;
    long m = (version >> 8) & 0xF;
    // An older or equal patcher passes in silence. A newer one only brings up the notice, and the
    // result is 0 in both cases, so the caller is not told to stop.
    if (m >= major)
        return 0;
    post("You are opening a patcher or device created with Kiv %ld in an older", major);
    post("version of the software (%ld.%ld.%ld). It's possible that everything", m, (version >> 4) & 0xF,
         version & 0xF);
    post("will work just fine, but please be aware that some functionality");
    post("may not be backward-compatible. The newest version of the software");
    post("is available from %s", kMakerAddress);
    return 0;
}

int kiv_launchurl(const char *url)
{
    if (!url || !*url)
        return -1;
    // One control character anywhere refuses the whole address; nothing is stripped or escaped.
    for (const char *p = url; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return -1;
    bool web = (schemeIs(url, "http") && !std::strncmp(url + 4, "://", 3) && url[7]) ||
               (schemeIs(url, "https") && !std::strncmp(url + 5, "://", 3) && url[8]);
    // A file address needs just one character after its colon, so "file:/tmp/a" passes. Every
    // scheme other than these three gets -1 without anything being opened.
    bool file = schemeIs(url, "file") && url[5];
    if (!web && !file)
        return -1;
    return kiv_xdg_open(url);
}

long kiv_cursorhidden(void) { return s_cursorHidden; }

} // extern "C"
