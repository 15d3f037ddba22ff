// The sound file object: sox-made files read as sox decodes them, playback
// forwards, backwards and at double speed, and files written here that sox
// reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/fileformat.h"
#include "kiv/jsoundfile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/sound_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using soundprobe::Bytes;

// The parameter is a reference to an array of five, four characters and the terminator, so a
// literal of another length does not compile.
constexpr t_fourcc fcc(const char (&s)[5]) { return KIV_FOURCC(s[0], s[1], s[2], s[3]); }

// Interleaved floats as sox decodes the file.
std::vector<float> soxFloats(const std::string &path, const std::string &scratch)
{
    // An empty vector stands for a failed sox run, so callers check the size before they compare
    // samples.
    if (soundprobe::run({"sox", path, "-t", "f32", scratch}).status != 0)
        return {};
    std::ifstream in(scratch, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops a trailing partial float, and memcpy then copies exactly the whole ones
    // without relying on the alignment of the string's buffer.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Owns one object and frees it when the scope ends, which also covers the early return of a failed
// ASSERT. Don't copy it: both copies would free the same pointer.
struct Obj {
    t_jsoundfile *x;
    Obj() : x(jsoundfile_new()) {}
    ~Obj() { object_free(x); }
};

// A mono 16-bit WAV whose sample k is 4k (a ramp).
std::string rampWave(int frames)
{
    // Samples are signed 16-bit, so 4k fits up to k = 8191. The longest ramp used here, 8000
    // frames, ends at 4 * 7999 = 31996.
    Bytes data;
    for (int k = 0; k < frames; k++)
        data.l16(uint16_t(4 * k));
    Bytes b;
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 8 + 16 for the fmt chunk and 8
    // for the data header make 36, plus the samples. The byte rate 88200 is 44100 frames of 2
    // bytes.
    b.id("RIFF").l32(uint32_t(36 + data.s.size())).id("WAVE").id("fmt ").l32(16);
    b.l16(1).l16(1).l32(44100).l32(88200).l16(2).l16(16).id("data").l32(uint32_t(data.s.size())).raw(data.s);
    return b.s;
}

constexpr double kStep = 4.0 / 32768.0; // one ramp step as a float

// Gives each test a fresh temporary folder, whose path id is what the tests pass when opening
// files. SetUp runs before every test, so the init calls are repeated within one process.
class JSoundfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        jsoundfile_initclass();
        ASSERT_LT(folder.id, 0);
    }
    // Plays blocks into one long mono signal, counting end reports.
    std::vector<double> play(t_jsoundfile *x, int blocks, int block = 256)
    {
        // Only the left output is kept; the right one is rendered and dropped. The result holds
        // blocks * block samples, so 10 blocks give indices 0 to 2559. End reports reach the
        // callback set by the test, not this function.
        std::vector<double> all;
        std::vector<double> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        double *outs[2] = {left.data(), right.data()};
        for (int i = 0; i < blocks; i++) {
            jsoundfile_playsamples(x, 2, block, outs);
            all.insert(all.end(), left.begin(), left.end());
        }
        return all;
    }
    // The median step between neighbours over a stretch in the middle.
    static double medianStep(const std::vector<double> &v, size_t from, size_t to)
    {
        // Taking the median lets a few odd steps pass without moving the result. From 100 to 2500
        // it gathers 2399 differences and picks the one at sorted index 1199. The stretch must
        // hold at least two samples, or there is no difference to pick.
        std::vector<double> d;
        for (size_t i = from; i + 1 < to; i++)
            d.push_back(v[i + 1] - v[i]);
        std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
        return d[d.size() / 2];
    }
    soundprobe::TempFolder folder;
};

