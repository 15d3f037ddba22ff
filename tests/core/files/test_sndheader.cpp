// Sound-file headers: files made by sox read back with the format sox gave
// them; headers built byte by byte for what sox does not write; headers
// written here pass soxi.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/sndfile.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/files/sound_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using soundprobe::Bytes;

// Checks reading and writing of AIFF, AIFC, WAVE and .snd headers. For reading, files come either
// from sox or from the builders below, which assemble chunks into strings; the fixture's folder
// stores them and info reads them back through sndfile_info. For writing, a header goes out
// through sndfile_writeheader, is followed by silent samples, and is then read by the same reader
// and, where installed, by soxi. The expected offsets follow from the chunk sizes the builders
// produce, so a change in a builder shifts the tables too.
constexpr t_fourcc fcc(const char (&s)[5]) { return KIV_FOURCC(s[0], s[1], s[2], s[3]); }

// Shifts by 24, 16, 8 and 0, so the highest byte comes first. Type codes are compared as text so
// that a mismatch prints letters and not a large number.
std::string fourcc(t_fourcc c)
{
    std::string s;
    for (int i = 3; i >= 0; i--)
        s.push_back(char(c >> (8 * i)));
    return s;
}

class SndHeader : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // A usable folder id is negative here; stopping in the set-up keeps the tests from running
        // on one that is not.
        ASSERT_LT(folder.id, 0);
    }
    // The struct is cleared first because callers reuse it: a field the reader does not fill then
    // reads as 0, and inst and mark as null. The flags are input, so they are set after the
    // clearing.
    short info(const std::string &name, t_fourcc type, t_sndfileinfo &out, t_int32 flags = 0)
    {
        std::memset(&out, 0, sizeof out);
        out.flags = flags;
        return sndfile_info(name.c_str(), folder.id, type, &out);
    }
    // The test framework makes a new fixture object for each test, and so a new folder.
    soundprobe::TempFolder folder;
};

