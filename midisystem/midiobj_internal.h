// Shared by the MIDI port objects: class buses, the device context and
// re-choosing a port.
#pragma once

#include "kiv/midiobj.h"
#include "kiv/through.h"

namespace kiv::midiobj {

enum Bus {
    kBusRtin,
    kBusMidiin,
    kBusSysexin,
    kBusNotein,
    kBusPolyin,
    kBusCtlin,
    kBusBendin,
    kBusTouchin,
    kBusPgmin,
    kBusCount
};

// Makes the bus on first use and keeps it for the rest of the run.
t_through *classBus(Bus which);
// The bus that an object of that class joins (one more reference).
t_through *joinBus(Bus which, t_object *x, t_scheduler **sched);
void leaveBus(t_through *bus, t_scheduler *sched, t_object *x);

// The workstation's interface object when x's patcher runs as a device.
t_object *deviceInterface(t_object *x);
// Asks the interface for its port ("midiinport" / "midioutport").
t_sysmidi_port *askPort(t_object *iface, bool input);
// A port gone: the first port with the letter, else the first port.
t_sysmidi_port *rechoose(long abbrev, bool input);

// The box under construction, for constructor errors.
void *boxBeingMade();

// Assistance text into dst (ASSIST_STRING_MAX bytes).
void assistCopy(char *dst, const char *text);

} // namespace kiv::midiobj

namespace kiv::midiobj {

// Sets up one raw input class (midiin, rtin, sysexin share the record).
void rawin_initclass(const char *name, Bus bus, const char *outletAssist);

} // namespace kiv::midiobj
