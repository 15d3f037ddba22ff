// The MIDI system object: drivers, the two port lists, their lookups and the
// messages that renumber, enable, create and delete ports.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "jpatcherlib/dataview/midisetup.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "midisystem/alsamidi.h"
#include "midisystem/midisys_internal.h"

using kiv::objsys::as_method;

namespace kiv::midisys {
namespace {

// Keeps the one MIDI system object with its drivers and its input and output port lists, and finds
// ports by id, name, letter, offset or position. Messages to the object renumber ports directly
// and pass creation, deletion and enabling on to the driver concerned. sysmidi_init has to run
// first; until then port lookups return null. The list lock guards the lists only and is released
// before drivers or patcher objects are called. Removed port records stay allocated, so a pointer
// taken from a list outlives the removal.
std::atomic<System *> s_system{nullptr};
std::atomic<t_int64> s_nextid{1};
t_class *s_class = nullptr;

// Takes no lock itself; code that walks or changes the returned list holds listLock.
std::vector<t_sysmidi_port *> &listOf(System *x, long isinput) { return isinput ? x->inports : x->outports; }

// Removed port records are kept for the life of the process: the poll and
// the objects may still hold them.
std::vector<t_sysmidi_port *> &retiredPorts()
{
    // Allocated once and never destroyed, so it is still usable while the process exits. Entries
    // are added under the list lock.
    static auto *v = new std::vector<t_sysmidi_port *>;
    return *v;
}

bool hasDrivers(System *x) { return x && !x->drivers.empty(); }
// A direction symbol other than "innum" counts as output.
bool isInput(symbol *s) { return s == gensym("innum"); }

// Compares symbol pointers, not text, which works because gensym gives one symbol per distinct
// string. The match is therefore case-sensitive, unlike findDriver.
t_sysmidi_port *findName(System *x, symbol *name, long isinput)
{
    std::lock_guard<std::mutex> g(listLock());
    for (t_sysmidi_port *p : listOf(x, isinput))
        if (p->p_name == name)
            return p;
    return nullptr;
}

// Index is zero-based. A negative or too large index gives null, which the setters and enablePort
// accept as "nothing to do".
t_sysmidi_port *findIndex(System *x, long index, long isinput)
{
    std::lock_guard<std::mutex> g(listLock());
    auto &l = listOf(x, isinput);
    return index >= 0 && index < long(l.size()) ? l[size_t(index)] : nullptr;
}

// Ignores case, so "ALSA" finds a driver named "alsa". Name must not be null.
t_mididriver *findDriver(System *x, symbol *name)
{
    for (t_mididriver *d : x->drivers)
        if (d->d_name && strcasecmp(d->d_name->name, name->name) == 0)
            return d;
    return nullptr;
}

symbol *driverName(t_sysmidi_port *p)
{
    auto *d = reinterpret_cast<t_mididriver *>(p->p_driver);
    return d && d->d_name ? d->d_name : gensym("");
}

// Accepts null so that a failed lookup can be passed straight in. The value is narrowed to 16
// bits.
void setAbbrev(t_sysmidi_port *p, long v) { if (p) p->p_abbrev = t_int16(v); }
void setOffset(t_sysmidi_port *p, long v) { if (p) p->p_offset = t_int16(v); }

// ---- Messages ----

void sm_autosetup(System *x)
{
    {
        // Numbers each list from its own start: the third input gets letter number 3 and channel
        // offset 32, and so does the third output. The block ends the lock before the setup window
        // is told, since the mutex can't be taken twice by one thread.
        std::lock_guard<std::mutex> g(listLock());
        for (auto *l : {&x->inports, &x->outports})
            for (size_t i = 0; i < l->size(); i++) {
                (*l)[i]->p_abbrev = t_int16(i + 1);
                (*l)[i]->p_offset = t_int16(16 * i);
            }
    }
    midisetup_invalidate();
}

void sm_revert(System *) { post("sysmidi: revert"); }

// Drivers that have no "setupdialog" method are skipped.
void sm_systemsetup(System *x)
{
    for (t_mididriver *d : x->drivers)
        if (zgetfn(&d->d_ob, gensym("setupdialog")))
            object_method(d, gensym("setupdialog"));
}

void sm_nothing(System *) {}
// Accepts the "driverselect" line that the settings files begin with; nothing is changed by it.
void sm_driverselect(System *, symbol *) {}

// Deferred, so the window isn't opened from inside the message call.
void sm_open(System *x) { defer_low(x, as_method(sysmidi_setup), nullptr, 0, nullptr); }

// Addresses the port by its zero-based place in the list, while portabbrev and portoffset go by
// name, which stays right when the order changes between runs. Without drivers the message is
// ignored.
void sm_abbrev(System *x, symbol *dir, t_atom_long index, t_atom_long v)
{
    if (hasDrivers(x))
        setAbbrev(findIndex(x, long(index), isInput(dir)), long(v));
}
void sm_offset(System *x, symbol *dir, t_atom_long index, t_atom_long v)
{
    if (hasDrivers(x))
        setOffset(findIndex(x, long(index), isInput(dir)), long(v));
}
void sm_portabbrev(System *x, symbol *dir, symbol *name, t_atom_long v)
{
    if (hasDrivers(x))
        setAbbrev(findName(x, name, isInput(dir)), long(v));
}
void sm_portoffset(System *x, symbol *dir, symbol *name, t_atom_long v)
{
    if (hasDrivers(x))
        setOffset(findName(x, name, isInput(dir)), long(v));
}
// The third argument is optional and defaults to 0, so a message without it means an input port.
void sm_portenable(System *x, symbol *name, t_atom_long v, t_atom_long output)
{
    if (hasDrivers(x))
        enablePort(findName(x, name, output == 0), long(v));
}
void sm_enable(System *x, t_atom_long index, t_atom_long v)
{
    if (hasDrivers(x))
        enablePort(findIndex(x, long(index), 1), long(v));
}
void sm_outenable(System *x, t_atom_long index, t_atom_long v)
{
    if (hasDrivers(x))
        enablePort(findIndex(x, long(index), 0), long(v));
}

// The port name the message s starts with; null, with the error posted, when
// there is none.
symbol *portNameArg(symbol *s, long ac, t_atom *av)
{
    if (ac < 1) {
        kiv_error("sysmidi: %s: missing arguments", s->name);
        return nullptr;
    }
    if (atom_gettype(av) != A_SYM) {
        kiv_error("sysmidi: %s: bad arguments", s->name);
        return nullptr;
    }
    return atom_getsym(av);
}

// Serves both createinport and createoutport; the selector gives the direction and is also the
// method looked up in the driver. Arguments are the port name and, optionally, a driver name. The
// record isn't made here: the driver gets the whole message and is left to do it.
void sm_createport(System *x, symbol *s, long ac, t_atom *av)
{
    long isinput = s == gensym("createinport");
    symbol *name = portNameArg(s, ac, av);
    if (!name)
        return;
    if (findName(x, name, isinput)) {
        kiv_error("sysmidi: %s: port %s already exists", s->name, name->name);
        return;
    }
    // A missing or non-symbol second argument selects the default driver.
    symbol *dname = ac >= 2 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : sysmidi_defaultdrivername();
    t_mididriver *d = findDriver(x, dname);
    if (!d) {
        kiv_error("sysmidi: %s: no driver %s", s->name, dname->name);
        return;
    }
    if (!zgetfn(&d->d_ob, s)) {
        kiv_error("sysmidi: %s: %s does not support dynamic port creation", s->name, dname->name);
        return;
    }
    typedmess(&d->d_ob, s, ac, av);
}

// Written ahead of a dynamic port's lines in a settings file: recreates the
// port through the driver whose file is being read, when it is missing.
void sm_createport_line(System *x, symbol *dir, symbol *name)
{
    long isinput = isInput(dir);
    // Set by sysmidi_restoreprefs for the length of one file, so outside a read this is null and
    // the line has no effect.
    auto *d = reinterpret_cast<t_mididriver *>(gensym("#MD")->thing);
    if (!d || !name || findName(x, name, isinput))
        return;
    symbol *sel = gensym(isinput ? "createinport" : "createoutport");
    if (!zgetfn(&d->d_ob, sel))
        return;
    // Same layout as a createinport or createoutport message: port name, then driver name.
    t_atom av[2];
    atom_setsym(av, name);
    atom_setsym(av + 1, d->d_name);
    typedmess(&d->d_ob, sel, 2, av);
}

// The driver decides: it gets the record and a pointer to result, and a non-zero result means the
// port may go. Only then is the record marked and taken out of the list.
void sm_deleteport(System *x, symbol *s, long ac, t_atom *av)
{
    long isinput = s == gensym("deleteinport");
    symbol *name = portNameArg(s, ac, av);
    if (!name)
        return;
    t_sysmidi_port *p = findName(x, name, isinput);
    if (!p) {
        kiv_error("sysmidi: %s: no port %s", s->name, name->name);
        return;
    }
    if (!p->p_driver || !zgetfn(p->p_driver, s)) {
        kiv_error("sysmidi: %s: driver doesn't delete ports", s->name);
        return;
    }
    t_int16 result = 0;
    object_method(p->p_driver, s, p, reinterpret_cast<void *>(isinput), &result);
    if (result) {
        p->p_deletemark = 1;
        // Sweeps the whole list of that direction, so other ports already marked go as well.
        sysmidi_deletemarked(isinput);
    } else {
        kiv_error("sysmidi: %s: port %s cannot be deleted", s->name, name->name);
    }
}

void sm_driver(System *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    if (atom_gettype(av) != A_SYM) {
        kiv_error("sysmidi_driver: bad message");
        return;
    }
    // Opens the devices first if that hasn't happened yet, so that the drivers have been asked to
    // open before the message reaches them.
    sysmidi_openports();
    symbol *sel = atom_getsym(av);
    for (t_mididriver *d : x->drivers)
        if (zgetfn(&d->d_ob, sel))
            defer(d, reinterpret_cast<method>(typedmess), sel, short(ac - 1), av + 1);
}

// Replies with an "infolist" message to the object bound to the reply symbol: name, driver, id,
// letter number, offset, enabled and dynamic. An unbound reply symbol is passed over silently, an
// unknown port is reported.
void sm_portinfo(System *x, symbol *s, symbol *name, symbol *reply)
{
    long isinput = s == gensym("inportinfo");
    t_sysmidi_port *p = findName(x, name, isinput);
    if (!p) {
        kiv_error("sysmidi: %s: no port %s", s->name, name->name);
        return;
    }
    if (!reply || !reply->thing)
        return;
    t_atom av[7];
    atom_setsym(av, p->p_name);
    atom_setsym(av + 1, driverName(p));
    atom_setlong(av + 2, p->p_id);
    atom_setlong(av + 3, p->p_abbrev);
    atom_setlong(av + 4, p->p_offset);
    atom_setlong(av + 5, p->p_enabled);
    atom_setlong(av + 6, p->p_dynamic);
    typedmess(reply->thing, gensym("infolist"), 7, av);
}
void sm_inportinfo(System *x, symbol *name, symbol *reply) { sm_portinfo(x, gensym("inportinfo"), name, reply); }
void sm_outportinfo(System *x, symbol *name, symbol *reply) { sm_portinfo(x, gensym("outportinfo"), name, reply); }

void *sm_getinports(System *x) { return &x->inports; }
void *sm_getoutports(System *x) { return &x->outports; }

void sm_adddriver(System *, t_object *driver) { sysmidi_adddriver(driver); }

// ---- Telling the objects that a port went away ----

struct Gone {
    t_sysmidi_port *port;
    symbol *sel;
};

// Calls only the boxes whose object has the "inportdeleted" or "outportdeleted" method; the others
// need not know about ports.
long tellPatcher(t_object *patcher, void *arg)
{
    auto *g = static_cast<Gone *>(arg);
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box)) {
        t_object *o = jbox_get_object(box);
        if (o && zgetfn(o, g->sel))
            object_method(o, g->sel, g->port);
    }
    return 0;
}

} // namespace