// Every sox-made fixture: rate, channels, sample size, frames, data offset
// (the samples end each file sox writes) and compression.
TEST_F(SndHeader, SoxFixturesReadWithTheirFormat)
{
    SOUNDPROBE_NEED_SOX();
    // samplesize is in bytes while the sox options give bits, so -b 24 becomes 3 and mu-law
    // becomes 1. The AIFC files are asked for, and reported, as AIFF.
    const struct {
        const char *name;
        std::vector<std::string> options;
        t_fourcc type;
        int rate, chans, samplesize;
        t_fourcc comp;
        int bigendian;
    } cases[] = {
        {"w16.wav", {"-r", "44100", "-c", "2", "-b", "16"}, fcc("WAVE"), 44100, 2, 2, SNDFILE_COMP_NONE, 0},
        {"u8.wav", {"-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned-integer"}, fcc("WAVE"), 8000, 1, 1,
         SNDFILE_COMP_UNSN, 0},
        {"f32.wav", {"-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point"}, fcc("WAVE"), 44100, 1, 4,
         SNDFILE_COMP_FL32, 0},
        {"x4.wav", {"-r", "48000", "-c", "4", "-b", "16"}, fcc("WAVE"), 48000, 4, 2, SNDFILE_COMP_NONE, 0},
        {"x4f.wav", {"-r", "48000", "-c", "4", "-b", "32", "-e", "floating-point"}, fcc("WAVE"), 48000, 4, 4,
         SNDFILE_COMP_FL32, 0},
        {"a24.aiff", {"-r", "48000", "-c", "1", "-b", "24"}, fcc("AIFF"), 48000, 1, 3, SNDFILE_COMP_NONE, 1},
        {"c16.aifc", {"-t", "aifc", "-r", "22050", "-c", "2", "-b", "16"}, fcc("AIFF"), 22050, 2, 2,
         SNDFILE_COMP_NONE, 1},
        {"c24.aifc", {"-t", "aifc", "-r", "96000", "-c", "2", "-b", "24"}, fcc("AIFF"), 96000, 2, 3,
         SNDFILE_COMP_NONE, 1},
        {"cf.aifc", {"-t", "aifc", "-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point"}, fcc("AIFF"), 44100,
         1, 4, SNDFILE_COMP_FL32, 1},
        {"s16.au", {"-r", "8000", "-c", "1", "-b", "16"}, fcc("NxTS"), 8000, 1, 2, SNDFILE_COMP_NONE, 1},
        {"mu.au", {"-r", "8000", "-c", "2", "-e", "mu-law"}, fcc("NxTS"), 8000, 2, 1, SNDFILE_COMP_ULAW, 1},
    };
    // An even number of frames keeps the sample bytes even in each row, so no pad byte follows
    // them and upsets the offset worked out from the file size.
    const int frames = 1000;
    for (const auto &c : cases) {
        ASSERT_EQ(soundprobe::soxMake(folder.at(c.name), c.options, frames, {"sine", "440"}), 0) << c.name;
        t_sndfileinfo x;
        ASSERT_EQ(info(c.name, c.type, x), 0) << c.name;
        EXPECT_EQ(fourcc(x.filetype), fourcc(c.type)) << c.name;
        EXPECT_EQ(x.sr, c.rate) << c.name;
        EXPECT_EQ(x.nchans, c.chans) << c.name;
        EXPECT_EQ(x.samplesize, c.samplesize) << c.name;
        EXPECT_EQ(x.framesize, c.samplesize * c.chans) << c.name;
        EXPECT_EQ(x.frames, frames) << c.name;
        EXPECT_EQ(x.datasize, t_int64(frames) * c.samplesize * c.chans) << c.name;
        // The length of a sox header is not assumed but derived: file size less sample bytes. For
        // w16.wav the samples take 1000 * 2 * 2 = 4000 bytes.
        EXPECT_EQ(x.dataoffset, t_int64(folder.get(c.name).size()) - x.datasize) << c.name;
        EXPECT_EQ(fourcc(x.comptype), fourcc(c.comp)) << c.name;
        EXPECT_EQ(x.bigendian, c.bigendian) << c.name;
        EXPECT_STREQ(x.name, c.name);
    }
}

// Puts COMM and then any further chunks into a FORM. The FORM size counts the form type and the
// chunks but not its own 8-byte head: an 18-byte COMM body alone gives 4 + 8 + 18 = 30.
std::string aiff(const std::string &formType, const std::string &commBody, const std::string &more = "")
{
    Bytes b;
    Bytes comm;
    comm.id("COMM").b32(uint32_t(commBody.size())).raw(commBody);
    // Chunks begin on even offsets; the pad byte is written but not counted in the COMM size.
    if (commBody.size() & 1)
        comm.zeros(1);
    const std::string body = formType + comm.s + more;
    b.id("FORM").b32(uint32_t(body.size())).raw(body);
    return b.s;
}

// The plain body is 18 bytes: 2 for channels, 4 for frames, 2 for bits and 10 for the rate as an
// 80-bit float. A compression code adds 4 bytes, and its empty name 2 more, making 24.
std::string commBody(uint16_t chans, uint32_t frames, uint16_t bits, unsigned rate, const char *comp = nullptr)
{
    Bytes b;
    b.b16(chans).b32(frames).b16(bits).raw(soundprobe::ext80(rate));
    if (comp)
        b.id(comp).b16(0);
    return b.s;
}

// The size covers the offset and block size fields, the filler and the samples, so ssnd(6, 200)
// states 8 + 6 + 200 = 214. The samples begin after the filler.
std::string ssnd(uint32_t offset, uint32_t dataBytes)
{
    Bytes b;
    b.id("SSND").b32(8 + offset + dataBytes).b32(offset).b32(0).zeros(offset + dataBytes);
    return b.s;
}

