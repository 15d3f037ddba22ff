// MIDI input delivery to the port objects through reserved named buses, and
// what the port objects share.
#include "midisystem/midiobj_internal.h"

#include <atomic>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::midiobj {

namespace {

// Carries MIDI input to the port objects as "input" messages on named buses. classBus makes a bus
// on first use and keeps it in s_buses, objects come and go through joinBus and leaveBus, and the
// two sendinput functions look the bus up and post to it through the scheduler, dropping input
// whose bus was never made. The remaining functions help port objects find their port or the box
// being made.
const char *const kBusNames[kBusCount] = {"##midiin_rtin##",   "##midiin_midiin##", "##midiin_sysexin##",
                                          "##stdin_notein##",  "##stdin_polyin##",  "##stdin_ctlin##",
                                          "##stdin_bendin##",  "##stdin_touchin##", "##stdin_pgmin##"};

// Indexed by Bus, as is kBusNames, whose order must match that enum. The acquire loads pair with
// the release store in classBus, so a sender that sees a pointer also sees the finished bus.
std::atomic<t_through *> s_buses[kBusCount];

void freeBlock(void *p) { sysmem_freeptr(p); }

} // namespace

t_through *classBus(Bus which)
{
    t_through *b = s_buses[which].load(std::memory_order_acquire);
    if (!b) {
        // Class set-up runs on the main thread: no race on the first make.
        b = through_new(gensym(kBusNames[which]));
        s_buses[which].store(b, std::memory_order_release);
    }
    return b;
}

t_through *joinBus(Bus which, t_object *x, t_scheduler **sched)
{
    // Fills s_buses first, since the senders look only there. The second through_new, on the same
    // name, is this object's own and is matched by the through_detach in leaveBus.
    if (!classBus(which))
        return nullptr;
    t_through *b = through_new(gensym(kBusNames[which]));
    if (!b)
        return nullptr;
    *sched = scheduler_fromobject(x);
    through_add(b, *sched, x);
    return b;
}

void leaveBus(t_through *bus, t_scheduler *sched, t_object *x)
{
    if (!bus)
        return;
    // sched must be the one joinBus stored, as the object was added under it; it is removed before
    // the bus is let go.
    through_rm(bus, sched, x);
    through_detach(bus);
}

t_object *deviceInterface(t_object *x)
{
    t_object *patcher = nullptr;
    // While the box is being made its patcher is the thing of "#P".
    if (object_obex_lookup(x, gensym("#P"), &patcher) != 0 || !patcher)
        patcher = gensym("#P")->thing;
    if (!patcher)
        return nullptr;
    t_object *iface = nullptr;
    if (object_obex_lookup(patcher, gensym("##pluginterface##"), &iface) != 0 || !iface)
        return nullptr;
    return object_attr_getlong(iface, gensym("plugcontext")) == 1 ? iface : nullptr;
}

t_sysmidi_port *askPort(t_object *iface, bool input)
{
    if (!iface)
        return nullptr;
    return static_cast<t_sysmidi_port *>(object_method(iface, gensym(input ? "midiinport" : "midioutport")));
}

t_sysmidi_port *rechoose(long abbrev, bool input)
{
    // With abbrev 0, or one that finds no port, the choice falls to the port at index 0.
    t_sysmidi_port *p = abbrev ? sysmidi_abbrevtoport(abbrev, input) : nullptr;
    return p ? p : sysmidi_indextoport(0, input);
}

void *boxBeingMade() { return gensym("#B")->thing; }

void assistCopy(char *dst, const char *text)
{
    if (!dst)
        return;
    std::strncpy(dst, text, ASSIST_STRING_MAX - 1);
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    dst[ASSIST_STRING_MAX - 1] = 0;
}

} // namespace kiv::midiobj

using namespace kiv::midiobj;

extern "C" void midiin_sendinput(long kind, t_scheduler *s, t_sysmidi_state *, t_sysmidi_port *port,
                                 unsigned char *bytes, long length)
{
    Bus which;
    switch (kind) {
    case 1: which = kBusRtin; break;
    case 2: which = kBusMidiin; break;
    case 3: which = kBusSysexin; break;
    default: return;
    }
    t_through *bus = s_buses[which].load(std::memory_order_acquire);
    if (!bus || !bytes || length <= 0)
        return;
    // The receivers may be served later by another scheduler's clock: they get their own copy.
    auto *copy = reinterpret_cast<unsigned char *>(sysmem_newptr(length));
    if (!copy)
        return;
    std::memcpy(copy, bytes, size_t(length));
    t_atom av[3];
    atom_setobj(av, port);
    atom_setobj(av + 1, copy);
    atom_setlong(av + 2, length);
    // freeBlock goes along with copy so that the block can be released after delivery; it must not
    // be freed here.
    through_scheduler_sendit_extended(bus, s, nullptr, 0, gensym("input"), 3, av, freeBlock, copy);
}

extern "C" void stdin_sendinput(t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port, unsigned char *bytes)
{
    if (!state || !port || !bytes)
        return;
    long kind = long(state->kind);
    // The index follows the MIDI status order from 0x80 to 0xE0, so note-off (0) and note-on (1)
    // share a bus.
    static const Bus kBus[7] = {kBusNotein, kBusNotein, kBusPolyin, kBusCtlin, kBusPgmin, kBusTouchin, kBusBendin};
    if (kind < 0 || kind > 6)
        return;
    long need = (kind == 4 || kind == 5) ? 1 : 2;
    // The poll hands on whole messages (assembled across packets); never read past the packet.
    if (port->p_bytes && port->p_length > 0) {
        // bytes points into the packet: for a 3-byte packet with bytes at its second byte, 2 are
        // left, enough for a note.
        long avail = long(port->p_bytes + port->p_length - bytes);
        if (avail < need)
            return;
    }
    t_through *bus = s_buses[kBus[kind]].load(std::memory_order_acquire);
    if (!bus)
        return;
    t_atom av[4];
    atom_setobj(av, port);
    // Channels are held from 0 and sent out from 1.
    t_atom_long channel = state->channel + 1;
    long ac;
    if (need == 2) {
        if (kind == 6) {
            // Pitch bend sends its low 7 bits first; only the high 7 are passed on, so data 0, 64
            // arrives as 64.
            atom_setlong(av + 1, bytes[1]);
            atom_setlong(av + 2, channel);
            ac = 3;
        } else {
            atom_setlong(av + 1, bytes[0]);
            // A note-off's release velocity is replaced by 0, which is how receivers on the shared
            // bus tell it apart: 0x80, 60, 64 goes out as 60, 0.
            atom_setlong(av + 2, kind == 0 ? 0 : bytes[1]);
            atom_setlong(av + 3, channel);
            ac = 4;
        }
    } else {
        atom_setlong(av + 1, bytes[0]);
        atom_setlong(av + 2, channel);
        ac = 3;
    }
    // The values sit in the atoms themselves, so unlike midiin_sendinput no copy of the bytes is
    // needed.
    through_scheduler_sendit(bus, s, nullptr, 0, gensym("input"), ac, av);
}
