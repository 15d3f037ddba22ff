// seq files: single-track Standard MIDI Files, headerless track data and the
// text form ("time status data...;" per event).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/files/regularfile_internal.h"
#include "kiv/dialogfolders.h"
#include "kiv/jed.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/seq.h"
#include "kiv/symbol.h"
#include "internals/seq_internal.h"

using kiv::seq::addTimed;
using kiv::seq::lastEvent;

namespace {

// Converts between event lists and files. midiseq_readfile loads the whole file, chooses the form
// and stops the sequencer; readMidi or readText then empties the list and refills it through
// addTimed. An error in the middle keeps the events read so far. The writers walk the list with
// midiseq_nextevent, add up the delays, fillers included, and open the file once the output is
// complete in memory. The message functions turn names or dialog answers into full paths before
// calling these.
enum { SEQ_FILE_TRACK = 3 };

// More events than this would take a file's worth of fillers past any real use.
constexpr long kMaxEvents = 4L * 1024 * 1024;

std::string baseName(const std::string &path)
{
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool endsWithText(const std::string &name)
{
    // These spellings alone count as text; a name such as a.Txt does not.
    for (const char *suf : {".txt", ".text", ".TXT", ".TEXT"}) {
        size_t n = std::strlen(suf);
        if (name.size() >= n && name.compare(name.size() - n, n, suf) == 0)
            return true;
    }
    return false;
}

// The whole file; false (an error posted) when it cannot be read. A name
// from a patcher may be a device or a FIFO: only regular files are read.
bool loadFile(t_midiseq *x, const std::string &path, std::string &out)
{
    using namespace kiv::files;
    Refusal why = Refusal::none;
    if (readRegular(path.c_str(), kSequenceLimit, out, &why) == 0)
        return true;
    // Separates a file that was refused, for which there is a specific reason, from one that could
    // not be opened.
    if (why != Refusal::none)
        object_error(x, "%s", refusalText(baseName(path).c_str(), why, kSequenceLimit).c_str());
    else
        object_error(x, "%s: can't open", baseName(path).c_str());
    return false;
}

// Reads the track bytes of a MIDI file or headerless track data.
class TrackReader {
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader. The division must
    // be positive, because times are divided by the rate derived from it.
    TrackReader(t_midiseq *x, const unsigned char *p, size_t n, long division, bool smpte, const std::string &name)
        : x_(x), p_(p), n_(n), division_(division), smpte_(smpte), name_(name)
    {
        // Ticks per second. Without a tempo event MIDI files run at 120 quarter notes a minute, so
        // a division of 96 gives 192. An SMPTE division is already per second.
        rate_ = smpte ? division : division * 120 / 60;
    }

    // 0 when the data ended cleanly, else an error was posted.
    short run()
    {
        for (;;) {
            if (pos_ >= n_)
                return 0;
            uint32_t m;
            if (!vlq(m))
                return truncated();
            // Data that ends right after a delta time is accepted as a normal end.
            if (pos_ >= n_)
                return 0;
            unsigned char b = p_[pos_++];
            // A sysex left open can only be continued by an F7 packet. It is closed before fillTo
            // runs, because the F7 goes into the last event, and that must not be a filler.
            if (sysexOpen_ && b != 0xF7) {
                sysexByte(0xF7, false);
            }
            // Milliseconds with ten fraction bits. At 192 ticks a second one tick is 1024000 / 192
            // = 5333, which is 5 ms and a remainder of 213. The remainder is carried into the next
            // delta, so the rounding does not add up to a drift.
            t_int64 t = (m <= 1023 ? t_int64(m) * 1024000 / rate_ : (t_int64(m) * 1000 / rate_) * 1024) + frac_;
            frac_ = t & 1023;
            t_int64 ms = t >> 10;
            // Afterwards ms is at most SEQ_MAXDELAY and fits the event that follows.
            if (!fillTo(ms))
                return tooLong();
            if (b == 0xF0 || b == 0xF7) {
                uint32_t len;
                // Checked before the loop, which reads len bytes without further tests.
                if (!vlq(len) || pos_ + len > n_)
                    return truncated();
                pendingDelay_ = long(ms);
                // The first byte stored for this packet opens a new event that takes the delay.
                // For an F0 packet that is the F0 itself, which the packet's length does not
                // count.
                newEventPending_ = true;
                if (b == 0xF0) {
                    sysexOpen_ = true;
                    sysexByte(0xF0, true);
                }
                unsigned char lastByte = 0;
                for (uint32_t i = 0; i < len; ++i) {
                    unsigned char c = p_[pos_++];
                    lastByte = c;
                    if (c & 0x80) {
                        // The one status byte allowed in the data is an F7 in last place. Another
                        // one closes the sysex and ends the reading, keeping what came before.
                        if (c != 0xF7 || i + 1 != len) {
                            sysexByte(0xF7, newEventPending_);
                            return 0;
                        }
                    }
                    sysexByte(c, newEventPending_);
                }
                // Without a final F7 the message goes on in a later F7 packet.
                sysexOpen_ = !(len > 0 && lastByte == 0xF7);
            } else if (b >= 0xF0) {
                if (pos_ >= n_)
                    return truncated();
                unsigned char type = p_[pos_++];
                uint32_t len;
                if (!vlq(len) || pos_ + len > n_)
                    return truncated();
                if (type == 0x51 && len >= 3 && !smpte_) {
                    // Only the three tempo bytes count, whatever the length says.
                    t_int64 tempo = (t_int64(p_[pos_]) << 16) | (t_int64(p_[pos_ + 1]) << 8) | p_[pos_ + 2];
                    // Tempo is in microseconds per quarter note: with a division of 96, 500000
                    // gives 96 * 1000000 / 500000 = 192 ticks a second.
                    t_int64 rate = tempo > 0 ? t_int64(division_) * 1000000 / tempo : 0;
                    // A zero rate would be a division by zero at the next delta time.
                    if (rate <= 0) {
                        object_error(x_, "%s: bad midi file", name_.c_str());
                        return 1;
                    }
                    rate_ = rate;
                }
                pos_ += len;
                // The content of a meta event is not kept, but its delta time is, as a filler, so
                // later events stay in place.
                unsigned char filler[4] = {SEQ_FILLER, 0, 0, 0};
                if (!add(long(ms), filler))
                    return tooLong();
                // End of track: whatever follows is ignored.
                if (type == 0x2F)
                    return 0;
            } else {
                unsigned char d1;
                // A byte without the high bit is the first data byte of a message that repeats the
                // last channel status.
                if (b & 0x80) {
                    running_ = b;
                    if (pos_ >= n_)
                        return truncated();
                    d1 = p_[pos_++];
                } else {
                    if (!running_)
                        return truncated();
                    d1 = b;
                }
                unsigned char ev[4] = {running_, d1, 0, 0};
                // Statuses 0xC0 to 0xDF have one data byte; the other channel messages have two.
                if (!(running_ >= 0xC0 && running_ <= 0xDF)) {
                    if (pos_ >= n_)
                        return truncated();
                    ev[2] = p_[pos_++];
                }
                if (!add(long(ms), ev))
                    return tooLong();
            }
        }
    }

private:
    bool vlq(uint32_t &v)
    {
        v = 0;
        // Seven bits a byte, highest first, and at most four bytes as the format allows: 0x83 0x60
        // is 3 * 128 + 96 = 480. A fourth byte that announces another one fails.
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= n_)
                return false;
            unsigned char c = p_[pos_++];
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80))
                return true;
        }
        return false;
    }

    // midiseq_eventcount without walking every block again for each event
    // (blocks are only added while reading).
    long eventCount()
    {
        if (!countBlock_)
            countBlock_ = &x_->s_first;
        while (countBlock_->b_next) {
            countFull_ += SEQ_BLOCKSIZE;
            countBlock_ = countBlock_->b_next;
        }
        return countFull_ + x_->s_count;
    }

    bool add(long delay, const unsigned char *bytes)
    {
        // Counts the event and the fillers its delay would need before anything is added.
        if (eventCount() + delay / SEQ_MAXDELAY + 1 > kMaxEvents)
            return false;
        return addTimed(x_, delay, bytes) != nullptr;
    }

    // Long gaps become fillers here so the event's own delay fits.
    bool fillTo(t_int64 &ms)
    {
        // One large delta time can ask for a great many fillers, so the limit is tested before the
        // loop and not in it.
        if (eventCount() + ms / SEQ_MAXDELAY + 1 > kMaxEvents)
            return false;
        unsigned char filler[4] = {SEQ_FILLER, 0, 0, 0};
        // A gap of 150000 adds two fillers of 65535 and leaves 18930 for the event itself.
        while (ms > SEQ_MAXDELAY) {
            if (!addTimed(x_, SEQ_MAXDELAY, filler))
                return false;
            ms -= SEQ_MAXDELAY;
        }
        return true;
    }

    // Stores one byte of system-exclusive data; fresh starts a new event
    // carrying the pending delay.
    void sysexByte(unsigned char b, bool fresh)
    {
        t_seqevent *last = lastEvent(x_);
        if (fresh || !last || inEvent_ >= 4) {
            unsigned char bytes[4] = {b, 0, 0, 0};
            // Follow-on events of the same packet get no delay, so playback sends them straight
            // after the first.
            addTimed(x_, fresh ? pendingDelay_ : 0, bytes);
            inEvent_ = 1;
            newEventPending_ = false;
            pendingDelay_ = 0;
        } else {
            last->e_bytes[inEvent_++] = b;
        }
        if (b == 0xF7)
            sysexOpen_ = false;
    }

    short truncated()
    {
        ouchstring("bad MIDI file (truncated)");
        return 1;
    }

    short tooLong()
    {
        object_error(x_, "%s: bad midi file", name_.c_str());
        return 1;
    }

    t_midiseq *x_;
    const unsigned char *p_;
    size_t n_;
    size_t pos_ = 0;
    long division_;
    bool smpte_;
    std::string name_;
    t_int64 rate_ = 192;
    // Time not yet given out, in 1/1024 ms; below 1024 between events.
    t_int64 frac_ = 0;
    unsigned char running_ = 0;
    bool sysexOpen_ = false;
    bool newEventPending_ = false;
    long pendingDelay_ = 0;
    // Bytes used in the sysex event being filled, from 1 to 4 once one has begun.
    int inEvent_ = 0;
    // The last block already visited; countFull_ holds the events of the blocks before it, so each
    // call walks only the blocks added since.
    const t_seqblock *countBlock_ = nullptr;
    long countFull_ = 0;
};