std::string wave(uint16_t tag, uint16_t chans, uint32_t rate, uint16_t bits, const std::string &extension,
                 uint32_t dataBytes)
{
    Bytes fmt;
    // Bits are rounded up to whole bytes: 12 bits take 2 bytes and 20 bits take 3, so two 20-bit
    // channels make a frame of 6.
    const uint16_t align = uint16_t(chans * ((bits + 7) / 8));
    // The fixed fields take 16 bytes. With no extension the samples begin at 12 + 8 + 16 + 8 = 44.
    // No pad byte is added, so an extension must have an even length.
    fmt.l16(tag).l16(chans).l32(rate).l32(rate * align).l16(align).l16(bits).raw(extension);
    Bytes b;
    Bytes body;
    body.id("WAVE").id("fmt ").l32(uint32_t(fmt.s.size())).raw(fmt.s).id("data").l32(dataBytes).zeros(dataBytes);
    b.id("RIFF").l32(uint32_t(body.s.size())).raw(body.s);
    return b.s;
}

// A subformat GUID as stored: code, 0, 0x0010, common tail.
std::string guid(uint32_t code)
{
    Bytes b;
    // The explicit length is needed because the tail contains zero bytes, at which a plain string
    // constructor would stop.
    b.l32(code).l16(0).l16(0x0010).raw(std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8));
    return b.s;
}

