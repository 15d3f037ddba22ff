// The "virtual" MIDI driver: loopback pairs of an output and an input port
// of one name; what goes out comes back in as arrival-stamped packets.
#include <atomic>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "midisystem/midisys_internal.h"

using kiv::objsys::as_method;

namespace {

// The driver object handed to the MIDI system. The t_mididriver must stay the first member:
// vm_output receives a pointer to it and casts that back to the whole struct. The open flag gates
// output only; ports can be made while it is false.
struct VirtualDriver {
    t_mididriver d;
    std::atomic<bool> open;
};

t_class *s_class = nullptr;

void vm_output(t_mididriver *d, t_sysmidi_port *port, long count, long b1, long b2, long b3)
{
    auto *x = reinterpret_cast<VirtualDriver *>(d);
    // The partner input is kept in the output's first word; removed ports stay readable.
    auto *in = reinterpret_cast<t_sysmidi_port *>(port->p_data1);
    // Output is dropped without an error until "openports" has run, after "stop", or when either
    // half of the pair is disabled, unlinked or without a driver.
    if (!x->open.load() || !in || !port->p_enabled || !in->p_enabled || !in->p_driver)
        return;
    // The three bytes are filled whatever the count; the count goes along unchanged, so a message
    // of 2 carries a third byte that it does not claim.
    unsigned char bytes[3] = {(unsigned char)b1, (unsigned char)b2, (unsigned char)b3};
    sysmidi_enqbigpacket(in, bytes, count, 1, 0);
}

// Looks each half up by name before making it, so a second call with the same name reuses the
// ports and only renews the link and the letter.
void makePair(VirtualDriver *x, symbol *name, long flags, long letter)
{
    t_sysmidi_port *in = sysmidi_nametoport(name, 1);
    if (!in)
        in = sysmidi_createport(sysmidi_uniqueid(), 0, name, &x->d.d_ob, 1, flags);
    t_sysmidi_port *out = sysmidi_nametoport(name, 0);
    if (!out)
        out = sysmidi_createport(sysmidi_uniqueid(), 0, name, &x->d.d_ob, 0, flags);
    // With either half missing, nothing is linked and no letter is set.
    if (!in || !out)
        return;
    out->p_data1 = reinterpret_cast<t_int64>(in);
    if (letter > 0) {
        in->p_abbrev = out->p_abbrev = t_int16(letter);
        // Letter 1 gives offset 0, letter 2 gives 16.
        in->p_offset = out->p_offset = t_int16(16 * (letter - 1));
    }
}

void vm_info(VirtualDriver *x) { x->d.d_available = 1; }

void vm_setup(VirtualDriver *x, t_object *)
{
    // Enabled and persistent; letters in order so that "a" and "b" work without settings.
    makePair(x, gensym("virtual1"), 1 | 4, 1);
    makePair(x, gensym("virtual2"), 1 | 4, 2);
}

void vm_openports(VirtualDriver *x) { x->open.store(true); }
void vm_stop(VirtualDriver *x) { x->open.store(false); }
void vm_portenable(VirtualDriver *, t_sysmidi_port *, long) {}
void vm_setupdialog(VirtualDriver *) {}
void vm_saveprefs(VirtualDriver *, symbol *, void *) {}

// Serves both "createinport" and "createoutport", so asking for one direction yields the whole
// pair. Letter 0 leaves abbreviation and offset as they are.
void vm_create(VirtualDriver *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && atom_gettype(av) == A_SYM)
        makePair(x, atom_getsym(av), 1 | 2 | 4, 0);
}

// Only ports made by a create message may go.
void vm_delete(VirtualDriver *, t_sysmidi_port *port, long, t_int16 *result)
{
    if (result)
        *result = port && port->p_dynamic ? 1 : 0;
}

void *vm_new()
{
    auto *x = static_cast<VirtualDriver *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->d.d_name = gensym("virtual");
    x->d.d_available = 0;
    x->d.d_output = vm_output;
    // object_alloc runs no C++ constructors, so the atomic is constructed in place before its
    // first use.
    new (&x->open) std::atomic<bool>(false);
    return x;
}

} // namespace

namespace kiv::midisys {

void virtualmidi_initclass()
{
    // Registers once; later calls return here because s_class is set after registration.
    if (s_class)
        return;
    t_class *c = class_new("virtualmididriver", nullptr, nullptr, long(sizeof(VirtualDriver)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(vm_info), "mididriverinfo", 0);
    class_addmethod(c, as_method(vm_setup), "setup", A_CANT, 0);
    class_addmethod(c, as_method(vm_openports), "openports", 0);
    class_addmethod(c, as_method(vm_stop), "stop", 0);
    class_addmethod(c, as_method(vm_portenable), "portenable", A_CANT, 0);
    class_addmethod(c, as_method(vm_setupdialog), "setupdialog", 0);
    class_addmethod(c, as_method(vm_saveprefs), "saveprefs", A_CANT, 0);
    class_addmethod(c, as_method(vm_create), "createinport", A_GIMME, 0);
    class_addmethod(c, as_method(vm_create), "createoutport", A_GIMME, 0);
    class_addmethod(c, as_method(vm_delete), "deleteinport", A_CANT, 0);
    class_addmethod(c, as_method(vm_delete), "deleteoutport", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace kiv::midisys

extern "C" t_object *virtualmidi_new(void)
{
    kiv::midisys::virtualmidi_initclass();
    return static_cast<t_object *>(vm_new());
}
