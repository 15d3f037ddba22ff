// midiparse: a stream of MIDI bytes in, note, pressure, controller, program,
// after-touch, bend and channel values out. Running status is honoured.
#include "core/kernel/objsys_internal.h"
#include "internals/numbers_util.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/midifmt.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::numbers::assistText;
using kiv::numbers::toInt;
using kiv::objsys::as_method;

namespace {

// Reassembles channel messages from single bytes and sends their values, with the channel, to the
// outlets whose indices are listed here. A byte of 128 or more becomes the current status, and
// smaller ones are data bytes read according to it. Two-byte messages hold their first data byte
// in p_data, where -1 means none is waiting. The status survives a finished message, so further
// data bytes can form another one without repeating it. The indices must match the order of p_out
// and of the assist texts.
enum { OUT_NOTE, OUT_POLY, OUT_CTL, OUT_PGM, OUT_TOUCH, OUT_BEND, OUT_CHANNEL };

t_class *s_midiparse_class = nullptr;

t_outlet *out(t_midiparse *x, int k) { return static_cast<t_outlet *>(x->p_out[k]); }

// The channel goes out before the pair, so a receiver already knows it when the list arrives.
void sendPair(t_midiparse *x, int k, t_atom_long channel, t_atom_long a, t_atom_long b)
{
    outlet_int(out(x, OUT_CHANNEL), channel);
    t_atom pair[2];
    atom_setlong(&pair[0], a);
    atom_setlong(&pair[1], b);
    outlet_list(out(x, k), nullptr, 2, pair);
}

void sendOne(t_midiparse *x, int k, t_atom_long channel, t_atom_long v)
{
    outlet_int(out(x, OUT_CHANNEL), channel);
    outlet_int(out(x, k), v);
}

void midiparse_int(t_midiparse *x, t_atom_long b)
{
    if (b >= 128) {
        // A new status also drops a half-received message: its data byte
        // must not pair with the next message's bytes.
        x->p_status = b;
        x->p_data = -1;
        return;
    }
    // Data bytes are dropped before the first status (-1) and after a status above 0xEF, until a
    // channel status comes.
    if (x->p_status < 0x80 || x->p_status > 0xEF)
        return;
    // The low four bits count channels from 0 and the outlet counts from 1: status 147 (0x93)
    // gives 3 + 1 = 4.
    t_atom_long channel = (x->p_status & 15) + 1;
    switch (x->p_status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0: {
        if (x->p_data < 0) {
            x->p_data = b;
            return;
        }
        t_atom_long first = x->p_data;
        t_atom_long kind = x->p_status & 0xF0;
        // Cleared before sending, so the next data byte starts a new pair. The status is kept: 144
        // 60 100 62 90 sends the pairs 60 100 and 62 90.
        x->p_data = -1;
        int k = kind == 0xA0 ? OUT_POLY : kind == 0xB0 ? OUT_CTL : OUT_NOTE;
        // Note-off leaves as velocity 0, whatever its release velocity: 128 60 64 sends 60 0.
        sendPair(x, k, channel, first, kind == 0x80 ? 0 : b);
        break;
    }
    case 0xC0:
        sendOne(x, OUT_PGM, channel, b);
        break;
    case 0xD0:
        sendOne(x, OUT_TOUCH, channel, b);
        break;
    case 0xE0:
        if (x->p_data < 0) {
            // The 1 is a mark that the first byte has come, not its value: 224 5 64 sends bend 64
            // on channel 1.
            x->p_data = 1; // the least significant byte is dropped
            return;
        }
        x->p_data = -1;
        sendOne(x, OUT_BEND, channel, b);
        break;
    }
}

void midiparse_float(t_midiparse *x, double f) { midiparse_int(x, toInt(f)); }

// Forgets the status as well as a waiting byte, so data bytes are ignored until a new status
// arrives.
void midiparse_bang(t_midiparse *x)
{
    x->p_status = -1;
    x->p_data = -1;
}

void midiparse_assist(t_midiparse *, void *, long msg, long arg, char *dst)
{
    static const char *const outs[7] = {"Note-on and Note-off (list: Pitch, Velocity)",
                                        "Poly Key Pressure (list: Key, Value)",
                                        "Control Change (list: Controller Number, Value)",
                                        "Program Change",
                                        "Aftertouch",
                                        "Pitch Bend",
                                        "MIDI Channel"};
    if (msg == ASSIST_INLET)
        assistText(dst, " MIDI Message Input");
    else
        assistText(dst, arg >= 0 && arg < 7 ? outs[arg] : "");
}

void *midiparse_new(void)
{
    auto *x = static_cast<t_midiparse *>(object_alloc(s_midiparse_class));
    if (!x)
        return nullptr;
    x->p_status = -1;
    x->p_data = -1;
    static const char *const types[7] = {"list", "list", "list", "int", "int", "int", "int"};
    // Made from the last to the first, so that p_out[0], made last, is the leftmost outlet and
    // agrees with the index given to midiparse_assist.
    for (int k = 6; k >= 0; --k)
        x->p_out[k] = outlet_new(x, types[k]);
    return x;
}

} // namespace

extern "C" void midiparse_initclass(void)
{
    if (s_midiparse_class)
        return;
    t_class *c = class_new("midiparse", as_method(midiparse_new), nullptr, long(sizeof(t_midiparse)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(midiparse_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(midiparse_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(midiparse_bang), "bang", 0);
    class_addmethod(c, as_method(midiparse_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_midiparse_class = c;
}
