// The channel-message objects: notein, polyin, ctlin, pgmin, touchin, bendin
// and their output partners. Inputs hear their class bus and filter by port,
// channel and number; outputs build the status byte from their channel.
#include <cstddef>
#include <initializer_list>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "midisystem/midiobj_internal.h"

namespace {

using kiv::objsys::as_method;
using namespace kiv::midiobj;

// ---- Inputs ----

enum InKind { kNotein, kPolyin, kCtlin, kPgmin, kTouchin, kBendin, kInCount };

// Turns channel messages heard on a bus into numbers on outlets, and numbers on inlets into
// channel messages for a port. On the input side a maker reads the arguments, chanin_make joins
// the bus, and chanin_input then brings events to chanin_deliver, which filters and sends. On the
// output side the right inlets store data and channel, while the left one sends through
// chanout_send. The tables s_in and s_out, indexed by kind, hold what differs between the objects,
// and Shared gives both sides the same port handling.
struct t_chanin {
    t_object ob;
    // Null means events from every port pass, unless iface is set; then the port is asked for at
    // the next event.
    t_sysmidi_port *port;
    // Counted across ports: channel 3 on a port with offset 16 is stored as 19.
    t_int64 channel;
    t_outlet *left;
    t_outlet *middle;
    // Made when no usable channel was given; null means the object filters by channel instead.
    t_outlet *chanout;
    char enabled;
    char abbrev;
    // Set for polyin and ctlin, whose first data value (key or controller) belongs in the middle
    // outlet; notein has its first value on the left.
    char numinmiddle;
    // Number the first data value must equal, or negative to let all of them through.
    t_int64 match;
    t_object *iface;
    t_through *bus;
    t_scheduler *sched;
    int kind;
};

struct InClass {
    const char *name;
    Bus bus;
    const char *outAssist[3]; // left, middle (or channel), channel
    t_class *cls;
};

// Rows must stay in the order of InKind, because kind is used as the index. The class pointer is
// filled in once registration succeeds.
InClass s_in[kInCount] = {
    {"notein", kBusNotein, {" Pitch", " Velocity", " MIDI Channel"}, nullptr},
    {"polyin", kBusPolyin, {" Key Pressure", " Key Number", " MIDI Channel"}, nullptr},
    {"ctlin", kBusCtlin, {" Controller Value", " Controller Number", " MIDI Channel"}, nullptr},
    {"pgmin", kBusPgmin, {" Program Change", " MIDI Channel", nullptr}, nullptr},
    {"touchin", kBusTouchin, {" After Touch", " MIDI Channel", nullptr}, nullptr},
    {"bendin", kBusBendin, {" Pitch Bend Amount", " MIDI Channel", nullptr}, nullptr},
};

t_chanin *chanin_make(int kind, t_int64 port, t_int64 channel, long abbrev, long found, bool twovalues)
{
    auto *x = static_cast<t_chanin *>(object_alloc(s_in[kind].cls));
    if (!x)
        return nullptr;
    x->kind = kind;
    sysmidi_openports();
    x->iface = deviceInterface(&x->ob);
    x->port = nullptr;
    long inchans = sysmidi_inchans();
    if (!x->iface && found) {
        x->port = sysmidi_idtoport(port, 1);
        // A channel given with a port is folded into that port's block of 16: channel 18 with
        // offset 32 becomes ((18 - 1) % 16) + 32 + 1 = 34. Without a valid channel or port it
        // becomes 0, which means all channels.
        if (channel >= 1 && channel <= inchans && x->port)
            channel = ((channel - 1) % 16) + x->port->p_offset + 1;
        else
            channel = 0;
    }
    x->channel = channel;
    x->enabled = 1;
    x->match = -1;
    x->chanout = x->middle = nullptr;
    // Outlets are made right to left: channel, middle, left. Which ones exist is settled here for
    // the object's whole life.
    if (channel <= 0 || channel > inchans)
        x->chanout = intout(x);
    if (twovalues)
        x->middle = intout(x);
    x->left = intout(x);
    x->abbrev = char(abbrev);
    x->numinmiddle = 0;
    // Joined last, once the outlets and filters that delivery reads are in place. The scheduler
    // recorded here is needed again by chanin_free.
    x->bus = joinBus(s_in[kind].bus, &x->ob, &x->sched);
    return x;
}

template <int K>
void *onevalue_make(t_int64 port, long number1, long, short, long abbrev, long found)
{
    return chanin_make(K, port, number1, abbrev, found, false);
}

void *notein_make(t_int64 port, long number1, long, short, long abbrev, long found)
{
    return chanin_make(kNotein, port, number1, abbrev, found, true);
}

// ctlin and polyin: number1 filters the controller or key, number2 is the channel.
template <int K>
void *filtered_make(t_int64 port, long number1, long number2, short rest, long abbrev, long found)
{
    bool two = false;
    t_int64 match;
    // Plain 0 with a zero rest counts as no number given, so 128 is the way to ask for number 0.
    // For example 7 filters on 7 with no middle outlet, 128 filters on 0, and 200 filters nothing
    // and adds the middle outlet.
    if (number1 == 128)
        match = 0;
    else if (number1 < 0 || number1 > 127 || (number1 == 0 && rest == 0)) {
        two = true;
        match = -1;
    } else
        match = number1;
    t_chanin *x = chanin_make(K, port, number2, abbrev, found, two);
    if (x) {
        x->match = match;
        x->numinmiddle = 1;
    }
    return x;
}

template <int K>
void *chanin_new(symbol *, long ac, t_atom *av)
{
    // Same order as InKind, since K picks the maker.
    static const t_midimaker kMakers[kInCount] = {notein_make,       filtered_make<kPolyin>,  filtered_make<kCtlin>,
                                                  onevalue_make<kPgmin>, onevalue_make<kTouchin>, onevalue_make<kBendin>};
    return getmidiargs(kMakers[K], 1, s_in[K].name, ac, av);
}

void chanin_free(t_chanin *x) { leaveBus(x->bus, x->sched, &x->ob); }

void chanin_deliver(t_chanin *x, long ac, t_atom *av)
{
    if (!x->enabled)
        return;
    // The interface may not have had a port earlier, so it is asked again at each event until it
    // gives one.
    if (x->iface && !x->port)
        x->port = askPort(x->iface, true);
    auto *port = static_cast<t_sysmidi_port *>(atom_getobj(av));
    // The atoms are port, first value, an optional second value, channel. Four atoms mean two data
    // values, and the channel moves from index 2 to 3.
    bool two = ac >= 4;
    t_atom_long first = atom_getlong(av + 1);
    t_atom_long second = two ? atom_getlong(av + 2) : 0;
    t_atom_long channel = atom_getlong(av + (two ? 3 : 2));
    if (x->port) {
        if (port != x->port)
            return;
        // From here the channel is relative to the port: 19 with offset 16 becomes 3. Without a
        // port it stays counted across ports, which is why the test below has two forms.
        channel -= x->port->p_offset;
    }
    // Tested before anything is sent, so a rejected event leaves the channel outlet silent too.
    if (two && x->match >= 0 && first != x->match)
        return;
    // The channel goes out first and the left outlet last, so receivers have the other values by
    // the time the left one arrives.
    if (x->chanout)
        outlet_int(x->chanout, channel);
    else if (x->port ? channel != ((x->channel - 1) % 16) + 1 : channel != x->channel)
        return;
    if (!two) {
        // Program numbers are shown from 1: data byte 0 comes out as 1 and 127 as 128.
        outlet_int(x->left, x->kind == kPgmin ? first + 1 : first);
    } else if (x->match >= 0) {
        outlet_int(x->left, second);
    } else if (x->numinmiddle) {
        if (x->middle)
            outlet_int(x->middle, first);
        outlet_int(x->left, second);
    } else {
        if (x->middle)
            outlet_int(x->middle, second);
        outlet_int(x->left, first);
    }
}

void chanin_input(t_chanin *x, symbol *, long ac, t_atom *av)
{
    // chanin_deliver reads at least the atoms 0 to 2 without checking them itself.
    if (ac < 3)
        return;
    eventcontext_begin(EVENTCONTEXT_CLASS_MIDI, EVENTCONTEXT_VARIANT_NONE, nullptr, &x->ob);
    // Kept as a separate function so that its many early returns still come back here and the
    // event context is closed.
    chanin_deliver(x, ac, av);
    eventcontext_end();
}

// Changes the filter but not the outlets. A ctlin made with a controller number has no middle
// outlet, so after "set -1" it lets every controller through and sends just the value, with the
// number dropped.
void chanin_set(t_chanin *x, t_atom_long n) { x->match = n; }

void chanin_assist(t_chanin *x, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET) {
        assistCopy(dst, " port Message Sets MIDI Input Port/Device");
        return;
    }
    const InClass &c = s_in[x->kind];
    // A ctlin made with controller 7 and no channel has two outlets, value and channel, so index 1
    // is the channel and not the table's middle text.
    if (arg == 1 && (x->kind == kPolyin || x->kind == kCtlin) && x->chanout && x->match >= 0) {
        assistCopy(dst, " MIDI Channel");
        return;
    }
    if (arg >= 0 && arg < 3 && c.outAssist[arg])
        assistCopy(dst, c.outAssist[arg]);
}