uint32_t be32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
unsigned be16(const unsigned char *p) { return (unsigned(p[0]) << 8) | p[1]; }

short readMidi(t_midiseq *x, const std::string &path, const std::string &bytes, bool headerless)
{
    std::string name = baseName(path);
    std::span<const unsigned char> data(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    // Headerless data has no division of its own; 96 is also what writeMidi puts in its header.
    long division = 96;
    bool smpte = false;
    size_t start = 0, end = data.size();
    if (!headerless) {
        if (data.size() < 4 || std::memcmp(data.data(), "MThd", 4) != 0) {
            object_error(x, "%s: bad midi file", name.c_str());
            return 1;
        }
        // 22 bytes are the 14 of the header chunk and the 8 that start the track chunk, so the
        // fixed offsets below lie inside the data.
        if (data.size() < 22 || be32(&data[4]) != 6) {
            ouchstring("%s: bad midi file", name.c_str());
            return 1;
        }
        if (be16(&data[8]) != 0) {
            ouchstring("%s: sorry, I take single-track files only", name.c_str());
            return 1;
        }
        unsigned div = be16(&data[12]);
        // With the high bit set, the upper byte is the negated frame rate and the lower one the
        // ticks per frame: 0xE728 is 25 * 40 = 1000 ticks a second.
        if (div & 0x8000) {
            long frames = -static_cast<signed char>(div >> 8);
            long ticks = div & 0xFF;
            division = frames * ticks;
            smpte = true;
        } else {
            division = long(div);
        }
        if (division <= 0) {
            ouchstring("%s: bad midi file", name.c_str());
            return 1;
        }
        start = 22;
        if (std::memcmp(&data[14], "MTrk", 4) == 0) {
            size_t len = be32(&data[18]);
            // A length that runs past the data is not used: the reader takes what is there, and
            // the error is reported after it has finished.
            if (len <= data.size() - start)
                end = start + len;
        }
    }
    // The old sequence is dropped only now, so a file with a bad header leaves it as it was.
    midiseq_empty(x);
    x->s_insysex = 0;
    post("reading: %s", name.c_str());
    TrackReader r(x, data.data() + start, end - start, division, smpte, name);
    short err = r.run();
    if (!err && !headerless && std::memcmp(&data[14], "MTrk", 4) == 0 && be32(&data[18]) > data.size() - start)
        err = (ouchstring("bad MIDI file (truncated)"), 1);
    return err;
}

// ---- text ----

struct TextToken {
    bool semi;
    long value;
};

// When a word is no number, the tokens before it stay in out. readText uses them and reports the
// error at its end.
bool tokenize(const std::string &text, std::vector<TextToken> &out)
{
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ';') {
            out.push_back({true, 0});
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
            ++i;
        } else {
            size_t j = i;
            // Not strchr: it finds a zero byte too, which would stop the scan.
            while (j < text.size() && std::string_view(" \t\r\n;,").find(text[j]) == std::string_view::npos)
                ++j;
            std::string word = text.substr(i, j - i);
            char *endp = nullptr;
            double v = std::strtod(word.c_str(), &endp);
            // The whole word must be the number, and one that a long holds.
            if (endp != word.c_str() + word.size() || !(v > -1e15 && v < 1e15))
                return false;
            out.push_back({false, long(v)});
            i = j;
        }
    }
    return true;
}

