// Entry points kept for older external objects, the windows' quit procedure,
// the trace switch, the key-shortcut table, the builder helpers and the debug
// counters.
#include "kiv/legacycompat.h"
#include "kiv/jinput.h"
#include "kiv/jmenu.h"
#include "kiv/kivobject.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <map>
#include <new>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "core/standins/windows_standins.h"
#include "core/kernel/msgtrace_internal.h"
#include "kiv/msgtrace.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/filehandle.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/wiretap.h"

extern "C" {
// Nonzero while tracing is on. trace_enable keeps it in step with the overdrive lock: the lock is
// taken before the flag goes up and released after it comes down, so whoever changes the flag
// elsewhere would break that pairing.
char g_kiv_trace = 0;
char g_kiv_tracewait = 0;
// Raised by wind_quit once no window has refused to close, and before the application object gets
// its quit message.
char g_kiv_quit = 0;
}

using kiv::objsys::as_method;

namespace {

// ---- keyboard state ----

juce::ModifierKeys mods() { return juce::ModifierKeys::currentModifiers; }

// ---- shortcuts ----

struct Shortcut {
    // Only this one atom is compared on lookup; see sameAtom for what counts as equal.
    t_atom key;
    // The display text as an interned symbol, so an entry owns no string memory.
    symbol *text;
};

// Guards both the list pointer and the entries. It is not recursive, so shortcut_init, which takes
// it, must be called before a caller locks it.
std::mutex s_shortcutLock;
std::vector<Shortcut> *s_shortcut_list = nullptr;

// Atoms of different types are never equal, so the integer 1 does not match the float 1.0. Symbols
// compare by pointer, which is enough because gensym gives one symbol per spelling.
bool sameAtom(const t_atom &a, const t_atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case A_LONG: return a.a_w.w_long == b.a_w.w_long;
    case A_FLOAT: return a.a_w.w_float == b.a_w.w_float;
    case A_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    case A_OBJ: return a.a_w.w_obj == b.a_w.w_obj;
    default: return false;
    }
}

// ---- resource strings ----

std::mutex s_sysresLock;
// Maps a resource key to a packed string list. The table stores the caller's pointer and not a
// copy, so a registered list must stay valid as long as it can be looked up.
std::map<short, const unsigned char *> *s_sysres_stringtab = nullptr;

// ---- debug counters ----

struct KivDebug {
    // Must stay the first member: the object system gets a t_object pointer and kivdebug_new casts
    // the same address to KivDebug.
    t_object ob;
    void *obex;
    char enabledebug;
};

// Set only at the end of kivdebug_initclass; while it is null, the creation and set calls below
// give up early.
t_class *s_kivdebug_class = nullptr;
// The one shared instance, which kivdebug_makeinstance hands out again instead of making another.
KivDebug *s_kivdebug = nullptr;

// True while wind_quit runs. Closing windows may lead back into a quit request, and the flag makes
// that inner call return at once. Each way out after it is set must clear it, or later quits would
// be ignored.
bool s_inquit = false;

} // namespace

