// The wrapper's MIDI event buffers (t_midieventbuf, kiv/pluginwrapper.h) and
// their conversion to and from the GUI library's MIDI buffer. Counts and
// capacities come from the caller's memory: every operation reads at most
// capacity events and none when either is negative.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "kiv/pluginwrapper.h"

extern "C" {
t_midieventbuf *midieventbuf_new(long n);
long midieventbuf_append(t_midieventbuf *buf, unsigned char status, unsigned char data1, unsigned char data2,
                         unsigned char byte4);
// Null outside the events in use.
unsigned char *midieventbuf_nth(t_midieventbuf *buf, long i);
long midieventbuf_getnext(t_midieventbuf *buf, long *i, unsigned char **event);
void midieventbuf_clear(t_midieventbuf *buf);
long midieventbuf_isempty(t_midieventbuf *buf);
void midieventbuf_copy(t_midieventbuf *src, t_midieventbuf *dst, long clearsource);
void midieventbuf_free(t_midieventbuf *buf);
}

namespace kiv::pluginwrap {

// The events in use that the buffer can hold: min(count, capacity), 0 when negative.
long midieventbuf_used(const t_midieventbuf *buf);
// Clears midi, then adds every event at sample 0 (2 bytes for program change
// and channel pressure, else 3; the buffer keeps what the status calls for).
void midieventbuf_tojucemidibuffer(const t_midieventbuf *buf, juce::MidiBuffer &midi);
// Count 0, then the first three bytes of each event and a zero, until full.
void midieventbuf_fromjucemidibuffer(t_midieventbuf *buf, const juce::MidiBuffer &midi);

} // namespace kiv::pluginwrap
