// follow: a score follower. The score is a seq sequence; played pitches are
// matched against the next notes, tolerating skipped and wrong notes, and
// the number of the note reached goes out. Playing the score sends pitches.
#include <cmath>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "internals/numbers_util.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/midifmt.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/seq.h"
#include "kiv/symbol.h"

using kiv::numbers::assistText;
using kiv::numbers::toInt;
using kiv::objsys::as_method;

namespace {

t_class *s_follow_class = nullptr;

t_midiseq *seqOf(t_follow *x) { return &x->f_seq; }

// The mask drops the channel, so 0x93 counts like 0x90. A note-on with velocity 0 is a note-off in
// MIDI and doesn't count.
bool isNote(const t_seqevent *ev) { return (ev->e_bytes[0] & 0xF0) == 0x90 && ev->e_bytes[2] != 0; }

// With the octave option a score note 60 also accepts 48 and 72, but not 84.
bool pitchMatches(const t_follow *x, t_atom_long notePitch, t_atom_long p)
{
    return p == notePitch || (x->f_octave && (p == notePitch + 12 || p == notePitch - 12));
}

// A block with a successor is full; s_count tells how far the last one is filled.
t_seqevent *blockEnd(const t_midiseq *s, t_seqblock *b)
{
    return b->b_events + (b->b_next ? SEQ_BLOCKSIZE : s->s_count);
}

// The position is the seq's current event; at the end it points past the
// last event of the last block.
bool atEnd(t_follow *x)
{
    t_midiseq *s = seqOf(x);
    // Moves the position on to the next block when the current one is used up, so this must run
    // before s_cur is read.
    while (s->s_cur >= blockEnd(s, s->s_curblock) && s->s_curblock->b_next) {
        s->s_curblock = s->s_curblock->b_next;
        s->s_cur = s->s_curblock->b_events;
    }
    s->s_curend = blockEnd(s, s->s_curblock);
    return s->s_cur >= s->s_curend;
}

// From the current event on, up to a note or the end, adding each delay.
void seekNote(t_follow *x)
{
    t_midiseq *s = seqOf(x);
    // Other events are passed over, but their delays still count: an event with delay 100 and then
    // a note with delay 50 advance f_scoretime by 150.
    while (!atEnd(x)) {
        x->f_scoretime += s->s_cur->e_delay;
        if (isNote(s->s_cur))
            return;
        ++s->s_cur;
    }
}

// Leaves the current note and moves to the next one. It returns false only when the position was
// at the end already; a step that reaches the end still returns true.
bool step(t_follow *x)
{
    if (atEnd(x)) {
        post("still end of score");
        return false;
    }
    ++x->f_index;
    ++seqOf(x)->s_cur;
    seekNote(x);
    return true;
}

// A pitch of 0 marks a slot as free.
void clearPassed(t_follow *x)
{
    for (auto &slot : x->f_passed)
        slot = t_followpassed{0, 0};
}

void sendIndex(t_follow *x, t_atom_long n) { outlet_int(static_cast<t_outlet *>(x->f_indexout), n); }

// Looks ahead from the current note for the played pitch. On success it moves past the note found
// and remembers the ones skipped; on failure it puts the position back.
void match(t_follow *x, t_atom_long p)
{
    // A late note that was passed over before is absorbed.
    for (auto &slot : x->f_passed)
        if (slot.fp_pitch && x->f_matchtime - double(slot.fp_time) >= x->f_window)
            slot.fp_pitch = 0;
    // One remembered note answers for one played note: its slot is freed, and neither the position
    // nor the output changes.
    for (auto &slot : x->f_passed) {
        if (slot.fp_pitch && pitchMatches(x, slot.fp_pitch, p)) {
            slot.fp_pitch = 0;
            return;
        }
    }

    // Saved because the search below moves the real position with step.
    t_midiseq *s = seqOf(x);
    t_seqblock *startBlock = s->s_curblock;
    t_seqevent *startEvent = s->s_cur;
    t_int64 startIndex = x->f_index;
    double startTime = x->f_scoretime;

    t_followpassed seen[FOLLOW_PASSED] = {};
    long examined = 0;
    int written = 0;
    bool limited = false;
    double limit = 0;
    // Runs without a time limit until more than f_skip notes have failed, then up to the limit set
    // below.
    while (!atEnd(x) && (!limited || x->f_scoretime <= limit)) {
        const t_seqevent *ev = s->s_cur;
        if (isNote(ev) && pitchMatches(x, ev->e_bytes[1], p)) {
            x->f_matchtime = x->f_scoretime;
            t_followpassed merged[FOLLOW_PASSED] = {};
            int n = examined < FOLLOW_PASSED ? int(examined) : FOLLOW_PASSED;
            // The notes skipped just now take precedence, and older ones still remembered fill the
            // slots left over.
            for (int k = 0; k < n; ++k)
                merged[k] = seen[k];
            if (examined < FOLLOW_PASSED)
                for (const auto &slot : x->f_passed)
                    if (slot.fp_pitch && n < FOLLOW_PASSED)
                        merged[n++] = slot;
            std::memcpy(x->f_passed, merged, sizeof(merged));
            // Steps past the matched note, so f_index becomes its number counted from 1.
            step(x);
            t_int64 reached = x->f_index;
            // Reports the skipped numbers too: from index 4, matching the third note ahead sends
            // 5, 6 and 7. Both bounds are local copies, so messages coming back during the output
            // can't alter the loop.
            for (t_int64 i = startIndex + 1; i <= reached; ++i)
                sendIndex(x, i);
            return;
        }
        ++examined;
        // With f_skip 2 the third failed note sets the limit. If it lies at 1000 and the window is
        // 150, later notes are tried up to 1150. This has to be computed before step moves
        // f_scoretime on.
        if (examined > x->f_skip && !limited) {
            limited = true;
            limit = std::trunc(x->f_scoretime + x->f_window);
        }
        // A ring: once it is full, the oldest skipped note is overwritten.
        seen[written] = t_followpassed{t_int64(x->f_scoretime), short(ev->e_bytes[1])};
        written = (written + 1) % FOLLOW_PASSED;
        step(x);
    }
    s->s_curblock = startBlock;
    s->s_cur = startEvent;
    x->f_index = startIndex;
    x->f_scoretime = startTime;
    // Called for its side effect, which sets s_curend again for the restored block.
    atEnd(x);
}

void follow_int(t_follow *x, t_atom_long p)
{
    t_midiseq *s = seqOf(x);
    // Recording goes before following. The pitch is written as a complete note-on: status, the low
    // seven bits and a fixed velocity of 60.
    if (s->s_recording) {
        midiseq_recordbyte(s, 0x90);
        midiseq_recordbyte(s, long(p & 0x7F));
        midiseq_recordbyte(s, 60);
    } else if (s->s_following) {
        match(x, p);
    }
}

void follow_float(t_follow *x, double f) { follow_int(x, toInt(f)); }

// Starts following from the top with n notes already passed. In a score of three notes, n = 5
// takes three steps, the fourth finds the end, and 3 is sent. Zero or a negative n stays at the
// first note.
void follow_follow(t_follow *x, t_atom_long n)
{
    t_midiseq *s = seqOf(x);
    midiseq_stop(s);
    clearPassed(x);
    s->s_curblock = &s->s_first;
    s->s_cur = s->s_first.b_events;
    s->s_following = 1;
    x->f_matchtime = 0;
    x->f_scoretime = 0;
    x->f_index = 0;
    // Comes after f_scoretime is reset, so the time includes the delays leading up to the first
    // note.
    seekNote(x);
    for (t_atom_long k = 0; k < n; ++k)
        if (!step(x))
            break;
    sendIndex(x, x->f_index);
}

void follow_next(t_follow *x)
{
    clearPassed(x);
    t_midiseq *s = seqOf(x);
    if (!s->s_following) {
        object_error(x, "next: need to turn on follow");
        return;
    }
    if (!atEnd(x)) {
        unsigned char bytes[3];
        std::memcpy(bytes, s->s_cur->e_bytes, 3);
        if (!isNote(s->s_cur))
            object_bug(x, "follow_next");
        // Step first: what the pitch reaches may move or empty the score.
        step(x);
        // This outlet is wired to the parser in follow_in1, so the three bytes come out of the box
        // as one pitch.
        auto *o = static_cast<t_outlet *>(s->s_midiout);
        for (unsigned char b : bytes)
            outlet_int(o, b);
    } else {
        post("end of score");
    }
    x->f_matchtime = 0;
    sendIndex(x, x->f_index);
}

// The note parser: everything the sequencer part sends arrives here.
void follow_in1(t_follow *x, t_atom_long b)
{
    // Status bytes choose the state: 1 waits for a pitch, 2 for a velocity, and 0 ignores data.
    // For 144, 60, 64 the pitch 60 goes out when 64 arrives.
    if (b >= 0x80) {
        x->f_parser = (b >= 0x90 && b <= 0x9F) ? 1 : 0;
        return;
    }
    if (x->f_parser == 1) {
        x->f_pitch = b;
        x->f_parser = 2;
    } else if (x->f_parser == 2) {
        // Back to waiting for a pitch, so further pairs work without a new status byte. It is set
        // before the output, which may lead back here.
        x->f_parser = 1;
        outlet_int(static_cast<t_outlet *>(x->f_pitchout), x->f_pitch & 0x7F);
    }
}

void follow_stop(t_follow *x) { midiseq_stop(seqOf(x)); }
void follow_start(t_follow *x, t_atom_long speed) { midiseq_start(seqOf(x), speed); }
void follow_bang(t_follow *x) { midiseq_bang(seqOf(x)); }

void follow_record(t_follow *x)
{
    midiseq_stop(seqOf(x));
    midiseq_record(seqOf(x));
}

void follow_append(t_follow *x) { midiseq_append(seqOf(x)); }
void follow_delay(t_follow *x, t_atom_long d) { midiseq_delay(seqOf(x), d); }
void follow_print(t_follow *x) { midiseq_print(seqOf(x)); }
void follow_read(t_follow *x, symbol *s) { midiseq_read(seqOf(x), s); }
void follow_write(t_follow *x, symbol *s) { midiseq_write(seqOf(x), s); }
void follow_dump(t_follow *x) { midiseq_dump(seqOf(x)); }

void follow_assist(t_follow *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, " MIDI Pitch Input, Many Other Messages");
    else
        assistText(dst, arg == 0 ? " Number of Note In Score" : " MIDI Pitch Output");
}

