// The older class interface: classes described between c_setup (or obj_new)
// and c_install, objects made from their method lists, and the older entry
// points external objects still call.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/kernel/legacy_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/externals.h"
#include "kiv/loader.h"
#include "kiv/setclock.h"
#include "kiv/sysinfo.h"
#include "core/app/externals_internal.h"
#include "kiv/legacy.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/sched.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using namespace kiv::objsys;
using kiv::legacy::kTableStep;

namespace {

constexpr const char *kNoMemory = "out of memory while creating a class";

// Text for the system debugger output.
void hate(const char *text)
{
    cpost("%s\n", text);
}

// Clears the whole template first, so flags, file name and newmess set earlier are lost; a caller
// that needs one of them must save it, as setup does with the file name. The file name starts out
// equal to the class name.
void reset_template(t_class &t, symbol *name, method freefun, long size, short noheader, short noinlet)
{
    std::memset(&t, 0, sizeof t);
    t.c_sym = name;
    t.c_filename = name;
    t.c_freefun = freefun;
    t.c_size = size;
    t.c_tiny = noheader ? 1 : 0;
    t.c_noinlet = noinlet ? 1 : 0;
}

// The install on top of the stack, or null after a report naming the caller. Callers must check
// for null, since these entry points can be called with no c_setup before them.
t_install *current(const char *who)
{
    t_install *r = s_util_kiv_install;
    if (!r)
        bug("%s: no class is being installed", who);
    return r;
}

// The next free entry of the current install's table, or null.
messlist *install_add(t_install *r)
{
    if (!r || r->failed)
        return nullptr;
    // The table is full once used reaches capacity, and then grows by kTableStep entries.
    if (r->used >= r->capacity) {
        long grown = r->capacity + kTableStep;
        if (sysmem_resizehandle(r->table, static_cast<t_ptr_size>(grown) * sizeof(messlist)) != 0) {
            hate(kNoMemory);
            // Nothing may be written through the missing room: the install
            // is abandoned and c_install will drop it.
            r->failed = 1;
            return nullptr;
        }
        r->capacity = grown;
    }
    // The block is read from the handle again here because resizing may have moved it. For the
    // same reason an entry pointer must not be kept across another install_add.
    auto *e = reinterpret_cast<messlist *>(*r->table) + r->used++;
    std::memset(e, 0, sizeof *e);
    return e;
}

// All the add functions end here. Entries are appended in call order with no check for a name
// already present. The entry arrives cleared, so type slots beyond ntypes stay 0.
void add_entry(symbol *s, method f, const char *types, long ntypes)
{
    messlist *e = install_add(current("addmess"));
    if (!e)
        return;
    e->m_sym = s;
    e->m_fun = f;
    for (long i = 0; i < ntypes && i < 8; i++)
        e->m_type[i] = types[i];
}

// The first type, then further ones up to the first 0, at most eight.
long read_types(short first, va_list ap, char *types)
{
    std::memset(types, 0, 8);
    // With no first type the variable arguments are not touched, so a lone 0 is a complete type
    // list.
    if (!first)
        return 0;
    types[0] = static_cast<char>(first);
    long n = 1;
    // Types passed as variable arguments arrive as int. A_LONG, A_FLOAT, 0 gives two types and
    // returns 2; after eight types the loop ends without reading a closing 0.
    while (n < 8) {
        int t = va_arg(ap, int);
        if (!t)
            break;
        types[n++] = static_cast<char>(t);
    }
    return n;
}

// Copies a file name without its external-object suffix into buf.
void strip_external(const char *name, char *buf, size_t size)
{
    std::snprintf(buf, size, "%s", name ? name : "");
    external_stripsuffix(buf);
}

// New names go to the front of the list, so c_install registers them in the reverse of the order
// they were added. Without memory the alias is dropped, but the install goes on.
void add_alias(t_install *r, symbol *name)
{
    auto *node = reinterpret_cast<t_symlist *>(sysmem_newptr(sizeof(t_symlist)));
    if (!node) {
        hate(kNoMemory);
        return;
    }
    node->s = name;
    node->next = r->aliases;
    r->aliases = node;
}

// Ends an install: the one below it becomes current again, and its alias nodes, method table and
// record are freed. Nothing may be read through r afterwards. The newmess in the template is not
// freed, since it belongs to the caller of c_setup.
void pop_and_free(t_install *r)
{
    if (s_util_kiv_install == r)
        s_util_kiv_install = r->prev;
    alias_install(r);
    if (r->table)
        sysmem_freehandle(r->table);
    sysmem_freeptr(r);
}

// The entry of the new-object table named s when it is one of the creators
// from "picture" on.
messlist *table_creator(symbol *s)
{
    // The entry just before an object's method list holds its class pointer, stored in m_sym;
    // c_install lays lists out the same way.
    t_object *table = g_kiv_qnewobj;
    if (!table || !table->o_messlist || !table->o_messlist[-1].m_sym)
        return nullptr;
    symbol *picture = gensym("picture");
    bool from = false;
    for (messlist *e = table->o_messlist; e->m_sym; e++) {
        if (e->m_sym == picture)
            from = true;
        // "picture" itself counts, as the flag is set before this test. Names that occur only
        // earlier in the table are not found.
        if (from && e->m_sym == s)
            return e;
    }
    return nullptr;
}

t_class *alloc_class(const t_class &tmpl)
{
    auto *c = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
    // The allocation is tried a second time. g_kiv_memislow is set whenever the first try fails,
    // whether or not the second works.
    if (!c) {
        c = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
        g_kiv_memislow = 1;
    }
    if (!c) {
        hate(kNoMemory);
        return nullptr;
    }
    *c = tmpl;
    return c;
}

// A header is the entry in front of a class's methods, and its m_sym is really the t_class
// pointer.
void *alloc_from(messlist *header)
{
    if (!header || !header[0].m_sym)
        return nullptr;
    return object_alloc(reinterpret_cast<t_class *>(header[0].m_sym));
}

// The caller's location serves as a cache: the first call runs setupfn and installs the class,
// later calls find the header there and only allocate.
void *install_and_alloc(messlist **location, method setupfn, bool box)
{
    if (!location)
        return nullptr;
    if (!*location) {
        if (!setupfn)
            return nullptr;
        // The install starts without a name, so setupfn must supply one, for example through
        // c_new; c_install refuses a nameless class.
        c_setup(nullptr, nullptr, 0, nullptr);
        t_install *r = s_util_kiv_install;
        reinterpret_cast<void (*)(long)>(setupfn)(0);
        // The flag is added after setupfn has run because c_new clears the template's flags. The
        // comparison makes sure the install opened above is still the current one before it is
        // written to.
        if (box && s_util_kiv_install == r && r)
            r->tmpl.c_flags |= class_flag_box;
        c_install(location);
        if (!*location)
            return nullptr;
    }
    return alloc_from(*location);
}

short s_noworrymove = 0;
short s_tempfile = -1; // no resource files on this platform

} // namespace