// Headers sox does not write: odd bit counts, sowt, an SSND offset, the
// older extensible layout, and the failures.
TEST_F(SndHeader, BuiltHeaders)
{
    Bytes oldExtensible; // cbSize 24, GUID at chunk offset 36
    // These 28 bytes bring the fmt chunk to 44, which puts the samples at 12 + 8 + 44 + 8 = 72.
    oldExtensible.l16(24).l16(16).l32(3).zeros(4).raw(guid(1));
    Bytes standardFloat; // cbSize 22, GUID at chunk offset 32
    // Here the extension is 24 bytes and the fmt chunk 40, so the samples begin at 68.
    standardFloat.l16(22).l16(32).l32(3).raw(guid(3));
    Bytes snd;
    // The size field is all ones, meaning unknown, so the reader has to use what is left of the
    // file. The fields take 24 bytes and the stated start is 32, hence 8 bytes of filler before
    // the 600 of samples.
    snd.id(".snd").b32(32).b32(0xFFFFFFFFu).b32(3).b32(11025).b32(1).zeros(8 + 600);
    // For AIFF the samples begin after 12 bytes of FORM, 26 of COMM and 16 of SSND head, at 54; a
    // compression code moves that to 60. An unknown WAVE tag is still read, as an unknown
    // compression, while an unknown AIFC code fails. A fmt chunk of 44 bytes is accepted and one
    // of 46 refused. Rows that expect -1 leave the remaining members at zero.
    const struct {
        const char *what;
        std::string bytes;
        t_fourcc type;
        short result;
        int chans, samplesize;
        t_int64 datasize, dataoffset;
        t_fourcc comp;
        int bigendian;
    } cases[] = {
        {"AIFF 12-bit", aiff("AIFF", commBody(1, 100, 12, 44100), ssnd(0, 200)), fcc("AIFF"), 0, 1, 2, 200, 54,
         SNDFILE_COMP_NONE, 1},
        {"AIFF 20-bit", aiff("AIFF", commBody(2, 100, 20, 44100), ssnd(0, 600)), fcc("AIFF"), 0, 2, 3, 600, 54,
         SNDFILE_COMP_NONE, 1},
        {"AIFC sowt", aiff("AIFC", commBody(2, 100, 16, 44100, "sowt"), ssnd(0, 400)), fcc("AIFF"), 0, 2, 2, 400,
         60, SNDFILE_COMP_NONE, 0},
        {"AIFC NONE 32-bit", aiff("AIFC", commBody(1, 100, 32, 44100, "NONE"), ssnd(0, 400)), fcc("AIFC"), 0, 1, 4,
         400, 60, SNDFILE_COMP_NONE, 1},
        {"AIFC ulaw", aiff("AIFC", commBody(1, 100, 16, 8000, "ulaw"), ssnd(0, 100)), fcc("AIFF"), 0, 1, 1, 100, 60,
         SNDFILE_COMP_ULAW, 1},
        {"SSND offset applied", aiff("AIFF", commBody(1, 100, 16, 44100), ssnd(6, 200)), fcc("AIFF"), 0, 1, 2, 200,
         54 + 6, SNDFILE_COMP_NONE, 1},
        {"WAVE 12-bit", wave(1, 1, 44100, 12, "", 200), fcc("WAVE"), 0, 1, 2, 200, 44, SNDFILE_COMP_NONE, 0},
        {"WAVE 20-bit", wave(1, 2, 44100, 20, "", 600), fcc(".WAV"), 0, 2, 3, 600, 44, SNDFILE_COMP_NONE, 0},
        {"WAVE 16-byte fmt", wave(1, 2, 44100, 16, "", 400), fcc("WAVE"), 0, 2, 2, 400, 44, SNDFILE_COMP_NONE, 0},
        {"extensible, older layout", wave(0xFFFE, 3, 44100, 16, oldExtensible.s, 600), fcc("WAVE"), 0, 3, 2, 600,
         72, SNDFILE_COMP_NONE, 0},
        {"extensible float", wave(0xFFFE, 2, 44100, 32, standardFloat.s, 800), fcc("WAVE"), 0, 2, 4, 800, 68,
         SNDFILE_COMP_FL32, 0},
        {"WAVE unknown tag", wave(2, 1, 44100, 4, "", 100), fcc("WAVE"), 0, 1, 1, 100, 44, SNDFILE_COMP_UNKNOWN, 0},
        {".snd to the end", snd.s, fcc("NxTS"), 0, 1, 2, 600, 32, SNDFILE_COMP_NONE, 1},
        {"AIFC unknown compression", aiff("AIFC", commBody(1, 100, 16, 44100, "zzzz"), ssnd(0, 200)), fcc("AIFF"),
         -1},
        {"FORM of another kind", aiff("8SVX", commBody(1, 100, 16, 44100), ssnd(0, 200)), fcc("AIFF"), -1},
        {"no channels", aiff("AIFF", commBody(0, 100, 16, 44100), ssnd(0, 200)), fcc("AIFF"), -1},
        {"oversized fmt", wave(1, 1, 44100, 16, std::string(30, '\0'), 100), fcc("WAVE"), -1},
        {"wrong magic", std::string("snd.") + std::string(40, '\0'), fcc("NxTS"), -1},
        {"unknown type", wave(1, 1, 44100, 16, "", 100), fcc("MP3 "), -1},
    };
    kivtest::PostCapture quiet;
    for (const auto &c : cases) {
        // The same bare name serves each row, so the format can come only from the type passed in
        // and from the bytes.
        folder.put("h", c.bytes);
        t_sndfileinfo x;
        ASSERT_EQ(info("h", c.type, x), c.result) << c.what;
        // A refused header has no fields to compare.
        if (c.result != 0)
            continue;
        EXPECT_EQ(x.nchans, c.chans) << c.what;
        EXPECT_EQ(x.samplesize, c.samplesize) << c.what;
        EXPECT_EQ(x.datasize, c.datasize) << c.what;
        EXPECT_EQ(x.dataoffset, c.dataoffset) << c.what;
        // The frame count must agree with the data size: 600 bytes of two 20-bit channels are 600
        // / (2 * 3) = 100 frames.
        EXPECT_EQ(x.frames, c.datasize / (c.chans * c.samplesize)) << c.what;
        EXPECT_EQ(fourcc(x.comptype), fourcc(c.comp)) << c.what;
        EXPECT_EQ(x.bigendian, c.bigendian) << c.what;
    }
}