TEST_F(JSoundfile, ReadsSoxFixturesAsSoxDecodesThem)
{
    SOUNDPROBE_NEED_SOX();
    const struct {
        const char *name;
        std::vector<std::string> options;
        t_fourcc format;
        int chans, rate;
    } cases[] = {
        {"w16.wav", {"-r", "44100", "-c", "2", "-b", "16"}, fcc("WAVE"), 2, 44100},
        {"a24.aiff", {"-r", "48000", "-c", "1", "-b", "24"}, fcc("AIFF"), 1, 48000},
        {"c16.aif", {"-t", "aifc", "-r", "22050", "-c", "2", "-b", "16"}, fcc("AIFF"), 2, 22050},
        {"f32.wav", {"-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point"}, fcc("WAVE"), 1, 44100},
        {"x4.wav", {"-r", "48000", "-c", "4", "-b", "24"}, fcc("WAVE"), 4, 48000},
        {"s.flac", {"-r", "44100", "-c", "2", "-b", "24"}, fcc("FLAC"), 2, 44100},
        {"v.ogg", {"-r", "44100", "-c", "2"}, fcc("????"), 2, 44100},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(soundprobe::soxMake(folder.at(c.name), c.options, 3000,
                                      {"sine", "440", "sine", "1000", "sine", "60", "sine", "5000", "gain", "-3"}),
                  0)
            << c.name;
        // The scratch file is reused, so each case overwrites the decoded floats of the one
        // before.
        const std::vector<float> want = soxFloats(folder.at(c.name), folder.at("out.f32"));
        ASSERT_FALSE(want.empty()) << c.name;
        Obj o;
        ASSERT_EQ(jsoundfile_open(o.x, folder.id, c.name, c.chans, 0), 0) << c.name;
        EXPECT_EQ(jsoundfile_getformat(o.x), c.format) << c.name;
        EXPECT_EQ(jsoundfile_getchannelcount(o.x), c.chans) << c.name;
        EXPECT_EQ(jsoundfile_getsr(o.x), c.rate) << c.name;
        const t_atom_long frames = jsoundfile_getlength(o.x);
        ASSERT_EQ(size_t(frames) * size_t(c.chans), want.size()) << c.name;
        // Filled with 99, far outside the sample range, so that a sample the read leaves unwritten
        // shows up as a large error below.
        std::vector<float> got(want.size(), 99.f);
        ASSERT_EQ(jsoundfile_readfloats(o.x, got.data(), 0, frames, c.chans), 0) << c.name;
        float worst = 0;
        for (size_t i = 0; i < want.size(); i++)
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        // The largest error over all samples may be one 16-bit step, also for the 24-bit and float
        // files.
        EXPECT_LE(worst, 1.0f / 32768) << c.name;
    }
}

TEST_F(JSoundfile, OpenedFromMemoryAndMixedToMono)
{
    SOUNDPROBE_NEED_SOX();
    ASSERT_EQ(soundprobe::soxMake(folder.at("st.wav"), {"-r", "44100", "-c", "2", "-b", "16"}, 1000,
                                  {"sine", "440", "sine", "1300"}),
              0);
    const std::vector<float> both = soxFloats(folder.at("st.wav"), folder.at("out.f32"));
    ASSERT_EQ(both.size(), 2000u);
    // The file is opened with path 0, so it has to be found through the default path. The old
    // default is put back before the result is asserted, because a failed ASSERT returns at once
    // and would leave later tests with this folder as default.
    const short before = path_getdefault();
    path_setdefault(folder.id, 0);
    Obj o;
    const long opened = jsoundfile_open(o.x, 0, "st.wav", 2, 0);
    path_setdefault(before, 0);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(jsoundfile_getformat(o.x), fcc("WAVE"));
    EXPECT_EQ(jsoundfile_getlength(o.x), 1000);
    // Asking for one channel of a stereo file gives the mean of both. Reading starts at frame 200,
    // so mono[0] is compared with the mean of both[400] and both[401].
    std::vector<float> mono(100);
    ASSERT_EQ(jsoundfile_readfloats(o.x, mono.data(), 200, 100, 1), 0);
    for (size_t k = 0; k < 100; k++)
        EXPECT_NEAR(mono[k], (both[2 * (200 + k)] + both[2 * (200 + k) + 1]) / 2, 1e-6) << k;
    // No playback chain: playing gives silence; a file not named by full path cannot be written.
    std::vector<double> l(64, 7.0), r(64, 7.0);
    double *outs[2] = {l.data(), r.data()};
    jsoundfile_playsamples(o.x, 2, 64, outs);
    EXPECT_EQ(l, std::vector<double>(64, 0.0));
    EXPECT_EQ(r, std::vector<double>(64, 0.0));
    const float samples[4] = {0, 0, 0, 0};
    kivtest::PostCapture cap;
    EXPECT_EQ(jsoundfile_writefloats(o.x, samples, 2, 2, 16, 0), -1);
}