extern "C" {

// The current install, top of a stack linked through prev. c_setup pushes a record, c_new or setup
// fills its template, the add functions and alias extend it, and c_install pops it. Installing one
// class while another is still being set up therefore returns to the outer one afterwards.
t_install *s_util_kiv_install = nullptr;
// Event counters: this one serves the main thread, the next one all other threads.
t_int64 s_support_event_serialno = 0;
t_int64 s_support_event_hipri_serialno = 100000;

// ---- installing ----

t_install *install_new(void)
{
    auto *r = reinterpret_cast<t_install *>(sysmem_newptrclear(sizeof(t_install)));
    if (!r)
        return nullptr;
    // The record is cleared, so used, failed and the alias list start at zero; only the capacity
    // needs setting. If the table cannot be had, the record is freed again and the caller sees a
    // single failure.
    r->table = sysmem_newhandleclear(kTableStep * sizeof(messlist));
    if (!r->table) {
        sysmem_freeptr(r);
        return nullptr;
    }
    r->capacity = kTableStep;
    return r;
}

// Despite its name this registers nothing: it frees the list of alias names. The registering is
// done by c_install before it drops the record.
void alias_install(t_install *r)
{
    if (!r)
        return;
    for (t_symlist *n = r->aliases; n;) {
        t_symlist *next = n->next;
        sysmem_freeptr(n);
        n = next;
    }
    r->aliases = nullptr;
}

// Opens an install and makes it current. newmess is needed only by classes that go on to call
// setup; path and filename describe the file being loaded.
void c_setup(messlist *newmess, symbol *name, short path, symbol *filename)
{
    t_install *r = install_new();
    if (!r) {
        hate(kNoMemory);
        return;
    }
    r->newmess = newmess;
    r->path = path;
    r->tmpl.c_sym = name;
    r->tmpl.c_filename = filename;
    r->prev = s_util_kiv_install;
    s_util_kiv_install = r;
}

// The reset also replaces the file name given to c_setup by the class name. To give another one,
// call class_setname after this.
void c_new(symbol *name, method freefun, long size, short noheader, short noinlet)
{
    if (t_install *r = current("c_new"))
        reset_template(r->tmpl, name, freefun, size, noheader, noinlet);
}

void setup(messlist **location, method makefun, method freefun, long size, method menufun, short type, ...)
{
    t_install *r = current("setup");
    if (!r)
        return;
    // Marking the install as failed makes c_install drop it, so the class is never registered.
    if (menufun) {
        kiv_error("%s: old user interface objects not supported", r->tmpl.c_sym ? r->tmpl.c_sym->name : "");
        r->failed = 1;
        return;
    }
    if (!r->newmess) {
        bug("extern class install: no newmess defined");
        return;
    }
    // The caller's own entry is filled in here; c_install later copies it for the class, so it
    // must stay valid until then.
    messlist *nm = r->newmess;
    nm->m_fun = makefun;
    std::memset(nm->m_type, 0, sizeof nm->m_type);
    if (type) {
        nm->m_type[0] = static_cast<char>(type);
        va_list ap;
        va_start(ap, type);
        // At most five types follow the first, six in all, where addmess takes eight.
        for (int i = 1; i < 6; i++) {
            int t = va_arg(ap, int);
            if (!t)
                break;
            nm->m_type[i] = static_cast<char>(t);
        }
        va_end(ap);
    }
    // The loader's file name survives the reset: c_install offers it as an alias.
    symbol *filename = r->tmpl.c_filename;
    reset_template(r->tmpl, r->tmpl.c_sym, freefun, size, 0, 0);
    if (filename)
        r->tmpl.c_filename = filename;
    // Remembered so that c_install can be called with a null location and still know where to
    // store the header.
    r->location = location;
    r->tmpl.c_flags = class_flag_box | class_flag_no_attributes;
    r->tmpl.c_newmess = nm; // copied when the class record is made
}

// A null argument leaves that name as it is. Call it after c_new, which overwrites both names.
void class_setname(const char *name, const char *filename)
{
    if (t_install *r = current("class_setname")) {
        if (name)
            r->tmpl.c_sym = gensym(name);
        if (filename)
            r->tmpl.c_filename = gensym(filename);
    }
}

// The type list must end with 0 unless it has eight types. Only the current install's table
// changes; the class gets its methods in c_install.
void c_addmess(method f, symbol *s, short type, ...)
{
    char types[8];
    va_list ap;
    va_start(ap, type);
    long n = read_types(type, ap, types);
    va_end(ap);
    add_entry(s, f, types, n);
}

void addmess(method f, const char *s, short type, ...)
{
    char types[8];
    va_list ap;
    va_start(ap, type);
    long n = read_types(type, ap, types);
    va_end(ap);
    add_entry(s ? gensym(s) : nullptr, f, types, n);
}

void addbang(method f) { add_entry(gensym("bang"), f, "", 0); }

void addint(method f)
{
    const char t[] = {A_LONG};
    add_entry(gensym("int"), f, t, 1);
}

void addfloat(method f)
{
    const char t[] = {A_FLOAT};
    add_entry(gensym("float"), f, t, 1);
}

static void add_numbered(const char *stem, char type, method f, short n)
{
    // A number out of range is reported and the method is still added, as number 1: addinx(f, 12)
    // registers "in1", while addinx(f, 3) registers "in3".
    if (n < 1 || n > 9) {
        kiv_error("inlet method out of range");
        n = 1;
    }
    char name[8];
    std::snprintf(name, sizeof name, "%s%d", stem, n);
    add_entry(gensym(name), f, &type, 1);
}

void addinx(method f, short n) { add_numbered("in", A_LONG, f, n); }
void addftx(method f, short n) { add_numbered("ft", A_FLOAT, f, n); }

void addanything(method f)
{
    const char t[] = {A_GIMME};
    add_entry(gensym("anything"), f, t, 1);
}

void addlist(method f)
{
    const char t[] = {A_GIMME};
    add_entry(gensym("list"), f, t, 1);
}

// Only notes the name in the current install; the alias exists once c_install has registered the
// class.
void alias(const char *name)
{
    if (!name)
        return;
    if (t_install *r = current("alias"))
        add_alias(r, gensym(name));
}

// Adds the file's name as an alias when it differs from the class name. A file "foo" holding class
// "bar" can then be found as "foo" too, while a file that differs only by the external suffix adds
// nothing. The alias goes to the current install, so c_install calls this before popping.
void check_alias(const char *filename, const char *classname)
{
    if (!filename || !classname || std::strcmp(filename, classname) == 0)
        return;
    char stripped[512];
    strip_external(filename, stripped, sizeof stripped);
    if (std::strcmp(stripped, classname) != 0)
        alias(stripped);
}

// Finishes the current install and pops it on every path, success or not. With a location, given
// here or earlier to setup, it builds the class from the template and table; without one it looks
// for a class already registered. A refused install returns null and leaves *location untouched.
method c_install(messlist **location)
{
    t_install *r = s_util_kiv_install;
    if (!r)
        return nullptr;
    if (r->failed) {
        // A refused install leaves nothing behind, its record included.
        pop_and_free(r);
        return nullptr;
    }
    if (!location)
        location = r->location;

    const Syms &S = syms();
    t_class *c = nullptr;
    symbol *ns = S.nobox;
    if (!location) {
        // Registered some other way while loading: find it by file name.
        char stripped[512];
        strip_external(r->tmpl.c_filename ? r->tmpl.c_filename->name : "", stripped, sizeof stripped);
        symbol *name = gensym(stripped);
        // The box namespace is searched first, then the other; ns has to name the one that
        // matched, since the aliases are registered there.
        if ((c = class_getifloaded(S.box, name)))
            ns = S.box;
        else
            c = class_getifloaded(S.nobox, name);
    } else {
        if (!r->tmpl.c_sym) {
            bug("c_install: class without a name");
            pop_and_free(r);
            return nullptr;
        }
        c = alloc_class(r->tmpl);
        if (!c) {
            pop_and_free(r);
            return nullptr;
        }
        // The template still points at the caller's entry, so the class takes a copy of its own.
        // The failure paths below must free that copy along with the class record.
        if (c->c_newmess) {
            auto *copy = reinterpret_cast<messlist *>(sysmem_newptr(sizeof(messlist)));
            if (!copy) {
                hate(kNoMemory);
                sysmem_freeptr(c);
                pop_and_free(r);
                return nullptr;
            }
            *copy = *c->c_newmess;
            c->c_newmess = copy;
        }
        // This has to come before the list is sized, as it adds to r->used. If the table cannot
        // grow, r->failed is set and the next step gives up.
        if ((c->c_flags & class_flag_box) || r->path) {
            const char t[] = {A_GIMME};
            add_entry(S.sendbox, as_method(object_sendbox), t, 1);
        }
        // Two entries more than there are methods: one in front for the class pointer and one left
        // after them to end the list. Three methods give five entries, with the methods at 1 to 3.
        messlist *list = r->failed ? nullptr : messlist_alloc(r->used + 2);
        if (!list) {
            hate(kNoMemory);
            if (c->c_newmess)
                sysmem_freeptr(c->c_newmess);
            sysmem_freeptr(c);
            pop_and_free(r);
            return nullptr;
        }
        list[0].m_sym = reinterpret_cast<symbol *>(c);
        if (r->used)
            std::memcpy(list + 1, *r->table, static_cast<size_t>(r->used) * sizeof(messlist));
        // The caller's location points into the list: it must never move.
        messlist_pin(list);
        // Objects see the list from its first method, which leaves the class pointer at index -1.
        c->c_messlist = list + 1;
        c->c_messcount = r->used + 2;
        // Without an entry from setup, c_newmess points at the list's own header. The test against
        // list further down relies on this to tell a separate copy, which may be freed, from part
        // of the list.
        if (!c->c_newmess)
            c->c_newmess = list;
        *location = list;

        class_setpath(c, r->path);
        if (r->path) {
            c->c_flags |= class_flag_box;
            check_alias(c->c_filename ? c->c_filename->name : nullptr, c->c_sym->name);
        } else if (messlist *creator = table_creator(c->c_sym)) {
            // A class without a path whose name is among the table's creators becomes a box class
            // and uses the table's entry, which the class does not own, in place of its own copy.
            c->c_flags |= class_flag_box;
            if (c->c_newmess != list)
                sysmem_freeptr(c->c_newmess);
            c->c_newmess = creator;
        }
        // The namespace is chosen only now because both branches above can still set the box flag.
        ns = (c->c_flags & class_flag_box) ? S.box : S.nobox;
        class_doregister(ns, c);
    }

    if (c) {
        nametab_makealiases(c->c_filename);
        if (r->aliases && c->c_messlist)
            messlist_pin(c->c_messlist - 1); // the copies share the list
        // Each alias is a flat copy of the class record with its own name and the alias flag. It
        // shares the method list and c_newmess with the original, so freeing a copy must not free
        // those.
        for (t_symlist *n = r->aliases; n; n = n->next) {
            auto *copy = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
            if (!copy) {
                hate(kNoMemory);
                break;
            }
            *copy = *c;
            copy->c_sym = n->s;
            copy->c_flags |= class_flag_alias;
            // A copy that was not accepted is referenced by nobody and is freed here.
            if (class_doregister(ns, copy) != 0)
                sysmem_freeptr(copy);
        }
    }
    // Read before the pop, which frees the record.
    method menufun = r->menufun;
    pop_and_free(r);
    return menufun;
}

void class_setnoinlet(t_class *c)
{
    if (c)
        c->c_noinlet = 1;
}

void class_noinlet(messlist *header)
{
    if (header)
        class_setnoinlet(reinterpret_cast<t_class *>(header[0].m_sym));
}

// Returns 0 both when no install is open and when the open one has no path.
short install_loadingpath(void)
{
    return s_util_kiv_install ? s_util_kiv_install->path : 0;
}

kernel_err box_class_register(t_class *c)
{
    if (!c)
        return KERNEL_ERR_INVALID_PTR;
    // A class registered while a file is loading takes over that file's name, without suffix, and
    // its path. The install stays open; a later c_install without a location searches by the same
    // stripped name.
    if (t_install *r = s_util_kiv_install) {
        if (r->tmpl.c_filename) {
            char stripped[512];
            strip_external(r->tmpl.c_filename->name, stripped, sizeof stripped);
            c->c_filename = gensym(stripped);
        }
        class_setpath(c, r->path);
    }
    return class_doregister(syms().box, c);
}

// ---- objects ----

void *obj_new(messlist **location, method setupfn) { return install_and_alloc(location, setupfn, false); }
// As obj_new, but a class installed by this call also gets the box flag.
void *box_obj_new(messlist **location, method setupfn) { return install_and_alloc(location, setupfn, true); }
void *c_newobject(messlist *header) { return alloc_from(header); }
// The parameter itself serves as the location and there is no setup function, so nothing is ever
// installed: a null header returns null.
void *newobject(messlist *header) { return obj_new(&header, nullptr); }

// Creators are methods of the new-object table, so making an object by name means sending the
// table that name as a message. Returns null while the table is not set up.
void *newinstance(symbol *s, short argc, t_atom *argv)
{
    t_object *table = g_kiv_qnewobj;
    if (!s || !table || !table->o_messlist || !table->o_messlist[-1].m_sym)
        return nullptr;
    return typedmess(table, s, argc, argv);
}

// ---- older entry points ----

t_int64 evnum_get(void)
{
    // Numbers are comparable only between calls from the same kind of thread, since the main
    // thread and the others count separately. The relaxed access keeps each counter whole but
    // orders no other memory.
    return systhread_ismainthread() ? __atomic_load_n(&s_support_event_serialno, __ATOMIC_RELAXED)
                                    : __atomic_load_n(&s_support_event_hipri_serialno, __ATOMIC_RELAXED);
}

void evnum_incr(void)
{
    __atomic_add_fetch(systhread_ismainthread() ? &s_support_event_serialno : &s_support_event_hipri_serialno, 1,
                       __ATOMIC_RELAXED);
    gensym("")->thing = nullptr;
}

long gettime(void) { return static_cast<long>(kiv_clock_gettime()); }
long getschedtime(void) { return static_cast<long>(kiv_clock_gettime()); }
// These wrappers let older callers pass a clock as a plain pointer and the time as a whole long.
void clock_xset(void *clock, long time) { clock_set(static_cast<t_clock *>(clock), time); }
void clock_xdelay(void *clock, long delay) { clock_delay(static_cast<t_clock *>(clock), delay); }
void clock_xunset(void *clock) { clock_unset(static_cast<t_clock *>(clock)); }

long getexttime(void) { return static_cast<long>(g_kiv_exttime); }
long clock_getextfmt(void) { return 0; }
short lockout_set(short) { return 0; }
short kivversion(void) { return g_kiv_version; }
long tempfile(void) { return s_tempfile; }
short defvolume(void) { return path_getdefault(); }

short *wind_noworrymove(short flag)
{
    // The flag is overwritten before its address is returned, so the caller gets the new value,
    // not the previous one. The pointer stays valid and can be used to change the flag later.
    s_noworrymove = flag;
    return &s_noworrymove;
}

void exterror(const char *fmt, ...)
{
    post("- external object error:");
    if (!fmt)
        return;
    char text[POST_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than the buffer is cut. The finished text is then posted through "%s", so
    // percent signs in it are not taken as a format again.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    post("%s", text);
}

void c_notyet(void)
{
    post("- external object error:");
    post("function not yet implemented");
}

void SIOUXclrscr(void) {}
void helpstring(const char *) {}

} // extern "C"
