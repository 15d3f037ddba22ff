// seq: records MIDI bytes with the time between messages and plays them back
// at the recorded pace, another speed, or locked to outside ticks. Files are
// in internals/seq_smf.cpp.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/seq.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "internals/seq_internal.h"

using kiv::objsys::as_method;

namespace {

// Stores MIDI as timed four-byte events in a linked list of fixed-size blocks and plays them back
// through a clock. In recording, midiseq_recordbyte gathers bytes into whole messages and
// timedEvent appends them with the time since the previous one. In playback, midiseq_start rewinds
// the cursor, and seq_clock sends the due event and schedules the next; a negative start argument
// leaves the pace to midiseq_tick instead. Both directions share s_insysex, and appending moves
// the playback cursor. s_count counts the events of the last block alone, since every earlier
// block is full.
messlist *s_seq_class = nullptr;

// Expected message length by the low nibble of a system status.
const unsigned char kSystemLength[16] = {0, 1, 3, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The length includes the status byte: 0x90 gives 3, and 0xC5 gives 2 because program change and
// channel pressure carry one data byte.
unsigned char expectedLength(long status)
{
    if (status >= 0xF0)
        return kSystemLength[status & 0x0F];
    if (status >= 0xC0 && status <= 0xDF)
        return 2;
    return 3;
}

double nowOf(t_midiseq *x)
{
    double now = 0;
    object_getftime(&x->s_ob, &now);
    return now;
}

t_outlet *midiOut(t_midiseq *x) { return static_cast<t_outlet *>(x->s_midiout); }

// Makes an event timed from the last recorded one, with fillers for long gaps.
t_seqevent *timedEvent(t_midiseq *x, const unsigned char *bytes)
{
    double now = nowOf(x);
    double gap = now - x->s_lastrec;
    // A clock that went backwards counts as no gap, so the stored delay cannot be negative.
    long delay = gap > 0 ? long(gap) : 0;
    x->s_lastrec = now;
    return kiv::seq::addTimed(x, delay, bytes);
}

void sysexByte(t_midiseq *x, unsigned char b)
{
    t_seqevent *last = kiv::seq::lastEvent(x);
    // System-exclusive data is packed four bytes to an event, and s_bytes counts those used in the
    // last one. The bytes F0 1 2 3 4 F7 become the events F0 1 2 3 and 4 F7 0 0. An F0 starts a
    // new event even when the last has room.
    if (b == 0xF0 || x->s_bytes >= 4 || !last) {
        unsigned char bytes[4] = {b, 0, 0, 0};
        timedEvent(x, bytes);
        x->s_bytes = 1;
    } else {
        last->e_bytes[x->s_bytes++] = b;
    }
    if (b == 0xF7) {
        x->s_insysex = 0;
        // With no bytes pending, midiseq_recordbyte ignores data bytes until the next status
        // arrives.
        x->s_bytes = 0;
    }
}

void sendEvent(t_midiseq *x, const t_seqevent *ev)
{
    const unsigned char *b = ev->e_bytes;
    unsigned char b0 = b[0];
    // A filler exists for its delay alone and sends nothing.
    if (b0 == SEQ_FILLER)
        return;
    t_outlet *o = midiOut(x);
    // The flag carries over from one event to the next: a continuation starts with a data byte and
    // could not be recognized by its content.
    if (x->s_insysex || b0 == 0xF0) {
        x->s_insysex = 1;
        for (int i = 0; i < 4; ++i) {
            outlet_int(o, b[i]);
            if (b[i] == 0xF7) {
                x->s_insysex = 0;
                break;
            }
        }
        return;
    }
    if (b0 >= 0xF1) {
        int low = b0 & 0x0F;
        outlet_int(o, b0);
        // By the MIDI standard, song position (F2) has two data bytes and song select (F3) has
        // one.
        if (low == 2 || low == 3 || low == 5)
            outlet_int(o, b[1]);
        if (low == 2)
            outlet_int(o, b[2]);
        return;
    }
    outlet_int(o, b0);
    outlet_int(o, b[1]);
    if (!(b0 >= 0xC0 && b0 <= 0xDF))
        outlet_int(o, b[2]);
}

void setEnd(t_midiseq *x)
{
    x->s_curend = x->s_curblock->b_events + (x->s_curblock->b_next ? SEQ_BLOCKSIZE : x->s_count);
}

void seq_clock(t_midiseq *x)
{
    if (!x->s_playing)
        return;
    // Events with zero delay go out in the same pass, without returning to the clock.
    for (;;) {
        t_seqevent *ev = x->s_cur;
        sendEvent(x, ev);
        // What the outlet reached may have stopped, restarted or emptied us.
        if (!x->s_playing || x->s_cur != ev)
            return;
        ++x->s_cur;
        // A loop rather than a single test, so that a block without events would be stepped over
        // too.
        while (x->s_cur >= x->s_curend) {
            if (!x->s_curblock->b_next) {
                // Cleared before the bang, so that a start triggered by the bang is not undone on
                // return.
                x->s_playing = 0;
                if (x->s_doneout)
                    outlet_bang(static_cast<t_outlet *>(x->s_doneout));
                return;
            }
            x->s_curblock = x->s_curblock->b_next;
            x->s_cur = x->s_curblock->b_events;
            setEnd(x);
        }
        if (x->s_cur->e_delay != 0)
            break;
    }
    long d = x->s_cur->e_delay;
    // s_factor is in 1/1024 units: 1024 keeps the recorded pace, and 512 turns a delay of 100 into
    // 50.
    double wait = double((x->s_factor * d) >> 10);
    // Zero means the clock paces itself; any other value means that ticks drive the playback.
    if (x->s_synclimit == 0) {
        clock_fdelay(static_cast<t_clock *>(x->s_clock), wait);
    } else {
        double now = nowOf(x);
        if (x->s_synclimit > now + wait)
            clock_fdelay(static_cast<t_clock *>(x->s_clock), x->s_synclimit - now);
    }
    // Holds the recorded time of the event at s_cur, unscaled, which midiseq_tick compares with
    // the position reached by the ticks.
    x->s_seqtime += d;
}

void seq_assist(t_midiseq *, void *, long msg, long, char *dst)
{
    std::strcpy(dst, msg == ASSIST_INLET ? " MIDI Data In, Many Other Messages" : "");
}

void seq_assist_out(t_midiseq *x, void *b, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        seq_assist(x, b, msg, arg, dst);
    else
        std::strcpy(dst, arg == 0 ? " MIDI Data Out When Playing" : " bang When Sequence Done");
}

void seq_free(t_midiseq *x) { midiseq_cleanup(x); }

void seq_setupclass(long)
{
    c_new(gensym("seq"), as_method(&seq_free), sizeof(t_midiseq), 0, 0);
    addbang(as_method(&midiseq_bang));
    addint(as_method(&midiseq_int));
    addfloat(as_method(&midiseq_float));
    addmess(as_method(&midiseq_start), "start", A_DEFLONG, 0);
    addmess(as_method(&midiseq_stop), "stop", 0);
    addmess(as_method(&midiseq_tick), "tick", 0);
    addmess(as_method(&midiseq_record), "record", 0);
    addmess(as_method(&midiseq_append), "append", 0);
    addmess(as_method(&midiseq_delay), "delay", A_LONG, 0);
    addmess(as_method(&midiseq_hook), "hook", A_FLOAT, 0);
    addmess(as_method(&midiseq_print), "print", 0);
    addmess(as_method(&midiseq_read), "read", A_DEFSYM, 0);
    addmess(as_method(&midiseq_write), "write", A_DEFSYM, 0);
    addmess(as_method(&midiseq_dump), "dump", 0);
    addmess(as_method(&seq_assist_out), "assist", A_CANT, 0);
}

// These three adapters have the argument list that defer calls with and pass on what the file code
// needs.
void doRead(t_midiseq *x, symbol *s, short, t_atom *) { kiv::seq::readMessage(x, s); }
void doWrite(t_midiseq *x, symbol *s, short, t_atom *) { kiv::seq::writeMessage(x, s); }
void doDump(t_midiseq *x, symbol *, short, t_atom *) { kiv::seq::dumpMessage(x); }

} // namespace

namespace kiv::seq {

// Walks the whole chain to the last block. The pointer is good until midiseq_empty frees the
// blocks; an empty sequence gives null.
t_seqevent *lastEvent(t_midiseq *x)
{
    if (x->s_count == 0 && !x->s_first.b_next)
        return nullptr;
    t_seqblock *b = &x->s_first;
    while (b->b_next)
        b = b->b_next;
    return x->s_count > 0 ? &b->b_events[x->s_count - 1] : nullptr;
}

t_seqevent *addEvent(t_midiseq *x)
{
    // From the current block (always one of the list), not the first: a
    // long file is then read in linear time.
    t_seqblock *b = x->s_curblock ? x->s_curblock : &x->s_first;
    while (b->b_next)
        b = b->b_next;
    if (x->s_count >= SEQ_BLOCKSIZE) {
        auto *nb = reinterpret_cast<t_seqblock *>(sysmem_newptrclear(sizeof(t_seqblock)));
        // Nothing has been linked or counted yet, so the list stays valid when memory runs out.
        if (!nb)
            return nullptr;
        b->b_next = nb;
        b = nb;
        // Restarts with the new block, because s_count covers the last block alone.
        x->s_count = 0;
    }
    t_seqevent *ev = &b->b_events[x->s_count++];
    std::memset(ev, 0, sizeof(*ev));
    x->s_curblock = b;
    // The playback cursor is left at the end of the data; midiseq_start rewinds it before playing.
    x->s_cur = ev + 1;
    x->s_curend = ev + 1;
    return ev;
}

t_seqevent *addTimed(t_midiseq *x, long delay, const unsigned char *bytes)
{
    // A delay of 70000 becomes a filler of 65535 and an event of 4465. If a later allocation
    // fails, the fillers already added stay in the list.
    while (delay > SEQ_MAXDELAY) {
        t_seqevent *f = addEvent(x);
        if (!f)
            return nullptr;
        f->e_delay = SEQ_MAXDELAY;
        f->e_bytes[0] = SEQ_FILLER;
        delay -= SEQ_MAXDELAY;
    }
    t_seqevent *ev = addEvent(x);
    if (!ev)
        return nullptr;
    ev->e_delay = static_cast<unsigned short>(delay < 0 ? 0 : delay);
    std::memcpy(ev->e_bytes, bytes, 4);
    return ev;
}

} // namespace kiv::seq

extern "C" {

void midiseq_setup(t_midiseq *x, void *midiout, void *doneout)
{
    // Clears all fields after the object header, which must keep what the allocation put there.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_midiseq) - sizeof(t_object));
    x->s_midiout = midiout;
    x->s_doneout = doneout;
    // The cursor has to point into the list from the start, since setEnd dereferences s_curblock
    // without a test.
    x->s_curblock = &x->s_first;
    x->s_cur = x->s_first.b_events;
    x->s_curend = x->s_first.b_events;
    x->s_factor = 1024;
    x->s_clock = clock_new(x, as_method(&seq_clock));
}

void midiseq_cleanup(t_midiseq *x)
{
    x->s_playing = 0;
    midiseq_empty(x);
    if (x->s_clock) {
        // Unset before it is freed, so that no pending call reaches an object that is going away.
        clock_unset(static_cast<t_clock *>(x->s_clock));
        clock_free(static_cast<t_clock *>(x->s_clock));
        x->s_clock = nullptr;
    }
}

void *midiseq_new(t_symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_midiseq *>(box_obj_new(&s_seq_class, as_method(&seq_setupclass)));
    if (!x)
        return nullptr;
    // Outlets are created from right to left, so the one made first, for the end bang, is on the
    // right.
    t_outlet *done = outlet_new(x, "bang");
    t_outlet *midi = outlet_new(x, "int");
    midiseq_setup(x, midi, done);
    if (argc > 0 && argv && argv[0].a_type == A_SYM) {
        x->s_filename = argv[0].a_w.w_sym;
        // Comes after midiseq_setup, because reading fills the list and moves the cursor prepared
        // there.
        kiv::seq::readQuietly(x, x->s_filename->name);
    }
    return x;
}

void midiseq_empty(t_midiseq *x)
{
    // Nothing may keep playing from blocks that are about to go.
    x->s_playing = 0;
    t_seqblock *b = x->s_first.b_next;
    while (b) {
        // Taken before the block is freed. The first block is part of the object itself and is
        // reset instead of freed.
        t_seqblock *next = b->b_next;
        sysmem_freeptr(reinterpret_cast<char *>(b));
        b = next;
    }
    x->s_first.b_next = nullptr;
    x->s_count = 0;
    x->s_curblock = &x->s_first;
    x->s_cur = x->s_first.b_events;
    x->s_curend = x->s_first.b_events;
}

long midiseq_eventcount(const t_midiseq *x)
{
    long n = 0;
    // Fillers count as events here. Only the last block uses s_count.
    for (const t_seqblock *b = &x->s_first; b; b = b->b_next)
        n += b->b_next ? SEQ_BLOCKSIZE : x->s_count;
    return n;
}

t_seqevent *midiseq_nextevent(const t_midiseq *x, t_seqblock **block, t_seqevent *ev)
{
    if (!block)
        return nullptr;
    t_seqblock *b = *block;
    // To start a walk, the caller passes a null *block and ev is ignored; afterwards it passes
    // back the same block pointer and the event last returned. A null result ends the walk. The
    // list must not be emptied in between.
    if (!b) {
        b = const_cast<t_seqblock *>(&x->s_first);
        *block = b;
        ev = b->b_events;
    } else {
        ++ev;
    }
    for (;;) {
        t_seqevent *end = b->b_events + (b->b_next ? SEQ_BLOCKSIZE : x->s_count);
        if (ev < end)
            return ev;
        if (!b->b_next)
            return nullptr;
        b = b->b_next;
        *block = b;
        ev = b->b_events;
    }
}

void midiseq_recordbyte(t_midiseq *x, long b)
{
    b &= 0xFF;
    // Active sensing is dropped before anything else, so it neither breaks a message nor ends a
    // sysex.
    if (b == 0xFE)
        return;
    if (b == 0xF0) {
        x->s_insysex = 1;
        x->s_bytes = 0;
        x->s_explen = 0;
    }
    // Within a sysex only data bytes, F7 and a new F0 are taken. Any other status closes it with
    // an F7 and is then handled below as the start of a normal message.
    if (x->s_insysex) {
        if (b == 0xF0 || b < 0x80 || b == 0xF7) {
            sysexByte(x, static_cast<unsigned char>(b));
            return;
        }
        object_error(x, "unterminated sysex");
        sysexByte(x, 0xF7);
    }
    if (b >= 0x80) {
        // After a complete message s_bytes is 1, so a larger value means that data bytes were
        // waiting for the rest of their message.
        if (x->s_bytes > 1)
            object_error(x, "truncated midi message");
        x->s_explen = expectedLength(b);
        std::memset(x->s_msg, 0, sizeof(x->s_msg));
        x->s_msg[0] = static_cast<unsigned char>(b);
        x->s_bytes = 1;
    } else {
        // Drops data bytes that have no status before them and keeps the index within the message
        // buffer.
        if (!x->s_explen || x->s_bytes == 0 || x->s_bytes >= 4)
            return;
        x->s_msg[x->s_bytes++] = static_cast<unsigned char>(b);
    }
    if (x->s_bytes >= x->s_explen) {
        timedEvent(x, x->s_msg);
        // Keeps the status for running status: 0x90 60 100 62 100 gives two events, 0x90 60 100
        // and 0x90 62 100.
        x->s_bytes = 1;
    }
}

void midiseq_int(t_midiseq *x, t_atom_long b)
{
    if (x->s_recording)
        midiseq_recordbyte(x, long(b));
}

void midiseq_float(t_midiseq *x, double f) { midiseq_int(x, kiv::floatToLong(f)); }

void midiseq_bang(t_midiseq *x) { midiseq_start(x, 1024); }

void midiseq_stop(t_midiseq *x)
{
    // The flag may come from either direction: when recording, the closing F7 is stored; when
    // playing, it is sent, so the receiving device is not left inside a sysex.
    if (x->s_insysex) {
        object_error(x, "incomplete sysex");
        if (x->s_recording)
            sysexByte(x, 0xF7);
        else {
            // Cleared before the output, so a stop triggered by that byte does not send a second
            // F7.
            x->s_insysex = 0;
            outlet_int(midiOut(x), 0xF7);
        }
        x->s_insysex = 0;
    }
    // A clock call still pending needs no cancelling: seq_clock returns at once when this is 0.
    x->s_playing = 0;
    x->s_recording = 0;
    x->s_following = 0;
}

void midiseq_start(t_midiseq *x, t_atom_long n)
{
    midiseq_stop(x);
    // Any negative n selects tick mode. The value -1 lies before every clock time, so nothing is
    // due until midiseq_tick moves the limit.
    x->s_synclimit = n >= 0 ? 0 : -1;
    x->s_curblock = &x->s_first;
    x->s_cur = x->s_first.b_events;
    setEnd(x);
    if (x->s_cur >= x->s_curend)
        return;
    x->s_playing = 1;
    // 1048576 is 1024 * 1024, so n = 1024 gives the factor 1024, and n = 2048 gives 512, twice the
    // speed. Zero counts as normal speed.
    x->s_factor = n > 0 ? 1048576 / n : 1024;
    x->s_seqtime = x->s_cur->e_delay;
    x->s_tickcount = 0;
    if (x->s_synclimit == 0)
        clock_fdelay(static_cast<t_clock *>(x->s_clock), double((x->s_factor * x->s_cur->e_delay) >> 10));
}

void midiseq_tick(t_midiseq *x)
{
    double now = nowOf(x);
    double prev = x->s_lasttick;
    x->s_lasttick = now;
    if (!x->s_playing || x->s_synclimit == 0)
        return;
    ++x->s_tickcount;
    // The first tick marks the start; an interval needs two.
    if (x->s_tickcount < 2)
        return;
    // Held between 2 and 1200 ms, so that two ticks at the same moment cannot lead to a division
    // by zero.
    double h = now - prev;
    if (h < 2)
        h = 2;
    if (h > 1200)
        h = 1200;
    x->s_factor = t_int64(21333 / h);
    x->s_synclimit = now + 40;
    t_int64 count = x->s_tickcount - 1;
    // The recorded time the ticks have reached, at 48 ticks to 1000 ms. Whole groups of 48 are
    // exact and the rest uses 21333 / 1024 ms each: 49 ticks give 1000 + 20 = 1020.
    t_int64 due = (count / 48) * 1000 + (((count % 48) * 21333) >> 10);
    t_int64 m = x->s_factor * (x->s_seqtime - due) / 1024;
    // An event 40 ms or more away is left to a later tick; an overdue one goes out without delay.
    if (m < 40)
        clock_fdelay(static_cast<t_clock *>(x->s_clock), double(m < 0 ? 0 : m));
}

void midiseq_record(t_midiseq *x)
{
    midiseq_empty(x);
    x->s_recording = 1;
    // The delay of the first event is measured from here, so the silence before it is recorded as
    // well.
    x->s_lastrec = nowOf(x);
    x->s_explen = 0;
    x->s_bytes = 0;
    x->s_insysex = 0;
}

void midiseq_append(t_midiseq *x)
{
    // Unlike midiseq_record this keeps the events, and it closes a sysex left open before new data
    // follows it.
    midiseq_stop(x);
    // New events always go after the last one (addEvent walks to it).
    x->s_recording = 1;
    x->s_lastrec = nowOf(x);
    x->s_explen = 0;
    x->s_bytes = 0;
    x->s_insysex = 0;
}

void midiseq_delay(t_midiseq *x, t_atom_long d)
{
    if (midiseq_eventcount(x) == 0) {
        object_warn(x, "empty");
        return;
    }
    if (d >= SEQ_MAXDELAY) {
        object_error(x, "delay limited to 65535");
        return;
    }
    // Replaces the lead-in time of the sequence; it is not added to the old one.
    x->s_first.b_events[0].e_delay = static_cast<unsigned short>(d < 0 ? 0 : d);
    // A second event that carries no status keeps no time of its own; one step, never a loop.
    t_seqblock *b = nullptr;
    t_seqevent *first = midiseq_nextevent(x, &b, nullptr);
    t_seqevent *second = first ? midiseq_nextevent(x, &b, first) : nullptr;
    if (second && second->e_bytes[0] == 0)
        second->e_delay = 0;
}

void midiseq_hook(t_midiseq *x, double factor)
{
    t_seqblock *b = nullptr;
    for (t_seqevent *ev = midiseq_nextevent(x, &b, nullptr); ev; ev = midiseq_nextevent(x, &b, ev)) {
        // Fillers are scaled like other events, so long gaps follow the factor too. With 1.5 a
        // delay of 1000 becomes 1500, while 60000 would be 90000 and is held at 65535.
        double d = ev->e_delay * factor;
        // Clamped rather than wrapped: a wrapped delay would be a wrong time.
        if (!(d > 0))
            d = 0;
        if (d > SEQ_MAXDELAY)
            d = SEQ_MAXDELAY;
        ev->e_delay = static_cast<unsigned short>(d);
    }
}

void midiseq_print(t_midiseq *x)
{
    if (midiseq_eventcount(x) == 0) {
        post("no sequence");
        return;
    }
    post("midiseq:");
    // Prints the first block alone; the dots at the end tell that more blocks follow.
    long n = x->s_first.b_next ? SEQ_BLOCKSIZE : x->s_count;
    bool insysex = false;
    for (long i = 0; i < n; ++i) {
        const t_seqevent &ev = x->s_first.b_events[i];
        const unsigned char *b = ev.e_bytes;
        long d = ev.e_delay;
        std::string line;
        char buf[64];
        // Within a sysex the first byte is data, so it is not tested for the filler mark there.
        if (b[0] == SEQ_FILLER && !insysex) {
            std::snprintf(buf, sizeof(buf), "(%ld)-> ", d);
            line = buf;
        } else if (insysex || b[0] == 0xF0) {
            std::snprintf(buf, sizeof(buf), insysex ? "(%ld)-> " : "(%ld) ", d);
            line = buf;
            insysex = true;
            for (int k = 0; k < 4; ++k) {
                std::snprintf(buf, sizeof(buf), "%d ", b[k]);
                line += buf;
                if (b[k] == 0xF7) {
                    insysex = false;
                    break;
                }
            }
        } else if (b[0] >= 0xC0 && b[0] <= 0xDF) {
            std::snprintf(buf, sizeof(buf), "(%ld) %d %d", d, b[0], b[1]);
            line = buf;
        } else {
            std::snprintf(buf, sizeof(buf), "(%ld) %d %d %d", d, b[0], b[1], b[2]);
            line = buf;
        }
        // Passed as an argument, so the text is not taken as a format.
        post("%s", line.c_str());
    }
    if (x->s_first.b_next)
        post("...");
}

void midiseq_read(t_midiseq *x, t_symbol *s) { defer(x, as_method(&doRead), s, 0, nullptr); }
void midiseq_write(t_midiseq *x, t_symbol *s) { defer(x, as_method(&doWrite), s, 0, nullptr); }
void midiseq_dump(t_midiseq *x) { defer(x, as_method(&doDump), nullptr, 0, nullptr); }

} // extern "C"
