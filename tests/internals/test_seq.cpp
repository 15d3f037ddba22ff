// The sequencer: recording bytes into events, the delay and hook edits, and
// MIDI files made by an outside tool read in, written back byte for byte as
// that tool reads them, and broken files refused without a crash or a hang.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/dialogfolders_internal.h"
#include "internals/seq_internal.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/seq.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::probe::KernelTest;

std::string fixture(const char *name) { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/internals/fixtures/" + name; }

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up
// only in the comparison that follows.
std::vector<unsigned char> bytesOf(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream closes when the function returns, so the bytes are written out before the caller
// hands the path to the sequencer.
void writeBytes(const std::string &path, const std::vector<unsigned char> &b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// "delay:b0 b1 b2 b3" per event, fillers as "delay:F".
std::vector<std::string> events(t_midiseq *x)
{
    std::vector<std::string> out;
    // The walk keeps its place in two variables: the block b, which midiseq_nextevent updates
    // through the pointer, and the event before. Both start as null to ask for the first event,
    // and a null result ends the loop, so an empty sequence gives an empty list.
    t_seqblock *b = nullptr;
    for (t_seqevent *e = midiseq_nextevent(x, &b, nullptr); e; e = midiseq_nextevent(x, &b, e)) {
        char buf[64];
        // A filler carries time and no MIDI message, so only its delay is shown and compared.
        if (e->e_bytes[0] == SEQ_FILLER)
            std::snprintf(buf, sizeof buf, "%d:F", e->e_delay);
        else
            std::snprintf(buf, sizeof buf, "%d:%d %d %d %d", e->e_delay, e->e_bytes[0], e->e_bytes[1],
                          e->e_bytes[2], e->e_bytes[3]);
        out.push_back(buf);
    }
    return out;
}

// Answers 1 at once in place of the real alert handler, so an alert raised during a test does not
// wait for anyone.
long quietAlert(void *, const char *, const char *, const char *, const char *, const char *) { return 1; }

// Gives each test a fresh sequencer x, a temporary folder dir of its own and a silent alert
// handler. The handler is process-wide state, so the old one is kept in oldAlert and put back
// afterwards.
class SeqTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        oldAlert = post_setalerthandler(&quietAlert);
        x = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
        ASSERT_NE(x, nullptr);
        // The object is handed to the base class's list; nothing in this class frees it.
        made.push_back(&x->s_ob);
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kivseqXXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // The base class cleans up first, while the quiet handler is still installed; only then
        // are the old handler and the disk put back in order.
        KernelTest::TearDown();
        post_setalerthandler(oldAlert);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Feeds raw MIDI bytes one at a time, as they would arrive from a port. Call midiseq_record
    // first: it starts a new recording, and the events of the one before are gone.
    void record(std::initializer_list<long> bytes)
    {
        for (long b : bytes)
            midiseq_recordbyte(x, b);
    }
    t_midiseq *x = nullptr;
    std::string dir;
    post_alert_handler oldAlert = nullptr;
};

TEST_F(SeqTest, RecordingRunningStatusSysexAndTruncation)
{
    midiseq_record(x);
    // 62 and 90 come without a status byte and take over the 0x90 before them. The sysex is cut
    // into events of up to four bytes: 240 1 2 3, then 4 5 247. The 0xFE leaves no event, while
    // 0xF8 becomes one of its own.
    record({0x90, 60, 100, 62, 90, 0xC0, 5, 0xF0, 1, 2, 3, 4, 5, 0xF7, 0xFE, 0xF8});
    EXPECT_EQ(events(x), (std::vector<std::string>{"0:144 60 100 0", "0:144 62 90 0", "0:192 5 0 0",
                                                    "0:240 1 2 3", "0:4 5 247 0", "0:248 0 0 0"}));
    kivtest::PostCapture cap;
    midiseq_record(x);
    // The note 0x90 60 lacks its last byte when 0xB0 arrives, so it is dropped. The 0x80 arrives
    // inside the open sysex, which is closed with an added 247 before the new message is recorded.
    record({0x90, 60, 0xB0, 7, 1, 0xF0, 1, 0x80, 60, 0});
    EXPECT_EQ(events(x), (std::vector<std::string>{"0:176 7 1 0", "0:240 1 247 0", "0:128 60 0 0"}));
    std::string all;
    for (auto &t : cap.texts())
        all += t + "|";
    EXPECT_NE(all.find("truncated midi message"), std::string::npos);
    EXPECT_NE(all.find("unterminated sysex"), std::string::npos);
}

TEST_F(SeqTest, DelayAndHookStayInRange)
{
    kivtest::PostCapture cap;
    midiseq_delay(x, 10); // empty: a warning only
    midiseq_record(x);
    record({0xC0, 1, 0xC0, 2});
    // 65535 is the largest delay an event holds. The steps up to the hook by 1000 push the first
    // event past that, and it stays at 65535 instead of wrapping round. The second event has a
    // delay of 0, which no factor changes.
    midiseq_delay(x, 65535);
    midiseq_delay(x, 300);
    midiseq_hook(x, 1000.0);
    EXPECT_EQ(events(x), (std::vector<std::string>{"65535:192 1 0 0", "0:192 2 0 0"}));
    // A negative factor would give a delay below zero, so the result stops at 0.
    midiseq_hook(x, -1.0);
    EXPECT_EQ(events(x)[0], "0:192 1 0 0");
    std::string all;
    for (auto &t : cap.texts())
        all += t + "|";
    EXPECT_NE(all.find("empty"), std::string::npos);
    EXPECT_NE(all.find("delay limited to 65535"), std::string::npos);
}

TEST_F(SeqTest, ReadsAFileOfTheOutsideToolAndWritesWhatItReadsBack)
{
    // seq_notes.mid was made from seq_notes.csv by csvmidi (running status, tempo 500000, division 96).
    ASSERT_EQ(midiseq_readfile(x, fixture("seq_notes.mid").c_str(), SEQ_FILE_AUTO), 0);
    // Delays are milliseconds since the event before: at tempo 500000 a quarter note of 96 ticks
    // lasts 500. The fillers at both ends hold the places of file events that are not MIDI
    // messages, so the time they carry is not lost.
    EXPECT_EQ(events(x), (std::vector<std::string>{"0:F", "0:144 60 100 0", "500:128 60 0 0", "0:193 5 0 0",
                                                    "500:176 7 90 0", "0:224 0 64 0", "1000:144 62 80 0",
                                                    "0:144 62 0 0", "500:F"}));
    std::string out = dir + "/back.mid";
    ASSERT_EQ(midiseq_writefile(x, out.c_str(), SEQ_FILE_AUTO), 0);
    // seq_written.csv is what midicsv prints for seq_written.mid.
    EXPECT_EQ(bytesOf(out), bytesOf(fixture("seq_written.mid")));

    // The text form comes back as the same events (fillers only add time).
    std::string txt = dir + "/back.txt";
    ASSERT_EQ(midiseq_writefile(x, txt.c_str(), SEQ_FILE_AUTO), 0);
    // Emptying first means that the events compared below can only come from the text file. The
    // closing 500:F is missing from the expected list because no message follows it.
    midiseq_empty(x);
    ASSERT_EQ(midiseq_readfile(x, txt.c_str(), SEQ_FILE_AUTO), 0);
    EXPECT_EQ(events(x), (std::vector<std::string>{"0:144 60 100 0", "500:128 60 0 0", "0:193 5 0 0",
                                                    "500:176 7 90 0", "0:224 0 64 0", "1000:144 62 80 0",
                                                    "0:144 62 0 0"}));
}

std::string g_dialogFile; // the folder and name the fake dialogs answer

// Stands in for the open dialog: it splits g_dialogFile at the last slash into a file name and a
// folder id, and returns 0 for a choice made. g_dialogFile must therefore hold a full path before
// a dialog is asked for.
short chooseOpen(char *name, short *path, t_fourcc *, t_fourcc *, short, short, const char *, const char *)
{
    const size_t slash = g_dialogFile.rfind('/');
    std::snprintf(name, 256, "%s", g_dialogFile.c_str() + slash + 1);
    *path = kivtest::pathIdOf(g_dialogFile.substr(0, slash));
    return 0;
}
// Saving answers with the same split path, so one variable serves both dialogs.
short chooseSave(char *name, short *path, t_fourcc *type, t_fourcc *, short, short, const char *, const char *,
                 const char *, short)
{
    return chooseOpen(name, path, type, nullptr, 0, 0, nullptr, nullptr);
}
const kiv::dialogs::Platform s_fakeDialogs{chooseOpen, chooseSave, nullptr};

TEST_F(SeqTest, FilesChosenInDialogsOrFoundOnTheSearchPathAreReadAndWritten)
{
    writeBytes(dir + "/notes.mid", bytesOf(fixture("seq_notes.mid")));
    ASSERT_EQ(midiseq_readfile(x, fixture("seq_notes.mid").c_str(), SEQ_FILE_AUTO), 0);
    const std::vector<std::string> expected = events(x);
    kiv::dialogs::setPlatform(&s_fakeDialogs);
    // Each way of reading starts from an empty sequence, so events left by the read before cannot
    // make the comparison pass.
    midiseq_empty(x);
    g_dialogFile = dir + "/notes.mid";
    // With no file name given, the message has to ask the dialog, which is how g_dialogFile gets
    // used.
    kiv::seq::readMessage(x, nullptr);
    EXPECT_EQ(events(x), expected);
    g_dialogFile = dir + "/out.mid";
    kiv::seq::writeMessage(x, nullptr);
    EXPECT_EQ(bytesOf(dir + "/out.mid"), bytesOf(fixture("seq_written.mid")));
    // The dialog platform is shared by the whole process, so the fake one is taken out before the
    // search path is tried.
    kiv::dialogs::setPlatform(nullptr);

    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    // The cache is rebuilt after the folder is added, so that the bare name notes.mid can be
    // looked up in it.
    path_buildcache();
    midiseq_empty(x);
    EXPECT_EQ(midiseq_readnamed(x, "notes.mid"), 0);
    EXPECT_EQ(events(x), expected);
    // The search path outlives the test while the folder is deleted in TearDown, so the entry must
    // go.
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

TEST_F(SeqTest, OneEventWritesThirtyBytesAndTextProgramChange)
{
    midiseq_record(x);
    record({0x90, 60, 100});
    std::string out = dir + "/one.mid";
    ASSERT_EQ(midiseq_writefile(x, out.c_str(), SEQ_FILE_MIDI), 0);
    auto b = bytesOf(out);
    // 14 bytes of MThd chunk, 8 of MTrk header and 8 of track data make 30. Byte 21 is the last
    // byte of the track length, and the data is the note at delta 0 followed by the end-of-track
    // event.
    ASSERT_EQ(b.size(), 30u);
    EXPECT_EQ(b[21], 8);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 22, b.end()),
              (std::vector<unsigned char>{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00}));

    std::string txt = dir + "/pc.txt";
    // The temporary stream closes at the end of this statement, so the text is complete before it
    // is read. Times in the text count from the start: 70000 - 1000 leaves 69000 for the second
    // event, more than one delay holds, so it is split into a filler of 65535 and 3465.
    std::ofstream(txt) << "1000 192 5;\n70000 144 1 2;\n";
    ASSERT_EQ(midiseq_readfile(x, txt.c_str(), SEQ_FILE_AUTO), 0);
    EXPECT_EQ(events(x), (std::vector<std::string>{"1000:192 5 0 0", "65535:F", "3465:144 1 2 0"}));
}

TEST_F(SeqTest, BrokenFilesAreRefused)
{
    const std::vector<unsigned char> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    // Completes the 14-byte header with the two division bytes and adds one track. The declared
    // length is passed apart from the data so that a case can lie about it; only its low byte is
    // written, so it must stay below 256.
    auto withDivision = [&](unsigned char hi, unsigned char lo, std::vector<unsigned char> track, long len) {
        std::vector<unsigned char> f = head;
        f.insert(f.end(), {hi, lo, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<unsigned char>(len)});
        f.insert(f.end(), track.begin(), track.end());
        return f;
    };
    const std::vector<unsigned char> note = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00};
    struct Case {
        const char *what;
        std::vector<unsigned char> data;
        // True where the header itself is refused, before the recorded event is touched. False
        // where reading fails inside the track, when the old contents may be gone and at most two
        // events may remain.
        bool keepsOld;
    } cases[] = {
        {"division 0", withDivision(0, 0, note, 8), true},
        {"SMPTE with no ticks", withDivision(0xE7, 0, note, 8), true},
        {"format 1", [&] { auto f = withDivision(0, 96, note, 8); f[9] = 1; return f; }(), true},
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, true},
        {"tempo 0", withDivision(0, 96, {0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100}, 11), false},
        {"truncated note", withDivision(0, 96, {0x00, 0x90, 60}, 3), false},
        {"track longer than the file", withDivision(0, 96, note, 40), false},
        {"endless delta", withDivision(0, 96, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5), false},
        {"data before any status", withDivision(0, 96, {0x00, 0x40, 0x40}, 3), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        midiseq_record(x);
        record({0xC0, 9});
        std::string p = dir + "/bad.mid";
        writeBytes(p, c.data);
        EXPECT_NE(midiseq_readfile(x, p.c_str(), SEQ_FILE_MIDI), 0);
        if (c.keepsOld)
            EXPECT_EQ(events(x), (std::vector<std::string>{"0:192 9 0 0"}));
        else
            EXPECT_LE(midiseq_eventcount(x), 2);
    }
    // A long tempo event only uses its first three bytes.
    writeBytes(dir + "/t.mid", withDivision(0, 96, {0x00, 0xFF, 0x51, 0x08, 0x07, 0xA1, 0x20, 1, 2, 3, 4, 5,
                                                    0x60, 0x90, 60, 100},
                                            16));
    // 0x07A120 is 500000 microseconds per quarter note, and the delta 0x60 is 96 ticks, one
    // quarter at this division, hence 500. The track has no end-of-track event and is still
    // accepted.
    EXPECT_EQ(midiseq_readfile(x, (dir + "/t.mid").c_str(), SEQ_FILE_MIDI), 0);
    EXPECT_EQ(events(x), (std::vector<std::string>{"0:F", "500:144 60 100 0"}));
}

TEST_F(SeqTest, BoxFromTheNewObjectTableAndEmptyPlay)
{
    kivtest::PostCapture cap;
    send(&x->s_ob, "start", {kiv::probe::longAtom(2048)});
    EXPECT_EQ(x->s_playing, 0); // nothing to play
    send(&x->s_ob, "print");
    midiseq_record(x);
    record({0x90, 60, 100});
    midiseq_start(x, 2048);
    EXPECT_EQ(x->s_factor, 512);
    midiseq_stop(x);
    send(&x->s_ob, "print");
    // The texts are checked by position, so an extra post before the third one would shift them.
    auto t = cap.texts();
    ASSERT_GE(t.size(), 3u);
    EXPECT_NE(t[0].find("no sequence"), std::string::npos);
    EXPECT_NE(t[1].find("midiseq:"), std::string::npos);
    EXPECT_NE(t[2].find("(0) 144 60 100"), std::string::npos);
}

} // namespace

} // namespace KIV_TEST_UNIT