TEST_F(SndHeader, MissingFileAndLongName)
{
    t_sndfileinfo x;
    EXPECT_NE(info("absent.wav", fcc("WAVE"), x), 0);
    // The name has 204 characters. The file must open under all of them, while the info keeps the
    // first 127.
    const std::string longName = std::string(200, 'n') + ".wav";
    folder.put(longName, wave(1, 1, 44100, 16, "", 100));
    ASSERT_EQ(info(longName, fcc("WAVE"), x), 0);
    EXPECT_EQ(std::string(x.name), longName.substr(0, 127));
}

// INST and MARK chunks are kept only when asked for, converted to host order
// (the release loop stays in file order).
TEST_F(SndHeader, InstrumentAndMarkerChunks)
{
    Bytes inst;
    inst.id("INST").b32(20);
    inst.s += std::string("\x3C\xF6\x00\x7F\x01\x7F", 6); // base, detune -10, pitches, velocities
    // After the six single bytes come the gain of -3, then mode, begin and end of the sustain loop
    // (1, 1, 2) and of the release loop (0, 3, 4): 6 + 2 + 6 + 6 = 20 bytes, the size stated
    // above.
    inst.b16(uint16_t(-3)).b16(1).b16(1).b16(2).b16(0).b16(3).b16(4);
    Bytes mark;
    Bytes markers;
    markers.b16(1).b32(100).raw(std::string("\x01" "a", 2));         // 7 + 1 bytes
    markers.b16(2).b32(200).raw(std::string("\x02" "bc\0", 4));      // 7 + 2 + pad
    markers.b16(3).b32(300);                                          // cut by the chunk's end
    // The 26 bytes are 2 for the marker count, 8 and 10 for the first two markers and 6 for the
    // third, which has an id and a position but no name.
    mark.id("MARK").b32(uint32_t(2 + 18 + 6)).b16(3).raw(markers.s);
    folder.put("i.aiff", aiff("AIFF", commBody(1, 10, 16, 44100), inst.s + mark.s + ssnd(0, 20)));

    t_sndfileinfo x;
    // Without the two flags the chunks are passed over, and finding them between COMM and SSND
    // must not disturb the frame count.
    ASSERT_EQ(info("i.aiff", fcc("AIFF"), x), 0);
    EXPECT_EQ(x.inst, nullptr);
    EXPECT_EQ(x.mark, nullptr);
    EXPECT_EQ(x.frames, 10);

    ASSERT_EQ(info("i.aiff", fcc("AIFF"), x, SNDFILE_WANT_INST | SNDFILE_WANT_MARK), 0);
    ASSERT_NE(x.inst, nullptr);
    ASSERT_NE(x.mark, nullptr);
    // 28 is the 8-byte chunk head plus the 20 bytes of INST.
    EXPECT_GE(sysmem_ptrsize(x.inst), 28u);
    EXPECT_GE(sysmem_ptrsize(x.mark), 272u);
    // Copies the bytes out in host order and works at any alignment, so it gives the right number
    // only for fields the reader has converted.
    auto u16 = [](const char *p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    };
    auto u32 = [](const char *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    // The block begins with the chunk's 8-byte head, so byte n of the chunk's data is at 8 + n:
    // the gain, after six single bytes, is at 14 and the sustain loop at 16, 18 and 20.
    EXPECT_EQ(u32(x.inst + 4), 20u);
    EXPECT_EQ(int(x.inst[8]), 0x3C);
    // Plain char may be unsigned on some platforms; the cast makes 0xF6 read as -10 on all of
    // them.
    EXPECT_EQ(int(static_cast<signed char>(x.inst[9])), -10);
    EXPECT_EQ(int16_t(u16(x.inst + 14)), -3);
    EXPECT_EQ(u16(x.inst + 16), 1);
    EXPECT_EQ(u16(x.inst + 18), 1);
    EXPECT_EQ(u16(x.inst + 20), 2);
    // Still big-endian, high byte first: 0, 3, 4. The length is given because the bytes begin with
    // zeros.
    EXPECT_EQ(std::string(x.inst + 22, 6), std::string("\x00\x00\x00\x03\x00\x04", 6));
    EXPECT_EQ(u32(x.mark + 4), 26u);
    EXPECT_EQ(u16(x.mark + 8), 3);
    // Marker 1 starts at 10, after the head and the count, and takes 8 bytes. Marker 2 therefore
    // starts at 18 and, with 10 bytes, ends where the third begins, at 28.
    EXPECT_EQ(u16(x.mark + 10), 1);
    EXPECT_EQ(u32(x.mark + 12), 100u);
    EXPECT_EQ(u16(x.mark + 18), 2);
    EXPECT_EQ(u32(x.mark + 20), 200u);
    // The third marker lies past the chunk's size: left as read.
    EXPECT_EQ(std::string(x.mark + 28, 6), std::string("\x00\x03\x00\x00\x01\x2C", 6));
    // Both blocks were allocated for the caller, who has to free them.
    sysmem_freeptr(x.inst);
    sysmem_freeptr(x.mark);
}

// Headers written here: the documented layout, soxi's reading and ours.
TEST_F(SndHeader, WrittenHeadersPassSoxi)
{
    // headerBytes serves twice: as the file position after writing and as the data offset the
    // reader must report. The WAVE rows with four or six channels get a longer header, 68 bytes
    // against 48.
    const struct {
        const char *name;
        t_fourcc type;
        long chans, samplesize, rate;
        t_fourcc comp;
        size_t headerBytes;
        const char *soxEncoding;
        int soxBits;
    } cases[] = {
        {"n.aiff", fcc("AIFF"), 2, 2, 44100, SNDFILE_COMP_NONE, 54, "Signed Integer PCM", 16},
        {"t.aiff", fcc("AIFF"), 1, 3, 48000, SNDFILE_COMP_NONE, 54, "Signed Integer PCM", 24},
        {"f.aifc", fcc("AIFF"), 2, 4, 44100, SNDFILE_COMP_FL32, 72, "Floating Point PCM", 32},
        {"d.aifc", fcc("AIFF"), 1, 8, 22050, SNDFILE_COMP_FL64, 72, "Floating Point PCM", 64},
        // sox reads no u-law AIFF-C: checked by our reader only.
        {"u.aifc", fcc("AIFF"), 1, 1, 8000, SNDFILE_COMP_ULAW, 72, nullptr, 0},
        {"s.wav", fcc("WAVE"), 2, 2, 44100, SNDFILE_COMP_NONE, 48, "Signed Integer PCM", 16},
        {"f.wav", fcc("WAVE"), 1, 4, 96000, SNDFILE_COMP_FL32, 48, "Floating Point PCM", 32},
        {"x.wav", fcc("WAVE"), 4, 3, 48000, SNDFILE_COMP_NONE, 68, "Signed Integer PCM", 24},
        {"xf.wav", fcc("WAVE"), 6, 4, 48000, SNDFILE_COMP_FL32, 68, "Floating Point PCM", 32},
        {"s.au", fcc("ULAW"), 2, 2, 11025, SNDFILE_COMP_NONE, 24, "Signed Integer PCM", 16},
        {"u.au", fcc("ULAW"), 1, 1, 8000, SNDFILE_COMP_ULAW, 24, "u-law", 8},
    };
    const long frames = 500;
    for (const auto &c : cases) {
        // The header states the data size before the samples exist, so exactly this many bytes
        // must follow: for n.aiff, 500 * 2 * 2 = 2000.
        const t_int64 dataBytes = frames * c.chans * c.samplesize;
        t_sysfile *f = nullptr;
        ASSERT_EQ(path_createsysfile(c.name, folder.id, c.type, &f), 0) << c.name;
        ASSERT_EQ(sndfile_writeheader(f, c.type, dataBytes, c.chans, c.samplesize, c.rate, c.comp), 0) << c.name;
        // The writer leaves the position just behind the header, and the samples are written from
        // there without a seek.
        t_int64 pos = 0;
        sysfile_getpos(f, &pos);
        EXPECT_EQ(size_t(pos), c.headerBytes) << c.name;
        const std::string zeros(size_t(dataBytes), '\0');
        t_ptr_size n = zeros.size();
        ASSERT_EQ(sysfile_write(f, &n, zeros.data()), 0);
        // Closed before it is read back, so that both readers see the complete file.
        sysfile_close(f);

        t_sndfileinfo x;
        // The .au files are written under one type code but read under another.
        ASSERT_EQ(info(c.name, c.type == fcc("ULAW") ? fcc("NxTS") : c.type, x), 0) << c.name;
        EXPECT_EQ(x.sr, c.rate) << c.name;
        EXPECT_EQ(x.nchans, c.chans) << c.name;
        EXPECT_EQ(x.samplesize, c.samplesize) << c.name;
        EXPECT_EQ(x.frames, frames) << c.name;
        EXPECT_EQ(x.dataoffset, t_int64(c.headerBytes)) << c.name;
        EXPECT_EQ(fourcc(x.comptype), fourcc(c.comp)) << c.name;

        // Our own reader has already checked the row by now; soxi is a second opinion, left out
        // for a row without an encoding name.
        if (!soundprobe::haveSox() || !c.soxEncoding)
            continue;
        const std::string path = folder.at(c.name);
        EXPECT_EQ(soundprobe::run({"soxi", "-r", path}).out, std::to_string(c.rate) + "\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-c", path}).out, std::to_string(c.chans) + "\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-s", path}).out, std::to_string(frames) + "\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-b", path}).out, std::to_string(c.soxBits) + "\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-e", path}).out, std::string(c.soxEncoding) + "\n") << c.name;
    }
    // The skip comes after the loop, so the checks that need no sox have run by then.
    if (!soundprobe::haveSox())
        GTEST_SKIP() << "sox and soxi are not installed: the written headers were checked by our reader only";
}