TEST_F(JSoundfile, RawFileOfBigEndianIntegers)
{
    // There is no header, so the 4000 bytes count as 1000 mono frames of 4 bytes at 44100. The
    // unsigned subtraction wraps for small k, and the cast to int32_t below turns it into a
    // negative value: k = 0 gives -1000000000, k = 500 gives 1500.
    Bytes b;
    for (uint32_t k = 0; k < 1000; k++)
        b.b32(k * 2000003u - 1000000000u);
    folder.put("x.raw", b.s);
    Obj o;
    ASSERT_EQ(jsoundfile_open(o.x, folder.id, "x.raw", 1, 0), 0);
    EXPECT_EQ(jsoundfile_getformat(o.x), fcc("DATA"));
    EXPECT_EQ(jsoundfile_getchannelcount(o.x), 1);
    EXPECT_EQ(jsoundfile_getlength(o.x), 1000);
    EXPECT_EQ(jsoundfile_getsr(o.x), 44100);
    std::vector<float> got(100);
    ASSERT_EQ(jsoundfile_readfloats(o.x, got.data(), 500, 100, 1), 0);
    // Compared exactly: the division by 2^31 is done in double and rounded to float once, so
    // sample 500 is 1500 / 2147483648.
    for (uint32_t k = 0; k < 100; k++)
        EXPECT_EQ(got[k], float(double(int32_t((500 + k) * 2000003u - 1000000000u)) / 2147483648.0)) << k;
}

TEST_F(JSoundfile, AiffInstrumentAndMarkers)
{
    // The chunk size 20 is the six single bytes plus seven 16-bit values: gain, then mode, start
    // and end for the sustain loop and again for the release loop. Start and end are marker ids,
    // not frame positions.
    Bytes inst;
    inst.id("INST").b32(20).raw(std::string("\x3C\xF6\x24\x60\x01\x7F", 6));
    inst.b16(uint16_t(-6)).b16(1).b16(7).b16(9).b16(2).b16(9).b16(7);
    // The size is 2 for the count, 8 for the first marker and 10 for the second. A marker is a
    // 2-byte id, a 4-byte position and a counted name padded to even length. The literal is split
    // after \x01 because the letter a would otherwise join the hex escape, and the explicit length
    // keeps the closing zero of the second name.
    Bytes mark;
    mark.id("MARK").b32(2 + 8 + 10).b16(2);
    mark.b16(7).b32(1234).raw(std::string("\x01" "a", 2));
    mark.b16(9).b32(4321).raw(std::string("\x02" "bc\0", 4));
    Bytes comm;
    comm.id("COMM").b32(18).b16(1).b32(100).b16(16).raw(soundprobe::ext80(44100));
    // The first 8 bytes are offset and block size, both zero; the 200 that follow are the 100
    // frames of 2 bytes announced in COMM.
    Bytes ssnd;
    ssnd.id("SSND").b32(8 + 200).b32(0).b32(0).zeros(200);
    const std::string body = "AIFF" + comm.s + inst.s + mark.s + ssnd.s;
    Bytes file;
    file.id("FORM").b32(uint32_t(body.size())).raw(body);
    folder.put("i.aif", file.s);

    Obj o;
    EXPECT_EQ(jsoundfile_getdetune(o.x), 0); // nothing open
    EXPECT_EQ(jsoundfile_getlength(o.x), 0);
    ASSERT_EQ(jsoundfile_open(o.x, folder.id, "i.aif", 1, 0), 0);
    EXPECT_EQ(jsoundfile_getformat(o.x), fcc("AIFF"));
    EXPECT_EQ(jsoundfile_getlength(o.x), 100);
    EXPECT_EQ(jsoundfile_getbasepitch(o.x), 60);
    EXPECT_EQ(jsoundfile_getdetune(o.x), -10);
    EXPECT_EQ(jsoundfile_getlowpitch(o.x), 36);
    EXPECT_EQ(jsoundfile_gethighpitch(o.x), 96);
    EXPECT_EQ(jsoundfile_getlowvelocity(o.x), 1);
    EXPECT_EQ(jsoundfile_gethighvelocity(o.x), 127);
    EXPECT_EQ(jsoundfile_getgain(o.x), -6);
    EXPECT_EQ(jsoundfile_getsustainloopmode(o.x), 1);
    EXPECT_EQ(jsoundfile_getsustainloopstart(o.x), 7);
    EXPECT_EQ(jsoundfile_getsustainloopend(o.x), 9);
    EXPECT_EQ(jsoundfile_getreleaseloopmode(o.x), 2);
    EXPECT_EQ(jsoundfile_getreleaseloopstart(o.x), 9);
    EXPECT_EQ(jsoundfile_getreleaseloopend(o.x), 7);
    // A loop point becomes a position by looking up its marker id: 7 gives 1234 and 9 gives 4321.
    // Both lie past the 100 frames of the file and are still returned as stored. An id that is not
    // there, such as 8, gives 0.
    EXPECT_EQ(jsoundfile_searchmarkers(o.x, jsoundfile_getsustainloopstart(o.x)), 1234);
    EXPECT_EQ(jsoundfile_searchmarkers(o.x, jsoundfile_getsustainloopend(o.x)), 4321);
    EXPECT_EQ(jsoundfile_searchmarkers(o.x, 8), 0);
    // Closing drops the instrument data and the markers, so the getters go back to 0 as before the
    // open.
    jsoundfile_close(o.x);
    EXPECT_EQ(jsoundfile_getgain(o.x), 0);
    EXPECT_EQ(jsoundfile_searchmarkers(o.x, 7), 0);
}

