// midiin, rtin and sysexin: the bytes of one input port, one int at a time.
// midiin hears every packet, rtin the realtime bytes, sysexin the bytes of
// system-exclusive messages.
#include <cstddef>
#include <initializer_list>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "midisystem/midiobj_internal.h"

namespace kiv::midiobj {

namespace {

using kiv::objsys::as_method;

// Sends the bytes of one input port out of an outlet, for three classes that share all their code
// and differ in their row of s_raw. rawin_initclass registers a class by name, rawin_new notes its
// row in s_making, and rawin_make builds the object and joins the row's bus. Packets then arrive
// through rawin_input, which unpacks atoms, or directly through rawin_input1, which checks the
// port and sends. An object with an interface gets its port from there, and ignores port messages
// and the dialog.
struct t_rawin {
    t_object ob;
    t_outlet *out;
    char enabled;
    t_sysmidi_port *port;
    char abbrev;
    t_object *iface;
    t_through *bus;
    t_scheduler *sched;
    struct RawClass *rc;
};

// What differs between the three classes; cls stays null until registration succeeds.
struct RawClass {
    const char *name;
    Bus bus;
    const char *assist;
    t_class *cls;
};

// The order is tied to the template argument of rawin_new and to the table kNew, which index these
// rows.
RawClass s_raw[3] = {{"midiin", kBusMidiin, " Raw MIDI Messages", nullptr},
                     {"rtin", kBusRtin, " Incoming MIDI Clock Messages", nullptr},
                     {"sysexin", kBusSysexin, " System-Exclusive Messages", nullptr}};

RawClass *s_making = nullptr; // the class whose maker runs (makers take no class)

RawClass *classOf(t_rawin *x) { return x->rc; }

void *rawin_make(t_int64 port, long number1, long, short, long abbrev, long found)
{
    RawClass *rc = s_making;
    t_scheduler *g = scheduler_getglobal(0);
    // The poll must not deliver to a half-made object.
    if (g)
        critical_enter(g->s_pollregion);
    auto *x = static_cast<t_rawin *>(object_alloc(rc->cls));
    if (!x) {
        // The region was entered above, so this way out has to leave it as well.
        if (g)
            critical_exit(g->s_pollregion);
        return nullptr;
    }
    // Set early because rawin_assist and rawin_dblclick find their name and text through it.
    x->rc = rc;
    x->iface = deviceInterface(&x->ob);
    sysmidi_openports();
    x->port = nullptr;
    // Without a named port the number picks a block of 16 channels: 0 gives offset 0 and 1 gives
    // offset 16. With an interface the port stays null until the first packet asks for it.
    if (!x->iface)
        x->port = found ? sysmidi_idtoport(port, 1) : sysmidi_offsettoport(16 * number1, 1);
    x->enabled = 1;
    x->out = intout(x);
    x->abbrev = char(abbrev);
    x->bus = joinBus(rc->bus, &x->ob, &x->sched);
    if (g)
        critical_exit(g->s_pollregion);
    return x;
}

template <int I>
void *rawin_new(symbol *, long ac, t_atom *av)
{
    // Has to be set right before getmidiargs, which is handed rawin_make with no way to pass the
    // class along.
    s_making = &s_raw[I];
    return getmidiargs(rawin_make, 1, s_raw[I].name, ac, av);
}

void rawin_free(t_rawin *x) { leaveBus(x->bus, x->sched, &x->ob); }

void rawin_input1(t_rawin *x, t_sysmidi_port *port, const unsigned char *bytes, long count)
{
    if (!x->enabled)
        return;
    // Asked for at each packet until the interface has a port to give.
    if (x->iface && !x->port)
        x->port = askPort(x->iface, true);
    // The whole count: a long system-exclusive packet is not cut to 16 bits.
    if (!x->port || port != x->port || count <= 0 || !bytes)
        return;
    // The bytes are unsigned, so 0xF8 comes out as 248 and not as a negative number.
    for (long i = 0; i < count; ++i)
        outlet_int(x->out, bytes[i]);
}

void rawin_input(t_rawin *x, symbol *, long ac, t_atom *av)
{
    // Three atoms are needed: port, pointer to the bytes, and count.
    if (ac < 3)
        return;
    eventcontext_begin(EVENTCONTEXT_CLASS_MIDI, EVENTCONTEXT_VARIANT_NONE, nullptr, &x->ob);
    // The early returns of rawin_input1 come back here, so the event context is closed in every
    // case.
    rawin_input1(x, static_cast<t_sysmidi_port *>(atom_getobj(av)),
                 static_cast<const unsigned char *>(atom_getobj(av + 1)), long(atom_getlong(av + 2)));
    eventcontext_end();
}

void rawin_enable(t_rawin *x, t_atom_long n) { x->enabled = n ? 1 : 0; }

void rawin_port(t_rawin *x, symbol *s)
{
    if (x->iface || !s)
        return;
    long abbrev = 0, found = 0;
    t_int64 id = sysmidi_parseport(s, 1, &abbrev, &found);
    if (!found)
        return;
    // The port and its abbreviation change together, and only when the id leads to a port;
    // otherwise the old pair stays.
    if (t_sysmidi_port *p = sysmidi_idtoport(id, 1)) {
        x->port = p;
        x->abbrev = char(abbrev);
    }
}

// The selector itself is taken as the port's name, so sending a bare name works like "port" with
// that name. Arguments are ignored.
void rawin_anything(t_rawin *x, symbol *s, long, t_atom *) { rawin_port(x, s); }

void rawin_dblclick(t_rawin *x)
{
    if (x->iface)
        return;
    t_sysmidi_port *p = x->port;
    // A cancelled dialog, or one that gives no port, keeps the current one.
    if (sysmidi_inputdialog(gensym(classOf(x) ? classOf(x)->name : "midiin"), 1, &p) && p)
        x->port = p;
}

void rawin_portdeleted(t_rawin *x, t_sysmidi_port *port)
{
    if (!port || port != x->port)
        return;
    // Cleared first, so the deleted port is not kept when an interface is set; the next packet
    // then asks the interface. Otherwise a substitute is picked by the stored abbreviation.
    x->port = nullptr;
    if (!x->iface)
        x->port = rechoose(x->abbrev, true);
}

void rawin_enumerate(t_rawin *x, long *count, char ***items)
{
    if (!x->iface)
        sysmidi_listportitems(1, x->port, 1, count, items);
}

void rawin_itemchosen(t_rawin *x, long item)
{
    // Starts from the current port, and keeps it when the item does not lead to another.
    t_sysmidi_port *p = x->port;
    if (sysmidi_portmenu_choose(1, item, 1, &p) && p)
        x->port = p;
}

void rawin_assist(t_rawin *x, void *, long msg, long, char *dst)
{
    if (msg == ASSIST_INLET)
        assistCopy(dst, " port Message Sets MIDI Input Port/Device");
    else if (RawClass *rc = classOf(x))
        assistCopy(dst, rc->assist);
}

} // namespace

void rawin_initclass(const char *name, Bus, const char *)
{
    int index = -1;
    // The name alone picks the row, which brings the bus and the assist text with it.
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(s_raw[i].name, name) == 0)
            index = i;
    // An unknown name, or a class already registered, does nothing.
    if (index < 0 || s_raw[index].cls)
        return;
    RawClass *rc = &s_raw[index];
    // One instance of rawin_new per row, since a constructor is not told which class it is making.
    static const method kNew[3] = {as_method(rawin_new<0>), as_method(rawin_new<1>), as_method(rawin_new<2>)};
    for (Bus b : {kBusRtin, kBusMidiin, kBusSysexin})
        classBus(b);
    t_class *c = class_new(name, kNew[index], as_method(rawin_free), long(sizeof(t_rawin)), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(rawin_input), "input", A_GIMME, 0);
    class_addmethod(c, as_method(rawin_input1), "input1", A_CANT, 0);
    class_addmethod(c, as_method(rawin_enable), "enable", A_LONG, 0);
    class_addmethod(c, as_method(rawin_port), "port", A_SYM, 0);
    class_addmethod(c, as_method(rawin_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(rawin_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(rawin_portdeleted), "inportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(rawin_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(rawin_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    class_addmethod(c, as_method(rawin_assist), "assist", A_CANT, 0);
    // On failure the row keeps its null class, so a later call can try again.
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    rc->cls = c;
}

} // namespace kiv::midiobj

extern "C" void midiin_initclass(void) { kiv::midiobj::rawin_initclass("midiin", kiv::midiobj::kBusMidiin, nullptr); }