short readText(t_midiseq *x, const std::string &path, const std::string &text)
{
    std::string name = baseName(path);
    std::vector<TextToken> toks;
    bool parsed = tokenize(text, toks);
    midiseq_empty(x);
    post("reading %s", name.c_str());
    size_t i = 0;
    long prev = 0;
    bool insysex = false;
    int sxCount = 0;
    auto bad = [&]() -> short {
        ouchstring("bad MIDI file (truncated)");
        return 1;
    };
    // Does not step over a semicolon, so a message that is too short is noticed instead of
    // borrowing from the next.
    auto number = [&](long &v) {
        if (i >= toks.size() || toks[i].semi)
            return false;
        v = toks[i++].value;
        return true;
    };
    for (;;) {
        long time, first;
        if (!number(time) || !number(first))
            break;
        // Times in the text are absolute. The times 0, 500, 400, 450 give the delays 0, 500, 0,
        // 50: a step backwards counts as none, and the next is measured from the lower time.
        long delay = time - prev;
        prev = time;
        if (delay < 0)
            delay = 0;
        // A single large time could call for a huge number of fillers, so this comes before
        // addTimed.
        if (midiseq_eventcount(x) + delay / SEQ_MAXDELAY + 1 > kMaxEvents)
            return bad();
        unsigned char ev[4] = {0, 0, 0, 0};
        if (insysex || first == 0xF0) {
            // A line that continues a sysex has to start with a data byte or the closing F7.
            if (!(first == 0xF0 && !insysex) && (first & 0x80) && first != 0xF7)
                return bad();
            ev[0] = static_cast<unsigned char>(first);
            insysex = first != 0xF7;
            sxCount = 1;
            long v;
            while (insysex && sxCount < 4 && number(v)) {
                // Any byte with the high bit set ends the sysex and is stored as F7.
                if (v & 0x80) {
                    ev[sxCount++] = 0xF7;
                    insysex = false;
                } else {
                    ev[sxCount++] = static_cast<unsigned char>(v);
                }
            }
        } else {
            // The text form has no running status, so each message starts with its own. The filler
            // mark is refused because playback would take the event as a mere pause.
            if (first == SEQ_FILLER || !(first & 0x80) || first > 0xFF)
                return bad();
            ev[0] = static_cast<unsigned char>(first);
            long v;
            if (!number(v))
                return bad();
            ev[1] = static_cast<unsigned char>(v);
            if (!(first >= 0xC0 && first <= 0xDF)) {
                if (!number(v))
                    return bad();
                ev[2] = static_cast<unsigned char>(v);
            }
        }
        // Extra values are an error too: 0 144 60 100 5; fails at the 5.
        if (i >= toks.size() || !toks[i].semi)
            return bad();
        ++i;
        if (!addTimed(x, delay, ev))
            return bad();
    }
    // Reported last, so the events before the unreadable word have been loaded.
    if (!parsed)
        return bad();
    return 0;
}

