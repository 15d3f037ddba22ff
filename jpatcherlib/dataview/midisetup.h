// The MIDI Setup window: a locked patcher holding one "deviceviewer" box
// that lists the MIDI system's ports and edits their switches, letters and
// channel offsets in place. The MIDI system opens and redraws it.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Registers "devdisplay", "deviceviewer" and "midisetup" (once).
void midisetup_initclass(void);
// Makes the window on first use and brings it to the front.
void midisetup_show(void);
// Redraws the port list when the window is open; nothing otherwise.
void midisetup_invalidate(void);

KIV_END_C

namespace kiv::midisetup {

// The open window's patcher and its viewer box, or null (for tests and the
// MIDI system's own checks).
t_object *windowPatcher();
t_object *viewerBox();
// The viewer box's data view, or null.
t_object *viewerDataView();

} // namespace kiv::midisetup