// The owner is really the address of the test's int counter, passed through as an object pointer.
// This works only while the owner is handed back untouched and not used as an object.
void countEnd(t_object *owner) { ++*reinterpret_cast<int *>(owner); }

TEST_F(JSoundfile, PlaysForwardsBackwardsAndAtDoubleSpeed)
{
    const int frames = 8000;
    folder.put("ramp.wav", rampWave(frames));
    Obj o;
    int ends = 0;
    // The last argument is 1024 here, where the tests that only read pass 0 and get no playback
    // chain.
    ASSERT_EQ(jsoundfile_open(o.x, folder.id, "ramp.wav", 2, 1024), 0);
    jsoundfile_setcallback(o.x, reinterpret_cast<t_object *>(&ends), countEnd);
    const double rate = 44100;
    jsoundfile_preparetoplay(o.x, 256, &rate);

    // Forwards: the ramp itself, one step per sample, then the end report once.
    jsoundfile_start(o.x);
    std::vector<double> out = play(o.x, 10);
    EXPECT_NEAR(medianStep(out, 100, 2500), kStep, 1e-9);
    for (size_t i = 100; i < 2500; i++)
        ASSERT_NEAR(out[i + 1] - out[i], kStep, 1e-6) << i;
    // With the first 10 blocks this makes 50 * 256 = 12800 samples, well past the 8000 frames, so
    // the end must have been reported. The 5 blocks after it must not report it again.
    play(o.x, 40);
    EXPECT_EQ(ends, 1);
    play(o.x, 5);
    EXPECT_EQ(ends, 1);

    // Double speed: two steps per output sample.
    const double two = 2;
    jsoundfile_speed(o.x, &two);
    jsoundfile_start(o.x);
    // 8 blocks use up about 4096 of the 8000 frames, so the end is not reached. Output sample 1800
    // should be near frame 3600; the 40 steps of slack allow for a small offset in position.
    out = play(o.x, 8);
    EXPECT_NEAR(medianStep(out, 300, 1800), 2 * kStep, 0.02 * kStep);
    EXPECT_NEAR(out[1800], 3600 * kStep, 40 * kStep);

    // Backwards, looping: from near the end down, one step per sample.
    const double back = -1;
    jsoundfile_speed(o.x, &back);
    jsoundfile_loop(o.x, 1);
    jsoundfile_start(o.x);
    // 2560 samples back from the end stop near frame 5440, so the loop does not wrap within this
    // stretch. out[100] above the value of frame 7000 shows that playback began at the end of the
    // file.
    out = play(o.x, 10);
    EXPECT_NEAR(medianStep(out, 100, 2500), -kStep, 1e-9);
    EXPECT_GT(out[100], (frames - 1000) * kStep);
    EXPECT_LT(out[2500], out[100]);
}