// ---- writing ----

void putVlq(std::vector<unsigned char> &out, uint32_t v)
{
    // Five groups of seven bits are enough for 32 bits.
    unsigned char tmp[5];
    int n = 0;
    // Groups are collected lowest first and sent in reverse, so the one without the continuation
    // bit comes last: 480 is stored as 0x60, 0x83 and written as 0x83 0x60.
    tmp[n++] = v & 0x7F;
    while ((v >>= 7) != 0)
        tmp[n++] = static_cast<unsigned char>((v & 0x7F) | 0x80);
    while (n > 0)
        out.push_back(tmp[--n]);
}

// A delta time; a gap longer than a delta holds (four bytes) is carried by
// empty text events, which the reader takes as fillers.
void putDelta(std::vector<unsigned char> &out, t_int64 ticks)
{
    // 28 bits, the most that four bytes hold and that the reader's vlq accepts.
    constexpr t_int64 kMaxDelta = 0x0FFFFFFF;
    while (ticks > kMaxDelta) {
        putVlq(out, uint32_t(kMaxDelta));
        out.insert(out.end(), {0xFF, 0x01, 0x00});
        ticks -= kMaxDelta;
    }
    putVlq(out, uint32_t(ticks));
}

short writeMidi(t_midiseq *x, const std::string &path)
{
    std::string name = baseName(path);
    post("writing: %s", name.c_str());
    // Format 0 with one track and a division of 96. No tempo is written, so the default of 120
    // applies and a second has 192 ticks. The last four bytes are the track length, filled in at
    // the end.
    std::vector<unsigned char> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60,
                                      'M', 'T', 'r', 'k', 0, 0, 0, 0};
    t_int64 frac = 0;
    t_int64 pending = 0;
    bool insysex = false;
    t_seqblock *b = nullptr;
    for (t_seqevent *ev = midiseq_nextevent(x, &b, nullptr); ev; ev = midiseq_nextevent(x, &b, ev)) {
        t_int64 d = ev->e_delay;
        // Turns milliseconds into ticks with ten fraction bits: 192 * 1024 / 1000 equals 24576 /
        // 125. A delay of 500 gives 98304, which is 96 ticks.
        frac += d > 60000 ? (d * 1024 / 125) * 24 : d * 24576 / 125;
        // Whole ticks wait in pending until an event is written, and the fraction stays in frac,
        // so skipped events lose no time.
        pending += frac >> 10;
        frac &= 1023;
        const unsigned char *e = ev->e_bytes;
        if (e[0] == SEQ_FILLER && !insysex)
            continue;
        if (insysex || e[0] == 0xF0) {
            bool start = e[0] == 0xF0 && !insysex;
            insysex = true;
            // An F0 is written as the packet's status and is not part of its length. The events F0
            // 1 2 3 and 4 F7 become an F0 packet of 3 bytes and an F7 packet of 2.
            int from = start ? 1 : 0, to = from;
            while (to < 4) {
                if (e[to++] == 0xF7) {
                    insysex = false;
                    break;
                }
            }
            putDelta(out, pending);
            out.push_back(start ? 0xF0 : 0xF7);
            putVlq(out, uint32_t(to - from));
            out.insert(out.end(), e + from, e + to);
        } else if (e[0] >= 0x80 && e[0] < 0xF0) {
            putDelta(out, pending);
            out.push_back(e[0]);
            // A data byte with the high bit set would be read back as a status.
            out.push_back(e[1] & 0x7F);
            if (!(e[0] >= 0xC0 && e[0] <= 0xDF))
                out.push_back(e[2] & 0x7F);
        } else {
            // System common and realtime bytes have no place in a track: only their time counts.
            continue;
        }
        pending = 0;
    }
    // Time after the last written event is kept in the delta of the end-of-track mark.
    putDelta(out, pending);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    // The length counts what follows the 22 header bytes.
    uint32_t len = uint32_t(out.size() - 22);
    out[18] = len >> 24;
    out[19] = (len >> 16) & 0xFF;
    out[20] = (len >> 8) & 0xFF;
    out[21] = len & 0xFF;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        object_error(x, "%s: can't create", name.c_str());
        return 1;
    }
    f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    return f ? 0 : 1;
}