// ---- Outputs ----

enum OutKind { kNoteout, kPolyout, kCtlout, kPgmout, kTouchout, kBendout, kOutCount };

struct t_chanout {
    t_object ob;
    // Full status byte, kind plus channel; refreshed by chanout_setchannel.
    t_int16 status;
    // The stored data byte that goes out along with the value from the left inlet.
    t_int16 data;
    t_sysmidi_port *port;
    // Set when the port was named or picked; while it is 0 the port follows the channel.
    t_int16 portchosen;
    t_int16 channel;
    char enabled;
    unsigned char statusbase;
    char length;
    // Nonzero when the left inlet's value is the second data byte, as for ctlout, where the
    // controller number goes first.
    char valuesecond;
    char abbrev;
    t_object *iface;
    int kind;
    int inlets;
};

struct OutClass {
    const char *name;
    unsigned char statusbase;
    char length;
    char valuesecond;
    int inlets;
    const char *inAssist[3];
    t_class *cls;
};

// Rows must stay in the order of OutKind. The length counts the status byte, so 3 means two data
// bytes and 2 means one.
OutClass s_out[kOutCount] = {
    {"noteout", 0x90, 3, 0, 3, {" Pitch", " Velocity (0 for Note-off)", " MIDI Channel"}, nullptr},
    {"polyout", 0xA0, 3, 1, 3, {" Key Pressure", " Key Number", " MIDI Channel"}, nullptr},
    {"ctlout", 0xB0, 3, 1, 3, {" Controller Value", " Controller Number", " MIDI Channel"}, nullptr},
    {"pgmout", 0xC0, 2, 0, 2, {" Program Change", " MIDI Channel", nullptr}, nullptr},
    {"touchout", 0xD0, 2, 0, 2, {" After Touch", " MIDI Channel", nullptr}, nullptr},
    {"bendout", 0xE0, 3, 1, 2, {" Pitch Bend Amount", " MIDI Channel", nullptr}, nullptr},
};