TEST_F(JSoundfile, WritesFilesSoxReadsBack)
{
    const int frames = 10;
    // The left channel is a ramp from -0.5 to 0.4. The right one holds 1.5 and -2.0 at frames 3
    // and 4, to show how each format treats values beyond full scale.
    std::vector<float> samples;
    for (int k = 0; k < frames; k++) {
        samples.push_back(float(k) / 10 - 0.5f);
        samples.push_back(k == 3 ? 1.5f : k == 4 ? -2.0f : float(k) / 20);
    }
    auto clamped = [](float v) { return std::clamp(v, -1.0f, 1.0f); };
    // A bit depth of 0 leaves the choice to the object, which is expected to write 24 bits for
    // WAVE. The tolerance is one step of the integer depth, and 0 for floats.
    const struct {
        const char *name;
        t_fourcc format;
        long bits, isfloat;
        int soxBits;
        const char *encoding;
        double tolerance;
    } cases[] = {
        {"w.wav", fcc("WAVE"), 0, 0, 24, "Signed Integer PCM", 1.0 / (1 << 23)},
        {"w16.aif", fcc("AIFF"), 16, 0, 16, "Signed Integer PCM", 1.0 / (1 << 15)},
        {"w.flac", fcc("FLAC"), 24, 0, 24, "FLAC", 1.0 / (1 << 23)},
        {"wf.wav", fcc("WAVE"), 32, 1, 32, "Floating Point PCM", 0},
    };
    for (const auto &c : cases) {
        Obj o;
        // Opening fails (no such file) but keeps the name to write to.
        EXPECT_EQ(jsoundfile_open(o.x, folder.id, c.name, 2, 0), -1) << c.name;
        jsoundfile_format(o.x, c.format);
        // The fraction is dropped, not rounded: 48000.7 is read back as 48000.
        jsoundfile_sr(o.x, 48000.7);
        ASSERT_EQ(jsoundfile_writefloats(o.x, samples.data(), frames, 2, c.bits, c.isfloat), 0) << c.name;
        // Nothing is left beside the file.
        size_t entries = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder.dir))
            entries++;
        // c is a reference into the array, so its address minus the start is the case index. Every
        // case adds one file: the first expects 1 entry, the last 4.
        EXPECT_EQ(entries, size_t(&c - cases) + 1) << c.name;

        Obj back;
        ASSERT_EQ(jsoundfile_open(back.x, folder.id, c.name, 2, 0), 0) << c.name;
        EXPECT_EQ(jsoundfile_getsr(back.x), 48000) << c.name;
        EXPECT_EQ(jsoundfile_getlength(back.x), frames) << c.name;
        if (c.isfloat) {
            // Floats are kept as they are, beyond full scale too.
            std::vector<float> read(samples.size());
            ASSERT_EQ(jsoundfile_readfloats(back.x, read.data(), 0, frames, 2), 0);
            EXPECT_EQ(read, samples);
        }
        if (!soundprobe::haveSox())
            continue;
        const std::string path = folder.at(c.name);
        EXPECT_EQ(soundprobe::run({"soxi", "-r", path}).out, "48000\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-c", path}).out, "2\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-b", path}).out, std::to_string(c.soxBits) + "\n") << c.name;
        EXPECT_EQ(soundprobe::run({"soxi", "-e", path}).out, std::string(c.encoding) + "\n") << c.name;
        // The scratch file goes to the parent folder, since in the folder itself it would upset
        // the entry count of the next case.
        const std::vector<float> got = soxFloats(path, folder.dir + "/../" + "back.f32");
        ASSERT_EQ(got.size(), samples.size()) << c.name;
        for (size_t i = 0; i < got.size(); i++) {
            // sox clips what lies beyond full scale.
            EXPECT_NEAR(got[i], clamped(samples[i]), c.tolerance + 1e-7) << c.name << " " << i;
        }
    }
    // Comes after the loop, so the checks that need no sox have run for all cases before the test
    // is marked as skipped.
    if (!soundprobe::haveSox())
        GTEST_SKIP() << "sox and soxi are not installed: the written files were read back by the object only";
}