short writeText(t_midiseq *x, const std::string &path)
{
    std::string name = baseName(path);
    post("writing: %s", name.c_str());
    std::string text;
    t_int64 time = 0;
    bool insysex = false;
    t_seqblock *b = nullptr;
    for (t_seqevent *ev = midiseq_nextevent(x, &b, nullptr); ev; ev = midiseq_nextevent(x, &b, ev)) {
        // Added before the filler test, so a long gap appears in the next event's absolute time,
        // and reading the file makes the fillers again.
        time += ev->e_delay;
        const unsigned char *e = ev->e_bytes;
        if (e[0] == SEQ_FILLER && !insysex)
            continue;
        text += std::to_string(time);
        int n;
        if (insysex || e[0] == 0xF0) {
            insysex = true;
            n = 0;
            // A sysex event holds up to four bytes, and what comes after an F7 is padding, so
            // counting stops there.
            while (n < 4) {
                if (e[n++] == 0xF7) {
                    insysex = false;
                    break;
                }
            }
        } else {
            n = (e[0] >= 0xC0 && e[0] <= 0xDF) ? 2 : 3;
        }
        for (int k = 0; k < n; ++k)
            text += " " + std::to_string(e[k]);
        text += ";\n";
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        object_error(x, "%s: can't create", name.c_str());
        return 1;
    }
    f << text;
    return f ? 0 : 1;
}

