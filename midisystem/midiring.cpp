// The MIDI input ring: drivers append whole packets from their own threads,
// the scheduler's poll takes them out. Writers never pass the reader: what
// does not fit is dropped and counted.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "core/kernel/schedpoll_internal.h"
#include "kiv/post.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "midisystem/midisys_internal.h"

namespace kiv::midisys {
namespace {

constexpr t_int64 kCap = SYSMIDI_RING_CAPACITY;
constexpr t_int64 kStorage = SYSMIDI_RING_CAPACITY + SYSMIDI_RING_MARGIN;
constexpr t_int64 kHeader = 17;     // port, flags, length
constexpr t_int64 kTimeField = 8;
// A record that sends the reader back to the start of the ring.
constexpr unsigned char kWrapFlag = 0x40;

struct Ring {
    std::mutex lock;  // the MIDI lock
    t_int64 read = 0;
    t_int64 write = 0;
    // Zeroed by the system: pages the ring never reaches are never touched.
    std::unique_ptr<unsigned char, decltype(&std::free)> bytes{nullptr, &std::free};
    std::unordered_set<t_sysmidi_port *> retired;
};

Ring &ring()
{
    static Ring *r = new Ring;  // drivers may still call in during exit
    return *r;
}

std::atomic<t_int64> s_dropped{0};

void putHeader(unsigned char *at, t_sysmidi_port *port, unsigned char flags, t_int64 n)
{
    std::memcpy(at, &port, 8);
    at[8] = flags;
    std::memcpy(at + 9, &n, 8);
}

} // namespace

void ringInit()
{
    Ring &r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.bytes)
        r.bytes.reset(static_cast<unsigned char *>(std::calloc(size_t(kStorage), 1)));
    r.read = r.write = 0;
}

bool ringEmpty()
{
    Ring &r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    return !r.bytes || r.read == r.write;
}

void ringRetire(t_sysmidi_port *port)
{
    Ring &r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    r.retired.insert(port);
}

} // namespace kiv::midisys

using namespace kiv::midisys;

extern "C" {

void sysmidi_enqbigpacket(t_sysmidi_port *port, const unsigned char *bytes, t_int64 length, long now, double time)
{
    if (!port || length < 0 || (length > 0 && !bytes))
        return;
    const t_int64 size = kHeader + (now ? 0 : kTimeField) + length;
    Ring &r = ring();
    std::unique_lock<std::mutex> g(r.lock);
    if (!r.bytes || r.retired.count(port) || size >= kCap) {
        s_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    t_int64 at = r.write;
    bool wrapFirst = false;
    // Positions equal mean empty, so the writer stops one byte short of the reader.
    if (r.write >= r.read) {
        if (r.write + size <= kStorage) {
            t_int64 end = r.write + size;
            if (end >= kCap && r.read == 0) {
                s_dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        } else if (size < r.read) {
            wrapFirst = true;
            at = 0;
        } else {
            s_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } else if (r.write + size >= r.read) {
        s_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    unsigned char *base = r.bytes.get();
    if (wrapFirst)
        putHeader(base + r.write, nullptr, kWrapFlag, 0);  // the write position is below the capacity: room for it
    unsigned char *p = base + at;
    putHeader(p, port, now ? SYSMIDI_PACKET_STAMPED : 0, length);
    p += kHeader;
    if (!now) {
        std::memcpy(p, &time, 8);
        p += 8;
    }
    if (length)
        std::memcpy(p, bytes, size_t(length));
    t_int64 end = at + size;
    r.write = end >= kCap ? 0 : end;
    g.unlock();
    kiv::tick::wake();
}

long sysmidi_rcvpacket(t_sysmidi_port **port, unsigned char **bytes, double *time, long *length)
{
    if (!system())
        return -1;
    // The caller's own copy: writers may overwrite the ring once the lock is released.
    thread_local std::vector<unsigned char> copy;
    t_sysmidi_port *p = nullptr;
    double when = 0;
    t_int64 n = 0;
    bool stamped = false;
    {
        Ring &r = ring();
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.bytes)
            return -1;
        for (;;) {
            if (r.write == r.read)
                return -1;
            const unsigned char *at = r.bytes.get() + r.read;
            std::memcpy(&p, at, 8);
            unsigned char flags = at[8];
            std::memcpy(&n, at + 9, 8);
            if (flags & kWrapFlag) {
                r.read = 0;
                continue;
            }
            t_int64 pos = r.read + kHeader;
            stamped = (flags & SYSMIDI_PACKET_STAMPED) != 0;
            if (!stamped) {
                std::memcpy(&when, r.bytes.get() + pos, 8);
                pos += kTimeField;
            }
            const unsigned char *data = r.bytes.get() + pos;
            pos += n;
            r.read = pos >= kCap ? 0 : pos;
            // Ports removed meanwhile deliver nothing more.
            if (r.retired.count(p))
                continue;
            copy.assign(data, data + n);
            break;
        }
    }
    if (stamped)
        clock_getftime(&when);
    if (g_kiv_debug)
        post("got data %ld bytes port %ld", long(n), long(p->p_id));
    *port = p;
    *bytes = copy.data();
    *time = when;
    *length = long(n);
    return 0;
}

t_int64 sysmidi_ringdropped(void) { return s_dropped.load(std::memory_order_relaxed); }

} // extern "C"