TEST_F(JSoundfile, WriteRefusalsLeaveTheTargetAlone)
{
    folder.put("keep.wav", "keep");
    Obj o;
    kivtest::PostCapture cap;
    // Four bytes of text are no sound file, so the open fails, but the name stays set as the
    // target for the writes below.
    EXPECT_EQ(jsoundfile_open(o.x, folder.id, "keep.wav", 2, 0), -1);
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const struct {
        t_fourcc format;
        long bits, isfloat;
        const char *error;
    } cases[] = {
        {fcc("DATA"), 0, 0, "jsoundfile_writefloats: bogus format specified"},
        {fcc("FLAC"), 8, 0, "cannot hold 8-bit samples"},
        {fcc("AIFF"), 32, 1, "cannot hold 32-bit floating-point samples"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that a message from an earlier refusal cannot satisfy this
        // one.
        cap.clear();
        jsoundfile_format(o.x, c.format);
        EXPECT_EQ(jsoundfile_writefloats(o.x, samples, 2, 2, c.bits, c.isfloat), -1);
        bool seen = false;
        for (const auto &t : cap.texts())
            seen |= t.find(c.error) != std::string::npos;
        EXPECT_TRUE(seen) << c.error;
        EXPECT_EQ(folder.get("keep.wav"), "keep");
    }
}

// JUCE's WAV reader never gets through a frame wider than its buffer: such
// a file does not open (rather than reading forever).
TEST_F(JSoundfile, FramesTooWideToReadDoNotOpen)
{
    // One frame is 3000 * 2 = 6000 bytes, and the data chunk of 8 * 3000 = 24000 bytes holds four
    // of them. The header is consistent, so the width of the frame is the only unusual thing about
    // the file.
    const uint16_t chans = 3000;
    Bytes b;
    b.id("RIFF").l32(36 + 8u * chans).id("WAVE").id("fmt ").l32(16);
    b.l16(1).l16(chans).l32(8000).l32(8000u * 2 * chans).l16(uint16_t(2 * chans)).l16(16);
    b.id("data").l32(8u * chans).zeros(8u * chans);
    folder.put("wide.wav", b.s);
    Obj o;
    EXPECT_EQ(jsoundfile_open(o.x, folder.id, "wide.wav", 2, 64), -1);
    EXPECT_EQ(jsoundfile_getchannelcount(o.x), 0);
    float f[2];
    EXPECT_EQ(jsoundfile_readfloats(o.x, f, 0, 1, 2), -1);
}

// Made by name and driven by its messages.
TEST_F(JSoundfile, MessagesByName)
{
    folder.put("ramp.wav", rampWave(100));
    auto *x = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsoundfile")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(t_fourcc(t_ptr_int(object_method(x, gensym("getformat")))), fcc("FLAC"));
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("getchannelcount"))), 0);
    // Arguments travel untyped, so each integer is cast to pointer width; the path id is widened
    // through t_ptr_int first, which keeps its negative sign.
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("open"), reinterpret_cast<void *>(t_ptr_int(folder.id)),
                                      const_cast<char *>("ramp.wav"), reinterpret_cast<void *>(1),
                                      reinterpret_cast<void *>(0))),
              0);
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("getlength"))), 100);
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("getsr"))), 44100);
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