// Asks without opening: opening a FIFO would wait for a writer.
bool fileExists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// A file of a folder as this system names it (the canonical name's volume
// form is no path here). False when the folder is unknown.
bool nativePath(short path, const char *name, std::string &out)
{
    t_fsref folder;
    if (path_tofsref(path, nullptr, &folder) != 0)
        return false;
    out = std::string(folder.path) + "/" + name;
    return true;
}

// A full path for name: as given when absolute, else from the search path.
bool resolve(const char *name, std::string &full)
{
    if (!name || !*name)
        return false;
    // An absolute name is not searched for: it either exists or fails.
    if (name[0] == '/') {
        full = name;
        return fileExists(full);
    }
    char buf[4096];
    // A copy, because the search is given a writable buffer, and the name is taken from that
    // buffer afterwards.
    std::snprintf(buf, sizeof(buf), "%s", name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &path, &type, nullptr, 0) != 0)
        return false;
    return nativePath(path, buf, full);
}

} // namespace

namespace kiv::seq {

void readQuietly(t_midiseq *x, const char *name)
{
    std::string full;
    // A name that is not found posts nothing; a file that is found but cannot be read still
    // reports its error.
    if (resolve(name, full))
        midiseq_readfile(x, full.c_str(), SEQ_FILE_AUTO);
}

void readMessage(t_midiseq *x, t_symbol *s)
{
    std::string full;
    // A name that cannot be resolved does not end here: the dialog below opens, offering the last
    // file name.
    if (s && s->name[0] && resolve(s->name, full)) {
        x->s_filename = s;
        midiseq_readfile(x, full.c_str(), SEQ_FILE_AUTO);
        return;
    }
    char name[4096] = {0};
    if (x->s_filename)
        std::snprintf(name, sizeof(name), "%s", x->s_filename->name);
    short path = 0;
    t_fourcc type = 0;
    if (open_dialog(name, &path, &type, nullptr, 0) != 0)
        return;
    std::string out;
    if (!nativePath(path, name, out))
        return;
    // Taken from the buffer after the dialog, so the chosen name is remembered.
    x->s_filename = gensym(name);
    midiseq_readfile(x, out.c_str(), SEQ_FILE_AUTO);
}

std::string dumpText(const std::string &bytes)
{
    std::string out;
    // Up to four characters a byte, as in "255 ", and one line break for every eight.
    out.reserve(bytes.size() * 4 + bytes.size() / 8 + 1);
    char number[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast to unsigned char keeps bytes from 0x80 up from printing as huge numbers where
        // char is signed.
        std::snprintf(number, sizeof number, "%u ", unsigned(static_cast<unsigned char>(bytes[i])));
        out += number;
        if (i % 8 == 7)
            out += '\n';
    }
    return out;
}

void dumpMessage(t_midiseq *x)
{
    char name[4096] = {0};
    if (x->s_filename)
        std::snprintf(name, sizeof(name), "%s", x->s_filename->name);
    short path = 0;
    t_fourcc type = 0;
    // Dumps a file chosen here, not the sequence in memory.
    if (open_dialog(name, &path, &type, nullptr, 0) != 0)
        return;
    std::string file, bytes;
    if (!nativePath(path, name, file) || !loadFile(x, file, bytes))
        return;
    t_object *ed = jed_new(nullptr, 0);
    if (!ed)
        return;
    const std::string text = dumpText(bytes);
    object_method(ed, gensym("inserttext"), const_cast<char *>(text.c_str()), gensym("utf-8"));
}

void writeMessage(t_midiseq *x, t_symbol *s)
{
    char name[4096] = {0};
    short path = 0;
    long kind;
    if (s && s->name[0]) {
        std::snprintf(name, sizeof(name), "%s", s->name);
        kind = endsWithText(name) ? SEQ_FILE_TEXT : SEQ_FILE_MIDI;
        // An absolute name is written where it says; a bare one goes to the default folder.
        if (name[0] == '/') {
            x->s_filename = s;
            midiseq_writefile(x, name, kind);
            return;
        }
        path = path_getdefault();
    } else {
        std::snprintf(name, sizeof(name), "%s", x->s_filename ? x->s_filename->name : "Untitled.mid");
        t_fourcc type = 0;
        if (saveasdialog_extended(name, &path, &type, nullptr, 0) != 0)
            return;
        // Decided after the dialog, since the suffix of the chosen name sets the form.
        kind = endsWithText(name) ? SEQ_FILE_TEXT : SEQ_FILE_MIDI;
    }
    std::string out;
    if (!nativePath(path, name, out)) {
        object_error(x, "%s: can't create", name);
        return;
    }
    x->s_filename = gensym(name);
    midiseq_writefile(x, out.c_str(), kind);
}

} // namespace kiv::seq