// The acquire load pairs with the release store in sysmidi_init: a thread that sees the pointer
// also sees the constructed lists.
System *system() { return s_system.load(std::memory_order_acquire); }

void enablePort(t_sysmidi_port *p, long value)
{
    if (!p)
        return;
    // The driver is told after the field has changed and gets the former state, so it can tell a
    // real switch from a repeat. Any non-zero value is stored as 1.
    long previous = p->p_enabled;
    p->p_enabled = value ? 1 : 0;
    if (p->p_driver)
        object_method(p->p_driver, gensym("portenable"), p, reinterpret_cast<void *>(previous));
}

std::mutex &listLock()
{
    // Allocated and never freed, so threads still running during exit don't meet a destroyed
    // mutex.
    static auto *m = new std::mutex;
    return *m;
}

} // namespace kiv::midisys

using namespace kiv::midisys;

extern "C" {

// Atomic, so ids stay distinct when drivers ask from several threads. The first one is 1.
t_int64 sysmidi_uniqueid(void) { return s_nextid.fetch_add(1); }

// Makes the record and appends it; names aren't checked for duplicates, and the driver isn't
// called even when the enabled bit is set. Letter and offset start at 0 because the memory is
// cleared.
t_sysmidi_port *sysmidi_createport(t_int64 id, t_int64 ref, t_symbol *name, t_object *driver, long isinput,
                                   long flags)
{
    System *x = system();
    if (!x)
        return nullptr;
    auto *p = reinterpret_cast<t_sysmidi_port *>(sysmem_newptrclear(sizeof(t_sysmidi_port)));
    if (!p)
        return nullptr;
    p->p_name = name;
    p->p_driver = driver;
    p->p_ref = ref;
    p->p_id = id;
    // Bit 0 is enabled, bit 1 dynamic, bit 2 persistent: flags 5 gives an enabled, persistent port
    // that isn't dynamic. Only persistent ports are written to the settings file.
    p->p_enabled = char(flags & 1);
    p->p_dynamic = char((flags >> 1) & 1);
    p->p_persistent = char((flags >> 2) & 1);
    // The record is complete before it enters the list, so a lookup on another thread can't find
    // it half filled.
    std::lock_guard<std::mutex> g(listLock());
    listOf(x, isinput).push_back(p);
    return p;
}

// Takes out one marked port per pass and searches from the start again, since the lock is dropped
// in between and the list may have changed. The order matters: leave the list, stop queued input,
// tell the patchers, then detach the driver. Until that last step, objects can still send through
// the port while they handle the message.
void sysmidi_deletemarked(long isinput)
{
    System *x = system();
    if (!x)
        return;
    symbol *sel = gensym(isinput ? "inportdeleted" : "outportdeleted");
    for (;;) {
        t_sysmidi_port *p = nullptr;
        {
            std::lock_guard<std::mutex> g(listLock());
            auto &l = listOf(x, isinput);
            auto it = std::find_if(l.begin(), l.end(), [](t_sysmidi_port *q) { return q->p_deletemark != 0; });
            if (it == l.end())
                break;
            p = *it;
            l.erase(it);
            retiredPorts().push_back(p);
        }
        // Packets of this port still waiting in the ring are discarded on reading, and new ones
        // are refused.
        ringRetire(p);
        Gone gone{p, sel};
        patcher_eachdo(tellPatcher, &gone);
        // The record stays (see retiredPorts); output to it goes nowhere.
        p->p_driver = nullptr;
    }
}

void sysmidi_iterate(t_sysmidi_iterfn fn, void *arg, long isinput)
{
    System *x = system();
    if (!x || !fn)
        return;
    // Walks a copy with the lock released, so the callback may look up, add or delete ports. A
    // port deleted meanwhile may still be passed to it, but its record is still there.
    std::vector<t_sysmidi_port *> copy;
    {
        std::lock_guard<std::mutex> g(listLock());
        copy = listOf(x, isinput);
    }
    for (t_sysmidi_port *p : copy)
        fn(p, arg);
}

static long numports(long isinput)
{
    System *x = system();
    // Without a system object the count is 1, not 0.
    if (!x)
        return 1;
    std::lock_guard<std::mutex> g(listLock());
    return long(listOf(x, isinput).size());
}
long sysmidi_numinports(void) { return numports(1); }
long sysmidi_numoutports(void) { return numports(0); }

t_symbol *sysmidi_indextoname(long index, long isinput)
{
    t_sysmidi_port *p = sysmidi_indextoport(index, isinput);
    return p ? p->p_name : nullptr;
}

} // extern "C"

