// sysexin: the bytes of system-exclusive messages of one input port.
#include "midisystem/midiobj_internal.h"

extern "C" void sysexin_initclass(void)
{
    kiv::midiobj::rawin_initclass("sysexin", kiv::midiobj::kBusSysexin, nullptr);
}