extern "C" {

short midiseq_readfile(t_midiseq *x, const char *fullpath, long kind)
{
    if (!x || !fullpath)
        return 1;
    std::string path(fullpath);
    std::string bytes;
    // Loaded before the sequencer is stopped, so a file that cannot be read does not interrupt
    // playback.
    if (!loadFile(x, path, bytes))
        return 1;
    // Chosen by content, not by name: the MThd mark means MIDI and anything else is tried as text.
    // Headerless track data has to be asked for by its kind.
    if (kind == SEQ_FILE_AUTO)
        kind = bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0 ? SEQ_FILE_MIDI : SEQ_FILE_TEXT;
    // Must come before the readers, which free the blocks that playback walks; it also closes an
    // open sysex.
    midiseq_stop(x);
    if (kind == SEQ_FILE_TEXT)
        return readText(x, path, bytes);
    return readMidi(x, path, bytes, kind == SEQ_FILE_TRACK);
}

short midiseq_writefile(t_midiseq *x, const char *fullpath, long kind)
{
    if (!x || !fullpath)
        return 1;
    std::string path(fullpath);
    // There is no content to look at when writing, so the suffix decides.
    if (kind == SEQ_FILE_AUTO)
        kind = endsWithText(path) ? SEQ_FILE_TEXT : SEQ_FILE_MIDI;
    return kind == SEQ_FILE_TEXT ? writeText(x, path) : writeMidi(x, path);
}

short midiseq_readnamed(t_midiseq *x, const char *name)
{
    std::string full;
    // An unknown name is returned as an error, with no dialog, and s_filename is left unchanged.
    if (!resolve(name, full))
        return 1;
    return midiseq_readfile(x, full.c_str(), SEQ_FILE_AUTO);
}

} // extern "C"