// The layout the header writer promises for the plainest case.
TEST_F(SndHeader, AiffHeaderBytes)
{
    t_sysfile *f = nullptr;
    ASSERT_EQ(path_createsysfile("p.aiff", folder.id, fcc("AIFF"), &f), 0);
    ASSERT_EQ(sndfile_writeheader(f, fcc("AIFF"), 4000, 2, 2, 44100, SNDFILE_COMP_NONE), 0);
    // An unknown type must fail without writing: stray bytes would show in the comparison of the
    // whole file below.
    EXPECT_EQ(sndfile_writeheader(f, fcc("MP3 "), 4000, 2, 2, 44100, SNDFILE_COMP_NONE), -1);
    sysfile_close(f);
    Bytes want;
    // The FORM size is 4 for the form type, 26 for COMM, 16 for the SSND head and 4000 for the
    // samples, together 4046. The 1000 frames are 4000 / (2 * 2).
    want.id("FORM").b32(4046).id("AIFF").id("COMM").b32(18).b16(2).b32(1000).b16(16);
    // 44100 as an 80-bit float: the exponent 0x400E is 16383 + 15, and the mantissa begins with
    // 0xAC44, which is 44100 with its top bit already set.
    want.raw(std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));
    // The size is the 4000 sample bytes plus the two 4-byte fields that follow it. The samples
    // themselves are not written here, so the file ends after those fields.
    want.id("SSND").b32(4008).b32(0).b32(0);
    EXPECT_EQ(folder.get("p.aiff"), want.s);
}

} // namespace

} // namespace KIV_TEST_UNIT
