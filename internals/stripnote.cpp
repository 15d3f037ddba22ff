// stripnote: passes a pitch with its velocity only for note-on (nonzero
// velocity) pairs.
#include "core/kernel/objsys_internal.h"
#include "internals/numbers_util.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/midifmt.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::numbers::assistText;
using kiv::objsys::as_method;

namespace {

// Drops pitches whose stored velocity is zero, so note-offs go no further while other pairs pass
// on. The right inlet only stores a velocity; a pitch at the left triggers the output. Creating an
// object registers the class if that has not happened yet, and this pointer stays null until
// registration is done.
t_class *s_stripnote_class = nullptr;

void stripnote_int(t_stripnote *x, t_atom_long pitch)
{
    // The velocity is kept after output, so later pitches reuse it: with 64 stored, pitch 60 sends
    // 64 and then 60; with 0 stored, it sends nothing.
    if (!x->s_velocity)
        return;
    // Right before left, so a receiver already holds the velocity when the pitch arrives.
    outlet_int(static_cast<t_outlet *>(x->s_right), x->s_velocity);
    outlet_int(reinterpret_cast<t_outlet *>(x->s_ob.o_outlet), pitch);
}

void stripnote_float(t_stripnote *x, double f) { stripnote_int(x, kiv::numbers::toInt(f)); }
void stripnote_in1(t_stripnote *x, t_atom_long v) { x->s_velocity = v; }
void stripnote_ft1(t_stripnote *x, double f) { x->s_velocity = kiv::numbers::toInt(f); }

void stripnote_assist(t_stripnote *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " Pitch (from notein Left Outlet)" : " Velocity (from notein Velocity Outlet)");
    else
        assistText(dst, arg == 0 ? " Pitch" : " Velocity if Note-on Message");
}

} // namespace

extern "C" {

void *stripnote_new(void)
{
    if (!s_stripnote_class)
        stripnote_initclass();
    if (!s_stripnote_class)
        return nullptr;
    auto *x = static_cast<t_stripnote *>(object_alloc(s_stripnote_class));
    if (!x)
        return nullptr;
    x->s_velocity = 0;
    intin(x, 1);
    // Outlets are added from right to left, so the right one comes first and the left one is
    // reached through s_ob.o_outlet.
    x->s_right = outlet_new(x, "int");
    outlet_new(x, "int");
    return x;
}

void stripnote_initclass(void)
{
    if (s_stripnote_class)
        return;
    t_class *c = class_new("stripnote", as_method(stripnote_new), nullptr, long(sizeof(t_stripnote)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(stripnote_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(stripnote_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(stripnote_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(stripnote_ft1), "ft1", A_FLOAT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(stripnote_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_stripnote_class = c;
}

} // extern "C"
