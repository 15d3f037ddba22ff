// The "alsa" driver without a sequencer: it is not made here, and its
// device-to-port mapping and byte conversions are checked as plain functions.
// Nothing here opens real ALSA.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "../internals/internals_probe.h"
#include "kiv/midisys.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "midisystem/alsamidi.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace kiv::midisys::alsa;
using Bytes = std::vector<unsigned char>;

// Checks how a list of MIDI devices becomes port names, and how bytes are cut up on the way in and
// gathered into messages on the way out. The conversions report through callbacks, which two
// helpers collect into vectors for comparison with tables of expected messages; the round trip
// chains one helper into the other. The fixture serves the one test that starts the MIDI system,
// while the rest call functions directly. The last test calls the ALSA library itself, for an
// error text and a walk over the sound cards.
class AlsaMidi : public kiv::probe::KernelTest {};

TEST_F(AlsaMidi, NotMadeWithoutSequencerAndDefaultIsVirtual)
{
    // The expectations below hold only where no sequencer exists, so the test is skipped on other
    // machines.
    if (present())
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    sysmidi_init();
    ASSERT_NE(sysmidi_getinstance(), nullptr);
    EXPECT_EQ(sysmidi_defaultdrivername(), gensym("virtual"));
    // Visits the input ports first and then the output ports; each must belong to the virtual
    // driver.
    for (long isinput : {1L, 0L})
        sysmidi_iterate([](t_sysmidi_port *p, void *) {
            EXPECT_EQ(reinterpret_cast<t_mididriver *>(p->p_driver)->d_name, gensym("virtual")) << p->p_name->name;
        }, nullptr, isinput);
    // Asking for it directly adds nothing either.
    long before = sysmidi_numinports();
    install();
    EXPECT_EQ(sysmidi_numinports(), before);
    EXPECT_EQ(sysmidi_defaultdrivername(), gensym("virtual"));
}

TEST(AlsaMidiPresent, FollowsTheDevicePath)
{
    EXPECT_FALSE(present("/nonexistent/snd/seq"));
    // A null path counts as not present.
    EXPECT_FALSE(present(nullptr));
    // The process id keeps test runs going on at the same time from sharing the file.
    auto f = std::filesystem::temp_directory_path() / ("kiv_alsa_seq_" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // check. A plain file is enough: the path need not be a device.
    std::ofstream(f).put('x');
    EXPECT_TRUE(present(f.c_str()));
    std::filesystem::remove(f);
}

TEST(AlsaMidiPlan, DeviceListingToPorts)
{
    struct Case {
        const char *what;
        std::vector<Device> devices;
        // Names already in use elsewhere, which a planned port must not repeat.
        std::set<std::string> taken;
        // Expected names, in device order. For "A", "A 2", "A" the third device finds both "A" and
        // "A 2" in use and becomes "A 3". A name that is blank after trimming falls back to the
        // identifier, and to "alsa" if that is empty too.
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"empty listing", {}, {}, {}},
        {"names kept in order",
         {{"Midi Through Port-0", "14:0"}, {"USB Keys MIDI 1", "20:0"}},
         {},
         {"Midi Through Port-0", "USB Keys MIDI 1"}},
        {"duplicates numbered",
         {{"Synth", "20:0"}, {"Synth", "24:0"}, {"Synth", "28:0"}},
         {},
         {"Synth", "Synth 2", "Synth 3"}},
        {"names of other drivers avoided", {{"virtual1", "20:0"}}, {"virtual1"}, {"virtual1 2"}},
        {"numbered name itself taken", {{"A", "1"}, {"A 2", "2"}, {"A", "3"}}, {}, {"A", "A 2", "A 3"}},
        {"trimmed, control characters blanked", {{"  Pad\nOne\t ", "20:0"}}, {}, {"Pad One"}},
        {"empty name uses identifier", {{"   ", "32:1"}}, {}, {"32:1"}},
        {"nothing at all", {{"", ""}}, {}, {"alsa"}},
    };
    for (const Case &c : cases) {
        auto plans = planPorts(c.devices, c.taken);
        ASSERT_EQ(plans.size(), c.names.size()) << c.what;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            EXPECT_EQ(plans[i].name, c.names[i]) << c.what;
            // Numbering or replacing a name leaves the identifier untouched, so the port still
            // leads to its device.
            EXPECT_EQ(plans[i].identifier, c.devices[i].identifier) << c.what;
        }
    }
}

std::vector<Bytes> inputPackets(const Bytes &msg, std::size_t piece)
{
    std::vector<Bytes> out;
    forEachInputPacket(msg.data(), msg.size(),
                       [&](const unsigned char *b, std::size_t n) { out.emplace_back(b, b + n); }, piece);
    return out;
}

TEST(AlsaMidiConvert, IncomingMessagesToRingPackets)
{
    Bytes longSysex(600, 0x11);
    longSysex.front() = 0xF0;
    longSysex.back() = 0xF7;
    struct Case {
        const char *what;
        Bytes msg;
        std::size_t piece;
        // Packet sizes in order. With pieces of 256 the 600-byte sysex gives 256 + 256 + 88, and
        // 512 bytes give two full pieces with no empty third.
        std::vector<std::size_t> lengths;
    };
    const std::vector<Case> cases = {
        {"note on", {0x90, 60, 100}, kSysexPiece, {3}},
        {"program change", {0xC3, 5}, kSysexPiece, {2}},
        {"clock", {0xF8}, kSysexPiece, {1}},
        {"empty", {}, kSysexPiece, {}},
        {"short sysex whole", {0xF0, 1, 2, 0xF7}, kSysexPiece, {4}},
        {"long sysex in pieces", longSysex, 256, {256, 256, 88}},
        {"exact multiple", Bytes(512, 0xF0), 256, {256, 256}},
    };
    for (const Case &c : cases) {
        auto packets = inputPackets(c.msg, c.piece);
        ASSERT_EQ(packets.size(), c.lengths.size()) << c.what;
        Bytes joined;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].size(), c.lengths[i]) << c.what;
            joined.insert(joined.end(), packets[i].begin(), packets[i].end());
        }
        // Joined again, the packets must equal the message, so no byte is lost, repeated or moved.
        EXPECT_EQ(joined, c.msg) << c.what;
    }
}

