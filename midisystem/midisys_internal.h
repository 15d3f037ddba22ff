// Shared between the MIDI system's files.
#pragma once

#include <mutex>
#include <vector>

#include "kiv/midisys.h"

namespace kiv::midisys {

// The one system object.
struct System {
    t_object ob;
    t_int16 inchans;
    t_int16 outchans;
    std::vector<t_mididriver *> drivers;
    std::vector<t_sysmidi_port *> inports;
    std::vector<t_sysmidi_port *> outports;
    bool portsopened;
};

System *system();
// Guards the port lists (not the records): lookups run on the scheduler's
// thread while messages change the lists on the main thread.
std::mutex &listLock();

// Switches a port on or off and tells its driver, which opens or closes the
// device; every switch goes this way.
void enablePort(t_sysmidi_port *port, long value);

// Ring: set up once at start-up; ports removed from the lists never carry
// packets out of it again.
void ringInit();
// Whether no packet waits in the input ring.
bool ringEmpty();
void ringRetire(t_sysmidi_port *port);

void virtualmidi_initclass();

} // namespace kiv::midisys