long clamp7(t_atom_long v) { return v < 0 ? 0 : v > 127 ? 127 : long(v); }

// Rounds down to the start of a block of 16 channels: channel 16 gives offset 0 and channel 18
// gives offset 16.
t_sysmidi_port *groupPort(const t_chanout *x) { return sysmidi_offsettoport((x->channel - 1) & ~15, 0); }

void chanout_setchannel(t_chanout *x, t_atom_long v)
{
    long outchans = sysmidi_outchans();
    // Limited to 1 up to the number of output channels. With no output channels the upper limit is
    // 0, which the next test lifts back to 1.
    x->channel = t_int16(v <= 1 ? 1 : (v < outchans ? v : outchans));
    if (x->channel < 1)
        x->channel = 1;
    // The low four bits carry the channel within its port: noteout on channel 18 gives 0x90 + 17 %
    // 16 = 0x91.
    x->status = t_int16(x->statusbase + ((x->channel - 1) % 16));
    if (!x->portchosen && !x->iface)
        x->port = groupPort(x);
}

void chanout_setdata(t_chanout *x, t_atom_long v) { x->data = t_int16(clamp7(v)); }

t_chanout *chanout_make(int kind, t_int64 port, long channel, long abbrev, long found, long data)
{
    auto *x = static_cast<t_chanout *>(object_alloc(s_out[kind].cls));
    if (!x)
        return nullptr;
    const OutClass &c = s_out[kind];
    x->kind = kind;
    sysmidi_openports();
    x->iface = deviceInterface(&x->ob);
    x->port = nullptr;
    x->portchosen = 0;
    if (!x->iface) {
        // Stays set even when the id finds no port; chanout_send then falls back to the port the
        // channel implies.
        x->portchosen = found ? 1 : 0;
        if (found)
            x->port = sysmidi_idtoport(port, 0);
    }
    x->enabled = 1;
    x->length = c.length;
    x->statusbase = c.statusbase;
    x->valuesecond = c.valuesecond;
    x->data = t_int16(clamp7(data));
    x->inlets = c.inlets;
    if (c.inlets == 3) {
        // Inlets are made right to left, so the higher number comes first.
        intin(x, 2);
        intin(x, 1);
    } else {
        intin(x, 1);
    }
    // Must follow the lines that set statusbase, portchosen and iface, because it reads all three.
    chanout_setchannel(x, channel);
    x->abbrev = char(abbrev);
    return x;
}

