// Shared between the sequencer's object and its file code.
#pragma once

#include <string>

#include "kiv/seq.h"

namespace kiv::seq {

// Appends an event after the last one (a new block when the last is full).
t_seqevent *addEvent(t_midiseq *x);
// Appends fillers for what delay has above 65535, then the event.
t_seqevent *addTimed(t_midiseq *x, long delay, const unsigned char *bytes);
t_seqevent *lastEvent(t_midiseq *x);
// The deferred "read" and "write".
void readMessage(t_midiseq *x, t_symbol *s);
void writeMessage(t_midiseq *x, t_symbol *s);
// The deferred "dump"; dumpText: each byte as a decimal number followed by a
// space, a line break after every eighth.
void dumpMessage(t_midiseq *x);
std::string dumpText(const std::string &bytes);
// The constructor's file: read when found, silence otherwise.
void readQuietly(t_midiseq *x, const char *name);

} // namespace kiv::seq