void follow_free(t_follow *x)
{
    // The sequence is shut down before the outlet it plays into is freed. That outlet and the
    // inlet belong to no box, so they have to be released here.
    midiseq_cleanup(seqOf(x));
    if (x->f_seq.s_midiout) {
        freeobject(static_cast<t_object *>(x->f_seq.s_midiout));
        x->f_seq.s_midiout = nullptr;
    }
    if (x->f_inlet) {
        freeobject(static_cast<t_object *>(x->f_inlet));
        x->f_inlet = nullptr;
    }
}

// Arguments go by position after an optional "-o": "-o song 4 200" turns on octave matching, reads
// song, and sets f_skip to 4 and f_window to 200. A wrong type is reported and its position is
// still used up.
void parseArgs(t_follow *x, long ac, t_atom *av)
{
    long k = 0;
    if (k < ac && av[k].a_type == A_SYM && av[k].a_w.w_sym && !std::strcmp(av[k].a_w.w_sym->name, "-o")) {
        x->f_octave = 1;
        ++k;
    }
    if (k < ac) {
        if (av[k].a_type == A_SYM && av[k].a_w.w_sym) {
            symbol *name = av[k].a_w.w_sym;
            x->f_seq.s_filename = name;
            if (midiseq_readnamed(seqOf(x), name->name) != 0)
                object_error(x, "couldn't read %s", name->name);
        } else {
            object_error(x, "bad filename");
        }
        ++k;
    }
    if (k < ac) {
        if (av[k].a_type == A_LONG) {
            t_atom_long v = av[k].a_w.w_long;
            // Clamped before narrowing to short: 40000 becomes 32767 and -5 becomes 0.
            x->f_skip = short(v < 0 ? 0 : v > 32767 ? 32767 : v);
        } else {
            object_error(x, "third arg needs an integer");
        }
        ++k;
    }
    if (k < ac) {
        if (av[k].a_type == A_LONG) {
            t_atom_long v = av[k].a_w.w_long;
            x->f_window = short(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        } else {
            object_error(x, "fourth arg needs an integer");
        }
    }
}

void *follow_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_follow *>(object_alloc(s_follow_class));
    if (!x)
        return nullptr;
    // Made first and so placed on the right; the note number comes out at the left.
    x->f_pitchout = outlet_new(x, "int");
    x->f_indexout = outlet_new(x, "int");
    // The sequencer part plays into the note parser through an outlet and an
    // inlet that belong to no box.
    t_outlet *midi = outlet_new(nullptr, "int");
    midiseq_setup(seqOf(x), midi, nullptr);
    x->f_skip = 2;
    x->f_window = 150;
    // Stays -1 until "follow" sets a position.
    x->f_index = -1;
    x->f_scoretime = 0;
    x->f_matchtime = 0;
    clearPassed(x);
    x->f_pitch = 0;
    x->f_octave = 0;
    x->f_parser = 0;
    x->f_inlet = inlet4(nullptr, x, "int", "in1");
    if (!midi || !x->f_inlet || outlet_add(midi, x->f_inlet) != 0) {
        object_free(x);
        return nullptr;
    }
    // Comes last, because reading a file needs the sequence set up and the arguments must override
    // the defaults above.
    parseArgs(x, ac, av);
    return x;
}

} // namespace

extern "C" void follow_initclass(void)
{
    // Later calls return here; after a failed class_new the pointer is still null, so a further
    // call tries again.
    if (s_follow_class)
        return;
    t_class *c = class_new("follow", as_method(follow_new), as_method(follow_free), long(sizeof(t_follow)), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(follow_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(follow_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(follow_follow), "follow", A_DEFLONG, 0);
    class_addmethod(c, as_method(follow_next), "next", 0);
    class_addmethod(c, as_method(follow_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(follow_start), "start", A_DEFLONG, 0);
    class_addmethod(c, as_method(follow_bang), "bang", 0);
    class_addmethod(c, as_method(follow_stop), "stop", 0);
    class_addmethod(c, as_method(follow_delay), "delay", A_LONG, 0);
    class_addmethod(c, as_method(follow_record), "record", 0);
    class_addmethod(c, as_method(follow_append), "append", 0);
    class_addmethod(c, as_method(follow_read), "read", A_DEFSYM, 0);
    class_addmethod(c, as_method(follow_write), "write", A_DEFSYM, 0);
    class_addmethod(c, as_method(follow_dump), "dump", 0);
    class_addmethod(c, as_method(follow_print), "print", 0);
    class_addmethod(c, as_method(follow_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_follow_class = c;
}