template <int K>
void *chanout_make_t(t_int64 port, long number1, long number2, short rest, long abbrev, long found)
{
    switch (K) {
    case kPolyout: return chanout_make(K, port, number2, abbrev, found, number1);
    case kCtlout:
        // A controller of 0 with a zero rest counts as not given and becomes controller 1.
        return chanout_make(K, port, number2, abbrev, found, (number1 == 0 && rest == 0) ? 1 : number1);
    default: return chanout_make(K, port, number1, abbrev, found, 0);
    }
}

template <int K>
void *chanout_new(symbol *, long ac, t_atom *av)
{
    return getmidiargs(chanout_make_t<K>, 0, s_out[K].name, ac, av);
}

void chanout_send(t_chanout *x, t_atom_long v)
{
    if (!x->enabled)
        return;
    if (x->iface && !x->port)
        x->port = askPort(x->iface, false);
    long value = clamp7(v);
    if (!x->port && !x->iface)
        x->port = groupPort(x);
    if (!x->port)
        return;
    // For ctlout with controller 7 stored, the value 100 is sent as 7, 100. For noteout with
    // velocity 64 stored, pitch 60 is sent as 60, 64. The stored byte of bendout stays 0, so 64 is
    // sent as 0, 64.
    long first = x->valuesecond ? x->data : value;
    long second = x->valuesecond ? value : x->data;
    sysmidi_sendbytes(x->port, x->length, x->status, first, second);
}

// Programs are counted from 1 here, as in pgmin: 1 sends 0 and 128 sends 127. An input of 0
// becomes -1, which the clamp turns into 0.
void chanout_int(t_chanout *x, t_atom_long v) { chanout_send(x, x->kind == kPgmout ? v - 1 : v); }
void chanout_float(t_chanout *x, double f) { chanout_int(x, kiv::floatToLong(f)); }

void chanout_in1(t_chanout *x, t_atom_long v)
{
    // With two inlets the right one is the channel; with three, the middle one is the data byte.
    if (x->inlets == 3)
        chanout_setdata(x, v);
    else
        chanout_setchannel(x, v);
}

void chanout_in2(t_chanout *x, t_atom_long v) { chanout_setchannel(x, v); }

void chanout_assist(t_chanout *x, void *, long msg, long arg, char *dst)
{
    const OutClass &c = s_out[x->kind];
    if (msg == ASSIST_INLET && arg >= 0 && arg < 3 && c.inAssist[arg])
        assistCopy(dst, c.inAssist[arg]);
}

// ---- Messages both directions share ----

template <typename T, bool In>
struct Shared {
    static void enable(T *x, t_atom_long n) { x->enabled = n ? 1 : 0; }

    static void take(T *x, t_sysmidi_port *p, long abbrev)
    {
        x->port = p;
        x->abbrev = char(abbrev);
        if constexpr (!In)
            x->portchosen = 1;
    }

    // A name that does not parse, or an id without a port, leaves the current port as it is. With
    // an interface the message is ignored.
    static void port(T *x, symbol *s)
    {
        if (x->iface || !s)
            return;
        long abbrev = 0, found = 0;
        t_int64 id = sysmidi_parseport(s, In, &abbrev, &found);
        if (!found)
            return;
        if (t_sysmidi_port *p = sysmidi_idtoport(id, In))
            take(x, p, abbrev);
    }

    static void anything(T *x, symbol *s, long, t_atom *) { port(x, s); }

    static void choose(T *x, t_sysmidi_port *p)
    {
        x->port = p;
        if constexpr (!In) {
            // Choosing no port gives an output back to its channel, while an input then hears
            // every port.
            x->portchosen = p ? 1 : 0;
            if (!p)
                x->port = groupPort(x);
        }
    }

    static void dblclick(T *x)
    {
        if (x->iface)
            return;
        t_sysmidi_port *p = x->port;
        long chosen = In ? sysmidi_inputdialog(gensym(s_in[0].name), 0, &p)
                         : sysmidi_outputdialog(gensym(s_out[0].name), 0, &p);
        if (chosen)
            choose(x, p);
    }