extern "C" {

// ---- cursors ----

#define KIV_CURSOR_STUB(name) \
    void name(void) { bug(#name ": not supported"); }
// Each line expands to a function of that name that only reports through bug, so external objects
// that refer to it still find the symbol.
KIV_CURSOR_STUB(arrowcursor)
KIV_CURSOR_STUB(waitcursor)
KIV_CURSOR_STUB(editcursor)
KIV_CURSOR_STUB(handcursor)
KIV_CURSOR_STUB(crosscursor)
KIV_CURSOR_STUB(pencilcursor)
KIV_CURSOR_STUB(blankcursor)
KIV_CURSOR_STUB(fourgrowcursor)
KIV_CURSOR_STUB(twogrowcursor)
KIV_CURSOR_STUB(diaggrowcursor)
KIV_CURSOR_STUB(nocursor)
#undef KIV_CURSOR_STUB

void wind_setcursor(short kind, ...)
{
    // The order is the numbering of kind, counted from 1: kind 4 calls cursors[3], handcursor. A
    // kind outside 1 to 10 is ignored, and the variable arguments are not read.
    static void (*const cursors[])(void) = {arrowcursor, waitcursor,    editcursor,    handcursor,
                                            crosscursor, pencilcursor,  blankcursor,   fourgrowcursor,
                                            twogrowcursor, diaggrowcursor};
    if (kind >= 1 && kind <= 10)
        cursors[kind - 1]();
}

void movecursor(t_int32 point)
{
    // The point packs two signed 16-bit coordinates, horizontal in the high half and vertical in
    // the low half: 0x00640032 moves to 100, 50. The int16_t casts restore the sign, so a half of
    // 0xFFFF means -1.
    auto u = static_cast<t_uint32>(point);
    auto h = static_cast<int16_t>(u >> 16);
    auto v = static_cast<int16_t>(u & 0xffff);
    jmouse_setposition_global(h, v);
}

// ---- drawing and images ----

void plug_setloopfun(method) { bug("plug_setloopfun: no longer supported in kiv 5."); }
void CopyFromGWorld(void *, void *, void *, void *) { bug("CopyFromGWorld: not supported on 64 bit build of kiv"); }
void drawstr(const char *) { bug("drawstr: no longer supported"); }
void GWorldFromPict(void *, void **) { bug("GWorldFromPict: no longer supported"); }

// The params argument carries its own parentheses, so a list with commas passes as one macro
// argument. The stubs answer -1, except the two flags calls, which answer 0.
#define KIV_QT_STUB(name, params, result) \
    long name params                      \
    {                                     \
        bug(#name ": unsupported in this version"); \
        return result;                    \
    }
KIV_QT_STUB(qtimage_open, (const char *, short, void **, void *), -1)
KIV_QT_STUB(handle2tempfile, (void *, const char *, short *), -1)
KIV_QT_STUB(qti_extra_time_set, (void *, double), -1)
KIV_QT_STUB(qti_extra_time_get, (void *, double *), -1)
KIV_QT_STUB(qti_extra_scalemode_set, (void *, long), -1)
KIV_QT_STUB(qti_extra_scalemode_get, (void *, long *), -1)
KIV_QT_STUB(qti_extra_rect_set, (void *, void *), -1)
KIV_QT_STUB(qti_extra_rect_get, (void *, void *), -1)
KIV_QT_STUB(qti_extra_pixelformat_set, (void *, long), -1)
KIV_QT_STUB(qti_extra_pixelformat_get, (void *, long *), -1)
KIV_QT_STUB(qti_extra_matrix_set, (void *, void *), -1)
KIV_QT_STUB(qti_extra_matrix_get, (void *, void *), -1)
KIV_QT_STUB(qtimage_getrect, (const char *, short, void *), -1)
KIV_QT_STUB(qti_extra_flags_set, (void *, long), 0)
KIV_QT_STUB(qti_extra_flags_get, (void *, long *), 0)
#undef KIV_QT_STUB

void *qti_extra_new(void)
{
    bug("qti_extra_new: unsupported in this version");
    return nullptr;
}

void qti_extra_free(void *) { bug("qti_extra_free: unsupported in this version"); }

// ---- keyboard and mouse ----

short IsKeyDown(short keycode)
{
    // Asking the window system needs a display; headless nothing is held.
    if (kivapp_headless())
        return 0;
    return juce::KeyPress::isKeyCurrentlyDown(keycode) ? 1 : 0;
}

// The modifier is asked first, so the window system is queried for the period key only while
// command is held.
short CmdPeriodDown(void) { return CmdKeyDown() && IsKeyDown('.') ? 1 : 0; }
short IsLeftMouseButtonDown(void) { return mods().isLeftButtonDown() ? 1 : 0; }
short CtrlKeyDown(void) { return 0; }
short AlphaLockDown(void) { return 0; }
short CmdKeyDown(void) { return mods().isCommandDown() ? 1 : 0; }
short ShiftKeyDown(void) { return mods().isShiftDown() ? 1 : 0; }
short OptionKeyDown(void) { return mods().isAltDown() ? 1 : 0; }
short AnyKeyDown(void) { return 0; }

short CurrentOptionKeysDown(void)
{
    // Each modifier adds its own power of two, so the sum can be tested bit by bit: command with
    // shift gives 256 + 512 = 768.
    short keys = 0;
    if (CmdKeyDown())
        keys += 256;
    if (ShiftKeyDown())
        keys += 512;
    if (AlphaLockDown())
        keys += 1024;
    if (OptionKeyDown())
        keys += 2048;
    if (CtrlKeyDown())
        keys += 4096;
    return keys;
}

// Answers time in sixtieths of a second, but no two calls get the same value: when the clock has
// not moved past the last answer, the result is that answer plus one. Bursts of calls can
// therefore run ahead of real time until the clock catches up.
t_atom_ulong UniqueTickCount(void)
{
    static std::atomic<t_atom_ulong> last{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Multiplying before dividing keeps the fraction: 2 s and 500000000 ns give 120 + 30 = 150. If
    // 150 was already handed out, the caller gets 151.
    t_atom_ulong now = t_atom_ulong(ts.tv_sec) * 60 + t_atom_ulong(ts.tv_nsec) * 60 / 1000000000;
    t_atom_ulong prev = last.load();
    t_atom_ulong next;
    // When another thread changes last first, the failed exchange reloads prev, and next is worked
    // out again from it.
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

// ---- windows ----

void wind_quit(void)
{
    static symbol *const s_kiv = gensym("kiv");
    static symbol *const s_quitting = gensym("quitting");
    static symbol *const s_jwind = gensym("jwind");
    static symbol *const s_closeall = gensym("closeall");
    static symbol *const s_kivapplication = gensym("kivapplication");
    static symbol *const s_quit = gensym("quit");
    if (s_inquit)
        return;
    s_inquit = true;
    // In the message debugger's trace loop the quit is refused with an explanation, before any
    // window or attribute has been touched.
    if (g_msg_debug_intraceloop) {
        advise_explain("Quitting is not possible now", "Before you can quit, you need to finish debugging", "OK",
                       nullptr, nullptr);
        s_inquit = false;
        return;
    }
    t_object *kiv = s_kiv->thing;
    // The attribute is set only where the kiv object has it. The result is remembered so that a
    // refused close can put back what was set here.
    bool hasQuitting = kiv && object_attr_get(kiv, s_quitting);
    if (hasQuitting)
        object_attr_setlong(kiv, s_quitting, 1);
    // Without a window class there is nothing to ask, and the quit goes ahead.
    t_class *jwind = class_findbyname(CLASS_NOBOX, s_jwind);
    method closeall = jwind ? class_method(jwind, s_closeall) : nullptr;
    if (closeall && closeall(nullptr)) {
        // A window refused to close.
        if (hasQuitting)
            object_attr_setlong(kiv, s_quitting, 0);
        s_inquit = false;
        return;
    }
    // Past this point no window can cancel. The flag is raised before the message, so code run by
    // the application's quit already sees it.
    g_kiv_quit = 1;
    if (t_object *app = s_kivapplication->thing)
        object_method(app, s_quit, reinterpret_cast<void *>(1));
    s_inquit = false;
}

void wind_clean(t_object *window)
{
    static symbol *const s_patcher = gensym("patcher");
    static symbol *const s_dirty = gensym("dirty");
    if (!window)
        return;
    // The dirty mark belongs to the patcher behind the window, so a window without a patcher is
    // left alone.
    if (t_object *p = static_cast<t_object *>(object_attr_getobj(window, s_patcher)))
        object_attr_setchar(p, s_dirty, 0);
}

void wind_allclean(void)
{
    static symbol *const s_jwind = gensym("jwind");
    static symbol *const s_iterate = gensym("iterate");
    t_class *jwind = class_findbyname(CLASS_NOBOX, s_jwind);
    method iterate = jwind ? class_method(jwind, s_iterate) : nullptr;
    // The window walk calls back with (window's owner, argument, window) and
    // stops at a nonzero answer.
    using Visit = void *(*)(t_object *, void *, t_object *);
    // Captures nothing, so that it converts to the plain function pointer the walk expects. It
    // returns null each time, because a nonzero answer would end the walk with later windows still
    // marked dirty.
    Visit clean = [](t_object *owner, void *, t_object *) -> void * {
        wind_clean(owner);
        return nullptr;
    };
    if (iterate)
        reinterpret_cast<void *(*)(void *, Visit, void *)>(iterate)(nullptr, clean, nullptr);
}

// ---- tracing ----

void trace_enable(long state)
{
    // The lock is taken only when tracing really turns on, so that every
    // lock has the one release of the switch-off.
    if (state) {
        if (g_kiv_trace)
            return;
        // Taken here and held for as long as tracing stays on. Calls that would not change the
        // state return before they reach it, so it is not taken twice.
        kiv_lockoverdrive(0);
    } else if (!g_kiv_trace) {
        return;
    }
    // Cleared on both switch-on and switch-off, also when the stepping case below returns early
    // with tracing and its lock still in place.
    g_kiv_tracewait = 0;
    if (!state && msg_debug_canstep()) {
        // Paused and stepping: run on; the next switch-off ends tracing.
        msg_debug_autocontinue();
        return;
    }
    g_kiv_trace = state ? 1 : 0;
    // The listeners, the menu check mark and the redraw come after the flag is written because
    // they show the new state.
    kiv::msgtrace::tracingChanged();
    jmenu_command_setstate(gensym("traceenable"), g_kiv_trace);
    wiretap_redraw();
    if (!g_kiv_trace)
        kiv_unlockoverdrive(0);
}

// ---- resource strings ----

void sysres_init(void)
{
    std::lock_guard<std::mutex> lock(s_sysresLock);
    if (!s_sysres_stringtab)
        s_sysres_stringtab = new (std::nothrow) std::map<short, const unsigned char *>;
}

void sysres_addstring(const void *list, short key)
{
    if (!list)
        return;
    // Called before the lock is taken, since sysres_init locks the same non-recursive mutex.
    sysres_init();
    std::lock_guard<std::mutex> lock(s_sysresLock);
    if (!s_sysres_stringtab)
        return;
    try {
        (*s_sysres_stringtab)[key] = static_cast<const unsigned char *>(list);
    } catch (...) {
    }
}

// Copies one string out of a packed list: a 16-bit count in native byte order, then strings that
// each start with a length byte. Index 0 and index 1 both mean the first string. The caller's
// buffer must hold up to 256 bytes, 255 characters and the ending 0. On failure it answers -1 with
// an empty string in out.
long sysres_copyindex(const void *list, short index, char *out)
{
    if (out)
        out[0] = 0;
    if (!list || !out || index < 0)
        return -1;
    const auto *p = static_cast<const unsigned char *>(list);
    uint16_t count = 0;
    // Copied bytewise because the list may start at an odd address.
    std::memcpy(&count, p, sizeof count);
    p += sizeof count;
    const long want = index == 0 ? 1 : index;
    if (want > count)
        return -1;
    // Steps over one length byte and its characters per string. With "ab" and "c" stored, index 2
    // skips 1 + 2 bytes and lands on the length byte of "c".
    for (long i = 1; i < want; ++i)
        p += 1 + p[0];
    std::memcpy(out, p + 1, p[0]);
    out[p[0]] = 0;
    return 0;
}

long sysres_getstring(char *out, short key, short index)
{
    const unsigned char *list = nullptr;
    {
        // The lock covers only the lookup; the string is copied after release, straight from the
        // registered list.
        std::lock_guard<std::mutex> lock(s_sysresLock);
        if (s_sysres_stringtab) {
            auto it = s_sysres_stringtab->find(key);
            if (it != s_sysres_stringtab->end())
                list = it->second;
        }
    }
    if (!list) {
        if (out)
            out[0] = 0;
        return -1;
    }
    return sysres_copyindex(list, index, out);
}

// ---- shortcuts ----

void shortcut_init(void)
{
    std::lock_guard<std::mutex> lock(s_shortcutLock);
    if (!s_shortcut_list)
        s_shortcut_list = new (std::nothrow) std::vector<Shortcut>;
}

void shortcut_addentry(const t_atom *key, long argc, const t_atom *argv)
{
    // A null argv is accepted only with argc 0, which records the key with an empty text.
    if (!key || argc < 0 || (argc && !argv))
        return;
    char buf[1024];
    buf[0] = 0;
    char *text = buf;
    long size = sizeof buf;
    if (argc > 0 && atom_gettext(argc, argv, &size, &text, 0) != KERNEL_ERR_NONE)
        return;
    shortcut_init();
    std::lock_guard<std::mutex> lock(s_shortcutLock);
    if (!s_shortcut_list)
        return;
    try {
        // Duplicates are not looked for: a second entry for the same key is appended, and
        // shortcut_interrogate keeps finding the first one.
        s_shortcut_list->push_back({*key, gensym(buf)});
    } catch (...) {
    }
}

long shortcut_interrogate(const char *text, symbol **out)
{
    if (!text)
        return 0;
    t_atom first;
    short ac = 0;
    // Room is given for one atom, so only the first item of the text serves as the key.
    textToAtoms(text, &ac, &first, 1);
    if (ac < 1)
        return 0;
    std::lock_guard<std::mutex> lock(s_shortcutLock);
    if (!s_shortcut_list)
        return 0;
    // Returns 1 at the first match and fills out when it is given; on a miss out is left
    // untouched.
    for (const Shortcut &e : *s_shortcut_list) {
        if (sameAtom(e.key, first)) {
            if (out)
                *out = e.text;
            return 1;
        }
    }
    return 0;
}

// ---- application builder ----

void appbuilder_register(symbol *, method) {}
void appbuilder_keyword(symbol *, symbol *) {}

void appbuilder_enabledatabase(short path)
{
    short init = 0;
    short err = path_createfolder(path, "init", &init);
    if (err) {
        kiv_error("error %d creating init folder", err);
        return;
    }
    static const char script[] = "kiv db.enable 1;\n";
    t_sysfile *f = nullptr;
    err = path_createsysfile("database.txt", init, KIV_FOURCC('T', 'E', 'X', 'T'), &f);
    if (!err) {
        // Leaves out the terminating 0, so 17 of the array's 18 bytes are asked to be written.
        t_ptr_size count = sizeof script - 1;
        err = sysfile_write(f, &count, script);
        // The file is closed even after a failed write, and a close error is reported only when
        // the write itself succeeded.
        short closed = sysfile_close(f);
        if (!err)
            err = closed;
    }
    if (err)
        kiv_error("error %d creating database init file", err);
}

void appbuilder_copyextensions(short path)
{
    short ext = 0;
    char name[512];
    short err = path_frompathname("OV9:/extensions", &ext, name);
    if (err) {
        kiv_error("error %d locating extensions folder", err);
        return;
    }
    short copied = 0;
    path_copyfolder(ext, path, "extensions", 1, &copied);
}

// ---- debug counters ----

void kivdebug_free(t_object *) {}

void kivdebug_initclass(void)
{
    if (s_kivdebug_class)
        return;
    t_class *c = class_new("kivdebug", as_method(kivdebug_new), as_method(kivdebug_free), sizeof(KivDebug),
                           nullptr, 0);
    if (!c)
        return;
    // Tells the object system where the obex pointer lies, which lets attributes be added to a
    // single instance, as kivdebug_setatoms does.
    class_obexoffset_set(c, (long)offsetof(KivDebug, obex));
    if (t_object *a = attr_offset_new("enabledebug", gensym("char"), 0, nullptr, nullptr,
                                      (long)offsetof(KivDebug, enabledebug)))
        class_addattr(c, a);
    class_register(CLASS_NOBOX, c);
    s_kivdebug_class = c;
}

t_object *kivdebug_new(void)
{
    if (!s_kivdebug_class)
        return nullptr;
    auto *x = static_cast<KivDebug *>(object_alloc(s_kivdebug_class));
    if (!x)
        return nullptr;
    // Recording starts off; until the enabledebug attribute is set, the set functions store
    // nothing.
    x->enabledebug = 0;
    object_register(CLASS_NOBOX, symbol_unique(), x);
    // Publishes the instance under the symbol "kivdebug", so that it can be found by name as well
    // as through s_kivdebug.
    gensym("kivdebug")->thing = &x->ob;
    s_kivdebug = x;
    return &x->ob;
}

// Creation goes through object_new by class name, which runs kivdebug_new and so fills s_kivdebug
// for the next call.
t_object *kivdebug_makeinstance(void)
{
    if (s_kivdebug)
        return &s_kivdebug->ob;
    if (!class_findbyname(CLASS_NOBOX, gensym("kivdebug")))
        return nullptr;
    return static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivdebug")));
}

long kivdebug_isenabled(void) { return s_kivdebug ? s_kivdebug->enabledebug : 0; }

long kivdebug_setatoms(symbol *name, long argc, t_atom *argv)
{
    static symbol *const s_atom = gensym("atom");
    if (!name || !s_kivdebug_class || !kivdebug_isenabled())
        return -1;
    t_object *x = kivdebug_makeinstance();
    if (!x)
        return -1;
    // The first value for a name adds an attribute of that name to the instance; later ones find
    // it and only replace the value.
    if (!object_attr_get(x, name) && object_addattr_atoms(x, name->name, s_atom, 0, 0, nullptr) != KERNEL_ERR_NONE)
        return -1;
    return object_attr_setvalueof(x, name, argc, argv);
}

long kivdebug_setformat(symbol *name, const char *fmt, ...)
{
    // Tested before the arguments are read, so a disabled call costs no formatting. It answers 0
    // then, whereas kivdebug_setatoms itself answers -1 when disabled.
    if (!s_kivdebug_class || !kivdebug_isenabled() || !fmt)
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    va_list ap;
    va_start(ap, fmt);
    kernel_err err = atom_setformat_va(&ac, &av, fmt, ap);
    va_end(ap);
    long r = err == KERNEL_ERR_NONE ? kivdebug_setatoms(name, ac, av) : -1;
    // The atom array was allocated for this call and is freed whether or not storing it worked.
    if (av)
        sysmem_freeptr(av);
    return r;
}

long kivdebug_setparse(symbol *name, const char *text)
{
    if (!s_kivdebug_class || !kivdebug_isenabled() || !text)
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    long r = kivdebug_setatoms(name, ac, av);
    if (av)
        sysmem_freeptr(av);
    return r;
}

} // extern "C"
