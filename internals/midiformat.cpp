// midiformat: note, pressure, controller, program, after-touch and bend values
// in, MIDI bytes out. Each inlet hands its message on under its own selector.
#include "core/kernel/objsys_internal.h"
#include "internals/lists_internal.h"
#include "internals/numbers_util.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/midifmt.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::lists::atomLong;
using kiv::numbers::assistText;
using kiv::objsys::as_method;

namespace {

// Turns values on seven inlets into MIDI bytes, sent one int at a time out of a single outlet.
// midiformat_new gives each inlet its own selector, "in1" to "in7", and a method answers each one.
// The first six send a status byte followed by data; the last calls setChannel, which works out
// all six status bytes in advance, so a new channel counts from the next message on.
t_class *s_midiformat_class = nullptr;

t_outlet *out(t_midiformat *x) { return static_cast<t_outlet *>(x->m_out); }

// Channel numbers wrap into 1..16; 0 and negatives wrap too (0 is channel 16)
// so that the status byte never leaves its message kind.
t_atom_long channelOf(t_atom_long ch)
{
    // The remainder of a negative number is negative in C++, hence the correction: channel 17
    // gives 0, and channel 0 gives -1 and then 15.
    t_atom_long c = (ch - 1) % 16;
    return c < 0 ? c + 16 : c;
}

// Expects c in 0 to 15; a larger one would spill into the next message kind, as 0x90 + 16 is 0xA0.
// With c = 2 a note starts with 0x92.
void setChannel(t_midiformat *x, t_atom_long c)
{
    x->m_poly = 0xA0 + c;
    x->m_note = 0x90 + c;
    x->m_ctl = 0xB0 + c;
    x->m_pgm = 0xC0 + c;
    x->m_touch = 0xD0 + c;
    x->m_bend = 0xE0 + c;
}

void sendPair(t_midiformat *x, t_atom_long status, long ac, const t_atom *av)
{
    // A lone number sends nothing, since a status byte without both data bytes would be an
    // incomplete message. Items after the second are ignored.
    if (ac < 2 || !av)
        return;
    // A float is truncated; anything that is not a number counts as 0.
    t_atom_long a = atomLong(&av[0]);
    // Both values are read before the first byte leaves, so nothing the outlet sets off can alter
    // them halfway.
    t_atom_long b = atomLong(&av[1]);
    outlet_int(out(x), status);
    outlet_int(out(x), a);
    outlet_int(out(x), b);
}

void midiformat_in1(t_midiformat *x, symbol *, long ac, t_atom *av) { sendPair(x, x->m_note, ac, av); }
void midiformat_in2(t_midiformat *x, symbol *, long ac, t_atom *av) { sendPair(x, x->m_poly, ac, av); }
void midiformat_in3(t_midiformat *x, symbol *, long ac, t_atom *av) { sendPair(x, x->m_ctl, ac, av); }

void midiformat_in4(t_midiformat *x, t_atom_long n)
{
    outlet_int(out(x), x->m_pgm);
    // Passed on as it came, with neither a limit nor a shift: 5 is sent as 5.
    outlet_int(out(x), n);
}

void midiformat_in5(t_midiformat *x, t_atom_long n)
{
    outlet_int(out(x), x->m_touch);
    outlet_int(out(x), n);
}

void midiformat_in6(t_midiformat *x, t_atom_long v)
{
    outlet_int(out(x), x->m_bend);
    // Two data bytes follow the status, the low one first. A value of 100 sends 2 * 100 - 128 = 72
    // and then 100; 65 or less sends 0 first.
    outlet_int(out(x), v > 65 ? 2 * v - 128 : 0);
    outlet_int(out(x), v);
}

void midiformat_in7(t_midiformat *x, t_atom_long ch) { setChannel(x, channelOf(ch)); }

void midiformat_inletinfo(t_midiformat *, void *, long index, char *result)
{
    // Marks the channel inlet, the only one that stores its value without sending.
    if (result && index == 6)
        *result = 1;
}

void midiformat_assist(t_midiformat *, void *, long msg, long arg, char *dst)
{
    static const char *const ins[7] = {" Note-on or Note-off (list: Pitch, Velocity)",
                                       " Poly Key Pressure (list: Key, Value)",
                                       " Control Change (list: Controller Number, Value)",
                                       " Program Change",
                                       " After Touch",
                                       " Pitch Bend",
                                       " Set MIDI Channel"};
    if (msg == ASSIST_INLET)
        assistText(dst, arg >= 0 && arg < 7 ? ins[arg] : "");
    else
        assistText(dst, " MIDI Message Output");
}

void *midiformat_new(t_atom_long ch)
{
    auto *x = static_cast<t_midiformat *>(object_alloc(s_midiformat_class));
    if (!x)
        return nullptr;
    // No argument arrives as 0 and means channel 1 here, whereas a 0 sent to the last inlet wraps
    // to channel 16.
    setChannel(x, ch == 0 ? 0 : channelOf(ch));
    // Right to left, so that "in1" ends up leftmost.
    static const char *const sel[7] = {"in1", "in2", "in3", "in4", "in5", "in6", "in7"};
    // The first three inlets take lists because their messages need two numbers; the others take a
    // single int.
    for (int k = 6; k >= 0; --k)
        inlet4(x, x, k < 3 ? "list" : "int", sel[k]);
    x->m_out = outlet_new(x, "int");
    return x;
}

} // namespace

extern "C" void midiformat_initclass(void)
{
    if (s_midiformat_class)
        return;
    t_class *c = class_new("midiformat", as_method(midiformat_new), nullptr, long(sizeof(t_midiformat)), nullptr,
                           A_DEFLONG, 0);
    if (!c)
        return;
    // The seven inlets are all made in midiformat_new, so a default one would be an extra.
    class_setnoinlet(c);
    class_addmethod(c, as_method(midiformat_in1), "in1", A_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in2), "in2", A_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in3), "in3", A_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in4), "in4", A_LONG, 0);
    class_addmethod(c, as_method(midiformat_in5), "in5", A_LONG, 0);
    class_addmethod(c, as_method(midiformat_in6), "in6", A_LONG, 0);
    class_addmethod(c, as_method(midiformat_in7), "in7", A_LONG, 0);
    class_addmethod(c, as_method(midiformat_inletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(midiformat_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_midiformat_class = c;
}
