// The wrapper's MIDI event buffers (midieventbuf.h).
#include "parameter/hosting/midieventbuf.h"

#include <algorithm>
#include <cstring>

#include "kiv/sysmem.h"

namespace {

constexpr long kHeaderBytes = long(offsetof(t_midieventbuf, events));
// The events begin at byte 16 of a 24-byte struct, so 8 bytes of events already lie inside it. A
// change of layout stops the build here.
static_assert(kHeaderBytes == 16 && sizeof(t_midieventbuf) == 24);

} // namespace

namespace kiv::pluginwrap {

long midieventbuf_used(const t_midieventbuf *buf)
{
    if (!buf || buf->count <= 0 || buf->capacity <= 0)
        return 0;
    return long(std::min(buf->count, buf->capacity));
}

void midieventbuf_tojucemidibuffer(const t_midieventbuf *buf, juce::MidiBuffer &midi)
{
    midi.clear();
    const long n = midieventbuf_used(buf);
    for (long i = 0; i < n; i++) {
        const unsigned char *e = buf->events + 4 * i;
        // The mask drops the channel and the bit in which 0xC0 and 0xD0 differ: 0xC5 and 0xD2 both
        // give 0xC0, so 2 bytes, while 0x93 gives 0x80, so 3.
        midi.addEvent(e, (e[0] & 0xE0) == 0xC0 ? 2 : 3, 0);
    }
}

void midieventbuf_fromjucemidibuffer(t_midieventbuf *buf, const juce::MidiBuffer &midi)
{
    if (!buf)
        return;
    buf->count = 0;
    for (const juce::MidiMessageMetadata meta : midi) {
        unsigned char b[3] = {0, 0, 0};
        // A longer message, such as system exclusive, is cut to its first three bytes; a shorter
        // one leaves zeros behind it.
        std::memcpy(b, meta.data, size_t(std::clamp(meta.numBytes, 0, 3)));
        if (midieventbuf_append(buf, b[0], b[1], b[2], 0) != 0)
            break;
    }
}

} // namespace kiv::pluginwrap

extern "C" {

t_midieventbuf *midieventbuf_new(long n)
{
    n = std::max(n, 0L);
    // The block holds a little more than capacity tells, since sizeof already includes 8 bytes of
    // events. Cleared memory makes count start at 0.
    const auto bytes = t_ptr_size(sizeof(t_midieventbuf) + 4 * size_t(n));
    auto *buf = reinterpret_cast<t_midieventbuf *>(sysmem_newptrclear(bytes));
    if (buf)
        buf->capacity = n;
    return buf;
}

long midieventbuf_append(t_midieventbuf *buf, unsigned char status, unsigned char data1, unsigned char data2,
                         unsigned char byte4)
{
    // A negative count would put the event in front of the array, so it is refused like a full
    // buffer; nothing is written in either case.
    if (!buf || buf->count < 0 || buf->count >= buf->capacity)
        return -1;
    unsigned char *e = buf->events + 4 * buf->count;
    e[0] = status;
    e[1] = data1;
    e[2] = data2;
    e[3] = byte4;
    buf->count++;
    return 0;
}

unsigned char *midieventbuf_nth(t_midieventbuf *buf, long i)
{
    if (i < 0 || i >= kiv::pluginwrap::midieventbuf_used(buf))
        return nullptr;
    return buf->events + 4 * i;
}

// Start with *i at 0 and call until the result is -1. The index moves on only when an event was
// there, and event may be null to step without reading.
long midieventbuf_getnext(t_midieventbuf *buf, long *i, unsigned char **event)
{
    if (!i || *i < 0 || *i >= kiv::pluginwrap::midieventbuf_used(buf))
        return -1;
    if (event)
        *event = buf->events + 4 * *i;
    ++*i;
    return 0;
}

void midieventbuf_clear(t_midieventbuf *buf)
{
    if (buf)
        buf->count = 0;
}

long midieventbuf_isempty(t_midieventbuf *buf) { return kiv::pluginwrap::midieventbuf_used(buf) == 0; }

void midieventbuf_copy(t_midieventbuf *src, t_midieventbuf *dst, long clearsource)
{
    if (!dst)
        return;
    // Events that do not fit are dropped: 5 events into a capacity of 3 copies 3. A null source
    // counts as empty, and the n > 0 test keeps it from being read.
    const long n = std::min(kiv::pluginwrap::midieventbuf_used(src), long(std::max<t_int64>(dst->capacity, 0)));
    if (n > 0)
        std::memmove(dst->events, src->events, 4 * size_t(n));
    dst->count = n;
    if (clearsource && src)
        src->count = 0;
}

void midieventbuf_free(t_midieventbuf *buf) { sysmem_freeptr(buf); }

} // extern "C"