    static void portdeleted(T *x, t_sysmidi_port *port)
    {
        if (!port || port != x->port)
            return;
        x->port = nullptr;
        // Picks a substitute using the stored abbreviation. With an interface the port stays null,
        // so the next event or send asks the interface again.
        if (!x->iface)
            x->port = rechoose(x->abbrev, In);
    }

    static void enumerate(T *x, long *count, char ***items)
    {
        if (!x->iface)
            sysmidi_listportitems(0, x->port, In, count, items);
    }

    static void itemchosen(T *x, long item)
    {
        t_sysmidi_port *p = x->port;
        if (sysmidi_portmenu_choose(0, item, In, &p))
            choose(x, p);
    }

    static void add(t_class *c)
    {
        class_addmethod(c, as_method(enable), "enable", A_LONG, 0);
        class_addmethod(c, as_method(port), "port", A_SYM, 0);
        class_addmethod(c, as_method(anything), "anything", A_GIMME, 0);
        class_addmethod(c, as_method(dblclick), "dblclick", A_CANT, 0);
        class_addmethod(c, as_method(portdeleted), In ? "inportdeleted" : "outportdeleted", A_CANT, 0);
        class_addmethod(c, as_method(enumerate), "objectspecific_enumerate", A_CANT, 0);
        class_addmethod(c, as_method(itemchosen), "objectspecific_itemchosen", A_CANT, 0);
        class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    }
};

bool registerClass(t_class *c)
{
    if (class_register(CLASS_BOX, c) == KERNEL_ERR_NONE)
        return true;
    // The class pointer in the table is then left null, so objects cannot be made from a freed
    // class and a later call may try again.
    class_free(c);
    return false;
}

template <int K>
void in_initclass()
{
    InClass &ic = s_in[K];
    if (ic.cls)
        return;
    // Whichever input class comes up first asks for all six buses, not just its own.
    for (Bus b : {kBusNotein, kBusPolyin, kBusCtlin, kBusBendin, kBusTouchin, kBusPgmin})
        classBus(b);
    t_class *c = class_new(ic.name, as_method(chanin_new<K>), as_method(chanin_free), long(sizeof(t_chanin)),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(chanin_input), "input", A_GIMME, 0);
    class_addmethod(c, as_method(chanin_assist), "assist", A_CANT, 0);
    // Only ctlin can change its number later; polyin keeps the one it was made with.
    if (K == kCtlin)
        class_addmethod(c, as_method(chanin_set), "set", A_LONG, 0);
    Shared<t_chanin, true>::add(c);
    if (registerClass(c))
        ic.cls = c;
}

template <int K>
void out_initclass()
{
    OutClass &oc = s_out[K];
    if (oc.cls)
        return;
    t_class *c = class_new(oc.name, as_method(chanout_new<K>), nullptr, long(sizeof(t_chanout)), nullptr, A_GIMME,
                           0);
    if (!c)
        return;
    class_addmethod(c, as_method(chanout_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(chanout_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(chanout_in1), "in1", A_LONG, 0);
    // Matches chanout_make, which makes the third inlet under the same condition.
    if (oc.inlets == 3)
        class_addmethod(c, as_method(chanout_in2), "in2", A_LONG, 0);
    class_addmethod(c, as_method(chanout_assist), "assist", A_CANT, 0);
    Shared<t_chanout, false>::add(c);
    if (registerClass(c))
        oc.cls = c;
}

} // namespace

extern "C" {
void notein_initclass(void) { in_initclass<kNotein>(); }
void polyin_initclass(void) { in_initclass<kPolyin>(); }
void ctlin_initclass(void) { in_initclass<kCtlin>(); }
void pgmin_initclass(void) { in_initclass<kPgmin>(); }
void touchin_initclass(void) { in_initclass<kTouchin>(); }
void bendin_initclass(void) { in_initclass<kBendin>(); }
void noteout_initclass(void) { out_initclass<kNoteout>(); }
void polyout_initclass(void) { out_initclass<kPolyout>(); }
void ctlout_initclass(void) { out_initclass<kCtlout>(); }
void pgmout_initclass(void) { out_initclass<kPgmout>(); }
void touchout_initclass(void) { out_initclass<kTouchout>(); }
void bendout_initclass(void) { out_initclass<kBendout>(); }
}