std::vector<Bytes> assemble(const Bytes &stream)
{
    // A new assembler for each stream, because it carries the running status and any unfinished
    // message from byte to byte.
    OutputAssembler a;
    std::vector<Bytes> out;
    for (unsigned char b : stream)
        a.feed(b, [&](const unsigned char *m, std::size_t n) { out.emplace_back(m, m + n); });
    return out;
}

TEST(AlsaMidiConvert, OutgoingBytesToMessages)
{
    struct Case {
        const char *what;
        Bytes stream;
        // Messages in the order they go out. In {0x90, 60, 100, 62, 0} the last two bytes reuse
        // the status 0x90, which is written into the second message. A real-time byte goes out at
        // once, ahead of the message it interrupts: 0x90, 1, 0xFE, 2 gives {0xFE} and then {0x90,
        // 1, 2}. A sysex cut off by another status is sent with 0xF7 added.
        std::vector<Bytes> messages;
    };
    const std::vector<Case> cases = {
        {"note on byte by byte", {0x90, 60, 100}, {{0x90, 60, 100}}},
        {"running status", {0x90, 60, 100, 62, 0}, {{0x90, 60, 100}, {0x90, 62, 0}}},
        {"one data byte", {0xC1, 7, 8}, {{0xC1, 7}, {0xC1, 8}}},
        {"data without status dropped", {60, 100, 0xB0, 7, 127}, {{0xB0, 7, 127}}},
        {"new status drops a half message", {0x90, 60, 0x80, 61, 0}, {{0x80, 61, 0}}},
        {"sysex gathered", {0xF0, 0x7E, 1, 2, 0xF7}, {{0xF0, 0x7E, 1, 2, 0xF7}}},
        {"real-time inside sysex", {0xF0, 1, 0xF8, 2, 0xF7}, {{0xF8}, {0xF0, 1, 2, 0xF7}}},
        {"sysex ended by a status", {0xF0, 1, 2, 0x90, 60, 1}, {{0xF0, 1, 2, 0xF7}, {0x90, 60, 1}}},
        {"song position, no running status", {0xF2, 1, 2, 3, 4}, {{0xF2, 1, 2}}},
        {"tune request", {0xF6, 5}, {{0xF6}}},
        {"undefined and stray end clear status", {0x90, 1, 2, 0xF4, 3, 4, 0xF7, 5, 6}, {{0x90, 1, 2}}},
        {"real-time keeps running status", {0x90, 1, 0xFE, 2, 3, 4}, {{0xFE}, {0x90, 1, 2}, {0x90, 3, 4}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(assemble(c.stream), c.messages) << c.what;
}

TEST(AlsaMidiConvert, OverlongSysexDroppedAndNextMessageGoesOut)
{
    Bytes stream{0xF0};
    // The body alone is 10 bytes over the limit, so the message is given up before its end byte
    // arrives.
    stream.insert(stream.end(), kSysexMax + 10, 0x22);
    // Ends the dropped sysex and must not produce a message of its own.
    stream.push_back(0xF7);
    // A short sysex and a note follow at once, to show that the assembler has recovered fully.
    stream.insert(stream.end(), {0xF0, 9, 0xF7, 0x90, 1, 2});
    EXPECT_EQ(assemble(stream), (std::vector<Bytes>{{0xF0, 9, 0xF7}, {0x90, 1, 2}}));
}

// The two directions agree: what the assembler sends as one message comes
// back, through the input conversion, as the same bytes.
TEST(AlsaMidiConvert, RoundTrip)
{
    // Each channel message carries its own status byte. With running status the assembler would
    // write the status out again, and the result would be longer than the input.
    Bytes stream{0x90, 60, 100, 0xF0};
    stream.insert(stream.end(), 700, 0x33);
    stream.insert(stream.end(), {0xF7, 0xE0, 0, 64});
    Bytes back;
    for (const Bytes &m : assemble(stream))
        for (const Bytes &p : inputPackets(m, kSysexPiece))
            back.insert(back.end(), p.begin(), p.end());
    EXPECT_EQ(back, stream);
}

// The ALSA library is mapped on the first call that needs it, and the call
// reaches it: its own error text, its own answer for the card walk.
TEST(AlsaLibrary, OpenedOnFirstUseAndCallsReachIt)
{
    // Searches the list of files mapped into this process, which Linux provides under /proc.
    auto mapped = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("libasound.so") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_STREQ(snd_strerror(-ENOENT), "No such file or directory");
    EXPECT_TRUE(mapped());
    // Starts below -1, the value that stands for no card, so a successful call that left it
    // unchanged would fail the check.
    int card = -2;
    int err = snd_card_next(&card);
    // Either outcome is accepted, since the machine may have no sound cards or no access to them.
    EXPECT_TRUE(err < 0 || card >= -1) << err << " " << card;
}

} // namespace

} // namespace KIV_TEST_UNIT
