// midiout: sends raw bytes, one at a time, to one output port.
#include <cstddef>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "midisystem/midiobj_internal.h"

namespace {

using kiv::objsys::as_method;
using namespace kiv::midiobj;

// Turns incoming integers, floats and lists into single MIDI bytes and sends them to one output
// port while sending is enabled. Int, float and list messages pass through midiout_byte, which
// checks the enabled flag and resolves the port. When deviceInterface finds an interface, the port
// comes from askPort on demand, and the port message and double-click dialog are ignored.
// Otherwise the port is chosen at creation and can be changed by message, dialog or menu. The
// class must be set up by midiout_initclass before midiout_make can allocate from it.
struct t_midiout {
    t_object ob;
    t_sysmidi_port *port;
    t_int16 enabled;
    t_int16 abbrev;
    t_object *iface;
};

t_class *s_class = nullptr;

void *midiout_make(t_int64 port, long, long, short, long abbrev, long)
{
    auto *x = static_cast<t_midiout *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The ports are opened before the lookups below ask for one.
    sysmidi_openports();
    x->iface = deviceInterface(&x->ob);
    x->port = nullptr;
    // With an interface the port stays null here and the first byte asks for it. Otherwise a port
    // id of 0 means none was given, and the port at offset 0 is used.
    if (!x->iface)
        x->port = port ? sysmidi_idtoport(port, 0) : sysmidi_offsettoport(0, 0);
    x->enabled = 1;
    x->abbrev = t_int16(abbrev);
    return x;
}

void *midiout_new(symbol *, long ac, t_atom *av) { return getmidiargs(midiout_make, 0, "midiout", ac, av); }

void midiout_byte(t_midiout *x, t_atom_long n)
{
    if (!x->enabled)
        return;
    // A null port is asked for again at the next byte, which also covers a port cleared by
    // midiout_portdeleted.
    if (x->iface && !x->port)
        x->port = askPort(x->iface, false);
    if (x->port)
        sysmidi_sendbytes(x->port, 1, long(n), 0, 0);
}

void midiout_int(t_midiout *x, t_atom_long n) { midiout_byte(x, n); }
void midiout_float(t_midiout *x, double f) { midiout_byte(x, kiv::floatToLong(f)); }

void midiout_list(t_midiout *x, symbol *, long ac, t_atom *av)
{
    // Atoms that are not integers are skipped rather than converted: the list 144 60 100.5 sends
    // 144 and 60.
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_LONG)
            midiout_byte(x, atom_getlong(av + i));
}

void midiout_info(t_midiout *)
{
    if (sysmidi_hasdriver())
        sysmidi_listinfo();
}

void midiout_enable(t_midiout *x, t_atom_long n) { x->enabled = n ? 1 : 0; }

void midiout_port(t_midiout *x, symbol *s)
{
    if (x->iface || !s)
        return;
    long abbrev = 0, found = 0;
    t_int64 id = sysmidi_parseport(s, 0, &abbrev, &found);
    // A name that does not parse, or an id without a port, leaves the current port and abbrev as
    // they were.
    if (!found)
        return;
    if (t_sysmidi_port *p = sysmidi_idtoport(id, 0)) {
        x->port = p;
        x->abbrev = t_int16(abbrev);
    }
}

void midiout_anything(t_midiout *x, symbol *s, long, t_atom *) { midiout_port(x, s); }

void midiout_dblclick(t_midiout *x)
{
    if (x->iface)
        return;
    // The dialog works on a copy, so a cancelled dialog or a null choice keeps the current port.
    t_sysmidi_port *p = x->port;
    if (sysmidi_outputdialog(gensym("midiout"), 1, &p) && p)
        x->port = p;
}

void midiout_portdeleted(t_midiout *x, t_sysmidi_port *port)
{
    // Deletion of some other port does not concern this object.
    if (!port || port != x->port)
        return;
    // Cleared first so that the deleted port is not kept. With an interface it stays null until
    // the next byte asks again.
    x->port = nullptr;
    if (!x->iface)
        x->port = rechoose(x->abbrev, false);
}

void midiout_enumerate(t_midiout *x, long *count, char ***items)
{
    if (!x->iface)
        sysmidi_listportitems(1, x->port, 0, count, items);
}

void midiout_itemchosen(t_midiout *x, long item)
{
    t_sysmidi_port *p = x->port;
    if (sysmidi_portmenu_choose(1, item, 0, &p) && p)
        x->port = p;
}

void midiout_assist(t_midiout *, void *, long msg, long, char *dst)
{
    if (msg == ASSIST_INLET)
        assistCopy(dst, " Raw MIDI Messages");
}

} // namespace

extern "C" void midiout_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("midiout", as_method(midiout_new), nullptr, long(sizeof(t_midiout)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(midiout_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(midiout_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(midiout_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(midiout_info), "info", 0);
    class_addmethod(c, as_method(midiout_enable), "enable", A_LONG, 0);
    class_addmethod(c, as_method(midiout_port), "port", A_SYM, 0);
    class_addmethod(c, as_method(midiout_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(midiout_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(midiout_portdeleted), "outportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(midiout_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(midiout_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    class_addmethod(c, as_method(midiout_assist), "assist", A_CANT, 0);
    // The static is set after registration succeeds, so after a failure a later call can try
    // again.
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    s_class = c;
}