// Shared by the lookups below: the first match in list order wins when several ports carry the
// same value. The predicate runs under the list lock, so it must not call a function that takes
// the lock.
template <typename Pred>
static t_sysmidi_port *findFirst(long isinput, Pred pred)
{
    System *x = system();
    if (!x)
        return nullptr;
    std::lock_guard<std::mutex> g(listLock());
    for (t_sysmidi_port *p : listOf(x, isinput))
        if (pred(p))
            return p;
    return nullptr;
}

extern "C" {

t_sysmidi_port *sysmidi_idtoport(t_int64 id, long isinput)
{
    return findFirst(isinput, [id](t_sysmidi_port *p) { return p->p_id == id; });
}
t_sysmidi_port *sysmidi_data1toport(t_int64 value, long isinput)
{
    return findFirst(isinput, [value](t_sysmidi_port *p) { return p->p_data1 == value; });
}
t_sysmidi_port *sysmidi_abbrevtoport(long abbrev, long isinput)
{
    return findFirst(isinput, [abbrev](t_sysmidi_port *p) { return p->p_abbrev == abbrev; });
}
t_sysmidi_port *sysmidi_offsettoport(long offset, long isinput)
{
    return findFirst(isinput, [offset](t_sysmidi_port *p) { return p->p_offset == offset; });
}
t_sysmidi_port *sysmidi_nametoport(t_symbol *name, long isinput)
{
    return findFirst(isinput, [name](t_sysmidi_port *p) { return p->p_name == name; });
}
// An unknown id gives 0, which is also the offset of a port at the start of the channel range.
long sysmidi_idtooffset(t_int64 id, long isinput)
{
    t_sysmidi_port *p = sysmidi_idtoport(id, isinput);
    return p ? p->p_offset : 0;
}

t_sysmidi_port *sysmidi_indextoport(long index, long isinput)
{
    System *x = system();
    return x ? findIndex(x, index, isinput) : nullptr;
}

// Inverse of sysmidi_indextoport; -1 when the port isn't in that direction's list, as after a
// deletion.
long sysmidi_porttoindex(t_sysmidi_port *port, long isinput)
{
    System *x = system();
    if (!x)
        return -1;
    std::lock_guard<std::mutex> g(listLock());
    auto &l = listOf(x, isinput);
    auto it = std::find(l.begin(), l.end(), port);
    return it == l.end() ? -1 : long(it - l.begin());
}

// Turns what a user typed into a port id. An exact name wins over a letter, so a port really named
// "b" is found before the port with letter number 2. If neither matches, the first port's id is
// returned with found at 0, or -1 when the list is empty.
t_int64 sysmidi_parseport(t_symbol *name, long isinput, long *abbrev, long *found)
{
    if (abbrev)
        *abbrev = 0;
    if (found)
        *found = 0;
    System *x = system();
    if (!x)
        return 0;
    std::lock_guard<std::mutex> g(listLock());
    auto &l = listOf(x, isinput);
    t_sysmidi_port *hit = nullptr;
    for (t_sysmidi_port *p : l)
        if (p->p_name == name) {
            hit = p;
            break;
        }
    if (!hit && name && name->name[0] >= 'a' && name->name[0] <= 'z' && name->name[1] == 0) {
        // Maps 'a' to 1 and 'z' to 26: "c" is 99 - 96 = 3.
        long want = name->name[0] - 96;
        for (t_sysmidi_port *p : l)
            if (p->p_abbrev == want) {
                hit = p;
                break;
            }
    }
    if (hit) {
        if (abbrev)
            *abbrev = hit->p_abbrev;
        if (found)
            *found = 1;
        return hit->p_id;
    }
    return l.empty() ? -1 : l.front()->p_id;
}

long sysmidi_inchans(void)
{
    System *x = system();
    return x ? x->inchans : 16;
}
long sysmidi_outchans(void)
{
    System *x = system();
    return x ? x->outchans : 16;
}

long sysmidi_hasdriver(void) { return hasDrivers(system()) ? 1 : 0; }
long sysmidi_usingdriver(void) { return sysmidi_hasdriver(); }

t_object *sysmidi_getinstance(void)
{
    System *x = system();
    return x ? &x->ob : nullptr;
}

void sysmidi_setup(void)
{
    // Headless runs have no windows.
    if (!kivapp_headless())
        midisetup_show();
}

// Sends one to three bytes; other counts are dropped. A deleted port has no driver any more, so
// output to it ends here without effect.
void sysmidi_sendbytes(t_sysmidi_port *port, long count, long byte1, long byte2, long byte3)
{
    if (!system() || !port || count < 1 || count > 3)
        return;
    auto *d = reinterpret_cast<t_mididriver *>(port->p_driver);
    if (d && d->d_output)
        d->d_output(d, port, count, byte1, byte2, byte3);
}

void sysmidi_openports(void)
{
    System *x = system();
    if (!x || x->portsopened)
        return;
    // Set before the drivers are called, so a driver that gets back here while opening doesn't
    // start a second round.
    x->portsopened = true;
    for (t_mididriver *d : x->drivers)
        if (zgetfn(&d->d_ob, gensym("openports")))
            object_method(d, gensym("openports"));
}

void sysmidi_listinfo(void)
{
    System *x = system();
    if (!x)
        return;
    for (long isinput : {1L, 0L}) {
        post(isinput ? "input ports" : "output ports");
        // Copied so that posting happens without the lock.
        std::vector<t_sysmidi_port *> copy;
        {
            std::lock_guard<std::mutex> g(listLock());
            copy = listOf(x, isinput);
        }
        long i = 1;
        for (t_sysmidi_port *p : copy)
            post(" %ld -- %s (%s) %c %ld %ld %ld", i++, p->p_name ? p->p_name->name : "", driverName(p)->name,
                 p->p_abbrev ? char(p->p_abbrev + 96) : '-', long(p->p_ref), long(p->p_id), long(p->p_offset));
    }
}

// "alsa" needs both the sequencer device and a registered driver of that name; otherwise the
// answer is "virtual". The result can therefore change while drivers are being added.
t_symbol *sysmidi_defaultdrivername(void)
{
    return gensym(access("/dev/snd/seq", F_OK) == 0 && system() && findDriver(system(), gensym("alsa")) ? "alsa"
                                                                                                     : "virtual");
}

void sysmidi_adddriver(t_object *driver)
{
    System *x = system();
    if (!x || !driver)
        return;
    // Setup comes before the settings are read, so ports it creates can be found by the name lines
    // in the file.
    if (zgetfn(driver, gensym("setup")))
        object_method(driver, gensym("setup"), &x->ob);
    else
        object_error(driver, "doesn't understand \"setup\"");
    // Has to precede the restore: the port messages are ignored while no driver is listed, and the
    // default driver's name is looked up in this list.
    x->drivers.push_back(reinterpret_cast<t_mididriver *>(driver));
    sysmidi_restoreprefs(&x->ob, driver);
}

// The first atom is the selector and the rest its arguments, so "portabbrev innum X 2" reaches the
// same method as a settings line does.
void sysmidi_kivmessage(t_object *, t_symbol *, long ac, t_atom *av)
{
    System *x = system();
    if (!x || ac < 1 || atom_gettype(av) != A_SYM)
        return;
    typedmess(&x->ob, atom_getsym(av), ac - 1, av + 1);
}

// Does nothing when the object already exists. The object is published and bound to #SM before any
// driver is added, because creating ports and reading settings both depend on it.
void sysmidi_init(void)
{
    if (system())
        return;
    for (const char *s : {"sysmidi", "#SM", "#MD", "#SM_DI", "mididriverinfo", "innum", "createinport"})
        gensym(s);
    // The class is kept in s_class, so it is registered once even if creating the object fails and
    // init is called again.
    if (!s_class) {
        t_class *c = class_new("sysmidi", nullptr, nullptr, long(sizeof(System)), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(sm_autosetup), "autosetup", 0);
        class_addmethod(c, as_method(sm_revert), "revert", 0);
        class_addmethod(c, as_method(sm_systemsetup), "systemsetup", 0);
        class_addmethod(c, as_method(sm_nothing), "pclose", A_CANT, 0);
        class_addmethod(c, as_method(sm_open), "open", 0);
        class_addmethod(c, as_method(sm_abbrev), "abbrev", A_SYM, A_LONG, A_LONG, 0);
        class_addmethod(c, as_method(sm_offset), "offset", A_SYM, A_LONG, A_LONG, 0);
        class_addmethod(c, as_method(sm_portabbrev), "portabbrev", A_SYM, A_SYM, A_LONG, 0);
        class_addmethod(c, as_method(sm_portoffset), "portoffset", A_SYM, A_SYM, A_LONG, 0);
        class_addmethod(c, as_method(sm_portenable), "portenable", A_SYM, A_LONG, A_DEFLONG, 0);
        class_addmethod(c, as_method(sm_enable), "enable", A_LONG, A_LONG, 0);
        class_addmethod(c, as_method(sm_outenable), "outenable", A_LONG, A_LONG, 0);
        class_addmethod(c, as_method(sm_driverselect), "driverselect", A_DEFSYM, 0);
        class_addmethod(c, as_method(sm_createport), "createinport", A_GIMME, 0);
        class_addmethod(c, as_method(sm_createport), "createoutport", A_GIMME, 0);
        class_addmethod(c, as_method(sm_createport_line), "createport", A_SYM, A_SYM, 0);
        class_addmethod(c, as_method(sm_deleteport), "deleteinport", A_GIMME, 0);
        class_addmethod(c, as_method(sm_deleteport), "deleteoutport", A_GIMME, 0);
        class_addmethod(c, as_method(sm_driver), "driver", A_GIMME, 0);
        class_addmethod(c, as_method(sm_inportinfo), "inportinfo", A_SYM, A_SYM, 0);
        class_addmethod(c, as_method(sm_outportinfo), "outportinfo", A_SYM, A_SYM, 0);
        class_addmethod(c, as_method(sm_getinports), "getinports", A_CANT, 0);
        class_addmethod(c, as_method(sm_getoutports), "getoutports", A_CANT, 0);
        class_addmethod(c, as_method(sm_adddriver), "adddriver", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_class = c;
    }
    auto *x = static_cast<System *>(object_alloc(s_class));
    if (!x)
        return;
    // object_alloc clears the memory; the C++ members need constructing.
    new (&x->drivers) std::vector<t_mididriver *>();
    new (&x->inports) std::vector<t_sysmidi_port *>();
    new (&x->outports) std::vector<t_sysmidi_port *>();
    // Stands when no driver could be added; otherwise replaced by the port counts below.
    x->inchans = x->outchans = 16;
    x->portsopened = false;
    ringInit();
    s_system.store(x, std::memory_order_release);
    gensym("#SM")->thing = &x->ob;

    // Built-in drivers (no driver bundles on this system).
    virtualmidi_initclass();
    symbol *di = gensym("#SM_DI");
    // Bound only while the driver's constructor runs.
    di->thing = &x->ob;
    t_object *d = virtualmidi_new();
    di->thing = nullptr;
    if (d) {
        // Must run before d_available is read. An unavailable driver is freed without ever
        // entering the list.
        object_method(d, gensym("mididriverinfo"));
        if (reinterpret_cast<t_mididriver *>(d)->d_available)
            sysmidi_adddriver(d);
        else
            object_free(d);
    }
    if (kiv::midisys::alsa::present())
        kiv::midisys::alsa::install();
    if (x->drivers.empty()) {
        kiv_error("No midi driver folder or default driver");
        return;
    }
    std::lock_guard<std::mutex> g(listLock());
    // 16 channels for each port present now: two inputs give 32. Ports added later don't change
    // the figure.
    x->inchans = t_int16(16 * x->inports.size());
    x->outchans = t_int16(16 * x->outports.size());
}

void sysmidi_stop(void)
{
    System *x = system();
    if (!x)
        return;
    // Saves all drivers before stopping any, so the port lists are written out before a driver's
    // "stop" can alter them.
    for (t_mididriver *d : x->drivers)
        sysmidi_savedriverprefs(&d->d_ob, &x->ob);
    for (t_mididriver *d : x->drivers)
        if (zgetfn(&d->d_ob, gensym("stop")))
            object_method(d, gensym("stop"));
}

} // extern "C"
